// Pages and the memory budget over real sockets: estimates per page, pages waiting for memory
// without a worker thread, and answers whose clients stop reading.
#include "WebSocketSupport.h"
#include "WebTestSupport.h"

#include <QUrl>

#include <future>
#include <sys/socket.h>
#include <vector>

using namespace webtest;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// One stylesheet, two pages: "size=big" writes 16 MiB of text (2^20 leaves of 16 bytes), any other
// value a few bytes.
const QByteArray kSizedPage = QByteArray(R"XSL(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:param name="size">small</xsl:param>
  <xsl:template match="/">
    <xsl:choose>
      <xsl:when test="$size = 'big'"><xsl:call-template name="grow"><xsl:with-param name="d" select="0"/></xsl:call-template></xsl:when>
      <xsl:otherwise>small page</xsl:otherwise>
    </xsl:choose>
  </xsl:template>
)XSL") + kGrowTemplate + "</xsl:stylesheet>\n";

// A server on a loopback port with the sized page, a budget of 64 MiB (and 8 MiB more for small
// work) and a browser bound to the first fixture site.
struct SizedSite {
    explicit SizedSite(TWebServerOptions o = {}) : inst(4, withBudget(std::move(o)), true), browser(*inst.server)
    {
        inst.server->SetPort(0);
        started = inst.server->StartServer();
        writeFile(inst.config + "/PAGE.XSL", kSizedPage);
        bound = browser.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00001"))).status == 200;
        port = inst.server->ListeningPort();
        cookie = browser.cookie.toStdString();
    }
    static TWebServerOptions withBudget(TWebServerOptions o)
    {
        o.memoryBudgetBytes = 64 * kMiB;
        return o;
    }
    TQSiteDataPtr site() const
    {
        const QByteArray id = browser.cookie.mid(browser.cookie.indexOf('=') + 1);
        return inst.server->SiteTable()->GetSiteData(QString::fromLatin1(id));
    }
    TWebMemoryBudgetPtr budget() const { return site()->Env().budget; }
    std::string get(const std::string &target) const { return websock::get(port, target, cookie); }
    std::future<std::string> getLater(const std::string &target) const
    {
        return std::async(std::launch::async, [this, target] { return get(target); });
    }

    Installation inst;
    Browser browser;
    bool started = false;
    bool bound = false;
    quint16 port = 0;
    std::string cookie;
};

bool answered200(const std::string &answer) { return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }

// The answer is 200 with the body the target asks for.
void expectPage(const std::string &target, const std::string &answer)
{
    SCOPED_TRACE(target);
    ASSERT_TRUE(answered200(answer)) << answer.substr(0, 600);
    const std::string body = websock::body(answer);
    if (target.find("size=big") != std::string::npos)
        EXPECT_EQ(body.size(), static_cast<std::size_t>(16 * kMiB));
    else if (target.find("getfile") != std::string::npos)
        EXPECT_NE(answer.find("Content-Type: image/jpeg"), std::string::npos);
    else
        EXPECT_NE(body.find("small page"), std::string::npos) << body.substr(0, 200);
}

std::string searchTarget() { return "/PAGE.XSL?search=on&searchword=" + QUrl::toPercentEncoding(QStringLiteral("橋脚")).toStdString(); }

} // namespace

