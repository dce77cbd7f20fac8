// The importers of an import: one per manage entry of the deliverable kind (or one for the
// chosen folder), which walk the entry's folders on each medium and build what the mapping takes in.
#pragma once

#include <QString>
#include <QStringList>
#include <future>
#include <memory>
#include <vector>

#include "uTQChkFiles.h"
#include "uTQDrawingName.h"
#include "uTQImportPrompts.h"
#include "uTQMediumFolder.h"
#include "uTQOperationSystem.h"
#include "uTQSiteData.h"
#include "uTTavrinCadChecker.h"

class TCustomXmlDocument;
class TXmlReadAhead;
class TMediaEntryIndex;
class TVirtualMediaDataSauce;
class TImportXmlListFruit;
using TVirtualMediaDataSaucePtr = std::shared_ptr<TVirtualMediaDataSauce>;

// Levels below its start folder that a recursive walk of a private folder reads (the folder
// import's welcome text promises 10).
constexpr int kPrivateFolderWalkLevels = 10;

// The importer of one manage entry: gathers its files from the current medium; the mapping
// steps (ReadXml, LocateFiles, TakeIntoSite) are built on what it gathered.
class TDigitalFruitManageItem {
public:
    TDigitalFruitManageItem();
    virtual ~TDigitalFruitManageItem();
    TDigitalFruitManageItem(const TDigitalFruitManageItem &) = delete;
    TDigitalFruitManageItem &operator=(const TDigitalFruitManageItem &) = delete;

    // Walks the entry's private folder and search folders on the medium at MediumRoot: every
    // folder and file is registered in the media list (which copies what it should), copied XML
    // files become check files, CAD files are offered to CadChecker. The entry becomes present
    // when its manage XML and manage DTD were walked (names compared ignoring case).
    virtual bool GatherFiles();
    // Converts the found manage XML with the entry's stylesheet (configuration folder only) into
    // ConvertedDocument. Raises TQError "<manage name>のXML解析に失敗しました。" CR LF reason.
    virtual bool ReadXml();
    // Starts the conversion ReadXml does on a thread of its own once the manage XML is found (an
    // entry that converts one): the copied XML stays as it is, so the import thread goes on
    // (gathering, the data check) meanwhile. ReadXml takes its result when the XML found then is
    // still the one found last.
    void StartReadXml();
    // Links every res[@localeid="0"] of the converted document to the id of its file in the
    // media list of medium MediumNo (private folder, res/@path steps, res/@name): the first entry
    // whose names match exactly, else the first matching them ignoring letter case. False on any
    // failure; never raises.
    virtual bool LocateFiles();
    // Takes the item children of every converted contents into the site document under the
    // contents' id; they are moved out of the converted document. Raises TQError "<manage name>のXML情報取込に失敗しました。" CR LF reason.
    virtual bool TakeIntoSite();

    // Walks one folder ("\"-path below the medium root, "" = the root) at `depth`. `limit` below
    // 0: this folder only; 0: all levels below (up to kMaxMediumWalkDepth); above 0: that many
    // levels below the walk's start (at most kMaxMediumWalkDepth).
    void GatherMediumFiles(const QString &relativeFolder, int depth, int limit);

