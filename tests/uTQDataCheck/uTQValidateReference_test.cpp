// Conditional ("j"), medium ("b"), external-document ("x") and code-list ("r") rules.
#include <gtest/gtest.h>

#include <QDir>

#include "TestSupport.h"
#include "ValidateTestSupport.h"
#include "uTQImportList.h"
#include "uTQValidateReference.h"
#include "uTQXml.h"

using korvel::test::ScratchDir;
using korvel::test::writeFile;

using datachecktest::expectOutcomes;
using datachecktest::Outcome;

namespace {

// Wraps QString::fromUtf8 so that expected texts written as UTF-8 literals, such as the Japanese
// check names, compare as QStrings.
QString U(const char *s)
{
    return QString::fromUtf8(s);
}

// Every test built on this fixture checks nodes of one small document and shares one run context.
// Rules reach a sibling of the checked v node through relative paths such as "../kind" or "../no".
class ReferenceRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // p and q carry kinds A and C, which trigger or miss the conditional groups. r carries the
        // same text as the context's TimeStamp. s and t carry 1 and 2, which the "#x../no" medium
        // cases read as medium numbers.
        doc.LoadFromXML(QString::fromUtf8(R"(<root>
            <p><kind>A</kind><v/></p>
            <q><kind>C</kind><v/></q>
            <r><kind>STAMP</kind><v/></r>
            <s><no>1</no><v/></s>
            <t><no>2</no><v/></t>
            </root>)"));
        // Because r's kind matches this stamp, the "#u" and "#b" cases below treat r/v differently
        // from p/v and q/v.
        context->TimeStamp = QStringLiteral("STAMP");
    }
    // Resolves the XPath relative to the root element, so "p/v" means root/p/v.
    TDomNode at(const char *xpath) { return doc.DocumentElement().SelectSingleNode(QString::fromUtf8(xpath)); }

    TXMLDocument doc;
    // The context is held by shared pointer, so a rule built earlier sees later changes to
    // VirtualMedia or Documents made through the same context.
    TCheckRunContextPtr context = std::make_shared<TCheckRunContext>();
};

// These are the expected message when a required conditional value is empty, the message when a
// value lies outside its allowed group, and the hint asking for input.
const char *const kNotEntered = "条件つき項目が入力されていません。";
const char *const kWrongValue = "条件つき項目が入力されていますが、規定の値が入力されていません。";
const char *const kEnter = "値を入力してください。";

} // namespace

// --- "j" -------------------------------------------------------------------------------------

TEST_F(ReferenceRules, ConditionalRequiredValue)
{
    // The rule text is the reference path, then "||" and the trigger groups, then "||" and the
    // target groups; "#i" demands input. p's kind A is in (A|B), so an empty p/v fails and "x"
    // passes. q's kind C triggers nothing, so an empty value passes.
    TValidateSubModo rule("../kind||(A|B)||(#i)", context);
    EXPECT_EQ(rule.GetCheckName(), U("条件付規定値検証"));
    EXPECT_TRUE(rule.IsRequiredRule());
    expectOutcomes(rule, at("p/v"), {{"", false, kNotEntered, kEnter, ""}, {"x", true, "", "", ""}});
    expectOutcomes(rule, at("q/v"), {{"", true, "", "", ""}});
}

TEST_F(ReferenceRules, ConditionalMustBeEmptyWhenTheReferenceIsMissing)
{
    // On r/v a filled value fails with the "not needed" message, while an empty one passes. The
    // last reported text shows "#ms" expanded from the trigger group (X|Y) to X･Y. p/v, whose kind
    // is A, accepts the same value.
    TValidateSubModo rule("#u../kind||(X|Y)||(#u#msのときは不要)", context);
    expectOutcomes(rule, at("r/v"), {{"x", false, "入力は不要です。", "x", "X･Yのときは不要"}, {"", true, "", "", ""}});
    expectOutcomes(rule, at("p/v"), {{"x", true, "", "", ""}});
}

TEST_F(ReferenceRules, ConditionalAllowedValuesAndGroupPairs)
{
    // Trigger and target groups pair by position: (A) goes with (1|2) and (C) with (3). For p, 1
    // passes and 3 fails, with the allowed text "1|2" reported. For q it is the reverse, with "3"
    // reported.
    TValidateSubModo allowed("../kind||(A)(C)||(1|2)(3)", context);
    expectOutcomes(allowed, at("p/v"), {{"1", true, "", "", ""}, {"3", false, kWrongValue, "3", "1|2"}});
    expectOutcomes(allowed, at("q/v"), {{"3", true, "", "", ""}, {"1", false, kWrongValue, "1", "3"}});

    // More trigger groups than target groups: no pair decides, the rule fails.
    TValidateSubModo shortTargets("../kind||(X)(Y)||(#i)", context);
    // Even p, whose kind A is in neither trigger group, fails here with the not-entered message.
    expectOutcomes(shortTargets, at("p/v"), {{"", false, kNotEntered, kEnter, ""}});
    // Without target groups every value whose condition holds fails.
    TValidateSubModo noTargets("../kind||(A)||", context);
    // With no target group, the reported allowed-values text is empty as well.
    expectOutcomes(noTargets, at("p/v"), {{"x", false, kWrongValue, "", ""}});
}

