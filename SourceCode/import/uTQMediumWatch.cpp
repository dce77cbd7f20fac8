// What a medium was when an import took it in hand, and the check that it still is.
#include "uTQMediumWatch.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uTQError.h"
#include "uTQMediumFolder.h"

namespace {

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

const char kCheckAndRetry[] = "メディアを確認してから、もう一度取り込んでください。";

QString bracketed(const QString &path)
{
    return QStringLiteral("\r\n[") + QDir::toNativeSeparators(path) + QLatin1Char(']');
}

TQError mediumUnreadable(const QString &root, int error)
{
    return TQError(utf8("取り込みの途中でメディアが読めなくなったため取り込めません。") + utf8(kCheckAndRetry)
                   + bracketed(root) + QStringLiteral("\r\n") + DescribeFileError(error, root));
}

TWalkedFile seenOf(const struct stat &st, bool viaLink)
{
    TWalkedFile seen;
    seen.known = true;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = st.st_size;
    seen.mtimeSec = st.st_mtim.tv_sec;
    seen.mtimeNsec = st.st_mtim.tv_nsec;
    seen.ctimeSec = st.st_ctim.tv_sec;
    seen.ctimeNsec = st.st_ctim.tv_nsec;
    seen.viaLink = viaLink;
    return seen;
}

} // namespace

TMediumSnapshot TMediumSnapshot::Take(const QString &root, const QStringList &chosenBy)
{
    TMediumSnapshot snapshot;
    if (root.isEmpty())
        return snapshot;
    const QString cleaned = QDir::cleanPath(root);
    struct stat st {};
    if (::stat(QFile::encodeName(cleaned).constData(), &st) != 0)
        throw mediumUnreadable(cleaned, errno);
    if (!S_ISDIR(st.st_mode))
        throw mediumUnreadable(cleaned, ENOTDIR);
    snapshot.m_root = cleaned;
    snapshot.m_device = st.st_dev;
    snapshot.m_inode = st.st_ino;
    const TMediumFolder medium(cleaned);
    for (const QString &name : chosenBy) {
        const QString found = name.isEmpty() ? QString() : medium.ResolveFile(name);
        struct stat file {};
        struct stat link {};
        if (found.isEmpty() || ::stat(QFile::encodeName(found).constData(), &file) != 0
            || ::lstat(QFile::encodeName(found).constData(), &link) != 0)
            continue;
        snapshot.m_chosenBy.emplace_back(found, seenOf(file, S_ISLNK(link.st_mode)));
    }
    return snapshot;
}

void TMediumSnapshot::requireFile(const QString &path, const TWalkedFile &seen) const
{
    try {
        ::close(OpenWalkedFile(m_root, path, seen));
    } catch (const TQError &) {
        // Gone and unreadable are told apart from changed: the message says which.
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR)
                throw TQError(utf8("取り込みの途中でメディアのファイルが無くなったため取り込めません。") + utf8(kCheckAndRetry)
                              + bracketed(path));
            throw TQError(utf8("取り込みの途中でメディアのファイルが読めなくなったため取り込めません。") + utf8(kCheckAndRetry)
                          + bracketed(path) + QStringLiteral("\r\n") + DescribeFileError(error, path));
        }
        throw;
    }
}

void TMediumSnapshot::Require(const std::vector<std::pair<QString, TWalkedFile>> &walked) const
{
    if (m_root.isEmpty())
        return;
    struct stat st {};
    if (::stat(QFile::encodeName(m_root).constData(), &st) != 0)
        throw mediumUnreadable(m_root, errno);
    if (!S_ISDIR(st.st_mode))
        throw mediumUnreadable(m_root, ENOTDIR);
    // The device of a mount never changes while it is mounted; the root's inode number is
    // compared where the file system keeps inode numbers.
    bool keepsNumbers = true;
    const int rootFd = ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd >= 0) {
        keepsNumbers = KeepsInodeNumbers(rootFd);
        ::close(rootFd);
    }
    if (st.st_dev != static_cast<dev_t>(m_device) || (keepsNumbers && st.st_ino != static_cast<ino_t>(m_inode)))
        throw TQError(utf8("取り込みの途中でメディアが別のものに替わったため取り込めません。") + utf8(kCheckAndRetry)
                      + bracketed(m_root));
    // The files that chose the kind first: a medium that went away is named by its index.
    for (const auto &[path, seen] : m_chosenBy)
        requireFile(path, seen);
    for (const auto &[path, seen] : walked)
        requireFile(path, seen);
}
