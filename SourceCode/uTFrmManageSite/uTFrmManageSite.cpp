/*
 * Runs the site page: a list of the manager's sites, with actions to view one through a local web
 * server and a browser, and to import, edit, delete and show the data-check results of sites. A
 * timer drives the page. The first tick after construction fills the list, creates the server,
 * offers to remove folders left by interrupted imports, and may start a copy of the program from
 * the work folder and end this one. Later ticks enable each action from the server state, the stop
 * flag and the selected site. The manager's add and change callbacks keep the list lines in step
 * with its items, and a selection in the list is written back to the manager. Stopping the server
 * runs on its own thread, guarded by a shared flag, and closing hands the server and that thread
 * on together.
 */
#include "uTFrmManageSite.h"

#include "uTQBackgroundWork.h"
#include "uTQDataLocate.h"
#include "uTQError.h"
#include "uTQFormBroadcast.h"
#include "uTQImportCommon.h"
#include "uTQImportSite.h"
#include "uTQKorvel.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"
#include "uTQUser.h"
#include "uTQXml.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QRegularExpression>
#include <QStatusTipEvent>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

// Line break placed between the parts of the messages, log entries and tool tips built here.
const QString kCrLf = QStringLiteral("\r\n");
// Name of the data-check list in a site folder; like the CAD list below, it is looked up with
// fileIn, so a differently cased name on disk is still found.
const char kCheckListName[] = "KORVELCHKLIST.XML";
const char kCadCheckListName[] = "KORVELCHKCADLIST.XML";
// Subfolder of a site folder that holds the CAD check list, as built by cadCheckFolderOf.
const char kCheckCadFolderName[] = "CheckCad";

// Turns the UTF-8 literals of this file, its Japanese captions and messages, into QString.
QString U(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Busy on for the lifetime of the object.
struct TPageBusy {
    // The busy-on event is broadcast on construction and busy-off on destruction, so the pair
    // stays balanced even when the guarded code throws.
    TPageBusy() { BroadcastToForms(KSitePageBusyOnEvent); }
    ~TPageBusy() { BroadcastToForms(KSitePageBusyOffEvent); }
    // Not copyable: a copy would broadcast a second busy-off.
    TPageBusy(const TPageBusy &) = delete;
    TPageBusy &operator=(const TPageBusy &) = delete;
};

// An override cursor for the lifetime of the object.
struct TCursorScope {
    // Each override cursor set here is restored by the destructor, also on an exception, so nested
    // scopes unwind in order on Qt's cursor stack.
    explicit TCursorScope(Qt::CursorShape shape) { QApplication::setOverrideCursor(shape); }
    ~TCursorScope() { QApplication::restoreOverrideCursor(); }
    TCursorScope(const TCursorScope &) = delete;
    TCursorScope &operator=(const TCursorScope &) = delete;
};

QString withSlash(const QString &folder)
{
    // Appends one '/' unless the folder already ends with it; e.g. "/data/site" becomes
    // "/data/site/", and an empty folder becomes "/".
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The file of a folder: the exact name, else the entry matching it ignoring letter case.
QString fileIn(const QString &folder, const char *name)
{
    const QString exact = withSlash(folder) + QLatin1String(name);
    // The exact name is tried first, so GetRealFileName is consulted only when that path does not
    // exist.
    if (QFileInfo::exists(exact))
        return exact;
    const QString real = GetRealFileName(exact);
    // An empty result from GetRealFileName falls back to the exact path, so callers always get a
    // path to test and never an empty string.
    return real.isEmpty() ? exact : withSlash(folder) + real;
}

bool isFile(const QString &path)
{
    const QFileInfo info(path);
    // A symbolic link is refused even when its target is a file, so a check list is never read
    // through a link.
    return info.isFile() && !info.isSymLink();
}

// Gives the button one action (a tool button with more than one shows a menu arrow).
void setButtonAction(QToolButton *button, QAction *action)
{
    // SetLookAction reaches here on timer ticks, so an unchanged default action returns at once;
    // otherwise all actions are removed first so that the button keeps exactly one.
    if (button->defaultAction() == action)
        return;
    for (QAction *old : button->actions())
        button->removeAction(old);
    button->setDefaultAction(action);
}

// The site's CAD check folder, without creating it.
QString cadCheckFolderOf(const IManageItemPtr &site)
{
    // Only a path is built; nothing checks or creates the folder, and fileIn then looks for the
    // CAD check list inside it.
    return withSlash(site->GetFolder()) + QLatin1String(kCheckCadFolderName);
}

bool entryExists(const QString &path)
{
    struct stat st;
    // lstat does not follow links, unlike QFileInfo::exists, so a dangling symbolic link at the
    // path still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Copies a folder tree: streamed file copies, symbolic links skipped, existing files replaced.
bool copyFolderTree(const QString &source, const QString &target)
{
    const QFileInfo from(source);
    // The source must be a real folder; a linked folder is refused, so the copy stays inside the
    // tree it was given.
    if (!from.isDir() || from.isSymLink())
        return false;
    // mkpath also succeeds when the target already exists, so the copy merges into an earlier one
    // and replaces its files.
    if (!QDir().mkpath(target))
        return false;
    // Hidden and system entries are included, and sorting by name keeps the copy order the same
    // from run to run.
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // Links inside the tree are neither followed nor recreated.
        if (entry.isSymLink())
            continue;
        const QString to = withSlash(target) + entry.fileName();
        if (entry.isDir()) {
            // The first failure ends the whole copy with false; files copied until then stay in
            // the target.
            if (!copyFolderTree(entry.absoluteFilePath(), to))
                return false;
        } else if (entry.isFile()) {
            // Entries that are neither folders nor files fall through and are not copied.
            if (!CopyFileReplace(entry.absoluteFilePath(), to))
                return false;
        }
    }
    return true;
}

IConfigurationPtr currentConfiguration()
{
    // Walks from the application info through the user manager and the current user to the
    // configuration, giving null as soon as any step is missing, so callers test only the result.
    const IApplicationInfoPtr info = ApplicationInfo();
    const IUserManagerPtr users = info ? info->GetUserManager() : nullptr;
    const IUserItemPtr user = users ? users->GetCurrentUser() : nullptr;
    return user ? user->GetConfiguration() : nullptr;
}

} // namespace

// Switches the page's timer off for its lifetime and on again afterwards while the page runs.
class TTFrmManageSite::TTimerPause {
public:
    // The timer stops at once, so no tick changes the actions while a modal import or edit is
    // open.
    explicit TTimerPause(TTFrmManageSite *page) : m_page(page) { page->TTimerView->stop(); }
    ~TTimerPause()
    {
        // The QPointer lets the destructor see whether the page was destroyed meanwhile; the timer
        // restarts only in the running state 2 and not once the application is ending.
        if (m_page && m_page->m_state == 2 && !m_page->m_ending)
            m_page->TTimerView->start();
    }
    TTimerPause(const TTimerPause &) = delete;
    TTimerPause &operator=(const TTimerPause &) = delete;

private:
    QPointer<TTFrmManageSite> m_page;
};

// Fills unset options from the running process before the widgets are built; FormCreate then
// leaves the page in state 1, where the first timer tick loads the list.
TTFrmManageSite::TTFrmManageSite(QWidget *parent, TSitePageOptions options)
    : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("TTFrmManageSite"));
    if (m_options.arguments.isEmpty())
        m_options.arguments = QCoreApplication::arguments();
    if (!m_options.launcher)
        m_options.launcher = std::make_shared<TQtSitePageLauncher>();
    if (m_options.programFileName.isEmpty())
        m_options.programFileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Default services from the start, so the handlers work even when SetServices is never called.
    m_services = CreateDefaultSitePageServices();
    BuildComponents();
    FormCreate();
}

