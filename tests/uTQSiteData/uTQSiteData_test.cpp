// Tests of the site document: ids, contents, taking items, location groups and the hierarchy.
#include <gtest/gtest.h>

#include <QFile>

#include "DomDump.h"
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQSiteData.h"

using namespace korvel::test;

namespace {

// A copy of the fixture SITE.XML (optionally edited) loaded into a fresh site document.
TSiteDataSaucePtr loadSite(ScratchDir &dir, const std::function<void(QByteArray &)> &edit = {})
{
    // The fixture is read again on every call, so an edit changes only this copy. Edits are byte
    // replacements, so if the searched text is absent the file is written unchanged.
    QByteArray bytes = readFile(fixturePath("sitedata/SITE.XML"));
    if (edit)
        edit(bytes);
    // Every call writes to the same name in dir, so a second call with the same dir overwrites the
    // previous copy.
    const QString path = dir.file("SITE.XML");
    // EXPECT is used instead of ASSERT because gtest ASSERT macros only work in functions
    // returning void. A failed write or load is reported, but the site is still returned.
    EXPECT_TRUE(writeFile(path, bytes));
    auto site = std::make_shared<TSiteDataSauce>();
    EXPECT_TRUE(site->Load(path));
    return site;
}

// A converted document whose //contents/item list is handed to TakeItems.
struct Converted {
    TCustomXmlDocument doc;
    // The result of LoadFromXML is ignored, so the test XML must be well formed for later
    // selections to find anything.
    explicit Converted(const QString &xml) { doc.LoadFromXML(xml); }
    // The default path matches item elements whose direct parent is a contents element, in
    // document order. Items nested inside other items are not selected.
    ICustomNodeListPtr items(const QString &xpath = "//contents/item") { return SelectNodes(doc, xpath); }
};

QString attr(TXMLDocument &doc, const QString &xpath, const QString &name)
{
    return SelectNode(doc, xpath).GetAttribute(name);
}

int count(TXMLDocument &doc, const QString &xpath)
{
    auto list = SelectNodes(doc, xpath);
    // Returning -1 for a null list keeps it apart from an empty one, so an expected 0 means the
    // query ran and matched nothing.
    return list ? list->GetCount() : -1;
}

} // namespace

