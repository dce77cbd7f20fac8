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
QString pdfText(const QString &path, const QString &mode = "-layout")
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        return {};
    QProcess p;
    p.start("pdftotext", {mode, path, "-"});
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
    // Every error page starts with the group and the column captions again; without CAD results
    // the last page is the last error page.
    for (int i = 1; i < pages; ++i) {
        ASSERT_GE(texts[i].size(), 7) << "page " << i;
        EXPECT_EQ(texts[i].mid(0, 3), QStringList({sample.managename, "No", u("項目名")})) << "page " << i;
    }
    EXPECT_TRUE(texts[pages - 1].contains("120"));
    EXPECT_EQ(pdfPages(readFile(dir.file("long.pdf"))), pages);
}

TEST(PrintFormatChkData, WritesAPdfWhoseJapaneseTextReadsBack)
{
    TPrintFormatChkData report(fixtureData(sampleCadChecker()), QDate(2024, 3, 5));
    const QString folder = testOutputFolder(QStringLiteral("checkresult-report"));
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
                                 "CADファイルチェック結果:図面", "写真タイトル", "KORVEL version1.2.0 1/3",
                                 "KORVEL version1.2.0 3/3", "K-001", "土木200404-01[2004]", "2004/13/01", "D0001.P21",
                                 "(\\PHOTO\\PHOTO.XML)"})
        EXPECT_TRUE(text.contains(u(expected))) << expected;
    // A picture of the front page for a person to look at.
    if (!QStandardPaths::findExecutable("pdftoppm").isEmpty())
        QProcess::execute("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "2", path, folder + "/page"});
}

// An error row taller than a page: a 業務概要 of 40 sentences, 1,240 characters.
TEST(PrintFormatChkData, ARowTallerThanAPageContinuesOnTheNextPages)
{
    TCheckReportData data = fixtureData(nullptr);
    const TReportErrorRow sample = data.Errors.first();
    QString summary;
    for (int i = 1; i <= 40; ++i)
        summary += u("第%1文：取付道路の設計および橋梁上部工の詳細設計を行います。").arg(i, 2, 10, QChar('0'));
    ASSERT_EQ(summary.size(), 1240);
    TReportErrorRow tall = sample;
    tall.managename = u("業務管理 (\\INDEX_D.XML)");
    tall.errornumber = "7";
    tall.elementname = u("業務概要");
    tall.elementvalue = summary;
    tall.errorvalue = u("全角文字半角英数字 以外の文字が混じっています。");
    tall.errortrigger = u("①");
    tall.errorrepair = QString();
    TReportErrorRow after = tall;
    after.errornumber = "8";
    after.elementname = u("業務キーワード");
    after.elementvalue = u("橋梁詳細設計");
    data.Errors = {sample, tall, after};

    TPrintFormatChkData report(data, QDate(2024, 3, 5));
    const QString folder = testOutputFolder(QStringLiteral("checkresult-report"));
    QDir().mkpath(folder);
    const QString path = folder + "/LongRow.pdf";
    QFile::remove(path);
    const int pages = report.RenderToPdf(path);
    ASSERT_GE(pages, 3);
    EXPECT_EQ(pdfPages(readFile(path)), pages);

    // The parts of the tall value, page by page, make up the whole value; nothing leaves the body.
    const QRectF body = report.Body();
    QString printed;
    QStringList parts;
    int pagesWithParts = 0;
    for (int i = 1; i < pages; ++i) {
        const TPrintFormatChkData::TPage &page = report.Pages().at(i);
        bool has = false;
        for (const TPrintFormatChkData::TOp &op : page) {
            EXPECT_LE(op.Rect.bottom(), body.bottom() + 0.5) << "page " << i;
            EXPECT_LE(op.Rect.top(), body.bottom() + 0.5) << "page " << i;
            if (op.Kind == TPrintFormatChkData::TOp::Text && !op.Str.isEmpty() && summary.contains(op.Str) &&
                op.Str.size() > 1) {
                printed += op.Str;
                parts << op.Str;
                has = true;
            }
        }
        pagesWithParts += has ? 1 : 0;
    }
    EXPECT_EQ(printed, summary);
    EXPECT_GE(pagesWithParts, 2);
    // Every page after the first part starts with the group and the column captions again.
    const QList<QStringList> texts = report.PageTexts();
    for (int i = 2; i < pages; ++i)
        EXPECT_EQ(texts[i].mid(0, 3), QStringList({tall.managename, "No", u("項目名")})) << "page " << i;
    EXPECT_TRUE(texts.last().contains(u("業務キーワード")));

    // The text layer holds every sentence, in the order of the content (the first lines of the row
    // share their text lines with the other cells).
    const QString text = pdfText(path, "-raw");
    if (text.isEmpty())
        GTEST_SKIP() << "pdftotext is not installed";
    // Without the bands that each page repeats, the parts join up again.
    QString flat;
    for (QString line : text.split('\n')) {
        line.remove('\f');
        if (!line.startsWith("KORVEL version") && !line.startsWith("No ") &&
            line.trimmed() != tall.managename.normalized(QString::NormalizationForm_KC))
            flat += line;
    }
    flat.remove(QRegularExpression("\\s"));
    qsizetype from = 0;
    for (int i = 1; i <= 40; ++i) {
        const QString marker = u("第%1文：取付").arg(i, 2, 10, QChar('0')).normalized(QString::NormalizationForm_KC);
        const qsizetype at = flat.indexOf(marker, from);
        EXPECT_GE(at, 0) << marker.toStdString();
        from = qMax(from, at);
    }
    EXPECT_EQ(flat.count(u("詳細設計を行います。").normalized(QString::NormalizationForm_KC)), 40);
    // Pictures of the pages for a person to look at.
    if (!QStandardPaths::findExecutable("pdftoppm").isEmpty())
        QProcess::execute("pdftoppm", {"-png", "-r", "50", path, folder + "/longrow"});
}

