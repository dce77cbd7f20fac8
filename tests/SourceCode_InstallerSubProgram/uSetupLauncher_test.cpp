#include "SetupFakes.h"
#include "TestSupport.h"
#include "uTQIniFile.h"
#include "uSetupLauncher.h"
#include "uTQRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using korvel::test::ScratchDir;
using korvel::test::fixturePath;
using korvel::test::readFile;
using korvel::test::writeFile;

namespace {

const QString kInstallerOld = QString::fromUtf8(
    "Windows インストーラが無いか、バージョンが古いです。\r\n"
    "Windows インストーラのセットアップを開始します。\r\n"
    "セットアップが終了しましたら、再度、SETUP.EXEを実行してください。");
const QString kDone = QString::fromUtf8("アプリケーションのセットアップを完了しました。");

// A medium folder D holding the launcher's files, a registry file and recording fakes.
struct Medium {
    ScratchDir dir;
    QString D = dir.file("medium/");
    QString registry = dir.file("registry.ini");
    std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<FakeOs> os = std::make_shared<FakeOs>();
    std::optional<QString> installerFile;

    Medium() { writeFile(D + "korvelsetup.exe", "installer"); }
    TSetupLauncher launcher()
    {
        TSetupLauncherOptions o;
        o.programFolder = D;
        o.os = os;
        o.runner = runner;
        o.ui = ui;
        o.registryFile = registry;
        o.windowsInstallerFile = installerFile;
        o.pause = [](int) {};
        return TSetupLauncher(o);
    }
};

QString fixture(const char *name)
{
    return fixturePath(QStringLiteral("setup/") + QLatin1String(name));
}

} // namespace

