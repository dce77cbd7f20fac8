/*
 * Tests the settings page TTFrmConfig against a program folder built by ProgramFixture, in edition
 * 3 (only the system page) and edition 4 (save locations and user accounts). Each fixture prepares
 * the guest's CONFIG.XML where needed, then Start makes the application info and the managers, and
 * only then is a page constructed, so the page reads those files. The fixture's messages object
 * records every message the page shows and answers confirmations with answerYes; folders hands out
 * queued answers to folder requests and records each request. DialogScript answers nested modal
 * dialogs from a zero-interval timer while a triggered action blocks in their event loops.
 */
#include "FormsTestSupport.h"
#include "uTFrmConfig.h"
#include "uTFrmDlgNewPassword.h"
#include "uTFrmDlgUserLogin.h"
#include "uTQUser.h"

#include <QTest>
#include <QTimer>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidget>

using namespace korvel::test;

namespace {

// The page's info message after a successful save; the tests compare whole message lists, so this
// must match the page's wording exactly.
const QString kSaved = QString::fromUtf8("保存しました。");
// The confirmation asked when the page closes with unsaved changes; its answer comes from
// messages->answerYes.
const QString kAskSave = QString::fromUtf8("設定内容が変更されています。保存しますか？");

// A user CONFIG.XML whose contents are `values` followed by item 7 and item 8; item 8 holds an
// account with authority 0, empty name, empty password and empty comment. The system tests put the
// page's values in items 1 to 5, e.g. item 1 value 8123 shows as port 8123 and item 5 value 25 as
// session time 25.
QByteArray userConfig(const QString &values)
{
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><contents>" + values
            + "<item id=\"7\" maxid=\"0\"/>"
              "<item id=\"8\" userauthority=\"0\" username=\"\" userpass=\"\" comment=\"\"/>"
              "</contents></config>\n")
        .toUtf8();
}

// The tree as text: one line per node, indented by depth.
QStringList treeLines(QTreeWidget *tree)
{
    QStringList lines;
    // A std::function rather than a plain lambda, because the lambda calls itself through the
    // captured reference to walk.
    std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *item, int depth) {
        // Two spaces per level, e.g. a child of the top node "設定" at depth 1 reads "  閲覧設定" and
        // its child "    システム".
        lines.append(QString(depth * 2, ' ') + item->text(0));
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    // Every top-level node starts at depth 0, so a tree with two roots (edition 4 has "設定" and
    // "ユーザー設定") is listed root after root in order.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return lines;
}

// Base for all page tests: Start builds the application info for an edition and then its managers,
// and guestFile names the file that saves of the guest are checked in.
class ConfigPageTest : public ProgramFixture {
protected:
    void Start(int edition)
    {
        // The info must exist before the managers; a test that wants the managers absent calls
        // CreateInfo alone.
        CreateInfo(edition);
        CreateApplicationManagers();
    }
    // The guest's own configuration file; the tests read it back to see exactly what a save wrote.
    QString guestFile() const { return programFolder + "/RUZUVIROVE/guest/CONFIG.XML"; }
};

// Edition 3 with a guest configuration that sets every control of the system page to a value other
// than its default.
class SystemPageTest : public ConfigPageTest {
protected:
    void SetUp() override
    {
        ConfigPageTest::SetUp();
        // Written before Start so that the managers read these values; the first test checks each
        // of them on the page.
        writeFile(guestFile(), userConfig("<item id=\"1\" value=\"8123\"/><item id=\"2\" value=\"localhost\"/>"
                                          "<item id=\"3\" value=\"png\"/><item id=\"4\" value=\"original\" data=\"/usr/bin/env\"/>"
                                          "<item id=\"5\" value=\"25\"/>"));
        Start(3);
    }
};

} // namespace

// In edition 3 the tree holds only the system branch, and the page opens on "閲覧設定" with the frame
// at its first page.
TEST_F(SystemPageTest, EditionThreeShowsOnlyTheSystemPageWithTheConfiguration)
{
    TTFrmConfig page;
    EXPECT_EQ(treeLines(page.TTvwChapter),
              QStringList({QString::fromUtf8("設定"), QString::fromUtf8("  閲覧設定"), QString::fromUtf8("    システム")}));
    EXPECT_EQ(page.TTvwChapter->currentItem()->text(0), QString::fromUtf8("閲覧設定"));
    EXPECT_EQ(page.TPCmFrameSetting->currentIndex(), 0);

    // From items 1 and 5 of the guest file.
    EXPECT_EQ(page.TSpnEdPort->value(), 8123);
    EXPECT_EQ(page.TSpnEdSessionTime->value(), 25);
    EXPECT_TRUE(page.TChkStartUrlLocal->isChecked());
    EXPECT_EQ(page.TTxtStartUrl->text(), QStringLiteral("http://localhost"));
    // Item 3 "png" selects button id 2 of the image-format group.
    EXPECT_EQ(page.TRdoGrpTifButtons->checkedId(), 2);
    EXPECT_EQ(page.TRdoGrpTifButtons->checkedButton()->text(), QString::fromUtf8("PNGに変換"));
    // Item 4 "original" with a data path selects the second browser choice and fills its path.
    EXPECT_TRUE(page.TRdoBrowser2->isChecked());
    EXPECT_EQ(page.TRdoBrowser2->text(), QString::fromUtf8("指定のブラウザ"));
    EXPECT_EQ(page.TTxtBrowserPath->text(), QStringLiteral("/usr/bin/env"));

    // The browser path is open only for "指定のブラウザ".
    EXPECT_TRUE(page.TTxtBrowserPath->isEnabled());
    EXPECT_TRUE(page.ActionOpenFolder->isEnabled());
    // Choosing the default browser disables the path field, its folder action and its button;
    // choosing the second browser enables them again.
    page.TRdoBrowser1->click();
    EXPECT_FALSE(page.TTxtBrowserPath->isEnabled());
    EXPECT_FALSE(page.ActionOpenFolder->isEnabled());
    EXPECT_FALSE(page.TButBrowserPath->isEnabled());
    page.TRdoBrowser2->click();
    EXPECT_TRUE(page.TTxtBrowserPath->isEnabled());
    EXPECT_TRUE(page.TButBrowserPath->isEnabled());
    // Switching the browser choice shows no message.
    EXPECT_TRUE(messages->shown.isEmpty());
}

