// The import reads the medium it walked, or stops: folders an ordinary user cannot read, files
// swapped for links between the walk and the copy, read errors of the kernel, and a sync that
// fails. Each stops the run with the folder or file and the reason, and leaves no site.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ImportTestSupport.h"
#include "uTQImportSite.h"
#include "uTQManage.h"
#include "uTQModCommon.h"

using namespace korvel::test;

namespace {

class ImportMediumFaults : public ImportRunTest<TActingView> {
protected:
    // The medium: the one-medium construction delivery in a folder of its own.
    QString medium(const QString &name = QStringLiteral("cd"))
    {
        const QString cd = file(name);
        copyTree(delivery(QStringLiteral("construction-1medium")), cd);
        return cd;
    }

    // Every file below the data folder holds none of `bytes`.
    bool dataHolds(const QByteArray &bytes) const
    {
        for (const QString &name : filesBelow(data()))
            if (readFile(QDir(data()).filePath(name)).contains(bytes))
                return true;
        return false;
    }
};

} // namespace

// --- folders that cannot be read ---------------------------------------------------------------

TEST_F(ImportMediumFaults, AFolderAnOrdinaryUserCannotReadStopsEveryWalkNamingItAndTheReasonAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making another user's unreadable folder needs root";
    struct Case {
        const char *folder;   // made unreadable below the medium
        const char *mode;     // --copy or --register
        const char *kind;     // 0: deliverable, 4: folder import with copying
    } cases[] = {
        {"PHOTO", "--copy", "0"}, {"PHOTO", "--register", "0"},
        {"PHOTO/PIC", "--copy", "0"}, {"PHOTO/PIC", "--register", "0"},
        {"DRAWINGF", "--copy", "0"},
        {"PHOTO/PIC", "--copy", "4"}, {"PHOTO", "--register", "1"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.mode + " kind " + c.kind);
        const QString cd = medium(QStringLiteral("cd%1").arg(n++));
        openToNobody(QFileInfo(data()).absolutePath(), data());
        const QString unreadable = cd + QLatin1Char('/') + QLatin1String(c.folder);
        ASSERT_EQ(0, ::chmod(QFile::encodeName(unreadable).constData(), 0));
        const bool folderImport = QLatin1String(c.kind) != QLatin1String("0");
        const TDriverRun run = runDriver({"--index", folderImport ? cd : cd + "/INDEX_C.XML", "--kind", c.kind, c.mode},
                                         becomeNobody);
        ::chmod(QFile::encodeName(unreadable).constData(), 0755);
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(u8("メディアのフォルダを読み込めないため取り込めません。"))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1Char('[') + unreadable + QLatin1Char(']'))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(u8("アクセスが拒否されました"))) << run.err.toStdString();
        EXPECT_TRUE(dataEmpty());
    }
}

TEST_F(ImportMediumFaults, AFolderThatListsButCannotBeSearchedStopsTheWalkAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making another user's folder needs root";
    // Readable but not searchable: the names list, what they are cannot be looked at.
    const QString cd = medium();
    openToNobody(QFileInfo(data()).absolutePath(), data());
    ASSERT_EQ(0, ::chmod(QFile::encodeName(cd + "/PHOTO/PIC").constData(), 0444));
    const TDriverRun run = runDriver({"--index", cd + "/INDEX_C.XML", "--copy"}, becomeNobody);
    ::chmod(QFile::encodeName(cd + "/PHOTO/PIC").constData(), 0755);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u8("メディアのフォルダを読み込めないため取り込めません。"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(cd + "/PHOTO/PIC")) << run.err.toStdString();
    EXPECT_TRUE(dataEmpty());
}

// --- a file swapped for a link between the walk and the copy ------------------------------------

