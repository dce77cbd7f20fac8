// The CAD checker bridge against a fake checker program: collecting files, checking them one by
// one, the exact calls and list files, failures of the checker, rechecks and check records.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include "FailingDisk.h"
#include "TestSupport.h"
#include "uTCadCheckResults.h"
#include "uTQError.h"
#include "uTTavrinCadChecker.h"

using namespace korvel::test;

namespace {

// Expected error text for a run whose checker leaves no readable log; the nolog and exit modes and
// every missing-registry case expect it.
const QString kNoLog = QString::fromUtf8("チェックログファイルが有りません。");

// An owner window as far as the bridge sees it: an "enabled" property and a "raise" slot.
class TFakeOwner : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)
public:
    // Every value the bridge passes to setEnabled, in call order. Tests expect {false, true}: the
    // owner is disabled while the checker runs and enabled again afterwards.
    QList<bool> changes;
    // Counts raise() calls. The recheck test expects exactly one.
    int raised = 0;
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on)
    {
        m_enabled = on;
        changes << on;
    }
public slots:
    // Declared as a slot, so Qt's meta-object system can invoke it by name on an object seen only
    // as a QObject.
    void raise() { ++raised; }

private:
    // Starts enabled. The initial value is not written to changes, so that list holds only what
    // the bridge set.
    bool m_enabled = true;
};

// A checker installation in a scratch folder: the registry file, the program (a link to the fake
// checker), its temporary folder, and the bridge's work and record folders.
class TCheckerSite {
public:
    // Lays out every folder under one scratch root. folderName lets a test put blanks, quotes or
    // shell words into every path.
    explicit TCheckerSite(const QString &folderName = QStringLiteral("root"))
    {
        root = scratch.file(folderName);
        home = root + "/RavAvoro";
        prog = home + "/PROG";
        // This folder name has a blank in it, so every test passes a path with a space through the
        // registry and the fake's settings.
        temp = root + "/ck temp";
        work = root + "/TMP";
        records = root + "/site/CADCHECK";
        site = root + "/site";
        QDir().mkpath(prog);
        // The bridge runs PROG/PARLOX.exe under HomeProgram. Here that name is a symbolic link to
        // FAKE_CHECKER.
        QFile::link(QString::fromUtf8(FAKE_CHECKER), prog + "/PARLOX.exe");
        registry = root + "/registry.ini";
        // A site starts installed: HomeProgram points at home, which holds PROG/PARLOX.exe, and
        // HomeTemp points at temp. The registry test overwrites these values.
        writeRegistry(QStringLiteral("HomeProgram=%1\nHomeTemp=%2\n").arg(home, temp));
        // The fake starts in mode ok. Tests may call setMode later, and it applies from the next
        // run of the checker.
        setMode("ok");
    }

    void writeRegistry(const QString &values)
    {
        // Every value goes under this one section. The "no key at all" case writes a different
        // section instead.
        writeFile(registry, ("[SOFTWARE\\TavrinTechnology\\RavAvoro\\SetupLocal\\CurrentVersion]\n" + values).toUtf8());
    }
    void setMode(const QString &mode)
    {
        // The settings file sits next to the program and tells the fake how to behave and where
        // its temporary folder is.
        writeFile(prog + "/fakechecker.ini", QStringLiteral("mode=%1\ntemp=%2\n").arg(mode, temp).toUtf8());
    }
    TCadCheckerOptions options()
    {
        TCadCheckerOptions o;
        o.registryFile = registry;
        // A zero settle time and a 20 ms step keep each wait short. The pump only counts its
        // calls.
        o.settleMs = 0;
        o.stepMs = 20;
        o.pump = [this] { ++pumps; };
        // Nothing counts as removable, so no local copies are made unless a test replaces this
        // function.
        o.isRemovable = [](const QString &) { return false; };
        // today is fixed, so nothing the bridge derives from the current day varies between runs.
        o.today = [] { return QDate(2024, 3, 5); };
        return o;
    }
    // Standard 0 means no standard. The tests map standard 1 to /T1, 2 to /T3 and 3 to /T2 in the
    // checker's arguments.
    std::shared_ptr<TTavrinCadChecker> checker(quint8 standard = 1)
    {
        auto c = std::make_shared<TTavrinCadChecker>(options());
        c->SetWorkFolder(work);
        c->SetRecordFolder(records);
        c->SetSiteFolder(site);
        c->SetStandard(standard);
        return c;
    }
    // A CAD file whose first line gives the fake checker's counts.
    QString cadFile(const QString &relative, const QByteArray &counts = "5,3,4,1,0,2,0,2")
    {
        // Every CAD file lives under root/medium. relative may contain folders, and writeFile
        // creates them.
        const QString path = root + "/medium/" + relative;
        // The fake reads the eight counts from this line. They land in ECntTotal, ChkFieldNo,
        // ChkBlocNo, ECntPaper, ECntInfos, ECntPens, ECntStrings and ECntLayers, in that order.
        writeFile(path, counts + "\n");
        return path;
    }
    // The fake checker's calls: one list per line of calls.log.
    QList<QStringList> calls() const
    {
        QList<QStringList> result;
        // Fields in calls.log are separated by U+001F. The first field names the kind of record:
        // ARGS, FILE or RECHECK. Empty lines are skipped, so the trailing newline adds no call.
        for (const QByteArray &line : readFile(prog + "/calls.log").split('\n'))
            if (!line.isEmpty())
                result << QString::fromUtf8(line).split(QChar(0x1f));
        return result;
    }
    QList<QStringList> argumentCalls() const
    {
        QList<QStringList> result;
        // Keeps only the ARGS records and drops their tag, so tests compare plain argument lists.
        for (const QStringList &c : calls())
            if (c.first() == "ARGS")
                result << c.mid(1);
        return result;
    }
    // The fake checker's first call as an event: it has recorded its arguments.
    EventWait firstCall(int boundMs = hungRunBoundMs()) const
    {
        // This description appears in the failure message when the event never happens. The cancel
        // test searches for it after "never happened: ".
        return EventWait(QStringLiteral("the fake checker records its call in ") + prog + "/calls.log",
                         [this] { return !argumentCalls().isEmpty(); }, boundMs);
    }

