// The CAD check result document: its exact form, the round trip, and reading damaged documents.
#include <gtest/gtest.h>

#include <QDir>

#include "TestSupport.h"
#include "uTCadCheckResults.h"
#include "uTQError.h"

using namespace korvel::test;

namespace {

// Builds one check record with fixed counts. ECntStrings is empty and ECntLayers has blanks around
// it, so the round trip can show that empty values stay empty and padded values come back trimmed.
TCadCheckRecord record(int no, const char *total)
{
    TCadCheckRecord r;
    r.SchemaNo = no;
    r.ChkFieldNo = "3";
    r.ChkBlocNo = "4";
    r.ECntTotal = QString::fromLatin1(total);
    r.ECntPaper = "1";
    r.ECntInfos = "0";
    r.ECntPens = "2";
    r.ECntStrings = "";
    r.ECntLayers = " 5 ";
    return r;
}

// Each record is first made current with SetCurrentValues and then appended with AddRecord. The
// last SetCurrentValues call is therefore the one for the last record, which the round-trip test
// relies on when it expects SchemaNo 2.
TCadFilePtr cadFile(const QString &path, int no, quint8 state, quint8 standard, QList<TCadCheckRecord> records)
{
    auto f = std::make_shared<TCadFile>();
    f->FilePath = path;
    f->No = no;
    f->ChkState = state;
    f->ChkType = standard;
    f->ManageName = QString::fromUtf8("図面");
    f->MediumNo = "1";
    // Only the file name is kept under a backslash folder, so "/site/a.p21" gives
    // "\DRAWING\a.p21".
    f->BFileName = "\\DRAWING\\" + QFileInfo(path).fileName();
    for (const TCadCheckRecord &r : records) {
        f->SetCurrentValues(r);
        f->AddRecord({}, {});
    }
    return f;
}

// A site with two files: one checked at import and rechecked once, one not a check target.
TCadFileList sampleFiles()
{
    TCadFileList files;
    files << std::make_pair(QString("/site/a.p21"),
                            cadFile("/site/a.p21", 1, TCadFile::StateChecked, 1, {record(1, "12"), record(2, "0")}));
    files << std::make_pair(QString("/site/b.dwg"), cadFile("/site/b.dwg", 2, TCadFile::StateNotTarget, 0, {}));
    // Gives the round trip an empty manage name to carry through unchanged.
    files.last().second->ManageName.clear();
    // Three entries are saved but the round-trip test expects only two files back, so an entry
    // without a file object leaves nothing in the document.
    files << std::make_pair(QString("/site/none"), TCadFilePtr()); // no file object: skipped
    return files;
}

// Settings lines in the comma form that ReadDrawingKindSettings produces. The second has empty
// fields, which must come back unchanged.
const QStringList kSettings{QString::fromUtf8("1,PL,平面図,c,2,3"), QString::fromUtf8(",CS,横断図,,,1")};

QString saveSample(const ScratchDir &dir)
{
    const QString path = dir.file("KORVELCHKCADLIST.XML");
    // Uses standard 1 and a fixed date so the output can be compared with the golden file as a
    // whole.
    SaveCadCheckResults(path, 1, sampleFiles(), kSettings, QDate(2024, 3, 5));
    return path;
}

} // namespace

TEST(CadCheckResults, SavedDocumentMatchesTheGoldenFile)
{
    ScratchDir dir;
    const QString path = saveSample(dir);
    EXPECT_EQ(QString::fromUtf8(readFile(path)),
              QString::fromUtf8(readFile(fixturePath("cadcheck/KORVELCHKCADLIST.XML"))));
}

TEST(CadCheckResults, SavingLeavesEachFileOnItsLastRecord)
{
    ScratchDir dir;
    TCadFileList files = sampleFiles();
    // Selecting record 1 brings back the first record's total "12". The checks after saving then
    // show that saving moves the file onto its last record (SchemaNo 2, total "0").
    files.first().second->SelectRecord(1);
    EXPECT_EQ(files.first().second->ECntTotal, "12");
    SaveCadCheckResults(dir.file("r.xml"), 0, files, {}, QDate(2024, 1, 1));
    EXPECT_EQ(files.first().second->SchemaNo, 2);
    EXPECT_EQ(files.first().second->ECntTotal, "0");
    const QString text = QString::fromUtf8(readFile(dir.file("r.xml")));
    // Standard 0 is written as the standard item with an empty code.
    EXPECT_TRUE(text.contains(QString::fromUtf8("<item id=\"1\" name=\"検査対象基準\" code=\"\"/>"))) << text.toStdString();
}

