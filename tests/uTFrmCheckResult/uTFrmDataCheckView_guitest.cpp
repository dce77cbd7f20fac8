// The check-result viewer form offscreen: its entry points, tree selection, error stepping, the CAD
// actions, view switching, CSV export and printing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "../uTQCheckResult/CheckResultTestSupport.h"
#include "printformat_chkdata.h"
#include "uTFrmDataCheckView.h"
#include "uTQCheckResultDialogs.h"
#include "uTQError.h"
#include "uTQModCommon.h"

using namespace korvel::test;

namespace {

QString u(const char *text) { return QString::fromUtf8(text); }

struct RecordingMessages : IMessageBoxService {
    QList<std::pair<TMessageKind, QString>> shown;
    bool ShowMessage(TMessageKind kind, const QString &, const QString &text) override
    {
        shown.append({kind, text});
        return false;
    }
};

struct ScriptedSavePicker : ISaveFilePicker {
    QStringList answers;
    QList<TSaveFileRequest> requests;
    bool SelectSaveFile(QWidget *, const TSaveFileRequest &request, QString &chosen) override
    {
        requests.append(request);
        if (answers.isEmpty())
            return false;
        chosen = answers.takeFirst();
        return true;
    }
};

// Sends the report to a PDF file instead of asking.
struct PdfReportOutput : IReportOutput {
    QString path;
    TCheckReportParams params;
    bool Run(QWidget *parent, TPrintFormatChkData &report) override
    {
        return TQtReportOutput::RunTo(parent, report, TReportDestination::PdfFile, path);
    }
};

// A picture of the form for a person to look at.
void savePicture(QWidget &form, const char *name)
{
    const QString folder = QStringLiteral(KORVEL_BINARY_DIR) + "/checkresult-report";
    QDir().mkpath(folder);
    QApplication::processEvents();
    form.grab().save(folder + "/" + name);
}

class DataCheckView : public ::testing::Test {
protected:
    void SetUp() override
    {
        messages = std::make_shared<RecordingMessages>();
        SetMessageBoxService(messages);
        SetMessageBoxTitle("KORVEL");
        picker = std::make_shared<ScriptedSavePicker>();
        SetSaveFilePicker(picker);
    }
    void TearDown() override
    {
        SetMessageBoxService(nullptr);
        SetSaveFilePicker(nullptr);
        SetReportOutput(nullptr);
    }
    // The calling order of both callers: checker, product, check list, verification files.
    void open(ICadCheckerPtr checker)
    {
        if (checker)
            form.SetCadChecker(checker);
        form.ProductName = "KORVEL Checker";
        form.ProductVersion = "1.2.0";
        form.OpenCheckList(checkListFixture());
        form.AddCheckResult(indexResultFixture());
        form.AddCheckResult(photoResultFixture());
        form.show();
        QApplication::processEvents();
    }
    void selectNode(QTreeView *view, TCheckTreeModel &model, TCheckTreeNode *node)
    {
        ASSERT_NE(node, nullptr);
        view->setCurrentIndex(model.IndexOf(node));
    }
    bool enabled(const char *name) { return form.Action(name)->isEnabled(); }
    bool visible(const char *name) { return form.Action(name)->isVisible(); }

    std::shared_ptr<RecordingMessages> messages;
    std::shared_ptr<ScriptedSavePicker> picker;
    TTFrmDataCheckView form;
    ScratchDir dir;
};

} // namespace

TEST_F(DataCheckView, OpensWithTheShortViewAndTheSummary)
{
    open(nullptr);
    EXPECT_EQ(form.windowTitle(), u("データチェック結果"));
    EXPECT_EQ(form.size(), QSize(697, 530));
    EXPECT_TRUE(form.ShortTreeView()->isVisible());
    EXPECT_FALSE(form.DetailTreeView()->isVisible());
    EXPECT_EQ(form.ShortTreeView()->model()->rowCount(), 1);
    EXPECT_TRUE(form.ShortTreeView()->isExpanded(form.ShortTree().IndexOf(form.ShortTree().Top(0))));
    EXPECT_EQ(form.DetailTree().Top(0)->Count(), 2);
    EXPECT_EQ(form.Presentation()->GetGridMode(), gmSummary);
    EXPECT_EQ(form.Grid().RowCount(), 11);
    EXPECT_EQ(form.GridView()->columnWidth(1), form.Grid().ColumnWidth(1));
    for (const char *name : {"ActionNextError", "ActionBackError", "ActionJumpError"})
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_FALSE(visible("ActionViewErrRepTree"));
    EXPECT_TRUE(visible("ActionViewXMLTree"));
    EXPECT_FALSE(visible("ActionShowCadFile"));
    EXPECT_EQ(form.BackButtonAction()->objectName(), "ActionBackError");
    EXPECT_EQ(form.Action("ActionNextError")->shortcut(), QKeySequence("Ctrl+N"));
    // Without a checker there is no CAD branch.
    EXPECT_EQ(form.ShortTree().FindTop(u("CADチェック結果")), nullptr);
}

