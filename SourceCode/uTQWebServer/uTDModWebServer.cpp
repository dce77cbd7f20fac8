// The built-in HTTP server: the request handler and, apart from it, the Beast connection loop.
#include "uTDModWebServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QUrl>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <sstream>
#include <thread>
#include <vector>
#include <unistd.h>

#include "uTQError.h"
#include "uTQModCommon.h"
#include "uTQSiteData.h"
#include "uTQUser.h"

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;

const QByteArray TTDModWebServer::kSessionCookie = "KORVELSID";

namespace {

const QString kSiteList = QStringLiteral("SITELIST");
const QString kSelectPage = QStringLiteral("/00SELECT.XSL");

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Percentage of physical memory in use, as the memory status of the platform reports it.
int procMemoryLoad()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    qint64 total = 0, available = -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        if (parts[0] == "MemTotal:")
            total = parts[1].toLongLong();
        else if (parts[0] == "MemAvailable:")
            available = parts[1].toLongLong();
    }
    if (total <= 0 || available < 0)
        return 0;
    return static_cast<int>(100 - available * 100 / total);
}

// The memory load read at most once a second: reading /proc/meminfo costs more than answering a
// small file, and the overload check needs no finer grain.
struct MemoryLoadCache {
    std::atomic<qint64> readAt{-1};
    std::atomic<int> value{0};
    int operator()()
    {
        const qint64 now = steadyMs();
        const qint64 at = readAt.load(std::memory_order_acquire);
        if (at < 0 || now - at >= 1000) {
            value.store(procMemoryLoad(), std::memory_order_relaxed);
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

struct InFlight {
    std::atomic<int> &count;
    explicit InFlight(std::atomic<int> &c) : count(c) { ++count; }
    ~InFlight() { --count; }
};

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

    // Listener and connections.
    struct Conn {
        std::shared_ptr<net::io_context> ioc;
        beast::tcp_stream *stream = nullptr;
        bool reading = false;
    };
    net::io_context acceptIoc{1};
    std::unique_ptr<tcp::acceptor> acceptor;
    std::thread acceptThread;
    std::thread sweepThread;
    std::mutex connLock;
    std::condition_variable connCv;
    std::list<std::shared_ptr<Conn>> conns;
    int connections = 0;
    bool stopping = false;
    quint16 port = 0;
};

// ---------------------------------------------------------------------------------------------
// Module
// ---------------------------------------------------------------------------------------------

TTDModWebServer::TTDModWebServer(IApplicationInfoPtr info, IApplicationRunningInfoPtr log, TWebServerOptions options)
    : m_info(std::move(info)), m_log(std::move(log)), m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = steadyMs;
    if (!m_options.memoryLoad)
        m_options.memoryLoad = [cache = std::make_shared<MemoryLoadCache>()] { return (*cache)(); };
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
    // Connection threads use this object: wait for every one of them.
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
    std::lock_guard<std::mutex> lock(run->connLock);
    return !run->stopping || run->connections > 0;
}

bool TTDModWebServer::IsStopping() const
{
    const std::shared_ptr<Run> run = currentRun();
    if (!run)
        return false;
    std::lock_guard<std::mutex> lock(run->connLock);
    return run->stopping;
}

quint16 TTDModWebServer::ListeningPort() const
{
    const std::shared_ptr<Run> run = currentRun();
    return run ? run->port : 0;
}

TQSiteDataComPtr TTDModWebServer::SiteTable() const
{
    const std::shared_ptr<Run> run = currentRun();
    return run && !run->stopping ? run->table : nullptr;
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
    if (t.startsWith("http://") || t.startsWith("https://")) {
        const qsizetype slash = t.indexOf('/', t.indexOf("//") + 2);
        t = slash < 0 ? QByteArray("/") : t.mid(slash);
    }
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

namespace {

void runConnection(TTDModWebServer *server, TTDModWebServer::Run &run, const std::shared_ptr<void> &connToken,
                   const TWebServerOptions &options);

} // namespace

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
        env->systemParams = m_systemParams;
        auto mime = std::make_shared<TQMimeCom>(m_log);
        const QString mimeFile = ResolveWebFile(env->configFolder, QStringLiteral("CFSVRMIE.XML"));
        if (mimeFile.isEmpty())
            AddWebServerError(m_log, QStringLiteral("Server side Error TQMimeCom Load CFSVRMIE.XML not found"));
        else
            mime->Load(mimeFile);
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
            const net::ip::address address = m_settings.addressMode == 1 ? net::ip::address(net::ip::address_v4::loopback())
                                                                          : net::ip::address(net::ip::address_v4::any());
            const tcp::endpoint endpoint(address, static_cast<unsigned short>(m_settings.port));
            run->acceptor = std::make_unique<tcp::acceptor>(run->acceptIoc);
            boost::system::error_code ec;
            run->acceptor->open(endpoint.protocol(), ec);
            if (!ec)
                run->acceptor->set_option(net::socket_base::reuse_address(true), ec);
            if (!ec)
                run->acceptor->bind(endpoint, ec);
            if (!ec)
                run->acceptor->listen(net::socket_base::max_listen_connections, ec);
            if (ec)
                throw TQError(QStringLiteral("ポート%1を開けませんでした。").arg(m_settings.port) +
                              QString::fromStdString(ec.message()));
            run->port = run->acceptor->local_endpoint().port();

            Run *r = run.get();
            const TWebServerOptions *options = &m_options;
            std::shared_ptr<std::function<void()>> doAccept = std::make_shared<std::function<void()>>();
            std::weak_ptr<std::function<void()>> weakAccept = doAccept;
            *doAccept = [this, r, options, weakAccept]() {
                auto ioc = std::make_shared<net::io_context>(1);
                auto socket = std::make_shared<tcp::socket>(*ioc);
                r->acceptor->async_accept(*socket, [this, r, options, ioc, socket, weakAccept](boost::system::error_code ec) {
                    if (ec) {
                        if (ec != net::error::operation_aborted && m_log)
                            m_log->AddInfo(QStringLiteral("ERR HttpServer ListenException ") +
                                           QString::fromStdString(ec.message()));
                        if (ec == net::error::operation_aborted || !r->acceptor->is_open())
                            return;
                    } else {
                        std::unique_lock<std::mutex> lock(r->connLock);
                        if (r->stopping)
                            return;
                        if (r->connections >= options->maxConnections) {
                            lock.unlock();
                            static const char busy[] =
                                "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 600\r\nContent-Length: 0\r\n"
                                "Connection: close\r\n\r\n";
                            boost::system::error_code ignored;
                            net::write(*socket, net::buffer(busy, sizeof busy - 1), ignored);
                            socket->close(ignored);
                        } else {
                            auto conn = std::make_shared<Run::Conn>();
                            conn->ioc = ioc;
                            r->conns.push_back(conn);
                            ++r->connections;
                            lock.unlock();
                            std::thread([this, r, options, conn, socket]() mutable {
                                {
                                    beast::tcp_stream stream(std::move(*socket));
                                    {
                                        std::lock_guard<std::mutex> guard(r->connLock);
                                        conn->stream = &stream;
                                    }
                                    runConnection(this, *r, conn, *options);
                                    std::lock_guard<std::mutex> guard(r->connLock);
                                    conn->stream = nullptr;
                                }
                                std::lock_guard<std::mutex> guard(r->connLock);
                                r->conns.remove(conn);
                                --r->connections;
                                r->connCv.notify_all();
                            }).detach();
                        }
                    }
                    if (auto next = weakAccept.lock())
                        (*next)();
                });
            };
            (*doAccept)();
            run->acceptThread = std::thread([r, doAccept]() { r->acceptIoc.run(); });
        }

