// Ending an item view's open in-place editor from outside: the value reaches the model, the
// editor closes, a refused value keeps the editor open, and views rebuilt by the commit itself
// are left alone.
#include "uTQEditorCommit.h"
#include "uTQCellComposition.h"

#include <QApplication>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// A delegate that refuses the text "bad" the way the program's delegates do.
class RefusingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (static_cast<QLineEdit *>(editor)->text() == QLatin1String("bad")) {
            ++refused;
            editor->setProperty(KEditorRefusedProperty, true);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }
    mutable int refused = 0;
};

class EditorCommit : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        for (QTableWidget *table : {&first, &second}) {
            table->setParent(&window);
            table->setRowCount(3);
            table->setColumnCount(2);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 2; ++c)
                    table->setItem(r, c, new QTableWidgetItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
            layout->addWidget(table);
        }
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // Opens the editor of a cell and types into it (replacing its text).
    QLineEdit *typeInto(QTableWidget &table, int row, int column, const QString &text, bool makeCurrent = true)
    {
        if (makeCurrent)
            table.setCurrentCell(row, column);
        table.editItem(table.item(row, column));
        auto *editor = qobject_cast<QLineEdit *>(table.indexWidget(table.model()->index(row, column)));
        if (!editor)
            return nullptr;
        editor->selectAll();
        QTest::keyClicks(editor, text);
        return editor;
    }
    static bool editing(const QTableWidget &table)
    {
        for (int r = 0; r < table.rowCount(); ++r)
            for (int c = 0; c < table.columnCount(); ++c)
                if (table.indexWidget(table.model()->index(r, c)))
                    return true;
        return false;
    }

    QWidget window;
    QTableWidget first;
    QTableWidget second;
};

} // namespace

TEST_F(EditorCommit, TakesTheTypedValueAndClosesTheEditor)
{
    ASSERT_TRUE(typeInto(first, 1, 1, QStringLiteral("Route9")));
    EXPECT_EQ(first.item(1, 1)->text(), QStringLiteral("r1c1")); // nothing reached the model yet
    EXPECT_TRUE(CommitOpenEditor(&first));
    EXPECT_EQ(first.item(1, 1)->text(), QStringLiteral("Route9"));
    EXPECT_FALSE(editing(first));
    // Nothing open: nothing happens.
    EXPECT_TRUE(CommitOpenEditor(&first));
    EXPECT_TRUE(CommitOpenEditor(nullptr));
    EXPECT_EQ(first.item(1, 1)->text(), QStringLiteral("Route9"));
}

TEST_F(EditorCommit, FindsAnEditorOpenedAwayFromTheCurrentCell)
{
    first.setCurrentCell(0, 0);
    ASSERT_TRUE(typeInto(first, 2, 1, QStringLiteral("away"), false));
    ASSERT_EQ(first.currentRow(), 0);
    EXPECT_TRUE(CommitOpenEditor(&first));
    EXPECT_EQ(first.item(2, 1)->text(), QStringLiteral("away"));
    EXPECT_FALSE(editing(first));
}

TEST_F(EditorCommit, LeavesPersistentEditorsOpen)
{
    first.openPersistentEditor(first.item(0, 0));
    EXPECT_TRUE(CommitOpenEditor(&first));
    EXPECT_TRUE(first.isPersistentEditorOpen(first.model()->index(0, 0)));
    ASSERT_TRUE(typeInto(first, 1, 0, QStringLiteral("typed")));
    EXPECT_TRUE(CommitOpenEditor(&first));
    EXPECT_EQ(first.item(1, 0)->text(), QStringLiteral("typed"));
    EXPECT_TRUE(first.isPersistentEditorOpen(first.model()->index(0, 0)));
    EXPECT_FALSE(first.indexWidget(first.model()->index(1, 0)));
}

TEST_F(EditorCommit, RefusedValueKeepsTheEditorOpen)
{
    auto *delegate = new RefusingDelegate(&first);
    first.setItemDelegate(delegate);
    QLineEdit *editor = typeInto(first, 1, 1, QStringLiteral("bad"));
    ASSERT_TRUE(editor);
    EXPECT_FALSE(CommitOpenEditor(&first));
    EXPECT_EQ(delegate->refused, 1);
    EXPECT_EQ(first.item(1, 1)->text(), QStringLiteral("r1c1"));
    EXPECT_EQ(first.indexWidget(first.model()->index(1, 1)), editor);
    EXPECT_EQ(editor->text(), QStringLiteral("bad"));
    // Corrected, it goes in.
    editor->setText(QStringLiteral("good"));
    EXPECT_TRUE(CommitOpenEditor(&first));
    EXPECT_EQ(first.item(1, 1)->text(), QStringLiteral("good"));
    EXPECT_FALSE(editing(first));
}

