// The memory budget of the built-in server: how many bytes the pages and searches in progress,
// and the finished answers still being written, may take at once, so that a burst waits.
#pragma once

#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// A count of bytes shared by the server's work: each page asks for its estimated bytes before it
// starts and holds them while it is built and while its answer is written; a page whose bytes do
// not fit waits until others give theirs back. Safe for concurrent callers.
class TWebMemoryBudget : public std::enable_shared_from_this<TWebMemoryBudget> {
public:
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

    private:
        friend class TWebMemoryBudget;
        Hold(std::shared_ptr<TWebMemoryBudget> budget, qint64 bytes) : m_budget(std::move(budget)), m_bytes(bytes) {}
        std::shared_ptr<TWebMemoryBudget> m_budget;
        qint64 m_bytes;
    };
    using HoldPtr = std::shared_ptr<Hold>;

    explicit TWebMemoryBudget(qint64 totalBytes);
    // Half of the memory the system has available now, at most 768 MiB and at least 256 MiB: the
    // pages of a burst over a large site then wait for each other rather than push the machine
    // into swapping.
    static qint64 DefaultTotal();

    // The bytes, once they fit (work larger than the whole budget runs when it is alone). Null
    // when they do not fit within `wait` or `cancelled` says so (it is asked whenever the budget
    // changes and at Cancel).
    HoldPtr Acquire(qint64 bytes, std::chrono::milliseconds wait, const std::function<bool()> &cancelled = {});
    // Wakes every waiter to ask its `cancelled` again (a stop).
    void Cancel();

    qint64 Total() const { return m_total; }
    qint64 InUse() const;
    // Most bytes in use at once so far.
    qint64 Peak() const;
    // Pieces of work waiting for bytes now.
    int Waiting() const;

private:
    bool take(qint64 bytes, bool force);

    const qint64 m_total;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    qint64 m_used = 0;
    qint64 m_peak = 0;
    int m_holders = 0;
    int m_waiting = 0;
};
using TWebMemoryBudgetPtr = std::shared_ptr<TWebMemoryBudget>;
