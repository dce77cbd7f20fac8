#include "uTQTermination.h"

#include <QApplication>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

bool g_endingBySignal = false;

} // namespace

void SetEndingBySignal() { g_endingBySignal = true; }

bool IsEndingBySignal() { return g_endingBySignal; }

void EndApplicationAfterModalWindows()
{
    // A menu or modal window runs an event loop of its own inside the code that opened it; the
    // windows below it go only once that loop has returned.
    bool closed = false;
    if (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        closed = true;
    } else if (QWidget *modal = QApplication::activeModalWidget()) {
        closed = modal->close();
    }
    if (closed || QApplication::activePopupWidget() || QApplication::activeModalWidget()
        || QThread::currentThread()->loopLevel() > 1) {
        // A window that refuses to close (work it must finish first) is asked again a little later.
        QTimer::singleShot(closed ? 0 : 50, qApp, [] { EndApplicationAfterModalWindows(); });
        return;
    }
    QApplication::closeAllWindows();
    QApplication::quit();
}

void ReportUnsavedAtSignal(const QString &window, const QString &file)
{
    const QString line = QStringLiteral("KORVEL: 終了の合図を受けました。%1 の保存されていない変更は保存していません。[%2]\n")
                             .arg(window, file);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}
