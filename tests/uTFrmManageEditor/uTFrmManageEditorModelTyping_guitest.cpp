// The management-information editor driven through the test input method by random sequences of
// what a person does while composing Japanese (typing romaji, converting, committing, cancelling,
// clicking another row, Tab, Return, a contents tab, the text dialog, 保存, 終了 with either
// answer, another window taking the keyboard), under each of the input method's ways of
// delivering the word. A small model of the cells says what each cell and the saved site must
// hold: every composed word lands once, in the cell it was typed in. KORVEL_COMPOSE_SEED replays a run, KORVEL_COMPOSE_ROUNDS sets its
// number of sequences.
#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "ComposeRounds.h"
#include "../forms/FormsTestSupport.h"
#include "KanaInputMethod.h"
#include "ManageEditorTypingFixture.h"
#include "uTFrmManageDialogs.h"
#include "uTFrmManageEditor.h"
#include "uTQManageGridModel.h"

using namespace korvel::test;

namespace {

// The cells (one line each) the sequences type into: two rows, two fields.
struct TCell {
    const char *row;
    const char *field;
};
const TCell kCells[] = {{"item:13", "図面名"}, {"item:13", "ライフサイクル"}, {"item:11", "ライフサイクル"}};

QString nameOf(const TCell &c)
{
    return QString::fromLatin1(c.row) + QLatin1Char('/') + QString::fromUtf8(c.field);
}

// What the cells hold after each step, as a person expects it.
struct TModel {
    std::map<QString, QString> document; // committed values by cell
    std::map<QString, QString> saved;    // what the site's files hold
    QString edited;                      // the cell whose editor is open, or empty
    QString editorText;                  // the text of that editor
    QString composing;                   // the word the input method shows, or empty

