// Small and large work together over real sockets with a small memory budget: generated mixes of
// small requests and large pages (some priced above the whole budget) held in build, and answers
// whose clients stop reading.
#include "WebSocketSupport.h"
#include "WebTestSupport.h"

#include <QUrl>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace webtest;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// One stylesheet, four pages: "size=huge" writes 16 MiB of text, "size=big" 4 MiB, "size=mid"
// 512 KiB, any other value a few bytes.
const QByteArray kMixPage = R"XSL(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:param name="size">small</xsl:param>
  <xsl:template match="/">
    <xsl:choose>
      <xsl:when test="$size = 'huge'"><xsl:call-template name="grow"><xsl:with-param name="d" select="0"/><xsl:with-param name="end" select="20"/></xsl:call-template></xsl:when>
      <xsl:when test="$size = 'big'"><xsl:call-template name="grow"><xsl:with-param name="d" select="0"/><xsl:with-param name="end" select="18"/></xsl:call-template></xsl:when>
      <xsl:when test="$size = 'mid'"><xsl:call-template name="grow"><xsl:with-param name="d" select="0"/><xsl:with-param name="end" select="15"/></xsl:call-template></xsl:when>
      <xsl:otherwise>small page</xsl:otherwise>
    </xsl:choose>
  </xsl:template>
  <xsl:template name="grow">
    <xsl:param name="d"/>
    <xsl:param name="end"/>
    <xsl:choose>
      <xsl:when test="$d = $end">0123456789abcdef</xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="grow"><xsl:with-param name="d" select="$d + 1"/><xsl:with-param name="end" select="$end"/></xsl:call-template>
        <xsl:call-template name="grow"><xsl:with-param name="d" select="$d + 1"/><xsl:with-param name="end" select="$end"/></xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
)XSL";

std::string parameter(const std::string &target, const std::string &name)
{
    const std::size_t at = target.find(name + "=");
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + name.size() + 1;
    return target.substr(from, target.find('&', from) - from);
}

// Gates the test opens one by one, keyed by a page's "hold" parameter: a page waits at its own
// while it is built with its memory taken.
struct Gates {
    std::mutex m;
    std::condition_variable cv;
    std::set<std::string> open;
    std::set<std::string> entered; // ever entered
    bool all = false;              // every gate open (the test ends)
    int aboveInside = 0;           // pages priced above the budget at their gates now
    int mostAboveInside = 0;

    void enter(const std::string &target)
    {
        const std::string id = parameter(target, "hold");
        if (id.empty())
            return;
        const bool above = parameter(target, "size") == "big";
        std::unique_lock<std::mutex> lock(m);
        entered.insert(id);
        if (above)
            mostAboveInside = std::max(mostAboveInside, ++aboveInside);
        cv.notify_all();
        cv.wait(lock, [&] { return all || open.count(id) > 0; });
        if (above)
            --aboveInside;
    }
    void releaseAll()
    {
        std::lock_guard<std::mutex> lock(m);
        all = true;
        cv.notify_all();
    }
    void release(const std::string &id)
    {
        std::lock_guard<std::mutex> lock(m);
        open.insert(id);
        cv.notify_all();
    }
};

// Requests whose heavy work has begun (by their "n" parameter).
struct Started {
    std::mutex m;
    std::set<std::string> ids;
    void note(const std::string &target)
    {
        std::lock_guard<std::mutex> lock(m);
        ids.insert(parameter(target, "n"));
    }
    bool has(const std::string &id)
    {
        std::lock_guard<std::mutex> lock(m);
        return ids.count(id) > 0;
    }
};

// The seed of a generated test: KORVEL_TEST_SEED when set (to replay a failure), else a new one.
// The resident memory of this process (VmRSS) and its peak (VmHWM), from the kernel.
namespace resident {
qint64 statusBytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atoll(line.c_str() + prefix.size()) * 1024;
    return -1;
}
qint64 current() { return statusBytes("VmRSS"); }
qint64 peak() { return statusBytes("VmHWM"); }
// The peak starts again from the resident memory of now.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}
} // namespace resident

