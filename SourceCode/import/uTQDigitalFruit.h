// The deliverable of one import: its kind (a set of media recognised by an index file of the
// import list, or a plain folder), its importers, its documents and the gathering of its media.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "uTQDataCheck.h"
#include "uTQImportCommon.h"
#include "uTQImportItem.h"
#include "uTQImportPrompts.h"
#include "uTQMediumWatch.h"
#include "uTQSiteData.h"
#include "uTQXmlDiagnosis.h"
#include "uTTavrinCadChecker.h"

class TImportXmlListDataSauce;
class TImportXmlListFruit;

// The deliverable being imported, as the import domain and the wizard see it.
class IDigitalFruit {
public:
    virtual ~IDigitalFruit() = default;

    // Copy modes, mirrored into the media list (CopyFiles, RelativePaths).
    virtual bool GetCopyFiles() const = 0;
    virtual void SetCopyFiles(bool on) = 0;
    virtual bool GetAbsolutePath() const = 0;
    virtual void SetAbsolutePath(bool on) = 0;
    virtual bool GetRelativePath() const = 0;
    virtual void SetRelativePath(bool on) = 0;
    virtual TVirtualMediaDataSaucePtr GetVirtualMedia() const = 0;
    virtual void SetVirtualMedia(TVirtualMediaDataSaucePtr media) = 0;
    // The kind's data-check configuration file exists in the configuration folder.
    virtual bool DataCheckConfigExists() const = 0;
    virtual TSiteDataSaucePtr GetSiteDocument() const = 0;
    virtual int GetMediaCount() const = 0;
    virtual void SetSiteDocument(TSiteDataSaucePtr site) = 0;
    // Recognises the deliverable at the folder and builds the importers; false when it is none.
    virtual bool SelectIndexFile(const QString &folder) = 0;
    virtual bool GatherMedia() = 0;
    virtual bool DataCheck(bool runRules) = 0;
    // Waits until the files of the last data check are written (the last one is written while
    // the import goes on); raises the failure of writing them.
    virtual void FinishCheckResults() = 0;
    virtual bool Analyze() = 0;
    virtual bool CreateSiteData() = 0;
    // Importer enumeration: First (before the first), Next (true when it advanced),
    // CurrentImporter (nullptr before the first).
    virtual TDigitalFruitManageItem *CurrentImporter() const = 0;
    virtual bool Next() = 0;
    virtual void First() = 0;
    virtual bool IsDirectory() const = 0;
    // The site's copy of the CAD work-type file (DRAWFINF.XML).
    virtual QString GetDrawInfoPath() const = 0;
    virtual quint8 GetCadStandard() const = 0;
    virtual QString GetCadFilter() const = 0;
    virtual void SetDrawInfoPath(const QString &path) = 0;
    virtual ICadCheckerPtr GetCadChecker() const = 0;
    virtual void SetCadChecker(ICadCheckerPtr checker) = 0;

    // Set by the domain.
    virtual void SetFolders(const QString &configFolder, const QString &siteFolder, const QString &workFolder) = 0;
    virtual IImportPromptsPtr GetPrompts() const = 0;
    virtual void SetPrompts(IImportPromptsPtr prompts) = 0;
    virtual TImportWorkInfo GetWorkInfo() const = 0;
    virtual void SetWorkInfo(const TImportWorkInfo &info) = 0;
    virtual void SetCheckUnitFactory(TCheckUnitFactory factory) = 0;
    // The clock that names the media list.
    virtual void SetClock(TImportClock clock) = 0;

    // State of the walk.
    virtual int ImporterCount() const = 0;
    virtual TDigitalFruitManageItem *Importer(int index) const = 0;
    virtual QString GetMediumPath() const = 0;
    virtual int GetCurrentMediumNo() const = 0;
    // Full path of the matched index XML and its name as the import list gives it.
    virtual QString GetIndexFilePath() const = 0;
    virtual QString GetIndexFileName() const = 0;
    virtual QString GetDataCheckConfig() const = 0;
    // The check run of a data check in progress (nullptr otherwise).
    virtual ICheckUnitDomainPtr GetCheckUnit() const = 0;
};
using IDigitalFruitPtr = std::shared_ptr<IDigitalFruit>;

