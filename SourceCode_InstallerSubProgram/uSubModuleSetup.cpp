/*
 * Installs, updates or removes the CAD checker sub-module by running its setup program silently
 * with an answer (.iss) file, then recording the result in install.ini. RunSubModuleSetup acts
 * only when the installation folder holds install/installcad.ini, except that removal runs without
 * it. Errors thrown inside are shown as a warning, and the setup program that last ran is opened
 * again. Each run places the answer file in install/cad, deletes the old setup.log, runs the
 * program, waits, and writes the log's ResultCode into the softinfocad section.
 */
#include "uSubModuleSetup.h"

#include "uTQIniFile.h"
#include "uSetupRoutines.h"
#include "uTQError.h"
#include "uTQModCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

// Every read and write of install.ini in this file uses this one section.
const QString kSection = QStringLiteral("softinfocad");

// The files of the installation folder. With no installation folder every path is relative
// and counts as missing: nothing is looked up in the current folder.
struct InstallFiles {
    explicit InstallFiles(const QString &installFolder)
    {
        const QString p = installFolder.isEmpty() ? QString() : WithTrailingSeparator(installFolder);
        marker = p + QStringLiteral("install/installcad.ini");
        ini = p + QStringLiteral("install/install.ini");
        cadFolder = p + QStringLiteral("install/cad");
        iss = cadFolder + QStringLiteral("/setup.iss");
        log = cadFolder + QStringLiteral("/setup.log");
    }
    QString marker, ini, cadFolder, iss, log;
};

bool isFileAt(const QString &path)
{
    const QFileInfo info(path);
    // Requiring an absolute path stops a relative path from matching a file in the current folder.
    return info.isAbsolute() && info.isFile();
}

// A stored path (from install.ini, "\" or "/" separators) under the source folder: the existing
// entry matched ignoring letter case, else the joined path. Empty when it would leave the
// source folder (absolute, "..", or a link that leads out).
QString sourcePath(const QString &sourceFolder, const QString &stored)
{
    if (sourceFolder.isEmpty())
        return {};
    // ResolveStoredPath matches an existing entry ignoring case. When nothing matches,
    // JoinStoredPath still builds the path, so a missing file can be reported by name.
    QString path = ResolveStoredPath(sourceFolder, stored);
    if (path.isEmpty())
        path = JoinStoredPath(sourceFolder, stored);
    if (path.isEmpty())
        return {};
    // Only an existing path can be checked with its links resolved. A missing path is returned as
    // it is and later fails the isFile check.
    if (QFileInfo::exists(path) && !IsPathInside(sourceFolder, path))
        return {};
    return path;
}

// One plain folder name: no separators, not "." or "..".
bool isPlainName(const QString &name)
{
    // These tests keep the key from install.ini to a single entry directly under the uninstall
    // information folder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

TQIniFile requireIni(const InstallFiles &files)
{
    if (!isFileAt(files.ini))
        throw TQError(QString::fromUtf8("INIファイルが存在しません。") + files.ini);
    // install.ini is read and written as CP932 text.
    return TQIniFile(files.ini, TQIniFile::Encoding::Cp932);
}

// Removes the log of an earlier run, so that only this run's result is read.
void removeOldLog(const InstallFiles &files)
{
    if (!QFileInfo(files.log).isAbsolute())
        return;
    QFile::remove(files.log);
    // exists() follows links, so isSymLink also catches a dangling link left behind when the
    // remove failed.
    if (QFileInfo(files.log).exists() || QFileInfo(files.log).isSymLink())
        throw TQError(QString::fromUtf8("ログファイルを削除出来ません。") + files.log);
}

} // namespace

int ReadSetupLogResultCode(const QString &logPath, int defaultValue)
{
    QFile f(logPath);
    // A missing or unreadable log gives the default.
    if (!f.open(QIODevice::ReadOnly))
        return defaultValue;
    const QString text = FromCp932(f.readAll());
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Example: the line " resultcode = 0 " matches, because the key is trimmed and compared
        // ignoring case, and it gives 0. The first ResultCode line decides; if its value does not
        // parse, the result is the default.
        if (eq < 0 || line.left(eq).trimmed().compare(QLatin1String("ResultCode"), Qt::CaseInsensitive) != 0)
            continue;
        return ParseStrictInteger(line.mid(eq + 1).trimmed()).value_or(defaultValue);
    }
    return defaultValue;
}

