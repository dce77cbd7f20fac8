/*
 * Tests of the web server's shared pieces: the MIME and location tables, the per-session site
 * table, site document loading, stored session parameters, the site search, request-target parsing
 * and opening files beneath a root. Small helpers build an environment from an Installation, count
 * logged server errors, build one-contents site documents and read hit ids out of a search result.
 * Each test makes its own Installation, scratch tree or document, so tests share no state. The
 * openat2 test forks and runs the same beneath-root cases in a child whose seccomp filter refuses
 * openat2, and gets the child's faults back through a pipe.
 */
#include "WebTestSupport.h"

#include "uTQError.h"
#include "uTQXml.h"
#include "uTQXslt.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace webtest;

namespace {

// Builds an environment whose config and program folders come from the installation, with site
// editing on and the installed MIME table loaded. The program folder gets a trailing slash, as the
// location tests also pass it.
TQWebServerEnvPtr makeEnv(Installation &inst)
{
    auto env = std::make_shared<TQWebServerEnv>();
    env->configFolder = inst.config;
    env->programFolder = inst.prog + "/";
    env->canEditSite = true;
    env->log = inst.log;
    auto mime = std::make_shared<TQMimeCom>(inst.log);
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void; a failed load is reported and the environment is still returned.
    EXPECT_TRUE(mime->Load(inst.config + "/CFSVRMIE.XML"));
    env->mime = mime;
    return env;
}

// Counts the server errors logged so far; tests read it before and after a call to see that
// exactly one was added.
int serverErrorCount(const IApplicationRunningInfoPtr &log)
{
    QStringList list;
    log->GetServerErrors(&list);
    return static_cast<int>(list.size());
}

// A site document of one contents with one item per sf value.
std::unique_ptr<TQXmlDocument> siteOf(const QStringList &values, const QString &extra = QString())
{
    // Items get ids 1, 2, ... in the order of values, each with one sf named 題 holding the escaped
    // value; extra goes inside contents 5 after the items, so it can add nested contents. Example:
    // {"a","b"} gives items 1 and 2.
    QString xml = "<site><contents id=\"5\" name=\"写真\" value=\"写真\">";
    int id = 1;
    for (const QString &v : values)
        xml += QString("<item id=\"%1\" name=\"写真\" value=\"v\"><sf name=\"題\" code=\"\" value=\"%2\" group=\"\" comment=\"\"/></item>")
                   .arg(id++)
                   .arg(v.toHtmlEscaped());
    xml += extra + "</contents></site>";
    auto doc = std::make_unique<TQXmlDocument>();
    doc->LoadFromXML(xml);
    return doc;
}

// A search result puts its hits as items of site/contents id 1; this returns their ids in document
// order, which is what the search tests compare.
QStringList hitIds(TQXmlDocument &result)
{
    QStringList ids;
    for (const TDomNode &n : SelectNodesCore(result, result.DocumentNode(), "site/contents[@id='1']/item").Nodes())
        ids.append(n.GetAttribute("id"));
    return ids;
}

} // namespace

TEST(WebTables, MimeTable)
{
    Installation inst;
    TQMimeCom mime(inst.log);
    ASSERT_TRUE(mime.Load(inst.config + "/CFSVRMIE.XML"));
    struct Case {
        QString ext;
        QString type;
        int kind;
    };
    // Each extension is looked up in the installed table and must give its content type and kind;
    // "JPEG" and "Tiff" are found alongside "jpg" and "tif".
    const Case cases[] = {{"jpg", "image/jpeg", 43}, {"JPEG", "image/jpeg", 44}, {"tif", "image/tiff", 96},
                          {"Tiff", "image/tiff", 97}, {"css", "text/css", 6}, {"pdf", "application/pdf", 10}};
    for (const Case &c : cases) {
        QString type;
        int kind = 0;
        EXPECT_TRUE(mime.Search(c.ext, type, kind)) << c.ext.toStdString();
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(kind, c.kind);
    }
    // Read before the failing search so that errors logged by Load are not counted. A miss must
    // clear type, set kind to -1 and log exactly one server error.
    const int before = serverErrorCount(inst.log);
    QString type = "x";
    int kind = 0;
    EXPECT_FALSE(mime.Search("unknownext", type, kind));
    EXPECT_TRUE(type.isEmpty());
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(serverErrorCount(inst.log), before + 1);

    // A missing table leaves it empty; a kind that is no number counts as 0.
    TQMimeCom missing(inst.log);
    EXPECT_FALSE(missing.Load(inst.dir.file("none.xml")));
    EXPECT_EQ(missing.Count(), 0);
    // The hand-written table's id "x1" is no number, so its kind is 0, and its name "abc" is found
    // by "ABC", so this lookup ignores letter case.
    writeFile(inst.dir.file("m.xml"), "<mime><list id=\"x1\" name=\"abc\" contenttype=\"a/b\"/></mime>");
    TQMimeCom odd(inst.log);
    ASSERT_TRUE(odd.Load(inst.dir.file("m.xml")));
    EXPECT_TRUE(odd.Search("ABC", type, kind));
    EXPECT_EQ(kind, 0);
}

