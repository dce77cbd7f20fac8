#include "uTQProgram.h"

#include "uTFrmMain.h"
#include "uTDModWebServer.h"
#include "uTQApplication.h"
#include "uTQDialogServices.h"
#include "uTQError.h"
#include "uTQKorvel.h"
#include "uTQModCommon.h"
#include "uTQSingleInstance.h"
#include "uTQTermination.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    // The bound is kept apart from the window's thread, which may be busy in a step.
    TerminationWatchdogSignal();
    errno = saved;
}

} // namespace

// SIGTERM, SIGINT and SIGHUP close the main window as the user would, so the work folder and
// the temporary copy are cleaned up and the lock is released; the watchdog ends the program at
// the bound when that does not happen in time.
void EndOnTerminationSignals(QObject *context)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    StartTerminationWatchdog();
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        // Nobody answers a question now: windows close without asking, and an open editor ends
        // (and its frame returns) before the main window and its pages go.
        SetEndingBySignal();
        NoteWindowThreadTookSignal();
        EndApplicationAfterModalWindows();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

void ReportProgramState(const QString &line)
{
    const QByteArray path = qgetenv("KORVEL_STATE_FILE");
    if (path.isEmpty())
        return;
    QFile file(QFile::decodeName(path));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

int RunKorvel(int argc, char **argv)
{
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KORVEL"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/TASKBAR")));
    SetMessageBoxService(std::make_shared<TQtMessageBoxService>());
    EndOnTerminationSignals(&app);
    // A write past the file size limit fails with EFBIG and is reported like a full disk; the
    // signal would end the program with the user's file half written.
    std::signal(SIGXFSZ, SIG_IGN);

    try {
        CreateApplicationInfo(3);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "KORVEL: %s\n", e.what());
        ShowErrorMessage(QString::fromUtf8(e.what()));
        return 1;
    }
    const QStringList arguments = QCoreApplication::arguments();
    const QString title = ApplicationInfo()->GetTitle();
    const bool temporary = IsTemporaryStart(arguments);

    // A temporary start skips the rule: it runs beside the instance that restarted it.
    std::unique_ptr<TSingleInstance> instance;
    if (!temporary) {
        instance = std::make_unique<TSingleInstance>(QStringLiteral("QOTRAPPKORVEL"), SingleInstanceFolder(),
                                                     ApplicationInfo()->GetProgramFolder());
        if (!instance->Acquire()) {
            const bool raised = instance->AskFirstToRaise(title);
            ReportProgramState(QStringLiteral("raise-answered\t%1").arg(raised ? QStringLiteral("yes") : QStringLiteral("no")));
            instance.reset();
            ReleaseApplicationManagers();
            return 0;
        }
    }

    int code = 0;
    {
        TTFrmMain window(TMainWindowOptions{arguments, {}});
        if (instance)
            instance->SetRaiseHandler([&window](const QString &asked) {
                const bool raised = window.RaiseFromOtherStart(asked);
                ReportProgramState(QStringLiteral("raised\t%1\t%2").arg(asked, raised ? QStringLiteral("yes") : QStringLiteral("no")));
                return raised;
            });
        window.show();
        QTimer::singleShot(0, &window, [&window] {
            ReportProgramState(QStringLiteral("shown\t%1\t%2").arg(window.windowTitle(), window.StatusPanelText()));
        });
        code = app.exec();
        if (instance)
            instance->SetRaiseHandler({});
    }
    // The site page's server ends on a thread of its own: answers still being written get a
    // short while, then the exit closes their connections.
    TTDModWebServer::FreeLaterWait(700);
    // Closing the window released the managers; a window that never closed did not.
    ReleaseApplicationManagers();
    return code;
}