    std::shared_ptr<TCustomXmlDocument> ConvertedDocument;
    // The further parts of a manage XML converted in parts (TQXslTransform::PartsFor), in order:
    // each holds the same contents as ConvertedDocument with its own share of their children.
    std::vector<std::shared_ptr<TCustomXmlDocument>> MoreConverted;
    TChkFIles CheckFiles;
    bool Present = false;
    TVirtualMediaDataSaucePtr VirtualMedia;
    // Indexes of VirtualMedia (exact, ignoring case) that the LocateFiles of every entry share
    // while the list does not change; the run sets them around those calls. Without them each
    // LocateFiles reads the folders it looks into anew.
    std::shared_ptr<TMediaEntryIndex> SharedExactIndex;
    std::shared_ptr<TMediaEntryIndex> SharedFoldedIndex;
    TSiteDataSaucePtr SiteDocument;
    QString MediumRoot;          // native root folder of the current medium
    int MediumNo = 1;
    QString ContentsName;        // fruitname ("参照資料" for the folder importer)
    int ManageId = 0;            // 1000 marks a folder entry
    QString ManageName;
    QString ManageXmlName;
    QString FoundManageXmlPath;  // the entry's XML as found while gathering (its copy in the site)
    QString FoundManageXmlSource; // the same XML on the medium, as the person knows it
    bool ManageXmlFound = false; // the entry's XML was found on some medium
    QString ManageDtdName;
    bool ManageDtdFound = false; // the entry's DTD was found on some medium
    QString Version;             // the version of the entry's DTD (the import list's version)
    QString RootName;            // the root element its rules check; "" reads it from its rule file
    // Shown in the kind list: the entry of its manage XML's versions that the chosen medium would
    // have taken in (ListEntriesTakenIn).
    bool Listed = true;
    QString MediaCountXPath;
    QString MediaMaxCountXPath;
    QString PrivateFolder;       // "\"-separated; "." = the medium root; a trailing "*" recurses
    QStringList SearchFolders;   // "\"-separated lines; "*" recurses
    QString ConvertXsl;
    QString ContentsId;
    QString CadWorkTypePath;     // CAD importer: the site's DRAWFINF.XML
    QString ConfigFolder;        // base of the stylesheets
    IImportPromptsPtr Prompts;   // progress
    ICadCheckerPtr CadChecker;   // set only while a CAD importer gathers
    // The medium shows ISO 9660 names lower-cased: register them upper-cased, as they are on disc.
    bool UpperCaseNames = false;
    // The medium being gathered is the last one: a manage XML found on it is read at once.
    bool LastMedium = true;
    // Where the walk records the entries it leaves out (for the import's check list).
    TMediumLeftOutPtr LeftOut;
    // Reads the manage XML for the data check while the walk goes on (with its conversion).
    std::shared_ptr<TXmlReadAhead> ReadAhead;
    // What the walk's progress texts name: the entry's manage name when empty. The step that
    // walks every entry names an entry only when its files are on the medium.
    QString ProgressName;
    // The entries walked and counted by the entries before this one in the same step: the
    // walk's count continues from them, so that it only grows over the step.
    qint64 ProgressDoneBase = 0;
    qint64 ProgressTotalBase = 0;
    // The step every entry walks in turn, counted before the first walks (CountEntries): its
    // entries, its bytes (of a copy) and the bytes walked by the entries before this one. With
    // them the bar, the count and the megabytes cover the whole step, not this entry's walk
    // alone; 0 entries: the step is this entry's walk.
    qint64 ProgressStepEntries = 0;
    qint64 ProgressStepBytes = 0;
    qint64 ProgressDoneBytesBase = 0;
    // The part of the bar the step fills (of a gathering over several media: one medium's part).
    double ProgressBarFrom = 0.0;
    double ProgressBarSpan = 1.0;
    // Counts the entries (and with a copy their bytes) that the next GatherFiles walks, showing
    // the count as it grows; GatherFiles then walks against this count.
    void CountEntries();
    // The entries the last GatherFiles counted (and walked), and their bytes when copied.
    int WalkedEntries() const { return m_walkTotal; }
    qint64 CountedBytes() const { return m_walkTotalBytes; }
    // Reports the bar where the step stands when this entry begins, naming the entry.
    void ReportEntryStart() const;
    // Whether the entry's own files are on the medium at MediumRoot: its manage XML and DTD in
    // its start folder, or for an entry without a manage XML its start folder holding a file.
    bool FilesOnMedium() const;

protected:
    void ReportProgress(int percent, const QString &text) const;
    // The stylesheet `name` inside ConfigFolder; "" when the name is empty or would leave it.
    QString StylesheetPath(const QString &name) const;
    // Takes the `childName` children of every converted contents into the site under its id.
    void TakeChildren(const QString &childName, bool reportProgress);
    // ConvertedDocument and MoreConverted in order (the active ones).
    std::vector<TCustomXmlDocument *> convertedDocuments() const;
    struct TConverted {
        std::vector<std::shared_ptr<TCustomXmlDocument>> parts;
        // The drawing-name order the manage XML declares, read when readsDrawingNameOrder().
        TDrawingNameOrder drawingNameOrder = TDrawingNameOrder::Undecided;
    };
    // The conversion of ReadXml of the manage XML at `xmlPath` (its parts), without progress:
    // safe on another thread (it reads only fields set when the importer is made). Failures name
    // the delivered file `sourcePath` (the XML on the medium) rather than the site's copy.
    TConverted convertManageXml(const QString &xmlPath, const QString &sourcePath) const;
    void takeConverted(TConverted converted);
    // False for the entries whose ReadXml reads something else than the manage XML.
    virtual bool readsManageXml() const { return true; }
    // True for the entries that read their files' names in the order of the drawing standard
    // the manage XML declares (m_drawingNameOrder).
    virtual bool readsDrawingNameOrder() const { return false; }
    // The order the manage XML last converted declares (Undecided unless readsDrawingNameOrder()).
    TDrawingNameOrder m_drawingNameOrder = TDrawingNameOrder::Undecided;

