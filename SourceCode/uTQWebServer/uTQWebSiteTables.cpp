// The served site tables: MIME and location tables, one served site and the server-wide table of
// sites and session bindings.
#include "uTQWebSiteTables.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <thread>
#include <libxml/entities.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <sys/stat.h>

#include "uTImageKit5.h"
#include "uTQError.h"
#include "uTQLateFree.h"
#include "uTQModCommon.h"
#include "uTQSiteData.h"
#include "uTQWebSearch.h"
#include "uTQXslt.h"

namespace {

const QString kSiteList = QStringLiteral("SITELIST");

void logError(const IApplicationRunningInfoPtr &log, const QString &text) { AddWebServerError(log, text); }

} // namespace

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

bool TQLocateCom::Load(const QString &siteXmlPath, const QString &programFolder, std::function<bool()> stopped)
{
    try {
        TQXmlDocument doc;
        doc.LoadOwnFile(siteXmlPath, std::move(stopped));
        return Load(doc, siteXmlPath, programFolder);
    } catch (const std::exception &e) {
        logError(m_log, QStringLiteral("Server side Error TQLocateCom Load ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQLocateCom::Load(TQXmlDocument &doc, const QString &siteXmlPath, const QString &programFolder)
{
    try {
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
                const bool absolute = QDir::isAbsolutePath(v);
                info.folder = absolute ? QDir::cleanPath(v) : JoinStoredPath(siteFolder, localeValue);
                info.root = absolute ? info.folder : siteFolder;
                info.onMedium = absolute;
            } else {
                const QString groupFolder = ResolveGroupFolder(groupValue, siteFolder, programFolder);
                info.folder = groupFolder.isEmpty() ? QString() : JoinStoredPath(groupFolder, localeValue);
                // Containment is judged from the site folder, or from the medium root the group names.
                info.root = groupValue.startsWith(QStringLiteral("{DATAFOLDER}"), Qt::CaseInsensitive)
                                ? QDir::cleanPath(siteFolder)
                                : groupFolder;
                // Copied in: below the site folder or the program folder; anything else is a medium.
                info.onMedium = !groupValue.startsWith(QStringLiteral("{DATAFOLDER}"), Qt::CaseInsensitive) &&
                                !groupValue.startsWith(QStringLiteral("{RELATIVE}"), Qt::CaseInsensitive);
            }
            const QString rootPrefix = info.root.endsWith(QLatin1Char('/')) ? info.root : info.root + QLatin1Char('/');
            if (info.folder != info.root && !info.folder.startsWith(rootPrefix))
                info.root = info.folder;
            if (!m_entries.contains(info.localeId))
                m_entries.insert(info.localeId, info);
        }
        return true;
    } catch (const std::exception &e) {
        logError(m_log, QStringLiteral("Server side Error TQLocateCom Load ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQLocateCom::OnMedium(const QString &localeId) const
{
    const auto it = m_entries.constFind(localeId);
    return it != m_entries.constEnd() && it->onMedium;
}

bool TQLocateCom::Search(const QString &localeId, QString &folder, QString &mediumNo) const
{
    QString root;
    return Search(localeId, folder, mediumNo, root);
}

bool TQLocateCom::Search(const QString &localeId, QString &folder, QString &mediumNo, QString &root) const
{
    const auto it = m_entries.constFind(localeId);
    if (it == m_entries.constEnd()) {
        folder.clear();
        mediumNo.clear();
        root.clear();
        logError(m_log, QStringLiteral("Server side Error TQLocateCom Search ") + localeId);
        return false;
    }
    folder = it->folder;
    mediumNo = it->mediumNo;
    root = it->root;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Served site
// ---------------------------------------------------------------------------------------------

TXmlLoadLimits SiteDocumentLimits() { return OwnDocumentLimits(); }

QString WithoutServerPaths(QString text, const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QString clean = QDir::cleanPath(folder);
        if (clean.isEmpty() || clean == QLatin1String("/"))
            continue;
        text.replace(QString::fromLatin1(XmlFileUrl(clean)) + QLatin1Char('/'), QString());
        text.replace(clean + QLatin1Char('/'), QString());
        text.replace(clean, QFileInfo(clean).fileName());
    }
    // An absolute path or file URL, up to a blank, a bracket, a quote or a Japanese stop.
    static const QRegularExpression path(QStringLiteral("(?:file://)?/[^\\s\\[\\]「」\"'()（）、。]*"));
    QString out;
    qsizetype at = 0;
    for (auto it = path.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        const QString found = m.captured();
        const QString name = found.mid(found.lastIndexOf(QLatin1Char('/')) + 1);
        out += QUrl::fromPercentEncoding(name.toUtf8());
        at = m.capturedEnd();
    }
    return out + text.mid(at);
}

namespace {
std::atomic<int> g_liveSites{0};
}

TQSiteData::TQSiteData(TQWebServerEnvPtr env, int slot, const QString &siteFolder)
    : m_env(std::move(env)), m_slot(slot), m_siteFolder(siteFolder)
{
    ++g_liveSites;
}

TQSiteData::~TQSiteData() { --g_liveSites; }

int TQSiteData::LiveCount() { return g_liveSites.load(); }

bool TQSiteData::Stopped() const
{
    if (m_env->onLoadCheckpoint)
        m_env->onLoadCheckpoint();
    return m_env->stop && m_env->stop->Stopped();
}

bool TQSiteData::Load()
{
    // Each step, and the reading of each document within it, ends at a stop of the server.
    const auto checkpoint = [this] {
        if (Stopped())
            throw TQError(QStringLiteral("サーバーが停止するため、サイトの読み込みを中止しました。"));
    };
    try {
        if (!LoadXmlFile())
            throw TQError(QStringLiteral("MAP.XMLファイルのロードに失敗しました。"));
        checkpoint();
        if (!LoadLocates())
            throw TQError(QStringLiteral("ディレクトリ情報のロードに失敗しました。"));
        checkpoint();
        if (!LoadItems())
            throw TQError(QStringLiteral("itemデータリストの作成に失敗しました。"));
        checkpoint();
        m_blankText = PrepareSharedSource(m_document);
        indexParts();
        // What the reading freed (the file's text, the item list's tree) goes back to the system.
        ::malloc_trim(0);
        return true;
    } catch (const std::exception &e) {
        if (m_loadError.isEmpty())
            m_loadError = QString::fromUtf8(e.what());
        logError(m_env->log, QStringLiteral("Server side Error TQSiteData Load ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQSiteData::LoadXmlFile()
{
    try {
        const QString folder = QDir::cleanPath(m_siteFolder);
        const QString siteXml = folder + QLatin1Char('/') + QLatin1String(kSiteXmlName);
        // A served document is one of the program's own, read within its bounds: one element with
        // a great many attributes, a tree past the node bound or a document type that declares
        // anything is refused at once.
        const auto stopped = [this] { return Stopped(); };
        try {
            m_document.LoadOwnFile(siteXml, stopped, true);
        } catch (const std::exception &e) {
            throw TQError(QStringLiteral("サイト「") + folder + QStringLiteral("」の") + QLatin1String(kSiteXmlName) +
                          QStringLiteral("を読み込めません。") + QString::fromUtf8(e.what()));
        }
        m_documentBytes = QFileInfo(siteXml).size();
        TQXmlDocument work;
        try {
            work.LoadOwnFile(folder + QLatin1Char('/') + QLatin1String(kWorkInfoXmlName), stopped);
        } catch (const std::exception &e) {
            throw TQError(QStringLiteral("サイト「") + folder + QStringLiteral("」の") + QLatin1String(kWorkInfoXmlName) +
                          QStringLiteral("を読み込めません。") + QString::fromUtf8(e.what()));
        }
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
        m_loadError = QString::fromUtf8(e.what());
        logError(m_env->log, QStringLiteral("Server side Error TQSiteData LoadXmlFile ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQSiteData::LoadLocates()
{
    try {
        m_locates = std::make_unique<TQLocateCom>(m_env->log);
        // From the document loaded already: a second parse of a large site would hold its tree twice.
        if (!m_locates->Load(m_document, QDir::cleanPath(m_siteFolder) + QLatin1Char('/') + QLatin1String(kSiteXmlName),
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
        // Read from the descriptor that was checked beneath the configuration folder.
        const TWebFilePtr xsl = OpenWebFile(m_env->configFolder, QStringLiteral("CVSVITEM.XSL"));
        if (!xsl)
            throw TQError(QStringLiteral("CVSVITEM.XSL not found in ") + m_env->configFolder);
        TQXslTransform transform;
        transform.LoadFromFileContent(xsl->ReadAll(), xsl->Path());
        transform.SetStop(m_env->stop);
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
        m_documentBytes = text.size() * 2;
        m_blankText = PrepareSharedSource(m_document);
        indexParts();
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

// A page's tree takes several times its text while it is built (measured: about 11 bytes of
// memory per byte of a photo list's text, with the text itself and its copy for the socket); a
// page over a part of the site makes about as much text as that part of the document holds.
constexpr qint64 kTreePerAnswerByte = 12;
constexpr qint64 kTreePerDocumentByte = 12;
constexpr qint64 kPageBaseBytes = 1024 * 1024;
// Pages remembered per site (each stylesheet with the values that choose what it shows); past
// this the earliest noted are forgotten first.
constexpr int kMaxNotedPages = 4096;

namespace {

// An element's own marks: its tags and attributes.
qint64 tagBytes(xmlNodePtr n)
{
    qint64 bytes = 2 * static_cast<qint64>(xmlStrlen(n->name)) + 5;
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
        bytes += xmlStrlen(a->name) + 4;
        for (xmlNodePtr v = a->children; v; v = v->next)
            bytes += xmlStrlen(v->content);
    }
    return bytes;
}

// The length of the text a node is written as, descendants included, counted from the tree as
// built: names, attributes and text with the marks around them. A reference to an entity left in
// the tree is written as the entity's text, once per reference (each entity is measured once).
class TextMeasure {
public:
    qint64 operator()(xmlNodePtr n)
    {
        switch (n->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            return xmlStrlen(n->content);
        case XML_ENTITY_REF_NODE: {
            const auto entity = reinterpret_cast<xmlEntityPtr>(n->children);
            if (!entity || entity->type != XML_ENTITY_DECL)
                return xmlStrlen(n->name) + 2;
            const auto known = m_entities.constFind(entity);
            if (known != m_entities.constEnd())
                return *known;
            // An entity met again while it is measured (a loop) counts its own text only.
            m_entities.insert(entity, xmlStrlen(entity->content));
            qint64 bytes = 0;
            for (xmlNodePtr child = entity->children; child; child = child->next)
                bytes += (*this)(child);
            bytes = std::max<qint64>(bytes, xmlStrlen(entity->content));
            m_entities.insert(entity, bytes);
            return bytes;
        }
        case XML_ELEMENT_NODE: {
            qint64 bytes = tagBytes(n);
            for (xmlNodePtr child = n->children; child; child = child->next)
                bytes += (*this)(child);
            return bytes;
        }
        default:
            return 0;
        }
    }

private:
    QHash<xmlEntityPtr, qint64> m_entities;
};

} // namespace

void TQSiteData::indexParts()
{
    // The parts a page shows are the sections under the root (the contents); an element deeper
    // down (an item, a location) would let any small number a page is given name a tiny part.
    // Parts and the whole are measured on the tree as built, whatever the file held: defaults and
    // entities make a small file a large document.
    QHash<QString, qint64> parts;
    TextMeasure measure;
    const TDomNode root = m_document.DocumentElement();
    xmlNodePtr top = root ? root.Raw() : nullptr;
    // (The whole is counted in the same walk as its sections.)
    qint64 total = top ? tagBytes(top) : 0;
    for (xmlNodePtr n = top ? top->children : nullptr; n; n = n->next) {
        const qint64 bytes = measure(n);
        total += bytes;
        if (n->type != XML_ELEMENT_NODE)
            continue;
        const xmlAttrPtr id = xmlHasProp(n, BAD_CAST "id");
        if (!id || !id->children || !id->children->content)
            continue;
        qint64 &slot = parts[QString::fromUtf8(reinterpret_cast<const char *>(id->children->content))];
        slot = std::max(slot, bytes);
    }
    if (top)
        m_documentBytes = total;
    m_partBytes = std::move(parts);
}

qint64 TQSiteData::PartBytes(const QString &id) const { return m_partBytes.value(id, -1); }

qint64 TQSiteData::PageEstimate(const QString &pageKey, const QStringList &selectors) const
{
    {
        std::lock_guard<std::mutex> lock(m_answerLock);
        const auto it = m_largestAnswer.constFind(pageKey);
        if (it != m_largestAnswer.constEnd())
            return kPageBaseBytes + *it;
    }
    qint64 part = -1;
    for (const QString &value : selectors)
        part = std::max(part, PartBytes(value));
    // A page that names no part may read anything from a line to the whole site: its first build
    // tells.
    return part >= 0 ? kPageBaseBytes + part * kTreePerDocumentByte : -1;
}

qint64 TQSiteData::FirstBuildBytes() { return kPageBaseBytes; }

void TQSiteData::NotePageAnswer(const QString &pageKey, qint64 answerBytes, qint64 builtBytes)
{
    answerBytes = std::max(answerBytes * kTreePerAnswerByte, builtBytes);
    std::lock_guard<std::mutex> lock(m_answerLock);
    auto it = m_largestAnswer.find(pageKey);
    if (it != m_largestAnswer.end()) {
        *it = std::max(*it, answerBytes);
        return;
    }
    if (m_largestAnswer.size() >= kMaxNotedPages) {
        m_largestAnswer.remove(m_notedOrder.front());
        m_notedOrder.pop_front();
    }
    m_largestAnswer.insert(pageKey, answerBytes);
    m_notedOrder.push_back(pageKey);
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
                                                      const QString &searchLogic, const QString &menuId,
                                                      QString *refusal, const TSearchLimits *limits,
                                                      TSearchEnd *end)
{
    const QString refused = SearchWordRefusal(searchWord);
    if (!refused.isEmpty()) {
        if (refusal)
            *refusal = refused;
        return nullptr;
    }
    auto result = SearchSiteXml(m_document, searchWord, IsSiteList() ? QStringLiteral("開始年") : QString(), searchLogic,
                                menuId, contentsId, m_env->log, refusal, limits, end);
    if (result && !IsSiteList())
        addContentsMenu(*result, m_document);
    return result;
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

namespace {

// What tells that a site's documents changed: device, inode, size, modification and change time
// of its SITE.XML and WORKINFO.XML (a missing file counts as its own state).
QByteArray siteFilesState(const QString &folder)
{
    QByteArray state;
    for (const char *name : {kSiteXmlName, kWorkInfoXmlName}) {
        struct stat st {};
        const QByteArray path = QFile::encodeName(QDir::cleanPath(folder) + QLatin1Char('/') + QLatin1String(name));
        if (::stat(path.constData(), &st) != 0) {
            state += "-;";
            continue;
        }
        state += QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ',' +
                 QByteArray::number(static_cast<qulonglong>(st.st_ino)) + ',' + QByteArray::number(static_cast<qlonglong>(st.st_size)) +
                 ',' + QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_sec)) + '.' +
                 QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_nsec)) + ',' +
                 QByteArray::number(static_cast<qlonglong>(st.st_ctim.tv_sec)) + '.' +
                 QByteArray::number(static_cast<qlonglong>(st.st_ctim.tv_nsec)) + ';';
    }
    return state;
}

constexpr int kMaxRefusedSites = 1024;

} // namespace

bool TQSiteDataCom::SelectSite(const QString &sessionId, const QString &siteNumberText, QString *why)
{
    // One key per site: "007" and "7" name the same site.
    int parsed = -1;
    const QString siteNumber = ParseDecimalInt(siteNumberText, parsed) ? QString::number(parsed) : siteNumberText;
    TQSiteDataPtr site;
    QByteArray filesState;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const SiteLine &line : m_sites)
            if (line.key == siteNumber) {
                if (!line.site || line.loading)
                    return false;
                m_sessions.insert(sessionId, siteNumber);
                m_userParams.insert(sessionId, std::make_shared<TQUserParams>());
                return true;
            }
        int number = -1;
        const IManageItemPtr item =
            (m_manager && ParseDecimalInt(siteNumber, number)) ? m_manager->GetItem(number) : nullptr;
        if (!item || item->GetFolder().isEmpty())
            return false;
        // A site refused before is refused again at once while its documents are as they were:
        // loading it again would cost the same time and memory for the same refusal.
        filesState = siteFilesState(item->GetFolder());
        const auto refused = m_refused.constFind(siteNumber);
        if (refused != m_refused.constEnd()) {
            if (refused->files == filesState && !refused->memory) {
                if (why)
                    *why = refused->why;
                return false;
            }
            m_refused.remove(siteNumber);
        }
        // The load is priced before it starts, from its SITE.XML's size and markup: a site that
        // cannot fit beside the others is refused here, and everything loaded goes on being served.
        TWebMemoryBudget::SiteHoldPtr hold;
        if (m_env->budget) {
            const TWebMemoryBudget::SitePrice price = TWebMemoryBudget::PriceSiteFile(
                QDir::cleanPath(item->GetFolder()) + QLatin1Char('/') + QLatin1String(kSiteXmlName));
            QString tooLarge;
            hold = m_env->budget->AdmitSite(price, m_env->memoryLimits ? m_env->memoryLimits() : ReadMemoryLimits(),
                                            &tooLarge);
            if (!hold) {
                logError(m_env->log, QStringLiteral("Server side Error TQSiteData SelectSite ") + tooLarge);
                if (m_refused.size() >= kMaxRefusedSites)
                    m_refused.clear();
                m_refused.insert(siteNumber, Refusal{filesState, tooLarge, true});
                if (why)
                    *why = tooLarge;
                return false;
            }
        }
        // Registered with its loading flag: other sessions asking for it meanwhile get false.
        site = std::make_shared<TQSiteData>(m_env, std::max(m_nextSlot, 1), item->GetFolder());
        site->SetMemoryHold(hold);
        ++m_nextSlot;
        m_sites.append(SiteLine{siteNumber, site, true});
    }
    const bool loaded = site->Load();
    std::unique_lock<std::mutex> lock(m_lock);
    for (qsizetype i = 0; i < m_sites.size(); ++i) {
        if (m_sites[i].site != site)
            continue;
        if (!loaded) {
            m_sites.removeAt(i);
            if (m_env->stop && m_env->stop->Stopped()) {
                // Ended by the stop, not refused: what it read so far goes on the freeing thread.
                lock.unlock();
                LateFree([site = std::move(site)]() mutable { site.reset(); });
                if (why)
                    *why = QStringLiteral("サーバーが停止するため、サイトの読み込みを中止しました。");
                return false;
            }
            if (m_refused.size() >= kMaxRefusedSites)
                m_refused.clear();
            // The browser is told the reason without the server's paths.
            const QString folder = site->SiteFolder();
            const QString reason = WithoutServerPaths(
                site->LoadError().isEmpty() ? QStringLiteral("サイトのデータを読み込めません。") : site->LoadError(),
                {folder, QFileInfo(folder).absolutePath()});
            m_refused.insert(siteNumber, Refusal{filesState, reason});
            if (why)
                *why = reason;
            return false;
        }
        m_sites[i].loading = false;
        site->MemoryLoaded();
        m_sessions.insert(sessionId, siteNumber);
        m_userParams.insert(sessionId, std::make_shared<TQUserParams>());
        return true;
    }
    return false;
}

QString TQSiteDataCom::RefusalOf(const QString &siteNumberText) const
{
    int parsed = -1;
    const QString siteNumber = ParseDecimalInt(siteNumberText, parsed) ? QString::number(parsed) : siteNumberText;
    QString folder;
    QString why;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto refused = m_refused.constFind(siteNumber);
        if (refused == m_refused.constEnd())
            return {};
        int number = -1;
        const IManageItemPtr item =
            (m_manager && ParseDecimalInt(siteNumber, number)) ? m_manager->GetItem(number) : nullptr;
        if (!item || siteFilesState(item->GetFolder()) != refused->files)
            return {};
        why = refused->why;
    }
    return why;
}

bool TQSiteDataCom::DeleteUser(const QString &sessionId)
{
    // A site its last viewer left goes after the lock, on the freeing thread: the request or the
    // sweep that let it go never waits for its document, and its memory goes back to the system.
    struct FreeLater {
        TQSiteDataPtr site;
        ~FreeLater()
        {
            if (site)
                LateFree([site = std::move(site)]() mutable {
                    site.reset();
                    ::malloc_trim(0);
                });
        }
    } later;
    TQSiteDataPtr &freed = later.site;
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

std::shared_ptr<const TQUserParams> TQSiteDataCom::UserParamsOf(const QString &sessionId) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_userParams.value(sessionId);
}

std::optional<TWebParams> TQSiteDataCom::GetUserParams(const QString &sessionId) const
{
    const std::shared_ptr<const TQUserParams> params = UserParamsOf(sessionId);
    if (!params)
        return std::nullopt;
    return params->Lines();
}

void TQSiteDataCom::StoreUserParams(const QString &sessionId, const TWebParams &query)
{
    // Names of three bytes in the system code page beginning with a lower-case "u".
    TWebParams lines;
    for (const auto &p : query)
        if (p.first.startsWith(QLatin1Char('u')) && p.first.size() <= 6 && ToCp932(p.first).size() == 3)
            lines.append(p);
    if (lines.isEmpty())
        return;
    std::shared_ptr<TQUserParams> params;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        params = m_userParams.value(sessionId);
    }
    if (params)
        params->Store(lines);
}

// ---------------------------------------------------------------------------------------------
// Stored "u" parameters of one session
// ---------------------------------------------------------------------------------------------

void TQUserParams::remove(const QString &name)
{
    const auto it = m_index.find(name);
    if (it == m_index.end())
        return;
    m_bytes -= size(*it.value());
    m_lines.erase(it.value());
    m_index.erase(it);
}

void TQUserParams::Store(const TWebParams &lines)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Line &line : lines) {
        if (line.second.isEmpty() || size(line) > kMaxBytes) {
            remove(line.first);
            continue;
        }
        const auto it = m_index.find(line.first);
        if (it != m_index.end()) {
            // A new value keeps the name's place.
            m_bytes += size(line) - size(*it.value());
            it.value()->second = line.second;
        } else {
            m_index.insert(line.first, m_lines.insert(m_lines.end(), line));
            m_bytes += size(line);
        }
        // Past a bound the earliest set names go (never the one just set: it fits alone).
        while ((m_lines.size() > static_cast<std::size_t>(kMaxNames) || m_bytes > kMaxBytes) &&
               m_lines.front().first != line.first)
            remove(m_lines.front().first);
        while (m_bytes > kMaxBytes && m_lines.size() > 1) {
            // The name just set was the earliest: the next earliest go.
            auto next = std::next(m_lines.begin());
            remove(next->first);
        }
    }
}

TWebParams TQUserParams::Lines() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    TWebParams out;
    out.reserve(static_cast<qsizetype>(m_lines.size()));
    for (const Line &line : m_lines)
        out.append(line);
    return out;
}

int TQUserParams::Count() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_lines.size());
}

qsizetype TQUserParams::Bytes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bytes;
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
