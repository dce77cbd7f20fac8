// The XML data check of an import: the check run, its result files and the default factory.
#include "uTQDataCheck.h"

#include <array>
#include <cerrno>
#include <optional>
#include <functional>
#include <future>
#include <thread>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include <QFileInfo>
#include <atomic>
#include <utility>

#include <libxml/encoding.h>
#include <libxml/hash.h>
#include <libxml/valid.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include "uTQCheckElement.h"
#include "uTQError.h"
#include "uTQImportList.h"
#include "uTQValidateStrategy.h"
#include "uTQXslt.h"

namespace {

std::atomic<int> g_errorCounter{0};

QString U(const char *text)
{
    return QString::fromUtf8(text);
}

// A value as the check writes it into attributes it creates: trimmed, in UTF-8 (empty: left out).
QByteArray createdValue(const QString &value)
{
    return TrimBlanks(value).toUtf8();
}

// `pooled`: a value that recurs in many errors (messages, names, paths), kept once per document.
void setCreatedValue(TDomNode &element, const char *name, const QByteArray &value, bool pooled = false)
{
    if (!value.isEmpty())
        element.SetAttributeUtf8(name, value.constData(), value.size(), pooled);
}

// Sets an attribute of an element the check creates: trimmed, left out when empty.
void setCreatedAttribute(TDomNode &element, const char *name, const QString &value)
{
    setCreatedValue(element, name, createdValue(value));
}

// The error group of an error path: its second step, "ROOT" for a shorter path, "全体" for one
// that does not begin with "/".
QString errorGroup(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return U("全体");
    const QStringList steps = path.mid(1).split(QLatin1Char('/'));
    if (steps.size() < 2)
        return QStringLiteral("ROOT");
    return steps.at(1);
}

} // namespace

int CountCheckedNodes(const TDomNode &document)
{
    // The nodes of "//@*|//*|//node()", counted by one walk: the XPath union merges its parts
    // with a duplicate check that costs quadratic time on large documents.
    if (document.IsNull())
        return 0;
    int count = 0;
    const xmlNodePtr top = document.Raw();
    xmlNodePtr node = top->children;
    while (node) {
        bool descend = false;
        switch (node->type) {
        case XML_ELEMENT_NODE:
            for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next)
                ++count;
            descend = true;
            ++count;
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            ++count;
            break;
        default: // the DTD, entity references and declarations hold nothing the union counts
            break;
        }
        node = NextInSubtree(node, top, descend);
    }
    return count;
}

// --- The run that checks nothing -------------------------------------------------------------

void TNullCheckUnitDomain::SetVirtualMedia(std::shared_ptr<TVirtualMediaDataSauce> media)
{
    m_media = std::move(media);
}

void TNullCheckUnitDomain::SetOnProgress(TProgressEvent event)
{
    m_progress = std::move(event);
}

// --- Error numbers ---------------------------------------------------------------------------

int DataCheckErrorCounter()
{
    return g_errorCounter.load();
}

void SetDataCheckErrorCounter(int value)
{
    g_errorCounter.store(value);
}

// --- Shift_JIS saving ------------------------------------------------------------------------

