// The copies of an import on real failing disks and media: a disk that fills (a file-size limit in
// the headless driver, a small tmpfs), files that vanish or turn unreadable, cancelled and failed
// folder imports into an existing site, stale copies, letter-case twins, and the progress of the
// copies as the prompts receive it.
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FailingDisk.h"
#include "ImportTestSupport.h"
#include "uTQDigitalFruit.h"
#include "uTQImportItem.h"
#include "uTQImportList.h"
#include "uTQImportSite.h"
#include "uTQManage.h"
#include "uTQModCommon.h"

using namespace korvel::test;

namespace {

// Cancels, or spoils a file of the medium, when a step starts; answers the confirmation with OK.
class TCopyView : public IImportWizardView {
public:
    TImportWizard *wizard = nullptr;
    QStringList started;
    QString cancelAt;
    QString actAt;                // the step at whose start `act` runs
    std::function<void()> act;

    void ProcessEvents() override {}
    void StepStarted(TActionSelectorItem &line) override
    {
        started << line.Caption();
        if (line.Caption() == cancelAt)
            wizard->ActionPageCancel();
        if (line.Caption() == actAt && act)
            act();
    }
    void StepFinished(TActionSelectorItem &) override {}
    void ShowConfirmation(bool) override { wizard->ActionImportOk(); }
    void ShowEndPage() override {}
};

// Whole imports answered by the copy view; the clock moves on a second at every reading.
class ImportCopies : public ImportRunTest<TCopyView> {
protected:
    void SetUp() override
    {
        ImportRunTest::SetUp();
        clock = [this] { return QDateTime(QDate(2005, 3, 4), QTime(5, 6, m_second++ % 60)); };
    }

    TNewSiteImport importNew(const QString &index, int copyMode, const QString &mediaSize = QString())
    {
        m_wizard = wizard(0);
        TImportScript script;
        script.IndexPath = index;
        script.CopyMode = copyMode;
        script.MediaSizeText = mediaSize; // "0": no room asked for on the copy page
        return ImportNewSite(*m_manager, data(), *m_wizard, script);
    }

    // A folder import into an existing site; true when it ended with OK.
    bool importFolder(const QString &site, const QString &folder, int copyMode = 1)
    {
        m_wizard = wizard(4);
        m_wizard->SiteFolder = site;
        if (!m_wizard->PrepareImport())
            return false;
        TImportScript script;
        script.IndexPath = folder;
        script.CopyMode = copyMode;
        return RunImportScript(*m_wizard, script);
    }

    // How many sites the site list finds in the data folder.
    int siteCount() { return int(sites().size()); }

    // Every file of a site with its bytes, for comparing before and after.
    static QMap<QString, QByteArray> snapshot(const QString &site)
    {
        QMap<QString, QByteArray> files;
        for (const QString &name : filesBelow(site))
            files.insert(name, readFile(QDir(site).filePath(name)));
        return files;
    }

    int m_second = 7;
};

// Sets a file's modification time (seconds since the epoch).
void setTime(const QString &path, qint64 seconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0)) << path.toStdString();
}

struct stat stateOf(const QString &path)
{
    struct stat state {};
    ::stat(QFile::encodeName(path).constData(), &state);
    return state;
}

// A medium like construction-1medium whose PHOTO/PIC folder holds `extra` more photos of
// `bytes` bytes each (walked and copied with the delivered ones).
void makeMedium(const QString &cd, int extra, int bytes)
{
    copyTree(delivery(QStringLiteral("construction-1medium")), cd);
    QByteArray content(bytes, 'p');
    for (int i = 0; i < extra; ++i)
        ASSERT_TRUE(writeFile(cd + QStringLiteral("/PHOTO/PIC/X%1.JPG").arg(i, 4, 10, QLatin1Char('0')), content));
}

} // namespace

// --- a disk that fills -----------------------------------------------------------------------

