// The exported layer functions driven through the host's headless user interface: add, delete,
// rename and switch, with their integer results and what the user is shown.
#include "CDialog.h"
#include "CadHeadlessUi.h"
#include "CadResources.h"
#include "CadText.h"
#include "LayerExports.h"
#include "VCadLayer.h"
#include "VCdb.h"
#include "VGridCtrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Converts a UTF-8 literal to the Shift-JIS bytes the layer table stores, so expected names
// compare byte for byte with what names() returns.
std::string sj(const char *utf8)
{
    return CadText::ToSjis(utf8);
}

// Collects every layer name in index order into one vector, so a whole table can be checked with a
// single EXPECT_EQ. The buffer is sized by the table's own NameBufferSize so GetLayerName has room
// for its longest name.
std::vector<std::string> names(const VCadLayer &t)
{
    std::vector<std::string> out;
    for (int i = 0; i < t.GetLayerNum(); ++i) {
        char buf[VCadLayer::NameBufferSize];
        t.GetLayerName(i, buf);
        out.push_back(buf);
    }
    return out;
}

// A missing control, or one that is not a grid, fails the test through EXPECT_NE, but the test
// goes on and the null pointer is still returned to the caller.
VGridCtrl *grid(CDialog &dlg, int id)
{
    auto *g = dynamic_cast<VGridCtrl *>(dlg.GetDlgItem(id));
    EXPECT_NE(g, nullptr);
    return g;
}

// The six k-constants on this line are dialog template ids given to OnDialog and recorded in
// DialogsShown. kNameGrid and kDelList on the next line are control ids inside the rename and
// delete dialogs.
constexpr int kAdd = 19000, kSwitch = 19001, kRename = 19002, kReplace = 19003, kDelete = 19004,
              kResponsible = 19005;
constexpr int kNameGrid = 19005, kDelList = 19009;

class LayerDialogs : public ::testing::Test {
protected:
    // Each test gets a fresh headless UI installed before any layer function runs, so scripts and
    // message answers never carry over between tests. The resource handle is taken now so TearDown
    // can check that the functions restored it.
    void SetUp() override
    {
        ui = std::make_shared<CadHeadlessUi>();
        CadSetUi(ui);
        resourcesBefore = CadResources::Current();
    }
    // The resource check runs before the UI is removed, so a test that leaves another resource
    // handle current fails here.
    void TearDown() override
    {
        EXPECT_EQ(CadResources::Current(), resourcesBefore);  // every switch was undone
        CadSetUi(nullptr);
    }
    // Returns the text of every message box shown so far, in order, converted from Shift-JIS so it
    // can be compared with UTF-8 literals.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto &m : ui->MessagesShown())
            out.push_back(CadText::ToUtf8(m.text.str()));
        return out;
    }

    std::shared_ptr<CadHeadlessUi> ui;
    HCADRES resourcesBefore = 0;
};

// The user only presses OK, so the dialog's default name is added. The switch value read back
// afterwards is 1, which means the new layer starts switched on.
TEST_F(LayerDialogs, AddDialogShowsItsTemplateAndDefaults)
{
    VCadLayer t;
    ui->OnDialog(kAdd, [](CDialog &dlg) {
        EXPECT_EQ(CadText::ToUtf8(dlg.Caption().str()), "ﾚｲﾔｰ追加");
        EXPECT_EQ(CadText::ToUtf8(dlg.Font().str()), "ＭＳ Ｐゴシック");
        EXPECT_EQ(CadText::ToUtf8(dlg.GetDlgItem(19000)->GetWindowText().str()), "新規ﾚｲﾔｰ");
        EXPECT_EQ(dlg.GetDlgItem(19003)->GetCheck(), 0);
        EXPECT_EQ(dlg.GetDlgItem(19000)->GetLimitText(), 256);
        EXPECT_EQ(CadText::ToUtf8(dlg.GetDlgItem(IDCANCEL)->GetWindowText().str()), "ｷｬﾝｾﾙ");
        dlg.UserClick(IDOK);
    });
    // LayerAdd takes a parent window, null here, and the table. It returns 1 only when a layer was
    // added.
    EXPECT_EQ(LayerAdd(nullptr, &t), 1);
    EXPECT_EQ(names(t), std::vector<std::string>{sj("新規ﾚｲﾔｰ")});
    unsigned char sw = 0;
    t.GetLayerSw(0, &sw);
    EXPECT_EQ(sw, 1);
}

