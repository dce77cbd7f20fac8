// The import takes a medium as it is: folder links that stay on it, a file system that numbers its
// files anew at each lookup, the file system's own folders at the root of a mount, and index files
// or files that cannot be looked at, each named with the reason.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "ImportTestSupport.h"
#include "uTQImportSite.h"
#include "uTQKorvel.h"
#include "uTQManage.h"
#include "uTQModCommon.h"

using namespace korvel::test;

namespace {

// Whether a file below `folder` holds `text`, in UTF-8 or in Shift_JIS.
bool folderHolds(const QString &folder, const QString &text)
{
    for (const QString &name : filesBelow(folder)) {
        const QByteArray bytes = readFile(QDir(folder).filePath(name));
        if (bytes.contains(text.toUtf8()) || bytes.contains(toCp932(text)))
            return true;
    }
    return false;
}

// A file system mounted on a folder for the life of the object (tmpfs, or the FUSE medium).
struct TMount {
    QString at;
    QString reason; // why it is not mounted
    QProcess server;
    bool mounted = false;

    // A tmpfs.
    explicit TMount(const QString &folder) : at(folder)
    {
        QDir().mkpath(folder);
        mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=16m,mode=0755") == 0;
        if (!mounted)
            reason = QStringLiteral("mounting a tmpfs is not allowed here: ") + QString::fromLocal8Bit(std::strerror(errno));
    }

    // The FUSE medium that numbers the files of `shown` anew at each lookup; `eio`: names whose
    // lookup fails with EIO.
    TMount(const QString &shown, const QString &folder, const QStringList &eio) : at(folder)
    {
#ifdef KORVEL_RENUMBERING_FS
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            reason = QStringLiteral("no /dev/fuse here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        QDir().mkpath(folder);
        QStringList args{shown, folder};
        for (const QString &name : eio)
            args << QStringLiteral("--eio") << name;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QStringLiteral(KORVEL_RENUMBERING_FS), args);
        // Mounted once the folder is a FUSE file system; a server that ends first could not mount.
        EventWait wait(QStringLiteral("the FUSE medium to be mounted"), [&] {
            struct statfs fs {};
            return server.state() == QProcess::NotRunning
                   || (::statfs(QFile::encodeName(folder).constData(), &fs) == 0 && fs.f_type == 0x65735546);
        });
        while (!wait.settled())
            server.waitForFinished(20);
        struct statfs fs {};
        mounted = ::statfs(QFile::encodeName(folder).constData(), &fs) == 0 && fs.f_type == 0x65735546;
        if (!mounted)
            reason = QStringLiteral("a FUSE file system cannot be mounted here (the server ended with code %1)")
                         .arg(server.exitCode());
#else
        Q_UNUSED(shown);
        Q_UNUSED(eio);
        reason = QStringLiteral("built without libfuse3 (install fuse3 and libfuse3-dev)");
#endif
    }

    ~TMount()
    {
        if (mounted)
            ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
        if (server.state() != QProcess::NotRunning && !server.waitForFinished(hungRunBoundMs())) {
            server.kill();
            server.waitForFinished(hungRunBoundMs());
        }
    }
};

class ImportMediumShapes : public ImportRunTest<TActingView> {
protected:
    // The one-medium construction delivery in a folder of its own.
    QString medium(const QString &at)
    {
        copyTree(delivery(QStringLiteral("construction-1medium")), at);
        return at;
    }

    // The same delivery with its photo folder moved to the root and a link in its place, as a Rock
    // Ridge disc carries it.
    QString linkedMedium(const QString &at)
    {
        medium(at);
        EXPECT_TRUE(QDir().rename(at + "/PHOTO/PIC", at + "/PIC_REAL"));
        EXPECT_EQ(::symlink("../PIC_REAL", QFile::encodeName(at + "/PHOTO/PIC").constData()), 0);
        return at;
    }

    // The new site a driver run printed on its last line.
    static QString siteOf(const TDriverRun &run)
    {
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }
};

} // namespace

// --- folder links ---------------------------------------------------------------------------------

