/*
 * Folder and file helpers for the launcher, built on Qt paths plus POSIX stat and lstat so that
 * links and file identity can be told apart. CopyFolderFiles copies each regular file through
 * CopyOneFile. DeleteFolderTree and the DL check in CheckSetupCommand both use
 * IsCurrentFolderOrAncestor to protect the current folder and the folders above it.
 * GetDelimitedField is used by the launcher on version texts.
 */
#include "uSetupRoutines.h"

#include "uTQModCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

QString WithTrailingSeparator(const QString &path)
{
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

namespace {

bool lstatPath(const QString &path, struct stat &st)
{
    // lstat describes a link itself and stat describes its target. QFile::encodeName gives the
    // path in the file system's encoding.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool statPath(const QString &path, struct stat &st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

void CopyFolderFiles(const QString &source, const QString &target)
{
    if (source.isEmpty() || target.isEmpty() || !QFileInfo(source).isDir())
        return;
    if (!QFileInfo(target).isDir())
        QDir().mkpath(target);
    const QString from = WithTrailingSeparator(QDir::cleanPath(QDir::current().absoluteFilePath(source)));
    if (from == QLatin1String("/"))
        return; // a root is never copied
    const QString to = WithTrailingSeparator(target);

    const QDir dir(from);
    // Hidden and system entries are listed too, sorted by name; the lstat test below then skips
    // everything that is not a regular file.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
    for (const QString &name : names) {
        const QString path = from + name;
        struct stat st {};
        if (!lstatPath(path, st) || !S_ISREG(st.st_mode))
            continue; // folders, links and special files stay behind
        if (!(st.st_mode & S_IWUSR))
            ::chmod(QFile::encodeName(path).constData(), (st.st_mode & 07777) | S_IWUSR);
        CopyOneFile(path, to + name);
    }
}

bool IsCurrentFolderOrAncestor(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString current = QDir::current().canonicalPath();
    const QString path = QFileInfo(QDir::current().absoluteFilePath(folder)).canonicalFilePath();
    if (path.isEmpty() || current.isEmpty())
        return false;
    // Example: with current folder /home/u/src, the folder /home/u is true by the prefix test. The
    // added "/" keeps /home/u/s from matching /home/u/src.
    return current == path || current.startsWith(WithTrailingSeparator(path));
}

bool DeleteFolderTree(const QString &folder)
{
    // Trimming makes a blank argument such as "  " refused, rather than resolved to the current
    // folder.
    if (folder.trimmed().isEmpty())
        return false;
    const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    if (path == QLatin1String("/") || IsCurrentFolderOrAncestor(path))
        return false;
    return DeleteDirectory(path);
}

bool CopyOneFile(const QString &source, const QString &target)
{
    try {
        if (source.isEmpty() || target.isEmpty())
            return false;
        struct stat src {};
        const bool sourceExists = statPath(source, src) && S_ISREG(src.st_mode);
        struct stat dst {};
        // The same device and inode means both paths name one file, whether through a hard link or
        // a followed symbolic link.
        if (sourceExists && statPath(target, dst) && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
            return false; // removing the target would remove the source
        struct stat link {};
        // lstat sees a link at the target, so the link itself is removed rather than written
        // through; a folder there stops the copy.
        if (lstatPath(target, link)) {
            if (S_ISDIR(link.st_mode) || !QFile::remove(target))
                return false;
        }
        if (!sourceExists)
            return false;
        CopyFileStreamed(source, target);
        QFile::setPermissions(target, QFile::permissions(source) | QFileDevice::WriteOwner);
        return true;
    } catch (...) {
        return false;
    }
}

// Example: "1..2" split at "." gives "" for n 2 (the empty middle field) and "2" for n 3. "1."
// gives empty for n 2 because the trailing remainder is empty. An empty separator makes the whole
// text field 1.
QString GetDelimitedField(const QString &text, int n, const QString &separator)
{
    if (n < 1)
        return {};
    QString rest = text;
    int field = 0;
    if (!separator.isEmpty()) {
        qsizetype at;
        while ((at = rest.indexOf(separator)) >= 0) {
            ++field;
            if (field == n)
                return rest.left(at);
            rest = rest.mid(at + separator.size());
        }
    }
    if (!rest.isEmpty() && field + 1 == n)
        return rest;
    return {};
}
