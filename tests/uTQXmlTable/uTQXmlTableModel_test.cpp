// The table model over a management document: layout of a definition, cell roles, joined areas,
// tab order, edits written into the nodes, repeated elements added and removed, default elements.
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQXml.h"
#include "uTQXmlEditNodes.h"
#include "uTQXmlTableModel.h"

#include <gtest/gtest.h>

using namespace korvel::test;

namespace {

// Each test gets a fresh copy of the fixture WORKINFO.XML and GRID.XTR, and a model bound to that
// same document object, so whatever setData writes can be read straight from doc's nodes.
class TableModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc = std::make_shared<TQXmlDocument>();
        doc->LoadFromFile(fixturePath("xmltable/WORKINFO.XML"));
        // The mapping is loaded once per test and passed to every ReadTableDefinition call in
        // build.
        mapping = TXtrMapping::LoadFromFile(fixturePath("xmltable/xmledit/GRID.XTR"));
        model.SetDocument(doc);
    }
    // Rebuilding on the same model replaces the previous layout; the default-element test relies
    // on building T3.XML several times over one document.
    void build(const QString &name)
    {
        model.BuildGrid(ReadTableDefinition(fixturePath("xmltable/xmledit/" + name), mapping));
    }
    QString text(int r, int c) { return model.data(model.index(r, c)).toString(); }
    // Reads the first match from the document root; for an element whose child is a CDATA section,
    // SelectNth yields that section, so the element's text comes back.
    QString value(const QString &xpath) { return BoundNodeValue(SelectNth(doc->DocumentNode(), xpath, 0)); }

    std::shared_ptr<TQXmlDocument> doc;
    TXtrMapping mapping;
    TQXmlTableModel model;
};

} // namespace

TEST_F(TableModel, LaysOutCellsWithTheirBindingsAndLook)
{
    build("T1.XML");
    // Rows of 3, 4 and 3 cells: the widest row gives the column count, plus one.
    EXPECT_EQ(model.rowCount(), 3);
    // The widest row has 4 cells, so 4 + 1 = 5 columns.
    EXPECT_EQ(model.columnCount(), 5);
    EXPECT_EQ(text(0, 0), QStringLiteral("路線名"));
    EXPECT_EQ(text(0, 1), QStringLiteral("国道99号"));
    EXPECT_EQ(text(1, 1), QStringLiteral("一般国道"));
    EXPECT_EQ(text(2, 1), QStringLiteral("一行目\n二行目")); // the CDATA child of the element
    EXPECT_EQ(text(2, 2), QStringLiteral("未設定\n二行"));   // "ne", trimmed, "\n" a line break
    // Exactly one binding in T1 fails to resolve, and its path is quoted in the message.
    EXPECT_EQ(model.MissingPathMessages(), QStringList{QStringLiteral("指定の要素はありません。(road/@nothing)")});

    const QModelIndex label = model.index(0, 0);
    EXPECT_TRUE(model.data(label, TQXmlTableModel::LabelRole).toBool());
    EXPECT_EQ(model.data(label, TQXmlTableModel::BackgroundRole).toString(), QStringLiteral("#ff0000"));
    EXPECT_EQ(model.data(label, TQXmlTableModel::ForegroundRole).toString(), QString());
    EXPECT_EQ(model.data(label, Qt::TextAlignmentRole).toInt(), int(Qt::AlignHCenter | Qt::AlignVCenter));
    EXPECT_EQ(model.data(label, Qt::StatusTipRole).toString(), QStringLiteral("見出し"));
    // Labels are enabled only, so they can be neither selected nor edited.
    EXPECT_EQ(model.flags(label), Qt::ItemIsEnabled);
    const QModelIndex month = model.index(1, 3);
    EXPECT_EQ(model.data(month, TQXmlTableModel::ForegroundRole).toString(), QStringLiteral("#0000ff"));
    EXPECT_EQ(model.data(month, TQXmlTableModel::BackgroundRole).toString(), QString());
    EXPECT_EQ(model.data(month, TQXmlTableModel::InputKindRole).toInt(), int(TXmlCellKind::YearMonth));
    EXPECT_EQ(model.data(month, TQXmlTableModel::ImeModeRole).toInt(), int(TImeMode::Alpha));
    EXPECT_EQ(model.data(model.index(0, 1), TQXmlTableModel::ImeModeRole).toInt(), int(TImeMode::Hira));
    EXPECT_TRUE(model.flags(month) & Qt::ItemIsEditable);
    // A list cell's empty choice is a full-width blank.
    EXPECT_EQ(model.data(model.index(1, 1), TQXmlTableModel::ChoicesRole).toStringList(),
              (QStringList{QStringLiteral("　"), "一般国道", "市町村道"}));
    // The column past the definition has no style.
    EXPECT_FALSE(model.data(model.index(0, 4), TQXmlTableModel::HasStyleRole).toBool());
    EXPECT_FALSE(model.data(model.index(0, 4)).isValid());
    EXPECT_EQ(model.RowHeight(0), 30);
    // The fixture's second row gives height 0, unlike the first row's 30.
    EXPECT_EQ(model.RowHeight(1), 0);
    EXPECT_EQ(model.ColumnWidth(1), 150);
}

