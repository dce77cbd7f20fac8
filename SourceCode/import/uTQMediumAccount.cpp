// Accounting for every file of a medium after its walk.
#include "uTQMediumAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "uTQImportCommon.h"
#include "uTQImportList.h"
#include "uTQMediumFolder.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

namespace {

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// The "\"-paths of every entry of medium `mediumNo` in the media list, as stored, and folded.
struct TListedPaths {
    QSet<QString> exact;
    QSet<QString> folded;
    bool holds(const QString &path) const { return exact.contains(path) || folded.contains(FoldedMediaName(path)); }
};

TListedPaths listedPaths(TVirtualMediaDataSauce &media, int mediumNo)
{
    TListedPaths listed;
    if (!media.Active())
        return listed;
    const QString number = QString::number(mediumNo);
    std::function<void(const TDomNode &, const QString &)> walk = [&](const TDomNode &node, const QString &prefix) {
        for (const TDomNode &a : node.ChildElements(QStringLiteral("a"))) {
            const QString path = prefix + a.GetAttribute(QStringLiteral("name"));
            listed.exact.insert(path);
            listed.folded.insert(FoldedMediaName(path));
            walk(a, path + QLatin1Char('\\'));
        }
    };
    for (const TDomNode &m : media.DocumentElement().ChildElements(QStringLiteral("media")))
        if (m.GetAttribute(QStringLiteral("no")) == number)
            walk(m, QString());
    return listed;
}

// Raises the walk's own failure for an error that is the medium's (an I/O error, a share or device
// that stopped answering): a failing medium stops the import, as it stops the walk; a folder
// refused for want of rights is named in the check list instead.
void requireMediumAnswers(int error, const QString &path, bool folder)
{
    switch (error) {
    case EIO:
    case ENOTCONN:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ECONNABORTED:
    case ECONNRESET:
        throw folder ? TMediumFolder::FolderReadError(path, error) : TMediumFolder::FileReadError(path, error);
    default:
        return;
    }
}

struct TFolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const TFolderId &other) const { return device == other.device && inode == other.inode; }
};

} // namespace

void RecordFilesNotTakenIn(TVirtualMediaDataSauce &media, int mediumNo, const QString &root, bool upperCase,
                           TMediumLeftOut &leftOut)
{
    if (root.isEmpty())
        return;
    const TListedPaths listed = listedPaths(media, mediumNo);
    const QString notTaken = utf8("取込み対象のフォルダに無いため取り込みませんでした。");
    const QString notFile = utf8("通常のファイルでもフォルダでもないため取り込みませんでした。");
    // The folders from the root to the one being read: a folder link back to one of them is
    // not followed again.
    QList<TFolderId> onTheWay;
    const QString unreadable = utf8("フォルダを読み込めないため取り込めませんでした。");
    // `self` is the folder as already looked at by its caller: it is not looked at again.
    std::function<void(const QString &, const QString &, const struct stat &)> walk =
        [&](const QString &native, const QString &stored, const struct stat &self) {
        const TFolderId id{self.st_dev, self.st_ino};
        if (onTheWay.contains(id))
            return;
        DIR *dir = ::opendir(QFile::encodeName(native).constData());
        if (!dir) {
            requireMediumAnswers(errno, native, true);
            leftOut.Add(native, unreadable + QStringLiteral(" ") + DescribeFileError(errno, native));
            return;
        }
        onTheWay.append(id);
        QList<QByteArray> names;
        int listError = 0;
        while (true) {
            errno = 0;
            const dirent *e = ::readdir(dir);
            if (!e) {
                listError = errno;
                break;
            }
            if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
                continue;
            names.append(QByteArray(e->d_name));
        }
        ::closedir(dir);
        if (listError) {
            requireMediumAnswers(listError, native, true);
            leftOut.Add(native, utf8("フォルダを最後まで読み込めないため取り込めませんでした。") + QStringLiteral(" ")
                                    + DescribeFileError(listError, native));
        }
        for (const QByteArray &raw : names) {
            const QString name = QFile::decodeName(raw);
            const QString path = native + QLatin1Char('/') + name;
            if (leftOut.Holds(path))
                continue;
            const QString entry = stored + (upperCase ? IsoUpperName(name) : name);
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)
                && !IsPathInside(root, path)) {
                // What a link off the medium leads to was not delivered on it.
                if (!listed.holds(entry))
                    leftOut.Add(path, utf8("メディアの外を指すリンクのため取り込みませんでした。"));
                continue;
            }
            const bool seen = ::stat(QFile::encodeName(path).constData(), &st) == 0;
            if (!seen)
                requireMediumAnswers(errno, path, false);
            if (seen && S_ISDIR(st.st_mode)) {
                // A folder no entry read still holds files: each is named.
                walk(path, entry + QLatin1Char('\\'), st);
                continue;
            }
            if (listed.holds(entry))
                continue;
            leftOut.Add(path, seen && S_ISREG(st.st_mode) ? notTaken : notFile);
        }
        onTheWay.removeLast();
    };
    const QString top = QDir::cleanPath(root);
    struct stat self {};
    if (::stat(QFile::encodeName(top).constData(), &self) != 0) {
        requireMediumAnswers(errno, top, true);
        // The medium's root that cannot be looked at now holds nothing accounted for: said so.
        leftOut.Add(top, unreadable + QStringLiteral(" ") + DescribeFileError(errno, top));
        return;
    }
    walk(top, QString(), self);
}

QList<TLeftOutListing> LeftOutListings(const TMediumLeftOut &leftOut)
{
    QList<TLeftOutListing> listings;
    for (const TMediumLeftOut::TEntry &entry : leftOut.Entries()) {
        const QString root = QDir::cleanPath(entry.root);
        QString below = entry.nativePath;
        if (!root.isEmpty() && (below == root || below.startsWith(root + QLatin1Char('/'))))
            below = below.mid(root.size());
        // Named as the check list names its files: "<folder>\\<name>", a file of the root "\\<name>".
        TLeftOutListing listing;
        listing.displayName = QString(below).replace(QLatin1Char('/'), QLatin1Char('\\'));
        while (listing.displayName.startsWith(QLatin1Char('\\')))
            listing.displayName.remove(0, 1);
        if (!listing.displayName.contains(QLatin1Char('\\')))
            listing.displayName.prepend(QLatin1Char('\\'));
        TCheckFinding &finding = listing.finding;
        finding.Name = QFileInfo(entry.nativePath).fileName();
        finding.Value = QDir::toNativeSeparators(entry.nativePath);
        finding.CheckName = utf8("取込み確認");
        finding.Message = entry.reason;
        finding.Factor = utf8("メディア番号 ") + QString::number(entry.mediumNo);
        finding.Repair = utf8("取り込む場合は、成果品の管理ファイルが定めるフォルダに置いてから取り込み直してください。");
        listings.append(listing);
    }
    return listings;
}
