// The table editor window offscreen: opening a site, editing a cell through the grid's keys and
// in-place editor, saving, the unsaved-changes question, tab keys and the repeatable elements.
#include "FailingDisk.h"
#include "FormsTestSupport.h"
#include "uTFrmXmlEdit.h"
#include "uTQXmlEditGrid.h"
#include "uTQXmlEditGridDelegate.h"
#include "uTQXmlEditNodes.h"
#include "uTQXmlTableModel.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <functional>

using namespace korvel::test;

namespace {

void pressKey(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
}

class XmlEditForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        copyFiles(fixturePath("xmltable/xmledit"), scratch.file("config/xmledit"));
        QDir().mkpath(scratch.file("site"));
        workInfo = scratch.file("site/WORKINFO.XML");
        ASSERT_TRUE(QFile::copy(fixturePath("xmltable/WORKINFO.XML"), workInfo));
        messages = std::make_shared<RecordingMessages>();
        SetMessageBoxService(messages);
        form = std::make_unique<TTFrmXmlEdit>();
        form->SetConfigFolder(scratch.file("config"));
        form->SetWorkInfoPath(workInfo);
    }
    void TearDown() override
    {
        form.reset();
        SetMessageBoxService(nullptr);
    }
    void open()
    {
        form->show();
        QApplication::setActiveWindow(form.get());
        QApplication::processEvents();
    }
    QString onDisk(const QString &xpath)
    {
        TQXmlDocument doc;
        doc.LoadFromFile(workInfo);
        return BoundNodeValue(SelectNth(doc.DocumentNode(), xpath, 0));
    }
    // Types into the open line editor and ends it with Enter.
    void typeIntoEditor(const QString &text)
    {
        auto *edit = form->TGrdSt->findChild<QLineEdit *>(QStringLiteral("TTxtGridEdit"));
        ASSERT_TRUE(edit);
        ASSERT_TRUE(edit->isVisible());
        edit->setText(text);
        pressKey(edit, Qt::Key_Return);
        QApplication::processEvents();
    }

    ScratchDir scratch;
    QString workInfo;
    std::shared_ptr<RecordingMessages> messages;
    std::unique_ptr<TTFrmXmlEdit> form;
};

} // namespace

TEST_F(XmlEditForm, OpensWithTheTabsOfTheFacilityType)
{
    open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("管理台帳情報編集 (道路)"));
    ASSERT_EQ(form->TTubMain->count(), 4);
    EXPECT_EQ(form->TTubMain->tabText(3), QStringLiteral("欠落 (&F4)"));
    EXPECT_TRUE(form->TButSave->isEnabled());
    EXPECT_FALSE(form->TButAddXmlElement->isVisible());
    // The path of the first tab that finds nothing is reported once.
    EXPECT_EQ(messages->Messages(), QStringList{QStringLiteral("指定の要素はありません。(road/@nothing)")});
    // The cell of tab number 1 is selected; its comment is in the status bar.
    EXPECT_EQ(form->TGrdSt->SelectedCell(), form->Model()->index(0, 1));
    EXPECT_EQ(form->TLblStatus->text(), QStringLiteral(" 路線の名称"));
    // The joined cells show as one span.
    EXPECT_EQ(form->TGrdSt->columnSpan(0, 1), 2);
    EXPECT_EQ(form->TGrdSt->rowHeight(0), 30);
    EXPECT_EQ(form->TGrdSt->columnWidth(1), 150);
    EXPECT_EQ(form->TGrdSt->rowHeight(1), form->TGrdSt->DefaultRowHeight());
}

TEST_F(XmlEditForm, EditSaveAndCloseWithoutAsking)
{
    open();
    messages->shown.clear();
    pressKey(form->TGrdSt, Qt::Key_K); // a letter opens the editor of the selected cell
    ASSERT_TRUE(form->TGrdSt->IsEditing());
    typeIntoEditor(QStringLiteral("国道100号"));
    EXPECT_FALSE(form->TGrdSt->IsEditing());
    EXPECT_TRUE(form->IsModified());
    EXPECT_EQ(form->Model()->data(form->Model()->index(0, 1)).toString(), QStringLiteral("国道100号"));
    // Leaving the editor moves on to the next input cell.
    EXPECT_EQ(form->TGrdSt->TabPosition(), 2);

    // Save: asked first; a No leaves the file as it was.
    messages->answerYes = false;
    form->TButSave->click();
    EXPECT_EQ(onDisk("site/ledger/road/@name"), QStringLiteral("国道99号"));
    EXPECT_TRUE(form->IsModified());
    messages->answerYes = true;
    form->TButSave->click();
    EXPECT_EQ(onDisk("site/ledger/road/@name"), QStringLiteral("国道100号"));
    EXPECT_FALSE(form->IsModified());
    EXPECT_EQ(messages->Messages(), (QStringList{"保存しますか?", "保存しますか?", "保存が完了しました。"}));

    // After a save the form closes without asking.
    messages->shown.clear();
    form->TButCancel->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(messages->shown.isEmpty());
}

