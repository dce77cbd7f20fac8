// The browser tests' server launcher: it serves a program folder's sites on the port it prints,
// stops cleanly on SIGTERM or when its input closes, and refuses wrong arguments and folders.
#include "HttpFetch.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using korvel::test::configPath;
using korvel::test::copyFolderTree;
using korvel::test::fetch;
using korvel::test::fixturePath;
using korvel::test::hungRunBoundMs;
using korvel::test::ScratchDir;

namespace {

// A program folder laid out as the program's own: CONFIG/ and DATA/ with the fixture sites.
struct ProgramFolder {
    ProgramFolder()
    {
        prog = dir.file("prog");
        copyFolderTree(configPath(), prog + "/CONFIG");
        copyFolderTree(fixturePath("web/sites"), prog + "/DATA");
        QDir().mkpath(dir.file("tmp"));
    }
    ScratchDir dir;
    QString prog;
};

// Starts the launcher and reads the port line; 0 when it ended or printed something else.
quint16 start(QProcess &driver, const ProgramFolder &folder, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", folder.dir.file("tmp"));
    driver.setProcessEnvironment(env);
    driver.start(KORVEL_WEB_DRIVER, args);
    if (!driver.waitForStarted(hungRunBoundMs()))
        return 0;
    QByteArray line;
    while (!line.contains('\n') && driver.waitForReadyRead(hungRunBoundMs()))
        line += driver.readAllStandardOutput();
    bool ok = false;
    const int port = line.trimmed().toInt(&ok);
    return ok && port > 0 && port < 65536 ? static_cast<quint16>(port) : 0;
}

} // namespace

TEST(WebDriver, ServesTheDataFolderUntilInputCloses)
{
    ProgramFolder folder;
    QProcess driver;
    const quint16 port = start(driver, folder,
                               {"--program", folder.prog, "--data", folder.prog + "/DATA", "--edition", "4", "--watch-stdin"});
    ASSERT_NE(port, 0) << driver.readAllStandardError().toStdString();

    const std::string page = fetch(port, "/00SELECT.XSL");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 200);
    for (const char *name : {"橋梁補修工事", "河川改修工事", "道路補修工事"})
        EXPECT_NE(page.find(name), std::string::npos) << name;

    driver.closeWriteChannel();
    ASSERT_TRUE(driver.waitForFinished(hungRunBoundMs()));
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.exitCode(), 0) << driver.readAllStandardError().toStdString();
    EXPECT_EQ(fetch(port, "/00SELECT.XSL"), "connect failed");
    // The run's work folder (converted pictures) goes with it.
    EXPECT_TRUE(QDir(folder.dir.file("tmp")).isEmpty());
}

TEST(WebDriver, StopsOnSigterm)
{
    ProgramFolder folder;
    QProcess driver;
    const quint16 port = start(driver, folder, {"--program", folder.prog});
    ASSERT_NE(port, 0) << driver.readAllStandardError().toStdString();
    const std::string answer = fetch(port, "/");
    EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Location: /00SELECT.XSL"), std::string::npos);

    driver.terminate();
    ASSERT_TRUE(driver.waitForFinished(hungRunBoundMs()));
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.exitCode(), 0) << driver.readAllStandardError().toStdString();
}

// SIGTERM while 50 clients are in the middle of a large answer, each reading a little now and
// then: the server closes them and ends without waiting for them, and still writes the report of
// the run's server errors.
TEST(WebDriver, SigtermEndsWhileSlowReadersAreServed)
{
    namespace net = boost::asio;
    using tcp = net::ip::tcp;
    ProgramFolder folder;
    const std::size_t size = 64u * 1024 * 1024;
    QByteArray big(qsizetype(size), 'k');
    ASSERT_TRUE(korvel::test::writeFile(folder.prog + "/CONFIG/RESFILE/BIG.BIN", big));
    // A write deadline far beyond the wait for the end below: only the stop can end these answers.
    QProcess driver;
    const quint16 port = start(driver, folder, {"--program", folder.prog, "--write-timeout-ms",
                                                QString::number(std::min(999999, 4 * hungRunBoundMs()))});
    ASSERT_NE(port, 0) << driver.readAllStandardError().toStdString();

    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> readers;
    const std::string request = "GET /RESFILE/BIG.BIN HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::vector<std::size_t> received(50, 0);
    for (std::size_t i = 0; i < received.size(); ++i) {
        auto s = std::make_unique<tcp::socket>(ioc);
        boost::system::error_code ec;
        s->open(tcp::v4(), ec);
        s->set_option(net::socket_base::receive_buffer_size(8 * 1024), ec);
        s->connect({net::ip::address_v4::loopback(), port}, ec);
        ASSERT_FALSE(ec) << ec.message();
        net::write(*s, net::buffer(request), ec);
        // The answer has begun: the server is sending to this client.
        char head[16];
        net::read(*s, net::buffer(head), ec);
        ASSERT_EQ(std::string(head, 12), "HTTP/1.1 200");
        received[i] = sizeof head;
        s->non_blocking(true, ec);
        readers.push_back(std::move(s));
    }
    // The readers keep taking a little from each connection while the server stops.
    std::atomic<bool> stop{false};
    std::thread reading([&] {
        char piece[1024];
        while (!stop.load()) {
            for (std::size_t i = 0; i < readers.size(); ++i) {
                boost::system::error_code ec;
                received[i] += readers[i]->read_some(net::buffer(piece), ec);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    driver.terminate();
    const bool ended = driver.waitForFinished(hungRunBoundMs());
    stop = true;
    reading.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.exitCode(), 0);
    const QString report = QString::fromUtf8(driver.readAllStandardError());
    // The type of ".BIN" is not configured: each request left a server error for the report.
    EXPECT_TRUE(report.contains("TQMimeCom Search bin")) << report.toStdString();
    // Every connection was closed short of its answer.
    for (std::size_t i = 0; i < readers.size(); ++i) {
        boost::system::error_code ec;
        readers[i]->non_blocking(false, ec);
        char buffer[65536];
        for (;;) {
            received[i] += readers[i]->read_some(net::buffer(buffer), ec);
            if (ec)
                break;
        }
        EXPECT_LT(received[i], size) << i;
    }
}

TEST(WebDriver, RefusesWrongArgumentsAndFolders)
{
    ProgramFolder folder;
    const QList<QStringList> wrong = {
        {},
        {"--program"},
        {"--program", folder.prog, "--port", "70000"},
        {"--program", folder.prog, "--port", "+80"},
        {"--program", folder.prog, "--edition", "9"},
        {"--program", folder.prog, "--tiff", "3"},
        {"--program", folder.prog, "--write-timeout-ms", "0"},
        {"--program", folder.prog, "--verbose"},
        {"--program", folder.dir.file("missing")},
    };
    for (const QStringList &args : wrong) {
        QProcess driver;
        driver.start(KORVEL_WEB_DRIVER, args);
        ASSERT_TRUE(driver.waitForFinished(hungRunBoundMs()));
        EXPECT_EQ(driver.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(driver.readAllStandardOutput().isEmpty());
    }

    // A program folder without its configuration folder: the server's own message, code 1.
    QDir(folder.prog + "/CONFIG").removeRecursively();
    QProcess driver;
    EXPECT_EQ(start(driver, folder, {"--program", folder.prog}), 0);
    driver.waitForFinished(hungRunBoundMs());
    ASSERT_EQ(driver.state(), QProcess::NotRunning);
    EXPECT_EQ(driver.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(driver.readAllStandardError()).contains("Configフォルダの設定が不正です。"));
}
