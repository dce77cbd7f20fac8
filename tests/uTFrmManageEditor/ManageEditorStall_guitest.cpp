// The management editor on a site of many photos keeps its window answering: the longest time its
// event loop goes without running, while it opens and shows every contents tab, stays bounded.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <cstdio>

#include "../forms/FormsTestSupport.h"
#include "ManageEditorTestSupport.h"
#include "uTFrmManageEditor.h"
#include "uTQManageGridModel.h"

using namespace korvel::test;

namespace {

// Photos of the generated site: enough that a step doing the whole list at once (filling every
// grid row, comparing every row's texts with every other row's) takes longer than the bound below,
// while the window's steps each take a fraction of it.
constexpr int kPhotos = 40000;
// The longest the window may go without answering. The closing measurement holds 0.2 s at
// 100,000 photos on a quiet machine (bench/windowstalls); this bound leaves room for a busy one.
constexpr double kBoundSeconds = 1.0;

// SITE.XML of `photos` photo items as an import writes them: every item named and valued "写真"
// (with `ownValues`, valued "写真 <id>": each item a kind of its own), distinct texts in each
// field, one delivered file each under PHOTO\PIC.
QByteArray photoSite(int photos, bool ownValues = false)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site itemid=\"" + QByteArray::number(photos) +
                     "\" localeid=\"2\">\n<contents id=\"-1\" name=\"場所\" value=\"場所\" count=\"\">"
                     "<locategrp parity=\"\" mediano=\"1\" value=\"{DATAFOLDER}00001\" datadir=\"\" comment=\"\">"
                     "<locale id=\"1\" mediano=\"1\" value=\"\" comment=\"\"/>"
                     "<locale id=\"2\" mediano=\"1\" value=\"PHOTO\\PIC\" comment=\"\"/></locategrp></contents>\n"
                     "<contents id=\"101\" name=\"写真\" value=\"写真\" count=\"\">\n";
    out.reserve(photos * 520 + 1024);
    for (int id = 1; id <= photos; ++id) {
        const QByteArray n = QByteArray::number(id);
        out += "<item id=\"" + n + "\" name=\"写真\" value=\"写真" + (ownValues ? " " + n : QByteArray()) + "\">"
               "<sf name=\"シリアル番号\" value=\"" + n + "\"/>"
               "<sf name=\"写真タイトル\" value=\"盛土状況 No." + n + "\"/>"
               "<sf name=\"写真区分\" value=\"施工状況写真\"/>"
               "<sf name=\"工種\" value=\"道路土工\"/>"
               "<sf name=\"撮影箇所\" value=\"測点" + n + "\"/>"
               "<sf name=\"受注者説明文\" value=\"施工箇所の状況 " + n + "\"/>"
               "<res path=\"PHOTO\\PIC\" name=\"P" + n.rightJustified(7, '0') + ".JPG\" ext=\"JPG\" localeid=\"2\"/>"
               "</item>\n";
    }
    out += "</contents>\n</site>\n";
    return out;
}