    // XML files directly in the private folder become check files without a rule file (a folder
    // entry whose listed files are looked for on the media).
    bool m_collectFolderIndexes = false;

private:
    // The entries the walk would visit below the folder (the same rules as GatherMediumFiles).
    int CountMediumEntries(const QString &relativeFolder, int depth, int limit) const;
    // The folders GatherFiles walks, each with its depth limit, and the start folder.
    QList<QPair<QString, int>> walkList(QString &start) const;
    // Whether the folder ("\"-path) is the entry's own folder or a folder its walk starts at.
    bool walksFrom(const QString &relativeFolder, const QString &ownFolder) const;
    // The bar's percent for a share of the step (0 to 1), within the step's part of the bar.
    int barPercent(double stepPart) const;
    bool m_countedAhead = false; // CountEntries counted the walk GatherFiles is to make

    bool m_xmlWalked = false;
    bool m_dtdWalked = false;
    // Progress of one gathering over all its folders: entries done out of entries counted first.
    // An entry whose copy was left to the workers is done when its copy is.
    int m_walkTotal = 0;
    int m_walkDone = 0;
    // The workers' counts when the walk began.
    qint64 m_copyBaseQueued = 0;
    qint64 m_copyBaseDone = 0;
    qint64 m_copyBaseShare = 0;
    qint64 m_copyBaseQueuedBytes = 0;
    qint64 m_copyBaseDoneBytes = 0;
    // A copy weighs the walk by bytes: the bytes of the files counted, and of those walked.
    mutable qint64 m_walkTotalBytes = 0;
    qint64 m_walkDoneBytes = 0;
    mutable int m_counted = 0;                      // entries counted so far, shown while counting
    void reportWalk() const;
    TPathContainmentCache m_insideSite; // the copies' folders inside the site folder
    std::future<TConverted> m_pendingRead; // a conversion under way
    QString m_pendingPath;                 // of this manage XML
};

// The importer of an ordinary manage entry.
class TDigitalFruitManageItemNormal : public TDigitalFruitManageItem {
};

// The importer of a manage entry of CAD drawings: also offers its files to the CAD checker, and
// fills each drawing's life cycle, number and drawing kind from its file name.
class TDigitalFruitManageItemCad : public TDigitalFruitManageItem {
public:
    // The base conversion, then the drawing fields of every item from its res names and the
    // site's CAD work-type file (CadWorkTypePath). An item without res keeps its own fields.
    bool ReadXml() override;

protected:
    bool readsDrawingNameOrder() const override { return true; }
};

// The importer of a folder entry (manage id 1000) of a deliverable: present once walked.
class TDigitalFruitManageItemDirectory : public TDigitalFruitManageItem {
protected:
    bool readsManageXml() const override { return false; }

public:
    bool GatherFiles() override;
    // Converts the entry's folder of the media list (the folders of every medium merged) with
    // its stylesheet (CVDIR.XSL when none); contents ids become ContentsId. False on failure.
    bool ReadXml() override;
    // The items, then the lf children of the converted contents; false when the lf part fails.
    bool TakeIntoSite() override;
};

// The one importer of a folder import: the whole chosen folder, present once walked.
class TDigitalFruitManageItemUserDirectory : public TDigitalFruitManageItem {
protected:
    bool readsManageXml() const override { return false; }

public:
    bool GatherFiles() override;
    // Registers the entries marked f="y" in the media list as locations of the site and copies
    // their files when copying is on (an entry not marked is left out with all it holds).
    bool LocateFiles() override;
    // Converts the media list with CVDIR2.XSL and adds a contents under 6 ("参照資料") for it.
    bool ReadXml() override;
    bool TakeIntoSite() override;
};

using TDigitalFruitManageItemPtr = std::unique_ptr<TDigitalFruitManageItem>;
using TDigitalFruitManageItemList = std::vector<TDigitalFruitManageItemPtr>;

// Builds the importers of a deliverable kind, or the one importer of a chosen folder.
class TDigitalFruitManageFactory {
public:
    QString Folder;                 // the medium root at selection
    TImportXmlListFruit *Kind = nullptr;
    TVirtualMediaDataSaucePtr VirtualMedia;
    TSiteDataSaucePtr SiteDocument;
    QString CadWorkTypePath;
    QString ConfigFolder;

    // Appends one importer per manage entry of Kind, in order. False when anything fails.
    bool CreateItems(TDigitalFruitManageItemList &items);
    // Appends the folder importer of Folder (and stops the media list registering locations).
    bool CreateFolderItems(TDigitalFruitManageItemList &items);
};

// True when `name` is the management file the standard gives the subfolder `folder` ("\"-path,
// its last step counts) of a folder entry: COREPIC.XML in PIC, OTHRFLS.XML in OTHRS.
bool IsSubfolderIndexName(const QString &folder, const QString &name);

// A file of the configuration folder: the stored name matched ignoring case, else joined as
// written; "" when the name would leave the folder.
QString ConfigFilePath(const QString &configFolder, const QString &name);
