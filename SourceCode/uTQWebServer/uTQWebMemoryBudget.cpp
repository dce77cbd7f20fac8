// The memory budget of the built-in server: bytes granted to the work in progress.
#include "uTQWebMemoryBudget.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <limits>

// Both figures are clamped so the budget is never below 1 byte and the reserve never negative;
// TWebMemoryBudget(0, -5) keeps 1 byte and no reserve, so every nonzero piece then counts as Large
// or Above.
TWebMemoryBudget::TWebMemoryBudget(qint64 totalBytes, qint64 smallReserve)
    : m_total(std::max<qint64>(1, totalBytes)), m_reserve(std::max<qint64>(0, smallReserve))
{
}

TWebMemoryBudget::~TWebMemoryBudget() = default;

namespace {

// The whole of a small file of /proc or /sys (which report no size: read to the end).
QByteArray readSmall(const QString &path)
{
    // A file that cannot be opened gives an empty array, which limitValue and fieldValue both turn
    // into -1.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // At most 1 MiB is read; these files are far smaller, and their reported size cannot be relied
    // on.
    return f.read(1 << 20);
}

// A number of bytes as a cgroup file gives it; -1 for "max", a value no memory reaches (cgroup
// v1 writes a page-rounded 2^63 for none) or anything else.
qint64 limitValue(const QByteArray &text)
{
    const QByteArray t = text.trimmed();
    bool ok = false;
    // "max" fails to parse and so gives -1; "536870912\n" trims to 536870912.
    const qint64 v = t.toLongLong(&ok);
    // The 2^60 cap also catches cgroup v1's page-rounded 2^63 for no limit, so an unlimited group
    // reads as -1, like "max".
    if (!ok || v < 0 || v >= (1LL << 60))
        return -1;
    return v;
}

// "name value" lines (meminfo with its " kB", memory.stat): the value of `name`, -1 when missing.
qint64 fieldValue(const QByteArray &text, const QByteArray &name, qint64 unit)
{
    for (const QByteArray &line : text.split('\n')) {
        // simplified() collapses runs of spaces: "MemTotal:    16384 kB" splits into "MemTotal:",
        // "16384" and "kB", and unit 1024 gives 16777216.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2 || parts[0] != name)
            continue;
        bool ok = false;
        const qint64 v = parts[1].toLongLong(&ok);
        // The first line with the name decides: a bad or negative value there gives -1 without
        // looking at later lines.
        return ok && v >= 0 ? v * unit : -1;
    }
    return -1;
}

struct GroupReading {
    qint64 limit = -1;
    qint64 usage = -1;
};

// The lowest limit of `group` (a path below `mount`) and the groups above it, and the group's own
// usage less its page cache (files read, the sites' and the photos' included: the kernel drops it
// when the group needs the memory, as the machine's available memory counts it).
GroupReading readGroup(const QString &mount, QString group, const char *limitFile, const char *usageFile,
                       const QByteArray &inactiveField, const QByteArray &activeField)
{
    GroupReading r;
    // A path with ".." is refused whole so no read leaves the mount; both fields stay -1.
    if (group.contains(QStringLiteral("..")))
        return r;
    // Trailing slashes go so the root group "/" becomes empty and the walk below ends on the mount
    // itself.
    while (group.endsWith(QLatin1Char('/')))
        group.chop(1);
    const QString own = mount + group;
    const qint64 usage = limitValue(readSmall(own + QLatin1Char('/') + QLatin1String(usageFile)));
    if (usage >= 0) {
        const QByteArray stat = readSmall(own + QStringLiteral("/memory.stat"));
        // A missing cache field counts as 0: current 600 MiB with inactive_file 100 MiB and
        // active_file 150 MiB gives usage 350 MiB, floored at 0.
        const qint64 cache = std::max<qint64>(0, fieldValue(stat, inactiveField, 1)) +
                             std::max<qint64>(0, fieldValue(stat, activeField, 1));
        r.usage = std::max<qint64>(0, usage - cache);
    }
    // The walk climbs to the mount's root, keeping the smallest limit met: for "/a/b" it reads
    // "/a/b", "/a", then "".
    for (QString g = group;;) {
        const qint64 limit = limitValue(readSmall(mount + g + QLatin1Char('/') + QLatin1String(limitFile)));
        if (limit >= 0)
            r.limit = r.limit < 0 ? limit : std::min(r.limit, limit);
        if (g.isEmpty())
            break;
        // For "/a" the last slash is at 0, so the name empties and the next pass reads the root; a
        // name without a slash gets -1 from lastIndexOf, clamped to 0.
        g.truncate(std::max<qsizetype>(0, g.lastIndexOf(QLatin1Char('/'))));
    }
    return r;
}

} // namespace