// The common part of both kinds: fields, enumeration, gathering of the media and the data check.
class TDigitalFruit : public IDigitalFruit {
public:
    TDigitalFruit();
    ~TDigitalFruit() override;

    bool GetCopyFiles() const override { return m_copyFiles; }
    void SetCopyFiles(bool on) override;
    bool GetAbsolutePath() const override { return m_absolutePaths; }
    void SetAbsolutePath(bool on) override;
    bool GetRelativePath() const override { return m_relativePaths; }
    void SetRelativePath(bool on) override;
    TVirtualMediaDataSaucePtr GetVirtualMedia() const override { return m_virtualMedia; }
    void SetVirtualMedia(TVirtualMediaDataSaucePtr media) override;
    bool DataCheckConfigExists() const override;
    TSiteDataSaucePtr GetSiteDocument() const override { return m_siteDocument; }
    int GetMediaCount() const override { return m_mediaCount; }
    void SetSiteDocument(TSiteDataSaucePtr site) override { m_siteDocument = std::move(site); }
    bool GatherMedia() override;
    bool DataCheck(bool runRules) override;
    void FinishCheckResults() override;
    // Converts every present entry's XML (ReadXml), then links its files medium by medium
    // (LocateFiles). TQError from the conversion reaches the caller.
    bool Analyze() override;
    // Takes every present entry's contents into the site document, builds its hierarchy and saves
    // SITE.XML and the media list MEDIA<yyyy-mm-dd-hhnnss>.XML in the site folder.
    bool CreateSiteData() override;
    TDigitalFruitManageItem *CurrentImporter() const override;
    bool Next() override;
    void First() override { m_position = -1; }
    QString GetDrawInfoPath() const override { return m_drawInfoPath; }
    quint8 GetCadStandard() const override { return m_cadStandard; }
    QString GetCadFilter() const override { return m_cadFilter; }
    void SetDrawInfoPath(const QString &path) override { m_drawInfoPath = path; }
    ICadCheckerPtr GetCadChecker() const override { return m_cadChecker; }
    void SetCadChecker(ICadCheckerPtr checker) override { m_cadChecker = std::move(checker); }

    void SetFolders(const QString &configFolder, const QString &siteFolder, const QString &workFolder) override;
    IImportPromptsPtr GetPrompts() const override { return m_prompts; }
    void SetPrompts(IImportPromptsPtr prompts) override { m_prompts = std::move(prompts); }
    TImportWorkInfo GetWorkInfo() const override { return m_workInfo; }
    void SetWorkInfo(const TImportWorkInfo &info) override { m_workInfo = info; }
    void SetCheckUnitFactory(TCheckUnitFactory factory) override { m_checkUnitFactory = std::move(factory); }
    void SetClock(TImportClock clock) override { m_clock = std::move(clock); }

    int ImporterCount() const override { return static_cast<int>(m_importers.size()); }
    TDigitalFruitManageItem *Importer(int index) const override;
    QString GetMediumPath() const override { return m_mediumPath; }
    int GetCurrentMediumNo() const override { return m_currentMediumNo; }
    QString GetIndexFilePath() const override { return m_indexFilePath; }
    QString GetIndexFileName() const override { return m_indexFileName; }
    QString GetDataCheckConfig() const override { return m_dataCheckConfig; }
    ICheckUnitDomainPtr GetCheckUnit() const override { return m_checkUnit; }

