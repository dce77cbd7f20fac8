// The viewer's presentation over fixture check lists, verification files and CAD results: trees,
// grid rows, error lookup, the XML pane and the failures.
#include <gtest/gtest.h>

#include <QDir>

#include "CheckResultTestSupport.h"
#include "uTQDataCheckPresentation.h"
#include "uTCadCheckResults.h"
#include "uTQError.h"

using namespace korvel::test;

namespace {

struct RecordingOwner : IDataCheckViewOwner {
    QList<bool> states;
    void SetRemoveCadHistoryEnabled(bool enabled) override { states.append(enabled); }
};

QString u(const char *text) { return QString::fromUtf8(text); }

// A check list written in CP932 from UTF-8 text.
QString writeCheckList(const ScratchDir &dir, const QString &body, const QString &name = "KORVELCHKLIST.XML")
{
    const QString path = dir.file(name);
    writeFile(path, toCp932("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n" + body));
    return path;
}

class Presentation : public ::testing::Test {
protected:
    void open(const QString &path = checkListFixture())
    {
        p.SetCheckListPath(path);
        p.BuildTrees(shortTree, detailTree);
    }
    void openWithResults()
    {
        open();
        p.LoadCheckResult(indexResultFixture(), detailTree);
        p.LoadCheckResult(photoResultFixture(), detailTree);
    }

    RecordingOwner owner;
    TDataCheckPresentation p{&owner};
    TCheckTreeModel shortTree;
    TCheckTreeModel detailTree;
    TCheckGridModel grid;
};

} // namespace

TEST_F(Presentation, BuildsTheShortTreeByManagementItemAndGroup)
{
    open();
    EXPECT_EQ(dumpTree(shortTree), QStringList({
                                       u("簡易表示チェック結果(テスト工事) [0] {0}"),
                                       u("  工事完成図書(3) [2] {1}"),
                                       u("    基礎情報(2) [4] {2}"),
                                       u("    ROOT(1) [4] {3}"),
                                       u("  図面管理(0) [1] {4}"),
                                       u("  写真管理(2) [2] {5}"),
                                       u("    写真情報(2) [4] {6}"),
                                   }));
    EXPECT_EQ(dumpTree(detailTree), QStringList({u("詳細表示チェック結果(テスト工事) [0] {0}")}));
    EXPECT_EQ(p.GetWorkName(), u("テスト工事"));
    EXPECT_EQ(p.GetWorkCode(), "K-001");
    EXPECT_EQ(p.GetWorkNameTitle(), u("工事名称"));
    EXPECT_EQ(p.GetWorkCodeTitle(), u("工事番号"));
    EXPECT_EQ(p.GetCheckListRoot().NodeName(), "verification");
    EXPECT_TRUE(shortTree.Top(0)->Expanded);
    EXPECT_TRUE(shortTree.Top(0)->Child(0)->Expanded);
    EXPECT_EQ(shortTree.Selected(), shortTree.Top(0));
    EXPECT_EQ(detailTree.Selected(), detailTree.Top(0));
    // The data objects: the root without an error list, management items with "e", groups with a
    // predicate on "gp".
    ASSERT_EQ(p.ItemCount(), 7);
    EXPECT_TRUE(p.GetItem(0)->GetXPath().isEmpty());
    EXPECT_EQ(p.GetItem(1)->GetXPath(), "e");
    EXPECT_EQ(p.GetItem(1)->GetNode().GetAttribute("m"), u("工事完成図書"));
}

TEST_F(Presentation, CaptionsWithoutWorkNameStayBareAndTitlesDefault)
{
    ScratchDir dir;
    open(writeCheckList(dir, "<verification d=\"2024-03-05\"><manage m=\"M\"/></verification>"));
    EXPECT_EQ(shortTree.Top(0)->Text, u("簡易表示チェック結果"));
    EXPECT_EQ(detailTree.Top(0)->Text, u("詳細表示チェック結果"));
    EXPECT_EQ(p.GetWorkNameTitle(), u("名　称"));
    EXPECT_EQ(p.GetWorkCodeTitle(), u("コード"));
    EXPECT_EQ(dumpTree(shortTree).at(1), "  M(0) [1] {1}");
}

