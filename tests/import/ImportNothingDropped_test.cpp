// End-to-end imports of deliveries with the slips offices make, with the shipped configuration:
// a manage XML without its DTD, file names written with a folder prefix, folder entries whose
// indexes hold titles, addresses and versions beside the file names, and refusals that name the
// file as the person knows it and the reason.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>
#include <iconv.h>

#include "ImportTestSupport.h"
#include "uTQImportSite.h"
#include "uTQManage.h"

using namespace korvel::test;

namespace {

// CP932 bytes as UTF-8 (the delivered index files are CP932).
QByteArray cp932ToUtf8(const QByteArray &bytes)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    QByteArray out(bytes.size() * 3 + 16, '\0');
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char *to = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    const size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1))
        return {};
    out.truncate(out.size() - static_cast<qsizetype>(outLeft));
    return out;
}

// Whole imports confirmed when asked; each import gets fresh prompts.
class ImportNothingDropped : public ImportRunTest<TConfirmingView> {
protected:
    // Imports the deliverable whose index file is `index` into a new site (copied or registered).
    TNewSiteImport importNew(const QString &index, int copyMode, int kind = 0, const QStringList &mediumAnswers = {})
    {
        prompts = std::make_shared<TScriptedPrompts>();
        prompts->mediumAnswers = mediumAnswers;
        m_wizard = wizard(static_cast<quint8>(kind));
        m_sitesBefore = QDir(data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        TImportScript script;
        script.IndexPath = index;
        script.CopyMode = copyMode;
        return ImportNewSite(*m_manager, data(), *m_wizard, script);
    }

    // A failed import leaves nothing in the data folder.
    void expectNoSiteLeft(TNewSiteImport &result)
    {
        const QString folder = result.Item ? result.Item->GetFolder() : QString();
        result.Item.reset();
        EXPECT_FALSE(!folder.isEmpty() && QFileInfo::exists(folder)) << folder.toStdString();
        EXPECT_EQ(QDir(data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), m_sitesBefore);
    }

private:
    QStringList m_sitesBefore; // the data folder's entries before the last import
};

// The findings of one checked file in the import's check list: "name|msg|value" each.
QStringList findingsOf(const QString &site, const QString &file)
{
    TCustomXmlDocument list;
    list.LoadFromFile(QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML")));
    const TDomNode manage = SelectNode(list, "/*/manage[@file=" + XPathLiteral(file) + "]");
    if (manage.IsNull())
        return {QStringLiteral("no manage entry for ") + file};
    QStringList found;
    for (const TDomNode &e : manage.ChildElements(QStringLiteral("e")))
        found << e.GetAttribute("name") + "|" + e.GetAttribute("msg") + "|" + e.GetAttribute("value");
    return found;
}

// The construction delivery copied to `to`, its PHOTO.XML (CP932) changed by `edit`.
void constructionWithPhotoXml(const QString &to, const std::function<QByteArray(QByteArray)> &edit)
{
    copyTree(delivery(QStringLiteral("construction-1medium")), to);
    const QString xml = to + QStringLiteral("/PHOTO/PHOTO.XML");
    ASSERT_TRUE(writeFile(xml, edit(readFile(xml))));
}

QByteArray replaced(QByteArray bytes, const QByteArray &from, const QByteArray &to)
{
    return bytes.replace(from, to);
}

const QByteArray kDoctype05 = "<!DOCTYPE photodata SYSTEM \"PHOTO05.DTD\">\r\n";
const QByteArray kVersion05 = " DTD_version=\"05\"";

} // namespace

// --- a manage XML whose DTD is missing --------------------------------------------------------

TEST_F(ImportNothingDropped, AManageXmlWithoutItsDtdIsTakenInByTheVersionItDeclares)
{
    struct TCase {
        const char *name;
        std::function<QByteArray(QByteArray)> edit;
        const char *takenAs; // the DTD of the entry taking it in; "" = the import stops
        QStringList told;    // the refusal says these
    };
    const TCase cases[] = {
        {"DTD_version and DOCTYPE", [](QByteArray b) { return b; }, "PHOTO05.DTD", {}},
        {"DTD_version only", [](QByteArray b) { return replaced(b, kDoctype05, ""); }, "PHOTO05.DTD", {}},
        {"DOCTYPE of the older version only",
         [](QByteArray b) { return replaced(replaced(b, kVersion05, ""), "PHOTO05.DTD", "PHOTO04.DTD"); },
         "PHOTO04.DTD", {}},
        {"no version at all", [](QByteArray b) { return replaced(replaced(b, kVersion05, ""), kDoctype05, ""); }, "",
         {u8("PHOTO.XMLのDTDファイル（PHOTO05.DTD、PHOTO04.DTD）が有りません。"), u8("版の指定が無い")}},
        {"a version the list does not know",
         [](QByteArray b) { return replaced(replaced(b, kVersion05, " DTD_version=\"09\""), "PHOTO05.DTD", "PHOTO09.DTD"); },
         "", {u8("PHOTO.XMLのDTDファイル（PHOTO09.DTD）が有りません。"), u8("DTD_version=\"09\"")}},
        {"written in UTF-8, declared Shift_JIS", [](QByteArray b) { return cp932ToUtf8(b); }, "",
         {u8("宣言された文字コード（Shift_JIS）とファイルの内容（UTF-8）が一致しません。")}},
        {"not well-formed",
         [](QByteArray b) { return replaced(b, "<photodata DTD_version=\"05\">\r\n", "<photodata DTD_version=\"05\">\r\n<x y=1/>\r\n"); },
         "", {u8("XMLの形式が正しくありません（4行目）。")}},
    };
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("cd%1").arg(++run));
            constructionWithPhotoXml(cd, c.edit);
            ASSERT_TRUE(QFile::remove(cd + "/PHOTO/PHOTO05.DTD"));
            const qsizetype logged = RunningInfo()->GetInfoList().size();
            TNewSiteImport result = importNew(cd + "/INDEX_C.XML", copyMode);
            // The kind list shows the photos once: by the entry of the version declared (the
            // first one listed when none can be told).
            QStringList kinds;
            for (const TImportKindRow &row : m_wizard->KindRows())
                if (row.ContentsName == u8("写真"))
                    kinds << row.ManageName;
            EXPECT_EQ(kinds.size(), 1) << kinds.join("\n").toStdString();
            EXPECT_TRUE(kinds.value(0).contains(*c.takenAs ? QString::fromUtf8(c.takenAs) : QStringLiteral("PHOTO05.DTD")))
                << kinds.join("\n").toStdString();

