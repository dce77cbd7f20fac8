// The XML document layer: every XML file of the program is read, queried, changed and written
// through this unit (documents, DOM nodes, XPath selection, element building, the pretty saver).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <libxml/tree.h>

/*
 * Rules of the layer that every caller relies on
 * ----------------------------------------------
 * Start-up. XmlLayerStartup() initialises libxml2/libxslt once per process (thread-safe, also
 * called by every entry point of the layer, so calling it is optional): it registers CP932 for
 * every Shift_JIS name (SHIFT_JIS, SHIFT-JIS, SJIS, MS_KANJI, CSSHIFTJIS, X-SJIS, WINDOWS-31J),
 * so that "\" stays "\" and "①", "～", "㈱" read and write correctly; it disables XML catalogs,
 * installs the guarded external-entity loader and routes every library message into a capture
 * buffer instead of stderr.
 *
 * Safe loading. Every parse of the layer uses XML_PARSE_NONET and never XML_PARSE_HUGE. Entities
 * are substituted and DTD default attributes applied, but an external DTD or entity is opened
 * only when it is a local file inside the document's own folder tree or inside the configuration
 * folder (XmlSetConfigurationFolder, or an extra TXmlLoadScope). Anything else (http://,
 * file:///etc/passwd, ../../ outside the tree) is refused: the load goes on without it or fails
 * with a TQError. Entity expansion bombs fail at once. Whitespace-only text nodes are dropped
 * (outside xml:space="preserve") as MSXML does.
 *
 * Texts. A TDomNode's Text() is the MSXML "text" property: the text of the node and its
 * descendants (comments and processing instructions excluded); for an element or a document it
 * is trimmed of leading and trailing XML white space unless xml:space="preserve" applies.
 * SetText() replaces the children with one text node ("x&y" stays "x&y", nothing is parsed).
 *
 * XPath with outside text. Never concatenate a name or value into an expression: quote it with
 * XPathLiteral(), which gives "...", '...' or concat(...) for texts holding both quote kinds.
 *   SelectNodes(doc, "//item[@name=" + XPathLiteral(name) + "]")
 *
 * Lifetime. Nodes and lists keep their document alive (shared ownership); a node removed from
 * its tree stays valid until the document itself is freed. A document is used by one thread at a
 * time; different documents may be used on different threads. A document nothing changes any
 * more may be read by many threads at once once PrepareSharedSource (uTQXslt.h) has prepared it.
 */

struct TXmlDocCore;
using TXmlDocCorePtr = std::shared_ptr<TXmlDocCore>;
class TDomNodeList;

#include "uTQXmlLoad.h"

// ---------------------------------------------------------------------------------------------
// DOM node and node list (value types; an empty value is the "empty reference")
// ---------------------------------------------------------------------------------------------

// DOM node types (the W3C numbers).
enum class TDomNodeType {
    None = 0,
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    EntityReference = 5,
    Entity = 6,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
    Notation = 12,
};

// One DOM node of a document, or empty. Copies refer to the same node. Mutating operations raise
// TQError on DOM errors (wrong node kinds, a node appended into its own subtree, ...).
class TDomNode {
public:
    TDomNode() = default;
    TDomNode(TXmlDocCorePtr core, xmlNodePtr node);

