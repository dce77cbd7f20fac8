// Reading the folders of one medium for an import.
#include "uTQMediumFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <cstdio>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "uTQKorvel.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

namespace {

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

void TMediumLeftOut::SetMedium(int mediumNo, const QString &root)
{
    const std::lock_guard lock(m_mutex);
    m_mediumNo = mediumNo;
    m_root = root;
}

bool TMediumLeftOut::holds(const QString &nativePath) const
{
    const QString prefix = QString::number(m_mediumNo) + QLatin1Char('|');
    QString path = withoutTrailingSlash(QDir::cleanPath(nativePath));
    while (!path.isEmpty()) {
        if (m_keys.contains(prefix + path))
            return true;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        path.truncate(slash);
    }
    return false;
}

bool TMediumLeftOut::Holds(const QString &nativePath) const
{
    const std::lock_guard lock(m_mutex);
    return holds(nativePath);
}

void TMediumLeftOut::Add(const QString &nativePath, const QString &reason)
{
    const std::lock_guard lock(m_mutex);
    if (holds(nativePath))
        return;
    const QString path = withoutTrailingSlash(QDir::cleanPath(nativePath));
    m_keys.insert(QString::number(m_mediumNo) + QLatin1Char('|') + path);
    m_entries.push_back({m_mediumNo, m_root, path, reason});
}

std::vector<TMediumLeftOut::TEntry> TMediumLeftOut::Entries() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries;
}

TMediumFolder::TMediumFolder(const QString &root, TMediumLeftOutPtr leftOut)
    : m_root(root.isEmpty() ? QString() : withoutTrailingSlash(QDir::cleanPath(root)))
    , m_leftOut(std::move(leftOut))
{
}

void TMediumFolder::logSkipped(const QString &reason, const QString &path) const
{
    if (const auto log = RunningInfo())
        log->AddError(reason + QStringLiteral("\r\n") + path);
    if (m_leftOut)
        m_leftOut->Add(path, reason);
}

bool TMediumFolder::IsUsable() const
{
    return !m_root.isEmpty() && QFileInfo(m_root).isDir();
}

bool TMediumFolder::IsSafeName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('/'))
           && !name.contains(QChar(0));
}

QString TMediumFolder::ResolveFolder(const QString &relative) const
{
    if (!IsUsable())
        return {};
    QString stored = relative;
    while (stored.startsWith(QLatin1Char('\\')))
        stored.remove(0, 1);
    while (stored.endsWith(QLatin1Char('\\')))
        stored.chop(1);
    if (stored.isEmpty())
        return m_root;
    const QString found = ResolveStoredPath(m_root, stored);
    if (found.isEmpty())
        return {};
    // A link on the way counts as the folder it leads to while that lies on the medium.
    if (!QFileInfo(found).isDir() || !IsPathInside(m_root, found))
        return {};
    return found;
}

QString TMediumFolder::ResolveFile(const QString &relative) const
{
    if (!IsUsable())
        return {};
    QString stored = relative;
    while (stored.startsWith(QLatin1Char('\\')))
        stored.remove(0, 1);
    if (stored.isEmpty())
        return {};
    const QString found = ResolveStoredPath(m_root, stored);
    if (found.isEmpty() || !QFileInfo(found).isFile() || !IsPathInside(m_root, found))
        return {};
    return found;
}

TQError TMediumFolder::FolderReadError(const QString &folder, int error)
{
    return TQError(QString::fromUtf8("メディアのフォルダを読み込めないため取り込めません。") + QStringLiteral("\r\n[")
                   + QDir::toNativeSeparators(folder) + QStringLiteral("]\r\n") + DescribeFileError(error, folder));
}

