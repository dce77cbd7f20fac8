/*
 * Checks the operating-system helpers in two ways: pure choosers and parsers fed fixed tables, and
 * calls that touch the real process and disk. Path tests build files in a ScratchDir and compare
 * the free ResolveStoredPath and IsPathInside with TCaseInsensitiveDirCache and
 * TPathContainmentCache. The cache tests ask each question twice, so answers kept from the first
 * round are checked again. TMPDIR and the source set through SetLocalAddressSource are restored or
 * cleared inside the tests that change them. RunAtOnce must run each index exactly once and raise
 * the lowest-index failure after all runs end.
 */
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQOperationSystem.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>
#include <unistd.h>

using korvel::test::ScratchDir;
using korvel::test::writeFile;

// Each row gives a platform, major and minor number and the name ChooseWindowsName must return.
// Platform 1 with a minor other than 0, 10 or 90 falls to the 9x name. Platform 2 with 5.2 or any
// 6.x gives the NT name, and platform 3 gives the unknown name.
TEST(OperationSystem, WindowsNameTable)
{
    struct Case { quint32 platform, major, minor; const char *name; };
    const Case cases[] = {
        {0, 3, 1, "Microsoft Win32s Version"},  {1, 4, 0, "Microsoft Windows95"},
        {1, 4, 10, "Microsoft Windows98"},      {1, 4, 90, "Microsoft WindowsMe"},
        {1, 4, 3, "Microsoft Windows9x"},       {2, 5, 0, "Microsoft Windows2000"},
        {2, 5, 1, "Microsoft WindowsXP"},       {2, 5, 2, "Microsoft WindowsNT Version"},
        {2, 6, 1, "Microsoft WindowsNT Version"}, {3, 1, 0, "Microsoft Windows UnKnown"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChooseWindowsName(c.platform, c.major, c.minor), QString(c.name)) << c.name;
}

TEST(OperationSystem, KernelReleaseAndOsRelease)
{
    struct Case { const char *release; quint32 major, minor, build; };
    // The first row has a suffix after the third number, and 6.1.0-18-amd64 gives 6, 1, 0. A
    // single number leaves the missing parts at 0, while an empty text or a leading non-number
    // ("x.1") zeroes all three.
    const Case cases[] = {{"6.1.0-18-amd64", 6, 1, 0}, {"5.10.209", 5, 10, 209}, {"4", 4, 0, 0}, {"", 0, 0, 0},
                          {"x.1", 0, 0, 0}};
    for (const Case &c : cases) {
        // The outputs start at 9, so the test proves ParseKernelRelease writes every part, zeros
        // included, instead of leaving what the caller passed.
        quint32 a = 9, b = 9, d = 9;
        ParseKernelRelease(c.release, a, b, d);
        EXPECT_EQ(a, c.major) << c.release;
        EXPECT_EQ(b, c.minor) << c.release;
        EXPECT_EQ(d, c.build) << c.release;
    }
    // PRETTY_NAME wins over an earlier NAME, and its surrounding quotes are removed.
    EXPECT_EQ(ParseOsReleaseName("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    // With no PRETTY_NAME, an unquoted NAME is taken as it stands.
    EXPECT_EQ(ParseOsReleaseName("NAME=Alpine\n"), "Alpine");
    EXPECT_EQ(ParseOsReleaseName(""), "");
}

TEST(OperationSystem, InfoObject)
{
    // On this platform the object reports NT and joins its three version numbers with dots. It
    // also leaves the Windows and system folders empty.
    TOperationSystemInfo os;
    EXPECT_TRUE(os.IsNT());
    EXPECT_FALSE(os.GetOSName().isEmpty());
    EXPECT_EQ(os.GetVersionText(), QString("%1.%2.%3").arg(os.GetMajorVersion()).arg(os.GetMinorVersion())
                                       .arg(os.GetBuildNumber()));
    EXPECT_TRUE(os.GetWindowsDir().isEmpty());
    EXPECT_TRUE(os.GetSystemDir().isEmpty());
    EXPECT_THROW(os.NotImplemented(), TQError);
    // Thirty characters is the longest user name kept, and thirty-one gives an empty string, not a
    // shortened one.
    EXPECT_EQ(LimitNetUserName(QString(30, 'a')), QString(30, 'a'));
    EXPECT_EQ(LimitNetUserName(QString(31, 'a')), "");
}

TEST(OperationSystem, TempDirFollowsTmpdirAndDropsTrailingSlash)
{
    ScratchDir dir;
    // qgetenv returns a null array for an unset variable, which tells the restore below whether to
    // unset TMPDIR or put the old value back.
    const QByteArray old = qgetenv("TMPDIR");
    // The trailing slash is added so the test can see GetTempDir drop it.
    qputenv("TMPDIR", QFile::encodeName(dir.path() + "/"));
    // The object is created only after TMPDIR has changed.
    TOperationSystemInfo os;
    // If the scratch folder has no canonical path, the raw path is expected; otherwise its
    // NormalizeLongPath form is expected.
    EXPECT_EQ(os.GetTempDir(), QDir(dir.path()).canonicalPath().isEmpty() ? dir.path() : NormalizeLongPath(dir.path()));
    EXPECT_FALSE(os.GetTempDir().endsWith('/'));
    // Restoring TMPDIR keeps the change from reaching later tests.
    if (old.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", old);
}

TEST(OperationSystem, LocalIpAddressIsChosenFromTheGivenLists)
{
    struct Case {
        const char *name;
        QStringList hostName;
        QStringList interfaces;
        const char *chosen;
    };
    const Case cases[] = {
        {"the host name's first IPv4 address", {"fe80::1", "192.168.0.5", "10.0.0.2"}, {"172.16.0.9"}, "192.168.0.5"},
        {"a loopback host address: the interfaces'", {"127.0.1.1", "192.168.0.5"}, {"127.0.0.1", "::1", "10.0.0.2", "10.0.0.3"}, "10.0.0.2"},
        {"no IPv4 host address: the interfaces'", {"::1", "fe80::1"}, {"10.0.0.2"}, "10.0.0.2"},
        {"no host addresses", {}, {"127.0.0.1", "172.16.0.9"}, "172.16.0.9"},
        {"only loopback addresses", {"127.0.0.1"}, {"127.0.0.1", "::1"}, ""},
        {"nothing at all", {}, {}, ""},
        {"texts that are no IPv4 addresses", {"1.2.3", "256.1.1.1", "a.b.c.d", "1.2.3.4.5", "1..2.3"}, {"::ffff:10.0.0.1", " 10.0.0.1"}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChooseLocalIpAddress({c.hostName, c.interfaces}), QString::fromLatin1(c.chosen)) << c.name;
}

TEST(OperationSystem, LocalAddressSourceIsSetAndCleared)
{
    // No source is set at the start, so this expects no earlier test to have left one installed.
    EXPECT_FALSE(GetLocalAddressSource());
    SetLocalAddressSource([] { return TLocalAddresses{{"10.1.2.3"}, {}}; });
    ASSERT_TRUE(GetLocalAddressSource());
    EXPECT_EQ(ChooseLocalIpAddress(GetLocalAddressSource()()), QStringLiteral("10.1.2.3"));
    // An empty function clears the source again, leaving the state as the first check found it.
    SetLocalAddressSource({});
    EXPECT_FALSE(GetLocalAddressSource());
}

TEST(OperationSystemPaths, ResolverFindsDeliveredFilesIgnoringCase)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("photo/p0000001.jpg"), "jpg"));
    ASSERT_TRUE(writeFile(dir.file("drawingf/C0PL001Z.P21"), "p21"));

    struct Case { const char *stored; const char *found; };
    // Each element is matched to its spelling on disk, with either separator and any case, and a
    // trailing separator resolves the folder itself. Any of these gives an empty result: a missing
    // file, any .. element (even one that climbs back inside), a leading separator, an absolute
    // path or a drive letter.
    const Case cases[] = {
        {"PHOTO\\P0000001.JPG", "photo/p0000001.jpg"},
        {"photo/p0000001.jpg", "photo/p0000001.jpg"},
        {"DRAWINGF\\c0pl001z.p21", "drawingf/C0PL001Z.P21"},
        {"PHOTO\\", "photo"},
        {"PHOTO\\MISSING.JPG", nullptr},
        {"..\\etc\\passwd", nullptr},
        {"PHOTO\\..\\PHOTO\\P0000001.JPG", nullptr},
        {"\\etc\\passwd", nullptr},
        {"/etc/passwd", nullptr},
        {"C:\\x", nullptr},
    };
    for (const Case &c : cases) {
        const QString got = ResolveStoredPath(dir.path(), c.stored);
        if (c.found)
            EXPECT_EQ(got, dir.file(c.found)) << c.stored;
        else
            EXPECT_TRUE(got.isEmpty()) << c.stored << " -> " << got.toStdString();
    }
    // Backslashes become slashes and the base's trailing slash is not doubled. A .. element makes
    // the whole join empty.
    EXPECT_EQ(JoinStoredPath("/site/00000/", "DRAWING\\D0001.P21"), "/site/00000/DRAWING/D0001.P21");
    EXPECT_EQ(JoinStoredPath("/site", "..\\x"), "");
}

TEST(OperationSystemPaths, NormalizeLongPath)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("Data/File.TXT"), "x"));
    // base is the folder's own normalized form, so the expectations below hold however the scratch
    // path is spelled.
    const QString base = NormalizeLongPath(dir.path());
    ASSERT_FALSE(base.isEmpty());
    // data/file.txt is rewritten to Data/File.TXT as spelled on disk. A trailing slash is dropped,
    // a missing element gives empty and the root stays /.
    EXPECT_EQ(NormalizeLongPath(dir.path() + "/data/file.txt"), base + "/Data/File.TXT");
    EXPECT_EQ(NormalizeLongPath(dir.path() + "/DATA/"), base + "/Data");
    EXPECT_EQ(NormalizeLongPath(dir.path() + "/missing/file.txt"), "");
    EXPECT_EQ(NormalizeLongPath("/"), "/");
    QString path = "a\\b/c", first;
    // The split stops at the first separator of either kind: a\b/c gives first = a and leaves b/c.
    SplitFirstElement(path, first);
    EXPECT_EQ(first, "a");
    EXPECT_EQ(path, "b/c");
}

