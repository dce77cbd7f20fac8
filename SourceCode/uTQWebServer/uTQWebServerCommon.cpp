// The shared tables of the built-in HTTP server, the response builder and the site search.
#include "uTQWebServerCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "uTImageKit5.h"
#include "uTQError.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"
#include "uTQSiteData.h"
#include "uTQXslt.h"

namespace {

const QString kSiteList = QStringLiteral("SITELIST");

// The text after the last ".", lower case; empty when there is none.
QString lowerExtension(const QString &name)
{
    const QString base = ExtractNamePart(name);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : base.mid(dot + 1).toLower();
}

bool isSafeNamePart(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z_-]{1,64}$"));
    return re.match(text).hasMatch();
}

void logError(const IApplicationRunningInfoPtr &log, const QString &text) { AddWebServerError(log, text); }

thread_local TWebErrorScope *t_errorScope = nullptr;

} // namespace

// ---------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------

QString WebParamValue(const TWebParams &params, const QString &name)
{
    for (const auto &p : params)
        if (p.first.compare(name, Qt::CaseInsensitive) == 0)
            return p.second;
    return {};
}

void SetWebParam(TWebParams &params, const QString &name, const QString &value)
{
    for (auto &p : params)
        if (p.first == name) {
            p.second = value;
            return;
        }
    params.append({name, value});
}

TWebRequest TWebRequest::Get(const QByteArray &target, const QByteArray &cookie, const QString &remoteAddress)
{
    TWebRequest r;
    r.target = target;
    r.cookie = cookie;
    r.remoteAddress = remoteAddress;
    return r;
}

std::shared_ptr<TWebFile> TWebFile::Open(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Reads block as usual from here on (O_NONBLOCK only kept a FIFO from hanging the open).
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::shared_ptr<TWebFile> file(new TWebFile);
    file->m_fd = fd;
    file->m_size = st.st_size;
    file->m_path = path;
    return file;
}

TWebFile::~TWebFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray TWebFile::ReadAll() const
{
    QByteArray out;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, offset);
        if (n <= 0)
            break;
        out.append(buffer, n);
        offset += n;
    }
    return out;
}

void TWebResponse::SetHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    headers.append({name, value});
}

QByteArray TWebResponse::Header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QByteArray TWebResponse::Content() const { return file ? file->ReadAll() : body; }

void TWebResponse::Redirect(const QByteArray &location)
{
    status = 302;
    reason.clear();
    SetHeader("Location", location);
}

void TWebResponse::NotFound()
{
    status = 404;
    reason.clear();
    file.reset();
    body.clear();
    contentType.clear();
}

QString HtmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Server errors of one request
// ---------------------------------------------------------------------------------------------

void AddWebServerError(const IApplicationRunningInfoPtr &log, const QString &text)
{
    if (log)
        log->AddServerError(text);
    if (t_errorScope)
        t_errorScope->m_errors.append(text);
}

TWebErrorScope::TWebErrorScope() : m_outer(t_errorScope) { t_errorScope = this; }

TWebErrorScope::~TWebErrorScope() { t_errorScope = m_outer; }

// ---------------------------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------------------------

bool SplitWebPath(const QString &path, QStringList &elements)
{
    elements.clear();
    QString normal = path;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString &e : normal.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (e == QLatin1String(".") || e == QLatin1String("..") || e.contains(QChar(0)))
            return false;
        elements.append(e);
    }
    return true;
}

QString ResolveWebFile(const QString &folder, const QString &relative)
{
    if (folder.isEmpty())
        return {};
    QStringList elements;
    if (!SplitWebPath(relative, elements) || elements.isEmpty())
        return {};
    const QString base = NormalizeLongPath(folder);
    if (base.isEmpty())
        return {};
    const QString found = ResolveStoredPath(base, elements.join(QLatin1Char('/')));
    if (found.isEmpty() || !QFileInfo(found).isFile() || !IsPathInside(base, found))
        return {};
    return found;
}

// ---------------------------------------------------------------------------------------------
// MIME table
// ---------------------------------------------------------------------------------------------

