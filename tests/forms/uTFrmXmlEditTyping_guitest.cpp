// The table editor typed through a Japanese input method that keeps its composition in its own
// state (tests/support/kanaim), as the desktop's does: words composed on closed cells arrive whole,
// and every way out of a cell takes a word still being composed.
#include "XmlEditTypingFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <functional>
#include <vector>

using namespace korvel::test;

namespace {

using XmlEditTyping = XmlEditTypingFixture;

// Cells of the first tab: a line, a memo, an editable list.
struct TCell {
    const char *name;
    int row, column;
    const char *xpath;
};
const TCell kCells[] = {
    {"line", 0, 1, "site/ledger/road/@name"},
    {"memo", 2, 1, "site/ledger/road/note"},
    {"list", 1, 1, "site/ledger/road/@kind"},
};

// Keys typed on the closed cell and the word they make: the shared words, and one taken back
// with a key and typed on.
const std::vector<TKanaWord> kWords = [] {
    std::vector<TKanaWord> words(std::begin(kKanaWords), std::end(kKanaWords));
    words.push_back({"taken back and typed on", "tesa{BS}suto{Enter}", "てすと"});
    return words;
}();

} // namespace

TEST_F(XmlEditTyping, AWordComposedOnAClosedCellArrivesWholeWithItsFirstKey)
{
    for (const TCell &cell : kCells) {
        for (const TKanaWord &word : kWords) {
            SCOPED_TRACE(std::string(cell.name) + " / " + word.name);
            openOn(cell.row, cell.column);
            TypeKeys(QString::fromUtf8(word.keys));
            ASSERT_TRUE(form->TGrdSt->IsEditing());
            // More typed after the word goes after it, into the editor, which has the keyboard.
            TypeKeys(QStringLiteral("9"));
            ASSERT_TRUE(form->CommitEdit());
            EXPECT_EQ(inDocument(cell.xpath), QString::fromUtf8(word.word) + QStringLiteral("9"));
        }
    }
}

namespace {

// Ways out of a cell while a word is still being composed in it; `saves` answers every question
// with Yes and expects the word saved, else every question is answered No.
struct TWayOut {
    const char *name;
    std::function<void(TTFrmXmlEdit &, RecordingMessages &)> press;
    bool saves;
};
const TWayOut kWaysOut[] = {
    {"save button", [](TTFrmXmlEdit &f, RecordingMessages &) { QTest::mouseClick(f.TButSave, Qt::LeftButton); }, true},
    {"exit answered No, then the save button",
     [](TTFrmXmlEdit &f, RecordingMessages &m) {
         m.answerYes = false;
         f.TButCancel->click();
         m.answerYes = true;
         QTest::mouseClick(f.TButSave, Qt::LeftButton);
         m.shown.removeFirst();
     },
     true},
    {"tab change, then the save button",
     [](TTFrmXmlEdit &f, RecordingMessages &) {
         f.TTubMain->setCurrentIndex(2);
         QTest::mouseClick(f.TButSave, Qt::LeftButton);
     },
     true},
    {"Alt+S",
     [](TTFrmXmlEdit &f, RecordingMessages &) {
         QTest::keyClick(f.windowHandle(), Qt::Key_S, Qt::AltModifier);
         // A mnemonic clicks after a short press animation.
         QElapsedTimer bound;
         bound.start();
         while (f.TButSave->isDown() && bound.elapsed() < 60000)
             QApplication::processEvents(QEventLoop::AllEvents, 50);
     },
     true},
    {"exit button", [](TTFrmXmlEdit &f, RecordingMessages &) { f.TButCancel->click(); }, false},
    {"window close", [](TTFrmXmlEdit &f, RecordingMessages &) { f.close(); }, false},
    {"tab change", [](TTFrmXmlEdit &f, RecordingMessages &) { f.TTubMain->setCurrentIndex(2); }, false},
};

} // namespace

