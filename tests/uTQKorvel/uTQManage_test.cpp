/*
 * Tests TManageManager and its items over scratch installs. CreateItem makes a numbered site
 * folder under a creation lock and the test copies the documents in. AddItem then writes the id,
 * drops the lock and lists the site. Scans list only real folders holding both WORKINFO.XML and
 * SITE.XML, with limits on document type, size and attributes. Further tests cover lookup,
 * deletion, bind settings, the site-list XML and concurrent readers. Fixture injects a GUID queue,
 * a lock-wait counter, step callbacks and a file-system sync hook, so each step's order can be
 * observed from outside.
 */
#include "FailingDisk.h"
#include "HostileDocuments.h"
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQKorvel.h"
#include "uTQManage.h"
#include "uTQXml.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using korvel::test::EventWait;
using korvel::test::configPath;
using korvel::test::fixturePath;
using korvel::test::readFile;
using korvel::test::ScratchDir;
using korvel::test::writeFile;

namespace {

// The limit message says the maximum number of records has been reached; the cancel message says
// another user cancelled the operation. Both are compared verbatim.
const char *const kMaxMessage = "作成可能な管理情報の最大数に達しています。";
const char *const kCancelMessage = "他のユーザーにより操作がキャンセルされました。";

// A scratch installation of an edition with its own log and a GUID source that counts up.
struct Fixture {
    // Edition 4 by default, which the edition table marks as allowing many sites; edition 3 allows
    // one.
    explicit Fixture(int edition = 4)
    {
        TApplicationInfoOptions o;
        o.programFolder = dir.file("prog");
        o.tempFolder = dir.file("tmp");
        QDir().mkpath(o.programFolder);
        // CONFIG is created so tests can copy MGSETINF.XML into GetSystemConfigFolder, which
        // defaults to prog/CONFIG.
        QDir().mkpath(dir.file("prog/CONFIG"));
        info = MakeApplicationInfo(edition, o);
        // A log of its own lets each test read exactly the lines its manager wrote.
        log = std::make_shared<TApplicatioRunningInfo>();
        options.runningInfo = log;
        // Each call is only counted, so tests see how often the manager would have waited, without
        // any delay.
        options.lockFailWait = [this] { ++waits; };
        // Queued GUIDs are handed out first; once the queue is empty, random ones follow.
        options.newGuid = [this] { return nextGuids.isEmpty() ? QUuid::createUuid() : nextGuids.takeFirst(); };
    }
    // A fresh manager over the same info and the current options; tests that change options call
    // make() again.
    std::shared_ptr<TManageManager> make() { return std::make_shared<TManageManager>(info, options); }
    // The data folder, or a path below it; never with a trailing slash.
    QString data(const QString &rel = QString()) const { return dir.file("data") + (rel.isEmpty() ? "" : "/" + rel); }
    void addSite(const QString &folder, const QString &fixtureSite)
    {
        // copyFolderTree returns the paths it could not copy, so any entry fails the test.
        const QStringList failed = korvel::test::copyFolderTree(fixturePath("manage/sites/" + fixtureSite), folder);
        ASSERT_TRUE(failed.isEmpty()) << failed.join(", ").toStdString();
    }

    ScratchDir dir;
    IApplicationInfoPtr info;
    std::shared_ptr<TApplicatioRunningInfo> log;
    TManageManagerOptions options;
    int waits = 0;
    QList<QUuid> nextGuids;
};

// Holds mgcreate.loc of a folder the way another program would.
struct ForeignLock {
    explicit ForeignLock(const QString &folder)
    {
        // O_CLOEXEC keeps the descriptor out of child processes; the file is created if it does
        // not exist.
        fd = ::open(QFile::encodeName(folder + "/mgcreate.loc").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // F_OFD_SETLK takes a non-blocking write lock on the whole file (l_start and l_len are
        // zero from memset). The lock belongs to this open file description, so it conflicts with
        // any other open of the file, including one made by the manager in this same process.
        held = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    }
    // Closing the descriptor drops the lock; the lock file itself stays.
    ~ForeignLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    bool held = false;
};

// Returns the TQError message, or an empty string if f returns normally; other exceptions
// propagate.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const TQError &e) {
        return e.Message();
    }
    return QString();
}

// A minimal WORKINFO.XML with an empty MGID and the escaped name. The 開始日 field is added only when
// startDate is not empty, otherwise the property item has no fields.
QString workInfoWithName(const QString &name, const QString &startDate)
{
    QString props = startDate.isEmpty() ? QString()
                                        : QString("<sf name=\"開始日\" code=\"\" value=\"%1\" group=\"\" comment=\"\"/>").arg(startDate);
    return QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><site><contents id=\"-2\" name=\"管理情報\">"
                   "<item id=\"-201\" name=\"管理情報\"><sf name=\"MGID\" value=\"\"/><sf name=\"名称\" value=\"%1\"/></item>"
                   "<item id=\"-202\" name=\"管理情報プロパティ\">%2</item></contents></site>")
        .arg(name.toHtmlEscaped(), props);
}

// A folder is listed only with both documents present; the SITE.XML content is a stub.
void writeSite(const QString &folder, const QString &workInfo)
{
    ASSERT_TRUE(writeFile(folder + "/WORKINFO.XML", workInfo.toUtf8()));
    ASSERT_TRUE(writeFile(folder + "/SITE.XML", "<site/>"));
}

} // namespace

TEST(ManageCreate, NumbersAndLimit)
{
    struct Case {
        int edition;
        QStringList present;
        QString expected; // empty: the limit message
    };
    // Edition 3 with 00001 present is at its limit. An empty data folder gives 00001. Edition 4
    // fills the lowest gap, 00002 between 00001 and 00003.
    const Case cases[] = {
        {3, {"00001"}, ""},
        {3, {}, "00001"},
        {4, {"00001", "00003"}, "00002"},
        {4, {"00001"}, "00002"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edition);
        SCOPED_TRACE(c.present.join(",").toStdString());
        Fixture f(c.edition);
        for (const QString &n : c.present)
            QDir().mkpath(f.data(n));
        auto manager = f.make();
        if (c.expected.isEmpty()) {
            EXPECT_EQ(errorOf([&] { manager->CreateItem(f.data()); }), QString::fromUtf8(kMaxMessage));
            continue;
        }
        IManageItemPtr item = manager->CreateItem(f.data());
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetFolder(), f.data(c.expected));
        EXPECT_EQ(item->GetBaseFolder(), f.data());
        EXPECT_TRUE(item->IsLocked());
        // The new item holds the creation lock, and its mgcreate.loc exists on disk.
        EXPECT_TRUE(QFileInfo::exists(f.data(c.expected + "/mgcreate.loc")));
        // The id is a braced GUID in upper-case hex.
        EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$")
                        .match(item->GetId())
                        .hasMatch())
            << item->GetId().toStdString();
        // CreateItem does not list the item, and the lock was taken without a single wait.
        EXPECT_EQ(manager->GetCount(), 0);
        EXPECT_EQ(f.waits, 0);
        manager->DeleteItem(0); // outside the list: the new record is not in it
        // The out-of-range delete did nothing, so the new folder is still there.
        EXPECT_TRUE(QFileInfo(item->GetFolder()).isDir());
    }
}

