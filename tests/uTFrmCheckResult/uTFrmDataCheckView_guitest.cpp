// The check-result viewer form offscreen: its entry points, tree selection, error stepping, the CAD
// actions, view switching, CSV export and printing.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMap>
#include <QScreen>
#include <QScrollBar>
#include <QToolBar>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <functional>

#include "../uTQCheckResult/CheckResultTestSupport.h"
#include "printformat_chkdata.h"
#include "uTQCheckReportData.h"
#include "uTQCheckResultCsv.h"
#include "uTFrmDataCheckView.h"
#include "uTQCheckResultDialogs.h"
#include "uTQError.h"
#include "uTQModCommon.h"

using namespace korvel::test;

namespace {

// Converts a UTF-8 literal to QString, so that the Japanese titles, node texts and messages below
// compare correctly with what the form shows.
QString u(const char *text) { return QString::fromUtf8(text); }

// Message box service that records each box's kind and text instead of showing it; the caption is
// dropped, and every box gets the same false answer, so a test can count and read the boxes after
// an action.
struct RecordingMessages : IMessageBoxService {
    // Kept in showing order, so shown[0] is the first box of the test and the list's size counts
    // the boxes.
    QList<std::pair<TMessageKind, QString>> shown;
    bool ShowMessage(TMessageKind kind, const QString &, const QString &text) override
    {
        shown.append({kind, text});
        return false;
    }
};

// Save-file picker driven by a queue of answers: each call records the request, then either takes
// the next queued path or, when the queue is empty, reports a cancelled dialog by returning false.
struct ScriptedSavePicker : ISaveFilePicker {
    QStringList answers;
    // Cancelled requests are recorded too, so a test can check the default name and filters even
    // when nothing is saved.
    QList<TSaveFileRequest> requests;
    bool SelectSaveFile(QWidget *, const TSaveFileRequest &request, QString &chosen) override
    {
        requests.append(request);
        // An empty queue stands for the person cancelling the dialog; the export test relies on
        // this to check that cancelling shows no box.
        if (answers.isEmpty())
            return false;
        chosen = answers.takeFirst();
        return true;
    }
};

// Sends the report to a PDF file instead of asking.
struct PdfReportOutput : IReportOutput {
    // Set before SetReportOutput is called, because Run writes to whatever path holds at print
    // time.
    QString path;
    TCheckReportParams params;
    bool Run(QWidget *parent, TPrintFormatChkData &report) override
    {
        // Sends the report straight to the PDF file, so printing needs neither a printer nor a
        // dialog; RunTo's result is passed back as the run's result.
        return TQtReportOutput::RunTo(parent, report, TReportDestination::PdfFile, path);
    }
};

// A picture of the form for a person to look at.
void savePicture(QWidget &form, const char *name)
{
    // The folder is made with all its parents, and the picture is taken only after pending events
    // are handled, so layout and paint changes from the last action are in it.
    const QString folder = testOutputFolder(QStringLiteral("checkresult-report"));
    QDir().mkpath(folder);
    QApplication::processEvents();
    form.grab().save(folder + "/" + name);
}

// Removes the size a viewer kept, so that the next one opens at its default size.
struct ForgetViewerSize {
    // Removing a settings file that does not exist only makes QFile::remove return false, so this
    // works on the first run too.
    ForgetViewerSize() { QFile::remove(DataCheckViewSettingsFile()); }
};

// Each test gets a fresh form with recording message and save services installed process-wide;
// TearDown uninstalls them so the plain TEST cases later in the file do not see this test's
// doubles.
class DataCheckView : public ::testing::Test {
protected:
    // The services are installed before any form action runs, because the form shows its boxes and
    // save dialogs through them.
    void SetUp() override
    {
        messages = std::make_shared<RecordingMessages>();
        SetMessageBoxService(messages);
        SetMessageBoxTitle("KORVEL");
        picker = std::make_shared<ScriptedSavePicker>();
        SetSaveFilePicker(picker);
    }
    // The report output is reset too, although only some tests install one; this keeps a PDF
    // output from one test away from the next.
    void TearDown() override
    {
        SetMessageBoxService(nullptr);
        SetSaveFilePicker(nullptr);
        SetReportOutput(nullptr);
    }
    // The calling order of both callers: checker, product, check list, verification files.
    void open(ICadCheckerPtr checker)
    {
        // A null checker leaves the form as constructed, which is how tests open the viewer
        // without a CAD branch.
        if (checker)
            form.SetCadChecker(checker);
        form.ProductName = "KORVEL Checker";
        form.ProductVersion = "1.2.0";
        // The two verification files are added after the check list, in the order the comment
        // above gives; the detail tree then lists them as two children of its top node.
        form.OpenCheckList(checkListFixture());
        form.AddCheckResult(indexResultFixture());
        form.AddCheckResult(photoResultFixture());
        // Showing and handling events first matters: isVisible and isExpanded are asked about
        // views that must be laid out, and a widget never shown reports itself hidden.
        form.show();
        QApplication::processEvents();
    }
    // Setting the view's current index stands for a click: the form reacts to the selection change
    // as it does to a person's choice.
    void selectNode(QTreeView *view, TCheckTreeModel &model, TCheckTreeNode *node)
    {
        // ASSERT_NE in a void helper returns only from the helper; the calling test goes on, with
        // the failure recorded.
        ASSERT_NE(node, nullptr);
        view->setCurrentIndex(model.IndexOf(node));
    }
    // Actions are addressed by their object names, the same names the toolbar buttons and
    // shortcuts use.
    bool enabled(const char *name) { return form.Action(name)->isEnabled(); }
    bool visible(const char *name) { return form.Action(name)->isVisible(); }

