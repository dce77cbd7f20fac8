// The management-information editor typed through a Japanese input method that keeps its
// composition in its own state (tests/support/kanaim), as the desktop's does: words composed on
// closed cells arrive whole, every way out of a cell takes a word still being composed, and text
// typed on a cell of several lines goes into one text dialog in the order typed.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "../forms/FormsTestSupport.h"
#include "KanaInputMethod.h"
#include "ManageEditorTypingFixture.h"
#include "uTFrmManageDialogs.h"
#include "uTFrmManageEditor.h"
#include "uTQManageGridModel.h"
#include "uTQManageTreeWidget.h"

using namespace korvel::test;

namespace {

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

class ManageEditorTyping : public ManageEditorTypingFixture {
protected:
    // A fresh window on a fresh copy of the site, active, with the cell current and the keyboard
    // on the grid (the cell is closed).
    void openOn(const QString &rowKey, const char *caption, const char *contents = nullptr)
    {
        ASSERT_TRUE(freshSite());
        openEditor();
        if (contents) {
            for (int i = 0; i < editor->TTubContents->count(); ++i)
                if (editor->TTubContents->tabData(i).toString() == u(contents))
                    editor->TTubContents->setCurrentIndex(i);
        }
        QApplication::processEvents();
        messages->shown.clear();
        row = -1;
        for (int r = 0; r < model()->rowCount(); ++r)
            if (model()->RowKey(r) == rowKey)
                row = r;
        col = model()->CaptionIndex(u(caption));
        if (col < 0)
            col = model()->FieldIndex(QString::fromLatin1(caption));
        ASSERT_GE(row, 0);
        ASSERT_GE(col, 0);
        editor->TDbGrdList->setFocus();
        editor->TDbGrdList->setCurrentIndex(cell());
        QApplication::processEvents();
        ASSERT_FALSE(editor->TDbGrdList->indexWidget(cell()));
    }
    // Clicks the main tool bar's button of `action`.
    void clickToolButton(QAction *action)
    {
        auto *button = qobject_cast<QToolButton *>(editor->TActTlBrMain->widgetForAction(action));
        ASSERT_TRUE(button);
        button->click();
    }
    QModelIndex cell() const { return editor->MainPane()->filter->mapFromSource(model()->index(row, col)); }
    QString value() const { return model()->index(row, col).data(Qt::EditRole).toString(); }
    QString siteFiles() const
    {
        return QString::fromUtf8(readFile(site + "/SITE.XML") + readFile(site + "/WORKINFO.XML"));
    }

    int row = -1;
    int col = -1;
};

// Names and closes unanswered every text dialog that comes up while it lives: a dialog there takes
// a word the cell lost.
struct TRefusedTextDialogs {
    QStringList texts;
    QTimer timer;
    TRefusedTextDialogs()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *dialog = qobject_cast<TTFrmManageTextDialog *>(QApplication::activeModalWidget())) {
                texts << dialog->Text();
                dialog->reject();
            }
        });
        timer.start(0);
    }
};

} // namespace

TEST_F(ManageEditorTyping, AWordComposedOnAClosedCellArrivesWholeWithItsFirstKey)
{
    for (const TKanaWord &word : kKanaWords) {
        SCOPED_TRACE(word.name);
        openOn(QStringLiteral("item:13"), "図面名");
        const QString before = value();
        TypeKeys(QString::fromUtf8(word.keys));
        ASSERT_TRUE(editor->TDbGrdList->indexWidget(cell()));
        // More typed after the word goes after it, into the editor, which has the keyboard.
        TypeKeys(QStringLiteral("9{Enter}"));
        QApplication::processEvents();
        EXPECT_EQ(value(), before + QString::fromUtf8(word.word) + QStringLiteral("9"));
    }
}

