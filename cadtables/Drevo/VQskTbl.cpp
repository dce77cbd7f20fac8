/*
 * Builds the area computation table from five format slots. Slots 0–2 serve the coordinate family,
 * chosen by zType, and slots 3–4 serve the triangle family, chosen by sType. SetJknMan must come
 * before AddChiban or AddHonhyou, which return 0 without source conditions; AddHyoudai, AddGoukei
 * and AddZanchi add the title, totals and remaining-land frames. All state lives in QskCalcList,
 * whose hostList holds every parcel's calculator for the totals. computeRemain caches its outcome
 * in remainState until remainSwitch, SetJknMan or ClearAll resets it.
 */
#include "VQskTbl.h"

#include "DrevoCalc.h"
#include "DrevoRes.h"
#include "DrevoTableImpl.h"
#include "QskFormatDlg.h"
#include "VResSwitch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace Drevo;

namespace Drevo {

// The area computation table's parcels, conditions and remaining-land state.
struct QskCalcList {
    explicit QskCalcList(const CEnvironObj *env) : core(env, kQskSettings[0]) {}

    TableCore core;  // private conditions, databases, tables; its path is unused
    ParcelCalcList hostList;
    std::vector<CalcEntry> entries;
    int capacity = 0;
    const CJknMan *source = nullptr;
    Tolvanek *survey = nullptr;
    unsigned char zType = 0;
    unsigned char sType = 0;
    // Remaining land.
    bool remainEnabled = false;
    // These members are mutable because computeRemain is const yet caches its outcome and may
    // lower the precision while retrying.
    mutable int remainState = 0;  // 0 not computed, 1 tried, 2 computed
    int remainFamily = 0;         // 0 coordinate, 1 triangle
    mutable int precision = 0;
    mutable double valueA = 0;
    mutable double valueB = 0;
    int remainParcel = 0;
    CString remainName;
    CString remainTotal;
    int signCode = 0;
    int motoFugo = -1;
    int qskFugo = -1;
    int sanFugo[3] = {-1, -1, -1};
    // Holds one path per slot Z, B, K, S, H. The constructor reads them from the profile and the
    // destructor writes them back.
    CString paths[5];
};

} // namespace Drevo

namespace {

// The recorded total as a number; false when the text is not one.
bool totalValue(const CString &text, double &value)
{
    value = 0;
    if (text.IsEmpty())
        return false;
    char *end = nullptr;
    value = std::strtod(text.GetString(), &end);
    // Only text that parses completely to a finite number counts. "12.5" gives true; "12.5m" gives
    // false, although value is still left at 12.5.
    return end && *end == 0 && std::isfinite(value);
}

unsigned short u16At(const unsigned char *rec, int offset)
{
    unsigned short v;
    // memcpy reads the two bytes at any alignment, in host byte order.
    std::memcpy(&v, rec + offset, 2);
    return v;
}

CString recordText(const unsigned char *rec)
{
    char buf[LandDB::TextSize] = {};
    // The buffer is zero-filled and the copy is one byte shorter than it, so the text is always
    // terminated.
    std::memcpy(buf, rec + 30, LandDB::TextSize - 1);
    return CString(buf);
}

} // namespace

VQskTbl::VQskTbl(const CEnvironObj *env) : VTableBase(env), m_list(std::make_unique<QskCalcList>(env))
{
    QskCalcList &l = *m_list;
    l.core.section = U(kQskSettings[0].section);
    // No caller conditions are available yet; SetJknMan supplies them later.
    l.core.TakeJkn(nullptr, 2);
    for (int i = 0; i < 5; ++i)
        l.paths[i] = ProfilePath(env, kQskSettings[i], l.core.section);
    ReadFile();
}

VQskTbl::VQskTbl(const CEnvironObj *env, const CJknMan *jkn) : VQskTbl(env)
{
    SetJknMan(jkn);
}

VQskTbl::~VQskTbl()
{
    for (int i = 0; i < 5; ++i)
        WriteProfilePath(m_list->core.env, kQskSettings[i], m_list->core.section, m_list->paths[i]);
}

DREVO_GETDATA_RECT_IMPL(VQskTbl)
DREVO_GETDATA_POINT_IMPL(VQskTbl)

