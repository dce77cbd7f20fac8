// The server's stops: the tables freed on a thread of their own while a new start goes on, and a
// stop before the process ends that answers the pages in flight, closes the port and frees nothing.
#include "WebSocketSupport.h"
#include "WebTestSupport.h"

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