        // Idle sessions end on a thread of their own as well as at every request.
        Run *r = run.get();
        run->sweepThread = std::thread([this, r]() {
            std::unique_lock<std::mutex> lock(r->connLock);
            while (!r->stopping) {
                r->connCv.wait_for(lock, std::chrono::milliseconds(std::max(100, m_options.sessionSweepMs)));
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

bool TTDModWebServer::StopServer(int waitMs)
{
    const std::shared_ptr<Run> run = currentRun();
    if (!run)
        return false;
    {
        std::lock_guard<std::mutex> lock(run->connLock);
        if (!run->stopping) {
            run->stopping = true;
            // Idle connections (waiting for a request) are ended; a request being answered is not.
            for (const std::shared_ptr<Run::Conn> &c : run->conns)
                if (c->reading)
                    net::post(*c->ioc, [c, r = run.get()]() {
                        std::lock_guard<std::mutex> guard(r->connLock);
                        if (c->stream)
                            c->stream->cancel();
                    });
        }
        run->connCv.notify_all();
    }
    if (run->acceptor) {
        net::post(run->acceptIoc, [r = run.get()]() {
            boost::system::error_code ignored;
            r->acceptor->close(ignored);
        });
    }
    if (run->acceptThread.joinable())
        run->acceptThread.join();
    if (run->sweepThread.joinable())
        run->sweepThread.join();
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(run->connLock);
        finished = run->connCv.wait_for(lock, std::chrono::milliseconds(std::max(0, waitMs)),
                                        [&]() { return run->connections == 0; });
    }
    if (!finished)
        return true; // requests still running: the run (and its tables) stays until they end
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_run == run)
        m_run.reset();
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

QString TTDModWebServer::session(Run &run, const TWebRequest &request, TWebResponse &response)
{
    sweepSessions(run);
    QByteArray cookieId;
    for (const QByteArray &part : request.cookie.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.startsWith(kSessionCookie + '=')) {
            cookieId = p.mid(kSessionCookie.size() + 1);
            break;
        }
    }
    const qint64 now = m_options.clock();
    QString evicted;
    QString id;
    {
        std::lock_guard<std::mutex> lock(run.sessionLock);
        if (validSessionId(cookieId)) {
            const auto it = run.sessions.find(QString::fromLatin1(cookieId));
            if (it != run.sessions.end()) {
                it->lastSeen = now;
                return it.key();
            }
        }
        do {
            id = m_options.newSessionId();
        } while (run.sessions.contains(id) || id.compare(kSiteList, Qt::CaseInsensitive) == 0);
        if (run.sessions.size() >= m_options.maxSessions) {
            auto oldest = run.sessions.begin();
            for (auto it = run.sessions.begin(); it != run.sessions.end(); ++it)
                if (it->lastSeen < oldest->lastSeen)
                    oldest = it;
            if (oldest != run.sessions.end()) {
                evicted = oldest.key();
                run.sessions.erase(oldest);
            }
        }
        run.sessions.insert(id, Run::Session{now, request.remoteAddress});
    }
    if (!evicted.isEmpty())
        run.table->DeleteUser(evicted);
    response.headers.append({"Set-Cookie", kSessionCookie + '=' + id.toLatin1() + "; Path=/; HttpOnly; SameSite=Lax"});
    return id;
}

// ---------------------------------------------------------------------------------------------
// Request handler
// ---------------------------------------------------------------------------------------------

TWebResponse TTDModWebServer::HandleRequest(const TWebRequest &request)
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
    InFlight inFlight(m_inFlight);
    if (m_options.onRequestEntered)
        m_options.onRequestEntered(request);
    TQSiteDataCom &table = *run->table;

    try {
        // Session and site choice.
        QString sessionKey = session(*run, request, response);
        const bool known = table.HasSession(sessionKey);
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
                if (!table.SelectSite(sessionKey, chosen)) {
                    response.Redirect(kSelectPage.toLatin1());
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
            if (table.SelectSite(sessionKey, chosen)) {
                table.StoreUserParams(sessionKey, query);
            } else {
                if (path != kSelectPage) {
                    path = kSelectPage;
                    response.Redirect(kSelectPage.toLatin1());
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
             extensionOf(documentPath).compare(QLatin1String("xsl"), Qt::CaseInsensitive) == 0 &&
             !documentPath.contains(QLatin1String("index")))) {
            QByteArray again;
            for (const auto &p : query)
                again += urlEncode(p.first) + '=' + urlEncode(p.second) + '&';
            const QString link = QString::fromUtf8(QUrl::toPercentEncoding(documentPath, "/")) + QLatin1Char('?') +
                                 QString::fromLatin1(again);
            const QString page =
                QStringLiteral("<html><body>") +
                (memoryLoad >= 96 ? QStringLiteral("Serverの動的メモリ容量が少なくなっています。")
                                  : QStringLiteral("Serverの応答が有りませんでした。")) +
                QStringLiteral("\r\n少々お待ちください。") + QStringLiteral("<p><a href=\"") + HtmlEscape(link) +
                QStringLiteral("\">再読込</a></p>") + QStringLiteral("</body>") + QStringLiteral("</html>");
            TWebResponse busy;
            busy.headers = response.headers;
            busy.status = 503;
            busy.contentType = "text/html; charset=UTF-8";
            busy.body = page.toUtf8();
            busy.SetHeader("Retry-After", "5");
            busy.SetHeader("Cache-Control", "no-store");
            return busy;
        }

        // The answer.
        TQResStream builder;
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
        builder.SetRequestPath(path);
        builder.SetReferer(request.referer);
        builder.SetImageMode(imageMode);
        builder.SetSite(site);
        builder.SetResponse(&response);
        builder.SetQueryParams(query);
        builder.SetConvertFolder(run->convertFolder);
        builder.SetUserParams(table.GetUserParams(sessionKey));
        if (!builder.Response())
            throw TQError(QStringLiteral("server error !!"));
        if (response.status == 404 && response.body.isEmpty() && !response.file) {
            response.contentType = "text/html; charset=UTF-8";
            response.body = QByteArray("<html><body>404 Not Found</body></html>");
        }
        return response;
    } catch (const std::exception &e) {
        // Only this request's own errors are shown.
        QStringList own = errors.Errors();
        if (own.isEmpty())
            own.append(QString::fromUtf8(e.what()));
        TWebResponse failed;
        failed.headers = response.headers;
        failed.SetHeader("Cache-Control", "no-store");
        failed.status = 500;
        failed.contentType = "text/html; charset=UTF-8";
        QString text = QStringLiteral("<html><body><pre>server error !!\r\n");
        for (const QString &line : own)
            text += HtmlEscape(line) + QStringLiteral("\r\n");
        text += QStringLiteral("</pre></body></html>");
        failed.body = text.toUtf8();
        return failed;
    }
}

// ---------------------------------------------------------------------------------------------
// Connection loop (Beast), apart from the handler
// ---------------------------------------------------------------------------------------------

namespace {

template <class Body>
void fillHeaders(http::response<Body> &res, const TWebResponse &r, unsigned version)
{
    res.version(version);
    res.result(static_cast<unsigned>(r.status));
    if (!r.reason.isEmpty())
        res.reason(beast::string_view(r.reason.constData(), static_cast<std::size_t>(r.reason.size())));
    res.set(http::field::server, "KORVEL");
    if (!r.contentType.isEmpty())
        res.set(http::field::content_type, r.contentType.toStdString());
    for (const auto &h : r.headers)
        res.insert(beast::string_view(h.first.constData(), static_cast<std::size_t>(h.first.size())),
                   beast::string_view(h.second.constData(), static_cast<std::size_t>(h.second.size())));
}

// Runs the io_context until the operation that was just started completes.
void runOnce(net::io_context &ioc)
{
    ioc.restart();
    ioc.run();
}

// Sends a file answer: the header and the content in pieces of up to kFileChunk bytes read with
// pread, the header going out with the first piece (Beast's file body sends 4 KB at a time). The
// write deadline set by the caller covers the whole answer. False (and the connection is to be
// dropped) when the file cannot be read to its announced size or the peer fails (ec tells).
constexpr std::size_t kFileChunk = 512 * 1024;

bool writeFile(beast::tcp_stream &stream, net::io_context &ioc, const http::response<http::empty_body> &res,
               const TWebFile &file, std::vector<char> &chunk, boost::system::error_code &ec)
{
    std::ostringstream headerText;
    headerText << res.base();
    const std::string header = headerText.str();
    const std::uint64_t total = static_cast<std::uint64_t>(file.Size());
    if (total > 0 && chunk.empty())
        chunk.resize(kFileChunk);
    std::uint64_t offset = 0;
    bool headerSent = false;
    while (!headerSent || offset < total) {
        std::size_t got = 0;
        if (offset < total) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - offset));
            ssize_t n;
            do
                n = ::pread(file.Descriptor(), chunk.data(), want, static_cast<off_t>(offset));
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return false;
            got = static_cast<std::size_t>(n);
        }
        std::array<net::const_buffer, 2> pieces{net::buffer(header.data(), headerSent ? 0 : header.size()),
                                                net::buffer(chunk.data(), got)};
        net::async_write(stream, pieces, [&ec](boost::system::error_code e, std::size_t) { ec = e; });
        runOnce(ioc);
        if (ec)
            return false;
        headerSent = true;
        offset += got;
    }
    return true;
}