    ScratchDir scratch;
    QString root, home, prog, temp, work, records, site, registry;
    // Incremented by the pump installed in options(), so a test can see that the caller's pump ran
    // during a wait.
    int pumps = 0;
};

// Collects path as medium "1", with the relative name "\DRAWING\" plus the file name. It returns
// the file's index in the sorted list, or -1 when the file is not a target or is refused.
int collect(TTavrinCadChecker &c, const QString &path, const QString &manage = QString::fromUtf8("図面"))
{
    return c.CollectCadFiles(path, manage, "1", "\\DRAWING\\" + QFileInfo(path).fileName());
}

// Linear search by exact path. nullptr means the bridge kept no entry at all, as for excluded
// types like XML.
TCadFilePtr fileNamed(const TTavrinCadChecker &c, const QString &path)
{
    for (const auto &e : c.GetCadFiles())
        if (e.first == path)
            return e.second;
    return nullptr;
}

} // namespace

TEST(CadCheckerCollect, TargetsExclusionsAndFilter)
{
    struct Case {
        const char *name;
        const char *filter;
        // Only target files get an index. Files that are not targets still get an entry when
        // recorded is true.
        int result;     // -1 or the list index
        bool recorded;
        quint8 state;
    };
    // With no filter, P21 and SFC are targets. DWG is kept but is not a target. XML and JPEG are
    // never kept. A name ending in .BAK, or one that is only "P21", is kept as not a target.
    const Case cases[] = {
        {"A.P21", "", 0, true, TCadFile::StateUnchecked},
        {"A.sfc", "", 0, true, TCadFile::StateUnchecked},
        // Drawing names of either order of the drawing standards.
        {"001S0GCZ.P21", "", 0, true, TCadFile::StateUnchecked},
        {"D0PL001Z.SFC", "", 0, true, TCadFile::StateUnchecked},
        {"A.DWG", "", -1, true, TCadFile::StateNotTarget},
        {"A.XML", "", -1, false, 0},
        {"A.jpeg", "", -1, false, 0},
        {"A.DWG", "p21|dwg", 0, true, TCadFile::StateUnchecked},
        {"A.XML", "xml", -1, false, 0},     // excluded whatever the filter says
        {"A.P21.BAK", "", -1, true, TCadFile::StateNotTarget},
        {"P21", "", -1, true, TCadFile::StateNotTarget},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh site, so a single collected file always has index 0.
        TCheckerSite site;
        auto checker = site.checker();
        checker->SetFilter(QString::fromLatin1(c.filter));
        const QString path = "/m/" + QString::fromLatin1(c.name);
        EXPECT_EQ(collect(*checker, path), c.result) << c.name << " " << c.filter;
        const TCadFilePtr file = fileNamed(*checker, path);
        // ASSERT ends the test on a mismatch, so file is dereferenced below only when an entry is
        // expected.
        ASSERT_EQ(file != nullptr, c.recorded) << c.name;
        if (file) {
            EXPECT_EQ(file->ChkState, c.state) << c.name;
            EXPECT_EQ(file->ManageName, QString::fromUtf8("図面"));
            EXPECT_EQ(file->MediumNo, "1");
            EXPECT_EQ(file->BFileName, "\\DRAWING\\" + QString::fromLatin1(c.name));
        }
    }
}

TEST(CadCheckerCollect, StandardNoneRecordsNothingAndChecksNothing)
{
    TCheckerSite site;
    auto checker = site.checker(0);
    EXPECT_EQ(collect(*checker, "/m/A.P21"), -1);
    EXPECT_TRUE(checker->GetCadFiles().isEmpty());
    // With no standard, CheckFiles fails without starting the checker. The empty calls list shows
    // it never ran.
    EXPECT_FALSE(checker->CheckFiles(nullptr));
    EXPECT_TRUE(site.calls().isEmpty());
}

