// Accounting for every file of a medium after its walk.
#include "uTQMediumAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The "\"-paths of every entry of medium `mediumNo` in the media list, as stored, and folded;
// `files`: those of files.
struct TListedPaths {
    QSet<QString> exact;
    QSet<QString> folded;
    QStringList files;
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
            if (a.GetAttribute(QStringLiteral("type")) != QLatin1String("1"))
                listed.files << path;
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

// A file or folder by its identity on the system, whatever name reached it.
struct TFileId {
    dev_t device;
    ino_t inode;
    bool operator==(const TFileId &other) const { return device == other.device && inode == other.inode; }
};

size_t qHash(const TFileId &id, size_t seed = 0)
{
    return qHashMulti(seed, quint64(id.device), quint64(id.inode));
}

// The files of the medium at `top` that the media list holds, by identity: a file reached
// through a folder link of the medium is the file taken in under the link's name.
QSet<TFileId> takenFiles(const QStringList &files, const QString &top)
{
    QSet<TFileId> taken;
    // Names listed upper-cased from a medium that shows them lower-cased are found ignoring case.
    TCaseInsensitiveDirCache folders;
    for (const QString &stored : files) {
        struct stat st {};
        QString native = top + QLatin1Char('/') + QString(stored).replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (::stat(QFile::encodeName(native).constData(), &st) != 0) {
            native = folders.ResolveStoredPath(top, stored);
            if (native.isEmpty() || ::stat(QFile::encodeName(native).constData(), &st) != 0)
                continue;
        }
        if (S_ISREG(st.st_mode))
            taken.insert(TFileId{st.st_dev, st.st_ino});
    }
    return taken;
}

// A name as the check list can carry it and a person can read it: bytes that are not UTF-8 and
// control characters are written as \xNN.
QString shownName(const QByteArray &raw, bool &decodable)
{
    const QString name = QFile::decodeName(raw);
    decodable = QFile::encodeName(name) == raw;
    return decodable ? name : TMediumFolder::ShownRawName(raw);
}

} // namespace

QString CheckListSafeText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        const bool lone = c.isSurrogate()
                          && !(c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate());
        if (c.isHighSurrogate() && !lone) {
            out += c;
            out += text.at(++i);
            continue;
        }
        if (u < 0x20 || u == 0x7F || u == 0xFFFE || u == 0xFFFF || lone) {
            for (const char byte : QString(c).toUtf8())
                out += QStringLiteral("\\x")
                       + QString::number(static_cast<unsigned char>(byte), 16).toUpper().rightJustified(2, QLatin1Char('0'));
            continue;
        }
        out += c;
    }
    return out;
}

