// Whole imports of drawings as their management files declare them: the completion drawings of the
// 2017 drawing standard (DRAWINGF.XML declaring DRAW04.DTD), drawing names that contradict the
// standard their file declares, drawings an index of meetings names, and the drawing types of a
// geology survey chosen on the work-type page.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "ImportTestSupport.h"
#include "uTQImportSite.h"
#include "uTQModCommon.h"

using namespace korvel::test;

namespace {

// What SITE.XML holds of the drawing `file`: "ライフサイクル|図面種類|図面番号".
QString drawingFields(const QString &site, const QString &file)
{
    TCustomXmlDocument doc;
    doc.LoadFromFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
    QStringList fields;
    for (const char *field : {"ライフサイクル", "図面種類", "図面番号"})
        fields << attr(doc, QStringLiteral("//item[res/@name='%1']/sf[@name='%2']").arg(file, u8(field)), "value");
    return fields.join(QLatin1Char('|'));
}

// One 図面情報 of the 2017 layout (the DRAW04.DTD structure).
QString drawing2017(const QString &name, const QString &file)
{
    return u8("<図面情報><図面名>%1</図面名><図面ファイル名>%2</図面ファイル名><作成者名>北辰土木</作成者名>"
              "<縮尺>1:500</縮尺><図面番号>%3</図面番号><SXFのバージョン>3.1</SXFのバージョン></図面情報>")
        .arg(name, file, file.left(3));
}

// A management file of the 2017 drawing layout with the root `root`, declaring `standard` (and
// DRAW04.DTD in its DOCTYPE, unless `doctype` is false).
QByteArray drawingFile2017(const QString &root, const QString &standard, const QString &drawings, bool doctype = true,
                           const QString &subfolders = QString(), const QString &dtd = QStringLiteral("DRAW04.DTD"))
{
    QString common;
    for (const QString &sub : subfolders.split(QLatin1Char(','), Qt::SkipEmptyParts))
        common += u8("<サブフォルダ><追加サブフォルダ名称>%1</追加サブフォルダ名称><追加サブフォルダ名称の概要>参考</追加サブフォルダ名称の概要>"
                     "</サブフォルダ>")
                      .arg(sub);
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")
            + (doctype ? QStringLiteral("<!DOCTYPE %1 SYSTEM \"%2\">\n").arg(root, dtd) : QString())
            + QStringLiteral("<%1 DTD_version=\"04\">").arg(root)
            + u8("<共通情報><適用要領基準>%1</適用要領基準><対象工種-数値>201</対象工種-数値>%2</共通情報>").arg(standard, common)
            + drawings + QStringLiteral("</%1>").arg(root))
        .toUtf8();
}

// The files of the drawing items of `contents` in SITE.XML that are not linked to a file of the media
// list (res localeid "0"), and how many there are in all.
QStringList unlinkedDrawings(const QString &site, const char *contents, int *all = nullptr)
{
    TCustomXmlDocument doc;
    doc.LoadFromFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
    QStringList unlinked;
    const QList<TDomNode> res =
        doc.DocumentNode().SelectNodes(QStringLiteral("//contents[@id='%1']//res").arg(QLatin1String(contents))).Nodes();
    for (const TDomNode &r : res)
        if (r.GetAttribute(QStringLiteral("localeid")) == QLatin1String("0"))
            unlinked << r.GetAttribute(QStringLiteral("name"));
    if (all)
        *all = int(res.size());
    return unlinked;
}

class ImportDrawingDeclarations : public ImportRunTest<TConfirmingView> {
protected:
    TNewSiteImport importNew(const QString &index, int copyMode, const QStringList &workTypes = {})
    {
        prompts = std::make_shared<TScriptedPrompts>();
        m_wizard = wizard(0);
        TImportScript script;
        script.IndexPath = index;
        script.CopyMode = copyMode;
        script.WorkTypes = workTypes;
        return ImportNewSite(*m_manager, data(), *m_wizard, script);
    }
};

} // namespace