TEST(CadCheckerCollect, SortedIgnoringCaseAndDuplicatesRefused)
{
    TCheckerSite site;
    auto checker = site.checker();
    // The list stays sorted by path ignoring case. "/m/A.p21" goes in before "b" at index 0, and
    // "c" then lands at index 2.
    EXPECT_EQ(collect(*checker, "/m/b.p21"), 0);
    EXPECT_EQ(collect(*checker, "/m/A.p21"), 0);
    EXPECT_EQ(collect(*checker, "/m/c.p21"), 2);
    // Differs from "/m/b.p21" only in case, in both folder and name, so it counts as a duplicate
    // and gets -1.
    EXPECT_EQ(collect(*checker, "/M/B.P21"), -1);
    QStringList paths;
    for (const auto &e : checker->GetCadFiles())
        paths << e.first;
    EXPECT_EQ(paths, QStringList({"/m/A.p21", "/m/b.p21", "/m/c.p21"}));
}

TEST(CadCheckerCollect, LocalCopiesFromRemovableMedia)
{
    TCheckerSite site;
    const QString a = site.cadFile("DISC/A/D1.P21", "1,1,1,1,1,1,1,1");
    const QString b = site.cadFile("DISC/B/D1.P21", "2,1,1,1,1,1,1,1");
    const QString c = site.cadFile("FIXED/D2.P21");
    // Copies go to work/CHKCAD/<manage name>.
    const QString copies = site.work + QString::fromUtf8("/CHKCAD/図面");
    {
        TCadCheckerOptions options = site.options();
        // Only files under a DISC folder count as removable and get copied. The FIXED file keeps
        // its own path.
        options.isRemovable = [](const QString &p) { return p.contains("/DISC/"); };
        TTavrinCadChecker checker(options);
        checker.SetWorkFolder(site.work);
        checker.SetStandard(1);
        checker.SetLocalCopy(true);
        collect(checker, a);
        collect(checker, b);
        collect(checker, c);
        // A manage name that would leave the work folder gets no copy. The file stays at its own
        // path, and TMP/escape is never created.
        collect(checker, site.cadFile("DISC/D3.P21"), "../escape");
        QStringList paths;
        for (const auto &e : checker.GetCadFiles())
            paths << e.first;
        // The second D1.P21 comes from another folder: it goes into a subfolder, not onto the first.
        EXPECT_EQ(paths, QStringList({site.root + "/medium/DISC/D3.P21", c, copies + "/2/D1.P21", copies + "/D1.P21"}));
        EXPECT_EQ(readFile(copies + "/D1.P21"), readFile(a));
        EXPECT_EQ(readFile(copies + "/2/D1.P21"), readFile(b));
        EXPECT_FALSE(QFileInfo::exists(site.root + "/TMP/escape"));
    }
    // Leaving the scope destroyed the bridge, which removed the whole CHKCAD tree. The originals
    // on the medium remain.
    EXPECT_FALSE(QFileInfo::exists(site.work + "/CHKCAD")); // the bridge removes its copies
    EXPECT_TRUE(QFileInfo::exists(a));
}

TEST(CadCheckerCollect, ALocalCopyOntoAFullDiskEndsTheRunWithTheReason)
{
    // The work folder's disk is full: the checker would read a copy that is not there, so the
    // collection fails naming the file and the reason instead.
    TCheckerSite site;
    const QString a = site.cadFile("DISC/A/D1.P21", "1,1,1,1,1,1,1,1");
    TCadCheckerOptions options = site.options();
    options.isRemovable = [](const QString &p) { return p.contains("/DISC/"); };
    // The body runs under a file size limit of 0, so writing the copy fails. outcome reports
    // whether the body ended, whether it threw, and the message.
    const ChildOutcome outcome = runWithFileSizeLimit(0, [&] {
        TTavrinCadChecker checker(options);
        checker.SetWorkFolder(site.work);
        checker.SetStandard(1);
        checker.SetLocalCopy(true);
        collect(checker, a);
    });
    ASSERT_TRUE(outcome.exited) << outcome.describe().toStdString();
    ASSERT_TRUE(outcome.threw) << "a local copy that failed was taken for the file to check";
    // The message is the copy error line, CRLF, then the source path, followed by the disk-full
    // reason.
    EXPECT_TRUE(outcome.message.startsWith(QString::fromUtf8("CADファイルをコピーできません。\r\n") + a)) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.contains(QString::fromUtf8("ディスクの空き容量が不足しています。"))) << outcome.message.toStdString();
}

