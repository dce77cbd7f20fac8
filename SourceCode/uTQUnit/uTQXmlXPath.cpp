// XPath in the XML layer: string literals for outside text, the evaluation on a per-thread
// context, and the selection functions over documents.
#include "uTQXmlXPath.h"
#include "uTQXmlPrivate.h"


#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/catalog.h>
#include <libxml/encoding.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>
#include <libxslt/security.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libexslt/exslt.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <future>
#include <exception>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "uTQError.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

using namespace xmllayer;

QString XPathLiteral(const QString &text)
{
    if (!text.contains(u'"'))
        return u'"' + text + u'"';
    if (!text.contains(u'\''))
        return u'\'' + text + u'\'';
    const QStringList parts = text.split(u'"');
    QStringList args;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!parts[i].isEmpty())
            args.append(u'"' + parts[i] + u'"');
        if (i + 1 < parts.size())
            args.append(QStringLiteral("'\"'"));
    }
    return QStringLiteral("concat(") + args.join(", ") + u')';
}


namespace {

// Per-thread XPath state: one context, rebound to the queried document and node on every call,
// and the compiled form of each expression met. Building a context registers every XPath
// function in fresh hash tables, which costs far more than most queries; compiled expressions
// do not depend on the document. Nothing here is shared between threads.
class TXPathThreadCache {
public:
    ~TXPathThreadCache()
    {
        clearCompiled();
        if (m_ctx)
            xmlXPathFreeContext(m_ctx);
    }

    // The thread's context set up for `doc` and `node`, with no namespace prefixes registered.
    xmlXPathContextPtr context(xmlDocPtr doc, xmlNodePtr node)
    {
        if (!m_ctx) {
            m_ctx = xmlXPathNewContext(doc);
            if (!m_ctx)
                return nullptr;
        }
        if (m_ctx->nsHash)
            xmlXPathRegisteredNsCleanup(m_ctx);
        m_ctx->doc = doc;
        m_ctx->node = node;
        m_ctx->contextSize = -1;
        m_ctx->proximityPosition = -1;
        m_ctx->opCount = 0;
        m_ctx->depth = 0;
        m_ctx->error = &TXmlErrorSink::structured;
        return m_ctx;
    }

    // The compiled expression (owned by the cache), or null when it does not compile.
    xmlXPathCompExprPtr compiled(xmlXPathContextPtr ctx, const QString &xpath)
    {
        const auto found = m_compiled.find(xpath);
        if (found != m_compiled.end())
            return found->second;
        const QByteArray expr = xpath.toUtf8();
        xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctx, X(expr.constData()));
        if (!comp)
            return nullptr;
        // Expressions built from data (literals of values) must not grow the cache without end.
        if (m_compiled.size() >= kMaxCompiled)
            clearCompiled();
        m_compiled.emplace(xpath, comp);
        return comp;
    }

private:
    static constexpr size_t kMaxCompiled = 512;

    void clearCompiled()
    {
        for (auto &entry : m_compiled)
            xmlXPathFreeCompExpr(entry.second);
        m_compiled.clear();
    }

    xmlXPathContextPtr m_ctx = nullptr;
    std::unordered_map<QString, xmlXPathCompExprPtr> m_compiled;
};

thread_local TXPathThreadCache t_xpath;

TDomNodeList evaluate(const TDomNode &context, const QString &xpath)
{
    XmlLayerStartup();
    if (!context)
        throw TQError(xpath + QStringLiteral("The context node is empty."));
    // libxml2 reads the expression up to the first NUL: never let a cut expression run.
    if (xpath.contains(QChar(0)))
        throw TQError(xpath + QStringLiteral("The expression holds a NUL character."));
    TXmlErrorCapture capture;
    xmlNodePtr node = context.Raw();
    xmlDocPtr doc = node->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(node) : node->doc;
    xmlXPathContextPtr ctx = t_xpath.context(doc, node);
    if (!ctx)
        throw TQError(xpath + QStringLiteral("Out of memory."));
    xmlNodePtr scope = node->type == XML_ELEMENT_NODE ? node : xmlDocGetRootElement(doc);
    if (scope) {
        if (xmlNsPtr *list = xmlGetNsList(doc, scope)) {
            for (xmlNsPtr *ns = list; *ns; ++ns)
                if ((*ns)->prefix)
                    xmlXPathRegisterNs(ctx, (*ns)->prefix, (*ns)->href);
            xmlFree(list);
        }
    }
    xmlXPathObjectPtr res = nullptr;
    if (xmlXPathCompExprPtr comp = t_xpath.compiled(ctx, xpath))
        res = xmlXPathCompiledEval(comp, ctx);
    ctx->node = nullptr;
    ctx->doc = nullptr;
    if (!res) {
        QString msg = capture.Text();
        throw TQError(xpath + (msg.isEmpty() ? QStringLiteral("Invalid XPath expression.") : msg));
    }
    if (res->type != XPATH_NODESET) {
        xmlXPathFreeObject(res);
        throw TQError(xpath + QStringLiteral("The expression does not give a node set."));
    }
    std::vector<xmlNodePtr> nodes;
    if (res->nodesetval)
        for (int i = 0; i < res->nodesetval->nodeNr; ++i) {
            xmlNodePtr n = res->nodesetval->nodeTab[i];
            if (n && n->type != XML_NAMESPACE_DECL)   // namespace nodes are copies owned by the result
                nodes.push_back(n);
        }
    xmlXPathFreeObject(res);
    return TDomNodeList(context.Core(), std::move(nodes));
}

} // namespace

