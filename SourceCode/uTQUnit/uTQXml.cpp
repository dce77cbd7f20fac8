// The XML document layer over libxml2: start-up, safe loading, DOM nodes, XPath and the
// functions every unit uses to read and write its documents.
#include "uTQXml.h"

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
#include "uTQXslt.h"

// ---------------------------------------------------------------------------------------------
// Document core: the libxml2 tree plus the nodes unlinked from it, freed together.
// ---------------------------------------------------------------------------------------------

struct TXmlDocCore {
    explicit TXmlDocCore(xmlDocPtr d) : doc(d) {}
    ~TXmlDocCore()
    {
        // Find the roots first: freeing one root frees the orphans linked below it.
        std::unordered_set<xmlNodePtr> seen;
        std::vector<xmlNodePtr> roots;
        for (xmlNodePtr n : orphans)
            if (n->parent == nullptr && seen.insert(n).second)
                roots.push_back(n);
        for (xmlNodePtr n : roots) {
            if (n->type == XML_ATTRIBUTE_NODE)
                xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
            else
                xmlFreeNode(n);
        }
        if (doc)
            xmlFreeDoc(doc);
    }
    TXmlDocCore(const TXmlDocCore &) = delete;
    TXmlDocCore &operator=(const TXmlDocCore &) = delete;

    xmlDocPtr doc = nullptr;
    // Nodes created unlinked or unlinked later; those still without a parent are freed at the end.
    std::vector<xmlNodePtr> orphans;
};

namespace {

const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
QString Q(const xmlChar *s) { return s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString(); }

// Owns a libxml2-allocated string.
struct XmlStr {
    explicit XmlStr(xmlChar *p) : ptr(p) {}
    ~XmlStr() { if (ptr) xmlFree(ptr); }
    XmlStr(const XmlStr &) = delete;
    XmlStr &operator=(const XmlStr &) = delete;
    QString str() const { return Q(ptr); }
    xmlChar *ptr;
};

bool isXmlSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

QString trimXmlSpace(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isXmlSpace(s[b]))
        ++b;
    while (e > b && isXmlSpace(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

QString qualifiedName(xmlNodePtr n)
{
    QString name = Q(n->name);
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->prefix)
        return Q(n->ns->prefix) + ":" + name;
    return name;
}

// ---- error capture ---------------------------------------------------------------------------

thread_local TXmlErrorCapture *t_capture = nullptr;
thread_local QByteArray t_pending;   // generic messages arrive in pieces

} // namespace

// The sink of every libxml2/libxslt message: into the innermost capture of the thread, or away.
struct TXmlErrorSink {
    static void push(const QString &message)
    {
        const QString m = message.trimmed();
        // Repeated messages (one per nested entity, say) are kept once.
        if (!m.isEmpty() && t_capture && t_capture->m_messages.size() < 50 &&
            !t_capture->m_messages.contains(m))
            t_capture->m_messages.append(m);
    }
    static void structured(void *, xmlErrorPtr err)
    {
        if (!err)
            return;
        QString m = QString::fromUtf8(err->message ? err->message : "unknown error").trimmed();
        if (err->file && err->line > 0)
            m += QStringLiteral(" (%1, line %2)").arg(QString::fromUtf8(err->file)).arg(err->line);
        else if (err->line > 0)
            m += QStringLiteral(" (line %1)").arg(err->line);
        push(m);
    }
    static void generic(void *, const char *msg, ...)
    {
        char buf[2048];
        va_list ap;
        va_start(ap, msg);
        vsnprintf(buf, sizeof buf, msg, ap);
        va_end(ap);
        t_pending.append(buf);
        qsizetype nl;
        while ((nl = t_pending.indexOf('\n')) >= 0) {
            push(QString::fromUtf8(t_pending.left(nl)));
            t_pending.remove(0, nl + 1);
        }
        if (t_pending.size() > 4096) {
            push(QString::fromUtf8(t_pending));
            t_pending.clear();
        }
    }
};

namespace {

void installThreadHandlers()
{
    xmlSetStructuredErrorFunc(nullptr, &TXmlErrorSink::structured);
    xmlSetGenericErrorFunc(nullptr, &TXmlErrorSink::generic);
}

// ---- guarded external loader -----------------------------------------------------------------

std::mutex g_configLock;
QString g_configFolder;
thread_local QStringList t_roots;
xmlExternalEntityLoader g_defaultLoader = nullptr;

bool insideRoot(const QString &canonicalPath, const QString &root)
{
    const QString r = QFileInfo(root).canonicalFilePath();
    if (r.isEmpty() || r == "/")
        return false;
    return canonicalPath.startsWith(r + "/");
}

// The encoding the document being parsed on this thread declares ("" when none): an external
// DTD without its own declaration was written in it.
thread_local QByteArray t_parseEncoding;

// The largest external DTD or entity read.
constexpr qint64 kMaxExternalEntityBytes = 16 * 1024 * 1024;

// True when `bytes` open with a byte order mark or a declaration naming their encoding.
bool namesOwnEncoding(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE"))
        return true;
    if (!bytes.startsWith("<?xml"))
        return false;
    const qsizetype end = bytes.indexOf("?>");
    return bytes.left(end < 0 ? 200 : end).contains("encoding");
}

// Opens a path that had no link in it when it was judged, refusing a link anywhere on the way:
// a name swapped for a link since then is not followed out of the folder it was judged in.
// openat2 with RESOLVE_NO_SYMLINKS where the kernel has it, else one element at a time with
// O_NOFOLLOW. -1 when refused.
int openWithoutLinks(const QByteArray &path)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
#ifdef SYS_openat2
    static std::atomic<bool> noOpenat2{false};
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = static_cast<__u64>(flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how));
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return fd;
        if (errno == ENOSYS)
            noOpenat2.store(true, std::memory_order_relaxed);
    }
#endif
    if (!path.startsWith('/'))
        return -1;
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return -1;
    const int fd = OpenWalkingWithoutLinks(root, path.mid(1), flags);
    ::close(root);
    return fd;
}

// The bytes of the regular file at the judged path, read from the one descriptor opened for it;
// false when it cannot be opened that way, is no regular file or holds more than `limit` bytes.
bool readJudgedFile(const QString &canonical, qint64 limit, QByteArray &bytes)
{
    const int fd = openWithoutLinks(QFile::encodeName(canonical));
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    bytes.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (bytes.size() + n > limit) {
            // Grown past the bound while read.
            ok = false;
            break;
        }
        bytes.append(buffer, n);
    }
    ::close(fd);
    return ok;
}

// An input over the file's bytes; a file that is not UTF-8 and names no encoding of its own is
// read in the encoding of the document that refers to it. nullptr when it cannot be read.
xmlParserInputPtr entityInput(xmlParserCtxtPtr ctxt, const QString &canonical)
{
    QByteArray bytes;
    if (!readJudgedFile(canonical, kMaxExternalEntityBytes, bytes))
        return nullptr;
    xmlCharEncodingHandlerPtr handler = nullptr;
    const QByteArray encoding = t_parseEncoding;
    if (!encoding.isEmpty() && !namesOwnEncoding(bytes)
        && xmlCheckUTF8(reinterpret_cast<const unsigned char *>(bytes.constData())) == 0)
        handler = xmlFindCharEncodingHandler(encoding.constData());
    xmlParserInputBufferPtr buffer =
        xmlParserInputBufferCreateMem(bytes.constData(), static_cast<int>(bytes.size()), XML_CHAR_ENCODING_NONE);
    if (!buffer) {
        if (handler)
            xmlCharEncCloseFunc(handler);
        return nullptr;
    }
    xmlParserInputPtr input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
    if (!input) {
        xmlFreeParserInputBuffer(buffer);
        if (handler)
            xmlCharEncCloseFunc(handler);
        return nullptr;
    }
    // Entities it refers to resolve against its own (encoded) location.
    input->filename = reinterpret_cast<const char *>(xmlStrdup(reinterpret_cast<const xmlChar *>(XmlFileUrl(canonical).constData())));
    if (handler && xmlSwitchInputEncoding(ctxt, input, handler) != 0) {
        xmlFreeInputStream(input);
        return nullptr;
    }
    return input;
}