TEST_F(EditorCommit, EveryViewInsideAWidget)
{
    ASSERT_TRUE(typeInto(first, 0, 1, QStringLiteral("one")));
    ASSERT_TRUE(typeInto(second, 2, 0, QStringLiteral("two")));
    EXPECT_TRUE(CommitOpenEditors(&window));
    EXPECT_EQ(first.item(0, 1)->text(), QStringLiteral("one"));
    EXPECT_EQ(second.item(2, 0)->text(), QStringLiteral("two"));
    EXPECT_FALSE(editing(first));
    EXPECT_FALSE(editing(second));

    // One refusal is reported; the other view's value is taken all the same.
    second.setItemDelegate(new RefusingDelegate(&second));
    ASSERT_TRUE(typeInto(first, 1, 1, QStringLiteral("three")));
    ASSERT_TRUE(typeInto(second, 1, 1, QStringLiteral("bad")));
    EXPECT_FALSE(CommitOpenEditors(&window));
    EXPECT_EQ(first.item(1, 1)->text(), QStringLiteral("three"));
    EXPECT_TRUE(editing(second));
}

TEST_F(EditorCommit, CommitThatRebuildsTheViewIsNotRepeated)
{
    int changes = 0;
    QObject::connect(&first, &QTableWidget::itemChanged, &first, [&](QTableWidgetItem *item) {
        ++changes;
        const QString text = item->text();
        // A handler that refills the view and commits again on the way (as refills do).
        EXPECT_TRUE(CommitOpenEditor(&first));
        const QSignalBlocker block(&first);
        first.clearContents();
        first.setItem(0, 0, new QTableWidgetItem(text));
    });
    ASSERT_TRUE(typeInto(first, 1, 1, QStringLiteral("refilled")));
    EXPECT_TRUE(CommitOpenEditor(&first));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(first.item(0, 0)->text(), QStringLiteral("refilled"));
    EXPECT_FALSE(editing(first));
}

// A modal window over the view (a message box) takes the keyboard from an editor: a delegate that
// asks leaves the editor open and uncommitted, and it has the keyboard again afterwards.
TEST_F(EditorCommit, FocusLostToAModalWindowIsToldApart)
{
    struct Guarded : QStyledItemDelegate {
        using QStyledItemDelegate::QStyledItemDelegate;
        bool eventFilter(QObject *object, QEvent *event) override
        {
            if (IsFocusLostToModalWindow(object, event))
                return false;
            return QStyledItemDelegate::eventFilter(object, event);
        }
    };
    first.setItemDelegate(new Guarded(&first));
    QLineEdit *editor = typeInto(first, 0, 0, QStringLiteral("typed"));
    ASSERT_TRUE(editor);
    editor->setFocus();
    QDialog box(&window);
    box.setModal(true);
    box.show();
    QApplication::setActiveWindow(&box);
    QApplication::processEvents();
    EXPECT_TRUE(editing(first));
    EXPECT_EQ(first.item(0, 0)->text(), QStringLiteral("r0c0"));
    EXPECT_EQ(editor->text(), QStringLiteral("typed"));
    box.hide();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), editor);
    EXPECT_TRUE(CommitOpenEditor(&first));
    EXPECT_EQ(first.item(0, 0)->text(), QStringLiteral("typed"));

    // Focus moving within the view's own window still ends the edit as usual.
    QLineEdit *other = typeInto(first, 1, 0, QStringLiteral("moved"));
    ASSERT_TRUE(other);
    other->setFocus();
    second.setFocus();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_FALSE(editing(first));
    EXPECT_EQ(first.item(1, 0)->text(), QStringLiteral("moved"));

    // The test itself for plain events and non-widgets.
    QEvent focusOut(QEvent::FocusOut);
    QObject plain;
    EXPECT_FALSE(IsFocusLostToModalWindow(&plain, &focusOut));
    EXPECT_FALSE(IsFocusLostToModalWindow(nullptr, &focusOut));
}

int main(int argc, char **argv)
{
    return korvel::test::runGuiTests<QApplication>(argc, argv);
}

namespace {

// A delegate whose editors follow their composition, as the program's delegates' do.
class ComposingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        PrepareEditorOpening(parent, editor);
        return editor;
    }
};

} // namespace

TEST_F(EditorCommit, AWordStillBeingComposedIsCommittedIntoTheValue)
{
    // The word an input method shows in the editor (its preedit) belongs to the value, wherever
    // the keyboard is when the cell is taken; it is no change to leave it out.
    auto *delegate = new ComposingDelegate(&first);
    first.setItemDelegate(delegate);
    const struct {
        const char *name;
        bool keyboardElsewhere;
    } cases[] = {{"keyboard on the editor", false}, {"keyboard on another view", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        first.setCurrentCell(0, 0);
        first.editItem(first.item(0, 0));
        auto *editor = qobject_cast<QLineEdit *>(first.indexWidget(first.model()->index(0, 0)));
        ASSERT_TRUE(editor);
        editor->setFocus();
        editor->end(false);
        const QString held = editor->text();
        QInputMethodEvent composing(QStringLiteral("あおき"), {});
        QCoreApplication::sendEvent(editor, &composing);
        EXPECT_EQ(editor->text(), held); // the preedit is no text of the editor yet
        EXPECT_EQ(EditorPreedit(editor), QStringLiteral("あおき"));
        EXPECT_TRUE(OpenEditorDiffers(&first));
        if (c.keyboardElsewhere)
            second.setFocus();
        EXPECT_TRUE(CommitOpenEditor(&first));
        EXPECT_FALSE(first.indexWidget(first.model()->index(0, 0)));
        EXPECT_EQ(first.item(0, 0)->text(), held + QStringLiteral("あおき"));
        first.item(0, 0)->setText(held);
    }
}
