// Allowed values and ranges ("v") and format patterns ("f").
#include <gtest/gtest.h>

#include "GeneratedDrawingNames.h"
#include "TestSupport.h"
#include "ValidateTestSupport.h"
#include "uTQValidateDataFormat.h"
#include "uTQXml.h"

using datachecktest::expectOutcomes;

namespace {

// A small checked document: the rules are tried on its "v" element.
class FormatRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc.LoadFromXML(QString::fromUtf8(R"(<root>
            <kind>b</kind><total>3</total><lo>5</lo><hi>9</hi>
            <list>X</list><list>Y</list><list></list><list>STAMP</list>
            <code>7</code><code>42</code><letter>Q</letter>
            <v>value</v></root>)"));
        context->TimeStamp = QStringLiteral("STAMP");
        node = doc.DocumentElement().SelectSingleNode("v");
    }
    TXMLDocument doc;
    TCheckRunContextPtr context = std::make_shared<TCheckRunContext>();
    TDomNode node;
};

const char *const kNotAllowed = "決められた値が入力されていません。";
const char *const kBadFormat = "入力値の書式が不正です。";

} // namespace

TEST_F(FormatRules, ValueListsAndBlanks)
{
    TValidateDataValue list("A|B|C", context);
    EXPECT_EQ(list.GetCheckName(), QString::fromUtf8("規定値入力検証"));
    expectOutcomes(list, node, {{"B", true, "", "", ""}, {"D", false, kNotAllowed, "", "A･B･C"}, {"", true, "", "", ""}});

    TValidateDataValue blank("#blank|A|B", context);
    expectOutcomes(blank, node, {{"", true, "", "", ""}, {"C", false, kNotAllowed, "", "･A･B"}});
    TValidateDataValue blankFirst("#blankA|B", context);
    expectOutcomes(blankFirst, node, {{"", false, kNotAllowed, "", "A･B"}, {"", false, kNotAllowed, "", "A･B"}});

    TValidateDataValue custom("1|0||代表写真は 1 か 0 です。", context);
    expectOutcomes(custom, node, {{"2", false, "代表写真は 1 か 0 です。", "", "1･0"}});
    TValidateDataValue quoted("a b|x\"y|p･q|plain", context);
    expectOutcomes(quoted, node, {{"z", false, kNotAllowed, "", "\"a b\"･\"x\"y\"･\"p･q\"･plain"}});
}

TEST_F(FormatRules, IntegerAndDecimalRanges)
{
    TValidateDataValue ints("#i1|100||Out of range", context);
    expectOutcomes(ints, node, {{"50", true, "", "", ""},
                                {"0", false, kNotAllowed, "", "1 から 100まで。"},
                                {"abc", false, kNotAllowed, "", "1 から 100まで。"},
                                {"101", false, kNotAllowed, "", "1 から 100まで。"}});
    TValidateDataValue decimals("#d0.5|2", context);
    expectOutcomes(decimals, node, {{"2.0", true, "", "", ""},
                                    {"0.5", true, "", "", ""},
                                    {"3", false, "決められた範囲の実数値が入力されていません。", "", "0.5 から 2.0まで。"}});
    // Bounds from the checked document; the upper bound alone, or both.
    TValidateDataValue fromDoc("#i1|#x../total", context);
    expectOutcomes(fromDoc, node, {{"3", true, "", "", ""}, {"4", false, kNotAllowed, "", "1 から 3まで。"}});
    TValidateDataValue bothFromDoc("#i#x../lo|#x../hi", context);
    expectOutcomes(bothFromDoc, node, {{"7", true, "", "", ""}, {"4", false, kNotAllowed, "", "5 から 9まで。"}});
}

TEST_F(FormatRules, ValueListsFromTheCheckedDocument)
{
    // The whole list from an XPath: stamps are left out, empty texts stay.
    TValidateDataValue whole("#x../list", context);
    expectOutcomes(whole, node, {{"Y", true, "", "", ""}, {"STAMPX", false, kNotAllowed, "", "X･Y･"}});
    // The last item from an XPath: stamps and empty texts are left out.
    TValidateDataValue tail("A|#x../list", context);
    expectOutcomes(tail, node, {{"X", true, "", "", ""}, {"Z", false, kNotAllowed, "", "A･X･Y"}});
    TValidateDataValue plain("#tB|C", context);
    expectOutcomes(plain, node, {{"B", true, "", "", ""}});
    TValidateDataValue bad("#x[[", context);
    bad.SetNode(node);
    bad.SetValue("x");
    EXPECT_ANY_THROW(bad.Validate());
}