// Every path is read below rootFolder, so a test can point it at a tree of its own; "/" trims to
// "" and leaves the usual paths.
TMemoryLimits ReadMemoryLimits(const QString &rootFolder)
{
    QString root = rootFolder;
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    TMemoryLimits m;
    const QByteArray meminfo = readSmall(root + QStringLiteral("/proc/meminfo"));
    // meminfo gives both figures in kB, hence the unit 1024; a missing line leaves -1.
    m.machineTotal = fieldValue(meminfo, "MemTotal:", 1024);
    m.machineAvailable = fieldValue(meminfo, "MemAvailable:", 1024);
    // "hierarchy:controllers:path" lines: "0::/path" for cgroup v2, "N:...memory...:/path" for v1.
    for (const QByteArray &line : readSmall(root + QStringLiteral("/proc/self/cgroup")).split('\n')) {
        // Only the first two colons split the line, so a path holding colons stays whole; lines
        // with fewer, such as a trailing empty one, are skipped.
        const int first = line.indexOf(':');
        const int second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QString path = QString::fromUtf8(line.mid(second + 1)).trimmed();
        GroupReading g;
        // A v2 line has hierarchy 0 and no controllers; a v1 line names memory among its
        // comma-separated controllers; any other line is skipped.
        if (controllers.isEmpty() && line.startsWith("0:"))
            g = readGroup(root + QStringLiteral("/sys/fs/cgroup"), path, "memory.max", "memory.current", "inactive_file",
                          "active_file");
        else if (controllers.split(',').contains("memory"))
            g = readGroup(root + QStringLiteral("/sys/fs/cgroup/memory"), path, "memory.limit_in_bytes",
                          "memory.usage_in_bytes", "total_inactive_file", "total_active_file");
        else
            continue;
        // Over all lines the smallest limit wins and brings its own usage; a group with no limit
        // changes nothing.
        if (g.limit >= 0 && (m.cgroupLimit < 0 || g.limit < m.cgroupLimit)) {
            m.cgroupLimit = g.limit;
            m.cgroupUsage = g.usage;
        }
    }
    return m;
}

qint64 TMemoryLimits::Total() const
{
    // The tighter of the two wins: a 2 GiB group limit on a 16 GiB machine gives 2 GiB; the group
    // limit also stands alone when the machine's total is unknown, and -1 means both are unknown.
    if (cgroupLimit >= 0 && (machineTotal < 0 || cgroupLimit < machineTotal))
        return cgroupLimit;
    return machineTotal;
}

qint64 TMemoryLimits::Available() const
{
    qint64 available = machineAvailable;
    if (cgroupLimit >= 0) {
        // Room left in the group is its limit less its usage, an unknown usage counting as 0:
        // limit 1 GiB, usage 700 MiB leaves 324 MiB, which then caps the machine's available
        // figure.
        const qint64 left = std::max<qint64>(0, cgroupLimit - std::max<qint64>(0, cgroupUsage));
        available = available < 0 ? left : std::min(available, left);
    }
    return available;
}

int TMemoryLimits::LoadPercent() const
{
    const qint64 total = Total();
    const qint64 available = Available();
    if (total <= 0 || available < 0)
        return 0;
    // Total 1000 MiB with 250 MiB available gives 75; an unknown figure gives 0, and the result is
    // clamped to 0..100.
    return static_cast<int>(std::clamp<qint64>(100 - available * 100 / total, 0, 100));
}

