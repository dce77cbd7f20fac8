/*
 * Reports facts about the operating system and finds paths on disk whose letter case may differ
 * from the stored text. TOperationSystemInfo fills its version and name fields in Refresh, from
 * uname and /etc/os-release, and its getters return those saved values. Stored relative paths are
 * split into elements, and each element is matched ignoring case. GetRealFileName and the free
 * ResolveStoredPath list a folder again on each call. TCaseInsensitiveDirCache keeps its folder
 * listings and a four-slot folder memo until Clear, and these must be kept current through
 * NoteCreated and NoteRemoved. IsPathInside and TPathContainmentCache decide containment after
 * links resolve, and RunAtOnce runs indexed jobs in parallel.
 */
#include "uTQOperationSystem.h"

#include "uTQError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

QString ChooseWindowsName(quint32 platformId, quint32 major, quint32 minor)
{
    switch (platformId) {
    case 0:
        return QStringLiteral("Microsoft Win32s Version");
    case 1:
        if (minor == 0)
            return QStringLiteral("Microsoft Windows95");
        if (minor == 10)
            return QStringLiteral("Microsoft Windows98");
        if (minor == 90)
            return QStringLiteral("Microsoft WindowsMe");
        return QStringLiteral("Microsoft Windows9x");
    case 2:
        if (major == 5 && minor == 0)
            return QStringLiteral("Microsoft Windows2000");
        if (major == 5 && minor == 1)
            return QStringLiteral("Microsoft WindowsXP");
        return QStringLiteral("Microsoft WindowsNT Version");
    default:
        return QStringLiteral("Microsoft Windows UnKnown");
    }
}

void ParseKernelRelease(const QString &release, quint32 &major, quint32 &minor, quint32 &build)
{
    // Parts that are not reached stay 0. "6.1.0-18-amd64" gives 6, 1, 0, because the "-" ends the
    // scan; "5" gives 5, 0, 0; text with no leading digit gives 0, 0, 0.
    quint32 parts[3] = {0, 0, 0};
    int index = 0;
    qsizetype i = 0;
    while (index < 3 && i < release.size()) {
        quint64 value = 0;
        qsizetype start = i;
        // Only ASCII digits count: QChar::isDigit also accepts digits of other scripts, and for
        // those the code minus '0' is not the digit's value.
        while (i < release.size() && release.at(i).isDigit() && release.at(i).unicode() < 128) {
            // The value is clamped at each step, so value * 10 never overflows 64 bits, and the
            // cast below keeps the clamped value.
            value = std::min<quint64>(value * 10 + (release.at(i).unicode() - '0'), 0xFFFFFFFFu);
            ++i;
        }
        // An element without digits, as in "6..1", ends parsing; the parts already read stay.
        if (i == start)
            break;
        parts[index++] = static_cast<quint32>(value);
        // Only a '.' leads on to another part; any other character ends parsing after this one.
        if (i < release.size() && release.at(i) == QLatin1Char('.'))
            ++i;
        else
            break;
    }
    major = parts[0];
    minor = parts[1];
    build = parts[2];
}

QString ParseOsReleaseName(const QString &osRelease)
{
    QString name;
    // Lines without '=', or that start with it, are skipped. The first PRETTY_NAME is returned at
    // once; for NAME the last one read is kept, and it is used only when no PRETTY_NAME appears.
    for (const QString &raw : osRelease.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        QString value = line.mid(eq + 1).trimmed();
        // One matching pair of quotes is stripped, so PRETTY_NAME="Example OS 1" yields Example OS
        // 1; a lone quote or a mismatched pair stays as it is.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        if (key == QLatin1String("PRETTY_NAME"))
            return value;
        if (key == QLatin1String("NAME"))
            name = value;
    }
    return name;
}

QString LimitNetUserName(const QString &name)
{
    // A name of 30 characters is kept; one of 31 gives an empty string.
    return name.size() > 30 ? QString() : name;
}

TOperationSystemInfo::TOperationSystemInfo()
{
    // The fields are filled at construction; changes on the system show only after another
    // Refresh.
    Refresh();
}

