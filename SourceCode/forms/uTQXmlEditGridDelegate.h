// Painting and in-place editors of the table editor's grid: every cell is drawn from its style
// (colours, borders, raised labels, aligned or wrapped text, the red focus frame), and an input
// cell is edited in a line edit, a memo, a list or a date edit (typed text read whole, or picked
// from a calendar) by its input kind; a typed text that is no date is refused with a message.
#pragma once

#include "uTQCellStyle.h"

#include <QStyledItemDelegate>

// The grid's delegate; the model must be a TQXmlTableModel.
class TQXmlEditGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TQXmlEditGridDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The text an editor gives back (a date edit: the text as typed; setModelData stores it in the
    // cell's date form).
    static QString EditorText(QWidget *editor);
    // What an input-method mode of a cell becomes in Qt: whether input methods are on and the
    // hints given to them. Qt has no way to pick a conversion mode (kana, full width, Chinese,
    // Hangul) or to open the input method, so those modes leave it on in the user's mode.
    struct TImeSettings {
        bool enabled = true;
        Qt::InputMethodHints hints = Qt::ImhNone;
        bool operator==(const TImeSettings &) const = default;
    };
    static TImeSettings ImeSettings(TImeMode mode);

    // The fixed (label) colour of the grid.
    static QColor FixedColour();

signals:
    // The text of an open editor changed (typed, composed or chosen).
    void EditorTextChanged();

protected:
    bool eventFilter(QObject *object, QEvent *event) override;
};