qint64 TWebMemoryBudget::DefaultTotal() { return DefaultTotal(ReadMemoryLimits()); }

qint64 TWebMemoryBudget::DefaultTotal(const TMemoryLimits &limits)
{
    // Half of what is available, kept between 256 and 768 MiB: 1 GiB available gives 512 MiB, 4
    // GiB gives 768 MiB, 300 MiB gives 256 MiB, and an unknown figure also gives 256 MiB.
    constexpr qint64 kMinimum = 256LL * 1024 * 1024;
    constexpr qint64 kMaximum = 768LL * 1024 * 1024;
    const qint64 available = limits.Available();
    if (available < 0)
        return kMinimum;
    return std::clamp(available / 2, kMinimum, kMaximum);
}

TWebMemoryBudget::SitePrice TWebMemoryBudget::PriceSite(qint64 fileBytes, const QByteArray &head)
{
    fileBytes = std::max<qint64>(0, fileBytes);
    // Start tags (a "<" before a name) and attributes ("=" inside a tag, outside its quotes).
    qint64 elements = 0, attributes = 0;
    bool inTag = false;
    char quote = 0;
    const char *b = head.constData();
    const qsizetype n = head.size();
    // The scan keeps two states: inside a quote only the matching quote counts, and inside a tag
    // an '=' is an attribute and '>' ends the tag, so `<a href="x=1">` counts one element and one
    // attribute.
    for (qsizetype i = 0; i < n; ++i) {
        const char c = b[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (inTag) {
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '=')
                ++attributes;
            else if (c == '>')
                inTag = false;
        } else if (c == '<' && i + 1 < n) {
            const auto next = static_cast<unsigned char>(b[i + 1]);
            // A start tag needs a letter, '_', ':' or a byte of 0x80 or more after '<', so "</p>",
            // "<!--" and "< " are not counted.
            if (std::isalpha(next) || next == '_' || next == ':' || next >= 0x80) {
                ++elements;
                inTag = true;
            }
        }
    }
    // An empty sample means the file could not be read, so the price assumes the worst the size
    // allows.
    if (n <= 0) {
        // Unread: as many attributes as the bytes allow (` a=""` is five bytes).
        attributes = fileBytes / 5;
    } else if (n < fileBytes) {
        // Counts from a sample are scaled up by the file's size: 10 elements in a 64 KiB sample of
        // a 640 KiB file become 100.
        elements = elements * fileBytes / n;
        attributes = attributes * fileBytes / n;
    }
    SitePrice price;
    // held is what the loaded site keeps; load adds twice the file's size for the peak while it
    // loads. A 4 MiB file holds 3 MiB of text plus its counts and base, and loads at that plus 8
    // MiB.
    price.held = elements * kElementBytes + attributes * kAttributeBytes + fileBytes * 3 / 4 + kSiteBaseBytes;
    price.load = price.held + 2 * fileBytes;
    return price;
}

TWebMemoryBudget::SitePrice TWebMemoryBudget::PriceSiteFile(const QString &path)
{
    QFile f(path);
    // A missing file has size 0 and an unopened one an empty head, which leads PriceSite to its
    // unread case.
    const qint64 size = QFileInfo(path).size();
    QByteArray head;
    if (f.open(QIODevice::ReadOnly))
        head = f.read(kSiteSampleBytes);
    return PriceSite(size, head);
}