TEST_F(FormatRules, IntegerAndDecimalPatterns)
{
    EXPECT_TRUE(TValidateDataFormat::IsInteger("-7"));
    EXPECT_FALSE(TValidateDataFormat::IsInteger("007"));
    EXPECT_FALSE(TValidateDataFormat::IsInteger("+7"));
    EXPECT_FALSE(TValidateDataFormat::IsInteger(" 7"));
    EXPECT_FALSE(TValidateDataFormat::IsInteger("-0"));
    EXPECT_FALSE(TValidateDataFormat::IsInteger(""));
    EXPECT_FALSE(TValidateDataFormat::IsInteger("99999999999999999999"));

    TValidateDataFormat n("n", context);
    EXPECT_EQ(n.GetCheckName(), QString::fromUtf8("フォーマット検証"));
    expectOutcomes(n, node, {{"007", false, kBadFormat, "整数を入力してください。", "1字目"},
                             {"-7", true, "", "", ""},
                             {"+7", false, kBadFormat, "整数を入力してください。", "1字目"},
                             {"", true, "", "", ""}});
    TValidateDataFormat plus("+n", context);
    expectOutcomes(plus, node, {{"+7", true, "", "", ""}});
    TValidateDataFormat dec("+N.nn", context);
    expectOutcomes(dec, node, {{"+1.25", true, "", "", ""},
                               {"1.25", true, "", "", ""},
                               {"1.2", false, kBadFormat, "小数部分の桁数が合っていません。", "1字目"},
                               {"01.25", false, kBadFormat, "整数部分が不正です。", "1字目"},
                               {"125", false, kBadFormat, "整数部分が不正です。", "1字目"},
                               {"1.2x", false, kBadFormat, "小数部分が不正です。", "1字目"}});
}

TEST_F(FormatRules, ElementPatterns)
{
    TValidateDataFormat digits("nnnn", context);
    expectOutcomes(digits, node, {{"2024", true, "", "", ""},
                                  {"20a4", false, kBadFormat, "整数を入力してください。", "3字目"},
                                  {"20", true, "", "", ""},
                                  {"２０２４", true, "", "", ""},
                                  {"20245", false, kBadFormat, "", "5字目"}});
    TValidateDataFormat ranges("[A-Z|0-9]nn", context);
    expectOutcomes(ranges, node, {{"B12", true, "", "", ""},
                                  {"b12", false, kBadFormat, "規定範囲外の文字が記入されています。", "1字目"}});
    TValidateDataFormat literal("P*-n", context);
    expectOutcomes(literal, node, {{"Px-1", true, "", "", ""}, {"Px_1", false, kBadFormat, "規定外の文字が記入されています。", "3字目"}});
    TValidateDataFormat fromNodes("[#x../letter|Z]n", context);
    expectOutcomes(fromNodes, node, {{"Q1", true, "", "", ""},
                                     {"Z1", true, "", "", ""},
                                     {"R1", false, kBadFormat, "letterには、無い文字が記入されています。", "1字目"}});
    TValidateDataFormat group("A(#x../code|nnn|コードがありません)-n", context);
    expectOutcomes(group, node, {{"A007-1", true, "", "", ""},
                                 {"A042-1", true, "", "", ""},
                                 {"A008-1", false, kBadFormat, "コードがありません", "2字目"}});
    TValidateDataFormat badGroup("(code|nn|x)", context);
    expectOutcomes(badGroup, node, {{"07", false, kBadFormat, "x", "1字目"}});
    TValidateDataFormat shortGroup("A(#x../code|nn)", context);
    expectOutcomes(shortGroup, node, {{"A07", false, kBadFormat, "", "2字目"}});
    TValidateDataFormat badRange("[A-]", context);
    expectOutcomes(badRange, node, {{"A", false, kBadFormat, "", "1字目"}});
}

TEST_F(FormatRules, AlternativesWithLengthsAndConditions)
{
    TValidateDataFormat lengths("#c(6|six digits)nnnnnn||nnnnnnnn", context);
    expectOutcomes(lengths, node, {{"123456", true, "", "", ""},
                                   {"1234567", true, "", "", ""},
                                   {"123456789", false, kBadFormat, "123456789", "9字目"}});
    TValidateDataFormat lengthOnly("#c(6|six digits)nnnnnn", context);
    expectOutcomes(lengthOnly, node, {{"12345", false, "six digits", "12345", ""}});

    TValidateDataFormat conditional("#x../kind|a|nn||#x../kind|b|[A-Z][A-Z]", context);
    expectOutcomes(conditional, node, {{"AB", true, "", "", ""}, {"12", false, kBadFormat, "規定範囲外の文字が記入されています。", "1字目"}});
    TValidateDataFormat notApplying("#x../kind|a|nn", context);
    expectOutcomes(notApplying, node, {{"12", false, "", "", ""}});
    TValidateDataFormat badCondition("#x[[|a|nn", context);
    badCondition.SetNode(node);
    badCondition.SetValue("12");
    EXPECT_ANY_THROW(badCondition.Validate());
}

