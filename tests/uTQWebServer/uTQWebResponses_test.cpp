// Delivered files that are not there: a site whose files were copied in says the file is missing,
// a registered site whose medium is not inserted asks for the medium (picture or page), and the
// "not found" pages look like the viewer's own pages.
#include "WebTestSupport.h"

using namespace webtest;

namespace {

QString text(const TWebResponse &r) { return QString::fromUtf8(r.Content()); }

Browser viewSite(Installation &inst)
{
    Browser b{*inst.server};
    const TWebResponse r = b.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00001")));
    EXPECT_EQ(r.status, 200) << text(r).toStdString();
    return b;
}

// The page is laid out as the viewer's pages: their style sheet, the header with the product name,
// and the viewer's link back to the site chooser.
void expectViewerPage(const TWebResponse &r, const QString &product)
{
    const QString page = text(r);
    EXPECT_TRUE(r.contentType.startsWith("text/html")) << r.contentType.constData();
    EXPECT_TRUE(page.contains("<link rel=\"stylesheet\" type=\"text/css\" href=\"/RESFILE/style.css\">")) << page.toStdString();
    EXPECT_TRUE(page.contains("<div class=\"header\">")) << page.toStdString();
    EXPECT_TRUE(page.contains("<span class=\"product\">" + HtmlEscape(product) + "</span>")) << page.toStdString();
    EXPECT_TRUE(page.contains("<a href=\"/00SELECT.XSL\">管理情報の選択に戻る</a>")) << page.toStdString();
    EXPECT_FALSE(page.contains("サイト一覧へ戻る"));
}

} // namespace

TEST(WebServerResponses, MissingFilesOfACopiedSiteSayTheFileIsMissing)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    const QString product = WebParamValue(inst.server->SystemParams(), "sys_name");
    ASSERT_FALSE(product.isEmpty());
    Browser b = viewSite(inst);
    // A file of the first location removed after the import, and files of a location whose
    // import folder is not there at all.
    ASSERT_TRUE(QFile::remove(inst.data + "/00001/00001/REPORT.PDF"));
    ASSERT_TRUE(QFile::remove(inst.data + "/00001/00001/photo/pic/P0000001.JPG"));
    struct Case {
        QByteArray target;
        QString name;
    };
    const Case cases[] = {
        {"/getfile/15/REPORT.PDF", "REPORT.PDF"},
        {"/getfile/11/P0000001.JPG?quality=5", "P0000001.JPG"},
        {"/getfile/16/REPORT01.PDF", "REPORT01.PDF"},
        {"/getfile/13/P0000009.JPG", "P0000009.JPG"},
        {"/getfile/14/SCAN0009.TIF", "SCAN0009.TIF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.constData());
        const TWebResponse r = b.get(c.target);
        EXPECT_EQ(r.status, 404);
        expectViewerPage(r, product);
        EXPECT_TRUE(text(r).contains("ファイル「" + c.name + "」が見つかりません。")) << text(r).toStdString();
        EXPECT_FALSE(text(r).contains("メディア")) << text(r).toStdString();
    }
}

TEST(WebServerResponses, MissingFilesOnAnAbsentMediumAskForTheMedium)
{
    Installation inst;
    // The third location stays on its medium (a registered site); the medium is not inserted.
    const QString siteXml = inst.data + "/00001/SITE.XML";
    QByteArray xml = readFile(siteXml);
    ASSERT_TRUE(xml.contains("value=\"{datafolder}00003\""));
    xml.replace("value=\"{datafolder}00003\"", "value=\"" + QFile::encodeName(inst.dir.file("medium3")) + "\"");
    ASSERT_TRUE(writeFile(siteXml, xml));
    ASSERT_TRUE(inst.server->StartServer());
    const QString product = WebParamValue(inst.server->SystemParams(), "sys_name");
    Browser b = viewSite(inst);

    // A document: the page asking for the medium (mediano 3 is the delivery's fourth medium).
    TWebResponse r = b.get("/getfile/16/REPORT01.PDF");
    EXPECT_EQ(r.status, 404);
    expectViewerPage(r, product);
    EXPECT_TRUE(text(r).contains("指定されたファイルは存在しないか、No.4 のメディアにあります。")) << text(r).toStdString();
    EXPECT_TRUE(text(r).contains("No.4 のメディアを入れてください。"));

    // Pictures: the numbered placeholder, then the plain one.
    const QByteArray placeholder04 = readFile(inst.config + "/RESFILE/04NOCD04.JPG");
    ASSERT_FALSE(placeholder04.isEmpty());
    for (const QByteArray &target : {QByteArray("/getfile/13/P0000009.JPG"), QByteArray("/getfile/14/SCAN0009.TIF")}) {
        SCOPED_TRACE(target.constData());
        r = b.get(target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.contentType, "image/jpeg");
        EXPECT_EQ(r.Content(), placeholder04);
    }
    QFile::remove(inst.config + "/RESFILE/04NOCD04.JPG");
    EXPECT_EQ(b.get("/getfile/13/P0000009.JPG").Content(), readFile(inst.config + "/RESFILE/04NOCD.JPG"));

    // Files of the copied locations of the same site are still said to be missing.
    ASSERT_TRUE(QFile::remove(inst.data + "/00001/00001/REPORT.PDF"));
    r = b.get("/getfile/15/REPORT.PDF");
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(text(r).contains("ファイル「REPORT.PDF」が見つかりません。")) << text(r).toStdString();
}

TEST(WebServerResponses, NotFoundPagesLookLikeTheViewer)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    const QString product = WebParamValue(inst.server->SystemParams(), "sys_name");
    Browser b = viewSite(inst);
    for (const QByteArray &target : {QByteArray("/RESFILE/missing.css"), QByteArray("/missing.xsl"),
                                    QByteArray("/getfile/99/REPORT.PDF"), QByteArray("/RESFILE/../CONFIG.XML")}) {
        SCOPED_TRACE(target.constData());
        const TWebResponse r = b.get(target);
        EXPECT_EQ(r.status, 404);
        expectViewerPage(r, product);
        EXPECT_TRUE(text(r).contains("<h1>ファイルが見つかりません</h1>")) << text(r).toStdString();
        EXPECT_TRUE(text(r).contains("指定されたファイルは見つかりませんでした。"));
    }
    // Without a site as well.
    Browser none{*inst.server};
    const TWebResponse r = none.get("/RESFILE/missing.css");
    EXPECT_EQ(r.status, 404);
    expectViewerPage(r, product);
}
