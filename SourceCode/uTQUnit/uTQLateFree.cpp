// The process-wide freeing thread and its end at the process exit.
#include "uTQLateFree.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace {

thread_local bool t_onFreeingThread = false;

// Never destroyed: the freeing thread may stand in a wait on it while the exit runs.
struct TFreer {
    std::mutex lock;
    std::condition_variable wake;      // work handed, or the exit began
    std::condition_variable changed;   // a free ended, or the thread stopped for the exit
    std::deque<std::function<void()>> queue;
    int pending = 0;
    bool ending = false;
    bool parked = false;               // the thread stands still until the process ends

    void run()
    {
        t_onFreeingThread = true;
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return ending || !queue.empty(); });
            if (ending)
                park(guard);
            std::function<void()> free = std::move(queue.front());
            queue.pop_front();
            guard.unlock();
            free();
            free = nullptr;
            guard.lock();
            --pending;
            changed.notify_all();
        }
    }

    // Tells the exit the thread stands still, then waits for the end of the process.
    [[noreturn]] void park(std::unique_lock<std::mutex> &guard)
    {
        parked = true;
        changed.notify_all();
        for (;;)
            wake.wait(guard);
    }

    // At the exit: frees in progress stop at their next checkpoint, queued ones never start.
    // Bounded: a free that reaches no checkpoint is not waited for long.
    void endForExit()
    {
        std::unique_lock<std::mutex> guard(lock);
        ending = true;
        wake.notify_all();
        changed.wait_for(guard, std::chrono::seconds(2), [&] { return parked; });
    }
};

TFreer *g_freer = nullptr;
std::once_flag g_once;

TFreer &freer()
{
    std::call_once(g_once, [] {
        g_freer = new TFreer();
        std::thread([] { g_freer->run(); }).detach();
        // Runs before the libraries' own clean-up at the exit (registered after them).
        std::atexit([] { g_freer->endForExit(); });
    });
    return *g_freer;
}

} // namespace

void LateFree(std::function<void()> free)
{
    if (!free)
        return;
    TFreer &f = freer();
    std::lock_guard<std::mutex> guard(f.lock);
    f.queue.push_back(std::move(free));
    ++f.pending;
    f.wake.notify_all();
}

int LateFreesPending()
{
    TFreer &f = freer();
    std::lock_guard<std::mutex> guard(f.lock);
    return f.pending;
}

bool LateFreesWait(int timeoutMs)
{
    TFreer &f = freer();
    std::unique_lock<std::mutex> guard(f.lock);
    return f.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return f.pending == 0; });
}

bool OnLateFreeThread() { return t_onFreeingThread; }

bool LateFreeStoppedForExit()
{
    if (!g_freer)
        return false;
    std::lock_guard<std::mutex> guard(g_freer->lock);
    return g_freer->parked;
}

bool LateFreeEndingForExit()
{
    if (!g_freer)
        return false;
    std::lock_guard<std::mutex> guard(g_freer->lock);
    return g_freer->ending;
}

void LateFreeCheckpoint()
{
    if (!t_onFreeingThread)
        return;
    TFreer &f = *g_freer;
    std::unique_lock<std::mutex> guard(f.lock);
    if (f.ending)
        f.park(guard);
}
