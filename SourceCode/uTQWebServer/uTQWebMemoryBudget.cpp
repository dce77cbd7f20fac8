// The memory budget of the built-in server: bytes granted to the work in progress.
#include "uTQWebMemoryBudget.h"

#include <QFile>

#include <algorithm>

TWebMemoryBudget::TWebMemoryBudget(qint64 totalBytes, qint64 smallReserve)
    : m_total(std::max<qint64>(1, totalBytes)), m_reserve(std::max<qint64>(0, smallReserve))
{
}

TWebMemoryBudget::~TWebMemoryBudget() = default;

qint64 TWebMemoryBudget::DefaultTotal()
{
    constexpr qint64 kMinimum = 256LL * 1024 * 1024;
    constexpr qint64 kMaximum = 768LL * 1024 * 1024;
    // Read whole: a file of /proc reports no size, so reading it line by line up to its "end"
    // would read nothing.
    QFile info(QStringLiteral("/proc/meminfo"));
    if (!info.open(QIODevice::ReadOnly))
        return kMinimum;
    for (const QByteArray &line : info.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        bool ok = false;
        const qint64 kb = parts.size() >= 2 && parts[0] == "MemAvailable:" ? parts[1].toLongLong(&ok) : 0;
        if (ok)
            return std::clamp(kb * 1024 / 2, kMinimum, kMaximum);
    }
    return kMinimum;
}

bool TWebMemoryBudget::fits(qint64 bytes) const
{
    // Alone among the work being built, anything goes (answers being written only count bytes).
    if (m_building == 0 || m_used + bytes <= m_total)
        return true;
    return bytes <= m_reserve && m_used + bytes <= m_total + m_reserve;
}

void TWebMemoryBudget::take(qint64 bytes)
{
    m_used += bytes;
    m_peak = std::max(m_peak, m_used);
    ++m_building;
}

TWebMemoryBudget::HoldPtr TWebMemoryBudget::newHold(qint64 bytes) { return HoldPtr(new Hold(shared_from_this(), bytes)); }

TWebMemoryBudget::HoldPtr TWebMemoryBudget::Acquire(qint64 bytes, std::chrono::milliseconds wait,
                                                    const std::function<bool()> &cancelled)
{
    bytes = std::max<qint64>(0, bytes);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_waiting;
    bool granted = false;
    while (true) {
        if (cancelled && cancelled())
            break;
        if (fits(bytes)) {
            granted = true;
            break;
        }
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            granted = !(cancelled && cancelled()) && fits(bytes);
            break;
        }
    }
    --m_waiting;
    if (!granted)
        return nullptr;
    take(bytes);
    lock.unlock();
    return newHold(bytes);
}

TWebMemoryBudget::HoldPtr TWebMemoryBudget::AcquireOrWait(qint64 bytes, std::chrono::milliseconds wait, Granted granted)
{
    bytes = std::max<qint64>(0, bytes);
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_cancelled) {
        // After a stop nothing waits: ended at once.
        lock.unlock();
        granted(nullptr);
        return nullptr;
    }
    // Large work that finds others of its size waiting queues behind them.
    const bool largeWaiting = std::any_of(m_waiters.begin(), m_waiters.end(),
                                          [this](const Waiter &w) { return w.bytes > m_reserve; });
    if (fits(bytes) && (bytes <= m_reserve || !largeWaiting)) {
        take(bytes);
        return newHold(bytes);
    }
    m_waiters.push_back(Waiter{bytes, std::chrono::steady_clock::now() + wait, std::move(granted)});
    m_deadlinesChanged.notify_all();
    return nullptr;
}

std::vector<std::pair<TWebMemoryBudget::Granted, TWebMemoryBudget::HoldPtr>> TWebMemoryBudget::grantWaiters()
{
    std::vector<std::pair<Granted, HoldPtr>> out;
    bool largeBlocked = false;
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        const bool small = it->bytes <= m_reserve;
        if ((small || !largeBlocked) && fits(it->bytes)) {
            take(it->bytes);
            out.emplace_back(std::move(it->granted), newHold(it->bytes));
            it = m_waiters.erase(it);
            continue;
        }
        // The first large one that does not fit keeps its turn: later large ones wait behind it.
        if (!small)
            largeBlocked = true;
        ++it;
    }
    return out;
}

