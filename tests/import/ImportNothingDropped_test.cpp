// End-to-end imports of deliveries with the slips offices make, with the shipped configuration:
// a manage XML without its DTD, file names written with a folder prefix, folder entries whose
// indexes hold titles, addresses and versions beside the file names, and refusals that name the
// file as the person knows it and the reason.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <iconv.h>

#include "ImportTestSupport.h"
#include "uTQImportSite.h"
#include "uTQManage.h"

using namespace korvel::test;

namespace {

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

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
    TNewSiteImport importNew(const QString &index, int copyMode)
    {
        prompts = std::make_shared<TScriptedPrompts>();
        m_wizard = wizard(0);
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
            // The kind list shows the photo entries.
            QStringList kinds;
            for (const TImportKindRow &row : m_wizard->KindRows())
                kinds << row.ContentsName;
            EXPECT_TRUE(kinds.contains(u8("写真")));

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
        {"../PHOTO/PIC/P0000001.JPG", "", ""},                  // never by a way out of the folder
        {"PIC/../PIC/P0000001.JPG", "", ""},
        {"../DRAWINGF/C0PF001Z.P21", "", ""},
        {"PIC/P0000009.JPG", "", ""},                           // not delivered
    };
    int run = 0;
    for (const TCase &c : cases) {
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.written) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("cd%1").arg(++run));
            const QByteArray field = "<" + toCp932(u8("写真ファイル名")) + ">";
            constructionWithPhotoXml(cd, [&](QByteArray b) {
                return replaced(b, field + "P0000001.JPG<", field + QByteArray(c.written) + "<");
            });
            ASSERT_TRUE(readFile(cd + "/PHOTO/PHOTO.XML").contains(QByteArray(">") + c.written + "<"));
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
         {awkward + u8("/badindex/INDEX_C.XML：XMLの形式が正しくありません（4行目）。")}},
        {"a photo index not well-formed",
         [&] {
             constructionWithPhotoXml(awkward + "/broken", [](QByteArray b) {
                 return replaced(b, "<photodata DTD_version=\"05\">\r\n", "<photodata DTD_version=\"05\">\r\n\r\n<x y=1/>\r\n");
             });
             return awkward + "/broken/INDEX_C.XML";
         },
         {awkward + u8("/broken/PHOTO/PHOTO.XML：XMLの形式が正しくありません（5行目）。")}},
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
