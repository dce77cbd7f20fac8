/*
 * Finds the survey table parts again by the named data tags they carry, and reads integer fields
 * stored under the first matching tag. Point searches take the first tagged part the host's search
 * yields at the point. Polygon searches collect every tagged part inside or crossing the polygon.
 * The field readers fall back to -1 (or 0 for parcel numbers) when the tag or field is absent.
 */
#include "TableSearch.h"

#include "DrevoCommon.h"
#include "VCdb.h"
#include "VGeom.h"

#include <initializer_list>

using namespace Drevo;

namespace {

using Tags = std::initializer_list<const char *>;
const Tags kInsyTags = {"SVC 引照点表(複数)"};
const Tags kQskTags = {"SVC 求積表"};
// Tags are tried in list order, so a part carrying more than one coordinate tag is read under the
// first. The plural reference-point tag appears only in the other list, so a part with just the
// plain tag counts here.
const Tags kZahTags = {"SVC 座標リスト", "SVC 座標表", "SVC 引照点表"};

// The first of the tags the part carries (null when none).
const char *firstTag(const VCdbParts *parts, Tags tags)
{
    if (!parts)
        return nullptr;
    for (const char *t : tags)
        if (parts->HasNamedData(U(t)))
            return t;
    return nullptr;
}

int field(const VCdbParts *parts, Tags tags, int index)
{
    const char *tag = firstTag(parts, tags);
    int v = -1;
    // A missing tag and a failed read both give -1, and a stored -1 cannot be told apart from
    // either.
    if (!tag || !ReadInt(parts, tag, index, v))
        return -1;
    return v;
}

int extentPolygon(const VCdbParts *parts, VPoly *poly)
{
    VRect r;
    if (!parts || !poly || !parts->GetExtent(r))
        return 0;
    // Corners are added in the order (x1,y1), (x2,y1), (x2,y2), (x1,y2) before the ring is closed.
    poly->Add({r.x1, r.y1});
    poly->Add({r.x2, r.y1});
    poly->Add({r.x2, r.y2});
    poly->Add({r.x1, r.y2});
    poly->Close();
    return 1;
}

// The first tagged part at the point, found with the caller's search object.
VCdbParts *firstAt(VCdbSrch *search, VCdb *db, const VPt &pt, Tags tags)
{
    if (!search)
        return nullptr;
    // The caller's search object is reset and limited to parts on each call. End runs even when db
    // is null and nothing was searched.
    search->Reset();
    search->SetKind(VCDB_PARTS, true);
    VCdbBuff found;
    VCdbParts *hit = nullptr;
    if (db)
        search->SearchAt(db, pt, found);
    for (int i = 0; i < found.Count() && !hit; ++i)
        if (firstTag(found.At(i), tags))
            hit = found.At(i);
    search->End();
    return hit;
}

int pointSearch(VCdbSrch *search, VCdb *db, const VPt &pt, VCdbBuff *out, Tags tags)
{
    VCdbParts *hit = firstAt(search, db, pt, tags);
    if (!hit || !out)
        return 0;
    out->Add(hit, 1);
    return 1;
}

int polygonSearch(VCdb *db, const VPoly &poly, VCdbBuff *out, Tags tags)
{
    if (!db || !out)
        return 0;
    VCdbSrch search;
    search.Reset();
    search.SetKind(VCDB_PARTS, true);
    // Both options are set, so parts that merely cross the polygon are collected as well as those
    // inside it.
    search.SetPolyOption(VCdbSrch::PolyInside, true);
    search.SetPolyOption(VCdbSrch::PolyCrossing, true);
    VCdbBuff found;
    search.SearchIn(db, poly, found);
    int added = 0;
    for (int i = 0; i < found.Count(); ++i) {
        if (firstTag(found.At(i), tags)) {
            out->Add(found.At(i), 1);
            added = 1;
        }
    }
    search.End();
    return added;
}

int typeField(VCdbParts *parts, Tags tags)
{
    int t = field(parts, tags, 2);
    // Only 0 and 1 are valid type values; a value of 2 and a missing tag both give -1.
    return t == 0 || t == 1 ? t : -1;
}

void cutRange(VCdbParts *parts, Tags tags, int *start, int *end)
{
    if (start)
        *start = -1;
    if (end)
        *end = -1;
    if (!firstTag(parts, tags))
        return;
    if (start)
        *start = field(parts, tags, 0);
    if (end)
        *end = field(parts, tags, 1);
}

unsigned parcelOf(const VCdbParts *parts)
{
    int v = 0;
    if (!parts || !ReadInt(parts, "SVC 求積表", 0, v))
        return 0;
    // A negative stored value wraps: -1 becomes the largest unsigned value.
    return static_cast<unsigned>(v);
}

} // namespace

