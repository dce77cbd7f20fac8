// Delivered files over real sockets: links to awkward names, the type of the file sent, a file
// changed while it is sent, and the small protocol answers (100 Continue, the tab icon).
#include "WebSocketSupport.h"
#include "WebTestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace webtest;

namespace {

// A server on a free loopback port with a browser session bound to the first site.
struct SocketServer {
    std::unique_ptr<Installation> inst;
    quint16 port = 0;
    std::string cookie;

    // before: changes to the installation made before the site is loaded.
    explicit SocketServer(const std::function<void(Installation &)> &before = {})
    {
        inst = std::make_unique<Installation>(4, TWebServerOptions{}, true);
        if (before)
            before(*inst);
        inst->server->SetPort(0);
        EXPECT_TRUE(inst->server->StartServer()) << inst->server->LastError().toStdString();
        port = inst->server->ListeningPort();
        const std::string bound = websock::get(port, "/index.xsl?selectsite=" + std::to_string(inst->siteIndex("00001")));
        const std::size_t set = bound.find("Set-Cookie: ");
        EXPECT_NE(set, std::string::npos) << bound.substr(0, 300);
        if (set != std::string::npos)
            cookie = bound.substr(set + 12, bound.find_first_of(";\r", set + 12) - set - 12);
    }
    ~SocketServer() { inst->server->StopServer(); }
};

std::string headerValue(const std::string &answer, const std::string &name)
{
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
}

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(1 + (i * 7 + i / 4096) % 251);
    return bytes;
}

} // namespace

// A page links every delivered file by its own name, whatever characters that name holds, and
// following the link gets that file with the type of its own extension.
TEST(WebDelivery, LinksToAwkwardNamesFetchTheFileWithItsType)
{
    struct Name {
        const char *name;
        const char *type;
    };
    const Name names[] = {
        {"a#b.pdf", "application/pdf"},
        {"what?.pdf", "application/pdf"},
        {"100%.pdf", "application/pdf"},
        {"100%25.pdf", "application/pdf"},
        {"A&B.PDF", "application/pdf"},
        {"x+y;z=1 (2).pdf", "application/pdf"},
        {"写真 一覧.pdf", "application/pdf"},
        {"plan.unknownext", "application/octet-stream"},
    };
    SocketServer h([&](Installation &inst) {
        // Items 101 and on, each with one awkward name, in the contents of the reports.
        QFile site(inst.data + "/00001/SITE.XML");
        ASSERT_TRUE(site.open(QIODevice::ReadOnly));
        QString xml = QString::fromUtf8(site.readAll());
        site.close();
        QString items;
        int id = 101;
        for (const Name &n : names) {
            const QString name = QString::fromUtf8(n.name);
            items += QStringLiteral("<item id=\"%1\" name=\"報告書\" value=\"v%1\"><res path=\"\" name=\"%2\" ext=\"PDF\" localeid=\"1\"/></item>")
                         .arg(id++)
                         .arg(name.toHtmlEscaped());
            writeFile(inst.data + "/00001/00001/" + name, "%PDF-" + name.toUtf8());
        }
        xml.replace(QStringLiteral("<contents id=\"3\" name=\"図面\" value=\"図面\" count=\"\">"),
                    QStringLiteral("<contents id=\"3\" name=\"図面\" value=\"図面\" count=\"\">") + items);
        writeFile(inst.data + "/00001/SITE.XML", xml.toUtf8());
    });
    const std::string page = websock::get(h.port, "/index.xsl?contentsid=3", h.cookie);
    ASSERT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 300);
    int id = 101;
    for (const Name &n : names) {
        SCOPED_TRACE(n.name);
        const std::string prefix = "href=\"/getfile/" + std::to_string(id++) + "/";
        const std::size_t at = page.find(prefix);
        ASSERT_NE(at, std::string::npos);
        const std::string link = page.substr(at + 6, page.find('"', at + 6) - at - 6);
        // Nothing in the link a browser would read as anything but one path element.
        for (const char c : link.substr(prefix.size() - 6))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("%-_.!~*'()", c)) << link;
        const std::string answer = websock::get(h.port, link, h.cookie);
        ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << link << answer.substr(0, 300);
        EXPECT_EQ(headerValue(answer, "Content-Type"), n.type) << link;
        EXPECT_EQ(websock::body(answer), "%PDF-" + std::string(n.name)) << link;
    }
    // Asked by another name beside it, the file sent keeps its own type.
    const std::string other = websock::get(h.port, "/getfile/15/OTHER.PDF", h.cookie);
    ASSERT_EQ(other.rfind("HTTP/1.1 200", 0), 0u) << other.substr(0, 300);
    EXPECT_EQ(headerValue(other, "Content-Type"), "application/pdf");
    const std::string named = websock::roundTrip(h.port, "GET /getfile/15/REPORT.txt HTTP/1.1\r\nHost: localhost\r\nCookie: " +
                                                               h.cookie + "\r\nReferer: http://localhost/\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(named.rfind("HTTP/1.1 200", 0), 0u) << named.substr(0, 300);
    EXPECT_EQ(headerValue(named, "Content-Type"), "application/pdf");
}

