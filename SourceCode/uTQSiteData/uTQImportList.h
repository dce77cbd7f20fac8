// The import list IPXMLLST.XML (the deliverable kinds the system knows) and the virtual media
// document that records, copies and registers every folder and file of a deliverable's media.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "uTQModCommon.h"
#include "uTQOperationSystem.h"
#include "uTQSiteData.h"
#include "uTQXml.h"

class TImportXmlListDataSauce;

// One manage entry (sub-deliverable) of a deliverable kind.
class TImportXmlListFruitMg {
public:
    TImportXmlListFruitMg(TImportXmlListDataSauce *document, const TDomNode &node);

    // The manage entry's datachecks/checkfile elements (@chkfile, @xmlname, @name); nullptr on
    // failure.
    ICustomNodeListPtr GetCheckFiles() const;
    TDomNode Node() const { return m_node; }

    QString FruitName;
    bool IsCad = false; // fruitname/@cad is exactly "true"
    QString Version;
    QString Agency;
    int ManageId = 0; // 0 when not a number
    QString ManageName;
    QString ManageXml;
    QString ManageDtd;
    QString MediaCountElement;
    QString MediaMaxCountElement;
    QString PrivateFolder;
    QString ConvertXsl;
    QString ContentsId;
    QString DataCheckConfig;
    QStringList SearchFolders;

private:
    void read();
    TImportXmlListDataSauce *m_document;
    TDomNode m_node;
    friend class TImportXmlListFruit;
};

// One deliverable kind: its index files (read one at a time) and its manage entries.
class TImportXmlListFruit {
public:
    TImportXmlListFruit(TImportXmlListDataSauce *document, const TDomNode &node);

    // Iteration over the manage entries: First (before the first), Next (true while one
    // follows), Current (nullptr before the first).
    void First() { m_index = -1; }
    bool Next();
    TImportXmlListFruitMg *Current() const;
    int Count() const { return static_cast<int>(m_manages.size()); }
    TImportXmlListFruitMg *Item(int index) const;

    // Restarts the check files at the first indexfile/chkfiles/file.
    void Reset() { m_checkPosition = 0; }
    // Reads the check file at the current position into XmlName, DtdName, CheckXPaths,
    // CheckValues, MediaCountXPath and MediaMaxCountXPath (cleared first) and advances; true
    // when XmlName is not empty.
    bool ReadCheckFiles();
    TDomNode Node() const { return m_node; }

    QString FruitName;
    QString Comment;
    QString DataCheckConfig;
    QString CadDrawInfo;
    QString CadCheckType;
    QString CadCheckFileFilter;
    QString XmlName;
    QString DtdName;
    QStringList CheckXPaths; // parallel to CheckValues
    QStringList CheckValues;
    QString MediaCountXPath;
    QString MediaMaxCountXPath;

private:
    void read();
    TImportXmlListDataSauce *m_document;
    TDomNode m_node;
    int m_index = -1;
    int m_checkPosition = 0;
    std::vector<std::unique_ptr<TImportXmlListFruitMg>> m_manages;
    friend class TImportXmlListDataSauce;
};

// IPXMLLST.XML of the configuration folder.
class TImportXmlListDataSauce : public TCustomXmlDocument {
public:
    TImportXmlListDataSauce() = default;

    // Loads ConfigFolder/IPXMLLST.XML (name matched ignoring case) and reads every kind (earlier
    // kinds are dropped). Raises TQError when the file is missing or broken; false when it holds
    // no kind.
    bool Load();
    // Iteration over the kinds, as for the manage entries.
    void First() { m_index = -1; }
    bool Next();
    TImportXmlListFruit *Current() const;
    int Count() const { return static_cast<int>(m_fruits.size()); }
    TImportXmlListFruit *Item(int index) const;

    QString ConfigFolder;    // set before Load
    QString Comment;         // LF turned into CR LF
    QString IndexFileFilter;

private:
    int m_index = -1;
    std::vector<std::unique_ptr<TImportXmlListFruit>> m_fruits;
};

// True for a file or folder name that may become an element of a stored "\"-path and of a
// copy target: not empty, not "." or "..", without "\", "/" or NUL.
bool IsStorableMediaName(const QString &name);

// A name as QString::compare(..., Qt::CaseInsensitive) compares it: each code point case-folded.
// Two names are equal ignoring letter case exactly when their folded names are equal, so the
// folded name can key a hash where a lookup ignores case.
QString FoldedMediaName(const QString &name);

// The "a" entries of a media list by parent and name, read one folder at a time when a lookup
// first reaches it, so that many lookups in one large folder read it once instead of once each.
// Exact: what the XPath step a[@name=...] selects (element "a" and attribute "name" without a
// namespace, names equal code unit by code unit). IgnoreCase: the element children named "a",
// their "name" attribute compared as QString::compare(..., Qt::CaseInsensitive) compares.
// The index reflects the list as it was when each folder was first read: Clear() it whenever the
// list may have changed.
class TMediaEntryIndex {
public:
    enum TMatch { Exact, IgnoreCase };
    explicit TMediaEntryIndex(TMatch match) : m_match(match) {}

