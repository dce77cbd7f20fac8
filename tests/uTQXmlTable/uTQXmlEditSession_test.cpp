// The editing session: facility type, tabs from the definition list, definitions read through
// GRID.XTR, and the round trip of edits back into WORKINFO.XML (atomic save, golden file); the
// shipped definitions over the shipped management document.
#include "FailingDisk.h"
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQXml.h"
#include "uTQXmlEditNodes.h"
#include "uTQXmlEditSession.h"
#include "uTQXmlTableModel.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace korvel::test;

namespace {

// A scratch configuration folder with the fixture xmledit folder and a copy of the fixture site.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        copyFiles(fixturePath("xmltable/xmledit"), scratch.file("config/xmledit"));
        workInfo = scratch.file("site/WORKINFO.XML");
        QDir().mkpath(scratch.file("site"));
        ASSERT_TRUE(QFile::copy(fixturePath("xmltable/WORKINFO.XML"), workInfo));
        session.SetConfigFolder(scratch.file("config"));
    }
    QString errorOf(const std::function<void()> &f)
    {
        try {
            f();
        } catch (const TQError &e) {
            return e.Message();
        }
        return QString();
    }

    ScratchDir scratch;
    QString workInfo;
    TQXmlEditSession session;
};

QString siteWith(const QString &facilityLine)
{
    return QStringLiteral("<site><contents id=\"7\"><contents id=\"701\"><item name=\"基礎情報\" value=\"基礎情報\">")
           + facilityLine + QStringLiteral("</item></contents></contents></site>");
}

} // namespace

TEST_F(Session, FacilityTypeDecidesTheTabs)
{
    session.LoadDocument(workInfo);
    const QString facility = session.ReadFacilityType();
    EXPECT_EQ(facility, QStringLiteral("道路"));
    EXPECT_EQ(TQXmlEditSession::Caption(facility), QStringLiteral("管理台帳情報編集 (道路)"));
    session.LoadTabs(facility);
    ASSERT_EQ(session.Tabs().size(), 4);
    QStringList captions;
    for (int i = 0; i < session.Tabs().size(); ++i)
        captions << TQXmlEditSession::TabCaption(session.Tabs()[i].name, i + 1);
    EXPECT_EQ(captions, (QStringList{"基本 (&F1)", "点検 (&F2)", "既定 (&F3)", "欠落 (&F4)"}));
    EXPECT_EQ(session.Tabs()[1].path, QDir(scratch.file("config/xmledit")).filePath("T2.XML"));
    EXPECT_EQ(session.LoadDefinition(1).addCaption, QStringLiteral("点検の追加"));
}

TEST_F(Session, TabListRules)
{
    // A facility type without DataList, or with an empty one, gives no tabs; names are exact.
    for (const char *facility : {"空", "橋梁", "道路 "}) {
        TQXmlEditSession s;
        s.SetConfigFolder(scratch.file("config"));
        s.LoadTabs(QString::fromUtf8(facility));
        EXPECT_TRUE(s.Tabs().isEmpty()) << facility;
    }
    // A known name keeps its place and takes the new path.
    session.AddTab("a", "1");
    session.AddTab("b", "2");
    session.AddTab("a", "3");
    ASSERT_EQ(session.Tabs().size(), 2);
    EXPECT_EQ(session.Tabs()[0].path, QStringLiteral("3"));
    // A definition file name that leaves the folder gives no tab.
    ASSERT_TRUE(writeFile(scratch.file("config/xmledit/CFTABLST.XML"),
                          "<BindData><DataList name=\"x\"><lst name=\"up\" configfile=\"../SECRET.XML\"/>"
                          "<lst name=\"abs\" configfile=\"/etc/passwd\"/><lst name=\"win\" configfile=\"..\\A.XML\"/>"
                          "<lst name=\"ok\" configfile=\"T1.XML\"/></DataList></BindData>"));
    TQXmlEditSession s;
    s.SetConfigFolder(scratch.file("config"));
    s.LoadTabs("x");
    ASSERT_EQ(s.Tabs().size(), 1);
    EXPECT_EQ(s.Tabs()[0].name, QStringLiteral("ok"));
}

