// The management-information editor window: contents tabs, sub-contents bar, folder tree and
// grid over the site's management documents, with their actions.
#include "uTFrmManageEditor.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSplitter>
#include <QAbstractItemDelegate>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidgetItemIterator>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "uTFrmManageDialogs.h"
#include "uTQBackgroundWork.h"
#include "uTQCellComposition.h"
#include "uTQDialogServices.h"
#include "uTQEditorCommit.h"
#include "uTQTermination.h"
#include "uTQManageGridDelegate.h"
#include "uTQManageGridModel.h"
#include "uTQManageTreeWidget.h"
#include "uTQModCommon.h"

namespace {

const QString kFolderLevel = QStringLiteral("フォルダ");
const QString kCurrentCaption = QStringLiteral("current");
const QString kConfirmDelete = QStringLiteral("項目を削除します。宜しいですか？");
const QString kConfirmDeleteFiles = QStringLiteral(
    "項目を削除します。宜しいですか？\r\n\r\n"
    "注意:成果品や参照資料取り込みにて、\r\n"
    "          システムが管理しているフォルダに\r\n"
    "          ファイルをコピーしている場合には、\r\n"
    "          ファイルも削除されます。\r\n");
const QString kConfirmSave = QStringLiteral("変更されています。保存しますか。");
const QString kSaveFailed = QStringLiteral("管理情報を保存できませんでした。");
const QString kReloadFailed = QStringLiteral("管理情報を読み込めませんでした。");
const QString kOpenFailed = QStringLiteral("ファイルを開けませんでした。");

// A failed save says which file and why, under the general message.
QString saveFailedMessage(const IManageDataDomain &domain)
{
    const QString reason = domain.GetLastMessage();
    return reason.isEmpty() ? kSaveFailed : kSaveFailed + QStringLiteral("\r\n\r\n") + reason;
}

// The hourglass cursor for the lifetime of the object.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;
};

// Increments a counter for the lifetime of the object.
class TCountScope {
public:
    explicit TCountScope(int &counter) : m_counter(counter) { ++m_counter; }
    ~TCountScope() { --m_counter; }
    TCountScope(const TCountScope &) = delete;
    TCountScope &operator=(const TCountScope &) = delete;

private:
    int &m_counter;
};

// A caption as a menu or tab text ("&" is no mnemonic there).
QString escapeMnemonic(const QString &text)
{
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// An action's caption as a window title.
QString plainCaption(const QAction *action)
{
    return QString(action->text()).remove(QLatin1Char('&')).trimmed();
}

int strictInt(const QString &text)
{
    return ParseStrictInteger(text).value_or(0);
}

QString nodeValue(const QTreeWidgetItem *node)
{
    return node ? node->data(0, TManageTreeWidget::ValueRole).toString() : QString();
}

// The lines of a text that are not empty, joined with CR LF.
QString joinNonEmptyLines(const QString &text)
{
    QStringList lines;
    for (const QString &line : SplitTextLines(text)) {
        if (!line.isEmpty())
            lines << line;
    }
    return lines.join(QStringLiteral("\r\n"));
}

// Sets a grid cell for a change made on the tree; a refusal is collected to be shown once.
void setTreeCell(TManageGridModel *model, int row, int column, const QString &text, QStringList *refused)
{
    if (!model->setData(model->index(row, column), text) && !model->LastMessage().isEmpty()
        && !refused->contains(model->LastMessage()))
        refused->append(model->LastMessage());
}

// Names the texts that the documents did not take.
void showRefused(const QString &text, const QStringList &refused)
{
    if (!refused.isEmpty())
        ShowInfoMessage(QStringLiteral("「%1」は設定できません。\r\n").arg(text) + refused.join(QStringLiteral("\r\n")));
}

} // namespace

