// The importers' walk over one medium (private and search folders, presence, check files) and
// the small helpers of the import (check-file patterns, template copies, XML names).
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "ImportTestSupport.h"

using namespace korvel::test;

namespace {

// A medium: INDEX_C.XML and INDEX_C.DTD at the root, DRAWING\D1.P21, DRAWING\SUB\D2.P21,
// PHOTO\P1.JPG, PHOTO\PIC\P2.JPG.
void makeMedium(const QString &root)
{
    for (const char *file : {"INDEX_C.XML", "INDEX_C.DTD", "DRAWING/D1.P21", "DRAWING/SUB/D2.P21", "PHOTO/P1.JPG",
                             "PHOTO/PIC/P2.JPG"})
        writeFile(root + "/" + file, "x");
}

struct WalkCase {
    const char *privateFolder;
    const char *searchFolders; // lines separated by "|"
    const char *files;         // registered files, separated by "|"
};

void PrintTo(const WalkCase &c, std::ostream *os)
{
    *os << c.privateFolder << " " << c.searchFolders;
}

class ImporterWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ImporterWalk, ReadsThePrivateAndSearchFolders)
{
    const WalkCase c = GetParam();
    ScratchDir dir;
    makeMedium(dir.file("cd"));
    auto media = std::make_shared<TVirtualMediaDataSauce>();
    media->RegisterLocations = false;
    media->SiteFolder = dir.file("site");
    TDigitalFruitManageItemNormal item;
    item.VirtualMedia = media;
    item.MediumRoot = dir.file("cd");
    item.PrivateFolder = QString::fromUtf8(c.privateFolder);
    if (*c.searchFolders)
        item.SearchFolders = QString::fromUtf8(c.searchFolders).split('|');
    ASSERT_TRUE(item.GatherFiles());

    QStringList files;
    for (const QString &e : mediaEntries(*media))
        if (e.section(':', 2, 2) == "0")
            files << e.section(':', 1, 1);
    EXPECT_EQ(files.join('|'), QString::fromUtf8(c.files));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ImporterWalk,
    ::testing::Values(
        WalkCase{"DRAWING", "", "\\DRAWING\\D1.P21"},
        WalkCase{"DRAWING*", "", "\\DRAWING\\D1.P21|\\DRAWING\\SUB\\D2.P21"},
        WalkCase{"*", "", "\\DRAWING\\D1.P21|\\DRAWING\\SUB\\D2.P21|\\INDEX_C.DTD|\\INDEX_C.XML|\\PHOTO\\P1.JPG|\\PHOTO\\PIC\\P2.JPG"},
        WalkCase{".", "", "\\INDEX_C.DTD|\\INDEX_C.XML"},
        WalkCase{".", ".|PHOTO*", "\\INDEX_C.DTD|\\INDEX_C.XML|\\PHOTO\\P1.JPG|\\PHOTO\\PIC\\P2.JPG"},
        WalkCase{"DRAWING", "SUB*", "\\DRAWING\\D1.P21|\\DRAWING\\SUB\\D2.P21"},
        WalkCase{"drawing", "", "\\drawing\\D1.P21"}, // found ignoring case
        WalkCase{"MISSING", "", ""}),
    [](const ::testing::TestParamInfo<WalkCase> &info) {
        const std::string search = info.param.searchFolders;
        return CaseName(std::string(info.param.privateFolder) + (search.empty() ? "" : "_" + search), info.index);
    });

