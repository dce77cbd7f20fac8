/*
 * Implements a point conversion table on the host table base. The caller hands over rows and
 * header info, frames are added for them, and the host then calls GetItemStr for each item's text
 * and AddItem to draw items; both read the copied rows and info. X1/Y1 use the first rounding from
 * SetRoundJkn and X2/Y2 use the second. The constructor reads the remembered format path, and the
 * destructor saves it back.
 */
#include "VConvTbl.h"

#include "DrevoTableImpl.h"

#include <cstring>

using namespace Drevo;

namespace {

// The zone as full-width Roman numerals ("" for 0 or outside 1-19).
CString zoneName(int zone)
{
    static const char *units[] = {"", "Ⅰ", "Ⅱ", "Ⅲ", "Ⅳ", "Ⅴ", "Ⅵ", "Ⅶ", "Ⅷ", "Ⅸ"};
    if (zone <= 0 || zone > 19)
        return CString();
    if (zone == 10)
        return U("Ⅹ");
    // Zone 13 gives Ⅹ followed by units[3], Ⅲ. Zone 10 is handled first because units[0] is empty,
    // so the general formula would return an empty string for it.
    return U(zone > 10 ? "Ⅹ" : "") + U(units[zone % 10]);
}

std::string fixedText(const char (&field)[260])
{
    // The field may fill all 260 bytes with no terminator, so the length is bounded by the array
    // size.
    return std::string(field, strnlen(field, sizeof field));
}

} // namespace

VConvTbl::VConvTbl(const CEnvironObj *env, const CJknMan *jkn)
    : VTableBase(env), m_core(std::make_unique<TableCore>(env, kConvSettings))
{
    m_core->TakeJkn(jkn, 2);
    m_core->LoadPath();
    ReadFile();
}

VConvTbl::~VConvTbl()
{
    m_core->SavePath();
}

DREVO_POINT_TABLE_IMPL(VConvTbl)

void VConvTbl::SetRoundJkn(const CRound &first, const CRound &second)
{
    m_round1.Copy(first);
    m_round2.Copy(second);
}

void VConvTbl::SetInfo(const VConvTblInfo &info)
{
    std::memcpy(&m_info, &info, sizeof m_info);
}

int VConvTbl::AddTitleFrame()
{
    AddFrame(16, 0, -1);
    return 1;
}

int VConvTbl::AddMainFrame(int count, VConvTblPt *rows, int single)
{
    m_rows.clear();
    // Rows are cleared first, so a rejected call leaves no rows and GetItemStr then returns 0 for
    // every row item.
    if (count <= 0 || !rows)
        return 0;
    m_rows.assign(rows, rows + count);
    // A single kind-48 frame serves all rows, and each item picks its row through its id.
    // Otherwise a kind-32 frame is added with count, and its items find their row through the
    // repeat index.
    if (single)
        AddFrame(48, 1);
    else
        AddFrame(32, count);
    return 1;
}

void VConvTbl::ClearAll()
{
    VTableBase::ClearAll();
    CFormDoc empty;
    Reset(&empty);
    m_rows.clear();
}

