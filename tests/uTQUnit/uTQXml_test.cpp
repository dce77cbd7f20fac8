// Tests of the XML layer's DOM, XPath selection and the document operations built on them.
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQXml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace korvel::test;

namespace {

// Converts the UTF-8 literal to a QString and hands it to LoadFromXML. The DOM lifetime test calls
// it a second time on the same document to show that nodes taken from the first load stay usable.
void load(TXMLDocument &doc, const char *xml) { doc.LoadFromXML(QString::fromUtf8(xml)); }

// Calls Reset first, so the walk starts before the first node even if Next was already called on
// this list. It collects each node's "name" attribute in list order; a node without one
// contributes "" (see the attribute test).
QStringList names(const ICustomNodeListPtr &list)
{
    QStringList out;
    list->Reset();
    while (list->Next())
        out << list->GetAttribute("name");
    return out;
}

} // namespace

// The quoting rules these cases pin down: text with no double quote goes in double quotes, even if
// it holds a single quote. Text with only double quotes goes in single quotes. Text with both
// becomes concat(), where each double quote is its own '"' piece and the runs between them are
// double-quoted. For example x""y' splits into "x", '"', '"', "y'".
TEST(XmlLiteral, QuotesEveryKindOfText)
{
    struct Case { QString text, literal; } cases[] = {
        {"abc", "\"abc\""},
        {"", "\"\""},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"a'b\"c", "concat(\"a'b\", '\"', \"c\")"},
        {"\"'", "concat('\"', \"'\")"},
        {"x\"\"y'", "concat(\"x\", '\"', '\"', \"y'\")"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(XPathLiteral(c.text), c.literal) << c.text.toStdString();
}

// Each value goes on its own <a>, and selecting by that value's literal must give exactly one
// node. The last value, which would close the predicate and add a condition if pasted in unquoted,
// must still match only itself.
TEST(XmlLiteral, SelectsExactlyTheNodeWhoseNameHoldsBothQuotes)
{
    TCustomXmlDocument doc;
    doc.NewDocument();
    TDomNode root = doc.SetDocumentElement(doc.CreateElement("r"));
    const QStringList values = {"a'b\"c", "a'b", "b\"c", "\"'", "plain", "]['\"or 1=1"};
    for (const QString &v : values)
        root.AddElement("a").SetAttribute("name", v);
    for (const QString &v : values) {
        ICustomNodeListPtr list = SelectNodes(doc, "/r/a[@name=" + XPathLiteral(v) + "]");
        ASSERT_TRUE(list) << v.toStdString();
        ASSERT_EQ(list->GetCount(), 1) << v.toStdString();
        ASSERT_TRUE(list->Next());
        EXPECT_EQ(list->GetAttribute("name"), v);
    }
}

TEST(XmlSelect, EmptyMatchInvalidExpressionAndEmptyContext)
{
    TCustomXmlDocument doc;
    load(doc, "<r><a name='1'/><a name='2'/><a name='3'/></r>");

    // A valid expression that matches nothing still gives a list: count 0, Next false, a null
    // current node and empty text.
    ICustomNodeListPtr none = SelectNodes(doc, "/r/b");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetCount(), 0);
    EXPECT_FALSE(none->Next());
    EXPECT_TRUE(none->GetNode().IsNull());
    EXPECT_EQ(none->GetText(), "");

    // These cover a syntax error, an empty expression, a number result, a stray bracket and an
    // unknown function. Each must give a null list and a null single node rather than an
    // exception.
    const char *invalid[] = {"/r/a[", "", "///", "count(/r/a)", "/r/a[@name=1]]", "foo(/r)"};
    for (const char *x : invalid) {
        // Capturing stderr checks that a failure shows only as a null result and prints nothing.
        testing::internal::CaptureStderr();
        ICustomNodeListPtr list = SelectNodes(doc, x);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(list) << x;
        EXPECT_EQ(err, "") << x;
        EXPECT_TRUE(SelectNode(doc, x).IsNull()) << x;
    }

    // A null context node, or a document that was never loaded, gives a null list or node instead
    // of failing.
    EXPECT_FALSE(SelectNodesFrom(doc, TDomNode(), "a"));
    EXPECT_TRUE(SelectNodeFrom(doc, TDomNode(), "a").IsNull());
    TCustomXmlDocument inactive;
    EXPECT_FALSE(SelectNodes(inactive, "/r"));
    EXPECT_FALSE(GetElementsByTagName(inactive, "r"));
}

