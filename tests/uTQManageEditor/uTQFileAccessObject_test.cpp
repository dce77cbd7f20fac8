/*
 * Tests the object that opens medium files: how an opened file is classified by its content,
 * thumbnail scaling and drawing, a picture cache that ignores case, thumbnail loads in the
 * background, and opening temporary copies through an opener it is given. RecordingOpener stands
 * in for the desktop, so a test can see which path and parameters were handed over and can make
 * that hand-over fail. FaoFixture joins a scratch folder, the opener and the object, with a work
 * folder for temporary copies. Background tests need a QCoreApplication, made once by
 * application(), and drive its event loop through runUntil until the listener has heard enough,
 * with a 30-second limit.
 */
#include "TestSupport.h"
#include "uTQFileAccessObject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include "uTImageKit5.h"

using korvel::test::fixturePath;
using korvel::test::readFile;
using korvel::test::ScratchDir;
using korvel::test::writeFile;

namespace {

// Records the files the desktop would have been asked to open.
class RecordingOpener : public IFileOpener {
public:
    // Keeps every path and the latest parameters so a test can check what would have been opened,
    // and returns answer so a test can make the desktop refuse.
    bool OpenFile(const QString &path, const QStringList &parameters) override
    {
        opened << path;
        lastParameters = parameters;
        return answer;
    }
    QStringList opened;
    QStringList lastParameters;
    bool answer = true;
};

// Member order matters: dir is declared first, so the scratch folder exists before the work folder
// is set inside it, and opener comes before fao, so the shared pointer is built before the object
// takes it.
struct FaoFixture {
    // The fixture keeps its own pointer to the same opener, so a test can read what the object
    // handed over.
    FaoFixture() : opener(std::make_shared<RecordingOpener>()), fao(opener)
    {
        fao.SetWorkFolder(dir.file("work"));
    }
    // Copies a fixture into the scratch folder under the given relative name and returns the full
    // path. The parent folders are made first, so nested names such as media/pic/p0000001.png work
    // too.
    QString copy(const QString &fixture, const QString &name)
    {
        const QString target = dir.file(name);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(fixturePath(fixture), target);
        return target;
    }
    ScratchDir dir;
    std::shared_ptr<RecordingOpener> opener;
    TFileAccessObject fao;
};

} // namespace

// Content decides, not the extension: png-named.txt holds a PNG and ends in state 2, while
// fake.jpg holds text and ends in state 1.
TEST(FileAccessObject, OpenClassifiesByContent)
{
    struct Case {
        const char *fixture;
        const char *name;
        bool result;
        int state;
    };
    const Case cases[] = {
        {"images/tiny.jpg", "a.jpg", true, 2},   {"images/tiny.bmp", "a.bmp", true, 2},
        {"images/tiny.gif", "a.gif", true, 2},   {"images/tiny.png", "a.png", true, 2},
        {"images/tiny.tif", "a.tif", true, 2},   {"images/tiny.png", "png-named.txt", true, 2},
        {"images/notes.txt", "notes.txt", true, 1}, {"images/notes.txt", "fake.jpg", true, 1},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh fixture, so the copy never finds an old target and no cached
        // state leaks between cases.
        FaoFixture f;
        const QString path = f.copy(c.fixture, c.name);
        EXPECT_EQ(f.fao.Open(path), c.result) << c.name;
        EXPECT_EQ(f.fao.GetState(), c.state) << c.name;
        // A cached entry is expected exactly when the file was read as a picture, that is in state
        // 2.
        EXPECT_EQ(f.fao.IsCached(path), c.state == 2) << c.name;
        EXPECT_EQ(f.fao.GetCurrentPath(), path);
        if (c.state == 2) {
            // The tiny fixtures are 8 by 6, under the 160-pixel limit, so their thumbnails keep
            // that size.
            EXPECT_EQ(f.fao.GetCurrentPicture().size(), QSize(8, 6)) << c.name;
        }
    }
    FaoFixture f;
    // A file that does not exist gives false and state 0; so do an empty path and a folder.
    EXPECT_FALSE(f.fao.Open(f.dir.file("missing.jpg")));
    EXPECT_EQ(f.fao.GetState(), 0);
    EXPECT_FALSE(f.fao.Open(QString()));
    EXPECT_FALSE(f.fao.Open(f.dir.path())) << "a folder is no file";
}