// A client that asks leave to send its body gets 100 Continue before the server reads it (or the
// refusal of a body too large, without it); the tab icon is answered without an error.
TEST(WebDelivery, ContinueAndTabIcon)
{
    SocketServer h;
    websock::net::io_context ioc;
    auto s = websock::connect(ioc, h.port);
    ASSERT_TRUE(s);
    websock::send(*s, "POST /00SELECT.XSL HTTP/1.1\r\nHost: localhost\r\nContent-Length: 7\r\nExpect: 100-continue\r\n\r\n");
    std::string got;
    char buf[4096];
    boost::system::error_code ec;
    while (got.find("\r\n\r\n") == std::string::npos && !ec)
        got.append(buf, s->read_some(websock::net::buffer(buf), ec));
    EXPECT_EQ(got.substr(0, got.find("\r\n\r\n") + 4), "HTTP/1.1 100 Continue\r\n\r\n");
    websock::send(*s, "a=1&b=2");
    got = got.substr(got.find("\r\n\r\n") + 4);
    while (got.find("\r\n\r\n") == std::string::npos && !ec)
        got.append(buf, s->read_some(websock::net::buffer(buf), ec));
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 200);

    const std::string tooLarge = websock::roundTrip(
        h.port, "POST /00SELECT.XSL HTTP/1.1\r\nHost: localhost\r\nContent-Length: 99999999\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(tooLarge.rfind("HTTP/1.1 413", 0), 0u) << tooLarge.substr(0, 200);
    EXPECT_EQ(tooLarge.find("100 Continue"), std::string::npos);

    for (const std::string &cookie : {std::string(), h.cookie}) {
        const std::string icon = websock::get(h.port, "/favicon.ico", cookie);
        EXPECT_EQ(icon.rfind("HTTP/1.1 204", 0), 0u) << icon.substr(0, 200);
    }
}

// A delivered file cut short or rewritten in place while a slow client downloads it: the client
// gets the file as it was or an answer that ends short, never the announced length with other
// bytes. Small files may have been copied to the socket whole before the change; large ones
// cannot have been, and must end short.
TEST(WebDelivery, FileChangedWhileSentIsOriginalOrShort)
{
    enum class Change { Truncate, TruncateAndExtend, RewriteInPlace, ReplaceContent };
    const std::pair<Change, const char *> changes[] = {
        {Change::Truncate, "cut to 100 KiB"},
        {Change::TruncateAndExtend, "cut and extended back"},
        {Change::RewriteInPlace, "bytes rewritten in place"},
        {Change::ReplaceContent, "opened with O_TRUNC and written anew"},
    };
    SocketServer h;
    const QString path = h.inst->data + "/00001/00001/BIG.PDF";
    for (const qsizetype size : {qsizetype(1024 * 1024), qsizetype(24 * 1024 * 1024)}) {
        const QByteArray original = pattern(size);
        for (const auto &c : changes) {
            SCOPED_TRACE(std::string(c.second) + " of " + std::to_string(size));
            writeFile(path, original);
            // A slow client: a small receive window, reading 64 KiB and stopping.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            const int small = 16 * 1024;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(h.port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
            const std::string request = "GET /getfile/15/BIG.PDF HTTP/1.1\r\nHost: localhost\r\nCookie: " + h.cookie +
                                        "\r\nConnection: close\r\n\r\n";
            ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
            std::string answer;
            char buf[16384];
            while (answer.find("\r\n\r\n") == std::string::npos || answer.size() - answer.find("\r\n\r\n") - 4 < 64 * 1024) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                ASSERT_GT(n, 0);
                answer.append(buf, static_cast<std::size_t>(n));
            }
            // The change, while the rest is still to be sent.
            const QByteArray path8 = QFile::encodeName(path);
            switch (c.first) {
            case Change::Truncate:
                ASSERT_EQ(::truncate(path8.constData(), 100 * 1024), 0);
                break;
            case Change::TruncateAndExtend:
                ASSERT_EQ(::truncate(path8.constData(), 100 * 1024), 0);
                ASSERT_EQ(::truncate(path8.constData(), size), 0);
                break;
            case Change::RewriteInPlace: {
                const int w = ::open(path8.constData(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(w, 0);
                const QByteArray other(256 * 1024, 'Z');
                for (qsizetype at = 128 * 1024; at + other.size() <= size; at += size / 4)
                    ASSERT_EQ(::pwrite(w, other.constData(), other.size(), at), other.size());
                ::close(w);
                break;
            }
            case Change::ReplaceContent: {
                const int w = ::open(path8.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                ASSERT_GE(w, 0);
                const QByteArray other(size, 'Y');
                ASSERT_EQ(::write(w, other.constData(), other.size()), other.size());
                ::close(w);
                break;
            }
            }
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                answer.append(buf, static_cast<std::size_t>(n));
            }
            ::close(fd);
            ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
            EXPECT_EQ(headerValue(answer, "Content-Length"), std::to_string(size));
            const std::string body = websock::body(answer);
            // Every byte received is the file's as it was ...
            ASSERT_LE(body.size(), static_cast<std::size_t>(size));
            EXPECT_TRUE(std::equal(body.begin(), body.end(), original.constBegin())) << "bytes that were not the file's";
            // ... and a large file cannot have been sent whole before the change.
            if (size > 8 * 1024 * 1024) {
                EXPECT_LT(body.size(), static_cast<std::size_t>(size));
            }
        }
    }
    // The server goes on answering.
    EXPECT_EQ(websock::get(h.port, "/RESFILE/style.css", h.cookie).rfind("HTTP/1.1 200", 0), 0u);
}
