// What the import tells of a delivered XML file: version, DOCTYPE, and why it cannot be read.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "uTQXml.h"
#include "uTQXmlDiagnosis.h"

using namespace korvel::test;

namespace {

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// A file's bytes and what is read of them.
struct XmlCase {
    const char *name;
    QByteArray bytes;
    bool read;
    const char *root, *version, *system;
    const char *problem = ""; // the start of it
};

// Writes a case's bytes as A.XML in `dir`, reads them with `reader` into `facts` and checks the
// case's version, root and DOCTYPE name against them.
void readAndCheck(const ScratchDir &dir, const XmlCase &c, TXmlFileFacts (*reader)(const QString &), TXmlFileFacts &facts)
{
    const QString path = dir.file(QStringLiteral("A.XML"));
    ASSERT_TRUE(writeFile(path, c.bytes));
    facts = reader(path);
    EXPECT_EQ(facts.Read, c.read);
    EXPECT_EQ(facts.RootName, u8(c.root));
    EXPECT_EQ(facts.DtdVersion, u8(c.version));
    EXPECT_EQ(facts.SystemName, u8(c.system));
}

} // namespace

TEST(XmlDiagnosis, FactsOfADeliveredXml)
{
    const QByteArray sjis = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n";
    const XmlCase cases[] = {
        {"version and DOCTYPE", sjis + "<!DOCTYPE photodata SYSTEM \"PHOTO05.DTD\">\r\n<photodata DTD_version=\" 05 \"/>",
         true, "photodata", "05", "PHOTO05.DTD", ""},
        {"DOCTYPE with a folder", sjis + "<!DOCTYPE p SYSTEM \"..\\DTD\\PHOTO04.DTD\"><p/>", true, "p", "", "PHOTO04.DTD", ""},
        {"neither", "<r/>", true, "r", "", "", ""},
        {"CP932 text as declared", sjis + "<r>" + toCp932(u8("写真㈱")) + "</r>", true, "r", "", "", ""},
        {"UTF-8 text declared Shift_JIS", sjis + "<r>" + u8("写真").toUtf8() + "</r>", false, "", "", "",
         "宣言された文字コード（Shift_JIS）とファイルの内容（UTF-8）が一致しません。"},
        {"CP932 text declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>" + toCp932(u8("写真")) + "</r>",
         false, "", "", "", "宣言された文字コード（UTF-8）とファイルの内容が一致しません"},
        {"CP932 text declaring nothing", "<r>" + toCp932(u8("写真")) + "</r>", false, "", "", "",
         "宣言された文字コード（UTF-8）とファイルの内容が一致しません"},
        {"not well-formed", "<r>\n<a>\n</b>\n</r>", false, "", "", "", "XMLの形式が正しくありません（3行目）。"},
    };
    ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TXmlFileFacts facts;
        ASSERT_NO_FATAL_FAILURE(readAndCheck(dir, c, ReadXmlFileFacts, facts));
        if (c.read)
            EXPECT_TRUE(facts.Problem.isEmpty()) << facts.Problem.toStdString();
        else
            EXPECT_TRUE(facts.Problem.startsWith(u8(c.problem))) << facts.Problem.toStdString();
    }
    EXPECT_EQ(ReadXmlFileFacts(dir.file(QStringLiteral("none.xml"))).Problem, u8("ファイルを開けません。"));
    // A read that fails in the kernel (a read at offset 0 of the process's memory file gives EIO)
    // is a read error, never a document that ends early and so malformed.
    const TXmlFileFacts eio = ReadXmlFileFacts(QStringLiteral("/proc/self/mem"));
    EXPECT_FALSE(eio.Read);
    EXPECT_TRUE(eio.Problem.startsWith(u8("ファイルを読み込めません。"))) << eio.Problem.toStdString();
    EXPECT_TRUE(eio.Problem.contains(u8("I/Oエラー"))) << eio.Problem.toStdString();
}