TEST_F(TableModel, JoinedCellsFormOneArea)
{
    build("T1.XML");
    // (0,1) joins right, (0,2) joins left: one area of two cells with (0,1) as its origin.
    EXPECT_EQ(model.JoinedOrigin(model.index(0, 2)), model.index(0, 1));
    // QRect takes column, row, width, height: columns 1 and 2 of row 0.
    EXPECT_EQ(model.JoinedArea(model.index(0, 2)), QRect(1, 0, 2, 1));
    // An unjoined cell is its own one-cell area.
    EXPECT_EQ(model.JoinedArea(model.index(1, 1)), QRect(1, 1, 1, 1));
    // Only areas of more than one cell are listed, so (1,1) does not appear.
    EXPECT_EQ(model.JoinedAreas(), QList<QRect>{QRect(1, 0, 2, 1)});
}

TEST_F(TableModel, TabOrderVisitsInputCellsAndWraps)
{
    build("T1.XML");
    EXPECT_EQ(model.TabCount(), 6);
    EXPECT_EQ(model.TabCell(1), model.index(0, 1));
    EXPECT_EQ(model.TabCell(4), model.index(1, 3));
    // NextTabCell and PreviousTabCell take a tab number, not an index, and wrap at both ends.
    EXPECT_EQ(model.NextTabCell(6), model.index(0, 1));     // last -> first
    EXPECT_EQ(model.PreviousTabCell(1), model.index(2, 2)); // first -> last
    // FindTabCell wraps numbers outside 1..6 as well: 7 gives the first cell and 0 the last.
    EXPECT_EQ(model.FindTabCell(7), model.index(0, 1));
    EXPECT_EQ(model.FindTabCell(0), model.index(2, 2));
}

// T2 repeats its check row once per check element, and each copy takes the next pair of tab
// numbers.
TEST_F(TableModel, RepeatedRowsRepeatWithFollowingTabNumbers)
{
    build("T2.XML");
    ASSERT_EQ(model.rowCount(), 5); // header, three checks, last row
    EXPECT_EQ(model.columnCount(), 3);
    for (int i = 0; i < 3; ++i) {
        // Copy i gets 1 + 2i and 2 + 2i, so the three copies use 1 to 6.
        EXPECT_EQ(model.data(model.index(1 + i, 0), TQXmlTableModel::TabNumberRole).toInt(), 1 + 2 * i);
        EXPECT_EQ(model.data(model.index(1 + i, 1), TQXmlTableModel::TabNumberRole).toInt(), 2 + 2 * i);
        EXPECT_TRUE(model.data(model.index(1 + i, 0), TQXmlTableModel::RepeatedRole).toBool());
    }
    EXPECT_EQ(text(2, 0), QStringLiteral("2021/4/1"));
    EXPECT_EQ(text(3, 1), QStringLiteral("要補修"));
    // The row after the copies continues at 7, after the six numbers the copies use.
    EXPECT_EQ(model.data(model.index(4, 0), TQXmlTableModel::TabNumberRole).toInt(), 7);
    EXPECT_FALSE(model.data(model.index(4, 0), TQXmlTableModel::RepeatedRole).toBool());
    EXPECT_TRUE(model.CanAddElement());
    EXPECT_EQ(model.AddCaption(), QStringLiteral("点検の追加"));
}

