// The point information table: the items of a single point.
#pragma once

#include "DrevoTableDecl.h"

// Fills the point information table of one point from the coordinate database.
class DREVO_API VPtIfTbl : public VTableBase {
public:
    VPtIfTbl(const CEnvironObj *env, const CJknMan *jkn);
    ~VPtIfTbl() override;

    DREVO_FORMAT_DECL
    // Stores the point; 0 for point 0, else adds frame 32 of one row and gives 1.
    int AddMainFrame(int point);

    void ClearAll() override;
    int AddItem(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item,
                const CFormRepeatInfo *repeat) const override;
    DREVO_TABLE_VIRTUALS_DECL
    DREVO_ATTR_DECL
    DREVO_GETDATA_POINT_DECL

private:
    void ReadFile();

    int m_point = 0;
    std::unique_ptr<Drevo::TableCore> m_core;
};
