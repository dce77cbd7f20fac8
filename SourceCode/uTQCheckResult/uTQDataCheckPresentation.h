// The presentation of the check-result viewer: reads the check list, the verification files and
// the CAD checker's results, builds the two trees and fills the grid and the XML pane.
#pragma once

#include <QList>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <memory>

#include "uTQCheckGridModel.h"
#include "uTQCheckTreeModel.h"
#include "uTQXml.h"
#include "uTTavrinCadChecker.h"

// Texts of the viewer that the trees, the grid, the CSV file and the report share.
namespace CheckResultText {
inline const QString ShortTop = QStringLiteral("簡易表示チェック結果");
inline const QString DetailTop = QStringLiteral("詳細表示チェック結果");
inline const QString CadTop = QStringLiteral("CADチェック結果");
inline const QString Unchecked = QStringLiteral("(未チェック) %s");
inline const QString NotTarget = QStringLiteral("(チェック対象外ファイル) %s");
inline const QString NoCheckList = QStringLiteral("エラーリストファイルパスが不正です。");
inline const QString AlreadyLoaded = QStringLiteral("既にXMLは設定されています。");
inline const QString DefaultWorkNameTitle = QStringLiteral("名　称");
inline const QString DefaultWorkCodeTitle = QStringLiteral("コード");
} // namespace CheckResultText

// What the grid shows.
enum TGridMode : quint8 { gmSummary = 0, gmErrors = 1, gmCadSummary = 2, gmCadRecords = 3 };

// Image indices of the tree nodes.
enum TTreeImage {
    tiTop = 0,
    tiFile = 1,
    tiFileErrors = 2,
    tiElement = 3,
    tiElementErrors = 4,
    tiCadFile = 5,
    tiCadFileErrors = 6,
    tiCadFileNotChecked = 7,
    tiCadRecord = 8
};

// The node data of one XML tree node: the node and the XPath (relative to it) that lists the
// errors the tree node stands for; an empty XPath means the tree node has no error list.
class IDataObj {
public:
    virtual ~IDataObj() = default;
    virtual TDomNode GetNode() const = 0;
    virtual void SetNode(const TDomNode &node) = 0;
    virtual QString GetXPath() const = 0;
    virtual void SetXPath(const QString &xpath) = 0;
};
using IDataObjPtr = std::shared_ptr<IDataObj>;

class TDataObj : public IDataObj {
public:
    TDataObj(const TDomNode &node, const QString &xpath) : m_node(node), m_xpath(xpath) {}
    TDomNode GetNode() const override { return m_node; }
    void SetNode(const TDomNode &node) override { m_node = node; }
    QString GetXPath() const override { return m_xpath; }
    void SetXPath(const QString &xpath) override { m_xpath = xpath; }

private:
    TDomNode m_node;
    QString m_xpath;
};

// What the presentation asks of the form that owns it.
class IDataCheckViewOwner {
public:
    virtual ~IDataCheckViewOwner() = default;
    // The action that removes a CAD check record is usable (only while CAD records are shown).
    virtual void SetRemoveCadHistoryEnabled(bool enabled) = 0;
};

// A verification file read into memory, not yet shown: its document and its error count.
struct TReadCheckResult {
    std::shared_ptr<TCustomXmlDocument> document;
    int errors = 0;
};
// Reads a verification file (by its stored letter case when the given one is not on disk). It
// touches nothing a window shows, so it may run on another thread. Raises on a faulty file.
TReadCheckResult ReadCheckResult(const QString &path);

// The presentation as the form, the CSV export and the report see it.
class IDataCheckPresentation {
public:
    virtual ~IDataCheckPresentation() = default;
    virtual quint8 GetGridMode() const = 0;
    virtual void SetCheckListPath(const QString &path) = 0;
    // Adds one verification file under the detailed tree's first top node. Raises TQError.
    virtual void LoadCheckResult(const QString &path, TCheckTreeModel &detailTree) = 0;
    // The same with a file ReadCheckResult has read.
    virtual void AddReadCheckResult(const TReadCheckResult &read, TCheckTreeModel &detailTree) = 0;
    // Reads the check list's document and works out its summary. It touches nothing a window
    // shows, so it may run on another thread while the window goes on answering; BuildTrees
    // reads the document itself when this was not called. Raises TQError.
    virtual void LoadCheckList() = 0;
    // Loads the check list once and builds both trees. Raises TQError.
    virtual void BuildTrees(TCheckTreeModel &shortTree, TCheckTreeModel &detailTree) = 0;
    // Rebuilds the "CADチェック結果" branch of each tree that has one.
    virtual void RefreshCadNodes(TCheckTreeModel &shortTree, TCheckTreeModel &detailTree) = 0;
    // Appends a "CADチェック結果" branch to each tree that has none (a site with CAD results only).
    virtual void AddCadNodes(TCheckTreeModel &shortTree, TCheckTreeModel &detailTree) = 0;
    virtual void ShowSummary(TCheckGridModel &grid) = 0;
    virtual void ShowCadSummary(TCheckGridModel &grid) = 0;
    virtual void ShowCadFileDetail(TCheckGridModel &grid, int fileNo) = 0;
    virtual void ShowErrors(TCheckGridModel &grid, int index) = 0;
    // Puts the XML of an element node into `memo`; false (memo unchanged) on any failure.
    virtual bool ShowElementXml(QString &memo, int index) = 0;
    // Selects the detailed-tree node holding the error; its data, or -1.
    virtual int SelectErrorNode(int errorId) = 0;
    virtual TDomNode GetCheckListRoot() const = 0;
    virtual QString GetWorkName() const = 0;
    virtual QString GetWorkCode() const = 0;
    virtual QString GetWorkNameTitle() const = 0;
    virtual QString GetWorkCodeTitle() const = 0;
    virtual ICadCheckerPtr GetCadChecker() const = 0;
    virtual void SetCadChecker(ICadCheckerPtr checker) = 0;
    // The node data objects; a tree node's data is its index here.
    virtual int ItemCount() const = 0;
    virtual IDataObjPtr GetItem(int index) const = 0;
};
using IDataCheckPresentationPtr = std::shared_ptr<IDataCheckPresentation>;

