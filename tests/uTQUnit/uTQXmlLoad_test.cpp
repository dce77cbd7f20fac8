// Tests of the XML layer's loading: CP932 for Shift_JIS, Unicode text, and the safe loading rules
// for delivered files (local DTDs only, no network, no outside entities, no expansion bombs).
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQXml.h"

#include <QDir>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace korvel::test;

namespace {

// Mixes characters from CP932's extensions to Shift_JIS with an ASCII backslash path, so a decoder
// that used a strict Shift_JIS table would drop or change part of the text and the comparison
// would fail.
const QString kSjisText = u"①～㈱ DRAWING\\D0001.P21"_qs;

QByteArray sjisDocument()
{
    // The document has CRLF line ends, a stylesheet instruction and a comment before the root, and
    // CP932 bytes both in an element's text and in an item's text; the backslash path sits in an
    // attribute as plain ASCII.
    return "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
           "<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?>\r\n"
           "<!-- delivered -->\r\n"
           "<doc>\r\n  <name>" + toCp932(u"①～㈱"_qs) + "</name>\r\n"
           "  <item path=\"DRAWING\\D0001.P21\">" + toCp932(u"図面①"_qs) + "</item>\r\n</doc>\r\n";
}

// Element names, attributes and texts of a tree, one line per element.
QStringList shape(const TDomNode &node)
{
    // Each line is the element's name, then " @name=value" for each attribute, then its text in
    // brackets. Lines come in document order, parent before children, so two trees compare equal
    // only if names, attributes and texts match element by element.
    QStringList out;
    QString line = node.NodeName();
    for (const TDomNode &a : node.Attributes())
        line += " @" + a.NodeName() + "=" + a.Text();
    line += " [" + node.Text() + "]";
    out << line;
    // Only child elements are visited, so comments and processing instructions never add a line;
    // this lets a re-read pretty save, which dropped them, compare equal to the source tree.
    for (const TDomNode &c : node.ChildElements())
        out << shape(c);
    return out;
}

// A listening socket on the loopback address that tells whether anyone connected to it.
struct LoopbackListener {
    // The zeroed address leaves the port at 0, so the kernel picks a free one, and getsockname
    // reads the chosen port back. If any step fails the port stays 0, which the test checks before
    // use.
    LoopbackListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
    }
    ~LoopbackListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Connections are never accepted, so one that completed stays in the listen queue and makes
    // the socket readable; poll with a zero timeout reports that without waiting.
    bool contacted() const
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    QByteArray url(const char *path) const { return "http://127.0.0.1:" + QByteArray::number(port) + path; }
    int fd = -1;
    int port = 0;
};

} // namespace

TEST(XmlEncoding, EveryShiftJisNameReadsAsCp932)
{
    ScratchDir dir;
    // Several spellings of the Shift_JIS name, in mixed case and with dashes or underscores. Each
    // must decode the same CP932 bytes to the same text, and the streamed name shows which
    // spelling failed.
    for (const char *name : {"Shift_JIS", "shift_jis", "SJIS", "MS_Kanji", "csShiftJIS", "x-sjis", "Windows-31J", "Shift-JIS"}) {
        const QByteArray bytes = QByteArray("<?xml version=\"1.0\" encoding=\"") + name + "\"?><r>" + toCp932(kSjisText) + "</r>";
        TCustomXmlDocument doc;
        doc.LoadFromBytes(bytes);
        EXPECT_EQ(doc.DocumentElement().Text(), kSjisText) << name;
    }
}

