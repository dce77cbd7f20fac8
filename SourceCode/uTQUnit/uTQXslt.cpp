// The XSLT service of the XML layer over libxslt: compiles the stylesheet's DOM for each run and
// applies it under the layer's security preferences and guarded loader.
#include "uTQXslt.h"

#include <QFileInfo>
#include <QSet>

#include <libxml/encoding.h>
#include <libxml/xmlIO.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <libxslt/imports.h>
#include <libxslt/extensions.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltconfig.h>
#include <libxml/xpathInternals.h>

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "uTQError.h"
#include "uTQOperationSystem.h"
#include "uTQXmlMeter.h"

struct TQXslTransform::Impl {
    QString baseFolder;   // folder that anchors relative includes and document() calls
    TQXsltStopPtr stop;   // ends the runs from another thread; may be null
};

void TQXsltStop::Stop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped.store(true, std::memory_order_release);
    // libxslt looks at the state between instructions and ends the run when it reads "stopped".
    for (void *context : m_running)
        __atomic_store_n(reinterpret_cast<int *>(&static_cast<xsltTransformContextPtr>(context)->state),
                         static_cast<int>(XSLT_STATE_STOPPED), __ATOMIC_RELEASE);
}

int TQXsltStop::Running() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_running.size());
}

bool TQXsltStop::Enter(void *context)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopped.load(std::memory_order_relaxed))
        return false;
    m_running.push_back(context);
    return true;
}

void TQXsltStop::Leave(void *context)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_running.erase(std::remove(m_running.begin(), m_running.end(), context), m_running.end());
}

namespace {

const char *kXsltNamespace = "http://www.w3.org/1999/XSL/Transform";

QString folderOfUrl(const xmlChar *url)
{
    if (!url)
        return QString();
    const QString u = XmlLocalPathOfUrl(reinterpret_cast<const char *>(url));
    if (!u.startsWith('/'))
        return QString();
    return QFileInfo(u).absolutePath();
}

struct StyleHolder {
    xsltStylesheetPtr style = nullptr;
    StyleHolder() = default;
    StyleHolder(const StyleHolder &) = delete;
    StyleHolder &operator=(const StyleHolder &) = delete;
    ~StyleHolder()
    {
        if (style)
            xsltFreeStylesheet(style);
    }
};

struct DocHolder {
    xmlDocPtr doc = nullptr;
    explicit DocHolder(xmlDocPtr d = nullptr) : doc(d) {}
    DocHolder(const DocHolder &) = delete;
    DocHolder &operator=(const DocHolder &) = delete;
    ~DocHolder()
    {
        if (doc)
            xmlFreeDoc(doc);
    }
};

void compile(const TXMLDocument &styleDoc, const QString &baseFolder, StyleHolder &holder,
             TXmlErrorCapture &capture)
{
    if (!styleDoc.Active() || !styleDoc.DocumentElement())
        throw TQError(QStringLiteral("XSLスタイルシートが読み込まれていません。"));
    xmlDocPtr copy = xmlCopyDoc(styleDoc.RawDoc(), 1);
    if (!copy)
        throw TQError(QStringLiteral("out of memory"));
    TXmlLoadScope scope(baseFolder);
    xsltStylesheetPtr style = xsltParseStylesheetDoc(copy);
    if (!style) {
        xmlFreeDoc(copy);
        throw TQError(QStringLiteral("XSLスタイルシートの解析に失敗しました。\r\n") + capture.Text());
    }
    holder.style = style;
    if (style->errors > 0)
        throw TQError(QStringLiteral("XSLスタイルシートの解析に失敗しました。\r\n") + capture.Text());
}

// Runs the compiled stylesheet over a libxml2 document; the caller owns the result.
xmlDocPtr apply(xsltStylesheetPtr style, xmlDocPtr source, const QString &baseFolder,
                TXmlErrorCapture &capture, const char **params = nullptr, TQXsltStop *stop = nullptr)
{
    TXmlLoadScope styleScope(baseFolder);
    TXmlLoadScope sourceScope(folderOfUrl(source->URL));
    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, source);
    if (!ctxt)
        throw TQError(QStringLiteral("out of memory"));
    // Every string value the transform takes of a node (attribute value templates, value-of)
    // starts as a buffer of libxml2's default size, 4 KB, and often stays one: values are short,
    // and buffers grow as needed, so the thread's default is small while the transform runs.
    struct TBufferSize {
        int saved = xmlDefaultBufferSize;
        TBufferSize() { xmlDefaultBufferSize = 256; }
        ~TBufferSize() { xmlDefaultBufferSize = saved; }
    } bufferSize;
    if (stop && !stop->Enter(ctxt)) {
        xsltFreeTransformContext(ctxt);
        throw TQXsltStopped();
    }
    // A meter of this thread that ends the work stops the run as a stop signal does.
    TQXmlMeter *meter = TQXmlMeter::Current();
    if (meter)
        meter->SetOnEnd([ctxt] {
            __atomic_store_n(reinterpret_cast<int *>(&ctxt->state), static_cast<int>(XSLT_STATE_STOPPED),
                             __ATOMIC_RELEASE);
        });
    xmlDocPtr result = xsltApplyStylesheetUser(style, source, params, nullptr, nullptr, ctxt);
    if (meter)
        meter->SetOnEnd({});
    if (stop)
        stop->Leave(ctxt);
    const int state = __atomic_load_n(reinterpret_cast<int *>(&ctxt->state), __ATOMIC_ACQUIRE);
    const bool failed = !result || state == XSLT_STATE_ERROR || state == XSLT_STATE_STOPPED;
    xsltFreeTransformContext(ctxt);
    if (failed) {
        if (result)
            xmlFreeDoc(result);
        if (stop && stop->Stopped())
            throw TQXsltStopped();
        if (meter && meter->Ended())
            throw TQXsltOutgrown();
        QString msg = capture.Text();
        throw TQError(QStringLiteral("XSLでの変換中にエラーが発生しました。\r\n") +
                      (msg.isEmpty() ? QStringLiteral("transformation failed") : msg));
    }
    return result;
}