xmlParserInputPtr guardedLoader(const char *url, const char *id, xmlParserCtxtPtr ctxt)
{
    Q_UNUSED(id);
    const QString path = XmlLocalPathOfUrl(url);
    QString canonical;
    if (!path.isEmpty()) {
        const QFileInfo fi(path);
        canonical = fi.canonicalFilePath();
        struct stat st;
        if (!canonical.isEmpty() && (::stat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISREG(st.st_mode)))
            canonical.clear();
    }
    bool allowed = false;
    if (!canonical.isEmpty()) {
        for (const QString &root : std::as_const(t_roots))
            if (insideRoot(canonical, root)) {
                allowed = true;
                break;
            }
        if (!allowed) {
            std::lock_guard<std::mutex> lock(g_configLock);
            allowed = !g_configFolder.isEmpty() && insideRoot(canonical, g_configFolder);
        }
    }
    if (!allowed) {
        TXmlErrorSink::push(QStringLiteral("refused to load external resource \"%1\"").arg(QString::fromUtf8(url ? url : "")));
        return nullptr;
    }
    xmlParserInputPtr input = entityInput(ctxt, canonical);
    if (!input)
        TXmlErrorSink::push(QStringLiteral("failed to load external resource \"%1\"").arg(QString::fromUtf8(url ? url : "")));
    return input;
}

xsltSecurityPrefsPtr g_securityPrefs = nullptr;

// Pushes a folder on the thread's list of loadable roots for the lifetime of the guard.
struct RootGuard {
    explicit RootGuard(const QString &folder) : active(!folder.isEmpty())
    {
        if (active)
            t_roots.append(folder);
    }
    ~RootGuard()
    {
        if (active && !t_roots.isEmpty())
            t_roots.removeLast();
    }
    bool active;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Local file URLs
// ---------------------------------------------------------------------------------------------

QByteArray XmlFileUrl(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    QByteArray url("file://");
    if (!bytes.startsWith('/'))
        url += '/';
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '/') {
            url += ch;
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}

QString XmlLocalPathOfUrl(const char *url)
{
    if (!url || !*url)
        return QString();
    QByteArray u(url);
    static const QRegularExpression scheme("^[A-Za-z][A-Za-z0-9+.-]*:");
    if (u.size() >= 7 && u.left(7).compare("file://", Qt::CaseInsensitive) == 0) {
        u = u.mid(7);
        if (u.size() >= 10 && u.left(10).compare("localhost/", Qt::CaseInsensitive) == 0)
            u = u.mid(9);
        if (!u.startsWith('/'))
            return QString();   // file://host/... names another machine
        // A file URL is always percent-encoded.
        XmlStr unescaped(reinterpret_cast<xmlChar *>(xmlURIUnescapeString(u.constData(), 0, nullptr)));
        return unescaped.ptr ? QFile::decodeName(reinterpret_cast<const char *>(unescaped.ptr)) : QString();
    }
    const QString plain = QFile::decodeName(u);
    if (scheme.match(plain).hasMatch())
        return QString();       // http:, ftp:, anything but a local file
    if (QFileInfo::exists(plain))
        return plain;
    XmlStr unescaped(reinterpret_cast<xmlChar *>(xmlURIUnescapeString(u.constData(), 0, nullptr)));
    return unescaped.ptr ? QFile::decodeName(reinterpret_cast<const char *>(unescaped.ptr)) : QString();
}

// ---------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------

void XmlLayerStartup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        static const char *const names[] = {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "MS_KANJI",
                                            "CSSHIFTJIS", "X-SJIS", "WINDOWS-31J"};
        for (const char *n : names)
            xmlAddEncodingAlias("CP932", n);
        xmlThrDefSetStructuredErrorFunc(nullptr, &TXmlErrorSink::structured);
        xmlThrDefSetGenericErrorFunc(nullptr, &TXmlErrorSink::generic);
        installThreadHandlers();
#ifdef LIBXML_CATALOG_ENABLED
        xmlCatalogSetDefaults(XML_CATA_ALLOW_NONE);
#endif
        g_defaultLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(&guardedLoader);

        xsltInit();
        exsltRegisterAll();
        xsltSetGenericErrorFunc(nullptr, &TXmlErrorSink::generic);
        xsltRegisterExtModuleFunction(X("node-set"), X("urn:schemas-microsoft-com:xslt"), xsltFunctionNodeSet);
        g_securityPrefs = xsltNewSecurityPrefs();
        xsltSetSecurityPrefs(g_securityPrefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
        xsltSetSecurityPrefs(g_securityPrefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
        xsltSetSecurityPrefs(g_securityPrefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
        xsltSetSecurityPrefs(g_securityPrefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
        xsltSetDefaultSecurityPrefs(g_securityPrefs);
    });
}

void XmlSetConfigurationFolder(const QString &folder)
{
    XmlLayerStartup();
    std::lock_guard<std::mutex> lock(g_configLock);
    g_configFolder = folder;
}

QString XmlConfigurationFolder()
{
    std::lock_guard<std::mutex> lock(g_configLock);
    return g_configFolder;
}

TXmlLoadScope::TXmlLoadScope(const QString &folder)
{
    XmlLayerStartup();
    t_roots.append(folder.isEmpty() ? QStringLiteral("/nonexistent-root") : folder);
}

TXmlLoadScope::~TXmlLoadScope()
{
    if (!t_roots.isEmpty())
        t_roots.removeLast();
}

TXmlErrorCapture::TXmlErrorCapture()
{
    XmlLayerStartup();
    installThreadHandlers();
    m_outer = t_capture;
    t_capture = this;
}

TXmlErrorCapture::~TXmlErrorCapture()
{
    if (!t_pending.isEmpty()) {
        TXmlErrorSink::push(QString::fromUtf8(t_pending));
        t_pending.clear();
    }
    t_capture = m_outer;
}

QStringList TXmlErrorCapture::Messages() const
{
    QStringList all = m_messages;
    if (t_capture == this && !t_pending.trimmed().isEmpty())
        all.append(QString::fromUtf8(t_pending).trimmed());
    return all;
}

QString TXmlErrorCapture::Text() const { return Messages().join("\n"); }

void TXmlErrorCapture::Clear()
{
    m_messages.clear();
    if (t_capture == this)
        t_pending.clear();
}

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

// ---------------------------------------------------------------------------------------------
// Helpers over raw nodes
// ---------------------------------------------------------------------------------------------

namespace {

[[noreturn]] void domError(const QString &what) { throw TQError(what); }

bool isContainer(xmlNodePtr n)
{
    return n && (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE ||
                 n->type == XML_DOCUMENT_FRAG_NODE || n->type == XML_ENTITY_REF_NODE);
}

void collectText(xmlNodePtr n, QString &out, int depth = 0)
{
    if (depth > 10000)
        return;
    for (xmlNodePtr c = n->children; c; c = c->next) {
        switch (c->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            out += Q(c->content);
            break;
        case XML_ELEMENT_NODE:
        case XML_ENTITY_REF_NODE:
            collectText(c, out, depth + 1);
            break;
        default:
            break;
        }
    }
}

xmlAttrPtr findAttr(xmlNodePtr n, const QString &name)
{
    if (!n || n->type != XML_ELEMENT_NODE || name.isEmpty() || name.contains(QChar(0)))
        return nullptr;
    // Unprefixed attributes are compared on their UTF-8 bytes, without a string per attribute.
    const QByteArray utf8 = name.toUtf8();
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
        if (a->ns && a->ns->prefix) {
            if (qualifiedName(reinterpret_cast<xmlNodePtr>(a)) == name)
                return a;
        } else if (xmlStrEqual(a->name, X(utf8.constData()))) {
            return a;
        }
    }
    return nullptr;
}

QString attrValue(xmlAttrPtr a)
{
    if (!a)
        return QString();
    XmlStr v(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a)));
    return v.str();
}