TEST_F(ImportMediumFaults, AFileSwappedForALinkAfterTheWalkIsNeverCopiedAndStopsTheImport)
{
    QByteArray outside = readFile(QStringLiteral("/etc/passwd"));
    ASSERT_FALSE(outside.isEmpty());
    struct Case {
        const char *after;   // the copy that shows the walk of the folder is under way
        const char *swapped; // the file then swapped for a link to /etc/passwd
        int copyMode;
    } cases[] = {
        // An index file's DTD is copied in both modes, while the walk goes on.
        {"PHOTO/PHOTO.XML", "PHOTO/PHOTO05.DTD", 1},
        {"PHOTO/PHOTO.XML", "PHOTO/PHOTO05.DTD", 0},
        // A photo is copied by a worker thread, after its folder was listed.
        {"PHOTO/PIC", "PHOTO/PIC/P0000002.JPG", 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.swapped) + (c.copyMode ? " copied" : " registered"));
        const QString cd = medium(QStringLiteral("cd%1").arg(n++));
        const QString target = cd + QLatin1Char('/') + QLatin1String(c.swapped);
        bool swapped = false;
        prompts->onProgress = [&](const QString &) {
            if (swapped)
                return;
            for (const QString &site : QDir(data()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                for (const QString &mediumFolder : QDir(data() + "/" + site).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    if (QFileInfo::exists(data() + "/" + site + "/" + mediumFolder + "/" + QLatin1String(c.after))) {
                        swapped = QFile::remove(target) && QFile::link(QStringLiteral("/etc/passwd"), target);
                        return;
                    }
        };
        TNewSiteImport result = importNew(0, cd + "/INDEX_C.XML", c.copyMode);
        prompts->onProgress = nullptr;
        ASSERT_TRUE(swapped);
        EXPECT_FALSE(result.Ok);
        ASSERT_FALSE(prompts->errors.isEmpty());
        const QString error = prompts->errors.join("\n");
        EXPECT_TRUE(error.contains(u8("メディアのファイルが読み取りの途中で変わったため取り込めません。"))) << error.toStdString();
        EXPECT_TRUE(error.contains(target)) << error.toStdString();
        EXPECT_FALSE(dataHolds(outside.left(64)));
        ASSERT_TRUE(result.Item);
        EXPECT_TRUE(result.Item->RemoveFolder());
        result.Item.reset();
        EXPECT_TRUE(dataEmpty());
        prompts->errors.clear();
    }
}

TEST_F(ImportMediumFaults, AFolderImportCopiesOnlyTheFilesItWalked)
{
    // The folder is walked when it is chosen and copied at the copy step: a file swapped for a
    // link, or replaced by another file, in between stops the copy.
    struct Case {
        const char *name;
        bool link; // else replaced by a new file of the same name
    } cases[] = {{"link", true}, {"replaced", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = file(QStringLiteral("folder-") + QLatin1String(c.name));
        ASSERT_TRUE(writeFile(folder + "/A/one.txt", "one"));
        ASSERT_TRUE(writeFile(folder + "/A/two.txt", "two"));
        const QString target = folder + "/A/two.txt";
        view->actAt = u8("ファイルのコピー");
        view->act = [&] {
            QFile::remove(target);
            if (c.link)
                QFile::link(QStringLiteral("/etc/passwd"), target);
            else
                writeFile(target, "root:x:0:0");
        };
        TNewSiteImport result = importNew(4, folder, 1);
        view->act = nullptr;
        EXPECT_FALSE(result.Ok);
        const QString error = prompts->errors.join("\n");
        EXPECT_TRUE(error.contains(u8("メディアのファイルが読み取りの途中で変わったため取り込めません。"))) << error.toStdString();
        EXPECT_TRUE(error.contains(target)) << error.toStdString();
        EXPECT_FALSE(dataHolds("root:x:0:0"));
        result.Item.reset();
        EXPECT_TRUE(dataEmpty());
        prompts->errors.clear();
    }
}

// --- read errors --------------------------------------------------------------------------------

// A delivered file whose reads fail with EIO: the process's own memory file bound over it (a read
// at offset 0 of /proc/self/mem fails with EIO in the kernel). Unmounted when it goes.
struct TEioFile {
    QString path;
    bool mounted = false;
    explicit TEioFile(const QString &file) : path(file)
    {
        mounted = ::mount("/proc/self/mem", QFile::encodeName(file).constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~TEioFile()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
};

TEST_F(ImportMediumFaults, AnIoErrorWhileReadingIsNamedAsAReadErrorInBothModesAsRoot)
{
    struct Case {
        const char *file;
        int copyMode;
        const char *says;
    } cases[] = {
        {"PHOTO/PIC/P0000001.JPG", 1, "ファイルのコピーに失敗しました。"},
        {"PHOTO/PHOTO.XML", 1, "ファイルのコピーに失敗しました。"},
        {"PHOTO/PHOTO.XML", 0, "ファイルのコピーに失敗しました。"},
        // The index file is read before the walk: a read error, never malformed XML.
        {"INDEX_C.XML", 1, "ファイルを読み込めません。"},
        {"INDEX_C.XML", 0, "ファイルを読み込めません。"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.copyMode ? " copied" : " registered"));
        const QString cd = medium(QStringLiteral("cd%1").arg(n++));
        TEioFile eio(cd + QLatin1Char('/') + QLatin1String(c.file));
        if (!eio.mounted)
            GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
        TNewSiteImport result = importNew(0, cd + "/INDEX_C.XML", c.copyMode);
        EXPECT_FALSE(result.Ok);
        const QString error = prompts->errors.join("\n");
        EXPECT_TRUE(error.contains(u8(c.says))) << error.toStdString();
        EXPECT_TRUE(error.contains(u8("I/Oエラー"))) << error.toStdString();
        EXPECT_TRUE(error.contains(eio.path)) << error.toStdString();
        EXPECT_FALSE(error.contains(u8("XMLの形式が正しくありません"))) << error.toStdString();
        result.Item.reset();
        EXPECT_TRUE(dataEmpty());
        prompts->errors.clear();
    }
}

// --- a sync that fails --------------------------------------------------------------------------

// A data folder on a small ext4 file system in a loop device whose first 24 MB are full (the
// journal lies within them): what is written next lies beyond them. Shrink() cuts the device to those 24 MB, so the write-back of
// everything written since fails with EIO in the kernel, and the sync of the file system says so.
struct TFailingLoopDisk {
    QString image, device, mountPoint, reason;
    bool ready = false;

    explicit TFailingLoopDisk(const QString &folder)
        : image(folder + "/disk.img"), mountPoint(folder + "/mnt")
    {
        QDir().mkpath(mountPoint);
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(64) << 20)) {
            reason = "no image file";
            return;
        }
        file.close();
        if (QProcess::execute("mkfs.ext4", {"-q", "-b", "1024", "-E", "lazy_itable_init=0,lazy_journal_init=0", image}) != 0) {
            reason = "mkfs.ext4 failed";
            return;
        }
        QProcess losetup;
        losetup.start("losetup", {"-f", "--show", image});
        if (!losetup.waitForFinished(30000) || losetup.exitCode() != 0) {
            reason = "no loop device";
            return;
        }
        device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        if (::mount(QFile::encodeName(device).constData(), QFile::encodeName(mountPoint).constData(), "ext4", 0, nullptr) != 0) {
            reason = QStringLiteral("cannot mount: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        if (!QDir().mkpath(data()) || !fill()) {
            reason = "cannot fill the disk";
            return;
        }
        ready = true;
    }

    // Fills the disk to the last block with files, then deletes those lying wholly beyond the
    // first 25 MB until 3 MB are free there: every block written next lies beyond them.
    bool fill()
    {
        QStringList files;
        for (const int size : {256 << 10, 16 << 10, 1 << 10}) {
            while (true) {
                const QString name = mountPoint + QStringLiteral("/fill%1").arg(files.size(), 5, 10, QLatin1Char('0'));
                QFile f(name);
                if (!f.open(QIODevice::WriteOnly))
                    break; // not even a name fits any more
                const bool whole = f.write(QByteArray(size, 'f')) == size && f.flush();
                f.close();
                files << name;
                if (!whole)
                    break;
            }
        }
        ::sync();
        qint64 freed = 0;
        for (const QString &name : files) {
            if (freed >= (qint64(3) << 20))
                break;
            const qint64 low = lowestBlock(name);
            if (low >= (qint64(25) << 20)) {
                freed += QFileInfo(name).size();
                QFile::remove(name);
            }
        }
        ::sync();
        return freed >= (qint64(3) << 20);
    }

    // The lowest byte on the device that holds the file's data; -1 when it cannot be told.
    static qint64 lowestBlock(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        constexpr unsigned kExtents = 64;
        std::vector<quint64> buffer((sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent)) / sizeof(quint64) + 1);
        auto *map = reinterpret_cast<struct fiemap *>(buffer.data());
        map->fm_length = ~0ULL;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        const bool ok = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents > 0;
        ::close(fd);
        if (!ok)
            return -1;
        qint64 low = -1;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
            if (low < 0 || qint64(map->fm_extents[i].fe_physical) < low)
                low = qint64(map->fm_extents[i].fe_physical);
        return low;
    }
    ~TFailingLoopDisk()
    {
        if (!device.isEmpty()) {
            ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
            QProcess::execute("losetup", {"-d", device});
        }
    }
    QString data() const { return mountPoint + "/data"; }
    // Cuts the device to its first 24 MB.
    bool Shrink()
    {
        QFile file(image);
        return file.resize(qint64(24) << 20) && QProcess::execute("losetup", {"-c", device}) == 0;
    }
};

TEST_F(ImportMediumFaults, ASyncThatFailsFailsTheImportWithTheReasonAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices need root";
    const QString cd = medium();
    for (int copyMode : {1, 0}) {
        SCOPED_TRACE(copyMode ? "copied" : "registered");
        TFailingLoopDisk disk(file(QStringLiteral("loop%1").arg(copyMode)));
        if (!disk.ready)
            GTEST_SKIP() << "no loop device file system here: " << disk.reason.toStdString();
        // The copies are made in the first step; the disk fails before the site data is saved.
        bool shrunk = false;
        view->actAt = u8("閲覧用データの作成");
        view->act = [&] { shrunk = disk.Shrink(); };
        m_wizard = wizard(0);
        TImportScript script;
        script.IndexPath = cd + "/INDEX_C.XML";
        script.CopyMode = copyMode;
        script.MediaSizeText = QStringLiteral("0");
        TNewSiteImport result = ImportNewSite(*m_manager, disk.data(), *m_wizard, script);
        view->act = nullptr;
        ASSERT_TRUE(shrunk);
        EXPECT_FALSE(result.Ok);
        const QString error = prompts->errors.join("\n");
        EXPECT_TRUE(error.contains(u8("コピーしたファイルをディスクに書き込めません。"))) << error.toStdString();
        EXPECT_TRUE(error.contains(u8("I/Oエラー"))) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(result.Item->GetFolder() + "/SITE.XML.tmp"));
        result.Item.reset();
        prompts->errors.clear();
    }
}