QString outputEncodingOf(xsltStylesheetPtr style)
{
    // The nearest stylesheet in the import chain that names an encoding decides.
    const xmlChar *enc = nullptr;
    for (xsltStylesheetPtr s = style; s && !enc; s = xsltNextImport(s))
        enc = s->encoding;
    return enc ? QString::fromUtf8(reinterpret_cast<const char *>(enc)) : QStringLiteral("UTF-8");
}

int appendToBytes(void *context, const char *buffer, int length)
{
    static_cast<QByteArray *>(context)->append(buffer, length);
    return length;
}

// The result serialised as the stylesheet's xsl:output asks, written straight into the bytes
// returned (a large page is held once, not in a growing buffer and copies of it).
QByteArray resultBytes(xmlDocPtr result, xsltStylesheetPtr style)
{
    QByteArray out;
    xmlCharEncodingHandlerPtr encoder = nullptr;
    const QByteArray encoding = outputEncodingOf(style).toLatin1();
    if (encoding.compare("UTF-8", Qt::CaseInsensitive) != 0) {
        encoder = xmlFindCharEncodingHandler(encoding.constData());
        if (encoder && xmlStrEqual(reinterpret_cast<const xmlChar *>(encoder->name), reinterpret_cast<const xmlChar *>("UTF-8")))
            encoder = nullptr;
    }
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(appendToBytes, nullptr, &out, encoder);
    if (!buffer)
        throw TQError(QStringLiteral("XSLでの変換結果を書き出せません。"));
    const int written = xsltSaveResultTo(buffer, result, style);
    const int closed = xmlOutputBufferClose(buffer);
    if (written < 0 || closed < 0)
        throw TQError(QStringLiteral("XSLでの変換結果を書き出せません。"));
    out.squeeze();
    return out;
}

QString decode(const QByteArray &bytes, const QString &encoding)
{
    const QByteArray name = encoding.toUpper().toLatin1();
    if (name.isEmpty() || name == "UTF-8" || name == "UTF8")
        return QString::fromUtf8(bytes);
    const char *alias = xmlGetEncodingAlias(name.constData());
    iconv_t cd = iconv_open("UTF-8", alias ? alias : name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QString::fromUtf8(bytes);
    QByteArray out;
    QByteArray in = bytes;
    char *inPtr = in.data();
    size_t inLeft = static_cast<size_t>(in.size());
    char chunk[4096];
    while (inLeft > 0) {
        char *outPtr = chunk;
        size_t outLeft = sizeof chunk;
        const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(chunk, static_cast<qsizetype>(sizeof chunk - outLeft));
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // Undecodable or truncated byte: replace it and go on.
            out.append("\xEF\xBF\xBD");
            ++inPtr;
            --inLeft;
        }
    }
    iconv_close(cd);
    return QString::fromUtf8(out);
}

bool isXslElement(const TDomNode &n, const char *local)
{
    if (n.NodeType() != TDomNodeType::Element)
        return false;
    if (n.LocalName() == QLatin1String(local) && n.NamespaceURI() == QLatin1String(kXsltNamespace))
        return true;
    return n.NodeName() == QStringLiteral("xsl:") + QLatin1String(local);
}

// A document holding a deep copy of the node as its root (the node's own document for a
// document node).
void copyNodeDocument(const TDomNode &node, TXMLDocument &holder)
{
    if (!node)
        throw TQError(QStringLiteral("XSLで変換するノードがありません。"));
    xmlNodePtr raw = node.Raw();
    if (raw->type == XML_DOCUMENT_NODE) {
        xmlDocPtr copy = xmlCopyDoc(reinterpret_cast<xmlDocPtr>(raw), 1);
        if (!copy)
            throw TQError(QStringLiteral("out of memory"));
        holder.AdoptRawDoc(copy);
        return;
    }
    holder.NewDocument(QStringLiteral("1.0"), QString());
    xmlDocPtr doc = holder.RawDoc();
    if (raw->doc && raw->doc->URL)
        doc->URL = xmlStrdup(raw->doc->URL);
    xmlNodePtr copy = xmlDocCopyNode(raw, doc, 1);
    if (!copy)
        throw TQError(QStringLiteral("XSLで変換するノードを複製できません。"));
    if (copy->type == XML_ELEMENT_NODE)
        xmlDocSetRootElement(doc, copy);
    else if (!xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), copy))
        xmlFreeNode(copy);
}

