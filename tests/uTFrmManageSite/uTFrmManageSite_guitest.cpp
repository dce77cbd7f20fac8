/*
 * Tests the site management page TTFrmManageSite under a QApplication. Each fixture builds a
 * scratch program folder: CONFIG is copied from the fixtures and sites go under DATA/. It then
 * creates the application information of one edition and builds the page, with fakes for message
 * boxes, windows, the CAD checker and the launcher. Tests call TTimerViewTimer themselves instead
 * of waiting for the timer. The first tick lists the sites and makes the web server module, and
 * later ticks recompute the actions from the selection, user and files. CreateInfo must run before
 * MakePage. The server tests use the real server on a port the system picks, with gates holding
 * its worker and freeing threads.
 */
#include "TestSupport.h"
#include "uTFrmManageSite.h"
#include "uTQDataLocate.h"
#include "uTQError.h"
#include "uTQKorvel.h"
#include "uTQManage.h"
#include "uTQModCommon.h"
#include "uTQUser.h"
#include "uTDModWebServer.h"
#include "uTQLateFree.h"
#include "HttpFetch.h"

#include <QApplication>
#include <QThread>
#include <QDir>
#include <QToolButton>
#include <QStyleOptionGroupBox>
#include <QGroupBox>
#include <QLabel>
#include <QStatusTipEvent>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvel::test;

namespace {

// Source literals are UTF-8, so expected Japanese texts go through fromUtf8 to compare equal with
// what the page shows.
QString U(const char *utf8) { return QString::fromUtf8(utf8); }

// Records every message box and answers a confirmation with `answerYes`.
struct RecordingMessages : IMessageBoxService {
    // Every box in the order shown: its kind and its full text, title part included.
    QList<QPair<TMessageKind, QString>> shown;
    bool answerYes = false;
    bool ShowMessage(TMessageKind kind, const QString &, const QString &text) override
    {
        shown.append({kind, text});
        // Every box gets the same answer; tests flip answerYes between triggers to answer one
        // question no and the next yes.
        return answerYes;
    }
    // The message part (after the title and the blank line) of the boxes of the three kinds.
    QStringList Messages() const
    {
        // A text is cut only when it starts with the current title and holds a blank line.
        // section(…, 1) keeps everything after the first separator, so "T\r\n\r\nA\r\n\r\nB" gives
        // "A\r\n\r\nB". Other texts come back whole.
        QStringList out;
        for (const auto &s : shown)
            out.append(s.second.contains("\r\n\r\n") && s.second.startsWith(GetMessageBoxTitle())
                           ? s.second.section(QStringLiteral("\r\n\r\n"), 1)
                           : s.second);
        return out;
    }
};

// The windows of the page, answering as each test says.
struct FakeServices : ISitePageServices {
    // Each request the page passed to the import wizard, so tests can check its folders, kind and
    // offers after the trigger.
    QList<TImportWizardRequest> imports;
    std::function<bool(const TImportWizardRequest &)> onImport;
    QList<TCheckResultsRequest> checkResults;
    QList<TManageEditorRequest> editors;
    std::function<void(const TManageEditorRequest &)> onEditor;
    QStringList tableEditors;
    QStringList failures;

    bool OpenImportWizard(QWidget *, const TImportWizardRequest &request) override
    {
        imports.append(request);
        // With no onImport set, the wizard answers false, which the page takes as a cancelled
        // import.
        return onImport ? onImport(request) : false;
    }
    void OpenCheckResults(QWidget *, const TCheckResultsRequest &request) override { checkResults.append(request); }
    void OpenManageEditor(QWidget *, const TManageEditorRequest &request) override
    {
        editors.append(request);
        // Runs while the page waits on the editor, so a test can change the site's files before
        // the page reloads the record.
        if (onEditor)
            onEditor(request);
    }
    void OpenXmlTableEditor(QWidget *, const QString &configFolder, const QString &workInfoPath) override
    {
        // Both strings go into one flat list, so one call adds two entries: the config folder,
        // then the WORKINFO.XML path.
        tableEditors << configFolder << workInfoPath;
    }
    // Must be called while an exception is being handled, since the bare throw rethrows the
    // current one. Only types derived from std::exception are caught and recorded; the listing
    // test expects a TQError's text to arrive here.
    void HandleCurrentException() override
    {
        try {
            throw;
        } catch (const std::exception &e) {
            failures.append(QString::fromUtf8(e.what()));
        }
    }
};

struct FakeLauncher : ISitePageLauncher {
    QStringList urls;
    struct Start {
        QString program;
        QStringList arguments;
        QString folder;
    };
    QList<Start> starts;
    // Returned by every call, so tests set it to play the launcher's result codes; with 0 the
    // browser test sees no message box.
    int result = 0;
    int OpenUrl(const QString &url) override
    {
        urls.append(url);
        return result;
    }
    int StartProgram(const QString &program, const QStringList &arguments, const QString &folder) override
    {
        starts.append({program, arguments, folder});
        return result;
    }
};

// A CAD checker that remembers what the page did with it.
struct FakeCadChecker : TNullCadChecker {
    // Paths in call order, so tests check both what was loaded and that changed results went back
    // to the same file.
    QStringList loaded;
    QStringList saved;
    // What HasResults reports; a test sets it to make the checker's results look edited.
    bool changed = false;
    bool LoadResults(const QString &path) override
    {
        loaded.append(path);
        // Loads and saves always succeed, so the page never takes an error path through the
        // checker.
        return true;
    }
    bool SaveResults(const QString &path) override
    {
        saved.append(path);
        return true;
    }
    bool HasResults() const override { return changed; }
};

// A program folder with CONFIG/ and two sites in DATA/, the application information of an
// edition with its managers, and a page over it.
class SitePageTest : public ::testing::Test {
protected:
    // Every fixture config file goes into this test's own CONFIG, so writes by the page never
    // touch the fixtures. The tmp folder becomes the application's temp folder in CreateInfo.
    void SetUp() override
    {
        programFolder = scratch.file("prog");
        QDir().mkpath(scratch.file("tmp"));
        QDir().mkpath(programFolder + "/CONFIG");
        // QDir::Files takes plain files only; subfolders of the fixture config are not copied.
        for (const QString &name : QDir(configPath()).entryList(QDir::Files))
            QFile::copy(configPath(name), programFolder + "/CONFIG/" + name);
        messages = std::make_shared<RecordingMessages>();
        // Installed before any page exists, so every box shown by the page lands in the recorder
        // instead of a real dialog.
        SetMessageBoxService(messages);
        services = std::make_shared<FakeServices>();
        launcher = std::make_shared<FakeLauncher>();
    }
    // The page goes first, while the managers it was given still exist; the global box service is
    // cleared last.
    void TearDown() override
    {
        page.reset();
        ReleaseApplicationManagers();
        SetMessageBoxService(nullptr);
    }
    void AddSite(const QString &number, const QString &fixtureSite)
    {
        // The DATA folder name is chosen by the test and may differ from the fixture, as when
        // 00003 is a copy of fixture 00001.
        copyFolderTree(fixturePath("manage/sites/" + fixtureSite), programFolder + "/DATA/" + number);
    }
    // The edition decides the page's limits and shape: edition 3 holds one site, and the tests
    // treat edition 4 as holding 1000. info is the global application information just created.
    void CreateInfo(int edition)
    {
        TApplicationInfoOptions options;
        options.programFolder = programFolder;
        options.tempFolder = scratch.file("tmp");
        CreateApplicationInfo(edition, options);
        // Set before any page exists, so Messages() can recognise and strip this title from every
        // box.
        SetMessageBoxTitle(ApplicationInfo()->GetTitle());
        CreateApplicationManagers();
        info = ApplicationInfo();
    }
    // The page after its first tick (sites listed, server module made).
    void MakePage(TSitePageOptions options = {})
    {
        // Defaults for what a test leaves unset: the fixture's launcher and "KORVEL" as the only
        // argument. An empty argument list also gets the default.
        if (!options.launcher)
            options.launcher = launcher;
        if (options.arguments.isEmpty())
            options.arguments = {QStringLiteral("KORVEL")};
        page = std::make_unique<TTFrmManageSite>(nullptr, options);
        page->SetServices(services);
        page->SetManageManager(info->GetManageManager());
        // The first tick runs here, so every page made this way already has its sites listed and
        // its server module made.
        page->TTimerViewTimer();
    }
    IManageManagerPtr Manager() const { return info->GetManageManager(); }
    // The current user's configuration: port, address mode and browser, which the viewing tests
    // set before MakePage.
    IConfigurationPtr Configuration() const { return info->GetUserManager()->GetCurrentUser()->GetConfiguration(); }
    QString Site(const QString &number) const { return programFolder + "/DATA/" + number; }
    // The management editor stands in as one that renames the work in WORKINFO.XML.
    void editorRenamesTheWork()
    {
        // Appends "（改）" to the work name. Tests then look for that name in column 2 to see that
        // the page reloaded the record after the editor. If the fixture lacks the name, the file
        // is rewritten unchanged.
        services->onEditor = [](const TManageEditorRequest &r) {
            const QString path = r.siteFolder + "/WORKINFO.XML";
            QString text = QString::fromUtf8(readFile(path));
            text.replace(U("橋梁補修工事"), U("橋梁補修工事（改）"));
            writeFile(path, text.toUtf8());
        };
    }
    // Setting the current item changes the selection at once. The tick is what moves it into the
    // manager and updates the actions.
    void Select(int line)
    {
        page->TLstVwSite->setCurrentItem(page->TLstVwSite->topLevelItem(line));
        page->TTimerViewTimer();
    }
    // The four columns, matching the header checked in the first test: No., code, name and
    // location name.
    QStringList LineTexts(int line) const
    {
        QTreeWidgetItem *item = page->TLstVwSite->topLevelItem(line);
        QStringList out;
        for (int c = 0; c < 4; ++c)
            out << item->text(c);
        return out;
    }

