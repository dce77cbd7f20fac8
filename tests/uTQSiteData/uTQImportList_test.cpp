// Tests of the import list and the virtual media document.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "DomDump.h"
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQImportList.h"
#include "uTQKorvel.h"

#include <functional>
#include <sys/stat.h>
#include <vector>

using namespace korvel::test;

// --- Import list ---------------------------------------------------------------------------------

TEST(TImportXmlListDataSauce, ReadsEveryField)
{
    TImportXmlListDataSauce list;
    list.ConfigFolder = fixturePath("sitedata");
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(QString::fromUtf8("取込み対象の成果品\r\n2行目＼円記号①"), list.Comment);
    EXPECT_EQ("INDEX_*.XML", list.IndexFileFilter);
    ASSERT_EQ(2, list.Count());

    list.First();
    EXPECT_EQ(nullptr, list.Current());
    ASSERT_TRUE(list.Next());
    TImportXmlListFruit *kind = list.Current();
    ASSERT_NE(nullptr, kind);
    EXPECT_EQ(QString::fromUtf8("工事完成図書"), kind->FruitName);
    EXPECT_EQ(QString::fromUtf8("工事の成果品"), kind->Comment);
    EXPECT_EQ("CHK_C.XML", kind->DataCheckConfig);
    EXPECT_EQ("DRAWINF_C.XML", kind->CadDrawInfo);
    EXPECT_EQ("MlitCad16", kind->CadCheckType);
    EXPECT_EQ("*.P21", kind->CadCheckFileFilter);

    ASSERT_EQ(2, kind->Count());
    ASSERT_TRUE(kind->Next());
    const TImportXmlListFruitMg *drawing = kind->Current();
    EXPECT_EQ(QString::fromUtf8("図面"), drawing->FruitName);
    EXPECT_TRUE(drawing->IsCad);
    EXPECT_EQ("04", drawing->Version);
    EXPECT_EQ(QString::fromUtf8("国土交通省"), drawing->Agency);
    EXPECT_EQ(3, drawing->ManageId);
    EXPECT_EQ(QString::fromUtf8("図面管理ファイル"), drawing->ManageName);
    EXPECT_EQ("DRAWING.XML", drawing->ManageXml);
    EXPECT_EQ("DRAW04.DTD", drawing->ManageDtd);
    EXPECT_EQ(QString::fromUtf8("//メディア番号"), drawing->MediaCountElement);
    EXPECT_EQ(QString::fromUtf8("//メディア総枚数"), drawing->MediaMaxCountElement);
    EXPECT_EQ("DRAWING", drawing->PrivateFolder);
    EXPECT_EQ("CVDRAW.XSL", drawing->ConvertXsl);
    EXPECT_EQ("3", drawing->ContentsId);
    EXPECT_EQ("CHK_DRAW.XML", drawing->DataCheckConfig);
    EXPECT_EQ(QStringList({"DRAWING", "DRAWING/SUB"}), drawing->SearchFolders);
    auto checks = drawing->GetCheckFiles();
    ASSERT_TRUE(checks);
    ASSERT_EQ(2, checks->GetCount());
    ASSERT_TRUE(checks->Next());
    EXPECT_EQ("RULE\\DRAW.XML", checks->GetAttribute("chkfile")); // CP932 keeps "\"
    EXPECT_EQ("DRAWING.XML", checks->GetAttribute("xmlname"));
    EXPECT_EQ(QString::fromUtf8("図面"), checks->GetAttribute("name"));

    ASSERT_TRUE(kind->Next());
    const TImportXmlListFruitMg *other = kind->Current();
    EXPECT_FALSE(other->IsCad); // "True" is not "true"
    EXPECT_EQ(0, other->ManageId); // "12a"
    EXPECT_TRUE(other->Version.isEmpty());
    EXPECT_TRUE(other->SearchFolders.isEmpty());
    EXPECT_EQ(0, other->GetCheckFiles()->GetCount());
    EXPECT_FALSE(kind->Next());
    EXPECT_EQ(other, kind->Current());

    ASSERT_TRUE(list.Next());
    EXPECT_EQ(QString::fromUtf8("測量成果"), list.Current()->FruitName);
    EXPECT_EQ(0, list.Current()->Count());
    EXPECT_FALSE(list.Next());

    // Loading again replaces the kinds.
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(2, list.Count());
}