// Makes the document what copyNodeDocument's copy of its root element would be: the nodes beside
// the root (its document type among them), the DTDs and the declared encoding go; the IDs stay
// (the copy registers them again). False, with nothing changed, when the tree holds entity
// references (a copy would lose their declarations).
bool stripToRoot(xmlDocPtr doc)
{
    const xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!root)
        return false;
    for (xmlNodePtr n = root; n; n = NextInSubtree(n, root, n->type == XML_ELEMENT_NODE))
        if (n->type == XML_ENTITY_REF_NODE)
            return false;
    for (xmlNodePtr n = doc->children; n;) {
        const xmlNodePtr next = n->next;
        if (n != root) {
            xmlUnlinkNode(n);
            if (n->type == XML_DTD_NODE)
                xmlFreeDtd(reinterpret_cast<xmlDtdPtr>(n));
            else
                xmlFreeNode(n);
        }
        n = next;
    }
    if (doc->intSubset) {
        xmlFreeDtd(doc->intSubset);
        doc->intSubset = nullptr;
    }
    if (doc->extSubset) {
        xmlFreeDtd(doc->extSubset);
        doc->extSubset = nullptr;
    }
    if (doc->encoding) {
        xmlFree(const_cast<xmlChar *>(doc->encoding));
        doc->encoding = nullptr;
    }
    return true;
}

} // namespace

TQXslTransform::TQXslTransform() : m_impl(std::make_unique<Impl>()) { XmlLayerStartup(); }

TQXslTransform::~TQXslTransform() = default;

void TQXslTransform::LoadFromFile(const QString &fileName)
{
    m_style.LoadFromFile(fileName, TXmlBlanks::Keep);
    m_impl->baseFolder = QFileInfo(fileName).absolutePath();
}

void TQXslTransform::LoadFromFileContent(const QByteArray &bytes, const QString &fileName)
{
    m_style.LoadFromFileContent(bytes, fileName, TXmlBlanks::Keep);
    m_impl->baseFolder = QFileInfo(fileName).absolutePath();
}

void TQXslTransform::LoadFromDocument(const TXMLDocument &stylesheet)
{
    if (!stylesheet.Active())
        throw TQError(QStringLiteral("XSLスタイルシートが読み込まれていません。"));
    xmlDocPtr copy = xmlCopyDoc(stylesheet.RawDoc(), 1);
    if (!copy)
        throw TQError(QStringLiteral("out of memory"));
    m_style.AdoptRawDoc(copy, stylesheet.FileName());
    m_impl->baseFolder = stylesheet.FileName().isEmpty() ? folderOfUrl(copy->URL)
                                                         : QFileInfo(stylesheet.FileName()).absolutePath();
}

void TQXslTransform::LoadFromXML(const QString &text, const QString &baseFolder)
{
    m_style.LoadFromXML(text, baseFolder, TXmlBlanks::Keep);
    m_impl->baseFolder = baseFolder;
}

bool TQXslTransform::Loaded() const { return m_style.Active() && m_style.DocumentElement(); }

TDomNodeList TQXslTransform::ParamElements() const
{
    if (!m_style.Active())
        return TDomNodeList();
    std::vector<xmlNodePtr> found;
    std::function<void(const TDomNode &)> walk = [&](const TDomNode &n) {
        for (const TDomNode &c : n.ChildElements()) {
            if (isXslElement(c, "param"))
                found.push_back(c.Raw());
            walk(c);
        }
    };
    walk(m_style.DocumentNode());
    return TDomNodeList(m_style.Core(), std::move(found));
}

bool TQXslTransform::SetParam(const QString &name, const QString &value)
{
    for (const TDomNode &p : ParamElements().Nodes())
        if (p.GetAttribute(QStringLiteral("name")).compare(name, Qt::CaseInsensitive) == 0) {
            SetParamText(p, value);
            return true;
        }
    return false;
}

int TQXslTransform::SetParamAll(const QString &name, const QString &value)
{
    int count = 0;
    for (const TDomNode &p : ParamElements().Nodes())
        if (p.GetAttribute(QStringLiteral("name")).compare(name, Qt::CaseInsensitive) == 0) {
            SetParamText(p, value);
            ++count;
        }
    return count;
}

void TQXslTransform::SetParamText(const TDomNode &param, const QString &value)
{
    if (!param)
        return;
    TDomNode p(param);
    p.RemoveAttribute(QStringLiteral("select"));
    p.SetText(value);
}

