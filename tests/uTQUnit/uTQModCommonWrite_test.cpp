/*
 * Tests of replacing files all or nothing: WriteFileWhole, TQFileWriter (Write or the C callback,
 * then Commit), CopyFileStreamed, and the messages of DescribeFileError. writeBy hands the same
 * bytes to the writer in three ways so that each case runs against all of them, and content makes
 * bytes that reveal shifted or cut data. Failures come from a file size limit set in a child
 * (runWithFileSizeLimit), a small tmpfs filled to a chosen free space, dropped root rights, or
 * StopWritesForForcedExit. Each failure case checks that the target keeps its previous bytes, that
 * no name starting with '.' is left in the folder, and that the TQError message names the file and
 * the reason.
 */
#include "FailingDisk.h"
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQModCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using korvel::test::ChildOutcome;
using korvel::test::ScratchDir;
using korvel::test::SmallTmpfs;
using korvel::test::readFile;
using korvel::test::runWithFileSizeLimit;
using korvel::test::writeFile;

namespace {

// Hidden and system entries are listed too, sorted by name, so a leftover temporary shows up and
// comparisons with a fixed list do not depend on directory order.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The ways a file is handed to the writer.
enum class TWriterKind { Whole, Pieces, OneLargeWrite };

// Used only in traces and failure messages; the default branch stands for OneLargeWrite.
const char *kindName(TWriterKind kind)
{
    switch (kind) {
    case TWriterKind::Whole: return "whole";
    case TWriterKind::Pieces: return "pieces";
    default: return "one large write";
    }
}

// Every path ends in a commit, where the target is replaced, so a case can check all three kinds
// of writer with the same expectations.
void writeBy(TWriterKind kind, const QString &target, const QByteArray &bytes, TWriteDurability durability)
{
    switch (kind) {
    case TWriterKind::Whole:
        WriteFileWhole(target, bytes, durability);
        return;
    case TWriterKind::Pieces: {
        // As a serialiser hands its output over: small pieces, through the C callback.
        TQFileWriter writer(target, durability);
        // The bytes go in 4000-byte pieces, so 300000 bytes make 75 calls, and size 0 makes none,
        // leaving Commit alone to produce an empty file. The loop stops at the first short count
        // but still calls Commit, so a failure must come out of one of the two.
        for (qsizetype at = 0; at < bytes.size(); at += 4000) {
            // Each piece is at most 4000 bytes, so the narrowing to int cannot overflow.
            const int size = static_cast<int>(std::min<qsizetype>(4000, bytes.size() - at));
            if (TQFileWriter::OutputCallback(&writer, bytes.constData() + at, size) != size)
                break;
        }
        writer.Commit();
        return;
    }
    case TWriterKind::OneLargeWrite: {
        TQFileWriter writer(target, durability);
        writer.Write(bytes);
        writer.Commit();
        return;
    }
    }
}

// The letters 'a' to 'w' repeat with period 23, so data that is shifted, cut or repeated differs
// from the expected bytes; size 5 gives "abcde".
QByteArray content(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (qsizetype i = 0; i < size; ++i)
        bytes.append(static_cast<char>('a' + i % 23));
    return bytes;
}

} // namespace

TEST(ModCommonWriter, WritesNewAndReplacedFilesWholeAndKeepsTheMode)
{
    ScratchDir dir;
    // The umask can only be read by setting it, so it is set and put back at once. New files are
    // then expected at 0666 without the mask's bits, which is 0644 under 022.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (TWriterKind kind : {TWriterKind::Whole, TWriterKind::Pieces, TWriterKind::OneLargeWrite}) {
        // The sizes cover an empty file, a tiny one and two spanning many 4000-byte pieces
        // (1200000 bytes is 300 of them).
        for (qsizetype size : {0, 5, 300000, 1200000}) {
            // The name carries the kind and the size, so each first write makes a new file, and
            // the second write replaces that same file.
            const QString target = dir.file(QStringLiteral("f-%1-%2").arg(int(kind)).arg(size));
            const QByteArray bytes = content(size);
            writeBy(kind, target, bytes, TWriteDurability::Synced);
            EXPECT_EQ(readFile(target), bytes) << kindName(kind) << " " << size;
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
            ::chmod(QFile::encodeName(target).constData(), 0600);
            // The replacement uses Unsynced after the Synced first write, so each kind and size
            // goes through both durabilities. The 0600 set just before must survive, rather than
            // the file going back to the umask default.
            writeBy(kind, target, bytes + "more", TWriteDurability::Unsynced);
            EXPECT_EQ(readFile(target), bytes + "more") << kindName(kind) << " " << size;
            ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its mode";
        }
    }
    // A new file may be given its own mode (configuration files are private).
    WriteFileWhole(dir.file("private"), "secret", TWriteDurability::Synced, QString(), 0600);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("private")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No entry whose name starts with '.' may remain after all these writes.
    for (const QString &name : folderEntries(dir.path()))
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString() << " left behind";
}