unsigned testSeed()
{
    if (const char *s = std::getenv("KORVEL_TEST_SEED"))
        return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

std::string searchTarget()
{
    return "/PAGE.XSL?search=on&searchword=" + QUrl::toPercentEncoding(QStringLiteral("橋脚")).toStdString();
}

// A server on a loopback port over the fixture sites with the mix page, a small budget (and an
// eighth more for small work) and the hooks that hold pages in build.
struct MixServer {
    MixServer(int workers, qint64 budget, int stallMs = 10000)
        : inst(4, options(workers, budget, stallMs), true)
    {
        inst.server->SetPort(0);
        started = inst.server->StartServer();
        writeFile(inst.config + "/PAGE.XSL", kMixPage);
        port = inst.server->ListeningPort();
        sites = {inst.siteIndex("00001"), inst.siteIndex("00002")};
    }
    // No page stays held when the test ends early.
    ~MixServer() { gates.releaseAll(); }
    TWebServerOptions options(int workers, qint64 budget, int stallMs)
    {
        TWebServerOptions o;
        o.workThreads = workers;
        o.memoryBudgetBytes = budget;
        o.memoryWaitMs = 600000; // no page gives up waiting on a slow machine
        o.maxWorkWaitMs = 600000;
        o.answerStallMs = stallMs;
        o.onPageBuilding = [this](const TWebRequest &r) { gates.enter(r.target.toStdString()); };
        o.onWorkStarted = [this](const TWebRequest &r) { begun.note(r.target.toStdString()); };
        return o;
    }
    // A session bound to the site (its cookie).
    std::string bind(int site)
    {
        const std::string answer = websock::get(port, "/PAGE.XSL?selectsite=" + std::to_string(site));
        const std::size_t at = answer.find("Set-Cookie: ");
        if (at == std::string::npos || answer.rfind("HTTP/1.1 200", 0) != 0)
            return {};
        const std::size_t from = at + 12;
        return answer.substr(from, answer.find(';', from) - from);
    }
    // The page of that size is priced on the site of the session (its first build is over).
    bool priced(const std::string &cookie, const std::string &size) const
    {
        const std::string id = cookie.substr(cookie.find('=') + 1);
        const TQSiteDataPtr site = inst.server->SiteTable()->GetSiteData(QString::fromStdString(id));
        const QString key = (inst.config + "/PAGE.XSL").toLower() + "\nsize=" + QString::fromStdString(size);
        return site && site->PageEstimate(key) >= 0;
    }
    TWebMemoryBudgetPtr budget() const { return inst.server->SiteTable()->GetSiteData(QStringLiteral("SITELIST"))->Env().budget; }

    Gates gates;
    Started begun;
    Installation inst;
    bool started = false;
    quint16 port = 0;
    std::vector<int> sites;
};

bool answered200(const std::string &answer) { return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }

struct Request {
    std::string target;
    std::string cookie;     // empty: a site choice of its own
    bool large = false;
    std::string hold;       // the gate of a large page
    std::size_t bodyBytes = 0; // 0: not checked
};

} // namespace