TEST_F(ManageEditorTyping, EveryWayOutCommitsTheCompositionIntoTheCellOnce)
{
    const struct {
        const char *name;
        std::function<void()> press;
        bool saved; // the file holds the word afterwards
    } ways[] = {
        {"save button", [&] { clickToolButton(editor->ActionSaveData); }, true},
        {"exit button, saved", [&] { clickToolButton(editor->ActionExit); }, true},
        {"window close, saved", [this] { editor->close(); }, true},
        {"tree node", [this] { editor->TTvwLf->setCurrentItem(editor->FindNode({u("施工")})); }, false},
    };
    for (const TKanaResetMode &mode : kKanaResetModes)
    for (const auto &way : ways) {
        SCOPED_TRACE(std::string(mode.name) + " / " + way.name);
        SetKanaDelivery(mode.delivery);
        openOn(QStringLiteral("item:13"), "図面名");
        const QString expected = value() + u("あおき");
        TypeKeys(QStringLiteral("aoki"));
        ASSERT_TRUE(editor->TDbGrdList->indexWidget(cell()));
        EXPECT_TRUE(editor->HasUnsavedChanges()); // a word being composed is a change
        messages->answerYes = true;
        way.press();
        QApplication::processEvents();
        EXPECT_EQ(value(), expected);
        EXPECT_EQ(siteFiles().contains(expected), way.saved);
        if (!editor->isVisible())
            continue;
        // Nothing stays composing that could come a second time.
        TypeKeys(QStringLiteral("{Enter}"));
        QApplication::processEvents();
        EXPECT_EQ(value(), expected);
    }
}

TEST_F(ManageEditorTyping, AComposedWordStaysInItsRowAndFieldOnce)
{
    // Ways that move elsewhere while a word is composed on 図面名 of one row; afterwards the word
    // is in that cell once and nowhere else, and saving writes it so.
    const struct {
        const char *name;
        std::function<void()> move;
    } moves[] = {
        {"click on another row",
         [this] {
             const QModelIndex other = editor->MainPane()->filter->index(cell().row() == 0 ? 1 : 0, cell().column());
             QTest::mouseClick(editor->TDbGrdList->viewport(), Qt::LeftButton, {},
                               editor->TDbGrdList->visualRect(other).center());
         }},
        {"contents tab",
         [this] { editor->TTubContents->setCurrentIndex(editor->TTubContents->currentIndex() == 0 ? 1 : 0); }},
        {"another window takes the focus", [this] { AnotherWindowTakesTheFocus(editor.get()); }},
    };
    for (const TKanaResetMode &mode : kKanaResetModes)
    for (const auto &move : moves) {
        SCOPED_TRACE(std::string(mode.name) + " / " + move.name);
        SetKanaDelivery(mode.delivery);
        openOn(QStringLiteral("item:13"), "図面名");
        const QString expected = value() + u("かんり");
        const QString files = siteFiles();
        TRefusedTextDialogs dialogs;
        TypeKeys(QStringLiteral("kanri"));
        move.move();
        QApplication::processEvents();
        TypeKeys(QStringLiteral("{Enter}"));
        QApplication::processEvents();
        messages->answerYes = true;
        editor->ActionSaveData->trigger();
        QApplication::processEvents();
        const QString saved = siteFiles();
        EXPECT_TRUE(saved.contains(expected)) << saved.toStdString();
        EXPECT_EQ(saved.count(u("かんり")), files.count(u("かんり")) + 1) << saved.toStdString();
        EXPECT_TRUE(dialogs.texts.isEmpty()) << dialogs.texts.join(u'|').toStdString();
    }
}

TEST_F(ManageEditorTyping, EscapeTakesBackTheWordBeingComposed)
{
    // Whatever the input method still holds of the word, Escape takes it back: the cell keeps
    // its value, and what is typed next goes after it.
    for (const TKanaResetMode &mode : kKanaResetModes) {
        SCOPED_TRACE(mode.name);
        SetKanaDelivery(mode.delivery);
        openOn(QStringLiteral("item:13"), "図面名");
        const QString before = value();
        TypeKeys(QStringLiteral("aoki{Esc}"));
        QApplication::processEvents();
        TypeKeys(QStringLiteral("9{Enter}"));
        QApplication::processEvents();
        EXPECT_EQ(value(), before + u("9"));
        messages->answerYes = true;
        editor->ActionSaveData->trigger();
        QApplication::processEvents();
        EXPECT_FALSE(siteFiles().contains(u("あおき")));
    }
}