TTFrmManageSite::~TTFrmManageSite()
{
    // State 3 means FormClose already ran from closeEvent. Otherwise it runs here, so the stop
    // thread is moved away rather than destroyed while joinable, which would end the program.
    if (m_state != 3)
        FormClose();
}

void TTFrmManageSite::SetManageManager(IManageManagerPtr manager)
{
    // The previous manager's callbacks are cleared first, so it can no longer call into this page.
    if (m_manager) {
        m_manager->SetOnAdd(nullptr);
        m_manager->SetOnChange(nullptr);
    }
    m_manager = std::move(manager);
    if (!m_manager)
        return;
    // AddSiteLine may set cancel to stop the manager from adding; both lambdas capture this, which
    // is why FormClose clears them again.
    m_manager->SetOnAdd([this](IManageManager *sender, const IManageItemPtr &item, bool &cancel) {
        AddSiteLine(sender, item, cancel);
    });
    m_manager->SetOnChange([this](IManageManager *sender, const IManageItemPtr &item) { UpdateSiteLine(sender, item); });
}

void TTFrmManageSite::SetServices(ISitePageServicesPtr services)
{
    // A null argument restores the defaults rather than leaving the page without services.
    m_services = services ? std::move(services) : CreateDefaultSitePageServices();
}

ISitePageServices &TTFrmManageSite::Services()
{
    // Recreates the defaults when they are missing, so the returned reference is never to a null
    // object.
    if (!m_services)
        m_services = CreateDefaultSitePageServices();
    return *m_services;
}

void TTFrmManageSite::HandleUnhandled()
{
    // Anything the exception handler itself throws is swallowed: this is called from catch blocks
    // and slots, where a second exception must not escape.
    try {
        Services().HandleCurrentException();
    } catch (...) {
    }
}

// --- Components --------------------------------------------------------------------------------

QAction *TTFrmManageSite::MakeAction(const char *name, const char *caption, const char *hint, const char *category)
{
    // Each action is owned by the page, starts disabled until the timer enables it, and carries
    // its menu category as a property; the hint may be null.
    auto *action = new QAction(U(caption), this);
    action->setObjectName(QString::fromLatin1(name));
    if (hint) {
        // "short|long": the short part is the tool tip, the long part the status text.
        const QString text = U(hint);
        // With no '|' in the hint, both sections are the whole hint, so tool tip and status text
        // are equal; the exit hint gives a short tool tip and a longer status text.
        action->setToolTip(text.section(QLatin1Char('|'), 0, 0));
        action->setStatusTip(text.section(QLatin1Char('|'), -1));
    }
    action->setProperty("category", U(category));
    action->setEnabled(false);
    addAction(action);
    return action;
}

void TTFrmManageSite::BuildComponents()
{
    ActionViewStart = MakeAction("ActionViewStart", "閲覧の開始(&S)", "閲覧を開始します。", "閲覧");
    ActionViewEnd = MakeAction("ActionViewEnd", "閲覧の終了(&C)", "閲覧を終了します。", "閲覧");
    ActionLaunchBrowser = MakeAction("ActionLaunchBrowser", "ブラウザの起動(&B)", "ブラウザを起動します。", "閲覧");
    ActionImportXML = MakeAction("ActionImportXML", "成果品情報の取り込み(&I)", nullptr, "取込み");
    ActionImportFolder = MakeAction("ActionImportFolder", "フォルダ情報の追加(&F)", nullptr, "取込み");
    ActionManageEdit = MakeAction("ActionManageEdit", "編集(&E)", nullptr, "管理情報");
    ActionManageEditSite = MakeAction("ActionManageEditSite", "編集(&E)", "閲覧情報を含めた管理情報の編集を行ないます。", "管理情報");
    ActionManageDelete = MakeAction("ActionManageDelete", "削除(&D)", "管理情報を削除します。", "管理情報");
    ActionManageViewDataChk = MakeAction("ActionManageViewDataChk", "データチェック結果(&R)",
                                         "取込時のデータチェック結果を表示します。", "管理情報");
    ActionShowManageList = MakeAction("ActionShowManageList", "管理情報一覧の表示", nullptr, "画面操作");
    // The only action enabled from the start; the timer never changes it.
    ActionShowManageList->setEnabled(true);
    ActionApplicationExit = MakeAction("ActionApplicationExit", "終了(&X)", "終了|アプリケーションを終了します。", "ファイル");

    // The connection uses the page as its context object, so it ends with the page and a later
    // trigger calls nothing.
    const auto bind = [this](QAction *action, void (TTFrmManageSite::*handler)()) {
        // No failure may leave a slot: what a handler does not catch goes to the program's handler.
        connect(action, &QAction::triggered, this, [this, handler] {
            try {
                (this->*handler)();
            } catch (...) {
                HandleUnhandled();
            }
        });
    };
    bind(ActionViewStart, &TTFrmManageSite::ActionViewStartExecute);
    bind(ActionViewEnd, &TTFrmManageSite::ActionViewEndExecute);
    bind(ActionLaunchBrowser, &TTFrmManageSite::ActionLaunchBrowserExecute);
    bind(ActionImportXML, &TTFrmManageSite::ActionImportXMLExecute);
    bind(ActionImportFolder, &TTFrmManageSite::ActionImportFolderExecute);
    bind(ActionManageEdit, &TTFrmManageSite::ActionManageEditExecute);
    bind(ActionManageEditSite, &TTFrmManageSite::ActionManageEditSiteExecute);
    bind(ActionManageDelete, &TTFrmManageSite::ActionManageDeleteExecute);
    bind(ActionManageViewDataChk, &TTFrmManageSite::ActionManageViewDataChkExecute);
    bind(ActionShowManageList, &TTFrmManageSite::ActionShowManageListExecute);
    bind(ActionApplicationExit, &TTFrmManageSite::ActionApplicationExitExecute);

    // TButLook is made without an action and gets one from SetLookAction; TButEditWorkXml may have
    // its action replaced in FormCreate.
    const auto makeButton = [](QWidget *parent, const char *name, QAction *action) {
        auto *button = new QToolButton(parent);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(30);
        if (action)
            button->setDefaultAction(action);
        return button;
    };

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    TPalMain = new QFrame(this);
    TPalMain->setObjectName(QStringLiteral("TPalMain"));
    outer->addWidget(TPalMain);

    auto *main = new QHBoxLayout(TPalMain);
    TGbxSiteList = new QGroupBox(U("管理情報一覧"), TPalMain);
    TGbxSiteList->setObjectName(QStringLiteral("TGbxSiteList"));
    auto *listLayout = new QVBoxLayout(TGbxSiteList);
    // The site list is flat, allows a single row selection and cannot be edited; each line keeps
    // its manager index in the user role of column 0.
    TLstVwSite = new QTreeWidget(TGbxSiteList);
    TLstVwSite->setObjectName(QStringLiteral("TLstVwSite"));
    TLstVwSite->setRootIsDecorated(false);
    TLstVwSite->setItemsExpandable(false);
    TLstVwSite->setSelectionMode(QAbstractItemView::SingleSelection);
    TLstVwSite->setSelectionBehavior(QAbstractItemView::SelectRows);
    TLstVwSite->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TLstVwSite->setAllColumnsShowFocus(true);
    TLstVwSite->setUniformRowHeights(true);
    // Columns keep the widths set by SizeColumnsToHeaders and resizeColumnToContents, instead of
    // the last one stretching.
    TLstVwSite->header()->setStretchLastSection(false);
    listLayout->addWidget(TLstVwSite);
    TLblSelectSite = new QLabel(U("現場を選択してください。"), TGbxSiteList);
    TLblSelectSite->setObjectName(QStringLiteral("TLblSelectSite"));
    TLblSelectSite->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    // UpdateSelectionHint shows this only while sites are listed and none is selected.
    TLblSelectSite->hide();
    listLayout->addWidget(TLblSelectSite);
    // Selection changes drive TLstVwSiteClick, not clicks, so keyboard moves and a cleared
    // selection reach the manager too.
    connect(TLstVwSite, &QTreeWidget::itemSelectionChanged, this, &TTFrmManageSite::TLstVwSiteClick);
    // A double-click starts viewing, unless the server already runs.
    connect(TLstVwSite, &QTreeWidget::itemDoubleClicked, this, [this] { TLstVwSiteDblClick(); });
    main->addWidget(TGbxSiteList, 1);

    // The button column is at least 200 pixels wide and wider when its captions need it, so
    // that no button reaches over its group's frame.
    auto *side = new QWidget(TPalMain);
    side->setMinimumWidth(200);
    side->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);

    TGbxView = new QGroupBox(U("閲覧"), side);
    TGbxView->setObjectName(QStringLiteral("TGbxView"));
    auto *viewLayout = new QVBoxLayout(TGbxView);
    TButLook = makeButton(TGbxView, "TButLook", nullptr);
    // Stays disabled until the timer gives it the start-view or end-view action.
    TButLook->setEnabled(false);
    TButBrowser = makeButton(TGbxView, "TButBrowser", ActionLaunchBrowser);
    viewLayout->addWidget(TButLook);
    viewLayout->addWidget(TButBrowser);
    sideLayout->addWidget(TGbxView);

    TGbxImport = new QGroupBox(U("取込み"), side);
    TGbxImport->setObjectName(QStringLiteral("TGbxImport"));
    auto *importLayout = new QVBoxLayout(TGbxImport);
    TButImport = makeButton(TGbxImport, "TButImport", ActionImportXML);
    TButImportFile = makeButton(TGbxImport, "TButImportFile", ActionImportFolder);
    importLayout->addWidget(TButImport);
    importLayout->addWidget(TButImportFile);
    sideLayout->addWidget(TGbxImport);

    // The site group lays out the buttons its edition shows, inside its frame below the title.
    TGbxSite = new QGroupBox(U("管理情報"), side);
    TGbxSite->setObjectName(QStringLiteral("TGbxSite"));
    auto *siteLayout = new QVBoxLayout(TGbxSite);
    TButEditWorkXml = makeButton(TGbxSite, "TButEditWorkXml", ActionManageEdit);
    TButDelete = makeButton(TGbxSite, "TButDelete", ActionManageDelete);
    Button1 = makeButton(TGbxSite, "Button1", ActionManageViewDataChk);
    siteLayout->addWidget(TButEditWorkXml);
    siteLayout->addWidget(TButDelete);
    siteLayout->addWidget(Button1);
    sideLayout->addWidget(TGbxSite);

    sideLayout->addStretch(1);
    TButEnd = makeButton(side, "TButEnd", ActionApplicationExit);
    sideLayout->addWidget(TButEnd);
    main->addWidget(side);

    TTimerView = new QTimer(this);
    TTimerView->setObjectName(QStringLiteral("TTimerView"));
    // 25 ms while the page needs quick updates; a running server slows it to 1000 ms, and
    // UpdateStoppedActions and ActionViewEndExecute set it back.
    TTimerView->setInterval(25);
    connect(TTimerView, &QTimer::timeout, this, &TTFrmManageSite::TTimerViewTimer);
}