// Save writes the controls' current values into the guest file and reports it with one info
// message.
TEST_F(SystemPageTest, SaveWritesTheControlsAndSaysSo)
{
    TTFrmConfig page;
    page.TSpnEdPort->setValue(9000);
    // Button 0 of the image-format group is written as "tif".
    page.TRdoGrpTifButtons->button(0)->click();
    page.TRdoBrowser1->click();
    // Typed while the path field is disabled; the check below expects it not to reach the file.
    page.TTxtBrowserPath->setText(QStringLiteral("/not/written"));
    page.TButSave->click();
    EXPECT_EQ(messages->Messages(), QStringList({kSaved}));
    EXPECT_EQ(messages->shown[0].kind, TMessageKind::Info);
    const QString saved = QString::fromUtf8(readFile(guestFile()));
    EXPECT_TRUE(saved.contains(QStringLiteral("value=\"9000\""))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral("value=\"tif\"")));
    EXPECT_TRUE(saved.contains(QStringLiteral("value=\"default\"")));
    EXPECT_TRUE(saved.contains(QStringLiteral("data=\"/usr/bin/env\""))); // kept: default browser chosen
    EXPECT_FALSE(saved.contains(QStringLiteral("/not/written")));

    // Cleared so that any question asked on close would show up below.
    messages->shown.clear();
    page.close(); // nothing changed since the save
    EXPECT_TRUE(messages->shown.isEmpty());
}

// Clicking the local start-address box writes address mode 1 into the current user's configuration
// at once, without pressing save, and the start URL field shows the local address.
TEST_F(SystemPageTest, StartAddressClickWritesTheModeAtOnce)
{
    TTFrmConfig page;
    // Taken before the click from the logged-in user, the same configuration the page writes into.
    const IConfigurationPtr config = ApplicationInfo()->LoginCurrentUser()->GetConfiguration();
    page.TChkStartUrlLocal->click();
    EXPECT_EQ(config->GetAddressMode(), 1);
    EXPECT_EQ(page.TTxtStartUrl->text(), QStringLiteral("http://localhost"));
}

// Closing after a change asks once; No leaves the file byte for byte as it was, Yes saves it and
// reports the save after the question.
TEST_F(SystemPageTest, CloseAfterAChangeAsksAndSavesOnlyOnYes)
{
    // Snapshot of the file to compare against after a No.
    const QByteArray before = readFile(guestFile());
    {
        TTFrmConfig page;
        page.TSpnEdSessionTime->setValue(40);
        // False answers the confirmation with No.
        messages->answerYes = false;
        page.close();
        EXPECT_EQ(messages->Messages(), QStringList({kAskSave}));
        EXPECT_EQ(messages->shown[0].kind, TMessageKind::Confirm);
        EXPECT_EQ(readFile(guestFile()), before);
    }
    messages->shown.clear();
    {
        TTFrmConfig page;
        page.TSpnEdSessionTime->setValue(41);
        messages->answerYes = true;
        page.close();
        // On Yes both messages appear, the question first and the save report second.
        EXPECT_EQ(messages->Messages(), QStringList({kAskSave, kSaved}));
        EXPECT_TRUE(QString::fromUtf8(readFile(guestFile())).contains(QStringLiteral("value=\"41\"")));
    }
}

