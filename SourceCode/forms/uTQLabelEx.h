// The title label placed in front of input fields on every form: a label with an etched,
// bumped or single-line frame on the chosen sides, and the program's teal title look.
#pragma once

#include <QLabel>

// A label that draws a frame of the chosen style over the chosen sides after its text.
class TQLabelEx : public QLabel {
    Q_OBJECT
public:
    enum TBevelExStyle { bsLowered, bsRaised };
    Q_ENUM(TBevelExStyle)
    enum TBevelExShape {
        bsBox,
        bsFrame,
        bsTopLine,
        bsBottomLine,
        bsLeftLine,
        bsRightLine,
        bsTopBottomLine,
        bsLeftRightLine
    };
    Q_ENUM(TBevelExShape)

    explicit TQLabelEx(QWidget *parent = nullptr);
    explicit TQLabelEx(const QString &caption, QWidget *parent = nullptr);

    TBevelExStyle Style() const { return m_style; }
    TBevelExShape Shape() const { return m_shape; }
    // Storing a new value repaints; storing the value already set does nothing.
    void SetStyle(TBevelExStyle style);
    void SetShape(TBevelExShape shape);

    // One edge segment of the frame as drawn: the side and whether it is the outer or inner line,
    // and whether it uses the light (highlight) or dark (shadow) colour. Tests read it.
    struct TEdgeLine {
        char side;  // 'T', 'B', 'L', 'R'
        bool outer; // outer line (at the rectangle's border) or inner line (one pixel inside)
        bool light;
        bool operator==(const TEdgeLine &) const = default;
    };
    // The lines DrawEdge would draw for a style and shape, in drawing order.
    static QList<TEdgeLine> EdgeLines(TBevelExStyle style, TBevelExShape shape);

    // The program's title look: teal (#008080) behind white bold text, centred, no auto sizing.
    static void ApplyTitleLook(QLabel *label);
    // A new title label with the title look.
    static TQLabelEx *CreateTitle(const QString &caption, QWidget *parent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    TBevelExStyle m_style = bsLowered;
    TBevelExShape m_shape = bsFrame;
};
