// The served site tables: the MIME table, the location table of a site, one served site and the
// server-wide table of sites, sessions and session parameters.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "uTQKorvel.h"
#include "uTQManage.h"
#include "uTQWebMemoryBudget.h"
#include "uTQWebSearch.h"
#include "uTQWebServerCommon.h"
#include "uTQXml.h"
#include "uTQXslt.h"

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
    // Set by a stop of the server: pages being built end, searches end.
    TQXsltStopPtr stop;
    // Bytes the pages and searches in progress and the answers being written may hold at once
    // (null: no bound), and how long a page waits for them.
    TWebMemoryBudgetPtr budget;
    int budgetWaitMs = 120000;
    // Called at each checkpoint of a site load, before it looks for a stop (tests hold loads here).
    std::function<void()> onLoadCheckpoint;
    // The memory the process may use, read when a site is about to be loaded (null: the system's).
    std::function<TMemoryLimits()> memoryLimits;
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
    QString root;        // the fixed root the folder lies in: the site folder or the medium root
    QString mediumNo;
    QString comment;
    bool onMedium = false; // the files stay on the delivered medium (a registered site), not copied in
};

// The locations of one site keyed by locale id.
class TQLocateCom {
public:
    explicit TQLocateCom(IApplicationRunningInfoPtr log = {}) : m_log(std::move(log)) {}
    // Reads the locations of SITE.XML; placeholders resolve against its folder and programFolder.
    // `stopped`, when given, ends the reading (false) as soon as it says so.
    bool Load(const QString &siteXmlPath, const QString &programFolder, std::function<bool()> stopped = {});
    // The same from the site's document already loaded from siteXmlPath (not read again).
    bool Load(TQXmlDocument &site, const QString &siteXmlPath, const QString &programFolder);
    // Folder and medium of the location; both empty (logged) when unknown.
    bool Search(const QString &localeId, QString &folder, QString &mediumNo) const;
    // The same with the fixed root the folder's files are contained in.
    bool Search(const QString &localeId, QString &folder, QString &mediumNo, QString &root) const;
    // True when the location's files stay on their medium (not copied into the site or below the
    // program folder): a missing file there may only mean that the medium is not inserted.
    bool OnMedium(const QString &localeId) const;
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

// Bounds of a served site's documents: those of the program's own documents.
constexpr int kMaxSiteAttributesPerElement = kMaxOwnAttributesPerElement;
constexpr qint64 kMaxSiteNodes = kMaxOwnDocumentNodes;
TXmlLoadLimits SiteDocumentLimits();
// The text with every absolute path and file URL in it cut to its last name: what a browser may
// be told of the server's files. Paths below one of `folders` (which may hold blanks) lose the
// folder first, as a path and as a file URL.
QString WithoutServerPaths(QString text, const QStringList &folders = {});

// The result of an item lookup.
struct TQItemLocaleInfo {
    QString id;
    QString localeId;
    QString fileName;
};

// One loaded site: its document (SITE.XML with parts of WORKINFO.XML, or the site list), its
// locations and its item list. Shared by every session viewing it. Nothing changes the document
// after loading: every render and search of the site reads that one document at the same time.
class TQSiteData {
public:
    TQSiteData(TQWebServerEnvPtr env, int slot, const QString &siteFolder);

    int Slot() const { return m_slot; }
    bool IsSiteList() const { return m_slot == 0; }
    QString SiteFolder() const { return m_siteFolder; }
    const TQWebServerEnv &Env() const { return *m_env; }

    // LoadXmlFile, LoadLocates, LoadItems; false (logged) when one fails, LoadError() then says why.
    // A stop of the server ends the load at its next checkpoint (Stopped() then tells).
    bool Load();
    bool Stopped() const;
    // Site tables alive in the process (tests count what stopped runs leave).
    static int LiveCount();
    ~TQSiteData();
    QString LoadError() const { return m_loadError; }
    // The site's share of the memory budget, counted from before its load until it is freed.
    void SetMemoryHold(TWebMemoryBudget::SiteHoldPtr hold) { m_memoryHold = std::move(hold); }
    // Loaded: from now on the hold counts what the site keeps, no longer its load's peak.
    void MemoryLoaded()
    {
        if (m_memoryHold)
            m_memoryHold->Loaded();
    }
    bool LoadXmlFile();
    bool LoadLocates();
    bool LoadItems();
    // The document from text (the site-list document).
    bool LoadMemory(const QString &text);

    // The item of that id; nullopt when there is none. Raises TQError without an item list.
    std::optional<TQItemLocaleInfo> FindItem(const QString &itemId) const;
    const TQLocateCom *Locates() const { return m_locates.get(); }

