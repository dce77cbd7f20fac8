/*
 * Tests the version page: its name label and four tabs, the information files it reads from a
 * folder as CP932 (with a fixed message when one is missing), the running-information tab filled
 * from a shared log, and each edition's shipped texts. The fixture sets up edition 3 and writes a
 * history file and a Q&A file into a scratch folder. It writes no file for tab 1. memoAt selects a
 * tab and reads the memo, so every check goes through a tab change.
 */
#include "FormsTestSupport.h"
#include "uTFrmVersion.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <vector>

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
        // Lower-case name, while the history file is upper case, so the lookup must ignore letter
        // case.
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
    // A folder with or without a trailing slash must give the same texts.
    for (const QString &folder : {infoFolder, infoFolder + "/"}) {
        TTFrmVersion page;
        page.SetInfoFolder(folder);
        EXPECT_EQ(page.TMemoInfo->toPlainText(), QString::fromUtf8("履歴の一行目\n～①＼の二行目"));
        EXPECT_EQ(memoAt(page, 1), kMissing);
        EXPECT_EQ(memoAt(page, 2), QString::fromUtf8("Q＆A の本文")); // found whatever its letter case
        EXPECT_EQ(memoAt(page, 0), QString::fromUtf8("履歴の一行目\n～①＼の二行目"));
    }
    // A folder that does not exist shows the missing message already on the first tab.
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
    // Selecting another tab and then tab 3 again is what rereads the log.
    memoAt(page, 0);
    // An error's CRLF inside its text comes out as one newline after its "Error:1=" prefix.
    EXPECT_EQ(memoAt(page, 3), QStringLiteral("Info:1=first\nError:1=second\nline"));

    TTFrmVersion withoutLog;
    withoutLog.SetInfoFolder(infoFolder);
    // Without a log the tab stays empty rather than showing the missing message.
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

TEST_F(VersionPageTest, EachEditionsTextsDescribeOnlyWhatItShows)
{
    // The shipped texts of each edition: its own name and version, the editors and the login only
    // where the edition shows them (the table editor in edition 1, the management editor and the
    // login with accounts in editions 4 and 6), the check viewer reached as the edition reaches it.
    const struct {
        int edition;
        const char *name;
        std::vector<const char *> shown;
        std::vector<const char *> hidden;
    } editions[] = {
        {1, "Osmer Viewer", {"XML表エディタ"}, {"管理情報エディタ", "ログイン", "パスワード"}},
        {2, "Pondal Viewer", {}, {"エディタ", "ログイン", "パスワード", "チェック結果"}},
        {3, "Pondal Pro", {"確認画面", "チェック結果を確認する"}, {"エディタ", "ログイン", "パスワード", "データチェック結果」ボタン"}},
        {4, "Mirelkan", {"管理情報エディタ", "ログイン", "パスワード", "データチェック結果」ボタン"}, {"XML表エディタ"}},
        {5, "Trebon 成果チェック", {"確認画面"}, {"エディタ", "ログイン", "パスワード"}},
        {6, "Trebon 成果管理", {"管理情報エディタ", "ログイン", "パスワード"}, {"XML表エディタ"}},
    };
    for (const auto &e : editions) {
        SCOPED_TRACE(e.edition);
        // The edition is switched before the page is built, so configPath() is read for that
        // edition's texts.
        CreateInfo(e.edition);
        TTFrmVersion page;
        page.SetInfoFolder(configPath());
        QString all;
        for (int tab = 0; tab < 3; ++tab) {
            const QString text = memoAt(page, tab);
            // The name must be followed by a space, so the check tells one name from another that
            // merely starts with it.
            EXPECT_TRUE(text.startsWith(QString::fromUtf8(e.name) + QLatin1Char(' '))) << tab << text.left(40).toStdString();
            EXPECT_FALSE(text.contains(QChar::ReplacementCharacter)) << tab;
            EXPECT_FALSE(text.contains(QLatin1Char('?'))) << tab;
            all += text;
        }
        // Only the history tab has to carry the version string.
        EXPECT_TRUE(memoAt(page, 0).contains(QStringLiteral("version ") + ApplicationInfo()->GetVersion()));
        for (const char *word : e.shown)
            EXPECT_TRUE(all.contains(QString::fromUtf8(word))) << word;
        // Hidden words are searched in all three tabs joined, so none may appear in any of them.
        for (const char *word : e.hidden)
            EXPECT_FALSE(all.contains(QString::fromUtf8(word))) << word;
    }
}

KORVEL_GUITEST_MAIN()