TEST(ModCommonWriter, AWriterGivenUpOrFailingLeavesThePreviousFileAndNoTemporary)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("doc.xml"), "previous"));
    {
        // A writer destroyed without Commit gives up its 500000 bytes, and the target still reads
        // "previous".
        TQFileWriter writer(dir.file("doc.xml"), TWriteDurability::Synced);
        writer.Write(QByteArray(500000, 'x'));
    } // destroyed without Commit
    EXPECT_EQ(readFile(dir.file("doc.xml")), "previous");
    {
        TQFileWriter writer(dir.file("doc.xml"), TWriteDurability::Synced);
        writer.Write("half");
        try {
            // Fail must always throw, with the target's path and the I/O error reason in the
            // message; afterwards Write returns false.
            writer.Fail(EIO);
            ADD_FAILURE() << "Fail returned";
        } catch (const TQError &e) {
            EXPECT_TRUE(e.Message().contains(dir.file("doc.xml")));
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8("I/Oエラー"))) << e.what();
        }
        EXPECT_FALSE(writer.Write("more")) << "nothing is written after a failure";
    }
    // Neither the given-up writer nor the failed one changed the target or left a file beside it.
    EXPECT_EQ(readFile(dir.file("doc.xml")), "previous");
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"doc.xml"}));

    // A target in a folder that is missing or one that is a folder fails with the reason.
    struct Case {
        QString target;
        const char *reason;
    } cases[] = {{dir.file("missing/doc.xml"), "ありません"}, {dir.path(), "フォルダ"}};
    for (const Case &c : cases) {
        try {
            // The fourth argument is the caller's own heading. The message must start with it and
            // still carry the reason: a missing folder, or a target that is itself a folder.
            WriteFileWhole(c.target, "x", TWriteDurability::Synced, QString::fromUtf8("保存できません。[") + c.target + "]");
            ADD_FAILURE() << "no failure for " << c.target.toStdString();
        } catch (const TQError &e) {
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8("保存できません。[") + c.target + "]")) << e.what();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.reason))) << e.what();
        }
    }
    // The failed attempts, including the one aimed at the folder itself, left nothing behind.
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"doc.xml"}));
}