// Each case breaks one file after the page is built and a value changed, so loading succeeds and
// only the save fails; the error must start with the failure heading and name the broken file.
TEST_F(ConfigPageTest, SaveFailureIsReportedWithItsReason)
{
    // The first case removes the template every save writes into; the second puts a folder where
    // the guest's file was.
    const struct {
        const char *name;
        std::function<void(const QString &programFolder, const QString &userFile)> breakIt;
        const char *named; // a text the reason holds
    } cases[] = {
        // The template every save writes into is gone.
        {"template", [](const QString &program, const QString &) { QFile::remove(program + "/CONFIG/CONFIG.XML"); },
         "CONFIG/CONFIG.XML"},
        // The user's file cannot be written: a folder stands in its place.
        {"user file",
         [](const QString &, const QString &user) {
             // The file is removed and a folder with a subfolder is made at its path, so the save
             // cannot write a file there.
             QFile::remove(user);
             QDir().mkpath(user + "/blocked");
         },
         "guest"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh program folder, because the first case deleted the
        // template and the second replaced the user file.
        ProgramFixture::TearDown();
        QDir(programFolder).removeRecursively(); // a fresh program folder for every case
        ProgramFixture::SetUp();
        Start(3);
        TTFrmConfig page;
        page.TSpnEdPort->setValue(9001);
        // Broken only now, after the page loaded and a value changed.
        c.breakIt(programFolder, guestFile());
        page.TButSave->click();
        // Exactly one message, an error, and no save report.
        ASSERT_EQ(messages->shown.size(), 1);
        EXPECT_EQ(messages->shown[0].kind, TMessageKind::Error);
        const QString message = messages->Messages().at(0);
        // The heading and a CR LF come first, then the reason.
        EXPECT_TRUE(message.startsWith(QString::fromUtf8("設定の保存に失敗しました。\r\n"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.named))) << message.toStdString();
        EXPECT_FALSE(message.contains(kSaved));
    }
}

// With only the application info made there is no user manager, so the page must refuse to save
// with a specific reason instead of reporting success.
TEST_F(ConfigPageTest, WithoutTheUsersOfTheStartNothingIsSaidToBeSaved)
{
    // The managers were never made (the start-up failed before the users were read).
    CreateInfo(3);
    // Guards the premise: CreateInfo alone leaves the user manager unset.
    ASSERT_FALSE(ApplicationInfo()->GetUserManager());
    TTFrmConfig page;
    page.TSpnEdPort->setValue(9002);
    page.TButSave->click();
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_EQ(messages->shown[0].kind, TMessageKind::Error);
    EXPECT_EQ(messages->Messages().at(0),
              QString::fromUtf8("設定の保存に失敗しました。\r\nユーザーの設定が読み込まれていないため、保存できません。"));
    // A direct call of the save action also returns false.
    EXPECT_FALSE(page.ActionSaveConfigExecute());
}

// --- Editions with user accounts ---------------------------------------------------------------

class AccountsPageTest : public ConfigPageTest {
protected:
    // Edition 4 with account 1 loaded as admin; the tree lists the guest as user 0 and the
    // administrator as user 1.
    void SetUp() override
    {
        ConfigPageTest::SetUp();
        Start(4);
        admin = ApplicationInfo()->GetUserManager()->LoadUser(1);
        // Later tests set and check admin's password through this pointer.
        ASSERT_TRUE(admin);
    }

    // Shows `page` at its location grid, first adding a location at `folder` (and saving it with
    // `save`) when the grid holds fewer than two.
    void showTwoLocations(TTFrmConfig &page, const QString &folder, bool save)
    {
        // Shown and made active so that focus and key clicks reach the grid and its editor.
        page.show();
        QApplication::setActiveWindow(&page);
        // Page 2 is the save-location grid.
        page.Presentation()->ShowPage(2);
        // A fresh fixture has one row, "default"; the second row is added from the queued folder
        // answer and optionally saved, so later passes that find two rows add nothing.
        if (page.TGrdLocate->rowCount() < 2) {
            folders->answers = {folder};
            page.ActionAddLocate->trigger();
            if (save) {
                // ASSERT in a void helper only ends this helper; callers wrap it in
                // ASSERT_NO_FATAL_FAILURE to stop the test.
                ASSERT_TRUE(page.ActionSaveConfigExecute());
            }
        }
        ASSERT_GE(page.TGrdLocate->rowCount(), 2);
    }

    // Opens the second location's name with F2 and types `text` over it; `editor` is the editor.
    static void typeOverSecondName(QTableWidget *grid, const QString &text, QWidget *&editor)
    {
        // The grid needs focus and a current cell for F2 to open the editor on row 1's name.
        grid->setFocus();
        grid->setCurrentCell(1, TTFrmConfig::ColName);
        QTest::keyClick(grid, Qt::Key_F2);
        // The open editor is the index widget of that cell; it is handed back through the
        // reference because ASSERT needs a void return.
        editor = grid->indexWidget(grid->model()->index(1, TTFrmConfig::ColName));
        ASSERT_TRUE(editor);
        // Ctrl+A selects the old name so the typed text replaces it instead of appending.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
    }

    IUserItemPtr admin;
};

// Edition 4 adds the location branch under 管理情報設定 and a whole user branch with one node per
// account.
TEST_F(AccountsPageTest, TreeHoldsLocationsAndUserPages)
{
    TTFrmConfig page;
    EXPECT_EQ(treeLines(page.TTvwChapter),
              QStringList({QString::fromUtf8("設定"), QString::fromUtf8("  閲覧設定"), QString::fromUtf8("    システム"),
                           QString::fromUtf8("  管理情報設定"), QString::fromUtf8("    保存先"),
                           QString::fromUtf8("ユーザー設定"), QString::fromUtf8("  ログイン(一般)"),
                           QString::fromUtf8("  ユーザー編集"), QString::fromUtf8("    一般(guest)"),
                           QString::fromUtf8("    管理者(admin)")}));
}

// The guest edits itself with the authority box disabled and an empty password field, but sees the
// administrator read-only: title marked 変更不可, register action and group disabled.
TEST_F(AccountsPageTest, GeneralUserSeesOthersReadOnlyAndCannotChangeAuthority)
{
    TTFrmConfig page;
    page.Presentation()->ShowPage(3);
    EXPECT_EQ(page.TGbxEditUser->title(), QString::fromUtf8("一般(guest)の編集"));
    EXPECT_FALSE(page.TChkUserKengenKanri->isEnabled());
    EXPECT_TRUE(page.TTxtEditUserPassword->text().isEmpty());

    // findData(1) picks the list entry whose data is user index 1, the administrator.
    page.TCmbEditUserList->setCurrentIndex(page.TCmbEditUserList->findData(1));
    EXPECT_EQ(page.TGbxEditUser->title(), QString::fromUtf8("管理者(admin)の情報[変更不可]"));
    EXPECT_FALSE(page.ActionResistUserInfo->isEnabled());
    EXPECT_FALSE(page.TGbxEditUser->isEnabled());
}

TEST_F(AccountsPageTest, LoginChecksTheStoredPassword)
{
    TTFrmConfig page;
    page.Presentation()->ShowPage(4);
    // Page 4 lists both accounts; row 1 is the administrator.
    ASSERT_EQ(page.TVeLstUserList->rowCount(), 2);
    page.TVeLstUserList->selectRow(1);
    // The login action opens a modal dialog and blocks in its event loop; the zero timer fires
    // inside that loop, fills the password and presses OK. If no login dialog is the active modal
    // window then, it does nothing.
    const auto loginWith = [&page](const QString &password) {
        QTimer::singleShot(0, [password] {
            if (auto *dialog = qobject_cast<TTFrmDlgUserLogin *>(QApplication::activeModalWidget())) {
                dialog->TTxtPassword->setText(password);
                dialog->TButOk->click();
            }
        });
        page.ActionUserLogin->trigger();
    };
    admin->SetPassword(QStringLiteral("s3cret"));
    loginWith(QStringLiteral("wrong"));
    EXPECT_EQ(messages->Messages().last(), QString::fromUtf8("パスワードが異なります。"));
    // A wrong password leaves the guest (index 0) logged in.
    EXPECT_EQ(ApplicationInfo()->GetUserManager()->GetCurrentIndex(), 0);

    // Counted so that a successful login can be shown to add no message.
    const int shown = messages->shown.size();
    loginWith(QStringLiteral("s3cret"));
    EXPECT_EQ(messages->shown.size(), shown);
    EXPECT_EQ(ApplicationInfo()->GetUserManager()->GetCurrentIndex(), 1);
    // After logging in as administrator the tree's login node and the edit group's title follow
    // the new user.
    EXPECT_TRUE(treeLines(page.TTvwChapter).contains(QString::fromUtf8("  ログイン(管理者)")));
    EXPECT_EQ(page.TGbxEditUser->title(), QString::fromUtf8("管理者(admin)の編集"));
}

// Answers the modal dialogs one after the other as they come up: each step runs when a dialog
// of its class is the active modal window and returns whether that dialog is done with.
class DialogScript : public QObject {
public:
    using Step = std::function<bool(QWidget *dialog)>;
    // Steps run in the order added; the class name is matched with QObject::inherits against the
    // active modal widget.
    void Add(const char *className, Step step) { m_steps.append({className, std::move(step)}); }
    void Start()
    {
        // Parented to the script, so the timer dies with it; interval 0 makes it fire whenever an
        // event loop is idle, including the modal loops the action under test starts.
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            QWidget *modal = QApplication::activeModalWidget();
            // Once every step has run the timer stops, so no later dialog is touched.
            if (m_steps.isEmpty()) {
                timer->stop();
                return;
            }
            // A tick with no modal window, or a modal of another class, waits; e.g. the
            // new-password step waits while the login dialog is still up.
            if (!modal || !modal->inherits(m_steps.first().first))
                return;
            // A step that returns false stays first and runs again on the next tick.
            if (m_steps.first().second(modal))
                m_steps.removeFirst();
        });
        timer->start(0);
    }
    // The tests check this after the action returns, proving that each expected dialog came up.
    bool Done() const { return m_steps.isEmpty(); }

