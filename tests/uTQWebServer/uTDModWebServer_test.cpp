#include "WebTestSupport.h"

#include "HostileDocuments.h"
#include "HttpFetch.h"
#include "WebSocketSupport.h"

#include "uTQError.h"
#include "uTQLateFree.h"
#include "uTQUser.h"
#include "uTQXslt.h"

#include <QFileInfo>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace webtest;

namespace {

QString text(const TWebResponse &r) { return QString::fromUtf8(r.Content()); }

// A browser whose session is bound to the first fixture site.
Browser viewSite(Installation &inst, const QString &site = "00001")
{
    Browser b{*inst.server};
    const TWebResponse r = b.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex(site)));
    EXPECT_EQ(r.status, 200) << text(r).toStdString();
    return b;
}

} // namespace

TEST(WebServerStart, FolderChecksAndSystemParameters)
{
    Installation inst;
    inst.server->SetConfigFolder(inst.dir.file("missing"));
    EXPECT_FALSE(inst.server->StartServer());
    EXPECT_EQ(inst.server->LastError(), QString("Configフォルダの設定が不正です。"));
    inst.server->SetConfigFolder(inst.config);
    inst.server->SetDataFolder(inst.dir.file("missing"));
    EXPECT_FALSE(inst.server->StartServer());
    EXPECT_EQ(inst.server->LastError(), QString("Dataフォルダの設定が不正です。"));
    EXPECT_FALSE(inst.server->IsActive());

    inst.server->SetDataFolder(inst.data);
    ASSERT_TRUE(inst.server->StartServer());
    EXPECT_TRUE(inst.server->IsActive());
    const TWebParams &sys = inst.server->SystemParams();
    ASSERT_EQ(sys.size(), 5);
    EXPECT_EQ(sys[0].first, "sys_name");
    EXPECT_EQ(sys[0].second, inst.info->GetSoftName());
    EXPECT_EQ(sys[2].first, "sys_version");
    EXPECT_EQ(sys[4].first, "sys_maker");
    EXPECT_FALSE(inst.server->StopServer());
    EXPECT_FALSE(inst.server->IsActive());
    EXPECT_EQ(inst.server->HandleRequest(TWebRequest::Get("/00SELECT.XSL")).status, 503);
}

TEST(WebServerStart, TiffModeAndCommands)
{
    Installation inst;
    const std::pair<int, quint8> modes[] = {{0, 3}, {1, 0}, {2, 1}, {7, 0}, {-1, 0}};
    for (const auto &m : modes) {
        inst.server->SetTiffMode(m.first);
        EXPECT_EQ(inst.server->ImageMode(), m.second) << m.first;
    }
    EXPECT_EQ(TTDModWebServer::LookupCommand("get"), 1);
    EXPECT_EQ(TTDModWebServer::LookupCommand("POST"), 2);
    EXPECT_EQ(TTDModWebServer::LookupCommand("HEAD"), 0);
    EXPECT_EQ(TTDModWebServer::LookupCommand("nothing"), 0);
}

TEST(WebServerDispatch, ChooserWhenNoSiteIsChosen)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    Browser b{*inst.server};
    TWebResponse r = b.get("/");
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.Header("Location"), "/00SELECT.XSL");
    // No session (and no cookie) before the browser binds to a site.
    EXPECT_TRUE(b.cookie.isEmpty());

    r = b.get("/00SELECT.XSL");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.contentType.startsWith("text/html"));
    const QString page = text(r);
    EXPECT_TRUE(page.contains("管理情報の選択"));
    for (const char *name : {"橋梁補修工事", "河川改修工事", "道路補修工事"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(name))) << name;
    EXPECT_TRUE(page.contains(QString("/index.xsl?selectsite=%1").arg(inst.siteIndex("00002"))));

    // Resources are served to a browser without a site; pages are not.
    EXPECT_EQ(b.get("/RESFILE/style.css").status, 200);
    EXPECT_EQ(b.get("/index.xsl").status, 302);
    for (const QByteArray &bad : {QByteArray("abc"), QByteArray("-1"), QByteArray("99")}) {
        Browser other{*inst.server};
        r = other.get("/index.xsl?selectsite=" + bad);
        EXPECT_EQ(r.status, 302) << bad.constData();
        EXPECT_EQ(r.Header("Location"), "/00SELECT.XSL");
    }
    // The failed choice of an unknown site renders the chooser into the redirect.
    Browser lost{*inst.server};
    r = lost.get("/index.xsl?selectsite=99");
    EXPECT_TRUE(text(r).contains("管理情報の選択"));
    EXPECT_EQ(inst.server->SiteTable()->SiteCount(), 1);
}

TEST(WebServerDispatch, SessionBindingAndPropertyChoice)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    Browser b = viewSite(inst);
    const TWebResponse page = b.get("/index.xsl");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(text(page).contains("橋脚 P1 全景"));
    EXPECT_TRUE(inst.server->SiteTable()->IsSiteLoaded(QString::number(inst.siteIndex("00001"))));

    // The chooser page unbinds the session; the next page request goes back to the chooser.
    EXPECT_EQ(b.get("/00SELECT.XSL").status, 200);
    EXPECT_FALSE(inst.server->SiteTable()->IsSiteLoaded(QString::number(inst.siteIndex("00001"))));
    EXPECT_EQ(b.get("/index.xsl").status, 302);

    // mgdirect chooses by property; an unknown value leaves the selectsite value.
    Browser direct{*inst.server};
    TWebResponse r = direct.get("/PARAMS.XSL?mgdirect=on&proname=%E3%82%B3%E3%83%BC%E3%83%89&provalue=C-003");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(text(r).contains("root=site;items=1;")) << text(r).toStdString();
    Browser fallback{*inst.server};
    r = fallback.get("/PARAMS.XSL?mgdirect=on&proname=x&provalue=none&selectsite=" +
                     QByteArray::number(inst.siteIndex("00001")));
    EXPECT_TRUE(text(r).contains("items=9;")) << text(r).toStdString();

    // A POST to "/" binds the session but gets no page; HEAD elsewhere is served like GET.
    Browser poster{*inst.server};
    r = poster.get("/?selectsite=" + QByteArray::number(inst.siteIndex("00002")), "POST");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.Content().isEmpty());
    EXPECT_TRUE(inst.server->SiteTable()->IsSiteLoaded(QString::number(inst.siteIndex("00002"))));
    r = poster.get("/RESFILE/style.css", "HEAD");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/css; charset=UTF-8");
}