TEST(TImportXmlListFruit, ReadCheckFilesOneAtATime)
{
    TImportXmlListDataSauce list;
    list.ConfigFolder = fixturePath("sitedata");
    ASSERT_TRUE(list.Load());
    TImportXmlListFruit *kind = list.Item(0);
    kind->Reset();
    ASSERT_TRUE(kind->ReadCheckFiles());
    EXPECT_EQ("INDEX_C.XML", kind->XmlName);
    EXPECT_EQ("INDE_C04.DTD", kind->DtdName);
    EXPECT_EQ(QStringList({QString::fromUtf8("//適用要領基準"), "/constdata/@DTD_version"}), kind->CheckXPaths);
    EXPECT_EQ(QStringList({QString::fromUtf8("土木202303-01"), "04"}), kind->CheckValues);
    EXPECT_EQ(QString::fromUtf8("//メディア番号"), kind->MediaCountXPath); // the empty one after it is ignored
    EXPECT_EQ(QString::fromUtf8("//メディア総枚数"), kind->MediaMaxCountXPath);

    ASSERT_TRUE(kind->ReadCheckFiles());
    EXPECT_EQ("INDEX_D.XML", kind->XmlName);
    EXPECT_TRUE(kind->DtdName.isEmpty());
    EXPECT_EQ(QStringList({QString::fromUtf8("設計")}), kind->CheckValues);
    EXPECT_TRUE(kind->MediaCountXPath.isEmpty());

    EXPECT_FALSE(kind->ReadCheckFiles());
    EXPECT_TRUE(kind->XmlName.isEmpty());
    EXPECT_TRUE(kind->CheckXPaths.isEmpty());

    kind->Reset();
    ASSERT_TRUE(kind->ReadCheckFiles());
    EXPECT_EQ("INDEX_C.XML", kind->XmlName);

    TImportXmlListFruit *plain = list.Item(1);
    plain->Reset();
    EXPECT_FALSE(plain->ReadCheckFiles());
}

TEST(TImportXmlListDataSauce, MissingBrokenAndEmptyLists)
{
    ScratchDir dir;
    TImportXmlListDataSauce list;
    list.ConfigFolder = dir.path();
    EXPECT_THROW(list.Load(), TQError);
    list.ConfigFolder.clear();
    EXPECT_THROW(list.Load(), TQError);

    list.ConfigFolder = dir.path();
    ASSERT_TRUE(writeFile(dir.file("IPXMLLST.XML"), "<ipxmllst><fruits>"));
    EXPECT_THROW(list.Load(), TQError);

    // Found whatever its letter case; no kind gives false.
    QFile::remove(dir.file("IPXMLLST.XML"));
    ASSERT_TRUE(writeFile(dir.file("ipxmllst.xml"), "<ipxmllst><comment>c</comment><fruits/></ipxmllst>"));
    EXPECT_FALSE(list.Load());
    EXPECT_EQ("c", list.Comment);
    EXPECT_EQ(0, list.Count());
}

// --- Virtual media document ------------------------------------------------------------------------

namespace {

// The application information the copies need, with program and temporary folders in `dir`.
void startApplication(const ScratchDir &dir)
{
    TApplicationInfoOptions options;
    options.programFolder = dir.file("program");
    options.tempFolder = dir.file("tmp");
    CreateApplicationInfo(2, options);
}

// A site with SITE.XML, two media folders and the virtual media document over them.
struct MediaFixture {
    ScratchDir dir;
    QString site;
    QString medium1;
    QString medium2;
    TSiteDataSaucePtr siteDoc = std::make_shared<TSiteDataSauce>();
    TVirtualMediaDataSauce media;

    MediaFixture()
    {
        site = dir.file("site");
        medium1 = dir.file("cd1");
        medium2 = dir.file("cd2");
        // Media mount lower case while the index names upper case.
        writeFile(medium1 + "/index_d.xml", "<index no=\"1\"/>");
        writeFile(medium1 + "/drawing/d0001.p21", "drawing one");
        writeFile(medium2 + "/INDEX_D.XML", "<index no=\"2\"/>");
        writeFile(medium2 + "/DRAWING/D0001.P21", "drawing two");
        writeFile(medium2 + "/DRAWING/D0002.P21", "drawing three");
        writeFile(site + "/SITE.XML", readFile(fixturePath("sitedata/SITE.XML")));
        EXPECT_TRUE(siteDoc->Load(site + "/SITE.XML"));
        media.SiteFolder = site;
        media.ProgramFolder = dir.file("program");
        media.Locations = CreateLocateDataSauce(siteDoc);
        media.Locations->SetGroupComment("成果品");
    }

    QString dump() { return dumpTree(media.DocumentElement()).replace(dir.path(), "{SCRATCH}"); }
};

} // namespace

TEST(TVirtualMediaDataSauce, StartsWithItsDefaults)
{
    TVirtualMediaDataSauce media;
    EXPECT_EQ(0, media.NextFolderId);
    EXPECT_TRUE(media.RegisterLocations);
    EXPECT_FALSE(media.CopyFiles);
    EXPECT_FALSE(media.RelativePaths);
    EXPECT_EQ(0, media.FindVirtualMediaNode("DRAWING", 0, "\\").Count());
    EXPECT_EQ("", media.GetVirtualMediaValue("DRAWING", 0, "\\"));
}