void setAttrValue(xmlAttrPtr a, const QString &value)
{
    if (a->children)
        xmlFreeNodeList(a->children);
    a->children = a->last = nullptr;
    xmlNodePtr t = xmlNewDocText(a->doc, X(value.toUtf8().constData()));
    if (t) {
        t->parent = reinterpret_cast<xmlNodePtr>(a);
        a->children = a->last = t;
    }
}

bool validName(const QString &name)
{
    return !name.isEmpty() && xmlValidateQName(X(name.toUtf8().constData()), 0) == 0;
}

// Links `node` under `parent` before `ref` (append when null), without merging text nodes.
void linkBefore(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr ref)
{
    node->parent = parent;
    if (!ref) {
        node->next = nullptr;
        node->prev = parent->last;
        if (parent->last)
            parent->last->next = node;
        else
            parent->children = node;
        parent->last = node;
    } else {
        node->next = ref;
        node->prev = ref->prev;
        if (ref->prev)
            ref->prev->next = node;
        else
            parent->children = node;
        ref->prev = node;
    }
}

// Element created with a "prefix:local" name gets the namespace in scope at its new place.
void bindPrefix(xmlNodePtr node, xmlNodePtr parent)
{
    if (node->type != XML_ELEMENT_NODE || node->ns)
        return;
    const QString name = Q(node->name);
    const qsizetype colon = name.indexOf(u':');
    if (colon <= 0)
        return;
    xmlNsPtr ns = xmlSearchNs(node->doc, parent, X(name.left(colon).toUtf8().constData()));
    if (ns) {
        xmlNodeSetName(node, X(name.mid(colon + 1).toUtf8().constData()));
        xmlSetNs(node, ns);
    }
}

// Removes whitespace-only text nodes outside xml:space="preserve" (MSXML's default parsing).
void stripBlanks(xmlNodePtr parent, bool preserve, int depth = 0)
{
    if (depth > 10000)
        return;
    xmlNodePtr c = parent->children;
    while (c) {
        xmlNodePtr next = c->next;
        if (c->type == XML_TEXT_NODE && !preserve && xmlIsBlankNode(c)) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        } else if (c->type == XML_ELEMENT_NODE) {
            bool p = preserve;
            if (xmlChar *sp = xmlGetNsProp(c, X("space"), XML_XML_NAMESPACE)) {
                if (xmlStrEqual(sp, X("preserve")))
                    p = true;
                else if (xmlStrEqual(sp, X("default")))
                    p = false;
                xmlFree(sp);
            }
            stripBlanks(c, p, depth + 1);
        }
        c = next;
    }
}

bool spacePreserved(xmlNodePtr n)
{
    if (n->type == XML_DOCUMENT_NODE)
        n = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(n));
    return n && xmlNodeGetSpacePreserve(n) == 1;
}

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

// ---------------------------------------------------------------------------------------------
// TDomNode
// ---------------------------------------------------------------------------------------------

TDomNode::TDomNode(TXmlDocCorePtr core, xmlNodePtr node)
    : m_core(node ? std::move(core) : nullptr), m_node(node)
{
}

TDomNodeType TDomNode::NodeType() const
{
    if (!m_node)
        return TDomNodeType::None;
    switch (m_node->type) {
    case XML_ELEMENT_NODE: return TDomNodeType::Element;
    case XML_ATTRIBUTE_NODE: return TDomNodeType::Attribute;
    case XML_TEXT_NODE: return TDomNodeType::Text;
    case XML_CDATA_SECTION_NODE: return TDomNodeType::CData;
    case XML_ENTITY_REF_NODE: return TDomNodeType::EntityReference;
    case XML_ENTITY_NODE: case XML_ENTITY_DECL: return TDomNodeType::Entity;
    case XML_PI_NODE: return TDomNodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return TDomNodeType::Comment;
    case XML_DOCUMENT_NODE: case XML_HTML_DOCUMENT_NODE: return TDomNodeType::Document;
    case XML_DOCUMENT_TYPE_NODE: case XML_DTD_NODE: return TDomNodeType::DocumentType;
    case XML_DOCUMENT_FRAG_NODE: return TDomNodeType::DocumentFragment;
    case XML_NOTATION_NODE: return TDomNodeType::Notation;
    default: return TDomNodeType::None;
    }
}

QString TDomNode::NodeName() const
{
    if (!m_node)
        return QString();
    switch (m_node->type) {
    case XML_TEXT_NODE: return QStringLiteral("#text");
    case XML_CDATA_SECTION_NODE: return QStringLiteral("#cdata-section");
    case XML_COMMENT_NODE: return QStringLiteral("#comment");
    case XML_DOCUMENT_NODE: case XML_HTML_DOCUMENT_NODE: return QStringLiteral("#document");
    case XML_DOCUMENT_FRAG_NODE: return QStringLiteral("#document-fragment");
    default: return qualifiedName(m_node);
    }
}

QString TDomNode::LocalName() const
{
    if (!m_node || (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_ATTRIBUTE_NODE))
        return NodeName();
    return Q(m_node->name);
}

QString TDomNode::Prefix() const
{
    if (m_node && (m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE) && m_node->ns)
        return Q(m_node->ns->prefix);
    return QString();
}

QString TDomNode::NamespaceURI() const
{
    if (m_node && (m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE) && m_node->ns)
        return Q(m_node->ns->href);
    return QString();
}

QString TDomNode::Text() const
{
    if (!m_node)
        return QString();
    switch (m_node->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
    case XML_ENTITY_REF_NODE: {
        QString out;
        collectText(m_node, out);
        // Only text with white space at an end depends on xml:space (looked up on every ancestor).
        if (out.isEmpty() || (!isXmlSpace(out.front()) && !isXmlSpace(out.back())))
            return out;
        return spacePreserved(m_node) ? out : trimXmlSpace(out);
    }
    case XML_ATTRIBUTE_NODE:
        return attrValue(reinterpret_cast<xmlAttrPtr>(m_node));
    default:
        return Q(m_node->content);
    }
}

void TDomNode::SetText(const QString &text)
{
    if (!m_node)
        return;
    switch (m_node->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE: {
        xmlNodePtr c = m_node->children;
        while (c) {
            xmlNodePtr next = c->next;
            xmlUnlinkNode(c);
            m_core->orphans.push_back(c);
            c = next;
        }
        if (!text.isEmpty()) {
            xmlNodePtr t = xmlNewDocText(m_node->doc, X(text.toUtf8().constData()));
            if (!t)
                domError(QStringLiteral("out of memory"));
            linkBefore(m_node, t, nullptr);
        }
        break;
    }
    case XML_DOCUMENT_NODE:
        domError(QStringLiteral("the text of a document cannot be set"));
    default:
        SetNodeValue(text);
    }
}

QString TDomNode::NodeValue() const
{
    if (!m_node)
        return QString();
    switch (m_node->type) {
    case XML_ATTRIBUTE_NODE:
        return attrValue(reinterpret_cast<xmlAttrPtr>(m_node));
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return Q(m_node->content);
    default:
        return QString();
    }
}

void TDomNode::SetNodeValue(const QString &value)
{
    if (!m_node)
        return;
    switch (m_node->type) {
    case XML_ATTRIBUTE_NODE:
        setAttrValue(reinterpret_cast<xmlAttrPtr>(m_node), value);
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        xmlNodeSetContent(m_node, X(value.toUtf8().constData()));
        break;
    default:
        domError(QStringLiteral("the node \"%1\" has no value").arg(NodeName()));
    }
}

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

bool TDomNode::HasAttribute(const QString &name) const { return findAttr(m_node, name) != nullptr; }

QString TDomNode::GetAttribute(const QString &name) const { return attrValue(findAttr(m_node, name)); }

void TDomNode::SetAttribute(const QString &name, const QString &value)
{
    if (!m_node || m_node->type != XML_ELEMENT_NODE)
        domError(QStringLiteral("attribute \"%1\" set on a node that is no element").arg(name));
    if (xmlAttrPtr a = findAttr(m_node, name)) {
        setAttrValue(a, value);
        return;
    }
    if (!validName(name))
        domError(QStringLiteral("invalid attribute name \"%1\"").arg(name));
    if (!xmlSetProp(m_node, X(name.toUtf8().constData()), X(value.toUtf8().constData())))
        domError(QStringLiteral("attribute \"%1\" could not be set").arg(name));
}