    ScratchDir scratch;
    QString programFolder;
    IApplicationInfoPtr info;
    std::shared_ptr<RecordingMessages> messages;
    std::shared_ptr<FakeServices> services;
    std::shared_ptr<FakeLauncher> launcher;
    // Declared last, so it is destroyed before the fakes, info and scratch that it uses.
    std::unique_ptr<TTFrmManageSite> page;
};

} // namespace

// Folder 00003 has no site documents, so exactly two lines are expected. Before the first tick the
// page is in state 1 with a 25 ms timer, no server and exit disabled; after it, state 2 with a
// server.
TEST_F(SitePageTest, FirstTickListsTheSitesWithTheirFields)
{
    AddSite("00001", "00001");
    AddSite("00002", "00002");
    QDir().mkpath(programFolder + "/DATA/00003"); // no site documents: not a site
    CreateInfo(4);
    // Built by hand without SetServices, so the state before the first tick can be checked; the
    // launcher is the third option.
    page = std::make_unique<TTFrmManageSite>(nullptr, TSitePageOptions{{"KORVEL"}, {}, launcher, {}, {}, {}});
    page->SetManageManager(Manager());
    EXPECT_EQ(page->State(), 1);
    EXPECT_TRUE(page->TTimerView->isActive());
    EXPECT_EQ(page->TTimerView->interval(), 25);
    EXPECT_EQ(page->WebServer(), nullptr);
    EXPECT_FALSE(page->ActionApplicationExit->isEnabled());

    page->TTimerViewTimer();
    EXPECT_EQ(page->State(), 2);
    EXPECT_NE(page->WebServer(), nullptr);
    EXPECT_TRUE(page->TTimerView->isActive());
    EXPECT_TRUE(page->ActionApplicationExit->isEnabled());

    QTreeWidgetItem *header = page->TLstVwSite->headerItem();
    EXPECT_EQ(QStringList({header->text(0), header->text(1), header->text(2), header->text(3)}),
              QStringList({"No.", U("コード"), U("名称"), U("場所名")}));
    ASSERT_EQ(page->TLstVwSite->topLevelItemCount(), 2);
    // Listed sites show a six-digit number, "000001" for folder 00001, while the unreadable-site
    // test expects the bare folder name.
    EXPECT_EQ(LineTexts(0), QStringList({"000001", "C-001", U("橋梁補修工事"), "default"}));
    // Fixture 00002 holds quotes, an ampersand and angle brackets; the line must show them as
    // plain text.
    EXPECT_EQ(LineTexts(1), QStringList({"000002", "C-\"2\"", "A&B <x>", "default"}));
    // UserRole holds the manager index of the line (1 for the second line), and every line starts
    // unchecked, ready for multi-delete.
    EXPECT_EQ(page->TLstVwSite->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 1);
    EXPECT_EQ(page->TLstVwSite->topLevelItem(1)->checkState(0), Qt::Unchecked);

    // A change of a record rewrites its line.
    QFile::remove(Site("00002") + "/WORKINFO.XML");
    // Site 00002 gets 00001's record; ReloadItem makes the manager report a change, and the line
    // must show the new fields without a tick.
    QFile::copy(Site("00001") + "/WORKINFO.XML", Site("00002") + "/WORKINFO.XML");
    ASSERT_TRUE(Manager()->ReloadItem(Manager()->GetItem(1)));
    EXPECT_EQ(LineTexts(1), QStringList({"000002", "C-001", U("橋梁補修工事"), "default"}));
}

// The whole setup runs once declining and once accepting; page.reset at the end of each pass frees
// the page before the next CreateInfo.
TEST_F(SitePageTest, FirstTickOffersToRemoveWhatAKilledImportLeft)
{
    // 00002 was being imported when its program was killed: its creation lock file is still
    // there, held by nobody. Declining keeps it (unlisted); accepting removes it.
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        AddSite("00001", "00001");
        AddSite("00002", "00002");
        // An empty mgcreate.loc is what marks the folder as left by an interrupted import.
        ASSERT_TRUE(writeFile(Site("00002") + "/mgcreate.loc", ""));
        CreateInfo(4);
        messages->shown.clear();
        messages->answerYes = accept;
        MakePage();
        ASSERT_EQ(page->TLstVwSite->topLevelItemCount(), 1);
        EXPECT_EQ(LineTexts(0)[0], "000001");
        // Exactly one question, naming the leftover folder's path; the leftover is never listed,
        // whatever the answer.
        ASSERT_EQ(messages->Messages().size(), 1);
        EXPECT_TRUE(messages->Messages()[0].contains(Site("00002")));
        // The folder survives only when the question was declined.
        EXPECT_EQ(QFileInfo::exists(Site("00002")), !accept);
        EXPECT_TRUE(QFileInfo::exists(Site("00001")));
        page.reset();
    }
}

TEST_F(SitePageTest, ActionsFollowSelectionAdministratorAndCheckFiles)
{
    AddSite("00001", "00001");
    AddSite("00002", "00002");
    CreateInfo(4);
    MakePage();
    // A second tick, so the actions are computed with the list already filled.
    page->TTimerViewTimer();
    // Nothing selected: only a new import (the edition holds 1000 sites).
    EXPECT_FALSE(page->ActionViewStart->isEnabled());
    EXPECT_FALSE(page->ActionLaunchBrowser->isEnabled());
    EXPECT_FALSE(page->ActionManageDelete->isEnabled());
    EXPECT_FALSE(page->ActionManageEdit->isEnabled());
    EXPECT_FALSE(page->ActionManageEditSite->isEnabled());
    EXPECT_FALSE(page->ActionManageViewDataChk->isEnabled());
    EXPECT_FALSE(page->ActionImportFolder->isEnabled());
    EXPECT_TRUE(page->ActionImportXML->isEnabled());

    Select(1);
    EXPECT_EQ(Manager()->GetSelectedIndex(), 1);
    EXPECT_TRUE(page->ActionViewStart->isEnabled());
    EXPECT_EQ(page->TButLook->defaultAction(), page->ActionViewStart);
    EXPECT_FALSE(page->ActionLaunchBrowser->isEnabled());
    EXPECT_TRUE(page->ActionImportXML->isEnabled());
    EXPECT_TRUE(page->ActionImportFolder->isEnabled());
    EXPECT_TRUE(page->ActionManageEdit->isEnabled());
    EXPECT_TRUE(page->ActionManageDelete->isEnabled());
    // Guest is user 0 in the fixture configuration; editing the site needs an administrator.
    EXPECT_FALSE(page->ActionManageEditSite->isEnabled()); // the guest is no administrator
    EXPECT_FALSE(page->ActionManageViewDataChk->isEnabled());
    // No CAD check folder is made just by looking.
    EXPECT_FALSE(QFileInfo::exists(Site("00002") + "/CheckCad"));

    // User index 1 is the administrator; the next tick enables the site editor.
    info->GetUserManager()->SetCurrentIndex(1); // admin
    page->TTimerViewTimer();
    EXPECT_TRUE(page->ActionManageEditSite->isEnabled());

    // Each file alone must enable the check-result view, and removing it must disable the view
    // again, so each file is tested on its own.
    for (const QString &file : {QStringLiteral("/KORVELCHKLIST.XML"), QStringLiteral("/CheckCad/KORVELCHKCADLIST.XML")}) {
        ASSERT_TRUE(writeFile(Site("00002") + file, "<x/>"));
        page->TTimerViewTimer();
        EXPECT_TRUE(page->ActionManageViewDataChk->isEnabled()) << file.toStdString();
        QFile::remove(Site("00002") + file);
        page->TTimerViewTimer();
        EXPECT_FALSE(page->ActionManageViewDataChk->isEnabled()) << file.toStdString();
    }

    // Selection cleared: back to no selection.
    page->TLstVwSite->clearSelection();
    page->TTimerViewTimer();
    EXPECT_EQ(Manager()->GetSelectedIndex(), -1);
    EXPECT_FALSE(page->ActionManageDelete->isEnabled());
}