// A DRAWINGF.XML declaring DRAW04.DTD (root drawingdata, the 共通情報 layout of DRAWING.XML) is
// taken in and checked by the rules of that layout, names included, with the DTD it declares
// (or, declaring version 04 alone, with the DTD of that version beside it).
TEST_F(ImportDrawingDeclarations, CompletionDrawingsOfThe2017StandardAreCheckedByItsRules)
{
    // Runs 3 and 4: DRAWF04.DTD of the 2004 layout stays beside DRAW04.DTD, and the XML's DOCTYPE
    // does not say which (none, or DRAW05.DTD, which no entry lists): its root tells the layout.
    for (int run = 0; run < 5; ++run) {
        const int copyMode = run % 2;
        const bool doctype = run < 2 || run == 4;
        const bool bothDtds = run >= 3;
        SCOPED_TRACE(std::string(copyMode ? "copied" : "registered") + (doctype ? "" : ", no DOCTYPE")
                     + (bothDtds ? ", beside DRAWF04.DTD" : ""));
        const QString cd = file(QStringLiteral("c2017-%1").arg(run));
        copyTree(delivery(QStringLiteral("construction-1medium")), cd);
        const QString folder = cd + QStringLiteral("/DRAWINGF");
        if (!bothDtds) {
            ASSERT_TRUE(QFile::remove(folder + "/DRAWF04.DTD"));
        }
        ASSERT_TRUE(QFile::copy(delivery(QStringLiteral("design-1medium/DRAWING/DRAW04.DTD")), folder + "/DRAW04.DTD"));
        ASSERT_TRUE(QFile::rename(folder + "/C0PL001Z.P21", folder + "/001C0PLZ.P21"));
        ASSERT_TRUE(QFile::rename(folder + "/C0PF001Z.P21", folder + "/002C0PFZ.P21"));
        ASSERT_TRUE(QFile::copy(folder + "/001C0PLZ.P21", folder + "/C0PF004Z.P21"));
        // Two drawings as the standard names them, one that is not delivered, one named in the
        // earlier order.
        ASSERT_TRUE(writeFile(folder + "/DRAWINGF.XML",
                              drawingFile2017("drawingdata", u8("土木201703-01"),
                                              drawing2017(u8("平面図（完成）"), "001C0PLZ.P21")
                                                  + drawing2017(u8("縦断図（完成）"), "002C0PFZ.P21")
                                                  + drawing2017(u8("平面図（追加）"), "003C0PLZ.P21")
                                                  + drawing2017(u8("縦断図（追加）"), "C0PF004Z.P21"),
                                              doctype, QString(), run == 4 ? QStringLiteral("DRAW05.DTD") : QStringLiteral("DRAW04.DTD"))));

        TNewSiteImport result = importNew(cd + "/INDEX_C.XML", copyMode);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        const QString site = result.Item->GetFolder();
        QStringList chosen;
        for (const TImportKindRow &row : m_wizard->KindRows())
            if (row.ContentsName == u8("完成図"))
                chosen << row.ManageName;
        EXPECT_EQ(chosen, QStringList{u8("完成図面管理ファイル（DRAW04.DTD）")});

        // The true findings only: the file not delivered and the name in the other order.
        const QStringList findings = checkListFindings(site).filter(QStringLiteral("DRAWINGF\\"));
        EXPECT_EQ(findings, QStringList({u8("DRAWINGF\\DRAWINGF.XML|図面ファイル名|ファイルが有りません。|003C0PLZ.P21"),
                                         u8("DRAWINGF\\DRAWINGF.XML|図面ファイル名|図面ファイル名の順が、宣言された基準の順と"
                                            "違います。|C0PF004Z.P21")}))
            << findings.join("\n").toStdString();

        // Each drawing is read in its own order.
        EXPECT_EQ(drawingFields(site, "001C0PLZ.P21"), u8("施工|平面図|001"));
        EXPECT_EQ(drawingFields(site, "002C0PFZ.P21"), u8("施工|縦断図|002"));
        EXPECT_EQ(drawingFields(site, "C0PF004Z.P21"), u8("施工|縦断図|004"));
        result.Item.reset();
    }
}