TEST(WebServerDispatch, SessionCookieCreatedReusedAndExpired)
{
    Installation inst;
    inst.server->SetSessionLifetime(60000);
    ASSERT_TRUE(inst.server->StartServer());
    Browser b = viewSite(inst);
    const QByteArray first = b.cookie;
    ASSERT_TRUE(first.startsWith("KORVELSID=SESSION"));

    inst.now += 59000;
    TWebResponse r = b.get("/index.xsl");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.Header("Set-Cookie").isEmpty());
    EXPECT_EQ(b.cookie, first);

    // Idle past the lifetime: the session ends, its site is freed, the browser starts anew.
    inst.now += 60001;
    r = b.get("/index.xsl");
    EXPECT_EQ(r.status, 302);
    EXPECT_TRUE(r.Header("Set-Cookie").isEmpty());
    EXPECT_EQ(inst.server->SiteTable()->SiteCount(), 1);

    // A forged or unknown cookie is never taken as a session.
    Browser forged{*inst.server};
    forged.cookie = "KORVELSID=SITELIST";
    r = forged.get("/RESFILE/style.css");
    EXPECT_FALSE(r.Header("Set-Cookie").contains("SITELIST"));
    EXPECT_EQ(inst.server->SiteTable()->SiteCount(), 1);

    // Choosing a site again makes a new session.
    r = b.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00001")));
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.Header("Set-Cookie").isEmpty());
    EXPECT_NE(b.cookie, first);
}

TEST(WebServerDispatch, FloodsLeaveBoundSessionsWorking)
{
    TWebServerOptions o;
    o.maxSessions = 6;
    o.maxSessionsPerAddress = 3;
    Installation inst(4, o);
    ASSERT_TRUE(inst.server->StartServer());
    Browser bound = viewSite(inst);
    Browser near{*inst.server, "192.0.2.1"};
    ASSERT_EQ(near.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00002"))).status, 200);

    // Requests without a cookie make no session, whatever they ask for.
    const QByteArray targets[] = {"/", "/00SELECT.XSL", "/RESFILE/style.css", "/index.xsl", "/getfile/15/REPORT.PDF"};
    for (int i = 0; i < 1000; ++i) {
        const TWebResponse r = inst.server->HandleRequest(TWebRequest::Get(targets[i % 5]));
        ASSERT_TRUE(r.Header("Set-Cookie").isEmpty()) << targets[i % 5].constData();
    }
    // One address binding again and again pushes out only its own sessions.
    for (int i = 0; i < 50; ++i) {
        const TWebResponse r = inst.server->HandleRequest(
            TWebRequest::Get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00003")), {}, "192.0.2.66"));
        ASSERT_EQ(r.status, 200);
    }
    EXPECT_EQ(bound.get("/index.xsl").status, 200);
    EXPECT_EQ(near.get("/index.xsl").status, 200);
    EXPECT_TRUE(bound.get("/index.xsl").Header("Set-Cookie").isEmpty());
}

TEST(WebServerDispatch, SingleClientRule)
{
    Installation inst(2); // an edition without MultiClient
    ASSERT_TRUE(inst.server->StartServer());
    Browser a = viewSite(inst);
    Browser b{*inst.server, "192.0.2.7"};
    TWebResponse r = b.get("/index.xsl?selectsite=0");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(text(r), QString("<html><body>既に他のユーザーが閲覧しています。</br>"
                               "一度、アプリケーションの「閲覧の終了(C)」を押してから、</br>"
                               "再度閲覧を開始してください。</body></html>"));
    // The other browser may still see the chooser and resources.
    EXPECT_EQ(b.get("/00SELECT.XSL").status, 200);
    EXPECT_EQ(a.get("/index.xsl").status, 200);

    ASSERT_FALSE(inst.server->StopServer());
    ASSERT_TRUE(inst.server->StartServer());
    Browser b2{*inst.server, "192.0.2.7"};
    EXPECT_EQ(b2.get("/index.xsl?selectsite=0").status, 200);
}

TEST(WebServerResponses, PathTable)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    // Links out of the folders that are served.
    ASSERT_TRUE(QFile::link(inst.prog + "/secret.txt", inst.config + "/RESFILE/link.txt"));
    ASSERT_TRUE(QFile::link(inst.prog + "/secret.txt", inst.data + "/00001/00001/LINK.PDF"));
    Browser b = viewSite(inst);
    const QByteArray pdf = readFile(inst.data + "/00001/00001/REPORT.PDF");
    const QByteArray other = readFile(inst.data + "/00001/00001/OTHER.PDF");
    const QByteArray css = readFile(inst.config + "/RESFILE/style.css");

    struct Case {
        QByteArray target;
        int status;
        QByteArray type;    // prefix of the content type; empty: not checked
        QByteArray content; // exact content; empty: not checked
        QString contains;   // text in the content
    };
    const Case cases[] = {
        {"/RESFILE/style.css", 200, "text/css", css, {}},
        {"/resfile/STYLE.CSS", 200, "text/css", css, {}},
        {"/RESFILE/missing.css", 404, {}, {}, {}},
        {"/getresfile/RESFILE/style.css", 200, "text/css", css, {}},
        {"/getresfile/INDEX.XSL", 200, "text/xml", {}, "xsl:stylesheet"},
        {"/getfile/15/REPORT.PDF", 200, "application/pdf", pdf, {}},
        {"/getfile/15/other.pdf", 200, "application/pdf", other, {}},
        // Copied into the site and missing there: the file is missing (no medium involved).
        {"/getfile/16/REPORT01.PDF", 404, "text/html", {}, "ファイル「REPORT01.PDF」が見つかりません。"},
        {"/getfile/99/REPORT.PDF", 404, {}, {}, {}},
        // Climbing out, encoded or not, with either separator, or through links.
        {"/RESFILE/../CONFIG.XML", 404, {}, {}, {}},
        {"/RESFILE/%2e%2e/CONFIG.XML", 404, {}, {}, {}},
        {"/RESFILE/%2E%2E%2F%2E%2E%2Fsecret.txt", 404, {}, {}, {}},
        {"/RESFILE/..%5c..%5csecret.txt", 404, {}, {}, {}},
        {"/RESFILE%5c..%5c..%5csecret.txt", 404, {}, {}, {}},
        {"/..%2fsecret.txt", 404, {}, {}, {}},
        {"/getresfile/..%2f..%2fsecret.txt", 404, {}, {}, {}},
        {"/getfile/15/..%2f..%2fSITE.XML", 404, {}, {}, {}},
        {"/getfile/15/%2e%2e", 404, {}, {}, {}},
        {"//etc/passwd", 404, {}, {}, {}},
        {"/%2fetc%2fpasswd", 404, {}, {}, {}},
        {"/getfile/99//etc/passwd", 404, {}, {}, {}},
        {"/getfile/15/%2fetc%2fpasswd", 404, {}, {}, {}},
        {"/RESFILE/link.txt", 404, {}, {}, {}},
        {"/getfile/15/LINK.PDF", 404, {}, {}, {}},
        {"/RESFILE/a%00b.css", 400, {}, {}, {}},
        {"/..%2fsecret.xsl", 404, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.constData());
        const TWebResponse r = b.get(c.target);
        EXPECT_EQ(r.status, c.status);
        if (!c.type.isEmpty()) {
            EXPECT_TRUE(r.contentType.startsWith(c.type)) << r.contentType.constData();
        }
        if (!c.content.isEmpty()) {
            EXPECT_EQ(r.Content(), c.content);
        }
        if (!c.contains.isEmpty()) {
            EXPECT_TRUE(text(r).contains(c.contains)) << text(r).toStdString();
        }
        EXPECT_FALSE(r.Content().contains("TOPSECRET"));
    }
    // With a Referer a renamed request gets the file beside the item's, else the item's own.
    EXPECT_EQ(b.get("/getfile/15/other.pdf", "GET", "http://localhost/index.xsl").Content(), other);
    EXPECT_EQ(b.get("/getfile/15/none.pdf", "GET", "http://localhost/index.xsl").Content(), pdf);
    EXPECT_EQ(inst.server->RequestsInFlight(), 0);
}

TEST(WebServerResponses, PicturesScaledConvertedAndPlaceholders)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    Browser b = viewSite(inst);
    // The items' location group has mediano 3, the site's fourth medium.
    const QByteArray placeholder04 = readFile(inst.config + "/RESFILE/04NOCD04.JPG");
    ASSERT_FALSE(placeholder04.isEmpty());

    struct Case {
        QByteArray target;
        QSize size;
    };
    const Case scales[] = {
        {"/getfile/11/P0000001.JPG", {64, 48}},
        {"/getfile/11/P0000001.JPG?quality=2", {32, 24}},
        {"/getfile/11/P0000001.JPG?quality=3", {16, 12}},
        {"/getfile/11/P0000001.JPG?quality=4", {8, 6}},
        {"/getfile/11/P0000001.JPG?quality=x", {64, 48}},
    };
    for (const Case &c : scales) {
        SCOPED_TRACE(c.target.constData());
        const TWebResponse r = b.get(c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.contentType, "image/jpeg");
        int type = 0;
        EXPECT_EQ(pictureSize(r.Content(), &type), c.size);
        EXPECT_GE(type, int(IK5_FILE_JPEG_JFIF));
    }

    // quality 5 scales by the stored size: padding after the picture's end changes only the size.
    const QString photo = inst.data + "/00001/00001/photo/pic/P0000001.JPG";
    const QByteArray original = readFile(photo);
    const std::pair<qint64, QSize> bySize[] = {
        {300000, {64, 48}}, {450000, {32, 24}}, {500001, {16, 12}}, {700001, {8, 6}}};
    for (const auto &s : bySize) {
        SCOPED_TRACE(s.first);
        ASSERT_TRUE(writeFile(photo, original + QByteArray(s.first - original.size(), '\0')));
        EXPECT_EQ(pictureSize(b.get("/getfile/11/P0000001.JPG?quality=5").Content()), s.second);
    }

    // TIFF converted to JPEG (the default setting), to PNG, or sent as stored.
    TWebResponse r = b.get("/getfile/12/SCAN0001.TIF");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "image/jpeg");
    EXPECT_EQ(pictureSize(r.Content()), QSize(8, 6));
    const QStringList converted = QDir(inst.work).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(converted.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(inst.work + "/" + converted[0] + "/2_12.jpg"));

    ASSERT_FALSE(inst.server->StopServer());
    inst.server->SetTiffMode(2);
    ASSERT_TRUE(inst.server->StartServer());
    b = viewSite(inst);
    r = b.get("/getfile/12/SCAN0001.TIF");
    EXPECT_EQ(r.contentType, "image/png");
    int type = 0;
    EXPECT_EQ(pictureSize(r.Content(), &type), QSize(8, 6));
    EXPECT_EQ(type, int(IK5_FILE_PNG));
    r = b.get("/getfilejpeg/12/SCAN0001.TIF");
    EXPECT_EQ(r.contentType, "image/jpeg");

    ASSERT_FALSE(inst.server->StopServer());
    inst.server->SetTiffMode(0);
    ASSERT_TRUE(inst.server->StartServer());
    b = viewSite(inst);
    r = b.get("/getfile/12/SCAN0001.TIF");
    EXPECT_EQ(r.contentType, "image/tiff");
    EXPECT_EQ(r.Content(), readFile(fixturePath("images/tiny.tif")));

    // Missing pictures of a location copied into the site: the file is missing, no medium is
    // asked for (the placeholders of an absent medium: WebServerResponses.MissingFiles...).
    for (const QByteArray &target : {QByteArray("/getfile/13/P0000009.JPG"), QByteArray("/getfile/14/SCAN0009.TIF")}) {
        r = b.get(target);
        EXPECT_EQ(r.status, 404);
        EXPECT_TRUE(r.contentType.startsWith("text/html"));
        EXPECT_NE(r.Content(), placeholder04);
        EXPECT_TRUE(text(r).contains("が見つかりません。")) << text(r).toStdString();
    }
}