private:
    QList<QPair<const char *, Step>> m_steps;
};

// An account without a password refuses any typed password; an empty one opens the new-password
// dialog, which cannot be left until a matching password is chosen, and that password is then
// stored as a hash and required.
TEST_F(AccountsPageTest, AccountWithoutPasswordIsEnteredOnlyToChooseOne)
{
    TTFrmConfig page;
    page.Presentation()->ShowPage(4);
    page.TVeLstUserList->selectRow(1);
    const auto login = [](const QString &password) {
        return [password](QWidget *w) {
            // The cast relies on the class check DialogScript makes before running a step.
            auto *dialog = static_cast<TTFrmDlgUserLogin *>(w);
            dialog->TTxtPassword->setText(password);
            dialog->TButOk->click();
            return true;
        };
    };

    // A typed password never matches a password that is not set.
    {
        DialogScript script;
        script.Add("TTFrmDlgUserLogin", login(QStringLiteral("guess")));
        script.Start();
        page.ActionUserLogin->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(messages->Messages().last(), QString::fromUtf8("パスワードが異なります。"));
    EXPECT_EQ(ApplicationInfo()->GetUserManager()->GetCurrentIndex(), 0);

    // The empty password opens the password dialog, which stays until a password is chosen.
    QStringList seen;
    {
        // An empty password opens the new-password dialog; both dialogs are answered in the same
        // script, in order.
        DialogScript script;
        script.Add("TTFrmDlgUserLogin", login(QString()));
        script.Add("TTFrmDlgNewPassword", [&seen](QWidget *w) {
            auto *dialog = static_cast<TTFrmDlgNewPassword *>(w);
            // Close, reject and Escape are all tried; the dialog must still be visible afterwards,
            // so "open" is recorded.
            dialog->close();
            dialog->reject();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog, &escape);
            seen.append(dialog->isVisible() ? "open" : "closed");
            // OK with nothing typed leaves the dialog open with the prompt to enter a password.
            dialog->TButOk->click(); // nothing typed
            seen.append(dialog->TLblMessage->text());
            // Different entries give the mismatch message and the dialog stays open.
            dialog->TTxtPassword->setText("n3w");
            dialog->TTxtConfirm->setText("n3x");
            dialog->TButOk->click();
            seen.append(dialog->TLblMessage->text());
            seen.append(dialog->isVisible() ? "open" : "closed");
            // Matching entries, then Enter on the focused OK button accepts the dialog.
            dialog->TTxtConfirm->setText("n3w");
            // Enter on the focused OK button presses it.
            dialog->TButOk->setFocus();
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(dialog->TButOk, &enter);
            return true;
        });
        script.Start();
        page.ActionUserLogin->trigger();
        EXPECT_TRUE(script.Done());
    }
    // Expected trace: still open after the attempts to leave, the empty-entry message, the
    // mismatch message, still open.
    EXPECT_EQ(seen, QStringList({"open", QString::fromUtf8("パスワードを入力してください。"),
                                 QString::fromUtf8("確認のパスワードが一致しません。"), "open"}));
    EXPECT_EQ(ApplicationInfo()->GetUserManager()->GetCurrentIndex(), 1);
    EXPECT_EQ(page.TGbxEditUser->title(), QString::fromUtf8("管理者(admin)の編集"));
    // Stored at once, as a hash.
    const QString stored = QString::fromUtf8(readFile(programFolder + "/RUZUVIROVE/admin/CONFIG.XML"));
    // The stored password begins with this prefix and never holds the plain text, yet verifies
    // against it.
    EXPECT_TRUE(stored.contains("userpass=\"$y$")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("n3w"));
    EXPECT_TRUE(admin->VerifyPassword("n3w"));

    // From now on the stored hash rules: the empty password no longer gets in.
    page.ActionChangeCurrentUserExecute(0);
    {
        DialogScript script;
        script.Add("TTFrmDlgUserLogin", login(QString()));
        script.Start();
        page.ActionUserLogin->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(messages->Messages().last(), QString::fromUtf8("パスワードが異なります。"));
    EXPECT_EQ(ApplicationInfo()->GetUserManager()->GetCurrentIndex(), 0);
    // And the guest still sees the administrator read-only.
    page.Presentation()->ShowPage(3);
    page.TCmbEditUserList->setCurrentIndex(page.TCmbEditUserList->findData(1));
    EXPECT_EQ(page.TGbxEditUser->title(), QString::fromUtf8("管理者(admin)の情報[変更不可]"));
    EXPECT_FALSE(page.TGbxEditUser->isEnabled());
}

// No fixture: only the dialog's key handling is tested. A fresh QDialog's result is Rejected, so
// it stays Rejected until OK is really pressed.
TEST(LoginDialog, EnterOnTheOkButtonPressesIt)
{
    TTFrmDlgUserLogin dialog;
    dialog.TTxtAccount->setText("admin");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Enter in the edits only moves on.
    QApplication::sendEvent(dialog.TTxtAccount, &enter);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    QApplication::sendEvent(dialog.TButOk, &enter);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Account(), "admin");
}

