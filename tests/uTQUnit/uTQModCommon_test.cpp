/*
 * Google Test cases for the uTQModCommon helpers, covering text splitting and padding, CP932
 * character codes, message boxes routed through a replaceable service, and file operations. The
 * file operations are size queries, copies that replace their target, directory removal, opening
 * along a path without following links, and whole-descriptor reads that can be cancelled. Each
 * file test works inside its own ScratchDir and checks results with the readFile and writeFile
 * helpers. The message test installs a recording service and sets a title, both process-wide, and
 * clears them again at its end.
 */
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQModCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using korvel::test::ScratchDir;
using korvel::test::readFile;
using korvel::test::writeFile;

TEST(ModCommonText, NameAndExtensionParts)
{
    struct Case { const char *in; const char *name; const char *ext; };
    // Backslash counts as a folder separator, so "C:\data\" has an empty name part. Input with no
    // dot at all comes back whole as its extension, while a trailing dot gives an empty extension.
    // "archive.tar.gz" gives "gz", so only the last dot counts.
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"C:\\data\\", "", "C:\\data\\"},
        {"C:\\data\\a.txt", "a.txt", "txt"},
        {"dir/sub/photo.JPG", "photo.JPG", "JPG"},
        {"archive.tar.gz", "archive.tar.gz", "gz"},
        {"name.", "name.", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ExtractNamePart(c.in), QString(c.name)) << c.in;
        EXPECT_EQ(ExtractExtPart(c.in), QString(c.ext)) << c.in;
    }
}

TEST(ModCommonText, SplitText)
{
    struct Case { const char *text; const char *delim; QStringList parts; };
    // Only one trailing empty field is dropped: "a,,b," gives three parts and "a,," gives {"a",
    // ""}. A leading delimiter keeps a leading empty part, and empty text gives no parts at all.
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b"}},
        {"", ",", {}},
        {",a", ",", {"", "a"}},
        {"a{separator}b", "{separator}", {"a", "b"}},
        {"abc", ";", {"abc"}},
        {"a,,", ",", {"a", ""}},
    };
    for (const Case &c : cases) {
        // The list starts non-empty, so the comparison below fails unless SplitText clears it
        // rather than appending.
        QStringList out{"stale"};
        EXPECT_EQ(SplitText(c.text, c.delim, out), c.parts.size()) << c.text;
        EXPECT_EQ(out, c.parts) << c.text;
    }
}