void TTFrmManageSite::FormCreate()
{
    const IApplicationInfoPtr info = ApplicationInfo();
    // Without application info the edition counts as 0 and the permission check is skipped too, so
    // only the delete button remains.
    const int edition = info ? info->GetEditionNo() : 0;
    if (edition == 1) {
        // Edition 1 gets the plain editor action; otherwise the site-edit action is used, but only
        // when editing sites is allowed.
        setButtonAction(TButEditWorkXml, ActionManageEdit);
        TButEditWorkXml->show();
    } else if (info && info->CanEditSite()) {
        setButtonAction(TButEditWorkXml, ActionManageEditSite);
        TButEditWorkXml->show();
    } else {
        // Only the delete button: the group shrinks to it.
        TButEditWorkXml->hide();
        // The data-check results button hides along with the edit button.
        Button1->hide();
    }

    // State 0 while the list is set up; state 1 below makes the first timer tick fill the list and
    // create the server.
    m_state = 0;
    TPalMain->setWindowTitle(QString());
    TButLook->setEnabled(false);
    TLstVwSite->setColumnCount(4);
    TLstVwSite->setHeaderLabels({U("No."), U("コード"), U("名称"), U("場所名")});
    // With no lines yet, the columns are sized to their headers so that they do not collapse.
    SizeColumnsToHeaders();
    TTimerView->start();
    m_state = 1;
}

void TTFrmManageSite::JoinStop()
{
    // A default-constructed or already joined thread is not joinable and is skipped. Callers check
    // the stop flag first, so the join meets a thread that has finished or is about to.
    // m_stopThread is never assigned while still joinable.
    if (m_stopThread.joinable())
        m_stopThread.join();
}

void TTFrmManageSite::FormClose()
{
    // The timer stops first, so no tick touches the server while it is handed away.
    TTimerView->stop();
    // The server stops and goes on a thread of its own (after a stop already under way): the
    // pages being built end at once, the answers being written get their grace there, and the
    // sites' documents go to the freeing thread. The window waits for none of it.
    try {
        TTDModWebServer::StopAndFreeLater(std::move(m_server), std::move(m_stopThread));
    } catch (...) {
        HandleUnhandled();
    }
    // Whatever the call took, the page keeps no server afterwards, so later handlers find none.
    m_server.reset();
    m_state = 3;
    // The cleared callbacks, together with state 3, stop the manager from adding lines to a
    // closing page.
    if (m_manager) {
        m_manager->SetOnAdd(nullptr);
        m_manager->SetOnChange(nullptr);
    }
}

void TTFrmManageSite::closeEvent(QCloseEvent *event)
{
    // FormClose runs only once: state 3 guards both this and the destructor.
    if (m_state != 3)
        FormClose();
    QWidget::closeEvent(event);
}

void TTFrmManageSite::customEvent(QEvent *event)
{
    // A broadcast close request goes through close(), so the page is torn down in closeEvent as
    // usual.
    if (event->type() == KSitePageCloseEvent) {
        close();
        return;
    }
    QWidget::customEvent(event);
}

// --- List --------------------------------------------------------------------------------------

void TTFrmManageSite::SizeColumnsToHeaders()
{
    // Each column takes its header's size hint and ignores the lines.
    QHeaderView *header = TLstVwSite->header();
    for (int i = 0; i < TLstVwSite->columnCount(); ++i)
        header->resizeSection(i, header->sectionSizeHint(i));
}

