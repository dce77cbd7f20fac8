// The XML data check of an import: the check run, its result files and the default factory.
#include "uTQDataCheck.h"

#include <array>
#include <functional>
#include <future>

#include <QFileInfo>
#include <QSaveFile>
#include <atomic>
#include <utility>

#include <libxml/encoding.h>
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

int writeToSaveFile(void *context, const char *data, int size)
{
    return static_cast<QSaveFile *>(context)->write(data, size) == size ? size : -1;
}

// True when the serialiser indents the children of `element` (no text, CDATA or entity reference
// among them).
bool indentsChildren(xmlNodePtr element)
{
    for (xmlNodePtr c = element->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE)
            return false;
    return element->children != nullptr;
}

// Writes the checked document as SaveXmlShiftJis would once its kept marks were set, byte for
// byte, but one child of the root at a time: the marks of a child become attributes only while
// it is written, so the memory they take is used again by the next child. False when the tree
// is not one the serialiser writes unchanged (the caller sets every mark and saves it plainly).
bool writeCheckedInParts(const TXmlDocCorePtr &core, xmlDocPtr doc, xmlNodePtr root, const QString &path,
                         const QString &failure)
{
    if (!IsIndentedCopyTree(root) || !indentsChildren(root))
        return false;
    ApplyCheckMarks(core, root, false, nullptr);
    xmlCharEncodingHandlerPtr headEncoder = xmlFindCharEncodingHandler("Shift_JIS");
    xmlCharEncodingHandlerPtr bodyEncoder = headEncoder ? xmlFindCharEncodingHandler("Shift_JIS") : nullptr;
    if (!bodyEncoder) {
        if (headEncoder)
            xmlCharEncCloseFunc(headEncoder);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        xmlCharEncCloseFunc(headEncoder);
        xmlCharEncCloseFunc(bodyEncoder);
        throw TQError(failure);
    }
    // The serialiser writes attribute text as character references when its document declares
    // no encoding; the stylesheet's result declares Shift_JIS.
    const xmlChar *encoding = doc->encoding;
    xmlChar *declared = xmlStrdup(reinterpret_cast<const xmlChar *>("Shift_JIS"));
    doc->encoding = declared;
    struct TRestore {
        xmlDocPtr doc;
        const xmlChar *encoding;
        xmlChar *declared;
        ~TRestore()
        {
            doc->encoding = encoding;
            xmlFree(declared);
        }
    } restore{doc, encoding, declared};

    // The declaration and the root's start tag: the root written without its children ends in
    // "/>", which becomes ">".
    QByteArray head;
    {
        xmlOutputBufferPtr out = xmlAllocOutputBuffer(headEncoder);
        if (!out)
            throw TQError(failure);
        const xmlNodePtr first = root->children;
        const xmlNodePtr last = root->last;
        root->children = root->last = nullptr;
        xmlOutputBufferWriteString(out, "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n");
        xmlNodeDumpOutput(out, nullptr, root, 0, 1, "Shift_JIS");
        xmlOutputBufferFlush(out);
        root->children = first;
        root->last = last;
        if (out->error == 0 && out->conv)
            head = QByteArray(reinterpret_cast<const char *>(xmlBufContent(out->conv)),
                              static_cast<qsizetype>(xmlBufUse(out->conv)));
        xmlOutputBufferClose(out);
    }
    if (!head.endsWith("/>"))
        throw TQError(failure);
    head.chop(2);
    head += ">\n";
    if (file.write(head) != head.size())
        throw TQError(failure);

    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(writeToSaveFile, nullptr, &file, bodyEncoder);
    if (!out)
        throw TQError(failure);
    std::vector<xmlAttrPtr> appended;
    for (xmlNodePtr child = root->children; child; child = child->next) {
        appended.clear();
        ApplyCheckMarks(core, child, true, &appended);
        xmlOutputBufferWrite(out, 2, "  ");
        xmlNodeDumpOutput(out, nullptr, child, 1, 1, "Shift_JIS");
        xmlOutputBufferWrite(out, 1, "\n");
        for (xmlAttrPtr attribute : appended)
            xmlRemoveProp(attribute);
    }
    xmlOutputBufferWriteString(out, "</");
    xmlOutputBufferWriteString(out, reinterpret_cast<const char *>(root->name));
    xmlOutputBufferWriteString(out, ">\n");
    xmlOutputBufferFlush(out);
    const bool written = out->error == 0;
    if (xmlOutputBufferClose(out) < 0 || !written || !file.commit())
        throw TQError(failure);
    return true;
}