// The hint label sits in the site list group. It follows the selection at once through the widget,
// while the actions wait for the next tick.
TEST_F(SitePageTest, GreyedSiteButtonsSayThatASiteIsToBeChosen)
{
    AddSite("00001", "00001");
    AddSite("00002", "00002");
    CreateInfo(4);
    MakePage();
    page->TTimerViewTimer();
    QLabel *hint = page->TLblSelectSite;
    ASSERT_TRUE(hint);
    // After the start nothing is selected: the buttons are greyed and the hint says why.
    EXPECT_FALSE(page->ActionManageEdit->isEnabled());
    EXPECT_TRUE(hint->isVisibleTo(page.get()));
    // The expected text asks the user to choose a site.
    EXPECT_EQ(hint->text(), U("現場を選択してください。"));
    EXPECT_TRUE(page->TGbxSiteList->isAncestorOf(hint));

    // A selection greys nothing: the hint goes at once, without waiting for the timer.
    page->TLstVwSite->setCurrentItem(page->TLstVwSite->topLevelItem(1));
    EXPECT_FALSE(hint->isVisibleTo(page.get()));
    page->TTimerViewTimer();
    EXPECT_TRUE(page->ActionManageEdit->isEnabled());
    EXPECT_FALSE(hint->isVisibleTo(page.get()));

    // The selection cleared (as after a tab switch): greyed again, and said again.
    page->TLstVwSite->clearSelection();
    EXPECT_TRUE(hint->isVisibleTo(page.get()));
    page->TTimerViewTimer();
    EXPECT_FALSE(page->ActionManageEdit->isEnabled());
    EXPECT_TRUE(hint->isVisibleTo(page.get()));

    // A new page (the tab shown again) starts without a selection and with the hint.
    page.reset();
    MakePage();
    EXPECT_TRUE(page->TLblSelectSite->isVisibleTo(page.get()));
}

// With no line to choose, the hint would mislead, so it stays hidden while import stays offered.
TEST_F(SitePageTest, NoHintToChooseWhenThereIsNoSite)
{
    CreateInfo(4);
    MakePage();
    page->TTimerViewTimer();
    EXPECT_EQ(page->TLstVwSite->topLevelItemCount(), 0);
    EXPECT_FALSE(page->TLblSelectSite->isVisibleTo(page.get()));
    EXPECT_TRUE(page->ActionImportXML->isEnabled());
}

// For each edition: which action the edit button carries, and whether the edit and check buttons
// are shown. Editions 4 and 6 carry the site editor, edition 1 carries the plain editor, and
// editions 3 and 5 hide both buttons.
TEST_F(SitePageTest, EditionsShapeTheSiteGroup)
{
    struct Case {
        int edition;
        // A pointer to member picks the expected action on each page, since each pass builds a new
        // page.
        QAction *TTFrmManageSite::*editAction;
        bool editShown;
        bool checkShown;
    };
    const Case cases[] = {
        {1, &TTFrmManageSite::ActionManageEdit, true, true},
        {4, &TTFrmManageSite::ActionManageEditSite, true, true},
        {6, &TTFrmManageSite::ActionManageEditSite, true, true},
        {3, &TTFrmManageSite::ActionManageEdit, false, false},
        {5, &TTFrmManageSite::ActionManageEdit, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edition);
        CreateInfo(c.edition);
        // Built without a manager or a tick: only the layout and the initial states are under
        // test.
        TTFrmManageSite site(nullptr, TSitePageOptions{{"KORVEL"}, {}, launcher, {}, {}, {}});
        EXPECT_EQ(site.TButEditWorkXml->defaultAction(), site.*c.editAction);
        // A QToolButton with one action shows no menu arrow, so the button keeps its plain look.
        EXPECT_EQ(site.TButEditWorkXml->actions().size(), 1); // one action: no menu arrow
        EXPECT_EQ(!site.TButEditWorkXml->isHidden(), c.editShown);
        EXPECT_EQ(!site.Button1->isHidden(), c.checkShown);
        EXPECT_FALSE(site.TButDelete->isHidden());
        EXPECT_FALSE(site.TButLook->isEnabled());

        // At every size each shown button lies inside its group's frame, below the title, and
        // the groups and the end button do not overlap.
        site.show();
        // The minimum size hint plus three fixed sizes, from small to large; each layout is
        // checked at every size.
        for (const QSize size : {site.minimumSizeHint(), QSize(900, 600), QSize(640, 480), QSize(1600, 1000)}) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
            site.resize(size);
            // Lets the layouts apply the resize before any geometry is read.
            QApplication::processEvents();
            const QList<QGroupBox *> groups{site.TGbxView, site.TGbxImport, site.TGbxSite};
            for (QGroupBox *group : groups) {
                // Asks the group box's style for its label and frame rectangles, the way QGroupBox
                // itself lays them out, using the group's own title.
                QStyleOptionGroupBox option;
                option.initFrom(group);
                option.text = group->title();
                option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
                const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
                const QRect frame = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, group);
                for (QToolButton *button : group->findChildren<QToolButton *>()) {
                    if (button->isHidden())
                        continue;
                    const QRect at = button->geometry();
                    // The frame is shrunk by one pixel on each side, so a button lying on the
                    // border line fails.
                    EXPECT_TRUE(frame.adjusted(1, 1, -1, -1).contains(at)) << button->objectName().toStdString();
                    EXPECT_GT(at.top(), label.bottom()) << button->objectName().toStdString();
                }
                // Pairs are checked both ways, so each overlap is reported twice; any overlap
                // fails.
                for (QGroupBox *other : groups)
                    if (other != group) {
                        EXPECT_FALSE(group->geometry().intersects(other->geometry()));
                    }
                EXPECT_FALSE(group->geometry().intersects(site.TButEnd->geometry()));
            }
        }
        // Vertical order of the site group: edit, delete, then the check button.
        if (c.editShown) {
            EXPECT_LT(site.TButEditWorkXml->geometry().top(), site.TButDelete->geometry().top());
        }
        if (c.checkShown) {
            EXPECT_LT(site.TButDelete->geometry().top(), site.Button1->geometry().top());
        }
        // Released before the next edition's CreateInfo; the local page itself is destroyed at the
        // end of the iteration.
        ReleaseApplicationManagers();
    }
}

// Edition 3 holds one site and one is listed, so the count equals the maximum and import stays
// greyed.
TEST_F(SitePageTest, MaximumReachedKeepsTheImportDisabled)
{
    AddSite("00001", "00001");
    CreateInfo(3); // one site at most
    MakePage();
    page->TTimerViewTimer();
    EXPECT_EQ(Manager()->GetCount(), Manager()->GetMaxCount());
    EXPECT_FALSE(page->ActionImportXML->isEnabled());
}

TEST_F(SitePageTest, GreyedImportSaysWhy)
{
    AddSite("00001", "00001");
    CreateInfo(3); // one site at most
    // Records each status tip sent to the page; returning false lets the event go on as usual.
    struct StatusRecorder : QObject {
        QStringList texts;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::StatusTip)
                texts.append(static_cast<QStatusTipEvent *>(event)->tip());
            return false;
        }
    } recorder;
    TSitePageOptions options;
    options.launcher = launcher;
    options.arguments = {QStringLiteral("KORVEL")};
    page = std::make_unique<TTFrmManageSite>(nullptr, options);
    // Installed before the first tick, so the tip sent when import goes grey is caught.
    page->installEventFilter(&recorder);
    page->SetServices(services);
    page->SetManageManager(info->GetManageManager());
    page->TTimerViewTimer();
    // Three ticks in all, so a tip repeated at every tick would show up as three entries.
    page->TTimerViewTimer();
    page->TTimerViewTimer();
    ASSERT_FALSE(page->ActionImportXML->isEnabled());
    // The expected text says one record at most can be registered and one must be deleted before
    // importing.
    const QString why = U("登録できる管理情報は1件までです。取り込むには、登録済みの管理情報を削除してください。");
    EXPECT_EQ(page->ActionImportXML->toolTip(), why);
    EXPECT_EQ(page->ActionImportXML->statusTip(), why);
    // A QToolButton takes its tool tip from its default action.
    EXPECT_EQ(page->TButImport->toolTip(), why); // the button shows its action's tip
    EXPECT_EQ(recorder.texts, QStringList({why})); // said once, not at every tick
}

