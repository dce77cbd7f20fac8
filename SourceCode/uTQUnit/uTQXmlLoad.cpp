// Loading in the XML layer: start-up of the libraries, the guarded loader of outside DTDs and
// entities, file URLs, message capture, the parse with its bounds and the reads ahead.
#include "uTQXmlLoad.h"
#include "uTQXmlMeter.h"
#include "uTQXmlPrivate.h"


#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <cerrno>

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
#include <vector>
#include <cstdint>

#include "uTQError.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

using namespace xmllayer;

namespace {

// ---- error capture ---------------------------------------------------------------------------

thread_local TXmlErrorCapture *t_capture = nullptr;
thread_local QByteArray t_pending;   // generic messages arrive in pieces

} // namespace

void TXmlErrorSink::push(const QString &message)
{
    const QString m = message.trimmed();
    // Repeated messages (one per nested entity, say) are kept once.
    if (!m.isEmpty() && t_capture && t_capture->m_messages.size() < 50 &&
        !t_capture->m_messages.contains(m))
        t_capture->m_messages.append(m);
}

void TXmlErrorSink::structured(void *, xmlErrorPtr err)
{
    if (!err)
        return;
    QString m = QString::fromUtf8(err->message ? err->message : "unknown error").trimmed();
    // A document whose characters cannot be read is told in the program's own words: the person
    // who made it reads this, not the reader's English.
    if (err->code == XML_ERR_UNSUPPORTED_ENCODING || err->code == XML_ERR_UNKNOWN_ENCODING ||
        err->code == XML_I18N_NO_HANDLER || err->code == XML_I18N_NO_NAME) {
        const QString name = QString::fromUtf8(err->str1 ? err->str1 : "").trimmed();
        m = name.isEmpty() ? QStringLiteral("宣言された文字コードは読み込めません。")
                           : QStringLiteral("宣言された文字コード「%1」は読み込めません。").arg(name);
    } else if (err->code == XML_ERR_INVALID_ENCODING || err->code == XML_I18N_CONV_FAILED ||
               (err->code == XML_ERR_INVALID_CHAR && m.startsWith(QLatin1String("Input is not proper UTF-8")))) {
        m = QStringLiteral("宣言された文字コードで読めない文字があります（文字コードの宣言が内容と合っていません）。");
    } else {
        m.clear();
    }
    if (!m.isEmpty()) {
        if (err->file && err->line > 0)
            m += QStringLiteral("（%1、%2行目）").arg(QString::fromUtf8(err->file)).arg(err->line);
        else if (err->line > 0)
            m += QStringLiteral("（%1行目）").arg(err->line);
        push(m);
        return;
    }
    m = QString::fromUtf8(err->message ? err->message : "unknown error").trimmed();
    if (err->file && err->line > 0)
        m += QStringLiteral(" (%1, line %2)").arg(QString::fromUtf8(err->file)).arg(err->line);
    else if (err->line > 0)
        m += QStringLiteral(" (line %1)").arg(err->line);
    push(m);
}

void TXmlErrorSink::generic(void *, const char *msg, ...)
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
    // Also false when the file has grown past the bound while read.
    const bool ok = ReadDescriptorWhole(fd, bytes, limit) == 0;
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
        XmlMeterInstall();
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
// Attribute values seen once, by hash (a slot per hash, the latest wins): a value found here again
// is taken into the document's dictionary, so that the values a document repeats (field names,
// kinds, locations) are held once, while one met only once costs no dictionary entry.
class TSeenValues {
public:
    // true when the value was seen before (it is noted either way).
    bool SeenBefore(const xmlChar *value, int length)
    {
        if (m_slots.empty())
            m_slots.assign(kSlots, 0);
        // FNV-1a; 0 marks an empty slot.
        std::uint64_t h = 1469598103934665603ULL;
        for (int i = 0; i < length; ++i)
            h = (h ^ value[i]) * 1099511628211ULL;
        h |= 1;
        std::uint64_t &slot = m_slots[h & (kSlots - 1)];
        const bool seen = slot == h;
        slot = h;
        return seen;
    }

private:
    static constexpr std::size_t kSlots = 1 << 16;
    std::vector<std::uint64_t> m_slots;
};

