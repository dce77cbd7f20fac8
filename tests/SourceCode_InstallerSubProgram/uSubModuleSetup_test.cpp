/*
 * Tests TSubModuleSetup, which runs the CAD checker's setup program in install, update or remove
 * mode and writes its result to [softinfocad] in install.ini. A Layout builds an installation
 * folder P and a source folder S. P holds install/install.ini and the installcad.ini marker; S
 * holds cad/setup.exe and cad/setup.iss. FakeRunner's onRun hook writes the setup.log a run
 * leaves. FakeUi records progress, warnings and hide events. The written result is the log's
 * ResultCode, -99 when the log has no number, or -98 when there is no log.
 */
#include "SetupFakes.h"
#include "TestSupport.h"
#include "uTQIniFile.h"
#include "uSubModuleSetup.h"
#include "uTQError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using korvel::test::ScratchDir;
using korvel::test::fixturePath;
using korvel::test::readFile;
using korvel::test::writeFile;

namespace {

// The warnings expected after a failed install and a failed update; a failed removal shows none.
const QString kWarnInstall = QString::fromUtf8("CADチェックプログラムの自動セットアップに失敗しました。");
const QString kWarnUpdate = QString::fromUtf8("CADチェックプログラムの自動更新が行なえませんでした。");

// An installation folder P and a source folder S laid out as the product's installer leaves
// them; the source is on a medium that shows its names in lower case.
struct Layout {
    ScratchDir dir;
    // P ends with a separator and S does not, so the code is exercised with both forms.
    QString P = dir.file("product/");
    QString S = dir.file("medium");
    QString info = dir.file("info");
    QString ini = P + "install/install.ini";
    QString iss = P + "install/cad/setup.iss";
    QString log = P + "install/cad/setup.log";
    QString sourceExe = S + "/cad/setup.exe";
    std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    // Records each requested wait in milliseconds instead of sleeping.
    QList<int> pauses;

    // With marker false, installcad.ini is not written.
    explicit Layout(const QByteArray &iniText = readFile(fixturePath("setup/install.ini")), bool marker = true)
    {
        writeFile(ini, iniText);
        if (marker)
            writeFile(P + "install/installcad.ini", "");
        writeFile(sourceExe, "program");
        writeFile(S + "/cad/setup.iss", readFile(fixturePath("setup/setup.iss")));
    }
    TSubModuleSetup setup()
    {
        TSubModuleOptions o;
        o.ui = ui;
        o.runner = runner;
        // Captures this, so the Layout must stay in place while a setup made from it runs.
        o.pause = [this](int ms) { pauses << ms; };
        o.uninstallInfoFolder = info;
        return TSubModuleSetup(o);
    }
    // The run writes this setup.log (nullptr: none).
    void logWillBe(const char *text)
    {
        // Replaces any earlier hook; the text pointer is kept, so it must outlive the runs.
        runner->onRun = [this, text](const FakeRunner::Call &) {
            if (text)
                writeFile(log, text);
        };
    }
    int result(const char *key) const
    {
        // 12345 marks a key that was never written.
        return TQIniFile(ini).ReadInteger("softinfocad", key, 12345);
    }
};

} // namespace

TEST(SetupSubModule, InstallNotDueRunsAndWritesNothing)
{
    // An install value of 0, a missing value or a non-numeric value means the install is not due.
    // Nothing runs, the INI stays byte for byte the same, and only hide is recorded.
    for (const char *text : {"[softinfocad]\r\ninstall=0\r\nsetupexe=CAD\\SETUP.EXE\r\n", "[softinfocad]\r\n", "[softinfocad]\r\ninstall=x\r\n"}) {
        Layout l(text);
        l.setup().RunSubModuleSetup(TSubModuleMode::Install, l.P, l.S);
        EXPECT_TRUE(l.runner->runs.empty()) << text;
        EXPECT_EQ(readFile(l.ini), QByteArray(text));
        EXPECT_EQ(l.ui->events, QStringList{"hide"});
    }
}

