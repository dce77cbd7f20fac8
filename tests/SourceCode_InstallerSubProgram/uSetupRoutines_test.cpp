/*
 * Tests the setup's field splitting, single-file copy, flat folder copy and tree deletion against
 * real files in a scratch folder. Small POSIX helpers read and set permission bits and the Linux
 * immutable flag to build read-only, linked, FIFO and undeletable entries. The test that changes
 * the process's current folder restores it before its last checks.
 */
#include "TestSupport.h"
#include "uSetupRoutines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using korvel::test::ScratchDir;
using korvel::test::readFile;
using korvel::test::writeFile;

namespace {

// Uses lstat, so a link reports its own mode. It keeps only permission and special bits; if lstat
// fails, the zeroed struct gives 0.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Any chmod failure is ignored.
void setMode(const QString &path, mode_t mode)
{
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Sets or clears the immutable flag; false when the file system or rights do not allow it.
bool setImmutable(const QString &path, bool on)
{
    // A read-only descriptor is enough for the flag ioctls.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Only the immutable bit changes; the file's other flags are written back as read.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

// Fields are counted from 1, and empty fields count too: in "5..1", field 2 is "" and field 3 is
// "1". A field past the end, or n of 0 or less, gives "". An empty separator leaves the whole text
// as field 1, and a separator may be longer than one character.
TEST(SetupDelimitedField, Fields)
{
    struct Case { const char *text; int n; const char *sep; const char *expected; };
    const Case cases[] = {
        {"5.1.2600", 1, ".", "5"},
        {"5.1.2600", 2, ".", "1"},
        {"5.1.2600", 3, ".", "2600"},
        {"5.1.2600", 4, ".", ""},
        {"3", 1, ".", "3"},
        {"3", 2, ".", ""},
        {"", 1, ".", ""},
        {"5..1", 2, ".", ""},
        {"5..1", 3, ".", "1"},
        {"5.1.", 3, ".", ""},
        {".5", 1, ".", ""},
        {".5", 2, ".", "5"},
        {"a::b::c", 2, "::", "b"},
        {"abc", 1, "", "abc"},
        {"5.1", 0, ".", ""},
        {"5.1", -1, ".", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetDelimitedField(c.text, c.n, c.sep), QString(c.expected)) << c.text << " " << c.n;
}

// A 3 MiB + 17 byte source replaces a shorter, read-only target completely, and the target ends up
// writable by its owner.
TEST(SetupCopyOneFile, CopiesAndReplaces)
{
    ScratchDir dir;
    const QByteArray big(3 * 1024 * 1024 + 17, 'x');
    ASSERT_TRUE(writeFile(dir.file("src.bin"), big));
    ASSERT_TRUE(writeFile(dir.file("dst.bin"), "old content that is longer"));
    setMode(dir.file("dst.bin"), 0444);
    EXPECT_TRUE(CopyOneFile(dir.file("src.bin"), dir.file("dst.bin")));
    EXPECT_EQ(readFile(dir.file("dst.bin")), big);
    EXPECT_TRUE(modeOf(dir.file("dst.bin")) & S_IWUSR);
}

// A missing source still removes the old target, and false is returned; an empty source name also
// gives false.
TEST(SetupCopyOneFile, MissingSourceRemovesTargetAndFails)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("dst.txt"), "old"));
    EXPECT_FALSE(CopyOneFile(dir.file("missing.txt"), dir.file("dst.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("dst.txt")));
    EXPECT_FALSE(CopyOneFile(QString(), dir.file("dst.txt")));
}

// The same file reached by another name (an identical path, a "./" form, or a link) is refused,
// and its content stays.
TEST(SetupCopyOneFile, RefusesCopyOntoItself)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("a.txt"), "keep me"));
    ASSERT_TRUE(QFile::link(dir.file("a.txt"), dir.file("link.txt")));
    EXPECT_FALSE(CopyOneFile(dir.file("a.txt"), dir.file("a.txt")));
    EXPECT_FALSE(CopyOneFile(dir.file("a.txt"), dir.path() + "/./a.txt"));
    EXPECT_FALSE(CopyOneFile(dir.file("link.txt"), dir.file("a.txt")));
    EXPECT_EQ(readFile(dir.file("a.txt")), QByteArray("keep me"));
}

// A link at the target is replaced by a regular file; the file it pointed to is left as it was.
TEST(SetupCopyOneFile, ReplacesLinkInsteadOfWritingThroughIt)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("outside.txt"), "outside"));
    ASSERT_TRUE(writeFile(dir.file("src.txt"), "new"));
    ASSERT_TRUE(QFile::link(dir.file("outside.txt"), dir.file("dst.txt")));
    EXPECT_TRUE(CopyOneFile(dir.file("src.txt"), dir.file("dst.txt")));
    EXPECT_FALSE(QFileInfo(dir.file("dst.txt")).isSymLink());
    EXPECT_EQ(readFile(dir.file("dst.txt")), QByteArray("new"));
    EXPECT_EQ(readFile(dir.file("outside.txt")), QByteArray("outside"));
}

