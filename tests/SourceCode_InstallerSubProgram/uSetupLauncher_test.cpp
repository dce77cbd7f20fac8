/*
 * Tests the setup launcher in two ways: as a TSetupLauncher object driven through shared fakes,
 * and as the built launcher program started as a child process. Object tests build a launcher from
 * a Medium, which is a scratch medium folder holding korvelsetup.exe, plus a registry INI file,
 * FakeUi, FakeRunner and FakeOs objects. After RunMainSetup they compare the recorded UI events,
 * runs and opens. Program tests start SETUP_LAUNCHER_PROGRAM with QProcess, pointing
 * KORVEL_REGISTRY at a scratch INI. They then check the exit status, the stdout and stderr lines,
 * and what happened to the folders.
 */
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

// The exact info text expected when the launcher decides Windows Installer must be set up first;
// it is compared whole, including its \r\n breaks.
const QString kInstallerOld = QString::fromUtf8(
    "Windows インストーラが無いか、バージョンが古いです。\r\n"
    "Windows インストーラのセットアップを開始します。\r\n"
    "セットアップが終了しましたら、再度、SETUP.EXEを実行してください。");
// The info text expected as the last UI event after a completed main setup, and as the program's
// stdout line.
const QString kDone = QString::fromUtf8("アプリケーションのセットアップを完了しました。");

// A medium folder D holding the launcher's files, a registry file and recording fakes.
struct Medium {
    // Owns the temporary folder; every path below lives inside it and goes when the Medium does.
    ScratchDir dir;
    // Ends with a separator, so file names are appended directly, as in D + "korvelsetup.exe".
    QString D = dir.file("medium/");
    QString registry = dir.file("registry.ini");
    // Shared pointers: the launcher gets the same objects, so what it records is read back here
    // after the run.
    std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<FakeOs> os = std::make_shared<FakeOs>();
    // Unset, the launcher finds the installer file itself from setup.ini or the OS system folder.
    // Set, it is used as given, and an empty string leaves nothing to check.
    std::optional<QString> installerFile;

    // Every Medium starts with the main installer present; tests that need it absent remove it.
    Medium() { writeFile(D + "korvelsetup.exe", "installer"); }
    // Builds a fresh launcher from the fields as they are now. D and installerFile are copied into
    // the options, so change them before calling.
    TSetupLauncher launcher()
    {
        TSetupLauncherOptions o;
        o.programFolder = D;
        o.os = os;
        o.runner = runner;
        o.ui = ui;
        o.registryFile = registry;
        o.windowsInstallerFile = installerFile;
        // A pause that returns at once, so no test waits.
        o.pause = [](int) {};
        return TSetupLauncher(o);
    }
};

QString fixture(const char *name)
{
    // Resolves a file under the setup/ fixture folder.
    return fixturePath(QStringLiteral("setup/") + QLatin1String(name));
}

} // namespace

// Command words match only as exactly two letters, in any letter case: ST 0, IN 1, DE 2, UP 3, CP
// 4, DL 5. Anything else gives 6, including wrong length, a leading space or slash, or full-width
// letters.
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

// The parser scans from parameter 0 for the first command word. The next two parameters become
// path1 and path2, and later ones are ignored. Only path1 gains a trailing separator: "IN
// /opt/korvel /media/cd" gives 1, "/opt/korvel/", "/media/cd". With no word the result is 6 and
// both paths are empty.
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