TEST(WebTables, LocationFolders)
{
    const QString site = "/data/00001";
    const QString prog = "/opt/korvel/";
    struct Case {
        QString value;
        QString folder;
    };
    // {DATAFOLDER} in any letter case becomes the site folder and {RELATIVE} the program folder,
    // backslashes become slashes and ".." is folded: "{relative}..\\media" with "/opt/korvel/"
    // gives "/opt/media". A value with no marker is kept as it is.
    const Case cases[] = {
        {"{DATAFOLDER}MEDIA1", "/data/00001/MEDIA1"},
        {"{datafolder}00001", "/data/00001/00001"},
        {"{DATAFOLDER}", "/data/00001"},
        {"{RELATIVE}DATA\\00002", "/opt/korvel/DATA/00002"},
        {"{relative}..\\media", "/opt/media"},
        {"/media/cdrom", "/media/cdrom"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TQLocateCom::ResolveGroupFolder(c.value, site, prog), c.folder) << c.value.toStdString();

    Installation inst;
    // Group 1 resolves to s/MEDIA1, so locale 1 becomes s/MEDIA1/PHOTO/PIC; group 2's value is
    // only blanks, so its locale ALONE lands in the site folder itself. Locales 0 and -3 are in
    // the file, yet the search for 0 fails.
    const QString xml = "<site><contents id=\"-1\">"
                        "<locategrp mediano=\"1\" value=\"{DATAFOLDER}MEDIA1\" comment=\"a\">"
                        "<locale id=\"1\" mediano=\"1\" value=\"PHOTO\\PIC\"/><locale id=\"0\" value=\"zero\"/>"
                        "<locale id=\"-3\" value=\"neg\"/></locategrp>"
                        "<locategrp mediano=\"2\" value=\"   \"><locale id=\"2\" mediano=\"2\" value=\"ALONE\"/></locategrp>"
                        "</contents></site>";
    writeFile(inst.dir.file("s/SITE.XML"), xml.toUtf8());
    TQLocateCom locates(inst.log);
    ASSERT_TRUE(locates.Load(inst.dir.file("s/SITE.XML"), inst.prog + "/"));
    EXPECT_EQ(locates.Count(), 2);
    QString folder, medium;
    EXPECT_TRUE(locates.Search("1", folder, medium));
    EXPECT_EQ(folder, inst.dir.file("s/MEDIA1/PHOTO/PIC"));
    EXPECT_EQ(medium, "1");
    EXPECT_TRUE(locates.Search("2", folder, medium));
    EXPECT_EQ(folder, inst.dir.file("s/ALONE"));
    // A failed search also clears folder, so a caller never sees the previous answer.
    EXPECT_FALSE(locates.Search("0", folder, medium));
    EXPECT_TRUE(folder.isEmpty());
}

TEST(WebTables, SitesLoadedOnceAndFreedWithTheLastSession)
{
    Installation inst;
    auto env = makeEnv(inst);
    TQSiteDataCom table(env);
    // The site list is added under the session SITELIST with AddSite; ordinary sessions get their
    // site through SelectSite by the site's numeric key.
    table.SetManageManager(inst.manager);
    ASSERT_TRUE(table.AddSite("SITELIST", "SITELIST"));
    ASSERT_TRUE(table.GetSiteData("SITELIST"));
    EXPECT_TRUE(table.GetSiteData("SITELIST")->IsSiteList());

    const QString key = QString::number(inst.siteIndex("00001"));
    ASSERT_TRUE(table.SelectSite("A", key));
    const TQSiteDataPtr site = table.GetSiteData("A");
    ASSERT_TRUE(site);
    // "00" + key names the same site, so the key is compared as a number; the second session
    // shares the loaded object rather than loading again, and SiteCount of 2 is the site list plus
    // this one site.
    ASSERT_TRUE(table.SelectSite("B", "00" + key));
    EXPECT_EQ(table.GetSiteData("B"), site); // loaded once
    EXPECT_EQ(table.SiteCount(), 2);

    // A site stays loaded while any session still uses it: deleting A keeps it, deleting B frees
    // it and leaves only the site list counted.
    EXPECT_TRUE(table.DeleteUser("A"));
    EXPECT_TRUE(table.IsSiteLoaded(key));
    EXPECT_TRUE(table.DeleteUser("B"));
    EXPECT_FALSE(table.IsSiteLoaded(key));
    EXPECT_EQ(table.SiteCount(), 1);
    // A request still holding the site keeps it usable.
    EXPECT_TRUE(site->FindItem("15").has_value());

    // Deleting an unknown session still succeeds; an unknown key ("99") or one that is no number
    // ("x") selects nothing, loads nothing and makes no session.
    EXPECT_TRUE(table.DeleteUser("unknown"));
    EXPECT_FALSE(table.SelectSite("C", "99"));
    EXPECT_FALSE(table.SelectSite("C", "x"));
    EXPECT_EQ(table.SiteCount(), 1);
    EXPECT_FALSE(table.HasSession("C"));
    EXPECT_TRUE(table.HasSession("SITELIST"));
}

TEST(WebTables, SiteDocumentLocationsAndItems)
{
    Installation inst;
    auto env = makeEnv(inst);
    // Load reads SITE.XML together with WORKINFO.XML, whose work information appears under
    // contents 7; contents 10 appears only when SITE.XML has it.
    TQSiteData site(env, 1, inst.data + "/00001");
    ASSERT_TRUE(site.Load());
    TQXmlDocument &doc = site.Document();
    // Work information and the three browse lists of an edition that edits sites.
    EXPECT_TRUE(SelectNode(doc, "site/contents[@id='7']/item/sf[@name='工事名称']"));
    EXPECT_EQ(SelectNode(doc, "site/contents[@id='10']").IsNull(), true);
    // FindItem gives the locale and file name of an item; an item with no file gives no value.
    const std::optional<TQItemLocaleInfo> item = site.FindItem("12");
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->localeId, "2");
    EXPECT_EQ(item->fileName, "SCAN0001.TIF");
    EXPECT_FALSE(site.FindItem("17").has_value()); // no file
    QString folder, medium;
    ASSERT_TRUE(site.Locates()->Search("3", folder, medium));
    EXPECT_EQ(folder, inst.data + "/00001/00003/REPORT");
    EXPECT_EQ(medium, "3");

    // Browse lists go under contents 1001 to 1003 of contents 10.
    QString xml = QString::fromUtf8(readFile(inst.data + "/00001/SITE.XML"));
    // Puts an empty contents 10 with children 1001 to 1003 before contents 6 and writes the file
    // back; a new TQSiteData then loads the edited file and fills those children.
    xml.replace("<contents id=\"6\"", "<contents id=\"10\" name=\"閲覧\"><contents id=\"1001\"/><contents id=\"1002\"/>"
                                      "<contents id=\"1003\"/></contents><contents id=\"6\"");
    writeFile(inst.data + "/00001/SITE.XML", xml.toUtf8());
    TQSiteData edited(env, 2, inst.data + "/00001");
    ASSERT_TRUE(edited.Load());
    EXPECT_EQ(SelectNode(edited.Document(), "site/contents[@id='10']/contents[@id='1001']/item[@name='管理情報プロパティ']/sf")
                  .GetAttribute("name"),
              QString("担当"));
    EXPECT_TRUE(SelectNode(edited.Document(), "site/contents[@id='10']/contents[@id='1003']/item/sf[@value='10年']"));

    // A site without WORKINFO.XML does not load, and says why in the log.
    QFile::remove(inst.data + "/00001/WORKINFO.XML");
    TQSiteData broken(env, 3, inst.data + "/00001");
    EXPECT_FALSE(broken.Load());
    QStringList errors;
    inst.log->GetServerErrors(&errors);
    // All server errors are joined, so the check holds wherever the message sits among those
    // logged during the test.
    EXPECT_TRUE(errors.join("\n").contains("MAP.XMLファイルのロードに失敗しました。"));
}