TEST_F(XmlEditForm, UnsavedChangesAreAskedAboutOnClose)
{
    open();
    pressKey(form->TGrdSt, Qt::Key_Return);
    typeIntoEditor(QStringLiteral("変更"));
    messages->shown.clear();

    messages->answerYes = false;
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(messages->Messages(), QStringList{QStringLiteral("保存されていませんが、終了して宜しいですか?")});

    messages->answerYes = true;
    pressKey(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(onDisk("site/ledger/road/@name"), QStringLiteral("国道99号"));
}

TEST_F(XmlEditForm, FirstTypedCharacterAndComposedTextGoIntoTheCell)
{
    open();
    TQXmlEditGrid *grid = form->TGrdSt;
    const QModelIndex first = form->Model()->index(0, 1);
    const auto finish = [grid] {
        if (QWidget *edit = grid->indexWidget(grid->SelectedCell()))
            pressKey(edit, Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    };
    const auto type = [](QWidget *target, const QString &text) {
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (ch.unicode() - 'a'), Qt::NoModifier, QString(ch));
            QApplication::sendEvent(target, &press);
        }
    };

    // Each keystroke goes to whatever has the keyboard: the grid first, then its editor.
    type(grid, QStringLiteral("a"));
    ASSERT_TRUE(grid->IsEditing());
    type(QApplication::focusWidget() ? QApplication::focusWidget() : grid, QStringLiteral("bcdef"));
    auto *edit = qobject_cast<QLineEdit *>(grid->indexWidget(first));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), QStringLiteral("abcdef")); // typed text replaces the old text
    finish();
    EXPECT_EQ(form->Model()->data(first).toString(), QStringLiteral("abcdef"));

    // Japanese composed before editing starts opens the editor and is kept there.
    grid->SelectCell(first);
    {
        QInputMethodEvent compose(QStringLiteral("こくどう"), {});
        QApplication::sendEvent(grid, &compose);
    }
    ASSERT_TRUE(grid->IsEditing());
    edit = qobject_cast<QLineEdit *>(grid->indexWidget(first));
    ASSERT_TRUE(edit);
    {
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("国道"));
        QApplication::sendEvent(edit, &commit);
    }
    EXPECT_EQ(edit->text(), QStringLiteral("国道"));
    finish();
    EXPECT_EQ(form->Model()->data(first).toString(), QStringLiteral("国道"));

    // Committed text arriving at the grid directly is not lost either.
    grid->SelectCell(first);
    {
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("県道"));
        QApplication::sendEvent(grid, &commit);
    }
    ASSERT_TRUE(grid->IsEditing());
    finish();
    EXPECT_EQ(form->Model()->data(first).toString(), QStringLiteral("県道"));
}