// The install copies the source's setup.iss to P's install/cad folder and removes any old log. It
// then shows progress, runs setup.exe from S with -s -f1<iss>, waits 5000 ms once and reads the
// new log.
TEST(SetupSubModule, InstallRunsSilentlyWithCopiedResponseFile)
{
    Layout l;
    writeFile(l.log, "ResultCode=0\r\n"); // an old log must not count for this run
    l.logWillBe("[ResponseResult]\r\nResultCode=0\r\n");
    TSubModuleSetup setup = l.setup();
    EXPECT_TRUE(setup.InstallCadChecker(l.P, l.S));
    ASSERT_EQ(l.runner->runs.size(), 1u);
    EXPECT_EQ(l.runner->runs[0].program, l.sourceExe);
    EXPECT_EQ(l.runner->runs[0].arguments, (QStringList{"-s", "-f1" + l.iss}));
    EXPECT_EQ(readFile(l.iss), readFile(fixturePath("setup/setup.iss")));
    EXPECT_EQ(l.result("install"), 0);
    EXPECT_EQ(l.pauses, QList<int>{5000});
    EXPECT_EQ(l.ui->events, QStringList{QString::fromUtf8("progress:CADチェッカーのインストール中")});
    EXPECT_EQ(setup.LastSetupProgram(), l.sourceExe);

    // A run that leaves no log: the old one was removed, so the result is -98.
    writeFile(l.ini, readFile(fixturePath("setup/install.ini")));
    l.logWillBe(nullptr);
    writeFile(l.log, "ResultCode=0\r\n");
    EXPECT_FALSE(setup.InstallCadChecker(l.P, l.S));
    EXPECT_EQ(l.result("install"), -98);
}

TEST(SetupSubModule, ResultsOfEachCommand)
{
    struct Case { TSubModuleMode mode; const char *log; const char *key; int code; QString warning; };
    // ResultCode is found with or without its section header and matched in any letter case, with
    // spaces around "=" allowed. A value that is not a number, or no ResultCode line, gives -99.
    const Case cases[] = {
        {TSubModuleMode::Install, "ResultCode=0", "install", 0, ""},
        {TSubModuleMode::Install, "[ResponseResult]\r\nResultCode=-3\r\n", "install", -3, kWarnInstall},
        {TSubModuleMode::Install, "ResultCode=abc\r\n", "install", -99, kWarnInstall},
        {TSubModuleMode::Install, "Version=v7.00\r\n", "install", -99, kWarnInstall},
        {TSubModuleMode::Install, nullptr, "install", -98, kWarnInstall},
        {TSubModuleMode::Update, "ResultCode=0\r\n", "update", 0, ""},
        {TSubModuleMode::Update, nullptr, "update", -98, kWarnUpdate},
        {TSubModuleMode::Remove, "resultcode = 5\r\n", "uninstall", 5, ""},
        {TSubModuleMode::Remove, nullptr, "uninstall", -98, ""},
    };
    for (const Case &c : cases) {
        Layout l;
        if (c.mode != TSubModuleMode::Install)
            writeFile(l.iss, "response");
        l.logWillBe(c.log);
        l.setup().RunSubModuleSetup(c.mode, l.P, l.S);
        const std::string what = std::string(c.key) + " " + (c.log ? c.log : "(no log)");
        EXPECT_EQ(l.result(c.key), c.code) << what;
        ASSERT_EQ(l.runner->runs.size(), 1u) << what;
        EXPECT_EQ(l.ui->warnings(), c.warning.isEmpty() ? QStringList() : QStringList{c.warning}) << what;
        EXPECT_EQ(l.ui->events.last(), QString("hide")) << what;
        // After a failure the setup program is opened once more, without arguments.
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(l.runner->opens.empty()) << what;
        } else {
            ASSERT_EQ(l.runner->opens.size(), 1u) << what;
            EXPECT_EQ(l.runner->opens[0].program, l.runner->runs[0].program);
            EXPECT_TRUE(l.runner->opens[0].arguments.isEmpty());
        }
    }
}

