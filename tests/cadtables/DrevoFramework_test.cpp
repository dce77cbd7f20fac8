// What every survey table shares: the format folder and profile, format selection, the text
// protocol, attribute names, number formats and drawing into tagged parts.
#include "CadHeadlessUi.h"
#include "DrevoTestSupport.h"
#include "VCdb.h"
#include "VMenTbl.h"
#include "VQskTbl.h"
#include "VTatTbl.h"
#include "VZahTbl.h"

#include <cstring>

using namespace drevotest;

namespace {

// Installs a headless UI with no queued chooser answers. A chooser without an answer acts as
// cancelled.
class DrevoFramework : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui = std::make_shared<CadHeadlessUi>();
        CadSetUi(ui);
    }
    void TearDown() override { CadSetUi(nullptr); }

    Env e;
    CJknMan jkn = conditions();
    std::shared_ptr<CadHeadlessUi> ui;
};

// Construction picks each table's default format from its own folder: mode 0 uses CADZH/ZAH and
// mode 1 uses CADZH/INS. Leaving the scope destroys the tables, which writes the paths to the
// profile under the section and key each table uses. The building table writes under its own
// section.
TEST_F(DrevoFramework, DefaultFormatIsTakenFromTheTableFolderAndWrittenBackOnDestruction)
{
    {
        VZahTbl list(&e.env, &jkn, 0, nullptr);
        EXPECT_EQ(list.GetFormat().str(), e.root + "/CADZH/ZAH/ZAH01.@QV");
        VZahTbl ins(&e.env, &jkn, 1, nullptr);
        EXPECT_EQ(ins.GetFormat().str(), e.root + "/CADZH/INS/INS01.@QV");
    }
    CString stored;
    ASSERT_TRUE(e.env.GetProfile(sj("測量CADCMD").c_str(), sj("座標リスト").c_str(), sj("座標リスト").c_str(), stored));
    EXPECT_EQ(stored.str(), e.root + "/CADZH/ZAH/ZAH01.@QV");
    ASSERT_TRUE(e.env.GetProfile(sj("測量CADCMD").c_str(), sj("座標リスト").c_str(), sj("引照点表").c_str(), stored));
    EXPECT_EQ(stored.str(), e.root + "/CADZH/INS/INS01.@QV");
    {
        VTatTbl building(&e.env, &jkn);
        EXPECT_EQ(building.GetFormat().str(), e.root + "/TATE/QSK/QSK01.@QV");
    }
    EXPECT_TRUE(e.env.GetProfile(sj("建物CADCMD").c_str(), sj("建物求積表").c_str(), sj("建物求積表").c_str(), stored));
}

// A stored path from another folder is reduced to its file name, MINE.@QV, and joined to the
// table's own folder.
TEST_F(DrevoFramework, StoredProfilePathCountsByItsFileNameOnly)
{
    e.env.WriteProfile(sj("測量CADCMD").c_str(), sj("座標リスト").c_str(), sj("座標リスト").c_str(),
                       CString("C:\\old\\place\\MINE.@QV"));
    VZahTbl list(&e.env, &jkn, 0, nullptr);
    EXPECT_EQ(list.GetFormat().str(), e.root + "/CADZH/ZAH/MINE.@QV");
}

// The area table reads one key per method. The stored Heron path /x/H2.@QV comes back as H2.@QV
// inside CADQS/HER. The path set with SetFormatB is written back exactly as given, not moved into
// the folder.
TEST_F(DrevoFramework, FiveAreaFormatsHaveTheirOwnProfileKeys)
{
    e.env.WriteProfile(sj("測量CADCMD").c_str(), sj("求積表").c_str(), sj("ヘロン法").c_str(), CString("/x/H2.@QV"));
    {
        VQskTbl qsk(&e.env, &jkn);
        EXPECT_EQ(qsk.GetFormatZ().str(), e.root + "/CADQS/ZAH/ZAH01.@QV");
        EXPECT_EQ(qsk.GetFormatB().str(), e.root + "/CADQS/BAI/BAI01.@QV");
        EXPECT_EQ(qsk.GetFormatK().str(), e.root + "/CADQS/KEI/KEI01.@QV");
        EXPECT_EQ(qsk.GetFormatS().str(), e.root + "/CADQS/SAN/SAN01.@QV");
        EXPECT_EQ(qsk.GetFormatH().str(), e.root + "/CADQS/HER/H2.@QV");
        qsk.SetFormatB(CString("/y/B9.@QV"));
    }
    CString stored;
    ASSERT_TRUE(e.env.GetProfile(sj("測量CADCMD").c_str(), sj("求積表").c_str(), sj("倍横距法").c_str(), stored));
    EXPECT_EQ(stored.str(), "/y/B9.@QV");
}

