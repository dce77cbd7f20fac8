#include "WebSocketSupport.h"
#include "WebTestSupport.h"

#include "uTQWebWorkPool.h"

#include <condition_variable>
#include <future>
#include <mutex>

using namespace webtest;

TEST(WebWorkPool, BoundedQueueAndIdleAfterBurst)
{
    Gate gate;
    std::promise<void> idle;
    std::atomic<int> idleCalls{0};
    std::atomic<int> ran{0};
    TWebWorkPool::Options o;
    o.threads = 2;
    o.maxQueued = 3;
    o.onIdleAfterBurst = [&] {
        if (idleCalls++ == 0)
            idle.set_value();
    };
    TWebWorkPool pool(o);
    EXPECT_EQ(pool.Threads(), 2);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pool.TrySubmit([&] { gate.enter(); ++ran; }));
    ASSERT_TRUE(gate.waitEntered(2));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.TrySubmit([&] { ++ran; }));
    EXPECT_EQ(pool.Pending(), 5);
    EXPECT_EQ(pool.Queued(), 3);
    // Both threads busy and three waiting: refused at once, and never run.
    EXPECT_FALSE(pool.TrySubmit([&] { ran += 100; }));
    gate.release();
    ASSERT_EQ(idle.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    pool.Stop();
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(idleCalls.load(), 1);
    EXPECT_FALSE(pool.TrySubmit([] {}));
}

TEST(WebWorkPool, WaitingJobsAreNeverRefusedAndDoNotCrowdOutOthers)
{
    Gate gate;
    std::atomic<int> ran{0};
    TWebWorkPool::Options o;
    o.threads = 1;
    o.maxQueued = 1;
    TWebWorkPool pool(o);
    TWebWorkPool::Kind waits;
    waits.waits = true;
    ASSERT_TRUE(pool.TrySubmit([&] { gate.enter(); ++ran; }));
    ASSERT_TRUE(gate.waitEntered(1));
    // Far past the bound, jobs that wait their turn are all taken ...
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(pool.TrySubmit([&] { ++ran; }, waits));
    // ... and one refusable job still fits beside them; the next is refused.
    EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
    EXPECT_FALSE(pool.TrySubmit([&] { ran += 100; }));
    TWebWorkPool::Kind picture;
    picture.waits = true;
    picture.limited = true;
    EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }, picture));
    gate.release();
    pool.Stop();
    EXPECT_EQ(ran.load(), 43);
    EXPECT_FALSE(pool.TrySubmit([] {}, waits));
}

TEST(WebWorkPool, StopRunsWhatIsQueued)
{
    std::atomic<int> ran{0};
    TWebWorkPool::Options o;
    o.threads = 1;
    o.maxQueued = 50;
    {
        TWebWorkPool pool(o);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(pool.TrySubmit([&] { ++ran; }));
    }
    EXPECT_EQ(ran.load(), 20);
}

namespace {

struct HeldServer {
    Gate gate;
    std::unique_ptr<Installation> inst;
    quint16 port = 0;
    std::string cookie;

    explicit HeldServer(int threads, int queued, int pagesInFlight = 50,
                        const std::function<void(TWebServerOptions &)> &tweak = {})
    {
        TWebServerOptions o;
        o.workThreads = threads;
        o.maxQueuedWork = queued;
        o.maxPagesInFlight = pagesInFlight;
        if (tweak)
            tweak(o);
        o.onWorkStarted = [this](const TWebRequest &r) {
            if (r.target.contains("hold"))
                gate.enter();
        };
        inst = std::make_unique<Installation>(4, o, true);
        inst->server->SetPort(0);
        EXPECT_TRUE(inst->server->StartServer()) << inst->server->LastError().toStdString();
        port = inst->server->ListeningPort();
        // A session bound to the first site, through the handler itself.
        Browser b{*inst->server};
        EXPECT_EQ(b.get("/index.xsl?selectsite=" + QByteArray::number(inst->siteIndex("00001"))).status, 200);
        cookie = b.cookie.toStdString();
    }
    ~HeldServer()
    {
        gate.release();
        inst->server->StopServer();
    }