TEST(XmlEditGridInputMethod, EveryModeMapsToWhatQtOffers)
{
    using S = TQXmlEditGridDelegate::TImeSettings;
    const S off{false, Qt::ImhNone};
    const S latin{true, Qt::ImhPreferLatin};
    const S on{true, Qt::ImhNone};
    const struct {
        TImeMode mode;
        S expected;
    } cases[] = {
        {TImeMode::Disable, off},  {TImeMode::Close, off},      {TImeMode::Open, on},     {TImeMode::DontCare, on},
        {TImeMode::Alpha, latin},  {TImeMode::AlphaFull, latin}, {TImeMode::Hira, on},     {TImeMode::KataHalf, on},
        {TImeMode::Kata, on},      {TImeMode::Chinese, on},     {TImeMode::HanguelHalf, on}, {TImeMode::Hanguel, on},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(TQXmlEditGridDelegate::ImeSettings(c.mode) == c.expected) << int(c.mode);
}

TEST_F(XmlEditForm, KeysMoveThroughInputCellsAndPickTabs)
{
    open();
    TQXmlEditGrid *grid = form->TGrdSt;
    pressKey(grid, Qt::Key_Backtab, Qt::ShiftModifier); // first -> last
    EXPECT_EQ(grid->TabPosition(), 6);
    pressKey(grid, Qt::Key_Tab); // last -> first
    EXPECT_EQ(grid->TabPosition(), 1);
    pressKey(grid, Qt::Key_Down);
    pressKey(grid, Qt::Key_Right);
    EXPECT_EQ(grid->TabPosition(), 3);
    pressKey(grid, Qt::Key_Up);
    EXPECT_EQ(grid->TabPosition(), 2);

    // Delete empties the cell text; the document keeps its value and nothing is modified.
    pressKey(grid, Qt::Key_Delete);
    EXPECT_EQ(form->Model()->data(grid->SelectedCell()).toString(), QString());
    EXPECT_FALSE(form->IsModified());

    // F3 shows the third tab, F6 does nothing; no tab change while an editor is open.
    pressKey(grid, Qt::Key_F3);
    EXPECT_EQ(form->TTubMain->currentIndex(), 2);
    pressKey(grid, Qt::Key_F6);
    EXPECT_EQ(form->TTubMain->currentIndex(), 2);
    pressKey(grid, Qt::Key_Return);
    ASSERT_TRUE(grid->IsEditing());
    EXPECT_TRUE(grid->findChild<QPlainTextEdit *>(QStringLiteral("TMemoGridEdit")));
    pressKey(form.get(), Qt::Key_F1);
    EXPECT_EQ(form->TTubMain->currentIndex(), 2);
    pressKey(grid->findChild<QPlainTextEdit *>(QStringLiteral("TMemoGridEdit")), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(grid->IsEditing());
    // F2 picks tab 2 rather than editing while tab 2 is not shown.
    pressKey(grid, Qt::Key_F2);
    EXPECT_EQ(form->TTubMain->currentIndex(), 1);
    EXPECT_FALSE(grid->IsEditing());
}

TEST_F(XmlEditForm, RepeatableElementsAreAddedAndDeleted)
{
    open();
    form->TTubMain->setCurrentIndex(1);
    ASSERT_TRUE(form->TButAddXmlElement->isVisible());
    EXPECT_EQ(form->TButAddXmlElement->text(), QStringLiteral("点検の追加(&A)"));
    EXPECT_TRUE(form->TButDelXmlElement->isVisible());
    EXPECT_EQ(form->Model()->rowCount(), 5);

    // The delete button removes the repeated element of the selected cell (second copy).
    form->TGrdSt->SelectCell(form->Model()->index(2, 1));
    form->TButDelXmlElement->click();
    EXPECT_EQ(form->Model()->rowCount(), 4);
    EXPECT_EQ(form->Model()->data(form->Model()->index(2, 0)).toString(), QStringLiteral("2022/4/1"));
    form->TButAddXmlElement->click();
    EXPECT_EQ(form->Model()->rowCount(), 5);
    // Both change the document: closing asks.
    EXPECT_TRUE(form->IsModified());
    messages->shown.clear();
    messages->answerYes = false;
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(messages->Messages().size(), 1);
}

TEST_F(XmlEditForm, DateAndListEditorsWriteTheirTexts)
{
    open();
    TQXmlTableModel *model = form->Model();
    const TDomNode doc = form->Session().Document()->DocumentNode();

    // A year-and-month cell opens on its stored month; a date picked from its calendar is
    // written as yyyy/M.
    form->TGrdSt->SelectCell(model->index(1, 3));
    pressKey(form->TGrdSt, Qt::Key_Return);
    auto *date = form->TGrdSt->findChild<QLineEdit *>(QStringLiteral("TDatePicGridEdit"));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->text(), QStringLiteral("2004/7"));
    auto *pick = date->findChild<QAction *>(QStringLiteral("TDatePicGridCalendarAction"));
    ASSERT_TRUE(pick);
    pick->trigger();
    auto *calendar = date->findChild<QCalendarWidget *>(QStringLiteral("TDatePicGridCalendar"));
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->selectedDate(), QDate(2004, 7, 1));
    emit calendar->clicked(QDate(2005, 8, 20));
    EXPECT_EQ(date->text(), QStringLiteral("2005/8"));
    EXPECT_TRUE(form->TGrdSt->IsEditing()); // the picked date is still an edit of the cell
    // Alt+Down opens the calendar from the keyboard too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed calendar
    EXPECT_FALSE(date->findChild<QCalendarWidget *>(QStringLiteral("TDatePicGridCalendar")));
    QTest::keyClick(date, Qt::Key_Down, Qt::AltModifier);
    calendar = date->findChild<QCalendarWidget *>(QStringLiteral("TDatePicGridCalendar"));
    ASSERT_TRUE(calendar);
    EXPECT_TRUE(calendar->isVisible());
    EXPECT_EQ(calendar->selectedDate(), QDate(2005, 8, 1));
    calendar->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(date->text(), QStringLiteral("2005/8"));
    QTest::keyClick(date, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(BoundNodeValue(SelectNth(doc, "site/ledger/road/@month", 0)), QStringLiteral("2005/8"));

    // A list opens on the choice equal to the text; a stored text that is no choice stays.
    form->TGrdSt->SelectCell(model->index(1, 1));
    pressKey(form->TGrdSt, Qt::Key_Return);
    auto *combo = form->TGrdSt->findChild<QComboBox *>(QStringLiteral("TCmbGridEdit"));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->currentIndex(), 1);
    pressKey(combo, Qt::Key_Escape); // closes without writing
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form->TGrdSt->IsEditing());
    model->setData(model->index(1, 1), QStringLiteral("その他"));
    form->TGrdSt->SelectCell(model->index(1, 1));
    pressKey(form->TGrdSt, Qt::Key_Return);
    combo = form->TGrdSt->findChild<QComboBox *>(QStringLiteral("TCmbGridEdit"));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->currentText(), QStringLiteral("その他"));
    form->TGrdSt->setFocus(); // leaving the list keeps the value
    QApplication::processEvents();
    EXPECT_EQ(BoundNodeValue(SelectNth(doc, "site/ledger/road/@kind", 0)), QStringLiteral("その他"));
}

TEST_F(XmlEditForm, CellsArePaintedFromTheirStyles)
{
    open();
    const QImage image = form->TGrdSt->viewport()->grab().toImage();
    const QRect label = form->TGrdSt->visualRect(form->Model()->index(0, 0));
    EXPECT_EQ(image.pixelColor(label.left() + 3, label.bottom() - 3), QColor(0xff, 0x00, 0x00)); // clr FF0000
    const QRect header = form->TGrdSt->visualRect(form->Model()->index(1, 0));
    EXPECT_EQ(image.pixelColor(header.left() + 3, header.bottom() - 3), QColor(0x00, 0x80, 0x80)); // fixed colour
    const QRect input = form->TGrdSt->visualRect(form->Model()->index(1, 2));
    EXPECT_EQ(image.pixelColor(input.left() + 3, input.bottom() - 3), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(input.right(), input.center().y()), QColor(128, 128, 128)); // grey border
    // The selected input cell carries the red focus frame.
    const QRect selected = form->TGrdSt->visualRect(form->TGrdSt->SelectedCell());
    EXPECT_EQ(image.pixelColor(selected.left() + 1, selected.center().y()), QColor(Qt::red));
}

TEST_F(XmlEditForm, SiteWithoutFacilityTypeCannotBeEdited)
{
    QByteArray text = readFile(workInfo);
    text.replace("value=\"道路\"", "value=\"\"");
    ASSERT_TRUE(writeFile(workInfo, text));
    open();
    EXPECT_EQ(messages->Messages(), QStringList{QStringLiteral("この管理情報は編集できません。")});
    EXPECT_EQ(form->TTubMain->count(), 0);
    EXPECT_FALSE(form->TButSave->isEnabled());
    EXPECT_EQ(form->Model()->rowCount(), 0);
}

// --- The open cell is never lost -----------------------------------------------------------------