TEST_F(ReferenceRules, ConditionalIsMatchAndDeliveredReference)
{
    // The "#IsMatch(...)" prefix adds a test on the reference ahead of the groups. p, with kind A,
    // must be filled; q, with kind C, passes when empty.
    TValidateSubModo match("#IsMatch(../kind,1,1,A|B)../kind||(A)||(#i)", context);
    expectOutcomes(match, at("p/v"), {{"", false, kNotEntered, kEnter, ""}});
    expectOutcomes(match, at("q/v"), {{"", true, "", "", ""}});

    // With "#b", p/v still demands input although its kind A is not Z, while r/v, whose kind
    // equals the stamp, passes when empty.
    TValidateSubModo delivered("#b../kind||(Z)||(#i)", context);
    expectOutcomes(delivered, at("p/v"), {{"", false, kNotEntered, kEnter, ""}});
    expectOutcomes(delivered, at("r/v"), {{"", true, "", "", ""}});

    // Too few IsMatch arguments make Validate throw instead of returning false. Node and value are
    // set by hand here because expectOutcomes is not used.
    TValidateSubModo broken("#IsMatch(../kind,1)||(A)||(#i)", context);
    broken.SetNode(at("p/v"));
    broken.SetValue("");
    EXPECT_ANY_THROW(broken.Validate());
}

// --- "b" -------------------------------------------------------------------------------------