    // A request sent on a connection of its own whose answer is read later; with `session`, in the
    // bound session, else as a new browser.
    std::unique_ptr<websock::tcp::socket> start(websock::net::io_context &ioc, const std::string &target, bool session = true)
    {
        auto s = websock::connect(ioc, port);
        EXPECT_TRUE(s);
        if (s)
            websock::send(*s, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" +
                                  (session ? "Cookie: " + cookie + "\r\n" : std::string()) + "Connection: close\r\n\r\n");
        return s;
    }
};

// A server of one worker, which a page (`held`) takes until the gate opens; the test waits for it
// to be entered.
struct OneWorkerHeld : HeldServer {
    websock::net::io_context ioc;
    std::unique_ptr<websock::tcp::socket> held;

    explicit OneWorkerHeld(int queued)
        : HeldServer(1, queued)
    {
        held = start(ioc, "/PARAMS.XSL?hold=1");
    }
};

} // namespace

TEST(WebServerWork, FilesAnsweredWhileWorkersAreFullAndOnlyOtherPagesRefusedPastTheQueue)
{
    HeldServer h(2, 3);
    TTDModWebServer &server = *h.inst->server;
    websock::net::io_context ioc;
    std::vector<std::unique_ptr<websock::tcp::socket>> heavy;
    // Two pages hold both workers; three pages, a conversion and an index page wait in the queue.
    heavy.push_back(h.start(ioc, "/PARAMS.XSL?hold=1"));
    heavy.push_back(h.start(ioc, "/PARAMS.XSL?hold=2"));
    ASSERT_TRUE(h.gate.waitEntered(2));
    heavy.push_back(h.start(ioc, "/getfile/12/SCAN0001.TIF?hold=3"));
    heavy.push_back(h.start(ioc, "/index.xsl?hold=4"));
    for (const std::string n : {"5", "6", "7"})
        heavy.push_back(h.start(ioc, "/PARAMS.XSL?hold=" + n));
    ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 7; }));

    // Files and resources are answered meanwhile, by the connection threads.
    const std::pair<std::string, std::string> files[] = {
        {"/RESFILE/style.css", "font-family"},
        {"/getfile/15/REPORT.PDF", "%PDF"},
    };
    for (const auto &f : files) {
        const std::string answer = websock::get(h.port, f.first, h.cookie);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << f.first << answer.substr(0, 200);
        EXPECT_NE(answer.find(f.second), std::string::npos) << f.first;
    }
    // ... while none of the heavy ones has been answered.
    for (const auto &s : heavy)
        EXPECT_EQ(s->available(), 0u);

    // Past the queue: another page gets the busy page at once ...
    const std::string refused = websock::get(h.port, "/PARAMS.XSL?a=1", h.cookie);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused.substr(0, 200);
    EXPECT_NE(refused.find("Serverの応答が有りませんでした。"), std::string::npos);
    EXPECT_EQ(server.PendingWork(), 7);
    // ... while pictures (scaled and converted) and index pages wait their turn.
    for (const std::string target : {"/index.xsl", "/getfile/12/SCAN0001.TIF", "/getfile/11/P0000001.JPG?quality=4",
                                     "/index.xsl?contentsid=1"})
        heavy.push_back(h.start(ioc, target));
    ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 11; }));

    h.gate.release();
    for (std::size_t i = 0; i < heavy.size(); ++i) {
        const std::string answer = websock::readToEnd(*heavy[i]);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << i << answer.substr(0, 300);
    }
    EXPECT_TRUE(websock::waitFor([&] { return server.PendingWork() == 0 && server.RequestsInFlight() == 0; }));
    EXPECT_EQ(server.SkippedWork(), 0);
}

// A picture or index page that waited past its bound is answered with the busy page, not worked on.
TEST(WebServerWork, WaitingWorkIsBoundedByTime)
{
    std::atomic<qint64> now{1000};
    HeldServer h(1, 5, 50, [&](TWebServerOptions &o) {
        o.clock = [&] { return now.load(); };
        o.maxWorkWaitMs = 30000;
    });
    TTDModWebServer &server = *h.inst->server;
    websock::net::io_context ioc;
    auto held = h.start(ioc, "/PARAMS.XSL?hold=1");
    ASSERT_TRUE(h.gate.waitEntered(1));
    auto early = h.start(ioc, "/getfile/12/SCAN0001.TIF?hold=2");
    ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 2; }));
    now += 30000; // the first one has waited exactly its bound
    auto late = h.start(ioc, "/index.xsl?hold=3");
    ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 3; }));
    now += 1; // ... and is now past it; the second is not
    h.gate.release();
    EXPECT_EQ(websock::readToEnd(*held).rfind("HTTP/1.1 200", 0), 0u);
    const std::string timedOut = websock::readToEnd(*early);
    EXPECT_EQ(timedOut.rfind("HTTP/1.1 503", 0), 0u) << timedOut.substr(0, 200);
    EXPECT_NE(timedOut.find("Serverの応答が有りませんでした。"), std::string::npos);
    EXPECT_EQ(websock::readToEnd(*late).rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(h.gate.count(), 2); // the one past its bound was not started
}