namespace {

// libxslt keeps what a run learns about a source node in the node: generate-id() gives a node an
// id of the run's own count in its "psvi" and marks it with a flag in high bits (of "extra", of an
// attribute's type, of a document's properties); keys mark their nodes the same way; and the run
// clears every mark of the document when it ends. Runs that share a document would overwrite each
// other's ids (two nodes could get one id) and clear them under each other.
// Whether runs may share a document at all is checked at build and at start against the libxslt
// versions below (the place of the flags is libxslt's own and not published: copied here from
// 1.1.35's private header), and a probe run tries it before any document relies on it. 1.1.35 keeps
// generate-id()'s ids in the run and marks nodes only for keys (whose stylesheets get a copy).
constexpr int kCheckedFirstVersion = 10135;
constexpr int kCheckedLastVersion = 10135;
#if LIBXSLT_VERSION >= 10135 && LIBXSLT_VERSION <= 10135
constexpr bool kBuiltForCheckedVersion = true;
#else
constexpr bool kBuiltForCheckedVersion = false;
#endif
constexpr TSharedMarksLayout kLibxsltMarks{};
// Ids given at preparation start far above what any run counts up to for its own nodes (result
// tree fragments, documents it loads), so that no two nodes a run meets share an id.
constexpr unsigned long kSharedIdBase = 1ul << 40;

void forEachSourceNode(xmlDocPtr doc, const std::function<void(xmlNodePtr)> &visit)
{
    visit(reinterpret_cast<xmlNodePtr>(doc));
    for (xmlNodePtr top = doc->children; top; top = top->next) {
        for (xmlNodePtr n = top; n; n = NextInSubtree(n, top, n->type == XML_ELEMENT_NODE)) {
            visit(n);
            if (n->type == XML_ELEMENT_NODE)
                for (xmlAttrPtr a = n->properties; a; a = a->next)
                    visit(reinterpret_cast<xmlNodePtr>(a));
        }
    }
}

// The id flag as the layout places it in the node (0 for kinds that carry none).
unsigned markFlags(xmlNodePtr n, const TSharedMarksLayout &l)
{
    switch (n->type) {
    case XML_DOCUMENT_NODE:
        return (static_cast<unsigned>(reinterpret_cast<xmlDocPtr>(n)->properties) >> l.documentShift) & l.mask;
    case XML_ATTRIBUTE_NODE:
        return (static_cast<unsigned>(reinterpret_cast<xmlAttrPtr>(n)->atype) >> l.attributeShift) & l.mask;
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return (static_cast<unsigned>(n->extra) >> l.nodeShift) & l.mask;
    default:
        return 0;
    }
}

void *&psviOf(xmlNodePtr n)
{
    switch (n->type) {
    case XML_DOCUMENT_NODE:
        return reinterpret_cast<xmlDocPtr>(n)->psvi;
    case XML_ATTRIBUTE_NODE:
        return reinterpret_cast<xmlAttrPtr>(n)->psvi;
    default:
        return n->psvi;
    }
}

// Gives every node the id generate-id() would give it, so that runs only read them.
void assignSourceIds(xmlDocPtr doc, const TSharedMarksLayout &l = kLibxsltMarks)
{
    unsigned long id = kSharedIdBase;
    forEachSourceNode(doc, [&id, &l](xmlNodePtr n) {
        switch (n->type) {
        case XML_DOCUMENT_NODE:
            reinterpret_cast<xmlDocPtr>(n)->psvi = reinterpret_cast<void *>(++id);
            reinterpret_cast<xmlDocPtr>(n)->properties |= static_cast<int>(l.hasId << l.documentShift);
            break;
        case XML_ATTRIBUTE_NODE: {
            const auto a = reinterpret_cast<xmlAttrPtr>(n);
            a->psvi = reinterpret_cast<void *>(++id);
            a->atype = static_cast<xmlAttributeType>(static_cast<unsigned>(a->atype) | (l.hasId << l.attributeShift));
            break;
        }
        case XML_TEXT_NODE:
            // A text node keeps a line number past 65535 in psvi; the id takes its place.
            if (n->line == USHRT_MAX)
                n->line = 0;
            [[fallthrough]];
        case XML_ELEMENT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
            n->psvi = reinterpret_cast<void *>(++id);
            n->extra = static_cast<unsigned short>(n->extra | (l.hasId << l.nodeShift));
            break;
        default:
            break;
        }
    });
}

// Removes the marks assignSourceIds made (from a private copy of a prepared document).
void clearSourceIds(xmlDocPtr doc)
{
    const TSharedMarksLayout &l = kLibxsltMarks;
    forEachSourceNode(doc, [&](xmlNodePtr n) {
        switch (n->type) {
        case XML_DOCUMENT_NODE:
            reinterpret_cast<xmlDocPtr>(n)->psvi = nullptr;
            reinterpret_cast<xmlDocPtr>(n)->properties &= ~static_cast<int>(l.mask << l.documentShift);
            break;
        case XML_ATTRIBUTE_NODE: {
            const auto a = reinterpret_cast<xmlAttrPtr>(n);
            a->psvi = nullptr;
            a->atype = static_cast<xmlAttributeType>(static_cast<unsigned>(a->atype) & ~(l.mask << l.attributeShift));
            break;
        }
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
            if (n->type != XML_TEXT_NODE || n->line != USHRT_MAX)
                n->psvi = nullptr;
            n->extra = static_cast<unsigned short>(n->extra & ~(l.mask << l.nodeShift));
            break;
        default:
            break;
        }
    });
}

// A document prepared with the marks (its document node carries the id flag).
bool carriesSharedMarks(xmlDocPtr doc)
{
    return doc->psvi != nullptr && (markFlags(reinterpret_cast<xmlNodePtr>(doc), kLibxsltMarks) & kLibxsltMarks.hasId) != 0;
}

// What every way of preparing does: elements numbered in document order (each run would write
// the same numbers into them otherwise), the "xml" namespace declared (a copy of a node in it looks
// it up in the source, which declares it the first time); then the marks when asked for.
void prepareSource(xmlDocPtr raw, xmlNodePtr root, const TSharedMarksLayout *marks)
{
    xmlXPathOrderDocElems(raw);
    if (marks)
        assignSourceIds(raw, *marks);
    xmlSearchNs(raw, root, reinterpret_cast<const xmlChar *>("xml"));
}

struct ModeCheck {
    TSharedSourceMode mode = TSharedSourceMode::Copies;
    QString why;
};

std::atomic<bool> g_forceSharedCopies{false};

const ModeCheck &checkedMode()
{
    static const ModeCheck check = [] {
        ModeCheck c;
        if (!kBuiltForCheckedVersion) {
            c.why = QStringLiteral("libxslt %1 (built against) is not a version this sharing was checked with")
                        .arg(QStringLiteral(LIBXSLT_DOTTED_VERSION));
            return c;
        }
        if (xsltLibxsltVersion < kCheckedFirstVersion || xsltLibxsltVersion > kCheckedLastVersion) {
            c.why = QStringLiteral("libxslt %1 (loaded) is not a version this sharing was checked with").arg(xsltLibxsltVersion);
            return c;
        }
        QString plain, marked;
        if (ProbeSharedRun(nullptr, QByteArray(), &plain))
            c.mode = TSharedSourceMode::Shared;
        else if (ProbeSharedRun(&kLibxsltMarks, QByteArray(), &marked))
            c.mode = TSharedSourceMode::SharedMarked;
        else
            c.why = plain + QStringLiteral("; with the node marks: ") + marked;
        return c;
    }();
    return check;
}

} // namespace