// A drawing management file declaring the earlier standard (適用要領基準 土木201603-01) whose names
// are in the 2017 order: each name is read in its own order with a finding that names the
// contradiction; a name of neither order gets its format findings only, and SITE.XML holds no
// field of a reading that did not fit.
TEST_F(ImportDrawingDeclarations, NamesThatContradictTheirDeclarationAreReadInTheirOwnOrderAndNamed)
{
    const QString cd = file(QStringLiteral("d2016"));
    copyTree(delivery(QStringLiteral("design-1medium")), cd);
    const QString folder = cd + QStringLiteral("/DRAWING");
    for (const char *name : {"002D0LCZ.P21", "01D0PLZ.P21", "123.P21"})
        ASSERT_TRUE(QFile::copy(folder + "/001D0PLZ.P21", folder + "/" + QString::fromLatin1(name)));
    ASSERT_TRUE(writeFile(folder + "/DRAWING.XML",
                          drawingFile2017("drawingdata", u8("土木201603-01"),
                                          drawing2017(u8("一般平面図"), "001D0PLZ.P21") + drawing2017(u8("位置図"), "002D0LCZ.P21")
                                              + drawing2017(u8("短い名前"), "01D0PLZ.P21")
                                              + drawing2017(u8("短い名前"), "123.P21"))));
    TNewSiteImport result = importNew(cd + "/INDEX_D.XML", 0);
    ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
    const QString site = result.Item->GetFolder();

    const QStringList findings = checkListFindings(site).filter(QStringLiteral("DRAWING\\"));
    const QString against = u8("DRAWING\\DRAWING.XML|図面ファイル名|図面ファイル名の順が、宣言された基準の順と違います。|");
    EXPECT_EQ(findings.filter(u8("順が、宣言された基準")), QStringList({against + "001D0PLZ.P21", against + "002D0LCZ.P21"}))
        << findings.join("\n").toStdString();
    // The short names: their format, never a drawing type made of other characters.
    for (const char *name : {"01D0PLZ.P21", "123.P21"}) {
        const QStringList of = findings.filter(QLatin1Char('|') + QString::fromLatin1(name));
        EXPECT_FALSE(of.filter(u8("入力値の書式が不正です。")).isEmpty()) << name << "\n" << findings.join("\n").toStdString();
        EXPECT_TRUE(of.filter(u8("図面種類コード")).isEmpty()) << name << "\n" << findings.join("\n").toStdString();
    }
    EXPECT_TRUE(findings.filter(u8("図面種類コード")).isEmpty()) << findings.join("\n").toStdString();

    EXPECT_EQ(drawingFields(site, "001D0PLZ.P21"), u8("設計|平面図|001"));
    EXPECT_EQ(drawingFields(site, "002D0LCZ.P21"), u8("設計|位置図|002"));
    EXPECT_EQ(drawingFields(site, "01D0PLZ.P21"), u8("?|?|0"));
    EXPECT_EQ(drawingFields(site, "123.P21"), u8("?|?|0"));
}

// The drawings an index of meetings names (関連資料/図面ファイル名) are looked for where the
// delivery's drawings are (DRAWINGF, and the ordering drawings in DRAWINGS), not in the meetings'
// folder.
TEST_F(ImportDrawingDeclarations, DrawingsAMeetingNamesAreLookedForWithTheDrawings)
{
    const QString cd = file(QStringLiteral("meet"));
    copyTree(delivery(QStringLiteral("construction-1medium")), cd);
    copyTree(delivery(QStringLiteral("construction-folders")), cd);
    QString meet = FromCp932(readFile(cd + "/MEET/MEET.XML"));
    const QString first = u8("<打合せ簿オリジナルファイル情報>");
    const qsizetype at = meet.indexOf(first);
    ASSERT_GT(at, 0);
    // Two drawings delivered in DRAWINGF, one in DRAWINGS (発注図), one delivered nowhere.
    meet.insert(at, u8("<関連資料><図面ファイル名>C0PL001Z.P21</図面ファイル名><図面ファイル名>C0PF001Z.P21</図面ファイル名>"
                       "<図面ファイル名>D0PL002Z.P21</図面ファイル名><図面ファイル名>C0PL009Z.P21</図面ファイル名></関連資料>"));
    ASSERT_TRUE(writeFile(cd + "/MEET/MEET.XML", ToCp932(meet)));
    ASSERT_TRUE(QFile::copy(cd + "/DRAWINGF/C0PL001Z.P21", cd + "/DRAWINGS/D0PL002Z.P21") || (QDir().mkpath(cd + "/DRAWINGS")
                && QFile::copy(cd + "/DRAWINGF/C0PL001Z.P21", cd + "/DRAWINGS/D0PL002Z.P21")));
    QString index = FromCp932(readFile(cd + "/INDEX_C.XML"));
    if (!index.contains(u8("<発注図フォルダ名>"))) {
        index.replace(u8("</適用要領基準>"), u8("</適用要領基準>\r\n  <発注図フォルダ名>DRAWINGS</発注図フォルダ名>"));
        ASSERT_TRUE(writeFile(cd + "/INDEX_C.XML", ToCp932(index)));
    }

    for (int copyMode : {0, 1}) {
        SCOPED_TRACE(copyMode ? "copied" : "registered");
        TNewSiteImport result = importNew(cd + "/INDEX_C.XML", copyMode);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        const QStringList findings = checkListFindings(result.Item->GetFolder()).filter(QStringLiteral("MEET\\"));
        EXPECT_EQ(findings, QStringList{u8("MEET\\MEET.XML|図面ファイル名|ファイルが有りません。|C0PL009Z.P21")})
            << findings.join("\n").toStdString();
        result.Item.reset();
    }
}

