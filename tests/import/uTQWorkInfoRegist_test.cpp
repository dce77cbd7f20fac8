// Tests of the work information registration through IPWKINF.XML.
#include <QDir>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "uTQWorkInfoRegist.h"
#include "uTQXml.h"

using namespace korvel::test;

namespace {

class WorkInfoRegist : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(m_dir.file("config"));
        QDir().mkpath(m_dir.file("site"));
        writeFile(m_dir.file("INDEX_C.XML"), toCp932(QString::fromUtf8(
            "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><constdata><工事件名等>"
            "<工事名称>第一工事</工事名称><別名>第二工事</別名><工事番号>0412</工事番号><空/>"
            "<住所情報><住所>北辰市</住所><住所コード>99</住所コード></住所情報></工事件名等></constdata>")));
        writeFile(m_dir.file("site/WORKINFO.XML"), QString::fromUtf8(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><site><item id=\"-201\">"
            "<sf name=\"名称\" value=\"\"/><sf name=\"コード\" value=\"\"/><sf name=\"備考\" value=\"元の値\"/>"
            "<sf name=\"住所\" value=\"\"/></item></site>").toUtf8());
    }

    void bind(const char *lines)
    {
        writeFile(m_dir.file("config/IPWKINF.XML"),
                  QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?><BindData>") .toUtf8()
                      + QByteArray(lines) + "</BindData>");
    }

    bool run() { return RegisterWorkInfo(m_dir.file("INDEX_C.XML"), m_dir.file("config"), m_dir.file("site"), info); }

    QString value(const char *name)
    {
        TCustomXmlDocument doc;
        doc.LoadFromFile(m_dir.file("site/WORKINFO.XML"));
        return SelectNode(doc, QString::fromUtf8("//sf[@name='%1']").arg(QString::fromUtf8(name))).GetAttribute("value");
    }

    TImportWorkInfo info;
    ScratchDir m_dir;
};

TEST_F(WorkInfoRegist, CopiesBoundValuesAndNamesTheWork)
{
    bind("<lst workpath=\"//sf[@name='名称']/@value\" indexfilepath=\"//工事名称\" op=\"name\"/>"
         "<lst workpath=\"//sf[@name='名称']/@value\" indexfilepath=\"//別名\" op=\"name\"/>"
         "<lst workpath=\"//sf[@name='コード']/@value\" indexfilepath=\"//工事番号\" op=\"code\"/>"
         "<lst workpath=\"//sf[@name='備考']/@value\" indexfilepath=\"//空\" op=\"name\"/>"
         "<lst workpath=\"//sf[@name='住所']/@value\" indexfilepath=\"//住所情報\"/>"
         "<lst workpath=\"//sf[@name='無い']/@value\" indexfilepath=\"//工事番号\"/>"
         "<lst workpath=\"//sf[\" indexfilepath=\"//工事番号\" op=\"code\"/>");
    ASSERT_TRUE(run());
    // The later "name" binding wins, with its element name.
    EXPECT_EQ(value("名称"), QString::fromUtf8("第二工事"));
    EXPECT_EQ(info.WorkName, QString::fromUtf8("第二工事"));
    EXPECT_EQ(info.WorkNameElement, QString::fromUtf8("別名"));
    EXPECT_EQ(info.WorkCode, QStringLiteral("0412"));
    EXPECT_EQ(info.WorkCodeElement, QString::fromUtf8("工事番号"));
    // An empty index element changes nothing; an element with children gives their texts.
    EXPECT_EQ(value("備考"), QString::fromUtf8("元の値"));
    EXPECT_EQ(value("住所"), QString::fromUtf8("北辰市99"));
}

TEST_F(WorkInfoRegist, MissingFilesDoNothing)
{
    bind("<lst workpath=\"//sf[@name='名称']/@value\" indexfilepath=\"//工事名称\" op=\"name\"/>");
    EXPECT_FALSE(RegisterWorkInfo(QString(), m_dir.file("config"), m_dir.file("site"), info));
    EXPECT_FALSE(RegisterWorkInfo(m_dir.file("INDEX_C.XML"), m_dir.file("nothing"), m_dir.file("site"), info));
    EXPECT_TRUE(info.WorkName.isEmpty());
    EXPECT_EQ(value("名称"), QString());
}

} // namespace