TEST(WebServerResponses, XslPageWithSystemQueryAndSessionParameters)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    Browser b = viewSite(inst);
    TWebResponse r = b.get("/PARAMS.XSL?Page=7&note=%3Cb%3E%26&u01=off&u1=x");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.contentType.startsWith("text/html"));
    const QString expected = QString("version=%1;name=%2;page=7;u01=off;note=<b>&;root=site;items=9;")
                                 .arg(inst.info->GetVersion(), inst.info->GetSoftName());
    EXPECT_EQ(text(r), expected);

    // The session keeps u01 for later pages; an empty value removes it.
    r = b.get("/PARAMS.XSL");
    EXPECT_TRUE(text(r).contains(";page=none;u01=off;note=default;")) << text(r).toStdString();
    r = b.get("/PARAMS.XSL?u01=");
    EXPECT_TRUE(text(r).contains(";u01=;")) << text(r).toStdString();
    r = b.get("/PARAMS.XSL");
    EXPECT_TRUE(text(r).contains(";u01=unset;")) << text(r).toStdString();

    // The shipped top page renders the chosen contents with links to the files.
    r = b.get("/index.xsl?contentsid=3");
    EXPECT_TRUE(text(r).contains("/getfile/15/REPORT.PDF")) << text(r).toStdString();
    EXPECT_TRUE(text(r).contains("A&amp;B"));
}

