/*
 * Builds the six dialog templates of the layer library from tables of items and registers them
 * once as one resource module, whose handle Module returns. Each template holds an id, a caption,
 * the shared font, a size and its controls, and ends with the same OK and Cancel buttons. Controls
 * that no code addresses use id -1.
 */
#include "LayerRes.h"

namespace {

constexpr const char *kFont = "ＭＳ Ｐゴシック";

std::vector<CadDlgTemplateDef> templates()
{
    using K = CtrlKind;
    using namespace LayerRes;
    // OK is the default button; both buttons take a 50 by 14 box, which most other items leave
    // unset.
    const CadDlgItemDef ok{IDOK, K::DefButton, "OK", 0, true, true, {0, 0, 50, 14}};
    const CadDlgItemDef cancel{IDCANCEL, K::Button, "ｷｬﾝｾﾙ", 0, true, true, {0, 0, 50, 14}};
    std::vector<CadDlgTemplateDef> t;
    t.push_back({IDD_ADDLAYER, "ﾚｲﾔｰ追加", kFont, 240, 70,
                 {{-1, K::Static, "ﾚｲﾔｰ名"},
                  {IDC_LAYERNAME, K::Edit, ""},
                  {IDC_CHECKMODE, K::CheckBox, "同一名のﾚｲﾔｰがあっても別ﾚｲﾔｰとして追加する。"},
                  ok,
                  cancel}});
    t.push_back({IDD_LAYERSW, "ﾚｲﾔｰSW", kFont, 160, 60, {ok, cancel}});
    t.push_back({IDD_CHGLAYERNAME, "レイヤー名の変更", kFont, 320, 240,
                 {{IDC_NAMEGRID, K::Grid, "", 0, true, true, {8, 8, 300, 200}},
                  {IDC_REPLACE, K::Button, "文字変換"},
                  {IDC_RESPONSIBLE, K::Button, "責任主体変更"},
                  {IDC_RESET, K::Button, "初期設定に戻す"},
                  ok,
                  cancel}});
    t.push_back({IDD_REPLACETEXT, "文字変換", kFont, 200, 90,
                 {{-1, K::Group, "文字変換"},
                  {-1, K::Static, "変換前"},
                  {IDC_REPLACE_BEFORE, K::Edit, ""},
                  {-1, K::Static, "変換後"},
                  {IDC_REPLACE_AFTER, K::Edit, ""},
                  ok,
                  cancel}});
    // The list gets an explicit box of 290 by 160 at 8,8, as the rename grid does; the warning and
    // the two selection buttons take defaults.
    t.push_back({IDD_DELLAYER, "レイヤーの削除", kFont, 300, 240,
                 {{IDC_DELLIST, K::List, "", 0, true, true, {8, 8, 290, 160}},
                  {IDC_DELWARNING, K::Static,
                   "<警告>\nデータの存在するレイヤーを削除すると、その\nデータも同時に削除されます。取り消し(アンドゥ)\n"
                   "はできませんので注意して削除してください。"},
                  {IDC_SELECTEMPTY, K::Button, "全選択(データのないレイヤーのみ)"},
                  {IDC_SELECTNONE, K::Button, "全選択解除"},
                  ok,
                  cancel}});
    const char *parties[] = {"測量-S", "設計-D", "施工-C", "維持管理-M"};
    CadDlgTemplateDef resp{IDD_CHGRESPONSIBLE, "責任主体変更", kFont, 220, 110, {}};
    resp.items.push_back({-1, K::Group, "変更前"});
    // The fourth field groups the radios: 1 for the before set with ids 19012 to 19015, and 2 for
    // the after set with ids 19016 to 19019, each set sharing the same four labels.
    for (int i = 0; i < 4; ++i)
        resp.items.push_back({IDC_BEFORE_FIRST + i, K::Radio, parties[i], 1});
    resp.items.push_back({-1, K::Static, "＞＞"});
    resp.items.push_back({-1, K::Group, "変更後"});
    for (int i = 0; i < 4; ++i)
        resp.items.push_back({IDC_AFTER_FIRST + i, K::Radio, parties[i], 2});
    resp.items.push_back(ok);
    resp.items.push_back(cancel);
    t.push_back(std::move(resp));
    return t;
}

// Registers the templates for as long as the library is loaded.
CadResourceModule &registration()
{
    // A function-local static is built on the first call and lives until the library is unloaded;
    // the load-time handle below and Module both reach this one object.
    static CadResourceModule r("layer", templates());
    return r;
}

// Registers at load time, so that the host finds the templates even before a first call.
[[maybe_unused]] const HCADRES g_loaded = registration().Handle();

} // namespace

HCADRES LayerRes::Module()
{
    return registration().Handle();
}