    // The entries below `parent` whose name matches `name`, in document order.
    QList<TDomNode> Children(const TDomNode &parent, const QString &name);
    void Clear() { m_folders.clear(); }

private:
    QHash<const void *, QHash<QString, QList<TDomNode>>> m_folders; // parent -> name key -> entries
    TMatch m_match;
};

// The media list of one import: every folder and file found on each medium (virtualmedia/media/
// a ...), the copies made into the site and the locations registered for them in SITE.XML.
// Paths inside a medium are stored with "\"; folders on disk (medium roots, the site folder and
// the media's "loc") are native paths.
class TVirtualMediaDataSauce : public TCustomXmlDocument {
public:
    TVirtualMediaDataSauce();
    // Waits for the copies still running; those not yet started are dropped.
    ~TVirtualMediaDataSauce() override;

    // Records a folder / a file of medium `mediaNo` whose root folder is `mediaRoot`; `path` is
    // the "\"-path inside the medium (one leading "\" is dropped). A file is copied into the
    // medium's folder of the site when CopyFiles is set, or when RegisterLocations is set and it
    // is an .xml or .dtd file (a medium other than 1 also into medium 1's folder). Returns the
    // native path of the copy, "" when nothing was copied (the entries then say copy="no").
    // Raises TQError on DOM errors and when a copy fails (see MakeMediaFilePath).
    // `mayDefer`: the caller reads no copy before FinishCopies, so the bytes of a file that is
    // no .xml or .dtd may be copied by a worker thread; all else (checks, folders, the returned
    // path, LastCopyMade) is done here as for an inline copy. A copy that failed on a worker
    // is raised by the next call (or by FinishCopies).
    QString AddVirtualMediaFolder(const QString &path, int mediaNo, const QString &mediaRoot);
    // `walkedPath` and `walked`: the file's native path and what the walk saw of it; every later
    // copy of this path reads that file (beneath the medium's root, no link followed, the same
    // device and inode) or raises TQError naming it.
    QString AddVirtualMediaFile(const QString &path, int mediaNo, const QString &mediaRoot,
                                const QString &sizeText, const QString &dateText, bool mayDefer = false,
                                const QString &walkedPath = QString(), const TWalkedFile &walked = TWalkedFile());
    // Waits until every copy left to the worker threads is done. The first copy that failed (in
    // queue order) is raised as TQError "ファイルのコピーに失敗しました。" with the file and the
    // reason; the workers start no copy after a failure. `tick`, when set, is called on this
    // thread about four times a second while it waits (progress through CopyCounts).
    // Returns at once when nothing is queued.
    void FinishCopies(const std::function<void()> &tick = {});
    // Files and bytes (as the walk sized them) of the copies left to the workers since this list
    // was made, and how far they are (inline copies are not counted). Each count only grows.
    struct TCopyCounts {
        // doneShare counts files in parts of this size.
        static constexpr qint64 kShareUnit = qint64(1) << 16;
        qint64 queuedFiles = 0;
        qint64 doneFiles = 0;   // copies complete
        qint64 queuedBytes = 0;
        qint64 doneBytes = 0;   // bytes copied, those of copies in progress too
        qint64 doneShare = 0;   // complete copies times kShareUnit, plus the copied share of each
                                // copy in progress (less than kShareUnit until it is complete)
    };
    TCopyCounts CopyCounts() const;
    // Removes every copy this list made (files, then the folders it created, deepest first) after
    // waiting for the workers; failures of the copies are not raised. For a run that failed or
    // was cancelled. Returns the number of entries that could not be removed.
    int RemoveCopiesMade();
    // The entries at the path (split at `delimiter`, empty parts skipped) of medium `mediaNo`
    // (0: any medium). An empty list when the document holds nothing. Raises TQError.
    TDomNodeList FindVirtualMediaNode(const QString &path, int mediaNo, const QString &delimiter);
    // The first such entry as text: the medium's loc (without its trailing separator), then the
    // entry names each preceded by `delimiter`; "" when there is none. Raises TQError.
    QString GetVirtualMediaValue(const QString &path, int mediaNo, const QString &delimiter);
    // The native path of the first entry's file or folder below its medium's loc, matched
    // ignoring case; "" when there is none or it does not exist on disk.
    QString GetVirtualMediaFilePath(const QString &path, int mediaNo, const QString &delimiter);
    // Copies medium root + path into SiteFolder/<medium folder>/path. A file already there (in
    // any letter case) is the copy when this list made or queued it from the same source, or when
    // it was there before and has the source's size and modification time; otherwise it is
    // replaced. A letter-case twin of a file copied from another source (P.JPG beside p.jpg on a
    // case-sensitive medium) gets its own copy under its own name. Copies keep the source's
    // modification time. Returns the target's native path; "" only for a path that names no
    // storable file or without a site folder (an Error entry in the running-information log).
    // Raises TQError naming the file and the reason when the source is gone or no plain file,
    // the copy or a folder cannot be made, or the target is no plain file or lies outside the
    // medium's folder (or, for twins, when the site's folder cannot tell letter case apart).
    // `size`: the file's size as listed, counted in CopyCounts when the copy is left to a worker.
    QString MakeMediaFilePath(const QString &path, const QString &mediaRoot, int mediaNo, bool mayDefer = false,
                              qint64 size = -1);
    // Names the medium's site folder (mediaNo + the location document's highest medium number,
    // five digits, kept in MediaFolders), sets the location by the copy mode and returns the
    // location id of the entry's folder (-1 without a location document). Raises TQError.
    int RegisterMedia(const QString &path, int mediaNo, bool isFolder, const QString &mediaRoot);