int VConvTbl::GetItemStr(DREVO_ITEMSTR_PARAMS) const
{
    DREVO_ITEMSTR_UNUSED;
    text = "";
    const int frame = item.GetFrameKind();
    if (frame != 32 && frame != 48)
        return 0;
    const unsigned full = item.GetItemId();
    unsigned id = full;
    int row = repeat ? repeat->GetIndex() : 0;
    if (frame == 48) {
        // In frame 48, bits 8-11 of the id give the row and are then masked out: id 0xA310 reads
        // row 3 as item 0xA010. The upper 16 bits are masked as well, which is why the date layout
        // is read from full.
        row = static_cast<int>((full >> 8) & 0xF);
        id = full & 0xF0FF;
    }
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return 0;
    const VConvTblPt &p = m_rows[static_cast<std::size_t>(row)];
    const unsigned flags = m_core->numFlags;
    // 255 remains for ids not handled below and is passed to ApplyResult unchanged.
    unsigned char r = 255;
    switch (id & 0xFFFF) {
    case 0xA002:
        r = CadItemText::Name(id, text, m_core->Zahyo(), p.nPoint);
        break;
    case 0xA010:
        r = CadItemText::Number(id, text, flags, p.dX1, m_round1, 1);
        break;
    case 0xA011:
        r = CadItemText::Number(id, text, flags, p.dY1, m_round1, 1);
        break;
    case 0xA013:
        r = CadItemText::Number(id, text, flags, p.dX2, m_round2, 1);
        break;
    case 0xA014:
        r = CadItemText::Number(id, text, flags, p.dY2, m_round2, 1);
        break;
    case 0xA012: {
        double x = 0, y = 0, z = 0;
        const ZahyoDB *db = m_core->Zahyo();
        int has = db ? db->GetXYZ(p.nPoint, x, y, z) : 0;
        r = CadItemText::Number(id, text, flags, z, m_core->jkn.GetRound(kJknPoint, kRoundZ),
                                (has & ZahyoDB::HasZ) ? 1 : 0);
        break;
    }
    case 0xA023:
    case 0xA024:
    case 0xA025:
        r = PointText(*m_core, nullptr).GetKuiStr(id, p.nPoint, text);
        break;
    case 0xA041:
        r = CadItemText::Text(id, text, zoneName(m_info.nZone), 1);
        break;
    case 0xA042:
        r = CadItemText::Integer(id, text, m_info.nNumber, m_info.nNumber != 0);
        break;
    case 0xA043:
        r = 2;
        // Bits 16-23 of the full id select the date layout. %2d pads one-digit months and days
        // with a space, not a zero.
        switch ((full >> 16) & 0xFF) {
        case 0:
            text.Format("%d.%2d.%2d", m_info.nYear, m_info.nMonth, m_info.nDay);
            break;
        case 1:
            text.Format("%d", m_info.nYear);
            break;
        case 2:
            text.Format("%d", m_info.nMonth);
            break;
        case 3:
            text.Format("%d", m_info.nDay);
            break;
        case 4:
            text.Format("%d.%2d", m_info.nYear, m_info.nMonth);
            break;
        case 5:
            text.Format("%d.%2d", m_info.nMonth, m_info.nDay);
            break;
        default:
            r = 255;
            break;
        }
        break;
    case 0xA051:
        r = CadItemText::Integer(id, text, p.nNumber, p.nNumber != 0);
        break;
    case 0xA052: {
        std::string s = fixedText(p.szText1);
        r = CadItemText::Text(id, text, CString(s), !s.empty());
        break;
    }
    case 0xA053: {
        std::string s = fixedText(p.szText2);
        r = CadItemText::Text(id, text, CString(s), !s.empty());
        break;
    }
    default:
        break;
    }
    return ApplyResult(r, hori, vert);
}

int VConvTbl::AddItem(CFormBuffer &buf, const CFormPt &at, const CFormItem &item,
                      const CFormRepeatInfo *repeat) const
{
    const int frame = item.GetFrameKind();
    const unsigned low = item.GetItemId() & 0xFFFF;
    if ((frame == 32 || frame == 48) && low >= 0xA023 && low <= 0xA025) {
        int row = frame == 48 ? 0 : (repeat ? repeat->GetIndex() : 0);
        // An out-of-range row draws for point 0; in frame 48, the first row's point is always
        // used.
        int point = row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<std::size_t>(row)].nPoint : 0;
        if (int drawn = PointText(*m_core, nullptr).DrawKui(buf, at, item, point))
            return drawn;
    }
    return VTableBase::AddItem(buf, at, item, repeat);
}

void VConvTbl::CreateParts(VCdbParts *parts, const CFormFrame *first, const CFormFrame *)
{
    // Stores one integer under the settings tag: the first frame's user id, or 0 when there is no
    // frame.
    StoreInts(parts, m_core->settings->tag, {first ? first->GetUserId() : 0});
}
