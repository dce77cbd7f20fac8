// The asynchronous connection side of the built-in HTTP server (Beast on a fixed thread pool).
#include "uTQWebListener.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;

namespace {

class Connection;

// A request body is read to keep the framing of the connection, never kept: no answer reads it.
// (A body kept in a string would be reserved at its announced length as soon as the head came.)
struct DiscardedBody {
    struct value_type {
    };
    struct reader {
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields> &, value_type &)
        {
        }
        void init(const boost::optional<std::uint64_t> &, boost::system::error_code &ec) { ec = {}; }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence &buffers, boost::system::error_code &ec)
        {
            ec = {};
            return net::buffer_size(buffers);
        }
        void finish(boost::system::error_code &ec) { ec = {}; }
    };
};
using Request = http::request<DiscardedBody>;

// File answers are read with pread in pieces of at most this size; the first goes out with the
// header in one write.
constexpr std::size_t kFileChunk = 1024 * 1024;
// After the socket was full, the next piece is about what it took before it filled, in steps of this.
constexpr std::size_t kFileStep = 64 * 1024;

// The buffer file answers are read into: one per thread, used only while a connection of this
// thread writes and never across a wait, so no answer allocates, clears or frees one and a client
// that reads slowly holds none.
char *threadFileBuffer()
{
    thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kFileChunk);
    return buffer.get();
}
// The most a connection reads ahead of its parser beyond a request head.
constexpr std::size_t kReadAhead = 64 * 1024;

} // namespace

struct TWebListener::Impl {
    Impl(Handler h, TWebListenerOptions o, IApplicationRunningInfoPtr l)
        : handler(std::move(h)), options(o), log(std::move(l)), stopGraceMs(o.stopGraceMs),
          iocs(makeContexts(o.threads > 0 ? o.threads : std::max(4, static_cast<int>(std::thread::hardware_concurrency())))),
          acceptor(acceptIoc)
    {
    }

    Handler handler;
    TWebListenerOptions options;
    IApplicationRunningInfoPtr log;

    // Connection bookkeeping; declared before the io_context so that connections destroyed with
    // its pending handlers still find it.
    mutable std::mutex lock;
    std::condition_variable ended;
    std::unordered_map<std::string, int> perAddress;
    std::list<std::weak_ptr<Connection>> conns;
    int connections = 0;
    std::atomic<bool> stopping{false};   // written under lock; read on every request without it
    std::atomic<int> stopGraceMs;        // the grace of answers being sent after a stop
    quint16 port = 0;
    TWebHostTablePtr hosts;              // set before the first connection
    int maxConnections = 0;              // set before the first connection, then only read

    // One io_context per thread: a connection lives on one of them (given round-robin), so its
    // handlers never need a strand and the threads share no reactor queue.
    std::vector<std::unique_ptr<net::io_context>> iocs;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
    std::size_t nextContext = 0;
    // New connections are taken on a thread of their own, which never answers a request.
    net::io_context acceptIoc{1};
    tcp::acceptor acceptor;
    net::steady_timer acceptRetry{acceptor.get_executor()};
    std::vector<std::thread> threads;

    static std::vector<std::unique_ptr<net::io_context>> makeContexts(int count)
    {
        std::vector<std::unique_ptr<net::io_context>> out;
        for (int i = 0; i < count; ++i)
            out.push_back(std::make_unique<net::io_context>(1));
        return out;
    }

    void accept();
    void info(const QString &text)
    {
        if (log)
            log->AddInfo(text);
    }
};

