// The area table's format selection and format check dialogs driven headlessly: names of the
// formats, the chooser per method, the preview frame and its resizing.
#include "CDialog.h"
#include "CadHeadlessUi.h"
#include "CadResources.h"
#include "DrevoTestSupport.h"
#include "Preview.h"
#include "VQskTbl.h"

using namespace drevotest;

namespace {

// Dialog ids the headless UI reports in DialogsShown and dispatches to OnDialog handlers.
constexpr int kSelect = 15006, kCheck = 15010;

class DrevoDialogs : public ::testing::Test {
protected:
    // Installs the headless UI and records the current resource handle. It then writes formats for
    // the coordinate, double meridian, latitude-departure and triangle methods, two of them for
    // the coordinate method. No Heron format exists, so that name label stays empty.
    void SetUp() override
    {
        ui = std::make_shared<CadHeadlessUi>();
        CadSetUi(ui);
        before = CadResources::Current();
        e.format("CADQS/ZAH/ZAH01.@QV", "座標法様式",
                 "FRAME 16 100 10\nTEXT 0 0 TITLE\nLINE 0 10 100 10\nFRAME 32 120 6\nITEM A030 0 0 20 6\n");
        e.format("CADQS/ZAH/ZAH02.@QV", "座標法二", "FRAME 16 50 5\n");
        e.format("CADQS/BAI/BAI01.@QV", "倍横距法様式", "FRAME 16 50 5\n");
        e.format("CADQS/KEI/KEI01.@QV", "経緯距法様式", "FRAME 16 50 5\n");
        e.format("CADQS/SAN/SAN01.@QV", "三斜法様式", "FRAME 16 50 5\n");
        // No Heron format is written.
    }
    // Every dialog run must leave the current resource handle as it found it.
    void TearDown() override
    {
        EXPECT_EQ(CadResources::Current(), before);
        CadSetUi(nullptr);
    }
    // Returns the text of a control. A missing control fails the check and yields an empty string,
    // so the handler keeps running.
    static std::string shown(CDialog &dlg, int id)
    {
        CWnd *w = dlg.GetDlgItem(id);
        EXPECT_NE(w, nullptr) << id;
        return w ? utf8(w->GetWindowText()) : std::string();
    }