// Groups of 1 to 15 rows: wherever a page breaks, a group header is followed by the column captions
// and at least one row on the same page, and no page holds headers only.
TEST(PrintFormatChkData, NoGroupHeaderWithoutRowsAndNoHeaderOnlyPage)
{
    TCheckReportData data = fixtureData(nullptr);
    const TReportErrorRow sample = data.Errors.first();
    data.Errors.clear();
    QStringList groups;
    int no = 0;
    for (int g = 1; g <= 15; ++g) {
        groups << u("管理ファイル%1 (\\F%1.XML)").arg(g);
        for (int r = 0; r < g; ++r) {
            TReportErrorRow row = sample;
            row.managename = groups.last();
            row.errornumber = QString::number(++no);
            data.Errors.append(row);
        }
    }
    TPrintFormatChkData report(data, QDate(2024, 3, 5));
    ScratchDir dir;
    const int pages = report.RenderToPdf(dir.file("groups.pdf"));
    const QList<QStringList> texts = report.PageTexts();
    ASSERT_EQ(texts.size(), pages);
    ASSERT_GT(pages, 3);
    int rows = 0;
    for (int i = 1; i < pages; ++i) {
        const QStringList &page = texts[i];
        ASSERT_GT(page.size(), 7) << "page " << i;
        for (int k = 0; k < page.size(); ++k) {
            if (!groups.contains(page[k]))
                continue;
            ASSERT_LT(k + 7, page.size()) << "a group header without rows on page " << i;
            EXPECT_EQ(page[k + 1], "No") << "page " << i;
            EXPECT_TRUE(page[k + 7] != page[k] && !groups.contains(page[k + 7])) << "page " << i;
        }
        for (const QString &t : page)
            rows += (t == sample.elementname) ? 1 : 0;
    }
    EXPECT_EQ(rows, no);
}

TEST(PrintFormatChkData, AnEmptyProductLeavesOnlyThePageNumbers)
{
    TPrintFormatChkData report(fixtureData(nullptr, QString()), QDate(2024, 3, 5));
    ScratchDir dir;
    const QString path = dir.file("empty.pdf");
    // Without CAD results there is no CAD page.
    ASSERT_EQ(report.RenderToPdf(path), 2);
    EXPECT_EQ(TPrintFormatChkData::PageHeader(fixtureData(nullptr, QString()).Params, 1, 2), "KORVEL  1/2");
    const QString text = pdfText(path);
    if (text.isEmpty())
        GTEST_SKIP() << "pdftotext is not installed";
    EXPECT_TRUE(text.contains("KORVEL"));
    EXPECT_FALSE(text.contains("version"));
}

int main(int argc, char **argv)
{
    return korvel::test::runGuiTests<QApplication>(argc, argv);
}
