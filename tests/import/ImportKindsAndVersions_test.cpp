// End-to-end imports of deliveries as the import list's kinds recognise them: an index or
// management XML declaring a version the list lacks is taken in by the listed DTD beside it;
// management XMLs delivered in any letter case are checked as their upper-case names would be; a
// file the import takes in but the check cannot check is listed as such.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <gtest/gtest.h>

#include "ImportTestSupport.h"
#include "uTQImportSite.h"
#include "uTQManage.h"

using namespace korvel::test;

namespace {

QByteArray replaced(QByteArray bytes, const QByteArray &from, const QByteArray &to)
{
    return bytes.replace(from, to);
}

// The files checked (the check list's manage entries), in check order.
QStringList checkedFiles(const QString &site)
{
    TCustomXmlDocument list;
    list.LoadFromFile(QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML")));
    QStringList files;
    for (const TDomNode &manage : list.DocumentElement().ChildElements(QStringLiteral("manage")))
        files << manage.GetAttribute("file");
    return files;
}

// The construction delivery with its 2023-style folders: every file-name field names a file.
void construction(const QString &to)
{
    copyTree(delivery(QStringLiteral("construction-1medium")), to);
    copyTree(delivery(QStringLiteral("construction-folders")), to);
}

class ImportKindsAndVersions : public ImportRunTest<TConfirmingView> {
protected:
    // Imports the deliverable whose index file is `index` into a new site (copied or registered),
    // with the configuration folder `config` ("" = the shipped one).
    TNewSiteImport importNew(const QString &index, int copyMode, const QString &config = QString())
    {
        prompts = std::make_shared<TScriptedPrompts>();
        m_wizard = wizard(0);
        if (!config.isEmpty())
            m_wizard->ConfigFolder = config;
        TImportScript script;
        script.IndexPath = index;
        script.CopyMode = copyMode;
        return ImportNewSite(*m_manager, data(), *m_wizard, script);
    }

public:
    // A copy of the shipped configuration, changed by `edit` (which is given its folder).
    QString configCopy(const QString &name, const std::function<void(const QString &)> &edit)
    {
        const QString folder = file(QStringLiteral("config-") + name);
        copyTree(configPath(), folder);
        edit(folder);
        return folder;
    }
};

} // namespace

// --- a version the import list does not give ----------------------------------------------------

TEST_F(ImportKindsAndVersions, TheDriverTakesInADeliveryWhoseIndexDeclaresAVersionTheListLacks)
{
    // A UTF-8 INDEX_C.XML declaring DTD_version="09" and INDE_C09.DTD beside INDE_C04.DTD, the
    // only DTD of the list there; MEET, PLAN and OTHRS with PDFs, PHOTO with photos.
    const QString cd = file(QStringLiteral("unlisted"));
    copyTree(delivery(QStringLiteral("construction-unlisted-version")), cd);
    const QStringList delivered = filesBelow(cd);
    ASSERT_EQ(delivered.size(), 21);
    const QString versionFinding = u8("\\INDEX_C.XML|constdata|XMLの版（DTD_version=\"09\"、DOCTYPE INDE_C09.DTD）は"
                                      "取り込める版ではありません。INDE_C04.DTD（版 04）として検査しました。|09");
    for (const char *mode : {"--copy", "--register"}) {
        SCOPED_TRACE(mode);
        const TDriverRun run = runDriver({"--index", cd + "/INDEX_C.XML", QString::fromLatin1(mode)});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QString site = run.out.split('\n', Qt::SkipEmptyParts).last().trimmed();

        // Every delivered file is in the media list; with copying, in the site too.
        TVirtualMediaDataSauce media;
        const QStringList lists = QDir(site).entryList({"MEDIA*.XML"}, QDir::Files);
        ASSERT_EQ(lists.size(), 1);
        media.LoadFromFile(QDir(site).filePath(lists.first()));
        QSet<QString> listed;
        for (const QString &entry : mediaEntries(media))
            if (entry.section(':', 2, 2) == QLatin1String("0"))
                listed << entry.section(':', 1, 1).mid(1).replace('\\', '/');
        EXPECT_EQ(QStringList(listed.begin(), listed.end()).size(), delivered.size());
        for (const QString &path : delivered)
            EXPECT_TRUE(listed.contains(path)) << path.toStdString();
        if (QByteArray(mode) == "--copy") {
            QStringList copied;
            for (const QString &path : filesBelow(site + "/00000"))
                if (!QFileInfo(path).fileName().startsWith(QLatin1String("KORVELCHK_")))
                    copied << path;
            EXPECT_EQ(copied, delivered);
            for (const QString &path : delivered)
                EXPECT_EQ(readFile(site + "/00000/" + path), readFile(cd + "/" + path)) << path.toStdString();
        }

        // The index's contents, the photos, and every PDF and photo linked to its file.
        TCustomXmlDocument doc;
        doc.LoadFromFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
        EXPECT_EQ(count(doc, "//contents[@id='104']/item"), 6);
        EXPECT_EQ(count(doc, "//contents[@id='301']/item"), 2);
        EXPECT_EQ(count(doc, "//res[@localeid='0']"), 0);
        for (const QString &path : delivered) {
            if (path.endsWith(QLatin1String(".pdf")) || path.endsWith(QLatin1String(".JPG"))) {
                EXPECT_GE(count(doc, "//res[@name=" + XPathLiteral(QFileInfo(path).fileName()) + "]"), 1)
                    << path.toStdString();
            }
        }

        // Checked with the rules of INDE_C04.DTD: the one finding besides the rules' own on the
        // version says what the index declares and what it was checked as; nothing else is found.
        EXPECT_EQ(checkedFiles(site), QStringList({"\\INDEX_C.XML", "PHOTO\\PHOTO.XML", "MEET\\MEET.XML",
                                                   "PLAN\\PLAN.XML", "OTHRS\\OTHRS.XML"}));
        const QStringList findings = checkListFindings(site);
        EXPECT_EQ(findings, QStringList({u8("\\INDEX_C.XML|DTD_version|決められた値が入力されていません。|09"), versionFinding}))
            << findings.join("\n").toStdString();
        TCustomXmlDocument verification;
        verification.LoadFromFile(site + "/00000/KORVELCHK_INDEX_C.XML");
        EXPECT_EQ(attr(verification, u8("/constdata/e[@chk='DTDの版確認']"), "trg"),
                  u8("DTD_version=\"09\"、DOCTYPE INDE_C09.DTD"));
    }
}

TEST_F(ImportKindsAndVersions, TheKindListShowsTheEntryOfTheDtdBesideAnUnlistedVersion)
{
    const QString cd = file(QStringLiteral("rows"));
    copyTree(delivery(QStringLiteral("construction-unlisted-version")), cd);
    // Every DTD of the index's versions but the one of 05 removed: INDE_C03.DTD beside it too.
    ASSERT_TRUE(QFile::copy(cd + "/INDE_C04.DTD", cd + "/INDE_C03.DTD"));
    TNewSiteImport result = importNew(cd + "/INDEX_C.XML", 0);
    ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
    QStringList rows;
    for (const TImportKindRow &row : m_wizard->KindRows())
        if (row.ContentsName == u8("工事管理情報"))
            rows << row.ManageName;
    // The first listed version whose DTD is there.
    EXPECT_EQ(rows, QStringList{u8("工事管理ファイル（INDE_C04.DTD）")});
    const QStringList findings = checkListFindings(result.Item->GetFolder()).filter(u8("取り込める版ではありません"));
    ASSERT_EQ(findings.size(), 1);
    EXPECT_TRUE(findings[0].contains(u8("INDE_C04.DTD（版 04）として検査しました。"))) << findings[0].toStdString();
}

// A management file of a later version delivered with its own DTD (and no DTD of the list beside
// it) is taken in and checked with the nearest rules the list has, the rules that check most of
// its elements (the layouts' version numbers do not run in order), with a finding that names its
// version; nothing calls a file that is there missing, and every file it lists is linked.
TEST_F(ImportKindsAndVersions, ALaterVersionWithItsOwnDtdIsCheckedByTheNearestRules)
{
    struct TCase {
        const char *fixture, *xml, *oldDtd, *newDtd, *oldVersion, *checkedAs;
    } const cases[] = {
        {"construction-1medium", "PHOTO/PHOTO.XML", "PHOTO05.DTD", "PHOTO06.DTD", "05", "PHOTO05.DTD（版 05）"},
        {"construction-1medium", "DRAWINGF/DRAWINGF.XML", "DRAWF04.DTD", "DRAWF06.DTD", "04", "DRAWF05.DTD（版 05）"},
        {"design-1medium", "REPORT/REPORT.XML", "REP04.DTD", "REP06.DTD", "04", "REP04.DTD（版 04）"},
        {"design-1medium", "DRAWING/DRAWING.XML", "DRAW04.DTD", "DRAW06.DTD", "04", "DRAW04.DTD（版 04）"},
        {"design-1medium", "PHOTO/PHOTO.XML", "PHOTO05.DTD", "PHOTO06.DTD", "05", "PHOTO05.DTD（版 05）"},
    };
    int run = 0;
    for (const TCase &c : cases) {
        const QString cd = file(QStringLiteral("later%1").arg(run++));
        copyTree(delivery(QString::fromLatin1(c.fixture)), cd);
        const QString xml = cd + QLatin1Char('/') + QLatin1String(c.xml);
        const QString folder = QFileInfo(xml).path();
        QByteArray bytes = readFile(xml);
        ASSERT_TRUE(bytes.contains(c.oldDtd) && bytes.contains(QByteArray("DTD_version=\"") + c.oldVersion + '"')) << c.xml;
        bytes.replace(c.oldDtd, c.newDtd);
        bytes.replace(QByteArray("DTD_version=\"") + c.oldVersion + '"', "DTD_version=\"06\"");
        ASSERT_TRUE(writeFile(xml, bytes));
        ASSERT_TRUE(QFile::rename(folder + QLatin1Char('/') + QLatin1String(c.oldDtd), folder + QLatin1Char('/') + QLatin1String(c.newDtd)));
        const QString shown = QString(QLatin1String(c.xml)).replace(QLatin1Char('/'), QLatin1Char('\\'));
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.xml) + " " + c.newDtd + (copyMode ? " copied" : " registered"));
            TNewSiteImport result = importNew(cd + QLatin1Char('/') + QDir(cd).entryList({"INDEX_*.XML"}).value(0), copyMode);
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QString site = result.Item->GetFolder();
            const QStringList findings = checkListFindings(site);
            const QStringList version = findings.filter(shown + QLatin1Char('|')).filter(u8("取り込める版ではありません"));
            ASSERT_EQ(version.size(), 1) << findings.join("\n").toStdString();
            EXPECT_TRUE(version[0].contains(u8("DTD_version=\"06\"、DOCTYPE ") + QLatin1String(c.newDtd)))
                << version[0].toStdString();
            EXPECT_TRUE(version[0].contains(u8(c.checkedAs) + u8("として検査しました。"))) << version[0].toStdString();
            EXPECT_TRUE(findings.filter(u8("有りません")).isEmpty()) << findings.join("\n").toStdString();
            TCustomXmlDocument doc;
            doc.LoadFromFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
            EXPECT_EQ(count(doc, "//res[@localeid='0']"), 0);
            EXPECT_GE(count(doc, "//res"), 1);
            result.Item.reset();
        }
    }
}