    // The site document, prepared once at load (PrepareSharedSource) and read by every page and
    // search of the site at once; nothing changes it after loading.
    TQXmlDocument &Document() { return m_document; }
    const TQXmlDocument &SharedDocument() const { return m_document; }
    // The document still holds whitespace-only text nodes (under xml:space="preserve").
    bool SharedHasBlankText() const { return m_blankText; }
    // Bytes of the site document's text as written from its tree (defaults and entities
    // included, whatever the file held): the scale of what one page over it may build.
    qint64 DocumentBytes() const { return m_documentBytes; }
    // The bytes one page is expected to take while it is built. A page is its stylesheet with the
    // values of the parameters that choose what it shows (pageKey); its largest build seen so far
    // tells, and before any, the part of the document it shows: the largest section under the
    // root whose id is one of `selectors` (the page's parameter values). A page that names no
    // part is not priced yet (-1): its first build starts from FirstBuildBytes and takes more as
    // its tree grows. Another page's build never tells.
    qint64 PageEstimate(const QString &pageKey, const QStringList &selectors = {}) const;
    static qint64 FirstBuildBytes();
    // Records a build of the page: the length of its answer and the most memory its build was
    // seen to take (or, for a build ended as it outgrew its share, the least it will take).
    void NotePageAnswer(const QString &pageKey, qint64 answerBytes, qint64 builtBytes = 0);
    // The bytes of the document's text that the section under the root with that id holds (the
    // largest such section); -1 when none has that id.
    qint64 PartBytes(const QString &id) const;
    // Serialises the image conversions of this site.
    std::mutex &ConvertLock() { return m_convertLock; }

    // The search result document over this site (read from the shared document); null on failure.
    // limits: bytes, stop and time bounds of the search (defaults when null).
    std::unique_ptr<TQXmlDocument> SearchSite(const QString &searchWord, const QString &contentsId,
                                              const QString &searchLogic, const QString &menuId,
                                              QString *refusal = nullptr, const TSearchLimits *limits = nullptr,
                                              TSearchEnd *end = nullptr);

private:
    TQWebServerEnvPtr m_env;
    int m_slot = 0;
    QString m_siteFolder;
    TQXmlDocument m_document;
    std::unique_ptr<TQLocateCom> m_locates;
    bool m_hasItems = false;
    QHash<QString, TQItemLocaleInfo> m_items;
    bool m_blankText = false;
    qint64 m_documentBytes = 0;
    QString m_loadError;
    TWebMemoryBudget::SiteHoldPtr m_memoryHold;
    // Measures the parts of the loaded document (elements with an id) for PageEstimate.
    void indexParts();
    QHash<QString, qint64> m_partBytes;      // element id -> bytes of its text, set at load
    mutable std::mutex m_answerLock;
    QHash<QString, qint64> m_largestAnswer; // page key -> bytes
    std::deque<QString> m_notedOrder;       // the keys in the order they were first noted
    std::mutex m_convertLock;
};
using TQSiteDataPtr = std::shared_ptr<TQSiteData>;


// ---------------------------------------------------------------------------------------------
// Server-wide table of sites, sessions and session parameters
// ---------------------------------------------------------------------------------------------

// The "u" parameters one bound session keeps, in the order they were first set. Bounded in names
// and bytes: past either bound the earliest set go first. Updates take constant time under a
// lock of the session's own.
class TQUserParams {
public:
    static constexpr int kMaxNames = 128;
    static constexpr qsizetype kMaxBytes = 32 * 1024; // names and values, UTF-16

    // Sets each line (an empty value removes the name); the lines must be "u" parameters.
    void Store(const TWebParams &lines);
    TWebParams Lines() const;
    int Count() const;
    qsizetype Bytes() const;

private:
    using Line = QPair<QString, QString>;
    static qsizetype size(const Line &line) { return (line.first.size() + line.second.size()) * 2; }
    void remove(const QString &name);
    mutable std::mutex m_lock;
    std::list<Line> m_lines;
    QHash<QString, std::list<Line>::iterator> m_index;
    qsizetype m_bytes = 0;
};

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
    // Binds the session to the site of that number, loading the site when nobody views it. A site
    // whose documents cannot be loaded is refused, and the refusal remembered until its SITE.XML
    // or WORKINFO.XML changes: `why` (when given) then says why, for the chooser page.
    bool SelectSite(const QString &sessionId, const QString &siteNumber, QString *why = nullptr);
    // Why the site of that number was last refused; empty when it was not, or its files changed.
    QString RefusalOf(const QString &siteNumber) const;
    // Unbinds the session; frees its site when no other session views it.
    bool DeleteUser(const QString &sessionId);
    TQSiteDataPtr GetSiteData(const QString &sessionKey) const;
    bool HasSession(const QString &sessionId) const;
    // The session's stored "u" parameters; nullopt when the session has no list.
    std::optional<TWebParams> GetUserParams(const QString &sessionId) const;
    void StoreUserParams(const QString &sessionId, const TWebParams &query);
    // First site whose property has the value of any name=value line; -1 when none.
    int FindSiteByProperty(const QStringList &lines) const;
    // The session's stored parameters themselves (null when it has none); for tests and sizes.
    std::shared_ptr<const TQUserParams> UserParamsOf(const QString &sessionId) const;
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
    // Sites that could not be loaded: site key -> the files as they were then, and why.
    struct Refusal {
        QByteArray files;
        QString why;
        bool memory = false; // too large for the memory left then: asked again, not refused at once
    };
    QHash<QString, Refusal> m_refused;
    QHash<QString, QString> m_sessions;       // session id -> site key
    // session id -> "u" parameters; each list has its own lock, taken outside this table's.
    QHash<QString, std::shared_ptr<TQUserParams>> m_userParams;
};
using TQSiteDataComPtr = std::shared_ptr<TQSiteDataCom>;