namespace {

// One way out of a cell being edited, pressed without leaving the cell first.
struct WayOut {
    const char *name;
    std::function<void(TTFrmXmlEdit &)> press;
    bool saves;  // the press saves (asked "保存しますか?", answered Yes)
    bool closes; // the press tries to close the window (asked about unsaved changes, answered No)
};

// Presses a button's mnemonic (Alt + its letter) where the keyboard is, and waits until the
// button has been clicked (a mnemonic clicks after a short press animation).
void pressMnemonic(QPushButton *button, Qt::Key letter)
{
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : button->window();
    QTest::keyClick(target, letter, Qt::AltModifier);
    QElapsedTimer bound;
    bound.start();
    while (button->isDown() && bound.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

const WayOut kWaysOut[] = {
    {"Alt+S", [](TTFrmXmlEdit &f) { pressMnemonic(f.TButSave, Qt::Key_S); }, true, false},
    {"Alt+E", [](TTFrmXmlEdit &f) { pressMnemonic(f.TButCancel, Qt::Key_E); }, false, true},
    {"save button", [](TTFrmXmlEdit &f) { f.TButSave->click(); }, true, false},
    {"save button by mouse", [](TTFrmXmlEdit &f) { QTest::mouseClick(f.TButSave, Qt::LeftButton); }, true, false},
    {"exit button", [](TTFrmXmlEdit &f) { f.TButCancel->click(); }, false, true},
    {"window close", [](TTFrmXmlEdit &f) { f.close(); }, false, true},
    {"tab change", [](TTFrmXmlEdit &f) { f.TTubMain->setCurrentIndex(2); }, false, false},
    {"add element", [](TTFrmXmlEdit &f) { f.TButAddXmlElement->click(); }, false, false},
};

// A cell of the first tab and what is typed into it.
struct TypedCell {
    const char *name;
    int row, column;
    QStringList lines; // typed one after the other with Enter between them (a memo keeps them)
    const char *xpath;
};

const TypedCell kTypedCells[] = {
    {"route name", 0, 1, {"Route9"}, "site/ledger/road/@name"},
    {"multi-line note", 2, 1, {"First line", "Second line"}, "site/ledger/road/note"},
    {"list typed", 1, 1, {"Kind9"}, "site/ledger/road/@kind"},
    {"date", 1, 2, {"2005/1/2"}, "site/ledger/road/@opened"},
    {"year and month", 1, 3, {"2006/11"}, "site/ledger/road/@month"},
};

} // namespace

class XmlEditOpenCell : public XmlEditForm {
protected:
    // Selects the cell and types into it as a person does: the first key opens the editor (and
    // goes into it), the rest goes to the editor, which keeps the focus.
    QWidget *typeInto(const TypedCell &cell)
    {
        TQXmlEditGrid *grid = form->TGrdSt;
        grid->SelectCell(form->Model()->index(cell.row, cell.column));
        grid->setFocus();
        const QString first = cell.lines.join(u'\n');
        QTest::keyClick(grid, first.at(0).toLatin1());
        QWidget *editor = grid->indexWidget(grid->SelectedCell());
        if (!editor)
            return nullptr;
        for (int i = 0; i < cell.lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(editor, Qt::Key_Return);
            QTest::keyClicks(editor, i == 0 ? cell.lines.at(0).mid(1) : cell.lines.at(i));
        }
        return editor;
    }
    QString typedValue(const TypedCell &cell) const { return cell.lines.join(u'\n'); }
    QString inDocument(const char *xpath) const
    {
        return BoundNodeValue(SelectNth(form->Session().Document()->DocumentNode(), xpath, 0));
    }
};

TEST_F(XmlEditOpenCell, EveryWayOutTakesTheTypedValueFirst)
{
    for (const TypedCell &cell : kTypedCells) {
        for (const WayOut &way : kWaysOut) {
            SCOPED_TRACE(std::string(cell.name) + " / " + way.name);
            ASSERT_TRUE(QFile::remove(workInfo));
            ASSERT_TRUE(QFile::copy(fixturePath("xmltable/WORKINFO.XML"), workInfo));
            QFile::setPermissions(workInfo, QFile::ReadOwner | QFile::WriteOwner);
            form = std::make_unique<TTFrmXmlEdit>();
            form->SetConfigFolder(scratch.file("config"));
            form->SetWorkInfoPath(workInfo);
            open();
            if (std::string(way.name) == "add element") {
                // The repeatable element lives on the second tab; its plain cell binds the name.
                form->TTubMain->setCurrentIndex(1);
                if (cell.row != 0)
                    continue;
            }
            messages->shown.clear();
            QWidget *editor = nullptr;
            if (form->TTubMain->currentIndex() == 1) {
                form->TGrdSt->SelectCell(form->Model()->TabCell(form->Model()->TabCount()));
                QTest::keyClick(form->TGrdSt, 'R');
                editor = form->TGrdSt->indexWidget(form->TGrdSt->SelectedCell());
                ASSERT_TRUE(editor);
                QTest::keyClicks(editor, QStringLiteral("oute9"));
            } else {
                editor = typeInto(cell);
            }
            ASSERT_TRUE(editor);
            ASSERT_TRUE(form->TGrdSt->IsEditing());
            ASSERT_FALSE(form->IsModified()); // nothing has reached the document yet

            messages->answerYes = way.saves;
            way.press(*form);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();

            EXPECT_FALSE(form->TGrdSt->IsEditing());
            EXPECT_EQ(inDocument(cell.xpath), typedValue(cell));
            if (way.saves) {
                EXPECT_EQ(messages->Messages(), (QStringList{"保存しますか?", "保存が完了しました。"}));
                EXPECT_EQ(onDisk(cell.xpath), typedValue(cell));
                EXPECT_FALSE(form->IsModified());
                continue;
            }
            EXPECT_TRUE(form->IsModified());
            if (way.closes) {
                EXPECT_EQ(messages->Messages(), QStringList{"保存されていませんが、終了して宜しいですか?"});
                EXPECT_TRUE(form->isVisible()); // answered No: the edit can still be saved
            } else {
                EXPECT_TRUE(messages->Messages().isEmpty()) << messages->Messages().join(",").toStdString();
            }
            // Saved afterwards, the file holds what was typed.
            messages->shown.clear();
            messages->answerYes = true;
            form->TButSave->click();
            EXPECT_EQ(onDisk(cell.xpath), typedValue(cell));
            EXPECT_FALSE(form->IsModified());
            EXPECT_EQ(messages->Messages().last(), QStringLiteral("保存が完了しました。"));
        }
    }
}

TEST_F(XmlEditOpenCell, ExitWithAnOpenCellClosesOnYesWithoutSaving)
{
    open();
    messages->shown.clear();
    ASSERT_TRUE(typeInto(kTypedCells[0]));
    messages->answerYes = true;
    form->TButCancel->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(messages->Messages(), QStringList{"保存されていませんが、終了して宜しいですか?"});
    EXPECT_EQ(onDisk("site/ledger/road/@name"), QStringLiteral("国道99号"));
}

TEST_F(XmlEditOpenCell, FailedSaveNeverSaysSavedAndKeepsTheChange)
{
    open();
    ASSERT_TRUE(typeInto(kTypedCells[0]));
    // The file cannot be written: its folder is now a plain file (whoever runs the test).
    const QString folder = scratch.file("site");
    ASSERT_TRUE(QDir().rename(folder, folder + ".moved"));
    ASSERT_TRUE(writeFile(folder, "not a folder"));
    messages->shown.clear();
    messages->answerYes = true;
    form->TButSave->click();
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(folder + ".moved", folder));
    EXPECT_FALSE(messages->Messages().contains(QStringLiteral("保存が完了しました。")));
    ASSERT_EQ(messages->shown.size(), 2);
    EXPECT_EQ(messages->shown.at(1).kind, TMessageKind::Error);
    EXPECT_TRUE(form->IsModified());
    EXPECT_EQ(onDisk("site/ledger/road/@name"), QStringLiteral("国道99号"));
}

// --- Dates are stored as typed ---------------------------------------------------------------------

TEST_F(XmlEditOpenCell, TypedDatesAreStoredAsThatDateAndImpossibleOnesRefused)
{
    open();
    const struct {
        int column; // 2: date cell, 3: year-and-month cell
        const char *xpath;
        const char *typed;
        const char *stored; // nullptr: refused
    } cases[] = {
        {2, "site/ledger/road/@opened", "2004/7/1", "2004/7/1"},
        {2, "site/ledger/road/@opened", "2004/07/01", "2004/7/1"},
        {2, "site/ledger/road/@opened", "20040701", "2004/7/1"},
        {2, "site/ledger/road/@opened", "2004/12/25", "2004/12/25"},
        {2, "site/ledger/road/@opened", "1999/1/31", "1999/1/31"},
        {2, "site/ledger/road/@opened", "2004-7-1", "2004/7/1"},
        {2, "site/ledger/road/@opened", "2004/2/29", "2004/2/29"},
        // A year below 1000 keeps its four digits, as the cell's format reads it back.
        {2, "site/ledger/road/@opened", "0001/1/1", "0001/1/1"},
        {2, "site/ledger/road/@opened", "0999/12/31", "0999/12/31"},
        {2, "site/ledger/road/@opened", "00420305", "0042/3/5"},
        {2, "site/ledger/road/@opened", "2004/2/30", nullptr},
        {2, "site/ledger/road/@opened", "2004/13/1", nullptr},
        {2, "site/ledger/road/@opened", "2003/2/29", nullptr},
        {2, "site/ledger/road/@opened", "2004/7", nullptr},
        {2, "site/ledger/road/@opened", "7/1", nullptr},
        {2, "site/ledger/road/@opened", "a", nullptr},
        {3, "site/ledger/road/@month", "2005/8", "2005/8"},
        {3, "site/ledger/road/@month", "2005/08", "2005/8"},
        {3, "site/ledger/road/@month", "200508", "2005/8"},
        {3, "site/ledger/road/@month", "1999/12/31", "1999/12"},
        {3, "site/ledger/road/@month", "0001/1", "0001/1"},
        {3, "site/ledger/road/@month", "2005/13", nullptr},
    };
    TQXmlEditGrid *grid = form->TGrdSt;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        const QString before = inDocument(c.xpath);
        const QString beforeOnDisk = onDisk(c.xpath);
        messages->shown.clear();
        grid->SelectCell(form->Model()->index(1, c.column));
        grid->setFocus();
        QTest::keyClick(grid, c.typed[0]);
        auto *edit = qobject_cast<QLineEdit *>(grid->indexWidget(grid->SelectedCell()));
        ASSERT_TRUE(edit);
        QTest::keyClicks(edit, QString::fromLatin1(c.typed + 1));
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.typed)); // what was typed, part by part
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        if (c.stored) {
            EXPECT_FALSE(grid->IsEditing());
            EXPECT_EQ(inDocument(c.xpath), QString::fromLatin1(c.stored));
            EXPECT_TRUE(messages->shown.isEmpty());
            continue;
        }
        // Refused with a message naming the text; the editor keeps it for correction.
        EXPECT_EQ(inDocument(c.xpath), before);
        ASSERT_EQ(messages->shown.size(), 1);
        EXPECT_EQ(messages->shown.at(0).kind, TMessageKind::Error);
        EXPECT_TRUE(messages->Messages().at(0).startsWith(QStringLiteral("「%1」は日付として正しくありません。").arg(c.typed)));
        ASSERT_TRUE(grid->IsEditing());
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.typed));

        // Saving, closing or another tab with the refused text open asks nothing further and
        // keeps it.
        messages->shown.clear();
        messages->answerYes = true;
        form->TButSave->click();
        form->TButCancel->click();
        form->TTubMain->setCurrentIndex(1);
        EXPECT_EQ(form->TTubMain->currentIndex(), 0);
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(grid->IsEditing());
        EXPECT_EQ(messages->shown.size(), 3);
        for (const QString &m : messages->Messages())
            EXPECT_TRUE(m.startsWith(QStringLiteral("「"))) << m.toStdString();
        EXPECT_EQ(onDisk(c.xpath), beforeOnDisk);
        QTest::keyClick(edit, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(grid->IsEditing());
        EXPECT_EQ(inDocument(c.xpath), before);
    }
}

