#include "uTQXmlEditGridDelegate.h"

#include "uTQCellComposition.h"
#include "uTQEditorCommit.h"
#include "uTQModCommon.h"
#include "uTQXmlTableModel.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>

namespace {

const char *kIndexProperty = "korvelCellIndex";
const char *kDateKindProperty = "korvelDateKind";

const TQCellStyle *styleOf(const QModelIndex &index)
{
    auto *model = qobject_cast<const TQXmlTableModel *>(index.model());
    return model ? model->Style(index) : nullptr;
}

void applyImeMode(QWidget *editor, TImeMode mode)
{
    const TQXmlEditGridDelegate::TImeSettings settings = TQXmlEditGridDelegate::ImeSettings(mode);
    QList<QWidget *> targets{editor};
    // An editable list types into its line edit.
    if (auto *combo = qobject_cast<QComboBox *>(editor); combo && combo->lineEdit())
        targets.append(combo->lineEdit());
    for (QWidget *target : targets) {
        target->setAttribute(Qt::WA_InputMethodEnabled, settings.enabled);
        target->setInputMethodHints(settings.hints);
    }
}

QString dateFormat(TXmlCellKind kind)
{
    return kind == TXmlCellKind::YearMonth ? QStringLiteral("yyyy/M") : QStringLiteral("yyyy/M/d");
}

// The date kind of a date editor (a line edit made for a date or year-and-month cell).
std::optional<TXmlCellKind> dateKindOf(const QObject *editor)
{
    const QVariant kind = editor ? editor->property(kDateKindProperty) : QVariant();
    if (!kind.isValid())
        return std::nullopt;
    return static_cast<TXmlCellKind>(kind.toInt());
}

// Whether the date editor still holds the cell's own text (leaving it so changes nothing, even
// when the stored text is no date).
bool unchangedDate(const QLineEdit *editor)
{
    const auto index = editor->property(kIndexProperty).value<QPersistentModelIndex>();
    return index.isValid() && editor->text() == index.data(Qt::EditRole).toString();
}

// The message for a typed text that is no date of the cell's kind.
QString notADateMessage(const QString &typed, TXmlCellKind kind)
{
    return QStringLiteral("「%1」は日付として正しくありません。\r\n").arg(typed.trimmed())
           + (kind == TXmlCellKind::YearMonth ? QStringLiteral("年/月 (例: 2004/7) の形で入力してください。")
                                              : QStringLiteral("年/月/日 (例: 2004/7/1) の形で入力してください。"));
}

// The calendar of a date editor: a pop-up below the editor that writes the chosen date into it.
void openCalendar(QLineEdit *editor, TXmlCellKind kind)
{
    auto *calendar = new QCalendarWidget(editor);
    calendar->setObjectName(QStringLiteral("TDatePicGridCalendar"));
    calendar->setWindowFlags(Qt::Popup);
    calendar->setAttribute(Qt::WA_DeleteOnClose);
    // The date the cell holds, read as the cell reads typed dates.
    QDate shown;
    if (const std::optional<QString> held = NormalizeCellDate(editor->text(), kind); held && !held->isEmpty())
        shown = QDate::fromString(*held, kind == TXmlCellKind::YearMonth ? QStringLiteral("yyyy/M") : QStringLiteral("yyyy/M/d"));
    calendar->setSelectedDate(shown.isValid() ? shown : QDate::currentDate());
    QObject::connect(calendar, &QCalendarWidget::clicked, editor, [editor, calendar, kind](QDate date) {
        editor->setText(date.toString(dateFormat(kind)));
        calendar->close();
        editor->setFocus();
    });
    calendar->move(editor->mapToGlobal(QPoint(0, editor->height())));
    calendar->show();
}

} // namespace

TQXmlEditGridDelegate::TQXmlEditGridDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

TQXmlEditGridDelegate::TImeSettings TQXmlEditGridDelegate::ImeSettings(TImeMode mode)
{
    switch (mode) {
    case TImeMode::Disable:
    case TImeMode::Close:
        return {false, Qt::ImhNone};
    case TImeMode::Alpha:
    case TImeMode::AlphaFull:
        return {true, Qt::ImhPreferLatin};
    case TImeMode::Open:
    case TImeMode::DontCare:
    case TImeMode::Hira:
    case TImeMode::KataHalf:
    case TImeMode::Kata:
    case TImeMode::Chinese:
    case TImeMode::HanguelHalf:
    case TImeMode::Hanguel:
        break;
    }
    return {true, Qt::ImhNone};
}