// Thumbnails have a steady size: at most 160 pixels on the long side, aspect kept, small
// pictures left as they are, whatever the kind of file.
TEST(FileAccessObject, ThumbnailsFitOneHundredSixtyPixels)
{
    ScratchDir dir;
    struct Case {
        const char *name;
        const char *format;
        QSize stored;
        QSize thumbnail;
    };
    // Worked sizes: 3000x2000 scales by 160/3000 to 160x106.7, stored as 160x107; 300x600 halves
    // to 80x160; 800x100 divides by 5 to 160x20; 1200x900 becomes 160x120. Sizes of 160 or less on
    // the long side stay as they are.
    const Case cases[] = {
        {"photo.jpg", "JPEG", {3000, 2000}, {160, 107}}, {"small.jpg", "JPEG", {160, 120}, {160, 120}},
        {"tall.jpg", "JPEG", {300, 600}, {80, 160}},     {"tiny.jpg", "JPEG", {40, 30}, {40, 30}},
        {"scan.png", "PNG", {1200, 900}, {160, 120}},
        {"wide.bmp", "BMP", {800, 100}, {160, 20}},
    };
    TFileAccessObject fao(std::make_shared<RecordingOpener>());
    for (const Case &c : cases) {
        QImage picture(c.stored, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(dir.file(c.name), c.format)) << c.name;
        ASSERT_TRUE(fao.Open(dir.file(c.name))) << c.name;
        ASSERT_EQ(fao.GetState(), 2) << c.name;
        EXPECT_EQ(fao.GetCurrentPicture().size(), c.thumbnail) << c.name;
        // The centre pixel must still be red, which shows the content was scaled and not replaced
        // or left blank.
        EXPECT_GT(fao.GetCurrentPicture().pixelColor(c.thumbnail.width() / 2, c.thumbnail.height() / 2).red(), 200)
            << c.name;
    }
}

// A thumbnail is drawn centred at its own size, or shrunk with its aspect kept: never stretched.
TEST(FileAccessObject, DrawingKeepsTheThumbnailsAspect)
{
    ScratchDir dir;
    QImage red(80, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.file("red.png"), "PNG"));
    TFileAccessObject fao(std::make_shared<RecordingOpener>());
    ASSERT_TRUE(fao.Open(dir.file("red.png")));
    struct Case {
        QRect cell;
        QRect drawn;
    };
    // Worked placement: an 80x40 picture in a 200x100 cell starts at ((200-80)/2, (100-40)/2) =
    // (60, 30). In a 40-wide cell it is halved to 40x20 and centred vertically at (100-20)/2 = 40.
    const Case cases[] = {
        {QRect(0, 0, 200, 100), QRect(60, 30, 80, 40)},  // larger cell: own size, centred
        {QRect(0, 0, 40, 100), QRect(0, 40, 40, 20)},    // narrow cell: shrunk, aspect kept
    };
    for (const Case &c : cases) {
        QImage canvas(c.cell.size(), QImage::Format_RGB32);
        canvas.fill(Qt::white);
        {
            QPainter painter(&canvas);
            fao.DrawCurrent(&painter, c.cell);
        }
        // Red pixels have green 0 and the white background has 255, so the union of pixels with
        // green under 128 is exactly the rectangle that was drawn.
        QRect found;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                if (canvas.pixelColor(x, y).green() < 128)
                    found |= QRect(x, y, 1, 1);
        EXPECT_EQ(found, c.drawn) << c.cell.width() << "x" << c.cell.height();
    }
}

TEST(FileAccessObject, NamesMatchWithoutRegardToCase)
{
    FaoFixture f;
    // The file is stored in lower case but opened by an upper-case name, so on a case-sensitive
    // file system the open only succeeds if names are matched without regard to case.
    f.copy("images/tiny.png", "media/pic/p0000001.png");
    const QString asStored = f.dir.file("MEDIA/PIC/P0000001.PNG");
    ASSERT_TRUE(f.fao.Open(asStored));
    EXPECT_EQ(f.fao.GetState(), 2);
    // Cache lookups must also ignore case: a third spelling of the name finds the entry.
    EXPECT_TRUE(f.fao.IsCached(f.dir.file("media/pic/P0000001.png")));
}