// Unlike SelectNodes, the core call throws TQError. The message must begin with the expression and
// carry more text after it, hence a size above the 3 characters of "/r[".
TEST(XmlSelect, CoreRaisesWithTheExpressionFirst)
{
    TCustomXmlDocument doc;
    load(doc, "<r/>");
    testing::internal::CaptureStderr();
    try {
        SelectNodesCore(doc, doc.DocumentNode(), "/r[");
        ADD_FAILURE() << "no exception";
    } catch (const TQError &e) {
        EXPECT_TRUE(e.Message().startsWith("/r[")) << e.what();
        EXPECT_GT(e.Message().size(), 3);
    }
    // A null context and an expression whose result is a string, not a node set, both throw as
    // well.
    EXPECT_THROW(SelectNodesCore(doc, TDomNode(), "/r"), TQError);
    EXPECT_THROW(SelectNodesCore(doc, doc.DocumentNode(), "string(/r)"), TQError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XmlSelect, NextWalksThreeNodesAndResetStartsAgain)
{
    TCustomXmlDocument doc;
    load(doc, "<r><a name='1'>one</a><a name='2'>two</a><a name='3'>three</a></r>");
    ICustomNodeListPtr list = SelectNodes(doc, "//a");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetCount(), 3);
    // Before the first Next there is no current node.
    EXPECT_TRUE(list->GetNode().IsNull());
    QStringList texts;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(list->Next());
        texts << list->GetText();
    }
    EXPECT_EQ(texts, QStringList({"one", "two", "three"}));
    EXPECT_FALSE(list->Next());
    EXPECT_FALSE(list->Next());
    // After the end, Next keeps returning false and the current node stays on the last one.
    EXPECT_EQ(list->GetText(), "three");   // the index never passes the last node
    list->Reset();
    ASSERT_TRUE(list->Next());
    EXPECT_EQ(list->GetAttribute("name"), "1");
    EXPECT_EQ(list->GetCustomNode()->GetAttribute("name"), "1");

    // A list made from a default TDomNodeList reports count -1. This tells "no list" apart from an
    // empty match, which has count 0.
    TCustomNodeList noList{TDomNodeList()};
    EXPECT_EQ(noList.GetCount(), -1);
    EXPECT_FALSE(noList.Next());
}

TEST(XmlSelect, RelativeSelectionAndNamespacesOfTheRoot)
{
    TCustomXmlDocument doc;
    load(doc, "<r xmlns:k='urn:k'><g><k:a name='x'/><a name='y'/></g><g><a name='z'/></g></r>");
    TDomNode g2 = SelectNode(doc, "/r/g[2]");
    // The relative expression "a" evaluated from the second <g> sees only that g's child, so x and
    // y are excluded.
    ICustomNodeListPtr rel = SelectNodesFrom(doc, g2, "a");
    ASSERT_TRUE(rel);
    EXPECT_EQ(names(rel), QStringList({"z"}));
    // The prefix k declared on the root element can be used in queries on the whole document.
    ICustomNodeListPtr ns = SelectNodes(doc, "//k:a");
    ASSERT_TRUE(ns);
    EXPECT_EQ(names(ns), QStringList({"x"}));
    // GetElementsByTagName matches the qualified name as written: "a" leaves out k:a, and "k:a"
    // finds only it.
    ICustomNodeListPtr all = GetElementsByTagName(doc, "a");
    ASSERT_TRUE(all);
    EXPECT_EQ(names(all), QStringList({"y", "z"}));
    EXPECT_EQ(names(GetElementsByTagName(doc, "k:a")), QStringList({"x"}));
}

TEST(XmlAttributes, AbsentEmptyAndSetRules)
{
    TCustomXmlDocument doc;
    load(doc, "<r><a name='n' empty=''/></r>");
    ICustomNodeListPtr list = SelectNodes(doc, "/r/a");
    ASSERT_TRUE(list && list->Next());
    // A missing attribute and an empty attribute name both read as "" through all three accessors,
    // the same as an attribute that is present but empty.
    struct Case { QString name, value; } reads[] = {{"name", "n"}, {"empty", ""}, {"absent", ""}, {"", ""}};
    for (const auto &c : reads) {
        EXPECT_EQ(list->GetAttribute(c.name), c.value) << c.name.toStdString();
        EXPECT_EQ(list->GetCustomNode()->GetAttribute(c.name), c.value);
        EXPECT_EQ(GetNodeAttribute(doc, list->GetNode(), c.name), c.value);
    }
    // The snapshot proves that setting an absent attribute, through either the list or the custom
    // node, or setting one with an empty name, creates nothing.
    const QString before = doc.XML();
    list->SetAttribute("absent", "x");
    list->GetCustomNode()->SetAttribute("absent", "x");
    list->SetAttribute("", "x");
    EXPECT_EQ(doc.XML(), before);
    // Markup characters round-trip, so escaping happens on write and is undone on read.
    list->SetAttribute("empty", "x&y<\"'");
    EXPECT_EQ(list->GetAttribute("empty"), "x&y<\"'");
    list->GetCustomNode()->SetAttribute("name", "m");
    EXPECT_EQ(list->GetAttribute("name"), "m");

    // Before the first node and on a non-element nothing fails.
    list->Reset();
    EXPECT_EQ(list->GetAttribute("name"), "");
    list->SetAttribute("name", "z");
    EXPECT_EQ(GetNodeAttribute(doc, TDomNode(), "name"), "");
}