namespace {

// The names of a folder's entries that equal `name` ignoring letter case, read in one pass over
// its listing without keeping the rest (a folder may hold many thousand files); raising
// FolderReadError when the folder cannot be opened or a read of its listing fails (told from
// its end by errno).
QStringList namesIgnoringCase(const QString &folder, const QString &name)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        throw TMediumFolder::FolderReadError(folder, errno);
    QStringList found;
    while (true) {
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e) {
            const int error = errno;
            ::closedir(dir);
            if (error)
                throw TMediumFolder::FolderReadError(folder, error);
            return found;
        }
        // Most entries end here undecoded.
        const size_t length = std::strlen(e->d_name);
        if (AsciiOfOtherLength(e->d_name, length, name.size()))
            continue;
        const QString listed = QFile::decodeName(QByteArray(e->d_name, qsizetype(length)));
        if (listed.compare(name, Qt::CaseInsensitive) == 0)
            found << listed;
    }
}

// The name in `folder` that matches `name` in another letter case (the least such name when
// several do), "" when none does: the folder's listing tells.
QString otherCaseName(const QString &folder, const QString &name)
{
    QString found;
    for (const QString &listed : namesIgnoringCase(folder, name))
        if (found.isEmpty() || listed < found)
            found = listed;
    return found;
}

} // namespace

void TMediumFolder::requireReachable(const QString &relative) const
{
    if (m_root.isEmpty())
        return;
    // A root that was chosen as a folder and is none now is a medium that went away (an
    // unmounted stick leaves its empty mount point, a dropped share answers ENOTCONN): never a
    // medium without the folder.
    struct stat root {};
    if (::stat(QFile::encodeName(m_root).constData(), &root) != 0)
        throw FolderReadError(m_root, errno);
    if (!S_ISDIR(root.st_mode))
        throw FolderReadError(m_root, ENOTDIR);
    QString at = m_root;
    for (const QString &step : relative.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        struct stat st {};
        if (::stat(QFile::encodeName(at + QLatin1Char('/') + step).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return;
            at += QLatin1Char('/') + step;
            continue;
        }
        if (errno != ENOENT)
            throw FolderReadError(at, errno);
        const QString found = otherCaseName(at, step);
        if (found.isEmpty())
            return;
        at += QLatin1Char('/') + found;
    }
}

QString TMediumFolder::reachFolder(const QString &relative, bool &decided) const
{
    decided = true;
    if (m_root.isEmpty())
        return {};
    struct stat st {};
    if (::stat(QFile::encodeName(m_root).constData(), &st) != 0)
        throw FolderReadError(m_root, errno);
    if (!S_ISDIR(st.st_mode))
        throw FolderReadError(m_root, ENOTDIR);
    const QStringList steps = relative.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    // Names ResolveFolder reads in its own way ("/", a drive, "." or ".."): left to it.
    for (const QString &step : steps)
        if (step.contains(QLatin1Char('/')) || step.contains(QChar(0)) || step == QLatin1String(".")
            || step == QLatin1String("..") || (step.size() >= 2 && step.at(1) == QLatin1Char(':'))) {
            decided = false;
            return {};
        }
    if (steps.isEmpty())
        return m_root;
    QString at = m_root;
    for (const QString &step : steps) {
        const QString path = at + QLatin1Char('/') + step;
        const QByteArray encoded = QFile::encodeName(path);
        if (::stat(encoded.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return {};
            at = path;
            continue;
        }
        const int error = errno;
        if (error != ENOENT)
            throw FolderReadError(at, error);
        // A link that leads nowhere under the exact name: left to ResolveFolder's reading.
        if (::lstat(encoded.constData(), &st) == 0) {
            decided = false;
            return {};
        }
        // One pass over the listing tells both the name in another case and whether the folder
        // reads to its end.
        const QString found = otherCaseName(at, step);
        if (found.isEmpty())
            return {};
        at += QLatin1Char('/') + found;
    }
    // A link on the way counts as the folder it leads to while that lies on the medium.
    if (!QFileInfo(at).isDir() || !IsPathInside(m_root, at))
        return {};
    return at;
}

void TMediumFolder::RequireReadableFile(const QString &relative) const
{
    if (m_root.isEmpty())
        return;
    struct stat st {};
    if (::stat(QFile::encodeName(m_root).constData(), &st) != 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            throw FolderReadError(m_root, error);
        return;
    }
    const QStringList steps = relative.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString at = m_root;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const bool last = i + 1 == steps.size();
        QString path = at + QLatin1Char('/') + steps.at(i);
        auto raise = [last](const QString &where, int error) {
            throw last ? FileReadError(where, error) : FolderReadError(where, error);
        };
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            const int error = errno;
            if (error == ENOTDIR)
                return;
            if (error != ENOENT)
                raise(path, error);
            const QString found = otherCaseName(at, steps.at(i));
            if (found.isEmpty())
                return;
            path = at + QLatin1Char('/') + found;
            if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
                const int again = errno;
                if (again != ENOENT && again != ENOTDIR)
                    raise(path, again);
                return;
            }
        }
        if (!last && !S_ISDIR(st.st_mode))
            return;
        at = path;
    }
}