void VQskTbl::InitAttr(DrevoAttr *attr)
{
    FillAttr(attr, kQskSettings[0].attrLabel);
}

int VQskTbl::OpenAttrDialog(CWnd *parent, VCadAttr *attr)
{
    return VTableBase::OpenAttrDialog(parent, attr);
}

CString VQskTbl::GetAttrSectionName() const
{
    return m_list->core.section;
}

void VQskTbl::SetJknMan(const CJknMan *jkn)
{
    QskCalcList &l = *m_list;
    l.source = jkn;
    if (jkn)
        l.hostList.SetJkn(jkn);
    // New conditions make any earlier remaining-land result stale.
    l.remainState = 0;
    l.valueA = l.valueB = 0;
    ZahCalc zah;
    CJknMan zj;
    zah.GetJkn(zj);
    if (jkn)
        zj.CopyFrom(*jkn);
    // The coordinate ItemMethod chooses the slot. Values 0–2 are kept and 3 maps to 1, so method 3
    // uses slot 1; any other value gives 0.
    int z = zj.GetInt(kJknZah, ParcelCalc::ItemMethod);
    l.zType = static_cast<unsigned char>(z >= 0 && z <= 2 ? z : z == 3 ? 1 : 0);
    SanCalc san;
    CJknMan sj;
    san.GetJkn(sj);
    if (jkn)
        sj.CopyFrom(*jkn);
    // Triangle method 4 sets sType 1, which selects slot 4; any other method selects slot 3.
    l.sType = sj.GetInt(kJknSan, ParcelCalc::ItemMethod) == 4 ? 1 : 0;
    l.core.TakeJkn(jkn, 2);
}

void VQskTbl::SetZType(unsigned char type) { m_list->zType = type; }
unsigned char VQskTbl::GetZType() const { return m_list->zType; }
void VQskTbl::SetSType(unsigned char type) { m_list->sType = type; }
unsigned char VQskTbl::GetSType() const { return m_list->sType; }
void VQskTbl::SetMotoFugo(int kind) { m_list->motoFugo = kind; }
int VQskTbl::GetMotoFugo() const { return m_list->motoFugo; }
void VQskTbl::SetQskFugo(int kind) { m_list->qskFugo = kind; }
int VQskTbl::GetQskFugo() const { return m_list->qskFugo; }

void VQskTbl::SetSanFugo(int first, int second, int third)
{
    m_list->sanFugo[0] = first;
    m_list->sanFugo[1] = second;
    m_list->sanFugo[2] = third;
}

int VQskTbl::GetSanFugo(int index) const
{
    return index >= 0 && index < 3 ? m_list->sanFugo[index] : -1;
}

int VQskTbl::SetTolvanek(Tolvanek *survey)
{
    m_list->survey = survey;
    return 1;
}

void VQskTbl::SetTuboSw(int) {}

int VQskTbl::setFormat(int slot, const CString &path)
{
    m_list->paths[slot] = path;
    LoadFormat(slot, path);
    return 1;
}

int VQskTbl::SetFormatZ(const CString &path) { return setFormat(0, path); }
int VQskTbl::SetFormatB(const CString &path) { return setFormat(1, path); }
int VQskTbl::SetFormatK(const CString &path) { return setFormat(2, path); }
int VQskTbl::SetFormatS(const CString &path) { return setFormat(3, path); }
int VQskTbl::SetFormatH(const CString &path) { return setFormat(4, path); }
CString VQskTbl::GetFormatZ() const { return m_list->paths[0]; }
CString VQskTbl::GetFormatB() const { return m_list->paths[1]; }
CString VQskTbl::GetFormatK() const { return m_list->paths[2]; }
CString VQskTbl::GetFormatS() const { return m_list->paths[3]; }
CString VQskTbl::GetFormatH() const { return m_list->paths[4]; }

void VQskTbl::readSlot(int slot, const char *path)
{
    // A null path leaves that slot's format and stored path unchanged.
    if (!path)
        return;
    LoadFormat(slot, path);
    m_list->paths[slot] = CString(path);
}

void VQskTbl::ReadFile(const char *z, const char *b, const char *k, const char *s, const char *h)
{
    readSlot(0, z);
    readSlot(1, b);
    readSlot(2, k);
    readSlot(3, s);
    readSlot(4, h);
}

