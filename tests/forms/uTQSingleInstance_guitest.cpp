// The single-instance guard: one instance per user and installation, whatever $TMPDIR or
// $XDG_RUNTIME_DIR say.
#include "FormsTestSupport.h"
#include "uTQSingleInstance.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvel::test;

namespace {

// Sets or unsets environment variables for one scope.
class EnvScope {
public:
    // A null QString unsets the variable and any other string, empty included, sets it, so "unset"
    // and "empty" stay distinct cases; Keep runs first so the prior state is captured before the
    // change.
    void Set(const char *name, const QString &value)
    {
        Keep(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }
    // On scope exit each kept variable returns to the state it had before the scope's first Set of
    // it; one that was unset before is unset again, not set to empty.
    ~EnvScope()
    {
        for (const auto &[name, value] : m_saved)
            value.isNull() ? qunsetenv(name.constData()) : qputenv(name.constData(), value);
    }

private:
    // Only the first Set of a name records its value, so setting the same variable twice in one
    // scope still restores the value from before the scope.
    void Keep(const char *name)
    {
        for (const auto &saved : m_saved)
            if (saved.first == name)
                return;
        // A null QByteArray marks a variable that was not set, which the destructor turns back
        // into qunsetenv.
        m_saved.append({QByteArray(name), qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
    }
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

// Permission bits (0 to 0777) of the path itself: lstat does not follow a link, so a symlink in
// place of the folder would not report its target's mode; -1 when lstat fails.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The folder every case expects, fixed by uid alone, for example uid 1000 gives /tmp/korvel-1000.
QString userFolder()
{
    return QStringLiteral("/tmp/korvel-") + QString::number(::getuid());
}

} // namespace

TEST(SingleInstanceFolder, OnePrivateFolderOfTheUserWhateverTheEnvironment)
{
    ScratchDir scratch;
    const QString privateRun = scratch.file("run");
    const QString openRun = scratch.file("open");
    // Two runtime candidates that differ only in mode: run is private (0700), open is readable by
    // others (0755).
    QDir().mkpath(privateRun);
    QDir().mkpath(openRun);
    ::chmod(QFile::encodeName(privateRun).constData(), 0700);
    ::chmod(QFile::encodeName(openRun).constData(), 0755);
    // A symlink to the private folder; the case that names it must still yield the same folder as
    // the others.
    QFile::link(privateRun, scratch.file("link"));

    struct Case {
        QString runtime; // null: unset
        QString tmpdir;  // null: unset
    } const cases[] = {
        {privateRun, scratch.file("t1")},
        {privateRun, QString()},
        {openRun, scratch.file("t1")},
        {scratch.file("link"), scratch.file("t1")},
        {QStringLiteral("relative/run"), QString()},
        {QString(), scratch.file("t2")},
        {QString(), QString()},
    };
    // A fresh EnvScope per case restores both variables before the next case sets its own, so no
    // case inherits another's environment.
    for (const Case &c : cases) {
        EnvScope env;
        env.Set("XDG_RUNTIME_DIR", c.runtime);
        env.Set("TMPDIR", c.tmpdir);
        EXPECT_EQ(SingleInstanceFolder(), userFolder()) << c.runtime.toStdString() << " " << c.tmpdir.toStdString();
    }
    // The calls above must also leave the folder in place with mode 0700.
    EXPECT_EQ(modeOf(userFolder()), 0700);
}

TEST(SingleInstance, OneGuardPerInstallationWhateverTheTemporaryAndRuntimeFolders)
{
    ScratchDir scratch;
    const QString run = scratch.file("run");
    QDir().mkpath(run);
    ::chmod(QFile::encodeName(run).constData(), 0700);
    QDir().mkpath(scratch.file("prog"));
    QDir().mkpath(scratch.file("other"));
    QFile::link(scratch.file("prog"), scratch.file("via-link"));
    EnvScope env;
    env.Set("XDG_RUNTIME_DIR", run);

    env.Set("TMPDIR", scratch.file("t1"));
    // The third argument is the installation folder, which keys the lock separately from the
    // environment.
    TSingleInstance first(QStringLiteral("QOTRAPPKORVEL"), QString(), scratch.file("prog"));
    ASSERT_TRUE(first.Acquire());
    EXPECT_TRUE(first.LockFilePath().startsWith(userFolder() + "/"));
    EXPECT_TRUE(first.ServerName().startsWith(userFolder() + "/"));

    // Both variables change only after the first instance holds its lock, so a lock path that
    // followed TMPDIR or XDG_RUNTIME_DIR would differ here.
    env.Set("TMPDIR", scratch.file("t2"));
    env.Set("XDG_RUNTIME_DIR", QString());
    // The same installation, however its folder is named, finds the first.
    for (const QString &installation : {scratch.file("prog"), scratch.file("prog/"), scratch.file("via-link")}) {
        // The plain folder, its trailing-slash form and a symlink to it must all map to the
        // first's lock path and fail to acquire while it is held.
        TSingleInstance again(QStringLiteral("QOTRAPPKORVEL"), QString(), installation);
        EXPECT_EQ(again.LockFilePath(), first.LockFilePath()) << installation.toStdString();
        EXPECT_FALSE(again.Acquire()) << installation.toStdString();
    }
    // Another installation of the same user runs beside it.
    TSingleInstance other(QStringLiteral("QOTRAPPKORVEL"), QString(), scratch.file("other"));
    // A different installation folder gives a different lock, so it acquires while the first is
    // still held.
    EXPECT_NE(other.LockFilePath(), first.LockFilePath());
    EXPECT_TRUE(other.Acquire());
}

// The built program, started with another (or no) $TMPDIR or $XDG_RUNTIME_DIR, finds the instance this test holds
// for its installation and asks it to raise its window instead of opening a second one.
TEST(SingleInstance, ProgramStartedWithAnotherTemporaryFolderRaisesTheFirst)
{
    const QString built = QStringLiteral(KORVEL_BINARY_DIR) + "/program/KORVEL";
    if (!QFileInfo(built).isExecutable())
        GTEST_SKIP() << "the program is not built: " << built.toStdString();
    ScratchDir scratch;
    // The copy runs from its own prog folder with CONFIG beside it, making its installation the
    // same folder the first instance uses.
    const QString program = scratch.file("prog/KORVEL");
    copyFiles(configPath(), scratch.file("prog/CONFIG"));
    ASSERT_TRUE(QFile::copy(built, program));
    const QString run = scratch.file("run");
    QDir().mkpath(run);
    ::chmod(QFile::encodeName(run).constData(), 0700);
    QDir().mkpath(scratch.file("t1"));
    QDir().mkpath(scratch.file("t2"));

    struct Case {
        QString mineRuntime; // null: unset
        QString childRuntime;
        QString mineTmp;
        QString childTmp;
    } const cases[] = {
        {run, run, scratch.file("t1"), scratch.file("t2")},
        {QString(), QString(), scratch.file("t1"), QString()},
        {run, QString(), scratch.file("t1"), scratch.file("t1")},
        {QString(), run, scratch.file("t1"), scratch.file("t1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mineRuntime.isNull() ? "first without XDG_RUNTIME_DIR" : "first with XDG_RUNTIME_DIR");
        SCOPED_TRACE(c.childRuntime.isNull() ? "second without XDG_RUNTIME_DIR" : "second with XDG_RUNTIME_DIR");
        EnvScope env;
        env.Set("XDG_RUNTIME_DIR", c.mineRuntime);
        env.Set("TMPDIR", c.mineTmp);
        TSingleInstance first(QStringLiteral("QOTRAPPKORVEL"), QString(), scratch.file("prog"));
        ASSERT_TRUE(first.Acquire());
        QStringList asked;
        first.SetRaiseHandler([&asked](const QString &title) {
            asked.append(title);
            return true;
        });

        // systemEnvironment reflects the qputenv calls above, so both variables are removed before
        // the child's own values, if any, are inserted.
        QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
        childEnv.insert("QT_QPA_PLATFORM", "offscreen");
        childEnv.remove("TMPDIR");
        childEnv.remove("XDG_RUNTIME_DIR");
        if (!c.childTmp.isNull())
            childEnv.insert("TMPDIR", c.childTmp);
        if (!c.childRuntime.isNull())
            childEnv.insert("XDG_RUNTIME_DIR", c.childRuntime);
        childEnv.insert("KORVEL_STATE_FILE", scratch.file("state"));
        // Removed each case so a state file left by an earlier case cannot satisfy the check
        // below.
        QFile::remove(scratch.file("state"));
        QProcess second;
        second.setProcessEnvironment(childEnv);
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The first instance answers on this thread's event loop while the second runs.
        QEventLoop loop;
        QObject::connect(&second, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&second, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer hung; // ends only a hung run
        hung.setSingleShot(true);
        QObject::connect(&hung, &QTimer::timeout, &loop, &QEventLoop::quit);
        second.start(program, {});
        // Sixty seconds, after which loop.exec returns with the second still running and the
        // assertion below fails.
        hung.start(60000);
        loop.exec();
        ASSERT_EQ(second.state(), QProcess::NotRunning) << "the second start did not end";
        EXPECT_EQ(second.exitCode(), 0);
        // Exactly one raise request, carrying the program's window title, must have reached the
        // handler.
        EXPECT_EQ(asked, QStringList({QStringLiteral("Pondal Pro 1.2.0")}));
        // Because the handler returned true, the child must record the answer as yes in its state
        // file.
        EXPECT_EQ(QString::fromUtf8(readFile(scratch.file("state"))), QStringLiteral("raise-answered\tyes\n"));
    }
}

KORVEL_GUITEST_MAIN()