TSharedSourceMode SharedSourceMode(QString *why)
{
    if (g_forceSharedCopies.load(std::memory_order_relaxed)) {
        if (why)
            *why = QStringLiteral("private copies forced");
        return TSharedSourceMode::Copies;
    }
    const ModeCheck &c = checkedMode();
    if (why)
        *why = c.why;
    return c.mode;
}

void ForceSharedSourceCopies(bool force) { g_forceSharedCopies.store(force, std::memory_order_relaxed); }

namespace {

// The probe's document holds a node of every kind a run gives an id; its stylesheet lists the ids
// of all of them twice in document order, then looks whether the run has written into the source.
const char kProbeDocument[] = "<?xml version=\"1.0\"?><!--before--><?first x?>"
                              "<r a=\"1\" b=\"2\"><e c=\"3\">text<!--c--><?p d?><![CDATA[cd]]></e><e c=\"4\"/>tail</r>";
const char kProbeNodes[] = "/ | //node() | //@*";
const char kProbeNamespace[] = "urn:korvel:shared-source-probe";

QByteArray probeStyle(const QByteArray &extra)
{
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:probe=\"" +
           QByteArray(kProbeNamespace) + "\"><xsl:output method=\"text\"/>" + extra +
           "<xsl:template match=\"/\"><xsl:variable name=\"extra\"><xsl:apply-templates select=\"/\" mode=\"extra\"/></xsl:variable>"
           "<xsl:for-each select=\"/ | //node() | //@*\"><xsl:value-of select=\"generate-id()\"/>,</xsl:for-each>|"
           "<xsl:for-each select=\"/ | //node() | //@*\"><xsl:value-of select=\"generate-id(.)\"/>,</xsl:for-each>"
           "<xsl:value-of select=\"probe:look()\"/></xsl:template>"
           + (extra.contains("mode=\"extra\"") ? QByteArray() : QByteArray("<xsl:template match=\"/\" mode=\"extra\"/>")) +
           "</xsl:stylesheet>";
}

// The bytes of every node of a document (its own structure, not what it points to).
struct Snapshot {
    std::vector<std::pair<xmlNodePtr, QByteArray>> nodes;
    explicit Snapshot(xmlDocPtr doc)
    {
        forEachSourceNode(doc, [this](xmlNodePtr n) {
            const std::size_t size = n->type == XML_DOCUMENT_NODE ? sizeof(xmlDoc)
                                     : n->type == XML_ATTRIBUTE_NODE ? sizeof(xmlAttr)
                                                                     : sizeof(xmlNode);
            nodes.emplace_back(n, QByteArray(reinterpret_cast<const char *>(n), static_cast<qsizetype>(size)));
        });
    }
    bool Same() const
    {
        return std::all_of(nodes.begin(), nodes.end(), [](const auto &n) {
            return std::memcmp(n.first, n.second.constData(), static_cast<std::size_t>(n.second.size())) == 0;
        });
    }
};

struct ProbeLook {
    const Snapshot *before = nullptr;
    bool changed = false;
};

// probe:look(): whether the run so far has changed a byte of the source's nodes.
void probeLook(xmlXPathParserContextPtr ctxt, int)
{
    const xsltTransformContextPtr t = xsltXPathGetTransformContext(ctxt);
    auto *look = t ? static_cast<ProbeLook *>(t->_private) : nullptr;
    if (look && !look->before->Same())
        look->changed = true;
    valuePush(ctxt, xmlXPathNewString(reinterpret_cast<const xmlChar *>("")));
}

// One run of the probe: the ids it printed (the two lists, which must agree), or nothing.
std::optional<QList<QByteArray>> probeRun(xsltStylesheetPtr style, xmlDocPtr doc, bool *wrote, QString &why)
{
    const Snapshot before(doc);
    ProbeLook look{&before};
    TXmlErrorCapture capture;
    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, doc);
    if (!ctxt) {
        why = QStringLiteral("out of memory");
        return std::nullopt;
    }
    ctxt->_private = &look;
    xsltRegisterExtFunction(ctxt, reinterpret_cast<const xmlChar *>("look"), reinterpret_cast<const xmlChar *>(kProbeNamespace),
                            probeLook);
    xmlDocPtr result = xsltApplyStylesheetUser(style, doc, nullptr, nullptr, nullptr, ctxt);
    xsltFreeTransformContext(ctxt);
    if (wrote)
        *wrote = look.changed || !before.Same();
    xmlChar *text = nullptr;
    int length = 0;
    const int saved = result ? xsltSaveResultToString(&text, &length, result, style) : -1;
    if (result)
        xmlFreeDoc(result);
    const QByteArray bytes = saved == 0 && text ? QByteArray(reinterpret_cast<const char *>(text), length) : QByteArray();
    xmlFree(text);
    const QList<QByteArray> halves = bytes.split('|');
    if (!result || saved != 0) {
        why = QStringLiteral("the probe run failed: ") + capture.Text();
        return std::nullopt;
    }
    if (halves.size() != 2 || halves[0] != halves[1]) {
        why = QStringLiteral("the probe run gave one node two ids: ") + QString::fromUtf8(bytes);
        return std::nullopt;
    }
    QList<QByteArray> ids = halves[0].split(',');
    ids.removeAll(QByteArray());
    if (QSet<QByteArray>(ids.begin(), ids.end()).size() != ids.size()) {
        why = QStringLiteral("the probe run gave two nodes one id");
        return std::nullopt;
    }
    return ids;
}

} // namespace

