#include "uTQTermination.h"

#include "uTQModCommon.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

bool g_endingBySignal = false;
std::atomic<int> g_boundMs{9500};

// Written by the signal handler, read by the watchdog.
int g_watchPipe[2] = {-1, -1};
// The window's thread took the signal, and when its event loop last turned (steady clock, ms).
std::atomic<bool> g_windowThreadTook{false};
std::atomic<qint64> g_lastTurnMs{0};
std::atomic<std::uint64_t> g_nextStep{1};

// What an end at the bound names, kept by the window's thread and the steps for the watchdog,
// which may not look at the windows itself. Never destroyed: the watchdog may read it during the
// exit.
struct TEndState {
    std::mutex lock;
    const void *keepingWindow = nullptr;
    QString keeping;          // the window that keeps the program: refusing, or shown while ending
    QString active;           // the window that last had the focus
    std::map<std::uint64_t, std::pair<QString, Clock::time_point>> steps;
    std::map<const void *, std::pair<QString, QString>> unsaved; // window -> title, file
    std::set<QString> reported; // unsaved changes named already
};

TEndState &endState()
{
    static auto *state = new TEndState();
    return *state;
}

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// "「title」(class)": the title a person sees (a message box's text) and the class that tells the
// window apart.
QString describeWindow(const QWidget *window)
{
    if (!window)
        return QStringLiteral("(ウィンドウのない処理)");
    QString title = window->windowTitle();
    if (const auto *box = qobject_cast<const QMessageBox *>(window)) {
        // A box is told by its text (on one line, cut when long).
        title = box->text().simplified();
        if (title.size() > 100)
            title = title.left(100) + QStringLiteral("…");
    }
    if (title.isEmpty())
        title = window->objectName();
    return QStringLiteral("「%1」(%2)").arg(title, QString::fromLatin1(window->metaObject()->className()));
}

void noteKeeping(const QWidget *window)
{
    const QString described = describeWindow(window);
    TEndState &s = endState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.keepingWindow = window;
    s.keeping = described;
}

QString unsavedLine(const QString &window, const QString &file)
{
    return QStringLiteral("KORVEL: 終了の合図を受けました。%1 の保存されていない変更は保存していません。[%2]\n").arg(window, file);
}

// Windows shown while the program ends (a question asked while the windows close) are what keeps
// it; one that is hidden again no longer is.
class TEndingWindowWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && widget->isWindow()) {
                if (event->type() == QEvent::Show) {
                    noteKeeping(widget);
                } else {
                    TEndState &s = endState();
                    std::lock_guard<std::mutex> guard(s.lock);
                    if (s.keepingWindow == widget) {
                        s.keepingWindow = nullptr;
                        s.keeping.clear();
                    }
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

void writeAll(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

// The bound has passed and the process still runs. Whatever the window's thread is doing, nothing
// of it can be unwound safely from here: the process ends here, once it has said what it cuts off.
[[noreturn]] void endAtBound()
{
    const int bound = g_boundMs.load();
    const qint64 now = nowMs();
    // The event loop turns: a window refuses to close, or a question came up while the windows
    // closed. Otherwise the window's thread is in one step that has not returned.
    const bool loopTurns = g_windowThreadTook.load() && now - g_lastTurnMs.load() < 1000;
    QString text;
    {
        TEndState &s = endState();
        std::lock_guard<std::mutex> guard(s.lock);
        const QString window = !s.keeping.isEmpty() && loopTurns ? s.keeping
                               : !s.active.isEmpty()             ? s.active
                                                                 : describeWindow(nullptr);
        if (loopTurns)
            text += QStringLiteral("KORVEL: 終了の合図を受けましたが、%1 が %2 秒たっても閉じないため、待たずに終了します。\n")
                        .arg(window)
                        .arg(bound / 1000.0);
        else
            text += QStringLiteral("KORVEL: 終了の合図を受けましたが、ウィンドウのスレッドが %1 での処理を %2 秒たっても終えないため、待たずに終了します。\n")
                        .arg(window)
                        .arg(bound / 1000.0);
        const auto at = Clock::now();
        for (const auto &[id, step] : s.steps) {
            const double seconds = std::chrono::duration_cast<std::chrono::milliseconds>(at - step.second).count() / 1000.0;
            text += QStringLiteral("KORVEL: 終わっていない処理: %1(%2 秒前から)\n").arg(step.first).arg(seconds, 0, 'f', 1);
        }
        for (const auto &[key, change] : s.unsaved) {
            const QString line = unsavedLine(change.first, change.second);
            if (!s.reported.count(line))
                text += line;
        }
    }
    // No write replaces its file from now on; the temporaries of those in progress go.
    for (const QString &file : StopWritesForForcedExit())
        text += QStringLiteral("KORVEL: 書き込み中だった %1 は書き込みを中止しました。元のファイルはそのままです。\n").arg(file);
    writeAll(text.toUtf8()); // no codec state: this may run while the exit tears Qt down
    ::_exit(1);
}

void watch()
{
    char byte = 0;
    while (::read(g_watchPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    const Clock::time_point signalled = Clock::now();
    std::this_thread::sleep_until(signalled + std::chrono::milliseconds(g_boundMs.load()));
    endAtBound();
}

} // namespace

void SetEndingBySignal() { g_endingBySignal = true; }

bool IsEndingBySignal() { return g_endingBySignal; }

void SetEndBySignalBound(int milliseconds) { g_boundMs = milliseconds; }

int EndBySignalBound() { return g_boundMs; }

void StartTerminationWatchdog()
{
    static std::once_flag started;
    std::call_once(started, [] {
        if (::pipe2(g_watchPipe, O_CLOEXEC) != 0)
            return;
        std::thread(watch).detach();
        // The window that had the focus last: what the window's thread was busy with.
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QObject::connect(app, &QGuiApplication::focusWindowChanged, app, [](QWindow *focused) {
                if (!focused)
                    return;
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->windowHandle() == focused) {
                        const QString described = describeWindow(w);
                        TEndState &s = endState();
                        std::lock_guard<std::mutex> guard(s.lock);
                        s.active = described;
                        return;
                    }
            });
    });
}

void TerminationWatchdogSignal()
{
    if (g_watchPipe[1] < 0)
        return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_watchPipe[1], &byte, 1);
}

void NoteWindowThreadTookSignal()
{
    g_lastTurnMs = nowMs();
    if (g_windowThreadTook.exchange(true))
        return;
    // While the event loop turns (nested loops of modal windows too) it says so.
    auto *turns = new QTimer(qApp);
    QObject::connect(turns, &QTimer::timeout, [] { g_lastTurnMs = nowMs(); });
    turns->start(100);
    qApp->installEventFilter(new TEndingWindowWatch(qApp));
}

TRunningStep::TRunningStep(const QString &what) : m_id(g_nextStep++)
{
    TEndState &s = endState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.steps[m_id] = {what, Clock::now()};
}

TRunningStep::~TRunningStep()
{
    TEndState &s = endState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.steps.erase(m_id);
}

void NoteUnsavedForSignal(const void *window, const QString &title, const QString &file, bool unsaved)
{
    TEndState &s = endState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (unsaved)
        s.unsaved[window] = {title, file};
    else
        s.unsaved.erase(window);
}

void ForgetUnsavedForSignal(const void *window) { NoteUnsavedForSignal(window, {}, {}, false); }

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
        if (!closed)
            noteKeeping(modal);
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
    const QString line = unsavedLine(window, file);
    {
        TEndState &s = endState();
        std::lock_guard<std::mutex> guard(s.lock);
        s.reported.insert(line);
    }
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}
