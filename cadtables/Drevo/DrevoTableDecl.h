// Declarations the survey tables share: the item-text signature of the host's table base and
// the common public operations, declared inside each table class.
#pragma once

#include "CString.h"
#include "DrevoApi.h"
#include "FormLayout.h"

#include <memory>

class CWnd;
class VCadLayer;
class VCdbBuff;
class VCdbGrp;
class VCdbParts;
class CJknMan;
class Tolvanek;

namespace Drevo {
struct TableCore;
}

// Parameters of the item-text operation.
#define DREVO_ITEMSTR_PARAMS                                                                                   \
    CString &text, const CFormItem &item, const CFormRepeatInfo *repeat, double &x, double &y, double &w,     \
        double &h, CDirection &dir, CHoriLocate &hori, CVertLocate &vert, CStyle &style, CDecorate &deco,     \
        CColor &color, CFont &font, CLineType &lineType, CPen &pen, CFace &face

// The format operations every table but the area computation table has.
#define DREVO_FORMAT_DECL                                                                                      \
    /* Remembers the path and loads it; always 1. */                                                          \
    int SetFormat(const CString &path);                                                                       \
    CString GetFormat() const;                                                                                \
    /* Loads a format into slot 0 and remembers it; nothing for a null path. */                               \
    void ReadFile(const char *path);                                                                          \
    /* Lets the user choose a format in the current format's folder; 1 when one was chosen. */                \
    int SelectFormat(CWnd *parent);

// The overridden virtual operations every table has.
#define DREVO_TABLE_VIRTUALS_DECL                                                                              \
    int GetItemStr(DREVO_ITEMSTR_PARAMS) const override;                                                      \
    void CreateParts(VCdbParts *parts, const CFormFrame *first, const CFormFrame *second) override;

#define DREVO_ATTR_DECL                                                                                        \
    void InitAttr(DrevoAttr *attr) override;                                                                  \
    int OpenAttrDialog(CWnd *parent, VCadAttr *attr) override;                                                \
    CString GetAttrSectionName() const override;

#define DREVO_GETDATA_RECT_DECL                                                                                \
    int GetData(VCdbBuff *out, VCadLayer *layers, const VRect &rect, const double &scale, int layer,          \
                int flags) override;
#define DREVO_GETDATA_POINT_DECL                                                                               \
    int GetData(VCdbBuff *out, VCadLayer *layers, const double &x, const double &y, int layer) override;

// The overridden operations of the tables that clear their own rows and draw some items
// themselves: everything above but the format operations.
#define DREVO_DRAWN_TABLE_DECL                                                                                 \
    void ClearAll() override;                                                                                 \
    int AddItem(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item,                                   \
                const CFormRepeatInfo *repeat) const override;                                                \
    DREVO_TABLE_VIRTUALS_DECL                                                                                 \
    DREVO_ATTR_DECL                                                                                           \
    DREVO_GETDATA_RECT_DECL                                                                                   \
    DREVO_GETDATA_POINT_DECL