QString TOperationSystemInfo::GetVersionText() const
{
    return QStringLiteral("%1.%2.%3").arg(m_major).arg(m_minor).arg(m_build);
}

void TOperationSystemInfo::NotImplemented() const
{
    throw TQError(QString::fromUtf8("未実装"));
}

void TOperationSystemInfo::Refresh()
{
    // Cleared first, so a failing uname leaves IsNT false; the other fields then keep their
    // previous values, which are zeros on the first call.
    m_isNT = false;
    struct utsname un {};
    if (::uname(&un) != 0)
        return;
    // A multi-user, protected-memory system: what the program calls the NT family.
    m_platformId = 2;
    ParseKernelRelease(QString::fromLocal8Bit(un.release), m_major, m_minor, m_build);
    QFile osRelease(QStringLiteral("/etc/os-release"));
    QString name;
    if (osRelease.open(QIODevice::ReadOnly))
        name = ParseOsReleaseName(QString::fromUtf8(osRelease.readAll()));
    // Falls back to uname's system name when the file is missing or has neither key.
    m_osName = name.isEmpty() ? QString::fromLocal8Bit(un.sysname) : name;
    m_isNT = m_platformId == 2;
}

QString TOperationSystemInfo::GetTempDir() const
{
    QString dir = qEnvironmentVariable("TMPDIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp");
    // Resolved through NormalizeLongPath, so a temporary folder that does not exist gives an empty
    // string.
    return NormalizeLongPath(dir);
}

QString TOperationSystemInfo::GetNetUserName() const
{
    struct passwd pwd {};
    struct passwd *result = nullptr;
    char buffer[4096];
    // A reentrant lookup into a local buffer. Any failure gives an empty name, including a record
    // that does not fit in 4096 bytes or no entry for the uid.
    if (::getpwuid_r(::getuid(), &pwd, buffer, sizeof buffer, &result) != 0 || !result || !result->pw_name)
        return {};
    return LimitNetUserName(QString::fromLocal8Bit(result->pw_name));
}

IOperationSystemInfoPtr CreateOperationSystemInfo()
{
    return std::make_shared<TOperationSystemInfo>();
}

// --- Paths -------------------------------------------------------------------------------------

namespace {

// A dotted IPv4 address ("a.b.c.d", each 0 to 255); the first number in `first`.
bool isIPv4Text(const QString &text, int &first)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        // Each part is at most three ASCII digits here, so toInt cannot fail; values 256 to 999
        // are rejected.
        const int value = part.toInt();
        if (value > 255)
            return false;
        if (i == 0)
            first = value;
    }
    return true;
}

// Guards g_addressSource. The getter returns a copy, so the stored function is later called
// outside the lock.
std::mutex g_addressSourceLock;
TLocalAddressSource g_addressSource;

} // namespace

QString ChooseLocalIpAddress(const TLocalAddresses &addresses)
{
    for (const QString &address : addresses.hostName) {
        int first = 0;
        if (!isIPv4Text(address, first))
            continue;
        if (first != 127)
            return address;
        break; // the first IPv4 address is a loopback one: look at the interfaces instead
    }
    // Every 127.x.x.x interface address is skipped; the first other IPv4 address wins.
    for (const QString &address : addresses.interfaces) {
        int first = 0;
        if (isIPv4Text(address, first) && first != 127)
            return address;
    }
    return {};
}

void SetLocalAddressSource(TLocalAddressSource source)
{
    std::lock_guard<std::mutex> lock(g_addressSourceLock);
    g_addressSource = std::move(source);
}

TLocalAddressSource GetLocalAddressSource()
{
    std::lock_guard<std::mutex> lock(g_addressSourceLock);
    return g_addressSource;
}

QString GetFullPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    // A relative path is taken from the current working directory, and cleanPath collapses ".",
    // ".." and doubled separators: "a/../b" in /home/x gives /home/x/b.
    return QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(path));
}

void SplitFirstElement(QString &path, QString &first)
{
    qsizetype pos = -1;
    for (qsizetype i = 0; i < path.size(); ++i)
        if (path.at(i) == QLatin1Char('/') || path.at(i) == QLatin1Char('\\')) {
            pos = i;
            break;
        }
    if (pos < 0) {
        first = path;
        path.clear();
    } else {
        first = path.left(pos);
        path = path.mid(pos + 1);
    }
}