    std::shared_ptr<RecordingMessages> messages;
    std::shared_ptr<ScriptedSavePicker> picker;
    ForgetViewerSize forget; // before the form, which reads the kept size
    TTFrmDataCheckView form;
    // Per-test scratch folder for exported CSV and PDF files, reached through dir.file.
    ScratchDir dir;
};

} // namespace

// Opened without a checker, the form starts in the short view with the summary grid and no CAD
// branch.
TEST_F(DataCheckView, OpensWithTheShortViewAndTheSummary)
{
    open(nullptr);
    EXPECT_EQ(form.windowTitle(), u("データチェック結果"));
    EXPECT_EQ(form.size(), TTFrmDataCheckView::DefaultSize());
    EXPECT_TRUE(form.ShortTreeView()->isVisible());
    EXPECT_FALSE(form.DetailTreeView()->isVisible());
    // One top node in the short tree, expanded; the detail tree's top node has the two
    // verification files from open as its children.
    EXPECT_EQ(form.ShortTreeView()->model()->rowCount(), 1);
    EXPECT_TRUE(form.ShortTreeView()->isExpanded(form.ShortTree().IndexOf(form.ShortTree().Top(0))));
    EXPECT_EQ(form.DetailTree().Top(0)->Count(), 2);
    EXPECT_EQ(form.Presentation()->GetGridMode(), gmSummary);
    EXPECT_EQ(form.Grid().RowCount(), 11);
    // The grid view's column widths come from the grid model, so the form is expected to copy each
    // model width to the QTableView.
    EXPECT_EQ(form.GridView()->columnWidth(1), form.Grid().ColumnWidth(1));
    // Error stepping needs the detailed view and a selected error, so all three stepping actions
    // start disabled.
    for (const char *name : {"ActionNextError", "ActionBackError", "ActionJumpError"})
        EXPECT_FALSE(enabled(name)) << name;
    // Only the switch to the other view is visible: the short view is showing, so its own switch
    // is hidden.
    EXPECT_FALSE(visible("ActionViewErrRepTree"));
    EXPECT_TRUE(visible("ActionViewXMLTree"));
    EXPECT_FALSE(visible("ActionShowCadFile"));
    // The back button carries the XML error action here; on CAD nodes it carries the CAD one
    // instead (see the CAD test).
    EXPECT_EQ(form.BackButtonAction()->objectName(), "ActionBackError");
    EXPECT_EQ(form.Action("ActionNextError")->shortcut(), QKeySequence("Ctrl+N"));
    // Without a checker there is no CAD branch.
    EXPECT_EQ(form.ShortTree().FindTop(u("CADチェック結果")), nullptr);
}

TEST_F(DataCheckView, TheTreesKeepTheirOpenNodesAndSelectionWhenBuiltAtOnce)
{
    // Both trees are built with one reset of their views (the check list, then each verification
    // file): what was open stays open and the selection is shown.
    open(sampleCadChecker());
    // Both trees are checked the same way; each pair holds a view and the model tree it shows.
    for (auto [view, tree] : {std::pair{form.ShortTreeView(), &form.ShortTree()},
                              std::pair{form.DetailTreeView(), &form.DetailTree()}}) {
        // Counts the open nodes so the check below cannot pass on trees where nothing is open: at
        // least two nodes must be.
        int open = 0;
        // Held in a std::function so the lambda can call itself for each child.
        std::function<void(const TCheckTreeNode *)> walk = [&](const TCheckTreeNode *node) {
            EXPECT_EQ(view->isExpanded(tree->IndexOf(node)), node->Expanded) << node->Text.toStdString();
            open += node->Expanded ? 1 : 0;
            for (int i = 0; i < node->Count(); ++i)
                walk(node->Child(i));
        };
        for (int i = 0; i < tree->TopCount(); ++i)
            walk(tree->Top(i));
        EXPECT_GE(open, 2);
        // After the build the first top node is the current index of each view.
        EXPECT_EQ(view->currentIndex(), tree->IndexOf(tree->Top(0)));
    }
}

// Selecting a group node switches the grid to the error list and keeps only the errors under that
// group.
TEST_F(DataCheckView, AGroupNodeListsOnlyItsErrors)
{
    open(nullptr);
    // Third level of the short tree: first top node, its first child, that child's second child
    // (the group the trailing comment names).
    TCheckTreeNode *group = form.ShortTree().Top(0)->Child(0)->Child(1); // ROOT(1)
    selectNode(form.ShortTreeView(), form.ShortTree(), group);
    EXPECT_EQ(form.Presentation()->GetGridMode(), gmErrors);
    // dumpGrid gives one string per row with the cells joined by '|'; the group has one error, so
    // exactly one row.
    EXPECT_EQ(dumpGrid(form.Grid()), QStringList({u("3|版|a|値が不正です。||")}));
    // No override cursor is left behind, so any wait cursor set while the grid is rebuilt has been
    // restored.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The top node shows the summary again.
    selectNode(form.ShortTreeView(), form.ShortTree(), form.ShortTree().Top(0));
    EXPECT_EQ(form.Presentation()->GetGridMode(), gmSummary);
}

