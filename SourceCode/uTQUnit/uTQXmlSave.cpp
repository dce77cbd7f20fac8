// The XML layer's writers: the pretty save and the indented copy that the serialiser writes
// straight into a file (in shares at once for large documents) through the one file writer.
#include "uTQXmlSave.h"
#include "uTQXmlPrivate.h"

#include "uTQError.h"
#include "uTQOperationSystem.h"
#include "uTQXslt.h"

#include <libxml/encoding.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

using namespace xmllayer;

namespace {

} // namespace

// True when the identity copy of the pretty save rebuilds the tree of `root` node for node:
// elements, attributes and text without namespaces, no two texts side by side (the copy merges
// them), no comments, processing instructions, CDATA sections or entity references (the copy
// drops or changes them), and no text directly below an element named `cdataElement` (the copy
// turns it into CDATA).
bool IsIndentedCopyTree(xmlNodePtr root, const char *cdataElement)
{
    xmlNodePtr node = root;
    while (node) {
        switch (node->type) {
        case XML_ELEMENT_NODE:
            if (node->ns || node->nsDef)
                return false;
            for (xmlAttrPtr a = node->properties; a; a = a->next) {
                if (a->ns)
                    return false;
                for (xmlNodePtr t = a->children; t; t = t->next)
                    if (t->type != XML_TEXT_NODE || !t->content || t->name == xmlStringTextNoenc)
                        return false;
            }
            break;
        case XML_TEXT_NODE:
            if (!node->content || node->name == xmlStringTextNoenc || (node->prev && node->prev->type == XML_TEXT_NODE)
                || (cdataElement && node->parent && xmlStrEqual(node->parent->name, X(cdataElement))))
                return false;
            break;
        default:
            return false;
        }
        node = NextInSubtree(node, root, node->type == XML_ELEMENT_NODE);
    }
    return true;
}