TEST_F(LayerDialogs, AddResults)
{
    // result is LayerAdd's return value and added is the expected change in the layer count. A
    // name already in the table is refused unless the box is checked.
    struct Case {
        const char *what;
        bool existing;  // the table already holds "新規ﾚｲﾔｰ"
        bool box;       // "add anyway" checked
        int button;
        int result;
        int added;
    } cases[] = {
        {"new name", false, false, IDOK, 1, 1},
        {"existing name, box off", true, false, IDOK, 0, 0},
        {"existing name, box on", true, true, IDOK, 1, 1},
        {"cancel", false, true, IDCANCEL, 0, 0},
    };
    // Each case builds a fresh table with a layer "0" and registers one script. LayerAdd uses that
    // script up, so no script is left once the loop ends.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VCadLayer t;
        t.AddLayer("0", 1);
        if (c.existing)
            t.AddLayer(sj("新規ﾚｲﾔｰ").c_str(), 0);
        int before = t.GetLayerNum();
        ui->OnDialog(kAdd, [&](CDialog &dlg) {
            if (c.box)
                dlg.UserClick(19003);
            dlg.UserClick(c.button);
        });
        EXPECT_EQ(LayerAdd(nullptr, &t), c.result);
        EXPECT_EQ(t.GetLayerNum(), before + c.added);
    }
    // A closed dialog (no script) is a cancel.
    VCadLayer t;
    // No script is registered for kAdd any more, so the dialog closes as if cancelled and LayerAdd
    // returns 0. A null table also gives 0.
    EXPECT_EQ(LayerAdd(nullptr, &t), 0);
    EXPECT_EQ(LayerAdd(nullptr, nullptr), 0);
}

TEST_F(LayerDialogs, AddToAFullTableReportsNothingDone)
{
    VCadLayer t;
    // Fills the table with names "0", "1" and so on up to MaxLayers. The later check expects 500
    // layers, both before and after OK is pressed, so a full table takes no new layer and LayerAdd
    // reports 0.
    for (int i = 0; i < VCadLayer::MaxLayers; ++i)
        t.AddLayer(std::to_string(i).c_str(), 1);
    ui->OnDialog(kAdd, [](CDialog &dlg) { dlg.UserClick(IDOK); });
    EXPECT_EQ(LayerAdd(nullptr, &t), 0);
    EXPECT_EQ(t.GetLayerNum(), 500);
}

TEST_F(LayerDialogs, AddCutsATypedNameToTheRecord)
{
    VCadLayer t;
    // 255 single bytes followed by two two-byte characters make 259 bytes. The edit limit is 256,
    // so only one byte would fit after the 'k's. That byte would be half a character, so the
    // stored name stops at the 255 'k's.
    std::string typed = std::string(255, 'k') + sj("道路");
    ui->OnDialog(kAdd, [&](CDialog &dlg) {
        dlg.UserTypeText(19000, typed.c_str());
        dlg.UserClick(IDOK);
    });
    EXPECT_EQ(LayerAdd(nullptr, &t), 1);
    EXPECT_EQ(names(t), std::vector<std::string>{std::string(255, 'k')});
}

// Three layers; data counts per layer in the database.
struct DeleteSetup {
    // Layer i is named "L" followed by i and holds data[i] parts, each added with AddParts(1, i).
    VCadLayer table;
    VCdb db;
    DeleteSetup(std::vector<int> data)
    {
        for (std::size_t i = 0; i < data.size(); ++i) {
            table.AddLayer(("L" + std::to_string(i)).c_str(), 1);
            for (int k = 0; k < data[i]; ++k)
                db.AddParts(1, static_cast<int>(i));
        }
    }
};