namespace {

// The real path of `path` (every link resolved); "" when it cannot be resolved, with the reason
// in `error` when asked.
QString realPathOf(const QString &path, int *error = nullptr)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) {
        if (error)
            *error = errno;
        return {};
    }
    return QFile::decodeName(resolved);
}

// Whether the real path `path` is the real folder `folder` or lies below it.
bool sameOrBelow(const QString &folder, const QString &path)
{
    if (path == folder)
        return true;
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// The real paths of `root` and of every folder on the way from it to `folder` (a native path
// below it, as ReadEntries resolved it), with the native path of each.
QList<QPair<QString, QString>> realFoldersOnTheWay(const QString &root, const QString &folder)
{
    QList<QPair<QString, QString>> chain{{root, realPathOf(root)}};
    QString at = root;
    for (const QString &step : folder.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at += at.endsWith(QLatin1Char('/')) ? step : QLatin1Char('/') + step;
        chain.append({at, realPathOf(at)});
    }
    return chain;
}

// Raises LinkLoopError when a folder link on the way from `root` to `folder` leads to a folder
// the way came through or to one above it: a walk that goes through it would never end. A walk
// that only lists the link passes.
void requireNoLoopOnTheWay(const QString &root, const QString &folder)
{
    const QList<QPair<QString, QString>> chain = realFoldersOnTheWay(root, folder);
    for (qsizetype i = 1; i < chain.size(); ++i)
        for (qsizetype j = 0; j < i; ++j)
            if (chain.at(i).second.isEmpty() || chain.at(j).second.isEmpty()
                || sameOrBelow(chain.at(i).second, chain.at(j).second))
                throw TMediumFolder::LinkLoopError(chain.at(i).first, chain.at(i).second);
}

// The failure that stops a walk at a link (native path) whose target cannot be looked at: the
// link, what it says, and the system's reason.
TQError linkTargetError(const QString &link, int error)
{
    QString shown = QStringLiteral("[") + QDir::toNativeSeparators(link) + QLatin1Char(']');
    char text[PATH_MAX];
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), text, sizeof text);
    if (n > 0 && n < static_cast<ssize_t>(sizeof text))
        shown += QStringLiteral(" -> [") + QFile::decodeName(QByteArray(text, n)) + QLatin1Char(']');
    return TQError(QString::fromUtf8("メディアのリンクが指す先を読み込めないため取り込めません。") + QStringLiteral("\r\n")
                   + shown + QStringLiteral("\r\n") + DescribeFileError(error, link));
}

