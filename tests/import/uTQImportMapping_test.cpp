// Tests of the mapping steps of single importers: conversion failures, stylesheets kept inside
// the configuration folder, file links with quoted names, drawing fields, the folder contents.
#include <QDir>
#include <gtest/gtest.h>

#include "ImportTestSupport.h"
#include "uTQImportItem.h"

using namespace korvel::test;

namespace {

// Copies the converted document's own input: enough to drive the steps with chosen items.
const char kIdentity[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates select=\"@*|node()\"/></xsl:copy></xsl:template>"
    "</xsl:stylesheet>";

class ImportMapping : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RunningInfo())
            CreateApplicationInfo(1);
        QDir().mkpath(m_dir.file("config"));
        writeFile(m_dir.file("config/COPY.XSL"), kIdentity);
        writeFile(m_dir.file("outside.XSL"), kIdentity);
    }

    // An importer reading `xml` (written as the found manage XML) through `style`.
    template <typename T>
    std::unique_ptr<T> importer(const QString &xml, const QString &style)
    {
        auto item = std::make_unique<T>();
        writeFile(m_dir.file("ENTRY.XML"), toCp932(xml));
        item->FoundManageXmlPath = m_dir.file("ENTRY.XML");
        item->ConfigFolder = m_dir.file("config");
        item->ConvertXsl = style;
        item->ManageName = QString::fromUtf8("図面管理ファイル");
        return item;
    }

    QString file(const QString &name) const { return m_dir.file(name); }

private:
    ScratchDir m_dir;
};

// `early`: the conversion is started ahead (as the import does beside the data check) and taken
// by ReadXml.
QString readXmlError(TDigitalFruitManageItem &item, bool early = false)
{
    try {
        if (early) {
            item.Present = true;
            item.StartReadXml();
        }
        item.ReadXml();
    } catch (const TQError &e) {
        return e.Message();
    }
    return {};
}

TEST_F(ImportMapping, StylesheetsComeFromTheConfigurationOnly)
{
    // The same results and messages whether the conversion runs when asked or was started ahead.
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early);
        const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><site/>");
        auto missing = importer<TDigitalFruitManageItemNormal>(xml, QStringLiteral("NONE.XSL"));
        EXPECT_EQ(readXmlError(*missing, early), QString::fromUtf8("図面管理ファイルのXML解析に失敗しました。\r\nXML変換用XSLファイルが有りません。\r\n(内容：")
                                              + file("config/NONE.XSL") + QStringLiteral(")"));
        for (const QString &name : {QStringLiteral("../outside.XSL"), file("outside.XSL")}) {
            auto outside = importer<TDigitalFruitManageItemNormal>(xml, name);
            EXPECT_TRUE(readXmlError(*outside, early).contains(QString::fromUtf8("XML変換用XSLファイルが有りません。"))) << name.toStdString();
        }
        writeFile(file("config/BROKEN.XSL"), "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                             "<xsl:template match=\"/\"><xsl:value-of select=\"(\"/></xsl:template></xsl:stylesheet>");
        auto broken = importer<TDigitalFruitManageItemNormal>(xml, QStringLiteral("BROKEN.XSL"));
        EXPECT_TRUE(readXmlError(*broken, early).startsWith(QString::fromUtf8("図面管理ファイルのXML解析に失敗しました。\r\n")));
        auto good = importer<TDigitalFruitManageItemNormal>(xml, QStringLiteral("copy.xsl"));
        EXPECT_EQ(readXmlError(*good, early), QString());
        EXPECT_EQ(good->ConvertedDocument->Encoding(), QStringLiteral("Shift_JIS"));
    }
}

TEST_F(ImportMapping, DrawingsTakeTheirFieldsFromFileNames)
{
    writeFile(file("DRAWFINF.XML"), toCp932(QString::fromUtf8(
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><lf code=\"-1\" enable=\"d\">"
        "<lf name=\"図面種類\" code=\"PL\" value=\"平面図\" enable=\"y\"/></lf>")));
    const QString fields = QString::fromUtf8("<sf name=\"ライフサイクル\" value=\"own\"/><sf name=\"図面種類\" value=\"own\"/>"
                                             "<sf name=\"図面番号\" value=\"own\"/><sf name=\"図面名\" value=\"keep\"/>");
    auto cad = importer<TDigitalFruitManageItemCad>(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><site><contents id=\"202\">")
            + "<item>" + fields + "<res name=\"D0PL001Z.P21\"/></item>"
            + "<item>" + fields + "</item>"
            + "<item>" + fields + "<res name=\"SHORT.P21\"/></item></contents></site>",
        QStringLiteral("COPY.XSL"));
    cad->CadWorkTypePath = file("DRAWFINF.XML");
    ASSERT_TRUE(cad->ReadXml());
    auto value = [&](int item, const char *name) {
        return SelectNode(*cad->ConvertedDocument, QString::fromUtf8("//item[%1]/sf[@name='%2']").arg(item).arg(QString::fromUtf8(name)))
            .GetAttribute("value");
    };
    EXPECT_EQ(value(1, "ライフサイクル"), QString::fromUtf8("設計"));
    EXPECT_EQ(value(1, "図面種類"), QString::fromUtf8("平面図"));
    EXPECT_EQ(value(1, "図面番号"), QStringLiteral("001"));
    EXPECT_EQ(value(1, "図面名"), QStringLiteral("keep"));
    // A drawing without a file keeps its own fields; a short name gives the defaults.
    EXPECT_EQ(value(2, "ライフサイクル"), QStringLiteral("own"));
    EXPECT_EQ(value(2, "図面番号"), QStringLiteral("own"));
    EXPECT_EQ(value(3, "ライフサイクル"), QStringLiteral("?"));
    EXPECT_EQ(value(3, "図面番号"), QStringLiteral("0"));
}