TEST(FileAccessObject, DamagedPicturesGiveNoPicture)
{
    FaoFixture f;
    // A TIFF header the kit recognises but cannot load.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff.append(QByteArray(16, '\xff'));
    writeFile(f.dir.file("broken.tif"), tiff);
    // A damaged file still opens (true) but counts as a plain file: state 1 and no cache entry.
    ASSERT_TRUE(f.fao.Open(f.dir.file("broken.tif")));
    EXPECT_EQ(f.fao.GetState(), 1);
    EXPECT_FALSE(f.fao.IsCached(f.dir.file("broken.tif")));
    // Only the first 40 bytes of a valid JPEG are kept, so the picture is cut off partway.
    QByteArray jpeg = readFile(fixturePath("images/tiny.jpg")).left(40);
    writeFile(f.dir.file("broken.jpg"), jpeg);
    ASSERT_TRUE(f.fao.Open(f.dir.file("broken.jpg")));
    EXPECT_EQ(f.fao.GetState(), 1);
}

TEST(FileAccessObject, CacheKeepsTheLastElevenPictures)
{
    FaoFixture f;
    QStringList paths;
    // Twelve distinct pictures, named p01 to p12, opened in order; the cache is expected to hold
    // eleven, dropping p01.
    for (int i = 1; i <= 12; ++i)
        paths << f.copy("images/tiny.png", QString("p%1.png").arg(i, 2, 10, QChar('0')));
    for (const QString &p : paths)
        ASSERT_TRUE(f.fao.Open(p));
    EXPECT_FALSE(f.fao.IsCached(paths.first()));
    // CachedPaths is ordered from oldest to newest, so after twelve opens it is paths 2 to 12.
    EXPECT_EQ(f.fao.CachedPaths(), paths.mid(1));

    // Opening a cached picture again moves it to the newest place; a text file adds nothing.
    ASSERT_TRUE(f.fao.Open(paths.at(1).toUpper().replace(f.dir.path().toUpper(), f.dir.path())));
    // Reopening p02 moves it to the end, so p03 becomes the oldest. The size stays 11 because no
    // entry was added. The last path is compared in lower case because it was opened under an
    // upper-case name.
    EXPECT_EQ(f.fao.CachedPaths().size(), 11);
    EXPECT_EQ(f.fao.CachedPaths().first(), paths.at(2));
    EXPECT_EQ(f.fao.CachedPaths().last().toLower(), paths.at(1).toLower());
    // A text file gets no cache entry, so it neither adds a path nor pushes one out.
    ASSERT_TRUE(f.fao.Open(f.copy("images/notes.txt", "notes.txt")));
    EXPECT_EQ(f.fao.CachedPaths().size(), 11);
}

TEST(FileAccessObject, DrawsCurrentAndCachedPictures)
{
    ScratchDir dir;
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.file("red.png"), "PNG"));
    TFileAccessObject fao(std::make_shared<RecordingOpener>());
    ASSERT_TRUE(fao.Open(dir.file("red.png")));

    QImage canvas(40, 20, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        // The 16x16 picture is drawn into a 10x10 cell, so it must be shrunk to fit.
        fao.DrawCurrent(&painter, QRect(0, 0, 10, 10));
        fao.DrawCached(dir.file("red.png"), &painter, QRect(20, 0, 10, 10));
        // other.png was never loaded, so drawing it leaves its cell white.
        fao.DrawCached(dir.file("other.png"), &painter, QRect(0, 10, 40, 10));
        // Called without a painter; the call is expected to return without drawing anything.
        fao.DrawCurrent(nullptr, QRect(0, 0, 10, 10));
    }
    EXPECT_EQ(canvas.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(25, 5), QColor(Qt::red));
    // The gap between the two cells must stay white, which shows neither drawing spilled outside
    // its cell.
    EXPECT_EQ(canvas.pixelColor(15, 5), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(5, 15), QColor(Qt::white));

    // Without a picture nothing is drawn.
    writeFile(dir.file("t.txt"), "text");
    // After a text file is opened, the earlier red picture is no longer current, so DrawCurrent
    // must leave the canvas blank.
    ASSERT_TRUE(fao.Open(dir.file("t.txt")));
    QImage blank(10, 10, QImage::Format_RGB32);
    blank.fill(Qt::white);
    {
        QPainter painter(&blank);
        fao.DrawCurrent(&painter, QRect(0, 0, 10, 10));
    }
    EXPECT_EQ(blank.pixelColor(5, 5), QColor(Qt::white));
}