TEST(WebServerResponses, FailedPageShowsOnlyItsOwnErrors)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    Browser b = viewSite(inst);
    inst.log->AddServerError("an earlier error of another request <script>");
    TWebResponse r = b.get("/BROKEN.XSL?x=%3Cscript%3E");
    EXPECT_EQ(r.status, 500);
    const QString body = text(r);
    EXPECT_TRUE(body.contains("server error !!"));
    EXPECT_TRUE(body.contains("Server side Error TQResStream ResponseHtml"));
    EXPECT_FALSE(body.contains("earlier error"));
    EXPECT_FALSE(body.contains("<script>"));
    EXPECT_EQ(inst.server->RequestsInFlight(), 0);
    EXPECT_EQ(b.get("/missing.xsl").status, 404);
}

TEST(WebServerResponses, TransferXmlWithItsOwnStylesheet)
{
    Installation inst;
    writeFile(inst.config + "/RESFILE/list.xsl",
              "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
              "<xsl:output method=\"text\"/><xsl:template match=\"/\">list:<xsl:value-of select=\"/doc\"/></xsl:template>"
              "</xsl:stylesheet>");
    writeFile(inst.config + "/common/a.xsl",
              "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
              "<xsl:output method=\"text\"/><xsl:template match=\"/\">common:<xsl:value-of select=\"/doc\"/></xsl:template>"
              "</xsl:stylesheet>");
    writeFile(inst.config + "/RESFILE/one.xml", "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"list.xsl\"?><doc>1</doc>");
    writeFile(inst.config + "/RESFILE/two.xml", "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"../common/a.xsl\"?><doc>2</doc>");
    writeFile(inst.config + "/RESFILE/web.xml", "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"http://192.0.2.1/a.xsl\"?><doc>3</doc>");
    writeFile(inst.config + "/RESFILE/up.xml", "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"../../x.xsl\"?><doc>4</doc>");
    ASSERT_TRUE(inst.server->StartServer());
    Browser b = viewSite(inst);
    EXPECT_EQ(text(b.get("/RESFILETRANSFER/one.xml")), "list:1");
    EXPECT_EQ(text(b.get("/RESFILETRANSFER/two.xml")), "common:2");
    EXPECT_EQ(b.get("/RESFILETRANSFER/web.xml").status, 500);
    EXPECT_EQ(b.get("/RESFILETRANSFER/up.xml").status, 500);
    // Not an XML file: sent from RESFILE as it is.
    EXPECT_EQ(b.get("/RESFILETRANSFER/style.css").Content(), readFile(inst.config + "/RESFILE/style.css"));
}

TEST(WebServerOverload, BusyPageWhenTooManyPagesOrLowMemory)
{
    std::mutex m;
    std::condition_variable cv;
    int held = 0;
    bool release = false;
    TWebServerOptions o;
    o.maxPagesInFlight = 3;
    o.onRequestEntered = [&](const TWebRequest &r) {
        if (!r.target.contains("hold"))
            return;
        std::unique_lock<std::mutex> lock(m);
        ++held;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    Installation inst(4, o);
    ASSERT_TRUE(inst.server->StartServer());
    Browser b = viewSite(inst);
    std::vector<std::thread> holders;
    for (int i = 0; i < 2; ++i)
        holders.emplace_back([&] { inst.server->HandleRequest(TWebRequest::Get("/RESFILE/style.css?hold=1")); });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held == 2; });
    }
    TWebResponse r = b.get("/PARAMS.XSL?a=1&b=2");
    EXPECT_EQ(r.status, 503);
    const QString page = text(r);
    EXPECT_TRUE(page.contains("Serverの応答が有りませんでした。\r\n少々お待ちください。"));
    EXPECT_TRUE(page.contains("<a href=\"/PARAMS.XSL?a=1&amp;b=2&amp;\">再読込</a>")) << page.toStdString();
    // Echoed text is escaped.
    r = b.get("/PARAMS.XSL?x=%22%3E%3Cscript%3E");
    EXPECT_FALSE(text(r).contains("<script>"));
    EXPECT_EQ(b.get("/index.xsl").status, 200);
    EXPECT_EQ(b.get("/RESFILE/style.css").status, 200);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    for (std::thread &t : holders)
        t.join();
    EXPECT_EQ(inst.server->RequestsInFlight(), 0);
    EXPECT_EQ(b.get("/PARAMS.XSL").status, 200);

    const std::pair<int, const char *> loads[] = {{95, "Serverの応答が有りませんでした。"},
                                                  {96, "Serverの動的メモリ容量が少なくなっています。"}};
    for (const auto &l : loads) {
        inst.memoryLoad = l.first;
        r = b.get("/RESFILE/style.css");
        EXPECT_EQ(r.status, 503);
        EXPECT_TRUE(text(r).contains(QString::fromUtf8(l.second))) << l.first;
    }
    inst.memoryLoad = 94;
    EXPECT_EQ(b.get("/RESFILE/style.css").status, 200);
}

TEST(WebServerSearch, PagesOverSearchResults)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    Browser b = viewSite(inst);
    TWebResponse r = b.get("/index.xsl?search=on&searchword=%E8%AD%B7%E5%B2%B8&searchlogic=and");
    EXPECT_EQ(r.status, 200);
    QString page = text(r);
    EXPECT_TRUE(page.contains("の検索結果：3 件")) << page.toStdString();
    EXPECT_TRUE(page.contains("<mark>護岸</mark>"));
    // Without a search word the page goes over the site document.
    r = b.get("/PARAMS.XSL?search=on");
    EXPECT_TRUE(text(r).contains("items=9;"));

    // A browser without a site searches the site list, with the start years for narrowing.
    Browser fresh{*inst.server};
    r = fresh.get("/00SELECT.XSL?search=on&searchword=%E5%B7%A5%E4%BA%8B&searchlogic=and");
    page = text(r);
    EXPECT_TRUE(page.contains("の検索結果：3 件")) << page.toStdString();
    EXPECT_TRUE(page.contains("開始年で絞込"));
    EXPECT_EQ(page.count(">2001</a>"), 1);
    EXPECT_EQ(page.count(">2003</a>"), 1);
}

TEST(WebServerSearch, BoundedWordsAndLength)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    Browser b = viewSite(inst);
    QByteArray many;
    for (int i = 0; i < 7000; ++i)
        many += "a+";
    struct Case {
        QByteArray words;
        int status;
        const char *says;
    };
    const Case cases[] = {
        {QByteArray("a+b+c+d+e+f+g+h+i+j+k+l+m+n+o+p+q"), 400, "検索語が多すぎます"},
        {many, 400, "検索語が長すぎます"},
        {QByteArray(257, 'x'), 400, "検索語が長すぎます"},
        {QByteArray("a+b+c+d+e+f+g+h+i+j+k+l+m+n+o+p"), 200, "の検索結果：0 件"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.left(20).constData());
        const TWebResponse r = b.get("/index.xsl?search=on&searchlogic=and&searchword=" + c.words);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(text(r).contains(QString::fromUtf8(c.says))) << text(r).left(300).toStdString();
    }
}