TEST_F(XmlEditTyping, EveryWayOutCommitsTheCompositionIntoTheCellOnce)
{
    for (const TKanaResetMode &mode : kKanaResetModes)
    for (const bool openedByComposition : {true, false}) {
        for (const TWayOut &way : kWaysOut) {
            SCOPED_TRACE(std::string(mode.name) + " / " + way.name
                         + (openedByComposition ? " / opened by the composition" : " / opened by Enter"));
            SetKanaDelivery(mode.delivery);
            openOn(0, 1);
            const QString before = inDocument("site/ledger/road/@name");
            if (!openedByComposition) {
                ASSERT_NO_FATAL_FAILURE(openEditorAtEnd());
            }
            TypeKeys(QStringLiteral("aoki"));
            ASSERT_TRUE(form->TGrdSt->IsEditing());
            EXPECT_TRUE(form->HasUnsavedChanges()); // a word being composed is a change
            messages->answerYes = way.saves;
            way.press(*form, *messages);
            QApplication::processEvents();
            const QString expected = (openedByComposition ? QString() : before) + QStringLiteral("あおき");
            EXPECT_FALSE(form->TGrdSt->IsEditing());
            EXPECT_EQ(inDocument("site/ledger/road/@name"), expected);
            if (way.saves) {
                EXPECT_EQ(messages->Messages(), (QStringList{"保存しますか?", "保存が完了しました。"}));
                EXPECT_EQ(onDisk("site/ledger/road/@name"), expected);
            }
            // Nothing stays composing that could come a second time.
            TypeKeys(QStringLiteral("{Enter}"));
            EXPECT_EQ(inDocument("site/ledger/road/@name"), expected);
        }
    }
}

TEST_F(XmlEditTyping, AComposedWordThatIsNoDateIsRefusedNamedAndNothingSaved)
{
    // 供用開始日 holds a date; a word composed there and saved is named and saves nothing, and
    // the editor keeps the word for correction.
    openOn(1, 2);
    const QString held = inDocument("site/ledger/road/@opened");
    const QByteArray file = readFile(workInfo);
    TypeKeys(QStringLiteral("aoki"));
    messages->answerYes = true;
    QTest::mouseClick(form->TButSave, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(messages->Messages().size(), 1);
    EXPECT_TRUE(messages->Messages().at(0).startsWith(QStringLiteral("「あおき」は日付として正しくありません。")))
        << messages->Messages().at(0).toStdString();
    EXPECT_EQ(readFile(workInfo), file);
    EXPECT_EQ(inDocument("site/ledger/road/@opened"), held);
    ASSERT_TRUE(form->TGrdSt->IsEditing());
    auto *line = qobject_cast<QLineEdit *>(form->TGrdSt->indexWidget(form->TGrdSt->SelectedCell()));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), QStringLiteral("あおき"));
}

TEST_F(XmlEditTyping, AClickOnAnotherCellLeavesTheComposedWordInItsOwnCell)
{
    // The word goes into the cell it was typed in; the clicked cell keeps its value and is the
    // one the next Enter opens.
    for (const TKanaResetMode &mode : kKanaResetModes) {
        for (const bool converted : {false, true}) {
            SCOPED_TRACE(std::string(mode.name) + (converted ? " / converted" : " / kana"));
            SetKanaDelivery(mode.delivery);
            openOn(0, 1);
            const QString kind = inDocument("site/ledger/road/@kind");
            TypeKeys(converted ? QStringLiteral("yamada{Space}") : QStringLiteral("yamada"));
            const QString word = converted ? QStringLiteral("山田") : QStringLiteral("やまだ");
            const QModelIndex other = form->Model()->index(1, 1);
            QTest::mouseClick(form->TGrdSt->viewport(), Qt::LeftButton, {}, form->TGrdSt->visualRect(other).center());
            QApplication::processEvents();
            EXPECT_EQ(inDocument("site/ledger/road/@name"), word);
            EXPECT_EQ(inDocument("site/ledger/road/@kind"), kind);
            EXPECT_EQ(form->TGrdSt->SelectedCell(), other);
            EXPECT_FALSE(form->TGrdSt->IsEditing());
            TypeKeys(QStringLiteral("{Enter}"));
            EXPECT_TRUE(form->TGrdSt->IsEditing());
            EXPECT_EQ(form->TGrdSt->SelectedCell(), other);
            EXPECT_TRUE(form->TGrdSt->indexWidget(other));
            messages->answerYes = true;
            QTest::mouseClick(form->TButSave, Qt::LeftButton);
            QApplication::processEvents();
            EXPECT_EQ(onDisk("site/ledger/road/@name"), word);
            EXPECT_EQ(onDisk("site/ledger/road/@kind"), kind);
        }
    }
}

