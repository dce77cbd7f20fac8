// Reading the folders of one medium (a mounted disc or stick, or a plain folder) for an import:
// entries in name order, unsafe names and links off the medium left out, folder links of the medium
// walked, stored paths found ignoring case.
#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

#include "uTQError.h"
#include "uTQModCommon.h"

// The hard bound on folder levels below the start of any walk over a medium.
constexpr int kMaxMediumWalkDepth = 32;

// What an import leaves out of its media and why: the entries a walk does not read (an unsafe
// name, a file system's own folder, a link off the medium) and the files no entry takes in. The
// import's check list names each of them, so that nothing delivered is dropped unseen.
class TMediumLeftOut {
public:
    struct TEntry {
        int mediumNo = 1;
        QString root;       // the medium's root folder when it was left out
        QString nativePath; // the entry left out (a folder stands for all it holds)
        QString reason;
    };
    // The medium (number and root folder) the entries added from now on lie on.
    void SetMedium(int mediumNo, const QString &root);
    // Adds the entry unless it, or a folder holding it, was added for the same medium.
    void Add(const QString &nativePath, const QString &reason);
    // Whether the entry or a folder holding it was added for the current medium.
    bool Holds(const QString &nativePath) const;
    std::vector<TEntry> Entries() const;

private:
    bool holds(const QString &nativePath) const;
    mutable std::mutex m_mutex;
    int m_mediumNo = 1;
    QString m_root;
    std::vector<TEntry> m_entries;
    QSet<QString> m_keys; // medium number and native path
};
using TMediumLeftOutPtr = std::shared_ptr<TMediumLeftOut>;

// One entry of a medium folder.
struct TMediumEntry {
    QString name;       // as stored on the medium
    QString nativePath; // absolute native path
    bool isDir = false;
    qint64 size = 0;    // bytes (files)
    QString lastWriteDate; // local date of the last write, "yyyy-MM-dd" (files)
    // The name's bytes when they are not valid in the file system's encoding (UTF-8), e.g. a
    // Shift_JIS name from an archive unpacked here: `name` then holds replacement characters
    // and leads nowhere. Empty for every other name.
    QByteArray undecodableName;
    // What the walk saw of a file (with `details`), for the copy to read that file or stop.
    TWalkedFile walked;
};

// The root folder of one medium and the safe reading of the folders below it.
class TMediumFolder {
public:
    // With `leftOut`, every entry a reading leaves out is recorded there as well as logged.
    explicit TMediumFolder(const QString &root, TMediumLeftOutPtr leftOut = {});

    QString Root() const { return m_root; }
    // The root is set (never the empty path) and is an existing folder.
    bool IsUsable() const;
    // The native path of the folder at the stored "\"-path below the root ("" = the root),
    // matched ignoring letter case; "" when it is missing, not a folder, or outside the root (a
    // link on the way counts as the folder it leads to on the medium).
    QString ResolveFolder(const QString &relative) const;
    // The same for a file.
    QString ResolveFile(const QString &relative) const;
    // Every folder at the stored "\"-path `relative` when its elements are matched ignoring
    // letter case, as stored "\"-paths with the names found on the medium: the one ResolveFolder
    // takes first (an exact name before the others at each level), then the twins that differ
    // only in case (a case-sensitive medium may hold "PIC" and "pic" side by side, each with
    // delivered files). At most `limit` paths; empty when there is none.
    QStringList FolderTwins(const QString &relative, int limit = 16) const;
    // The entries of the folder at `relative`, sorted by name (ignoring case, then exactly).
    // A name whose bytes are not valid UTF-8 is kept, marked by its raw bytes, for the caller to
    // stop on (it cannot be stored or opened by that name). A link is judged by its target: a link
    // to a file or folder of the medium is an entry of what it leads to (the files of a folder
    // reached through a link are marked `walked.viaLink`, so that a copy opens them where the link
    // leads); a link whose target lies outside the root is left out whatever the target is (and
    // named in `leaving`); one whose target is not there is left out; one whose target cannot be
    // looked at (no search permission, an I/O error, a link that cannot be read) raises an error
    // naming the link and the reason. Left out too, each with a log entry: names that are ".",
    // "..", hold "\" or "/", FIFOs, devices and sockets, and the file system's own folders
    // (IsFileSystemOwnFolderName) in a folder that is the root of a mount of a file system they
    // are made on. Reading a folder reached through a folder link that leads to a folder holding
    // it (or to one the walk came through) raises LinkLoopError; listing such a link does not. A
    // folder that is not there gives no entries; one that cannot be opened or listed to its end
    // (no read permission, an I/O error) raises FolderReadError, and an entry that cannot be
    // looked at raises FolderReadError or FileReadError as the listing names its kind (a refusal
    // for want of search permission is the folder's): a medium is never read as holding less
    // than it does. Without `details` (enough to count them) the same entries come in no
    // particular order with only their names and kinds, and files and folders the listing names
    // as such are not looked at one by one.
    // With `leaving`, the native paths of links whose target lies outside the root are added to
    // it (they are left out all the same). `listed`: the folder was found in its parent's listing
    // during this walk, so that it is not there any more only when the medium changed or went
    // away: that raises VanishedFolderError instead of giving no entries. A root that is set but
    // is no longer a folder raises FolderReadError whatever `listed` says. Without `ordered`
    // (for a count that wants the sizes) the entries come in no particular order and without
    // their dates; they are looked at all the same.
    std::vector<TMediumEntry> ReadEntries(const QString &relative, bool details = true,
                                          QStringList *leaving = nullptr, bool listed = false,
                                          bool ordered = true) const;

