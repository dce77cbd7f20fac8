// The setup launcher's commands: the full setup of the product (installer check, main installer,
// then the CAD checker sub-module), the sub-module commands, and folder copy and delete.
#pragma once

#include "uProcessRunner.h"
#include "uSetupUi.h"
#include "uSubModuleSetup.h"
#include "uTQOperationSystem.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Command indexes of the command words "ST", "IN", "DE", "UP", "CP", "DL"; anything else is 6.
enum TSetupCommandKind {
    kCommandSetup = 0,
    kCommandInstall = 1,
    kCommandRemove = 2,
    kCommandUpdate = 3,
    kCommandCopy = 4,
    kCommandDelete = 5,
    kCommandNone = 6,
};

// The command index of one parameter, compared without regard to letter case.
int GetCommandKind(const QString &word);

// One run's command: the word's index and up to two folder paths.
struct TSetupCommand {
    int kind = kCommandNone;
    QString path1; // with a trailing "/" when given
    QString path2; // as given
};

// Reads [other parameters] word [path1 [path2]]; parameter 0 (the program) counts as a parameter.
TSetupCommand ParseSetupCommandLine(const QStringList &arguments);

// Why the command cannot run with the paths it was given, as one line; empty when it can. The
// sub-module commands need an existing installation folder and (install, update; removal when
// given) an existing source folder; CP an existing source folder and a target that is not a
// file; DL an existing folder that is neither a root nor the current folder or one above it.
QString CheckSetupCommand(const TSetupCommand &command);

// What the launcher works with. Empty members take the real services.
struct TSetupLauncherOptions {
    QString programFolder; // D: the launcher's own folder (holds korvelsetup.exe)
    IOperationSystemInfoPtr os;
    IProcessRunnerPtr runner;
    ISetupUiPtr ui;
    QString registryFile; // default: RegistryFilePath()
    // The Windows Installer file whose version is checked. Unset: the "msiexec" value of
    // [setup] in D/setup.ini, else msiexec.exe in the system folder, else no check.
    std::optional<QString> windowsInstallerFile;
    std::function<void(int)> pause;
    int settleMilliseconds = 5000;
    QString uninstallInfoFolder;
};

// Runs one command per program run.
class TSetupLauncher {
public:
    explicit TSetupLauncher(TSetupLauncherOptions options);

    // Carries out the command. A command with a missing or wrong path is refused with one
    // warning and false; false also when a folder command failed (a copy without its target, a
    // delete that left the folder). Other failures are shown through the UI.
    bool Execute(const TSetupCommand &command);

    // The full setup.
    void RunMainSetup();
    // The value of that name under the App Paths key of the product; empty when missing.
    QString ReadAppPath(const QString &valueName) const;
    // The file the installer check reads; empty when there is none to check on this system.
    QString WindowsInstallerFile() const;
    // True when the Windows Installer file is missing or its major version is below 2.
    bool IsWindowsInstallerMissing() const;
    // The single argument handed to korvelsetup.exe: /vMYPAHT="<D without trailing />".
    QString MainInstallerArgument() const;

    TSubModuleSetup &SubModule() { return m_subModule; }

private:
    TSetupLauncherOptions m_options;
    TSubModuleSetup m_subModule;
};