// The walk's progress rises steadily over all folders of the walk, once per entry, after a
// count that shows how many entries were read.
TEST(ImporterWalkProgress, RisesSteadilyOverTheWholeWalk)
{
    struct Percents : TScriptedPrompts {
        QList<int> seen;
        void Progress(int percent, const QString &text) override
        {
            // The counting before the walk shows how many entries it has read.
            if (!text.contains(QString::fromUtf8("のメディアを読込中")))
                seen << percent;
            TScriptedPrompts::Progress(percent, text);
        }
    };
    const struct {
        const char *privateFolder;
        const char *searchFolders;
        int entries; // files and folders visited
    } cases[] = {{"*", "", 10}, {".", ".|PHOTO*", 4 + 3}, {"DRAWING", "SUB*", 2 + 1}};
    for (const auto &c : cases) {
        ScratchDir dir;
        makeMedium(dir.file("cd"));
        auto media = std::make_shared<TVirtualMediaDataSauce>();
        media->RegisterLocations = false;
        media->SiteFolder = dir.file("site");
        auto prompts = std::make_shared<Percents>();
        TDigitalFruitManageItemNormal item;
        item.VirtualMedia = media;
        item.MediumRoot = dir.file("cd");
        item.PrivateFolder = QString::fromUtf8(c.privateFolder);
        if (*c.searchFolders)
            item.SearchFolders = QString::fromUtf8(c.searchFolders).split('|');
        item.Prompts = prompts;
        ASSERT_TRUE(item.GatherFiles());
        QList<int> expected;
        for (int i = 1; i <= c.entries; ++i)
            expected << i * 100 / c.entries;
        EXPECT_EQ(prompts->seen, expected) << c.privateFolder << " " << c.searchFolders;
    }
}

TEST(Importer, PresenceAndCheckFilesOfCopiedXml)
{
    ScratchDir dir;
    makeMedium(dir.file("cd"));
    writeFile(dir.file("cd/SUB/INDEX_C.XML"), "y"); // same name in another folder: not checked twice
    auto media = std::make_shared<TVirtualMediaDataSauce>();
    media->RegisterLocations = false;
    media->CopyFiles = true;
    media->SiteFolder = dir.file("site");

    TDigitalFruitManageItemNormal item;
    item.VirtualMedia = media;
    item.MediumRoot = dir.file("cd");
    item.MediumNo = 1;
    item.PrivateFolder = "*";
    item.ManageXmlName = "index_c.xml"; // names are compared ignoring case
    item.ManageDtdName = "INDEX_C.DTD";
    item.CheckFiles.AddTarget("rule.xml", "INDEX_*.XML", "index");
    ASSERT_TRUE(item.GatherFiles());
    EXPECT_TRUE(item.Present);
    EXPECT_EQ(item.FoundManageXmlPath, dir.file("site/00000/SUB/INDEX_C.XML")); // the last one walked
    ASSERT_EQ(item.CheckFiles.Files().size(), 1);
    EXPECT_EQ(item.CheckFiles.Files()[0].FilePath, dir.file("site/00000/INDEX_C.XML"));
    EXPECT_EQ(item.CheckFiles.Files()[0].RelativeFolder, "\\");

    // Without a DTD name an entry never becomes present by its files.
    TDigitalFruitManageItemNormal noDtd;
    noDtd.VirtualMedia = media;
    noDtd.MediumRoot = dir.file("cd");
    noDtd.PrivateFolder = ".";
    noDtd.ManageXmlName = "INDEX_C.XML";
    noDtd.GatherFiles();
    EXPECT_FALSE(noDtd.Present);

    // An unset medium root reads nothing (never the file-system root).
    TDigitalFruitManageItemNormal unset;
    unset.VirtualMedia = std::make_shared<TVirtualMediaDataSauce>();
    unset.PrivateFolder = "*";
    unset.GatherFiles();
    EXPECT_TRUE(mediaEntries(*unset.VirtualMedia).isEmpty());
}