// Whatever large work is in progress (held in build, waiting for memory, pages priced above the
// whole budget among it), every small request is answered 200 while the large pages are still
// held; the large pages are built in turn once let go, those above the budget one at a time; the
// bytes granted stay within budget + reserve + the one page above it, and so does the resident
// memory the process takes (besides the answers the test keeps). No page is priced beforehand:
// a large page met the first time on a site is priced by its build beside the small work.
TEST(WebMemoryMix, SmallWorkIsAnsweredWhileLargePagesAreHeldInBuild)
{
    const unsigned seed = testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (replay: KORVEL_TEST_SEED=" + std::to_string(seed) + ")");
    std::mt19937 random(seed);
    const int rounds = 3;

    // 48 MiB: the big page (4 MiB of text) is priced above it, the mid one within it but past the
    // small work's share (6 MiB, where a search has room to grow).
    MixServer s(3 + static_cast<int>(random() % 3), 48 * kMiB);
    ASSERT_TRUE(s.started) << s.inst.server->LastError().toStdString();
    std::vector<std::string> cookies;
    for (const int site : s.sites) {
        cookies.push_back(s.bind(site));
        ASSERT_FALSE(cookies.back().empty());
    }
    // No page is priced before the mix: each is priced by its first build as it comes.
    const TWebMemoryBudgetPtr budget = s.budget();
    ASSERT_TRUE(budget);
    // Resident memory is measured from here (its peak since now, read from the kernel).
    const qint64 residentBefore = resident::current();
    ASSERT_TRUE(resident::resetPeak());
    qint64 answersHeld = 0; // the answers the test itself keeps at once, most in one round
    bool bigAsked = false;

    int next = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The mix: small requests of every kind and large pages (asked by a session or through a
        // site choice), in a random order.
        std::vector<Request> mix;
        const int count = 8 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(++next);
            const std::size_t who = random() % cookies.size();
            const std::string siteArg = std::to_string(s.sites[who]);
            Request r;
            r.cookie = cookies[who];
            if (random() % 5 < 2) {
                r.large = true;
                const bool big = random() % 2 == 0;
                const std::string size = big ? "big" : "mid";
                // A page not priced yet is not held: its first build prices it beside the small
                // work (the first round is made of such pages).
                const bool held = s.priced(cookies[who], size);
                if (held)
                    r.hold = n;
                const std::string gate = held ? "&hold=" : "&free=";
                // Only a big page asked once it is priced is held in the slot above the budget.
                bigAsked = bigAsked || (big && held);
                r.bodyBytes = big ? 4 * kMiB : kMiB / 2;
                if (random() % 3 == 0) {
                    r.cookie.clear();
                    r.target = "/PAGE.XSL?selectsite=" + siteArg + "&size=" + size + gate + n + "&n=" + n;
                } else {
                    r.target = "/PAGE.XSL?size=" + size + gate + n + "&n=" + n;
                }
            } else {
                switch (random() % 6) {
                case 0: r.target = "/PAGE.XSL?n=" + n; break;
                case 1: r.target = searchTarget() + "&n=" + n; break;
                case 2: r.target = "/getfile/11/P0000001.JPG?quality=" + std::to_string(2 + random() % 3) + "&n=" + n; break;
                case 3: r.target = "/RESFILE/04NOCD.JPG?n=" + n; break;
                case 4: r.target = "/index.xsl?n=" + n; break;
                default:
                    r.cookie.clear();
                    r.target = "/PAGE.XSL?selectsite=" + siteArg + "&n=" + n;
                }
                if (who != 0 && r.target.find("/getfile/") != std::string::npos)
                    r.cookie = cookies[0]; // the picture belongs to the first site
            }
            mix.push_back(r);
        }

        // Asked in order; a large page has begun before the next request is asked. Every small
        // answer comes while every large page is still held.
        std::vector<std::future<std::string>> large;
        std::vector<const Request *> largeRequests;
        // (An early end lets every held page go before the answers are waited for; a round that
        // ends well has let its own pages go one by one.)
        struct LetGo {
            Gates &gates;
            bool done = false;
            ~LetGo()
            {
                if (!done)
                    gates.releaseAll();
            }
        } letGo{s.gates};
        for (const Request &r : mix) {
            SCOPED_TRACE(r.target);
            auto answer = std::async(std::launch::async, [&s, r] { return websock::get(s.port, r.target, r.cookie); });
            if (r.large) {
                ASSERT_TRUE(websock::waitFor([&] { return s.begun.has(parameter(r.target, "n")); }));
                large.push_back(std::move(answer));
                largeRequests.push_back(&r);
                continue;
            }
            if (answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
                s.gates.releaseAll();
                FAIL() << "a small request was not answered while large pages were held";
            }
            const std::string text = answer.get();
            EXPECT_TRUE(answered200(text)) << text.substr(0, 400);
            for (std::size_t i = 0; i < large.size(); ++i)
                if (!largeRequests[i]->hold.empty() && large[i].wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                    s.gates.releaseAll();
                    FAIL() << "a held page was answered: " << largeRequests[i]->target << "\n" << large[i].get().substr(0, 400);
                }
        }

        // The large pages go in a random order; each is built and answered whole.
        std::vector<std::size_t> order(largeRequests.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t i : order)
            if (!largeRequests[i]->hold.empty())
                s.gates.release(largeRequests[i]->hold);
        for (std::size_t i = 0; i < large.size(); ++i) {
            SCOPED_TRACE(largeRequests[i]->target);
            ASSERT_EQ(large[i].wait_for(std::chrono::seconds(300)), std::future_status::ready) << "a large page hung";
            const std::string text = large[i].get();
            ASSERT_TRUE(answered200(text)) << text.substr(0, 400);
            EXPECT_EQ(websock::body(text).size(), largeRequests[i]->bodyBytes);
        }
        ASSERT_TRUE(websock::waitFor([&] { return s.inst.server->PendingWork() == 0 && budget->InUse() == 0; }))
            << budget->InUse() << " bytes still held";
        letGo.done = true;
        qint64 held = 0;
        for (const Request *r : largeRequests)
            held += static_cast<qint64>(r->bodyBytes);
        answersHeld = std::max(answersHeld, held);
    }
    {
        std::lock_guard<std::mutex> lock(s.gates.m);
        EXPECT_LE(s.gates.mostAboveInside, 1) << "pages above the budget were built at once";
    }
    // The big page was learnt above the budget (the price the slot above it takes).
    const qint64 abovePrice = budget->PeakAbove();
    if (bigAsked) {
        EXPECT_GT(abovePrice, budget->Total()) << "the big page is not priced above the budget";
    }
    EXPECT_LE(budget->PeakWithin(), budget->Total() + budget->SmallReserve());
    EXPECT_LE(budget->Peak(), budget->Total() + budget->SmallReserve() + abovePrice);
    // What the process really took: the pages being built and the answers being written within
    // the budget, its reserve and the one page above it, besides the answers this test keeps (each
    // held twice while it is read) and the heaps' own slack.
    // Under a sanitizer freed memory stays resident in its quarantine and shadow, so the bound
    // holds for the plain build only.
    const qint64 residentGrowth = resident::peak() - residentBefore;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(residentGrowth, budget->Total() + budget->SmallReserve() + abovePrice + 2 * answersHeld + 64 * kMiB)
        << "budget " << budget->Total() << ", above " << abovePrice << ", answers kept " << answersHeld;