TEST(TVirtualMediaDataSauce, AddsFoldersAndFilesWithoutLocations)
{
    TVirtualMediaDataSauce media;
    media.RegisterLocations = false;
    EXPECT_EQ("", media.AddVirtualMediaFile("DRAWING\\D0001.P21", 2, "/mnt/cd", "1234", "2024-01-31"));
    EXPECT_EQ(1, media.FindVirtualMediaNode("", 2, "\\").Count());
    const TDomNode folder = media.FindVirtualMediaNode("DRAWING", 2, "\\").Item(0);
    EXPECT_EQ("1", folder.GetAttribute("id"));
    EXPECT_EQ("1", folder.GetAttribute("type"));
    EXPECT_FALSE(folder.HasAttribute("s"));
    const TDomNode file = media.FindVirtualMediaNode("DRAWING\\D0001.P21", 2, "\\").Item(0);
    QStringList attributes;
    for (const TDomNode &a : file.Attributes())
        attributes << a.NodeName() + "=" + a.NodeValue();
    EXPECT_EQ(QStringList({"name=D0001.P21", "type=0", "copy=no", "id=0", "s=1234", "t=2024-01-31", "f="}), attributes);

    // Same folder: appended to the same entry; the same file twice gives two entries.
    media.AddVirtualMediaFile("\\DRAWING\\D0002.P21", 2, "/mnt/cd", "1", "2024-02-01");
    media.AddVirtualMediaFile("\\DRAWING\\D0002.P21", 2, "/mnt/cd", "1", "2024-02-01");
    EXPECT_EQ(1, media.FindVirtualMediaNode("DRAWING", 0, "\\").Count());
    EXPECT_EQ(2, media.FindVirtualMediaNode("DRAWING\\D0002.P21", 2, "\\").Count());
    // Another medium's file of a folder with the same name gets its own folder entry.
    media.AddVirtualMediaFile("drawing\\D0009.P21", 3, "/mnt/cd3", "1", "2024-02-01");
    EXPECT_EQ(0, media.FindVirtualMediaNode("DRAWING\\D0009.P21", 2, "\\").Count());
    EXPECT_EQ(1, media.FindVirtualMediaNode("drawing\\D0009.P21", 3, "\\").Count());
    // A folder's last element is always appended.
    media.AddVirtualMediaFolder("\\DRAWING", 2, "/mnt/cd");
    EXPECT_EQ(2, media.FindVirtualMediaNode("DRAWING", 2, "\\").Count());
    EXPECT_EQ(3, media.NextFolderId);
}

TEST(TVirtualMediaDataSauce, NamesWithQuotesAreFoundExactly)
{
    TVirtualMediaDataSauce media;
    media.RegisterLocations = false;
    const QString odd = "a\"b'c]";
    media.AddVirtualMediaFile(odd + "\\x.txt", 1, "/mnt/cd", "1", "2024-01-01");
    EXPECT_EQ(1, media.FindVirtualMediaNode(odd + "/x.txt", 1, "/").Count());
    EXPECT_EQ(0, media.FindVirtualMediaNode("a\\x.txt", 1, "\\").Count());
    EXPECT_EQ("\\" + odd + "\\x.txt", media.GetVirtualMediaValue(odd + "\\x.txt", 0, "\\"));
}

TEST(TVirtualMediaDataSauce, RegisterMediaNamesFoldersAndLocations)
{
    struct Case {
        bool copy;
        bool relative;
        const char *group; // {SCRATCH} stands for the scratch folder
    } cases[] = {{true, false, "{DATAFOLDER}00000"}, {false, true, "{RELATIVE}../cd1"}, {false, false, "{SCRATCH}/cd1"}};
    for (const Case &c : cases) {
        MediaFixture f;
        f.media.CopyFiles = c.copy;
        f.media.RelativePaths = c.relative;
        EXPECT_EQ(21, f.media.RegisterMedia("\\DRAWING\\D0001.P21", 1, false, f.medium1 + "/"));
        EXPECT_EQ(22, f.media.RegisterMedia("\\DRAWING\\", 2, true, f.medium2));
        EXPECT_EQ(21, f.media.RegisterMedia("drawing\\D0002.P21", 1, false, f.medium1));
        EXPECT_EQ("00000", f.media.MediaFolders.value(1));
        EXPECT_EQ("00001", f.media.MediaFolders.value(2));
        const TDomNode group = SelectNode(*f.siteDoc, "//locategrp[@mediano='0']");
        EXPECT_EQ(c.group, group.GetAttribute("value").replace(f.dir.path(), "{SCRATCH}").toStdString());
        EXPECT_EQ(QString::fromUtf8("成果品 取込番号(0)"), group.GetAttribute("comment"));
        EXPECT_EQ("DRAWING", SelectNode(*f.siteDoc, "//locategrp[@mediano='1']/locale").GetAttribute("value"));
    }

    TVirtualMediaDataSauce alone;
    EXPECT_EQ(-1, alone.RegisterMedia("\\A\\B.XML", 1, false, "/mnt/cd"));
    EXPECT_EQ("00000", alone.MediaFolders.value(1));
}

