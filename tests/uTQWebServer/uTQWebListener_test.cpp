// The server over a real socket where files and clients misbehave: a delivered file swapped with a
// link out of the site while it is asked for, a file cut short while it is sent, clients that read
// slowly or stop, and request bodies framed in ways a proxy could read differently.
#include "WebSocketSupport.h"
#include "WebTestSupport.h"

#include "HttpFetch.h"

#include <boost/asio.hpp>

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <malloc.h>
#include <sys/resource.h>
#include <fstream>
#include <sstream>

using namespace webtest;

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Starts the installation's server on a free port, which `port` then holds.
void startOnFreePort(Installation &inst, quint16 &port)
{
    inst.server->SetPort(0);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    port = inst.server->ListeningPort();
}

// A browser session bound to the first fixture site, for requests sent over the socket.
QByteArray boundCookie(Installation &inst)
{
    Browser b{*inst.server};
    const TWebResponse r = b.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00001")));
    EXPECT_EQ(r.status, 200);
    return b.cookie;
}

// A socket server of the fixture installation started on a free port, with a session bound to
// the first site.
class WebServerFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startOnFreePort(inst, port));
        cookie = boundCookie(inst);
    }
    // A folder outside every root, for what a swapped link leads to.
    QString outsideFolder()
    {
        const QString outside = inst.dir.file("outside");
        QDir().mkpath(outside);
        return outside;
    }

    Installation inst{4, {}, true};
    quint16 port = 0;
    QByteArray cookie;
};

// A loopback connection whose receive buffer is small (set before connecting, so the kernel does
// not grow it): the server's writes wait for this client's reads.
std::unique_ptr<tcp::socket> connectSmall(net::io_context &ioc, quint16 port, int receiveBuffer = 16 * 1024)
{
    auto s = std::make_unique<tcp::socket>(ioc);
    boost::system::error_code ec;
    s->open(tcp::v4(), ec);
    if (!ec && receiveBuffer > 0)
        s->set_option(net::socket_base::receive_buffer_size(receiveBuffer), ec);
    if (!ec)
        s->connect({net::ip::address_v4::loopback(), port}, ec);
    return ec ? nullptr : std::move(s);
}

std::string getRequest(const QByteArray &target, const QByteArray &cookie, bool close)
{
    std::string r = "GET " + target.toStdString() + " HTTP/1.1\r\nHost: localhost\r\n";
    if (!cookie.isEmpty())
        r += "Cookie: " + cookie.toStdString() + "\r\n";
    if (close)
        r += "Connection: close\r\n";
    return r + "\r\n";
}

struct Answer {
    std::string head;
    std::string body;
    std::size_t contentLength = 0;
    bool complete() const { return body.size() == contentLength; }
};

// Reads an answer's head, then its body up to Content-Length or until the connection ends.
// `pace` is called after every read of the body with the bytes read so far (a slow reader waits
// there); `readSize` is the most one read takes.
Answer readAnswer(tcp::socket &s, const std::function<void(std::size_t)> &pace = {}, std::size_t readSize = 64 * 1024)
{
    Answer a;
    net::streambuf in;
    boost::system::error_code ec;
    net::read_until(s, in, "\r\n\r\n", ec);
    std::string text(net::buffers_begin(in.data()), net::buffers_end(in.data()));
    const std::size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        a.head = text;
        return a;
    }
    a.head = text.substr(0, headEnd + 4);
    a.body = text.substr(headEnd + 4);
    const std::size_t at = a.head.find("Content-Length: ");
    a.contentLength = at == std::string::npos ? 0 : std::stoul(a.head.substr(at + 16));
    std::string buffer(readSize, '\0');
    while (a.body.size() < a.contentLength) {
        const std::size_t n = s.read_some(net::buffer(buffer.data(), std::min(readSize, a.contentLength - a.body.size())), ec);
        a.body.append(buffer.data(), n);
        if (ec)
            break;
        if (pace)
            pace(a.body.size());
    }
    return a;
}

// Asks for `target` in the session of `cookie` on a connection of its own (with the system's receive
// buffer) that closes after the answer, read into `a`.
void askClosing(net::io_context &ioc, quint16 port, const QByteArray &target, const QByteArray &cookie, Answer &a)
{
    auto c = connectSmall(ioc, port, 0);
    ASSERT_TRUE(c);
    boost::system::error_code ec;
    net::write(*c, net::buffer(getRequest(target, cookie, true)), ec);
    a = readAnswer(*c);
}

// The bytes of a file no byte of which is zero, and which differ from place to place.
QByteArray patternBytes(qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = static_cast<char>(1 + (i * 7 + i / 4099) % 251);
    return out;
}