namespace {

// A site as a read-only location shows it: everything as the real record, but not writable.
struct ReadOnlySite : IManageItem {
    explicit ReadOnlySite(IManageItemPtr real) : r(std::move(real)) {}
    QString GetName() const override { return r->GetName(); }
    QString GetId() const override { return r->GetId(); }
    QString GetCode() const override { return r->GetCode(); }
    QString GetFolder() const override { return r->GetFolder(); }
    bool IsWritable() const override { return false; }
    int GetIndex() const override { return r->GetIndex(); }
    bool IsLocked() const override { return r->IsLocked(); }
    void Lock(bool on) override { r->Lock(on); }
    QString GetBaseFolder() const override { return r->GetBaseFolder(); }
    QString GetSearchKey() const override { return r->GetSearchKey(); }
    IUserPropertysPtr GetPropertys() const override { return r->GetPropertys(); }
    ISingleFieldDataPtr FindPropertyValue(const QString &n) const override { return r->FindPropertyValue(n); }
    QList<ISingleFieldDataPtr> PropertyList() const override { return r->PropertyList(); }
    QString GetCheckCadFolder() override { return r->GetCheckCadFolder(); }
    bool RemoveFolder() override { return r->RemoveFolder(); }
    QString GetItemXml() const override { return r->GetItemXml(); }
    bool ApplyBindSettings() override { return r->ApplyBindSettings(); }
    IManageItemPtr r;
};

// The site list of a read-only location: the real list whose records are read-only.
struct ReadOnlySites : IManageManager {
    explicit ReadOnlySites(IManageManagerPtr real) : r(std::move(real)) {}
    IIteratorPtr CreateIterator() override { return r->CreateIterator(); }
    bool IsActive() const override { return r->IsActive(); }
    int GetMaxCount() const override { return r->GetMaxCount(); }
    void SetActive(bool a) override { r->SetActive(a); }
    bool AddSearchFolder(const QString &f, const QString &k) override { return r->AddSearchFolder(f, k); }
    IManageItemPtr GetItem(int i) const override
    {
        const IManageItemPtr item = r->GetItem(i);
        // A null item stays null. Each call makes a new wrapper, so two calls for the same index
        // return different pointers.
        return item ? std::make_shared<ReadOnlySite>(item) : nullptr;
    }
    int GetCount() const override { return r->GetCount(); }
    void DeleteItem(int i) override { r->DeleteItem(i); }
    IManageItemPtr CreateItem(const QString &b) override { return r->CreateItem(b); }
    void AddItem(const IManageItemPtr &i) override { r->AddItem(i); }
    TManageAddEvent GetOnAdd() const override { return r->GetOnAdd(); }
    void SetOnAdd(TManageAddEvent h) override { r->SetOnAdd(std::move(h)); }
    TManageChangeEvent GetOnChange() const override { return r->GetOnChange(); }
    void SetOnChange(TManageChangeEvent h) override { r->SetOnChange(std::move(h)); }
    IUserPropertysPtr GetUserPropertys() const override { return r->GetUserPropertys(); }
    int GetSelectedIndex() const override { return r->GetSelectedIndex(); }
    void SetSelectedIndex(int i) override { r->SetSelectedIndex(i); }
    QString GetSiteListXml() const override { return r->GetSiteListXml(); }
    int GetLoadedCount() const override { return r->GetLoadedCount(); }
    int FindByProperty(const QStringList &l) const override { return r->FindByProperty(l); }
    bool ReloadItem(const IManageItemPtr &i) override { return r->ReloadItem(i); }
    IManageManagerPtr r;
};

} // namespace

// Administrator and check list are both in place, so only the read-only record can grey the
// actions; viewing must stay enabled.
TEST_F(SitePageTest, ASiteInAReadOnlyLocationOffersOnlyViewing)
{
    AddSite("00001", "00001");
    CreateInfo(4);
    info->GetUserManager()->SetCurrentIndex(1); // admin
    ASSERT_TRUE(writeFile(Site("00001") + "/KORVELCHKLIST.XML", "<x/>"));
    page = std::make_unique<TTFrmManageSite>(nullptr, TSitePageOptions{{"KORVEL"}, {}, launcher, {}, {}, {}});
    page->SetServices(services);
    page->SetManageManager(std::make_shared<ReadOnlySites>(Manager()));
    page->TTimerViewTimer();
    Select(0);
    EXPECT_TRUE(page->ActionViewStart->isEnabled());
    for (QAction *a : {page->ActionImportXML, page->ActionImportFolder, page->ActionManageEdit, page->ActionManageEditSite,
                       page->ActionManageDelete, page->ActionManageViewDataChk})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
}

// Port 0 makes the system choose a free port; with address mode 1 the expected URL names
// localhost.
TEST_F(SitePageTest, ViewingStartsAndStopsTheServerAndTogglesTheActions)
{
    AddSite("00001", "00001");
    CreateInfo(4);
    Configuration()->SetPort(0); // the system picks a free port
    Configuration()->SetAddressMode(1);
    MakePage();
    Select(0);
    ASSERT_TRUE(page->ActionViewStart->isEnabled());

    page->ActionViewStart->trigger();
    ASSERT_TRUE(page->WebServer()->IsActive()) << page->WebServer()->LastError().toStdString();
    // The port the server really bound, not the configured 0.
    const int port = page->WebServer()->ListeningPort();
    EXPECT_GT(port, 0);
    // The browser got the server's address with the port it really listens on.
    EXPECT_EQ(launcher->urls, QStringList({QStringLiteral("http://localhost:%1").arg(port)}));
    EXPECT_TRUE(messages->shown.isEmpty());

    // While viewing, the timer slows to 1000 ms. All editing actions go grey, and the list itself
    // is disabled so the selection cannot change.
    page->TTimerViewTimer();
    EXPECT_EQ(page->TTimerView->interval(), 1000);
    EXPECT_FALSE(page->ActionViewStart->isEnabled());
    EXPECT_TRUE(page->ActionViewEnd->isEnabled());
    EXPECT_EQ(page->TButLook->defaultAction(), page->ActionViewEnd);
    EXPECT_EQ(page->TButLook->defaultAction()->text(), U("閲覧の終了(&C)"));
    EXPECT_TRUE(page->TButLook->font().bold());
    EXPECT_TRUE(page->ActionLaunchBrowser->isEnabled());
    for (QAction *a : {page->ActionManageDelete, page->ActionImportXML, page->ActionImportFolder, page->ActionManageEdit,
                       page->ActionManageEditSite, page->ActionManageViewDataChk})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_FALSE(page->TLstVwSite->isEnabled());
    EXPECT_EQ(page->TGbxView->title(), U("閲覧（閲覧中）"));
    // The hint explains only greying for lack of a choice, so it stays hidden while viewing greys
    // the buttons.
    EXPECT_FALSE(page->TLblSelectSite->isVisibleTo(page.get())); // greyed for viewing, not for a choice

    // A double click while viewing starts nothing more.
    page->TLstVwSiteDblClick();
    EXPECT_EQ(launcher->urls.size(), 1);
    page->ActionLaunchBrowser->trigger();
    EXPECT_EQ(launcher->urls.size(), 2);

    // The stop runs on a thread of its own: the window thread comes back at once and shows it.
    page->ActionViewEnd->trigger();
    EXPECT_FALSE(page->ActionViewEnd->isEnabled());
    EXPECT_FALSE(page->ActionViewStart->isEnabled());
    // Polls every millisecond up to 20000 times, about twenty seconds at least.
    for (int i = 0; i < 20000 && page->ServerStopping(); ++i)
        QThread::msleep(1); // bounds a hung stop only; the loop ends with the stop itself
    ASSERT_FALSE(page->ServerStopping());
    EXPECT_FALSE(page->WebServer()->IsActive());
    page->TTimerViewTimer();
    EXPECT_EQ(page->TTimerView->interval(), 25);
    EXPECT_TRUE(page->ActionViewStart->isEnabled());
    EXPECT_FALSE(page->ActionViewEnd->isEnabled());
    EXPECT_EQ(page->TButLook->defaultAction(), page->ActionViewStart);
    EXPECT_FALSE(page->TButLook->font().bold());
    EXPECT_FALSE(page->ActionLaunchBrowser->isEnabled());
    EXPECT_TRUE(page->ActionManageDelete->isEnabled());
    EXPECT_TRUE(page->TLstVwSite->isEnabled());
    EXPECT_EQ(page->TGbxView->title(), U("閲覧"));

    // A double click on a line starts viewing again; closing the page stops it.
    page->TLstVwSiteDblClick();
    EXPECT_TRUE(page->WebServer()->IsActive());
    // Closing stops viewing, drops the server and clears the manager's add and change callbacks,
    // so nothing calls into the closed page.
    page->close();
    EXPECT_EQ(page->State(), 3);
    EXPECT_EQ(page->WebServer(), nullptr);
    EXPECT_FALSE(static_cast<bool>(Manager()->GetOnAdd()));
    EXPECT_FALSE(static_cast<bool>(Manager()->GetOnChange()));
}

// A gate a thread waits at until the test lets it through (bounded: a hung run ends).
struct FreeGate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;
    void enter()
    {
        std::unique_lock<std::mutex> lock(m);
        // Counted before waiting, so waitEntered sees the thread as soon as it reaches the gate.
        ++entered;
        cv.notify_all();
        // Returns when open, or after 120 s even if never released, so a test that failed before
        // release still ends.
        cv.wait_for(lock, std::chrono::seconds(120), [&] { return open; });
    }
    bool waitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(m);
        // False after 60 s without enough entries; callers assert on it.
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered >= count; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m);
        // Stays open, so later entries pass straight through.
        open = true;
        cv.notify_all();
    }
};

// Binds a browser session to each site of the list through the running server: their documents load.
void viewEverySite(TTFrmManageSite &page, int sites)
{
    for (int i = 0; i < sites; ++i) {
        const TWebResponse r = page.WebServer()->HandleRequest(TWebRequest::Get("/index.xsl?selectsite=" + QByteArray::number(i)));
        ASSERT_EQ(r.status, 200) << i;
    }
}

// Leaving the page while viewing (the 設定 tab and back, view again) frees the documents of the run
// on the freeing thread: after twenty cycles no old run's site table is left.
TEST_F(SitePageTest, LeavingThePageWhileViewingFreesTheDocumentsOfEveryOldRun)
{
    AddSite("00001", "00001");
    AddSite("00002", "00002");
    CreateInfo(4);
    Configuration()->SetPort(0);
    Configuration()->SetAddressMode(1);
    // Earlier tests' pending frees are drained first, so the live count taken next is a stable
    // baseline.
    ASSERT_TRUE(LateFreesWait(60000));
    const int before = TQSiteData::LiveCount();
    // Twenty cycles, so any table left behind per run would add up and break the equality.
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        MakePage();
        Select(0);
        page->ActionViewStart->trigger();
        ASSERT_TRUE(page->WebServer()->IsActive()) << page->WebServer()->LastError().toStdString();
        ASSERT_NO_FATAL_FAILURE(viewEverySite(*page, 2));
        // The site list and the two sites.
        EXPECT_GE(TQSiteData::LiveCount(), before + 3);
        page->close();
        EXPECT_EQ(page->State(), 3);
        page.reset();
        // (The server ends on a thread of its own, which then hands its tables on.)
        ASSERT_TRUE(TTDModWebServer::FreeLaterWait(60000));
        ASSERT_TRUE(LateFreesWait(60000));
        EXPECT_EQ(TQSiteData::LiveCount(), before);
    }
}