QString GetRealFileName(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    // An existing name, or a dangling link, is returned as given without a listing; only a miss
    // costs a read of the folder.
    if (info.exists() || info.isSymLink())
        return name;
    QDir dir = info.dir();
    if (!dir.exists())
        return {};
    // Sorted by name, so that among several case variants the same one is chosen on every call.
    QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
    for (const QString &entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    return {};
}

QString NormalizeLongPath(const QString &path)
{
    QString text = GetFullPath(path);
    if (text.isEmpty())
        return {};
    QString first;
    SplitFirstElement(text, first); // the empty element before the root "/"
    QString result = first;         // ""
    // Each element is looked up under the prefix already replaced by stored names, so a folder
    // reached as "/TMP" is listed as "/tmp". One missing element makes the whole result empty.
    while (!text.isEmpty()) {
        QString element;
        SplitFirstElement(text, element);
        if (element.isEmpty())
            break;
        const QString found = GetRealFileName(result + QLatin1Char('/') + element);
        if (found.isEmpty())
            return {};
        result += QLatin1Char('/') + found;
    }
    // "/" splits into "" and nothing, which leaves result empty; hence the explicit root.
    return result.isEmpty() ? QStringLiteral("/") : result;
}

namespace {

bool splitStored(const QString &stored, QStringList &elements)
{
    // Rejects absolute forms: a leading separator, or a drive prefix such as "C:".
    if (stored.startsWith(QLatin1Char('/')) || stored.startsWith(QLatin1Char('\\'))
        || (stored.size() >= 2 && stored.at(1) == QLatin1Char(':')))
        return false;
    QString normal = stored;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    elements.clear();
    // Empty elements are dropped, so "A\\B\" gives [A, B]. A ".", a ".." or a NUL rejects the
    // whole path rather than being skipped.
    for (const QString &e : normal.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (e == QLatin1String(".") || e == QLatin1String("..") || e.contains(QChar(0)))
            return false;
        elements.append(e);
    }
    return true;
}

} // namespace

namespace {

TCaseInsensitiveDirCache::TEntryType entryTypeOf(unsigned char type)
{
    switch (type) {
    // d_type comes straight from the listing. DT_UNKNOWN appears on file systems that do not fill
    // it in, and a link is reported as Link without being followed.
    case DT_REG:
        return TCaseInsensitiveDirCache::File;
    case DT_DIR:
        return TCaseInsensitiveDirCache::Folder;
    case DT_LNK:
        return TCaseInsensitiveDirCache::Link;
    case DT_UNKNOWN:
        return TCaseInsensitiveDirCache::Unknown;
    default:
        return TCaseInsensitiveDirCache::Other;
    }
}

} // namespace

bool AsciiOfOtherLength(const char *name, size_t length, qsizetype wanted)
{
    // Equal length means the name must be decoded and compared. Otherwise, any byte at or above
    // 0x80 means UTF-8 decoding may change the length, so that name is decoded too. Example:
    // "IMG1.JPG" (8 bytes) against a wanted name of 7 code units returns true.
    if (qsizetype(length) == wanted)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return false;
    return true;
}

namespace {

// The first name in name order of `folder` that equals `name` ignoring letter case, read in one
// pass over the folder's listing; `listed` tells whether the folder could be listed.
QString otherCaseName(const QString &folder, const QString &name, TCaseInsensitiveDirCache::TEntryType *type, bool &listed)
{
    // listed becomes true as soon as the folder opens, even when nothing matches, so the caller
    // can tell an absent name from an unreadable folder.
    listed = false;
    if (folder.isEmpty())
        return {};
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return {};
    listed = true;
    QString found;
    while (const dirent *e = ::readdir(dir)) {
        // Skips "." and ".."; names that merely start with a dot are kept.
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        // Most entries end here undecoded.
        const size_t length = std::strlen(e->d_name);
        if (AsciiOfOtherLength(e->d_name, length, name.size()))
            continue;
        const QString entry = QFile::decodeName(QByteArray(e->d_name, qsizetype(length)));
        // Keeps the smallest match by QString comparison, whatever order readdir gives; `type`
        // changes only when a match is taken.
        if (entry.compare(name, Qt::CaseInsensitive) != 0 || (!found.isNull() && !(entry < found)))
            continue;
        found = entry;
        if (type)
            *type = entryTypeOf(e->d_type);
    }
    ::closedir(dir);
    return found;
}

} // namespace

const TCaseInsensitiveDirCache::TListing *TCaseInsensitiveDirCache::listing(const QString &folder)
{
    // Listings are keyed by the folder text exactly as passed, so "/a" and "/a/" are listed
    // separately. The returned pointer points into m_listings and must be used before another
    // folder is inserted, since an insert may move the stored values.
    const auto known = m_listings.constFind(folder);
    if (known != m_listings.constEnd())
        return &known.value();
    if (folder.isEmpty())
        return nullptr;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    // A folder that fails to open is not cached, so it is tried again on each call.
    if (!dir)
        return nullptr;
    TListing entries;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        const QString name = QFile::decodeName(e->d_name);
        // exact keeps every name, and folded keeps the smallest name for each case-folded key.
        // "A.TXT" and "a.txt" both fold to "a.txt", which maps to "A.TXT" because 'A' sorts before
        // 'a'.
        entries.exact.insert(name, entryTypeOf(e->d_type));
        // The first in name order wins, as GetRealFileName does.
        const QString key = name.toCaseFolded();
        const auto first = entries.folded.find(key);
        if (first == entries.folded.end())
            entries.folded.insert(key, name);
        else if (name < first.value())
            first.value() = name;
    }
    ::closedir(dir);
    return &m_listings.insert(folder, std::move(entries)).value();
}

