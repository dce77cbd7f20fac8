// The check-result CSV file: byte-exact output in CP932 with CR LF, quoting of values that would
// break the columns or run as a formula, and its failures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "CheckResultTestSupport.h"
#include "FailingDisk.h"
#include "uTQCheckResultCsv.h"
#include "uTQDataCheckPresentation.h"
#include "uTQError.h"

using namespace korvel::test;

namespace {

QString u(const char *text) { return QString::fromUtf8(text); }

// Each test gets its own scratch folder. Tests that never call open have no check list loaded.
class CheckResultCsv : public ::testing::Test {
protected:
    void open(ICadCheckerPtr checker = nullptr)
    {
        p.SetCadChecker(std::move(checker));
        p.SetCheckListPath(checkListFixture());
        p.BuildTrees(shortTree, detailTree);
    }

    TDataCheckPresentation p;
    TCheckTreeModel shortTree;
    TCheckTreeModel detailTree;
    ScratchDir dir;
};

} // namespace

// A comma, a double quote, CR or LF makes the value quoted, with inner quotes doubled. A leading
// =, +, - or @ makes it quoted and prefixed with an apostrophe. Full-width look-alikes and a
// leading blank pass through, and an empty value stays empty.
TEST(CsvField, QuotesWhatWouldBreakTheColumnsOrRunAsAFormula)
{
    const QList<std::pair<QString, QString>> cases{
        {"", ""},
        {"plain", "plain"},
        {u("全角，カンマ"), u("全角，カンマ")},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\r\nbreak", "\"line\r\nbreak\""},
        {"lf\nonly", "\"lf\nonly\""},
        // Cells a spreadsheet would run as a formula show as text.
        {"=1+2", "\"'=1+2\""},
        {"+81-3", "\"'+81-3\""},
        {"-1", "\"'-1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"-", "\"'-\""},
        // Only the first character counts.
        {"1+2=3", "1+2=3"},
        {"a-b", "a-b"},
        {" =1", " =1"},
        {u("＝1"), u("＝1")},
    };
    for (const auto &[value, field] : cases)
        EXPECT_EQ(CsvField(value), field) << value.toStdString();
    // An empty cell leaves two commas side by side, and only the cell with a comma is quoted.
    EXPECT_EQ(CsvLine({"a", "", "b,c"}), "a,,\"b,c\"");
}

// Uses the real checker, with its registry file kept in the scratch folder, and loads a stored CAD
// result list. The written file must match the golden CSV byte for byte, encoding and line ends
// included.
TEST_F(CheckResultCsv, WritesTheXmlAndCadResultsByteForByte)
{
    TCadCheckerOptions options;
    options.registryFile = dir.file("registry.ini");
    auto checker = CreateCadChecker(options);
    ASSERT_TRUE(checker->LoadResults(fixturePath("cadcheck/KORVELCHKCADLIST.XML")));
    open(checker);
    const QString path = dir.file("CheckReport.CSV");
    SaveCheckResultCsv(path, BuildCheckResultCsv(p, "KORVEL Checker", "1.2.0"));
    EXPECT_EQ(readFile(path), readFile(fixturePath("checkresult/CheckReport_cad.csv")));
}

TEST_F(CheckResultCsv, WithoutCadResultsTheFileEndsWithTheLastError)
{
    open();
    const QStringList lines = BuildCheckResultCsv(p, QString(), QString());
    EXPECT_EQ(lines.at(1), ",");
    EXPECT_EQ(lines.size(), 15);
    EXPECT_EQ(lines.last(), u("写真管理,\\PHOTO\\PHOTO.XML,5,撮影年月日,2004/13/01,日付が不正です。,,"));
    const QByteArray bytes = EncodeCheckResultCsv(lines);
    EXPECT_TRUE(bytes.endsWith(toCp932(lines.last()) + "\r\n"));
    // With no CAD part, the file carries no blank separator line, so it must not end in two CR LF
    // pairs.
    EXPECT_FALSE(bytes.endsWith("\r\n\r\n"));
    // The same bytes as the file with CAD results, up to its CAD part.
    const QByteArray golden = readFile(fixturePath("checkresult/CheckReport_cad.csv"));
    // Cuts the golden file at the blank line before the CAD header. The +2 keeps the CR LF that
    // ends the last error line.
    const QByteArray head = golden.left(golden.indexOf("\r\n\r\n" + toCp932(u("管理項目名"))) + 2);
    const QByteArray productLines = toCp932(u("検査製品名,製品バージョン\r\nKORVEL Checker,1.2.0\r\n"));
    // The two product lines differ between the two outputs, so each side skips its first two lines
    // before comparing. This side skips up to the second LF; the golden side skips the length of
    // its product lines.
    EXPECT_EQ(bytes.mid(bytes.indexOf('\n', bytes.indexOf('\n') + 1) + 1), head.mid(productLines.size()));
}

