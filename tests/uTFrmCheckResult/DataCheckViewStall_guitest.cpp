// The check-result viewer on a long check list keeps its window answering: the longest time its
// event loop goes without running while the list opens and shows stays bounded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

#include "../uTQCheckResult/CheckResultTestSupport.h"
#include "uTFrmDataCheckView.h"
#include "uTQError.h"

using namespace korvel::test;

namespace {

// Entries of the check list: enough that work growing with the square of the entries (each node
// looking for its own row among its siblings) takes seconds, while linear work takes a fraction of
// the bound below.
constexpr int kEntries = 40000;
// The longest the window may go without answering; room for a busy machine.
constexpr double kBoundSeconds = 1.5;

// A check list of delivered photos left out of the import, in 20 folders, every third with a finding.
QByteArray longCheckList(int entries)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<verification n=\"W\">\n";
    for (int i = 1; i <= entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "<manage file=\"\\PHOTO\\PIC" + QByteArray::number(i % 20) + "\\P" + n + ".JPG\">";
        if (i % 3 == 0)
            out += "<e eid=\"" + n + "\" name=\"P\" msg=\"m\" gp=\"F\"/>";
        out += "</manage>\n";
    }
    return out + "</verification>\n";
}

} // namespace

TEST(DataCheckViewStall, ALongCheckListOpensWithoutStallingTheWindow)
{
    ScratchDir dir;
    const QString path = dir.file("KORVELCHKLIST.XML");
    ASSERT_TRUE(writeFile(path, longCheckList(kEntries)));

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.nsecsElapsed() - last);
        last = clock.nsecsElapsed();
    });
    heartbeat.start(0);

    TTFrmDataCheckView form;
    bool shown = false;
    // As the site page opens it: from the event loop.
    QTimer::singleShot(0, [&] {
        form.OpenCheckList(path);
        form.show();
        shown = true;
    });
    QElapsedTimer hung;
    hung.start();
    while (!shown && hung.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(shown);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // The short tree holds the folders, each with its entries.
    const TCheckTreeNode *top = form.ShortTree().Top(0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Count(), 20);
    EXPECT_EQ(form.Grid().RowCount(), 1 + kEntries * 2 + kEntries / 3 + 1);
    const double seconds = double(std::max(longest, clock.nsecsElapsed() - last)) / 1e9;
    std::printf("longest stall %.3f s\n", seconds);
    EXPECT_LT(seconds, kBoundSeconds);
    form.hide();
}

// A list that takes a while to read is read while the window answers, with a progress window
// whose 中止 gives the open up: the viewer then says so and shows no list.
TEST(DataCheckViewStall, ReadingALongCheckListCanBeGivenUp)
{
    ScratchDir dir;
    const QString path = dir.file("KORVELCHKLIST.XML");
    // Long enough that reading it outlasts the moment before the progress window shows.
    ASSERT_TRUE(writeFile(path, longCheckList(kEntries * 5)));
    TTFrmDataCheckView form;
    bool givenUp = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *progress = qobject_cast<QProgressDialog *>(w); progress && progress->isVisible()) {
                EXPECT_EQ(progress->windowTitle(), QString::fromUtf8("データチェック結果"));
                const QList<QPushButton *> buttons = progress->findChildren<QPushButton *>();
                ASSERT_EQ(buttons.size(), 1);
                EXPECT_EQ(buttons.first()->text(), QString::fromUtf8("中止"));
                watch.stop();
                givenUp = true;
                buttons.first()->click();
                return;
            }
    });
    watch.start();
    QString message;
    bool ended = false;
    QTimer::singleShot(0, [&] {
        try {
            form.OpenCheckList(path);
        } catch (const TQError &e) {
            message = e.Message();
        }
        ended = true;
    });
    QElapsedTimer hung;
    hung.start();
    while (!ended && hung.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(givenUp);
    EXPECT_EQ(message, QString::fromUtf8("チェックリストの読み込みを中止しました。[") + path + "]");
    EXPECT_EQ(form.ShortTree().TopCount(), 0);
}

int main(int argc, char **argv)
{
    // The viewer keeps its size in a file of this process's own folder.
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    SetDataCheckViewSettingsFile(settings.filePath(QStringLiteral("forms.ini")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
