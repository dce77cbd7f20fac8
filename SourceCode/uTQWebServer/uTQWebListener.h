// The HTTP connection side of the built-in server: a listening port whose connections wait on
// their sockets asynchronously, served by a fixed pool of threads. A connection holds no thread
// while its client is idle or trickling bytes; every wait has a deadline and every address a cap.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "uTQRunningInfo.h"
#include "uTQWebHosts.h"
#include "uTQWebServerCommon.h"

// Stands in for the write watch's timer (tests): a watch then waits for Tick() instead of for
// writeTimeoutMs, so a test says when a write deadline has passed and its client's progress alone
// decides the outcome. The stop's grace and the other deadlines keep their timers.
class TWebWatchClock {
public:
    // The time of every watch waiting now is up; each looks at its connection on its own thread.
    void Tick();
    // How many waits have begun so far (a watch that saw progress begins the next one).
    std::uint64_t Waits() const;
    // Used by the listener: `fire` runs at the next Tick.
    void Wait(std::function<void()> fire);

private:
    mutable std::mutex m_lock;
    std::vector<std::function<void()>> m_waiting;
    std::uint64_t m_waits = 0;
};
using TWebWatchClockPtr = std::shared_ptr<TWebWatchClock>;

struct TWebListenerOptions {
    int threads = 0;                      // 0: one per processor, at least 4
    int maxConnections = 2048;            // further connections get "503" and are closed
    int maxConnectionsPerAddress = 256;   // the same for one client address
    int headTimeoutMs = 10000;            // a request head must arrive whole within this
    int idleTimeoutMs = 5000;             // a kept-alive connection waits this long for its next request
    int bodyTimeoutMs = 30000;            // a request body must arrive within this after its head
    int writeTimeoutMs = 120000;          // an answer is cut when its client takes no bytes for this long
    int stopGraceMs = 2000;               // after a stop, answers being sent get this long to finish
    TWebWatchClockPtr writeWatchClock;    // set: write deadlines pass at its ticks (tests)
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxBodyBytes = 1024 * 1024;
    // The Host names served; unset: the loopback names when listening on loopback, else this
    // computer's table (its own names and its interfaces' addresses, found from hostSources).
    std::optional<TWebHostNames> hosts;
    TWebHostSources hostSources;
    int hostAskTimeoutMs = 3000;          // a name waiting for the names to be read again is refused after this long
};

// How a handler answers one request: send once, from any thread (the connection goes on on its
// own thread). A reply dropped unsent closes the connection.
struct TWebReply {
    std::function<void(TWebResponse)> send;
    // True once the client has closed its side: work for it may be skipped.
    std::function<bool()> clientGone;
};

class TWebListener {
public:
    // Takes one request whose Host was accepted; answers through the reply.
    using Handler = std::function<void(const TWebRequest &, TWebReply)>;

    TWebListener(Handler handler, TWebListenerOptions options, IApplicationRunningInfoPtr log);
    // Stops and waits for every connection.
    ~TWebListener();
    TWebListener(const TWebListener &) = delete;
    TWebListener &operator=(const TWebListener &) = delete;

    // Opens the port (on 127.0.0.1 only, or on every interface) and starts the threads; false with
    // the reason in error.
    bool Listen(bool loopbackOnly, int port, QString &error);
    // The port listened on; 0 before Listen.
    quint16 Port() const;
    // Closes the port and ends the connections waiting for a request; a connection being answered
    // gets stopGraceMs (from the stop, or from the end of its request's work) to send its answer,
    // then closes whatever its client does. True when every connection ended within waitMs (the threads are
    // then joined); false leaves the rest running, and a later call waits again.
    bool Stop(int waitMs);
    // Answers being sent after the stop get at most graceMs (asked before Stop: a process about
    // to end gives its clients less time).
    void ShortenStopGrace(int graceMs);
    bool IsStopping() const;
    int Connections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
