/*
 * Each window entry point of the placeholder services only shows an information box with
 * SitePageUnavailableMessage(), and the launcher opens addresses and programs through Qt. Both
 * launcher methods report plain result numbers (0 started, 2, 3, 5 or 31), which the site page
 * explains. HandleCurrentException either passes the failure on to the handler given at
 * construction or writes it to the log.
 */
#include "uTQSitePageServices.h"

#include "uTQKorvel.h"
#include "uTQModCommon.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <exception>

// The one text behind all four placeholder windows, so they always read the same.
QString SitePageUnavailableMessage()
{
    return QString::fromUtf8("この機能は、まだ用意されていません。");
}

TUnavailableSitePageServices::TUnavailableSitePageServices(std::function<void()> exceptionHandler)
    : m_exceptionHandler(std::move(exceptionHandler))
{
}

bool TUnavailableSitePageServices::OpenImportWizard(QWidget *, const TImportWizardRequest &)
{
    ShowInfoMessage(SitePageUnavailableMessage());
    // False means the wizard counts as cancelled, so the page treats the import as not finished.
    return false;
}

void TUnavailableSitePageServices::OpenCheckResults(QWidget *, const TCheckResultsRequest &)
{
    ShowInfoMessage(SitePageUnavailableMessage());
}

void TUnavailableSitePageServices::OpenManageEditor(QWidget *, const TManageEditorRequest &)
{
    ShowInfoMessage(SitePageUnavailableMessage());
}

void TUnavailableSitePageServices::OpenXmlTableEditor(QWidget *, const QString &, const QString &)
{
    ShowInfoMessage(SitePageUnavailableMessage());
}

// Must run inside a catch block, because the bare rethrow below needs a current exception. A given
// handler takes over entirely. Otherwise a std::exception yields its what() text and anything else
// a fixed text, and it is logged only when RunningInfo() returns a log.
void TUnavailableSitePageServices::HandleCurrentException()
{
    if (m_exceptionHandler) {
        m_exceptionHandler();
        return;
    }
    QString message;
    try {
        throw;
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QString::fromUtf8("不明な例外です。");
    }
    if (const IApplicationRunningInfoPtr log = RunningInfo())
        log->AddError(message);
}

ISitePageServicesPtr CreateDefaultSitePageServices(std::function<void()> exceptionHandler)
{
    return std::make_shared<TUnavailableSitePageServices>(std::move(exceptionHandler));
}

// --- Launcher ----------------------------------------------------------------------------------

int TQtSitePageLauncher::OpenUrl(const QString &url)
{
    // StrictMode rejects malformed addresses up front, which then count as 2 (not found).
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid())
        return 2;
    // 31 when the desktop has nothing that opens the address.
    return QDesktopServices::openUrl(address) ? 0 : 31;
}

int TQtSitePageLauncher::StartProgram(const QString &program, const QStringList &arguments,
                                      const QString &workingFolder)
{
    // A blank name gives 2. A name without '/' is searched in PATH, and failing that search also
    // gives 2.
    QString path = program.trimmed();
    if (path.isEmpty())
        return 2;
    if (!path.contains(QLatin1Char('/'))) {
        path = QStandardPaths::findExecutable(path);
        if (path.isEmpty())
            return 2;
    }
    const QFileInfo info(path);
    // A missing file gives 2 when its folder exists and 3 when the folder is missing too. For
    // example, "/a/b/run" gives 2 with /a/b present and 3 without it.
    if (!info.exists())
        return info.absoluteDir().exists() ? 2 : 3;
    // A folder or a non-executable file gives 5, the access-denied code.
    if (!info.isFile() || !info.isExecutable())
        return 5;
    // An argument list, never a shell: the address stays one argument whatever it holds.
    return QProcess::startDetached(info.absoluteFilePath(), arguments, workingFolder) ? 0 : 2;
}
