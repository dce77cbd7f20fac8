// Opens the program's import wizard and check-result viewer, the table editor, the
// management-information editor and the login dialog (windows of other editions than the one the
// program starts), Qt's own file, folder, print, page-setup and print-preview dialogs as the
// program uses them, and the calendar of a date cell, saves a picture of each into the output
// folder and reports every text that Qt left in English: captions, and the contents of lists and
// date fields too (the file list's column titles, kinds and dates, month and day names), and
// every column title that its column cuts at the window's opening size.
//   korvel-screens <program folder with CONFIG/> <check-result folder> <output folder>
// Prints "shot\t<name>" per picture, "english\t<window>\t<text>" per English text and
// "cut\t<window>\t<title>" per cut column title; the exit status is 1 when an English text or a
// cut title was found or a window could not be made.
#include "uTFrmDataCheckView.h"
#include "uTFrmDlgUserLogin.h"
#include "uTFrmImportWizard.h"
#include "uTFrmManageEditor.h"
#include "uTFrmXmlEdit.h"
#include "uTQColumnFit.h"
#include "uTQApplication.h"
#include "uTQFileDialogJa.h"
#include "uTQKorvel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QRegularExpression>
#include <QThread>
#include <QDir>
#include <QFile>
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
    // the file list: column titles, kinds of entries
    "Name", "Size", "Type", "Kind", "Date Modified", "Folder", "File Folder", "Drive", "Alias",
    "Shortcut", "Unknown", "My Computer", "Recent Places", "Show hidden files", "New Folder",
    "Rename", "Delete", "All Files (*)", "Directories",
};

// English words of dates and sizes: month and day names, AM/PM, size units as Qt writes them
// for an English locale ("1.5 KB" reads "1.5 KB" in Japanese too, so only the words count).
const QRegularExpression kEnglishDateWords(
    QStringLiteral("\\b(January|February|March|April|June|July|August|September|October|November|December|"
                   "Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec|"
                   "Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday|Mon|Tue|Wed|Thu|Fri|Sat|Sun|"
                   "AM|PM|bytes)\\b"));
// "May" is a month and an English word; it counts only beside a number, as dates show it.
const QRegularExpression kEnglishMay(QStringLiteral("(\\bMay\\s+\\d|\\d\\s+May\\b)"));

QTextStream out(stdout);
int englishFound = 0;
int cutFound = 0;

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

// A text of a list cell or a date field: an English caption, or English date words.
void checkContent(const QString &window, const QString &text)
{
    checkText(window, text);
    const QString t = plain(text);
    const QRegularExpressionMatch m = kEnglishDateWords.match(t);
    const QRegularExpressionMatch may = kEnglishMay.match(t);
    if (m.hasMatch() || may.hasMatch()) {
        out << "english\t" << window << '\t' << t << '\n';
        ++englishFound;
    }
}

// The column titles and the cells of an item view's model below its root (first level, every
// column, a bounded number of rows): what the view shows or shows after a scroll or a switch of
// the view mode.
void checkItemView(const QString &name, QAbstractItemView *view)
{
    const QAbstractItemModel *model = view->model();
    if (!model)
        return;
    const QModelIndex root = view->rootIndex();
    const int columns = model->columnCount(root);
    for (int c = 0; c < columns; ++c)
        checkContent(name, model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    const int rows = std::min(model->rowCount(root), 500);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            checkContent(name, model->index(r, c, root).data(Qt::DisplayRole).toString());
}

// A file list fills itself on a thread of its own: wait until the folder is listed and every
// entry has its date (the wait ends on that; the bound only ends a run that hangs).
void waitForFileLists(QWidget *window)
{
    const QDeadlineTimer hung(30000);
    for (QAbstractItemView *view : window->findChildren<QAbstractItemView *>()) {
        QAbstractItemModel *model = view->model();
        const QAbstractItemModel *source = model;
        while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(source))
            source = proxy->sourceModel();
        if (!model || !qobject_cast<const QFileSystemModel *>(source))
            continue;
        auto listed = [&] {
            const QModelIndex root = view->rootIndex();
            const int rows = model->rowCount(root);
            if (rows == 0)
                return false;
            for (int r = 0; r < rows; ++r)
                if (model->index(r, 3, root).data().toString().isEmpty())
                    return false;
            return true;
        };
        while (!listed() && !hung.hasExpired()) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
    }
}

