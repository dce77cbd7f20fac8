// The site document SITE.XML while an import builds a site: identifiers, taking converted items
// into contents, the location groups of the site's media and the classification tree of items.
#pragma once

#include "uTQModCommon.h" // ParseDecimalInt

#include <QString>
#include <functional>
#include <memory>

#include "uTQXml.h"

// Reads a strict decimal integer (optional leading "-", digits only, no blanks). False, and

// SITE.XML loaded for an import: hands out item and location ids and takes converted items.
class TSiteDataSauce : public TCustomXmlDocument {
public:
    TSiteDataSauce() = default;

    // Loads the file (safe loading rules of the XML layer). False, with a log entry, on failure.
    bool Load(const QString &fileName);
    // Raises site/@itemid by one and returns the new value (a value that is not a number counts
    // as 0). Raises TQError when the document has no site/@itemid.
    int NextItemId();
    // The same on site/@localeid.
    int NextLocaleId();
    // Appends the listed nodes (items of a converted document, of any document) to the first
    // //contents[@id=contentsId]. Each taken node and the "item" elements nested in it get new
    // ids (depth first, in document order; a node without an id attribute gets none). For the
    // contents "102" and "104" a listed node is taken only when no item already in the contents
    // holds the same sf pairs (same count, equal name and value ignoring case). The caller's
    // nodes are copied, never changed. For other contents the list is taken from its current
    // position. True also when no contents matches; false on any failure (what was appended
    // before it stays).
    bool TakeItems(const ICustomNodeListPtr &list, const QString &contentsId);
    // The same, but the listed elements are moved out of their document instead of copied (the
    // caller's document loses them), except those holding a "contents" element: their items
    // may still be listed for a later take, so they are copied.
    bool MoveItems(const ICustomNodeListPtr &list, const QString &contentsId);
    // Appends <contents id name value count> (empty values left out) under the first
    // //contents[@id=parentId]. The id is presetId when it is not 0, else one more than the
    // highest sub-contents id, which counts from parentId x 100 (7 -> 701, 702, ...).
    // Returns the id, -1 when the parent is missing or on failure.
    int AddContents(const QString &parentId, int presetId, const QString &name, const QString &value,
                    const QString &count);

private:
    int nextCounter(const char *attribute);
    bool takeItems(const ICustomNodeListPtr &list, const QString &contentsId, bool move);
};
using TSiteDataSaucePtr = std::shared_ptr<TSiteDataSauce>;

// The location groups (one per site medium) and their locations (one per folder) of SITE.XML.
class ILocateDataSauce {
public:
    virtual ~ILocateDataSauce() = default;
    // The id of the location of `folderPath` (compared ignoring case) in the group of medium
    // `mediaNo`; the group and the location are added when missing. Raises TQError when the
    // site has no contents[@id="-1"] or no site/@localeid.
    virtual int GetLocaleId(const QString &folderPath, int mediaNo) = 0;
    // The highest locategrp/@mediano when the object was created; -1 when there was none.
    virtual int GetMaxMediaNo() = 0;
    virtual QString GetGroupComment() = 0;
    virtual void SetGroupComment(const QString &comment) = 0;
    // Where a group added later lies: mode 0 "{RELATIVE}" + path (relative to the program
    // folder), 1 "{DATAFOLDER}" + path (inside the site folder), 2 the path as it stands.
    virtual void SetLocation(const QString &path, quint8 mode) = 0;
    virtual quint8 GetLocationMode() = 0;
    virtual void SetLocationMode(quint8 mode) = 0;
};
using ILocateDataSaucePtr = std::shared_ptr<ILocateDataSauce>;

// ILocateDataSauce over the DOM of a loaded site document (which it keeps alive).
class TLocateDataSauce : public ILocateDataSauce {
public:
    explicit TLocateDataSauce(TSiteDataSaucePtr site);

    int GetLocaleId(const QString &folderPath, int mediaNo) override;
    int GetMaxMediaNo() override { return m_maxMediaNo; }
    QString GetGroupComment() override { return m_groupComment; }
    void SetGroupComment(const QString &comment) override { m_groupComment = comment; }
    void SetLocation(const QString &path, quint8 mode) override;
    quint8 GetLocationMode() override { return m_locationMode; }
    void SetLocationMode(quint8 mode) override { m_locationMode = mode; }

    QString GetLocationPath() const { return m_locationPath; }

private:
    TSiteDataSaucePtr m_site;
    TDomNode m_holder; // site/contents[@id="-1"], empty when missing
    int m_maxMediaNo = -1;
    quint8 m_locationMode = 2;
    QString m_locationPath;
    QString m_groupComment;
};

// The location document over a loaded site document; nullptr when there is none or it has no
// root element.
ILocateDataSaucePtr CreateLocateDataSauce(const TSiteDataSaucePtr &site);

// The number a delivery gives a medium of the site, counted from 1, from the "mediano" of its
// location group (its folder number in the site, counted from 0): "0" -> "1". Text that is not a
// whole number is kept as it stands.
QString DeliveredMediumNumber(const QString &mediano);

// Builds the "lf" classification tree of every contents of the site from its items' sf values.
class TLfDataSauce {
public:
    // sender, percentage (0..100), message "<contents name> <root value> の階層情報の作成中"
    using TProgressEvent = std::function<void(TLfDataSauce *sender, int percent, const QString &message)>;

    // The site document must outlive the object.
    explicit TLfDataSauce(TSiteDataSauce &site);

    // For every contents: the level names are the names of the lf[@code="-2"] chains below its
    // lf[@code="-1"] roots; every item is counted into the nodes of its sf values, level by
    // level, nodes (code "0") being added where missing. With `rebuild` the generated nodes of
    // each root are removed first and the root's count restarts at 0 (definitions stay).
    // True; raises TQError on failure (a count that is not a number, DOM errors).
    bool BuildHierarchy(bool rebuild);

    TProgressEvent OnProgress;

private:
    TSiteDataSauce &m_site;
    QString m_contentsName;
};