bool TDomNode::RemoveAttribute(const QString &name)
{
    xmlAttrPtr a = findAttr(m_node, name);
    if (!a)
        return false;
    xmlNodePtr n = reinterpret_cast<xmlNodePtr>(a);
    xmlUnlinkNode(n);
    m_core->orphans.push_back(n);
    return true;
}

TDomNode TDomNode::GetAttributeNode(const QString &name) const
{
    return TDomNode(m_core, reinterpret_cast<xmlNodePtr>(findAttr(m_node, name)));
}

QList<TDomNode> TDomNode::Attributes() const
{
    QList<TDomNode> out;
    if (m_node && m_node->type == XML_ELEMENT_NODE)
        for (xmlAttrPtr a = m_node->properties; a; a = a->next)
            out.append(TDomNode(m_core, reinterpret_cast<xmlNodePtr>(a)));
    return out;
}

TDomNode TDomNode::ParentNode() const
{
    if (!m_node || m_node->type == XML_ATTRIBUTE_NODE)
        return TDomNode();
    return TDomNode(m_core, m_node->parent);
}

TDomNode TDomNode::FirstChild() const { return isContainer(m_node) ? TDomNode(m_core, m_node->children) : TDomNode(); }
TDomNode TDomNode::LastChild() const { return isContainer(m_node) ? TDomNode(m_core, m_node->last) : TDomNode(); }

TDomNode TDomNode::NextSibling() const
{
    if (!m_node || m_node->type == XML_ATTRIBUTE_NODE)
        return TDomNode();
    return TDomNode(m_core, m_node->next);
}

TDomNode TDomNode::PreviousSibling() const
{
    if (!m_node || m_node->type == XML_ATTRIBUTE_NODE)
        return TDomNode();
    return TDomNode(m_core, m_node->prev);
}

bool TDomNode::HasChildNodes() const { return isContainer(m_node) && m_node->children != nullptr; }

TDomNodeList TDomNode::ChildNodes() const
{
    std::vector<xmlNodePtr> nodes;
    if (isContainer(m_node))
        for (xmlNodePtr c = m_node->children; c; c = c->next)
            nodes.push_back(c);
    return TDomNodeList(m_core, std::move(nodes));
}

QList<TDomNode> TDomNode::ChildElements(const QString &name) const
{
    QList<TDomNode> out;
    if (isContainer(m_node))
        for (xmlNodePtr c = m_node->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && (name.isEmpty() || qualifiedName(c) == name))
                out.append(TDomNode(m_core, c));
    return out;
}

TDomNode TDomNode::OwnerDocument() const
{
    if (!m_node || !m_node->doc)
        return TDomNode();
    return TDomNode(m_core, reinterpret_cast<xmlNodePtr>(m_node->doc));
}

namespace {

// Makes `child` ready to be linked under `parent` (same document, not an ancestor, allowed kind).
xmlNodePtr prepareChild(const TDomNode &parent, const TDomNode &child, xmlNodePtr replaced = nullptr)
{
    xmlNodePtr p = parent.Raw();
    if (!p || !child)
        domError(QStringLiteral("empty node"));
    if (p->type != XML_ELEMENT_NODE && p->type != XML_DOCUMENT_NODE && p->type != XML_DOCUMENT_FRAG_NODE)
        domError(QStringLiteral("the node \"%1\" cannot have children").arg(parent.NodeName()));
    xmlNodePtr c = child.Raw();
    switch (c->type) {
    case XML_ELEMENT_NODE: case XML_COMMENT_NODE: case XML_PI_NODE:
        break;
    case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_ENTITY_REF_NODE:
        if (p->type == XML_DOCUMENT_NODE)
            domError(QStringLiteral("text cannot be a child of the document"));
        break;
    default:
        domError(QStringLiteral("the node \"%1\" cannot be inserted here").arg(child.NodeName()));
    }
    if (child.Core() != parent.Core() || c->doc != p->doc) {
        xmlNodePtr copy = xmlDocCopyNode(c, p->doc, 1);
        if (!copy)
            domError(QStringLiteral("the node could not be copied"));
        parent.Core()->orphans.push_back(copy);
        c = copy;
    } else {
        for (xmlNodePtr a = p; a; a = a->parent)
            if (a == c)
                domError(QStringLiteral("a node cannot be inserted below itself"));
    }
    if (p->type == XML_DOCUMENT_NODE && c->type == XML_ELEMENT_NODE) {
        xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(p));
        if (root && root != c && root != replaced)
            domError(QStringLiteral("the document already has a root element"));
    }
    return c;
}

void afterLink(xmlNodePtr parent, xmlNodePtr c)
{
    if (c->type == XML_ELEMENT_NODE && parent->type == XML_ELEMENT_NODE) {
        bindPrefix(c, parent);
        xmlReconciliateNs(c->doc, c);
    }
}

} // namespace

TDomNode TDomNode::AppendChild(const TDomNode &child) { return InsertBefore(child, TDomNode()); }

TDomNode TDomNode::InsertBefore(const TDomNode &child, const TDomNode &reference)
{
    xmlNodePtr c = prepareChild(*this, child);
    xmlNodePtr ref = reference.Raw();
    if (ref && ref->parent != m_node)
        domError(QStringLiteral("the reference node is not a child of this node"));
    if (ref == c)
        return TDomNode(m_core, c);
    if (c->parent)
        xmlUnlinkNode(c);
    linkBefore(m_node, c, ref);
    afterLink(m_node, c);
    return TDomNode(m_core, c);
}

TDomNode TDomNode::RemoveChild(const TDomNode &child)
{
    xmlNodePtr c = child.Raw();
    if (!m_node || !c || c->parent != m_node || c->type == XML_ATTRIBUTE_NODE)
        domError(QStringLiteral("the node to remove is not a child of this node"));
    xmlUnlinkNode(c);
    m_core->orphans.push_back(c);
    return child;
}

TDomNode TDomNode::ReplaceChild(const TDomNode &newChild, const TDomNode &oldChild)
{
    xmlNodePtr old = oldChild.Raw();
    if (!m_node || !old || old->parent != m_node || old->type == XML_ATTRIBUTE_NODE)
        domError(QStringLiteral("the node to replace is not a child of this node"));
    xmlNodePtr c = prepareChild(*this, newChild, old);
    if (c == old)
        return oldChild;
    if (c->parent)
        xmlUnlinkNode(c);
    linkBefore(m_node, c, old);
    xmlUnlinkNode(old);
    m_core->orphans.push_back(old);
    afterLink(m_node, c);
    return oldChild;
}

TDomNode TDomNode::CloneNode(bool deep) const
{
    if (!m_node)
        return TDomNode();
    if (m_node->type == XML_DOCUMENT_NODE || m_node->type == XML_DTD_NODE)
        domError(QStringLiteral("the node \"%1\" cannot be cloned").arg(NodeName()));
    xmlNodePtr copy = xmlDocCopyNode(m_node, m_node->doc, deep ? 1 : 2);
    if (!copy)
        domError(QStringLiteral("the node could not be copied"));
    m_core->orphans.push_back(copy);
    return TDomNode(m_core, copy);
}

TDomNode TDomNode::AddElement(const QString &name)
{
    if (!m_node)
        domError(QStringLiteral("empty node"));
    if (!validName(name))
        domError(QStringLiteral("invalid element name \"%1\"").arg(name));
    xmlNodePtr e = xmlNewDocNode(m_node->doc, nullptr, X(name.toUtf8().constData()), nullptr);
    if (!e)
        domError(QStringLiteral("out of memory"));
    m_core->orphans.push_back(e);
    return AppendChild(TDomNode(m_core, e));
}

