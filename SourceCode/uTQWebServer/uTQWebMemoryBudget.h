// The memory budget of the built-in server: how many bytes the pages and searches in progress,
// and the finished answers still being written, may take at once, so that a burst waits.
#pragma once

#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// A count of bytes shared by the server's work: each page asks for its estimated bytes before it
// starts and holds them while it is built and while its answer is written; a page whose bytes do
// not fit waits until others give theirs back, on a thread of its own (Acquire) or as a callback
// without any (AcquireOrWait). Safe for concurrent callers.
class TWebMemoryBudget : public std::enable_shared_from_this<TWebMemoryBudget> {
public:
    class Hold;
    using HoldPtr = std::shared_ptr<Hold>;
    // Called once with the bytes, or with null at the deadline or at Cancel.
    using Granted = std::function<void(HoldPtr)>;

    // Bytes granted to one piece of work; given back when the last reference ends.
    class Hold {
    public:
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        qint64 Bytes() const;
        // Takes `more` bytes besides without waiting; false (nothing taken) when they do not fit.
        bool Grow(qint64 more);
        // Keeps `bytes` from now on (fewer gives the rest back at once; more is taken regardless).
        void Resize(qint64 bytes);
        // The work is built: from now on the hold is its answer of `bytes` being written. Its bytes
        // still count, but it no longer counts as work being built, so work larger than the whole
        // budget may start beside an answer whose client reads slowly.
        void Built(qint64 bytes);

    private:
        friend class TWebMemoryBudget;
        Hold(std::shared_ptr<TWebMemoryBudget> budget, qint64 bytes) : m_budget(std::move(budget)), m_bytes(bytes) {}
        // Resize, and with `built` the end of the work being built.
        void change(qint64 bytes, bool built);
        std::shared_ptr<TWebMemoryBudget> m_budget;
        qint64 m_bytes;
        bool m_building = true;
    };

    // smallReserve: bytes beyond the total that small work (at most smallReserve bytes itself) may
    // take, so that small pages go on beside a large one instead of waiting for it.
    explicit TWebMemoryBudget(qint64 totalBytes, qint64 smallReserve = 0);
    ~TWebMemoryBudget();
    // Half of the memory the system has available now, at most 768 MiB and at least 256 MiB: the
    // pages of a burst over a large site then wait for each other rather than push the machine
    // into swapping.
    static qint64 DefaultTotal();

    // The bytes, once they fit (work larger than the whole budget runs when it is alone). Null
    // when they do not fit within `wait` or `cancelled` says so (it is asked whenever the budget
    // changes and at Cancel).
    HoldPtr Acquire(qint64 bytes, std::chrono::milliseconds wait, const std::function<bool()> &cancelled = {});
    // The bytes at once when they fit; otherwise null, and `granted` is called later (from the
    // thread that gives bytes back, or from RunDeadlines at the deadline, or from Cancel) with the
    // bytes or with null. No thread waits meanwhile. Work larger than the whole budget goes when no
    // other work is being built; large work waits in its order of arrival, small work passes it.
    HoldPtr AcquireOrWait(qint64 bytes, std::chrono::milliseconds wait, Granted granted);
    // Wakes every waiter to ask its `cancelled` again, and ends every waiter of AcquireOrWait with
    // null, now and from then on (a stop).
    void Cancel();
    // Ends the waits of AcquireOrWait at their deadlines, on the calling thread, until
    // StopDeadlines.
    void RunDeadlines();
    void StopDeadlines();

    qint64 Total() const { return m_total; }
    qint64 SmallReserve() const { return m_reserve; }
    qint64 InUse() const;
    // Most bytes in use at once so far.
    qint64 Peak() const;
    // Pieces of work waiting for bytes now (with or without a thread).
    int Waiting() const;

private:
    struct Waiter {
        qint64 bytes;
        std::chrono::steady_clock::time_point deadline;
        Granted granted;
    };
    bool fits(qint64 bytes) const;
    void take(qint64 bytes);
    // Under the lock: the waiters of AcquireOrWait whose bytes fit now, taken, with their holds.
    std::vector<std::pair<Granted, HoldPtr>> grantWaiters();
    HoldPtr newHold(qint64 bytes);
    // Gives bytes back and calls the waiters they let go (outside the lock).
    void released(qint64 bytes, bool building);

    const qint64 m_total;
    const qint64 m_reserve;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    qint64 m_used = 0;
    qint64 m_peak = 0;
    int m_building = 0;          // holds of work being built (not answers being written)
    int m_waiting = 0;           // threads waiting in Acquire
    std::deque<Waiter> m_waiters;
    bool m_deadlinesStop = false;
    bool m_cancelled = false;
    std::condition_variable m_deadlinesChanged;
};
using TWebMemoryBudgetPtr = std::shared_ptr<TWebMemoryBudget>;