TEST(ModCommonText, ReplaceAndFields)
{
    // Matches are replaced left to right without overlap: "aaa" becomes "b" plus the leftover "a".
    EXPECT_EQ(ReplaceText("aaa", "aa", "b"), "ba");
    // An empty search string leaves the text unchanged instead of looping or inserting between
    // characters.
    EXPECT_EQ(ReplaceText("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceText("a{@CRLF}b", "{@CRLF}", "\r\n"), "a\r\nb");

    struct Case { const char *text; int n; const char *delim; const char *field; };
    // Field numbers start at 1, and 0 or any number past the last field gives "". With an empty
    // delimiter the whole text is field 1 and there is no field 2.
    const Case cases[] = {
        {"a,b,c", 3, ",", "c"}, {"a,b,c", 4, ",", ""}, {"a,b,", 3, ",", ""}, {"a,b,c", 0, ",", ""},
        {"a,b,c", 1, "", "a,b,c"}, {"a,b,c", 2, "", ""}, {",x", 1, ",", ""}, {",x", 2, ",", "x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExtractDelimitedField(c.text, c.n, c.delim), QString(c.field)) << c.text << " " << c.n;
}

TEST(ModCommonText, DelimiterAndZeroPadding)
{
    struct Case { const char *in; const char *out; };
    // Groups are counted from the right, so "1234" becomes "1,234", and empty input stays empty.
    const Case groups[] = {{"1234567", "1,234,567"}, {"123456", "123,456"}, {"12", "12"}, {"", ""}, {"1234", "1,234"}};
    for (const Case &c : groups)
        EXPECT_EQ(EditStrDelimiter(c.in, ",", 3), QString(c.out)) << c.in;

    // Input already longer than the width is returned unchanged, never truncated.
    EXPECT_EQ(EditStrZeroInTo("123456", 5), "123456");
    EXPECT_EQ(EditStrZeroInTo("12", 5), "00012");
    EXPECT_EQ(EditIntZeroInTo(7, 5), "00007");
    // The number is padded as text, so the minus sign stays after the zeros: -5 at width 3 becomes
    // "0-5".
    EXPECT_EQ(EditIntZeroInTo(-5, 3), "0-5");
    EXPECT_EQ(EditIntZeroInTo(123456, 5), "123456");
}

TEST(ModCommonText, CharacterCodesAndClasses)
{
    // The result is the CP932 code read as a big-endian number. The full-width "1" encodes to 0x82
    // 0x50, which is 130 * 256 + 80 = 33360, the same value the byte form gives below.
    EXPECT_EQ(GetCharCode(QString::fromUtf8("１")), 33360);
    EXPECT_EQ(GetCharCode(QString("A")), 65);
    EXPECT_EQ(GetCharCode(QString::fromUtf8("ｱ")), 0xB1);
    EXPECT_EQ(GetCharCode(QString::fromUtf8("①")), 0x8740); // CP932 only, not plain Shift_JIS
    EXPECT_EQ(GetCharCode(QByteArray("\x82\x50", 2)), 33360);
    // Empty text and a lone lead byte with no trail byte both throw TQError instead of returning a
    // code.
    EXPECT_THROW(GetCharCode(QString()), TQError);
    EXPECT_THROW(GetCharCode(QByteArray("\x82", 1)), TQError);

    struct Case { const char *text; bool hankaku; bool digit; };
    // Hankaku means a single one-byte character here. Half-width katakana counts, a tab does not,
    // and two characters or an empty string fail both checks. A full-width digit is a digit but
    // not hankaku.
    const Case cases[] = {
        {"i", true, false}, {"j", true, false}, {"ｶ", true, false}, {"7", true, true},
        {"７", false, true}, {"O", true, false}, {"12", false, false}, {"Ａ", false, false},
        {"", false, false}, {"~", true, false}, {"\t", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsHankakuChar(QString::fromUtf8(c.text)), c.hankaku) << c.text;
        EXPECT_EQ(IsDigitChar(QString::fromUtf8(c.text)), c.digit) << c.text;
    }
}

TEST(ModCommonText, Cp932RoundTrip)
{
    const QString text = QString::fromUtf8("①～㈱\\DRAWING");
    const QByteArray bytes = ToCp932(text);
    // Each non-ASCII character becomes two bytes and the backslash stays the single byte 0x5C, and
    // converting back must give the exact same text.
    EXPECT_EQ(bytes, QByteArray("\x87\x40\x81\x60\x87\x8a\x5c" "DRAWING"));
    EXPECT_EQ(FromCp932(bytes), text);
}

// Test double for the message service. It records each call's kind, caption and text in parallel
// lists and returns the preset answer.
class RecordingBoxes : public IMessageBoxService {
public:
    bool ShowMessage(TMessageKind kind, const QString &caption, const QString &text) override
    {
        kinds.append(kind);
        captions.append(caption);
        texts.append(text);
        return answer;
    }
    bool answer = false;
    QList<TMessageKind> kinds;
    QStringList captions, texts;
};

TEST(ModCommonMessages, ComposeTitleAndAnswerConfirmation)
{
    auto boxes = std::make_shared<RecordingBoxes>();
    SetMessageBoxService(boxes);
    SetMessageBoxTitle("Pondal Pro 1.2.0");
    boxes->answer = true;
    // ShowConfirmMessage returns the opposite of what the service answers, so a service answer of
    // true yields false here.
    EXPECT_FALSE(ShowConfirmMessage("delete?"));
    boxes->answer = false;
    EXPECT_TRUE(ShowConfirmMessage("delete?"));
    ShowErrorMessage("bad");
    ShowInfoMessage("ok");
    // The title set above comes first, followed by two CRLF pairs and then the message text.
    EXPECT_EQ(boxes->texts.first(), "Pondal Pro 1.2.0\r\n\r\ndelete?");
    // Each call gets the caption for its kind: confirmation twice, then error, then information.
    EXPECT_EQ(boxes->captions, QStringList({QString::fromUtf8("確認"), QString::fromUtf8("確認"),
                                            QString::fromUtf8("エラー"), QString::fromUtf8("情報")}));
    // The service and title are global, so they are reset here to keep later tests unaffected.
    SetMessageBoxService(nullptr);
    SetMessageBoxTitle(QString());
}

TEST(ModCommonFiles, FileSizeIsSixtyFourBit)
{
    ScratchDir dir;
    const QString big = dir.file("big.bin");
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A sparse 3 GiB file uses no real disk space, but its size does not fit in 32 bits. A missing
    // file or an empty name gives -1.
    ASSERT_TRUE(f.resize(Q_INT64_C(3) * 1024 * 1024 * 1024)); // sparse 3 GiB
    f.close();
    EXPECT_EQ(GetFileSizeByName(big), Q_INT64_C(3) * 1024 * 1024 * 1024);
    EXPECT_EQ(GetFileSizeByName(dir.file("missing")), -1);
    EXPECT_EQ(GetFileSizeByName(""), -1);
}

TEST(ModCommonFiles, CopyFileReplace)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("target"), "old"));
    // A failed copy from a missing source must leave the existing target untouched.
    EXPECT_FALSE(CopyFileReplace(dir.file("missing"), dir.file("target")));
    EXPECT_EQ(readFile(dir.file("target")), "old");

    // The content is over 3 MiB and holds a NUL byte, so a copy that stopped at a NUL or wrote
    // only part of the data would not match.
    QByteArray content(3 * 1024 * 1024 + 17, 'x');
    content[5] = '\0';
    ASSERT_TRUE(writeFile(dir.file("src"), content));
    EXPECT_TRUE(CopyFileReplace(dir.file("src"), dir.file("target")));
    EXPECT_EQ(readFile(dir.file("target")), content);

    // A copy onto itself is refused and keeps the file.
    EXPECT_FALSE(CopyFileReplace(dir.file("src"), dir.file("src")));
    EXPECT_EQ(readFile(dir.file("src")), content);
    // A path spelled differently but naming the same file is refused as well.
    EXPECT_FALSE(CopyFileReplace(dir.file("src"), dir.file("./src")));

    // A target in a missing folder fails without leaving anything behind.
    EXPECT_FALSE(CopyFileReplace(dir.file("src"), dir.file("nofolder/t")));
    // The streamed copy reports a missing source by throwing TQError, whereas CopyFileReplace
    // returns false.
    EXPECT_THROW(CopyFileStreamed(dir.file("missing"), dir.file("t2")), TQError);
    // Only "src" and "target" remain, so no failed copy left a file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST(ModCommonFiles, DeleteDirectoryRemovesReadOnlyContent)
{
    ScratchDir dir;
    const QString root = dir.file("site");
    // Without root's rights: root removes read-only content whatever the function does.
    korvel::test::UnprivilegedScope unprivileged;
    if (!unprivileged.active())
        GTEST_SKIP() << "running as root and the rights could not be dropped";
    // The scratch folder must be taken over by the unprivileged identity before the files are
    // written.
    ASSERT_TRUE(unprivileged.adopt(dir.path()));
    ASSERT_TRUE(writeFile(root + "/a/b/c.txt", "c"));
    ASSERT_TRUE(writeFile(root + "/ro.txt", "r"));
    ASSERT_TRUE(writeFile(root + "/.hidden", "h"));
    ::chmod(QFile::encodeName(root + "/ro.txt").constData(), 0444);
    ::chmod(QFile::encodeName(root + "/a/b").constData(), 0555);
    // Removing c.txt needs write permission on folder b, which is 0555. The read-only file and the
    // hidden file must go as well.
    EXPECT_TRUE(DeleteDirectory(root));
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST(ModCommonFiles, DeleteDirectoryNeverFollowsLinks)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("outside/keep.txt"), "k"));
    ASSERT_TRUE(writeFile(dir.file("site/file.txt"), "f"));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("outside")).constData(),
                        QFile::encodeName(dir.file("site/link")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("outside")).constData(),
                        QFile::encodeName(dir.file("sitelink")).constData()), 0);
    EXPECT_FALSE(DeleteDirectory(dir.file("sitelink"))); // a link to a folder is not a folder of ours
    // Removing "site" removes the link "site/link" itself without descending into "outside".
    EXPECT_TRUE(DeleteDirectory(dir.file("site")));
    EXPECT_EQ(readFile(dir.file("outside/keep.txt")), "k");
}