QString ManageEditorImportUnavailableMessage()
{
    return QStringLiteral("この機能は、まだ用意されていません。");
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

TTFrmManageEditor::TTFrmManageEditor(QWidget *parent, TManageEditorOptions options)
    : QDialog(parent), m_options(std::move(options))
{
    setWindowTitle(QStringLiteral("管理情報編集"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    resize(1000, 700);
    createActions();
    createControls();
}

TTFrmManageEditor::~TTFrmManageEditor()
{
    ForgetUnsavedForSignal(this);
    // The domain's handlers point at this window.
    if (m_domain) {
        m_domain->SetOnModifiedChange({});
        m_domain->SetOnHierarchyValueChange({});
        m_domain->SetOnHierarchyRemove({});
        m_domain->SetOnHierarchyAdd({});
    }
}

void TTFrmManageEditor::createActions()
{
    auto make = [this](const char *name, const QString &caption, auto handler) {
        auto *action = new QAction(caption, this);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    ActionInitialize = make("ActionInitialize", QStringLiteral("画面の初期化"), [this] { ActionInitializeExecute(); });
    ActionChangeContents =
        make("ActionChangeContents", QStringLiteral("コンテンツタブの切替"), [this] { ActionChangeContentsExecute(); });
    ActionChangeMenu = make("ActionChangeMenu", QStringLiteral("メニューの切替"), [this] {
        ActionChangeMenuExecute(m_subName);
    });
    ActionDispGrid = make("ActionDispGrid", QStringLiteral("グリッドの表示"), [this] { ActionDispGridExecute(); });
    ActionDispTree = make("ActionDispTree", QStringLiteral("ツリーの表示"), [this] { ActionDispTreeExecute(); });
    ActionFunctionControl =
        make("ActionFunctionControl", QStringLiteral("機能制御"), [this] { ActionFunctionControlExecute(); });
    ActionShowThum = make("ActionShowThum", QStringLiteral("サムネイル表示(&T)"), [this] { ActionShowThumExecute(); });
    ActionUnShowThum =
        make("ActionUnShowThum", QStringLiteral("サムネイル非表示(&L)"), [this] { ActionUnShowThumExecute(); });
    ActionEditGridItem = make("ActionEditGridItem", QStringLiteral("編集(&E)"), [this] { ActionEditGridItemExecute(); });
    ActionEditGridItem->setToolTip(QStringLiteral("一覧の編集"));
    ActionRemoveGridItem =
        make("ActionRemoveGridItem", QStringLiteral("削除(&D)"), [this] { ActionRemoveGridItemExecute(); });
    ActionRemoveGridItem->setToolTip(QStringLiteral("一覧の削除"));
    ActionEditLfElement =
        make("ActionEditLfElement", QStringLiteral("階層項目の編集(&L)"), [this] { ActionEditLfElementExecute(); });
    ActionAppendLfElement =
        make("ActionAppendLfElement", QStringLiteral("階層項目の追加(&K)"), [this] { ActionAppendLfElementExecute(); });
    ActionRemoveLfElement =
        make("ActionRemoveLfElement", QStringLiteral("階層項目の削除(&J)"), [this] { ActionRemoveLfElementExecute(); });
    ActionAppendSfManageInfo = make("ActionAppendSfManageInfo", QStringLiteral("ユーザー任意管理情報の追加(&U)"),
                                    [this] { ActionAppendSfManageInfoExecute(); });
    ActionRemoveSfManageInfo = make("ActionRemoveSfManageInfo", QStringLiteral("ユーザー任意管理情報の削除(&Y)"),
                                    [this] { ActionRemoveSfManageInfoExecute(); });
    ActionAppendFilesContens = make("ActionAppendFilesContens", QStringLiteral("参照資料情報の作成(&F)"),
                                    [this] { ActionAppendFilesContensExecute(); });
    ActionRemoveFilesContens = make("ActionRemoveFilesContens", QStringLiteral("参照資料情報の削除(G)"),
                                    [this] { ActionRemoveFilesContensExecute(); });
    ActionSaveData = make("ActionSaveData", QStringLiteral("保存(&S) "), [this] { ActionSaveDataExecute(); });
    ActionExit = make("ActionExit", QStringLiteral("終了(&X)"), [this] { close(); });
}

void TTFrmManageEditor::createControls()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    QMenu *file = MainMenu1->addMenu(QStringLiteral("ファイル(&F)"));
    file->addAction(ActionSaveData);
    file->addAction(ActionExit);
    QMenu *edit = MainMenu1->addMenu(QStringLiteral("編集(&E)"));
    const QList<QAction *> editing = {ActionEditGridItem,       ActionRemoveGridItem,     ActionEditLfElement,
                                      ActionAppendLfElement,    ActionRemoveLfElement,    ActionAppendSfManageInfo,
                                      ActionRemoveSfManageInfo, ActionAppendFilesContens, ActionRemoveFilesContens};
    edit->addActions(editing);
    QMenu *view = MainMenu1->addMenu(QStringLiteral("表示(&V)"));
    view->addAction(ActionShowThum);
    view->addAction(ActionUnShowThum);
    layout->setMenuBar(MainMenu1);

    TActTlBrMain = new QToolBar(this);
    TActTlBrMain->setObjectName(QStringLiteral("TActTlBrMain"));
    TActTlBrMain->setToolButtonStyle(Qt::ToolButtonTextOnly);
    TActTlBrMain->addAction(ActionSaveData);
    TActTlBrMain->addSeparator();
    TActTlBrMain->addActions(editing);
    TActTlBrMain->addSeparator();
    TActTlBrMain->addAction(ActionShowThum);
    TActTlBrMain->addAction(ActionUnShowThum);
    TActTlBrMain->addSeparator();
    TActTlBrMain->addAction(ActionExit);
    layout->addWidget(TActTlBrMain);

    auto *palMain = new QWidget(this);
    palMain->setObjectName(QStringLiteral("TPalMain"));
    auto *palLayout = new QVBoxLayout(palMain);
    palLayout->setContentsMargins(2, 2, 2, 2);
    palLayout->setSpacing(2);
    layout->addWidget(palMain, 1);

    TTubContents = new QTabBar(palMain);
    TTubContents->setObjectName(QStringLiteral("TTubContents"));
    TTubContents->setExpanding(false);
    connect(TTubContents, &QTabBar::currentChanged, this, [this](int) {
        if (!m_initializing)
            ActionChangeContentsExecute();
    });
    palLayout->addWidget(TTubContents);

    ActionMainMenuBarTabMenu = new QToolBar(palMain);
    ActionMainMenuBarTabMenu->setObjectName(QStringLiteral("ActionMainMenuBarTabMenu"));
    ActionMainMenuBarTabMenu->setToolButtonStyle(Qt::ToolButtonTextOnly);
    palLayout->addWidget(ActionMainMenuBarTabMenu);

    TSplMain = new QSplitter(Qt::Horizontal, palMain);
    TSplMain->setObjectName(QStringLiteral("TSplMain"));
    palLayout->addWidget(TSplMain, 1);

    TTvwLf = new TManageTreeWidget(TSplMain);
    TTvwLf->setObjectName(QStringLiteral("TTvwLf"));
    TTvwLf->onDropRows = [this](QTreeWidgetItem *node, const QMimeData *data) { return DropMimeOnNode(node, data); };
    connect(TTvwLf, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *) { TTvwLfChange(current); });
    TTvwLf->setContextMenuPolicy(Qt::ActionsContextMenu);
    TTvwLf->addActions({ActionAppendLfElement, ActionEditLfElement, ActionRemoveLfElement});
    // In-place editing of a node is the rename action.
    auto *rename = new QShortcut(QKeySequence(Qt::Key_F2), TTvwLf, nullptr, nullptr, Qt::WidgetShortcut);
    connect(rename, &QShortcut::activated, this, [this] {
        if (ActionEditLfElement->isEnabled())
            ActionEditLfElementExecute();
    });

    auto *right = new QWidget(TSplMain);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    TTubDataLists = new QTabBar(right);
    TTubDataLists->setObjectName(QStringLiteral("TTubDataLists"));
    TTubDataLists->setExpanding(false);
    // More kinds of items than a tab bar can hold are chosen from a list instead.
    TCmbDataLists = new QComboBox(right);
    TCmbDataLists->setObjectName(QStringLiteral("TCmbDataLists"));
    TCmbDataLists->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    TCmbDataLists->setMinimumContentsLength(30);
    TCmbDataLists->setMaxVisibleItems(20);
    TCmbDataLists->hide();
    TDbGrdList = new QTableView(right);
    TDbGrdList->setObjectName(QStringLiteral("TDbGrdList"));
    rightLayout->addWidget(TTubDataLists);
    rightLayout->addWidget(TCmbDataLists, 0, Qt::AlignLeft);
    rightLayout->addWidget(TDbGrdList, 1);
    TSplMain->addWidget(TTvwLf);
    TSplMain->addWidget(right);
    TSplMain->setStretchFactor(1, 1);
    TSplMain->setSizes({200, 800});

    TStaMsg = new QStatusBar(this);
    TStaMsg->setObjectName(QStringLiteral("TStaMsg"));
    layout->addWidget(TStaMsg);
    TLblModified = new QLabel(QStringLiteral("変更あり"), TStaMsg);
    TLblModified->setObjectName(QStringLiteral("TLblModified"));
    TStaMsg->addPermanentWidget(TLblModified);
    TLblModified->hide();

    TPopMnuGrid = new QMenu(this);
    TPopMnuGrid->setObjectName(QStringLiteral("TPopMnuGrid"));
    TPopMnuGrid->addActions(editing);
    TPopMnuGrid->addSeparator();
    TPopMnuGrid->addAction(ActionShowThum);
    TPopMnuGrid->addAction(ActionUnShowThum);

    m_main.reset(createPane(this, TTubDataLists, TDbGrdList, QString()));
    connect(TCmbDataLists, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            TTubDataListsChange(m_main.get(), index);
    });
    m_current = m_main.get();
}

TManageGridPane *TTFrmManageEditor::createPane(QWidget *owner, QTabBar *tabs, QTableView *grid,
                                               const QString &childKey)
{
    auto *pane = new TManageGridPane;
    pane->tabs = tabs;
    pane->grid = grid;
    pane->childKey = childKey;
    pane->model = new TManageGridModel(owner);
    pane->filter = new TManageGridFilter(owner);
    pane->filter->setSourceModel(pane->model);
    grid->setModel(pane->filter);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                          | QAbstractItemView::AnyKeyPressed);
    grid->setDragEnabled(true);
    grid->setDragDropMode(QAbstractItemView::DragOnly);
    grid->setDefaultDropAction(Qt::CopyAction);
    grid->setWordWrap(true);
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    grid->verticalHeader()->setMinimumSectionSize(16);
    grid->horizontalHeader()->setMinimumHeight(16);
    QFont title = grid->horizontalHeader()->font();
    title.setBold(true);
    grid->horizontalHeader()->setFont(title);
    if (m_delegate)
        grid->setItemDelegate(m_delegate);
    connectPane(pane);
    return pane;
}