namespace {

// A client gone while an answer is written to it may raise SIGPIPE on the writing thread: blocked on the
// server's threads, the write fails with EPIPE instead of ending the program.
void blockBrokenPipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool quietError(const boost::system::error_code &ec)
{
    return ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
           ec == net::error::connection_reset || ec == net::error::eof || ec == net::error::broken_pipe;
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(TWebListener::Impl &impl, tcp::socket socket, std::string remote, QByteArray local)
        : m_impl(impl), m_stream(std::move(socket)), m_remote(std::move(remote)), m_local(std::move(local)),
          // What is read and not yet parsed: a head, or a chunk line or trailer, never more than a
          // head may hold plus one read (a line that never ends is refused, not gathered).
          m_buffer(impl.options.maxHeaderBytes + kReadAhead)
    {
    }

    ~Connection()
    {
        boost::system::error_code ignored;
        m_stream.socket().close(ignored);
        std::lock_guard<std::mutex> guard(m_impl.lock);
        m_impl.conns.erase(m_self);
        auto it = m_impl.perAddress.find(m_remote);
        if (it != m_impl.perAddress.end() && --it->second <= 0)
            m_impl.perAddress.erase(it);
        --m_impl.connections;
        m_impl.ended.notify_all();
    }

    void SetSelf(std::list<std::weak_ptr<Connection>>::iterator self) { m_self = self; }

    void Start()
    {
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->readRequest(); });
    }

    // Runs on the connection's strand at a stop: ends a connection that waits for a request; an
    // answer being sent gets the stop's grace time to finish.
    void OnStop()
    {
        if (m_askingHost) {
            m_askingHost = false;
            m_hostTimer.cancel();
            close();
        } else if (m_waiting)
            // Closed, not only cancelled: a read that a composed operation starts again after the
            // cancel (its previous read had just completed) then fails at once instead of waiting
            // out its deadline.
            close();
        else if (m_writing && !m_watchFinal)
            armWatch(m_impl.stopGraceMs.load(), true);
    }

    net::any_io_executor Executor() { return m_stream.get_executor(); }

