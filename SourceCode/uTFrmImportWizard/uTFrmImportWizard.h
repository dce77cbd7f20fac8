// The import wizard window: the modal form through which a deliverable or a folder is taken into
// a site, page by page and then through its steps, over the headless wizard logic.
#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "uTFrmDataCheckView.h"
#include "uTQImportWizard.h"
#include "uTQManage.h"
#include "uTQTermination.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TActionSelectorLine;
class TActionSelectorPanel;
class TImportWizardBridge;

// Everything a caller hands the wizard before its preparation.
struct TImportWizardSettings {
    IManageItemPtr site;      // the site the import fills (not read by the wizard itself)
    QString siteFolder;
    QString configFolder;
    QString programFolder;
    QString workFolder;
    QString cadRecordFolder;  // the site's CAD check folder; empty without the CAD data check
    QString productName;      // handed to the check-result viewer
    QString productVersion;
    quint8 importKind = 0;    // 0 deliverable, 1 folder; 3 and 4 the same with copying preselected
    bool dataCheckOffered = false;
    bool cadCheckOffered = false;
};

// Copies the settings into a wizard, prepares it and shows it modally only when the preparation
// succeeded (a failed preparation was shown in an error box). True only when the import finished.
bool ShowImportWizard(QWidget *owner, const TImportWizardSettings &settings);

// The modal form "成果品情報取込ウィザード" / "フォルダ情報取込ウィザード": it presents the pages of
// its TImportWizard, answers the wizard's view and prompt interfaces and ends with Accepted only
// when the run went through.
class TTFrmImportWizard : public QDialog {
    Q_OBJECT
public:
    explicit TTFrmImportWizard(QWidget *parent = nullptr);
    ~TTFrmImportWizard() override;

    // The caller's settings; then PrepareImport.
    void ApplySettings(const TImportWizardSettings &settings);
    // Prepares the wizard and shows its first page. False after the failure was shown.
    bool PrepareImport();

    TImportWizard &Wizard() { return *m_wizard; }
    // The page on view (the confirmation page is not part of the page list).
    TImportPage ShownPage() const { return m_shownPage; }
    // True while the steps run ("開始" until the end step).
    bool IsRunning() const { return m_running; }

    // Opens the check-result viewer modally (default ShowDataCheckViewer); tests replace it.
    std::function<int(QWidget *owner, const TDataCheckViewerRequest &request)> ViewerOpener;
    // Asks for the folder of a medium with the comment, starting at `path`; empty cancels
    // (default: the folder path dialog). Tests may replace it.
    std::function<QString(QWidget *owner, const QString &comment, const QString &path)> FolderPrompter;

    // --- the form's parts (read and driven by tests)
    QLabel *TLblFrameName = nullptr;
    QLabel *TLblFrameComment = nullptr;
    QStackedWidget *TPCmFrame = nullptr;
    QLabel *TImgFrame = nullptr;
    QPushButton *TButBack = nullptr;
    QPushButton *TButNext = nullptr;
    QPushButton *TButEnd = nullptr;
    // tab 0
    QPlainTextEdit *TMemoWelcomComment = nullptr;
    // tab 1
    QLineEdit *TTxtXmlPath = nullptr;
    QPushButton *TButXmlPath = nullptr;
    QTreeWidget *TLstVwImportFruit = nullptr;
    // tab 2
    QTreeWidget *TTvwCadClass = nullptr;
    // tabs 3 and 4
    QWidget *TGbxStartSteps = nullptr;
    QWidget *TPnlFrame5Steps = nullptr;
    TActionSelectorPanel *Steps = nullptr;
    QLabel *TLblFrame5Thing = nullptr;
    QProgressBar *TPrgFrame5Import = nullptr;
    // tab 5
    QLineEdit *TTxtImportFolder = nullptr;
    QPushButton *TButSelectFolder = nullptr;
    QTreeWidget *TTvwImportFolder = nullptr;
    QLineEdit *TTxtFileFilter = nullptr;
    QPushButton *TButAddFilter = nullptr;
    QPushButton *TButDeleteFilter = nullptr;
    QListWidget *TLstExclusionFile = nullptr;
    // tab 6
    QLabel *NLblDiskFreeSize = nullptr;
    QLabel *NLblMediaCount = nullptr;
    QLabel *NLblDiskExSize = nullptr;
    QLabel *LblDiskSpaceWarning = nullptr;
    QRadioButton *TRdoFileCopyFalse = nullptr;
    QRadioButton *TRdoFileCopyTrue = nullptr;
    QComboBox *TCmbMediaSize = nullptr;
    QCheckBox *TChkRelativePath = nullptr;
    // tab 9
    QToolButton *TButViewCheck = nullptr;

