// The management-information editor's unsaved state and the text typed on its grids: Save and
// the changed mark follow the documents and an open cell's typed text; input-method text and keys
// typed on a cell reach the cell or the text dialog it opens.
#include "uTFrmManageEditor.h"
#include "uTQTermination.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QStatusBar>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>

#include "uTFrmManageDialogs.h"
#include "uTQCellComposition.h"
#include "uTQEditorCommit.h"
#include "uTQManageGridDelegate.h"
#include "uTQManageGridModel.h"

// Text that an input method composes or commits while the grid has the keyboard opens the
// current cell's editor, as a typed key does, and goes into it there (after the cell's text, as
// a typed key does); it is never dropped by the grid. The grid keeps the keyboard until the
// composition ends: a focus change would make Qt end it, and the input method would drop the
// letters it holds. A cell of several lines keeps the composition in the grid (shown in the
// status bar) and takes the committed word into its text dialog.
bool TTFrmManageEditor::takeComposedText(TManageGridPane *pane, QInputMethodEvent *event)
{
    QTableView *grid = pane->grid;
    if (m_catchingGridWord && !event->commitString().isEmpty()) {
        m_caughtGridWord += event->commitString();
        event->accept();
        return true;
    }
    const QModelIndex current = grid->currentIndex();
    if (QWidget *open = current.isValid() ? grid->indexWidget(current) : nullptr) {
        if (!EditorWaitsForFocus(grid, open))
            return false;
        ForwardComposition(grid, open, event);
        event->accept();
        return true;
    }
    if (!current.isValid())
        return false;
    if (opensTextDialog(grid)) {
        TStaMsg->showMessage(event->preeditString());
        // The word belongs to this cell until it is committed, wherever the current cell goes.
        const bool wasComposing = !m_gridPreedit.isEmpty();
        if (wasComposing && !event->commitString().isEmpty())
            DropLateCopies({m_gridPreedit, event->commitString()});
        m_gridPreedit = event->preeditString();
        m_gridComposingCell = current;
        m_gridComposingPane = pane;
        if (wasComposing != !m_gridPreedit.isEmpty())
            updateSaveState();
        if (!event->commitString().isEmpty())
            keepForTextDialog(pane, event->commitString());
        event->accept();
        return true;
    }
    if (event->commitString().isEmpty() && event->preeditString().isEmpty())
        return false;
    QWidget *editor = OpenEditorKeepingFocus(grid, current);
    if (!editor)
        return false;
    if (auto *line = qobject_cast<QLineEdit *>(EditorInput(editor)))
        line->end(false);
    ForwardComposition(grid, editor, event);
    event->accept();
    return true;
}

void TTFrmManageEditor::commitWaitingComposition(TManageGridPane *pane)
{
    // A click or the wheel moves the current cell, and the view then ends the cell's editor; a
    // word still being composed in it (the grid holding the keyboard) goes into it first.
    commitGridComposition();
    QTableView *grid = pane->grid;
    const QModelIndex current = grid->currentIndex();
    if (QWidget *open = current.isValid() ? grid->indexWidget(current) : nullptr; open && EditorWaitsForFocus(grid, open))
        CommitEditorComposition(open);
}

bool TTFrmManageEditor::takeGridKey(TManageGridPane *pane, QKeyEvent *event)
{
    QTableView *grid = pane->grid;
    const QModelIndex current = grid->currentIndex();
    // A key the input method did not take while the editor opened by a composition still waits
    // for the keyboard: the editor takes the keyboard and the key.
    if (QWidget *open = current.isValid() ? grid->indexWidget(current) : nullptr) {
        if (!EditorWaitsForFocus(grid, open))
            return false;
        FocusEditor(open);
        QApplication::sendEvent(EditorInput(open), event);
        return true;
    }
    const QString text = event->text();
    if (text.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    for (const char32_t c : text.toUcs4())
        if (QChar::category(c) == QChar::Other_Control)
            return false;
    if (!opensTextDialog(grid))
        return false;
    keepForTextDialog(pane, text);
    return true;
}

bool TTFrmManageEditor::answerInputMethodQuery(TManageGridPane *pane, QInputMethodQueryEvent *event)
{
    QTableView *grid = pane->grid;
    const QModelIndex current = grid->currentIndex();
    QWidget *open = current.isValid() ? grid->indexWidget(current) : nullptr;
    if (!open || !EditorWaitsForFocus(grid, open))
        return false;
    for (int bit = 0; bit < 32; ++bit) {
        const auto query = static_cast<Qt::InputMethodQuery>(1u << bit);
        if (event->queries() & query)
            event->setValue(query, EditorInputMethodQuery(grid, open, query));
    }
    event->accept();
    return true;
}

// Whether the grid's current cell is edited in the text dialog (a text of several lines).
bool TTFrmManageEditor::opensTextDialog(QTableView *grid) const
{
    const QModelIndex current = grid->currentIndex();
    if (!current.isValid() || grid->indexWidget(current))
        return false;
    const TManageGridModel *model = TManageGridDelegate::SourceModel(current);
    if (!model || model->Column(current.column()).readOnly)
        return false;
    const QString held = current.data(Qt::EditRole).toString();
    return held.contains(QLatin1Char('\n')) || held.contains(QLatin1Char('\r'));
}

// Keeps text typed or committed on a cell of several lines for its text dialog, in the order it
// came, and asks for that dialog once; text that comes before the dialog is up joins it.
void TTFrmManageEditor::keepForTextDialog(TManageGridPane *pane, const QString &text)
{
    const QModelIndex current = pane->grid->currentIndex();
    // Text that reaches the grid while the cell's dialog is up (a word the input method commits
    // as the dialog takes the keyboard) goes on in that dialog.
    if (m_openTextDialog && m_typedCell == current) {
        m_openTextDialog->TMemo->moveCursor(QTextCursor::End);
        m_openTextDialog->TMemo->insertPlainText(text);
        return;
    }
    if (m_typedCell != current)
        m_typedForDialog.clear();
    m_typedCell = current;
    m_typedForDialog += text;
    if (m_textDialogWanted)
        return;
    m_textDialogWanted = true;
    const QPersistentModelIndex cell(current);
    QTimer::singleShot(0, this, [this, cell] {
        m_textDialogWanted = false;
        TManageGridPane *at = m_current && cell.model() == m_current->filter ? m_current : m_main.get();
        if (cell.isValid() && at && cell.model() == at->filter)
            TDbGrdListEditButtonClick(at, cell);
    });
}

bool TTFrmManageEditor::HasUnsavedChanges() const
{
    if (!m_domain)
        return false;
    if (m_domain->IsModified() || !m_gridPreedit.isEmpty())
        return true;
    if (m_main && OpenEditorDiffers(m_main->grid))
        return true;
    return m_current && m_current != m_main.get() && OpenEditorDiffers(m_current->grid);
}

void TTFrmManageEditor::updateSaveState()
{
    const bool changed = HasUnsavedChanges();
    // The action starts enabled; from the first change on it follows what differs from the files.
    ActionSaveData->setEnabled(changed);
    TLblModified->setVisible(changed);
    NoteUnsavedForSignal(this, windowTitle(), m_siteFolder, changed);
}
