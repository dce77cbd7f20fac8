// The site page: the first page of the main window. It lists the managed sites, starts and stops
// viewing through the built-in HTTP server, opens the browser, and runs imports, editors, deletes.
#pragma once

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "uTDModWebServer.h"
#include "uTQManage.h"
#include "uTQSitePageServices.h"

// The main window's busy events (the page broadcasts them to every top-level form) and the event
// that closes the page.
constexpr QEvent::Type KSitePageBusyOnEvent = static_cast<QEvent::Type>(QEvent::User + 201);
constexpr QEvent::Type KSitePageBusyOffEvent = static_cast<QEvent::Type>(QEvent::User + 202);
constexpr QEvent::Type KSitePageCloseEvent = static_cast<QEvent::Type>(QEvent::User + 203);

// The word that marks a temporary start; it counts only as a whole argument.
inline constexpr const char *KSitePageTemporaryWord = "aivcneuldjfjrcxz";

// What the page takes from outside. The program leaves everything empty; tests set what they watch.
struct TSitePageOptions {
    QStringList arguments;                                        // empty: QCoreApplication::arguments()
    std::function<std::unique_ptr<TTDModWebServer>()> serverFactory;  // empty: the program's server
    ISitePageLauncherPtr launcher;                                // empty: TQtSitePageLauncher
    std::function<ICadCheckerPtr()> cadCheckerFactory;            // empty: TTavrinCadChecker
    std::function<void()> endApplication;                         // empty: closes the top-level window
    QString programFileName;                                      // empty: the running executable's name
};

// The site page "TTFrmManageSite". States: 0 being created, 1 created (waiting for the first
// timer tick), 2 running (the server module exists), 3 closing.
class TTFrmManageSite : public QWidget {
    Q_OBJECT
public:
    explicit TTFrmManageSite(QWidget *parent = nullptr, TSitePageOptions options = {});
    ~TTFrmManageSite() override;

    // Keeps the site list and makes the page its add and change handler.
    void SetManageManager(IManageManagerPtr manager);
    IManageManagerPtr GetManageManager() const { return m_manager; }
    // The windows the page opens (null: every window shows that it is not available yet).
    void SetServices(ISitePageServicesPtr services);
    ISitePageServicesPtr GetServices() const { return m_services; }

    int State() const { return m_state; }
    // The server module (null before the first tick and after the page closed).
    TTDModWebServer *WebServer() const { return m_server.get(); }
    // True while "閲覧の終了" stops the server on its own thread.
    bool ServerStopping() const { return m_stopping->load(); }

    // The per-file verification file of a check list's "file" attribute: the first medium folder
    // of the site holding DOC/KORVELCHK_A.XML for "\DOC\A.XML" (CheckResultFiles). Empty when the
    // attribute names no file or would leave the site.
    static QString CheckResultPath(const QString &siteFolder, const QString &fileAttribute);
    // The explanation of a start result; empty for results without one.
    static QString BrowserErrorText(int result);

    // --- components
    QFrame *TPalMain = nullptr;
    QGroupBox *TGbxSiteList = nullptr;
    QTreeWidget *TLstVwSite = nullptr;
    // Under the list while sites are listed but none is selected (the site buttons are greyed).
    QLabel *TLblSelectSite = nullptr;
    QGroupBox *TGbxView = nullptr;
    QToolButton *TButLook = nullptr;
    QToolButton *TButBrowser = nullptr;
    QGroupBox *TGbxImport = nullptr;
    QToolButton *TButImport = nullptr;
    QToolButton *TButImportFile = nullptr;
    QGroupBox *TGbxSite = nullptr;
    QToolButton *TButEditWorkXml = nullptr;
    QToolButton *TButDelete = nullptr;
    QToolButton *Button1 = nullptr;
    QToolButton *TButEnd = nullptr;
    QTimer *TTimerView = nullptr;

    // --- actions
    QAction *ActionViewStart = nullptr;
    QAction *ActionViewEnd = nullptr;
    QAction *ActionLaunchBrowser = nullptr;
    QAction *ActionImportXML = nullptr;
    QAction *ActionImportFolder = nullptr;
    QAction *ActionManageEdit = nullptr;
    QAction *ActionManageEditSite = nullptr;
    QAction *ActionManageDelete = nullptr;
    QAction *ActionManageViewDataChk = nullptr;
    QAction *ActionShowManageList = nullptr;
    QAction *ActionApplicationExit = nullptr;

    // --- handlers (the actions call them; tests may call the timer and list handlers directly)
    void TTimerViewTimer();
    void TLstVwSiteClick();
    void TLstVwSiteDblClick();
    void ActionViewStartExecute();
    void ActionViewEndExecute();
    void ActionLaunchBrowserExecute();
    void ActionImportXMLExecute();
    void ActionImportFolderExecute();
    void ActionManageEditExecute();
    void ActionManageEditSiteExecute();
    void ActionManageDeleteExecute();
    void ActionManageViewDataChkExecute();
    void ActionShowManageListExecute();
    void ActionApplicationExitExecute();

    // Add and change handlers of the site list.
    void AddSiteLine(IManageManager *sender, const IManageItemPtr &item, bool &cancel);
    void UpdateSiteLine(IManageManager *sender, const IManageItemPtr &item);

    // The restart from a program copy in the work folder (edition 2 only); true when it ran.
    bool TemporaryStart();

protected:
    void closeEvent(QCloseEvent *event) override;
    void customEvent(QEvent *event) override;

private:
    class TTimerPause;

    void FormCreate();
    void FormClose();
    void BuildComponents();
    QAction *MakeAction(const char *name, const char *caption, const char *hint, const char *category);
    IManageItemPtr SelectedSite() const;
    QTreeWidgetItem *LineOf(int index) const;
    void FillLine(QTreeWidgetItem *line, const IManageItemPtr &item);
    void SizeColumnsToHeaders();
    void SelectSiteByFolder(const QString &folder);
    void SetLookAction(QAction *action, bool bold);
    void UpdateStoppedActions(const IManageItemPtr &site);
    // Shows the hint to choose a site exactly while the site actions wait for a selection.
    void UpdateSelectionHint();
    // Logs the site folders killed imports left in the data folders and offers to delete them.
    void OfferAbandonedSiteRemoval();
    // Removes the folder of a new site whose import did not end with OK; says so when it stays.
    void removeNewSite(const IManageItemPtr &site);
    // Says on the import action (tool tip, status tip) why it is greyed; a new reason also goes
    // to the status bar once.
    void ExplainImportState();
    bool IsAdministrator() const;
    void EndApplication();
    void HandleUnhandled();
    ISitePageServices &Services();

    TSitePageOptions m_options;
    IManageManagerPtr m_manager;
    ISitePageServicesPtr m_services;
    std::unique_ptr<TTDModWebServer> m_server;
    // "閲覧の終了" stops the server on a thread of its own, so the window keeps answering.
    std::thread m_stopThread;
    // Set while 閲覧の終了 runs; shared with the thread that stops the server (which may outlive
    // the page).
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    // Waits for a stop begun by "閲覧の終了" to end.
    void JoinStop();
    int m_state = 0;
    bool m_ending = false;
    QString m_importReason; // the reason last shown for a greyed import
};