QColor TQXmlEditGridDelegate::FixedColour() { return QColor(0x00, 0x80, 0x80); }

void TQXmlEditGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const TQCellStyle *s = styleOf(index);
    const QRect rect = option.rect;
    if (!s) {
        painter->fillRect(rect, Qt::white);
        return;
    }
    painter->save();
    QFont font = option.font;
    QColor background, text;
    if (s->label) {
        background = s->background.isEmpty() ? FixedColour() : QColor(s->background);
        text = s->textColour.isEmpty() ? QColor(Qt::white) : QColor(s->textColour);
        font.setBold(true);
    } else {
        background = s->background.isEmpty() ? QColor(Qt::white) : QColor(s->background);
        text = s->textColour.isEmpty() ? option.palette.color(QPalette::Text) : QColor(s->textColour);
    }
    painter->fillRect(rect, background);

    // Borders: grey bottom and right edges of an input area; raised edges around a label.
    if (!s->label) {
        painter->setPen(QColor(128, 128, 128));
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        painter->drawLine(rect.topRight(), rect.bottomRight());
    } else {
        painter->setPen(option.palette.color(QPalette::Light));
        painter->drawLine(rect.topLeft(), rect.topRight());
        painter->drawLine(rect.topLeft(), rect.bottomLeft());
        painter->setPen(option.palette.color(QPalette::WindowText));
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        painter->drawLine(rect.topRight(), rect.bottomRight());
    }

    // Text.
    painter->setFont(font);
    painter->setPen(text);
    const QFontMetrics fm(font);
    const QString value = s->text;
    if (s->wrap == 1) {
        QRect area = rect.adjusted(4, 4, -4, -4);
        int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        if (s->hAlign == 1) {
            const int w = fm.horizontalAdvance(QStringLiteral("あ"));
            area = QRect(area.left() + (area.width() - w) / 2, area.top(), w, area.height());
            flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;
        } else if (s->hAlign == 3) {
            const int w = std::min(area.width(), fm.horizontalAdvance(value.section(u'\n', 0, 0)));
            area = QRect(area.left() + (area.width() - w) / 2, area.top(), w, area.height());
        }
        if (s->vAlign == 1 && area.width() > 0) {
            const int h = fm.boundingRect(area, flags, value).height();
            area.setTop(area.top() + std::max(0, (area.height() - h) / 2));
        }
        if (area.width() > 0 && area.height() > 0)
            painter->drawText(area, flags, value);
    } else {
        const QRect area = rect.adjusted(2, 2, -4, -4);
        int flags = Qt::TextSingleLine;
        flags |= s->hAlign == 1 ? Qt::AlignHCenter : s->hAlign == 2 ? Qt::AlignRight : Qt::AlignLeft;
        flags |= s->vAlign == 1 ? Qt::AlignVCenter : s->vAlign == 2 ? Qt::AlignBottom : Qt::AlignTop;
        if (area.width() > 0 && area.height() > 0)
            painter->drawText(area, flags, value);
    }

    // The focus frame on the selected input cell.
    if (!s->label && (option.state & QStyle::State_Selected)) {
        painter->setPen(Qt::red);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(rect.adjusted(1, 1, -3, -3));
    }
    painter->restore();
}

