#include "uTFrmMain.h"

#include "uTFrmDataCheckView.h"
#include "uTFrmImportWizard.h"
#include "uTFrmManageEditor.h"

#include "uTFrmConfig.h"
#include "uTFrmManageSite.h"
#include "uTFrmVersion.h"
#include "uTFrmXmlEdit.h"
#include "uTQApplication.h"
#include "uTQBusy.h"
#include "uTQKorvel.h"
#include "uTQModCommon.h"
#include "uTQXmlParserProbe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

static void initResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(korvel);
        return true;
    }();
    Q_UNUSED(done);
}

bool IsTemporaryStart(const QStringList &arguments)
{
    return arguments.mid(1).contains(QString::fromLatin1(KTemporaryStartWord));
}

bool IsTemporaryProgramCopy(const QString &programFolder, const QString &tempFolder)
{
    if (programFolder.isEmpty() || tempFolder.isEmpty())
        return false;
    const QString program = QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath());
    const QString temp = QDir::cleanPath(QFileInfo(tempFolder).absoluteFilePath());
    const QFileInfo programInfo(program);
    if (!programInfo.isDir() || programInfo.isSymLink())
        return false;
    // No link anywhere on the way: the resolved path must be the path itself.
    if (programInfo.canonicalFilePath() != program || QFileInfo(temp).canonicalFilePath() != temp)
        return false;
    const QString relative = QDir(temp).relativeFilePath(program);
    if (relative.isEmpty() || relative == QLatin1String(".") || relative.startsWith(QLatin1String("..")))
        return false;
    const QString first = relative.section(QLatin1Char('/'), 0, 0);
    return first.startsWith(QLatin1String("{KORVEL"));
}

// --- Site page windows -------------------------------------------------------------------------

static_assert(KSitePageBusyOnEvent == KBusyOnEvent && KSitePageBusyOffEvent == KBusyOffEvent);

// The windows the site page opens; their unhandled failures go to the log like every other one.
class TMainSitePageServices : public TUnavailableSitePageServices {
public:
    TMainSitePageServices() : TUnavailableSitePageServices([] { LogCurrentException(); }) {}
    void OpenXmlTableEditor(QWidget *owner, const QString &configFolder, const QString &workInfoPath) override
    {
        ShowXmlTableEditor(owner, configFolder, workInfoPath);
    }
    void OpenCheckResults(QWidget *owner, const TCheckResultsRequest &request) override
    {
        TDataCheckViewerRequest viewer;
        viewer.cadChecker = request.cadChecker;
        viewer.checkListPath = request.checkListPath;
        viewer.checkResults = request.checkResults;
        ShowDataCheckViewer(owner, viewer);
    }
    bool OpenImportWizard(QWidget *owner, const TImportWizardRequest &request) override
    {
        TImportWizardSettings settings;
        settings.site = request.site;
        settings.siteFolder = request.siteFolder;
        settings.configFolder = request.configFolder;
        settings.programFolder = request.programFolder;
        settings.workFolder = request.workFolder;
        settings.cadRecordFolder = request.cadRecordFolder;
        settings.productName = request.productName;
        settings.productVersion = request.productVersion;
        settings.importKind = request.importKind;
        settings.dataCheckOffered = request.dataCheckOffered;
        settings.cadCheckOffered = request.cadCheckOffered;
        return ShowImportWizard(owner, settings);
    }
    void OpenManageEditor(QWidget *owner, const TManageEditorRequest &request) override
    {
        TManageEditorOptions options;
        // The editor's reference folders come in through the folder import wizard.
        options.importWizard = [](QWidget *wizardOwner, const TManageImportRequest &import) {
            TImportWizardSettings settings;
            settings.site = import.site;
            settings.siteFolder = import.siteFolder;
            settings.configFolder = import.configFolder;
            settings.programFolder = import.programFolder;
            settings.workFolder = import.workFolder;
            settings.importKind = import.importKind;
            return ShowImportWizard(wizardOwner, settings);
        };
        ::OpenManageEditor(owner, request.site, request.programFolder, request.configFolder, request.workFolder,
                           options);
    }
};

// --- Main window -------------------------------------------------------------------------------