// Many clients asking for thumbnails at once, far more than the queue's bound: every one is
// answered with the picture.
TEST(WebServerWork, ThumbnailsOverManyConnectionsAreNeverRefused)
{
    HeldServer h(2, 4, 10);
    TTDModWebServer &server = *h.inst->server;
    websock::net::io_context ioc;
    auto held = h.start(ioc, "/PARAMS.XSL?hold=1");
    ASSERT_TRUE(h.gate.waitEntered(1));
    std::vector<std::unique_ptr<websock::tcp::socket>> thumbs;
    for (int i = 0; i < 60; ++i)
        thumbs.push_back(h.start(ioc, i % 2 ? "/getfile/11/P0000001.JPG?quality=4&hold=" + std::to_string(i)
                                             : "/getfile/12/SCAN0001.TIF?hold=" + std::to_string(i)));
    // One conversion runs (held), the rest wait: more requests in flight than the page limit and
    // the queue's bound; other pages are refused, pictures are not.
    ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 61; }));
    EXPECT_EQ(websock::get(h.port, "/PARAMS.XSL?x=1", h.cookie).rfind("HTTP/1.1 503", 0), 0u);
    h.gate.release();
    EXPECT_EQ(websock::readToEnd(*held).rfind("HTTP/1.1 200", 0), 0u);
    for (std::size_t i = 0; i < thumbs.size(); ++i) {
        const std::string answer = websock::readToEnd(*thumbs[i]);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << i << answer.substr(0, 200);
        EXPECT_NE(answer.find("Content-Type: image/"), std::string::npos) << i;
    }
}

TEST(WebServerWork, QueuedPagesCountAsInFlight)
{
    HeldServer h(1, 20, 3);
    TTDModWebServer &server = *h.inst->server;
    websock::net::io_context ioc;
    std::vector<std::unique_ptr<websock::tcp::socket>> heavy;
    heavy.push_back(h.start(ioc, "/PARAMS.XSL?hold=1"));
    ASSERT_TRUE(h.gate.waitEntered(1));
    heavy.push_back(h.start(ioc, "/PARAMS.XSL?hold=2"));
    ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 2; }));
    EXPECT_EQ(server.RequestsInFlight(), 2);
    // Two pages in flight (one running, one queued): a third, counted with them, is refused ...
    std::string answer = websock::get(h.port, "/PARAMS.XSL?x=1", h.cookie);
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer.substr(0, 200);
    // ... a start page and a file are not.
    heavy.push_back(h.start(ioc, "/index.xsl"));
    answer = websock::get(h.port, "/RESFILE/style.css", h.cookie);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    h.gate.release();
    for (const auto &s : heavy)
        EXPECT_EQ(websock::readToEnd(*s).rfind("HTTP/1.1 200", 0), 0u);
}

TEST(WebServerWork, WorkOfADroppedClientIsSkipped)
{
    OneWorkerHeld h(10);
    TTDModWebServer &server = *h.inst->server;
    ASSERT_TRUE(h.gate.waitEntered(1));
    // Conversions and a page asked for and dropped at once while the worker is busy.
    for (const std::string target : {"/getfile/12/SCAN0001.TIF?hold=2", "/getfile/11/P0000001.JPG?hold=3", "/PARAMS.XSL?hold=4"}) {
        const int before = server.PendingWork();
        auto dropped = h.start(h.ioc, target);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == before + 1; }));
        boost::system::error_code ec;
        dropped->shutdown(websock::tcp::socket::shutdown_both, ec);
        dropped->close(ec);
    }
    EXPECT_EQ(server.PendingWork(), 4);
    h.gate.release();
    EXPECT_EQ(websock::readToEnd(*h.held).rfind("HTTP/1.1 200", 0), 0u);
    ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 0; }));
    EXPECT_EQ(server.SkippedWork(), 3);
    EXPECT_EQ(h.gate.count(), 1); // none of the dropped ones was started
    EXPECT_FALSE(QFileInfo::exists(h.inst->work + "/site1"));
    EXPECT_TRUE(websock::waitFor([&] { return server.RequestsInFlight() == 0; }));
}