TEST(ManageCreate, IdDiffersFromListedRecordsAndIsUpperCase)
{
    Fixture f;
    f.addSite(f.data("00001"), "00001");
    auto manager = f.make();
    ASSERT_TRUE(manager->AddSearchFolder(f.data(), "default"));
    manager->SetActive(true);
    ASSERT_EQ(manager->GetCount(), 1);
    f.nextGuids = {QUuid("{11111111-1111-1111-1111-111111111111}"), QUuid("{abcdef01-2345-6789-abcd-ef0123456789}")};
    IManageItemPtr item = manager->CreateItem(f.data());
    EXPECT_EQ(item->GetId(), "{ABCDEF01-2345-6789-ABCD-EF0123456789}");
    // 00001 is taken by the listed site, so the number is 00002.
    EXPECT_EQ(item->GetFolder(), f.data("00002"));
}

TEST(ManageCreate, ForeignLockCancelsAndLeavesTheFolder)
{
    Fixture f;
    std::unique_ptr<ForeignLock> foreign;
    // Runs right after the folder is made, so the foreign lock is on mgcreate.loc before the
    // manager tries to take it.
    f.options.afterFolderCreated = [&](const QString &folder) { foreign = std::make_unique<ForeignLock>(folder); };
    auto manager = f.make();
    EXPECT_EQ(errorOf([&] { manager->CreateItem(f.data()); }), QString::fromUtf8(kCancelMessage));
    ASSERT_TRUE(foreign && foreign->held);
    // One wait was counted before the manager gave up with the cancel message.
    EXPECT_EQ(f.waits, 1);
    EXPECT_TRUE(QFileInfo(f.data("00001")).isDir());
    // The folder and its lock file are left for the other program.
    EXPECT_TRUE(QFileInfo::exists(f.data("00001/mgcreate.loc")));

    // Once the other program is done, the next creation takes the next number.
    foreign.reset();
    f.options.afterFolderCreated = nullptr;
    // With the foreign lock gone and a new manager made without the hook, 00001 still exists, so
    // 00002 is used.
    IManageItemPtr item = f.make()->CreateItem(f.data());
    EXPECT_EQ(item->GetFolder(), f.data("00002"));
}

TEST(ManageCreate, AddItemWritesIdAndDroppedRecordTakesItsFolder)
{
    Fixture f;
    auto manager = f.make();
    {
        // Created but never added: when the pointer goes out of scope the folder is deleted, even
        // with a document inside.
        IManageItemPtr dropped = manager->CreateItem(f.data());
        ASSERT_TRUE(QFile::copy(configPath("WORKINFO.XML"), dropped->GetFolder() + "/WORKINFO.XML"));
        EXPECT_EQ(dropped->GetFolder(), f.data("00001"));
    }
    EXPECT_FALSE(QFileInfo::exists(f.data("00001")));

    // The number freed by the dropped record is taken again.
    IManageItemPtr item = manager->CreateItem(f.data());
    ASSERT_EQ(item->GetFolder(), f.data("00001"));
    ASSERT_TRUE(QFile::copy(configPath("WORKINFO.XML"), item->GetFolder() + "/WORKINFO.XML"));
    ASSERT_TRUE(QFile::copy(configPath("SITE.XML"), item->GetFolder() + "/SITE.XML"));
    // AddItem unlocks the item, deletes mgcreate.loc and lists the item at index 0.
    manager->AddItem(item);
    EXPECT_FALSE(item->IsLocked());
    EXPECT_FALSE(QFileInfo::exists(item->GetFolder() + "/mgcreate.loc"));
    ASSERT_EQ(manager->GetCount(), 1);
    EXPECT_EQ(manager->GetItem(0), item);
    EXPECT_EQ(item->GetIndex(), 0);

    TCustomXmlDocument doc;
    doc.LoadFromFile(item->GetFolder() + "/WORKINFO.XML");
    // The MGID written into WORKINFO.XML equals the item's id.
    EXPECT_EQ(SelectNode(doc, "site/contents[@name='管理情報']/item[@name='管理情報']/sf[@name='MGID']").GetAttribute("value"),
              item->GetId());
    item.reset();
    manager.reset();
    EXPECT_TRUE(QFileInfo(f.data("00001/WORKINFO.XML")).isFile()); // an added record keeps its folder
}

// A new site stays hidden from the scan until its WORKINFO.XML is final: the bound values and
// then the id are written while the creation lock is held, and the lock goes last.
TEST(ManageCreate, ANewSiteIsListedOnlyOnceItsWorkInfoIsFinal)
{
    Fixture f;
    ASSERT_TRUE(QFile::copy(configPath("MGSETINF.XML"), f.info->GetSystemConfigFolder() + "/MGSETINF.XML"));
    // Another program's scan of the same data folder.
    auto scan = [&] {
        auto other = f.make();
        other->AddSearchFolder(f.data(), "default");
        other->SetActive(true);
        return other->GetCount();
    };
    int shownCalls = 0;
    QString idAtShow, startAtShow, ordererAtShow;
    int listedAtShow = -1;
    // Runs once the id is written but before the lock goes, so here the scan must still see
    // nothing and the folder must still report Running.
    f.options.beforeSiteShown = [&](const QString &folder) {
        // Stopped at the last step before the lock goes: the document is final, the site hidden.
        ++shownCalls;
        listedAtShow = scan();
        TCustomXmlDocument work;
        work.LoadFromFile(folder + "/WORKINFO.XML");
        idAtShow = SelectNode(work, "//sf[@name='MGID']").GetAttribute("value");
        startAtShow = SelectNode(work, "//sf[@name='開始日']").GetAttribute("value");
        ordererAtShow = SelectNode(work, "//sf[@name='発注者']").GetAttribute("value");
        EXPECT_EQ(SiteCreationState(folder), TSiteCreation::Running);
    };
    auto manager = f.make();
    IManageItemPtr item = manager->CreateItem(f.data());
    ASSERT_TRUE(QFile::copy(configPath("WORKINFO.XML"), item->GetFolder() + "/WORKINFO.XML"));
    ASSERT_TRUE(QFile::copy(fixturePath("manage/shipped/SITE.XML"), item->GetFolder() + "/SITE.XML"));
    // Locked and without bound values: not listed.
    EXPECT_EQ(scan(), 0);
    ASSERT_TRUE(item->ApplyBindSettings());
    // The bound values are written while the lock is still held, so the site stays hidden.
    EXPECT_EQ(scan(), 0) << "listed with the bound values but without its id";
    manager->AddItem(item);
    EXPECT_EQ(shownCalls, 1);
    EXPECT_EQ(listedAtShow, 0);
    EXPECT_EQ(idAtShow, item->GetId());
    // The start date and the orderer were filled in by ApplyBindSettings before the hook ran.
    EXPECT_EQ(startAtShow, "2003-06-01");
    EXPECT_EQ(ordererAtShow, "東部国道事務所");
    // Once the lock is gone, the site is listed.
    EXPECT_EQ(scan(), 1);
}