struct TLimitedParse {
    TXmlLoadLimits limits;
    qint64 nodes = 0;
    QString refusal;
    startElementNsSAX2Func start = nullptr;
    charactersSAXFunc characters = nullptr;
    cdataBlockSAXFunc cdata = nullptr;
    TSeenValues seen;
};

// Values longer than this are text, not names or kinds: not shared.
constexpr int kMaxSharedValueBytes = 256;

// The attribute values of the element just made that were seen before point into the
// document's dictionary instead of a copy of their own (a value held inside its node, or in the
// dictionary already, stays). A dictionary past its bound keeps the copy.
void shareAttributeValues(xmlParserCtxtPtr ctxt, TSeenValues &seen)
{
    const xmlNodePtr element = ctxt->node;
    xmlDictPtr dict = ctxt->dict;
    if (!element || element->type != XML_ELEMENT_NODE || !dict || !element->doc || element->doc->dict != dict)
        return;
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        const xmlNodePtr text = a->children;
        if (!text || text->next || text->type != XML_TEXT_NODE || !text->content ||
            text->content == reinterpret_cast<xmlChar *>(&text->properties) || xmlDictOwns(dict, text->content))
            continue;
        const int length = xmlStrlen(text->content);
        if (length > kMaxSharedValueBytes || !seen.SeenBefore(text->content, length))
            continue;
        const xmlChar *shared = xmlDictLookup(dict, text->content, length);
        if (!shared)
            continue;
        xmlFree(text->content);
        text->content = const_cast<xmlChar *>(shared);
    }
}
thread_local TLimitedParse *t_limitedParse = nullptr;

bool countNodes(xmlParserCtxtPtr ctxt, qint64 count)
{
    TLimitedParse &p = *t_limitedParse;
    if (!p.refusal.isEmpty())
        return false;
    const qint64 before = p.nodes;
    p.nodes += count;
    if (p.limits.stopped && (before >> 12) != (p.nodes >> 12) && p.limits.stopped()) {
        p.refusal = QStringLiteral("読み込みは中止されました（%1行目）。").arg(xmlSAX2GetLineNumber(ctxt));
        xmlStopParser(ctxt);
        return false;
    }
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
    if (p.limits.compact && nbAttributes > 0)
        shareAttributeValues(ctxt, p.seen);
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

constexpr char kOwnDocumentTypeRefusal[] =
    "文書型宣言（DOCTYPE）に宣言または外部DTDの指定があるため読み込みません（%1行目）。"
    "この文書はシステムが書いたものではありません。";

// The document type of a document of the program's own may name its root and nothing else.
void ownInternalSubset(void *ctx, const xmlChar *name, const xmlChar *externalId, const xmlChar *systemId)
{
    const auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    TLimitedParse &p = *t_limitedParse;
    if (!p.refusal.isEmpty())
        return;
    // The parser calls this with the internal subset, when there is one, next in its input.
    const bool subset = ctxt->input && ctxt->input->cur && *ctxt->input->cur == '[';
    if (externalId || systemId || subset) {
        p.refusal = QString::fromUtf8(kOwnDocumentTypeRefusal).arg(xmlSAX2GetLineNumber(ctxt));
        xmlStopParser(ctxt);
        return;
    }
    xmlSAX2InternalSubset(ctx, name, externalId, systemId);
}

// The same rule read from the bytes before the parser gets them (encodings in which markup is
// ASCII): the prolog up to the root element, its document type included. Empty when it holds.
QString ownPrologRefusal(const QByteArray &bytes)
{
    const char *b = bytes.constData();
    const qsizetype n = bytes.size();
    if (n >= 2 && (b[0] == '\0' || b[1] == '\0' || static_cast<unsigned char>(b[0]) >= 0xFE))
        return {}; // UTF-16 or UTF-32: the parser's own callback judges
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    qsizetype i = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < n) {
        if (isSpace(b[i])) {
            ++i;
        } else if (bytes.mid(i, 4) == "<!--") {
            const qsizetype end = bytes.indexOf("-->", i + 4);
            i = end < 0 ? n : end + 3;
        } else if (bytes.mid(i, 2) == "<?") {
            const qsizetype end = bytes.indexOf("?>", i + 2);
            i = end < 0 ? n : end + 2;
        } else if (bytes.mid(i, 9) == "<!DOCTYPE") {
            qsizetype j = i + 9;
            while (j < n && isSpace(b[j]))
                ++j;
            while (j < n && !isSpace(b[j]) && b[j] != '>' && b[j] != '[')
                ++j;
            while (j < n && isSpace(b[j]))
                ++j;
            if (j < n && b[j] == '>')
                return {}; // the root's name only
            return QString::fromUtf8(kOwnDocumentTypeRefusal).arg(1 + std::count(b, b + i, '\n'));
        } else {
            return {}; // the root element (or text the parser refuses)
        }
    }
    return {};
}