    // The number of the medium at the medium path.
    virtual int GetMediumNumber() = 0;
    virtual int ReadMediaCount() = 0;

protected:
    // Whether medium `mediumNo` is at the medium path.
    virtual bool RecognisesMedium(int mediumNo);
    // Whether the medium at the medium path shows its ISO 9660 names lower-cased.
    virtual bool MediumShowsLowerCase() { return false; }
    // Makes medium `mediumNo` the one at the medium path, asking the person through the prompts.
    void BringMedium(int mediumNo);
    void ReportProgress(int percent, const QString &text) const;
    void ReportStepProgress(int percent, const QString &text) const;
    void GiveImportersPrompts();
    // Runs step on every present importer with medium mediumNo, reporting its name first. The
    // importers share [from, from + span] of the step's bar, each its part in turn.
    void ForEachPresent(int mediumNo, const std::function<void(TDigitalFruitManageItem &)> &step,
                        double from = 0.0, double span = 1.0);
    // An importer factory on folder with this deliverable's media list, site, work types and
    // configuration folder.
    TDigitalFruitManageFactory NewFactory(const QString &folder) const;
    // Saves SITE.XML and the media list into the site folder.
    void SaveSiteData();
    // Writes the media list (empty for a deliverable without any file); returns its path.
    QString saveMediaList();
    // Raises TQError naming what went when the medium in hand is no longer what was taken: its
    // root, the index files that chose the kind, every file its walk saw (TMediumSnapshot).
    void requireMediumAsTaken() const;
    // The medium in hand as first seen, and its number; the stored names of the index files that
    // chose the kind (none for a folder).
    TMediumSnapshot m_mediumSnapshot;
    int m_snapshotMediumNo = 1;
    QStringList m_chosenBy;

    int m_position = -1;
    QString m_dataCheckConfig;
    TVirtualMediaDataSaucePtr m_virtualMedia;
    // The index files read ahead for the data check while the media are gathered; dropped once
    // the check took them (or the mapping starts without a check).
    std::shared_ptr<TXmlReadAhead> m_readAhead;
    void dropReadAhead();
    // What the walks of the media leave out (named in the check list).
    TMediumLeftOutPtr m_leftOut;
    // Whether this import wrote (or is writing) a check list.
    bool m_checkListStarted = false;
    // Starts the check list that names the entries left out when no data check writes one (the
    // site's own list when it has one); raises TQError when the site's list cannot be read.
    void startLeftOutList();
    ICheckUnitDomainPtr m_leftOutList;
    // Writes that check list.
    void listLeftOutUnchecked();
    TSiteDataSaucePtr m_siteDocument;
    ICheckUnitDomainPtr m_checkUnit;
    // The last checked file's verification file and the check list, being written (then the
    // run is freed on the same thread, which m_checkTail ends with).
    std::future<void> m_checkTail;
    std::future<void> m_checkWritten;
    std::exception_ptr m_checkTailError;
    TDigitalFruitManageItemList m_importers;
    QString m_mediumPath;
    QString m_indexFilePath;
    QString m_indexFileName;
    bool m_copyFiles = false;
    bool m_relativePaths = false;
    bool m_absolutePaths = false;
    int m_currentMediumNo = 1;
    QString m_drawInfoPath;
    int m_mediaCount = 1;
    IImportPromptsPtr m_prompts;
    ICadCheckerPtr m_cadChecker;
    quint8 m_cadStandard = 0;
    QString m_cadFilter;
    QString m_configFolder;
    QString m_siteFolder;
    QString m_workFolder;
    TImportWorkInfo m_workInfo;
    TCheckUnitFactory m_checkUnitFactory;
    TImportClock m_clock;
};

// A deliverable on media, recognised by the index files that the import list names.
class TDigitalFruitXml : public TDigitalFruit {
public:
    explicit TDigitalFruitXml(std::shared_ptr<TImportXmlListDataSauce> importList);
    ~TDigitalFruitXml() override;