// A path of /proc/self/mountinfo with its escapes (\040 for a blank, \134 for "\" ...) undone.
QByteArray unescapedMountPath(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c == '\\' && i + 3 < field.size() && field.at(i + 1) >= '0' && field.at(i + 1) <= '3') {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Where the entry `name` of the real folder `folder` leads: its real path as far as it can be
// looked at. Unlike realpath, a step that cannot be looked at (not there, no search permission, an
// I/O error, a link that cannot be read) does not end it: the rest of the way is taken as
// written, so that a link is still known to point off the medium when its target cannot be
// looked at.
QString pointedPath(const QString &folder, const QString &name)
{
    constexpr int kMaxLinks = 40; // as the kernel follows them
    QStringList todo{name};
    QString at = folder;
    int links = 0;
    bool stopped = false; // a step could not be looked at: the rest is as written
    auto joined = [](const QString &base, const QString &step) {
        return base.endsWith(QLatin1Char('/')) ? base + step : base + QLatin1Char('/') + step;
    };
    while (!todo.isEmpty()) {
        const QString step = todo.takeFirst();
        if (step.isEmpty() || step == QLatin1String("."))
            continue;
        if (step == QLatin1String("..")) {
            // Up to a step that could not be looked at, `at` is real and its parent the real one.
            const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
            at = slash <= 0 ? QStringLiteral("/") : at.left(slash);
            continue;
        }
        const QString next = joined(at, step);
        at = next;
        if (stopped)
            continue;
        const QByteArray encoded = QFile::encodeName(next);
        struct stat st {};
        if (::lstat(encoded.constData(), &st) != 0) {
            stopped = true;
            continue;
        }
        if (!S_ISLNK(st.st_mode))
            continue;
        if (++links > kMaxLinks) {
            stopped = true;
            continue;
        }
        char text[PATH_MAX];
        const ssize_t n = ::readlink(encoded.constData(), text, sizeof text);
        if (n < 0 || n >= static_cast<ssize_t>(sizeof text)) {
            stopped = true;
            continue;
        }
        const QString target = QFile::decodeName(QByteArray(text, n));
        // The link's text replaces it: from the root when absolute, else from its folder.
        at = next.left(std::max<qsizetype>(1, next.lastIndexOf(QLatin1Char('/'))));
        if (target.startsWith(QLatin1Char('/')))
            at = QStringLiteral("/");
        todo = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + todo;
    }
    return at;
}

// One line of /proc/self/mountinfo: the mount's device, the folder of its file system it shows,
// where it is mounted and the file system's type.
struct TMountLine {
    QByteArray device; // "major:minor"
    QByteArray root;
    QByteArray mountPoint;
    QByteArray type;
};

// The mount whose mount point is the real folder `real` (the one mounted last when several are
// stacked there; the one of the folder's own device first); false when none is, or the table
// cannot be read.
bool mountAt(const QByteArray &real, dev_t device, TMountLine &found)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (real.isEmpty() || !table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray ownDevice = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    bool any = false;
    bool ownFound = false;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, ...
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"), 6);
        if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size() || unescapedMountPath(fields.at(4)) != real)
            continue;
        const bool own = fields.at(2) == ownDevice;
        if (ownFound && !own)
            continue;
        found = {fields.at(2), unescapedMountPath(fields.at(3)), real, fields.at(dash + 1)};
        any = true;
        ownFound = ownFound || own;
    }
    return any;
}