TEST_F(XmlEditOpenCell, StoredTextThatIsNoDateIsKeptWhenLeftUnchanged)
{
    QByteArray text = readFile(workInfo);
    text.replace("opened=\"2004/7/1\"", "opened=\"未定\"");
    ASSERT_TRUE(writeFile(workInfo, text));
    open();
    messages->shown.clear();
    TQXmlEditGrid *grid = form->TGrdSt;
    grid->SelectCell(form->Model()->index(1, 2));
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Return); // F2 would pick tab 2
    auto *edit = qobject_cast<QLineEdit *>(grid->indexWidget(grid->SelectedCell()));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), QStringLiteral("未定"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_FALSE(grid->IsEditing());
    EXPECT_TRUE(messages->shown.isEmpty());
    EXPECT_EQ(inDocument("site/ledger/road/@opened"), QStringLiteral("未定"));
    EXPECT_FALSE(form->IsModified());
}

TEST_F(XmlEditOpenCell, ImpossibleDateLeftByTheMouseIsNamedAndNotStored)
{
    open();
    TQXmlEditGrid *grid = form->TGrdSt;
    grid->SelectCell(form->Model()->index(1, 2));
    grid->setFocus();
    QTest::keyClick(grid, '2');
    auto *edit = qobject_cast<QLineEdit *>(grid->indexWidget(grid->SelectedCell()));
    ASSERT_TRUE(edit);
    QTest::keyClicks(edit, QStringLiteral("004/2/30"));
    messages->shown.clear();
    // A click on another cell ends the editor.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(form->Model()->index(0, 1)).center());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_EQ(inDocument("site/ledger/road/@opened"), QStringLiteral("2004/7/1"));
    EXPECT_FALSE(form->IsModified());
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_TRUE(messages->Messages().at(0).startsWith(QStringLiteral("「2004/2/30」は日付として正しくありません。")));
}