namespace {

const char kShiftJisIdentity[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "<xsl:output method=\"xml\" version=\"1.0\" encoding=\"Shift_JIS\" indent=\"yes\"/>\n"
    "<xsl:template match=\"@*|*|text()\">\n"
    "<xsl:copy><xsl:apply-templates select=\"@*|*|text()\"/></xsl:copy>\n"
    "</xsl:template>\n"
    "</xsl:stylesheet>\n";

// True when the serialiser indents the children of `element` (no text, CDATA or entity reference
// among them).
bool indentsChildren(xmlNodePtr element)
{
    for (xmlNodePtr c = element->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE)
            return false;
    return element->children != nullptr;
}

// A Shift_JIS file written as SaveXmlShiftJis writes a plain tree (declaration, root element
// indented, final line break), but piece by piece, so that what a piece needs only while it is
// written can be made just before it and taken away after it.
class TShiftJisPartsWriter {
public:
    // False when the document cannot be written so (nothing is opened then).
    bool Open(xmlDocPtr doc, const QString &path)
    {
        m_encoder = xmlFindCharEncodingHandler("Shift_JIS");
        if (!m_encoder)
            return false;
        // The copy's document declares Shift_JIS.
        m_declared.emplace(doc, "Shift_JIS");
        m_path = path;
        return true;
    }
    ~TShiftJisPartsWriter()
    {
        if (m_out)
            xmlOutputBufferClose(m_out);
        else if (m_encoder)
            xmlCharEncCloseFunc(m_encoder);
    }
    // Opens the file and writes the declaration.
    void Start(const QString &failure)
    {
        // A file a later run makes again: no sync.
        m_file.emplace(m_path, TWriteDurability::Unsynced, failure);
        if (m_file->Failed())
            m_file->Fail();
        m_out = xmlOutputBufferCreateIO(&TQFileWriter::OutputCallback, nullptr, &*m_file, m_encoder);
        if (!m_out)
            m_file->Fail(ENOMEM);
        Write("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n");
    }
    // Called where a failure is caught: raises the system's reason when a write failed (the
    // serialiser only knows that it failed).
    void RaiseWriteFailure()
    {
        if (m_file && m_file->Failed())
            m_file->Fail();
    }
    void Write(const QByteArray &utf8) { xmlOutputBufferWrite(m_out, static_cast<int>(utf8.size()), utf8.constData()); }
    xmlOutputBufferPtr Output() const { return m_out; }
    // A child element at `level` on a line of its own.
    void Element(xmlNodePtr element, int level) { XmlWriteChildrenInShares(m_out, {element}, level, "Shift_JIS", 1, QString()); }
    void EndTag(xmlNodePtr element, int level)
    {
        Write(QByteArray(2 * level, ' ') + "</" + reinterpret_cast<const char *>(element->name) + ">\n");
    }
    // Closes the output and makes the file final; raises the failure Start was given.
    void Finish()
    {
        xmlOutputBufferFlush(m_out);
        const bool written = m_out->error == 0;
        const int closed = xmlOutputBufferClose(m_out);
        m_out = nullptr;
        m_encoder = nullptr;
        if (closed < 0 || !written)
            m_file->Fail();
        m_file->Commit();
    }

private:
    xmlCharEncodingHandlerPtr m_encoder = nullptr;
    xmlOutputBufferPtr m_out = nullptr;
    std::optional<TXmlDeclaredEncoding> m_declared;
    QString m_path;
    // Destroyed (its temporary removed unless committed) after the destructor closed the output.
    std::optional<TQFileWriter> m_file;
};

// True when a DTD of the document declares an attribute of type ID: setting attributes may then
// register IDs in the document.
bool declaresIds(xmlDocPtr doc)
{
    bool found = false;
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset}) {
        if (!dtd || !dtd->attributes)
            continue;
        xmlHashScan(static_cast<xmlHashTablePtr>(dtd->attributes),
                    [](void *payload, void *data, const xmlChar *) {
                        if (static_cast<xmlAttributePtr>(payload)->atype == XML_ATTRIBUTE_ID)
                            *static_cast<bool *>(data) = true;
                    },
                    &found);
    }
    return found;
}

// The children of the root are written by this many threads at once, each its own share, when
// there are at least kChildrenPerWriter per thread.
constexpr int kMaxCheckedWriters = 3;
constexpr size_t kChildrenPerWriter = 1000;

