// The XSLT service of the XML layer over libxslt: compiles the stylesheet's DOM for each run and
// applies it under the layer's security preferences and guarded loader.
#include "uTQXslt.h"

#include <QFileInfo>

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <libxslt/imports.h>

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <functional>

#include "uTQError.h"
#include "uTQOperationSystem.h"

struct TQXslTransform::Impl {
    QString baseFolder;   // folder that anchors relative includes and document() calls
};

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
                TXmlErrorCapture &capture, const char **params = nullptr)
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
    xmlDocPtr result = xsltApplyStylesheetUser(style, source, params, nullptr, nullptr, ctxt);
    const bool failed = !result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED;
    xsltFreeTransformContext(ctxt);
    if (failed) {
        if (result)
            xmlFreeDoc(result);
        QString msg = capture.Text();
        throw TQError(QStringLiteral("XSLでの変換中にエラーが発生しました。\r\n") +
                      (msg.isEmpty() ? QStringLiteral("transformation failed") : msg));
    }
    return result;
}

QByteArray resultBytes(xmlDocPtr result, xsltStylesheetPtr style)
{
    xmlChar *buf = nullptr;
    int len = 0;
    const int rc = xsltSaveResultToString(&buf, &len, result, style);
    QByteArray out = buf ? QByteArray(reinterpret_cast<const char *>(buf), len) : QByteArray();
    if (buf)
        xmlFree(buf);
    if (rc < 0)
        throw TQError(QStringLiteral("XSLでの変換結果を書き出せません。"));
    return out;
}

QString outputEncodingOf(xsltStylesheetPtr style)
{
    // The nearest stylesheet in the import chain that names an encoding decides.
    const xmlChar *enc = nullptr;
    for (xsltStylesheetPtr s = style; s && !enc; s = xsltNextImport(s))
        enc = s->encoding;
    return enc ? QString::fromUtf8(reinterpret_cast<const char *>(enc)) : QStringLiteral("UTF-8");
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

QByteArray runToBytes(const TXMLDocument &style, const QString &baseFolder, const TXMLDocument &source,
                      QString *encoding)
{
    if (!source.Active())
        throw TQError(QStringLiteral("XSLで変換する文書がありません。"));
    TXmlErrorCapture capture;
    StyleHolder holder;
    compile(style, baseFolder, holder, capture);
    xmlDocPtr result = apply(holder.style, source.RawDoc(), baseFolder, capture);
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
    return runToBytes(m_style, m_impl->baseFolder, source, nullptr);
}

QString TQXslTransform::TransformToText(const TXMLDocument &source)
{
    QString encoding;
    const QByteArray bytes = runToBytes(m_style, m_impl->baseFolder, source, &encoding);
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

// xsl:strip-space removes text nodes from the source while a run starts.
bool stripsSpace(xsltStylesheetPtr style)
{
    for (xsltStylesheetPtr s = style; s; s = xsltNextImport(s))
        if (s->stripSpaces || s->stripAll)
            return true;
    return false;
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
