// The table editor driven through the test input method by random sequences of what a person does
// while composing Japanese (typing romaji, converting, committing, cancelling, clicking another
// cell, Tab, Return, a tab change, 保存, 終了 with either answer, another window taking the
// keyboard), under each of the input method's ways of delivering the word. A small model of the
// cells says what each cell and the saved file must hold: every composed word lands once, in the
// cell it was typed in.
// KORVEL_COMPOSE_SEED replays a run, KORVEL_COMPOSE_ROUNDS sets its number of sequences.
#include "ComposeRounds.h"
#include "XmlEditTypingFixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <map>
#include <random>

using namespace korvel::test;

namespace {

// The cells the sequences type into: a line and an editable list.
struct TCell {
    int row, column;
    const char *xpath;
};
const TCell kCells[] = {{0, 1, "site/ledger/road/@name"}, {1, 1, "site/ledger/road/@kind"}};

// What the cells hold after each step, as a person expects it.
struct TModel {
    std::map<QString, QString> document; // committed values by cell
    std::map<QString, QString> saved;    // what the file holds
    QString edited;                      // the cell whose editor is open, or empty
    QString editorText;                  // the text of that editor
    QString composing;                   // the word the input method shows, or empty
    bool fresh = false;                  // the editor was opened by the word being composed

