#include "uTQXmlEditGrid.h"

#include "uTQCellComposition.h"
#include "uTQEditorCommit.h"
#include "uTQXmlEditGridDelegate.h"
#include "uTQXmlTableModel.h"

#include <QApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

namespace {

// A key that types text into a cell: text without control characters, and without Ctrl, Alt or
// Meta. The text is judged by code points, so that a character outside the BMP (two UTF-16
// halves, neither printable alone), a combining mark or a joiner of an emoji sequence counts.
bool typesText(const QKeyEvent *event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    return TQXmlEditGrid::IsTypedText(event->text());
}

// Empties an editor's input widget (line edit or memo): the text that opened it replaces the cell's.
void clearInput(QWidget *input)
{
    if (auto *line = qobject_cast<QLineEdit *>(input))
        line->clear();
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(input))
        memo->clear();
}

} // namespace

TQXmlEditGrid::TQXmlEditGrid(QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("TGrdSt"));
    setItemDelegate(new TQXmlEditGridDelegate(this));
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(true);
    setWordWrap(true);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setDefaultSectionSize(KDefaultColumnWidth);
    verticalHeader()->setDefaultSectionSize(DefaultRowHeight());
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    setPalette(p);
}

bool TQXmlEditGrid::IsTypedText(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const char32_t c : text.toUcs4()) {
        // Tab, Return, Backspace, Escape and Delete come as control characters.
        if (QChar::category(c) == QChar::Other_Control)
            return false;
    }
    return true;
}

int TQXmlEditGrid::DefaultRowHeight() const { return QFontMetrics(font()).height() * 5 / 2; }

void TQXmlEditGrid::SetTableModel(TQXmlTableModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    setModel(model);
    if (model)
        connect(model, &QAbstractItemModel::modelReset, this, &TQXmlEditGrid::applyLayout);
    applyLayout();
}

void TQXmlEditGrid::applyLayout()
{
    m_selected = QModelIndex();
    m_repeated = TDomNode();
    clearSpans();
    if (!m_model)
        return;
    const int rowHeight = DefaultRowHeight();
    for (int r = 0; r < m_model->rowCount(); ++r)
        setRowHeight(r, m_model->RowHeight(r) > 0 ? m_model->RowHeight(r) : rowHeight);
    for (int c = 0; c < m_model->columnCount(); ++c)
        setColumnWidth(c, m_model->ColumnWidth(c) > 0 ? m_model->ColumnWidth(c) : KDefaultColumnWidth);
    for (const QRect &area : m_model->JoinedAreas())
        setSpan(area.top(), area.left(), area.height(), area.width());
}

void TQXmlEditGrid::SelectCell(const QModelIndex &index)
{
    // An editor open on another cell (a word being composed in it included) is ended first: its
    // value belongs to its own cell. A refused value keeps it open, and the selection stays.
    if (m_model && index.isValid() && IsEditing() && m_model->JoinedOrigin(index) != m_selected
        && !CommitOpenEditor(this))
        return;
    emit statusTextChanged(QString());
    if (!m_model || !index.isValid())
        return;
    const QModelIndex origin = m_model->JoinedOrigin(index);
    const TQCellStyle *style = m_model->Style(origin);
    if (!style)
        return;
    emit statusTextChanged(QStringLiteral(" ") + style->comment);
    if (!style->IsInput()) {
        m_repeated = TDomNode();
        return;
    }
    m_tabPosition = style->tabNumber;
    m_repeated = style->repeatedElement;
    m_selected = origin;
    setCurrentIndex(origin);
    selectionModel()->select(origin, QItemSelectionModel::ClearAndSelect);
    scrollTo(origin);
    viewport()->update();
}

bool TQXmlEditGrid::EditSelectedCell()
{
    if (!m_model || !m_selected.isValid() || IsEditing())
        return false;
    const TQCellStyle *style = m_model->Style(m_selected);
    if (!style || !style->IsInput())
        return false;
    setCurrentIndex(m_selected);
    m_openedByComposition = false;
    return edit(m_selected, QAbstractItemView::AllEditTriggers, nullptr);
}

void TQXmlEditGrid::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12 && key != Qt::Key_F2) {
        event->ignore(); // tab selection belongs to the form
        return;
    }
    event->accept();
    if (!m_model)
        return;
    // A key the input method did not take, while the editor opened by a composition still waits
    // for the keyboard: the editor takes the keyboard and the key.
    if (QWidget *open = IsEditing() && m_selected.isValid() && !m_forwarding ? indexWidget(m_selected) : nullptr;
        open && EditorWaitsForFocus(this, open)) {
        m_openedByComposition = false;
        FocusEditor(open);
        m_forwarding = true;
        QApplication::sendEvent(EditorInput(open), event);
        m_forwarding = false;
        return;
    }
    const bool letterOrDigit = (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9);
    if ((typesText(event) || letterOrDigit) && key != Qt::Key_Tab && key != Qt::Key_Backtab) {
        EditSelectedCellWith(event);
        return;
    }
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && shift) || key == Qt::Key_Left || key == Qt::Key_Up) {
        SelectCell(m_model->PreviousTabCell(m_tabPosition));
        setFocus();
    } else if (key == Qt::Key_Tab || key == Qt::Key_Right || key == Qt::Key_Down) {
        SelectCell(m_model->NextTabCell(m_tabPosition));
        setFocus();
    } else if (key == Qt::Key_F2 || key == Qt::Key_Return || key == Qt::Key_Enter) {
        EditSelectedCell();
    } else if (key == Qt::Key_Delete) {
        if (m_selected.isValid())
            m_model->ClearCellText(m_selected);
    }
    // Any other key is consumed.
}

