// The import wizard without its window: preparation of the site and the import, the pages'
// checks and figures (kinds, work types, folder selection with exclusions, disk space), and the
// step sequencer with suspend, restart, cancel and the confirmation. The form only presents it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "uTQActionSelector.h"
#include "uTQImport.h"
#include "uTQXml.h"

// What the wizard's window shows of a run and lets the person do while it runs. Every call comes
// from the run's own thread; the person acts through the wizard's actions (ActionPageSuspend,
// ActionPageReStart, ActionPageCancel, ActionImportOk, ActionImportNo) from within these calls.
class IImportWizardView {
public:
    virtual ~IImportWizardView() = default;
    // Pending window messages: the person may act here. Called while suspended and while the
    // confirmation waits, between rounds of 100 ms.
    virtual void ProcessEvents() = 0;
    // A step's line starts (shown bold and red) and is done.
    virtual void StepStarted(TActionSelectorItem &line) = 0;
    virtual void StepFinished(TActionSelectorItem &line) = 0;
    // The confirmation page (before the analysis); the answer comes through ActionImportOk or
    // ActionImportNo. `canViewChecks`: the check results may be viewed.
    virtual void ShowConfirmation(bool canViewChecks) = 0;
    // The end page.
    virtual void ShowEndPage() = 0;
};
using IImportWizardViewPtr = std::shared_ptr<IImportWizardView>;

// Pages of the wizard.
enum class TImportPage { Welcome, WelcomeDir, Choice, CadSet, Start, Info, SelectDir, SetFile, End, Constatation };

// One row of the deliverable-kind list: an importer of the matched kind.
struct TImportKindRow {
    bool Ticked = true;
    QString ContentsName;
    QString ManageName;
    QString FromMedia;  // "1"
    QString ToMedia;    // the media count
    QString Place;      // medium root joined with the private folder
};

// Focus handles carried by the pages' TQError (the control to focus).
enum TImportFocus : qintptr {
    FocusNone = 0,
    FocusXmlFile = 1,
    FocusKindList = 2,
    FocusWorkTypeTree = 3,
    FocusFolder = 4,
    FocusCopyChoice = 5,
};

// The logic of one wizard: created by its caller, given its folders and settings, prepared,
// driven page by page and then through its steps.
class TImportWizard {
public:
    TImportWizard();
    ~TImportWizard();
    TImportWizard(const TImportWizard &) = delete;
    TImportWizard &operator=(const TImportWizard &) = delete;

    // --- settings set by the caller before PrepareImport
    QString ConfigFolder;
    QString SiteFolder;
    QString ProgramFolder;
    QString WorkFolder;
    QString CadRecordFolder;
    quint8 ImportKind = 0;  // 0 deliverable, 3 the same preset to copying, 1 folder, 4 the same preset to copying
    bool DataCheckOffered = false;
    bool CadCheckOffered = false;
    QString ProductName;
    QString ProductVersion;
    IImportPromptsPtr Prompts;
    IImportWizardViewPtr View;
    // Injectable parts (tests, drivers): the check run, the CAD checker, the clock, free space.
    TCheckUnitFactory CheckUnitFactory;
    std::function<ICadCheckerPtr()> CadCheckerFactory;
    TImportClock Clock;
    std::function<qint64(const QString &folder)> FreeSpaceProbe;

    // Copies SITE.XML and WORKINFO.XML from the configuration (keeping existing ones), creates
    // the import domain, opens the deliverable of the kind, builds the pages and steps and
    // preselects the copy choice. False after showing the failure through Prompts->ShowError.
    bool PrepareImport();
    QString LastError() const { return m_lastError; }
    // Whether the import makes a new site (its folder held no SITE.XML when it was prepared).
    bool SiteIsNew() const { return m_siteIsNew; }
    bool IsDeliverableImport() const { return ImportKind == 0 || ImportKind == 3; }
    TImportDomain *Domain() const { return m_domain.get(); }
    ICadCheckerPtr CadChecker() const { return m_cadChecker; }

    // --- pages
    QList<TImportPage> Pages() const { return m_pages; }
    QString Caption() const { return m_caption; }
    int PageIndex() const { return m_pageIndex; }
    TImportPage CurrentPage() const;
    // The current page's check (TQError with a focus handle), then the next page is shown.
    void ActionPageNext();
    // The previous page is shown; failures are ignored.
    void ActionPageBack();
    // Shows the current page again (its figures are recomputed).
    void ActionPageView();

    // Choice page: the XML file box. The text is trimmed once; when it names an existing file the
    // deliverable is recognised there and the kind list filled (a failure is shown, the text kept).
    bool SetXmlFilePath(const QString &text);
    QString XmlFilePath() const { return m_xmlFilePath; }
    QList<TImportKindRow> &KindRows() { return m_kindRows; }

    // CadSet page: the site's work-type document (DRAWFINF.XML) loaded when the page is shown.
    TCustomXmlDocument &WorkTypeDocument() { return m_workTypes; }
    // A click on a work type's tick: the element and its descendants take the state (enable "y"
    // or "n", never a "d", never a missing attribute); unchecked ancestors are checked with it.
    void SetWorkTypeChecked(const TDomNode &element, bool checked);