    void Leave()
    {
        editorText += composing;
        composing.clear();
        if (!edited.isEmpty())
            document[edited] = editorText;
        edited.clear();
        editorText.clear();
    }
};

class ManageEditorModelTyping : public ManageEditorTypingFixture {
protected:
    void open()
    {
        ASSERT_TRUE(freshSite());
        reopen();
        editor->TDbGrdList->setFocus();
        editor->TDbGrdList->setCurrentIndex(cell(nameOf(kCells[0])));
        QApplication::processEvents();
    }
    void reopen()
    {
        openEditor();
        QApplication::processEvents();
    }
    const TCell *find(const QString &name) const
    {
        for (const TCell &c : kCells)
            if (nameOf(c) == name)
                return &c;
        return nullptr;
    }
    QModelIndex source(const QString &name) const
    {
        const TCell *c = find(name);
        int row = -1;
        for (int r = 0; c && r < model()->rowCount(); ++r)
            if (model()->RowKey(r) == QLatin1String(c->row))
                row = r;
        return c ? model()->index(row, model()->CaptionIndex(QString::fromUtf8(c->field))) : QModelIndex();
    }
    QModelIndex cell(const QString &name) const { return editor->MainPane()->filter->mapFromSource(source(name)); }
    QString value(const QString &name) const { return source(name).data(Qt::EditRole).toString(); }
    // The tracked cell that is current, or empty.
    QString current() const
    {
        const QModelIndex at = editor->TDbGrdList->currentIndex();
        for (const TCell &c : kCells)
            if (at.isValid() && cell(nameOf(c)) == at)
                return nameOf(c);
        return QString();
    }
    void runSequence(std::mt19937_64 &random, QStringList &log);
};

void ManageEditorModelTyping::runSequence(std::mt19937_64 &random, QStringList &log)
{
    TModel m;
    for (const TCell &c : kCells) {
        ASSERT_TRUE(cell(nameOf(c)).isValid()) << nameOf(c).toStdString();
        m.document[nameOf(c)] = m.saved[nameOf(c)] = value(nameOf(c));
    }
    const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    const auto trace = [&log] { return " after " + log.join(u", ").toStdString(); };
    // A text dialog nobody asked for would take a word that a cell lost: it is named and closed.
    QStringList strayDialogs;
    std::function<void(TTFrmManageTextDialog *)> inDialog;
    QTimer dialogs;
    QObject::connect(&dialogs, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<TTFrmManageTextDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("korvelTestSeen").toBool())
            return;
        dialog->setProperty("korvelTestSeen", true);
        if (!inDialog) {
            strayDialogs << dialog->Text();
            dialog->reject();
            return;
        }
        QApplication::setActiveWindow(dialog);
        dialog->TMemo->setFocus();
        QApplication::processEvents();
        inDialog(dialog);
    });
    dialogs.start(0);
    bool open = true;
    for (int step = 0; step < 14 && open; ++step) {
        enum { Type, Commit, Cancel, Click, Tab, Return, Contents, Dialog, Save, ExitNo, ExitYes, OtherWindow, Count };
        const int action = pick(Count);
        const QString at = current();
        switch (action) {
        case Type: {
            if (!m.composing.isEmpty() || (m.edited.isEmpty() && at.isEmpty()))
                continue;
            const TComposedWord &word = kComposedWords[pick(int(std::size(kComposedWords)))];
            log << QStringLiteral("type %1").arg(QString::fromUtf8(word.keys));
            if (m.edited.isEmpty()) {
                m.edited = at; // the typed word goes after the cell's text
                m.editorText = m.document[at];
            }
            TypeKeys(QString::fromUtf8(word.keys));
            m.composing = QString::fromUtf8(word.shown);
            break;
        }
        case Commit:
            if (m.composing.isEmpty())
                continue;
            log << QStringLiteral("commit (Enter)");
            TypeKeys(QStringLiteral("{Enter}"));
            m.editorText += m.composing;
            m.composing.clear();
            break;
        case Cancel:
            if (m.composing.isEmpty())
                continue;
            log << QStringLiteral("cancel (Escape)");
            TypeKeys(QStringLiteral("{Esc}"));
            m.composing.clear();
            break;
        case Click: {
            const QString key = nameOf(kCells[pick(int(std::size(kCells)))]);
            if (key == m.edited)
                continue; // a click on the open editor is the editor's own
            log << QStringLiteral("click %1").arg(key);
            QTest::mouseClick(editor->TDbGrdList->viewport(), Qt::LeftButton, {},
                              editor->TDbGrdList->visualRect(cell(key)).center());
            m.Leave();
            break;
        }
        case Tab:
            log << QStringLiteral("Tab");
            TypeKeys(QStringLiteral("{Tab}"));
            if (m.composing.isEmpty())
                m.Leave();
            break;
        case Return:
            if (!m.composing.isEmpty() || m.edited.isEmpty())
                continue;
            log << QStringLiteral("Return");
            TypeKeys(QStringLiteral("{Enter}"));
            m.Leave();
            break;
        case Contents: {
            // Another contents tab and back; the grid is filled anew.
            log << QStringLiteral("contents tab");
            const int shown = editor->TTubContents->currentIndex();
            editor->TTubContents->setCurrentIndex(shown == 0 ? 1 : 0);
            QApplication::processEvents();
            editor->TTubContents->setCurrentIndex(shown);
            m.Leave();
            break;
        }
        case Dialog: {
            // The text dialog on the current cell: a word typed in it (committed or not) and the
            // dialog closed one of three ways. The word goes before the text (the cursor starts
            // there).
            if (at.isEmpty())
                continue;
            const TComposedWord &word = kComposedWords[pick(int(std::size(kComposedWords)))];
            const bool commit = pick(2) == 0;
            const int way = pick(3);
            static const char *const ways[] = {"closed", "Escape", "OK"};
            log << QStringLiteral("text dialog: %1%2, %3")
                       .arg(QString::fromUtf8(word.keys), commit ? QStringLiteral("{Enter}") : QString(),
                            QString::fromLatin1(ways[way]));
            m.Leave();
            inDialog = [&](TTFrmManageTextDialog *dialog) {
                TypeKeys(QString::fromUtf8(word.keys) + (commit ? QStringLiteral("{Enter}") : QString()));
                if (way == 0)
                    dialog->close();
                else if (way == 1)
                    dialog->reject();
                else
                    dialog->accept();
            };
            editor->ActionEditGridItem->trigger();
            inDialog = nullptr;
            QApplication::setActiveWindow(editor.get());
            editor->TDbGrdList->setFocus();
            m.document[at] = QString::fromUtf8(word.shown) + m.document[at];
            break;
        }
        case Save:
            log << QStringLiteral("保存");
            editor->ActionSaveData->trigger();
            m.Leave();
            m.saved = m.document;
            break;
        case ExitNo:
        case ExitYes:
            // Asked whether to save a change: はい saves and closes, いいえ closes without saving.
            log << (action == ExitYes ? QStringLiteral("終了, はい") : QStringLiteral("終了, いいえ"));
            messages->answerYes = action == ExitYes;
            editor->ActionExit->trigger();
            m.Leave();
            if (action == ExitYes)
                m.saved = m.document;
            open = false;
            break;

        case OtherWindow:
            // Another application's window takes the keyboard and gives it back: the input
            // method either composes on or has delivered the word into its cell.
            log << QStringLiteral("another window");
            AnotherWindowTakesTheFocus(editor.get());
            QApplication::processEvents();
            if (!m.composing.isEmpty() && KanaPreedit().isEmpty()) {
                m.editorText += m.composing;
                m.composing.clear();
            }
            // An editor that had the keyboard is ended by its window losing it (as Qt's views do).
            if (const QModelIndex at = editor->TDbGrdList->currentIndex();
                m.composing.isEmpty() && !(at.isValid() && editor->TDbGrdList->indexWidget(at)))
                m.Leave();
            break;
        }
        QApplication::processEvents();
        if (!open)
            break;
        for (const auto &[key, held] : m.document) {
            if (key != m.edited) {
                ASSERT_EQ(value(key), held) << key.toStdString() << trace();
            }
        }
    }
    dialogs.stop();
    EXPECT_TRUE(strayDialogs.isEmpty()) << strayDialogs.join(u'|').toStdString() << trace();
    if (open) {
        log << QStringLiteral("保存 (end)");
        editor->ActionSaveData->trigger();
        QApplication::processEvents();
        m.Leave();
        m.saved = m.document;
    }
    EXPECT_FALSE(editor->isVisible() && open == false) << "終了 left the window open" << trace();
    editor.reset();
    reopen();
    for (const auto &[key, held] : m.saved)
        EXPECT_EQ(value(key), held) << key.toStdString() << " in the saved site" << trace();
}

} // namespace

TEST_F(ManageEditorModelTyping, EveryComposedWordIsSavedOnceInItsOwnCell)
{
    messages->answerYes = true;
    RunComposeRounds(20, [this](std::mt19937_64 &random, QStringList &log) {
        open();
        runSequence(random, log);
    });
}

int main(int argc, char **argv)
{
    UseKanaInputMethod();
    return korvel::test::runGuiTests<TApplication>(argc, argv);
}