// Adding, refusing and editing save locations in the grid, one rule per block below.
TEST_F(AccountsPageTest, AddingAndEditingLocations)
{
    TTFrmConfig page;
    page.Presentation()->ShowPage(2);
    QTableWidget *grid = page.TGrdLocate;
    // The only row at first is "default", with "-" in its id column.
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, TTFrmConfig::ColId)->text(), QStringLiteral("-"));
    EXPECT_EQ(grid->item(0, TTFrmConfig::ColName)->text(), QStringLiteral("default"));

    // a is made and b is not, so row 2 points to a missing folder.
    const QString a = scratch.file("a"), b = scratch.file("b");
    QDir().mkpath(a);
    // Each trigger takes one queued answer; new rows are numbered 新規保存先(1), (2), and the first
    // request carries the dialog's title.
    folders->answers = {a, b};
    page.ActionAddLocate->trigger();
    page.ActionAddLocate->trigger();
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->item(1, TTFrmConfig::ColName)->text(), QString::fromUtf8("新規保存先(1)"));
    EXPECT_EQ(grid->item(2, TTFrmConfig::ColName)->text(), QString::fromUtf8("新規保存先(2)"));
    EXPECT_EQ(grid->item(1, TTFrmConfig::ColRefer)->text(), QStringLiteral("1"));
    EXPECT_EQ(folders->requests[0].title, QString::fromUtf8("新規保存先の指定"));

    // The same folder again is refused.
    folders->answers = {a};
    page.ActionAddLocate->trigger();
    EXPECT_EQ(messages->Messages().last(), QString::fromUtf8("すでにこの保存先は、登録されています。"));
    EXPECT_EQ(grid->rowCount(), 3);

    // A missing folder cannot become the save location.
    page.GridSelectCell(2, TTFrmConfig::ColSave);
    EXPECT_EQ(messages->Messages().last(), QString::fromUtf8("この場所情報は、保存場所には選択できません。"));
    EXPECT_EQ(grid->item(2, TTFrmConfig::ColSave)->text(), QStringLiteral("0"));
    page.GridSelectCell(1, TTFrmConfig::ColSave);
    EXPECT_EQ(grid->item(1, TTFrmConfig::ColSave)->text(), QStringLiteral("1"));
    EXPECT_EQ(grid->item(0, TTFrmConfig::ColSave)->text(), QStringLiteral("0"));

    // A name that differs from another only in letter case is refused and restored.
    grid->setCurrentCell(1, TTFrmConfig::ColName);
    // Setting the item's text runs the page's change handling; "DEFAULT" clashes with "default"
    // ignoring case, so the old name is put back.
    grid->item(1, TTFrmConfig::ColName)->setText(QStringLiteral("DEFAULT"));
    EXPECT_EQ(messages->Messages().last(), QString::fromUtf8("すでにこの名称は、登録されています。"));
    EXPECT_EQ(grid->item(1, TTFrmConfig::ColName)->text(), QString::fromUtf8("新規保存先(1)"));
    // A unique name is accepted and marks the current user's configuration modified.
    grid->item(1, TTFrmConfig::ColName)->setText(QStringLiteral("Share"));
    const IConfigurationPtr master = ApplicationInfo()->GetUserManager()->GetCurrentUser()->GetConfiguration();
    EXPECT_TRUE(master->GetModified());

    // A row without a folder stops the next addition before any dialog opens.
    grid->setCurrentCell(2, TTFrmConfig::ColLocate);
    // With row 2's folder emptied, the next addition stops with a message before asking for a
    // folder, so the request count stays the same.
    grid->item(2, TTFrmConfig::ColLocate)->setText(QString());
    const int requests = folders->requests.size();
    page.ActionAddLocate->trigger();
    EXPECT_EQ(messages->Messages().last(), QString::fromUtf8("場所情報が入力されていない項目があります。"));
    EXPECT_EQ(folders->requests.size(), requests);
}