TWebMemoryBudget::SiteHoldPtr TWebMemoryBudget::AdmitSite(const SitePrice &price, const TMemoryLimits &limits, QString *why)
{
    const qint64 peak = price.load;
    const qint64 held = price.held;
    const qint64 total = limits.Total();
    const qint64 available = limits.Available();
    // limits are read before the lock is taken; only the budget's own books are read under it.
    std::lock_guard<std::mutex> lock(m_lock);
    const qint64 pages = m_total + m_reserve;
    // pages is the whole budget the pages may use; pagesInUse is what they hold now. Both tests
    // below pass when their figure is unknown (-1).
    const qint64 pagesInUse = m_usedReserve + m_usedMain + m_usedAbove;
    // Within the books: every site counted, the pages' whole budget and the process itself.
    const bool fitsBooks = total < 0 || m_siteBytes + peak + pages + kProcessBaseBytes <= total;
    // Within what is free now: the pages may still take the rest of their budget.
    const bool fitsNow = available < 0 || peak + std::max<qint64>(0, pages - pagesInUse) <= available;
    if (!fitsBooks || !fitsNow) {
        if (why) {
            // The room reported is the smaller of the two headrooms the tests used, shown in whole
            // MiB (>>20) and floored at 0.
            qint64 room = -1;
            if (total >= 0)
                room = total - m_siteBytes - pages - kProcessBaseBytes;
            if (available >= 0) {
                const qint64 now = available - std::max<qint64>(0, pages - pagesInUse);
                room = room < 0 ? now : std::min(room, now);
            }
            const auto mib = [](qint64 bytes) { return QString::number(std::max<qint64>(0, bytes) >> 20); };
            *why = QStringLiteral("このサイトはこのコンピューターで閲覧するには大きすぎます"
                                  "（読み込みに約%1MBのメモリが必要ですが、使えるのは約%2MBです）。"
                                  "ほかのサイトの閲覧を終えてから選び直すか、メモリの多いコンピューターで閲覧してください。")
                       .arg(mib(peak), mib(room));
        }
        return nullptr;
    }
    // The site is booked at its loading peak until Loaded lowers it to what it holds; the hold's
    // destructor gives back whatever is booked then.
    m_siteBytes += peak;
    // shared_from_this keeps the budget alive as long as any SiteHold, so the budget must be owned
    // by a shared_ptr.
    return SiteHoldPtr(new SiteHold(shared_from_this(), peak, held));
}

qint64 TWebMemoryBudget::SiteBytes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_siteBytes;
}

TWebMemoryBudget::SiteHold::~SiteHold()
{
    std::lock_guard<std::mutex> lock(m_budget->m_lock);
    m_budget->m_siteBytes -= m_bytes;
}

qint64 TWebMemoryBudget::SiteHold::Bytes() const
{
    std::lock_guard<std::mutex> lock(m_budget->m_lock);
    return m_bytes;
}

void TWebMemoryBudget::SiteHold::Loaded()
{
    std::lock_guard<std::mutex> lock(m_budget->m_lock);
    // The books drop from the loading peak to the held size; a second call changes nothing as
    // m_bytes already equals m_held.
    m_budget->m_siteBytes += m_held - m_bytes;
    m_bytes = m_held;
}

void TWebMemoryBudget::SetStallCut(std::chrono::milliseconds stallMs, std::function<void(const QString &)> log)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A negative stall becomes 0, which makes any written answer count as stalled as soon as it is
    // looked at.
    m_stallMs = std::max(std::chrono::milliseconds(0), stallMs);
    m_log = std::move(log);
}

TWebMemoryBudget::Class TWebMemoryBudget::classOf(qint64 bytes) const
{
    // With a 4 MiB reserve and a 256 MiB budget, 1 MiB is Small, 100 MiB Large and 300 MiB Above;
    // the ends belong to the lower class.
    if (bytes <= m_reserve)
        return Class::Small;
    return bytes <= m_total ? Class::Large : Class::Above;
}

std::optional<TWebMemoryBudget::Pool> TWebMemoryBudget::room(qint64 bytes, bool largeAhead, bool aboveAhead) const
{
    // Small work tries the reserve, then borrows the budget; Large work uses only the budget;
    // Above work gets a single slot, taken by one piece at a time, whatever its size.
    switch (classOf(bytes)) {
    case Class::Small:
        if (m_usedReserve + bytes <= m_reserve)
            return Pool::Reserve;
        // The budget lends to small work only while no large work waits for it.
        if (!largeAhead && m_usedMain + bytes <= m_total)
            return Pool::Main;
        return std::nullopt;
    case Class::Large:
        if (!largeAhead && m_usedMain + bytes <= m_total)
            return Pool::Main;
        return std::nullopt;
    case Class::Above:
        if (!aboveAhead && m_aboveHeld == 0)
            return Pool::Above;
        return std::nullopt;
    }
    return std::nullopt;
}

