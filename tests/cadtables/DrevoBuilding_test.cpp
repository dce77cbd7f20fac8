// The building area computation table: face areas against hand-computed values, frame kinds,
// item texts with padding, and the drawn table grouped into one element.
#include "DrevoTestSupport.h"
#include "VCdb.h"
#include "VTatTbl.h"

using namespace drevotest;

namespace {

// Fixture for the building area tests. gtest builds a new fixture object for each test, so every
// test starts with a fresh environment, a fresh condition manager and a default cond. Each test
// then builds its own table from e and jkn. Tests change fields of cond before calling SetShapeDB,
// and some also change them after.
class DrevoBuilding : public ::testing::Test {
protected:
    // Returns the kind of every frame in table order, so one vector comparison checks both how
    // many frames were built and their sequence.
    std::vector<int> frameKinds(const VTatTbl &t)
    {
        std::vector<int> k;
        for (int i = 0; i < t.GetFrameCount(); ++i)
            k.push_back(t.GetFrame(i)->GetKind());
        return k;
    }
    // Checks the result flag and the text of one item, asked for by frame, item id and user id.
    // When the expected result is 0 the text must be empty whatever text is passed. The item id is
    // printed in hex so a failure names it as the tests write it.
    void expectText(const VTatTbl &t, int frame, unsigned id, int userId, int result, const char *text)
    {
        ItemText it = itemText(t, frame, id, 0, 0, userId);
        EXPECT_EQ(it.result, result) << std::hex << id << " frame " << std::dec << frame;
        EXPECT_EQ(it.text, result ? text : "") << std::hex << id << " frame " << std::dec << frame;
    }