// A look over the bytes before the parser reads them, against the bounds of the parse: the first
// start tag with more attributes than the bound, an element given more attribute declarations than
// the bound in the internal DTD subset (libxml2's handling of them takes time that grows with
// their square, and each declared default becomes an attribute of every such element), and more
// nodes (elements, attributes, texts, comments) than the node bound, so that a document past it
// is refused before any of its tree is built. Only for encodings in which markup is ASCII (UTF-8,
// Shift_JIS, EUC-JP and the like); empty when the bytes are within the bounds. The parser's own
// callbacks check again what the look cannot see (entity expansions, UTF-16).
QString scanRefusal(const QByteArray &bytes, const TXmlLoadLimits &limits)
{
    const int most = limits.maxAttributesPerElement;
    const char *b = bytes.constData();
    const qsizetype n = bytes.size();
    if (n >= 2 && (b[0] == '\0' || b[1] == '\0' || static_cast<unsigned char>(b[0]) >= 0xFE))
        return {}; // UTF-16 or UTF-32: the parser's own check counts them
    auto lineAt = [&](qsizetype at) { return 1 + static_cast<int>(std::count(b, b + at, '\n')); };
    auto tooMany = [&](const QByteArray &name, qsizetype at) {
        return QStringLiteral("要素「%1」の属性が多すぎます（%2個まで、%3行目）。")
            .arg(QString::fromUtf8(name))
            .arg(most)
            .arg(lineAt(at));
    };
    auto skipTo = [&](qsizetype from, const char *end) {
        const qsizetype at = bytes.indexOf(end, from);
        return at < 0 ? n : at + static_cast<qsizetype>(std::strlen(end));
    };
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto nameFrom = [&](qsizetype at) {
        qsizetype end = at;
        while (end < n && end - at < 200 && !isSpace(b[end]) && !std::strchr("/>[", b[end]))
            ++end;
        return bytes.mid(at, end - at);
    };
    qint64 nodes = 0;
    auto countNode = [&](qint64 count, qsizetype at) {
        nodes += count;
        if (limits.maxNodes > 0 && nodes > limits.maxNodes)
            return QStringLiteral("ノードが多すぎます（%1個まで、%2行目）。").arg(limits.maxNodes).arg(lineAt(at));
        return QString();
    };
    // The attribute declarations of the internal subset, by element.
    QHash<QByteArray, qint64> declared;
    // One ATTLIST declaration from just after "<!ATTLIST": its element name and the number of its
    // attribute definitions (each ends in exactly one default: #REQUIRED, #IMPLIED or a quoted
    // value, after #FIXED or not). Returns where the declaration ends.
    auto attlist = [&](qsizetype i, QString &refusal) {
        const qsizetype at = i - 9;
        while (i < n && isSpace(b[i]))
            ++i;
        const QByteArray element = nameFrom(i);
        qint64 definitions = 0;
        char quote = 0;
        for (; i < n; ++i) {
            const char ch = b[i];
            if (quote) {
                if (ch == quote) {
                    quote = 0;
                    ++definitions;
                }
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '#' && (bytes.mid(i, 9) == "#REQUIRED" || bytes.mid(i, 8) == "#IMPLIED")) {
                ++definitions;
            } else if (ch == '>') {
                ++i;
                break;
            }
        }
        qint64 &count = declared[element];
        count += definitions;
        if (most > 0 && count > most)
            refusal = tooMany(element, at);
        return i;
    };
    // Where the declaration at `i` ("<!...") ends, quoted text skipped; the document type's internal
    // subset (withSubset) is read through `subset`.
    std::function<qsizetype(qsizetype, QString &)> subset;
    auto declarationEnd = [&](qsizetype i, QString &refusal, bool withSubset) {
        char quote = 0;
        for (++i; i < n && refusal.isEmpty(); ++i) {
            const char ch = b[i];
            if (quote) {
                if (ch == quote)
                    quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '[' && withSubset) {
                i = subset(i + 1, refusal) - 1;
            } else if (ch == '>') {
                return i + 1;
            }
        }
        return i;
    };
    // The internal subset from just after "[": declarations, comments and instructions up to "]".
    subset = [&](qsizetype i, QString &refusal) -> qsizetype {
        while (i < n && refusal.isEmpty()) {
            const char ch = b[i];
            if (ch == ']')
                return i + 1;
            if (ch != '<') {
                ++i;
                continue;
            }
            if (bytes.mid(i, 4) == "<!--") {
                i = skipTo(i + 4, "-->");
            } else if (bytes.mid(i, 2) == "<?") {
                i = skipTo(i + 2, "?>");
            } else if (bytes.mid(i, 9) == "<!ATTLIST") {
                i = attlist(i + 9, refusal);
            } else {
                i = declarationEnd(i, refusal, false);
            }
        }
        return i;
    };
    qsizetype i = 0;
    qsizetype nextStopCheck = 0;
    while (i < n) {
        // A parse to be ended is ended here too, every mebibyte.
        if (limits.stopped && i >= nextStopCheck) {
            if (limits.stopped())
                return QStringLiteral("読み込みは中止されました（%1行目）。").arg(lineAt(i));
            nextStopCheck = i + (1 << 20);
        }
        const char *lt = static_cast<const char *>(std::memchr(b + i, '<', static_cast<size_t>(n - i)));
        // Text before the next markup (or the end) that is not only blanks is a text node.
        const qsizetype textEnd = lt ? lt - b : n;
        for (qsizetype t = i; t < textEnd; ++t)
            if (!isSpace(b[t])) {
                if (QString r = countNode(1, t); !r.isEmpty())
                    return r;
                break;
            }
        if (!lt)
            break;
        i = textEnd;
        if (i + 1 >= n)
            break;
        const char next = b[i + 1];
        if (next == '!') {
            if (bytes.mid(i, 4) == "<!--") {
                if (QString r = countNode(1, i); !r.isEmpty())
                    return r;
                i = skipTo(i + 4, "-->");
            } else if (bytes.mid(i, 9) == "<![CDATA[") {
                if (QString r = countNode(1, i); !r.isEmpty())
                    return r;
                i = skipTo(i + 9, "]]>");
            } else {
                // A declaration; the document type may hold an internal subset in brackets.
                QString refusal;
                i = declarationEnd(i, refusal, true);
                if (!refusal.isEmpty())
                    return refusal;
            }
            continue;
        }
        if (next == '?') {
            i = skipTo(i + 2, "?>");
            continue;
        }
        if (next == '/') {
            i = skipTo(i + 2, ">");
            continue;
        }
        const qsizetype start = i;
        qint64 count = 0;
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
                ++i;
                break;
            }
        }
        if (most > 0 && count > most)
            return tooMany(nameFrom(start + 1), start);
        if (QString r = countNode(1 + count, start); !r.isEmpty())
            return r;
    }
    return {};
}