// One error group of a management element: its name as first met and how many errors bear it.
struct TErrorGroup {
    QString Name;
    int Count = 0;
};
// The children of a management element grouped by their "gp" attribute (letter case ignored), in
// order of first appearance.
QList<TErrorGroup> GroupErrors(const TDomNode &manage);
// The XPath, relative to a management element, of the errors of one group (letter case of ASCII
// letters ignored, as the grouping does; the name is quoted as an XPath literal).
QString GroupXPath(const QString &groupName);
// How a CAD file is named: the name without folder, prefixed by its state when it was not checked
// or is no check target.
QString CadFileNameText(const TCadFile &file, const QString &suffix = QString());
// Above this many entries the short tree groups the check list's entries by folder.
constexpr int kFlatCheckListEntries = 1000;
// The folder part of a check-list entry's file ("\\PHOTO\\PIC\\" of "\\PHOTO\\PIC\\P1.JPG"); empty without one.
QString CheckListFolder(const QString &file);
// The attribute of a node, empty when missing or the node is empty.
QString NodeAttribute(const TDomNode &node, const QString &name);

// The viewer's presentation (see IDataCheckPresentation).
class TDataCheckPresentation : public IDataCheckPresentation {
public:
    explicit TDataCheckPresentation(IDataCheckViewOwner *form = nullptr);
    ~TDataCheckPresentation() override;

    quint8 GetGridMode() const override { return m_gridMode; }
    void SetCheckListPath(const QString &path) override { m_checkListPath = path; }
    void LoadCheckResult(const QString &path, TCheckTreeModel &detailTree) override;
    void AddReadCheckResult(const TReadCheckResult &read, TCheckTreeModel &detailTree) override;
    void LoadCheckList() override;
    void BuildTrees(TCheckTreeModel &shortTree, TCheckTreeModel &detailTree) override;
    void RefreshCadNodes(TCheckTreeModel &shortTree, TCheckTreeModel &detailTree) override;
    void AddCadNodes(TCheckTreeModel &shortTree, TCheckTreeModel &detailTree) override;
    void ShowSummary(TCheckGridModel &grid) override;
    void ShowCadSummary(TCheckGridModel &grid) override;
    void ShowCadFileDetail(TCheckGridModel &grid, int fileNo) override;
    void ShowErrors(TCheckGridModel &grid, int index) override;
    bool ShowElementXml(QString &memo, int index) override;
    int SelectErrorNode(int errorId) override;
    TDomNode GetCheckListRoot() const override { return m_root; }
    QString GetWorkName() const override { return m_workName; }
    QString GetWorkCode() const override { return m_workCode; }
    QString GetWorkNameTitle() const override;
    QString GetWorkCodeTitle() const override;
    ICadCheckerPtr GetCadChecker() const override { return m_cadChecker; }
    void SetCadChecker(ICadCheckerPtr checker) override { m_cadChecker = std::move(checker); }
    int ItemCount() const override { return static_cast<int>(m_items.size()); }
    IDataObjPtr GetItem(int index) const override;

    QString GetCheckListPath() const { return m_checkListPath; }

    // The grid layouts of the four modes.
    static QList<TGridColumn> Layout(TGridMode mode);

private:
    int addItem(const TDomNode &node, const QString &xpath);
    void setGridMode(TGridMode mode);
    void buildManageNodes(TCheckTreeModel &tree, TCheckTreeNode *top);
    void buildElementNodes(TCheckTreeModel &tree, TCheckTreeNode *parent, const TDomNode &element);
    void buildCadNodes(TCheckTreeModel &tree, TCheckTreeNode *top);
    QString topCaption(const QString &title) const;
    // What the short tree and the summary show of one entry of the check list.
    struct TManageEntry {
        TDomNode node;
        QString folder;
        QString name;
        QList<TErrorGroup> groups;
    };
    static QList<TManageEntry> manageEntries(const TDomNode &root);
    static QList<QStringList> summaryRows(const QList<TManageEntry> &entries);

    QList<IDataObjPtr> m_items;
    // The detailed-tree node of each error id. Element nodes of the detailed tree are never
    // removed while the presentation lives (only the CAD branch is rebuilt), so the nodes stay.
    struct TErrorNode {
        QPointer<TCheckTreeModel> tree;
        TCheckTreeNode *node = nullptr;
    };
    QMap<QString, TErrorNode> m_errorNodes;
    TCustomXmlDocument m_checkList;
    bool m_checkListLoaded = false;
    // The entries and the summary grid's rows, worked out once from the check list (it does not
    // change).
    QList<TManageEntry> m_manageEntries;
    bool m_entriesReady = false;
    QList<QStringList> m_summaryRows;
    bool m_summaryReady = false;
    QList<std::shared_ptr<TCustomXmlDocument>> m_results;
    TDomNode m_root;
    QString m_checkListPath;
    IDataCheckViewOwner *m_form = nullptr;
    TGridMode m_gridMode = gmSummary;
    QString m_workName;
    QString m_workCode;
    QString m_workNameTitle;
    QString m_workCodeTitle;
    ICadCheckerPtr m_cadChecker;
};
