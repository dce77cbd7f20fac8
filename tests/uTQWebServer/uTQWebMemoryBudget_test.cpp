#include "WebSocketSupport.h"
#include "WebTestSupport.h"

#include "uTQWebMemoryBudget.h"

#include <QFile>

#include <algorithm>
#include <future>
#include <sys/socket.h>

using namespace webtest;

TEST(WebMemoryBudget, GrantsWithinTheBudgetAndMakesTheRestWait)
{
    auto budget = std::make_shared<TWebMemoryBudget>(100);
    auto a = budget->Acquire(60, std::chrono::seconds(60));
    ASSERT_TRUE(a);
    EXPECT_EQ(budget->InUse(), 60);
    // 50 more do not fit: the second piece waits until the first gives its bytes back.
    auto waiter = std::async(std::launch::async, [&] { return budget->Acquire(50, std::chrono::seconds(60)); });
    ASSERT_TRUE(websock::waitFor([&] { return budget->Waiting() == 1; }));
    EXPECT_EQ(budget->InUse(), 60);
    a.reset();
    auto b = waiter.get();
    ASSERT_TRUE(b);
    EXPECT_EQ(budget->InUse(), 50);
    b.reset();
    EXPECT_EQ(budget->InUse(), 0);
    EXPECT_EQ(budget->Peak(), 60);
}

TEST(WebMemoryBudget, BoundsOfOneHold)
{
    auto budget = std::make_shared<TWebMemoryBudget>(100);
    struct Case {
        const char *what;
        qint64 first;
        qint64 second;
        bool secondGranted;
    };
    const Case cases[] = {
        {"work larger than the whole budget runs alone", 500, 0, false},
        {"exactly the budget", 100, 1, false},
        {"two that fit", 40, 60, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto first = budget->Acquire(c.first, std::chrono::seconds(60));
        ASSERT_TRUE(first);
        auto second = budget->Acquire(c.second, std::chrono::milliseconds(0));
        EXPECT_EQ(static_cast<bool>(second), c.secondGranted);
    }
    EXPECT_EQ(budget->InUse(), 0);

    auto hold = budget->Acquire(30, std::chrono::seconds(60));
    ASSERT_TRUE(hold);
    EXPECT_TRUE(hold->Grow(70));
    EXPECT_FALSE(hold->Grow(1)); // past the budget: refused, nothing taken
    EXPECT_EQ(budget->InUse(), 100);
    hold->Resize(10);             // the finished answer keeps only its own bytes
    EXPECT_EQ(budget->InUse(), 10);
    EXPECT_TRUE(budget->Acquire(90, std::chrono::milliseconds(0)));
}

TEST(WebMemoryBudget, ACancelledWaitEndsWithoutBytes)
{
    auto budget = std::make_shared<TWebMemoryBudget>(10);
    auto a = budget->Acquire(10, std::chrono::seconds(60));
    std::atomic<bool> stopped{false};
    auto waiter = std::async(std::launch::async, [&] {
        return budget->Acquire(5, std::chrono::seconds(60), [&] { return stopped.load(); });
    });
    ASSERT_TRUE(websock::waitFor([&] { return budget->Waiting() == 1; }));
    stopped = true;
    budget->Cancel();
    EXPECT_FALSE(waiter.get());
    EXPECT_EQ(budget->InUse(), 10);
}

namespace {

// A page of about 16 MB: 2^20 leaves of 16 bytes.
const char kLargePage[] = R"XSL(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/"><xsl:call-template name="grow"><xsl:with-param name="d" select="0"/></xsl:call-template></xsl:template>
  <xsl:template name="grow">
    <xsl:param name="d"/>
    <xsl:choose>
      <xsl:when test="$d = 20">0123456789abcdef</xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="grow"><xsl:with-param name="d" select="$d + 1"/></xsl:call-template>
        <xsl:call-template name="grow"><xsl:with-param name="d" select="$d + 1"/></xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
)XSL";

} // namespace

TEST(WebMemoryBudget, AnAnswerAClientDoesNotReadHoldsItsBytesUntilTheWriteDeadline)
{
    // The write deadline passes when the test's clock ticks: never before the test has seen the
    // answer held, however slowly it runs.
    TWebServerOptions o;
    const auto clock = std::make_shared<TWebWatchClock>();
    o.writeWatchClock = clock;
    Installation inst(4, o, true);
    inst.server->SetPort(0);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    writeFile(inst.config + "/LARGE.XSL", kLargePage);
    Browser b{*inst.server};
    ASSERT_EQ(b.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00001"))).status, 200);

    websock::net::io_context ioc;
    auto s = websock::connect(ioc, inst.server->ListeningPort());
    ASSERT_TRUE(s);
    const int small = 4096;
    ::setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    websock::send(*s, "GET /LARGE.XSL HTTP/1.1\r\nHost: localhost\r\nCookie: " + b.cookie.toStdString() +
                          "\r\nConnection: close\r\n\r\n");
    // Built and waiting for its reader: the answer's bytes stay counted.
    ASSERT_TRUE(websock::waitFor([&] {
        return inst.server->PendingWork() == 0 && inst.server->MemoryHeld() >= 16 * 1024 * 1024;
    })) << inst.server->MemoryHeld();
    // The reader takes nothing: at a write deadline with no progress since the last (the first may
    // still count what the client took at the start) the connection ends and the bytes go back.
    for (int deadline = 0; deadline < 5 && inst.server->MemoryHeld() != 0; ++deadline) {
        const std::uint64_t waits = clock->Waits();
        clock->Tick();
        ASSERT_TRUE(websock::waitFor([&] { return clock->Waits() > waits || inst.server->MemoryHeld() == 0; }));
    }
    EXPECT_EQ(inst.server->MemoryHeld(), 0) << "held after five deadlines with no progress";
    inst.server->StopServer();
}

TEST(WebMemoryBudget, TheDefaultFollowsTheMemoryAvailable)
{
    // Half the memory available, within 256 MiB and 768 MiB (read from the system's own figure).
    QFile info("/proc/meminfo");
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    qint64 availableKb = -1;
    for (const QByteArray &line : info.readAll().split('\n'))
        if (line.startsWith("MemAvailable:"))
            availableKb = line.simplified().split(' ').value(1).toLongLong();
    ASSERT_GT(availableKb, 0);
    const qint64 expected = std::clamp(availableKb * 1024 / 2, 256LL << 20, 768LL << 20);
    // The figure moves while the test runs: within 64 MiB of it.
    EXPECT_NEAR(static_cast<double>(TWebMemoryBudget::DefaultTotal()), static_cast<double>(expected), 64.0 * (1 << 20));
}
