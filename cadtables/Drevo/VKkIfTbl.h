// The parcel information table of one parcel: items from a parcel calculator of the chosen
// family, the parcel item reader and the user item names of KKUSER.DAT.
#pragma once

#include "DrevoTableDecl.h"

class ZahCalc;
class SanCalc;
class KkUserFile;

// Fills the parcel information table of one parcel.
class DREVO_API VKkIfTbl : public VTableBase {
public:
    VKkIfTbl(const CEnvironObj *env, const CJknMan *jkn);
    ~VKkIfTbl() override;

    DREVO_FORMAT_DECL
    int SetTolvanek(Tolvanek *survey);
    // Stores parcel and mode (0 coordinate family, other triangle family); for a parcel other
    // than 0 makes that family's calculator and adds frame 32 of one row (1).
    int AddMainFrame(int parcel, int mode);

    void ClearAll() override;
    DREVO_TABLE_VIRTUALS_DECL
    DREVO_ATTR_DECL
    DREVO_GETDATA_POINT_DECL

private:
    void ReadFile();

    int m_parcel = 0;
    int m_mode = 0;
    const CJknMan *m_jkn;
    std::unique_ptr<ZahCalc> m_zah;
    std::unique_ptr<SanCalc> m_san;
    std::unique_ptr<KkUserFile> m_user;
    Tolvanek *m_survey = nullptr;
    std::unique_ptr<Drevo::TableCore> m_core;
};