TEST_F(LayerDialogs, DeleteEveryLayerKeepsTheFirst)
{
    // No layer holds data, so all three rows can be marked. The first layer is then kept without
    // any warning, and the only message shown is the confirmation.
    DeleteSetup s({0, 0, 0});
    ui->OnDialog(kDelete, [](CDialog &dlg) {
        VGridCtrl *list = grid(dlg, kDelList);
        ASSERT_EQ(list->GetRowCount(), 3);
        EXPECT_EQ(CadText::ToUtf8(list->GetHeaderText(3).str()), "削除");
        dlg.UserClick(19011);  // select all layers without data
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(CadText::ToUtf8(list->GetShownText(r, 3).str()), "○");
        // Column 0 shows the one-based layer number, so row 2 reads "3".
        EXPECT_EQ(list->GetShownText(2, 0).str(), "3");
        dlg.UserClick(IDOK);
    });
    // Queued answers are used by message boxes in the order they appear; this one answers the
    // single confirmation.
    ui->AnswerMessageBox(IDOK);
    EXPECT_EQ(LayerDelete(nullptr, &s.table, &s.db), 1);
    EXPECT_EQ(names(s.table), std::vector<std::string>{"L0"});
    EXPECT_EQ(messages(), std::vector<std::string>{"レイヤーを削除します。\nよろしいですか？"});
}

TEST_F(LayerDialogs, DeleteRefusals)
{
    struct Case {
        const char *what;
        std::vector<int> data;
        std::vector<int> marks;
        const char *message;
    } cases[] = {
        {"first layer with data", {2, 0, 0}, {0}, "１つめのレイヤーは、削除できません。"},
        {"first layer with data among others", {2, 0, 0}, {0, 2}, "１つめのレイヤーは、削除できません。"},
        {"only one layer", {0}, {0}, "レイヤーが１つしかないため削除できません。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new UI for each case, so MessagesShown holds only this case's one warning.
        ui = std::make_shared<CadHeadlessUi>();
        CadSetUi(ui);
        DeleteSetup s(c.data);
        ui->OnDialog(kDelete, [&](CDialog &dlg) {
            VGridCtrl *list = grid(dlg, kDelList);
            for (int r : c.marks)
                list->UserDblClk(r, 3);
            dlg.UserClick(IDOK);
        });
        // The dialog closed with OK, so LayerDelete reports 1 even though it deleted nothing. In
        // the second case the free layer L2 also stays, because the whole delete is refused.
        EXPECT_EQ(LayerDelete(nullptr, &s.table, &s.db), 1);
        EXPECT_EQ(s.table.GetLayerNum(), static_cast<int>(c.data.size()));
        ASSERT_EQ(ui->MessagesShown().size(), 1u);
        EXPECT_EQ(messages()[0], c.message);
        EXPECT_EQ(CadText::ToUtf8(ui->MessagesShown()[0].caption.str()), "レイヤー削除");
        EXPECT_EQ(ui->MessagesShown()[0].style, MB_OK | MB_ICONWARNING);
    }
}

TEST_F(LayerDialogs, DeleteLayerWithDataAsksTwiceAndMovesLaterData)
{
    // Layer 1 holds two elements, layer 2 one; deleting layer 1 takes its data and moves
    // layer 2's element to index 1, in step with the table.
    DeleteSetup s({0, 2, 1});
    // Turns undo recording on before the delete, so the check afterwards shows that deleting
    // layers leaves no undo step behind.
    s.db.GetUndo()->Record();
    ui->OnDialog(kDelete, [](CDialog &dlg) {
        VGridCtrl *list = grid(dlg, kDelList);
        // Column 2 shows whether a layer holds data: row 1 has two parts, row 0 has none.
        EXPECT_EQ(CadText::ToUtf8(list->GetShownText(1, 2).str()), "○");
        EXPECT_EQ(CadText::ToUtf8(list->GetShownText(0, 2).str()), "×");
        list->SetCurCell(1, 3);
        // Space on the current cell toggles the mark when that cell is in the mark column.
        list->UserKeyDown(VK_SPACE);
        EXPECT_EQ(CadText::ToUtf8(list->GetShownText(1, 3).str()), "○");
        dlg.UserClick(IDOK);
    });
    // Two OKs: the first answers the general confirmation and the second answers the warning about
    // deleting data, in that order.
    ui->AnswerMessageBox(IDOK);
    ui->AnswerMessageBox(IDOK);
    EXPECT_EQ(LayerDelete(nullptr, &s.table, &s.db), 1);
    EXPECT_EQ(names(s.table), (std::vector<std::string>{"L0", "L2"}));
    ASSERT_EQ(s.db.Count(), 1);
    // Both parts of the deleted layer 1 are gone. The one part of L2 is renumbered from layer 2 to
    // layer 1, the same index that L2 now has in the table.
    EXPECT_EQ(s.db.At(0)->Layer(), 1);
    EXPECT_EQ(s.db.GetUndo()->Steps(), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "レイヤーを削除します。\nよろしいですか？",
                              "データのあるレイヤーを削除しようとしています\nデータも削除されますがよろしいですか？"}));
    EXPECT_EQ(ui->MessagesShown()[1].style, MB_OKCANCEL | MB_ICONQUESTION);
}