TEST_F(Presentation, RefusesAMissingCheckListAndASecondLoad)
{
    ScratchDir dir;
    p.SetCheckListPath(dir.file("KORVELCHKLIST.XML"));
    try {
        p.BuildTrees(shortTree, detailTree);
        FAIL() << "no error";
    } catch (const TQError &e) {
        EXPECT_EQ(e.Message(), u("エラーリストファイルパスが不正です。"));
    }
    EXPECT_EQ(shortTree.TopCount(), 0);

    open();
    try {
        p.BuildTrees(shortTree, detailTree);
        FAIL() << "no error";
    } catch (const TQError &e) {
        EXPECT_EQ(e.Message(), u("既にXMLは設定されています。"));
    }
    EXPECT_EQ(shortTree.TopCount(), 1);
}

TEST_F(Presentation, AnEntryWithoutAManagementItemIsShownByItsFile)
{
    // A delivered file the import did not take in is listed by its file alone, with its reason.
    ScratchDir dir;
    open(writeCheckList(dir, u("<verification n=\"W\"><manage m=\"写真管理\" file=\"PHOTO\\PHOTO.XML\"/>"
                               "<manage file=\"PHOTO\\PIC\\GONE.JPG\"><e name=\"GONE.JPG\" value=\"/m/PHOTO/PIC/GONE.JPG\""
                               " chk=\"取込み確認\" msg=\"リンク先が無いリンクは読み飛ばしました。\"/></manage></verification>")));
    EXPECT_EQ(dumpTree(shortTree), QStringList({
                                       u("簡易表示チェック結果(W) [0] {0}"),
                                       u("  写真管理(0) [1] {1}"),
                                       u("  PHOTO\\PIC\\GONE.JPG(1) [2] {2}"),
                                       u("    (1) [4] {3}"),
                                   }));
    p.ShowSummary(grid);
    EXPECT_TRUE(dumpGrid(grid).contains(u("PHOTO\\PIC\\GONE.JPG|||"))) << dumpGrid(grid).join("\n").toStdString();
}

TEST_F(Presentation, ALongCheckListIsGroupedByFolderInClosedNodes)
{
    // One entry more than a flat list holds, in two folders taking turns; every third has an error.
    ScratchDir dir;
    QString body = "<verification n=\"W\">";
    const int entries = kFlatCheckListEntries + 1;
    for (int i = 1; i <= entries; ++i) {
        body += QString("<manage file=\"PHOTO\\%1\\P%2.JPG\">").arg(i % 2 ? "PIC" : "DRA").arg(i);
        if (i % 3 == 0)
            body += "<e gp=\"F\"/>";
        body += "</manage>";
    }
    open(writeCheckList(dir, body + "</verification>"));
    ASSERT_EQ(shortTree.TopCount(), 1);
    const TCheckTreeNode *top = shortTree.Top(0);
    ASSERT_EQ(top->Count(), 2);
    // 501 entries of odd numbers (167 of them multiples of 3), 500 of even ones (166).
    EXPECT_EQ(top->Child(0)->Text, u("PHOTO\\PIC\\ 501件(167)"));
    EXPECT_EQ(top->Child(1)->Text, u("PHOTO\\DRA\\ 500件(166)"));
    EXPECT_EQ(top->Child(0)->Count(), 501);
    EXPECT_EQ(top->Child(1)->Count(), 500);
    EXPECT_FALSE(top->Child(0)->Expanded);
    EXPECT_TRUE(top->Expanded);
    // The entries keep their rows, names, error groups and item data under their folder.
    const TCheckTreeNode *third = top->Child(0)->Child(1);
    EXPECT_EQ(third->Text, u("PHOTO\\PIC\\P3.JPG(1)"));
    EXPECT_EQ(third->Index(), 1);
    EXPECT_EQ(shortTree.IndexOf(third).row(), 1);
    EXPECT_EQ(shortTree.parent(shortTree.IndexOf(third)), shortTree.IndexOf(top->Child(0)));
    ASSERT_EQ(third->Count(), 1);
    EXPECT_EQ(p.GetItem(third->Data)->GetNode().GetAttribute("file"), u("PHOTO\\PIC\\P3.JPG"));
    p.ShowErrors(grid, third->Child(0)->Data);
    EXPECT_EQ(grid.RowCount(), 2);
    // A folder node has no error list of its own.
    EXPECT_EQ(top->Child(0)->Data, -1);
    // A list one entry shorter stays flat.
    ScratchDir flat;
    QString shortBody = "<verification n=\"W\">";
    for (int i = 1; i < entries; ++i)
        shortBody += QString("<manage file=\"PHOTO\\PIC\\P%1.JPG\"/>").arg(i);
    TDataCheckPresentation q;
    TCheckTreeModel flatShort, flatDetail;
    q.SetCheckListPath(writeCheckList(flat, shortBody + "</verification>"));
    q.BuildTrees(flatShort, flatDetail);
    EXPECT_EQ(flatShort.Top(0)->Count(), kFlatCheckListEntries);
}

