#include "uTQCellComposition.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFocusEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QStringList>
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
            const auto *im = static_cast<QInputMethodEvent *>(event);
            // A word that ends the composition in progress is the word: an input method that
            // delivers it once more (later, or on a focus change) brings a copy.
            if (const QString shown = EditorPreedit(m_editor); !im->commitString().isEmpty() && !shown.isEmpty())
                DropLateCopies({shown, im->commitString()});
            else if (!shown.isEmpty() && im->preeditString().isEmpty() && im->commitString().isEmpty())
                CompositionCancelled(shown);
            m_editor->setProperty(kPreeditProperty, im->preeditString());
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

void FollowEditorComposition(QWidget *editor)
{
    if (!editor)
        return;
    // An editable list takes the keyboard itself and hands input-method events straight to its
    // line edit (past the line edit's filters): both are followed.
    editor->installEventFilter(new TCompositionFollower(editor));
    if (QWidget *input = EditorInput(editor); input != editor)
        input->installEventFilter(new TCompositionFollower(editor));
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
    FollowEditorComposition(editor);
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
    // The view keeps the keyboard of its window while another window is active: a word the input
    // method delivers then (on focus out) still belongs to the editor.
    const QWidget *windowFocus = view->window()->focusWidget();
    return windowFocus != input && (view->hasFocus() || windowFocus == view);
}

namespace {

// Drops every word an input method commits while it lives: the keyboard moves to an editor
// after its composition has ended, and an input method may commit, on that focus change, a copy
// of a word that was already delivered or that the person cancelled.
class TStaleCommitFilter : public QObject {
public:
    TStaleCommitFilter() { QCoreApplication::instance()->installEventFilter(this); }
    ~TStaleCommitFilter() override { QCoreApplication::instance()->removeEventFilter(this); }
    TStaleCommitFilter(const TStaleCommitFilter &) = delete;
    TStaleCommitFilter &operator=(const TStaleCommitFilter &) = delete;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::InputMethod
            && !static_cast<QInputMethodEvent *>(event)->commitString().isEmpty();
    }
};

} // namespace

void FocusEditor(QWidget *editorWidget)
{
    const QPointer<QWidget> editor(editorWidget);
    if (!editor || !editor->isVisible())
        return;
    // A word still shown as composed goes into the editor first (a key the input method did not
    // take means it composes nothing any more); only then does the keyboard move.
    CommitEditorComposition(editor);
    if (!editor || !editor->isVisible())
        return;
    const TStaleCommitFilter stale;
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

namespace {

// The words CommitEditorComposition last put into an editor. An input method may deliver a word
// again after that (from the event loop after its reset, on focus out, twice) to whatever has
// the keyboard then: another cell, another row, another tab's grid, a dialog. Every such copy is
// dropped wherever it arrives, until a new composition starts or another word comes.
class TLateWordGuard : public QObject {
public:
    static TLateWordGuard &Instance()
    {
        static QPointer<TLateWordGuard> guard;
        if (!guard) {
            guard = new TLateWordGuard;
            guard->setParent(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(guard);
        }
        return *guard;
    }
    void Arm(const QStringList &words) { m_words = words; }
    void Disarm() { m_words.clear(); }
    // A word the person cancelled (its preedit taken away, nothing committed). Some input methods
    // keep a copy of it and commit that at the next focus change, however much later; from the
    // person's next click or key on, that copy is dropped. A commit of it that comes before (an
    // input method that clears its preedit before it commits) is the word itself and passes.
    void Cancelled(const QString &word)
    {
        m_cancelPending = word;
        m_cancelled.clear();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) {
            if (!m_cancelPending.isEmpty()) {
                m_cancelled = m_cancelPending;
                m_cancelPending.clear();
            }
        }
        if (event->type() == QEvent::KeyPress) {
            // A key that reaches the program is typed on past the word: the input method has
            // nothing of it left to deliver. The same key handed on by the program (to the editor
            // the word went into) is not a new one.
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key != m_key || key->timestamp() != m_keyTime || key->text() != m_keyText) {
                m_key = key;
                m_keyTime = key->timestamp();
                m_keyText = key->text();
                m_words.clear();
            }
            return false;
        }
        if (event->type() != QEvent::InputMethod)
            return false;
        const auto *im = static_cast<QInputMethodEvent *>(event);
        if (!im->preeditString().isEmpty()) {
            // A new composition: nothing earlier comes any more.
            m_words.clear();
            m_cancelled.clear();
            m_cancelPending.clear();
            return false;
        }
        const QString commit = im->commitString();
        if (commit.isEmpty())
            return false;
        if (!m_cancelled.isEmpty() && commit == m_cancelled)
            return true;
        m_cancelled.clear();
        m_cancelPending.clear();
        if (m_words.contains(commit))
            return true;
        m_words.clear();
        return false;
    }

private:
    QStringList m_words;
    QString m_cancelPending; // cancelled, before the person's next click or key
    QString m_cancelled;     // cancelled, after it
    const QKeyEvent *m_key = nullptr; // the key press last seen, to know it when it is handed on
    quint64 m_keyTime = 0;
    QString m_keyText;
};

// While an editor's composition is being ended, takes the word the input method delivers and
// puts it into the editor's input, wherever the input method sends it: to the editor, to its
// view, or to the widget that has the keyboard now (a word that is not the editor's, committed
// elsewhere, is left alone).
class TDeliveryCatcher : public QObject {
public:
    TDeliveryCatcher(QWidget *editor, QWidget *input, QAbstractItemView *view, const QString &word)
        : m_editor(editor), m_input(input), m_view(view), m_word(word)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TDeliveryCatcher() override { QCoreApplication::instance()->removeEventFilter(this); }
    TDeliveryCatcher(const TDeliveryCatcher &) = delete;
    TDeliveryCatcher &operator=(const TDeliveryCatcher &) = delete;

    bool Delivered() const { return m_delivered; }
    const QString &Word() const { return m_caught; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::InputMethod || m_delivering || !m_input)
            return false;
        const auto *im = static_cast<QInputMethodEvent *>(event);
        if (im->commitString().isEmpty())
            return false;
        const bool ours = watched == m_editor.data() || watched == m_input.data()
            || (m_editor && m_editor->isAncestorOf(qobject_cast<QWidget *>(watched))) || (m_view && watched == m_view.data());
        if (!ours && im->commitString() != m_word)
            return false;
        m_delivered = true;
        m_caught += im->commitString();
        QInputMethodEvent commit;
        commit.setCommitString(im->commitString(), im->replacementStart(), im->replacementLength());
        m_delivering = true;
        QCoreApplication::sendEvent(m_input, &commit);
        m_delivering = false;
        return true;
    }

private:
    QPointer<QWidget> m_editor;
    QPointer<QWidget> m_input;
    QPointer<QAbstractItemView> m_view;
    QString m_word;
    QString m_caught;
    bool m_delivered = false;
    bool m_delivering = false;
};

} // namespace

