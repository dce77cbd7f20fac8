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
#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>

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

    // A year-and-month cell opens on its stored month and writes yyyy/M.
    form->TGrdSt->SelectCell(model->index(1, 3));
    pressKey(form->TGrdSt, Qt::Key_Return);
    auto *date = form->TGrdSt->findChild<QDateEdit *>(QStringLiteral("TDatePicGridEdit"));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->date(), QDate(2004, 7, 1));
    date->setDate(QDate(2005, 8, 20));
    pressKey(date, Qt::Key_Return);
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

KORVEL_GUITEST_MAIN()

// A save onto a full disk: the old document stays, the change stays unsaved, and the message
// names the file and says the space ran out (never "saved").
TEST_F(XmlEditForm, ASaveOntoAFullDiskShowsWhyAndKeepsTheDocument)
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