// Pages run over the site's one document, marked for libxslt ahead of the runs, or (when the
// marks cannot be trusted) each over a private copy of it: the pages are the same either way.
TEST(WebServerPages, PagesOfOneSiteRenderAtOnceAlike)
{
    struct Mode {
        const char *what;
        bool copies;
    };
    struct Restore {
        ~Restore() { ForceSharedSourceCopies(false); }
    } restore;
    QByteArray firstPage, firstFound;
    for (const Mode &mode : {Mode{"one shared document", false}, Mode{"a private copy per page", true}}) {
        SCOPED_TRACE(mode.what);
        ForceSharedSourceCopies(mode.copies);
        Installation inst;
        ASSERT_TRUE(inst.server->StartServer());
        EXPECT_EQ(inst.log->GetInfoList().join('\n').contains("XSL pages read a private copy of their site's document"), mode.copies);
        Browser b = viewSite(inst);
        const QByteArray one = b.get("/index.xsl").Content();
        const QByteArray found = b.get("/index.xsl?search=on&searchword=%E8%AD%B7%E5%B2%B8&searchlogic=and").Content();
        ASSERT_FALSE(one.isEmpty());
        if (firstPage.isEmpty()) {
            firstPage = one;
            firstFound = found;
        }
        EXPECT_EQ(one, firstPage);
        EXPECT_EQ(found, firstFound);
        const QString loaded = inst.server->SiteTable()->GetSiteData(QString::fromLatin1(b.cookie.mid(10)))->Document().XML();
        // Eight browsers' pages and searches of the same site at once give the same pages.
        std::vector<std::thread> threads;
        std::atomic<int> same{0};
        std::mutex differentLock;
        QByteArray different;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                Browser mine{*inst.server};
                mine.cookie = b.cookie;
                for (int i = 0; i < 10; ++i) {
                    const bool page = (i + t) % 2 == 0;
                    const QByteArray got = page ? mine.get("/index.xsl").Content()
                                                : mine.get("/index.xsl?search=on&searchword=%E8%AD%B7%E5%B2%B8&searchlogic=and").Content();
                    const bool alike = got == (page ? one : found);
                    same += alike;
                    if (!alike) {
                        std::lock_guard<std::mutex> lock(differentLock);
                        different = got;
                    }
                }
            });
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(same.load(), 80) << different.toStdString();
        // Every page and search read the one site document, which none of them changed.
        const TQSiteDataPtr site = inst.server->SiteTable()->GetSiteData(QString::fromLatin1(b.cookie.mid(10)));
        ASSERT_TRUE(site);
        EXPECT_EQ(&site->SharedDocument(), &site->Document());
        EXPECT_EQ(site->Document().XML(), loaded);
    }
}

TEST(WebServerResponses, ErrorPagesAndDeliveredFileHeaders)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    const QString folder = inst.data + "/00001/00001/";
    writeFile(folder + "PAGE.HTML", "<html><script>alert(1)</script></html>");
    writeFile(folder + "NOTE.TXT", QByteArray("\x8d\x48\x8e\x96 CP932")); // 工事 in CP932
    writeFile(folder + "UTF.TXT", QString("工事 UTF-8").toUtf8());
    writeFile(folder + "DATA.XML", "<?xml version=\"1.0\"?><a/>");
    // Types the table does not know: a browser left to guess could take them for a page, so they
    // go as bytes to save, sandboxed.
    writeFile(folder + "PICTURE.SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>");
    writeFile(folder + "PAGE.XHT", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><script>alert(1)</script></html>");
    writeFile(folder + "NONAME", "<html><script>alert(1)</script></html>");
    Browser b = viewSite(inst);
    struct Case {
        QByteArray target;
        QByteArray type;
        bool sandboxed;
    };
    const Case cases[] = {
        {"/getfile/15/PAGE.HTML", "text/html; charset=UTF-8", true},
        {"/getfile/15/DATA.XML", "text/xml", true},
        {"/getfile/15/NOTE.TXT", "text/plain; charset=Shift_JIS", false},
        {"/getfile/15/UTF.TXT", "text/plain; charset=UTF-8", false},
        {"/getfile/15/REPORT.PDF", "application/pdf", false},
        {"/getfile/15/PICTURE.SVG", "application/octet-stream", true},
        {"/getfile/15/PAGE.XHT", "application/octet-stream", true},
        {"/getfile/15/NONAME", "application/octet-stream", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.constData());
        const TWebResponse r = b.get(c.target, "GET", "http://localhost/index.xsl");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.contentType, c.type);
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.Header("Content-Security-Policy"), c.sandboxed ? QByteArray("sandbox") : QByteArray());
    }
    // Error pages: Japanese, in the site's style, without the server's folders.
    TWebResponse r = b.get("/RESFILE/missing.css");
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(text(r).contains("ファイルが見つかりません"));
    EXPECT_TRUE(text(r).contains("/RESFILE/style.css"));
    EXPECT_FALSE(text(r).contains("Not Found"));
    r = b.get("/BROKEN.XSL");
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(text(r).contains("ページを作成できませんでした"));
    EXPECT_FALSE(text(r).contains(inst.config)) << text(r).toStdString();
    EXPECT_FALSE(text(r).contains(inst.prog)) << text(r).toStdString();
    EXPECT_EQ(HideServerPaths("in [/srv/a/c.xsl] and file:///x/y.xsl HTTP/1.1"), "in [(パス省略)] and (パス省略) HTTP/1.1");
}

TEST(WebServerResponses, LocationFolderThatIsALinkOutIsRefused)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    // The location folder itself becomes a link to a folder outside every root.
    const QString outside = inst.dir.file("outside");
    ASSERT_TRUE(QDir().rename(inst.data + "/00001/00001", outside));
    ASSERT_TRUE(QFile::link(outside, inst.data + "/00001/00001"));
    Browser b = viewSite(inst);
    const QByteArray pdf = readFile(outside + "/REPORT.PDF");
    ASSERT_FALSE(pdf.isEmpty());
    for (const QByteArray &target : {QByteArray("/getfile/15/REPORT.PDF"), QByteArray("/getfile/15/other.pdf")}) {
        const TWebResponse r = b.get(target);
        EXPECT_NE(r.status, 200) << target.constData();
        EXPECT_NE(r.Content(), pdf);
    }
    // A link inside the site folder that stays inside it is followed.
    ASSERT_TRUE(QFile::remove(inst.data + "/00001/00001"));
    ASSERT_TRUE(QDir().rename(outside, inst.data + "/00001/real"));
    ASSERT_TRUE(QFile::link(inst.data + "/00001/real", inst.data + "/00001/00001"));
    EXPECT_EQ(b.get("/getfile/15/REPORT.PDF").Content(), pdf);
}