TEST(ImportHelpers, CheckFilePatterns)
{
    struct {
        const char *pattern;
        const char *name;
        bool matches;
    } cases[] = {
        {"D*******.XML", "D0PL001Z.XML", true},
        // A management XML is checked in whatever letter case it was delivered.
        {"D*******.XML", "D0PL001Z.xml", true},
        {"PHOTO.XML", "photo.Xml", true},
        {"PHOTO.XML", "PHOTO.XMLX", false},
        {"D*******.XML", "D0PL01.XML", false},
        {"INDEX_C.XML", "INDEX_C.XML", true},
        {"****", "ABC", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TChkFIles::Matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;

    TChkFIles files;
    files.AddTarget("a.xml", "D*.XML", "first");
    files.AddTarget("b.xml", "D1.XML", "second");
    EXPECT_TRUE(files.AddFile("/x/D1.XML", 2, "DRAWING\\"));
    EXPECT_FALSE(files.AddFile("/y/d1.xml", 1, "\\")); // the same name again
    EXPECT_FALSE(files.AddFile("/y/E1.XML", 1, "\\")); // no definition
    ASSERT_EQ(files.Files().size(), 1);
    EXPECT_EQ(files.Files()[0].RuleFile, "a.xml");
    EXPECT_EQ(files.Files()[0].Name, "first");
    EXPECT_EQ(files.Files()[0].MediumNo, 2);
    EXPECT_FALSE(files.Files()[0].PresenceRules);

    // Files without a rule file: a folder index (checked for the files it names) and a manage
    // XML no definition covers (listed as not checked); each name once.
    EXPECT_TRUE(files.AddUnruledFile("/z/MEET.XML", 1, "MEET\\", "meetings"));
    EXPECT_TRUE(files.AddUncoveredFile("/z/PHOTO.xml", 1, "PHOTO\\", "photos"));
    EXPECT_FALSE(files.AddUncoveredFile("/w/photo.XML", 2, "PHOTO\\", "photos"));
    EXPECT_FALSE(files.AddUnruledFile("/w/d1.XML", 2, "\\", "again"));
    ASSERT_EQ(files.Files().size(), 3);
    EXPECT_TRUE(files.Files()[1].RuleFile.isEmpty());
    EXPECT_TRUE(files.Files()[1].PresenceRules);
    EXPECT_TRUE(files.Files()[2].RuleFile.isEmpty());
    EXPECT_FALSE(files.Files()[2].PresenceRules);
    EXPECT_EQ(files.Files()[2].Name, "photos");
}

TEST(ImportHelpers, CopyTemplateFileKeepsOrReplaces)
{
    ScratchDir dir;
    writeFile(dir.file("src.xml"), "new");
    QFile::setPermissions(dir.file("src.xml"), QFileDevice::ReadOwner);
    writeFile(dir.file("old.xml"), "old");

    EXPECT_FALSE(CopyTemplateFile(dir.file("src.xml"), dir.file("old.xml"), true));
    EXPECT_EQ(readFile(dir.file("old.xml")), "old");
    QFile::setPermissions(dir.file("old.xml"), QFileDevice::ReadOwner);
    EXPECT_TRUE(CopyTemplateFile(dir.file("src.xml"), dir.file("old.xml"), false));
    EXPECT_EQ(readFile(dir.file("old.xml")), "new");
    EXPECT_TRUE(QFileInfo(dir.file("old.xml")).isWritable());
    EXPECT_TRUE(CopyTemplateFile(dir.file("src.xml"), dir.file("fresh.xml"), true));
    EXPECT_FALSE(CopyTemplateFile(dir.file("src.xml"), dir.file("src.xml"), false)); // onto itself
    EXPECT_FALSE(CopyTemplateFile(dir.file("missing.xml"), dir.file("x.xml"), false));
}

TEST(ImportHelpers, XmlNamesAndPromptTexts)
{
    EXPECT_TRUE(IsXmlFile("/a/INDEX_C.XML"));
    EXPECT_TRUE(IsXmlFile("b.xml"));
    EXPECT_FALSE(IsXmlFile("c.xml.bak"));
    EXPECT_FALSE(IsXmlFile("xml"));
    EXPECT_EQ(MediaPromptText(2), QString::fromUtf8("2 枚目のメディアを用意してください。\r\n用意がよければ「OK」ボタンを押してください。"));
    EXPECT_EQ(IsoUpperName(QString::fromUtf8("d0pl001z.p21資料")), QString::fromUtf8("D0PL001Z.P21資料"));
}

} // namespace