void VQskTbl::ReadFileZ(const char *path) { readSlot(0, path); }
void VQskTbl::ReadFileB(const char *path) { readSlot(1, path); }
void VQskTbl::ReadFileK(const char *path) { readSlot(2, path); }
void VQskTbl::ReadFileS(const char *path) { readSlot(3, path); }
void VQskTbl::ReadFileH(const char *path) { readSlot(4, path); }

void VQskTbl::ReadFile()
{
    for (int i = 0; i < 5; ++i)
        LoadFormat(i, m_list->paths[i]);
}

int VQskTbl::SelectFormat(CWnd *parent)
{
    CString p[5];
    for (int i = 0; i < 5; ++i)
        p[i] = m_list->paths[i];
    VResSwitch resources(DrevoRes::Module());
    QskFormatDlg dlg(parent, &p[0], &p[1], &p[2], &p[3], &p[4], const_cast<CEnvironObj *>(m_list->core.env));
    // The paths change only when the dialog closes with IDOK, and then all five slots reload. The
    // method returns 0 in either case.
    if (dlg.DoModal() == IDOK) {
        for (int i = 0; i < 5; ++i)
            m_list->paths[i] = p[i];
        ReadFile();
    }
    return 0;
}

int VQskTbl::slotFor(int triangle) const
{
    // A triangle table uses slot 3, or slot 4 when sType is set. Otherwise zType 0–2 is the slot
    // and any larger value gives 0: zType 2 selects slot 2.
    return triangle ? 3 + (m_list->sType ? 1 : 0) : (m_list->zType <= 2 ? m_list->zType : 0);
}

int VQskTbl::AddChiban(int parcel, int triangle)
{
    QskCalcList &l = *m_list;
    // Without conditions from SetJknMan no calculator can be made.
    if (!l.source)
        return 0;
    // Capacity grows ten entries at a time.
    if (static_cast<int>(l.entries.size()) == l.capacity) {
        l.capacity += 10;
        l.entries.reserve(static_cast<std::size_t>(l.capacity));
    }
    CalcEntry e;
    e.parcel = parcel;
    if (triangle)
        e.san = MakeSanCalc(l.source, l.core, parcel);
    else
        e.zah = MakeZahCalc(l.source, l.core, parcel);
    l.hostList.Add(e.Calc());
    l.entries.push_back(std::move(e));
    return 1;
}

int VQskTbl::AddHyoudai(int triangle)
{
    AddFrame(16, slotFor(triangle), -1);
    return 1;
}

int VQskTbl::AddHonhyou(int parcel, int triangle)
{
    QskCalcList &l = *m_list;
    int index = -1;
    // A parcel that is already listed reuses its entry, so its calculator is made only once. For
    // that parcel, triangle then only picks the slot.
    for (std::size_t i = 0; i < l.entries.size(); ++i)
        if (l.entries[i].parcel == parcel) {
            index = static_cast<int>(i);
            break;
        }
    if (index < 0) {
        if (!AddChiban(parcel, triangle))
            return 0;
        index = static_cast<int>(l.entries.size()) - 1;
    }
    const ParcelCalc *calc = l.entries[static_cast<std::size_t>(index)].Calc();
    // Block 0 is always laid out; block 1 is laid out only when the calculator has one, and
    // GetItemStr reads that block from frame 80.
    calc->LayoutBlock(*this, 0, slotFor(triangle), index);
    if (calc->HasSecondBlock())
        calc->LayoutBlock(*this, 1, slotFor(triangle), index);
    return 1;
}

int VQskTbl::AddGoukei(int triangle)
{
    // User id -2 marks the totals frame, just as -1 marks the title and -3 marks remaining land;
    // CreateParts stores these negative ids as the type.
    AddFrame(48, slotFor(triangle), -2);
    return 1;
}

void VQskTbl::remainSwitch(int triangle)
{
    QskCalcList &l = *m_list;
    l.remainFamily = triangle ? 1 : 0;
    l.remainState = 0;  // a new remaining land is computed anew
    l.remainEnabled = false;
    if (!l.source)
        return;
    CJknMan prepared;
    if (triangle) {
        SanCalc calc;
        calc.GetJkn(prepared);
    } else {
        ZahCalc calc;
        calc.GetJkn(prepared);
    }
    prepared.CopyFrom(*l.source);
    // Remaining land is enabled only when ItemRemainLand equals 1 in the family's own conditions
    // with the source's conditions laid over them.
    l.remainEnabled = prepared.GetInt(triangle ? kJknSan : kJknZah, ParcelCalc::ItemRemainLand) == 1;
}

