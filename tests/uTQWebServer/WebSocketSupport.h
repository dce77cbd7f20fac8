// Raw HTTP over real loopback sockets for the server's tests: send a request as written, read one
// answer or everything until the server closes, and wait for the server's own state.
#pragma once

#include <QtGlobal>

#include <utility>

#include <boost/asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace websock {

namespace net = boost::asio;
using tcp = net::ip::tcp;

inline std::unique_ptr<tcp::socket> connect(net::io_context &ioc, quint16 port)
{
    auto s = std::make_unique<tcp::socket>(ioc);
    boost::system::error_code ec;
    s->connect({net::ip::address_v4::loopback(), port}, ec);
    if (ec)
        return nullptr;
    return s;
}

inline void send(tcp::socket &s, const std::string &text)
{
    boost::system::error_code ec;
    net::write(s, net::buffer(text), ec);
}

// Everything the server sends until it closes the connection.
inline std::string readToEnd(tcp::socket &s)
{
    std::string out;
    char buf[4096];
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = s.read_some(net::buffer(buf), ec);
        out.append(buf, n);
        if (ec)
            return out;
    }
}

// One whole request sent on a new connection that the server closes after answering.
inline std::string roundTrip(quint16 port, const std::string &request)
{
    net::io_context ioc;
    auto s = connect(ioc, port);
    if (!s)
        return "connect failed";
    send(*s, request);
    return readToEnd(*s);
}

inline std::string get(quint16 port, const std::string &target, const std::string &cookie = {})
{
    return roundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                              (cookie.empty() ? std::string() : "Cookie: " + cookie + "\r\n") + "\r\n");
}

// The body of an answer (after the head).
inline std::string body(const std::string &answer)
{
    const std::size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// Waits until the condition holds; the bound only ends a hung run.
inline bool waitFor(const std::function<bool()> &condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace websock