QString TCaseInsensitiveDirCache::RealName(const QString &folder, const QString &name, TEntryType *type)
{
    // type starts as Unknown and stays so when the name is confirmed only by stat, or is not
    // found.
    if (type)
        *type = Unknown;
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    if (m_oneLookup) {
        // In one-lookup mode the exact name is confirmed by stat, and only a miss reads the
        // folder, in one pass that keeps nothing.
        const QFileInfo exact(folder + QLatin1Char('/') + name);
        if (exact.exists() || exact.isSymLink())
            return name;
        // One lookup in a folder of many entries: a pass over its listing finds the name
        // without keeping the listing.
        if (!m_listings.contains(folder)) {
            bool listed = false;
            const QString found = otherCaseName(folder, name, type, listed);
            // A readable folder's answer is final, empty or not. An unreadable one falls through
            // to the cached listing and the stat below.
            if (listed)
                return found;
        }
    }
    if (const TListing *entries = listing(folder)) {
        const auto exact = entries->exact.constFind(name);
        if (exact != entries->exact.constEnd()) {
            if (type)
                *type = exact.value();
            return name;
        }
        // The folded form of the wanted name selects the stored representative, whose type is then
        // read from exact.
        const auto folded = entries->folded.constFind(name.toCaseFolded());
        if (folded == entries->folded.constEnd())
            return {};
        if (type)
            *type = entries->exact.value(folded.value(), Unknown);
        return folded.value();
    }
    // A folder that cannot be listed may still let a name through as it is.
    const QFileInfo exact(folder + QLatin1Char('/') + name);
    if (exact.exists() || exact.isSymLink())
        return name;
    return {};
}

void TCaseInsensitiveDirCache::NoteCreated(const QString &folder, const QString &name, TEntryType type)
{
    // A folder that was never listed is left alone; its first listing will read the new entry from
    // disk anyway.
    auto it = m_listings.find(folder);
    if (it == m_listings.end())
        return;
    it->exact.insert(name, type);
    const QString key = name.toCaseFolded();
    const auto first = it->folded.find(key);
    // Same rule as in listing: the new name replaces the representative only when it sorts
    // earlier.
    if (first == it->folded.end())
        it->folded.insert(key, name);
    else if (name < first.value())
        first.value() = name;
}

