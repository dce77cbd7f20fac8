/*
 * Tests the main window and its helper functions: tab captions and hints, docking one page at a
 * time, the busy broadcast and wait cursor, the unhandled-exception log entry, the XML parser
 * probe, temporary-start detection, start-up failure, close-time clean-up and the tray icon.
 * Before each fixture test the base fixture runs and then the managers are created.
 * MakeRecordingWindow injects a page factory whose pages write to the shared events list when they
 * are made, closed and destroyed, so tests can check the order of these steps.
 */
#include "FormsTestSupport.h"
#include "uTFrmMain.h"
#include "uTQBusy.h"
#include "uTQError.h"
#include "uTQXmlParserProbe.h"

#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>

using namespace korvel::test;

namespace {

// Test arguments are built from the program's own constant rather than a literal, so they follow
// the word the program checks.
const QString kTempWord = QString::fromLatin1(KTemporaryStartWord);

class MainWindowTest : public ProgramFixture {
protected:
    // The base setup runs first so the folders it prepares exist before the managers are created;
    // tests that need other manager options release and recreate them.
    void SetUp() override
    {
        ProgramFixture::SetUp();
        CreateInfo(3);
    }
    // A window whose pages are plain widgets that record when they are made, closed and gone.
    std::unique_ptr<TTFrmMain> MakeRecordingWindow(QStringList arguments = {QStringLiteral("KORVEL")})
    {
        // The default arguments hold only the program name, so the window does not start in
        // temporary mode.
        TMainWindowOptions options;
        options.arguments = arguments;
        // The action is the tab index, so the first page made logs "create0". A page made while
        // another is still docked logs a trailing "!", which makes the exact event lists in the
        // tests fail.
        options.pageFactory = [this](int action, TTFrmMain *owner) {
            // Nothing may still be docked, and the wait cursor is on while a page is made.
            events.append(QStringLiteral("create%1%2").arg(action).arg(owner->TFrmPanel->GetDockedForm() ? "!" : ""));
            // The page is parented to the window, so Qt deletes it with the window and its
            // destructor still logs.
            auto *page = new ClosingPage(action, events, owner);
            return page;
        };
        return std::make_unique<TTFrmMain>(options);
    }

    // m_log refers to the fixture's events, so each page must be gone before the fixture is; every
    // test destroys its window inside the test body.
    struct ClosingPage : QWidget {
        ClosingPage(int action, QStringList &log, QWidget *parent) : QWidget(parent), m_action(action), m_log(log) {}
        ~ClosingPage() override { m_log.append(QStringLiteral("destroy%1").arg(m_action)); }
        void closeEvent(QCloseEvent *e) override
        {
            m_log.append(QStringLiteral("close%1").arg(m_action));
            // The base handler keeps the default acceptance, so a close on the page is not
            // refused.
            QWidget::closeEvent(e);
        }
        int m_action;
        QStringList &m_log;
    };

    // Holds "create", "close" and "destroy" entries with the action number; tests clear it after
    // construction to check one tab change at a time.
    QStringList events;
};

// Press and release are sent synchronously at the button's centre, so the clicked slot runs inside
// the release delivery, within the application's event dispatch.
void clickButton(QPushButton *button)
{
    const QPointF centre = QRectF(button->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QApplication::sendEvent(button, &release);
}

} // namespace

// A window with real pages shows the product title in the title bar and tray tooltip, three tabs
// whose captions match their actions, and the management page docked on tab 0.
TEST_F(MainWindowTest, ShowsTitleTabsAndFirstPage)
{
    TTFrmMain window(TMainWindowOptions{{QStringLiteral("KORVEL")}, {}});
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Pondal Pro 1.2.0"));
    EXPECT_EQ(window.TrayIcon->toolTip(), QStringLiteral("Pondal Pro 1.2.0"));
    ASSERT_EQ(window.TTubMain->count(), 3);
    const QStringList captions = {QString::fromUtf8("管理(&M)"), QString::fromUtf8("設定(&C)"),
                                  QString::fromUtf8("バージョン情報(&V)")};
    const QStringList hints = {QString::fromUtf8("データの管理を行ないます。"), QString::fromUtf8("各種設定を行ないます。"),
                               QString::fromUtf8("バージョンやソフトに関する情報を表示します。")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(window.TTubMain->tabText(i), captions[i]);
        EXPECT_EQ(window.ActionManagerTab[i]->text(), captions[i]);
        EXPECT_EQ(window.ActionManagerTab[i]->statusTip(), hints[i]);
    }
    EXPECT_EQ(window.TTubMain->currentIndex(), 0);
    ASSERT_NE(window.TFrmPanel->GetDockedForm(), nullptr);
    EXPECT_EQ(window.TFrmPanel->GetDockedForm()->objectName(), QStringLiteral("TTFrmManageSite"));
    EXPECT_TRUE(window.StatusPanelText().isEmpty());
    EXPECT_FALSE(window.TrayIcon->icon().isNull());

    // The fresh log of the managers holds the parser probe's entry and nothing else.
    const QStringList log = RunningInfo()->GetInfoList();
    // Exactly one entry is expected, and the pattern accepts any three-part versions of both
    // libraries.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(QRegularExpression(QString::fromUtf8("^Info:1=libxml2 \\d+\\.\\d+\\.\\d+, libxslt \\d+\\.\\d+\\.\\d+をロードします。$"))
                    .match(log[0])
                    .hasMatch())
        << log[0].toStdString();
}

