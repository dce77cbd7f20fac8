#include "FormsTestSupport.h"
#include "uTFrmDlgSetPath.h"
#include "uTFrmDlgUserLogin.h"
#include "uTQColumnFit.h"
#include "uTQFileDialogJa.h"
#include "uTQLabelEx.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeWidget>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QThread>
#include <sys/stat.h>
#include <utime.h>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace korvel::test;

namespace {

using Edge = TQLabelEx::TEdgeLine;

void pressKey(QWidget *target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// Runs `inspect` on the next modal widget once it is shown.
void whenModal(std::function<void(QWidget *)> inspect)
{
    QTimer::singleShot(0, [inspect] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal)
            inspect(modal);
    });
}

} // namespace

TEST(QtTexts, QtOwnDialogsSpeakJapanese)
{
    const auto *app = qobject_cast<TApplication *>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->QtTranslationsLoaded());
    const struct {
        const char *context;
        const char *text;
    } cases[] = {
        {"QPlatformTheme", "Cancel"}, {"QFileDialog", "Look in:"}, {"QFileDialog", "Files of type:"},
        {"QPrintDialog", "Print"},    {"QPageSetupWidget", "Paper"},
    };
    for (const auto &c : cases) {
        const QString shown = QCoreApplication::translate(c.context, c.text);
        EXPECT_NE(shown, QString::fromLatin1(c.text)) << c.context << " " << c.text;
    }
}

// Texts Qt writes from the locale or from catalogues Qt's Japanese translations lack: the
// kinds of entries of the file list, dates, sizes, month and day names.
TEST(QtTexts, FileListKindsDatesAndCalendarsSpeakJapanese)
{
    EXPECT_EQ(QLocale().language(), QLocale::Japanese);
    const struct {
        const char *source;
        const char *shown;
    } kinds[] = {{"Folder", "フォルダー"}, {"Drive", "ドライブ"}, {"Shortcut", "ショートカット"}};
    for (const auto &k : kinds)
        EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", k.source), QString::fromUtf8(k.shown)) << k.source;
    // Other texts are left to Qt's catalogue, whatever the context.
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "No such text"), QStringLiteral("No such text"));

    QDateEdit date(QDate(2004, 7, 1));
    date.setCalendarPopup(true);
    const QAbstractItemModel *days = date.calendarWidget()->findChild<QAbstractItemView *>()->model();
    QStringList dayNames;
    for (int c = 0; c < days->columnCount(); ++c)
        dayNames << days->index(0, c).data().toString();
    EXPECT_EQ(dayNames.join(QString()), QString::fromUtf8("日月火水木金土")) << dayNames.join(' ').toStdString();
}

TEST(ColumnTitles, FileDialogShowsItsColumnTitlesWholeAtItsOpeningSize)
{
    // Each opening layout: Qt's own, and a saved one whose columns a person made narrow.
    for (const bool narrowed : {false, true}) {
        SCOPED_TRACE(narrowed);
        QFileDialog dialog(nullptr, QString::fromUtf8("ファイルの指定"));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setViewMode(QFileDialog::Detail);
        auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
        ASSERT_TRUE(view);
        if (narrowed)
            for (int i = 0; i < view->header()->count(); ++i)
                view->header()->resizeSection(i, 12);
        PrepareFileDialog(dialog);
        dialog.show();
        QApplication::processEvents();
        EXPECT_EQ(CutColumnTitles(&dialog), QStringList());
        const QHeaderView *header = view->header();
        QStringList titles;
        for (int i = 0; i < header->count(); ++i)
            titles << header->model()->headerData(i, Qt::Horizontal).toString();
        EXPECT_TRUE(titles.contains(QString::fromUtf8("種類")) || titles.contains(QString::fromUtf8("タイプ")))
            << titles.join(',').toStdString();
    }
}

TEST(ColumnTitles, FileDialogColumnsShowTheirEntriesWhole)
{
    // The file dialog of 参照 on a folder of entries with long names: names, kinds (フォルダー)
    // and dates are not cut once the folder is listed.
    ScratchDir dir;
    for (const char *name : {"CONFIG_FOLDER_OF_THE_PROGRAM", "DATA"})
        ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("list/") + name)));
    ASSERT_TRUE(writeFile(dir.file("list/KORVEL_PROGRAM_FILE.XML"), "<a/>"));
    QFileDialog dialog(nullptr, QString::fromUtf8("ファイルの指定"));
    dialog.setViewMode(QFileDialog::Detail);
    PrepareFileDialog(dialog);
    dialog.setDirectory(dir.file("list"));
    dialog.show();
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    ASSERT_TRUE(view);
    QAbstractItemModel *model = view->model();
    const auto whole = [&] {
        const QModelIndex root = view->rootIndex();
        if (model->rowCount(root) != 3)
            return false;
        for (int r = 0; r < 3; ++r)
            if (model->index(r, 3, root).data().toString().isEmpty())
                return false;
        for (int c = 0; c < view->header()->count(); ++c)
            if (!view->header()->isSectionHidden(c)
                && view->header()->sectionSize(c) < static_cast<const QAbstractItemView *>(view)->sizeHintForColumn(c))
                return false;
        return true;
    };
    // The list fills itself on a thread of its own: the wait ends when it is whole; the bound only
    // ends a hung run.
    const QDeadlineTimer hung(hungRunBoundMs());
    while (!whole() && !hung.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    EXPECT_TRUE(whole());
    EXPECT_EQ(CutColumnTitles(&dialog), QStringList());
}

