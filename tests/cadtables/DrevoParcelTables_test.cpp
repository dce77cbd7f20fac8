// The parcel information table, the area list and the area computation table on the fixture
// job: calculator texts, parcel items, user items, totals and the remaining land.
#include "CadHeadlessUi.h"
#include "DrevoTestSupport.h"
#include "VCdb.h"
#include "VKkIfTbl.h"
#include "VMenTbl.h"
#include "VQskTbl.h"

using namespace drevotest;

namespace {

// Drives the parcel information table, the area list and the area computation table through their
// public calls on a fixture job. Each test checks the result byte, text and horizontal placement
// that itemText reads back for an item. A table is built on the shared Env and its own copy of the
// default conditions, given frames for parcels, then queried by frame kind, item id, row and user
// id. A result of 0 means the item is not answered, and its text must then be empty. Parcel sign
// kinds come from the fixture's Tolvanek once SetTolvanek hands it over. Some tests render a frame
// into a VCdbParts and check the ints stored under the table's tag, the same data the search tests
// read back.
class DrevoParcelTables : public ::testing::Test {
protected:
    DrevoParcelTables()
    {
        survey.SetSignKind(0, 1, 1);  // parcels of kind 1: circled digits
        survey.SetSignKind(1, 2, 4);  // kind 12: letters
    }
    // Checks one item at a given frame kind, row and user id. The text is compared only when an
    // answer is expected and must be empty otherwise. The id is printed in hex on failure so it
    // matches the ids as written in the tests.
    void expectText(const VTableBase &t, int frame, unsigned id, int row, int result, const char *text,
                    int userId = 0)
    {
        ItemText it = itemText(t, frame, id, row, 0, userId);
        EXPECT_EQ(it.result, result) << std::hex << id;
        EXPECT_EQ(it.text, result ? text : "") << std::hex << id;
    }