TEST(TVirtualMediaDataSauce, XmlFilesAreCopiedForLocationsAndMediumOne)
{
    MediaFixture f;
    // Medium 2 first: its index goes into its own folder and into medium 1's.
    const QString copy = f.media.AddVirtualMediaFile("\\INDEX_D.XML", 2, f.medium2, "15", "2024-01-31");
    EXPECT_EQ(f.site + "/00000/INDEX_D.XML", copy);
    EXPECT_EQ("<index no=\"2\"/>", readFile(f.site + "/00001/INDEX_D.XML"));
    EXPECT_EQ("<index no=\"2\"/>", readFile(f.site + "/00000/INDEX_D.XML"));
    EXPECT_EQ("", f.media.AddVirtualMediaFile("\\DRAWING\\D0001.P21", 2, f.medium2, "11", "2024-01-31"));
    EXPECT_FALSE(QFileInfo::exists(f.site + "/00001/DRAWING/D0001.P21"));

    EXPECT_EQ("yes", f.media.FindVirtualMediaNode("INDEX_D.XML", 2, "\\").Item(0).GetAttribute("copy"));
    EXPECT_EQ("no", f.media.FindVirtualMediaNode("DRAWING\\D0001.P21", 2, "\\").Item(0).GetAttribute("copy"));
    EXPECT_EQ("21", f.media.FindVirtualMediaNode("INDEX_D.XML", 2, "\\").Item(0).GetAttribute("id"));
    EXPECT_EQ("22", f.media.FindVirtualMediaNode("DRAWING\\D0001.P21", 2, "\\").Item(0).GetAttribute("id"));

    // Medium 1's index: the target exists already, so it is its path and nothing is overwritten.
    EXPECT_EQ(f.site + "/00000/INDEX_D.XML", f.media.AddVirtualMediaFile("\\INDEX_D.XML", 1, f.medium1, "15", "2024-01-31"));
    EXPECT_EQ("<index no=\"2\"/>", readFile(f.site + "/00000/INDEX_D.XML"));
    EXPECT_EQ("yes", f.media.FindVirtualMediaNode("INDEX_D.XML", 1, "\\").Item(0).GetAttribute("copy"));

    // Where the copies lie.
    EXPECT_EQ(f.site + "/00001\\INDEX_D.XML", f.media.GetVirtualMediaValue("INDEX_D.XML", 2, "\\"));
    EXPECT_EQ(f.site + "/00001/INDEX_D.XML", f.media.GetVirtualMediaFilePath("INDEX_D.XML", 2, "\\"));
    EXPECT_EQ(f.site + "/00000/INDEX_D.XML", f.media.GetVirtualMediaFilePath("INDEX_D.XML", 1, "\\"));
    EXPECT_EQ(f.site + "/00001/INDEX_D.XML", f.media.GetVirtualMediaFilePath("INDEX_D.XML", 0, "\\")); // first medium listed
    EXPECT_EQ("", f.media.GetVirtualMediaFilePath("index_d.xml", 2, "\\")); // entry names are exact
    EXPECT_EQ("", f.media.GetVirtualMediaFilePath("DRAWING\\D0001.P21", 2, "\\"));
    EXPECT_EQ("", f.media.GetVirtualMediaFilePath("NOTHING.XML", 2, "\\"));
}

TEST(TVirtualMediaDataSauce, MakeMediaFilePathCopiesSafely)
{
    MediaFixture f;
    startApplication(f.dir);
    // Folder links on the medium: one to a folder of it, one to the folder above it.
    QFile::link("drawing", f.medium1 + "/linked");
    QFile::link(f.dir.path(), f.medium1 + "/away");

    // Names matched ignoring case on the medium and in the site; existing folders are reused.
    QDir().mkpath(f.site + "/00000/drawing");
    const QString copy = f.media.MakeMediaFilePath("\\DRAWING\\D0001.P21", f.medium1, 1);
    EXPECT_EQ(f.site + "/00000/drawing/D0001.P21", copy);
    EXPECT_EQ("drawing one", readFile(copy));
    EXPECT_EQ(copy, f.media.MakeMediaFilePath("drawing\\d0001.p21", f.medium2, 1)); // exists: kept
    EXPECT_EQ("drawing one", readFile(copy));
    EXPECT_TRUE(RunningInfo()->GetInfoList().isEmpty());

    // A missing source fails the copy, naming the file.
    try {
        f.media.MakeMediaFilePath("\\DRAWING\\MISSING.P21", f.medium1, 1);
        ADD_FAILURE() << "a missing source was not refused";
    } catch (const TQError &e) {
        EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8("ファイルのコピーに失敗しました。"))) << e.what();
        EXPECT_TRUE(e.Message().contains("MISSING.P21")) << e.what();
    }

    // Names that could leave the medium's folder are refused; nothing is written anywhere.
    writeFile(f.dir.file("outside.txt"), "secret");
    writeFile(f.medium1 + "/sub/x.txt", "x");
    const QString refused[] = {"..\\outside.txt", "sub\\..\\..\\outside.txt", ".\\index_d.xml", "sub\\\\x.txt",
                               "sub/x.txt", "/etc/passwd", "\\\\index_d.xml", QString("index_d.xml") + QChar(0), ""};
    for (const QString &path : refused)
        EXPECT_EQ("", f.media.MakeMediaFilePath(path, f.medium1, 1)) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.site + "/outside.txt"));
    EXPECT_FALSE(QFileInfo::exists(f.site + "/00000/sub"));

    // A link on the medium that points out of it is not followed: the copy fails.
    QFile::link(f.dir.file("outside.txt"), f.medium1 + "/link.txt");
    EXPECT_THROW(f.media.MakeMediaFilePath("link.txt", f.medium1, 1), TQError);
    EXPECT_FALSE(QFileInfo::exists(f.site + "/00000/link.txt"));
    // A folder link of the medium is followed to its folder; one that leaves the medium is not.
    EXPECT_EQ("drawing one", readFile(f.media.MakeMediaFilePath("linked\\d0001.p21", f.medium1, 1)));
    EXPECT_THROW(f.media.MakeMediaFilePath("away\\outside.txt", f.medium1, 1), TQError);
    EXPECT_FALSE(QFileInfo::exists(f.site + "/00000/away"));

    // An Add whose copy fails raises the failure and records no entry that names a copy.
    f.media.CopyFiles = true;
    EXPECT_THROW(f.media.AddVirtualMediaFile("\\DRAWING\\GONE.P21", 1, f.medium1, "1", "2024-01-31"), TQError);
    EXPECT_EQ(0, f.media.FindVirtualMediaNode("DRAWING\\GONE.P21", 1, "\\").Count());
    ReleaseApplicationManagers();
}

