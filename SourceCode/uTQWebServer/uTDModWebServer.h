// The built-in HTTP server: start and stop on a port (connections are served asynchronously by a
// fixed pool of threads) and the request handler that binds a browser session to a site and
// answers it.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "uTQKorvel.h"
#include "uTQManage.h"
#include "uTQWebListener.h"
#include "uTQWebResponses.h"
#include "uTQWebSearch.h"
#include "uTQWebServerCommon.h"
#include "uTQWebSiteTables.h"

class IConfiguration;

// What the server takes from outside; tests replace the clock, the memory load and the ids.
struct TWebServerOptions {
    // Milliseconds of a monotonic clock (default: steady clock). Session idle time is measured on it.
    std::function<qint64()> clock;
    // Percentage of the memory the process may use that is in use (default: from memoryLimits).
    std::function<int()> memoryLoad;
    // The memory the process may use: the lower of the machine's and its memory cgroup's limit
    // (default: ReadMemoryLimits()). Prices the page budget and every site load.
    std::function<TMemoryLimits()> memoryLimits;
    // New session ids (default: 128 random bits from the system generator, as hex).
    std::function<QString()> newSessionId;
    // Called by the handler right after a request is counted as in flight (tests hold requests here).
    std::function<void(const TWebRequest &)> onRequestEntered;
    // Called on a worker thread when the heavy work of a request starts (tests hold workers here).
    std::function<void(const TWebRequest &)> onWorkStarted;
    // Called on a worker thread when a page that asked for memory starts being built with it
    // (tests hold pages in build, their memory taken, here).
    std::function<void(const TWebRequest &)> onPageBuilding;
    // Called on the freeing thread before it frees the tables of a stopped run (tests hold the
    // free here).
    std::function<void()> onFreeingTables;
    // Called at each checkpoint of a site load (tests hold a load here).
    std::function<void()> onSiteLoadCheckpoint;
    // false: StartServer builds the tables but opens no port (the handler is driven directly).
    bool openSocket = true;
    int threads = 0;                  // threads serving the connections; 0: one per processor, at least 4
    int maxConnections = 2048;        // further connections get "503" and are closed
    int maxConnectionsPerAddress = 256; // the same for the connections of one client address
    int maxPagesInFlight = 50;        // page requests beyond this get the busy page
    // Page renders, searches and picture conversions of the port's requests run on these threads
    // (0: one per processor, at least 2). Pictures and index pages wait their turn, at most
    // maxWorkWaitMs (then the busy page); other work beyond maxQueuedWork waiting gets the busy
    // page at once.
    int workThreads = 0;
    int maxQueuedWork = 64;
    int maxWorkWaitMs = 60000;
    // Sessions are made only when a browser binds to a site. Beyond maxSessions the least recently
    // used session goes; an address holding maxSessionsPerAddress loses its own oldest instead.
    int maxSessions = 1000;
    int maxSessionsPerAddress = 100;
    int headTimeoutMs = 10000;        // a request head must arrive whole within this
    int idleTimeoutMs = 5000;         // a kept-alive connection waits this long for its next request
    int bodyTimeoutMs = 30000;
    int writeTimeoutMs = 120000;      // an answer is cut when its client takes no bytes for this long
    TWebWatchClockPtr writeWatchClock;  // set: write deadlines pass at its ticks instead (tests)
    int stopGraceMs = 2000;           // after a stop, answers being sent get this long to finish
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxBodyBytes = 1024 * 1024;
    int sessionSweepMs = 15000;       // how often the session thread ends idle sessions
    // Where network mode finds this computer's names and addresses (default: the system's).
    TWebHostSources hostSources;
    int hostAskTimeoutMs = 3000;      // a request waits this long for the names to be read again
    // Bytes the pages and searches being built and the page answers being written may take at
    // once (0: TWebMemoryBudget::DefaultTotal()); a page waits up to memoryWaitMs for its share.
    qint64 memoryBudgetBytes = 0;
    int memoryWaitMs = 120000;
    // A page answer whose client took no bytes for this long counts as stalled: when stalled
    // answers hold more than half of the budget (or of the small work's reserve), the longest
    // stalled is cut off.
    int answerStallMs = 10000;
};

// The settings the site page copies from the user's configuration when viewing starts.
struct TWebServerSettings {
    int port = 46490;
    quint8 addressMode = 1;           // 1 localhost: 127.0.0.1 only; 0 and 2: every interface
    int tiffSetting = 1;              // 0 send TIFF, 1 convert to JPEG, 2 convert to PNG
    int sessionLifetimeMs = 600000;
};

// The server module: one per program, owned by the site page. Start, stop and the setters belong
// to the main thread; HandleRequest runs on connection threads (and in tests on any thread).
class TTDModWebServer {
public:
    explicit TTDModWebServer(IApplicationInfoPtr info = ApplicationInfo(),
                             IApplicationRunningInfoPtr log = RunningInfo(), TWebServerOptions options = {});
    ~TTDModWebServer();
    TTDModWebServer(const TTDModWebServer &) = delete;
    TTDModWebServer &operator=(const TTDModWebServer &) = delete;

