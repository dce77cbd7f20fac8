// The management data of one site: SITE.XML and WORKINFO.XML loaded, listed, edited and saved
// (with time-stamped backups) for the management-information editor, and its stored path rules.
#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "uTQSiteData.h"
#include "uTQXml.h"

class IManageDataDomain;
class TManageGridModel;

// ---------------------------------------------------------------------------------------------
// Fixed names and texts of the management documents
// ---------------------------------------------------------------------------------------------

namespace ManageEditor {
// Editor contents ids besides those of SITE.XML.
inline const QString kReferenceContentsId = QStringLiteral("6");   // 参照資料
inline const QString kFreeInfoContentsId = QStringLiteral("-1");   // 管理 (WORKINFO.XML)
inline const QString kLocationContentsId = QStringLiteral("-2");   // 場所 (SITE.XML contents -1)
// The free-information group of the system and of the user.
inline const QString kSystemGroup = QStringLiteral("{system}");
inline const QString kUserGroup = QStringLiteral("利用者任意情報");
// Line break inside a stored free-information value.
inline const QString kStoredLineBreak = QStringLiteral("{@CRLF}");
// Stored path prefixes of a location group.
inline const QString kDataFolderPrefix = QStringLiteral("{DATAFOLDER}");
inline const QString kRelativePrefix = QStringLiteral("{RELATIVE}");
// Messages.
inline const QString kObjectRequired = QStringLiteral("オブジェクトが必要です。");
inline const QString kCannotDelete = QStringLiteral("この項目は削除できません。");
inline const QString kNotImplemented = QStringLiteral("未実装");
} // namespace ManageEditor

// ---------------------------------------------------------------------------------------------
// Name=value list
// ---------------------------------------------------------------------------------------------

// An ordered list of name=value entries (the editor's contents and sub-contents lists). Names are
// compared without regard to letter case; setting an existing name replaces its value in place.
// Names and values may hold "=": they are kept as pairs, never as "name=value" text.
class TNameValueList {
public:
    void Clear() { m_entries.clear(); }
    int Count() const { return static_cast<int>(m_entries.size()); }
    // -1 when absent.
    int IndexOfName(const QString &name) const;
    // Replaces the value of the entry of that name, or appends a new entry.
    void SetValue(const QString &name, const QString &value);
    // Empty when absent.
    QString Value(const QString &name) const;
    QString NameAt(int index) const;
    QString ValueAt(int index) const;
    QStringList Names() const;

private:
    QList<QPair<QString, QString>> m_entries;
};

// ---------------------------------------------------------------------------------------------
// Stored path forms
// ---------------------------------------------------------------------------------------------

// 0 for "{DATAFOLDER}...", 1 for "{RELATIVE}..." (prefixes compared ignoring case), else 2.
int GetLocateKind(const QString &value);
// The value with its own prefix removed and the prefix of `kind` (0, 1; 2 = none) put in front.
QString SetLocatePrefix(const QString &value, int kind);
// Lines of a text as a list: split at CR LF, CR or LF; a final line break adds no empty line.
QStringList SplitTextLines(const QString &text);
// A stored free-information value as shown: every "{@CRLF}" turned into CR LF.
QString DecodeStoredLineBreaks(const QString &stored);
// An edited value as stored: its lines joined with "{@CRLF}" (leading empty lines vanish).
QString EncodeStoredLineBreaks(const QString &text);
// The level names of a folder hierarchy, first level first, walked from its root lf element and
// the root's following lf siblings through definition elements (code "-1" and "-2") only; a
// code "-2" element named "フォルダ階層" or commented "ROOT" is no level.
QStringList CollectHierarchyLevelNames(const TDomNode &root);

// ---------------------------------------------------------------------------------------------
// The domain interface
// ---------------------------------------------------------------------------------------------

