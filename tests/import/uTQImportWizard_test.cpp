// Tests of the wizard's logic without windows: preparation, step list, exclusion list, folder
// selection and the disk figures of the copy page.
#include <QDir>
#include <limits>
#include <gtest/gtest.h>

#include "ImportTestSupport.h"
#include "uTQImportWizard.h"

using namespace korvel::test;

namespace {

QString delivery(const QString &relative)
{
    return fixturePath(QStringLiteral("deliveries/") + relative);
}

class ImportWizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RunningInfo())
            CreateApplicationInfo(1);
        QDir().mkpath(m_dir.file("site"));
        QDir().mkpath(m_dir.file("work"));
        prompts = std::make_shared<TScriptedPrompts>();
        wizard.ConfigFolder = configPath();
        wizard.SiteFolder = m_dir.file("site");
        wizard.WorkFolder = m_dir.file("work");
        wizard.ProgramFolder = m_dir.path();
        wizard.Prompts = prompts;
        wizard.FreeSpaceProbe = [this](const QString &) { return freeBytes; };
    }

    QString site() const { return m_dir.file("site"); }

    TImportWizard wizard;
    std::shared_ptr<TScriptedPrompts> prompts;
    qint64 freeBytes = qint64(1) << 40;
    ScratchDir m_dir;
};

TEST(ActionSelectorItem, StatesSetTickAndEnabling)
{
    using T = TActionSelectorItem::TTick;
    struct TCase {
        int state;
        T tick;
        bool top;
        bool controls;
    } cases[] = {{5, T::Checked, true, true},    {6, T::Unchecked, true, true}, {7, T::Grayed, true, true},
                 {8, T::Checked, false, true},   {9, T::Unchecked, false, true}, {10, T::Grayed, false, true},
                 {11, T::Unchecked, false, false}};
    for (const TCase &c : cases) {
        TActionSelectorItem line;
        line.SetState(c.state);
        EXPECT_EQ(line.Tick(), c.tick) << c.state;
        EXPECT_EQ(line.TopEnabled(), c.top) << c.state;
        EXPECT_EQ(line.ControlsEnabled(), c.controls) << c.state;
        EXPECT_EQ(line.IsChecked(), c.tick != T::Unchecked) << c.state;
    }
    TActionSelectorItem line;
    line.SetHint(QStringLiteral("a#13b"));
    line.SetNumber(3);
    EXPECT_EQ(line.Explanation(), QStringLiteral("a\r\nb"));
    EXPECT_EQ(line.NumberText(), QStringLiteral("  3."));
    line.SetHint(QStringLiteral("  "));
    EXPECT_FALSE(line.ExplanationVisible());
}

TEST_F(ImportWizard, StepListFollowsTheOfferedChecks)
{
    ASSERT_TRUE(wizard.PrepareImport()) << wizard.LastError().toStdString();
    EXPECT_EQ(wizard.Caption(), QString::fromUtf8("成果品情報取込ウィザード"));
    EXPECT_EQ(wizard.Steps().Captions(), QStringList({QString::fromUtf8("メディア情報の取得"), QString::fromUtf8("XMLの解析"),
                                                      QString::fromUtf8("閲覧用データの作成"), QString::fromUtf8("終了")}));
    for (int i = 0; i < wizard.Steps().Count(); ++i)
        EXPECT_EQ(wizard.Steps().Line(i)->Number(), i + 1);
    // Both template files are in the site now; a second preparation keeps them.
    writeFile(QDir(site()).filePath("WORKINFO.XML"), "<site mine=\"1\"/>");
    TImportWizard again;
    again.ConfigFolder = configPath();
    again.SiteFolder = site();
    again.WorkFolder = m_dir.file("work");
    again.ImportKind = 1;
    again.DataCheckOffered = true;
    ASSERT_TRUE(again.PrepareImport());
    EXPECT_EQ(readFile(QDir(site()).filePath("WORKINFO.XML")), QByteArray("<site mine=\"1\"/>"));
    EXPECT_EQ(again.Steps().Captions(), QStringList({QString::fromUtf8("ファイルのコピー"), QString::fromUtf8("閲覧用データの作成"),
                                                     QString::fromUtf8("終了")}));
    EXPECT_TRUE(again.CopyChosen() == false);
}

