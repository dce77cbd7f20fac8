// Readers of the table editor's definitions: the definition list, the .XTR mapping and the typed
// table definition, over small fixtures and malformed files.
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQXmlEditXmlBindEditDataList.h"
#include "uTQXmlTableDef.h"
#include "uTQXtrMapping.h"

#include <gtest/gtest.h>

using namespace korvel::test;

namespace {

// Every failure message in the malformed-mapping test must start with this text, followed by CRLF
// and "[".
const QString kLoadFailed = QStringLiteral("定義ファイルの読込に失敗しました。");

// Resolves a file name inside the xmltable/xmledit fixture folder through fixturePath.
QString xmledit(const QString &name) { return fixturePath("xmltable/xmledit/" + name); }

} // namespace

TEST(BindData, ReadsDataListsAndEntriesInOrder)
{
    // The CFTABLST.XML fixture holds three data lists, and the first of them has four entries.
    const TXMLBindDataTypePtr bind = LoadBindData(xmledit("CFTABLST.XML"));
    ASSERT_TRUE(bind);
    ASSERT_EQ(bind->GetCount(), 3);
    const TXMLDataListTypePtr road = bind->GetItem(0);
    EXPECT_EQ(road->GetName(), QStringLiteral("道路"));
    EXPECT_EQ(road->GetView(), QStringLiteral("1"));
    ASSERT_EQ(road->GetCount(), 4);
    EXPECT_EQ(road->GetItem(1)->GetName(), QStringLiteral("点検"));
    EXPECT_EQ(road->GetItem(1)->GetConfigfile(), QStringLiteral("T2.XML"));
    // An out-of-range index, whether past the end (4) or negative (-1), yields a null pointer
    // instead of throwing.
    EXPECT_FALSE(road->GetItem(4));
    EXPECT_FALSE(bind->GetItem(-1));
    EXPECT_EQ(bind->GetItem(2)->GetCount(), 0);

    // Insert and append keep document order.
    TXMLLstTypePtr first = road->Insert(0);
    // Insert(0) puts the new entry before the old first one, so the old index 0 entry moves to
    // index 1, and the count grows from 4 to 5 and then to 6 after Add.
    first->SetName(QStringLiteral("先頭"));
    road->Add()->SetConfigfile(QStringLiteral("LAST.XML"));
    ASSERT_EQ(road->GetCount(), 6);
    EXPECT_EQ(road->GetItem(0)->GetName(), QStringLiteral("先頭"));
    EXPECT_EQ(road->GetItem(1)->GetName(), QStringLiteral("基本"));
    EXPECT_EQ(road->GetItem(5)->GetConfigfile(), QStringLiteral("LAST.XML"));
}

TEST(BindData, UnreadableFilesGiveNothing)
{
    // Each case gets its own file in the scratch directory.
    ScratchDir dir;
    const struct {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"missing", QByteArray()},
        {"malformed", "<BindData><DataList></BindData>"},
        {"wrong root", "<Other><DataList name=\"a\"/></Other>"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        const QString path = dir.file(QString::fromUtf8(c.name) + ".XML");
        // The "missing" case is never written, so the loader sees no file at all; "empty" is
        // written as a zero-byte file.
        if (QString::fromUtf8(c.name) != "missing") {
            ASSERT_TRUE(writeFile(path, c.content));
        }
        // LoadBindData reports every one of these failures by returning a null pointer, not by
        // throwing.
        EXPECT_FALSE(LoadBindData(path)) << c.name;
    }
}

TEST(XtrMapping, MapsFieldsAndNestedRecordsInDocumentOrder)
{
    const TXtrMapping mapping = TXtrMapping::LoadFromFile(xmledit("GRID.XTR"));
    EXPECT_EQ(mapping.RootName(), QStringLiteral("griddef"));
    // Transform reads T1.XML through the mapping and returns the top record; repeated records come
    // back as lists keyed by their name.
    const TXtrRecord top = mapping.Transform(xmledit("T1.XML"));
    EXPECT_EQ(top.Field("contentsxpath"), QStringLiteral("site/ledger"));
    // Asking for a record name with no matches gives an empty list.
    EXPECT_TRUE(top.Records("def").isEmpty());
    const QList<TXtrRecord> rows = top.Records("row");
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].Field("hi"), QStringLiteral("30"));
    // HasField separates a field that is absent from one that is present but empty.
    EXPECT_FALSE(rows[1].HasField("hi"));
    const QList<TXtrRecord> cols = rows[1].Records("col");
    ASSERT_EQ(cols.size(), 4);
    EXPECT_EQ(cols[1].Field("xpath"), QStringLiteral("road/@kind"));
    QStringList choices;
    for (const TXtrRecord &v : cols[1].Records("lst"))
        choices << v.Field("v");
    // The leading empty choice shows that an empty value is kept as an entry and not dropped.
    EXPECT_EQ(choices, (QStringList{"", "一般国道", "市町村道"}));

    // An element field reads the element's text (CDATA included).
    const TXtrRecord t3 = mapping.Transform(xmledit("T3.XML"));
    EXPECT_EQ(t3.First("def").Field("item"), QStringLiteral("<memo><![CDATA{}]></memo>"));
}

