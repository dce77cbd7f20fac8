// The coordinate list, reference-point tables, coordinate transformation table and point
// information table filled from the fixture job: item texts, result bytes and placement.
#include "DrevoTestSupport.h"
#include "VCdb.h"
#include "VConvTbl.h"
#include "VInsyTbl.h"
#include "VPtIfTbl.h"
#include "VZahTbl.h"

#include <cstring>

using namespace drevotest;

namespace {

// Checks the coordinate list, the several-base-point table, the transformation table and the point
// information table against the fixture job. Each Expect row names the frame kind, item id, row
// and inner index, plus the expected result byte, text and horizontal placement. check reads each
// item through itemText, and SCOPED_TRACE reports the hex id, frame and row of any failing case.
// Tables are built on the fixture's Env and its own copy of the default conditions, filled by
// AddMainFrame and related calls, then queried. The point information and transformation tests
// also render a frame and read the ints stored under the table's tag.
struct Expect {
    int frame;
    unsigned id;
    int row;
    int inner;
    int result;  // 0: not answered
    const char *text;
    int hori;
};

// Text and placement are compared only for answered items, so unanswered rows need no real text or
// placement.
template <class Table>
void check(const Table &table, const std::vector<Expect> &cases)
{
    for (const Expect &c : cases) {
        ItemText t = itemText(table, c.frame, c.id, c.row, c.inner);
        SCOPED_TRACE(testing::Message() << std::hex << "item 0x" << c.id << std::dec << " frame " << c.frame << " row "
                                        << c.row << "/" << c.inner);
        EXPECT_EQ(t.result, c.result);
        EXPECT_EQ(t.text, c.result ? c.text : "");
        if (c.result) {
            EXPECT_EQ(t.hori, c.hori);
        }
    }
}

class DrevoPointTables : public ::testing::Test {
protected:
    Env e;
    CJknMan jkn = conditions();
};

TEST_F(DrevoPointTables, CoordinateListRowsNeighboursAndBasePoints)
{
    // With 0 as the third argument, four points give a kind 32 frame followed by a kind 48 frame
    // of four rows.
    VZahTbl t(&e.env, &jkn, 0, nullptr);
    int pts[] = {1, 2, 3, 4};
    ASSERT_EQ(t.AddMainFrame(4, pts), 1);
    ASSERT_EQ(t.GetFrameCount(), 2);
    EXPECT_EQ(t.GetFrame(0)->GetKind(), 32);
    EXPECT_EQ(t.GetFrame(1)->GetKind(), 48);
    EXPECT_EQ(t.GetFrame(1)->GetRows(), 4);
    // After this call, row 1 of the 0xA1xx items reports point 1 and row 1 of the 0xA2xx items
    // reports point 3.
    t.SetBasePt(1, 3);
    // Neighbour items wrap around: on frame 48 row 3, the distance 10.000 runs from the last point
    // back to the first. The 14.142 of 0xA511 is 10 times the square root of 2, rounded to three
    // places.
    check(t, {
                 {32, 0xA001, 0, 0, 1, "1", 2},
                 {32, 0xA002, 0, 0, 1, "A1", 1},
                 {32, 0xA010, 0, 0, 1, "100.000", 2},
                 {32, 0xA011, 0, 0, 1, "200.000", 2},
                 {32, 0xA012, 0, 0, 1, "10.50", 2},
                 {32, 0xA012, 2, 0, 0, "", 0},  // no height
                 {32, 0xA012, 3, 0, 1, "9.00", 2},
                 {32, 0xA023, 0, 0, 1, "○", 1},
                 {32, 0xA023, 2, 0, 1, "△", 1},
                 {32, 0xA023, 1, 0, 0, "", 0},  // no mark
                 {32, 0xA024, 0, 0, 1, "境界杭", 1},
                 {32, 0xA025, 0, 0, 1, "金属標", 1},
                 {32, 0xA020, 0, 0, 1, "1", 2},  // attribute entry number
                 {32, 0xA021, 0, 0, 1, "2", 2},  // stake entry number
                 {32, 0xA022, 0, 0, 1, "(金属標)", 1},
                 {32, 0xA030, 0, 0, 1, "10.000", 2},
                 {32, 0xA031, 0, 0, 1, "90°00′00″", 2},
                 {32, 0xA032, 0, 0, 1, "90°00′00″", 2},
                 {48, 0xA030, 3, 0, 1, "10.000", 2},  // last point to the first
                 {48, 0xA031, 3, 0, 1, "180°00′00″", 2},
                 {32, 0xA101, 1, 0, 1, "1", 2},
                 {32, 0xA102, 1, 0, 1, "A1", 1},
                 {32, 0xA110, 1, 0, 1, "100.000", 2},
                 {32, 0xA201, 1, 0, 1, "3", 2},
                 {32, 0xA202, 1, 0, 1, "A3", 1},
                 {32, 0xA212, 1, 0, 0, "", 0},
                 {32, 0xA223, 1, 0, 1, "△", 1},
                 {32, 0xA301, 1, 0, 1, "10.000", 2},
                 {32, 0xA302, 1, 0, 1, "90°00′00″", 2},
                 {32, 0xA401, 1, 0, 1, "10.000", 2},
                 {32, 0xA402, 1, 0, 1, "180°00′00″", 2},
                 {32, 0xA501, 1, 0, 1, "315°00′00″", 2},
                 {32, 0xA502, 1, 0, 1, "45°00′00″", 2},
                 {32, 0xA511, 1, 0, 1, "14.142", 2},
                 {32, 0xA512, 1, 0, 1, "45°00′00″", 2},
                 {32, 0xA513, 1, 0, 1, "225°00′00″", 2},
                 {32, 0xA601, 0, 0, 1, "JE", 2},
                 {32, 0xA001, 7, 0, 0, "", 0},  // row outside the list
             });
}

TEST_F(DrevoPointTables, OnePointListIsItsOwnNeighbourAndBasePointZeroGivesNothing)
{
    // With 1 as the third argument, a one-point list is its own neighbour, so the distance is
    // 0.000 and the angle 0°00′00″. With no SetBasePt call, the base-point items answer nothing.
    VZahTbl t(&e.env, &jkn, 1, nullptr);
    int pts[] = {2};
    ASSERT_EQ(t.AddMainFrame(1, pts), 1);
    check(t, {
                 {32, 0xA030, 0, 0, 1, "0.000", 2},
                 {32, 0xA032, 0, 0, 1, "0°00′00″", 2},
                 {32, 0xA101, 0, 0, 0, "", 0},
                 {32, 0xA102, 0, 0, 0, "", 0},
                 {32, 0xA201, 0, 0, 0, "", 0},
                 {32, 0xA301, 0, 0, 0, "", 0},
             });
    EXPECT_EQ(t.AddMainFrame(0, pts), 0);
    EXPECT_EQ(itemText(t, 32, 0xA001).result, 0);  // the old list was dropped
}

TEST_F(DrevoPointTables, MapSheetLettersAndPointsWithoutCoordinates)
{
    VZahTbl t(&e.env, &jkn, 0, nullptr);
    int pts[] = {5, 6, 7, 8};
    // Points 6 and 8 get sheet letters and 5 gets none. Point 7 has a number but no name,
    // coordinates or distance from point 6.
    t.AddMainFrame(4, pts);
    check(t, {
                 {32, 0xA601, 0, 0, 0, "", 0},  // first coordinate 160,000,000: column 4
                 {32, 0xA601, 1, 0, 1, "JA", 2},
                 {32, 0xA601, 2, 0, 0, "", 0},
                 {32, 0xA601, 3, 0, 1, "KE", 2},
                 {32, 0xA001, 2, 0, 1, "7", 2},
                 {32, 0xA002, 2, 0, 0, "", 0},
                 {32, 0xA010, 2, 0, 0, "", 0},
                 {32, 0xA030, 1, 0, 0, "", 0},  // next point lacks coordinates
             });
}

TEST_F(DrevoPointTables, SeveralBasePointsTable)
{
    // A title frame plus a main frame for reference points 2 and 3 and base points 1 and 4 make
    // three frames. The last repeats once per base point and has one row per reference point.
    VInsyTbl t(&e.env, &jkn, nullptr);
    int ref[] = {2, 3};
    int base[] = {1, 4};
    ASSERT_EQ(t.AddTitleFrame(), 1);
    ASSERT_EQ(t.AddMainFrame(2, ref, 2, base), 1);
    ASSERT_EQ(t.GetFrameCount(), 3);
    EXPECT_EQ(t.GetFrame(2)->GetRepeat(), 2);
    EXPECT_EQ(t.GetFrame(2)->GetRows(), 2);
    // Frame 48 with inner 1 and row 1 pairs the second base point, 4, with the second reference
    // point, 3. Items asked of the title frame answer nothing.
    check(t, {
                 {32, 0xA001, 0, 0, 1, "1", 2},
                 {32, 0xA101, 0, 0, 1, "2", 2},
                 {32, 0xA301, 0, 0, 1, "10.000", 2},
                 {32, 0xA302, 0, 0, 1, "270°00′00″", 2},
                 {32, 0xA303, 0, 0, 1, "90°00′00″", 2},
                 {32, 0xA030, 0, 0, 1, "10.000", 2},
                 {32, 0xA031, 0, 0, 1, "0°00′00″", 2},
                 {32, 0xA032, 0, 0, 1, "0°00′00″", 2},
                 {32, 0xA501, 0, 0, 1, "45°00′00″", 2},
                 {32, 0xA511, 0, 0, 1, "10.000", 2},
                 {32, 0xA512, 0, 0, 1, "0°00′00″", 2},
                 {32, 0xA513, 0, 0, 1, "180°00′00″", 2},
                 {48, 0xA001, 1, 1, 1, "4", 2},
                 {48, 0xA101, 1, 1, 1, "3", 2},
                 {48, 0xA301, 1, 1, 1, "10.000", 2},
                 {48, 0xA601, 1, 1, 1, "JE", 2},
                 {48, 0xA123, 1, 1, 1, "△", 1},
                 {16, 0xA001, 0, 0, 0, "", 0},
             });
}

TEST_F(DrevoPointTables, SeveralBasePointsWithoutReferencePoints)
{
    VInsyTbl t(&e.env, &jkn, nullptr);
    int base[] = {1, 4};
    // With no reference points only the repeated kind 48 frame is made, with one row. Base-point
    // items still answer, and reference-point items do not.
    ASSERT_EQ(t.AddMainFrame(0, nullptr, 2, base), 1);
    ASSERT_EQ(t.GetFrameCount(), 1);
    EXPECT_EQ(t.GetFrame(0)->GetKind(), 48);
    EXPECT_EQ(t.GetFrame(0)->GetRepeat(), 2);
    EXPECT_EQ(t.GetFrame(0)->GetRows(), 1);
    check(t, {
                 {48, 0xA001, 1, 0, 1, "4", 2},
                 {48, 0xA101, 1, 0, 0, "", 0},
                 {48, 0xA511, 1, 0, 0, "", 0},  // no reference point to wrap to
                 {48, 0xA030, 1, 0, 1, "10.000", 2},
             });
    // Adding with no points of either kind returns 0.
    EXPECT_EQ(t.AddMainFrame(0, nullptr, 0, nullptr), 0);
}

// Value-initialising p zeroes both text buffers, and copying at most size - 1 bytes leaves the
// last byte 0, so each text stays terminated even when the source is longer.
VConvTblPt row(int point, double x1, double y1, double x2, double y2, int number, const char *t1, const char *t2)
{
    VConvTblPt p{};
    p.nPoint = point;
    p.dX1 = x1;
    p.dY1 = y1;
    p.dX2 = x2;
    p.dY2 = y2;
    p.nNumber = number;
    std::strncpy(p.szText1, t1, sizeof p.szText1 - 1);
    std::strncpy(p.szText2, t2, sizeof p.szText2 - 1);
    return p;
}

TEST_F(DrevoPointTables, TransformationRowsZoneNumberAndDate)
{
    VConvTbl t(&e.env, &jkn);
    // The first coordinate pair gets two decimals and the second gets three, both half up:
    // 100.1234 gives 100.12, 200.5678 gives 200.57, -100.9876 gives -100.988 and 5.5 gives 5.500.
    t.SetRoundJkn(CRound(2, CRound::HalfUp, 1), CRound(3, CRound::HalfUp, 1));
    VConvTblPt rows[] = {row(1, 100.1234, 200.5678, -100.9876, 5.5, 7, "t1", ""), row(2, 1, 2, 3, 4, 0, "", "u2")};
    ASSERT_EQ(t.AddMainFrame(2, rows, 0), 1);
    EXPECT_EQ(t.GetFrame(0)->GetKind(), 32);
    EXPECT_EQ(t.GetFrame(0)->GetRows(), 2);
    // SetInfo supplies zone, number, year, month and day. The zone is shown as a Roman numeral.
    // Prefixes 0x01 to 0x05 on the date item select year, month, day, year.month and month.day,
    // and 0x06 answers nothing. A row number of 0 and empty row texts answer nothing.
    t.SetInfo({11, 12, 2004, 11, 22});
    check(t, {
                 {32, 0xA002, 0, 0, 1, "A1", 1},
                 {32, 0xA010, 0, 0, 1, "100.12", 2},
                 {32, 0xA011, 0, 0, 1, "200.57", 2},
                 {32, 0xA013, 0, 0, 1, "-100.988", 2},
                 {32, 0xA014, 0, 0, 1, "5.500", 2},
                 {32, 0xA012, 0, 0, 1, "10.50", 2},
                 {32, 0xA023, 0, 0, 1, "○", 1},
                 {32, 0xA051, 0, 0, 1, "7", 2},
                 {32, 0xA051, 1, 0, 0, "", 0},
                 {32, 0xA052, 0, 0, 1, "t1", 1},
                 {32, 0xA053, 0, 0, 0, "", 0},
                 {32, 0xA053, 1, 0, 1, "u2", 1},
                 {32, 0xA041, 0, 0, 1, "ⅩⅠ", 1},
                 {32, 0xA042, 0, 0, 1, "12", 2},
                 {32, 0xA043, 0, 0, 1, "2004.11.22", 2},
                 {32, 0x01A043, 0, 0, 1, "2004", 2},
                 {32, 0x02A043, 0, 0, 1, "11", 2},
                 {32, 0x03A043, 0, 0, 1, "22", 2},
                 {32, 0x04A043, 0, 0, 1, "2004.11", 2},
                 {32, 0x05A043, 0, 0, 1, "11.22", 2},
                 {32, 0x06A043, 0, 0, 0, "", 0},
                 {32, 0xA010, 2, 0, 0, "", 0},
             });
    struct Zone {
        int zone;
        const char *text;
    } zones[] = {{0, ""}, {1, "Ⅰ"}, {9, "Ⅸ"}, {10, "Ⅹ"}, {19, "ⅩⅨ"}};
    // Zone 0 still answers, with empty text, and zones above 10 begin with Ⅹ, so 19 gives ⅩⅨ.
    for (const Zone &z : zones) {
        t.SetInfo({z.zone, 0, 2004, 1, 5});
        ItemText it = itemText(t, 32, 0xA041);
        EXPECT_EQ(it.result, 1);
        EXPECT_EQ(it.text, z.text);
    }
    // Single-digit month and day are padded with a leading space.
    EXPECT_EQ(itemText(t, 32, 0xA043).text, "2004. 1. 5");
    EXPECT_EQ(itemText(t, 32, 0xA042).result, 0);  // number 0
}

TEST_F(DrevoPointTables, TransformationSingleRowFrameShowsRowsByItemId)
{
    VConvTbl t(&e.env, &jkn);
    t.SetRoundJkn(CRound(2, CRound::HalfUp, 1), CRound(3, CRound::HalfUp, 1));
    VConvTblPt rows[] = {row(1, 1, 1, 1, 1, 0, "", ""), row(2, 2, 2, 2, 2, 0, "", ""), row(3, 3, 3, 3, 3, 0, "", ""),
                         row(4, 4.444, 4, 4, 4, 0, "", "")};
    // With 1 as the last argument, all rows go into one kind 48 frame of one row, and the item id
    // picks the row. 0xA310 is the fourth row's first coordinate, 4.444 rounded to 4.44.
    ASSERT_EQ(t.AddMainFrame(4, rows, 1), 1);
    ASSERT_EQ(t.GetFrameCount(), 1);
    EXPECT_EQ(t.GetFrame(0)->GetKind(), 48);
    EXPECT_EQ(t.GetFrame(0)->GetRows(), 1);
    EXPECT_EQ(itemText(t, 48, 0xA310).text, "4.44");
    EXPECT_EQ(itemText(t, 48, 0xA002).text, "A1");
    EXPECT_EQ(itemText(t, 48, 0xA102).text, "A2");
    // Loading only two rows leaves no fourth row, so 0xA310 stops answering.
    ASSERT_EQ(t.AddMainFrame(2, rows, 1), 1);
    EXPECT_EQ(itemText(t, 48, 0xA310).result, 0);
    EXPECT_EQ(t.AddMainFrame(0, rows, 1), 0);
}

TEST_F(DrevoPointTables, PointInformationTable)
{
    VPtIfTbl t(&e.env, &jkn);
    // Point 0 makes no frame.
    EXPECT_EQ(t.AddMainFrame(0), 0);
    EXPECT_EQ(t.GetFrameCount(), 0);
    ASSERT_EQ(t.AddMainFrame(1), 1);
    ASSERT_EQ(t.GetFrameCount(), 1);
    check(t, {
                 {32, 0xA001, 0, 0, 1, "1", 2},
                 {32, 0xA002, 0, 0, 1, "A1", 1},
                 {32, 0xA011, 0, 0, 1, "200.000", 2},
                 {32, 0xA012, 0, 0, 1, "10.50", 2},
                 {32, 0xA020, 0, 0, 1, "1", 2},
                 {32, 0xA025, 0, 0, 1, "金属標", 1},
                 {48, 0xA001, 0, 0, 0, "", 0},
                 {32, 0xA030, 0, 0, 0, "", 0},
             });
    VCdbParts part(VCDB_PARTS, 0);
    // Three ints are stored: the point passed to AddMainFrame, then 0 and -1.
    t.CreateParts(&part, t.GetFrame(0), nullptr);
    int size = 0;
    const int *d = static_cast<const int *>(part.GetNamedData(sj("SVC 点情報表").c_str(), &size));
    ASSERT_EQ(size, 12);
    EXPECT_EQ(std::vector<int>(d, d + 3), (std::vector<int>{1, 0, -1}));
    t.ClearAll();
    EXPECT_EQ(itemText(t, 32, 0xA001).result, 0);
}

TEST_F(DrevoPointTables, TransformationPartStoresTheFirstFrameUserId)
{
    VConvTbl t(&e.env, &jkn);
    // A lone title frame is enough to render the part.
    t.AddTitleFrame();
    VCdbParts part(VCDB_PARTS, 0);
    t.CreateParts(&part, t.GetFrame(0), nullptr);
    int size = 0;
    const int *d = static_cast<const int *>(part.GetNamedData(sj("SVC 座標変換表").c_str(), &size));
    ASSERT_EQ(size, 4);
    EXPECT_EQ(d[0], -1);
}

} // namespace