namespace {

// A text node holding `text`. A short text is kept inside the node, in the two pointer fields a
// text node leaves unused, as the parser keeps short texts; a pooled one in the document's
// dictionary. libxml2 frees only content that is neither inside the node nor in the dictionary.
static_assert(offsetof(xmlNode, nsDef) == offsetof(xmlNode, properties) + sizeof(void *),
              "a text node's unused pointer fields hold a short text");

xmlNodePtr newStoredText(xmlDocPtr doc, const char *text, int length, bool pooled)
{
    const bool inside = length < static_cast<int>(2 * sizeof(void *));
    const xmlChar *shared = nullptr;
    if (!inside) {
        if (!pooled || !doc || !doc->dict)
            return xmlNewDocTextLen(doc, X(text), length);
        shared = xmlDictLookup(doc->dict, X(text), length);
        if (!shared)
            return nullptr;
    }
    auto *t = static_cast<xmlNodePtr>(xmlMalloc(sizeof(xmlNode)));
    if (!t)
        return nullptr;
    std::memset(t, 0, sizeof(xmlNode));
    t->type = XML_TEXT_NODE;
    t->name = xmlStringText;
    t->doc = doc;
    if (shared) {
        t->content = const_cast<xmlChar *>(shared);
        return t;
    }
    auto *content = reinterpret_cast<xmlChar *>(&t->properties);
    std::memcpy(content, text, static_cast<size_t>(length));
    content[length] = 0;
    t->content = content;
    return t;
}

int textLength(const char *text, qsizetype length)
{
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (n > static_cast<size_t>(std::numeric_limits<int>::max()))
        domError(QStringLiteral("text too long"));
    return static_cast<int>(n);
}

} // namespace

void TDomNode::SetAttributeUtf8(const char *name, const char *value, qsizetype length, bool pooled, bool transient)
{
    if (!m_node || m_node->type != XML_ELEMENT_NODE)
        domError(QStringLiteral("attribute \"%1\" set on a node that is no element").arg(QString::fromUtf8(name)));
    const int n = textLength(value, length);
    for (xmlAttrPtr a = m_node->properties; a; a = a->next) {
        // A prefixed attribute never has an unprefixed name.
        if (!(a->ns && a->ns->prefix) && xmlStrEqual(a->name, X(name))) {
            setAttrValue(a, QString::fromUtf8(value, n));
            return;
        }
    }
    xmlDocPtr doc = m_node->doc;
    auto *a = static_cast<xmlAttrPtr>(xmlMalloc(sizeof(xmlAttr)));
    if (!a)
        domError(QStringLiteral("out of memory"));
    std::memset(a, 0, sizeof(xmlAttr));
    a->type = XML_ATTRIBUTE_NODE;
    a->parent = m_node;
    a->doc = doc;
    a->name = doc && doc->dict ? xmlDictLookup(doc->dict, X(name), -1) : xmlStrdup(X(name));
    xmlNodePtr t = a->name ? newStoredText(doc, value, n, pooled) : nullptr;
    if (!t) {
        xmlFreeProp(a);
        domError(QStringLiteral("attribute \"%1\" could not be set").arg(QString::fromUtf8(name)));
    }
    t->parent = reinterpret_cast<xmlNodePtr>(a);
    a->children = a->last = t;
    // Appended last, as the parser and xmlSetProp order attributes.
    if (!m_node->properties) {
        m_node->properties = a;
    } else {
        xmlAttrPtr last = m_node->properties;
        while (last->next)
            last = last->next;
        last->next = a;
        a->prev = last;
    }
    if (!transient && xmlIsID(doc, m_node, a) == 1)
        xmlAddID(nullptr, doc, t->content, a);
}

TDomNode TDomNode::AddElementUtf8(const char *name, const char *text, qsizetype length, bool pooled)
{
    if (!isContainer(m_node) || m_node->type == XML_ENTITY_REF_NODE)
        domError(QStringLiteral("the node \"%1\" cannot have children").arg(NodeName()));
    if (m_node->type == XML_DOCUMENT_NODE)
        return AddElement(QString::fromUtf8(name)); // the root-element rules apply
    xmlNodePtr e = xmlNewDocNode(m_node->doc, nullptr, X(name), nullptr);
    if (!e)
        domError(QStringLiteral("out of memory"));
    linkBefore(m_node, e, nullptr);
    const int n = text ? textLength(text, length) : 0;
    if (n > 0) {
        xmlNodePtr t = newStoredText(m_node->doc, text, n, pooled);
        if (!t)
            domError(QStringLiteral("out of memory"));
        linkBefore(e, t, nullptr);
    }
    return TDomNode(m_core, e);
}