TEST_F(LayerDialogs, DeclinedDeleteAndCancel)
{
    // When declineAt is 0 the first question is cancelled; when it is 1 the second is. Either way
    // LayerDelete still returns 1, and neither the table nor the data changes.
    for (int declineAt : {0, 1}) {
        SCOPED_TRACE(declineAt);
        DeleteSetup s({0, 1, 0});
        ui->OnDialog(kDelete, [](CDialog &dlg) {
            grid(dlg, kDelList)->UserDblClk(1, 3);
            dlg.UserClick(IDOK);
        });
        ui->AnswerMessageBox(declineAt == 0 ? IDCANCEL : IDOK);
        if (declineAt == 1)
            ui->AnswerMessageBox(IDCANCEL);
        EXPECT_EQ(LayerDelete(nullptr, &s.table, &s.db), 1);
        EXPECT_EQ(s.table.GetLayerNum(), 3);
        EXPECT_EQ(s.db.Count(), 1);
    }
    DeleteSetup s({0, 0});
    ui->OnDialog(kDelete, [](CDialog &dlg) {
        grid(dlg, kDelList)->UserDblClk(1, 3);
        dlg.UserClick(IDCANCEL);
    });
    // Cancelling the dialog itself returns 0 and drops the mark.
    EXPECT_EQ(LayerDelete(nullptr, &s.table, &s.db), 0);
    EXPECT_EQ(s.table.GetLayerNum(), 2);
}

TEST_F(LayerDialogs, DeleteListMarking)
{
    DeleteSetup s({0, 3, 0, 0});
    ui->OnDialog(kDelete, [&](CDialog &dlg) {
        VGridCtrl *list = grid(dlg, kDelList);
        auto mark = [&](int r) { return CadText::ToUtf8(list->GetShownText(r, 3).str()); };
        list->UserDblClk(2, 1);  // not the mark column
        EXPECT_EQ(mark(2), "×");
        list->UserDblClk(2, 3);
        EXPECT_EQ(mark(2), "○");
        // A right-click opens a menu on that cell. The answers queued after the dialog script
        // choose the menu items, in the order the menus are shown.
        list->UserRButtonDown(2, 3);  // menu: choose "×"
        EXPECT_EQ(mark(2), "×");
        list->UserRButtonDown(3, 3);  // menu: choose "○"
        EXPECT_EQ(mark(3), "○");
        list->SetCurCell(0, 1);
        list->UserKeyDown(VK_SPACE);  // space outside the mark column does nothing
        EXPECT_EQ(mark(0), "×");
        dlg.UserClick(19011);  // only layers without data
        EXPECT_EQ(mark(0), "○");
        EXPECT_EQ(mark(1), "×");
        dlg.UserClick(19012);  // none
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(mark(r), "×");
        dlg.UserClick(IDOK);
    });
    // The menu answers are used in order: 1029 sets row 2 to "×" and 1028 sets row 3 to "○". The
    // checks below show that item 1028 is the "○" entry.
    ui->AnswerMenu(1029);
    ui->AnswerMenu(1028);
    EXPECT_EQ(LayerDelete(nullptr, &s.table, &s.db), 1);
    EXPECT_EQ(s.table.GetLayerNum(), 4);
    // Button 19012 cleared every mark before OK, so the delete asks no question and removes
    // nothing.
    EXPECT_TRUE(ui->MessagesShown().empty());  // nothing marked: nothing asked

    ASSERT_EQ(ui->MenusShown().size(), 2u);
    const auto &first = ui->MenusShown()[0].items;  // row 2 was marked
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].id, 1028);
    EXPECT_EQ(CadText::ToUtf8(first[0].text.str()), "○");
    EXPECT_TRUE(first[0].flags & MF_CHECKED);
    EXPECT_FALSE(first[1].flags & MF_CHECKED);
    // The second menu belongs to a row that was not marked, so its "×" item is the checked one.
    EXPECT_TRUE(ui->MenusShown()[1].items[1].flags & MF_CHECKED);
    EXPECT_GT(ui->MenusShown()[1].pos.y, ui->MenusShown()[0].pos.y);  // shown under its cell
}