bool ProbeSharedRun(const TSharedMarksLayout *marks, const QByteArray &extra, QString *why)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    reason.clear();
    TXmlErrorCapture capture;
    DocHolder source(xmlReadMemory(kProbeDocument, static_cast<int>(sizeof kProbeDocument - 1), nullptr, "UTF-8", XML_PARSE_NONET));
    const QByteArray styleText = probeStyle(extra);
    xmlDocPtr styleDoc = xmlReadMemory(styleText.constData(), static_cast<int>(styleText.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    StyleHolder style;
    style.style = styleDoc ? xsltParseStylesheetDoc(styleDoc) : nullptr;
    if (!style.style && styleDoc)
        xmlFreeDoc(styleDoc);
    if (!source.doc || !style.style || style.style->errors > 0) {
        reason = QStringLiteral("the probe could not be prepared: ") + capture.Text();
        return false;
    }
    // libxslt's own path, over a document of its own; and ours, over one prepared as shared.
    DocHolder own(xmlCopyDoc(source.doc, 1));
    DocHolder prepared(xmlCopyDoc(source.doc, 1));
    if (!own.doc || !prepared.doc) {
        reason = QStringLiteral("out of memory");
        return false;
    }
    prepareSource(prepared.doc, xmlDocGetRootElement(prepared.doc), marks);

    // The nodes the stylesheet lists, in the same order, and the id each was given.
    std::vector<std::pair<xmlNodePtr, void *>> given;
    {
        xmlXPathContextPtr ctxt = xmlXPathNewContext(prepared.doc);
        xmlXPathObjectPtr found = ctxt ? xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(kProbeNodes), ctxt) : nullptr;
        if (found && found->nodesetval)
            for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
                xmlNodePtr n = found->nodesetval->nodeTab[i];
                given.emplace_back(n, psviOf(n));
            }
        xmlXPathFreeObject(found);
        xmlXPathFreeContext(ctxt);
    }

    const auto ownIds = probeRun(style.style, own.doc, nullptr, reason);
    if (!ownIds)
        return false;
    bool wrote = false;
    const auto ids = probeRun(style.style, prepared.doc, &wrote, reason);
    if (!ids)
        return false;
    if (wrote) {
        reason = QStringLiteral("a run over a prepared document wrote into it");
        return false;
    }
    if (ownIds->size() != qsizetype(given.size()) || ids->size() != qsizetype(given.size())) {
        reason = QStringLiteral("the probe listed %1 and %2 ids for %3 nodes").arg(ownIds->size()).arg(ids->size()).arg(given.size());
        return false;
    }
    // Unmarked, the run numbers the nodes as it does its own; marked, each node has the id it was
    // given, written as libxslt writes its own.
    const QByteArray prefix = ownIds->front().left(2);
    for (std::size_t i = 0; i < given.size(); ++i) {
        const QByteArray expected =
            marks ? prefix + QByteArray::number(static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(given[i].second)))
                  : (*ownIds)[qsizetype(i)];
        if (prefix != "id" || (*ids)[qsizetype(i)] != expected) {
            reason = QStringLiteral("generate-id() over a prepared node gave %1 where %2 was due")
                         .arg(QString::fromUtf8((*ids)[qsizetype(i)]), QString::fromUtf8(expected));
            return false;
        }
    }
    return true;
}