    // The native path of an entry named `name` (ignoring case) in the folder at `relative` that
    // cannot be read as a file of the medium: a folder, a FIFO or device, a broken link, a link
    // leaving the root, or a file that does not open. "" when there is none, or when another
    // entry of that name is a readable file.
    QString UnusableFile(const QString &relative, const QString &name) const;

    // The failure that stops an import at a folder (native path) that cannot be opened or
    // listed, or at an entry that cannot be looked at: the folder and the system's reason.
    static TQError FolderReadError(const QString &folder, int error);
    // The same for a file (native path) that cannot be looked at or read.
    static TQError FileReadError(const QString &file, int error);
    // The failure that stops a walk at a folder link (native path) leading to `target`, a folder
    // that holds the link or that the walk came through.
    static TQError LinkLoopError(const QString &link, const QString &target);
    // The failure that stops an import at a folder (native path) that a listing of the same walk
    // showed and that is not there any more: the medium changed or went away.
    static TQError VanishedFolderError(const QString &folder);
    // Raises FolderReadError or FileReadError when the file at the stored "\"-path `relative`
    // (matched ignoring letter case), or a folder on the way to it, the root included, is there
    // but cannot be looked at; returns when it is simply missing or can be looked at.
    void RequireReadableFile(const QString &relative) const;

    // Whether a folder named `name` at the root of a file system of type `fileSystemType` (as the
    // mount table names it: "ext4", "vfat", "fuseblk" ...) is made there by the file system or by
    // the systems that write it: lost+found on the ext family; Windows' recycle bins, System
    // Volume Information and FOUND.nnn on FAT, exFAT and NTFS; macOS's trash and index folders on
    // FAT, exFAT and HFS; a desktop's trash (.Trash, .Trash-<user number>) on the disks it writes.
    static bool IsFileSystemOwnFolderName(const QString &name, const QString &fileSystemType);
    // The type of the file system whose root the folder (native path) is, as the mount table
    // names it; "" when it is not the root of a mounted file system. A mount that shows a
    // sub-folder of its file system (a bind mount of a folder) is not that file system's root.
    static QString MountRootType(const QString &folder);
    static bool IsMountRoot(const QString &folder);

    // The message that stops an import at an entry whose name is not valid in the file system's
    // encoding: the folder, the name with each byte outside printable ASCII as \xNN, and the name
    // read as Shift_JIS when that reading is whole.
    static QString UndecodableNameMessage(const TMediumEntry &entry);
    // The bytes of a file name as text: printable ASCII as it stands, every other byte as \xNN.
    static QString ShownRawName(const QByteArray &raw);

    // The message that stops an import whose medium folder is the site folder `site`, lies inside
    // it or holds it (the data location itself, a folder above it, a folder of the site): the
    // walk would take in the site being made, or copy the site's files onto themselves. It names
    // the medium folder only. "" when the two are apart.
    QString SiteOverlapMessage(const QString &site) const;
    // True when the folder at `relative` or a folder below it (up to the walk's depth bound)
    // holds a file the walk would take. The folders below are read as listed (ReadEntries).
    bool HoldsAnyFile(const QString &relative = QString(), int depth = 0) const;

    // The message that stops an import at folders (native paths) whose names differ only in
    // letter case and that both hold files.
    static QString FolderTwinsMessage(const QStringList &folders);

    // True for a name that may stand in a stored "\"-path: not empty, not "." or "..", without
    // "\", "/" or NUL.
    static bool IsSafeName(const QString &name);
    // The local date ("yyyy-MM-dd") of a file time given in seconds and nanoseconds since the
    // epoch, as QFileInfo's local last-modified time gives it ("" for a time of 0 milliseconds,
    // which QFileInfo takes for no time).
    static QString LocalDateText(qint64 seconds, qint64 nanoseconds);

private:
    // Raises FolderReadError when a folder on the way to `relative` (which did not resolve)
    // cannot be looked into; returns when the folder is simply not there.
    void requireReachable(const QString &relative) const;
    // ResolveFolder and requireReachable in one pass over the steps, each folder on the way listed
    // at most once: the folder, or "" when it is not there; raises as requireReachable. Clears
    // `decided` (and gives "") for a path it leaves to those two: a step that is no plain name,
    // or a link that leads nowhere.
    QString reachFolder(const QString &relative, bool &decided) const;
    // Logs an entry a reading leaves out, with the reason, and records it in the left-out list.
    void logSkipped(const QString &reason, const QString &path) const;

    QString m_root;
    TMediumLeftOutPtr m_leftOut;
};
