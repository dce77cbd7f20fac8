// The shared tables of the built-in HTTP server (served sites, sessions, MIME and location tables),
// the response builder that answers one request with a file, an image or an XSL page, and the search.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

#include "uTQKorvel.h"
#include "uTQManage.h"
#include "uTQXml.h"

// ---------------------------------------------------------------------------------------------
// Request and response values
// ---------------------------------------------------------------------------------------------

// Name=value lines in their order (query parameters, session parameters, system parameters).
using TWebParams = QList<QPair<QString, QString>>;

// The value of the first line of that name (case-insensitive); empty when absent.
QString WebParamValue(const TWebParams &params, const QString &name);
// Sets the first line of that name (exactly) or appends one.
void SetWebParam(TWebParams &params, const QString &name, const QString &value);

// One request as the connection loop hands it to the handler.
struct TWebRequest {
    QByteArray method = "GET";
    QByteArray target = "/";       // origin-form target as sent: path and query, still encoded
    QByteArray cookie;             // the Cookie header
    QString referer;               // the Referer header
    QString remoteAddress;         // the peer's address

    static TWebRequest Get(const QByteArray &target, const QByteArray &cookie = {},
                           const QString &remoteAddress = QStringLiteral("127.0.0.1"));
};

// A file held open for sending; the descriptor is closed with the last reference.
class TWebFile {
public:
    // Opens a regular file for reading; null when it cannot be opened or is no regular file.
    static std::shared_ptr<TWebFile> Open(const QString &path);
    ~TWebFile();
    TWebFile(const TWebFile &) = delete;
    TWebFile &operator=(const TWebFile &) = delete;

    int Descriptor() const { return m_fd; }
    qint64 Size() const { return m_size; }
    QString Path() const { return m_path; }
    // The whole content read from the start (for tests and small files).
    QByteArray ReadAll() const;

private:
    TWebFile() = default;
    int m_fd = -1;
    qint64 m_size = 0;
    QString m_path;
};
using TWebFilePtr = std::shared_ptr<TWebFile>;

// One answer: a status, headers and either a body in memory or an open file to stream.
struct TWebResponse {
    int status = 200;
    QByteArray reason;              // empty: the standard reason of the status
    QByteArray contentType;         // empty: no Content-Type header
    QByteArray body;
    TWebFilePtr file;               // when set, sent instead of body
    QList<QPair<QByteArray, QByteArray>> headers;

    void SetHeader(const QByteArray &name, const QByteArray &value);
    QByteArray Header(const QByteArray &name) const;
    // The content: the file's bytes or the body.
    QByteArray Content() const;
    void Redirect(const QByteArray &location);
    void NotFound();
};

// HTML text with "&", "<", ">", the double quote and the apostrophe escaped.
QString HtmlEscape(const QString &text);

// ---------------------------------------------------------------------------------------------
// Server-error entries of one request
// ---------------------------------------------------------------------------------------------

// Adds a server-error entry to the log and to the errors of the request running on this thread.
void AddWebServerError(const IApplicationRunningInfoPtr &log, const QString &text);

// While alive, collects the server-error entries made on this thread (one request's errors).
class TWebErrorScope {
public:
    TWebErrorScope();
    ~TWebErrorScope();
    TWebErrorScope(const TWebErrorScope &) = delete;
    TWebErrorScope &operator=(const TWebErrorScope &) = delete;
    QStringList Errors() const { return m_errors; }

private:
    QStringList m_errors;
    TWebErrorScope *m_outer = nullptr;
    friend void AddWebServerError(const IApplicationRunningInfoPtr &, const QString &);
};

// ---------------------------------------------------------------------------------------------
// What every table of one server run shares
// ---------------------------------------------------------------------------------------------

class TQMimeCom;

// Copied from the settings and the application information when the server starts, read only.
struct TQWebServerEnv {
    QString configFolder;          // no trailing "/"
    QString programFolder;         // trailing "/"
    bool canEditSite = false;
    IApplicationRunningInfoPtr log;
    TWebParams systemParams;       // the "sys_" parameters
    std::shared_ptr<const TQMimeCom> mime;
    QString ResFileFolder() const { return configFolder + QStringLiteral("/RESFILE"); }
};
using TQWebServerEnvPtr = std::shared_ptr<const TQWebServerEnv>;

// ---------------------------------------------------------------------------------------------
// MIME table (CFSVRMIE.XML)
// ---------------------------------------------------------------------------------------------

// One MIME entry: kind number, extension without the dot, content type.
struct TQMimeInfo {
    int kind = 0;
    QString extension;
    QString contentType;
};

// The MIME table keyed by extension (case-insensitive). Read only after loading.
class TQMimeCom {
public:
    explicit TQMimeCom(IApplicationRunningInfoPtr log = {}) : m_log(std::move(log)) {}
    // Reads mime/list of the file; false (logged) when it cannot be read.
    bool Load(const QString &path);
    // Content type and kind of the extension; empty and -1 (logged) when unknown.
    bool Search(const QString &extension, QString &contentType, int &kind) const;
    int Count() const { return static_cast<int>(m_entries.size()); }

private:
    IApplicationRunningInfoPtr m_log;
    QHash<QString, TQMimeInfo> m_entries; // key: lower-case extension
};