// An uncompressed 8-bit grey TIFF of the given size, written byte by byte.
QByteArray greyTiff(quint16 width, quint16 height)
{
    QByteArray t("II*\0", 4);
    auto u16 = [&t](quint16 v) { t.append(char(v & 0xff)).append(char(v >> 8)); };
    auto u32 = [&t](quint32 v) {
        for (int i = 0; i < 4; ++i)
            t.append(char((v >> (8 * i)) & 0xff));
    };
    const quint32 pixels = quint32(width) * height;
    u32(8 + pixels);
    t.append(QByteArray(int(pixels), '\x80'));
    const quint16 tags[][3] = {{256, 3, width}, {257, 3, height}, {258, 3, 8},  {259, 3, 1},
                               {262, 3, 1},     {273, 4, 8},      {277, 3, 1},  {278, 3, height}};
    u16(9);
    for (const auto &tag : tags) {
        u16(tag[0]);
        u16(tag[1]);
        u32(1);
        if (tag[1] == 3) {
            u16(tag[2]);
            u16(0);
        } else {
            u32(tag[2]);
        }
    }
    u16(279);
    u16(4);
    u32(1);
    u32(pixels);
    u32(0);
    return t;
}

// Waits until the server holds at most `atMost` connections; the bound only ends a hung run.
bool waitForAtMost(const TTDModWebServer &server, int atMost)
{
    korvel::test::EventWait wait(QStringLiteral("connections closed"), [&] { return server.OpenConnections() <= atMost; });
    return bool(wait.wait());
}


// Asks `rounds` times for `target` while `file` is swapped again and again between its regular
// content and a link to `outside` (both forms wait beside it; a rename puts either in its place
// at once). No answer may carry a byte of the outside file; with `picture`, no picture answered
// may have the size a scaled or converted outside picture would have. The regular file is put
// back at the end.
void askWhileSwapped(quint16 port, const QByteArray &cookie, const QByteArray &target, const QString &file,
                     const QString &outside, int rounds, bool picture)
{
    ASSERT_TRUE(QFile::copy(file, file + ".reg"));
    ASSERT_TRUE(QFile::link(outside, file + ".lnk"));
    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const QByteArray name = QFile::encodeName(file);
        const QByteArray reg = QFile::encodeName(file + ".reg");
        const QByteArray lnk = QFile::encodeName(file + ".lnk");
        const QByteArray spare = QFile::encodeName(file + ".spare");
        while (!done.load()) {
            // The link in place, then the regular file back, keeping both spare copies.
            ::link(lnk.constData(), spare.constData());
            ::rename(spare.constData(), name.constData());
            ::link(reg.constData(), spare.constData());
            ::rename(spare.constData(), name.constData());
            ++swaps;
        }
    });
    net::io_context ioc;
    int answered = 0;
    for (int i = 0; i < rounds; ++i) {
        Answer a;
        ASSERT_NO_FATAL_FAILURE(askClosing(ioc, port, target, cookie, a));
        ASSERT_EQ(a.head.rfind("HTTP/1.1 ", 0), 0u) << a.head;
        ASSERT_EQ(a.body.find("TOPSECRET"), std::string::npos) << "round " << i;
        if (picture && a.head.rfind("HTTP/1.1 200", 0) == 0) {
            // A picture made from the outside file would be 500x375 (JPEG at half) or 400x300.
            const QSize size = pictureSize(QByteArray::fromStdString(a.body));
            ASSERT_NE(size, QSize(500, 375)) << "round " << i;
            ASSERT_NE(size, QSize(400, 300)) << "round " << i;
        }
        ++answered;
    }
    done = true;
    swapper.join();
    EXPECT_EQ(answered, rounds);
    EXPECT_GT(swaps.load(), 0);
    ::rename(QFile::encodeName(file + ".reg").constData(), QFile::encodeName(file).constData());
}
} // namespace