xmlDocPtr parseBytes(const QByteArray &bytes, const QString &url, const char *forcedEncoding,
                     TXmlBlanks blanks, const QString &what)
{
    XmlLayerStartup();
    if (t_loadLimits && t_loadLimits->stopped && t_loadLimits->stopped())
        throw TQError(QStringLiteral("XMLの読み込みを中止しました。") + what + QStringLiteral("\r\n") +
                      QStringLiteral("読み込みは中止されました。"));
    const bool own = t_loadLimits && t_loadLimits->ownDocument;
    if (own) {
        const QString refusal = ownPrologRefusal(bytes);
        if (!refusal.isEmpty())
            throw TQError(QStringLiteral("XMLの読み込みを中止しました。") + what + QStringLiteral("\r\n") + refusal);
    }
    if (t_loadLimits && (t_loadLimits->maxAttributesPerElement > 0 || t_loadLimits->maxNodes > 0)) {
        const QString refusal = scanRefusal(bytes, *t_loadLimits);
        if (!refusal.isEmpty())
            throw TQError(QStringLiteral("XMLの読み込みを中止しました。") + what + QStringLiteral("\r\n") + refusal);
    }
    TXmlErrorCapture capture;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw TQError(QStringLiteral("out of memory"));
    // The program's own documents take nothing from a DTD.
    int options = own ? XML_PARSE_NONET : XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;
    if (blanks == TXmlBlanks::Drop)
        options |= XML_PARSE_NOBLANKS;
    if (t_loadLimits && t_loadLimits->compact)
        options |= XML_PARSE_COMPACT;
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
        if (own)
            ctxt->sax->internalSubset = ownInternalSubset;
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
        StripBlanks(reinterpret_cast<xmlNodePtr>(doc));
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
    // Read with every read checked: an I/O error is named as a read error, never parsed as a
    // cut-off document.
    QByteArray bytes;
    // A reading that may be ended is ended between pieces of a large file too.
    const bool stoppable = t_loadLimits && t_loadLimits->stopped;
    const int error = ReadDescriptorWhole(f.handle(), bytes, -1, stoppable ? t_loadLimits->stopped : std::function<bool()>());
    if (error == ECANCELED && stoppable)
        throw TQError(QStringLiteral("XMLの読み込みを中止しました。[") + fileName + QStringLiteral("]\r\n") +
                      QStringLiteral("読み込みは中止されました。"));
    if (error)
        throw TQError(QStringLiteral("XMLファイルを読み込めません。[") + fileName + QStringLiteral("]\r\n") +
                      DescribeFileError(error, fileName));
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

TXmlLoadLimits OwnDocumentLimits()
{
    TXmlLoadLimits limits;
    limits.maxAttributesPerElement = kMaxOwnAttributesPerElement;
    limits.maxNodes = kMaxOwnDocumentNodes;
    limits.ownDocument = true;
    return limits;
}

void TXMLDocument::LoadOwnFile(const QString &fileName, std::function<bool()> stopped, bool compact)
{
    TXmlLoadLimits own = OwnDocumentLimits();
    own.stopped = std::move(stopped);
    own.compact = compact;
    const TXmlLoadLimitsScope limits(own);
    LoadFromFile(fileName);
}

void TXMLDocument::LoadOwnFile(const QString &fileName, const TXmlLoadLimits &limits, qint64 maxBytes)
{
    const QFileInfo fi(fileName);
    if (maxBytes > 0 && fi.size() > maxBytes) {
        // Read no further than its head: a document type it declares is the first reason given.
        QFile file(fileName);
        if (file.open(QIODevice::ReadOnly)) {
            const QString refusal = ownPrologRefusal(file.read(64 * 1024));
            if (!refusal.isEmpty())
                throw TQError(QStringLiteral("XMLの読み込みを中止しました。[") + fileName + QStringLiteral("]\r\n") + refusal);
        }
        throw TQError(QStringLiteral("%1 が大きすぎるため読み込みません（%2 バイト、上限 %3 バイト）。")
                          .arg(fi.fileName())
                          .arg(fi.size())
                          .arg(maxBytes));
    }
    TXmlLoadLimits own = limits;
    own.ownDocument = true;
    const TXmlLoadLimitsScope scope(own);
    LoadFromFile(fileName);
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