TEST(SetupLauncher, CommandWords)
{
    struct Case { const char *word; int kind; };
    const Case cases[] = {
        {"ST", 0}, {"st", 0}, {"In", 1}, {"de", 2}, {"UP", 3}, {"cP", 4}, {"dl", 5},
        {"", 6}, {"S", 6}, {"STX", 6}, {" ST", 6}, {"/ST", 6}, {"ＳＴ", 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetCommandKind(QString::fromUtf8(c.word)), c.kind) << c.word;
}

TEST(SetupLauncher, CommandLines)
{
    struct Case { QStringList args; int kind; QString path1; QString path2; };
    const Case cases[] = {
        {{"/media/cd/setup"}, 6, "", ""},
        {{"/media/cd/setup", "-x", "other"}, 6, "", ""},
        {{"/media/cd/setup", "st"}, 0, "", ""},
        {{"/media/cd/setup", "IN", "/opt/korvel", "/media/cd"}, 1, "/opt/korvel/", "/media/cd"},
        {{"/media/cd/setup", "-q", "de", "/opt/korvel/", "/media/cd/", "extra"}, 2, "/opt/korvel/", "/media/cd/"},
        {{"/media/cd/setup", "UP", "/opt/korvel"}, 3, "/opt/korvel/", ""},
        {{"/media/cd/setup", "CP", "/a b/src", "/tgt"}, 4, "/a b/src/", "/tgt"},
        {{"/media/cd/setup", "DL", "/opt/old", "ignored"}, 5, "/opt/old/", "ignored"},
        // Once a word is found, the next parameters are paths even when they look like words.
        {{"/media/cd/setup", "CP", "DL", "ST"}, 4, "DL/", "ST"},
        {{"/media/cd/DL"}, 6, "", ""},
        {{"DL", "/x"}, 5, "/x/", ""}, // parameter 0 counts as a parameter
    };
    for (const Case &c : cases) {
        const TSetupCommand cmd = ParseSetupCommandLine(c.args);
        EXPECT_EQ(cmd.kind, c.kind) << c.args.join(' ').toStdString();
        EXPECT_EQ(cmd.path1, c.path1) << c.args.join(' ').toStdString();
        EXPECT_EQ(cmd.path2, c.path2) << c.args.join(' ').toStdString();
    }
}

TEST(SetupLauncher, WindowsInstallerCheck)
{
    struct Case { std::optional<QString> file; bool nt; bool missing; };
    const Case cases[] = {
        {fixture("msiexec_v1.exe"), true, true},
        {fixture("msiexec_v1.exe"), false, true},
        {fixture("msiexec_v3.exe"), true, false},
        {fixture("msiexec_pe64.exe"), true, false},
        {fixture("noversion.exe"), true, false}, // no version text counts as 2
        {fixture("notpe.exe"), true, false},
        {fixture("missing.exe"), true, true},
        {QString(), true, false}, // nothing to check on this system
    };
    for (const Case &c : cases) {
        Medium m;
        m.installerFile = c.file;
        m.os->nt = c.nt;
        TSetupLauncher launcher = m.launcher();
        EXPECT_EQ(launcher.IsWindowsInstallerMissing(), c.missing) << c.file->toStdString();
        launcher.RunMainSetup();
        if (c.missing) {
            EXPECT_EQ(m.ui->events, QStringList{"info:" + kInstallerOld});
            ASSERT_EQ(m.runner->opens.size(), 1u);
            EXPECT_EQ(m.runner->opens[0].program, m.D + (c.nt ? "instmsiw.exe" : "instmsia.exe"));
            EXPECT_TRUE(m.runner->runs.empty());
        } else {
            EXPECT_TRUE(m.runner->opens.empty());
            ASSERT_EQ(m.runner->runs.size(), 1u);
            EXPECT_EQ(m.ui->events.last(), "info:" + kDone);
        }
    }
}

TEST(SetupLauncher, InstallerFileFromSettingsOrSystemFolder)
{
    Medium m;
    EXPECT_EQ(m.launcher().WindowsInstallerFile(), QString()); // no system folder here
    m.os->systemDir = "/srv/windows/system32";
    EXPECT_EQ(m.launcher().WindowsInstallerFile(), QString("/srv/windows/system32/msiexec.exe"));
    writeFile(m.D + "setup.ini", "[setup]\nmsiexec=redist/msiexec.exe\n");
    EXPECT_EQ(m.launcher().WindowsInstallerFile(), m.D + "redist/msiexec.exe");
    writeFile(m.D + "setup.ini", "[setup]\nmsiexec=" + fixture("msiexec_v1.exe").toUtf8() + "\n");
    EXPECT_TRUE(m.launcher().IsWindowsInstallerMissing());
}

TEST(SetupLauncher, MainSetupRunsInstallerThenSubModule)
{
    Medium m;
    const QString P = m.dir.file("installed");
    TQRegistry(m.registry).WriteValue(kAppPathsKey, "Path", P); // no trailing separator
    writeFile(P + "/install/installcad.ini", "");
    writeFile(P + "/install/install.ini", readFile(fixture("install.ini")));
    writeFile(m.D + "cad/setup.exe", "x");
    writeFile(m.D + "cad/setup.iss", "iss");
    m.runner->onRun = [&](const FakeRunner::Call &c) {
        if (c.program.endsWith("setup.exe"))
            writeFile(P + "/install/cad/setup.log", "ResultCode=0\r\n");
    };
    m.launcher().RunMainSetup();
    ASSERT_EQ(m.runner->runs.size(), 2u);
    EXPECT_EQ(m.runner->runs[0].program, m.D + "korvelsetup.exe");
    EXPECT_EQ(m.runner->runs[0].arguments, QStringList{"/vMYPAHT=\"" + m.dir.file("medium") + "\""});
    EXPECT_EQ(m.runner->runs[1].program, m.D + "cad/setup.exe");
    EXPECT_EQ(m.runner->runs[1].arguments, (QStringList{"-s", "-f1" + P + "/install/cad/setup.iss"}));
    EXPECT_EQ(TQIniFile(P + "/install/install.ini").ReadInteger("softinfocad", "install", 9), 0);
    EXPECT_TRUE(m.ui->warnings().isEmpty());
    EXPECT_EQ(m.ui->events.last(), "info:" + kDone);
}

TEST(SetupLauncher, MainSetupFailures)
{
    {   // The main installer is missing: no sub-module step, no completion.
        Medium m;
        QFile::remove(m.D + "korvelsetup.exe");
        m.launcher().RunMainSetup();
        EXPECT_EQ(m.ui->events, QStringList{QString::fromUtf8("warning:korvelsetup.exeが見つかりません。")});
        EXPECT_TRUE(m.runner->runs.empty());
    }
    {   // It cannot be started.
        Medium m;
        m.runner->startable = false;
        m.launcher().RunMainSetup();
        EXPECT_EQ(m.ui->events, QStringList{QString::fromUtf8("warning:korvelsetup.exeを起動出来ません。")});
    }
    {   // A quote in the medium's folder would break the installer's property text.
        Medium m;
        m.D = m.dir.file("odd\"name/");
        writeFile(m.D + "korvelsetup.exe", "installer");
        m.launcher().RunMainSetup();
        EXPECT_TRUE(m.runner->runs.empty());
        ASSERT_EQ(m.ui->warnings().size(), 1);
        EXPECT_TRUE(m.ui->warnings()[0].contains(QString::fromUtf8("フォルダ名に使用出来ない文字")));
    }
    {   // No App Paths value: the installer ran, the sub-module step finds nothing to do.
        Medium m;
        m.launcher().RunMainSetup();
        EXPECT_EQ(m.runner->runs.size(), 1u);
        EXPECT_EQ(m.ui->events, (QStringList{"hide", "info:" + kDone}));
    }
}

TEST(SetupLauncher, ReadAppPath)
{
    Medium m;
    EXPECT_EQ(m.launcher().ReadAppPath("Path"), QString());
    writeFile(m.registry, "[SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KORVEL.exe]\nPath=/opt/korvel\n");
    EXPECT_EQ(m.launcher().ReadAppPath("Path"), QString("/opt/korvel"));
    EXPECT_EQ(m.launcher().ReadAppPath("Other"), QString());
}

// --- The program itself -------------------------------------------------------------------------

namespace {

struct ProgramRun {
    int status = -1;
    QString out;
    QString err;
};

ProgramRun runLauncher(const QString &program, const QStringList &args, const QString &registry)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVEL_REGISTRY", registry);
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(-1);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST(SetupLauncherProgram, FolderCommands)
{
    ScratchDir dir;
    writeFile(dir.file("src/a.txt"), "A");
    writeFile(dir.file("src/sub/b.txt"), "B");
    const QString registry = dir.file("registry.ini");

    ProgramRun r = runLauncher(SETUP_LAUNCHER_PROGRAM, {"cp", dir.file("src"), dir.file("dst")}, registry);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(dir.file("dst/a.txt")), QByteArray("A"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("dst/sub")));

    r = runLauncher(SETUP_LAUNCHER_PROGRAM, {"DL", dir.file("src")}, registry);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.file("src")));
    r = runLauncher(SETUP_LAUNCHER_PROGRAM, {"DL", dir.file("src")}, registry);
    EXPECT_EQ(r.status, 1); // nothing was removed
    r = runLauncher(SETUP_LAUNCHER_PROGRAM, {"DL", "/"}, registry);
    EXPECT_EQ(r.status, 1);
}

