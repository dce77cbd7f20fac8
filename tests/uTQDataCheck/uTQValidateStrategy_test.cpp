// Character classes, the simple rules and the factory that turns rule letters into rules.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "uTQCheckElement.h"
#include "uTQValidateStrategy.h"
#include "uTQXml.h"

namespace {

QString U(const char *s)
{
    return QString::fromUtf8(s);
}

TDomNode rootOf(TXMLDocument &doc, const char *xml)
{
    doc.LoadFromXML(QString::fromUtf8(xml));
    return doc.DocumentElement();
}

// The classes as the shipped configuration defines them.
void loadShippedClasses()
{
    TXMLDocument doc;
    doc.LoadFromFile(korvel::test::configPath("CHKKINDC.XML"));
    ASSERT_TRUE(LoadCharClassTables(doc.DocumentElement()));
}

struct RuleCase {
    const char *value;
    bool passes;
    const char *message;
    const char *factor;
};

void expectCases(IValidateStrategy &rule, std::initializer_list<RuleCase> cases)
{
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.value);
        rule.SetValue(QString::fromUtf8(c.value));
        EXPECT_EQ(rule.Validate(), c.passes);
        EXPECT_EQ(rule.GetResult(), c.passes);
        EXPECT_EQ(rule.GetMessage(), QString::fromUtf8(c.message));
        EXPECT_EQ(rule.GetFactor(), QString::fromUtf8(c.factor));
        EXPECT_EQ(rule.GetRepair(), QString());
    }
}

} // namespace

TEST(CharClasses, ShippedClassesFollowTheDeliveryCharacterSets)
{
    loadShippedClasses();
    struct Case {
        const char *character;
        bool upper, digits, hankaku, zenkaku, mixed;
    } cases[] = {
        {"A", true, false, true, false, true},
        {"a", false, false, true, false, true},
        {"7", true, true, true, false, true},
        {" ", false, false, true, false, true},
        {"\\", false, false, true, false, true},
        {"\xe3\x80\x80" /* ideographic space */, false, false, false, true, true},
        {"亜", false, false, false, true, true},
        {"熙", false, false, false, true, true},
        {"７", false, false, false, true, true},
        {"ア", false, false, false, true, true},
        {"ｱ" /* half-width katakana */, false, false, false, false, false},
        {"①", false, false, false, false, false},
        {"㈱", false, false, false, false, false},
        {"髙" /* IBM extension */, false, false, false, false, false},
        {"😀" /* not in CP932 */, false, false, false, false, false},
        {"?", false, false, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.character);
        const QString ch = QString::fromUtf8(c.character);
        EXPECT_EQ(IsCharInClass(TCharClass::HankakuEisuUpper, ch), c.upper);
        EXPECT_EQ(IsCharInClass(TCharClass::HankakuSuji, ch), c.digits);
        EXPECT_EQ(IsCharInClass(TCharClass::HankakuEisu, ch), c.hankaku);
        EXPECT_EQ(IsCharInClass(TCharClass::Zenkaku, ch), c.zenkaku);
        EXPECT_EQ(IsCharInClass(TCharClass::ZenkakuHankaku, ch), c.mixed);
    }
}