namespace {

// The root element when the identity copy would rebuild the document's tree unchanged, else null.
xmlNodePtr plainCopyRoot(const TXMLDocument &doc, const char *cdataElement)
{
    if (!doc.Active())
        return nullptr;
    const xmlNodePtr root = xmlDocGetRootElement(doc.RawDoc());
    return root && IsIndentedCopyTree(root, cdataElement) ? root : nullptr;
}

// The converter for `encoding`; null for UTF-8, which the copy's writer passes on as it is.
bool outputEncoder(const char *encoding, xmlCharEncodingHandlerPtr &encoder)
{
    encoder = xmlFindCharEncodingHandler(encoding);
    if (!encoder)
        return false;
    if (xmlStrEqual(X(encoder->name), X("UTF-8"))) {
        xmlCharEncCloseFunc(encoder);
        encoder = nullptr;
    }
    return true;
}

// An element whose children the serialiser indents: elements only.
bool indentsElementsOnly(xmlNodePtr element)
{
    for (xmlNodePtr c = element->children; c; c = c->next)
        if (c->type != XML_ELEMENT_NODE)
            return false;
    return element->children != nullptr;
}

// Below this many children an element is written by one writer.
constexpr size_t kChildrenPerShare = 1000;
constexpr size_t kMaxShares = 3;
// How deep below the root the element with the most children is looked for.
constexpr int kShareSearchDepth = 4;

// The element at most kShareSearchDepth levels below `root` with the most element children, and
// the elements from the root down to it, when those children are enough for shares and it and
// every element above it hold only elements; empty otherwise.
std::vector<xmlNodePtr> pathToWidest(xmlNodePtr root)
{
    xmlNodePtr widest = nullptr;
    size_t most = 0;
    std::function<void(xmlNodePtr, int)> look = [&](xmlNodePtr element, int depth) {
        if (!indentsElementsOnly(element))
            return;
        size_t count = 0;
        for (xmlNodePtr c = element->children; c; c = c->next)
            ++count;
        if (count > most) {
            most = count;
            widest = element;
        }
        if (depth < kShareSearchDepth && count < 2 * kChildrenPerShare)
            for (xmlNodePtr c = element->children; c; c = c->next)
                look(c, depth + 1);
    };
    look(root, 0);
    std::vector<xmlNodePtr> path;
    if (!widest || most < 2 * kChildrenPerShare)
        return path;
    for (xmlNodePtr n = widest; n; n = n == root ? nullptr : n->parent)
        path.insert(path.begin(), n);
    return path;
}

void writeIndent(xmlOutputBufferPtr out, int level)
{
    for (int i = 0; i < level; ++i)
        xmlOutputBufferWrite(out, 2, "  ");
}

// Writes path[index] (at level `index`) as the serialiser does, the children of the last element
// of the path in shares.
void writeAlongPath(xmlOutputBufferPtr out, const std::vector<xmlNodePtr> &path, size_t index, const char *encoding,
                    const QString &failure)
{
    const xmlNodePtr element = path[index];
    const int level = static_cast<int>(index);
    const QByteArray tag = XmlStartTagUtf8(element, level, encoding);
    if (tag.isEmpty())
        throw TQError(failure);
    xmlOutputBufferWrite(out, static_cast<int>(tag.size()), tag.constData());
    xmlOutputBufferWrite(out, 1, "\n");
    std::vector<xmlNodePtr> children;
    for (xmlNodePtr c = element->children; c; c = c->next)
        children.push_back(c);
    if (index + 1 == path.size()) {
        XmlWriteChildrenInShares(out, children, level + 1, encoding,
                                 std::min(kMaxShares, children.size() / kChildrenPerShare), failure);
    } else {
        for (xmlNodePtr c : children) {
            writeIndent(out, level + 1);
            if (c == path[index + 1])
                writeAlongPath(out, path, index + 1, encoding, failure);
            else
                xmlNodeDumpOutput(out, nullptr, c, level + 1, 1, encoding);
            xmlOutputBufferWrite(out, 1, "\n");
        }
    }
    writeIndent(out, level);
    xmlOutputBufferWriteString(out, "</");
    xmlOutputBufferWriteString(out, reinterpret_cast<const char *>(element->name));
    xmlOutputBufferWriteString(out, ">");
}

// Writes what the identity copy writes for the tree of `root` into `out`: the declaration, the
// root element indented, a final line break. An element with thousands of children has them
// written by a few threads at once. False when the writer failed.
bool writeIndentedCopy(xmlOutputBufferPtr out, xmlNodePtr root, const char *encoding)
{
    TXmlErrorCapture capture;
    // The copy's document declares the output encoding.
    const TXmlDeclaredEncoding declared(root->doc, encoding);
    xmlOutputBufferWriteString(out, "<?xml version=\"1.0\" encoding=\"");
    xmlOutputBufferWriteString(out, encoding);
    xmlOutputBufferWriteString(out, "\"?>\n");
    // Shares written into memory go straight to the output's sink: an output into memory only
    // is written by one writer.
    const std::vector<xmlNodePtr> path = out->writecallback ? pathToWidest(root) : std::vector<xmlNodePtr>();
    try {
        if (path.empty())
            // No document: its DOCTYPE is no part of the copy and must not steer the writer.
            xmlNodeDumpOutput(out, nullptr, root, 0, 1, encoding);
        else
            writeAlongPath(out, path, 0, encoding, QString());
    } catch (const TQError &) {
        return false;
    }
    xmlOutputBufferWriteString(out, "\n");
    xmlOutputBufferFlush(out);
    return out->error == 0;
}

int appendToBytes(void *context, const char *data, int size)
{
    static_cast<QByteArray *>(context)->append(data, size);
    return size;
}

} // namespace

TXmlDeclaredEncoding::TXmlDeclaredEncoding(xmlDocPtr doc, const char *encoding)
    : m_doc(doc), m_kept(doc->encoding), m_declared(xmlStrdup(X(encoding)))
{
    doc->encoding = m_declared;
}

TXmlDeclaredEncoding::~TXmlDeclaredEncoding()
{
    m_doc->encoding = m_kept;
    xmlFree(m_declared);
}