TEST_F(LayerDialogs, ResponsiblePartyChangesTheFirstLetter)
{
    VCadLayer t;
    for (const char *n : {"S-道路", "s-道路", "", "D-建物", "SS"})
        t.AddLayer(sj(n).c_str(), 1);
    ui->OnDialog(kRename, [](CDialog &dlg) {
        EXPECT_EQ(CadText::ToUtf8(dlg.Caption().str()), "レイヤー名の変更");
        // Button 19009 of the rename dialog opens the responsible-party dialog scripted next.
        dlg.UserClick(19009);
        dlg.UserClick(IDOK);
    });
    ui->OnDialog(kResponsible, [](CDialog &dlg) {
        CWnd *ok = dlg.GetDlgItem(IDOK);
        // Both groups start on the same letter, so OK stays disabled until the before and after
        // choices differ.
        EXPECT_FALSE(ok->IsWindowEnabled());
        EXPECT_EQ(dlg.GetDlgItem(19012)->GetCheck(), 1);
        EXPECT_EQ(dlg.GetDlgItem(19016)->GetCheck(), 1);
        dlg.UserClick(IDOK);  // disabled: ignored
        EXPECT_TRUE(dlg.IsRunning());
        dlg.UserClick(19013);  // before: 設計-D
        EXPECT_TRUE(ok->IsWindowEnabled());
        dlg.UserClick(19017);  // after: 設計-D, the same
        EXPECT_FALSE(ok->IsWindowEnabled());
        dlg.UserClick(19012);  // before: 測量-S
        // The before-choices act as radio buttons: choosing 19012 clears 19013.
        EXPECT_EQ(dlg.GetDlgItem(19013)->GetCheck(), 0);
        EXPECT_TRUE(ok->IsWindowEnabled());
        dlg.UserClick(IDOK);
    });
    EXPECT_EQ(LayerNameChg(nullptr, &t), 1);
    // Only a first byte of capital "S" becomes "D". The lower-case "s", the empty name and names
    // starting with "D" stay as they were, and "SS" changes only its first letter.
    EXPECT_EQ(names(t), (std::vector<std::string>{sj("D-道路"), sj("s-道路"), "", sj("D-建物"), "DS"}));
}

TEST_F(LayerDialogs, ReplaceTextEditResetAndRedraw)
{
    VCadLayer t;
    for (const char *n : {"道路", "S-道路端", "建物", "ソ"})
        t.AddLayer(sj(n).c_str(), 1);
    ui->OnDialog(kRename, [](CDialog &dlg) {
        VGridCtrl *g = grid(dlg, kNameGrid);
        auto shown = [&](int r) { return CadText::ToUtf8(g->GetShownText(r, 2).str()); };
        ASSERT_EQ(g->GetRowCount(), 4);
        EXPECT_EQ(g->GetEditLimit(2), 256);
        // UserEditCell returns false for the current-name column and true for the new-name column,
        // column 2.
        EXPECT_FALSE(g->UserEditCell(0, 1, "x"));  // only the new-name column is editable

        // Replace preset with the current cell's text: "道路" becomes "" in row 0 (not redrawn)
        // and "S-端" in row 1.
        g->SetCurCell(0, 1);
        // Button 19007 opens the replace dialog preset with the current cell's text. The
        // replacement is applied to the new names of every row.
        dlg.UserClick(19007);
        EXPECT_EQ(shown(0), "道路");
        EXPECT_EQ(shown(1), "S-端");
        int row = -1, col = -1;
        g->GetCurCell(row, col);
        EXPECT_EQ(row, 0);
        EXPECT_EQ(col, 1);

        // "\" never matches the second byte of a two-byte character ("ソ" is 0x83 0x5C).
        g->SetCurCell(3, 0);
        dlg.UserClick(19007);
        EXPECT_EQ(shown(3), "ソ");

        // Reset, then edit in place and keep the replacement of row 1 again.
        dlg.UserClick(19008);
        EXPECT_EQ(shown(1), "S-道路端");
        // Editing a new-name cell is limited to 256 bytes, the same limit as the add dialog.
        EXPECT_TRUE(g->UserEditCell(2, 2, CadText::ToSjis("建物2").c_str()));
        EXPECT_EQ(shown(2), "建物2");
        // After the reset, row 0's new name is "道路" again. The third replace dialog is preset with
        // it, and once its after-text is emptied it repeats the first replacement on rows 0 and 1.
        g->SetCurCell(0, 2);
        dlg.UserClick(19007);
        dlg.UserClick(IDOK);
    });
    ui->OnDialog(kReplace, [](CDialog &dlg) {
        EXPECT_EQ(CadText::ToUtf8(dlg.GetDlgItem(19008)->GetWindowText().str()), "道路");
        // The first time the dialog opens, the after-text is empty.
        EXPECT_EQ(dlg.GetDlgItem(19001)->GetWindowText().str(), "");
        dlg.UserClick(IDOK);  // after-text empty
    });
    ui->OnDialog(kReplace, [](CDialog &dlg) {
        dlg.UserTypeText(19008, "\\");
        dlg.UserTypeText(19001, "/");
        dlg.UserClick(IDOK);
    });
    ui->OnDialog(kReplace, [](CDialog &dlg) {
        EXPECT_EQ(dlg.GetDlgItem(19001)->GetWindowText().str(), "/");  // kept from the last time
        dlg.UserTypeText(19001, "");
        dlg.UserClick(IDOK);
    });
    // Returns 1 because the rename dialog closed with OK and its new names were written to the
    // table.
    EXPECT_EQ(LayerNameChg(nullptr, &t), 1);
    // The emptied name is applied on OK.
    EXPECT_EQ(names(t), (std::vector<std::string>{"", sj("S-端"), sj("建物2"), sj("ソ")}));
}