void TTFrmManageEditor::connectPane(TManageGridPane *pane)
{
    QTableView *grid = pane->grid;
    grid->installEventFilter(this);
    connect(grid, &QTableView::clicked, this, [this, pane](const QModelIndex &index) { TDbGrdListCellClick(pane, index); });
    connect(grid, &QTableView::doubleClicked, this,
            [this, pane](const QModelIndex &index) { TDbGrdListDblClick(pane, index); });
    connect(grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, pane](const QModelIndex &, const QModelIndex &) { TDbGrdListColEnter(pane); });
    connect(grid, &QWidget::customContextMenuRequested, this,
            [this, grid](const QPoint &pos) { TPopMnuGrid->exec(grid->viewport()->mapToGlobal(pos)); });
    connect(pane->tabs, &QTabBar::currentChanged, this, [this, pane](int index) {
        if (index >= 0)
            TTubDataListsChange(pane, index);
    });
    grid->viewport()->installEventFilter(this);
}

// ---------------------------------------------------------------------------------------------
// Initialisation, contents and sub-contents
// ---------------------------------------------------------------------------------------------

void TTFrmManageEditor::ActionInitializeExecute()
{
    const TRunningStep step(QStringLiteral("管理情報編集: サイトの読み込み [%1]").arg(m_siteFolder));
    m_initializing = true;
    m_current = m_main.get();

    m_domain = CreateManageDataDomain(m_options.domainOptions);
    QString base = m_programFolder;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    m_domain->SetBaseFolder(base);
    m_domain->SetOnModifiedChange([this](IManageDataDomain *) { updateSaveState(); });
    m_domain->SetOnHierarchyValueChange(
        [this](IManageDataDomain *, const TDomNode &, const QString &, const QStringList &) { hierarchyChanged(); });
    m_domain->SetOnHierarchyRemove([this](IManageDataDomain *, const QStringList &) { hierarchyChanged(); });
    m_domain->SetOnHierarchyAdd([this](IManageDataDomain *, const QStringList &) { hierarchyChanged(); });

    m_fileAccess = CreateFileAccessObject(m_options.fileOpener);
    m_fileAccess->SetWorkFolder(m_workFolder);
    if (!m_delegate) {
        m_delegate = new TManageGridDelegate(m_fileAccess, this);
        connect(m_delegate, &TManageGridDelegate::CellEdited, this, [this](const QModelIndex &index, const QString &text) {
            // The grid the edited cell belongs to (a child-item window's or the main one).
            TManageGridPane *pane = m_current && index.model() == m_current->filter ? m_current : m_main.get();
            SetGridCell(pane, index, text);
        });
        connect(m_delegate, &TManageGridDelegate::EditRequested, this,
                [this](const QModelIndex &index) { TDbGrdListEditButtonClick(m_current, index); });
        // A cell being typed into is a change: Save is offered for it before the cell is left.
        connect(m_delegate, &TManageGridDelegate::EditorTextChanged, this, &TTFrmManageEditor::updateSaveState);
        connect(m_delegate, &QAbstractItemDelegate::closeEditor, this,
                [this] { QTimer::singleShot(0, this, [this] { updateSaveState(); }); });
        TDbGrdList->setItemDelegate(m_delegate);
    }

    // A site whose files are missing opens with empty documents. The files are read on a thread
    // of their own while the window's thread goes on answering; the reading can be given up.
    m_loadGivenUp = false;
    m_domain->LoadUsing(m_siteFolder, [this](const std::function<void()> &work) {
        const bool finished = RunWhileAnswering(this, QStringLiteral("現場の情報を読み込んでいます..."), work);
        m_loadGivenUp = !finished;
        return finished;
    });

    m_levelNames.clear();
    m_subList.Clear();
    while (TTubContents->count() > 0)
        TTubContents->removeTab(0);
    m_domain->GetContentsList(&m_contentsList);
    for (int i = 0; i < m_contentsList.Count(); ++i) {
        const int tab = TTubContents->addTab(escapeMnemonic(m_contentsList.NameAt(i)));
        TTubContents->setTabData(tab, m_contentsList.NameAt(i));
    }
    TTubContents->setCurrentIndex(0);
    m_contentsName = m_contentsList.NameAt(0);
    m_contentsId = m_contentsList.ValueAt(0);
    m_domain->SetContentsId(m_contentsId);
    m_domain->GetSubContentsList(&m_subList);
    buildMenuBar();

    m_delegate->SetThumbnails(false);
    ActionFunctionControlExecute();
    ActionDispTreeExecute();
    ActionDispGridExecute();
    m_initializing = false;
}

void TTFrmManageEditor::buildMenuBar()
{
    const QList<QAction *> old = ActionMainMenuBarTabMenu->actions();
    ActionMainMenuBarTabMenu->clear();
    qDeleteAll(old);
    auto *group = new QActionGroup(ActionMainMenuBarTabMenu);
    group->setExclusive(true);
    for (int i = 0; i < m_subList.Count(); ++i) {
        const QString name = m_subList.NameAt(i);
        auto *action = new QAction(escapeMnemonic(name), ActionMainMenuBarTabMenu);
        action->setData(name);
        action->setCheckable(true);
        action->setChecked(i == 0);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, name] { ActionChangeMenuExecute(name); });
        ActionMainMenuBarTabMenu->addAction(action);
    }
    m_subName = m_subList.Count() > 0 ? m_subList.NameAt(0) : QString();
    m_subId = m_subList.Count() > 0 ? m_subList.ValueAt(0) : QString();
}

void TTFrmManageEditor::ActionChangeContentsExecute()
{
    const TRunningStep step(QStringLiteral("管理情報編集: 内容の切り替え [%1]").arg(m_siteFolder));
    commitGridEdits();
    const int tab = TTubContents->currentIndex();
    if (tab < 0 || !m_domain)
        return;
    m_contentsName = TTubContents->tabData(tab).toString();
    m_contentsId = m_contentsList.Value(m_contentsName);
    m_domain->SetContentsId(m_contentsId);
    m_domain->GetSubContentsList(&m_subList);
    buildMenuBar();
    ActionFunctionControlExecute();
    ActionDispTreeExecute();
    ActionDispGridExecute();
}

void TTFrmManageEditor::ActionChangeMenuExecute(const QString &caption)
{
    commitGridEdits();
    if (!m_domain || m_subList.IndexOfName(caption) < 0)
        return;
    m_subId = m_subList.Value(caption);
    m_subName = caption;
    for (QAction *action : ActionMainMenuBarTabMenu->actions())
        action->setChecked(action->data().toString() == caption);
    ActionDispTreeExecute();
    ActionDispGridExecute();
}

void TTFrmManageEditor::ActionFunctionControlExecute()
{
    bool freeInfo = false;
    bool reference = false;
    bool grid = false;
    bool hierarchy = false;
    if (m_contentsId == ManageEditor::kFreeInfoContentsId) {
        freeInfo = true;
    } else if (m_contentsId == ManageEditor::kLocationContentsId) {
        // nothing to edit through these actions
    } else if (m_contentsId == ManageEditor::kReferenceContentsId) {
        reference = true;
        hierarchy = true;
    } else {
        grid = true;
        hierarchy = TTvwLf->topLevelItemCount() > 0;
    }
    ActionAppendSfManageInfo->setEnabled(freeInfo);
    ActionRemoveSfManageInfo->setEnabled(freeInfo);
    ActionAppendFilesContens->setEnabled(reference);
    ActionRemoveFilesContens->setEnabled(reference);
    ActionEditGridItem->setEnabled(grid);
    ActionRemoveGridItem->setEnabled(grid);
    ActionAppendLfElement->setEnabled(hierarchy);
    // Renaming and removing need a node below the root.
    const bool below = TManageTreeWidget::Level(TTvwLf->currentItem()) >= 1;
    ActionEditLfElement->setEnabled(hierarchy && below);
    ActionRemoveLfElement->setEnabled(hierarchy && below);
}