// Kind numbers that get the JPEG and the TIFF handling.
inline bool IsJpegKind(int kind) { return kind >= 43 && kind <= 45; }
inline bool IsTiffKind(int kind) { return kind >= 96 && kind <= 97; }

// ---------------------------------------------------------------------------------------------
// Location table (site/contents/locategrp/locale of SITE.XML)
// ---------------------------------------------------------------------------------------------

// One location of a site: where its files lie and on which medium.
struct TQLocateInfo {
    QString localeId;
    QString folder;      // native full path
    QString mediumNo;
    QString comment;
};

// The locations of one site keyed by locale id.
class TQLocateCom {
public:
    explicit TQLocateCom(IApplicationRunningInfoPtr log = {}) : m_log(std::move(log)) {}
    // Reads the locations of SITE.XML; placeholders resolve against its folder and programFolder.
    bool Load(const QString &siteXmlPath, const QString &programFolder);
    // Folder and medium of the location; both empty (logged) when unknown.
    bool Search(const QString &localeId, QString &folder, QString &mediumNo) const;
    int Count() const { return static_cast<int>(m_entries.size()); }

    // The folder of a location group value: "{DATAFOLDER}" + rest below the site folder,
    // "{RELATIVE}" + rest below the program folder, anything else as it stands.
    static QString ResolveGroupFolder(const QString &groupValue, const QString &siteFolder,
                                      const QString &programFolder);

private:
    IApplicationRunningInfoPtr m_log;
    QHash<QString, TQLocateInfo> m_entries;
};

// ---------------------------------------------------------------------------------------------
// Served site
// ---------------------------------------------------------------------------------------------

// The result of an item lookup.
struct TQItemLocaleInfo {
    QString id;
    QString localeId;
    QString fileName;
};

// One loaded site: its document (SITE.XML with parts of WORKINFO.XML, or the site list), its
// locations and its item list. Shared by every session viewing it; reads of the document are
// serialised through DocumentLock().
class TQSiteData {
public:
    TQSiteData(TQWebServerEnvPtr env, int slot, const QString &siteFolder);

    int Slot() const { return m_slot; }
    bool IsSiteList() const { return m_slot == 0; }
    QString SiteFolder() const { return m_siteFolder; }
    const TQWebServerEnv &Env() const { return *m_env; }

    // LoadXmlFile, LoadLocates, LoadItems; false (logged) when one fails.
    bool Load();
    bool LoadXmlFile();
    bool LoadLocates();
    bool LoadItems();
    // The document from text (the site-list document).
    bool LoadMemory(const QString &text);

    // The item of that id; nullopt when there is none. Raises TQError without an item list.
    std::optional<TQItemLocaleInfo> FindItem(const QString &itemId) const;
    const TQLocateCom *Locates() const { return m_locates.get(); }

    // The site document; read it only while holding DocumentLock().
    TQXmlDocument &Document() { return m_document; }
    std::mutex &DocumentLock() { return m_documentLock; }
    // Serialises the image conversions of this site.
    std::mutex &ConvertLock() { return m_convertLock; }

    // The search result document over this site (takes the document lock); null on failure.
    std::unique_ptr<TQXmlDocument> SearchSite(const QString &searchWord, const QString &contentsId,
                                              const QString &searchLogic, const QString &menuId);

private:
    TQWebServerEnvPtr m_env;
    int m_slot = 0;
    QString m_siteFolder;
    TQXmlDocument m_document;
    std::unique_ptr<TQLocateCom> m_locates;
    bool m_hasItems = false;
    QHash<QString, TQItemLocaleInfo> m_items;
    std::mutex m_documentLock;
    std::mutex m_convertLock;
};
using TQSiteDataPtr = std::shared_ptr<TQSiteData>;

// The search over a site document (the caller holds the document's lock). narrowKey is empty or
// "開始年" (the site list). Null (logged) when the result cannot be built.
std::unique_ptr<TQXmlDocument> SearchSiteXml(TQXmlDocument &site, const QString &searchWord,
                                             const QString &narrowKey, const QString &searchLogic,
                                             const QString &menuId, const QString &contentsId,
                                             const IApplicationRunningInfoPtr &log);

// ---------------------------------------------------------------------------------------------
// Server-wide table of sites, sessions and session parameters
// ---------------------------------------------------------------------------------------------

// The sites browsers are viewing, the binding of each session to a site, the sessions' "u"
// parameters and the site-list pseudo-site. Safe for concurrent callers (one internal lock);
// sites load outside the lock behind their loading flag.
class TQSiteDataCom {
public:
    explicit TQSiteDataCom(TQWebServerEnvPtr env);
    ~TQSiteDataCom();
    TQSiteDataCom(const TQSiteDataCom &) = delete;
    TQSiteDataCom &operator=(const TQSiteDataCom &) = delete;