    bool IsNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }
    bool operator==(const TDomNode &other) const { return m_node == other.m_node; }
    bool operator!=(const TDomNode &other) const { return m_node != other.m_node; }

    TDomNodeType NodeType() const;
    // Qualified name ("xsl:param"); "#text", "#cdata-section", "#comment", "#document" for others.
    QString NodeName() const;
    QString LocalName() const;
    QString Prefix() const;
    QString NamespaceURI() const;

    // The MSXML text property (see the layer rules above). Empty for an empty node.
    QString Text() const;
    // Element or document: children replaced by one text node. Attribute, text, comment, CDATA,
    // processing instruction: the value. Empty node: nothing.
    void SetText(const QString &text);
    // Value of an attribute, text, CDATA, comment or processing instruction; empty for others.
    QString NodeValue() const;
    void SetNodeValue(const QString &value);
    // The node serialised as XML text (a document with its declaration).
    QString Xml() const;

    // Attributes of an element (by qualified name, exactly).
    bool HasAttribute(const QString &name) const;
    // The value, or empty when absent or not an element.
    QString GetAttribute(const QString &name) const;
    // Creates or overwrites the attribute; raises on a non-element or an invalid name.
    void SetAttribute(const QString &name, const QString &value);
    // True when an attribute was removed.
    bool RemoveAttribute(const QString &name);
    TDomNode GetAttributeNode(const QString &name) const;
    QList<TDomNode> Attributes() const;

    // Tree navigation; empty nodes where there is none.
    TDomNode ParentNode() const;
    TDomNode FirstChild() const;
    TDomNode LastChild() const;
    TDomNode NextSibling() const;
    TDomNode PreviousSibling() const;
    bool HasChildNodes() const;
    TDomNodeList ChildNodes() const;
    // Element children, all or those named `name` exactly.
    QList<TDomNode> ChildElements(const QString &name = QString()) const;
    // The document node of the node's document.
    TDomNode OwnerDocument() const;

    // Tree changes. A node of another document is copied (deep) into this one first; the node
    // actually linked is returned. A node that is already in a tree is moved.
    TDomNode AppendChild(const TDomNode &child);
    TDomNode InsertBefore(const TDomNode &child, const TDomNode &reference);
    // The removed node, which stays valid (unlinked) until the document is freed.
    TDomNode RemoveChild(const TDomNode &child);
    TDomNode ReplaceChild(const TDomNode &newChild, const TDomNode &oldChild);
    // An unlinked copy in the same document (attributes always; children when deep).
    TDomNode CloneNode(bool deep) const;
    // Creates an element of that name in the node's document and appends it.
    TDomNode AddElement(const QString &name);

    // Fast paths for writers that add many nodes (the data check), UTF-8 in and no QString on
    // the way. `name` must be a valid XML name without a prefix. Names are kept in the
    // document's dictionary when it has one, short values inside their text node; a longer
    // value marked `pooled` (one that recurs many times) is kept once in the dictionary too.
    // SetAttributeUtf8 does what SetAttribute does: an existing attribute of that name gets the
    // value, a new one is appended after the others. `transient`: the attribute goes again before
    // anything looks up the document's IDs, so it is not registered as one.
    void SetAttributeUtf8(const char *name, const char *value, qsizetype length = -1, bool pooled = false,
                          bool transient = false);
    // AddElement followed by SetText(text): the new element gets one text child unless `text`
    // is null or empty.
    TDomNode AddElementUtf8(const char *name, const char *text = nullptr, qsizetype length = -1,
                            bool pooled = false);
    // SetNodeValue(QString()) of a text or CDATA node, without allocating: the empty text is
    // kept inside the node. Other nodes: as SetNodeValue(QString()).
    void ClearTextValue();

    // XPath 1.0 relative to this node (namespaces declared on the root element are usable).
    // Raise TQError (message: the expression, then the library's message) on invalid XPath.
    TDomNodeList SelectNodes(const QString &xpath) const;
    TDomNode SelectSingleNode(const QString &xpath) const;

    xmlNodePtr Raw() const { return m_node; }
    const TXmlDocCorePtr &Core() const { return m_core; }

private:
    TXmlDocCorePtr m_core;
    xmlNodePtr m_node = nullptr;
};

// A snapshot list of DOM nodes, or empty ("no list": IsNull()). Keeps its document alive.
class TDomNodeList {
public:
    TDomNodeList() = default;
    TDomNodeList(TXmlDocCorePtr core, std::vector<xmlNodePtr> nodes);

    bool IsNull() const { return !m_valid; }
    explicit operator bool() const { return m_valid; }
    // Number of nodes (0 for an empty or null list).
    int Length() const { return static_cast<int>(m_nodes.size()); }
    int Count() const { return Length(); }
    // The node at the index; empty when out of range.
    TDomNode Item(int index) const;
    QList<TDomNode> Nodes() const;

private:
    TXmlDocCorePtr m_core;
    std::vector<xmlNodePtr> m_nodes;
    bool m_valid = false;
};