TTFrmMain::TTFrmMain(const TMainWindowOptions &options, QWidget *parent)
    : QMainWindow(parent), m_options(options)
{
    initResources();
    setObjectName(QStringLiteral("TTFrmMain"));
    resize(900, 640);
    m_temporary = IsTemporaryStart(m_options.arguments);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(0);
    TTubMain = new QTabBar(central);
    TTubMain->setObjectName(QStringLiteral("TTubMain"));
    TTubMain->setExpanding(false);
    TTubMain->setDrawBase(true);
    TFrmPanel = new TFormPanel(central);
    TFrmPanel->setObjectName(QStringLiteral("TFrmPanel"));
    layout->addWidget(TTubMain);
    layout->addWidget(TFrmPanel, 1);
    setCentralWidget(central);

    TSbarMain = statusBar();
    TSbarMain->setObjectName(QStringLiteral("TSbarMain"));
    m_statusPanel0 = new QLabel(TSbarMain);
    m_statusPanel0->setObjectName(QStringLiteral("TSbarMainPanel0"));
    m_statusPanel0->setMinimumWidth(120);
    m_statusHint = new QLabel(TSbarMain);
    m_statusHint->setObjectName(QStringLiteral("TSbarMainHint"));
    TSbarMain->addWidget(m_statusPanel0);
    TSbarMain->addWidget(m_statusHint, 1);

    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) { RestoreFromTray(); });

    const auto makeAction = [this](const char *name, const char *caption, const char *hint) {
        auto *action = new QAction(QString::fromUtf8(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        action->setStatusTip(QString::fromUtf8(hint));
        action->setToolTip(QString::fromUtf8(hint));
        return action;
    };
    ActionShowManage = makeAction("ActionShowManage", "管理(&M)", "データの管理を行ないます。");
    ActionShowConfig = makeAction("ActionShowConfig", "設定(&C)", "各種設定を行ないます。");
    ActionShowVersion = makeAction("ActionShowVersion", "バージョン情報(&V)",
                                   "バージョンやソフトに関する情報を表示します。");
    ActionManagerTab = {ActionShowManage, ActionShowConfig, ActionShowVersion};
    for (int i = 0; i < ActionManagerTab.size(); ++i)
        connect(ActionManagerTab[i], &QAction::triggered, this, [this, i] { ShowPage(i); });
    // Copies its own hint into the status text; it has none, so running it clears the text.
    ActionShowStatusMessage = new QAction(QString::fromUtf8("ステータスバーにメッセージを表示する。"), this);
    ActionShowStatusMessage->setObjectName(QStringLiteral("ActionShowStatusMessage"));
    connect(ActionShowStatusMessage, &QAction::triggered, this, [this] {
        m_statusHint->setText(ActionShowStatusMessage->statusTip());
    });

    connect(TTubMain, &QTabBar::currentChanged, this, &TTFrmMain::TTubMainChange);

    FormCreate();
}

TTFrmMain::~TTFrmMain()
{
    QWidget *page = TFrmPanel->GetDockedForm();
    TFrmPanel->DockForm(nullptr);
    delete page;
}

void TTFrmMain::FormCreate()
{
    // Without the managers the site page cannot work, but the settings and version pages can:
    // they show what is wrong and the log.
    QString failure;
    try {
        CreateApplicationManagers();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        LogCurrentException();
    } catch (...) {
        failure = QString::fromUtf8("不明な例外です。");
        LogCurrentException();
    }
    try {
        const IApplicationInfoPtr info = ApplicationInfo();
        const QString title = info ? info->GetTitle() : QString();
        setWindowTitle(title);
        QGuiApplication::setApplicationDisplayName(title);
        SetMessageBoxTitle(title);
        TrayIcon->setToolTip(title);
        if (m_temporary)
            m_statusPanel0->setText(QString::fromUtf8("テンポラリ起動"));

        {
            const QSignalBlocker blocker(TTubMain);
            while (TTubMain->count() > 0)
                TTubMain->removeTab(0);
            for (QAction *action : ActionManagerTab) {
                const int index = TTubMain->addTab(action->text());
                TTubMain->setTabToolTip(index, action->toolTip());
            }
            TTubMain->setCurrentIndex(0);
        }
        if (failure.isEmpty()) {
            ActionManagerTab.first()->trigger();
        } else {
            const int site = ActionManagerTab.indexOf(ActionShowManage);
            const int version = ActionManagerTab.indexOf(ActionShowVersion);
            TTubMain->setTabEnabled(site, false);
            TTubMain->setTabToolTip(site, QString::fromUtf8("起動時のエラーのため、データの管理は使えません。"));
            {
                const QSignalBlocker blocker(TTubMain);
                TTubMain->setCurrentIndex(version);
            }
            ActionShowVersion->trigger();
            // One message, once the window is up, naming what is at fault.
            QTimer::singleShot(0, this, [failure] {
                ShowErrorMessage(QString::fromUtf8("起動時にエラーが発生しました。") + QStringLiteral("\r\n") + failure
                                 + QStringLiteral("\r\n\r\n")
                                 + QString::fromUtf8("データの管理は使えません。設定とバージョン情報のページをお使いください。"));
            });
        }

        ProbeXmlParser(RunningInfo());

        const QIcon icon(QStringLiteral(":/TASKBAR"));
        TrayIcon->setIcon(icon);
        setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    } catch (...) {
        LogCurrentException();
    }
}

bool TTFrmMain::RaiseFromOtherStart(const QString &title)
{
    if (title != windowTitle())
        return false;
    if (isMinimized() || !isVisible())
        RestoreFromTray();
    raise();
    activateWindow();
    return true;
}

void TTFrmMain::RestoreFromTray()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    showNormal();
    raise();
    activateWindow();
    TrayIcon->hide();
    setFocus(Qt::ActiveWindowFocusReason);
}