TEST(WebServerResponses, ErrorFloodKeepsTheLogBounded)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    Browser b = viewSite(inst);
    const QByteArray target = "/getfile/9/a." + QByteArray(14000, 'x');
    for (int i = 0; i < TApplicatioRunningInfo::kDefaultMaxEntries + 500; ++i)
        b.get(target);
    const QStringList entries = inst.log->GetInfoList();
    EXPECT_LE(entries.size(), TApplicatioRunningInfo::kDefaultMaxEntries);
    EXPECT_GT(inst.log->DroppedCount(), 0);
    for (const QString &e : entries)
        ASSERT_LE(e.size(), TApplicatioRunningInfo::kDefaultMaxTextChars + 40);
}

// ---------------------------------------------------------------------------------------------
// Real socket
// ---------------------------------------------------------------------------------------------

using korvel::test::fetch;

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A socket connected to the server from a loopback source address; null when refused.
std::unique_ptr<tcp::socket> connectFrom(net::io_context &ioc, quint16 port, const char *from = "127.0.0.1")
{
    auto s = std::make_unique<tcp::socket>(ioc);
    boost::system::error_code ec;
    s->open(tcp::v4(), ec);
    if (!ec)
        s->bind({net::ip::make_address(from), 0}, ec);
    if (!ec)
        s->connect({net::ip::address_v4::loopback(), port}, ec);
    if (ec)
        return nullptr;
    return s;
}

using websock::readToEnd;
using websock::send;

// One answer on a kept-alive connection: the head and Content-Length bytes of body.
std::string readAnswer(tcp::socket &s)
{
    net::streambuf in;
    boost::system::error_code ec;
    net::read_until(s, in, "\r\n\r\n", ec);
    std::string text(net::buffers_begin(in.data()), net::buffers_end(in.data()));
    const std::size_t headEnd = text.find("\r\n\r\n");
    if (ec || headEnd == std::string::npos)
        return text;
    const std::size_t at = text.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
    const std::size_t have = text.size() - headEnd - 4;
    if (have < length) {
        std::string rest(length - have, '\0');
        net::read(s, net::buffer(rest), ec);
        text += rest;
    }
    return text;
}

// Waits until the server holds the given number of connections; the bound only ends a hung run.
bool waitForConnections(const TTDModWebServer &server, int atLeast, int atMost = INT_MAX)
{
    return websock::waitFor([&] {
        const int n = server.OpenConnections();
        return n >= atLeast && n <= atMost;
    });
}

const std::string kKeepAliveGet = "GET /RESFILE/style.css HTTP/1.1\r\nHost: localhost\r\n\r\n";

} // namespace

TEST(WebServerSocket, SlowAndIdleClientsLockNobodyOut)
{
    // No deadline may end the held connections while the test makes them, however slowly it runs.
    TWebServerOptions o;
    o.headTimeoutMs = 600000;
    o.idleTimeoutMs = 600000;
    Installation inst(4, o, true);
    inst.server->SetPort(0);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    const quint16 port = inst.server->ListeningPort();
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> held;
    // 70 clients that have sent one byte of their request head.
    for (int i = 0; i < 70; ++i) {
        held.push_back(connectFrom(ioc, port));
        ASSERT_TRUE(held.back());
        send(*held.back(), "G");
    }
    // 200 kept-alive connections of another client, idle after one answer.
    for (int i = 0; i < 200; ++i) {
        held.push_back(connectFrom(ioc, port, "127.0.0.2"));
        ASSERT_TRUE(held.back());
        send(*held.back(), kKeepAliveGet);
        ASSERT_EQ(readAnswer(*held.back()).rfind("HTTP/1.1 200", 0), 0u);
    }
    ASSERT_TRUE(waitForConnections(*inst.server, 270));
    // Everybody else is still answered.
    for (int i = 0; i < 30; ++i) {
        const std::string answer = fetch(port, "/RESFILE/style.css");
        ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 60);
    }
    // A stop ends the waiting connections at once.
    EXPECT_FALSE(inst.server->StopServer());
    EXPECT_EQ(readToEnd(*held.front()), "");
}

