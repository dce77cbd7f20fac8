// Reading a medium's folders: the entries a listing gives against what looking at each entry
// gives, and the local date of a file time.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "uTQMediumFolder.h"
#include "uTQOperationSystem.h"

using korvel::test::ScratchDir;
using korvel::test::writeFile;

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The entries of a folder as looking at each one with QFileInfo gives them (the same rules as
// ReadEntries, entry by entry).
std::vector<TMediumEntry> lookedAt(const QString &root, const QString &folder)
{
    std::vector<TMediumEntry> entries;
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &info : infos) {
        if (!TMediumFolder::IsSafeName(info.fileName()))
            continue;
        if (info.isSymLink() && (info.isDir() || !info.isFile() || !IsPathInside(root, info.filePath())))
            continue;
        if (!info.isDir() && !info.isFile())
            continue;
        TMediumEntry entry;
        entry.name = info.fileName();
        entry.nativePath = info.filePath();
        entry.isDir = info.isDir();
        entry.size = entry.isDir ? 0 : info.size();
        if (!entry.isDir)
            entry.lastWriteDate = info.lastModified().toString(QStringLiteral("yyyy-MM-dd"));
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const TMediumEntry &a, const TMediumEntry &b) {
        const int folded = a.name.compare(b.name, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a.name < b.name;
    });
    return entries;
}