// The definition is built by hand here so that labels can be given tab numbers, which the fixture
// definitions do not do.
TEST_F(TableModel, LabelsWithATabNumberNeitherTakePartNorShiftTheNumbers)
{
    const auto col = [](int tab, bool fix, const char *xpath) {
        TXmlTableCol c;
        c.tab = tab;
        c.fix = fix;
        c.xpath = QString::fromUtf8(xpath);
        return c;
    };
    // Each repeated copy: an input (1), a label that carries a tab number (2), an input (3), a
    // label (4); then a row with an input (5) and a label (6).
    TXmlTableDef def;
    def.contentsXPath = QStringLiteral("site/ledger");
    TXmlTableRow repeated;
    repeated.rows = QStringLiteral("check");
    // Columns with fix set and no xpath are labels; their tab numbers 2 and 4 are ignored.
    repeated.cols = {col(1, false, "check/@date"), col(2, true, ""), col(3, false, "check/@result"), col(4, true, "")};
    TXmlTableRow last;
    last.cols = {col(5, false, "road/@name"), col(6, true, "")};
    def.rows = {repeated, last};
    model.BuildGrid(def);
    // Three copies for the fixture's three check elements, plus the last row.
    ASSERT_EQ(model.rowCount(), 4);

    const auto number = [this](int r, int c) { return model.data(model.index(r, c), TQXmlTableModel::TabNumberRole).toInt(); };
    for (int i = 0; i < 3; ++i) {
        // The step between copies is 3, the highest input number in a copy, not 4: copy 0 gives 1
        // and 3, copy 1 gives 4 and 6, copy 2 gives 7 and 9.
        EXPECT_EQ(number(i, 0), 1 + 3 * i) << i;
        EXPECT_LE(number(i, 1), 0) << i;
        EXPECT_EQ(number(i, 2), 3 + 3 * i) << i;
        EXPECT_LE(number(i, 3), 0) << i;
    }
    // The last row's input 5 moves by two extra copies of 3: 5 + 6 = 11.
    EXPECT_EQ(number(3, 0), 11);
    EXPECT_LE(number(3, 1), 0);
    // Every input cell is visited once, in order, and only input cells.
    QList<QModelIndex> visited;
    QModelIndex at = model.TabCell(1);
    // The bound of 7 ends the walk even if the chain fails to wrap.
    for (int k = 0; k < 7 && at.isValid(); ++k) {
        visited.append(at);
        at = model.NextTabCell(model.data(at, TQXmlTableModel::TabNumberRole).toInt());
    }
    EXPECT_EQ(visited, QList<QModelIndex>({model.index(0, 0), model.index(0, 2), model.index(1, 0), model.index(1, 2),
                                           model.index(2, 0), model.index(2, 2), model.index(3, 0)}));
    // The seventh step wraps back to the first input cell.
    EXPECT_EQ(at, model.index(0, 0));
    // Six inputs in the copies plus one in the last row.
    EXPECT_EQ(model.TabCount(), 7);
}

TEST_F(TableModel, EditsGoIntoTheBoundNodes)
{
    build("T1.XML");
    // These count signals; a rise in modified shows when the model's modified flag changed.
    int modified = 0, changed = 0;
    QObject::connect(&model, &TQXmlTableModel::modifiedChanged, [&modified] { ++modified; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&changed] { ++changed; });

    // The same text again changes nothing.
    EXPECT_TRUE(model.setData(model.index(2, 1), QStringLiteral("一行目\n二行目")));
    // Writing the same text an element already holds leaves the model unmodified.
    EXPECT_FALSE(model.IsModified());

    const struct {
        int row, column;
        QString input;
        QString xpath;
        QString stored;
    } edits[] = {
        {0, 1, "国道100号 & 支線", "site/ledger/road/@name", "国道100号 & 支線"},
        {1, 1, "  市町村道 ", "site/ledger/road/@kind", "市町村道"},        // list: ASCII blanks trimmed
        {1, 3, "2005/8", "site/ledger/road/@month", "2005/8"},
        {2, 1, "三行目\n四行目", "site/ledger/road/note", "三行目\n四行目"}, // the CDATA section
    };
    for (const auto &e : edits) {
        EXPECT_TRUE(model.setData(model.index(e.row, e.column), e.input)) << e.xpath.toStdString();
        EXPECT_EQ(value(e.xpath), e.stored);
        // The cell keeps the text as typed even where the node stores a trimmed form, as with the
        // list value.
        EXPECT_EQ(text(e.row, e.column), e.input);
    }
    EXPECT_TRUE(model.IsModified());
    // The first real edit sets the flag, and later edits raise no further signal.
    EXPECT_EQ(modified, 1);
    EXPECT_GE(changed, 4);
    // Writing into the note keeps its CDATA section instead of turning it into plain text.
    EXPECT_EQ(SelectNth(doc->DocumentNode(), "site/ledger/road/note", 0).NodeType(), TDomNodeType::CData);

    // The blank choice of a list clears the value.
    EXPECT_TRUE(model.setData(model.index(1, 1), QStringLiteral("　")));
    EXPECT_EQ(value("site/ledger/road/@kind"), QString());

    // Labels and cells of other roles take no edits.
    EXPECT_FALSE(model.setData(model.index(0, 0), "x"));
    EXPECT_FALSE(model.setData(model.index(0, 4), "x"));
    EXPECT_FALSE(model.setData(model.index(0, 1), "x", Qt::DisplayRole));
    EXPECT_EQ(text(0, 0), QStringLiteral("路線名"));
}

