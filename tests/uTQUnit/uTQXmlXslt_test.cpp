// Tests of the XML layer's XSLT service: parameters, msxsl:node-set, node copies, result
// documents and encodings, and the security preferences that keep runs off the network and disk.
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQXml.h"
#include "uTQXmlMeter.h"
#include "uTQXslt.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace korvel::test;

namespace {

// extraNs is pasted straight into the start tag, so it must begin with a blank. The default output
// is the text method, which most tests compare as plain strings.
QString sheet(const QString &body, const QString &output = "<xsl:output method=\"text\"/>",
              const QString &extraNs = QString())
{
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"" + extraNs +
           ">" + output + body + "</xsl:stylesheet>";
}

// A function-local static, loaded on the first call and shared by every test that calls it, so
// tests must leave it unchanged. It holds three a elements: two directly under r and one under b.
TCustomXmlDocument &source()
{
    static TCustomXmlDocument doc;
    if (!doc.Active())
        doc.LoadFromXML("<r><a n=\"1\">x</a><a n=\"2\">y</a><b><a n=\"3\">z</a></b></r>");
    return doc;
}

} // namespace

TEST(XmlXslt, ParamsAreSetInTheStylesheetDom)
{
    TQXslTransform t;
    EXPECT_FALSE(t.Loaded());
    EXPECT_TRUE(t.ParamElements().IsNull());
    t.LoadFromXML(sheet("<xsl:param name=\"Page\" select=\"'default'\"/><xsl:param name=\"other\">o</xsl:param>"
                        "<xsl:template match=\"/\">[<xsl:value-of select=\"$Page\"/>|<xsl:value-of select=\"$other\"/>]"
                        "<xsl:text> </xsl:text>.</xsl:template>"));
    ASSERT_TRUE(t.Loaded());
    EXPECT_EQ(t.ParamElements().Length(), 2);
    EXPECT_EQ(t.TransformToText(source()), "[default|o] .");   // xsl:text keeps its blank
    // Names match without regard to case, so "page" finds Page. The value comes out literally and
    // the select attribute is gone, so the value is no longer evaluated as XPath.
    EXPECT_TRUE(t.SetParam("page", "x&'\"y"));
    EXPECT_FALSE(t.SetParam("missing", "v"));
    EXPECT_FALSE(t.ParamElements().Item(0).HasAttribute("select"));
    EXPECT_EQ(t.TransformToText(source()), "[x&'\"y|o] .");
    // SetParamAll returns how many param elements it changed: here one, named other, matched
    // without regard to case.
    EXPECT_EQ(t.SetParamAll("OTHER", "2"), 1);
    EXPECT_EQ(t.TransformToText(source()), "[x&'\"y|2] .");
}

TEST(XmlXslt, MsxslNodeSetAndExslt)
{
    TQXslTransform t;
    t.LoadFromXML(sheet("<xsl:variable name=\"v\"><i>1</i><i>2</i><i>3</i></xsl:variable>"
                        "<xsl:template match=\"/\"><xsl:value-of select=\"count(msxsl:node-set($v)/i)\"/>,"
                        "<xsl:value-of select=\"count(exsl:node-set($v)/i)\"/></xsl:template>",
                        "<xsl:output method=\"text\"/>",
                        " xmlns:msxsl=\"urn:schemas-microsoft-com:xslt\" xmlns:exsl=\"http://exslt.org/common\""));
    // The result tree fragment of three i elements is turned into a node-set through both the
    // msxsl and the EXSLT namespace, so each count is 3.
    EXPECT_EQ(t.TransformToText(source()), "3,3");
}

TEST(XmlXslt, RunsOverACopyOfOneNode)
{
    TQXslTransform t;
    t.LoadFromXML(sheet("<xsl:template match=\"/\"><xsl:value-of select=\"count(//a)\"/>:"
                        "<xsl:value-of select=\"name(/*)\"/></xsl:template>"));
    EXPECT_EQ(t.TransformToText(source()), "3:r");
    EXPECT_EQ(t.TransformNodeToText(SelectNode(source(), "/r/b")), "1:b");
    EXPECT_EQ(t.TransformNodeToText(source().DocumentNode()), "3:r");
    // A null node throws rather than giving an empty result.
    EXPECT_THROW(t.TransformNodeToText(TDomNode()), TQError);
    // The source is untouched.
    EXPECT_EQ(SelectNodes(source(), "//a")->GetCount(), 3);
}