// A file of a location folder swapped again and again between a regular file and a link to a
// file outside every root, while it is asked for as a file, a scaled JPEG and a converted TIFF:
// what is answered is always the file that was checked, never a byte of the outside one.
TEST_F(WebServerFiles, SwappedLinkNeverAnswersAnOutsideFile)
{
    // Outside every root: a secret text, a large photo and a large scan.
    const QString outside = outsideFolder();
    ASSERT_TRUE(writeFile(outside + "/secret.pdf", "TOPSECRET-OUTSIDE"));
    ASSERT_TRUE(makeJpeg(outside + "/photo.jpg", 1000, 750));
    ASSERT_TRUE(writeFile(outside + "/scan.tif", greyTiff(400, 300)));

    const QString folder = inst.data + "/00001/00001";
    struct Swapped {
        QByteArray target;
        QString file;     // the served name
        QString outside;  // what the link leads to
    };
    const Swapped swapped[] = {
        {"/getfile/15/REPORT.PDF", folder + "/REPORT.PDF", outside + "/secret.pdf"},
        {"/getfile/11/P0000001.JPG?quality=2", folder + "/photo/pic/P0000001.JPG", outside + "/photo.jpg"},
        {"/getfile/12/SCAN0001.TIF", folder + "/photo/pic/SCAN0001.TIF", outside + "/scan.tif"},
    };
    for (const Swapped &s : swapped) {
        SCOPED_TRACE(s.target.constData());
        const bool picture = !s.target.contains("PDF");
        ASSERT_NO_FATAL_FAILURE(askWhileSwapped(port, cookie, s.target, s.file, s.outside, picture ? 400 : 3000, picture));
    }
}

// What a page loads besides its own stylesheet (a document named by document(), a stylesheet it
// includes, an entity of a transferred XML file) swapped again and again between a regular file
// and a link out of every root: the page never shows a byte of the outside file.
TEST_F(WebServerFiles, SwappedLinkNeverReachesAPageThroughWhatItLoads)
{
    const QString outside = outsideFolder();
    ASSERT_TRUE(writeFile(outside + "/doc.xml", "<a>TOPSECRET-OUTSIDE</a>"));
    ASSERT_TRUE(writeFile(outside + "/part.xsl",
                          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                          "<xsl:template name=\"part\">TOPSECRET-OUTSIDE</xsl:template></xsl:stylesheet>"));
    ASSERT_TRUE(writeFile(outside + "/entity.txt", "TOPSECRET-OUTSIDE"));

    const QString config = inst.config;
    ASSERT_TRUE(writeFile(config + "/DOCPAGE.XSL",
                          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                          "<xsl:output method=\"text\"/>"
                          "<xsl:template match=\"/\">doc=<xsl:value-of select=\"document('SWAPDOC.XML')/a\"/>;</xsl:template>"
                          "</xsl:stylesheet>"));
    ASSERT_TRUE(writeFile(config + "/SWAPDOC.XML", "<a>inside</a>"));
    ASSERT_TRUE(writeFile(config + "/INCPAGE.XSL",
                          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                          "<xsl:include href=\"SWAPPART.XSL\"/><xsl:output method=\"text\"/>"
                          "<xsl:template match=\"/\">part=<xsl:call-template name=\"part\"/>;</xsl:template>"
                          "</xsl:stylesheet>"));
    ASSERT_TRUE(writeFile(config + "/SWAPPART.XSL",
                          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                          "<xsl:template name=\"part\">inside</xsl:template></xsl:stylesheet>"));
    ASSERT_TRUE(writeFile(config + "/RESFILE/ENTITY.XML",
                          "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"ENTITY.XSL\"?>\n"
                          "<!DOCTYPE a [<!ENTITY e SYSTEM \"SWAP.TXT\">]><a>&e;</a>"));
    ASSERT_TRUE(writeFile(config + "/RESFILE/ENTITY.XSL",
                          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                          "<xsl:output method=\"text\"/><xsl:template match=\"/\">e=<xsl:value-of select=\"a\"/>;</xsl:template>"
                          "</xsl:stylesheet>"));
    ASSERT_TRUE(writeFile(config + "/RESFILE/SWAP.TXT", "inside"));

    struct Swapped {
        QByteArray target;
        QString file;
        QString outside;
        std::string inside;  // the answer's text when the regular file was read
    };
    const Swapped swapped[] = {
        {"/DOCPAGE.XSL", config + "/SWAPDOC.XML", outside + "/doc.xml", "doc=inside;"},
        {"/INCPAGE.XSL", config + "/SWAPPART.XSL", outside + "/part.xsl", "part=inside;"},
        {"/RESFILETRANSFER/ENTITY.XML", config + "/RESFILE/SWAP.TXT", outside + "/entity.txt", "e=inside;"},
    };
    for (const Swapped &s : swapped) {
        SCOPED_TRACE(s.target.constData());
        {
            // Unswapped, the page shows the inside file.
            net::io_context ioc;
            Answer a;
            ASSERT_NO_FATAL_FAILURE(askClosing(ioc, port, s.target, cookie, a));
            ASSERT_EQ(a.head.rfind("HTTP/1.1 200", 0), 0u) << a.head << a.body;
            ASSERT_NE(a.body.find(s.inside), std::string::npos) << a.body;
        }
        ASSERT_NO_FATAL_FAILURE(askWhileSwapped(port, cookie, s.target, s.file, s.outside, 3000, false));
    }
}