TEST_F(DrevoFramework, SelectFormatJoinsTheChosenNameToTheFolderAndCancelKeepsTheOld)
{
    VZahTbl list(&e.env, &jkn, 0, nullptr);
    const std::string old = list.GetFormat().str();
    // No answer is queued, so the chooser is cancelled: SelectFormat returns 0 and the path stays.
    // The chooser still opened in the format's folder with its file name selected.
    EXPECT_EQ(list.SelectFormat(nullptr), 0);
    EXPECT_EQ(list.GetFormat().str(), old);
    ASSERT_EQ(ui->ChoosersShown().size(), 1u);
    EXPECT_EQ(ui->ChoosersShown()[0].folder.str(), e.root + "/CADZH/ZAH");
    EXPECT_EQ(ui->ChoosersShown()[0].name.str(), "ZAH01.@QV");

    e.format("CADZH/ZAH/ZAH02.@QV", "二番", "FRAME 32 100 5\nITEM A001 0 0 10 5\n");
    // With an answer, SelectFormat returns 1, joins the chosen name to the folder and loads the
    // format document.
    ui->AnswerFileChooser(CString("ZAH02.@QV"));
    EXPECT_EQ(list.SelectFormat(nullptr), 1);
    EXPECT_EQ(list.GetFormat().str(), e.root + "/CADZH/ZAH/ZAH02.@QV");
    EXPECT_FALSE(list.GetFormatDoc(0).IsEmpty());
}

TEST_F(DrevoFramework, UnreadableFormatIsStillRemembered)
{
    VZahTbl list(&e.env, &jkn, 0, nullptr);
    // A path that cannot be read is still accepted, with a return of 1. The document stays empty,
    // and ReadFile does not drop the path.
    EXPECT_EQ(list.SetFormat(CString("/nonexistent/X.@QV")), 1);
    EXPECT_EQ(list.GetFormat().str(), "/nonexistent/X.@QV");
    EXPECT_TRUE(list.GetFormatDoc(0).IsEmpty());
    list.ReadFile(nullptr);
    EXPECT_EQ(list.GetFormat().str(), "/nonexistent/X.@QV");
}

TEST_F(DrevoFramework, AttributeNamesAndSections)
{
    VZahTbl list(&e.env, &jkn, 0, nullptr);
    DrevoAttr attr;
    // The three attribute names are the table name followed by fixed suffixes, in SJIS.
    // OpenAttrDialog with no parent returns 1 and fills in the attribute section.
    list.InitAttr(&attr);
    EXPECT_EQ(std::string(attr.szLine), sj("座標リスト罫線"));
    EXPECT_EQ(std::string(attr.szFixText), sj("座標リスト固定文字"));
    EXPECT_EQ(std::string(attr.szItemText), sj("座標リスト項目文字"));
    EXPECT_EQ(utf8(list.GetAttrSectionName()), "座標リスト");
    VCadAttr cad;
    EXPECT_EQ(list.OpenAttrDialog(nullptr, &cad), 1);
    EXPECT_EQ(utf8(cad.section), "座標リスト");

    VQskTbl qsk(&e.env, &jkn);
    qsk.InitAttr(&attr);
    EXPECT_EQ(std::string(attr.szItemText), sj("求積表項目文字"));
    EXPECT_EQ(utf8(qsk.GetAttrSectionName()), "求積表");
}

// Sign style and digit grouping of the number formats, as the coordinate list writes them.
TEST_F(DrevoFramework, NumberFormatFlagsFollowTheDisplayConditions)
{
    // Sign 0 marks only negatives with a minus, 1 adds a plus to positives, and 2 writes negatives
    // with △. Thousands grouping touches only the integer digits, so 1234567.891 becomes
    // 1,234,567.891.
    struct Case {
        int sign, thousands;
        const char *x, *y;
    } cases[] = {
        {0, 0, "1234567.891", "-2345.678"},
        {0, 1, "1,234,567.891", "-2,345.678"},
        {1, 0, "+1234567.891", "-2345.678"},
        {2, 1, "1,234,567.891", "△2,345.678"},
    };
    for (const Case &c : cases) {
        CJknMan j = conditions(c.sign, c.thousands);
        VZahTbl list(&e.env, &j, 0, nullptr);
        int pts[] = {8};
        // Point 8 is the one listed. Both coordinates come back right-aligned with vertical
        // alignment 0.
        list.AddMainFrame(1, pts);
        ItemText x = itemText(list, 32, 0xA010);
        ItemText y = itemText(list, 32, 0xA011);
        EXPECT_EQ(x.text, c.x) << c.sign << c.thousands;
        EXPECT_EQ(y.text, c.y) << c.sign << c.thousands;
        EXPECT_EQ(x.result, 1);
        EXPECT_EQ(x.hori, 2);
        EXPECT_EQ(x.vert, 0);
    }
}