            if (*c.takenAs == 0) {
                ASSERT_FALSE(result.Ok);
                const QString error = prompts->errors.value(prompts->errors.size() - 1);
                // The file as it lies on the medium, never the site's copy or a file URL.
                EXPECT_TRUE(error.contains(cd + "/PHOTO/PHOTO.XML")) << error.toStdString();
                for (const QString &text : c.told)
                    EXPECT_TRUE(error.contains(text)) << error.toStdString();
                EXPECT_FALSE(error.contains(result.Item->GetFolder())) << error.toStdString();
                EXPECT_FALSE(error.contains("file:")) << error.toStdString();
                expectNoSiteLeft(result);
                continue;
            }
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QString site = result.Item->GetFolder();
            TCustomXmlDocument doc;
            doc.LoadFromFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
            // Both photos, the reference drawing, every file linked.
            EXPECT_EQ(count(doc, "//contents[@id='301']/item"), 2);
            EXPECT_EQ(count(doc, "//contents[@id='301']//res"), 3);
            EXPECT_EQ(count(doc, "//res[@localeid='0']"), 0);
            if (copyMode == 1) {
                for (const char *photo : {"PIC/P0000001.JPG", "PIC/P0000002.JPG", "DRA/D0000001.JPG"})
                    EXPECT_EQ(readFile(site + "/00000/PHOTO/" + photo), readFile(cd + "/PHOTO/" + photo)) << photo;
            }
            // Checked with the rules of its version, with a finding that its DTD is missing.
            const QString dtd = QString::fromUtf8(c.takenAs);
            const QStringList findings = findingsOf(site, QStringLiteral("PHOTO\\PHOTO.XML"));
            EXPECT_EQ(findings.filter(u8("DTDファイルが有りません。")), QStringList({"photodata|" + u8("DTDファイルが有りません。|") + dtd}))
                << findings.join("\n").toStdString();
            EXPECT_TRUE(QFileInfo(site + "/00000/PHOTO/KORVELCHK_PHOTO.XML").isFile());
            const QStringList log = RunningInfo()->GetInfoList().mid(logged).filter(u8("DTDファイル（") + dtd + u8("）が有りません。"));
            EXPECT_EQ(log.size(), 1);
            EXPECT_TRUE(log.value(0).contains(cd + "/PHOTO/PHOTO.XML")) << log.value(0).toStdString();
        }
    }
}

// --- one manage XML, several versions of its DTD --------------------------------------------------