void writeFile(const QString &path, const char *data, qint64 size, const QString &failure)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data, size) != size || !file.commit())
        throw TQError(failure);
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
    if (SaveIndentedCopy(doc, path, "Shift_JIS", nullptr, failure))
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

bool TCheckUnitDomain::CheckFile(const QString &filePath, const QString &ruleFile, const QString &cadWorkTypePath,
                                 const QString &displayName)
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

    if (m_checkList) {
        try {
            TDomNode manage = m_checkList->DocumentElement().AddElement(QStringLiteral("manage"));
            setCreatedAttribute(manage, "f", m_infoF);
            setCreatedAttribute(manage, "m", m_infoM);
            setCreatedAttribute(manage, "y", m_infoY);
            setCreatedAttribute(manage, "c", m_infoC);
            setCreatedAttribute(manage, "file", m_displayName);
            m_currentManage = manage;
        } catch (const std::exception &) {
            return false;
        }
    }
    return built;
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
        {"name", createdValue(error.name), true},
        {"value", createdValue(error.value), false},
        {"chk", createdValue(error.checkName), true},
        {"msg", createdValue(error.message), true},
        {"trg", createdValue(error.factor), false},
        {"rep", createdValue(error.repair), true},
        {"xpath", createdValue(error.path), true},
    }};
}

void setErrorValues(TDomNode &e, const std::array<TErrorValue, 9> &values)
{
    for (const TErrorValue &v : values)
        setCreatedValue(e, v.name, v.value, v.pooled);
}

} // namespace

void TCheckUnitDomain::writeErrors()
{
    if (m_errorsWritten == m_foundErrors.size())
        return;
    const TXmlDocCorePtr core = m_checked->DocumentNode().Core();
    for (; m_errorsWritten < m_foundErrors.size(); ++m_errorsWritten) {
        const TFoundError &error = m_foundErrors[m_errorsWritten];
        try {
            TDomNode e(core, error.element);
            setErrorValues(e, errorValues(error));
        } catch (const std::exception &) {
            // An error whose values cannot be written keeps its bare "e"; the others are written.
        }
    }
}

void TCheckUnitDomain::writeListedErrors()
{
    if (m_errorsListed == m_foundErrors.size())
        return;
    if (m_listedInfo.isEmpty())
        m_listedInfo = {createdValue(m_infoF), createdValue(m_infoM), createdValue(m_infoY)};
    for (; m_errorsListed < m_foundErrors.size(); ++m_errorsListed) {
        const TFoundError &error = m_foundErrors[m_errorsListed];
        if (!error.listed || !m_checkList || m_currentManage.IsNull())
            continue;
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
    try {
        writeErrors();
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
        if (writeCheckedInParts(root.Core(), m_checked->RawDoc(), root.Raw(), verificationPath, failure))
            return true;
        ApplyCheckMarks(root.Core(), root.Raw(), true, nullptr);
        return SaveXmlShiftJis(*m_checked, verificationPath);
    } catch (const std::exception &) {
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

TXMLDocument *TCheckUnitDomain::CheckList()
{
    writeListedErrors();
    return m_checkList.get();
}

bool TCheckUnitDomain::SaveCheckList(const QString &path)
{
    writeListedErrors();
    if (!m_checkList)
        throw TQError(U("チェックリストが作成されていません。[") + path + QStringLiteral("]"));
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
