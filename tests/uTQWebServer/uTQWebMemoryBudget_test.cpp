#include "WebSocketSupport.h"
#include "WebTestSupport.h"

#include "uTQWebMemoryBudget.h"

#include <QFile>

#include <algorithm>
#include <future>
#include <thread>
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
        {"work larger than the whole budget goes one at a time", 500, 600, false},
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

// What AcquireOrWait's callback was given, for the test to look at once it came.
struct Answer {
    std::promise<TWebMemoryBudget::HoldPtr> promise;
    std::future<TWebMemoryBudget::HoldPtr> future = promise.get_future();
    TWebMemoryBudget::Granted callback()
    {
        return [this](TWebMemoryBudget::HoldPtr hold) { promise.set_value(std::move(hold)); };
    }
    bool came() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

} // namespace

TEST(WebMemoryBudget, WorkWaitsWithoutAThreadLargeInTurnSmallBesideIt)
{
    // A budget of 100 with 10 more for small work.
    auto budget = std::make_shared<TWebMemoryBudget>(100, 10);
    auto first = budget->AcquireOrWait(60, std::chrono::seconds(600), [](TWebMemoryBudget::HoldPtr) { FAIL(); });
    ASSERT_TRUE(first);
    Answer large, later;
    // 80 does not fit beside 60: it waits, and nothing waits on a thread for it.
    EXPECT_FALSE(budget->AcquireOrWait(80, std::chrono::seconds(600), large.callback()));
    // 30 would fit, but large work waits its turn behind the large work before it.
    EXPECT_FALSE(budget->AcquireOrWait(30, std::chrono::seconds(600), later.callback()));
    EXPECT_EQ(budget->Waiting(), 2);
    // Small work goes at once, within the reserve.
    auto small = budget->AcquireOrWait(10, std::chrono::seconds(600), [](TWebMemoryBudget::HoldPtr) { FAIL(); });
    ASSERT_TRUE(small);
    EXPECT_EQ(budget->InUse(), 70);
    EXPECT_FALSE(large.came());

    // The first gives its bytes back: the large one goes (from this thread), the later one still
    // does not fit beside it.
    first.reset();
    ASSERT_TRUE(large.came());
    TWebMemoryBudget::HoldPtr largeHold = large.future.get();
    ASSERT_TRUE(largeHold);
    EXPECT_EQ(largeHold->Bytes(), 80);
    EXPECT_FALSE(later.came());
    // A built answer gives back what it does not keep: the later one fits now.
    largeHold->Built(20);
    ASSERT_TRUE(later.came());
    EXPECT_TRUE(later.future.get());
    EXPECT_EQ(budget->Waiting(), 0);
}

TEST(WebMemoryBudget, SmallWorkHasAReserveAndWorkAboveTheBudgetASlotOfItsOwn)
{
    // A budget of 100 with 10 more for small work (at most 10 bytes each).
    struct Case {
        const char *what;
        std::vector<qint64> held;    // taken first, in this order
        bool heldBuilt;              // those are answers being written
        qint64 asked;
        bool granted;
        TWebMemoryBudget::Pool pool; // where a granted one is counted
    };
    using P = TWebMemoryBudget::Pool;
    const Case cases[] = {
        {"small work beside a full budget", {100}, false, 10, true, P::Reserve},
        {"small work beside work above the budget", {500}, false, 10, true, P::Reserve},
        {"small work borrows from the budget once the reserve is taken", {10, 10}, false, 5, true, P::Main},
        {"small work waits when both are taken", {100, 10}, false, 1, false, P::Reserve},
        {"large work beside work above the budget", {500}, false, 60, true, P::Main},
        {"large work within what the budget has left", {40}, false, 60, true, P::Main},
        {"large work past it waits", {41}, false, 60, false, P::Main},
        {"answers being written count against the budget", {41}, true, 60, false, P::Main},
        {"work above the budget beside a full budget", {100}, false, 500, true, P::Above},
        {"work above the budget waits for the one before", {500}, false, 500, false, P::Above},
        {"an answer above the budget leaves the slot when it fits the budget", {500}, true, 500, true, P::Above},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto budget = std::make_shared<TWebMemoryBudget>(100, 10);
        std::vector<TWebMemoryBudget::HoldPtr> held;
        for (const qint64 bytes : c.held) {
            held.push_back(budget->Acquire(bytes, std::chrono::milliseconds(0)));
            ASSERT_TRUE(held.back());
            if (c.heldBuilt)
                held.back()->Built(std::min<qint64>(bytes, 60));
        }
        const TWebMemoryBudget::HoldPtr asked = budget->Acquire(c.asked, std::chrono::milliseconds(0));
        ASSERT_EQ(static_cast<bool>(asked), c.granted);
        if (asked) {
            EXPECT_EQ(asked->InPool(), c.pool);
        }
        EXPECT_LE(budget->PeakWithin(), 110);
    }
}