TEST(WebTables, StoredSessionParameters)
{
    Installation inst;
    TQSiteDataCom table(makeEnv(inst));
    table.SetManageManager(inst.manager);
    ASSERT_TRUE(table.SelectSite("S", QString::number(inst.siteIndex("00002"))));
    // Only lowercase "u" plus exactly two characters is kept: u01 and uab stay, while u1, u123,
    // U01 and x01 are dropped. The later u01 "c" replaces "a".
    table.StoreUserParams("S", {{"u01", "a"}, {"uab", "b"}, {"u1", "x"}, {"u123", "x"}, {"U01", "x"}, {"x01", "x"},
                                {"u01", "c"}});
    TWebParams expected{{"u01", "c"}, {"uab", "b"}};
    EXPECT_EQ(*table.GetUserParams("S"), expected);
    // Storing an empty value removes the name rather than keeping it empty.
    table.StoreUserParams("S", {{"u01", ""}});
    expected = {{"uab", "b"}};
    EXPECT_EQ(*table.GetUserParams("S"), expected);
    // Storing for a session that does not exist keeps nothing, and reading it gives no value at
    // all rather than an empty set.
    table.StoreUserParams("nobody", {{"u01", "a"}});
    EXPECT_FALSE(table.GetUserParams("nobody").has_value());
}