// ---------------------------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------------------------

// A DOM document (the stand-in of the platform document component). Not copyable; nodes taken
// from it share ownership of the underlying tree, so they outlive a reload or the object.
class TXMLDocument {
public:
    TXMLDocument();
    virtual ~TXMLDocument();
    TXMLDocument(const TXMLDocument &) = delete;
    TXMLDocument &operator=(const TXMLDocument &) = delete;

    // Loads a file with the safe loading rules, in the encoding it declares. Raises TQError
    // (missing file, parse error: the library's message with file and line).
    void LoadFromFile(const QString &fileName, TXmlBlanks blanks = TXmlBlanks::Drop);
    // Loads the content of that file as LoadFromFile does, from bytes the caller read already
    // (from a descriptor it checked). Raises TQError.
    void LoadFromFileContent(const QByteArray &bytes, const QString &fileName, TXmlBlanks blanks = TXmlBlanks::Drop);
    // Parses text that is already Unicode: UTF-8 is forced whatever the declaration says (the
    // declared encoding is kept for a later plain save). `baseFolder` anchors relative DTDs.
    void LoadFromXML(const QString &text, const QString &baseFolder = QString(),
                     TXmlBlanks blanks = TXmlBlanks::Drop);
    // Parses bytes in the encoding they declare. Raises TQError.
    void LoadFromBytes(const QByteArray &bytes, const QString &baseFolder = QString(),
                       TXmlBlanks blanks = TXmlBlanks::Drop);
    // Loads one of the program's own documents (a site's SITE.XML, WORKINFO.XML, media lists):
    // within OwnDocumentLimits(), a document type that declares anything or names an outside
    // DTD is refused before any of it is read, and nothing is loaded, defaulted or expanded from
    // a DTD. Raises TQError saying why.
    // `stopped`, when given, is asked as the parse goes: true ends it (TQError). `compact`: the
    // document is held long and only read (TXmlLoadLimits::compact).
    void LoadOwnFile(const QString &fileName, std::function<bool()> stopped = {}, bool compact = false);
    // The same within tighter bounds of its own (the own-document rule always holds), the file
    // refused unread past `maxBytes` (0: no bound) with a message that names it.
    void LoadOwnFile(const QString &fileName, const TXmlLoadLimits &limits, qint64 maxBytes);

    // A document is active when it holds a tree (after a load or SetActive(true)).
    bool Active() const;
    // true: an empty document (version "1.0", no encoding set) when not yet active.
    // false: drops the tree (nodes taken earlier stay valid).
    void SetActive(bool active);
    // Drops any tree and starts an empty one with this declaration.
    void NewDocument(const QString &version = "1.0", const QString &encoding = "UTF-8");
    QString Version() const;
    void SetVersion(const QString &version);
    // Declared encoding as written in the declaration (empty when none).
    QString Encoding() const;
    void SetEncoding(const QString &encoding);
    // The file of the last LoadFromFile or SaveToFile.
    QString FileName() const;

    // Document node (empty when inactive) and root element (empty when none).
    TDomNode DocumentNode() const;
    TDomNode DocumentElement() const;
    // Sets (replaces) the root element; activates the document when needed. Returns it.
    TDomNode SetDocumentElement(const TDomNode &element);

    // Node factories: unlinked nodes of this document (activates it when needed).
    TDomNode CreateElement(const QString &name);
    TDomNode CreateTextNode(const QString &text);
    TDomNode CreateCDataSection(const QString &text);
    TDomNode CreateComment(const QString &text);
    TDomNode CreateProcessingInstruction(const QString &target, const QString &data);
    // A copy of a node of any document, unlinked, owned by this one.
    TDomNode ImportNode(const TDomNode &node, bool deep);
    // The element itself (with its subtree) taken out of its own document, unlinked, owned by
    // this one: what ImportNode(node, true) gives, without the copy. The source document loses
    // the node; other TDomNode values of it must not be used with the source any more. A node
    // of this document is returned as it is. Raises TQError for anything but an element.
    TDomNode AdoptNode(const TDomNode &node);