int VQskTbl::AddZanchi(int parcel, int triangle)
{
    QskCalcList &l = *m_list;
    AddFrame(64, slotFor(triangle), -3);
    remainSwitch(triangle);
    l.remainParcel = parcel;
    l.remainName.Empty();
    l.remainTotal.Empty();
    l.signCode = 0;
    l.precision = 0;
    const LandDB *land = l.core.Land();
    CString name;
    if (!land || !land->GetName(parcel, name))
        return 1;
    int found = 0;
    // Searches records 1 to GetCount for one of kind 30 whose int at offset 47 names this parcel.
    // The first such record supplies the name, total and sign in place of the parcel's own record.
    for (int k = 1; k <= land->GetCount(); ++k) {
        const unsigned char *rec = land->GetRecord(k);
        int ref;
        std::memcpy(&ref, rec + 47, 4);
        if (rec[0] == 30 && ref == parcel) {
            found = k;
            break;
        }
    }
    const int from = found ? found : parcel;
    const unsigned char *rec = land->GetRecord(from);
    land->GetName(from, l.remainName);
    l.remainTotal = recordText(rec);
    l.signCode = u16At(rec, 26);
    // Bit 0 of byte 1 sets precision 1.
    if (rec[1] & 1)
        l.precision = 1;
    // When the referring record's total is empty, the parcel's own total text is used instead.
    if (found && l.remainTotal.IsEmpty())
        l.remainTotal = recordText(land->GetRecord(parcel));
    return 1;
}

int VQskTbl::AddZanchi(const CString &name, const CString &total, int triangle, int precision)
{
    QskCalcList &l = *m_list;
    AddFrame(64, slotFor(triangle), -3);
    remainSwitch(triangle);
    l.remainParcel = 0;
    l.remainName = name;
    l.remainTotal = total;
    l.precision = precision;
    l.signCode = 0;
    return 1;
}

bool VQskTbl::computeRemain() const
{
    QskCalcList &l = *m_list;
    // The loop runs at most twice. A difference above 10 clears precision and retries once: the
    // triangle family then succeeds, and the coordinate family fails because it needs precision 1.
    for (;;) {
        if (l.remainState != 0)
            return l.remainState == 2;
        l.remainState = 1;
        double total = 0;
        if (!l.remainEnabled || l.entries.empty() || !totalValue(l.remainTotal, total))
            return false;
        const CalcEntry &first = l.entries.front();
        if (l.remainFamily == 1) {
            if (!first.san)
                return false;
            CRound r(l.precision ? 2 : 4, 0, 1);
            double sum = 0;
            for (const CalcEntry &e : l.entries)
                if (e.san)
                    sum += r.Round(e.san->GetArea());
            // Example: a total of 500 and a rounded sum of 495.2 leave 4.8, which is at most 10.
            // valueA becomes 495.2 and valueB becomes 4.8.
            if (l.precision == 0 || r.Compare(total - sum, 10.0) <= 0) {
                l.valueA = r.Round(sum);
                l.valueB = total - l.valueA;
                l.remainState = 2;
                return true;
            }
        } else {
            if (!first.zah || l.precision != 1)
                return false;
            double area = 0;
            if (!l.hostList.GetArea(area))
                return false;
            CRound r(2, 0, 1);
            area = r.Round(area);
            // Both the total and the area are rounded before subtracting, so valueB is their
            // difference at the same precision.
            double c = r.Round(total) - area;
            if (r.Compare(c, 10.0) <= 0) {
                l.valueA = area;
                l.valueB = c;
                l.remainState = 2;
                return true;
            }
        }
        // A remainder of more than 10 is shown without the precision of small parcels.
        l.remainState = 0;
        l.precision = 0;
    }
}

