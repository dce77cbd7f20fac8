// Silent install, removal and update of the CAD checker sub-module: its own setup program is run
// with a response file, driven by install.ini in the product's installation folder, and the
// result code from the program's setup.log is written back into install.ini.
#pragma once

#include "uProcessRunner.h"
#include "uSetupUi.h"
#include "uTQOperationSystem.h"

#include <QString>
#include <functional>

enum class TSubModuleMode { Install = 1, Remove = 2, Update = 3 };

// What the sub-module setup works with.
struct TSubModuleOptions {
    IOperationSystemInfoPtr os;
    IProcessRunnerPtr runner;
    ISetupUiPtr ui;
    // Waits the given milliseconds after each run (the sub-module's setup may still be
    // finishing its log); QThread::msleep when empty.
    std::function<void(int)> pause;
    int settleMilliseconds = 5000;
    // The folder that holds the sub-module's uninstall copies ("<key>/setup.exe"); when empty,
    // "Program Files/InstallShield Installation Information" on the Windows drive.
    QString uninstallInfoFolder;
};

// Result codes written to install.ini besides the setup program's own.
inline constexpr int kResultCodeInvalid = -99; // setup.log without an integer ResultCode
inline constexpr int kResultCodeNoLog = -98;   // the run left no setup.log

// The "ResultCode" value of a setup.log (lines name=value, CP932); `defaultValue` when it is
// missing or not an integer.
int ReadSetupLogResultCode(const QString &logPath, int defaultValue = kResultCodeInvalid);

// Install, removal and update of the sub-module for one installation folder P (the product's)
// and one installation source folder S.
class TSubModuleSetup {
public:
    explicit TSubModuleSetup(TSubModuleOptions options);

    // Carries out one sub-module command; failures are shown as warnings, after which the setup
    // program that was run (if any) is opened for a manual run. Removal without the
    // installcad.ini marker still runs, and its failure is raised to the caller.
    void RunSubModuleSetup(TSubModuleMode mode, const QString &installFolder, const QString &sourceFolder);

    // True when the run succeeded (result 0) or there was nothing to do; TQError for missing
    // files.
    bool InstallCadChecker(const QString &installFolder, const QString &sourceFolder);
    bool UninstallCadChecker(const QString &installFolder, const QString &sourceFolder);
    bool UpdateCadChecker(const QString &installFolder, const QString &sourceFolder);

    // The setup program run last in the current command (empty outside one).
    const QString &LastSetupProgram() const { return m_lastSetupProgram; }

    // The setup program that removal and update run: the uninstall copy named by "key" when it
    // exists, else "<setupexe>/setup.exe" under the source folder. Empty when neither can be
    // formed inside its folder.
    QString RemovalSetupProgram(const QString &installFolder, const QString &sourceFolder) const;

private:
    bool runExisting(const QString &installFolder, const QString &sourceFolder, const QString &resultKey,
                     bool removal);
    void runSetup(const QString &program, const QStringList &arguments);
    bool recordResult(const QString &installFolder, const QString &resultKey);

    TSubModuleOptions m_options;
    QString m_lastSetupProgram;
};
