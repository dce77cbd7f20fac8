// Reading a medium's folders: the entries a listing gives against what looking at each entry
// gives, and the local date of a file time.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MountedDisk.h"
#include "TestSupport.h"
#include "uTQMediumFolder.h"
#include "uTQOperationSystem.h"

using korvel::test::ScratchDir;
using korvel::test::UnprivilegedScope;
using korvel::test::writeFile;

namespace {

// Turns a path into the bytes the file system uses (QFile::encodeName), so the POSIX calls below
// get the same bytes Qt would pass.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The entries of a folder as looking at each one with QFileInfo gives them (the same rules as
// ReadEntries, entry by entry).
std::vector<TMediumEntry> lookedAt(const QString &root, const QString &folder)
{
    // Builds the expected listing independently of ReadEntries, so that the two can be compared
    // entry by entry.
    std::vector<TMediumEntry> entries;
    // Hidden and System bring in dot files, fifos and broken links so the filters below must
    // reject them. NoDotAndDotDot drops "." and "..". Unsorted is used because the order is set by
    // the sort at the end.
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &info : infos) {
        // Names that IsSafeName rejects never become entries, just as ReadEntries skips them.
        if (!TMediumFolder::IsSafeName(info.fileName()))
            continue;
        // Links are entries of what they lead to while that lies on the medium.
        if (info.isSymLink() && ((!info.isDir() && !info.isFile()) || !IsPathInside(root, info.filePath())))
            continue;
        // For a link, isDir and isFile describe its target, so a link to a file or a folder passes
        // here. A fifo, a socket or a broken link does not.
        if (!info.isDir() && !info.isFile())
            continue;
        TMediumEntry entry;
        entry.name = info.fileName();
        entry.nativePath = info.filePath();
        entry.isDir = info.isDir();
        // Folders always carry size 0 and no date; only files get both.
        entry.size = entry.isDir ? 0 : info.size();
        if (!entry.isDir)
            entry.lastWriteDate = info.lastModified().toString(QStringLiteral("yyyy-MM-dd"));
        entries.push_back(entry);
    }
    // Orders names ignoring case first, then breaks ties by exact UTF-16 comparison.
    // "P0000001.JPG" comes before "p0000001.jpg" because 'P' (0x50) is less than 'p' (0x70).
    // ReadEntries must give this same order, since the test compares by index.
    std::sort(entries.begin(), entries.end(), [](const TMediumEntry &a, const TMediumEntry &b) {
        const int folded = a.name.compare(b.name, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a.name < b.name;
    });
    return entries;
}

// Sets both the access and the modification time to the same instant. AT_SYMLINK_NOFOLLOW changes
// a link's own times, not its target's. A failed ASSERT here only leaves this helper, not the
// test.
void setTime(const QString &path, qint64 seconds, long nanoseconds = 0)
{
    const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                      {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

} // namespace

TEST(MediumFolder, ListedEntriesEqualThoseLookedAtOneByOne)
{
    // ScratchDir provides a fresh folder. The medium is its "cd" sub-folder, so outside.txt lies
    // beside the medium, not on it.
    ScratchDir dir;
    const QString root = dir.file("cd");
    ASSERT_TRUE(writeFile(root + "/PHOTO/P0000001.JPG", "jpeg"));
    ASSERT_TRUE(writeFile(root + "/PHOTO/p0000001.jpg", "lower"));
    ASSERT_TRUE(writeFile(root + "/PHOTO/.hidden", "h"));
    ASSERT_TRUE(writeFile(root + "/PHOTO/PIC/P2.JPG", "1234567"));
    // An empty file with a name beyond ASCII, to check that decoding a name does not change it.
    ASSERT_TRUE(writeFile(root + "/PHOTO/日本語.JPG", ""));
    ASSERT_TRUE(writeFile(dir.file("outside.txt"), "out"));
    ASSERT_TRUE(writeFile(root + "/T/zero", ""));
    ASSERT_TRUE(writeFile(root + "/T/half-ms", ""));
    ASSERT_TRUE(writeFile(root + "/T/one-ms", ""));
    ASSERT_TRUE(writeFile(root + "/T/before", ""));
    ASSERT_TRUE(writeFile(root + "/T/y2038", ""));
    // Signs that sort between the upper- and the lower-case letters, and a name beyond ASCII.
    for (const char *name : {"_under", "[bracket]", "Zed", "zed", "`tick", "~tilde", "Äpfel", "a"})
        ASSERT_TRUE(writeFile(root + "/T/" + QString::fromUtf8(name), ""));
    setTime(root + "/T/zero", 0);
    // 500000 ns is half a millisecond past the epoch.
    setTime(root + "/T/half-ms", 0, 500000);
    setTime(root + "/T/one-ms", 0, 1000000);
    // -1 s plus 999999999 ns is one nanosecond before the epoch, which falls on the previous UTC
    // day.
    setTime(root + "/T/before", -1, 999999999);
    // 2147483648 is one past the largest value a signed 32-bit integer holds.
    setTime(root + "/T/y2038", 2147483648LL);
    setTime(root + "/PHOTO/P0000001.JPG", 0);
    setTime(root + "/PHOTO/p0000001.jpg", 1700000000);
    // -86400 * 400 is 34,560,000 seconds, that is 400 days before the epoch.
    setTime(root + "/PHOTO/PIC/P2.JPG", -86400 * 400);
    // A relative target is resolved against PHOTO, so this link leads to a file on the medium.
    ASSERT_EQ(::symlink("P0000001.JPG", native(root + "/PHOTO/in-link.jpg").constData()), 0);
    // An absolute target outside the root: the listing must leave this link out.
    ASSERT_EQ(::symlink(native(dir.file("outside.txt")).constData(), native(root + "/PHOTO/out-link.jpg").constData()), 0);
    ASSERT_EQ(::symlink("PIC", native(root + "/PHOTO/folder-link").constData()), 0);
    ASSERT_EQ(::symlink("missing", native(root + "/PHOTO/broken-link").constData()), 0);
    // A fifo is neither a file nor a folder, so both listings must skip it.
    ASSERT_EQ(::mkfifo(native(root + "/PHOTO/fifo").constData(), 0600), 0);
    // The link gets a time different from its target's, so a date read from the link itself would
    // not match.
    setTime(root + "/PHOTO/in-link.jpg", 86400 * 3); // the link's own time is not the file's

    const TMediumFolder medium(root);
    // Relative folders use '\\' as separator and need not match the case on disk. "" is the root,
    // and "photo\\pic" and "t" must resolve to PHOTO/PIC and T.
    for (const char *relative : {"", "PHOTO", "photo\\pic", "t"}) {
        const QString folder = medium.ResolveFolder(relative);
        ASSERT_FALSE(folder.isEmpty()) << relative;
        // The expected entries are taken from the folder the medium resolved, so any mistake in
        // resolving shows up in the assert above, not here.
        const std::vector<TMediumEntry> expected = lookedAt(root, folder);
        const std::vector<TMediumEntry> detailed = medium.ReadEntries(relative);
        // Passing false as the second argument gives a listing with no guaranteed order. It is
        // sorted with the same rule as lookedAt before comparing, and only name and isDir are
        // checked for it.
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
    // The walk sees the plain files, the folder and the links inside; never the others.
    QStringList names;
    for (const TMediumEntry &e : medium.ReadEntries("PHOTO"))
        names << e.name;
    // out-link.jpg (target off the medium), broken-link and fifo are missing. .hidden sorts first
    // because '.' is 0x2E. 日本語.JPG sorts last because its characters lie beyond ASCII.
    EXPECT_EQ(names, QStringList({".hidden", "folder-link", "in-link.jpg", "P0000001.JPG", "p0000001.jpg", "PIC",
                                  "日本語.JPG"}));
}

TEST(MediumFolder, LocalDateOfAFileTimeAsQDateTimeGivesIt)
{
    // The caller's TZ is saved. hadZone tells an unset TZ apart from an empty one, so the end of
    // the test can restore either.
    const QByteArray saved = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const qint64 times[] = {0,          1,          -1,         86399,       86400,      -86400LL * 365 * 30,
                            -86400LL * 365 * 75 - 3600 * 9, 954547200, 954554400, 962409600 + 3600 * 23 + 59 * 60,
                            1699999999, 2147483647, 2147483648LL, 4102444800LL, 253402300799LL};
    for (const char *zone : {"UTC", "Asia/Tokyo", "America/New_York", "Europe/London", "Australia/Lord_Howe",
                             "Pacific/Kiritimati"}) {
        // tzset makes the C library re-read TZ, so local-time conversions in both LocalDateText
        // and Qt use the new zone.
        qputenv("TZ", zone);
        ::tzset();
        // With ns = 999999999, the reference adds 999 ms. For t = -1 that gives -1 ms, still the
        // day before the epoch in UTC, so the nanoseconds must not be rounded up into the next
        // second.
        for (const qint64 t : times)
            for (const qint64 ns : {qint64(0), qint64(999999999)})
                EXPECT_EQ(TMediumFolder::LocalDateText(t, ns),
                          t == 0 && ns == 0 ? QString()
                                            : QDateTime::fromMSecsSinceEpoch(t * 1000 + ns / 1000000, Qt::UTC)
                                                  .toLocalTime()
                                                  .toString(QStringLiteral("yyyy-MM-dd")))
                    << zone << " " << t << " " << ns;
    }
    // EXPECT_EQ does not leave the test on failure, so the original zone is always restored here.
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
    // The folder is named "medium" inside the scratch folder, and the raw names are created
    // directly in it.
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
    // The names are created with raw bytes through POSIX calls, since a QString cannot carry bytes
    // that are not valid in the file system's encoding.
    for (const Case &c : cases) {
        const QByteArray path = native(root) + '/' + c.raw;
        if (c.isDir)
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
        else {
            // Each file gets one byte, so none of them is empty.
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "x", 1), 1);
            ::close(fd);
        }
    }
    const std::vector<TMediumEntry> entries = TMediumFolder(root).ReadEntries(QString());
    // No raw name is dropped: every case, marked or not, must be an entry of both listings.
    ASSERT_EQ(entries.size(), std::size(cases));
    EXPECT_EQ(TMediumFolder(root).ReadEntries(QString(), false).size(), std::size(cases));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw.toHex().toStdString());
        // Marked entries are matched by their kept bytes and unmarked ones by the bytes their name
        // encodes to. A case is found only if the right one of the two holds its exact bytes.
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const TMediumEntry &e) {
            return (e.undecodableName.isEmpty() ? QFile::encodeName(e.name) : e.undecodableName) == c.raw;
        });
        ASSERT_NE(found, entries.end());
        // An entry counts as marked exactly when undecodableName is not empty.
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
    // Expected texts show each byte not kept as plain ASCII as an upper-case \xHH. Printable ASCII
    // bytes stay as they are, even one that follows a lead byte ('\\', '^'). A control byte such
    // as 0x1B is escaped. Once a name fails, the bytes that would form a valid UTF-8 character are
    // escaped too.
    for (const Case &c : cases)
        EXPECT_EQ(TMediumFolder::ShownRawName(c.raw), QString::fromUtf8(c.shown)) << c.raw.toHex().toStdString();

    TMediumEntry entry;
    entry.undecodableName = QByteArray("\x8e\xca\x90\x5e.TXT");
    // The entry is built as a listing would fill it. name and nativePath hold the decoded text,
    // while the raw bytes sit in undecodableName.
    entry.name = QFile::decodeName(entry.undecodableName);
    entry.nativePath = QStringLiteral("/media/cd/PHOTO/") + entry.name;
    const QString message = TMediumFolder::UndecodableNameMessage(entry);
    // The bracketed path shows the last part as escaped raw bytes, not the decoded name held in
    // nativePath. So the message rebuilds that part from undecodableName.
    EXPECT_TRUE(message.contains(QString::fromUtf8("[/media/cd/PHOTO/\\x8E\\xCA\\x90^.TXT]"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8("写真.TXT"))) << message.toStdString();
    // U+FFFD would mean a decoded name was shown as is. The message must not contain it.
    EXPECT_FALSE(message.contains(QChar::ReplacementCharacter));
    // Bytes Shift_JIS cannot read either: no reading is offered.
    entry.undecodableName = QByteArray("\xff\xfe");
    EXPECT_FALSE(TMediumFolder::UndecodableNameMessage(entry).contains(QString::fromUtf8("Shift_JIS")));
}