// Each case checks the installer verdict, then runs the main setup. A version 1 file counts as
// missing on NT and non-NT alike, and so does a file that does not exist. Version 3, a 64-bit PE,
// a non-PE file and an empty path do not.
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
            // A missing installer means the OS family's installer package on the medium is opened,
            // not run, and setup stops there without running korvelsetup.exe.
            EXPECT_EQ(m.runner->opens[0].program, m.D + (c.nt ? "instmsiw.exe" : "instmsia.exe"));
            EXPECT_TRUE(m.runner->runs.empty());
        } else {
            EXPECT_TRUE(m.runner->opens.empty());
            ASSERT_EQ(m.runner->runs.size(), 1u);
            // Otherwise the main installer runs once and the run ends with the completion text.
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

// Full chain: the main installer runs, the installed folder is read from App Paths, and the
// installcad.ini marker makes the CAD sub-module run from <medium>/cad.
TEST(SetupLauncher, MainSetupRunsInstallerThenSubModule)
{
    Medium m;
    const QString P = m.dir.file("installed");
    TQRegistry(m.registry).WriteValue(kAppPathsKey, "Path", P); // no trailing separator
    writeFile(P + "/install/installcad.ini", "");
    writeFile(P + "/install/install.ini", readFile(fixture("install.ini")));
    writeFile(m.D + "cad/setup.exe", "x");
    writeFile(m.D + "cad/setup.iss", "iss");
    // Called for each run; only the sub-module's setup.exe leaves a log, with ResultCode=0, so its
    // result becomes 0.
    m.runner->onRun = [&](const FakeRunner::Call &c) {
        if (c.program.endsWith("setup.exe"))
            writeFile(P + "/install/cad/setup.log", "ResultCode=0\r\n");
    };
    m.launcher().RunMainSetup();
    ASSERT_EQ(m.runner->runs.size(), 2u);
    EXPECT_EQ(m.runner->runs[0].program, m.D + "korvelsetup.exe");
    // The property carries the medium folder without its trailing separator (dir.file("medium"),
    // not D), quoted.
    EXPECT_EQ(m.runner->runs[0].arguments, QStringList{"/vMYPAHT=\"" + m.dir.file("medium") + "\""});
    EXPECT_EQ(m.runner->runs[1].program, m.D + "cad/setup.exe");
    // "-f1" is joined to the response file path with no space. The response file sits under P,
    // which gained a separator because App Paths held none.
    EXPECT_EQ(m.runner->runs[1].arguments, (QStringList{"-s", "-f1" + P + "/install/cad/setup.iss"}));
    // The default 9 tells a value never written from the 0 taken from the log.
    EXPECT_EQ(TQIniFile(P + "/install/install.ini").ReadInteger("softinfocad", "install", 9), 0);
    EXPECT_TRUE(m.ui->warnings().isEmpty());
    EXPECT_EQ(m.ui->events.last(), "info:" + kDone);
}

// Each block builds its own Medium, so no state carries over between cases.
TEST(SetupLauncher, MainSetupFailures)
{
    {   // The main installer is missing: no sub-module step, no completion.
        Medium m;
        QFile::remove(m.D + "korvelsetup.exe");
        m.launcher().RunMainSetup();
        // The warning is the only event: neither hide nor completion follows.
        EXPECT_EQ(m.ui->events, QStringList{QString::fromUtf8("warning:korvelsetup.exeが見つかりません。")});
        EXPECT_TRUE(m.runner->runs.empty());
    }
    {   // It cannot be started.
        Medium m;
        // Makes the fake runner report that the program could not be started.
        m.runner->startable = false;
        m.launcher().RunMainSetup();
        EXPECT_EQ(m.ui->events, QStringList{QString::fromUtf8("warning:korvelsetup.exeを起動出来ません。")});
    }
    {   // A quote in the medium's folder would break the installer's property text.
        Medium m;
        // D is replaced after construction, so the installer must be written again; launcher()
        // then picks up the new folder.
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
        // The sub-module step still hides its progress display when there is nothing to do, and
        // completion follows.
        EXPECT_EQ(m.ui->events, (QStringList{"hide", "info:" + kDone}));
    }
}

// App Paths values come from the registry INI, under the backslash-separated key for KORVEL.exe. A
// missing file or a missing value gives an empty string.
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
    // Stays -1 only if no result is assigned.
    int status = -1;
    QString out;
    QString err;
};

