// Every test program runs with a home folder of its own, made before main and removed at its
// end: what Qt and the program keep in the user's home (the file dialog's history in
// .config/QtProject.conf, the viewer's window size) never reaches the real one. A program a test
// starts (the test program itself as a host, a driver) inherits the folder and leaves it alone.
#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

namespace {

constexpr char kHomeVariable[] = "KORVEL_TEST_HOME";

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

struct TTestHome {
    QByteArray made;
    pid_t owner = 0;

    TTestHome()
    {
        const QByteArray inherited = qgetenv(kHomeVariable);
        if (!inherited.isEmpty() && qgetenv("HOME") == inherited)
            return;
        QByteArray base = qgetenv("TMPDIR");
        if (base.isEmpty())
            base = "/tmp";
        QByteArray folder = base + "/korvel-test-home-XXXXXX";
        if (!::mkdtemp(folder.data())) {
            std::perror("korvel tests: no home folder of their own in the temporary folder");
            std::exit(1);
        }
        made = folder;
        owner = ::getpid();
        qputenv("HOME", made);
        qputenv(kHomeVariable, made);
        // The places below the home that a session may have moved elsewhere come back below it.
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qunsetenv(name);
    }
    ~TTestHome()
    {
        // Only the process that made it (a forked child of a death test leaves it).
        if (!made.isEmpty() && ::getpid() == owner)
            ::nftw(made.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
};

TTestHome g_home;

} // namespace

namespace korvel::test {

QString testOutputFolder(const QString &name)
{
    const QString kept = qEnvironmentVariable("KORVEL_TEST_OUTPUT");
    const QString base = kept.isEmpty() ? qEnvironmentVariable(kHomeVariable) + QStringLiteral("/output") : kept;
    const QString folder = base + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    return folder;
}

} // namespace korvel::test