    // Actions of the buttons.
    QAction *ActionPageNext = nullptr;
    QAction *ActionPageBack = nullptr;
    QAction *ActionPageEnd = nullptr;
    QAction *ActionImport = nullptr;
    QAction *ActionPageSuspend = nullptr;
    QAction *ActionPageReStart = nullptr;
    QAction *ActionPageCancel = nullptr;
    QAction *ActionImportOk = nullptr;
    QAction *ActionImportNo = nullptr;
    QAction *ActionImportViewCheck = nullptr;
    // The action a button carries now.
    QAction *ButtonAction(QPushButton *button) const;

signals:
    // A step's line starts (tests follow the run through it).
    void stepStarted(const QString &caption);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class TImportWizardBridge;

    void buildForm();
    QWidget *buildWelcomeSheet();
    QWidget *buildChoiceSheet();
    QWidget *buildCadSetSheet();
    QWidget *buildStartSheet();
    QWidget *buildInfoSheet();
    QWidget *buildSelectDirSheet();
    QWidget *buildSetFileSheet();
    QWidget *buildEndSheet();
    QWidget *buildConstatationSheet();
    QAction *makeAction(const char *name, const char *caption);
    void setButtonAction(QPushButton *button, QAction *action);

    // Pages.
    void presentPage(TImportPage page);
    void presentCurrentPage();
    void pageNext();
    void pageBack();
    void pageEnd();
    void focusHandle(qintptr handle);
    void showPlainMessage(const QString &text);

    // Choice page.
    void browseXmlFile();
    void xmlFileChanged(const QString &text);
    void fillKindList();
    // CadSet page.
    void fillWorkTypeTree();
    void workTypeChanged(QTreeWidgetItem *item, int column);
    // SelectDir page.
    void browseFolder();
    void buildFolderTree();
    void folderEntryChanged(QTreeWidgetItem *item, int column);
    // A tick clicked in tree: the items below and unticked ones above follow, and the wizard takes
    // the clicked item's node through take.
    void tickChanged(QTreeWidgetItem *item, int column, QTreeWidget *tree, const QList<TDomNode> &nodes,
                     void (TImportWizard::*take)(const TDomNode &, bool));
    void addExclusion();
    void removeExclusion();
    // SetFile page.
    void copyChoiceClicked();
    void mediaSizeChanged(const QString &text);
    void showSpaceFigures();
    void updateCopyControls();

    // Steps.
    void startImport();
    void suspendRun();
    void restartRun();
    void cancelRun();
    void viewChecks();
    void cadSettings();

    // The wizard's view and prompts (through the bridge).
    void processEvents();
    void waitRound();
    void lineStarted(TActionSelectorItem &line);
    void lineFinished(TActionSelectorItem &line);
    void showConfirmation(bool canViewChecks);
    void showEndPage();
    QString promptFolder(const QString &comment, const QString &path);
    void progress(int percent, const QString &text);
    void showError(const QString &message);

    std::unique_ptr<TImportWizard> m_wizard;
    std::shared_ptr<TImportWizardBridge> m_bridge;
    TImportPage m_shownPage = TImportPage::Welcome;
    bool m_prepared = false;
    bool m_preparing = false;
    bool m_running = false;
    // The step of the run in progress, named by an end at the termination bound.
    std::unique_ptr<TRunningStep> m_runningLine;
    // The bar covers the whole run: each step of the list that runs takes an equal part of it, and
    // it never goes back (the step's own line shows the step's percent).
    int m_barSteps = 0;
    int m_barStep = -1;
    int m_barValue = 0;
    bool m_closeRequested = false;
    bool m_filling = false;
    bool m_waitCursor = false;
    QList<TDomNode> m_workTypeNodes;
    QList<TDomNode> m_folderNodes;
    // The line the folder tree shows while a chosen folder is walked (progress of the walk).
    QTreeWidgetItem *m_walkLine = nullptr;
    QHash<QPushButton *, QAction *> m_buttonActions;
    QHash<QPushButton *, QList<QMetaObject::Connection>> m_buttonLinks;
    QWidget *m_sheets[10] = {};
};
