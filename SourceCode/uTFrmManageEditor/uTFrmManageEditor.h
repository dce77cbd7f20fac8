// The management-information editor: the modal window in which staff edit one site's contents,
// folder hierarchies, items, free information and locations, and its entry point for the site page.
#pragma once

#include <QDialog>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "uTQFileAccessObject.h"
#include "uTQManage.h"
#include "uTQManageEditor.h"
#include "uTQManageGridFilter.h"

class QAction;
class QComboBox;
class QInputMethodEvent;
class QInputMethodQueryEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QMimeData;
class QSplitter;
class QStatusBar;
class QTabBar;
class QTableView;
class QToolBar;
class QTreeWidgetItem;
class TManageGridDelegate;
class TTFrmManageTextDialog;
class TManageGridModel;
class TManageTreeWidget;

// What the folder import wizard is handed when the editor adds reference folders.
struct TManageImportRequest {
    IManageItemPtr site;  // may be null when the editor was opened on a folder
    QString siteFolder;
    QString configFolder;
    QString programFolder;
    QString workFolder;
    quint8 importKind = 1; // folder import
};

// Prepares the folder import wizard and shows it only when the preparation succeeds. True only
// when the import finished (the wizard ended with OK). Failures may raise.
using TManageImportWizard = std::function<bool(QWidget *owner, const TManageImportRequest &request)>;

// Injectable parts of the editor; tests set them, the program leaves most of them empty.
struct TManageEditorOptions {
    // The folder import wizard; without one the editor says that it is not available.
    TManageImportWizard importWizard;
    // Opens files with their associated program (null: the desktop's).
    IFileOpenerPtr fileOpener;
    // The name dialog (null: TTFrmManageNameDialog): true and the text after OK.
    std::function<bool(QWidget *owner, const QString &caption, QString &text)> askName;
    // The free-text dialog (null: TTFrmManageTextDialog): true and the text when it was changed.
    std::function<bool(QWidget *owner, QString &text)> editText;
    // The domain's clock for backup names.
    TManageDataDomainOptions domainOptions;
};

// The message shown when no import wizard is available.
QString ManageEditorImportUnavailableMessage();

// One grid of the editor: the main grid, or the grid of a child-item window.
struct TManageGridPane {
    QTabBar *tabs = nullptr;
    QTableView *grid = nullptr;
    TManageGridModel *model = nullptr;
    TManageGridFilter *filter = nullptr;
    QString childKey; // the item key of a child-item window; empty for the main grid
    QDialog *window = nullptr;
};

// The modal window "管理情報編集" over one site's IManageDataDomain.
class TTFrmManageEditor : public QDialog {
    Q_OBJECT
public:
    explicit TTFrmManageEditor(QWidget *parent = nullptr, TManageEditorOptions options = {});
    ~TTFrmManageEditor() override;

    // Inputs set before ActionInitializeExecute.
    void SetSite(const IManageItemPtr &site) { m_site = site; }
    void SetSiteFolder(const QString &folder) { m_siteFolder = folder; }
    void SetConfigFolder(const QString &folder) { m_configFolder = folder; }
    void SetWorkFolder(const QString &folder) { m_workFolder = folder; }
    void SetProgramFolder(const QString &folder) { m_programFolder = folder; }

    // True once the documents were saved or an import finished: the opener re-reads the site.
    bool SiteChanged() const { return m_siteChanged; }
    // True when the person gave up the reading of the site's files (ActionInitializeExecute).
    bool LoadGivenUp() const { return m_loadGivenUp; }

    IManageDataDomainPtr Domain() const { return m_domain; }
    IFileAccessObjectPtr FileAccess() const { return m_fileAccess; }
    QString CurrentContentsId() const { return m_contentsId; }
    QString CurrentContentsName() const { return m_contentsName; }
    QString CurrentSubId() const { return m_subId; }
    QString CurrentSubName() const { return m_subName; }
    const TNameValueList &ContentsList() const { return m_contentsList; }
    const TNameValueList &SubList() const { return m_subList; }
    QStringList LevelNames() const { return m_levelNames; }
    bool ThumbnailsShown() const;
    // The grid the actions work on and its parts.
    TManageGridPane *CurrentPane() const { return m_current; }
    TManageGridPane *MainPane() const { return m_main.get(); }