TEST(WebServerWork, PagesOfABurstShareTheSiteDocument)
{
    HeldServer h(4, 10);
    TTDModWebServer &server = *h.inst->server;
    websock::net::io_context ioc;
    std::vector<std::unique_ptr<websock::tcp::socket>> pages;
    for (int i = 0; i < 4; ++i)
        pages.push_back(h.start(ioc, "/PARAMS.XSL?hold=" + std::to_string(i)));
    ASSERT_TRUE(h.gate.waitEntered(4));
    const QString session = QString::fromStdString(h.cookie.substr(h.cookie.find('=') + 1));
    const TQSiteDataPtr site = server.SiteTable()->GetSiteData(session);
    ASSERT_TRUE(site);
    const QString before = site->Document().XML();
    h.gate.release();
    for (const auto &s : pages)
        EXPECT_EQ(websock::readToEnd(*s).rfind("HTTP/1.1 200", 0), 0u);
    // Four pages were built at once over the one document, which none of them changed.
    EXPECT_EQ(site->Document().XML(), before);
}

TEST(WebServerWork, SiteChoiceLoadsOnAWorker)
{
    OneWorkerHeld h(5);
    TTDModWebServer &server = *h.inst->server;
    ASSERT_TRUE(h.gate.waitEntered(1));
    // A new browser choosing the second site waits for the worker; its site is not loaded yet.
    const std::string site = std::to_string(h.inst->siteIndex("00002"));
    auto choose = h.start(h.ioc, "/index.xsl?selectsite=" + site, false);
    ASSERT_TRUE(choose);
    ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 2; }));
    EXPECT_FALSE(server.SiteTable()->IsSiteLoaded(QString::fromStdString(site)));
    EXPECT_EQ(websock::get(h.port, "/RESFILE/style.css").rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(choose->available(), 0u);
    h.gate.release();
    const std::string answer = websock::readToEnd(*choose);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find("Set-Cookie: KORVELSID="), std::string::npos);
    EXPECT_TRUE(server.SiteTable()->IsSiteLoaded(QString::fromStdString(site)));
    EXPECT_EQ(websock::readToEnd(*h.held).rfind("HTTP/1.1 200", 0), 0u);
}

TEST(WebServerWork, ClientLeavingDuringALargeAnswerEndsOnlyItsConnection)
{
    HeldServer h(1, 5);
    // A delivered file far larger than the socket buffers, beside the item's own file.
    const QString big = h.inst->data + "/00001/00001/LARGE.PDF";
    writeFile(big, QByteArray(48 * 1024 * 1024, 'p'));
    for (int round = 0; round < 6; ++round) {
        websock::net::io_context ioc;
        auto s = h.start(ioc, "/getfile/15/LARGE.PDF");
        ASSERT_TRUE(s);
        char some[4096];
        boost::system::error_code ec;
        ASSERT_GT(s->read_some(websock::net::buffer(some), ec), 0u);
        // Gone with unread data (a reset, or an orderly end): the server's next writes fail.
        if (round % 2)
            s->set_option(websock::net::socket_base::linger(true, 0), ec);
        else
            s->shutdown(websock::tcp::socket::shutdown_both, ec);
        s->close(ec);
    }
    // The server lives on and answers.
    EXPECT_TRUE(websock::waitFor([&] { return h.inst->server->OpenConnections() == 0; }));
    EXPECT_EQ(websock::get(h.port, "/RESFILE/style.css").rfind("HTTP/1.1 200", 0), 0u);
}

