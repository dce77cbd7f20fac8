// Reading the folders of one medium for an import.
#include "uTQMediumFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "uTQKorvel.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

namespace {

void logSkipped(const QString &reason, const QString &path)
{
    if (const auto log = RunningInfo())
        log->AddError(reason + QStringLiteral("\r\n") + path);
}

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

TMediumFolder::TMediumFolder(const QString &root)
    : m_root(root.isEmpty() ? QString() : withoutTrailingSlash(QDir::cleanPath(root)))
{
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
    const QFileInfo info(found);
    if (!info.isDir() || info.isSymLink() || !IsPathInside(m_root, found))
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

// The names of a folder's entries (without "." and ".."), raising FolderReadError when the folder
// cannot be opened or a read of its listing fails (told from its end by errno).
std::vector<QByteArray> listFolderNames(const QString &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        throw TMediumFolder::FolderReadError(folder, errno);
    std::vector<QByteArray> names;
    while (true) {
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e) {
            const int error = errno;
            ::closedir(dir);
            if (error)
                throw TMediumFolder::FolderReadError(folder, error);
            return names;
        }
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        names.emplace_back(e->d_name);
    }
}

} // namespace

void TMediumFolder::requireReachable(const QString &relative) const
{
    if (!IsUsable())
        return;
    QString at = m_root;
    for (const QString &step : relative.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(at + QLatin1Char('/') + step).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return;
            at += QLatin1Char('/') + step;
            continue;
        }
        if (errno != ENOENT)
            throw FolderReadError(at, errno);
        // Another letter case: the folder's listing tells.
        QString found;
        for (const QByteArray &raw : listFolderNames(at)) {
            const QString name = QFile::decodeName(raw);
            if (name.compare(step, Qt::CaseInsensitive) == 0 && (found.isEmpty() || name < found))
                found = name;
        }
        if (found.isEmpty())
            return;
        at += QLatin1Char('/') + found;
    }
}

std::vector<TMediumEntry> TMediumFolder::ReadEntries(const QString &relative, bool details, QStringList *leaving) const
{
    std::vector<TMediumEntry> entries;
    const QString folder = ResolveFolder(relative);
    if (folder.isEmpty()) {
        // Not there, or on the far side of a folder that cannot be read: only the first is empty.
        requireReachable(relative);
        return entries;
    }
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
        const bool undecodable = QFile::encodeName(name) != raw;
        if (!undecodable && !IsSafeName(name)) {
            logSkipped(QString::fromUtf8("取り込めない名前のため読み飛ばしました。"), prefix + name);
            continue;
        }
        bool isDir = e->d_type == DT_DIR;
        bool isFile = e->d_type == DT_REG;
        bool viaLink = false;
        struct stat st {};
        const bool look = details || (!isDir && !isFile);
        if (look) {
            // An entry listed but not to be looked at (gone since, no search permission, an I/O
            // error) stops the walk: what it is cannot be told.
            if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                throw FolderReadError(prefix + name, errno);
            if (S_ISLNK(st.st_mode)) {
                viaLink = true;
                const bool reached = ::fstatat(dirFd, e->d_name, &st, 0) == 0;
                const bool inside = reached && IsPathInside(m_root, prefix + name);
                // A link whose target lies outside the medium holds what was not delivered on it.
                if (reached && !inside && leaving && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
                    leaving->append(prefix + name);
                if (reached && S_ISDIR(st.st_mode)) {
                    logSkipped(QString::fromUtf8("フォルダへのリンクは読み飛ばしました。"), prefix + name);
                    continue;
                }
                if (!reached || !S_ISREG(st.st_mode) || !inside) {
                    logSkipped(QString::fromUtf8("メディアの外を指すリンクは読み飛ばしました。"), prefix + name);
                    continue;
                }
            }
            isDir = S_ISDIR(st.st_mode);
            isFile = S_ISREG(st.st_mode);
        }
        if (!isDir && !isFile)
            continue; // devices, sockets, broken links
        TMediumEntry entry;
        entry.name = name;
        if (undecodable)
            entry.undecodableName = raw;
        if (details)
            entry.nativePath = prefix + name;
        entry.isDir = isDir;
        if (look && isFile) {
            entry.size = st.st_size;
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
    if (!details)
        return entries;
    std::sort(entries.begin(), entries.end(), [](const TMediumEntry &a, const TMediumEntry &b) {
        const int folded = a.name.compare(b.name, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a.name < b.name;
    });
    return entries;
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
    // The folder's listing, read to its end or raised.
    std::vector<QString> names;
    for (const QByteArray &raw : listFolderNames(folder))
        names.push_back(QFile::decodeName(raw));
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
    const std::vector<TMediumEntry> entries = ReadEntries(relative, false);
    for (const TMediumEntry &entry : entries)
        if (!entry.isDir)
            return true;
    if (depth >= kMaxMediumWalkDepth)
        return false;
    const QString prefix = relative.isEmpty() ? QString() : relative + QLatin1Char('\\');
    for (const TMediumEntry &entry : entries)
        if (entry.isDir && HoldsAnyFile(prefix + entry.name, depth + 1))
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
            for (const TMediumEntry &entry : ReadEntries(at)) {
                if (!entry.isDir || !entry.undecodableName.isEmpty())
                    continue;
                if (entry.name == step)
                    next << prefix + entry.name;
                else if (entry.name.compare(step, Qt::CaseInsensitive) == 0)
                    folded << prefix + entry.name;
            }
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