// Only regular files at the top level are copied, dot files included; sub folders, links and FIFOs
// are skipped. The target is created with its parents.
TEST(SetupCopyFolderFiles, CopiesFilesOnlyAndMakesSourceWritable)
{
    ScratchDir dir;
    const QString src = dir.file("src");
    ASSERT_TRUE(writeFile(src + "/a.txt", "A"));
    ASSERT_TRUE(writeFile(src + "/.hidden", "H"));
    ASSERT_TRUE(writeFile(src + "/sub/inner.txt", "I"));
    ASSERT_TRUE(writeFile(src + "/ro.txt", "R"));
    setMode(src + "/ro.txt", 0444);
    ASSERT_TRUE(writeFile(dir.file("secret.txt"), "S"));
    ASSERT_TRUE(QFile::link(dir.file("secret.txt"), src + "/link.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(src + "/pipe").constData(), 0600), 0);

    const QString dst = dir.file("deep/target");
    CopyFolderFiles(src, dst); // no trailing separator: one is added
    EXPECT_EQ(readFile(dst + "/a.txt"), QByteArray("A"));
    EXPECT_EQ(readFile(dst + "/.hidden"), QByteArray("H"));
    EXPECT_EQ(readFile(dst + "/ro.txt"), QByteArray("R"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/sub"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/link.txt"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/pipe"));
    // The read-only source became writable; its other bits stayed.
    EXPECT_EQ(modeOf(src + "/ro.txt"), mode_t(0644));
}

// A root source creates an empty target. A missing source creates nothing.
TEST(SetupCopyFolderFiles, RootOrMissingSourceCopiesNothing)
{
    ScratchDir dir;
    CopyFolderFiles("/", dir.file("fromroot"));
    EXPECT_TRUE(QFileInfo(dir.file("fromroot")).isDir());
    EXPECT_TRUE(QDir(dir.file("fromroot")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));

    CopyFolderFiles(dir.file("missing"), dir.file("notmade"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("notmade")));
}

// Source and target naming one folder, with and without a trailing separator, leave its files
// intact.
TEST(SetupCopyFolderFiles, SameFolderKeepsFiles)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("src/a.txt"), "A"));
    CopyFolderFiles(dir.file("src"), dir.file("src/"));
    EXPECT_EQ(readFile(dir.file("src/a.txt")), QByteArray("A"));
}

// Read-only files and a read-and-execute-only folder inside are still removed, and a trailing
// separator is accepted.
TEST(SetupDeleteFolderTree, RemovesTreeWithReadOnlyEntries)
{
    ScratchDir dir;
    const QString victim = dir.file("victim");
    ASSERT_TRUE(writeFile(victim + "/ro.txt", "R"));
    ASSERT_TRUE(writeFile(victim + "/sub/deeper/f.txt", "F"));
    setMode(victim + "/ro.txt", 0444);
    setMode(victim + "/sub/deeper", 0555);
    EXPECT_TRUE(DeleteFolderTree(victim + "/"));
    EXPECT_FALSE(QFileInfo::exists(victim));
}

// Links inside the tree are removed as links, without touching what they point to. A top folder
// given as a link is refused.
TEST(SetupDeleteFolderTree, NeverFollowsLinks)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("keep/file.txt"), "K"));
    ASSERT_TRUE(writeFile(dir.file("victim/x.txt"), "X"));
    ASSERT_TRUE(QFile::link(dir.file("keep"), dir.file("victim/linkdir")));
    ASSERT_TRUE(QFile::link(dir.file("keep/file.txt"), dir.file("victim/linkfile")));
    ASSERT_TRUE(QFile::link(dir.file("keep"), dir.file("alias")));

    EXPECT_FALSE(DeleteFolderTree(dir.file("alias"))); // a folder given as a link is refused
    EXPECT_TRUE(QFileInfo::exists(dir.file("alias")));
    EXPECT_TRUE(DeleteFolderTree(dir.file("victim")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("victim")));
    EXPECT_EQ(readFile(dir.file("keep/file.txt")), QByteArray("K"));
}