TEST(CheckTree, NodesKnowTheirRowsAfterInsertsAndRemovals)
{
    TCheckTreeModel tree;
    TCheckTreeNode *b = tree.AddTop("b", 0, 0, false);
    TCheckTreeNode *c = tree.AddTop("c", 0, 0, false);
    TCheckTreeNode *a = tree.AddTop("a", 0, 0, true);
    tree.BeginBuild();
    TCheckTreeNode *d = tree.AddTop("d", 0, 0, false);
    TCheckTreeNode *child = tree.AddChild(d, "x", 0, 0);
    tree.Expand(d);
    tree.EndBuild();
    for (auto [node, row] : {std::pair{a, 0}, std::pair{b, 1}, std::pair{c, 2}, std::pair{d, 3}}) {
        EXPECT_EQ(node->Index(), row) << node->Text.toStdString();
        EXPECT_EQ(tree.IndexOf(node).row(), row);
        EXPECT_EQ(tree.index(row, 0).internalPointer(), node);
    }
    EXPECT_EQ(child->Index(), 0);
    EXPECT_TRUE(d->Expanded);
    tree.Remove(b);
    EXPECT_EQ(c->Index(), 1);
    EXPECT_EQ(d->Index(), 2);
    EXPECT_EQ(tree.IndexOf(d).row(), 2);
}

TEST_F(Presentation, ABrokenCheckListRaisesAPlainError)
{
    ScratchDir dir;
    const QString path = dir.file("KORVELCHKLIST.XML");
    writeFile(path, "<verification><manage></verification>");
    p.SetCheckListPath(path);
    EXPECT_THROW(p.BuildTrees(shortTree, detailTree), TQError);
}

TEST_F(Presentation, SummaryListsGroupsAndTotals)
{
    open();
    p.ShowSummary(grid);
    EXPECT_EQ(p.GetGridMode(), gmSummary);
    EXPECT_EQ(headerOf(grid), QStringList({u("管理項目"), u("区分"), u("エラー数"), u("エラー数合計")}));
    EXPECT_EQ(dumpGrid(grid), QStringList({
                                  u("工事完成図書|||"),
                                  u("|基礎情報|2|"),
                                  u("|ROOT|1|"),
                                  u("|||3"),
                                  u("図面管理|||"),
                                  u("|||0"),
                                  u("写真管理|||"),
                                  u("|写真情報|2|"),
                                  u("|||2"),
                                  u("|||"),
                              }));
    EXPECT_EQ(grid.ColumnAlignment(2), Qt::AlignRight);
    EXPECT_EQ(owner.states.last(), false);
}