namespace {

// A medium with letter-case twin folders, empty folders, a deep file and links out and in.
struct TwinMedium {
    // ScratchDir owns the folder and removes it with the object. The medium sits in its "medium"
    // sub-folder, beside "outside".
    ScratchDir dir;
    QString root() const { return dir.file("medium"); }
    // PHOTO holds three case twins (PIC, pic, and Pic, which is empty), and a separate photo holds
    // PIC. OUT.TXT and OUTDIR lead off the medium and INDIR leads to DEEP on it. QFile::link gives
    // these links absolute targets. The return values of writeFile are not checked here.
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

// FolderTwins lists every folder whose path matches the given one ignoring case, with the resolved
// one first.
TEST(MediumFolder, FolderTwinsTheResolvedPathFirstThenEveryOtherCase)
{
    TwinMedium m;
    const TMediumFolder medium(m.root());
    // For "photo\\pic", photo exists exactly and holds only PIC, so "photo\\PIC" is resolved and
    // comes first. The cases pin the exact order of the rest.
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
        // A relative path with no match gives an empty list, and "" gives the root alone.
        EXPECT_EQ(medium.FolderTwins(QString::fromUtf8(c.relative)), c.twins);
    }
    // The second argument caps the number of twins returned. Here 2 of the 4 are kept.
    EXPECT_EQ(medium.FolderTwins("PHOTO\\PIC", 2).size(), 2);
}

TEST(MediumFolder, HoldsAnyFileAndTheLinksLeavingTheMedium)
{
    TwinMedium m;
    const TMediumFolder medium(m.root());
    // The root holds files below it, so HoldsAnyFile looks through sub-folders, not only the
    // folder itself.
    EXPECT_TRUE(medium.HoldsAnyFile());
    EXPECT_TRUE(medium.HoldsAnyFile("DEEP"));
    EXPECT_TRUE(medium.HoldsAnyFile("PHOTO\\pic"));
    // PHOTO\\Pic resolves to the empty exact-case folder. The files of its twins pic and PIC do
    // not count for it.
    EXPECT_FALSE(medium.HoldsAnyFile("PHOTO\\Pic"));
    // EMPTY holds folders A/B but no file, and folders alone do not count.
    EXPECT_FALSE(medium.HoldsAnyFile("EMPTY"));
    // A folder that does not exist gives false rather than an error.
    EXPECT_FALSE(medium.HoldsAnyFile("NONE"));

    // The links off the medium are named and left out; the link to a folder of the medium is a
    // folder of it.
    QStringList leaving;
    // The third argument collects the full paths of links whose targets lie off the medium. Its
    // order is not relied on, hence the sort.
    std::vector<TMediumEntry> entries = medium.ReadEntries(QString(), true, &leaving);
    leaving.sort();
    EXPECT_EQ(leaving, QStringList({m.root() + "/OUT.TXT", m.root() + "/OUTDIR"}));
    QStringList folders;
    for (const TMediumEntry &e : entries) {
        EXPECT_TRUE(e.name != "OUT.TXT" && e.name != "OUTDIR") << e.name.toStdString();
        if (e.isDir)
            folders << e.name;
    }
    // INDIR leads to DEEP on the medium and is listed as a folder. "PHOTO" precedes "photo" by the
    // exact-comparison tie-break.
    EXPECT_EQ(folders, QStringList({"DEEP", "EMPTY", "INDIR", "PHOTO", "photo"}));
    // HoldsAnyFile follows INDIR into DEEP and finds F.TXT there.
    EXPECT_TRUE(medium.HoldsAnyFile("INDIR"));
}

TEST(MediumFolder, SiteOverlapIsTheSiteTheDataLocationAboveItOrAFolderOfIt)
{
    ScratchDir dir;
    QDir().mkpath(dir.file("data/00001/00000/DOCS"));
    QDir().mkpath(dir.file("data/00002"));
    QDir().mkpath(dir.file("delivery"));
    QFile::link(dir.file("data"), dir.file("data-link"));
    // The site is data/00001. A medium overlaps it when it is the site, any folder above it, any
    // folder inside it, or a link leading to one of those.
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
        // cleanPath turns the "." case into the scratch folder itself, which lies above the site.
        const QString medium = QDir::cleanPath(dir.file(QString::fromUtf8(c.medium)));
        const QString message = TMediumFolder(medium).SiteOverlapMessage(site);
        EXPECT_EQ(!message.isEmpty(), c.overlaps) << message.toStdString();
        if (c.overlaps) {
            // A non-empty message ends with CRLF and the medium path in brackets.
            EXPECT_TRUE(message.endsWith("\r\n[" + medium + "]")) << message.toStdString();
        }
    }
    // An empty site never overlaps.
    EXPECT_TRUE(TMediumFolder(dir.file("data")).SiteOverlapMessage(QString()).isEmpty());
}