TEST_F(LayerDialogs, RenameCancelAndLongNames)
{
    VCadLayer t;
    t.AddLayer("A", 1);
    ui->OnDialog(kRename, [](CDialog &dlg) {
        grid(dlg, kNameGrid)->UserEditCell(0, 2, "B");
        dlg.UserClick(IDCANCEL);
    });
    // Cancel returns 0 and drops the edited new name.
    EXPECT_EQ(LayerNameChg(nullptr, &t), 0);
    EXPECT_EQ(names(t), std::vector<std::string>{"A"});

    // A replacement may grow a name past the record; the table keeps 256 bytes of it.
    ui->OnDialog(kRename, [](CDialog &dlg) {
        VGridCtrl *g = grid(dlg, kNameGrid);
        g->UserEditCell(0, 2, std::string(200, 'A').c_str());
        g->SetCurCell(0, 1);  // current name "A"
        dlg.UserClick(19007);
        dlg.UserClick(IDOK);
    });
    ui->OnDialog(kReplace, [](CDialog &dlg) {
        // Each "A" of the 200-byte name becomes "AA", giving 400 bytes. Only the first 256 reach
        // the table.
        dlg.UserTypeText(19001, "AA");
        dlg.UserClick(IDOK);
    });
    EXPECT_EQ(LayerNameChg(nullptr, &t), 1);
    EXPECT_EQ(names(t), std::vector<std::string>{std::string(256, 'A')});
}

TEST_F(LayerDialogs, SwitchDialogOnlyReportsItsButton)
{
    VCadLayer t;
    t.AddLayer("A", 1);
    ui->OnDialog(kSwitch, [](CDialog &dlg) {
        EXPECT_EQ(CadText::ToUtf8(dlg.Caption().str()), "ﾚｲﾔｰSW");
        dlg.UserClick(IDOK);
    });
    ui->OnDialog(kSwitch, [](CDialog &dlg) { dlg.UserClick(IDCANCEL); });
    // Scripts for one id are used in the order they were registered: the first call presses OK and
    // returns 1, the second cancels and returns 0.
    EXPECT_EQ(LayerSwChg(nullptr, &t), 1);
    EXPECT_EQ(LayerSwChg(nullptr, &t), 0);
    EXPECT_EQ(LayerSwChg(nullptr, nullptr), 0);  // no script: closed
    EXPECT_EQ(names(t), std::vector<std::string>{"A"});
    // The third dialog had no script left, yet it is still recorded as shown.
    EXPECT_EQ(ui->DialogsShown(), (std::vector<int>{kSwitch, kSwitch, kSwitch}));
}

} // namespace