TEST(TVirtualMediaDataSauce, CopyingAllMediaMatchesTheGoldenFile)
{
    MediaFixture f;
    f.media.CopyFiles = true;
    f.media.AddVirtualMediaFolder("\\DRAWING", 1, f.medium1);
    f.media.AddVirtualMediaFile("\\DRAWING\\D0001.P21", 1, f.medium1, "11", "2024-01-30");
    f.media.AddVirtualMediaFile("\\INDEX_D.XML", 1, f.medium1, "15", "2024-01-30");
    f.media.AddVirtualMediaFile("\\INDEX_D.XML", 2, f.medium2, "15", "2024-01-31");
    f.media.AddVirtualMediaFile("DRAWING\\D0001.P21", 2, f.medium2, "11", "2024-01-31");
    f.media.AddVirtualMediaFile("DRAWING\\D0002.P21", 2, f.medium2, "13", "2024-01-31");
    EXPECT_EQ("drawing three", readFile(f.site + "/00001/DRAWING/D0002.P21"));
    EXPECT_EQ("<index no=\"1\"/>", readFile(f.site + "/00000/INDEX_D.XML"));
    expectGolden("media_built.txt", f.dump());
    expectGolden("media_site.txt", dumpTree(SelectNode(*f.siteDoc, "/site/contents[@id='-1']")));

    // The saved media list reads back the same.
    const QString saved = f.site + "/MEDIA2024-01-31-000000.XML";
    ASSERT_TRUE(SaveXmlPretty(f.media, saved));
    TCustomXmlDocument again;
    again.LoadFromFile(saved);
    EXPECT_EQ(f.dump().toStdString(), dumpTree(again.DocumentElement()).replace(f.dir.path(), "{SCRATCH}").toStdString());
}

// --- Copies left to worker threads ----------------------------------------------------------------

namespace {

// Files in four folders, taken in turn, of sizes from none to over a megabyte; their "\"-paths.
QStringList writeManyFiles(const QString &medium, int count)
{
    const QStringList folders = {"PHOTO\\PIC", "PHOTO\\DRA", "OTHRS", "DRAWING\\SUB"};
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folders[i % folders.size()] + QStringLiteral("\\F%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        const int size = i % 60 == 0 ? 0 : i % 60 == 1 ? (3 << 20) + 17 : i * 997 % 70000;
        QByteArray bytes(size, Qt::Uninitialized);
        for (int b = 0; b < size; ++b)
            bytes[b] = char((b * 31 + i) & 0xff);
        writeFile(medium + "/" + QString(path).replace('\\', '/'), bytes);
        paths << path;
    }
    return paths;
}

// A media list that copies everything into `site`, without a location document.
void copyingInto(TVirtualMediaDataSauce &media, const QString &site)
{
    media.RegisterLocations = false;
    media.CopyFiles = true;
    media.SiteFolder = site;
}

// The running-information lines added since `from`, without their running number and with the
// scratch folder as {SCRATCH}.
QStringList logLinesSince(qsizetype from, const ScratchDir &dir)
{
    return RunningInfo()->GetInfoList().mid(from).replaceInStrings(QRegularExpression("^(\\w+):\\d+="), "\\1=")
        .replaceInStrings(dir.path(), "{SCRATCH}");
}

int threadsOfThisProcess()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

} // namespace

