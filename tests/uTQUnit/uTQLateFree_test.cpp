// Tests of the freeing thread: what is handed is freed there, in order, never on the caller's
// thread; a large document goes in pieces; the process exit does not wait for a free.
#include "uTQLateFree.h"
#include "uTQXml.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<TXMLDocument> largeDocument(int items)
{
    QByteArray xml = "<site>";
    for (int i = 0; i < items; ++i)
        xml += "<contents id=\"" + QByteArray::number(i) + "\"><item name=\"a\">text</item><!-- c --></contents>";
    xml += "</site>";
    auto doc = std::make_unique<TXMLDocument>();
    doc->LoadFromBytes(xml);
    return doc;
}

} // namespace

TEST(LateFree, WhatIsHandedIsFreedOnTheFreeingThreadInOrder)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    // The first free waits at a gate: the caller goes on meanwhile.
    LateFree([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return open; });
        order.push_back(1);
        threads.push_back(std::this_thread::get_id());
    });
    auto doc = largeDocument(20000);
    std::weak_ptr<TXmlDocCore> core = doc->Core();
    LateFree([&, d = std::shared_ptr<TXMLDocument>(std::move(doc))]() mutable {
        EXPECT_TRUE(OnLateFreeThread());
        d.reset();
        std::lock_guard<std::mutex> lock(m);
        order.push_back(2);
        threads.push_back(std::this_thread::get_id());
    });
    EXPECT_EQ(LateFreesPending(), 2);
    EXPECT_FALSE(core.expired());
    EXPECT_FALSE(OnLateFreeThread());
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
    }
    cv.notify_all();
    ASSERT_TRUE(LateFreesWait(60000));
    EXPECT_EQ(LateFreesPending(), 0);
    EXPECT_TRUE(core.expired());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_NE(threads[0], caller);
}

// A process that ends while a large document is being freed, or while a free that never ends on
// its own runs, ends cleanly: the freeing thread stops at its next checkpoint, before the
// libraries' clean-up, and frees nothing more. The document's free begins only once the exit has
// told the thread to stop, so it ends in the document's first piece: a document freed whole
// (no checkpoint between its pieces) fails the case.
TEST(LateFree, TheProcessExitEndsTheFreesInProgress)
{
    // A fresh process of its own per case (the freeing thread of this one is not forked along).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum class TFree { LargeDocument, Endless };
    const struct {
        const char *what;
        TFree free;
    } cases[] = {
        {"a large document is freed in pieces", TFree::LargeDocument},
        {"a free that never ends", TFree::Endless},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                static std::atomic<bool> freedWhole{false};
                // Runs after the freeing thread's own handler (registered before the thread is
                // started): by then the thread frees nothing more, and a document it was freeing
                // is not freed whole.
                std::atexit([] {
                    if (!LateFreeStoppedForExit())
                        ::_exit(3);
                    if (freedWhole)
                        ::_exit(4);
                });
                int ready[2];
                if (::pipe(ready) != 0)
                    std::exit(1);
                if (c.free == TFree::LargeDocument) {
                    auto doc = std::shared_ptr<TXMLDocument>(largeDocument(200000));
                    LateFree([doc = std::move(doc), fd = ready[1]]() mutable {
                        [[maybe_unused]] const ssize_t n = ::write(fd, "s", 1);
                        // The exit has begun (the bound only ends a hung run).
                        for (int i = 0; i < 120000 && !LateFreeEndingForExit(); ++i)
                            ::usleep(1000);
                        doc.reset();
                        freedWhole = true;
                    });
                } else {
                    LateFree([fd = ready[1]] {
                        [[maybe_unused]] const ssize_t n = ::write(fd, "s", 1);
                        for (;;)
                            LateFreeCheckpoint();
                    });
                }
                char ch = 0;
                while (::read(ready[0], &ch, 1) < 0) {
                }
                std::exit(7);
            },
            testing::ExitedWithCode(7), "");
    }
}