TEST(OperationSystemPaths, IsPathInside)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("site/a.txt"), "a"));
    ASSERT_TRUE(writeFile(dir.file("other/b.txt"), "b"));
    // site/link points to the sibling folder other, so paths through it lead outside site.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("other")).constData(),
                        QFile::encodeName(dir.file("site/link")).constData()), 0);
    EXPECT_TRUE(IsPathInside(dir.file("site"), dir.file("site/a.txt")));
    // A file not yet made below the folder still counts as inside.
    EXPECT_TRUE(IsPathInside(dir.file("site"), dir.file("site/new/file.txt")));
    // Climbing out with .., going through a link that leads out, a sibling whose name only begins
    // like the folder's (site2) and an empty folder all count as outside.
    EXPECT_FALSE(IsPathInside(dir.file("site"), dir.file("site/../other/b.txt")));
    EXPECT_FALSE(IsPathInside(dir.file("site"), dir.file("site/link/b.txt")));
    EXPECT_FALSE(IsPathInside(dir.file("site"), dir.file("site2")));
    EXPECT_FALSE(IsPathInside("", dir.file("site")));
}

// The per-folder containment answers as IsPathInside does, asked twice in a row.
TEST(OperationSystemPaths, ContainmentCacheAgreesWithIsPathInside)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("site/a.txt"), "a"));
    ASSERT_TRUE(writeFile(dir.file("site/sub/b.txt"), "b"));
    ASSERT_TRUE(writeFile(dir.file("other/b.txt"), "b"));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("other")).constData(),
                        QFile::encodeName(dir.file("site/link")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("other/b.txt")).constData(),
                        QFile::encodeName(dir.file("site/out.txt")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("site/a.txt")).constData(),
                        QFile::encodeName(dir.file("site/sub/in.txt")).constData()), 0);
    // in.txt is a link that stays inside site, while out.txt and link lead out. site/sub/.. is
    // site itself and counts as inside.
    const struct {
        const char *path;
        bool inside;
    } cases[] = {
        {"site/a.txt", true},      {"site/new.txt", true},          {"site/sub/b.txt", true},
        {"site/sub/in.txt", true}, {"site/out.txt", false},         {"site/link/b.txt", false},
        {"site/link/new", false},  {"site/../other/b.txt", false},  {"site/sub/..", true},
        {"site", true},            {"other/b.txt", false},          {"site2/x", false},
    };
    TPathContainmentCache cache;
    // The second round repeats every question on the same cache, so anything it kept from the
    // first round must still give the XPath-free answer on disk.
    for (int round = 0; round < 2; ++round)
        for (const auto &c : cases) {
            EXPECT_EQ(IsPathInside(dir.file("site"), dir.file(c.path)), c.inside) << c.path;
            EXPECT_EQ(cache.IsInside(dir.file("site"), dir.file(c.path)), c.inside) << c.path << " round " << round;
        }
    // A caller that knows the last element is no link gets the same answers without the look.
    TPathContainmentCache plain;
    // plain is told, through the third argument, that the last element is not a link. The two rows
    // whose last element is a link are skipped, because that promise would be false for them.
    for (const auto &c : cases) {
        if (QString(c.path) != "site/out.txt" && QString(c.path) != "site/sub/in.txt") {
            EXPECT_EQ(plain.IsInside(dir.file("site"), dir.file(c.path), true), c.inside) << c.path;
        }
    }
    // An empty folder or an empty path is never inside.
    EXPECT_FALSE(cache.IsInside("", dir.file("site/a.txt")));
    EXPECT_FALSE(cache.IsInside(dir.file("site"), ""));
}

