// The table part search functions over drawn parts: extents, point and polygon searches, tag
// fields and their -1 / 0 answers when the tag is missing, parcel parts of area tables.
#include "DrevoTestSupport.h"
#include "TableSearch.h"
#include "VCdb.h"
#include "VQskTbl.h"
#include "VZahTbl.h"

using namespace drevotest;

namespace {

// Exercises the table search functions on parts placed in a VCdb: extent rings, tag field readers,
// point and polygon searches, and parcel lookups on parts drawn from a VQskTbl. addPart makes a
// part, stores the given ints under the tag as bytes (no tag when tag is null) and sets its
// extent. Point-table tags hold cut start, cut end and type, and area-table tags hold parcel
// number and user id, matching what the table tests write. Missing tags, short data and null
// pointers yield -1, 0 or an empty result.
VCdbParts *addPart(VCdb &db, const char *tag, std::vector<int> data, VRect extent)
{
    VCdbParts *p = db.AddParts(VCDB_PARTS, 0);
    if (tag)
        p->SetNamedData(sj(tag).c_str(), data.data(), static_cast<int>(data.size() * sizeof(int)));
    p->SetExtent(extent);
    return p;
}

TEST(DrevoSearch, ExtentPolygonIsAClosedRing)
{
    // A part without an extent gives 0 and leaves the polygon empty.
    VCdbParts part(VCDB_PARTS, 0);
    VPoly poly;
    EXPECT_EQ(GetZahArea(&part, &poly), 0);
    EXPECT_EQ(poly.Count(), 0);
    // Each of the three area functions turns the extent into a closed four-point ring around it.
    part.SetExtent({1, 2, 5, 7});
    for (auto fn : {GetZahArea, GetInsyArea, GetQskArea}) {
        VPoly p;
        ASSERT_EQ(fn(&part, &p), 1);
        ASSERT_EQ(p.Count(), 4);
        EXPECT_TRUE(p.IsClosed());
        EXPECT_TRUE(p.Contains({3, 4}));
        EXPECT_FALSE(p.Contains({6, 4}));
    }
    EXPECT_EQ(GetQskArea(nullptr, &poly), 0);
}

TEST(DrevoSearch, TagFieldsAndMissingTags)
{
    VCdb db;
    VCdbParts *zah = addPart(db, "SVC 座標表", {2, 9, 1, 0}, {0, 0, 1, 1});
    VCdbParts *both = addPart(db, "SVC 座標リスト", {3, 4, 0, 0}, {0, 0, 1, 1});
    both->SetNamedData(sj("SVC 座標表").c_str(), std::vector<int>{7, 8, 1, 0}.data(), 16);
    VCdbParts *insy = addPart(db, "SVC 引照点表(複数)", {5, 6, 7, 0}, {0, 0, 1, 1});
    VCdbParts *none = addPart(db, nullptr, {}, {0, 0, 1, 1});
    VCdbParts *shortData = addPart(db, "SVC 引照点表", {11}, {0, 0, 1, 1});

    EXPECT_EQ(GetZahType(zah), 1);
    EXPECT_EQ(GetZahCutStart(zah), 2);
    EXPECT_EQ(GetZahCutEnd(zah), 9);
    EXPECT_EQ(GetZahType(both), 0);  // the first tag present is read
    EXPECT_EQ(GetZahCutStart(both), 3);
    EXPECT_EQ(GetInsyType(insy), -1);  // type 7
    EXPECT_EQ(GetInsyCutEnd(insy), 6);
    int s = 0, e = 0;
    GetInsyCut(insy, &s, &e);
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(5, 6));
    // A part carrying only a point-table tag gives -1 to the reference-point readers, just like a
    // part with no tag.
    for (VCdbParts *p : {none, zah}) {
        EXPECT_EQ(GetInsyType(p), -1);
        EXPECT_EQ(GetInsyCutStart(p), -1);
        GetInsyCut(p, &s, &e);
        EXPECT_EQ(std::make_pair(s, e), std::make_pair(-1, -1));
    }
    EXPECT_EQ(GetZahType(none), -1);
    EXPECT_EQ(GetZahCutStart(none), -1);
    EXPECT_EQ(GetZahCutEnd(none), -1);
    GetZahCut(none, &s, &e);
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(-1, -1));
    GetZahCut(shortData, &s, &e);  // data shorter than its fields
    // The one stored int is still returned as the start, and the field past it reads as -1.
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(11, -1));
    EXPECT_EQ(GetZahType(shortData), -1);
    EXPECT_EQ(GetQskType(none), -1);
    EXPECT_EQ(GetQskKkNo(none), 0u);
    EXPECT_EQ(GetZahType(nullptr), -1);
}