TDomNodeList TDomNode::SelectNodes(const QString &xpath) const { return evaluate(*this, xpath); }

TDomNode TDomNode::SelectSingleNode(const QString &xpath) const { return evaluate(*this, xpath).Item(0); }

// ---------------------------------------------------------------------------------------------
// Free functions
// ---------------------------------------------------------------------------------------------

TDomNodeList SelectNodesCore(TXMLDocument &doc, const TDomNode &context, const QString &xpath)
{
    Q_UNUSED(doc);
    return evaluate(context, xpath);
}

namespace {

// True when the attribute's value is exactly the UTF-8 text `value`.
bool attributeValueIs(xmlAttrPtr a, const QByteArray &value)
{
    xmlNodePtr t = a->children;
    if (!t)
        return value.isEmpty();
    if (!t->next && t->type == XML_TEXT_NODE)
        return xmlStrEqual(t->content ? t->content : X(""), X(value.constData()));
    XmlStr whole(xmlNodeListGetString(a->doc, t, 1));
    return xmlStrEqual(whole.ptr ? whole.ptr : X(""), X(value.constData()));
}

// An element without namespace named `name`.
bool plainElementNamed(xmlNodePtr n, const QByteArray &name)
{
    return n && n->type == XML_ELEMENT_NODE && !n->ns && xmlStrEqual(n->name, X(name.constData()));
}

} // namespace

std::optional<TDomNodeList> SelectByWalk(const TXMLDocument &doc, const QString &xpath)
{
    // Names are ASCII (what the library reads as a name beyond that depends on its tables);
    // a literal holds no control character the library refuses.
    static const QRegularExpression form(QStringLiteral(
        "^(\\()?//(?:([A-Za-z_][A-Za-z0-9_.\\-]*)/)?([A-Za-z_][A-Za-z0-9_.\\-]*)"
        "(?:\\[@([A-Za-z_][A-Za-z0-9_.\\-]*)=(?:'([^'\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F]*)'"
        "|\"([^\"\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F]*)\")\\])?(\\)\\[1\\])?$"));
    if (!doc.Active())
        return std::nullopt;
    const QRegularExpressionMatch m = form.match(xpath);
    // "(" and ")[1]" come together or not at all.
    if (!m.hasMatch() || (m.capturedLength(1) > 0) != (m.capturedLength(7) > 0))
        return std::nullopt;
    const bool firstOnly = m.capturedLength(7) > 0;
    const bool anyParent = m.capturedStart(2) < 0;
    const QByteArray parent = m.captured(2).toUtf8();
    const QByteArray child = m.captured(3).toUtf8();
    const bool anyAttribute = m.capturedStart(4) < 0;
    const QByteArray attribute = m.captured(4).toUtf8();
    const QByteArray value = (m.capturedStart(5) >= 0 ? m.captured(5) : m.captured(6)).toUtf8();

    std::vector<xmlNodePtr> found;
    // Pre-order: the elements come in document order.
    xmlNodePtr top = reinterpret_cast<xmlNodePtr>(doc.RawDoc());
    xmlNodePtr n = top->children;
    while (n) {
        if (plainElementNamed(n, child) && (anyParent || plainElementNamed(n->parent, parent))) {
            bool matches = anyAttribute;
            for (xmlAttrPtr a = n->properties; a && !matches; a = a->next) {
                if (a->ns || !xmlStrEqual(a->name, X(attribute.constData())))
                    continue;
                matches = attributeValueIs(a, value);
                break;
            }
            if (matches) {
                found.push_back(n);
                if (firstOnly)
                    break;
            }
        }
        n = NextInSubtree(n, top, n->type == XML_ELEMENT_NODE);
    }
    return TDomNodeList(doc.Core(), std::move(found));
}

ICustomNodeListPtr SelectNodes(TXMLDocument &doc, const QString &xpath)
{
    return SelectNodesFrom(doc, doc.DocumentNode(), xpath);
}

ICustomNodeListPtr SelectNodesFrom(TXMLDocument &doc, const TDomNode &context, const QString &xpath)
{
    try {
        return CreateNodeList(SelectNodesCore(doc, context, xpath));
    } catch (...) {
        return nullptr;
    }
}

TDomNode SelectNode(TXMLDocument &doc, const QString &xpath)
{
    return SelectNodeFrom(doc, doc.DocumentNode(), xpath);
}

TDomNode SelectNodeFrom(TXMLDocument &doc, const TDomNode &context, const QString &xpath)
{
    try {
        return SelectNodesCore(doc, context, xpath).Item(0);
    } catch (...) {
        return TDomNode();
    }
}

ICustomNodeListPtr GetElementsByTagName(TXMLDocument &doc, const QString &tagName)
{
    try {
        if (!doc.Active())
            return nullptr;
        std::vector<xmlNodePtr> nodes;
        xmlNodePtr top = reinterpret_cast<xmlNodePtr>(doc.RawDoc());
        // Iterative pre-order walk (document order).
        xmlNodePtr n = top->children;
        while (n) {
            if (n->type == XML_ELEMENT_NODE && (tagName == u"*" || qualifiedName(n) == tagName))
                nodes.push_back(n);
            n = NextInSubtree(n, top, n->type == XML_ELEMENT_NODE);
        }
        return CreateNodeList(TDomNodeList(doc.Core(), std::move(nodes)));
    } catch (...) {
        return nullptr;
    }
}