TEST(TVirtualMediaDataSauce, CopyCountsGrowWithTheBytesCopiedAndAddUpOnceDone)
{
    // A large (sparse) file among small ones, copied by the workers: every count read while they
    // work only grows, a copy's share stays below a whole file until it is complete, and once
    // done the bytes are the sizes listed and the share is one unit a file.
    ScratchDir dir;
    const QString medium = dir.file("cd");
    constexpr qint64 kLarge = qint64(40) << 20;
    {
        ASSERT_TRUE(QDir().mkpath(medium + "/PHOTO"));
        QFile large(medium + "/PHOTO/LARGE.JPG");
        ASSERT_TRUE(large.open(QIODevice::WriteOnly));
        ASSERT_TRUE(large.resize(kLarge));
    }
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(writeFile(medium + QStringLiteral("/PHOTO/S%1.JPG").arg(i), QByteArray(1000 + i, 's')));
    TVirtualMediaDataSauce media;
    copyingInto(media, dir.file("site"));
    using TCounts = TVirtualMediaDataSauce::TCopyCounts;
    std::vector<TCounts> seen;
    seen.push_back(media.CopyCounts());
    qint64 listed = kLarge;
    media.AddVirtualMediaFile("\\PHOTO\\LARGE.JPG", 1, medium, QString::number(kLarge), "2024-01-31", true);
    seen.push_back(media.CopyCounts());
    for (int i = 0; i < 20; ++i) {
        media.AddVirtualMediaFile(QStringLiteral("\\PHOTO\\S%1.JPG").arg(i), 1, medium, QString::number(1000 + i), "2024-01-31", true);
        listed += 1000 + i;
        seen.push_back(media.CopyCounts());
    }
    media.FinishCopies([&] { seen.push_back(media.CopyCounts()); });
    seen.push_back(media.CopyCounts());
    for (size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        const TCounts &a = seen[i - 1], &b = seen[i];
        EXPECT_GE(b.doneFiles, a.doneFiles);
        EXPECT_GE(b.doneBytes, a.doneBytes);
        EXPECT_GE(b.doneShare, a.doneShare);
        EXPECT_LE(b.doneBytes, b.queuedBytes);
        EXPECT_LE(b.doneShare, b.queuedFiles * TCounts::kShareUnit);
    }
    const TCounts &last = seen.back();
    EXPECT_EQ(last.queuedFiles, 21);
    EXPECT_EQ(last.doneFiles, 21);
    EXPECT_EQ(last.queuedBytes, listed);
    EXPECT_EQ(last.doneBytes, listed);
    EXPECT_EQ(last.doneShare, 21 * TCounts::kShareUnit);
    EXPECT_EQ(QFileInfo(dir.file("site/00000/PHOTO/LARGE.JPG")).size(), kLarge);
}

TEST(TVirtualMediaDataSauce, DeferredCopiesGiveTheFilesAndEntriesOfInlineCopies)
{
    ScratchDir dir;
    const QString medium = dir.file("cd");
    const QStringList paths = writeManyFiles(medium, 240);
    writeFile(medium + "/INDEX_C.XML", "<index/>");
    writeFile(medium + "/PHOTO/PHOTO05.DTD", "<!ELEMENT photodata ANY>");

    auto run = [&](const QString &site, bool mayDefer, QStringList &returned) {
        TVirtualMediaDataSauce media;
        copyingInto(media, site);
        auto add = [&](const QString &path) {
            const QString copy = media.AddVirtualMediaFile("\\" + path, 1, medium, "1", "2024-01-31", mayDefer);
            returned << QString(copy).replace(site, "{SITE}") + (media.LastCopyMade() ? " made" : "");
        };
        add("INDEX_C.XML");
        for (const QString &path : paths.mid(0, 120))
            add(path);
        // Index files and DTDs are read right after the walk: they are there as soon as listed.
        add("PHOTO\\PHOTO05.DTD");
        EXPECT_EQ("<index/>", readFile(site + "/00000/INDEX_C.XML"));
        EXPECT_EQ("<!ELEMENT photodata ANY>", readFile(site + "/00000/PHOTO/PHOTO05.DTD"));
        for (const QString &path : paths.mid(120))
            add(path);
        media.FinishCopies();
        media.FinishCopies(); // nothing left to wait for
        return dumpTree(media.DocumentElement()).replace(site, "{SITE}");
    };
    QStringList inlineReturned, deferredReturned;
    const QString inlineList = run(dir.file("inline"), false, inlineReturned);
    const QString deferredList = run(dir.file("deferred"), true, deferredReturned);
    EXPECT_EQ(inlineList.toStdString(), deferredList.toStdString());
    EXPECT_EQ(inlineReturned, deferredReturned);
    EXPECT_EQ(deferredReturned.filter(" made").size(), paths.size() + 2);

    // The same files, byte for byte, and nothing else (no temporary copy left behind).
    EXPECT_EQ(filesBelow(dir.file("deferred")), filesBelow(dir.file("inline")));
    EXPECT_EQ(filesBelow(dir.file("deferred/00000")).size(), paths.size() + 2);
    for (const QString &path : paths) {
        const QString relative = QString(path).replace('\\', '/');
        EXPECT_EQ(readFile(medium + "/" + relative), readFile(dir.file("deferred/00000/" + relative))) << relative.toStdString();
    }
}