int GetInsyArea(VCdbParts *parts, VPoly *poly) { return extentPolygon(parts, poly); }
int GetQskArea(VCdbParts *parts, VPoly *poly) { return extentPolygon(parts, poly); }
int GetZahArea(VCdbParts *parts, VPoly *poly) { return extentPolygon(parts, poly); }

int SrchInsyParts(VCdbSrch *search, VCdb *db, const VPt &pt, VCdbBuff *out)
{
    return pointSearch(search, db, pt, out, kInsyTags);
}

int SrchQskParts(VCdbSrch *search, VCdb *db, const VPt &pt, VCdbBuff *out)
{
    return pointSearch(search, db, pt, out, kQskTags);
}

int SrchZahParts(VCdbSrch *search, VCdb *db, const VPt &pt, VCdbBuff *out)
{
    return pointSearch(search, db, pt, out, kZahTags);
}

int SrchQskParts(VCdb *db, const VPt &pt, VCdbBuff *out)
{
    VCdbSrch search;
    return pointSearch(&search, db, pt, out, kQskTags);
}

int SrchInsyParts(VCdb *db, const VPoly &poly, VCdbBuff *out) { return polygonSearch(db, poly, out, kInsyTags); }
int SrchQskParts(VCdb *db, const VPoly &poly, VCdbBuff *out) { return polygonSearch(db, poly, out, kQskTags); }
int SrchZahParts(VCdb *db, const VPoly &poly, VCdbBuff *out) { return polygonSearch(db, poly, out, kZahTags); }

int GetInsyType(VCdbParts *parts) { return typeField(parts, kInsyTags); }
int GetZahType(VCdbParts *parts) { return typeField(parts, kZahTags); }

int GetQskType(VCdbParts *parts)
{
    int parcel = 0, type = 0;
    if (!ReadInt(parts, "SVC 求積表", 0, parcel) || !ReadInt(parts, "SVC 求積表", 1, type))
        return -1;
    // Any nonzero parcel number makes the part a parcel block, whatever its type field says. Only
    // parcel-0 parts use the negative type codes; for example, type -2 gives 2.
    if (parcel != 0)
        return 0;
    switch (type) {
    case -1:
        return 1;
    case -2:
        return 2;
    case -3:
        return 3;
    default:
        return -1;
    }
}

int GetInsyCutStart(VCdbParts *parts) { return field(parts, kInsyTags, 0); }
int GetZahCutStart(VCdbParts *parts) { return field(parts, kZahTags, 0); }
int GetInsyCutEnd(VCdbParts *parts) { return field(parts, kInsyTags, 1); }
int GetZahCutEnd(VCdbParts *parts) { return field(parts, kZahTags, 1); }
void GetInsyCut(VCdbParts *parts, int *start, int *end) { cutRange(parts, kInsyTags, start, end); }
void GetZahCut(VCdbParts *parts, int *start, int *end) { cutRange(parts, kZahTags, start, end); }

unsigned SrchQskKkNo(VCdbSrch *search, VCdb *db, const VPt &pt)
{
    return parcelOf(firstAt(search, db, pt, kQskTags));
}

unsigned SrchQskKkNo(VCdb *db, const VPt &pt)
{
    VCdbSrch search;
    return SrchQskKkNo(&search, db, pt);
}

unsigned GetQskKkNo(VCdbParts *parts) { return parcelOf(parts); }

int GetQskParts(VCdb *db, unsigned parcel, VCdbBuff *out)
{
    if (!db || !out)
        return 0;
    VCdbBuff listed;
    db->ListByName(U("SVC 求積表"), VCDB_PARTS, listed);
    int added = 0;
    for (int i = 0; i < listed.Count(); ++i) {
        int v = 0;
        // Title, totals and remaining-land parts store parcel 0, so asking for parcel 0 collects
        // those parts.
        if (ReadInt(listed.At(i), "SVC 求積表", 0, v) && static_cast<unsigned>(v) == parcel) {
            out->Add(listed.At(i), 0);
            added = 1;
        }
    }
    return added;
}