private:
    const TWebListenerOptions &options() const { return m_impl.options; }

    bool stopping() const { return m_impl.stopping.load(std::memory_order_acquire); }

    void readRequest()
    {
        if (stopping())
            return close();
        m_waiting = true;
        m_hostAsks = 0;
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(options().maxHeaderBytes));
        m_parser->body_limit(options().maxBodyBytes);
        if (m_first || m_buffer.size() > 0) {
            readHead();
            return;
        }
        // A kept-alive connection: a short wait for the first byte of the next request.
        m_stream.expires_after(std::chrono::milliseconds(options().idleTimeoutMs));
        m_stream.async_read_some(m_buffer.prepare(4096),
                                 [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                                     // A stop that came while this read was completing found
                                     // nothing to cancel: it is seen here.
                                     if (ec || self->stopping())
                                         return self->close();
                                     self->m_buffer.commit(n);
                                     self->readHead();
                                 });
    }

    void readHead()
    {
        // The whole head within its deadline, however slowly the bytes come.
        m_stream.expires_after(std::chrono::milliseconds(options().headTimeoutMs));
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                    self->onHead(ec);
                                });
    }

    void onHead(boost::system::error_code ec)
    {
        if (ec)
            return readFailed(ec);
        if (!framingAccepted()) {
            m_waiting = false;
            return writeStatus(http::status::bad_request);
        }
        if (m_parser->is_done())
            return answer();
        // The body is not waited for after a stop (one that came as the head was read found no
        // read to cancel).
        if (stopping())
            return close();
        m_stream.expires_after(std::chrono::milliseconds(options().bodyTimeoutMs));
        // A client that waits for leave to send its body gets it first (or the refusal of a body
        // too large, without reading it).
        const Request &req = m_parser->get();
        const auto expect = req.find(http::field::expect);
        if (expect != req.end() && req.version() >= 11 && beast::iequals(expect->value(), "100-continue")) {
            if (m_parser->content_length() && *m_parser->content_length() > options().maxBodyBytes) {
                m_waiting = false;
                return writeStatus(http::status::payload_too_large);
            }
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(m_stream, net::buffer(kContinue, sizeof kContinue - 1),
                             [self = shared_from_this()](boost::system::error_code e, std::size_t n) {
                                 self->m_bytesWritten += n;
                                 if (e || self->stopping())
                                     return self->close();
                                 self->readBody();
                             });
            return;
        }
        readBody();
    }

    void readBody()
    {
        http::async_read(m_stream, m_buffer, *m_parser, [self = shared_from_this()](boost::system::error_code e, std::size_t) {
            if (e)
                return self->readFailed(e);
            self->answer();
        });
    }

    // A body is framed by one Content-Length with one value or by exactly "chunked" as the only
    // transfer coding, given once; anything else (other codings, a list, two headers, both
    // headers) could be read differently by a proxy in front, so it is refused and the connection
    // closed.
    bool framingAccepted() const
    {
        const Request &req = m_parser->get();
        int codings = 0;
        int lengths = 0;
        beast::string_view value;
        for (const auto &field : req)
            if (field.name() == http::field::transfer_encoding) {
                ++codings;
                value = field.value();
            } else if (field.name() == http::field::content_length) {
                // The parser takes repeated equal lengths ("15, 15" or two headers) as one; a
                // proxy may not, so only a single plain length frames a body.
                ++lengths;
                if (field.value().find(',') != beast::string_view::npos)
                    return false;
            }
        if (lengths > 1)
            return false;
        if (codings == 0)
            return true;
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        return codings == 1 && beast::iequals(value, "chunked") && req.find(http::field::content_length) == req.end() &&
               req.version() >= 11;
    }

    void readFailed(boost::system::error_code ec)
    {
        m_waiting = false;
        if (stopping())
            return close(); // the stop ended the read: nothing to answer

        if (ec == http::error::header_limit)
            return writeStatus(http::status::request_header_fields_too_large);
        if (ec == http::error::body_limit)
            return writeStatus(http::status::payload_too_large);
        if (quietError(ec))
            return close();
        m_impl.info(QStringLiteral("ERR HttpServer Exception ") + QString::fromStdString(ec.message()));
        writeStatus(http::status::bad_request);
    }

    void writeStatus(http::status status)
    {
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::server, "KORVEL");
        res->set(http::field::connection, "close");
        res->prepare_payload();
        m_stream.expires_after(std::chrono::milliseconds(std::min(options().writeTimeoutMs, 5000)));
        http::async_write(m_stream, *res, [self = shared_from_this(), res](boost::system::error_code, std::size_t n) {
            self->m_bytesWritten += n;
            self->close();
        });
    }

    template <class Body>
    void fillHeaders(http::response<Body> &res, const TWebResponse &r, unsigned version)
    {
        res.version(version);
        res.result(static_cast<unsigned>(r.status));
        if (!r.reason.isEmpty())
            res.reason(beast::string_view(r.reason.constData(), static_cast<std::size_t>(r.reason.size())));
        res.set(http::field::server, "KORVEL");
        if (!r.contentType.isEmpty())
            res.set(http::field::content_type,
                    beast::string_view(r.contentType.constData(), static_cast<std::size_t>(r.contentType.size())));
        for (const auto &h : r.headers)
            res.insert(beast::string_view(h.first.constData(), static_cast<std::size_t>(h.first.size())),
                       beast::string_view(h.second.constData(), static_cast<std::size_t>(h.second.size())));
    }

    // The Host header: exactly one on HTTP/1.1 (at most one on 1.0), naming this computer; a
    // target in absolute form must name this computer as well.
    // Anything else is answered here, before a session, a site or a file is looked at.
    bool hostRefused(const Request &req)
    {
        std::size_t count = 0;
        beast::string_view value;
        for (auto range = req.equal_range(http::field::host); range.first != range.second; ++range.first) {
            ++count;
            value = range.first->value();
        }
        if (count > 1 || (count == 0 && req.version() >= 11)) {
            writeStatus(http::status::bad_request);
            return true;
        }
        QByteArray judged[2];
        int toJudge = 0;
        if (count == 1)
            judged[toJudge++] = QByteArray(value.data(), static_cast<qsizetype>(value.size()));
        // A target in absolute form names its host itself: that name must be one of ours too.
        QByteArray authority, rest;
        if (SplitAbsoluteTarget(QByteArray(req.target().data(), static_cast<qsizetype>(req.target().size())), authority, rest)) {
            if (authority.isEmpty()) {
                writeStatus(http::status::bad_request);
                return true;
            }
            judged[toJudge++] = authority;
        }
        for (int i = 0; i < toJudge; ++i) {
            switch (m_impl.hosts->Judge(judged[i], m_local)) {
            case TWebHostTable::Verdict::Accepted: continue;
            case TWebHostTable::Verdict::Refused: writeMisdirected(); return true;
            case TWebHostTable::Verdict::Ask:
                // Once per name at most: its answer is remembered, and the request judged again.
                if (m_hostAsks >= toJudge) {
                    writeMisdirected();
                    return true;
                }
                ++m_hostAsks;
                askHost(judged[i]);
                return true;
            }
        }
        return false;
    }

    // Only the table's own thread reads the names again: the connection waits without a thread, for
    // hostAskTimeoutMs at most.
    void askHost(const QByteArray &host)
    {
        m_askingHost = true;
        auto once = std::make_shared<std::atomic<bool>>(false);
        m_hostTimer.expires_after(std::chrono::milliseconds(std::max(1, options().hostAskTimeoutMs)));
        m_hostTimer.async_wait([self = shared_from_this(), once](boost::system::error_code ec) {
            if (!ec && !once->exchange(true))
                self->hostAnswered(false);
        });
        m_impl.hosts->Ask(host, [self = shared_from_this(), once](bool ours) {
            net::post(self->Executor(), [self, once, ours] {
                if (once->exchange(true))
                    return;
                self->m_hostTimer.cancel();
                self->hostAnswered(ours);
            });
        });
    }

    void hostAnswered(bool ours)
    {
        if (!m_askingHost)
            return; // ended by a stop meanwhile
        m_askingHost = false;
        if (stopping())
            return close();
        if (!ours)
            return writeMisdirected();
        answer(); // judged again, from what the table now knows
    }

    // A name that is not this computer's: a short page that says which names are.
    void writeMisdirected()
    {
        auto res = std::make_shared<http::response<http::string_body>>(http::status::misdirected_request, 11);
        res->set(http::field::server, "KORVEL");
        res->set(http::field::connection, "close");
        res->set(http::field::content_type, "text/html; charset=UTF-8");
        res->set(http::field::cache_control, "no-store");
        const std::string port = std::to_string(m_impl.port);
        std::string list;
        // The listener takes IPv4 connections only.
        for (const QByteArray &name : NamesToTell(m_impl.hosts->Openable(false), QString::fromStdString(m_remote))) {
            const std::string address = "http://" + HtmlEscape(QString::fromUtf8(name)).toStdString() + ':' + port + '/';
            list += "<li>" + address + "</li>";
        }
        res->body() = "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"UTF-8\"><title>"
                      "このアドレスでは閲覧できません</title></head><body><h1>このアドレスでは閲覧できません</h1>"
                      "<p>このサーバーは次の名前で閲覧できます。ブラウザーのアドレスを次のいずれかにしてください。</p><ul>" +
                      list + "</ul></body></html>";
        res->prepare_payload();
        m_stream.expires_after(std::chrono::milliseconds(std::min(options().writeTimeoutMs, 5000)));
        http::async_write(m_stream, *res, [self = shared_from_this(), res](boost::system::error_code, std::size_t n) {
            self->m_bytesWritten += n;
            self->close();
        });
    }

    void answer()
    {
        m_waiting = false;
        const Request &req = m_parser->get();
        if (hostRefused(req))
            return;
        TWebRequest request;
        request.method = QByteArray(req.method_string().data(), static_cast<qsizetype>(req.method_string().size()));
        request.target = QByteArray(req.target().data(), static_cast<qsizetype>(req.target().size()));
        if (auto it = req.find(http::field::cookie); it != req.end())
            request.cookie = QByteArray(it->value().data(), static_cast<qsizetype>(it->value().size()));
        if (auto it = req.find(http::field::referer); it != req.end())
            request.referer = QString::fromUtf8(it->value().data(), static_cast<qsizetype>(it->value().size()));
        request.remoteAddress = QString::fromStdString(m_remote);
        m_version = req.version();
        m_head = req.method() == http::verb::head;
        m_keepAlive = req.keep_alive();

        // The answer may come from another thread (heavy work runs apart from the connections):
        // it is taken up on this connection's own thread.
        struct ReplyState {
            std::shared_ptr<Connection> conn;
            std::atomic<bool> sent{false};
            ~ReplyState()
            {
                if (!sent.load())
                    net::post(conn->Executor(), [c = conn] { c->close(); });
            }
        };
        auto state = std::make_shared<ReplyState>();
        state->conn = shared_from_this();
        TWebReply reply;
        reply.send = [state](TWebResponse r) {
            if (state->sent.exchange(true))
                return;
            net::dispatch(state->conn->Executor(), [c = state->conn, r = std::move(r)]() mutable { c->respond(std::move(r)); });
        };
        const int fd = m_stream.socket().native_handle();
        reply.clientGone = [fd] {
            pollfd p{fd, POLLRDHUP, 0};
            return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
        };
        m_impl.handler(request, std::move(reply));
    }

    void respond(TWebResponse r)
    {
        const unsigned version = m_version;
        const bool head = m_head;
        if (stopping())
            m_keepAlive = false;
        if (r.file && !head) {
            m_fileHead.emplace();
            fillHeaders(*m_fileHead, r, version);
            m_fileHead->keep_alive(m_keepAlive);
            m_file = std::move(r.file);
            m_fileRetakes = 0;
            makeFileHeader();
            m_offset = 0;
            startWatch();
            return writeFilePiece();
        }
        m_response.emplace();
        fillHeaders(*m_response, r, version);
        m_response->keep_alive(m_keepAlive);
        if (head) {
            m_response->content_length(r.file ? static_cast<std::uint64_t>(r.file->Size())
                                              : static_cast<std::uint64_t>(r.body.size()));
            m_serializer.emplace(*m_response);
            startWatch();
            http::async_write_header(m_stream, *m_serializer,
                                     [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                                         self->m_bytesWritten += n;
                                         self->stopWatch();
                                         self->written(ec);
                                     });
            return;
        }
        m_response->body().assign(r.body.constData(), static_cast<std::size_t>(r.body.size()));
        m_hold = std::move(r.hold);
        if (m_hold)
            // The budget may cut a client off that leaves its answer unread.
            m_hold->Writing([weak = weak_from_this()] {
                if (const auto self = weak.lock())
                    net::post(self->m_stream.get_executor(), [self] {
                        self->stopWatch();
                        self->close();
                    });
            });
        m_response->prepare_payload();
        m_serializer.emplace(*m_response);
        startWatch();
        writeBodySome();
    }

    // An answer from memory, as much as the socket takes at a time; the watch bounds the pauses.
    void writeBodySome()
    {
        http::async_write_some(m_stream, *m_serializer, [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
            self->m_bytesWritten += n;
            if (n > 0 && self->m_hold)
                self->m_hold->Progress();
            if (!ec && !self->m_serializer->is_done())
                return self->writeBodySome();
            self->stopWatch();
            self->written(ec);
        });
    }

    // ---- The write watch ------------------------------------------------------------------------
    // While an answer is written, the client must take bytes: every writeTimeoutMs the bytes it
    // has acknowledged (written minus what the kernel still queues) must have grown, however long
    // the whole answer takes. After a stop the answer gets stopGraceMs in all.

    std::uint64_t ackedBytes()
    {
        int queued = 0;
        if (::ioctl(m_stream.socket().native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0)
            queued = 0;
        const std::uint64_t q = static_cast<std::uint64_t>(queued);
        return m_bytesWritten > q ? m_bytesWritten - q : 0;
    }

    void startWatch()
    {
        m_writing = true;
        m_stream.expires_never();
        armWatch(stopping() ? m_impl.stopGraceMs.load() : options().writeTimeoutMs, stopping());
    }

    void armWatch(int ms, bool final)
    {
        m_watchFinal = final;
        const std::uint64_t generation = ++m_watchGeneration;
        if (!final && options().writeWatchClock) {
            options().writeWatchClock->Wait([weak = weak_from_this(), generation] {
                if (const auto self = weak.lock())
                    net::post(self->m_stream.get_executor(), [self, generation] {
                        if (generation == self->m_watchGeneration)
                            self->onWatch(generation, false);
                    });
            });
            return;
        }
        m_writeTimer.expires_after(std::chrono::milliseconds(std::max(1, ms)));
        m_writeTimer.async_wait([self = shared_from_this(), generation](boost::system::error_code ec) {
            if (!ec && generation == self->m_watchGeneration)
                self->onWatch(generation, false);
        });
    }

    void onWatch(std::uint64_t generation, bool again)
    {
        if (!m_writing || generation != m_watchGeneration)
            return;
        if (!m_watchFinal) {
            const std::uint64_t acked = ackedBytes();
            if (acked > m_ackedSeen) {
                m_ackedSeen = acked;
                return armWatch(options().writeTimeoutMs, false);
            }
            // A write that finished at this moment may still wait in the queue to be counted:
            // look once more after it.
            if (!again)
                return net::post(m_stream.get_executor(),
                                 [self = shared_from_this(), generation] { self->onWatch(generation, true); });
        }
        // No progress (or the stop's grace is over): the connection ends, the client sees a short
        // answer.
        m_writing = false;
        close();
    }

    void stopWatch()
    {
        m_writing = false;
        ++m_watchGeneration;
        m_writeTimer.cancel();
    }

    // One piece of a file answer, read from the open file at its place into the thread's buffer
    // and sent from there. The file's length is the one its descriptor had when opened. After
    // each read the file must still be as it was opened (size and modification time): a file cut
    // short or rewritten in place changes them before its bytes change, so a piece read
    // while that happened is never sent, the connection ends and the client sees a short answer.
    // (sendfile would queue references to the file's pages, which a truncation zeroes after any
    // look the server could take; a copy is what the client gets.) When the socket is full, the
    // rest of the piece is dropped and read again once it takes more.
    void makeFileHeader()
    {
        m_fileHead->content_length(static_cast<std::uint64_t>(m_file->Size()));
        std::ostringstream text;
        text << m_fileHead->base();
        m_header = text.str();
    }

    void writeFilePiece()
    {
        m_headerOffset = 0;
        m_pieceOffset = m_pieceSize = 0;
        m_pieceWant = kFileChunk;
        if (readPiece())
            writePieceSome();
    }

    // Reads the file from m_offset into the thread's buffer; false when the answer has ended here
    // instead.
    bool readPiece()
    {
        for (;;) {
            const std::uint64_t total = static_cast<std::uint64_t>(m_file->Size());
            std::size_t got = 0;
            if (m_offset < total) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m_pieceWant, total - m_offset));
                ssize_t n;
                do
                    n = ::pread(m_file->Descriptor(), threadFileBuffer(), want, static_cast<off_t>(m_offset));
                while (n < 0 && errno == EINTR);
                if (n <= 0 || static_cast<std::size_t>(n) < want || !m_file->Unchanged()) {
                    // Changed before anything was sent (a link made to it, a writer that just
                    // finished): the answer is the file as it is now, with its own length.
                    if (m_headerOffset == 0 && m_offset == 0 && m_fileRetakes < 3 && m_file->Retake()) {
                        ++m_fileRetakes;
                        makeFileHeader();
                        continue;
                    }
                    abortFile(); // shorter than announced: the client sees the connection end
                    return false;
                }
                got = static_cast<std::size_t>(n);
            }
            m_pieceOffset = 0;
            m_pieceSize = got;
            return true;
        }
    }

    // Writes what the socket takes at once, piece after piece; when it is full, waits for it to
    // take more (the write watch bounds the pause).
    void writePieceSome()
    {
        const int sock = m_stream.socket().native_handle();
        std::size_t taken = 0; // what the socket took in this turn
        for (;;) {
            // (A read before anything was sent may take the file up again at another length.)
            if (m_pieceOffset == m_pieceSize && m_offset < static_cast<std::uint64_t>(m_file->Size()) && !readPiece())
                return;
            const std::uint64_t total = static_cast<std::uint64_t>(m_file->Size());
            iovec pieces[2] = {{m_header.data() + m_headerOffset, m_header.size() - m_headerOffset},
                               {threadFileBuffer() + m_pieceOffset, m_pieceSize - m_pieceOffset}};
            msghdr msg{};
            msg.msg_iov = pieces;
            msg.msg_iovlen = 2;
            const ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return abortFile();
                // The buffer stays with the thread: what it holds unsent is read again later, in a
                // piece about the size the socket took this turn.
                m_pieceOffset = m_pieceSize = 0;
                m_pieceWant = std::clamp((taken + kFileStep - 1) / kFileStep * kFileStep, kFileStep, kFileChunk);
                m_stream.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](boost::system::error_code ec) {
                    if (ec || !self->m_file)
                        return self->abortFile();
                    self->writePieceSome();
                });
                return;
            }
            const std::size_t sent = static_cast<std::size_t>(n);
            m_bytesWritten += sent;
            taken += sent;
            const std::size_t ofHeader = std::min(sent, m_header.size() - m_headerOffset);
            m_headerOffset += ofHeader;
            m_pieceOffset += sent - ofHeader;
            m_offset += sent - ofHeader;
            if (m_pieceSize > 0 && m_pieceOffset == m_pieceSize)
                m_pieceWant = std::min(kFileChunk, m_pieceWant * 2);
            if (m_headerOffset < m_header.size() || m_offset < total)
                continue;
            m_file.reset();
            stopWatch();
            return written({});
        }
    }

    void abortFile()
    {
        m_file.reset();
        stopWatch();
        close();
    }

    void written(boost::system::error_code ec)
    {
        m_serializer.reset();
        m_response.reset();
        m_hold.reset();
        m_parser.reset();
        if (ec || !m_keepAlive)
            return close();
        m_first = false;
        readRequest();
    }

    void close()
    {
        m_waiting = false;
        m_hold.reset();
        boost::system::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.socket().close(ignored);
    }

    TWebListener::Impl &m_impl;
    beast::tcp_stream m_stream;
    std::string m_remote;
    QByteArray m_local;
    std::list<std::weak_ptr<Connection>>::iterator m_self;
    bool m_askingHost = false;   // waiting for the host table to read the names again
    int m_hostAsks = 0;          // names asked about for this request
    net::steady_timer m_hostTimer{m_stream.get_executor()};
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<DiscardedBody>> m_parser;
    std::optional<http::response<http::string_body>> m_response;
    std::optional<http::response_serializer<http::string_body>> m_serializer;
    std::shared_ptr<TWebAnswerHold> m_hold; // what the answer being written keeps taken
    bool m_waiting = false;   // waiting for (the rest of) a request: a stop ends it
    bool m_first = true;
    bool m_keepAlive = false;
    unsigned m_version = 11;
    bool m_head = false;
    std::string m_header;
    std::optional<http::response<http::empty_body>> m_fileHead;
    int m_fileRetakes = 0;
    TWebFilePtr m_file;
    std::uint64_t m_offset = 0;      // the file's next byte to send
    std::size_t m_headerOffset = 0;  // the header's next byte to send
    std::size_t m_pieceOffset = 0;   // in the thread's buffer: what of the piece read is sent,
    std::size_t m_pieceSize = 0;     // and what was read
    std::size_t m_pieceWant = kFileChunk;
    // The write watch: bytes the socket took in all, the acknowledged count last seen, and the
    // timer whose waits only count for the generation they were started in.
    std::uint64_t m_bytesWritten = 0;
    std::uint64_t m_ackedSeen = 0;
    std::uint64_t m_watchGeneration = 0;
    bool m_writing = false;
    bool m_watchFinal = false;
    net::steady_timer m_writeTimer{m_stream.get_executor()};
};

} // namespace