TEST(CadCheckerRun, ChecksEveryTargetWithTheCheckersCallsAndFiles)
{
    TCheckerSite site;
    // One lf entry with enabled set. The bridge turns its chkblk, code, value, comment, chkno and
    // chklvl into the CP932 line "1,PL,平面図,,2,3" with CRLF in temp/chkzmn.jkn.
    writeFile(site.root + "/DRAWFINF.XML",
              QString::fromUtf8("<?xml version='1.0' encoding='UTF-8'?><d><lf name='図面種類' enable='y' chkblk='1' "
                                "code='PL' value='平面図' comment='' chkno='2' chklvl='3'/></d>")
                  .toUtf8());
    auto checker = site.checker();
    checker->SetDrawInfoFile(site.root + "/DRAWFINF.XML");
    const QString a = site.cadFile("A.P21", "12,3,4,1,0,2,0,2");
    const QString b = site.cadFile("B.P21", "0,1,1,0,0,0,0,0");
    const QString c = site.cadFile("C.SFC", "7,2,2,1,1,1,1,1");
    // D.DWG is collected as not a target. It gets callbacks but no checker call.
    for (const QString &p : {a, b, c, site.cadFile("D.DWG")})
        collect(*checker, p);

    QStringList events;
    // The callbacks get a 1-based position and the total over all collected files, targets or not,
    // so D.DWG is 4/4.
    checker->SetOnBeforeFile([&](ICadChecker *, const QString &f, int i, int n) {
        events << QString("before %1 %2/%3").arg(QFileInfo(f).fileName()).arg(i).arg(n);
    });
    checker->SetOnAfterFile([&](ICadChecker *, const QString &f, int i, int n) {
        events << QString("after %1 %2/%3").arg(QFileInfo(f).fileName()).arg(i).arg(n);
    });
    ASSERT_TRUE(checker->CheckFiles(nullptr)) << checker->GetLastError().toStdString();
    EXPECT_TRUE(checker->GetLastError().isEmpty());
    EXPECT_TRUE(checker->HasResults());

    const QString list = site.work + "/CMNFILES.LST";
    // One call per target. Only the first check gets /S1 and later ones get /S2. /C names the list
    // file, and /T1 follows from standard 1.
    const QList<QStringList> expectedCalls = {
        {"/C" + list, "/M2", "/T1", "/PKRVL", "/S1"},
        {"/C" + list, "/M2", "/T1", "/PKRVL", "/S2"},
        {"/C" + list, "/M2", "/T1", "/PKRVL", "/S2"},
    };
    EXPECT_EQ(site.argumentCalls(), expectedCalls);
    QStringList checkedFiles;
    for (const QStringList &call : site.calls())
        if (call.first() == "FILE")
            checkedFiles << call.at(1) + (call.at(2) == "1" ? "" : " (missing)");
    EXPECT_EQ(checkedFiles, QStringList({a, b, c}));
    // The list is rewritten for each call, so after the run it holds only the last target, C, with
    // CRLF.
    EXPECT_EQ(readFile(list), c.toUtf8() + "\r\n");
    EXPECT_EQ(readFile(site.temp + "/chkzmn.jkn"), toCp932(QString::fromUtf8("1,PL,平面図,,2,3\r\n")));
    EXPECT_EQ(events, QStringList({"before A.P21 1/4", "after A.P21 1/4", "before B.P21 2/4", "after B.P21 2/4",
                                   "before C.SFC 3/4", "after C.SFC 3/4", "before D.DWG 4/4", "after D.DWG 4/4"}));

    const TCadFilePtr fa = fileNamed(*checker, a);
    EXPECT_EQ(fa->ChkState, TCadFile::StateChecked);
    EXPECT_EQ(fa->ChkType, 1);
    EXPECT_EQ(fa->No, 1);
    EXPECT_EQ(fa->SchemaNo, 1);
    EXPECT_EQ(QStringList({fa->ECntTotal, fa->ChkFieldNo, fa->ChkBlocNo, fa->ECntPaper, fa->ECntInfos, fa->ECntPens,
                           fa->ECntStrings, fa->ECntLayers}),
              QStringList({"12", "3", "4", "1", "0", "2", "0", "2"}));
    EXPECT_EQ(fa->RecordCount(), 1);
    // No is the 1-based position among all collected files, so C gets 3 and a not-target file in
    // front would shift it.
    EXPECT_EQ(fileNamed(*checker, c)->No, 3);
    EXPECT_EQ(fileNamed(*checker, c)->ECntTotal, "7");
    EXPECT_EQ(fileNamed(*checker, site.root + "/medium/D.DWG")->ChkState, TCadFile::StateNotTarget);
    EXPECT_EQ(fileNamed(*checker, site.root + "/medium/D.DWG")->RecordCount(), 0);

    // Each check's settings files moved into its record folder.
    EXPECT_EQ(readFile(site.records + "/001_001/check.jkn"), toCp932("check " + a));
    EXPECT_EQ(readFile(site.records + "/002_001/kconv.jkn"), toCp932("kconv " + b));
    EXPECT_EQ(readFile(site.records + "/003_001/check.jkn"), toCp932("check " + c));
    EXPECT_FALSE(QFileInfo::exists(site.temp + "/check.jkn"));
    EXPECT_FALSE(QFileInfo::exists(site.temp + "/kconv.jkn"));
}

TEST(CadCheckerRun, NoS1WhenTheFirstFileIsNoTarget)
{
    TCheckerSite site;
    // Standard 2 gives /T3.
    auto checker = site.checker(2);
    collect(*checker, site.cadFile("A.DWG"));
    collect(*checker, site.cadFile("B.P21"));
    collect(*checker, site.cadFile("C.P21"));
    ASSERT_TRUE(checker->CheckFiles(nullptr));
    QStringList last;
    for (const QStringList &call : site.argumentCalls())
        last << call.at(2) + call.last();
    EXPECT_EQ(last, QStringList({"/T3/S2", "/T3/S2"}));
}