void setTime(const QString &path, qint64 seconds, long nanoseconds = 0)
{
    const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                      {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

} // namespace

TEST(MediumFolder, ListedEntriesEqualThoseLookedAtOneByOne)
{
    ScratchDir dir;
    const QString root = dir.file("cd");
    ASSERT_TRUE(writeFile(root + "/PHOTO/P0000001.JPG", "jpeg"));
    ASSERT_TRUE(writeFile(root + "/PHOTO/p0000001.jpg", "lower"));
    ASSERT_TRUE(writeFile(root + "/PHOTO/.hidden", "h"));
    ASSERT_TRUE(writeFile(root + "/PHOTO/PIC/P2.JPG", "1234567"));
    ASSERT_TRUE(writeFile(root + "/PHOTO/日本語.JPG", ""));
    ASSERT_TRUE(writeFile(dir.file("outside.txt"), "out"));
    ASSERT_TRUE(writeFile(root + "/T/zero", ""));
    ASSERT_TRUE(writeFile(root + "/T/half-ms", ""));
    ASSERT_TRUE(writeFile(root + "/T/one-ms", ""));
    ASSERT_TRUE(writeFile(root + "/T/before", ""));
    ASSERT_TRUE(writeFile(root + "/T/y2038", ""));
    setTime(root + "/T/zero", 0);
    setTime(root + "/T/half-ms", 0, 500000);
    setTime(root + "/T/one-ms", 0, 1000000);
    setTime(root + "/T/before", -1, 999999999);
    setTime(root + "/T/y2038", 2147483648LL);
    setTime(root + "/PHOTO/P0000001.JPG", 0);
    setTime(root + "/PHOTO/p0000001.jpg", 1700000000);
    setTime(root + "/PHOTO/PIC/P2.JPG", -86400 * 400);
    ASSERT_EQ(::symlink("P0000001.JPG", native(root + "/PHOTO/in-link.jpg").constData()), 0);
    ASSERT_EQ(::symlink(native(dir.file("outside.txt")).constData(), native(root + "/PHOTO/out-link.jpg").constData()), 0);
    ASSERT_EQ(::symlink("PIC", native(root + "/PHOTO/folder-link").constData()), 0);
    ASSERT_EQ(::symlink("missing", native(root + "/PHOTO/broken-link").constData()), 0);
    ASSERT_EQ(::mkfifo(native(root + "/PHOTO/fifo").constData(), 0600), 0);
    setTime(root + "/PHOTO/in-link.jpg", 86400 * 3); // the link's own time is not the file's

    const TMediumFolder medium(root);
    for (const char *relative : {"", "PHOTO", "photo\\pic", "t"}) {
        const QString folder = medium.ResolveFolder(relative);
        ASSERT_FALSE(folder.isEmpty()) << relative;
        const std::vector<TMediumEntry> expected = lookedAt(root, folder);
        const std::vector<TMediumEntry> detailed = medium.ReadEntries(relative);
        std::vector<TMediumEntry> plain = medium.ReadEntries(relative, false);
        std::sort(plain.begin(), plain.end(), [](const TMediumEntry &a, const TMediumEntry &b) {
            const int folded = a.name.compare(b.name, Qt::CaseInsensitive);
            return folded != 0 ? folded < 0 : a.name < b.name;
        });
        ASSERT_EQ(detailed.size(), expected.size()) << relative;
        ASSERT_EQ(plain.size(), expected.size()) << relative;
        for (size_t i = 0; i < expected.size(); ++i) {
            const std::string at = std::string(relative) + " " + expected[i].name.toStdString();
            EXPECT_EQ(detailed[i].name, expected[i].name) << at;
            EXPECT_EQ(detailed[i].nativePath, expected[i].nativePath) << at;
            EXPECT_EQ(detailed[i].isDir, expected[i].isDir) << at;
            EXPECT_EQ(detailed[i].size, expected[i].size) << at;
            EXPECT_EQ(detailed[i].lastWriteDate, expected[i].lastWriteDate) << at;
            EXPECT_EQ(plain[i].name, expected[i].name) << at;
            EXPECT_EQ(plain[i].isDir, expected[i].isDir) << at;
        }
    }
    // The walk sees the plain files, the folder and the link inside; never the others.
    QStringList names;
    for (const TMediumEntry &e : medium.ReadEntries("PHOTO"))
        names << e.name;
    EXPECT_EQ(names, QStringList({".hidden", "in-link.jpg", "P0000001.JPG", "p0000001.jpg", "PIC", "日本語.JPG"}));
}

TEST(MediumFolder, LocalDateOfAFileTimeAsQDateTimeGivesIt)
{
    const QByteArray saved = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const qint64 times[] = {0,          1,          -1,         86399,       86400,      -86400LL * 365 * 30,
                            -86400LL * 365 * 75 - 3600 * 9, 954547200, 954554400, 962409600 + 3600 * 23 + 59 * 60,
                            1699999999, 2147483647, 2147483648LL, 4102444800LL, 253402300799LL};
    for (const char *zone : {"UTC", "Asia/Tokyo", "America/New_York", "Europe/London", "Australia/Lord_Howe",
                             "Pacific/Kiritimati"}) {
        qputenv("TZ", zone);
        ::tzset();
        for (const qint64 t : times)
            for (const qint64 ns : {qint64(0), qint64(999999999)})
                EXPECT_EQ(TMediumFolder::LocalDateText(t, ns),
                          t == 0 && ns == 0 ? QString()
                                            : QDateTime::fromMSecsSinceEpoch(t * 1000 + ns / 1000000, Qt::UTC)
                                                  .toLocalTime()
                                                  .toString(QStringLiteral("yyyy-MM-dd")))
                    << zone << " " << t << " " << ns;
    }
    if (hadZone)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    ::tzset();
}

// Names whose bytes are not UTF-8 (Shift_JIS from an archive unpacked here) are kept and marked
// with their bytes, even where a trail byte reads as "\"; valid names are not marked.
TEST(MediumFolder, NamesThatAreNotUtf8AreMarkedWithTheirBytes)
{
    ScratchDir dir;
    const QString root = dir.file("medium");
    QDir().mkpath(root);
    struct Case {
        QByteArray raw;
        bool marked;
        bool isDir;
    } const cases[] = {
        {QByteArray("\x8e\xca\x90\x5e.TXT"), true, false}, // 写真.TXT
        {QByteArray("\x95\x5c.JPG"), true, false},         // 表.JPG: the trail byte is "\"
        {QByteArray("\x83\x5c\x83\x74\x83\x67"), true, true}, // ソフト, a folder
        {QByteArray("\xff"), true, false},
        {QByteArray("写真.TXT"), false, false},
        {QByteArray("PLAIN.TXT"), false, false},
    };
    for (const Case &c : cases) {
        const QByteArray path = native(root) + '/' + c.raw;
        if (c.isDir)
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
        else {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "x", 1), 1);
            ::close(fd);
        }
    }
    const std::vector<TMediumEntry> entries = TMediumFolder(root).ReadEntries(QString());
    ASSERT_EQ(entries.size(), std::size(cases));
    EXPECT_EQ(TMediumFolder(root).ReadEntries(QString(), false).size(), std::size(cases));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw.toHex().toStdString());
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const TMediumEntry &e) {
            return (e.undecodableName.isEmpty() ? QFile::encodeName(e.name) : e.undecodableName) == c.raw;
        });
        ASSERT_NE(found, entries.end());
        EXPECT_EQ(!found->undecodableName.isEmpty(), c.marked);
        EXPECT_EQ(found->isDir, c.isDir);
    }
}

