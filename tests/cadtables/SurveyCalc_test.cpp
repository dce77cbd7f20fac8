// The CAD host's survey calculation: rounding of large and halfway values, angle texts, the
// parcel calculators of both families on concave and crossing boundaries, and parcels whose
// boundary lacks coordinates.
#include "CadText.h"
#include "SurveyCalc.h"
#include "SurveyCond.h"
#include "SurveyDb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Converts Shift-JIS text from the calculation classes into UTF-8 for comparison with literals.
std::string utf8(const CString &s)
{
    return CadText::ToUtf8(s.str());
}

// The value 2.675 as a double is slightly below 2.675, and 1.005 is slightly below 1.005. HalfUp
// still gives 2.68 and 1.01, so Text rounds the decimal value as written rather than the binary
// one.
TEST(CRoundText, LargeAndHalfwayValues)
{
    struct Case {
        double value;
        int digits, method;
        unsigned flags;
        const char *text;
        const char *hand;  // the computation by hand
    } cases[] = {
        {12345678.12344, 4, CRound::HalfUp, 0, "12345678.1234", "fifth decimal 4: stays"},
        {12345678.12344, 4, CRound::Down, 0, "12345678.1234", "cut after the fourth decimal"},
        {12345678.12345, 4, CRound::HalfUp, 0, "12345678.1235", "fifth decimal 5: up"},
        {1000000000.0, 3, CRound::HalfUp, NUMF_THOUSANDS, "1,000,000,000.000", "a whole number stays whole"},
        {1e12, 3, CRound::HalfUp, 0, "1000000000000.000", "a whole number stays whole"},
        {1e12, 3, CRound::Up, 0, "1000000000000.000", "nothing to round up"},
        {2.675, 2, CRound::HalfUp, 0, "2.68", "third decimal 5: up"},
        {-2.675, 2, CRound::HalfUp, 0, "-2.68", "half away from zero"},
        {2.675, 2, CRound::Down, 0, "2.67", "cut"},
        {1.005, 2, CRound::HalfUp, 0, "1.01", "third decimal 5: up"},
        {0.125, 2, CRound::HalfUp, 0, "0.13", "third decimal 5: up"},
        {1.0049, 2, CRound::HalfUp, 0, "1.00", "third decimal 4: stays"},
        {0.29, 2, CRound::Up, 0, "0.29", "nothing past the second decimal"},
        {0.291, 2, CRound::Up, 0, "0.30", "third decimal 1: up"},
    };
    for (const Case &c : cases) {
        const CRound r(c.digits, c.method, 1);
        // The hand column is streamed only on failure, to show the expected arithmetic.
        EXPECT_EQ(r.Text(c.value, c.flags).str(), c.text) << c.value << " (" << c.hand << ")";
    }
    // Whole metres come back exactly.
    EXPECT_EQ(CRound(3, CRound::HalfUp, 1).Round(1e9), 1e9);
    EXPECT_EQ(CRound(3, CRound::HalfUp, 1).Round(1e12), 1e12);
    // 4503599627370497 is 2^52 + 1, a double with no fractional bits left. Rounding to 4 decimals
    // must return it unchanged.
    EXPECT_EQ(CRound(4, CRound::HalfUp, 1).Round(4503599627370497.0), 4503599627370497.0);
}