TEST_F(ImportMediumShapes, AFolderLinkThatStaysOnTheMediumIsFollowedInEveryWalkAndMode)
{
    struct Case {
        const char *kind; // 0: deliverable, 4: folder import with copying, 1: folder import
        const char *mode;
    } const cases[] = {{"0", "--copy"}, {"0", "--register"}, {"4", "--copy"}, {"1", "--register"}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("kind ") + c.kind + " " + c.mode);
        const QString cd = linkedMedium(file(QStringLiteral("cd%1").arg(n++)));
        const bool folderImport = QLatin1String(c.kind) != QLatin1String("0");
        const TDriverRun run = runDriver({"--index", folderImport ? cd : cd + "/INDEX_C.XML", "--kind", c.kind, c.mode});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QString site = siteOf(run);
        ASSERT_TRUE(QFileInfo(site + "/SITE.XML").isFile()) << site.toStdString();
        // The photos reached through the link are the delivery's: nothing blames it for them.
        EXPECT_FALSE(folderHolds(site, u8("ファイルが有りません。")));
        EXPECT_FALSE(folderHolds(site, u8("フォルダが有りません。")));
        const QStringList photos = QDir(cd + "/PIC_REAL").entryList(QDir::Files);
        ASSERT_FALSE(photos.isEmpty());
        for (const QString &photo : photos) {
            if (QLatin1String(c.mode) == QLatin1String("--copy")) {
                EXPECT_EQ(readFile(site + "/00000/PHOTO/PIC/" + photo), readFile(cd + "/PIC_REAL/" + photo)) << photo.toStdString();
            } else {
                // Registered: the media list names the photo where the delivery puts it.
                EXPECT_TRUE(folderHolds(site, photo)) << photo.toStdString();
            }
        }
    }
    // The check this relies on: a delivery without its photo folder is blamed for it.
    const QString missing = medium(file(QStringLiteral("missing")));
    ASSERT_TRUE(QDir(missing + "/PHOTO/PIC").removeRecursively());
    const TDriverRun run = runDriver({"--index", missing + "/INDEX_C.XML", "--kind", "0", "--copy"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(folderHolds(siteOf(run), u8("ファイルが有りません。")) || folderHolds(siteOf(run), u8("フォルダが有りません。")));
}

TEST_F(ImportMediumShapes, AFolderLinkBackToAFolderOnTheWayOrOffTheMediumStopsTheImportNamingIt)
{
    struct Case {
        const char *what;
        const char *link;   // below the medium
        const char *target; // "@": a folder outside the medium
        const char *says;
    } const cases[] = {
        {"back to the folder above", "PHOTO/PIC/UP", "..", "そのリンク自身を含むフォルダを指すフォルダへのリンクが有るため取り込めません。"},
        {"to the medium's root", "PHOTO/TOP", "../", "そのリンク自身を含むフォルダを指すフォルダへのリンクが有るため取り込めません。"},
        {"off the medium", "PHOTO/EXT", "@", "メディアの外を指すリンクが有るため取り込めません。"},
    };
    ASSERT_TRUE(writeFile(file("outside/SECRET.TXT"), "not delivered"));
    int n = 0;
    for (const Case &c : cases) {
        for (const char *kind : {"0", "4"}) {
            SCOPED_TRACE(std::string(c.what) + " kind " + kind);
            const QString cd = medium(file(QStringLiteral("cd%1").arg(n++)));
            const QString link = cd + "/" + c.link;
            const QByteArray target = QByteArray(c.target) == "@" ? QFile::encodeName(file("outside")) : QByteArray(c.target);
            ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(link).constData()), 0);
            const bool folderImport = QLatin1String(kind) != QLatin1String("0");
            const TDriverRun run = runDriver({"--index", folderImport ? cd : cd + "/INDEX_C.XML", "--kind", kind, "--copy"});
            EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(u8(c.says))) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(link)) << run.err.toStdString();
            EXPECT_TRUE(dataEmpty());
        }
    }
}

// --- the file system's own folders ----------------------------------------------------------------

