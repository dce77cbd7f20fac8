/*
 * Fills a coordinate list (mode 0) or a reference-point table (other modes) from a survey built
 * from a coordinate group. AddMainFrame stores the point numbers and adds frames 32 and 48 with
 * one row per point. SetBasePt sets the two base points. GetItemStr maps each item of a row to the
 * row's point, its ring neighbours or the base points, then formats it through PointText. AddItem
 * draws marker items for the same points and otherwise defers to the base class.
 */
#include "VZahTbl.h"

#include "DrevoTableImpl.h"

using namespace Drevo;

VZahTbl::VZahTbl(const CEnvironObj *env, const CJknMan *jkn, int mode, VCdbGrp *group)
    : VTableBase(env), m_mode(mode), m_group(group),
      m_core(std::make_unique<TableCore>(env, mode == 0 ? kZahSettings : kInsSettings))
{
    m_core->TakeJkn(jkn, 2);
    m_survey = FillSurvey(m_group);
    m_core->LoadPath();
    ReadFile();
}

VZahTbl::~VZahTbl()
{
    m_core->SavePath();
}

DREVO_POINT_TABLE_IMPL(VZahTbl)

int VZahTbl::AddTitleFrame()
{
    AddFrame(16, 0, -1);
    return 1;
}

void VZahTbl::SetBasePt(int first, int second)
{
    m_base1 = first;
    m_base2 = second;
}

int VZahTbl::AddMainFrame(int count, int *points)
{
    // The old list is dropped first, so a rejected call leaves no points.
    m_points.clear();
    if (count <= 0 || !points)
        return 0;
    m_points.assign(points, points + count);
    AddFrame(32, count);
    AddFrame(48, count);
    return 1;
}

void VZahTbl::ClearAll()
{
    VTableBase::ClearAll();
    CFormDoc empty;
    Reset(&empty);
    m_points.clear();
}

int VZahTbl::pointAt(int i) const
{
    // An index outside the list yields point 0 instead of reading past the vector.
    return i >= 0 && i < static_cast<int>(m_points.size()) ? m_points[static_cast<std::size_t>(i)] : 0;
}

int VZahTbl::GetItemStr(DREVO_ITEMSTR_PARAMS) const
{
    DREVO_ITEMSTR_UNUSED;
    text = "";
    const int frame = item.GetFrameKind();
    if (frame != 32 && frame != 48)
        return 0;
    const int i = repeat ? repeat->GetIndex() : 0;
    const int n = static_cast<int>(m_points.size());
    const int v = pointAt(i);
    int vnext = 0, vprev = 0;
    // The neighbours wrap around the list: with 4 points, row 0 has previous point 3 and next
    // point 1. An empty list leaves both at 0.
    if (i >= 0 && i < n) {
        vnext = pointAt((i + 1) % n);
        vprev = pointAt((i + n - 1) % n);
    }
    unsigned id = item.GetItemId();
    // For each of the three bases, ids +0x20, +0x21 and +0x22 are renamed to +0x24 or +0x25 with a
    // tag in the upper bits. For example, 0xA020 becomes 0x1A024. The switch dispatches on the low
    // 16 bits, and PointItem receives the full id.
    for (unsigned base : {0xA000u, 0xA100u, 0xA200u}) {
        if (id == base + 0x20)
            id = 0x10000 + base + 0x24;
        else if (id == base + 0x21)
            id = 0x10000 + base + 0x25;
        else if (id == base + 0x22)
            id = 0x20000 + base + 0x25;
    }
    const PointText pt(*m_core, m_survey.get());
    const unsigned low = id & 0xFFFF;
    unsigned char r = 255;
    switch (low) {
    case 0xA030:
        r = pt.GetDistAngleStr(v, vnext, text, 0);
        break;
    case 0xA031:
        r = pt.GetDistAngleStr(v, vnext, text, 1);
        break;
    case 0xA032:
        r = pt.GetInAngleStr(v, vprev, vnext, text);
        break;
    case 0xA301:
        r = pt.GetDistAngleStr(m_base1, v, text, 0);
        break;
    case 0xA302:
        r = pt.GetDistAngleStr(m_base1, v, text, 1);
        break;
    case 0xA401:
        r = pt.GetDistAngleStr(m_base2, v, text, 0);
        break;
    case 0xA402:
        r = pt.GetDistAngleStr(m_base2, v, text, 1);
        break;
    case 0xA501:
        r = pt.GetInAngleStr(m_base2, m_base1, v, text);
        break;
    case 0xA502:
        r = pt.GetInAngleStr(m_base1, m_base2, v, text);
        break;
    case 0xA511:
        r = pt.GetDistAngleStr(m_base1, m_base2, text, 0);
        break;
    case 0xA512:
        r = pt.GetDistAngleStr(m_base1, m_base2, text, 1);
        break;
    case 0xA513:
        r = pt.GetDistAngleStr(m_base2, m_base1, text, 1);
        break;
    case 0xA601:
        r = pt.GetSheetStr(v, text);
        break;
    default:
        // Ranges 0xA0xx, 0xA1xx and 0xA2xx read the row's point, base point 1 and base point 2
        // respectively.
        if (low >= 0xA001 && low <= 0xA025)
            r = pt.PointItem(id, 0xA000, v, text);
        else if (low >= 0xA101 && low <= 0xA125)
            r = pt.PointItem(id, 0xA100, m_base1, text);
        else if (low >= 0xA201 && low <= 0xA225)
            r = pt.PointItem(id, 0xA200, m_base2, text);
        break;
    }
    return ApplyResult(r, hori, vert);
}

int VZahTbl::AddItem(CFormBuffer &buf, const CFormPt &at, const CFormItem &item,
                     const CFormRepeatInfo *repeat) const
{
    const int frame = item.GetFrameKind();
    const unsigned low = item.GetItemId() & 0xFFFF;
    if (frame == 32 || frame == 48) {
        int point = -1;
        // The original item id is tested here; these items are drawn as markers at the row's point
        // or a base point.
        if (low >= 0xA023 && low <= 0xA025)
            point = pointAt(repeat ? repeat->GetIndex() : 0);
        else if (low >= 0xA123 && low <= 0xA125)
            point = m_base1;
        else if (low >= 0xA223 && low <= 0xA225)
            point = m_base2;
        if (point >= 0) {
            const PointText pt(*m_core, m_survey.get());
            // A zero result from DrawKui falls through to ordinary text drawing.
            if (int drawn = pt.DrawKui(buf, at, item, point))
                return drawn;
        }
    }
    return VTableBase::AddItem(buf, at, item, repeat);
}

void VZahTbl::CreateParts(VCdbParts *parts, const CFormFrame *first, const CFormFrame *)
{
    // The third value is 1 when the first frame has user id -1, which is the id AddTitleFrame
    // gives the title frame.
    StoreInts(parts, m_core->settings->tag, {0, -1, first && first->GetUserId() == -1 ? 1 : 0, 0});
}
