// Reading the folders of one medium for an import.
#include "uTQMediumFolder.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "uTQKorvel.h"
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

std::vector<TMediumEntry> TMediumFolder::ReadEntries(const QString &relative) const
{
    std::vector<TMediumEntry> entries;
    const QString folder = ResolveFolder(relative);
    if (folder.isEmpty())
        return entries;
    const QDir dir(folder);
    const QFileInfoList infos =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &info : infos) {
        const QString name = info.fileName();
        if (!IsSafeName(name)) {
            logSkipped(QString::fromUtf8("取り込めない名前のため読み飛ばしました。"), info.filePath());
            continue;
        }
        if (info.isSymLink()) {
            if (info.isDir()) {
                logSkipped(QString::fromUtf8("フォルダへのリンクは読み飛ばしました。"), info.filePath());
                continue;
            }
            if (!info.isFile() || !IsPathInside(m_root, info.filePath())) {
                logSkipped(QString::fromUtf8("メディアの外を指すリンクは読み飛ばしました。"), info.filePath());
                continue;
            }
        }
        if (!info.isDir() && !info.isFile())
            continue; // devices, sockets, broken links
        TMediumEntry entry;
        entry.name = name;
        entry.nativePath = info.filePath();
        entry.isDir = info.isDir();
        entry.size = entry.isDir ? 0 : info.size();
        entry.lastWrite = info.lastModified();
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const TMediumEntry &a, const TMediumEntry &b) {
        const int folded = a.name.compare(b.name, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a.name < b.name;
    });
    return entries;
}

QString TMediumFolder::UnusableFile(const QString &relative, const QString &name) const
{
    const QString folder = ResolveFolder(relative);
    if (folder.isEmpty() || name.isEmpty())
        return {};
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QString unusable;
    for (const QFileInfo &info : infos) {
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