TEST_F(Presentation, ErrorListsFollowTheSelectedNode)
{
    open();
    // A group node lists only its own errors; the management item all of its errors.
    p.ShowErrors(grid, 2);
    EXPECT_EQ(p.GetGridMode(), gmErrors);
    EXPECT_EQ(headerOf(grid), QStringList({"No", u("項目名"), u("内容"), u("エラー内容"), u("エラー要因"), u("修正候補")}));
    EXPECT_EQ(dumpGrid(grid), QStringList({u("1|工事名称|テスト工事|文字数が多すぎます。|文字数超過|短くして下さい。"),
                                           u("2|発注者コード||必須項目です。値を入力して下さい。||")}));
    p.ShowErrors(grid, 1);
    EXPECT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(grid.Cell(0, 3), "3");
    // A management item without errors leaves the single empty row.
    p.ShowErrors(grid, 4);
    EXPECT_EQ(dumpGrid(grid), QStringList({"|||||"}));
    // A node without an error list changes the mode only.
    p.ShowSummary(grid);
    p.ShowErrors(grid, 0);
    EXPECT_EQ(p.GetGridMode(), gmErrors);
    EXPECT_EQ(grid.Cell(0, 1), u("工事完成図書"));
}

TEST_F(Presentation, GroupsIgnoreLetterCaseAndListWhatTheyCount)
{
    ScratchDir dir;
    open(writeCheckList(dir, "<verification><manage m=\"M\">"
                             "<e eid=\"1\" gp=\"Photo\"/><e eid=\"2\" gp=\"PHOTO\"/><e eid=\"3\"/>"
                             "<e eid=\"4\" gp='a\"b&apos;c'/><e eid=\"5\" gp=\"photo\"/>"
                             "</manage></verification>"));
    EXPECT_EQ(dumpTree(shortTree), QStringList({u("簡易表示チェック結果 [0] {0}"), "  M(5) [2] {1}",
                                                "    Photo(3) [4] {2}", "    (1) [4] {3}",
                                                "    a\"b'c(1) [4] {4}"}));
    const QList<std::pair<int, QStringList>> cases{{2, {"1", "2", "5"}}, {3, {"3"}}, {4, {"4"}}};
    for (const auto &[index, eids] : cases) {
        p.ShowErrors(grid, index);
        QStringList got;
        for (int r = 1; r < grid.RowCount(); ++r)
            got << grid.Cell(0, r);
        EXPECT_EQ(got, eids) << "group item " << index;
    }
}

TEST_F(Presentation, VerificationFilesBuildTheDetailedTree)
{
    openWithResults();
    EXPECT_EQ(dumpTree(detailTree), QStringList({
                                        u("詳細表示チェック結果(テスト工事) [0] {0}"),
                                        u("  工事完成図書(3) [2] {7}"),
                                        u("    基礎情報 [3] {8}"),
                                        u("      工事名称(1) [4] {9}"),
                                        u("      発注者コード(1) [4] {10}"),
                                        u("      工期 [3] {11}"),
                                        u("        開始日 [3] {12}"),
                                        u("  写真管理(4) [2] {13}"),
                                        u("    写真情報 [3] {14}"),
                                        u("      写真タイトル(2) [4] {15}"),
                                        u("      撮影年月日(2) [4] {16}"),
                                    }));
    // The file node lists every error of the file.
    p.ShowErrors(grid, 13);
    QStringList eids;
    for (int r = 1; r < grid.RowCount(); ++r)
        eids << grid.Cell(0, r);
    EXPECT_EQ(eids, QStringList({"4", "007", "5", "1"}));
}

