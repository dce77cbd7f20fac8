// The memory of served sites: the limits read from the machine and its memory cgroup, a site load
// priced before it starts and refused when it cannot fit, while the sites loaded go on being served.
#include "WebTestSupport.h"

#include "uTQWebMemoryBudget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace webtest;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// A folder standing for "/": proc/meminfo, proc/self/cgroup and the cgroup files given.
struct FakeRoot {
    ScratchDir dir;
    void put(const QString &path, const QByteArray &text)
    {
        const QString full = dir.file(path);
        QDir().mkpath(QFileInfo(full).absolutePath());
        writeFile(full, text);
    }
    QString root() { return dir.file(""); }
};

const QByteArray kMeminfo = "MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:   20000000 kB\n";

} // namespace

TEST(WebMemoryLimits, TheLowerOfTheMachineAndItsMemoryCgroupAndTheGroupsAboveIt)
{
    struct Case {
        const char *name;
        QList<QPair<QString, QByteArray>> files;
        qint64 limit;     // cgroupLimit
        qint64 total;     // Total()
        qint64 available; // Available()
    };
    const qint64 machine = 24000000LL * 1024;
    const qint64 free = 20000000LL * 1024;
    const QList<Case> cases = {
        {"no cgroup file", {}, -1, machine, free},
        {"v2, own limit, page cache not counted as used",
         {{"proc/self/cgroup", "0::/app/korvel\n"},
          {"sys/fs/cgroup/app/korvel/memory.max", "4294967296\n"},
          {"sys/fs/cgroup/app/korvel/memory.current", "1073741824\n"},
          {"sys/fs/cgroup/app/korvel/memory.stat",
           "anon 800000000\nfile 273741824\nactive_anon 0\ninactive_file 73741824\nactive_file 200000000\n"}},
         4096 * kMiB, 4096 * kMiB, 4096 * kMiB - 800000000},
        {"v2, \"max\" here and a limit above",
         {{"proc/self/cgroup", "0::/app/korvel\n"},
          {"sys/fs/cgroup/app/korvel/memory.max", "max\n"},
          {"sys/fs/cgroup/app/memory.max", "2147483648\n"},
          {"sys/fs/cgroup/app/korvel/memory.current", "0\n"}},
         2048 * kMiB, 2048 * kMiB, 2048 * kMiB},
        {"v2 without any limit",
         {{"proc/self/cgroup", "0::/app\n"}, {"sys/fs/cgroup/app/memory.max", "max\n"}}, -1, machine, free},
        {"v1 memory controller among others",
         {{"proc/self/cgroup", "12:pids:/x\n5:cpuset,memory:/korvel\n0::/\n"},
          {"sys/fs/cgroup/memory/korvel/memory.limit_in_bytes", "536870912\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/korvel/memory.usage_in_bytes", "104857600\n"},
          {"sys/fs/cgroup/memory/korvel/memory.stat",
           "cache 5857600\ninactive_file 0\ntotal_inactive_file 4857600\ntotal_active_file 1000000\n"}},
         512 * kMiB, 512 * kMiB, 512 * kMiB - 99000000},
        {"v1 root group (no limit: 2^63 rounded to pages)",
         {{"proc/self/cgroup", "4:memory:/\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         -1, machine, free},
        {"a limit above the machine's memory",
         {{"proc/self/cgroup", "0::/big\n"}, {"sys/fs/cgroup/big/memory.max", "68719476736\n"},
          {"sys/fs/cgroup/big/memory.current", "0\n"}},
         64 * 1024 * kMiB, machine, free},
        {"a path that climbs out is not read",
         {{"proc/self/cgroup", "0::/../../etc\n"}}, -1, machine, free},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeRoot fake;
        fake.put("proc/meminfo", kMeminfo);
        for (const auto &f : c.files)
            fake.put(f.first, f.second);
        const TMemoryLimits m = ReadMemoryLimits(fake.root());
        EXPECT_EQ(m.machineTotal, machine);
        EXPECT_EQ(m.cgroupLimit, c.limit);
        EXPECT_EQ(m.Total(), c.total);
        EXPECT_EQ(m.Available(), c.available);
        EXPECT_EQ(m.LoadPercent(), static_cast<int>(100 - c.available * 100 / c.total));
        // The pages' budget is half of what is available, within its bounds.
        EXPECT_EQ(TWebMemoryBudget::DefaultTotal(m), std::clamp(c.available / 2, 256 * kMiB, 768 * kMiB));
    }
}

// A site's price counts the start tags and attributes of its SITE.XML's first bytes (not end tags,
// declarations, nor "=" and ">" in quoted values or in text), scaled to the whole file, at what
// the tree takes for each, beside its text.
TEST(WebSiteMemory, ASiteIsPricedFromTheTagsAndAttributesOfItsFile)
{
    struct Case {
        const char *name;
        QByteArray head;
        qint64 fileBytes;
        qint64 elements;
        qint64 attributes;
    };
    const QByteArray item = "<item id=\"1\" v='a=b>c'><sf n=\"x\"/>t=u &gt; v</item>\n";
    const QList<Case> cases = {
        {"whole file", "<?xml version=\"1.0\"?>\n<site>" + item + "</site>", 0, 3, 3},
        {"half of the file read", item, item.size() * 2, 4, 6},
        {"nothing read", QByteArray(), 5000, 0, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 bytes = c.fileBytes > 0 ? c.fileBytes : c.head.size();
        const TWebMemoryBudget::SitePrice p = TWebMemoryBudget::PriceSite(bytes, c.head);
        const qint64 held = c.elements * TWebMemoryBudget::kElementBytes + c.attributes * TWebMemoryBudget::kAttributeBytes +
                            bytes * 3 / 4 + TWebMemoryBudget::kSiteBaseBytes;
        EXPECT_EQ(p.held, held);
        EXPECT_EQ(p.load, held + 2 * bytes);
    }
}

namespace {

TWebMemoryBudget::SitePrice sitePrice(const Installation &inst, const char *site)
{
    return TWebMemoryBudget::PriceSiteFile(inst.data + "/" + site + "/SITE.XML");
}

int logLinesWith(const Installation &inst, const char *text)
{
    int n = 0;
    for (const QString &line : inst.log->GetInfoList())
        n += line.contains(QString::fromUtf8(text)) ? 1 : 0;
    return n;
}

const char kTooLarge[] = "このサイトはこのコンピューターで閲覧するには大きすぎます";

// `b` chooses the site and is refused for its size: redirected to the chooser, which says why.
void expectRefusedAsTooLarge(Installation &inst, Browser &b, int index)
{
    const TWebResponse r = b.get("/index.xsl?selectsite=" + QByteArray::number(index));
    ASSERT_EQ(r.status, 302);
    const QByteArray chooser = "/00SELECT.XSL?refused=" + QByteArray::number(index);
    EXPECT_EQ(r.Header("Location"), chooser);
    const TWebResponse page = b.get(chooser);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(QString::fromUtf8(page.Content()).contains(QString::fromUtf8(kTooLarge)))
        << page.Content().toStdString();
    EXPECT_TRUE(inst.server->SiteTable()->RefusalOf(QString::number(index)).contains(QString::fromUtf8(kTooLarge)));
}

} // namespace

// The load is priced from the size of SITE.XML before it starts, within the lower of the
// machine's memory and the cgroup's limit (the books) and within what is available now; a site
// that does not fit is refused without being read, the sites loaded are still served, and the
// same site is asked again (not remembered) once memory is free.
TEST(WebSiteMemory, ASiteThatCannotFitIsRefusedBeforeItsLoadAndTheOthersAreStillServed)
{
    std::atomic<qint64> total{-1}, available{-1};
    TWebServerOptions o;
    o.memoryBudgetBytes = 64 * kMiB;
    o.memoryLimits = [&] {
        TMemoryLimits m;
        m.machineTotal = total.load();
        m.machineAvailable = available.load();
        return m;
    };
    Installation inst(4, o);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    const int first = inst.siteIndex("00001");
    const int second = inst.siteIndex("00002");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const qint64 pages = 64 * kMiB + 8 * kMiB;
    const qint64 firstPeak = sitePrice(inst, "00001").load;
    // Room in the books for the first site's load and nothing more.
    total = TWebMemoryBudget::kProcessBaseBytes + pages + firstPeak;
    available = total.load();

    Browser viewer{*inst.server};
    ASSERT_EQ(viewer.get("/index.xsl?selectsite=" + QByteArray::number(first)).status, 200);
    const TQSiteDataPtr site = inst.server->SiteTable()->GetSiteData(QString::fromLatin1(viewer.cookie.mid(viewer.cookie.indexOf('=') + 1)));
    ASSERT_TRUE(site);
    // Loaded, the site counts what it keeps.
    EXPECT_EQ(site->Env().budget->SiteBytes(), sitePrice(inst, "00001").held);
    const int loadsBefore = logLinesWith(inst, "TQSiteData Load");

    Browser other{*inst.server, "127.0.0.2"};
    {
        SCOPED_TRACE("past the books");
        expectRefusedAsTooLarge(inst, other, second);
    }
    // Within the books but not within what is available now.
    total = 64 * 1024 * kMiB;
    available = pages + sitePrice(inst, "00002").load - 1;
    {
        SCOPED_TRACE("past what is available");
        expectRefusedAsTooLarge(inst, other, second);
    }
    // Neither refusal read the site, and the first site's pages are still served.
    EXPECT_EQ(logLinesWith(inst, "TQSiteData Load"), loadsBefore);
    EXPECT_EQ(logLinesWith(inst, kTooLarge), 2);
    EXPECT_EQ(viewer.get("/index.xsl").status, 200);
    EXPECT_EQ(viewer.get("/PARAMS.XSL").status, 200);

    // With the memory free again the same site is loaded at the next choice.
    available = total.load();
    EXPECT_EQ(other.get("/index.xsl?selectsite=" + QByteArray::number(second)).status, 200);
    EXPECT_EQ(site->Env().budget->SiteBytes(), sitePrice(inst, "00001").held +
                                                    sitePrice(inst, "00002").held);
    inst.server->StopServer();
}

namespace {

// A site of `items` photo items, its SITE.XML a few tens of bytes per byte of tree.
QByteArray bigSite(int items)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site itemid=\"1\" localeid=\"0\">\n"
                     "<contents id=\"-1\" name=\"場所\" value=\"場所\" count=\"\"/>\n"
                     "<contents id=\"3\" name=\"写真\" value=\"写真\" count=\"\">\n";
    xml.reserve(items * 200 + 1024);
    for (int i = 1; i <= items; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<item id=\"" + n + "\" name=\"写真\" value=\"写真 " + n + "\"><sf name=\"写真タイトル\" value=\"全景 " + n +
               "\"/><sf name=\"撮影箇所\" value=\"北側 " + n + "\"/><res path=\"P\" name=\"P" + n +
               ".JPG\" ext=\"JPG\" localeid=\"1\"/></item>\n";
    }
    return xml + "</contents>\n</site>\n";
}

// A memory cgroup of its own (v1 or v2) with a limit, removed at the end; empty folder when the
// system has none this test can make. In the child process of a death test it is the parent's,
// named by the environment, and left to the parent.
constexpr char kGroupVariable[] = "KORVEL_TEST_MEMORY_GROUP";

struct MemoryGroup {
    QString folder;
    bool own = false;
    explicit MemoryGroup(qint64 limit)
    {
        folder = QString::fromLocal8Bit(qgetenv(kGroupVariable));
        if (!folder.isEmpty())
            return;
        const QString name = QStringLiteral("korvel-test-%1").arg(::getpid());
        if (QFileInfo::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
            folder = "/sys/fs/cgroup/memory/" + name;
            own = QDir().mkdir(folder);
            if (!own || !write("memory.limit_in_bytes", QByteArray::number(limit)))
                folder.clear();
        } else if (QFile::exists("/sys/fs/cgroup/cgroup.controllers")) {
            folder = "/sys/fs/cgroup/" + name;
            own = QDir().mkdir(folder);
            if (!own || !write("memory.max", QByteArray::number(limit)))
                folder.clear();
        }
        if (!folder.isEmpty())
            qputenv(kGroupVariable, QFile::encodeName(folder));
    }
    ~MemoryGroup()
    {
        if (own) {
            qunsetenv(kGroupVariable);
            ::rmdir(QFile::encodeName(folder).constData());
        }
    }
    bool write(const char *file, const QByteArray &text) const
    {
        QFile f(folder + "/" + file);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush();
    }
};

// A sanitizer's own memory (shadow, quarantine) takes a few hundred MiB beside the server's: the
// group is larger there, and the large site with it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kGroupLimit = 1024 * kMiB;
constexpr int kLargeSiteItems = 500000;
#else
constexpr qint64 kGroupLimit = 256 * kMiB;
constexpr int kLargeSiteItems = 200000;
#endif

// The large site's SITE.XML, written by the test's process (its memory outside the group) in a
// scratch folder; the child process of the death test finds it through the environment.
constexpr char kLargeSiteVariable[] = "KORVEL_TEST_LARGE_SITE";

struct LargeSite {
    std::unique_ptr<ScratchDir> dir;
    QString path;
    LargeSite()
    {
        path = QString::fromLocal8Bit(qgetenv(kLargeSiteVariable));
        if (!path.isEmpty())
            return;
        dir = std::make_unique<ScratchDir>();
        path = dir->file("SITE.XML");
        writeFile(path, bigSite(kLargeSiteItems));
        qputenv(kLargeSiteVariable, QFile::encodeName(path));
    }
    ~LargeSite()
    {
        if (dir)
            qunsetenv(kLargeSiteVariable);
    }
};

// The server's life in the group, in a process of its own (started afresh, no thread of the
// test's with it): ends the process with 0 when all held, 10+ with what failed.
[[noreturn]] void serveInGroup(const MemoryGroup &group, const QString &largeSite)
{
    // Joined first: everything the server takes from here on counts in the group.
    if (!group.write("cgroup.procs", QByteArray::number(::getpid())))
        ::_exit(10);
    if (ReadMemoryLimits().cgroupLimit != kGroupLimit)
        ::_exit(11);
    TWebServerOptions o;
    o.memoryBudgetBytes = 16 * kMiB;
    Installation inst(4, o);
    // About 150 bytes of SITE.XML per item: loaded, its tree alone would pass the limit.
    const QString target = inst.data + "/00002/SITE.XML";
    if (!QFile::remove(target) || !QFile::copy(largeSite, target))
        ::_exit(18);
    if (sitePrice(inst, "00002").load <= kGroupLimit)
        ::_exit(17);
    if (!inst.server->StartServer())
        ::_exit(12);
    Browser viewer{*inst.server};
    if (viewer.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00001"))).status != 200)
        ::_exit(13);
    Browser other{*inst.server, "127.0.0.2"};
    const TWebResponse r = other.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00002")));
    if (r.status != 302)
        ::_exit(14);
    const TWebResponse chooser = other.get(r.Header("Location"));
    if (!QString::fromUtf8(chooser.Content()).contains(QString::fromUtf8(kTooLarge)))
        ::_exit(15);
    if (viewer.get("/index.xsl").status != 200)
        ::_exit(16);
    inst.server->StopServerForExit();
    ::_exit(0);
}

} // namespace

// A server in a memory cgroup of 256 MiB (1 GiB under a sanitizer): a site whose load would pass the group's limit (and
// have the process killed) is refused before its load with the message on the chooser; a small
// site loaded beside it is still served. The limit is the kernel's, read from /proc/self/cgroup.
// Exit codes of the server's process: 10 joining the group, 11 the limit read, 12 the start, 13
// the small site, 14 the large one not refused, 15 no message, 16 the small site not served
// beside it, 17 the large site priced within the limit, 18 its copy; killed by signal 9: the group's memory
// ran out (the large site was loaded).
TEST(WebSiteMemory, ASiteTooLargeForTheMemoryCgroupIsRefusedAndTheServerLivesAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: makes a memory cgroup";
    MemoryGroup group(kGroupLimit);
    ASSERT_FALSE(group.folder.isEmpty()) << "no memory cgroup could be made under /sys/fs/cgroup";
    // A process started afresh (the test's own threads are not carried into it).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const LargeSite large;
    EXPECT_EXIT(serveInGroup(group, large.path), ::testing::ExitedWithCode(0), "");
}