TEST(FileAccessObject, OpensATemporaryCopyWithTheAssociatedProgram)
{
    FaoFixture f;
    const QString plan = f.dir.file("media/plan.pdf");
    writeFile(plan, "%PDF-1.4 new");
    // A copy from an earlier run is already in the work folder; the open must replace it, as the
    // content check after the open shows.
    writeFile(f.dir.file("work/tmpplan.pdf"), "older copy");
    EXPECT_FALSE(f.fao.OpenWithAssociatedProgram(0, {})) << "no current file";
    ASSERT_TRUE(f.fao.Open(plan));
    // The temporary copy is named tmp plus the file name, inside the work folder.
    EXPECT_EQ(f.fao.TemporaryCopyPath(), f.dir.file("work/tmpplan.pdf"));
    ASSERT_TRUE(f.fao.OpenWithAssociatedProgram(0, {"-x"}));
    // The opener receives the copy in the work folder, never the file on the medium, along with
    // the caller's parameters unchanged.
    EXPECT_EQ(f.opener->opened, QStringList({f.dir.file("work/tmpplan.pdf")}));
    EXPECT_EQ(f.opener->lastParameters, QStringList({"-x"}));
    EXPECT_EQ(readFile(f.dir.file("work/tmpplan.pdf")), QByteArray("%PDF-1.4 new"));
    // The copy must not be executable by its owner, whatever the file holds.
    EXPECT_FALSE(QFileInfo(f.dir.file("work/tmpplan.pdf")).permissions() & QFile::ExeUser);

    // When the opener refuses, the call reports failure.
    f.opener->answer = false;
    EXPECT_FALSE(f.fao.OpenWithAssociatedProgram(0, {}));
    // Without a work folder there is nowhere to copy to, so the call fails even though the opener
    // would agree.
    f.fao.SetWorkFolder(QString());
    f.opener->answer = true;
    EXPECT_FALSE(f.fao.OpenWithAssociatedProgram(0, {}));
}

TEST(FileAccessObject, NeverOpensProgramsFromAMedium)
{
    struct Case {
        const char *name;
        QByteArray content;
    };
    // The names and contents are mixed: some cases look like programs only by name and others only
    // by content, so either sign alone is expected to be enough.
    const Case cases[] = {
        {"SETUP.EXE", "MZ\x90\0 program"},
        {"readme.txt", "MZ pretending to be text"},
        {"install.sh", "echo hi\n"},
        {"notes.dat", "#!/bin/sh\nrm -rf ~\n"},
        {"tool.bin", QByteArray("\x7f" "ELF\x02\x01\x01", 7)},
        {"start.desktop", "[Desktop Entry]\nExec=evil\n"},
        {"AUTORUN.INF", "[autorun]\nopen=x.exe\n"},
        {"macro.vbs", "MsgBox 1\n"},
    };
    for (const Case &c : cases) {
        FaoFixture f;
        const QString path = f.dir.file(QString("media/") + c.name);
        writeFile(path, c.content);
        ASSERT_TRUE(f.fao.Open(path)) << c.name;
        EXPECT_TRUE(TFileAccessObject::IsExecutableFile(path)) << c.name;
        // The refusal happens before any hand-over or copy: nothing is recorded and no temporary
        // copy exists.
        EXPECT_FALSE(f.fao.OpenWithAssociatedProgram(0, {})) << c.name;
        EXPECT_TRUE(f.opener->opened.isEmpty()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(f.fao.TemporaryCopyPath())) << c.name;
    }
    // The check must not catch ordinary fixtures such as a picture or a text file.
    for (const char *plain : {"images/tiny.jpg", "images/notes.txt"})
        EXPECT_FALSE(TFileAccessObject::IsExecutableFile(fixturePath(plain))) << plain;
}

TEST(FileAccessObject, AssociatedIconFollowsTheFileType)
{
    FaoFixture f;
    // Before any file is opened there is no icon name.
    EXPECT_EQ(f.fao.GetAssociatedIconName(), "");
    writeFile(f.dir.file("plan.pdf"), "%PDF-1.4\n");
    ASSERT_TRUE(f.fao.Open(f.dir.file("plan.pdf")));
    EXPECT_EQ(f.fao.GetAssociatedIconName(), "application-pdf");
    EXPECT_TRUE(f.fao.GetAssociatedIcon().isNull()) << "no GUI application in this test";
}