TEST_F(Session, FailuresCarryTheirMessages)
{
    // No facility type, or an empty one.
    for (const QString &line : {QString(), QStringLiteral("<sf name=\"施設種類\" value=\"\"/>"),
                                QStringLiteral("<sf name=\"施設\" value=\"道路\"/>")}) {
        ASSERT_TRUE(writeFile(workInfo, siteWith(line).toUtf8()));
        session.LoadDocument(workInfo);
        EXPECT_EQ(errorOf([&] { session.ReadFacilityType(); }), QStringLiteral("この管理情報は編集できません。"));
    }
    // A missing or broken definition list.
    const QString list = scratch.file("config/xmledit/CFTABLST.XML");
    for (const QByteArray &content : {QByteArray(), QByteArray("<BindData>"), QByteArray("<Bind/>")}) {
        QFile::remove(list);
        if (!content.isEmpty()) {
            ASSERT_TRUE(writeFile(list, content));
        }
        EXPECT_EQ(errorOf([&] { session.LoadTabs("道路"); }), QStringLiteral("定義ファイルの読込に失敗しました。"));
    }
    // A missing GRID.XTR or definition file.
    session.AddTab("t", scratch.file("config/xmledit/NONE.XML"));
    EXPECT_TRUE(errorOf([&] { session.LoadDefinition(0); }).startsWith("定義ファイルの読込に失敗しました。\r\n["));
    QFile::remove(scratch.file("config/xmledit/GRID.XTR"));
    TQXmlEditSession s;
    s.SetConfigFolder(scratch.file("config"));
    s.AddTab("t", scratch.file("config/xmledit/T1.XML"));
    EXPECT_TRUE(errorOf([&] { s.LoadDefinition(0); }).contains("GRID.XTR"));
    // A management document that cannot be read.
    ASSERT_TRUE(writeFile(workInfo, "<site>"));
    EXPECT_FALSE(errorOf([&] { session.LoadDocument(workInfo); }).isEmpty());
}

TEST_F(Session, EditsRoundTripIntoTheFile)
{
    session.LoadDocument(workInfo);
    session.LoadTabs(session.ReadFacilityType());
    TQXmlTableModel model;
    model.SetDocument(session.Document());

    model.BuildGrid(session.LoadDefinition(0));
    ASSERT_TRUE(model.setData(model.index(0, 1), "国道100号 <支線> & \"本線\""));
    ASSERT_TRUE(model.setData(model.index(1, 1), " 市町村道"));
    ASSERT_TRUE(model.setData(model.index(1, 2), "2010/10/10"));
    ASSERT_TRUE(model.setData(model.index(2, 1), "三行目\n]]> 四行目"));

    model.BuildGrid(session.LoadDefinition(1)); // the checks
    ASSERT_TRUE(model.removeRows(1, 1));        // the first check
    ASSERT_TRUE(model.insertRows(0, 1));
    ASSERT_EQ(model.rowCount(), 5);
    ASSERT_TRUE(model.setData(model.index(3, 0), "2024/5/6"));
    ASSERT_TRUE(model.setData(model.index(3, 1), "異常なし"));

    model.BuildGrid(session.LoadDefinition(2)); // adds the default memo
    ASSERT_TRUE(model.setData(model.index(0, 0), "メモ"));
    EXPECT_TRUE(model.IsModified());

    ASSERT_TRUE(session.Save());
    // Written atomically: nothing but the document is left in the folder.
    EXPECT_EQ(QDir(scratch.file("site")).entryList(QDir::Files | QDir::Hidden), QStringList{"WORKINFO.XML"});
    const QByteArray saved = readFile(workInfo);
    const QByteArray golden = readFile(fixturePath("xmltable/WORKINFO.saved.XML"));
    EXPECT_EQ(saved, golden) << saved.toStdString();

    // The saved file reads back with the edited values.
    TQXmlEditSession again;
    again.LoadDocument(workInfo);
    const TDomNode doc = again.Document()->DocumentNode();
    EXPECT_EQ(BoundNodeValue(SelectNth(doc, "site/ledger/road/@name", 0)), QStringLiteral("国道100号 <支線> & \"本線\""));
    EXPECT_EQ(BoundNodeValue(SelectNth(doc, "site/ledger/road/note", 0)), QStringLiteral("三行目\n]]> 四行目"));
    EXPECT_EQ(SelectNodesOn(doc, "site/ledger/check").Length(), 3);
    EXPECT_EQ(BoundNodeValue(SelectNth(doc, "site/ledger/memo", 0)), QStringLiteral("メモ"));
}