// A forced end of the process (the termination watchdog) while files are written: the writes in
// progress lose their temporary files and never replace their targets, and no write started
// after it does; the targets keep their previous contents. The stop is for good, so the cases
// run in a process of their own; its exit status names the first case that failed.
TEST(ModCommonWriter, AForcedEndStopsTheWritesInProgressAndKeepsThePreviousFiles)
{
    ScratchDir dir;
    const QString replaced = dir.file("replaced.xml");
    const QString fresh = dir.file("fresh.xml");
    const QString source = dir.file("source.bin");
    ASSERT_TRUE(writeFile(replaced, "old"));
    // The source serves the later CopyFileReplace, which must also refuse once the stop is made.
    ASSERT_TRUE(writeFile(source, QByteArray(100000, 's')));
    const auto names = [&dir] {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    // The entry list is taken before the child runs, so the child's checks compare against the
    // folder with only the old target and the source.
    const QStringList before = names();
    // In the threadsafe style the statement runs in a freshly started copy of the test program, so
    // the stop, which lasts for the rest of that process, cannot reach any other test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports the first failed check by its exit code. 2 means the stop did not name
    // both cut writes, sorted because their order is not checked; second was Prepared, complete
    // but not yet in place, and must be cut too. 3 means a temporary or the fresh target remained,
    // and 4 to 7 name the later checks.
    EXPECT_EXIT(
        {
            TQFileWriter first(replaced, TWriteDurability::Synced);
            first.Write(QByteArray("new and half"));
            TQFileWriter second(fresh, TWriteDurability::Unsynced);
            second.Write(QByteArray("<a/>"));
            second.Prepare(); // written whole, not yet in place
            QStringList cut = StopWritesForForcedExit();
            cut.sort();
            if (cut != QStringList{fresh, replaced})
                ::_exit(2);
            if (names() != before)
                ::_exit(3);
            for (TQFileWriter *w : {&first, &second}) {
                // A writer cut by the stop must throw TQError from Commit; reaching _exit(4) means
                // it replaced or created its target.
                try {
                    w->Commit();
                    ::_exit(4);
                } catch (const TQError &) {
                }
            }
            TQFileWriter later(replaced, TWriteDurability::Synced);
            later.Write(QByteArray("later"));
            try {
                // A writer started after the stop must refuse as well, and so must
                // CopyFileReplace, which signals success through its return value.
                later.Commit();
                ::_exit(5);
            } catch (const TQError &) {
            }
            if (CopyFileReplace(source, replaced))
                ::_exit(6);
            if (readFile(replaced) != "old" || names() != before)
                ::_exit(7);
            ::_exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ModCommonWriter, AReadOnlyFolderIsRefusedWithTheReason)
{
    ScratchDir dir;
    // The test is skipped when root's rights could not be dropped, since a folder's mode alone
    // would not stop root. adopt must succeed for the unprivileged side to create ro/doc.xml.
    korvel::test::UnprivilegedScope unprivileged;
    if (!unprivileged.active())
        GTEST_SKIP() << "running as root and the rights could not be dropped";
    ASSERT_TRUE(unprivileged.adopt(dir.path()));
    ASSERT_TRUE(writeFile(dir.file("ro/doc.xml"), "previous"));
    ::chmod(QFile::encodeName(dir.file("ro")).constData(), 0555);
    try {
        // Only the folder is made read-only, while the file keeps its write permission. That alone
        // must make the write fail, with the path and a permission reason.
        WriteFileWhole(dir.file("ro/doc.xml"), "new", TWriteDurability::Synced);
        ADD_FAILURE() << "a read-only folder took the file";
    } catch (const TQError &e) {
        EXPECT_TRUE(e.Message().contains(dir.file("ro/doc.xml"))) << e.what();
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8("権限"))) << e.what();
    }
    // The previous contents stay, and the folder's mode is put back on the next line so the
    // scratch folder can be removed.
    EXPECT_EQ(readFile(dir.file("ro/doc.xml")), "previous");
    ::chmod(QFile::encodeName(dir.file("ro")).constData(), 0755);
}

// Every kind of writer against a disk that fills at the first byte, in the middle of the file and
// only at the end (the writes are all accepted and the disk is full when the file is made final):
// the previous file stays byte for byte, no temporary file is left, and the message names the file
// and says the space ran out.
TEST(ModCommonWriter, AFileSizeLimitFailsEveryWriterAtEveryPointAndKeepsThePreviousFile)
{
    ScratchDir dir;
    const QByteArray previous = content(1000) + "previous";
    // A limit of 0 fails the first byte. 1000000 of a 2000000-byte file fails in the middle, and
    // 99999 of 100000 falls short only by the last byte, which the opening comment places at the
    // moment the file is made final.
    struct Point {
        const char *name;
        qsizetype size;
        rlim_t limit;
    } points[] = {
        {"first byte", 3000, 0},
        {"mid-file", 2000000, 1000000},
        {"at the end", 100000, 99999},
    };
    for (TWriterKind kind : {TWriterKind::Whole, TWriterKind::Pieces, TWriterKind::OneLargeWrite}) {
        for (const Point &p : points) {
            SCOPED_TRACE(std::string(kindName(kind)) + ", " + p.name);
            // The name holds non-ASCII characters and a space, so the path in the message is
            // checked in that form. The target is rewritten with previous before each point.
            const QString target = dir.file(QString::fromUtf8("現場 %1.xml").arg(int(kind)));
            ASSERT_TRUE(writeFile(target, previous));
            const QByteArray bytes = content(p.size);
            // The limit holds only in the child, so the parent can still read the target and list
            // the folder afterwards.
            const ChildOutcome outcome = runWithFileSizeLimit(p.limit, [&] {
                writeBy(kind, target, bytes, TWriteDurability::Synced);
            });
            ASSERT_TRUE(outcome.exited) << outcome.describe().toStdString();
            ASSERT_TRUE(outcome.threw) << "a write past the limit was reported as done";
            EXPECT_TRUE(outcome.message.contains(target)) << outcome.message.toStdString();
            EXPECT_TRUE(outcome.message.contains(QString::fromUtf8("容量"))) << outcome.message.toStdString();
            EXPECT_EQ(readFile(target), previous);
            const QStringList left = folderEntries(dir.path());
            for (const QString &name : left)
                EXPECT_FALSE(name.startsWith('.')) << name.toStdString() << " left behind";
        }
    }
    // The whole-file writer knows the space it needed.
    const QString target = dir.file("whole.xml");
    // Under limit 0, the new file cannot be written at all. 5000 bytes is shown as 4.9 KB (5000 /
    // 1024 ≈ 4.88) with separators, and the target must not exist afterwards.
    const ChildOutcome outcome = runWithFileSizeLimit(0, [&] { WriteFileWhole(target, content(5000), TWriteDurability::Unsynced); });
    ASSERT_TRUE(outcome.threw);
    EXPECT_TRUE(outcome.message.contains(QString::fromUtf8("必要な容量: 4.9 KB (5,000 バイト)"))) << outcome.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(ModCommonWriter, AFullTmpfsFailsTheWriteWithTheSpaceNeededAndFreeAsRoot)
{
    SmallTmpfs disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    const QString target = disk.file("SITE.XML");
    const QByteArray previous = content(20000);
    ASSERT_TRUE(writeFile(target, previous));
    // 0, 8192 and 40960 free bytes, all well below the 100000 bytes written, and 20000 bytes of
    // previous content already on the disk.
    for (qint64 leave : {0, 8192, 40960}) {
        for (TWriterKind kind : {TWriterKind::Whole, TWriterKind::Pieces}) {
            SCOPED_TRACE(std::string(kindName(kind)) + ", free " + std::to_string(leave));
            SmallTmpfs *d = &disk;
            // The disk is refilled each round because the filler is removed at the end of the
            // round.
            ASSERT_TRUE(d->fillLeaving(leave));
            try {
                writeBy(kind, target, content(100000), TWriteDurability::Synced);
                ADD_FAILURE() << "the write was reported as done";
            } catch (const TQError &e) {
                EXPECT_TRUE(e.Message().contains(target)) << e.what();
                EXPECT_TRUE(e.Message().contains(QString::fromUtf8("ディスクの空き容量が不足しています。"))) << e.what();
                EXPECT_TRUE(e.Message().contains(QString::fromUtf8("空き容量: "))) << e.what();
            }
            EXPECT_EQ(readFile(target), previous);
            EXPECT_EQ(disk.entries(), QStringList({"SITE.XML"}));
            // Removing the filler restores the free space for the next round and for the final
            // write, which must then succeed.
            QFile::remove(disk.file(".filler"));
        }
    }
    // With the space back, the same write goes through.
    WriteFileWhole(target, content(100000), TWriteDurability::Synced);
    EXPECT_EQ(readFile(target), content(100000));
}

TEST(ModCommonWriter, DescribesTheCommonReasonsInJapanese)
{
    ScratchDir dir;
    struct Case {
        int error;
        const char *says;
    } cases[] = {
        {ENOSPC, "ディスクの空き容量が不足しています。"}, {EDQUOT, "ディスクの空き容量が不足しています。"},
        {EFBIG, "ディスクの空き容量が不足しています。"}, {EACCES, "アクセスが拒否されました"},
        {EROFS, "読み取り専用"}, {EIO, "I/Oエラー"}, {ENOENT, "ありません"}, {ENAMETOOLONG, "長すぎます"},
        {EXDEV, "システムエラー"},
    };
    // Each case asks for 1 MiB. ENOSPC, EDQUOT and EFBIG share the disk-space text, and EXDEV,
    // which has no text of its own here, gives the general system-error wording.
    for (const Case &c : cases)
        EXPECT_TRUE(DescribeFileError(c.error, dir.file("x"), 1 << 20).contains(QString::fromUtf8(c.says))) << c.error;
    // 3 << 20 is 3145728 bytes, shown as 3.0 MB with separators. With the fourth argument true,
    // the text adds the trailing qualifier and the free space.
    const QString full = DescribeFileError(ENOSPC, dir.file("x"), 3 << 20, true);
    EXPECT_TRUE(full.contains(QString::fromUtf8("必要な容量: 3.0 MB (3,145,728 バイト) 以上"))) << full.toStdString();
    EXPECT_TRUE(full.contains(QString::fromUtf8("空き容量: "))) << full.toStdString();
}

// --- Copies on a failing disk ------------------------------------------------------------------

TEST(ModCommonCopyFailures, ACopyOntoAFullDiskSaysSoAndLeavesNothing)
{
    ScratchDir dir;
    const QByteArray photo = content(3000000);
    ASSERT_TRUE(writeFile(dir.file("src/photo.jpg"), photo));
    ASSERT_TRUE(writeFile(dir.file("site/old.jpg"), "old photo"));
    struct Case {
        const char *target;
        bool targetIsNew;
        rlim_t limit;
    } cases[] = {
        {"site/new.jpg", true, 0}, {"site/new.jpg", false, 1000000}, {"site/old.jpg", false, 0}, {"site/old.jpg", false, 2999999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " limit " + std::to_string(c.limit));
        const QString target = dir.file(c.target);
        const QByteArray before = readFile(target);
        // In every case the message states 3000000 bytes as 2.9 MB (3000000 / 1048576 ≈ 2.86).
        const ChildOutcome outcome = runWithFileSizeLimit(c.limit, [&] { CopyFileStreamed(dir.file("src/photo.jpg"), target, c.targetIsNew); });
        ASSERT_TRUE(outcome.exited) << outcome.describe().toStdString();
        ASSERT_TRUE(outcome.threw) << "a copy past the limit was reported as done";
        EXPECT_TRUE(outcome.message.contains(target)) << outcome.message.toStdString();
        EXPECT_TRUE(outcome.message.contains(QString::fromUtf8("ディスクの空き容量が不足しています。"))) << outcome.message.toStdString();
        EXPECT_TRUE(outcome.message.contains(QString::fromUtf8("必要な容量: 2.9 MB (3,000,000 バイト)"))) << outcome.message.toStdString();
        EXPECT_EQ(readFile(target), before);
        // new.jpg never appears and old.jpg keeps "old photo", whether the copy failed at its
        // first byte or at its last.
        EXPECT_EQ(folderEntries(dir.file("site")), QStringList({"old.jpg"}));
    }
}

TEST(ModCommonCopyFailures, ACopyOntoAFullTmpfsSaysTheSpaceNeededAndFreeAsRoot)
{
    SmallTmpfs disk(512 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("photo.jpg"), content(300000)));
    // 100000 bytes are left free against a 300000-byte source; 300000 / 1024 ≈ 292.97 gives the
    // 293.0 KB in the message.
    ASSERT_TRUE(disk.fillLeaving(100000));
    for (bool targetIsNew : {true, false}) {
        try {
            CopyFileStreamed(dir.file("photo.jpg"), disk.file("photo.jpg"), targetIsNew);
            ADD_FAILURE() << "the copy was reported as done";
        } catch (const TQError &e) {
            EXPECT_TRUE(e.Message().contains(disk.file("photo.jpg"))) << e.what();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8("必要な容量: 293.0 KB (300,000 バイト)"))) << e.what();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8("空き容量: "))) << e.what();
        }
        // Nothing from either failed copy remains on the tmpfs.
        EXPECT_EQ(disk.entries(), QStringList());
    }
}