// Each deadline is short in its own case and long in the other: the client never has to act
// before a deadline, so a test thread that waits to be scheduled cannot be cut off.
TEST(WebServerSocket, DeadlinesEndSlowHeadsAndIdleConnections)
{
    struct Case {
        const char *what;
        int headMs;
        int idleMs;
        bool answered; // the connection gets an answer before it ends
    };
    const Case cases[] = {
        {"a head that never ends: closed without an answer", 200, 600000, false},
        {"after an answer, a connection that sends nothing more is closed", 600000, 200, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TWebServerOptions o;
        o.headTimeoutMs = c.headMs;
        o.idleTimeoutMs = c.idleMs;
        Installation inst(4, o, true);
        inst.server->SetPort(0);
        ASSERT_TRUE(inst.server->StartServer());
        const quint16 port = inst.server->ListeningPort();
        net::io_context ioc;
        auto client = connectFrom(ioc, port);
        ASSERT_TRUE(client);
        if (c.answered) {
            send(*client, kKeepAliveGet);
            EXPECT_EQ(readAnswer(*client).rfind("HTTP/1.1 200", 0), 0u);
        } else {
            send(*client, "GET /RESFILE/style.css HT");
        }
        EXPECT_EQ(readToEnd(*client), "");
        EXPECT_TRUE(waitForConnections(*inst.server, 0, 0));
    }
}

TEST(WebServerSocket, ConnectionsCappedPerAddress)
{
    TWebServerOptions o;
    o.maxConnectionsPerAddress = 3;
    // The held connections send nothing: no deadline may end them while the test runs, however slowly.
    o.headTimeoutMs = 600000;
    o.idleTimeoutMs = 600000;
    Installation inst(4, o, true);
    inst.server->SetPort(0);
    ASSERT_TRUE(inst.server->StartServer());
    const quint16 port = inst.server->ListeningPort();
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> mine;
    for (int i = 0; i < 3; ++i) {
        mine.push_back(connectFrom(ioc, port));
        ASSERT_TRUE(mine.back());
    }
    ASSERT_TRUE(waitForConnections(*inst.server, 3));
    // The fourth from the same address is refused; another address is served.
    auto fourth = connectFrom(ioc, port);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(readToEnd(*fourth).rfind("HTTP/1.1 503", 0), 0u);
    auto other = connectFrom(ioc, port, "127.0.0.2");
    ASSERT_TRUE(other);
    send(*other, "GET /RESFILE/style.css HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(readToEnd(*other).rfind("HTTP/1.1 200", 0), 0u);
    // A place freed is taken again.
    mine.pop_back();
    ASSERT_TRUE(waitForConnections(*inst.server, 0, 2));
    EXPECT_EQ(fetch(port, "/RESFILE/style.css").rfind("HTTP/1.1 200", 0), 0u);
}

TEST(WebServerSocket, StartGetStopAndStopWhileInFlight)
{
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    TWebServerOptions o;
    o.onRequestEntered = [&](const TWebRequest &r) {
        if (!r.target.contains("hold"))
            return;
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    Installation inst(4, o, true);
    inst.server->SetPort(0);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    const quint16 port = inst.server->ListeningPort();
    ASSERT_NE(port, 0);

    std::string answer = fetch(port, "/RESFILE/style.css");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Type: text/css"), std::string::npos);
    EXPECT_EQ(answer.find("Set-Cookie:"), std::string::npos); // no session without a site
    EXPECT_NE(answer.find("font-family"), std::string::npos);
    answer = fetch(port, "/");
    EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer;
    EXPECT_NE(answer.find("Location: /00SELECT.XSL"), std::string::npos);

    // Stop while a request is being answered: the stop waits, the answer still goes out whole.
    std::future<std::string> held = std::async(std::launch::async, [&] { return fetch(port, "/RESFILE/style.css?hold=1"); });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    std::future<bool> stopped = std::async(std::launch::async, [&] { return inst.server->StopServer(); });
    const bool stopping = websock::waitFor([&] { return inst.server->IsStopping(); });
    if (!stopping) { // the held answer is let go so that the stop ends and the failure is told
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    }
    ASSERT_TRUE(stopping) << "the stop did not begin within 60 s";
    EXPECT_EQ(inst.server->RequestsInFlight(), 1);
    EXPECT_TRUE(inst.server->IsActive());
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_FALSE(stopped.get());
    answer = held.get();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("font-family"), std::string::npos);
    EXPECT_FALSE(inst.server->IsActive());
    EXPECT_EQ(fetch(port, "/RESFILE/style.css"), "connect failed");
}

TEST(WebServerSocket, ListensOnLoopbackInLocalhostMode)
{
    Installation inst(4, {}, true);
    TConfiguration config;
    config.SetPort(0);
    config.SetAddressMode(1);
    config.SetImageFormat(2);
    inst.server->ApplyConfiguration(config);
    EXPECT_EQ(inst.server->ImageMode(), 1);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    EXPECT_EQ(fetch(inst.server->ListeningPort(), "/RESFILE/style.css").rfind("HTTP/1.1 200", 0), 0u);
    // Oversized headers are refused.
    const std::string big = fetch(inst.server->ListeningPort(), "/RESFILE/style.css?" + std::string(20000, 'a'));
    EXPECT_EQ(big.rfind("HTTP/1.1 431", 0), 0u) << big.substr(0, 40);
    EXPECT_FALSE(inst.server->StopServer());
}

namespace {

// A SITE.XML that gives one element more attributes than a site may have, through default values
// declared in its internal DTD subset (libxml2 would spend its time quadratically on them).
QByteArray siteWithDeclaredDefaults(int count)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE site [\n<!ATTLIST site";
    for (int i = 0; i < count; ++i)
        xml += " d" + QByteArray::number(i) + " CDATA \"v\"";
    return xml + ">\n]>\n<site><contents id=\"1\"/></site>\n";
}

int logLinesWith(const Installation &inst, const char *text)
{
    int n = 0;
    for (const QString &line : inst.log->GetInfoList())
        n += line.contains(QString::fromUtf8(text)) ? 1 : 0;
    return n;
}

} // namespace

// Either document of a site declaring anything in its document type: the choice is refused before
// any of it is read, the chooser says why with no path of the server's, and no site table stays.
TEST(WebServer, ASiteDocumentThatDeclaresADocumentTypeIsRefusedUnread)
{
    for (const char *file : {"SITE.XML", "WORKINFO.XML"}) {
        Installation inst;
        ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
        const int index = inst.siteIndex("00001");
        ASSERT_GE(index, 0);
        // Each document in turn (its files change each time: no refusal is answered from memory).
        for (const korvel::test::THostileDocument &d : korvel::test::HostileDocuments("site")) {
            SCOPED_TRACE(std::string(file) + ": " + d.what);
            korvel::test::WriteHostile(inst.data + "/00001", QString::fromLatin1(file), d);
            const int sitesBefore = TQSiteData::LiveCount();
            Browser b{*inst.server};
            const TWebResponse r = b.get("/index.xsl?selectsite=" + QByteArray::number(index));
            EXPECT_EQ(r.status, 302);
            EXPECT_EQ(r.Header("Location"), "/00SELECT.XSL?refused=" + QByteArray::number(index));
            const QString why = inst.server->SiteTable()->RefusalOf(QString::number(index));
            EXPECT_TRUE(why.contains(QStringLiteral("文書型宣言（DOCTYPE）"))) << why.toStdString();
            EXPECT_TRUE(why.contains(QString::fromLatin1(file))) << why.toStdString();
            EXPECT_FALSE(why.contains(inst.data)) << why.toStdString();
            EXPECT_FALSE(why.contains(QStringLiteral("file:"))) << why.toStdString();
            EXPECT_EQ(TQSiteData::LiveCount(), sitesBefore);
        }
        EXPECT_FALSE(inst.server->StopServer());
    }
}

// A site its last viewer leaves is freed on the freeing thread, never on the thread that let it
// go: with the freeing thread held, the site is still there after its viewer left, and goes once
// the freeing thread is let through.
TEST(WebServer, ASiteItsLastViewerLeavesIsFreedOnTheFreeingThread)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    Browser b{*inst.server};
    ASSERT_EQ(b.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00001"))).status, 200);
    ASSERT_TRUE(LateFreesWait(60000));
    const int bound = TQSiteData::LiveCount();
    const QString session = QString::fromLatin1(b.cookie.mid(b.cookie.indexOf('=') + 1));
    ASSERT_TRUE(inst.server->SiteTable()->GetSiteData(session));

    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, open = false;
    };
    auto gate = std::make_shared<Gate>();
    LateFree([gate] {
        std::unique_lock<std::mutex> lock(gate->m);
        gate->entered = true;
        gate->cv.notify_all();
        gate->cv.wait_for(lock, std::chrono::seconds(120), [&] { return gate->open; });
    });
    {
        std::unique_lock<std::mutex> lock(gate->m);
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->entered; }));
    }
    EXPECT_TRUE(inst.server->SiteTable()->DeleteUser(session));
    EXPECT_FALSE(inst.server->SiteTable()->GetSiteData(session));
    EXPECT_EQ(TQSiteData::LiveCount(), bound);
    EXPECT_EQ(LateFreesPending(), 2);
    {
        std::lock_guard<std::mutex> lock(gate->m);
        gate->open = true;
        gate->cv.notify_all();
    }
    ASSERT_TRUE(LateFreesWait(60000));
    EXPECT_EQ(TQSiteData::LiveCount(), bound - 1);
    inst.server->StopServer();
}

