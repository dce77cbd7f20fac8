#include "uTQXmlEditGridDelegate.h"

#include "uTQXmlTableModel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>

namespace {

const char *kIndexProperty = "korvelCellIndex";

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

QDate TQXmlEditGridDelegate::ReadCellDate(const QString &text)
{
    const QString t = text.trimmed();
    for (const char *format : {"yyyy/M/d", "yyyy/M/d H:mm", "yyyy/M/d H:mm:ss", "yyyy-MM-dd", "yyyy-MM-ddTHH:mm:ss", "yyyy/M", "yyyy-MM"}) {
        const QDateTime dt = QDateTime::fromString(t, QString::fromLatin1(format));
        if (dt.isValid())
            return dt.date();
        const QDate d = QDate::fromString(t, QString::fromLatin1(format));
        if (d.isValid())
            return d;
    }
    return QDate();
}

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
        auto *date = new QDateEdit(parent);
        date->setObjectName(QStringLiteral("TDatePicGridEdit"));
        date->setDisplayFormat(dateFormat(s->Kind()));
        date->setCalendarPopup(true);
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
    } else if (auto *date = qobject_cast<QDateEdit *>(editor)) {
        const QDate d = ReadCellDate(text);
        date->setDate(d.isValid() ? d : QDate::currentDate());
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
    if (auto *date = qobject_cast<QDateEdit *>(editor))
        return date->date().toString(date->displayFormat());
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        return line->text();
    return QString();
}

void TQXmlEditGridDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *table = qobject_cast<TQXmlTableModel *>(model);
    if (!table)
        return;
    const QString text = EditorText(editor);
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
    // Enter in a list whose text is empty: the cell text is emptied and the list stays open.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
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