namespace {

// xsl:strip-space removes text nodes from the source while a run starts.
bool stripsSpace(xsltStylesheetPtr style)
{
    for (xsltStylesheetPtr s = style; s; s = xsltNextImport(s))
        if (s->stripSpaces || s->stripAll)
            return true;
    return false;
}

// xsl:key marks every keyed node of the source with the key's definition.
bool declaresKeys(xsltStylesheetPtr style)
{
    for (xsltStylesheetPtr s = style; s; s = xsltNextImport(s))
        if (s->keys)
            return true;
    return false;
}

// shared: the source is read by other runs at once; null: the run may change it.
QByteArray runToBytes(const TXMLDocument &style, const QString &baseFolder, const TXMLDocument &source,
                      QString *encoding, TQXsltStop *stop = nullptr, const bool *sharedBlankText = nullptr)
{
    if (!source.Active())
        throw TQError(QStringLiteral("XSLで変換する文書がありません。"));
    TXmlErrorCapture capture;
    StyleHolder holder;
    compile(style, baseFolder, holder, capture);
    xmlDocPtr input = source.RawDoc();
    DocHolder copy;
    const TSharedSourceMode mode = sharedBlankText ? SharedSourceMode() : TSharedSourceMode::Copies;
    if (sharedBlankText && (mode == TSharedSourceMode::Copies || (mode == TSharedSourceMode::SharedMarked && !carriesSharedMarks(input)) ||
                            (*sharedBlankText && stripsSpace(holder.style)) || declaresKeys(holder.style))) {
        copy.doc = xmlCopyDoc(input, 1);
        if (!copy.doc)
            throw TQError(QStringLiteral("out of memory"));
        clearSourceIds(copy.doc);
        input = copy.doc;
    }
    xmlDocPtr result = apply(holder.style, input, baseFolder, capture, nullptr, stop);
    try {
        QByteArray bytes = resultBytes(result, holder.style);
        xmlFreeDoc(result);
        if (encoding)
            *encoding = outputEncodingOf(holder.style);
        return bytes;
    } catch (...) {
        xmlFreeDoc(result);
        throw;
    }
}

} // namespace

QByteArray TQXslTransform::TransformToBytes(const TXMLDocument &source)
{
    return runToBytes(m_style, m_impl->baseFolder, source, nullptr, m_impl->stop.get());
}

QByteArray TQXslTransform::TransformSharedToBytes(const TXMLDocument &source, bool blankText)
{
    return runToBytes(m_style, m_impl->baseFolder, source, nullptr, m_impl->stop.get(), &blankText);
}

void TQXslTransform::SetStop(TQXsltStopPtr stop) { m_impl->stop = std::move(stop); }

bool PrepareSharedSource(TXMLDocument &doc)
{
    xmlDocPtr raw = doc.RawDoc();
    const xmlNodePtr root = raw ? xmlDocGetRootElement(raw) : nullptr;
    if (!root)
        return false;
    prepareSource(raw, root, SharedSourceMode() == TSharedSourceMode::SharedMarked ? &kLibxsltMarks : nullptr);
    for (xmlNodePtr n = root; n; n = NextInSubtree(n, root, n->type == XML_ELEMENT_NODE))
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && xmlIsBlankNode(n))
            return true;
    return false;
}

QString TQXslTransform::TransformToText(const TXMLDocument &source)
{
    QString encoding;
    const QByteArray bytes = runToBytes(m_style, m_impl->baseFolder, source, &encoding, m_impl->stop.get());
    return decode(bytes, encoding);
}

QByteArray TQXslTransform::TransformNodeToBytes(const TDomNode &node)
{
    TXMLDocument holder;
    copyNodeDocument(node, holder);
    return TransformToBytes(holder);
}

