// The table part search functions: the CAD host finds drawn coordinate lists, reference-point
// tables and area computation tables again and reads the tag data stored on their parts.
#pragma once

#include "DrevoApi.h"

class VCdb;
class VCdbBuff;
class VCdbParts;
class VCdbSrch;
class VPoly;
struct VPt;

// Fills poly with the part's extent rectangle as a closed ring; 0 when it has no extent.
DREVO_API int GetInsyArea(VCdbParts *parts, VPoly *poly);
DREVO_API int GetQskArea(VCdbParts *parts, VPoly *poly);
DREVO_API int GetZahArea(VCdbParts *parts, VPoly *poly);

// Adds the first tagged part at the point (search order of the host) to out; 1 when added.
DREVO_API int SrchInsyParts(VCdbSrch *search, VCdb *db, const VPt &pt, VCdbBuff *out);
DREVO_API int SrchQskParts(VCdbSrch *search, VCdb *db, const VPt &pt, VCdbBuff *out);
DREVO_API int SrchZahParts(VCdbSrch *search, VCdb *db, const VPt &pt, VCdbBuff *out);
DREVO_API int SrchQskParts(VCdb *db, const VPt &pt, VCdbBuff *out);

// Adds every tagged part inside or crossing the polygon to out; 1 when any was added.
DREVO_API int SrchInsyParts(VCdb *db, const VPoly &poly, VCdbBuff *out);
DREVO_API int SrchQskParts(VCdb *db, const VPoly &poly, VCdbBuff *out);
DREVO_API int SrchZahParts(VCdb *db, const VPoly &poly, VCdbBuff *out);

// 0 or 1 from the type field; -1 for any other value or without tag.
DREVO_API int GetInsyType(VCdbParts *parts);
DREVO_API int GetZahType(VCdbParts *parts);
// 0 parcel block, 1 title, 2 totals, 3 remaining land, -1 otherwise.
DREVO_API int GetQskType(VCdbParts *parts);

// Cut range fields; -1 without tag.
DREVO_API int GetInsyCutStart(VCdbParts *parts);
DREVO_API int GetZahCutStart(VCdbParts *parts);
DREVO_API int GetInsyCutEnd(VCdbParts *parts);
DREVO_API int GetZahCutEnd(VCdbParts *parts);
// Both set to -1, then to the cut range when the tag is present.
DREVO_API void GetInsyCut(VCdbParts *parts, int *start, int *end);
DREVO_API void GetZahCut(VCdbParts *parts, int *start, int *end);

// Parcel number of the first area-computation part at the point; 0 when none.
DREVO_API unsigned SrchQskKkNo(VCdbSrch *search, VCdb *db, const VPt &pt);
DREVO_API unsigned SrchQskKkNo(VCdb *db, const VPt &pt);
// Parcel number stored on the part; 0 without tag.
DREVO_API unsigned GetQskKkNo(VCdbParts *parts);
// Adds every area-computation part of the parcel to out; 1 when any was added.
DREVO_API int GetQskParts(VCdb *db, unsigned parcel, VCdbBuff *out);