TEST(DrevoSearch, AreaTableTypes)
{
    VCdb db;
    // A positive parcel number gives type 0 and that parcel, whatever the user id. Parcel 0 with
    // user id -1, -2 or -3 gives types 1 to 3. Any other id, or empty data, gives -1 and parcel 0.
    struct Case {
        std::vector<int> data;
        int type;
        unsigned parcel;
    } cases[] = {{{7, 0, 0, -1}, 0, 7}, {{7, 1, 0, -1}, 0, 7}, {{0, -1, 0, -1}, 1, 0}, {{0, -2, 0, -1}, 2, 0},
                 {{0, -3, 0, -1}, 3, 0}, {{0, 5, 0, -1}, -1, 0}, {{}, -1, 0}};
    for (const Case &c : cases) {
        VCdbParts *p = addPart(db, "SVC 求積表", c.data, {0, 0, 1, 1});
        EXPECT_EQ(GetQskType(p), c.type);
        EXPECT_EQ(GetQskKkNo(p), c.parcel);
    }
}

TEST(DrevoSearch, PointSearchAddsTheFirstTaggedPartAndPolygonSearchAddsAll)
{
    VCdb db;
    VCdbParts *a = addPart(db, "SVC 座標表", {0, -1, 1, 0}, {0, 0, 10, 10});
    VCdbParts *b = addPart(db, "SVC 引照点表", {0, -1, 0, 0}, {0, 0, 10, 10});
    addPart(db, nullptr, {}, {0, 0, 10, 10});
    VCdbParts *far = addPart(db, "SVC 座標表", {0, -1, 0, 0}, {50, 50, 60, 60});
    VCdbSrch search;
    VCdbBuff out;
    // A point search stops at the first tagged part under the point and adds only that part.
    ASSERT_EQ(SrchZahParts(&search, &db, VPt{5, 5}, &out), 1);
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(out.At(0), b);  // the host searches the last drawn first
    EXPECT_EQ(search.Ends(), 1);
    EXPECT_FALSE(search.IsActive());
    EXPECT_EQ(SrchZahParts(&search, &db, VPt{5, 5}, &out), 1);
    EXPECT_EQ(out.Count(), 1);  // already listed
    EXPECT_EQ(SrchInsyParts(&search, &db, VPt{5, 5}, &out), 0);
    EXPECT_EQ(search.Ends(), 3);
    // No part lies under (30, 30).
    EXPECT_EQ(SrchZahParts(&search, &db, VPt{30, 30}, &out), 0);

    VPoly poly;
    for (VPt p : {VPt{-1, -1}, VPt{20, -1}, VPt{20, 20}, VPt{-1, 20}})
        poly.Add(p);
    VCdbBuff all;
    // A polygon search collects every tagged part inside it in drawing order and skips the
    // untagged one.
    ASSERT_EQ(SrchZahParts(&db, poly, &all), 1);
    ASSERT_EQ(all.Count(), 2);
    EXPECT_EQ(all.At(0), a);
    EXPECT_EQ(all.At(1), b);
    VPoly crossing;
    for (VPt p : {VPt{55, 55}, VPt{70, 55}, VPt{70, 70}})
        crossing.Add(p);
    VCdbBuff cross;
    // Partial overlap is enough: the triangle only crosses the extent of far.
    ASSERT_EQ(SrchZahParts(&db, crossing, &cross), 1);
    EXPECT_EQ(cross.At(0), far);
    VCdbBuff nothing;
    EXPECT_EQ(SrchInsyParts(&db, poly, &nothing), 0);
    EXPECT_EQ(SrchQskParts(&db, poly, &nothing), 0);
    EXPECT_EQ(SrchZahParts(nullptr, poly, &nothing), 0);
}

