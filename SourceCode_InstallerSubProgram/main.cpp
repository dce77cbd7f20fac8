// The setup launcher: carries out the one command of its command line and ends.
#include "uSetupLauncher.h"
#include "uSetupRoutines.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    auto ui = std::make_shared<TConsoleSetupUi>();
    TSetupLauncherOptions options;
    options.programFolder = WithTrailingSeparator(QCoreApplication::applicationDirPath());
    options.ui = ui;
    bool ok = false;
    try {
        TSetupLauncher launcher(options);
        ok = launcher.Execute(ParseSetupCommandLine(QCoreApplication::arguments()));
    } catch (const std::exception &e) {
        ui->ShowWarning(QString::fromUtf8(e.what()));
    }
    return ok && !ui->WarningShown() ? 0 : 1;
}