// A delivered file cut short, or cut and grown back to its length (a hole of zeros), while it is
// sent: the client gets fewer bytes than announced, all of them the file's own, and no zero bytes
// stand in for what was cut off.
TEST_F(WebServerFiles, FileCutShortWhileSentEndsTheAnswerEarly)
{
    const QString path = inst.data + "/00001/00001/REPORT.PDF";
    const qint64 size = 48ll * 1024 * 1024;
    const QByteArray content = patternBytes(size);
    // Cut at 40 MiB and a bit: far beyond what the socket buffers hold when the cut comes.
    const qint64 cutAt = 40ll * 1024 * 1024 + 123;

    for (const bool growBack : {false, true}) {
        SCOPED_TRACE(growBack ? "cut and grown back" : "cut");
        ASSERT_TRUE(writeFile(path, content));
        net::io_context ioc;
        auto c = connectSmall(ioc, port);
        ASSERT_TRUE(c);
        boost::system::error_code ec;
        net::write(*c, net::buffer(getRequest("/getfile/15/REPORT.PDF", cookie, true)), ec);
        // The cut comes once the client has read the first MiB.
        bool cut = false;
        const Answer a = readAnswer(*c, [&](std::size_t have) {
            if (!cut && have >= 1024 * 1024) {
                cut = true;
                ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), cutAt), 0);
                if (growBack) {
                    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
                }
            }
        });
        ASSERT_TRUE(cut);
        EXPECT_EQ(a.head.rfind("HTTP/1.1 200", 0), 0u) << a.head;
        EXPECT_EQ(a.contentLength, std::size_t(size));
        EXPECT_LT(a.body.size(), a.contentLength);
        EXPECT_LE(a.body.size(), std::size_t(cutAt));
        EXPECT_EQ(a.body.find('\0'), std::string::npos);
        EXPECT_TRUE(QByteArray::fromStdString(a.body) == content.left(qsizetype(a.body.size())));
    }
}

// The connections of one thread read their files into one buffer of that thread: slow readers of
// different files, served in turns by a single thread whose sockets fill again and again, each
// get their own file whole.
TEST(WebServerSocket, SlowReadersOnOneThreadEachGetTheirOwnFile)
{
    TWebServerOptions o;
    o.threads = 1;
    Installation inst(4, o, true);
    quint16 port = 0;
    ASSERT_NO_FATAL_FAILURE(startOnFreePort(inst, port));
    const QByteArray cookie = boundCookie(inst);
    const qint64 size = 12ll * 1024 * 1024 + 4099; // far more than a socket buffer holds
    const QByteArray pattern = patternBytes(size + 64);
    const char *names[] = {"A.PDF", "B.PDF", "C.PDF"};
    std::vector<QByteArray> contents;
    for (int k = 0; k < 3; ++k) {
        contents.push_back(pattern.mid(k * 17, size));
        ASSERT_TRUE(writeFile(inst.data + "/00001/00001/" + names[k], contents.back()));
    }
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> clients;
    for (const char *name : names) {
        clients.push_back(connectSmall(ioc, port));
        ASSERT_TRUE(clients.back());
        boost::system::error_code ec;
        net::write(*clients.back(), net::buffer(getRequest(QByteArray("/getfile/15/") + name, cookie, true)), ec);
    }
    // Each client in turn takes one small read until every answer has ended.
    std::vector<std::string> answers(3);
    std::vector<bool> ended(3, false);
    char buffer[8192];
    while (std::count(ended.begin(), ended.end(), false) > 0)
        for (int k = 0; k < 3; ++k) {
            if (ended[k])
                continue;
            boost::system::error_code ec;
            const std::size_t n = clients[k]->read_some(net::buffer(buffer), ec);
            answers[k].append(buffer, n);
            ended[k] = ec.failed();
        }
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(answers[k].rfind("HTTP/1.1 200", 0), 0u) << answers[k].substr(0, 200);
        EXPECT_TRUE(QByteArray::fromStdString(websock::body(answers[k])) == contents[k]);
    }
}

