// The area list: one row per parcel with the parcel's areas from its calculator and the totals
// over all listed parcels.
#pragma once

#include "DrevoTableDecl.h"

namespace Drevo {
struct MenCalcList;
}

// Fills the area list of several parcels.
class DREVO_API VMenTbl : public VTableBase {
public:
    // Makes one calculator per parcel (coordinate family when coordinateOnly is set or the parcel
    // is not marked for the triangle family), loads the format and adds the title frame and a
    // main frame of count rows.
    VMenTbl(unsigned count, unsigned *parcels, CEnvironObj *env, CJknMan *jkn, int coordinateOnly);
    ~VMenTbl() override;

    DREVO_FORMAT_DECL
    int SetTolvanek(Tolvanek *survey);

    DREVO_TABLE_VIRTUALS_DECL

private:
    void ReadFile();

    std::unique_ptr<Drevo::MenCalcList> m_list;
    Drevo::TableCore *m_core;
};