void TWebWatchClock::Tick()
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        due.swap(m_waiting);
    }
    for (const auto &fire : due)
        fire();
}

std::uint64_t TWebWatchClock::Waits() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waits;
}

void TWebWatchClock::Wait(std::function<void()> fire)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_waits;
    m_waiting.push_back(std::move(fire));
}

void TWebListener::Impl::accept()
{
    net::io_context &target = *iocs[nextContext++ % iocs.size()];
    acceptor.async_accept(target, [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == net::error::operation_aborted || !acceptor.is_open())
                return;
            info(QStringLiteral("ERR HttpServer ListenException ") + QString::fromStdString(ec.message()));
            // Out of descriptors or a similar shortage: try again shortly instead of spinning.
            acceptRetry.expires_after(std::chrono::milliseconds(50));
            acceptRetry.async_wait([this](boost::system::error_code e) {
                if (!e && acceptor.is_open())
                    accept();
            });
            return;
        }
        boost::system::error_code e;
        const tcp::endpoint peer = socket.remote_endpoint(e);
        std::string remote = e ? std::string() : peer.address().to_string();
        // The address the client reached, as a Host header writes it.
        const tcp::endpoint here = socket.local_endpoint(e);
        QByteArray local;
        if (!e)
            local = here.address().is_v6() ? '[' + QByteArray::fromStdString(here.address().to_string()) + ']'
                                           : QByteArray::fromStdString(here.address().to_string());
        std::shared_ptr<Connection> conn;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return;
            int &mine = perAddress[remote];
            if (connections < maxConnections && mine < options.maxConnectionsPerAddress) {
                ++mine;
                ++connections;
                conn = std::make_shared<Connection>(*this, std::move(socket), remote, local);
                conn->SetSelf(conns.insert(conns.end(), conn));
            } else if (mine == 0) {
                perAddress.erase(remote);
            }
        }
        if (conn) {
            conn->Start();
        } else {
            // Over a cap: a short refusal without waiting for the client, then the socket closes.
            static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 600\r\nContent-Length: 0\r\n"
                                       "Connection: close\r\n\r\n";
            boost::system::error_code ignored;
            socket.non_blocking(true, ignored);
            socket.write_some(net::buffer(busy, sizeof busy - 1), ignored);
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            socket.close(ignored);
        }
        accept();
    });
}