TEST(WebPageEstimate, ColdPagesGoByThePartTheyShowAndLearnOnlyTheirOwnAnswers)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    Browser b{*inst.server};
    ASSERT_EQ(b.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00001"))).status, 200);
    const TQSiteDataPtr site = inst.server->SiteTable()->GetSiteData(QString::fromLatin1(b.cookie.mid(b.cookie.indexOf('=') + 1)));
    ASSERT_TRUE(site);

    // The parts (the sections under the root, by their ids) hold shares of the document's bytes.
    const qint64 whole = site->DocumentBytes();
    const qint64 photos = site->PartBytes("5"), drawings = site->PartBytes("3"), empty = site->PartBytes("6");
    EXPECT_GT(photos, drawings);
    EXPECT_GT(drawings, empty);
    EXPECT_GT(empty, 0);
    EXPECT_LT(photos + drawings + empty, whole);
    for (const char *id : {"18", "11", "2", "no such id"}) // items and locations deeper down are none
        EXPECT_EQ(site->PartBytes(id), -1) << id;

    const qint64 base = 1024 * 1024;
    struct Case {
        const char *what;
        QString key;
        QStringList selectors;
        qint64 expected;
    };
    std::vector<Case> cold = {
        {"a page naming a part goes by that part", "index.xsl\ncontentsid=5", {"5"}, base + 12 * photos},
        {"the largest part it names", "index.xsl\na=3\nb=5", {"3", "5"}, base + 12 * photos},
        {"a page naming no part is not priced before its first build", "index.xsl", {}, -1},
        {"values naming nothing count as none", "index.xsl\npage=2", {"2"}, -1},
    };
    for (const Case &c : cold) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(site->PageEstimate(c.key, c.selectors), c.expected);
    }
    // One page's answer teaches that page alone, largest answer first.
    site->NotePageAnswer("index.xsl\ncontentsid=5", 5'000'000);
    site->NotePageAnswer("index.xsl\ncontentsid=5", 4'000'000);
    EXPECT_EQ(site->PageEstimate("index.xsl\ncontentsid=5", {"5"}), base + 12 * 5'000'000);
    // A build seen to take more than twelve times its answer is priced by what it took.
    site->NotePageAnswer("index.xsl", 1000, 3'000'000);
    site->NotePageAnswer("index.xsl", 10, 0);
    EXPECT_EQ(site->PageEstimate("index.xsl"), base + 3'000'000);
    cold.erase(cold.begin() + 2);
    for (const Case &c : cold)
        if (c.key != "index.xsl\ncontentsid=5") {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(site->PageEstimate(c.key, c.selectors), c.expected);
        }
    inst.server->StopServer();
}