// --- management XMLs in any letter case -----------------------------------------------------------

TEST_F(ImportKindsAndVersions, AManagementXmlInAnyLetterCaseIsCheckedAsItsUpperCaseName)
{
    // Each management XML carries a slip the check finds, so that the same findings can be told.
    const auto prepare = [](const QString &cd) {
        construction(cd);
        const auto edit = [&](const QString &xml, const QByteArray &from, const QByteArray &to) {
            const QByteArray bytes = readFile(cd + "/" + xml);
            ASSERT_TRUE(bytes.contains(from)) << xml.toStdString();
            ASSERT_TRUE(writeFile(cd + "/" + xml, replaced(bytes, from, to)));
        };
        edit("INDEX_C.XML", ">2004-07-01<", ">2004-13-01<");
        edit("PHOTO/PHOTO.XML", ">2004-08-10<", ">2004-08-99<");
        edit("DRAWINGF/DRAWINGF.XML", "DTD_version=\"04\"", "DTD_version=\"4\"");
        ASSERT_TRUE(QFile::remove(cd + "/OTHRS/ORG002/O002_02.pdf"));
        ASSERT_TRUE(QFile::remove(cd + "/MEET/ORG/M002_01.pdf"));
    };
    const QStringList upper = {"\\INDEX_C.XML", "PHOTO\\PHOTO.XML", "DRAWINGF\\DRAWINGF.XML", "MEET\\MEET.XML",
                               "OTHRS\\OTHRS.XML"};
    struct TCase {
        const char *xml;     // the management XML renamed, "/"-separated
        const char *renamed; // its new name
    };
    const TCase cases[] = {
        {"PHOTO/PHOTO.XML", "PHOTO.xml"},       {"PHOTO/PHOTO.XML", "photo.xml"},
        {"PHOTO/PHOTO.XML", "Photo.Xml"},       {"DRAWINGF/DRAWINGF.XML", "drawingf.xml"},
        {"OTHRS/OTHRS.XML", "OTHRS.xml"},       {"MEET/MEET.XML", "meet.XML"},
        {"INDEX_C.XML", "Index_C.xml"},
    };
    int run = 0;
    for (int copyMode : {0, 1}) {
        // The findings of the delivery as named upper case, file by file.
        const QString base = file(QStringLiteral("upper%1").arg(copyMode));
        prepare(base);
        TNewSiteImport baseline = importNew(base + "/INDEX_C.XML", copyMode);
        ASSERT_TRUE(baseline.Ok) << prompts->errors.join("\n").toStdString();
        const QStringList expected = checkListFindings(baseline.Item->GetFolder());
        for (const QString &checked : upper)
            ASSERT_FALSE(expected.filter(checked + "|").isEmpty()) << checked.toStdString();
        TCustomXmlDocument baseDoc;
        baseDoc.LoadFromFile(QDir(baseline.Item->GetFolder()).filePath(QStringLiteral("SITE.XML")));

        for (const TCase &c : cases) {
            SCOPED_TRACE(std::string(c.renamed) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("case%1").arg(++run));
            prepare(cd);
            const QString xml = QString::fromUtf8(c.xml);
            const QString folder = QFileInfo(cd + "/" + xml).path();
            ASSERT_TRUE(QFile::rename(cd + "/" + xml, folder + "/" + QString::fromUtf8(c.renamed)));
            const bool index = xml == QLatin1String("INDEX_C.XML");
            TNewSiteImport result = importNew(index ? cd + "/" + QString::fromUtf8(c.renamed) : cd + "/INDEX_C.XML", copyMode);
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QString site = result.Item->GetFolder();

            // The same findings, the renamed file listed under its delivered name.
            const QString upperName = (index ? QStringLiteral("\\") : QString()) + QString(xml).replace('/', '\\');
            const QString shown = upperName.left(upperName.lastIndexOf('\\') + 1) + QString::fromUtf8(c.renamed);
            QStringList found = checkListFindings(site);
            for (QString &line : found)
                if (line.startsWith(shown + "|"))
                    line = upperName + line.mid(shown.size());
            EXPECT_EQ(found, expected) << checkListFindings(site).join("\n").toStdString();
            EXPECT_TRUE(QFileInfo(QFileInfo(site + "/00000/" + xml).path() + "/KORVELCHK_" + QString::fromUtf8(c.renamed))
                            .isFile());
            // And the same contents.
            TCustomXmlDocument doc;
            doc.LoadFromFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
            for (const char *id : {"104", "202", "301", "501", "502", "503"})
                EXPECT_EQ(count(doc, QStringLiteral("//contents[@id='%1']//item").arg(id)),
                          count(baseDoc, QStringLiteral("//contents[@id='%1']//item").arg(id)))
                    << id;
        }
    }
}

