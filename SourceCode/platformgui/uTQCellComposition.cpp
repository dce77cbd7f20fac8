#include "uTQCellComposition.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFocusEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QTimer>

namespace {

// Set on a view while OpenEditorKeepingFocus opens its editor.
const char *const kOpeningProperty = "korvelOpeningWithoutFocus";
// The preedit an editor shows, kept by its composition follower.
const char *const kPreeditProperty = "korvelEditorPreedit";

QAbstractItemView *viewOf(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *view = qobject_cast<QAbstractItemView *>(w))
            return view;
    }
    return nullptr;
}

// Keeps the preedit of an editor's input widget on the editor, as the input method's events set
// it; when the keyboard is about to leave the editor for another widget (not for a menu), the
// word being composed goes into the editor first, before the delegate takes the editor's value.
class TCompositionFollower : public QObject {
public:
    explicit TCompositionFollower(QWidget *editor) : QObject(editor), m_editor(editor) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (!m_editor)
            return false;
        if (event->type() == QEvent::InputMethod) {
            m_editor->setProperty(kPreeditProperty, static_cast<QInputMethodEvent *>(event)->preeditString());
        } else if (event->type() == QEvent::FocusAboutToChange) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason)
                CommitEditorComposition(m_editor);
        }
        return false;
    }

private:
    QPointer<QWidget> m_editor;
};

} // namespace

QWidget *EditorInput(QWidget *editor)
{
    if (auto *combo = qobject_cast<QComboBox *>(editor); combo && combo->lineEdit())
        return combo->lineEdit();
    return editor;
}

void PrepareEditorOpening(QWidget *editorParent, QWidget *editor)
{
    if (!editor)
        return;
    // Qt gives a new editor the keyboard focus while it opens it; a disabled widget cannot take it.
    // The editor's parent is the view's viewport.
    const QAbstractItemView *view = viewOf(editor);
    if (!view)
        view = viewOf(editorParent);
    if (view && view->property(kOpeningProperty).toBool())
        editor->setEnabled(false);
    EditorInput(editor)->installEventFilter(new TCompositionFollower(editor));
}

QWidget *OpenEditorKeepingFocus(QAbstractItemView *view, const QModelIndex &index)
{
    if (!view || !index.isValid())
        return nullptr;
    view->setProperty(kOpeningProperty, true);
    view->edit(index);
    view->setProperty(kOpeningProperty, QVariant());
    QWidget *editor = view->indexWidget(index);
    if (editor)
        editor->setEnabled(true);
    return editor;
}

QString EditorPreedit(const QWidget *editor)
{
    return editor ? editor->property(kPreeditProperty).toString() : QString();
}

bool EditorWaitsForFocus(const QAbstractItemView *view, const QWidget *editor)
{
    if (!view || !editor || !editor->isVisible())
        return false;
    const QWidget *input = EditorInput(const_cast<QWidget *>(editor));
    return !input->hasFocus() && view->hasFocus();
}

void FocusEditor(QWidget *editor)
{
    if (editor && editor->isVisible())
        EditorInput(editor)->setFocus(Qt::OtherFocusReason);
}

void ForwardComposition(QAbstractItemView *view, QWidget *editor, QInputMethodEvent *event)
{
    if (!view || !editor)
        return;
    QCoreApplication::sendEvent(EditorInput(editor), event);
    if (!EditorPreedit(editor).isEmpty())
        return;
    // The composition has ended (committed or cancelled). The focus moves after this event: Qt
    // commits the input method's composition on a focus change, and inside the event the input
    // method still counts the word it has just committed as composing.
    const QPointer<QAbstractItemView> viewGuard(view);
    const QPointer<QWidget> editorGuard(editor);
    QTimer::singleShot(0, editor, [viewGuard, editorGuard] {
        if (viewGuard && editorGuard && EditorPreedit(editorGuard).isEmpty()
            && EditorWaitsForFocus(viewGuard, editorGuard))
            FocusEditor(editorGuard);
    });
}

QVariant EditorInputMethodQuery(const QAbstractItemView *view, QWidget *editor, Qt::InputMethodQuery query)
{
    if (!EditorWaitsForFocus(view, editor))
        return QVariant();
    QWidget *input = EditorInput(editor);
    QVariant value = input->inputMethodQuery(query);
    // Rectangles are given in the coordinates of the widget asked.
    const QPoint offset = input->mapTo(const_cast<QAbstractItemView *>(view), QPoint(0, 0));
    if (value.typeId() == QMetaType::QRect)
        value = value.toRect().translated(offset);
    else if (value.typeId() == QMetaType::QRectF)
        value = value.toRectF().translated(offset);
    return value;
}

void CommitEditorComposition(QWidget *editor)
{
    if (!editor || EditorPreedit(editor).isEmpty())
        return;
    QWidget *input = EditorInput(editor);
    const QObject *focus = QGuiApplication::focusObject();
    // The input method commits its word into the widget with the keyboard: the editor itself, or
    // its view, which hands it on to the editor still waiting for the focus.
    if (focus && (focus == input || focus == editor || focus == viewOf(editor)))
        QGuiApplication::inputMethod()->commit();
    const QString left = EditorPreedit(editor);
    if (left.isEmpty())
        return;
    // The word did not come (the keyboard is elsewhere, a menu say): the word the editor shows
    // is committed, and the input method forgets it so that it never comes a second time.
    QInputMethodEvent event;
    event.setCommitString(left);
    QCoreApplication::sendEvent(input, &event);
    QGuiApplication::inputMethod()->reset();
}