TEST(MediumFolder, ShownRawNameAndTheMessageThatStopsAnImport)
{
    struct Case {
        QByteArray raw;
        const char *shown;
    } const cases[] = {
        {QByteArray("\x8e\xca\x90\x5e.TXT"), "\\x8E\\xCA\\x90^.TXT"},
        {QByteArray("\x95\x5c.JPG"), "\\x95\\.JPG"},
        {QByteArray("\xe5\x86\x99\xff"), "\\xE5\\x86\\x99\\xFF"}, // 写 and a stray byte
        {QByteArray("a\x1b" "b"), "a\\x1Bb"},
        {QByteArray("\xe5\x86"), "\\xE5\\x86"}, // a cut sequence
        {QByteArray("\xc0\xaf"), "\\xC0\\xAF"}, // an overlong "/"
    };
    for (const Case &c : cases)
        EXPECT_EQ(TMediumFolder::ShownRawName(c.raw), QString::fromUtf8(c.shown)) << c.raw.toHex().toStdString();

    TMediumEntry entry;
    entry.undecodableName = QByteArray("\x8e\xca\x90\x5e.TXT");
    entry.name = QFile::decodeName(entry.undecodableName);
    entry.nativePath = QStringLiteral("/media/cd/PHOTO/") + entry.name;
    const QString message = TMediumFolder::UndecodableNameMessage(entry);
    EXPECT_TRUE(message.contains(QString::fromUtf8("[/media/cd/PHOTO/\\x8E\\xCA\\x90^.TXT]"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8("写真.TXT"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QChar::ReplacementCharacter));
    // Bytes Shift_JIS cannot read either: no reading is offered.
    entry.undecodableName = QByteArray("\xff\xfe");
    EXPECT_FALSE(TMediumFolder::UndecodableNameMessage(entry).contains(QString::fromUtf8("Shift_JIS")));
}

namespace {

// A medium with letter-case twin folders, empty folders, a deep file and links out and in.
struct TwinMedium {
    ScratchDir dir;
    QString root() const { return dir.file("medium"); }
    TwinMedium()
    {
        writeFile(root() + "/PHOTO/PIC/P1.JPG", "1");
        writeFile(root() + "/PHOTO/pic/p1.jpg", "2");
        writeFile(root() + "/photo/PIC/P2.JPG", "3");
        QDir().mkpath(root() + "/PHOTO/Pic");
        QDir().mkpath(root() + "/EMPTY/A/B");
        writeFile(root() + "/DEEP/A/B/C/F.TXT", "4");
        writeFile(dir.file("outside/O.TXT"), "5");
        QFile::link(dir.file("outside/O.TXT"), root() + "/OUT.TXT");
        QFile::link(dir.file("outside"), root() + "/OUTDIR");
        QFile::link(root() + "/DEEP", root() + "/INDIR");
    }
};

} // namespace

TEST(MediumFolder, FolderTwinsTheResolvedPathFirstThenEveryOtherCase)
{
    TwinMedium m;
    const TMediumFolder medium(m.root());
    struct {
        const char *relative;
        QStringList twins;
    } const cases[] = {
        {"PHOTO\\PIC", {"PHOTO\\PIC", "PHOTO\\Pic", "PHOTO\\pic", "photo\\PIC"}},
        {"photo\\pic", {"photo\\PIC", "PHOTO\\pic", "PHOTO\\PIC", "PHOTO\\Pic"}},
        {"EMPTY", {"EMPTY"}},
        {"NONE\\PIC", {}},
        {"", {""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(medium.FolderTwins(QString::fromUtf8(c.relative)), c.twins);
    }
    EXPECT_EQ(medium.FolderTwins("PHOTO\\PIC", 2).size(), 2);
}

TEST(MediumFolder, HoldsAnyFileAndTheLinksLeavingTheMedium)
{
    TwinMedium m;
    const TMediumFolder medium(m.root());
    EXPECT_TRUE(medium.HoldsAnyFile());
    EXPECT_TRUE(medium.HoldsAnyFile("DEEP"));
    EXPECT_TRUE(medium.HoldsAnyFile("PHOTO\\pic"));
    EXPECT_FALSE(medium.HoldsAnyFile("PHOTO\\Pic"));
    EXPECT_FALSE(medium.HoldsAnyFile("EMPTY"));
    EXPECT_FALSE(medium.HoldsAnyFile("NONE"));

    // The links off the medium are named; the link to a folder of the medium is only left out.
    QStringList leaving;
    std::vector<TMediumEntry> entries = medium.ReadEntries(QString(), true, &leaving);
    leaving.sort();
    EXPECT_EQ(leaving, QStringList({m.root() + "/OUT.TXT", m.root() + "/OUTDIR"}));
    for (const TMediumEntry &e : entries)
        EXPECT_TRUE(e.name != "OUT.TXT" && e.name != "OUTDIR" && e.name != "INDIR") << e.name.toStdString();
}

TEST(MediumFolder, SiteOverlapIsTheSiteTheDataLocationAboveItOrAFolderOfIt)
{
    ScratchDir dir;
    QDir().mkpath(dir.file("data/00001/00000/DOCS"));
    QDir().mkpath(dir.file("data/00002"));
    QDir().mkpath(dir.file("delivery"));
    QFile::link(dir.file("data"), dir.file("data-link"));
    const QString site = dir.file("data/00001");
    struct {
        const char *medium;
        bool overlaps;
    } const cases[] = {
        {"data/00001", true},           {"data", true},  {".", true}, {"data/00001/00000/DOCS", true},
        {"data-link", true},            {"data/00002", false}, {"delivery", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.medium);
        const QString medium = QDir::cleanPath(dir.file(QString::fromUtf8(c.medium)));
        const QString message = TMediumFolder(medium).SiteOverlapMessage(site);
        EXPECT_EQ(!message.isEmpty(), c.overlaps) << message.toStdString();
        if (c.overlaps) {
            EXPECT_TRUE(message.endsWith("\r\n[" + medium + "]")) << message.toStdString();
        }
    }
    EXPECT_TRUE(TMediumFolder(dir.file("data")).SiteOverlapMessage(QString()).isEmpty());
}