QWidget *TQXmlEditGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const TQCellStyle *s = styleOf(index);
    if (!s || !s->IsInput())
        return nullptr;
    QWidget *editor = nullptr;
    switch (s->Kind()) {
    case TXmlCellKind::Memo: {
        auto *memo = new QPlainTextEdit(parent);
        memo->setTabChangesFocus(true);
        memo->setObjectName(QStringLiteral("TMemoGridEdit"));
        editor = memo;
        break;
    }
    case TXmlCellKind::List: {
        auto *combo = new QComboBox(parent);
        combo->setObjectName(QStringLiteral("TCmbGridEdit"));
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->addItems(s->choices);
        editor = combo;
        break;
    }
    case TXmlCellKind::Date:
    case TXmlCellKind::YearMonth: {
        // Typed dates are read whole when the edit ends (a section editor would move from part
        // to part by itself and store another date than the one typed); the calendar button
        // offers the picker.
        const TXmlCellKind kind = s->Kind();
        auto *date = new QLineEdit(parent);
        date->setObjectName(QStringLiteral("TDatePicGridEdit"));
        date->setFrame(false);
        date->setProperty(kDateKindProperty, static_cast<int>(kind));
        QAction *pick = date->addAction(QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                        QLineEdit::TrailingPosition);
        pick->setObjectName(QStringLiteral("TDatePicGridCalendarAction"));
        pick->setToolTip(QStringLiteral("カレンダーから選ぶ"));
        QObject::connect(pick, &QAction::triggered, date, [date, kind] { openCalendar(date, kind); });
        editor = date;
        break;
    }
    default: {
        auto *line = new QLineEdit(parent);
        line->setObjectName(QStringLiteral("TTxtGridEdit"));
        line->setFrame(false);
        editor = line;
        break;
    }
    }
    editor->setProperty(kIndexProperty, QVariant::fromValue(QPersistentModelIndex(index)));
    applyImeMode(editor, s->Ime());
    auto *self = const_cast<TQXmlEditGridDelegate *>(this);
    OnEditorTextChanged(editor, [self] { emit self->EditorTextChanged(); });
    PrepareEditorOpening(parent, editor);
    return editor;
}

void TQXmlEditGridDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    const QString text = index.data(Qt::EditRole).toString();
    if (auto *memo = qobject_cast<QPlainTextEdit *>(editor)) {
        memo->setPlainText(text);
    } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        // The choice equal to the text; a text that is no choice stays as it is.
        const int at = combo->findText(text, Qt::MatchExactly);
        if (at >= 0)
            combo->setCurrentIndex(at);
        else
            combo->setEditText(text);
    } else if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        line->setText(text);
    }
}

QString TQXmlEditGridDelegate::EditorText(QWidget *editor)
{
    if (auto *memo = qobject_cast<QPlainTextEdit *>(editor))
        return memo->toPlainText();
    if (auto *combo = qobject_cast<QComboBox *>(editor))
        return combo->currentText();
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        return line->text();
    return QString();
}

void TQXmlEditGridDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *table = qobject_cast<TQXmlTableModel *>(model);
    if (!table)
        return;
    QString text = EditorText(editor);
    if (const std::optional<TXmlCellKind> kind = dateKindOf(editor)) {
        // A date is stored as the cell shows it; a text that is no date is refused, never read as
        // another date, and the editor keeps it for correction when the caller asks.
        if (unchangedDate(static_cast<QLineEdit *>(editor)))
            return;
        const std::optional<QString> date = NormalizeCellDate(text, *kind);
        if (!date) {
            editor->setProperty(KEditorRefusedProperty, true);
            ShowErrorMessage(notADateMessage(text, *kind));
            return;
        }
        text = *date;
    }
    // An empty list text changes the cell text only.
    if (qobject_cast<QComboBox *>(editor) && text.isEmpty()) {
        table->ClearCellText(index);
        return;
    }
    table->setData(index, text, Qt::EditRole);
}

void TQXmlEditGridDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    editor->setGeometry(option.rect.adjusted(1, 1, -1, -1));
}

bool TQXmlEditGridDelegate::eventFilter(QObject *object, QEvent *event)
{
    // A message box over the grid (a refused date, say) does not end the edit.
    if (IsFocusLostToModalWindow(object, event))
        return false;
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Enter in a date editor whose text is no date: the message, and the editor stays open.
        auto *line = qobject_cast<QLineEdit *>(object);
        if (const std::optional<TXmlCellKind> kind = dateKindOf(line);
            kind && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && !unchangedDate(line) && !NormalizeCellDate(line->text(), *kind)) {
            const QPointer<QLineEdit> guard(line);
            ShowErrorMessage(notADateMessage(line->text(), *kind));
            if (guard)
                guard->setFocus();
            return true;
        }
        // Alt+Down opens the calendar of a date editor, as it opens a list.
        if (const std::optional<TXmlCellKind> kind = dateKindOf(line);
            kind && key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier)) {
            openCalendar(line, *kind);
            return true;
        }
        // Enter in a list whose text is empty: the cell text is emptied and the list stays open.
        auto *combo = qobject_cast<QComboBox *>(object);
        if (combo && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && combo->currentText().isEmpty()) {
            const auto index = combo->property(kIndexProperty).value<QPersistentModelIndex>();
            if (auto *table = qobject_cast<TQXmlTableModel *>(const_cast<QAbstractItemModel *>(index.model())))
                table->ClearCellText(index);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