// A SITE.XML in an encoding that cannot be read: the choice is refused, and the chooser says why
// in Japanese, not in the reader's own words.
TEST(WebServer, ASiteDocumentInAnEncodingThatCannotBeReadIsRefusedInJapanese)
{
    const struct {
        const char *what;
        QByteArray text;
    } cases[] = {
        {"an encoding no converter knows", "<?xml version=\"1.0\" encoding=\"X-NO-SUCH-CODE\"?>\n<site/>\n"},
        {"bytes that are not the declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site name=\"\x82\xa0\x82\xa2\"/>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        writeFile(inst.data + "/00001/SITE.XML", c.text);
        ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
        const int index = inst.siteIndex("00001");
        Browser b{*inst.server};
        const TWebResponse r = b.get("/index.xsl?selectsite=" + QByteArray::number(index));
        EXPECT_EQ(r.status, 302);
        const QString why = inst.server->SiteTable()->RefusalOf(QString::number(index));
        EXPECT_TRUE(why.contains(QStringLiteral("文字コード"))) << why.toStdString();
        for (const char *english : {"encoding", "Unsupported", "Input is not", "proper UTF-8"})
            EXPECT_FALSE(why.contains(QLatin1String(english), Qt::CaseInsensitive)) << why.toStdString();
        inst.server->StopServer();
    }
}

TEST(WebServer, WhatABrowserIsToldOfTheServersFilesHoldsNoPath)
{
    const struct {
        const char *text;
        const char *told;
    } cases[] = {
        {"サイト「/srv/korvel/DATA/00001」のSITE.XMLを読み込めません。", "サイト「00001」のSITE.XMLを読み込めません。"},
        {"XMLの読み込みを中止しました。[/srv/DATA/00001/WORKINFO.XML]\r\n理由", "XMLの読み込みを中止しました。[WORKINFO.XML]\r\n理由"},
        {"failed to load \"file:///srv/DATA/%E5%B7%A5%E4%BA%8B/site.dtd\"", "failed to load \"site.dtd\""},
        {"error (file:///srv/DATA/00001/SITE.XML, line 3)", "error (SITE.XML, line 3)"},
        {"no path at all", "no path at all"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WithoutServerPaths(QString::fromUtf8(c.text)), QString::fromUtf8(c.told)) << c.text;
    // A known folder goes whole, blanks and all, as a path and as a file URL.
    const QStringList folders{QStringLiteral("/srv/工事 データ/00002"), QStringLiteral("/srv/工事 データ")};
    EXPECT_EQ(WithoutServerPaths(QStringLiteral("[/srv/工事 データ/00002/SITE.XML] file:///srv/%E5%B7%A5%E4%BA%8B%20%E3%83%87%E3%83%BC%E3%82%BF/00002/a.dtd"), folders),
              QStringLiteral("[SITE.XML] a.dtd"));
    EXPECT_EQ(WithoutServerPaths(QStringLiteral("サイト「/srv/工事 データ/00002」の"), folders), QStringLiteral("サイト「00002」の"));
}

// A site whose SITE.XML is past the bounds of a served document: refused before libxml2 spends its
// time on it, the reason in the log and on the chooser; refused again at once (without another
// load) until its files change, then served.
TEST(WebServerSocket, ARefusedSiteSaysWhyAndIsRememberedUntilItChanges)
{
    Installation inst(4, {}, true);
    inst.server->SetPort(0);
    ASSERT_TRUE(inst.server->StartServer()) << inst.server->LastError().toStdString();
    const quint16 port = inst.server->ListeningPort();
    const int index = inst.siteIndex("00001");
    ASSERT_GE(index, 0);
    const QString siteXml = inst.data + "/00001/SITE.XML";
    QFile original(siteXml);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray good = original.readAll();
    original.close();
    writeFile(siteXml, siteWithDeclaredDefaults(100000));

    const std::string choose = "/index.xsl?selectsite=" + std::to_string(index);
    const std::string chooser = "/00SELECT.XSL?refused=" + std::to_string(index);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string answer = websock::get(port, choose);
        ASSERT_GE(answer.size(), 12u) << answer;
        EXPECT_EQ(answer.substr(9, 3), "302") << answer.substr(0, 300);
        EXPECT_NE(answer.find("Location: " + chooser + "\r\n"), std::string::npos) << answer.substr(0, 300);
        const std::string page = websock::get(port, chooser);
        EXPECT_EQ(page.substr(9, 3), "200") << page.substr(0, 300);
        EXPECT_NE(page.find("選択した管理情報（No." + QString::number(index + 1).rightJustified(6, '0').toStdString() +
                            "）を表示できません。"),
                  std::string::npos)
            << websock::body(page);
        EXPECT_NE(page.find("文書型宣言（DOCTYPE）"), std::string::npos) << websock::body(page);
        EXPECT_NE(page.find("管理情報の選択"), std::string::npos);
        // The site's number and the reason only: no folder of the server's.
        EXPECT_EQ(page.find(inst.data.toStdString()), std::string::npos) << websock::body(page);
        EXPECT_EQ(page.find(inst.dir.file("").toStdString()), std::string::npos) << websock::body(page);
        EXPECT_EQ(page.find("file:"), std::string::npos) << websock::body(page);
    }
    // Loaded once: the second choice was refused from memory.
    EXPECT_EQ(logLinesWith(inst, "TQSiteData Load "), 1);
    EXPECT_EQ(logLinesWith(inst, "文書型宣言（DOCTYPE）"), 1);
    // The text on the chooser is the server's own: a query cannot set it, nor show another site's.
    const std::string forged = websock::get(port, "/00SELECT.XSL?sys_refusal=FORGED&refused=" + std::to_string(index + 1));
    EXPECT_EQ(forged.find("FORGED"), std::string::npos);
    EXPECT_EQ(forged.find("表示できません"), std::string::npos);

    // Mended: the next choice loads it.
    writeFile(siteXml, good);
    const std::string mended = websock::get(port, choose);
    EXPECT_EQ(mended.substr(9, 3), "200") << mended.substr(0, 300);
    EXPECT_EQ(logLinesWith(inst, "TQSiteData Load "), 1);
    EXPECT_TRUE(inst.server->SiteTable()->RefusalOf(QString::number(index)).isEmpty());
    EXPECT_FALSE(inst.server->StopServer());
}
