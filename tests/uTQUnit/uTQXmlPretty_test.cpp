// Tests of the pretty save's direct writer: for every tree it accepts it must give exactly the
// bytes of the identity stylesheet, and it must refuse every tree the stylesheet would change.
#include "TestSupport.h"
#include "uTQXml.h"
#include "uTQXslt.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace korvel::test;

namespace {

// The identity stylesheet the pretty save runs when the direct writer refuses a tree.
QString identityStylesheet(const char *encoding, bool cdataItems)
{
    // Copies every element, attribute and text node and nothing else, so comments and processing
    // instructions anywhere in the tree are dropped. %1 sets the output encoding, and %2 adds
    // cdata-section-elements for item when asked.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
                          "<xsl:output method=\"xml\" version=\"1.0\" encoding=\"%1\" indent=\"yes\"%2/>\n"
                          "<xsl:template match=\"@*|*|text()\">\n"
                          "<xsl:copy><xsl:apply-templates select=\"@*|*|text()\"/></xsl:copy>\n"
                          "</xsl:template>\n"
                          "</xsl:stylesheet>\n")
        .arg(QString::fromLatin1(encoding), cdataItems ? QStringLiteral(" cdata-section-elements=\"item\"") : QString());
}

// The bytes that every direct-writer result and every saved file are compared with.
QByteArray throughStylesheet(const TXMLDocument &doc, const char *encoding, bool cdataItems)
{
    TQXslTransform style;
    style.LoadFromXML(identityStylesheet(encoding, cdataItems));
    return style.TransformToBytes(doc);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // An unreadable file gives empty bytes, which then fail the comparison instead of throwing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct TPrettyCase {
    const char *name;
    QString xml;
    // direct is false for trees the direct writer must refuse, leaving them to the stylesheet.
    bool direct; // whether the direct writer takes the tree
};

QList<TPrettyCase> cases()
{
    // The writer must refuse trees with preserved blanks, text inside item, comments or
    // instructions inside the root, CDATA sections or namespaces. It must take trees whose
    // comments and instructions lie outside the root, and trees with a DOCTYPE.
    return {
        {"plain", u"<site a=\"1\"><contents id=\"-1\"><locale id=\"1\" value=\"\"/></contents></site>"_qs, true},
        {"japanese attributes and text",
         u"<site name=\"現場①～㈱\"><contents name=\"管理ファイル\"><x>工事名称　全角空白</x></contents></site>"_qs, true},
        {"characters to escape",
         u"<r a=\"&lt;&gt;&amp;&quot;'\" b=\"tab&#9;lf&#10;cr&#13;\"><t>&lt;a&gt; &amp; ]]&gt; \"'</t></r>"_qs, true},
        {"carriage return in text", u"<r><t>a&#13;\nb</t></r>"_qs, true},
        {"characters beyond the basic plane", u"<r a=\"😀𠮷\"><t>😀𠮷</t></r>"_qs, true},
        {"empty and nested", u"<r><a/><b><c><d/></c></b><e></e></r>"_qs, true},
        {"mixed content", u"<r><p>one<b>two</b>three</p><q> spaced </q></r>"_qs, true},
        {"preserved blanks", u"<r xml:space=\"preserve\"><p>  </p><q> x </q></r>"_qs, false},
        {"doctype with defaults and entities",
         u"<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r v CDATA \"dflt\"><!ENTITY e \"ent &#38;#38; ity\">]><r>&e;</r>"_qs, true},
        {"xhtml doctype",
         u"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\"><html><head/><br/><p>x</p></html>"_qs, true},
        {"item without text", u"<site><item id=\"1\"><sf name=\"a\" value=\"b\"/></item></site>"_qs, true},
        {"item with text", u"<site><item id=\"1\">図面① ]]&gt; x</item></site>"_qs, false},
        {"item with text and children", u"<site><item>t<sf name=\"a\"/></item></site>"_qs, false},
        {"comment inside", u"<r><!-- c --><a/></r>"_qs, false},
        {"comment outside", u"<!-- c --><?pi x?><r><a/></r><!-- d -->"_qs, true},
        {"processing instruction inside", u"<r><?pi data?><a/></r>"_qs, false},
        {"cdata section", u"<r><a><![CDATA[x<y]]></a></r>"_qs, false},
        {"default namespace", u"<r xmlns=\"urn:x\"><a/></r>"_qs, false},
        {"prefixed attribute", u"<r xmlns:p=\"urn:p\" p:a=\"1\"/>"_qs, false},
        {"xml namespace attribute", u"<r><a xml:lang=\"ja\"/></r>"_qs, false},
    };
}

TEST(XmlPrettySave, DirectWriterGivesTheStylesheetBytes)
{
    ScratchDir dir;
    for (const TPrettyCase &c : cases()) {
        SCOPED_TRACE(c.name);
        TCustomXmlDocument doc;
        doc.LoadFromXML(c.xml);
        for (const bool cdataItems : {true, false}) {
            // Empty bytes mean the writer refused the tree. Passing "item" makes item texts CDATA
            // sections; passing nullptr makes no element one.
            const QByteArray direct = IndentedCopyBytes(doc, "UTF-8", cdataItems ? "item" : nullptr);
            const QByteArray expected = throughStylesheet(doc, "UTF-8", cdataItems);
            // Item text needs CDATA only when item is named, so without CDATA items the two
            // item-text cases must be taken as well.
            const bool itemText = c.xml.contains(u"<item id=\"1\">図"_qs) || c.xml.contains(u"<item>t"_qs);
            if (c.direct || (!cdataItems && itemText)) {
                EXPECT_EQ(direct, expected) << (cdataItems ? "with" : "without") << " CDATA items";
            } else {
                EXPECT_TRUE(direct.isEmpty()) << direct.constData();
            }
        }
        // Shift_JIS output is checked only when the writer takes the tree: accepted output must
        // match, while a refusal is allowed.
        const QByteArray sjisDirect = IndentedCopyBytes(doc, "Shift_JIS");
        if (!sjisDirect.isEmpty()) {
            EXPECT_EQ(sjisDirect, throughStylesheet(doc, "Shift_JIS", false));
        }

        // Whichever way it goes, the saved file is the stylesheet's output.
        const QString path = dir.file(QStringLiteral("pretty.xml"));
        ASSERT_TRUE(SaveXmlPretty(doc, path));
        // SaveXmlPretty's file must equal the stylesheet's UTF-8 output with CDATA items,
        // whichever path produced it.
        EXPECT_EQ(readAll(path), throughStylesheet(doc, "UTF-8", true));
    }
}