TEST_F(ImportNothingDropped, EachManageXmlIsTakenInOnceByTheVersionItDeclares)
{
    // Generators often ship every version's DTD beside the XML; some XMLs declare a version whose
    // DTD is not there, or none at all.
    struct TCase {
        const char *name;
        const char *kind;    // "construction" (one medium) or "design" (two media, each edited)
        const char *xml;     // the manage XML, below each medium
        QStringList added;   // DTDs put beside it (copies of the one delivered)
        QStringList removed; // DTDs taken away
        std::function<QByteArray(QByteArray)> edit;
        const char *takenAs; // the DTD of the one entry taking it in; "" = the import stops
        const char *contents; // the contents id its items go to
        int items;            // as many as the delivery makes with one DTD
        const char *finding;  // "name|msg|value" of the one finding about its version; "" = none
        QStringList told;     // the refusal says these
    };
    const auto same = [](QByteArray b) { return b; };
    // DTD_version and DOCTYPE of the DTD `from` ("REP04") changed to those of `to` ("REP05").
    const auto declaring = [](const QByteArray &from, const QByteArray &to) {
        return [from, to](QByteArray b) {
            b = replaced(b, "DTD_version=\"" + from.right(2) + "\"", "DTD_version=\"" + to.right(2) + "\"");
            return replaced(b, from + ".DTD\"", to + ".DTD\"");
        };
    };
    const auto photoDeclaring = [](const QByteArray &version, const QByteArray &doctype) {
        return [version, doctype](QByteArray b) {
            b = replaced(b, kVersion05, version.isEmpty() ? QByteArray() : " DTD_version=\"" + version + "\"");
            return replaced(b, kDoctype05, doctype.isEmpty() ? QByteArray() : "<!DOCTYPE photodata SYSTEM \"" + doctype + "\">\r\n");
        };
    };
    const char *noVersion = "photodata|XMLに版の指定が有りません。|PHOTO05.DTD";
    const TCase cases[] = {
        {"photos declaring 05 beside PHOTO04.DTD too", "construction", "PHOTO/PHOTO.XML", {"PHOTO04.DTD"}, {}, same,
         "PHOTO05.DTD", "301", 2, "", {}},
        {"photos declaring 04 beside both DTDs", "construction", "PHOTO/PHOTO.XML", {"PHOTO04.DTD"}, {},
         photoDeclaring("04", "PHOTO04.DTD"), "PHOTO04.DTD", "301", 2, "", {}},
        {"photos declaring 05 with only PHOTO04.DTD there", "construction", "PHOTO/PHOTO.XML", {"PHOTO04.DTD"},
         {"PHOTO05.DTD"}, same, "PHOTO05.DTD", "301", 2, "photodata|DTDファイルが有りません。|PHOTO05.DTD", {}},
        {"photos naming PHOTO04.DTD only by DOCTYPE, PHOTO05.DTD there", "construction", "PHOTO/PHOTO.XML", {}, {},
         photoDeclaring("", "PHOTO04.DTD"), "PHOTO04.DTD", "301", 2, "photodata|DTDファイルが有りません。|PHOTO04.DTD", {}},
        {"photos declaring 05 whose DOCTYPE names PHOTO04.DTD, the one there", "construction", "PHOTO/PHOTO.XML",
         {"PHOTO04.DTD"}, {"PHOTO05.DTD"}, photoDeclaring("05", "PHOTO04.DTD"), "PHOTO05.DTD", "301", 2,
         "photodata|DTDファイルが有りません。|PHOTO05.DTD", {}},
        {"photos declaring nothing beside both DTDs", "construction", "PHOTO/PHOTO.XML", {"PHOTO04.DTD"}, {},
         photoDeclaring("", ""), "PHOTO05.DTD", "301", 2, noVersion, {}},
        {"photos declaring nothing beside PHOTO04.DTD alone", "construction", "PHOTO/PHOTO.XML", {"PHOTO04.DTD"},
         {"PHOTO05.DTD"}, photoDeclaring("", ""), "PHOTO04.DTD", "301", 2, "", {}},
        {"photos declaring 5 (not zero-padded) beside both DTDs", "construction", "PHOTO/PHOTO.XML", {"PHOTO04.DTD"}, {},
         photoDeclaring("5", ""), "PHOTO05.DTD", "301", 2, "", {}},
        {"photos declaring 09 whose DOCTYPE names PHOTO04.DTD, beside both DTDs", "construction", "PHOTO/PHOTO.XML",
         {"PHOTO04.DTD"}, {}, photoDeclaring("09", "PHOTO04.DTD"), "PHOTO04.DTD", "301", 2, "", {}},
        {"photos declaring 4.0 whose DOCTYPE names PHOTO04.DTD, the one there", "construction", "PHOTO/PHOTO.XML",
         {"PHOTO04.DTD"}, {"PHOTO05.DTD"}, photoDeclaring("4.0", "PHOTO04.DTD"), "PHOTO04.DTD", "301", 2, "", {}},
        // A version the list does not give is told by the listed DTD beside it (the first in
        // list order), and the check list says what the XML declares and what it was checked as.
        {"photos declaring 09 beside both DTDs", "construction", "PHOTO/PHOTO.XML", {"PHOTO04.DTD"}, {},
         photoDeclaring("09", "PHOTO09.DTD"), "PHOTO05.DTD", "301", 2,
         "photodata|XMLの版（DTD_version=\"09\"、DOCTYPE PHOTO09.DTD）は取り込める版ではありません。"
         "PHOTO05.DTD（版 05）として検査しました。|09",
         {}},
        {"photos declaring 09 beside PHOTO04.DTD alone", "construction", "PHOTO/PHOTO.XML", {"PHOTO04.DTD"},
         {"PHOTO05.DTD"}, photoDeclaring("09", "PHOTO09.DTD"), "PHOTO04.DTD", "301", 2,
         "photodata|XMLの版（DTD_version=\"09\"、DOCTYPE PHOTO09.DTD）は取り込める版ではありません。"
         "PHOTO04.DTD（版 04）として検査しました。|09",
         {}},
        {"photos naming an unknown DTD beside PHOTO05.DTD", "construction", "PHOTO/PHOTO.XML", {}, {},
         photoDeclaring("", "PHOTO.DTD"), "PHOTO05.DTD", "301", 2,
         "photodata|XMLの版（DOCTYPE PHOTO.DTD）は取り込める版ではありません。PHOTO05.DTD（版 05）として検査しました。|PHOTO.DTD",
         {}},
        {"photos declaring 09 without any listed DTD", "construction", "PHOTO/PHOTO.XML", {}, {"PHOTO05.DTD"},
         photoDeclaring("09", "PHOTO09.DTD"), "", "", 0, "",
         {u8("PHOTO.XMLのDTDファイル（PHOTO09.DTD）が有りません。XMLの版は取り込める版（PHOTO05.DTD、PHOTO04.DTD）ではありません。"),
          u8("（DTD_version=\"09\"、DOCTYPE PHOTO09.DTD）")}},
        {"as-built drawings declaring 09 beside DRAWF04.DTD", "construction", "DRAWINGF/DRAWINGF.XML", {}, {},
         declaring("DRAWF04", "DRAWF09"), "DRAWF04.DTD", "202", 2,
         "drawingfdata|XMLの版（DTD_version=\"09\"、DOCTYPE DRAWF09.DTD）は取り込める版ではありません。"
         "DRAWF04.DTD（版 04）として検査しました。|09",
         {}},
        {"the work index declaring 09 beside INDE_C04.DTD", "construction", "INDEX_C.XML", {}, {},
         declaring("INDE_C04", "INDE_C09"), "INDE_C04.DTD", "104", 6,
         "constdata|XMLの版（DTD_version=\"09\"、DOCTYPE INDE_C09.DTD）は取り込める版ではありません。"
         "INDE_C04.DTD（版 04）として検査しました。|09",
         {}},
        {"reports on two media declaring 09 beside REP04.DTD", "design", "REPORT/REPORT.XML", {}, {},
         declaring("REP04", "REP09"), "REP04.DTD", "401", 2,
         "reportdata|XMLの版（DTD_version=\"09\"、DOCTYPE REP09.DTD）は取り込める版ではありません。"
         "REP04.DTD（版 04）として検査しました。|09",
         {}},
        {"as-built drawings beside DRAWF05.DTD too", "construction", "DRAWINGF/DRAWINGF.XML", {"DRAWF05.DTD"}, {}, same,
         "DRAWF04.DTD", "202", 2, "", {}},
        {"as-built drawings declaring 05 with only DRAWF04.DTD there", "construction", "DRAWINGF/DRAWINGF.XML", {}, {},
         declaring("DRAWF04", "DRAWF05"), "DRAWF05.DTD", "202", 2, "drawingfdata|DTDファイルが有りません。|DRAWF05.DTD", {}},
        {"the work index beside every version's DTD", "construction", "INDEX_C.XML", {"INDE_C05.DTD", "INDE_C03.DTD"}, {},
         same, "INDE_C04.DTD", "104", 6, "", {}},
        {"the work index declaring 04 with only INDE_C05.DTD there", "construction", "INDEX_C.XML", {"INDE_C05.DTD"},
         {"INDE_C04.DTD"}, same, "INDE_C04.DTD", "104", 6, "constdata|DTDファイルが有りません。|INDE_C04.DTD", {}},
        {"reports on two media beside REP03.DTD and REP05.DTD", "design", "REPORT/REPORT.XML", {"REP03.DTD", "REP05.DTD"},
         {}, same, "REP04.DTD", "401", 2, "", {}},
        {"reports on two media declaring 05 with only REP04.DTD there", "design", "REPORT/REPORT.XML", {}, {},
         declaring("REP04", "REP05"), "REP05.DTD", "401", 2, "reportdata|DTDファイルが有りません。|REP05.DTD", {}},
        {"drawings on two media beside DRAW05.DTD and DRAW02.DTD", "design", "DRAWING/DRAWING.XML",
         {"DRAW05.DTD", "DRAW02.DTD"}, {}, same, "DRAW04.DTD", "201", 2, "", {}},
    };
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("v%1").arg(++run));
            const bool design = QByteArray(c.kind) == "design";
            copyTree(delivery(design ? QStringLiteral("design-2media") : QStringLiteral("construction-1medium")), cd);
            const QStringList media = design ? QStringList{cd + "/MEDIA1", cd + "/MEDIA2"} : QStringList{cd};
            const QString xmlName = QFileInfo(QString::fromUtf8(c.xml)).fileName();
            for (const QString &medium : media) {
                const QString xml = medium + "/" + QString::fromUtf8(c.xml);
                const QString folder = QFileInfo(xml).path();
                const QStringList delivered = QDir(folder).entryList({"*.DTD"}, QDir::Files);
                ASSERT_EQ(delivered.size(), 1);
                for (const QString &dtd : c.added)
                    ASSERT_TRUE(QFile::copy(folder + "/" + delivered.first(), folder + "/" + dtd)) << dtd.toStdString();
                for (const QString &dtd : c.removed)
                    ASSERT_TRUE(QFile::remove(folder + "/" + dtd)) << dtd.toStdString();
                ASSERT_TRUE(writeFile(xml, c.edit(readFile(xml))));
            }
            const qsizetype logged = RunningInfo()->GetInfoList().size();
            TNewSiteImport result = importNew(media.first() + (design ? "/INDEX_D.XML" : "/INDEX_C.XML"), copyMode, 0,
                                              media.mid(1));

            // The kind list has one row for the XML: the version it is taken in by.
            QStringList rows;
            for (const TImportKindRow &row : m_wizard->KindRows())
                if (row.Place.endsWith(QFileInfo(QString::fromUtf8(c.xml)).path() == "." ? QStringLiteral("/.")
                                                                                             : "/" + QFileInfo(QString::fromUtf8(c.xml)).path()))
                    rows << row.ManageName;
            EXPECT_EQ(rows.size(), 1) << rows.join("\n").toStdString();
            if (*c.takenAs) {
                EXPECT_TRUE(rows.value(0).contains(QString::fromUtf8(c.takenAs))) << rows.join("\n").toStdString();
            }

            if (*c.takenAs == 0) {
                ASSERT_FALSE(result.Ok);
                const QString error = prompts->errors.join("\n");
                EXPECT_TRUE(error.contains(media.first() + "/" + QString::fromUtf8(c.xml))) << error.toStdString();
                for (const QString &text : c.told)
                    EXPECT_TRUE(error.contains(text)) << error.toStdString() << "\nmissing: " << text.toStdString();
                EXPECT_FALSE(error.contains("file:")) << error.toStdString();
                expectNoSiteLeft(result);
                continue;
            }
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();

            // Exactly one entry of the XML's versions took it in.
            QStringList present;
            const IDigitalFruitPtr deliverable = m_wizard->Domain()->GetDeliverable();
            for (int i = 0; i < deliverable->ImporterCount(); ++i) {
                const TDigitalFruitManageItem *item = deliverable->Importer(i);
                if (item->ManageXmlName.compare(xmlName, Qt::CaseInsensitive) == 0 && item->Present)
                    present << item->ManageDtdName;
            }
            EXPECT_EQ(present, QStringList{QString::fromUtf8(c.takenAs)});

            // Its items once, every file linked once.
            const QString site = result.Item->GetFolder();
            TCustomXmlDocument doc;
            doc.LoadFromFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
            EXPECT_EQ(count(doc, "//contents[@id='" + QString::fromUtf8(c.contents) + "']/item"), c.items);
            EXPECT_EQ(count(doc, "//res[@localeid='0']"), 0);
            QStringList linked;
            for (const ICustomNodeListPtr list = SelectNodes(doc, "//res"); list && list->Next();)
                linked << list->GetAttribute("localeid") + ":" + list->GetAttribute("name");
            EXPECT_EQ(linked.size(), QSet<QString>(linked.begin(), linked.end()).size()) << linked.join(",").toStdString();

            // Checked once, with the finding its version calls for.
            const QString checked = QString::fromUtf8(c.xml).contains('/') ? QString::fromUtf8(c.xml).replace('/', '\\')
                                                                            : "\\" + QString::fromUtf8(c.xml);
            TCustomXmlDocument list;
            list.LoadFromFile(QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML")));
            EXPECT_EQ(count(list, "/*/manage[@file=" + XPathLiteral(checked) + "]"), 1);
            QStringList findings = findingsOf(site, checked);
            findings = findings.filter(u8("DTDファイルが有りません。")) + findings.filter(u8("版の指定が有りません"))
                       + findings.filter(u8("取り込める版ではありません"));
            EXPECT_EQ(findings, *c.finding ? QStringList{u8(c.finding)} : QStringList{}) << findings.join("\n").toStdString();
            const QStringList log = RunningInfo()->GetInfoList().mid(logged).filter(xmlName);
            if (*c.finding) {
                ASSERT_EQ(log.size(), 1) << log.join("\n").toStdString();
                EXPECT_TRUE(log[0].contains(QString::fromUtf8(c.takenAs))) << log[0].toStdString();
            } else {
                EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
            }
        }
    }
}