// The sync that ends the creation comes after the last step (the id written, the lock file gone),
// and the site is added only when it succeeds; a failed sync keeps the site locked and hidden, and
// the dropped record takes its folder.
TEST(ManageCreate, ANewSiteIsOnTheDiskWhenItIsAdded)
{
    // Restores the default sync even when an ASSERT ends the test early.
    struct TSyncGuard {
        ~TSyncGuard() { SetFileSystemSync({}); }
    } restore;
    const struct {
        const char *name;
        int syncError;
    } cases[] = {{"synced", 0}, {"sync fails", EIO}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto manager = f.make();
        IManageItemPtr item = manager->CreateItem(f.data());
        const QString folder = item->GetFolder();
        ASSERT_TRUE(QFile::copy(configPath("WORKINFO.XML"), folder + "/WORKINFO.XML"));
        ASSERT_TRUE(QFile::copy(configPath("SITE.XML"), folder + "/SITE.XML"));
        int syncs = 0;
        bool lockGoneAtSync = false;
        QString idAtSync;
        // The hook gets a descriptor. It checks that the descriptor is on the site's file system,
        // that the lock file is already gone and that MGID is already written, so the sync is the
        // last step. The returned errno decides whether the sync succeeds.
        SetFileSystemSync([&](int fd) {
            ++syncs;
            struct stat st {};
            EXPECT_EQ(::fstat(fd, &st), 0);
            struct stat site {};
            EXPECT_EQ(::stat(QFile::encodeName(folder).constData(), &site), 0);
            EXPECT_EQ(st.st_dev, site.st_dev) << "the sync is of another file system";
            lockGoneAtSync = !QFileInfo::exists(folder + "/mgcreate.loc");
            TCustomXmlDocument work;
            work.LoadFromFile(folder + "/WORKINFO.XML");
            idAtSync = SelectNode(work, "//sf[@name='MGID']").GetAttribute("value");
            return c.syncError;
        });
        const QString error = errorOf([&] { manager->AddItem(item); });
        // Cleared at once so the next case starts with the default sync.
        SetFileSystemSync({});
        EXPECT_EQ(syncs, 1);
        EXPECT_TRUE(lockGoneAtSync);
        EXPECT_EQ(idAtSync, item->GetId());
        if (c.syncError == 0) {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_FALSE(item->IsLocked());
            EXPECT_EQ(manager->GetCount(), 1);
            EXPECT_EQ(SiteCreationState(folder), TSiteCreation::None);
            continue;
        }
        // A failed sync is reported with the folder and the description of EIO.
        EXPECT_TRUE(error.contains("管理情報をディスクに書き込めません。")) << error.toStdString();
        EXPECT_TRUE(error.contains(folder)) << error.toStdString();
        EXPECT_TRUE(error.contains("I/Oエラー")) << error.toStdString();
        // After the failure the item still counts as locked and is not listed, though its lock
        // file was already gone at the sync; releasing it deletes the folder.
        EXPECT_TRUE(item->IsLocked());
        EXPECT_EQ(manager->GetCount(), 0);
        item.reset();
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
}

// The id cannot be written (the disk is full): the site keeps its lock and stays hidden, its
// WORKINFO.XML as it was, and the failure names the file and says the space ran out.
TEST(ManageCreate, AFullDiskWhenTheIdIsWrittenKeepsTheNewSiteHidden)
{
    Fixture f;
    auto manager = f.make();
    IManageItemPtr item = manager->CreateItem(f.data());
    const QString work = item->GetFolder() + "/WORKINFO.XML";
    ASSERT_TRUE(QFile::copy(configPath("WORKINFO.XML"), work));
    ASSERT_TRUE(QFile::copy(configPath("SITE.XML"), item->GetFolder() + "/SITE.XML"));
    const QByteArray before = readFile(work);
    // The body runs under a file-size limit of 100, so writing the id into WORKINFO.XML fails. The
    // outcome tells whether it exited, whether it threw, and with what message. The body throws on
    // its own if the item ended up listed or unlocked, and the message checks below tell that
    // apart from the write error.
    const korvel::test::ChildOutcome outcome = korvel::test::runWithFileSizeLimit(100, [&] {
        manager->AddItem(item);
        if (manager->GetCount() != 0 || !item->IsLocked())
            throw std::runtime_error("listed or unlocked after a failed write");
    });
    ASSERT_TRUE(outcome.exited) << outcome.describe().toStdString();
    ASSERT_TRUE(outcome.threw) << "the id was reported written";
    EXPECT_TRUE(outcome.message.contains(work)) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.contains("容量")) << outcome.message.toStdString();
    // The failed write leaves WORKINFO.XML byte for byte as it was and keeps the lock file;
    // neither a new scan nor this manager lists the site.
    EXPECT_EQ(readFile(work), before);
    EXPECT_TRUE(QFileInfo::exists(item->GetFolder() + "/mgcreate.loc"));
    auto other = f.make();
    other->AddSearchFolder(f.data(), "default");
    other->SetActive(true);
    EXPECT_EQ(other->GetCount(), 0);
    EXPECT_EQ(manager->GetCount(), 0);
}