QByteArray XmlStartTagUtf8(xmlNodePtr element, int level, const char *encoding)
{
    xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
    if (!out)
        return {};
    const xmlNodePtr first = element->children;
    const xmlNodePtr last = element->last;
    element->children = element->last = nullptr;
    xmlNodeDumpOutput(out, nullptr, element, level, 1, encoding);
    element->children = first;
    element->last = last;
    QByteArray tag;
    if (out->error == 0 && out->buffer)
        tag = QByteArray(reinterpret_cast<const char *>(xmlBufContent(out->buffer)),
                         static_cast<qsizetype>(xmlBufUse(out->buffer)));
    xmlOutputBufferClose(out);
    if (!tag.endsWith("/>"))
        return {};
    tag.chop(2);
    return tag + '>';
}

void XmlWriteChildrenInShares(xmlOutputBufferPtr out, const std::vector<xmlNodePtr> &children, int level,
                              const char *encoding, size_t shares, const QString &failure, const TXmlChildHook &before)
{
    shares = std::clamp<size_t>(shares, 1, std::max<size_t>(1, children.size()));
    const bool alongside = shares > 1;
    auto writeShare = [&](size_t share, xmlOutputBufferPtr into) {
        std::vector<xmlAttrPtr> made;
        for (size_t i = children.size() * share / shares; i < children.size() * (share + 1) / shares; ++i) {
            made.clear();
            if (before)
                before(children[i], alongside, made);
            writeIndent(into, level);
            xmlNodeDumpOutput(into, nullptr, children[i], level, 1, encoding);
            xmlOutputBufferWrite(into, 1, "\n");
            for (xmlAttrPtr attribute : made)
                xmlRemoveProp(attribute);
        }
    };
    // Shares 2.. are written into memory, each through a converter of its own.
    std::vector<QByteArray> written(shares);
    RunAtOnce(shares, [&](size_t k) {
        if (k == 0) {
            writeShare(0, out);
            return;
        }
        TXmlErrorCapture capture;
        xmlCharEncodingHandlerPtr encoder = nullptr;
        if (!outputEncoder(encoding, encoder))
            throw TQError(failure);
        std::unique_ptr<xmlOutputBuffer, int (*)(xmlOutputBufferPtr)> into(
            xmlOutputBufferCreateIO(appendToBytes, nullptr, &written[k], encoder), xmlOutputBufferClose);
        if (!into)
            throw TQError(failure);
        writeShare(k, into.get());
        xmlOutputBufferFlush(into.get());
        const bool ok = into->error == 0;
        if (xmlOutputBufferClose(into.release()) < 0 || !ok)
            throw TQError(failure);
    });
    // The later shares are converted already: they go to the output's sink after what it holds.
    for (size_t k = 1; k < shares; ++k)
        if (xmlOutputBufferFlush(out) < 0 || !out->writecallback
            || out->writecallback(out->context, written[k].constData(), static_cast<int>(written[k].size()))
                   != static_cast<int>(written[k].size()))
            throw TQError(failure);
}

QByteArray IndentedCopyBytes(const TXMLDocument &doc, const char *encoding, const char *cdataElement)
{
    const xmlNodePtr root = encoding ? plainCopyRoot(doc, cdataElement) : nullptr;
    xmlCharEncodingHandlerPtr encoder = nullptr;
    if (!root || !outputEncoder(encoding, encoder))
        return {};
    xmlOutputBufferPtr out = xmlAllocOutputBuffer(encoder);
    if (!out)
        return {};
    QByteArray bytes;
    if (writeIndentedCopy(out, root, encoding)) {
        xmlBufPtr written = out->conv ? out->conv : out->buffer;
        if (written)
            bytes = QByteArray(reinterpret_cast<const char *>(xmlBufContent(written)), static_cast<qsizetype>(xmlBufUse(written)));
    }
    xmlOutputBufferClose(out);
    return bytes;
}