    void SetManageManager(IManageManagerPtr manager);
    QString GetConfigFolder() const { return m_env->configFolder; }
    QString GetResFileFolder() const;
    // Registers the pseudo-site of the site list under siteKey, bound to sessionKey.
    bool AddSite(const QString &sessionKey, const QString &siteKey);
    // Binds the session to the site of that number, loading the site when nobody views it.
    bool SelectSite(const QString &sessionId, const QString &siteNumber);
    // Unbinds the session; frees its site when no other session views it.
    bool DeleteUser(const QString &sessionId);
    TQSiteDataPtr GetSiteData(const QString &sessionKey) const;
    bool HasSession(const QString &sessionId) const;
    // The session's stored "u" parameters; nullopt when the session has no list.
    std::optional<TWebParams> GetUserParams(const QString &sessionId) const;
    void StoreUserParams(const QString &sessionId, const TWebParams &query);
    // First site whose property has the value of any name=value line; -1 when none.
    int FindSiteByProperty(const QStringList &lines) const;

    // For tests and the status: number of registered sites (the pseudo-site included).
    int SiteCount() const;
    bool IsSiteLoaded(const QString &siteKey) const;

private:
    TQWebServerEnvPtr m_env;
    IManageManagerPtr m_manager;
    mutable std::mutex m_lock;
    struct SiteLine {
        QString key;
        TQSiteDataPtr site;
        bool loading = false;
    };
    QList<SiteLine> m_sites;
    int m_nextSlot = 0;
    QHash<QString, QString> m_sessions;       // session id -> site key
    QHash<QString, TWebParams> m_userParams;  // session id -> "u" parameters
};
using TQSiteDataComPtr = std::shared_ptr<TQSiteDataCom>;

// ---------------------------------------------------------------------------------------------
// Response builder
// ---------------------------------------------------------------------------------------------

// Image mode of a request: 3 send TIFF as stored, 0 convert to JPEG, 1 convert to PNG.
enum : quint8 { kImageModeJpeg = 0, kImageModePng = 1, kImageModeAsIs = 3 };

// Answers one request bound to a site: a file of the configuration folder, a delivered file of
// the site (/getfile/<item id>/<name>) with JPEG scaling and TIFF conversion, an XSL page
// rendered over the site document or a search result, or an XML file with its own stylesheet.
class TQResStream {
public:
    TQResStream() = default;

    void SetTransfer(bool transfer) { m_transfer = transfer; }
    void SetRequestPath(const QString &path) { m_requestPath = path; }
    void SetReferer(const QString &referer) { m_referer = referer; }
    void SetImageMode(quint8 mode) { m_imageMode = mode; }
    void SetSite(TQSiteDataPtr site) { m_site = std::move(site); }
    void SetResponse(TWebResponse *response) { m_response = response; }
    void SetQueryParams(const TWebParams &params) { m_query = params; }
    void SetConvertFolder(const QString &folder) { m_convertFolder = folder; }
    void SetUserParams(const std::optional<TWebParams> &params) { m_userParams = params; }

    // Builds the whole answer; false when the chosen branch fails.
    bool Response();

    bool IsGetFile() const;
    bool IsGetResFile() const;
    // Fills the item fields from a /getfile/<item id>/<name> path.
    void SetRequestGetFileInfo();
    bool ResponseGetFile();
    bool ResponseHtml();
    bool ResponseTransferXml();

    QString ResolvedPath() const { return m_resolvedPath; }
    QString LocaleId() const { return m_localeId; }

private:
    const TQWebServerEnv &env() const { return m_site->Env(); }
    QString configFile(const QString &relative) const;
    bool sendFile(const QString &path, const QByteArray &contentType);
    void sendJpegFile();
    void sendTiffFile();
    QString placeholder(const QString &medium) const;
    void mimeOf(const QString &extension, QString &contentType, int &kind) const;

    QString m_filePath;
    QString m_convertFolder;
    QString m_requestPath;
    QString m_referer;
    TQSiteDataPtr m_site;
    TWebParams m_query;
    quint8 m_imageMode = kImageModeAsIs;
    bool m_transfer = false;
    QString m_contentType;
    TWebResponse *m_response = nullptr;
    int m_quality = 0;
    QString m_localeId;
    QString m_folder;
    QString m_medium;
    QString m_itemId;
    QString m_storedName;
    QString m_extension;
    QString m_resolvedPath;
    QString m_pageText;
    std::optional<TWebParams> m_userParams;
};

// The elements of a request path split at "/" and "\"; false when an element is "." or ".." or
// holds a NUL (such a path is never served).
bool SplitWebPath(const QString &path, QStringList &elements);
// The existing regular file of a request path below folder, matching letter case loosely and
// staying inside folder after links resolve; empty when there is none.
QString ResolveWebFile(const QString &folder, const QString &relative);