// A page's price follows the document as it was built, not the bytes of its file: a file padded
// with a comment is no larger a document, and one whose entity is used many times (when the
// reader accepts it) is as large as its text with every use written out.
TEST(WebPageEstimate, PartsAreMeasuredOnTheDocumentAsBuilt)
{
    const QByteArray entityText(2000, 'x');
    struct Case {
        const char *what;
        QByteArray head;      // before the root element
        QByteArray inPhotos;  // in the photos' section
        qint64 atLeast;       // the photos' part measures at least this
        qint64 below;         // and less than this
    };
    const std::vector<Case> cases = {
        {"a comment of 1 MB around a small document", "<!--" + QByteArray(1 << 20, '-').replace("--", "- ") + "-->\n",
         "<item id=\"2\" name=\"写真\" value=\"a\"/>", 10, 4096},
        {"an entity of 2,000 bytes used 200 times",
         "<!DOCTYPE site [<!ENTITY big \"" + entityText + "\">]>\n",
         "<item id=\"2\" name=\"写真\" value=\"a\">" + QByteArray("&big;").repeated(200) + "</item>", 200 * 2000,
         200 * 2000 + 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        writeFile(inst.data + "/00002/SITE.XML",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + c.head +
                      "<site itemid=\"2\" localeid=\"0\">\n"
                      "  <contents id=\"-1\" name=\"場所\" value=\"場所\" count=\"\"/>\n"
                      "  <contents id=\"5\" name=\"写真\" value=\"写真\" count=\"\">" + c.inPhotos + "</contents>\n"
                      "</site>\n");
        ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
        Browser b{*inst.server};
        const TWebResponse chosen = b.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00002")));
        const TQSiteDataPtr site =
            b.cookie.isEmpty() ? nullptr
                               : inst.server->SiteTable()->GetSiteData(QString::fromLatin1(b.cookie.mid(b.cookie.indexOf('=') + 1)));
        if (!site || chosen.status != 200) {
            // A reader that refuses such a document never prices it.
            EXPECT_FALSE(QByteArray(c.head).startsWith("<!--")) << "a plain document was refused: " << chosen.status;
            continue;
        }
        const qint64 photos = site->PartBytes("5");
        EXPECT_GE(photos, c.atLeast);
        EXPECT_LT(photos, c.below);
        EXPECT_GE(site->DocumentBytes(), photos);
        EXPECT_LT(site->DocumentBytes(), photos + 4096);
        inst.server->StopServer();
    }
}

// A page that names no part of the site is priced by what its build takes, from the first request
// after the site's load: over a site whose whole document would price it past the share of small
// work, a page that builds a few bytes is answered while the budget is taken; a page that builds
// 16 MiB ends its first build past what is free, waits as large work, and is built whole once the
// bytes come back, priced since by what it took.
TEST(WebMemoryWait, PagesNamingNoPartArePricedByWhatTheyBuild)
{
    Installation inst(4, SizedSite::withBudget({}), true);
    QByteArray items;
    for (int i = 0; i < 12000; ++i)
        items += "<item id=\"" + QByteArray::number(i + 100) + "\" name=\"写真\" value=\"photo-" + QByteArray::number(i) +
                 "\" note=\"" + QByteArray(40, 'n') + "\"/>\n";
    writeFile(inst.data + "/00002/SITE.XML",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site itemid=\"2\" localeid=\"0\">\n"
              "  <contents id=\"5\" name=\"写真\" value=\"写真\" count=\"\">" + items + "</contents>\n</site>\n");
    inst.server->SetPort(0);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    writeFile(inst.config + "/PAGE.XSL", kSizedPage);
    Browser b{*inst.server};
    ASSERT_EQ(b.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00002"))).status, 200);
    const TQSiteDataPtr site = inst.server->SiteTable()->GetSiteData(QString::fromLatin1(b.cookie.mid(b.cookie.indexOf('=') + 1)));
    ASSERT_TRUE(site);
    const TWebMemoryBudgetPtr budget = site->Env().budget;
    // The whole document, twelve times over, is more than small work's share.
    ASSERT_GT(12 * site->DocumentBytes(), budget->SmallReserve());
    const quint16 port = inst.server->ListeningPort();
    const std::string cookie = b.cookie.toStdString();
    const auto get = [&](const std::string &target) { return websock::get(port, target, cookie); };
    const QString page = (inst.config + "/PAGE.XSL").toLower();

    // The budget is taken by other work.
    TWebMemoryBudget::HoldPtr taken = budget->Acquire(budget->Total(), std::chrono::milliseconds(0));
    ASSERT_TRUE(taken);
    expectPage("/PAGE.XSL", get("/PAGE.XSL"));
    EXPECT_LT(site->PageEstimate(page), budget->SmallReserve());

    // The big page outgrows small work's share and waits; small pages go on beside it.
    std::future<std::string> big = std::async(std::launch::async, [&] { return get("/PAGE.XSL?size=big"); });
    ASSERT_TRUE(websock::waitFor([&] { return budget->Waiting() == 1 && inst.server->PendingWork() == 0; }))
        << budget->Waiting() << " waiting";
    EXPECT_GE(site->PageEstimate(page + "\nsize=big"), 8 * kMiB);
    expectPage("/PAGE.XSL?n=1", get("/PAGE.XSL?n=1"));
    EXPECT_EQ(budget->Waiting(), 1);
    taken.reset();
    expectPage("/PAGE.XSL?size=big", big.get());
    EXPECT_GE(site->PageEstimate(page + "\nsize=big"), 16 * kMiB);
    inst.server->StopServer();
}

TEST(WebMemoryWait, SmallPagesSearchesAndPicturesGoBesideLargePagesWaitingForMemory)
{
    TWebServerOptions o;
    o.workThreads = 2;
    SizedSite s(o);
    ASSERT_TRUE(s.started) << s.inst.server->LastError().toStdString();
    ASSERT_TRUE(s.bound);
    // Each page once: the big one teaches 16 MiB of answer (its estimate passes the budget), the
    // small one a few bytes.
    expectPage("/PAGE.XSL?size=big", s.get("/PAGE.XSL?size=big"));
    expectPage("/PAGE.XSL", s.get("/PAGE.XSL"));

    // The budget is taken whole by other work: more big pages than workers wait for memory, and
    // none of them holds a worker while it waits.
    const TWebMemoryBudgetPtr budget = s.budget();
    TWebMemoryBudget::HoldPtr taken = budget->Acquire(budget->Total(), std::chrono::milliseconds(0));
    ASSERT_TRUE(taken);
    // (And the slot of the work priced above the budget, where the big pages go one at a time.)
    TWebMemoryBudget::HoldPtr takenAbove = budget->Acquire(budget->Total() + 1, std::chrono::milliseconds(0));
    ASSERT_TRUE(takenAbove);
    const int waiting = 4;
    std::vector<std::future<std::string>> big;
    for (int i = 0; i < waiting; ++i)
        big.push_back(s.getLater("/PAGE.XSL?size=big&n=" + std::to_string(i)));
    ASSERT_TRUE(websock::waitFor([&] { return budget->Waiting() == waiting && s.inst.server->PendingWork() == 0; }))
        << budget->Waiting() << " waiting, " << s.inst.server->PendingWork() << " on the workers";

    // Beside them: the small page of the same stylesheet, a search and pictures.
    const std::string beside[] = {"/PAGE.XSL?n=1", searchTarget(), "/getfile/11/P0000001.JPG?quality=4",
                                  "/getfile/11/P0000001.JPG?quality=3", "/PAGE.XSL?n=2"};
    for (const std::string &target : beside)
        expectPage(target, s.get(target));
    EXPECT_EQ(budget->Waiting(), waiting);

    // The bytes come back: the big pages are built in turn.
    taken.reset();
    takenAbove.reset();
    for (int i = 0; i < waiting; ++i)
        expectPage("/PAGE.XSL?size=big", big[i].get());
    s.inst.server->StopServer();
}

TEST(WebMemoryWait, AClientThatStopsReadingMakesNoOtherPageWait)
{
    SizedSite s;
    ASSERT_TRUE(s.started) << s.inst.server->LastError().toStdString();
    ASSERT_TRUE(s.bound);
    expectPage("/PAGE.XSL", s.get("/PAGE.XSL"));
    expectPage("/PAGE.XSL?size=big", s.get("/PAGE.XSL?size=big"));

    // A client asks for the big page and reads nothing of it.
    websock::net::io_context ioc;
    auto stalled = websock::connect(ioc, s.port);
    ASSERT_TRUE(stalled);
    const int small = 4096;
    ::setsockopt(stalled->native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    websock::send(*stalled, "GET /PAGE.XSL?size=big&n=stalled HTTP/1.1\r\nHost: localhost\r\nCookie: " + s.cookie +
                                "\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(websock::waitFor([&] {
        return s.inst.server->PendingWork() == 0 && s.inst.server->MemoryHeld() >= 16 * kMiB;
    })) << s.inst.server->MemoryHeld();

    // Every other page is answered beside it, the big page too (no page waits the client's write
    // deadline out).
    const std::string others[] = {"/PAGE.XSL?n=1", "/PAGE.XSL?size=big&n=1", searchTarget(), "/PAGE.XSL?n=2"};
    for (const std::string &target : others)
        expectPage(target, s.get(target));
    EXPECT_GE(s.inst.server->MemoryHeld(), 16 * kMiB); // the stalled answer is still there
    stalled->close();
    ASSERT_TRUE(websock::waitFor([&] { return s.inst.server->MemoryHeld() == 0; })) << s.inst.server->MemoryHeld();
    s.inst.server->StopServer();
}