namespace {

// The root to write IndentedCopyBytes' text from (see plainCopyRoot); null when the tree is not
// one the serialiser writes unchanged.
xmlNodePtr indentedCopyRoot(const TXMLDocument &doc, const char *encoding, const char *cdataElement)
{
    return encoding ? plainCopyRoot(doc, cdataElement) : nullptr;
}

// Writes IndentedCopyBytes' text of the tree of `root` (from indentedCopyRoot) into the writer.
// False, writing nothing, when no encoder converts to `encoding`; raises the writer's failure (the
// system's reason) when the writing fails.
bool writeIndentedInto(xmlNodePtr root, TQFileWriter &f, const char *encoding)
{
    xmlCharEncodingHandlerPtr encoder = nullptr;
    if (!root || !outputEncoder(encoding, encoder))
        return false;
    if (f.Failed()) {
        if (encoder)
            xmlCharEncCloseFunc(encoder);
        f.Fail();
    }
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(&TQFileWriter::OutputCallback, nullptr, &f, encoder);
    if (!out)
        f.Fail(ENOMEM);
    // The writer keeps the system's reason of a failed write; the serialiser only knows it failed.
    bool written = false;
    try {
        written = writeIndentedCopy(out, root, encoding);
    } catch (...) {
        xmlOutputBufferClose(out);
        if (f.Failed())
            f.Fail();
        throw;
    }
    if (xmlOutputBufferClose(out) < 0 || !written)
        f.Fail();
    return true;
}

} // namespace

bool SaveIndentedCopy(const TXMLDocument &doc, const QString &fileName, const char *encoding,
                      const char *cdataElement, const QString &failure, TWriteDurability durability)
{
    // Judged before the writer makes its temporary file: a tree the stylesheet must copy costs
    // no file here.
    const xmlNodePtr root = indentedCopyRoot(doc, encoding, cdataElement);
    if (!root)
        return false;
    TQFileWriter f(fileName, durability, failure);
    if (!writeIndentedInto(root, f, encoding))
        return false; // the unused temporary goes with the writer
    f.Commit();
    return true;
}

std::unique_ptr<TQFileWriter> PrepareXmlPretty(TXMLDocument &doc, const QString &fileName)
{
    static const char *const identity =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
        "<xsl:output method=\"xml\" version=\"1.0\" encoding=\"UTF-8\" indent=\"yes\""
        " cdata-section-elements=\"item\"/>\n"
        "<xsl:template match=\"@*|*|text()\">\n"
        "<xsl:copy><xsl:apply-templates select=\"@*|*|text()\"/></xsl:copy>\n"
        "</xsl:template>\n"
        "</xsl:stylesheet>\n";
    const QString failure = QStringLiteral("XMLファイルを保存できません。[") + fileName + QStringLiteral("]");
    if (!doc.Active())
        throw TQError(failure);
    // The documents written so are the only copy of what they hold: synced before they replace
    // the old file.
    auto f = std::make_unique<TQFileWriter>(fileName, TWriteDurability::Synced, failure);
    // A plain tree is written by the serialiser itself, straight into the file: the stylesheet
    // would first build a copy of the whole tree, which costs more time and memory than the
    // writing.
    if (!writeIndentedInto(indentedCopyRoot(doc, "UTF-8", "item"), *f, "UTF-8")) {
        TQXslTransform style;
        style.LoadFromXML(QString::fromUtf8(identity));
        const QByteArray bytes = style.TransformToBytes(doc);
        f->SetExpectedSize(bytes.size());
        f->Write(bytes);
    }
    f->Prepare();
    return f;
}

bool SaveXmlPretty(TXMLDocument &doc, const QString &fileName)
{
    PrepareXmlPretty(doc, fileName)->Commit();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The plain writer: documents and nodes as libxml2 serialises them
// ---------------------------------------------------------------------------------------------

namespace {

QByteArray serialize(xmlDocPtr doc, xmlNodePtr node, const char *encoding, int options)
{
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf)
        domError(QStringLiteral("out of memory"));
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buf, encoding, options);
    if (!save) {
        xmlBufferFree(buf);
        domError(QStringLiteral("unsupported encoding \"%1\"").arg(QString::fromUtf8(encoding ? encoding : "")));
    }
    long rc = node ? xmlSaveTree(save, node) : xmlSaveDoc(save, doc);
    xmlSaveClose(save);
    QByteArray out(reinterpret_cast<const char *>(xmlBufferContent(buf)), xmlBufferLength(buf));
    xmlBufferFree(buf);
    if (rc < 0)
        domError(QStringLiteral("the document could not be serialised"));
    return out;
}


} // namespace