void CommitEditorComposition(QWidget *editor)
{
    if (!editor || EditorPreedit(editor).isEmpty())
        return;
    const QPointer<QWidget> input = EditorInput(editor);
    QAbstractItemView *view = viewOf(editor);
    const QString shown = EditorPreedit(editor);
    bool delivered = false;
    QString caught;
    TLateWordGuard::Instance().Disarm();
    {
        // The input method ends its composition: commit() hands the word to the widget with the
        // keyboard; reset() either drops it or (with some input methods) delivers it too. What it
        // delivers goes into this editor, once; the word is never put in a second time.
        const TDeliveryCatcher catcher(editor, input, view, shown);
        const QObject *focus = QGuiApplication::focusObject();
        if (focus && (focus == input || focus == editor || focus == view))
            QGuiApplication::inputMethod()->commit();
        if (!catcher.Delivered())
            QGuiApplication::inputMethod()->reset();
        delivered = catcher.Delivered();
        caught = catcher.Word();
    }
    const auto armLate = [&shown, &caught] {
        // Whatever the input method did, the word is in the editor now; any copy that comes
        // later is dropped.
        DropLateCopies({shown, caught});
    };
    if (!input) {
        armLate();
        return;
    }
    if (!delivered) {
        // The input method dropped the word (the keyboard is elsewhere, or it forgets on reset):
        // the word the editor shows is committed into it.
        QInputMethodEvent event;
        event.setCommitString(shown);
        QCoreApplication::sendEvent(input, &event);
    } else if (!EditorPreedit(editor).isEmpty()) {
        // The word came; the preedit it replaced is gone.
        QInputMethodEvent event(QString(), {});
        QCoreApplication::sendEvent(input, &event);
    }
    armLate();
}

void DropLateCopies(const QStringList &words)
{
    QStringList kept;
    for (const QString &word : words)
        if (!word.isEmpty() && !kept.contains(word))
            kept.append(word);
    TLateWordGuard::Instance().Arm(kept);
}

void CompositionCancelled(const QString &word)
{
    if (!word.isEmpty())
        TLateWordGuard::Instance().Cancelled(word);
}