void TTFrmManageSite::FillLine(QTreeWidgetItem *line, const IManageItemPtr &item)
{
    // Column 0 shows the index plus one, padded by EditIntZeroInTo to width 6, so index 0 is shown
    // as number 1. The raw index goes into the user role, which is read by LineOf, by selection
    // and by delete.
    line->setText(0, EditIntZeroInTo(item->GetIndex() + 1, 6));
    line->setText(1, item->GetCode());
    line->setText(2, item->GetName());
    line->setText(3, item->GetSearchKey());
    line->setData(0, Qt::UserRole, item->GetIndex());
}

QTreeWidgetItem *TTFrmManageSite::LineOf(int index) const
{
    // A linear search by the stored index; the lines of unreadable sites store -1.
    for (int i = 0; i < TLstVwSite->topLevelItemCount(); ++i) {
        QTreeWidgetItem *line = TLstVwSite->topLevelItem(i);
        if (line->data(0, Qt::UserRole).toInt() == index)
            return line;
    }
    return nullptr;
}

void TTFrmManageSite::AddSiteLine(IManageManager *, const IManageItemPtr &item, bool &cancel)
{
    // Once the page is closed (state 3), the manager is told to cancel instead of adding lines to
    // a page being torn down.
    if (m_state == 3) {
        cancel = true;
        return;
    }
    // A null item is skipped without cancelling.
    if (!item)
        return;
    auto *line = new QTreeWidgetItem();
    // Lines can be checked so that several can be deleted at once; they start unchecked.
    line->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren);
    line->setCheckState(0, Qt::Unchecked);
    FillLine(line, item);
    TLstVwSite->addTopLevelItem(line);
    // Shows the lines as they come without running the event loop (which could close the page
    // in the middle of the scan).
    if (TLstVwSite->isVisible())
        TLstVwSite->viewport()->repaint();
    // Columns are sized once, at the first line, rather than on every add.
    if (TLstVwSite->topLevelItemCount() == 1)
        SizeColumnsToHeaders();
}

void TTFrmManageSite::UpdateSiteLine(IManageManager *, const IManageItemPtr &item)
{
    if (!item)
        return;
    // Only a listed line is refilled; an item with no line is ignored.
    if (QTreeWidgetItem *line = LineOf(item->GetIndex()))
        FillLine(line, item);
}

IManageItemPtr TTFrmManageSite::SelectedSite() const
{
    // Null without a manager. Otherwise the selected index goes to GetItem as it is, even the -1
    // set when nothing is selected.
    return m_manager ? m_manager->GetItem(m_manager->GetSelectedIndex()) : nullptr;
}

void TTFrmManageSite::TLstVwSiteClick()
{
    if (!m_manager)
        return;
    // The hint reads the list's selection, not the manager's, so it can be refreshed before the
    // index changes.
    UpdateSelectionHint();
    // Cleared first, so an empty selection or a line without a readable index leaves no site
    // selected.
    m_manager->SetSelectedIndex(-1);
    const QList<QTreeWidgetItem *> selected = TLstVwSite->selectedItems();
    if (selected.isEmpty())
        return;
    bool ok = false;
    const int index = selected.first()->data(0, Qt::UserRole).toInt(&ok);
    // toInt fails only when a line holds no number; that case is logged and the selection stays
    // cleared.
    if (!ok) {
        if (const IApplicationRunningInfoPtr log = RunningInfo())
            log->AddError(QStringLiteral("(Assert) get sitedata error"));
        return;
    }
    m_manager->SetSelectedIndex(index);
}

void TTFrmManageSite::UpdateSelectionHint()
{
    const bool viewing = m_server && m_server->IsActive();
    // The hint shows only in state 2, with a manager, while not viewing, with at least one line
    // and no selection; e.g. ten lines, none selected and the server stopped.
    const bool waiting = m_state == 2 && m_manager && !viewing && TLstVwSite->topLevelItemCount() > 0
                         && TLstVwSite->selectedItems().isEmpty();
    TLblSelectSite->setVisible(waiting);
}

void TTFrmManageSite::TLstVwSiteDblClick()
{
    // A double-click is ignored while viewing; otherwise it goes through the start action, just as
    // the button does.
    if (m_server && m_server->IsActive())
        return;
    ActionViewStart->trigger();
}

void TTFrmManageSite::SelectSiteByFolder(const QString &folder)
{
    if (!m_manager)
        return;
    // Paths are compared after cleanPath, so "a/b/" and "a//b" both match "a/b"; the first
    // matching item ends the search even when it has no line.
    const QString wanted = QDir::cleanPath(folder);
    for (int i = 0; i < m_manager->GetCount(); ++i) {
        const IManageItemPtr item = m_manager->GetItem(i);
        if (item && QDir::cleanPath(item->GetFolder()) == wanted) {
            if (QTreeWidgetItem *line = LineOf(item->GetIndex())) {
                TLstVwSite->setCurrentItem(line);
                // Selecting the line emits itemSelectionChanged, so TLstVwSiteClick stores its
                // index in the manager.
                line->setSelected(true);
                TLstVwSite->scrollToItem(line);
            }
            return;
        }
    }
}