TEST_F(TableModel, DeleteKeyEmptiesOnlyTheCellText)
{
    build("T1.XML");
    // Only the shown text is emptied; the bound node and the modified flag stay as they were.
    model.ClearCellText(model.index(0, 1));
    EXPECT_EQ(text(0, 1), QString());
    EXPECT_EQ(value("site/ledger/road/@name"), QStringLiteral("国道99号"));
    EXPECT_FALSE(model.IsModified());
}

TEST_F(TableModel, InsertAndRemoveRowsAddAndDeleteRepeatedElements)
{
    build("T2.XML");
    // Remove the second check (grid row 2) through the model API.
    EXPECT_TRUE(model.removeRows(2, 1));
    EXPECT_TRUE(model.IsModified());
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(text(1, 0), QStringLiteral("2020/4/1"));
    EXPECT_EQ(text(2, 0), QStringLiteral("2022/4/1"));
    EXPECT_EQ(SelectNodesOn(doc->DocumentNode(), "site/ledger/check").Length(), 2);
    // Rows without repeated elements remove nothing.
    EXPECT_FALSE(model.removeRows(0, 1));
    EXPECT_FALSE(model.removeRows(3, 1));

    // Two new checks at the end of the base.
    EXPECT_TRUE(model.insertRows(model.rowCount(), 2));
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_EQ(text(3, 0), QString());
    EXPECT_EQ(SelectNodesOn(doc->DocumentNode(), "site/ledger/check").Length(), 4);
    // With four checks at two numbers each, the last row starts at 4 × 2 + 1 = 9.
    EXPECT_EQ(model.data(model.index(5, 0), TQXmlTableModel::TabNumberRole).toInt(), 9);
    EXPECT_TRUE(model.setData(model.index(4, 0), "2024/1/2"));
    // Grid row 4 is the second new check, the fourth check element, at index 3.
    EXPECT_EQ(SelectNth(doc->DocumentNode(), "site/ledger/check/@date", 3).NodeValue(), QStringLiteral("2024/1/2"));

    // The delete button's way: the cell's repeated element.
    model.SetModified(false);
    EXPECT_TRUE(model.RemoveRepeatedElement(model.index(1, 1)));
    EXPECT_TRUE(model.IsModified());
    EXPECT_EQ(model.rowCount(), 5);
    // The header cell belongs to no repeated element.
    EXPECT_FALSE(model.RemoveRepeatedElement(model.index(0, 0)));

    // A definition without a repeatable element inserts nothing.
    build("T1.XML");
    EXPECT_FALSE(model.insertRows(0, 1));
}

// The element text added for a new row is cut short, so it cannot be parsed.
TEST_F(TableModel, BadRepeatableElementTextFailsWithoutChanges)
{
    TXmlTableDef def = ReadTableDefinition(fixturePath("xmltable/xmledit/T2.XML"), mapping);
    def.addItem = QStringLiteral("<check date=''");
    model.BuildGrid(def);
    // insertRows turns the failure into false plus LastError, leaving the document and the flag as
    // they were.
    EXPECT_FALSE(model.insertRows(0, 1));
    EXPECT_FALSE(model.LastError().isEmpty());
    EXPECT_FALSE(model.IsModified());
    EXPECT_EQ(SelectNodesOn(doc->DocumentNode(), "site/ledger/check").Length(), 3);
    // Called directly, the same failure comes out as a TQError.
    EXPECT_THROW(model.AddRepeatedElement(), TQError);
}

TEST_F(TableModel, DefaultElementIsAddedOnceWithAnEmptyCData)
{
    build("T3.XML");
    const TDomNodeList memos = SelectNodesOn(doc->DocumentNode(), "site/ledger/memo");
    ASSERT_EQ(memos.Length(), 1);
    // The default element is added with an empty CDATA child, so its cell can be bound to that
    // section.
    ASSERT_TRUE(memos.Item(0).FirstChild());
    EXPECT_EQ(memos.Item(0).FirstChild().NodeType(), TDomNodeType::CData);
    EXPECT_TRUE(model.MissingPathMessages().isEmpty());
    // Adding a default element while building does not count as an edit.
    EXPECT_FALSE(model.IsModified());
    // The cell is bound to the CDATA section.
    EXPECT_TRUE(model.setData(model.index(0, 0), "メモ"));
    EXPECT_EQ(doc->DocumentElement().SelectSingleNode("ledger/memo").Xml(), QStringLiteral("<memo><![CDATA[メモ]]></memo>"));
    // The check path finds the added element now: building again adds nothing.
    build("T3.XML");
    build("T3.XML");
    EXPECT_EQ(SelectNodesOn(doc->DocumentNode(), "site/ledger/memo").Length(), 1);
}

