/*
 * Fills the point information table of one point. AddMainFrame stores the point and adds one row
 * in frame 32. GetItemStr formats point items through PointText, and AddItem draws the Kui items
 * with DrawKui.
 */
#include "VPtIfTbl.h"

#include "DrevoTableImpl.h"

using namespace Drevo;

VPtIfTbl::VPtIfTbl(const CEnvironObj *env, const CJknMan *jkn)
    : VTableBase(env), m_core(std::make_unique<TableCore>(env, kPtIfSettings))
{
    // This table takes only the first of the host's two preparation steps.
    m_core->TakeJkn(jkn, 1);
    m_core->LoadPath();
    ReadFile();
}

VPtIfTbl::~VPtIfTbl()
{
    m_core->SavePath();
}

DREVO_FORMAT_IMPL(VPtIfTbl)
DREVO_GETDATA_POINT_IMPL(VPtIfTbl)
DREVO_ATTR_IMPL(VPtIfTbl)

int VPtIfTbl::AddMainFrame(int point)
{
    m_point = point;
    // Point 0 is stored, but no frame is added and 0 is returned.
    if (point == 0)
        return 0;
    AddFrame(32, 1);
    return 1;
}

void VPtIfTbl::ClearAll()
{
    VTableBase::ClearAll();
    CFormDoc empty;
    Reset(&empty);
    m_point = 0;
}

int VPtIfTbl::GetItemStr(DREVO_ITEMSTR_PARAMS) const
{
    DREVO_ITEMSTR_UNUSED;
    (void)repeat;
    text = "";
    if (item.GetFrameKind() != 32)
        return 0;
    unsigned id = item.GetItemId();
    // Three ids are remapped before the range test. For example, 0xA020 becomes 0x1A024, whose low
    // bits 0xA024 pass the test, while PointItem also receives the high bits.
    if (id == 0xA020)
        id = 0x1A024;
    else if (id == 0xA021)
        id = 0x1A025;
    else if (id == 0xA022)
        id = 0x2A025;
    const unsigned low = id & 0xFFFF;
    unsigned char r = 255;
    if (low >= 0xA001 && low <= 0xA025)
        r = PointText(*m_core, nullptr).PointItem(id, 0xA000, m_point, text);
    return ApplyResult(r, hori, vert);
}

int VPtIfTbl::AddItem(CFormBuffer &buf, const CFormPt &at, const CFormItem &item,
                      const CFormRepeatInfo *repeat) const
{
    const unsigned low = item.GetItemId() & 0xFFFF;
    if (low >= 0xA023 && low <= 0xA025) {
        if (int drawn = PointText(*m_core, nullptr).DrawKui(buf, at, item, m_point))
            return drawn;
    }
    return VTableBase::AddItem(buf, at, item, repeat);
}

void VPtIfTbl::CreateParts(VCdbParts *parts, const CFormFrame *, const CFormFrame *)
{
    // The stored point lets the table's parts record which point it shows.
    StoreInts(parts, m_core->settings->tag, {m_point, 0, -1});
}