// Writes the checked document as SaveXmlShiftJis would once its kept marks were set, byte for
// byte, but one child of the root at a time: the marks of a child become attributes only while
// it is written, so the memory they take is used again by the next child. `beforeChild` adds
// what else a child carries only while it is written to `appended`. A large document is written
// in consecutive shares by a few threads at once (`alongside` for them), the later shares into
// memory first. False when the tree is not one the serialiser writes unchanged (the caller sets
// every mark and saves it plainly).
bool writeCheckedInParts(
    const TXmlDocCorePtr &core, xmlDocPtr doc, xmlNodePtr root, const QString &path, const QString &failure,
    const std::function<void(xmlNodePtr child, bool alongside, std::vector<xmlAttrPtr> &appended)> &beforeChild)
{
    if (!IsIndentedCopyTree(root) || !indentsChildren(root))
        return false;
    TShiftJisPartsWriter writer;
    if (!writer.Open(doc, path))
        return false;
    ApplyCheckMarks(core, root, false, nullptr);
    const QByteArray head = XmlStartTagUtf8(root, 0, "Shift_JIS");
    if (head.isEmpty())
        throw TQError(failure);

    std::vector<xmlNodePtr> children;
    for (xmlNodePtr child = root->children; child; child = child->next)
        children.push_back(child);
    size_t writers = std::max<size_t>(1, std::min<size_t>({static_cast<size_t>(kMaxCheckedWriters),
                                                           children.size() / kChildrenPerWriter,
                                                           std::thread::hardware_concurrency()}));
    // Threads writing at once may add no name to the dictionary (the names they set are looked up
    // first) and register no ID.
    if (writers > 1 && declaresIds(doc))
        writers = 1;
    if (writers > 1 && doc->dict)
        for (const char *name : {"o", "t", "chkid", "id", "eid", "name", "value", "chk", "msg", "trg", "rep", "xpath"})
            if (!xmlDictLookup(doc->dict, reinterpret_cast<const xmlChar *>(name), -1))
                writers = 1;
    writer.Start(failure);
    try {
        writer.Write(head + '\n');
        XmlWriteChildrenInShares(writer.Output(), children, 1, "Shift_JIS", writers, failure,
                                 [&](xmlNodePtr child, bool alongside, std::vector<xmlAttrPtr> &made) {
                                     beforeChild(child, alongside, made);
                                     ApplyCheckMarks(core, child, true, &made);
                                 });
        writer.EndTag(root, 0);
    } catch (const TQError &) {
        writer.RaiseWriteFailure();
        throw;
    }
    writer.Finish();
    return true;
}

void writeFile(const QString &path, const char *data, qint64 size, const QString &failure)
{
    WriteFileWhole(path, QByteArray::fromRawData(data, size), TWriteDurability::Unsynced, failure);
}

} // namespace

bool SaveXmlShiftJis(TXMLDocument &doc, const QString &path)
{
    const QString failure = U("XMLファイルを保存できません。[") + path + QStringLiteral("]");
    if (!doc.Active() || doc.DocumentElement().IsNull())
        throw TQError(failure);
    // A plain tree is written by the serialiser itself, straight into the file: the stylesheet
    // would build a copy of it first, which costs more than the writing (the verification files
    // are as large as the delivered files). Anything else goes through the stylesheet.
    if (SaveIndentedCopy(doc, path, "Shift_JIS", nullptr, failure, TWriteDurability::Unsynced))
        return true;
    TQXslTransform style;
    style.LoadFromXML(QString::fromUtf8(kShiftJisIdentity));
    const QByteArray bytes = style.TransformToBytes(doc);
    writeFile(path, bytes.constData(), bytes.size(), failure);
    return true;
}

// --- The check run ---------------------------------------------------------------------------

TCheckUnitDomain::TCheckUnitDomain()
    : m_context(std::make_shared<TCheckRunContext>())
    , m_checked(std::make_unique<TXMLDocument>())
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    resetEntries();
}

TCheckUnitDomain::~TCheckUnitDomain() = default;

void TCheckUnitDomain::SetVirtualMedia(std::shared_ptr<TVirtualMediaDataSauce> media)
{
    m_context->VirtualMedia = std::move(media);
}

QString TCheckUnitDomain::TimeStamp() const
{
    return m_context->TimeStamp;
}

void TCheckUnitDomain::resetEntries()
{
    m_root = std::make_unique<TCheckElement>(QStringLiteral("/"), TCheckElement::ElementEntry,
                                             std::make_shared<TVariable>(), m_context);
    m_root->OnNode = [this](TCheckElement &, const TDomNode &) { reportProgress(); };
    m_root->OnError = [this](TCheckElement &, const TCheckErrorRecord &error) { recordError(error); };
    m_root->NextErrorNumber = [] { return ++g_errorCounter; };
}

bool TCheckUnitDomain::LoadSchema()
{
    if (m_ruleFile.isEmpty())
        return false;
    try {
        TXMLDocument rules;
        rules.LoadFromFile(m_ruleFile);
        return LoadCharClassTables(rules.DocumentElement());
    } catch (const std::exception &) {
        return false;
    }
}

