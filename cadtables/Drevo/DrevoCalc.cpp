/*
 * Builds coordinate-family and triangle-family parcel calculators ready for a full list, and
 * answers the user parcel items. Both makers run prepareForList first. That way the calculator's
 * own conditions, overlaid with the source's, hold a nonzero list-totals value before Setup binds
 * the calculator to the core's coordinate and land databases and its attribute, stake and mark
 * tables.
 */
#include "DrevoCalc.h"

namespace Drevo {

namespace {

// The source's conditions are copied over the calculator's own. A list-totals value of 0 after the
// copy becomes 1, while any nonzero value the source brings is kept.
template <class Calc>
void prepareForList(Calc &calc, const CJknMan *source)
{
    CJknMan prepared;
    calc.GetJkn(prepared);
    if (source)
        prepared.CopyFrom(*source);
    if (prepared.GetInt(calc.GetCategory(), ParcelCalc::ItemListTotals) == 0)
        prepared.SetInt(calc.GetCategory(), ParcelCalc::ItemListTotals, 1);
    calc.SetJkn(prepared);
}

} // namespace

std::unique_ptr<ZahCalc> MakeZahCalc(const CJknMan *source, const TableCore &core, int parcel)
{
    auto calc = std::make_unique<ZahCalc>();
    prepareForList(*calc, source);
    calc->Setup(&calc->Jkn(), core.Zahyo(), core.Land(), parcel, const_cast<KuiTable *>(&core.attr),
                const_cast<KuiTable *>(&core.stake), const_cast<Zenvoda *>(&core.mark));
    calc->SetRowLimit(-1);
    return calc;
}

std::unique_ptr<SanCalc> MakeSanCalc(const CJknMan *source, const TableCore &core, int parcel)
{
    auto calc = std::make_unique<SanCalc>();
    prepareForList(*calc, source);
    calc->Setup(&calc->Jkn(), core.Zahyo(), core.Land(), parcel, const_cast<KuiTable *>(&core.attr),
                const_cast<KuiTable *>(&core.stake), const_cast<Zenvoda *>(&core.mark), -1, 0);
    calc->SetRowLimit(-1);
    return calc;
}

bool UserItemText(unsigned id, int parcel, const ParcelCalc *calc, const TableCore &core, CString &text,
                  unsigned char &result)
{
    const unsigned group = id & 0xFF00;
    const unsigned nn = id & 0xFF;
    // Only ids 0xA1nn to 0xA3nn pass, with nn 1-50. For example, 0xA205 gives group 0xA200 and nn
    // 5 and reads user name 0x405, while 0x1A205 fails the high-bits test and 0xA233 fails the nn
    // range.
    if ((id & 0xFFFF0000u) || (group != 0xA100 && group != 0xA200 && group != 0xA300) || nn < 1 || nn > 50)
        return false;
    ParcelItemReader reader;
    reader.Setup(core.Zahyo(), core.Land(), &core.jkn);
    reader.Bind(parcel, calc);
    // The result is a placement byte as ApplyResult reads it: 2 and 1 set the horizontal placement
    // and leave vertical at 0.
    text = "";
    if (group == 0xA100) {
        text.Format("%u", nn);
        result = 2;
    } else if (group == 0xA200) {
        reader.GetUserName(0x400 + nn, text);
        result = 2;
    } else {
        reader.GetText(0x400 + nn, text);
        result = 1;
    }
    return true;
}

} // namespace Drevo