// No free is ever waited for on the window's thread: with the free held at its start, 閲覧の終了,
// viewing again and leaving the page all go on; the documents go once the free is let through.
TEST_F(SitePageTest, AHeldFreeHoldsNeitherTheStopNorTheClosingOfThePage)
{
    AddSite("00001", "00001");
    CreateInfo(4);
    Configuration()->SetPort(0);
    Configuration()->SetAddressMode(1);
    ASSERT_TRUE(LateFreesWait(60000));
    const int before = TQSiteData::LiveCount();
    auto gate = std::make_shared<FreeGate>();
    TSitePageOptions options;
    // Every server the page makes gets a hook on its freeing thread. The hook parks at the gate,
    // so the tables of that run stay alive until release.
    options.serverFactory = [gate] {
        TWebServerOptions o;
        o.onFreeingTables = [gate] { gate->enter(); };
        return std::make_unique<TTDModWebServer>(ApplicationInfo(), RunningInfo(), o);
    };
    MakePage(options);
    Select(0);
    page->ActionViewStart->trigger();
    ASSERT_TRUE(page->WebServer()->IsActive()) << page->WebServer()->LastError().toStdString();
    ASSERT_NO_FATAL_FAILURE(viewEverySite(*page, 1));
    page->TTimerViewTimer();
    page->ActionViewEnd->trigger();
    // The stop ends while its free is held.
    ASSERT_TRUE(gate->waitEntered(1));
    for (int i = 0; i < 20000 && page->ServerStopping(); ++i)
        QThread::msleep(1); // bounds a hung stop only; the loop ends with the stop itself
    ASSERT_FALSE(page->ServerStopping());
    page->TTimerViewTimer();
    // Viewing again, then the page closes (a tab change): neither waits for the held free.
    page->TLstVwSiteDblClick();
    ASSERT_TRUE(page->WebServer()->IsActive());
    ASSERT_NO_FATAL_FAILURE(viewEverySite(*page, 1));
    page->close();
    EXPECT_EQ(page->State(), 3);
    EXPECT_EQ(page->WebServer(), nullptr);
    page.reset();
    ASSERT_TRUE(TTDModWebServer::FreeLaterWait(60000));
    // Two frees pending: the held one of the first run and the one of the second run.
    EXPECT_EQ(LateFreesPending(), 2);
    // Two runs each kept a site list and one site alive, so at least before plus four.
    EXPECT_GE(TQSiteData::LiveCount(), before + 4);
    gate->release();
    ASSERT_TRUE(LateFreesWait(60000));
    EXPECT_EQ(TQSiteData::LiveCount(), before);
}