TEST_F(ImportMapping, FilesWithQuotesInTheirNamesAreLinked)
{
    auto media = std::make_shared<TVirtualMediaDataSauce>();
    media->RegisterLocations = false;
    const QString odd = QStringLiteral("a'b\"c.JPG");
    media->AddVirtualMediaFile(QStringLiteral("\\PHOTO\\PIC\\") + odd, 1, file("medium"), "1", "2005-01-01");
    media->AddVirtualMediaFile(QStringLiteral("\\PHOTO\\PIC\\P1.JPG"), 1, file("medium"), "1", "2005-01-01");
    SelectNode(*media, "//a[@name='P1.JPG']").SetAttribute("id", "8");
    for (const TDomNode &a : media->DocumentElement().SelectNodes("//a[@type='0']").Nodes())
        if (a.GetAttribute("name") == odd)
            TDomNode(a).SetAttribute("id", "7");

    auto item = importer<TDigitalFruitManageItemNormal>(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><site><contents id=\"301\"><item>"
                       "<res path=\"PIC\" name=\"a&apos;b&quot;c.JPG\" localeid=\"0\"/>"
                       "<res path=\"PIC/\" name=\"P1.JPG\" localeid=\"0\"/>"
                       "<res path=\"DRA\" name=\"P1.JPG\" localeid=\"0\"/>"
                       "<res path=\"PIC\" name=\"P1.JPG\" localeid=\"3\"/></item></contents></site>"),
        QStringLiteral("COPY.XSL"));
    item->VirtualMedia = media;
    item->PrivateFolder = QStringLiteral("PHOTO");
    item->MediumNo = 1;
    ASSERT_TRUE(item->ReadXml());
    ASSERT_TRUE(item->LocateFiles());
    const TDomNodeList res = item->ConvertedDocument->DocumentElement().SelectNodes("//res");
    ASSERT_EQ(res.Length(), 4);
    EXPECT_EQ(res.Item(0).GetAttribute("localeid"), QStringLiteral("7"));
    EXPECT_EQ(res.Item(1).GetAttribute("localeid"), QStringLiteral("8"));
    EXPECT_EQ(res.Item(2).GetAttribute("localeid"), QStringLiteral("0"));
    EXPECT_EQ(res.Item(3).GetAttribute("localeid"), QStringLiteral("3"));
    // Another medium finds nothing.
    item->MediumNo = 2;
    EXPECT_TRUE(item->LocateFiles());
    EXPECT_EQ(res.Item(2).GetAttribute("localeid"), QStringLiteral("0"));
}