KORVEL_GUITEST_MAIN()

// A save onto a full disk: the old document stays, the change stays unsaved, and the message
// names the file and says the space ran out (never "saved").
TEST_F(XmlEditForm, ASaveOntoAFullDiskShowsWhyAndKeepsTheDocumentAsRoot)
{
    SmallTmpfs disk(512 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    workInfo = disk.file("WORKINFO.XML");
    ASSERT_TRUE(QFile::copy(fixturePath("xmltable/WORKINFO.XML"), workInfo));
    const QByteArray before = readFile(workInfo);
    form->SetWorkInfoPath(workInfo);
    open();
    pressKey(form->TGrdSt, Qt::Key_K);
    ASSERT_TRUE(form->TGrdSt->IsEditing());
    typeIntoEditor(QStringLiteral("国道100号"));
    ASSERT_TRUE(form->IsModified());
    ASSERT_TRUE(disk.fillLeaving(0));
    messages->shown.clear();
    messages->answerYes = true;
    form->TButSave->click();
    const QStringList shown = messages->Messages();
    ASSERT_EQ(shown.size(), 2) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.at(1).startsWith("XMLファイルを保存できません。[" + workInfo + "]")) << shown.at(1).toStdString();
    EXPECT_TRUE(shown.at(1).contains("ディスクの空き容量が不足しています。")) << shown.at(1).toStdString();
    EXPECT_EQ(readFile(workInfo), before);
    EXPECT_TRUE(form->IsModified());
    EXPECT_EQ(disk.entries(), QStringList({"WORKINFO.XML"}));
}