TEST(ModCommonFiles, OpenWalkingWithoutLinksRefusesEveryLink)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("root/real/file.txt"), "f"));
    ASSERT_TRUE(writeFile(dir.file("outside/file.txt"), "o"));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("outside")).constData(),
                        QFile::encodeName(dir.file("root/away")).constData()), 0);
    ASSERT_EQ(::symlink("real", QFile::encodeName(dir.file("root/near")).constData()), 0);
    ASSERT_EQ(::symlink("file.txt", QFile::encodeName(dir.file("root/real/named")).constData()), 0);
    // The root is opened with O_PATH as a folder handle only, and every walk below starts from it.
    const int root = ::open(QFile::encodeName(dir.file("root")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    const int fd = OpenWalkingWithoutLinks(root, "real/file.txt", O_RDONLY);
    ASSERT_GE(fd, 0);
    char c = 0;
    EXPECT_EQ(::read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'f');
    ::close(fd);
    // A link anywhere along the path is refused, including the last component, as are "..", ".",
    // doubled slashes, an empty path and a missing file.
    for (const char *refused : {"away/file.txt", "near/file.txt", "real/named", "real/../real/file.txt",
                                "./real/file.txt", "real//file.txt", "", "real/missing.txt"})
        EXPECT_EQ(OpenWalkingWithoutLinks(root, refused, O_RDONLY), -1) << refused;
    // The folder given stays open.
    struct stat st {};
    // fstat succeeding shows the walk did not close the descriptor it was given.
    EXPECT_EQ(::fstat(root, &st), 0);
    ::close(root);
}

TEST(ModCommonFiles, DeleteDirectoryRefusesRootEmptyAndMissing)
{
    EXPECT_FALSE(DeleteDirectory(""));
    EXPECT_FALSE(DeleteDirectory("/"));
    // A path made only of slashes is treated as the root folder and refused.
    EXPECT_FALSE(DeleteDirectory("//"));
    ScratchDir dir;
    EXPECT_FALSE(DeleteDirectory(dir.file("missing")));
    ASSERT_TRUE(writeFile(dir.file("file"), "x"));
    // A regular file is not a directory, so it is refused and must still exist afterwards.
    EXPECT_FALSE(DeleteDirectory(dir.file("file")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("file")));
}

TEST(ModCommonFiles, CopyKeepsTheModeOfAReplacedFileAndLeavesNoTemporaryFiles)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("src"), "new"));
    ASSERT_TRUE(writeFile(dir.file("target"), "old"));
    ::chmod(QFile::encodeName(dir.file("target")).constData(), 0640);
    // Replacing an existing file keeps its 0640 mode instead of taking the source's mode or the
    // default.
    CopyFileStreamed(dir.file("src"), dir.file("target"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("target")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(readFile(dir.file("target")), "new");

    CopyFileStreamed(dir.file("src"), dir.file("fresh"));
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("fresh")).constData(), &st), 0);
    // umask can only be read by setting it, so it is set and then restored straight away.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // A new target gets the default 0666 reduced by the umask.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    // Exactly src, target and fresh, with hidden files counted, so no temporary copy is left
    // behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST(ModCommonFiles, ACopyToANewNameTakesTheSameModeAndContentsWhateverTheCallerKnows)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("src"), QByteArray(300000, 'x') + "end"));
    ASSERT_TRUE(writeFile(dir.file("empty"), ""));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // A target said to be new that is there after all is still replaced whole.
    ASSERT_TRUE(writeFile(dir.file("there"), "old"));
    const struct {
        const char *source, *target;
        bool targetIsNew;
    } cases[] = {{"src", "a", true}, {"src", "b", false}, {"empty", "c", true}, {"src", "there", true}};
    for (const auto &c : cases) {
        CopyFileStreamed(dir.file(c.source), dir.file(c.target), c.targetIsNew);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.file(c.target)).constData(), &st), 0) << c.target;
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << c.target;
        // A link count of 1 shows the target is a separate file, not a hard link to the source.
        EXPECT_EQ(st.st_nlink, 1u) << c.target;
        EXPECT_EQ(readFile(dir.file(c.target)), readFile(dir.file(c.source))) << c.target;
    }
    // Only the sources and the four targets remain, with no hidden temporary entries.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"a", "b", "c", "empty", "src", "there"}));
    // A FIFO is no file to copy, and the copy never waits for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("fifo")).constData(), 0600), 0);
    // A FIFO source and a folder source both throw, and no target "d" is created.
    EXPECT_THROW(CopyFileStreamed(dir.file("fifo"), dir.file("d"), true), TQError);
    EXPECT_THROW(CopyFileStreamed(dir.path(), dir.file("d"), true), TQError);
    EXPECT_FALSE(QFileInfo::exists(dir.file("d")));
}