// The bind settings of an existing site saved onto a full disk: WORKINFO.XML stays byte for byte
// and the message says why.
TEST(ManageBind, AFullDiskKeepsTheWorkInfoOfAnExistingSiteAsRoot)
{
    // A 2 MiB tmpfs; the test is skipped with the reason when it cannot be mounted.
    korvel::test::SmallTmpfs disk(2 * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    Fixture f;
    ASSERT_TRUE(QFile::copy(configPath("MGSETINF.XML"), f.info->GetSystemConfigFolder() + "/MGSETINF.XML"));
    const QString site = disk.file("data/00001");
    ASSERT_TRUE(QDir().mkpath(site));
    ASSERT_TRUE(QFile::copy(configPath("WORKINFO.XML"), site + "/WORKINFO.XML"));
    ASSERT_TRUE(QFile::copy(fixturePath("manage/shipped/SITE.XML"), site + "/SITE.XML"));
    auto manager = f.make();
    manager->AddSearchFolder(disk.file("data"), "default");
    manager->SetActive(true);
    ASSERT_EQ(manager->GetCount(), 1);
    const QByteArray before = readFile(site + "/WORKINFO.XML");
    // No free space is left on the small disk.
    ASSERT_TRUE(disk.fillLeaving(0));
    const QString message = errorOf([&] { manager->GetItem(0)->ApplyBindSettings(); });
    EXPECT_TRUE(message.contains(site + "/WORKINFO.XML")) << message.toStdString();
    EXPECT_TRUE(message.contains("ディスクの空き容量が不足しています。")) << message.toStdString();
    EXPECT_EQ(readFile(site + "/WORKINFO.XML"), before);
    // No temporary file is left beside the two documents.
    EXPECT_EQ(disk.entries("data/00001"), QStringList({"SITE.XML", "WORKINFO.XML"}));
}

TEST(ManageScan, LaterFolderOfAKeyCancelAndSkippedFolders)
{
    Fixture f;
    const QString early = f.data("early"), late = f.data("late");
    f.addSite(early + "/00001", "00001");
    f.addSite(late + "/00001", "00001");
    f.addSite(late + "/00002", "00002");
    f.addSite(late + "/00004", "00001");
    QDir().mkpath(late + "/00003");
    ASSERT_TRUE(writeFile(late + "/00003/SITE.XML", "<site/>"));           // no WORKINFO.XML
    ASSERT_TRUE(writeFile(late + "/00000/WORKINFO.XML", "<site/>"));       // no SITE.XML
    auto manager = f.make();
    ASSERT_TRUE(manager->AddSearchFolder(early, "default"));
    // "DEFAULT" matches the key "default" ignoring case, and the later folder takes the key's
    // place, so one search folder remains. A missing folder is refused.
    ASSERT_TRUE(manager->AddSearchFolder(late, "DEFAULT"));
    EXPECT_FALSE(manager->AddSearchFolder(f.data("missing"), "other"));
    ASSERT_EQ(manager->SearchFolders().size(), 1);

    QStringList seen;
    // Cancelling on the second site stops the scan, so 00004 is never read. 00000 and 00003 each
    // lack a document and are never offered.
    manager->SetOnAdd([&](IManageManager *sender, const IManageItemPtr &item, bool &cancel) {
        EXPECT_EQ(sender, manager.get());
        seen << item->GetFolder();
        cancel = seen.size() == 2;
    });
    manager->SetActive(true);
    EXPECT_TRUE(manager->IsActive());
    EXPECT_EQ(seen, QStringList({late + "/00001", late + "/00002"}));
    ASSERT_EQ(manager->GetCount(), 2);
    EXPECT_EQ(manager->GetLoadedCount(), 2);
    IManageItemPtr second = manager->GetItem(1);
    EXPECT_EQ(second->GetIndex(), 1);
    // The base folder is reported with a trailing slash.
    EXPECT_EQ(second->GetBaseFolder(), late + "/");
    EXPECT_EQ(second->GetSearchKey(), "default"); // the key keeps its first spelling
    EXPECT_EQ(second->GetId(), "{22222222-2222-2222-2222-222222222222}"); // "mgid" matches ignoring case
    EXPECT_EQ(second->GetName(), "A&B <x>");
    EXPECT_EQ(second->GetCode(), "C-\"2\"");
    EXPECT_TRUE(second->IsWritable());
    EXPECT_FALSE(second->IsLocked());
    // Indexes out of range give null rather than throwing.
    EXPECT_FALSE(manager->GetItem(2));
    EXPECT_FALSE(manager->GetItem(-1));

    // Without a handler nothing cancels: every site with both documents is read.
    manager->SetActive(false);
    EXPECT_EQ(manager->GetCount(), 0);
    EXPECT_EQ(manager->GetLoadedCount(), 0);
    EXPECT_TRUE(manager->SearchFolders().isEmpty());
    manager->SetOnAdd(nullptr);
    manager->AddSearchFolder(late, "default");
    manager->SetActive(true);
    ASSERT_EQ(manager->GetCount(), 3);
    EXPECT_EQ(manager->GetItem(2)->GetFolder(), late + "/00004");
    // With no handler set, the loaded count stays 0 even though three sites are listed.
    EXPECT_EQ(manager->GetLoadedCount(), 0);
}

// Adds a good site after the broken one in data/00002 and scans the data folder: both good sites
// are listed, the second from data/00003.
static std::shared_ptr<TManageManager> scanPastBrokenSite(Fixture &f)
{
    // Copies the fixture site "00002" into 00003. Exactly two listed sites means the caller put a
    // good site in 00001 and something unlistable in 00002; the if keeps GetItem(1) from being
    // read when the count is wrong.
    f.addSite(f.data("00003"), "00002");
    auto manager = f.make();
    manager->AddSearchFolder(f.data(), "default");
    manager->SetActive(true);
    EXPECT_EQ(manager->GetCount(), 2);
    if (manager->GetCount() == 2) {
        EXPECT_EQ(manager->GetItem(1)->GetFolder(), f.data("00003"));
    }
    return manager;
}

TEST(ManageScan, UnreadableWorkInfoIsLoggedAndSkipped)
{
    Fixture f;
    f.addSite(f.data("00001"), "00001");
    // Malformed XML: the tag is never closed.
    writeSite(f.data("00002"), "<site><unclosed></site>");
    auto manager = scanPastBrokenSite(f);
    const QStringList entries = f.log->GetInfoList();
    // One log line starts with "Error" and names the broken folder; the scan goes on to 00003.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].startsWith("Error")) << entries[0].toStdString();
    EXPECT_TRUE(entries[0].contains(f.data("00002"))) << entries[0].toStdString();
}

// A WORKINFO.XML whose document type declares anything is refused unread: the site is listed as
// unreadable with the reason, and the sites after it are read.
TEST(ManageScan, AWorkInfoThatDeclaresADocumentTypeIsListedAsUnreadable)
{
    // Each document variant gets a fresh fixture, so its result is checked on its own.
    for (const korvel::test::THostileDocument &d : korvel::test::HostileDocuments("site")) {
        SCOPED_TRACE(d.what);
        Fixture f;
        f.addSite(f.data("00001"), "00001");
        QDir().mkpath(f.data("00002"));
        korvel::test::WriteHostile(f.data("00002"), "WORKINFO.XML", d);
        ASSERT_TRUE(writeFile(f.data("00002/SITE.XML"), "<site/>"));
        auto manager = scanPastBrokenSite(f);
        const QList<IManageManager::TUnreadableSite> unreadable = manager->UnreadableSites();
        ASSERT_EQ(unreadable.size(), 1);
        EXPECT_EQ(unreadable[0].folder, f.data("00002"));
        // The reason names the document type declaration (DOCTYPE).
        EXPECT_TRUE(unreadable[0].reason.contains("文書型宣言（DOCTYPE）")) << unreadable[0].reason.toStdString();
        // Switched off, the list forgets them with the sites.
        manager->SetActive(false);
        EXPECT_TRUE(manager->UnreadableSites().isEmpty());
    }
}

// WORKINFO.XML is bounded at the size such files have: a file of a thousand fields is read; one
// past a mebibyte or with elements of too many attributes is refused before it is parsed and
// listed as unreadable with a reason that names the file and the bound, and the sites after it
// are read.
TEST(ManageScan, AWorkInfoPastItsBoundsIsListedAsUnreadable)
{
    // Builds a WORKINFO.XML of count fields, each with the five usual attributes plus attributes
    // extra ones; for example, fields(100, 200) gives 100 elements of 205 attributes.
    const auto fields = [](int count, int attributes) {
        QByteArray sfs;
        for (int i = 0; i < count; ++i) {
            sfs += "<sf name=\"f" + QByteArray::number(i) + "\" code=\"\" value=\"v\" group=\"g\" comment=\"\"";
            for (int a = 0; a < attributes; ++a)
                sfs += " a" + QByteArray::number(a) + "=\"x\"";
            sfs += "/>\n";
        }
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site><contents id=\"-2\" name=\"管理情報\">"
               "<item id=\"-203\" name=\"任意情報\">" + sfs + "</item></contents></site>\n";
    };
    // A readable case, a size case, an attribute-count case, and a valid document pushed past a
    // mebibyte by 1100 KiB of blanks, which is refused for size alone.
    const struct {
        const char *what;
        QByteArray text;
        const char *reason; // empty: read
    } cases[] = {
        {"a thousand fields", fields(1000, 0), ""},
        {"a thousand elements of a thousand attributes (8.9 MB)", fields(1000, 1000), "WORKINFO.XML が大きすぎる"},
        {"a hundred elements of two hundred attributes", fields(100, 200), "属性が多すぎます"},
        {"past a mebibyte of blanks", fields(1000, 0) + QByteArray(1100 * 1024, ' '), "WORKINFO.XML が大きすぎる"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.addSite(f.data("00001"), "00001");
        QDir().mkpath(f.data("00002"));
        ASSERT_TRUE(writeFile(f.data("00002/WORKINFO.XML"), c.text));
        ASSERT_TRUE(writeFile(f.data("00002/SITE.XML"), "<site/>"));
        // The readable case: 00002 is listed beside 00001 and 00003, and nothing is marked
        // unreadable.
        if (!*c.reason) {
            f.addSite(f.data("00003"), "00002");
            auto manager = f.make();
            manager->AddSearchFolder(f.data(), "default");
            manager->SetActive(true);
            EXPECT_TRUE(manager->UnreadableSites().isEmpty());
            EXPECT_EQ(manager->GetCount(), 3);
            continue;
        }
        auto manager = scanPastBrokenSite(f);
        const QList<IManageManager::TUnreadableSite> unreadable = manager->UnreadableSites();
        ASSERT_EQ(unreadable.size(), 1);
        EXPECT_EQ(unreadable[0].folder, f.data("00002"));
        EXPECT_TRUE(unreadable[0].reason.contains(QString::fromUtf8(c.reason))) << unreadable[0].reason.toStdString();
        // The reason names both the bound and the file.
        EXPECT_TRUE(unreadable[0].reason.contains("WORKINFO.XML")) << unreadable[0].reason.toStdString();
    }
}

TEST(ManageScan, OneSiteEditionReadsOneSite)
{
    Fixture f(3);
    f.addSite(f.data("a/00001"), "00001");
    f.addSite(f.data("b/00001"), "00002");
    auto manager = f.make();
    manager->AddSearchFolder(f.data("a"), "a");
    manager->AddSearchFolder(f.data("b"), "b");
    manager->SetActive(true);
    ASSERT_EQ(manager->GetCount(), 1);
    // One-site edition: only the site from the first search folder added, "a", is read.
    EXPECT_EQ(manager->GetItem(0)->GetSearchKey(), "a");
}

// Every real folder of the data location holding both documents is a site, whatever its name;
// folders under construction, links and folders missing a document are not; new sites keep
// five-digit numbers beside them.
TEST(ManageScan, EveryFolderHoldingBothDocumentsWhateverItsName)
{
    Fixture f;
    ScratchDir outside;
    f.addSite(outside.file("elsewhere"), "00002");
    f.addSite(f.data("00001"), "00001");

    // Site has both documents, SiteOnly and WorkInfoOnly lack one, the Link kinds are symbolic
    // links, Creating is held by a foreign lock, and Abandoned has an unheld mgcreate.loc.
    enum Kind { Site, SiteOnly, WorkInfoOnly, LinkInside, LinkOutside, DocumentLinkOutside, Creating, Abandoned };
    struct Case {
        QString name;
        Kind kind;
        bool listed;
    } const cases[] = {
        {"00001 - コピー", Site, true},
        {"00001 - Copy (2)", Site, true},
        {"現場 A", Site, true},
        {"000015", Site, true},
        {"00001x", Site, true},
        {".hidden", Site, true},
        {"99999", Site, true},
        {"no-workinfo", SiteOnly, false},
        {"no-site", WorkInfoOnly, false},
        {"link-to-00001", LinkInside, false},
        {"link-out", LinkOutside, false},
        {"work info elsewhere", DocumentLinkOutside, false},
        {"00003", Creating, false},
        {"half made", Abandoned, false},
    };
    // Keeps each foreign lock alive through the scan, so 00003 is seen as still being created.
    std::vector<std::unique_ptr<ForeignLock>> locks;
    for (const Case &c : cases) {
        const QString folder = f.data(c.name);
        switch (c.kind) {
        case Site:
            writeSite(folder, workInfoWithName(c.name, ""));
            break;
        case SiteOnly:
            ASSERT_TRUE(writeFile(folder + "/SITE.XML", "<site/>"));
            break;
        case WorkInfoOnly:
            ASSERT_TRUE(writeFile(folder + "/WORKINFO.XML", workInfoWithName(c.name, "").toUtf8()));
            break;
        case LinkInside:
            // A link to a valid site inside the data folder is still not listed.
            ASSERT_TRUE(QFile::link(f.data("00001"), folder));
            break;
        case LinkOutside:
            ASSERT_TRUE(QFile::link(outside.file("elsewhere"), folder));
            break;
        case DocumentLinkOutside:
            ASSERT_TRUE(writeFile(folder + "/SITE.XML", "<site/>"));
            // A real folder whose WORKINFO.XML is a link to a file outside the data folder is
            // refused.
            ASSERT_TRUE(QFile::link(outside.file("elsewhere/WORKINFO.XML"), folder + "/WORKINFO.XML"));
            break;
        case Creating:
            writeSite(folder, workInfoWithName(c.name, ""));
            locks.push_back(std::make_unique<ForeignLock>(folder));
            ASSERT_TRUE(locks.back()->held);
            break;
        case Abandoned:
            writeSite(folder, workInfoWithName(c.name, ""));
            // A lock file that nobody holds marks an abandoned creation: not listed, and named in
            // the log.
            ASSERT_TRUE(writeFile(folder + "/mgcreate.loc", ""));
            break;
        }
    }
    auto manager = f.make();
    ASSERT_TRUE(manager->AddSearchFolder(f.data(), "default"));
    manager->SetActive(true);
    QStringList listed;
    for (int i = 0; i < manager->GetCount(); ++i) {
        EXPECT_EQ(manager->GetItem(i)->GetBaseFolder(), f.data() + "/");
        listed << QFileInfo(manager->GetItem(i)->GetFolder()).fileName();
    }
    QStringList expected{"00001"};
    for (const Case &c : cases)
        if (c.listed)
            expected << c.name;
    // The scan lists folders in this sorted order, which is why the expected list is sorted before
    // comparing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    for (const Case &c : cases)
        if (c.listed && c.name != "00001") {
            const int at = listed.indexOf(c.name);
            ASSERT_GE(at, 0) << c.name.toStdString();
            // Each name in a WORKINFO.XML equals its folder name, which shows every folder's own
            // document was read.
            EXPECT_EQ(manager->GetItem(at)->GetName(), c.name);
        }
    // The abandoned folder, the folder whose document lies elsewhere and the folders missing one
    // document are named in the log.
    EXPECT_TRUE(f.log->GetInfoList().join("\n").contains(f.data("half made")));
    EXPECT_TRUE(f.log->GetInfoList().join("\n").contains("SITE.XML）が無いため、サイトとして読み込みません。[" + f.data("no-site") + "]"));
    EXPECT_TRUE(f.log->GetInfoList().join("\n").contains("WORKINFO.XML）が無いため、サイトとして読み込みません。[" + f.data("no-workinfo") + "]"));
    EXPECT_TRUE(f.log->GetInfoList().join("\n").contains(f.data("work info elsewhere")));

    // The next number skips the taken numbers only; other names do not count.
    IManageItemPtr created = manager->CreateItem(f.data());
    // Only five-digit names count as taken. 00001 and 00003 (being created) are taken, "000015"
    // and "00001x" are not, and the lowest free number is 00002.
    EXPECT_EQ(created->GetFolder(), f.data("00002"));

    // A copy listed under its own name can be deleted like any site.
    const int copy = listed.indexOf("00001 - コピー");
    // Deleting the copy removes only that folder; the original and the link target outside stay.
    manager->DeleteItem(copy);
    EXPECT_FALSE(QFileInfo::exists(f.data("00001 - コピー")));
    EXPECT_TRUE(QFileInfo::exists(f.data("00001/WORKINFO.XML")));
    EXPECT_TRUE(QFileInfo::exists(outside.file("elsewhere/WORKINFO.XML")));
}

TEST(ManageCreate, NextNumberIgnoresOtherNames)
{
    struct Case {
        QStringList present;
        QString expected;
    } const cases[] = {
        {{"00001 - コピー"}, "00001"},
        {{"00001", "00001 - コピー", "2", "00002x", "abc"}, "00002"},
        {{"00001", "00002", "000003"}, "00003"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.present.join(",").toStdString());
        Fixture f;
        for (const QString &n : c.present)
            writeSite(f.data(n), workInfoWithName(n, ""));
        auto manager = f.make();
        manager->AddSearchFolder(f.data(), "default");
        manager->SetActive(true);
        // Every folder with both documents is listed, whatever its name.
        EXPECT_EQ(manager->GetCount(), c.present.size());
        EXPECT_EQ(manager->CreateItem(f.data())->GetFolder(), f.data(c.expected));
    }
}

TEST(ManageSiteList, GoldenDocumentAndStartYears)
{
    Fixture f;
    f.addSite(f.data("00001"), "00001");
    f.addSite(f.data("00002"), "00002");
    auto manager = f.make();
    manager->AddSearchFolder(f.data(), "default");
    manager->SetActive(true);
    ASSERT_EQ(manager->GetCount(), 2);

    IManageItemPtr first = manager->GetItem(0);
    ISingleFieldDataPtr year = first->FindPropertyValue("開始年");
    ASSERT_TRUE(year);
    // 開始年 is derived from the site's start date (2003), marked group "{system}", with a system
    // comment.
    EXPECT_EQ(year->GetValue(), "2003");
    EXPECT_EQ(year->GetGroup(), "{system}");
    EXPECT_EQ(year->GetComment(), "システムが開始日より年度を抽出して設定します。");
    EXPECT_EQ(first->PropertyList().size(), 7); // MGID, 名称, コード, 開始日, 開始年, 発注者, 保存年限
    // The user property set holds the same field object as the first record, so the pointers
    // compare equal.
    EXPECT_EQ(manager->GetUserPropertys()->FindProperty("開始日"), first->FindPropertyValue("開始日"));

    const QString xml = manager->GetSiteListXml();
    // With KORVEL_WRITE_GOLDEN set, the golden file is rewritten from the current output before
    // the compare; without it, the output must match byte for byte.
    if (qEnvironmentVariableIsSet("KORVEL_WRITE_GOLDEN"))
        writeFile(fixturePath("manage/sitelist.golden.xml"), xml.toUtf8());
    EXPECT_EQ(xml.toUtf8(), readFile(fixturePath("manage/sitelist.golden.xml")));
    EXPECT_EQ(xml.count("name=\"開始年\" code"), 3); // two records, one filter entry

    TCustomXmlDocument doc;
    doc.LoadFromXML(xml);
    // The escaped record name and the CR LF in the memo come back unchanged when parsed.
    EXPECT_EQ(SelectNode(doc, "site/contents[@id='1']/item[@id='1']").GetAttribute("value"), "A&B <x>");
    EXPECT_EQ(SelectNode(doc, "site/contents[@id='1']/item[@id='1']/sf[@name='メモ']").GetAttribute("value"),
              "一行目\r\n二行目");
    // The -1 contents hold exactly one field.
    EXPECT_EQ(SelectNodes(doc, "site/contents[@id='-1']/item/sf")->GetCount(), 1);

    // Records without a start date give no filter entry.
    Fixture g;
    writeSite(g.data("00001"), workInfoWithName("x", ""));
    auto other = g.make();
    other->AddSearchFolder(g.data(), "default");
    other->SetActive(true);
    // With no start date, the 開始年 filter item is written with no entries inside.
    EXPECT_TRUE(other->GetSiteListXml().endsWith("value=\"開始年\" count=\"\">\r\n</item>\r\n</contents>\r\n</site>"));
}

TEST(ManageFind, ByPropertyAndDelete)
{
    Fixture f;
    writeSite(f.data("00001"), workInfoWithName("y", "2001-01-01"));
    writeSite(f.data("00002"), workInfoWithName("x", ""));
    writeSite(f.data("00003"), workInfoWithName("x", "2002-02-02"));
    writeSite(f.data("00004"), "<site/>"); // no properties at all
    auto manager = f.make();
    manager->AddSearchFolder(f.data(), "default");
    manager->SetActive(true);
    ASSERT_EQ(manager->GetCount(), 4);

    struct Case {
        QStringList lines;
        int expected;
    };
    // Returns the index of the first record matching any "name=value" line. Values compare
    // case-sensitively, lines without '=' are skipped, an empty list gives -1, and records lacking
    // the property are passed over. 開始年=2001 matches record 0 through its derived year.
    const Case cases[] = {
        {{"名称=x"}, 1},
        {{"名称=X"}, -1},
        {{"名称=z"}, -1},
        {{}, -1},
        {{"開始日=2002-02-02"}, 2},          // records lacking the property are passed over
        {{"名称=z", "開始年=2001"}, 0},       // any line may match
        {{"no separator", "名称=y"}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(manager->FindByProperty(c.lines), c.expected) << c.lines.join(";").toStdString();

    // Out-of-range indexes are ignored; index 1 removes 00002 from both the list and the disk.
    manager->DeleteItem(-1);
    manager->DeleteItem(4);
    EXPECT_EQ(manager->GetCount(), 4);
    manager->DeleteItem(1);
    EXPECT_EQ(manager->GetCount(), 3);
    EXPECT_FALSE(QFileInfo::exists(f.data("00002")));
    EXPECT_TRUE(QFileInfo::exists(f.data("00003")));
    EXPECT_EQ(manager->FindByProperty({"名称=x"}), 2); // indexes stay until the list is rebuilt
}

TEST(ManageDelete, OnlyTheOwnNumberedFolderNeverThroughALink)
{
    ScratchDir dir;
    const QString base = dir.file("data"), outside = dir.file("outside");
    ASSERT_TRUE(writeFile(outside + "/keep.txt", "x"));
    ASSERT_TRUE(writeFile(base + "/00001/keep.txt", "x"));
    ASSERT_TRUE(QFile::link(outside, base + "/00002"));
    ASSERT_TRUE(QDir().mkpath(base + "/00003"));
    ASSERT_TRUE(QFile::link(outside, base + "/00003/inner"));
    ASSERT_TRUE(writeFile(base + "/named/keep.txt", "x"));

    struct Case {
        QString base, folder;
        bool removed;
    };
    const Case cases[] = {
        {base, base + "/00002", false},         // the site folder is a link
        {base, base + "/named", true},          // a site copied in under a name of its own
        {dir.path(), base + "/00001", false},   // not directly inside its base folder
        {base + "/", base + "/00003", true},    // the link inside goes, not its target
    };
    for (const Case &c : cases) {
        // An item built directly: base folder, site folder, key and an empty id. RemoveFolder
        // returns whether the folder was deleted.
        TManageItem item(c.base, c.folder, "k", QString());
        EXPECT_EQ(item.RemoveFolder(), c.removed) << c.folder.toStdString();
    }
    // No deletion reached through a link: the outside file and the site at the wrong depth
    // survive.
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
    EXPECT_TRUE(QFileInfo::exists(base + "/00001/keep.txt"));
    EXPECT_FALSE(QFileInfo::exists(base + "/named"));
    EXPECT_FALSE(QFileInfo::exists(base + "/00003"));
}

TEST(ManageBind, GoldenWorkInfo)
{
    Fixture f;
    ASSERT_TRUE(QFile::copy(fixturePath("manage/bind/MGSETINF.XML"), f.info->GetSystemConfigFolder() + "/MGSETINF.XML"));
    QDir().mkpath(f.data("00001"));
    ASSERT_TRUE(QFile::copy(fixturePath("manage/bind/SITE.XML"), f.data("00001/SITE.XML")));
    ASSERT_TRUE(QFile::copy(fixturePath("manage/bind/WORKINFO.XML"), f.data("00001/WORKINFO.XML")));
    auto manager = f.make();
    manager->AddSearchFolder(f.data(), "default");
    manager->SetActive(true);
    ASSERT_EQ(manager->GetCount(), 1);
    // ApplyBindSettings rewrites WORKINFO.XML in place, and the result is compared byte for byte
    // with the golden file; the environment switch works as in the site-list test.
    EXPECT_TRUE(manager->GetItem(0)->ApplyBindSettings());
    if (qEnvironmentVariableIsSet("KORVEL_WRITE_GOLDEN"))
        writeFile(fixturePath("manage/bind/WORKINFO.golden.XML"), readFile(f.data("00001/WORKINFO.XML")));
    EXPECT_EQ(readFile(f.data("00001/WORKINFO.XML")), readFile(fixturePath("manage/bind/WORKINFO.golden.XML")));

    // A missing bind file is raised.
    QFile::remove(f.info->GetSystemConfigFolder() + "/MGSETINF.XML");
    // Without MGSETINF.XML, ApplyBindSettings throws TQError rather than returning false.
    EXPECT_THROW(manager->GetItem(0)->ApplyBindSettings(), TQError);
}

TEST(ManageBind, ShippedConfigurationFillsTheSiteList)
{
    Fixture f;
    ASSERT_TRUE(QFile::copy(configPath("MGSETINF.XML"), f.info->GetSystemConfigFolder() + "/MGSETINF.XML"));
    auto manager = f.make();
    IManageItemPtr item = manager->CreateItem(f.data());
    ASSERT_TRUE(QFile::copy(configPath("WORKINFO.XML"), item->GetFolder() + "/WORKINFO.XML"));
    ASSERT_TRUE(QFile::copy(fixturePath("manage/shipped/SITE.XML"), item->GetFolder() + "/SITE.XML"));
    manager->AddItem(item);
    ASSERT_TRUE(item->ApplyBindSettings());

    IManageItemPtr changed;
    manager->SetOnChange([&](IManageManager *, const IManageItemPtr &fresh) { changed = fresh; });
    // ReloadItem puts a newly read object at the same index with the same id, and the change
    // handler receives that new object.
    ASSERT_TRUE(manager->ReloadItem(item));
    IManageItemPtr fresh = manager->GetItem(0);
    EXPECT_EQ(changed, fresh);
    EXPECT_NE(fresh, item);
    EXPECT_EQ(fresh->GetIndex(), 0);
    EXPECT_EQ(fresh->GetId(), item->GetId());
    EXPECT_EQ(fresh->GetName(), "一般国道1号線改良工事");
    EXPECT_EQ(fresh->GetCode(), "K-15-001");
    struct Case {
        const char *name, *value;
    };
    // Values filled by the shipped bind settings: 開始年 and 発注年度 are derived as 2003, two addresses
    // are joined by a comma, and CD原本所在情報 exists with an empty value.
    const Case cases[] = {
        {"開始日", "2003-06-01"}, {"開始年", "2003"}, {"終了日", "2004-03-31"}, {"発注年度", "2003"},
        {"発注者", "東部国道事務所"}, {"受注者", "河川建設株式会社"}, {"住所", "東京都千代田区,東京都港区"},
        {"CD原本所在情報", ""},
    };
    for (const Case &c : cases) {
        ISingleFieldDataPtr p = fresh->FindPropertyValue(QString::fromUtf8(c.name));
        ASSERT_TRUE(p) << c.name;
        EXPECT_EQ(p->GetValue(), QString::fromUtf8(c.value)) << c.name;
    }
    EXPECT_FALSE(manager->ReloadItem(nullptr));
    // Null and an object that is no longer listed are both refused with false.
    EXPECT_FALSE(manager->ReloadItem(item)); // no longer in the list
}

TEST(ManageItems, IteratorSeesTheCurrentList)
{
    Fixture f;
    auto manager = f.make();
    IIteratorPtr it = manager->CreateIterator();
    EXPECT_FALSE(it->HasNext());
    // On an empty manager, Current gives null instead of throwing, unlike TIterator over a plain
    // list.
    EXPECT_FALSE(it->Current());

    IManageItemPtr item = manager->CreateItem(f.data());
    writeSite(item->GetFolder(), workInfoWithName("n", ""));
    manager->AddItem(item);
    // The iterator made earlier sees the item added afterwards.
    ASSERT_TRUE(it->HasNext());
    EXPECT_EQ(it->Current(), item);
    EXPECT_EQ(it->Next(), item);
    EXPECT_EQ(it->GetIndex(), 1);
    EXPECT_FALSE(it->HasNext());
    // Next past the end gives null, and GetAt(5) past the end gives the only item.
    EXPECT_FALSE(it->Next());
    it->Reset();
    EXPECT_EQ(std::dynamic_pointer_cast<IManageItem>(it->GetAt(5)), item);
}

TEST(ManageItem, ItemXmlAndCheckCadFolder)
{
    Fixture f;
    f.addSite(f.data("00001"), "00001");
    auto manager = f.make();
    manager->AddSearchFolder(f.data(), "default");
    manager->SetActive(true);
    IManageItemPtr item = manager->GetItem(0);
    // The item XML carries the index as id, the record name as value, MGID first in group
    // {system}, a " />" ending on each field and CR LF line ends.
    EXPECT_TRUE(item->GetItemXml().startsWith("<item id=\"0\" name=\"管理情報\" value=\"橋梁補修工事\" count=\"\">\r\n"
                                               "<sf name=\"MGID\" code=\"\" value=\"{11111111-1111-1111-1111-111111111111}\""
                                               " group=\"{system}\" comment=\"\" />\r\n"));
    EXPECT_TRUE(item->GetItemXml().endsWith("\" />\r\n</item>\r\n"));
    const QString cad = item->GetCheckCadFolder();
    // The CheckCad folder is returned under the site folder and created there.
    EXPECT_EQ(cad, f.data("00001/CheckCad"));
    EXPECT_TRUE(QFileInfo(cad).isDir());
}

TEST(ManageThreads, ReadersWhileTheMainThreadRescans)
{
    Fixture f;
    // arg(i, 5, 10, '0') zero-pads to five digits: i = 3 gives 00003.
    for (int i = 1; i <= 5; ++i)
        writeSite(f.data(QString("%1").arg(i, 5, 10, QChar('0'))), workInfoWithName(QString("site %1").arg(i), "2004-01-01"));
    auto manager = f.make();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> running{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            ++running;
            while (!stop) {
                const QString xml = manager->GetSiteListXml();
                EXPECT_TRUE(xml.endsWith("</site>"));
                const int found = manager->FindByProperty({"名称=site 3"});
                if (found >= 0) {
                    const IManageItemPtr item = manager->GetItem(found);
                    EXPECT_TRUE(item == nullptr || item->GetName() == "site 3");
                }
                for (IIteratorPtr it = manager->CreateIterator(); it->HasNext();)
                    it->Next();
                ++reads;
            }
        });
    // The rescans begin once every reader runs, however late the threads get started (the bound
    // only ends a hung run; the readers are stopped and joined either way).
    const testing::AssertionResult started = EventWait("every reader runs", [&] { return running == 3; }).wait();
    EXPECT_TRUE(started);
    // Thirty rounds of clearing and rescanning; each rescan must find all five sites.
    for (int round = 0; started && round < 30; ++round) {
        manager->SetActive(false);
        manager->AddSearchFolder(f.data(), "default");
        manager->SetActive(true);
        EXPECT_EQ(manager->GetCount(), 5);
    }
    // At least ten reads in total must finish before the readers are stopped and joined.
    EXPECT_TRUE(EventWait("ten reads of the readers", [&] { return reads >= 10; }).wait());
    stop = true;
    for (auto &t : readers)
        t.join();
}

TEST(ManageStartup, CreateApplicationManagersRegistersTheSiteList)
{
    ScratchDir dir;
    TApplicationInfoOptions o;
    o.programFolder = dir.file("prog");
    o.tempFolder = dir.file("tmp");
    QDir().mkpath(o.programFolder + "/CONFIG");
    ASSERT_TRUE(QFile::copy(configPath("CONFIG.XML"), o.programFolder + "/CONFIG/CONFIG.XML"));
    CreateApplicationInfo(6, o);
    CreateApplicationManagers();
    IManageManagerPtr manager = ApplicationInfo()->GetManageManager();
    ASSERT_TRUE(manager);
    // Edition 6 with the shipped CONFIG.XML: the registered manager has a maximum of 1000, is
    // inactive and has nothing selected.
    EXPECT_EQ(manager->GetMaxCount(), 1000);
    EXPECT_FALSE(manager->IsActive());
    EXPECT_EQ(manager->GetSelectedIndex(), -1);
    ReleaseApplicationManagers();
    EXPECT_FALSE(ApplicationInfo());
}

// A failed import's site leaves the scan's sight before its creation lock goes: renamed out of
// sight, emptied, the lock last. A removal that half-fails (a folder of the site is a mount
// point, so it cannot go) says so and leaves a folder that the scan does not list and that is
// offered for deletion as an abandoned site.
TEST(ManageDelete, AHalfFailedRemovalIsHiddenFromTheScanAndOfferedLikeAnAbandonedSiteAsRoot)
{
    Fixture f;
    auto manager = f.make();
    IManageItemPtr item = manager->CreateItem(f.data());
    ASSERT_TRUE(QFile::copy(configPath("WORKINFO.XML"), item->GetFolder() + "/WORKINFO.XML"));
    ASSERT_TRUE(QFile::copy(configPath("SITE.XML"), item->GetFolder() + "/SITE.XML"));
    ASSERT_TRUE(QDir().mkpath(item->GetFolder() + "/00001/PHOTO"));
    ASSERT_TRUE(writeFile(item->GetFolder() + "/00001/PHOTO/P1.JPG", "photo"));
    // A tmpfs mounted on PHOTO keeps that folder from being removed. The test is skipped when
    // mounting fails.
    const QByteArray mountPoint = QFile::encodeName(item->GetFolder() + "/00001/PHOTO");
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // P2 lies on the mount, and P1 is hidden beneath it.
    ASSERT_TRUE(writeFile(item->GetFolder() + "/00001/PHOTO/P2.JPG", "photo"));

    // The removal fails, and the site folder has been moved to a hidden name starting
    // ".korvel-removing-00001", so 00001 no longer exists.
    EXPECT_FALSE(item->RemoveFolder());
    const QString leftover = item->LeftoverFolder();
    EXPECT_FALSE(QFileInfo::exists(f.data("00001")));
    EXPECT_TRUE(QFileInfo(leftover).fileName().startsWith(".korvel-removing-00001")) << leftover.toStdString();
    EXPECT_TRUE(IsRemovalLeftoverName(QFileInfo(leftover).fileName()));
    // Everything but the folder that could not go was deleted; the lock file stays, unheld.
    EXPECT_FALSE(QFileInfo::exists(leftover + "/SITE.XML"));
    EXPECT_TRUE(QFileInfo::exists(leftover + "/mgcreate.loc"));
    EXPECT_FALSE(item->IsLocked());
    const QStringList logged = f.log->GetInfoList();
    // Exactly one log line reports that the folder could not be removed completely.
    EXPECT_TRUE(logged.filter(QString::fromUtf8("管理情報のフォルダを削除しきれませんでした。")).size() == 1) << logged.join("\n").toStdString();

    // The scan lists no site and names the folder; the site page offers it for deletion.
    auto scan = f.make();
    ASSERT_TRUE(scan->AddSearchFolder(f.data(), "k"));
    scan->SetActive(true);
    EXPECT_EQ(scan->GetCount(), 0);
    // The scan lists nothing and names the leftover once. AbandonedSiteFolders returns exactly
    // that folder.
    EXPECT_EQ(f.log->GetInfoList().filter(QString::fromUtf8("削除しきれなかった管理情報のフォルダです。")).size(), 1);
    EXPECT_EQ(AbandonedSiteFolders(f.data()), QStringList{leftover});
    // While it still cannot go, deleting it fails; once it can, it goes.
    EXPECT_FALSE(RemoveAbandonedSiteFolder(f.data(), leftover));
    // MNT_DETACH unmounts even while busy, so the second removal succeeds and the data folder is
    // left empty, hidden entries included.
    ASSERT_EQ(0, ::umount2(QFile::encodeName(leftover + "/00001/PHOTO").constData(), MNT_DETACH));
    EXPECT_TRUE(RemoveAbandonedSiteFolder(f.data(), leftover));
    EXPECT_TRUE(QDir(f.data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    // A removal that succeeds leaves nothing, not even the hidden name.
    IManageItemPtr again = manager->CreateItem(f.data());
    ASSERT_TRUE(writeFile(again->GetFolder() + "/00001/A.JPG", "a"));
    EXPECT_TRUE(again->RemoveFolder());
    // A complete removal reports no leftover folder.
    EXPECT_TRUE(again->LeftoverFolder().isEmpty());
    EXPECT_TRUE(QDir(f.data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// A site folder whose name is not valid UTF-8 (a Shift_JIS name from another system) cannot be
// read by its decoded name: the scan names it in the log with its bytes.
TEST(ManageScan, ASiteFolderWithAnUndecodableNameIsNamedInTheLog)
{
    Fixture f;
    f.addSite(f.data("00001"), "00001");
    // The raw bytes are appended to the encoded path and made with mkdir, because they are not
    // valid UTF-8.
    const QByteArray raw = QFile::encodeName(f.data()) + "/\x8D\x48\x8E\x96";
    ASSERT_EQ(0, ::mkdir(raw.constData(), 0755));
    auto manager = f.make();
    ASSERT_TRUE(manager->AddSearchFolder(f.data(), "k"));
    manager->SetActive(true);
    EXPECT_EQ(manager->GetCount(), 1);
    const QStringList named = f.log->GetInfoList().filter(QString::fromUtf8("UTF-8"));
    ASSERT_EQ(named.size(), 1) << f.log->GetInfoList().join("\n").toStdString();
    // The log shows the name's bytes as \x escapes.
    EXPECT_TRUE(named[0].contains(f.data() + "/\\x8DH\\x8E\\x96")) << named[0].toStdString();
    ::rmdir(raw.constData()); // the scratch folder's removal goes by decoded names
}
