// The fixture of the table editor's typing tests: a scratch copy of the editor's configuration and
// of the site's WORKINFO.XML, recorded messages, and the input method's reset behaviour set back
// after each test.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "FormsTestSupport.h"
#include "KanaInputMethod.h"
#include "uTFrmXmlEdit.h"
#include "uTQXmlEditGrid.h"
#include "uTQXmlEditNodes.h"
#include "uTQXmlTableModel.h"

namespace korvel::test {

class XmlEditTypingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KanaInputMethod()) << "the test input method did not load";
        copyFiles(fixturePath("xmltable/xmledit"), scratch.file("config/xmledit"));
        QDir().mkpath(scratch.file("site"));
        workInfo = scratch.file("site/WORKINFO.XML");
        messages = std::make_shared<RecordingMessages>();
        SetMessageBoxService(messages);
    }
    void TearDown() override
    {
        SetKanaDelivery(TKanaDelivery::OnCommit);
        form.reset();
        SetMessageBoxService(nullptr);
    }
    // A fresh window on a fresh copy of the site's file, with the cell selected and the keyboard
    // on the grid (the cell is closed).
    void openOn(int row, int column)
    {
        form.reset();
        QFile::remove(workInfo);
        ASSERT_TRUE(QFile::copy(fixturePath("xmltable/WORKINFO.XML"), workInfo));
        QFile::setPermissions(workInfo, QFile::ReadOwner | QFile::WriteOwner);
        form = std::make_unique<TTFrmXmlEdit>();
        form->SetConfigFolder(scratch.file("config"));
        form->SetWorkInfoPath(workInfo);
        form->show();
        QApplication::setActiveWindow(form.get());
        QApplication::processEvents();
        messages->shown.clear();
        form->TGrdSt->SelectCell(form->Model()->index(row, column));
        form->TGrdSt->setFocus();
        QApplication::processEvents();
        ASSERT_FALSE(form->TGrdSt->IsEditing());
    }
    // Opens the selected cell's editor with Enter and puts the caret after its text, where a
    // word typed next goes.
    void openEditorAtEnd()
    {
        QTest::keyClick(form->TGrdSt, Qt::Key_Return);
        ASSERT_TRUE(form->TGrdSt->IsEditing());
        QApplication::processEvents();
        auto *line = qobject_cast<QLineEdit *>(form->TGrdSt->indexWidget(form->TGrdSt->SelectedCell()));
        ASSERT_TRUE(line);
        line->end(false);
    }
    QString inDocument(const QString &xpath) const
    {
        return BoundNodeValue(SelectNth(form->Session().Document()->DocumentNode(), xpath.toUtf8().constData(), 0));
    }
    QString onDisk(const QString &xpath) const
    {
        TQXmlDocument doc;
        doc.LoadFromFile(workInfo);
        return BoundNodeValue(SelectNth(doc.DocumentNode(), xpath.toUtf8().constData(), 0));
    }

    ScratchDir scratch;
    QString workInfo;
    std::shared_ptr<RecordingMessages> messages;
    std::unique_ptr<TTFrmXmlEdit> form;
};

} // namespace korvel::test
