// Tests of the drawing file-name reading: the order a drawing standard's declaration settles, and
// names read in that order or by their own shape.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "uTQDrawingName.h"
#include "uTQXml.h"

using namespace korvel::test;

namespace {

using O = TDrawingNameOrder;

const char *orderName(O order)
{
    switch (order) {
    case O::NumberFirst: return "number first";
    case O::LifeCycleFirst: return "life cycle first";
    default: return "undecided";
    }
}

TEST(DrawingNameOrder, TheDeclarationSettlesTheOrder)
{
    struct Case {
        const char *standard;
        const char *version;
        bool drawingRoot;
        O order;
    } cases[] = {
        {"土木201703-01", "04", true, O::NumberFirst},
        {"電気通信設備202003-01", "", false, O::NumberFirst},
        {"土木設計200406-01", "04", true, O::LifeCycleFirst}, // the standard named wins over the version
        {"土木200805-01", "", true, O::LifeCycleFirst},
        {"土木201612-01", "", true, O::LifeCycleFirst},
        {"", "04", true, O::NumberFirst},
        {"", "05", true, O::NumberFirst},
        {"", "03", true, O::LifeCycleFirst},
        {"", "02", true, O::LifeCycleFirst},
        {"", "04", false, O::Undecided}, // another kind's version says nothing of drawing names
        {"", "", true, O::Undecided},
        {"", "A4", true, O::Undecided},
        {"土木", "", true, O::Undecided},
        {"土木201713-01", "", true, O::Undecided}, // no month 13
        {"土木2017031-01", "", true, O::Undecided}, // seven digits are no year and month
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.standard) + " / " + c.version);
        EXPECT_STREQ(orderName(DrawingNameOrderOf(QString::fromUtf8(c.standard), QString::fromUtf8(c.version), c.drawingRoot)),
                     orderName(c.order));
    }
}

TEST(DrawingNameOrder, ReadFromTheDocumentItsNodeBelongsTo)
{
    struct Case {
        const char *xml;
        O order;
    } cases[] = {
        {"<drawingdata DTD_version=\"04\"><共通情報><適用要領基準>土木201703-01</適用要領基準></共通情報>"
         "<図面情報><図面ファイル名>001S0GCZ.P21</図面ファイル名></図面情報></drawingdata>",
         O::NumberFirst},
        {"<drawingdata DTD_version=\"02\"><基礎情報><適用要領基準>土木設計200406-01</適用要領基準></基礎情報>"
         "<図面情報><図面ファイル名>D0PL001Z.P21</図面ファイル名></図面情報></drawingdata>",
         O::LifeCycleFirst},
        {"<drawingdata DTD_version=\"04\"><図面情報><図面ファイル名>x</図面ファイル名></図面情報></drawingdata>",
         O::NumberFirst},
        {"<drawingfdata DTD_version=\"05\"><図面情報><図面ファイル名>x</図面ファイル名></図面情報></drawingfdata>",
         O::Undecided},
        {"<drawingfdata DTD_version=\"05\"><基礎情報><適用要領基準>土木202303-01</適用要領基準></基礎情報>"
         "<図面情報><図面ファイル名>x</図面ファイル名></図面情報></drawingfdata>",
         O::NumberFirst},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        TCustomXmlDocument doc;
        doc.LoadFromXML(QString::fromUtf8(c.xml));
        const TDomNode name = SelectNode(doc, QString::fromUtf8("//図面ファイル名"));
        ASSERT_FALSE(name.IsNull());
        EXPECT_STREQ(orderName(DrawingNameOrderOfDocument(name)), orderName(c.order));
        EXPECT_STREQ(orderName(DrawingNameOrderOfDocument(doc.DocumentElement())), orderName(c.order));
    }
    EXPECT_STREQ(orderName(DrawingNameOrderOfDocument(TDomNode())), orderName(O::Undecided));
}

