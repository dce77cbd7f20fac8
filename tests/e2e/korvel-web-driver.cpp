// korvel-web-driver: runs the built-in HTTP server without any window, for the browser tests.
// Built with the tests; not installed.
//
//   korvel-web-driver --program DIR [--data DIR] [--edition N] [--port N] [--tiff 0|1|2] [--watch-stdin]
//                     [--write-timeout-ms N]
//
// The program folder is laid out as the program's own (CONFIG/, DATA/, optional KORVEL.INI); the
// site list covers the data folder (default: DIR/DATA). The server listens on 127.0.0.1 only, on
// the given port (default 0: one the system chooses). Once it listens, the port is printed on a
// line of its own. It stops on SIGTERM, SIGINT or SIGHUP and, with --watch-stdin, when standard
// input closes; then the server errors of the run go to stderr and the exit code is 0. A server
// that does not start gives its message and code 1; wrong arguments give the usage and code 2.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "DriverSupport.h"
#include "uTDModWebServer.h"
#include "uTQKorvel.h"
#include "uTQManage.h"

using korvel::test::printLine;

namespace {

int usage(const QString &problem)
{
    return korvel::test::usage(problem, QStringLiteral("usage: korvel-web-driver --program DIR [--data DIR] "
                                                       "[--edition N] [--port N] [--tiff 0|1|2] [--watch-stdin] "
                                                       "[--write-timeout-ms N]"));
}

bool strictNumber(const QString &text, int low, int high, int &out)
{
    if (text.isEmpty() || text.size() > 6)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    out = text.toInt();
    return out >= low && out <= high;
}

// Reads standard input to its end, then asks the process to stop.
void watchStdin()
{
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    ::kill(::getpid(), SIGTERM);
}

} // namespace

int main(int argc, char **argv)
{
    // The stop signals are taken by sigwait below; every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A browser that goes away mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString program;
    QString data;
    int edition = 3;
    int port = 0;
    int tiff = 1;
    bool watch = false;
    int writeTimeoutMs = 0;

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        auto value = [&](QString &out) { return korvel::test::takeValue(args, i, out); };
        QString text;
        if (arg == QLatin1String("--program")) {
            if (!value(program))
                return usage(QStringLiteral("--program needs a folder"));
        } else if (arg == QLatin1String("--data")) {
            if (!value(data))
                return usage(QStringLiteral("--data needs a folder"));
        } else if (arg == QLatin1String("--edition")) {
            if (!value(text) || !strictNumber(text, 0, 6, edition))
                return usage(QStringLiteral("--edition takes 0 to 6"));
        } else if (arg == QLatin1String("--port")) {
            if (!value(text) || !strictNumber(text, 0, 65535, port))
                return usage(QStringLiteral("--port takes 0 to 65535"));
        } else if (arg == QLatin1String("--tiff")) {
            if (!value(text) || !strictNumber(text, 0, 2, tiff))
                return usage(QStringLiteral("--tiff takes 0, 1 or 2"));
        } else if (arg == QLatin1String("--write-timeout-ms")) {
            if (!value(text) || !strictNumber(text, 1, 999999, writeTimeoutMs))
                return usage(QStringLiteral("--write-timeout-ms takes 1 to 999999"));
        } else if (arg == QLatin1String("--watch-stdin")) {
            watch = true;
        } else {
            return usage(QStringLiteral("unknown argument: ") + arg);
        }
    }
    if (program.isEmpty())
        return usage(QStringLiteral("--program is required"));
    if (!QFileInfo(program).isDir())
        return usage(QStringLiteral("not a folder: ") + program);

    int code = 0;
    try {
        TApplicationInfoOptions options;
        options.programFolder = QDir(program).absolutePath();
        CreateApplicationInfo(edition, options);
        const IApplicationInfoPtr info = ApplicationInfo();
        const QString dataFolder = data.isEmpty() ? info->GetDataFolder() : QDir(data).absolutePath();

        // The site list over the data folder, as the site page registers its search folders.
        const IManageManagerPtr manager = CreateManageManager(info);
        info->SetManageManager(manager);
        manager->SetActive(false);
        if (!manager->AddSearchFolder(dataFolder, QStringLiteral("default"))) {
            printLine(stderr, QStringLiteral("no data folder: ") + dataFolder);
            ReleaseApplicationManagers();
            return 1;
        }
        manager->SetActive(true);

        TWebServerOptions serverOptions;
        if (writeTimeoutMs > 0)
            serverOptions.writeTimeoutMs = writeTimeoutMs;
        TTDModWebServer server(info, RunningInfo(), serverOptions);
        server.SetConfigFolder(info->GetSystemConfigFolder());
        server.SetDataFolder(dataFolder);
        server.SetConvertFolder(info->GetWorkFolder());
        server.SetManageManager(manager);
        server.SetPort(port);
        server.SetAddressMode(1);
        server.SetTiffMode(tiff);
        if (!server.StartServer()) {
            printLine(stderr, server.LastError());
            code = 1;
        } else {
            printLine(stdout, QString::number(server.ListeningPort()));
            if (watch)
                std::thread(watchStdin).detach();
            int received = 0;
            while (sigwait(&stopSignals, &received) != 0) {
            }
            // Stopped as a program about to end: answers being sent get half a second, and the
            // tables are left to the exit.
            while (server.StopServerForExit()) {
            }
        }
        QStringList errors;
        if (const IApplicationRunningInfoPtr log = RunningInfo())
            log->GetServerErrors(&errors);
        for (const QString &line : errors)
            printLine(stderr, line);
    } catch (const std::exception &e) {
        printLine(stderr, QString::fromUtf8(e.what()));
        code = 1;
    }
    ReleaseApplicationManagers();
    return code;
}