TEST(WebSearch, LogicsAndWords)
{
    auto log = std::make_shared<TApplicatioRunningInfo>();
    auto doc = siteOf({"橋脚 護岸", "護岸のみ", "橋脚のみ", "護岸 橋脚", "橋脚、護岸", "合計+1", "A&B \"x\""});
    struct Case {
        QString word;
        QString logic;
        QStringList ids;
    };
    // Joined by U+3000, the ideographic space, which splits words as an ASCII space does in the
    // cases below.
    const QString both = QString::fromUtf8("橋脚\u3000護岸");
    // "or" hits items holding either word; "and" hits items holding both in any order (1, 4, 5);
    // "andx" drops item 4, whose words come in the other order; an empty logic hits only item 1.
    // Two ASCII spaces with "or" hit all seven items, even 6 and 7 that hold neither word. "+",
    // "&" and quotes are matched as plain text.
    const Case cases[] = {
        {both, "or", {"1", "2", "3", "4", "5"}},
        {both, "and", {"1", "4", "5"}},
        {both, "andx", {"1", "5"}},
        {both, "", {"1"}},
        {"橋脚  護岸", "or", {"1", "2", "3", "4", "5", "6", "7"}},
        {"合計+1", "and", {"6"}},
        {"+", "or", {"6"}},
        {"A&B \"x\"", "", {"7"}},
        {"なし", "and", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.word + " / " + c.logic).toStdString());
        std::unique_ptr<TQXmlDocument> result = SearchSiteXml(*doc, c.word, {}, c.logic, {}, {}, log);
        ASSERT_TRUE(result);
        EXPECT_EQ(hitIds(*result), c.ids);
        // The result's contents 1 records the search text, the logic as "op" and the number of
        // hits.
        const TDomNode contents = SelectNode(*result, "site/contents[@id='1']");
        EXPECT_EQ(contents.GetAttribute("name"), QString("検索結果"));
        EXPECT_EQ(contents.GetAttribute("searchtext"), c.word);
        EXPECT_EQ(contents.GetAttribute("op"), c.logic);
        EXPECT_EQ(contents.GetAttribute("count"), QString::number(c.ids.size()));
        // The result is well formed whatever the word held.
        TQXmlDocument reparsed;
        // Reparsing the serialized result shows quotes and ampersands from the word were escaped
        // into its attributes.
        EXPECT_NO_THROW(reparsed.LoadFromXML(result->XML()));
    }
}

