// The stand-in CAD host: CP932 text handling, resource lookup and switching, dialog data
// exchange and clicks, the grid's edit limits, and the database's layer operations.
#include "CDialog.h"
#include "CString.h"
#include "CadHeadlessUi.h"
#include "CadResources.h"
#include "CadText.h"
#include "VCdb.h"
#include "VDlgBase.h"
#include "VGridCtrl.h"
#include "VResSwitch.h"

#include <gtest/gtest.h>

namespace {

// Turns a UTF-8 literal into the CP932 bytes the host works with.
std::string sj(const char *utf8)
{
    return CadText::ToSjis(utf8);
}

TEST(CadText, ConversionAndCharacterBoundaries)
{
    EXPECT_EQ(sj("ﾚｲﾔｰ"), "\xDA\xB2\xD4\xB0");  // half-width katakana: one byte each
    EXPECT_EQ(sj("ソ"), "\x83\x5C");
    EXPECT_EQ(CadText::ToUtf8(sj("測量-S")), "測量-S");
    // A lone lead byte decodes to U+FFFD, which is these three UTF-8 bytes.
    EXPECT_EQ(CadText::ToUtf8("\x83"), "\xEF\xBF\xBD");  // a cut lead byte

    std::string s = "ab" + sj("道");
    // FitBytes gives the longest prefix within the limit that does not split a two-byte character.
    // "ab"+道 is 4 bytes, so limit 3 gives 2, limit 4 gives 4, and 100 gives the whole 4.
    EXPECT_EQ(CadText::FitBytes(s, 3), 2u);
    EXPECT_EQ(CadText::FitBytes(s, 4), 4u);
    EXPECT_EQ(CadText::FitBytes(s, 100), 4u);
}

TEST(CadText, ReplaceMatchesWholeCharactersOnly)
{
    struct Case {
        std::string text, what, with, expected;
        int count;
    } cases[] = {
        {sj("表\\ソ\\"), "\\", "/", sj("表") + "/" + sj("ソ") + "/", 2},  // 表 and ソ end in 0x5C
        {"aaaa", "aa", "b", "bb", 2},
        {"aaa", "aa", "aa", "aaa", 1},
        {"abc", "", "x", "abc", 0},
        {sj("道路道路"), sj("道路"), "", "", 2},
    };
    for (const Case &c : cases) {
        CString s(c.text);
        EXPECT_EQ(s.Replace(c.what.c_str(), c.with.c_str()), c.count) << c.expected;
        EXPECT_EQ(s.str(), c.expected);
    }
    // Find also skips the 0x5C trail byte of ソ.
    EXPECT_EQ(CString(sj("ソ")).Find("\\"), -1);
}

// A dialog of the test module: an edit limited to 4 bytes, a check box with a handler.
class TestDlg : public VDlgBase {
public:
    explicit TestDlg(int id) : VDlgBase(id, nullptr) {}
    // These values are what the dialog shows when it opens. m_clicks counts OnClick calls.
    CString m_text = "init";
    int m_check = 1;
    int m_clicks = 0;
    DECLARE_MESSAGE_MAP()
protected:
    // Order of exchange: the edit's text, then the 4-byte DDV check, then the check box. A failed
    // DDV keeps the dialog open, as the test below shows.
    void DoDataExchange(CDataExchange *pDX) override
    {
        VDlgBase::DoDataExchange(pDX);
        DDX_Text(pDX, 10, m_text);
        DDV_MaxChars(pDX, m_text, 4);
        DDX_Check(pDX, 11, m_check);
    }
    void OnClick() { ++m_clicks; }
};

// A click on control 11 calls OnClick.
BEGIN_MESSAGE_MAP(TestDlg, VDlgBase)
ON_BN_CLICKED(11, OnClick)
END_MESSAGE_MAP()

class CadHostDialogs : public ::testing::Test {
protected:
    // Installs the headless UI and two modules that both define template 900, captioned "one" and
    // "two". TearDown unregisters them and clears the UI so tests do not share state.
    void SetUp() override
    {
        ui = std::make_shared<CadHeadlessUi>();
        CadSetUi(ui);
        auto tpl = [](const char *caption) {
            return CadDlgTemplateDef{900, caption, "font", 100, 50,
                                     {{10, CtrlKind::Edit, ""},
                                      {11, CtrlKind::CheckBox, "check"},
                                      {IDOK, CtrlKind::DefButton, "OK"},
                                      {IDCANCEL, CtrlKind::Button, "Cancel"}}};
        };
        first = CadResources::RegisterModule("first", {tpl("one")});
        second = CadResources::RegisterModule("second", {tpl("two")});
    }
    void TearDown() override
    {
        CadResources::UnregisterModule(first);
        CadResources::UnregisterModule(second);
        CadSetUi(nullptr);
    }
    std::shared_ptr<CadHeadlessUi> ui;
    HCADRES first = 0;
    HCADRES second = 0;
};

TEST_F(CadHostDialogs, TemplatesComeFromTheSwitchedModule)
{
    CString caption;
    auto record = [&](CDialog &dlg) { caption = dlg.Caption(); };
    // One handler is registered for each of the three openings of template 900 below.
    ui->OnDialog(900, record);
    ui->OnDialog(900, record);
    ui->OnDialog(900, record);
    HCADRES before = CadResources::Current();
    {
        VResSwitch sw(second);
        TestDlg d(900);
        d.DoModal();
        EXPECT_EQ(caption.str(), "two");
        // Switch restores the module that was current before. sw's later destruction leaves it
        // there, as the check after the scope shows.
        sw.Switch();  // back to the module before
        EXPECT_EQ(CadResources::Current(), before);
        TestDlg d2(900);
        d2.DoModal();
        EXPECT_EQ(caption.str(), "one");  // not current: the first registered module that has it
    }
    EXPECT_EQ(CadResources::Current(), before);
    {
        VResSwitch sw(first);
        TestDlg d(900);
        d.DoModal();
        EXPECT_EQ(caption.str(), "one");
    }
    TestDlg missing(901);
    // No registered module defines template 901, so DoModal returns -1.
    EXPECT_EQ(missing.DoModal(), -1);
}

TEST_F(CadHostDialogs, DataExchangeLimitsAndClicks)
{
    TestDlg d(900);
    ui->OnDialog(900, [](CDialog &dlg) {
        EXPECT_EQ(dlg.GetDlgItem(10)->GetWindowText().str(), "init");
        EXPECT_EQ(dlg.GetDlgItem(11)->GetCheck(), 1);
        dlg.UserTypeText(10, ("ab" + sj("道路")).c_str());  // cut to 4 bytes: "ab" + one character
        dlg.UserClick(11);
        dlg.GetDlgItem(11)->EnableWindow(false);
        dlg.UserClick(11);  // disabled: no click
        dlg.UserClick(IDOK);
        dlg.UserClick(11);  // ended: no click
    });
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(d.m_text.str(), "ab" + sj("道"));
    // The one counted click toggled the check from 1 to 0.
    EXPECT_EQ(d.m_check, 0);
    EXPECT_EQ(d.m_clicks, 1);

    // A text set past the limit fails validation: OK does not end the dialog.
    TestDlg v(900);
    ui->OnDialog(900, [](CDialog &dlg) {
        dlg.GetDlgItem(10)->SetWindowText("toolong");
        dlg.UserClick(IDOK);
        EXPECT_TRUE(dlg.IsRunning());
    });
    // The handler returned with the dialog still running, so DoModal gives IDCANCEL.
    EXPECT_EQ(v.DoModal(), IDCANCEL);
}

TEST(CadHostUi, HeadlessDefaults)
{
    CadHeadlessUi ui;
    // With no answer set, the headless UI picks OK, Cancel or No by the button set.
    // AnswerMessageBox sets the answer for the next box. All four boxes are recorded.
    EXPECT_EQ(ui.MessageBox(nullptr, "a", "b", MB_OK), IDOK);
    EXPECT_EQ(ui.MessageBox(nullptr, "a", "b", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(ui.MessageBox(nullptr, "a", "b", MB_YESNO), IDNO);
    ui.AnswerMessageBox(IDYES);
    EXPECT_EQ(ui.MessageBox(nullptr, "a", "b", MB_YESNO), IDYES);
    EXPECT_EQ(ui.MessagesShown().size(), 4u);
    CMenu m;
    m.AppendMenu(MF_STRING, 5, "x");
    // The headless popup menu returns 0 for no choice.
    EXPECT_EQ(ui.TrackPopupMenu(m, {}, nullptr), 0);
}

TEST(CadHostGrid, EditLimitAndRedraw)
{
    struct Grid : VGridCtrl {
        std::vector<CString> cells{"a", "b"};
        CString GetCellText(int row, int) const override { return cells[static_cast<std::size_t>(row)]; }
        // Only column 1 is editable. An edit writes the text into cells.
        int GetColKind(int col) const override { return col == 1 ? KindEdit : KindText; }
        void OnCellEdited(int row, int, const CString &text) override { cells[static_cast<std::size_t>(row)] = text; }
    } g;
    g.SetColCount(2);
    // Column 1 edits are cut to 3 bytes. "x"+道路 becomes "x"+道, which is 1+2 bytes.
    g.SetEditLimit(1, 0, 3, 0);
    g.SetRowCount(2);
    EXPECT_EQ(g.GetShownText(1, 0).str(), "b");
    // Edits are refused in the text column and beyond the rows.
    EXPECT_FALSE(g.UserEditCell(0, 0, "x"));
    EXPECT_FALSE(g.UserEditCell(5, 1, "x"));
    EXPECT_TRUE(g.UserEditCell(0, 1, ("x" + sj("道路")).c_str()));
    EXPECT_EQ(g.cells[0].str(), "x" + sj("道"));
    EXPECT_EQ(g.GetShownText(0, 0).str(), "a");  // not redrawn yet
    g.RedrawRow(0);
    EXPECT_EQ(g.GetShownText(0, 0).str(), "x" + sj("道"));
    int r = -1, c = -1;
    // The accepted edit made (0, 1) the current cell, and VK_DOWN moves it one row down.
    g.GetCurCell(r, c);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c, 1);
    g.UserKeyDown(VK_DOWN);
    g.GetCurCell(r, c);
    EXPECT_EQ(r, 1);
    g.UserKeyDown(VK_DOWN);  // stays inside the grid
    g.GetCurCell(r, c);
    EXPECT_EQ(r, 1);
}

TEST(CadHostDatabase, LayerDataCountAndDelete)
{
    VCdb db;
    // Five parts on layers 0, 2, 2, 3 and 1. The tagged part below is a sixth on layer 3, and its
    // first argument is the value ListByName filters on.
    for (int layer : {0, 2, 2, 3, 1})
        db.AddParts(1, layer);
    VCdbParts *tagged = db.AddParts(4, 3);
    int data[2] = {7, -1};
    tagged->SetNamedData("SVC tag", data, sizeof data);
    EXPECT_EQ(VCdbGetLayerDataNum(&db, 2), 2);
    EXPECT_EQ(VCdbGetLayerDataNum(&db, 9), 0);
    // A null database counts as empty.
    EXPECT_EQ(VCdbGetLayerDataNum(nullptr, 0), 0);

    // Deleting layer 2 removes its two parts and returns 2. Parts on higher layers move down one
    // layer: both layer-3 parts become layer 2, and layer 1 stays.
    EXPECT_EQ(VCdbDelLayerData(&db, 2), 2);
    EXPECT_EQ(VCdbGetLayerDataNum(&db, 2), 2);  // the two elements of layer 3 moved down
    EXPECT_EQ(VCdbGetLayerDataNum(&db, 3), 0);
    EXPECT_EQ(VCdbGetLayerDataNum(&db, 1), 1);

    VCdbBuff found;
    EXPECT_EQ(db.ListByName("SVC tag", 4, found), 1);
    int size = 0;
    const int *back = static_cast<const int *>(found.At(0)->GetNamedData("SVC tag", &size));
    ASSERT_NE(back, nullptr);
    // The size stored with the data, sizeof data.
    EXPECT_EQ(size, 8);
    EXPECT_EQ(back[0], 7);
    EXPECT_EQ(found.At(0)->GetNamedData("other"), nullptr);

    // Adding and deleting left undo steps. Resetting clears them, and a null undo is accepted.
    EXPECT_GT(db.GetUndo()->Steps(), 0);
    VCdbUndoReset(db.GetUndo());
    EXPECT_EQ(db.GetUndo()->Steps(), 0);
    VCdbUndoReset(nullptr);
}

} // namespace