TEST(ModCommonFiles, ACopyRemovesTheTemporaryCopiesAKilledCopyLeft)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("src"), "data"));
    // This process's own id names a temporary file that must survive the cleanup.
    const QString own = QString::number(::getpid());
    struct Case {
        QString name;
        bool kept;
    } cases[] = {
        {".korvel-copy-Ab12Cd", false},              // no process number: nobody writes it
        {".korvel-copy-2147483646-Ab12Cd", false},   // its process is gone
        {".korvel-copy-" + own + "-Ab12Cd", true},   // a copy of a running process
        {".korvel-copy-2147483646-Locked", true},    // locked: written from another machine
        {".korvel-copyX", true},
        {"kept.korvel-copy-1", true},
    };
    for (const Case &c : cases)
        ASSERT_TRUE(writeFile(dir.file("sub/" + c.name), "partial"));
    // An OFD write lock held on this file marks it as still being written, so cleanup keeps it
    // even though its process number is not running.
    const int held = ::open(QFile::encodeName(dir.file("sub/.korvel-copy-2147483646-Locked")).constData(), O_RDWR);
    ASSERT_GE(held, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &fl), 0);

    // A copy into another folder leaves them alone; the first one into theirs removes the stale ones.
    CopyFileStreamed(dir.file("src"), dir.file("other"));
    for (const Case &c : cases)
        EXPECT_TRUE(QFileInfo::exists(dir.file("sub/" + c.name))) << c.name.toStdString();
    CopyFileStreamed(dir.file("src"), dir.file("sub/copy"));
    for (const Case &c : cases)
        EXPECT_EQ(QFileInfo::exists(dir.file("sub/" + c.name)), c.kept) << c.name.toStdString();
    EXPECT_EQ(readFile(dir.file("sub/copy")), "data");
    ::close(held);
}