// The QPointer becomes null once the page is deleted, so the check after the tab change proves the
// old page was destroyed, not just hidden.
TEST_F(MainWindowTest, RealPagesDockOneAtATime)
{
    TTFrmMain window(TMainWindowOptions{{QStringLiteral("KORVEL")}, {}});
    QPointer<QWidget> site = window.TFrmPanel->GetDockedForm();
    window.TTubMain->setCurrentIndex(2);
    EXPECT_TRUE(site.isNull());
    ASSERT_NE(window.TFrmPanel->GetDockedForm(), nullptr);
    EXPECT_EQ(window.TFrmPanel->GetDockedForm()->objectName(), QStringLiteral("TTFrmVersion"));
    // Only the new page is a direct child of the panel, so nothing from the previous page is left
    // behind.
    EXPECT_EQ(window.TFrmPanel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    window.TTubMain->setCurrentIndex(1);
    EXPECT_EQ(window.TFrmPanel->GetDockedForm()->objectName(), QStringLiteral("TTFrmConfig"));
    // The settings page sets a status hint, and going back to the management tab clears it.
    EXPECT_EQ(window.StatusHintText(), QString::fromUtf8("取り込んだ成果品を閲覧するための各種設定を行ないます。"));
    window.TTubMain->setCurrentIndex(0);
    EXPECT_TRUE(window.StatusHintText().isEmpty());
}

// Each tab change must close and destroy the old page before the new one is made, and must leave
// no wait cursor, no busy state and no disabled tabs.
TEST_F(MainWindowTest, TabChangeClosesOldPageBeforeCreatingNewOneAndLeavesNoWaitCursor)
{
    auto window = MakeRecordingWindow();
    EXPECT_EQ(events, QStringList({"create0"}));
    events.clear();
    window->TTubMain->setCurrentIndex(1);
    EXPECT_EQ(events, QStringList({"close0", "destroy0", "create1"}));
    events.clear();
    window->TTubMain->setCurrentIndex(2);
    EXPECT_EQ(events, QStringList({"close1", "destroy1", "create2"}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(window->IsBusy());
    EXPECT_TRUE(window->TTubMain->isEnabled());
}

// Two busy-on calls are undone by one busy-off, so busy is a flag rather than a count; the extra
// busy-off leaves no cursor behind.
TEST_F(MainWindowTest, BusyBroadcastNeverNestsTheWaitCursor)
{
    auto window = MakeRecordingWindow();
    BroadcastBusyOn();
    BroadcastBusyOn();
    EXPECT_TRUE(window->IsBusy());
    EXPECT_FALSE(window->TTubMain->isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    BroadcastBusyOff();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(window->TTubMain->isEnabled());
    BroadcastBusyOff();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The button sits on the docked page and is shown so mouse events reach it; its slot throws
// TQError.
TEST_F(MainWindowTest, ExceptionInButtonHandlerLogsOneEntryAndShowsNothing)
{
    auto window = MakeRecordingWindow();
    window->show();
    auto *button = new QPushButton(QStringLiteral("x"), window->TFrmPanel->GetDockedForm());
    button->setGeometry(0, 0, 60, 24);
    button->show();
    QObject::connect(button, &QPushButton::clicked, [] { throw TQError(QString::fromUtf8("テストの例外")); });

    const int before = RunningInfo()->GetInfoList().size();
    clickButton(button);
    const QStringList log = RunningInfo()->GetInfoList();
    // The exception adds exactly one log entry. The entry holds a timestamp line, the fixed
    // message, the exception text and an eight-digit upper-case hex address, joined by CRLF.
    ASSERT_EQ(log.size(), before + 1);
    const QRegularExpression form(QString::fromUtf8(
        "^Info:\\d+=\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n未対処のエラーが発生しました。\r\nテストの例外\r\n"
        "例外発生アドレス=\\$([0-9A-F]{8})\r\n$"));
    const auto match = form.match(log.last());
    ASSERT_TRUE(match.hasMatch()) << log.last().toStdString();
    EXPECT_NE(match.captured(1), QStringLiteral("00000000")); // the throw site was recorded
    // The error is only logged: no message goes through the message sink and no QMessageBox is
    // visible.
    EXPECT_TRUE(messages->shown.isEmpty());
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox *>(w) && w->isVisible());
}

// Worked example: 0x1A2B is written as $00001A2B, zero-padded to eight upper-case hex digits. The
// date is written as yyyy/MM/dd HH:mm:ss, and address 0 still gives eight zeros.
TEST(UnhandledException, EntryForm)
{
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9));
    EXPECT_EQ(FormatUnhandledException(when, QStringLiteral("boom"), 0x1A2B),
              QString::fromUtf8("2024/03/05 07:08:09\r\n未対処のエラーが発生しました。\r\nboom\r\n例外発生アドレス=$00001A2B\r\n"));
    EXPECT_TRUE(FormatUnhandledException(when, QStringLiteral("x"), 0).endsWith(QStringLiteral("=$00000000\r\n")));
}

// On success the probe logs the description with the load suffix as entry 1. On failure it logs a
// fixed message and lets the TQError propagate.
TEST(XmlParserProbe, LogsLoadedLibrariesOrTheFailure)
{
    auto log = std::make_shared<TApplicatioRunningInfo>();
    ProbeXmlParser(log, [] { return QStringLiteral("libxml2 9.9.9, libxslt 8.8.8"); });
    EXPECT_EQ(log->GetInfoList(), QStringList({QString::fromUtf8("Info:1=libxml2 9.9.9, libxslt 8.8.8をロードします。")}));

    auto failed = std::make_shared<TApplicatioRunningInfo>();
    EXPECT_THROW(ProbeXmlParser(failed, []() -> QString { throw TQError("no parser"); }), TQError);
    EXPECT_EQ(failed->GetInfoList(), QStringList({QString::fromUtf8("Info:1=XMLパーサがロード出来ません。")}));

    // Without an injected describer, the real description starts with the libxml2 part.
    EXPECT_TRUE(DescribeXmlParsers().startsWith(QStringLiteral("libxml2 ")));
}

// A temporary start is reported by IsTemporary and shown in the status panel.
TEST_F(MainWindowTest, TemporaryStartShowsItInTheStatusBar)
{
    auto temporary = MakeRecordingWindow({QStringLiteral("KORVEL"), kTempWord});
    EXPECT_TRUE(temporary->IsTemporary());
    EXPECT_EQ(temporary->StatusPanelText(), QString::fromUtf8("テンポラリ起動"));
}

// The word counts only when it equals a whole argument after the first, at any position. Arguments
// that merely contain it, the word with a suffix, its upper-case form, and the word as the program
// name all give false.
TEST(TemporaryStart, WordCountsOnlyAsWholeArgument)
{
    const struct {
        QStringList arguments;
        bool temporary;
    } cases[] = {
        {{"KORVEL"}, false},
        {{"KORVEL", kTempWord}, true},
        {{"KORVEL", "-x", kTempWord}, true},
        {{"KORVEL", "x" + kTempWord}, false},
        {{"KORVEL", kTempWord + "=1"}, false},
        {{"KORVEL", kTempWord.toUpper()}, false},
        {{kTempWord}, false}, // the program's own name does not count
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsTemporaryStart(c.arguments), c.temporary) << c.arguments.join(' ').toStdString();
}

// The temp root is made canonical so the paths built from it match resolved paths. A folder counts
// only when it is, or sits in, an existing {KORVEL...} folder directly under the temp root.
// Relative steps and links that only look like such a folder give false, as do a missing folder,
// an empty path and an empty temp root.
TEST(TemporaryStart, OnlyAProgramCopyInAWorkFolderIsDeletable)
{
    ScratchDir dir;
    const QString temp = QDir(dir.path()).canonicalPath();
    const QString copy = temp + "/{KORVEL12345-AAAA}/PROGRAM";
    const QString work = temp + "/{KORVEL12345-BBBB}";
    const QString other = temp + "/elsewhere/PROGRAM";
    for (const QString &p : {copy, work, other})
        QDir().mkpath(p);
    // The link has a work-folder name but points at the copy, and must still be rejected.
    QFile::link(copy, temp + "/{KORVELlink}");
    const struct {
        QString folder;
        bool deletable;
    } cases[] = {
        {copy + "/", true},
        {work, true},
        {other, false},
        {temp, false},
        {temp + "/{KORVEL12345-AAAA}/../elsewhere/PROGRAM", false},
        {temp + "/{KORVELlink}", false},
        {temp + "/{KORVELmissing}", false},
        {QString(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsTemporaryProgramCopy(c.folder, temp), c.deletable) << c.folder.toStdString();
    EXPECT_FALSE(IsTemporaryProgramCopy(copy, QString()));
}

// A file standing where the data folder belongs makes start-up fail. The window must still come up
// with one error message naming that path, the management tab disabled with a tooltip, the version
// page docked, and the failure in the log.
TEST_F(MainWindowTest, StartUpFailureNamesTheCulpritAndKeepsSettingsAndVersionPages)
{
    // The data folder cannot be made: a file stands where it belongs.
    const QString data = programFolder + "/DATA";
    ASSERT_TRUE(writeFile(data, "not a folder"));
    TTFrmMain window(TMainWindowOptions{{QStringLiteral("KORVEL")}, {}});
    // Pending events are processed so any queued start-up error is delivered before the checks.
    QApplication::processEvents();

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Pondal Pro 1.2.0"));
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_EQ(messages->shown[0].kind, TMessageKind::Error);
    EXPECT_TRUE(messages->shown[0].text.contains(data)) << messages->shown[0].text.toStdString();

    ASSERT_EQ(window.TTubMain->count(), 3);
    EXPECT_FALSE(window.TTubMain->isTabEnabled(0));
    EXPECT_FALSE(window.TTubMain->tabToolTip(0).isEmpty());
    EXPECT_EQ(window.TTubMain->currentIndex(), 2);
    ASSERT_NE(window.TFrmPanel->GetDockedForm(), nullptr);
    EXPECT_EQ(window.TFrmPanel->GetDockedForm()->objectName(), QStringLiteral("TTFrmVersion"));
    // The log the version page shows holds the failure.
    EXPECT_TRUE(RunningInfo()->GetInfoList().join("\n").contains(data));

    window.TTubMain->setCurrentIndex(1);
    ASSERT_NE(window.TFrmPanel->GetDockedForm(), nullptr);
    EXPECT_EQ(window.TFrmPanel->GetDockedForm()->objectName(), QStringLiteral("TTFrmConfig"));
    // Switching to the settings page works and does not repeat the error message.
    EXPECT_EQ(messages->shown.size(), 1);
}

// Closing the window closes and destroys the docked page, releases both managers and deletes the
// work folder, but keeps the program folder.
TEST_F(MainWindowTest, CloseReleasesTheManagersAndTheWorkFolder)
{
    auto window = MakeRecordingWindow();
    const QString work = ApplicationInfo()->GetWorkFolder();
    ASSERT_TRUE(QDir(work).exists());
    events.clear();
    window->close();
    EXPECT_EQ(events, QStringList({"close0", "destroy0"}));
    EXPECT_EQ(ApplicationInfo(), nullptr);
    EXPECT_EQ(RunningInfo(), nullptr);
    EXPECT_FALSE(QDir(work).exists());
    EXPECT_TRUE(QDir(programFolder).exists()); // not a temporary start: the program stays
}

// A temporary start whose program folder is not a work-folder copy keeps that folder's files on
// close.
TEST_F(MainWindowTest, TemporaryStartOutsideAWorkFolderKeepsItsProgramFolder)
{
    auto window = MakeRecordingWindow({QStringLiteral("KORVEL"), kTempWord});
    window->close();
    EXPECT_TRUE(QFile::exists(programFolder + "/CONFIG/CONFIG.XML"));
}

// The managers are recreated with the program folder set to a {KORVEL...}/PROGRAM copy under the
// temp root. Closing a temporary start must delete that copy but keep the temp root.
TEST_F(MainWindowTest, TemporaryStartFromAWorkFolderCopyRemovesThatCopy)
{
    ReleaseApplicationManagers();
    const QString copy = tempFolder + "/{KORVEL0000-1111}/PROGRAM";
    copyFiles(programFolder + "/CONFIG", copy + "/CONFIG");
    TApplicationInfoOptions options;
    options.programFolder = copy;
    options.tempFolder = tempFolder;
    CreateApplicationInfo(3, options);
    auto window = MakeRecordingWindow({QStringLiteral("KORVEL"), kTempWord});
    window->close();
    EXPECT_FALSE(QDir(copy).exists());
    EXPECT_TRUE(QDir(tempFolder).exists());
}

// Minimising shows the tray icon, and restoring hides it and un-minimises the window.
// RaiseFromOtherStart acts only when the given title equals this window's title, and then returns
// true and restores the window.
TEST_F(MainWindowTest, TrayIconWhileMinimisedAndRaiseByTitle)
{
    auto window = MakeRecordingWindow();
    window->show();
    window->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(window->TrayIcon->isVisible());
    window->RestoreFromTray();
    EXPECT_FALSE(window->TrayIcon->isVisible());
    EXPECT_FALSE(window->isMinimized());

    EXPECT_FALSE(window->RaiseFromOtherStart(QStringLiteral("Other 1.0")));
    window->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(window->RaiseFromOtherStart(QStringLiteral("Pondal Pro 1.2.0")));
    EXPECT_FALSE(window->isMinimized());
}

KORVEL_GUITEST_MAIN()