// A reference is returned so callers add to and subtract from the chosen pool in place.
qint64 &TWebMemoryBudget::usedOf(Pool pool)
{
    switch (pool) {
    case Pool::Reserve: return m_usedReserve;
    case Pool::Main: return m_usedMain;
    case Pool::Above: break;
    }
    return m_usedAbove;
}

void TWebMemoryBudget::noteUse()
{
    m_peak = std::max(m_peak, m_usedReserve + m_usedMain + m_usedAbove);
    m_peakWithin = std::max(m_peakWithin, m_usedReserve + m_usedMain);
    m_peakAbove = std::max(m_peakAbove, m_usedAbove);
}

// Callers hold m_lock; m_aboveHeld counts the one slot above the budget.
void TWebMemoryBudget::take(qint64 bytes, Pool pool)
{
    usedOf(pool) += bytes;
    if (pool == Pool::Above)
        ++m_aboveHeld;
    noteUse();
}

TWebMemoryBudget::HoldPtr TWebMemoryBudget::newHold(qint64 bytes, Pool pool)
{
    return HoldPtr(new Hold(shared_from_this(), bytes, pool));
}

TWebMemoryBudget::HoldPtr TWebMemoryBudget::Acquire(qint64 bytes, std::chrono::milliseconds wait,
                                                    const std::function<bool()> &cancelled)
{
    // Acquire blocks its caller and passes no queued work as ahead, so it does not wait behind
    // AcquireOrWait's queue; m_waiting counts it for Waiting().
    bytes = std::max<qint64>(0, bytes);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_waiting;
    std::optional<Pool> pool;
    while (true) {
        // cancelled is polled only when the thread wakes, which happens on released, change,
        // Cancel or the deadline.
        if (cancelled && cancelled())
            break;
        if ((pool = room(bytes, false, false)))
            break;
        // On timeout one last look is made, unless the work was cancelled meanwhile.
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (!(cancelled && cancelled()))
                pool = room(bytes, false, false);
            break;
        }
    }
    --m_waiting;
    if (!pool)
        return nullptr;
    take(bytes, *pool);
    // The hold is built after the lock is dropped; its bytes are already booked by take.
    lock.unlock();
    return newHold(bytes, *pool);
}

TWebMemoryBudget::HoldPtr TWebMemoryBudget::AcquireOrWait(qint64 bytes, std::chrono::milliseconds wait, Granted granted)
{
    bytes = std::max<qint64>(0, bytes);
    std::unique_lock<std::mutex> lock(m_lock);
    // After Cancel, granted is called at once with null and null is returned.
    if (m_cancelled) {
        // After a stop nothing waits: ended at once.
        lock.unlock();
        granted(nullptr);
        return nullptr;
    }
    // A newcomer checks the queue first so it does not overtake queued Large or Above work; a hold
    // returned here means granted is never called.
    const bool largeAhead = std::any_of(m_waiters.begin(), m_waiters.end(),
                                        [this](const Waiter &w) { return classOf(w.bytes) == Class::Large; });
    const bool aboveAhead = std::any_of(m_waiters.begin(), m_waiters.end(),
                                        [this](const Waiter &w) { return classOf(w.bytes) == Class::Above; });
    if (const std::optional<Pool> pool = room(bytes, largeAhead, aboveAhead)) {
        take(bytes, *pool);
        return newHold(bytes, *pool);
    }
    // Queued work returns null now and later gets granted with a hold, or with null at its
    // deadline or on Cancel; RunDeadlines is woken to take in the new deadline.
    m_waiters.push_back(Waiter{bytes, std::chrono::steady_clock::now() + wait, std::move(granted)});
    m_deadlinesChanged.notify_all();
    // Work waits now: stalled answers may have to make room.
    auto cuts = dueCuts();
    lock.unlock();
    runCuts(std::move(cuts));
    return nullptr;
}