// The drawings of a geology survey (types GP, GC and GF, as the delivered design work uses them):
// not chosen, each is named; once the geology
// work type is ticked on the work-type page, none is.
TEST_F(ImportDrawingDeclarations, GeologyDrawingTypesCanBeChosenOnTheWorkTypePage)
{
    const QString cd = file(QStringLiteral("geology"));
    copyTree(delivery(QStringLiteral("design-1medium")), cd);
    const QString folder = cd + QStringLiteral("/DRAWING");
    ASSERT_TRUE(QFile::rename(folder + "/001D0PLZ.P21", folder + "/001S0GPZ.P21"));
    ASSERT_TRUE(QFile::copy(folder + "/001S0GPZ.P21", folder + "/002S0GCZ.P21"));
    ASSERT_TRUE(QFile::copy(folder + "/001S0GPZ.P21", folder + "/011S0GFZ.P21"));
    ASSERT_TRUE(writeFile(folder + "/DRAWING.XML",
                          drawingFile2017("drawingdata", u8("土木201703-01"),
                                          drawing2017(u8("地質平面図"), "001S0GPZ.P21") + drawing2017(u8("地質断面図"), "002S0GCZ.P21")
                                              + drawing2017(u8("地層想定断面図11(縦断図)"), "011S0GFZ.P21"))));
    const QString notChosen = u8("この図面種類コードは、図面の設計・工事共通の対象工種の指定で選択されていません。");
    struct TCase {
        QStringList workTypes;
        int notChosen; // findings that a drawing type is not chosen
    } const cases[] = {{{}, 3}, {{u8("地質・土質調査")}, 0}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.workTypes.join(",").toStdString());
        TNewSiteImport result = importNew(cd + "/INDEX_D.XML", 0, c.workTypes);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        const QString site = result.Item->GetFolder();
        const QStringList findings = checkListFindings(site);
        EXPECT_EQ(findings.filter(notChosen).size(), c.notChosen) << findings.join("\n").toStdString();
        if (c.notChosen == 0) {
            EXPECT_EQ(drawingFields(site, "001S0GPZ.P21"), u8("測量|地質平面図|001"));
            EXPECT_EQ(drawingFields(site, "002S0GCZ.P21"), u8("測量|地質断面図|002"));
            EXPECT_EQ(drawingFields(site, "011S0GFZ.P21"), u8("測量|地層想定断面図（縦断図）|011"));
        }
        result.Item.reset();
    }
}