    // The medium's five-digit site folder name; named as RegisterMedia names it when unknown.
    QString MediaFolderName(int mediaNo);
    // True when the path the last AddVirtualMediaFile or MakeMediaFilePath returned is a copy
    // that call wrote or left to the workers (a plain file, no link); false for one found there
    // (or already queued) or none.
    bool LastCopyMade() const { return m_lastCopyMade; }
    // True when this list made or queued a copy that was not removed since.
    bool AnyCopyMade() const { return !m_made.isEmpty(); }
    // The files of medium `mediaNo` as the walk saw them (native path and what was seen), for
    // the check that the medium is still what was walked before the import is committed.
    std::vector<std::pair<QString, TWalkedFile>> WalkedFiles(int mediaNo) const;

    int NextFolderId = 0;
    // The entries the importers added, "<medium>\n<path>" -> the copy's native path ("" for none
    // and for folders): a folder walked by several entries is listed once.
    QHash<QString, QString> AddedEntries;
    bool CopyFiles = false;
    bool RelativePaths = false;
    bool RegisterLocations = true;
    ILocateDataSaucePtr Locations;
    QString SiteFolder;
    QString ProgramFolder;
    QString WorkFolder;
    QString ConfigFolder;
    QMap<int, QString> MediaFolders; // medium number -> five-digit site folder name

private:
    class TCopyWorkers;
    // A file as the walk saw it.
    struct TWalkedEntry {
        QString nativePath;
        TWalkedFile walked;
        int mediaNo = 0;
    };
    static QString walkedKey(const QString &mediaRoot, const QString &relative);
    // A copy left to the workers, as the calling thread knows it.
    struct TQueuedCopy {
        QString folder; // the target's folder and name, as the folder cache holds them
        QString name;
    };

    QString addEntry(const QString &path, int mediaNo, const QString &mediaRoot, bool isFolder,
                     const QString &sizeText, const QString &dateText, bool mayDefer);
    QString makeMediaFilePath(const QString &path, const QString &mediaRoot, int mediaNo, bool mayDefer,
                              qint64 size = -1);
    // Creates a folder below the site, remembering it for RemoveCopiesMade; raises TQError.
    void makeFolder(const QString &parent, const QString &name);
    QString buildXPath(const QString &path, int mediaNo, const QString &delimiter) const;
    TDomNode firstMatch(const QString &path, int mediaNo, const QString &delimiter);

    // The folder node of the previous file and what it was found for.
    TCaseInsensitiveDirCache m_dirCache; // the medium and site folders this run reads and fills
    TPathContainmentCache m_inside;      // the same folders' containment in the medium or site
    QString m_madeFolder;                // the medium folder last made sure of
    QString m_targetFolderBase;          // ... and below it the folder of the last copy:
    QString m_targetFolderText;          //     its stored "\"-path
    QString m_targetFolder;              //     and its native path
    bool m_lastCopyMade = false;
    // SiteFolder and medium folder name -> the medium's folder in the site, as last built.
    QString m_mediumFolderSite;
    QString m_mediumFolderName;
    QString m_mediumFolder;
    TDomNode m_lastFolderNode;
    QString m_lastFolderText;
    int m_lastFolderMedia = 0;
    // Copies queued since the last FinishCopies, in order, and their targets: a target queued
    // or being copied is the copy for a later lookup too.
    std::unique_ptr<TCopyWorkers> m_workers;
    std::vector<TQueuedCopy> m_queued;
    QHash<QString, size_t> m_pendingTargets; // target -> its place in m_queued
    // Every copy this list made or queued (target -> source) and the folders it created, in
    // order: what a failed run removes, and how a later lookup tells a twin from its own copy.
    QHash<QString, QString> m_made;
    // The files walked: medium root and stored path -> the file seen.
    QHash<QString, TWalkedEntry> m_walked;
    QStringList m_madeFolders;
};

// Calls `visit` for every file entry selected in the media list, medium by medium in document
// order: entries marked f="y" inside folders marked so too (a folder left out is skipped with all
// it holds).
void ForEachSelectedFile(const TVirtualMediaDataSauce &media, const std::function<void(const TDomNode &file)> &visit);
