// The data of the printed check-result report: its parameters and the rows of its three sources
// (management items, errors, CAD files), with the report's re-spacing of long half-width runs.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class IDataCheckPresentation;

// The texts of the report data.
namespace CheckReportText {
inline const QString NoErrors = QStringLiteral("XMLデータからは、問題は検出されませんでした。");
} // namespace CheckReportText

// Parameters set on the report before it runs.
struct TCheckReportParams {
    QString SoftName;
    QString SoftVersion;
    QString WorkNameTitle;
    QString WorkCodeTitle;
};

// One row of the management-item source.
struct TReportManageRow {
    QString workname;
    QString worknumber;
    QString fruitname;
    QString managename;
    QString filename;
    QString makedate;
    int errcount = 0;
};

// One row of the error source (the six values after the first are re-spaced).
struct TReportErrorRow {
    QString managename;
    QString errornumber;
    QString elementname;
    QString elementvalue;
    QString errorvalue;
    QString errortrigger;
    QString errorrepair;
};

// One row of the CAD source.
struct TReportCadRow {
    QString managename;
    QString entpaper;
    QString cntinfos;
    QString cntpens;
    QString cntstrings;
    QString cntlayers;
    QString filename;
};

// Everything the report prints.
struct TCheckReportData {
    TCheckReportParams Params;
    QList<TReportManageRow> Manage;
    QList<TReportErrorRow> Errors;
    QList<TReportCadRow> Cad;
};

// "version" directly followed by the product version; empty when the version is empty.
QString ReportSoftVersion(const QString &productVersion);
// Spaces that let the report wrap long runs of half-width characters (values of 20 characters or
// fewer stay as they are): in an error number every half-width character is followed by a space,
// in other values the first character of every odd-length half-width run is.
QString RespaceReportText(const QString &value, bool errorNumber);
// Collects the report's rows from the presentation (empty sources when nothing is loaded).
TCheckReportData BuildCheckReportData(const IDataCheckPresentation &presentation, const QString &productName,
                                      const QString &productVersion);