namespace {

// The event loop that background loads report to (the core tests run without one).
QCoreApplication &application()
{
    // argc and argv must outlive the application, so they are static, as is the pointer itself. An
    // application that already exists is used instead of a new one.
    static int argc = 1;
    static char name[] = "test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                 : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds; the timer only ends a hung run.
template <typename Done>
bool runUntil(Done done)
{
    // WaitForMoreEvents blocks until some event arrives. The timer's timeout is itself an event,
    // so a run that never finishes wakes up after at most 30 seconds.
    QTimer backstop;
    backstop.setSingleShot(true);
    backstop.start(30000);
    while (!done() && backstop.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Returns done() again, so a run stopped by the timer reports false and the calling ASSERT
    // fails.
    return done();
}

} // namespace

// Background loads never decode on the asking thread: a request returns at once with nothing
// known, and each result arrives later as an event on the object's thread, where the picture is
// cached and the listener hears of it. A fresh result is not asked for again.
TEST(FileAccessObject, ThumbnailsLoadInTheBackgroundAndArriveAsEvents)
{
    application();
    FaoFixture f;
    struct Case {
        const char *fixture;  // null: no file
        const char *name;
        int state;
    } cases[] = {
        {"images/tiny.jpg", "media/a.jpg", 2}, {"images/tiny.png", "media/b.png", 2}, {"images/tiny.tif", "media/c.tif", 2},
        {"images/notes.txt", "media/notes.txt", 1}, {nullptr, "media/missing.jpg", 0},
    };
    QStringList heard;
    bool onOwnThread = true;
    // Records every path the listener hears and which thread each call came from.
    f.fao.SetThumbnailListener([&](const QString &path) {
        heard << path;
        // Stays true only if every call came on the application's thread, where the object was
        // made.
        onOwnThread = onOwnThread && QThread::currentThread() == application().thread();
    });
    QStringList paths;
    for (const Case &c : cases) {
        const QString path = c.fixture ? f.copy(c.fixture, c.name) : f.dir.file(c.name);
        paths << path;
        f.fao.RequestThumbnail(path);
        // Only the part after the scratch folder is turned to upper case, so the second request
        // names the same file without regard to case and must not start a second load.
        f.fao.RequestThumbnail(path.toUpper().replace(f.dir.path().toUpper(), f.dir.path()));  // already on its way
        // -1 means no result is known yet: right after the request nothing has been decoded on
        // this thread.
        EXPECT_EQ(f.fao.ThumbnailState(path), -1) << c.name;
        EXPECT_FALSE(f.fao.IsCached(path)) << c.name;
    }
    // Waits for at least one notice per path. The exact count is checked next, which shows the
    // second, upper-case request of each path gave no extra notice.
    ASSERT_TRUE(runUntil([&] { return heard.size() >= paths.size(); }));
    EXPECT_TRUE(onOwnThread);
    EXPECT_EQ(heard.size(), paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(heard.contains(paths.at(i)));
        // The states match Open: 2 for pictures, 1 for the text file, 0 for the missing file.
        EXPECT_EQ(f.fao.ThumbnailState(paths.at(i)), cases[i].state);
        EXPECT_EQ(f.fao.IsCached(paths.at(i)), cases[i].state == 2);
    }
    // Nothing current changed: the background loads leave Open's state alone.
    EXPECT_EQ(f.fao.GetState(), 0);
    // Known results are not loaded again.
    heard.clear();
    // Every path already has a result, so one pass of the event loop without waiting should bring
    // no notices.
    for (const QString &path : paths)
        f.fao.RequestThumbnail(path);
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.isEmpty());
}

// A picture that cannot be reduced while it is read and would cost more than the thumbnail work
// limit shows the placeholder, which is never decoded; pictures within the limit show themselves.
TEST(FileAccessObject, PicturesTooLargeToReduceShowThePlaceholder)
{
    application();
    ScratchDir dir;
    QImage red(1000, 700, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.file("plain.bmp"), "BMP"));
    QImageWriter progressive(dir.file("progressive.jpg"), "jpeg");
    progressive.setProgressiveScanWrite(true);
    ASSERT_TRUE(progressive.write(red));
    ASSERT_TRUE(red.save(dir.file("baseline.jpg"), "JPEG"));
    const QImage placeholder = TFileAccessObject::PlaceholderPicture();
    ASSERT_FALSE(placeholder.isNull());
    EXPECT_LE(placeholder.width(), TFileAccessObject::kThumbnailSide);