    // Plain save in the declared encoding (UTF-8 when none), not re-indented, atomic. Raises.
    void SaveToFile(const QString &fileName);
    // The serialised bytes of a plain save.
    QByteArray SaveToBytes() const;
    // The document as text (the "xml" property); empty when inactive.
    QString XML() const;

    // Replaces the tree with a libxml2 document; the object takes ownership.
    void AdoptRawDoc(xmlDocPtr doc, const QString &fileName = QString());
    xmlDocPtr RawDoc() const;
    const TXmlDocCorePtr &Core() const { return m_core; }

protected:
    TXmlDocCorePtr ensureCore();

private:
    TXmlDocCorePtr m_core;
    QString m_fileName;
};

// The document class the program instantiates for its XML files; adds nothing.
class TCustomXmlDocument : public TXMLDocument {
public:
    TCustomXmlDocument() = default;
};

// Reads XML files on threads of their own ahead of the step that needs them, which takes the
// document read for a file (as LoadFromFile reads it) instead of reading it itself. Reads at most
// kMaxReads files; waits for its readings when it goes.
class TXmlReadAhead {
public:
    static constexpr int kMaxReads = 8;
    TXmlReadAhead();
    ~TXmlReadAhead();
    TXmlReadAhead(const TXmlReadAhead &) = delete;
    TXmlReadAhead &operator=(const TXmlReadAhead &) = delete;
    // Starts reading the file unless it is read already or kMaxReads were started.
    void Start(const QString &fileName);
    // The document read for the file, once (waiting for its reading); nullptr when no reading
    // was started for it or it failed (the caller reads the file itself and learns why).
    std::unique_ptr<TXMLDocument> Take(const QString &fileName);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// ---------------------------------------------------------------------------------------------
// Node list and node wrappers handed out by the XPath functions
// ---------------------------------------------------------------------------------------------

class ICustomNode;
using ICustomNodePtr = std::shared_ptr<ICustomNode>;

// A position over a DOM node list (index -1 before the first node).
class ICustomNodeList {
public:
    virtual ~ICustomNodeList() = default;
    // Number of nodes; -1 when there is no list.
    virtual int GetCount() = 0;
    // Advances and gives true while a next node exists; never passes the last node.
    virtual bool Next() = 0;
    // Attribute of the current node; empty when the name is empty, absent or anything fails.
    virtual QString GetAttribute(const QString &name) = 0;
    // Sets an attribute the current node already has; a missing one is not created.
    virtual void SetAttribute(const QString &name, const QString &value) = 0;
    // The text property of the current node; empty when there is none.
    virtual QString GetText() = 0;
    // Back to before the first node.
    virtual void Reset() = 0;
    // The current node (empty before the first).
    virtual TDomNode GetNode() = 0;
    // A wrapper over the current node (its node is empty when there is none).
    virtual ICustomNodePtr GetCustomNode() = 0;
};
using ICustomNodeListPtr = std::shared_ptr<ICustomNodeList>;

// A wrapper over one DOM node.
class ICustomNode {
public:
    virtual ~ICustomNode() = default;
    virtual QString GetAttribute(const QString &name) = 0;
    // Existing attributes only; failures are swallowed.
    virtual void SetAttribute(const QString &name, const QString &value) = 0;
    // Appends a new element with one attribute per "name=value" line that has a name (values
    // trimmed, a repeated name overwrites); returns its wrapper, or nullptr (nothing appended).
    virtual ICustomNodePtr AddChild(const QString &name, const QStringList &attributes) = 0;
    // The wrapped node.
    virtual TDomNode GetNode() = 0;
};

// Implementation of ICustomNodeList over a DOM node list.
class TCustomNodeList : public ICustomNodeList {
public:
    explicit TCustomNodeList(const TDomNodeList &list);
    int GetCount() override;
    bool Next() override;
    QString GetAttribute(const QString &name) override;
    void SetAttribute(const QString &name, const QString &value) override;
    QString GetText() override;
    void Reset() override;
    TDomNode GetNode() override;
    ICustomNodePtr GetCustomNode() override;

private:
    TDomNodeList m_list;
    int m_index = -1;
};

// Implementation of ICustomNode over a DOM node.
class TCustomNode : public ICustomNode {
public:
    explicit TCustomNode(const TDomNode &node);
    QString GetAttribute(const QString &name) override;
    void SetAttribute(const QString &name, const QString &value) override;
    ICustomNodePtr AddChild(const QString &name, const QStringList &attributes) override;
    TDomNode GetNode() override;

private:
    TDomNode m_node;
};

// ---------------------------------------------------------------------------------------------
// Free functions (never raise unless stated)
// ---------------------------------------------------------------------------------------------

// Wraps a DOM node list (index -1).
ICustomNodeListPtr CreateNodeList(const TDomNodeList &list);
// A new unlinked element with one attribute per "name=value" line with a name (values trimmed);
// empty on failure.
TDomNode CreateElementWithAttributes(TXMLDocument &doc, const QString &name, const QStringList &attributes);
// Attribute of the node; empty when the name is empty, the attribute is missing or on failure.
QString GetNodeAttribute(TXMLDocument &doc, const TDomNode &node, const QString &name);
// Merges the trees of the second and following nodes of the list into the first one, matching
// children level by level on their "name" attribute (a[@name=...]); a missing node is added once
// as a shallow copy. True when done (also for an empty list); false on any failure (a child
// without a name attribute, a DOM error), leaving what was merged so far.
bool MergeNamedTrees(TXMLDocument &doc, const ICustomNodeListPtr &list);
// The node after `node` in document order inside the subtree of `top`, which the walk never
// leaves: its first child when `descend` and it has children, else the next sibling of it or of
// its nearest ancestor below `top`; null at the end of the subtree.
xmlNodePtr NextInSubtree(xmlNodePtr node, xmlNodePtr top, bool descend);

// ---------------------------------------------------------------------------------------------
// TQXmlDocument
// ---------------------------------------------------------------------------------------------

// A document that keeps the node list of its last selection and composes "sf" values.
class TQXmlDocument : public TXMLDocument {
public:
    TQXmlDocument();