TEST(ModCommonFiles, AWholeReadingAsksWhetherToStopBeforeTheFirstReadAndEveryFourMebibytes)
{
    // A file of 10 MiB and a little more, read from a plain file and from a pipe (which tells no
    // size ahead and answers in pieces of its own).
    constexpr qsizetype kMiB = 1024 * 1024;
    // Checks come at 0, 4 MiB and 8 MiB, so 10 MiB + 5 bytes gives exactly three questions.
    constexpr qsizetype kSize = 10 * kMiB + 5;
    ScratchDir dir;
    QByteArray content(kSize, '\0');
    for (qsizetype i = 0; i < kSize; ++i)
        content[i] = static_cast<char>(i * 7 + i / 4099);
    const QString path = dir.file("whole.bin");
    ASSERT_TRUE(writeFile(path, content));
    auto openFile = [&] { return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC); };
    struct TCase {
        const char *what;
        int stopAt;           // the question answered "stop" (1 = the first); 0: never
        int asked;            // how many questions a reading of the whole file asks
        int result;
        qsizetype readBefore; // at most this many bytes read when it stops
    };
    // Stopping at question 2 means at least 4 MiB was gathered, and at most one further 64 KiB
    // read past that mark.
    const TCase cases[] = {
        {"read to its end", 0, 3, 0, kSize},
        {"stopped before the first read", 1, 1, ECANCELED, 0},
        {"stopped at the second question", 2, 2, ECANCELED, 4 * kMiB + 65536},
        {"stopped at the third question", 3, 3, ECANCELED, 8 * kMiB + 65536},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = openFile();
        ASSERT_GE(fd, 0);
        // The buffer starts with stale text. For stopAt 1 the size bound of 0 shows that it is
        // cleared before the first question.
        QByteArray bytes("left over");
        int asked = 0;
        // The bytes gathered when each question was asked.
        QList<qsizetype> askedAt;
        const int result = ReadDescriptorWhole(fd, bytes, -1, [&] {
            askedAt << bytes.size();
            // Returning true asks the reading to stop, which it reports as ECANCELED.
            return ++asked == c.stopAt;
        });
        ::close(fd);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(asked, c.asked);
        if (c.result == 0) {
            EXPECT_EQ(bytes, content);
        } else {
            EXPECT_GE(bytes.size(), qsizetype(c.stopAt - 1) * 4 * kMiB);
            EXPECT_LE(bytes.size(), c.readBefore);
        }
        // Asked first before any byte, then once past each further 4 MiB.
        for (qsizetype k = 0; k < askedAt.size(); ++k) {
            // The k-th question comes once at least k * 4 MiB has been gathered and no more than
            // 65536 bytes past that mark.
            EXPECT_GE(askedAt.at(k), k * 4 * kMiB) << k;
            EXPECT_LT(askedAt.at(k), k * 4 * kMiB + 65536 + 1) << k;
        }
    }
    // From a pipe the same questions come as the bytes pass the same marks.
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    // The writer sends pieces of at most 100000 bytes, and closing its end gives the reader end of
    // file.
    std::thread writer([&] {
        qsizetype done = 0;
        while (done < kSize) {
            const ssize_t n = ::write(pipeFds[1], content.constData() + done, size_t(std::min<qsizetype>(kSize - done, 100000)));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(pipeFds[1]);
    });
    QByteArray piped;
    int asked = 0;
    // The callback never answers stop, since ++asked is always positive, so the pipe is read to
    // its end.
    const int result = ReadDescriptorWhole(pipeFds[0], piped, -1, [&] { return ++asked == 0; });
    writer.join();
    ::close(pipeFds[0]);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(piped, content);
    // The pipe gives no size in advance, yet the questions still come at the same three marks as
    // for the plain file.
    EXPECT_EQ(asked, 3);
    // Without a question the reading is whole as before.
    const int fd = openFile();
    ASSERT_GE(fd, 0);
    QByteArray plain;
    // With the default arguments there is no callback, and the whole file is still read.
    EXPECT_EQ(ReadDescriptorWhole(fd, plain), 0);
    ::close(fd);
    EXPECT_EQ(plain, content);
}