TEST(TVirtualMediaDataSauce, ACopyFailingOnAWorkerFailsAsAnInlineCopyFails)
{
    ScratchDir app;
    startApplication(app);

    // Each way makes B.JPG uncopyable after its folder was listed (as when A.JPG was copied),
    // so that the lookup still takes it for a plain file; each fails for root too.
    for (const TFileSpoiling &c : fileSpoilings()) {
        SCOPED_TRACE(c.what);
        struct TOutcome {
            QString returned; // what the Add of B gave, when it did not raise
            QString failure;  // the message raised by the Add of B or C or by the wait
            QStringList logged;
            QStringList left; // what the site holds once the copies made are removed
        };
        auto run = [&](bool mayDefer) {
            ScratchDir dir;
            const QString medium = dir.file("cd");
            for (const char *name : {"A.JPG", "B.JPG", "C.JPG"})
                writeFile(medium + "/PHOTO/" + name, QByteArray(name) + " bytes");
            TVirtualMediaDataSauce media;
            copyingInto(media, dir.file("site"));
            TOutcome outcome;
            media.AddVirtualMediaFile("\\PHOTO\\A.JPG", 1, medium, "11", "2024-01-31", mayDefer);
            c.spoil(medium + "/PHOTO/B.JPG");
            const qsizetype before = RunningInfo()->GetInfoList().size();
            try {
                outcome.returned = media.AddVirtualMediaFile("\\PHOTO\\B.JPG", 1, medium, "11", "2024-01-31", mayDefer);
                media.AddVirtualMediaFile("\\PHOTO\\C.JPG", 1, medium, "11", "2024-01-31", mayDefer);
                media.FinishCopies();
            } catch (const TQError &e) {
                outcome.failure = e.Message().replace(dir.path(), "{SCRATCH}");
            }
            outcome.logged = logLinesSince(before, dir);
            EXPECT_EQ(0, media.RemoveCopiesMade());
            outcome.left = filesBelow(dir.file("site"));
            EXPECT_FALSE(QFileInfo::exists(dir.file("site/00000"))); // its folders go too
            return outcome;
        };
        const TOutcome inlined = run(false);
        const TOutcome deferred = run(true);
        EXPECT_EQ("", inlined.returned);
        EXPECT_TRUE(deferred.returned.endsWith("/site/00000/PHOTO/B.JPG")) << deferred.returned.toStdString();
        EXPECT_TRUE(inlined.failure.startsWith(QString::fromUtf8("ファイルのコピーに失敗しました。\r\n")))
            << inlined.failure.toStdString();
        EXPECT_TRUE(inlined.failure.contains("{SCRATCH}/cd/PHOTO/B.JPG")) << inlined.failure.toStdString();
        EXPECT_EQ(inlined.failure, deferred.failure);
        ASSERT_EQ(1, inlined.logged.size());
        EXPECT_EQ(inlined.logged, deferred.logged);
        EXPECT_EQ(QStringList(), inlined.left);
        EXPECT_EQ(QStringList(), deferred.left);
    }
    ReleaseApplicationManagers();
}

TEST(TVirtualMediaDataSauce, AQueuedTargetIsTheCopyForALaterLookup)
{
    ScratchDir app;
    startApplication(app);

    ScratchDir dir;
    const QString medium = dir.file("cd");
    writeFile(medium + "/PHOTO/A.JPG", "a");
    writeFile(medium + "/PHOTO/B.JPG", "b");
    TVirtualMediaDataSauce media;
    copyingInto(media, dir.file("site"));
    media.AddVirtualMediaFile("\\PHOTO\\A.JPG", 1, medium, "1", "2024-01-31", true);
    const QString target = dir.file("site/00000/PHOTO/B.JPG");
    const qsizetype before = RunningInfo()->GetInfoList().size();
    ASSERT_EQ(target, media.AddVirtualMediaFile("\\PHOTO\\B.JPG", 1, medium, "1", "2024-01-31", true));
    EXPECT_TRUE(media.LastCopyMade());

    // Until the wait, whether or not the worker is done with it, the target is the copy
    // (found there, not made again), whatever the letter case of the lookup.
    EXPECT_EQ(target, media.MakeMediaFilePath("photo\\b.jpg", medium, 1));
    EXPECT_FALSE(media.LastCopyMade());
    EXPECT_EQ(target, media.AddVirtualMediaFile("\\PHOTO\\b.jpg", 1, medium, "1", "2024-01-31", true));
    EXPECT_FALSE(media.LastCopyMade());

    media.FinishCopies();
    EXPECT_EQ("yes", media.FindVirtualMediaNode("PHOTO\\B.JPG", 1, "\\").Item(0).GetAttribute("copy"));
    EXPECT_EQ("yes", media.FindVirtualMediaNode("PHOTO\\b.jpg", 1, "\\").Item(0).GetAttribute("copy"));
    EXPECT_TRUE(logLinesSince(before, dir).isEmpty());
    EXPECT_EQ("b", readFile(target));
    ReleaseApplicationManagers();
}

TEST(TVirtualMediaDataSauce, DestroyedWithQueuedCopiesItStopsItsThreads)
{
    ScratchDir dir;
    const QString medium = dir.file("cd");
    const QStringList paths = writeManyFiles(medium, 400);
    writeFile(medium + "/INDEX_C.XML", "<index/>");
    const int before = threadsOfThisProcess();
    ASSERT_GT(before, 0);
    {
        TVirtualMediaDataSauce media;
        copyingInto(media, dir.file("site"));
        media.AddVirtualMediaFile("\\INDEX_C.XML", 1, medium, "8", "2024-01-31", true);
        EXPECT_EQ(before, threadsOfThisProcess()); // no worker until a copy is left to one
        for (const QString &path : paths)
            media.AddVirtualMediaFile("\\" + path, 1, medium, "1", "2024-01-31", true);
        EXPECT_GT(threadsOfThisProcess(), before);
    }
    EXPECT_EQ(before, threadsOfThisProcess());
    // The copies not yet started were dropped; every file there is whole.
    for (const QString &file : filesBelow(dir.file("site/00000"))) {
        EXPECT_FALSE(file.contains(".korvel-copy-")) << file.toStdString();
        EXPECT_EQ(readFile(medium + "/" + file), readFile(dir.file("site/00000/" + file))) << file.toStdString();
    }
}

