// Text an input method composes on the cells of an item view: the in-place editor opens for it
// without the keyboard focus moving (a focus change makes Qt end the composition, and the input
// method drops the letters it holds), and an editor's composition is committed before its value is taken.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class QAbstractItemView;
class QInputMethodEvent;
class QModelIndex;
class QWidget;

// Opens the view's in-place editor on the index while the view keeps the keyboard focus and the
// input method its composition; the editor takes the focus once the composition has ended
// (ForwardComposition). Null when no editor opened. The delegate's createEditor calls
// PrepareEditorOpening for every editor it makes.
QWidget *OpenEditorKeepingFocus(QAbstractItemView *view, const QModelIndex &index);

// For delegates, on every editor they create: an editor opened by OpenEditorKeepingFocus stays
// disabled until it is open (Qt gives a new editor the focus, which an enabled editor would take),
// and the editor's composition is followed (EditorPreedit).
void PrepareEditorOpening(QWidget *editorParent, QWidget *editor);

// Follows the input method's composition in an editor outside an item view (a dialog's memo, say):
// EditorPreedit and CommitEditorComposition then work on it, and the word being composed goes
// into it before the keyboard leaves it.
void FollowEditorComposition(QWidget *editor);

// The widget of an editor that takes typed and composed text (an editable list's line edit).
QWidget *EditorInput(QWidget *editor);

// The text the input method is composing in the editor (its preedit); empty when none.
QString EditorPreedit(const QWidget *editor);

// True when the view's editor is open while the view still has the keyboard focus (opened by a
// composition that has not ended).
bool EditorWaitsForFocus(const QAbstractItemView *view, const QWidget *editor);

// Hands an input-method event that reached the view to its open editor. When no composition is
// left, the editor takes the focus after the event (never inside it: Qt would commit the
// composition a second time).
void ForwardComposition(QAbstractItemView *view, QWidget *editor, QInputMethodEvent *event);

// Gives the editor the keyboard focus now (a key the input method did not take reached the view);
// a word it still shows as composed goes into it first. A word the input method commits during
// the move is a stale copy (of a word delivered or cancelled) and is dropped.
void FocusEditor(QWidget *editor);

// Answers an input-method query of the view from the editor that waits for the focus: the input
// method places its candidate window at the editor's cursor. Invalid when there is no such editor.
QVariant EditorInputMethodQuery(const QAbstractItemView *view, QWidget *editor, Qt::InputMethodQuery query);

// Commits what the input method is composing in the editor into the editor's text, exactly once:
// the input method is asked to commit (when the editor or its view has the keyboard) and else
// reset; what it delivers, wherever it sends it, goes into this editor. When it delivers nothing
// (it drops its word on reset) the preedit the editor shows is put in. After this the editor's
// text holds the composed word; nothing stays composing. Any copy of the word the input method
// delivers afterwards (late, on focus out, a second time), wherever it arrives, is dropped.
void CommitEditorComposition(QWidget *editor);

// After the program has put a composed word in itself (the words: as shown and as the input
// method delivered it): any copy of it the input method delivers afterwards, wherever it arrives,
// is dropped, until a new composition starts or another word comes. CommitEditorComposition does
// this for its editor.
void DropLateCopies(const QStringList &words);

// A composition was cancelled (its preedit taken away, nothing committed): a copy of the word
// that an input method commits after the person's next click or key (at a focus change, from a
// copy it kept) is dropped, until a new composition starts or another word comes. Editors
// followed by FollowEditorComposition do this themselves.
void CompositionCancelled(const QString &word);