TEST(XmlXslt, ResultDocumentsAndEncodings)
{
    TQXslTransform t;
    t.LoadFromXML(sheet("<xsl:template match=\"/\"><out><xsl:for-each select=\"//a\"><v n=\"{@n}\">"
                        "<xsl:value-of select=\".\"/>①</v></xsl:for-each></out></xsl:template>",
                        "<xsl:output method=\"xml\" encoding=\"Shift_JIS\"/>"));
    // The encoding is read from xsl:output. TransformToBytes serialises in it, with the
    // declaration and ① in CP932 bytes, while TransformToText returns decoded text.
    EXPECT_EQ(t.OutputEncoding(), "Shift_JIS");
    const QByteArray bytes = t.TransformToBytes(source());
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>")) << bytes.constData();
    EXPECT_TRUE(bytes.contains(toCp932(u"x①"_qs)));
    EXPECT_TRUE(t.TransformToText(source()).contains(u"<v n=\"2\">y①</v>"_qs));

    TCustomXmlDocument fresh;
    // A fresh document takes the stylesheet's encoding, while an active one keeps its own UTF-8.
    // Over /r/b only the a under b is copied, giving z①.
    t.TransformToDocument(source(), fresh);
    EXPECT_EQ(fresh.Encoding(), "Shift_JIS");
    EXPECT_EQ(SelectNodes(fresh, "/out/v")->GetCount(), 3);

    TCustomXmlDocument active;
    active.NewDocument("1.0", "UTF-8");
    t.TransformNodeToDocument(SelectNode(source(), "/r/b"), active);
    EXPECT_EQ(active.Encoding(), "UTF-8");
    EXPECT_EQ(SelectNode(active, "/out/v").Text(), u"z①"_qs);
}

