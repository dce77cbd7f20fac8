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
#include <optional>
#include <QString>
#include <utility>
#include <vector>

// The memory this process may use, as the machine and the memory cgroup it runs in report it
// (cgroup v2 memory.max, cgroup v1 memory.limit_in_bytes; the lowest of its group and the groups
// above it).
struct TMemoryLimits {
    qint64 machineTotal = -1;     // MemTotal (-1: unknown)
    qint64 machineAvailable = -1; // MemAvailable
    qint64 cgroupLimit = -1;      // -1: no limit
    qint64 cgroupUsage = -1;      // what the group holds, its page cache not counted
    // The lower of the machine's memory and the group's limit (-1: unknown).
    qint64 Total() const;
    // The lower of the machine's available memory and what the group's limit leaves (-1: unknown).
    qint64 Available() const;
    // Percentage of Total() in use (0 when unknown).
    int LoadPercent() const;
};
// Read below `root`: "/" is the running system; tests give a folder holding proc/ and sys/.
TMemoryLimits ReadMemoryLimits(const QString &root = QStringLiteral("/"));

// What an answer being written keeps of the server's memory: the connection says when it starts
// writing (and how to cut the connection off) and whenever its client takes bytes.
class TWebAnswerHold {
public:
    virtual ~TWebAnswerHold() = default;
    // The answer is being written; `cutOff` ends its connection (from any thread).
    virtual void Writing(std::function<void()> cutOff) = 0;
    // Its client took bytes.
    virtual void Progress() = 0;
};

// A count of bytes shared by the server's work: each page asks for its estimated bytes before it
// starts and holds them while it is built and while its answer is written; a page whose bytes do
// not fit waits until others give theirs back, on a thread of its own (Acquire) or as a callback
// without any (AcquireOrWait). Safe for concurrent callers.
//
// The bytes come from three pools. Small work (at most the reserve's bytes) takes from a reserve
// of its own, so it never waits for large work; it borrows from the budget when the reserve is
// taken and no large work waits. Large work takes from the budget, in its order of arrival. Work
// priced above the whole budget takes a slot of its own, one at a time, beside the rest: the
// bytes held stay within budget + reserve + that one piece. Answers being written keep their
// bytes in their pool (an answer above the budget moves into the budget when it fits there);
// when stalled answers hold more than half of a pool, the longest stalled is cut off.
class TWebMemoryBudget : public std::enable_shared_from_this<TWebMemoryBudget> {
public:
    class Hold;
    using HoldPtr = std::shared_ptr<Hold>;
    // Called once with the bytes, or with null at the deadline or at Cancel.
    using Granted = std::function<void(HoldPtr)>;
    enum class Pool { Reserve, Main, Above };

    // Bytes granted to one piece of work; given back when the last reference ends.
    class Hold : public TWebAnswerHold {
    public:
        ~Hold() override;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        qint64 Bytes() const;
        Pool InPool() const;
        // Takes `more` bytes besides without waiting; false (nothing taken) when they do not fit
        // its pool (small work may move into the budget when the reserve is taken).
        bool Grow(qint64 more);
        // Keeps `bytes` from now on (fewer gives the rest back at once; more is taken regardless).
        void Resize(qint64 bytes);
        // The work is built: from now on the hold is its answer of `bytes` being written. Its
        // bytes still count; an answer above the budget leaves its slot to the next such work when
        // it fits into the budget.
        void Built(qint64 bytes);
        void Writing(std::function<void()> cutOff) override;
        void Progress() override;

    private:
        friend class TWebMemoryBudget;
        Hold(std::shared_ptr<TWebMemoryBudget> budget, qint64 bytes, Pool pool)
            : m_budget(std::move(budget)), m_bytes(bytes), m_pool(pool) {}
        void change(qint64 bytes, bool built);
        std::shared_ptr<TWebMemoryBudget> m_budget;
        qint64 m_bytes;
        Pool m_pool;
        bool m_answer = false;                          // built: an answer being written
        bool m_cut = false;                             // cut off already
        std::function<void()> m_cutOff;                 // set once its writing started
        std::chrono::steady_clock::time_point m_lastProgress;
    };

    // smallReserve: the bytes of small work's own reserve (work of at most that many bytes).
    explicit TWebMemoryBudget(qint64 totalBytes, qint64 smallReserve = 0);
    ~TWebMemoryBudget();
    // Half of the memory the system has available now (within the memory cgroup's limit), at most
    // 768 MiB and at least 256 MiB: the pages of a burst over a large site then wait for each
    // other rather than push the machine into swapping.
    static qint64 DefaultTotal();
    static qint64 DefaultTotal(const TMemoryLimits &limits);

    // A served site's document, counted from before its load until the site is freed: priced from
    // its SITE.XML (PriceSite), at its load's peak until Loaded(), then at what the site keeps.
    class SiteHold {
    public:
        ~SiteHold();
        SiteHold(const SiteHold &) = delete;
        SiteHold &operator=(const SiteHold &) = delete;
        qint64 Bytes() const;
        void Loaded();

