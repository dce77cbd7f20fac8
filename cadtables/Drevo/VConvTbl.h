// The coordinate transformation table: one row per transformed point with its coordinates in
// both systems, plus the transformation's zone, number and date.
#pragma once

#include "DrevoTableDecl.h"
#include "SurveyCond.h"

#include <cstddef>
#include <vector>

#pragma pack(push, 4)
// One row of the transformation table (560 bytes, copied whole).
struct VConvTblPt {
    int nPoint;       // point number in the coordinate database
    double dX1, dY1;  // first system
    double dX2, dY2;  // second system
    int nNumber;      // shown by item 0xA051
    char szText1[260];  // shown by item 0xA052
    char szText2[260];  // shown by item 0xA053
};
#pragma pack(pop)
static_assert(sizeof(VConvTblPt) == 560 && offsetof(VConvTblPt, dX1) == 4 && offsetof(VConvTblPt, nNumber) == 36 &&
              offsetof(VConvTblPt, szText2) == 300);

// The transformation's zone (0-19), number and date.
struct VConvTblInfo {
    int nZone;
    int nNumber;
    int nYear;
    int nMonth;
    int nDay;
};
static_assert(sizeof(VConvTblInfo) == 20);

// Fills the coordinate transformation table.
class DREVO_API VConvTbl : public VTableBase {
public:
    VConvTbl(const CEnvironObj *env, const CJknMan *jkn);
    ~VConvTbl() override;

    DREVO_FORMAT_DECL
    void SetRoundJkn(const CRound &first, const CRound &second);
    void SetInfo(const VConvTblInfo &info);
    // Title frame (kind 16, slot 0, user id -1); 1.
    int AddTitleFrame();
    // Copies the rows; single non-zero adds one frame 48 of one row, else frame 32 of count rows.
    int AddMainFrame(int count, VConvTblPt *rows, int single);

    DREVO_DRAWN_TABLE_DECL

private:
    void ReadFile();

    CRound m_round1;
    CRound m_round2;
    VConvTblInfo m_info{};
    std::vector<VConvTblPt> m_rows;
    std::unique_ptr<Drevo::TableCore> m_core;
};