TEST(CadCheckerRun, CheckerFailuresEndTheRunAndLeaveLaterFilesUnchecked)
{
    struct Case {
        const char *mode;
        bool ok;
        QString error;
    };
    // A nonzero exit without a log reports the same missing log as nolog. With exitlog the log is
    // present, so the run succeeds.
    const Case cases[] = {
        {"nolog", false, kNoLog},
        {"malformed", false, QString::fromUtf8("チェックログファイルの形式が正しくありません。")},
        {"exit", false, kNoLog},
        {"crash", false, QString::fromUtf8("CADチェックプログラムが異常終了しました。")},
        {"hang", false, QString::fromUtf8("CADチェックプログラムが時間内に終了しませんでした。")},
        {"exitlog", true, QString()}, // the log decides, whatever the exit code
    };
    for (const Case &c : cases) {
        TCheckerSite site;
        site.setMode(QString::fromLatin1(c.mode));
        TCadCheckerOptions options = site.options();
        // Only the checker that never ends meets a short time bound; the others end by themselves,
        // however long a busy machine makes them take.
        const bool hangs = QByteArray(c.mode) == "hang";
        options.checkTimeoutMs = hangs ? 300 : hungRunBoundMs();
        // The time bound may only run out on a checker that has started: while the first run has
        // not ended, the pump holds the wait until the fake has recorded its call.
        EventWait firstCall = site.firstCall();
        options.pump = [&] {
            ++site.pumps;
            firstCall.wait();
        };
        TTavrinCadChecker checker(options);
        checker.SetWorkFolder(site.work);
        checker.SetRecordFolder(site.records);
        checker.SetStandard(1);
        // A log left by an earlier run must not be taken for this one's.
        writeFile(site.temp + "/check.log", "@0,old,99,9,9\r\n");
        const QString a = site.cadFile("A.P21");
        const QString b = site.cadFile("B.P21");
        collect(checker, a);
        collect(checker, b);
        EXPECT_EQ(checker.CheckFiles(nullptr), c.ok) << c.mode;
        EXPECT_EQ(checker.GetLastError(), c.error) << c.mode;
        // The first failure stops the run, so B is never handed to the checker.
        EXPECT_EQ(site.argumentCalls().size(), c.ok ? 2 : 1) << c.mode;
        // A failed check adds no record and leaves no 001_001 folder, and the file stays
        // unchecked.
        EXPECT_EQ(fileNamed(checker, a)->ChkState, c.ok ? TCadFile::StateChecked : TCadFile::StateUnchecked) << c.mode;
        EXPECT_EQ(fileNamed(checker, a)->RecordCount(), c.ok ? 1 : 0) << c.mode;
        EXPECT_EQ(fileNamed(checker, b)->ChkState, c.ok ? TCadFile::StateChecked : TCadFile::StateUnchecked) << c.mode;
        EXPECT_EQ(checker.HasResults(), c.ok) << c.mode;
        if (!c.ok) {
            EXPECT_FALSE(QFileInfo::exists(site.records + "/001_001")) << c.mode;
        }
    }
}

namespace {

struct CancelledRun {
    bool ok = true;
    QString error;
    int calls = 0;
    // Starts as a failure, so a run that never records its first call still reads as not started.
    testing::AssertionResult started = testing::AssertionFailure();
};

// A run of two files whose checker never ends by itself: the cancel comes on the third poll, once
// the fake has recorded its call (or the bound ran out, so that a broken fake ends the run too).
CancelledRun cancelWhileTheCheckerRuns(TCheckerSite &site, int boundMs)
{
    TCadCheckerOptions options = site.options();
    options.checkTimeoutMs = 0; // no bound: only the cancel ends it
    EventWait firstCall = site.firstCall(boundMs);
    int polls = 0;
    // Polls 1 and 2 never cancel. From the third poll on, the run is cancelled once firstCall has
    // settled.
    options.cancelled = [&] { return ++polls >= 3 && firstCall.settled(); };
    TTavrinCadChecker checker(options);
    checker.SetWorkFolder(site.work);
    checker.SetStandard(1);
    collect(checker, site.cadFile("A.P21"));
    collect(checker, site.cadFile("B.P21"));
    CancelledRun run;
    run.ok = checker.CheckFiles(nullptr);
    run.error = checker.GetLastError();
    run.calls = static_cast<int>(site.argumentCalls().size());
    // Holds success, or a failure message naming the event that never happened.
    run.started = firstCall.result();
    return run;
}

} // namespace

TEST(CadCheckerRun, CancelKillsTheWaitingChecker)
{
    TCheckerSite site;
    site.setMode("hang");
    const CancelledRun run = cancelWhileTheCheckerRuns(site, hungRunBoundMs());
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, QString::fromUtf8("CADチェックを中止しました。"));
    // The cancel came during A's check, so B's call never happened.
    EXPECT_EQ(run.calls, 1);
    EXPECT_GE(site.pumps, 2); // the caller's pump ran while waiting
}

// A broken fake that never starts its work ends the cancel test with a message naming the event
// it waited for, not with a hung run.
TEST(CadCheckerRun, CancelOfACheckerThatNeverStartsEndsWithAClearFailure)
{
    TCheckerSite site;
    site.setMode("mute");
    const CancelledRun run = cancelWhileTheCheckerRuns(site, 200);
    EXPECT_FALSE(run.started);
    EXPECT_NE(std::string(run.started.message()).find("never happened: the fake checker records its call"),
              std::string::npos)
        << run.started.message();
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, QString::fromUtf8("CADチェックを中止しました。"));
    // In mute mode the fake records nothing, so no ARGS call appears. The run still ends with the
    // cancel message once the 200 ms bound has passed.
    EXPECT_EQ(run.calls, 0);
}