    bool IsDirectory() const override { return false; }
    // Takes the first kind of the import list whose index XML (and DTD, when one is named)
    // lies in the folder, names matched ignoring case; sets the deliverable up from it.
    bool SelectIndexFile(const QString &folder) override;
    // The medium number in the index file at the medium path (1 when the kind names no such
    // element). Raises TQError when the index cannot be read or does not give it (ReadNumber).
    int GetMediumNumber() override;
    // The media count in the matched index file (1 when the kind names no such element). Raises
    // TQError when the index cannot be read or does not give it (ReadNumber).
    int ReadMediaCount() override;

    std::shared_ptr<TImportXmlListDataSauce> ImportList() const { return m_importList; }
    QString MediumNumberXPath() const { return m_mediumNumberXPath; }
    QString MediaCountXPath() const { return m_mediaCountXPath; }

protected:
    // The index file is at the medium path and gives that number. An index there that cannot be
    // read or gives no number raises TQError naming the medium asked for, the file and the reason.
    bool RecognisesMedium(int mediumNo) override;
    bool MediumShowsLowerCase() override;

private:
    void SetUpFromKind(TImportXmlListFruit *kind, const QString &folder);
    // The number in the index file at `path` selected by `xpath` (the first node's text, strict
    // decimal); 1 when `xpath` is empty. Raises TQError naming `what`, the file, the element and
    // the reason: the file cannot be read (with the read error), the element is missing or empty,
    // or its text is no number.
    static int ReadNumber(const QString &path, const QString &xpath, const char *what);

    std::shared_ptr<TImportXmlListDataSauce> m_importList;
    QString m_mediumNumberXPath;
    QString m_mediaCountXPath;
};

// A plain folder chosen by the person: one medium, one importer, walked when chosen.
class TDigitalFruitDirectory : public TDigitalFruit {
public:
    bool IsDirectory() const override { return true; }
    // Builds the folder importer and walks the whole folder (at most kPrivateFolderWalkLevels
    // levels below it) into a new media list. Always true.
    bool SelectIndexFile(const QString &folder) override;
    int GetMediumNumber() override { return 1; }
    int ReadMediaCount() override { return 1; }
    // Registers (and copies) the entries the person kept, then converts the folder.
    bool Analyze() override;
    // Takes the folder's contents into the site and saves SITE.XML and the media list; no
    // hierarchy is built.
    bool CreateSiteData() override;
};

// The element that names a drawing file in the index of a folder entry (打合せ簿 関連資料).
inline constexpr char kDrawingFileElement[] = "図面ファイル名";

// The folders where a kind delivers its drawings: the folder of its CAD entry that is present,
// then those of its other CAD entries, then those of its folder entries of drawing contents
// (contents id 2xx, as 発注図 in DRAWINGS); none when it has no such entry.
QStringList DrawingFoldersOf(const TDigitalFruitManageItemList &items);

// Writes to `target` the rule file that checks the index of a folder entry without one (the XML
// file at xmlPath): every value of an element named "…ファイル名" that can be a file's name
// (CanNameDeliveredFile) must name a file found on some medium in the entry's folder (`folder`,
// "\"-separated) or below it; a drawing's (kDrawingFileElement) is looked for in `drawingFolders`
// or below them instead, where they are given. The target, or "" when the file lists no file or cannot
// be read. Raises TQError (the file and the reason) when the rules cannot be written.
QString WritePresenceRules(const QString &xmlPath, const QString &folder, const QString &manageName, const QString &target,
                           const QStringList &drawingFolders = {});

// The finding that lists a file the check could not prepare (CheckFile false) as not checked,
// `facts` being what ReadXmlFileFacts tells of it: the XML itself cannot be read (why), no rule
// file was given, or the rule file cannot be read (which, and why). None when both could be read
// (a rule file only partly usable).
std::optional<TCheckFinding> UncheckedFinding(const TXmlFileFacts &facts, const QString &xmlPath,
                                              const QString &rulePath);