void TDomNode::ClearTextValue()
{
    if (!m_node || (m_node->type != XML_TEXT_NODE && m_node->type != XML_CDATA_SECTION_NODE)) {
        SetNodeValue(QString());
        return;
    }
    // What xmlNodeSetContent does, with the empty text inside the node instead of a copy.
    xmlNodePtr n = m_node;
    if (n->content && n->content != reinterpret_cast<xmlChar *>(&n->properties)
        && !(n->doc && n->doc->dict && xmlDictOwns(n->doc->dict, n->content)))
        xmlFree(n->content);
    if (n->children)
        xmlFreeNodeList(n->children);
    n->children = n->last = nullptr;
    n->properties = nullptr;
    n->nsDef = nullptr;
    n->content = reinterpret_cast<xmlChar *>(&n->properties);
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
// TDomNodeList
// ---------------------------------------------------------------------------------------------

TDomNodeList::TDomNodeList(TXmlDocCorePtr core, std::vector<xmlNodePtr> nodes)
    : m_core(std::move(core)), m_nodes(std::move(nodes)), m_valid(true)
{
}

TDomNode TDomNodeList::Item(int index) const
{
    if (index < 0 || index >= Length())
        return TDomNode();
    return TDomNode(m_core, m_nodes[static_cast<size_t>(index)]);
}

QList<TDomNode> TDomNodeList::Nodes() const
{
    QList<TDomNode> out;
    for (xmlNodePtr n : m_nodes)
        out.append(TDomNode(m_core, n));
    return out;
}

// ---------------------------------------------------------------------------------------------
// TXMLDocument
// ---------------------------------------------------------------------------------------------

namespace {

QString declaredEncoding(const QByteArray &head)
{
    static const QRegularExpression re(QStringLiteral("^\\s*<\\?xml[^>]*?encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    const auto m = re.match(QString::fromLatin1(head.left(200)));
    return m.hasMatch() ? m.captured(1) : QString();
}

thread_local const TXmlLoadLimits *t_loadLimits = nullptr;

// The bounds of one parse, checked from the parser's own callbacks.
struct TLimitedParse {
    TXmlLoadLimits limits;
    qint64 nodes = 0;
    QString refusal;
    startElementNsSAX2Func start = nullptr;
    charactersSAXFunc characters = nullptr;
    cdataBlockSAXFunc cdata = nullptr;
};
thread_local TLimitedParse *t_limitedParse = nullptr;

bool countNodes(xmlParserCtxtPtr ctxt, qint64 count)
{
    TLimitedParse &p = *t_limitedParse;
    if (!p.refusal.isEmpty())
        return false;
    p.nodes += count;
    if (p.limits.maxNodes > 0 && p.nodes > p.limits.maxNodes) {
        p.refusal = QStringLiteral("ノードが多すぎます（%1個まで、%2行目）。").arg(p.limits.maxNodes).arg(xmlSAX2GetLineNumber(ctxt));
        xmlStopParser(ctxt);
        return false;
    }
    return true;
}

void limitedStartElement(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
                         int nbNamespaces, const xmlChar **namespaces, int nbAttributes, int nbDefaulted,
                         const xmlChar **attributes)
{
    const auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    TLimitedParse &p = *t_limitedParse;
    if (!p.refusal.isEmpty())
        return;
    if (p.limits.maxAttributesPerElement > 0 && nbAttributes > p.limits.maxAttributesPerElement) {
        p.refusal = QStringLiteral("要素「%1」の属性が多すぎます（%2個まで、%3行目）。")
                        .arg(QString::fromUtf8(reinterpret_cast<const char *>(localname)))
                        .arg(p.limits.maxAttributesPerElement)
                        .arg(xmlSAX2GetLineNumber(ctxt));
        xmlStopParser(ctxt);
        return;
    }
    if (!countNodes(ctxt, 1 + static_cast<qint64>(nbAttributes)))
        return;
    p.start(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
}

void limitedCharacters(void *ctx, const xmlChar *text, int length)
{
    if (countNodes(static_cast<xmlParserCtxtPtr>(ctx), 1))
        t_limitedParse->characters(ctx, text, length);
}

void limitedCData(void *ctx, const xmlChar *text, int length)
{
    if (countNodes(static_cast<xmlParserCtxtPtr>(ctx), 1))
        t_limitedParse->cdata(ctx, text, length);
}

// The refusal of the first start tag with more than `most` attributes, found by a look over the
// bytes before the parser reads them (the parser's own check of an element's attributes for
// repeated names takes time that grows with their square). Only for encodings in which markup
// is ASCII (UTF-8, Shift_JIS, EUC-JP and the like); empty when every tag is within the bound.
QString attributeRefusal(const QByteArray &bytes, int most)
{
    const char *b = bytes.constData();
    const qsizetype n = bytes.size();
    if (n >= 2 && (b[0] == '\0' || b[1] == '\0' || static_cast<unsigned char>(b[0]) >= 0xFE))
        return {}; // UTF-16 or UTF-32: the parser's own check counts them
    auto skipTo = [&](qsizetype from, const char *end) {
        const qsizetype at = bytes.indexOf(end, from);
        return at < 0 ? n : at + static_cast<qsizetype>(std::strlen(end));
    };
    qsizetype i = 0;
    while (i < n) {
        const char *lt = static_cast<const char *>(std::memchr(b + i, '<', static_cast<size_t>(n - i)));
        if (!lt)
            break;
        i = lt - b;
        if (i + 1 >= n)
            break;
        const char next = b[i + 1];
        if (next == '!') {
            if (bytes.mid(i, 4) == "<!--") {
                i = skipTo(i + 4, "-->");
            } else if (bytes.mid(i, 9) == "<![CDATA[") {
                i = skipTo(i + 9, "]]>");
            } else {
                // A declaration; the document type may hold an internal subset in brackets.
                int depth = 0;
                char quote = 0;
                for (++i; i < n; ++i) {
                    const char ch = b[i];
                    if (quote) {
                        if (ch == quote)
                            quote = 0;
                    } else if (ch == '"' || ch == '\'') {
                        quote = ch;
                    } else if (ch == '[') {
                        ++depth;
                    } else if (ch == ']') {
                        --depth;
                    } else if (ch == '>' && depth <= 0) {
                        ++i;
                        break;
                    }
                }
            }
            continue;
        }
        if (next == '?') {
            i = skipTo(i + 2, "?>");
            continue;
        }
        const qsizetype start = i;
        int count = 0;
        char quote = 0;
        for (++i; i < n; ++i) {
            const char ch = b[i];
            if (quote) {
                if (ch == quote)
                    quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '=') {
                ++count;
            } else if (ch == '>') {
                break;
            }
        }
        if (count > most) {
            qsizetype nameEnd = start + 1;
            while (nameEnd < n && nameEnd - start < 200 && !std::strchr(" \t\r\n/>", b[nameEnd]))
                ++nameEnd;
            const int line = 1 + static_cast<int>(std::count(b, b + start, '\n'));
            return QStringLiteral("要素「%1」の属性が多すぎます（%2個まで、%3行目）。")
                .arg(QString::fromUtf8(b + start + 1, nameEnd - start - 1))
                .arg(most)
                .arg(line);
        }
    }
    return {};
}

xmlDocPtr parseBytes(const QByteArray &bytes, const QString &url, const char *forcedEncoding,
                     TXmlBlanks blanks, const QString &what)
{
    XmlLayerStartup();
    if (t_loadLimits && t_loadLimits->maxAttributesPerElement > 0) {
        const QString refusal = attributeRefusal(bytes, t_loadLimits->maxAttributesPerElement);
        if (!refusal.isEmpty())
            throw TQError(QStringLiteral("XMLの読み込みを中止しました。") + what + QStringLiteral("\r\n") + refusal);
    }
    TXmlErrorCapture capture;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw TQError(QStringLiteral("out of memory"));
    int options = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;
    if (blanks == TXmlBlanks::Drop)
        options |= XML_PARSE_NOBLANKS;
    // The base is a file URL: libxml2 reads a raw path with "#", "?" or "%" as URL parts.
    const QByteArray urlBytes = url.isEmpty() ? QByteArray() : XmlFileUrl(url);
    struct TEncodingScope {
        QByteArray saved = t_parseEncoding;
        ~TEncodingScope() { t_parseEncoding = saved; }
    } encodingScope;
    t_parseEncoding = declaredEncoding(bytes).toLatin1();
    TLimitedParse limited;
    struct TLimitedScope {
        TLimitedParse *saved = t_limitedParse;
        ~TLimitedScope() { t_limitedParse = saved; }
    } limitedScope;
    if (t_loadLimits && ctxt->sax && ctxt->sax->startElementNs) {
        limited.limits = *t_loadLimits;
        limited.start = ctxt->sax->startElementNs;
        limited.characters = ctxt->sax->characters;
        limited.cdata = ctxt->sax->cdataBlock;
        ctxt->sax->startElementNs = limitedStartElement;
        if (limited.characters)
            ctxt->sax->characters = limitedCharacters;
        if (limited.cdata)
            ctxt->sax->cdataBlock = limitedCData;
        t_limitedParse = &limited;
    }
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.constData(), static_cast<int>(bytes.size()),
                                      url.isEmpty() ? nullptr : urlBytes.constData(), forcedEncoding, options);
    if (!limited.refusal.isEmpty()) {
        if (doc)
            xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        throw TQError(QStringLiteral("XMLの読み込みを中止しました。") + what + QStringLiteral("\r\n") + limited.refusal);
    }
    if (!doc) {
        QString msg = capture.Text();
        if (msg.isEmpty()) {
            xmlErrorPtr e = xmlCtxtGetLastError(ctxt);
            msg = e && e->message ? QString::fromUtf8(e->message).trimmed() : QStringLiteral("parse error");
        }
        xmlFreeParserCtxt(ctxt);
        throw TQError(QStringLiteral("XMLの解析に失敗しました。") + what + QStringLiteral("\r\n") + msg);
    }
    xmlFreeParserCtxt(ctxt);
    if (blanks == TXmlBlanks::Drop)
        stripBlanks(reinterpret_cast<xmlNodePtr>(doc), false);
    return doc;
}

} // namespace

TXmlLoadLimitsScope::TXmlLoadLimitsScope(const TXmlLoadLimits &limits) : m_saved(t_loadLimits), m_limits(limits)
{
    t_loadLimits = &m_limits;
}

TXmlLoadLimitsScope::~TXmlLoadLimitsScope() { t_loadLimits = m_saved; }

TXMLDocument::TXMLDocument() { XmlLayerStartup(); }

TXMLDocument::~TXMLDocument() = default;

void TXMLDocument::LoadFromFile(const QString &fileName, TXmlBlanks blanks)
{
    const QFileInfo fi(fileName);
    QFile f(fileName);
    if (!fi.isFile() || !f.open(QIODevice::ReadOnly))
        throw TQError(QStringLiteral("XMLファイルを開けません。[") + fileName + QStringLiteral("]"));
    const QByteArray bytes = f.readAll();
    f.close();
    LoadFromFileContent(bytes, fileName, blanks);
}

void TXMLDocument::LoadFromFileContent(const QByteArray &bytes, const QString &fileName, TXmlBlanks blanks)
{
    const QFileInfo fi(fileName);
    const QString absolute = fi.absoluteFilePath();
    RootGuard root(fi.absolutePath());
    xmlDocPtr doc = parseBytes(bytes, absolute, nullptr, blanks, QStringLiteral("[") + fileName + QStringLiteral("]"));
    AdoptRawDoc(doc, fileName);
}

void TXMLDocument::LoadFromXML(const QString &text, const QString &baseFolder, TXmlBlanks blanks)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString declared = declaredEncoding(bytes);
    RootGuard root(baseFolder);
    const QString url = baseFolder.isEmpty() ? QString() : QDir(baseFolder).absoluteFilePath(QStringLiteral("document.xml"));
    xmlDocPtr doc = parseBytes(bytes, url, "UTF-8", blanks, QString());
    // Keep the declared encoding for a later plain save (the text itself was Unicode).
    if (doc->encoding)
        xmlFree(const_cast<xmlChar *>(doc->encoding));
    doc->encoding = declared.isEmpty() ? nullptr : xmlStrdup(X(declared.toUtf8().constData()));
    AdoptRawDoc(doc);
}

void TXMLDocument::LoadFromBytes(const QByteArray &bytes, const QString &baseFolder, TXmlBlanks blanks)
{
    RootGuard root(baseFolder);
    const QString url = baseFolder.isEmpty() ? QString() : QDir(baseFolder).absoluteFilePath(QStringLiteral("document.xml"));
    AdoptRawDoc(parseBytes(bytes, url, nullptr, blanks, QString()));
}

// ---------------------------------------------------------------------------------------------
// TXmlReadAhead
// ---------------------------------------------------------------------------------------------

struct TXmlReadAhead::Impl {
    std::mutex lock;
    int started = 0;
    std::map<QString, std::future<std::unique_ptr<TXMLDocument>>> reads;
};

TXmlReadAhead::TXmlReadAhead() : m_impl(std::make_unique<Impl>()) {}

TXmlReadAhead::~TXmlReadAhead()
{
    for (auto &[file, read] : m_impl->reads)
        if (read.valid())
            read.wait();
}

void TXmlReadAhead::Start(const QString &fileName)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    if (m_impl->started >= kMaxReads || m_impl->reads.count(fileName))
        return;
    try {
        m_impl->reads[fileName] = std::async(std::launch::async, [fileName]() -> std::unique_ptr<TXMLDocument> {
            auto doc = std::make_unique<TXMLDocument>();
            try {
                doc->LoadFromFile(fileName);
            } catch (const std::exception &) {
                return nullptr;
            }
            return doc;
        });
        ++m_impl->started;
    } catch (const std::system_error &) {
        m_impl->reads.erase(fileName); // no thread to be had: the file is read when needed
    }
}

std::unique_ptr<TXMLDocument> TXmlReadAhead::Take(const QString &fileName)
{
    std::future<std::unique_ptr<TXMLDocument>> read;
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        const auto found = m_impl->reads.find(fileName);
        if (found == m_impl->reads.end() || !found->second.valid())
            return nullptr;
        read = std::move(found->second);
    }
    return read.get();
}