TEST(XmlDiagnosis, TheHeadOfAFileTellsItsVersionWithoutReadingTheRest)
{
    const QByteArray sjis = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n";
    const XmlCase cases[] = {
        {"version and DOCTYPE", sjis + "<!DOCTYPE photodata SYSTEM \"PHOTO05.DTD\">\r\n<photodata DTD_version=\" 05 \"/>",
         true, "photodata", "05", "PHOTO05.DTD"},
        {"DOCTYPE with a folder and an internal subset",
         sjis + "<!DOCTYPE p SYSTEM \"..\\DTD\\PHOTO04.DTD\" [<!ENTITY e \"x\">]><p/>", true, "p", "", "PHOTO04.DTD"},
        {"neither, after a comment", sjis + "<!-- " + toCp932(u8("写真")) + " --><r a=\"1\"/>", true, "r", "", ""},
        {"a body broken well after the root's start",
         sjis + "<r DTD_version=\"04\">\r\n" + QByteArray(256 << 10, ' ') + "<a>\r\n</b>", true, "r", "04", ""},
        {"a body in UTF-8 declared Shift_JIS", sjis + "<r DTD_version=\"05\"><a>" + u8("写真").toUtf8() + "</a></r>", true,
         "r", "05", ""},
        {"no root at all", sjis + "<!-- only -->", false, "", "", ""},
        {"a broken start", "<r DTD_version=05>", false, "", "", ""},
        {"not XML", "%PDF-1.4", false, "", "", ""},
    };
    ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TXmlFileFacts facts;
        ASSERT_NO_FATAL_FAILURE(readAndCheck(dir, c, ReadXmlHeadFacts, facts));
    }
    // A large index: its start alone is read (what follows it is never looked at).
    const QString large = dir.file(QStringLiteral("LARGE.XML"));
    QByteArray bytes = sjis + "<!DOCTYPE photodata SYSTEM \"PHOTO04.DTD\">\r\n<photodata DTD_version=\"04\">\r\n";
    bytes += QByteArray(4 << 20, ' ') + "<broken";
    ASSERT_TRUE(writeFile(large, bytes));
    const TXmlFileFacts facts = ReadXmlHeadFacts(large);
    EXPECT_TRUE(facts.Read);
    EXPECT_EQ(facts.DtdVersion, QStringLiteral("04"));
    EXPECT_EQ(facts.SystemName, QStringLiteral("PHOTO04.DTD"));
    EXPECT_FALSE(ReadXmlHeadFacts(dir.file(QStringLiteral("none.xml"))).Read);
}

TEST(XmlDiagnosis, MessagesNameFilesAsThePersonKnowsThem)
{
    const QString folder = u8("/data/データ 2023#1 [旧]");
    const QString url = QString::fromLatin1(XmlFileUrl(folder + "/PHOTO.XML"));
    ASSERT_TRUE(url.contains("%E3"));
    EXPECT_EQ(WithoutFileUrls("expected '>' (" + url + ", line 4)"), "expected '>' (" + folder + "/PHOTO.XML, line 4)");
    EXPECT_EQ(WithoutFileUrls("a " + url + " b " + url), "a " + folder + "/PHOTO.XML b " + folder + "/PHOTO.XML");
    EXPECT_EQ(WithoutFileUrls(u8("ファイル無し")), u8("ファイル無し"));
    // The site's copy is named as the delivered file.
    const QString copy = "/sites/00001/00000/PHOTO/PHOTO.XML";
    EXPECT_EQ(NameSourceInstead("[" + copy + "] (" + QString::fromLatin1(XmlFileUrl(copy)) + ", line 2)", copy,
                                folder + "/PHOTO.XML"),
              "[" + folder + "/PHOTO.XML] (" + folder + "/PHOTO.XML, line 2)");
    EXPECT_EQ(UserPath(url), folder + "/PHOTO.XML");
}