TEST(ModCommonCopyFailures, AnUnreadableMissingOrFolderSourceFailsTheCopyWithTheReason)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("site/keep"), "k"));
    // Unreadable: without root's rights a file without read permission cannot be opened.
    {
        // Root would open a file of mode 0000 anyway, so this part runs only when the rights could
        // be dropped.
        korvel::test::UnprivilegedScope unprivileged;
        if (unprivileged.active()) {
            ASSERT_TRUE(unprivileged.adopt(dir.path()));
            ASSERT_TRUE(writeFile(dir.file("locked.jpg"), "secret"));
            ::chmod(QFile::encodeName(dir.file("locked.jpg")).constData(), 0000);
            try {
                CopyFileStreamed(dir.file("locked.jpg"), dir.file("site/locked.jpg"), true);
                ADD_FAILURE() << "an unreadable source was copied";
            } catch (const TQError &e) {
                EXPECT_TRUE(e.Message().contains(dir.file("locked.jpg"))) << e.what();
                EXPECT_TRUE(e.Message().contains(QString::fromUtf8("アクセスが拒否されました"))) << e.what();
            }
        }
    }
    // A folder is no file to read.
    try {
        // A folder given as the source must fail, with the folder's path in the message.
        CopyFileStreamed(dir.file("site"), dir.file("site/x"), true);
        ADD_FAILURE();
    } catch (const TQError &e) {
        EXPECT_TRUE(e.Message().contains(dir.file("site"))) << e.what();
    }
    // Vanished before the copy.
    try {
        CopyFileStreamed(dir.file("gone.jpg"), dir.file("site/gone.jpg"), true);
        ADD_FAILURE();
    } catch (const TQError &e) {
        // The message begins with its heading, then CR LF, then the missing source's path.
        EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8("コピー元のファイルがありません。\r\n") + dir.file("gone.jpg"))) << e.what();
    }
    EXPECT_EQ(folderEntries(dir.file("site")), QStringList({"keep"}));
}