TEST(CRoundText, AnglesWrapAndAbsurdAnglesHaveNoText)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double degrees;
        int digits;
        const char *text;  // "" : no text
        const char *hand;
    } cases[] = {
        {359.9999, 0, "0°00′00″", "359°59'59.64\" rounds to 360°: one turn"},
        {359.99999, 1, "0°00′00.0″", "359°59'59.964\" rounds to 360°: one turn"},
        {359.9998, 0, "359°59′59″", "359°59'59.28\""},
        {12.5, 2, "12°30′00.00″", "0.5° = 30'"},
        {0.0001, 1, "0°00′00.4″", "0.0001 x 3600 = 0.36\""},
        {-0.00001, 0, "0°00′00″", "-0.036\" rounds to 0, no sign"},
        {-10.5, 0, "-10°30′00″", "0.5° = 30'"},
        {720.5, 0, "0°30′00″", "two turns and 30'"},
        {1e30, 0, "", "beyond one turn and past the last digit"},
        {1e15, 0, "", "beyond one turn and past the last digit"},
        {inf, 0, "", "not finite"},
        {nan, 0, "", "not finite"},
    };
    for (const Case &c : cases) {
        CRound r(c.digits, CRound::HalfUp, 1);
        r.SetAngle(true);
        EXPECT_EQ(utf8(r.Text(c.degrees)), c.text) << c.degrees << " (" << c.hand << ")";
        // Writable agrees with whether Text gives any text, for finite, huge and non-finite angles
        // alike.
        EXPECT_EQ(r.Writable(c.degrees), *c.text != 0) << c.degrees;
        CString text("unset");
        // CadItemText::Number returns 2 when it wrote text and 255 when the value has none.
        EXPECT_EQ(CadItemText::Number(0xA031, text, 0, c.degrees, r, 1), *c.text ? 2 : 255) << c.degrees;
    }
    // A direction 1 km north and 1 mm west: 360° less 0.2", written to whole seconds.
    CRound seconds(0, CRound::HalfUp, 1);
    seconds.SetAngle(true);
    // atan(0.001 / 1000) is 1e-6 radian, about 0.206 seconds. 360° less that rounds up to a full
    // turn, and a full turn is written as 0°.
    EXPECT_EQ(utf8(seconds.Text(CadCalc::Direction(0, 0, 1000, -0.001))), "0°00′00″");
}

// A job with the parcels of the cases below.
class ParcelCalcs : public ::testing::Test {
protected:
    // Each corner becomes a new point numbered m_next + 1, so point numbers are unique across
    // every parcel in one test. The triangle flag chooses the triangle family. The return value is
    // the parcel's index from land.Add.
    int parcel(const std::vector<std::pair<double, double>> &corners, bool triangle)
    {
        std::vector<int> numbers;
        for (const auto &[x, y] : corners) {
            ZahyoRec rec;
            rec.number = ++m_next;
            rec.x = x;
            rec.y = y;
            rec.hasXY = true;
            zahyo.Add(rec);
            numbers.push_back(rec.number);
        }
        return land.Add(LandDB::Make(CString("p"), 0, 0, 0, 0, "", 0, triangle, numbers));
    }
    // A parcel of existing points (0: a point without coordinates).
    int parcelOf(std::vector<int> numbers)
    {
        // A zero is replaced by a new point named "NOXY" with no coordinates set. Any other number
        // must refer to a point added earlier.
        for (int &n : numbers) {
            if (n == 0) {
                ZahyoRec rec;
                rec.number = ++m_next;
                rec.name = CString("NOXY");
                zahyo.Add(rec);
                n = rec.number;
            }
        }
        return land.Add(LandDB::Make(CString("q"), 0, 0, 0, 0, "", 0, false, numbers));
    }
    // Returns "(none)" when GetItemText reports 255. A negative row asks for a parcel-level item,
    // with no row passed.
    std::string text(const ParcelCalc &calc, unsigned item, int row = -1, int block = 0)
    {
        CString t;
        CalcRow r{block, row};
        if (calc.GetItemText(item, t, 0, row < 0 ? nullptr : &r) == 255)
            return "(none)";
        return t.str();
    }

    ZahyoDB zahyo;
    LandDB land;
    int m_next = 0;
};

using Corners = std::vector<std::pair<double, double>>;

// The concave parcel (0,0) (10,0) (10,10) (5,2) (0,10), coordinate area 60.
const Corners kConcave = {{0, 0}, {10, 0}, {10, 10}, {5, 2}, {0, 10}};