void TWebMemoryBudget::released(qint64 bytes, bool building)
{
    std::vector<std::pair<Granted, HoldPtr>> granted;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_used -= bytes;
        if (building)
            --m_building;
        granted = grantWaiters();
    }
    m_changed.notify_all();
    for (auto &g : granted)
        g.first(std::move(g.second));
}

void TWebMemoryBudget::Cancel()
{
    std::deque<Waiter> ended;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cancelled = true;
        ended.swap(m_waiters);
    }
    m_changed.notify_all();
    for (Waiter &w : ended)
        w.granted(nullptr);
}

void TWebMemoryBudget::RunDeadlines()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_deadlinesStop) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Granted> due;
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto it = m_waiters.begin(); it != m_waiters.end();) {
            if (it->deadline <= now) {
                due.push_back(std::move(it->granted));
                it = m_waiters.erase(it);
            } else {
                next = std::min(next, it->deadline);
                ++it;
            }
        }
        if (!due.empty()) {
            lock.unlock();
            for (Granted &g : due)
                g(nullptr);
            lock.lock();
            continue;
        }
        if (next == std::chrono::steady_clock::time_point::max())
            m_deadlinesChanged.wait(lock);
        else
            m_deadlinesChanged.wait_until(lock, next);
    }
    m_deadlinesStop = false;
}

void TWebMemoryBudget::StopDeadlines()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_deadlinesStop = true;
    m_deadlinesChanged.notify_all();
}

qint64 TWebMemoryBudget::InUse() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_used;
}

qint64 TWebMemoryBudget::Peak() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peak;
}

int TWebMemoryBudget::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_waiting + static_cast<int>(m_waiters.size());
}

TWebMemoryBudget::Hold::~Hold() { m_budget->released(m_bytes, m_building); }

qint64 TWebMemoryBudget::Hold::Bytes() const
{
    std::lock_guard<std::mutex> lock(m_budget->m_lock);
    return m_bytes;
}

bool TWebMemoryBudget::Hold::Grow(qint64 more)
{
    if (more <= 0)
        return true;
    std::lock_guard<std::mutex> lock(m_budget->m_lock);
    // This hold counts among the holders: more fits only within the budget, or within the small
    // work's reserve while the hold stays small.
    const bool small = m_bytes + more <= m_budget->m_reserve;
    if (m_budget->m_used + more > m_budget->m_total + (small ? m_budget->m_reserve : 0))
        return false;
    m_budget->m_used += more;
    m_budget->m_peak = std::max(m_budget->m_peak, m_budget->m_used);
    m_bytes += more;
    return true;
}

void TWebMemoryBudget::Hold::Resize(qint64 bytes) { change(bytes, false); }

void TWebMemoryBudget::Hold::Built(qint64 bytes) { change(bytes, true); }

void TWebMemoryBudget::Hold::change(qint64 bytes, bool built)
{
    bytes = std::max<qint64>(0, bytes);
    qint64 less = 0;
    bool endsBuilding = false;
    {
        std::lock_guard<std::mutex> lock(m_budget->m_lock);
        endsBuilding = built && m_building;
        if (endsBuilding)
            m_building = false;
        if (bytes >= m_bytes) {
            m_budget->m_used += bytes - m_bytes;
            m_budget->m_peak = std::max(m_budget->m_peak, m_budget->m_used);
        } else {
            less = m_bytes - bytes;
        }
        m_bytes = bytes;
    }
    // Fewer bytes, or work no longer being built: given back like a release (in one pass over the
    // waiters), so that waiters may go.
    if (less > 0 || endsBuilding)
        m_budget->released(less, endsBuilding);
}