TEST(ColumnTitles, ListsOfTheProgramWidenNarrowColumnsToTheirTitlesWhenShown)
{
    // Any list of the program: the application widens a column narrower than its title when the
    // list is shown, and when columns come later; a column made narrow afterwards stays so.
    QTreeWidget list;
    list.setHeaderLabels({QString::fromUtf8("番号"), QString::fromUtf8("チェック結果のファイル種類"),
                          QString::fromUtf8("最終更新日時")});
    list.header()->setStretchLastSection(false);
    // A header's least section width follows the height of its font, which the font a Japanese
    // locale chooses makes wider than the short title 番号: the sections may be made narrower
    // here, so that every title starts cut in every locale.
    list.header()->setMinimumSectionSize(1);
    for (int i = 0; i < 3; ++i)
        list.header()->resizeSection(i, 10);
    EXPECT_EQ(CutColumnTitles(&list).size(), 3);
    list.show();
    QApplication::processEvents();
    EXPECT_EQ(CutColumnTitles(&list), QStringList());
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(list.header()->sectionSize(i), HeaderTitleWidth(list.header(), i));

    list.setColumnCount(4);
    list.headerItem()->setText(3, QString::fromUtf8("メディア番号の説明"));
    list.header()->resizeSection(3, 10);
    QApplication::processEvents();
    QApplication::processEvents();
    FitColumnTitles(&list);
    EXPECT_EQ(CutColumnTitles(&list), QStringList());
}

TEST(QtTexts, FileDialogListsDatesAndSizesInJapanese)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("list/SMALL.TXT"), "12 bytes....")); // under a kilobyte
    ASSERT_TRUE(QDir().mkpath(dir.file("list/FOLDER")));
    const QDateTime when(QDate(2004, 12, 25), QTime(15, 4, 5));
    for (const char *name : {"SMALL.TXT", "FOLDER"}) {
        struct utimbuf times {};
        times.actime = times.modtime = when.toSecsSinceEpoch();
        ASSERT_EQ(::utime(QFile::encodeName(dir.file("list/") + name).constData(), &times), 0);
    }
    QFileDialog dialog;
    PrepareFileDialog(dialog);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    dialog.setDirectory(dir.file("list"));
    auto *view = dialog.findChild<QAbstractItemView *>(QStringLiteral("treeView"));
    ASSERT_TRUE(view);
    QAbstractItemModel *model = view->model();
    ASSERT_TRUE(qobject_cast<QAbstractProxyModel *>(model));
    // The list fills itself on a thread of its own: wait for both rows and their dates.
    auto row = [&](const QString &name) {
        for (int r = 0; r < model->rowCount(view->rootIndex()); ++r)
            if (model->index(r, 0, view->rootIndex()).data().toString() == name)
                return r;
        return -1;
    };
    const QDeadlineTimer hung(60000);
    auto ready = [&] {
        return row("SMALL.TXT") >= 0 && row("FOLDER") >= 0
               && !model->index(row("SMALL.TXT"), 3, view->rootIndex()).data().toString().isEmpty()
               && !model->index(row("FOLDER"), 3, view->rootIndex()).data().toString().isEmpty();
    };
    while (!ready() && !hung.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    ASSERT_TRUE(ready());
    const QModelIndex root = view->rootIndex();
    const QString date = QLocale(QLocale::Japanese, QLocale::Japan).toString(when, QLocale::ShortFormat);
    EXPECT_EQ(model->index(row("SMALL.TXT"), 3, root).data().toString(), date);
    EXPECT_EQ(model->index(row("FOLDER"), 3, root).data().toString(), date);
    EXPECT_EQ(model->index(row("FOLDER"), 2, root).data().toString(), QString::fromUtf8("フォルダー"));
    EXPECT_EQ(model->index(row("FOLDER"), 1, root).data().toString(), QString());
    const QString size = model->index(row("SMALL.TXT"), 1, root).data().toString();
    EXPECT_TRUE(size.startsWith(QStringLiteral("12 "))) << size.toStdString();
    const QRegularExpression english(QStringLiteral("[A-Za-z]{2,}"));
    for (int c = 1; c <= 3; ++c)
        for (const char *name : {"SMALL.TXT", "FOLDER"}) {
            const QString text = model->index(row(QString::fromLatin1(name)), c, root).data().toString();
            if (c == 2 && QString::fromLatin1(name) == "SMALL.TXT")
                continue; // a file's kind is its MIME type's comment, which may name a format
            EXPECT_FALSE(english.match(text).hasMatch()) << name << " column " << c << ": " << text.toStdString();
        }
}

