// One plain HTTP/1.1 GET over a new loopback connection, for the tests that talk to a running
// web server (header-only: only the tests that use it need Boost.Asio).
#pragma once

#include <QtGlobal>

#include <boost/asio.hpp>
#include <string>

namespace korvel::test {

// The whole answer as received, or "connect failed".
inline std::string fetch(quint16 port, const std::string &target)
{
    namespace net = boost::asio;
    net::io_context ioc;
    net::ip::tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect({net::ip::address_v4::loopback(), port}, ec);
    if (ec)
        return "connect failed";
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    net::write(s, net::buffer(req), ec);
    std::string out;
    char buf[4096];
    for (;;) {
        const std::size_t n = s.read_some(net::buffer(buf), ec);
        out.append(buf, n);
        if (ec)
            break;
    }
    return out;
}

} // namespace korvel::test