TEST(WebSearch, HitPositionContextAndLimit)
{
    auto log = std::make_shared<TApplicatioRunningInfo>();
    auto doc = siteOf({"あいうえ"}, "<contents id=\"51\" name=\"子\" value=\"子の見出し\">"
                                    "<item id=\"9\" value=\"x\"><sf name=\"題\" value=\"うえ\" group=\"\"/></item></contents>");
    // The sixth argument "5" limits the search to contents 5 and the contents nested in it, so
    // item 9 in contents 51 is also hit.
    std::unique_ptr<TQXmlDocument> result = SearchSiteXml(*doc, "うえ", {}, "and", {}, "5", log);
    ASSERT_TRUE(result);
    EXPECT_EQ(hitIds(*result), QStringList({"1", "9"}));
    const TDomNode sf = SelectNode(*result, "site/contents/item[@id='1']/sf[@name='題']");
    // hitstart counts from 1: "うえ" starts at the third character of "あいうえ", giving 3, and is 2
    // characters long.
    EXPECT_EQ(sf.GetAttribute("hitstart"), QString("3"));
    EXPECT_EQ(sf.GetAttribute("hitlength"), QString("2"));
    // Context lines: the searched contents, then the contents around the item.
    QStringList context;
    for (const TDomNode &n : SelectNodesCore(*result, result->DocumentNode(), "site/contents/item[@id='9']/sf[@name='{コンテンツ}']").Nodes())
        context.append(n.GetAttribute("code") + ":" + n.GetAttribute("value"));
    // Each context line has a contents id as code and that contents' name as value: contents 51
    // shows "子", not its value "子の見出し".
    EXPECT_EQ(context, QStringList({"5:写真", "51:子"}));

    QStringList many;
    // 600 hits pass the cap of 500 copied items: count still reports 600 while only 500 items are
    // in the result, and a plain site gets no narrowing contents -1.
    for (int i = 0; i < 600; ++i)
        many.append(QString("工事 %1").arg(i));
    auto big = siteOf(many);
    result = SearchSiteXml(*big, "工事", {}, "and", {}, {}, log);
    ASSERT_TRUE(result);
    EXPECT_EQ(SelectNode(*result, "site/contents[@id='1']").GetAttribute("count"), QString("600"));
    EXPECT_EQ(hitIds(*result).size(), 500);
    EXPECT_TRUE(SelectNode(*result, "site/contents[@id='-1']").IsNull());

    // An unknown contents id searches nothing.
    result = SearchSiteXml(*doc, "うえ", {}, "and", {}, "404", log);
    ASSERT_TRUE(result);
    EXPECT_EQ(SelectNode(*result, "site/contents[@id='1']").GetAttribute("count"), QString("0"));
}

TEST(WebSearch, SiteListNarrowsByStartYear)
{
    Installation inst;
    auto env = makeEnv(inst);
    TQSiteData list(env, 0, QString());
    // The site list is loaded from the manager's XML in memory, with index 0 and no folder.
    ASSERT_TRUE(list.LoadMemory(inst.manager->GetSiteListXml()));
    std::unique_ptr<TQXmlDocument> result = list.SearchSite("工事", {}, "and", {});
    ASSERT_TRUE(result);
    EXPECT_EQ(hitIds(*result).size(), 3);
    QStringList years;
    // Searching the site list adds contents -1, named 絞込項目, whose item 開始年 lists the start years
    // of the hits: 2001 and 2003 for the three hits.
    for (const TDomNode &n : SelectNodesCore(*result, result->DocumentNode(),
                                             "site/contents[@id='-1'][@name='絞込項目']/item[@value='開始年']/sf").Nodes())
        years.append(n.GetAttribute("value"));
    EXPECT_EQ(years, QStringList({"2001", "2003"}));

    // A real site has no narrowing part.
    TQSiteData site(env, 1, inst.data + "/00002");
    ASSERT_TRUE(site.Load());
    result = site.SearchSite("河川", {}, "and", {});
    ASSERT_TRUE(result);
    EXPECT_EQ(hitIds(*result), QStringList({"1"}));
    EXPECT_TRUE(SelectNode(*result, "site/contents[@id='-1']").IsNull());
}

TEST(WebValues, TargetParsing)
{
    struct Case {
        QByteArray target;
        bool ok;
        QString path;
        TWebParams query;
    };
    // Path and query are percent-decoded and "+" becomes a space in the query; a name without "="
    // gets an empty value. Encoded dots come back as "/../x", unfolded. A NUL byte and "*" are
    // refused; an absolute http or https URL in any case keeps only its path, or "/" when it has
    // none or the query follows the host.
    const Case cases[] = {
        {"/a/b.xsl?x=1&y=%E6%A4%9C+%E7%B4%A2&z", true, "/a/b.xsl", {{"x", "1"}, {"y", "検 索"}, {"z", ""}}},
        {"/%2e%2e/x", true, "/../x", {}},
        {"/a%00", false, {}, {}},
        {"http://host:1/p?q=1", true, "/p", {{"q", "1"}}},
        {"HTTPS://host/p", true, "/p", {}},
        {"http://host?q=/p", true, "/", {{"q", "/p"}}},
        {"http://host", true, "/", {}},
        {"*", false, {}, {}},
        {"/s?w=%8C%9F%8D%F5", true, "/s", {{"w", "検索"}}}, // CP932 from a Shift_JIS page
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.constData());
        QString path;
        TWebParams query;
        EXPECT_EQ(TTDModWebServer::ParseTarget(c.target, path, query), c.ok);
        if (c.ok) {
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(query, c.query);
        }
    }
    // Five characters are escaped, the single quote as &#39;.
    EXPECT_EQ(HtmlEscape("<a href=\"x\">&'"), QString("&lt;a href=&quot;x&quot;&gt;&amp;&#39;"));
}