    // Evaluates the expression on the document node and keeps the list; true also with no
    // match; false on failure (the kept list is then unchanged).
    bool SelectList(const QString &xpath);
    // The list kept by the last SelectList (null before the first one).
    TDomNodeList GetRootNodeList() const;
    // The node at that index of the kept list; empty when out of range.
    TDomNode GetNode(int index) const;
    // Attribute value; empty when the node or name is empty, the attribute missing or on failure.
    QString GetAttributeText(const TDomNode &node, const QString &name) const;
    // Attribute read as a strict decimal integer (optional sign); 0 when missing, empty, not a
    // number, out of range or on failure ("12a" gives 0).
    int GetAttributeValue(const TDomNode &node, const QString &name) const;
    // A new unlinked element with an attribute (value not trimmed) for every pair with a name,
    // in pair order; empty on failure.
    TDomNode NewElement(const QString &name,
                        const QString &name1 = QString(), const QString &value1 = QString(),
                        const QString &name2 = QString(), const QString &value2 = QString(),
                        const QString &name3 = QString(), const QString &value3 = QString(),
                        const QString &name4 = QString(), const QString &value4 = QString(),
                        const QString &name5 = QString(), const QString &value5 = QString(),
                        const QString &name6 = QString(), const QString &value6 = QString());
    // Composes the value attribute of every "sf" element from its children (mark, value,
    // signmark, joined by blanks and the "{separator}" child's value), then saves the document
    // to the file with the plain save. True on success, false on any failure (LastSaveError then
    // says the file and the reason when the writing failed).
    bool ComposeSfValuesAndSave(const QString &fileName);
    QString LastSaveError() const { return m_lastSaveError; }

private:
    TDomNodeList m_rootNodeList;
    QString m_lastSaveError;
};

// Selection by XPath.
#include "uTQXmlXPath.h"

// The writers of the layer (the pretty save, the indented copy).
#include "uTQXmlSave.h"