TEST_F(ImportNothingDropped, TheDriverTakesADeliveryShippingEveryDtdVersionInOnce)
{
    // Every version's DTD beside each manage XML (as some generators ship them): each XML is
    // taken in once, by the version it declares, whether its files are copied or registered.
    const QString cd = file(QStringLiteral("everydtd"));
    copyTree(delivery(QStringLiteral("construction-1medium")), cd);
    for (const char *dtd : {"INDE_C05.DTD", "INDE_C03.DTD"})
        ASSERT_TRUE(QFile::copy(cd + "/INDE_C04.DTD", cd + "/" + dtd));
    ASSERT_TRUE(QFile::copy(cd + "/DRAWINGF/DRAWF04.DTD", cd + "/DRAWINGF/DRAWF05.DTD"));
    ASSERT_TRUE(QFile::copy(cd + "/PHOTO/PHOTO05.DTD", cd + "/PHOTO/PHOTO04.DTD"));
    for (const char *mode : {"--copy", "--register"}) {
        SCOPED_TRACE(mode);
        const TDriverRun run = runDriver({"--index", cd + "/INDEX_C.XML", QString::fromLatin1(mode)});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        const QString site = lines.last().trimmed();
        TCustomXmlDocument doc;
        doc.LoadFromFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
        EXPECT_EQ(count(doc, "//contents[@id='104']/item"), 6);
        EXPECT_EQ(count(doc, "//contents[@id='202']/item"), 2);
        EXPECT_EQ(count(doc, "//contents[@id='301']/item"), 2);
        EXPECT_EQ(count(doc, "//res"), 5);
        EXPECT_EQ(count(doc, "//res[@localeid='0']"), 0);
        TCustomXmlDocument list;
        list.LoadFromFile(QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML")));
        for (const char *checked : {"\\INDEX_C.XML", "DRAWINGF\\DRAWINGF.XML", "PHOTO\\PHOTO.XML"}) {
            EXPECT_EQ(count(list, "/*/manage[@file=" + XPathLiteral(QString::fromLatin1(checked)) + "]"), 1) << checked;
            const QStringList findings = findingsOf(site, QString::fromLatin1(checked));
            EXPECT_TRUE(findings.filter(u8("DTD")).isEmpty()) << findings.join("\n").toStdString();
        }
    }
}

// --- file names with a folder prefix ------------------------------------------------------------

TEST_F(ImportNothingDropped, AFileNameWithAFolderPrefixIsLinkedInsideTheEntrysFolder)
{
    struct TCase {
        const char *written;  // 写真ファイル名 of the first photo
        const char *linkedIn; // the folder (locale) it is linked in; "" = not linked
        const char *name;     // the res name then
    };
    const TCase cases[] = {
        {"PIC/P0000001.JPG", "PHOTO\\PIC", "P0000001.JPG"},
        {"PIC\\P0000001.JPG", "PHOTO\\PIC", "P0000001.JPG"},
        {"pic/p0000001.jpg", "PHOTO\\PIC", "p0000001.jpg"},     // found ignoring letter case
        {"/PIC/P0000001.JPG", "PHOTO\\PIC", "P0000001.JPG"},
        {"DRA/D0000001.JPG", "PHOTO\\DRA", "D0000001.JPG"},     // another folder of the entry
        {"PHOTO/PIC/P0000001.JPG", "PHOTO\\PIC", "P0000001.JPG"}, // written from the medium root
        {"photo\\pic\\P0000001.JPG", "PHOTO\\PIC", "P0000001.JPG"},
        {"D:\\PHOTO\\PIC\\P0000001.JPG", "PHOTO\\PIC", "P0000001.JPG"}, // with the medium's drive
        {"C:\\DELIVERY\\PHOTO\\PIC\\P0000001.JPG", "", ""},  // a folder of another computer
        {"PHOTO/PHOTO/PIC/P0000001.JPG", "", ""},
        {"DRAWINGF/../PHOTO/PIC/P0000001.JPG", "", ""},
        {"../PHOTO/PIC/P0000001.JPG", "", ""},                  // never by a way out of the folder
        {"PIC/../PIC/P0000001.JPG", "", ""},
        {"../DRAWINGF/C0PF001Z.P21", "", ""},
        {"PIC/P0000009.JPG", "", ""},                           // not delivered
        {"P0000001.JPG　", "PHOTO\\PIC", "P0000001.JPG"},      // an ideographic blank after it
        {"　PIC/P0000001.JPG", "PHOTO\\PIC", "P0000001.JPG"},  // and before a prefixed one
    };
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.written) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("cd%1").arg(++run));
            const QByteArray field = "<" + toCp932(u8("写真ファイル名")) + ">";
            constructionWithPhotoXml(cd, [&](QByteArray b) {
                return replaced(b, field + "P0000001.JPG<", field + toCp932(u8(c.written)) + "<");
            });
            ASSERT_TRUE(readFile(cd + "/PHOTO/PHOTO.XML").contains(">" + toCp932(u8(c.written)) + "<"));
            TNewSiteImport result = importNew(cd + "/INDEX_C.XML", copyMode);
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QString site = result.Item->GetFolder();
            TCustomXmlDocument doc;
            doc.LoadFromFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
            const QString first = u8("//contents[@id='301']/item[sf[@name='写真ファイル名']/@value=")
                                  + XPathLiteral(QString::fromUtf8(c.written)) + "]";
            ASSERT_EQ(count(doc, first), 1);
            const QString localeId = attr(doc, first + "/res", "localeid");
            if (*c.linkedIn == 0) {
                EXPECT_EQ(localeId, QStringLiteral("0"));
            } else {
                EXPECT_NE(localeId, QStringLiteral("0"));
                EXPECT_EQ(attr(doc, "//contents[@id='-1']/locategrp/locale[@id='" + localeId + "']", "value"),
                          QString::fromUtf8(c.linkedIn));
                EXPECT_EQ(attr(doc, first + "/res", "name"), QString::fromUtf8(c.name));
            }
            // The other photo and the drawing are linked as ever.
            EXPECT_EQ(count(doc, "//contents[@id='301']//res[@localeid='0']"), *c.linkedIn ? 0 : 1);
            // The check still reports the name as written.
            const QStringList findings = findingsOf(site, QStringLiteral("PHOTO\\PHOTO.XML"));
            if (QByteArray(c.written).contains('/') || QByteArray(c.written).contains('\\')) {
                EXPECT_FALSE(findings.filter(u8("写真ファイル名|")).filter(QString::fromUtf8(c.written)).isEmpty())
                    << findings.join("\n").toStdString();
            }
        }
    }
}

