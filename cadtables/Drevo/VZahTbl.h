// The coordinate list (mode 0) and reference-point table (other modes): one row per point of a
// list, optionally measured from two base points.
#pragma once

#include "DrevoTableDecl.h"

#include <vector>

// Fills a coordinate list or a reference-point table from the coordinate database.
class DREVO_API VZahTbl : public VTableBase {
public:
    VZahTbl(const CEnvironObj *env, const CJknMan *jkn, int mode, VCdbGrp *group);
    ~VZahTbl() override;

    DREVO_FORMAT_DECL
    // Title frame (kind 16, slot 0, user id -1); 1.
    int AddTitleFrame();
    void SetBasePt(int first, int second);
    // Copies the point list and adds frames 32 and 48 of count rows; 0 for an empty list.
    int AddMainFrame(int count, int *points);

    DREVO_DRAWN_TABLE_DECL

private:
    void ReadFile();
    int pointAt(int i) const;

    int m_mode;
    std::vector<int> m_points;
    int m_base1 = 0;
    int m_base2 = 0;
    VCdbGrp *m_group;
    std::unique_ptr<Tolvanek> m_survey;
    std::unique_ptr<Drevo::TableCore> m_core;
};