// The write deadline bounds a pause, not an answer: a client that keeps taking bytes through many
// deadlines gets the whole file; one that stops reading is cut off. The deadlines pass when the
// test's clock ticks, never by the time a thread waits to be scheduled; and a tick comes only
// after the client has made progress the server can count: each read takes all the socket holds,
// so the next read returns only once the server has seen the window the last one opened, and that
// acknowledgement covers every byte received before it. Three reads after a watch's look, the
// bytes of the second are acknowledged, and none of them had been at that look.
TEST(WebServerSocket, WriteDeadlineMeasuresProgressNotLength)
{
    TWebServerOptions o;
    const auto clock = std::make_shared<TWebWatchClock>();
    o.writeWatchClock = clock;
    Installation inst(4, o, true);
    quint16 port = 0;
    ASSERT_NO_FATAL_FAILURE(startOnFreePort(inst, port));
    const QByteArray cookie = boundCookie(inst);
    const QString path = inst.data + "/00001/00001/REPORT.PDF";
    const QByteArray content = patternBytes(24ll * 1024 * 1024);
    ASSERT_TRUE(writeFile(path, content));
    net::io_context ioc;
    // A deadline passes; true once the watch has looked and begun its next wait, false when the
    // connection ended instead.
    auto deadlinePasses = [&] {
        const std::uint64_t before = clock->Waits();
        clock->Tick();
        return websock::waitFor([&] { return clock->Waits() > before || inst.server->OpenConnections() == 0; }) &&
               clock->Waits() > before;
    };

    // Four deadlines pass while the client reads, then it takes the rest at once.
    const int kDeadlines = 4;
    for (const QByteArray &target : {QByteArray("/getfile/15/REPORT.PDF"), QByteArray("/RESFILE/style.css")}) {
        SCOPED_TRACE(target.constData());
        auto c = connectSmall(ioc, port);
        ASSERT_TRUE(c);
        boost::system::error_code ec;
        net::write(*c, net::buffer(getRequest(target, cookie, true)), ec);
        int passed = 0;
        int reads = 0;
        bool survived = true;
        const Answer a = readAnswer(*c, [&](std::size_t) {
            if (passed == kDeadlines || !survived || ++reads < 3)
                return;
            reads = 0;
            survived = deadlinePasses();
            ++passed;
        });
        EXPECT_TRUE(survived) << "the connection ended at deadline " << passed;
        EXPECT_EQ(a.head.rfind("HTTP/1.1 200", 0), 0u) << a.head;
        EXPECT_TRUE(a.complete()) << a.body.size() << " of " << a.contentLength;
        if (target.contains("PDF")) {
            EXPECT_EQ(passed, kDeadlines) << "the file went faster than the reader reads";
            EXPECT_TRUE(QByteArray::fromStdString(a.body) == content);
        }
    }
    ASSERT_TRUE(waitForAtMost(*inst.server, 0));

    // A reader that takes the head and then nothing more: at a deadline with no progress since the
    // last, the server ends the connection, and what the client then reads is short of the
    // announced length.
    auto stalled = connectSmall(ioc, port);
    ASSERT_TRUE(stalled);
    boost::system::error_code ec;
    net::write(*stalled, net::buffer(getRequest("/getfile/15/REPORT.PDF", cookie, false)), ec);
    char first[64];
    const std::size_t got = stalled->read_some(net::buffer(first), ec);
    ASSERT_GT(got, 0u);
    // The first looks may still count bytes the client took before (an acknowledgement the client
    // held back goes out later); once none comes, a look ends the connection.
    int deadlines = 0;
    while (deadlines < 5 && deadlinePasses())
        ++deadlines;
    EXPECT_LT(deadlines, 5) << "the connection outlived deadlines with no progress";
    ASSERT_TRUE(waitForAtMost(*inst.server, 0));
    std::string rest(first, got);
    char buffer[65536];
    for (;;) {
        const std::size_t n = stalled->read_some(net::buffer(buffer), ec);
        rest.append(buffer, n);
        if (ec)
            break;
    }
    EXPECT_LT(rest.size(), std::size_t(content.size()));
}