void TTFrmMain::CloseDockedPage()
{
    QWidget *page = TFrmPanel->GetDockedForm();
    if (!page)
        return;
    page->close();
    TFrmPanel->DockForm(nullptr);
    delete page;
}

void TTFrmMain::TTubMainChange(int index)
{
    const TBusyScope busy;
    try {
        CloseDockedPage();
    } catch (...) {
        LogCurrentException();
    }
    if (index >= 0 && index < ActionManagerTab.size())
        ActionManagerTab[index]->trigger();
}

QWidget *TTFrmMain::CreatePage(int action)
{
    if (m_options.pageFactory)
        return m_options.pageFactory(action, this);
    const IApplicationInfoPtr info = ApplicationInfo();
    switch (action) {
    case 0: {
        auto *page = new TTFrmManageSite(this);
        page->SetServices(std::make_shared<TMainSitePageServices>());
        page->SetManageManager(info ? info->GetManageManager() : nullptr);
        return page;
    }
    case 1:
        return CreateConfigPage(this);
    case 2: {
        auto *page = new TTFrmVersion(this);
        page->SetRunningInfo(RunningInfo());
        page->SetInfoFolder(info ? info->GetSystemConfigFolder() : QString());
        return page;
    }
    default:
        return nullptr;
    }
}

void TTFrmMain::ShowPage(int action)
{
    ActionShowStatusMessage->trigger();
    // Exactly one page at a time: the old one goes before the new one is made.
    CloseDockedPage();
    QWidget *page = CreatePage(action);
    if (!page)
        return;
    TFrmPanel->DockForm(page);
    emit PageShown(action, page);
}

void TTFrmMain::SetBusy(bool on)
{
    // The cursor is not a counter: one wait cursor at most, however often "on" arrives.
    if (on && !m_busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!on && m_busy)
        QApplication::restoreOverrideCursor();
    m_busy = on;
    TTubMain->setEnabled(!on);
}

bool TTFrmMain::event(QEvent *event)
{
    if (event->type() == QEvent::StatusTip) {
        m_statusHint->setText(static_cast<QStatusTipEvent *>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TTFrmMain::customEvent(QEvent *event)
{
    if (event->type() == KBusyOnEvent)
        SetBusy(true);
    else if (event->type() == KBusyOffEvent)
        SetBusy(false);
    else
        QMainWindow::customEvent(event);
}

void TTFrmMain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !m_closed)
        TrayIcon->show();
}

void TTFrmMain::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (m_closed)
        return;
    m_closed = true;
    try {
        CloseDockedPage();
    } catch (...) {
        LogCurrentException();
    }
    TrayIcon->hide();
    SetBusy(false);

    const IApplicationInfoPtr info = ApplicationInfo();
    const QString programFolder = info ? info->GetProgramFolder() : QString();
    // The work folder area: the temporary folder that holds this run's work folder.
    const QString tempFolder = info ? QFileInfo(info->GetWorkFolder()).absolutePath() : QString();
    ReleaseApplicationManagers();

    if (m_temporary) {
        hide();
        // Only a program copy of a run's work folder is removed; the running program file goes
        // with it (a running executable may be unlinked here).
        if (IsTemporaryProgramCopy(programFolder, tempFolder))
            DeleteDirectory(programFolder);
        else
            qWarning("KORVEL: the program folder %s is not a temporary program copy; it is left as it is.",
                     qUtf8Printable(programFolder));
    }
}