TEST(XmlBuild, AddChildTakesNamedLinesTrimmed)
{
    TCustomXmlDocument doc;
    load(doc, "<r/>");
    TCustomNode root(doc.DocumentElement());
    // Each line is split into name and value at "=" and both are trimmed. "=x" (empty name) and
    // "plain" (no "=") are skipped. "id = 2 " overwrites id, which keeps its first position,
    // leaving two attributes.
    ICustomNodePtr child = root.AddChild("c", {"id=1", "=x", "name= a ", "plain", "id = 2 "});
    ASSERT_TRUE(child);
    TDomNode c = child->GetNode();
    EXPECT_EQ(c.ParentNode(), doc.DocumentElement());
    ASSERT_EQ(c.Attributes().size(), 2);
    EXPECT_EQ(c.GetAttribute("id"), "2");   // a repeated name overwrites
    EXPECT_EQ(c.GetAttribute("name"), "a");
    EXPECT_EQ(c.Attributes()[0].NodeName(), "id");

    // A failure appends nothing.
    EXPECT_FALSE(root.AddChild("bad name", {"id=1"}));
    EXPECT_FALSE(root.AddChild("d", {"bad name=1"}));
    EXPECT_EQ(doc.DocumentElement().ChildElements().size(), 1);
    EXPECT_FALSE(TCustomNode(TDomNode()).AddChild("d", {}));
}

TEST(XmlBuild, CreateElementWithAttributesAndNewElement)
{
    TQXmlDocument doc;
    load(doc, "<r/>");
    // The element is created but not attached. Values are trimmed and a pair with an empty name is
    // skipped. "b=x=y" is split at the first "=", so b holds "x=y".
    TDomNode e = CreateElementWithAttributes(doc, "e", {"a= 1 ", "=2", "b=x=y"});
    ASSERT_FALSE(e.IsNull());
    EXPECT_TRUE(e.ParentNode().IsNull());
    EXPECT_EQ(e.GetAttribute("a"), "1");
    EXPECT_EQ(e.GetAttribute("b"), "x=y");
    EXPECT_TRUE(CreateElementWithAttributes(doc, "", {}).IsNull());

    // NewElement takes the element name followed by name/value pairs. Unlike the line form, values
    // are not trimmed. The pair with an empty name is dropped, leaving 2 attributes.
    TDomNode n = doc.NewElement("n", "a", " 1 ", "", "skipped", "b", "2");
    ASSERT_FALSE(n.IsNull());
    EXPECT_EQ(n.GetAttribute("a"), " 1 ");
    EXPECT_EQ(n.Attributes().size(), 2);
    EXPECT_TRUE(n.ParentNode().IsNull());
    EXPECT_TRUE(doc.NewElement("bad name").IsNull());
    EXPECT_TRUE(doc.NewElement("n", "bad name", "1").IsNull());
}

TEST(XmlDocument, AttributeValueIsStrictDecimal)
{
    TQXmlDocument doc;
    load(doc, "<r/>");
    TDomNode r = doc.DocumentElement();
    // Only an optional sign followed by decimal digits parses, and leading zeros are allowed
    // ("007" gives 7). Spaces, hex forms, fractions and values beyond int range all give 0.
    struct Case { const char *text; int value; } cases[] = {
        {"12", 12}, {"-5", -5}, {"+7", 7}, {"12a", 0}, {"", 0}, {" 5", 0}, {"5 ", 0},
        {"$FF", 0}, {"0x10", 0}, {"99999999999", 0}, {"1.5", 0}, {"007", 7},
    };
    for (const auto &c : cases) {
        r.SetAttribute("v", c.text);
        EXPECT_EQ(doc.GetAttributeValue(r, "v"), c.value) << c.text;
    }
    // A missing attribute or a null node also gives 0 or "", never an error.
    EXPECT_EQ(doc.GetAttributeValue(r, "missing"), 0);
    EXPECT_EQ(doc.GetAttributeValue(TDomNode(), "v"), 0);
    EXPECT_EQ(doc.GetAttributeText(TDomNode(), "v"), "");
    EXPECT_EQ(doc.GetAttributeText(r, ""), "");
}