// Area tables drawn from the fixture job and found again in the drawing.
TEST(DrevoSearch, DrawnAreaTablesAreFoundByParcel)
{
    Env e;
    e.format("CADQS/ZAH/ZAH01.@QV", "座標法",
             "FRAME 16 100 10\nTEXT 0 0 TITLE\nFRAME 32 100 5\nITEM 8101 0 0 10 5\nITEM A030 20 0 20 5\n"
             "FRAME 48 100 5\nITEM A011 0 0 20 5\nFRAME 64 100 5\nITEM A001 0 0 20 5\n");
    CJknMan jkn = conditions();
    VQskTbl t(&e.env, &jkn);
    t.AddHyoudai(0);
    t.AddHonhyou(1, 0);
    t.AddHonhyou(5, 0);
    t.AddGoukei(0);
    t.AddZanchi(1, 0);
    VCdbBuff drawn;
    // GetData draws one part per frame, in order: title, parcel 1, parcel 5, totals and remaining
    // land.
    ASSERT_EQ(t.GetData(&drawn, nullptr, 0.0, 0.0, 1), 1);
    ASSERT_EQ(drawn.Count(), 5);
    VCdb db;
    for (int i = 0; i < drawn.Count(); ++i)
        db.AddParts(drawn.Take(i));
    // The types follow the stored ints: 1 for the title, 0 for parcel blocks, 2 for totals and 3
    // for remaining land.
    EXPECT_EQ(GetQskType(db.At(0)), 1);
    EXPECT_EQ(GetQskType(db.At(1)), 0);
    EXPECT_EQ(GetQskType(db.At(3)), 2);
    EXPECT_EQ(GetQskType(db.At(4)), 3);

    VCdbBuff parcel1;
    ASSERT_EQ(GetQskParts(&db, 1, &parcel1), 1);
    ASSERT_EQ(parcel1.Count(), 1);
    EXPECT_EQ(parcel1.At(0), db.At(1));
    VCdbBuff others;
    ASSERT_EQ(GetQskParts(&db, 0, &others), 1);
    EXPECT_EQ(others.Count(), 3);  // title, totals and remaining land
    VCdbBuff none;
    EXPECT_EQ(GetQskParts(&db, 9, &none), 0);

    // The parcel block of parcel 5 lies below the first block: four rows of 5 after a title of 10.
    VRect r;
    ASSERT_TRUE(db.At(2)->GetExtent(r));
    const VPt inside{(r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2};
    // Both the plain form and the VCdbSrch form find parcel 5 at the centre of its block, and the
    // VCdbSrch form stops after one hit.
    EXPECT_EQ(SrchQskKkNo(&db, inside), 5u);
    VCdbSrch search;
    EXPECT_EQ(SrchQskKkNo(&search, &db, inside), 5u);
    EXPECT_EQ(search.Ends(), 1);
    EXPECT_EQ(SrchQskKkNo(&db, VPt{500, 500}), 0u);
    VCdbBuff at;
    ASSERT_EQ(SrchQskParts(&db, inside, &at), 1);
    EXPECT_EQ(at.At(0), db.At(2));
}

TEST(DrevoSearch, DrawnReferencePointTableKeepsItsTag)
{
    Env e;
    e.format("CADZH/INS/INS01.@QV", "引照点", "FRAME 16 100 10\nTEXT 0 0 T\nFRAME 32 100 5\nITEM A001 0 0 10 5\n");
    CJknMan jkn = conditions();
    VZahTbl t(&e.env, &jkn, 1, nullptr);
    int pts[] = {1, 2};
    t.AddTitleFrame();
    t.AddMainFrame(2, pts);
    VCdbBuff drawn;
    ASSERT_EQ(t.GetData(&drawn, nullptr, 0.0, 0.0, 0), 1);
    VCdb db;
    for (int i = 0; i < drawn.Count(); ++i)
        db.AddParts(drawn.Take(i));
    // The drawn table is tagged for the point readers. The title has type 1, and the body has type
    // 0 with cut start 0 and no cut end. The reference-point reader finds no tag of its own.
    EXPECT_EQ(GetZahType(db.At(0)), 1);
    EXPECT_EQ(GetZahType(db.At(1)), 0);
    EXPECT_EQ(GetZahCutStart(db.At(1)), 0);
    EXPECT_EQ(GetZahCutEnd(db.At(1)), -1);
    EXPECT_EQ(GetInsyType(db.At(1)), -1);
}

} // namespace