// A client that asks for a large file and stops reading holds its answer for the stop's whole
// grace (set far past any run here): neither 閲覧の終了 nor leaving the page waits for it. The page
// closes with the server still ending; the server goes once the client leaves.
TEST_F(SitePageTest, LeavingThePageWaitsForNoClient)
{
    AddSite("00001", "00001");
    CreateInfo(4);
    Configuration()->SetPort(0);
    Configuration()->SetAddressMode(1);
    // Servers ending from earlier tests are waited out, so the zero-wait check later sees only
    // this test's server.
    ASSERT_TRUE(TTDModWebServer::FreeLaterWait(60000));
    // A 32 MiB file under the config's RESFILE folder, served at /RESFILE/, far larger than any
    // socket buffer.
    const QString big = ApplicationInfo()->GetSystemConfigFolder() + "/RESFILE/STALLED.JPG";
    ASSERT_TRUE(writeFile(big, QByteArray(32 * 1024 * 1024, 'j')));
    TSitePageOptions options;
    options.serverFactory = [] {
        TWebServerOptions o;
        // 600000 ms, ten minutes, so the stop cannot end by its grace within the test.
        o.stopGraceMs = 600000;
        return std::make_unique<TTDModWebServer>(ApplicationInfo(), RunningInfo(), o);
    };
    for (const bool viewEndFirst : {true, false}) {
        SCOPED_TRACE(viewEndFirst ? "閲覧の終了, then leaving the page" : "leaving the page");
        MakePage(options);
        Select(0);
        page->ActionViewStart->trigger();
        ASSERT_TRUE(page->WebServer()->IsActive()) << page->WebServer()->LastError().toStdString();
        const quint16 port = page->WebServer()->ListeningPort();
        // The client: a small receive buffer, the request, the head of the answer, then nothing.
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(client, 0);
        const int small = 4096;
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        const std::string request = "GET /RESFILE/STALLED.JPG HTTP/1.1\r\nHost: localhost\r\n\r\n";
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
        ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        char head[12];
        // MSG_WAITALL waits for all twelve bytes of the status line's head.
        ASSERT_EQ(::recv(client, head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(sizeof head));
        ASSERT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
        if (viewEndFirst) {
            // A tick first, so the end action is enabled before it is triggered.
            page->TTimerViewTimer();
            page->ActionViewEnd->trigger();
            EXPECT_TRUE(page->ServerStopping());
        }
        page->close();
        EXPECT_EQ(page->State(), 3);
        EXPECT_EQ(page->WebServer(), nullptr);
        page.reset();
        // The page is gone while its server still writes to the client.
        EXPECT_FALSE(TTDModWebServer::FreeLaterWait(0));
        ::close(client);
        // Closing the client makes the server's write fail, and the server can then end.
        ASSERT_TRUE(TTDModWebServer::FreeLaterWait(120000));
    }
}

// While the stop runs (an answer in flight is waited for), the browser cannot be started.
TEST_F(SitePageTest, TheBrowserCannotBeStartedWhileTheStopRuns)
{
    AddSite("00001", "00001");
    CreateInfo(4);
    Configuration()->SetPort(0);
    Configuration()->SetAddressMode(1);
    auto gate = std::make_shared<FreeGate>();
    TSitePageOptions options;
    options.serverFactory = [gate] {
        TWebServerOptions o;
        o.onWorkStarted = [gate](const TWebRequest &r) {
            if (r.target.contains("hold"))
                gate->enter();
        };
        return std::make_unique<TTDModWebServer>(ApplicationInfo(), RunningInfo(), o);
    };
    MakePage(options);
    Select(0);
    page->ActionViewStart->trigger();
    ASSERT_TRUE(page->WebServer()->IsActive()) << page->WebServer()->LastError().toStdString();
    const quint16 port = page->WebServer()->ListeningPort();
    // Fetched on its own thread so this thread can keep driving the page; the future's get later
    // waits for the answer.
    std::future<std::string> held = std::async(std::launch::async, [port] { return fetch(port, "/00SELECT.XSL?hold=1"); });
    ASSERT_TRUE(gate->waitEntered(1));
    page->TTimerViewTimer();
    ASSERT_TRUE(page->ActionLaunchBrowser->isEnabled());
    page->ActionViewEnd->trigger();
    // Greyed by the trigger itself, before any tick.
    EXPECT_FALSE(page->ActionLaunchBrowser->isEnabled());
    page->TTimerViewTimer();
    ASSERT_TRUE(page->ServerStopping());
    // The expected title marks the view group as ending.
    EXPECT_EQ(page->TGbxView->title(), U("閲覧（終了中）"));
    EXPECT_FALSE(page->ActionLaunchBrowser->isEnabled());
    const int opened = launcher->urls.size();
    // A disabled QAction does not fire on trigger, so the launcher count must not change.
    page->ActionLaunchBrowser->trigger();
    EXPECT_EQ(launcher->urls.size(), opened);
    gate->release();
    // Waits for the held answer, so the stop has nothing left to wait on.
    held.get();
    for (int i = 0; i < 20000 && page->ServerStopping(); ++i)
        QThread::msleep(1); // bounds a hung stop only; the loop ends with the stop itself
    ASSERT_FALSE(page->ServerStopping());
    page->TTimerViewTimer();
    EXPECT_EQ(page->TGbxView->title(), U("閲覧"));
}

// Site folders whose WORKINFO.XML cannot be read are listed after the sites, with the reason; they
// can be neither chosen nor viewed.
TEST_F(SitePageTest, AnUnreadableSiteIsListedWithTheReason)
{
    AddSite("00001", "00001");
    AddSite("00002", "00002");
    // A document type declaration makes this WORKINFO.XML unreadable, and the reason shown names
    // the DOCTYPE.
    writeFile(Site("00002") + "/WORKINFO.XML", "<?xml version=\"1.0\"?>\n<!DOCTYPE site SYSTEM \"site.dtd\">\n<site/>");
    CreateInfo(4);
    MakePage();
    page->TTimerViewTimer();
    ASSERT_EQ(page->TLstVwSite->topLevelItemCount(), 2);
    // The unreadable folder comes after the sites, shows its bare folder name, cannot be selected
    // and adds no record to the manager.
    QTreeWidgetItem *line = page->TLstVwSite->topLevelItem(1);
    EXPECT_EQ(line->text(0), QStringLiteral("00002"));
    EXPECT_TRUE(line->text(2).startsWith(U("読み込めません："))) << line->text(2).toStdString();
    EXPECT_TRUE(line->text(2).contains(U("文書型宣言（DOCTYPE）"))) << line->text(2).toStdString();
    EXPECT_FALSE(line->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(Manager()->GetCount(), 1);
}

TEST_F(SitePageTest, AFailedServerStartIsShownAndOpensNoBrowser)
{
    AddSite("00001", "00001");
    CreateInfo(4);
    // 70000 is above 65535, the largest TCP port, so the start must fail with one error box and no
    // browser.
    Configuration()->SetPort(70000);
    MakePage();
    Select(0);
    page->ActionViewStart->trigger();
    EXPECT_FALSE(page->WebServer()->IsActive());
    EXPECT_TRUE(launcher->urls.isEmpty());
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_EQ(messages->shown[0].first, TMessageKind::Error);
    EXPECT_EQ(messages->Messages()[0], U("ポート番号が不正です。"));
}

TEST_F(SitePageTest, ConfiguredBrowserProgramGetsTheAddressAsOneArgumentAndErrorsAreExplained)
{
    AddSite("00001", "00001");
    CreateInfo(4);
    // Browser kind 1 uses the configured program path. The path holds a space, and the address
    // must reach the program as one argument built from the configured port.
    Configuration()->SetPort(46490);
    Configuration()->SetBrowserKind(1);
    Configuration()->SetBrowserPath("/opt/browser dir/browser");
    MakePage();
    // Enabled by hand: no server runs in this test, and only the launch path is under test.
    page->ActionLaunchBrowser->setEnabled(true);
    page->ActionLaunchBrowser->trigger();
    ASSERT_EQ(launcher->starts.size(), 1);
    EXPECT_EQ(launcher->starts[0].program, QStringLiteral("/opt/browser dir/browser"));
    EXPECT_EQ(launcher->starts[0].arguments, QStringList({"http://localhost:46490"}));
    EXPECT_TRUE(messages->shown.isEmpty());

    struct Case {
        int result;
        const char *text;
    };
    // Each of these result codes maps to its own reason. The reason comes first, then a blank line
    // and the advice to change the browser in the settings.
    const Case cases[] = {{2, "ファイルが見つかりません。または、ファイルの関連づけが不完全かまたは無効です。"},
                          {3, "パスが見つかりません。"},
                          {31, "指定したファイルに関連づけられたアプリケーションが見つかりません。"},
                          {32, "指定したDLLファイルが見つかりません。"}};
    for (const Case &c : cases) {
        messages->shown.clear();
        launcher->result = c.result;
        page->ActionLaunchBrowser->trigger();
        ASSERT_EQ(messages->shown.size(), 1);
        // No title comes first, so Messages() would return this text whole; the raw text is
        // compared instead.
        EXPECT_EQ(messages->shown[0].second,
                  U(c.text) + U("\r\n\r\nブラウザーの起動に失敗しました。\r\n") +
                      U("「閲覧の終了」を押して、「設定」タブの「システム」で「ブラウザ」の設定を変更してください。"));
    }
    // These codes, including -1, show no box at all.
    for (int silent : {1, 4, 33, -1}) {
        messages->shown.clear();
        launcher->result = silent;
        page->ActionLaunchBrowser->trigger();
        EXPECT_TRUE(messages->shown.isEmpty()) << silent;
    }
}

// The real launcher: a missing file, an empty name or an unknown program gives 2, a missing folder
// gives 3, and a file without execute permission or a folder gives 5.
TEST(SitePageLauncher, ReportsMissingProgramsAndFolders)
{
    ScratchDir dir;
    TQtSitePageLauncher launcher;
    EXPECT_EQ(launcher.StartProgram(dir.file("browser"), {"http://localhost:1"}, QString()), 2);
    EXPECT_EQ(launcher.StartProgram(dir.file("missing/browser"), {"http://localhost:1"}, QString()), 3);
    EXPECT_EQ(launcher.StartProgram(QString(), {}, QString()), 2);
    EXPECT_EQ(launcher.StartProgram(QStringLiteral("no-such-program-anywhere-xyz"), {}, QString()), 2);
    ASSERT_TRUE(writeFile(dir.file("plain.txt"), "x"));
    // Read and write for the owner only: the file exists but cannot run.
    QFile::setPermissions(dir.file("plain.txt"), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(launcher.StartProgram(dir.file("plain.txt"), {}, QString()), 5);
    EXPECT_EQ(launcher.StartProgram(dir.path(), {}, QString()), 5);
}

// Declining keeps the folder and both lines; accepting removes only the selected site.
TEST_F(SitePageTest, DeleteAsksAndRemovesTheSelectedSite)
{
    AddSite("00001", "00001");
    AddSite("00002", "00002");
    CreateInfo(4);
    MakePage();
    Select(1);

    messages->answerYes = false;
    page->ActionManageDelete->trigger();
    // The question names the six-digit number of the selected line.
    EXPECT_EQ(messages->Messages(), QStringList({U("「000002」の管理情報を削除します。宜しいですか？")}));
    EXPECT_TRUE(QFileInfo::exists(Site("00002")));
    EXPECT_EQ(page->TLstVwSite->topLevelItemCount(), 2);

    messages->shown.clear();
    messages->answerYes = true;
    page->ActionManageDelete->trigger();
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(Site("00002")));
    EXPECT_TRUE(QFileInfo::exists(Site("00001")));
    ASSERT_EQ(page->TLstVwSite->topLevelItemCount(), 1);
    EXPECT_EQ(LineTexts(0)[1], QStringLiteral("C-001"));
    // The list was rebuilt: no selection survives to name another site.
    EXPECT_EQ(Manager()->GetSelectedIndex(), -1);
    page->TTimerViewTimer();
    EXPECT_FALSE(page->ActionManageDelete->isEnabled());
    EXPECT_TRUE(page->TTimerView->isActive());
}

TEST_F(SitePageTest, TwoCheckedLinesAreDeletedTogetherAfterOneQuestion)
{
    AddSite("00001", "00001");
    AddSite("00002", "00002");
    AddSite("00003", "00001");
    CreateInfo(4);
    MakePage();
    Select(2);
    page->TLstVwSite->topLevelItem(0)->setCheckState(0, Qt::Checked);
    page->TLstVwSite->topLevelItem(1)->setCheckState(0, Qt::Checked);
    messages->answerYes = true;
    page->ActionManageDelete->trigger();
    EXPECT_EQ(messages->Messages(), QStringList({U("複数の管理情報が選択チェックされています。\r\nすべての管理情報を削除します。宜しいですか？")}));
    EXPECT_FALSE(QFileInfo::exists(Site("00001")));
    EXPECT_FALSE(QFileInfo::exists(Site("00002")));
    EXPECT_TRUE(QFileInfo::exists(Site("00003")));
    EXPECT_EQ(page->TLstVwSite->topLevelItemCount(), 1);
}

TEST_F(SitePageTest, AcceptedImportAddsAndShowsTheNewSite)
{
    AddSite("00001", "00001");
    CreateInfo(4);
    MakePage();
    // Stands in for the wizard. It checks that the new record is locked and its folder holds the
    // creation lock, then copies fixture 00002's documents into it. WORKINFO.XML is made
    // owner-writable so the page can write the new id into it.
    services->onImport = [this](const TImportWizardRequest &r) {
        // The wizard fills the locked new site.
        EXPECT_TRUE(r.site->IsLocked());
        EXPECT_TRUE(QFileInfo::exists(r.siteFolder + "/mgcreate.loc"));
        QFile::copy(fixturePath("manage/sites/00002/SITE.XML"), r.siteFolder + "/SITE.XML");
        QFile::copy(fixturePath("manage/sites/00002/WORKINFO.XML"), r.siteFolder + "/WORKINFO.XML");
        QFile::setPermissions(r.siteFolder + "/WORKINFO.XML", QFile::ReadOwner | QFile::WriteOwner);
        return true;
    };
    page->TTimerViewTimer();
    page->ActionImportXML->trigger();

    ASSERT_EQ(services->imports.size(), 1);
    const TImportWizardRequest &r = services->imports[0];
    // The next free folder after 00001 is 00002; cleanPath makes the compare ignore separator
    // differences.
    EXPECT_EQ(QDir::cleanPath(r.siteFolder), QDir::cleanPath(Site("00002")));
    EXPECT_EQ(r.configFolder, info->GetSystemConfigFolder());
    EXPECT_EQ(r.programFolder, info->GetProgramFolder());
    EXPECT_EQ(r.workFolder, info->GetWorkFolder());
    EXPECT_EQ(r.cadRecordFolder, r.siteFolder + "/CheckCad");
    EXPECT_EQ(r.productName, info->GetSoftName());
    EXPECT_EQ(r.productVersion, info->GetVersion());
    // Edition 4 preselects kind 3, copying.
    EXPECT_EQ(r.importKind, 3); // edition 4 preselects copying
    EXPECT_TRUE(r.dataCheckOffered);
    EXPECT_TRUE(r.cadCheckOffered);

    EXPECT_TRUE(messages->shown.isEmpty()) << messages->Messages().join("|").toStdString();
    ASSERT_EQ(page->TLstVwSite->topLevelItemCount(), 2);
    EXPECT_EQ(LineTexts(1), QStringList({"000002", "C-\"2\"", "A&B <x>", "default"}));
    // After the import, the new line is current and the manager's selection is its index; the lock
    // file is gone.
    EXPECT_EQ(page->TLstVwSite->currentItem(), page->TLstVwSite->topLevelItem(1));
    EXPECT_EQ(Manager()->GetSelectedIndex(), 1);
    EXPECT_FALSE(QFileInfo::exists(Site("00002") + "/mgcreate.loc"));
    // The record's new id went into WORKINFO.XML.
    EXPECT_TRUE(QString::fromUtf8(readFile(Site("00002") + "/WORKINFO.XML")).contains(Manager()->GetItem(1)->GetId()));
    EXPECT_TRUE(page->TTimerView->isActive());
}

TEST_F(SitePageTest, CancelledFailedOrUnavailableImportLeavesNoFolder)
{
    // Edition 3 with no site yet, so import is enabled. Each case must leave no 00001 folder and
    // no line.
    CreateInfo(3); // no site yet: the edition's one place is free
    struct Case {
        const char *name;
        std::function<bool(const TImportWizardRequest &)> wizard;
        bool unavailable;
        QString message;
    };
    const Case cases[] = {
        {"cancelled", [](const TImportWizardRequest &) { return false; }, false, QString()},
        {"failed", [](const TImportWizardRequest &) -> bool { throw TQError(U("取り込みに失敗しました。")); }, false,
         U("取り込みに失敗しました。")},
        {"unavailable", {}, true, SitePageUnavailableMessage()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages->shown.clear();
        services->onImport = c.wizard;
        MakePage();
        // Without services the page cannot open the wizard and shows SitePageUnavailableMessage
        // instead.
        if (c.unavailable)
            page->SetServices(nullptr);
        page->TTimerViewTimer();
        ASSERT_TRUE(page->ActionImportXML->isEnabled());
        page->ActionImportXML->trigger();
        EXPECT_FALSE(QFileInfo::exists(Site("00001"))) << "new site folder left behind";
        EXPECT_EQ(page->TLstVwSite->topLevelItemCount(), 0);
        EXPECT_EQ(messages->Messages(), c.message.isEmpty() ? QStringList() : QStringList({c.message}));
        // Kind 0 in edition 3, unlike the preselected copy of edition 4.
        EXPECT_EQ(services->imports.last().importKind, 0);
        EXPECT_TRUE(page->TTimerView->isActive());
        page.reset();
    }
}

// Edition 6 folder import sends the selected site's folder with kind 4 and leaves the site in
// place.
TEST_F(SitePageTest, FolderImportGetsTheSelectedSite)
{
    AddSite("00001", "00001");
    CreateInfo(6);
    MakePage();
    Select(0);
    page->ActionImportFolder->trigger();
    ASSERT_EQ(services->imports.size(), 1);
    EXPECT_EQ(services->imports[0].siteFolder, Manager()->GetItem(0)->GetFolder());
    EXPECT_EQ(services->imports[0].importKind, 4);
    EXPECT_EQ(services->imports[0].workFolder, info->GetWorkFolder());
    EXPECT_TRUE(QFileInfo::exists(Site("00001")));
}

// The site editor gets the site, program, config and work folders. After it, the line shows the
// renamed work.
TEST_F(SitePageTest, EditorsGetTheSiteAndTheRecordIsReloadedAfterTheManagementEditor)
{
    AddSite("00001", "00001");
    CreateInfo(4);
    info->GetUserManager()->SetCurrentIndex(1);
    MakePage();
    Select(0);
    editorRenamesTheWork();
    ASSERT_TRUE(page->ActionManageEditSite->isEnabled());
    page->ActionManageEditSite->trigger();
    ASSERT_EQ(services->editors.size(), 1);
    EXPECT_EQ(services->editors[0].siteFolder, Site("00001"));
    EXPECT_EQ(services->editors[0].programFolder, info->GetProgramFolder());
    EXPECT_EQ(services->editors[0].configFolder, info->GetSystemConfigFolder());
    EXPECT_EQ(services->editors[0].workFolder, info->GetWorkFolder());
    EXPECT_EQ(LineTexts(0)[2], U("橋梁補修工事（改）"));
    EXPECT_TRUE(messages->shown.isEmpty());

    // The table editor gets the config folder and the site's WORKINFO.XML path.
    page->ActionManageEdit->trigger();
    EXPECT_EQ(services->tableEditors, QStringList({info->GetSystemConfigFolder(), Site("00001") + "/WORKINFO.XML"}));
}

// After the management editor the page binds the site's SITE.XML into WORKINFO.XML: on a site of
// many photos the window goes on answering meanwhile. The longest time the event loop goes without
// running stays under a share of the whole step (bound on the window's thread, the binding is one
// stall as long as the step; a busy machine stretches both alike; bench/window_stalls.sh gives the
// figure at 100,000 photos), and the list then shows what the editor wrote.
TEST_F(SitePageTest, AfterTheManagementEditorALargeSiteIsBoundWithoutStallingThePage)
{
    // 150000 items; the step passes when its longest event-loop gap is under half its whole time.
    constexpr int kPhotos = 150000;
    constexpr double kMostOfTheStep = 0.5;
    AddSite("00001", "00001");
    QByteArray site = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site itemid=\"" + QByteArray::number(kPhotos) +
                      "\" localeid=\"0\">\n<contents id=\"101\" name=\"写真\" value=\"写真\" count=\"\">\n";
    // About 300 bytes per item plus the head, reserved so appending 150000 items does not keep
    // reallocating.
    site.reserve(kPhotos * 300 + 1024);
    for (int id = 1; id <= kPhotos; ++id) {
        const QByteArray n = QByteArray::number(id);
        site += "<item id=\"" + n + "\" name=\"写真\" value=\"写真\"><sf name=\"写真タイトル\" value=\"盛土状況 No." + n +
                "\"/><sf name=\"撮影箇所\" value=\"測点" + n + "\"/><sf name=\"工種\" value=\"道路土工\"/></item>\n";
    }
    site += "</contents>\n</site>\n";
    ASSERT_TRUE(writeFile(Site("00001") + "/SITE.XML", site));
    CreateInfo(4);
    info->GetUserManager()->SetCurrentIndex(1);
    MakePage();
    // Shown, so the window's own events flow while the binding runs.
    page->show();
    Select(0);
    editorRenamesTheWork();
    ASSERT_TRUE(page->ActionManageEditSite->isEnabled());

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer meter;
    // A zero-interval timer fires each time the event loop runs its timers; the gap between two
    // timeouts is how long the loop went without running.
    meter.setInterval(0);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.nsecsElapsed() - last);
        last = clock.nsecsElapsed();
    });
    meter.start();
    bool ran = false;
    // Triggered from the event loop, with the page as context, so the meter keeps timing gaps
    // while the step runs.
    QTimer::singleShot(0, page.get(), [&] {
        page->ActionManageEditSite->trigger();
        ran = true;
    });
    QElapsedTimer hung;
    hung.start();
    while (!ran && hung.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(ran);
    meter.stop();
    const qint64 step = clock.nsecsElapsed();
    // The gap from the last timeout to the end of the step counts too.
    longest = std::max(longest, step - last);
    std::printf("longest stall %.3f s of a step of %.3f s\n", double(longest) / 1e9, double(step) / 1e9);
    // For example, a step of 2.0 s passes only with a longest gap under 1.0 s.
    EXPECT_LT(double(longest), kMostOfTheStep * double(step));
    EXPECT_TRUE(page->isEnabled());
    EXPECT_EQ(LineTexts(0)[2], U("橋梁補修工事（改）"));
    EXPECT_TRUE(messages->shown.isEmpty());
}

// List entries use backslashes with an optional leading one, and the file name gets the KORVELCHK_
// prefix. For example "\DOC\A.XML" becomes site + "/00001/DOC/KORVELCHK_A.XML". Any "..", a
// forward slash, or an empty name gives an empty path.
TEST(SitePageCheckResults, VerificationFilesStayInsideTheMediumFolder)
{
    const QString site = QStringLiteral("/data/00001");
    struct Case {
        const char *file;
        QString expected;
    };
    const Case cases[] = {
        {"\\INDEX_C.XML", site + "/00001/KORVELCHK_INDEX_C.XML"},
        {"\\DOC\\A.XML", site + "/00001/DOC/KORVELCHK_A.XML"},
        {"DRAWING\\SUB\\D.XML", site + "/00001/DRAWING/SUB/KORVELCHK_D.XML"},
        {"\\..\\..\\evil.XML", QString()},
        {"\\DOC\\..\\A.XML", QString()},
        {"\\a/b\\C.XML", QString()},
        {"\\", QString()},
        {"", QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TTFrmManageSite::CheckResultPath(site, QString::fromUtf8(c.file)), c.expected) << c.file;
}

TEST_F(SitePageTest, CheckResultsOpenTheViewerWithTheSiteFiles)
{
    AddSite("00001", "00001");
    CreateInfo(4);
    auto checker = std::make_shared<FakeCadChecker>();
    TSitePageOptions options;
    // The page gets this one shared fake, so the test can read what was loaded and saved.
    options.cadCheckerFactory = [checker] { return checker; };
    MakePage(options);
    Select(0);

    // Neither file: the information box only.
    page->ActionManageViewDataChk->setEnabled(true);
    page->ActionManageViewDataChk->trigger();
    // The expected text says there is no data check record.
    EXPECT_EQ(messages->Messages(), QStringList({U("データチェックの記録が有りません。")}));
    EXPECT_TRUE(services->checkResults.isEmpty());

    // Only the CAD results: the loaded checker, no check list, no verification file; changed
    // results are saved back after the viewer closed.
    const QString cadList = Site("00001") + "/CheckCad/KORVELCHKCADLIST.XML";
    ASSERT_TRUE(writeFile(cadList, "<x/>"));
    checker->changed = true;
    page->TTimerViewTimer();
    ASSERT_TRUE(page->ActionManageViewDataChk->isEnabled());
    page->ActionManageViewDataChk->trigger();
    ASSERT_EQ(services->checkResults.size(), 1);
    // Only the CAD list: the viewer gets the loaded checker and neither a check list nor
    // verification files. The changed results are saved back to the same file.
    EXPECT_EQ(services->checkResults[0].cadChecker, checker);
    EXPECT_TRUE(services->checkResults[0].checkListPath.isEmpty());
    EXPECT_TRUE(services->checkResults[0].checkResults.isEmpty());
    EXPECT_EQ(checker->loaded, QStringList({cadList}));
    EXPECT_EQ(checker->saved, QStringList({cadList}));
    EXPECT_EQ(checker->GetSiteFolder(), Site("00001"));
    EXPECT_EQ(checker->GetRecordFolder(), Site("00001") + "/CheckCad");
    QFile::remove(cadList);

    // Only the check list: its verification files, in order, unsafe names left out, and a file
    // the check could not read (named by the list alone) left out too.
    const QString list = Site("00001") + "/KORVELCHKLIST.XML";
    // Encoded as CP932 to match the list's Shift_JIS declaration.
    ASSERT_TRUE(writeFile(list, toCp932(U("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
                                           "<verification d=\"2024-01-01\" n=\"工事\">"
                                           "<manage f=\"1\" file=\"\\INDEX_C.XML\"/>"
                                           "<manage f=\"2\" file=\"\\DOC\\写真.XML\"><e id=\"1\"/></manage>"
                                           "<manage f=\"3\" file=\"\\..\\x.XML\"/>"
                                           "<manage file=\"OTHRS\\OTHRS.XML\"><e id=\"0\"/></manage>"
                                           "</verification>"))));
    // The list says DOC, but the folder on disk is lowercase doc; the expected path uses the
    // folder as it exists.
    ASSERT_TRUE(writeFile(Site("00001") + "/00001/KORVELCHK_INDEX_C.XML", "<x/>"));
    ASSERT_TRUE(writeFile(Site("00001") + "/00001/doc/KORVELCHK_写真.XML", "<x/>"));
    page->ActionManageViewDataChk->trigger();
    ASSERT_EQ(services->checkResults.size(), 2);
    const TCheckResultsRequest &r = services->checkResults[1];
    EXPECT_EQ(r.cadChecker, nullptr);
    EXPECT_EQ(r.checkListPath, list);
    // List order is kept. The "..\" entry is dropped, and so is the entry without an f attribute.
    EXPECT_EQ(r.checkResults, QStringList({Site("00001") + "/00001/KORVELCHK_INDEX_C.XML",
                                           Site("00001") + U("/00001/doc/KORVELCHK_写真.XML")}));
    // Still one box in all: the information box of the first case.
    EXPECT_EQ(messages->shown.size(), 1);
}

namespace {

// The current user of a temporary-start test: one save location that cannot be written.
struct FixedUserManager : IUserManager {
    IUserItemPtr user;
    IIteratorPtr CreateIterator() override
    {
        // An iterator over a one-element list holding the user.
        return std::make_shared<TIterator>(std::make_shared<const TInterfaceList>(TInterfaceList{user}));
    }
    int GetCurrentIndex() const override { return 0; }
    IUserItemPtr GetCurrentUser() const override { return user; }
    void SetCurrentIndex(int) override {}
    IUserItemPtr LoadCurrentUser() override { return user; }
    IUserItemPtr LoadUser(int index) override { return index == 0 ? user : nullptr; }
    int GetCount() const override { return 1; }
};

} // namespace

TEST_F(SitePageTest, TemporaryStartCopiesTheProgramAndStartsTheCopyWithTheWord)
{
    struct Case {
        const char *name;
        int edition;
        bool writable;
        QStringList arguments;
        bool copies;
        bool starts;
    };
    const Case cases[] = {
        {"read-only start", 2, false, {"KORVEL"}, true, true},
        {"the copy itself", 2, false, {"KORVEL", "aivcneuldjfjrcxz"}, true, false},
        {"word inside another argument", 2, false, {"KORVEL", "xaivcneuldjfjrcxz"}, true, true},
        {"writable data", 2, true, {"KORVEL"}, false, false},
        {"other edition", 3, false, {"KORVEL"}, false, false},
    };
    // A minimal executable script stands in for the program to be copied.
    ASSERT_TRUE(writeFile(programFolder + "/KORVEL", "#!/bin/sh\n"));
    QFile::setPermissions(programFolder + "/KORVEL", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString medium = scratch.file("medium");
    QDir().mkpath(medium);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        launcher->starts.clear();
        CreateInfo(c.edition);
        auto user = std::make_shared<TUserItem>(0, scratch.file("user"), QStringLiteral("guest"));
        user->SetConfiguration(Configuration());
        auto locates = std::make_shared<TInterfaceList>();
        // The medium folder is the user's only data location; c.writable decides whether it can be
        // written.
        locates->append(std::make_shared<TDATALocateItem>("0", medium, "default", c.writable, true));
        user->SetDATALocateItems(std::make_shared<TDATALocateItems>(locates));
        auto users = std::make_shared<FixedUserManager>();
        users->user = user;
        // The current user now has only this location, so the page decides from it alone.
        info->SetUserManager(users);

        int ended = 0;
        TSitePageOptions options;
        options.arguments = c.arguments;
        options.programFileName = QStringLiteral("KORVEL");
        // Counts calls, so a start must end the application exactly once.
        options.endApplication = [&ended] { ++ended; };
        MakePage(options);

        const QString work = info->GetWorkFolder();
        EXPECT_EQ(QFileInfo::exists(work + "/CONFIG/SITE.XML"), c.copies);
        EXPECT_EQ(QFileInfo(work + "/KORVEL").isExecutable(), c.copies);
        // Set when a copy was made, so the work folder is kept for the started copy.
        EXPECT_EQ(info->GetKeepWorkFolder(), c.copies);
        if (c.starts) {
            ASSERT_EQ(launcher->starts.size(), 1);
            EXPECT_EQ(launcher->starts[0].program, work + "/KORVEL");
            EXPECT_EQ(launcher->starts[0].arguments, QStringList({"aivcneuldjfjrcxz"}));
            EXPECT_EQ(launcher->starts[0].folder, work);
            EXPECT_EQ(ended, 1);
            // The global information is gone after a start, while the fixture's info still holds
            // it for the cleanup below.
            EXPECT_EQ(ApplicationInfo(), nullptr); // managers released
            EXPECT_FALSE(page->TTimerView->isActive());
        } else {
            EXPECT_TRUE(launcher->starts.isEmpty());
            EXPECT_EQ(ended, 0);
            EXPECT_NE(ApplicationInfo(), nullptr);
        }
        page.reset();
        // Cleared before info is dropped, so each case starts from the default.
        info->SetKeepWorkFolder(false);
        info.reset();
        ReleaseApplicationManagers();
    }
}

TEST_F(SitePageTest, ListingFailureStillMakesTheServerAndReportsIt)
{
    AddSite("00001", "00001");
    CreateInfo(4);
    // A user without data locations, whose save location cannot be read: listing raises.
    struct ThrowingUsers : FixedUserManager {
        IUserItemPtr LoadCurrentUser() override { throw TQError(U("読み込めません。")); }
    };
    auto users = std::make_shared<ThrowingUsers>();
    info->SetUserManager(users);
    MakePage();
    EXPECT_EQ(page->State(), 2);
    EXPECT_NE(page->WebServer(), nullptr);
    EXPECT_TRUE(page->TTimerView->isActive());
    EXPECT_EQ(services->failures, QStringList({U("読み込めません。")}));
}

TEST_F(SitePageTest, CloseEventClosesThePage)
{
    CreateInfo(4);
    MakePage();
    // The page's own event type, sent synchronously: the page closes at once and stops its timer.
    QEvent event(KSitePageCloseEvent);
    QApplication::sendEvent(page.get(), &event);
    EXPECT_EQ(page->State(), 3);
    EXPECT_FALSE(page->TTimerView->isActive());
}

int main(int argc, char **argv)
{
    // Runs every test under a QApplication, which the widgets and timers need.
    return korvel::test::runGuiTests<QApplication>(argc, argv);
}