// ---------------------------------------------------------------------------------------------
// Files opened beneath their root
// ---------------------------------------------------------------------------------------------

namespace {

// A root with a served folder, links of every kind in it, and a file outside.
struct BeneathTree {
    // Builds root/sub with a plain file, a subfolder, a fifo and links of each kind, plus
    // outside/secret.txt beside root. Relative link targets resolve from the link's own folder:
    // "../../outside/secret.txt" from root/sub climbs to the scratch folder. root/linkdir points
    // at the outside folder itself.
    BeneathTree()
    {
        root = dir.file("root");
        folder = root + "/sub";
        outside = dir.file("outside");
        QDir().mkpath(folder + "/dir");
        QDir().mkpath(outside);
        writeFile(folder + "/plain.txt", "INSIDE");
        writeFile(outside + "/secret.txt", "OUTSIDE");
        QFile::link("plain.txt", folder + "/linkin.txt");
        QFile::link(folder + "/plain.txt", folder + "/absin.txt");
        QFile::link("../../outside/secret.txt", folder + "/out.txt");
        QFile::link(outside + "/secret.txt", folder + "/absout.txt");
        QFile::link(outside, folder + "/updir");
        QFile::link(".", folder + "/samedir");
        QFile::link(outside, root + "/linkdir");
        ::mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0600);
    }
    ScratchDir dir;
    QString root, folder, outside;
};

struct BeneathCase {
    const char *folder; // below the root
    const char *name;
    bool served;        // true: the inside file's bytes; false: nothing
};

// Besides links, a subfolder, a name climbing out with "../.." and a missing file must all give no
// file.
const BeneathCase kBeneathCases[] = {
    {"sub", "plain.txt", true},
    {"sub", "PLAIN.TXT", true},        // letter case matched loosely
    {"sub", "linkin.txt", true},       // a link that stays inside
    {"sub", "absin.txt", true},        // an absolute link that leads back inside
    {"sub", "samedir/plain.txt", true}, // a folder link that stays inside (a medium's PIC -> PIC_REAL)
    {"sub", "out.txt", false},         // a relative link out of the root
    {"sub", "absout.txt", false},      // an absolute link out of the root
    {"sub", "updir/secret.txt", false}, // a linked folder out of the root
    {"linkdir", "secret.txt", false},  // the served folder itself leaves the root
    {"sub", "fifo", false},            // no regular file (and no hang)
    {"sub", "dir", false},
    {"sub", "../../outside/secret.txt", false},
    {"sub", "missing.txt", false},
};

// The cases that went wrong, as "folder/name" lines; empty when every case holds.
QString beneathFaults(const BeneathTree &t)
{
    QString faults;
    for (const BeneathCase &c : kBeneathCases) {
        // The served folder is given as root plus the case's folder, so the linkdir case checks
        // that the folder itself is tested against the root, not only the name.
        const TWebFilePtr file = OpenWebFileBelow(t.root, t.root + "/" + c.folder, c.name);
        const QByteArray content = file ? file->ReadAll() : QByteArray();
        // content == "INSIDE" is checked first, so a served case whose file is null fails without
        // calling Size on it; 6 is the length of "INSIDE".
        const bool ok = c.served ? content == "INSIDE" && file->Size() == 6 : !file;
        // The bytes read go into the fault line, so a case that leaks shows "OUTSIDE" in the
        // message.
        if (!ok)
            faults += QString("%1/%2 -> %3\n").arg(c.folder, c.name, QString::fromLatin1(content));
    }
    return faults;
}

} // namespace

TEST(WebPaths, FilesOpenedOnceBeneathTheRoot)
{
    BeneathTree t;
    // Comparing with an empty string makes a failure print every faulty case at once; here openat2
    // is used wherever the kernel has it.
    EXPECT_EQ(beneathFaults(t), QString());
}