TEST_F(ParcelCalcs, EveryMethodGivesTheCoordinateAreaOfAConcaveParcel)
{
    struct Case {
        Corners corners;
        int method;  // coordinate family 0, triangle family 3 (triangle) or 4 (Heron)
        const char *area, *doubled;
        std::vector<const char *> rows;  // triangle rows: double area (3) or Heron area (4)
        const char *hand;
    } cases[] = {
        {kConcave, 0, "60.00", "120.0000", {},
         "2A = 0(0-10) + 10(10-0) + 10(2-0) + 5(10-10) + 0(0-2) = 120"},
        {kConcave, 3, "59.99", "119.9996", {"49.9997", "19.9999", "50.0000"},
         "ears (10,0)(10,10)(5,2): base 5.385 x height 50/5.385 = 9.285 -> 49.9997; "
         "(0,0)(10,0)(5,2): 5.385 x 20/5.385 = 3.714 -> 19.9999; (0,0)(5,2)(0,10): 10 x 5 = 50; "
         "sum 119.9996, half 59.9998 cut to 59.99 (one unit below 60.00)"},
        {kConcave, 4, "60.00", "120.0172", {"25.0054", "9.9978", "25.0054"},
         "sides 9.434 5.385 10 (s 12.410): 25.0054; 5.385 5.385 10 (s 10.385): 9.9978; "
         "10 5.385 9.434: 25.0054; sum 60.0086 cut to 60.00"},
        // The same parcel clockwise.
        {{{0, 10}, {5, 2}, {10, 10}, {10, 0}, {0, 0}}, 0, "60.00", "120.0000", {}, "as above, turned"},
        {{{0, 10}, {5, 2}, {10, 10}, {10, 0}, {0, 0}}, 3, "59.99", "119.9996", {"49.9997", "19.9999", "50.0000"},
         "(5,2) is reflex; ears (5,2)(10,10)(10,0): 5.385 x 9.285 -> 49.9997; then (5,2) again reflex, "
         "(5,2)(10,0)(0,0): 5.385 x 3.714 -> 19.9999; rest (0,10)(5,2)(0,0): 10 x 5 = 50"},
        // A crossing boundary: the triangles that turn against it count negative.
        {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 0, "0.00", "0.0000", {},
         "2A = 0(10-10) + 10(0-10) + 10(10-10) + 0(0-0) = -100 + 100 = 0"},
        {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 3, "0.00", "0.0000", {"-100.0000", "100.0000"},
         "fan: (0,0)(10,10)(10,0) base 10 height -10; (0,0)(10,0)(0,10) base 10 height 10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hand);
        // Methods 3 and 4 belong to the triangle family, so the parcel is made with the triangle
        // flag set.
        const int p = parcel(c.corners, c.method != 0);
        CJknMan jkn;
        if (c.method == 0) {
            ZahCalc calc;
            EXPECT_EQ(calc.Setup(&jkn, &zahyo, &land, p, nullptr, nullptr, nullptr), 1);
            EXPECT_EQ(text(calc, ParcelCalc::ItemArea), c.area);
            EXPECT_EQ(text(calc, ParcelCalc::ItemDoubleArea), c.doubled);
            continue;
        }
        // The triangle calculator reads its method from this condition. Without it, SanCalc uses
        // its own default.
        jkn.SetInt(0x70001, ParcelCalc::ItemMethod, c.method);
        SanCalc calc;
        EXPECT_EQ(calc.Setup(&jkn, &zahyo, &land, p, nullptr, nullptr, nullptr, -1, 0), 1);
        EXPECT_EQ(text(calc, ParcelCalc::ItemArea), c.area);
        EXPECT_EQ(text(calc, ParcelCalc::ItemDoubleArea), c.doubled);
        // Three triangles cover five corners; the crossing four-corner boundary gives two.
        ASSERT_EQ(calc.GetRowCount(0), static_cast<int>(c.rows.size()));
        for (int i = 0; i < calc.GetRowCount(0); ++i)
            EXPECT_EQ(text(calc, c.method == 4 ? ParcelCalc::ItemHeronArea : ParcelCalc::ItemTriDouble, i),
                      c.rows[static_cast<std::size_t>(i)])
                << "row " << i;
    }
}

TEST_F(ParcelCalcs, AConvexParcelKeepsTheFanFromItsFirstPoint)
{
    // This pentagon is convex, so no corner is reflex and the triangles keep the plain fan from
    // point 1.
    const int p = parcel({{0, 0}, {10, 0}, {12, 6}, {6, 12}, {0, 10}}, true);
    SanCalc calc;
    CJknMan jkn;
    calc.Setup(&jkn, &zahyo, &land, p, nullptr, nullptr, nullptr, -1, 0);
    ASSERT_EQ(calc.GetRowCount(0), 3);
    // Row i is the triangle of points 1, i+2, i+3: navigated from its second corner.
    const std::vector<std::vector<int>> corners = {{2, 3, 1}, {3, 4, 1}, {4, 5, 1}};
    for (int i = 0; i < 3; ++i) {
        CalcRow row{0, i};
        EXPECT_EQ((std::vector<int>{calc.GetRowPoint(row, 0), calc.GetRowPoint(row, 1), calc.GetRowPoint(row, 2)}),
                  corners[static_cast<std::size_t>(i)]);
    }
}

TEST_F(ParcelCalcs, ABoundaryPointWithoutCoordinatesLeavesNoArea)
{
    // Points 1-4: the 10 x 10 square (100.00); parcel 2 is the square with a point of no
    // coordinates between its second and third corner.
    const int square = parcel({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, false);
    // The gap point is the fifth point created, so the boundary is points 1, 2, 5, 3, 4.
    const int gap = parcelOf({1, 2, 0, 3, 4});
    CJknMan jkn;
    ZahCalc whole, broken;
    EXPECT_EQ(whole.Setup(&jkn, &zahyo, &land, square, nullptr, nullptr, nullptr), 1);
    // Setup returns 0 because one boundary point has no coordinates.
    EXPECT_EQ(broken.Setup(&jkn, &zahyo, &land, gap, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(broken.IsComplete());
    struct Case {
        unsigned item;
        int row;
        const char *text;
    } cases[] = {
        {ParcelCalc::ItemArea, -1, "(none)"},       {ParcelCalc::ItemDoubleArea, -1, "(none)"},
        {ParcelCalc::ItemSecond, -1, "(none)"},     {ParcelCalc::ItemPointCount, -1, "5"},
        {ParcelCalc::ItemPointName, 2, "NOXY"},     {ParcelCalc::ItemX, 2, "(none)"},
        {ParcelCalc::ItemX, 1, "10.000"},           {ParcelCalc::ItemProduct, 1, "(none)"},  // next has none
        {ParcelCalc::ItemProduct, 0, "0.0000"},     {ParcelCalc::ItemDeltaY, 3, "(none)"},
        {ParcelCalc::ItemLatitude, 2, "(none)"},    {ParcelCalc::ItemLatitude, 3, "-10.000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(broken, c.item, c.row), c.text) << std::hex << c.item << " row " << c.row;

    // The list totals that include it have no text; the other family's stay.
    SanCalc triangle;
    // This right triangle of legs 10 and 10 has area 50.
    const int tri = parcel({{0, 0}, {10, 0}, {0, 10}}, true);
    triangle.Setup(&jkn, &zahyo, &land, tri, nullptr, nullptr, nullptr, -1, 0);
    ParcelCalcList list;
    list.Add(&whole);
    list.Add(&triangle);
    double z = 0, s = 0, area = 0;
    bool hz = false, hs = false;
    // Before the broken parcel is added, the coordinate-family total is the square's 100 and the
    // triangle-family total is 50.
    list.GetTotals(1, z, hz, s, hs);
    EXPECT_EQ(z, 100.0);
    EXPECT_EQ(s, 50.0);
    EXPECT_TRUE(list.GetArea(area));
    list.Add(&broken);
    for (int pair : {1, 2, 3}) {
        list.GetTotals(pair, z, hz, s, hs);
        CString t;
        // Once the broken parcel is in the list, the coordinate-family total has no area text for
        // any pair, while the triangle-family total stays a finite number.
        EXPECT_EQ(whole.AreaText(pair, z, 0, t), 255) << pair;
        EXPECT_TRUE(std::isfinite(s)) << pair;
    }
    EXPECT_FALSE(list.GetArea(area));

    // The parcel items of the reader likewise.
    ParcelItemReader reader;
    reader.Setup(&zahyo, &land, &jkn);
    reader.Bind(gap, &broken);
    CString t;
    for (unsigned code : {0x23u, 0x24u, 0x25u, 0x32u, 0x42u, 0x101u, 0x201u, 0x202u, 0x209u})
        EXPECT_FALSE(reader.GetText(code, t)) << std::hex << code;
    EXPECT_TRUE(reader.GetText(0x22, t));
    EXPECT_EQ(t.str(), "5");
    reader.Bind(square, &whole);
    EXPECT_TRUE(reader.GetText(0x202, t));
    // Bound to the complete square, the reader answers code 0x202 with 100.
    EXPECT_EQ(t.str(), "100");
}

} // namespace