void writeSimple(beast::tcp_stream &stream, net::io_context &ioc, http::status status, unsigned version,
                 const TWebServerOptions &options)
{
    http::response<http::string_body> res{status, version};
    res.set(http::field::server, "KORVEL");
    res.set(http::field::connection, "close");
    res.prepare_payload();
    stream.expires_after(std::chrono::milliseconds(options.writeTimeoutMs));
    http::async_write(stream, res, [](boost::system::error_code, std::size_t) {});
    runOnce(ioc);
}

void runConnection(TTDModWebServer *server, TTDModWebServer::Run &run, const std::shared_ptr<void> &connToken,
                   const TWebServerOptions &options)
{
    auto conn = std::static_pointer_cast<TTDModWebServer::Run::Conn>(connToken);
    net::io_context &ioc = *conn->ioc;
    beast::tcp_stream &stream = *conn->stream;
    beast::flat_buffer buffer;
    std::vector<char> chunk;          // file answers' piece, allocated on the first one
    std::string remote;
    {
        boost::system::error_code ec;
        const tcp::endpoint ep = stream.socket().remote_endpoint(ec);
        if (!ec)
            remote = ep.address().to_string();
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(run.connLock);
            if (run.stopping)
                break;
            conn->reading = true;
        }
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options.maxHeaderBytes));
        parser.body_limit(options.maxBodyBytes);
        boost::system::error_code ec;
        stream.expires_after(std::chrono::milliseconds(options.readTimeoutMs));
        http::async_read(stream, buffer, parser, [&ec](boost::system::error_code e, std::size_t) { ec = e; });
        runOnce(ioc);
        {
            std::lock_guard<std::mutex> lock(run.connLock);
            conn->reading = false;
        }
        if (ec == http::error::header_limit) {
            writeSimple(stream, ioc, http::status::request_header_fields_too_large, 11, options);
            break;
        }
        if (ec == http::error::body_limit) {
            writeSimple(stream, ioc, http::status::payload_too_large, 11, options);
            break;
        }
        if (ec) {
            if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != net::error::operation_aborted &&
                ec != net::error::connection_reset && ec != net::error::eof && run.env && run.env->log)
                run.env->log->AddInfo(QStringLiteral("ERR HttpServer Exception ") + QString::fromStdString(ec.message()));
            if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
                ec != net::error::operation_aborted && ec != net::error::connection_reset && ec != net::error::eof)
                writeSimple(stream, ioc, http::status::bad_request, 11, options);
            break;
        }
        const http::request<http::string_body> &req = parser.get();
        TWebRequest request;
        request.method = QByteArray(req.method_string().data(), static_cast<qsizetype>(req.method_string().size()));
        request.target = QByteArray(req.target().data(), static_cast<qsizetype>(req.target().size()));
        if (auto it = req.find(http::field::cookie); it != req.end())
            request.cookie = QByteArray(it->value().data(), static_cast<qsizetype>(it->value().size()));
        if (auto it = req.find(http::field::referer); it != req.end())
            request.referer = QString::fromUtf8(it->value().data(), static_cast<qsizetype>(it->value().size()));
        request.remoteAddress = QString::fromStdString(remote);

        const TWebResponse r = server->HandleRequest(request);
        bool keepAlive = req.keep_alive();
        {
            std::lock_guard<std::mutex> lock(run.connLock);
            if (run.stopping)
                keepAlive = false;
        }
        const bool head = req.method() == http::verb::head;
        stream.expires_after(std::chrono::milliseconds(options.writeTimeoutMs));
        ec = {};
        if (r.file && !head) {
            http::response<http::empty_body> res;
            fillHeaders(res, r, req.version());
            res.keep_alive(keepAlive);
            res.content_length(static_cast<std::uint64_t>(r.file->Size()));
            if (!writeFile(stream, ioc, res, *r.file, chunk, ec))
                break;
        } else {
            http::response<http::string_body> res;
            fillHeaders(res, r, req.version());
            res.keep_alive(keepAlive);
            if (head) {
                res.content_length(r.file ? static_cast<std::uint64_t>(r.file->Size())
                                          : static_cast<std::uint64_t>(r.body.size()));
                http::response_serializer<http::string_body> sr{res};
                http::async_write_header(stream, sr, [&ec](boost::system::error_code e, std::size_t) { ec = e; });
                runOnce(ioc);
            } else {
                res.body().assign(r.body.constData(), static_cast<std::size_t>(r.body.size()));
                res.prepare_payload();
                http::async_write(stream, res, [&ec](boost::system::error_code e, std::size_t) { ec = e; });
                runOnce(ioc);
            }
        }
        if (ec || !keepAlive)
            break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
}

} // namespace