TEST(XtrMapping, MalformedMappingsAndDefinitionsFailWithTheLoadMessage)
{
    ScratchDir dir;
    const QByteArray goodXtr = "<xtr root=\"g\"><field name=\"a\" path=\"x/@a\"/></xtr>";
    const struct {
        const char *name;
        QByteArray xtr;        // empty: missing file
        QByteArray definition; // checked only when the mapping loads
    } cases[] = {
        {"missing mapping", QByteArray(), ""},
        {"mapping not well-formed", "<xtr root=\"g\"><field name=\"a\"></xtr>", ""},
        {"wrong mapping root", "<transform root=\"g\"/>", ""},
        {"no root name", "<xtr><field name=\"a\" path=\"@a\"/></xtr>", ""},
        {"path with XPath", "<xtr root=\"g\"><field name=\"a\" path=\"x[1]/@a\"/></xtr>", ""},
        {"attribute inside", "<xtr root=\"g\"><field name=\"a\" path=\"@a/x\"/></xtr>", ""},
        {"record on attribute", "<xtr root=\"g\"><record name=\"r\" path=\"@a\"/></xtr>", ""},
        {"field twice", "<xtr root=\"g\"><field name=\"a\" path=\"@a\"/><field name=\"a\" path=\"@b\"/></xtr>", ""},
        {"unknown element", "<xtr root=\"g\"><column name=\"a\" path=\"@a\"/></xtr>", ""},
        {"definition missing", goodXtr, QByteArray()},
        {"definition not well-formed", goodXtr, "<g><x a=\"1\"></g>"},
        {"definition wrong root", goodXtr, "<h><x a=\"1\"/></h>"},
    };
    // n gives each case its own file pair, so index 9 ("definition missing") leaves m9.XTR holding
    // goodXtr, and the check after the loop reuses it.
    int n = 0;
    for (const auto &c : cases) {
        const QString xtr = dir.file(QStringLiteral("m%1.XTR").arg(n));
        const QString def = dir.file(QStringLiteral("d%1.XML").arg(n));
        ++n;
        // An empty xtr means the mapping file is never written, which gives the missing-file case.
        if (!c.xtr.isEmpty()) {
            ASSERT_TRUE(writeFile(xtr, c.xtr));
        }
        if (!c.definition.isEmpty()) {
            ASSERT_TRUE(writeFile(def, c.definition));
        }
        QString message;
        // If nothing throws, message stays empty and both checks below fail for that case.
        try {
            TXtrMapping::LoadFromFile(xtr).Transform(def);
        } catch (const TQError &e) {
            message = e.Message();
        }
        EXPECT_TRUE(message.startsWith(kLoadFailed + "\r\n[")) << c.name << ": " << message.toStdString();
        // Cases named "definition..." must name the definition path in the message; all others
        // must name the mapping path.
        const QString file = QByteArray(c.name).startsWith("definition") ? def : xtr;
        EXPECT_TRUE(message.contains(file)) << c.name << ": " << message.toStdString();
    }
    // The good pair maps.
    ASSERT_TRUE(writeFile(dir.file("ok.XML"), "<g><x a=\"1\"/><x a=\"2\"/></g>"));
    // The path x/@a takes its value from the first x element, "1", even though the document has
    // two.
    EXPECT_EQ(TXtrMapping::LoadFromFile(dir.file("m9.XTR")).Transform(dir.file("ok.XML")).Field("a"), QStringLiteral("1"));
}

TEST(TableDefinition, TypedValuesWithStrictNumbers)
{
    // The records are built by hand, so the conversion is tested without any file.
    TXtrRecord top, def, row, col, v;
    top.SetField("contentsxpath", "site");
    def.SetField("chkxpath", "a");
    // The expectations below show that an addxpath of "." still leaves hasAdd false, while a
    // non-empty chkxpath gives hasDef true.
    def.SetField("addxpath", ".");
    def.SetField("item", "<a/>");
    top.AppendRecord("def", def);
    row.SetField("hi", "25");
    row.SetField("rows", "r");
    // Only a whole decimal with an optional sign converts. Trailing letters, a leading space, a
    // $-prefixed form, empty text and 99999999999 (beyond the 32-bit int maximum of 2147483647)
    // all give 0.
    const struct {
        const char *text;
        int value;
    } numbers[] = {{"12", 12}, {"-3", -3}, {"+4", 4}, {"12a", 0}, {" 3", 0}, {"$FF", 0}, {"", 0}, {"99999999999", 0}};
    // These eight tab-only columns take indices 0–7, so the column built below lands at index 8,
    // for 9 in all.
    for (const auto &n : numbers) {
        TXtrRecord c;
        c.SetField("tab", QString::fromUtf8(n.text));
        row.AppendRecord("col", c);
    }
    col.SetField("fix", "1");
    col.SetField("mg", "0101");
    v.SetField("v", "x");
    col.AppendRecord("lst", v);
    row.AppendRecord("col", col);
    top.AppendRecord("row", row);

    const TXmlTableDef d = TableDefinitionFromRecord(top);
    EXPECT_EQ(d.contentsXPath, QStringLiteral("site"));
    EXPECT_TRUE(d.hasDef);
    EXPECT_FALSE(d.hasAdd);
    EXPECT_EQ(d.defItem, QStringLiteral("<a/>"));
    ASSERT_EQ(d.rows.size(), 1);
    EXPECT_EQ(d.rows[0].hi, 25);
    EXPECT_EQ(d.rows[0].rows, QStringLiteral("r"));
    ASSERT_EQ(d.rows[0].cols.size(), 9);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d.rows[0].cols[i].tab, numbers[i].value) << numbers[i].text;
    // A fix of "1" gives true, and a column with no fix field gives false.
    EXPECT_TRUE(d.rows[0].cols[8].fix);
    EXPECT_FALSE(d.rows[0].cols[0].fix);
    // The v field of each lst record is collected, in order, into the column's lst list.
    EXPECT_EQ(d.rows[0].cols[8].lst, QStringList{"x"});
}