// The systems that make a folder named `name` at the root of a file system, as the types of the
// file systems they make it on (as the mount table names them); empty for any other name.
QStringList ownFolderTypes(const QString &name)
{
    // The file systems Windows writes (NTFS and exFAT through FUSE show as "fuseblk").
    static const QStringList windows{"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk"};
    // Those macOS writes.
    static const QStringList mac{"vfat", "msdos", "exfat", "hfs", "hfsplus", "apfs"};
    // Those a desktop's trash is made on: the disks and sticks it may write to.
    static const QStringList trash{"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk", "ext2", "ext3", "ext4",
                                   "btrfs", "xfs", "f2fs", "hfsplus"};
    // mke2fs makes lost+found and e2fsck puts what it recovers there.
    if (name == QLatin1String("lost+found"))
        return {"ext2", "ext3", "ext4"};
    for (const char *known : {"$RECYCLE.BIN", "RECYCLER", "RECYCLED", "System Volume Information"})
        if (name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return windows;
    // FOUND.000 ... of the Windows disk check.
    if (name.size() == 9 && name.startsWith(QLatin1String("FOUND."), Qt::CaseInsensitive)
        && std::all_of(name.begin() + 6, name.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return windows;
    for (const char *known : {".Trashes", ".Spotlight-V100", ".fseventsd", ".TemporaryItems", ".DocumentRevisions-V100"})
        if (name == QLatin1String(known))
            return mac;
    // ".Trash" and ".Trash-<user number>" of the desktop's trash.
    if (name == QLatin1String(".Trash")
        || (name.size() > 7 && name.startsWith(QLatin1String(".Trash-"))
            && std::all_of(name.begin() + 7, name.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })))
        return trash;
    return {};
}

} // namespace

bool TMediumFolder::IsFileSystemOwnFolderName(const QString &name, const QString &fileSystemType)
{
    return !fileSystemType.isEmpty() && ownFolderTypes(name).contains(fileSystemType);
}

QString TMediumFolder::MountRootType(const QString &folder)
{
    struct stat here {};
    if (::stat(QFile::encodeName(folder).constData(), &here) != 0)
        return {};
    // The mount table tells what is mounted there and which folder of its file system it shows:
    // a bind mount of a sub-folder shows another folder than the file system's root.
    TMountLine mount;
    if (!mountAt(QFile::encodeName(realPathOf(folder)), here.st_dev, mount) || mount.root != "/")
        return {};
    return QString::fromUtf8(mount.type);
}

bool TMediumFolder::IsMountRoot(const QString &folder)
{
    return !MountRootType(folder).isEmpty();
}

TQError TMediumFolder::FileReadError(const QString &file, int error)
{
    return TQError(QString::fromUtf8("メディアのファイルを読み込めないため取り込めません。") + QStringLiteral("\r\n[")
                   + QDir::toNativeSeparators(file) + QStringLiteral("]\r\n") + DescribeFileError(error, file));
}

TQError TMediumFolder::LinkLoopError(const QString &link, const QString &target)
{
    return TQError(QString::fromUtf8("メディアの中に、そのリンク自身を含むフォルダを指すフォルダへのリンクが有るため取り込めません。"
                                     "リンクを取り除くか、リンクの代わりにフォルダそのものを置いてから取り込んでください。")
                   + QStringLiteral("\r\n[") + QDir::toNativeSeparators(link) + QStringLiteral("] -> [")
                   + QDir::toNativeSeparators(target) + QLatin1Char(']'));
}

TQError TMediumFolder::VanishedFolderError(const QString &folder)
{
    return TQError(QString::fromUtf8("取り込みの途中でメディアのフォルダが無くなったため取り込めません。"
                                     "メディアを確認してから、もう一度取り込んでください。")
                   + QStringLiteral("\r\n[") + QDir::toNativeSeparators(folder) + QLatin1Char(']'));
}

std::vector<TMediumEntry> TMediumFolder::ReadEntries(const QString &relative, bool details, QStringList *leaving,
                                                     bool listed, bool ordered) const
{
    std::vector<TMediumEntry> entries;
    bool decided = false;
    QString folder = reachFolder(relative, decided);
    if (!decided) {
        folder = ResolveFolder(relative);
        if (folder.isEmpty())
            requireReachable(relative);
    }
    if (folder.isEmpty()) {
        // Not there (on the far side of a folder that cannot be read raised above): empty, and
        // only for a folder no listing of this walk showed.
        if (listed)
            throw VanishedFolderError(
                QDir::cleanPath(m_root + QLatin1Char('/') + QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/'))));
        return entries;
    }
    // The folder's real path against the one it would have without links: a walk that reached it
    // through a folder link that leads back to a folder on the way would never end.
    int unresolved = 0;
    const QString realRoot = realPathOf(m_root, &unresolved);
    if (realRoot.isEmpty())
        throw FolderReadError(m_root, unresolved);
    const QString realFolder = realPathOf(folder, &unresolved);
    if (realFolder.isEmpty())
        throw FolderReadError(folder, unresolved);
    const QString lexical = folder.size() > m_root.size() ? realRoot + folder.mid(m_root.size()) : realRoot;
    // The files of a folder reached through a folder link are read at the place it leads to:
    // their copies open them there, beneath the medium's root, as files reached through a link.
    const bool folderViaLink = realFolder != QDir::cleanPath(lexical);
    if (folderViaLink)
        requireNoLoopOnTheWay(m_root, folder);
    // One listing of the folder; an entry is looked at only for what the listing does not tell.
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        throw FolderReadError(folder, errno);
    struct TCloseDir {
        DIR *dir;
        ~TCloseDir() { ::closedir(dir); }
    } closeDir{dir};
    const int dirFd = ::dirfd(dir);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // The type of the file system whose root this folder is ("" when it is none), found when an
    // entry's name asks.
    std::optional<QString> mountRootType;
    while (true) {
        // A listing that ends in an error is not the end of the folder.
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e) {
            if (errno)
                throw FolderReadError(folder, errno);
            break;
        }
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        const QByteArray raw(e->d_name);
        const QString name = QFile::decodeName(raw);
        // Bytes that are not UTF-8 do not survive decoding: the name is kept, marked, before
        // any other test (a Shift_JIS trail byte may be a "\").
        bool ascii = true;
        for (const char c : raw)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        const bool undecodable = !ascii && QFile::encodeName(name) != raw;
        if (!undecodable && !IsSafeName(name)) {
            logSkipped(QString::fromUtf8("取り込めない名前のため読み飛ばしました。"), prefix + name);
            continue;
        }
        bool isDir = e->d_type == DT_DIR;
        bool isFile = e->d_type == DT_REG;
        bool viaLink = folderViaLink;
        struct stat st {};
        // A folder a file system or the system writing it makes at its root (lost+found of the
        // ext family, a Windows recycle bin on FAT or NTFS, a desktop's trash) holds nothing
        // delivered, and often nothing an ordinary user may read. Only there: at the root of a
        // mount that shows the file system's own root, on a file system of a type it is made on.
        if (!undecodable && (isDir || e->d_type == DT_UNKNOWN)) {
            const QStringList madeOn = ownFolderTypes(name);
            const bool folderEntry = !madeOn.isEmpty()
                                     && (isDir || (e->d_type == DT_UNKNOWN && ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                                                   && S_ISDIR(st.st_mode)));
            if (folderEntry && !mountRootType)
                mountRootType = MountRootType(folder);
            if (folderEntry && madeOn.contains(*mountRootType)) {
                logSkipped(QString::fromUtf8("ファイルシステムが使うフォルダのため読み飛ばしました。"), prefix + name);
                continue;
            }
        }
        const bool look = details || (!isDir && !isFile);
        if (look) {
            // An entry listed but not to be looked at (gone since, no search permission, an I/O
            // error) stops the walk. Looking at an entry needs no right to the entry itself: a
            // refusal for want of search permission is the folder's; any other failure (a file
            // system answering EPERM for one entry included) is named as what the listing says it is.
            if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                if (error == EACCES)
                    throw FolderReadError(folder, error);
                if (e->d_type == DT_DIR)
                    throw FolderReadError(prefix + name, error);
                if (e->d_type == DT_LNK)
                    throw linkTargetError(prefix + name, error);
                if (e->d_type == DT_UNKNOWN)
                    throw TQError(QString::fromUtf8("メディアのファイルまたはフォルダを読み込めないため取り込めません。")
                                  + QStringLiteral("\r\n[") + QDir::toNativeSeparators(prefix + name)
                                  + QStringLiteral("]\r\n") + DescribeFileError(error, prefix + name));
                throw FileReadError(prefix + name, error);
            }
            if (S_ISLNK(st.st_mode)) {
                // A link is judged by where it leads, found without needing to look at the target.
                viaLink = true;
                const QString to = pointedPath(realFolder, name);
                const bool reached = ::fstatat(dirFd, e->d_name, &st, 0) == 0;
                const int error = reached ? 0 : errno;
                // Off the medium it holds what was not delivered on it, whatever is there.
                if (!sameOrBelow(realRoot, to)) {
                    if (leaving)
                        leaving->append(prefix + name);
                    logSkipped(QString::fromUtf8("メディアの外を指すリンクは読み飛ばしました。"), prefix + name);
                    continue;
                }
                // A target that is simply not there holds nothing; one that cannot be looked at
                // may hold what was delivered.
                if (!reached && error != ENOENT && error != ENOTDIR)
                    throw linkTargetError(prefix + name, error);
                if (!reached) {
                    logSkipped(QString::fromUtf8("リンク先が無いリンクは読み飛ばしました。"), prefix + name);
                    continue;
                }
            }
            isDir = S_ISDIR(st.st_mode);
            isFile = S_ISREG(st.st_mode);
        }
        if (!isDir && !isFile) {
            // FIFOs, devices and sockets hold no delivered file and are never opened.
            logSkipped(QString::fromUtf8("ファイルでもフォルダでもないため読み飛ばしました。"), prefix + name);
            continue;
        }
        TMediumEntry entry;
        entry.name = name;
        if (undecodable)
            entry.undecodableName = raw;
        if (details)
            entry.nativePath = prefix + name;
        entry.isDir = isDir;
        if (look && isFile) {
            entry.size = st.st_size;
            if (ordered)
                entry.lastWriteDate = LocalDateText(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
            entry.walked.known = true;
            entry.walked.device = st.st_dev;
            entry.walked.inode = st.st_ino;
            entry.walked.size = st.st_size;
            entry.walked.mtimeSec = st.st_mtim.tv_sec;
            entry.walked.mtimeNsec = st.st_mtim.tv_nsec;
            entry.walked.ctimeSec = st.st_ctim.tv_sec;
            entry.walked.ctimeNsec = st.st_ctim.tv_nsec;
            entry.walked.viaLink = viaLink;
        }
        entries.push_back(std::move(entry));
    }
    if (!details || !ordered)
        return entries;
    // Ignoring case, then exactly. Two ASCII names compare as their lower-case bytes do, which
    // spares folding each name again at every comparison of a large folder.
    std::vector<std::pair<QByteArray, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const QString &name = entries[i].name;
        QByteArray lower;
        bool ascii = true;
        for (const QChar c : name)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            lower = name.toLatin1();
            for (char &c : lower)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
        }
        keys.emplace_back(ascii ? lower : QByteArray(), i);
    }
    std::sort(keys.begin(), keys.end(), [&entries](const auto &x, const auto &y) {
        const QString &a = entries[x.second].name;
        const QString &b = entries[y.second].name;
        const bool fast = !x.first.isNull() && !y.first.isNull();
        const int folded = fast ? x.first.compare(y.first) : a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    std::vector<TMediumEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto &key : keys)
        sorted.push_back(std::move(entries[key.second]));
    return sorted;
}

QString TMediumFolder::ShownRawName(const QByteArray &raw) { return ::ShownRawName(raw); }

QString TMediumFolder::UndecodableNameMessage(const TMediumEntry &entry)
{
    const QString folder = QFileInfo(entry.nativePath).path();
    QString text = QString::fromUtf8("ファイル名がファイルシステムの文字コード(UTF-8)で読めないため取り込めません。"
                                     "名前を付け直してから取り込んでください。")
                   + QStringLiteral("\r\n[") + folder + QLatin1Char('/') + ShownRawName(entry.undecodableName)
                   + QLatin1Char(']');
    // Such names are mostly Shift_JIS written by Windows: show how it reads that way.
    const QString asCp932 = FromCp932(entry.undecodableName);
    if (!asCp932.isEmpty() && ToCp932(asCp932) == entry.undecodableName && !asCp932.contains(QChar::ReplacementCharacter))
        text += QString::fromUtf8("\r\nShift_JIS として読んだ名前: ") + asCp932;
    return text;
}

QString TMediumFolder::LocalDateText(qint64 seconds, qint64 nanoseconds)
{
    // A time of exactly zero milliseconds is no time to QFileInfo.
    const qint64 msecs = seconds * 1000 + nanoseconds / 1000000;
    if (msecs == 0)
        return {};
    // The C library's local time for the years it surely covers as QDateTime does; other times
    // (before 1970 Qt applies no daylight saving time) go through QDateTime itself.
    if (seconds >= 0 && seconds < (qint64(1) << 31)) {
        const time_t t = static_cast<time_t>(seconds);
        struct tm local {};
        if (::localtime_r(&t, &local)) {
            char text[48];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
            return QString::fromLatin1(text);
        }
    }
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd"));
}

QString TMediumFolder::UnusableFile(const QString &relative, const QString &name) const
{
    const QString folder = ResolveFolder(relative);
    if (folder.isEmpty() || name.isEmpty())
        return {};
    // The folder's listing, read to its end or raised, in one pass that keeps the matches only.
    QStringList names = namesIgnoringCase(folder, name);
    std::sort(names.begin(), names.end());
    QString unusable;
    for (const QString &entryName : names) {
        const QFileInfo info(folder + QLatin1Char('/') + entryName);
        if (info.fileName().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // isFile() follows links; a FIFO is never opened, so reading it cannot block.
        bool usable = info.isFile() && (!info.isSymLink() || IsPathInside(m_root, info.filePath()));
        if (usable) {
            QFile file(info.filePath());
            usable = file.open(QIODevice::ReadOnly);
        }
        if (usable)
            return {};
        if (unusable.isEmpty())
            unusable = info.filePath();
    }
    return unusable;
}

QString TMediumFolder::SiteOverlapMessage(const QString &site) const
{
    if (m_root.isEmpty() || site.isEmpty() || (!IsPathInside(m_root, site) && !IsPathInside(site, m_root)))
        return {};
    // Only the folder chosen is named: a new site's folder goes when the import fails.
    return QString::fromUtf8("取り込むフォルダが管理情報のフォルダと重なっているため取り込めません。"
                             "データの保存場所や管理情報のフォルダの外にあるフォルダを指定してください。")
           + QStringLiteral("\r\n[") + QDir::toNativeSeparators(m_root) + QLatin1Char(']');
}

bool TMediumFolder::HoldsAnyFile(const QString &relative, int depth) const
{
    const std::vector<TMediumEntry> entries = ReadEntries(relative, false, nullptr, depth > 0);
    for (const TMediumEntry &entry : entries)
        if (!entry.isDir)
            return true;
    if (depth >= kMaxMediumWalkDepth)
        return false;
    const QString prefix = relative.isEmpty() ? QString() : relative + QLatin1Char('\\');
    // A folder whose name is not UTF-8 cannot be reached by its name (the walk stops at it).
    for (const TMediumEntry &entry : entries)
        if (entry.isDir && entry.undecodableName.isEmpty() && HoldsAnyFile(prefix + entry.name, depth + 1))
            return true;
    return false;
}

QStringList TMediumFolder::FolderTwins(const QString &relative, int limit) const
{
    const QStringList steps = relative.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QStringList reached{QString()};
    for (const QString &step : steps) {
        QStringList next;
        for (const QString &at : reached) {
            const QString prefix = at.isEmpty() ? QString() : at + QLatin1Char('\\');
            QStringList folded;
            // Only the names that match are looked at: a folder of many files is read once,
            // without looking at each file.
            const QString native = ResolveFolder(at);
            if (native.isEmpty())
                continue;
            for (const QString &name : namesIgnoringCase(native, step)) {
                if (!IsSafeName(name) || ResolveFolder(prefix + name).isEmpty())
                    continue;
                if (name == step)
                    next << prefix + name;
                else
                    folded << prefix + name;
            }
            std::sort(folded.begin(), folded.end(), [](const QString &a, const QString &b) {
                const int c = a.compare(b, Qt::CaseInsensitive);
                return c != 0 ? c < 0 : a < b;
            });
            next << folded;
        }
        reached = next.mid(0, limit);
        if (reached.isEmpty())
            break;
    }
    return steps.isEmpty() ? QStringList{QString()} : reached;
}

QString TMediumFolder::FolderTwinsMessage(const QStringList &folders)
{
    QString text = QString::fromUtf8("大文字と小文字だけが異なる名前のフォルダが有り、どちらにもファイルがあるため取り込めません。"
                                     "どちらかの名前を付け直してから取り込んでください。");
    for (const QString &folder : folders)
        text += QStringLiteral("\r\n[") + QDir::toNativeSeparators(folder) + QLatin1Char(']');
    return text;
}
