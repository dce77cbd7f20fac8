// The server's stops: the tables freed on a thread of their own while a new start goes on, and a
// stop before the process ends that answers the pages in flight, closes the port and frees nothing.
#include "WebSocketSupport.h"
#include "WebTestSupport.h"
#include "uTQLateFree.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace webtest;

namespace {

TQSiteDataPtr boundSite(Installation &inst, Browser &b)
{
    if (b.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00001"))).status != 200)
        return nullptr;
    return inst.server->SiteTable()->GetSiteData(QString::fromLatin1(b.cookie.mid(b.cookie.indexOf('=') + 1)));
}

} // namespace

TEST(WebServerStop, TheSitesAreFreedOnAThreadOfTheirOwnWhileANewStartGoesOn)
{
    Gate freeing;
    TWebServerOptions o;
    o.onFreeingTables = [&] { freeing.enter(); };
    Installation inst(4, o, true);
    inst.server->SetPort(0);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    Browser b{*inst.server};
    std::weak_ptr<TQSiteData> site = boundSite(inst, b);
    ASSERT_FALSE(site.expired());

    // The stop returns with the tables not yet freed; the freeing waits at the gate meanwhile.
    EXPECT_FALSE(inst.server->StopServer());
    EXPECT_FALSE(inst.server->IsActive());
    ASSERT_TRUE(freeing.waitEntered(1));
    EXPECT_NE(freeing.enteredOn, std::this_thread::get_id());
    EXPECT_FALSE(site.expired());

    // A new start and its pages do not wait for it.
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    Browser again{*inst.server};
    ASSERT_TRUE(boundSite(inst, again));
    const std::string answer = websock::get(inst.server->ListeningPort(), "/PARAMS.XSL", again.cookie.toStdString());
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;

    // Let go, the old run's site is freed there.
    freeing.release();
    ASSERT_TRUE(websock::waitFor([&] { return site.expired(); }));
    inst.server->StopServer();
    // (The second run's free passes the gate too: it is over before the gate goes.)
    ASSERT_TRUE(LateFreesWait(60000));
}

TEST(WebServerStop, AStopBeforeTheProcessEndsAnswersThePagesInFlightClosesThePortAndFreesNothing)
{
    Gate working, freeing;
    TWebServerOptions o;
    o.onWorkStarted = [&](const TWebRequest &r) {
        if (r.target.contains("hold"))
            working.enter();
    };
    o.onFreeingTables = [&] { freeing.enter(); };
    Installation inst(4, o, true);
    inst.server->SetPort(0);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    Browser b{*inst.server};
    std::weak_ptr<TQSiteData> site = boundSite(inst, b);
    ASSERT_FALSE(site.expired());
    const quint16 port = inst.server->ListeningPort();

    // A page is being made when the stop comes: it is answered (as ended by the stop) before the
    // stop returns.
    std::future<std::string> inFlight = std::async(std::launch::async, [&] {
        return websock::get(port, "/PARAMS.XSL?hold=1", b.cookie.toStdString());
    });
    ASSERT_TRUE(working.waitEntered(1));
    std::future<bool> stopped = std::async(std::launch::async, [&] { return inst.server->StopServerForExit(); });
    ASSERT_TRUE(websock::waitFor([&] { return inst.server->IsStopping(); }));
    working.release();
    EXPECT_FALSE(stopped.get());
    const std::string answer = inFlight.get();
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    EXPECT_NE(answer.find("サーバーが停止するため"), std::string::npos) << answer;

    EXPECT_EQ(websock::get(port, "/RESFILE/style.css"), "connect failed");
    EXPECT_FALSE(inst.server->IsActive());
    // Nothing was freed, nor is being freed: the process exit gives the memory back.
    EXPECT_FALSE(site.expired());
    EXPECT_EQ(freeing.count(), 0);
}

// A stop before the process ends gives answers being sent half a second at most, whatever grace
// the server was made with (here one far past any run): a client that stops reading a large
// answer does not hold the process's end.
TEST(WebServerStop, AStopBeforeTheProcessEndsWaitsBrieflyForClientsThatStopReading)
{
    TWebServerOptions o;
    o.stopGraceMs = 600000;
    Installation inst(4, o, true);
    inst.server->SetPort(0);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    const std::size_t size = 32u * 1024 * 1024;
    writeFile(inst.config + "/RESFILE/STALLED.JPG", QByteArray(qsizetype(size), 'j'));
    const quint16 port = inst.server->ListeningPort();

    websock::net::io_context ioc;
    auto stalled = websock::connect(ioc, port);
    ASSERT_TRUE(stalled);
    const int small = 4096;
    ::setsockopt(stalled->native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    websock::send(*stalled, "GET /RESFILE/STALLED.JPG HTTP/1.1\r\nHost: localhost\r\n\r\n");
    char head[12];
    boost::system::error_code ec;
    websock::net::read(*stalled, websock::net::buffer(head), ec);
    ASSERT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
    EXPECT_EQ(websock::get(port, "/RESFILE/style.css").rfind("HTTP/1.1 200", 0), 0u);

    // The stop returns (every connection ended) while the client still reads nothing.
    std::future<bool> stopped = std::async(std::launch::async, [&] { return inst.server->StopServerForExit(600000); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the stop waited for the client";
    EXPECT_FALSE(stopped.get());
    EXPECT_FALSE(inst.server->IsActive());
}

// A stop while a large site loads ends the load at its next checkpoint: the choice is answered,
// the stop returns, nothing of the site stays and the refusal is not remembered.
TEST(WebServerStop, AStopEndsASiteLoadAtItsNextCheckpoint)
{
    Gate loading;
    std::atomic<bool> holdOnce{true};
    std::atomic<int> checkpoints{0};
    TWebServerOptions o;
    o.onSiteLoadCheckpoint = [&] {
        ++checkpoints;
        if (holdOnce.exchange(false))
            loading.enter();
    };
    Installation inst(4, o, true);
    // A site document of some 300,000 nodes: the load passes many checkpoints.
    const QString siteXml = inst.data + "/00001/SITE.XML";
    QByteArray bytes = readFile(siteXml);
    QByteArray bulk = "<contents id=\"999\" name=\"bulk\">";
    for (int i = 0; i < 100000; ++i)
        bulk += "<item id=\"b" + QByteArray::number(i) + "\" name=\"n\"/>";
    bulk += "</contents>";
    const qsizetype end = bytes.lastIndexOf("</site>");
    ASSERT_GT(end, 0);
    bytes.insert(end, bulk);
    writeFile(siteXml, bytes);
    inst.server->SetPort(0);
    ASSERT_TRUE(LateFreesWait(60000));
    const int before = TQSiteData::LiveCount();
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    const quint16 port = inst.server->ListeningPort();
    const std::string choose = "/index.xsl?selectsite=" + std::to_string(inst.siteIndex("00001"));
    std::future<std::string> chosen = std::async(std::launch::async, [&] { return websock::get(port, choose); });
    ASSERT_TRUE(loading.waitEntered(1));
    std::future<bool> stopped = std::async(std::launch::async, [&] { return inst.server->StopServer(); });
    ASSERT_TRUE(websock::waitFor([&] { return inst.server->IsStopping(); }));
    const int atRelease = checkpoints.load();
    loading.release();
    EXPECT_FALSE(stopped.get());
    const std::string answer = chosen.get();
    EXPECT_NE(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 300);
    // The load went no further than the checkpoint it was held at.
    EXPECT_EQ(checkpoints.load(), atRelease);
    EXPECT_FALSE(inst.server->IsActive());
    ASSERT_TRUE(LateFreesWait(60000));
    EXPECT_EQ(TQSiteData::LiveCount(), before);
}