TEST_F(CheckResultCsv, NamesCadFilesByState)
{
    auto checker = sampleCadChecker();
    open(checker);
    const QStringList lines = BuildCheckResultCsv(p, "P", "1");
    // The null entry gives no line. Checked files take their counts from their current record, and
    // the empty strings count gives an empty cell. Unchecked and non-target files get a prefixed
    // name and empty counts.
    EXPECT_EQ(lines.mid(lines.size() - 6),
              QStringList({QString(), u("管理項目名,ファイル名,用紙,輪郭と余白,線種と線厚,文字,レイヤー"),
                           u("図面,D0001.P21,0,0,2,,5"), u("図面,D0002.P21,0,0,2,,5"),
                           u("図面,(未チェック) D0003.SFC,,,,,"), u("図面,(チェック対象外ファイル) D0004.DWG,,,,,")}));
}

TEST_F(CheckResultCsv, ExportWithoutACheckListFails)
{
    // open is never called, so no check list is loaded and building must throw TQError.
    try {
        BuildCheckResultCsv(p, "P", "1");
        FAIL() << "no error";
    } catch (const TQError &e) {
        EXPECT_EQ(e.Message(), u("チェックリストが読み込まれていません。"));
    }
}

TEST_F(CheckResultCsv, AFileThatCannotBeWrittenRaises)
{
    const QString path = dir.file("missing/folder/CheckReport.CSV");
    EXPECT_THROW(SaveCheckResultCsv(path, {"a"}), TQError);
    // A missing parent folder makes the save throw, and no file is left at the path.
    EXPECT_FALSE(QFile::exists(path));
}

// An export onto a full disk (a file size limit in a child, a full tmpfs) keeps the file that was
// there and says the file and the space.
TEST_F(CheckResultCsv, AnExportOntoAFullDiskKeepsTheOldFileAndSaysWhyAsRoot)
{
    QStringList lines;
    // Two thousand lines are far more than the 10000-byte limit or the 4096 bytes left free below.
    for (int i = 0; i < 2000; ++i)
        lines << u("XML,INDEX_C.XML,%1,エラー内容").arg(i);
    const QByteArray before = "old export\r\n";
    // Checks four things. The message names the file in brackets and the lack of space. The old
    // content is intact. The folder holds nothing but the target file, so no partial or temporary
    // file remains.
    auto check = [&](const QString &path, const QString &message) {
        EXPECT_TRUE(message.startsWith(u("CSVファイルを保存できません。\r\n[") + path + "]")) << message.toStdString();
        EXPECT_TRUE(message.contains(u("ディスクの空き容量が不足しています。"))) << message.toStdString();
        EXPECT_EQ(readFile(path), before);
        QStringList left = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(".filler"); // what fills the tmpfs
        EXPECT_EQ(left, QStringList({QFileInfo(path).fileName()}));
    };
    {
        const QString path = dir.file("limit/CheckReport.CSV");
        ASSERT_TRUE(writeFile(path, before));
        const korvel::test::ChildOutcome outcome =
            korvel::test::runWithFileSizeLimit(10000, [&] { SaveCheckResultCsv(path, lines); });
        ASSERT_TRUE(outcome.exited) << outcome.describe().toStdString();
        ASSERT_TRUE(outcome.threw) << "the export was reported as done";
        check(path, outcome.message);
    }
    // A 256 KiB tmpfs. When it cannot be mounted, the rest of the test is skipped with the reason
    // given.
    korvel::test::SmallTmpfs disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    const QString path = disk.file("CheckReport.CSV");
    ASSERT_TRUE(writeFile(path, before));
    // Fills the disk until only 4096 bytes remain free.
    ASSERT_TRUE(disk.fillLeaving(4096));
    try {
        SaveCheckResultCsv(path, lines);
        ADD_FAILURE() << "the export was reported as done";
    } catch (const TQError &e) {
        check(path, e.Message());
    }
}

TEST_F(CheckResultCsv, AFormulaValueShowsAsTextAndTheOtherLinesStayTheSame)
{
    open();
    const QStringList plain = BuildCheckResultCsv(p, "P", "1");
    QByteArray list = readFile(checkListFixture());
    ASSERT_TRUE(list.contains("value=\"a\""));
    list.replace("value=\"a\"", "value=\"=HYPERLINK(&quot;http://x&quot;)\"");
    ASSERT_TRUE(writeFile(dir.file("KORVELCHKLIST.XML"), list));
    TDataCheckPresentation formula;
    TCheckTreeModel s, d;
    formula.SetCheckListPath(dir.file("KORVELCHKLIST.XML"));
    formula.BuildTrees(s, d);
    const QStringList lines = BuildCheckResultCsv(formula, "P", "1");
    ASSERT_EQ(lines.size(), plain.size());
    for (int i = 0; i < lines.size(); ++i) {
        // Only the line for element 3 with value "a" may change: its value is quoted, prefixed
        // with an apostrophe and has its quotes doubled. Every other line must match the
        // unmodified export.
        if (plain[i].contains(u(",3,版,a,")))
            EXPECT_EQ(lines[i], u("工事完成図書,\\INDEX_C.XML,3,版,\"'=HYPERLINK(\"\"http://x\"\")\",値が不正です。,,"));
        else
            EXPECT_EQ(lines[i], plain[i]) << i;
    }
}