// The longest gap between two runs of a zero-interval timer on the window's thread.
class TStallMeter {
public:
    TStallMeter()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double LongestSeconds() const { return double(std::max(m_longest, m_clock.nsecsElapsed() - m_last)) / 1e9; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs `step` from the event loop, as a click does, and lets the loop run until `done` holds.
// The bound only ends a hung run.
bool runStep(const std::function<void()> &step, const std::function<bool()> &done)
{
    bool ran = false;
    QTimer::singleShot(0, [&] {
        step();
        ran = true;
    });
    QElapsedTimer hung;
    hung.start();
    while (!(ran && done()) && hung.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // A few more turns: the views lay out and paint what the step filled.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    return ran && done();
}

class ManageEditorStall : public ProgramFixture {
protected:
    // The editor on a scratch site with that SITE.XML, opened from the event loop.
    void open(const QByteArray &siteXml)
    {
        const QString site = scratch.file("site");
        const QString work = scratch.file("work");
        ASSERT_TRUE(QDir().mkpath(site));
        ASSERT_TRUE(QDir().mkpath(work));
        writeFile(site + "/SITE.XML", siteXml);
        ASSERT_TRUE(QFile::copy(fixturePath("manageeditor/site/WORKINFO.XML"), site + "/WORKINFO.XML"));
        editor = std::make_unique<TTFrmManageEditor>();
        editor->SetSiteFolder(site);
        editor->SetProgramFolder(programFolder);
        editor->SetConfigFolder(programFolder + "/CONFIG");
        editor->SetWorkFolder(work);
        ASSERT_TRUE(runStep(
            [&] {
                editor->ActionInitializeExecute();
                editor->show();
            },
            [&] { return editor->isVisible(); }));
    }
    void TearDown() override
    {
        editor.reset();
        ProgramFixture::TearDown();
    }
    std::unique_ptr<TTFrmManageEditor> editor;
};

} // namespace

TEST_F(ManageEditorStall, ThePhotoSiteOpensAndEveryContentsTabShowsWithoutStallingTheWindow)
{
    const QString site = scratch.file("site");
    const QString work = scratch.file("work");
    ASSERT_TRUE(QDir().mkpath(site));
    ASSERT_TRUE(QDir().mkpath(work));
    writeFile(site + "/SITE.XML", photoSite(kPhotos));
    ASSERT_TRUE(QFile::copy(fixturePath("manageeditor/site/WORKINFO.XML"), site + "/WORKINFO.XML"));

    TTFrmManageEditor editor;
    editor.SetSiteFolder(site);
    editor.SetProgramFolder(programFolder);
    editor.SetConfigFolder(programFolder + "/CONFIG");
    editor.SetWorkFolder(work);
    TStallMeter meter;
    ASSERT_TRUE(runStep(
        [&] {
            editor.ActionInitializeExecute();
            editor.show();
        },
        [&] { return editor.isVisible(); }));
    int photoTab = -1;
    for (int i = 0; i < editor.TTubContents->count(); ++i) {
        ASSERT_TRUE(runStep([&] { editor.TTubContents->setCurrentIndex(i); },
                            [&] { return editor.CurrentContentsName() == editor.TTubContents->tabData(i).toString(); }));
        if (editor.CurrentContentsId() == "101")
            photoTab = i;
    }
    ASSERT_GE(photoTab, 0);
    ASSERT_TRUE(runStep([&] { editor.TTubContents->setCurrentIndex(photoTab); },
                        [&] { return editor.MainPane()->model->rowCount() == kPhotos; }));
    // Down to the last photo and back.
    QTableView *grid = editor.MainPane()->grid;
    ASSERT_TRUE(runStep([&] { grid->scrollToBottom(); }, [] { return true; }));
    ASSERT_TRUE(runStep([&] { grid->scrollToTop(); }, [] { return true; }));
    EXPECT_EQ(editor.MainPane()->model->Cell(kPhotos - 1, editor.MainPane()->model->CaptionIndex("シリアル番号")),
              QString::number(kPhotos));
    std::printf("longest stall %.3f s\n", meter.LongestSeconds());
    EXPECT_LT(meter.LongestSeconds(), kBoundSeconds);
    editor.hide();
}

TEST_F(ManageEditorStall, ThousandsOfKindsOfItemsAreChosenFromAListWithoutStallingTheWindow)
{
    // Each photo a kind of its own: more kinds than tabs are offered in a list, in order.
    constexpr int kKinds = 3000;
    TStallMeter meter;
    open(photoSite(kKinds, true));
    ASSERT_EQ(editor->CurrentContentsId(), "101");
    EXPECT_FALSE(editor->TTubDataLists->isVisible());
    EXPECT_EQ(editor->TTubDataLists->count(), 0);
    ASSERT_TRUE(editor->TCmbDataLists->isVisible());
    ASSERT_EQ(editor->TCmbDataLists->count(), kKinds);
    EXPECT_EQ(editor->TCmbDataLists->itemText(kKinds - 1), QString::fromUtf8("写真 %1").arg(kKinds));
    EXPECT_EQ(editor->MainPane()->model->rowCount(), 1);
    // Choosing a kind shows its items.
    TManageGridModel *model = editor->MainPane()->model;
    ASSERT_TRUE(runStep([&] { editor->TCmbDataLists->setCurrentIndex(kKinds - 1); },
                        [&] { return model->rowCount() == 1 && model->Cell(0, "itemid") == QString("item:%1").arg(kKinds); }));
    std::printf("longest stall %.3f s\n", meter.LongestSeconds());
    EXPECT_LT(meter.LongestSeconds(), kBoundSeconds);
    editor->hide();
}

TEST_F(ManageEditorStall, AGridFilledInSlicesCanBeCompletedAtOnceAndANewFillEndsTheSlices)
{
    // Work on every row of the grid (renaming a folder's value in its items) first completes the
    // rows still to come; a fill begun meanwhile drops the rest of the last one.
    constexpr int kRows = 5000;
    open(photoSite(kRows));
    TManageGridModel *model = editor->MainPane()->model;
    editor->ActionDispGridExecute();
    ASSERT_TRUE(model->RowsComing());
    ASSERT_LT(model->rowCount(), kRows);
    int completions = 0;
    QObject::connect(model, &TManageGridModel::RowsComplete, [&] { ++completions; });
    model->CompleteRows();
    EXPECT_FALSE(model->RowsComing());
    EXPECT_EQ(completions, 1);
    ASSERT_EQ(model->rowCount(), kRows);
    for (int row : {0, kRows / 2, kRows - 1})
        EXPECT_EQ(model->Cell(row, "itemid"), QString("item:%1").arg(row + 1));
    // The slices left over find nothing to do.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(model->rowCount(), kRows);
    // A new fill while rows are coming: only the new fill's rows end up in the grid.
    editor->ActionDispGridExecute();
    ASSERT_TRUE(model->RowsComing());
    QApplication::processEvents();
    ASSERT_TRUE(runStep([&] { editor->ActionDispGridExecute(); }, [&] { return !model->RowsComing(); }));
    EXPECT_EQ(model->rowCount(), kRows);
    EXPECT_EQ(model->Cell(kRows - 1, "itemid"), QString("item:%1").arg(kRows));
}

KORVEL_GUITEST_MAIN()