    // SelectDir page: the folder is walked into the media list and the exclusion list applied.
    void SelectFolder(const QString &folder);
    QString FolderPath() const { return m_folderPath; }
    QStringList ExclusionList() const { return m_exclusions; }
    // "追加": "." first becomes "*."; a blank text adds nothing, nor a line already there
    // (ignoring case); the folder selection is made anew. True when added.
    bool AddExclusionFilter(const QString &text);
    // "削除": removes the line equal to the text (ignoring case); the selection stays as it is.
    bool RemoveExclusionFilter(const QString &text);
    // Whether a name is imported: not when a "*"-line has its extension or a line equals it
    // (ignoring case).
    static bool PassesExclusion(const QStringList &lines, const QString &name);
    // Marks every entry of the media list f="y" or "n" from the exclusion list (an entry the
    // person unticked stays "n").
    void ApplyExclusions();
    // A click on an entry's tick: it and all below it take the state; unticked folders above it
    // are ticked with it.
    void SetFolderEntryChecked(const TDomNode &entry, bool checked);

    // SetFile page: copy choice, relative registration, media size and the disk figures.
    void SetCopyChosen(bool copy);
    bool CopyChosen() const { return m_copyChosen; }
    void SetRelativePath(bool relative) { m_relativePath = relative; }
    bool RelativePath() const { return m_relativePath; }
    // "" becomes "0", a text that is not a number "650".
    void SetMediaSizeText(const QString &text);
    QString MediaSizeText() const { return m_mediaSizeText; }
    // Free bytes on the site folder's disk x 95 / 100; required bytes (media size in MB x media
    // count, or for a folder import the size of the selected files).
    qint64 FreeSpace() const { return m_freeSpace; }
    qint64 RequiredSpace() const { return m_requiredSpace; }
    bool ShowsSpaceWarning() const { return m_copyChosen && m_freeSpace < m_requiredSpace; }
    // Bytes as MB with "," every three digits and a trailing blank.
    static QString FormatMegabytes(qint64 bytes);
    // The size of the files marked f="y" that the folder import takes (64-bit).
    qint64 SelectedFolderSize() const;
    void UpdateSpace();

    // --- steps
    TActionSelector &Steps() { return m_steps; }
    TImportActionPtr Action(const QString &name) const;
    // "開始(&I)": runs the steps; never raises (a failure is shown and ends the run as cancelled).
    void ActionImport();
    void ActionPageSuspend();
    void ActionPageReStart();
    void ActionPageCancel();
    void ActionImportOk();
    void ActionImportNo();
    // "終了(&E)": 1 (OK) when the run went through, otherwise 2 (cancel).
    int ActionPageEnd() const;
    int RunState() const { return m_runState; }
    bool IsSuspended() const { return m_suspended; }
    // The verification files of every importer (the check-result viewer opens them, after
    // FinishCheckResults).
    QStringList CheckResultFiles() const;
    // Waits until the data check's files are written (the last ones are written while the run
    // goes on); raises the failure of writing them.
    void FinishCheckResults();
    bool CanViewChecks() const;
    // The work information registered at the start of the run.
    TImportWorkInfo WorkInfo() const { return m_workInfo; }

private:
    void buildActions();
    void showPage();
    // True when a file of the chosen folder is left by the exclusions (and the entries unticked).
    bool anyFileIncluded() const;
    void validatePage();
    void registerWorkInfo();
    void cadDataCheck();
    void confirmation();
    void waitRound();
    void fail(const QString &message);
    TImportActionPtr addAction(TImportActionList &list, const char *name, const char *caption, int tag,
                               std::function<void()> run, const char *hint = "");

    std::unique_ptr<TImportDomain> m_domain;
    ICadCheckerPtr m_cadChecker;
    QString m_lastError;
    // The site folder held no SITE.XML when the import was prepared: a new site, which a failed
    // run removes (its failures then name no path inside it).
    bool m_siteIsNew = false;
    QList<TImportPage> m_pages;
    QString m_caption;
    int m_pageIndex = 0;
    QString m_xmlFilePath;
    QString m_choiceError; // why the file chosen last was refused ("" when it was taken)
    QString m_folderError; // why the folder chosen last was refused ("" when it was taken)
    QList<TImportKindRow> m_kindRows;
    TCustomXmlDocument m_workTypes;
    QString m_folderPath;
    QStringList m_exclusions;
    bool m_copyChosen = false;
    bool m_relativePath = false;
    QString m_mediaSizeText = QStringLiteral("650");
    qint64 m_freeSpace = 0;
    qint64 m_requiredSpace = 0;
    TImportActionList m_xmlActions;
    TImportActionList m_dirActions;
    TImportActionList m_otherActions;
    TActionSelector m_steps;
    int m_runState = 0;
    bool m_suspended = false;
    TImportWorkInfo m_workInfo;
};

// Message texts of the pages.
inline constexpr char kMsgSetXmlFile[] = "XMLファイルを設定してください。";
inline constexpr char kMsgChooseTarget[] = "取込む対象を指定してください。";
inline constexpr char kMsgChooseDrawingKind[] = "対象工種から、ファイル名種類を指定してください。";
inline constexpr char kMsgDiskSpace[] = "ディスク容量が不足しています。";