// In the detailed view the stepping actions work through the errors of the selected file and show
// each error's XML element.
TEST_F(DataCheckView, StepsThroughErrorsInTheDetailedView)
{
    open(nullptr);
    // Switching to the detailed view enables Next and swaps which view switch is visible.
    form.Action("ActionViewXMLTree")->trigger();
    EXPECT_TRUE(form.DetailTreeView()->isVisible());
    EXPECT_TRUE(enabled("ActionNextError"));
    EXPECT_TRUE(visible("ActionViewErrRepTree"));
    EXPECT_FALSE(visible("ActionViewXMLTree"));

    // The first file node lists its three errors; row positions below are counted from 1.
    selectNode(form.DetailTreeView(), form.DetailTree(), form.DetailTree().Top(0)->Child(0));
    ASSERT_EQ(dumpGrid(form.Grid()).size(), 3);
    // Jump selects the element node of the current error and puts its XML text in the memo.
    form.Action("ActionJumpError")->trigger();
    EXPECT_EQ(form.DetailTree().Selected()->Text, u("工事名称(1)"));
    EXPECT_EQ(form.XmlMemo()->toPlainText(), u("<工事名称>テスト工事</工事名称>"));
    // The error list stays while element nodes get selected.
    EXPECT_EQ(dumpGrid(form.Grid()).size(), 3);
    // Next moves the position from 1 to 2; Position rows count from 1, the table view's from 0, so
    // row 2 is view row 1.
    form.Action("ActionNextError")->trigger();
    EXPECT_EQ(form.Position()->GetRow(), 2);
    EXPECT_EQ(form.DetailTree().Selected()->Text, u("発注者コード(1)"));
    EXPECT_EQ(form.XmlMemo()->toPlainText(), u("<発注者コード/>"));
    EXPECT_EQ(form.GridView()->currentIndex().row(), 1);
    savePicture(form, "form-detail.png");
    // Error 3 lies on the root element: no element node, the pane stays.
    form.Action("ActionNextError")->trigger();
    form.Action("ActionNextError")->trigger();
    EXPECT_EQ(form.Position()->GetRow(), 3);
    EXPECT_EQ(form.XmlMemo()->toPlainText(), u("<発注者コード/>"));
    // Four presses back from row 3 end at row 1: stepping back also stops at the first row.
    for (int i = 0; i < 4; ++i)
        form.Action("ActionBackError")->trigger();
    EXPECT_EQ(form.Position()->GetRow(), 1);

    // Going back to the short view clears the memo and disables Jump again.
    form.Action("ActionViewErrRepTree")->trigger();
    EXPECT_TRUE(form.XmlMemo()->toPlainText().isEmpty());
    EXPECT_TRUE(form.ShortTreeView()->isVisible());
    EXPECT_FALSE(enabled("ActionJumpError"));
}

// Selecting CAD nodes switches the grid mode, the position's file number and which stepping action
// the buttons carry.
TEST_F(DataCheckView, CadNodesSwitchTheGridAndTheButtons)
{
    auto checker = sampleCadChecker();
    open(checker);
    TCheckTreeNode *cad = form.ShortTree().FindTop(u("CADチェック結果"));
    ASSERT_NE(cad, nullptr);

    selectNode(form.ShortTreeView(), form.ShortTree(), cad);
    // The CAD top node shows the CAD summary with the first row and first file selected.
    EXPECT_EQ(form.Presentation()->GetGridMode(), gmCadSummary);
    EXPECT_EQ(form.Position()->GetRow(), 1);
    EXPECT_EQ(form.Position()->GetCadFileNo(), 1);
    EXPECT_TRUE(visible("ActionShowCadFile"));
    // The next button holds one action at a time, so the XML and CAD next actions are swapped on
    // it, not stacked.
    EXPECT_EQ(form.NextButtonAction()->objectName(), "ActionNextCadError");
    EXPECT_EQ(form.findChild<QToolButton *>("TButBitNext")->actions().size(), 1);
    // Ctrl+N moves to the CAD action and leaves the XML one; two enabled actions with the same
    // shortcut would make it ambiguous in Qt and trigger neither.
    EXPECT_EQ(form.Action("ActionNextCadError")->shortcut(), QKeySequence("Ctrl+N"));
    EXPECT_TRUE(form.Action("ActionNextError")->shortcut().isEmpty());
    // Removing a record needs a record node; the summary has none, so the action is disabled.
    EXPECT_FALSE(enabled("ActionRemoveCadHistory"));

    // The second file node selects summary row 2, which is table view row 1.
    selectNode(form.ShortTreeView(), form.ShortTree(), cad->Child(1));
    EXPECT_EQ(form.Position()->GetRow(), 2);
    EXPECT_EQ(form.GridView()->currentIndex().row(), 1);
    // Clicking grid row 3 selects file 3.
    form.ClickGridRow(3);
    EXPECT_EQ(form.Position()->GetCadFileNo(), 3);
    form.Action("ActionNextCadError")->trigger();
    form.Action("ActionNextCadError")->trigger();
    // The sample checker has four files (the entry-point test counts four CAD children), so two
    // presses from row 3 end at 4 and the second one stops there.
    EXPECT_EQ(form.Position()->GetRow(), 4);

    // Records: check number 1 cannot be removed, later ones can.
    selectNode(form.ShortTreeView(), form.ShortTree(), cad->Child(0)->Child(1));
    EXPECT_EQ(form.Presentation()->GetGridMode(), gmCadRecords);
    EXPECT_EQ(form.Position()->GetRow(), 2);
    EXPECT_EQ(form.Position()->GetCadFileNo(), 1);
    EXPECT_TRUE(enabled("ActionRemoveCadHistory"));
    // Row 1 holds check number 1, which cannot be removed, so the action is disabled there and
    // enabled again on row 3.
    form.ClickGridRow(1);
    EXPECT_FALSE(enabled("ActionRemoveCadHistory"));
    form.ClickGridRow(3);
    EXPECT_TRUE(enabled("ActionRemoveCadHistory"));
    savePicture(form, "form-cad.png");

    // Back to an XML node: the XML pair and no CAD button.
    selectNode(form.ShortTreeView(), form.ShortTree(), form.ShortTree().Top(0)->Child(0));
    EXPECT_FALSE(visible("ActionShowCadFile"));
    EXPECT_EQ(form.BackButtonAction()->objectName(), "ActionBackError");
    EXPECT_FALSE(enabled("ActionRemoveCadHistory"));
}

