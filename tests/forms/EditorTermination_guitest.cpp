// A termination signal (a log-out or a shutdown) while an editor is open: the program ends without
// a crash and without a question, the same way in both editors, and the files keep only what was
// saved; a change not saved is named on the standard error. The test program starts itself as the
// program (a main window whose page opens the editor modally, as the site page does), sends it
// SIGTERM and waits for its end.
#include "FormsTestSupport.h"
#include "uTFrmMain.h"
#include "uTFrmManageEditor.h"
#include "uTFrmXmlEdit.h"
#include "uTQManageGridModel.h"
#include "uTQModCommon.h"
#include "uTQProgram.h"
#include "uTQTermination.h"
#include "uTQXmlEditGrid.h"
#include "uTQXmlTableModel.h"

#include <QProcess>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <cstring>

using namespace korvel::test;

namespace {

// --- The program side ----------------------------------------------------------------------------

// What the started program changes before it says it is ready. Question: a change, and the
// editor's 終了 asks about it (the question is up when the signal comes). Busy: a change, then a
// step on the window's thread that does not return while the program runs, in the middle of
// writing the site's WORKINFO.XML (it says "ready" from inside the step).
// Contents (by hand, for measuring a site of one's own): the management editor says "ready", then
// changes to its photo contents tab (else its last), a real step that is long on a large site.
enum class TChange { None, Document, OpenCell, Question, Busy, Contents };

const char kBusyStep[] = "試験用の長い処理";
// The bound of the busy case (short: the test waits for the end).
const int kBusyBoundMs = 1000;

// A step that keeps the window's thread: it writes the file half, says "ready" and goes on
// writing until the process is ended (its own bound only ends a run whose watchdog failed).
void busyStep(const QString &file)
{
    const TRunningStep step(QString::fromUtf8(kBusyStep));
    TQFileWriter writer(file, TWriteDurability::Synced);
    writer.Write(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<half"));
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    const QDeadlineTimer hung(2 * hungRunBoundMs());
    while (!hung.hasExpired()) {
        writer.Write(QByteArray(512, ' '));
        QThread::msleep(5);
    }
    writer.Write(QByteArray("/>\n"));
    writer.Commit();
}

// Changes the open editor as a person would, then says "ready" on the standard output.
void changeAndReport(QWidget *modal, TChange change)
{
    if (auto *table = qobject_cast<TTFrmXmlEdit *>(modal)) {
        if (change == TChange::Document || change == TChange::Question || change == TChange::Busy)
            table->Model()->setData(table->Model()->index(0, 1), QStringLiteral("Changed"), Qt::EditRole);
        if (change == TChange::OpenCell) {
            table->TGrdSt->SelectCell(table->Model()->index(0, 1));
            table->TGrdSt->setFocus();
            QTest::keyClicks(table->TGrdSt, QStringLiteral("Typed"));
        }
    } else if (auto *manage = qobject_cast<TTFrmManageEditor *>(modal)) {
        TManageGridPane *pane = manage->MainPane();
        const QModelIndex cell = pane->filter->index(0, pane->model->CaptionIndex(QStringLiteral("図面名")));
        if (change == TChange::Document || change == TChange::Question || change == TChange::Busy)
            manage->SetGridCell(pane, cell, QStringLiteral("Changed"));
        if (change == TChange::OpenCell) {
            pane->grid->setFocus();
            pane->grid->setCurrentIndex(cell);
            QTest::keyClicks(pane->grid, QStringLiteral("Typed"));
        }
    }
    if (change == TChange::Contents) {
        if (auto *manage = qobject_cast<TTFrmManageEditor *>(modal))
            QTimer::singleShot(0, manage, [manage] {
                std::fputs("ready\n", stdout);
                std::fflush(stdout);
                int last = manage->TTubContents->count() - 1;
                for (int i = 0; i < manage->TTubContents->count(); ++i)
                    if (manage->TTubContents->tabText(i).contains(QStringLiteral("写真")))
                        last = i;
                std::fprintf(stderr, "contents: %s\n", qUtf8Printable(manage->TTubContents->tabText(last)));
                QElapsedTimer took;
                took.start();
                manage->TTubContents->setCurrentIndex(last);
                std::fprintf(stderr, "contents: shown after %lld ms\n", static_cast<long long>(took.elapsed()));
            });
        return;
    }
    if (change == TChange::Busy) {
        const QString file = modal->property("korvel-busy-file").toString();
        QTimer::singleShot(0, modal, [file] { busyStep(file); });
        return;
    }
    if (change == TChange::Question) {
        // The question's box says "ready" once it is up.
        QTimer::singleShot(0, modal, [modal] { modal->close(); });
        return;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

// Messages go to the standard error; a question is asked in a real box, which waits for an answer
// as the program's does.
struct THostMessages : IMessageBoxService {
    bool ShowMessage(TMessageKind kind, const QString &caption, const QString &text) override
    {
        if (kind == TMessageKind::Confirm) {
            QTimer::singleShot(0, [] {
                std::fputs("ready\n", stdout);
                std::fflush(stdout);
            });
            return TQtMessageBoxService().ShowMessage(kind, caption, text);
        }
        std::fprintf(stderr, "message: %s\n", qUtf8Printable(text));
        return false;
    }
};

// Runs the program with the editor open:
// --editor-host <table|manage> <none|document|cell|question|busy|contents> <folder>.
int runHost(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    const QString kind = QString::fromLocal8Bit(argv[2]);
    const QString changeName = QString::fromLocal8Bit(argv[3]);
    const QString folder = QString::fromLocal8Bit(argv[4]);
    const TChange change = changeName == QLatin1String("document") ? TChange::Document
                           : changeName == QLatin1String("cell")     ? TChange::OpenCell
                           : changeName == QLatin1String("question") ? TChange::Question
                           : changeName == QLatin1String("busy")     ? TChange::Busy
                           : changeName == QLatin1String("contents") ? TChange::Contents
                                                                     : TChange::None;
    SetMessageBoxService(std::make_shared<THostMessages>());
    EndOnTerminationSignals(&app);
    if (change == TChange::Busy)
        SetEndBySignalBound(kBusyBoundMs);
    TApplicationInfoOptions info;
    info.programFolder = folder + "/prog";
    info.tempFolder = folder + "/tmp";
    CreateApplicationInfo(4, info);

    int code = 0;
    {
        TMainWindowOptions options{{QStringLiteral("KORVEL")}, {}};
        options.pageFactory = [kind, folder](int, TTFrmMain *owner) {
            auto *page = new QWidget(owner);
            // The page opens the editor modally from one of its own handlers, as the site page's
            // edit button does; the editor lives on that handler's frame.
            QTimer::singleShot(0, page, [page, kind, folder] {
                if (kind == QLatin1String("table")) {
                    ShowXmlTableEditor(page, folder + "/config", folder + "/site/WORKINFO.XML");
                } else {
                    TTFrmManageEditor editor(page);
                    editor.SetSiteFolder(folder + "/site");
                    editor.SetProgramFolder(folder + "/prog");
                    editor.SetConfigFolder(folder + "/prog/CONFIG");
                    editor.SetWorkFolder(folder + "/work");
                    editor.ActionInitializeExecute();
                    editor.exec();
                }
                // The handler goes on with its page after the editor, as the site page does.
                page->setWindowTitle(QStringLiteral("edited"));
            });
            return page;
        };
        TTFrmMain window(options);
        window.show();
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&watch, change, folder] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!qobject_cast<TTFrmXmlEdit *>(modal) && !qobject_cast<TTFrmManageEditor *>(modal))
                return;
            watch.stop();
            modal->setProperty("korvel-busy-file", folder + "/site/WORKINFO.XML");
            changeAndReport(modal, change);
        });
        watch.start(0);
        code = app.exec();
    }
    ReleaseApplicationManagers();
    return code;
}