TSubModuleSetup::TSubModuleSetup(TSubModuleOptions options) : m_options(std::move(options))
{
    if (!m_options.pause)
        m_options.pause = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    if (!m_options.os)
        m_options.os = CreateOperationSystemInfo();
    if (!m_options.runner)
        m_options.runner = std::make_shared<THandleWindowsProcess>();
    if (!m_options.ui)
        m_options.ui = std::make_shared<TConsoleSetupUi>();
}

void TSubModuleSetup::RunSubModuleSetup(TSubModuleMode mode, const QString &installFolder, const QString &sourceFolder)
{
    // Clearing at the start keeps an error raised before any setup run from reopening a program
    // from an earlier call.
    m_lastSetupProgram.clear();
    // The last program and the progress display are reset however the command ends.
    struct Reset {
        TSubModuleSetup *self;
        // The destructor runs after the catch block below, so the warning handler can still read
        // m_lastSetupProgram.
        ~Reset()
        {
            self->m_lastSetupProgram.clear();
            self->m_options.ui->HideProgress();
        }
    } reset{this};

    const InstallFiles files(installFolder);
    // Without the marker, install and update do nothing. Removal still runs, but outside the try,
    // so its errors leave this method as exceptions.
    if (isFileAt(files.marker)) {
        try {
            switch (mode) {
            case TSubModuleMode::Install:
                if (!InstallCadChecker(installFolder, sourceFolder))
                    throw TQError(QString::fromUtf8("CADチェックプログラムの自動セットアップに失敗しました。"));
                break;
            case TSubModuleMode::Remove:
                // The removal result is recorded in install.ini but is not turned into a warning.
                UninstallCadChecker(installFolder, sourceFolder);
                break;
            case TSubModuleMode::Update:
                if (!UpdateCadChecker(installFolder, sourceFolder))
                    throw TQError(QString::fromUtf8("CADチェックプログラムの自動更新が行なえませんでした。"));
                break;
            }
        } catch (const std::exception &e) {
            m_options.ui->ShowWarning(QString::fromUtf8(e.what()));
            // The program name is set only after runSetup has finished, so errors raised before
            // any run open nothing.
            if (!m_lastSetupProgram.isEmpty())
                m_options.runner->ShellOpen(m_lastSetupProgram, {});
        }
    } else if (mode == TSubModuleMode::Remove) {
        UninstallCadChecker(installFolder, sourceFolder);
    }
}

void TSubModuleSetup::runSetup(const QString &program, const QStringList &arguments)
{
    // The outcome is not used; the result comes from setup.log through recordResult, which is read
    // only after the settle pause.
    m_options.runner->RunAndWait(program, arguments);
    m_options.pause(m_options.settleMilliseconds);
    // Set after the run, so that a failing result code makes RunSubModuleSetup open this program
    // again.
    m_lastSetupProgram = program;
}

bool TSubModuleSetup::recordResult(const QString &installFolder, const QString &resultKey)
{
    const InstallFiles files(installFolder);
    TQIniFile ini(files.ini, TQIniFile::Encoding::Cp932);
    // A ResultCode of 0 is success; any other code is written as it is and gives false. With no
    // log, kResultCodeNoLog is written instead.
    if (isFileAt(files.log)) {
        const int code = ReadSetupLogResultCode(files.log);
        ini.WriteInteger(kSection, resultKey, code);
        return code == 0;
    }
    ini.WriteInteger(kSection, resultKey, kResultCodeNoLog);
    return false;
}