TEST_F(ImportNothingDropped, DrawingAndReportFileNamesWrittenFromTheMediumRootAreLinked)
{
    struct TCase {
        const char *kind;     // "construction" or "design"
        const char *index;    // the index edited, below each medium
        const char *original; // the value as delivered
        const char *written;  // the value as the generator wrote it
        const char *linkedIn; // the folder (locale) it is linked in; "" = not linked
    };
    const TCase cases[] = {
        {"construction", "DRAWINGF/DRAWINGF.XML", "C0PL001Z.P21", "DRAWINGF/C0PL001Z.P21", "DRAWINGF"},
        {"construction", "DRAWINGF/DRAWINGF.XML", "C0PL001Z.P21", "drawingf\\C0PL001Z.P21", "DRAWINGF"},
        {"construction", "DRAWINGF/DRAWINGF.XML", "C0PL001Z.P21", "DRAWINGF/DRAWINGF/C0PL001Z.P21", ""},
        {"construction", "DRAWINGF/DRAWINGF.XML", "C0PL001Z.P21", "PHOTO/../DRAWINGF/C0PL001Z.P21", ""},
        {"design", "REPORT/REPORT.XML", "REPORT01.PDF", "REPORT/REPORT01.PDF", "REPORT"},
        {"design", "REPORT/REPORT.XML", "REP01_01.DOCX", "REPORT\\ORG\\REP01_01.DOCX", "REPORT\\ORG"},
    };
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.written) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("cd%1").arg(++run));
            const bool design = QByteArray(c.kind) == "design";
            const QStringList media = design ? QStringList{cd + "/MEDIA1", cd + "/MEDIA2"} : QStringList{cd};
            copyTree(delivery(design ? QStringLiteral("design-2media") : QStringLiteral("construction-1medium")), cd);
            for (const QString &medium : media) {
                const QString xml = medium + "/" + QString::fromUtf8(c.index);
                ASSERT_TRUE(writeFile(xml, replaced(readFile(xml), QByteArray(">") + c.original + "<",
                                                    QByteArray(">") + c.written + "<")));
            }
            TNewSiteImport result = importNew(media.first() + (design ? "/INDEX_D.XML" : "/INDEX_C.XML"), copyMode, 0,
                                              media.mid(1));
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QString site = result.Item->GetFolder();
            TCustomXmlDocument doc;
            doc.LoadFromFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
            const QString linked = QString::fromUtf8(c.linkedIn);
            const QString res = "//res[@name=" + XPathLiteral(QString::fromUtf8(linked.isEmpty() ? c.written : c.original)) + "]";
            ASSERT_EQ(count(doc, res), 1);
            const QString localeId = attr(doc, res, "localeid");
            if (linked.isEmpty()) {
                EXPECT_EQ(localeId, QStringLiteral("0"));
                continue;
            }
            EXPECT_EQ(attr(doc, "//contents[@id='-1']/locategrp/locale[@id='" + localeId + "']", "value"), linked);
            if (copyMode == 1) {
                const QString relative = linked + "/" + QString::fromUtf8(c.original);
                EXPECT_EQ(readFile(site + "/00000/" + QString(relative).replace('\\', '/')),
                          readFile(media.first() + "/" + QString(relative).replace('\\', '/')));
            }
            // Nothing else of the delivery is left unlinked.
            EXPECT_EQ(count(doc, "//res[@localeid='0']"), 0);
        }
    }
}

// --- folder entries without a rule file -------------------------------------------------------

TEST_F(ImportNothingDropped, FolderIndexesAreCheckedOnlyForTheFilesTheyName)
{
    // MEET, PLAN and OTHRS indexes in the 2023 style: the file-name fields beside Japanese titles
    // of the originals, software versions ("DRAWSOFT.ver7a") and addresses ("taro@hokushin.jp").
    struct TCase {
        const char *removed; // a delivered original removed from the medium ("" = none)
        const char *index;   // the index whose check then reports it
    };
    const TCase cases[] = {
        {"", ""},
        {"MEET/ORG/M002_01.pdf", "MEET\\MEET.XML"},
        {"PLAN/ORG/P001_02.pdf", "PLAN\\PLAN.XML"},
        {"OTHRS/ORG002/O002_02.pdf", "OTHRS\\OTHRS.XML"},
    };
    const QStringList indexes = {"MEET\\MEET.XML", "PLAN\\PLAN.XML", "OTHRS\\OTHRS.XML"};
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.removed) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("cd%1").arg(++run));
            copyTree(delivery(QStringLiteral("construction-1medium")), cd);
            copyTree(delivery(QStringLiteral("construction-folders")), cd);
            if (*c.removed) {
                ASSERT_TRUE(QFile::remove(cd + "/" + QString::fromUtf8(c.removed)));
            }
            TNewSiteImport result = importNew(cd + "/INDEX_C.XML", copyMode);
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            for (const QString &index : indexes) {
                SCOPED_TRACE(index.toStdString());
                const QStringList findings = findingsOf(result.Item->GetFolder(), index);
                if (index != QString::fromUtf8(c.index)) {
                    EXPECT_TRUE(findings.isEmpty()) << findings.join("\n").toStdString();
                    continue;
                }
                const QString name = QFileInfo(QString::fromUtf8(c.removed)).fileName();
                ASSERT_EQ(findings.size(), 1) << findings.join("\n").toStdString();
                EXPECT_TRUE(findings[0].contains(u8("オリジナルファイル名|ファイルが有りません。|") + name))
                    << findings[0].toStdString();
            }
            // The folders' files are in the site.
            TCustomXmlDocument doc;
            doc.LoadFromFile(QDir(result.Item->GetFolder()).filePath(QStringLiteral("SITE.XML")));
            for (const char *original : {"M001_01.pdf", "P001_01.pdf", "O001_01.pdf"})
                EXPECT_EQ(count(doc, QStringLiteral("//res[@name='%1']").arg(QString::fromLatin1(original))), 1) << original;
        }
    }
}

// --- refusals ---------------------------------------------------------------------------------