// Showing a CAD file runs the checker's recheck; the form then rebuilds the CAD branch in both
// trees and selects the same node again.
TEST_F(DataCheckView, ARecheckRefreshesTheCadBranchAndSelectsAgain)
{
    auto checker = sampleCadChecker();
    // The callback gives the file new current values and one more record, so the rebuilt branch
    // has one record more than before.
    checker->onRecheck = [&](int index, int) {
        TCadFilePtr f = checker->files.at(index).second;
        f->SetCurrentValues(cadRecord(-1, "0"));
        f->AddRecord({}, {});
        return true;
    };
    open(checker);
    TCheckTreeNode *cad = form.ShortTree().FindTop(u("CADチェック結果"));
    // From a record of the first file (mode 3): the file index and the record's check number.
    selectNode(form.ShortTreeView(), form.ShortTree(), cad->Child(0)->Child(2));
    form.Action("ActionShowCadFile")->trigger();
    ASSERT_EQ(checker->calls.size(), 1);
    EXPECT_EQ(checker->calls[0].op, "recheck");
    EXPECT_EQ(checker->calls[0].index, 0);
    EXPECT_EQ(checker->calls[0].checkNo, 3);
    // The tree was rebuilt, so the CAD node is looked up again instead of reusing the old pointer.
    cad = form.ShortTree().FindTop(u("CADチェック結果"));
    // The first file had three records (the removal test counts them), so after the recheck it has
    // four, in both trees.
    EXPECT_EQ(cad->Child(0)->Count(), 4);
    EXPECT_EQ(form.ShortTree().Selected(), cad->Child(0)->Child(2));
    EXPECT_EQ(form.DetailTree().FindTop(u("CADチェック結果"))->Child(0)->Count(), 4);

    // From the summary (mode 2): the row's number less one, check number 0.
    selectNode(form.ShortTreeView(), form.ShortTree(), cad->Child(1));
    form.Action("ActionShowCadFile")->trigger();
    ASSERT_EQ(checker->calls.size(), 2);
    EXPECT_EQ(checker->calls[1].index, 1);
    EXPECT_EQ(checker->calls[1].checkNo, 0);
    cad = form.ShortTree().FindTop(u("CADチェック結果"));
    EXPECT_EQ(cad->Child(1)->Count(), 2);
    EXPECT_EQ(form.ShortTree().Selected(), cad->Child(1));
    // No box is shown when the recheck succeeds.
    EXPECT_TRUE(messages->shown.isEmpty());
}

// Removal passes the file index and the row's check number to the checker; a thrown TQError
// becomes an error box with its text, and a false answer leaves the tree as it was.
TEST_F(DataCheckView, RemovingARecordAndItsFailures)
{
    auto checker = sampleCadChecker();
    // Throws for check number 2 and refuses every other number by returning false.
    checker->onRemove = [](int, int checkNo) -> bool {
        if (checkNo == 2)
            throw TQError(QString::fromUtf8("削除できません。"));
        return false;
    };
    open(checker);
    TCheckTreeNode *cad = form.ShortTree().FindTop(u("CADチェック結果"));
    // The second record of the first file is selected, so the first call carries index 0 and check
    // number 2.
    selectNode(form.ShortTreeView(), form.ShortTree(), cad->Child(0)->Child(1));
    form.Action("ActionRemoveCadHistory")->trigger();
    ASSERT_EQ(checker->calls.size(), 1);
    EXPECT_EQ(checker->calls[0].op, "remove");
    EXPECT_EQ(checker->calls[0].index, 0);
    EXPECT_EQ(checker->calls[0].checkNo, 2);
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_EQ(messages->shown[0].second, u("削除できません。"));
    // A refused removal changes nothing.
    form.ClickGridRow(3);
    form.Action("ActionRemoveCadHistory")->trigger();
    EXPECT_EQ(checker->calls[1].checkNo, 3);
    // The refused removal of number 3 leaves the first file with its three records.
    EXPECT_EQ(form.ShortTree().FindTop(u("CADチェック結果"))->Child(0)->Count(), 3);
}

