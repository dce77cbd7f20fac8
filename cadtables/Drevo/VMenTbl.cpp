/*
 * Fills the area list of several parcels, one row per parcel. The constructor makes one calculator
 * per parcel and registers each with hostList, which serves the totals over all parcels. It then
 * adds the title frame and a main frame with one row per parcel. m_core points into m_list's own
 * TableCore, so it lives exactly as long as m_list. GetItemStr first asks the row's calculator,
 * then may replace that text with the sign string, the stored total, a total, the parcel's own
 * area or a user item.
 */
#include "VMenTbl.h"

#include "DrevoCalc.h"
#include "DrevoTableImpl.h"

#include <cstring>

using namespace Drevo;

namespace Drevo {

// The area list's calculators with the list's own conditions and settings.
struct MenCalcList {
    // core is built from env and the list's settings; VMenTbl's m_core points at this member.
    explicit MenCalcList(const CEnvironObj *env) : core(env, kMenSettings) {}
    TableCore core;
    ParcelCalcList hostList;
    std::vector<CalcEntry> entries;
    Tolvanek *survey = nullptr;
};

} // namespace Drevo

VMenTbl::VMenTbl(unsigned count, unsigned *parcels, CEnvironObj *env, CJknMan *jkn, int coordinateOnly)
    : VTableBase(env), m_list(std::make_unique<MenCalcList>(env)), m_core(&m_list->core)
{
    m_core->section = VTableBase::GetAttrSectionName();
    m_core->TakeJkn(jkn, 2);
    // hostList reads the core's prepared conditions, while MakeZahCalc and MakeSanCalc are given
    // the caller's jkn directly.
    m_list->hostList.SetJkn(&m_core->jkn);
    const LandDB *land = m_core->Land();
    for (unsigned i = 0; parcels && i < count; ++i) {
        CalcEntry e;
        e.parcel = static_cast<int>(parcels[i]);
        // coordinateOnly forces the coordinate family, and so does a missing land database.
        if (coordinateOnly || !land || !land->IsTriangle(e.parcel))
            e.zah = MakeZahCalc(jkn, *m_core, e.parcel);
        else
            e.san = MakeSanCalc(jkn, *m_core, e.parcel);
        m_list->hostList.Add(e.Calc());
        m_list->entries.push_back(std::move(e));
    }
    m_core->LoadPath();
    ReadFile();
    AddFrame(16, 0, -1);
    // A null parcels array gives a main frame of 0 rows, which matches the empty entry list.
    AddFrame(32, static_cast<int>(parcels ? count : 0));
}

VMenTbl::~VMenTbl()
{
    m_core->SavePath();
}

DREVO_FORMAT_IMPL(VMenTbl)

int VMenTbl::SetTolvanek(Tolvanek *survey)
{
    m_list->survey = survey;
    return 1;
}

int VMenTbl::GetItemStr(DREVO_ITEMSTR_PARAMS) const
{
    DREVO_ITEMSTR_UNUSED;
    text = "";
    const int index = repeat ? repeat->GetIndex() : 0;
    // A row index outside the entries, for example past the parcel count, gives 0 with empty text.
    if (index < 0 || index >= static_cast<int>(m_list->entries.size()))
        return 0;
    const CalcEntry &e = m_list->entries[static_cast<std::size_t>(index)];
    const ParcelCalc *calc = e.Calc();
    const unsigned id = item.GetItemId();
    int answer = 0;
    if (calc) {
        unsigned char r = calc->GetItemText(id, text, m_core->numFlags, nullptr);
        answer = ApplyResult(r, hori, vert);
        // A zero answer empties whatever the calculator wrote, so no partial text survives if no
        // override below applies.
        if (!answer)
            text = "";
    }
    // Items written over the calculator's text.
    const unsigned low = id & 0xFFFF;
    // The high 16 bits select a variant, and only 0, 0x30 and 0x43 take the overrides. For area
    // text, variant 0x30 adds 0x40000 to the number flags and 0x43 adds 0xA0000.
    const unsigned variant = id >> 16;
    const bool listed = variant == 0 || variant == 0x30 || variant == 0x43;
    unsigned flags = m_core->numFlags | (variant == 0x30 ? 0x40000u : variant == 0x43 ? 0xA0000u : 0u);
    if (id == 0x2C02) {
        text = "";
        GetFugoStr(e.parcel, text, m_core->Land(), m_list->survey);
        ApplyResult(0, hori, vert);
        return 1;
    }
    if (listed && low == 0xA010) {
        text = "";
        const LandDB *land = m_core->Land();
        const unsigned char *rec = land ? land->GetRecord(e.parcel) : nullptr;
        if (rec) {
            char stored[LandDB::TextSize] = {};
            // The record's text at offset 30 is copied into a zero-filled buffer one byte short of
            // its size, so the copy is always terminated.
            std::memcpy(stored, rec + 30, LandDB::TextSize - 1);
            FormatNumStr(stored, text, variant == 0x30 ? 1 : variant == 0x43 ? 2 : 0, m_core->numFlags);
        }
        ApplyResult(2, hori, vert);
        return 1;
    }
    if (listed && calc && (low == 0xA011 || low == 0xA012 || low == 0xA013)) {
        // Items 0xA011–0xA013 select total pairs 1–3. Each total adds the coordinate and triangle
        // parts that exist: z 120.5 present and s absent gives 120.5.
        const int pair = static_cast<int>(low - 0xA010);
        double z = 0, s = 0;
        bool hz = false, hs = false;
        m_list->hostList.GetTotals(pair, z, hz, s, hs);
        text = "";
        calc->AreaText(pair, (hz ? z : 0) + (hs ? s : 0), flags, text);
        ApplyResult(2, hori, vert);
        return 1;
    }
    if (listed && calc && (low == 0xA030 || low == 0xA031 || low == 0xA032)) {
        text = "";
        // These show the parcel's own area: kinds 1 and 3 take GetArea directly, and kind 2 takes
        // its ToSecond conversion.
        if (low == 0xA030)
            calc->AreaText(1, calc->GetArea(), flags, text);
        else if (low == 0xA031)
            calc->AreaText(3, calc->GetArea(), flags, text);
        else
            calc->AreaText(2, calc->ToSecond(calc->GetArea()), flags, text);
        ApplyResult(2, hori, vert);
        return 1;
    }
    unsigned char r = 255;
    // User items are checked last, so they replace every earlier text. When none matches, the
    // calculator's answer from above is returned.
    if (UserItemText(id, e.parcel, calc, *m_core, text, r)) {
        ApplyResult(r, hori, vert);
        return 1;
    }
    return answer;
}

void VMenTbl::CreateParts(VCdbParts *parts, const CFormFrame *first, const CFormFrame *)
{
    // The first frame's user id is stored, or 0 when there is no first frame.
    StoreInts(parts, m_core->settings->tag, {first ? first->GetUserId() : 0});
}