TEST(CadCheckerRun, MissingRegistryValuesMeanNoCheckerAndNoLog)
{
    struct Case {
        const char *name;
        QString values;
        bool installed;
        bool noKey = false;
    };
    TCheckerSite probe;
    // probe only supplies path spellings. Each case's own site substitutes its root for
    // probe.root.
    const Case cases[] = {
        {"no values", "", false},
        {"no HomeProgram", "HomeTemp=" + probe.temp + "\n", false},
        {"no HomeTemp", "HomeProgram=" + probe.home + "\n", true},
        {"HomeProgram without the program", "HomeProgram=" + probe.root + "/nothing\nHomeTemp=" + probe.temp + "\n", false},
        {"no key at all", QString(), false, true},
    };
    for (const Case &c : cases) {
        TCheckerSite site;
        QString values = c.values;
        values.replace(probe.root, site.root);
        // The registry then has only an unrelated section, so no value is found.
        if (c.noKey)
            writeFile(site.registry, "[SOFTWARE\\Other]\nHomeProgram=/x\n");
        else
            site.writeRegistry(values);
        auto checker = site.checker();
        EXPECT_EQ(checker->IsInstalled(), c.installed) << c.name;
        collect(*checker, site.cadFile("A.P21"));
        EXPECT_FALSE(checker->CheckFiles(nullptr)) << c.name;
        EXPECT_EQ(checker->GetLastError(), kNoLog) << c.name;
        EXPECT_EQ(fileNamed(*checker, site.root + "/medium/A.P21")->ChkState, TCadFile::StateUnchecked) << c.name;
    }
    TCheckerSite site;
    site.writeRegistry("");
    auto checker = site.checker();
    // With empty values, both paths are empty strings and not a fallback location.
    EXPECT_EQ(checker->GetCheckerPath(), "");
    EXPECT_EQ(checker->GetTempFolder(), "");
    // No file was collected, so index 0 is out of range and RunRecheck returns false.
    EXPECT_FALSE(checker->RunRecheck(0, nullptr, 1)); // no file
}

TEST(CadCheckerRun, NamesWithBlanksQuotesJapaneseAndShellWordsReachTheCheckerUnchanged)
{
    // Every path carries blanks, both kinds of quote, $(...), backticks and a semicolon.
    TCheckerSite site(QString::fromUtf8("図面 \"q\" 'a' $(touch pwned) `touch pwned2`; x"));
    auto checker = site.checker(3);
    const QString odd = site.cadFile(QString::fromUtf8("設計 図 \"1\" 'b' $(touch pwned3).P21"));
    collect(*checker, odd);
    ASSERT_TRUE(checker->CheckFiles(nullptr)) << checker->GetLastError().toStdString();
    const QString list = site.work + "/CMNFILES.LST";
    // Standard 3 gives /T2, and the only target gets /S1.
    EXPECT_EQ(site.argumentCalls(), QList<QStringList>({{"/C" + list, "/M2", "/T2", "/PKRVL", "/S1"}}));
    EXPECT_EQ(site.calls().at(1), QStringList({"FILE", odd, "1"}));
    EXPECT_EQ(readFile(list), toCp932(odd) + "\r\n");
    EXPECT_EQ(fileNamed(*checker, odd)->ChkState, TCadFile::StateChecked);
    // Had any name been run as a shell word, one of these marker files would exist in one of the
    // likely working folders.
    for (const QString &folder : {site.prog, site.root, site.scratch.path(), QDir::currentPath()})
        for (const char *name : {"pwned", "pwned2", "pwned3"})
            EXPECT_FALSE(QFileInfo::exists(folder + "/" + name)) << folder.toStdString();
}

TEST(CadCheckerRun, AFileNameWithoutACp932FormIsNotSentAsAnotherName)
{
    TCheckerSite site;
    auto checker = site.checker();
    // The name has no CP932 form. The run fails before the checker starts, with a message, and
    // does not pass a changed name on.
    collect(*checker, site.cadFile(QString::fromUtf8("도면.P21")));
    EXPECT_FALSE(checker->CheckFiles(nullptr));
    EXPECT_TRUE(checker->GetLastError().startsWith(QString::fromUtf8("チェックプログラムに渡せない文字を含んでいます。")));
    EXPECT_TRUE(site.calls().isEmpty());
}

// --- recheck, records, interactive run, results ------------------------------------------------

namespace {

// A site whose one drawing was checked at import (record 1) and copied into the site folder.
struct TCheckedSite : TCheckerSite {
    // Collects and checks A.P21 once, which gives record 1 in 001_001. The site copy's path
    // follows from MediumNo "1" and BFileName: site/00001/DRAWING/A.P21.
    TCheckedSite()
    {
        sitePath = site + "/00001/DRAWING/A.P21";
        writeFile(sitePath, "12,3,4,1,0,2,0,2\n");
        medium = cadFile("DRAWING/A.P21", "12,3,4,1,0,2,0,2");
        bridge = checker();
        bridge->CollectCadFiles(medium, QString::fromUtf8("図面"), "1", "\\DRAWING\\A.P21");
        EXPECT_TRUE(bridge->CheckFiles(nullptr));
        file = bridge->GetCadFiles().first().second;
        // Clearing the log leaves only the recheck's own calls for the tests.
        QFile::remove(prog + "/calls.log");
    }
    QString sitePath, medium;
    std::shared_ptr<TTavrinCadChecker> bridge;
    TCadFilePtr file;
};

} // namespace