std::vector<std::pair<TWebMemoryBudget::Granted, TWebMemoryBudget::HoldPtr>> TWebMemoryBudget::grantWaiters()
{
    std::vector<std::pair<Granted, HoldPtr>> out;
    // The queue is walked in order. With [Large 200 MiB, no room; Small 1 MiB; Large 10 MiB], the
    // first Large blocks its class, the Small may use only the reserve because Large work waits,
    // and the second Large waits even if it would fit.
    int largeWaiting = static_cast<int>(std::count_if(m_waiters.begin(), m_waiters.end(),
                                                      [this](const Waiter &w) { return classOf(w.bytes) == Class::Large; }));
    bool largeBlocked = false, aboveBlocked = false;
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        const Class c = classOf(it->bytes);
        // Small work minds whether any large work waits (it must not borrow its bytes); large
        // and above-budget work keep their order of arrival within their class.
        const bool ahead = c == Class::Small ? largeWaiting > 0 : largeBlocked;
        if (const std::optional<Pool> pool = room(it->bytes, ahead, aboveBlocked)) {
            if (c == Class::Large)
                --largeWaiting;
            take(it->bytes, *pool);
            // Holds are booked under m_lock, and the caller runs the granted callbacks after
            // dropping it.
            out.emplace_back(std::move(it->granted), newHold(it->bytes, *pool));
            it = m_waiters.erase(it);
            continue;
        }
        if (c == Class::Large)
            largeBlocked = true;
        if (c == Class::Above)
            aboveBlocked = true;
        ++it;
    }
    return out;
}

void TWebMemoryBudget::released(Hold *leaving, qint64 bytes, Pool pool)
{
    std::vector<std::pair<Granted, HoldPtr>> granted;
    std::vector<std::pair<std::function<void()>, QString>> cuts;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Called from Hold's destructor: the bytes go back, the hold leaves the answers, and
        // queued work is granted what is now free.
        usedOf(pool) -= bytes;
        if (leaving) {
            if (pool == Pool::Above)
                --m_aboveHeld;
            m_answers.erase(std::remove(m_answers.begin(), m_answers.end(), leaving), m_answers.end());
        }
        granted = grantWaiters();
        cuts = dueCuts();
    }
    // Acquire's blocked callers are woken to look again; the grants and cuts run outside the lock.
    m_changed.notify_all();
    for (auto &g : granted)
        g.first(std::move(g.second));
    runCuts(std::move(cuts));
}

std::vector<std::pair<std::function<void()>, QString>> TWebMemoryBudget::dueCuts()
{
    std::vector<std::pair<std::function<void()>, QString>> out;
    if (m_answers.empty())
        return out;
    const auto now = std::chrono::steady_clock::now();
    const bool aboveWaits = std::any_of(m_waiters.begin(), m_waiters.end(),
                                        [this](const Waiter &w) { return classOf(w.bytes) == Class::Above; });
    // Stalled answers are those that have begun writing, are not yet cut, and have made no
    // progress for m_stallMs.
    for (const Pool pool : {Pool::Reserve, Pool::Main, Pool::Above}) {
        // Stalled answers may hold half of the budget or of the reserve; an answer above the
        // budget keeps its slot only while no other such work waits for it.
        const qint64 bound = pool == Pool::Reserve ? m_reserve / 2
                             : pool == Pool::Main  ? m_total / 2
                             : aboveWaits          ? 0
                                                   : std::numeric_limits<qint64>::max();
        qint64 stalledBytes = 0;
        for (const Hold *h : m_answers)
            if (h->m_pool == pool && !h->m_cut && h->m_cutOff && now - h->m_lastProgress >= m_stallMs)
                stalledBytes += h->m_bytes;
        // The answer with the oldest progress goes first until the pool is back within its bound:
        // with a 256 MiB budget (bound 128) and stalled answers of 80, 60 and 30 MiB, the 60 being
        // oldest, cutting it leaves 110 and stops.
        while (stalledBytes > bound) {
            Hold *longest = nullptr;
            for (Hold *h : m_answers)
                if (h->m_pool == pool && !h->m_cut && h->m_cutOff && now - h->m_lastProgress >= m_stallMs &&
                    (!longest || h->m_lastProgress < longest->m_lastProgress))
                    longest = h;
            if (!longest)
                break;
            // m_cut keeps the answer from being counted again; its bytes stay booked until its
            // hold is destroyed.
            longest->m_cut = true;
            stalledBytes -= longest->m_bytes;
            ++m_cutCount;
            const qint64 stalledMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - longest->m_lastProgress).count();
            out.emplace_back(longest->m_cutOff,
                             QStringLiteral("HttpServer cut off an answer of %1 bytes whose client took nothing for %2 ms: "
                                            "answers not read held more than their share of the memory budget")
                                 .arg(longest->m_bytes)
                                 .arg(stalledMs));
        }
    }
    return out;
}