TEST_F(ImportMapping, FilesAreLinkedToWhatThePathExpressionSelects)
{
    // Case variants, repeated names, several media of one number, empty and odd steps: every
    // file gets the id of the first entry the XPath of its place selects, else of the first one
    // it selects with the names compared ignoring (ASCII) letter case.
    auto media = std::make_shared<TVirtualMediaDataSauce>();
    media->LoadFromXML(QString::fromUtf8(R"(<virtualmedia>
        <media no="2"><a name="PHOTO" id="90"><a name="P1.JPG" id="91"/></a></media>
        <media no="1">
          <a name="photo" id="1"><a name="P1.JPG" id="2"/></a>
          <a name="PHOTO" id="3"><a name="PIC" id="4"><a name="p1.jpg" id="5"/></a>
            <a name="PIC" id="6"><a name="P1.JPG" id="7"/><a name="P1.JPG" id="8"/><a name="" id="9"><a name="Q.JPG" id="10"/></a></a>
            <a name="P2.JPG" id="11"/><a name="写真" id="12"><a name="ｐ.JPG" id="13"/></a></a>
          <a name="PHOTO" id="14"><a name="P3.JPG" id="15"/></a>
        </media>
        <media no="1"><a name="PHOTO" id="20"><a name="P4.JPG" id="21"/><a name="P2.JPG" id="22"/></a></media>
        </virtualmedia>)"));
    const char *const files[][2] = {
        {"PIC", "P1.JPG"}, {"PIC/", "p1.jpg"}, {"pic", "P1.JPG"}, {"", "P2.JPG"}, {"", "P3.JPG"}, {"", "P4.JPG"},
        {"PIC//", "Q.JPG"}, {"PIC/", "Q.JPG"}, {"写真", "ｐ.JPG"}, {"", "P1.JPG"}, {"", "PIC"}, {"/PIC", "P1.JPG"},
    };
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><site><contents id=\"301\"><item>");
    for (const auto &f : files)
        xml += QStringLiteral("<res path=\"%1\" name=\"%2\" localeid=\"0\"/>")
                   .arg(QString::fromUtf8(f[0]), QString::fromUtf8(f[1]));
    xml += QStringLiteral("</item></contents></site>");
    auto item = importer<TDigitalFruitManageItemNormal>(xml, QStringLiteral("COPY.XSL"));
    item->VirtualMedia = media;
    ASSERT_TRUE(item->ReadXml());
    for (const QString &folder : {QStringLiteral("PHOTO"), QStringLiteral("photo"), QString()}) {
        for (int medium : {1, 2, 3}) {
            SCOPED_TRACE(folder.toStdString() + " " + std::to_string(medium));
            item->PrivateFolder = folder;
            item->MediumNo = medium;
            ASSERT_TRUE(item->ReadXml());
            ASSERT_TRUE(item->LocateFiles());
            const QList<TDomNode> res = item->ConvertedDocument->DocumentElement().SelectNodes("//res").Nodes();
            ASSERT_EQ(res.size(), static_cast<qsizetype>(std::size(files)));
            for (const TDomNode &r : res) {
                QStringList names;
                if (!folder.isEmpty())
                    names << folder;
                QStringList steps = r.GetAttribute("path").split('/');
                if (steps.last().isEmpty())
                    steps.removeLast();
                names << steps << r.GetAttribute("name");
                // The place's XPath with names compared exactly, or with ASCII letters upper-cased.
                auto placeOf = [&](bool ignoreCase) {
                    QString xpath = "virtualmedia/media[@no=" + XPathLiteral(QString::number(medium)) + "]";
                    for (QString name : names) {
                        if (!ignoreCase) {
                            xpath += "/a[@name=" + XPathLiteral(name) + "]";
                            continue;
                        }
                        for (QChar &c : name)
                            if (c >= 'a' && c <= 'z')
                                c = c.toUpper();
                        xpath += "/a[translate(@name,'abcdefghijklmnopqrstuvwxyz','ABCDEFGHIJKLMNOPQRSTUVWXYZ')="
                                 + XPathLiteral(name) + "]";
                    }
                    return xpath;
                };
                const QString xpath = placeOf(false);
                TDomNode expected = SelectNodeFrom(*media, media->DocumentNode(), xpath);
                if (expected.IsNull())
                    expected = SelectNodeFrom(*media, media->DocumentNode(), placeOf(true));
                EXPECT_EQ(r.GetAttribute("localeid"), expected.IsNull() ? "0" : expected.GetAttribute("id"))
                    << xpath.toStdString();
            }
        }
    }
    // The cases that matter, spelled out.
    item->PrivateFolder = QStringLiteral("PHOTO");
    item->MediumNo = 1;
    ASSERT_TRUE(item->ReadXml());
    ASSERT_TRUE(item->LocateFiles());
    QStringList ids;
    for (const TDomNode &r : item->ConvertedDocument->DocumentElement().SelectNodes("//res").Nodes())
        ids << r.GetAttribute("localeid");
    // An exact name wins over an earlier one differing in case ("PIC/P1.JPG" -> 7, not 5); a name
    // found only in another case is still linked ("pic/P1.JPG" -> 5, "P1.JPG" in "photo" -> 2).
    EXPECT_EQ(ids, (QStringList{"7", "5", "5", "11", "15", "21", "10", "0", "13", "2", "4", "0"}));
}

TEST_F(ImportMapping, FolderWithoutReferenceContentsFails)
{
    QFile::copy(configPath(QStringLiteral("CVDIR2.XSL")), file("config/CVDIR2.XSL"));
    auto site = std::make_shared<TSiteDataSauce>();
    writeFile(file("SITE.XML"), "<site itemid=\"0\" localeid=\"0\"><contents id=\"-1\"/></site>");
    ASSERT_TRUE(site->Load(file("SITE.XML")));
    auto media = std::make_shared<TVirtualMediaDataSauce>();
    media->RegisterLocations = false;
    media->AddVirtualMediaFile(QStringLiteral("\\A.TXT"), 1, file("medium"), "1", "2005-01-01");
    TDigitalFruitManageItemUserDirectory item;
    item.ConfigFolder = file("config");
    item.ManageName = QStringLiteral("REFDOCS");
    item.SiteDocument = site;
    item.VirtualMedia = media;
    EXPECT_EQ(readXmlError(item).left(QString::fromUtf8("REFDOCSのXML解析に失敗しました。").size()),
              QString::fromUtf8("REFDOCSのXML解析に失敗しました。"));
}

} // namespace