    TFileAccessObject fao(std::make_shared<RecordingOpener>());
    struct Case {
        const char *name;
        bool placeholderWhenLimited;
    } cases[] = {{"plain.bmp", true}, {"progressive.jpg", true}, {"baseline.jpg", false}};
    for (bool limited : {false, true}) {
        // 512 << 10 is 524288 and 64 << 20 is 67108864. The first pass uses the larger limit,
        // where every case shows the picture; the second uses the smaller one. The limit is set
        // through the free function, outside any one object.
        IK5SetThumbnailWorkLimit(limited ? std::uint64_t(512) << 10 : std::uint64_t(64) << 20);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (limited ? " limited" : ""));
            ASSERT_TRUE(fao.Open(dir.file(c.name)));
            ASSERT_EQ(fao.GetState(), 2);
            if (limited && c.placeholderWhenLimited) {
                EXPECT_EQ(fao.GetCurrentPicture(), placeholder);
            } else {
                // 1000x700 scaled by 160/1000 gives 160x112. The centre of that thumbnail is (80,
                // 56).
                EXPECT_EQ(fao.GetCurrentPicture().size(), QSize(160, 112));
                EXPECT_GT(fao.GetCurrentPicture().pixelColor(80, 56).red(), 200);
            }
        }
    }
    // The same through the background loads.
    TFileAccessObject background(std::make_shared<RecordingOpener>());
    bool heard = false;
    background.SetThumbnailListener([&](const QString &) { heard = true; });
    background.RequestThumbnail(dir.file("plain.bmp"));
    ASSERT_TRUE(runUntil([&] { return heard; }));
    // The background load above ran under the smaller limit left by the loop's last pass. The
    // larger limit is set again before the checks that follow.
    IK5SetThumbnailWorkLimit(std::uint64_t(64) << 20);
    // State 2 holds even for the placeholder, and the upper-case name finds the same entry.
    EXPECT_EQ(background.ThumbnailState(dir.file("PLAIN.BMP")), 2);
    QImage canvas(placeholder.size(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        background.DrawCached(dir.file("plain.bmp"), &painter, canvas.rect());
    }
    // The cached entry drawn at the placeholder's own size must equal the placeholder pixel for
    // pixel.
    EXPECT_EQ(canvas, placeholder.convertToFormat(QImage::Format_RGB32));
}

// An object that goes while its loads are queued or running does not wait for them, and their
// results reach nobody; a later object loads the same files as usual.
TEST(FileAccessObject, AnObjectGoneBeforeItsLoadsEndIsNeverCalledBack)
{
    application();
    ScratchDir dir;
    QImage red(1200, 900, QImage::Format_RGB32);
    red.fill(Qt::red);
    QStringList paths;
    for (int i = 0; i < 8; ++i) {
        paths << dir.file(QString("p%1.jpg").arg(i));
        ASSERT_TRUE(red.save(paths.last(), "JPEG"));
    }
    int heardByGone = 0;
    {
        // The object is destroyed at the end of this block while its eight loads may still be
        // queued or running.
        auto gone = std::make_unique<TFileAccessObject>(std::make_shared<RecordingOpener>());
        gone->SetThumbnailListener([&](const QString &) { ++heardByGone; });
        for (const QString &path : paths)
            gone->RequestThumbnail(path);
    }
    // A new object asks for the same files, so it must not be blocked by, or mixed up with, the
    // loads of the one that is gone.
    TFileAccessObject later(std::make_shared<RecordingOpener>());
    QStringList heard;
    later.SetThumbnailListener([&](const QString &path) { heard << path; });
    for (const QString &path : paths)
        later.RequestThumbnail(path);
    ASSERT_TRUE(runUntil([&] { return heard.size() == paths.size(); }));
    // One more pass of the event loop, so any late result meant for the destroyed object would
    // have been delivered before heardByGone is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(heardByGone, 0);
    for (const QString &path : paths)
        EXPECT_EQ(later.ThumbnailState(path), 2);
    // All eight pictures fit in the eleven cache places.
    EXPECT_EQ(later.CachedPaths().size(), 8);
}