void TWebMemoryBudget::runCuts(std::vector<std::pair<std::function<void()>, QString>> cuts)
{
    if (cuts.empty())
        return;
    std::function<void(const QString &)> log;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // m_log is copied under the lock so SetStallCut may replace it while cuts run.
        log = m_log;
    }
    for (auto &c : cuts) {
        if (log)
            log(c.second);
        c.first();
    }
}

void TWebMemoryBudget::Cancel()
{
    std::deque<Waiter> ended;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Later AcquireOrWait calls end at once; queued work is taken out whole and each granted
        // is called with null outside the lock.
        m_cancelled = true;
        ended.swap(m_waiters);
    }
    m_changed.notify_all();
    for (Waiter &w : ended)
        w.granted(nullptr);
}

// RunDeadlines runs on a caller's thread until StopDeadlines, ending overdue waiters and making
// due cuts.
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
        auto cuts = dueCuts();
        if (!due.empty() || !cuts.empty()) {
            lock.unlock();
            for (Granted &g : due)
                g(nullptr);
            runCuts(std::move(cuts));
            lock.lock();
            // After the callbacks the lock was dropped, so the queue is scanned again before
            // sleeping.
            continue;
        }
        // Answers being written are looked at again as they may come to count as stalled.
        if (!m_answers.empty())
            next = std::min(next, now + std::clamp(m_stallMs / 2, std::chrono::milliseconds(50), std::chrono::milliseconds(1000)));
        if (next == std::chrono::steady_clock::time_point::max())
            m_deadlinesChanged.wait(lock);
        else
            m_deadlinesChanged.wait_until(lock, next);
    }
    // The flag is cleared so RunDeadlines can be run again; a StopDeadlines called before it
    // starts makes it return at once.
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
    return m_usedReserve + m_usedMain + m_usedAbove;
}

qint64 TWebMemoryBudget::Peak() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peak;
}

qint64 TWebMemoryBudget::PeakWithin() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peakWithin;
}

qint64 TWebMemoryBudget::PeakAbove() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peakAbove;
}

int TWebMemoryBudget::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Blocked Acquire callers plus queued AcquireOrWait work.
    return m_waiting + static_cast<int>(m_waiters.size());
}

int TWebMemoryBudget::CutOff() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cutCount;
}

TWebMemoryBudget::Hold::~Hold() { m_budget->released(this, m_bytes, m_pool); }

qint64 TWebMemoryBudget::Hold::Bytes() const
{
    std::lock_guard<std::mutex> lock(m_budget->m_lock);
    return m_bytes;
}

TWebMemoryBudget::Pool TWebMemoryBudget::Hold::InPool() const
{
    std::lock_guard<std::mutex> lock(m_budget->m_lock);
    return m_pool;
}