TEST(XmlEncoding, ShiftJisFileReadsPrettySavesAndPlainSavesBack)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.xml"), sjisDocument()));
    TCustomXmlDocument doc;
    doc.LoadFromFile(dir.file("in.xml"));
    // The declared name is kept as written, and the plain save below writes it back in its
    // declaration.
    EXPECT_EQ(doc.Encoding(), "Shift_JIS");
    EXPECT_EQ(SelectNode(doc, "/doc/name").Text(), u"①～㈱"_qs);
    EXPECT_EQ(SelectNode(doc, "/doc/item").GetAttribute("path"), "DRAWING\\D0001.P21");
    // The backslash must stay a backslash; a table that maps byte 0x5C to the yen sign would turn
    // the path separator into ¥.
    EXPECT_FALSE(SelectNode(doc, "/doc/item").GetAttribute("path").contains(u'¥'));

    // Pretty save: UTF-8, indented, CDATA item, no comment or processing instruction.
    ASSERT_TRUE(SaveXmlPretty(doc, dir.file("pretty.xml")));
    const QByteArray pretty = readFile(dir.file("pretty.xml"));
    // The pretty save re-encodes to UTF-8 whatever the source encoding was, so both the
    // declaration and the bytes checked next are UTF-8.
    EXPECT_TRUE(pretty.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << pretty.constData();
    EXPECT_TRUE(pretty.contains("\n  <name>" + u"①～㈱"_qs.toUtf8() + "</name>")) << pretty.constData();
    // The item's text becomes a CDATA section while the name element's text does not, so only item
    // elements get CDATA.
    EXPECT_TRUE(pretty.contains("<![CDATA[" + u"図面①"_qs.toUtf8() + "]]>")) << pretty.constData();
    EXPECT_FALSE(pretty.contains("<!--"));
    EXPECT_FALSE(pretty.contains("xml-stylesheet"));
    TCustomXmlDocument back;
    back.LoadFromFile(dir.file("pretty.xml"));
    // Re-reading the pretty file must give the same elements, attributes and texts, so the
    // indentation and the dropped comment and instruction change nothing that shape compares.
    EXPECT_EQ(shape(back.DocumentElement()), shape(doc.DocumentElement()));
    // Only the source and the pretty file remain in the folder, so the save leaves no temporary or
    // side file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"in.xml", "pretty.xml"}));

    // Plain save in the declared encoding gives the original bytes of those characters.
    doc.SaveToFile(dir.file("plain.xml"));
    // Unlike the pretty save, the plain save keeps the declared encoding, the CP932 bytes, the
    // path as written and the stylesheet instruction.
    const QByteArray plain = readFile(dir.file("plain.xml"));
    EXPECT_TRUE(plain.startsWith("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>")) << plain.constData();
    EXPECT_TRUE(plain.contains(toCp932(u"①～㈱"_qs)));
    EXPECT_TRUE(plain.contains("path=\"DRAWING\\D0001.P21\""));
    EXPECT_TRUE(plain.contains("<?xml-stylesheet"));
}

TEST(XmlEncoding, UnicodeTextDeclaringShiftJisIsParsedAsUtf8)
{
    TCustomXmlDocument doc;
    // The text handed in is already decoded, so the Shift_JIS declaration does not decide how it
    // is read; it is kept as the document's encoding and used when saving to bytes.
    doc.LoadFromXML(u"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><sites><site name=\"現場①\"/></sites>"_qs);
    EXPECT_EQ(SelectNode(doc, "/sites/site").GetAttribute("name"), u"現場①"_qs);
    EXPECT_EQ(doc.Encoding(), "Shift_JIS");
    // SaveToBytes writes in the declared encoding, giving CP932 bytes, while XML() returns the
    // text itself.
    EXPECT_TRUE(doc.SaveToBytes().contains(toCp932(u"現場①"_qs)));
    EXPECT_TRUE(doc.XML().contains(u"現場①"_qs));
}

// Each way a load can fail must throw TQError: a missing file, a folder given as a file, a
// mismatched end tag, a declaration with no root element and an unknown encoding name. None may
// print, and the document stays inactive.
TEST(XmlLoad, FailuresRaiseWithoutPrinting)
{
    ScratchDir dir;
    testing::internal::CaptureStderr();
    TCustomXmlDocument doc;
    EXPECT_THROW(doc.LoadFromFile(dir.file("missing.xml")), TQError);
    EXPECT_THROW(doc.LoadFromFile(dir.path()), TQError);
    ASSERT_TRUE(writeFile(dir.file("bad.xml"), "<r><a></r>"));
    try {
        doc.LoadFromFile(dir.file("bad.xml"));
        ADD_FAILURE();
    } catch (const TQError &e) {
        EXPECT_TRUE(e.Message().contains("bad.xml")) << e.what();
        EXPECT_TRUE(e.Message().contains("line 1")) << e.what();
    }
    EXPECT_THROW(doc.LoadFromXML("<?xml version=\"1.0\"?>"), TQError);
    EXPECT_THROW(doc.LoadFromBytes("<?xml version=\"1.0\" encoding=\"no-such-enc\"?><r/>"), TQError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(doc.Active());
}

// A file whose read fails (the kernel answers EIO for the start of this process's memory) is a
// read error with its reason, never a document cut off at the first line.
TEST(XmlLoad, AReadErrorIsNamedAsARead)
{
    TCustomXmlDocument doc;
    try {
        doc.LoadFromFile(QStringLiteral("/proc/self/mem"));
        ADD_FAILURE();
    } catch (const TQError &e) {
        // The message must carry the read wording and the path, and must not contain 解析, so the
        // failure is not reported as a parse failure.
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8("XMLファイルを読み込めません。"))) << e.what();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("/proc/self/mem"))) << e.what();
        EXPECT_FALSE(e.Message().contains(QString::fromUtf8("解析"))) << e.what();
    }
    // A failed read leaves no document, so a caller cannot go on with a partial tree.
    EXPECT_FALSE(doc.Active());
}