// Handlers of the domain; the sender is the domain itself.
using TManageNotifyEvent = std::function<void(IManageDataDomain *sender)>;
// The lf node that changed, the code argument of the change and the names and values met.
using TManageHierarchyValueEvent =
    std::function<void(IManageDataDomain *sender, const TDomNode &node, const QString &code,
                       const QStringList &pathValues)>;
using TManageHierarchyEvent = std::function<void(IManageDataDomain *sender, const QStringList &pathValues)>;

// One site's pair of management documents, as the management-information editor uses them.
// Expected failures give false (or nothing) and may leave a last-message text for the caller.
// Row and item keys are "<kind>:<id>" ("item:12", "sf:名称", "locategrp:3", "locale:21").
class IManageDataDomain {
public:
    virtual ~IManageDataDomain() = default;

    // The current editor contents id (stored trimmed).
    virtual QString GetContentsId() const = 0;
    virtual void SetContentsId(const QString &id) = 0;
    // The folder against which "{RELATIVE}" paths are made and resolved (the program folder).
    virtual QString GetBaseFolder() const = 0;
    virtual void SetBaseFolder(const QString &folder) = 0;
    // Documents changed since the last load or save.
    virtual bool IsModified() const = 0;

    virtual TManageNotifyEvent GetOnModifiedChange() const = 0;
    virtual void SetOnModifiedChange(TManageNotifyEvent handler) = 0;
    virtual TManageHierarchyValueEvent GetOnHierarchyValueChange() const = 0;
    virtual void SetOnHierarchyValueChange(TManageHierarchyValueEvent handler) = 0;
    virtual TManageHierarchyEvent GetOnHierarchyRemove() const = 0;
    virtual void SetOnHierarchyRemove(TManageHierarchyEvent handler) = 0;
    virtual TManageHierarchyEvent GetOnHierarchyAdd() const = 0;
    virtual void SetOnHierarchyAdd(TManageHierarchyEvent handler) = 0;

    // Text of the last refused operation.
    virtual QString GetLastMessage() const = 0;
    virtual void SetLastMessage(const QString &text) = 0;

    // Tab caption -> editor contents id: the SITE.XML contents holding items, then 参照資料=6,
    // 管理=-1, 場所=-2. Raises TQError("オブジェクトが必要です。") for a null list.
    virtual void GetContentsList(TNameValueList *list) = 0;
    // Menu caption -> sub id of the current contents id (location groups for "-2"; nothing for
    // "-1"). Raises TQError("オブジェクトが必要です。") for a null list.
    virtual void GetSubContentsList(TNameValueList *list) = 0;

    // Loads SITE.XML and WORKINFO.XML of the site folder. False (and nothing changed) when
    // either is missing or unreadable.
    virtual bool Load(const QString &siteFolder) = 0;
    // The same, with the reading of the two files (the long part: nothing else is touched by it)
    // handed to `run`, which returns when the work it was given has ended (or raises what it
    // raised). `run` may run the work on another thread; it returns false when the reading was
    // given up (the load is then false and nothing changed).
    using TBackgroundRun = std::function<bool(const std::function<void()> &work)>;
    virtual bool LoadUsing(const QString &siteFolder, const TBackgroundRun &run) = 0;
    // Backs up the files in `siteFolder` under the time-stamped names
    // "<yyyyMMddhhmmss>SITE.XML.bk" / "...WORKINFO.XML.bk", then writes both documents there.
    // Both are written whole before either replaces its old file. False when a document could
    // not be written: both files stay as they were, the modified flag stays and GetLastMessage
    // says the file and the reason.
    virtual bool Save(const QString &siteFolder) = 0;
    // Reserved slot: always raises TQError("未実装").
    virtual void NotImplemented() = 0;