namespace {

// A media list as an import of a lower-cased mount records it.
std::shared_ptr<TVirtualMediaDataSauce> mediaList()
{
    // Medium 1 stores its folder as lowercase "drawing" and holds PHOTO/PIC/P0000001.JPG. Medium 2
    // holds DRAWING/D002.P21. Entries with children are the folders and the leaves are the files.
    auto media = std::make_shared<TVirtualMediaDataSauce>();
    media->LoadFromXML(QString::fromUtf8(R"(<?xml version="1.0" encoding="shift_jis"?><virtualmedia>
        <media no="1" path="/mnt/cdrom" loc="">
          <a name="drawing" type="1" copy="no" id="1" f=""><a name="d001.p21" type="0" copy="no" id="0" s="1" t="2004-01-01" f=""/></a>
          <a name="PHOTO" type="1" copy="no" id="2" f=""><a name="PIC" type="1" copy="no" id="3" f=""><a name="P0000001.JPG" type="0" copy="no" id="0" s="1" t="2004-01-01" f=""/></a></a>
        </media>
        <media no="2" path="/mnt/cdrom2" loc="">
          <a name="DRAWING" type="1" copy="no" id="4" f=""><a name="D002.P21" type="0" copy="no" id="0" s="1" t="2004-01-01" f=""/></a>
        </media></virtualmedia>)"));
    return media;
}

} // namespace

TEST_F(ReferenceRules, MediumRuleFindsDeliveredFilesWhateverTheirCase)
{
    // The list is assigned before any rule is built and stays in place for every case in the loop.
    context->VirtualMedia = mediaList();
    // The rule text is a medium number and then folder names, separated by "|". 1 looks only in
    // medium 1, while 0 and x find D002.P21 on medium 2. A rule with no folder checks the value as
    // a folder name. "#x../no" takes the medium number from the sibling no, so s finds the file
    // and t, on medium 2, does not. "0||/" makes "/" the separator inside values. A value
    // containing ".." is not resolved and fails, and an empty value passes. Failure details begin
    // "メディア:N" when one medium is named and with a blank otherwise.
    struct Case {
        const char *rule;
        const char *node;
        Outcome outcome;
    } cases[] = {
        {"1|DRAWING", "p/v", {"D001.P21", true, "", "", ""}},
        {"1|DRAWING", "p/v", {"d001.P21", true, "", "", ""}},
        {"1|DRAWING", "p/v", {"D002.P21", false, "ファイルが有りません。", "メディア:1 \\DRAWING\\D002.P21", ""}},
        {"0|DRAWING", "p/v", {"D002.P21", true, "", "", ""}},
        {"0|DRAWING", "p/v", {"D009.P21", false, "ファイルが有りません。", " \\DRAWING\\D009.P21", ""}},
        {"x|DRAWING", "p/v", {"D002.P21", true, "", "", ""}},
        {"1", "p/v", {"DRAWING", true, "", "", ""}},
        {"1", "p/v", {"MEET", false, "フォルダが有りません。", "", ""}},
        {"#x../no|PHOTO|PIC", "s/v", {"P0000001.JPG", true, "", "", ""}},
        {"#x../no|PHOTO|PIC", "t/v", {"P0000001.JPG", false, "ファイルが有りません。", "メディア:2 \\PHOTO\\PIC\\P0000001.JPG", ""}},
        {"0||/", "p/v", {"PHOTO/PIC", true, "", "", ""}},
        {"0||/", "p/v", {"PHOTO/DRA", false, "フォルダが有りません。", "", ""}},
        {"1|DRAWING", "p/v", {"..\\..\\drawing\\d001.p21", false, "ファイルが有りません。", "メディア:1 \\DRAWING\\..\\..\\drawing\\d001.p21", ""}},
        {"1|DRAWING", "p/v", {"", true, "", "", ""}},
    };
    for (const Case &c : cases) {
        // The trace labels failures with the rule text, because several cases share one rule.
        SCOPED_TRACE(c.rule);
        // A fresh rule is built per case, but all of them share the context and its media index.
        TValidateBeginDirectory rule(QString::fromUtf8(c.rule), context);
        EXPECT_EQ(rule.GetCheckName(), U("ファイル存在確認検証"));
        expectOutcomes(rule, at(c.node), {c.outcome});
    }
    // Without a media list nothing is found.
    context->VirtualMedia.reset();
    // With the list gone, the same case-insensitive hit on D001.P21 from the first case now fails.
    TValidateBeginDirectory rule("1|DRAWING", context);
    expectOutcomes(rule, at("p/v"), {{"D001.P21", false, "ファイルが有りません。", "メディア:1 \\DRAWING\\D001.P21", ""}});
}

TEST(DeliveredFileNames, OnlyValuesThatCanNameAFileAreTakenForOne)
{
    // A value passes when, after trimming, it has a stem, a last dot and a short ASCII extension,
    // and contains no blank, separator or colon. One to three characters after the dot pass, while
    // five (ver7a) fail.
    const struct {
        const char *value;
        bool name;
    } cases[] = {
        {"M001_01.pdf", true},
        {"P0000001.JPG", true},
        {"  O002_02.pdf  ", true},          // read trimmed
        {"着手時協議ﾁｪｯｸｼｰﾄ01.pdf", true},  // a Japanese name is a name (only its field says it is a title)
        {"archive.tar.gz", true},           // the last dot counts
        {"DATA.P21", true},
        {"A.1", true},
        {"taro@hokushin.jp", false},        // an e-mail address
        {"DRAWSOFT.ver7a", false},          // five characters after the dot: a version
        {"第2回 v1.5", false},              // a blank
        {"着手時協議　01.pdf", false},       // an ideographic blank
        {"PDF 1.7", false},
        {"README", false},                  // no extension
        {"file.", false},
        {".pdf", false},                    // no stem
        {"M001.ｐｄｆ", false},             // full-width letters are no extension
        {"ORG/M001.pdf", false},            // a separator
        {"ORG\\M001.pdf", false},
        {"a:b.pdf", false},
        {"", false},
        {"   ", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CanNameDeliveredFile(QString::fromUtf8(c.value)), c.name) << c.value;
    // Here 252 characters plus ".pdf" gives 256 characters and is rejected, while 251 plus ".pdf"
    // gives 255 and is accepted.
    EXPECT_FALSE(CanNameDeliveredFile(QString(252, QLatin1Char('a')) + QStringLiteral(".pdf")));
    EXPECT_TRUE(CanNameDeliveredFile(QString(251, QLatin1Char('a')) + QStringLiteral(".pdf")));
}

TEST_F(ReferenceRules, MediumRuleForNamesOnlyPassesValuesThatNameNoFile)
{
    // "n" after the separator: a value that cannot be a file's name is not looked for; the others are.
    context->VirtualMedia = mediaList();
    // The fields after "||" are the separator "\\" and then the option. "n" skips values that
    // CanNameDeliveredFile rejects, while "x" or no option looks every value up. A trailing
    // ideographic blank is dropped before the lookup, so D001.P21 is still found and D009.P21 is
    // still reported without the blank.
    const struct {
        const char *rule;
        Outcome outcome;
    } cases[] = {
        {"0|DRAWING||\\||n", {"D001.P21", true, "", "", ""}},
        {"0|DRAWING||\\||n", {"D009.P21", false, "ファイルが有りません。", " \\DRAWING\\D009.P21", ""}},
        {"0|DRAWING||\\||n", {"taro@hokushin.jp", true, "", "", ""}},
        {"0|DRAWING||\\||n", {"DRAWSOFT.ver7a", true, "", "", ""}},
        {"0|DRAWING||\\||n", {"PDF 1.7", true, "", "", ""}},
        {"0|DRAWING||\\||n", {"README", true, "", "", ""}},
        // Blanks at the ends (an ideographic one is not trimmed on reading) are set aside.
        {"0|DRAWING||\\||n", {"D001.P21　", true, "", "", ""}},
        {"0|DRAWING||\\||n", {"D009.P21　", false, "ファイルが有りません。", " \\DRAWING\\D009.P21", ""}},
        // Without it every value is looked for, as before.
        {"0|DRAWING", {"taro@hokushin.jp", false, "ファイルが有りません。", " \\DRAWING\\taro@hokushin.jp", ""}},
        {"0|DRAWING||\\||x", {"DRAWSOFT.ver7a", false, "ファイルが有りません。", " \\DRAWING\\DRAWSOFT.ver7a", ""}},
    };
    for (const auto &c : cases) {
        // The trace holds the value too, because every case in this table repeats its rule text.
        SCOPED_TRACE(std::string(c.rule) + " " + c.outcome.value);
        TValidateBeginDirectory rule(QString::fromUtf8(c.rule), context);
        expectOutcomes(rule, at("p/v"), {c.outcome});
    }
}

// "#s" after the separator: the file is looked for in the folder and in each subfolder the document
// declares; a name written with its subfolder must name a declared one; "|||" gives other places.
TEST_F(ReferenceRules, MediumRuleLooksInDeclaredSubfoldersAndOtherPlaces)
{
    // DRAWINGF holds one file directly and subfolders SUB01, lowercase sub03/DEEP and OTHER.
    // DRAWINGS is its sibling.
    auto media = std::make_shared<TVirtualMediaDataSauce>();
    media->LoadFromXML(QString::fromUtf8(R"(<virtualmedia><media no="1" path="/m" loc="">
        <a name="DRAWINGF" type="1" id="1"><a name="001C0PLZ.P21" type="0" id="0"/>
          <a name="SUB01" type="1" id="2"><a name="005C0CSZ.P21" type="0" id="0"/></a>
          <a name="sub03" type="1" id="3"><a name="DEEP" type="1" id="4"><a name="009C0CSZ.P21" type="0" id="0"/></a></a>
          <a name="OTHER" type="1" id="5"><a name="007C0CSZ.P21" type="0" id="0"/></a></a>
        <a name="DRAWINGS" type="1" id="6"><a name="D0001.P21" type="0" id="0"/></a>
        </media></virtualmedia>)"));
    context->VirtualMedia = media;
    TXMLDocument drawing;
    // The document declares SUB01, SUB03/DEEP (found although the medium spells it sub03) and
    // STAMP. STAMP equals the fixture's TimeStamp and is left out of the subfolder list in the
    // failure message below.
    drawing.LoadFromXML(QString::fromUtf8(R"(<drawingdata><共通情報>
        <サブフォルダ><追加サブフォルダ名称>SUB01</追加サブフォルダ名称></サブフォルダ>
        <サブフォルダ><追加サブフォルダ名称>SUB03/DEEP</追加サブフォルダ名称></サブフォルダ>
        <サブフォルダ><追加サブフォルダ名称>STAMP</追加サブフォルダ名称></サブフォルダ>
        </共通情報><図面情報><図面ファイル名/></図面情報></drawingdata>)"));
    // The checked node lives in this drawing document, not in the fixture's one.
    const TDomNode name = drawing.DocumentElement().SelectSingleNode(QString::fromUtf8("図面情報/図面ファイル名"));
    const char *const declared = "0|DRAWINGF||\\||#s/*/共通情報/サブフォルダ/追加サブフォルダ名称";
    // A bare name is found in DRAWINGF or in any declared subfolder. A name written with a
    // subfolder may use "\\" or "/", and it fails when the file is not in that exact place, as
    // with SUB01\001C0PLZ.P21. A value containing ".." is not resolved. With "|||" alternatives,
    // "*" as a folder matches any subfolder, so 007C0CSZ.P21 in OTHER passes. When no alternative
    // finds the value, the first one's path "\\DRAWINGF\\*\\..." is reported.
    const struct {
        const char *rule;
        Outcome outcome;
    } cases[] = {
        {declared, {"001C0PLZ.P21", true, "", "", ""}},
        {declared, {"005C0CSZ.P21", true, "", "", ""}},
        {declared, {"009C0CSZ.P21", true, "", "", ""}},
        {declared, {"SUB01\\005C0CSZ.P21", true, "", "", ""}},
        {declared, {"SUB03/DEEP/009C0CSZ.P21", true, "", "", ""}},
        // In a folder the document does not declare: not looked for there, and named as such when
        // written in.
        {declared, {"007C0CSZ.P21", false, "ファイルが有りません。",
                    " \\DRAWINGF\\007C0CSZ.P21（宣言されたサブフォルダ SUB01、SUB03\\DEEP にも有りません）", ""}},
        {declared, {"OTHER\\007C0CSZ.P21", false, "サブフォルダが宣言されていません。", "OTHER",
                    "サブフォルダ名をサブフォルダ（追加サブフォルダ名称）に記入してください。"}},
        {declared, {"SUB01\\001C0PLZ.P21", false, "ファイルが有りません。", " \\DRAWINGF\\SUB01\\001C0PLZ.P21", ""}},
        {declared, {"..\\DRAWINGS\\D0001.P21", false, "ファイルが有りません。", " \\DRAWINGF\\..\\DRAWINGS\\D0001.P21", ""}},
        // Without "#s" the subfolders are not looked in.
        {"0|DRAWINGF", {"005C0CSZ.P21", false, "ファイルが有りません。", " \\DRAWINGF\\005C0CSZ.P21", ""}},
        // Alternatives: any place holds it; the first place's finding when none does.
        {"0|DRAWINGF|*||\\||n|||0|DRAWINGS|*||\\||n", {"D0001.P21", true, "", "", ""}},
        {"0|DRAWINGF|*||\\||n|||0|DRAWINGS|*||\\||n", {"007C0CSZ.P21", true, "", "", ""}},
        {"0|DRAWINGF|*||\\||n|||0|DRAWINGS|*||\\||n",
         {"D0009.P21", false, "ファイルが有りません。", " \\DRAWINGF\\*\\D0009.P21", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + c.outcome.value);
        TValidateBeginDirectory rule(QString::fromUtf8(c.rule), context);
        expectOutcomes(rule, name, {c.outcome});
    }
    // Returns the text after the last "\\" or "/", or the whole value when neither occurs.
    EXPECT_EQ(FileNamePart(QStringLiteral("SUB01\\005C0CSZ.P21")), QStringLiteral("005C0CSZ.P21"));
    EXPECT_EQ(FileNamePart(QStringLiteral("SUB03/DEEP/009C0CSZ.P21")), QStringLiteral("009C0CSZ.P21"));
    EXPECT_EQ(FileNamePart(QStringLiteral("001C0PLZ.P21")), QStringLiteral("001C0PLZ.P21"));
}

TEST_F(ReferenceRules, MediumRuleIndexFollowsTheMediaList)
{
    // The lookups go through the run's index, which starts anew for another list or tree.
    context->VirtualMedia = mediaList();
    // The rule is built once and reused, so any change in results must come from the context's
    // index, not from the rule.
    TValidateBeginDirectory rule("1|PHOTO|PIC", context);
    const Outcome found = {"p0000001.jpg", true, "", "", ""};
    const Outcome missing = {"p0000001.jpg", false, "ファイルが有りません。", "メディア:1 \\PHOTO\\PIC\\p0000001.jpg", ""};
    expectOutcomes(rule, at("p/v"), {found});
    // The first lookup leaves an index on the context.
    ASSERT_NE(context->MediaIndex(), nullptr);

    auto other = std::make_shared<TVirtualMediaDataSauce>();
    // This list has PHOTO/PIC but no file in it, so the lookup with the rule built earlier must
    // miss.
    other->LoadFromXML(R"(<virtualmedia><media no="1"><a name="PHOTO"><a name="PIC"/></a></media></virtualmedia>)");
    context->VirtualMedia = other;
    expectOutcomes(rule, at("p/v"), {missing});
    // Reloading different XML into the same list object is noticed too: the file is found again
    // without any reset.
    context->VirtualMedia->LoadFromXML(mediaList()->XML());
    expectOutcomes(rule, at("p/v"), {found});

    // A change inside the tree shows after the reset the run makes for every checked file.
    context->VirtualMedia->DocumentElement().SelectSingleNode("media/a[@name='PHOTO']/a/a").SetAttribute("name", "X.JPG");
    // After the reset the next lookup reads the renamed entry, so the lowercase name no longer
    // matches.
    context->ResetMediaIndex();
    expectOutcomes(rule, at("p/v"), {missing});
    context->VirtualMedia.reset();
    // With no list there is no index either.
    EXPECT_EQ(context->MediaIndex(), nullptr);
}

TEST(MediaLookups, FilePathResolvesBelowTheCopiesOrTheMediumRoot)
{
    // The medium's path attribute points at root and its loc attribute at the copies folder, and
    // both hold ref/ref.xml.
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("root/ref/ref.xml"), "<r/>"));
    ASSERT_TRUE(writeFile(dir.file("copies/00001/ref/ref.xml"), "<copy/>"));
    TVirtualMediaDataSauce media;
    media.LoadFromXML(QStringLiteral(R"(<virtualmedia><media no="1" path="%1" loc="%2">
        <a name="ref" type="1"><a name="ref.xml" type="0"/></a></media></virtualmedia>)")
                          .arg(dir.file("root"), dir.file("copies/00001/")));
    // The lookup ignores case and returns the file under loc while it exists, spelled as the list
    // stores it.
    EXPECT_EQ(MediaEntryFilePath(media, "REF\\REF.XML", 1, "\\"), dir.file("copies/00001/ref/ref.xml"));
    QFile::remove(dir.file("copies/00001/ref/ref.xml"));
    // Once the copy is gone, the file below the medium root is returned.
    EXPECT_EQ(MediaEntryFilePath(media, "REF\\REF.XML", 0, "\\"), dir.file("root/ref/ref.xml"));
    // No medium in the list has no="2", so nothing resolves.
    EXPECT_EQ(MediaEntryFilePath(media, "REF\\REF.XML", 2, "\\"), QString());
    // An empty name yields no entries.
    EXPECT_TRUE(FindMediaEntries(media, "", 1, "\\").isEmpty());
}

// --- "x" -------------------------------------------------------------------------------------

TEST_F(ReferenceRules, CadWorkTypeDocument)
{
    // Before "#DRAWFINF" is registered in Documents, the check fails with the not-verified message
    // and a detail saying the XML could not be read.
    TValidateExteriorXmlMatch rule("#DRAWFINF", context);
    EXPECT_EQ(rule.GetCheckName(), U("外部XML参照での一致検証"));
    expectOutcomes(rule, at("p/v"), {{"D1AB", false, "未検証", "検証情報をもつXMLファイルの読込が出来ませんでした。", ""}});

    // Under the root, codes with enable y (AB) are accepted and CD, with enable n, is rejected.
    // The code is read after the two-character life cycle (D1AB001Z gives AB) or after a
    // three-digit number (001D1ABZ gives AB). D1CD is too short and 01D0CDZ has two digits, so
    // neither has a code and both pass.
    auto cad = std::make_shared<TXMLDocument>();
    cad->LoadFromXML(R"(<lf code="-1" enable="d"><lf code="" enable="y"><lf code="AB" enable="y"/><lf code="CD" enable="n"/></lf></lf>)");
    // Registered after the rule was built; the rule reads it from the shared context when
    // validating.
    context->Documents["#DRAWFINF"] = cad;
    // The code after the life cycle, or after the three-digit drawing number of the 2017 standard.
    // A name of neither shape has no code: the format rule names it, not a code of other characters.
    expectOutcomes(rule, at("p/v"), {{"D1AB001Z.P21", true, "", "", ""},
                                     {"D1CD001Z.P21", false, "この図面種類コードは、図面の設計・工事共通の対象工種の指定で選択されていません。", "CD", ""},
                                     {"001D1ABZ.P21", true, "", "", ""},
                                     {"001D1CDZ.P21", false, "この図面種類コードは、図面の設計・工事共通の対象工種の指定で選択されていません。", "CD", ""},
                                     {"D1CD", true, "", "", ""},
                                     {"01D0CDZ.P21", true, "", "", ""},
                                     {"123.P21", true, "", "", ""},
                                     {"", true, "", "", ""}});
}

TEST_F(ReferenceRules, CadWorkTypeOfANameReadInTheDeclaredOrder)
{
    auto cad = std::make_shared<TXMLDocument>();
    // Only GC and PL are allowed; CD appears nowhere in this tree.
    cad->LoadFromXML(R"(<lf code="-1" enable="d"><lf code="GC" enable="y"/><lf code="PL" enable="y"/></lf>)");
    context->Documents["#DRAWFINF"] = cad;
    TValidateExteriorXmlMatch rule("#DRAWFINF", context);
    const char *const notChosen = "この図面種類コードは、図面の設計・工事共通の対象工種の指定で選択されていません。";
    // Drawing management files declaring the 2017 standard, the earlier one, and none.
    const char *const declared2017 = R"(<drawingdata DTD_version="04"><共通情報><適用要領基準>土木201703-01</適用要領基準></共通情報><図面情報><図面ファイル名/></図面情報></drawingdata>)";
    // This is the earlier standard, declared under 基礎情報 with DTD_version 02.
    const char *const declaredEarlier = R"(<drawingdata DTD_version="02"><基礎情報><適用要領基準>土木設計200406-01</適用要領基準></基礎情報><図面情報><図面ファイル名/></図面情報></drawingdata>)";
    // A different root element with no declaration leaves the order to the name's shape.
    const char *const undeclared = R"(<drawingfdata><図面情報><図面ファイル名/></図面情報></drawingfdata>)";
    // The declared standard picks which order is tried first, but a name that fits only the other
    // order is read in that order. Under the newer standard, D0PL001Z gives PL and passes. Under
    // the earlier one, 001S0CDZ gives CD and fails.
    struct Case {
        const char *document; // the drawing management file the name stands in
        Outcome outcome;
    } cases[] = {
        // The 2017 standard, declared by 適用要領基準 or by DTD_version 04: number first.
        {declared2017, {"001S0GCZ.P21", true, "", "", ""}},
        {R"(<drawingdata DTD_version="04"><図面情報><図面ファイル名/></図面情報></drawingdata>)",
         {"002D0PLZ.P21", true, "", "", ""}},
        // A name in the earlier order is looked up in its own order (the format rule names the
        // contradiction); a name of neither order has no type to look up.
        {declared2017, {"D0PL001Z.P21", true, "", "", ""}},
        {declared2017, {"D0CD001Z.P21", false, notChosen, "CD", ""}},
        {declared2017, {"01D0CDZ.P21", true, "", "", ""}},
        {declared2017, {"001D0CDZ.P21", false, notChosen, "CD", ""}},
        // The earlier standard: life cycle first.
        {declaredEarlier, {"D0PL001Z.P21", true, "", "", ""}},
        {declaredEarlier, {"001S0GCZ.P21", true, "", "", ""}},
        {declaredEarlier, {"001S0CDZ.P21", false, notChosen, "CD", ""}},
        {declaredEarlier, {"D0CD001Z.P21", false, notChosen, "CD", ""}},
        // Nothing declared: the name's shape decides.
        {undeclared, {"001S0GCZ.P21", true, "", "", ""}},
        {undeclared, {"C0PL001Z.P21", true, "", "", ""}},
    };
    // A fresh drawing document per case while the rule is shared: only the checked node's own
    // document decides the order.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        TXMLDocument drawing;
        drawing.LoadFromXML(QString::fromUtf8(c.document));
        expectOutcomes(rule, drawing.DocumentElement().SelectSingleNode(QString::fromUtf8("図面情報/図面ファイル名")),
                       {c.outcome});
    }
}

// A drawing type the document declares itself ("#DRAWFINF||" XPath of the declared codes) is
// accepted as the standard allows; one declared for another drawing, or none, is not.
TEST_F(ReferenceRules, CadWorkTypeTheDocumentDeclaresIsAccepted)
{
    auto cad = std::make_shared<TXMLDocument>();
    // PL is allowed and GF is listed but disabled. XA is absent from the tree.
    cad->LoadFromXML(R"(<lf code="-1" enable="d"><lf code="PL" enable="y"/><lf code="GF" enable="n"/></lf>)");
    context->Documents["#DRAWFINF"] = cad;
    TXMLDocument drawing;
    // Only the first 図面情報 declares its own extra drawing type XA.
    drawing.LoadFromXML(QString::fromUtf8(R"(<drawingdata DTD_version="04"><共通情報><適用要領基準>土木201703-01</適用要領基準></共通情報>
        <図面情報><図面ファイル名/><追加図面種類><追加図面種類-略語>XA</追加図面種類-略語></追加図面種類></図面情報>
        <図面情報><図面ファイル名/></図面情報></drawingdata>)"));
    const QList<TDomNode> names = drawing.DocumentElement().SelectNodes(QString::fromUtf8("図面情報/図面ファイル名")).Nodes();
    ASSERT_EQ(names.size(), 2);
    const char *const notChosen = "この図面種類コードは、図面の設計・工事共通の対象工種の指定で選択されていません。";
    // The XPath after "||" is read from the checked name node, so it finds the XA beside names[0]
    // only.
    TValidateExteriorXmlMatch declaring(QString::fromUtf8("#DRAWFINF||../追加図面種類/追加図面種類-略語"), context);
    TValidateExteriorXmlMatch plain("#DRAWFINF", context);
    // XA passes through the declaration, PL through the tree, and GF still fails because the tree
    // disables it.
    expectOutcomes(declaring, names[0], {{"001D0XAZ.P21", true, "", "", ""},
                                         {"001D0PLZ.P21", true, "", "", ""},
                                         {"001D0GFZ.P21", false, notChosen, "GF", ""}});
    // names[1] declares nothing, so XA is unknown there.
    expectOutcomes(declaring, names[1], {{"002D0XAZ.P21", false, notChosen, "XA", ""}});
    // Without the "||" part, a declared type is not consulted.
    expectOutcomes(plain, names[0], {{"001D0XAZ.P21", false, notChosen, "XA", ""}});
}

TEST_F(ReferenceRules, ConfigurationAndDeliveredDocuments)
{
    ScratchDir dir;
    const QString config = dir.file("CONFIG");
    // REF.XML holds ids 123 and 7. BROKEN.XML is malformed. secret.xml lies outside the config
    // folder.
    ASSERT_TRUE(writeFile(config + "/REF.XML", R"(<ref><item id="123">X123</item><item id="7">seven</item></ref>)"));
    ASSERT_TRUE(writeFile(config + "/BROKEN.XML", "<ref>"));
    ASSERT_TRUE(writeFile(dir.file("secret.xml"), R"(<ref><item id="123">X123</item></ref>)"));
    // codes.xml exists only below the copies folder; the medium's path is empty.
    ASSERT_TRUE(writeFile(dir.file("copies/ref/codes.xml"), R"(<codes><c>seven</c></codes>)"));
    context->ConfigFolder = config;
    auto media = std::make_shared<TVirtualMediaDataSauce>();
    media->LoadFromXML(QStringLiteral(R"(<virtualmedia><media no="1" path="" loc="%1">
        <a name="ref" type="1"><a name="codes.xml" type="0"/></a></media></virtualmedia>)")
                           .arg(dir.file("copies/")));
    context->VirtualMedia = media;

    struct Case {
        const char *rule;
        Outcome outcome;
    } cases[] = {
        {"#SYSCONFIG|REF.XML||//item[@id='#s#copy2|3#e']||#b||#s#me#e は登録されていません",
         {"X123", true, "", "", ""}},
        {"#SYSCONFIG|ref.xml||//item[@id='#s#copy2|*#e']||#b||#s#me#e は登録されていません",
         {"X999", false, "X999 は登録されていません", "", ""}},
        {"#SYSCONFIG|REF.XML||//item", {"seven", true, "", "", ""}},
        {"#SYSCONFIG|REF.XML||//item[@id='#s#me#e']||#b||none", {"x' or '1'='1", false, "none", "", ""}},
        {"#SYSCONFIG|REF.XML||//#s#me#e||#b||none", {"item | //*", false, "none", "", ""}},
        {"#SYSCONFIG|REF.XML||//#s#me#e||#b||none", {"item", true, "", "", ""}},
        {"#SYSCONFIG|REF.XML||//item||[ABC]||none", {"Q", true, "", "", ""}},
        {"#SYSCONFIG|REF.XML||//item||[ABC]||none", {"B", false, "none", "", ""}},
        {"#SYSCONFIG|NONE.XML||//item", {"x", false, "未検証", "検証情報をもつXMLファイルが有りません。", ""}},
        {"#SYSCONFIG|../secret.xml||//item", {"X123", false, "未検証", "検証情報をもつXMLファイルが有りません。", ""}},
        {"#SYSCONFIG|BROKEN.XML||//item", {"x", false, "未検証", "検証情報をもつXMLファイルの読込が出来ませんでした。", ""}},
        {"1|REF|CODES.XML||//c", {"seven", true, "", "", ""}},
        {"1|REF|OTHER.XML||//c", {"seven", false, "未検証", "検証情報をもつXMLファイルが有りません。", ""}},
        {"1|REF|CODES.XML||//c||-||no|||#SYSCONFIG|REF.XML||//item||-||no", {"seven", true, "", "", ""}},
        {"1|REF|CODES.XML||//c||-||first|||#SYSCONFIG|REF.XML||//item||-||second", {"eight", false, "second", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        TValidateExteriorXmlMatch rule(QString::fromUtf8(c.rule), context);
        expectOutcomes(rule, at("p/v"), {c.outcome});
    }
    // An XPath that the DOM rejects fails the alternative with the library's message.
    TValidateExteriorXmlMatch bad("#SYSCONFIG|REF.XML||//item[[", context);
    bad.SetNode(at("p/v"));
    bad.SetValue("x");
    // Validate returns false here rather than throwing.
    EXPECT_FALSE(bad.Validate());
    EXPECT_TRUE(bad.GetMessage().startsWith("//item[["));
}

TEST_F(ReferenceRules, ExpandTemplate)
{
    // An empty rule text is enough, since only the template expansion is exercised.
    TValidateExteriorXmlMatch rule("", context);
    rule.SetNode(at("p/v"));
    // "#s...#e" expands to the value through "#me", "#copy" or the text of a node at a relative
    // path. A missing node gives empty text, so "a/#s../x#e/b" becomes "a/b". Expanded text is not
    // expanded again, and "#s" without "#e" is left as written.
    struct Case {
        const char *value;
        const char *text;
        const char *expanded;
    } cases[] = {
        {"X123", "//item[@id='#s#copy2|3#e']", "//item[@id='123']"},
        {"X123", "//item[@id='#s#copy2|*#e']", "//item[@id='123']"},
        {"X123", "a/#s../x#e/b", "a/b"},
        {"X123", "a/#s../kind#e/b", "a/A/b"},
        {"X123", "#s#me#e", "X123"},
        {"#s#me#e", "[#s#me#e]", "[#s#me#e]"},
        {"X123", "open #s#me", "open #s#me"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        rule.SetValue(QString::fromUtf8(c.value));
        EXPECT_EQ(rule.ExpandTemplate(QString::fromUtf8(c.text)), QString::fromUtf8(c.expanded));
    }
    bool ok = false;
    rule.SetValue("a\"b'c");
    // A value holding both quote kinds is rebuilt with concat, and the quotes around the template
    // are replaced: a"b'c becomes concat("a", '"', "b'c").
    EXPECT_EQ(rule.ExpandXPathTemplate("//i[@id='#s#me#e']", ok), "//i[@id=concat(\"a\", '\"', \"b'c\")]");
    EXPECT_TRUE(ok);
    rule.SetValue("X123");
    // An XPath with quotes inside "#s...#e" still resolves. Its missing node gives "", and the
    // trailing step "/#s../none#e" is dropped entirely.
    EXPECT_EQ(rule.ExpandXPathTemplate("//i[@id=\"#s../x[@a='1']#e\"]/#s../none#e", ok), "//i[@id=\"\"]");
    EXPECT_TRUE(ok);
    rule.SetValue("bad name");
    // A value with a blank cannot stand where an element name goes, so ok turns false.
    rule.ExpandXPathTemplate("//#s#me#e", ok);
    EXPECT_FALSE(ok);
}

// --- "r" -------------------------------------------------------------------------------------

TEST(CodeListRule, PatternsOfOneSegment)
{
    // Each case states whether the single segment fits the pattern. A segment longer than the
    // pattern ("12" for "*[n]") or an empty one fails.
    struct Case {
        const char *segment;
        const char *pattern;
        bool matches;
    } cases[] = {
        {"1", "*[0|1|2]", true},
        {"3", "*[0|1|2]", false},
        {"12", "*[n]*[n]", true},
        {"1a", "*[n]*[n]", false},
        {"A5", "A*[n]", true},
        {"B5", "A*[n]", false},
        {"AB", "**[AB|CD]", true},
        {"CE", "**[AB|CD]", false},
        {"Q", "*[A-Z]", true},
        {"q", "*[A-Z]", false},
        {"XYZ", "*[XY]Z", true},
        {"anything", "*[*tail]", false},
        {"ABCD", "*[*AB]D", true},
        {"12", "*[n]", false},
        {"", "*[n]", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.segment) + " / " + c.pattern);
        // A fresh map per case keeps bindings from one pattern out of the next.
        QMap<QString, QString> variables;
        EXPECT_EQ(TValidateCheckLfMatch::MatchLfPattern(QString::fromUtf8(c.segment), QString::fromUtf8(c.pattern), variables),
                  c.matches);
    }
    // A named element binds its text; later elements of that name must repeat it.
    QMap<QString, QString> variables;
    // "**YY" binds the text 12. The second call fails because 34 differs from the binding, and the
    // third passes because 12 repeats it.
    EXPECT_TRUE(TValidateCheckLfMatch::MatchLfPattern("12", "**YY[**]", variables));
    EXPECT_EQ(variables.value("**YY"), "12");
    EXPECT_FALSE(TValidateCheckLfMatch::MatchLfPattern("34", "**YY[**]", variables));
    EXPECT_TRUE(TValidateCheckLfMatch::MatchLfPattern("12", "**YY[**]", variables));
}

TEST(CodeListRule, WalksTheCodeTreeAndReportsItsOwnPath)
{
    TXMLDocument rules;
    // List k allows A with a digit and then 0, 1 or 2 with X or Y, and it allows B. List "empty"
    // has no entries. The e element's rule text gives the list id, the value text "#my", the code
    // text from two sibling nodes, the separator "/", the depth 0 and the message.
    rules.LoadFromXML(QString::fromUtf8(R"(<checkschema>
        <checklf id="k">
          <c code="A" value="*[n]"><c code="*[0|1|2]" value="*[X|Y]"/></c>
          <c code="B" value="*[n]"/>
        </checklf>
        <checklf id="empty"/>
        <e n="v" r="k||#my||#x../num|#x../letter||/||0||コードが不正です"/>
      </checkschema>)"));
    const TDomNode element = rules.DocumentElement().SelectSingleNode("e");
    TXMLDocument checked;
    checked.LoadFromXML(R"(<root><num>5</num><letter>X</letter><v/><num2>5</num2></root>)");
    const TDomNode node = checked.DocumentElement().SelectSingleNode("v");
    auto context = std::make_shared<TCheckRunContext>();

    // The element is passed so that the list id is looked up in the rules document holding it.
    TValidateCheckLfMatch rule(element.GetAttribute("r"), element, context);
    EXPECT_EQ(rule.GetCheckName(), QString::fromUtf8("関連検証"));
    ASSERT_FALSE(rule.CodeList().IsNull());
    rule.SetNode(node);
    rule.SetValue("A/1");
    EXPECT_EQ(rule.ComposeText("#my"), "A/1");
    // Each "|"-separated part is composed on its own and the parts are joined with the separator:
    // num 5 and letter X give "5/X".
    EXPECT_EQ(rule.ComposeText("#x../num|#x../letter"), "5/X");
    EXPECT_EQ(rule.ComposeText("#x../none|#xc../none|x"), "non/x");
    // A/3 fails with the walked path "/A" as its detail. C matches no top code, so its path is
    // empty. An empty value passes.
    expectOutcomes(rule, node, {{"A/1", true, "", "", ""},
                                {"A/3", false, "コードが不正です", "/A", ""},
                                {"C", false, "コードが不正です", "", ""},
                                {"B", true, "", "", ""},
                                {"", true, "", "", ""}});

    // A value text with fewer segments than the code text raises.
    TValidateCheckLfMatch shortValues("k||#my||non||/||0||m", element, context);
    shortValues.SetNode(node);
    shortValues.SetValue("A/1");
    EXPECT_ANY_THROW(shortValues.Validate());
    // A code list without entries accepts everything; a missing one raises.
    TValidateCheckLfMatch empty("empty||#my||#my||/||0||m", element, context);
    expectOutcomes(empty, node, {{"anything", true, "", "", ""}});
    TValidateCheckLfMatch missing("nothere||#my||#my||/||0||m", element, context);
    missing.SetNode(node);
    missing.SetValue("A");
    EXPECT_ANY_THROW(missing.Validate());
    // A depth stops the walk.
    TValidateCheckLfMatch shallow("k||#my||non|non||/||1||m", element, context);
    expectOutcomes(shallow, node, {{"A/9", true, "", "", ""}});
}
