// The fixture of the management-information editor's typing tests: a scratch site and work
// folder, an editor that opens no files, and the input method's reset behaviour set back after
// each test.
#pragma once

#include <QApplication>
#include <QDir>
#include <memory>

#include "../forms/FormsTestSupport.h"
#include "KanaInputMethod.h"
#include "ManageEditorTestSupport.h"
#include "uTFrmManageEditor.h"
#include "uTQManageGridModel.h"

namespace korvel::test {

class ManageEditorTypingFixture : public ProgramFixture {
protected:
    struct NullOpener : IFileOpener {
        bool OpenFile(const QString &, const QStringList &) override { return true; }
    };

    void SetUp() override
    {
        ASSERT_TRUE(KanaInputMethod()) << "the test input method did not load";
        ProgramFixture::SetUp();
        site = scratch.file("site");
        work = scratch.file("work");
        QDir().mkpath(work);
        options.fileOpener = std::make_shared<NullOpener>();
    }
    void TearDown() override
    {
        SetKanaDelivery(TKanaDelivery::OnCommit);
        editor.reset();
        ProgramFixture::TearDown();
    }
    // Closes the window and puts a fresh copy of the fixture site in its place; false when the
    // copy fails.
    bool freshSite()
    {
        editor.reset();
        QDir(site).removeRecursively();
        QDir().mkpath(site);
        return copyFixtureSite(site);
    }
    // Opens the window on the site and makes it the active one.
    void openEditor()
    {
        editor = openManageEditor(options, site, programFolder, work);
        QApplication::setActiveWindow(editor.get());
    }
    TManageGridModel *model() const { return editor->MainPane()->model; }

    QString site;
    QString work;
    TManageEditorOptions options;
    std::unique_ptr<TTFrmManageEditor> editor;
};

} // namespace korvel::test