TEST(DrawingNameFormat, NamesReadInTheOrderOfTheDeclaredStandard)
{
    const char *const d2017 = R"(<drawingdata DTD_version="04"><共通情報><適用要領基準>土木201703-01</適用要領基準></共通情報><図面情報><図面ファイル名/></図面情報></drawingdata>)";
    const char *const d2004 = R"(<drawingdata DTD_version="02"><基礎情報><適用要領基準>土木設計200406-01</適用要領基準></基礎情報><図面情報><図面ファイル名/></図面情報></drawingdata>)";
    const char *const none = R"(<drawingfdata><図面情報><図面ファイル名/></図面情報></drawingfdata>)";
    const char *const numberFirst = "図面番号・ライフサイクル・整理番号・図面種類・改訂履歴の順（001S0GCZ.P21 の形）に読めません。";
    const char *const lifeFirst = "ライフサイクル・整理番号・図面種類・図面番号・改訂履歴の順（D0PL001Z.P21 の形）に読めません。";
    const char *const v04 = R"(<drawingdata DTD_version="04"><図面情報><図面ファイル名/></図面情報></drawingdata>)";
    // A name of the other order's shape: read in that order, the contradiction named.
    const char *const against = "図面ファイル名の順が、宣言された基準の順と違います。";
    const char *const repair = "図面ファイル名か適用要領基準を、図面が従う基準に合わせてください。";
    const char *const declared2017AsLifeFirst =
        "適用要領基準 土木201703-01 は図面番号・ライフサイクル・整理番号・図面種類・改訂履歴の順（001S0GCZ.P21 の形）ですが、"
        "ライフサイクル・整理番号・図面種類・図面番号・改訂履歴の順（D0PL001Z.P21 の形）で読みました。";
    const char *const declared2004AsNumberFirst =
        "適用要領基準 土木設計200406-01 はライフサイクル・整理番号・図面種類・図面番号・改訂履歴の順（D0PL001Z.P21 の形）ですが、"
        "図面番号・ライフサイクル・整理番号・図面種類・改訂履歴の順（001S0GCZ.P21 の形）で読みました。";
    const char *const version04AsLifeFirst =
        "DTD_version 04 は図面番号・ライフサイクル・整理番号・図面種類・改訂履歴の順（001S0GCZ.P21 の形）ですが、"
        "ライフサイクル・整理番号・図面種類・図面番号・改訂履歴の順（D0PL001Z.P21 の形）で読みました。";
    const char *const lifeFirstPattern = "#drawingname(P21|SFC)||[S|D|C|M][0-9|A-Z][A-Z][A-Z]nnn[0-9|A-Z].P21";
    const std::string declared2017AsLifeFirstLower = std::string(declared2017AsLifeFirst) + "拡張子は P21、SFC のいずれかです。";
    const std::string declared2004AsNumberFirstLower = std::string(declared2004AsNumberFirst) + "拡張子は P21、SFC のいずれかです。";
    struct Case {
        const char *rule;
        const char *document;
        datachecktest::Outcome outcome;
    } cases[] = {
        {"#drawingname(P21|SFC)", d2017, {"001S0GCZ.P21", true, "", "", ""}},
        {"#drawingname(P21|SFC)", d2017, {"012D1PLA.SFC", true, "", "", ""}},
        {"#drawingname(P21|SFC)", d2017, {"D0PL001Z.P21", false, against, declared2017AsLifeFirst, repair}},
        {"#drawingname(P21|SFC)", v04, {"C0PF001Z.P21", false, against, version04AsLifeFirst, repair}},
        // A plain pattern of the other order does not pass what the declaration contradicts.
        {lifeFirstPattern, d2017, {"D0PL001Z.P21", false, against, declared2017AsLifeFirst, repair}},
        {"#drawingname(P21|SFC)", d2017, {"01D0PLZ.P21", false, kBadFormat, numberFirst, "3字目"}},
        {"#drawingname(P21|SFC)", d2017, {"001S0G1Z.P21", false, kBadFormat, numberFirst, "7字目"}},
        {"#drawingname(P21|SFC)", d2017, {"001S0GCZ.DWG", false, kBadFormat, "拡張子は P21、SFC のいずれかです。", "10字目"}},
        {"#drawingname(P21|SFC)", d2017, {"001S0GCZ.p21", false, kBadFormat, "拡張子は P21、SFC のいずれかです。", "10字目"}},
        // The order is judged whatever the extension's letter case; one not allowed is named too.
        {"#drawingname(P21|SFC)", d2017,
         {"D0PL001Z.p21", false, against, declared2017AsLifeFirstLower.c_str(), repair}},
        {"#drawingname(P21|SFC)", d2004,
         {"001S0GCZ.sfc", false, against, declared2004AsNumberFirstLower.c_str(), repair}},
        {"#drawingname(P21|SFC)", d2004, {"D0PL001Z.P21", true, "", "", ""}},
        {"#drawingname(P21|SFC)", d2004, {"001S0GCZ.P21", false, against, declared2004AsNumberFirst, repair}},
        {"#drawingname(P21|SFC)", d2004, {"123.P21", false, kBadFormat, lifeFirst, "1字目"}},
        {"#drawingname(P21|SFC)", none, {"001S0GCZ.P21", true, "", "", ""}},
        {"#drawingname(P21|SFC)", none, {"C0PL001Z.SFC", true, "", "", ""}},
        {"#drawingname(P21|SFC)", none, {"C0PL01Z.SFC", false, kBadFormat, lifeFirst, "7字目"}},
        {"#drawingname", none, {"C0PL001Z.XYZ", true, "", "", ""}}, // no list: any extension
        {"", none, {"", true, "", "", ""}},                       // a blank value is the required rule's
        // Another alternative passes what the name does not.
        {"#drawingname(P21)||nnn", d2017, {"123", true, "", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + c.outcome.value);
        TXMLDocument drawing;
        drawing.LoadFromXML(QString::fromUtf8(c.document));
        TValidateDataFormat rule(QString::fromUtf8(c.rule), std::make_shared<TCheckRunContext>());
        expectOutcomes(rule, drawing.DocumentElement().SelectSingleNode(QString::fromUtf8("図面情報/図面ファイル名")),
                       {c.outcome});
    }
}

// Generated names in files declaring each order: a name passes only in the order its file
// declares (or, declaring none, in either); one of the other order's shape fails naming the
// contradiction; one of neither shape fails as a bad format.
TEST(DrawingNameFormat, GeneratedNamesPassOnlyInTheDeclaredOrder)
{
    const unsigned seed = generatedNames::seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KORVEL_TEST_SEED=" + std::to_string(seed) + " replays it)");
    std::mt19937 random(seed);
    const struct {
        const char *document;
        TDrawingNameOrder order;
    } declarations[] = {
        {R"(<drawingdata DTD_version="04"><共通情報><適用要領基準>土木201703-01</適用要領基準></共通情報><図面情報><図面ファイル名/></図面情報></drawingdata>)",
         TDrawingNameOrder::NumberFirst},
        {R"(<drawingdata DTD_version="04"><共通情報><適用要領基準>土木201603-01</適用要領基準></共通情報><図面情報><図面ファイル名/></図面情報></drawingdata>)",
         TDrawingNameOrder::LifeCycleFirst},
        {R"(<drawingfdata><図面情報><図面ファイル名/></図面情報></drawingfdata>)", TDrawingNameOrder::Undecided},
    };
    TXMLDocument documents[3];
    for (int d = 0; d < 3; ++d)
        documents[d].LoadFromXML(QString::fromUtf8(declarations[d].document));
    TValidateDataFormat rule(QStringLiteral("#drawingname(P21|SFC)"), std::make_shared<TCheckRunContext>());
    const QString against = QString::fromUtf8("図面ファイル名の順が、宣言された基準の順と違います。");
    int contradictions = 0;
    for (int round = 0; round < 2000; ++round) {
        QString name = generatedNames::name(random);
        // The extension in either letter case.
        if (random() % 3 == 0 && name.contains(QLatin1Char('.')))
            name = name.left(name.lastIndexOf(QLatin1Char('.')) + 1) + name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower();
        const TDrawingNameOrder fitting = generatedNames::fittingOrder(name);
        const QString extension = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
        for (int d = 0; d < 3; ++d) {
            const std::string where = name.toStdString() + " in " + declarations[d].document;
            rule.SetNode(documents[d].DocumentElement().SelectSingleNode(QString::fromUtf8("図面情報/図面ファイル名")));
            rule.SetValue(name);
            const bool passed = rule.Validate();
            const TDrawingNameOrder declared = declarations[d].order;
            // The order is judged before the extension, whatever its letter case.
            if (fitting == TDrawingNameOrder::Undecided) {
                ASSERT_FALSE(passed) << where;
                ASSERT_EQ(rule.GetMessage(), QString::fromUtf8(kBadFormat)) << where;
            } else if (declared != TDrawingNameOrder::Undecided && declared != fitting) {
                ASSERT_FALSE(passed) << where;
                ASSERT_EQ(rule.GetMessage(), against) << where;
                ++contradictions;
            } else if (extension != "P21" && extension != "SFC") {
                ASSERT_FALSE(passed) << where;
                ASSERT_EQ(rule.GetMessage(), QString::fromUtf8(kBadFormat)) << where;
            } else {
                ASSERT_TRUE(passed) << where << " " << rule.GetMessage().toStdString();
            }
        }
    }
    EXPECT_GT(contradictions, 100);
}