int VQskTbl::totalsText(unsigned id, CString &text) const
{
    const QskCalcList &l = *m_list;
    // This needs a non-empty entry list; GetItemStr checks for one before calling.
    const ParcelCalc *first = l.entries.front().Calc();
    const unsigned low = id & 0xFFFF;
    const unsigned variant = id >> 16;
    unsigned flags = l.core.numFlags;
    // For totals items, variant 0x30 adds 0x80000 and 0x43 adds 0xA0000 to the number flags. Any
    // other non-zero variant returns 1 with empty text, and among the other items only 0xA010
    // accepts variants 0x30 and 0x43.
    if (low >= 0xA011 && low <= 0xA015) {
        if (variant == 0x30)
            flags |= 0x80000;
        else if (variant == 0x43)
            flags |= 0xA0000;
        else if (variant != 0)
            return 1;
    } else if (variant != 0 && !(low == 0xA010 && (variant == 0x30 || variant == 0x43))) {
        return 1;
    }
    double total = 0;
    totalValue(l.remainTotal, total);
    double s1 = 0, s2 = 0, z, s;
    bool hz, hs;
    // s1 and s2 add the coordinate and triangle parts of total pairs 1 and 2, leaving out any part
    // that is absent.
    l.hostList.GetTotals(1, z, hz, s, hs);
    s1 = (hz ? z : 0) + (hs ? s : 0);
    l.hostList.GetTotals(2, z, hz, s, hs);
    s2 = (hz ? z : 0) + (hs ? s : 0);
    // Only items 0xA011–0xA015 can trigger the remaining-land computation.
    const bool computed = (low >= 0xA011 && low <= 0xA015) && computeRemain();
    const bool triangle = l.remainFamily == 1;
    switch (low) {
    case 0xA001:
    case 0xA020:
        text = l.remainName;
        break;
    case 0xA002:
    case 0xA021:
        text.Format("%s", CadSignText(l.signCode ? l.signCode - 1 : 0, l.motoFugo).GetString());
        break;
    case 0xA010:
        FormatNumStr(l.remainTotal, text, variant == 0x30 ? 1 : variant == 0x43 ? 2 : 0, l.core.numFlags);
        break;
    case 0xA011:
        if (computed && triangle)
            text = CRound(l.precision ? 2 : 4, 0, 1).Text(l.valueA, flags);
        else
            first->AreaText(1, s1, flags, text);
        break;
    case 0xA012:
        if (computed && triangle)
            first->AreaText(2, first->ToSecond(l.valueA), flags, text);
        else
            first->AreaText(2, s2, flags, text);
        break;
    case 0xA013:
        if (computed)
            text = CRound(triangle ? (l.precision ? 2 : 4) : 2, 0, 1).Text(l.valueB, flags);
        else
            first->AreaText(1, total - s1, flags, text);
        break;
    case 0xA014:
        if (computed)
            text = CRound(triangle && !l.precision ? 2 : 0, 0, 1).Text(l.valueB, flags);
        else
            first->RemainderText(total - s1, flags, text);
        break;
    case 0xA015:
        first->AreaText(2, first->ToSecond(computed ? l.valueB : total - s1), flags, text);
        break;
    default:
        break;
    }
    return 1;
}