TEST_F(ImportNothingDropped, EveryRefusalNamesTheFileAsThePersonKnowsItAndWhy)
{
    // An office folder name that a file URL would percent-encode.
    const QString awkward = file(u8("データ 2023#1 [旧]%20"));
    struct TCase {
        const char *name;
        std::function<QString()> prepare; // makes the delivery, gives the file to choose
        QStringList told;                 // the refusal says these
    };
    const TCase cases[] = {
        {"a web application's export",
         [&] {
             copyTree(delivery(QStringLiteral("webapp-export")), awkward + "/web");
             return awkward + "/web/EXPORT.XML";
         },
         {awkward + u8("/web/EXPORT.XML：ルート要素 <kojiExport> は取り込める管理ファイルのものではありません。"),
          awkward + u8("/web/PHOTOS.XML：ルート要素 <photoList> は"),
          awkward + u8("/web：管理ファイル（INDEX_C.XML、INDEX_D.XML）が有りません。")}},
        {"the index's DTD missing",
         [&] {
             copyTree(delivery(QStringLiteral("construction-1medium")), awkward + "/nodtd");
             QFile::remove(awkward + "/nodtd/INDE_C04.DTD");
             return awkward + "/nodtd/INDEX_C.XML";
         },
         {awkward + u8("/nodtd/INDEX_C.XML：DTDファイル（INDE_C05.DTD、INDE_C04.DTD、INDE_C03.DTD）が有りません。")}},
        {"the index not well-formed",
         [&] {
             copyTree(delivery(QStringLiteral("construction-1medium")), awkward + "/badindex");
             const QString xml = awkward + "/badindex/INDEX_C.XML";
             writeFile(xml, replaced(readFile(xml), "<constdata DTD_version=\"04\">\r\n",
                                     "<constdata DTD_version=\"04\">\r\n<x y=1/>\r\n"));
             return xml;
         },
         // Its media count cannot be read: the file, the element and the reason.
         {u8("ファイル：") + awkward + u8("/badindex/INDEX_C.XML"), u8("要素：/constdata/基礎情報/メディア総枚数"),
          u8("理由：XMLの形式が正しくありません（4行目）。")}},
        {"a photo index not well-formed",
         [&] {
             constructionWithPhotoXml(awkward + "/broken", [](QByteArray b) {
                 return replaced(b, "<photodata DTD_version=\"05\">\r\n", "<photodata DTD_version=\"05\">\r\n\r\n<x y=1/>\r\n");
             });
             return awkward + "/broken/INDEX_C.XML";
         },
         {awkward + u8("/broken/PHOTO/PHOTO.XML：XMLの形式が正しくありません（5行目）。")}},
        // (With the DTD it names beside it, such an index is checked with the nearest rules.)
        {"a photo index of a version the list does not give, without its DTD or one the list gives",
         [&] {
             constructionWithPhotoXml(awkward + "/v09", [](QByteArray b) {
                 return replaced(replaced(b, kVersion05, " DTD_version=\"09\""), "PHOTO05.DTD", "PHOTO09.DTD");
             });
             QFile::remove(awkward + "/v09/PHOTO/PHOTO05.DTD");
             return awkward + "/v09/INDEX_C.XML";
         },
         {awkward + u8("/v09/PHOTO/PHOTO.XML（DTD_version=\"09\"、DOCTYPE PHOTO09.DTD）"),
          u8("PHOTO.XMLのDTDファイル（PHOTO09.DTD）が有りません。XMLの版は取り込める版（PHOTO05.DTD、PHOTO04.DTD）ではありません。")}},
        {"a work index of a version the list does not give, without a DTD it gives",
         [&] {
             copyTree(delivery(QStringLiteral("construction-unlisted-version")), awkward + "/index09");
             QFile::rename(awkward + "/index09/INDE_C04.DTD", awkward + "/index09/INDE_C09.DTD");
             return awkward + "/index09/INDEX_C.XML";
         },
         {awkward + u8("/index09/INDEX_C.XML：DTD「INDE_C09.DTD」は取り込める版のDTD（INDE_C05.DTD、INDE_C04.DTD、INDE_C03.DTD）ではありません。")}},
        {"a photo index in UTF-8 declared Shift_JIS",
         [&] {
             constructionWithPhotoXml(awkward + "/utf8", [](QByteArray b) { return cp932ToUtf8(b); });
             return awkward + "/utf8/INDEX_C.XML";
         },
         {awkward + u8("/utf8/PHOTO/PHOTO.XML："), u8("宣言された文字コード（Shift_JIS）とファイルの内容（UTF-8）が一致しません")}},
    };
    for (const TCase &c : cases) {
        const QString index = c.prepare();
        for (const char *mode : {"--copy", "--register"}) {
            SCOPED_TRACE(std::string(c.name) + " " + mode);
            const TDriverRun run = runDriver({"--index", index, QString::fromLatin1(mode)});
            const QString &err = run.err;
            EXPECT_EQ(run.exitCode, 1);
            for (const QString &text : c.told)
                EXPECT_TRUE(err.contains(text)) << err.toStdString() << "\nmissing: " << text.toStdString();
            EXPECT_FALSE(err.contains("file:")) << err.toStdString();
            EXPECT_FALSE(err.contains("%E3")) << err.toStdString();
            EXPECT_FALSE(err.contains(data())) << err.toStdString(); // no path inside the removed site
            EXPECT_FALSE(err.trimmed() == u8(kMsgChooseTarget)) << err.toStdString();
            EXPECT_TRUE(QDir(data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        }
    }
}

// --- a medium that overlaps the site, an empty folder -----------------------------------------

TEST_F(ImportNothingDropped, AMediumThatIsOrHoldsTheDataLocationIsRefusedNamingIt)
{
    const QString overlap = u8("取り込むフォルダが管理情報のフォルダと重なっているため取り込めません。");
    struct TCase {
        const char *name;
        int kind;
        std::function<QString()> prepare; // makes the delivery, gives the file or folder to choose
        QStringList mediumAnswers;
        QString medium; // the folder named beside the site
    };
    const TCase cases[] = {
        {"a folder import of the data location", 1,
         [&] {
             copyTree(delivery(QStringLiteral("reference-folder")), data());
             return data();
         },
         {}, data()},
        {"a folder import of the folder above it", 1,
         [&] {
             copyTree(delivery(QStringLiteral("reference-folder")), file(QStringLiteral("above")));
             return file(QString());
         },
         {}, QDir::cleanPath(file(QString()))},
        {"an index file lying in the data location", 0,
         [&] {
             copyTree(delivery(QStringLiteral("construction-1medium")), data());
             return data() + QStringLiteral("/INDEX_C.XML");
         },
         {}, data()},
        {"a second medium answered with the data location", 0,
         [&] {
             copyTree(delivery(QStringLiteral("design-2media/MEDIA1")), file(QStringLiteral("disc1")));
             copyTree(delivery(QStringLiteral("design-2media/MEDIA2")), data());
             return file(QStringLiteral("disc1/INDEX_D.XML"));
         },
         {data()}, data()},
    };
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (copyMode ? " (copied)" : " (registered)"));
            QDir(data()).removeRecursively();
            QDir(file(QStringLiteral("above"))).removeRecursively();
            QDir(file(QStringLiteral("disc1"))).removeRecursively();
            QDir().mkpath(data());
            const QString chosen = c.prepare();
            const QStringList before = QDir(data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            TNewSiteImport result = importNew(chosen, copyMode, c.kind, c.mediumAnswers);
            ASSERT_FALSE(result.Ok);
            const QString site = result.Item->GetFolder();
            const QString error = prompts->errors.join("\n");
            EXPECT_TRUE(error.contains(overlap)) << error.toStdString();
            EXPECT_TRUE(error.contains("[" + c.medium + "]")) << error.toStdString();
            EXPECT_FALSE(error.contains(site)) << error.toStdString(); // the site removed after it
            result.Item.reset();
            // Nothing of the run is left, and the delivery lying there is untouched.
            EXPECT_FALSE(QFileInfo::exists(site));
            EXPECT_EQ(QDir(data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        }
    }
    // A delivery in a folder of its own beside the sites is taken as ever.
    QDir(data()).removeRecursively();
    QDir().mkpath(data());
    copyTree(delivery(QStringLiteral("construction-1medium")), data() + QStringLiteral("/delivered"));
    TNewSiteImport beside = importNew(data() + QStringLiteral("/delivered/INDEX_C.XML"), 1);
    ASSERT_TRUE(beside.Ok) << prompts->errors.join("\n").toStdString();
    EXPECT_EQ(readFile(beside.Item->GetFolder() + "/00000/PHOTO/PIC/P0000001.JPG"),
              readFile(data() + "/delivered/PHOTO/PIC/P0000001.JPG"));
}

TEST_F(ImportNothingDropped, AFolderImportOfAFolderWithoutFilesIsRefusedNamingIt)
{
    struct TCase {
        const char *name;
        QStringList folders; // made below the chosen folder
        QStringList files;
        const char *told; // the refusal ("" = taken)
        int taken;        // files in the site when taken
    };
    const char *empty = "取り込むフォルダにファイルが有りません。";
    const char *excluded = "取り込むファイルが有りません。フォルダのファイルはすべて除外されています。";
    const TCase cases[] = {
        {"an empty folder", {}, {}, empty, 0},
        {"only empty folders", {"A", "A/B", "C"}, {}, empty, 0},
        {"only files the exclusion list leaves out", {"A"}, {"A/MEMO.BAK", "OLD.bak"}, excluded, 0},
        {"one file deep down", {"A/B/C"}, {"A/B/C/NOTE.TXT"}, "", 1},
        {"files that are no XML", {}, {"a.txt", "b.pdf"}, "", 2},
        {"one file beside excluded ones", {}, {"a.txt", "b.bak"}, "", 1},
    };
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (copyMode ? " (copied)" : " (registered)"));
            const QString chosen = file(QStringLiteral("folder%1").arg(++run));
            QDir().mkpath(chosen);
            for (const QString &folder : c.folders)
                QDir().mkpath(chosen + "/" + folder);
            for (const QString &name : c.files)
                ASSERT_TRUE(writeFile(chosen + "/" + name, name.toUtf8()));
            TNewSiteImport result = importNew(chosen, copyMode, 1);
            if (*c.told == 0) {
                ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
                TCustomXmlDocument doc;
                doc.LoadFromFile(QDir(result.Item->GetFolder()).filePath(QStringLiteral("SITE.XML")));
                EXPECT_EQ(count(doc, "//res"), c.taken);
                continue;
            }
            ASSERT_FALSE(result.Ok);
            const QString error = prompts->errors.join("\n");
            EXPECT_TRUE(error.contains(u8(c.told) + "\r\n[" + chosen + "]")) << error.toStdString();
            expectNoSiteLeft(result);
        }
    }
}