TEST(DrawingName, NamesReadInTheOrderGivenOrByTheirShape)
{
    struct Case {
        const char *name;
        O order;
        bool read;
        int badAt;
        O readAs;
        const char *parts; // life cycle, 整理番号, type, number, revision, extension
    } cases[] = {
        {"001S0GCZ.P21", O::NumberFirst, true, 0, O::NumberFirst, "S|0|GC|001|Z|P21"},
        {"011D1PLA.SFC", O::NumberFirst, true, 0, O::NumberFirst, "D|1|PL|011|A|SFC"},
        {"D0PL001Z.P21", O::LifeCycleFirst, true, 0, O::LifeCycleFirst, "D|0|PL|001|Z|P21"},
        {"M9CS120B.P2Z", O::LifeCycleFirst, true, 0, O::LifeCycleFirst, "M|9|CS|120|B|P2Z"},
        // Undecided: three digits first is number first, anything else life cycle first.
        {"001S0GCZ.P21", O::Undecided, true, 0, O::NumberFirst, "S|0|GC|001|Z|P21"},
        {"D0PL001Z.P21", O::Undecided, true, 0, O::LifeCycleFirst, "D|0|PL|001|Z|P21"},
        {"00XS0GCZ.P21", O::Undecided, false, 1, O::LifeCycleFirst, "0|0|XS|0GC|Z|P21"},
        // The declared order is kept: a name of the other order does not read, at its first
        // character out of the shape.
        {"D0PL001Z.P21", O::NumberFirst, false, 1, O::NumberFirst, "L|0|01|D0P|Z|P21"},
        {"001S0GCZ.P21", O::LifeCycleFirst, false, 1, O::LifeCycleFirst, "0|0|1S|0GC|Z|P21"},
        // Out of shape at one place.
        {"001X0GCZ.P21", O::NumberFirst, false, 4, O::NumberFirst, "X|0|GC|001|Z|P21"},
        {"001S0G1Z.P21", O::NumberFirst, false, 7, O::NumberFirst, "S|0|G1|001|Z|P21"},
        {"001S0GC-.P21", O::NumberFirst, false, 8, O::NumberFirst, "S|0|GC|001|-|P21"},
        {"D0PL00AZ.P21", O::LifeCycleFirst, false, 7, O::LifeCycleFirst, "D|0|PL|00A|Z|P21"},
        {"d0PL001Z.P21", O::LifeCycleFirst, false, 1, O::LifeCycleFirst, "d|0|PL|001|Z|P21"},
        {"D0PL001Z_P21", O::LifeCycleFirst, false, 9, O::LifeCycleFirst, "D|0|PL|001|Z|"},
        {"D0PL001Z.P.21", O::LifeCycleFirst, false, 9, O::LifeCycleFirst, "D|0|PL|001|Z|21"},
        {"D0PL0001Z.P21", O::LifeCycleFirst, false, 9, O::LifeCycleFirst, "D|0|PL|000|1|P21"},
        // Short names: the parts there are, out of shape where the first one is missing.
        {"D0PL001.P21", O::LifeCycleFirst, false, 8, O::LifeCycleFirst, "D|0|PL|001|.|P21"},
        {"D1AB", O::Undecided, false, 5, O::LifeCycleFirst, "D|1|AB|||"},
        {"D0PL001Z.", O::LifeCycleFirst, false, 10, O::LifeCycleFirst, "D|0|PL|001|Z|"},
        {"", O::Undecided, false, 1, O::LifeCycleFirst, "|||||"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + orderName(c.order));
        const TDrawingName n = ReadDrawingName(QString::fromUtf8(c.name), c.order);
        EXPECT_EQ(n.Read, c.read);
        EXPECT_EQ(n.BadAt, c.badAt);
        EXPECT_STREQ(orderName(n.Order), orderName(c.readAs));
        EXPECT_EQ(QStringList({n.LifeCycle, n.Serial, n.Kind, n.Number, n.Revision, n.Extension}).join(QLatin1Char('|')),
                  QString::fromUtf8(c.parts));
    }
}

TEST(DrawingName, TheExtensionStandsAtTheEndInEitherOrder)
{
    EXPECT_EQ(DrawingNameExtension(QStringLiteral("001S0GCZ.P21")), QStringLiteral("P21"));
    EXPECT_EQ(DrawingNameExtension(QStringLiteral("D0PL001Z.sfc")), QStringLiteral("sfc"));
    EXPECT_EQ(DrawingNameExtension(QStringLiteral("A.B.P21")), QStringLiteral("P21"));
    EXPECT_EQ(DrawingNameExtension(QStringLiteral("NOEXT")), QString());
}

} // namespace