void RunAtOnce(size_t count, const std::function<void(size_t k)> &run)
{
    // There is one slot per index, so each job writes only its own slot and no lock is needed.
    std::vector<std::exception_ptr> failures(count);
    auto guarded = [&](size_t k) {
        try {
            run(k);
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };
    {
        std::vector<std::thread> threads;
        // Declared after threads, so it is destroyed first. Every thread is joined before the
        // vector destroys it, even when starting a later thread throws; destroying a joinable
        // std::thread would terminate the program.
        struct TJoin {
            std::vector<std::thread> &threads;
            ~TJoin()
            {
                for (std::thread &t : threads)
                    t.join();
            }
        } join{threads};
        // Jobs 1 to count-1 start first, so that job 0 on this thread overlaps them: count 3 runs
        // jobs 1 and 2 on new threads and job 0 here.
        for (size_t k = 1; k < count; ++k) {
            try {
                threads.emplace_back(guarded, k);
            } catch (const std::system_error &) {
                guarded(k);
            }
        }
        if (count > 0)
            guarded(0);
    }
    // Checked in index order, so the lowest failing k is rethrown once all jobs have ended; later
    // failures are dropped.
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

void TCaseInsensitiveDirCache::NoteRemoved(const QString &folder, const QString &name)
{
    auto it = m_listings.find(folder);
    // Nothing happens for a folder that was never listed or for a name not in its listing.
    if (it == m_listings.end() || !it->exact.remove(name))
        return;
    // The first remaining name of the same folded key in name order now stands for it.
    const QString key = name.toCaseFolded();
    const auto first = it->folded.find(key);
    if (first == it->folded.end() || first.value() != name)
        return;
    QString next;
    // Example: with "A.TXT" and "a.txt" listed, removing "A.TXT" makes "a.txt" the representative;
    // removing the last variant erases the key.
    for (auto e = it->exact.cbegin(); e != it->exact.cend(); ++e)
        if ((next.isNull() || e.key() < next) && e.key().toCaseFolded() == key)
            next = e.key();
    if (next.isNull())
        it->folded.erase(first);
    else
        first.value() = next;
}

QString TCaseInsensitiveDirCache::resolveFolders(const QString &base, const QStringList &elements, qsizetype count)
{
    QString result = base;
    // Trailing separators are trimmed, but "/" stays: "/media/cd/" becomes "/media/cd".
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    // A folder that lists is one; only one that does not is looked at further.
    if (m_oneLookup ? !QFileInfo(result).isDir() : !listing(result) && !QFileInfo(result).isDir())
        return {};
    for (qsizetype i = 0; i < count; ++i) {
        // Each element is matched under the prefix already resolved. count lets the caller leave
        // the last element for its own lookup, which also reports the type.
        const QString found = RealName(result, elements.at(i));
        if (found.isEmpty())
            return {};
        result += QLatin1Char('/') + found;
    }
    return result;
}

QString TCaseInsensitiveDirCache::ResolveStoredPath(const QString &base, const QString &stored, TEntryType *type)
{
    if (type)
        *type = Unknown;
    // The folder part of the stored path ("PHOTO\PIC" of "PHOTO\PIC\P1.JPG") and its last name.
    qsizetype cut = stored.size() - 1;
    while (cut >= 0 && stored.at(cut) != QLatin1Char('\\') && stored.at(cut) != QLatin1Char('/'))
        --cut;
    // No memo is used for a name without a folder part, with a leading separator (cut 0) or with a
    // trailing separator.
    const bool plainLast = cut > 0 && cut + 1 < stored.size();
    const QStringView folderText = plainLast ? QStringView(stored).left(cut) : QStringView();
    const QString *folder = nullptr;
    if (plainLast && !m_oneLookup)
        for (const TFolderMemo &memo : m_memo)
            if (!memo.resolved.isEmpty() && memo.stored == folderText && memo.base == base) {
                folder = &memo.resolved;
                break;
            }
    QString name;
    QString resolved;
    if (folder) {
        name = stored.mid(cut + 1);
        // The folder text was checked when its memo was made; only the last name still needs the
        // checks splitStored would apply.
        if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
            return {};
    } else {
        QStringList elements;
        if (!splitStored(stored, elements))
            return {};
        // Stored text with no elements, such as "", resolves to the base folder itself.
        if (elements.isEmpty()) {
            resolved = resolveFolders(base, elements, 0);
            if (type && !resolved.isEmpty())
                *type = Folder;
            return resolved;
        }
        resolved = resolveFolders(base, elements, elements.size() - 1);
        if (resolved.isEmpty())
            return {};
        name = elements.last();
        if (plainLast && !m_oneLookup) {
            // The four slots are reused in turn, so the oldest folder is overwritten first.
            m_memo[m_memoNext] = TFolderMemo{base, folderText.toString(), resolved};
            m_memoNext = (m_memoNext + 1) % m_memo.size();
        }
        folder = &resolved;
    }
    TEntryType last = Unknown;
    // folder points either at a memo slot or at resolved, and neither changes while RealName runs.
    const QString found = RealName(*folder, name, &last);
    if (found.isEmpty())
        return {};
    if (type)
        *type = last;
    return *folder + QLatin1Char('/') + found;
}

QString JoinStoredPath(const QString &base, const QString &stored)
{
    QStringList elements;
    if (!splitStored(stored, elements))
        return {};
    // Touches no disk: base "/srv/site/" and stored "a\b.txt" give "/srv/site/a/b.txt" whether or
    // not they exist.
    QString result = base;
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    for (const QString &e : elements)
        result += QLatin1Char('/') + e;
    return result;
}

QString ResolveStoredPath(const QString &base, const QString &stored)
{
    // A fresh cache lists each folder at most once, exactly as GetRealFileName would.
    TCaseInsensitiveDirCache cache(true);
    return cache.ResolveStoredPath(base, stored);
}

bool IsPathInside(const QString &folder, const QString &path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    auto resolve = [](const QString &p) {
        // Resolve what exists (links included), then append the part that does not exist yet.
        QString abs = GetFullPath(p);
        QString tail;
        QFileInfo info(abs);
        // Climbs to the nearest existing ancestor, because canonicalFilePath is empty for a
        // missing path. For "/srv/site/new/x.txt" with only /srv/site existing, tail becomes
        // "new/x.txt" and the result is "/srv/site/new/x.txt" once the ancestor's links resolve.
        while (!info.exists() && !abs.isEmpty() && abs != QLatin1String("/")) {
            tail = tail.isEmpty() ? info.fileName() : info.fileName() + QLatin1Char('/') + tail;
            abs = info.absolutePath();
            info = QFileInfo(abs);
        }
        QString canonical = info.canonicalFilePath();
        if (canonical.isEmpty())
            canonical = abs;
        return tail.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + tail);
    };
    const QString f = resolve(folder);
    const QString p = resolve(path);
    if (p == f)
        return true;
    // The trailing '/' stops "/srv/site2" from counting as inside "/srv/site"; a root folder "/"
    // already ends with one. The comparison is case-sensitive.
    const QString prefix = f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/');
    return p.startsWith(prefix);
}

bool TPathContainmentCache::IsInside(const QString &folder, const QString &path, bool plainEntry)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    // A path equal to its folder has no parent to reuse, so it is checked in full.
    if (path == folder)
        return IsPathInside(folder, path);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? QString() : path.mid(slash + 1);
    struct stat st;
    // lstat looks at the entry itself: a link as the last element may point out of the folder, so
    // its parent's answer cannot stand for it.
    const bool link =
        !plainEntry && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
    // Relative paths, paths directly under the root (slash 0), a trailing '/', and "." or ".." as
    // the last element are all resolved in full.
    if (slash <= 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || link)
        return IsPathInside(folder, path);
    const QString parent = path.left(slash);
    // There is one entry per pair of folder and parent, so every later file in the same parent
    // costs only a hash lookup. Results are kept until Clear, so later link changes along the
    // parent chain are not seen.
    const QString key = folder + QLatin1Char('\n') + parent;
    const auto found = m_folders.constFind(key);
    if (found != m_folders.constEnd())
        return found.value();
    const bool inside = IsPathInside(folder, parent);
    m_folders.insert(key, inside);
    return inside;
}