    // --- Editing --------------------------------------------------------------------------
    // Adds an lf node named `levelName` with `value` below the node reached by `path` (the lf
    // values from the first level down), or below the root for an empty path.
    virtual void AddHierarchyItem(const QString &contentsId, const QString &subId, const QString &levelName,
                                  const QString &value, const QStringList &path) = 0;
    // Appends a user free-information entry "新規情報(n)" (contents id "-1" only).
    virtual bool AddFreeInformation(const QString &contentsId, const QString &subId = QString(),
                                    const QString &text1 = QString(), const QString &text2 = QString(),
                                    int number = 0) = 0;
    // Removes an item of SITE.XML and deletes the files the system copied for it and its children.
    virtual bool DeleteItem(const QString &itemKey) = 0;
    // Removes the node at the end of the path (nothing for an empty path).
    virtual void RemoveHierarchyItem(const QString &contentsId, const QString &subId, const QStringList &path) = 0;
    // Removes the free-information entry named `name`; a "{system}" entry is refused with the
    // last message "この項目は削除できません。".
    virtual bool DeleteFreeInformation(const QString &contentsId, const QString &subId, const QString &text,
                                       const QString &name, int number = 0) = 0;
    // Removes a reference folder (a sub-contents of contents "6") and deletes its copied files.
    virtual bool DeleteReferenceFolder(const QString &contentsId, const QString &subId) = 0;
    // Writes an edited grid cell (row key, column caption, code, new text) into its attribute.
    // An item field the item lacks is added when another item of the same name carries it;
    // otherwise, and for an item that is not found, nothing is written and GetLastMessage
    // names the field.
    virtual void UpdateValue(const QString &rowKey, const QString &caption, int number, const QString &code,
                             const QString &value) = 0;
    // Count mode 0 / 1: every node of the path +1 / -1; 3 / 4: the last node +1 / -1; other: none.
    // A non-empty value renames the last node.
    virtual void UpdateHierarchyItem(const QString &contentsId, const QString &subId, int countMode,
                                     const QString &code, const QString &value, const QStringList &path) = 0;

    // --- Listing ----------------------------------------------------------------------------
    // The distinct item (name, value) pairs of a contents (the grid's tabs); 1 for "-1"/"-2".
    virtual int ListItemNames(const QString &contentsId, const QString &subId) = 0;
    // n from 1: the n-th value of the last listing (its name when the value is empty).
    virtual QString GetItemNameAt(int n) const = 0;
    // The same over the child items of an item.
    virtual int ListChildItemNames(const QString &itemKey) = 0;
    virtual QString GetChildItemNameAt(int n) const = 0;
    // The first lf below the contents (or sub-contents); empty when none.
    virtual TDomNode GetHierarchyRoot(const QString &contentsId, const QString &subId) = 0;

    // --- Grid binding (uTQManageGridModel) ------------------------------------------------
    // Columns and rows of a contents, tab n (from 1) of the last ListItemNames. Raises
    // TQError("オブジェクトが必要です。\r\nDataSet") for a null model.
    virtual void FillContentsGrid(const QString &contentsId, const QString &subId, int tab,
                                  TManageGridModel *model) = 0;
    // Columns and rows of the child items of an item, tab n of the last ListChildItemNames.
    virtual void FillChildItemGrid(const QString &itemKey, TManageGridModel *model, int tab) = 0;

    // --- Beyond the editor's slots ------------------------------------------------------------
    // The site folder of the last successful Load (empty before).
    virtual QString GetFolder() const = 0;
    // The names and values met by the last hierarchy operation.
    virtual QStringList GetPathValues() const = 0;
    virtual TSiteDataSaucePtr GetSiteDocument() const = 0;
    virtual std::shared_ptr<TCustomXmlDocument> GetManageDocument() const = 0;
};
using IManageDataDomainPtr = std::shared_ptr<IManageDataDomain>;

// Injectable parts of the domain.
struct TManageDataDomainOptions {
    // The time of a save's backup names (default: the current local time).
    std::function<QDateTime()> clock;
};

// ---------------------------------------------------------------------------------------------
// The domain
// ---------------------------------------------------------------------------------------------