    Env e;
    // Each fixture instance starts from its own CJknMan made from the default conditions, so
    // rounding and switches set through jkn stay within one test.
    CJknMan jkn = conditions();
    Tolvanek survey;
};

TEST_F(DrevoParcelTables, ParcelInformationOfParcelZeroAnswersNothing)
{
    // Parcel 0 is refused: AddMainFrame returns 0, no frame is made, and both kinds of item answer
    // nothing.
    VKkIfTbl t(&e.env, &jkn);
    EXPECT_EQ(t.AddMainFrame(0, 0), 0);
    EXPECT_EQ(t.GetFrameCount(), 0);
    EXPECT_EQ(itemText(t, 32, 0xA001).result, 0);
    EXPECT_EQ(itemText(t, 32, 0xA101).result, 0);
}

TEST_F(DrevoParcelTables, ParcelInformationItems)
{
    VKkIfTbl t(&e.env, &jkn);
    t.SetTolvanek(&survey);
    // AddMainFrame takes the parcel number and its family, returns 1 and makes a single frame
    // whose items answer under kind 32.
    ASSERT_EQ(t.AddMainFrame(1, 0), 1);
    ASSERT_EQ(t.GetFrameCount(), 1);
    // hori is checked only for answered items. Ids 0xA101 to 0xA132 answer with their low byte in
    // decimal, so 0x32 gives 50, while 0xA100 and 0xA133 lie just outside and answer nothing.
    struct Case {
        unsigned id;
        int result;
        const char *text;
        int hori;
    } cases[] = {
        {0x2C02, 1, "③", 0},         // sign code 3, circled digits
        {0xA101, 1, "1", 2},         {0xA132, 1, "50", 2},
        {0xA100, 0, "", 0},          {0xA133, 0, "", 0},
        {0xA201, 1, "用途", 2},       {0xA205, 1, "", 2},  // no fifth name in KKUSER.DAT
        {0xA001, 1, "1", 1},         {0xA002, 1, "1-1", 2},
        {0xA003, 1, "1", 2},         {0xA004, 1, "100.00", 1},
        {0x1010, 1, "100.00", 1},    {0x1011, 1, "30.25", 2},
        {0x11011, 1, "100", 2},      {0x431013, 1, "100.00", 1},
        {0xA301, 1, "宅地", 1},       {0xA302, 0, "", 0},  // user value missing
        {0x8302, 1, "100.00", 2},    // the calculator's own item
        {0x1020, 0, "", 0},
        {0x8001, 0, "", 0},
    };
    for (const Case &c : cases) {
        ItemText it = itemText(t, 32, c.id);
        EXPECT_EQ(it.result, c.result) << std::hex << c.id;
        EXPECT_EQ(it.text, c.result ? c.text : "") << std::hex << c.id;
        if (c.result) {
            EXPECT_EQ(it.hori, c.hori) << std::hex << c.id;
        }
    }
    // No item answers under frame kind 48 in this table.
    EXPECT_EQ(itemText(t, 48, 0xA001).result, 0);

    // The call still returns 1, and from here on frame 0 describes parcel 2, whose area reads
    // 50.00 instead of 100.00.
    ASSERT_EQ(t.AddMainFrame(2, 1), 1);  // triangle family
    EXPECT_EQ(itemText(t, 32, 0x1010).text, "50.00");
    VCdbParts part(VCDB_PARTS, 0);
    t.CreateParts(&part, t.GetFrame(0), nullptr);
    int size = 0;
    const int *d = static_cast<const int *>(part.GetNamedData(sj("SVC 区画情報表").c_str(), &size));
    // Four ints (16 bytes) are stored: the parcel number 2, its family 1, then 0 and -1.
    ASSERT_EQ(size, 16);
    EXPECT_EQ(std::vector<int>(d, d + 4), (std::vector<int>{2, 1, 0, -1}));
    // ClearAll drops the frame, so the items stop answering.
    t.ClearAll();
    EXPECT_EQ(itemText(t, 32, 0xA001).result, 0);
}

TEST_F(DrevoParcelTables, AreaListRowsTotalsAndUserItems)
{
    // This rounding applies only to the triangle family. Row 1 (parcel 2) therefore shows 50.0,
    // row 0 keeps 100.00, and the total 0xA011 still reads 150.00 with two decimals.
    jkn.SetRound(0x70001, 0x100, CRound(1, CRound::Down, 1));  // triangle family areas: one decimal
    unsigned parcels[] = {1, 2};
    // The list takes a parcel count and array and makes a title frame (kind 16, user id -1) plus
    // one kind 32 frame with a row per parcel, in array order.
    VMenTbl t(2, parcels, &e.env, &jkn, 0);
    t.SetTolvanek(&survey);
    ASSERT_EQ(t.GetFrameCount(), 2);
    EXPECT_EQ(t.GetFrame(0)->GetKind(), 16);
    EXPECT_EQ(t.GetFrame(0)->GetUserId(), -1);
    EXPECT_EQ(t.GetFrame(1)->GetKind(), 32);
    EXPECT_EQ(t.GetFrame(1)->GetRows(), 2);
    expectText(t, 32, 0xA030, 0, 1, "100.00");
    expectText(t, 32, 0xA030, 1, 1, "50.0");  // triangle family
    expectText(t, 32, 0xA011, 0, 1, "150.00");
    // The 0x30 and 0x43 prefixes on 0xA011 split the same total, 150.00, into its integer part 150
    // and its fraction .00.
    expectText(t, 32, 0x30A011, 0, 1, "150");
    expectText(t, 32, 0x43A011, 0, 1, ".00");
    expectText(t, 32, 0xA012, 0, 1, "45.37");  // 30.25 + 15.12
    expectText(t, 32, 0xA013, 0, 1, "300.0000");
    expectText(t, 32, 0xA031, 0, 1, "100.0000");
    expectText(t, 32, 0xA032, 0, 1, "30.25");
    expectText(t, 32, 0x2C02, 0, 1, "③");
    expectText(t, 32, 0x2C02, 1, 1, "A");  // sign code 0, letters
    expectText(t, 16, 0x8304, 0, 1, "1-1");  // title items answer for the first parcel
    expectText(t, 32, 0xA105, 1, 1, "5");
    expectText(t, 32, 0xA201, 1, 1, "用途");
    expectText(t, 32, 0xA301, 0, 1, "宅地");
    // Parcel 2 has no user value for this item, so it answers with empty text rather than not at
    // all.
    expectText(t, 32, 0xA301, 1, 1, "");
    expectText(t, 32, 0xA099, 0, 0, "");
    expectText(t, 32, 0xA030, 2, 0, "");  // outside the list

    // With 1 as the last argument, parcel 2 no longer gets the one-decimal rounding set above and
    // shows 50.00.
    unsigned only[] = {1, 2};
    VMenTbl coordinate(2, only, &e.env, &jkn, 1);
    expectText(coordinate, 32, 0xA030, 1, 1, "50.00");

    VCdbParts part(VCDB_PARTS, 0);
    t.CreateParts(&part, t.GetFrame(0), nullptr);
    int size = 0;
    // The area list stores a single int, -1, the same value as the title frame's user id.
    const int *d = static_cast<const int *>(part.GetNamedData(sj("SVC 面積一覧表").c_str(), &size));
    ASSERT_EQ(size, 4);
    EXPECT_EQ(d[0], -1);
}

TEST_F(DrevoParcelTables, AreaListOfDegenerateAndFarParcels)
{
    unsigned parcels[] = {4, 5};
    VMenTbl t(2, parcels, &e.env, &jkn, 1);
    expectText(t, 32, 0xA030, 0, 1, "0.00");    // two points enclose nothing
    expectText(t, 32, 0xA030, 1, 1, "100.00");  // 10 x 10 at coordinates in the millions
    // Even with no parcels the list keeps one frame, but its totals answer nothing.
    VMenTbl empty(0, nullptr, &e.env, &jkn, 0);
    EXPECT_EQ(empty.GetFrameCount(), 1);
    EXPECT_EQ(itemText(empty, 16, 0xA011).result, 0);
}

TEST_F(DrevoParcelTables, AreaTableWithoutConditionsAddsNothing)
{
    // Without conditions the area table refuses every add and makes no frames.
    VQskTbl t(&e.env);
    EXPECT_EQ(t.AddChiban(1, 0), 0);
    EXPECT_EQ(t.AddHonhyou(1, 0), 0);
    EXPECT_EQ(t.GetFrameCount(), 0);
}

TEST_F(DrevoParcelTables, AreaTableTypesFromTheConditions)
{
    // The types follow the value at offset 16 of 0x60001 and 0x70001. For the first, 2 gives 2, 3
    // gives 1, and 0 and 5 give 0. For the second, only 4 gives 1. Title frame 0 takes zType as
    // its slot, and title frame 1 takes 3 + sType.
    struct Case {
        int z, s;
        unsigned char zType, sType;
    } cases[] = {{0, 0, 0, 0}, {2, 3, 2, 0}, {3, 4, 1, 1}, {5, 1, 0, 0}};
    for (const Case &c : cases) {
        CJknMan j = conditions();
        j.SetInt(0x60001, 16, c.z);
        j.SetInt(0x70001, 16, c.s);
        VQskTbl t(&e.env, &j);
        EXPECT_EQ(t.GetZType(), c.zType) << c.z;
        EXPECT_EQ(t.GetSType(), c.sType) << c.s;
        t.AddHyoudai(0);
        t.AddHyoudai(1);
        EXPECT_EQ(t.GetFrame(0)->GetSlot(), c.zType);
        EXPECT_EQ(t.GetFrame(1)->GetSlot(), 3 + c.sType);
    }
}

TEST_F(DrevoParcelTables, AreaTableFramesAndParts)
{
    VQskTbl t(&e.env, &jkn);
    ASSERT_EQ(t.AddHyoudai(0), 1);
    ASSERT_EQ(t.AddHonhyou(1, 0), 1);
    ASSERT_EQ(t.AddHonhyou(1, 0), 1);  // present already: frames only
    ASSERT_EQ(t.AddHonhyou(2, 1), 1);
    ASSERT_EQ(t.AddGoukei(0), 1);
    ASSERT_EQ(t.AddZanchi(1, 0), 1);
    std::vector<std::vector<int>> frames;
    for (int i = 0; i < t.GetFrameCount(); ++i) {
        const CFormFrame *f = t.GetFrame(i);
        frames.push_back({f->GetKind(), f->GetSlot(), f->GetUserId(), f->GetRows()});
    }
    // Rows are kind, slot, user id and rows. Parcel 1 appears twice with user id 0 because its
    // entry is reused. Parcel 2 of family 1 gives a one-row block in slot 3 plus a three-row kind
    // 80 block. Totals carry user id -2 and remaining land -3.
    EXPECT_EQ(frames, (std::vector<std::vector<int>>{{16, 0, -1, 1},
                                                     {32, 0, 0, 4},
                                                     {32, 0, 0, 4},
                                                     {32, 3, 1, 1},
                                                     {80, 3, 1, 3},
                                                     {48, 0, -2, 1},
                                                     {64, 0, -3, 1}}));
    // Each frame stores parcel number, user id, 0 and -1. Frames that belong to no parcel store 0
    // and their negative user id, which GetQskType maps to types 1, 2 and 3.
    const std::string tag = sj("SVC 求積表");
    auto stored = [&](int frame) {
        VCdbParts part(VCDB_PARTS, 0);
        t.CreateParts(&part, t.GetFrame(frame), nullptr);
        int size = 0;
        const int *d = static_cast<const int *>(part.GetNamedData(tag.c_str(), &size));
        EXPECT_EQ(size, 16);
        return std::vector<int>(d, d + 4);
    };
    EXPECT_EQ(stored(0), (std::vector<int>{0, -1, 0, -1}));
    EXPECT_EQ(stored(1), (std::vector<int>{1, 0, 0, -1}));
    EXPECT_EQ(stored(3), (std::vector<int>{2, 1, 0, -1}));
    EXPECT_EQ(stored(5), (std::vector<int>{0, -2, 0, -1}));
    EXPECT_EQ(stored(6), (std::vector<int>{0, -3, 0, -1}));
}

TEST_F(DrevoParcelTables, AreaTableEntriesGrowPastTen)
{
    // AddChiban records entries without making frames. An eleventh entry is still accepted, and
    // AddHonhyou(5, 0) uses parcel 5's existing entry, so the frame gets user id 10.
    VQskTbl t(&e.env, &jkn);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(t.AddChiban(1, 0), 1);
    ASSERT_EQ(t.AddChiban(5, 0), 1);  // the eleventh
    ASSERT_EQ(t.AddHonhyou(5, 0), 1);
    ASSERT_EQ(t.GetFrameCount(), 1);
    EXPECT_EQ(t.GetFrame(0)->GetUserId(), 10);
    expectText(t, 32, 0x8302, 0, 1, "100.00", 10);
    // User id 0 is the first parcel 1 entry, whose area is also 100.00.
    expectText(t, 32, 0x8302, 0, 1, "100.00", 0);
    t.ClearAll();
    EXPECT_EQ(t.GetFrameCount(), 0);
    // ClearAll removes the entries as well as the frames.
    expectText(t, 32, 0x8302, 0, 0, "", 0);
}

TEST_F(DrevoParcelTables, AreaTableParcelBlocks)
{
    VQskTbl t(&e.env, &jkn);
    t.SetTolvanek(&survey);
    t.SetSanFugo(0, 4, 0);
    t.AddHonhyou(1, 0);
    t.AddHonhyou(2, 1);
    expectText(t, 32, 0xA030, 0, 1, "1000.0000");    // x times the second-coordinate difference
    expectText(t, 32, 0xA030, 2, 1, "-1100.0000");
    expectText(t, 32, 0xA031, 0, 1, "10.000");
    expectText(t, 32, 0x8101, 0, 1, "A1");
    expectText(t, 32, 0x8213, 0, 1, "10.50");   // height of the row's point
    expectText(t, 32, 0x8223, 0, 1, "11.25");   // of the next point
    expectText(t, 32, 0x8233, 0, 1, "9.00");    // of the previous point
    expectText(t, 32, 0x8213, 2, 0, "");        // point without height
    expectText(t, 32, 0x2C02, 0, 1, "③");
    expectText(t, 32, 0xA301, 0, 1, "宅地");
    expectText(t, 32, 0x000C, 0, 1, "F", 1);   // triangle sign: row 0 + sign base 5, letters
    expectText(t, 32, 0x8121, 0, 1, "10.000", 1);
    expectText(t, 80, 0x8101, 1, 1, "A3", 1);   // second block: the parcel's points
    expectText(t, 32, 0x8302, 0, 0, "", 7);     // no such entry
    expectText(t, 16, 0x9302, 0, 1, "100.00");  // bit 0x1000 outside the blocks: first entry
    expectText(t, 16, 0x8302, 0, 0, "");
}

TEST_F(DrevoParcelTables, RemainingLandFromTheRecordsOfAParcel)
{
    // Turns on the switch at offset 0x260 of 0x60001, the same switch the coordinate family test
    // below uses.
    jkn.SetInt(0x60001, 0x260, 1);
    VQskTbl t(&e.env, &jkn);
    t.SetMotoFugo(1);
    t.AddHonhyou(1, 0);
    t.AddHonhyou(2, 1);
    t.AddGoukei(0);
    t.AddZanchi(1, 0);
    // The kind-30 record referring to parcel 1 gives name, total, sign code and precision; the
    // remainder is more than 10, so the computation drops the precision and gives no result.
    expectText(t, 64, 0xA001, 0, 1, "1-1残");
    expectText(t, 64, 0xA002, 0, 1, "②");
    expectText(t, 48, 0xA010, 0, 1, "1234567.89");
    expectText(t, 48, 0xA011, 0, 1, "150.00");
    // 0xA013 is the total minus the parcel sum, 1234567.89 - 150.00 = 1234417.89. 0xA015
    // multiplies that by 0.3025, the ratio that turns 100.00 into 30.25, giving 373411.41.
    expectText(t, 48, 0xA013, 0, 1, "1234417.89");
    expectText(t, 48, 0xA014, 0, 1, "1234417.89㎡");
    expectText(t, 48, 0xA015, 0, 1, "373411.41");
    expectText(t, 48, 0xA099, 0, 1, "");
    ItemText it = itemText(t, 48, 0xA011);
    EXPECT_EQ(it.hori, -1);  // placement left as the host set it
}

TEST_F(DrevoParcelTables, RemainingLandComputedInTheCoordinateFamily)
{
    jkn.SetInt(0x60001, 0x260, 1);
    // Parcel 1 is 100.00, so the remainder is T - 100.00: 105.55 leaves 5.55 and 125.55 leaves
    // 25.55. 0xA015 is that remainder times 0.3025, rounded down: 1.678875 gives 1.67 and 7.728875
    // gives 7.72.
    struct Case {
        const char *total;
        const char *a13, *a14, *a15;
    } cases[] = {
        {"105.55", "5.55", "6", "1.67"},          // computed: B = 5.55
        {"125.55", "25.55", "25.55㎡", "7.72"},  // more than 10: not computed, T - S1
    };
    for (const Case &c : cases) {
        VQskTbl t(&e.env, &jkn);
        t.AddHonhyou(1, 0);
        t.AddZanchi(CString::FromUtf8("残地"), CString(c.total), 0, 1);
        expectText(t, 64, 0xA011, 0, 1, "100.00");
        expectText(t, 64, 0xA013, 0, 1, c.a13);
        expectText(t, 64, 0xA014, 0, 1, c.a14);
        expectText(t, 64, 0xA015, 0, 1, c.a15);
    }
}

TEST_F(DrevoParcelTables, RemainingLandComputedInTheTriangleFamily)
{
    jkn.SetInt(0x70001, 0x260, 1);
    // Parcel 2 is 50.0000 here, so 60.5 - 50.0000 gives 10.5000. 0xA012 is 50 times 0.3025 =
    // 15.125, shown as 15.12.
    VQskTbl t(&e.env, &jkn);
    t.AddHonhyou(2, 1);
    t.AddZanchi(CString::FromUtf8("残"), CString("60.5"), 1, 0);
    expectText(t, 64, 0xA001, 0, 1, "残");
    expectText(t, 64, 0xA002, 0, 1, "1");
    expectText(t, 64, 0xA010, 0, 1, "60.5");
    expectText(t, 64, 0xA011, 0, 1, "50.0000");
    expectText(t, 64, 0x30A011, 0, 1, "50");
    expectText(t, 64, 0xA012, 0, 1, "15.12");
    expectText(t, 64, 0xA013, 0, 1, "10.5000");
    expectText(t, 64, 0xA014, 0, 1, "10.50");

    jkn.SetInt(0x70001, 0x260, 0);  // switch off: the sums are shown
    VQskTbl off(&e.env, &jkn);
    off.AddHonhyou(2, 1);
    off.AddZanchi(CString::FromUtf8("残"), CString("60.5"), 1, 0);
    expectText(off, 64, 0xA011, 0, 1, "50.00");
    expectText(off, 64, 0xA013, 0, 1, "10.50");
}

TEST_F(DrevoParcelTables, TotalsWithoutParcelsAreNotAnswered)
{
    // A totals frame with no parcel block answers nothing.
    VQskTbl t(&e.env, &jkn);
    t.AddGoukei(0);
    expectText(t, 48, 0xA011, 0, 0, "");
}

// The demo job: parcel 1 the concave parcel (60.00 by coordinates, double area 120.0000), parcel
// 2 the same by triangles (59.99, double area 119.9996), parcel 3 a boundary through K7, which
// has no coordinates.
TEST_F(DrevoParcelTables, AParcelWithoutCoordinatesLeavesBlankAreasAndTotals)
{
    // Loads the demo job in place of the fixture job, so the parcel numbers below refer to its
    // parcels.
    ASSERT_TRUE(e.env.LoadJob(korvel::test::fixturePath("cadtables/demo/survey.job").toLocal8Bit().constData()));
    unsigned complete[] = {1, 2};
    VMenTbl whole(2, complete, &e.env, &jkn, 0);
    expectText(whole, 32, 0xA030, 0, 1, "60.00");
    expectText(whole, 32, 0xA030, 1, 1, "59.99");
    expectText(whole, 32, 0xA011, 0, 1, "119.99");     // 60.00 + 59.99
    expectText(whole, 32, 0xA013, 0, 1, "239.9996");   // 120.0000 + 119.9996

    unsigned parcels[] = {1, 3};
    VMenTbl t(2, parcels, &e.env, &jkn, 0);
    expectText(t, 32, 0xA030, 0, 1, "60.00");
    for (unsigned id : {0xA030u, 0xA031u, 0xA032u})
        expectText(t, 32, id, 1, 1, "");  // a blank cell
    for (unsigned id : {0xA011u, 0xA012u, 0xA013u})
        expectText(t, 32, id, 0, 1, "");  // totals over parcel 3
    expectText(t, 32, 0x8305, 1, 1, "4");  // its four boundary points

    jkn.SetInt(0x60001, 0x260, 1);
    VQskTbl q(&e.env, &jkn);
    q.AddHonhyou(1, 0);
    q.AddHonhyou(3, 0);
    q.AddGoukei(0);
    // The total 165.55 is given as text and is still echoed by 0xA010 when no remainder can be
    // computed.
    q.AddZanchi(CString::FromUtf8("残地"), CString("165.55"), 0, 1);
    expectText(q, 32, 0x8302, 0, 1, "60.00", 0);
    expectText(q, 32, 0x8302, 0, 0, "", 1);  // no area: not answered
    expectText(q, 32, 0x8301, 0, 0, "", 1);
    for (unsigned id : {0xA011u, 0xA012u, 0xA013u, 0xA014u, 0xA015u})
        expectText(q, 64, id, 0, 1, "");  // neither a total nor a remaining land
    expectText(q, 64, 0xA010, 0, 1, "165.55");
}

} // namespace
