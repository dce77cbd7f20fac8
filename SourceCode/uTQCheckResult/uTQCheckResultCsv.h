// The check-result CSV file: the XML data check's management items and errors and the CAD check's
// files as comma-separated lines, saved in CP932 with CR LF line ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class IDataCheckPresentation;

// The texts of the CSV export.
namespace CheckResultCsvText {
inline const QString DefaultFileName = QStringLiteral("CheckReport.CSV");
inline const QString Saved = QStringLiteral(" に保存しました。");
inline const QString SaveFailed = QStringLiteral("保存に失敗しました。\r\n[system]");
inline const QString NoCheckList = QStringLiteral("チェックリストが読み込まれていません。");
} // namespace CheckResultCsvText

// One CSV field: the value as it is, or, when it holds a comma, a double quote, CR or LF, the value
// in double quotes with every double quote doubled. A value that begins with "=", "+", "-" or "@"
// is quoted with an apostrophe in front, so that a spreadsheet shows it as text instead of
// running it as a formula.
QString CsvField(const QString &value);
// Fields joined with ",".
QString CsvLine(const QStringList &values);

// The lines of the file (without line ends). Raises TQError when no check list was loaded.
QStringList BuildCheckResultCsv(const IDataCheckPresentation &presentation, const QString &productName,
                                const QString &productVersion);
// The bytes of the file: every line in CP932 followed by CR LF.
QByteArray EncodeCheckResultCsv(const QStringList &lines);
// Writes the lines atomically. Raises TQError when the file cannot be written.
void SaveCheckResultCsv(const QString &path, const QStringList &lines);