// IManageDataDomain over a TSiteDataSauce (SITE.XML) and a plain document (WORKINFO.XML).
class TManageDataDomain : public IManageDataDomain, public std::enable_shared_from_this<TManageDataDomain> {
public:
    explicit TManageDataDomain(TManageDataDomainOptions options = {});

    QString GetContentsId() const override { return m_contentsId; }
    void SetContentsId(const QString &id) override { m_contentsId = id.trimmed(); }
    QString GetBaseFolder() const override { return m_baseFolder; }
    void SetBaseFolder(const QString &folder) override { m_baseFolder = folder; }
    bool IsModified() const override { return m_modified; }
    TManageNotifyEvent GetOnModifiedChange() const override { return m_onModifiedChange; }
    void SetOnModifiedChange(TManageNotifyEvent handler) override { m_onModifiedChange = std::move(handler); }
    TManageHierarchyValueEvent GetOnHierarchyValueChange() const override { return m_onValueChange; }
    void SetOnHierarchyValueChange(TManageHierarchyValueEvent h) override { m_onValueChange = std::move(h); }
    TManageHierarchyEvent GetOnHierarchyRemove() const override { return m_onRemove; }
    void SetOnHierarchyRemove(TManageHierarchyEvent handler) override { m_onRemove = std::move(handler); }
    TManageHierarchyEvent GetOnHierarchyAdd() const override { return m_onAdd; }
    void SetOnHierarchyAdd(TManageHierarchyEvent handler) override { m_onAdd = std::move(handler); }
    QString GetLastMessage() const override { return m_lastMessage; }
    void SetLastMessage(const QString &text) override { m_lastMessage = text; }

    void GetContentsList(TNameValueList *list) override;
    void GetSubContentsList(TNameValueList *list) override;
    bool Load(const QString &siteFolder) override;
    bool LoadUsing(const QString &siteFolder, const TBackgroundRun &run) override;
    bool Save(const QString &siteFolder) override;
    void NotImplemented() override;

    void AddHierarchyItem(const QString &contentsId, const QString &subId, const QString &levelName,
                          const QString &value, const QStringList &path) override;
    bool AddFreeInformation(const QString &contentsId, const QString &subId = QString(),
                            const QString &text1 = QString(), const QString &text2 = QString(),
                            int number = 0) override;
    bool DeleteItem(const QString &itemKey) override;
    void RemoveHierarchyItem(const QString &contentsId, const QString &subId, const QStringList &path) override;
    bool DeleteFreeInformation(const QString &contentsId, const QString &subId, const QString &text,
                               const QString &name, int number = 0) override;
    bool DeleteReferenceFolder(const QString &contentsId, const QString &subId) override;
    void UpdateValue(const QString &rowKey, const QString &caption, int number, const QString &code,
                     const QString &value) override;
    void UpdateHierarchyItem(const QString &contentsId, const QString &subId, int countMode,
                             const QString &code, const QString &value, const QStringList &path) override;

    int ListItemNames(const QString &contentsId, const QString &subId) override;
    QString GetItemNameAt(int n) const override;
    int ListChildItemNames(const QString &itemKey) override;
    QString GetChildItemNameAt(int n) const override { return GetItemNameAt(n); }
    TDomNode GetHierarchyRoot(const QString &contentsId, const QString &subId) override;

    void FillContentsGrid(const QString &contentsId, const QString &subId, int tab,
                          TManageGridModel *model) override;
    void FillChildItemGrid(const QString &itemKey, TManageGridModel *model, int tab) override;

    QString GetFolder() const override { return m_folder; }
    QStringList GetPathValues() const override { return m_pathValues; }
    TSiteDataSaucePtr GetSiteDocument() const override { return m_site; }
    std::shared_ptr<TCustomXmlDocument> GetManageDocument() const override { return m_manage; }

