// A scratch installation for the server's tests: program folder with a copy of CONFIG/ and a few
// test pages, a data folder with the fixture sites (pictures made by the imaging kit), the site
// list, and a server whose clock, memory load and session ids the test controls.
#pragma once

#include "TestSupport.h"
#include "uTDModWebServer.h"
#include "uTImageKit5.h"
#include "uTQKorvel.h"
#include "uTQManage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSize>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>

namespace webtest {

using korvel::test::configPath;
using korvel::test::copyFolderTree;
using korvel::test::fixturePath;
using korvel::test::readFile;
using korvel::test::ScratchDir;
using korvel::test::writeFile;

// A gate server threads wait at until the test opens it: counts the entries and keeps the thread
// of the last; the test can wait for a number of entries.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
    bool open = false;
    std::thread::id enteredOn;

    void enter()
    {
        std::unique_lock<std::mutex> lock(m);
        ++entered;
        enteredOn = std::this_thread::get_id();
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    bool waitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered >= count; });
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(m);
        return entered;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

// A grey JPEG of the given size saved by the imaging kit.
inline bool makeJpeg(const QString &path, int width, int height)
{
    LoadImagingLibraries();
    IK5Handle image = IK5CreateImage(width, height, IK5_PIXEL_GREY8);
    bool ok = image != nullptr;
    if (ok) {
        IK5ImageData data;
        ok = IK5GetImageData(image, &data);
        std::uint8_t *bits = IK5ImageBits(image);
        for (int y = 0; ok && y < height; ++y)
            for (int x = 0; x < width; ++x)
                bits[y * data.stride + x] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xff);
        ok = ok && IK5JpegFileSave(QFile::encodeName(path).constData(), image, 1, 90);
    }
    IK5FreeMemory(image);
    FreeImagingLibraries();
    return ok;
}

// Width and height of a picture in memory, through a scratch file and the kit's file type.
inline QSize pictureSize(const QByteArray &bytes, int *type = nullptr)
{
    ScratchDir dir;
    const QString path = dir.file("picture");
    writeFile(path, bytes);
    IK5FileInfo info;
    const int t = IK5FileType(QFile::encodeName(path).constData(), 0, &info);
    if (type)
        *type = t;
    return QSize(info.width, info.height);
}

// The template "grow" of the large test pages: called with d = 0 it writes 2^20 leaves of 16 bytes,
// 16 MiB of text. It goes before a page's closing </xsl:stylesheet>.
inline const char *kGrowTemplate = R"XSL(  <xsl:template name="grow">
    <xsl:param name="d"/>
    <xsl:choose>
      <xsl:when test="$d = 20">0123456789abcdef</xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="grow"><xsl:with-param name="d" select="$d + 1"/></xsl:call-template>
        <xsl:call-template name="grow"><xsl:with-param name="d" select="$d + 1"/></xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
)XSL";

// Test pages written into the scratch configuration folder.
inline const char *kParamsPage = R"XSL(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>
  <xsl:param name="sys_version"/>
  <xsl:param name="sys_name"/>
  <xsl:param name="page">none</xsl:param>
  <xsl:param name="u01">unset</xsl:param>
  <xsl:param name="note" select="'default'"/>
  <xsl:template match="/">version=<xsl:value-of select="$sys_version"/>;name=<xsl:value-of select="$sys_name"/>;page=<xsl:value-of select="$page"/>;u01=<xsl:value-of select="$u01"/>;note=<xsl:value-of select="$note"/>;root=<xsl:value-of select="name(/*)"/>;items=<xsl:value-of select="count(//item)"/>;</xsl:template>
</xsl:stylesheet>
)XSL";

struct Installation {
    explicit Installation(int edition = 4, TWebServerOptions options = {}, bool socket = false)
    {
        prog = dir.file("prog");
        config = prog + "/CONFIG";
        data = dir.file("data");
        work = dir.file("work");
        copyFolderTree(configPath(), config);
        copyFolderTree(fixturePath("web/sites"), data);
        QDir().mkpath(work);
        QDir().mkpath(data + "/00001/00001/photo/pic");
        EXPECT_TRUE(makeJpeg(data + "/00001/00001/photo/pic/P0000001.JPG", 64, 48));
        EXPECT_TRUE(QFile::copy(fixturePath("images/tiny.tif"), data + "/00001/00001/photo/pic/SCAN0001.TIF"));
        writeFile(config + "/PARAMS.XSL", kParamsPage);
        writeFile(config + "/BROKEN.XSL", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                          "<xsl:template match=\"/\"><xsl:value-of select=\"$undeclared\"/></xsl:template>"
                                          "</xsl:stylesheet>");
        writeFile(prog + "/secret.txt", "TOPSECRET");

        TApplicationInfoOptions o;
        o.programFolder = prog;
        o.tempFolder = dir.file("tmp");
        QDir().mkpath(o.tempFolder);
        info = MakeApplicationInfo(edition, o);
        log = std::make_shared<TApplicatioRunningInfo>();
        TManageManagerOptions mo;
        mo.runningInfo = log;
        manager = std::make_shared<TManageManager>(info, mo);
        EXPECT_TRUE(manager->AddSearchFolder(data, "default"));
        manager->SetActive(true);

        if (!options.clock)
            options.clock = [this] { return now.load(); };
        if (!options.memoryLoad)
            options.memoryLoad = [this] { return memoryLoad.load(); };
        if (!options.newSessionId)
            options.newSessionId = [this] { return QStringLiteral("SESSION%1ABCDEF0123").arg(++sessionCounter, 4, 10, QLatin1Char('0')); };
        options.openSocket = socket;
        server = std::make_unique<TTDModWebServer>(info, log, options);
        server->SetConfigFolder(config);
        server->SetDataFolder(data);
        server->SetConvertFolder(work);
        server->SetManageManager(manager);
        server->SetTiffMode(1);
        server->SetSessionLifetime(600000);
    }

    int siteIndex(const QString &folderName) const
    {
        for (int i = 0; i < manager->GetCount(); ++i)
            if (manager->GetItem(i)->GetFolder().endsWith("/" + folderName))
                return i;
        return -1;
    }

    ScratchDir dir;
    QString prog, config, data, work;
    IApplicationInfoPtr info;
    std::shared_ptr<TApplicatioRunningInfo> log;
    std::shared_ptr<TManageManager> manager;
    std::unique_ptr<TTDModWebServer> server;
    std::atomic<qint64> now{1000};
    std::atomic<int> memoryLoad{40};
    int sessionCounter = 0;
};

// A browser: keeps the session cookie it was given and sends requests to the handler.
struct Browser {
    explicit Browser(TTDModWebServer &s, const QString &a = QStringLiteral("127.0.0.1")) : server(&s), address(a) {}
    TTDModWebServer *server;
    QString address;
    QByteArray cookie;

    TWebResponse get(const QByteArray &target, const QByteArray &method = "GET", const QString &referer = {})
    {
        TWebRequest r = TWebRequest::Get(target, cookie, address);
        r.method = method;
        r.referer = referer;
        TWebResponse res = server->HandleRequest(r);
        const QByteArray set = res.Header("Set-Cookie");
        if (!set.isEmpty())
            cookie = set.left(set.indexOf(';'));
        return res;
    }
};

} // namespace webtest