// The stored numeric text of a parcel, grouped only with a point and split at it.
TEST_F(DrevoFramework, StoredNumericTextIsGroupedAndSplitAtThePoint)
{
    CJknMan j = conditions(0, 1);
    unsigned parcels[] = {3, 1, 4};
    // Three parcels. With a point, the integer part 0x30A010 is "1,234,567" and the fraction part
    // 0x43A010 keeps the point, ".89". Parcel index 2 holds "1234", which has no point, so it is
    // not grouped. Its integer part is the whole text and its fraction part is empty.
    VMenTbl men(3, parcels, &e.env, &j, 1);
    EXPECT_EQ(itemText(men, 32, 0xA010, 0).text, "1,234,567.89");
    EXPECT_EQ(itemText(men, 32, 0x30A010, 0).text, "1,234,567");
    EXPECT_EQ(itemText(men, 32, 0x43A010, 0).text, ".89");
    EXPECT_EQ(itemText(men, 32, 0xA010, 1).text, "100.00");
    EXPECT_EQ(itemText(men, 32, 0xA010, 2).text, "1234");
    EXPECT_EQ(itemText(men, 32, 0x43A010, 2).text, "");
    EXPECT_EQ(itemText(men, 32, 0x30A010, 2).text, "1234");
}

TEST_F(DrevoFramework, TitleAndUnknownItemsAreNotAnswered)
{
    VZahTbl list(&e.env, &jkn, 0, nullptr);
    int pts[] = {1, 2};
    list.AddMainFrame(2, pts);
    // The title frame does not answer the number item, and the unknown id 0xA099 is not answered
    // in any frame. The main frame answers for the listed points.
    ItemText t = itemText(list, 16, 0xA001);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.text, "");
    EXPECT_EQ(itemText(list, 32, 0xA099).result, 0);
    EXPECT_EQ(itemText(list, 32, 0xA001).result, 1);
}

TEST_F(DrevoFramework, DrawnFramesCarryTagDataAndAttributeNames)
{
    // A title frame, a main frame with number, coordinate and item A023 boxes, and a frame 48 box.
    // GetData at y 100 and layer 3 yields one part per frame.
    e.format("CADZH/ZAH/ZAH01.@QV", "座標リスト",
             "FRAME 16 100 8\nTEXT 0 0 LIST\nLINE 0 8 100 8\n"
             "FRAME 32 100 5\nITEM A001 0 0 10 5 1 1\nITEM A010 10 0 30 5\nITEM A023 40 0 5 5\n"
             "FRAME 48 100 5\nITEM A030 0 0 20 5\n");
    VZahTbl list(&e.env, &jkn, 0, nullptr);
    list.SetFormat(list.GetFormat());
    int pts[] = {1, 2};
    ASSERT_EQ(list.AddTitleFrame(), 1);
    ASSERT_EQ(list.AddMainFrame(2, pts), 1);
    VCdbBuff out;
    ASSERT_EQ(list.GetData(&out, nullptr, 0.0, 100.0, 3), 1);
    ASSERT_EQ(out.Count(), 3);
    const std::string tag = sj("SVC 座標表");
    int size = 0;
    const int *title = static_cast<const int *>(out.At(0)->GetNamedData(tag.c_str(), &size));
    // The tag data is 16 bytes, four ints. Title and main differ only in the third value, 1
    // against 0.
    ASSERT_EQ(size, 16);
    EXPECT_EQ(std::vector<int>(title, title + 4), (std::vector<int>{0, -1, 1, 0}));
    const int *main = static_cast<const int *>(out.At(1)->GetNamedData(tag.c_str(), &size));
    EXPECT_EQ(std::vector<int>(main, main + 4), (std::vector<int>{0, -1, 0, 0}));
    // Frame 32: two rows of number, first coordinate and the mark symbol of point 1 only.
    std::vector<std::string> texts;
    int symbols = 0;
    for (int i = 0; i < out.At(1)->ChildCount(); ++i) {
        const VCdbParts *c = out.At(1)->Child(i);
        if (c->Kind() == VCDB_TEXT)
            texts.push_back(utf8(c->Text()));
        if (c->Kind() == VCDB_SYMBOL) {
            ++symbols;
            EXPECT_EQ(utf8(c->Text()), "○");
        }
        // Every child of the main part lies on the layer passed to GetData, 3.
        EXPECT_EQ(c->Layer(), 3);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "100.000", "2", "100.000"}));
    EXPECT_EQ(symbols, 1);
    EXPECT_EQ(utf8(out.At(0)->Child(0)->AttrName()), "座標リスト固定文字");
    VRect r;
    ASSERT_TRUE(out.At(0)->GetExtent(r));
    // The top of the title's extent is the y of 100 passed to GetData.
    EXPECT_DOUBLE_EQ(r.y2, 100.0);

    // ClearAll drops the frames and also the point list, so the main frame no longer answers the
    // number item.
    list.ClearAll();
    EXPECT_EQ(list.GetFrameCount(), 0);
    EXPECT_EQ(itemText(list, 32, 0xA001).result, 0);  // the point list went too
}

} // namespace
