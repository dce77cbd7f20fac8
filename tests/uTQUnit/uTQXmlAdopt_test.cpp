// Tests of moving an element into another document: the moved tree must read and save as a copy
// would, the source must lose it, and nodes the source still keeps for freeing must be copied.
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQXml.h"

#include <gtest/gtest.h>

using namespace korvel::test;

namespace {

const QString kSource = u"<!DOCTYPE r [<!ATTLIST e key ID #IMPLIED>]>"
                        "<r xmlns:p=\"urn:p\"><e key=\"k1\" a=\"①&amp;\"><f p:b=\"x\">text ②</f><p:g/></e><h/></r>"_qs;

TEST(XmlAdopt, MovedTreeMatchesACopyAndLeavesTheSource)
{
    TCustomXmlDocument source, kept, moved, copied;
    source.LoadFromXML(kSource);
    kept.LoadFromXML(kSource);
    moved.LoadFromXML(u"<site><contents/></site>"_qs);
    copied.LoadFromXML(u"<site><contents/></site>"_qs);

    TDomNode target = SelectNode(moved, QStringLiteral("/site/contents"));
    target.AppendChild(moved.AdoptNode(SelectNode(source, QStringLiteral("/r/e"))));
    TDomNode copyTarget = SelectNode(copied, QStringLiteral("/site/contents"));
    copyTarget.AppendChild(copied.ImportNode(SelectNode(kept, QStringLiteral("/r/e")), true));

    EXPECT_EQ(moved.SaveToBytes(), copied.SaveToBytes());
    EXPECT_EQ(SelectNode(moved, QStringLiteral("//f")).Text(), u"text ②"_qs);
    EXPECT_EQ(SelectNode(moved, QStringLiteral("//e")).GetAttribute(QStringLiteral("a")), u"①&"_qs);
    EXPECT_TRUE(SelectNode(source, QStringLiteral("/r/e")).IsNull());
    EXPECT_FALSE(SelectNode(source, QStringLiteral("/r/h")).IsNull());

    // Both documents go on living and are freed on their own.
    source.DocumentElement().AddElement(QStringLiteral("later"));
    EXPECT_TRUE(source.SaveToBytes().contains("<later/>"));
    TCustomXmlDocument again;
    again.LoadFromBytes(moved.SaveToBytes());
    EXPECT_EQ(again.SaveToBytes(), moved.SaveToBytes());
}

TEST(XmlAdopt, NodesTheSourceKeepsForFreeingAreCopied)
{
    TCustomXmlDocument source, target;
    source.LoadFromXML(u"<r><a><b/></a><c/></r>"_qs);
    target.LoadFromXML(u"<t/>"_qs);
    // <b> was taken out and put back: the source keeps it on its list of unlinked nodes.
    TDomNode a = SelectNode(source, QStringLiteral("/r/a"));
    TDomNode b = a.RemoveChild(SelectNode(source, QStringLiteral("/r/a/b")));
    a.AppendChild(b);
    TDomNode taken = target.AdoptNode(a);
    EXPECT_NE(taken.Raw(), a.Raw());
    EXPECT_FALSE(SelectNode(source, QStringLiteral("/r/a/b")).IsNull());
    target.DocumentElement().AppendChild(taken);
    EXPECT_TRUE(target.SaveToBytes().contains("<t><a><b/></a></t>"));

    // A node without such a past is moved.
    TDomNode c = SelectNode(source, QStringLiteral("/r/c"));
    EXPECT_EQ(target.AdoptNode(c).Raw(), c.Raw());

    // A node of the document itself comes back as it is; only elements are adopted.
    TDomNode own = target.DocumentElement();
    EXPECT_EQ(target.AdoptNode(own).Raw(), own.Raw());
    EXPECT_THROW(target.AdoptNode(source.DocumentNode()), TQError);
}

} // namespace
