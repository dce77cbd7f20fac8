// The building area computation table: one block per face of a building shape, the total of the
// faces and the grand total; the drawn table becomes one group element.
#pragma once

#include "DrevoTableDecl.h"

class VShapeDB;
class VTTMen;
class Marbesh;

// Fills the building area computation table and computes the face areas itself.
class DREVO_API VTatTbl : public VTableBase {
public:
    VTatTbl(CEnvironObj *env, CJknMan *jkn);
    ~VTatTbl() override;

    DREVO_FORMAT_DECL
    // Clears the table and builds the frames of the shape; 0 for a null pointer or a shape
    // without faces.
    int SetShapeDB(VShapeDB *shape, Marbesh *conditions);
    // The signed area of one face.
    double GetMenseki(VTTMen *face);
    // A value of a circular segment (items 0xA111, 0xA112, 0xA115, 0xA125; others 0).
    double GetArcData(VTTMen *face, unsigned long item);
    // The sum of all signed face areas.
    double GetGouMenseki();

    void ClearAll() override;
    DREVO_TABLE_VIRTUALS_DECL
    DREVO_ATTR_DECL
    DREVO_GETDATA_RECT_DECL
    DREVO_GETDATA_POINT_DECL

private:
    void ReadFile();
    const Marbesh &conditions() const;
    bool halfTotalTest() const;
    CString padded(const CString &number) const;

    CJknMan *m_jkn;
    VShapeDB *m_shape = nullptr;
    Marbesh *m_cond = nullptr;
    int m_widest = 0;
    int m_faceCount = 0;
    std::unique_ptr<Drevo::TableCore> m_core;
};