TEST(XmlDocument, SelectListKeepsTheListOnFailure)
{
    TQXmlDocument doc;
    // No list is stored before the first SelectList.
    EXPECT_TRUE(doc.GetRootNodeList().IsNull());
    load(doc, "<r><a/><a/></r>");
    EXPECT_TRUE(doc.SelectList("/r/a"));
    EXPECT_EQ(doc.GetRootNodeList().Length(), 2);
    // Indexing is zero-based: with length 2, index 1 is the second <a> and index 2 is null.
    EXPECT_EQ(doc.GetNode(1).NodeName(), "a");
    EXPECT_TRUE(doc.GetNode(2).IsNull());
    // A bad expression returns false and leaves the previous two-node list in place.
    EXPECT_FALSE(doc.SelectList("/r/a["));
    EXPECT_EQ(doc.GetRootNodeList().Length(), 2);
    // A valid expression with no match succeeds and stores an empty list that is not null.
    EXPECT_TRUE(doc.SelectList("/r/none"));
    EXPECT_EQ(doc.GetRootNodeList().Length(), 0);
    EXPECT_FALSE(doc.GetRootNodeList().IsNull());
}

TEST(XmlCompose, SfValuesJoinedWithMarksAndSeparator)
{
    ScratchDir dir;
    TQXmlDocument doc;
    load(doc, R"(<site>
        <sf value="old1"><p value="10" signmark="m"/><p name="{separator}" value="-"/><p value="20"/></sf>
        <sf value="old2"><p value="" mark="x"/><p value=""/></sf>
        <sf value="old3"><p mark="No." value="5"/><p value="6" mark="#"/></sf>
        <sf><p value="9"/></sf>
        <sf value="old5"/>
        <sf value="old6"><p value="1"/><p name="{SEPARATOR}" value="+"/><p value="2"/></sf>
        <!-- the marker is compared exactly: {SEPARATOR} is an ordinary part -->
      </site>)");
    const QString file = dir.file("out.xml");
    // Each sf's value becomes its p parts joined by spaces. A part is its mark, then its value,
    // then its signmark, as in "No. 5" and "10 m". Parts with an empty value are dropped even if
    // they carry a mark, so the second sf keeps "old2". An sf with no parts keeps its value, and
    // one without a value attribute stays without one.
    ASSERT_TRUE(doc.ComposeSfValuesAndSave(file));
    TQXmlDocument back;
    back.LoadFromFile(file);
    ICustomNodeListPtr sfs = SelectNodes(back, "/site/sf");
    ASSERT_TRUE(sfs);
    QStringList values;
    while (sfs->Next())
        values << (sfs->GetNode().HasAttribute("value") ? sfs->GetAttribute("value") : "(none)");
    EXPECT_EQ(values, QStringList({"10 m - 20", "old2", "No. 5 # 6", "(none)", "old5", "1 + 2"}));

    // A folder that does not exist, or a document never loaded, makes the call fail.
    EXPECT_FALSE(doc.ComposeSfValuesAndSave(dir.file("missing/folder/out.xml")));
    TQXmlDocument inactive;
    EXPECT_FALSE(inactive.ComposeSfValuesAndSave(dir.file("x.xml")));
}

