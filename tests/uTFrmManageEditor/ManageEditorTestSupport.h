// Shared pieces of the management-information editor's window tests: the fixture site copied to a
// scratch folder, and the editor opened on it.
#pragma once

#include <QFile>
#include <QString>
#include <memory>

#include "TestSupport.h"
#include "uTFrmManageEditor.h"

namespace korvel::test {

// Copies the fixture site's SITE.XML and WORKINFO.XML into `site`, writable by their owner.
inline bool copyFixtureSite(const QString &site)
{
    for (const char *name : {"SITE.XML", "WORKINFO.XML"}) {
        const QString n = QString::fromLatin1(name);
        if (!QFile::copy(fixturePath("manageeditor/site/" + n), site + "/" + n))
            return false;
        QFile::setPermissions(site + "/" + n, QFile::ReadOwner | QFile::WriteOwner);
    }
    return true;
}

// The editor on `site` with the program folder's configuration, initialised and shown (not modal).
inline std::unique_ptr<TTFrmManageEditor> openManageEditor(const TManageEditorOptions &options, const QString &site,
                                                          const QString &programFolder, const QString &work)
{
    auto editor = std::make_unique<TTFrmManageEditor>(nullptr, options);
    editor->SetSiteFolder(site);
    editor->SetProgramFolder(programFolder);
    editor->SetConfigFolder(programFolder + "/CONFIG");
    editor->SetWorkFolder(work);
    editor->ActionInitializeExecute();
    editor->show();
    return editor;
}

} // namespace korvel::test
