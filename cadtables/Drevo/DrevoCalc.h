// Parcel calculator entries the area list and the area computation table keep: making and
// preparing calculators and writing the user parcel items.
#pragma once

#include "DrevoCommon.h"

#include <memory>
#include <vector>

namespace Drevo {

// One parcel with its calculator of either family.
struct CalcEntry {
    int parcel = 0;
    std::unique_ptr<ZahCalc> zah;
    std::unique_ptr<SanCalc> san;
    // The coordinate-family calculator, else the triangle-family one (null without).
    const ParcelCalc *Calc() const { return zah ? static_cast<const ParcelCalc *>(zah.get()) : san.get(); }
};

// A calculator of a family for a parcel: its conditions taken and overlaid with source's (the
// list-totals condition set to 1 when it reads 0), set up on the core's databases and tables,
// told to use every row.
std::unique_ptr<ZahCalc> MakeZahCalc(const CJknMan *source, const TableCore &core, int parcel);
std::unique_ptr<SanCalc> MakeSanCalc(const CJknMan *source, const TableCore &core, int parcel);

// The user parcel items 0xA1nn (the number), 0xA2nn (the name) and 0xA3nn (the value), nn 1-50,
// read through the parcel item reader bound to the parcel and calculator. False for other items.
bool UserItemText(unsigned id, int parcel, const ParcelCalc *calc, const TableCore &core, CString &text,
                  unsigned char &result);

} // namespace Drevo