#endif
    std::printf("resident growth %lld MiB (budget %lld MiB)\n", static_cast<long long>(residentGrowth / kMiB),
                static_cast<long long>(budget->Total() / kMiB));
    s.inst.server->StopServer();
}

// Clients that ask for large pages and read nothing: their answers count against the budget, and
// past half of it the longest stalled is cut off with a line in the log; a client that reads is
// answered beside them, and the bytes held never pass the budget.
TEST(WebMemoryMix, ClientsThatStopReadingAreCutOffPastTheirShareOfTheBudget)
{
    MixServer s(3, 64 * kMiB, 0); // an unread answer counts as stalled at once
    ASSERT_TRUE(s.started) << s.inst.server->LastError().toStdString();
    const std::string cookie = s.bind(s.sites[0]);
    ASSERT_FALSE(cookie.empty());
    ASSERT_TRUE(answered200(websock::get(s.port, "/PAGE.XSL?size=huge", cookie)));
    const TWebMemoryBudgetPtr budget = s.budget();

    // Four clients ask for the 16 MiB page and read nothing of it: at most two such answers (half
    // of the 64 MiB budget) stay.
    websock::net::io_context ioc;
    std::vector<std::unique_ptr<websock::tcp::socket>> stalled;
    const int clients = 4;
    for (int i = 0; i < clients; ++i) {
        stalled.push_back(websock::connect(ioc, s.port));
        ASSERT_TRUE(stalled.back());
        const int small = 4096;
        ::setsockopt(stalled.back()->native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        websock::send(*stalled.back(), "GET /PAGE.XSL?size=huge&n=s" + std::to_string(i) + " HTTP/1.1\r\nHost: localhost\r\nCookie: " +
                                           cookie + "\r\nConnection: close\r\n\r\n");
    }
    // (The pages are built one at a time: the bound, which only ends a hung run, is a long one.)
    const auto hung = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!(budget->CutOff() >= clients - 2 && s.inst.server->PendingWork() == 0 && budget->Waiting() == 0) &&
           std::chrono::steady_clock::now() < hung)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(budget->CutOff() >= clients - 2 && s.inst.server->PendingWork() == 0 && budget->Waiting() == 0) << budget->CutOff() << " cut off, " << budget->Waiting() << " waiting, " << s.inst.server->PendingWork()
         << " on the workers, " << budget->InUse() << " bytes held";
    EXPECT_LE(budget->InUse(), budget->Total() / 2 + 16 * kMiB);
    EXPECT_LE(budget->PeakWithin(), budget->Total() + budget->SmallReserve());
    // Each cut is told in the log.
    const QString log = s.inst.log->GetInfoList().join(QLatin1Char('\n'));
    EXPECT_GE(log.count(QLatin1String("cut off an answer of")), clients - 2) << log.toStdString();

    // A client that reads gets its pages beside the stalled ones, the big one too.
    EXPECT_TRUE(answered200(websock::get(s.port, "/PAGE.XSL?n=r1", cookie)));
    const std::string big = websock::get(s.port, "/PAGE.XSL?size=huge&n=r2", cookie);
    ASSERT_TRUE(answered200(big)) << big.substr(0, 400);
    EXPECT_EQ(websock::body(big).size(), static_cast<std::size_t>(16 * kMiB));

    stalled.clear();
    ASSERT_TRUE(websock::waitFor([&] { return budget->InUse() == 0; })) << budget->InUse();
    s.inst.server->StopServer();
}