TEST_F(ImportWizard, DataCheckWithoutRulesIsNotTicked)
{
    wizard.DataCheckOffered = true;
    ASSERT_TRUE(wizard.PrepareImport());
    ASSERT_TRUE(wizard.SetXmlFilePath("  " + delivery("construction-1medium/INDEX_C.XML") + " "));
    EXPECT_EQ(wizard.XmlFilePath(), delivery("construction-1medium/INDEX_C.XML"));
    ASSERT_GE(wizard.KindRows().size(), 3);
    while (wizard.CurrentPage() != TImportPage::Start)
        wizard.ActionPageNext();
    TActionSelectorItem *check = wizard.Steps().FindLine(QStringLiteral("ActionImportXmlDataCheck"));
    ASSERT_TRUE(check);
    EXPECT_EQ(check->State(), wizard.Domain()->DataCheckConfigExists() ? 5 : 11);
    EXPECT_EQ(wizard.Steps().FindLine(QStringLiteral("ActionImportXmlCadDataCheck")), nullptr);
}

TEST_F(ImportWizard, TheKindListShowsOneRowPerEntryTakenIn)
{
    ASSERT_TRUE(wizard.PrepareImport());
    auto manageNames = [&] {
        QStringList names;
        for (const TImportKindRow &row : wizard.KindRows())
            names << row.ManageName;
        return names;
    };
    auto u8 = [](const char *text) { return QString::fromUtf8(text); };
    // One medium: the version each XML declares, nothing for an XML not delivered; the folder
    // entries always.
    ASSERT_TRUE(wizard.SetXmlFilePath(delivery("construction-1medium/INDEX_C.XML")));
    EXPECT_EQ(manageNames(), QStringList({u8("工事管理ファイル（INDE_C04.DTD）"), u8("完成図面管理ファイル（DRAWF04.DTD）"),
                                          u8("デジタル写真管理ファイル（PHOTO05.DTD）"), u8("発注図フォルダ"), u8("打合せ簿フォルダ"),
                                          u8("施工計画書フォルダ"), u8("その他資料フォルダ"), u8("地質データフォルダ")}));
    // Two media: an XML not on the first may lie on the second, and is shown by its first version.
    ASSERT_TRUE(wizard.SetXmlFilePath(delivery("design-2media/MEDIA1/INDEX_D.XML")));
    EXPECT_EQ(manageNames(), QStringList({u8("業務管理ファイル（INDE_D06.DTD）"), u8("報告書管理ファイル（REP04.DTD）"),
                                          u8("図面管理ファイル（DRAW04.DTD）"), u8("デジタル写真管理ファイル（PHOTO05.DTD）"),
                                          u8("測量データフォルダ"), u8("地質データフォルダ")}));
}