    Env e;
    CJknMan jkn = conditions();
    std::shared_ptr<CadHeadlessUi> ui;
    HCADRES before = 0;
};

TEST_F(DrevoDialogs, SelectionShowsTheFormatNamesAndTakesChoicesOnOk)
{
    VQskTbl t(&e.env, &jkn);
    const std::string oldB = t.GetFormatB().str();
    // Chooser answers are used in the order they are queued. The first answer, an empty string,
    // cancels the chooser opened by 15123, so that label keeps its old name. The second answer
    // picks ZAH02 for 15122, and the label changes to the name stored in that file.
    ui->AnswerFileChooser(CString());  // the double meridian distance chooser is cancelled
    ui->AnswerFileChooser(CString("ZAH02.@QV"));
    ui->OnDialog(kSelect, [&](CDialog &dlg) {
        EXPECT_EQ(utf8(dlg.Caption()), "求積表フォーマット選択");
        EXPECT_EQ(utf8(dlg.Font()), "ＭＳ Ｐゴシック");
        EXPECT_EQ(shown(dlg, 15122), "座標法");
        EXPECT_EQ(shown(dlg, 15133), "ヘロン法");
        EXPECT_EQ(shown(dlg, 15137), "確認");
        EXPECT_EQ(shown(dlg, 15124), "座標法様式");
        EXPECT_EQ(shown(dlg, 15125), "倍横距法様式");
        EXPECT_EQ(shown(dlg, 15127), "経緯距法様式");
        EXPECT_EQ(shown(dlg, 15131), "三斜法様式");
        EXPECT_EQ(shown(dlg, 15135), "");  // unreadable format
        dlg.UserClick(15123);
        EXPECT_EQ(shown(dlg, 15125), "倍横距法様式");
        dlg.UserClick(15122);
        EXPECT_EQ(shown(dlg, 15124), "座標法二");
        dlg.UserClick(IDOK);
    });
    // Even after OK, SelectFormat returns 0, yet the chosen Z path is committed. The cancelled B
    // path is kept unchanged.
    EXPECT_EQ(t.SelectFormat(nullptr), 0);  // 0 even after OK
    ASSERT_EQ(ui->ChoosersShown().size(), 2u);
    // Each chooser opens in the folder of the method's current format, with the current file name
    // already selected.
    EXPECT_EQ(ui->ChoosersShown()[0].folder.str(), e.root + "/CADQS/BAI");
    EXPECT_EQ(ui->ChoosersShown()[0].name.str(), "BAI01.@QV");
    EXPECT_EQ(ui->ChoosersShown()[1].folder.str(), e.root + "/CADQS/ZAH");
    EXPECT_EQ(t.GetFormatZ().str(), e.root + "/CADQS/ZAH/ZAH02.@QV");
    EXPECT_EQ(t.GetFormatB().str(), oldB);
    EXPECT_EQ(t.GetFormatDoc(0).Name().str(), sj("座標法二"));
}

// Cancel throws away a choice already shown in the dialog: the label changed, but the Z path did
// not. No check dialog appears.
TEST_F(DrevoDialogs, CancelKeepsEveryPath)
{
    VQskTbl t(&e.env, &jkn);
    const std::string oldZ = t.GetFormatZ().str();
    ui->AnswerFileChooser(CString("ZAH02.@QV"));
    ui->OnDialog(kSelect, [&](CDialog &dlg) {
        dlg.UserClick(15122);
        EXPECT_EQ(shown(dlg, 15124), "座標法二");
        dlg.UserClick(IDCANCEL);
    });
    EXPECT_EQ(t.SelectFormat(nullptr), 0);
    EXPECT_EQ(t.GetFormatZ().str(), oldZ);
    EXPECT_EQ(ui->DialogsShown(), std::vector<int>{kSelect});
}

TEST_F(DrevoDialogs, CheckDialogPreviewsTheFormatAndFollowsResizing)
{
    VQskTbl t(&e.env, &jkn);
    // The check dialog's handler is registered first, but it runs nested inside the select dialog
    // when button 15137 is clicked. That is why DialogsShown lists select before check.
    ui->OnDialog(kCheck, [&](CDialog &dlg) {
        EXPECT_EQ(utf8(dlg.Caption()), "フォーマット確認");
        EXPECT_EQ(dlg.Style() & (DS_RESIZABLE | DS_MAXIMIZEBOX), DS_RESIZABLE | DS_MAXIMIZEBOX);
        EXPECT_EQ(dlg.GetIcon(false), 15011);
        // Only OK remains: the cancel button exists but is hidden.
        ASSERT_NE(dlg.GetDlgItem(IDCANCEL), nullptr);
        EXPECT_FALSE(dlg.GetDlgItem(IDCANCEL)->IsWindowVisible());
        // Control 15138 hosts exactly one preview frame, as wide as the control itself.
        CWnd *area = dlg.GetDlgItem(15138);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(area->Children().size(), 1u);
        auto *frame = dynamic_cast<CPreviewFrame *>(area->Children()[0]);
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->IsWindowVisible());
        CRect fr = frame->GetWindowRect();
        EXPECT_EQ(fr.Width(), area->GetWindowRect().Width());
        EXPECT_EQ(frame->ToolBarId(), AFX_IDW_TOOLBAR);
        EXPECT_EQ(frame->ToolBarCommands(), (std::vector<int>{30, 31, 32, 33, 34, 38, 39}));
        EXPECT_TRUE(frame->IsToolBarDocked());
        EXPECT_EQ(frame->DockingSides(), CBRS_ALIGN_ANY);
        ASSERT_NE(frame->View(), nullptr);
        EXPECT_EQ(frame->View()->GetDlgCtrlID(), 1124);
        // Extent 120 x 16: page 140 x 36 with margins of 10, shifted by half the height.
        EXPECT_DOUBLE_EQ(frame->View()->PageWidth(), 140);
        EXPECT_DOUBLE_EQ(frame->View()->PageHeight(), 36);
        EXPECT_DOUBLE_EQ(frame->View()->Margin(), 10);
        EXPECT_DOUBLE_EQ(frame->View()->OriginY(), 18);
        frame->OnPaint();
        std::vector<std::string> texts;
        for (const CFormElement &el : frame->LastPaint().Drawn())
            if (el.kind == CFormElement::Text)
                texts.push_back(utf8(el.text));
        EXPECT_EQ(texts, (std::vector<std::string>{"TITLE", "A030"}));
        // Commands go to the view first.
        EXPECT_TRUE(frame->RouteCommand(30));
        EXPECT_DOUBLE_EQ(frame->View()->Zoom(), 2.0);
        EXPECT_EQ(frame->FrameCommands(), 0);

        // After the dialog is resized to 500 x 400, the preview control ends 3 short of the right
        // and bottom edges. The frame follows it in both width and height.
        dlg.UserResize(500, 400);
        CRect r = area->GetWindowRect();
        EXPECT_EQ(r.right, 497);
        EXPECT_EQ(r.bottom, 397);
        EXPECT_EQ(frame->GetWindowRect().Width(), r.Width());
        EXPECT_EQ(frame->GetWindowRect().Height(), r.Height());
        dlg.UserClick(IDOK);
    });
    ui->OnDialog(kSelect, [&](CDialog &dlg) {
        dlg.UserClick(15137);
        dlg.UserClick(IDOK);
    });
    t.SelectFormat(nullptr);
    EXPECT_EQ(ui->DialogsShown(), (std::vector<int>{kSelect, kCheck}));
}

TEST_F(DrevoDialogs, CheckDialogOfAMissingFormatShowsAnEmptyPage)
{
    VQskTbl t(&e.env, &jkn);
    ui->OnDialog(kCheck, [&](CDialog &dlg) {
        auto *frame = dynamic_cast<CPreviewFrame *>(dlg.GetDlgItem(15138)->Children().at(0));
        ASSERT_NE(frame, nullptr);
        EXPECT_DOUBLE_EQ(frame->View()->PageWidth(), 20);
        frame->OnPaint();
        EXPECT_TRUE(frame->LastPaint().Drawn().empty());
        dlg.UserClick(IDOK);
    });
    ui->OnDialog(kSelect, [&](CDialog &dlg) {
        // The click on 15141 brings up the check dialog, because the select dialog is then
        // cancelled. With no Heron format the page is only the two margins, 20 wide, and nothing
        // is drawn.
        dlg.UserClick(15141);  // Heron: no format
        dlg.UserClick(IDCANCEL);
    });
    t.SelectFormat(nullptr);
    EXPECT_EQ(ui->DialogsShown(), (std::vector<int>{kSelect, kCheck}));
}

} // namespace
