// The built-in HTTP server: start and stop, sessions and the request handler.
#include "uTDModWebServer.h"
#include "uTQWebHosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>
#include <malloc.h>
#include <unistd.h>

#include "uTQError.h"
#include "uTQLateFree.h"
#include "uTQModCommon.h"
#include "uTQSiteData.h"
#include "uTQUser.h"
#include "uTQWebListener.h"
#include "uTQWebWorkPool.h"

const QByteArray TTDModWebServer::kSessionCookie = "KORVELSID";

namespace {

const QString kSiteList = QStringLiteral("SITELIST");
const QString kSelectPage = QStringLiteral("/00SELECT.XSL");

// The chooser after a site could not be chosen; told which, when it was refused for a reason
// (the number is digits only).
QByteArray chooserPage(const QString &siteNumber, const QString &why)
{
    if (why.isEmpty())
        return kSelectPage.toLatin1();
    return kSelectPage.toLatin1() + "?refused=" + siteNumber.toLatin1();
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The memory load read at most once a second: reading /proc and the cgroup's files costs more
// than answering a small file, and the overload check needs no finer grain. The percentage is of
// the lower of the machine's memory and the memory cgroup's limit.
struct MemoryLoadCache {
    explicit MemoryLoadCache(std::function<TMemoryLimits()> limits) : limits(std::move(limits)) {}
    std::function<TMemoryLimits()> limits;
    std::atomic<qint64> readAt{-1};
    std::atomic<int> value{0};
    int operator()()
    {
        const qint64 now = steadyMs();
        const qint64 at = readAt.load(std::memory_order_acquire);
        if (at < 0 || now - at >= 1000) {
            value.store(limits().LoadPercent(), std::memory_order_relaxed);
            readAt.store(now, std::memory_order_release);
        }
        return value.load(std::memory_order_relaxed);
    }
};

QString randomSessionId()
{
    QString id;
    for (int i = 0; i < 4; ++i)
        id += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return id.toUpper();
}

bool validSessionId(const QByteArray &id)
{
    if (id.size() < 16 || id.size() > 64)
        return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

// Percent-decoded text: UTF-8 when the bytes are UTF-8, else CP932 (pages posted as Shift_JIS).
QString decodeComponent(const QByteArray &raw, bool plusIsBlank)
{
    QByteArray bytes = raw;
    if (plusIsBlank)
        bytes.replace('+', ' ');
    bytes = QByteArray::fromPercentEncoding(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return FromCp932(bytes);
}

QByteArray urlEncode(const QString &text) { return QUrl::toPercentEncoding(text); }

bool startsWithCi(const QString &text, const QString &prefix) { return text.startsWith(prefix, Qt::CaseInsensitive); }

QString extensionOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.mid(dot + 1) : QString();
}

// An index page (an .xsl page whose path holds "index"): never refused for the number of
// requests in flight or a full work queue.
bool isIndexPage(const QString &documentPath)
{
    return extensionOf(documentPath).compare(QLatin1String("xsl"), Qt::CaseInsensitive) == 0 &&
           documentPath.contains(QLatin1String("index"));
}

struct InFlight {
    std::atomic<int> &count;
    explicit InFlight(std::atomic<int> &c) : count(c) { ++count; }
    ~InFlight() { --count; }
};

// The busy page: the request's own address again as a link to reload it later.
TWebResponse busyPage(const TWebParams &query, const QString &documentPath, int memoryLoad,
                      const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QByteArray again;
    for (const auto &p : query)
        again += urlEncode(p.first) + '=' + urlEncode(p.second) + '&';
    // Leading slashes collapse to one: "//name/..." would send the browser to another host (the
    // server reads empty path elements as none, so the page stays the same).
    QByteArray path = QUrl::toPercentEncoding(documentPath, "/");
    qsizetype slashes = 0;
    while (slashes < path.size() && path[slashes] == '/')
        ++slashes;
    path = '/' + path.mid(slashes);
    const QString link = QString::fromUtf8(path) + QLatin1Char('?') + QString::fromLatin1(again);
    const QString page = QStringLiteral("<html><body>") +
                         (memoryLoad >= 96 ? QStringLiteral("Serverの動的メモリ容量が少なくなっています。")
                                           : QStringLiteral("Serverの応答が有りませんでした。")) +
                         QStringLiteral("\r\n少々お待ちください。") + QStringLiteral("<p><a href=\"") + HtmlEscape(link) +
                         QStringLiteral("\">再読込</a></p>") + QStringLiteral("</body>") + QStringLiteral("</html>");
    TWebResponse busy;
    busy.headers = headers;
    busy.status = 503;
    busy.contentType = "text/html; charset=UTF-8";
    busy.body = page.toUtf8();
    busy.SetHeader("Retry-After", "5");
    busy.SetHeader("Cache-Control", "no-store");
    return busy;
}

// The error page of a failed answer: only this request's own errors, without the server's folders.
TWebResponse failurePage(const QList<QPair<QByteArray, QByteArray>> &headers, QStringList own, const char *what,
                         const QString &product)
{
    if (own.isEmpty())
        own.append(QString::fromUtf8(what));
    TWebResponse failed;
    failed.headers = headers;
    QString text = QStringLiteral("ページを作成できませんでした。\nserver error !!");
    for (const QString &line : own)
        text += QLatin1Char('\n') + HideServerPaths(line).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    SetErrorPage(failed, 500, text, product);
    return failed;
}

// The answer of work that a stop of the server left unmade.
void setStoppedAnswer(TWebResponse &response)
{
    SetErrorPage(response, 503, QStringLiteral("サーバーが停止するため、ページの作成を中止しました。"));
    response.SetHeader("Cache-Control", "no-store");
}

// The last touches of a built answer.
void finishAnswer(TWebResponse &response, const QString &product)
{
    if (response.status == 404 && response.body.isEmpty() && !response.file)
        SetErrorPage(response, 404, QStringLiteral("指定されたファイルは見つかりませんでした。"), product);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// One server run: its tables, sessions, first client, listener and connections
// ---------------------------------------------------------------------------------------------

struct TTDModWebServer::Run {
    TQWebServerEnvPtr env;
    TQSiteDataComPtr table;
    quint8 imageMode = 0;
    qint64 lifetimeMs = 600000;
    bool multiClient = false;
    QString convertFolder;

    // Browser sessions (cookie id -> last request time, address) and the first client.
    std::mutex sessionLock;
    struct Session {
        qint64 lastSeen = 0;
        QString remote;
    };
    QHash<QString, Session> sessions;
    QString firstClient;
    std::atomic<qint64> lastSweep{std::numeric_limits<qint64>::min()};

    // The heavy work of the port's requests, and the port and its connections (none when the
    // handler is driven directly).
    std::unique_ptr<TWebWorkPool> pool;
    std::unique_ptr<TWebListener> listener;
    std::thread sweepThread;
    std::thread deadlineThread;
    std::mutex stateLock;
    std::condition_variable stateCv;
    bool stopping = false;
    quint16 port = 0;

    // Pages being built, searches and site loads end now (answered 503); pages waiting for memory
    // stop waiting. This comes before the run says it is stopping, so that whoever sees it stopping
    // also finds the work told to end.
    void tellStopping()
    {
        if (env && env->stop) {
            env->stop->Stop();
            if (env->budget)
                env->budget->Cancel();
        }
        std::lock_guard<std::mutex> lock(stateLock);
        stopping = true;
        stateCv.notify_all();
    }
};

// ---------------------------------------------------------------------------------------------
// Module
// ---------------------------------------------------------------------------------------------

TTDModWebServer::TTDModWebServer(IApplicationInfoPtr info, IApplicationRunningInfoPtr log, TWebServerOptions options)
    : m_info(std::move(info)), m_log(std::move(log)), m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = steadyMs;
    if (!m_options.memoryLimits)
        m_options.memoryLimits = [] { return ReadMemoryLimits(); };
    if (!m_options.memoryLoad)
        m_options.memoryLoad = [cache = std::make_shared<MemoryLoadCache>(m_options.memoryLimits)] { return (*cache)(); };
    if (!m_options.newSessionId)
        m_options.newSessionId = randomSessionId;
    if (m_info) {
        m_systemParams = {{QStringLiteral("sys_name"), m_info->GetSoftName()},
                          {QStringLiteral("sys_nmus"), m_info->GetSoftCode()},
                          {QStringLiteral("sys_version"), m_info->GetVersion()},
                          {QStringLiteral("sys_copurl"), m_info->GetLegalNoticeUrl()},
                          {QStringLiteral("sys_maker"), m_info->GetMakerName()}};
    }
}

TTDModWebServer::~TTDModWebServer()
{
    // Connection threads use this object: wait for every one of them. The tables of the runs
    // are freed on the freeing thread, never waited for here.
    while (StopServer(60000)) {
    }
}

void TTDModWebServer::SetTiffMode(int tiffSetting)
{
    switch (tiffSetting) {
    case 0: m_imageMode = kImageModeAsIs; break;
    case 1: m_imageMode = kImageModeJpeg; break;
    case 2: m_imageMode = kImageModePng; break;
    default: m_imageMode = kImageModeJpeg;
    }
}

void TTDModWebServer::ApplyConfiguration(const IConfiguration &configuration)
{
    m_settings.port = configuration.GetPort();
    m_settings.addressMode = configuration.GetAddressMode();
    m_settings.sessionLifetimeMs = configuration.GetSessionTimeOut();
    SetTiffMode(configuration.GetImageFormat());
}

std::shared_ptr<TTDModWebServer::Run> TTDModWebServer::currentRun() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_run;
}

bool TTDModWebServer::IsActive() const
{
    const std::shared_ptr<Run> run = currentRun();
    if (!run)
        return false;
    {
        std::lock_guard<std::mutex> lock(run->stateLock);
        if (!run->stopping)
            return true;
    }
    return run->listener && run->listener->Connections() > 0;
}

bool TTDModWebServer::IsStopping() const
{
    const std::shared_ptr<Run> run = currentRun();
    if (!run)
        return false;
    std::lock_guard<std::mutex> lock(run->stateLock);
    return run->stopping;
}

quint16 TTDModWebServer::ListeningPort() const
{
    const std::shared_ptr<Run> run = currentRun();
    return run ? run->port : 0;
}

int TTDModWebServer::OpenConnections() const
{
    const std::shared_ptr<Run> run = currentRun();
    return run && run->listener ? run->listener->Connections() : 0;
}

TQSiteDataComPtr TTDModWebServer::SiteTable() const
{
    const std::shared_ptr<Run> run = currentRun();
    if (!run)
        return nullptr;
    std::lock_guard<std::mutex> lock(run->stateLock);
    return run->stopping ? nullptr : run->table;
}

void TTDModWebServer::fail(const QString &message)
{
    m_lastError = message;
    if (m_log)
        m_log->AddError(QStringLiteral("ERR HttpServer ") + message);
}

int TTDModWebServer::LookupCommand(const QByteArray &command)
{
    static const char *const table[] = {"NOTHING", "GET", "POST"};
    for (int i = 2; i >= 0; --i)
        if (command.compare(table[i], Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

bool TTDModWebServer::ParseTarget(const QByteArray &target, QString &path, TWebParams &query)
{
    QByteArray t = target;
    QByteArray authority, rest;
    if (SplitAbsoluteTarget(target, authority, rest))
        t = rest;
    if (!t.startsWith('/'))
        return false;
    const qsizetype q = t.indexOf('?');
    const QByteArray rawPath = q < 0 ? t : t.left(q);
    const QByteArray rawQuery = q < 0 ? QByteArray() : t.mid(q + 1);
    path = decodeComponent(rawPath, false);
    if (path.contains(QChar(0)))
        return false;
    query.clear();
    for (const QByteArray &part : rawQuery.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        const QString name = decodeComponent(eq < 0 ? part : part.left(eq), true);
        const QString value = eq < 0 ? QString() : decodeComponent(part.mid(eq + 1), true);
        query.append({name, value});
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------------------------

bool TTDModWebServer::StartServer()
{
    if (IsActive() && !IsStopping())
        return true;
    // A previous run still finishing its requests is waited for first.
    while (StopServer(60000)) {
    }
    m_lastError.clear();
    try {
        if (m_configFolder.isEmpty() || !QFileInfo(m_configFolder).isDir())
            throw TQError(QStringLiteral("Configフォルダの設定が不正です。"));
        if (m_dataFolder.isEmpty() || !QFileInfo(m_dataFolder).isDir())
            throw TQError(QStringLiteral("Dataフォルダの設定が不正です。"));

        auto env = std::make_shared<TQWebServerEnv>();
        env->configFolder = QDir::cleanPath(QFileInfo(m_configFolder).absoluteFilePath());
        env->programFolder = m_info ? m_info->GetProgramFolder() : QString();
        env->canEditSite = m_info && m_info->CanEditSite();
        env->log = m_log;
        // The pages of a site share its document unless libxslt's node marks cannot be trusted.
        if (QString why; SharedSourceMode(&why) == TSharedSourceMode::Copies && m_log)
            m_log->AddInfo(QStringLiteral("XSL pages read a private copy of their site's document: ") + why);
        env->systemParams = m_systemParams;
        env->stop = std::make_shared<TQXsltStop>();
        env->onLoadCheckpoint = m_options.onSiteLoadCheckpoint;
        env->memoryLimits = m_options.memoryLimits;
        // Small pages (an eighth of the budget at most) have a reserve of an eighth besides: they
        // go on beside large pages instead of waiting for them.
        const qint64 budgetBytes =
            m_options.memoryBudgetBytes > 0 ? m_options.memoryBudgetBytes
                                            : TWebMemoryBudget::DefaultTotal(m_options.memoryLimits());
        env->budget = std::make_shared<TWebMemoryBudget>(budgetBytes, budgetBytes / 8);
        env->budget->SetStallCut(std::chrono::milliseconds(std::max(0, m_options.answerStallMs)),
                                 [log = m_log](const QString &line) {
                                     if (log)
                                         log->AddError(line);
                                 });
        env->budgetWaitMs = m_options.memoryWaitMs;
        auto mime = std::make_shared<TQMimeCom>(m_log);
        const TWebFilePtr mimeFile = OpenWebFile(env->configFolder, QStringLiteral("CFSVRMIE.XML"));
        if (!mimeFile)
            AddWebServerError(m_log, QStringLiteral("Server side Error TQMimeCom Load CFSVRMIE.XML not found"));
        else
            mime->Load(mimeFile->Path());
        env->mime = mime;

        auto run = std::make_shared<Run>();
        run->env = env;
        run->imageMode = m_imageMode;
        run->lifetimeMs = std::max(1, m_settings.sessionLifetimeMs);
        run->multiClient = m_info && m_info->MultiClient();
        run->convertFolder = m_convertFolder.isEmpty() ? QDir::tempPath() : QDir::cleanPath(m_convertFolder);
        run->table = std::make_shared<TQSiteDataCom>(env);
        run->table->SetManageManager(m_manager);
        if (!run->table->AddSite(kSiteList, kSiteList))
            throw TQError(QStringLiteral("サイト一覧の作成に失敗しました。"));

        if (m_options.openSocket) {
            if (m_settings.port < 0 || m_settings.port > 65535)
                throw TQError(QStringLiteral("ポート番号が不正です。"));
            TWebListenerOptions lo;
            lo.threads = m_options.threads;
            lo.maxConnections = m_options.maxConnections;
            lo.maxConnectionsPerAddress = m_options.maxConnectionsPerAddress;
            lo.headTimeoutMs = m_options.headTimeoutMs;
            lo.idleTimeoutMs = m_options.idleTimeoutMs;
            lo.bodyTimeoutMs = m_options.bodyTimeoutMs;
            lo.writeTimeoutMs = m_options.writeTimeoutMs;
            lo.stopGraceMs = m_options.stopGraceMs;
            lo.writeWatchClock = m_options.writeWatchClock;
            lo.maxHeaderBytes = m_options.maxHeaderBytes;
            lo.maxBodyBytes = m_options.maxBodyBytes;
            lo.hostSources = m_options.hostSources;
            lo.hostAskTimeoutMs = m_options.hostAskTimeoutMs;
            TWebWorkPool::Options po;
            po.threads = m_options.workThreads;
            po.maxQueued = m_options.maxQueuedWork;
            // Large blocks (a page's text) come from the system and go back to it when freed,
            // instead of staying in the heap of the thread that made them (the threshold would
            // otherwise rise to the largest block freed so far).
            ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
            // After a burst the memory its pages freed goes back to the system.
            po.onIdleAfterBurst = [] { ::malloc_trim(0); };
            run->pool = std::make_unique<TWebWorkPool>(po);
            run->listener = std::make_unique<TWebListener>(
                [this](const TWebRequest &request, TWebReply reply) { HandleRequestAsync(request, std::move(reply)); }, lo,
                m_log);
            QString why;
            if (!run->listener->Listen(m_settings.addressMode == 1, m_settings.port, why))
                throw TQError(QStringLiteral("ポート%1を開けませんでした。").arg(m_settings.port) + why);
            run->port = run->listener->Port();
        }

        // The pages waiting for memory hold no thread; this one ends their waits at the deadline.
        if (run->pool)
            run->deadlineThread = std::thread([budget = env->budget] { budget->RunDeadlines(); });
        // Idle sessions end on a thread of their own as well as at every request.
        Run *r = run.get();
        run->sweepThread = std::thread([this, r]() {
            std::unique_lock<std::mutex> lock(r->stateLock);
            while (!r->stopping) {
                r->stateCv.wait_for(lock, std::chrono::milliseconds(std::max(100, m_options.sessionSweepMs)));
                if (r->stopping)
                    break;
                lock.unlock();
                sweepSessions(*r);
                lock.lock();
            }
        });

        std::lock_guard<std::mutex> lock(m_lock);
        m_run = run;
        return true;
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
        return false;
    }
}

bool TTDModWebServer::StopServer(int waitMs) { return stop(waitMs, false); }

bool TTDModWebServer::StopServerForExit(int waitMs) { return stop(waitMs, true); }

void TTDModWebServer::freeLater(std::shared_ptr<Run> run)
{
    LateFree([run = std::move(run), before = m_options.onFreeingTables]() mutable {
        if (before)
            before();
        run.reset();
        // The heap's freed pages go back to the system, not only to the heap.
        ::malloc_trim(0);
    });
}

namespace {

constexpr int kExitStopGraceMs = 500;

// The servers handed to StopAndFreeLater and not yet freed. Never destroyed: a stopping thread
// may still count down while the process ends.
struct TServersEnding {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

TServersEnding &serversEnding()
{
    static auto *const ending = new TServersEnding();
    return *ending;
}

} // namespace

void TTDModWebServer::StopAndFreeLater(std::unique_ptr<TTDModWebServer> server, std::thread pendingStop)
{
    if (!server && !pendingStop.joinable())
        return;
    // The stop begins here: what runs ends now, whoever sees the server stopping finds it told.
    if (server)
        if (const std::shared_ptr<Run> run = server->currentRun())
            run->tellStopping();
    TServersEnding &ending = serversEnding();
    {
        std::lock_guard<std::mutex> lock(ending.lock);
        ++ending.count;
    }
    std::thread([server = std::move(server), pending = std::move(pendingStop)]() mutable {
        if (pending.joinable())
            pending.join();
        // The destructor waits for the connections and hands the tables to the freeing thread.
        server.reset();
        TServersEnding &ending = serversEnding();
        std::lock_guard<std::mutex> lock(ending.lock);
        --ending.count;
        ending.changed.notify_all();
    }).detach();
}

bool TTDModWebServer::FreeLaterWait(int waitMs)
{
    TServersEnding &ending = serversEnding();
    std::unique_lock<std::mutex> lock(ending.lock);
    return ending.changed.wait_for(lock, std::chrono::milliseconds(std::max(0, waitMs)), [&] { return ending.count == 0; });
}

bool TTDModWebServer::stop(int waitMs, bool forExit)
{
    const std::shared_ptr<Run> run = currentRun();
    if (!run)
        return false;
    run->tellStopping();
    if (run->sweepThread.joinable())
        run->sweepThread.join();
    // Idle connections end at once; a request being answered is waited for. A process about to end
    // gives the answers being sent half a second at most, so that it ends within a second.
    if (run->listener && forExit)
        run->listener->ShortenStopGrace(kExitStopGraceMs);
    if (run->listener && !run->listener->Stop(waitMs))
        return true; // requests still running: the run (and its tables) stays until they end
    if (run->pool)
        run->pool->Stop();
    if (run->deadlineThread.joinable()) {
        run->env->budget->StopDeadlines();
        run->deadlineThread.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_run == run)
            m_run.reset();
    }
    if (forExit) {
        // Reachable to the end, never freed: the process exit gives the memory back at once.
        static std::mutex keptLock;
        static auto *const kept = new std::vector<std::shared_ptr<Run>>();
        std::lock_guard<std::mutex> lock(keptLock);
        kept->push_back(run);
        return false;
    }
    freeLater(run);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------------------------

void TTDModWebServer::sweepSessions(Run &run)
{
    const qint64 now = m_options.clock();
    QStringList expired;
    {
        std::lock_guard<std::mutex> lock(run.sessionLock);
        for (auto it = run.sessions.begin(); it != run.sessions.end();) {
            if (now - it->lastSeen > run.lifetimeMs) {
                expired.append(it.key());
                it = run.sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const QString &id : expired)
        run.table->DeleteUser(id);
}

QString TTDModWebServer::session(Run &run, const TWebRequest &request)
{
    // Idle sessions are ended at most once a second here (and by the session thread).
    const qint64 now = m_options.clock();
    const qint64 last = run.lastSweep.load(std::memory_order_relaxed);
    if (last == std::numeric_limits<qint64>::min() || now < last || now - last >= 1000) {
        run.lastSweep.store(now, std::memory_order_relaxed);
        sweepSessions(run);
    }
    QByteArray cookieId;
    for (const QByteArray &part : request.cookie.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.startsWith(kSessionCookie + '=')) {
            cookieId = p.mid(kSessionCookie.size() + 1);
            break;
        }
    }
    if (!validSessionId(cookieId))
        return {};
    std::lock_guard<std::mutex> lock(run.sessionLock);
    const auto it = run.sessions.find(QString::fromLatin1(cookieId));
    if (it == run.sessions.end())
        return {};
    it->lastSeen = now;
    return it.key();
}

QString TTDModWebServer::newSession(Run &run, const TWebRequest &request, TWebResponse &response)
{
    const qint64 now = m_options.clock();
    QString evicted;
    QString id;
    {
        std::lock_guard<std::mutex> lock(run.sessionLock);
        do {
            id = m_options.newSessionId();
        } while (run.sessions.contains(id) || id.compare(kSiteList, Qt::CaseInsensitive) == 0);
        // One address flooding bindings pushes out only its own sessions.
        int mine = 0;
        auto oldest = run.sessions.end();
        auto oldestMine = run.sessions.end();
        for (auto it = run.sessions.begin(); it != run.sessions.end(); ++it) {
            if (oldest == run.sessions.end() || it->lastSeen < oldest->lastSeen)
                oldest = it;
            if (it->remote == request.remoteAddress) {
                ++mine;
                if (oldestMine == run.sessions.end() || it->lastSeen < oldestMine->lastSeen)
                    oldestMine = it;
            }
        }
        auto drop = run.sessions.end();
        if (mine >= std::max(1, m_options.maxSessionsPerAddress))
            drop = oldestMine;
        else if (run.sessions.size() >= m_options.maxSessions)
            drop = oldest;
        if (drop != run.sessions.end()) {
            evicted = drop.key();
            run.sessions.erase(drop);
        }
        run.sessions.insert(id, Run::Session{now, request.remoteAddress});
    }
    if (!evicted.isEmpty())
        run.table->DeleteUser(evicted);
    response.headers.append({"Set-Cookie", kSessionCookie + '=' + id.toLatin1() + "; Path=/; HttpOnly; SameSite=Lax"});
    return id;
}

void TTDModWebServer::dropSession(Run &run, const QString &id, TWebResponse &response)
{
    {
        std::lock_guard<std::mutex> lock(run.sessionLock);
        run.sessions.remove(id);
    }
    for (qsizetype i = 0; i < response.headers.size(); ++i)
        if (response.headers[i].first == "Set-Cookie") {
            response.headers.removeAt(i);
            break;
        }
}

// ---------------------------------------------------------------------------------------------
// Request handler
// ---------------------------------------------------------------------------------------------

// The heavy part of one answer, waiting for a worker thread. It counts as in flight until answered.
struct TTDModWebServer::Work {
    bool whole = false;           // the whole request is handled on the worker (a site choice)
    bool conversion = false;      // a picture conversion: a limited number run at once
    qint64 queuedAt = 0;          // the clock when it was queued
    TWebRequest request;
    TWebParams query;
    QString documentPath;
    TQResStream builder;
    TWebResponse response;        // the builder's answer (set before the builder refers to it)
    TWebReply reply;
    bool started = false;         // its work began (it may have waited for memory since)
    bool large = false;           // it holds large memory: built on the threads large work may take
    bool granted = false;         // it got the memory it asked for
    bool building = false;        // it is being built with that memory
};

int TTDModWebServer::PendingWork() const
{
    const std::shared_ptr<Run> run = currentRun();
    return run && run->pool ? run->pool->Pending() : 0;
}

qint64 TTDModWebServer::MemoryHeld() const
{
    const std::shared_ptr<Run> run = currentRun();
    return run && run->env && run->env->budget ? run->env->budget->InUse() : 0;
}

qint64 TTDModWebServer::MemoryBudget() const
{
    const std::shared_ptr<Run> run = currentRun();
    return run && run->env && run->env->budget ? run->env->budget->Total() : 0;
}

int TTDModWebServer::TransformsRunning() const
{
    const std::shared_ptr<Run> run = currentRun();
    return run && run->env && run->env->stop ? run->env->stop->Running() : 0;
}

TWebResponse TTDModWebServer::HandleRequest(const TWebRequest &request) { return handle(request, nullptr); }

namespace {

// True when the request chooses a site (which may load it: its document and item list).
bool choosesSite(const QByteArray &target)
{
    // A cheap look first: names are compared without regard to case, and a letter outside ASCII
    // (raw or escaped) may fold to one of "selectsite" or "mgdirect", so such targets are parsed.
    const QByteArray lower = target.toLower();
    const bool outsideAscii = std::any_of(target.begin(), target.end(), [](char c) { return (c & 0x80) != 0; });
    if (!lower.contains("selectsite") && !lower.contains("mgdirect") && !lower.contains('%') && !outsideAscii)
        return false;
    QString path;
    TWebParams query;
    if (!TTDModWebServer::ParseTarget(target, path, query))
        return false;
    return !WebParamValue(query, QStringLiteral("selectsite")).isEmpty() ||
           WebParamValue(query, QStringLiteral("mgdirect")) == QLatin1String("on");
}

} // namespace

void TTDModWebServer::HandleRequestAsync(const TWebRequest &request, TWebReply reply)
{
    std::shared_ptr<Work> work;
    if (choosesSite(request.target)) {
        work = std::make_shared<Work>();
        work->whole = true;
        work->request = request;
        QString path;
        ParseTarget(request.target, path, work->query);
        work->documentPath = path;
        ++m_inFlight; // until the worker has answered
    } else {
        TWebResponse response = handle(request, &work);
        if (!work)
            return reply.send(std::move(response));
    }
    const std::shared_ptr<Run> run = currentRun();
    work->reply = reply;
    work->queuedAt = m_options.clock();
    // Pictures and index pages wait their turn (bounded by their connections and by
    // maxWorkWaitMs); other pages, searches and site choices are refused past the queue's bound.
    TWebWorkPool::Kind kind;
    kind.limited = work->conversion;
    kind.waits = !work->whole && (work->conversion || isIndexPage(work->documentPath));
    if (run && run->pool && run->pool->TrySubmit([this, work] { runWork(work); }, kind))
        return;
    // Every worker busy and the queue full (or the server stopping): the busy page at once.
    const QList<QPair<QByteArray, QByteArray>> headers = work->response.headers;
    const TWebParams query = work->query;
    const QString documentPath = work->documentPath;
    work.reset();
    --m_inFlight;
    reply.send(busyPage(query, documentPath, m_options.memoryLoad(), headers));
}

void TTDModWebServer::runWork(const std::shared_ptr<Work> &shared)
{
    Work &work = *shared;
    TWebResponse out;
    if (work.reply.clientGone && work.reply.clientGone()) {
        // Nobody waits for this answer any more.
        ++m_skipped;
        out.status = 503;
    } else if (IsStopping() && !work.started) {
        // The server stops: a stop finishes only the work already running (a page that waited
        // for memory ends by itself), so it ends soon whatever was asked of it; the page says why
        // it was not made.
        ++m_skipped;
        setStoppedAnswer(out);
    } else if (m_options.clock() - work.queuedAt > std::max(0, m_options.maxWorkWaitMs)) {
        // Waited past its bound: the busy page, whose link asks again.
        ++m_skipped;
        out = busyPage(work.query, work.documentPath, m_options.memoryLoad(), work.response.headers);
    } else if (work.whole) {
        if (m_options.onWorkStarted)
            m_options.onWorkStarted(work.request);
        --m_inFlight; // the handler counts the request itself
        // The site is chosen here; the page that follows is built like any other, waiting for its
        // memory without this thread.
        std::shared_ptr<Work> page;
        out = handle(work.request, &page);
        if (!page) {
            work.reply.send(std::move(out));
            return;
        }
        page->reply = work.reply;
        page->queuedAt = m_options.clock();
        page->started = true;
        if (!page->conversion)
            return runWork(page);
        TWebWorkPool::Kind kind;
        kind.limited = kind.waits = true;
        const std::shared_ptr<Run> run = currentRun();
        if (run && run->pool && run->pool->TrySubmit([this, page] { runWork(page); }, kind))
            return;
        ++m_skipped;
        page->builder = TQResStream();
        setStoppedAnswer(out);
        --m_inFlight;
        page->reply.send(std::move(out));
        return;
    } else {
        if (m_options.onWorkStarted && !work.started)
            m_options.onWorkStarted(work.request);
        work.started = true;
        TWebErrorScope errors;
        try {
            for (;;) {
                if (work.granted && !work.building) {
                    work.building = true;
                    if (m_options.onPageBuilding)
                        m_options.onPageBuilding(work.request);
                }
                if (!work.builder.RunDeferred())
                    throw TQError(QStringLiteral("server error !!"));
                const qint64 wanted = work.builder.MemoryWanted();
                if (wanted <= 0)
                    break;
                // The page waits for its memory without this thread: the budget's release (or
                // its deadline, or a stop) queues it again.
                const std::shared_ptr<Run> run = currentRun();
                if (!run || !run->env || !run->env->budget) {
                    work.builder.GiveMemory(nullptr);
                    continue;
                }
                std::weak_ptr<Run> weakRun = run;
                // Large work is built on the threads large work may take: small work always finds
                // one beside it.
                const bool large = !run->env->budget->IsSmall(wanted);
                TWebMemoryBudget::HoldPtr now = run->env->budget->AcquireOrWait(
                    wanted, std::chrono::milliseconds(std::max(0, m_options.memoryWaitMs)),
                    [this, shared, weakRun, large](TWebMemoryBudget::HoldPtr hold) {
                        shared->large = large && hold;
                        shared->granted = static_cast<bool>(hold);
                        shared->builder.GiveMemory(std::move(hold));
                        resumeWork(shared, weakRun.lock());
                    });
                if (!now)
                    return; // the work is the budget's now: not touched here again
                work.granted = true;
                work.builder.GiveMemory(std::move(now));
                if (large && !work.large) {
                    work.large = true;
                    return resumeWork(shared, run);
                }
            }
            finishAnswer(work.response, WebParamValue(m_systemParams, QStringLiteral("sys_name")));
            out = std::move(work.response);
        } catch (const std::exception &e) {
            out = failurePage(work.response.headers, errors.Errors(), e.what(), WebParamValue(m_systemParams, QStringLiteral("sys_name")));
        }
    }
    // The site and its document copy are let go before the answer leaves.
    work.builder = TQResStream();
    --m_inFlight;
    work.reply.send(std::move(out));
}

void TTDModWebServer::resumeWork(const std::shared_ptr<Work> &work, const std::shared_ptr<Run> &run)
{
    work->queuedAt = m_options.clock();
    TWebWorkPool::Kind kind;
    kind.waits = true; // it had its turn already
    kind.large = work->large;
    if (run && run->pool && run->pool->TrySubmit([this, work] { runWork(work); }, kind))
        return;
    // The workers have ended (a stop): answered here.
    ++m_skipped;
    work->builder = TQResStream();
    TWebResponse out;
    setStoppedAnswer(out);
    --m_inFlight;
    work->reply.send(std::move(out));
}

TWebResponse TTDModWebServer::handle(const TWebRequest &request, std::shared_ptr<Work> *deferred)
{
    TWebResponse response;
    TWebErrorScope errors;
    const std::shared_ptr<Run> run = currentRun();
    if (!run || !run->table) {
        response.status = 503;
        return response;
    }
    QString path;
    TWebParams query;
    if (!ParseTarget(request.target, path, query)) {
        response.status = 400;
        return response;
    }
    const QString documentPath = path;
    // The browser's own question for a tab icon: no icon, no error in its console.
    if (path.compare(QLatin1String("/favicon.ico"), Qt::CaseInsensitive) == 0) {
        response.status = 204;
        response.SetHeader("Cache-Control", "max-age=86400");
        return response;
    }
    InFlight inFlight(m_inFlight);
    if (m_options.onRequestEntered)
        m_options.onRequestEntered(request);
    TQSiteDataCom &table = *run->table;

    try {
        // Session and site choice.
        QString sessionKey = session(*run, request);
        const bool known = !sessionKey.isEmpty() && table.HasSession(sessionKey);
        quint8 imageMode = run->imageMode;
        QString chosen = WebParamValue(query, QStringLiteral("selectsite"));
        int number = 0;
        if (!chosen.isEmpty() && (!ParseDecimalInt(chosen, number) || number == -1)) {
            chosen.clear();
            path = QStringLiteral("/");
        }
        if (WebParamValue(query, QStringLiteral("mgdirect")) == QLatin1String("on")) {
            const QString name = WebParamValue(query, QStringLiteral("proname"));
            const QString value = WebParamValue(query, QStringLiteral("provalue"));
            if (!name.isEmpty() && !value.isEmpty()) {
                const int found = table.FindSiteByProperty({name + QLatin1Char('=') + value});
                if (found != -1)
                    chosen = QString::number(found);
            }
        }
        const QString search = WebParamValue(query, QStringLiteral("search"));

        if (known) {
            table.StoreUserParams(sessionKey, query);
            if (!chosen.isEmpty()) {
                table.DeleteUser(sessionKey);
                QString why;
                if (!table.SelectSite(sessionKey, chosen, &why)) {
                    response.Redirect(chooserPage(chosen, why));
                    return response;
                }
            } else if (path.isEmpty() || path == QLatin1String("/")) {
                table.DeleteUser(sessionKey);
                response.Redirect(kSelectPage.toLatin1());
                return response;
            } else {
                if (path == kSelectPage) {
                    table.DeleteUser(sessionKey);
                    sessionKey = kSiteList;
                }
                if (startsWithCi(path, QStringLiteral("/getfilejpeg"))) {
                    imageMode = kImageModeJpeg;
                    path = QStringLiteral("/getfile") + path.mid(12);
                }
            }
        } else if (search == QLatin1String("on")) {
            sessionKey = kSiteList;
        } else if (chosen.isEmpty()) {
            const bool resource = startsWithCi(path, QStringLiteral("/RESFILE")) ||
                                  path.mid(1, 10).compare(QLatin1String("getresfile"), Qt::CaseInsensitive) == 0 ||
                                  path == kSelectPage;
            if (!resource) {
                response.Redirect(kSelectPage.toLatin1());
                return response;
            }
            sessionKey = kSiteList;
        } else {
            if (!run->multiClient) {
                std::lock_guard<std::mutex> lock(run->sessionLock);
                if (run->firstClient.isEmpty()) {
                    run->firstClient = request.remoteAddress;
                } else if (run->firstClient != request.remoteAddress) {
                    response.status = 403;
                    response.contentType = "text/html; charset=UTF-8";
                    response.body = QStringLiteral("<html><body>"
                                                   "既に他のユーザーが閲覧しています。</br>"
                                                   "一度、アプリケーションの「閲覧の終了(C)」を押してから、</br>"
                                                   "再度閲覧を開始してください。"
                                                   "</body></html>")
                                        .toUtf8();
                    return response;
                }
            }
            // A session is made only now, when the browser binds to a site.
            const bool made = sessionKey.isEmpty();
            if (made)
                sessionKey = newSession(*run, request, response);
            QString why;
            if (table.SelectSite(sessionKey, chosen, &why)) {
                table.StoreUserParams(sessionKey, query);
            } else {
                if (made)
                    dropSession(*run, sessionKey, response);
                if (path != kSelectPage) {
                    path = kSelectPage;
                    response.Redirect(chooserPage(chosen, why));
                } else if (!why.isEmpty()) {
                    query.append({QStringLiteral("refused"), chosen});
                }
                sessionKey = kSiteList;
            }
        }

        // Only GET asks for the start page.
        if (path == QLatin1String("/") && LookupCommand(request.method) != 1)
            return response;

        // Overload: short memory refuses everything, too many pages in flight refuses pages.
        const int memoryLoad = m_options.memoryLoad();
        const int inFlightNow = m_inFlight.load();
        if (memoryLoad >= 95 ||
            (inFlightNow >= m_options.maxPagesInFlight &&
             extensionOf(documentPath).compare(QLatin1String("xsl"), Qt::CaseInsensitive) == 0 && !isIndexPage(documentPath))) {
            return busyPage(query, documentPath, memoryLoad, response.headers);
        }

        // The answer. Its heavy part may be left to a worker thread.
        auto work = std::make_shared<Work>();
        work->response = response;
        TQResStream &builder = work->builder;
        if (startsWithCi(path, QStringLiteral("/RESFILETRANSFER"))) {
            path = QStringLiteral("/RESFILE") + path.mid(16);
            builder.SetTransfer(extensionOf(path).compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0);
        }
        const TQSiteDataPtr site = table.GetSiteData(sessionKey);
        if (!site) {
            // The session lost its site (it ended meanwhile): back to the chooser.
            response.Redirect(kSelectPage.toLatin1());
            return response;
        }
        // Why a chosen site could not be shown, on the chooser: the text comes from the server's
        // own record of the refusal, never from the request.
        query.removeIf([](const QPair<QString, QString> &p) { return p.first == QLatin1String("sys_refusal"); });
        if (path == kSelectPage) {
            const QString refused = WebParamValue(query, QStringLiteral("refused"));
            const QString why = refused.isEmpty() ? QString() : table.RefusalOf(refused);
            if (!why.isEmpty())
                query.append({QStringLiteral("sys_refusal"),
                              QStringLiteral("選択した管理情報（No.%1）を表示できません。").arg(refused.toInt() + 1, 6, 10, QLatin1Char('0')) + why});
        }
        builder.SetRequestPath(path);
        builder.SetReferer(request.referer);
        builder.SetImageMode(imageMode);
        builder.SetSite(site);
        builder.SetResponse(&work->response);
        builder.SetQueryParams(query);
        builder.SetConvertFolder(run->convertFolder);
        builder.SetUserParams(table.GetUserParams(sessionKey));
        builder.SetDeferHeavy(deferred != nullptr);
        // Deferred work waits for memory without its worker thread.
        builder.SetAskForMemory(deferred != nullptr);
        if (!builder.Response())
            throw TQError(QStringLiteral("server error !!"));
        if (builder.HasDeferred()) {
            ++m_inFlight; // until the worker has answered
            work->request = request;
            work->query = query;
            work->documentPath = documentPath;
            work->conversion = builder.HasDeferredConversion();
            *deferred = std::move(work);
            return {};
        }
        finishAnswer(work->response, WebParamValue(m_systemParams, QStringLiteral("sys_name")));
        return std::move(work->response);
    } catch (const std::exception &e) {
        // Only this request's own errors are shown.
        return failurePage(response.headers, errors.Errors(), e.what(), WebParamValue(m_systemParams, QStringLiteral("sys_name")));
    }
}