TWebListener::TWebListener(Handler handler, TWebListenerOptions options, IApplicationRunningInfoPtr log)
    : m_impl(std::make_unique<Impl>(std::move(handler), options, std::move(log)))
{
}

TWebListener::~TWebListener()
{
    while (!Stop(60000)) {
    }
}

bool TWebListener::Listen(bool loopbackOnly, int port, QString &error)
{
    Impl &d = *m_impl;
    const net::ip::address address =
        loopbackOnly ? net::ip::address(net::ip::address_v4::loopback()) : net::ip::address(net::ip::address_v4::any());
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    boost::system::error_code ec;
    d.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        d.acceptor.bind(endpoint, ec);
    if (!ec)
        d.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error = QString::fromStdString(ec.message());
        boost::system::error_code ignored;
        d.acceptor.close(ignored);
        return false;
    }
    d.port = d.acceptor.local_endpoint().port();
    d.hosts = d.options.hosts        ? std::make_shared<TWebHostTable>(*d.options.hosts)
              : loopbackOnly         ? std::make_shared<TWebHostTable>(TWebHostNames::Loopback())
                                     : TWebHostTable::Computer(d.options.hostSources);
    // Connections never take the descriptors the program needs: each may hold its socket and the
    // file it sends, and the rest of the program keeps a reserve for its own files.
    d.maxConnections = d.options.maxConnections;
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        constexpr rlim_t kReserve = 128;
        const rlim_t usable = files.rlim_cur > kReserve ? (files.rlim_cur - kReserve) / 2 : 1;
        d.maxConnections = static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(std::max(1, d.maxConnections)), std::max<rlim_t>(usable, 1)));
    }
    for (const auto &ioc : d.iocs)
        d.work.push_back(net::make_work_guard(*ioc));
    d.work.push_back(net::make_work_guard(d.acceptIoc));
    d.accept();
    for (const auto &ioc : d.iocs)
        d.threads.emplace_back([io = ioc.get()] {
            blockBrokenPipe();
            io->run();
        });
    d.threads.emplace_back([io = &d.acceptIoc] {
        blockBrokenPipe();
        io->run();
    });
    return true;
}