// Closing the tree view collapses the first level below the top nodes in both trees and leaves the
// top nodes open.
TEST_F(DataCheckView, CloseTreeViewCollapsesTheFirstLevel)
{
    open(nullptr);
    const QModelIndex item = form.ShortTree().IndexOf(form.ShortTree().Top(0)->Child(0));
    ASSERT_TRUE(form.ShortTreeView()->isExpanded(item));
    form.Action("ActionCloseTreeView")->trigger();
    EXPECT_FALSE(form.ShortTreeView()->isExpanded(item));
    EXPECT_FALSE(form.DetailTreeView()->isExpanded(form.DetailTree().IndexOf(form.DetailTree().Top(0)->Child(0))));
    EXPECT_TRUE(form.ShortTreeView()->isExpanded(form.ShortTree().IndexOf(form.ShortTree().Top(0))));
}

// A real checker loads its results from the fixture list, and its registry file lies in the
// scratch folder.
TEST_F(DataCheckView, ExportsTheCsvFile)
{
    TCadCheckerOptions options;
    options.registryFile = dir.file("registry.ini");
    auto checker = CreateCadChecker(options);
    ASSERT_TRUE(checker->LoadResults(fixturePath("cadcheck/KORVELCHKCADLIST.XML")));
    open(checker);
    const QString path = dir.file("out.csv");
    // The queued path answers the save dialog, which asks for the CSV name shown below.
    picker->answers << path;
    form.Action("ActionExport")->trigger();
    ASSERT_EQ(picker->requests.size(), 1);
    EXPECT_EQ(picker->requests[0].defaultName, "CheckReport.CSV");
    EXPECT_EQ(picker->requests[0].nameFilters, QStringList({"CSV (*.csv)"}));
    // The exported file must equal the fixture CSV byte for byte.
    EXPECT_EQ(readFile(path), readFile(fixturePath("checkresult/CheckReport_cad.csv")));
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_EQ(messages->shown[0].first, TMessageKind::Info);
    // An information box names the saved path at its end.
    EXPECT_TRUE(messages->shown[0].second.endsWith(path + u(" に保存しました。")));

    // Cancelled: nothing happens.
    form.Action("ActionExport")->trigger();
    EXPECT_EQ(messages->shown.size(), 1);

    // A folder that does not exist: the error box, no file.
    const QString bad = dir.file("missing/out.csv");
    picker->answers << bad;
    form.Action("ActionExport")->trigger();
    ASSERT_EQ(messages->shown.size(), 2);
    EXPECT_EQ(messages->shown[1].first, TMessageKind::Error);
    EXPECT_TRUE(messages->shown[1].second.contains(u("保存に失敗しました。\r\n[system]")));
    EXPECT_FALSE(QFile::exists(bad));
}

// Printing through the PDF output writes a file that starts with the PDF signature, and shows no
// box.
TEST_F(DataCheckView, PrintsTheReport)
{
    open(sampleCadChecker());
    auto output = std::make_shared<PdfReportOutput>();
    output->path = dir.file("report.pdf");
    SetReportOutput(output);
    form.Action("ActionPrint")->trigger();
    EXPECT_TRUE(readFile(output->path).startsWith("%PDF"));
    EXPECT_TRUE(messages->shown.isEmpty());
}

// A viewer made through the entry point with only a checker shows the CAD branch and the CAD
// summary without any check list.
TEST(DataCheckViewer, TheEntryPointsOpenASiteWithCadResultsOnly)
{
    auto messages = std::make_shared<RecordingMessages>();
    SetMessageBoxService(messages);
    QWidget owner;
    // The form is made as a child of owner, which is how findChild reaches it here.
    IDataCheckViewerPtr viewer = CreateDataCheckViewer(&owner);
    auto checker = sampleCadChecker();
    viewer->SetCadChecker(checker);
    auto *form = owner.findChild<TTFrmDataCheckView *>();
    ASSERT_NE(form, nullptr);
    form->show();
    QApplication::processEvents();
    // The CAD branch is there although no check list was opened.
    TCheckTreeNode *cad = form->ShortTree().FindTop(QString::fromUtf8("CADチェック結果"));
    ASSERT_NE(cad, nullptr);
    EXPECT_EQ(cad->Count(), 4);
    EXPECT_EQ(form->Presentation()->GetGridMode(), gmCadSummary);
    // Export without a check list fails with the error box.
    ScratchDir dir;
    auto picker = std::make_shared<ScriptedSavePicker>();
    picker->answers << dir.file("x.csv");
    SetSaveFilePicker(picker);
    form->Action("ActionExport")->trigger();
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_EQ(messages->shown[0].first, TMessageKind::Error);
    // Closing the form drops its presentation; releasing the viewer then deletes the form, so
    // owner has no such child left.
    form->close();
    EXPECT_EQ(form->Presentation(), nullptr);
    viewer.reset();
    EXPECT_EQ(owner.findChild<TTFrmDataCheckView *>(), nullptr);
    // The caller asks the checker afterwards; the viewer changed nothing here.
    EXPECT_FALSE(checker->HasResults());
    SetSaveFilePicker(nullptr);
    SetMessageBoxService(nullptr);
}

