// Opens the program's import wizard and check-result viewer, and Qt's own file, folder, print,
// page-setup and print-preview dialogs as the program uses them, saves a picture of each into
// the output folder and reports every text of a Qt dialog that Qt left in English.
//   korvel-screens <program folder with CONFIG/> <check-result folder> <output folder>
// Prints "shot\t<name>" per picture and "english\t<window>\t<text>" per English text; the exit
// status is 1 when an English text was found or a window could not be made.
#include "uTFrmDataCheckView.h"
#include "uTFrmImportWizard.h"
#include "uTQApplication.h"
#include "uTQKorvel.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

// Captions Qt's dialogs show when their translations are missing.
const QStringList kEnglish = {
    "OK", "Cancel", "Open", "Save", "Choose", "Close", "Apply", "Help", "Yes", "No",
    "Look in:", "File name:", "Files of type:", "Directory:", "Back", "Forward", "Parent Directory",
    "Create New Folder", "List View", "Detail View", "Computer", "Find Directory", "Print",
    "Printer", "Name:", "Properties", "Options", "Copies", "Copies:", "Print range", "Print all",
    "Pages from", "Current Page", "Selection", "Output Settings", "Collate", "Reverse", "Paper",
    "Page size:", "Width:", "Height:", "Orientation", "Portrait", "Landscape", "Margins", "top margin",
    "Page Setup", "Page setup", "Print Preview", "Zoom in", "Zoom out", "Next page", "Previous page",
    "First page", "Last page", "Fit width", "Fit page", "Single page", "Facing pages",
    "Show overview of all pages", "Paper source:", "Page layout", "Page order:", "Pages per sheet:",
    "Duplex Printing", "None", "Long side", "Short side", "Color Mode", "Color", "Grayscale",
};

QTextStream out(stdout);
int englishFound = 0;

QString plain(QString text)
{
    text.remove(QLatin1Char('&'));
    return text.trimmed();
}

void checkText(const QString &window, const QString &text)
{
    const QString t = plain(text);
    // "OK" is the same word in Japanese dialogs.
    if (!t.isEmpty() && t != QLatin1String("OK") && kEnglish.contains(t)) {
        out << "english\t" << window << '\t' << t << '\n';
        ++englishFound;
    }
}

// Every visible text of the window: title, labels, buttons, group titles, tabs, actions.
void checkWindow(const QString &name, QWidget *window)
{
    checkText(name, window->windowTitle());
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window))
            continue;
        if (auto *label = qobject_cast<QLabel *>(w))
            checkText(name, label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            checkText(name, button->text());
        else if (auto *group = qobject_cast<QGroupBox *>(w))
            checkText(name, group->title());
        else if (auto *tabs = qobject_cast<QTabBar *>(w))
            for (int i = 0; i < tabs->count(); ++i)
                checkText(name, tabs->tabText(i));
        for (QAction *action : w->actions()) {
            checkText(name, action->text());
            checkText(name, action->toolTip());
        }
    }
}

bool shoot(const QString &folder, const QString &name, QWidget *window)
{
    window->show();
    window->raise();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    checkWindow(name, window);
    const QString path = QDir(folder).filePath(name + ".png");
    if (!window->grab().save(path))
        return false;
    out << "shot\t" << name << '\n';
    out.flush();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: korvel-screens <program folder> <check-result folder> <output folder>\n");
        return 2;
    }
    const QString programFolder = args[1];
    const QString checks = args[2];
    const QString output = args[3];
    QDir().mkpath(output);
    QTemporaryDir scratch;
    bool ok = scratch.isValid();

    TApplicationInfoOptions options;
    options.programFolder = programFolder;
    options.tempFolder = scratch.path();
    CreateApplicationInfo(3, options);
    CreateApplicationManagers();

    {
        TTFrmImportWizard wizard;
        TImportWizardSettings settings;
        settings.siteFolder = scratch.filePath("site");
        settings.configFolder = QDir(programFolder).filePath("CONFIG");
        settings.programFolder = programFolder;
        settings.workFolder = scratch.filePath("work");
        settings.productName = QStringLiteral("KORVEL");
        settings.productVersion = QStringLiteral("1.2.0");
        settings.dataCheckOffered = true;
        QDir().mkpath(settings.siteFolder);
        QDir().mkpath(settings.workFolder);
        wizard.ApplySettings(settings);
        ok = wizard.PrepareImport() && shoot(output, "import-wizard", &wizard) && ok;
    }
    {
        TTFrmDataCheckView viewer;
        viewer.ProductName = QStringLiteral("KORVEL");
        viewer.ProductVersion = QStringLiteral("1.2.0");
        viewer.OpenCheckList(QDir(checks).filePath("KORVELCHKLIST.XML"));
        viewer.AddCheckResult(QDir(checks).filePath("KORVELCHK_INDEX_C.XML"));
        viewer.AddCheckResult(QDir(checks).filePath("KORVELCHK_PHOTO.XML"));
        ok = shoot(output, "check-viewer", &viewer) && ok;
    }
    {
        QFileDialog files(nullptr, QString::fromUtf8("ファイルの指定"));
        files.setFileMode(QFileDialog::ExistingFile);
        files.setOption(QFileDialog::DontUseNativeDialog, true);
        files.setDirectory(programFolder);
        ok = shoot(output, "file-dialog", &files) && ok;
    }
    {
        QFileDialog folders(nullptr, QString::fromUtf8("フォルダの指定"));
        folders.setFileMode(QFileDialog::Directory);
        folders.setOption(QFileDialog::ShowDirsOnly, true);
        folders.setOption(QFileDialog::DontUseNativeDialog, true);
        folders.setDirectory(programFolder);
        ok = shoot(output, "folder-dialog", &folders) && ok;
    }
    {
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(scratch.filePath("shot.pdf"));
        QPrintDialog print(&printer);
        ok = shoot(output, "print-dialog", &print) && ok;
        // The page setup works on the system's printers, as the preview's page setup does.
        QPrinter native(QPrinter::ScreenResolution);
        QPageSetupDialog setup(&native);
        ok = shoot(output, "page-setup", &setup) && ok;
        QPrintPreviewDialog preview(&printer);
        ok = shoot(output, "print-preview", &preview) && ok;
    }
    ReleaseApplicationManagers();
    out.flush();
    return ok && englishFound == 0 ? 0 : 1;
}