// Passwords of ASCII spaces, ideographic spaces or a mix with a tab are refused; the user stays
// without a password and keeps its old name, since nothing is registered.
TEST_F(AccountsPageTest, PasswordsOfBlanksOnlyAreRefused)
{
    TTFrmConfig page;
    page.Presentation()->ShowPage(3);
    const IUserItemPtr guest = ApplicationInfo()->GetUserManager()->LoadUser(0);
    ASSERT_TRUE(guest);
    for (const QString &blanks : {QStringLiteral("   "), QString::fromUtf8("　　"), QStringLiteral(" \t ")}) {
        SCOPED_TRACE(blanks.toStdString());
        messages->shown.clear();
        page.TTxtEditUserName->setText(QStringLiteral("Renamed"));
        page.TTxtEditUserPassword->setText(blanks);
        page.ActionResistUserInfo->trigger();
        EXPECT_EQ(messages->Messages(), QStringList{QString::fromUtf8("空白だけのパスワードは設定できません。")});
        EXPECT_TRUE(guest->VerifyPassword(QString())); // still without a password
        EXPECT_FALSE(guest->VerifyPassword(blanks));
        EXPECT_NE(guest->GetUserName(), QStringLiteral("Renamed")); // nothing registered
    }
    // An empty box keeps the password and registers the rest.
    messages->shown.clear();
    // An empty password box keeps the current password and registers the other fields.
    page.TTxtEditUserPassword->clear();
    page.ActionResistUserInfo->trigger();
    EXPECT_EQ(guest->GetUserName(), QStringLiteral("Renamed"));
    EXPECT_TRUE(guest->VerifyPassword(QString()));

    // The dialog that chooses a first password treats blanks as it treats nothing.
    TTFrmDlgNewPassword dialog(QStringLiteral("admin"));
    dialog.TTxtPassword->setText(QStringLiteral("  "));
    dialog.TTxtConfirm->setText(QStringLiteral("  "));
    dialog.TButOk->click();
    EXPECT_EQ(dialog.TLblMessage->text(), QString::fromUtf8("パスワードを入力してください。"));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.Password().isEmpty());
}

// The save mark survives a redraw from the configurations, a save and a return to the default row,
// both for the guest editing itself and for the administrator editing the guest.
TEST_F(AccountsPageTest, SaveLocationMarkShowsTheChoiceAfterTheListIsRedrawn)
{
    for (const bool administrator : {false, true}) {
        SCOPED_TRACE(administrator ? "administrator editing the guest" : "guest editing itself");
        TTFrmConfig page;
        if (administrator) {
            // Log in as the administrator, then pick the guest in the user list to edit.
            page.ActionChangeCurrentUserExecute(1);
            page.TCmbEditUserList->setCurrentIndex(page.TCmbEditUserList->findData(0));
            ASSERT_EQ(page.Presentation()->GetEditUser()->GetAccount(), QStringLiteral("guest"));
        }
        page.Presentation()->ShowPage(2);
        ASSERT_TRUE(page.TGbxWorkLocate->isEnabled());
        QTableWidget *grid = page.TGrdLocate;
        // Each pass adds a different folder, because the first pass saves its folder into the
        // guest's configuration and the same folder again would be refused.
        const QString a = scratch.file(administrator ? "b" : "a");
        QDir().mkpath(a);
        folders->answers = {a};
        page.ActionAddLocate->trigger();
        // The newly added location is the last row.
        const int added = grid->rowCount() - 1;
        ASSERT_GE(added, 1);
        // marks lists the save column top to bottom; only(row) builds the expected list, e.g.
        // three rows and row 2 give "0","0","1".
        const auto marks = [grid] {
            QStringList out;
            for (int r = 0; r < grid->rowCount(); ++r)
                out << grid->item(r, TTFrmConfig::ColSave)->text();
            return out;
        };
        const auto only = [grid](int row) {
            QStringList out;
            for (int r = 0; r < grid->rowCount(); ++r)
                out << (r == row ? "1" : "0");
            return out;
        };
        page.GridSelectCell(added, TTFrmConfig::ColSave);
        EXPECT_EQ(marks(), only(added));
        // Another page and back: the list is drawn again from the configurations.
        const auto redraw = [&page] {
            page.Presentation()->ShowPage(0);
            page.Presentation()->ShowPage(2);
        };
        redraw();
        EXPECT_EQ(marks(), only(added));
        messages->shown.clear();
        page.TButSave->click();
        EXPECT_EQ(messages->Messages(), QStringList{kSaved});
        redraw();
        EXPECT_EQ(marks(), only(added));
        // And back to the default location.
        page.GridSelectCell(0, TTFrmConfig::ColSave);
        redraw();
        EXPECT_EQ(marks(), only(0));
    }
}