TEST(SetupLauncherProgram, FullSetupFromItsOwnFolder)
{
    ScratchDir dir;
    const QString D = dir.file("medium");
    QDir().mkpath(D);
    ASSERT_TRUE(QFile::copy(SETUP_LAUNCHER_PROGRAM, D + "/setup"));
    ASSERT_TRUE(QFile::copy(SETUP_FAKE_PROGRAM, D + "/korvelsetup.exe"));
    const QString registry = dir.file("registry.ini");
    const QString record = dir.file("record.txt");
    qputenv("SETUP_HELPER_RECORD", QFile::encodeName(record));
    const ProgramRun r = runLauncher(D + "/setup", {}, registry);
    qunsetenv("SETUP_HELPER_RECORD");
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kDone + "\n");
    const QString canonical = QFileInfo(D).canonicalFilePath();
    EXPECT_EQ(QString::fromUtf8(readFile(record)).split('\n', Qt::SkipEmptyParts),
              (QStringList{"cwd=" + canonical, "arg=/vMYPAHT=\"" + canonical + "\""}));

    // Without the main installer: the warning, and a failure status.
    QFile::remove(D + "/korvelsetup.exe");
    const ProgramRun missing = runLauncher(D + "/setup", {"ST"}, registry);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, QString::fromUtf8("korvelsetup.exeが見つかりません。\n"));
}