TEST_F(ManageEditorTyping, SaveIsOfferedWhileAWordIsComposed)
{
    for (const TKanaResetMode &mode : kKanaResetModes) {
        SCOPED_TRACE(mode.name);
        SetKanaDelivery(mode.delivery);
        openOn(QStringLiteral("item:13"), "図面名");
        const QString expected = value() + u("あおき") + u("やまだ");
        TypeKeys(QStringLiteral("aoki"));
        EXPECT_TRUE(editor->ActionSaveData->isEnabled());
        editor->ActionSaveData->trigger();
        QApplication::processEvents();
        EXPECT_FALSE(editor->ActionSaveData->isEnabled());
        editor->TDbGrdList->setFocus();
        TypeKeys(QStringLiteral("yamada"));
        QApplication::processEvents();
        EXPECT_TRUE(editor->ActionSaveData->isEnabled());
        editor->ActionSaveData->trigger();
        QApplication::processEvents();
        EXPECT_EQ(value(), expected);
        EXPECT_TRUE(siteFiles().contains(expected));
    }
}

TEST_F(ManageEditorTyping, ClosingTheTextDialogKeepsTheWordComposedInIt)
{
    const struct {
        const char *name;
        std::function<void(TTFrmManageTextDialog *)> close;
    } closes[] = {
        {"window close", [](TTFrmManageTextDialog *d) { d->close(); }},
        {"Escape", [](TTFrmManageTextDialog *d) { d->reject(); }},
        {"accept", [](TTFrmManageTextDialog *d) { d->accept(); }},
    };
    for (const TKanaResetMode &mode : kKanaResetModes)
    for (const auto &close : closes) {
        SCOPED_TRACE(std::string(mode.name) + " / " + close.name);
        SetKanaDelivery(mode.delivery);
        openOn(QStringLiteral("item:13"), "図面名");
        const QString expected = u("あおき") + value();
        QString held;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<TTFrmManageTextDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->property("korvelTestSeen").toBool())
                return;
            dialog->setProperty("korvelTestSeen", true);
            QApplication::setActiveWindow(dialog);
            dialog->TMemo->setFocus();
            QApplication::processEvents();
            TypeKeys(QStringLiteral("aoki"));
            close.close(dialog);
        });
        timer.start(0);
        editor->ActionEditGridItem->trigger();
        timer.stop();
        QApplication::processEvents();
        EXPECT_EQ(value(), expected);
        // Nothing stays composing that could come a second time.
        QApplication::setActiveWindow(editor.get());
        editor->TDbGrdList->setFocus();
        TypeKeys(QStringLiteral("{Enter}"));
        QApplication::processEvents();
        EXPECT_EQ(value(), expected);
    }
}

TEST_F(ManageEditorTyping, AWordComposedOnACellOfSeveralLinesGoesIntoItOnceOnEveryWayOut)
{
    // The word is held by the grid (the cell's text dialog opens once it is committed); a way out
    // before that puts it after the cell's text, once.
    const struct {
        const char *name;
        std::function<void()> press;
    } ways[] = {
        {"save button", [&] { clickToolButton(editor->ActionSaveData); }},
        {"exit button, saved", [&] { clickToolButton(editor->ActionExit); }},
        {"click on another row",
         [this] {
             const QModelIndex other = editor->MainPane()->filter->index(cell().row() == 0 ? 1 : 0, cell().column());
             QTest::mouseClick(editor->TDbGrdList->viewport(), Qt::LeftButton, {},
                               editor->TDbGrdList->visualRect(other).center());
             editor->ActionSaveData->trigger();
         }},
    };
    for (const TKanaResetMode &mode : kKanaResetModes)
    for (const auto &way : ways) {
        SCOPED_TRACE(std::string(mode.name) + " / " + way.name);
        SetKanaDelivery(mode.delivery);
        openOn(u("sf:備考"), "valuesf", "管理");
        const QString files = siteFiles();
        TRefusedTextDialogs dialogs;
        TypeKeys(QStringLiteral("kanri"));
        EXPECT_TRUE(editor->ActionSaveData->isEnabled());
        messages->answerYes = true;
        way.press();
        QApplication::processEvents();
        TypeKeys(QStringLiteral("{Enter}"));
        QApplication::processEvents();
        const QString saved = siteFiles();
        EXPECT_EQ(saved.count(u("かんり")), files.count(u("かんり")) + 1) << saved.toStdString();
        EXPECT_TRUE(dialogs.texts.isEmpty()) << dialogs.texts.join(u'|').toStdString();
    }
}