TEST(XmlXslt, FailuresRaiseWithoutPrinting)
{
    // Every failure must come back only as a TQError: stderr is captured for the whole test and
    // must be empty at its end.
    testing::internal::CaptureStderr();
    TQXslTransform t;
    EXPECT_THROW(t.TransformToText(source()), TQError);   // nothing loaded
    t.LoadFromXML(sheet("<xsl:template match=\"/\"><xsl:value-of select=\"((\"/></xsl:template>"));
    EXPECT_THROW(t.TransformToText(source()), TQError);
    t.LoadFromXML(sheet("<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop</xsl:message></xsl:template>"));
    try {
        t.TransformToText(source());
        ADD_FAILURE();
    } catch (const TQError &e) {
        EXPECT_TRUE(e.Message().contains("stop")) << e.what();
    }
    // A well-formed document that is not a stylesheet loads, but the run then throws. Truncated
    // text already throws at load, as does loading from an inactive document.
    t.LoadFromXML("<notxsl/>");
    EXPECT_THROW(t.TransformToText(source()), TQError);
    EXPECT_THROW(t.LoadFromXML("<xsl:stylesheet"), TQError);
    TCustomXmlDocument inactive;
    EXPECT_THROW(t.LoadFromDocument(inactive), TQError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XmlXslt, NoFileWritesNoNetworkNoOutsideReads)
{
    ScratchDir dir;
    ScratchDir other;
    ASSERT_TRUE(writeFile(dir.file("near.xml"), "<n>near</n>"));
    ASSERT_TRUE(writeFile(other.file("far.xml"), "<n>far</n>"));
    ASSERT_TRUE(writeFile(dir.file("page.xsl"),
        sheet("<xsl:template match=\"/\">[<xsl:value-of select=\"document('near.xml')/n\"/>]"
              "[<xsl:value-of select=\"document('" + other.file("far.xml") + "')/n\"/>]"
              "[<xsl:value-of select=\"document('file:///etc/passwd')\"/>]</xsl:template>").toUtf8()));
    testing::internal::CaptureStderr();
    TQXslTransform reader;
    reader.LoadFromFile(dir.file("page.xsl"));
    // document() reads the file beside the stylesheet. It gives nothing for a file in another
    // folder or for a file: URL, so those two brackets stay empty while the run still succeeds.
    EXPECT_EQ(reader.TransformToText(source()), "[near][][]");

    // A network read is refused by the security preferences and fails the run.
    TQXslTransform net;
    // Unlike the local reads above, a network URL makes the whole run throw, with "refused" in its
    // message.
    net.LoadFromXML(sheet("<xsl:template match=\"/\"><xsl:value-of select=\"document('http://127.0.0.1:9/x.xml')\"/>"
                          "</xsl:template>"));
    try {
        net.TransformToText(source());
        ADD_FAILURE();
    } catch (const TQError &e) {
        EXPECT_TRUE(e.Message().contains("refused")) << e.what();
    }

    TQXslTransform writer;
    writer.LoadFromXML(sheet("<xsl:template match=\"/\"><exsl:document href=\"" + dir.file("written.txt") +
                             "\" method=\"text\">data</exsl:document></xsl:template>",
                             "<xsl:output method=\"text\"/>",
                             " xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\""));
    // exsl:document would write a file; instead the run throws, and the file must not exist
    // afterwards.
    EXPECT_THROW(writer.TransformToText(source()), TQError);
    EXPECT_FALSE(QFile::exists(dir.file("written.txt")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XmlXslt, StylesheetFromADocument)
{
    TCustomXmlDocument styleDoc;
    styleDoc.LoadFromXML(sheet("<xsl:param name=\"p\"/><xsl:template match=\"/\"><xsl:value-of select=\"$p\"/></xsl:template>"));
    TQXslTransform t;
    t.LoadFromDocument(styleDoc);
    // SetParam changes only the transform's own copy: the param in styleDoc keeps its empty text.
    t.SetParam("p", "set");
    EXPECT_EQ(t.TransformToText(source()), "set");
    // The caller's document is a separate copy.
    EXPECT_EQ(SelectNode(styleDoc, "//*[local-name()='param']").Text(), "");
}

// Transforming a read document's root in place gives what the transform of a copy of that root
// gives: no document type, no IDs, no nodes beside the root, defaults and namespaces kept.
TEST(XmlXslt, RootInPlaceIsTheCopysTransform)
{
    // The probe reports top-level nodes, ID lookups, comments, processing instructions, the second
    // child's n and the root's xml:lang, then copies the root. Any difference between the two ways
    // therefore shows in the compared output.
    const QString probe = sheet(
        "<xsl:template match=\"/\"><o nodes=\"{count(/node())}\" ids=\"{count(id('k'))}\" def=\"{/*/*[2]/@n}\""
        " comments=\"{count(//comment())}\" pis=\"{count(//processing-instruction())}\" lang=\"{/*/@xml:lang}\">"
        "<xsl:copy-of select=\"/*\"/></o></xsl:template>",
        "<xsl:output method=\"xml\" encoding=\"Shift_JIS\"/>");
    // The first document has a DTD with an ID, a default attribute and an entity, plus nodes
    // before and after the root. The second uses namespaces and xml:lang; the third is a bare
    // root.
    const QString documents[] = {
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<!DOCTYPE r [<!ATTLIST a id ID #IMPLIED n CDATA \"d\">"
        "<!ENTITY e \"entity text\">]>\n<!--before--><?pi before?><r><a id=\"k\">x &e;</a><a>y<!--in--></a></r>"
        "<!--after-->",
        "<r xmlns=\"urn:u\" xmlns:p=\"urn:p\" xml:lang=\"ja\"><p:a p:x=\"1\">写真</p:a><a n=\"2\"/></r>",
        "<r/>",
    };
    ScratchDir dir;
    for (const QString &text : documents) {
        SCOPED_TRACE(text.toStdString());
        // The text is written as UTF-8 bytes, so a Shift_JIS declaration is rewritten to UTF-8 to
        // match them.
        ASSERT_TRUE(writeFile(dir.file("doc.xml"), text.toUtf8().replace("encoding=\"Shift_JIS\"", "encoding=\"UTF-8\"")));
        TQXslTransform t;
        t.LoadFromXML(probe);
        TCustomXmlDocument copied;
        copied.LoadFromFile(dir.file("doc.xml"));
        TXMLDocument fromCopy;
        t.TransformNodeToDocument(copied.DocumentElement(), fromCopy);
        // The in-place run gets a document loaded separately, so whatever it does to its source
        // cannot reach the copy-based run.
        TCustomXmlDocument used;
        used.LoadFromFile(dir.file("doc.xml"));
        TXMLDocument inPlace;
        t.TransformRootToDocument(used, inPlace);
        EXPECT_EQ(inPlace.DocumentElement().Xml(), fromCopy.DocumentElement().Xml());
        EXPECT_EQ(inPlace.Encoding(), fromCopy.Encoding());
    }
}

namespace {

// Items of the root's children from share $part of $parts, as the shipped conversions split them;
// `extra` goes into the stylesheet's top level.
QString partsSheet(const QString &extra = QString(), const QString &params =
                       "<xsl:param name=\"part\" select=\"1\"/><xsl:param name=\"parts\" select=\"1\"/>")
{
    // Share k of n takes positions floor((k-1)*count/n)+1 to floor(k*count/n). For example, 7
    // items in 3 parts give 1-2, 3-4 and 5-7, so shares never overlap and cover every item. An
    // item whose n is stop ends the run with "stopped".
    return sheet(params + extra +
                     "<xsl:template match=\"/*\"><site><contents id=\"9\">"
                     "<xsl:variable name=\"all\" select=\"i\"/>"
                     "<xsl:variable name=\"from\" select=\"floor(($part - 1) * count($all) div $parts)\"/>"
                     "<xsl:variable name=\"to\" select=\"floor($part * count($all) div $parts)\"/>"
                     "<xsl:apply-templates select=\"$all[position() &gt; $from and position() &lt;= $to]\"/>"
                     "</contents></site></xsl:template>"
                     "<xsl:template match=\"i\"><item n=\"{@n}\" part=\"{$part}\" of=\"{$parts}\">"
                     "<xsl:if test=\"@n = 'stop'\"><xsl:message terminate=\"yes\">stopped</xsl:message></xsl:if>"
                     "<xsl:copy-of select=\"../head/*\"/></item></xsl:template>",
                 "<xsl:output method=\"xml\" encoding=\"Shift_JIS\"/>");
}

// The DTD declares n, and head holds the h every item copies. The item numbered stopAt gets
// n="stop" instead; itemsText(9, "8") makes the eighth item end a run.
QString itemsText(int count, const QString &stopAt = QString())
{
    QString text = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ATTLIST i n CDATA #IMPLIED>]><r><head><h/></head>";
    for (int n = 1; n <= count; ++n)
        text += "<i n=\"" + (QString::number(n) == stopAt ? QStringLiteral("stop") : QString::number(n)) + "\"/>";
    return text + "</r>";
}

// The n attributes of the items of every output, in order, and the parts they say they came from.
QString madeItems(const std::vector<std::unique_ptr<TXMLDocument>> &outputs, QStringList *parts = nullptr)
{
    // Inactive outputs are skipped, so a run into fewer outputs than given still reads as one
    // list. When `parts` is given, it receives part/of for each item in the same order.
    QStringList items;
    for (const auto &out : outputs) {
        if (!out->Active())
            continue;
        for (const TDomNode &item : out->DocumentElement().SelectNodes("contents/item").Nodes()) {
            items << item.GetAttribute("n");
            if (parts)
                *parts << item.GetAttribute("part") + "/" + item.GetAttribute("of");
        }
    }
    return items.join(',');
}

} // namespace

TEST(XmlXslt, PartsOnlyForStylesheetsThatDeclareThemAndStripNothing)
{
    // Only a stylesheet with both part and parts as xsl:param and no xsl:strip-space gets the
    // wanted count. A variable for either, or stripping, gives 1, as does asking for 1.
    const struct {
        const char *what;
        QString style;
        int wanted;
        int parts;
    } cases[] = {
        {"declares both", partsSheet(), 3, 3},
        {"one part wanted", partsSheet(), 1, 1},
        {"only part", partsSheet({}, "<xsl:param name=\"part\" select=\"1\"/><xsl:variable name=\"parts\" select=\"1\"/>"), 3, 1},
        {"neither", partsSheet({}, "<xsl:variable name=\"part\" select=\"1\"/><xsl:variable name=\"parts\" select=\"1\"/>"), 3, 1},
        {"strips whitespace", partsSheet("<xsl:strip-space elements=\"*\"/>"), 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TQXslTransform t;
        t.LoadFromXML(c.style);
        EXPECT_EQ(t.PartsFor(c.wanted), c.parts);
    }
}

TEST(XmlXslt, PartsMadeAtOnceAddUpToOneRun)
{
    // The counts include 0, and counts smaller than the number of parts, where some parts get no
    // item; 1 item in 4 parts lands only in the fourth.
    for (int count : {0, 1, 7, 64}) {
        for (int parts : {1, 2, 3, 4}) {
            SCOPED_TRACE(std::to_string(count) + " items in " + std::to_string(parts) + " parts");
            TQXslTransform t;
            t.LoadFromXML(partsSheet());
            TCustomXmlDocument whole;
            whole.LoadFromXML(itemsText(count));
            TXMLDocument one;
            // The single run over its own copy of the document is the reference the parts are
            // compared with.
            t.TransformRootToDocument(whole, one);

            TCustomXmlDocument shared;
            shared.LoadFromXML(itemsText(count));
            std::vector<std::unique_ptr<TXMLDocument>> outputs;
            std::vector<TXMLDocument *> raw;
            for (int k = 0; k < parts; ++k) {
                outputs.push_back(std::make_unique<TXMLDocument>());
                outputs.back()->NewDocument("1.0", "Shift_JIS");
                raw.push_back(outputs.back().get());
            }
            // Each output was made active with Shift_JIS beforehand. The parts' items, read output
            // by output, must give 1 to count in order.
            t.TransformRootToParts(shared, raw);
            QStringList made;
            QStringList all;
            for (int n = 1; n <= count; ++n)
                all << QString::number(n);
            EXPECT_EQ(madeItems(outputs, &made), all.join(','));
            QStringList once;
            for (const TDomNode &item : one.DocumentElement().SelectNodes("contents/item").Nodes())
                once << item.GetAttribute("n");
            EXPECT_EQ(once, all);
            // Every part ran with its own number, in order, and kept the output's encoding.
            for (int k = 0; k < parts; ++k) {
                EXPECT_TRUE(outputs[k]->Active());
                EXPECT_EQ(outputs[k]->Encoding(), "Shift_JIS");
            }
            // Integer division matches the stylesheet's floor for non-negative values, so part k
            // expects k*count/parts-(k-1)*count/parts items. 7 items in 2 parts give three
            // labelled 1/2, then four labelled 2/2; with one part the label is 1/1.
            QStringList expectedParts;
            for (int k = 1; k <= parts; ++k)
                for (int n = (k - 1) * count / parts; n < k * count / parts; ++n)
                    expectedParts << QString::number(parts == 1 ? 1 : k) + "/" + QString::number(parts == 1 ? 1 : parts);
            EXPECT_EQ(made, expectedParts);
            // Every item copies what all parts share.
            for (const auto &out : outputs)
                EXPECT_EQ(out->DocumentElement().SelectNodes("contents/item[not(h)]").Length(), 0);
        }
    }
}

TEST(XmlXslt, APartThatFailsFailsTheWholeAndChangesNoOutput)
{
    testing::internal::CaptureStderr();
    TQXslTransform t;
    t.LoadFromXML(partsSheet());
    TCustomXmlDocument shared;
    // With three outputs the third share holds positions 7 to 9, so item 8 stops that part; the
    // first two shares hold no stop item.
    shared.LoadFromXML(itemsText(9, "8"));
    std::vector<std::unique_ptr<TXMLDocument>> outputs;
    std::vector<TXMLDocument *> raw;
    for (int k = 0; k < 3; ++k) {
        outputs.push_back(std::make_unique<TXMLDocument>());
        raw.push_back(outputs.back().get());
    }
    try {
        t.TransformRootToParts(shared, raw);
        ADD_FAILURE();
    } catch (const TQError &e) {
        EXPECT_TRUE(e.Message().contains("stopped")) << e.what();
    }
    // The outputs were never made active, and the failed whole must leave every one of them so.
    for (const auto &out : outputs)
        EXPECT_FALSE(out->Active());

    // A stylesheet without parts runs once into the first output; the others are left inactive.
    TQXslTransform plain;
    plain.LoadFromXML(partsSheet({}, "<xsl:variable name=\"part\" select=\"1\"/><xsl:variable name=\"parts\" select=\"1\"/>"));
    TCustomXmlDocument whole;
    whole.LoadFromXML(itemsText(5));
    // With part and parts as variables the stylesheet is not split, and all five items land in the
    // first output.
    plain.TransformRootToParts(whole, raw);
    EXPECT_EQ(madeItems(outputs), "1,2,3,4,5");
    EXPECT_FALSE(outputs[1]->Active());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

namespace {

// Every kind of node a run gives an id, compared across the document and keyed lookups.
const char kIdsBody[] = "<xsl:template match=\"/\">"
                        "<xsl:for-each select=\"//node() | //@*\"><xsl:value-of select=\"generate-id()\"/>,</xsl:for-each>"
                        "|<xsl:value-of select=\"count(//a[generate-id() = generate-id(/r/a[2])])\"/>"
                        "|<xsl:value-of select=\"generate-id(/) = generate-id(/r)\"/>"
                        "</xsl:template>";

} // namespace

// The installed libxslt lets runs share a prepared document: a run over it writes nothing into
// it, as it is or with the ids written ahead into libxslt's node marks.
TEST(XmlXslt, RunsOverAPreparedDocumentLeaveItAsItIs)
{
    QString plainWhy, markedWhy, why;
    // Each probe explains itself through its why string. The installed libxslt must accept at
    // least one way, plain or with marks, and the chosen mode is Shared whenever the plain probe
    // passes.
    const bool plain = ProbeSharedRun(nullptr, QByteArray(), &plainWhy);
    const TSharedMarksLayout layout;
    const bool marked = ProbeSharedRun(&layout, QByteArray(), &markedWhy);
    EXPECT_TRUE(plain || marked) << plainWhy.toStdString() << "; " << markedWhy.toStdString();
    EXPECT_EQ(SharedSourceMode(&why), plain ? TSharedSourceMode::Shared : TSharedSourceMode::SharedMarked) << why.toStdString();
}

// The probe finds a run that writes into its source, and marks libxslt does not read.
TEST(XmlXslt, SharedRunProbeFindsWritesAndMarksNotRead)
{
    const TSharedMarksLayout misplaced{2u, 15u, 8, 26, 28};
    struct Case {
        const char *what;
        const TSharedMarksLayout *marks;
        QByteArray extra;
        const char *says;
    };
    // The key case expects the probe to report that the run wrote into its source.
    const Case cases[] = {
        {"a key marks the nodes it indexes", nullptr,
         "<xsl:key name=\"k\" match=\"e\" use=\"@c\"/>"
         "<xsl:template match=\"/\" mode=\"extra\"><xsl:value-of select=\"count(key('k', '3'))\"/></xsl:template>",
         "wrote into it"},
        // libxslt either numbers the node anew or, where it checks its marks, refuses the run.
        {"marks where libxslt does not look", &misplaced, QByteArray(), "gave .* where .* was due|the probe run failed: (.|\\n)*psvi"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        // Each case must make the probe fail, and its why text must match the regular expression;
        // the second pattern accepts either failure named above.
        EXPECT_FALSE(ProbeSharedRun(c.marks, c.extra, &why));
        EXPECT_TRUE(why.contains(QRegularExpression(QLatin1String(c.says)))) << why.toStdString();
    }
}

TEST(XmlXslt, RunsAtOnceOverASharedDocumentReadItOnly)
{
    struct Restore {
        // Resets the forced copies on every exit from the test, including an ASSERT that returns
        // early, so later tests see the default.
        ~Restore() { ForceSharedSourceCopies(false); }
    } restore;
    // With the marks trusted the runs read the document as it is; forced to copies, each run reads
    // a private copy of a document that carries no marks.
    for (const bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "a private copy per run" : "marks trusted");
        ForceSharedSourceCopies(copies);
        TXMLDocument shared;
        // The preserved blank in the second a, the comment and the processing instruction give
        // strip-space, generate-id and keys nodes to act on.
        shared.LoadFromXML("<r xml:space=\"preserve\"><a n=\"1\">x</a><a n=\"2\"> </a><!--c--><?p d?><b><a n=\"3\">z</a></b></r>");
        const QString loaded = shared.XML();
        // Preparing must leave the serialised text as it was; its result, true here, is passed to
        // every shared run that follows.
        const bool blank = PrepareSharedSource(shared);
        EXPECT_TRUE(blank); // the preserved blank text
        EXPECT_EQ(shared.XML(), loaded);

        struct Case {
            const char *what;
            QString style;
        };
        const Case cases[] = {
            {"generate-id over every node", sheet(kIdsBody)},
            {"keys mark the nodes they index", sheet("<xsl:key name=\"k\" match=\"a\" use=\"@n\"/>" + QString(kIdsBody).replace(
                                                          "|<xsl:value-of select=\"generate-id(/) = generate-id(/r)\"/>",
                                                          "|<xsl:value-of select=\"generate-id(key('k', '3'))\"/>"))},
            {"strip-space removes blank text", sheet("<xsl:strip-space elements=\"*\"/>" + QString(kIdsBody))},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            TQXslTransform one;
            one.LoadFromXML(c.style);
            const QByteArray alone = one.TransformSharedToBytes(shared, blank);
            ASSERT_FALSE(alone.isEmpty());
            // The same stylesheet over a document of its own gives the same page.
            TXMLDocument own;
            own.LoadFromXML(loaded);
            TQXslTransform plain;
            plain.LoadFromXML(c.style);
            const QByteArray ids = alone.left(alone.indexOf('|'));
            // Ids can differ between documents, so only the text from the first '|' on is compared
            // with a run over a document of its own.
            EXPECT_EQ(alone.mid(alone.indexOf('|')), plain.TransformToBytes(own).mid(plain.TransformToBytes(own).indexOf('|')));
            // Every id is its own node's.
            QList<QByteArray> list = ids.split(',');
            // The trailing comma leaves an empty piece. It is removed so that only duplicate ids
            // make the set smaller than the list.
            list.removeAll(QByteArray());
            EXPECT_EQ(QSet<QByteArray>(list.begin(), list.end()).size(), list.size()) << alone.constData();

            std::vector<std::thread> threads;
            std::atomic<int> same{0};
            // Eight threads, each with its own transform, run 25 times over the one shared
            // document. All 200 results must equal the single run, and the document's text must
            // stay unchanged.
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([&] {
                    TQXslTransform mine;
                    mine.LoadFromXML(c.style);
                    for (int i = 0; i < 25; ++i)
                        same += mine.TransformSharedToBytes(shared, blank) == alone;
                });
            for (std::thread &t : threads)
                t.join();
            EXPECT_EQ(same.load(), 200);
            EXPECT_EQ(shared.XML(), loaded);
        }
    }
}

TEST(XmlXslt, AStopEndsRunsInProgressAndRunsStartedAfterIt)
{
    TXMLDocument doc;
    doc.LoadFromXML("<r/>");
    PrepareSharedSource(doc);
    // Calls that double at each of 60 levels: the run never ends by itself within a test.
    const QString spin = sheet("<xsl:template match=\"/\">start<xsl:call-template name=\"s\"><xsl:with-param name=\"d\" select=\"0\"/>"
                               "</xsl:call-template></xsl:template>"
                               "<xsl:template name=\"s\"><xsl:param name=\"d\"/><xsl:if test=\"$d &lt; 60\">"
                               "<xsl:call-template name=\"s\"><xsl:with-param name=\"d\" select=\"$d + 1\"/></xsl:call-template>"
                               "<xsl:call-template name=\"s\"><xsl:with-param name=\"d\" select=\"$d + 1\"/></xsl:call-template>"
                               "</xsl:if></xsl:template>");
    // One stop object is shared by the three runs and the late transform; Running() counts the
    // runs in progress under it.
    auto stop = std::make_shared<TQXsltStop>();
    std::vector<std::thread> runs;
    std::atomic<int> stopped{0};
    for (int i = 0; i < 3; ++i)
        runs.emplace_back([&] {
            TQXslTransform t;
            t.LoadFromXML(spin);
            t.SetStop(stop);
            // Only TQXsltStopped is caught and counted; any other exception leaving a thread
            // function would end the process.
            try {
                t.TransformSharedToBytes(doc, false);
            } catch (const TQXsltStopped &) {
                ++stopped;
            }
        });
    // The runs never end alone: the wait for all three has the bound of every wait, and the stop
    // that follows ends them (a run that had not begun yet does not begin), so a failure ends here.
    const testing::AssertionResult allRunning =
        EventWait("the three runs all running", [&] { return stop->Running() == 3; }).wait();
    stop->Stop();
    for (std::thread &t : runs)
        t.join();
    ASSERT_TRUE(allRunning);
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_EQ(stop->Running(), 0);
    // A run started after the stop does not start.
    TQXslTransform late;
    late.LoadFromXML(sheet("<xsl:template match=\"/\">quick</xsl:template>"));
    late.SetStop(stop);
    // The stop stays in force: a transform attached later throws before running even a one-line
    // stylesheet, and SetStop(nullptr) lets the same run give quick.
    EXPECT_THROW(late.TransformToBytes(doc), TQXsltStopped);
    // Without the signal the same stylesheet runs.
    late.SetStop(nullptr);
    EXPECT_EQ(late.TransformToBytes(doc), QByteArray("quick"));
}

// The memory meter of a thread counts what a run builds: past its limit it is asked for more; a
// meter that gives more lets the run finish, one that gives none ends it (TQXsltOutgrown), and a
// run without a meter is not counted.
TEST(XmlXslt, AMeterOfTheThreadCountsARunAndEndsItWhenGivenNoMore)
{
    TXMLDocument source;
    source.LoadFromXML("<r/>");
    TQXslTransform t;
    // 2^16 elements of 16 characters each: some megabytes of tree.
    t.LoadFromXML(
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><out><xsl:call-template name=\"g\"><xsl:with-param name=\"d\" select=\"0\"/></xsl:call-template></out></xsl:template>"
        "<xsl:template name=\"g\"><xsl:param name=\"d\"/><xsl:choose><xsl:when test=\"$d = 16\"><e>0123456789abcdef</e></xsl:when>"
        "<xsl:otherwise><xsl:call-template name=\"g\"><xsl:with-param name=\"d\" select=\"$d + 1\"/></xsl:call-template>"
        "<xsl:call-template name=\"g\"><xsl:with-param name=\"d\" select=\"$d + 1\"/></xsl:call-template></xsl:otherwise></xsl:choose></xsl:template>"
        "</xsl:stylesheet>");
    // A 1 MiB limit, while the output alone is more than 2^16 times 16 bytes, so the built tree
    // passes the limit and the callback is reached.
    const qint64 limit = 1 << 20;
    {
        int asked = 0;
        // The meter is never passed to t; it counts the run because it is this thread's meter
        // while in scope. The callback gets the amount taken and returns the new allowance, here
        // twice that, so the run finishes.
        TQXmlMeter meter(limit, [&](qint64 taken) {
            ++asked;
            return taken * 2;
        });
        const QByteArray bytes = t.TransformToBytes(source);
        EXPECT_GT(bytes.size(), 65536 * 16);
        EXPECT_GT(meter.Peak(), limit);
        EXPECT_GE(asked, 1);
        EXPECT_FALSE(meter.Ended());
    }
    {
        // A callback that grants nothing ends the run with TQXsltOutgrown and marks the meter
        // Ended.
        TQXmlMeter meter(limit, [](qint64) { return qint64(0); });
        EXPECT_THROW(t.TransformToBytes(source), TQXsltOutgrown);
        EXPECT_TRUE(meter.Ended());
        EXPECT_LT(meter.Peak(), 4 * limit); // ended near its limit, not at the end of the run
    }
    // Once both meters are out of scope the thread has none, and the same run finishes uncounted.
    EXPECT_EQ(TQXmlMeter::Current(), nullptr);
    EXPECT_GT(t.TransformToBytes(source).size(), 65536 * 16);
}
