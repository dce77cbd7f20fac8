// The printed report's data: parameters, the rows of its three sources and the re-spacing of long
// half-width runs.
#include <gtest/gtest.h>

#include "CheckResultTestSupport.h"
#include "uTQCheckReportData.h"
#include "uTQDataCheckPresentation.h"

using namespace korvel::test;

namespace {
// Wraps QString::fromUtf8 so the Japanese literals in expectations read as text; the CSV tests
// define the same helper.
QString u(const char *text) { return QString::fromUtf8(text); }
} // namespace

TEST(RespaceReportText, SpacesLongHalfWidthRuns)
{
    // One case per row: the input, whether it is an error-number column, and the text expected
    // back.
    struct Case {
        QString value;
        bool errorNumber;
        QString expected;
    };
    // Twenty-one full-width characters with no half-width run, so the text comes back unchanged
    // even though it is longer than the twenty-character case below.
    const QString full21 = QString(21, QChar(0x3042));
    // A three-character half-width run between nine full-width characters on each side. Three is
    // odd, so the expected text opens after the first letter: "A BC".
    const QString abc = QString(9, QChar(0x3042)) + "ABC" + QString(9, QChar(0x3042));
    // With errorNumber set, the 25-character run gets a blank after every character, including a
    // trailing one, while the 20-character run is left as is. The half-width katakana case shows
    // those letters count as half-width.
    const QList<Case> cases{
        {"1234567890123456789012345", true, "1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 "},
        {"12345678901234567890", true, "12345678901234567890"},
        {full21, false, full21},
        {abc, false, QString(9, QChar(0x3042)) + "A BC" + QString(9, QChar(0x3042))},
        // Runs of even length stay closed, runs of odd length open after their first character.
        {"ABCD" + QString(17, QChar(0x3042)), false, "ABCD" + QString(17, QChar(0x3042))},
        {"ABCDEFGHIJKLMNOPQRSTU", false, "A BCDEFGHIJKLMNOPQRSTU"},
        {u("ｱｲｳ") + QString(18, QChar(0x3042)), false, u("ｱ ｲｳ") + QString(18, QChar(0x3042))},
        {"ABCDEFGHIJKLMNOPQRSTU", true, "A B C D E F G H I J K L M N O P Q R S T U "},
    };
    // Streaming the input into the failure message names the case that failed.
    for (const Case &c : cases)
        EXPECT_EQ(RespaceReportText(c.value, c.errorNumber), c.expected) << c.value.toStdString();
}

TEST(ReportSoftVersion, PrefixesTheVersionWord)
{
    EXPECT_EQ(ReportSoftVersion("1.2.0"), "version1.2.0");
    // An empty version gives an empty string, not a lone "version".
    EXPECT_EQ(ReportSoftVersion(""), "");
}

// Loads a check list and builds both trees, which BuildCheckReportData then reads. The tests call
// SetCadChecker before open.
class CheckReportData : public ::testing::Test {
protected:
    void open(const QString &path = checkListFixture())
    {
        p.SetCheckListPath(path);
        p.BuildTrees(shortTree, detailTree);
    }
    TDataCheckPresentation p;
    TCheckTreeModel shortTree;
    TCheckTreeModel detailTree;
};

// The sample checker has five entries, one with a null file, and the report gets four CAD rows.
// D0001's paper count is "0" because its last record, the current one, has paper "0".
TEST_F(CheckReportData, CollectsTheRowsOfTheThreeSources)
{
    p.SetCadChecker(sampleCadChecker());
    open();
    const TCheckReportData data = BuildCheckReportData(p, "KORVEL", "1.2.0");
    EXPECT_EQ(data.Params.SoftName, "KORVEL");
    EXPECT_EQ(data.Params.SoftVersion, "version1.2.0");
    EXPECT_EQ(data.Params.WorkNameTitle, u("工事名称"));
    EXPECT_EQ(data.Params.WorkCodeTitle, u("工事番号"));

    ASSERT_EQ(data.Manage.size(), 3);
    const TReportManageRow &m = data.Manage.at(0);
    EXPECT_EQ(QStringList({m.workname, m.worknumber, m.fruitname, m.managename, m.filename, m.makedate}),
              QStringList({u("テスト工事"), "K-001", u("土木200404-01"), u("工事完成図書"), "\\INDEX_C.XML", "2004"}));
    EXPECT_EQ(m.errcount, 3);
    EXPECT_EQ(data.Manage.at(1).errcount, 0);

    ASSERT_EQ(data.Errors.size(), 5);
    EXPECT_EQ(data.Errors.at(0).managename, u("工事完成図書 (\\INDEX_C.XML)"));
    // The 23-character trigger is one odd run, so it opens after its first letter.
    EXPECT_EQ(data.Errors.at(3).errortrigger, "A BCDEFGHIJKLMNOPQRSTUVW");
    EXPECT_EQ(data.Errors.at(3).errornumber, "4");

    ASSERT_EQ(data.Cad.size(), 4);
    EXPECT_EQ(data.Cad.at(0).filename, "D0001.P21");
    EXPECT_EQ(data.Cad.at(0).entpaper, "0");
    // The unchecked file keeps its row, with the file name prefixed.
    EXPECT_EQ(data.Cad.at(2).filename, u("(未チェック) D0003.SFC"));
}

// A check list with one manage element and no errors gives a single error row. That row holds only
// the message, and its other six cells are single blanks. No CAD checker is set, so there are no
// CAD rows.
TEST_F(CheckReportData, ACheckListWithoutErrorsPrintsOneMessageRow)
{
    ScratchDir dir;
    const QString path = dir.file("KORVELCHKLIST.XML");
    // The XML declares Shift_JIS, so it is written as CP932 bytes.
    writeFile(path, toCp932(u("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><verification><manage m=\"図面\"/></verification>")));
    open(path);
    const TCheckReportData data = BuildCheckReportData(p, QString(), QString());
    EXPECT_EQ(data.Params.SoftVersion, QString());
    // The work-name title differs from the one used with the full fixture.
    EXPECT_EQ(data.Params.WorkNameTitle, u("名　称"));
    ASSERT_EQ(data.Errors.size(), 1);
    const TReportErrorRow &e = data.Errors.first();
    EXPECT_EQ(e.managename, u("XMLデータからは、問題は検出されませんでした。"));
    EXPECT_EQ(QStringList({e.errornumber, e.elementname, e.elementvalue, e.errorvalue, e.errortrigger, e.errorrepair}),
              QStringList(6, " "));
    EXPECT_TRUE(data.Cad.isEmpty());
}