TEST(WebWorkPool, LimitedJobsLeaveThreadsForOthers)
{
    Gate gate;
    std::atomic<int> others{0};
    TWebWorkPool::Options o;
    o.threads = 3;
    o.maxQueued = 10;
    o.maxLimitedThreads = 1;
    TWebWorkPool pool(o);
    std::promise<void> otherRan;
    // Two limited jobs: one runs (held), the other waits although threads are free.
    TWebWorkPool::Kind limited;
    limited.limited = true;
    ASSERT_TRUE(pool.TrySubmit([&] { gate.enter(); }, limited));
    ASSERT_TRUE(gate.waitEntered(1));
    ASSERT_TRUE(pool.TrySubmit([&] { gate.enter(); }, limited));
    // A later ordinary job passes the waiting limited one.
    ASSERT_TRUE(pool.TrySubmit([&] {
        ++others;
        otherRan.set_value();
    }));
    ASSERT_EQ(otherRan.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(gate.count(), 1);
    EXPECT_EQ(pool.Queued(), 1);
    gate.release();
    ASSERT_TRUE(gate.waitEntered(2));
    pool.Stop();
    EXPECT_EQ(others.load(), 1);
}

TEST(WebServerWork, PagesRenderWhileConversionsHoldTheirShare)
{
    HeldServer h(2, 10);
    TTDModWebServer &server = *h.inst->server;
    websock::net::io_context ioc;
    // Conversions of one picture, asked for at once: one runs (held), the rest wait their turn ...
    std::vector<std::unique_ptr<websock::tcp::socket>> conversions;
    conversions.push_back(h.start(ioc, "/getfile/12/SCAN0001.TIF?hold=1"));
    ASSERT_TRUE(h.gate.waitEntered(1));
    for (int i = 0; i < 4; ++i)
        conversions.push_back(h.start(ioc, "/getfile/12/SCAN0001.TIF?hold=" + std::to_string(i + 2)));
    ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 5; }));
    // ... and a page still finds a thread.
    const std::string page = websock::get(h.port, "/PARAMS.XSL", h.cookie);
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 200);
    EXPECT_NE(page.find("u01="), std::string::npos);
    EXPECT_EQ(h.gate.count(), 1);
    h.gate.release();
    for (const auto &s : conversions) {
        const std::string answer = websock::readToEnd(*s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
        EXPECT_NE(answer.find("Content-Type: image/jpeg"), std::string::npos);
    }
}

// Every spelling of the site choice the handler reads goes to a worker: letters that only match
// "selectsite" under Unicode case folding, raw bytes or percent escapes alike.
TEST(WebServerWork, SiteChoiceSpelledAnyWayLoadsOnAWorker)
{
    const std::string spellings[] = {
        "/index.xsl?\xC5\xBF" "electsite=",       // LATIN SMALL LETTER LONG S, raw UTF-8
        "/index.xsl?%C5%BF" "electsite=",         // the same, escaped
        "/index.xsl?SELECTSITE=",
        "/index.xsl?select%73ite=",
    };
    for (const std::string &spelling : spellings) {
        SCOPED_TRACE(spelling);
        OneWorkerHeld h(5);
        TTDModWebServer &server = *h.inst->server;
        ASSERT_TRUE(h.gate.waitEntered(1));
        const std::string site = std::to_string(h.inst->siteIndex("00002"));
        auto choose = h.start(h.ioc, spelling + site, false);
        ASSERT_TRUE(choose);
        // Either it waits for the worker, or it was answered without loading the site.
        ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 2 || choose->available() > 0; }));
        EXPECT_FALSE(server.SiteTable()->IsSiteLoaded(QString::fromStdString(site)));
        h.gate.release();
        const std::string answer = websock::readToEnd(*choose);
        EXPECT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << answer.substr(0, 300);
        EXPECT_EQ(websock::readToEnd(*h.held).rfind("HTTP/1.1 200", 0), 0u);
    }
}

// A stop does not wait for heavy work: queued work is answered with a short refusal at once, and
// the page already running is ended and answered the same way.
TEST(WebServerWork, StopSkipsQueuedWork)
{
    OneWorkerHeld h(10);
    TTDModWebServer &server = *h.inst->server;
    ASSERT_TRUE(h.gate.waitEntered(1));
    std::vector<std::unique_ptr<websock::tcp::socket>> queued;
    for (const std::string target : {"/getfile/12/SCAN0001.TIF?hold=2", "/PARAMS.XSL?hold=3", "/index.xsl?hold=4",
                                     "/index.xsl?selectsite=1&hold=5"})
        queued.push_back(h.start(h.ioc, target));
    ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 5; }));
    std::thread stopper([&] { EXPECT_FALSE(server.StopServer()); });
    ASSERT_TRUE(websock::waitFor([&] { return server.IsStopping(); }));
    h.gate.release();
    stopper.join();
    // The running page was ended by the stop; none of the queued ones was started.
    const std::string held = websock::readToEnd(*h.held);
    EXPECT_EQ(held.rfind("HTTP/1.1 503", 0), 0u) << held.substr(0, 200);
    EXPECT_NE(held.find("ページの作成を中止しました"), std::string::npos);
    EXPECT_EQ(h.gate.count(), 1);
    EXPECT_EQ(server.SkippedWork(), 4);
    for (const auto &s : queued) {
        const std::string answer = websock::readToEnd(*s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer.substr(0, 200);
    }
    EXPECT_FALSE(QFileInfo::exists(h.inst->work + "/site1"));
}