TEST_F(ImportWizard, PageChecksStopOnTheirPage)
{
    ASSERT_TRUE(wizard.PrepareImport());
    wizard.ActionPageNext();
    ASSERT_EQ(wizard.CurrentPage(), TImportPage::Choice);
    try {
        wizard.ActionPageNext();
        FAIL();
    } catch (const TQError &e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8(kMsgSetXmlFile));
        EXPECT_EQ(e.FocusHandle(), FocusXmlFile);
    }
    // A file of no known kind: the error, naming the folder looked at and why, is shown, no
    // kind row is left to import, and the page's check says the same again.
    EXPECT_FALSE(wizard.SetXmlFilePath(delivery("reference-folder/REFDOCS/README.TXT")));
    const QString refusal = prompts->errors.last();
    EXPECT_TRUE(refusal.startsWith(QString::fromUtf8(kMsgNotImportTarget))) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(delivery("reference-folder/REFDOCS") + QString::fromUtf8("：管理ファイル")))
        << refusal.toStdString();
    try {
        wizard.ActionPageNext();
        FAIL();
    } catch (const TQError &e) {
        EXPECT_EQ(e.Message(), refusal);
        EXPECT_EQ(e.FocusHandle(), FocusXmlFile);
    }
    ASSERT_TRUE(wizard.SetXmlFilePath(delivery("design-2media/MEDIA1/INDEX_D.XML")));
    for (TImportKindRow &row : wizard.KindRows())
        row.Ticked = false;
    try {
        wizard.ActionPageNext();
        FAIL();
    } catch (const TQError &e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8(kMsgChooseTarget));
    }
    wizard.KindRows()[0].Ticked = true;
    wizard.ActionPageNext();
    ASSERT_EQ(wizard.CurrentPage(), TImportPage::SetFile);

    // 650 MB for each of two media; copying needs the space, registering does not.
    EXPECT_EQ(TImportWizard::FormatMegabytes(wizard.RequiredSpace()), QStringLiteral("1,300 "));
    freeBytes = qint64(1000) * 1024 * 1024;
    wizard.SetCopyChosen(true);
    EXPECT_TRUE(wizard.ShowsSpaceWarning());
    EXPECT_THROW(wizard.ActionPageNext(), TQError);
    wizard.SetCopyChosen(false);
    EXPECT_FALSE(wizard.ShowsSpaceWarning());
    struct TSize {
        const char *typed;
        const char *kept;
    } sizes[] = {{"", "0"}, {"abc", "650"}, {"-5", "650"}, {" 4700 ", "4700"}};
    for (const TSize &s : sizes) {
        wizard.SetMediaSizeText(QString::fromLatin1(s.typed));
        EXPECT_EQ(wizard.MediaSizeText(), QString::fromLatin1(s.kept)) << s.typed;
    }
    // A huge media size saturates instead of wrapping to a negative need.
    for (const char *huge : {"999999999999999999", "8796093022208"}) {
        wizard.SetMediaSizeText(QString::fromLatin1(huge));
        EXPECT_EQ(wizard.RequiredSpace(), std::numeric_limits<qint64>::max()) << huge;
        wizard.SetCopyChosen(true);
        EXPECT_TRUE(wizard.ShowsSpaceWarning()) << huge;
    }
    wizard.SetMediaSizeText(QStringLiteral("0"));
    wizard.SetCopyChosen(true);
    wizard.ActionPageNext();
    ASSERT_EQ(wizard.CurrentPage(), TImportPage::CadSet);

    // No drawing kind enabled blocks the page; enabling one saves the site's DRAWFINF.XML.
    TCustomXmlDocument &types = wizard.WorkTypeDocument();
    wizard.SetWorkTypeChecked(types.DocumentElement(), false);
    EXPECT_THROW(wizard.ActionPageNext(), TQError);
    const TDomNode kind = SelectNode(types, QString::fromUtf8("//lf[@name='図面種類' and @code='PL']"));
    wizard.SetWorkTypeChecked(kind, true);
    EXPECT_EQ(kind.ParentNode().GetAttribute("enable"), QStringLiteral("y"));
    EXPECT_EQ(types.DocumentElement().GetAttribute("enable"), QStringLiteral("d"));
    wizard.ActionPageNext();
    EXPECT_EQ(wizard.CurrentPage(), TImportPage::Start);
    TCustomXmlDocument saved;
    saved.LoadFromFile(QDir(site()).filePath("DRAWFINF.XML"));
    const ICustomNodeListPtr enabled = SelectNodes(saved, QString::fromUtf8("//lf[@enable='y' and @name='図面種類']"));
    ASSERT_TRUE(enabled);
    EXPECT_EQ(enabled->GetCount(), 1);
}