TEST(LabelEx, DefaultsAndTitleLook)
{
    TQLabelEx label;
    EXPECT_EQ(label.Style(), TQLabelEx::bsLowered);
    EXPECT_EQ(label.Shape(), TQLabelEx::bsFrame);
    EXPECT_EQ(label.size(), QSize(50, 20));

    TQLabelEx *title = TQLabelEx::CreateTitle(QString::fromUtf8("アカウント"), nullptr);
    EXPECT_EQ(title->palette().color(QPalette::Window), QColor(0x00, 0x80, 0x80));
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_TRUE(title->font().bold());
    EXPECT_TRUE(title->autoFillBackground());
    EXPECT_EQ(title->alignment(), Qt::AlignCenter);
    delete title;
}

TEST(LabelEx, FrameLinesOfEveryShapeAndStyle)
{
    using L = QList<Edge>;
    const struct {
        TQLabelEx::TBevelExStyle style;
        TQLabelEx::TBevelExShape shape;
        L lines;
    } cases[] = {
        // Defaults: etched on all four sides (dark outside top/left, light inside top/left).
        {TQLabelEx::bsLowered, TQLabelEx::bsFrame,
         L{{'T', true, false}, {'T', false, true}, {'L', true, false}, {'L', false, true},
           {'B', true, true}, {'B', false, false}, {'R', true, true}, {'R', false, false}}},
        // A raised box: one line, light at top/left and dark at bottom/right.
        {TQLabelEx::bsRaised, TQLabelEx::bsBox,
         L{{'T', true, true}, {'L', true, true}, {'B', true, false}, {'R', true, false}}},
        {TQLabelEx::bsLowered, TQLabelEx::bsBox,
         L{{'T', true, false}, {'L', true, false}, {'B', true, true}, {'R', true, true}}},
        {TQLabelEx::bsRaised, TQLabelEx::bsTopLine, L{{'T', true, true}, {'T', false, false}}},
        {TQLabelEx::bsLowered, TQLabelEx::bsBottomLine, L{{'B', true, true}, {'B', false, false}}},
        {TQLabelEx::bsLowered, TQLabelEx::bsLeftLine, L{{'L', true, false}, {'L', false, true}}},
        {TQLabelEx::bsRaised, TQLabelEx::bsRightLine, L{{'R', true, false}, {'R', false, true}}},
        {TQLabelEx::bsLowered, TQLabelEx::bsTopBottomLine,
         L{{'T', true, false}, {'T', false, true}, {'B', true, true}, {'B', false, false}}},
        {TQLabelEx::bsRaised, TQLabelEx::bsLeftRightLine,
         L{{'L', true, true}, {'L', false, false}, {'R', true, false}, {'R', false, true}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQLabelEx::EdgeLines(c.style, c.shape), c.lines) << int(c.style) << "/" << int(c.shape);
}

TEST(LabelEx, PaintsOverTheText)
{
    TQLabelEx label(QStringLiteral("T"));
    label.SetShape(TQLabelEx::bsBox);
    label.SetStyle(TQLabelEx::bsRaised);
    label.resize(40, 20);
    const QImage image = label.grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 0).rgb(), label.palette().color(QPalette::Light).rgb());
    EXPECT_EQ(image.pixelColor(5, 19).rgb(), label.palette().color(QPalette::Dark).rgb());
}

TEST(UserLogin, EnterMovesOnAndOkReturnsBothTexts)
{
    TTFrmDlgUserLogin dialog;
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("ログイン"));
    EXPECT_EQ(dialog.size(), QSize(326, 96));
    EXPECT_TRUE(dialog.TTxtAccount->text().isEmpty());
    EXPECT_EQ(dialog.TTxtPassword->echoMode(), QLineEdit::Password);
    dialog.SetAccount(QStringLiteral("taro"));
    EXPECT_EQ(dialog.TTxtAccount->text(), QStringLiteral("taro"));

    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.TTxtAccount->setFocus();
    pressKey(dialog.TTxtAccount, Qt::Key_Return);
    EXPECT_TRUE(dialog.TTxtPassword->hasFocus());
    dialog.TTxtPassword->setText(QStringLiteral("secret"));
    pressKey(dialog.TTxtPassword, Qt::Key_Enter);
    EXPECT_TRUE(dialog.TButOk->hasFocus());
    EXPECT_TRUE(dialog.isVisible()); // Enter closes nothing
    EXPECT_EQ(dialog.result(), 0);

    dialog.TTxtAccount->setText(QStringLiteral("hanako"));
    dialog.TButOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Account(), QStringLiteral("hanako"));
    EXPECT_EQ(dialog.Password(), QStringLiteral("secret"));
}