// --- Entry index -----------------------------------------------------------------------------

TEST(FoldedMediaName, EqualExactlyWhenQStringComparesEqualIgnoringCase)
{
    // Every code point against its upper, lower, title and folded forms.
    auto text = [](char32_t c) { return QString::fromUcs4(&c, 1); };
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (QChar::isSurrogate(c))
            continue;
        const QString s = text(c);
        for (char32_t d : {QChar::toUpper(c), QChar::toLower(c), QChar::toTitleCase(c), QChar::toCaseFolded(c)}) {
            const QString t = text(d);
            if ((FoldedMediaName(s) == FoldedMediaName(t)) != (s.compare(t, Qt::CaseInsensitive) == 0))
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);

    // Whole names, including non-BMP letters and lone surrogates.
    struct Case {
        QString a;
        QString b;
        bool equal;
    } cases[] = {
        {"PHOTO\\P0000001.JPG", "photo\\p0000001.jpg", true},
        {QString::fromUtf8("ＡＢＣ写真"), QString::fromUtf8("ａｂｃ写真"), true},
        {QString::fromUtf8("ΣΑΣ"), QString::fromUtf8("σας"), true},
        {QString::fromUtf8("straße"), "STRASSE", false},
        {QString::fromUtf8("\xF0\x90\x90\x80x"), QString::fromUtf8("\xF0\x90\x90\xA8X"), true},
        {QString(QChar(0xD801)), QString(QChar(0xD801)), true},
        {QString(QChar(0xDC00)) + "a", QString(QChar(0xDC28)) + "A", false},
        {"a", "a ", false},
        {"", QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a.toStdString() + " / " + c.b.toStdString());
        EXPECT_EQ(c.a.compare(c.b, Qt::CaseInsensitive) == 0, c.equal);
        EXPECT_EQ(FoldedMediaName(c.a) == FoldedMediaName(c.b), c.equal);
    }
}

TEST(TMediaEntryIndex, FindsWhatTheXPathStepAndTheCaseInsensitiveScanFind)
{
    TVirtualMediaDataSauce media;
    media.LoadFromXML(QString::fromUtf8(R"(<virtualmedia xmlns:p="urn:p"><media no="1">
        <a name="Pic" id="1"/><a name="pic" id="2"/><b name="pic" id="3"/><a id="4"/>
        <a name="PIC" id="5"><a name="x" id="6"/></a><p:a name="pic" id="7"/><a p:name="pic" id="8"/>
        <a name="a&quot;b'c" id="9"/><a name="" id="10"/><a name="ΣΑΣ" id="11"/><a name="σας" id="12"/>
        <x xmlns="urn:d"><a name="pic" id="13"/></x><c xmlns="urn:d"><a name="pic" id="14"/></c>
        </media></virtualmedia>)"));
    const TDomNode folder = media.DocumentElement().FirstChild();
    const TDomNode defaultNamespace = folder.ChildElements("x").value(0);
    ASSERT_FALSE(defaultNamespace.IsNull());
    auto ids = [](const QList<TDomNode> &nodes) {
        QStringList out;
        for (const TDomNode &n : nodes)
            out << n.GetAttribute("id");
        return out;
    };
    TMediaEntryIndex exact(TMediaEntryIndex::Exact);
    TMediaEntryIndex ignoringCase(TMediaEntryIndex::IgnoreCase);
    const QStringList names = {"pic", "PIC", "Pic", "pIC", "x", "a\"b'c", "", QString::fromUtf8("σας"), "none"};
    for (const TDomNode &parent : {folder, defaultNamespace}) {
        for (const QString &name : names) {
            SCOPED_TRACE(name.toStdString());
            // Exact: the XPath step a[@name=...], each folder read once however often it is asked.
            for (int round = 0; round < 2; ++round)
                EXPECT_EQ(ids(exact.Children(parent, name)),
                          ids(parent.SelectNodes("a[@name=" + XPathLiteral(name) + "]").Nodes()));
            // Ignoring case: the element children named "a" whose name compares equal ignoring case.
            QList<TDomNode> scanned;
            for (const TDomNode &child : parent.ChildElements("a"))
                if (child.HasAttribute("name") && child.GetAttribute("name").compare(name, Qt::CaseInsensitive) == 0)
                    scanned << child;
            EXPECT_EQ(ids(ignoringCase.Children(parent, name)), ids(scanned));
        }
    }
    EXPECT_EQ(ids(ignoringCase.Children(folder, "PIC")), (QStringList{"1", "2", "5"}));
    EXPECT_EQ(ids(exact.Children(folder, "pic")), QStringList{"2"});
    EXPECT_TRUE(exact.Children(TDomNode(), "pic").isEmpty());

    // The index shows the list as it was first read, until cleared.
    folder.SelectSingleNode("a[@id='2']").SetAttribute("name", "other");
    EXPECT_EQ(ids(exact.Children(folder, "pic")), QStringList{"2"});
    exact.Clear();
    EXPECT_TRUE(exact.Children(folder, "pic").isEmpty());
}
