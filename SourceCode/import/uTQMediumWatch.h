// What a medium was when an import took it in hand, and the check, before the import is committed,
// that it still is: the same root folder, the index files that chose the deliverable's kind, every
// file the walk saw.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "uTQModCommon.h"

// One medium as the import first saw it. A medium that goes away (an unmounted stick leaves its
// empty mount point, a dropped share answers ENOTCONN), is swapped or changes while it is read
// would otherwise be taken in as a medium that holds less, or other files, than it did.
class TMediumSnapshot {
public:
    // The medium at the native folder `root`, with the files at the stored "\"-paths `chosenBy`
    // (the index XML and DTD that chose the kind; found ignoring letter case, those not there left
    // out). Raises TQError naming the root when it cannot be looked at or is no folder.
    static TMediumSnapshot Take(const QString &root, const QStringList &chosenBy = {});

    bool IsSet() const { return !m_root.isEmpty(); }
    QString Root() const { return m_root; }

    // Raises TQError naming what went and why when the root is gone, no folder, cannot be looked
    // at or is another folder (another device or inode) now, or when a file it was taken with or
    // one of `walked` (native paths with what the walk saw of them) is gone, cannot be opened
    // or differs from what was seen (size, times, device, and the inode where the file system
    // keeps inode numbers). Returns when nothing changed; does nothing for an unset snapshot.
    void Require(const std::vector<std::pair<QString, TWalkedFile>> &walked = {}) const;

private:
    void requireFile(const QString &path, const TWalkedFile &seen) const;

    QString m_root;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    std::vector<std::pair<QString, TWalkedFile>> m_chosenBy;
};