void TTFrmManageSite::ActionShowManageListExecute()
{
    // The list is cleared before the manager check, so without a manager the page shows no lines.
    TLstVwSite->clear();
    if (!m_manager)
        return;
    // The list is empty now: a selection kept from before would name another site.
    m_manager->SetSelectedIndex(-1);
    // The search folders are added while the manager is inactive. This method adds no site lines
    // itself; they arrive through the OnAdd callback, AddSiteLine.
    m_manager->SetActive(false);
    const IApplicationInfoPtr info = ApplicationInfo();
    const IUserItemPtr user = info ? info->LoginCurrentUser() : nullptr;
    const IDATALocateItemsPtr locates = user ? user->GetDATALocateItems() : nullptr;
    if (locates) {
        const IIteratorPtr it = locates->CreateIterator();
        it->Reset();
        while (it->HasNext()) {
            // Entries of another type are skipped.
            const auto locate = std::dynamic_pointer_cast<IDATALocateItem>(it->Next());
            if (locate)
                m_manager->AddSearchFolder(locate->GetLocate(), locate->GetName());
        }
    }
    m_manager->SetActive(true);
    // Site folders that could not be read are listed after the sites, with the reason, and can
    // be neither chosen nor viewed.
    for (const IManageManager::TUnreadableSite &site : m_manager->UnreadableSites()) {
        auto *line = new QTreeWidgetItem();
        // Neither selectable nor checkable, and given index -1, so neither selection nor delete
        // picks these lines up.
        line->setFlags(Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
        line->setData(0, Qt::UserRole, -1);
        // Only the last non-empty line of the reason is shown in the name column; e.g. "open
        // failed\r\nno access" shows "no access", while the tool tip keeps it all.
        const QStringList reasonLines = site.reason.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
        line->setText(0, QFileInfo(site.folder).fileName());
        line->setText(2, U("読み込めません：") + (reasonLines.isEmpty() ? QString() : reasonLines.last()));
        for (int column = 0; column < 4; ++column) {
            line->setForeground(column, palette().brush(QPalette::Disabled, QPalette::Text));
            line->setToolTip(column, site.folder + kCrLf + site.reason);
        }
        TLstVwSite->addTopLevelItem(line);
    }
    // With lines, the columns fit their contents; with none, they fit their headers.
    if (TLstVwSite->topLevelItemCount() > 0) {
        for (int i = 0; i < TLstVwSite->columnCount(); ++i)
            TLstVwSite->resizeColumnToContents(i);
    } else {
        SizeColumnsToHeaders();
    }
}

// Used on every way out for a new site that was never added: a cancelled wizard, a failed write,
// or an exception.
void TTFrmManageSite::removeNewSite(const IManageItemPtr &site)
{
    // A removal that half-fails says so: the folder left is offered for deletion later.
    if (!site->RemoveFolder())
        ShowErrorMessage(U("作成中の管理情報のフォルダを削除できませんでした。") + kCrLf + site->LeftoverFolder());
}

// Collects the folders that AbandonedSiteFolders reports for each save location of the logged-in
// user, logs them, and asks once about all of them.
void TTFrmManageSite::OfferAbandonedSiteRemoval()
{
    const IApplicationInfoPtr info = ApplicationInfo();
    const IUserItemPtr user = info ? info->LoginCurrentUser() : nullptr;
    const IDATALocateItemsPtr locates = user ? user->GetDATALocateItems() : nullptr;
    if (!locates)
        return;
    QList<QPair<QString, QString>> abandoned; // base folder, site folder
    const IIteratorPtr it = locates->CreateIterator();
    it->Reset();
    while (it->HasNext()) {
        if (const auto locate = std::dynamic_pointer_cast<IDATALocateItem>(it->Next()))
            for (const QString &site : AbandonedSiteFolders(locate->GetLocate()))
                abandoned.append({locate->GetLocate(), site});
    }
    if (abandoned.isEmpty())
        return;
    QStringList folders;
    for (const auto &entry : abandoned)
        folders << entry.second;
    if (const auto log = RunningInfo())
        log->AddError(U("取込みが中断された管理情報のフォルダが残っています。") + kCrLf + folders.join(kCrLf));
    // A true answer from ShowConfirmMessage returns without removing anything; the deletes further
    // down use the same test.
    if (ShowConfirmMessage(U("取込みが中断された管理情報のフォルダが残っています。") + kCrLf + folders.join(kCrLf) + kCrLf +
                           U("削除しますか？")))
        return;
    QStringList failed;
    // Each folder is removed together with its base folder; failures are gathered into one message
    // instead of stopping the loop.
    for (const auto &entry : abandoned)
        if (!RemoveAbandonedSiteFolder(entry.first, entry.second))
            failed << entry.second;
    if (!failed.isEmpty())
        ShowErrorMessage(U("管理情報のフォルダを削除できませんでした。") + kCrLf + failed.join(kCrLf));
}

// --- Timer -------------------------------------------------------------------------------------

void TTFrmManageSite::SetLookAction(QAction *action, bool bold)
{
    setButtonAction(TButLook, action);
    QFont font = TButLook->font();
    // The font is changed only when the weight differs, so repeated calls from the timer do not
    // reset it on every tick.
    if (font.bold() != bold) {
        font.setBold(bold);
        TButLook->setFont(font);
    }
}

bool TTFrmManageSite::IsAdministrator() const
{
    const IApplicationInfoPtr info = ApplicationInfo();
    const IUserManagerPtr users = info ? info->GetUserManager() : nullptr;
    // The user comes from LoadCurrentUser; a missing link in the chain counts as not an
    // administrator.
    const IUserItemPtr user = users ? users->LoadCurrentUser() : nullptr;
    return user && user->IsAdministrator() != 0;
}

// Actions for a selected site while no server runs and no stop is under way: the fast interval
// returns, viewing can start, and the site actions follow whether the site can be written.
void TTFrmManageSite::UpdateStoppedActions(const IManageItemPtr &site)
{
    TTimerView->setInterval(25);
    ActionViewStart->setEnabled(true);
    ActionViewEnd->setEnabled(false);
    SetLookAction(ActionViewStart, false);
    ActionLaunchBrowser->setEnabled(false);
    // Import stays possible only below the manager's limit; e.g. 20 sites out of a maximum of 20
    // disable it.
    ActionImportXML->setEnabled(m_manager->GetCount() < m_manager->GetMaxCount());
    if (site->IsWritable()) {
        ActionImportFolder->setEnabled(true);
        ActionManageEdit->setEnabled(true);
        ActionManageDelete->setEnabled(true);
        // Editing a site also needs an administrator.
        ActionManageEditSite->setEnabled(IsAdministrator());
        const QString folder = site->GetFolder();
        // Check results are offered when either list is a plain file, in the site folder or in its
        // CAD check folder.
        ActionManageViewDataChk->setEnabled(isFile(fileIn(folder, kCheckListName)) ||
                                            isFile(fileIn(cadCheckFolderOf(site), kCadCheckListName)));
    } else {
        // A site that cannot be written turns importing off as well, even below the limit.
        ActionImportXML->setEnabled(false);
        ActionImportFolder->setEnabled(false);
        ActionManageEdit->setEnabled(false);
        ActionManageEditSite->setEnabled(false);
        ActionManageDelete->setEnabled(false);
        ActionManageViewDataChk->setEnabled(false);
    }
    TLstVwSite->setEnabled(true);
    TGbxView->setTitle(U("閲覧"));
}

// On each tick, state 1 runs the one-time start-up and state 2 sets the actions; then the exit
// action and the hints follow. Nothing happens once the application is ending.
void TTFrmManageSite::TTimerViewTimer()
{
    if (m_ending)
        return;
    if (m_state == 1) {
        // Stopped while the state is still 1, so no nested tick repeats the start-up.
        TTimerView->stop();
        bool listed = true;
        try {
            ActionShowManageListExecute();
        } catch (...) {
            listed = false;
            HandleUnhandled();
        }
        try {
            // A failing factory leaves m_server null; the page still moves to state 2, and
            // ActionViewStartExecute then returns without starting.
            m_server = m_options.serverFactory ? m_options.serverFactory() : std::make_unique<TTDModWebServer>();
        } catch (...) {
            HandleUnhandled();
        }
        m_state = 2;
        TTimerView->start();
        // Abandoned folders and the temporary start are handled only when the list loaded.
        if (listed) {
            try {
                OfferAbandonedSiteRemoval();
            } catch (...) {
                HandleUnhandled();
            }
            try {
                TemporaryStart();
            } catch (...) {
                HandleUnhandled();
            }
        }
    } else if (m_state == 2 && m_manager) {
        const IManageItemPtr site = SelectedSite();
        // The stop flag comes before everything: while the stop thread runs, no view action is
        // enabled, whatever the selection.
        if (m_stopping->load()) {
            // The stop runs on its own thread: nothing starts until it has ended.
            ActionViewStart->setEnabled(false);
            ActionViewEnd->setEnabled(false);
            ActionLaunchBrowser->setEnabled(false);
            TGbxView->setTitle(U("閲覧（終了中）"));
        } else if (m_server && m_server->IsActive()) {
            // While viewing, the page polls once a second and locks the list and every site
            // action.
            TTimerView->setInterval(1000);
            ActionViewStart->setEnabled(false);
            ActionViewEnd->setEnabled(true);
            SetLookAction(ActionViewEnd, true);
            ActionLaunchBrowser->setEnabled(true);
            ActionManageDelete->setEnabled(false);
            ActionImportXML->setEnabled(false);
            ActionImportFolder->setEnabled(false);
            ActionManageEdit->setEnabled(false);
            ActionManageEditSite->setEnabled(false);
            ActionManageViewDataChk->setEnabled(false);
            TLstVwSite->setEnabled(false);
            TGbxView->setTitle(U("閲覧（閲覧中）"));
        } else if (!site) {
            ActionViewStart->setEnabled(false);
            ActionViewEnd->setEnabled(false);
            ActionLaunchBrowser->setEnabled(false);
            ActionManageDelete->setEnabled(false);
            ActionManageEdit->setEnabled(false);
            ActionManageEditSite->setEnabled(false);
            ActionManageViewDataChk->setEnabled(false);
            ActionImportFolder->setEnabled(false);
            ActionImportXML->setEnabled(m_manager->GetCount() < m_manager->GetMaxCount());
            SetLookAction(ActionViewStart, false);
            TLstVwSite->setEnabled(true);
            TGbxView->setTitle(U("閲覧"));
        } else {
            UpdateStoppedActions(site);
        }
    }
    // Exit is enabled on every tick, in every state.
    ActionApplicationExit->setEnabled(true);
    UpdateSelectionHint();
    // Runs after the actions are set, because it reads whether import is enabled.
    if (m_state == 2 && m_manager)
        ExplainImportState();
}

void TTFrmManageSite::ExplainImportState()
{
    QString reason;
    // Reasons are checked in order: viewing, then the site limit, then a selected site that cannot
    // be written; an enabled import, or no matching case, gives an empty reason.
    if (!ActionImportXML->isEnabled()) {
        const IManageItemPtr site = SelectedSite();
        if (m_server && m_server->IsActive())
            reason = U("閲覧中は取り込めません。閲覧を終了してから取り込んでください。");
        else if (m_manager->GetCount() >= m_manager->GetMaxCount())
            reason = U("登録できる管理情報は%1件までです。取り込むには、登録済みの管理情報を削除してください。")
                         .arg(m_manager->GetMaxCount());
        else if (site && !site->IsWritable())
            reason = U("選択中の管理情報は書き込みできない場所にあるため、取り込めません。");
    }
    // An unchanged reason returns early, so the status tip is sent once per change and not on
    // every tick.
    if (reason == m_importReason)
        return;
    m_importReason = reason;
    ActionImportXML->setToolTip(reason);
    ActionImportXML->setStatusTip(reason);
    // A greyed button gets no hover, so its status text would never show: say it once now.
    if (!reason.isEmpty()) {
        QStatusTipEvent tip(reason);
        QCoreApplication::sendEvent(this, &tip);
    }
}

// --- Temporary start ---------------------------------------------------------------------------

bool TTFrmManageSite::TemporaryStart()
{
    const IApplicationInfoPtr info = ApplicationInfo();
    // Returns false when nothing applies: not edition 2, no manager, sites already loaded, no save
    // location, a writable save location, or no work folder. Once it has acted it returns true,
    // even when that ended with an error shown.
    if (!info || info->GetEditionNo() != 2 || !m_manager || m_manager->GetLoadedCount() != 0)
        return false;
    const IUserItemPtr user = info->LoginCurrentUser();
    const IDATALocateItemPtr save = user ? user->GetSaveLocate() : nullptr;
    if (!save || save->IsWritable())
        return false;

    const QString work = info->GetWorkFolder();
    if (work.isEmpty())
        return false;
    // Set before copying; a failed configuration copy or a failed launch clears it again.
    info->SetKeepWorkFolder(true);
    bool copied = false;
    {
        const TPageBusy busy;
        const TCursorScope cursor(Qt::WaitCursor);
        // The system configuration goes to CONFIG in the work folder, while the page shows busy
        // and a wait cursor.
        copied = copyFolderTree(info->GetSystemConfigFolder(), withSlash(work) + QStringLiteral("CONFIG"));
    }
    if (!copied) {
        // Nobody will run from the work folder: it goes with the application information.
        info->SetKeepWorkFolder(false);
        // Without the configuration copy, the application ends here.
        ReleaseApplicationManagers();
        EndApplication();
        return true;
    }

    // The program file is the only file of the program folder that the copy needs here (the
    // imaging and data-access libraries are part of it).
    const QString name = m_options.programFileName;
    // Only a bare file name goes on; a name with '/', or "." or "..", does nothing more.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return true;
    const QString source = info->GetProgramFolder() + name;
    const QString copy = withSlash(work) + name;
    // An existing entry, even a dangling link, is kept and not copied over; a fresh copy takes the
    // source's permissions, execute bits included.
    if (!entryExists(copy)) {
        if (!CopyFileReplace(source, copy))
            return true;
        QFile::setPermissions(copy, QFile::permissions(source));
    }

    const QString word = QString::fromLatin1(KSitePageTemporaryWord);
    // mid(1) skips the program path. A process given this word is the copy itself and goes no
    // further, so a copy never starts another copy.
    if (m_options.arguments.mid(1).contains(word))
        return true;
    // Only a plain file inside this run's own work folder is started.
    const QFileInfo copyInfo(copy);
    // Any nonzero result counts as failure; this preset value applies when the copy fails the
    // checks below and the launcher is never called.
    int result = 2;
    if (copyInfo.isFile() && !copyInfo.isSymLink() && IsPathInside(work, copy))
        result = m_options.launcher->StartProgram(copy, {word}, work);
    if (result != 0) {
        info->SetKeepWorkFolder(false);
        ShowErrorMessage(U("プログラムの複製を起動できませんでした。") + kCrLf + copy);
        return true;
    }
    // With the copy running, this process releases its managers and ends.
    ReleaseApplicationManagers();
    EndApplication();
    return true;
}

void TTFrmManageSite::EndApplication()
{
    // m_ending stops all further timer work and the restart in TTimerPause; an endApplication
    // option replaces the default of closing the top window.
    m_ending = true;
    TTimerView->stop();
    if (m_options.endApplication) {
        m_options.endApplication();
        return;
    }
    // Queued: closing the main window closes and destroys this page.
    if (QWidget *top = window())
        QMetaObject::invokeMethod(top, &QWidget::close, Qt::QueuedConnection);
}

void TTFrmManageSite::ActionApplicationExitExecute()
{
    EndApplication();
}

// --- Viewing -----------------------------------------------------------------------------------

void TTFrmManageSite::ActionViewStartExecute()
{
    // Nothing starts while a stop runs, so JoinStop only collects a stop thread that has already
    // finished.
    if (m_stopping->load())
        return;
    JoinStop();
    // Busy is broadcast until the method returns, also after the early returns.
    const TPageBusy busy;
    // Start and delete stay off while the server starts; the next timer tick sets the actions from
    // the outcome.
    ActionViewStart->setEnabled(false);
    ActionManageDelete->setEnabled(false);
    try {
        const IManageItemPtr site = SelectedSite();
        const IConfigurationPtr configuration = currentConfiguration();
        const IApplicationInfoPtr info = ApplicationInfo();
        // Any missing piece ends the start without a message; the timer enables the actions again.
        if (!site || !configuration || !info || !m_server)
            return;
        m_server->SetConfigFolder(info->GetSystemConfigFolder());
        m_server->SetDataFolder(info->GetDataFolder());
        m_server->SetConvertFolder(info->GetWorkFolder());
        m_server->SetManageManager(m_manager);
        // Port, address mode (the listening address follows the user's choice) and session lifetime.
        m_server->ApplyConfiguration(*configuration);
        const int tiff = configuration->GetImageFormat();
        // Image formats outside 0 to 2 fall back to 0; e.g. 5 becomes 0.
        m_server->SetTiffMode(tiff >= 0 && tiff <= 2 ? tiff : 0);
        // A failed start shows the server's last error and leaves viewing off.
        if (!m_server->StartServer()) {
            ShowErrorMessage(m_server->LastError());
            return;
        }
        // Enabled and triggered at once, so the browser opens without waiting for the next timer
        // tick.
        ActionLaunchBrowser->setEnabled(true);
        ActionLaunchBrowser->trigger();
    } catch (const std::exception &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
}

void TTFrmManageSite::ActionViewEndExecute()
{
    // One stop at a time: with no server, or a stop already running, this returns at once.
    if (!m_server || m_stopping->load())
        return;
    JoinStop();
    ActionViewEnd->setEnabled(false);
    ActionViewStart->setEnabled(false);
    ActionLaunchBrowser->setEnabled(false);
    // Set before the thread starts, so the next tick already shows the ending state.
    m_stopping->store(true);
    // The stop ends the pages being built at once, but the answers being written get their
    // grace: the window goes on meanwhile, and the timer shows the end when it comes.
    TTDModWebServer *server = m_server.get();
    m_stopThread = std::thread([stopping = m_stopping, server] {
        try {
            server->StopServer();
        } catch (...) {
        }
        // Cleared at the end whether StopServer threw or not, so the page never stays in the
        // ending state.
        stopping->store(false);
    });
    // Back to 25 ms, so the end shows soon after it comes.
    TTimerView->setInterval(25);
}

QString TTFrmManageSite::BrowserErrorText(int result)
{
    // Maps the launcher's known result codes to a message; any other value, 0 included, gives an
    // empty text, which the caller takes as no error.
    switch (result) {
    case 2:
        return U("ファイルが見つかりません。または、ファイルの関連づけが不完全かまたは無効です。");
    case 3:
        return U("パスが見つかりません。");
    case 5:
        return U("OSが指定したファイルへのアクセスを拒否しました。");
    case 8:
        return U("処理を完了するのに十分なメモリがありません。");
    case 26:
        return U("共有違反が発生しました。");
    case 27:
        return U("ファイルに関連づけられたアプリケーションが不完全かまたは無効です。");
    case 28:
        return U("DDE通信でタイムアウトとなりました。");
    case 29:
        return U("DDE通信が失敗しました。");
    case 30:
        return U("他のDDEプロセスが通信中だったので、DDE通信が完了できませんでした。");
    case 31:
        return U("指定したファイルに関連づけられたアプリケーションが見つかりません。");
    case 32:
        return U("指定したDLLファイルが見つかりません。");
    default:
        return QString();
    }
}

void TTFrmManageSite::ActionLaunchBrowserExecute()
{
    if (m_stopping->load())
        return; // the server is ending: there is nothing to show
    try {
        const IConfigurationPtr configuration = currentConfiguration();
        if (!configuration)
            return;
        // The port the server really listens on (the configured one unless it chose its own).
        const int listening = m_server ? m_server->ListeningPort() : 0;
        // A listening port of 0 or less falls back to the configured port; e.g. configured 8080
        // and listening 8081 gives 8081.
        const int port = listening > 0 ? listening : configuration->GetPort();
        // The URL is the configured server URL with ":port" appended.
        const QString url = configuration->GetServerUrl() + QLatin1Char(':') + QString::number(port);
        // Browser kind 1 runs the configured browser program with the URL; any other kind hands
        // the URL to the launcher's OpenUrl.
        const int result = configuration->GetBrowserKind() == 1
                               ? m_options.launcher->StartProgram(configuration->GetBrowserPath(), {url}, QString())
                               : m_options.launcher->OpenUrl(url);
        const QString text = BrowserErrorText(result);
        if (text.isEmpty())
            return;
        const QString message = text + kCrLf + kCrLf + U("ブラウザーの起動に失敗しました。") + kCrLf +
                                U("「閲覧の終了」を押して、「設定」タブの「システム」で「ブラウザ」の設定を変更してください。");
        if (const auto boxes = GetMessageBoxService())
            boxes->ShowMessage(TMessageKind::Info, GetMessageBoxTitle(), message);
    } catch (const std::exception &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
}

// --- Import ------------------------------------------------------------------------------------

void TTFrmManageSite::ActionImportXMLExecute()
{
    // The timer stays off while the wizard runs and comes back when this returns, also after an
    // exception.
    const TTimerPause pause(this);
    try {
        const IApplicationInfoPtr info = ApplicationInfo();
        if (!info || !m_manager)
            return;
        const IUserItemPtr user = info->LoginCurrentUser();
        const IDATALocateItemPtr save = user ? user->GetSaveLocate() : nullptr;
        // A new site is created in the save location before the wizard opens (an empty location
        // when there is none), so every later failure has to remove it.
        const IManageItemPtr site = m_manager->CreateItem(save ? save->GetLocate() : QString());
        bool accepted = false;
        try {
            TImportWizardRequest request;
            request.site = site;
            request.siteFolder = site->GetFolder();
            request.configFolder = info->GetSystemConfigFolder();
            request.productName = info->GetSoftName();
            request.productVersion = info->GetVersion();
            const int edition = info->GetEditionNo();
            // Editions 4 and 6 use import kind 3, all others 0; the folder import below uses 4 and
            // 1 the same way.
            request.importKind = (edition == 4 || edition == 6) ? 3 : 0;
            request.programFolder = info->GetProgramFolder();
            request.workFolder = info->GetWorkFolder();
            request.cadRecordFolder = site->GetCheckCadFolder();
            request.dataCheckOffered = info->DataCheckEnabled();
            request.cadCheckOffered = info->CadCheckEnabled();
            accepted = Services().OpenImportWizard(this, request);
        } catch (...) {
            // Any exception from the wizard removes the new site, then goes on to the outer
            // handler or the slot wrapper.
            removeNewSite(site);
            throw;
        }
        if (!accepted) {
            // Cancelled or failed: the new site goes with its folder.
            removeNewSite(site);
            return;
        }
        const QString folder = site->GetFolder();
        // WORKINFO.XML is made final (bound values, then the id) before the lock goes and the
        // site shows; a failed write ends the import as any failure does.
        try {
            site->ApplyBindSettings();
            // The site joins the manager only after its bind settings are written.
            m_manager->AddItem(site);
        } catch (const std::exception &e) {
            // The message names no file inside the folder that is removed here.
            const QString message = MessageForRemovedSite(QString::fromUtf8(e.what()), folder);
            ShowErrorMessage(message);
            removeNewSite(site);
            return;
        } catch (...) {
            removeNewSite(site);
            throw;
        }
        // The list is rebuilt and the new site selected by its folder, since only the manager
        // knows its index.
        ActionShowManageListExecute();
        SelectSiteByFolder(folder);
    } catch (const std::exception &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
}

void TTFrmManageSite::ActionImportFolderExecute()
{
    const TTimerPause pause(this);
    try {
        const IApplicationInfoPtr info = ApplicationInfo();
        // Adds folder information to the selected, existing site; the wizard's result is not used
        // and nothing is removed.
        const IManageItemPtr site = SelectedSite();
        if (!info || !site)
            return;
        TImportWizardRequest request;
        request.site = site;
        request.siteFolder = site->GetFolder();
        request.configFolder = info->GetSystemConfigFolder();
        request.programFolder = info->GetProgramFolder();
        request.workFolder = info->GetWorkFolder();
        request.productName = info->GetSoftName();
        request.productVersion = info->GetVersion();
        const int edition = info->GetEditionNo();
        request.importKind = (edition == 4 || edition == 6) ? 4 : 1;
        Services().OpenImportWizard(this, request);
    } catch (const std::exception &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
}

// --- Editors -----------------------------------------------------------------------------------

void TTFrmManageSite::ActionManageEditExecute()
{
    try {
        const IApplicationInfoPtr info = ApplicationInfo();
        const IManageItemPtr site = SelectedSite();
        if (!info || !site)
            return;
        // Opens the table editor on the site's WORKINFO.XML, found ignoring letter case; unlike
        // the other editors, this action does not pause the timer.
        Services().OpenXmlTableEditor(this, info->GetSystemConfigFolder(), fileIn(site->GetFolder(), kWorkInfoXmlName));
    } catch (...) {
        HandleUnhandled();
    }
}

void TTFrmManageSite::ActionManageEditSiteExecute()
{
    const TTimerPause pause(this);
    try {
        const IApplicationInfoPtr info = ApplicationInfo();
        const IManageItemPtr site = SelectedSite();
        if (!info || !site || !m_manager)
            return;
        TManageEditorRequest request;
        request.site = site;
        request.programFolder = info->GetProgramFolder();
        request.siteFolder = site->GetFolder();
        request.configFolder = info->GetSystemConfigFolder();
        request.workFolder = info->GetWorkFolder();
        Services().OpenManageEditor(this, request);
        // Binding reads the whole SITE.XML (tens of megabytes on a large site): it runs on a
        // thread of its own while the page stays greyed and the window goes on answering.
        const QPointer<TTFrmManageSite> self(this);
        // The page is disabled during binding; the QPointer tells whether the page still exists
        // afterwards before it is touched again.
        setEnabled(false);
        bool ended = false;
        try {
            ended = RunWhileAnswering(this, U("管理情報を管理台帳情報に反映しています..."), [site] { site->ApplyBindSettings(); },
                                      U("管理情報編集"));
        } catch (...) {
            if (self)
                setEnabled(true);
            throw;
        }
        if (!self)
            return;
        setEnabled(true);
        // A run given up before binding ended leaves the list as it was and says so; only a
        // finished bind reloads the item.
        if (!ended) {
            ShowErrorMessage(U("管理情報の管理台帳情報への反映を待たずに中止しました。反映は終わるまで続きます。"
                               "サイトの一覧は次の起動まで反映前の内容を表示します。[") + site->GetFolder() + U("]"));
            return;
        }
        m_manager->ReloadItem(site);
    } catch (const std::exception &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
}

// --- Delete ------------------------------------------------------------------------------------

void TTFrmManageSite::ActionManageDeleteExecute()
{
    const TTimerPause pause(this);
    try {
        if (!m_manager)
            return;
        QList<IManageItemPtr> checked;
        // Collects the checked lines whose index still names an item; the lines of unreadable
        // sites cannot be checked.
        for (int i = 0; i < TLstVwSite->topLevelItemCount(); ++i) {
            QTreeWidgetItem *line = TLstVwSite->topLevelItem(i);
            if (line->checkState(0) != Qt::Checked)
                continue;
            if (const IManageItemPtr item = m_manager->GetItem(line->data(0, Qt::UserRole).toInt()))
                checked.append(item);
        }
        QList<IManageItemPtr> doomed;
        // With zero or one checked line, the selected site is deleted, not the checked one; with
        // two or more, all checked sites are deleted.
        if (checked.size() <= 1) {
            const IManageItemPtr site = SelectedSite();
            if (!site)
                return;
            // The prompt names the site by the padded number that the list shows.
            if (ShowConfirmMessage(U("「") + EditIntZeroInTo(site->GetIndex() + 1, 6) + U("」") +
                                   U("の管理情報を削除します。宜しいですか？")))
                return;
            doomed.append(site);
        } else {
            if (ShowConfirmMessage(U("複数の管理情報が選択チェックされています。") + kCrLf +
                                   U("すべての管理情報を削除します。宜しいですか？")))
                return;
            doomed = checked;
        }
        QStringList failed;
        {
            const TCursorScope cursor(Qt::WaitCursor);
            // A removal is tried for each site even after a failure; a failed one is reported by
            // its leftover folder, or by the site folder when there is none.
            for (const IManageItemPtr &site : doomed)
                if (!site->RemoveFolder())
                    failed.append(site->LeftoverFolder().isEmpty() ? site->GetFolder() : site->LeftoverFolder());
            // The list is rebuilt under the wait cursor before any error is shown.
            ActionShowManageListExecute();
        }
        if (!failed.isEmpty())
            ShowErrorMessage(U("管理情報を削除できませんでした。") + kCrLf + failed.join(kCrLf));
    } catch (const std::exception &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
}

// --- Check results -----------------------------------------------------------------------------

QString TTFrmManageSite::CheckResultPath(const QString &siteFolder, const QString &fileAttribute)
{
    // The first path that CheckResultFiles gives for the single attribute, or an empty string when
    // it gives none.
    return CheckResultFiles(siteFolder, {fileAttribute}).value(0);
}

void TTFrmManageSite::ActionManageViewDataChkExecute()
{
    ICadCheckerPtr checker;
    QString cadList;
    try {
        const IManageItemPtr site = SelectedSite();
        if (!site)
            return;
        const QString folder = site->GetFolder();
        TCheckResultsRequest request;
        request.siteFolder = folder;

        cadList = fileIn(cadCheckFolderOf(site), kCadCheckListName);
        // A CAD checker is made only when the CAD check list is a plain file; its results are
        // loaded before the viewer opens.
        if (isFile(cadList)) {
            checker = m_options.cadCheckerFactory ? m_options.cadCheckerFactory()
                                                  : std::make_shared<TTavrinCadChecker>();
            checker->SetSiteFolder(folder);
            checker->SetRecordFolder(site->GetCheckCadFolder());
            checker->LoadResults(cadList);
            request.cadChecker = checker;
        }
        const QString checkList = fileIn(folder, kCheckListName);
        if (isFile(checkList)) {
            TCustomXmlDocument doc;
            doc.LoadFromFile(checkList);
            request.checkListPath = checkList;
            // Each manage element under the root names a checked file in its file attribute.
            const TDomNodeList manage = SelectNodesCore(doc, doc.DocumentNode(), QStringLiteral("/*/manage"));
            QStringList files;
            for (const TDomNode &element : manage.Nodes())
                files << element.GetAttribute(QStringLiteral("file"));
            // A file the check could not read is named by the check list alone (it has no
            // verification file).
            for (const QString &path : CheckResultFiles(folder, files))
                if (!path.isEmpty() && isFile(path))
                    request.checkResults.append(path);
        }
        // With neither list there is nothing to show, only a message.
        if (!request.cadChecker && request.checkListPath.isEmpty()) {
            ShowInfoMessage(U("データチェックの記録が有りません。"));
            return;
        }
        {
            const TCursorScope cursor(Qt::BusyCursor);
            try {
                // If the checker holds results, they are written back to the CAD list both when
                // the viewer returns and when it throws.
                Services().OpenCheckResults(this, request);
            } catch (...) {
                if (checker && checker->HasResults())
                    checker->SaveResults(cadList);
                throw;
            }
        }
        if (checker && checker->HasResults())
            checker->SaveResults(cadList);
    } catch (...) {
        // Every failure here, standard or not, goes to the program's handler rather than to a
        // message box.
        HandleUnhandled();
    }
}