TEST_F(ImportCopies, AFileSizeLimitFailsTheDriverNamingTheFileAndLeavesNoSite)
{
    // Writes past 256 KB fail with EFBIG in the driver (SIGXFSZ ignored): the documents fit, the
    // large photo does not.
    const QString cd = file(QStringLiteral("cd"));
    copyTree(delivery(QStringLiteral("construction-1medium")), cd);
    ASSERT_TRUE(writeFile(cd + "/PHOTO/PIC/P0000002.JPG", QByteArray(600 * 1024, 'j')));
    for (const char *mode : {"--copy", "--register"}) {
        SCOPED_TRACE(mode);
        const TDriverRun driver = runDriver({"--index", cd + "/INDEX_C.XML", mode}, [] {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {256 * 1024, 256 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        const QString &err = driver.err;
        if (QString::fromLatin1(mode) == QLatin1String("--copy")) {
            EXPECT_EQ(driver.exitCode, 1) << err.toStdString();
            EXPECT_TRUE(err.contains(u8("ファイルのコピーに失敗しました。"))) << err.toStdString();
            EXPECT_TRUE(err.contains("P0000002.JPG")) << err.toStdString();
            EXPECT_TRUE(QDir(data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        } else {
            // Registered where it lies, the photo is not copied: the import goes through.
            EXPECT_EQ(driver.exitCode, 0) << err.toStdString();
        }
    }
    EXPECT_EQ(siteCount(), 1);
}

TEST_F(ImportCopies, ASmallDiskThatFillsDuringTheCopyStopsTheRunAtOnceAsRoot)
{
    // The data folder is a tmpfs of 1 MB; the medium holds about 5 MB of photos.
    if (::mount("tmpfs", QFile::encodeName(data()).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct TUnmount {
        QString folder;
        ~TUnmount() { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); }
    } unmount{data()};
    const QString cd = file(QStringLiteral("cd"));
    makeMedium(cd, 80, 64 * 1024);

    const qsizetype logged = RunningInfo()->GetInfoList().size();
    TNewSiteImport result = importNew(cd + "/INDEX_C.XML", 1, QStringLiteral("0"));
    EXPECT_FALSE(result.Ok);
    ASSERT_EQ(prompts->errors.size(), 1);
    EXPECT_TRUE(prompts->errors[0].startsWith(u8("ファイルのコピーに失敗しました。"))) << prompts->errors[0].toStdString();
    EXPECT_TRUE(prompts->errors[0].contains(cd + "/PHOTO/PIC/")) << prompts->errors[0].toStdString();
    // One failure stopped the copies: not one failure a remaining file.
    const QStringList failures = RunningInfo()->GetInfoList().mid(logged).filter(u8("ファイルのコピーに失敗しました。"));
    EXPECT_EQ(failures.size(), 1) << failures.join("\n").toStdString();
    EXPECT_FALSE(view->started.contains(u8("XMLデータチェック")));
    result.Item.reset();
    EXPECT_TRUE(QDir(data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_EQ(siteCount(), 0);
}

// The data folder on a tmpfs of its own for the test's life; false (the test skips) where the
// machine does not allow mounting.
struct TDataOnTmpfs {
    QString folder;
    bool mounted = false;
    QString reason;
    TDataOnTmpfs(const QString &data, const char *size) : folder(data)
    {
        const QByteArray options = QByteArray("size=") + size;
        mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
        if (!mounted)
            reason = QStringLiteral("cannot mount a tmpfs here: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TDataOnTmpfs()
    {
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }
    // Whatever the data folder holds besides the filler.
    QStringList left() const
    {
        QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        entries.removeAll(QStringLiteral(".filler"));
        return entries;
    }
};

TEST_F(ImportCopies, AVerificationFileThatCannotBeWrittenEndsTheImportAndTheNewSiteAsRoot)
{
    // The disk is full from the start of the data check: its first verification file cannot be
    // written. The import fails with the reason, names the document without the removed site's
    // folder, and leaves no site.
    TDataOnTmpfs disk(data(), "4m");
    if (!disk.mounted)
        GTEST_SKIP() << disk.reason.toStdString();
    for (int copyMode : {1, 0}) {
        SCOPED_TRACE(copyMode == 1 ? "copy" : "register");
        prompts->errors.clear();
        view->actAt = u8("XMLデータチェック");
        view->act = [&] { ASSERT_TRUE(fillFolderLeaving(data(), 0)); };
        TNewSiteImport result = importNew(delivery(QStringLiteral("construction-1medium/INDEX_C.XML")), copyMode, QStringLiteral("0"));
        view->act = {};
        EXPECT_FALSE(result.Ok);
        EXPECT_TRUE(view->started.contains(u8("XMLデータチェック")));
        ASSERT_EQ(prompts->errors.size(), 1);
        const QString error = prompts->errors[0];
        const QString site = result.Item->GetFolder();
        EXPECT_TRUE(error.startsWith(u8("XMLファイルを保存できません。[現場の"))) << error.toStdString();
        EXPECT_TRUE(error.contains(u8("KORVELCHK_"))) << error.toStdString();
        EXPECT_TRUE(error.contains(u8("ディスクの空き容量が不足しています。"))) << error.toStdString();
        EXPECT_TRUE(error.contains(u8("データの保存場所: ") + data())) << error.toStdString();
        EXPECT_FALSE(error.contains(site)) << error.toStdString();
        result.Item.reset();
        QFile::remove(QDir(data()).filePath(QStringLiteral(".filler")));
        EXPECT_EQ(disk.left(), QStringList());
        EXPECT_EQ(siteCount(), 0);
    }
}

TEST_F(ImportCopies, TheDriverOnAFillingDiskNamesNoPathInsideTheRemovedSiteAsRoot)
{
    // Register and copy imports with less and less room: each run completes, or fails with a
    // message that names the site's documents as "現場の…" and the data location, never the
    // folder that was removed with the run.
    TDataOnTmpfs disk(data(), "4m");
    if (!disk.mounted)
        GTEST_SKIP() << disk.reason.toStdString();
    const QString index = delivery(QStringLiteral("construction-1medium/INDEX_C.XML"));
    int failures = 0;
    QSet<QString> named;
    static const QRegularExpression siteDocument(u8("現場の([^\\s\\]]+)"));
    for (const char *mode : {"--register", "--copy"}) {
        for (int freeKb = 0; freeKb <= 96; freeKb += 8) {
            SCOPED_TRACE(std::string(mode) + " with " + std::to_string(freeKb) + " KB free");
            ASSERT_TRUE(fillFolderLeaving(data(), qint64(freeKb) * 1024));
            QProcess driver;
            driver.start(QStringLiteral(KORVEL_IMPORT_DRIVER), {"--config", configPath(), "--data", data(), "--index", index,
                                                                "--kind", "0", mode, "--media-size", "0"});
            ASSERT_TRUE(driver.waitForFinished(hungRunBoundMs()));
            const QString err = QString::fromUtf8(driver.readAllStandardError());
            const QString out = QString::fromUtf8(driver.readAllStandardOutput()).trimmed();
            if (driver.exitCode() == 0) {
                // Complete: the site is there; it is removed for the next run.
                EXPECT_TRUE(QFileInfo(out + "/SITE.XML").isFile()) << out.toStdString();
                EXPECT_TRUE(DeleteDirectory(out));
            } else {
                ++failures;
                EXPECT_FALSE(err.trimmed().isEmpty());
                EXPECT_FALSE(err.contains(data() + "/")) << err.toStdString();
                for (auto it = siteDocument.globalMatch(err); it.hasNext();)
                    named.insert(it.next().captured(1));
                EXPECT_EQ(disk.left(), QStringList());
            }
            QFile::remove(QDir(data()).filePath(QStringLiteral(".filler")));
        }
    }
    EXPECT_GT(failures, 0);
    // The failures met the site's own documents, named as inside the site.
    EXPECT_TRUE(named.contains(QStringLiteral("SITE.XML")) || named.contains(QStringLiteral("WORKINFO.XML")))
        << QStringList(named.values()).join(", ").toStdString();
}

TEST(ImportPresenceRules, RulesThatCannotBeWrittenFailWithTheReasonNotAnUncheckedEntry)
{
    // The rules of a folder entry's index are written into the work folder: a full disk there
    // ends the check with the file and the reason, where the entry was once left unchecked.
    ScratchDir dir;
    const QString index = dir.file("MEET/MEET.XML");
    ASSERT_TRUE(writeFile(index, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><meetdata><m><"
                                 + u8("打合せ簿オリジナルファイル名").toUtf8() + ">M001_01.PDF</"
                                 + u8("打合せ簿オリジナルファイル名").toUtf8() + "></m></meetdata>"));
    const QString target = dir.file("work/KORVELRULE_MEET.XML");
    ASSERT_TRUE(QDir().mkpath(dir.file("work")));
    // With room the rules are written.
    EXPECT_EQ(WritePresenceRules(index, QStringLiteral("MEET"), u8("打合せ簿"), target), target);
    ASSERT_TRUE(QFile::remove(target));
    const ChildOutcome outcome = runWithFileSizeLimit(0, [&] {
        WritePresenceRules(index, QStringLiteral("MEET"), u8("打合せ簿"), target);
    });
    ASSERT_TRUE(outcome.exited) << outcome.describe().toStdString();
    ASSERT_TRUE(outcome.threw) << "rules that could not be written were taken for none to write";
    EXPECT_TRUE(outcome.message.contains(target)) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.contains(u8("ディスクの空き容量が不足しています。"))) << outcome.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
}

// --- an existing site ------------------------------------------------------------------------

TEST_F(ImportCopies, AFailedFolderImportLeavesTheExistingSiteAsItWas)
{
    TNewSiteImport first = importNew(delivery(QStringLiteral("construction-1medium/INDEX_C.XML")), 1);
    ASSERT_TRUE(first.Ok) << prompts->errors.join("\n").toStdString();
    const QString site = first.Item->GetFolder();
    const QMap<QString, QByteArray> before = snapshot(site);

    // The folder's files go wrong after the walk listed them, when the copy step starts.
    int round = 0;
    for (const TFileSpoiling &c : fileSpoilings()) {
        SCOPED_TRACE(c.what);
        const QString folder = file(QStringLiteral("ref%1/REFDOCS").arg(++round));
        copyTree(delivery(QStringLiteral("reference-folder/REFDOCS")), folder);
        const QString spoiled = folder + "/README.TXT";
        view->actAt = u8("ファイルのコピー");
        view->act = [&] { c.spoil(spoiled); };
        prompts->errors.clear();
        EXPECT_FALSE(importFolder(site, folder));
        ASSERT_EQ(prompts->errors.size(), 1);
        EXPECT_TRUE(prompts->errors[0].contains(spoiled)) << prompts->errors[0].toStdString() << " / " << spoiled.toStdString();
        EXPECT_TRUE(prompts->errors[0].startsWith(u8("ファイルのコピーに失敗しました。"))) << prompts->errors[0].toStdString();
        // SITE.XML, its documents and its copies are as they were; the run's copies are gone.
        EXPECT_EQ(snapshot(site), before);
    }
    view->act = {};
}

TEST_F(ImportCopies, AFolderImportAfterACancelledOneServesTheNewBytes)
{
    TNewSiteImport first = importNew(delivery(QStringLiteral("construction-1medium/INDEX_C.XML")), 1);
    ASSERT_TRUE(first.Ok) << prompts->errors.join("\n").toStdString();
    const QString site = first.Item->GetFolder();
    const QMap<QString, QByteArray> before = snapshot(site);
    const QString folder = file(QStringLiteral("ref/REFDOCS"));
    copyTree(delivery(QStringLiteral("reference-folder/REFDOCS")), folder);

    // Cancelled while its files are copied: the copies it made are removed.
    view->cancelAt = u8("ファイルのコピー");
    EXPECT_FALSE(importFolder(site, folder));
    EXPECT_TRUE(view->started.contains(u8("ファイルのコピー")));
    EXPECT_EQ(snapshot(site), before);
    view->cancelAt.clear();

    // The folder changes: README.TXT gets other bytes of the same size. A copy left in the
    // site by a run that was killed (the old bytes, the old time) must not be served, and one
    // that matches its source in size and time is kept.
    const QByteArray old = readFile(folder + "/README.TXT");
    QByteArray changed = old;
    changed[0] = changed[0] == 'X' ? 'Y' : 'X';
    ASSERT_TRUE(writeFile(folder + "/README.TXT", changed));
    setTime(folder + "/README.TXT", 1700000100);
    ASSERT_TRUE(writeFile(site + "/00001/README.TXT", old));
    setTime(site + "/00001/README.TXT", 1600000000);
    ASSERT_TRUE(writeFile(site + "/00001/MEMO/MEMO0001.TXT", readFile(folder + "/MEMO/MEMO0001.TXT")));
    setTime(folder + "/MEMO/MEMO0001.TXT", 1700000200);
    setTime(site + "/00001/MEMO/MEMO0001.TXT", 1700000200);
    const ino_t keptInode = stateOf(site + "/00001/MEMO/MEMO0001.TXT").st_ino;

    ASSERT_TRUE(importFolder(site, folder)) << prompts->errors.join("\n").toStdString();
    EXPECT_EQ(readFile(site + "/00001/README.TXT"), changed);
    EXPECT_EQ(stateOf(site + "/00001/README.TXT").st_mtim.tv_sec, 1700000100); // for the next comparison
    EXPECT_EQ(stateOf(site + "/00001/MEMO/MEMO0001.TXT").st_ino, keptInode);
    EXPECT_EQ(filesBelow(site + "/00001"), QStringList({"MAP/SITEMAP.JPG", "MEMO/MEMO0001.TXT", "README.TXT"}));
    TCustomXmlDocument doc;
    doc.LoadFromFile(site + "/SITE.XML");
    EXPECT_EQ(count(doc, "//contents[@id='601']/item"), 3);
}

// --- letter-case twins -----------------------------------------------------------------------

TEST_F(ImportCopies, LetterCaseTwinsKeepTheirOwnFiles)
{
    // P0000001.JPG and p0000001.jpg, both listed in PHOTO.XML, with different bytes.
    const QString cd = file(QStringLiteral("cd"));
    copyTree(delivery(QStringLiteral("construction-1medium")), cd);
    ASSERT_TRUE(QFile::rename(cd + "/PHOTO/PIC/P0000002.JPG", cd + "/PHOTO/PIC/p0000001.jpg"));
    QByteArray index = readFile(cd + "/PHOTO/PHOTO.XML");
    ASSERT_TRUE(index.contains("P0000002.JPG"));
    index.replace("P0000002.JPG", "p0000001.jpg");
    ASSERT_TRUE(writeFile(cd + "/PHOTO/PHOTO.XML", index));
    const QByteArray upper = readFile(cd + "/PHOTO/PIC/P0000001.JPG");
    const QByteArray lower = readFile(cd + "/PHOTO/PIC/p0000001.jpg");
    ASSERT_NE(upper, lower);

    for (int copyMode : {1, 0}) {
        SCOPED_TRACE(copyMode);
        TNewSiteImport result = importNew(cd + "/INDEX_C.XML", copyMode);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        const QString site = result.Item->GetFolder();
        TCustomXmlDocument doc;
        doc.LoadFromFile(site + "/SITE.XML");
        EXPECT_EQ(count(doc, "//contents[@id='301']/item"), 2);
        EXPECT_EQ(count(doc, "//contents[@id='301']//res[@name='P0000001.JPG']"), 1);
        EXPECT_EQ(count(doc, "//contents[@id='301']//res[@name='p0000001.jpg']"), 1);
        // Each item's file, found as the site finds it (exact name first), holds its own bytes.
        const QString base = copyMode == 1 ? site + "/00000" : cd;
        const QString a = ResolveStoredPath(base, QStringLiteral("PHOTO\\PIC\\P0000001.JPG"));
        const QString b = ResolveStoredPath(base, QStringLiteral("PHOTO\\PIC\\p0000001.jpg"));
        ASSERT_NE(a, b);
        EXPECT_EQ(readFile(a), upper);
        EXPECT_EQ(readFile(b), lower);
        if (copyMode == 1) {
            EXPECT_TRUE(a.startsWith(site)) << a.toStdString();
            EXPECT_TRUE(b.startsWith(site)) << b.toStdString();
        }
    }

    // A folder import into an existing site: README.TXT and readme.txt.
    TNewSiteImport host = importNew(delivery(QStringLiteral("construction-1medium/INDEX_C.XML")), 1);
    ASSERT_TRUE(host.Ok);
    const QString folder = file(QStringLiteral("ref/REFDOCS"));
    copyTree(delivery(QStringLiteral("reference-folder/REFDOCS")), folder);
    ASSERT_TRUE(writeFile(folder + "/readme.txt", "the other readme"));
    ASSERT_TRUE(importFolder(host.Item->GetFolder(), folder)) << prompts->errors.join("\n").toStdString();
    EXPECT_EQ(readFile(host.Item->GetFolder() + "/00001/README.TXT"), readFile(folder + "/README.TXT"));
    EXPECT_EQ(readFile(host.Item->GetFolder() + "/00001/readme.txt"), QByteArray("the other readme"));
}

// --- progress --------------------------------------------------------------------------------

namespace {

// Records each progress report with the number of copies the site holds at that moment.
class TCountingPrompts : public TScriptedPrompts {
public:
    QString watched; // the folder whose whole copies are counted
    struct TReport {
        int percent;
        QString text;
        int present;
    };
    QList<TReport> reports;
    void Progress(int percent, const QString &text) override
    {
        int present = 0;
        if (!watched.isEmpty())
            for (QDirIterator it(watched, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
                if (!it.next().section(QLatin1Char('/'), -1).startsWith(QLatin1String(".korvel-copy-")))
                    ++present;
        reports.append({percent, text, present});
        TScriptedPrompts::Progress(percent, text);
    }
};

} // namespace

TEST(ImportCopyProgress, TheWalkReportsCopiesCompletedNotQueued)
{
    // One folder of photos, every one copied by the workers: each report's share of the walk is
    // at most the copies already whole in the site.
    if (!RunningInfo())
        CreateApplicationInfo(1);
    ScratchDir dir;
    const QString cd = dir.file("cd");
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(writeFile(cd + QStringLiteral("/PHOTO/P%1.JPG").arg(i, 4, 10, QLatin1Char('0')), QByteArray(48 * 1024, char('a' + i % 26))));
    auto media = std::make_shared<TVirtualMediaDataSauce>();
    media->RegisterLocations = false;
    media->CopyFiles = true;
    media->SiteFolder = dir.file("site");
    auto prompts = std::make_shared<TCountingPrompts>();
    prompts->watched = dir.file("site");
    TDigitalFruitManageItemNormal item;
    item.VirtualMedia = media;
    item.MediumRoot = cd;
    item.PrivateFolder = QStringLiteral("PHOTO");
    item.ManageName = u8("写真管理ファイル");
    item.Prompts = prompts;
    ASSERT_TRUE(item.GatherFiles());

    // Once GatherFiles returns every copy is whole: the next step starts after its copies.
    EXPECT_EQ(filesBelow(dir.file("site/00000/PHOTO")).size(), kFiles);
    int walkReports = 0;
    int last = -1;
    bool counted = false;
    for (const auto &r : prompts->reports) {
        if (r.text.contains(u8("のメディアを読込中"))) {
            counted = counted || r.text.contains(QStringLiteral("(%1 ").arg(kFiles));
            continue;
        }
        ++walkReports;
        // The count of copies done in the text is never more than the copies whole in the site.
        static const QRegularExpression counted(
            u8("^写真管理ファイル のファイルコピー \\((\\d+) / (\\d+)\\) ([\\d.]+) / ([\\d.]+) MB$"));
        const QRegularExpressionMatch m = counted.match(r.text);
        ASSERT_TRUE(m.hasMatch()) << r.text.toStdString();
        EXPECT_EQ(m.captured(2).toInt(), kFiles);
        EXPECT_LE(m.captured(1).toInt(), r.present);
        EXPECT_GE(r.percent, last) << "the bar went back";
        last = r.percent;
        // The bar counts the copied share of the files in progress too: at most one file a worker
        // (four) beyond the copies whole in the site, never the copies merely queued.
        EXPECT_LE(r.percent * kFiles / 100, r.present + 4) << "reported " << r.percent << "% with " << r.present << " copies";
        EXPECT_LE(m.captured(3).toDouble(), m.captured(4).toDouble()) << r.text.toStdString();
    }
    EXPECT_TRUE(counted) << "the count of the entries read was not shown";
    EXPECT_GE(walkReports, kFiles);
    EXPECT_EQ(last, 100);
}

TEST_F(ImportCopies, TheFolderCopyStepReportsFilesAndBytesCopied)
{
    TNewSiteImport host = importNew(delivery(QStringLiteral("construction-1medium/INDEX_C.XML")), 1);
    ASSERT_TRUE(host.Ok);
    const QString site = host.Item->GetFolder();
    const QString folder = file(QStringLiteral("many"));
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/D%1/F%2.PDF").arg(i % 7).arg(i, 4, 10, QLatin1Char('0')),
                              QByteArray(16 * 1024 + i * 64, 'd')));
    auto counting = std::make_shared<TCountingPrompts>();
    counting->watched = site + "/00001";
    prompts = counting;
    ASSERT_TRUE(importFolder(site, folder)) << prompts->errors.join("\n").toStdString();
    static const QRegularExpression done(QStringLiteral("のファイルコピー \\((\\d+) / (\\d+)\\) ([\\d.]+) / ([\\d.]+) MB$"));
    int last = -1;
    int copyReports = 0;
    int lastFiles = -1;
    for (const auto &r : counting->reports) {
        const QRegularExpressionMatch m = done.match(r.text);
        if (!m.hasMatch())
            continue;
        ++copyReports;
        EXPECT_EQ(m.captured(2).toInt(), kFiles);
        EXPECT_LE(m.captured(1).toInt(), r.present);
        EXPECT_GE(r.percent, last);
        last = r.percent;
        lastFiles = m.captured(1).toInt();
    }
    EXPECT_GE(copyReports, kFiles);
    EXPECT_EQ(last, 100);
    EXPECT_EQ(lastFiles, kFiles);
    EXPECT_EQ(filesBelow(site + "/00001").size(), kFiles);
}

TEST_F(ImportCopies, TheGatherProgressNamesOnlyDeliveredEntriesAndItsCountOnlyGrows)
{
    // The shipped list has three versions of the construction index (INDE_C05, C04, C03); the
    // delivery holds INDE_C04.DTD. Every version's entry walks the medium root, but the texts
    // name only the entry the delivery has, and the copy count runs on from entry to entry.
    auto counting = std::make_shared<TCountingPrompts>();
    prompts = counting;
    TNewSiteImport host = importNew(delivery(QStringLiteral("construction-1medium/INDEX_C.XML")), 1);
    ASSERT_TRUE(host.Ok) << prompts->errors.join("\n").toStdString();
    static const QRegularExpression copy(QStringLiteral("^(.*) のファイルコピー \\((\\d+) / (\\d+)\\) "));
    int copyReports = 0;
    int lastDone = -1;
    int lastTotal = -1;
    QStringList named;
    for (const auto &r : counting->reports) {
        SCOPED_TRACE(r.text.toStdString());
        for (const char *absent : {"INDE_C05.DTD", "INDE_C03.DTD", "PHOTO04.DTD", "DRAWF05.DTD", "DRAWF03.DTD"})
            EXPECT_FALSE(r.text.contains(QString::fromUtf8(absent)));
        const QRegularExpressionMatch m = copy.match(r.text);
        if (!m.hasMatch())
            continue;
        ++copyReports;
        if (!named.contains(m.captured(1)))
            named << m.captured(1);
        EXPECT_GE(m.captured(2).toInt(), lastDone);
        EXPECT_GE(m.captured(3).toInt(), lastTotal);
        EXPECT_LE(m.captured(2).toInt(), m.captured(3).toInt());
        lastDone = m.captured(2).toInt();
        lastTotal = m.captured(3).toInt();
    }
    EXPECT_GT(copyReports, 0);
    EXPECT_TRUE(named.contains(u8("工事管理ファイル（INDE_C04.DTD）"))) << named.join(" | ").toStdString();
}

TEST_F(ImportCopies, TheBarCoversEveryEntryOfTheDeliveryInEachStepAndOnlyGoesForward)
{
    // A delivery of several entries (index, photos, drawings) with files of some size in two of
    // them: every value the bar is given in a step of the wizard only goes forward; while the
    // medium is read and copied it runs from the first entry to 100 % at the last, and the count
    // and the megabytes of each report are those of the whole delivery and agree with the bar.
    const QString cd = file(QStringLiteral("cd"));
    copyTree(delivery(QStringLiteral("construction-1medium")), cd);
    constexpr int kPhotos = 12;
    constexpr int kDrawings = 6;
    for (int i = 0; i < kPhotos; ++i)
        ASSERT_TRUE(writeFile(cd + QStringLiteral("/PHOTO/PIC/X%1.JPG").arg(i, 3, 10, QLatin1Char('0')),
                              QByteArray(256 * 1024, char('p' + i % 8))));
    for (int i = 0; i < kDrawings; ++i)
        ASSERT_TRUE(writeFile(cd + QStringLiteral("/DRAWINGF/X%1.P21").arg(i, 3, 10, QLatin1Char('0')),
                              QByteArray(512 * 1024, char('d' + i % 8))));
    // Every report with the step of the wizard it belongs to.
    struct TSteppedPrompts : TCountingPrompts {
        const QStringList *started = nullptr;
        QStringList steps;
        void Progress(int percent, const QString &text) override
        {
            steps << (started->isEmpty() ? QString() : started->last());
            TCountingPrompts::Progress(percent, text);
        }
    };
    auto counting = std::make_shared<TSteppedPrompts>();
    counting->started = &view->started;
    prompts = counting;
    TNewSiteImport host = importNew(cd + "/INDEX_C.XML", 1);
    ASSERT_TRUE(host.Ok) << prompts->errors.join("\n").toStdString();

    // Within every step of the wizard (reading the media, the data check, the analysis, the
    // site's data) the bar only goes forward, over all the step's entries and files.
    {
        QMap<QString, int> lastOfStep;
        for (qsizetype i = 0; i < counting->reports.size(); ++i) {
            const QString &step = counting->steps.at(i);
            const int percent = counting->reports[i].percent;
            EXPECT_GE(percent, lastOfStep.value(step, 0))
                << "the bar went back in step " << step.toStdString() << " at: " << counting->reports[i].text.toStdString();
            lastOfStep[step] = percent;
        }
        EXPECT_GE(lastOfStep.size(), 4) << lastOfStep.keys().join(" | ").toStdString();
    }

    // The gathering: from the first count of the medium to the last copy report.
    static const QRegularExpression copy(QStringLiteral("のファイルコピー \\((\\d+) / (\\d+)\\) ([\\d.]+) / ([\\d.]+) MB$"));
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < counting->reports.size(); ++i) {
        if (first < 0 && counting->reports[i].text.contains(u8("のメディアを読込中")))
            first = i;
        if (copy.match(counting->reports[i].text).hasMatch())
            last = i;
    }
    ASSERT_GE(first, 0);
    ASSERT_GT(last, first);
    QStringList given; // every value the bar was given, for the failure message
    for (qsizetype i = first; i <= last; ++i)
        given << QStringLiteral("%1% %2").arg(counting->reports[i].percent).arg(counting->reports[i].text);
    SCOPED_TRACE(given.join(QLatin1Char('\n')).toStdString());

    int lastPercent = -1;
    int lastDone = -1;
    int total = -1;
    double megabytes = -1;
    QStringList named;
    for (qsizetype i = first; i <= last; ++i) {
        const auto &r = counting->reports[i];
        EXPECT_GE(r.percent, lastPercent) << "the bar went back at: " << r.text.toStdString();
        lastPercent = r.percent;
        const QRegularExpressionMatch m = copy.match(r.text);
        if (!m.hasMatch())
            continue;
        const QString entry = r.text.section(u8(" のファイルコピー"), 0, 0);
        if (!named.contains(entry))
            named << entry;
        // The count and the megabytes are the whole delivery's from the first report on.
        if (total < 0) {
            total = m.captured(2).toInt();
            megabytes = m.captured(4).toDouble();
        }
        EXPECT_EQ(m.captured(2).toInt(), total) << r.text.toStdString();
        EXPECT_EQ(m.captured(4).toDouble(), megabytes) << r.text.toStdString();
        EXPECT_GE(m.captured(1).toInt(), lastDone) << r.text.toStdString();
        lastDone = m.captured(1).toInt();
        // The bar follows the bytes copied: the text's megabytes (rounded to 0.1) say the same.
        const double copied = m.captured(3).toDouble() / megabytes * 100.0;
        EXPECT_NEAR(r.percent, copied, 0.1 / megabytes * 100.0 + 1.0) << r.text.toStdString();
    }
    EXPECT_GE(named.size(), 2) << named.join(" | ").toStdString();
    EXPECT_GE(megabytes, (kPhotos * 0.25 + kDrawings * 0.5) - 0.05);
    EXPECT_EQ(lastPercent, 100);
    EXPECT_EQ(lastDone, total);
}