bool TWebMemoryBudget::Hold::Grow(qint64 more)
{
    if (more <= 0)
        return true;
    TWebMemoryBudget &b = *m_budget;
    std::lock_guard<std::mutex> lock(b.m_lock);
    // Grow never waits and grants no queued work; false leaves the hold as it was.
    switch (m_pool) {
    case Pool::Reserve:
        if (b.m_usedReserve + more <= b.m_reserve) {
            b.m_usedReserve += more;
            break;
        }
        {
            // The reserve is taken: the whole hold moves into the budget when it fits there and
            // no large work waits for it.
            const bool largeWaits = std::any_of(b.m_waiters.begin(), b.m_waiters.end(),
                                                [&b](const Waiter &w) { return b.classOf(w.bytes) == Class::Large; });
            // With the reserve full, the whole hold moves into the budget along with the extra
            // bytes, but only while no Large work waits: a 1 MiB hold growing by 2 MiB in a 4 MiB
            // reserve already 3 MiB used moves 3 MiB into the budget.
            if (largeWaits || b.m_usedMain + m_bytes + more > b.m_total)
                return false;
            b.m_usedReserve -= m_bytes;
            b.m_usedMain += m_bytes + more;
            m_pool = Pool::Main;
        }
        break;
    case Pool::Main:
        if (b.m_usedMain + more > b.m_total)
            return false;
        b.m_usedMain += more;
        break;
    case Pool::Above:
        return false; // the one piece above the budget takes no more than it was priced
    }
    m_bytes += more;
    b.noteUse();
    return true;
}

// Resize and Built set the hold's size outright; Built also marks it as an answer that dueCuts may
// cut.
void TWebMemoryBudget::Hold::Resize(qint64 bytes) { change(bytes, false); }

void TWebMemoryBudget::Hold::Built(qint64 bytes) { change(bytes, true); }

void TWebMemoryBudget::Hold::Writing(std::function<void()> cutOff)
{
    std::vector<std::pair<std::function<void()>, QString>> cuts;
    {
        std::lock_guard<std::mutex> lock(m_budget->m_lock);
        // dueCuts sees only holds Built has listed, so Writing counts toward cuts only after
        // Built; the stall clock starts now.
        m_cutOff = std::move(cutOff);
        m_lastProgress = std::chrono::steady_clock::now();
        cuts = m_budget->dueCuts();
    }
    // RunDeadlines is woken so it begins polling answers for stalls.
    m_budget->m_deadlinesChanged.notify_all();
    m_budget->runCuts(std::move(cuts));
}

void TWebMemoryBudget::Hold::Progress()
{
    std::lock_guard<std::mutex> lock(m_budget->m_lock);
    // Each progress restarts the stall clock, keeping the answer out of dueCuts for another
    // m_stallMs.
    m_lastProgress = std::chrono::steady_clock::now();
}

void TWebMemoryBudget::Hold::change(qint64 bytes, bool built)
{
    bytes = std::max<qint64>(0, bytes);
    TWebMemoryBudget &b = *m_budget;
    std::vector<std::pair<Granted, HoldPtr>> granted;
    std::vector<std::pair<std::function<void()>, QString>> cuts;
    {
        std::lock_guard<std::mutex> lock(b.m_lock);
        // The first Built lists the hold among the answers once; later calls only resize.
        if (built && !m_answer) {
            m_answer = true;
            m_lastProgress = std::chrono::steady_clock::now();
            b.m_answers.push_back(this);
        }
        // An answer built from above-budget work moves into the budget when it fits: with 100 MiB
        // used, a 300 MiB piece built into a 20 MiB answer leaves 120 MiB used and frees the slot.
        if (built && m_pool == Pool::Above && b.m_usedMain + bytes <= b.m_total) {
            // The answer leaves the slot above the budget to the next such work.
            b.m_usedAbove -= m_bytes;
            --b.m_aboveHeld;
            b.m_usedMain += bytes;
            m_pool = Pool::Main;
        } else {
            // Otherwise the pool is moved by the difference; shrinking can let queued work in,
            // which grantWaiters then takes.
            b.usedOf(m_pool) += bytes - m_bytes;
        }
        m_bytes = bytes;
        b.noteUse();
        granted = b.grantWaiters();
        cuts = b.dueCuts();
    }
    b.m_changed.notify_all();
    for (auto &g : granted)
        g.first(std::move(g.second));
    b.runCuts(std::move(cuts));
}
