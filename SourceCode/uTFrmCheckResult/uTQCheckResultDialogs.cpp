// The save-file picker and the report output of the check-result viewer.
#include "uTQCheckResultDialogs.h"
#include "uTQFileDialogJa.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QVBoxLayout>

#include "printformat_chkdata.h"
#include "uTQError.h"
#include "uTQModCommon.h"

namespace {

// Holds the picker the viewer uses. It is a function-local static, so the shared pointer exists on
// first use whatever order the files are initialised in. GetSaveFilePicker fills it when it is
// empty.
ISaveFilePickerPtr &savePicker()
{
    static ISaveFilePickerPtr picker;
    return picker;
}

// Holds the report output in the same way as the picker. GetReportOutput fills it with the Qt
// output when it is empty.
IReportOutputPtr &reportOutput()
{
    static IReportOutputPtr output;
    return output;
}

// The status window shown while the report is built or printed.
class TReportStatus {
public:
    // Shows a modeless status window for the lifetime of the enclosing scope, and the destructor
    // hides it. The work that follows blocks the same thread, so the window must be shown and
    // painted here first.
    TReportStatus(QWidget *parent, const QString &text) : m_dialog(parent)
    {
        m_dialog.setWindowTitle(QStringLiteral("状況"));
        auto *layout = new QVBoxLayout(&m_dialog);
        layout->addWidget(new QLabel(text, &m_dialog));
        m_dialog.setModal(false);
        m_dialog.show();
        // One round of events lets the window paint. Without it the window would stay blank until
        // the blocking render returns.
        QApplication::processEvents();
    }
    ~TReportStatus() { m_dialog.hide(); }

private:
    QDialog m_dialog;
};

} // namespace

bool TQtSaveFilePicker::SelectSaveFile(QWidget *parent, const TSaveFileRequest &request, QString &chosen)
{
    QFileDialog dialog(parent, request.title);
    PrepareFileDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.nameFilters);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.selectFile(request.defaultName);
    // On cancel, or when no file is selected, `chosen` is left untouched and the result is false.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    chosen = dialog.selectedFiles().first();
    // `chosen` is set even when the result is false. For example, "/missing/dir/a.csv" fills
    // `chosen`, but the folder is not a directory, so the result is false.
    return QFileInfo(QFileInfo(chosen).absolutePath()).isDir();
}

bool TQtReportOutput::RunTo(QWidget *parent, TPrintFormatChkData &report, TReportDestination destination,
                            const QString &path)
{
    switch (destination) {
    case TReportDestination::PdfFile: {
        // The status window lives only for this block and is hidden once RenderToPdf returns.
        TReportStatus status(parent, QStringLiteral("レポート作成中"));
        report.RenderToPdf(path);
        return true;
    }
    case TReportDestination::Preview: {
        QPrinter printer(QPrinter::HighResolution);
        TPrintFormatChkData::PrepareDevice(printer);
        QPrintPreviewDialog preview(&printer, parent);
        preview.setWindowTitle(QStringLiteral("プレビュー"));
        // The preview asks for pages again whenever it needs them, for example after a page-setup
        // change. The lambda holds `report` by reference, which stays valid because preview.exec()
        // blocks inside this scope.
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested,
                         [&report](QPrinter *target) { report.Render(*target); });
        preview.exec();
        return true;
    }
    case TReportDestination::Printer: {
        QPrinter printer(QPrinter::HighResolution);
        printer.setDocName(QStringLiteral("ReportPrinter Report"));
        TPrintFormatChkData::PrepareDevice(printer);
        QPrintDialog dialog(&printer, parent);
        // Cancelling the print dialog returns false before any status window appears.
        if (dialog.exec() != QDialog::Accepted)
            return false;
        TReportStatus status(parent, QStringLiteral("レポート印刷中"));
        // Only a positive value from Render counts as printed.
        return report.Render(printer) > 0;
    }
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

bool TQtReportOutput::Run(QWidget *parent, TPrintFormatChkData &report)
{
    QDialog setup(parent);
    setup.setWindowTitle(QStringLiteral("設定"));
    auto *layout = new QVBoxLayout(&setup);
    auto *printer = new QRadioButton(QStringLiteral("プリンタ"), &setup);
    auto *preview = new QRadioButton(QStringLiteral("プレビュー"), &setup);
    auto *file = new QRadioButton(QStringLiteral("ファイル(PDF)"), &setup);
    printer->setChecked(true);
    layout->addWidget(printer);
    layout->addWidget(preview);
    layout->addWidget(file);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &setup);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &setup, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &setup, &QDialog::reject);
    // Cancelling the setup window returns false and nothing is run.
    if (setup.exec() != QDialog::Accepted)
        return false;
    if (preview->isChecked())
        return RunTo(parent, report, TReportDestination::Preview);
    if (file->isChecked()) {
        QString path;
        // The file is asked for through GetSaveFilePicker, so a replaced picker answers here too.
        // A cancel, or a folder that does not exist, returns false before anything is written.
        if (!GetSaveFilePicker()->SelectSaveFile(
                parent, {QStringLiteral("PDFで保存"), QStringLiteral("CheckReport.pdf"), {QStringLiteral("PDF (*.pdf)")},
                         QStringLiteral("pdf")},
                path))
            return false;
        return RunTo(parent, report, TReportDestination::PdfFile, path);
    }
    // Printer is checked by default, so any setup that picks neither preview nor file ends here.
    return RunTo(parent, report, TReportDestination::Printer);
}

void SetSaveFilePicker(ISaveFilePickerPtr picker) { savePicker() = std::move(picker); }

// An empty slot, never set or set to null, gets the Qt picker on the next call; this is how null
// restores the default.
ISaveFilePickerPtr GetSaveFilePicker()
{
    if (!savePicker())
        savePicker() = std::make_shared<TQtSaveFilePicker>();
    return savePicker();
}

void SetReportOutput(IReportOutputPtr output) { reportOutput() = std::move(output); }

IReportOutputPtr GetReportOutput()
{
    if (!reportOutput())
        reportOutput() = std::make_shared<TQtReportOutput>();
    return reportOutput();
}
