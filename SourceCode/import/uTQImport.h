// The import of one deliverable into a new site, headless: the domain object the wizard drives
// (folders, copy mode, the deliverable and its steps), built on the deliverable kinds and importers.
#pragma once

#include <QString>
#include <memory>

#include "uTQDataCheck.h"
#include "uTQDigitalFruit.h"
#include "uTQImportCommon.h"
#include "uTQImportItem.h"
#include "uTQImportPrompts.h"
#include "uTTavrinCadChecker.h"

// One import run: owned by the wizard (or a test or driver) for the run's whole life.
class TImportDomain {
public:
    TImportDomain();
    virtual ~TImportDomain();
    TImportDomain(const TImportDomain &) = delete;
    TImportDomain &operator=(const TImportDomain &) = delete;

    // The folders must exist; otherwise TQError "フォルダが存在しないか、アクセスできません。"
    // with the folder as detail.
    void SetConfigFolder(const QString &folder);
    void SetSiteFolder(const QString &folder);
    void SetWorkFolder(const QString &folder);
    // Base of relative registration; also written into the media list when there is one.
    void SetProgramFolder(const QString &folder);
    QString GetConfigFolder() const { return m_configFolder; }
    QString GetSiteFolder() const { return m_siteFolder; }
    QString GetWorkFolder() const { return m_workFolder; }
    QString GetProgramFolder() const { return m_programFolder; }

    // The person driving the import (prompts, progress, error box); may be null.
    void SetPrompts(IImportPromptsPtr prompts);
    IImportPromptsPtr GetPrompts() const { return m_prompts; }
    // The CAD checker, null when the CAD data check is not offered.
    void SetCadChecker(ICadCheckerPtr checker) { m_cadChecker = std::move(checker); }
    ICadCheckerPtr GetCadChecker() const { return m_cadChecker; }
    // Makes the check run of DataCheck (default: a run that checks nothing).
    void SetCheckUnitFactory(TCheckUnitFactory factory);
    // The work information of this run, given to the data check's check list.
    void SetWorkInfo(const TImportWorkInfo &info);
    // The clock that names the media list (default: now).
    void SetClock(TImportClock clock);
    TImportWorkInfo GetWorkInfo() const { return m_workInfo; }

    // Opens the deliverable: kind 0 a deliverable on media (loads IPXMLLST.XML), kind 1 a plain
    // folder; loads the site's SITE.XML and creates the media list. A second call changes
    // nothing. False for another kind. Raises TQError on failure.
    bool OpenDeliverable(int kind);
    // Recognises the deliverable at the chosen index file or folder and builds the importers (a
    // folder import walks the folder here). Raises TQError "取り込み対象外のXMLファイルを指定して
    // ください。" when no kind matches, the folder message when the folder is missing.
    virtual bool SelectIndexFile(const QString &path);

    // Copy modes: setting one on clears the other two; setting one off clears only it.
    void SetCopyFiles(bool on);
    void SetAbsolutePath(bool on);
    void SetRelativePath(bool on);
    bool GetCopyFiles() const { return m_copyFiles; }
    bool GetAbsolutePath() const { return m_absolutePaths; }
    bool GetRelativePath() const { return m_relativePaths; }

    // The steps. GatherMedia lends the CAD checker to the deliverable while it runs. A cancelled
    // prompt raises TImportCancel.
    bool GatherMedia();
    void DataCheck(bool runRules);
    // Waits until the data check's files are written; raises the failure of writing them.
    void FinishCheckResults();
    bool Analyze();
    bool CreateSiteData();

    // Importer enumeration of the deliverable (Next false and CurrentImporter null without one).
    void First();
    bool Next();
    TDigitalFruitManageItem *CurrentImporter() const;

    int GetMediaCount() const;
    bool DataCheckConfigExists() const;
    QString GetDrawInfoPath() const;
    quint8 GetCadStandard() const;
    TVirtualMediaDataSaucePtr GetVirtualMedia() const;
    IDigitalFruitPtr GetDeliverable() const { return m_deliverable; }
    // The import list's comment (welcome page) and index-file filter (file dialog).
    QString GetComment() const { return m_comment; }
    QString GetIndexFileFilter() const { return m_indexFileFilter; }

private:
    void PushCopyMode();

    QString m_siteFolder;
    QString m_workFolder;
    QString m_programFolder;
    QString m_configFolder;
    IDigitalFruitPtr m_deliverable;
    bool m_copyFiles = false;
    bool m_absolutePaths = false;
    bool m_relativePaths = false;
    IImportPromptsPtr m_prompts;
    ICadCheckerPtr m_cadChecker;
    QString m_comment;
    QString m_indexFileFilter;
    TCheckUnitFactory m_checkUnitFactory;
    TImportWorkInfo m_workInfo;
    TImportClock m_clock;
};