    // --- Stored path resolution (native paths; empty when a folder cannot be told) -----------
    // The folder of a location group value: the site folder ("{DATAFOLDER}"), the rest below the
    // base folder ("{RELATIVE}"), or the value itself.
    QString ResolveGroupFolder(const QString &groupValue) const;
    // The folder of a location: <site>/<mediano as 5 digits>/<locale value> for a data-folder
    // group (mediano must be a decimal number), else <group folder>/<locale value>.
    QString ResolveLocaleFolder(const QString &groupValue, const QString &mediaNo, const QString &localeValue) const;
    // The path relative to the base folder, "\"-separated as stored; unchanged when it is not
    // absolute or no base folder is set.
    QString MakeRelativePath(const QString &path) const;
    // The file of a res element the system copied into the site folder; empty for files in
    // relative or absolute locations, unknown locations and paths leaving the site folder.
    QString ResFilePath(const TDomNode &res) const;
    // The largest positive "current" code of the contents' items, or, to keep codes unique,
    // one more than every code of its items and hierarchy; empty when no item has one.
    QString MaxCurrentCode(const QString &contentsId, const QString &subId) const;

private:
    void setModified(bool modified);
    TDomNode freeInformationItem() const;
    QString contentsPath(const QString &contentsId, const QString &subId) const;
    QString itemTabPath(const QString &base, int tab) const;
    void listNames(const QString &xpath);
    void deleteResFiles(const TDomNode &node);
    void editHierarchy(const QString &contentsId, const QString &subId, const QString &operation, int countMode,
                       const QString &codeOrName, const QString &value, const QStringList &path);
    bool updateHierarchyCount(TDomNode node, bool last, int countMode, const QString &value);
    TDomNodeList selectSite(const QString &xpath) const;
    // Adds `lines` empty sf named `field` to every item of that id, when each may carry it;
    // returns them, or an empty list with m_lastMessage set.
    TDomNodeList addItemField(const QString &id, const QString &field, int lines);
    TDomNodeList selectManage(const QString &xpath) const;
    // Grid binding (uTQManageGridModel.cpp).
    void fillGrid(TManageGridModel *model, const TDomNodeList &first, const TDomNodeList &more);
    void fillRow(TManageGridModel *model, int row, const TDomNode &node, const QString &groupFolder, int pathColumn);
    // Appends the rows of `nodes` from `next` on, a slice at a time from the event loop, while the
    // model's fill is still `fill`.
    // Appends rows of `nodes` from `at` on for about `budgetMs` (all of them when negative); true
    // when the last row is there.
    bool appendFillRows(TManageGridModel *model, const QList<TDomNode> &nodes, qsizetype &at, qint64 budgetMs);
    void scheduleFillSlice(TManageGridModel *model, quint64 fill, std::shared_ptr<const QList<TDomNode>> nodes,
                           qsizetype next);
    QString cellText(const QString &field, const TDomNode &node, const QString &groupFolder, int column,
                     TManageGridModel *model, QString *pathValue, bool *groupPath) const;

    TManageDataDomainOptions m_options;
    QString m_folder;
    TSiteDataSaucePtr m_site;
    std::shared_ptr<TCustomXmlDocument> m_manage;
    QString m_contentsId;
    QString m_baseFolder;
    bool m_modified = false;
    TManageNotifyEvent m_onModifiedChange;
    TManageHierarchyValueEvent m_onValueChange;
    TManageHierarchyEvent m_onRemove;
    TManageHierarchyEvent m_onAdd;
    QStringList m_pathValues;
    QStringList m_itemNames;
    QStringList m_itemValues;
    // The folders of the locations met during one grid fill, by locale id.
    mutable QHash<QString, QString> m_fillLocaleFolders;
    // The number of files of each location (by locale id), counted once per grid fill.
    mutable QHash<QString, int> m_fillResCounts;
    mutable bool m_fillResCountsMade = false;
    QString m_lastMessage;
};

// A new, empty domain.
IManageDataDomainPtr CreateManageDataDomain(TManageDataDomainOptions options = {});