// Blank or whitespace-only names, any spelling of the root, a missing folder and a plain file all
// give false and remove nothing.
TEST(SetupDeleteFolderTree, RefusesRootEmptyAndMissing)
{
    ScratchDir dir;
    EXPECT_FALSE(DeleteFolderTree(""));
    EXPECT_FALSE(DeleteFolderTree("   "));
    EXPECT_FALSE(DeleteFolderTree("/"));
    EXPECT_FALSE(DeleteFolderTree("//"));
    EXPECT_FALSE(DeleteFolderTree("/tmp/../"));
    EXPECT_FALSE(DeleteFolderTree(dir.file("missing")));
    ASSERT_TRUE(writeFile(dir.file("file.txt"), "F"));
    EXPECT_FALSE(DeleteFolderTree(dir.file("file.txt")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("file.txt")));
}

TEST(SetupDeleteFolderTree, UndeletableFileKeepsFolderAndGivesFalseAsRoot)
{
    ScratchDir dir;
    const QString victim = dir.file("victim");
    ASSERT_TRUE(writeFile(victim + "/other.txt", "O"));
    ASSERT_TRUE(writeFile(victim + "/sub/locked.txt", "L"));
    if (!setImmutable(victim + "/sub/locked.txt", true))
        GTEST_SKIP() << "the immutable flag is not available here";
    const bool removed = DeleteFolderTree(victim);
    // The flag is cleared right after the call so the scratch folder can be removed afterwards.
    setImmutable(victim + "/sub/locked.txt", false);
    EXPECT_FALSE(removed);
    EXPECT_TRUE(QFileInfo(victim).isDir());
    EXPECT_TRUE(QFileInfo::exists(victim + "/sub/locked.txt"));
    // Everything deletable is removed, while the folders on the path to the locked file stay and
    // the call reports false.
    EXPECT_FALSE(QFileInfo::exists(victim + "/other.txt")); // the rest went
}

// The check resolves each name against the current folder and compares whole path components. So
// a/b/c is not an ancestor of a/b/cc, even though it is a string prefix of it, and "../c" is
// allowed.
TEST(SetupDeleteFolderTree, RefusesTheCurrentFolderAndItsAncestors)
{
    ScratchDir dir;
    const QString deepest = dir.file("a/b/cc");
    ASSERT_TRUE(writeFile(deepest + "/keep.txt", "K"));
    ASSERT_TRUE(writeFile(dir.file("a/other/x.txt"), "X"));
    ASSERT_TRUE(QDir().mkpath(dir.file("a/b/c")));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(deepest));
    struct Case {
        QString folder;
        bool refused;
    };
    const Case cases[] = {
        {".", true},        {"./", true},         {"..", true},           {"../..", true},
        {"../../..", true}, {deepest, true},      {dir.file("a"), true},  {dir.path(), true},
        {"../../other", false}, {dir.file("a/b/c"), false}, // the current folder's name begins with it
        {"../c", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsCurrentFolderOrAncestor(c.folder), c.refused) << c.folder.toStdString();
    EXPECT_FALSE(DeleteFolderTree("../.."));
    EXPECT_FALSE(DeleteFolderTree("."));
    EXPECT_TRUE(QFileInfo::exists(deepest + "/keep.txt"));
    // A sibling reached through ".." is removed while the current folder stays.
    EXPECT_TRUE(DeleteFolderTree("../../other"));
    ASSERT_TRUE(QDir::setCurrent(before));
    EXPECT_FALSE(QFileInfo::exists(dir.file("a/other")));
    EXPECT_TRUE(QFileInfo::exists(deepest + "/keep.txt"));
}
