// The XSLT service of the XML layer over libxslt: compiles the stylesheet's DOM for each run and
// applies it under the layer's security preferences and guarded loader.
#include "uTQXslt.h"

#include <QFileInfo>

#include <libxml/encoding.h>
#include <libxml/xmlIO.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <libxslt/imports.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>

#include "uTQError.h"
#include "uTQOperationSystem.h"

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
    xmlDocPtr result = xsltApplyStylesheetUser(style, source, params, nullptr, nullptr, ctxt);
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
constexpr unsigned kSourceNodeFlagMask = 15u;
constexpr unsigned kSourceNodeHasId = 2u;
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

// Gives every node the id generate-id() would give it, so that runs only read them.
void assignSourceIds(xmlDocPtr doc)
{
    unsigned long id = kSharedIdBase;
    forEachSourceNode(doc, [&id](xmlNodePtr n) {
        switch (n->type) {
        case XML_DOCUMENT_NODE:
            reinterpret_cast<xmlDocPtr>(n)->psvi = reinterpret_cast<void *>(++id);
            reinterpret_cast<xmlDocPtr>(n)->properties |= static_cast<int>(kSourceNodeHasId << 27);
            break;
        case XML_ATTRIBUTE_NODE: {
            const auto a = reinterpret_cast<xmlAttrPtr>(n);
            a->psvi = reinterpret_cast<void *>(++id);
            a->atype = static_cast<xmlAttributeType>(static_cast<unsigned>(a->atype) | (kSourceNodeHasId << 27));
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
            n->extra = static_cast<unsigned short>(n->extra | (kSourceNodeHasId << 12));
            break;
        default:
            break;
        }
    });
}

// Removes the marks assignSourceIds made (from a private copy of a prepared document).
void clearSourceIds(xmlDocPtr doc)
{
    forEachSourceNode(doc, [](xmlNodePtr n) {
        switch (n->type) {
        case XML_DOCUMENT_NODE:
            reinterpret_cast<xmlDocPtr>(n)->psvi = nullptr;
            reinterpret_cast<xmlDocPtr>(n)->properties &= ~static_cast<int>(kSourceNodeFlagMask << 27);
            break;
        case XML_ATTRIBUTE_NODE: {
            const auto a = reinterpret_cast<xmlAttrPtr>(n);
            a->psvi = nullptr;
            a->atype = static_cast<xmlAttributeType>(static_cast<unsigned>(a->atype) & ~(kSourceNodeFlagMask << 27));
            break;
        }
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
            if (n->type != XML_TEXT_NODE || n->line != USHRT_MAX)
                n->psvi = nullptr;
            n->extra = static_cast<unsigned short>(n->extra & ~(kSourceNodeFlagMask << 12));
            break;
        default:
            break;
        }
    });
}

} // namespace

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
    struct Copy {
        xmlDocPtr doc = nullptr;
        ~Copy()
        {
            if (doc)
                xmlFreeDoc(doc);
        }
    } copy;
    if (sharedBlankText && ((*sharedBlankText && stripsSpace(holder.style)) || declaresKeys(holder.style))) {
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
    xmlXPathOrderDocElems(raw);
    assignSourceIds(raw);
    // A copy of a node in the "xml" namespace looks the namespace up in the source, which
    // declares it in the document the first time.
    xmlSearchNs(raw, root, reinterpret_cast<const xmlChar *>("xml"));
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
