// The printed check-result report: three landscape sections (management items, errors, CAD files)
// laid out on any paged device, so the same pages go to the printer, the preview and a PDF file.
#pragma once

#include <QDate>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

#include "uTQCheckReportData.h"

class QPagedPaintDevice;
class QPaintDevice;

// The report layout: lays out the data once per device and paints every page with the page
// header "SoftName SoftVersion page/total".
class TPrintFormatChkData {
public:
    explicit TPrintFormatChkData(TCheckReportData data, QDate printDate = QDate::currentDate());

    // Paper, orientation and margins of the report (A4 landscape, 10 mm).
    static void PrepareDevice(QPagedPaintDevice &device);
    // Lays out and paints every page onto a device that is not being painted yet (PrepareDevice is
    // applied first). Returns the number of pages; 0 when painting could not start.
    int Render(QPagedPaintDevice &device);
    // Writes the report as a PDF file. Raises TQError when the file cannot be written.
    int RenderToPdf(const QString &path);

    // The texts of every laid-out page in painting order (for checks without a renderer).
    QList<QStringList> PageTexts() const;
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    // The area below the page header that the bands of the last layout were placed in.
    QRectF Body() const { return m_body; }
    // The page header: "SoftName SoftVersion page/total".
    static QString PageHeader(const TCheckReportParams &params, int page, int total);
    // The print date as the report shows it ("2024年3月5日").
    static QString LongDate(const QDate &date);

    // The fonts of the report: the gothic face for ordinary text and the mincho face where named.
    static QFont GothicFont(qreal pointSize, bool bold = false, bool italic = false);
    static QFont MinchoFont(qreal pointSize, bool bold = false);

    struct TOp {
        enum TKind { Text, Line } Kind = Text;
        QRectF Rect;
        QString Str;
        QFont Font;
        int Flags = 0;
        bool Wrap = false;
    };
    using TPage = QList<TOp>;
    // The laid-out pages (painting operations in device units).
    const QList<TPage> &Pages() const { return m_pages; }

private:
    void layout(QPaintDevice &device, const QRectF &area);

    TCheckReportData m_data;
    QDate m_printDate;
    QList<TPage> m_pages;
    QRectF m_body;
};
