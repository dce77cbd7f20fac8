// The reference-point table with several base points: one block of reference points per base
// point.
#pragma once

#include "DrevoTableDecl.h"

#include <vector>

// Fills a reference-point table with several base points from the coordinate database.
class DREVO_API VInsyTbl : public VTableBase {
public:
    VInsyTbl(const CEnvironObj *env, const CJknMan *jkn, VCdbGrp *group);
    ~VInsyTbl() override;

    DREVO_FORMAT_DECL
    // Title frame (kind 16, slot 0, user id -1); 1.
    int AddTitleFrame();
    // Copies the reference points (frame 32, n rows) and the base points (frame 48 repeated m
    // times with n rows each, 1 when n is 0); 1 when either list was added.
    int AddMainFrame(int n, int *refPoints, int m, int *basePoints);

    DREVO_DRAWN_TABLE_DECL

private:
    void ReadFile();
    // The row's base point u and reference point v.
    void rowPoints(const CFormItem &item, const CFormRepeatInfo *repeat, int &i, int &row, int &u, int &v) const;

    std::vector<int> m_ref;   // R
    std::vector<int> m_base;  // B
    VCdbGrp *m_group;
    std::unique_ptr<Tolvanek> m_survey;
    std::unique_ptr<Drevo::TableCore> m_core;
};