TEST(CadCheckResults, RoundTripKeepsFilesStatesStandardsAndRecords)
{
    ScratchDir dir;
    const TCadCheckResultData data = LoadCadCheckResults(saveSample(dir));
    ASSERT_TRUE(data.standard.has_value());
    EXPECT_EQ(*data.standard, 1);
    ASSERT_TRUE(data.settingsLines.has_value());
    EXPECT_EQ(*data.settingsLines, kSettings);
    // The null entry from sampleFiles is not read back, so the loaded list lines up index by index
    // with the first two saved entries.
    ASSERT_EQ(data.files.size(), 2);

    const TCadFileList original = sampleFiles();
    for (int i = 0; i < 2; ++i) {
        const TCadFile &want = *original.at(i).second;
        const TCadFile &got = *data.files.at(i);
        EXPECT_EQ(got.FilePath, want.FilePath);
        EXPECT_EQ(got.No, want.No);
        EXPECT_EQ(got.ManageName, want.ManageName);
        EXPECT_EQ(got.MediumNo, want.MediumNo);
        EXPECT_EQ(got.BFileName, want.BFileName);
        EXPECT_EQ(got.ChkType, want.ChkType);
        EXPECT_EQ(got.ChkState, want.ChkState);
        ASSERT_EQ(got.RecordCount(), want.RecordCount());
        for (int r = 0; r < got.RecordCount(); ++r) {
            const TCadCheckRecord &a = got.Records().at(r);
            const TCadCheckRecord &b = want.Records().at(r);
            EXPECT_EQ(a.SchemaNo, b.SchemaNo);
            EXPECT_EQ(a.ECntTotal, b.ECntTotal);
            EXPECT_EQ(a.ChkFieldNo, b.ChkFieldNo);
            EXPECT_EQ(a.ECntLayers, b.ECntLayers.trimmed()); // values are saved trimmed
            EXPECT_EQ(a.ECntStrings, b.ECntStrings);
        }
    }
    EXPECT_EQ(data.files.first()->SchemaNo, 2); // current values: the last record
}

TEST(CadCheckResults, ReadingStopsAPartAtItsFirstFault)
{
    struct Case {
        const char *name;
        const char *files;      // the "CheckFile" contents
        QStringList expected;   // paths read
        int firstRecords;       // records of the first file
    };
    // Each case puts different CadFile items into the CheckFile part. Reading keeps the files
    // before the first bad one: a number that is not a number or has blanks, or a path that
    // repeats an earlier one in other letter case. Records inside a file stop the same way at a
    // bad SchemaNo. Only the spelling 'CheckVlaue' is taken as a record, so the correctly spelt
    // item leaves just one.
    const Case cases[] = {
        {"no not a number",
         "<item name='CadFile' no='1' filename='/a.p21'><item name='CheckVlaue' SchemaNo='1'/></item>"
         "<item name='CadFile' no='x' filename='/b.p21'/><item name='CadFile' no='3' filename='/c.p21'/>",
         {"/a.p21"}, 1},
        {"no with blanks",
         "<item name='CadFile' no=' 1' filename='/a.p21'/>", {}, 0},
        {"same path again, other case",
         "<item name='CadFile' no='1' filename='/a.p21'/><item name='CadFile' no='2' filename='/A.P21'/>"
         "<item name='CadFile' no='3' filename='/c.p21'/>",
         {"/a.p21"}, 0},
        {"record number not a number",
         "<item name='CadFile' no='1' filename='/a.p21'><item name='CheckVlaue' SchemaNo='1'/>"
         "<item name='CheckVlaue' SchemaNo='two'/><item name='CheckVlaue' SchemaNo='3'/></item>"
         "<item name='CadFile' no='2' filename='/b.p21'/>",
         {"/a.p21"}, 1},
        {"misspelt record name is exact",
         "<item name='CadFile' no='1' filename='/a.p21'><item name='CheckValue' SchemaNo='1'/>"
         "<item name='CheckVlaue' SchemaNo='2'/></item>",
         {"/a.p21"}, 1},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        const QString doc = QString::fromUtf8(
                                "<?xml version='1.0' encoding='UTF-8'?><verification d='2024-01-01'>"
                                "<contents id='0' name='CheckConfig' value=''><item id='1' name='検査対象基準' code='' value='AgriCad16'/></contents>"
                                "<contents id='1' name='CheckFile' value=''>%1</contents>"
                                "<contents id='2' name='CheckSchema' value=''><item id='1' name='CheckSchema' value='' d='2024-01-01'>a,b\r\nc,d</item></contents>"
                                "</verification>")
                                .arg(QString::fromLatin1(c.files));
        writeFile(dir.file("r.xml"), doc.toUtf8());
        const TCadCheckResultData data = LoadCadCheckResults(dir.file("r.xml"));
        QStringList paths;
        for (const TCadFilePtr &f : data.files)
            paths << f->FilePath;
        EXPECT_EQ(paths, c.expected) << c.name;
        if (!data.files.isEmpty()) {
            EXPECT_EQ(data.files.first()->RecordCount(), c.firstRecords) << c.name;
        }
        // value_or keeps a missing standard a plain failure. In every case the config value
        // 'AgriCad16' reads as standard 3, so a fault in CheckFile does not spoil the other parts.
        EXPECT_EQ(data.standard.value_or(0), 3) << c.name;
        // The settings item's text is split at CRLF into lines.
        EXPECT_EQ(data.settingsLines.value_or(QStringList()), QStringList({"a,b", "c,d"})) << c.name;
    }
}

TEST(CadCheckResults, UnreadableDocumentsRaise)
{
    ScratchDir dir;
    // A missing file, a truncated document and a save into a folder that does not exist all raise
    // TQError.
    EXPECT_THROW(LoadCadCheckResults(dir.file("missing.xml")), TQError);
    writeFile(dir.file("broken.xml"), "<verification><contents>");
    EXPECT_THROW(LoadCadCheckResults(dir.file("broken.xml")), TQError);
    EXPECT_THROW(SaveCadCheckResults(dir.file("no/such/folder/r.xml"), 1, {}, {}, QDate(2024, 1, 1)), TQError);
}