// A request body framed by anything but one Content-Length or exactly one "chunked" coding gets
// 400 and the connection closes: what follows is never read as another request.
TEST(WebServerSocket, FramingOtherThanOneChunkedCodingIsRefused)
{
    Installation inst(4, {}, true);
    quint16 port = 0;
    ASSERT_NO_FATAL_FAILURE(startOnFreePort(inst, port));
    const std::string smuggled = "GET /RESFILE/style.css?smuggled HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string chunkedBody = "5\r\nhello\r\n0\r\n\r\n";

    struct Case {
        const char *name;
        std::string headers;
        std::string body;
        bool accepted;
    };
    const Case cases[] = {
        {"gzip", "Transfer-Encoding: gzip\r\n", chunkedBody, false},
        {"xchunked", "Transfer-Encoding: xchunked\r\n", chunkedBody, false},
        {"identity", "Transfer-Encoding: identity\r\n", chunkedBody, false},
        {"chunked, identity", "Transfer-Encoding: chunked, identity\r\n", chunkedBody, false},
        {"chunked, chunked", "Transfer-Encoding: chunked, chunked\r\n", chunkedBody, false},
        {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n", chunkedBody, false},
        {"two headers", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunkedBody, false},
        {"chunked and length", "Transfer-Encoding: chunked\r\nContent-Length: 15\r\n", chunkedBody, false},
        {"length and chunked", "Content-Length: 15\r\nTransfer-Encoding: chunked\r\n", chunkedBody, false},
        {"empty coding", "Transfer-Encoding: \r\n", chunkedBody, false},
        {"chunked", "Transfer-Encoding: chunked\r\n", chunkedBody, true},
        {"chunked with blanks", "Transfer-Encoding:  chunked \r\n", chunkedBody, true},
        {"length", "Content-Length: 15\r\n", chunkedBody, true},
        {"folded coding", "Transfer-Encoding: gzip\r\n chunked\r\n", chunkedBody, false},
        {"folded after chunked", "Transfer-Encoding: chunked\r\n ,identity\r\n", chunkedBody, false},
        {"coding with a parameter", "Transfer-Encoding: chunked;q=1\r\n", chunkedBody, false},
        {"quoted coding", "Transfer-Encoding: \"chunked\"\r\n", chunkedBody, false},
        {"two lengths", "Content-Length: 15\r\nContent-Length: 15\r\n", chunkedBody, false},
        {"length list", "Content-Length: 15, 15\r\n", chunkedBody, false},
        {"signed length", "Content-Length: +15\r\n", chunkedBody, false},
        {"upper case", "Transfer-Encoding: CHUNKED\r\n", chunkedBody, true},
        {"tabs", "Transfer-Encoding:\tchunked\t\r\n", chunkedBody, true},
        {"chunk extension", "Transfer-Encoding: chunked\r\n", "5;name=value\r\nhello\r\n0\r\n\r\n", true},
        {"trailer", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n", true},
    };
    net::io_context ioc;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = connectSmall(ioc, port, 0);
        ASSERT_TRUE(s);
        boost::system::error_code ec;
        const std::string request = "POST /RESFILE/style.css HTTP/1.1\r\nHost: localhost\r\n" + c.headers + "\r\n" + c.body + smuggled;
        net::write(*s, net::buffer(request), ec);
        const Answer first = readAnswer(*s);
        if (!c.accepted) {
            EXPECT_EQ(first.head.rfind("HTTP/1.1 400", 0), 0u) << first.head;
            EXPECT_NE(first.head.find("Connection: close"), std::string::npos) << first.head;
            // Nothing more: the connection ends without a second answer.
            char byte;
            EXPECT_EQ(s->read_some(net::buffer(&byte, 1), ec), 0u);
            EXPECT_TRUE(ec);
        } else {
            EXPECT_EQ(first.head.rfind("HTTP/1.1 200", 0), 0u) << first.head;
            // The request that follows the body is the next request.
            const Answer second = readAnswer(*s);
            EXPECT_EQ(second.head.rfind("HTTP/1.1 200", 0), 0u) << second.head;
        }
    }
    // HTTP/1.0 knows no transfer codings.
    auto s = connectSmall(ioc, port, 0);
    ASSERT_TRUE(s);
    boost::system::error_code ec;
    net::write(*s, net::buffer("POST /RESFILE/style.css HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody), ec);
    EXPECT_EQ(readAnswer(*s).head.rfind("HTTP/1.1 400", 0), 0u);
}

namespace {

// Bytes the server has not read yet on its end of the connection whose client side is
// `clientPort` (from the kernel's socket table); -1 when the socket is not listed.
long serverUnread(quint16 serverPort, quint16 clientPort)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues;
        in >> slot >> local >> remote >> state >> queues;
        const auto port = [](const std::string &address) {
            return static_cast<quint16>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
        };
        if (port(local) == serverPort && port(remote) == clientPort)
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

std::size_t heapInUse()
{
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace

// A request head that announces a large body costs the server nothing until the body comes, and
// what comes is not kept (no answer reads a request body): many connections that announce the
// largest body and send one byte of it hold no memory for it.
TEST(WebServerSocket, AnnouncedBodiesHoldNoMemory)
{
    TWebServerOptions o;
    o.maxConnectionsPerAddress = 200;
    Installation inst(4, o, true);
    quint16 port = 0;
    ASSERT_NO_FATAL_FAILURE(startOnFreePort(inst, port));
    const std::size_t before = heapInUse();
    const int count = 120;
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> clients;
    for (int i = 0; i < count; ++i) {
        auto c = connectSmall(ioc, port, 0);
        ASSERT_TRUE(c);
        boost::system::error_code ec;
        net::write(*c, net::buffer(std::string("POST /RESFILE/style.css HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048576\r\n\r\nx")), ec);
        ASSERT_FALSE(ec);
        clients.push_back(std::move(c));
    }
    // Every head has been read by the server.
    for (const auto &c : clients) {
        const quint16 local = c->local_endpoint().port();
        ASSERT_TRUE(websock::waitFor([&] { return serverUnread(port, local) == 0; }));
    }
    // A request answered on a connection of its own after them.
    EXPECT_EQ(websock::get(port, "/RESFILE/style.css").rfind("HTTP/1.1 200", 0), 0u);
    const std::size_t held = heapInUse();
    EXPECT_LT(held > before ? held - before : 0, std::size_t(count) * 1024 * 1024 / 8) << "held " << (held - before);

    // A body sent whole still frames the request, and the next request on the connection is read.
    {
        auto c = connectSmall(ioc, port, 0);
        ASSERT_TRUE(c);
        boost::system::error_code ec;
        net::write(*c, net::buffer("POST /RESFILE/style.css HTTP/1.1\r\nHost: localhost\r\nContent-Length: 262144\r\n\r\n" +
                                   std::string(262144, 'b') + getRequest("/RESFILE/style.css", {}, true)), ec);
        EXPECT_EQ(readAnswer(*c).head.rfind("HTTP/1.1 200", 0), 0u);
        EXPECT_EQ(readAnswer(*c).head.rfind("HTTP/1.1 200", 0), 0u);
    }
    // Past the limit: refused.
    {
        auto c = connectSmall(ioc, port, 0);
        ASSERT_TRUE(c);
        boost::system::error_code ec;
        net::write(*c, net::buffer(std::string("POST /RESFILE/style.css HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048577\r\n\r\n")), ec);
        EXPECT_EQ(readAnswer(*c).head.rfind("HTTP/1.1 413", 0), 0u);
    }
    clients.clear();
    EXPECT_FALSE(inst.server->StopServer());
}

// A stop ends every connection whatever its client does: readers that stopped reading a large
// file or a large page, a head or a body that trickles, a client that never reads its refusal.
// No deadline of the connections could end them within the stop's wait: only the stop does.
TEST(WebServerSocket, StopEndsStalledClients)
{
    TWebServerOptions o;
    o.writeTimeoutMs = 600000;
    o.headTimeoutMs = 600000;
    o.bodyTimeoutMs = 600000;
    o.idleTimeoutMs = 600000;
    o.stopGraceMs = 300;
    Installation inst(4, o, true);
    quint16 port = 0;
    ASSERT_NO_FATAL_FAILURE(startOnFreePort(inst, port));
    const QByteArray cookie = boundCookie(inst);
    ASSERT_TRUE(writeFile(inst.data + "/00001/00001/REPORT.PDF", patternBytes(16 * 1024 * 1024)));
    ASSERT_TRUE(writeFile(inst.config + "/BIG.XSL",
                          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                          "<xsl:output method=\"text\"/>"
                          "<xsl:template match=\"/\"><xsl:call-template name=\"grow\">"
                          "<xsl:with-param name=\"s\" select=\"'0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef'\"/>"
                          "<xsl:with-param name=\"n\" select=\"18\"/></xsl:call-template></xsl:template>"
                          "<xsl:template name=\"grow\"><xsl:param name=\"s\"/><xsl:param name=\"n\"/><xsl:choose>"
                          "<xsl:when test=\"$n &gt; 0\"><xsl:call-template name=\"grow\"><xsl:with-param name=\"s\" select=\"concat($s,$s)\"/>"
                          "<xsl:with-param name=\"n\" select=\"$n - 1\"/></xsl:call-template></xsl:when>"
                          "<xsl:otherwise><xsl:value-of select=\"$s\"/></xsl:otherwise></xsl:choose></xsl:template>"
                          "</xsl:stylesheet>"));

    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> clients;
    auto open = [&](const std::string &text) {
        auto c = connectSmall(ioc, port);
        EXPECT_TRUE(c);
        boost::system::error_code ec;
        net::write(*c, net::buffer(text), ec);
        clients.push_back(std::move(c));
        return clients.back().get();
    };
    // Two readers that stopped reading, once their answers began.
    tcp::socket *file = open(getRequest("/getfile/15/REPORT.PDF", cookie, false));
    tcp::socket *page = open(getRequest("/BIG.XSL", cookie, false));
    for (tcp::socket *s : {file, page}) {
        char byte;
        boost::system::error_code ec;
        ASSERT_EQ(net::read(*s, net::buffer(&byte, 1), ec), 1u) << ec.message();
    }
    // A head and a body that trickle, and a refusal nobody reads.
    open("GET /RESFILE/style.css HTTP/1.1\r\nHost: loc");
    open("POST /RESFILE/style.css HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\nabc");
    open("GET /RESFILE/style.css HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\n\r\n");
    ASSERT_TRUE(websock::waitFor([&] { return inst.server->OpenConnections() >= 4; }));
    // More heads with a body to come, arriving as the stop begins.
    for (int i = 0; i < 8; ++i)
        open("POST /RESFILE/style.css HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\nabc");

    // Only the stop can end them within its wait.
    EXPECT_FALSE(inst.server->StopServer(60000));
    EXPECT_EQ(inst.server->OpenConnections(), 0);
    for (const auto &c : clients) {
        // Each connection has ended: reading reaches its end.
        char buffer[65536];
        boost::system::error_code ec;
        while (!ec)
            c->read_some(net::buffer(buffer), ec);
        EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();
    }
}

// A chunk line that never ends (a chunk extension without end, or trailers without end) is not
// gathered in memory without bound: the request is refused once it passes what a head may hold.
TEST(WebServerSocket, EndlessChunkLineIsRefused)
{
    Installation inst(4, {}, true);
    quint16 port = 0;
    ASSERT_NO_FATAL_FAILURE(startOnFreePort(inst, port));
    const std::string heads[] = {
        "POST /RESFILE/style.css HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=",
        "POST /RESFILE/style.css HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Trailer: ",
    };
    net::io_context ioc;
    for (const std::string &head : heads) {
        SCOPED_TRACE(head);
        const std::size_t before = heapInUse();
        auto c = connectSmall(ioc, port, 0);
        ASSERT_TRUE(c);
        boost::system::error_code ec;
        net::write(*c, net::buffer(head), ec);
        // The server either refuses at some point or takes the line without keeping it.
        const std::string piece(64 * 1024, 'a');
        std::size_t sent = 0;
        while (!ec && sent < 64u * 1024 * 1024) {
            sent += net::write(*c, net::buffer(piece), ec);
        }
        EXPECT_TRUE(ec) << "the server took " << sent << " bytes of one line";
        const std::size_t held = heapInUse();
        EXPECT_LT(held > before ? held - before : 0, std::size_t(8) * 1024 * 1024);
    }
    EXPECT_FALSE(inst.server->StopServer());
}

// Connections cannot take every descriptor of the program: with a low limit on open files, many
// connections are refused before the server can no longer open the files it is asked for (which
// it would report as missing).
TEST(WebServerSocket, ConnectionsLeaveDescriptorsForFiles)
{
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 600);
    if (low.rlim_cur < 600)
        GTEST_SKIP() << "the hard limit on open files is below 600";
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    TWebServerOptions o;
    o.maxConnectionsPerAddress = 100000;
    Installation inst(4, o, true);
    quint16 port = 0;
    ASSERT_NO_FATAL_FAILURE(startOnFreePort(inst, port));
    const QByteArray cookie = boundCookie(inst);

    // Clients (whose sockets count in this same process) until the server refuses them.
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> clients;
    int refused = 0;
    while (clients.size() < 280 && refused == 0) {
        const int before = inst.server->OpenConnections();
        auto c = connectSmall(ioc, port, 0);
        ASSERT_TRUE(c) << "connect failed after " << clients.size();
        // Either the server holds it or it answers 503 and closes it.
        ASSERT_TRUE(websock::waitFor([&] { return inst.server->OpenConnections() > before || c->available() > 0; }));
        if (c->available() > 0) {
            const std::string answer = websock::readToEnd(*c);
            EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
            ++refused;
        } else {
            clients.push_back(std::move(c));
        }
    }
    EXPECT_EQ(refused, 1) << "held " << clients.size();
    // One leaves; the file asked for on the next connection is found and sent whole.
    clients.pop_back();
    const int held = static_cast<int>(clients.size());
    ASSERT_TRUE(websock::waitFor([&] { return inst.server->OpenConnections() <= held; }));
    auto c = connectSmall(ioc, port, 0);
    ASSERT_TRUE(c);
    boost::system::error_code ec;
    net::write(*c, net::buffer(getRequest("/getfile/15/REPORT.PDF", cookie, true)), ec);
    const Answer a = readAnswer(*c);
    EXPECT_EQ(a.head.rfind("HTTP/1.1 200", 0), 0u) << a.head << a.body.substr(0, 300);
    EXPECT_TRUE(a.complete());
    clients.clear();
    EXPECT_FALSE(inst.server->StopServer());
}