int VQskTbl::GetItemStr(DREVO_ITEMSTR_PARAMS) const
{
    DREVO_ITEMSTR_UNUSED;
    text = "";
    const QskCalcList &l = *m_list;
    const int frame = item.GetFrameKind();
    unsigned id = item.GetItemId();
    if (frame == 32 || frame == 80) {
        const int uid = item.GetFrameUserId();
        // In frames 32 and 80 the frame's user id indexes the entries, and the repeat index gives
        // the row within the block.
        if (uid < 0 || uid >= static_cast<int>(l.entries.size()))
            return 0;
        const CalcEntry &e = l.entries[static_cast<std::size_t>(uid)];
        const int row = repeat ? repeat->GetIndex() : 0;
        const int block = frame == 80 ? 1 : 0;
        if (id == 0xA030)
            id = 0x18117;
        else if (id == 0xA031)
            id = 0x18116;
        unsigned char r = 255;
        const LandDB *land = l.core.Land();
        const unsigned char *rec = land ? land->GetRecord(e.parcel) : nullptr;
        if (e.zah) {
            CalcRow rd = e.zah->GetRowDesc(row, block);
            r = e.zah->GetItemText(id, text, l.core.numFlags, &rd);
            const unsigned low = id & 0xFFFF;
            // These items replace the calculator's text with the Z of the row's first, second or
            // third point. A point without Z leaves the text empty with result 255.
            if (low == 0x8213 || low == 0x8223 || low == 0x8233) {
                int point = e.zah->GetRowPoint(rd, low == 0x8213 ? 0 : low == 0x8223 ? 1 : 2);
                double x = 0, y = 0, z = 0;
                const ZahyoDB *db = l.core.Zahyo();
                text = "";
                r = 255;
                if (db && (db->GetXYZ(point, x, y, z) & ZahyoDB::HasZ))
                    r = CadItemText::Number(id, text, l.core.numFlags, z, l.core.jkn.GetRound(kJknPoint, kRoundZ), 1);
            }
        } else if (e.san) {
            CalcRow rd = e.san->GetRowDesc(row, block);
            if (id == 0x000C && block == 0) {
                int kind = rec ? rec[0] : 0;
                // The record kind selects the sign kind: 0–9 uses sanFugo[0], 10–19 uses
                // sanFugo[1], and above that sanFugo[2]. The shown number is the row value plus
                // the record's value at offset 28.
                int signKind = l.sanFugo[kind <= 9 ? 0 : kind <= 19 ? 1 : 2];
                int number = e.san->GetRowValue(rd) + (rec ? u16At(rec, 28) : 0);
                text = CadSignText(number, signKind);
                r = 0;
            } else {
                r = e.san->GetItemText(id, text, l.core.numFlags, &rd);
            }
        }
        if (id == 0x2C02) {
            text = "";
            GetFugoStr(e.parcel, text, land, l.survey);
            r = 0;
        }
        // User items come last and may replace the text and result set above.
        UserItemText(id, e.parcel, e.Calc(), l.core, text, r);
        return ApplyResult(r, hori, vert);
    }
    // Frames 48 and 64 go to totalsText unless bit 0x1000 is set. Items with that bit in other
    // frames are answered by the first entry's calculator without a row.
    if ((frame == 48 || frame == 64) && !(id & 0x1000)) {
        if (l.entries.empty())
            return 0;
        return totalsText(id, text);
    }
    if ((id & 0x1000) && !l.entries.empty()) {
        const ParcelCalc *first = l.entries.front().Calc();
        return ApplyResult(first->GetItemText(id, text, l.core.numFlags, nullptr), hori, vert);
    }
    return 0;
}

int VQskTbl::AddItem(CFormBuffer &buf, const CFormPt &at, const CFormItem &item,
                     const CFormRepeatInfo *repeat) const
{
    const int frame = item.GetFrameKind();
    const int uid = item.GetFrameUserId();
    if ((frame == 32 || frame == 80) && uid >= 0 && uid < static_cast<int>(m_list->entries.size())) {
        const ParcelCalc *calc = m_list->entries[static_cast<std::size_t>(uid)].Calc();
        // The row and block are derived exactly as in GetItemStr, so the drawn item matches its
        // text.
        CalcRow rd = calc->GetRowDesc(repeat ? repeat->GetIndex() : 0, frame == 80 ? 1 : 0);
        if (int drawn = calc->DrawItem(buf, at, item, &rd))
            return drawn;
    }
    return VTableBase::AddItem(buf, at, item, repeat);
}

void VQskTbl::ClearAll()
{
    VTableBase::ClearAll();
    CFormDoc empty;
    Reset(&empty);
    // hostList must be emptied together with entries, because it refers to the calculators that
    // entries own.
    m_list->hostList.Clear();
    m_list->entries.clear();
    m_list->capacity = 0;
    m_list->remainState = 0;  // its values belonged to the calculators just destroyed
}

void VQskTbl::CreateParts(VCdbParts *parts, const CFormFrame *first, const CFormFrame *)
{
    int parcel = 0, type = 0;
    const int uid = first ? first->GetUserId() : 0;
    // A negative user id marks the title, totals or remaining-land frame and is stored as the
    // type. A parcel row stores its parcel and its family, with 1 for triangle.
    if (uid < 0) {
        type = uid;
    } else if (uid < static_cast<int>(m_list->entries.size())) {
        const CalcEntry &e = m_list->entries[static_cast<std::size_t>(uid)];
        parcel = e.parcel;
        type = e.san ? 1 : 0;
    }
    StoreInts(parts, kQskSettings[0].tag, {parcel, type, 0, -1});
}