TEST(XmlMerge, AddsEachMissingNodeOnceBelowTheRightParent)
{
    TCustomXmlDocument doc;
    load(doc, R"(<vm>
        <media no="1"><a name="A"><a name="B" n="1"/></a></media>
        <media no="2"><a name="A"><a name="B" n="2"><a name="C"/></a><a name="q&quot;'x"/></a><a name="D"/></media>
        <media no="3"><a name="A"><a name="B"><a name="C"/><a name="E"/></a><a name="q&quot;'x"/></a><a name="D"/></media>
      </vm>)");
    ICustomNodeListPtr list = SelectNodes(doc, "/vm/media");
    // The first media is the target. Every named <a> of the later ones that the target lacks at
    // the same path of names is appended once. Media 2 adds C under B, the both-quotes name under
    // A, and D; media 3 adds only E, since C is already there. The existing B keeps n="1".
    ASSERT_TRUE(MergeNamedTrees(doc, list));
    TDomNode first = SelectNode(doc, "/vm/media[@no='1']");
    EXPECT_EQ(first.Xml(),
              "<media no=\"1\"><a name=\"A\"><a name=\"B\" n=\"1\"><a name=\"C\"/><a name=\"E\"/></a>"
              "<a name=\"q&quot;'x\"/></a><a name=\"D\"/></media>");
    // The merged-from trees are unchanged.
    EXPECT_EQ(SelectNodes(doc, "/vm/media[@no='3']//a")->GetCount(), 6);

    ICustomNodeListPtr empty = SelectNodes(doc, "/vm/none");
    // An empty list is a successful no-op, but a null list fails.
    EXPECT_TRUE(MergeNamedTrees(doc, empty));
    EXPECT_FALSE(MergeNamedTrees(doc, nullptr));
}

TEST(XmlMerge, FailsOnAChildWithoutAName)
{
    TCustomXmlDocument doc;
    load(doc, R"(<vm><m><a name="A"/></m><m><a name="B"/><a/><a name="C"/></m></vm>)");
    // The nameless <a> of the second m stops the merge. B, merged before it, stays, and C is never
    // reached.
    EXPECT_FALSE(MergeNamedTrees(doc, SelectNodes(doc, "/vm/m")));
    // What was merged before the failure stays.
    EXPECT_EQ(names(SelectNodes(doc, "/vm/m[1]/a")), QStringList({"A", "B"}));
}