    Env e;
    CJknMan jkn = conditions();
    // Display switches handed to SetShapeDB by pointer. The table reads them through that pointer
    // at call time, so a change made after SetShapeDB still alters the computed values.
    Marbesh cond;
};

// GetMenseki works on a lone face value, not on a loaded shape. A one-face shape is loaded first
// and must be accepted.
TEST_F(DrevoBuilding, FaceAreasByKind)
{
    VTatTbl t(&e.env, &jkn);
    VShapeDB shape;
    shape.Add(VTTMen::Make(0, 1, 10, 5, 0, 1));
    ASSERT_EQ(t.SetShapeDB(&shape, &cond), 1);
    // Rows give kind, dimensions a, b, c, sign and the expected area. With sign 0 the area is
    // negated (2 x 3 gives -6). Kind 2 is worked in its comment: (3 + 5) x 4 x 0.5 = 16.
    struct Case {
        int kind;
        double a, b, c;
        int sign;
        double area;
    } cases[] = {
        {0, 10, 5, 0, 1, 50.0},
        {7, 2.0005, 3, 0, 1, 6.0},      // a rounded to 2.001 first: 6.003 truncated to 6.00
        {1, 3.3, 2.5, 0, 1, 4.125},      // 8.25 x 0.5
        {2, 3, 5, 4, 1, 16.0},           // (3 + 5) x 4 x 0.5
        {3, 2, 0, 0, 1, 6.28},           // 2 x 2 x 3.1416 x 0.5 = 6.2832
        {4, 2, 0, 0, 1, 3.14},           // 3.1416
        {6, 2, 0, 0, 1, 12.56},          // 12.5664
        {5, 10, 0, 90, 1, 28.54},        // sector 78.54 less triangle 50
        {0, 2, 3, 0, 0, -6.0},           // subtracted
        {8, 2, 3, 0, 1, 0.0},
        {0, 0, 0, 0, 1, 0.0},            // degenerate
        {0, 1e-6, 1e-6, 0, 1, 0.0},      // smaller than the rounding
        {0, 123456.789, 1000, 0, 1, 123456789.0},
    };
    for (const Case &c : cases) {
        VTTMen face = VTTMen::Make(c.kind, 1, c.a, c.b, c.c, c.sign);
        // The tolerance of 1e-9 means each expected value is already the rounded result. For
        // example, 2.0005 x 3 must come back as exactly 6.0, not 6.0015.
        EXPECT_NEAR(t.GetMenseki(&face), c.area, 1e-9) << c.kind << " " << c.a;
    }
    // Radius 10, angle 90. Without chordSw, items 0xA111 and 0xA112 both return 10, the sector is
    // 78.54 and the triangle is -50, while 0xA101 returns 0. Setting chordSw switches them to 2 x
    // 10 x sin 45 = 14.142 and 10 x cos 45 = 7.071. The area stays 78.54 - 50 = 28.54.
    VTTMen seg = VTTMen::Make(5, 1, 10, 0, 90, 1);
    EXPECT_NEAR(t.GetArcData(&seg, 0xA111), 10.0, 1e-9);
    EXPECT_NEAR(t.GetArcData(&seg, 0xA112), 10.0, 1e-9);
    EXPECT_NEAR(t.GetArcData(&seg, 0xA115), 78.54, 1e-9);
    EXPECT_NEAR(t.GetArcData(&seg, 0xA125), -50.0, 1e-9);
    EXPECT_EQ(t.GetArcData(&seg, 0xA101), 0.0);
    cond.chordSw = 1;
    EXPECT_NEAR(t.GetArcData(&seg, 0xA111), 14.142, 1e-9);  // chord 2 r sin 45
    EXPECT_NEAR(t.GetArcData(&seg, 0xA112), 7.071, 1e-9);   // r cos 45
    EXPECT_NEAR(t.GetMenseki(&seg), 28.54, 1e-9);
}

TEST_F(DrevoBuilding, RectanglesAndTriangleOfTheFixtureShape)
{
    VTatTbl t(&e.env, &jkn);
    cond.faceNoSw = 1;
    cond.signKind = 1;
    // The fixture shape from the environment gives six frames. The fourth frame carries user id 2,
    // and the total is 50 + 12 - 6 = 56.
    ASSERT_EQ(t.SetShapeDB(e.env.GetShapeDB(), &cond), 1);
    EXPECT_EQ(frameKinds(t), (std::vector<int>{17, 33, 49, 33, 145, 257}));
    EXPECT_EQ(t.GetFrame(3)->GetUserId(), 2);
    EXPECT_NEAR(t.GetGouMenseki(), 56.0, 1e-9);  // 50 + 12 - 6
    // With faceNoSw set, frame 17 answers nothing for 0xA001. Faces with user ids 0 and 1 get the
    // circled numbers ① and ②.
    expectText(t, 17, 0xA001, 0, 0, "");
    expectText(t, 33, 0xA101, 0, 1, "10.000");
    expectText(t, 33, 0xA102, 0, 1, "5.000");
    // Area texts keep the width of three decimals, so two-decimal areas end in one blank. A
    // negative area is padded the same way.
    expectText(t, 33, 0xA105, 0, 1, "50.00 ");   // padded to three decimals
    expectText(t, 33, 0xA001, 0, 1, "①");
    expectText(t, 49, 0xA001, 1, 1, "②");
    expectText(t, 49, 0xA105, 1, 1, "12.00 ");   // 12.000 with its final 0 blanked
    expectText(t, 33, 0xA105, 2, 1, "-6.00 ");
    expectText(t, 33, 0xA103, 0, 0, "");
    expectText(t, 145, 0xA201, 0, 1, "56.00 ");
    expectText(t, 257, 0xA301, 0, 1, "56.00 ");
    // The six-argument itemText call also reports alignment: 0 for the face number and 2 for the
    // area.
    ItemText it = itemText(t, 33, 0xA001, 0, 0, 0);
    EXPECT_EQ(it.hori, 0);
    EXPECT_EQ(itemText(t, 33, 0xA105, 0, 0, 0).hori, 2);
}

TEST_F(DrevoBuilding, TrapezoidSwitchesEveryFrameKind)
{
    VTatTbl t(&e.env, &jkn);
    VShapeDB shape;
    // A rectangle followed by a trapezoid, with cond at its defaults. The trapezoid's frame is
    // kind 64, and its 0xA103 text is the height 4.000.
    shape.Add(VTTMen::Make(0, 1, 10, 5, 0, 1));
    shape.Add(VTTMen::Make(2, 2, 3, 5, 4, 1));
    ASSERT_EQ(t.SetShapeDB(&shape, &cond), 1);
    EXPECT_EQ(frameKinds(t), (std::vector<int>{16, 32, 64, 144, 256}));
    expectText(t, 64, 0xA103, 1, 1, "4.000");
    expectText(t, 64, 0xA105, 1, 1, "16.00 ");
}

TEST_F(DrevoBuilding, HalfAreaDecimalsSelectTheTotalRounding)
{
    VTatTbl t(&e.env, &jkn);
    VShapeDB shape;
    shape.Add(VTTMen::Make(1, 1, 3.3, 2.5, 0, 1));  // 4.125
    shape.Add(VTTMen::Make(6, 2, 2, 0, 0, 1));      // 12.56
    // Total rounding Down with one decimal. It only affects frame 257: frame 145 keeps 4.125 +
    // 12.56 = 16.685, while frame 257 cuts this to 16.6 and pads it with two blanks.
    cond.total.Set(1, CRound::Down, 1);
    ASSERT_EQ(t.SetShapeDB(&shape, &cond), 1);
    EXPECT_EQ(frameKinds(t), (std::vector<int>{17, 49, 129, 145, 257}));
    expectText(t, 49, 0xA105, 0, 1, "4.125");
    expectText(t, 145, 0xA201, 0, 1, "16.685");      // half-area rounding: 4.125 + 12.56
    expectText(t, 257, 0xA301, 0, 1, "16.6  ");      // total rounding, one decimal, padded
    expectText(t, 129, 0xA101, 1, 1, "2.000");
    expectText(t, 129, 0xA104, 1, 1, "3.1416");
    expectText(t, 129, 0xA105, 1, 1, "12.56 ");
    // faceNoSw is left at 0 here, so the face number stays blank.
    expectText(t, 49, 0xA001, 0, 0, "");            // no face-number switch
    // With piMode 16, the circle's 0xA104 item turns from "3.1416" into the symbol π and loses its
    // alignment.
    cond.piMode = 16;
    ItemText pi = itemText(t, 129, 0xA104, 0, 0, 1);
    EXPECT_EQ(pi.text, "π");
    EXPECT_EQ(pi.hori, 0);
}

TEST_F(DrevoBuilding, CircularSegmentItems)
{
    VTatTbl t(&e.env, &jkn);
    VShapeDB shape;
    // A circular segment of radius 10 and 90 degrees. The angle is written in degrees, minutes and
    // seconds. The triangle part is shown as -50.00 with the same padding as any other area.
    shape.Add(VTTMen::Make(5, 1, 10, 0, 90, 1));
    ASSERT_EQ(t.SetShapeDB(&shape, &cond), 1);
    EXPECT_EQ(frameKinds(t), (std::vector<int>{16, 112, 144, 256}));
    expectText(t, 112, 0xA102, 0, 1, "90°00′00″");
    expectText(t, 112, 0xA105, 0, 1, "28.54 ");
    expectText(t, 112, 0xA111, 0, 1, "10.000");
    expectText(t, 112, 0xA115, 0, 1, "78.54 ");
    expectText(t, 112, 0xA125, 0, 1, "-50.00 ");
    // chordSw only changes the frame kind, from 112 to 113, after SetShapeDB is called again.
    // Frame 113 then shows the chord 14.142 and 7.071.
    cond.chordSw = 1;
    ASSERT_EQ(t.SetShapeDB(&shape, &cond), 1);
    EXPECT_EQ(frameKinds(t), (std::vector<int>{16, 113, 144, 256}));
    expectText(t, 113, 0xA111, 0, 1, "14.142");
    expectText(t, 113, 0xA112, 0, 1, "7.071");
}

TEST_F(DrevoBuilding, OneFaceShowsNoNumberAndAnEmptyShapeClearsTheTable)
{
    VTatTbl t(&e.env, &jkn);
    VShapeDB shape;
    // A single face shows no number even with faceNoSw set.
    shape.Add(VTTMen::Make(0, 1, 1, 1, 0, 1));
    cond.faceNoSw = 1;
    ASSERT_EQ(t.SetShapeDB(&shape, &cond), 1);
    expectText(t, 33, 0xA001, 0, 0, "");
    // An empty shape returns 0 and removes every frame. A null shape or a null cond also returns
    // 0, and the total area afterwards reads 0.
    VShapeDB empty;
    EXPECT_EQ(t.SetShapeDB(&empty, &cond), 0);
    EXPECT_EQ(t.GetFrameCount(), 0);
    EXPECT_EQ(t.SetShapeDB(nullptr, &cond), 0);
    EXPECT_EQ(t.SetShapeDB(&shape, nullptr), 0);
    EXPECT_EQ(t.GetGouMenseki(), 0.0);
}

TEST_F(DrevoBuilding, DrawnTableBecomesOneGroup)
{
    // A format is written with a title frame and four area frames. Each carries an ITEM box, and
    // the last is followed by a LINE.
    e.format("TATE/QSK/QSK01.@QV", "建物", "FRAME 17 80 6\nTEXT 0 0 TITLE\nFRAME 33 80 5\nITEM A105 0 0 20 5\n"
                                          "FRAME 49 80 5\nITEM A105 0 0 20 5\nFRAME 145 80 5\nITEM A201 0 0 20 5\n"
                                          "FRAME 257 80 5\nITEM A301 0 0 20 5\nLINE 0 5 80 5\n");
    VTatTbl t(&e.env, &jkn);
    // Reloads the format from the table's own path before the shape is set.
    t.SetFormat(t.GetFormat());
    ASSERT_EQ(t.SetShapeDB(e.env.GetShapeDB(), &cond), 1);
    VCdbBuff out;
    // GetData at layer 2 yields a single group. Its text children in order are the title, the
    // three face areas, and 56.00 twice, once for frame 145 and once for frame 257.
    ASSERT_EQ(t.GetData(&out, nullptr, 0.0, 0.0, 2), 1);
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(out.At(0)->Kind(), VCDB_GROUP);
    std::vector<std::string> texts;
    for (int i = 0; i < out.At(0)->ChildCount(); ++i)
        if (out.At(0)->Child(i)->Kind() == VCDB_TEXT)
            texts.push_back(utf8(out.At(0)->Child(i)->Text()));
    EXPECT_EQ(texts, (std::vector<std::string>{"TITLE", "50.00 ", "12.00 ", "-6.00 ", "56.00 ", "56.00 "}));
    VCdbParts part(VCDB_PARTS, 0);
    // CreateParts attaches named data "TTC 建物求積表" of 8 bytes, two ints, whose values are 0 and -1.
    t.CreateParts(&part, nullptr, nullptr);
    int size = 0;
    const int *d = static_cast<const int *>(part.GetNamedData(sj("TTC 建物求積表").c_str(), &size));
    ASSERT_EQ(size, 8);
    EXPECT_EQ(std::vector<int>(d, d + 2), (std::vector<int>{0, -1}));
}

} // namespace