TEST_F(Presentation, AVerificationFileWithoutInfoIsNamedByItsRoot)
{
    ScratchDir dir;
    open();
    const QString path = dir.file("KORVELCHK_X.XML");
    writeFile(path, "<?xml version=\"1.0\"?><root><a/></root>");
    p.LoadCheckResult(path, detailTree);
    EXPECT_EQ(dumpTree(detailTree).mid(1), QStringList({"  root(0) [1] {7}", "    a [3] {8}"}));
}

TEST_F(Presentation, ErrorIdsLeadToTheirElementNodes)
{
    openWithResults();
    struct Case {
        int id;
        int expected;
    };
    // 1 is in both files: the first file added wins. "007" is never found as 7; an error on the
    // root element has no element node.
    for (const Case &c : {Case{1, 9}, Case{2, 10}, Case{4, 15}, Case{5, 16}, Case{7, -1}, Case{3, -1}, Case{99, -1}}) {
        detailTree.Select(detailTree.Top(0));
        EXPECT_EQ(p.SelectErrorNode(c.id), c.expected) << "error " << c.id;
        if (c.expected >= 0)
            EXPECT_EQ(detailTree.Selected()->Data, c.expected);
        else
            EXPECT_EQ(detailTree.Selected(), detailTree.Top(0));
    }
}

TEST_F(Presentation, ElementXmlLeavesOutErrorsAndCheckAttributes)
{
    openWithResults();
    QString memo = "old";
    ASSERT_TRUE(p.ShowElementXml(memo, 11));
    EXPECT_EQ(memo, u("<工期>\n  <開始日 暦=\"西暦\">2004-04-01</開始日>\n</工期>"));
    ASSERT_TRUE(p.ShowElementXml(memo, 9));
    EXPECT_EQ(memo, u("<工事名称>テスト工事</工事名称>"));
    // Nodes with an error list and unknown indices leave the memo as it was.
    memo = "old";
    EXPECT_FALSE(p.ShowElementXml(memo, 13));
    EXPECT_FALSE(p.ShowElementXml(memo, 99));
    EXPECT_EQ(memo, "old");
}

TEST_F(Presentation, CadResultsGetTheirOwnBranchInBothTrees)
{
    auto checker = sampleCadChecker();
    p.SetCadChecker(checker);
    open();
    const QStringList cad{
        u("CADチェック結果 [0] {0}"),
        u("  D0001.P21(3) [6] {1}"),
        u("    検査条件 取込時(12) [8] {1}"),
        u("    検査条件2(7) [8] {2}"),
        u("    検査条件3(3) [8] {3}"),
        u("  D0002.P21(0) [5] {2}"),
        u("  (未チェック) D0003.SFC() [7] {3}"),
        u("  (チェック対象外ファイル) D0004.DWG() [7] {4}"),
    };
    EXPECT_EQ(dumpTree(shortTree).mid(7), cad);
    EXPECT_EQ(dumpTree(detailTree).mid(1), cad);
    EXPECT_TRUE(shortTree.Top(1)->Expanded);
}

TEST_F(Presentation, ACheckerSetAfterLoadingAddsNoBranch)
{
    open();
    p.SetCadChecker(sampleCadChecker());
    EXPECT_EQ(shortTree.TopCount(), 1);
    EXPECT_EQ(detailTree.TopCount(), 1);
    p.RefreshCadNodes(shortTree, detailTree);
    EXPECT_EQ(shortTree.TopCount(), 1);
    // A site with CAD results only gets the branch explicitly.
    p.AddCadNodes(shortTree, detailTree);
    EXPECT_EQ(shortTree.Top(1)->Text, u("CADチェック結果"));
    EXPECT_EQ(detailTree.Top(1)->Count(), 4);
    p.AddCadNodes(shortTree, detailTree);
    EXPECT_EQ(shortTree.TopCount(), 2);
}