TEST(UserLogin, CancelKeepsAccountAndLeavesPasswordEmpty)
{
    TTFrmDlgUserLogin dialog;
    dialog.SetAccount(QStringLiteral("taro"));
    dialog.TTxtPassword->setText(QStringLiteral("typed"));
    whenModal([](QWidget *modal) { pressKey(modal, Qt::Key_Escape); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(dialog.Account(), QStringLiteral("taro"));
    EXPECT_TRUE(dialog.Password().isEmpty());
}

class PathDialogTest : public ProgramFixture {};

TEST_F(PathDialogTest, BrowseOkAndCancel)
{
    TTFrmDlgSetPath dialog;
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("フォルダ指定ダイアログ"));
    EXPECT_EQ(dialog.size(), QSize(398, 126));
    dialog.SetPath(QStringLiteral("/media/cdrom"));
    dialog.SetComment(QString::fromUtf8("成果品のフォルダを指定してください。"));
    EXPECT_EQ(dialog.TLblComment->text(), QString::fromUtf8("成果品のフォルダを指定してください。"));

    folders->answers = {QStringLiteral("/srv/medium")};
    dialog.TButDirPathClick();
    ASSERT_EQ(folders->requests.size(), 1);
    EXPECT_EQ(folders->requests[0].caption, QString::fromUtf8("フォルダの指定"));
    EXPECT_EQ(folders->requests[0].initialFolder, QStringLiteral("/media/cdrom"));
    EXPECT_TRUE(folders->requests[0].root.isEmpty());
    EXPECT_EQ(dialog.Path(), QStringLiteral("/srv/medium"));
    EXPECT_EQ(dialog.TTxtPath->text(), QStringLiteral("/srv/medium"));

    dialog.TButDirPathClick(); // cancelled browse: nothing changes
    EXPECT_EQ(dialog.Path(), QStringLiteral("/srv/medium"));

    dialog.TTxtPath->setText(QStringLiteral("/typed"));
    EXPECT_EQ(dialog.Path(), QStringLiteral("/typed"));
    dialog.TButCancel->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.Path().isEmpty());
}

TEST_F(PathDialogTest, OkAfterClearingGivesEmptyPath)
{
    TTFrmDlgSetPath dialog;
    dialog.SetPath(QStringLiteral("/media/cdrom"));
    dialog.TTxtPath->clear();
    dialog.TButOK->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.Path().isEmpty());
}

TEST(MessageBoxes, CaptionsAndButtons)
{
    TQtMessageBoxService service;
    QStringList seen;
    const auto answer = [&seen](const QString &buttonText) {
        whenModal([&seen, buttonText](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            QStringList buttons;
            QAbstractButton *pick = nullptr;
            for (QAbstractButton *b : box->buttons()) {
                buttons.append(b->text());
                if (b->text() == buttonText)
                    pick = b;
            }
            buttons.sort();
            seen.append(box->windowTitle() + "|" + buttons.join(",") + "|" + box->text());
            if (pick)
                pick->click();
        });
    };
    answer(QString::fromUtf8("はい(&Y)"));
    EXPECT_TRUE(service.ShowMessage(TMessageKind::Confirm, QString::fromUtf8("確認"), QStringLiteral("T\r\n\r\nq")));
    answer(QString::fromUtf8("いいえ(&N)"));
    EXPECT_FALSE(service.ShowMessage(TMessageKind::Confirm, QString::fromUtf8("確認"), QStringLiteral("q")));
    answer(QStringLiteral("OK"));
    service.ShowMessage(TMessageKind::Error, QString(), QStringLiteral("e"));
    answer(QStringLiteral("OK"));
    service.ShowMessage(TMessageKind::Info, QString(), QStringLiteral("i"));
    EXPECT_EQ(seen, QStringList({QString::fromUtf8("確認|いいえ(&N),はい(&Y)|T\n\nq"), QString::fromUtf8("確認|いいえ(&N),はい(&Y)|q"),
                                 QString::fromUtf8("エラー|OK|e"), QString::fromUtf8("情報|OK|i")}));
}

KORVEL_GUITEST_MAIN()