// A location name still in its cell editor must be committed by save, page change, close and
// adding a location; only save and close (answered Yes) write it to the file at once.
TEST_F(AccountsPageTest, LocationCellBeingEditedIsTakenBySaveCloseAndPageChange)
{
    // The logged-in guest's configuration and its file, which the page writes locations into.
    const IConfigurationPtr master = ApplicationInfo()->GetUserManager()->GetCurrentUser()->GetConfiguration();
    const QString masterFile = master->GetUserFileName();
    const QString a = scratch.file("a");
    QDir().mkpath(a);
    struct WayOut {
        const char *name;
        std::function<void(TTFrmConfig &)> press;
        bool saved; // the file holds the name afterwards
    };
    const WayOut ways[] = {
        {"save button", [](TTFrmConfig &p) { p.TButSave->click(); }, true},
        {"page change", [](TTFrmConfig &p) { p.Presentation()->ShowPage(0); }, false},
        {"close, saved on Yes", [](TTFrmConfig &p) { p.close(); }, true},
        {"add location", [](TTFrmConfig &p) { p.ActionAddLocate->trigger(); }, false},
    };
    // Names Share1 to Share4, one per pass, so a name saved by an earlier pass cannot satisfy a
    // later pass's file check.
    int n = 0;
    for (const WayOut &way : ways) {
        SCOPED_TRACE(way.name);
        const QString name = QStringLiteral("Share%1").arg(++n);
        TTFrmConfig page;
        // With save true the added location is in the file, so only the typed name differs from
        // it.
        ASSERT_NO_FATAL_FAILURE(showTwoLocations(page, a, true));
        QTableWidget *grid = page.TGrdLocate;
        QWidget *editor = nullptr;
        ASSERT_NO_FATAL_FAILURE(typeOverSecondName(grid, name, editor));
        messages->shown.clear();
        messages->answerYes = true;
        // An empty answer list cancels the folder dialog that the add-location way opens.
        folders->answers.clear(); // an added location's folder dialog is cancelled
        way.press(page);
        // Deleting the closed editor makes indexWidget return null, and the queued events finish
        // the commit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();

        // The editor is gone and the typed name is in the cell whatever ended the edit.
        EXPECT_FALSE(grid->indexWidget(grid->model()->index(1, TTFrmConfig::ColName)));
        EXPECT_EQ(grid->item(1, TTFrmConfig::ColName)->text(), name);
        EXPECT_EQ(QString::fromUtf8(readFile(masterFile)).contains("name=\"" + name + "\""), way.saved);
        // Closing with the typed change asks the question once, and Yes saves.
        if (std::string(way.name).starts_with("close")) {
            EXPECT_EQ(messages->Messages(), (QStringList{kAskSave, kSaved}));
        }
        // For the ways that do not write, the configuration is marked modified and a save then
        // writes the name.
        if (way.saved)
            continue;
        EXPECT_TRUE(master->GetModified());
        ASSERT_TRUE(page.ActionSaveConfigExecute());
        EXPECT_TRUE(QString::fromUtf8(readFile(masterFile)).contains("name=\"" + name + "\""));
    }
}