// Starts the program with the current environment plus KORVEL_REGISTRY, so it uses the scratch
// registry file. The working folder is changed only when one is given. Output is decoded as UTF-8.
ProgramRun runLauncher(const QString &program, const QStringList &args, const QString &registry,
                       const QString &workingFolder = QString())
{
    QProcess p;
    if (!workingFolder.isEmpty())
        p.setWorkingDirectory(workingFolder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVEL_REGISTRY", registry);
    p.setProcessEnvironment(env);
    p.start(program, args);
    // The bound only ends a hung run (which then fails on its exit code).
    if (!p.waitForFinished(korvel::test::hungRunBoundMs())) {
        p.kill();
        // A second wait after kill lets the process end before its exit code and output are read.
        p.waitForFinished();
        ADD_FAILURE() << "the launcher did not end: " << program.toStdString();
    }
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

// CP copies only the top-level files into a new target, so the sub folder is not copied. DL
// removes the tree. A second DL on the removed folder, and a DL on the root, end with status 1.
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

// The launcher is copied into the medium as "setup", next to a helper program named
// korvelsetup.exe. With no command word it runs the main setup, as the later ST run does.
TEST(SetupLauncherProgram, FullSetupFromItsOwnFolder)
{
    ScratchDir dir;
    const QString D = dir.file("medium");
    QDir().mkpath(D);
    ASSERT_TRUE(QFile::copy(SETUP_LAUNCHER_PROGRAM, D + "/setup"));
    ASSERT_TRUE(QFile::copy(SETUP_FAKE_PROGRAM, D + "/korvelsetup.exe"));
    const QString registry = dir.file("registry.ini");
    const QString record = dir.file("record.txt");
    // Tells the helper where to record its working folder and arguments. It is set in this
    // process, so the environment copied in runLauncher passes it on.
    qputenv("SETUP_HELPER_RECORD", QFile::encodeName(record));
    const ProgramRun r = runLauncher(D + "/setup", {}, registry);
    qunsetenv("SETUP_HELPER_RECORD");
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kDone + "\n");
    // Both the helper's working folder and the /v property are compared as the resolved medium
    // path.
    const QString canonical = QFileInfo(D).canonicalFilePath();
    EXPECT_EQ(QString::fromUtf8(readFile(record)).split('\n', Qt::SkipEmptyParts),
              (QStringList{"cwd=" + canonical, "arg=/vMYPAHT=\"" + canonical + "\""}));

    // Without the main installer: the warning, and a failure status.
    QFile::remove(D + "/korvelsetup.exe");
    const ProgramRun missing = runLauncher(D + "/setup", {"ST"}, registry);
    EXPECT_EQ(missing.status, 1);
    // The warning goes to stderr as one line.
    EXPECT_EQ(missing.err, QString::fromUtf8("korvelsetup.exeが見つかりません。\n"));
}

// Each wrong or missing path ends with status 1, nothing on stdout, and one stderr line starting
// with the case's message. CP checks the source before the target; IN, UP and DE check the
// installation folder before the source. DE needs no source, and "//" and "/tmp/.." are taken as
// the root.
TEST(SetupLauncherProgram, MissingOrWrongPathsAreRefusedWithOneLine)
{
    ScratchDir dir;
    writeFile(dir.file("src/a.txt"), "A");
    writeFile(dir.file("file.txt"), "F");
    writeFile(dir.file("installed/install/installcad.ini"), "");
    writeFile(dir.file("installed/install/install.ini"), readFile(fixture("install.ini")));
    const QString registry = dir.file("registry.ini");
    const QString src = dir.file("src"), file = dir.file("file.txt"), missing = dir.file("missing");
    const QString installed = dir.file("installed");
    struct Case {
        QStringList args;
        const char *message; // the line starts with it
    };
    const Case cases[] = {
        {{"CP"}, "コピー元フォルダが指定されていません。"},
        {{"CP", missing, dir.file("dst")}, "コピー元フォルダが存在しません。"},
        {{"CP", file, dir.file("dst")}, "コピー元がフォルダではありません。"},
        {{"CP", src}, "コピー先フォルダが指定されていません。"},
        {{"CP", src, file}, "コピー先がフォルダではありません。"},
        {{"CP", src, file + "/sub"}, "コピー先フォルダを作成出来ません。"},
        {{"IN"}, "インストール先フォルダが指定されていません。"},
        {{"IN", missing, src}, "インストール先フォルダが存在しません。"},
        {{"IN", file, src}, "インストール先がフォルダではありません。"},
        {{"IN", installed}, "インストール元フォルダが指定されていません。"},
        {{"IN", installed, missing}, "インストール元フォルダが存在しません。"},
        {{"IN", installed, file}, "インストール元がフォルダではありません。"},
        {{"UP"}, "インストール先フォルダが指定されていません。"},
        {{"UP", missing, src}, "インストール先フォルダが存在しません。"},
        {{"UP", file, src}, "インストール先がフォルダではありません。"},
        {{"UP", installed}, "インストール元フォルダが指定されていません。"},
        {{"UP", installed, missing}, "インストール元フォルダが存在しません。"},
        {{"DE"}, "インストール先フォルダが指定されていません。"},
        {{"DE", missing}, "インストール先フォルダが存在しません。"},
        {{"DE", installed, file}, "インストール元がフォルダではありません。"},
        {{"DL"}, "削除するフォルダが指定されていません。"},
        {{"DL", missing}, "削除するフォルダが存在しません。"},
        {{"DL", file}, "削除する対象がフォルダではありません。"},
        {{"DL", "/"}, "ルートフォルダは削除出来ません。"},
        {{"DL", "//"}, "ルートフォルダは削除出来ません。"},
        {{"DL", "/tmp/.."}, "ルートフォルダは削除出来ません。"},
    };
    for (const Case &c : cases) {
        const ProgramRun r = runLauncher(SETUP_LAUNCHER_PROGRAM, c.args, registry);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_TRUE(r.out.isEmpty()) << what << ": " << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(QString::fromUtf8(c.message))) << what << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << what << ": " << r.err.toStdString();
    }
    // Nothing was done: no target, the source and the installation untouched.
    EXPECT_FALSE(QFileInfo::exists(dir.file("dst")));
    EXPECT_EQ(readFile(dir.file("src/a.txt")), QByteArray("A"));
    EXPECT_EQ(readFile(dir.file("file.txt")), QByteArray("F"));
    // install.ini still holds the fixture's value, so no case reached the sub-module step.
    EXPECT_EQ(TQIniFile(installed + "/install/install.ini").ReadInteger("softinfocad", "install", 9),
              TQIniFile(fixture("install.ini")).ReadInteger("softinfocad", "install", 9));
}