// Removal runs without the marker, while install and update are skipped. Once install.ini is gone,
// removal raises TQError with the INI path. Progress is still hidden, and no setup program is
// recorded.
TEST(SetupSubModule, RemovalWithoutMarkerStillRuns)
{
    Layout l(readFile(fixturePath("setup/install.ini")), false);
    writeFile(l.iss, "response");
    l.logWillBe("ResultCode=0");
    l.setup().RunSubModuleSetup(TSubModuleMode::Remove, l.P, l.S);
    ASSERT_EQ(l.runner->runs.size(), 1u);
    EXPECT_EQ(l.result("uninstall"), 0);

    // Install and update need the marker.
    l.setup().RunSubModuleSetup(TSubModuleMode::Install, l.P, l.S);
    l.setup().RunSubModuleSetup(TSubModuleMode::Update, l.P, l.S);
    EXPECT_EQ(l.runner->runs.size(), 1u);

    // Without the marker a removal failure reaches the caller; the progress is hidden all the same.
    QFile::remove(l.ini);
    l.ui->events.clear();
    TSubModuleSetup setup = l.setup();
    try {
        setup.RunSubModuleSetup(TSubModuleMode::Remove, l.P, l.S);
        ADD_FAILURE() << "no failure raised";
    } catch (const TQError &e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("INIファイルが存在しません。") + l.ini);
    }
    EXPECT_EQ(l.ui->events, QStringList{"hide"});
    EXPECT_TRUE(setup.LastSetupProgram().isEmpty());
}

// Removal prefers the uninstall copy at <info>/<key>/SETUP.EXE, with the key folder matched in any
// letter case, and runs it with -P1DEL before the silent switches. Update runs without -P1DEL.
TEST(SetupSubModule, RemovalProgramChoice)
{
    const QString key = "{6A3B1C2D-0000-4E5F-8A9B-0C1D2E3F4A5B}";
    Layout l;
    writeFile(l.iss, "response");
    // The uninstall copy, found whatever its letter case.
    writeFile(l.info + "/" + key.toLower() + "/SETUP.EXE", "copy");
    EXPECT_EQ(l.setup().RemovalSetupProgram(l.P, l.S), l.info + "/" + key.toLower() + "/SETUP.EXE");
    l.setup().UninstallCadChecker(l.P, l.S);
    ASSERT_EQ(l.runner->runs.size(), 1u);
    EXPECT_EQ(l.runner->runs[0].arguments, (QStringList{"-P1DEL", "-s", "-f1" + l.iss}));
    l.setup().UpdateCadChecker(l.P, l.S);
    ASSERT_EQ(l.runner->runs.size(), 2u);
    EXPECT_EQ(l.runner->runs[1].arguments, (QStringList{"-s", "-f1" + l.iss}));

    // The copy gone: <source>/<setupexe>/setup.exe, not checked for existence.
    struct Case { QString iniKey; QString setupexe; QString expected; };
    const Case cases[] = {
        {key, "cad", l.sourceExe},
        {key, "DISK1", l.S + "/DISK1/setup.exe"},
        {"..\\..\\medium\\cad", "cad", l.sourceExe}, // a key that is not one plain name is ignored
        {key, "..\\..\\usr\\bin", ""},                // a folder outside the source is refused
        {key, "/usr/bin", ""},
        {key, "", l.S + "/setup.exe"},
    };
    // With the uninstall copy gone, the fallback built from setupexe applies.
    QDir(l.info).removeRecursively();
    writeFile(l.dir.file("medium/cad/setup.exe"), "x"); // for the ".." key case
    for (const Case &c : cases) {
        writeFile(l.ini, ("[softinfocad]\r\nkey=" + c.iniKey + "\r\nsetupexe=" + c.setupexe + "\r\n").toUtf8());
        EXPECT_EQ(l.setup().RemovalSetupProgram(l.P, l.S), c.expected) << c.iniKey.toStdString() << " " << c.setupexe.toStdString();
    }
}