// What is typed into the user page's fields without pressing 変更 is not lost: saving, closing,
// another page or another user takes it into the user first.
TEST_F(AccountsPageTest, UserFieldsTypedWithoutRegisteringAreTakenByEveryWayOut)
{
    // Each way out, whether the file holds the typed values afterwards, and the exact messages
    // shown on the way.
    struct WayOut {
        const char *name;
        std::function<void(TTFrmConfig &)> press;
        bool saved;      // the file holds the typed values afterwards
        QStringList said; // the messages shown
    };
    const WayOut ways[] = {
        {"save button", [](TTFrmConfig &p) { p.TButSave->click(); }, true, {kSaved}},
        {"close, saved on Yes", [](TTFrmConfig &p) { p.close(); }, true, {kAskSave, kSaved}},
        {"another page and back",
         [](TTFrmConfig &p) {
             p.Presentation()->ShowPage(0);
             p.Presentation()->ShowPage(3);
         },
         false, {}},
        {"another user and back",
         [](TTFrmConfig &p) {
             p.TCmbEditUserList->setCurrentIndex(p.TCmbEditUserList->findData(1));
             p.TCmbEditUserList->setCurrentIndex(p.TCmbEditUserList->findData(0));
         },
         false, {}},
        {"tree node of another user and back",
         [](TTFrmConfig &p) {
             // Clicks the administrator's node and then the guest's; setCurrentItem alone does not
             // emit itemClicked, so the signal is emitted too. The ASSERT ends only this lambda.
             for (const QString &text : {QStringLiteral("(admin)"), QStringLiteral("(guest)")}) {
                 const QList<QTreeWidgetItem *> found = p.TTvwChapter->findItems(text, Qt::MatchEndsWith | Qt::MatchRecursive);
                 ASSERT_EQ(found.size(), 1);
                 p.TTvwChapter->setCurrentItem(found.first());
                 emit p.TTvwChapter->itemClicked(found.first(), 0);
             }
         },
         false, {}},
    };
    // The guest, whose fields the typing below changes.
    const IUserItemPtr guest = ApplicationInfo()->GetUserManager()->LoadUser(0);
    ASSERT_TRUE(guest);
    int n = 0;
    for (const WayOut &way : ways) {
        SCOPED_TRACE(way.name);
        // Distinct name, comment and password per pass, so values from an earlier pass cannot pass
        // the checks.
        const QString name = QStringLiteral("Renamed%1").arg(++n);
        const QString comment = QStringLiteral("Note%1").arg(n);
        TTFrmConfig page;
        // Shown so the key clicks reach the fields.
        page.show();
        page.Presentation()->ShowPage(3);
        ASSERT_EQ(page.TTxtEditUserAccount->text(), QStringLiteral("guest"));
        page.TTxtEditUserName->setFocus();
        // Ctrl+A selects the shown text so the typed name replaces it.
        QTest::keyClick(page.TTxtEditUserName, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(page.TTxtEditUserName, name);
        page.TTxtEditUserComment->setFocus();
        QTest::keyClick(page.TTxtEditUserComment, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(page.TTxtEditUserComment, comment);
        // The password box starts empty, so typed characters form the whole password.
        QTest::keyClicks(page.TTxtEditUserPassword, QStringLiteral("pw%1").arg(n));
        messages->shown.clear();
        messages->answerYes = true;
        way.press(page);

        // Every way registers the typed fields into the user; only save and close write the file.
        EXPECT_EQ(messages->Messages(), way.said);
        EXPECT_EQ(guest->GetUserName(), name);
        EXPECT_EQ(guest->GetComment(), comment);
        EXPECT_TRUE(guest->VerifyPassword(QStringLiteral("pw%1").arg(n)));
        const QString file = QString::fromUtf8(readFile(guestFile()));
        EXPECT_EQ(file.contains("username=\"" + name + "\""), way.saved) << file.toStdString();
        if (!way.saved) {
            // The page shows the user with what was typed; a save then writes it.
            EXPECT_EQ(page.TTxtEditUserName->text(), name);
            EXPECT_TRUE(page.TTxtEditUserPassword->text().isEmpty());
            messages->shown.clear();
            page.TButSave->click();
            EXPECT_EQ(messages->Messages(), QStringList{kSaved});
            EXPECT_TRUE(QString::fromUtf8(readFile(guestFile())).contains("username=\"" + name + "\""));
        }
        page.hide();
    }

    // A typed password of blanks stops the save with the reason; nothing is said to be saved.
    TTFrmConfig page;
    page.Presentation()->ShowPage(3);
    page.TTxtEditUserName->setText(QStringLiteral("Blank"));
    page.TTxtEditUserPassword->setText(QString::fromUtf8("　 "));
    messages->shown.clear();
    // A blank password stops the save: only the reason is shown, neither the file nor the user
    // changes, and the text stays in the box.
    page.TButSave->click();
    EXPECT_EQ(messages->Messages(), QStringList{QString::fromUtf8("空白だけのパスワードは設定できません。")});
    EXPECT_FALSE(QString::fromUtf8(readFile(guestFile())).contains("username=\"Blank\""));
    EXPECT_NE(guest->GetUserName(), QStringLiteral("Blank"));
    EXPECT_EQ(page.TTxtEditUserPassword->text(), QString::fromUtf8("　 ")); // kept for correction

    // Closing is never refused: the blank password is said, the rest is still taken and saved.
    messages->shown.clear();
    messages->answerYes = true;
    // Closing reports the blank password, yet asks and saves the other fields; the blank password
    // is not set.
    page.close();
    EXPECT_EQ(messages->Messages(), (QStringList{QString::fromUtf8("空白だけのパスワードは設定できません。"), kAskSave, kSaved}));
    EXPECT_TRUE(QString::fromUtf8(readFile(guestFile())).contains("username=\"Blank\""));
    EXPECT_FALSE(guest->VerifyPassword(QString::fromUtf8("　 ")));

    // Fields left as shown change nothing (no question on close).
    TTFrmConfig untouched;
    untouched.Presentation()->ShowPage(3);
    // Saved first, so nothing is modified and closing asks nothing.
    ASSERT_TRUE(untouched.ActionSaveConfigExecute());
    messages->shown.clear();
    untouched.close();
    EXPECT_TRUE(messages->shown.isEmpty()) << messages->Messages().join(" | ").toStdString();
}

// With the program's own message boxes (which take the keyboard while they are up): a location
// name typed over another's is refused once and the old name comes back, whatever ends the edit.
TEST_F(AccountsPageTest, DuplicateLocationNameUnderRealMessageBoxesIsRefusedOnce)
{
    // Message boxes that take the keyboard while they are up, unlike the recording messages
    // object; it is put back at the end.
    auto boxes = std::make_shared<AnsweringMessageBoxes>();
    SetMessageBoxService(boxes);
    const QString a = scratch.file("a");
    QDir().mkpath(a);
    struct WayOut {
        const char *name;
        std::function<void(TTFrmConfig &, QWidget *editor)> press;
    };
    // Enter in the editor, the save button and a page change all end the edit; each must refuse
    // the duplicate exactly once.
    const WayOut ways[] = {
        {"Enter", [](TTFrmConfig &, QWidget *e) { QTest::keyClick(e, Qt::Key_Return); }},
        {"save button", [](TTFrmConfig &p, QWidget *) { p.TButSave->click(); }},
        {"page change", [](TTFrmConfig &p, QWidget *) { p.Presentation()->ShowPage(0); }},
    };
    for (const WayOut &way : ways) {
        SCOPED_TRACE(way.name);
        TTFrmConfig page;
        // Not saved: the second row only needs to exist for the clash with "default".
        ASSERT_NO_FATAL_FAILURE(showTwoLocations(page, a, false));
        QTableWidget *grid = page.TGrdLocate;
        const QString before = grid->item(1, TTFrmConfig::ColName)->text();
        QWidget *editor = nullptr;
        ASSERT_NO_FATAL_FAILURE(typeOverSecondName(grid, QStringLiteral("DEFAULT"), editor));
        boxes->shown.clear();
        // Any confirmation asked on the way is answered No.
        boxes->answerYes = false;
        way.press(page, editor);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();

        // The first box is the duplicate-name refusal and it appears once, even though the box
        // itself ends the edit a second time.
        ASSERT_GE(boxes->shown.size(), 1);
        EXPECT_EQ(boxes->Messages().at(0), QString::fromUtf8("すでにこの名称は、登録されています。"));
        EXPECT_EQ(boxes->Messages().count(QString::fromUtf8("すでにこの名称は、登録されています。")), 1)
            << boxes->Messages().join(" | ").toStdString();
        // The name shown before the edit comes back.
        EXPECT_EQ(grid->item(1, TTFrmConfig::ColName)->text(), before);
        page.hide();
    }
    // Puts the fixture's messages object back as the message box service.
    SetMessageBoxService(messages);
}

KORVEL_GUITEST_MAIN()
