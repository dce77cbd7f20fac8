// The printed check-result report: its pages as laid out, and the same pages written as a PDF file
// whose text (Japanese included) reads back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "../uTQCheckResult/CheckResultTestSupport.h"
#include "printformat_chkdata.h"
#include "uTQCheckReportData.h"
#include "uTQDataCheckPresentation.h"

using namespace korvel::test;

namespace {

QString u(const char *text) { return QString::fromUtf8(text); }

TCheckReportData fixtureData(ICadCheckerPtr checker, const QString &version = "1.2.0")
{
    TDataCheckPresentation p;
    TCheckTreeModel shortTree, detailTree;
    p.SetCadChecker(std::move(checker));
    p.SetCheckListPath(checkListFixture());
    p.BuildTrees(shortTree, detailTree);
    return BuildCheckReportData(p, "KORVEL", version);
}

// Pages of a PDF file as its page objects count them.
int pdfPages(const QByteArray &pdf)
{
    return static_cast<int>(QString::fromLatin1(pdf).count(QRegularExpression("/Type\\s*/Page[^s]")));
}

// The text of a PDF file through pdftotext, compatibility-normalised (the CJK fonts map some
// ideographs to their radical code points); empty when the tool is missing.
QString pdfText(const QString &path)
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        return {};
    QProcess p;
    p.start("pdftotext", {"-layout", path, "-"});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

} // namespace

TEST(PrintFormatChkData, LaysOutTheThreeSections)
{
    TPrintFormatChkData report(fixtureData(sampleCadChecker()), QDate(2024, 3, 5));
    ScratchDir dir;
    ASSERT_EQ(report.RenderToPdf(dir.file("r.pdf")), 3);
    const QList<QStringList> pages = report.PageTexts();
    ASSERT_EQ(pages.size(), 3);
    EXPECT_EQ(TPrintFormatChkData::PageHeader(fixtureData(nullptr).Params, 2, 3), "KORVEL version1.2.0 2/3");
    // Front page: report header, work name and code with their captions, the items, the total.
    for (const char *text : {"データチェック結果", "作成日：", "2024年3月5日", "工事名称", "テスト工事", "工事番号", "K-001",
                             "備　考：", "チェック対象", "土木200404-01[2004]", "工事完成図書", "(\\INDEX_C.XML)", "エラー数",
                             "合計", "5"})
        EXPECT_TRUE(pages[0].contains(u(text))) << text;
    // Error page: group header, column captions, re-spaced values.
    for (const char *text : {"工事完成図書 (\\INDEX_C.XML)", "写真管理 (\\PHOTO\\PHOTO.XML)", "No", "項目内容", "修正候補",
                             "A BCDEFGHIJKLMNOPQRSTUVW"})
        EXPECT_TRUE(pages[1].contains(u(text))) << text;
    // CAD page.
    for (const char *text : {"CADファイルチェック結果：図面", "ファイル名", "レイヤー", "D0001.P21", "(未チェック) D0003.SFC"})
        EXPECT_TRUE(pages[2].contains(u(text))) << text;
}

TEST(PrintFormatChkData, LongErrorListsContinueWithTheirHeaders)
{
    TCheckReportData data = fixtureData(nullptr);
    const TReportErrorRow sample = data.Errors.first();
    data.Errors.clear();
    for (int i = 0; i < 120; ++i) {
        TReportErrorRow row = sample;
        row.errornumber = QString::number(i + 1);
        data.Errors.append(row);
    }
    TPrintFormatChkData report(data, QDate(2024, 3, 5));
    ScratchDir dir;
    const int pages = report.RenderToPdf(dir.file("long.pdf"));
    ASSERT_GT(pages, 3);
    const QList<QStringList> texts = report.PageTexts();
    // Every error page starts with the group and the column captions again.
    for (int i = 1; i < pages - 1; ++i) {
        ASSERT_GE(texts[i].size(), 7) << "page " << i;
        EXPECT_EQ(texts[i].mid(0, 3), QStringList({sample.managename, "No", u("項目名")})) << "page " << i;
    }
    EXPECT_TRUE(texts[pages - 2].contains("120"));
    EXPECT_EQ(pdfPages(readFile(dir.file("long.pdf"))), pages);
}

TEST(PrintFormatChkData, WritesAPdfWhoseJapaneseTextReadsBack)
{
    TPrintFormatChkData report(fixtureData(sampleCadChecker()), QDate(2024, 3, 5));
    const QString folder = QStringLiteral(KORVEL_BINARY_DIR) + "/checkresult-report";
    QDir().mkpath(folder);
    const QString path = folder + "/CheckReport.pdf";
    QFile::remove(path);
    ASSERT_EQ(report.RenderToPdf(path), 3);
    const QByteArray pdf = readFile(path);
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    EXPECT_EQ(pdfPages(pdf), 3);

    const QString text = pdfText(path);
    if (text.isEmpty())
        GTEST_SKIP() << "pdftotext is not installed";
    for (const char *expected : {"データチェック結果", "チェック対象", "工事完成図書", "必須項目です。値を入力して下さい。",
                                 "CADファイルチェック結果:図面", "写真タイトル", "KORVEL version"})
        EXPECT_TRUE(text.contains(u(expected))) << expected;
    // A picture of the front page for a person to look at.
    if (!QStandardPaths::findExecutable("pdftoppm").isEmpty())
        QProcess::execute("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "2", path, folder + "/page"});
}

TEST(PrintFormatChkData, AnEmptyProductLeavesOnlyThePageNumbers)
{
    TPrintFormatChkData report(fixtureData(nullptr, QString()), QDate(2024, 3, 5));
    ScratchDir dir;
    const QString path = dir.file("empty.pdf");
    ASSERT_EQ(report.RenderToPdf(path), 3);
    EXPECT_EQ(TPrintFormatChkData::PageHeader(fixtureData(nullptr, QString()).Params, 1, 3), "KORVEL  1/3");
    const QString text = pdfText(path);
    if (text.isEmpty())
        GTEST_SKIP() << "pdftotext is not installed";
    EXPECT_TRUE(text.contains("KORVEL"));
    EXPECT_FALSE(text.contains("version"));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