void RecordFilesNotTakenIn(TVirtualMediaDataSauce &media, int mediumNo, const QString &root, bool upperCase,
                           TMediumLeftOut &leftOut)
{
    if (root.isEmpty())
        return;
    const QString notTaken = utf8("取込み対象のフォルダに無いため取り込みませんでした。");
    const QString notFile = utf8("通常のファイルでもフォルダでもないため取り込みませんでした。");
    const QString unreadable = utf8("フォルダを読み込めないため取り込めませんでした。");
    const QString top = QDir::cleanPath(root);
    struct stat self {};
    if (::stat(QFile::encodeName(top).constData(), &self) != 0) {
        const int error = errno;
        requireMediumAnswers(error, top, true);
        // The medium's root that cannot be looked at now holds nothing accounted for: said so.
        leftOut.Add(top, unreadable + QStringLiteral(" ") + DescribeFileError(error, top));
        return;
    }
    const TListedPaths listed = listedPaths(media, mediumNo);
    // Each folder is read once, however many links lead to it, and no deeper than a walk reads:
    // a medium whose links reach its folders by ever more ways is accounted for in one pass.
    QSet<TFileId> read;
    // Files no entry took in under the name they were found by: named unless taken in under another.
    struct TUnlisted {
        QString path;
        TFileId id;
        QString reason;
    };
    std::vector<TUnlisted> unlisted;
    // `raw`: the folder's native path as bytes; `shown`: as the check list names it.
    std::function<void(const QByteArray &, const QString &, const QString &, const struct stat &, int)> walk =
        [&](const QByteArray &raw, const QString &shown, const QString &stored, const struct stat &folder, int depth) {
        const TFileId id{folder.st_dev, folder.st_ino};
        if (read.contains(id))
            return;
        read.insert(id);
        if (depth > kMaxMediumWalkDepth) {
            leftOut.Add(shown, utf8("フォルダの階層が深すぎるため読み込みませんでした（%1階層まで）。").arg(kMaxMediumWalkDepth));
            return;
        }
        DIR *dir = ::opendir(raw.constData());
        if (!dir) {
            const int error = errno;
            requireMediumAnswers(error, QFile::decodeName(raw), true);
            leftOut.Add(shown, unreadable + QStringLiteral(" ") + DescribeFileError(error, shown));
            return;
        }
        // Each name with the kind the listing gives (DT_UNKNOWN when it gives none).
        std::vector<std::pair<QByteArray, unsigned char>> names;
        while (true) {
            errno = 0;
            const dirent *e = ::readdir(dir);
            if (!e) {
                if (const int error = errno) {
                    requireMediumAnswers(error, QFile::decodeName(raw), true);
                    leftOut.Add(shown, utf8("フォルダを最後まで読み込めないため取り込めませんでした。") + QStringLiteral(" ")
                                           + DescribeFileError(error, shown));
                }
                break;
            }
            if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
                continue;
            names.emplace_back(QByteArray(e->d_name), e->d_type);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const auto &[name, kind] : names) {
            bool decodable = true;
            const QString shownEntry = shownName(name, decodable);
            const QByteArray path = raw + '/' + name;
            const QString pathShown = shown + QLatin1Char('/') + shownEntry;
            if (decodable && leftOut.Holds(pathShown))
                continue;
            // A name the media list cannot hold is never listed: named with its bytes shown.
            const QString entry = stored + (upperCase ? IsoUpperName(shownEntry) : shownEntry);
            // The rule of the walk: a name with another control character than a tab or a line
            // break stops a walk that reads it.
            bool storable = decodable;
            for (const QChar c : shownEntry)
                storable = storable && (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                           && c.unicode() != 0xFFFE && c.unicode() != 0xFFFF;
            const QString why = decodable && CheckListSafeText(shownEntry) == shownEntry
                                    ? QString()
                                    : utf8(" 名前の読めない文字は\\xNNの形で示しています。");
            // A plain file the list holds is taken in: nothing more to look at.
            if (kind == DT_REG && storable && listed.holds(entry))
                continue;
            struct stat st {};
            if (::lstat(path.constData(), &st) != 0) {
                const int error = errno;
                requireMediumAnswers(error, QFile::decodeName(path), false);
                leftOut.Add(pathShown, utf8("読み込めないため取り込めませんでした。") + why + QStringLiteral(" ")
                                          + DescribeFileError(error, pathShown));
                continue;
            }
            const bool link = S_ISLNK(st.st_mode);
            if (link && !IsPathInside(root, QFile::decodeName(path))) {
                // What a link off the medium leads to was not delivered on it.
                if (!storable || !listed.holds(entry))
                    leftOut.Add(pathShown, utf8("メディアの外を指すリンクのため取り込みませんでした。") + why);
                continue;
            }
            if (link && ::stat(path.constData(), &st) != 0) {
                // A link is judged by its target: one that is not there, or cannot be looked at.
                const int error = errno;
                requireMediumAnswers(error, QFile::decodeName(path), false);
                if (error == ENOENT || error == ENOTDIR)
                    leftOut.Add(pathShown, utf8("リンク先が無いリンクのため取り込みませんでした。") + why);
                else
                    leftOut.Add(pathShown, utf8("リンク先を読み込めないため取り込めませんでした。") + why + QStringLiteral(" ")
                                              + DescribeFileError(error, pathShown));
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                // A folder no entry read still holds files: each is named.
                walk(path, pathShown, entry + QLatin1Char('\\'), st, depth + 1);
                continue;
            }
            if (storable && listed.holds(entry))
                continue;
            if (S_ISREG(st.st_mode))
                unlisted.push_back({pathShown, TFileId{st.st_dev, st.st_ino}, notTaken + why});
            else
                leftOut.Add(pathShown, notFile + why);
        }
    };
    walk(QFile::encodeName(top), top, QString(), self, 0);
    if (unlisted.empty())
        return;
    const QSet<TFileId> taken = takenFiles(listed.files, top);
    for (const TUnlisted &file : unlisted)
        if (!taken.contains(file.id))
            leftOut.Add(file.path, file.reason);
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
        listing.displayName = CheckListSafeText(below).replace(QLatin1Char('/'), QLatin1Char('\\'));
        while (listing.displayName.startsWith(QLatin1Char('\\')))
            listing.displayName.remove(0, 1);
        if (!listing.displayName.contains(QLatin1Char('\\')))
            listing.displayName.prepend(QLatin1Char('\\'));
        TCheckFinding &finding = listing.finding;
        finding.Name = CheckListSafeText(QFileInfo(entry.nativePath).fileName());
        finding.Value = CheckListSafeText(QDir::toNativeSeparators(entry.nativePath));
        finding.CheckName = utf8("取込み確認");
        finding.Message = entry.reason;
        finding.Factor = utf8("メディア番号 ") + QString::number(entry.mediumNo);
        finding.Repair = utf8("取り込む場合は、成果品の管理ファイルが定めるフォルダに置いてから取り込み直してください。");
        listings.append(listing);
    }
    return listings;
}