TEST(CharClasses, SpaceRangesSkippedEntriesAndReloads)
{
    TXMLDocument doc;
    const TDomNode root = rootOf(doc, R"(<checkschema>
        <mojitype name="全角文字"><x s="" e="Z"/><x s="SPACE" e="SPACE"/></mojitype>
        <mojitype name="半角数字"><x s="0" e="9"/><x s="A" e="B"/></mojitype>
        <mojitype name="unknown"><x s="a" e="z"/></mojitype>
      </checkschema>)");
    ASSERT_TRUE(LoadCharClassTables(root));
    // The skipped entry with an empty "s" does not use up a place.
    ASSERT_EQ(CharClassRanges(TCharClass::Zenkaku).size(), 1u);
    EXPECT_TRUE(IsCharInClass(TCharClass::Zenkaku, QString(QChar(0x3000))));
    EXPECT_FALSE(IsCharInClass(TCharClass::Zenkaku, U("亜")));
    EXPECT_FALSE(IsCharInClass(TCharClass::Zenkaku, U(" ")));
    EXPECT_TRUE(IsCharInClass(TCharClass::HankakuSuji, U("B")));

    // A later load of a class replaces its ranges; classes it does not define stay.
    TXMLDocument again;
    ASSERT_TRUE(LoadCharClassTables(rootOf(again, R"(<checkschema><mojitype name="半角数字"><r s="0" e="9"/></mojitype></checkschema>)")));
    EXPECT_FALSE(IsCharInClass(TCharClass::HankakuSuji, U("B")));
    EXPECT_TRUE(IsCharInClass(TCharClass::Zenkaku, QString(QChar(0x3000))));

    // An unreadable range fails the load.
    TXMLDocument broken;
    EXPECT_FALSE(LoadCharClassTables(rootOf(broken, R"(<checkschema><mojitype name="半角数字"><r s="0" e=""/></mojitype></checkschema>)")));
}

TEST(CharClasses, AClassNeverLoadedAcceptsNoCharacter)
{
    ClearCharClassTables();
    TValidateStrTypeHankakuSuji rule;
    rule.SetValue("12");
    EXPECT_FALSE(rule.Validate());
    EXPECT_EQ(rule.GetFactor(), "12");
    loadShippedClasses();
}

TEST(SimpleRules, RequiredValue)
{
    TValidateDataIndispensableness rule;
    EXPECT_TRUE(rule.IsRequiredRule());
    EXPECT_EQ(rule.GetCheckName(), U("必須入力検証"));
    const char *msg = "必須項目です。値を入力して下さい。";
    expectCases(rule, {{"x", true, "", ""}, {"", false, msg, ""}, {"  ", false, msg, "  "}, {"\xe3\x80\x80", true, "", ""}});
}

TEST(SimpleRules, CharacterClassesReportTheOffendingCharacters)
{
    loadShippedClasses();
    TValidateStrTypeHankakuEisuUpper upper;
    TValidateStrTypeHankakuSuji digits;
    TValidateStrTypeHankakuEisu hankaku;
    TValidateStrTypeZenkaku zenkaku;
    TValidateStrTypeZenkakuHankaku mixed;
    EXPECT_EQ(upper.GetCheckName(), U("半角英数大文字検証"));
    EXPECT_EQ(digits.GetCheckName(), U("半角数字検証"));
    EXPECT_EQ(hankaku.GetCheckName(), U("半角英数字検証"));
    EXPECT_EQ(zenkaku.GetCheckName(), U("全角文字検証"));
    EXPECT_EQ(mixed.GetCheckName(), U("全角文字半角英数字検証"));
    expectCases(upper, {{"AB12", true, "", ""}, {"Ab1c", false, "半角英数大文字 以外の文字が混じっています。", "bc"}, {"", true, "", ""}});
    expectCases(digits, {{"0123", true, "", ""}, {"1２3", false, "半角数字 以外の文字が混じっています。", "２"}});
    expectCases(hankaku, {{"No.1 a-b", true, "", ""}, {"aｱ", false, "半角英数字 以外の文字が混じっています。", "ｱ"}});
    // Class 4's message has no closing "。"; a half-width blank inside fails, an all-blank value passes.
    expectCases(zenkaku, {{"工事　名", true, "", ""},
                          {"工事 名", false, "全角文字 以外の文字が混じっています", " "},
                          {"   ", true, "", ""},
                          {"㈱北辰", false, "全角文字 以外の文字が混じっています", "㈱"}});
    expectCases(mixed, {{"掘削工 V=12,000m3", true, "", ""},
                        {"㈱北辰①", false, "全角文字半角英数字 以外の文字が混じっています。", "㈱①"}});
}

