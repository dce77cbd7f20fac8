// What the check-result viewer asks of a person besides message boxes: the file to save the CSV
// file or the report to, and where the report goes. Interfaces with their Qt implementations.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QWidget;
class TPrintFormatChkData;

// One request for a file to write.
struct TSaveFileRequest {
    QString title;
    QString defaultName;      // proposed file name
    QStringList nameFilters;  // e.g. "CSV (*.csv)"
    QString defaultSuffix;    // added when the name has none
};

// Asks for a file to write; an existing file is confirmed before it is chosen and the folder must
// exist. True and the path when chosen; false when cancelled.
class ISaveFilePicker {
public:
    virtual ~ISaveFilePicker() = default;
    virtual bool SelectSaveFile(QWidget *parent, const TSaveFileRequest &request, QString &chosen) = 0;
};
using ISaveFilePickerPtr = std::shared_ptr<ISaveFilePicker>;

class TQtSaveFilePicker : public ISaveFilePicker {
public:
    bool SelectSaveFile(QWidget *parent, const TSaveFileRequest &request, QString &chosen) override;
};

// Where the report goes: the printer (through the print dialog), the preview window or a PDF file.
enum class TReportDestination { Printer, Preview, PdfFile };

// Runs a laid-out report to the destination the person chooses (the setup window "設定", printer
// by default). False when cancelled.
class IReportOutput {
public:
    virtual ~IReportOutput() = default;
    virtual bool Run(QWidget *parent, TPrintFormatChkData &report) = 0;
};
using IReportOutputPtr = std::shared_ptr<IReportOutput>;

// The Qt output: the setup window, then the print dialog, the preview window "プレビュー" or the
// file picker for a PDF file; the status window "状況" while the report is built and printed.
class TQtReportOutput : public IReportOutput {
public:
    bool Run(QWidget *parent, TPrintFormatChkData &report) override;
    // Runs the report to one destination without the setup window (a PDF file needs `path`).
    static bool RunTo(QWidget *parent, TPrintFormatChkData &report, TReportDestination destination,
                      const QString &path = QString());
};

// The services the viewer uses. Null restores the Qt ones.
void SetSaveFilePicker(ISaveFilePickerPtr picker);
ISaveFilePickerPtr GetSaveFilePicker();
void SetReportOutput(IReportOutputPtr output);
IReportOutputPtr GetReportOutput();