void TQXmlEditGrid::inputMethodEvent(QInputMethodEvent *event)
{
    // Text an input method composes or commits on the selected cell before editing starts opens
    // the editor and goes on there. The grid keeps the keyboard until the composition ends: a
    // focus change would make Qt end it, and the input method would drop the letters it holds
    // (the first romaji of the word). Until then the grid hands every input-method event on.
    if (m_forwarding)
        return;
    if (QWidget *open = IsEditing() && m_selected.isValid() ? indexWidget(m_selected) : nullptr) {
        m_forwarding = true;
        ForwardComposition(this, open, event);
        m_forwarding = false;
        event->accept();
        if (m_openedByComposition && !event->commitString().isEmpty()) {
            m_openedByComposition = false;
        } else if (m_openedByComposition && event->preeditString().isEmpty() && OpenEditorText(open).isEmpty()) {
            // The composition that opened the editor was cancelled before anything went in:
            // nothing was typed, and the cell keeps its value. The editor closes after this
            // event, never inside it (Qt would ask the input method to commit what it still
            // counts as composing).
            const QPointer<QWidget> guard(open);
            QTimer::singleShot(0, this, [this, guard] {
                if (guard && m_openedByComposition && IsEditing() && indexWidget(m_selected) == guard
                    && EditorPreedit(guard).isEmpty() && OpenEditorText(guard).isEmpty()) {
                    m_openedByComposition = false;
                    closeEditor(guard, QAbstractItemDelegate::RevertModelCache);
                }
            });
        }
        return;
    }
    if (m_selected.isValid() && (!event->preeditString().isEmpty() || !event->commitString().isEmpty())) {
        if (QWidget *editor = openEditorForComposition()) {
            m_forwarding = true;
            ForwardComposition(this, editor, event);
            m_forwarding = false;
        }
        event->accept();
        return;
    }
    QTableView::inputMethodEvent(event);
}

QVariant TQXmlEditGrid::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // While the editor waits for the keyboard, the input method places its window at the editor's
    // cursor and reads the editor's text.
    if (QWidget *open = IsEditing() && m_selected.isValid() ? indexWidget(m_selected) : nullptr) {
        const QVariant value = EditorInputMethodQuery(this, open, query);
        if (value.isValid())
            return value;
    }
    return QTableView::inputMethodQuery(query);
}

QWidget *TQXmlEditGrid::openEditorForComposition()
{
    if (!m_model || !m_selected.isValid() || IsEditing())
        return nullptr;
    const TQCellStyle *style = m_model->Style(m_selected);
    if (!style || !style->IsInput())
        return nullptr;
    setCurrentIndex(m_selected);
    QWidget *editor = OpenEditorKeepingFocus(this, m_selected);
    if (!editor)
        return nullptr;
    // The composed text replaces the cell's text, as a typed key does. The editor has no focus
    // yet, so emptying it leaves the input method's composition alone.
    clearInput(EditorInput(editor));
    m_openedByComposition = true;
    return editor;
}

void TQXmlEditGrid::EditSelectedCellWith(QEvent *event)
{
    // An editor already open (the grid still had the keyboard while it opened) takes the text
    // as it stands; a new one starts from the typed text alone.
    // An event the editor leaves comes back to the grid (its parent): it is not sent again.
    if (m_forwarding)
        return;
    if (IsEditing()) {
        if (QWidget *open = m_selected.isValid() ? indexWidget(m_selected) : nullptr) {
            m_forwarding = true;
            QApplication::sendEvent(EditorInput(open), event);
            m_forwarding = false;
        }
        return;
    }
    if (!EditSelectedCell())
        return;
    QWidget *editor = indexWidget(m_selected);
    if (!editor)
        return;
    QWidget *target = EditorInput(editor);
    clearInput(target);
    m_forwarding = true;
    QApplication::sendEvent(target, event);
    m_forwarding = false;
}

void TQXmlEditGrid::mousePressEvent(QMouseEvent *event)
{
    setFocus();
    SelectCell(indexAt(event->position().toPoint()));
    event->accept();
}

void TQXmlEditGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    SelectCell(indexAt(event->position().toPoint()));
    EditSelectedCell();
    event->accept();
}

void TQXmlEditGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (hint != QAbstractItemDelegate::RevertModelCache && m_model)
        SelectCell(m_model->NextTabCell(m_tabPosition));
    setFocus();
}