// ---------------------------------------------------------------------------------------------

bool TXMLDocument::Active() const { return m_core && m_core->doc; }

void TXMLDocument::SetActive(bool active)
{
    if (active)
        ensureCore();
    else
        m_core.reset();
}

void TXMLDocument::NewDocument(const QString &version, const QString &encoding)
{
    xmlDocPtr doc = xmlNewDoc(X(version.isEmpty() ? "1.0" : version.toUtf8().constData()));
    if (!doc)
        throw TQError(QStringLiteral("out of memory"));
    if (!encoding.isEmpty())
        doc->encoding = xmlStrdup(X(encoding.toUtf8().constData()));
    AdoptRawDoc(doc);
}

QString TXMLDocument::Version() const { return Active() ? Q(m_core->doc->version) : QString(); }

void TXMLDocument::SetVersion(const QString &version)
{
    xmlDocPtr d = ensureCore()->doc;
    if (d->version)
        xmlFree(const_cast<xmlChar *>(d->version));
    d->version = xmlStrdup(X(version.toUtf8().constData()));
}

QString TXMLDocument::Encoding() const { return Active() ? Q(m_core->doc->encoding) : QString(); }

void TXMLDocument::SetEncoding(const QString &encoding)
{
    xmlDocPtr d = ensureCore()->doc;
    if (d->encoding)
        xmlFree(const_cast<xmlChar *>(d->encoding));
    d->encoding = encoding.isEmpty() ? nullptr : xmlStrdup(X(encoding.toUtf8().constData()));
}

QString TXMLDocument::FileName() const { return m_fileName; }

TDomNode TXMLDocument::DocumentNode() const
{
    return Active() ? TDomNode(m_core, reinterpret_cast<xmlNodePtr>(m_core->doc)) : TDomNode();
}

TDomNode TXMLDocument::DocumentElement() const
{
    return Active() ? TDomNode(m_core, xmlDocGetRootElement(m_core->doc)) : TDomNode();
}

TDomNode TXMLDocument::SetDocumentElement(const TDomNode &element)
{
    ensureCore();
    if (!element || element.Raw()->type != XML_ELEMENT_NODE)
        throw TQError(QStringLiteral("the document element must be an element"));
    TDomNode docNode = DocumentNode();
    TDomNode old = DocumentElement();
    if (old)
        return old == element ? old : (docNode.ReplaceChild(element, old), DocumentElement());
    return docNode.AppendChild(element);
}

TDomNode TXMLDocument::CreateElement(const QString &name)
{
    auto core = ensureCore();
    if (!validName(name))
        throw TQError(QStringLiteral("invalid element name \"%1\"").arg(name));
    xmlNodePtr e = xmlNewDocNode(core->doc, nullptr, X(name.toUtf8().constData()), nullptr);
    if (!e)
        throw TQError(QStringLiteral("out of memory"));
    core->orphans.push_back(e);
    return TDomNode(core, e);
}

TDomNode TXMLDocument::CreateTextNode(const QString &text)
{
    auto core = ensureCore();
    xmlNodePtr n = xmlNewDocText(core->doc, X(text.toUtf8().constData()));
    if (!n)
        throw TQError(QStringLiteral("out of memory"));
    core->orphans.push_back(n);
    return TDomNode(core, n);
}

TDomNode TXMLDocument::CreateCDataSection(const QString &text)
{
    auto core = ensureCore();
    const QByteArray b = text.toUtf8();
    xmlNodePtr n = xmlNewCDataBlock(core->doc, X(b.constData()), static_cast<int>(b.size()));
    if (!n)
        throw TQError(QStringLiteral("out of memory"));
    core->orphans.push_back(n);
    return TDomNode(core, n);
}

TDomNode TXMLDocument::CreateComment(const QString &text)
{
    auto core = ensureCore();
    xmlNodePtr n = xmlNewDocComment(core->doc, X(text.toUtf8().constData()));
    if (!n)
        throw TQError(QStringLiteral("out of memory"));
    core->orphans.push_back(n);
    return TDomNode(core, n);
}

TDomNode TXMLDocument::CreateProcessingInstruction(const QString &target, const QString &data)
{
    auto core = ensureCore();
    if (!validName(target))
        throw TQError(QStringLiteral("invalid processing instruction target \"%1\"").arg(target));
    xmlNodePtr n = xmlNewDocPI(core->doc, X(target.toUtf8().constData()), X(data.toUtf8().constData()));
    if (!n)
        throw TQError(QStringLiteral("out of memory"));
    core->orphans.push_back(n);
    return TDomNode(core, n);
}

TDomNode TXMLDocument::ImportNode(const TDomNode &node, bool deep)
{
    auto core = ensureCore();
    if (!node)
        return TDomNode();
    const auto t = node.Raw()->type;
    if (t == XML_DOCUMENT_NODE || t == XML_DTD_NODE)
        throw TQError(QStringLiteral("the node \"%1\" cannot be imported").arg(node.NodeName()));
    xmlNodePtr copy = xmlDocCopyNode(node.Raw(), core->doc, deep ? 1 : 2);
    if (!copy)
        throw TQError(QStringLiteral("the node could not be copied"));
    core->orphans.push_back(copy);
    return TDomNode(core, copy);
}