TEST(OperationSystemPaths, DirCacheAgreesWithTheResolverAndSeesWhatTheRunCreates)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("photo/p0000001.jpg"), "jpg"));
    TCaseInsensitiveDirCache cache;
    // The cache's resolver must give the same answers as the free ResolveStoredPath: a hit, a miss
    // and a .. rejection.
    EXPECT_EQ(cache.ResolveStoredPath(dir.path(), "PHOTO\\P0000001.JPG"), dir.file("photo/p0000001.jpg"));
    EXPECT_EQ(cache.ResolveStoredPath(dir.path(), "PHOTO\\P0000002.JPG"), "");
    EXPECT_EQ(cache.ResolveStoredPath(dir.path(), "..\\x"), "");

    // A file created by this run after the folder was listed is found through NoteCreated.
    ASSERT_TRUE(writeFile(dir.file("photo/p0000002.jpg"), "jpg"));
    cache.NoteCreated(dir.file("photo"), "p0000002.jpg");
    // RealName returns the spelling on disk for a name of any case, and .. is never treated as an
    // entry.
    EXPECT_EQ(cache.RealName(dir.file("photo"), "P0000002.JPG"), "p0000002.jpg");
    EXPECT_EQ(cache.RealName(dir.file("photo"), ".."), "");
}