void TCheckUnitDomain::readSchemaInfo(TXMLDocument &rules)
{
    TDomNode node = rules.DocumentElement();
    while (!node.IsNull()) {
        if (node.NodeType() == TDomNodeType::Element && node.NodeName() == QLatin1String("checkschema")) {
            node = node.FirstChild();
            continue;
        }
        if (node.NodeType() == TDomNodeType::Element && node.NodeName() == QLatin1String("info"))
            break;
        node = node.NextSibling();
    }
    if (node.IsNull())
        return;
    m_infoF = node.GetAttribute(QStringLiteral("f"));
    m_infoM = node.GetAttribute(QStringLiteral("m"));
    m_infoY = node.GetAttribute(QStringLiteral("y"));
    m_infoC = node.GetAttribute(QStringLiteral("c"));
    if (!m_infoM.contains(QLatin1String("||")))
        return;
    // P "||" K "||" V: the text the XPath of P selects, found among the keys K, gives the item of V
    // at the same place.
    const QStringList parts = m_infoM.split(QStringLiteral("||"));
    try {
        const TDomNodeList found = SelectNodesCore(*m_checked, m_checked->DocumentNode(), parts.value(0).mid(2));
        if (found.Length() == 0)
            return;
        const QString text = found.Item(0).Text();
        const QStringList keys = parts.value(1).split(QLatin1Char('|'));
        const QStringList values = parts.value(2).split(QLatin1Char('|'));
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys.at(i).compare(text, Qt::CaseInsensitive) == 0) {
                if (i < values.size())
                    m_infoM = values.at(i);
                return;
            }
        }
    } catch (const std::exception &) {
        // An XPath that fails leaves the name as written.
    }
}

void TCheckUnitDomain::closeCurrentEntry()
{
    // The previous file's errors are written where they belong before its state goes.
    writeErrors();
    writeListedErrors();
    m_foundErrors.clear();
    m_errorsWritten = m_errorsListed = 0;
    resetEntries();
    m_currentManage = TDomNode();
    m_infoF.clear();
    m_infoM.clear();
    m_infoY.clear();
    m_infoC.clear();
    m_listedInfo.clear();
}

bool TCheckUnitDomain::CheckFile(const QString &filePath, const QString &ruleFile, const QString &cadWorkTypePath,
                                 const QString &displayName)
{
    closeCurrentEntry();
    m_fileName = QFileInfo(filePath).fileName();
    m_progressText = m_fileName + U("のチェック中");
    m_displayName = displayName;
    m_context->ConfigFolder = !m_configFolder.isEmpty() ? m_configFolder
                              : m_ruleFile.isEmpty()    ? QString()
                                                        : QFileInfo(m_ruleFile).absolutePath();

    m_context->ResetMediaIndex();
    m_checked = m_readAhead ? m_readAhead->Take(filePath) : nullptr;
    if (!m_checked) {
        m_checked = std::make_unique<TXMLDocument>();
        try {
            m_checked->LoadFromFile(filePath);
        } catch (const std::exception &) {
            m_checked = std::make_unique<TXMLDocument>();
            return false;
        }
    }

    TXMLDocument rules;
    try {
        rules.LoadFromFile(ruleFile);
    } catch (const std::exception &) {
        return false;
    }
    readSchemaInfo(rules);
    const TDomNode rulesRoot = rules.DocumentElement();
    if (rulesRoot.IsNull())
        return false;
    const bool built = m_root->BuildFromSchema(rulesRoot);

    if (!cadWorkTypePath.isEmpty() && !m_context->Documents.count(QStringLiteral("#DRAWFINF"))) {
        auto doc = std::make_shared<TXMLDocument>();
        try {
            doc->LoadFromFile(cadWorkTypePath);
        } catch (const std::exception &) {
            doc.reset(); // the rules that need it report it as not verified
        }
        m_context->Documents[QStringLiteral("#DRAWFINF")] = doc;
    }

    m_root->StartNode = m_checked->DocumentElement();

    const int count = CountCheckedNodes(m_checked->DocumentNode());
    m_progressMax = count > 0 ? count + 20 : 1000;

    if (m_checkList && !listCurrentFile())
        return false;
    return built;
}

