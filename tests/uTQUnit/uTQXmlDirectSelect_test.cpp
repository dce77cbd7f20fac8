// Tests of the walk that answers //E/C[@A='V'] and (//E/C[@A='V'])[1] without XPath: it must
// select exactly the nodes XPath selects, in the same order, and leave every other form to XPath.
#include "TestSupport.h"
#include "uTQXml.h"

#include <gtest/gtest.h>

using namespace korvel::test;

namespace {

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
                      "<sf name='a\"b' value=\"quote\"/><sf name=\" 住所\" value=\"blank\"/><sf name=\"住所\"/></item>"
                      "<itemx><sf name=\"住所\" value=\"longer parent name\"/></itemx>"
                      "</contents>"
                      "</site>"_qs;

const QString kRootItem = u"<item><sf name=\"x\" value=\"1\"/><item><sf name=\"x\" value=\"2\"/></item></item>"_qs;

std::vector<xmlNodePtr> raw(const TDomNodeList &list)
{
    std::vector<xmlNodePtr> out;
    for (const TDomNode &n : list.Nodes())
        out.push_back(n.Raw());
    return out;
}

TEST(XmlDirectSelect, SelectsWhatXPathSelects)
{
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
    };
    for (const QString &xml : {kSite, kRootItem}) {
        TCustomXmlDocument doc;
        doc.LoadFromXML(xml);
        for (const QString &path : paths) {
            SCOPED_TRACE(path.toStdString());
            const std::optional<TDomNodeList> direct = SelectChildByAttribute(doc, path);
            ASSERT_TRUE(direct.has_value());
            const TDomNodeList expected = SelectNodesCore(doc, doc.DocumentNode(), path);
            EXPECT_EQ(raw(*direct), raw(expected));
        }
    }
    // The table above reaches the interesting nodes.
    TCustomXmlDocument doc;
    doc.LoadFromXML(kSite);
    const std::optional<TDomNodeList> all = SelectChildByAttribute(doc, u"//item/sf[@name='住所']"_qs);
    ASSERT_TRUE(all.has_value());
    QStringList values;
    for (const TDomNode &n : all->Nodes())
        values << n.GetAttribute(QStringLiteral("value"));
    EXPECT_EQ(values, QStringList({"A", "nested", "after the nested item", ""}));
    const std::optional<TDomNodeList> entity = SelectChildByAttribute(doc, u"//item/sf[@name='工事名称']"_qs);
    ASSERT_TRUE(entity.has_value());
    ASSERT_EQ(entity->Length(), 2);
    EXPECT_EQ(entity->Item(1).GetAttribute(QStringLiteral("value")), QStringLiteral("entity"));
}

TEST(XmlDirectSelect, OtherFormsAreLeftToXPath)
{
    TCustomXmlDocument doc;
    doc.LoadFromXML(kSite);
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
        u"//item/sf[@name='x' or @name='y']"_qs,
        u"//item/*[@name='x']"_qs,
        u"//item/sf[name='x']"_qs,
        u"//item/sf[@name='x']/@value"_qs,
        u"//item/sf"_qs,
        QString(),
    };
    for (const QString &path : others) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(SelectChildByAttribute(doc, path).has_value());
    }
    TCustomXmlDocument inactive;
    EXPECT_FALSE(SelectChildByAttribute(inactive, u"//item/sf[@name='x']"_qs).has_value());
}

} // namespace
