// The memory budget of the built-in server: bytes granted to the work in progress.
#include "uTQWebMemoryBudget.h"

#include <QFile>

#include <algorithm>

TWebMemoryBudget::TWebMemoryBudget(qint64 totalBytes) : m_total(std::max<qint64>(1, totalBytes)) {}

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

bool TWebMemoryBudget::take(qint64 bytes, bool force)
{
    if (!force && m_holders > 0 && m_used + bytes > m_total)
        return false;
    m_used += bytes;
    m_peak = std::max(m_peak, m_used);
    return true;
}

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
        if (take(bytes, false)) {
            granted = true;
            break;
        }
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            granted = !(cancelled && cancelled()) && take(bytes, false);
            break;
        }
    }
    --m_waiting;
    if (!granted)
        return nullptr;
    ++m_holders;
    lock.unlock();
    return HoldPtr(new Hold(shared_from_this(), bytes));
}

void TWebMemoryBudget::Cancel()
{
    { std::lock_guard<std::mutex> lock(m_lock); }
    m_changed.notify_all();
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
    return m_waiting;
}

TWebMemoryBudget::Hold::~Hold()
{
    {
        std::lock_guard<std::mutex> lock(m_budget->m_lock);
        m_budget->m_used -= m_bytes;
        --m_budget->m_holders;
    }
    m_budget->m_changed.notify_all();
}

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
    // This hold counts among the holders: more fits only within the budget.
    if (m_budget->m_used + more > m_budget->m_total)
        return false;
    m_budget->m_used += more;
    m_budget->m_peak = std::max(m_budget->m_peak, m_budget->m_used);
    m_bytes += more;
    return true;
}

void TWebMemoryBudget::Hold::Resize(qint64 bytes)
{
    bytes = std::max<qint64>(0, bytes);
    bool less = false;
    {
        std::lock_guard<std::mutex> lock(m_budget->m_lock);
        m_budget->m_used += bytes - m_bytes;
        m_budget->m_peak = std::max(m_budget->m_peak, m_budget->m_used);
        less = bytes < m_bytes;
        m_bytes = bytes;
    }
    if (less)
        m_budget->m_changed.notify_all();
}