bool TCheckUnitDomain::listCurrentFile()
{
    if (!m_currentManage.IsNull())
        return true;
    if (!m_checkList)
        return false;
    try {
        TDomNode manage = m_checkList->DocumentElement().AddElement(QStringLiteral("manage"));
        setCreatedAttribute(manage, "f", m_infoF);
        setCreatedAttribute(manage, "m", m_infoM);
        setCreatedAttribute(manage, "y", m_infoY);
        setCreatedAttribute(manage, "c", m_infoC);
        // A listed entry is named exactly as the file is (a name may end in a blank).
        if (m_listingEntry)
            setCreatedValue(manage, "file", m_displayName.toUtf8());
        else
            setCreatedAttribute(manage, "file", m_displayName);
        m_currentManage = manage;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TCheckUnitDomain::RunCheck()
{
    m_progressCount = 0;
    m_context->TimeStamp = m_clock().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
    m_context->NodeCounter = 0;
    if (!m_root || m_root->StartNode.IsNull())
        return false;
    m_root->Check(m_root->StartNode, TDomNode());
    return true;
}

bool TCheckUnitDomain::AddFinding(const TCheckFinding &finding)
{
    if (m_fileName.isEmpty())
        return false;
    // A file CheckFile could not prepare (its rules unreadable, or the file itself) is listed
    // all the same, so that the finding saying so is seen.
    const bool listed = m_checkList && listCurrentFile();
    const TDomNode root = m_checked && m_checked->Active() ? m_checked->DocumentElement() : TDomNode();
    if (root.IsNull()) {
        if (!listed)
            return false;
        // Only the check list can carry it: it concerns the file as a whole.
        m_foundErrors.push_back({nullptr, true, 0, ++g_errorCounter, finding.Name, finding.Value, finding.CheckName,
                                 finding.Message, finding.Factor, finding.Repair, QString(), m_listingEntry});
        return true;
    }
    TCheckErrorRecord error;
    error.Node = root;
    error.Index = 1; // the root element is the first node of a walk
    error.ErrorNo = ++g_errorCounter;
    error.Name = finding.Name;
    error.Value = finding.Value;
    error.CheckName = finding.CheckName;
    error.Message = finding.Message;
    error.Factor = finding.Factor;
    error.Repair = finding.Repair;
    recordError(error);
    return true;
}

bool TCheckUnitDomain::ListEntry(const QString &displayName, const QList<TCheckFinding> &findings)
{
    if (!m_checkList)
        return false;
    closeCurrentEntry();
    m_checked = std::make_unique<TXMLDocument>();
    m_fileName = QFileInfo(QString(displayName).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    if (m_fileName.isEmpty())
        m_fileName = displayName;
    m_displayName = displayName;
    m_listingEntry = true;
    struct TListingEnd {
        bool &listing;
        ~TListingEnd() { listing = false; }
    } listingEnd{m_listingEntry};
    bool listed = listCurrentFile();
    for (const TCheckFinding &finding : findings)
        listed = AddFinding(finding) && listed;
    writeListedErrors();
    return listed;
}

void TCheckUnitDomain::reportProgress()
{
    ++m_progressCount;
    if (!m_progress)
        return;
    const qint64 percent = m_progressMax > 0 ? qint64(m_progressCount) * 100 / m_progressMax : 0;
    m_progress(this, static_cast<int>(qBound<qint64>(qint64(0), percent, qint64(100))), m_progressText);
}

void TCheckUnitDomain::recordError(const TCheckErrorRecord &error)
{
    if (error.Node.IsNull())
        return;
    TDomNode owner = error.Node;
    const TDomNode e = owner.AddElementUtf8("e");
    m_foundErrors.push_back({e.Raw(), m_checkList && !m_currentManage.IsNull(), error.Index, error.ErrorNo, error.Name,
                             error.Value, error.CheckName, error.Message, error.Factor, error.Repair,
                             NodePath(error.Node)});
}

namespace {

// The values an error's "e" elements carry, in their order; `pooled`: a value that recurs in many
// errors (messages, names, paths), kept once per document.
struct TErrorValue {
    const char *name;
    QByteArray value;
    bool pooled;
};

template <typename TError>
std::array<TErrorValue, 9> errorValues(const TError &error)
{
    return {{
        {"id", createdValue(QString::number(error.index)), false},
        {"eid", createdValue(QString::number(error.errorNo)), false},
        {"name", error.exact ? error.name.toUtf8() : createdValue(error.name), true},
        {"value", error.exact ? error.value.toUtf8() : createdValue(error.value), false},
        {"chk", createdValue(error.checkName), true},
        {"msg", createdValue(error.message), true},
        {"trg", createdValue(error.factor), false},
        {"rep", createdValue(error.repair), true},
        {"xpath", createdValue(error.path), true},
    }};
}

// `alongside`: other threads write other parts of the document meanwhile, so nothing is added to
// the document's dictionary and no ID is registered (the document declares none).
void setErrorValues(TDomNode &e, const std::array<TErrorValue, 9> &values, bool alongside = false)
{
    for (const TErrorValue &v : values)
        if (!v.value.isEmpty())
            e.SetAttributeUtf8(v.name, v.value.constData(), v.value.size(), v.pooled && !alongside, alongside);
}

} // namespace

void TCheckUnitDomain::writeErrors(const QByteArray &stamp)
{
    if (m_errorsWritten == m_foundErrors.size())
        return;
    // A file that was not read has only the findings the check list carries.
    if (!m_checked || !m_checked->Active()) {
        m_errorsWritten = m_foundErrors.size();
        return;
    }
    const TXmlDocCorePtr core = m_checked->DocumentNode().Core();
    for (; m_errorsWritten < m_foundErrors.size(); ++m_errorsWritten)
        writeErrorValues(m_errorsWritten, core, stamp, false, nullptr);
}

void TCheckUnitDomain::writeErrorValues(size_t k, const TXmlDocCorePtr &core, const QByteArray &stamp,
                                             bool alongside, std::vector<xmlAttrPtr> *created)
{
    const TFoundError &error = m_foundErrors[k];
    if (!error.element) // listed only
        return;
    xmlAttrPtr last = error.element->properties;
    while (last && last->next)
        last = last->next;
    try {
        TDomNode e(core, error.element);
        setErrorValues(e, errorValues(error), alongside);
    } catch (const std::exception &) {
        // An error whose values cannot be written keeps its bare "e"; the others are written.
    }
    // A value that is the run's stamp ("" when none) is cleared, as the stamps of the document were.
    for (xmlAttrPtr a = last ? last->next : error.element->properties; a; a = a->next) {
        if (!stamp.isEmpty() && a->children && !a->children->next
            && xmlStrEqual(a->children->content, reinterpret_cast<const xmlChar *>(stamp.constData())))
            TDomNode(core, reinterpret_cast<xmlNodePtr>(a)).SetNodeValue(QString());
        if (created)
            created->push_back(a);
    }
}

void TCheckUnitDomain::writeListedErrors()
{
    if (m_errorsListed == m_foundErrors.size())
        return;
    for (; m_errorsListed < m_foundErrors.size(); ++m_errorsListed)
        if (m_foundErrors[m_errorsListed].listed && m_checkList && !m_currentManage.IsNull())
            addListedError(m_errorsListed);
}

void TCheckUnitDomain::addListedError(size_t k)
{
    const TFoundError &error = m_foundErrors[k];
    if (m_listedInfo.isEmpty())
        m_listedInfo = {createdValue(m_infoF), createdValue(m_infoM), createdValue(m_infoY)};
    try {
        TDomNode listed = m_currentManage.AddElementUtf8("e");
        setErrorValues(listed, errorValues(error));
        setCreatedValue(listed, "fr", m_listedInfo.at(0), true);
        setCreatedValue(listed, "mg", m_listedInfo.at(1), true);
        setCreatedValue(listed, "yr", m_listedInfo.at(2), true);
        setCreatedValue(listed, "gp", createdValue(errorGroup(error.path)), true);
    } catch (const std::exception &) {
    }
}

bool TCheckUnitDomain::saveCheckListInParts(const QString &path, const QString &failure)
{
    const xmlNodePtr manage = m_currentManage.Raw();
    const xmlNodePtr root = m_checkList && m_checkList->Active() ? xmlDocGetRootElement(m_checkList->RawDoc()) : nullptr;
    if (!manage || !root || manage->parent != root || !IsIndentedCopyTree(root))
        return false;
    TShiftJisPartsWriter writer;
    if (!writer.Open(root->doc, path))
        return false;
    const QByteArray rootTag = XmlStartTagUtf8(root, 0, "Shift_JIS");
    const QByteArray manageTag = XmlStartTagUtf8(manage, 1, "Shift_JIS");
    if (rootTag.isEmpty() || manageTag.isEmpty())
        return false;
    writer.Start(failure);
    try {
        writer.Write(rootTag + '\n');
        for (xmlNodePtr child = root->children; child; child = child->next) {
            if (child != manage) {
                writer.Element(child, 1);
                continue;
            }
            writer.Write("  " + manageTag + '\n');
            const xmlNodePtr listedLast = manage->last;
            for (xmlNodePtr entry = manage->children; entry; entry = entry->next)
                writer.Element(entry, 2);
            for (size_t k = m_errorsListed; k < m_foundErrors.size(); ++k) {
                if (!m_foundErrors[k].listed)
                    continue;
                addListedError(k);
                // Written and taken away again: the next entry takes its memory.
                if (manage->last && manage->last != listedLast) {
                    const xmlNodePtr entry = manage->last;
                    writer.Element(entry, 2);
                    xmlUnlinkNode(entry);
                    xmlFreeNode(entry);
                }
            }
            writer.EndTag(manage, 1);
        }
        writer.EndTag(root, 0);
    } catch (const TQError &) {
        writer.RaiseWriteFailure();
        throw;
    }
    writer.Finish();
    return true;
}

void TCheckUnitDomain::clearStamps()
{
    if (m_context->TimeStamp.isEmpty())
        return;
    // Every attribute and text node of the document, walked directly and compared as UTF-8
    // (the XPath union "//@*|//text()" costs quadratic time on documents with thousands of
    // entries). Only the nodes that hold the stamp are changed.
    const QByteArray &stampBytes = m_context->TimeStampUtf8();
    const auto *stamp = reinterpret_cast<const xmlChar *>(stampBytes.constData());
    const TDomNode document = m_checked->DocumentNode();
    const TXmlDocCorePtr &core = document.Core();
    auto holdsStamp = [stamp](xmlNodePtr valueNode) {
        if (valueNode->type == XML_ATTRIBUTE_NODE) {
            const xmlNodePtr text = valueNode->children;
            if (text && !text->next && text->type == XML_TEXT_NODE)
                return xmlStrEqual(text->content, stamp) != 0;
            xmlChar *content = xmlNodeGetContent(valueNode);
            const bool equal = xmlStrEqual(content, stamp) != 0;
            xmlFree(content);
            return equal;
        }
        return xmlStrEqual(valueNode->content, stamp) != 0;
    };
    const xmlNodePtr top = reinterpret_cast<xmlNodePtr>(m_checked->RawDoc());
    if (!top)
        return;
    xmlNodePtr node = top->children;
    while (node) {
        bool descend = false;
        switch (node->type) {
        case XML_ELEMENT_NODE:
            for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next)
                if (holdsStamp(reinterpret_cast<xmlNodePtr>(attribute)))
                    TDomNode(core, reinterpret_cast<xmlNodePtr>(attribute)).SetNodeValue(QString());
            descend = true;
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (holdsStamp(node))
                TDomNode(core, node).ClearTextValue();
            break;
        default:
            break;
        }
        node = NextInSubtree(node, top, descend);
    }
}

bool TCheckUnitDomain::SaveResult(const QString &verificationPath)
{
    m_lastSaveError.clear();
    try {
        if (!m_checked->Active())
            return false;
        TDomNode root = m_checked->DocumentElement();
        if (root.IsNull())
            return false;
        clearStamps();
        TDomNode info = root.AddElement(QStringLiteral("info"));
        info.SetAttribute(QStringLiteral("o"), QStringLiteral("n"));
        setCreatedAttribute(info, "f", m_infoF);
        setCreatedAttribute(info, "m", m_infoM);
        setCreatedAttribute(info, "y", m_infoY);
        setCreatedAttribute(info, "d", m_clock().toString(QStringLiteral("yyyy/MM/dd")) + U("日に検査。"));
        setCreatedAttribute(info, "c", m_infoC);
        setCreatedAttribute(info, "file", m_displayName);
        const QString failure = U("XMLファイルを保存できません。[") + verificationPath + QStringLiteral("]");
        // The errors not yet written get their values only while the child of the root that
        // holds them is written, as its marks do (the next writeErrors writes them for good).
        std::unordered_map<xmlNodePtr, std::vector<size_t>> pendingByChild;
        bool inChildren = true;
        for (size_t k = m_errorsWritten; k < m_foundErrors.size() && inChildren; ++k) {
            xmlNodePtr child = m_foundErrors[k].element;
            while (child && child->parent != root.Raw())
                child = child->parent;
            inChildren = child != nullptr;
            pendingByChild[child].push_back(k);
        }
        const TXmlDocCorePtr core = root.Core();
        const QByteArray stamp = m_context->TimeStamp.isEmpty() ? QByteArray() : m_context->TimeStampUtf8();
        auto writePending = [&](xmlNodePtr child, bool alongside, std::vector<xmlAttrPtr> &appended) {
            const auto found = pendingByChild.find(child);
            if (found != pendingByChild.end())
                for (size_t k : found->second)
                    writeErrorValues(k, core, stamp, alongside, &appended);
        };
        if (inChildren && writeCheckedInParts(core, m_checked->RawDoc(), root.Raw(), verificationPath, failure, writePending))
            return true;
        writeErrors(stamp);
        ApplyCheckMarks(root.Core(), root.Raw(), true, nullptr);
        return SaveXmlShiftJis(*m_checked, verificationPath);
    } catch (const std::exception &e) {
        // The file was not written (the old one, if any, stays whole); the caller decides.
        m_lastSaveError = QString::fromUtf8(e.what());
        return false;
    }
}

TXMLDocument &TCheckUnitDomain::CheckedDocument()
{
    writeErrors();
    if (m_checked->Active()) {
        const TDomNode root = m_checked->DocumentElement();
        if (!root.IsNull())
            ApplyCheckMarks(root.Core(), root.Raw(), true, nullptr);
    }
    return *m_checked;
}

bool TCheckUnitDomain::CreateCheckList(const QString &workName, const QString &workNameElement,
                                       const QString &workCodeElement, const QString &workCode)
{
    if (m_checkList)
        return true;
    try {
        auto doc = std::make_unique<TXMLDocument>();
        doc->NewDocument(QStringLiteral("1.0"), QStringLiteral("Shift_JIS"));
        // A dictionary keeps the names and the many repeated values of the list once.
        if (xmlDocPtr raw = doc->RawDoc(); raw && !raw->dict && !raw->children)
            raw->dict = xmlDictCreate();
        TDomNode root = doc->SetDocumentElement(doc->CreateElement(QStringLiteral("verification")));
        setCreatedAttribute(root, "d", m_clock().toString(QStringLiteral("yyyy-MM-dd")));
        setCreatedAttribute(root, "n", workName);
        setCreatedAttribute(root, "nt", workNameElement);
        setCreatedAttribute(root, "c", workCode);
        setCreatedAttribute(root, "ct", workCodeElement);
        m_checkList = std::move(doc);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void TCheckUnitDomain::ContinueCheckList(const QString &path)
{
    if (m_checkList)
        return;
    const QString failure = U("チェックリストを読み込めません。[") + path + QStringLiteral("]");
    auto doc = std::make_unique<TXMLDocument>();
    try {
        doc->LoadFromFile(path);
    } catch (const std::exception &e) {
        throw TQError(failure + QStringLiteral("\r\n") + QString::fromUtf8(e.what()));
    }
    if (!doc->Active() || doc->DocumentElement().IsNull()
        || doc->DocumentElement().NodeName() != QLatin1String("verification"))
        throw TQError(failure);
    m_checkList = std::move(doc);
}

TXMLDocument *TCheckUnitDomain::CheckList()
{
    writeListedErrors();
    return m_checkList.get();
}

bool TCheckUnitDomain::SaveCheckList(const QString &path)
{
    if (!m_checkList)
        throw TQError(U("チェックリストが作成されていません。[") + path + QStringLiteral("]"));
    // A list still to take many entries is written while they are made (the entries of a large
    // delivery would otherwise all be built first).
    if (m_errorsListed < m_foundErrors.size()
        && saveCheckListInParts(path, U("XMLファイルを保存できません。[") + path + QStringLiteral("]")))
        return true;
    writeListedErrors();
    return SaveXmlShiftJis(*m_checkList, path);
}

bool TCheckUnitDomain::SaveLastResult(const QString &verificationPath, const QString &checkListPath)
{
    // The check list is its own document: it is written beside the verification file.
    auto list = std::async(std::launch::async, [this, checkListPath] { return SaveCheckList(checkListPath); });
    bool saved = false;
    try {
        saved = SaveResult(verificationPath);
    } catch (...) {
        list.wait();
        throw;
    }
    list.get();
    return saved;
}

void TCheckUnitDomain::FreeCheckList()
{
    m_errorsListed = m_foundErrors.size(); // a list that goes takes no more entries
    m_currentManage = TDomNode();
    m_checkList.reset();
}

// --- Factory ---------------------------------------------------------------------------------

TCheckUnitFactory DefaultCheckUnitFactory()
{
    return [] { return std::make_shared<TCheckUnitDomain>(); };
}