QString TQXslTransform::TransformNodeToText(const TDomNode &node)
{
    TXMLDocument holder;
    copyNodeDocument(node, holder);
    return TransformToText(holder);
}

namespace {

// The result tree becomes `output`'s tree, which keeps its version and encoding when it was
// active (otherwise it takes the stylesheet's output encoding).
void adoptResult(xmlDocPtr result, xsltStylesheetPtr style, TXMLDocument &output)
{
    const bool wasActive = output.Active();
    const QString version = output.Version();
    const QString encoding = output.Encoding();
    output.AdoptRawDoc(result);
    if (wasActive) {
        output.SetVersion(version.isEmpty() ? QStringLiteral("1.0") : version);
        output.SetEncoding(encoding);
    } else {
        output.SetEncoding(outputEncodingOf(style));
    }
}

} // namespace

void TQXslTransform::TransformToDocument(const TXMLDocument &source, TXMLDocument &output)
{
    if (!source.Active())
        throw TQError(QStringLiteral("XSLで変換する文書がありません。"));
    TXmlErrorCapture capture;
    StyleHolder holder;
    compile(m_style, m_impl->baseFolder, holder, capture);
    adoptResult(apply(holder.style, source.RawDoc(), m_impl->baseFolder, capture), holder.style, output);
}

void TQXslTransform::TransformNodeToDocument(const TDomNode &node, TXMLDocument &output)
{
    TXMLDocument holder;
    copyNodeDocument(node, holder);
    TransformToDocument(holder, output);
}

void TQXslTransform::TransformRootToDocument(TXMLDocument &source, TXMLDocument &output)
{
    if (source.Active() && stripToRoot(source.RawDoc()))
        TransformToDocument(source, output);
    else
        TransformNodeToDocument(source.DocumentElement(), output);
}

bool TQXslTransform::declaresPartParams() const
{
    if (!Loaded())
        return false;
    bool part = false;
    bool parts = false;
    for (const TDomNode &p : m_style.DocumentElement().ChildElements()) {
        if (!isXslElement(p, "param"))
            continue;
        const QString name = p.GetAttribute(QStringLiteral("name"));
        part = part || name == QLatin1String("part");
        parts = parts || name == QLatin1String("parts");
    }
    return part && parts;
}

int TQXslTransform::PartsFor(int wanted)
{
    if (wanted <= 1 || !declaresPartParams())
        return 1;
    TXmlErrorCapture capture;
    StyleHolder holder;
    compile(m_style, m_impl->baseFolder, holder, capture);
    return stripsSpace(holder.style) ? 1 : wanted;
}

void TQXslTransform::TransformRootToParts(TXMLDocument &source, const std::vector<TXMLDocument *> &outputs)
{
    const size_t count = outputs.size();
    if (count == 0)
        return;
    // Each run compiles a stylesheet of its own.
    std::vector<StyleHolder> styles(count > 1 && declaresPartParams() ? count : 0);
    {
        TXmlErrorCapture capture;
        for (StyleHolder &holder : styles)
            compile(m_style, m_impl->baseFolder, holder, capture);
    }
    if (styles.empty() || stripsSpace(styles[0].style)) {
        TransformRootToDocument(source, *outputs[0]);
        for (size_t k = 1; k < count; ++k)
            outputs[k]->SetActive(false);
        return;
    }
    if (!source.Active())
        throw TQError(QStringLiteral("XSLで変換する文書がありません。"));
    TXMLDocument copy;
    TXMLDocument *input = &source;
    if (!stripToRoot(source.RawDoc())) {
        copyNodeDocument(source.DocumentElement(), copy);
        input = &copy;
    }
    xmlDocPtr doc = input->RawDoc();
    // Each run would number the elements in document order when they are not yet: done once
    // here, as the runs read the document at the same time and change nothing in it.
    if (const xmlNodePtr root = xmlDocGetRootElement(doc); root && reinterpret_cast<std::intptr_t>(root->content) >= 0)
        xmlXPathOrderDocElems(doc);

    std::vector<xmlDocPtr> results(count, nullptr);
    const QString baseFolder = m_impl->baseFolder;
    const QByteArray parts = QByteArray::number(static_cast<qulonglong>(count));
    try {
        RunAtOnce(count, [&](size_t k) {
            TXmlErrorCapture capture;
            const QByteArray part = QByteArray::number(static_cast<qulonglong>(k + 1));
            const char *params[] = {"part", part.constData(), "parts", parts.constData(), nullptr};
            results[k] = apply(styles[k].style, doc, baseFolder, capture, params);
        });
    } catch (...) {
        for (xmlDocPtr result : results)
            if (result)
                xmlFreeDoc(result);
        throw;
    }
    for (size_t k = 0; k < count; ++k)
        adoptResult(results[k], styles[k].style, *outputs[k]);
}

QString TQXslTransform::OutputEncoding()
{
    TXmlErrorCapture capture;
    StyleHolder holder;
    compile(m_style, m_impl->baseFolder, holder, capture);
    return outputEncodingOf(holder.style);
}