TEST(CadCheckerRecheck, OpensTheSiteCopyWithTheRecordsSettingsAndAddsARecord)
{
    TCheckedSite s;
    // The medium copy still says 12, so the new counts show that the recheck read the site copy.
    writeFile(s.sitePath, "3,5,6,0,0,1,1,1\n"); // what the checker finds this time
    TFakeOwner owner;
    ASSERT_TRUE(s.bridge->RunRecheck(0, &owner, 1));

    const QString list = s.temp + "/CMNCHECK.LST";
    // temp/CMNCHECK.LST in CP932 with CRLF. @0 is the source, and @1 and @2 are the settings files
    // of the chosen record.
    EXPECT_EQ(readFile(list), toCp932("@0," + s.sitePath + "\r\n@1," + s.records + "/001_001/check.jkn\r\n@2," +
                                      s.records + "/001_001/kconv.jkn\r\n"));
    // The /F argument follows the chosen check: check 1 gives /F3, and check 3 below gives /F5.
    EXPECT_EQ(s.argumentCalls(), QList<QStringList>({{"/C" + list, "/M3", "/T1", "/PKRVL", "/F3", "/B4"}}));
    // Each listed entry is followed by "1", the fake's flag that the file existed.
    EXPECT_EQ(s.calls().at(1), QStringList({"RECHECK", "@0," + s.sitePath, "1", "@1," + s.records + "/001_001/check.jkn",
                                            "1", "@2," + s.records + "/001_001/kconv.jkn", "1"}));
    EXPECT_EQ(owner.changes, QList<bool>({false, true}));
    EXPECT_EQ(owner.raised, 1);

    // The recheck appends record 2, makes it current with the new counts, and moves its settings
    // into 001_002.
    EXPECT_EQ(s.file->RecordCount(), 2);
    EXPECT_EQ(s.file->SchemaNo, 2);
    EXPECT_EQ(s.file->ECntTotal, "3");
    EXPECT_EQ(s.file->ChkFieldNo, "5");
    EXPECT_EQ(readFile(s.records + "/001_002/check.jkn"), toCp932("check " + s.sitePath));
    EXPECT_TRUE(s.bridge->HasResults());

    // Again from record 1: record 3, whose settings are still those of record 1.
    ASSERT_TRUE(s.bridge->RunRecheck(0, nullptr, 1));
    EXPECT_EQ(s.argumentCalls().last(), QStringList({"/C" + list, "/M3", "/T1", "/PKRVL", "/F3", "/B4"}));
    EXPECT_EQ(s.file->SchemaNo, 3);
    // Check number 0: the last record.
    ASSERT_TRUE(s.bridge->RunRecheck(0, nullptr, 0));
    EXPECT_EQ(s.argumentCalls().last().at(4), "/F5");
    EXPECT_TRUE(readFile(s.temp + "/CMNCHECK.LST").contains("001_003/check.jkn"));
}

TEST(CadCheckerRecheck, SourceFallsBackFromSiteCopyToOwnPath)
{
    TCheckedSite s;
    QFile::remove(s.sitePath);
    // Found although the case differs from "DRAWING/A.P21", so this lookup under the site folder
    // ignores case.
    writeFile(s.site + "/drawing/a.p21", "1,1,1,1,1,1,1,1\n"); // the site folder without medium folder
    ASSERT_TRUE(s.bridge->RunRecheck(0, nullptr, 1));
    EXPECT_EQ(s.calls().at(1).at(1), "@0," + s.site + "/drawing/a.p21");

    QFile::remove(s.site + "/drawing/a.p21");
    ASSERT_TRUE(s.bridge->RunRecheck(0, nullptr, 1));
    EXPECT_EQ(s.calls().at(3).at(1), "@0," + s.medium);

    QFile::remove(s.medium);
    // With no source left, RunRecheck throws TQError instead of returning false.
    try {
        s.bridge->RunRecheck(0, nullptr, 1);
        ADD_FAILURE() << "no error";
    } catch (const TQError &e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("ファイルが見つかりません。"));
    }
}

TEST(CadCheckerRecheck, RelativeNamesNeverLeaveTheSiteFolder)
{
    TCheckedSite s;
    writeFile(s.root + "/outside.P21", "1,1,1,1,1,1,1,1\n");
    // Relative parts that would climb out of the site folder are not followed. The recheck falls
    // back to the medium path.
    s.file->BFileName = "\\..\\..\\outside.P21";
    s.file->MediumNo = "..";
    ASSERT_TRUE(s.bridge->RunRecheck(0, nullptr, 1));
    EXPECT_EQ(s.calls().at(1).at(1), "@0," + s.medium); // its own path, not the outside file
}

