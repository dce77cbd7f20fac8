#include "FormsTestSupport.h"
#include "uTFrmVersion.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>

using namespace korvel::test;

namespace {

class VersionPageTest : public ProgramFixture {
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        CreateInfo(3);
        infoFolder = scratch.file("info");
        writeFile(infoFolder + "/VRHISTOR.DT", toCp932(QString::fromUtf8("履歴の一行目\r\n～①＼の二行目\r\n")));
        writeFile(infoFolder + "/vrfq.dt", toCp932(QString::fromUtf8("Q＆A の本文")));
    }
    QString memoAt(TTFrmVersion &page, int tab)
    {
        page.TTubInfo->setCurrentIndex(tab);
        return page.TMemoInfo->toPlainText();
    }
    QString infoFolder;
};

const QString kMissing = QString::fromUtf8("情報ファイルが有りません。");

} // namespace

TEST_F(VersionPageTest, NameLabelAndTabs)
{
    TTFrmVersion page;
    EXPECT_EQ(page.TLblAppName->text(), QStringLiteral("Pondal Pro   version 1.2.0"));
    EXPECT_TRUE(page.TLblLegalNotice->text().isEmpty()); // edition 3 has no legal notice
    ASSERT_EQ(page.TTubInfo->count(), 4);
    EXPECT_EQ(page.TTubInfo->tabText(0), QString::fromUtf8("修正履歴"));
    EXPECT_EQ(page.TTubInfo->tabText(1), QString::fromUtf8("今後の予定"));
    EXPECT_EQ(page.TTubInfo->tabText(2), QString::fromUtf8("Q＆A"));
    EXPECT_EQ(page.TTubInfo->tabText(3), QString::fromUtf8("起動中の情報"));
    EXPECT_EQ(page.TTubInfo->currentIndex(), 0);
    EXPECT_TRUE(page.TMemoInfo->isReadOnly());
    EXPECT_EQ(page.TMemoInfo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(page.TLblGLDPNG->text().contains(QStringLiteral("zlib")));
}

TEST_F(VersionPageTest, InformationFilesReadAsCp932AndMissingOneSaysSo)
{
    for (const QString &folder : {infoFolder, infoFolder + "/"}) {
        TTFrmVersion page;
        page.SetInfoFolder(folder);
        EXPECT_EQ(page.TMemoInfo->toPlainText(), QString::fromUtf8("履歴の一行目\n～①＼の二行目"));
        EXPECT_EQ(memoAt(page, 1), kMissing);
        EXPECT_EQ(memoAt(page, 2), QString::fromUtf8("Q＆A の本文")); // found whatever its letter case
        EXPECT_EQ(memoAt(page, 0), QString::fromUtf8("履歴の一行目\n～①＼の二行目"));
    }
    TTFrmVersion nowhere;
    nowhere.SetInfoFolder(scratch.file("none"));
    EXPECT_EQ(nowhere.TMemoInfo->toPlainText(), kMissing);
}

TEST_F(VersionPageTest, RunningInformationAsItStandsAtEachSelection)
{
    auto log = std::make_shared<TApplicatioRunningInfo>();
    log->AddInfo(QStringLiteral("first"));
    TTFrmVersion page;
    page.SetRunningInfo(log);
    page.SetInfoFolder(infoFolder);
    EXPECT_EQ(memoAt(page, 3), QStringLiteral("Info:1=first"));
    log->AddError(QStringLiteral("second\r\nline"));
    EXPECT_EQ(memoAt(page, 3), QStringLiteral("Info:1=first")); // unchanged until selected again
    memoAt(page, 0);
    EXPECT_EQ(memoAt(page, 3), QStringLiteral("Info:1=first\nError:1=second\nline"));

    TTFrmVersion withoutLog;
    withoutLog.SetInfoFolder(infoFolder);
    EXPECT_TRUE(memoAt(withoutLog, 3).isEmpty());
}

TEST_F(VersionPageTest, ShippedInformationFilesDescribeThisProgram)
{
    TTFrmVersion page;
    page.SetInfoFolder(configPath());
    for (int tab = 0; tab < 3; ++tab) {
        const QString text = memoAt(page, tab);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Pondal Pro"))) << tab;
        EXPECT_FALSE(text.contains(QChar::ReplacementCharacter)) << tab;
        EXPECT_FALSE(text.contains(QLatin1Char('?'))) << tab; // every character is in CP932
    }
}

KORVEL_GUITEST_MAIN()