TEST(SimpleRules, MaximumLengthInCharacterAndWidthMode)
{
    TValidateStrLength chars(10, false);
    TValidateStrLength width(10, true);
    EXPECT_EQ(chars.GetCheckName(), U("文字長検証"));
    expectCases(chars, {{"0123456789", true, "", ""}, {"01234567890", false, "10文字を超えて入力されています。", "01234567890"}});
    expectCases(width, {{"012345678901", true, "", ""},           // width 12, length 6
                        {"あいうえおかきくけこ", true, "", ""}, // width 20
                        {"あいうえおかきくけこさ", false, "10文字を超えて入力されています。", "あいうえおかきくけこさ"},
                        {"あいうえおかきくけこa", false, "10文字を超えて入力されています。", "あいうえおかきくけこa"}});
    TValidateStrLength byDefault;
    byDefault.SetValue(QString(255, QLatin1Char('x')));
    EXPECT_TRUE(byDefault.Validate());
    byDefault.SetValue(QString(256, QLatin1Char('x')));
    EXPECT_FALSE(byDefault.Validate());
    EXPECT_EQ(byDefault.GetMessage(), U("255文字を超えて入力されています。"));
}

TEST(SimpleRules, ExactLength)
{
    TValidateStrConstantLength rule(4);
    EXPECT_EQ(rule.GetCheckName(), U("固定長検証"));
    expectCases(rule, {{"2004", true, "", ""}, {"", true, "", ""}, {"204", false, "4文字で入力して下さい。", "204"}, {"二〇〇四", true, "", ""}});
}

TEST(SimpleRules, UniquenessWithinOneSetIsExactAndSharedByName)
{
    auto variable = std::make_shared<TVariable>();
    TValidateUniqueness first(QStringLiteral("no"), variable);
    TValidateUniqueness second(QStringLiteral("no"), variable);
    TValidateUniqueness other(QStringLiteral("other"), variable);
    EXPECT_EQ(first.GetCheckName(), U("一意性検証"));
    const char *dup = "重複した値が入力されています。";
    expectCases(first, {{"A1", true, "", ""}, {"a1", true, "", ""}, {"", true, "", ""}, {"", true, "", ""}});
    expectCases(second, {{"A1", false, dup, ""}, {"B1", true, "", ""}});
    expectCases(other, {{"A1", true, "", ""}});
    expectCases(first, {{"B1", false, dup, ""}});
}

// --- Factory -----------------------------------------------------------------------------------

namespace {

QStringList lettersOf(const char *attributes, TCheckElement **keep = nullptr)
{
    static std::vector<std::unique_ptr<TCheckElement>> kept;
    TXMLDocument doc;
    const TDomNode e = rootOf(doc, (std::string("<e n=\"x\" ") + attributes + "/>").c_str());
    auto entry = std::make_unique<TCheckElement>("x", TCheckElement::ElementEntry, std::make_shared<TVariable>(),
                                                 std::make_shared<TCheckRunContext>());
    TValidateStrategyFactory factory(*entry, std::make_shared<TCheckRunContext>());
    EXPECT_TRUE(factory.CreateStrategies(e));
    QStringList letters;
    for (int i = 0; i < entry->Rules().Count(); ++i)
        letters << entry->Rules().Letter(i);
    if (keep)
        *keep = entry.get();
    kept.push_back(std::move(entry));
    return letters;
}

} // namespace