    private:
        friend class TWebMemoryBudget;
        SiteHold(std::shared_ptr<TWebMemoryBudget> budget, qint64 peak, qint64 held)
            : m_budget(std::move(budget)), m_bytes(peak), m_held(held) {}
        std::shared_ptr<TWebMemoryBudget> m_budget;
        qint64 m_bytes;
        qint64 m_held;
    };
    using SiteHoldPtr = std::shared_ptr<SiteHold>;
    // What a site's document takes once loaded and at its load's peak, priced from its SITE.XML
    // before the load: its elements and attributes (counted in the file's first kSiteSampleBytes
    // and scaled to its whole size) at what the tree takes for each, and its text. Measured on
    // generated sites of 20,000 to 100,000 photos with drawings nested in them: an element 128
    // bytes, an attribute with its value's node 240, the values and the site's tables three
    // quarters of the file's bytes; the load holds the file's text and the item list's tree
    // besides (twice the file's bytes).
    struct SitePrice {
        qint64 held = 0;
        qint64 load = 0;
    };
    static constexpr qint64 kSiteSampleBytes = 1024 * 1024;
    static constexpr qint64 kElementBytes = 128;
    static constexpr qint64 kAttributeBytes = 240;
    static constexpr qint64 kSiteBaseBytes = 8LL * 1024 * 1024;
    // What the process takes besides its sites and its pages (the program, its libraries).
    static constexpr qint64 kProcessBaseBytes = 160LL * 1024 * 1024;
    // `head`: the first bytes of a SITE.XML of fileBytes bytes.
    static SitePrice PriceSite(qint64 fileBytes, const QByteArray &head);
    // The same read from the file (its first kSiteSampleBytes); a file that cannot be read is
    // priced by its size alone, as densely marked up as a file can be.
    static SitePrice PriceSiteFile(const QString &path);
    // Counts a site about to be loaded when its load's peak fits beside the sites held, the pages'
    // budget and the process, within the lower of the machine's memory and the cgroup's limit,
    // and within what is available now; otherwise null with the reason in `why` (Japanese).
    SiteHoldPtr AdmitSite(const SitePrice &price, const TMemoryLimits &limits, QString *why);
    // Bytes the sites counted hold now.
    qint64 SiteBytes() const;

    // Answers whose clients took no bytes for `stallMs` count as stalled; `log` tells of each cut.
    void SetStallCut(std::chrono::milliseconds stallMs, std::function<void(const QString &)> log);

    // The bytes, once they fit. Null when they do not fit within `wait` or `cancelled` says so (it
    // is asked whenever the budget changes and at Cancel).
    HoldPtr Acquire(qint64 bytes, std::chrono::milliseconds wait, const std::function<bool()> &cancelled = {});
    // The bytes at once when they fit; otherwise null, and `granted` is called later (from the
    // thread that gives bytes back, or from RunDeadlines at the deadline, or from Cancel) with the
    // bytes or with null. No thread waits meanwhile. Large work waits in its order of arrival (and
    // work above the budget in its own); small work never waits behind either.
    HoldPtr AcquireOrWait(qint64 bytes, std::chrono::milliseconds wait, Granted granted);
    // Wakes every waiter to ask its `cancelled` again, and ends every waiter of AcquireOrWait with
    // null, now and from then on (a stop).
    void Cancel();
    // Ends the waits of AcquireOrWait at their deadlines and cuts stalled answers off, on the
    // calling thread, until StopDeadlines.
    void RunDeadlines();
    void StopDeadlines();

    qint64 Total() const { return m_total; }
    qint64 SmallReserve() const { return m_reserve; }
    bool IsSmall(qint64 bytes) const { return bytes <= m_reserve; }
    qint64 InUse() const;
    // Most bytes in use at once so far.
    qint64 Peak() const;
    // Most bytes held at once by the budget and the reserve (without the piece above the budget),
    // and most held by the piece above the budget.
    qint64 PeakWithin() const;
    qint64 PeakAbove() const;
    // Pieces of work waiting for bytes now (with or without a thread).
    int Waiting() const;
    // Answers cut off for stalling so far.
    int CutOff() const;

private:
    struct Waiter {
        qint64 bytes;
        std::chrono::steady_clock::time_point deadline;
        Granted granted;
    };
    enum class Class { Small, Large, Above };
    Class classOf(qint64 bytes) const;
    // Under the lock: the pool that has room for `bytes` now, if any; `largeAhead`/`aboveAhead`:
    // work of that class queued before it.
    std::optional<Pool> room(qint64 bytes, bool largeAhead, bool aboveAhead) const;
    qint64 &usedOf(Pool pool);
    void take(qint64 bytes, Pool pool);
    void noteUse();
    // Under the lock: the waiters of AcquireOrWait whose bytes fit now, taken, with their holds.
    std::vector<std::pair<Granted, HoldPtr>> grantWaiters();
    HoldPtr newHold(qint64 bytes, Pool pool);
    // Gives bytes back and calls the waiters they let go (outside the lock).
    void released(Hold *leaving, qint64 bytes, Pool pool);
    // Under the lock: the cut-offs due now (marked cut), with the lines that tell of them.
    std::vector<std::pair<std::function<void()>, QString>> dueCuts();
    void runCuts(std::vector<std::pair<std::function<void()>, QString>> cuts);

    const qint64 m_total;
    const qint64 m_reserve;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    qint64 m_usedReserve = 0;
    qint64 m_usedMain = 0;
    qint64 m_usedAbove = 0;
    qint64 m_peak = 0;
    qint64 m_peakWithin = 0;
    qint64 m_peakAbove = 0;
    int m_aboveHeld = 0;         // holds in the slot above the budget (at most one)
    int m_waiting = 0;           // threads waiting in Acquire
    std::deque<Waiter> m_waiters;
    std::vector<Hold *> m_answers; // answers being written
    std::chrono::milliseconds m_stallMs{10000};
    std::function<void(const QString &)> m_log;
    int m_cutCount = 0;
    qint64 m_siteBytes = 0;      // sites loaded or loading (SiteHold)
    bool m_deadlinesStop = false;
    bool m_cancelled = false;
    std::condition_variable m_deadlinesChanged;
};
using TWebMemoryBudgetPtr = std::shared_ptr<TWebMemoryBudget>;
