#include "WebSocketSupport.h"
#include "WebTestSupport.h"

#include "uTQUser.h"
#include "uTQWebHosts.h"

#include <QHostInfo>

using namespace webtest;

TEST(WebHostNames, LoopbackNamesOnly)
{
    const TWebHostNames hosts = TWebHostNames::Loopback();
    const std::pair<const char *, bool> cases[] = {
        {"localhost", true},
        {"LocalHost:46490", true},
        {"127.0.0.1", true},
        {"127.0.0.1:8080", true},
        {"[::1]", true},
        {"[::1]:46490", true},
        {"localhost:", true},
        {"localhost.", false},
        {"localhost.:80", false},
        {"127.0.0.1.evil", false},
        {"127.0.0.1.evil:80", false},
        {"rebind.attacker.example", false},
        {"rebind.attacker.example:46490", false},
        {"localhost.attacker.example", false},
        {"::1", false},
        {"[::1", false},
        {"localhost:abc", false},
        {"localhost:123456", false},
        {"localhost:80:80", false},
        {"user@localhost", false},
        {"127.1", false},
        {"0177.0.0.1", false},
        {"0x7f.0.0.1", false},
        {"2130706433", false},
        {"127.000.000.001", false},
        {"localhost:0x50", false},
        {"localhost: 80", false},
        {"local host", false},
        {"localhost\t", false},
        {"[::1%25lo]", false},
        {"[::1%lo]:80", false},
        {"[::1]x", false},
        {"[0:0:0:0:0:0:0:1]", false},
        {"[::ffff:127.0.0.1]", false},
        {"", false},
        {":80", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hosts.Accepts(c.first), c.second) << c.first;
}

TEST(WebHostNames, ComputerNamesAddThisMachine)
{
    const TWebHostNames hosts = TWebHostNames::Computer();
    const QByteArray name = QHostInfo::localHostName().toUtf8();
    ASSERT_FALSE(name.isEmpty());
    EXPECT_TRUE(hosts.Accepts(name));
    EXPECT_TRUE(hosts.Accepts(name.toUpper() + ":46490"));
    EXPECT_TRUE(hosts.Accepts("localhost"));
    EXPECT_TRUE(hosts.Accepts("[::1]:1"));
    EXPECT_FALSE(hosts.Accepts(name + ".attacker.example"));
    EXPECT_FALSE(hosts.Accepts("rebind.attacker.example"));
}

namespace {

// Site content a refused request must not show: the chooser page and the fixture site's page.
bool hasSiteContent(const std::string &answer)
{
    const std::string body = websock::body(answer);
    return body.find("00SELECT") != std::string::npos || body.find("橋脚") != std::string::npos ||
           body.find("<html") != std::string::npos || body.find("<HTML") != std::string::npos ||
           answer.find("Set-Cookie") != std::string::npos;
}


// Starts the installation's server on a free port, serving the names of the given address mode.
void startInAddressMode(Installation &inst, int mode)
{
    inst.server->SetPort(0);
    inst.server->SetAddressMode(mode);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
}

// Sends `head` (request line and headers up to the blank line) on a connection of its own that
// closes after the answer, and checks the answer's status.
void askExpecting(quint16 port, const std::string &head, const char *status, std::string &answer)
{
    answer = websock::roundTrip(port, head + "\r\nConnection: close\r\n\r\n");
    ASSERT_GE(answer.size(), 12u) << answer;
    EXPECT_EQ(answer.substr(9, 3), status) << answer.substr(0, 200);
}

} // namespace

TEST(WebServerHost, OnlyThisComputersNamesAreServed)
{
    Installation inst(4, {}, true);
    ASSERT_NO_FATAL_FAILURE(startInAddressMode(inst, 1));
    const quint16 port = inst.server->ListeningPort();
    const std::string p = std::to_string(port);
    const std::string select = "/index.xsl?selectsite=" + std::to_string(inst.siteIndex("00001"));

    struct Case {
        std::string head;     // request line and headers up to the blank line
        const char *status;
    };
    const Case cases[] = {
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: localhost:" + p, "200"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: LOCALHOST", "200"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost:\tlocalhost\t", "200"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: ", "421"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: localhost:0x50", "421"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: 0177.0.0.1", "421"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: 127.1", "421"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: [::1%25lo]", "421"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: 127.0.0.1:" + p, "200"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: [::1]:" + p, "200"},
        {"GET /00SELECT.XSL HTTP/1.0", "200"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: rebind.attacker.example:" + p, "421"},
        {"GET " + select + " HTTP/1.1\r\nHost: rebind.attacker.example:" + p, "421"},
        {"GET /RESFILE/style.css HTTP/1.1\r\nHost: rebind.attacker.example", "421"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: localhost.", "421"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: localhost.:" + p, "421"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: 127.0.0.1.evil", "421"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: 127.0.0.1.evil:" + p, "421"},
        {"GET /00SELECT.XSL HTTP/1.0\r\nHost: rebind.attacker.example", "421"},
        {"GET /00SELECT.XSL HTTP/1.1", "400"},
        {"GET " + select + " HTTP/1.1", "400"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: localhost\r\nHost: localhost", "400"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: localhost\r\nHost: rebind.attacker.example", "400"},
        {"GET /00SELECT.XSL HTTP/1.1\r\nHost: rebind.attacker.example\r\nHost: localhost", "400"},
        {"GET " + select + " HTTP/1.1\r\nHost: localhost\r\nHost: rebind.attacker.example", "400"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        std::string answer;
        ASSERT_NO_FATAL_FAILURE(askExpecting(port, c.head, c.status, answer));
        if (std::string(c.status) == "200")
            EXPECT_TRUE(hasSiteContent(answer)) << answer.substr(0, 300);
        else
            EXPECT_FALSE(hasSiteContent(answer)) << answer.substr(0, 300);
    }
    // No refused request bound a session or loaded a site.
    EXPECT_EQ(inst.server->SiteTable()->SiteCount(), 1);
    EXPECT_FALSE(inst.server->SiteTable()->IsSiteLoaded(QString::number(inst.siteIndex("00001"))));
    // The right name binds.
    const std::string bound = websock::roundTrip(port, "GET " + select + " HTTP/1.1\r\nHost: localhost:" + p +
                                                          "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(bound.substr(9, 3), "200");
    EXPECT_NE(bound.find("Set-Cookie"), std::string::npos);
    EXPECT_FALSE(inst.server->StopServer());
}

TEST(WebServerHost, NetworkModeAddsTheComputersName)
{
    Installation inst(4, {}, true);
    ASSERT_NO_FATAL_FAILURE(startInAddressMode(inst, 0));
    const std::string p = std::to_string(inst.server->ListeningPort());
    const std::string name = QHostInfo::localHostName().toStdString();
    const std::pair<std::string, const char *> cases[] = {
        {name, "200"},
        {name + ":" + p, "200"},
        {"localhost:" + p, "200"},
        {"127.0.0.1", "200"},
        {"rebind.attacker.example:" + p, "421"},
        {name + ".attacker.example", "421"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        std::string answer;
        ASSERT_NO_FATAL_FAILURE(askExpecting(inst.server->ListeningPort(), "GET /00SELECT.XSL HTTP/1.1\r\nHost: " + c.first, c.second, answer));
    }
    EXPECT_FALSE(inst.server->StopServer());
}

// A request target in absolute form names the host itself: that name is the one judged, whatever
// the Host header says.
TEST(WebServerHost, AbsoluteFormTargetNamesTheHost)
{
    Installation inst(4, {}, true);
    ASSERT_NO_FATAL_FAILURE(startInAddressMode(inst, 1));
    const quint16 port = inst.server->ListeningPort();
    const std::string p = std::to_string(port);
    const std::pair<std::string, const char *> cases[] = {
        {"GET http://rebind.attacker.example/00SELECT.XSL HTTP/1.1\r\nHost: localhost", "421"},
        {"GET http://rebind.attacker.example:" + p + "/00SELECT.XSL HTTP/1.1\r\nHost: localhost:" + p, "421"},
        {"GET http://localhost@rebind.attacker.example/00SELECT.XSL HTTP/1.1\r\nHost: localhost", "421"},
        {"GET http://rebind.attacker.example/RESFILE/style.css HTTP/1.1\r\nHost: localhost", "421"},
        {"GET http://rebind.attacker.example HTTP/1.1\r\nHost: localhost", "421"},
        {"GET http://rebind.attacker.example?selectsite=0 HTTP/1.1\r\nHost: localhost", "421"},
        {"GET http://localhost:" + p + "/00SELECT.XSL HTTP/1.1\r\nHost: localhost", "200"},
        {"GET HTTP://LOCALHOST/00SELECT.XSL HTTP/1.1\r\nHost: localhost", "200"},
        {"GET http://localhost?x=/RESFILE/style.css HTTP/1.1\r\nHost: localhost", "302"},
        {"GET http://127.0.0.1/00SELECT.XSL HTTP/1.1\r\nHost: rebind.attacker.example", "421"},
        {"GET http:///00SELECT.XSL HTTP/1.1\r\nHost: localhost", "400"},
        {"GET http://localhost/00SELECT.XSL HTTP/1.1", "400"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        std::string answer;
        ASSERT_NO_FATAL_FAILURE(askExpecting(port, c.first, c.second, answer));
        if (std::string(c.second) == "421" || std::string(c.second) == "400") {
            EXPECT_FALSE(hasSiteContent(answer)) << answer.substr(0, 300);
        }
    }
    EXPECT_EQ(inst.server->SiteTable()->SiteCount(), 1);
    EXPECT_FALSE(inst.server->StopServer());
}

// The busy page's reload link stays on this server whatever the path asked for: a path that
// begins with two slashes (or a slash and a backslash) would name another host in the browser.
TEST(WebServerHost, BusyPageLinksOnlyToThisServer)
{
    Installation inst(4, {}, true);
    inst.server->SetPort(0);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    const quint16 port = inst.server->ListeningPort();
    // A browser bound to a site: every path it asks for reaches the overload check.
    const std::string bound = websock::get(port, "/index.xsl?selectsite=" + std::to_string(inst.siteIndex("00001")));
    const std::size_t set = bound.find("Set-Cookie: ");
    ASSERT_NE(set, std::string::npos) << bound.substr(0, 300);
    const std::string cookie = bound.substr(set + 12, bound.find_first_of(";\r", set + 12) - set - 12);
    inst.memoryLoad = 95;
    for (const std::string target : {"//evil.example/a.xsl?x=1", "///evil.example/a.xsl", "/\\evil.example/a.xsl",
                                     "/%2Fevil.example/a.xsl", "/%5Cevil.example/a.xsl", "/00SELECT.XSL?x=//evil.example"}) {
        SCOPED_TRACE(target);
        const std::string answer = websock::get(port, target, cookie);
        ASSERT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer.substr(0, 300);
        const std::string body = websock::body(answer);
        const std::size_t at = body.find("<a href=\"");
        ASSERT_NE(at, std::string::npos) << body;
        const std::string link = body.substr(at + 9, body.find('"', at + 9) - at - 9);
        EXPECT_EQ(link.rfind("/", 0), 0u) << link;
        EXPECT_NE(link.rfind("//", 0), 0u) << link;
        EXPECT_NE(link.rfind("/\\", 0), 0u) << link;
    }
    inst.memoryLoad = 40;
    EXPECT_FALSE(inst.server->StopServer());
}