TEST_F(TableModel, MissingBaseIsReportedOnceAndCellsShowTheirEmptyText)
{
    build("T4.XML");
    EXPECT_EQ(model.MissingPathMessages(), QStringList{QStringLiteral("指定の要素はありません。(site/nothing)")});
    // An unbound cell shows its definition's empty text instead of a value.
    EXPECT_EQ(text(0, 0), QStringLiteral("なし"));
    EXPECT_FALSE(model.data(model.index(0, 0), TQXmlTableModel::BoundRole).toBool());
}

TEST(CellStyle, ColoursJoinFlagsAndImeModes)
{
    EXPECT_EQ(CellColourToRgb("FF8000"), QStringLiteral("#ff8000"));
    // The platform form reverses the three byte pairs and prefixes "$00": FF 80 00 becomes $00 00
    // 80 FF.
    EXPECT_EQ(CellColourToPlatform("FF8000"), QStringLiteral("$000080FF"));
    // Only exactly six hex digits without a leading '#' are accepted; anything else gives an empty
    // string.
    for (const char *bad : {"", "FF80", "GG0000", "#FF0000", "FF00000"})
        EXPECT_EQ(CellColourToRgb(bad), QString()) << bad;
    TQCellStyle s;
    // Set in the second and fourth positions, these flags join down and right, but not up.
    s.SetJoinFlags("0101");
    EXPECT_TRUE(s.JoinsDown());
    EXPECT_TRUE(s.JoinsRight());
    EXPECT_FALSE(s.JoinsUp());
    s.SetJoinFlags("01");
    // A flag string of the wrong length is replaced by "0000".
    EXPECT_EQ(s.joinFlags, QStringLiteral("0000"));
    const struct {
        const char *text;
        TImeMode mode;
    } modes[] = {{"1", TImeMode::Disable}, {"12", TImeMode::Hanguel}, {"5", TImeMode::Alpha},
                 {"0", TImeMode::Hira}, {"13", TImeMode::Hira}, {"x", TImeMode::Hira}, {"", TImeMode::Hira}};
    for (const auto &m : modes) {
        s.imeMode = m.text;
        EXPECT_EQ(s.Ime(), m.mode) << m.text;
    }
}

TEST(XmlEditNodes, SelectNthAndAppendXmlText)
{
    TQXmlDocument doc;
    doc.LoadFromXML("<r><a v='1'/><a v='2'><![CDATA[x]]></a><b/></r>");
    const TDomNode root = doc.DocumentNode();
    EXPECT_EQ(SelectNth(root, "r/a/@v", 1).NodeValue(), QStringLiteral("2"));
    // Asking for the second a element yields its CDATA child rather than the element.
    EXPECT_EQ(SelectNth(root, "r/a", 1).NodeType(), TDomNodeType::CData);
    EXPECT_TRUE(SelectNth(root, "r/a", 2).IsNull());
    EXPECT_TRUE(SelectNth(root, "r/a[", 0).IsNull()); // invalid XPath: nothing
    // A null start node gives a null result instead of a failure.
    EXPECT_TRUE(SelectNth(TDomNode(), "r", 0).IsNull());
    EXPECT_EQ(SelectNodesOn(root, "r/*").Length(), 3);

    // FixCDataMarks turns the written "<![CDATA{}]>" into an empty CDATA section, as the check
    // below shows.
    const TDomNode added = AppendXmlText(root, "r/b", FixCDataMarks("<c n='1'><![CDATA{}]></c>"));
    EXPECT_EQ(added.ParentNode().NodeName(), QStringLiteral("b"));
    EXPECT_EQ(doc.DocumentElement().SelectSingleNode("b").Xml(), QStringLiteral("<b><c n=\"1\"><![CDATA[]]></c></b>"));
    // Each fails: the parent path matches nothing, the text is not well-formed, or the parent is
    // an attribute.
    EXPECT_THROW(AppendXmlText(root, "r/none", "<c/>"), TQError);
    EXPECT_THROW(AppendXmlText(root, "r/b", "<c>"), TQError);
    EXPECT_THROW(AppendXmlText(root, "r/a/@v", "<c/>"), TQError);
}