TEST(XmlText, WhitespaceAndTextRules)
{
    TCustomXmlDocument doc;
    load(doc, "<r>\n  <a>  padded  text \n</a>\n  <b> x <i>y</i> z </b>\n"
              "  <p xml:space=\"preserve\">  <k> </k>  </p>\n  <j>\u3000全角\u3000</j>\n  <c><![CDATA[ cd ]]></c>\n</r>");
    TDomNode r = doc.DocumentElement();
    // No whitespace-only text nodes outside xml:space="preserve".
    for (const TDomNode &n : r.ChildNodes().Nodes())
        EXPECT_EQ(n.NodeType(), TDomNodeType::Element);
    // <b> keeps " x ", <i> and " z " as 3 children. Under <p> both blank runs and <k>'s single
    // space survive.
    EXPECT_EQ(SelectNode(doc, "/r/b").ChildNodes().Length(), 3);
    EXPECT_EQ(SelectNode(doc, "/r/p").ChildNodes().Length(), 3);
    EXPECT_EQ(SelectNode(doc, "/r/p/k").ChildNodes().Length(), 1);

    // Text() joins all descendant text and trims XML whitespace at both ends. For /r/b, " x " +
    // "y" + " z " gives "x y z". Under preserve nothing is trimmed: 2 + 1 + 2 spaces make 5.
    // U+3000 is not XML whitespace, so it stays.
    struct Case { const char *xpath; QString text; } cases[] = {
        {"/r/a", "padded  text"},         // trimmed ends, inner blanks kept
        {"/r/b", "x y z"},                // descendants joined
        {"/r/p", "     "},                // preserved: not trimmed
        {"/r/j", u"\u3000全角\u3000"_qs}, // ideographic space is no XML white space
        {"/r/c", "cd"},
        {"/r/a/text()", "  padded  text \n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SelectNode(doc, c.xpath).Text(), c.text) << c.xpath;
}

TEST(XmlText, SetTextReplacesChildrenWithOneTextNode)
{
    TCustomXmlDocument doc;
    load(doc, "<r><a>old<b/>more</a></r>");
    TDomNode a = SelectNode(doc, "/r/a");
    TDomNode b = SelectNode(doc, "/r/a/b");
    // SetText removes every child, including <b>, and inserts one text node that is escaped on
    // output.
    a.SetText("x&y <z>");
    EXPECT_EQ(a.Text(), "x&y <z>");
    EXPECT_EQ(a.ChildNodes().Length(), 1);
    EXPECT_EQ(a.Xml(), "<a>x&amp;y &lt;z&gt;</a>");
    // The removed child stays valid.
    EXPECT_EQ(b.NodeName(), "b");
    EXPECT_TRUE(b.ParentNode().IsNull());
    // Setting empty text leaves no child at all rather than an empty text node.
    a.SetText("");
    EXPECT_FALSE(a.HasChildNodes());
}

TEST(XmlDom, TreeChangesAndLifetime)
{
    TDomNode kept, removed;
    ICustomNodeListPtr list;
    {
        TCustomXmlDocument doc;
        load(doc, "<r><a name='1'/><b/><c/></r>");
        TDomNode r = doc.DocumentElement();
        // RemoveChild returns the detached node, which the outer variable keeps alive past the
        // document's scope.
        removed = r.RemoveChild(SelectNode(doc, "/r/b"));
        EXPECT_EQ(names(SelectNodes(doc, "/r/*")).size(), 2);
        TDomNode t = doc.CreateTextNode("t1");
        r.AppendChild(t);
        r.AppendChild(doc.CreateTextNode("t2"));   // adjacent texts stay two nodes
        EXPECT_EQ(t.Text(), "t1");
        // Inserting the removed node puts it back at the front; it is then detached again.
        r.InsertBefore(removed, r.FirstChild());
        EXPECT_EQ(r.FirstChild().NodeName(), "b");
        r.RemoveChild(removed);
        TDomNode clone = SelectNode(doc, "/r/a").CloneNode(false);
        EXPECT_EQ(clone.GetAttribute("name"), "1");
        // The shallow clone keeps the attributes and replaces <c>, so the root ends with two
        // identical <a> elements followed by t1 and t2.
        r.ReplaceChild(clone, SelectNode(doc, "/r/c"));
        // Each of these throws: appending a node to itself, appending an ancestor under its
        // descendant, adding a second document element, and removing a node that is not a child.
        EXPECT_THROW(r.AppendChild(r), TQError);
        EXPECT_THROW(SelectNode(doc, "/r/a").AppendChild(r), TQError);
        EXPECT_THROW(doc.DocumentNode().AppendChild(doc.CreateElement("second")), TQError);
        EXPECT_THROW(r.RemoveChild(removed), TQError);
        kept = r;
        list = SelectNodes(doc, "/r/a");
        // Loading another document leaves the earlier nodes alive.
        load(doc, "<other/>");
    }
    EXPECT_EQ(kept.Xml(), "<r><a name=\"1\"/><a name=\"1\"/>t1t2</r>");
    EXPECT_EQ(removed.NodeName(), "b");
    // The list taken before the reload still holds the original <a> and its clone.
    EXPECT_EQ(list->GetCount(), 2);
    ASSERT_TRUE(list->Next());
    EXPECT_EQ(list->GetAttribute("name"), "1");
}

TEST(XmlDom, NodesOfAnotherDocumentAreCopiedIn)
{
    TCustomXmlDocument a, b;
    load(a, "<r xmlns:p='urn:p'/>");
    load(b, "<s xmlns:q='urn:q'><q:x k='1'><y/></q:x></s>");
    TDomNode x = SelectNode(b, "/s/*");
    // A node from another document is copied in: the result differs from x, keeps its namespace
    // URI, and b still has its own <y>.
    TDomNode in = a.DocumentElement().AppendChild(x);
    EXPECT_NE(in, x);
    EXPECT_EQ(in.NamespaceURI(), "urn:q");
    EXPECT_EQ(SelectNodes(a, "//y")->GetCount(), 1);
    EXPECT_EQ(SelectNodes(b, "//y")->GetCount(), 1);   // the source keeps its node
    // The prefix p is bound by the declaration on a's root, so the new element resolves to urn:p
    // once appended and is found by a prefixed query.
    TDomNode pe = a.CreateElement("p:e");
    a.DocumentElement().AppendChild(pe);
    EXPECT_EQ(pe.NamespaceURI(), "urn:p");
    EXPECT_EQ(SelectNodes(a, "/r/p:e")->GetCount(), 1);
}

TEST(XmlDocument, NewDocumentSaveAndDeclaration)
{
    ScratchDir dir;
    TCustomXmlDocument doc;
    EXPECT_FALSE(doc.Active());
    EXPECT_EQ(doc.XML(), "");
    // A document with no content cannot be saved.
    EXPECT_THROW(doc.SaveToFile(dir.file("x.xml")), TQError);
    doc.NewDocument("1.0", "UTF-8");
    TDomNode root = doc.SetDocumentElement(doc.CreateElement("r"));
    root.AddElement("a").SetText("é");
    // NewDocument with a version and encoding writes the declaration and a newline before the
    // root. The file holds é as its UTF-8 bytes.
    EXPECT_EQ(doc.XML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><a>é</a></r>\n");
    doc.SaveToFile(dir.file("x.xml"));
    EXPECT_EQ(readFile(dir.file("x.xml")), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><a>\xC3\xA9</a></r>\n"));
    EXPECT_EQ(doc.FileName(), dir.file("x.xml"));
    // SetDocumentElement returns the new element, not the one it replaced.
    TDomNode replaced = doc.SetDocumentElement(doc.CreateElement("s"));
    EXPECT_EQ(doc.DocumentElement().NodeName(), "s");
    EXPECT_EQ(replaced.NodeName(), "s");
    doc.SetActive(false);
    EXPECT_FALSE(doc.Active());
}

// The thread's XPath context and compiled expressions are reused across queries: every query
// still sees its own document, node and namespace prefixes, and a prefix bound in one document
// is unknown in the next.
TEST(XmlSelect, RepeatedQueriesOverSeveralDocumentsKeepTheirOwnScope)
{
    TCustomXmlDocument first, second;
    load(first, "<r xmlns:k='urn:k'><k:a name='k1'/><a name='a1'/></r>");
    // The second document binds k to a different URI, so the same "//k:a" must find k2 there and
    // k1 in the first.
    load(second, "<r xmlns:k='urn:other'><k:a name='k2'/><a name='a2'/><a name='a3'/></r>");
    struct Case {
        TXMLDocument *doc;
        const char *xpath;
        QStringList expected;
    };
    const Case cases[] = {
        {&first, "//k:a", {"k1"}},       {&second, "//k:a", {"k2"}},  {&first, "/r/a", {"a1"}},
        {&second, "/r/a", {"a2", "a3"}}, {&first, "//k:a", {"k1"}},   {&second, "/r/a[2]", {"a3"}},
        {&first, "/r/a[last()]", {"a1"}},
    };
    // Three rounds repeat every expression, so reused compiled queries are run again against
    // alternating documents.
    for (int round = 0; round < 3; ++round)
        for (const Case &c : cases) {
            ICustomNodeListPtr list = SelectNodes(*c.doc, c.xpath);
            ASSERT_TRUE(list) << c.xpath;
            EXPECT_EQ(names(list), c.expected) << c.xpath;
        }

    TCustomXmlDocument plain;
    load(plain, "<r><a name='p'/></r>");
    // The k binding from the other documents must not leak into this one, so the prefixed query
    // throws.
    EXPECT_THROW(SelectNodesCore(plain, plain.DocumentNode(), "//k:a"), TQError);
    EXPECT_THROW(SelectNodesCore(plain, plain.DocumentNode(), "//a["), TQError);
    EXPECT_EQ(names(SelectNodes(plain, "//a")), QStringList({"p"}));
    // A node of the document as context, after queries on the others.
    const TDomNode a = SelectNode(first, "/r/a");
    // A non-root context node still resolves the prefix bound on its own document's root.
    EXPECT_EQ(SelectNodesCore(first, a, "../k:a").Item(0).GetAttribute("name"), "k1");
}

// Each thread queries the same document with its own context.
TEST(XmlSelect, ThreadsQueryOneDocumentAtOnce)
{
    TCustomXmlDocument doc;
    QString xml = "<r>";
    // v cycles through 0..6 over 200 elements: 200 = 7 × 28 + 4, so v 0 to 3 occur 29 times and v
    // 4 to 6 occur 28 times.
    for (int i = 0; i < 200; ++i)
        xml += QStringLiteral("<a name='n%1' v='%2'/>").arg(i).arg(i % 7);
    doc.LoadFromXML(xml + "</r>");
    // The atomic counter lets all four threads record mismatches without a data race.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&doc, &wrong, t] {
            for (int i = 0; i < 200; ++i) {
                const TDomNodeList found = doc.DocumentNode().SelectNodes(
                    QStringLiteral("/r/a[@v='%1']").arg((i + t) % 7));
                if (found.Length() != ((i + t) % 7 < 4 ? 29 : 28))
                    ++wrong;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The UTF-8 writers give the same tree as AddElement, SetText and SetAttribute, for short,
// long and pooled values, new and existing attributes, in documents with and without a
// dictionary; the nodes they make can be changed, copied and freed like any other.
TEST(XmlUtf8Writers, SameTreeAsTheQStringWriters)
{
    const QString longValue = QString::fromUtf8("写真管理ファイルの必須項目です。値を入力して下さい。");
    const QByteArray longUtf8 = longValue.toUtf8();
    const char *source = "<r a=\"1\" o=\"old\"><x/></r>";
    // The same steps run on a parsed document, where "o" already exists, and on a built one, where
    // it does not.
    for (const bool parsed : {true, false}) {
        TXMLDocument slow;
        TXMLDocument fast;
        if (parsed) {
            slow.LoadFromXML(QString::fromUtf8(source));
            fast.LoadFromXML(QString::fromUtf8(source));
        } else {
            slow.NewDocument();
            slow.SetDocumentElement(slow.CreateElement("r"));
            fast.NewDocument();
            fast.SetDocumentElement(fast.CreateElement("r"));
        }
        TDomNode s = slow.DocumentElement();
        TDomNode f = fast.DocumentElement();
        s.SetAttribute("o", "y");
        // Each UTF-8 call mirrors the QString call on the line before it, with explicit lengths
        // and the trailing flag varied, so any difference shows up in the Xml comparison.
        f.SetAttributeUtf8("o", "y", 1);
        s.SetAttribute("chkid", "123456789012345");
        f.SetAttributeUtf8("chkid", "123456789012345");
        s.SetAttribute("msg", longValue);
        f.SetAttributeUtf8("msg", longUtf8.constData(), longUtf8.size(), true);
        s.SetAttribute("empty", "");
        f.SetAttributeUtf8("empty", "", 0);
        for (int i = 0; i < 3; ++i) {
            TDomNode se = s.AddElement("item");
            // The first item gets a null QString, which must serialize like an element added with
            // no text.
            se.SetText(i == 0 ? QString() : i == 1 ? QStringLiteral("2026/12/14 15:30:00") : QStringLiteral("ab"));
            se.SetAttribute("t", longValue);
            TDomNode fe = i == 0   ? f.AddElementUtf8("item")
                          : i == 1 ? f.AddElementUtf8("item", "2026/12/14 15:30:00", -1, true)
                                   : f.AddElementUtf8("item", "ab", 2);
            fe.SetAttributeUtf8("t", longUtf8.constData(), longUtf8.size(), i == 1);
        }
        // Same output proves both writers build the same tree.
        EXPECT_EQ(f.Xml(), s.Xml());
        EXPECT_EQ(f.GetAttribute("msg"), longValue);
        EXPECT_EQ(f.GetAttribute("chkid"), "123456789012345");

        // Values written in place of the stored ones, copies, removals and the final free.
        const TDomNode both[] = {s, f};
        for (TDomNode doc : both) {
            doc.GetAttributeNode("o").SetNodeValue(QString());
            doc.GetAttributeNode("msg").SetNodeValue("m");
            const QList<TDomNode> items = doc.ChildElements("item");
            ASSERT_EQ(items.size(), 3);
            // On f the text is cleared with ClearTextValue, and on s with an empty SetNodeValue.
            // The comparison that follows requires both to serialize alike.
            if (doc == f)
                items[1].FirstChild().ClearTextValue();
            else
                items[1].FirstChild().SetNodeValue(QString());
            items[2].FirstChild().SetNodeValue(longValue);
            // The deep copy of item 1 is appended before item 0 is removed, so each root ends with
            // three items.
            doc.AppendChild(items[1].CloneNode(true));
            doc.RemoveChild(items[0]);
        }
        EXPECT_EQ(f.Xml(), s.Xml());
        // A cleared text can be given a value again and merged with another.
        TDomNode cleared = f.ChildElements("item").at(0).FirstChild();
        cleared.ClearTextValue();
        EXPECT_EQ(cleared.NodeValue(), QString());
        cleared.SetNodeValue("again");
        EXPECT_EQ(cleared.NodeValue(), "again");
    }
}

TEST(XmlUtf8Writers, ExistingAttributesAreOverwrittenAndBadPlacesRaise)
{
    TXMLDocument doc;
    doc.LoadFromXML("<r xmlns:p=\"urn:p\" p:o=\"prefixed\" o=\"plain\"/>");
    TDomNode root = doc.DocumentElement();
    // Writing the plain name "o" replaces that attribute only. The prefixed p:o is a separate
    // attribute and stays, so the count is still 2.
    root.SetAttributeUtf8("o", "new");
    EXPECT_EQ(root.GetAttribute("o"), "new");
    EXPECT_EQ(root.GetAttribute("p:o"), "prefixed");
    EXPECT_EQ(root.Attributes().size(), 2);
    // <r> has no children, so FirstChild is a null node, and writing to it throws.
    EXPECT_THROW(root.FirstChild().SetAttributeUtf8("o", "x"), TQError);
    // An attribute node cannot take a child element.
    EXPECT_THROW(root.GetAttributeNode("o").AddElementUtf8("x"), TQError);
    EXPECT_THROW(TDomNode().SetAttributeUtf8("o", "x"), TQError);
}