TEST(WebMemoryBudget, SmallWorkNeverWaitsBehindLargeWork)
{
    auto budget = std::make_shared<TWebMemoryBudget>(100, 10);
    auto above = budget->AcquireOrWait(500, std::chrono::seconds(600), [](TWebMemoryBudget::HoldPtr) { FAIL(); });
    auto large = budget->AcquireOrWait(90, std::chrono::seconds(600), [](TWebMemoryBudget::HoldPtr) { FAIL(); });
    ASSERT_TRUE(above && large);
    Answer secondAbove, secondLarge;
    EXPECT_FALSE(budget->AcquireOrWait(500, std::chrono::seconds(600), secondAbove.callback()));
    EXPECT_FALSE(budget->AcquireOrWait(90, std::chrono::seconds(600), secondLarge.callback()));
    // Small work passes both queues; once the reserve is taken it waits for the reserve alone
    // (the budget's last 10 are not lent while large work waits).
    auto small = budget->AcquireOrWait(10, std::chrono::seconds(600), [](TWebMemoryBudget::HoldPtr) { FAIL(); });
    ASSERT_TRUE(small);
    Answer nextSmall;
    EXPECT_FALSE(budget->AcquireOrWait(10, std::chrono::seconds(600), nextSmall.callback()));
    small.reset();
    ASSERT_TRUE(nextSmall.came());
    EXPECT_TRUE(nextSmall.future.get());
    // Each queue goes on its own: the large one when the budget has room, the one above when the
    // slot is free.
    large.reset();
    ASSERT_TRUE(secondLarge.came());
    EXPECT_FALSE(secondAbove.came());
    above.reset();
    ASSERT_TRUE(secondAbove.came());
    EXPECT_TRUE(secondAbove.future.get());
    EXPECT_EQ(budget->Waiting(), 0);
}

TEST(WebMemoryBudget, StalledAnswersPastHalfOfAPoolAreCutOffLongestStalledFirst)
{
    auto budget = std::make_shared<TWebMemoryBudget>(100, 10);
    std::vector<QString> lines;
    budget->SetStallCut(std::chrono::milliseconds(0), [&lines](const QString &line) { lines.push_back(line); });
    std::vector<int> cut;
    std::vector<TWebMemoryBudget::HoldPtr> answers;
    // Three answers of 20 being written, none read: past 50 the longest stalled goes.
    for (int i = 0; i < 3; ++i) {
        answers.push_back(budget->Acquire(20, std::chrono::milliseconds(0)));
        ASSERT_TRUE(answers.back());
        answers.back()->Built(20);
        answers.back()->Writing([&cut, i] { cut.push_back(i); });
    }
    EXPECT_EQ(cut, std::vector<int>({0}));
    // The client of the second reads: the third is now the longest stalled.
    answers[1]->Progress();
    answers.push_back(budget->Acquire(20, std::chrono::milliseconds(0)));
    answers.back()->Built(20);
    answers.back()->Writing([&cut] { cut.push_back(3); });
    EXPECT_EQ(cut, std::vector<int>({0, 2}));
    EXPECT_EQ(budget->CutOff(), 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].contains(QLatin1String("cut off an answer of 20 bytes"))) << lines[0].toStdString();
    // A cut connection gives its bytes back when it ends.
    answers[0].reset();
    answers[2].reset();
    EXPECT_EQ(budget->InUse(), 40);
}

TEST(WebMemoryBudget, WaitsWithoutAThreadEndAtTheirDeadlineAndAtAStop)
{
    auto budget = std::make_shared<TWebMemoryBudget>(100, 10);
    auto all = budget->Acquire(100, std::chrono::seconds(60));
    std::thread deadlines([budget] { budget->RunDeadlines(); });
    // A wait with no time left ends with nothing, on the deadline thread.
    Answer due;
    EXPECT_FALSE(budget->AcquireOrWait(50, std::chrono::milliseconds(0), due.callback()));
    ASSERT_EQ(due.future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(due.future.get());
    // A stop ends the waits, and every later one at once.
    Answer waiting, after;
    EXPECT_FALSE(budget->AcquireOrWait(50, std::chrono::seconds(600), waiting.callback()));
    budget->Cancel();
    ASSERT_TRUE(waiting.came());
    EXPECT_FALSE(waiting.future.get());
    EXPECT_FALSE(budget->AcquireOrWait(1, std::chrono::seconds(600), after.callback()));
    ASSERT_TRUE(after.came());
    EXPECT_FALSE(after.future.get());
    EXPECT_EQ(budget->Waiting(), 0);
    EXPECT_EQ(budget->InUse(), 100);
    budget->StopDeadlines();
    deadlines.join();
}

namespace {

// A page of about 16 MB: 2^20 leaves of 16 bytes.
const QByteArray kLargePage = QByteArray(R"XSL(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/"><xsl:call-template name="grow"><xsl:with-param name="d" select="0"/></xsl:call-template></xsl:template>
)XSL") + kGrowTemplate + "</xsl:stylesheet>\n";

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
    // Within a memory cgroup with a limit, what its limit leaves when that is less.
    qint64 available = availableKb * 1024;
    if (const TMemoryLimits limits = ReadMemoryLimits(); limits.cgroupLimit >= 0)
        available = std::min(available, limits.cgroupLimit - std::max<qint64>(0, limits.cgroupUsage));
    const qint64 expected = std::clamp(available / 2, 256LL << 20, 768LL << 20);
    // The figure moves while the test runs: within 64 MiB of it.
    EXPECT_NEAR(static_cast<double>(TWebMemoryBudget::DefaultTotal()), static_cast<double>(expected), 64.0 * (1 << 20));
}