TEST_F(XmlEditTyping, EscapeCancelsTheWordAndAnotherWindowLeavesItComposed)
{
    // Escape takes back the word being composed, whatever the input method still holds; a word
    // composed while another window takes the keyboard stays the cell's, once.
    for (const TKanaResetMode &mode : kKanaResetModes) {
        for (const bool openedByComposition : {true, false}) {
            for (const bool escape : {true, false}) {
                SCOPED_TRACE(std::string(mode.name) + (openedByComposition ? " / opened by the composition" : " / opened by Enter")
                             + (escape ? " / Escape" : " / another window"));
                SetKanaDelivery(mode.delivery);
                openOn(0, 1);
                const QString before = inDocument("site/ledger/road/@name");
                if (!openedByComposition) {
                    ASSERT_NO_FATAL_FAILURE(openEditorAtEnd());
                }
                TypeKeys(QStringLiteral("aoki"));
                if (escape) {
                    TypeKeys(QStringLiteral("{Esc}"));
                    QApplication::processEvents();
                    // More typed goes where the keyboard is now.
                    TypeKeys(QStringLiteral("9"));
                } else {
                    AnotherWindowTakesTheFocus(form.get());
                }
                QApplication::processEvents();
                ASSERT_TRUE(form->CommitEdit());
                QApplication::processEvents();
                const QString kept = openedByComposition ? QString() : before;
                const QString expected = escape ? kept + QStringLiteral("9") : kept + QStringLiteral("あおき");
                EXPECT_EQ(inDocument("site/ledger/road/@name"), expected);
                EXPECT_EQ(inDocument("site/ledger/road/@kind"), QStringLiteral("一般国道"));
            }
        }
    }
}

TEST_F(XmlEditTyping, AWordCancelledInAnOpenEditorStaysOutWhateverComesNext)
{
    // A word committed, a second one cancelled with Escape; the person then clicks another cell
    // or 保存. An input method that kept a copy of the cancelled word commits it at that focus
    // change: it goes nowhere.
    for (const TKanaResetMode &mode : kKanaResetModes) {
        for (const bool save : {false, true}) {
            SCOPED_TRACE(std::string(mode.name) + (save ? " / save button" : " / click on another cell"));
            SetKanaDelivery(mode.delivery);
            openOn(0, 1);
            TypeKeys(QStringLiteral("aoki{Enter}"));
            QApplication::processEvents();
            TypeKeys(QStringLiteral("kanri{Esc}"));
            QApplication::processEvents();
            messages->answerYes = true;
            // Clicked through the window, as the desktop delivers a click (the window sees it
            // before the widget under it takes the focus).
            const QPoint at = save ? form->TButSave->mapTo(form.get(), form->TButSave->rect().center())
                                   : form->TGrdSt->viewport()->mapTo(
                                         form.get(), form->TGrdSt->visualRect(form->Model()->index(1, 1)).center());
            QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, at);
            QApplication::processEvents();
            ASSERT_TRUE(form->CommitEdit());
            EXPECT_EQ(inDocument("site/ledger/road/@name"), QStringLiteral("あおき"));
            EXPECT_EQ(inDocument("site/ledger/road/@kind"), QStringLiteral("一般国道"));
        }
    }
}

int main(int argc, char **argv)
{
    UseKanaInputMethod();
    return korvel::test::runGuiTests<TApplication>(argc, argv);
}