namespace {

// Acts in every text dialog that comes up, once it is the active window, and closes it with OK.
struct TTextDialogs {
    std::function<void(TTFrmManageTextDialog *)> act;
    QList<QString> texts;   // each dialog's text when closed
    QList<int> cursors;     // each dialog's cursor position when it came up
    int mostAtOnce = 0;     // the most dialogs up at the same time
    QTimer timer;
    TTextDialogs()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            int up = 0;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (qobject_cast<TTFrmManageTextDialog *>(w) && w->isVisible())
                    ++up;
            mostAtOnce = std::max(mostAtOnce, up);
            auto *dialog = qobject_cast<TTFrmManageTextDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->property("korvelTestSeen").toBool())
                return;
            dialog->setProperty("korvelTestSeen", true);
            QApplication::setActiveWindow(dialog);
            QApplication::processEvents();
            cursors << dialog->TMemo->textCursor().position();
            if (act)
                act(dialog);
            texts << dialog->Text();
            dialog->accept();
        });
        timer.start(0);
    }
};

} // namespace

TEST_F(ManageEditorTyping, KeysTypedOnACellOfSeveralLinesGoIntoOneTextDialogInOrder)
{
    const struct {
        const char *name;
        const char *keys; // typed on the grid before the dialog is up
        bool fast;        // all keys typed before the program runs again
        const char *inDialog;
        const char *typed; // what the dialog holds after the cell's text
        const char *toGrid = nullptr; // committed to the grid while the dialog takes the keyboard
    } cases[] = {
        {"keys typed faster than the dialog opens", "XY", true, "Z", "XYZ"},
        {"a key, then keys in the dialog", "X", false, "YZ", "XYZ"},
        {"a composed word", "kanri{Space}{Enter}", false, "9", "管理9"},
        {"a romaji word", "tesuto{Enter}", false, "9", "てすと9"},
        {"a word committed to the grid as the dialog comes up", "X", false, "9", "X語9", "語"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openOn(u("sf:備考"), "valuesf", "管理");
        const QString before = value();
        ASSERT_TRUE(before.contains(u("\n")) || before.contains(u("\r")));
        TTextDialogs dialogs;
        dialogs.act = [&c, this](TTFrmManageTextDialog *) {
            if (c.toGrid) {
                QInputMethodEvent commit;
                commit.setCommitString(QString::fromUtf8(c.toGrid));
                QCoreApplication::sendEvent(editor->TDbGrdList, &commit);
            }
            TypeKeys(QString::fromUtf8(c.inDialog));
        };
        if (c.fast) {
            // Letters the input method does not compose, handed to the grid one after the other
            // without the program running in between.
            for (const QChar k : QString::fromUtf8(c.keys)) {
                QTest::sendKeyEvent(QTest::Press, editor->TDbGrdList, Qt::Key_unknown, QString(k), Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, editor->TDbGrdList, Qt::Key_unknown, QString(k), Qt::NoModifier);
            }
        } else {
            TypeKeys(QString::fromUtf8(c.keys));
        }
        // The dialog comes up once the keys are handled; the bound only ends a hung run.
        const QDeadlineTimer hung(hungRunBoundMs());
        while (dialogs.texts.isEmpty() && !hung.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        QApplication::processEvents();
        ASSERT_EQ(dialogs.texts.size(), 1) << QStringList(dialogs.texts).join(u'|').toStdString();
        EXPECT_EQ(dialogs.mostAtOnce, 1);
        QString expected = before;
        expected.replace(u("\r\n"), u("\n"));
        expected += QString::fromUtf8(c.typed);
        EXPECT_EQ(dialogs.texts.at(0), expected);
        // The dialog came up with its cursor after the text typed on the cell.
        EXPECT_EQ(dialogs.cursors.at(0), expected.size() - QString::fromUtf8(c.inDialog).size()
                                             - (c.toGrid ? QString::fromUtf8(c.toGrid).size() : 0));
        EXPECT_TRUE(value().endsWith(QString::fromUtf8(c.typed))) << value().toStdString();
    }
}

int main(int argc, char **argv)
{
    UseKanaInputMethod();
    return korvel::test::runGuiTests<TApplication>(argc, argv);
}
