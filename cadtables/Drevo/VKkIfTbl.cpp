/*
 * Fills the parcel information table of one parcel. AddMainFrame builds a coordinate-family
 * ZahCalc for mode 0, or a triangle-family SanCalc otherwise, and adds one row in frame 32.
 * GetItemStr answers each item in a fixed order: the sign string, numbered labels, user item names
 * from KKUSER.DAT, listed items read through a ParcelItemReader, then the calculator for
 * everything else. A later AddMainFrame in the other mode leaves the earlier calculator in place,
 * but only the one matching m_mode is read.
 */
#include "VKkIfTbl.h"

#include "DrevoTableImpl.h"

#include <algorithm>

using namespace Drevo;

namespace {

// Items answered from the parcel item reader, with result 1 and 2.
bool inList(unsigned id, std::initializer_list<unsigned> singles,
            std::initializer_list<std::pair<unsigned, unsigned>> ranges)
{
    // An id matches when it equals one of the singles or lies inside an inclusive range; otherwise
    // the result is false.
    if (std::find(singles.begin(), singles.end(), id) != singles.end())
        return true;
    for (auto [lo, hi] : ranges)
        if (id >= lo && id <= hi)
            return true;
    return false;
}

bool resultOneItem(unsigned id)
{
    // The reader's text for these ids is returned with result 1. resultTwoItem lists the ids
    // returned with result 2, and GetItemStr tests this list first.
    return inList(id, {0x1010, 0xA001, 0xA004, 0x431013, 0x431015, 0x4328C3, 0x4329CB, 0x4329CC, 0x4329CD, 0x432AD6, 0x432B08},
                  {{0xA301, 0xA332}});
}

bool resultTwoItem(unsigned id)
{
    return inList(id,
                  {0x28C3, 0x2AD6, 0x2B08, 0xA002, 0xA003, 0x11011, 0x21011, 0x31011, 0x101011, 0x111011, 0x121011,
                   0x131011, 0x141011, 0x301013, 0x301015, 0x3028C3, 0x302AD6, 0x302B08},
                  {{0x1011, 0x1015}, {0x29CB, 0x29CD}, {0x3029CB, 0x3029CD}});
}

// Takes a calculator's own conditions, copies the caller's over them and hands them back.
template <class Calc>
void prepare(Calc &calc, const CJknMan *caller, CJknMan &prepared)
{
    // The order matters. The calculator's own conditions are taken first, CopyFrom lays the
    // caller's conditions over them, and the merged set is handed back. With a null caller the
    // calculator's own conditions pass through unchanged.
    calc.GetJkn(prepared);
    if (caller)
        prepared.CopyFrom(*caller);
    calc.SetJkn(prepared);
}

} // namespace

VKkIfTbl::VKkIfTbl(const CEnvironObj *env, const CJknMan *jkn)
    : VTableBase(env), m_jkn(jkn), m_user(std::make_unique<KkUserFile>()),
      m_core(std::make_unique<TableCore>(env, kKkIfSettings))
{
    // Without env no user item file is opened.
    if (env) {
        // A missing user item file is not reported: the names are then empty.
        CString file = CEnvironObj::JoinPath(env->GetFolder(CADENV_USER_ITEMS), CString("KKUSER.DAT"));
        m_user->Open(file);
    }
    m_core->LoadPath();
    ReadFile();
}

VKkIfTbl::~VKkIfTbl()
{
    m_core->SavePath();
}

DREVO_FORMAT_IMPL(VKkIfTbl)
DREVO_GETDATA_POINT_IMPL(VKkIfTbl)
DREVO_ATTR_IMPL(VKkIfTbl)

int VKkIfTbl::SetTolvanek(Tolvanek *survey)
{
    m_survey = survey;
    return 1;
}

int VKkIfTbl::AddMainFrame(int parcel, int mode)
{
    m_parcel = parcel;
    m_mode = mode;
    // Parcel 0 is still stored, so GetItemStr afterwards returns 0 for every item; no calculator
    // and no frame is made.
    if (parcel == 0)
        return 0;
    CJknMan prepared;
    if (mode == 0) {
        auto calc = std::make_unique<ZahCalc>();
        prepare(*calc, m_jkn, prepared);
        calc->Setup(&calc->Jkn(), m_core->Zahyo(), m_core->Land(), parcel, &m_core->attr, &m_core->stake,
                    &m_core->mark);
        calc->SetRowLimit(-1);
        m_zah = std::move(calc);
    } else {
        auto calc = std::make_unique<SanCalc>();
        prepare(*calc, m_jkn, prepared);
        calc->Setup(&calc->Jkn(), m_core->Zahyo(), m_core->Land(), parcel, &m_core->attr, &m_core->stake,
                    &m_core->mark, -1, 0);
        calc->SetRowLimit(-1);
        m_san = std::move(calc);
    }
    AddFrame(32, 1);
    return 1;
}

void VKkIfTbl::ClearAll()
{
    VTableBase::ClearAll();
    CFormDoc empty;
    Reset(&empty);
    m_parcel = 0;
}

int VKkIfTbl::GetItemStr(DREVO_ITEMSTR_PARAMS) const
{
    DREVO_ITEMSTR_UNUSED;
    (void)repeat;
    text = "";
    if (item.GetFrameKind() != 32 || m_parcel == 0)
        return 0;
    // The stored mode selects the calculator, and the reader is bound to that same one.
    const ParcelCalc *calc = m_mode == 0 ? static_cast<const ParcelCalc *>(m_zah.get()) : m_san.get();
    ParcelItemReader reader;
    reader.Setup(m_core->Zahyo(), m_core->Land(), m_jkn);
    reader.Bind(m_parcel, calc);
    const unsigned id = item.GetItemId();
    const unsigned code = MapParcelItemCode(id);
    unsigned char r = 255;
    if (id == 0x2C02) {
        GetFugoStr(m_parcel, text, m_core->Land(), m_survey);
        r = 0;
    } else if (id >= 0xA101 && id <= 0xA132) {
        // Items 0xA101–0xA132 show their own offset as a number: 0xA105 gives "5".
        text.Format("%d", static_cast<int>(id - 0xA100));
        r = 2;
    } else if (id >= 0xA201 && id <= 0xA232) {
        CString name;
        // Items 0xA201–0xA232 read user names 0 to 49: 0xA203 reads name 2. When GetName fails,
        // the text stays empty but the result is still 2.
        if (m_user->GetName(static_cast<int>(id - 0xA201), name))
            text.Format("%s", name.GetString());
        r = 2;
    } else if (resultOneItem(id) || resultTwoItem(id)) {
        // The reader's text is used only when the id maps to a non-zero code that the reader has.
        // Otherwise the text is emptied and r stays 255.
        if (code != 0 && reader.HasCode(code) && reader.GetText(code, text))
            r = resultOneItem(id) ? 1 : 2;
        else
            text = "";
    } else if (calc) {
        r = calc->GetItemText(id, text, 0, nullptr);
    }
    return ApplyResult(r, hori, vert);
}

void VKkIfTbl::CreateParts(VCdbParts *parts, const CFormFrame *, const CFormFrame *)
{
    // Parcel and mode are stored so that the table's parts record which parcel and family it
    // shows.
    StoreInts(parts, m_core->settings->tag, {m_parcel, m_mode, 0, -1});
}