// Drawings that DRAWINGF.XML or DRAWING.XML lists and that lie in the subfolders its 共通情報
// declares (SUB03/DEEP two levels down) are found there, checked and linked, whether the name is
// written alone or with its subfolder (judged then by the name rules on its file name); a name
// written with a folder the file does not declare, a drawing in no declared folder and a type
// not chosen that the drawing declares itself in 追加図面種類 give the true findings only.
TEST_F(ImportDrawingDeclarations, DrawingsInDeclaredSubfoldersAreFoundCheckedAndLinked)
{
    struct TKind {
        const char *fixture, *folder, *xml, *index, *contents, *life;
    } const kinds[] = {{"construction-1medium", "DRAWINGF", "DRAWINGF.XML", "INDEX_C.XML", "202", "C"},
                       {"design-1medium", "DRAWING", "DRAWING.XML", "INDEX_D.XML", "201", "D"}};
    for (const TKind &k : kinds) {
        const QString cd = file(QStringLiteral("sub-") + QLatin1String(k.folder));
        copyTree(delivery(QString::fromLatin1(k.fixture)), cd);
        const QString folder = cd + QLatin1Char('/') + QLatin1String(k.folder);
        const QString sample = cd + QStringLiteral("/SAMPLE.BIN");
        ASSERT_TRUE(QFile::rename(folder + QLatin1Char('/') + QDir(folder).entryList({QStringLiteral("*.P21")}).value(0), sample));
        for (const QString &f : QDir(folder).entryList({QStringLiteral("*.P21"), QStringLiteral("*.DTD")})) {
            ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + f));
        }
        ASSERT_TRUE(QFile::copy(delivery(QStringLiteral("design-1medium/DRAWING/DRAW04.DTD")), folder + "/DRAW04.DTD"));
        const QString life = QString::fromLatin1(k.life);
        // "<where below the folder>|<as written in the file>"
        const QStringList placed = {"|001" + life + "0PLZ.P21",
                                    "SUB01|005" + life + "0PFZ.P21",
                                    "SUB02|006" + life + "0PLZ.P21",
                                    "SUB03/DEEP|007" + life + "0PLZ.P21",
                                    "SUB01|SUB01\\008" + life + "0PLZ.P21",
                                    "SUB03/DEEP|SUB03/DEEP/009" + life + "0PFZ.P21",
                                    "SUB02|010" + life + "0XAZ.P21",
                                    "OTHER|OTHER\\011" + life + "0PLZ.P21",
                                    "OTHER|012" + life + "0PLZ.P21"};
        QString drawings;
        for (const QString &p : placed) {
            const QString where = p.section(QLatin1Char('|'), 0, 0);
            const QString written = p.section(QLatin1Char('|'), 1);
            const QString name = written.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
            QDir().mkpath(folder + QLatin1Char('/') + where);
            ASSERT_TRUE(QFile::copy(sample, folder + QLatin1Char('/') + where + QLatin1Char('/') + name));
            QString one = drawing2017(u8("図面"), written);
            one.replace(u8("<図面番号>") + written.left(3), u8("<図面番号>") + name.left(3));
            if (name.mid(5, 2) == QLatin1String("XA"))
                one.replace(u8("</図面情報>"), u8("<追加図面種類><追加図面種類-略語>XA</追加図面種類-略語><追加図面種類-概要>配筋図"
                                                 "</追加図面種類-概要></追加図面種類></図面情報>"));
            drawings += one;
        }
        ASSERT_TRUE(QFile::remove(sample));
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + QLatin1String(k.xml),
                              drawingFile2017("drawingdata", u8("土木201703-01"), drawings, true,
                                              QStringLiteral("SUB01,SUB02,SUB03/DEEP"))));
        for (int copyMode : {0, 1}) {
            SCOPED_TRACE(std::string(k.folder) + (copyMode ? " copied" : " registered"));
            TNewSiteImport result = importNew(cd + QLatin1Char('/') + QLatin1String(k.index), copyMode);
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QString site = result.Item->GetFolder();
            const QString of = QLatin1String(k.folder) + QLatin1Char('\\') + QLatin1String(k.xml) + QLatin1Char('|');
            const QStringList findings = checkListFindings(site).filter(QLatin1String(k.folder) + QLatin1Char('\\'));
            EXPECT_EQ(findings, QStringList({of + u8("図面ファイル名|サブフォルダが宣言されていません。|OTHER\\011") + life + "0PLZ.P21",
                                             of + u8("図面ファイル名|ファイルが有りません。|012") + life + "0PLZ.P21"}))
                << findings.join("\n").toStdString();
            // Every drawing that lies in its folder or a declared subfolder is linked.
            int all = 0;
            EXPECT_EQ(unlinkedDrawings(site, k.contents, &all), QStringList{"012" + life + "0PLZ.P21"});
            EXPECT_EQ(all, int(placed.size()));
            EXPECT_EQ(drawingFields(site, "009" + life + "0PFZ.P21").section(QLatin1Char('|'), 2), QStringLiteral("009"));
            result.Item.reset();
        }
    }
}