// ---------------------------------------------------------------------------------------------
// Tree
// ---------------------------------------------------------------------------------------------

void TTFrmManageEditor::hierarchyChanged()
{
    if (m_treeSuspended > 0) {
        m_treeDirty = true;
        return;
    }
    ActionDispTreeExecute();
}

void TTFrmManageEditor::ActionDispTreeExecute()
{
    if (!m_domain)
        return;
    TWaitCursor wait;
    m_treeDirty = false;
    m_levelNames.clear();
    {
        const QSignalBlocker block(TTvwLf);
        TTvwLf->clear();
    }
    const TDomNode root = m_domain->GetHierarchyRoot(m_contentsId, m_subId);
    if (root.IsNull()) {
        TTvwLf->hide();
        m_main->filter->SetConditions({});
    } else {
        if (TTvwLf->isHidden()) {
            TTvwLf->show();
            const int total = std::max(TSplMain->width(), 400);
            TSplMain->setSizes({200, total - 200});
        }
        m_levelNames = CollectHierarchyLevelNames(root);
        auto *rootItem = new QTreeWidgetItem(QStringList(root.GetAttribute(QStringLiteral("name"))));
        rootItem->setData(0, TManageTreeWidget::ValueRole, root.GetAttribute(QStringLiteral("name")));
        rootItem->setData(0, TManageTreeWidget::CodeRole, strictInt(root.GetAttribute(QStringLiteral("code"))));
        rootItem->setIcon(0, style()->standardIcon(QStyle::SP_DirHomeIcon));
        {
            const QSignalBlocker block(TTvwLf);
            TTvwLf->addTopLevelItem(rootItem);
        }
        const bool collect = m_levelNames.isEmpty();
        buildTree(root, rootItem, collect ? 1 : -1);
        TTvwLf->expandAll();
        TTvwLf->setCurrentItem(rootItem);
    }
    ActionFunctionControlExecute();
}

// Builds the data nodes below `parent` from the lf children of `node`. A positive `level` collects
// the level names while building (the document defines none).
void TTFrmManageEditor::buildTree(const TDomNode &node, QTreeWidgetItem *parent, int level)
{
    for (const TDomNode &lf : node.ChildElements(QStringLiteral("lf"))) {
        const QString code = lf.GetAttribute(QStringLiteral("code"));
        if (code == QLatin1String("-1") || code == QLatin1String("-2"))
            continue;
        const QString value = lf.GetAttribute(QStringLiteral("value"));
        const int count = strictInt(lf.GetAttribute(QStringLiteral("count")));
        const QString name = lf.GetAttribute(QStringLiteral("name"));
        auto *item = new QTreeWidgetItem(parent, QStringList(value + QStringLiteral(" (") + QString::number(count) + ")"));
        item->setData(0, TManageTreeWidget::CodeRole, strictInt(code));
        item->setData(0, TManageTreeWidget::ValueRole, value);
        item->setData(0, TManageTreeWidget::CountRole, count);
        item->setData(0, TManageTreeWidget::LevelNameRole, name);
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        if (level > 0 && level > m_levelNames.size())
            m_levelNames << name;
        buildTree(lf, item, level > 0 ? level + 1 : -1);
    }
}

QString TTFrmManageEditor::levelName(const QTreeWidgetItem *node) const
{
    if (!node)
        return {};
    const QString own = node->data(0, TManageTreeWidget::LevelNameRole).toString();
    if (!own.isEmpty())
        return own;
    const int level = TManageTreeWidget::Level(node);
    return level >= 1 ? m_levelNames.value(level - 1) : QString();
}

QStringList TTFrmManageEditor::NodePath(const QTreeWidgetItem *node) const
{
    QStringList path;
    QString below;
    bool first = true;
    for (const QTreeWidgetItem *n = node; n && TManageTreeWidget::Level(n) >= 1; n = n->parent()) {
        const QString name = levelName(n);
        // Nested folders of one level name are found by the domain's depth-first search.
        if (first || name != below)
            path.prepend(nodeValue(n));
        below = name;
        first = false;
    }
    return path;
}

QTreeWidgetItem *TTFrmManageEditor::FindNode(const QStringList &path) const
{
    for (QTreeWidgetItemIterator it(TTvwLf); *it; ++it) {
        if (TManageTreeWidget::Level(*it) == 0 ? path.isEmpty() : NodePath(*it) == path)
            return *it;
    }
    return nullptr;
}

QTreeWidgetItem *TTFrmManageEditor::selectedNode() const
{
    return TTvwLf->isHidden() ? nullptr : TTvwLf->currentItem();
}

QList<TManageFilterCondition> TTFrmManageEditor::NodeConditions(const QTreeWidgetItem *node) const
{
    QList<TManageFilterCondition> conditions;
    const TManageGridModel *model = m_main->model;
    for (const QTreeWidgetItem *n = node; n && TManageTreeWidget::Level(n) >= 1; n = n->parent()) {
        const QString name = levelName(n);
        int column = -1;
        bool byCode = false;
        if (!name.isEmpty()) {
            for (int c = 0; c < model->columnCount(); ++c) {
                const QString caption = model->Column(c).caption;
                if (caption == name) {
                    column = c;
                    break;
                }
                if (caption == kCurrentCaption) {
                    column = model->FieldIndex(QStringLiteral("currentcode"));
                    byCode = true;
                    break;
                }
            }
        }
        if (column >= 0) {
            const QString value =
                byCode ? QString::number(n->data(0, TManageTreeWidget::CodeRole).toInt()) : nodeValue(n);
            conditions.append({column, value});
        }
        if (m_contentsId == ManageEditor::kReferenceContentsId)
            break; // only the node's own condition
    }
    return conditions;
}

void TTFrmManageEditor::TTvwLfChange(QTreeWidgetItem *node)
{
    commitGridEdits();
    if (!node)
        return;
    TWaitCursor wait;
    if (TManageTreeWidget::Level(node) == 0)
        m_main->filter->SetConditions({});
    else
        m_main->filter->SetConditions(NodeConditions(node));
    // Renaming and removing need a node below the root, in a contents whose hierarchy is editable.
    const bool below = ActionAppendLfElement->isEnabled() && TManageTreeWidget::Level(node) >= 1;
    ActionEditLfElement->setEnabled(below);
    ActionRemoveLfElement->setEnabled(below);
}

bool TTFrmManageEditor::askName(const QString &caption, QString &text)
{
    if (m_options.askName)
        return m_options.askName(this, caption, text);
    return TTFrmManageNameDialog::Ask(this, caption, text);
}

bool TTFrmManageEditor::editText(QString &text, bool cursorAtEnd)
{
    if (m_options.editText)
        return m_options.editText(this, text);
    TTFrmManageTextDialog dialog(this, text, cursorAtEnd);
    m_openTextDialog = &dialog;
    dialog.exec();
    m_openTextDialog = nullptr;
    if (!dialog.Changed())
        return false;
    text = dialog.Text();
    return true;
}