// Each missing file gives one warning, and nothing is run or opened. Relative setupexe and
// setupiss values have their backslashes turned into separators under S, keeping their case
// (CAD/NONE.EXE). A value that climbs out of S, or is absolute, is reported as written.
TEST(SetupSubModule, MissingFilesAreReported)
{
    const QString notFound = QString::fromUtf8("CADチェッカーのセットアップファイルが見つかりせん。\r\n");
    const QString noIss = QString::fromUtf8("ISSファイルが存在しません。");
    // The expected message, from the layout's folders.
    struct Case { const char *iniText; bool withIni; std::function<QString(const Layout &)> expected; };
    const Case cases[] = {
        {"", false, [](const Layout &l) { return QString::fromUtf8("INIファイルが存在しません。") + l.ini; }},
        {"[softinfocad]\r\ninstall=1\r\nsetupexe=CAD\\NONE.EXE\r\nsetupiss=CAD\\SETUP.ISS\r\n", true,
         [&](const Layout &l) { return notFound + l.S + "/CAD/NONE.EXE"; }},
        {"[softinfocad]\r\ninstall=1\r\nsetupexe=..\\..\\..\\bin\\true\r\nsetupiss=CAD\\SETUP.ISS\r\n", true,
         [&](const Layout &) { return notFound + "..\\..\\..\\bin\\true"; }},
        {"[softinfocad]\r\ninstall=1\r\nsetupexe=/bin/true\r\nsetupiss=CAD\\SETUP.ISS\r\n", true,
         [&](const Layout &) { return notFound + "/bin/true"; }},
        {"[softinfocad]\r\ninstall=1\r\nsetupexe=CAD\\SETUP.EXE\r\nsetupiss=CAD\\NONE.ISS\r\n", true,
         [&](const Layout &l) { return noIss + l.S + "/CAD/NONE.ISS"; }},
    };
    for (const Case &c : cases) {
        Layout l(c.iniText);
        if (!c.withIni)
            QFile::remove(l.ini);
        l.setup().RunSubModuleSetup(TSubModuleMode::Install, l.P, l.S);
        EXPECT_EQ(l.ui->warnings(), QStringList{c.expected(l)});
        EXPECT_TRUE(l.runner->runs.empty());
        EXPECT_TRUE(l.runner->opens.empty()); // nothing was run, so nothing is opened
    }
    // Removal and update need the copied response file.
    Layout l;
    l.setup().RunSubModuleSetup(TSubModuleMode::Update, l.P, l.S);
    // Update without a copied response file warns with P's own setup.iss path.
    EXPECT_EQ(l.ui->warnings(), QStringList{noIss + l.iss});
}

// With an empty installation folder, the marker and due install in the current folder are not
// used: nothing runs, and only hide is recorded.
TEST(SetupSubModule, NoInstallationFolderLooksNowhere)
{
    ScratchDir cwd;
    writeFile(cwd.file("install/installcad.ini"), "");
    writeFile(cwd.file("install/install.ini"), "[softinfocad]\r\ninstall=1\r\n");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    auto ui = std::make_shared<FakeUi>();
    auto runner = std::make_shared<FakeRunner>();
    TSubModuleSetup setup({nullptr, runner, ui, [](int) {}, 0, {}});
    setup.RunSubModuleSetup(TSubModuleMode::Install, QString(), cwd.path());
    QDir::setCurrent(previous);
    EXPECT_TRUE(runner->runs.empty());
    EXPECT_EQ(ui->events, QStringList{"hide"});
}

// The real process runner starts the helper program copied in as setup.exe. It works in
// setup.exe's own folder (S/cad) with -s and -f1<iss>, and a result of 0 is written without
// warnings.
TEST(SetupSubModule, RealRunWithStandInProgram)
{
    Layout l;
    QFile::remove(l.sourceExe);
    ASSERT_TRUE(QFile::copy(SETUP_FAKE_PROGRAM, l.sourceExe));
    writeFile(l.S + "/cad/setup.iss", "[InstallShield Silent]\r\nHelperResult=0\r\n");
    const QString record = l.dir.file("record.txt");
    qputenv("SETUP_HELPER_RECORD", QFile::encodeName(record));
    TSubModuleOptions o;
    o.ui = l.ui;
    o.runner = std::make_shared<THandleWindowsProcess>();
    o.pause = [](int) {};
    TSubModuleSetup setup(o);
    setup.RunSubModuleSetup(TSubModuleMode::Install, l.P, l.S);
    qunsetenv("SETUP_HELPER_RECORD");
    EXPECT_EQ(l.result("install"), 0);
    EXPECT_TRUE(l.ui->warnings().isEmpty());
    EXPECT_EQ(QString::fromUtf8(readFile(record)).split('\n', Qt::SkipEmptyParts),
              (QStringList{"cwd=" + QFileInfo(l.S + "/cad").canonicalFilePath(), "arg=-s", "arg=-f1" + l.iss}));
}