bool TSubModuleSetup::InstallCadChecker(const QString &installFolder, const QString &sourceFolder)
{
    const InstallFiles files(installFolder);
    const TQIniFile ini = requireIni(files);
    // A missing or non-positive install value means there is nothing to install, which counts as
    // success.
    if (ini.ReadInteger(kSection, QStringLiteral("install"), 0) <= 0)
        return true;

    const QString storedExe = ini.ReadString(kSection, QStringLiteral("setupexe"));
    const QString storedIss = ini.ReadString(kSection, QStringLiteral("setupiss"));
    const QString setupExe = sourcePath(sourceFolder, storedExe);
    const QString setupIss = sourcePath(sourceFolder, storedIss);

    // The cad folder is created before the checks so that the answer file has a place to be copied
    // to.
    QDir().mkpath(files.cadFolder);

    if (setupExe.isEmpty() || !QFileInfo(setupExe).isFile())
        throw TQError(QString::fromUtf8("CADチェッカーのセットアップファイルが見つかりせん。\r\n")
                      + (setupExe.isEmpty() ? storedExe : setupExe));
    if (setupIss.isEmpty() || !QFileInfo(setupIss).isFile())
        throw TQError(QString::fromUtf8("ISSファイルが存在しません。") + (setupIss.isEmpty() ? storedIss : setupIss));

    CopyOneFile(setupIss, files.iss);
    removeOldLog(files);

    m_options.ui->ShowProgress(QString::fromUtf8("CADチェッカーのインストール中"));
    // The answer file path is joined to -f1 with no space between them.
    runSetup(setupExe, {QStringLiteral("-s"), QStringLiteral("-f1") + files.iss});
    return recordResult(installFolder, QStringLiteral("install"));
}

QString TSubModuleSetup::RemovalSetupProgram(const QString &installFolder, const QString &sourceFolder) const
{
    const InstallFiles files(installFolder);
    const TQIniFile ini(files.ini, TQIniFile::Encoding::Cp932);
    const QString key = ini.ReadString(kSection, QStringLiteral("key"));
    // A usable key points at a setup.exe kept in the uninstall information folder, which is
    // preferred over the source folder; that file must lie inside the folder.
    if (isPlainName(key)) {
        QString folder = m_options.uninstallInfoFolder;
        if (folder.isEmpty())
            folder = m_options.os->GetWindowsDrive() + QStringLiteral("/Program Files/InstallShield Installation Information");
        QString copy = ResolveStoredPath(folder, key + QStringLiteral("/setup.exe"));
        if (!copy.isEmpty() && QFileInfo(copy).isFile() && IsPathInside(folder, copy))
            return copy;
    }
    const QString setupFolder = ini.ReadString(kSection, QStringLiteral("setupexe"));
    // Otherwise setup.exe is looked for in the folder named by setupexe, or at the top of the
    // source folder. The result is empty when that path would leave the source folder.
    return sourcePath(sourceFolder, setupFolder.isEmpty() ? QStringLiteral("setup.exe")
                                                          : setupFolder + QStringLiteral("/setup.exe"));
}

bool TSubModuleSetup::runExisting(const QString &installFolder, const QString &sourceFolder, const QString &resultKey,
                                  bool removal)
{
    const InstallFiles files(installFolder);
    const TQIniFile ini = requireIni(files);
    // Removal always runs; an update runs only when install.ini sets update above 0.
    if (!removal && ini.ReadInteger(kSection, QStringLiteral("update"), 0) <= 0)
        return true;

    // An empty program is still passed on: the runner refuses to start it, no new log appears, and
    // the result is false.
    const QString program = RemovalSetupProgram(installFolder, sourceFolder);
    if (!isFileAt(files.iss))
        throw TQError(QString::fromUtf8("ISSファイルが存在しません。") + files.iss);
    removeOldLog(files);

    QStringList arguments;
    if (removal)
        arguments << QStringLiteral("-P1DEL");
    arguments << QStringLiteral("-s") << QStringLiteral("-f1") + files.iss;
    runSetup(program, arguments);
    return recordResult(installFolder, resultKey);
}

bool TSubModuleSetup::UninstallCadChecker(const QString &installFolder, const QString &sourceFolder)
{
    return runExisting(installFolder, sourceFolder, QStringLiteral("uninstall"), true);
}

bool TSubModuleSetup::UpdateCadChecker(const QString &installFolder, const QString &sourceFolder)
{
    return runExisting(installFolder, sourceFolder, QStringLiteral("update"), false);
}