// --- files the check cannot check ---------------------------------------------------------------

TEST_F(ImportKindsAndVersions, AFileTheImportTakesInButCannotCheckIsListedAsNotChecked)
{
    struct TCase {
        const char *name;
        std::function<QString(ImportKindsAndVersions &)> config; // "" = the shipped one
        std::function<void(const QString &)> edit;               // of the delivery
        const char *file;                                         // the file listed as not checked
        const char *finding;                                      // "name|msg|value" of its one finding
        const char *factor;                                       // and its factor
    };
    const auto shipped = [](ImportKindsAndVersions &) { return QString(); };
    const auto same = [](const QString &) {};
    const TCase cases[] = {
        {"a folder index that is not well-formed", shipped,
         [](const QString &cd) {
             const QString xml = cd + "/OTHRS/OTHRS.XML";
             writeFile(xml, replaced(readFile(xml), "</othrsdata>", "</othrs>"));
         },
         "OTHRS\\OTHRS.XML", "OTHRS.XML|XMLファイルを読み込めないため検査できませんでした。|OTHRS.XML", "XMLの形式が正しくありません"},
        {"the photos' rule file missing",
         [](ImportKindsAndVersions &t) {
             return t.configCopy("norule", [](const QString &cfg) { QFile::remove(cfg + "/CHKPHOTO.XML"); });
         },
         same, "PHOTO\\PHOTO.XML", "photodata|検査の規則ファイルを読み込めないため検査できませんでした。|CHKPHOTO.XML",
         "CHKPHOTO.XML：ファイルを開けません。"},
        {"the photos' rule file not well-formed",
         [](ImportKindsAndVersions &t) {
             return t.configCopy("badrule", [](const QString &cfg) { writeFile(cfg + "/CHKPHOTO.XML", "<checkschema>"); });
         },
         same, "PHOTO\\PHOTO.XML", "photodata|検査の規則ファイルを読み込めないため検査できませんでした。|CHKPHOTO.XML",
         "CHKPHOTO.XML：XMLの形式が正しくありません"},
        {"the photo entries without a rule file",
         [](ImportKindsAndVersions &t) {
             return t.configCopy("uncovered", [](const QString &cfg) {
                 const QString list = cfg + "/IPXMLLST.XML";
                 const QByteArray line = u8("<checkfile chkfile=\"CHKPHOTO.XML\" xmlname=\"PHOTO.XML\" name=\"写真管理ファイル\"/>").toUtf8();
                 const QByteArray bytes = readFile(list);
                 ASSERT_GE(bytes.count(line), 2);
                 ASSERT_TRUE(writeFile(list, replaced(bytes, line, "")));
             });
         },
         same, "PHOTO\\PHOTO.XML", "photodata|検査の規則ファイルが無いため検査できませんでした。|PHOTO.XML", ""},
    };
    // What the delivery gets as it is, copied and registered: the other files' findings stay.
    QStringList asDelivered[2];
    for (int copyMode : {0, 1}) {
        const QString cd = file(QStringLiteral("base%1").arg(copyMode));
        construction(cd);
        TNewSiteImport result = importNew(cd + "/INDEX_C.XML", copyMode);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        asDelivered[copyMode] = checkListFindings(result.Item->GetFolder());
    }
    int run = 0;
    for (const TCase &c : cases) {
        const QString config = c.config(*this);
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (copyMode ? " (copied)" : " (registered)"));
            const QString cd = file(QStringLiteral("cd%1").arg(++run));
            construction(cd);
            c.edit(cd);
            TNewSiteImport result = importNew(cd + "/INDEX_C.XML", copyMode, config);
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QString site = result.Item->GetFolder();
            // The file is listed with the one finding that says it was not checked and why.
            const QString listed = QString::fromUtf8(c.file);
            EXPECT_EQ(checkedFiles(site).count(listed), 1) << checkedFiles(site).join(", ").toStdString();
            const QStringList findings = checkListFindings(site);
            EXPECT_EQ(findings.filter(listed + "|"), QStringList{listed + "|" + u8(c.finding)})
                << findings.join("\n").toStdString();
            TCustomXmlDocument list;
            list.LoadFromFile(QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML")));
            const QString factor = attr(list, "/*/manage[@file=" + XPathLiteral(listed) + "]/e", "trg");
            if (*c.factor == 0) {
                EXPECT_TRUE(factor.isEmpty()) << factor.toStdString();
            } else {
                EXPECT_TRUE(factor.startsWith(u8(c.factor))) << factor.toStdString();
            }
            EXPECT_EQ(attr(list, "/*/manage[@file=" + XPathLiteral(listed) + "]/e", "chk"), u8("検査実施確認"));
            // Every verification file offered to the viewer is there (one that could not be
            // read has none).
            for (const QString &path : m_wizard->CheckResultFiles())
                EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
            // The other files are checked as ever.
            const auto others = [&](const QStringList &all) {
                QStringList rest;
                for (const QString &line : all)
                    if (!line.startsWith(listed + "|"))
                        rest << line;
                return rest;
            };
            EXPECT_EQ(others(findings), others(asDelivered[copyMode])) << findings.join("\n").toStdString();
            EXPECT_FALSE(others(findings).isEmpty());
        }
    }
}