// --- folder links, the file system's own folders, what cannot be looked at -------------------

namespace {

// Every file below the folder at `relative`, walked as the import walks: stored paths, marked
// " (link)" when the copy is to open the file where a link leads.
QStringList walkAll(const TMediumFolder &medium, const QString &relative = QString(), int depth = 0)
{
    // Collects file paths in ReadEntries order, descending into each folder entry.
    QStringList files;
    for (const TMediumEntry &e : medium.ReadEntries(relative)) {
        // Paths are joined with '\\', the form ReadEntries and ResolveFolder take.
        const QString path = relative.isEmpty() ? e.name : relative + "\\" + e.name;
        // A file gets " (link)" when walked.viaLink is set. Once depth reaches
        // kMaxMediumWalkDepth, folders are not entered and add nothing.
        if (!e.isDir)
            files << path + (e.walked.viaLink ? " (link)" : "");
        else if (depth < kMaxMediumWalkDepth)
            files << walkAll(medium, path, depth + 1);
    }
    return files;
}

// The message of the TQError `run` raises; "" when it raises none.
QString raised(const std::function<void()> &run)
{
    // Only TQError is caught, so any other exception still fails the test. A clean run gives an
    // empty string.
    try {
        run();
    } catch (const TQError &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

TEST(MediumFolder, AFolderLinkOfTheMediumIsWalkedAsTheFolderItLeadsToAndItsFilesOpen)
{
    ScratchDir dir;
    const QString root = dir.file("cd");
    ASSERT_TRUE(writeFile(root + "/PIC_REAL/P1.JPG", "photo"));
    ASSERT_TRUE(writeFile(root + "/PHOTO/PHOTO.XML", "x"));
    // A relative link and an absolute one (next line) both lead to PIC_REAL, which lies on the
    // medium.
    ASSERT_EQ(::symlink("../PIC_REAL", native(root + "/PHOTO/PIC").constData()), 0);
    ASSERT_EQ(::symlink(native(root + "/PIC_REAL").constData(), native(root + "/PHOTO/ABS").constData()), 0);
    const TMediumFolder medium(root);
    // Both links are walked as folders and their file is marked as reached through a link.
    // PHOTO.XML is not, since no link lies on its path.
    EXPECT_EQ(walkAll(medium, "PHOTO"),
              QStringList({"PHOTO\\ABS\\P1.JPG (link)", "PHOTO\\PHOTO.XML", "PHOTO\\PIC\\P1.JPG (link)"}));
    // The resolved folder keeps the link's own path, not PIC_REAL, and the case follows the disk,
    // not the request.
    EXPECT_EQ(medium.ResolveFolder("photo\\pic"), root + "/PHOTO/PIC");
    // ResolveFile maps each part ignoring case, giving the on-disk names through the link.
    EXPECT_EQ(medium.ResolveFile("photo\\pic\\p1.jpg"), root + "/PHOTO/PIC/P1.JPG");
    // The copy opens the file where the link leads, beneath the root, as the walk saw it.
    for (const char *folder : {"PHOTO\\PIC", "PHOTO\\ABS"}) {
        SCOPED_TRACE(folder);
        const std::vector<TMediumEntry> entries = medium.ReadEntries(folder);
        ASSERT_EQ(entries.size(), 1u);
        // OpenWalkedFile takes the root, the entry's path and the walk information, and opens the
        // file the link leads to.
        const int fd = OpenWalkedFile(root, entries[0].nativePath, entries[0].walked);
        // The buffer is zeroed and larger than the 5 bytes read, so QByteArray(bytes) stops at the
        // NUL right after "photo".
        char bytes[16] = {};
        EXPECT_EQ(::read(fd, bytes, sizeof bytes), 5);
        ::close(fd);
        EXPECT_EQ(QByteArray(bytes), QByteArray("photo"));
    }
}

TEST(MediumFolder, AFolderLinkThatLeadsBackToAFolderOnTheWayStopsTheWalkNamingIt)
{
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> links; // link below the root, target
        const char *named;                                       // the link the error names
    } const cases[] = {
        {"to the folder holding it", {{"A/SELF", "."}}, "A/SELF"},
        {"to a folder above it", {{"A/B/UP", ".."}}, "A/B/UP"},
        {"to the root, absolute", {{"A/TOP", "@"}}, "A/TOP"},
        {"two folders leading to each other", {{"A/L", "../B"}, {"B/L", "../A"}}, "A/L/L"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const QString root = dir.file("cd");
        ASSERT_TRUE(writeFile(root + "/A/B/F.TXT", "f"));
        ASSERT_TRUE(writeFile(root + "/B/G.TXT", "g"));
        for (const auto &[link, target] : c.links) {
            // "@" is replaced by the root's own path as bytes, which gives an absolute link to the
            // root.
            const QByteArray to = QByteArray(target) == "@" ? native(root) : QByteArray(target);
            ASSERT_EQ(::symlink(to.constData(), native(root + "/" + link).constData()), 0);
        }
        const QString error = raised([&] { walkAll(TMediumFolder(root)); });
        EXPECT_TRUE(error.contains(QString::fromUtf8("そのリンク自身を含むフォルダを指すフォルダへのリンクが有るため取り込めません。")))
            << error.toStdString();
        EXPECT_TRUE(error.contains("[" + root + "/" + c.named + "]")) << error.toStdString();
    }
}

// Each folder is the file system's own only on the types of file system that make it.
TEST(MediumFolder, TheFileSystemsOwnFoldersByTheTypeOfFileSystem)
{
    struct {
        const char *name;
        std::vector<const char *> own;  // types it is left out on
        std::vector<const char *> kept; // types it is kept on
    } const cases[] = {
        {"lost+found", {"ext2", "ext3", "ext4"}, {"tmpfs", "vfat", "xfs", "btrfs", "iso9660", "fuse.sshfs", ""}},
        {"LOST+FOUND", {}, {"ext4", "vfat"}},
        {"lost+found2", {}, {"ext4"}},
        {"$RECYCLE.BIN", {"vfat", "exfat", "ntfs", "ntfs3", "fuseblk"}, {"ext4", "tmpfs", "iso9660", "udf"}},
        {"$Recycle.Bin", {"ntfs3"}, {"ext4"}},
        {"RECYCLED", {"vfat", "msdos"}, {"ext4", "tmpfs", "udf"}},
        {"Recycler", {"vfat", "fuseblk"}, {"ext4", "tmpfs"}},
        {"System Volume Information", {"vfat", "exfat", "ntfs"}, {"ext4", "iso9660"}},
        {"FOUND.000", {"vfat", "exfat", "ntfs3"}, {"ext4", "tmpfs", "iso9660"}},
        {"found.123", {"vfat"}, {"ext4"}},
        {"FOUND.0001", {}, {"vfat"}},
        {"FOUND.00A", {}, {"vfat"}},
        {".Trashes", {"vfat", "exfat", "hfsplus"}, {"ext4", "tmpfs", "ntfs3"}},
        {".Spotlight-V100", {"hfsplus", "exfat"}, {"ext4"}},
        {".fseventsd", {"vfat"}, {"tmpfs"}},
        {".Trash-1000", {"ext4", "vfat", "exfat", "ntfs3", "fuseblk", "btrfs", "xfs"}, {"tmpfs", "iso9660", "udf", "squashfs"}},
        {".Trash", {"ext4", "vfat"}, {"tmpfs"}},
        {".Trash-", {}, {"ext4", "vfat"}},
        {".Trash-10x", {}, {"ext4", "vfat"}},
        {"PHOTO", {}, {"ext4", "vfat", "ntfs", "tmpfs"}},
    };
    for (const auto &c : cases) {
        for (const char *type : c.own)
            EXPECT_TRUE(TMediumFolder::IsFileSystemOwnFolderName(QString::fromUtf8(c.name), QString::fromUtf8(type)))
                << c.name << " on " << type;
        for (const char *type : c.kept)
            EXPECT_FALSE(TMediumFolder::IsFileSystemOwnFolderName(QString::fromUtf8(c.name), QString::fromUtf8(type)))
                << c.name << " on " << type;
    }
}

namespace {

// A tmpfs mounted on a folder for the life of the object.
struct TMountedTmpfs {
    // The folder where the tmpfs is mounted, whether or not mounting succeeded.
    QString at;
    bool mounted = false;
    // The strerror text when mount failed, used for the skip message.
    QString reason;
    explicit TMountedTmpfs(const QString &folder) : at(folder)
    {
        QDir().mkpath(folder);
        // A small tmpfs (4 MiB) whose root is mode 0755, so an unprivileged user can read it.
        mounted = ::mount("tmpfs", native(folder).constData(), "tmpfs", 0, "size=4m,mode=0755") == 0;
        if (!mounted)
            reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TMountedTmpfs()
    {
        // MNT_DETACH unmounts even while the mount is busy, so a failing test does not leave it
        // behind.
        if (mounted)
            ::umount2(native(at).constData(), MNT_DETACH);
    }
};

// Takes the list by value and returns it sorted, for comparisons that ignore walk order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// The file system's own folders are left out only at the root of a mount that shows the file
// system's own root, and only on a type of file system that makes them: ext4's lost+found and a
// desktop trash there, never Windows' or macOS's folders on ext4, nothing on a tmpfs, nothing in a
// bind mount of a sub-folder. An ordinary user walks: a folder not left out that it cannot read
// would stop the walk.
TEST(MediumFolder, TheFileSystemsOwnFoldersAreLeftOutOnlyAtTheRootOfAFileSystemThatMakesThemAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting file systems and reading as another user need root";
    ScratchDir dir;
    // Other users must be able to pass through the scratch folder to reach the mounts.
    ASSERT_EQ(::chmod(native(dir.path()).constData(), 0755), 0);
    korvel::test::MountedExt4 disk(dir.file("disk.img"), dir.file("disk"));
    if (!disk.mounted)
        GTEST_SKIP() << disk.reason.toStdString();
    TMountedTmpfs ram(dir.file("ram"));
    if (!ram.mounted)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << ram.reason.toStdString();
    // The ext4 image has a lost+found at its root, which this test needs to leave out.
    ASSERT_TRUE(QFileInfo(disk.at + "/lost+found").isDir());
    // These files must be walked on every root: names that are own folders on other types are kept
    // on ext4 and tmpfs, and lost+found and .Trash-1000 below the root (in SUB) are kept.
    const QStringList delivered{".Trashes\\501\\T.JPG",  "FOUND.000\\FILE0000.CHK",     "PHOTO\\P1.JPG",
                                "RECYCLED\\R.JPG",        "Recycler\\S.JPG",            "SUB\\.Trash-1000\\files\\K.JPG",
                                "SUB\\lost+found\\KEPT.TXT"};
    for (const QString &root : {disk.at, ram.at}) {
        for (const QString &file : delivered)
            ASSERT_TRUE(writeFile(root + "/" + QString(file).replace('\\', '/'), "delivered"));
        // A trash at the root is left out on ext4 but kept on tmpfs (compare the expected lists
        // below).
        ASSERT_TRUE(writeFile(root + "/.Trash-1000/files/OLD.JPG", "deleted"));
    }
    // A tmpfs has no lost+found of its own, so this one is ordinary delivered content.
    ASSERT_TRUE(writeFile(ram.at + "/lost+found/L.TXT", "a tmpfs makes none"));
    QProcess::execute("chmod", {"-R", "a+rX", disk.at, ram.at});
    // Only root can read the ext4 lost+found. If the walk did not leave it out as an ordinary
    // user, it would raise.
    ASSERT_EQ(::chmod(native(disk.at + "/lost+found").constData(), 0700), 0);
    korvel::test::BindMount bound(disk.at + "/SUB", dir.file("bound"));
    korvel::test::BindMount whole(disk.at, dir.file("whole"));
    ASSERT_TRUE(bound.mounted && whole.mounted);

    struct {
        QString folder;
        const char *type;
    } const mounts[] = {{disk.at, "ext4"}, {whole.at, "ext4"},     {ram.at, "tmpfs"},
                        {bound.at, ""},    {disk.at + "/SUB", ""}, {disk.at + "/PHOTO", ""}};
    for (const auto &m : mounts) {
        EXPECT_EQ(TMediumFolder::MountRootType(m.folder), QString::fromUtf8(m.type)) << m.folder.toStdString();
        // IsMountRoot is true only where a type is given, so the bind mount of SUB counts as no
        // mount root.
        EXPECT_EQ(TMediumFolder::IsMountRoot(m.folder), *m.type != 0) << m.folder.toStdString();
    }

    {
        // Privileges are dropped only for this block. The chmod after it still runs as root.
        UnprivilegedScope user;
        if (!user.active())
            GTEST_SKIP() << "the rights of an ordinary user could not be taken";
        EXPECT_EQ(sorted(walkAll(TMediumFolder(disk.at))), sorted(delivered));
        EXPECT_EQ(sorted(walkAll(TMediumFolder(whole.at))), sorted(delivered));
        EXPECT_EQ(sorted(walkAll(TMediumFolder(ram.at))),
                  sorted(delivered + QStringList{".Trash-1000\\files\\OLD.JPG", "lost+found\\L.TXT"}));
        // On the bind of SUB, its lost+found and .Trash-1000 sit at the root of a mount that is
        // not the file system's root, so they are kept.
        EXPECT_EQ(sorted(walkAll(TMediumFolder(bound.at))),
                  sorted({".Trash-1000\\files\\K.JPG", "lost+found\\KEPT.TXT"}));
    }
    // Below the root of a mount a folder of that name is the delivery's: unreadable, it stops.
    ASSERT_EQ(::chmod(native(disk.at + "/SUB/lost+found").constData(), 0700), 0);
    UnprivilegedScope user;
    for (const QString &root : {disk.at, bound.at}) {
        const QString error = raised([&] { walkAll(TMediumFolder(root)); });
        EXPECT_TRUE(error.contains(QString::fromUtf8("メディアのフォルダを読み込めないため取り込めません。"))) << error.toStdString();
        EXPECT_TRUE(error.contains("/lost+found]")) << error.toStdString();
    }
}

// A link is judged by its target, as an ordinary user sees it: one on the medium that cannot be
// looked at stops the reading naming the link and the reason; one off the medium is named as
// leaving it whatever its target; one to nothing on the medium is left out.
TEST(MediumFolder, ALinkIsJudgedByItsTargetAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a folder another user cannot search needs root";
    // Entry: listed. LeftOut: neither listed nor reported. Leaving: reported through the third
    // argument. Raised: a TQError.
    enum Outcome { Entry, LeftOut, Leaving, Raised };
    struct Case {
        const char *what;
        const char *link;   // in PHOTO
        const char *target; // "@" stands for the folder outside the medium
        Outcome outcome;
        const char *reason; // of a raised error
    } const cases[] = {
        {"a file of a folder the user cannot search", "L.JPG", "../SHUT/P.JPG", Raised, "アクセスが拒否されました"},
        {"a folder the user cannot search", "PIC", "../SHUT/PIC", Raised, "アクセスが拒否されました"},
        {"absolute, into a folder the user cannot search", "A.JPG", "@cd/SHUT/P.JPG", Raised, "アクセスが拒否されました"},
        {"a link to itself", "SELF", "SELF", Raised, "Too many levels of symbolic links"},
        {"a readable file of the medium", "OK.JPG", "../OPEN/P.JPG", Entry, ""},
        {"nothing on the medium", "NONE.JPG", "../OPEN/NONE.JPG", LeftOut, ""},
        {"off the medium, a readable file", "R.TXT", "@outside/O.TXT", Leaving, ""},
        {"off the medium, in a folder the user cannot search", "O.JPG", "@outside/SHUT/O.JPG", Leaving, ""},
        {"off the medium, through a folder the user cannot search", "U.JPG", "../SHUT/../../outside/O.TXT", Leaving, ""},
        {"off the medium, nothing there", "M.JPG", "/nonexistent/M.JPG", Leaving, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // The scratch folder must be passable by the unprivileged user.
        ASSERT_EQ(::chmod(native(dir.path()).constData(), 0755), 0);
        const QString root = dir.file("cd");
        ASSERT_TRUE(writeFile(root + "/PHOTO/PLAIN.JPG", "plain"));
        ASSERT_TRUE(writeFile(root + "/OPEN/P.JPG", "open"));
        ASSERT_TRUE(writeFile(root + "/SHUT/P.JPG", "shut"));
        ASSERT_TRUE(writeFile(root + "/SHUT/PIC/P2.JPG", "shut"));
        ASSERT_TRUE(writeFile(dir.file("outside/O.TXT"), "outside"));
        ASSERT_TRUE(writeFile(dir.file("outside/SHUT/O.JPG"), "outside"));
        QByteArray target(c.target);
        // "@" names a path under the scratch folder, written into the link as an absolute target.
        if (target.startsWith('@'))
            target = native(dir.file(QString::fromUtf8(target.mid(1))));
        const QString link = root + "/PHOTO/" + c.link;
        ASSERT_EQ(::symlink(target.constData(), native(link).constData()), 0);
        // Everything is made readable, and the next step then takes the search right off the SHUT
        // folders.
        QProcess::execute("chmod", {"-R", "a+rX", dir.path()});
        for (const QString &shut : {root + "/SHUT", dir.file("outside/SHUT")})
            ASSERT_EQ(::chmod(native(shut).constData(), 0744), 0); // listed, not searched
        // All setup runs as root, and only the reading runs as the ordinary user.
        UnprivilegedScope user;
        if (!user.active())
            GTEST_SKIP() << "the rights of an ordinary user could not be taken";
        const TMediumFolder medium(root);
        // Both detail modes must judge each link the same way.
        for (const bool details : {true, false}) {
            SCOPED_TRACE(details ? "with details" : "counting");
            QStringList leaving;
            std::vector<TMediumEntry> entries;
            // When reading raises, entries stays empty and only the error is checked.
            const QString error = raised([&] { entries = medium.ReadEntries("PHOTO", details, &leaving); });
            QStringList names;
            for (const TMediumEntry &e : entries)
                names << e.name;
            names.sort();
            switch (c.outcome) {
            case Raised:
                EXPECT_TRUE(error.contains(QString::fromUtf8("メディアのリンクが指す先を読み込めないため取り込めません。")))
                    << error.toStdString();
                // The error names the link's full path and its target exactly as written in the
                // link, relative or absolute.
                EXPECT_TRUE(error.contains("[" + link + "] -> [" + QString::fromUtf8(target) + "]")) << error.toStdString();
                EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
                break;
            case Entry:
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                EXPECT_EQ(names, QStringList({c.link, "PLAIN.JPG"}));
                EXPECT_TRUE(leaving.isEmpty());
                break;
            case LeftOut:
            case Leaving:
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                EXPECT_EQ(names, QStringList({"PLAIN.JPG"}));
                // Leaving lists the link's full path. LeftOut reports nothing.
                EXPECT_EQ(leaving, c.outcome == Leaving ? QStringList{link} : QStringList{});
                break;
            }
        }
    }
}

// A folder link that leads back to a folder above it stops only a walk that goes through it: the
// folder holding it is listed with the link as a folder.
TEST(MediumFolder, AFolderLinkThatLoopsStopsOnlyAReadingThatGoesThroughIt)
{
    ScratchDir dir;
    const QString root = dir.file("cd");
    ASSERT_TRUE(writeFile(root + "/PHOTO/PIC/P1.JPG", "photo"));
    // ROOTLINK leads to the medium's root, which holds the folder that holds the link.
    ASSERT_EQ(::symlink("../..", native(root + "/PHOTO/PIC/ROOTLINK").constData()), 0);
    const TMediumFolder medium(root);
    // Listing PIC itself does not follow ROOTLINK, so it appears as a folder and nothing raises.
    for (const bool details : {true, false}) {
        QStringList listed;
        for (const TMediumEntry &e : medium.ReadEntries("PHOTO\\PIC", details))
            listed << e.name + (e.isDir ? "/" : "");
        listed.sort();
        EXPECT_EQ(listed, QStringList({"P1.JPG", "ROOTLINK/"}));
    }
    // HoldsAnyFile on PHOTO finds P1.JPG and does not raise.
    EXPECT_TRUE(medium.HoldsAnyFile("PHOTO"));
    // A reading that passes through ROOTLINK raises, whether it names the link directly, reaches
    // it ignoring case, or walks from the root.
    for (const auto &read : std::vector<std::function<void()>>{[&] { medium.ReadEntries("PHOTO\\PIC\\ROOTLINK"); },
                                                               [&] { medium.ReadEntries("photo\\pic\\rootlink\\PHOTO", false); },
                                                               [&] { walkAll(medium); }}) {
        const QString error = raised(read);
        EXPECT_TRUE(error.contains(QString::fromUtf8("そのリンク自身を含むフォルダを指すフォルダへのリンクが有るため取り込めません。")))
            << error.toStdString();
        // The error names the link's on-disk path, even when the request used another case.
        EXPECT_TRUE(error.contains("[" + root + "/PHOTO/PIC/ROOTLINK]")) << error.toStdString();
    }
}

TEST(MediumFolder, RequireReadableFileNamesTheFileOrFolderThatCannotBeLookedAtAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a folder another user cannot search needs root";
    ScratchDir dir;
    ASSERT_EQ(::chmod(native(dir.path()).constData(), 0755), 0);
    const QString root = dir.file("cd");
    ASSERT_TRUE(writeFile(root + "/DISC/INDEX_C.XML", "<x/>"));
    ASSERT_TRUE(writeFile(root + "/OPEN/INDEX_C.XML", "<x/>"));
    QProcess::execute("chmod", {"-R", "a+rX", root});
    // Others can list DISC but not look at anything inside it.
    ASSERT_EQ(::chmod(native(root + "/DISC").constData(), 0744), 0); // listed, not searched
    UnprivilegedScope user;
    if (!user.active())
        GTEST_SKIP() << "the rights of an ordinary user could not be taken";
    const TMediumFolder medium(root);
    struct {
        const char *relative;
        // The path below the root that the error must name.
        const char *named; // "" when nothing is raised
    } const cases[] = {
        {"OPEN\\INDEX_C.XML", ""},
        {"open\\index_c.xml", ""},
        {"NONE\\INDEX_C.XML", ""},
        {"OPEN\\NONE.XML", ""},
        {"DISC\\INDEX_C.XML", "/DISC/INDEX_C.XML"},
        {"disc\\INDEX_C.XML", "/DISC/INDEX_C.XML"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.relative);
        const QString error = raised([&] { medium.RequireReadableFile(QString::fromUtf8(c.relative)); });
        // An empty named text means the case must not raise.
        if (!*c.named) {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            continue;
        }
        EXPECT_TRUE(error.contains(QString::fromUtf8("メディアのファイルを読み込めないため取り込めません。"))) << error.toStdString();
        EXPECT_TRUE(error.contains("[" + root + c.named + "]")) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8("アクセスが拒否されました"))) << error.toStdString();
    }
}

// A folder no listing of the walk showed may be absent from a delivery; one a listing showed and
// that is not there any more, or a root that is no folder any more, is a medium that changed or
// went away: the reading stops, naming it.
TEST(MediumFolder, AFolderOrRootThatWentAwayIsNeverReadAsEmpty)
{
    ScratchDir dir;
    const QString root = dir.file("medium");
    ASSERT_TRUE(writeFile(root + "/PHOTO/PIC/P1.JPG", "jpeg"));
    const TMediumFolder medium(root);
    // A folder that was never listed and does not exist reads as empty, in both modes.
    EXPECT_TRUE(medium.ReadEntries("PHOTO\\NONE").empty());
    EXPECT_TRUE(medium.ReadEntries("PHOTO\\NONE", false).empty());
    // The fourth argument says a listing showed this folder, so its absence is treated as a change
    // to the medium.
    ASSERT_EQ(medium.ReadEntries("PHOTO\\PIC", true, nullptr, true).size(), 1u);
    ASSERT_TRUE(korvel::test::removeTree(root + "/PHOTO/PIC"));
    for (const bool details : {true, false}) {
        try {
            // A leading '\\' still names the same folder under the root.
            medium.ReadEntries("\\PHOTO\\PIC", details, nullptr, true);
            ADD_FAILURE() << "a listed folder that went away read as empty";
        } catch (const TQError &e) {
            // The raised message equals the one VanishedFolderError builds for the resolved path.
            EXPECT_EQ(e.Message(), TMediumFolder::VanishedFolderError(root + "/PHOTO/PIC").Message());
            EXPECT_TRUE(e.Message().contains("[" + root + "/PHOTO/PIC]")) << e.Message().toStdString();
        }
    }
    // The root goes: whatever is read below it stops with the root and the reason.
    ASSERT_TRUE(korvel::test::removeTree(root));
    // Once the root is gone, reading raises whether or not the folder was listed, with the
    // folder-unreadable message and the root's path.
    for (const bool listed : {false, true}) {
        try {
            medium.ReadEntries("PHOTO", true, nullptr, listed);
            ADD_FAILURE() << "a root that went away read as empty";
        } catch (const TQError &e) {
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8("メディアのフォルダを読み込めないため取り込めません。")))
                << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains("[" + root + "]")) << e.Message().toStdString();
        }
    }
    // A root that is a file now (what an unmounted share can leave) is no folder either.
    ASSERT_TRUE(writeFile(root, "not a folder"));
    // A root that exists but is a file also raises instead of reading as empty.
    EXPECT_THROW(medium.ReadEntries("PHOTO"), TQError);
}