TEST(OperationSystemPaths, DirCacheForgetsAnEntryNotedButNotMade)
{
    // Each case notes names in a listed folder, forgets some, and looks up others: the answers
    // are those of a listing of what is left.
    const struct {
        QStringList noted;
        QStringList removed;
        const char *lookup;
        const char *found; // "" for none
    } cases[] = {
        {{"B.JPG"}, {"B.JPG"}, "b.jpg", ""},
        {{"B.JPG", "b.jpg"}, {"B.JPG"}, "B.JPG", "b.jpg"},
        {{"B.JPG", "b.jpg"}, {"b.jpg"}, "b.jpg", "B.JPG"},
        {{"B.JPG", "b.jpg", "b.JPG"}, {"B.JPG"}, "B.jpg", "b.JPG"},
        {{"B.JPG", "b.jpg"}, {"B.JPG", "b.jpg"}, "b.jpg", ""},
        {{"B.JPG"}, {"C.JPG"}, "b.jpg", "B.JPG"},
        {{}, {"A.JPG"}, "a.jpg", ""},      // a listed entry is forgotten too
        {{"NEW"}, {"new"}, "NEW", "NEW"},  // another name of the same letters stays
    };
    // Each case starts from a fresh folder holding only A.JPG. With several spellings noted,
    // removing one leaves the others findable: noting B.JPG and b.jpg, then removing B.JPG, makes
    // a lookup of B.JPG return b.jpg.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.noted.join(",").toStdString() + " less " + c.removed.join(",").toStdString());
        ScratchDir dir;
        ASSERT_TRUE(writeFile(dir.file("photo/A.JPG"), "a"));
        TCaseInsensitiveDirCache cache;
        // This first lookup lists the folder, so the notes that follow change an existing listing.
        EXPECT_EQ(cache.RealName(dir.file("photo"), "A.JPG"), "A.JPG"); // lists the folder
        for (const QString &name : c.noted)
            cache.NoteCreated(dir.file("photo"), name, TCaseInsensitiveDirCache::File);
        for (const QString &name : c.removed)
            cache.NoteRemoved(dir.file("photo"), name);
        EXPECT_EQ(cache.RealName(dir.file("photo"), c.lookup), c.found);
        // The stored-path route must agree with RealName, and an empty found means an empty
        // result.
        EXPECT_EQ(cache.ResolveStoredPath(dir.path(), QString("PHOTO\\") + c.lookup),
                  *c.found ? dir.file(QString("photo/") + c.found) : QString());
    }
    // A folder never listed is left alone.
    TCaseInsensitiveDirCache cache;
    // The folder was never listed and does not exist, so the removal has nothing to change and the
    // lookup still finds nothing.
    cache.NoteRemoved("/nonexistent-folder", "A");
    EXPECT_EQ(cache.RealName("/nonexistent-folder", "A"), "");
}