TDomNode TXMLDocument::AdoptNode(const TDomNode &node)
{
    auto core = ensureCore();
    if (!node)
        return TDomNode();
    xmlNodePtr n = node.Raw();
    if (n->type != XML_ELEMENT_NODE)
        throw TQError(QStringLiteral("the node \"%1\" cannot be adopted").arg(node.NodeName()));
    if (n->doc == core->doc)
        return TDomNode(core, n);
    // A node the source keeps for freeing (unlinked once, or holding such a node) is copied:
    // the source would free it again.
    if (const TXmlDocCorePtr &source = node.Core()) {
        for (xmlNodePtr kept : source->orphans)
            for (xmlNodePtr up = kept; up; up = up->parent)
                if (up == n)
                    return ImportNode(node, true);
    }
    // Unlinks the node and rebinds its names, texts and namespaces to this document.
    if (xmlDOMWrapAdoptNode(nullptr, n->doc, n, core->doc, nullptr, 0) != 0)
        throw TQError(QStringLiteral("the node could not be adopted"));
    core->orphans.push_back(n);
    return TDomNode(core, n);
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

void TXMLDocument::AdoptRawDoc(xmlDocPtr doc, const QString &fileName)
{
    m_core = doc ? std::make_shared<TXmlDocCore>(doc) : nullptr;
    m_fileName = fileName;
}

xmlDocPtr TXMLDocument::RawDoc() const { return m_core ? m_core->doc : nullptr; }

TXmlDocCorePtr TXMLDocument::ensureCore()
{
    if (!Active())
        NewDocument(QStringLiteral("1.0"), QString());
    return m_core;
}

// ---------------------------------------------------------------------------------------------
// Node list and node wrappers
// ---------------------------------------------------------------------------------------------

TCustomNodeList::TCustomNodeList(const TDomNodeList &list) : m_list(list) {}

int TCustomNodeList::GetCount() { return m_list.IsNull() ? -1 : m_list.Length(); }

bool TCustomNodeList::Next()
{
    if (m_list.IsNull() || m_index + 1 >= m_list.Length())
        return false;
    ++m_index;
    return true;
}

QString TCustomNodeList::GetAttribute(const QString &name)
{
    try {
        return GetNode().GetAttribute(name);
    } catch (...) {
        return QString();
    }
}

void TCustomNodeList::SetAttribute(const QString &name, const QString &value)
{
    try {
        TDomNode n = GetNode();
        if (n.HasAttribute(name))
            n.SetAttribute(name, value);
    } catch (...) {
    }
}

QString TCustomNodeList::GetText() { return GetNode().Text(); }

void TCustomNodeList::Reset() { m_index = -1; }

TDomNode TCustomNodeList::GetNode() { return m_list.Item(m_index); }

ICustomNodePtr TCustomNodeList::GetCustomNode() { return std::make_shared<TCustomNode>(GetNode()); }

TCustomNode::TCustomNode(const TDomNode &node) : m_node(node) {}

QString TCustomNode::GetAttribute(const QString &name)
{
    try {
        return m_node.GetAttribute(name);
    } catch (...) {
        return QString();
    }
}

void TCustomNode::SetAttribute(const QString &name, const QString &value)
{
    try {
        if (m_node.HasAttribute(name))
            m_node.SetAttribute(name, value);
    } catch (...) {
    }
}

namespace {

// Builds an unlinked element of the node's document with the "name=value" lines as attributes.
TDomNode buildElement(const TXmlDocCorePtr &core, const QString &name, const QStringList &lines)
{
    if (!core || !core->doc || !validName(name))
        return TDomNode();
    xmlNodePtr e = xmlNewDocNode(core->doc, nullptr, X(name.toUtf8().constData()), nullptr);
    if (!e)
        return TDomNode();
    core->orphans.push_back(e);
    TDomNode element(core, e);
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString attr = line.left(eq).trimmed();
        if (attr.isEmpty())
            continue;
        element.SetAttribute(attr, line.mid(eq + 1).trimmed());
    }
    return element;
}

} // namespace

ICustomNodePtr TCustomNode::AddChild(const QString &name, const QStringList &attributes)
{
    try {
        if (!m_node)
            return nullptr;
        TDomNode e = buildElement(m_node.Core(), name, attributes);
        if (!e)
            return nullptr;
        return std::make_shared<TCustomNode>(m_node.AppendChild(e));
    } catch (...) {
        return nullptr;
    }
}

TDomNode TCustomNode::GetNode() { return m_node; }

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

ICustomNodeListPtr CreateNodeList(const TDomNodeList &list) { return std::make_shared<TCustomNodeList>(list); }

TDomNode CreateElementWithAttributes(TXMLDocument &doc, const QString &name, const QStringList &attributes)
{
    try {
        if (!doc.Active())
            doc.SetActive(true);
        return buildElement(doc.Core(), name, attributes);
    } catch (...) {
        return TDomNode();
    }
}

QString GetNodeAttribute(TXMLDocument &doc, const TDomNode &node, const QString &name)
{
    Q_UNUSED(doc);
    try {
        return node.GetAttribute(name);
    } catch (...) {
        return QString();
    }
}

namespace {

// Merges the element children of `source` below the target, level by level.
void mergeLevel(TXMLDocument &doc, const TDomNode &target, const TDomNode &source,
                const QString &parentPath, int depth)
{
    for (const TDomNode &child : source.ChildElements()) {
        if (!child.HasAttribute(QStringLiteral("name")))
            throw TQError(QStringLiteral("a node without a name attribute"));
        const QString step = child.NodeName() + QStringLiteral("[@name=") +
                             XPathLiteral(child.GetAttribute(QStringLiteral("name"))) + u']';
        const QString path = depth == 0 ? step : parentPath + u'/' + step;
        if (SelectNodesCore(doc, target, path).Length() == 0) {
            TDomNode parent = depth == 0 ? target : SelectNodesCore(doc, target, parentPath).Item(0);
            if (!parent)
                throw TQError(QStringLiteral("the parent of a merged node is missing"));
            parent.AppendChild(child.CloneNode(false));
        }
        mergeLevel(doc, target, child, path, depth + 1);
    }
}

} // namespace

bool MergeNamedTrees(TXMLDocument &doc, const ICustomNodeListPtr &list)
{
    try {
        if (!list)
            return false;
        list->Reset();
        if (!list->Next())
            return true;
        const TDomNode target = list->GetNode();
        if (!target)
            return false;
        while (list->Next()) {
            const TDomNode source = list->GetNode();
            if (!source)
                return false;
            mergeLevel(doc, target, source, QString(), 0);
        }
        return true;
    } catch (...) {
        return false;
    }
}

xmlNodePtr NextInSubtree(xmlNodePtr node, xmlNodePtr top, bool descend)
{
    if (descend && node->children)
        return node->children;
    while (node && node != top && !node->next)
        node = node->parent;
    return node && node != top ? node->next : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TQXmlDocument
// ---------------------------------------------------------------------------------------------

TQXmlDocument::TQXmlDocument() = default;

bool TQXmlDocument::SelectList(const QString &xpath)
{
    try {
        m_rootNodeList = SelectNodesCore(*this, DocumentNode(), xpath);
        return true;
    } catch (...) {
        return false;
    }
}

TDomNodeList TQXmlDocument::GetRootNodeList() const { return m_rootNodeList; }

TDomNode TQXmlDocument::GetNode(int index) const { return m_rootNodeList.Item(index); }

QString TQXmlDocument::GetAttributeText(const TDomNode &node, const QString &name) const
{
    try {
        return node.GetAttribute(name);
    } catch (...) {
        return QString();
    }
}

int TQXmlDocument::GetAttributeValue(const TDomNode &node, const QString &name) const
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = GetAttributeText(node, name);
    if (!decimal.match(text).hasMatch())
        return 0;
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

TDomNode TQXmlDocument::NewElement(const QString &name, const QString &name1, const QString &value1,
                                   const QString &name2, const QString &value2, const QString &name3,
                                   const QString &value3, const QString &name4, const QString &value4,
                                   const QString &name5, const QString &value5, const QString &name6,
                                   const QString &value6)
{
    try {
        TDomNode e = CreateElement(name);
        const QString pairs[6][2] = {{name1, value1}, {name2, value2}, {name3, value3},
                                     {name4, value4}, {name5, value5}, {name6, value6}};
        for (const auto &p : pairs)
            if (!p[0].isEmpty())
                e.SetAttribute(p[0], p[1]);
        return e;
    } catch (...) {
        return TDomNode();
    }
}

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
