/*
 * Implements the Qt message box, the two Qt pickers and the process-wide picker slots the forms
 * read. ShowMessage builds a modal box over the active window and returns true only when Yes is
 * clicked in a confirmation. The folder and file pickers run a QFileDialog prepared by
 * PrepareFileDialog and hand back the chosen path through the out parameter. The getters create
 * the Qt picker whenever a slot is empty, so setting null falls back to Qt on the next get; one
 * mutex guards both slots.
 */
#include "uTQDialogServices.h"
#include "uTQFileDialogJa.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <mutex>

namespace {

// One mutex serialises every read and write of both picker slots.
std::mutex g_lock;
IFolderPickerPtr g_folderPicker;
IFilePickerPtr g_filePicker;

} // namespace

// Info leaves the switch and falls through to the "情報" caption below.
QString MessageBoxCaption(TMessageKind kind)
{
    switch (kind) {
    case TMessageKind::Confirm:
        return QString::fromUtf8("確認");
    case TMessageKind::Error:
        return QString::fromUtf8("エラー");
    case TMessageKind::Info:
        break;
    }
    return QString::fromUtf8("情報");
}

bool TQtMessageBoxService::ShowMessage(TMessageKind kind, const QString &caption, const QString &text)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(caption.isEmpty() ? MessageBoxCaption(kind) : caption);
    QString shown = text;
    // CR LF pairs become single LF before display; a lone CR is left as it is.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box.setText(shown);
    switch (kind) {
    case TMessageKind::Confirm: {
        box.setIcon(QMessageBox::Question);
        QPushButton *yes = box.addButton(QString::fromUtf8("はい(&Y)"), QMessageBox::YesRole);
        QPushButton *no = box.addButton(QString::fromUtf8("いいえ(&N)"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        // Escape, and closing the window, pick No, so only an explicit Yes click returns true.
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes;
    }
    case TMessageKind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case TMessageKind::Info:
        box.setIcon(QMessageBox::Information);
        break;
    }
    // Error and Info get one OK button that is both default and escape; these kinds always return
    // false.
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return false;
}

bool TQtFolderPicker::SelectFolder(QWidget *parent, const TFolderRequest &request, QString &chosen)
{
    // An empty title falls back to the caption as the window title.
    QFileDialog dialog(parent, request.title.isEmpty() ? request.caption : request.title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    PrepareFileDialog(dialog);
    // A non-empty caption replaces the dialog's "look in" label; an empty one keeps the dialog's
    // own text.
    dialog.setLabelText(QFileDialog::LookIn, request.caption.isEmpty() ? dialog.labelText(QFileDialog::LookIn)
                                                                       : request.caption);
    QString start = request.initialFolder;
    // Start: the initial folder when it is an existing folder, else the root, else the file-system
    // root; e.g. a deleted initial folder with an empty root starts at "/".
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = request.root.isEmpty() ? QDir::rootPath() : request.root;
    dialog.setDirectory(start);
    if (request.hasPosition)
        dialog.move(request.position);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // The chosen folder is returned with the platform's native separators.
    chosen = QDir::toNativeSeparators(dialog.selectedFiles().first());
    return true;
}

bool TQtFilePicker::SelectFile(QWidget *parent, const TFileRequest &request, QString &chosen)
{
    QFileDialog dialog(parent, request.title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    PrepareFileDialog(dialog);
    // Set after PrepareFileDialog so this value is the one that holds.
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!request.nameFilters.isEmpty())
        dialog.setNameFilters(request.nameFilters);
    // Lists folders (for browsing) and executable files, without the "." and ".." entries.
    if (request.executableOnly)
        dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    if (!request.initialPath.isEmpty())
        dialog.selectFile(request.initialPath);
    // The dialog reopens until an executable regular file is chosen or it is cancelled; a
    // non-executable choice just shows the dialog again.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        const QFileInfo file(dialog.selectedFiles().first());
        if (!request.executableOnly || (file.isFile() && file.isExecutable())) {
            chosen = file.absoluteFilePath();
            return true;
        }
    }
}

void SetFolderPicker(IFolderPickerPtr picker)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_folderPicker = std::move(picker);
}

IFolderPickerPtr GetFolderPicker()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // A null slot, at first use or after Set with null, gets a fresh Qt picker that is kept for
    // later calls.
    if (!g_folderPicker)
        g_folderPicker = std::make_shared<TQtFolderPicker>();
    return g_folderPicker;
}

void SetFilePicker(IFilePickerPtr picker)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_filePicker = std::move(picker);
}

IFilePickerPtr GetFilePicker()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Same lazy creation as the folder picker, under the same lock.
    if (!g_filePicker)
        g_filePicker = std::make_shared<TQtFilePicker>();
    return g_filePicker;
}
