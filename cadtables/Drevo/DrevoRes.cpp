/*
 * Builds the library's two dialog templates and registers them with the host under the module name
 * "Drevo". The templates are the format selection, with one row per method, and the resizable
 * format check. Registration happens inside a function-local static, which the g_loaded
 * initializer first reaches while the library loads. Module() returns the same handle.
 */
#include "DrevoRes.h"

namespace {

constexpr const char *kFont = "ＭＳ Ｐゴシック";

std::vector<CadDlgTemplateDef> templates()
{
    using K = CtrlKind;
    using namespace DrevoRes;
    std::vector<CadDlgTemplateDef> t;
    CadDlgTemplateDef select{IDD_QSKFORMAT, "求積表フォーマット選択", kFont, 217, 125, {}};
    struct Method {
        int button, name, check;
        const char *text;
    };
    const Method methods[] = {{IDC_ZAHYO, IDC_ZAHYO_NAME, IDC_CHECK_Z, "座標法"},
                              {IDC_BAIOU, IDC_BAIOU_NAME, IDC_CHECK_B, "倍横距法"},
                              {IDC_KEII, IDC_KEII_NAME, IDC_CHECK_K, "経緯距法"},
                              {IDC_SANSYA, IDC_SANSYA_NAME, IDC_CHECK_S, "三斜法"},
                              {IDC_HERON, IDC_HERON_NAME, IDC_CHECK_H, "ヘロン法"}};
    // Each method row is 14 units tall and the next row starts 18 lower. The five rows therefore
    // sit at 7, 25, 43, 61 and 79, and the last ends at 93, above the OK and cancel buttons at
    // 104.
    int top = 7;
    for (const Method &m : methods) {
        select.items.push_back({m.button, K::Button, m.text, 0, true, true, {7, top, 57, top + 14}});
        select.items.push_back({m.name, K::Frame, "", 0, true, true, {61, top, 171, top + 14}});
        select.items.push_back({m.check, K::Button, "確認", 0, true, true, {175, top, 210, top + 14}});
        top += 18;
    }
    select.items.push_back({IDOK, K::DefButton, "OK", 0, true, true, {105, 104, 155, 118}});
    select.items.push_back({IDCANCEL, K::Button, "ｷｬﾝｾﾙ", 0, true, true, {160, 104, 210, 118}});
    t.push_back(std::move(select));

    CadDlgTemplateDef check{IDD_FORMATCHECK, "フォーマット確認", kFont, 366, 331, {}};
    check.items.push_back({IDOK, K::DefButton, "OK", 0, true, true, {3, 3, 53, 17}});
    check.items.push_back({IDCANCEL, K::Button, "ｷｬﾝｾﾙ", 0, false, true, {57, 3, 107, 17}});
    check.items.push_back({IDC_PREVIEW, K::Frame, "", 0, true, true, {3, 20, 363, 328}});
    check.style = DS_RESIZABLE | DS_MAXIMIZEBOX;
    t.push_back(std::move(check));
    return t;
}

// Registers the templates for as long as the library is loaded.
CadResourceModule &registration()
{
    static CadResourceModule r("Drevo", templates());
    return r;
}

// Reading the handle at namespace scope forces the registration when the library loads; the value
// itself is never read.
[[maybe_unused]] const HCADRES g_loaded = registration().Handle();

} // namespace

HCADRES DrevoRes::Module()
{
    return registration().Handle();
}