TEST_F(DataCheckView, AGroupNodeListsOnlyItsErrors)
{
    open(nullptr);
    TCheckTreeNode *group = form.ShortTree().Top(0)->Child(0)->Child(1); // ROOT(1)
    selectNode(form.ShortTreeView(), form.ShortTree(), group);
    EXPECT_EQ(form.Presentation()->GetGridMode(), gmErrors);
    EXPECT_EQ(dumpGrid(form.Grid()), QStringList({u("3|版|a|値が不正です。||")}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The top node shows the summary again.
    selectNode(form.ShortTreeView(), form.ShortTree(), form.ShortTree().Top(0));
    EXPECT_EQ(form.Presentation()->GetGridMode(), gmSummary);
}

TEST_F(DataCheckView, StepsThroughErrorsInTheDetailedView)
{
    open(nullptr);
    form.Action("ActionViewXMLTree")->trigger();
    EXPECT_TRUE(form.DetailTreeView()->isVisible());
    EXPECT_TRUE(enabled("ActionNextError"));
    EXPECT_TRUE(visible("ActionViewErrRepTree"));
    EXPECT_FALSE(visible("ActionViewXMLTree"));

    selectNode(form.DetailTreeView(), form.DetailTree(), form.DetailTree().Top(0)->Child(0));
    ASSERT_EQ(dumpGrid(form.Grid()).size(), 3);
    form.Action("ActionJumpError")->trigger();
    EXPECT_EQ(form.DetailTree().Selected()->Text, u("工事名称(1)"));
    EXPECT_EQ(form.XmlMemo()->toPlainText(), u("<工事名称>テスト工事</工事名称>"));
    // The error list stays while element nodes get selected.
    EXPECT_EQ(dumpGrid(form.Grid()).size(), 3);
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
    for (int i = 0; i < 4; ++i)
        form.Action("ActionBackError")->trigger();
    EXPECT_EQ(form.Position()->GetRow(), 1);

    form.Action("ActionViewErrRepTree")->trigger();
    EXPECT_TRUE(form.XmlMemo()->toPlainText().isEmpty());
    EXPECT_TRUE(form.ShortTreeView()->isVisible());
    EXPECT_FALSE(enabled("ActionJumpError"));
}

TEST_F(DataCheckView, CadNodesSwitchTheGridAndTheButtons)
{
    auto checker = sampleCadChecker();
    open(checker);
    TCheckTreeNode *cad = form.ShortTree().FindTop(u("CADチェック結果"));
    ASSERT_NE(cad, nullptr);

    selectNode(form.ShortTreeView(), form.ShortTree(), cad);
    EXPECT_EQ(form.Presentation()->GetGridMode(), gmCadSummary);
    EXPECT_EQ(form.Position()->GetRow(), 1);
    EXPECT_EQ(form.Position()->GetCadFileNo(), 1);
    EXPECT_TRUE(visible("ActionShowCadFile"));
    EXPECT_EQ(form.NextButtonAction()->objectName(), "ActionNextCadError");
    EXPECT_EQ(form.findChild<QToolButton *>("TButBitNext")->actions().size(), 1);
    EXPECT_EQ(form.Action("ActionNextCadError")->shortcut(), QKeySequence("Ctrl+N"));
    EXPECT_TRUE(form.Action("ActionNextError")->shortcut().isEmpty());
    EXPECT_FALSE(enabled("ActionRemoveCadHistory"));

    selectNode(form.ShortTreeView(), form.ShortTree(), cad->Child(1));
    EXPECT_EQ(form.Position()->GetRow(), 2);
    EXPECT_EQ(form.GridView()->currentIndex().row(), 1);
    form.ClickGridRow(3);
    EXPECT_EQ(form.Position()->GetCadFileNo(), 3);
    form.Action("ActionNextCadError")->trigger();
    form.Action("ActionNextCadError")->trigger();
    EXPECT_EQ(form.Position()->GetRow(), 4);

    // Records: check number 1 cannot be removed, later ones can.
    selectNode(form.ShortTreeView(), form.ShortTree(), cad->Child(0)->Child(1));
    EXPECT_EQ(form.Presentation()->GetGridMode(), gmCadRecords);
    EXPECT_EQ(form.Position()->GetRow(), 2);
    EXPECT_EQ(form.Position()->GetCadFileNo(), 1);
    EXPECT_TRUE(enabled("ActionRemoveCadHistory"));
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

TEST_F(DataCheckView, ARecheckRefreshesTheCadBranchAndSelectsAgain)
{
    auto checker = sampleCadChecker();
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
    cad = form.ShortTree().FindTop(u("CADチェック結果"));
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
    EXPECT_TRUE(messages->shown.isEmpty());
}

TEST_F(DataCheckView, RemovingARecordAndItsFailures)
{
    auto checker = sampleCadChecker();
    checker->onRemove = [](int, int checkNo) -> bool {
        if (checkNo == 2)
            throw TQError(QString::fromUtf8("削除できません。"));
        return false;
    };
    open(checker);
    TCheckTreeNode *cad = form.ShortTree().FindTop(u("CADチェック結果"));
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
    EXPECT_EQ(form.ShortTree().FindTop(u("CADチェック結果"))->Child(0)->Count(), 3);
}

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

TEST_F(DataCheckView, ExportsTheCsvFile)
{
    TCadCheckerOptions options;
    options.registryFile = dir.file("registry.ini");
    auto checker = CreateCadChecker(options);
    ASSERT_TRUE(checker->LoadResults(fixturePath("cadcheck/KORVELCHKCADLIST.XML")));
    open(checker);
    const QString path = dir.file("out.csv");
    picker->answers << path;
    form.Action("ActionExport")->trigger();
    ASSERT_EQ(picker->requests.size(), 1);
    EXPECT_EQ(picker->requests[0].defaultName, "CheckReport.CSV");
    EXPECT_EQ(picker->requests[0].nameFilters, QStringList({"CSV (*.csv)"}));
    EXPECT_EQ(readFile(path), readFile(fixturePath("checkresult/CheckReport_cad.csv")));
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_EQ(messages->shown[0].first, TMessageKind::Info);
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

TEST(DataCheckViewer, TheEntryPointsOpenASiteWithCadResultsOnly)
{
    auto messages = std::make_shared<RecordingMessages>();
    SetMessageBoxService(messages);
    QWidget owner;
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
    form->close();
    EXPECT_EQ(form->Presentation(), nullptr);
    viewer.reset();
    EXPECT_EQ(owner.findChild<TTFrmDataCheckView *>(), nullptr);
    // The caller asks the checker afterwards; the viewer changed nothing here.
    EXPECT_FALSE(checker->HasResults());
    SetSaveFilePicker(nullptr);
    SetMessageBoxService(nullptr);
}

TEST(DataCheckViewer, ShowsARequestAndSkipsMissingVerificationFiles)
{
    ScratchDir dir;
    TDataCheckViewerRequest request;
    request.cadChecker = sampleCadChecker();
    request.productName = "KORVEL Checker";
    request.checkListPath = checkListFixture();
    request.checkResults = {indexResultFixture(), dir.file("KORVELCHK_GONE.XML"), photoResultFixture()};
    QStringList seen;
    QTimer::singleShot(0, [&] {
        auto *form = qobject_cast<TTFrmDataCheckView *>(QApplication::activeModalWidget());
        if (!form)
            return;
        for (int i = 0; i < form->DetailTree().Top(0)->Count(); ++i)
            seen << form->DetailTree().Top(0)->Child(i)->Text;
        seen << QString::number(form->ShortTree().TopCount());
        form->Action("ActionCloseWindwo")->trigger();
    });
    EXPECT_EQ(ShowDataCheckViewer(nullptr, request), QDialog::Rejected);
    EXPECT_EQ(seen, QStringList({QString::fromUtf8("工事完成図書(3)"), QString::fromUtf8("写真管理(4)"), "2"}));
}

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

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