// With the program's own message boxes, which take the keyboard from the grid while they are up:
// a refused date is named once, the program does not fall over, and the text stays in its editor
// for correction whatever was pressed.
TEST_F(XmlEditOpenCell, RefusedDateUnderRealMessageBoxesIsNamedOnceAndKeptInItsEditor)
{
    auto boxes = std::make_shared<AnsweringMessageBoxes>();
    SetMessageBoxService(boxes);
    struct Press {
        const char *name;
        std::function<void(TTFrmXmlEdit &, QWidget *editor)> press;
        bool keepsEditor; // false: the editor closes (a click on another cell) and nothing is stored
    };
    const Press presses[] = {
        {"Enter", [](TTFrmXmlEdit &, QWidget *e) { QTest::keyClick(e, Qt::Key_Return); }, true},
        {"save button", [](TTFrmXmlEdit &f, QWidget *) { f.TButSave->click(); }, true},
        {"exit button", [](TTFrmXmlEdit &f, QWidget *) { f.TButCancel->click(); }, true},
        {"window close", [](TTFrmXmlEdit &f, QWidget *) { f.close(); }, true},
        {"tab change", [](TTFrmXmlEdit &f, QWidget *) { f.TTubMain->setCurrentIndex(2); }, true},
        {"click on another cell",
         [](TTFrmXmlEdit &f, QWidget *) {
             QTest::mouseClick(f.TGrdSt->viewport(), Qt::LeftButton, {},
                               f.TGrdSt->visualRect(f.Model()->index(0, 1)).center());
         },
         false},
    };
    for (const Press &p : presses) {
        SCOPED_TRACE(p.name);
        form = std::make_unique<TTFrmXmlEdit>();
        form->SetConfigFolder(scratch.file("config"));
        form->SetWorkInfoPath(workInfo);
        open();
        boxes->shown.clear();
        TQXmlEditGrid *grid = form->TGrdSt;
        grid->SelectCell(form->Model()->index(1, 2));
        grid->setFocus();
        QTest::keyClick(grid, '2');
        const QPointer<QLineEdit> edit = qobject_cast<QLineEdit *>(grid->indexWidget(grid->SelectedCell()));
        ASSERT_TRUE(edit);
        QTest::keyClicks(edit, QStringLiteral("004/2/30"));

        boxes->answerYes = true;
        p.press(*form, edit);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();

        ASSERT_EQ(boxes->shown.size(), 1) << boxes->Messages().join(" | ").toStdString();
        EXPECT_EQ(boxes->shown.at(0).kind, TMessageKind::Error);
        EXPECT_TRUE(boxes->Messages().at(0).startsWith(QStringLiteral("「2004/2/30」は日付として正しくありません。")));
        EXPECT_EQ(inDocument("site/ledger/road/@opened"), QStringLiteral("2004/7/1"));
        EXPECT_EQ(onDisk("site/ledger/road/@opened"), QStringLiteral("2004/7/1"));
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->IsModified());
        if (!p.keepsEditor) {
            EXPECT_FALSE(grid->IsEditing());
            continue;
        }
        EXPECT_EQ(form->TTubMain->currentIndex(), 0);
        ASSERT_TRUE(edit);
        ASSERT_TRUE(grid->IsEditing());
        EXPECT_EQ(grid->indexWidget(form->Model()->index(1, 2)), edit.data());
        EXPECT_EQ(edit->text(), QStringLiteral("2004/2/30"));

        // Corrected in the same editor, the date is stored and saved.
        boxes->shown.clear();
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("2004/2/28"));
        form->TButSave->click();
        EXPECT_EQ(boxes->Messages(), (QStringList{"保存しますか?", "保存が完了しました。"}));
        EXPECT_EQ(onDisk("site/ledger/road/@opened"), QStringLiteral("2004/2/28"));
        ASSERT_TRUE(QFile::remove(workInfo));
        ASSERT_TRUE(QFile::copy(fixturePath("xmltable/WORKINFO.XML"), workInfo));
        QFile::setPermissions(workInfo, QFile::ReadOwner | QFile::WriteOwner);
    }
    form.reset();
}