// HEAD of work done on a worker (a page, a conversion, a site choice) gets the head of the answer
// a GET would get, and no body.
TEST(WebServerWork, HeadOfDeferredWorkHasNoBody)
{
    HeldServer h(2, 10);
    const std::string site = std::to_string(h.inst->siteIndex("00002"));
    for (const std::string &target : std::vector<std::string>{"/PARAMS.XSL", "/getfile/12/SCAN0001.TIF", "/index.xsl?selectsite=" + site}) {
        SCOPED_TRACE(target);
        const std::string get = websock::get(h.port, target, h.cookie);
        ASSERT_EQ(get.rfind("HTTP/1.1 200", 0), 0u) << get.substr(0, 200);
        const std::string head = websock::roundTrip(h.port, "HEAD " + target + " HTTP/1.1\r\nHost: localhost\r\nCookie: " +
                                                                h.cookie + "\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head.substr(0, 200);
        EXPECT_EQ(websock::body(head), "");
        const std::size_t at = head.find("Content-Length: ");
        ASSERT_NE(at, std::string::npos) << head;
        EXPECT_EQ(std::stoul(head.substr(at + 16)), websock::body(get).size());
    }
}

namespace {

// A page whose transform runs far longer than any test: calls that double at each of 60 levels,
// with no output, so neither time nor memory of the test depends on it ending by itself.
const char kSpinPage[] = R"XSL(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">start<xsl:call-template name="spin"><xsl:with-param name="d" select="0"/></xsl:call-template>end</xsl:template>
  <xsl:template name="spin">
    <xsl:param name="d"/>
    <xsl:if test="$d &lt; 60">
      <xsl:call-template name="spin"><xsl:with-param name="d" select="$d + 1"/></xsl:call-template>
      <xsl:call-template name="spin"><xsl:with-param name="d" select="$d + 1"/></xsl:call-template>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
)XSL";

} // namespace

TEST(WebServerStop, AStopEndsThePagesBeingBuiltAndAnswersThem503)
{
    HeldServer h(4, 10);
    TTDModWebServer &server = *h.inst->server;
    writeFile(h.inst->config + "/SPIN.XSL", kSpinPage);
    websock::net::io_context ioc;
    std::vector<std::unique_ptr<websock::tcp::socket>> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(h.start(ioc, "/SPIN.XSL?n=" + std::to_string(i)));
    // Every page is inside its transform.
    ASSERT_TRUE(websock::waitFor([&] { return server.TransformsRunning() == 3; })) << server.TransformsRunning();
    // The stop does not wait for the transforms to end by themselves: it ends them.
    EXPECT_FALSE(server.StopServer(60000));
    EXPECT_FALSE(server.IsActive());
    for (const auto &s : pages) {
        const std::string answer = websock::readToEnd(*s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer.substr(0, 200);
        EXPECT_NE(answer.find("ページの作成を中止しました"), std::string::npos) << answer.substr(0, 400);
        EXPECT_EQ(answer.find("start"), std::string::npos); // nothing of the unfinished page
    }
}

TEST(WebServerStop, AStopAnswersTheQueuedPagesAndSearches503)
{
    // A stop while pages wait in the queue: they are not started, and answered 503 as before.
    HeldServer h(1, 10);
    TTDModWebServer &server = *h.inst->server;
    writeFile(h.inst->config + "/SPIN.XSL", kSpinPage);
    websock::net::io_context ioc;
    auto running = h.start(ioc, "/SPIN.XSL");
    ASSERT_TRUE(websock::waitFor([&] { return server.TransformsRunning() == 1; }));
    auto queued = h.start(ioc, "/index.xsl?search=on&searchword=x&searchlogic=and");
    ASSERT_TRUE(websock::waitFor([&] { return server.PendingWork() == 2; }));
    EXPECT_FALSE(server.StopServer(60000));
    for (auto *s : {running.get(), queued.get()}) {
        const std::string answer = websock::readToEnd(*s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer.substr(0, 200);
    }
}