// --- folders whose names differ only in letter case -------------------------------------------

TEST_F(ImportNothingDropped, FoldersDifferingOnlyInLetterCaseStopTheImportWhenBothHoldFiles)
{
    const QString twins = u8("大文字と小文字だけが異なる名前のフォルダが有り、どちらにもファイルがあるため取り込めません。");
    struct TCase {
        const char *name;
        int kind;
        const char *base;       // the delivery laid out first
        const char *twin;       // the twin folder made beside its namesake
        QStringList twinFiles;  // files put into the twin ("" = it stays empty)
        const char *namesake;   // the folder the twin stands beside
    };
    const TCase cases[] = {
        {"a photo folder beside its twin", 0, "construction-1medium", "PHOTO/pic", {"p0000001.jpg", "EXTRA.JPG"}, "PHOTO/PIC"},
        {"a photo folder beside an empty twin", 0, "construction-1medium", "PHOTO/pic", {}, "PHOTO/PIC"},
        {"the drawings folder beside its twin", 0, "construction-1medium", "drawingf", {"C0PL001Z.P21"}, "DRAWINGF"},
        {"a folder import", 1, "reference-folder", "REFDOCS/map", {"SITEMAP.JPG"}, "REFDOCS/MAP"},
        {"a folder import with an empty twin", 1, "reference-folder", "REFDOCS/map", {}, "REFDOCS/MAP"},
    };
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("cd%1").arg(++run));
            copyTree(delivery(QString::fromUtf8(c.base)), cd);
            const QString twin = cd + "/" + QString::fromUtf8(c.twin);
            ASSERT_TRUE(QDir().mkpath(twin));
            for (const QString &name : c.twinFiles)
                ASSERT_TRUE(writeFile(twin + "/" + name, "twin " + name.toUtf8()));
            TNewSiteImport result = importNew(c.kind == 0 ? cd + "/INDEX_C.XML" : cd, copyMode, c.kind);
            if (c.twinFiles.isEmpty()) {
                ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
                continue;
            }
            ASSERT_FALSE(result.Ok);
            const QString error = prompts->errors.join("\n");
            EXPECT_TRUE(error.contains(twins)) << error.toStdString();
            EXPECT_TRUE(error.contains("[" + cd + "/" + QString::fromUtf8(c.namesake) + "]")) << error.toStdString();
            EXPECT_TRUE(error.contains("[" + twin + "]")) << error.toStdString();
            expectNoSiteLeft(result);
        }
    }
}

TEST_F(ImportNothingDropped, AFileAndAFolderDifferingOnlyInLetterCaseAreOneRuleCopiedAndRegistered)
{
    // One name to the media list and to a site that ignores letter case: the import stops naming
    // both when the folder holds a file, in copy and register mode alike; beside an empty folder
    // the file is taken in.
    const QString stops = u8("大文字と小文字だけが異なる名前のファイルとフォルダが有り、フォルダにファイルがあるため取り込めません。");
    struct TCase {
        const char *name;
        int kind;
        const char *base;
        const char *file;     // the file made beside the folder
        const char *folder;   // the folder (made when the base lacks it)
        bool folderHoldsFile;
    };
    const TCase cases[] = {
        {"a file beside the photo folder", 0, "construction-1medium", "PHOTO/pic", "PHOTO/PIC", true},
        {"a file named in capitals beside a folder", 1, "reference-folder", "REFDOCS/DOCS", "REFDOCS/docs", true},
        {"a file beside a folder of a folder import", 1, "reference-folder", "REFDOCS/map", "REFDOCS/MAP", true},
        {"a file beside an empty folder", 1, "reference-folder", "REFDOCS/notes", "REFDOCS/NOTES", false},
    };
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("ff%1").arg(++run));
            copyTree(delivery(QString::fromUtf8(c.base)), cd);
            const QString folder = cd + "/" + QString::fromUtf8(c.folder);
            ASSERT_TRUE(QDir().mkpath(folder));
            if (c.folderHoldsFile && QDir(folder).isEmpty()) {
                ASSERT_TRUE(writeFile(folder + "/INSIDE.TXT", "inside"));
            }
            const QString twin = cd + "/" + QString::fromUtf8(c.file);
            ASSERT_TRUE(writeFile(twin, "a file"));
            TNewSiteImport result = importNew(c.kind == 0 ? cd + "/INDEX_C.XML" : cd, copyMode, c.kind);
            if (!c.folderHoldsFile) {
                ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
                TCustomXmlDocument doc;
                const QStringList lists = QDir(result.Item->GetFolder()).entryList({QStringLiteral("MEDIA*.XML")}, QDir::Files);
                ASSERT_EQ(lists.size(), 1);
                doc.LoadFromFile(QDir(result.Item->GetFolder()).filePath(lists.first()));
                EXPECT_EQ(count(doc, "//a[@name='notes' and @type='0']"), 1);
                result.Item.reset();
                continue;
            }
            ASSERT_FALSE(result.Ok);
            const QString error = prompts->errors.join("\n");
            EXPECT_TRUE(error.contains(stops)) << error.toStdString();
            EXPECT_TRUE(error.contains("[" + twin + "]\r\n[" + folder + "]")) << error.toStdString();
            expectNoSiteLeft(result);
        }
    }
}

// --- file-name values of folder indexes written with slips ------------------------------------