void TTFrmManageEditor::ActionAppendLfElementExecute()
{
    commitGridEdits();
    QTreeWidgetItem *node = selectedNode();
    if (!node || !m_domain)
        return;
    QString text;
    if (!askName(plainCaption(ActionAppendLfElement), text))
        return;
    const QString value = text.trimmed();
    // A node without a value cannot be told from the level definitions.
    if (value.isEmpty())
        return;
    for (int i = 0; i < node->childCount(); ++i) {
        if (nodeValue(node->child(i)).compare(value, Qt::CaseInsensitive) == 0)
            return;
    }
    const int level = TManageTreeWidget::Level(node);
    if (level >= m_levelNames.size())
        return; // the last level has no level below it
    const QStringList path = NodePath(node);
    m_domain->AddHierarchyItem(m_contentsId, m_subId, m_levelNames.at(level), value, path);
    if (QTreeWidgetItem *added = FindNode(path + QStringList(value)))
        TTvwLf->setCurrentItem(added);
}

void TTFrmManageEditor::ActionRemoveLfElementExecute()
{
    commitGridEdits();
    QTreeWidgetItem *node = selectedNode();
    if (!node || !m_domain || TManageTreeWidget::Level(node) < 1)
        return;
    m_domain->RemoveHierarchyItem(m_contentsId, m_subId, NodePath(node));
}

void TTFrmManageEditor::ActionEditLfElementExecute()
{
    commitGridEdits();
    QTreeWidgetItem *node = selectedNode();
    if (!node || !m_domain || TManageTreeWidget::Level(node) < 1)
        return;
    const QString old = nodeValue(node);
    QString text = old;
    if (!askName(plainCaption(ActionEditLfElement), text))
        return;
    const QString value = text.trimmed();
    if (value.isEmpty())
        return;
    QTreeWidgetItem *parent = node->parent();
    for (int i = 0; i < parent->childCount(); ++i) {
        if (nodeValue(parent->child(i)).compare(value, Qt::CaseInsensitive) == 0)
            return;
    }
    // Everything the rename needs is taken before the domain rebuilds the tree.
    const QStringList path = NodePath(node);
    const QString level = levelName(node);
    const QList<TManageFilterCondition> rows = NodeConditions(node);
    {
        TCountScope suspend(m_treeSuspended);
        m_domain->UpdateHierarchyItem(m_contentsId, m_subId, 2, QString(), value, path);
        renameLevelValue(level, value, rows);
    }
    ActionDispTreeExecute();
    QStringList renamed = path;
    renamed.last() = value;
    if (QTreeWidgetItem *found = FindNode(renamed))
        TTvwLf->setCurrentItem(found);
}

int TTFrmManageEditor::levelColumn(const TManageGridModel *model, const QString &level) const
{
    if (level.isEmpty())
        return -1;
    if (level == kFolderLevel) {
        const int current = model->CaptionIndex(kCurrentCaption);
        if (current >= 0)
            return current;
    }
    return model->CaptionIndex(level);
}

// Writes the new value into the level's column of the rows of the renamed node (the rows that met
// its conditions before the rename); rows of other nodes holding the same text keep it.
void TTFrmManageEditor::renameLevelValue(const QString &level, const QString &value,
                                         const QList<TManageFilterCondition> &rows)
{
    TManageGridModel *model = m_main->model;
    const int column = levelColumn(model, level);
    if (column < 0 || rows.isEmpty())
        return;
    // Every item of the grid is renamed, those whose rows are still to come included.
    model->CompleteRows();
    QStringList refused;
    for (int row = 0; row < model->rowCount(); ++row) {
        const bool match = std::all_of(rows.begin(), rows.end(), [&](const TManageFilterCondition &c) {
            return model->Cell(row, c.column) == c.value;
        });
        if (match)
            setTreeCell(model, row, column, value, &refused);
    }
    showRefused(value, refused);
}

// ---------------------------------------------------------------------------------------------
// Grid
// ---------------------------------------------------------------------------------------------

bool TTFrmManageEditor::ThumbnailsShown() const
{
    return m_delegate && m_delegate->Thumbnails();
}

void TTFrmManageEditor::applyColumns(TManageGridPane *pane)
{
    const TManageGridModel *model = pane->model;
    for (int c = 0; c < model->columnCount(); ++c) {
        const TManageGridColumn column = model->Column(c);
        pane->grid->setColumnHidden(c, !column.visible);
        pane->grid->setColumnWidth(c, column.width);
    }
}

void TTFrmManageEditor::applyRowHeights(TManageGridPane *pane)
{
    if (!pane)
        return;
    // Rows with thumbnails take a whole thumbnail and a small margin.
    pane->grid->verticalHeader()->setDefaultSectionSize(ThumbnailsShown() ? TFileAccessObject::kThumbnailSide + 4 : 30);
}

void TTFrmManageEditor::afterGridFill(TManageGridPane *pane)
{
    applyColumns(pane);
    if (pane == m_main.get()) {
        // The rows stay those of the selected node.
        QTreeWidgetItem *node = selectedNode();
        pane->filter->SetConditions(node && TManageTreeWidget::Level(node) >= 1 ? NodeConditions(node)
                                                                                : QList<TManageFilterCondition>());
    }
    int column = -1;
    for (int c = 0; c < pane->model->columnCount(); ++c) {
        if (!pane->grid->isColumnHidden(c)) {
            column = c;
            break;
        }
    }
    if (pane->filter->rowCount() > 0 && column >= 0)
        pane->grid->setCurrentIndex(pane->filter->index(0, column));
    applyRowHeights(pane);
    TDbGrdListColEnter(pane);
}

void TTFrmManageEditor::ActionDispGridExecute()
{
    const TRunningStep step(QStringLiteral("管理情報編集: 一覧の表示 [%1]").arg(m_siteFolder));
    commitGridEdits();
    if (!m_domain)
        return;
    TWaitCursor wait;
    TManageGridPane *pane = m_main.get();
    const int n = m_domain->ListItemNames(m_contentsId, m_subId);
    {
        // A hidden bar lays its tabs out once when shown, not once per tab added.
        pane->tabs->setVisible(false);
        const QSignalBlocker block(pane->tabs);
        while (pane->tabs->count() > 0)
            pane->tabs->removeTab(pane->tabs->count() - 1);
        if (n > 1 && n <= kMaxItemTabs) {
            for (int i = 1; i <= n; ++i)
                pane->tabs->addTab(escapeMnemonic(m_domain->GetItemNameAt(i)));
            pane->tabs->setCurrentIndex(0);
        }
    }
    pane->tabs->setVisible(n > 1 && n <= kMaxItemTabs);
    {
        // A tab bar lays all its tabs out for each one added: thousands of kinds go in a list.
        const QSignalBlocker block(TCmbDataLists);
        TCmbDataLists->clear();
        if (n > kMaxItemTabs) {
            QStringList names;
            names.reserve(n);
            for (int i = 1; i <= n; ++i)
                names << m_domain->GetItemNameAt(i);
            TCmbDataLists->addItems(names);
            TCmbDataLists->setCurrentIndex(0);
        }
        TCmbDataLists->setVisible(n > kMaxItemTabs);
    }
    m_domain->FillContentsGrid(m_contentsId, m_subId, 1, pane->model);
    afterGridFill(pane);
}