// --- Progress of one copy ----------------------------------------------------------------------

TEST(ModCommonCopyProgress, ALargeFileReportsItsBytesPieceByPiece)
{
    // A large sparse source: the hook hears the bytes copied after each piece, growing to the
    // whole size, in pieces of a few megabytes at most, whether the copy is new or replaces.
    ScratchDir dir;
    // 64 MiB plus 12345 bytes, so the size is not a whole number of pieces. resize makes the file
    // sparse, and "tail" in its last four bytes shows the copy reached the very end.
    constexpr qint64 kSize = (qint64(64) << 20) + 12345;
    {
        QFile source(dir.file("src/large.jpg"));
        ASSERT_TRUE(QDir().mkpath(dir.file("src")));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        ASSERT_TRUE(source.resize(kSize));
        ASSERT_TRUE(source.seek(kSize - 4));
        ASSERT_EQ(source.write("tail", 4), 4);
    }
    ASSERT_TRUE(writeFile(dir.file("site/old.jpg"), "old photo"));
    struct Case {
        const char *target;
        bool targetIsNew;
    } cases[] = {{"site/new.jpg", true}, {"site/old.jpg", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        std::vector<std::pair<qint64, qint64>> reports;
        CopyFileStreamed(dir.file("src/large.jpg"), dir.file(c.target), c.targetIsNew,
                         [&](qint64 copied, qint64 size) { reports.emplace_back(copied, size); });
        // More than two reports, so the file was not reported whole or in one or two steps.
        ASSERT_GT(reports.size(), 2u) << "one report for the whole file";
        qint64 previous = 0;
        for (const auto &[copied, size] : reports) {
            EXPECT_EQ(size, kSize);
            EXPECT_GT(copied, previous) << "the count went back or stood still";
            // Each step between reports may be at most 16 MiB, and the count must grow strictly.
            EXPECT_LE(copied - previous, qint64(16) << 20) << "a piece larger than 16 MiB";
            previous = copied;
        }
        EXPECT_EQ(reports.back().first, kSize);
        EXPECT_EQ(QFileInfo(dir.file(c.target)).size(), kSize);
        EXPECT_TRUE(readFile(dir.file(c.target)).endsWith("tail"));
    }
}

TEST(ModCommonCopyProgress, ACopyThatFailsReportsNoMoreThanItWrote)
{
    // The disk fills after 5 MB: the last count heard is what reached the target, and the copy
    // still fails with the reason.
    ScratchDir dir;
    // 12000000 bytes against a 5000000-byte limit, so the copy fails partway.
    ASSERT_TRUE(writeFile(dir.file("src/photo.jpg"), content(12000000)));
    ASSERT_TRUE(QDir().mkpath(dir.file("site")));
    const QString heard = dir.file("heard");
    // last keeps the final count the hook heard before the failure.
    const ChildOutcome outcome = runWithFileSizeLimit(5000000, [&] {
        qint64 last = 0;
        try {
            CopyFileStreamed(dir.file("src/photo.jpg"), dir.file("site/photo.jpg"), true,
                             [&](qint64 copied, qint64) { last = copied; });
        } catch (...) {
            // The note of what was heard is written past the limit's reach: the limit is per file
            // size, and it is small.
            QFile note(heard);
            if (note.open(QIODevice::WriteOnly))
                note.write(QByteArray::number(last));
            // Rethrowing lets the child still report the copy's own TQError message, not the note.
            throw;
        }
    });
    ASSERT_TRUE(outcome.exited) << outcome.describe().toStdString();
    ASSERT_TRUE(outcome.threw) << "a copy past the limit was reported as done";
    EXPECT_TRUE(outcome.message.contains(QString::fromUtf8("ディスクの空き容量が不足しています。"))) << outcome.message.toStdString();
    bool ok = false;
    const qint64 last = readFile(heard).toLongLong(&ok);
    ASSERT_TRUE(ok);
    // The last count heard never exceeds the limit, so the hook reported no bytes that failed to
    // reach the target.
    EXPECT_LE(last, 5000000);
    // The partly copied new file is gone from site, with no temporary left beside it.
    EXPECT_EQ(folderEntries(dir.file("site")), QStringList());
}