bool TQMimeCom::Load(const QString &path)
{
    try {
        TQXmlDocument doc;
        doc.LoadFromFile(path);
        const TDomNodeList list = SelectNodesCore(doc, doc.DocumentNode(), QStringLiteral("mime/list"));
        for (const TDomNode &n : list.Nodes()) {
            TQMimeInfo info;
            info.kind = doc.GetAttributeValue(n, QStringLiteral("id"));
            info.extension = n.GetAttribute(QStringLiteral("name"));
            info.contentType = n.GetAttribute(QStringLiteral("contenttype"));
            const QString key = info.extension.toLower();
            if (!key.isEmpty() && !m_entries.contains(key))
                m_entries.insert(key, info);
        }
        return true;
    } catch (const std::exception &e) {
        logError(m_log, QStringLiteral("Server side Error TQMimeCom Load ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQMimeCom::Search(const QString &extension, QString &contentType, int &kind) const
{
    const auto it = m_entries.constFind(extension.toLower());
    if (it == m_entries.constEnd()) {
        contentType.clear();
        kind = -1;
        logError(m_log, QStringLiteral("Server side Error TQMimeCom Search ") + extension);
        return false;
    }
    contentType = it->contentType;
    kind = it->kind;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Location table
// ---------------------------------------------------------------------------------------------

QString TQLocateCom::ResolveGroupFolder(const QString &groupValue, const QString &siteFolder,
                                        const QString &programFolder)
{
    static const QString kData = QStringLiteral("{DATAFOLDER}");
    static const QString kRelative = QStringLiteral("{RELATIVE}");
    QString rest;
    if (groupValue.startsWith(kData, Qt::CaseInsensitive)) {
        rest = groupValue.mid(kData.size());
        if (rest.trimmed().isEmpty())
            return QDir::cleanPath(siteFolder);
        return JoinStoredPath(QDir::cleanPath(siteFolder), rest);
    }
    if (groupValue.startsWith(kRelative, Qt::CaseInsensitive)) {
        // Expanded against the program folder without touching the process's current folder.
        rest = groupValue.mid(kRelative.size());
        rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QDir::cleanPath(QDir(programFolder).absoluteFilePath(rest));
    }
    QString path = groupValue;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

bool TQLocateCom::Load(const QString &siteXmlPath, const QString &programFolder)
{
    try {
        TQXmlDocument doc;
        doc.LoadFromFile(siteXmlPath);
        const QString siteFolder = QFileInfo(siteXmlPath).absolutePath();
        const TDomNodeList list =
            SelectNodesCore(doc, doc.DocumentNode(), QStringLiteral("site/contents/locategrp/locale[@id>0]"));
        for (const TDomNode &locale : list.Nodes()) {
            const TDomNode group = locale.ParentNode();
            TQLocateInfo info;
            info.localeId = locale.GetAttribute(QStringLiteral("id"));
            info.mediumNo = locale.GetAttribute(QStringLiteral("mediano"));
            if (info.mediumNo.isEmpty())
                info.mediumNo = group.GetAttribute(QStringLiteral("mediano"));
            info.comment = group.GetAttribute(QStringLiteral("comment"));
            const QString groupValue = group.GetAttribute(QStringLiteral("value"));
            const QString localeValue = locale.GetAttribute(QStringLiteral("value"));
            if (groupValue.trimmed().isEmpty()) {
                // The location's value alone; a relative one lies below the site folder.
                QString v = localeValue;
                v.replace(QLatin1Char('\\'), QLatin1Char('/'));
                info.folder = QDir::isAbsolutePath(v) ? QDir::cleanPath(v) : JoinStoredPath(siteFolder, localeValue);
            } else {
                const QString groupFolder = ResolveGroupFolder(groupValue, siteFolder, programFolder);
                info.folder = groupFolder.isEmpty() ? QString() : JoinStoredPath(groupFolder, localeValue);
            }
            if (!m_entries.contains(info.localeId))
                m_entries.insert(info.localeId, info);
        }
        return true;
    } catch (const std::exception &e) {
        logError(m_log, QStringLiteral("Server side Error TQLocateCom Load ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQLocateCom::Search(const QString &localeId, QString &folder, QString &mediumNo) const
{
    const auto it = m_entries.constFind(localeId);
    if (it == m_entries.constEnd()) {
        folder.clear();
        mediumNo.clear();
        logError(m_log, QStringLiteral("Server side Error TQLocateCom Search ") + localeId);
        return false;
    }
    folder = it->folder;
    mediumNo = it->mediumNo;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Served site
// ---------------------------------------------------------------------------------------------

TQSiteData::TQSiteData(TQWebServerEnvPtr env, int slot, const QString &siteFolder)
    : m_env(std::move(env)), m_slot(slot), m_siteFolder(siteFolder)
{
}

bool TQSiteData::Load()
{
    try {
        if (!LoadXmlFile())
            throw TQError(QStringLiteral("MAP.XMLファイルのロードに失敗しました。"));
        if (!LoadLocates())
            throw TQError(QStringLiteral("ディレクトリ情報のロードに失敗しました。"));
        if (!LoadItems())
            throw TQError(QStringLiteral("itemデータリストの作成に失敗しました。"));
        return true;
    } catch (const std::exception &e) {
        logError(m_env->log, QStringLiteral("Server side Error TQSiteData Load ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQSiteData::LoadXmlFile()
{
    try {
        const QString folder = QDir::cleanPath(m_siteFolder);
        m_document.LoadFromFile(folder + QLatin1Char('/') + QLatin1String(kSiteXmlName));
        TQXmlDocument work;
        work.LoadFromFile(folder + QLatin1Char('/') + QLatin1String(kWorkInfoXmlName));
        const TDomNode root = m_document.DocumentElement();
        if (!root)
            throw TQError(QStringLiteral("SITE.XML has no root element"));
        const TDomNodeList info = SelectNodesCore(work, work.DocumentNode(), QStringLiteral("site/contents[@id =\"7\"]"));
        if (info.Length() > 0)
            TDomNode(root).AppendChild(info.Item(0));
        if (m_env->canEditSite) {
            struct Browse {
                const char *target;
                const char *source;
                const char *name;
            };
            static const Browse lists[] = {
                {"site/contents[@id=\"10\"]/contents[@id=\"1001\"]",
                 "site/contents[@id=\"-2\"]/item[@id=\"-203\"]/sf[@group=\"利用者任意情報\"]", "管理情報プロパティ"},
                {"site/contents[@id=\"10\"]/contents[@id=\"1002\"]",
                 "site/contents[@id=\"-2\"]/item[@id=\"-203\"]/sf[@name=\"CD原本所在情報\"]", "CD原本所在情報"},
                {"site/contents[@id=\"10\"]/contents[@id=\"1003\"]",
                 "site/contents[@id=\"-2\"]/item[@id=\"-203\"]/sf[@name=\"保存年限\"]", "保存年限"},
            };
            for (const Browse &b : lists) {
                TDomNode item = m_document.NewElement(QStringLiteral("item"), QStringLiteral("id"), QString(),
                                                      QStringLiteral("name"), QString::fromUtf8(b.name),
                                                      QStringLiteral("value"), QString(), QStringLiteral("count"),
                                                      QString());
                for (const TDomNode &sf :
                     SelectNodesCore(work, work.DocumentNode(), QString::fromUtf8(b.source)).Nodes())
                    item.AppendChild(sf);
                const TDomNodeList targets =
                    SelectNodesCore(m_document, m_document.DocumentNode(), QString::fromUtf8(b.target));
                if (targets.Length() > 0)
                    targets.Item(targets.Length() - 1).AppendChild(item);
            }
        }
        return true;
    } catch (const std::exception &e) {
        logError(m_env->log, QStringLiteral("Server side Error TQSiteData LoadXmlFile ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQSiteData::LoadLocates()
{
    try {
        m_locates = std::make_unique<TQLocateCom>(m_env->log);
        if (!m_locates->Load(QDir::cleanPath(m_siteFolder) + QLatin1Char('/') + QLatin1String(kSiteXmlName),
                             m_env->programFolder))
            throw TQError(QStringLiteral("err load Locate"));
        return true;
    } catch (const std::exception &e) {
        logError(m_env->log, QStringLiteral("Server side Error TQSiteData LoadLocates ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQSiteData::LoadItems()
{
    try {
        const QString xsl = ResolveWebFile(m_env->configFolder, QStringLiteral("CVSVITEM.XSL"));
        if (xsl.isEmpty())
            throw TQError(QStringLiteral("CVSVITEM.XSL not found in ") + m_env->configFolder);
        TQXslTransform transform;
        transform.LoadFromFile(xsl);
        TQXmlDocument list;
        transform.TransformToDocument(m_document, list);
        m_items.clear();
        for (const TDomNode &n : SelectNodesCore(list, list.DocumentNode(), QStringLiteral("itemlocalelst/item")).Nodes()) {
            TQItemLocaleInfo info;
            info.id = n.GetAttribute(QStringLiteral("id"));
            info.localeId = n.GetAttribute(QStringLiteral("localeid"));
            info.fileName = n.GetAttribute(QStringLiteral("filename"));
            if (!info.id.isEmpty() && !m_items.contains(info.id))
                m_items.insert(info.id, info);
        }
        m_hasItems = true;
        return true;
    } catch (const std::exception &e) {
        logError(m_env->log, QStringLiteral("Server side Error TQSiteData LoadItems ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQSiteData::LoadMemory(const QString &text)
{
    try {
        m_document.LoadFromXML(text);
        return true;
    } catch (const std::exception &e) {
        logError(m_env->log, QStringLiteral("Server side Error TQSiteData LoadMemory ") + QString::fromUtf8(e.what()));
        return false;
    }
}

std::optional<TQItemLocaleInfo> TQSiteData::FindItem(const QString &itemId) const
{
    if (!m_hasItems)
        throw TQError(QStringLiteral("itemデータリストがありません。"));
    const auto it = m_items.constFind(itemId);
    if (it == m_items.constEnd())
        return std::nullopt;
    return *it;
}

namespace {

int countItems(xmlNodePtr node)
{
    int count = 0;
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrEqual(child->name, BAD_CAST "item"))
            ++count;
        count += countItems(child);
    }
    return count;
}

// Pages rendered over a search result still offer the site's contents menu: a "menu" element
// under the result's root holds an empty copy of every top-level contents element of the site,
// with the number of its items in "count".
void addContentsMenu(TQXmlDocument &result, const TQXmlDocument &site)
{
    TDomNode root = result.DocumentElement();
    const TDomNode siteRoot = site.DocumentElement();
    if (!root || !siteRoot)
        return;
    TDomNode menu = root.AddElement(QStringLiteral("menu"));
    for (const TDomNode &contents : siteRoot.ChildElements(QStringLiteral("contents"))) {
        TDomNode entry = menu.AddElement(QStringLiteral("contents"));
        for (const char *name : {"id", "name", "value"})
            entry.SetAttribute(QLatin1String(name), contents.GetAttribute(QLatin1String(name)));
        entry.SetAttribute(QStringLiteral("count"), QString::number(countItems(contents.Raw())));
    }
}

} // namespace

std::unique_ptr<TQXmlDocument> TQSiteData::SearchSite(const QString &searchWord, const QString &contentsId,
                                                      const QString &searchLogic, const QString &menuId)
{
    std::lock_guard<std::mutex> lock(m_documentLock);
    auto result = SearchSiteXml(m_document, searchWord, IsSiteList() ? QStringLiteral("開始年") : QString(),
                                searchLogic, menuId, contentsId, m_env->log);
    if (result && !IsSiteList())
        addContentsMenu(*result, m_document);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Search
// ---------------------------------------------------------------------------------------------

namespace {

// A search expression: literal pieces that must occur in this order ("a.*b.*c").
using TPieces = QStringList;

// True when every piece occurs in the subject after the previous one.
bool matchPieces(const QString &subject, const TPieces &pieces)
{
    qsizetype from = 0;
    for (const QString &piece : pieces) {
        const qsizetype at = subject.indexOf(piece, from);
        if (at < 0)
            return false;
        from = at + piece.size();
    }
    return true;
}

// A word as it appears inside a serialised attribute value.
QString xmlAttributeForm(const QString &word)
{
    QString out;
    for (const QChar c : word) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\r': out += QStringLiteral("&#13;"); break;
        case '\n': out += QStringLiteral("&#10;"); break;
        case '\t': out += QStringLiteral("&#9;"); break;
        default: out += c;
        }
    }
    return out;
}

// The item as XML text the way the search sees it: elements and attributes in document order,
// attribute values escaped as above, every other character as it stands (the layer's own
// serialisation writes characters outside ASCII as references when no encoding is declared).
void appendSubject(const TDomNode &node, QString &out)
{
    switch (node.NodeType()) {
    case TDomNodeType::Element: {
        out += QLatin1Char('<') + node.NodeName();
        for (const TDomNode &a : node.Attributes())
            out += QLatin1Char(' ') + a.NodeName() + QStringLiteral("=\"") + xmlAttributeForm(a.NodeValue()) + QLatin1Char('"');
        if (!node.HasChildNodes()) {
            out += QStringLiteral("/>");
            return;
        }
        out += QLatin1Char('>');
        for (TDomNode c = node.FirstChild(); c; c = c.NextSibling())
            appendSubject(c, out);
        out += QStringLiteral("</") + node.NodeName() + QLatin1Char('>');
        return;
    }
    case TDomNodeType::Text:
    case TDomNodeType::CData:
        out += xmlAttributeForm(node.NodeValue());
        return;
    default:
        return;
    }
}

// The same serialisation as appendSubject in UTF-8, straight from the tree's own UTF-8 strings
// (no QString per node or per item). A UTF-8 byte string holds a well-formed piece at some offset
// exactly when its UTF-16 form holds it, and in the same order, so matching either gives the same
// result.
void appendEscapedUtf8(const xmlChar *text, std::string &out)
{
    if (!text)
        return;
    for (const char *p = reinterpret_cast<const char *>(text); *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break;
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default: out += *p;
        }
    }
}

void appendNameUtf8(const xmlNode *node, const xmlNs *ns, std::string &out)
{
    if (ns && ns->prefix) {
        out += reinterpret_cast<const char *>(ns->prefix);
        out += ':';
    }
    if (node->name)
        out += reinterpret_cast<const char *>(node->name);
}

void appendSubjectUtf8(const xmlNode *node, std::string &out)
{
    switch (node->type) {
    case XML_ELEMENT_NODE: {
        out += '<';
        appendNameUtf8(node, node->ns, out);
        for (const xmlAttr *a = node->properties; a; a = a->next) {
            out += ' ';
            appendNameUtf8(reinterpret_cast<const xmlNode *>(a), a->ns, out);
            out += "=\"";
            if (a->children && a->children->type == XML_TEXT_NODE && !a->children->next) {
                appendEscapedUtf8(a->children->content, out);
            } else if (a->children) {
                xmlChar *value = xmlNodeGetContent(reinterpret_cast<const xmlNode *>(a));
                appendEscapedUtf8(value, out);
                xmlFree(value);
            }
            out += '"';
        }
        if (!node->children) {
            out += "/>";
            return;
        }
        out += '>';
        for (const xmlNode *c = node->children; c; c = c->next)
            appendSubjectUtf8(c, out);
        out += "</";
        appendNameUtf8(node, node->ns, out);
        out += '>';
        return;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        appendEscapedUtf8(node->content, out);
        return;
    default:
        return;
    }
}

using TPiecesUtf8 = std::vector<std::string>;

bool matchPiecesUtf8(std::string_view subject, const TPiecesUtf8 &pieces)
{
    std::size_t from = 0;
    for (const std::string &piece : pieces) {
        const std::size_t at = subject.find(piece, from);
        if (at == std::string_view::npos)
            return false;
        from = at + piece.size();
    }
    return true;
}

// Pieces of one expression: sf name=".*" value=".*<words>.*".
TPieces expression(const QStringList &words)
{
    TPieces pieces{QStringLiteral("sf name=\""), QStringLiteral("\" value=\"")};
    for (const QString &w : words)
        pieces.append(xmlAttributeForm(w));
    // The end of an attribute value: a quote (the last attribute of an element has no blank after it).
    pieces.append(QStringLiteral("\""));
    return pieces;
}

struct TWalkState {
    TQXmlDocument *result = nullptr;
    TDomNode resultContents;
    QList<TDomNode> narrowList;     // distinct start-year sf elements (copies)
    QStringList narrowValues;
    int hits = 0;
    QString logic;
    QString narrowKey;
    QStringList words;              // the split words, or the whole phrase
    QList<TPieces> expressions;
    // The expressions in UTF-8, used when every piece is well-formed UTF-16 (always, for words
    // decoded from a request); empty: the items are matched as QString.
    std::vector<TPiecesUtf8> expressionsUtf8;
    std::string subjectUtf8;        // one item's text, reused from item to item
    bool all = false;               // every expression must match ("and")
};

struct TContextLine {
    QString code;
    QString text;
};

const int kMaxListedHits = 500;

void markHits(const TDomNode &node, const QStringList &words)
{
    for (TDomNode child = node.FirstChild(); child; child = child.NextSibling()) {
        markHits(child, words);
        if (child.NodeType() != TDomNodeType::Element || child.NodeName() != QLatin1String("sf"))
            continue;
        const QString value = child.GetAttribute(QStringLiteral("value"));
        if (value.isEmpty())
            continue;
        for (const QString &w : words) {
            const qsizetype at = value.indexOf(w);
            if (at >= 0) {
                child.SetAttribute(QStringLiteral("hitstart"), QString::number(at + 1));
                child.SetAttribute(QStringLiteral("hitlength"), QString::number(w.size()));
                break;
            }
        }
    }
}

void addNarrowValue(const TDomNode &item, TWalkState &state)
{
    for (const TDomNode &sf : item.ChildElements(QStringLiteral("sf"))) {
        if (sf.GetAttribute(QStringLiteral("name")) != state.narrowKey)
            continue;
        const QString value = sf.GetAttribute(QStringLiteral("value"));
        if (!state.narrowValues.contains(value)) {
            state.narrowValues.append(value);
            state.narrowList.append(state.result->ImportNode(sf, true));
        }
        return;
    }
}

void searchItem(const TDomNode &item, const QList<TContextLine> &context, TWalkState &state)
{
    QString subject;
    const bool utf8 = !state.expressionsUtf8.empty();
    if (utf8) {
        state.subjectUtf8.clear();
        appendSubjectUtf8(item.Raw(), state.subjectUtf8);
    } else {
        appendSubject(item, subject);
    }
    bool hit = state.all;
    for (std::size_t i = 0; i < static_cast<std::size_t>(state.expressions.size()); ++i) {
        const bool m = utf8 ? matchPiecesUtf8(state.subjectUtf8, state.expressionsUtf8[i])
                            : matchPieces(subject, state.expressions[static_cast<qsizetype>(i)]);
        if (state.all && !m) {
            hit = false;
            break;
        }
        if (!state.all && m) {
            hit = true;
            break;
        }
    }
    if (!hit)
        return;
    ++state.hits;
    if (state.hits > kMaxListedHits)
        return;
    TDomNode copy = state.result->ImportNode(item, true);
    markHits(copy, state.words);
    for (const TContextLine &line : context) {
        TDomNode sf = state.result->NewElement(QStringLiteral("sf"), QStringLiteral("name"), QStringLiteral("{コンテンツ}"),
                                               QStringLiteral("code"), line.code, QStringLiteral("value"), line.text,
                                               QStringLiteral("group"), QString(), QStringLiteral("comment"), QString());
        copy.AppendChild(sf);
    }
    state.resultContents.AppendChild(copy);
    if (!state.narrowKey.isEmpty())
        addNarrowValue(item, state);
}

void searchNodes(const TDomNode &first, const QList<TContextLine> &context, TWalkState &state)
{
    QList<TContextLine> level;
    for (TDomNode node = first; node; node = node.NextSibling()) {
        if (node.NodeType() != TDomNodeType::Element) {
            continue;
        }
        const QString name = node.NodeName();
        if (name == QLatin1String("contents"))
            level = {TContextLine{node.GetAttribute(QStringLiteral("id")), node.GetAttribute(QStringLiteral("name"))}};
        if (name == QLatin1String("item"))
            searchItem(node, context + level, state);
        if (node.HasChildNodes())
            searchNodes(node.FirstChild(), context + level, state);
    }
}

} // namespace

std::unique_ptr<TQXmlDocument> SearchSiteXml(TQXmlDocument &site, const QString &searchWord,
                                             const QString &narrowKey, const QString &searchLogic,
                                             const QString &menuId, const QString &contentsId,
                                             const IApplicationRunningInfoPtr &log)
{
    try {
        auto result = std::make_unique<TQXmlDocument>();
        result->NewDocument(QStringLiteral("1.0"), QStringLiteral("UTF-8"));
        TDomNode root = result->SetDocumentElement(result->CreateElement(QStringLiteral("site")));

        TWalkState state;
        state.result = result.get();
        state.logic = searchLogic;
        state.narrowKey = narrowKey;
        QString word = searchWord;
        word.replace(QChar(0x3000), QLatin1Char(' '));
        const QStringList split = word.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        if (searchLogic == QLatin1String("andx")) {
            state.words = split;
            state.expressions = {expression(split)};
        } else if (searchLogic == QLatin1String("or")) {
            state.words = split;
            for (const QString &w : split)
                state.expressions.append(expression({w}));
        } else if (searchLogic == QLatin1String("and")) {
            state.words = split;
            state.all = true;
            for (const QString &w : split)
                state.expressions.append(expression({w}));
        } else {
            state.words = {word};
            state.expressions = {expression({word})};
        }

        bool wellFormed = true;
        for (const TPieces &e : state.expressions)
            for (const QString &piece : e)
                wellFormed = wellFormed && piece.isValidUtf16();
        if (wellFormed)
            for (const TPieces &e : state.expressions) {
                TPiecesUtf8 pieces;
                for (const QString &piece : e)
                    pieces.push_back(piece.toStdString());
                state.expressionsUtf8.push_back(std::move(pieces));
            }

        QList<TContextLine> context;
        QString path = QStringLiteral("site");
        if (!contentsId.isEmpty()) {
            path = QStringLiteral("site/contents[@id=") + XPathLiteral(contentsId) + QLatin1Char(']');
            const TDomNode c = SelectNode(site, path);
            context.append({contentsId, c.GetAttribute(QStringLiteral("value"))});
        }
        if (!menuId.isEmpty()) {
            path += QStringLiteral("/contents[@id=") + XPathLiteral(menuId) + QLatin1Char(']');
            const TDomNode m = SelectNode(site, path);
            context.append({menuId, m.GetAttribute(QStringLiteral("value"))});
        }

        state.resultContents = result->NewElement(QStringLiteral("contents"), QStringLiteral("id"), QStringLiteral("1"),
                                                  QStringLiteral("name"), QStringLiteral("検索結果"),
                                                  QStringLiteral("searchtext"), searchWord, QStringLiteral("op"),
                                                  searchLogic, QStringLiteral("value"), QString());
        root.AppendChild(state.resultContents);
        state.resultContents = root.LastChild();

        const TDomNode start = SelectNode(site, path);
        if (start && start.HasChildNodes())
            searchNodes(start.FirstChild(), context, state);
        state.resultContents.SetAttribute(QStringLiteral("count"), QString::number(state.hits));

        if (!state.narrowList.isEmpty()) {
            TDomNode narrow = result->NewElement(QStringLiteral("contents"), QStringLiteral("id"), QStringLiteral("-1"),
                                                 QStringLiteral("name"), QStringLiteral("絞込項目"));
            narrow = root.AppendChild(narrow);
            TDomNode key = result->NewElement(QStringLiteral("item"), QStringLiteral("id"), QString(),
                                              QStringLiteral("name"), QStringLiteral("管理情報KEY"),
                                              QStringLiteral("value"), QStringLiteral("開始年"),
                                              QStringLiteral("count"), QString());
            key = narrow.AppendChild(key);
            for (const TDomNode &sf : state.narrowList)
                key.AppendChild(sf);
        }
        return result;
    } catch (const std::exception &e) {
        logError(log, QStringLiteral("Server side Error SearchSiteXml ") + QString::fromUtf8(e.what()));
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Server-wide table
// ---------------------------------------------------------------------------------------------

TQSiteDataCom::TQSiteDataCom(TQWebServerEnvPtr env) : m_env(std::move(env)) { LoadImagingLibraries(); }

TQSiteDataCom::~TQSiteDataCom() { FreeImagingLibraries(); }

void TQSiteDataCom::SetManageManager(IManageManagerPtr manager) { m_manager = std::move(manager); }

QString TQSiteDataCom::GetResFileFolder() const
{
    if (m_env->configFolder.isEmpty())
        throw TQError(QStringLiteral("FConfigDirectoryが設定されていません。"));
    return m_env->ResFileFolder();
}

bool TQSiteDataCom::AddSite(const QString &sessionKey, const QString &siteKey)
{
    try {
        if (!m_manager)
            throw TQError(QStringLiteral("no site list"));
        auto site = std::make_shared<TQSiteData>(m_env, 0, QString());
        if (!site->LoadMemory(m_manager->GetSiteListXml()))
            return false;
        std::lock_guard<std::mutex> lock(m_lock);
        m_sites.append(SiteLine{siteKey, site, false});
        ++m_nextSlot;
        m_sessions.insert(sessionKey, siteKey);
        return true;
    } catch (const std::exception &e) {
        logError(m_env->log, QStringLiteral("Server side Error TQSiteData AddSite ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQSiteDataCom::SelectSite(const QString &sessionId, const QString &siteNumberText)
{
    // One key per site: "007" and "7" name the same site.
    int parsed = -1;
    const QString siteNumber = ParseDecimalInt(siteNumberText, parsed) ? QString::number(parsed) : siteNumberText;
    TQSiteDataPtr site;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const SiteLine &line : m_sites)
            if (line.key == siteNumber) {
                if (!line.site || line.loading)
                    return false;
                m_sessions.insert(sessionId, siteNumber);
                m_userParams.insert(sessionId, TWebParams());
                return true;
            }
        int number = -1;
        const IManageItemPtr item =
            (m_manager && ParseDecimalInt(siteNumber, number)) ? m_manager->GetItem(number) : nullptr;
        if (!item || item->GetFolder().isEmpty())
            return false;
        // Registered with its loading flag: other sessions asking for it meanwhile get false.
        site = std::make_shared<TQSiteData>(m_env, std::max(m_nextSlot, 1), item->GetFolder());
        ++m_nextSlot;
        m_sites.append(SiteLine{siteNumber, site, true});
    }
    const bool loaded = site->Load();
    std::lock_guard<std::mutex> lock(m_lock);
    for (qsizetype i = 0; i < m_sites.size(); ++i) {
        if (m_sites[i].site != site)
            continue;
        if (!loaded) {
            m_sites.removeAt(i);
            return false;
        }
        m_sites[i].loading = false;
        m_sessions.insert(sessionId, siteNumber);
        m_userParams.insert(sessionId, TWebParams());
        return true;
    }
    return false;
}

bool TQSiteDataCom::DeleteUser(const QString &sessionId)
{
    TQSiteDataPtr freed; // released after the lock
    try {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = m_sessions.find(sessionId);
        if (it == m_sessions.end())
            return true;
        const QString key = it.value();
        m_sessions.erase(it);
        if (key.compare(kSiteList, Qt::CaseInsensitive) != 0) {
            m_userParams.remove(sessionId);
            bool used = false;
            for (auto s = m_sessions.cbegin(); s != m_sessions.cend(); ++s)
                if (s.value().compare(key, Qt::CaseInsensitive) == 0) {
                    used = true;
                    break;
                }
            if (!used)
                for (qsizetype i = 0; i < m_sites.size(); ++i)
                    if (m_sites[i].key.compare(key, Qt::CaseInsensitive) == 0 && !m_sites[i].loading) {
                        freed = m_sites[i].site;
                        m_sites.removeAt(i);
                        break;
                    }
        }
        return true;
    } catch (const std::exception &e) {
        logError(m_env->log, QStringLiteral("Server side Error TQSiteData DeleteUser ") + QString::fromUtf8(e.what()));
        return false;
    }
}

TQSiteDataPtr TQSiteDataCom::GetSiteData(const QString &sessionKey) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_sessions.constFind(sessionKey);
    if (it == m_sessions.constEnd())
        return nullptr;
    for (const SiteLine &line : m_sites)
        if (line.key == it.value())
            return line.loading ? nullptr : line.site;
    return nullptr;
}

bool TQSiteDataCom::HasSession(const QString &sessionId) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sessions.contains(sessionId);
}

std::optional<TWebParams> TQSiteDataCom::GetUserParams(const QString &sessionId) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_userParams.constFind(sessionId);
    if (it == m_userParams.constEnd())
        return std::nullopt;
    return *it;
}

void TQSiteDataCom::StoreUserParams(const QString &sessionId, const TWebParams &query)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_userParams.find(sessionId);
    if (it == m_userParams.end())
        return;
    for (const auto &p : query) {
        if (ToCp932(p.first).size() != 3 || !p.first.startsWith(QLatin1Char('u')))
            continue;
        TWebParams &list = it.value();
        if (p.second.isEmpty()) {
            for (qsizetype i = 0; i < list.size(); ++i)
                if (list[i].first == p.first) {
                    list.removeAt(i);
                    break;
                }
        } else {
            SetWebParam(list, p.first, p.second);
        }
    }
}

int TQSiteDataCom::FindSiteByProperty(const QStringList &lines) const
{
    return m_manager ? m_manager->FindByProperty(lines) : -1;
}

int TQSiteDataCom::SiteCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_sites.size());
}

bool TQSiteDataCom::IsSiteLoaded(const QString &siteKey) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const SiteLine &line : m_sites)
        if (line.key == siteKey)
            return !line.loading;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Response builder
// ---------------------------------------------------------------------------------------------

bool TQResStream::IsGetFile() const
{
    return m_requestPath.mid(1, 7).compare(QLatin1String("getfile"), Qt::CaseInsensitive) == 0;
}

bool TQResStream::IsGetResFile() const
{
    return m_requestPath.mid(1, 10).compare(QLatin1String("getresfile"), Qt::CaseInsensitive) == 0;
}

QString TQResStream::configFile(const QString &relative) const
{
    return ResolveWebFile(env().configFolder, relative);
}

void TQResStream::mimeOf(const QString &extension, QString &contentType, int &kind) const
{
    if (env().mime)
        env().mime->Search(extension, contentType, kind);
    else {
        contentType.clear();
        kind = -1;
    }
}

bool TQResStream::sendFile(const QString &path, const QByteArray &contentType)
{
    TWebFilePtr file = TWebFile::Open(path);
    if (!file) {
        m_response->NotFound();
        return false;
    }
    m_response->file = std::move(file);
    m_response->body.clear();
    m_response->contentType = contentType;
    return true;
}

bool TQResStream::Response()
{
    try {
        QStringList elements;
        if (!SplitWebPath(m_requestPath, elements)) {
            m_response->NotFound();
            return true;
        }
        bool hasQuality = false;
        for (const auto &p : m_query)
            if (p.first.compare(QLatin1String("quality"), Qt::CaseInsensitive) == 0) {
                hasQuality = true;
                if (!ParseDecimalInt(p.second, m_quality))
                    m_quality = 1;
                break;
            }
        if (!hasQuality)
            m_quality = 0;

        QString p = m_requestPath;
        p.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const bool getResFile = IsGetResFile();
        const bool getFile = IsGetFile();
        if (getResFile)
            p = p.mid(11);
        if (!getFile && !getResFile && lowerExtension(p) == QLatin1String("xsl")) {
            m_filePath = configFile(p);
            if (m_filePath.isEmpty()) {
                m_response->NotFound();
                return true;
            }
            return ResponseHtml();
        }
        if (getFile) {
            SetRequestGetFileInfo();
            return ResponseGetFile();
        }
        if (m_transfer) {
            m_filePath = configFile(p);
            if (m_filePath.isEmpty()) {
                m_response->NotFound();
                return true;
            }
            return ResponseTransferXml();
        }
        m_filePath = configFile(p);
        if (m_filePath.isEmpty()) {
            m_response->NotFound();
            return true;
        }
        QString type;
        int kind = -1;
        mimeOf(lowerExtension(p), type, kind);
        m_contentType = type;
        sendFile(m_filePath, type.toUtf8());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void TQResStream::SetRequestGetFileInfo()
{
    try {
        m_pageText.clear();
        const QString name = ExtractNamePart(m_requestPath);
        QString part = m_requestPath.mid(std::max<qsizetype>(0, m_requestPath.indexOf(QLatin1String("getfile"), 0, Qt::CaseInsensitive)));
        const qsizetype slash = part.indexOf(QLatin1Char('/'));
        part = slash < 0 ? QString() : part.mid(slash + 1);
        const qsizetype next = part.indexOf(QLatin1Char('/'));
        m_itemId = next < 0 ? QString() : part.left(next);
        m_folder.clear();
        m_medium.clear();
        m_storedName.clear();
        if (!m_itemId.isEmpty()) {
            m_localeId = m_itemId;
            if (const std::optional<TQItemLocaleInfo> item = m_site->FindItem(m_itemId)) {
                m_localeId = item->localeId;
                m_itemId = item->id;
                m_storedName = item->fileName;
                if (m_site->Locates())
                    m_site->Locates()->Search(m_localeId, m_folder, m_medium);
                // Pages and placeholder pictures name the medium as the delivery numbers it.
                m_medium = DeliveredMediumNumber(m_medium);
            }
        }
        const QString folder = m_folder.endsWith(QLatin1Char('/')) ? m_folder : m_folder + QLatin1Char('/');
        if (m_storedName.compare(name, Qt::CaseInsensitive) == 0 || !m_referer.isEmpty()) {
            m_resolvedPath = folder + m_storedName;
            m_extension = lowerExtension(m_storedName);
        } else {
            m_resolvedPath = folder + name;
            m_extension = lowerExtension(name);
            if (ResolveWebFile(m_folder, name).isEmpty()) {
                m_localeId = QStringLiteral("0");
                m_folder = env().ResFileFolder();
                m_resolvedPath = m_folder + QLatin1Char('/') + name;
            }
        }
        // Only a single stored or requested name below the location's folder is ever sent.
        if (m_resolvedPath.endsWith(QLatin1Char('/')))
            m_resolvedPath.clear();
    } catch (const std::exception &e) {
        AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream SetRequestGetFileInfo ") +
                                         QString::fromUtf8(e.what()));
        m_localeId.clear();
        m_folder.clear();
        m_storedName.clear();
        m_resolvedPath.clear();
    }
}

QString TQResStream::placeholder(const QString &medium) const
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (digits.match(medium).hasMatch()) {
        // The medium as given, then in the two-digit form the shipped pictures are named in.
        for (const QString &m : {medium, EditStrZeroInTo(medium, 2)}) {
            const QString numbered = configFile(QStringLiteral("RESFILE/04NOCD") + m + QStringLiteral(".JPG"));
            if (!numbered.isEmpty())
                return numbered;
        }
    }
    return configFile(QStringLiteral("RESFILE/04NOCD.JPG"));
}

bool TQResStream::ResponseGetFile()
{
    try {
        QString type;
        int kind = -1;
        mimeOf(m_extension, type, kind);
        if (m_resolvedPath.isEmpty()) {
            m_response->body = m_pageText.toUtf8();
            m_response->contentType = "text/html; charset=UTF-8";
            return true;
        }
        const QString resolvedFile = ResolveWebFile(m_folder, ExtractNamePart(m_resolvedPath));
        if (IsJpegKind(kind)) {
            m_contentType = type;
            sendJpegFile();
            return true;
        }
        if (IsTiffKind(kind)) {
            m_contentType = type;
            sendTiffFile();
            return true;
        }
        if (!resolvedFile.isEmpty()) {
            m_contentType = type;
            QString toSend = resolvedFile;
            const QString requestName = ExtractNamePart(m_requestPath);
            if (requestName.compare(QFileInfo(resolvedFile).fileName(), Qt::CaseInsensitive) != 0) {
                mimeOf(lowerExtension(requestName), m_contentType, kind);
                const QString beside = ResolveWebFile(m_folder, requestName);
                if (!beside.isEmpty())
                    toSend = beside;
            }
            sendFile(toSend, m_contentType.toUtf8());
            return true;
        }
        int locale = 0;
        if (ParseDecimalInt(m_localeId, locale) && locale > 0) {
            m_pageText = QStringLiteral("<html><body>指定されたファイルは存在しないか、No.") + HtmlEscape(m_medium) +
                         QStringLiteral(" のメディアにあります。") + QStringLiteral("No.") + HtmlEscape(m_medium) +
                         QStringLiteral(" のメディアを入れてください。") + QStringLiteral("</body></html>");
            m_response->status = 404;
            m_response->reason = "Not Found";
            m_response->contentType = "text/html; charset=UTF-8";
            m_response->body = m_pageText.toUtf8();
            m_response->file.reset();
            return true;
        }
        m_response->NotFound();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void TQResStream::sendJpegFile()
{
    const QString file = ResolveWebFile(m_folder, ExtractNamePart(m_resolvedPath));
    try {
        if (file.isEmpty()) {
            AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseJpegFile no file ") +
                                             m_resolvedPath);
            sendFile(placeholder(EditStrZeroInTo(m_medium, 2)), "image/jpeg");
            return;
        }
        int denom = 1;
        switch (m_quality) {
        case 2: denom = 2; break;
        case 3: denom = 4; break;
        case 4: denom = 8; break;
        case 5: {
            const qint64 size = GetFileSizeByName(file);
            denom = size > 700000 ? 8 : size > 500000 ? 4 : size > 300000 ? 2 : 1;
            break;
        }
        default: denom = 1;
        }
        QByteArray out;
        if (!IK5JpegScaleToMemory(QFile::encodeName(file).constData(), denom, 75, &out))
            throw TQError(IK5GetErrorText().isEmpty() ? QStringLiteral("JPEG decode failed") : IK5GetErrorText());
        m_response->file.reset();
        m_response->body = out;
        m_response->contentType = m_contentType.isEmpty() ? QByteArray("image/jpeg") : m_contentType.toUtf8();
    } catch (const std::exception &e) {
        AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseJpegFile ") +
                                         QString::fromUtf8(e.what()));
        throw TQError(QString::fromUtf8(e.what()));
    }
}

void TQResStream::sendTiffFile()
{
    const QString file = ResolveWebFile(m_folder, ExtractNamePart(m_resolvedPath));
    try {
        if (file.isEmpty()) {
            AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseTiffFile no file ") +
                                             m_resolvedPath);
            sendFile(placeholder(m_medium), "image/jpeg");
            return;
        }
        if (m_imageMode == kImageModeAsIs) {
            sendFile(file, m_contentType.toUtf8());
            return;
        }
        if (!isSafeNamePart(m_localeId) || !isSafeNamePart(m_itemId))
            throw TQError(QStringLiteral("invalid item id ") + m_itemId);
        // One folder per site: two sites may hold the same locale and item ids.
        const QString folder = m_convertFolder + QStringLiteral("/site") + QString::number(m_site->Slot());
        if (!QDir().mkpath(folder))
            throw TQError(QStringLiteral("cannot create ") + folder);
        const QByteArray source = QFile::encodeName(file);
        std::lock_guard<std::mutex> lock(m_site->ConvertLock());
        IK5Handle image = IK5TiffFileLoad(source.constData());
        if (!image)
            throw TQError(IK5GetErrorText().isEmpty() ? QStringLiteral("TIFF load failed") : IK5GetErrorText());
        struct Free {
            IK5Handle h;
            ~Free() { IK5FreeMemory(h); }
        } freeImage{image};
        QString target;
        if (m_imageMode == kImageModeJpeg) {
            m_contentType = QStringLiteral("image/jpeg");
            IK5Handle converted = IK5ConvertColor(image, IK5_CONVERT_FOR_JPEG);
            Free freeConverted{converted};
            if (!converted) {
                sendFile(configFile(QStringLiteral("RESFILE/CVFAIL.JPG")), "image/jpeg");
                return;
            }
            target = folder + QLatin1Char('/') + m_localeId + QLatin1Char('_') + m_itemId + QStringLiteral(".jpg");
            if (!IK5JpegFileSave(QFile::encodeName(target).constData(), converted, 1, 100))
                throw TQError(IK5GetErrorText().isEmpty() ? QStringLiteral("JPEG save failed") : IK5GetErrorText());
        } else {
            m_contentType = QStringLiteral("image/png");
            target = folder + QLatin1Char('/') + m_localeId + QLatin1Char('_') + m_itemId + QStringLiteral(".png");
            if (!IK5PngFileSave(QFile::encodeName(target).constData(), image))
                throw TQError(IK5GetErrorText().isEmpty() ? QStringLiteral("PNG save failed") : IK5GetErrorText());
        }
        // Opened under the lock: a later conversion renames a new file over it, never into it.
        if (!sendFile(target, m_contentType.toUtf8()))
            throw TQError(QStringLiteral("cannot open ") + target);
    } catch (const std::exception &e) {
        AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseTiffFile ") +
                                         QString::fromUtf8(e.what()));
        throw TQError(QString::fromUtf8(e.what()));
    }
}

bool TQResStream::ResponseHtml()
{
    try {
        TQXslTransform transform;
        transform.LoadFromFile(m_filePath);
        if (m_userParams && !m_userParams->isEmpty()) {
            const TDomNode top = transform.StylesheetDocument().DocumentElement();
            if (top && top.LocalName() == QLatin1String("stylesheet"))
                for (const TDomNode &child : top.ChildElements()) {
                    if (!child.HasAttribute(QStringLiteral("name")))
                        continue;
                    const QString stored = WebParamValue(*m_userParams, child.GetAttribute(QStringLiteral("name")));
                    if (!stored.isEmpty())
                        TQXslTransform::SetParamText(child, stored);
                }
        }
        std::unique_ptr<TQXmlDocument> searchResult;
        if (WebParamValue(m_query, QStringLiteral("search")) == QLatin1String("on") &&
            !WebParamValue(m_query, QStringLiteral("searchword")).isEmpty()) {
            searchResult = m_site->SearchSite(WebParamValue(m_query, QStringLiteral("searchword")),
                                              WebParamValue(m_query, QStringLiteral("contentsid")),
                                              WebParamValue(m_query, QStringLiteral("searchlogic")),
                                              WebParamValue(m_query, QStringLiteral("menuid")));
            if (!searchResult)
                throw TQError(QStringLiteral("search failed"));
        }
        for (const auto &p : m_query)
            transform.SetParam(p.first, p.second);
        for (const auto &p : env().systemParams)
            transform.SetParamAll(p.first, p.second);
        const QString encoding = transform.OutputEncoding();
        QByteArray bytes;
        if (searchResult) {
            bytes = transform.TransformToBytes(*searchResult);
        } else {
            std::lock_guard<std::mutex> lock(m_site->DocumentLock());
            bytes = transform.TransformToBytes(m_site->Document());
        }
        m_response->file.reset();
        m_response->body = bytes;
        m_response->contentType = "text/html; charset=" + encoding.toLatin1();
        return true;
    } catch (const std::exception &e) {
        AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseHtml ") +
                                         QString::fromUtf8(e.what()) + QStringLiteral("[") + m_filePath +
                                         QStringLiteral("]"));
        return false;
    }
}

bool TQResStream::ResponseTransferXml()
{
    QString reference;
    try {
        TQXmlDocument doc;
        doc.LoadFromFile(m_filePath);
        for (TDomNode node = doc.DocumentNode().FirstChild(); node;) {
            const TDomNode next = node.NextSibling();
            if (node.NodeType() == TDomNodeType::ProcessingInstruction &&
                node.NodeName() == QLatin1String("xml-stylesheet")) {
                const QString data = node.NodeValue();
                const qsizetype at = data.indexOf(QLatin1String("href=\""));
                if (at >= 0) {
                    const qsizetype from = at + 6;
                    const qsizetype end = data.indexOf(QLatin1Char('"'), from);
                    reference = end < 0 ? data.mid(from) : data.mid(from, end - from);
                }
                doc.DocumentNode().RemoveChild(node);
            }
            node = next;
        }
        static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
        if (scheme.match(reference).hasMatch())
            throw TQError(QStringLiteral("stylesheet address refused"));
        const QString styleFile = reference.startsWith(QLatin1String("../"))
                                      ? configFile(reference.mid(3))
                                      : configFile(QStringLiteral("RESFILE/") + reference);
        if (reference.isEmpty() || styleFile.isEmpty())
            throw TQError(QStringLiteral("stylesheet not found"));
        TQXslTransform transform;
        transform.LoadFromFile(styleFile);
        const QString encoding = transform.OutputEncoding();
        m_response->file.reset();
        m_response->body = transform.TransformToBytes(doc);
        m_response->contentType = "text/html; charset=" + encoding.toLatin1();
        return true;
    } catch (const std::exception &e) {
        AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseTransferXml ") +
                                         QString::fromUtf8(e.what()) + m_filePath + reference);
        return false;
    }
}