TEST_F(ImportMediumShapes, TheFileSystemsOwnFoldersAtAMountRootAreLeftOutOfAFolderImportWithALogLineAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system and running the driver as an ordinary user need root";
    TMount disk(file(QStringLiteral("disk")));
    if (!disk.mounted)
        GTEST_SKIP() << disk.reason.toStdString();
    // A disk's root holding a delivery beside the file system's own folders.
    medium(disk.at);
    ASSERT_TRUE(QDir().mkpath(disk.at + "/lost+found"));
    ASSERT_TRUE(writeFile(disk.at + "/$RECYCLE.BIN/S-1-5-21/$RDELETED.JPG", "deleted"));
    ASSERT_TRUE(writeFile(disk.at + "/.Trash-1000/files/OLD.JPG", "old"));
    openToNobody(disk.at, data());
    ASSERT_EQ(::chmod(QFile::encodeName(disk.at + "/lost+found").constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(disk.at + "/$RECYCLE.BIN").constData(), 0700), 0);

    // An ordinary user, who cannot read lost+found, imports the disk's root.
    for (const char *kind : {"4", "1"}) {
        SCOPED_TRACE(std::string("kind ") + kind);
        const TDriverRun run = runDriver({"--index", disk.at, "--kind", kind, QLatin1String(kind) == QLatin1String("4") ? "--copy" : "--register"},
                                         becomeNobody);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QString site = siteOf(run);
        EXPECT_FALSE(folderHolds(site, QStringLiteral("lost+found")));
        EXPECT_FALSE(folderHolds(site, QStringLiteral("OLD.JPG")));
        EXPECT_FALSE(folderHolds(site, QStringLiteral("$RDELETED.JPG")));
        EXPECT_TRUE(folderHolds(site, QStringLiteral("P0000001.JPG")));
    }
    // Each is named in the log (by every walk over the root).
    const qsizetype logged = RunningInfo()->GetInfoList().size();
    TNewSiteImport result = importNew(4, disk.at, 1);
    EXPECT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
    const QStringList lines = RunningInfo()->GetInfoList().mid(logged).filter(u8("ファイルシステムが使うフォルダのため読み飛ばしました。"));
    for (const char *name : {"/lost+found", "/$RECYCLE.BIN", "/.Trash-1000"})
        EXPECT_FALSE(lines.filter(disk.at + name).isEmpty())
            << name << "\n" << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("/PHOTO")).isEmpty()) << lines.join("\n").toStdString();

    // A folder of the delivery that cannot be read still stops the import.
    ASSERT_EQ(::chmod(QFile::encodeName(disk.at + "/PHOTO").constData(), 0700), 0);
    const TDriverRun run = runDriver({"--index", disk.at, "--kind", "4", "--copy"}, becomeNobody);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u8("メディアのフォルダを読み込めないため取り込めません。"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("[" + disk.at + "/PHOTO]")) << run.err.toStdString();
}

// --- a medium that numbers its files anew -----------------------------------------------------------

TEST_F(ImportMediumShapes, AMediumThatNumbersItsFilesAnewAtEachLookupIsImportedWholeAndStillCheckedForChangesAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a FUSE file system needs root here";
    const QString shown = medium(file(QStringLiteral("shown")));
    TMount fuse(shown, file(QStringLiteral("fuse")), {});
    if (!fuse.mounted)
        GTEST_SKIP() << fuse.reason.toStdString();
    // The medium is what the test means it to be: the same file has another number at each look.
    struct stat first {}, second {};
    ASSERT_EQ(::stat(QFile::encodeName(fuse.at + "/INDEX_C.XML").constData(), &first), 0);
    ASSERT_EQ(::stat(QFile::encodeName(fuse.at + "/INDEX_C.XML").constData(), &second), 0);
    ASSERT_NE(first.st_ino, second.st_ino);
    // The program tells such a file system from one that keeps the numbers.
    for (const auto &[path, keeps] : {std::pair{fuse.at + "/INDEX_C.XML", false}, std::pair{shown + "/INDEX_C.XML", true}}) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path.toStdString();
        EXPECT_EQ(KeepsInodeNumbers(fd), keeps) << path.toStdString();
        ::close(fd);
    }

    struct Case {
        const char *kind;
        const char *mode;
    } const cases[] = {{"0", "--copy"}, {"0", "--register"}, {"4", "--copy"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("kind ") + c.kind + " " + c.mode);
        const bool folderImport = QLatin1String(c.kind) != QLatin1String("0");
        const TDriverRun run = runDriver({"--index", folderImport ? fuse.at : fuse.at + "/INDEX_C.XML", "--kind", c.kind, c.mode});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QString site = siteOf(run);
        if (QLatin1String(c.mode) == QLatin1String("--copy"))
            for (const QString &name : filesBelow(shown))
                EXPECT_EQ(readFile(site + "/00000/" + name), readFile(shown + "/" + name)) << name.toStdString();
        else
            EXPECT_EQ(readFile(site + "/00000/PHOTO/PHOTO.XML"), readFile(shown + "/PHOTO/PHOTO.XML"));
    }

    // A file changed between the walk and the copy is still refused: its size and times tell.
    const QString changed = fuse.at + "/PHOTO/PIC/P0000002.JPG";
    view->actAt = u8("ファイルのコピー");
    view->act = [&] {
        QFile f(shown + "/PHOTO/PIC/P0000002.JPG");
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("appended");
    };
    const qsizetype sitesBefore = QDir(data()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    TNewSiteImport result = importNew(4, fuse.at, 1);
    view->act = nullptr;
    EXPECT_FALSE(result.Ok);
    const QString error = prompts->errors.join("\n");
    EXPECT_TRUE(error.contains(u8("メディアのファイルが読み取りの途中で変わったため取り込めません。"))) << error.toStdString();
    EXPECT_TRUE(error.contains(changed)) << error.toStdString();
    result.Item.reset();
    EXPECT_EQ(QDir(data()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), sitesBefore);
}