    // --- Tree -----------------------------------------------------------------------------
    // The path of a node: the values from level 1 down, skipping a node whose level name
    // equals that of the node below it. Empty for the root.
    QStringList NodePath(const QTreeWidgetItem *node) const;
    // The node reached by a path of values (the root for an empty path); null when none.
    QTreeWidgetItem *FindNode(const QStringList &path) const;
    // The grid conditions of a node (nothing for the root).
    QList<TManageFilterCondition> NodeConditions(const QTreeWidgetItem *node) const;

    // --- Grid -----------------------------------------------------------------------------
    // Writes a cell of a pane's view (through its filter) and shows a refusal's message.
    bool SetGridCell(TManageGridPane *pane, const QModelIndex &viewIndex, const QString &text);
    // The source rows selected in a pane, in order.
    QList<int> SelectedRows(TManageGridPane *pane) const;
    // Assigns source rows of the main grid to a folder node; false when nothing was done.
    bool DropRowsOnNode(QTreeWidgetItem *node, const QList<int> &sourceRows);
    bool DropMimeOnNode(QTreeWidgetItem *node, const QMimeData *data);

    // --- Event handlers and actions (names of the form) -----------------------------------
    void ActionInitializeExecute();
    void ActionChangeContentsExecute();
    void ActionChangeMenuExecute(const QString &caption);
    void ActionDispGridExecute();
    void ActionDispTreeExecute();
    void ActionFunctionControlExecute();
    void ActionShowThumExecute();
    void ActionUnShowThumExecute();
    void ActionEditGridItemExecute();
    void ActionRemoveGridItemExecute();
    void ActionEditLfElementExecute();
    void ActionAppendLfElementExecute();
    void ActionRemoveLfElementExecute();
    void ActionAppendSfManageInfoExecute();
    void ActionRemoveSfManageInfoExecute();
    void ActionAppendFilesContensExecute();
    void ActionRemoveFilesContensExecute();
    void ActionSaveDataExecute();
    void TTvwLfChange(QTreeWidgetItem *node);
    void TTubDataListsChange(TManageGridPane *pane, int index);
    void TDbGrdListColEnter(TManageGridPane *pane);
    void TDbGrdListCellClick(TManageGridPane *pane, const QModelIndex &viewIndex);
    void TDbGrdListDblClick(TManageGridPane *pane, const QModelIndex &viewIndex);
    void TDbGrdListEditButtonClick(TManageGridPane *pane, const QModelIndex &viewIndex);
    // The close query: false keeps the window open.
    bool FormCloseQuery();
    // Whether anything differs from the files: the documents, or an open cell's typed text.
    bool HasUnsavedChanges() const;

    // --- Controls (names of the form) -------------------------------------------------------
    QStatusBar *TStaMsg = nullptr;
    // The changed mark: shown while anything differs from the files, an open cell included.
    QLabel *TLblModified = nullptr;
    QMenuBar *MainMenu1 = nullptr;
    QToolBar *TActTlBrMain = nullptr;
    QTabBar *TTubContents = nullptr;
    QToolBar *ActionMainMenuBarTabMenu = nullptr;
    QSplitter *TSplMain = nullptr;
    TManageTreeWidget *TTvwLf = nullptr;
    QTabBar *TTubDataLists = nullptr;
    // The kinds of items of the main grid when there are more than kMaxItemTabs of them.
    QComboBox *TCmbDataLists = nullptr;
    static constexpr int kMaxItemTabs = 100;
    QTableView *TDbGrdList = nullptr;
    QMenu *TPopMnuGrid = nullptr;