quint16 TWebListener::Port() const { return m_impl->port; }

bool TWebListener::IsStopping() const
{
    return m_impl->stopping.load();
}

int TWebListener::Connections() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->connections;
}

void TWebListener::ShortenStopGrace(int graceMs)
{
    Impl &d = *m_impl;
    int now = d.stopGraceMs.load();
    while (graceMs < now && !d.stopGraceMs.compare_exchange_weak(now, graceMs)) {
    }
}

bool TWebListener::Stop(int waitMs)
{
    Impl &d = *m_impl;
    // Connections are ended outside the lock: the last reference may go on this thread, and a
    // connection's end takes the lock.
    std::vector<std::shared_ptr<Connection>> open;
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        if (!d.stopping) {
            d.stopping = true;
            first = true;
            for (const std::weak_ptr<Connection> &w : d.conns)
                if (std::shared_ptr<Connection> c = w.lock())
                    open.push_back(std::move(c));
        }
    }
    if (first) {
        if (d.hosts)
            d.hosts->Stop();
        for (const std::shared_ptr<Connection> &c : open)
            net::post(c->Executor(), [c] { c->OnStop(); });
        open.clear();
        net::post(d.acceptor.get_executor(), [&d] {
            boost::system::error_code ignored;
            d.acceptor.close(ignored);
            d.acceptRetry.cancel();
        });
    }
    {
        std::unique_lock<std::mutex> guard(d.lock);
        if (!d.ended.wait_for(guard, std::chrono::milliseconds(std::max(0, waitMs)), [&d] { return d.connections == 0; }))
            return false;
    }
    d.work.clear();
    if (d.threads.empty()) {
        boost::system::error_code ignored;
        d.acceptor.close(ignored);
        return true;
    }
    // Let the accept loop see its closed port, then end the threads.
    for (std::thread &t : d.threads)
        if (t.joinable())
            t.join();
    d.threads.clear();
    return true;
}