// --- The test side -------------------------------------------------------------------------------

class EditorTermination : public ::testing::Test {
protected:
    void SetUp() override
    {
        copyFiles(configPath(), scratch.file("prog/CONFIG"));
        QDir().mkpath(scratch.file("tmp"));
        QDir().mkpath(scratch.file("work"));
        QDir().mkpath(scratch.file("site"));
        copyFiles(fixturePath("xmltable/xmledit"), scratch.file("config/xmledit"));
    }
    void prepareSite(const QString &kind)
    {
        QDir(scratch.file("site")).removeRecursively();
        QDir().mkpath(scratch.file("site"));
        const QStringList files = kind == QLatin1String("table") ? QStringList{"xmltable/WORKINFO.XML"}
                                                                 : QStringList{"manageeditor/site/SITE.XML", "manageeditor/site/WORKINFO.XML"};
        for (const QString &f : files) {
            const QString target = scratch.file("site/" + f.section(u'/', -1));
            ASSERT_TRUE(QFile::copy(fixturePath(f), target));
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    QByteArray siteFiles() const
    {
        return readFile(scratch.file("site/WORKINFO.XML")) + readFile(scratch.file("site/SITE.XML"));
    }

    ScratchDir scratch;
};

} // namespace

TEST_F(EditorTermination, SigtermWithAnEditorOpenEndsTheProgramAndKeepsOnlyWhatWasSaved)
{
    const struct {
        const char *kind;
        const char *change;
        bool unsaved; // a change not saved is named
    } cases[] = {
        {"table", "none", false},  {"table", "document", true},  {"table", "cell", true},
        {"manage", "none", false}, {"manage", "document", true}, {"manage", "cell", true},
        {"table", "question", true},  {"manage", "question", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " / " + c.change);
        prepareSite(QString::fromLatin1(c.kind));
        const QByteArray before = siteFiles();
        // The program says when its editor is open and changed.
        TTerminatedRun end;
        ASSERT_NO_FATAL_FAILURE(RunHostAndTerminate(
            {"--editor-host", QString::fromLatin1(c.kind), QString::fromLatin1(c.change), scratch.path()}, scratch.file("tmp"), end));
        const QString &errors = end.errors;
        EXPECT_EQ(end.status, QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(end.code, 0) << errors.toStdString();
        EXPECT_EQ(siteFiles(), before);
        EXPECT_EQ(errors.contains(QStringLiteral("保存されていない変更は保存していません")), c.unsaved) << errors.toStdString();
    }
}

// A step on the window's thread that does not return (a save in the middle of its file here):
// the signal still ends the program at the bound, which names the window, the step still
// running, the change not saved and the write it cut off; the site's files are as they were,
// with no temporary file left beside them.
TEST_F(EditorTermination, SigtermDuringABusyStepEndsTheProgramAtTheBoundNamingWhatItCutOff)
{
    for (const char *kind : {"table", "manage"}) {
        SCOPED_TRACE(kind);
        prepareSite(QString::fromLatin1(kind));
        const QByteArray before = siteFiles();
        const QStringList entries = QDir(scratch.file("site")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        TTerminatedRun end;
        ASSERT_NO_FATAL_FAILURE(
            RunHostAndTerminate({"--editor-host", QString::fromLatin1(kind), "busy", scratch.path()}, scratch.file("tmp"), end));
        const QString &errors = end.errors;
        EXPECT_EQ(end.status, QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(end.code, 1) << errors.toStdString();
        const QString workInfo = scratch.file("site/WORKINFO.XML");
        EXPECT_TRUE(errors.contains(QStringLiteral("KORVEL: 終了の合図を受けましたが、ウィンドウのスレッドが 「"))) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("での処理を %1 秒たっても終えないため、待たずに終了します。").arg(kBusyBoundMs / 1000.0)))
            << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("KORVEL: 終わっていない処理: %1(").arg(QString::fromUtf8(kBusyStep)))) << errors.toStdString();
        const QString unsavedFile = QString::fromLatin1(kind) == QLatin1String("table") ? workInfo : scratch.file("site");
        EXPECT_EQ(errors.count(QStringLiteral("の保存されていない変更は保存していません。[%1]").arg(unsavedFile)), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("KORVEL: 書き込み中だった %1 は書き込みを中止しました。元のファイルはそのままです。").arg(workInfo)))
            << errors.toStdString();
        EXPECT_EQ(siteFiles(), before);
        EXPECT_EQ(QDir(scratch.file("site")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
    }
}

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--editor-host") == 0)
        return runHost(argc, argv);
    return korvel::test::runGuiTests<TApplication>(argc, argv);
}
