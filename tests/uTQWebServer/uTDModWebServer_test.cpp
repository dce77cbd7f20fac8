#include "WebTestSupport.h"

#include "HttpFetch.h"

#include "uTQError.h"
#include "uTQUser.h"

#include <QFileInfo>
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
    EXPECT_FALSE(b.cookie.isEmpty());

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
    EXPECT_EQ(r.contentType, "text/css");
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
    EXPECT_FALSE(r.Header("Set-Cookie").isEmpty());
    EXPECT_NE(b.cookie, first);
    EXPECT_EQ(inst.server->SiteTable()->SiteCount(), 1);

    // A forged or unknown cookie is never taken as a session.
    Browser forged{*inst.server};
    forged.cookie = "KORVELSID=SITELIST";
    r = forged.get("/RESFILE/style.css");
    EXPECT_FALSE(r.Header("Set-Cookie").contains("SITELIST"));
    EXPECT_EQ(inst.server->SiteTable()->SiteCount(), 1);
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
        {"/getfile/16/REPORT01.PDF", 404, "text/html", {}, "No.4 のメディアにあります。"}, // mediano 3: the fourth medium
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

    // Missing pictures on an absent medium: the numbered placeholder, then the plain one.
    r = b.get("/getfile/13/P0000009.JPG");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "image/jpeg");
    EXPECT_EQ(r.Content(), placeholder04);
    r = b.get("/getfile/14/SCAN0009.TIF");
    EXPECT_EQ(r.contentType, "image/jpeg");
    EXPECT_EQ(r.Content(), placeholder04);
    QFile::remove(inst.config + "/RESFILE/04NOCD04.JPG");
    EXPECT_EQ(b.get("/getfile/13/P0000009.JPG").Content(), readFile(inst.config + "/RESFILE/04NOCD.JPG"));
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

// ---------------------------------------------------------------------------------------------
// Real socket
// ---------------------------------------------------------------------------------------------

using korvel::test::fetch;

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
    EXPECT_NE(answer.find("Set-Cookie: KORVELSID="), std::string::npos);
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
    while (!inst.server->IsStopping())
        std::this_thread::yield();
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