TEST(RuleFactory, LettersBecomeRulesInTheirFixedOrder)
{
    struct Case {
        const char *attributes;
        QStringList letters;
    } cases[] = {
        {R"x(r="a||#my||non||/||1||m" x="#DRAWFINF" b="0" j="..||(A)||(#i)" p="s" f="n" v="A" c="3" l="5" t="2" i="1")x",
         {"i", "t", "l", "c", "v", "f", "p", "j", "b", "x", "r"}},
        {R"(t="6" l="10")", {"l"}},
        {R"(t="abc" l="0" c="-3")", {}},
        {R"(t="0" c="x")", {}},
        {R"(t="9")", {}},
        {R"(i="" v="" f="")", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(lettersOf(c.attributes), c.letters);
    }
}

TEST(RuleFactory, TypeFiveSelectsTheWidthModeOfTheLengthRule)
{
    struct Case {
        const char *attributes;
        const char *value;
        bool passes;
    } cases[] = {
        {R"(t="5" l="10")", "012345678901", true},                       // width 12 counts 6
        {R"(t="5" l="10")", "あいうえおかきくけこさ", false},            // width 22 counts 11
        {R"(t="6" l="10")", "012345678901", false},                      // character mode
        {R"(t="abc" l="10")", "012345678901", false},
    };
    loadShippedClasses();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        TCheckElement *entry = nullptr;
        lettersOf(c.attributes, &entry);
        ASSERT_TRUE(entry);
        const IValidateStrategyPtr length = entry->Rules().Item(entry->Rules().Count() - 1);
        length->SetValue(QString::fromUtf8(c.value));
        EXPECT_EQ(length->Validate(), c.passes);
    }
}

// Characters as the rules count them: a surrogate pair is one character, a lone surrogate too.
TEST(TextHelpers, SplitCharactersAndStrictIntegers)
{
    const QString pair = QString::fromUcs4(U"\U00020BB7");
    const QString loneHigh(QChar(0xD842));
    const QString loneLow(QChar(0xDFB7));
    EXPECT_EQ(SplitCharacters(QString()), QStringList());
    EXPECT_EQ(SplitCharacters(U("a工") + pair + U("b")), (QStringList{U("a"), U("工"), pair, U("b")}));
    EXPECT_EQ(SplitCharacters(loneHigh + U("x") + loneLow + loneHigh),
              (QStringList{loneHigh, U("x"), loneLow, loneHigh}));
    EXPECT_EQ(SplitCharacters(pair + pair), (QStringList{pair, pair}));

    const struct {
        const char *text;
        qint64 expected;
    } cases[] = {{"12", 12},         {"+7", 7},          {"-0", 0},        {"-15", -15},   {"", -1},
                 {"+", -1},          {"-", -1},          {"1.5", -1},      {" 5", -1},     {"5 ", -1},
                 {"12\n", 12},       {"x\n", -1},        {"\n", -1},       {"１２", -1},   {"0x10", -1},
                 {"99999999999999999999", -1},           {"9223372036854775807", 9223372036854775807LL}};
    for (const auto &c : cases)
        EXPECT_EQ(StrToInt64Def(U(c.text), -1), c.expected) << c.text;
}

// The class rule reports exactly the characters IsCharInClass refuses, in order, for pairs, lone
// surrogates, characters CP932 lacks and "?".
TEST(SimpleRules, ClassRuleAgreesWithIsCharInClassOnAwkwardCharacters)
{
    loadShippedClasses();
    const QString pair = QString::fromUcs4(U"\U00020BB7");
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QStringList values = {
        U("AB?1"), U("工事") + pair + U("名"), QString(QChar(0xD842)) + U("A"), U("A") + QString(QChar(0xDFB7)),
        emoji + U("Z") + emoji, U("ｱｲ①㈱ａ"), U("\u00e9\u20ac\u2014~\\"), U("x\ty"),
    };
    for (int cls = 0; cls < kCharClassCount; ++cls) {
        TValidateStrType rule(static_cast<TCharClass>(cls));
        for (const QString &value : values) {
            QString expected;
            for (const QString &c : SplitCharacters(value))
                if (!IsCharInClass(static_cast<TCharClass>(cls), c))
                    expected += c;
            rule.SetValue(value);
            EXPECT_EQ(rule.Validate(), expected.isEmpty()) << cls << " " << value.toStdString();
            EXPECT_EQ(rule.GetFactor(), expected) << cls << " " << value.toStdString();
        }
    }
}