// The table holds ParseDecimalInt to plain base ten. A leading + or - is accepted. A space, a hex
// prefix, a trailing letter or a bare sign fails. The whole int range passes, and one past INT_MAX
// fails. INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
// int.
TEST(ParseDecimalInt, StrictDecimalOnly)
{
    struct Case {
        const char *text;
        bool ok;
        int value;
    } cases[] = {{"0", true, 0},         {"701", true, 701},   {"-1", true, -1},
                 {"+5", true, 5},        {"", false, 0},       {" 1", false, 0},
                 {"1 ", false, 0},       {"$FF", false, 0},    {"12a", false, 0},
                 {"-", false, 0},        {"2147483647", true, 2147483647},
                 {"2147483648", false, 0}, {"-2147483648", true, -2147483647 - 1}};
    for (const Case &c : cases) {
        int value = 0;
        // For failing cases only the return value is checked; what value holds afterwards is not
        // part of the tested contract.
        EXPECT_EQ(c.ok, ParseDecimalInt(QString::fromUtf8(c.text), value)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
}

TEST(TSiteDataSauce, LoadFailsOnMissingOrBrokenFile)
{
    ScratchDir dir;
    TSiteDataSauce site;
    // Nothing was written under this name, so this covers a missing file. The second load is an
    // unclosed root element.
    EXPECT_FALSE(site.Load(dir.file("SITE.XML")));
    ASSERT_TRUE(writeFile(dir.file("BROKEN.XML"), "<site itemid=\"1\">"));
    EXPECT_FALSE(site.Load(dir.file("BROKEN.XML")));
}

TEST(TSiteDataSauce, CountersRaiseTheirAttributes)
{
    ScratchDir dir;
    auto site = loadSite(dir);
    // NextItemId raises the stored counter by one, returns it and writes it back: 10 becomes 11,
    // then 12, so itemid reads "12" afterwards. The locale counter is raised the same way to 21.
    EXPECT_EQ(11, site->NextItemId());
    EXPECT_EQ(12, site->NextItemId());
    EXPECT_EQ(21, site->NextLocaleId());
    EXPECT_EQ("12", site->DocumentElement().GetAttribute("itemid"));
    EXPECT_EQ("21", site->DocumentElement().GetAttribute("localeid"));

    // An attribute that is not a number counts as zero and becomes 1, while a missing attribute
    // (the next case) throws TQError.
    auto odd = loadSite(dir, [](QByteArray &b) { b.replace("itemid=\"10\"", "itemid=\"x7\""); });
    EXPECT_EQ(1, odd->NextItemId()); // not a number counts as 0

    auto none = loadSite(dir, [](QByteArray &b) { b.replace("itemid=\"10\"", ""); });
    EXPECT_THROW(none->NextItemId(), TQError);
}

TEST(TSiteDataSauce, AddContentsNumbersBelowTheParent)
{
    ScratchDir dir;
    auto site = loadSite(dir);
    // Under contents 7 the first automatic id is 701. An explicit 905 is kept as given, and the
    // next automatic id follows it as 906. An unknown parent gives -1, and so does a parent id
    // full of quote and XPath characters.
    EXPECT_EQ(701, site->AddContents("7", 0, "工事", "一覧", "0"));
    EXPECT_EQ(905, site->AddContents("7", 905, "", "", ""));
    EXPECT_EQ(906, site->AddContents("7", 0, "工事", "", ""));
    EXPECT_EQ(-1, site->AddContents("99", 0, "x", "y", "0"));
    EXPECT_EQ(-1, site->AddContents("\"]|//x[\"", 0, "x", "y", "0"));

    // Attributes in order; empty values left out.
    const TDomNode added = SelectNode(*site, "//contents[@id='701']");
    // Attributes are written in the order id, name, value, count, and empty strings are left out,
    // so contents 905 carries only its id.
    QStringList names;
    for (const TDomNode &a : added.Attributes())
        names << a.NodeName();
    EXPECT_EQ(QStringList({"id", "name", "value", "count"}), names);
    EXPECT_EQ(QStringList({"id"}).size(), SelectNode(*site, "//contents[@id='905']").Attributes().size());
    // Exactly three child contents means contents 7 started with none in the fixture.
    EXPECT_EQ(3, count(*site, "/site/contents[@id='7']/contents"));
}

TEST(TSiteDataSauce, TakeItemsRenumbersDepthFirstAndLeavesTheSourceAlone)
{
    ScratchDir dir;
    auto site = loadSite(dir);
    // Items 1 to 4 are nested; one item without an id holds item 5; item 6 comes last.
    Converted conv(R"(<root><contents id="5">
        <item id="1" name="a"><sf name="n" value="1"/><item id="2"><item id="3"/></item><item id="4"/></item>
        <item name="no id"><item id="5"/></item>
        <item id="6"/>
      </contents></root>)");
    // Numbering walks depth-first in document order from itemid 10: 1→11, 2→12, 3→13, 4→14. The
    // item without an id stays without one, but its child 5 becomes 15, and 6 becomes 16. itemid
    // is left at 16.
    ASSERT_TRUE(site->TakeItems(conv.items(), "5"));

    const QList<TDomNode> taken = SelectNode(*site, "//contents[@id='5']").ChildElements("item");
    ASSERT_EQ(3, taken.size());
    EXPECT_EQ("11", taken[0].GetAttribute("id"));
    EXPECT_EQ("12", attr(*site, "//contents[@id='5']/item[1]/item[1]", "id"));
    EXPECT_EQ("13", attr(*site, "//contents[@id='5']/item[1]/item[1]/item", "id"));
    EXPECT_EQ("14", attr(*site, "//contents[@id='5']/item[1]/item[2]", "id"));
    EXPECT_FALSE(taken[1].HasAttribute("id"));
    EXPECT_EQ("15", attr(*site, "//contents[@id='5']/item[2]/item", "id"));
    EXPECT_EQ("16", taken[2].GetAttribute("id"));
    EXPECT_EQ("16", site->DocumentElement().GetAttribute("itemid"));
    // The source still reads id 1, so items are copied into the site and the input is not
    // renumbered.
    EXPECT_EQ("1", attr(conv.doc, "//contents/item[1]", "id")); // the caller's document is unchanged

    // A list is taken from its current position.
    auto list = conv.items();
    // The list holds the three top-level items. After two Next calls only the last one is taken,
    // which the count of 1 confirms.
    list->Next();
    list->Next();
    ASSERT_TRUE(site->TakeItems(list, "7"));
    EXPECT_EQ(1, count(*site, "//contents[@id='7']/item"));

    // No matching contents: nothing happens, which is not a failure.
    EXPECT_TRUE(site->TakeItems(conv.items(), "404"));
    EXPECT_FALSE(site->TakeItems(nullptr, "5"));
}

TEST(TSiteDataSauce, TakeItemsFailsWithoutItemId)
{
    ScratchDir dir;
    auto site = loadSite(dir, [](QByteArray &b) { b.replace("itemid=\"10\"", ""); });
    Converted conv(R"(<root><contents id="5"><item id="1"/></contents></root>)");
    // With no itemid, TakeItems reports failure by returning false, unlike NextItemId, which
    // throws.
    EXPECT_FALSE(site->TakeItems(conv.items(), "5"));
}

TEST(TSiteDataSauce, TakeItemsOfContents102TakesEachItemOnce)
{
    ScratchDir dir;
    auto site = loadSite(dir);
    const QString first = R"(<root><contents id="102">
        <item id="1"><sf name="工事名称" value="Road A"/><sf name="工期" value="2024"/><item id="9"/></item>
      </contents></root>)";
    Converted one(first);
    ASSERT_TRUE(site->TakeItems(one.items(), "102"));
    EXPECT_EQ(1, count(*site, "//contents[@id='102']/item"));
    EXPECT_EQ("11", attr(*site, "//contents[@id='102']/item", "id"));
    EXPECT_EQ("12", attr(*site, "//contents[@id='102']/item/item", "id"));

    // Contents 102 skips an item whose sf name/value pairs match an existing item. Matching
    // ignores pair order and letter case in values. A different value, or fewer pairs, counts as a
    // new item. expected keeps the running total.
    struct Case {
        const char *sfs;
        bool added;
    } cases[] = {
        {R"(<sf name="工事名称" value="Road A"/><sf name="工期" value="2024"/>)", false}, // the same again
        {R"(<sf name="工期" value="2024"/><sf name="工事名称" value="ROAD a"/>)", false}, // order and case
        {R"(<sf name="工事名称" value="Road B"/><sf name="工期" value="2024"/>)", true},  // another value
        {R"(<sf name="工事名称" value="Road A"/>)", true},                               // fewer pairs
    };
    int expected = 1;
    for (const Case &c : cases) {
        Converted next(QString("<root><contents id=\"102\"><item id=\"1\">") + QString::fromUtf8(c.sfs)
                       + "</item></contents></root>");
        ASSERT_TRUE(site->TakeItems(next.items(), "102"));
        expected += c.added ? 1 : 0;
        EXPECT_EQ(expected, count(*site, "//contents[@id='102']/item")) << c.sfs;
    }
}

TEST(TSiteDataSauce, MoveItemsGivesWhatTakeItemsGivesAndEmptiesTheSource)
{
    const QString xml = QString::fromUtf8(R"(<root>
      <contents id="5">
        <item id="1" name="a"><sf name="n" value="①"/><item id="2"><item id="3"/></item></item>
        <item id="4"><sf name="holds"/><contents id="7"><item id="8"><sf name="inner" value="x"/></item></contents></item>
        <item name="no id"><item id="5"/></item>
      </contents>
      <contents id="102"><item id="1"><sf name="工事名称" value="Road A"/></item><item id="2"><sf name="工事名称" value="Road B"/></item></contents>
      <contents id="7"><item id="9"><sf name="n" value="after"/></item></contents>
    </root>)");
    ScratchDir copyDir, moveDir;
    auto copied = loadSite(copyDir);
    auto moved = loadSite(moveDir);
    // The same import into one site that was given each list first.
    Converted seed(QString::fromUtf8(R"(<root><contents id="102"><item id="1"><sf name="工事名称" value="road a"/></item></contents></root>)"));
    ASSERT_TRUE(copied->TakeItems(seed.items(), "102"));
    ASSERT_TRUE(moved->TakeItems(seed.items(), "102"));
    Converted source(xml), kept(xml);
    // Both sites process the contents in the same order, 5, 102, 7, so they consume item ids in
    // the same sequence and get identical numbering.
    for (const char *id : {"5", "102", "7"}) {
        const QString path = QStringLiteral("//contents[@id='%1']/item").arg(QLatin1String(id));
        // copied reads from kept and moved reads from source; both are parsed from the same text,
        // so only the copy-versus-move step differs.
        ASSERT_TRUE(copied->TakeItems(SelectNodes(kept.doc, path), QLatin1String(id)));
        ASSERT_TRUE(moved->MoveItems(SelectNodes(source.doc, path), QLatin1String(id)));
    }
    EXPECT_EQ(dumpTree(copied->DocumentElement()).toStdString(), dumpTree(moved->DocumentElement()).toStdString());
    // Both the dumped trees and the saved bytes must match, so attribute order and serialisation
    // agree too.
    EXPECT_EQ(copied->SaveToBytes(), moved->SaveToBytes());

    // The source lost what was moved; the item holding contents was copied (its inner contents
    // then lists items of the source), what contents 102 already held was not taken.
    EXPECT_EQ(QStringList({"4"}), [&] {
        QStringList ids;
        for (const TDomNode &n : SelectNodesCore(source.doc, source.doc.DocumentNode(), "//contents[@id='5']/item").Nodes())
            ids << n.GetAttribute("id");
        return ids;
    }());
    // The Road A item in 102 was skipped as a duplicate, so it stays in the source.
    EXPECT_EQ(1, count(source.doc, "//contents[@id='102']/item"));
    // The path for 7 also matches the contents nested inside item 4, so item 8 and item 9 are both
    // moved and neither remains.
    EXPECT_EQ(0, count(source.doc, "//contents[@id='7']/item"));
    EXPECT_EQ(10, count(kept.doc, "//item"));
    // The two remaining items are item 4 and the skipped Road A item. The untouched copy still has
    // all 10.
    EXPECT_EQ(2, count(source.doc, "//item"));
}

TEST(TLocateDataSauce, AddsGroupsAndLocations)
{
    ScratchDir dir;
    auto site = loadSite(dir);
    // The factory returns null for a null site or one that was never loaded.
    auto locations = CreateLocateDataSauce(site);
    ASSERT_TRUE(locations);
    // With no groups the maximum medium number is -1. It is read once at creation, so later groups
    // are seen only by a new instance.
    EXPECT_EQ(-1, locations->GetMaxMediaNo());
    locations->SetGroupComment("成果品");
    locations->SetLocation("00002", 1);

    // The first lookup creates a locategrp under contents -1 and a locale inside it, taking id 21
    // from the locale counter. A second lookup with the same medium finds the same locale
    // regardless of letter case.
    const int id = locations->GetLocaleId("DRAWING", 3);
    EXPECT_EQ(21, id);
    EXPECT_EQ(id, locations->GetLocaleId("drawing", 3));
    EXPECT_EQ(1, count(*site, "//locategrp"));
    EXPECT_EQ(1, count(*site, "//locale"));
    const TDomNode group = SelectNode(*site, "/site/contents[@id='-1']/locategrp");
    QStringList names;
    for (const TDomNode &a : group.Attributes())
        names << a.NodeName() + "=" + a.NodeValue();
    // Mode 1 prefixes the location with {DATAFOLDER}. The stored comment is the group comment
    // followed by a suffix carrying the medium number.
    EXPECT_EQ(QStringList({"parity=", "mediano=3", "value={DATAFOLDER}00002", "datadir=",
                           QString::fromUtf8("comment=成果品 取込番号(3)")}),
              names);
    EXPECT_EQ("DRAWING", attr(*site, "//locale", "value"));
    EXPECT_EQ("3", attr(*site, "//locale", "mediano"));

    // PHOTO at medium 3 joins the existing group. DRAWING at medium 4 opens a second group, so the
    // ids run on to 22 and 23.
    EXPECT_EQ(22, locations->GetLocaleId("PHOTO", 3));
    EXPECT_EQ(23, locations->GetLocaleId("DRAWING", 4));
    EXPECT_EQ(2, count(*site, "//locategrp"));
    EXPECT_EQ(-1, locations->GetMaxMediaNo()); // fixed at creation

    // A new location document sees the groups.
    EXPECT_EQ(4, CreateLocateDataSauce(site)->GetMaxMediaNo());
}

TEST(TLocateDataSauce, LocationModesGiveTheStoredForms)
{
    struct Case {
        quint8 mode;
        const char *value;
    } cases[] = {{0, "{RELATIVE}../media/cd1"}, {1, "{DATAFOLDER}../media/cd1"}, {2, "../media/cd1"}, {7, "../media/cd1"}};
    for (const Case &c : cases) {
        ScratchDir dir;
        auto site = loadSite(dir);
        auto locations = CreateLocateDataSauce(site);
        locations->SetLocation("../media/cd1", c.mode);
        EXPECT_EQ(c.mode, locations->GetLocationMode());
        // A lookup with an empty value still creates the group, so its value attribute can be
        // read.
        locations->GetLocaleId("", 0);
        EXPECT_EQ(c.value, attr(*site, "//locategrp", "value").toStdString());
    }
}

TEST(TLocateDataSauce, DeliveredMediumNumbersCountFromOne)
{
    // Only decimal numbers from 0 to one below INT_MAX are raised by one. Empty text, negatives,
    // spaced or non-numeric text and INT_MAX are returned unchanged rather than overflowing.
    const char *const cases[][2] = {
        {"0", "1"}, {"1", "2"}, {"9", "10"}, {"", ""}, {"-1", "-1"}, {"x", "x"}, {" 1", " 1"}, {"2147483647", "2147483647"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DeliveredMediumNumber(QString::fromLatin1(c[0])), QString::fromLatin1(c[1])) << c[0];
}

TEST(TLocateDataSauce, FailuresOfTheSiteDocument)
{
    EXPECT_EQ(nullptr, CreateLocateDataSauce(nullptr));
    EXPECT_EQ(nullptr, CreateLocateDataSauce(std::make_shared<TSiteDataSauce>()));

    ScratchDir dir;
    // Without contents -1 the factory still succeeds, but the first lookup throws because there is
    // nowhere to add a group.
    auto site = loadSite(dir, [](QByteArray &b) { b.replace("<contents id=\"-1\" name=\"場所\"/>", ""); });
    auto locations = CreateLocateDataSauce(site);
    ASSERT_TRUE(locations);
    EXPECT_THROW(locations->GetLocaleId("DRAWING", 1), TQError);

    // Groups with mediano 0, x and 2 give a maximum of 2, and the non-numeric mediano is skipped.
    auto groups = loadSite(dir, [](QByteArray &b) {
        b.replace("<contents id=\"-1\" name=\"場所\"/>",
                  "<contents id=\"-1\"><locategrp mediano=\"0\"/><locategrp mediano=\"x\"/>"
                  "<locategrp mediano=\"2\"><locale id=\"abc\" value=\"DRAWING\"/></locategrp></contents>");
    });
    auto second = CreateLocateDataSauce(groups);
    EXPECT_EQ(2, second->GetMaxMediaNo());
    // The stored locale has a non-numeric id, so it is not reused and a new id 21 is allocated.
    EXPECT_EQ(21, second->GetLocaleId("drawing", 2)); // a stored id that is no number is not used
}

namespace {

// Six items with lifecycle and drawing-type fields. Item 5's value holds a double quote and an
// apostrophe, and item 6 carries two lifecycle values.
const char *kDrawings = R"(<root><contents id="3">
    <item id="1"><sf name="ライフサイクル" value="設計"/><sf name="図面種類" value="平面図"/></item>
    <item id="2"><sf name="ライフサイクル" value="設計"/><sf name="図面種類" value="平面図"/></item>
    <item id="3"><sf name="ライフサイクル" value="設計"/><sf name="図面種類" value="縦断図"/></item>
    <item id="4"><sf name="ライフサイクル" value="施工"/></item>
    <item id="5"><sf name="図面種類" value="a&quot;b'c"/></item>
    <item id="6"><sf name="ライフサイクル" value="設計"/><sf name="ライフサイクル" value="施工"/><sf name="図面種類" value="a&quot;b'c"/></item>
  </contents></root>)";

} // namespace

TEST(TLfDataSauce, BuildsCountsLevelsAndProgress)
{
    ScratchDir dir;
    auto site = loadSite(dir);
    Converted conv(QString::fromUtf8(kDrawings));
    ASSERT_TRUE(site->TakeItems(conv.items(), "3"));

    TLfDataSauce builder(*site);
    QStringList messages;
    QList<int> percents;
    // The callback records each percent and message, and checks the builder passes itself as
    // sender.
    builder.OnProgress = [&](TLfDataSauce *sender, int percent, const QString &message) {
        EXPECT_EQ(&builder, sender);
        percents << percent;
        messages << message;
    };
    ASSERT_TRUE(builder.BuildHierarchy(true));
    const QString first = dumpTree(SelectNode(*site, "//contents[@id='3']/lf"));
    expectGolden("hierarchy.txt", first);

    // Six calls, one per item, with percents equal to k*100/6 rounded down: 1→16, 4→66, 6→100.
    EXPECT_EQ(QList<int>({16, 33, 50, 66, 83, 100}), percents);
    EXPECT_EQ(6, messages.size());
    EXPECT_EQ(QString::fromUtf8("図面 図面一覧 の階層情報の作成中"), messages.value(0));

    // A rebuild gives the same tree: generated nodes removed, definitions and counts kept right.
    ASSERT_TRUE(builder.BuildHierarchy(true));
    EXPECT_EQ(first.toStdString(), dumpTree(SelectNode(*site, "//contents[@id='3']/lf")).toStdString());

    // Without rebuilding, the counts add up on the existing nodes.
    ASSERT_TRUE(builder.BuildHierarchy(false));
    EXPECT_EQ("10", attr(*site, "//contents[@id='3']/lf", "count"));
    EXPECT_EQ("8", attr(*site, "//lf[@code='0' and @value='設計']", "count"));
    EXPECT_EQ(1, count(*site, "//lf[@code='0' and @value='設計']"));

    // The progress names the root by its value when it has one.
    SelectNode(*site, "//contents[@id='3']/lf").SetAttribute("value", "一覧表");
    messages.clear();
    ASSERT_TRUE(builder.BuildHierarchy(true));
    EXPECT_EQ(QString::fromUtf8("図面 一覧表 の階層情報の作成中"), messages.value(5));
}

TEST(TLfDataSauce, CountThatIsNoNumberFails)
{
    ScratchDir dir;
    // The lf with code -1 gets a non-numeric count. A build that adds to existing counts then
    // throws TQError.
    auto site = loadSite(dir, [](QByteArray &b) { b.replace("code=\"-1\" value=\"\" count=\"0\"", "code=\"-1\" value=\"\" count=\"x\""); });
    Converted conv(QString::fromUtf8(kDrawings));
    ASSERT_TRUE(site->TakeItems(conv.items(), "3"));
    TLfDataSauce builder(*site);
    EXPECT_THROW(builder.BuildHierarchy(false), TQError);
}

TEST(TSiteDataSauce, BuildingASiteMatchesTheGoldenFile)
{
    ScratchDir dir;
    auto site = loadSite(dir);
    auto locations = CreateLocateDataSauce(site);
    locations->SetGroupComment("成果品");
    locations->SetLocation("00000", 1);
    // The empty value at medium 0 takes 21, and DRAWING at medium 0 takes 22. After switching to
    // mode 2 and medium 1, DRAWING opens a new group and takes 23.
    EXPECT_EQ(21, locations->GetLocaleId("", 0));
    EXPECT_EQ(22, locations->GetLocaleId("DRAWING", 0));
    locations->SetLocation("/media/cdrom", 2);
    EXPECT_EQ(23, locations->GetLocaleId("DRAWING", 1));

    // The first automatic child of contents 6 is numbered 601.
    EXPECT_EQ(601, site->AddContents("6", 0, "参照資料", "資料", "0"));
    Converted conv(QString::fromUtf8(kDrawings));
    ASSERT_TRUE(site->TakeItems(conv.items(), "3"));
    Converted names(R"(<root><contents id="102"><item id="1" name="工事"><sf name="工事名称" value="Road A"/></item></contents></root>)");
    ASSERT_TRUE(site->TakeItems(names.items(), "102"));
    TLfDataSauce builder(*site);
    ASSERT_TRUE(builder.BuildHierarchy(true));

    // The whole document is compared, covering locations, contents, taken items and the built
    // hierarchy together.
    expectGolden("site_built.txt", dumpTree(site->DocumentElement()));
}
