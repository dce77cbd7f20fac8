/*
 * A QLabel that paints bevel lines over its text. EdgeLines turns the style and shape into side,
 * outer or inner, and light or dark segments, and paintEvent draws each segment after the label's
 * own painting, outer lines on the border and inner lines one pixel in. The setters repaint only
 * when the value changes; ApplyTitleLook and CreateTitle give the teal, bold, centred title style.
 */
#include "uTQLabelEx.h"

#include <QEvent>
#include <QPainter>

TQLabelEx::TQLabelEx(QWidget *parent) : QLabel(parent)
{
    // The initial size is the same 50 by 20 that sizeHint never goes below.
    resize(50, 20);
}

TQLabelEx::TQLabelEx(const QString &caption, QWidget *parent) : QLabel(caption, parent)
{
    resize(50, 20);
}

void TQLabelEx::SetStyle(TBevelExStyle style)
{
    if (m_style == style)
        return;
    m_style = style;
    update();
}

void TQLabelEx::SetShape(TBevelExShape shape)
{
    if (m_shape == shape)
        return;
    m_shape = shape;
    update();
}

QList<TQLabelEx::TEdgeLine> TQLabelEx::EdgeLines(TBevelExStyle style, TBevelExShape shape)
{
    // Box and frame take all four sides; each line shape names its sides by the letters T, B, L
    // and R.
    QString sides;
    switch (shape) {
    case bsBox:
    case bsFrame:
        sides = QStringLiteral("TLBR");
        break;
    case bsTopLine:
        sides = QStringLiteral("T");
        break;
    case bsBottomLine:
        sides = QStringLiteral("B");
        break;
    case bsLeftLine:
        sides = QStringLiteral("L");
        break;
    case bsRightLine:
        sides = QStringLiteral("R");
        break;
    case bsTopBottomLine:
        sides = QStringLiteral("TB");
        break;
    case bsLeftRightLine:
        sides = QStringLiteral("LR");
        break;
    }
    // A sunken line is dark at top/left and light at bottom/right; a raised line the reverse.
    // A box is one outer line; a frame is etched (sunken outer, raised inner) or bump (raised
    // outer, sunken inner).
    const bool box = shape == bsBox;
    const bool outerSunken = style == bsLowered;
    QList<TEdgeLine> lines;
    // Example: lowered frame, top side gives an outer dark and an inner light line; bottom gives
    // an outer light and an inner dark line. A box adds only the outer line of each side.
    for (const QChar side : sides) {
        const char s = side.toLatin1();
        const bool topLeft = s == 'T' || s == 'L';
        lines.append({s, true, outerSunken ? !topLeft : topLeft});
        if (!box)
            lines.append({s, false, outerSunken ? topLeft : !topLeft});
    }
    return lines;
}

void TQLabelEx::ApplyTitleLook(QLabel *label)
{
    // The Window colour fills the background only because autoFillBackground is turned on below.
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, QColor(0x00, 0x80, 0x80));
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    label->setAutoFillBackground(true);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(false);
}

TQLabelEx *TQLabelEx::CreateTitle(const QString &caption, QWidget *parent)
{
    auto *label = new TQLabelEx(caption, parent);
    ApplyTitleLook(label);
    return label;
}

QSize TQLabelEx::sizeHint() const
{
    const QSize text = QLabel::sizeHint();
    // Text size plus 8 by 4 pixels of padding, never below 50 by 20; e.g. text 30x14 gives 50x20
    // and text 70x16 gives 78x20.
    return {qMax(50, text.width() + 8), qMax(20, text.height() + 4)};
}

void TQLabelEx::paintEvent(QPaintEvent *event)
{
    // The frame is drawn after the label so it lies on top of the text and background.
    QLabel::paintEvent(event);
    QPainter painter(this);
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    // The last pixel column and row, so every line stays inside the widget.
    const int right = width() - 1;
    const int bottom = height() - 1;
    for (const TEdgeLine &line : EdgeLines(m_style, m_shape)) {
        painter.setPen(line.light ? light : dark);
        // An inner line is inset by one pixel at both ends as well as from its side.
        const int d = line.outer ? 0 : 1;
        switch (line.side) {
        case 'T':
            painter.drawLine(d, d, right - d, d);
            break;
        case 'B':
            painter.drawLine(d, bottom - d, right - d, bottom - d);
            break;
        case 'L':
            painter.drawLine(d, d, d, bottom - d);
            break;
        case 'R':
            painter.drawLine(right - d, d, right - d, bottom - d);
            break;
        }
    }
}

void TQLabelEx::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // Repaints on a font change so the frame is drawn again with the new text.
    if (event->type() == QEvent::FontChange)
        update();
}