TEST(XmlLoad, OutsideEntitiesAreNeverExpanded)
{
    ScratchDir dir;
    ScratchDir other;
    ASSERT_TRUE(writeFile(other.file("secret.txt"), "SECRET"));
    const QString outside = other.file("secret.txt");
    // Each case tries a different route out of the document: a file URL, an absolute path, a file
    // in another scratch folder, a relative climb out of the folder, an http address, a parameter
    // entity, and a device whose reading never ends.
    struct Case { QString name; QByteArray xml; } cases[] = {
        {"passwd", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"},
        {"passwd-path", "<!DOCTYPE r [<!ENTITY x SYSTEM \"/etc/passwd\">]><r>&x;</r>"},
        {"other-folder", "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + outside.toUtf8() + "\">]><r>&x;</r>"},
        {"dotdot", "<!DOCTYPE r [<!ENTITY x SYSTEM \"../" + QFileInfo(other.path()).fileName().toUtf8() + "/secret.txt\">]><r>&x;</r>"},
        {"http", "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><r>&x;</r>"},
        {"param", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><r/>"},
        {"device", "<!DOCTYPE r [<!ENTITY x SYSTEM \"/dev/zero\">]><r>&x;</r>"},
    };
    testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        ASSERT_TRUE(writeFile(dir.file(c.name + ".xml"), c.xml));
        TCustomXmlDocument doc;
        try {
            doc.LoadFromFile(dir.file(c.name + ".xml"));
            // "root:" appears in the system password file and "SECRET" is the other folder's file,
            // so either one appearing means an outside entity was read. A load that throws TQError
            // instead passes as well.
            EXPECT_FALSE(doc.XML().contains("root:")) << c.name.toStdString();
            EXPECT_FALSE(doc.XML().contains("SECRET")) << c.name.toStdString();
        } catch (const TQError &) {
            // Failing cleanly is fine too.
        }
    }
    // The captured stderr must be empty, so even refused entities produce no printed warning.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XmlLoad, EntityBombsFail)
{
    // Ten copies of "lol" make 30 characters. Each lolN entity holds ten references to lol(N-1),
    // so lol1 is 300 characters and lol9 is 30 × 10^9 characters, which a load must refuse rather
    // than build.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lollollollollollollollollollol\">";
    laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
    // For i = 2 this appends an entity lol2 made of ten "&lol1;" references; each level multiplies
    // the expansion by ten.
    for (int i = 2; i <= 9; ++i)
        laughs += QStringLiteral("<!ENTITY lol%1 \"%2\">").arg(i).arg(QStringLiteral("&lol%1;").arg(i - 1).repeated(10)).toUtf8();
    laughs += "]><lolz>&lol9;</lolz>";
    // a refers to b and b refers back to a, so expansion would never end; the load must throw
    // instead of recursing.
    const QByteArray loop = "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>";
    for (const QByteArray &xml : {laughs, loop}) {
        TCustomXmlDocument doc;
        EXPECT_THROW(doc.LoadFromBytes(xml), TQError);
    }
}

TEST(XmlLoad, LocalDtdGivesDefaultsAndHttpDtdIsSkipped)
{
    ScratchDir dir;
    ScratchDir config;
    // A DTD in a subfolder, named by a relative system identifier, must be resolved against the
    // document's folder and supply both the attribute default and the entity.
    ASSERT_TRUE(writeFile(dir.file("sub/d.dtd"), "<!ELEMENT r ANY><!ATTLIST r kind CDATA \"local\"><!ENTITY e \"expanded\">"));
    ASSERT_TRUE(writeFile(dir.file("local.xml"), "<!DOCTYPE r SYSTEM \"sub/d.dtd\"><r>&e;</r>"));
    TCustomXmlDocument doc;
    doc.LoadFromFile(dir.file("local.xml"));
    EXPECT_EQ(doc.DocumentElement().GetAttribute("kind"), "local");
    EXPECT_EQ(doc.DocumentElement().Text(), "expanded");

    // A DTD or entity named by an http:// address loads nothing: no connection is even tried.
    LoopbackListener server;
    ASSERT_GT(server.port, 0);
    ASSERT_TRUE(writeFile(dir.file("http.xml"), "<!DOCTYPE r SYSTEM \"" + server.url("/r.dtd") + "\"><r a=\"1\"/>"));
    // The http DTD is skipped, not treated as an error: the document loads, its own attribute is
    // there, and no default attribute comes from the DTD.
    doc.LoadFromFile(dir.file("http.xml"));
    EXPECT_EQ(doc.DocumentElement().GetAttribute("a"), "1");
    EXPECT_FALSE(doc.DocumentElement().HasAttribute("kind"));
    ASSERT_TRUE(writeFile(dir.file("http2.xml"), "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + server.url("/x") + "\">]><r>&x;</r>"));
    // An http entity may make the load fail or leave the reference unexpanded. Either is accepted,
    // since the only check is that no connection reached the listener.
    try {
        doc.LoadFromFile(dir.file("http2.xml"));
    } catch (const TQError &) {
    }
    EXPECT_FALSE(server.contacted());

    // The configuration folder is trusted; other folders only through a load scope.
    ASSERT_TRUE(writeFile(config.file("c.dtd"), "<!ATTLIST r kind CDATA \"config\">"));
    const QByteArray viaConfig = "<!DOCTYPE r SYSTEM \"" + config.file("c.dtd").toUtf8() + "\"><r/>";
    // LoadFromBytes is given no folder here, and a DTD in another folder named by an absolute path
    // is not read, so the default is missing.
    doc.LoadFromBytes(viaConfig);
    EXPECT_FALSE(doc.DocumentElement().HasAttribute("kind"));
    {
        // While the scope lives, DTDs in its folder are read. After the scope ends, the
        // configuration folder setting grants the same access.
        TXmlLoadScope scope(config.path());
        doc.LoadFromBytes(viaConfig);
        EXPECT_EQ(doc.DocumentElement().GetAttribute("kind"), "config");
    }
    XmlSetConfigurationFolder(config.path());
    doc.LoadFromBytes(viaConfig);
    EXPECT_EQ(doc.DocumentElement().GetAttribute("kind"), "config");
    // The setting outlives the call that made it, so it is cleared with an empty string before the
    // test ends; later tests then cannot read the configuration DTD.
    XmlSetConfigurationFolder(QString());
}

TEST(XmlLoad, DtdsBelowAwkwardFolderNamesAreFound)
{
    // The same document and DTD in folders whose names a raw path would turn into URL parts.
    for (const char *name : {"plain", "with space", "日本語", "a#b", "a%20b", "100%", "what?", "a[1]", "x #%?[ 写真"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        // Space, #, %, ?, [ and non-ASCII letters all mean something in a URL or must be escaped
        // there. The document's folder has to be turned into a file URL correctly for the relative
        // DTD to be found.
        const QString folder = dir.file(QString::fromUtf8(name));
        ASSERT_TRUE(writeFile(folder + "/sub/d.dtd", "<!ELEMENT r ANY><!ATTLIST r kind CDATA \"local\"><!ENTITY e \"expanded\">"));
        ASSERT_TRUE(writeFile(folder + "/doc.xml", "<!DOCTYPE r SYSTEM \"sub/d.dtd\"><r>&e;</r>"));
        TCustomXmlDocument doc;
        doc.LoadFromFile(folder + "/doc.xml");
        EXPECT_EQ(doc.DocumentElement().GetAttribute("kind"), "local");
        EXPECT_EQ(doc.DocumentElement().Text(), "expanded");
        // The folder passed as the second argument is the base against which the relative DTD is
        // resolved.
        doc.LoadFromBytes("<!DOCTYPE r SYSTEM \"sub/d.dtd\"><r/>", folder);
        EXPECT_EQ(doc.DocumentElement().GetAttribute("kind"), "local");
    }
    // Space becomes %20, the UTF-8 bytes of 日 become %E6%97%A5, and #, %, ? and [ become %23, %25,
    // %3F and %5B, while slashes stay as they are. The next line turns the URL back into the same
    // path.
    EXPECT_EQ(XmlFileUrl(u"/a b/日#%?[.xml"_qs), QByteArray("file:///a%20b/%E6%97%A5%23%25%3F%5B.xml"));
    EXPECT_EQ(XmlLocalPathOfUrl("file:///a%20b/%E6%97%A5%23%25%3F%5B.xml"), u"/a b/日#%?[.xml"_qs);
    // A URL that is not a local file URL, whether it has another scheme or is a file URL with a
    // host, gives an empty path.
    EXPECT_EQ(XmlLocalPathOfUrl("http://host/a.dtd"), QString());
    EXPECT_EQ(XmlLocalPathOfUrl("file://host/a.dtd"), QString());
}

TEST(XmlLoad, DtdWithoutEncodingIsReadInTheDocumentsEncoding)
{
    ScratchDir dir;
    // s.dtd holds CP932 bytes with no declaration, u.dtd holds UTF-8 bytes with no declaration,
    // and d.dtd holds UTF-8 bytes with a UTF-8 declaration. All of them must give the same
    // attribute default.
    const QByteArray dtd = "<!ELEMENT r ANY><!ATTLIST r kind CDATA \"" + toCp932(u"写真①"_qs) + "\">";
    ASSERT_TRUE(writeFile(dir.file("s.dtd"), dtd));
    ASSERT_TRUE(writeFile(dir.file("u.dtd"), "<!ELEMENT r ANY><!ATTLIST r kind CDATA \"" + u"写真①"_qs.toUtf8() + "\">"));
    ASSERT_TRUE(writeFile(dir.file("d.dtd"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!ELEMENT r ANY><!ATTLIST r kind CDATA \""
                                                 + u"写真①"_qs.toUtf8() + "\">"));
    struct TCase {
        const char *encoding;
        const char *dtd;
    } cases[] = {{"Shift_JIS", "s.dtd"}, {"Shift_JIS", "u.dtd"}, {"Shift_JIS", "d.dtd"}, {"UTF-8", "u.dtd"}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + c.dtd);
        ASSERT_TRUE(writeFile(dir.file("doc.xml"), QByteArray("<?xml version=\"1.0\" encoding=\"") + c.encoding
                                                       + "\"?><!DOCTYPE r SYSTEM \"" + c.dtd + "\"><r/>"));
        TCustomXmlDocument doc;
        doc.LoadFromFile(dir.file("doc.xml"));
        EXPECT_EQ(doc.DocumentElement().GetAttribute("kind"), u"写真①"_qs);
    }
    // A UTF-8 document cannot read a Shift_JIS DTD: the load fails rather than guessing.
    ASSERT_TRUE(writeFile(dir.file("doc.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE r SYSTEM \"s.dtd\"><r/>"));
    TCustomXmlDocument doc;
    EXPECT_THROW(doc.LoadFromFile(dir.file("doc.xml")), TQError);
}

TEST(XmlLoad, ErrorCaptureCollectsMessages)
{
    // The capture is created before the document so that any messages escaping the layer's own
    // capture would land here and fail the check.
    TXmlErrorCapture capture;
    TCustomXmlDocument doc;
    EXPECT_THROW(doc.LoadFromBytes("<r>"), TQError);
    // The layer captures inside its own calls; nothing leaks to the outer capture or stderr.
    EXPECT_TRUE(capture.Messages().isEmpty());
}

TEST(XmlLoad, DocumentsOnSeveralThreadsStayQuiet)
{
    // Four threads each run 25 rounds, so 100 good rounds are expected. Every round first fails a
    // load, so error handling runs on some threads while others parse.
    testing::internal::CaptureStderr();
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 25; ++i) {
                TCustomXmlDocument doc;
                try {
                    doc.LoadFromBytes("<r><unclosed></r>");
                } catch (const TQError &) {
                }
                doc.LoadFromBytes("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r n=\"" + QByteArray::number(t) + "\">" +
                                  toCp932(kSjisText) + "</r>");
                // The malformed path "/r[" must give an empty or null result without throwing. The
                // text and the thread's own n attribute must also match, so documents and error
                // state are not mixed across threads.
                if (!SelectNodes(doc, "/r[") && doc.DocumentElement().Text() == kSjisText &&
                    SelectNode(doc, "/r").GetAttribute("n") == QString::number(t))
                    ++good;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(good.load(), 100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XmlLoad, ReadAheadGivesWhatLoadFromFileReadsOnce)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("sub/d.dtd"), "<!ELEMENT r ANY><!ATTLIST r kind CDATA \"local\">"));
    ASSERT_TRUE(writeFile(dir.file("sub/a.xml"), "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
                                                 "<!DOCTYPE r SYSTEM \"d.dtd\">\n<r>\n  <n>" + toCp932(u"①～㈱"_qs) + "</n>\n</r>"));
    ASSERT_TRUE(writeFile(dir.file("broken.xml"), "<r><n></r>"));
    TXmlReadAhead ahead;
    // The same file is started twice, along with a malformed file and a missing file; only the
    // good file gives a document.
    ahead.Start(dir.file("sub/a.xml"));
    ahead.Start(dir.file("sub/a.xml")); // read once
    ahead.Start(dir.file("broken.xml"));
    ahead.Start(dir.file("missing.xml"));

    TXMLDocument direct;
    direct.LoadFromFile(dir.file("sub/a.xml"));
    // The taken document must match a direct load: the same text, the DTD default resolved from
    // the file's own folder, and the file name set.
    const std::unique_ptr<TXMLDocument> read = ahead.Take(dir.file("sub/a.xml"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->XML(), direct.XML());
    EXPECT_EQ(read->DocumentElement().GetAttribute("kind"), "local");
    EXPECT_EQ(read->FileName(), dir.file("sub/a.xml"));
    // Taken once; failures and files never started give nothing (the caller reads them itself).
    EXPECT_FALSE(ahead.Take(dir.file("sub/a.xml")));
    EXPECT_FALSE(ahead.Take(dir.file("broken.xml")));
    EXPECT_FALSE(ahead.Take(dir.file("missing.xml")));
    EXPECT_FALSE(ahead.Take(dir.file("never.xml")));

    // At most kMaxReads files are read ahead.
    TXmlReadAhead bounded;
    // Files n0 up to n(kMaxReads) are started, one more than the bound. Only n0 to n(kMaxReads −
    // 1) give a document on Take.
    for (int k = 0; k <= TXmlReadAhead::kMaxReads; ++k) {
        ASSERT_TRUE(writeFile(dir.file(QString("n%1.xml").arg(k)), "<r/>"));
        bounded.Start(dir.file(QString("n%1.xml").arg(k)));
    }
    for (int k = 0; k <= TXmlReadAhead::kMaxReads; ++k)
        EXPECT_EQ(bounded.Take(dir.file(QString("n%1.xml").arg(k))) != nullptr, k < TXmlReadAhead::kMaxReads) << k;
}

namespace {

QByteArray elementWithAttributes(int count, const char *encoding = "UTF-8")
{
    // The first item gets count attributes a0="0", a1="1" and so on, and an empty item follows, so
    // a refusal must name the item element. The bytes are ASCII, so they read the same under
    // either declared encoding.
    QByteArray xml = QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><site><item";
    for (int i = 0; i < count; ++i)
        xml += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
    return xml + "/><item/></site>";
}

QByteArray elements(int count)
{
    // Each <i>t</i> is an element plus a text node, so count elements add 2 × count nodes to the
    // site element. With 499 that makes 999 nodes, within 1000; with 600 it makes 1201.
    QByteArray xml = "<site>";
    for (int i = 0; i < count; ++i)
        xml += "<i>t</i>";
    return xml + "</site>";
}

// An element given `count` attribute declarations in the internal DTD subset, spread over
// `lists` ATTLIST declarations, with every kind of default.
QByteArray declaredAttributes(int count, int lists = 1)
{
    // Cycled by made % 5, so any five consecutive attributes cover a plain default, #REQUIRED, an
    // enumeration, #FIXED and #IMPLIED.
    static const char *const kinds[] = {" CDATA \"v\"", " CDATA #REQUIRED", " (x|y) 'x'", " CDATA #FIXED \"f\"",
                                        " CDATA #IMPLIED"};
    // The commented ATTLIST and the entity whose value is ATTLIST text declare nothing, so a count
    // taken from the raw bytes must skip both. The first real ATTLIST then starts on the fifth
    // line, which a refusal names.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE site [\n<!-- <!ATTLIST item z CDATA 'c'> -->\n"
                     "<!ENTITY e \"<!ATTLIST item q CDATA 'v'>\">\n";
    int made = 0;
    for (int l = 0; l < lists; ++l) {
        xml += "<!ATTLIST item";
        // What is left is split evenly over the remaining lists, and the last list takes the rest.
        // For example, 150 over 3 gives 150/3 = 50, then 100/2 = 50, then 50/1 = 50.
        const int here = (count - made) / (lists - l);
        for (int i = 0; i < here; ++i, ++made)
            xml += " a" + QByteArray::number(made) + kinds[made % 5];
        xml += ">\n";
    }
    // a1 is one of the #REQUIRED attributes (1 % 5 = 1), so the document gives it and stays valid.
    return xml + "]>\n<site><item a1=\"1\"/></site>";
}

} // namespace

TEST(XmlLoad, LimitsRefuseADocumentAtOnceAndSayWhichBound)
{
    // The limits are 100 attributes per element and 1000 nodes. Each case loads under them and
    // either gets a root element or throws with the expected wording.
    TXmlLoadLimits limits;
    limits.maxAttributesPerElement = 100;
    limits.maxNodes = 1000;
    struct Case {
        const char *what;
        QByteArray bytes;
        const char *refusal; // null: loads
    };
    const Case cases[] = {
        {"attributes at the bound", elementWithAttributes(100), nullptr},
        {"one attribute past the bound", elementWithAttributes(101), "要素「item」の属性が多すぎます（100個まで"},
        {"a great many attributes", elementWithAttributes(100000), "属性が多すぎます"},
        {"a great many attributes in CP932", elementWithAttributes(5000, "Shift_JIS"), "属性が多すぎます"},
        {"nodes within the bound (2 per element and text)", elements(499), nullptr},
        {"nodes past the bound", elements(600), "ノードが多すぎます（1000個まで"},
        // Refused from the bytes, before the parser reads them: the parser would stop at the
        // mismatched tag first.
        {"nodes past the bound, before any is parsed", "<site><a></b>" + elements(600), "ノードが多すぎます（1000個まで"},
        {"declared attributes at the bound", declaredAttributes(100), nullptr},
        {"declared attributes past the bound", declaredAttributes(101), "要素「item」の属性が多すぎます（100個まで、5行目）"},
        {"declared attributes past the bound over several lists", declaredAttributes(150, 3), "要素「item」の属性が多すぎます"},
        {"a great many declared attributes", declaredAttributes(100000), "属性が多すぎます"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TXMLDocument doc;
        // The scope is made inside the loop, so each case starts with these limits in force and
        // ends with them removed.
        const TXmlLoadLimitsScope scope(limits);
        try {
            doc.LoadFromBytes(c.bytes);
            EXPECT_EQ(c.refusal, nullptr);
            EXPECT_TRUE(doc.DocumentElement());
        } catch (const TQError &e) {
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.refusal))) << e.what();
            // A refused load leaves the document inactive, whether the refusal came from the bytes
            // or from parsing.
            EXPECT_FALSE(doc.Active());
        }
    }
    // Outside the scope nothing is bounded, and scopes nest.
    TXMLDocument free;
    // With no scope, 1000 attributes load. Inside the inner scope the 100 bound applies, and once
    // the inner scope ends the outer 5000 bound is back in force.
    EXPECT_NO_THROW(free.LoadFromBytes(elementWithAttributes(1000)));
    {
        TXmlLoadLimits loose;
        loose.maxAttributesPerElement = 5000;
        const TXmlLoadLimitsScope outer(loose);
        {
            const TXmlLoadLimitsScope inner(limits);
            EXPECT_THROW(free.LoadFromBytes(elementWithAttributes(1000)), TQError);
        }
        EXPECT_NO_THROW(free.LoadFromBytes(elementWithAttributes(1000)));
    }
    // A document loaded within the bounds is the one loaded without them.
    TXMLDocument bounded, plain;
    {
        const TXmlLoadLimitsScope scope(limits);
        bounded.LoadFromBytes(elementWithAttributes(50));
    }
    plain.LoadFromBytes(elementWithAttributes(50));
    // Limits only refuse documents; a document within them loads to the same text as one loaded
    // with no limits.
    EXPECT_EQ(bounded.XML(), plain.XML());
}