// Where the kernel has no openat2, the walk element by element gives the same answers. The child
// process refuses openat2 with ENOSYS through a seccomp filter, as an older kernel would.
TEST(WebPaths, FilesOpenedBeneathTheRootWithoutOpenat2)
{
    BeneathTree t;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // Loads the syscall number; on openat2 it falls through to return ENOSYS, otherwise it
        // jumps one statement to allow the call.
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // A filter may only be installed without privileges after PR_SET_NO_NEW_PRIVS; either
        // failure exits 3, which the parent turns into a skip.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(3);
        // openat2 is gone for this process now.
        struct open_how how {};
        how.flags = O_RDONLY;
        // Proves the filter took effect: openat2 on "/" must fail with ENOSYS, else the child
        // exits 4 and the parent fails the test.
        if (::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) >= 0 || errno != ENOSYS)
            ::_exit(4);
        const QByteArray faults = beneathFaults(t).toUtf8();
        // _exit ends the child without running gtest's or the program's exit handlers twice; the
        // exit code alone tells the parent whether any case failed.
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], faults.constData(), faults.size());
        ::_exit(faults.isEmpty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    // The parent closed its write end first, so read returns 0 once the child has exited and the
    // loop collects everything it wrote, 4096 bytes at a time.
    QByteArray faults;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        faults.append(buffer, n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 3 means the filter could not be installed here, which is a skip rather than a failure;
    // any other nonzero code fails with the faults read.
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "seccomp filters are not allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << faults.constData();
}

TEST(WebSearch, AHitIsCopiedWithoutTheItemsNestedUnderIt)
{
    auto log = std::make_shared<TApplicatioRunningInfo>();
    // Item 1 holds items 2 and 3 (3 inside a group element); all three hold the word.
    TQXmlDocument doc;
    // Item 1 holds item 2 directly and item 3 inside a group, and all three hold the word, so each
    // is a hit and also nested in another hit.
    doc.LoadFromXML("<site><contents id=\"5\" name=\"写真\" value=\"写真\">"
                    "<item id=\"1\" value=\"a\"><sf name=\"題\" value=\"護岸 上\"/>"
                    "<item id=\"2\" value=\"b\"><sf name=\"題\" value=\"護岸 中\"/></item>"
                    "<group name=\"g\"><sf name=\"注\" value=\"注記\"/><item id=\"3\" value=\"c\"><sf name=\"題\" value=\"護岸 下\"/></item></group>"
                    "</item></contents></site>");
    // Kept to prove afterwards that searching changed nothing in the source document.
    const QString before = doc.XML();
    std::unique_ptr<TQXmlDocument> result = SearchSiteXml(doc, "護岸", {}, "and", {}, {}, log);
    ASSERT_TRUE(result);
    EXPECT_EQ(SelectNode(*result, "site/contents[@id='1']").GetAttribute("count"), QString("3"));
    // Each hit once, at the top of the result, with its own content and none of the nested items.
    QStringList top;
    for (const TDomNode &n : SelectNodesCore(*result, result->DocumentNode(), "site/contents[@id='1']/item").Nodes())
        top.append(n.GetAttribute("id"));
    EXPECT_EQ(top, QStringList({"1", "2", "3"}));
    // No copied hit keeps nested items, while non-item children such as the group's sf note stay;
    // hitstart 1 is the word at the start of "護岸 上".
    EXPECT_EQ(SelectNodesCore(*result, result->DocumentNode(), "site/contents[@id='1']/item//item").Length(), 0);
    EXPECT_EQ(SelectNode(*result, "site/contents[@id='1']/item[@id='1']/group/sf").GetAttribute("value"), QString("注記"));
    EXPECT_EQ(SelectNode(*result, "site/contents[@id='1']/item[@id='1']/sf[@name='題']").GetAttribute("hitstart"), QString("1"));
    // The site document is only read.
    EXPECT_EQ(doc.XML(), before);
}

TEST(WebSearch, BoundsEndTheSearchWithTheirReason)
{
    auto log = std::make_shared<TApplicatioRunningInfo>();
    QStringList many;
    for (int i = 0; i < 300; ++i)
        many.append(QString("工事 %1").arg(i));
    auto doc = siteOf(many);
    // Stopped before the search starts, so the stop is seen at once.
    auto stopped = std::make_shared<TQXsltStop>();
    stopped->Stop();
    qint64 granted = 0;
    struct Case {
        const char *what;
        TSearchLimits limits;
        TSearchEnd end;
        const char *says;
    };
    std::vector<Case> cases;
    {
        TSearchLimits l;
        // A budget of 20000 bytes that grants each request only if it fits and adds what it
        // grants; all copies of this lambda share granted by reference.
        l.grow = [&granted](qint64 bytes) {
            if (granted + bytes > 20000)
                return false;
            granted += bytes;
            return true;
        };
        cases.push_back({"the memory budget refuses more", l, TSearchEnd::Size, "検索結果が大きすぎる"});
    }
    {
        TSearchLimits l;
        l.maxResultBytes = 10000;
        cases.push_back({"the result passes its own bound", l, TSearchEnd::Size, "検索結果が大きすぎる"});
    }
    {
        TSearchLimits l;
        l.stop = stopped.get();
        cases.push_back({"the server stops", l, TSearchEnd::Stopped, "停止"});
    }
    {
        TSearchLimits l;
        // A negative time limit means the deadline has already passed when the first item is
        // reached.
        l.maxMs = -1; // the deadline has passed before the first item
        cases.push_back({"the time is up", l, TSearchEnd::Time, "時間がかかりすぎた"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString refusal;
        TSearchEnd end = TSearchEnd::None;
        // Every bound ends the search with no result, an end reason and a refusal text naming the
        // reason in Japanese.
        EXPECT_FALSE(SearchSiteXml(*doc, "工事", {}, "and", {}, {}, log, &refusal, &c.limits, &end));
        EXPECT_EQ(end, c.end);
        EXPECT_TRUE(refusal.contains(QString::fromUtf8(c.says))) << refusal.toStdString();
    }
    // The budget was asked hit by hit and never given more than it allowed.
    EXPECT_GT(granted, 0);
    EXPECT_LE(granted, 20000);
    // Within every bound the same search gives its result.
    TSearchLimits roomy;
    roomy.grow = [](qint64) { return true; };
    // Starts at Time so the check shows a successful search writes None back. 300 hits are under
    // the cap of 500, so all are copied.
    TSearchEnd end = TSearchEnd::Time;
    auto result = SearchSiteXml(*doc, "工事", {}, "and", {}, {}, log, nullptr, &roomy, &end);
    ASSERT_TRUE(result);
    EXPECT_EQ(end, TSearchEnd::None);
    EXPECT_EQ(hitIds(*result).size(), 300);
}

TEST(WebTables, ASiteDocumentPastItsBoundsIsRefusedAtOnceNamingTheSite)
{
    struct Case {
        const char *what;
        QByteArray siteXml;
        const char *says;
    };
    // One element with 100000 attributes, far above any bound, must be refused on load.
    QByteArray attributes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><site><contents id=\"5\"><item";
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"x\"";
    attributes += "/></contents></site>";
    const Case cases[] = {
        {"one element with 100,000 attributes", attributes, "属性が多すぎます"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh installation per case, so the info log holds only this load's lines; the message
        // must give the reason and the site's cleaned folder.
        Installation inst;
        auto env = makeEnv(inst);
        const QString folder = inst.data + "/00001";
        writeFile(folder + "/SITE.XML", c.siteXml);
        TQSiteData site(env, 1, folder);
        EXPECT_FALSE(site.Load());
        const QStringList entries = inst.log->GetInfoList();
        const QString all = entries.join('\n');
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.says))) << all.toStdString();
        EXPECT_TRUE(all.contains("サイト「" + QDir::cleanPath(folder) + "」のSITE.XML")) << all.toStdString();
    }
    // The bound of the served sites holds exactly where it is said to: an element with as many
    // attributes as the bound allows loads, one more is refused.
    for (const int count : {kMaxSiteAttributesPerElement, kMaxSiteAttributesPerElement + 1}) {
        SCOPED_TRACE(count);
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><site><contents id=\"5\"><item";
        for (int i = 0; i < count; ++i)
            xml += " a" + QByteArray::number(i) + "=\"x\"";
        xml += "/></contents></site>";
        Installation inst;
        auto env = makeEnv(inst);
        const QString folder = inst.data + "/00001";
        writeFile(folder + "/SITE.XML", xml);
        TQSiteData site(env, 1, folder);
        // within is read from SiteDocumentLimits, so the pair checks the load against the bound
        // the loader reports: exactly the bound loads, one more is refused and logged.
        const bool within = count <= SiteDocumentLimits().maxAttributesPerElement;
        EXPECT_EQ(site.Load(), within) << inst.log->GetInfoList().join('\n').toStdString();
        EXPECT_EQ(inst.log->GetInfoList().join('\n').contains(QString::fromUtf8("属性が多すぎます")), !within);
    }
}