// --- what cannot be looked at is named ---------------------------------------------------------------

TEST_F(ImportMediumShapes, AFileThatCannotBeLookedAtDuringTheWalkIsNamedNotItsFolderAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a FUSE file system needs root here";
    const QString shown = medium(file(QStringLiteral("shown")));
    TMount fuse(shown, file(QStringLiteral("fuse")), {QStringLiteral("P0000002.JPG")});
    if (!fuse.mounted)
        GTEST_SKIP() << fuse.reason.toStdString();
    for (const char *mode : {"--copy", "--register"}) {
        SCOPED_TRACE(mode);
        const TDriverRun run = runDriver({"--index", fuse.at + "/INDEX_C.XML", "--kind", "0", mode});
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(u8("メディアのファイルを読み込めないため取り込めません。"))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("[" + fuse.at + "/PHOTO/PIC/P0000002.JPG]")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(u8("I/Oエラー"))) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(u8("メディアのフォルダを読み込めない"))) << run.err.toStdString();
        EXPECT_TRUE(dataEmpty());
    }
}

TEST_F(ImportMediumShapes, AChosenOrALaterMediumsIndexThatCannotBeLookedAtIsNamedWithTheReasonAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a folder an ordinary user cannot search needs root";
    const QString media = file(QStringLiteral("media"));
    copyTree(delivery(QStringLiteral("design-2media")), media);
    const QString cd = medium(file(QStringLiteral("cd")));
    const QString chosenFolder = medium(file(QStringLiteral("shut/chosen")));
    openToNobody(file(QString()), data());
    struct Case {
        const char *what;
        QString shut; // the folder the ordinary user may list but not search
        QStringList args;
        QString named;
        const char *says;
    } const cases[] = {
        {"the chosen index", cd, {"--index", cd + "/INDEX_C.XML", "--copy"}, cd + "/INDEX_C.XML", "ファイルを読み込めません。"},
        {"a later medium's index", media + "/MEDIA2",
         {"--index", media + "/MEDIA1/INDEX_D.XML", "--copy", "--medium", "2=" + media + "/MEDIA2"},
         "[" + media + "/MEDIA2/INDEX_D.XML]", "メディアのファイルを読み込めないため取り込めません。"},
        {"the chosen folder of a folder import", file(QStringLiteral("shut")),
         {"--index", chosenFolder, "--kind", "4", "--copy"}, "[" + chosenFolder + "]", "フォルダが存在しないか、アクセスできません。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(QFile::encodeName(c.shut).constData(), 0744), 0);
        const TDriverRun run = runDriver(c.args, becomeNobody);
        ::chmod(QFile::encodeName(c.shut).constData(), 0755);
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(u8(c.says))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(u8("アクセスが拒否されました"))) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(u8("XMLファイルを設定してください。"))) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(u8("キャンセル"))) << run.err.toStdString();
        EXPECT_TRUE(dataEmpty());
    }
}