// Runs inside a/b/c: relative names, absolute names and routes through a sibling's ".." all reach
// c or an ancestor, and each one is refused.
TEST(SetupLauncherProgram, DeleteRefusesTheCurrentFolderAndItsAncestors)
{
    ScratchDir dir;
    const QString deepest = dir.file("a/b/c");
    writeFile(deepest + "/keep.txt", "K");
    QDir().mkpath(dir.file("a/other"));
    const QString registry = dir.file("registry.ini");
    const QString refused = QString::fromUtf8("現在のフォルダとその上位のフォルダは削除出来ません。");
    // Run inside a/b/c: every way of naming c or a folder above it is refused.
    const QStringList targets = {".", "./", "..", "../..", "../../..", deepest, dir.file("a/b"), dir.file("a"),
                                 dir.path(), "../../b/c", dir.file("a/other/../b")};
    for (const QString &target : targets) {
        const ProgramRun r = runLauncher(SETUP_LAUNCHER_PROGRAM, {"DL", target}, registry, deepest);
        EXPECT_EQ(r.status, 1) << target.toStdString();
        EXPECT_TRUE(r.err.startsWith(refused)) << target.toStdString() << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << target.toStdString();
    }
    // A link to an ancestor is refused as the ancestor itself.
    ASSERT_TRUE(QFile::link(dir.file("a"), dir.file("alias")));
    // Exit status 1 for the link, and the folder below keeps its file.
    EXPECT_EQ(runLauncher(SETUP_LAUNCHER_PROGRAM, {"DL", dir.file("alias")}, registry, deepest).status, 1);
    EXPECT_EQ(readFile(deepest + "/keep.txt"), QByteArray("K"));
    // A sibling is deleted as usual.
    const ProgramRun sibling = runLauncher(SETUP_LAUNCHER_PROGRAM, {"DL", "../../other"}, registry, deepest);
    EXPECT_EQ(sibling.status, 0) << sibling.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file("a/other")));
    EXPECT_TRUE(QFileInfo::exists(deepest + "/keep.txt"));
}

// With existing folders but no installcad.ini marker, IN and UP end with status 0 and an empty
// stderr.
TEST(SetupLauncherProgram, SubModuleCommandsWithGoodPathsStillRun)
{
    ScratchDir dir;
    const QString registry = dir.file("registry.ini");
    QDir().mkpath(dir.file("installed"));
    QDir().mkpath(dir.file("source"));
    // No installcad.ini marker: nothing to do, and that is no failure.
    for (const char *word : {"IN", "UP"}) {
        const ProgramRun r = runLauncher(SETUP_LAUNCHER_PROGRAM, {word, dir.file("installed"), dir.file("source")},
                                         registry);
        EXPECT_EQ(r.status, 0) << word << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << word;
    }
}