TEST(XmlPrettySave, TreesChangedInMemoryAreWrittenAsTheStylesheetWrites)
{
    TCustomXmlDocument doc;
    doc.LoadFromXML(u"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><site itemid=\"0\"><contents id=\"1\"/></site>"_qs);
    TDomNode contents = SelectNode(doc, QStringLiteral("/site/contents"));
    TDomNode item = contents.AddElement(QStringLiteral("item"));
    // This test builds its tree by editing rather than parsing. It has an attribute with every
    // character that needs escaping plus a tab and a newline, an element whose text was set then
    // cleared, an emptied attribute, and an imported subtree.
    item.SetAttribute(QStringLiteral("value"), u"a&b<c>\"d' ①\t\n"_qs);
    TDomNode sf = item.AddElement(QStringLiteral("sf"));
    sf.SetAttribute(QStringLiteral("name"), u"名前"_qs);
    TDomNode text = contents.AddElement(QStringLiteral("note"));
    text.SetText(u"x & y ]]> ②"_qs);
    // An element whose only text was removed, and an attribute emptied.
    TDomNode emptied = contents.AddElement(QStringLiteral("emptied"));
    emptied.SetText(QStringLiteral("gone"));
    emptied.SetText(QString());
    sf.SetAttribute(QStringLiteral("value"), QString());
    // A node copied in from another document.
    TCustomXmlDocument other;
    other.LoadFromXML(u"<x><item id=\"9\"><sf name=\"n\" value=\"③\"/></item></x>"_qs);
    // ImportNode with true brings the item in with its sf child from the other document, then
    // appends it.
    contents.AppendChild(doc.ImportNode(SelectNode(other, QStringLiteral("/x/item")), true));

    // Every item in the tree holds only elements, so CDATA items change nothing and the direct
    // writer must take the tree.
    const QByteArray direct = IndentedCopyBytes(doc, "UTF-8", "item");
    ASSERT_FALSE(direct.isEmpty());
    EXPECT_EQ(direct, throughStylesheet(doc, "UTF-8", true));
    // The document's own declaration is left as it was.
    EXPECT_EQ(doc.Encoding(), QStringLiteral("Shift_JIS"));

    // Two texts side by side are merged by the copy: the stylesheet writes them.
    text.AppendChild(doc.CreateTextNode(QStringLiteral(" more")));
    // Once a second text node sits next to the note's text, the writer must refuse the tree.
    EXPECT_TRUE(IndentedCopyBytes(doc, "UTF-8", "item").isEmpty());
}

TEST(XmlPrettySave, DocumentWithoutRootIsLeftToTheStylesheet)
{
    TCustomXmlDocument doc;
    // A new document has no root element, and an untouched document has no tree at all; the writer
    // refuses both.
    doc.NewDocument();
    EXPECT_TRUE(IndentedCopyBytes(doc, "UTF-8", "item").isEmpty());
    TCustomXmlDocument inactive;
    EXPECT_TRUE(IndentedCopyBytes(inactive, "UTF-8", "item").isEmpty());
}

} // namespace

// An element with thousands of children has them written by a few threads at once: the file must
// still be the stylesheet's output, in UTF-8 and in Shift_JIS (characters it lacks as references).
TEST(XmlPrettySave, ThousandsOfChildrenWrittenInSharesGiveTheStylesheetBytes)
{
    ScratchDir dir;
    // The item counts are 1999, 2500 and 3501. Items 0, 500, 1000 and so on carry a nested item,
    // and the values include characters Shift_JIS lacks.
    for (int items : {1999, 2500, 3501}) {
        QString xml = u"<site itemid=\"9\"><contents id=\"-1\"><locale id=\"1\"/></contents><contents id=\"3\">"
                      u"<contents id=\"301\" name=\"写真\">"_qs;
        for (int k = 0; k < items; ++k)
            xml += u"<item id=\"%1\" name=\"写真\"><sf name=\"題\" value=\"No.%1 &amp; &lt;㈱😀&gt;\"/>"
                   u"<res name=\"P%1.JPG\"/>%2</item>"_qs.arg(k).arg(k % 500 == 0 ? u"<item id=\"x\"><sf/></item>"_qs : QString());
        xml += u"</contents></contents><tail><x>テキスト</x></tail></site>"_qs;
        TCustomXmlDocument doc;
        doc.LoadFromXML(xml);
        for (const char *encoding : {"UTF-8", "Shift_JIS"}) {
            SCOPED_TRACE(std::to_string(items) + " items in " + encoding);
            const QString path = dir.file(QStringLiteral("shares.xml"));
            // Writes the whole tree with item as the CDATA element, once for each encoding.
            ASSERT_TRUE(SaveIndentedCopy(doc, path, encoding, "item", QStringLiteral("failed")));
            // Compared through EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print two
            // files of thousands of elements.
            EXPECT_TRUE(readAll(path) == throughStylesheet(doc, encoding, true));
        }
    }
}