// ShowDataCheckViewer runs the form modally and returns only when it closes, so the checks run
// from a timer inside its event loop.
TEST(DataCheckViewer, ShowsARequestAndSkipsMissingVerificationFiles)
{
    ScratchDir dir;
    TDataCheckViewerRequest request;
    request.cadChecker = sampleCadChecker();
    request.productName = "KORVEL Checker";
    request.checkListPath = checkListFixture();
    // The missing file between the two fixtures is skipped: the detail tree below lists only the
    // two that exist.
    request.checkResults = {indexResultFixture(), dir.file("KORVELCHK_GONE.XML"), photoResultFixture()};
    QStringList seen;
    // The list is read while the event loop runs: the viewer is looked at once it is the modal
    // window (the bound only ends a hung run).
    QTimer poll;
    // Polls every 10 ms; after 60000 turns, that is 600 seconds without a modal viewer, exit(1)
    // ends the loop so a hung run fails instead of blocking.
    poll.setInterval(10);
    int turns = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *form = qobject_cast<TTFrmDataCheckView *>(QApplication::activeModalWidget());
        if (!form) {
            if (++turns > 60000)
                QApplication::exit(1);
            return;
        }
        poll.stop();
        for (int i = 0; i < form->DetailTree().Top(0)->Count(); ++i)
            seen << form->DetailTree().Top(0)->Child(i)->Text;
        // Two top nodes in the short tree: the check list and the CAD branch of the sample
        // checker.
        seen << QString::number(form->ShortTree().TopCount());
        // The close action ends the modal run, and the entry point then returns Rejected.
        form->Action("ActionCloseWindwo")->trigger();
    });
    poll.start();
    EXPECT_EQ(ShowDataCheckViewer(nullptr, request), QDialog::Rejected);
    EXPECT_EQ(seen, QStringList({QString::fromUtf8("工事完成図書(3)"), QString::fromUtf8("写真管理(4)"), "2"}));
}

// A check list path that does not exist is thrown to the caller as a TQError with the message
// checked below, not shown in a box.
TEST(DataCheckViewer, AMissingCheckListReachesTheCaller)
{
    ScratchDir dir;
    IDataCheckViewerPtr viewer = CreateDataCheckViewer(nullptr);
    try {
        viewer->OpenCheckList(dir.file("KORVELCHKLIST.XML"));
        FAIL() << "no error";
    } catch (const TQError &e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("エラーリストファイルパスが不正です。"));
    }
}

// The default size fits the test screen and is wide enough that all four summary columns lie
// inside the grid's viewport.
TEST_F(DataCheckView, OpensWideEnoughForEverySummaryColumn)
{
    open(nullptr);
    // The screen of these tests is 1366 x 768; the default leaves room for a task bar and the frame.
    ASSERT_EQ(form.screen()->availableGeometry().size(), QSize(1366, 768));
    const QSize size = TTFrmDataCheckView::DefaultSize();
    EXPECT_LE(size.width(), 1366);
    // The height leaves 80 pixels of the 768 for the task bar and the window frame.
    EXPECT_LE(size.height(), 768 - 80);
    EXPECT_EQ(form.size(), size);
    QApplication::processEvents();
    QTableView *grid = form.GridView();
    ASSERT_EQ(form.Grid().ColCount(), 4);
    for (int c = 0; c < 4; ++c) {
        EXPECT_GE(grid->columnViewportPosition(c), 0) << c;
        EXPECT_LE(grid->columnViewportPosition(c) + grid->columnWidth(c), grid->viewport()->width()) << c;
    }
    // A horizontal scroll bar maximum of 0 means no column reaches past the viewport.
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
    savePicture(form, "form-summary.png");
}

// InitialSize is checked on its own with made-up screens: a kept size is used when usable and is
// cut down to the screen.
TEST(DataCheckViewSize, AKeptSizeIsUsedWhenItFitsTheScreen)
{
    // 728 pixels high, unlike the test screen, so the cut case shows that the screen passed in is
    // what limits the size.
    const QRect screen(0, 0, 1366, 728);
    const QSize def = TTFrmDataCheckView::DefaultSize();
    const QList<std::tuple<QSize, QRect, QSize>> cases{
        {QSize(), screen, def},                                 // nothing kept
        {QSize(1000, 650), screen, QSize(1000, 650)},           // the kept size
        {QSize(100, 80), screen, def},                          // too small to be usable
        {QSize(2500, 1400), screen, QSize(1366, 728)},          // from a larger screen
        {QSize(), QRect(0, 0, 800, 600), QSize(800, 600)},      // a screen smaller than the default
        {QSize(1000, 650), QRect(), QSize(1000, 650)},          // no screen known
    };
    // Traced: 2500x1400 on the 1366x728 screen gives 1366x728; 100x80 is too small and gives the
    // default; with no kept size and an 800x600 screen the screen size wins over the default; an
    // empty screen rect keeps 1000x650 as it is.
    for (const auto &[kept, available, expected] : cases)
        EXPECT_EQ(TTFrmDataCheckView::InitialSize(kept, available), expected) << kept.width() << "x" << kept.height();
}