void TTFrmManageEditor::TTubDataListsChange(TManageGridPane *pane, int index)
{
    commitGridEdits();
    if (!m_domain || !pane)
        return;
    TWaitCursor wait;
    const int n = index + 1;
    if (!pane->childKey.isEmpty()) {
        m_domain->ListChildItemNames(pane->childKey);
        m_domain->FillChildItemGrid(pane->childKey, pane->model, n);
    } else {
        m_domain->ListItemNames(m_contentsId, m_subId);
        m_domain->FillContentsGrid(m_contentsId, m_subId, n, pane->model);
    }
    afterGridFill(pane);
}

void TTFrmManageEditor::TDbGrdListColEnter(TManageGridPane *pane)
{
    if (!pane)
        return;
    const QModelIndex current = pane->grid->currentIndex();
    bool editable = false;
    if (current.isValid()) {
        const QModelIndex source = pane->filter->mapToSource(current);
        const TManageGridColumn column = pane->model->Column(source.column());
        editable = !column.readOnly && !(column.fieldName == QLatin1String("locconfig") && source.row() >= 1);
        pane->filter->SetCurrentColumn(current.column());
    }
    if (pane == m_current)
        ActionEditGridItem->setEnabled(editable);
    applyRowHeights(pane);
}

QList<int> TTFrmManageEditor::SelectedRows(TManageGridPane *pane) const
{
    QList<int> rows;
    if (!pane)
        return rows;
    for (const QModelIndex &index : pane->grid->selectionModel()->selectedIndexes()) {
        const int row = pane->filter->mapToSource(index).row();
        if (row >= 0 && !rows.contains(row))
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool TTFrmManageEditor::SetGridCell(TManageGridPane *pane, const QModelIndex &viewIndex, const QString &text)
{
    if (!pane || !viewIndex.isValid())
        return false;
    const QModelIndex source =
        viewIndex.model() == pane->filter ? pane->filter->mapToSource(viewIndex) : viewIndex;
    if (!source.isValid() || source.model() != pane->model)
        return false;
    const QString field = pane->model->Column(source.column()).fieldName;
    if (!pane->model->setData(source, text)) {
        // The refused text is named: the editor it was typed into is gone.
        if (!pane->model->LastMessage().isEmpty())
            ShowInfoMessage(QStringLiteral("「%1」は設定できません。\r\n").arg(text) + pane->model->LastMessage());
        return false;
    }
    // The row key of a free-information row is its name: refill so later edits find the entry.
    if (field == QLatin1String("namesf") && pane == m_main.get()) {
        const int row = source.row();
        const int column = source.column();
        ActionDispGridExecute();
        const QModelIndex again = pane->filter->mapFromSource(pane->model->index(row, column));
        if (again.isValid())
            pane->grid->setCurrentIndex(again);
    }
    return true;
}

void TTFrmManageEditor::ActionEditGridItemExecute()
{
    commitGridEdits();
    if (m_current)
        TDbGrdListEditButtonClick(m_current, m_current->grid->currentIndex());
}

void TTFrmManageEditor::TDbGrdListEditButtonClick(TManageGridPane *pane, const QModelIndex &viewIndex)
{
    if (!pane || !viewIndex.isValid())
        return;
    const QModelIndex source = pane->filter->mapToSource(viewIndex);
    const TManageGridModel *model = pane->model;
    const TManageGridColumn column = model->Column(source.column());
    if (model->FieldIndex(QStringLiteral("locid")) >= 0 && column.fieldName == QLatin1String("pathvalue")) {
        const QString root = model->Cell(0, QStringLiteral("pathvalue"));
        const bool group = source.row() == 0;
        TFolderRequest request;
        request.title = group ? QStringLiteral("ルートフォルダの選択") : QStringLiteral("サブフォルダの選択");
        request.caption = group ? QStringLiteral("ルートフォルダを変更します。") : QStringLiteral("サブフォルダを変更します。");
        const QString cell = model->Cell(source.row(), source.column());
        request.initialFolder = !cell.isEmpty() && QFileInfo(cell).isDir() ? cell : root;
        QString chosen;
        if (!GetFolderPicker()->SelectFolder(this, request, chosen))
            return;
        SetGridCell(pane, viewIndex, chosen);
        ActionDispGridExecute();
        return;
    }
    if (column.readOnly)
        return;
    // One text dialog at a time: a request that comes while one is open (more keys, a second
    // click) is answered by that dialog.
    if (m_textDialogOpen)
        return;
    QString text = model->Cell(source.row(), source.column());
    // What was typed on the cell, which opened this dialog, goes after the cell's text (as in a
    // one-line cell), with the cursor after it: it is kept even when the dialog is closed
    // without a further change.
    const QString typed = m_typedCell == viewIndex ? m_typedForDialog : QString();
    m_typedForDialog.clear();
    TStaMsg->clearMessage();
    text += typed;
    bool changed = false;
    {
        // While the dialog is up, m_typedCell names its cell (text for it goes into the dialog).
        const QPersistentModelIndex cell(viewIndex);
        m_typedCell = cell;
        m_textDialogOpen = true;
        changed = editText(text, !typed.isEmpty());
        m_textDialogOpen = false;
        m_typedCell = QPersistentModelIndex();
        m_typedForDialog.clear();
        if (!cell.isValid())
            return;
    }
    if (!changed && typed.isEmpty())
        return; // closed without a change
    SetGridCell(pane, viewIndex, joinNonEmptyLines(text));
}

void TTFrmManageEditor::TDbGrdListCellClick(TManageGridPane *pane, const QModelIndex &viewIndex)
{
    if (!pane || !viewIndex.isValid())
        return;
    const QModelIndex source = pane->filter->mapToSource(viewIndex);
    if (pane->model->Column(source.column()).fieldName != QLatin1String("ischild")
        || pane->model->Cell(source.row(), source.column()) != QLatin1String("1"))
        return;
    openChildItems(pane, pane->model->Cell(source.row(), 0));
}

void TTFrmManageEditor::openChildItems(TManageGridPane *pane, const QString &itemKey)
{
    QDialog window(this);
    std::unique_ptr<TManageGridPane> child;
    {
        TWaitCursor wait;
        window.setWindowTitle(QStringLiteral("情報"));
        window.setWindowIcon(windowIcon());
        window.resize(TDbGrdList->size());
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *tabs = new QTabBar(&window);
        tabs->setExpanding(false);
        tabs->setToolTip(itemKey);
        auto *grid = new QTableView(&window);
        auto *status = new QStatusBar(&window);
        layout->addWidget(tabs);
        layout->addWidget(grid, 1);
        layout->addWidget(status);
        CentreOnOwner(&window, this);
        child.reset(createPane(&window, tabs, grid, itemKey));
        child->window = &window;
        const int n = m_domain->ListChildItemNames(itemKey);
        {
            const QSignalBlocker block(tabs);
            if (n > 1) {
                for (int i = 1; i <= n; ++i)
                    tabs->addTab(escapeMnemonic(m_domain->GetChildItemNameAt(i)));
                tabs->setCurrentIndex(0);
            }
        }
        tabs->setVisible(n > 1);
        m_domain->FillChildItemGrid(itemKey, child->model, 1);
        afterGridFill(child.get());
    }
    m_current = child.get();
    window.exec();
    // A cell still being edited when the window closed belongs to the child items.
    commitGridEdits();
    m_current = pane;
    TDbGrdListColEnter(pane);
}

void TTFrmManageEditor::TDbGrdListDblClick(TManageGridPane *pane, const QModelIndex &viewIndex)
{
    if (!pane || !viewIndex.isValid() || !m_fileAccess)
        return;
    const QModelIndex source = pane->filter->mapToSource(viewIndex);
    if (pane->model->Column(source.column()).fieldName != QLatin1String("filepath"))
        return;
    const QString path = pane->model->Cell(source.row(), source.column());
    // The file is only located: its picture is not read on the window thread.
    if (path.isEmpty() || !m_fileAccess->Locate(path))
        return;
    if (!m_fileAccess->OpenWithAssociatedProgram(0, {}))
        TStaMsg->showMessage(kOpenFailed);
}

void TTFrmManageEditor::ActionShowThumExecute()
{
    if (!m_delegate)
        return;
    m_delegate->SetThumbnails(true);
    applyRowHeights(m_main.get());
    applyRowHeights(m_current);
    m_current->grid->viewport()->update();
    TDbGrdList->viewport()->update();
}

void TTFrmManageEditor::ActionUnShowThumExecute()
{
    if (!m_delegate)
        return;
    m_delegate->SetThumbnails(false);
    applyRowHeights(m_main.get());
    applyRowHeights(m_current);
    m_current->grid->viewport()->update();
    TDbGrdList->viewport()->update();
}

// One item less at every node of a row's place in the hierarchy.
void TTFrmManageEditor::decreaseCounts(const TManageGridModel *model, int row)
{
    const QString code = model->FieldIndex(QStringLiteral("currentcode")) >= 0
                             ? model->Cell(row, QStringLiteral("currentcode"))
                             : QString();
    if (!code.isEmpty()) {
        int column = levelColumn(model, m_levelNames.value(0));
        if (column < 0)
            column = model->CaptionIndex(kCurrentCaption);
        if (column >= 0)
            m_domain->UpdateHierarchyItem(m_contentsId, m_subId, 4, code, QString(), {model->Cell(row, column)});
        return;
    }
    QStringList path;
    for (const QString &level : m_levelNames) {
        const int column = levelColumn(model, level);
        if (column < 0)
            break;
        const QString value = model->Cell(row, column);
        if (value.isEmpty())
            break;
        path << value;
    }
    if (!path.isEmpty())
        m_domain->UpdateHierarchyItem(m_contentsId, m_subId, 1, QString(), QString(), path);
}

void TTFrmManageEditor::ActionRemoveGridItemExecute()
{
    commitGridEdits();
    TManageGridPane *pane = m_current;
    if (!pane || !m_domain)
        return;
    const QList<int> rows = SelectedRows(pane);
    if (rows.isEmpty())
        return;
    if (ShowConfirmMessage(kConfirmDeleteFiles))
        return;
    int deleted = 0;
    {
        TCountScope suspend(m_treeSuspended);
        for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
            const int row = *it;
            if (!m_domain->DeleteItem(pane->model->Cell(row, QStringLiteral("itemid"))))
                continue;
            if (pane == m_main.get())
                decreaseCounts(pane->model, row);
            pane->model->removeRows(row, 1);
            ++deleted;
        }
    }
    if (m_treeDirty)
        ActionDispTreeExecute();
    if (deleted > 0) {
        ActionDispGridExecute();
        ActionSaveDataExecute();
    }
}

// ---------------------------------------------------------------------------------------------
// Drag and drop of rows onto the tree
// ---------------------------------------------------------------------------------------------

bool TTFrmManageEditor::DropMimeOnNode(QTreeWidgetItem *node, const QMimeData *data)
{
    return DropRowsOnNode(node, m_main->filter->RowsFromMime(data));
}

bool TTFrmManageEditor::DropRowsOnNode(QTreeWidgetItem *node, const QList<int> &sourceRows)
{
    commitGridEdits();
    if (!node || !m_domain || TManageTreeWidget::Level(node) == 0 || sourceRows.isEmpty())
        return false;
    TManageGridModel *model = m_main->model;
    // The node is gone once the tree is rebuilt: take its path, code and value first.
    const QStringList path = NodePath(node);
    const QString code = QString::number(node->data(0, TManageTreeWidget::CodeRole).toInt());
    const QString value = nodeValue(node);
    const int codeColumn = model->FieldIndex(QStringLiteral("currentcode"));
    QStringList refused;
    {
        TCountScope suspend(m_treeSuspended);
        for (int row : sourceRows) {
            if (row < 0 || row >= model->rowCount())
                continue;
            const QString oldCode = codeColumn >= 0 ? model->Cell(row, codeColumn) : QString();
            if (oldCode.isEmpty()) {
                QStringList old;
                bool placed = true;
                for (int i = 0; i < m_levelNames.size(); ++i) {
                    const int column = levelColumn(model, m_levelNames.at(i));
                    if (column < 0)
                        break;
                    const QString text = model->Cell(row, column);
                    // An empty level ends the row's old place: deeper levels were never counted.
                    if (text.isEmpty())
                        placed = false;
                    if (placed)
                        old << text;
                    setTreeCell(model, row, column, i < path.size() ? path.at(i) : QString(), &refused);
                }
                if (!old.isEmpty())
                    m_domain->UpdateHierarchyItem(m_contentsId, m_subId, 1, QString(), QString(), old);
                m_domain->UpdateHierarchyItem(m_contentsId, m_subId, 0, QString(), QString(), path);
            } else {
                int column = levelColumn(model, m_levelNames.value(0));
                if (column < 0)
                    column = model->CaptionIndex(kCurrentCaption);
                const QString oldValue = column >= 0 ? model->Cell(row, column) : QString();
                model->setData(model->index(row, codeColumn), code);
                if (column >= 0)
                    setTreeCell(model, row, column, value, &refused);
                m_domain->UpdateHierarchyItem(m_contentsId, m_subId, 4, oldCode, QString(), {oldValue});
                m_domain->UpdateHierarchyItem(m_contentsId, m_subId, 3, code, QString(), {value});
            }
        }
    }
    ActionDispTreeExecute(); // selects the root: every row is shown again
    m_main->grid->clearSelection();
    showRefused(path.join(QLatin1Char('/')), refused);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Free information and reference folders
// ---------------------------------------------------------------------------------------------

void TTFrmManageEditor::ActionAppendSfManageInfoExecute()
{
    commitGridEdits();
    if (m_domain && m_domain->AddFreeInformation(m_contentsId, m_subId))
        ActionDispGridExecute();
}

void TTFrmManageEditor::ActionRemoveSfManageInfoExecute()
{
    commitGridEdits();
    if (!m_domain)
        return;
    const QModelIndex current = m_main->grid->currentIndex();
    if (!current.isValid())
        return;
    const QString name = m_main->model->Cell(m_main->filter->mapToSource(current).row(), QStringLiteral("namesf"));
    if (ShowConfirmMessage(kConfirmDelete))
        return;
    if (m_domain->DeleteFreeInformation(m_contentsId, m_subId, QString(), name))
        ActionDispGridExecute();
    else
        ShowInfoMessage(m_domain->GetLastMessage());
}

void TTFrmManageEditor::ActionRemoveFilesContensExecute()
{
    commitGridEdits();
    if (!m_domain)
        return;
    if (ShowConfirmMessage(kConfirmDeleteFiles))
        return;
    if (m_domain->DeleteReferenceFolder(m_contentsId, m_subId)) {
        ActionChangeContentsExecute();
        ActionSaveDataExecute();
    }
}

void TTFrmManageEditor::ActionAppendFilesContensExecute()
{
    commitGridEdits();
    if (!m_domain)
        return;
    if (!m_options.importWizard) {
        ShowInfoMessage(ManageEditorImportUnavailableMessage());
        return;
    }
    try {
        // The wizard works on the files: they must hold every change first.
        if (!m_domain->Save(m_siteFolder)) {
            ShowErrorMessage(saveFailedMessage(*m_domain));
            return;
        }
        m_siteChanged = true;
        TManageImportRequest request;
        request.site = m_site;
        request.siteFolder = m_siteFolder;
        request.configFolder = m_configFolder;
        request.programFolder = m_programFolder;
        request.workFolder = m_workFolder;
        request.importKind = 1;
        if (m_options.importWizard(this, request) && !m_domain->Load(m_siteFolder))
            ShowErrorMessage(kReloadFailed);
    } catch (const std::exception &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
    ActionChangeContentsExecute();
}

// ---------------------------------------------------------------------------------------------
// Saving and closing
// ---------------------------------------------------------------------------------------------

// Toolbar buttons, tabs and menus take no focus from the grid: everything that saves, closes,
// refills or filters the grid first ends the open cell editor, so that its value is written.
// A word being composed on a cell of several lines is ended before anything leaves the cell: what
// the input method delivers (or, when it delivers nothing, the word it showed) goes after the
// cell's text, as its text dialog would put it.
void TTFrmManageEditor::commitGridComposition()
{
    if (m_gridPreedit.isEmpty())
        return;
    const QString shown = m_gridPreedit;
    TManageGridPane *pane = m_gridComposingPane;
    const QPersistentModelIndex cell = m_gridComposingCell;
    m_gridPreedit.clear();
    m_caughtGridWord.clear();
    if (pane && QGuiApplication::focusObject() == pane->grid) {
        m_catchingGridWord = true;
        QGuiApplication::inputMethod()->commit();
        if (m_caughtGridWord.isEmpty())
            QGuiApplication::inputMethod()->reset();
        m_catchingGridWord = false;
    }
    const QString word = m_caughtGridWord.isEmpty() ? shown : m_caughtGridWord;
    m_caughtGridWord.clear();
    DropLateCopies({shown, word});
    TStaMsg->clearMessage();
    if (!pane || !cell.isValid() || cell.model() != pane->filter)
        return;
    const QModelIndex source = pane->filter->mapToSource(cell);
    SetGridCell(pane, cell, joinNonEmptyLines(pane->model->Cell(source.row(), source.column()) + word));
}

bool TTFrmManageEditor::commitGridEdits()
{
    commitGridComposition();
    bool ok = true;
    if (m_current && m_current != m_main.get())
        ok = CommitOpenEditor(m_current->grid) && ok;
    if (m_main)
        ok = CommitOpenEditor(m_main->grid) && ok;
    return ok;
}

void TTFrmManageEditor::ActionSaveDataExecute()
{
    // A refused cell value has been named by its editor, which stays open for correction.
    if (!commitGridEdits() || !m_domain)
        return;
    bool saved = false;
    {
        const TRunningStep step(QStringLiteral("管理情報編集: 保存 [%1]").arg(m_siteFolder));
        TWaitCursor wait;
        saved = m_domain->Save(m_siteFolder);
    }
    if (saved) {
        m_siteChanged = true;
        updateSaveState();
        TStaMsg->showMessage(QStringLiteral("保存しました。"), 5000);
    } else {
        ShowErrorMessage(saveFailedMessage(*m_domain));
    }
}

bool TTFrmManageEditor::FormCloseQuery()
{
    // Ended by a signal (a log-out or a shutdown) nobody answers a question: the window closes,
    // the files keep what was saved, and a change not saved is named on the standard error.
    if (IsEndingBySignal()) {
        if (HasUnsavedChanges())
            ReportUnsavedAtSignal(windowTitle(), m_siteFolder);
        return true;
    }
    commitGridEdits();
    if (!m_domain || !m_domain->IsModified())
        return true;
    if (ShowConfirmMessage(kConfirmSave)) {
        // Not Yes: close without saving. A question a signal closed was answered by nobody.
        if (IsEndingBySignal())
            ReportUnsavedAtSignal(windowTitle(), m_siteFolder);
        return true;
    }
    if (m_domain->Save(m_siteFolder)) {
        m_siteChanged = true;
        return true;
    }
    // The changes would be lost: the window stays open.
    ShowErrorMessage(saveFailedMessage(*m_domain));
    return false;
}

void TTFrmManageEditor::reject()
{
    if (!m_closeApproved && !FormCloseQuery())
        return;
    m_closeApproved = true;
    QDialog::reject();
}

void TTFrmManageEditor::closeEvent(QCloseEvent *event)
{
    if (!m_closeApproved && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    m_closeApproved = true;
    QDialog::closeEvent(event);
}

void TTFrmManageEditor::showEvent(QShowEvent *event)
{
    m_closeApproved = false;
    QDialog::showEvent(event);
}

bool TTFrmManageEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::InputMethod || event->type() == QEvent::KeyPress
        || event->type() == QEvent::InputMethodQuery) {
        for (TManageGridPane *pane : {m_main.get(), m_current}) {
            if (!pane || watched != pane->grid)
                continue;
            if (event->type() == QEvent::KeyPress)
                return takeGridKey(pane, static_cast<QKeyEvent *>(event));
            if (event->type() == QEvent::InputMethodQuery)
                return answerInputMethodQuery(pane, static_cast<QInputMethodQueryEvent *>(event));
            return takeComposedText(pane, static_cast<QInputMethodEvent *>(event));
        }
    }
    for (TManageGridPane *pane : {m_main.get(), m_current}) {
        if (!pane || watched != pane->grid->viewport())
            continue;
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick
            || event->type() == QEvent::Wheel)
            commitWaitingComposition(pane);
        if (event->type() == QEvent::Wheel) {
            // The wheel moves the current row (towards the user: the next one).
            const int rows = pane->filter->rowCount();
            if (rows == 0)
                return false;
            const auto *wheel = static_cast<QWheelEvent *>(event);
            const int delta = wheel->angleDelta().y();
            if (delta == 0)
                return false;
            QModelIndex current = pane->grid->currentIndex();
            const int column = current.isValid() ? current.column() : 0;
            const int row = std::clamp((current.isValid() ? current.row() : 0) + (delta < 0 ? 1 : -1), 0, rows - 1);
            pane->grid->setCurrentIndex(pane->filter->index(row, column));
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease)
            applyRowHeights(pane);
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Entry point
// ---------------------------------------------------------------------------------------------

bool OpenManageEditor(QWidget *parent, const IManageItemPtr &site, const QString &programFolder,
                      const QString &configFolder, const QString &workFolder, const TManageEditorOptions &options)
{
    if (!site)
        return false;
    TTFrmManageEditor editor(parent, options);
    editor.SetSite(site);
    editor.SetSiteFolder(site->GetFolder());
    editor.SetProgramFolder(programFolder);
    editor.SetConfigFolder(configFolder);
    editor.SetWorkFolder(workFolder);
    editor.ActionInitializeExecute();
    // A reading given up closes the editor before it shows: nothing was loaded to edit.
    if (editor.LoadGivenUp())
        return false;
    editor.exec();
    return editor.SiteChanged();
}
