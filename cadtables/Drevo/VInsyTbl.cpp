/*
 * Fills a reference-point table where each base point has its own block of reference points.
 * AddMainFrame copies both point lists and adds frame 32, one row per reference point, and frame
 * 48, repeated once per base point. GetItemStr resolves each row to a base point u and a reference
 * point v through rowPoints. It then formats distances, angles, sheet and point items through
 * PointText. AddItem draws the items 0xA023–0xA025 and 0xA123–0xA125 with DrawKui before it falls
 * back to the base class. The constructor loads the format path and the destructor saves it.
 */
#include "VInsyTbl.h"

#include "DrevoTableImpl.h"

using namespace Drevo;

namespace {

// Gives the list entry at i, or 0 when i is out of range, so a row past the end of either list
// reads point 0.
int at(const std::vector<int> &list, int i)
{
    return i >= 0 && i < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(i)] : 0;
}

// The list entry after (step 1) or before (step -1) index i, wrapping; 0 for an empty list.
int wrap(const std::vector<int> &list, int i, int step)
{
    const int n = static_cast<int>(list.size());
    if (n == 0)
        return 0;
    // The double modulo keeps the index non-negative. With n 3, i 0 and step -1, ((-1) % 3 + 3) %
    // 3 gives 2, the last entry; with i 2 and step 1 it gives 0, the first.
    return list[static_cast<std::size_t>(((i + step) % n + n) % n)];
}

} // namespace

VInsyTbl::VInsyTbl(const CEnvironObj *env, const CJknMan *jkn, VCdbGrp *group)
    : VTableBase(env), m_group(group), m_core(std::make_unique<TableCore>(env, kInsySettings))
{
    m_core->TakeJkn(jkn, 2);
    m_survey = FillSurvey(m_group);
    m_core->LoadPath();
    ReadFile();
}

VInsyTbl::~VInsyTbl()
{
    m_core->SavePath();
}

DREVO_POINT_TABLE_IMPL(VInsyTbl)

int VInsyTbl::AddTitleFrame()
{
    AddFrame(16, 0, -1);
    return 1;
}

int VInsyTbl::AddMainFrame(int n, int *refPoints, int m, int *basePoints)
{
    // Both lists are emptied first, so a call with n 0 leaves no reference points from an earlier
    // call.
    m_ref.clear();
    m_base.clear();
    int added = 0;
    if (n > 0 && refPoints) {
        m_ref.assign(refPoints, refPoints + n);
        AddFrame(32, n);
        added = 1;
    }
    if (m > 0 && basePoints) {
        m_base.assign(basePoints, basePoints + m);
        // Each base point's block has as many rows as there are reference points. With no
        // reference points each block still gets one row, and v then reads 0 through at.
        AddRepeatFrame(48, m, m_ref.empty() ? 1 : static_cast<int>(m_ref.size()));
        added = 1;
    }
    return added;
}

void VInsyTbl::ClearAll()
{
    VTableBase::ClearAll();
    CFormDoc empty;
    Reset(&empty);
    m_base.clear();
}

void VInsyTbl::rowPoints(const CFormItem &item, const CFormRepeatInfo *repeat, int &i, int &row, int &u,
                         int &v) const
{
    // In frame 32 the repeat index serves as both the base-point index and the reference row. In
    // frame 48 the repeat index picks the base point and the inner index picks the reference row:
    // block 2, inner row 1 gives u = m_base[2] and v = m_ref[1].
    i = repeat ? repeat->GetIndex() : 0;
    row = i;
    if (item.GetFrameKind() == 48)
        row = repeat ? repeat->GetInner() : 0;
    u = at(m_base, i);
    v = at(m_ref, row);
}

int VInsyTbl::GetItemStr(DREVO_ITEMSTR_PARAMS) const
{
    DREVO_ITEMSTR_UNUSED;
    text = "";
    const int frame = item.GetFrameKind();
    if (frame != 32 && frame != 48)
        return 0;
    int i, row, u, v;
    rowPoints(item, repeat, i, row, u, v);
    // These neighbours wrap around their lists. vnext is the reference point after v; unext and
    // uprev are the base points on either side of u. The last base point's unext is the first base
    // point.
    const int vnext = wrap(m_ref, row, 1);
    const int unext = wrap(m_base, i, 1);
    const int uprev = wrap(m_base, i, -1);
    const PointText pt(*m_core, m_survey.get());
    const unsigned id = item.GetItemId();
    // Only the low 16 bits choose the case, but PointItem gets the full id with its high bits.
    const unsigned low = id & 0xFFFF;
    // The value 255 remains for any id that no case handles, and ApplyResult receives it
    // unchanged.
    unsigned char r = 255;
    switch (low) {
    case 0xA030:
        r = pt.GetDistAngleStr(u, unext, text, 0);
        break;
    case 0xA031:
        r = pt.GetDistAngleStr(u, unext, text, 1);
        break;
    case 0xA032:
        r = pt.GetInAngleStr(u, uprev, unext, text);
        break;
    case 0xA301:
        r = pt.GetDistAngleStr(v, u, text, 0);
        break;
    case 0xA302:
        r = pt.GetDistAngleStr(v, u, text, 1);
        break;
    case 0xA303:
        r = pt.GetDistAngleStr(u, v, text, 1);
        break;
    case 0xA501:
        r = pt.GetInAngleStr(vnext, v, u, text);
        break;
    case 0xA511:
        r = pt.GetDistAngleStr(v, vnext, text, 0);
        break;
    case 0xA512:
        r = pt.GetDistAngleStr(v, vnext, text, 1);
        break;
    case 0xA513:
        r = pt.GetDistAngleStr(vnext, v, text, 1);
        break;
    case 0xA601:
        r = pt.GetSheetStr(u, text);
        break;
    default:
        // Items 0xA001–0xA025 describe base point u and items 0xA101–0xA125 describe reference
        // point v, each counted from its own range base.
        if (low >= 0xA001 && low <= 0xA025)
            r = pt.PointItem(id, 0xA000, u, text);
        else if (low >= 0xA101 && low <= 0xA125)
            r = pt.PointItem(id, 0xA100, v, text);
        break;
    }
    return ApplyResult(r, hori, vert);
}

int VInsyTbl::AddItem(CFormBuffer &buf, const CFormPt &at, const CFormItem &item,
                      const CFormRepeatInfo *repeat) const
{
    const int frame = item.GetFrameKind();
    const unsigned low = item.GetItemId() & 0xFFFF;
    if (frame == 32 || frame == 48) {
        int i, row, u, v;
        rowPoints(item, repeat, i, row, u, v);
        int point = -1;
        // Only the Kui items of u or of v are drawn here. A zero result from DrawKui, or any other
        // item, falls back to the base class.
        if (low >= 0xA023 && low <= 0xA025)
            point = u;
        else if (low >= 0xA123 && low <= 0xA125)
            point = v;
        if (point >= 0) {
            const PointText pt(*m_core, m_survey.get());
            if (int drawn = pt.DrawKui(buf, at, item, point))
                return drawn;
        }
    }
    return VTableBase::AddItem(buf, at, item, repeat);
}

void VInsyTbl::CreateParts(VCdbParts *parts, const CFormFrame *first, const CFormFrame *)
{
    // The third stored value is 1 when the first frame has user id -1, the title frame added by
    // AddTitleFrame.
    StoreInts(parts, m_core->settings->tag, {0, -1, first && first->GetUserId() == -1 ? 1 : 0, 0});
}