// Every visible text of the window: title, labels, buttons, group titles, tabs, actions, list
// cells and their column titles, date fields and combo box entries.
void checkWindow(const QString &name, QWidget *window)
{
    checkText(name, window->windowTitle());
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window))
            continue;
        if (auto *label = qobject_cast<QLabel *>(w))
            checkText(name, label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            checkContent(name, button->text());
        else if (auto *group = qobject_cast<QGroupBox *>(w))
            checkText(name, group->title());
        else if (auto *tabs = qobject_cast<QTabBar *>(w))
            for (int i = 0; i < tabs->count(); ++i)
                checkText(name, tabs->tabText(i));
        else if (auto *view = qobject_cast<QAbstractItemView *>(w))
            checkItemView(name, view);
        else if (auto *date = qobject_cast<QDateTimeEdit *>(w))
            checkContent(name, date->text());
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < combo->count(); ++i)
                checkText(name, combo->itemText(i));
        else if (auto *header = qobject_cast<QHeaderView *>(w); header && header->model())
            for (int i = 0; i < header->count(); ++i)
                checkContent(name, header->model()->headerData(i, header->orientation()).toString());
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
    waitForFileLists(window);
    checkWindow(name, window);
    for (const QString &title : CutColumnTitles(window)) {
        out << "cut\t" << name << '\t' << title << '\n';
        ++cutFound;
    }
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
        // The table editor on a copy of the fixture site's WORKINFO.XML and table definitions.
        const QString fixtures = QStringLiteral(KORVEL_FIXTURES_DIR);
        const QString config = scratch.filePath("xmlconfig");
        QDir().mkpath(config + "/xmledit");
        for (const QString &name : QDir(fixtures + "/xmltable/xmledit").entryList(QDir::Files))
            ok = QFile::copy(fixtures + "/xmltable/xmledit/" + name, config + "/xmledit/" + name) && ok;
        QDir().mkpath(scratch.filePath("xmlsite"));
        ok = QFile::copy(fixtures + "/xmltable/WORKINFO.XML", scratch.filePath("xmlsite/WORKINFO.XML")) && ok;
        TTFrmXmlEdit table;
        table.SetConfigFolder(config);
        table.SetWorkInfoPath(scratch.filePath("xmlsite/WORKINFO.XML"));
        ok = shoot(output, "table-editor", &table) && ok;
    }
    {
        // The management-information editor on a copy of the fixture site.
        const QString fixtures = QStringLiteral(KORVEL_FIXTURES_DIR);
        const QString site = scratch.filePath("managesite");
        QDir().mkpath(site);
        for (const char *name : {"SITE.XML", "WORKINFO.XML"})
            ok = QFile::copy(fixtures + "/manageeditor/site/" + name, site + "/" + name) && ok;
        QDir().mkpath(scratch.filePath("managework"));
        TTFrmManageEditor editor;
        editor.SetSiteFolder(site);
        editor.SetProgramFolder(programFolder);
        editor.SetConfigFolder(QDir(programFolder).filePath("CONFIG"));
        editor.SetWorkFolder(scratch.filePath("managework"));
        editor.ActionInitializeExecute();
        ok = shoot(output, "manage-editor", &editor) && ok;
    }
    {
        TTFrmDlgUserLogin login;
        login.SetAccount(QStringLiteral("admin"));
        ok = shoot(output, "login-dialog", &login) && ok;
    }
    {
        QFileDialog files(nullptr, QString::fromUtf8("ファイルの指定"));
        files.setFileMode(QFileDialog::ExistingFile);
        PrepareFileDialog(files);
        files.setDirectory(programFolder);
        ok = shoot(output, "file-dialog", &files) && ok;
    }
    {
        QFileDialog folders(nullptr, QString::fromUtf8("フォルダの指定"));
        folders.setFileMode(QFileDialog::Directory);
        folders.setOption(QFileDialog::ShowDirsOnly, true);
        PrepareFileDialog(folders);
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
    {
        // The calendar a date cell of the table editor opens (its month and day names), with
        // the date the cell shows.
        QDateEdit date(QDate(2004, 7, 1));
        date.setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        date.setCalendarPopup(true);
        checkContent(QStringLiteral("date-cell"), date.text());
        QCalendarWidget *calendar = date.calendarWidget();
        calendar->setSelectedDate(date.date());
        calendar->setWindowFlags(Qt::Window);
        ok = shoot(output, "date-calendar", calendar) && ok;
    }
    ReleaseApplicationManagers();
    out.flush();
    return ok && englishFound == 0 && cutFound == 0 ? 0 : 1;
}