    QAction *ActionInitialize = nullptr;
    QAction *ActionChangeContents = nullptr;
    QAction *ActionChangeMenu = nullptr;
    QAction *ActionDispGrid = nullptr;
    QAction *ActionDispTree = nullptr;
    QAction *ActionFunctionControl = nullptr;
    QAction *ActionShowThum = nullptr;
    QAction *ActionUnShowThum = nullptr;
    QAction *ActionEditGridItem = nullptr;
    QAction *ActionRemoveGridItem = nullptr;
    QAction *ActionEditLfElement = nullptr;
    QAction *ActionAppendLfElement = nullptr;
    QAction *ActionRemoveLfElement = nullptr;
    QAction *ActionAppendSfManageInfo = nullptr;
    QAction *ActionRemoveSfManageInfo = nullptr;
    QAction *ActionAppendFilesContens = nullptr;
    QAction *ActionRemoveFilesContens = nullptr;
    QAction *ActionSaveData = nullptr;
    QAction *ActionExit = nullptr;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The Save action and the changed mark follow HasUnsavedChanges.
    void updateSaveState();
    // Input on a grid (uTFrmManageEditorInput.cpp): composed text, keys and input-method queries
    // for the current cell; true when taken.
    bool takeComposedText(TManageGridPane *pane, QInputMethodEvent *event);
    bool takeGridKey(TManageGridPane *pane, QKeyEvent *event);
    void commitWaitingComposition(TManageGridPane *pane);
    void commitGridComposition();
    bool answerInputMethodQuery(TManageGridPane *pane, QInputMethodQueryEvent *event);
    bool opensTextDialog(QTableView *grid) const;
    void keepForTextDialog(TManageGridPane *pane, const QString &text);
    void createActions();
    void createControls();
    TManageGridPane *createPane(QWidget *owner, QTabBar *tabs, QTableView *grid, const QString &childKey);
    void connectPane(TManageGridPane *pane);
    void buildMenuBar();
    void buildTree(const TDomNode &first, QTreeWidgetItem *parent, int level);
    void applyColumns(TManageGridPane *pane);
    void applyRowHeights(TManageGridPane *pane);
    void afterGridFill(TManageGridPane *pane);
    void openChildItems(TManageGridPane *pane, const QString &itemKey);
    int levelColumn(const TManageGridModel *model, const QString &levelName) const;
    QString levelName(const QTreeWidgetItem *node) const;
    void renameLevelValue(const QString &levelName, const QString &value,
                          const QList<TManageFilterCondition> &rows);
    void decreaseCounts(const TManageGridModel *model, int row);
    void hierarchyChanged();
    bool askName(const QString &caption, QString &text);
    // cursorAtEnd: the dialog starts with its cursor after the text (typed text ends it).
    bool editText(QString &text, bool cursorAtEnd = false);
    QTreeWidgetItem *selectedNode() const;
    bool commitGridEdits();

    TManageEditorOptions m_options;
    IManageItemPtr m_site;
    QString m_siteFolder;
    QString m_configFolder;
    QString m_workFolder;
    QString m_programFolder;

    IManageDataDomainPtr m_domain;
    IFileAccessObjectPtr m_fileAccess;
    TManageGridDelegate *m_delegate = nullptr;
    TNameValueList m_contentsList;
    TNameValueList m_subList;
    QString m_contentsId;
    QString m_contentsName;
    QString m_subId;
    QString m_subName;
    QStringList m_levelNames;
    std::unique_ptr<TManageGridPane> m_main;
    TManageGridPane *m_current = nullptr;
    bool m_siteChanged = false;
    bool m_closeApproved = false;
    QString m_typedForDialog; // typed on a cell of several lines, for the text dialog it opens
    QPersistentModelIndex m_typedCell; // that cell (of the view)
    bool m_textDialogWanted = false; // the text dialog of m_typedCell is about to open
    bool m_textDialogOpen = false; // a text dialog is open (one at a time)
    // A word being composed on a cell of several lines (held by the grid, shown in the status
    // bar), the cell it belongs to, and the word the input method delivers while it is ended.
    QString m_gridPreedit;
    QPersistentModelIndex m_gridComposingCell;
    TManageGridPane *m_gridComposingPane = nullptr;
    bool m_catchingGridWord = false;
    QString m_caughtGridWord;
    QPointer<TTFrmManageTextDialog> m_openTextDialog; // that dialog, when it is the program's own
    bool m_initializing = false;
    bool m_loadGivenUp = false;
    int m_treeSuspended = 0;
    bool m_treeDirty = false;
};

// Opens the editor modally on a site (its folder), with the program, configuration and work
// folders. True when the site changed (saved, or reference folders imported): the caller
// re-reads the site. Nothing happens for a null site.
bool OpenManageEditor(QWidget *parent, const IManageItemPtr &site, const QString &programFolder,
                      const QString &configFolder, const QString &workFolder,
                      const TManageEditorOptions &options = {});