TEST_F(ImportWizard, ExclusionListAndFolderSelection)
{
    wizard.ImportKind = 4;
    ASSERT_TRUE(wizard.PrepareImport());
    EXPECT_TRUE(wizard.CopyChosen());
    EXPECT_EQ(wizard.Caption(), QString::fromUtf8("フォルダ情報取込ウィザード"));
    EXPECT_TRUE(wizard.AddExclusionFilter(QStringLiteral(" .tmp ")));
    EXPECT_FALSE(wizard.AddExclusionFilter(QStringLiteral("*.TMP")));
    EXPECT_FALSE(wizard.AddExclusionFilter(QStringLiteral("   ")));
    EXPECT_TRUE(wizard.ExclusionList().contains(QStringLiteral("*.tmp")));
    EXPECT_TRUE(wizard.RemoveExclusionFilter(QStringLiteral("*.TMP")));
    EXPECT_FALSE(wizard.ExclusionList().contains(QStringLiteral("*.tmp")));
    const QStringList lines = {QStringLiteral("*.bak"), QStringLiteral("Thumbs.db")};
    EXPECT_FALSE(TImportWizard::PassesExclusion(lines, QStringLiteral("A.BAK")));
    EXPECT_FALSE(TImportWizard::PassesExclusion(lines, QStringLiteral("THUMBS.DB")));
    EXPECT_TRUE(TImportWizard::PassesExclusion(lines, QStringLiteral("A.BAKX")));
    EXPECT_TRUE(TImportWizard::PassesExclusion(lines, QStringLiteral("BAK")));

    wizard.ActionPageNext();
    ASSERT_EQ(wizard.CurrentPage(), TImportPage::SelectDir);
    EXPECT_THROW(wizard.ActionPageNext(), TQError);
    wizard.SelectFolder(delivery("reference-folder/REFDOCS"));
    TVirtualMediaDataSauce &media = *wizard.Domain()->GetVirtualMedia();
    const TDomNode bak = SelectNode(media, "//a[@name='MEMO0001.BAK']");
    EXPECT_EQ(bak.GetAttribute("f"), QStringLiteral("n"));
    const qint64 all = wizard.SelectedFolderSize();
    EXPECT_GT(all, 0);
    // Sizes add up in 64 bits; an unticked folder takes its files out.
    TDomNode readme = SelectNode(media, "//a[@name='README.TXT']");
    const qint64 readmeSize = readme.GetAttribute("s").toLongLong();
    readme.SetAttribute("s", QStringLiteral("5000000000"));
    EXPECT_EQ(wizard.SelectedFolderSize(), all - readmeSize + 5000000000LL);
    const TDomNode memo = SelectNode(media, "//a[@name='MEMO' and @type='1']");
    wizard.SetFolderEntryChecked(memo, false);
    EXPECT_EQ(SelectNode(media, "//a[@name='MEMO0001.TXT']").GetAttribute("f"), QStringLiteral("n"));
    EXPECT_LT(wizard.SelectedFolderSize(), all - readmeSize + 5000000000LL);
    // Ticking a file ticks its folder again.
    wizard.SetFolderEntryChecked(SelectNode(media, "//a[@name='MEMO0001.TXT']"), true);
    EXPECT_EQ(memo.GetAttribute("f"), QStringLiteral("y"));
    wizard.ActionPageNext();
    EXPECT_EQ(wizard.CurrentPage(), TImportPage::SetFile);
    EXPECT_EQ(wizard.RequiredSpace(), wizard.SelectedFolderSize());
}

// A folder whose walk stopped is refused again by the page's check with the same reason: the
// part listed before the stop is never imported.
TEST_F(ImportWizard, AFolderRefusedMidwayIsRefusedAgainOnGoingOn)
{
    ScratchDir dir;
    const QString chosen = dir.file("chosen");
    ASSERT_TRUE(writeFile(chosen + "/A/a.txt", "a"));
    ASSERT_TRUE(writeFile(chosen + "/B/b.txt", "b"));
    ASSERT_TRUE(writeFile(chosen + "/b/c.txt", "c")); // a letter-case twin of B, found after A

    wizard.ImportKind = 4;
    ASSERT_TRUE(wizard.PrepareImport());
    wizard.ActionPageNext();
    ASSERT_EQ(wizard.CurrentPage(), TImportPage::SelectDir);
    QString refusal;
    try {
        wizard.SelectFolder(chosen);
        FAIL();
    } catch (const TQError &e) {
        refusal = e.Message();
    }
    EXPECT_TRUE(refusal.contains(chosen + "/B]")) << refusal.toStdString();
    try {
        wizard.ActionPageNext();
        FAIL();
    } catch (const TQError &e) {
        EXPECT_EQ(e.Message(), refusal);
        EXPECT_EQ(e.FocusHandle(), FocusFolder);
    }
    EXPECT_EQ(wizard.CurrentPage(), TImportPage::SelectDir);
    // Another folder, taken whole, goes on.
    ASSERT_TRUE(QDir(chosen + "/b").removeRecursively());
    wizard.SelectFolder(chosen);
    wizard.ActionPageNext();
    EXPECT_EQ(wizard.CurrentPage(), TImportPage::SetFile);
}

TEST_F(ImportWizard, PreparationFailsWithoutTemplates)
{
    wizard.ConfigFolder = m_dir.file("work");
    EXPECT_FALSE(wizard.PrepareImport());
    EXPECT_EQ(wizard.LastError(), QString::fromUtf8("SITE.XMLファイルがCONFIGフォルダに有りません。"));
    EXPECT_EQ(prompts->errors, QStringList({wizard.LastError()}));
}

} // namespace