// The size is saved on close, whether through the close action or close(), and the next form reads
// it in its constructor.
TEST(DataCheckViewSize, RestoresTheSizeItWasClosedWith)
{
    // Starts from no saved size, so the first form opens at its default.
    ForgetViewerSize forget;
    {
        TTFrmDataCheckView form;
        EXPECT_EQ(form.size(), TTFrmDataCheckView::DefaultSize());
        form.show();
        form.resize(1010, 655);
        QApplication::processEvents();
        form.Action("ActionCloseWindwo")->trigger();
    }
    {
        TTFrmDataCheckView form;
        EXPECT_EQ(form.size(), QSize(1010, 655));
        form.show();
        form.resize(950, 620);
        form.close();
    }
    // This form is built but never shown; its size comes from the file alone.
    TTFrmDataCheckView form;
    EXPECT_EQ(form.size(), QSize(950, 620));
}

// Each toolbar button carries an Alt+letter shortcut, and pressing it triggers the button's
// action.
TEST_F(DataCheckView, ToolbarMnemonicsPressTheirButtons)
{
    open(nullptr);
    form.activateWindow();
    // A shortcut reaches only the active window, so the form is made active and checked to be so
    // before any key is sent.
    QApplication::setActiveWindow(&form);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &form);
    QMap<QString, int> triggered;
    // Presses Alt and the key and waits until the button it presses has triggered its action (a
    // button pressed by its letter releases itself a moment later).
    auto altKey = [&](Qt::Key key, const char *action) {
        const int before = triggered.value(action);
        QToolButton *button = nullptr;
        for (QToolButton *b : form.findChild<QToolBar *>("ActionToolBar")->findChildren<QToolButton *>())
            if (b->defaultAction() == form.Action(action))
                button = b;
        auto press = [&] {
            // The report's status window, or an activation the platform delivers late, may have
            // taken the activation: a shortcut only reaches the active window.
            QApplication::setActiveWindow(&form);
            QKeyEvent down(QEvent::KeyPress, key, Qt::AltModifier);
            // Key events go to the focus widget, or to the form when nothing has focus, as a real
            // key press would.
            QApplication::sendEvent(form.focusWidget() ? form.focusWidget() : &form, &down);
            QKeyEvent up(QEvent::KeyRelease, key, Qt::AltModifier);
            QApplication::sendEvent(form.focusWidget() ? form.focusWidget() : &form, &up);
        };
        press();
        QElapsedTimer hung;
        hung.start();
        // Events are handled in slices of 50 ms, so the button's delayed release and the action's
        // trigger can happen.
        while (triggered.value(action) == before && hung.elapsed() < 20000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            // A press that reached the button holds it down until it triggers; one that was lost
            // to another window left it up, so it is pressed again.
            if (triggered.value(action) == before && button && !button->isDown())
                press();
        }
    };
    // Counts triggers per action object name; the form is the context object, so the connections
    // go away with it.
    for (QAction *a : form.findChild<QToolBar *>("ActionToolBar")->actions())
        QObject::connect(a, &QAction::triggered, &form, [&triggered, a] { ++triggered[a->objectName()]; });
    // Every caption of the tool bar carries its letter on the button.
    for (const auto &[name, key] : std::initializer_list<std::pair<const char *, Qt::Key>>{
             {"ActionCloseWindwo", Qt::Key_X},  {"ActionViewErrRepTree", Qt::Key_V}, {"ActionViewXMLTree", Qt::Key_W},
             {"ActionCloseTreeView", Qt::Key_T}, {"ActionPrint", Qt::Key_P},         {"ActionExport", Qt::Key_C},
             {"ActionRemoveCadHistory", Qt::Key_D}}) {
        QToolButton *button = nullptr;
        for (QToolButton *b : form.findChild<QToolBar *>("ActionToolBar")->findChildren<QToolButton *>())
            if (b->defaultAction() == form.Action(name))
                button = b;
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->shortcut(), QKeySequence(Qt::ALT | key)) << name;
    }

    altKey(Qt::Key_W, "ActionViewXMLTree"); // detailed view
    EXPECT_EQ(triggered.value("ActionViewXMLTree"), 1);
    EXPECT_TRUE(form.DetailTreeView()->isVisible());
    altKey(Qt::Key_V, "ActionViewErrRepTree"); // short view again
    EXPECT_EQ(triggered.value("ActionViewErrRepTree"), 1);
    EXPECT_TRUE(form.ShortTreeView()->isVisible());
    altKey(Qt::Key_T, "ActionCloseTreeView");
    EXPECT_EQ(triggered.value("ActionCloseTreeView"), 1);
    // The picker's queue is empty, so the save dialog is cancelled; the request is still recorded
    // once.
    altKey(Qt::Key_C, "ActionExport"); // the save dialog, cancelled
    EXPECT_EQ(triggered.value("ActionExport"), 1);
    EXPECT_EQ(picker->requests.size(), 1);
    auto output = std::make_shared<PdfReportOutput>();
    output->path = dir.file("mnemonic.pdf");
    // Installed before Alt+P so the print writes to the scratch PDF.
    SetReportOutput(output);
    altKey(Qt::Key_P, "ActionPrint");
    EXPECT_EQ(triggered.value("ActionPrint"), 1);
    EXPECT_TRUE(QFile::exists(output->path));
    // Alt+X closes the window, which leaves it hidden.
    altKey(Qt::Key_X, "ActionCloseWindwo");
    EXPECT_EQ(triggered.value("ActionCloseWindwo"), 1);
    EXPECT_FALSE(form.isVisible());
}

