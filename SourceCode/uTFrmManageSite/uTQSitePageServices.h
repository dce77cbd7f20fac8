// What the site page asks of the rest of the program: the windows it opens (import wizard,
// check-result viewer, editors) and the programs it starts (browser, program copy).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "uTQManage.h"
#include "uTTavrinCadChecker.h"

class QWidget;

// Everything the import wizard is handed before its preparation.
struct TImportWizardRequest {
    IManageItemPtr site;        // the site the import fills (a new, locked one for a deliverable)
    QString siteFolder;
    QString configFolder;
    QString programFolder;
    QString workFolder;
    QString cadRecordFolder;    // the site's CAD check folder; empty when the CAD check is not offered
    QString productName;
    QString productVersion;
    quint8 importKind = 0;      // 0 deliverable, 1 folder; 3 and 4 the same with copying preselected
    bool dataCheckOffered = false;
    bool cadCheckOffered = false;
};

// Everything the check-result viewer is handed, in the order it takes it.
struct TCheckResultsRequest {
    QString siteFolder;
    ICadCheckerPtr cadChecker;  // loaded from the site's CAD result document; null when none
    QString checkListPath;      // the site's check list; empty when there is none
    QStringList checkResults;   // the per-file verification files
};

// Everything the management-information editor is handed.
struct TManageEditorRequest {
    IManageItemPtr site;        // the site whose management information is edited
    QString programFolder;
    QString siteFolder;
    QString configFolder;
    QString workFolder;
};

// The windows the site page opens. The main window supplies them; tests use their own.
class ISitePageServices {
public:
    virtual ~ISitePageServices() = default;
    // Prepares the import wizard and shows it modally only when the preparation succeeds. True
    // only when it was shown and ended with OK (the import finished); failures may raise.
    virtual bool OpenImportWizard(QWidget *owner, const TImportWizardRequest &request) = 0;
    // Shows the check-result viewer modally with the request.
    virtual void OpenCheckResults(QWidget *owner, const TCheckResultsRequest &request) = 0;
    // Prepares and shows the management-information editor modally.
    virtual void OpenManageEditor(QWidget *owner, const TManageEditorRequest &request) = 0;
    // Shows the XML table editor on the site's WORKINFO.XML modally.
    virtual void OpenXmlTableEditor(QWidget *owner, const QString &configFolder, const QString &workInfoPath) = 0;
    // The program's handler of unhandled failures; called inside a catch block.
    virtual void HandleCurrentException() = 0;
};
using ISitePageServicesPtr = std::shared_ptr<ISitePageServices>;

// The message shown by a window that is not part of the program yet.
QString SitePageUnavailableMessage();

// Services whose windows are not there yet: each entry point shows the information box of
// SitePageUnavailableMessage() (the wizard then counts as cancelled). Unhandled failures go to
// `exceptionHandler` (called inside the catch block), or without one to the log as an error.
class TUnavailableSitePageServices : public ISitePageServices {
public:
    explicit TUnavailableSitePageServices(std::function<void()> exceptionHandler = {});
    bool OpenImportWizard(QWidget *owner, const TImportWizardRequest &request) override;
    void OpenCheckResults(QWidget *owner, const TCheckResultsRequest &request) override;
    void OpenManageEditor(QWidget *owner, const TManageEditorRequest &request) override;
    void OpenXmlTableEditor(QWidget *owner, const QString &configFolder, const QString &workInfoPath) override;
    void HandleCurrentException() override;

private:
    std::function<void()> m_exceptionHandler;
};

ISitePageServicesPtr CreateDefaultSitePageServices(std::function<void()> exceptionHandler = {});

// Results of a start, as the platform's shell reports them: 0 started, otherwise one of the
// codes the site page explains (2 file not found, 3 path not found, 5 access denied, 31 no
// application for the address, ...).
class ISitePageLauncher {
public:
    virtual ~ISitePageLauncher() = default;
    // Opens the address with the system's default browser.
    virtual int OpenUrl(const QString &url) = 0;
    // Starts the program with the arguments (each one argument; no shell) in the folder.
    virtual int StartProgram(const QString &program, const QStringList &arguments, const QString &workingFolder) = 0;
};
using ISitePageLauncherPtr = std::shared_ptr<ISitePageLauncher>;

// QDesktopServices for addresses, a detached QProcess for programs. A program named without a
// folder is looked up in PATH.
class TQtSitePageLauncher : public ISitePageLauncher {
public:
    int OpenUrl(const QString &url) override;
    int StartProgram(const QString &program, const QStringList &arguments, const QString &workingFolder) override;
};