TEST_F(ImportNothingDropped, FolderIndexFileNamesWithBlanksCaseAndDotsAreLookedForAsNames)
{
    // 打合せ簿オリジナルファイル名 values as offices write them; the original is on the medium
    // under `onMedium` (or missing).
    struct TCase {
        const char *written;
        const char *onMedium; // "" = no such file delivered
        bool finding;
    };
    const TCase cases[] = {
        {"M001_01.PDF", "M001_01.pdf", false},               // the extension in upper case
        {"M001_01.pdf\xe3\x80\x80", "M001_01.pdf", false},   // an ideographic blank after it
        {"\xe3\x80\x80M001_01.pdf", "M001_01.pdf", false},   // and before it
        {"M001.v2.01.pdf", "M001.v2.01.pdf", false},          // several dots
        {"M009_01.pdf\xe3\x80\x80", "", true},                // missing, named without the blank
        {"M001_01\xef\xbc\x8e" "pdf", "", false},             // a full-width dot: no file name
    };
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.written) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("cd%1").arg(++run));
            copyTree(delivery(QStringLiteral("construction-1medium")), cd);
            copyTree(delivery(QStringLiteral("construction-folders")), cd);
            ASSERT_TRUE(QFile::remove(cd + "/MEET/ORG/M001_01.pdf"));
            if (*c.onMedium) {
                ASSERT_TRUE(writeFile(cd + "/MEET/ORG/" + QString::fromUtf8(c.onMedium), "%PDF-1.4\n"));
            }
            const QString xml = cd + "/MEET/MEET.XML";
            const QByteArray field = toCp932(u8("打合せ簿オリジナルファイル名"));
            ASSERT_TRUE(writeFile(xml, replaced(readFile(xml), "<" + field + ">M001_01.pdf<",
                                                "<" + field + ">" + toCp932(u8(c.written)) + "<")));
            TNewSiteImport result = importNew(cd + "/INDEX_C.XML", copyMode);
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QStringList findings = findingsOf(result.Item->GetFolder(), QStringLiteral("MEET\\MEET.XML"));
            if (!c.finding) {
                EXPECT_TRUE(findings.isEmpty()) << findings.join("\n").toStdString();
                continue;
            }
            ASSERT_EQ(findings.size(), 1) << findings.join("\n").toStdString();
            EXPECT_TRUE(findings[0].contains(u8("ファイルが有りません。"))) << findings[0].toStdString();
            // The file looked for is named without the blank.
            TCustomXmlDocument list;
            list.LoadFromFile(QDir(result.Item->GetFolder()).filePath(QStringLiteral("KORVELCHKLIST.XML")));
            EXPECT_EQ(attr(list, "//manage[@file='MEET\\MEET.XML']/e", "trg"), QStringLiteral("\\MEET\\*\\M009_01.pdf"));
        }
    }
}

// --- links leaving the medium -----------------------------------------------------------------

TEST_F(ImportNothingDropped, ALinkLeavingTheMediumStopsTheImportNamingIt)
{
    const QString told = u8("メディアの外を指すリンクが有るため取り込めません。");
    struct TCase {
        const char *name;
        int kind;
        const char *base; // the delivery
        const char *link; // made below it, to a file (or folder) beside the delivery
        bool folder;
    };
    const TCase cases[] = {
        {"a photo", 0, "construction-1medium", "PHOTO/PIC/P0000003.JPG", false},
        {"a folder of photos", 0, "construction-1medium", "PHOTO/PIC/MORE", true},
        {"a file of a folder import", 1, "reference-folder", "REFDOCS/MAP/AREA.JPG", false},
        {"a folder of a folder import", 1, "reference-folder", "REFDOCS/SHARED", true},
    };
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("cd%1").arg(++run));
            copyTree(delivery(QString::fromUtf8(c.base)), cd + "/medium");
            ASSERT_TRUE(writeFile(cd + "/elsewhere/AREA.JPG", "not delivered"));
            const QString link = cd + "/medium/" + QString::fromUtf8(c.link);
            ASSERT_TRUE(QFile::link(c.folder ? cd + "/elsewhere" : cd + "/elsewhere/AREA.JPG", link));
            TNewSiteImport result = importNew(c.kind == 0 ? cd + "/medium/INDEX_C.XML" : cd + "/medium", copyMode, c.kind);
            ASSERT_FALSE(result.Ok);
            const QString error = prompts->errors.join("\n");
            EXPECT_TRUE(error.contains(told + u8("リンクの代わりにファイルそのものを置いてから取り込んでください。\r\n[") + link + "]"))
                << error.toStdString();
            expectNoSiteLeft(result);
        }
    }
}

// --- folders deeper than the walk reads -------------------------------------------------------

TEST_F(ImportNothingDropped, AFileDeeperThanTheFolderWalkReadsStopsTheImport)
{
    for (const bool deepFile : {true, false}) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(deepFile ? "a file at level 11" : "only folders below level 10")
                         + (copyMode ? " (copied)" : " (registered)"));
            const QString chosen = file(QStringLiteral("deep%1%2").arg(deepFile).arg(copyMode));
            QString level10 = chosen;
            for (int level = 1; level <= 10; ++level)
                level10 += "/L" + QString::number(level);
            ASSERT_TRUE(writeFile(level10 + "/TEN.TXT", "10"));
            ASSERT_TRUE(QDir().mkpath(level10 + "/L11/L12"));
            if (deepFile) {
                ASSERT_TRUE(writeFile(level10 + "/L11/L12/TWELVE.TXT", "12"));
            }
            TNewSiteImport result = importNew(chosen, copyMode, 1);
            if (!deepFile) {
                ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
                continue;
            }
            ASSERT_FALSE(result.Ok);
            const QString error = prompts->errors.join("\n");
            EXPECT_TRUE(error.contains(u8("フォルダの階層が深すぎるため取り込めません（10階層まで）。")
                                       + u8("ファイルを浅いフォルダに移してから取り込んでください。\r\n[") + level10 + "/L11]"))
                << error.toStdString();
            expectNoSiteLeft(result);
        }
    }
}

// --- manage XMLs whose names differ only in letter case ---------------------------------------

TEST_F(ImportNothingDropped, ManageXmlTwinsStopTheImportNamingBoth)
{
    struct TCase {
        const char *name;
        const char *original; // the manage XML as delivered
        const char *twin;     // a second one beside it, its name in another letter case
    };
    const TCase cases[] = {
        {"the photo index", "PHOTO/PHOTO.XML", "PHOTO/photo.xml"},
        {"the drawing index", "DRAWINGF/DRAWINGF.XML", "DRAWINGF/DrawingF.xml"},
        {"the work index", "INDEX_C.XML", "index_c.xml"},
    };
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("cd%1").arg(++run));
            copyTree(delivery(QStringLiteral("construction-1medium")), cd);
            const QString original = cd + "/" + QString::fromUtf8(c.original);
            const QString twin = cd + "/" + QString::fromUtf8(c.twin);
            ASSERT_TRUE(QFile::copy(original, twin));
            TNewSiteImport result = importNew(cd + "/INDEX_C.XML", copyMode);
            ASSERT_FALSE(result.Ok);
            const QString error = prompts->errors.join("\n");
            EXPECT_TRUE(error.contains(u8("大文字と小文字だけが異なる名前の管理ファイルが有るため取り込めません。")))
                << error.toStdString();
            EXPECT_TRUE(error.contains("[" + original + "]")) << error.toStdString();
            EXPECT_TRUE(error.contains("[" + twin + "]")) << error.toStdString();
            expectNoSiteLeft(result);
        }
    }
}