TEST_F(Presentation, CadGridsListFilesAndRecords)
{
    p.SetCadChecker(sampleCadChecker());
    open();
    p.ShowCadSummary(grid);
    EXPECT_EQ(p.GetGridMode(), gmCadSummary);
    EXPECT_EQ(grid.ColCount(), 9);
    EXPECT_EQ(dumpGrid(grid), QStringList({u("1|図面|D0001.P21|3|0|0|2||5"), u("2|図面|D0002.P21|0|0|0|2||5"),
                                           u("3|図面|(未チェック) D0003.SFC||||||"),
                                           u("5|図面|(チェック対象外ファイル) D0004.DWG||||||")}));
    p.ShowCadFileDetail(grid, 1);
    EXPECT_EQ(p.GetGridMode(), gmCadRecords);
    EXPECT_EQ(headerOf(grid), QStringList({u("検査 No"), u("エラー総数"), u("用紙"), u("輪郭と余白"), u("線種と線厚"),
                                           u("文字"), u("レイヤー")}));
    EXPECT_EQ(dumpGrid(grid), QStringList({"1|12|1|0|2||5", "2|7|1|0|2||5", "3|3|0|0|2||5"}));
    p.ShowCadFileDetail(grid, 42);
    EXPECT_EQ(dumpGrid(grid), QStringList({"||||||"}));
    // Only the record grid allows removing a record.
    EXPECT_EQ(owner.states.mid(owner.states.size() - 3), QList<bool>({false, true, true}));
    p.ShowSummary(grid);
    EXPECT_FALSE(owner.states.last());
}

TEST_F(Presentation, RefreshRebuildsTheCadBranches)
{
    auto checker = sampleCadChecker();
    p.SetCadChecker(checker);
    open();
    checker->files.removeLast();
    TCadFilePtr first = checker->files.first().second;
    first->SetCurrentValues(cadRecord(-1, "1"));
    first->AddRecord({}, {});
    p.RefreshCadNodes(shortTree, detailTree);
    for (TCheckTreeModel *tree : {&shortTree, &detailTree}) {
        TCheckTreeNode *cad = tree->FindTop(u("CADチェック結果"));
        ASSERT_NE(cad, nullptr);
        EXPECT_EQ(cad->Count(), 3);
        EXPECT_EQ(cad->Child(0)->Text, "D0001.P21(1)");
        EXPECT_EQ(cad->Child(0)->Count(), 4);
        EXPECT_EQ(cad->Child(0)->Child(3)->Text, u("検査条件4(1)"));
        EXPECT_EQ(tree->Top(tree->TopCount() - 1), cad);
    }
}

TEST_F(Presentation, ReadsTheCadResultDocument)
{
    ScratchDir dir;
    TCadCheckerOptions options;
    options.registryFile = dir.file("registry.ini");
    auto checker = CreateCadChecker(options);
    ASSERT_TRUE(checker->LoadResults(fixturePath("cadcheck/KORVELCHKCADLIST.XML")));
    p.SetCadChecker(checker);
    open();
    EXPECT_EQ(dumpTree(detailTree).mid(1),
              QStringList({u("CADチェック結果 [0] {0}"), "  a.p21(0) [5] {1}", u("    検査条件 取込時(12) [8] {1}"),
                           u("    検査条件2(0) [8] {2}"), u("  (チェック対象外ファイル) b.dwg() [7] {2}")}));
}

