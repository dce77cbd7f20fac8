// Tests of the walk that answers //C, //P/C, //C[@A='V'], //P/C[@A='V'] and (...)[1] without
// XPath: it must select exactly the nodes XPath selects, in the same order, and leave every other
// form to XPath.
#include "TestSupport.h"
#include "uTQXml.h"

#include <gtest/gtest.h>

using namespace korvel::test;

namespace {

// The site document mixes nodes the walk must tell apart. They include an sf directly under
// contents, nested items, a name built from an entity, an item in another namespace, and prefixed
// attributes and elements. Others carry quotes, a leading blank or control characters in names, an
// sf with no value, and itemx, whose name only begins like item.
const QString kSite = u"<!DOCTYPE site [<!ENTITY kou \"工事\">]>"
                      "<site>"
                      "<contents id=\"1\">"
                      "<sf name=\"工事名称\" value=\"not below an item\"/>"
                      "<item id=\"1\"><sf name=\"工事名称\" value=\"first\"/><sf name=\"住所\" value=\"A\"/></item>"
                      "<item id=\"2\"><sf value=\"no name\"/><sf name=\"&kou;名称\" value=\"entity\"/>"
                      "<item id=\"3\"><sf name=\"住所\" value=\"nested\"/></item>"
                      "<sf name=\"住所\" value=\"after the nested item\"/></item>"
                      "<item xmlns=\"urn:other\"><sf name=\"住所\" value=\"other namespace\"/></item>"
                      "<item xmlns:p=\"urn:p\"><sf p:name=\"住所\" value=\"prefixed attribute\"/>"
                      "<p:sf name=\"住所\" value=\"prefixed element\"/></item>"
                      "<item><sf name=\"\" value=\"empty name\"/><sf name=\"a'b\" value=\"apostrophe\"/>"
                      "<sf name='a\"b' value=\"quote\"/><sf name=\" 住所\" value=\"blank\"/><sf name=\"x&#9;y&#13;&#10;\" value=\"controls\"/><sf name=\"住所\"/></item>"
                      "<itemx><sf name=\"住所\" value=\"longer parent name\"/></itemx>"
                      "</contents>"
                      "</site>"_qs;

// The root is itself an item with an item child, so //item must include the document element.
const QString kRootItem = u"<item><sf name=\"x\" value=\"1\"/><item><sf name=\"x\" value=\"2\"/></item></item>"_qs;

// Lists are compared by libxml2 node pointers, which requires the same nodes in the same order,
// not just equal text.
std::vector<xmlNodePtr> raw(const TDomNodeList &list)
{
    std::vector<xmlNodePtr> out;
    for (const TDomNode &n : list.Nodes())
        out.push_back(n.Raw());
    return out;
}

TEST(XmlDirectSelect, SelectsWhatXPathSelects)
{
    // The paths cover each supported form with single or double quotes, empty, quoted and
    // control-character values, values that match nothing, the (...)[1] wrapper, and names with
    // dots, hyphens and underscores.
    const QStringList paths = {
        u"(//item/sf[@name='工事名称'])[1]"_qs,
        u"//item/sf[@name='工事名称']"_qs,
        u"//item/sf[@name='住所']"_qs,
        u"(//item/sf[@name='住所'])[1]"_qs,
        u"//item/sf[@name=\"住所\"]"_qs,
        u"//item/sf[@name='']"_qs,
        u"(//item/sf[@name=''])[1]"_qs,
        u"//item/sf[@name=\"a'b\"]"_qs,
        u"//item/sf[@name='a\"b']"_qs,
        u"//item/sf[@name='none']"_qs,
        u"(//item/sf[@name='none'])[1]"_qs,
        u"//contents/sf[@name='工事名称']"_qs,
        u"//site/contents[@id='1']"_qs,
        u"//item/item[@id='3']"_qs,
        u"//item/sf[@value='nested']"_qs,
        u"//itemx/sf[@name='住所']"_qs,
        u"//item/sf[@name='x']"_qs,
        u"(//item/sf[@name='x'])[1]"_qs,
        u"//contents"_qs,
        u"(//contents)[1]"_qs,
        u"//item"_qs,
        u"(//item)[1]"_qs,
        u"//site"_qs,
        u"//sf"_qs,
        u"//item/sf"_qs,
        u"(//item/sf)[1]"_qs,
        u"//contents[@id='1']"_qs,
        u"//contents[@id=\"1\"]"_qs,
        u"(//item[@id='3'])[1]"_qs,
        u"//item[@id='9']"_qs,
        u"//sf[@name='住所']"_qs,
        u"(//sf[@name='住所'])[1]"_qs,
        u"//sf[@value='']"_qs,
        u"//sf[@name='a]b']"_qs,
        u"//p.q-r_s/sf[@name='x']"_qs,
        u"//item/sf[@name='x\ty\r\n']"_qs,
    };
    // Every path runs against both documents, and the walk must accept it and match XPath node for
    // node.
    for (const QString &xml : {kSite, kRootItem}) {
        TCustomXmlDocument doc;
        doc.LoadFromXML(xml);
        for (const QString &path : paths) {
            SCOPED_TRACE(path.toStdString());
            const std::optional<TDomNodeList> direct = SelectByWalk(doc, path);
            ASSERT_TRUE(direct.has_value());
            // SelectNodesCore from the document node gives the XPath answer used as the reference.
            const TDomNodeList expected = SelectNodesCore(doc, doc.DocumentNode(), path);
            EXPECT_EQ(raw(*direct), raw(expected));
        }
    }
    // The table above reaches the interesting nodes.
    TCustomXmlDocument doc;
    doc.LoadFromXML(kSite);
    const std::optional<TDomNodeList> all = SelectByWalk(doc, u"//item/sf[@name='住所']"_qs);
    ASSERT_TRUE(all.has_value());
    QStringList values;
    for (const TDomNode &n : all->Nodes())
        values << n.GetAttribute(QStringLiteral("value"));
    // These matches exclude the sf under contents, under itemx, in another namespace, with a
    // prefixed attribute or element, and with a leading blank. The empty value belongs to the sf
    // that has no value attribute.
    EXPECT_EQ(values, QStringList({"A", "nested", "after the nested item", ""}));
    const std::optional<TDomNodeList> entity = SelectByWalk(doc, u"//item/sf[@name='工事名称']"_qs);
    ASSERT_TRUE(entity.has_value());
    // The entity in the second item's name is expanded before comparison, so that item's sf is the
    // second match.
    ASSERT_EQ(entity->Length(), 2);
    EXPECT_EQ(entity->Item(1).GetAttribute(QStringLiteral("value")), QStringLiteral("entity"));
    // Tab, CR and LF written as character references in the attribute are matched by the same raw
    // characters in the path.
    const std::optional<TDomNodeList> controls = SelectByWalk(doc, u"//sf[@name='x\ty\r\n']"_qs);
    ASSERT_TRUE(controls.has_value());
    ASSERT_EQ(controls->Length(), 1);
    EXPECT_EQ(controls->Item(0).GetAttribute(QStringLiteral("value")), QStringLiteral("controls"));
}

TEST(XmlDirectSelect, OtherFormsAreLeftToXPath)
{
    TCustomXmlDocument doc;
    doc.LoadFromXML(kSite);
    // Each of these must be refused and left to XPath. They are extra or positional predicates,
    // [2], a missing or unbalanced wrapper, blanks, prefixes, // in the middle, and absolute,
    // deeper, relative or empty paths. Also refused are functions, other control characters, or,
    // wildcards, child-element tests, attribute results, names with letters outside ASCII, and two
    // predicates.
    const QStringList others = {
        u"//item/sf[@name='x'][1]"_qs,
        u"(//item/sf[@name='x'])[2]"_qs,
        u"(//item/sf[@name='x'])"_qs,
        u"//item/sf[@name='x'])[1]"_qs,
        u"(//item/sf[@name='x'][1]"_qs,
        u"// item/sf[@name='x']"_qs,
        u"//item/sf[@name = 'x']"_qs,
        u"//p:item/sf[@name='x']"_qs,
        u"//item/p:sf[@name='x']"_qs,
        u"//item/sf[@p:name='x']"_qs,
        u"//item//sf[@name='x']"_qs,
        u"/site/item/sf[@name='x']"_qs,
        u"//item/sf/x[@name='x']"_qs,
        u"//item/sf[@name=concat('a','b')]"_qs,
        u"//item/sf[@name='x\u0001y']"_qs,
        u"//contents[@id=\"\u001f\"]"_qs,
        u"//item/sf[@name='x' or @name='y']"_qs,
        u"//item/*[@name='x']"_qs,
        u"//item/sf[name='x']"_qs,
        u"//item/sf[@name='x']/@value"_qs,
        u"//項目/sf[@name='x']"_qs,
        u"//item/値[@name='x']"_qs,
        u"//item/sf[@名前='x']"_qs,
        u"//item[@id='1'][@name='x']"_qs,
        u"//item[1]"_qs,
        u"//*"_qs,
        u"//"_qs,
        u"item"_qs,
        QString(),
    };
    for (const QString &path : others) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(SelectByWalk(doc, path).has_value());
    }
    TCustomXmlDocument inactive;
    // A document with nothing loaded is refused too.
    EXPECT_FALSE(SelectByWalk(inactive, u"//item/sf[@name='x']"_qs).has_value());
}

} // namespace
