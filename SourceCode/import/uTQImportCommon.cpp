// Texts, records and file helpers shared by the import.
#include "uTQImportCommon.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "uTQModCommon.h"

QString MediaPromptText(int mediumNo)
{
    return QString::number(mediumNo) + QString::fromUtf8(" 枚目のメディアを用意してください。") + "\r\n"
           + QString::fromUtf8("用意がよければ「OK」ボタンを押してください。");
}

QString MediaPathPromptText(int mediumNo)
{
    return QString::number(mediumNo) + QString::fromUtf8(" 枚目のメディアを指定してください。") + "\r\n"
           + QString::fromUtf8("用意がよければ「OK」ボタンを押してください。");
}

int LookFailure(const QString &path)
{
    struct stat st {};
    // An empty path returns 0 without calling stat, and so does a path that stat can read; only a
    // failed stat goes on to errno.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) == 0)
        return 0;
    // errno is read right after stat, before any other call can change it; a missing entry
    // (ENOENT, ENOTDIR) counts as no failure.
    const int error = errno;
    return error == ENOENT || error == ENOTDIR ? 0 : error;
}

TQError FolderMissingError(const QString &folder)
{
    const QString named = QString::fromUtf8(kMsgFolderMissing) + QStringLiteral("\r\n[") + folder + QLatin1Char(']');
    const int error = LookFailure(folder);
    // The system's reason is added only when the folder exists but cannot be looked at, for
    // example when stat fails with EACCES.
    if (error == 0)
        return TQError(named);
    return TQError(named + QStringLiteral("\r\n") + DescribeFileError(error, folder));
}

QString MediaListFileName(const QDateTime &localTime)
{
    return QStringLiteral("MEDIA") + localTime.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + QStringLiteral(".XML");
}

QString CopiedBytesText(qint64 done, qint64 total)
{
    constexpr double kMega = 1024.0 * 1024.0;
    // For example, a total of 50 MiB with 12.5 MiB done gives "12.5 / 50.0 MB". Negative byte
    // counts show as 0.
    const int decimals = total < qint64(100) * 1024 * 1024 ? 1 : 0;
    return QStringLiteral("%1 / %2 MB")
        .arg(double(std::max<qint64>(0, done)) / kMega, 0, 'f', decimals)
        .arg(double(std::max<qint64>(0, total)) / kMega, 0, 'f', decimals);
}

int BarPercent(double from, double span, double part)
{
    const double bar = from + span * std::clamp(part, 0.0, 1.0);
    // A hair above, so that a share ending on a whole percent reaches it (0.33 + 0.33 is 0.66).
    return std::clamp(static_cast<int>(bar * 100.0 + 1e-9), 0, 100);
}

int PartPercent(double from, double span, int percent)
{
    // The percent is clamped to 0..100 first; from 0.5, span 0.25 and percent 40 give 0.6, that is
    // 60.
    return BarPercent(from, span, std::clamp(percent, 0, 100) / 100.0);
}

QString MessageForRemovedSite(const QString &message, const QString &siteFolder)
{
    if (siteFolder.isEmpty())
        return message;
    // The site path is made absolute and cleaned, and trailing slashes are dropped. A site at "/"
    // is refused, because every path would lie inside it.
    QString site = QDir::cleanPath(QFileInfo(siteFolder).absoluteFilePath());
    while (site.size() > 1 && site.endsWith(QLatin1Char('/')))
        site.chop(1);
    if (site == QLatin1String("/"))
        return message;
    // dataFolder is the parent folder of the site, named in the last line.
    const QString dataFolder = QFileInfo(site).path();
    // A path ends at the end of its line or at the bracket that encloses it.
    auto replaceAll = [](QString &text, const QString &prefix, bool encoded) {
        qsizetype at = 0;
        while ((at = text.indexOf(prefix, at)) >= 0) {
            const qsizetype after = at + prefix.size();
            // Only the site folder itself or a path below it (not "00003" inside "000031").
            if (after < text.size() && text.at(after) != QLatin1Char('/')) {
                at = after;
                continue;
            }
            qsizetype end = after;
            while (end < text.size() && text.at(end) != QLatin1Char('\r') && text.at(end) != QLatin1Char('\n')
                   && text.at(end) != QLatin1Char(']'))
                ++end;
            QString inside = text.mid(after, end - after);
            while (inside.startsWith(QLatin1Char('/')))
                inside.remove(0, 1);
            // Only the file-URL form is percent-decoded, so the name inside the site reads as
            // plain text.
            if (encoded)
                inside = QUrl::fromPercentEncoding(inside.toUtf8());
            const QString shown = inside.isEmpty() ? QString::fromUtf8("現場のフォルダ") : QString::fromUtf8("現場の") + inside;
            text.replace(at, end - at, shown);
            // The search goes on after the replacement, so the inserted text is never searched
            // again.
            at += shown.size();
        }
    };
    QString text = message;
    replaceAll(text, QUrl::fromLocalFile(site).toString(QUrl::FullyEncoded), true);
    replaceAll(text, site, false);
    // When nothing was replaced, the message comes back unchanged, without the data-location line.
    if (text == message)
        return message;
    return text + QStringLiteral("\r\n") + QString::fromUtf8("(取り込みを中止したため、作成中の現場を削除します。データの保存場所: ")
           + dataFolder + QStringLiteral(")");
}

bool IsXmlFile(const QString &path)
{
    return path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
}

bool CopyTemplateFile(const QString &source, const QString &target, bool keep, QString *reason)
{
    if (source.isEmpty() || target.isEmpty() || !QFileInfo(source).isFile())
        return false;
    const QFileInfo targetInfo(target);
    if (!keep && targetInfo.isFile()) {
        // The target is made writable by its owner first, so that a read-only target can be
        // removed.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
        QFile::remove(target);
    }
    // A target still there, whether kept, not removable or a dangling symlink that exists() does
    // not see, stops the copy.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return false;
    try {
        CopyFileStreamed(source, target);
    } catch (const std::exception &e) {
        if (reason)
            *reason = QString::fromUtf8(e.what());
        return false;
    }
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
    return true;
}

QString WithTrailingBackslash(const QString &path)
{
    return path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
}

QString IsoUpperName(const QString &name)
{
    QString result = name;
    // Only a to z are mapped, so other characters, accented or wide letters included, stay as they
    // are.
    for (QChar &c : result)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return result;
}