    // True from a successful start until the stop has ended every connection.
    bool IsActive() const;
    void SetConfigFolder(const QString &folder) { m_configFolder = folder; }
    void SetDataFolder(const QString &folder) { m_dataFolder = folder; }
    void SetConvertFolder(const QString &folder) { m_convertFolder = folder; }
    void SetManageManager(IManageManagerPtr manager) { m_manager = std::move(manager); }
    // The user's TIFF setting 0, 1, 2 gives the image mode 3, 0, 1; anything else 0.
    void SetTiffMode(int tiffSetting);
    quint8 ImageMode() const { return m_imageMode; }
    void SetPort(int port) { m_settings.port = port; }
    void SetAddressMode(quint8 mode) { m_settings.addressMode = mode; }
    void SetSessionLifetime(int milliseconds) { m_settings.sessionLifetimeMs = milliseconds; }
    // Copies port, address mode, TIFF setting and session lifetime (configurations are not
    // shared with the connection threads).
    void ApplyConfiguration(const IConfiguration &configuration);

    // Checks the folders, builds the site table with the site-list pseudo-site and opens the port.
    // False (LastError() tells why, the log has an error entry) on failure; nothing stays open.
    bool StartServer();
    // Closes the port, ends idle connections and waits up to waitMs for requests in flight, then
    // hands the tables to the process's freeing thread (LateFree: a large site's documents take
    // seconds to free; nothing waits for that, neither a new start nor the end of this module, and
    // the process exit leaves what is not yet freed). Gives IsActive() afterwards (true: requests
    // were still running).
    bool StopServer(int waitMs = 30000);
    // The same for a process about to end: answers being sent get half a second at most, and the
    // tables are never freed (the exit gives their memory back at once).
    bool StopServerForExit(int waitMs = 30000);
    // Stops `server` and frees it without waiting on the calling thread: the stop begins at once
    // (pages being built end, the port closes) and the rest runs on a thread of its own, which
    // first waits for `pendingStop` (a stop already under way), then for the answers being
    // written (their grace) and frees the server.
    static void StopAndFreeLater(std::unique_ptr<TTDModWebServer> server, std::thread pendingStop = {});
    // Servers handed to StopAndFreeLater not yet freed; waits up to waitMs until none is left.
    static bool FreeLaterWait(int waitMs);
    QString LastError() const { return m_lastError; }
    // The port actually listened on (useful with port 0); 0 when not listening.
    quint16 ListeningPort() const;
    bool IsStopping() const;

    // The request handler: one request value in, one response value out.
    TWebResponse HandleRequest(const TWebRequest &request);
    // The same for the connections of the port: the heavy part of the answer (a page, a search, a
    // picture conversion) is queued for the worker threads and answered from there; a request
    // whose client has left by then is not worked on.
    void HandleRequestAsync(const TWebRequest &request, TWebReply reply);

    // Requests being handled plus heavy work queued or running.
    int RequestsInFlight() const { return m_inFlight.load(); }
    // Heavy work queued or running on the worker threads.
    int PendingWork() const;
    // Bytes of the memory budget that pages being built and answers being written hold now, and
    // page transforms running now (0 when the server does not run).
    qint64 MemoryHeld() const;
    // Bytes of the memory budget (0 when the server does not run).
    qint64 MemoryBudget() const;
    int TransformsRunning() const;
    // Heavy work skipped because its client had left.
    int SkippedWork() const { return m_skipped.load(); }
    // Connections open on the port (accepted and not yet closed).
    int OpenConnections() const;
    const TWebParams &SystemParams() const { return m_systemParams; }
    // The site table of the running server (null while stopped).
    TQSiteDataComPtr SiteTable() const;

    // 1 for "GET", 2 for "POST", 0 for anything else (case-insensitive).
    static int LookupCommand(const QByteArray &command);
    // Splits an origin-form target into the decoded path and query parameters; false when the
    // target is not one.
    static bool ParseTarget(const QByteArray &target, QString &path, TWebParams &query);

    static const QByteArray kSessionCookie;

    struct Run;
    struct Work;

private:
    // The handler; with work given, the heavy part is left in it instead of being done.
    TWebResponse handle(const TWebRequest &request, std::shared_ptr<Work> *work);
    void runWork(const std::shared_ptr<Work> &work);
    // Queues work again once the budget has answered its wait for memory.
    void resumeWork(const std::shared_ptr<Work> &work, const std::shared_ptr<Run> &run);
    // The session of the request's cookie; empty when it brings none that is known.
    QString session(Run &run, const TWebRequest &request);
    // A new session for a browser that binds to a site; the cookie goes into the response.
    QString newSession(Run &run, const TWebRequest &request, TWebResponse &response);
    void dropSession(Run &run, const QString &id, TWebResponse &response);
    void sweepSessions(Run &run);
    std::shared_ptr<Run> currentRun() const;
    bool stop(int waitMs, bool forExit);
    // Frees the run (its tables and site documents) on a thread of its own.
    void freeLater(std::shared_ptr<Run> run);
    void fail(const QString &message);

    IApplicationInfoPtr m_info;
    IApplicationRunningInfoPtr m_log;
    TWebServerOptions m_options;
    TWebParams m_systemParams;
    QString m_configFolder;
    QString m_dataFolder;
    QString m_convertFolder;
    IManageManagerPtr m_manager;
    quint8 m_imageMode = 0;
    TWebServerSettings m_settings;
    QString m_lastError;

    mutable std::mutex m_lock;        // guards m_run
    std::shared_ptr<Run> m_run;
    std::atomic<int> m_inFlight{0};
    std::atomic<int> m_skipped{0};
};