    // Leaving the cell: the word being composed goes into its editor, the editor's text into
    // its cell.
    void Leave()
    {
        editorText += composing;
        composing.clear();
        if (!edited.isEmpty())
            document[edited] = editorText;
        edited.clear();
        editorText.clear();
        fresh = false;
    }
};

class XmlEditModelTyping : public XmlEditTypingFixture {
protected:
    void open() { openOn(kCells[0].row, kCells[0].column); }
    // The tracked cell that is selected, or empty.
    QString selected() const
    {
        const QModelIndex at = form->TGrdSt->SelectedCell();
        for (const TCell &c : kCells)
            if (at.isValid() && at.row() == c.row && at.column() == c.column)
                return QString::fromLatin1(c.xpath);
        return QString();
    }
    // One random sequence of actions, then the saved file checked against the model.
    void runSequence(std::mt19937_64 &random, QStringList &log);
};

void XmlEditModelTyping::runSequence(std::mt19937_64 &random, QStringList &log)
{
    TModel model;
    for (const TCell &c : kCells) {
        const QString xpath = QString::fromLatin1(c.xpath);
        model.document[xpath] = model.saved[xpath] = inDocument(xpath);
    }
    const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    bool open = true;
    for (int step = 0; step < 14 && open; ++step) {
        enum { Type, Commit, Cancel, Click, Tab, Return, TabChange, Save, ExitNo, ExitYes, OtherWindow, Count };
        const int action = pick(Count);
        const QString at = selected();
        switch (action) {
        case Type: {
            // A new word starts on a closed tracked cell or in the open editor.
            if (!model.composing.isEmpty() || (model.edited.isEmpty() && at.isEmpty()))
                continue;
            const TComposedWord &word = kComposedWords[pick(int(std::size(kComposedWords)))];
            log << QStringLiteral("type %1").arg(QString::fromUtf8(word.keys));
            if (model.edited.isEmpty()) {
                model.edited = at; // the typed word replaces the cell's text
                model.editorText.clear();
                model.fresh = true;
            }
            TypeKeys(QString::fromUtf8(word.keys));
            model.composing = QString::fromUtf8(word.shown);
            break;
        }
        case Commit:
            if (model.composing.isEmpty())
                continue;
            log << QStringLiteral("commit (Enter)");
            TypeKeys(QStringLiteral("{Enter}"));
            model.editorText += model.composing;
            model.composing.clear();
            model.fresh = false;
            break;
        case Cancel:
            if (model.composing.isEmpty())
                continue;
            log << QStringLiteral("cancel (Escape)");
            TypeKeys(QStringLiteral("{Esc}"));
            model.composing.clear();
            // Cancelling the word that opened the editor closes it: the cell keeps its value.
            if (model.fresh) {
                model.edited.clear();
                model.editorText.clear();
                model.fresh = false;
            }
            break;
        case Click: {
            const TCell &c = kCells[pick(int(std::size(kCells)))];
            if (QString::fromLatin1(c.xpath) == model.edited)
                continue; // a click on the open editor is the editor's own
            log << QStringLiteral("click %1").arg(QString::fromLatin1(c.xpath));
            const QModelIndex index = form->Model()->index(c.row, c.column);
            QTest::mouseClick(form->TGrdSt->viewport(), Qt::LeftButton, {}, form->TGrdSt->visualRect(index).center());
            model.Leave();
            break;
        }
        case Tab:
            log << QStringLiteral("Tab");
            TypeKeys(QStringLiteral("{Tab}"));
            // While composing, the input method keeps the key.
            if (model.composing.isEmpty())
                model.Leave();
            break;
        case Return:
            // Return ends a line cell's editor.
            if (!model.composing.isEmpty() || model.edited != QLatin1String(kCells[0].xpath))
                continue;
            log << QStringLiteral("Return");
            TypeKeys(QStringLiteral("{Enter}"));
            model.Leave();
            break;
        case TabChange:
            log << QStringLiteral("tab change");
            form->TTubMain->setCurrentIndex(2);
            form->TTubMain->setCurrentIndex(0);
            model.Leave();
            break;
        case Save:
            log << QStringLiteral("保存");
            messages->answerYes = true;
            QTest::mouseClick(form->TButSave, Qt::LeftButton);
            model.Leave();
            model.saved = model.document;
            break;
        case ExitNo:
        case ExitYes:
            log << (action == ExitYes ? QStringLiteral("終了, はい") : QStringLiteral("終了, いいえ"));
            messages->answerYes = action == ExitYes;
            form->TButCancel->click();
            model.Leave();
            QApplication::processEvents();
            if (action == ExitNo && model.document != model.saved) {
                EXPECT_TRUE(form->isVisible()) << "終了 answered いいえ closed a changed window after "
                                                << log.join(u", ").toStdString();
            }
            open = form->isVisible();
            break;

        case OtherWindow:
            // Another application's window takes the keyboard and gives it back: the input
            // method either composes on or has delivered the word into its cell.
            log << QStringLiteral("another window");
            AnotherWindowTakesTheFocus(form.get());
            QApplication::processEvents();
            if (!model.composing.isEmpty() && KanaPreedit().isEmpty()) {
                model.editorText += model.composing;
                model.composing.clear();
                model.fresh = false;
            }
            // An editor that had the keyboard is ended by its window losing it (as Qt's views do).
            if (model.composing.isEmpty() && !form->TGrdSt->IsEditing())
                model.Leave();
            break;
        }
        QApplication::processEvents();
        if (!open)
            break;
        // Every cell that is not being edited holds what the model says.
        for (const auto &[xpath, value] : model.document) {
            if (xpath != model.edited) {
                ASSERT_EQ(inDocument(xpath), value) << xpath.toStdString() << " after " << log.join(u", ").toStdString();
            }
        }
    }
    if (open) {
        log << QStringLiteral("保存 (end)");
        messages->answerYes = true;
        QTest::mouseClick(form->TButSave, Qt::LeftButton);
        QApplication::processEvents();
        model.Leave();
        model.saved = model.document;
    }
    form.reset();
    for (const auto &[xpath, value] : model.saved)
        EXPECT_EQ(onDisk(xpath), value) << xpath.toStdString() << " after " << log.join(u", ").toStdString();
}

} // namespace

TEST_F(XmlEditModelTyping, EveryComposedWordIsSavedOnceInItsOwnCell)
{
    RunComposeRounds(40, [this](std::mt19937_64 &random, QStringList &log) {
        open();
        runSequence(random, log);
    });
}

int main(int argc, char **argv)
{
    UseKanaInputMethod();
    return korvel::test::runGuiTests<TApplication>(argc, argv);
}