QString TDomNode::Xml() const
{
    if (!m_node)
        return QString();
    if (m_node->type == XML_DOCUMENT_NODE) {
        xmlDocPtr d = reinterpret_cast<xmlDocPtr>(m_node);
        QString decl = QStringLiteral("<?xml version=\"%1\"").arg(d->version ? Q(d->version) : QStringLiteral("1.0"));
        if (d->encoding)
            decl += QStringLiteral(" encoding=\"%1\"").arg(Q(d->encoding));
        decl += QStringLiteral("?>\n");
        return decl + QString::fromUtf8(serialize(d, nullptr, "UTF-8", XML_SAVE_NO_DECL));
    }
    return QString::fromUtf8(serialize(m_node->doc, m_node, "UTF-8", XML_SAVE_NO_DECL));
}

void TXMLDocument::SaveToFile(const QString &fileName)
{
    const QByteArray bytes = SaveToBytes();
    WriteFileWhole(fileName, bytes, TWriteDurability::Synced,
                   QStringLiteral("XMLファイルを保存できません。[") + fileName + QStringLiteral("]"));
    m_fileName = fileName;
}

QByteArray TXMLDocument::SaveToBytes() const
{
    if (!Active())
        throw TQError(QStringLiteral("the document is not active"));
    TXmlErrorCapture capture;
    const xmlChar *enc = m_core->doc->encoding;
    return serialize(m_core->doc, nullptr, enc ? reinterpret_cast<const char *>(enc) : "UTF-8", 0);
}

QString TXMLDocument::XML() const { return Active() ? DocumentNode().Xml() : QString(); }

bool TQXmlDocument::ComposeSfValuesAndSave(const QString &fileName)
{
    m_lastSaveError.clear();
    try {
        if (!Active())
            return false;
        const QString kName = QStringLiteral("name"), kValue = QStringLiteral("value");
        const QString kSeparator = QStringLiteral("{separator}");
        ICustomNodeListPtr sfs = GetElementsByTagName(*this, QStringLiteral("sf"));
        if (!sfs)
            return false;
        while (sfs->Next()) {
            const TDomNode sf = sfs->GetNode();
            if (!sf.HasChildNodes())
                continue;
            const TDomNodeList children = sf.ChildNodes();
            QString separator;
            for (const TDomNode &c : children.Nodes())
                if (c.GetAttribute(kName) == kSeparator) {
                    separator = c.GetAttribute(kValue);
                    break;
                }
            QString text;
            auto add = [&text](const QString &part) {
                if (!text.isEmpty())
                    text += u' ';
                text += part;
            };
            for (const TDomNode &c : children.Nodes()) {
                if (c.GetAttribute(kName) == kSeparator)
                    continue;
                const QString value = c.GetAttribute(kValue);
                if (value.isEmpty())
                    continue;
                if (!text.isEmpty() && !separator.isEmpty())
                    add(separator);
                const QString mark = c.GetAttribute(QStringLiteral("mark"));
                if (!mark.isEmpty())
                    add(mark);
                add(value);
                const QString signmark = c.GetAttribute(QStringLiteral("signmark"));
                if (!signmark.isEmpty())
                    add(signmark);
            }
            if (!text.isEmpty() && sf.HasAttribute(kValue))
                TDomNode(sf).SetAttribute(kValue, text);
        }
        SaveToFile(fileName);
        return true;
    } catch (const std::exception &e) {
        m_lastSaveError = QString::fromUtf8(e.what());
        return false;
    } catch (...) {
        return false;
    }
}