// Dates pasted into a date cell as an input method or another program gives them: full-width
// digits and blanks around are read as the date they show; anything else is refused by name.
TEST_F(XmlEditOpenCell, PastedDatesInFullWidthOrWithBlanksAreReadAsShown)
{
    open();
    const struct {
        const char *pasted; // UTF-8
        const char *stored; // nullptr: refused
    } cases[] = {
        {"２００４／７／１", "2004/7/1"},
        {"２００４０７０１", "2004/7/1"},
        {" 2004/7/2　", "2004/7/2"},
        {"2004/7/3\t", "2004/7/3"},
        {"2004 / 7 / 1", nullptr},
        {"2004年7月1日", nullptr},
        {"平成16年7月1日", nullptr},
        {"H16/7/1", nullptr},
        {"0000/1/1", nullptr},
    };
    TQXmlEditGrid *grid = form->TGrdSt;
    for (const auto &c : cases) {
        const QString pasted = QString::fromUtf8(c.pasted);
        SCOPED_TRACE(c.pasted);
        const QString before = inDocument("site/ledger/road/@opened");
        messages->shown.clear();
        grid->SelectCell(form->Model()->index(1, 2));
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Return);
        auto *edit = qobject_cast<QLineEdit *>(grid->indexWidget(grid->SelectedCell()));
        ASSERT_TRUE(edit);
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        if (edit->text() != pasted)
            edit->setText(pasted); // a platform without a clipboard: the text as a paste leaves it
        form->TButSave->click(); // answered No: the cell is taken, nothing written
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        if (c.stored) {
            EXPECT_FALSE(grid->IsEditing());
            EXPECT_EQ(inDocument("site/ledger/road/@opened"), QString::fromLatin1(c.stored));
            EXPECT_EQ(messages->Messages(), QStringList{"保存しますか?"});
            continue;
        }
        EXPECT_EQ(inDocument("site/ledger/road/@opened"), before);
        ASSERT_EQ(messages->shown.size(), 1);
        EXPECT_TRUE(messages->Messages().at(0).startsWith("「" + pasted.trimmed() + "」は日付として正しくありません。"))
            << messages->Messages().at(0).toStdString();
        ASSERT_TRUE(grid->IsEditing());
        QTest::keyClick(edit, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// --- Saving says what it did; every character reaches the cell ------------------------------------

namespace {

// One piece of input as the keyboard or an input method gives it to the focused widget.
struct TInput {
    enum Kind { Key, Commit, Preedit } kind;
    const char *text;
};

// Types text one character (code point) at a time, each as one key with its text, into `target`.
void typeCharacters(QWidget *target, const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        QTest::sendKeyEvent(QTest::Press, target, Qt::Key_unknown, one, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, target, Qt::Key_unknown, one, Qt::NoModifier);
    }
}

void sendInput(const TInput &input)
{
    QWidget *target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    const QString text = QString::fromUtf8(input.text);
    if (input.kind == TInput::Key) {
        // The whole text of one key press: a character outside the BMP comes as two UTF-16 halves.
        QTest::sendKeyEvent(QTest::Press, target, Qt::Key_unknown, text, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, target, Qt::Key_unknown, text, Qt::NoModifier);
        return;
    }
    QInputMethodEvent event(input.kind == TInput::Preedit ? text : QString(), {});
    if (input.kind == TInput::Commit)
        event.setCommitString(text);
    QCoreApplication::sendEvent(target, &event);
}

struct TTypedText {
    const char *name;
    std::vector<TInput> inputs; // sent one after the other to whatever has the keyboard
    const char *cell;           // what the cell holds after Enter
};

const TTypedText kTypedTexts[] = {
    {"letters", {{TInput::Key, "a"}, {TInput::Key, "b"}}, "ab"},
    {"a character outside the BMP first", {{TInput::Key, "𠮷"}, {TInput::Key, "野"}}, "𠮷野"},
    {"an emoji first", {{TInput::Key, "👍"}}, "👍"},
    {"an emoji with a skin tone", {{TInput::Key, "👍🏽"}}, "👍🏽"},
    {"an emoji sequence with joiners", {{TInput::Key, "👩‍💻"}}, "👩‍💻"},
    {"a combining mark on its own key", {{TInput::Key, "e"}, {TInput::Key, "\u0301"}}, "e\u0301"},
    {"a combining mark first", {{TInput::Key, "\u3099"}, {TInput::Key, "か"}}, "\u3099か"},
    {"a letter with its mark in one key", {{TInput::Key, "e\u0301"}}, "e\u0301"},
    {"an input-method commit on a closed cell", {{TInput::Commit, "国道"}}, "国道"},
    {"a commit outside the BMP on a closed cell", {{TInput::Commit, "𠮷"}}, "𠮷"},
    {"composition then commit", {{TInput::Preedit, "こくどう"}, {TInput::Commit, "国道"}}, "国道"},
    {"a key then a commit", {{TInput::Key, "R"}, {TInput::Commit, "国道"}, {TInput::Key, "9"}}, "R国道9"},
};

} // namespace

TEST_F(XmlEditForm, EveryTypedOrCommittedCharacterReachesTheCell)
{
    open();
    TQXmlEditGrid *grid = form->TGrdSt;
    const QModelIndex cell = form->Model()->index(0, 1);
    for (const TTypedText &c : kTypedTexts) {
        SCOPED_TRACE(c.name);
        grid->SelectCell(cell);
        grid->setFocus();
        QApplication::processEvents();
        for (const TInput &input : c.inputs)
            sendInput(input);
        ASSERT_TRUE(grid->IsEditing());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        EXPECT_FALSE(grid->IsEditing());
        EXPECT_EQ(form->Model()->data(cell).toString(), QString::fromUtf8(c.cell));
    }
    // Keys that type nothing open no editor.
    grid->SelectCell(cell);
    grid->setFocus();
    for (const char *control : {"\t", "\r", "\x1b", "\x7f", "\b"}) {
        QTest::sendKeyEvent(QTest::Press, grid, Qt::Key_unknown, QString::fromLatin1(control), Qt::NoModifier);
        EXPECT_FALSE(grid->IsEditing()) << int(control[0]);
    }
    EXPECT_TRUE(TQXmlEditGrid::IsTypedText(QStringLiteral("👍")));
    EXPECT_FALSE(TQXmlEditGrid::IsTypedText(QString()));
}

TEST_F(XmlEditForm, SaveTakesTheOpenCellClearsTheChangedMarkAndSaysSaved)
{
    open();
    TQXmlEditGrid *grid = form->TGrdSt;
    messages->answerYes = true;
    EXPECT_TRUE(form->TButSave->isEnabled());
    EXPECT_FALSE(form->TLblModified->isVisibleTo(form.get()));

    // A typed text in an open cell is a change before the cell is left.
    grid->SelectCell(form->Model()->index(0, 1));
    grid->setFocus();
    QTest::keyClicks(grid, QStringLiteral("Route"));
    ASSERT_TRUE(grid->IsEditing());
    EXPECT_FALSE(form->IsModified());
    EXPECT_TRUE(form->HasUnsavedChanges());
    EXPECT_TRUE(form->TLblModified->isVisibleTo(form.get()));
    EXPECT_TRUE(form->TButSave->isEnabled());
    // Typing the old text back is no change.
    auto *edit = qobject_cast<QLineEdit *>(grid->indexWidget(grid->SelectedCell()));
    ASSERT_TRUE(edit);
    const QString old = form->Model()->data(grid->SelectedCell(), Qt::EditRole).toString();
    edit->selectAll();
    typeCharacters(edit, old);
    EXPECT_FALSE(form->HasUnsavedChanges());
    EXPECT_FALSE(form->TLblModified->isVisibleTo(form.get()));
    edit->selectAll();
    typeCharacters(edit, QStringLiteral("Route 𠮷"));
    EXPECT_TRUE(form->TLblModified->isVisibleTo(form.get()));

    messages->shown.clear();
    QTest::mouseClick(form->TButSave, Qt::LeftButton);
    EXPECT_EQ(onDisk("site/ledger/road/@name"), QStringLiteral("Route 𠮷"));
    EXPECT_FALSE(form->HasUnsavedChanges());
    EXPECT_FALSE(form->TLblModified->isVisibleTo(form.get()));
    EXPECT_EQ(form->TSbarMain->currentMessage(), QStringLiteral("保存しました。"));
    EXPECT_EQ(messages->Messages(), (QStringList{"保存しますか?", "保存が完了しました。"}));
}