// A checker that is installed or not, with files of the test's choosing.
struct InstalledFakeChecker : FakeCadChecker {
    bool installed = false;
    bool IsInstalled() const override { return installed; }
};

// The CAD branch, the CAD lines of the CSV and the report's CAD part appear only when the checker
// is installed or has checked a file earlier.
TEST(DataCheckViewer, NoCadLinesUnlessACheckerIsInstalledOrHasChecked)
{
    ScratchDir dir;
    // Each call builds a new not-installed checker with two unchecked drawing files, so the cases
    // do not share files.
    auto unchecked = [] {
        auto checker = std::make_shared<InstalledFakeChecker>();
        for (int i = 1; i <= 2; ++i) {
            auto f = cadFile(QString("/site/00001/DRAWING/D000%1.P21").arg(i), i, TCadFile::StateUnchecked,
                             u("図面"), {});
            checker->files << std::make_pair(f->FilePath, f);
        }
        return checker;
    };
    struct Case {
        const char *what;
        std::shared_ptr<InstalledFakeChecker> checker;
        bool cadShown;
    };
    auto installed = unchecked();
    installed->installed = true;
    auto checkedEarlier = unchecked();
    // Only the first file of this checker is marked as checked.
    checkedEarlier->files.first().second->ChkState = TCadFile::StateChecked;
    const QList<Case> cases{
        {"not installed, nothing checked", unchecked(), false},
        {"installed", installed, true},
        {"not installed, results of an earlier check", checkedEarlier, true},
        {"the null checker", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TTFrmDataCheckView form;
        // The null case still installs a checker object: a TNullCadChecker.
        form.SetCadChecker(c.checker ? ICadCheckerPtr(c.checker) : ICadCheckerPtr(std::make_shared<TNullCadChecker>()));
        form.OpenCheckList(checkListFixture());
        EXPECT_EQ(form.ShortTree().FindTop(u("CADチェック結果")) != nullptr, c.cadShown);
        EXPECT_EQ(form.DetailTree().FindTop(u("CADチェック結果")) != nullptr, c.cadShown);
        const QStringList csv = BuildCheckResultCsv(*form.Presentation(), "P", "1");
        // The CSV lines are joined with newlines so one search covers the whole text.
        EXPECT_EQ(csv.join(QLatin1Char(10)).contains(u("未チェック")), c.cadShown);
        // The CAD header line is searched as a whole line of the CSV.
        EXPECT_EQ(csv.contains(u("管理項目名,ファイル名,用紙,輪郭と余白,線種と線厚,文字,レイヤー")), c.cadShown);
        const TCheckReportData report = BuildCheckReportData(*form.Presentation(), "P", "1");
        EXPECT_EQ(report.Cad.isEmpty(), !c.cadShown);
    }
}

// The offscreen screen of these tests is 1366 x 768, the smallest the viewer must fit. The
// screen file lies in the process's own folder: test processes starting side by side must not
// read one that another is rewriting.
void useSmallScreen(const QString &folder)
{
    // Only the offscreen platform reads this screen file; any other platform set explicitly is
    // left alone.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen")
        return;
    // Written in the given folder, which belongs to this process, so test processes running side
    // by side do not read each other's files.
    const QString config = folder + "/screen-1366x768.json";
    QFile file(config);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(R"({"screens": [{"name": "Small", "x": 0, "y": 0, "width": 1366, "height": 768,
                      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    // Takes effect only because main calls this before QApplication is built; the platform is read
    // when the application starts.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
}

int main(int argc, char **argv)
{
    // The viewer keeps its size in a file of this process's own folder, never in the user's
    // settings nor in one that tests running beside it share.
    QTemporaryDir settings;
    // Without a temporary folder there is nowhere to keep the screen and size files, so the run
    // stops with exit code 1.
    if (!settings.isValid())
        return 1;
    useSmallScreen(settings.path());
    // Set before any form exists, since forms read their kept size when they are constructed.
    SetDataCheckViewSettingsFile(settings.filePath(QStringLiteral("forms.ini")));
    // QApplication takes out the Qt arguments it recognises, and Google Test parses what is left.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