TEST_F(Session, SaveIntoAMissingFolderFails)
{
    session.LoadDocument(workInfo);
    ASSERT_TRUE(QDir(scratch.file("site")).removeRecursively());
    EXPECT_FALSE(session.Save());
}

// A table saved onto a full disk (no byte may be written): the save fails, the old WORKINFO.XML
// stays byte for byte with nothing beside it, and the error names the file and the space.
TEST_F(Session, SaveOntoAFullDiskKeepsTheOldDocumentAndSaysWhy)
{
    session.LoadDocument(workInfo);
    const QByteArray before = readFile(workInfo);
    const korvel::test::ChildOutcome outcome = korvel::test::runWithFileSizeLimit(0, [&] {
        if (!session.Save())
            throw std::runtime_error(session.SaveError().toStdString());
    });
    ASSERT_TRUE(outcome.exited) << outcome.describe().toStdString();
    ASSERT_TRUE(outcome.threw) << "the save was reported as done";
    EXPECT_TRUE(outcome.message.startsWith("XMLファイルを保存できません。[" + workInfo + "]")) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.contains("ディスクの空き容量が不足しています。")) << outcome.message.toStdString();
    EXPECT_EQ(readFile(workInfo), before);
    EXPECT_EQ(QDir(scratch.file("site")).entryList(QDir::Files | QDir::Hidden), QStringList{"WORKINFO.XML"});
}

// The shipped definitions build over the shipped management document without missing paths,
// add their ledger contents once, and their edits land in the added elements.
TEST(ShippedDefinitions, EveryTabOfEveryFacilityTypeBuilds)
{
    ScratchDir scratch;
    const QString workInfo = scratch.file("WORKINFO.XML");
    for (const QString &facility : {QStringLiteral("道路"), QStringLiteral("河川")}) {
        QByteArray text = readFile(configPath("WORKINFO.XML"));
        text.replace("<sf name=\"施設種類\" code=\"\" value=\"\"", "<sf name=\"施設種類\" code=\"\" value=\"" + facility.toUtf8() + "\"");
        ASSERT_TRUE(writeFile(workInfo, text));
        TQXmlEditSession session;
        session.SetConfigFolder(configPath());
        session.LoadDocument(workInfo);
        ASSERT_EQ(session.ReadFacilityType(), facility);
        session.LoadTabs(facility);
        ASSERT_FALSE(session.Tabs().isEmpty()) << facility.toStdString();
        TQXmlTableModel model;
        model.SetDocument(session.Document());
        for (int t = 0; t < session.Tabs().size(); ++t) {
            const std::string what = (facility + "/" + session.Tabs()[t].name).toStdString();
            ASSERT_NO_THROW(model.BuildGrid(session.LoadDefinition(t))) << what;
            EXPECT_TRUE(model.MissingPathMessages().isEmpty()) << what << ": " << model.MissingPathMessages().join(",").toStdString();
            if (model.CanAddElement()) {
                ASSERT_TRUE(model.insertRows(0, 1)) << what << model.LastError().toStdString();
                EXPECT_TRUE(model.MissingPathMessages().isEmpty()) << what;
            }
            ASSERT_GT(model.TabCount(), 0) << what;
            // Every input cell is bound, and a value typed into it reaches its node.
            for (int n = 1; n <= model.TabCount(); ++n) {
                const QModelIndex cell = model.TabCell(n);
                ASSERT_TRUE(cell.isValid()) << what << " tab " << n;
                EXPECT_TRUE(model.data(cell, TQXmlTableModel::BoundRole).toBool()) << what << " tab " << n;
                const QString v = QStringLiteral("値%1").arg(n);
                model.setData(cell, v);
                EXPECT_EQ(BoundNodeValue(model.Style(cell)->valueNode), v) << what << " tab " << n;
            }
            // Building again adds no second default element.
            const QString before = session.Document()->XML();
            model.BuildGrid(session.LoadDefinition(t));
            EXPECT_EQ(session.Document()->XML(), before) << what;
        }
    }
}