TEST(CheckGrid, FillsTheFreshRowFirstAndWidensColumns)
{
    TCheckGridModel grid;
    grid.Reset({{"A", 20, Qt::AlignLeft}, {"B", 100, Qt::AlignRight}});
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_TRUE(grid.IsFresh());
    grid.AddRow({"x", "y"});
    EXPECT_EQ(grid.RowCount(), 2);
    grid.AddRow({QString::fromUtf8("全角"), "z"});
    EXPECT_EQ(grid.RowCount(), 3);
    // Two full-width characters plus two ideographic spaces: 4 x 12 pixels.
    EXPECT_EQ(grid.ColumnWidth(0), 48);
    EXPECT_EQ(grid.ColumnWidth(1), 100);
    EXPECT_EQ(grid.Cell(1, 0), "B");
    EXPECT_EQ(grid.Cell(0, 2), QString::fromUtf8("全角"));
    EXPECT_EQ(grid.Cell(5, 5), QString());
    grid.Reset({{"C", 10, Qt::AlignLeft}});
    EXPECT_EQ(grid.ColumnWidth(0), 10);
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Cell(0, 1), QString());
}

TEST(CheckGrid, RowsAddedAtOnceMatchRowsAddedOneByOne)
{
    // Many rows added at once keep their order and widen a column to its widest text, as one by
    // one does, though only the longest texts are measured.
    QList<QStringList> rows;
    for (int i = 0; i < 500; ++i)
        rows.append({QString(i % 7 + 1, QChar('x')), QString::number(i)});
    rows.insert(250, {QString::fromUtf8("全角全角全角全角全角全角"), "w"});
    TCheckGridModel one, all;
    for (TCheckGridModel *g : {&one, &all})
        g->Reset({{"A", 20, Qt::AlignLeft}, {"B", 10, Qt::AlignRight}});
    for (const QStringList &row : rows)
        one.AddRow(row);
    all.AddRows(rows);
    EXPECT_EQ(dumpGrid(all), dumpGrid(one));
    EXPECT_EQ(all.ColumnWidth(0), one.ColumnWidth(0));
    EXPECT_EQ(all.ColumnWidth(1), one.ColumnWidth(1));
    EXPECT_EQ(all.ColumnWidth(0), 12 * 14);
}

// The data check writes its own check lists and verification files: the viewer reads the ones
// the data check's tests keep, and finds every error that lies below a root element.
TEST(DataCheckOutput, TheViewerReadsTheDataChecksFiles)
{
    const QDir folder(fixturePath("datacheck/golden"));
    // The files are kept in the repository (the data check's tests compare their output with
    // them): without them the viewer went unchecked, which is a failure.
    ASSERT_TRUE(folder.exists("KORVELCHKLIST.XML")) << "no check list of the data check in " << folder.path().toStdString();
    TDataCheckPresentation p;
    TCheckTreeModel shortTree, detailTree;
    p.SetCheckListPath(folder.filePath("KORVELCHKLIST.XML"));
    ASSERT_NO_THROW(p.BuildTrees(shortTree, detailTree));
    const QList<TDomNode> manages = p.GetCheckListRoot().ChildElements("manage");
    ASSERT_FALSE(manages.isEmpty());
    EXPECT_EQ(shortTree.Top(0)->Count(), manages.size());
    EXPECT_EQ(shortTree.Top(0)->Child(0)->Text,
              manages.first().GetAttribute("m") + "(" + QString::number(manages.first().ChildElements().size()) + ")");

    const QStringList results = folder.entryList({"KORVELCHK_*"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(results.isEmpty());
    for (const QString &name : results) {
        ASSERT_NO_THROW(p.LoadCheckResult(folder.filePath(name), detailTree)) << name.toStdString();
        TCustomXmlDocument doc;
        doc.LoadFromFile(folder.filePath(name));
        const TDomNode root = doc.DocumentElement();
        for (const TDomNode &e : root.SelectNodes("//e").Nodes()) {
            int id = 0;
            if (e.ParentNode() == root || !ParseStrictInt(e.GetAttribute("eid"), id))
                continue;
            const int index = p.SelectErrorNode(id);
            ASSERT_GE(index, 0) << name.toStdString() << " error " << id;
            EXPECT_EQ(p.GetItem(index)->GetNode().NodeName(), e.ParentNode().NodeName());
        }
    }
    EXPECT_EQ(detailTree.Top(0)->Count(), results.size());
}
