// Long work of a window (reading a large site's files) on a thread of its own, while the window's
// thread goes on answering, with a progress window that can give the work up.
#pragma once

#include <QString>
#include <functional>

class QWidget;

// Runs `work` on a thread of its own while the window's thread goes on answering, with a
// progress window (named by `text`, with a button to give up) when it takes longer than a moment.
// True when the work ended (what it raised is raised again); false when it was given up, in which
// case the work runs on to its end unwatched. `title` names the progress window.
bool RunWhileAnswering(QWidget *owner, const QString &text, const std::function<void()> &work,
                       const QString &title = QStringLiteral("管理情報編集"));