TEST(CadCheckerRecheck, NoLogMeansNoNewRecordAndBadIndexesAreRefused)
{
    TCheckedSite s;
    s.setMode("nolog");
    EXPECT_FALSE(s.bridge->RunRecheck(0, nullptr, 1));
    // A missing log returns false and adds no record.
    EXPECT_EQ(s.file->RecordCount(), 1);
    // With only one file, index 1 and index -1 are both refused.
    EXPECT_FALSE(s.bridge->RunRecheck(1, nullptr, 1));
    EXPECT_FALSE(s.bridge->RunRecheck(-1, nullptr, 1));
    s.setMode("crash");
    // A crashing checker throws during a recheck, where CheckFiles would return false with an
    // error.
    EXPECT_THROW(s.bridge->RunRecheck(0, nullptr, 1), TQError);
}

TEST(CadCheckerRecords, RemovingRecords)
{
    TCheckedSite s;
    ASSERT_TRUE(s.bridge->RunRecheck(0, nullptr, 1));
    ASSERT_TRUE(s.bridge->RunRecheck(0, nullptr, 1));
    ASSERT_TRUE(QFileInfo(s.records + "/001_002").isDir());
    // Saving clears HasResults, so the asserts below can tell whether a removal counts as a new
    // result.
    s.bridge->SaveResults(s.records + "/KORVELCHKCADLIST.XML");
    EXPECT_FALSE(s.bridge->HasResults());

    // Refused removals change neither the records nor HasResults.
    EXPECT_FALSE(s.bridge->RemoveCheckRecord(0, 1)); // the check of the import stays
    EXPECT_FALSE(s.bridge->RemoveCheckRecord(0, 7)); // no such check: nothing removed
    EXPECT_FALSE(s.bridge->RemoveCheckRecord(1, 2));
    EXPECT_EQ(s.file->RecordCount(), 3);
    EXPECT_FALSE(s.bridge->HasResults());

    // Removal deletes only 001_002. The numbers are not renumbered, so records 1 and 3 remain.
    ASSERT_TRUE(s.bridge->RemoveCheckRecord(0, 2));
    EXPECT_TRUE(s.bridge->HasResults());
    EXPECT_FALSE(QFileInfo::exists(s.records + "/001_002"));
    EXPECT_TRUE(QFileInfo(s.records + "/001_003/check.jkn").isFile());
    QList<int> numbers;
    for (const TCadCheckRecord &r : s.file->Records())
        numbers << r.SchemaNo;
    EXPECT_EQ(numbers, QList<int>({1, 3}));
    EXPECT_EQ(s.file->SchemaNo, 3); // the last record is current

    // The next recheck takes the next number after the highest.
    ASSERT_TRUE(s.bridge->RunRecheck(0, nullptr, 0));
    EXPECT_EQ(s.file->SchemaNo, 4);
}

TEST(CadCheckerRecords, ResultsSavedAndLoadedByAnotherBridge)
{
    TCheckedSite s;
    ASSERT_TRUE(s.bridge->RunRecheck(0, nullptr, 1));
    const QString path = s.records + "/KORVELCHKCADLIST.XML";
    EXPECT_TRUE(s.bridge->SaveResults(path));
    EXPECT_FALSE(s.bridge->HasResults());

    // A new bridge with no work folder or standard set. LoadResults restores the standard, the
    // files and their records from the saved list.
    TTavrinCadChecker viewer(s.options());
    viewer.SetSiteFolder(s.site);
    viewer.SetRecordFolder(s.records);
    ASSERT_TRUE(viewer.LoadResults(path));
    // Loading is not a new result, so HasResults stays false.
    EXPECT_FALSE(viewer.HasResults());
    EXPECT_EQ(viewer.GetStandard(), 1);
    ASSERT_EQ(viewer.GetCadFiles().size(), 1);
    const TCadFilePtr f = viewer.GetCadFiles().first().second;
    EXPECT_EQ(f->FilePath, s.medium);
    EXPECT_EQ(f->No, 1);
    EXPECT_EQ(f->ChkState, TCadFile::StateChecked);
    EXPECT_EQ(f->RecordCount(), 2);
    EXPECT_EQ(f->SchemaNo, 2);

    // The loaded bridge rechecks from the site copy and records check 3.
    QFile::remove(s.prog + "/calls.log");
    // Check 2 is chosen as the base. The new record takes number 3, one past the highest.
    ASSERT_TRUE(viewer.RunRecheck(0, nullptr, 2));
    EXPECT_EQ(s.calls().at(1).at(1), "@0," + s.sitePath);
    EXPECT_EQ(f->SchemaNo, 3);
    EXPECT_TRUE(QFileInfo(s.records + "/001_003/check.jkn").isFile());
}

TEST(CadCheckerInteractive, RunsModallyWithTheStandardAndCallerCode)
{
    TCheckerSite site;
    auto checker = site.checker(2);
    TFakeOwner owner;
    checker->RunInteractive(&owner);
    // The interactive run gets only /M1, the /T of standard 2 and /PKRVL, with no list file. The
    // owner is disabled until it returns.
    EXPECT_EQ(site.argumentCalls(), QList<QStringList>({{"/M1", "/T3", "/PKRVL"}}));
    EXPECT_EQ(owner.changes, QList<bool>({false, true}));
    EXPECT_EQ(checker->GetCheckerVersion(), "No Info"); // the fake carries no version resource
}

#include "uTTavrinCadChecker_test.moc"
