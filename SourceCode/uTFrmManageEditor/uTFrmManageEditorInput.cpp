// The management-information editor's unsaved state and the text typed on its grids: Save and
// the changed mark follow the documents and an open cell's typed text; input-method text and keys
// typed on a cell reach the cell or the text dialog it opens.
#include "uTFrmManageEditor.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include "uTQEditorCommit.h"
#include "uTQManageGridDelegate.h"
#include "uTQManageGridModel.h"

// Text that an input method composes or commits while the grid has the keyboard opens the
// current cell's editor, as a typed key does, and goes into it there (after the cell's text, as
// a typed key does); it is never dropped by the grid.
bool TTFrmManageEditor::takeComposedText(QTableView *grid, QInputMethodEvent *event)
{
    if (event->commitString().isEmpty() && event->preeditString().isEmpty())
        return false;
    const QModelIndex current = grid->currentIndex();
    if (!current.isValid())
        return false;
    QWidget *editor = grid->indexWidget(current);
    if (!editor) {
        grid->edit(current);
        editor = grid->indexWidget(current);
        if (!editor)
            return false;
    }
    QWidget *target = editor;
    if (auto *combo = qobject_cast<QComboBox *>(editor); combo && combo->lineEdit())
        target = combo->lineEdit();
    if (auto *line = qobject_cast<QLineEdit *>(target); line && line->hasSelectedText())
        line->end(false);
    QApplication::sendEvent(target, event);
    event->accept();
    return true;
}

// A text typed or committed on a cell of several lines, which the text dialog edits instead of
// an in-place editor: kept for the dialog the grid opens for it. True when it was kept.
bool TTFrmManageEditor::keepTextForDialog(QTableView *grid, const QString &text, Qt::KeyboardModifiers modifiers)
{
    if (text.isEmpty() || (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    for (const char32_t c : text.toUcs4())
        if (QChar::category(c) == QChar::Other_Control)
            return false;
    const QModelIndex current = grid->currentIndex();
    if (!current.isValid() || grid->indexWidget(current))
        return false;
    const TManageGridModel *model = TManageGridDelegate::SourceModel(current);
    if (!model || model->Column(current.column()).readOnly)
        return false;
    const QString held = current.data(Qt::EditRole).toString();
    if (!held.contains(QLatin1Char('\n')) && !held.contains(QLatin1Char('\r')))
        return false;
    if (m_typedCell != current)
        m_typedForDialog.clear();
    m_typedCell = current;
    m_typedForDialog += text;
    return true;
}

bool TTFrmManageEditor::HasUnsavedChanges() const
{
    if (!m_domain)
        return false;
    if (m_domain->IsModified())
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
}