TEST(OperationSystemPaths, DirCacheAnswersAsLookingAtTheDiskWouldAndNamesTheEntryType)
{
    ScratchDir dir;
    // Two pairs of names that differ only in case, P1.JPG/p1.jpg and b.jpg/B.JPG, test the choice
    // among same-letter entries.
    ASSERT_TRUE(writeFile(dir.file("m/PHOTO/P1.JPG"), "1"));
    ASSERT_TRUE(writeFile(dir.file("m/PHOTO/p1.jpg"), "2"));
    ASSERT_TRUE(writeFile(dir.file("m/PHOTO/b.jpg"), "3"));
    ASSERT_TRUE(writeFile(dir.file("m/PHOTO/B.JPG"), "4"));
    ASSERT_TRUE(QDir().mkpath(dir.file("m/PHOTO/Pic")));
    // The link target is relative, so link.jpg points at b.jpg in the same folder.
    ASSERT_EQ(::symlink("b.jpg", QFile::encodeName(dir.file("m/PHOTO/link.jpg")).constData()), 0);
    using T = TCaseInsensitiveDirCache;
    // An exact spelling wins, so photo\p1.jpg finds p1.jpg; otherwise another same-letter name is
    // taken, so p1.JPG finds P1.JPG and b.JPG finds B.JPG. A link reports Link, not its target's
    // type. These give empty with Unknown: .., ., a leading separator, a missing folder and a file
    // used as a folder. An empty stored path resolves the base itself as Folder.
    const struct {
        const char *stored;
        const char *found; // below m, "" for none
        T::TEntryType type;
    } cases[] = {
        {"PHOTO\\P1.JPG", "PHOTO/P1.JPG", T::File}, {"photo\\p1.jpg", "PHOTO/p1.jpg", T::File},
        {"PHOTO\\p1.JPG", "PHOTO/P1.JPG", T::File}, {"PHOTO\\b.JPG", "PHOTO/B.JPG", T::File},
        {"PHOTO\\pic", "PHOTO/Pic", T::Folder},     {"PHOTO\\LINK.JPG", "PHOTO/link.jpg", T::Link},
        {"PHOTO/PIC/", "PHOTO/Pic", T::Folder},     {"PHOTO\\P2.JPG", "", T::Unknown},
        {"PHOTO\\..\\PHOTO", "", T::Unknown},       {"\\PHOTO", "", T::Unknown},
        {"NONE\\P1.JPG", "", T::Unknown},           {"PHOTO\\P1.JPG\\X", "", T::Unknown},
        {"PHOTO\\..", "", T::Unknown},              {"PHOTO\\.", "", T::Unknown},
        {"photo\\b.jpg", "PHOTO/b.jpg", T::File},   {"PHOTO\\", "PHOTO", T::Folder},
        {"PHOTO/Pic", "PHOTO/Pic", T::Folder},       {"", "", T::Folder},
    };
    T cache;
    for (int round = 0; round < 2; ++round)
        for (const auto &c : cases) {
            // The expected result is the entry below m, or empty when none is found; an empty
            // stored path instead expects m itself.
            const QString expected = *c.found ? dir.file(QString("m/") + c.found) : *c.stored ? QString() : dir.file("m");
            // type starts as Other, which no row expects, so every call must set it.
            T::TEntryType type = T::Other;
            EXPECT_EQ(cache.ResolveStoredPath(dir.file("m"), c.stored, &type), expected) << c.stored;
            EXPECT_EQ(type, c.type) << c.stored;
            // The free resolver, which keeps no state, must agree on every row.
            EXPECT_EQ(ResolveStoredPath(dir.file("m"), c.stored), expected) << c.stored;
        }
    // A base that does not exist, or one that is a file, resolves nothing.
    EXPECT_EQ(cache.ResolveStoredPath(dir.file("none"), "PHOTO"), "");
    EXPECT_EQ(cache.ResolveStoredPath(dir.file("m/PHOTO/P1.JPG"), "X"), "");

    // What the run creates is seen with the type it was given; a folder made after a lookup
    // failed for it is listed then.
    cache.NoteCreated(dir.file("m/PHOTO"), "NEW", T::Folder);
    T::TEntryType type = T::Other;
    // NEW exists only as a note, not on disk, yet it is found in any case and reported with the
    // Folder type it was given.
    EXPECT_EQ(cache.RealName(dir.file("m/PHOTO"), "new", &type), "NEW");
    EXPECT_EQ(type, T::Folder);
    // The folder later does not exist yet, so this lookup fails.
    EXPECT_EQ(cache.ResolveStoredPath(dir.file("later"), "A.TXT"), "");
    ASSERT_TRUE(writeFile(dir.file("later/a.txt"), "a"));
    // type still holds Folder from the NEW lookup and must be overwritten with File.
    EXPECT_EQ(cache.ResolveStoredPath(dir.file("later"), "A.TXT", &type), dir.file("later/a.txt"));
    EXPECT_EQ(type, T::File);
}

TEST(RunAtOnce, EveryRunEndsAndTheLowestFailureIsRaised)
{
    // With a count of 0 the function is never called. With 1 or 4, every index must run exactly
    // once.
    for (size_t count : {size_t(0), size_t(1), size_t(4)}) {
        // The counters are atomic so runs happening at the same time can update them without a
        // data race.
        std::vector<std::atomic<int>> ran(count);
        RunAtOnce(count, [&](size_t k) { ++ran[k]; });
        for (size_t k = 0; k < count; ++k)
            EXPECT_EQ(ran[k].load(), 1) << count << " runs, run " << k;
    }
    std::vector<std::atomic<int>> ran(5);
    try {
        // Runs 2 and 4 both throw. The raised failure must be run 2's, the lowest index, whichever
        // finishes first.
        RunAtOnce(5, [&](size_t k) {
            ++ran[k];
            if (k == 2 || k == 4)
                throw std::runtime_error("run " + std::to_string(k));
        });
        // This is reached only if RunAtOnce returned without raising.
        ADD_FAILURE() << "no failure raised";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "run 2");
    }
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(ran[k].load(), 1) << k; // a failure stops no other run
}
