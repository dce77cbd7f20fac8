// The printed check-result report.
#include "printformat_chkdata.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QBuffer>
#include <QPdfWriter>
#include <QTextLayout>
#include <QTextOption>
#include <functional>

#include "uTQError.h"
#include "uTQModCommon.h"

namespace {

using TOp = TPrintFormatChkData::TOp;
using TPage = TPrintFormatChkData::TPage;

const QStringList kGothic{QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"), QStringLiteral("Noto Sans CJK JP"),
                          QStringLiteral("Noto Sans Mono CJK JP")};
const QStringList kMincho{QStringLiteral("ＭＳ 明朝"), QStringLiteral("MS Mincho"), QStringLiteral("Noto Serif CJK JP"),
                          QStringLiteral("Noto Sans CJK JP")};

// Lays bands out from top to bottom, starting a new page when a band does not fit; repeated
// bands (titles, column headers) come back through the new-page hook.
class TBandLayouter {
public:
    TBandLayouter(QPaintDevice &device, const QRectF &body, QList<TPage> &pages)
        : m_device(device), m_body(body), m_pages(pages)
    {
    }

    std::function<void()> OnNewPage;

    double Mm(double mm) const { return mm * m_device.logicalDpiY() / 25.4; }
    double Left() const { return m_body.left(); }
    double Width() const { return m_body.width(); }
    double Y() const { return m_y; }
    void Advance(double h) { m_y += h; }

    void NewPage()
    {
        m_pages.append(TPage());
        m_y = m_body.top();
        m_pageStart = m_y;
        if (OnNewPage) {
            m_inHook = true;
            OnNewPage();
            m_inHook = false;
        }
        m_pageStart = m_y;
    }

    // Makes room for a band of height h: a new page when it does not fit and the page already
    // holds more than its repeated bands.
    void Ensure(double h)
    {
        if (m_pages.isEmpty()) {
            NewPage();
            return;
        }
        if (!m_inHook && m_y + h > m_body.bottom() && m_y > m_pageStart)
            NewPage();
    }

    double LineHeight(const QFont &font) const { return QFontMetricsF(font, &m_device).height(); }
    double Bottom() const { return m_body.bottom(); }
    // The height a page offers below its repeated bands (those of the current page).
    double PageRoom() const { return m_body.bottom() - m_pageStart; }
    bool PageHasRows() const { return m_y > m_pageStart; }

    struct TLine {
        int Start;
        int Length;
        double Height;
    };
    // The lines of a text wrapped into the width (word boundaries first, anywhere when a word is
    // too long); one line when not wrapped or empty.
    QList<TLine> WrapLines(const QString &text, const QFont &font, double width, bool wrap) const
    {
        if (!wrap || text.isEmpty())
            return {{0, static_cast<int>(text.size()), LineHeight(font)}};
        QTextLayout layout(text, font, &m_device);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QList<TLine> lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append({line.textStart(), line.textLength(), line.height()});
        }
        layout.endLayout();
        if (lines.isEmpty())
            lines.append({0, static_cast<int>(text.size()), LineHeight(font)});
        return lines;
    }

    void Text(const QRectF &rect, const QString &text, const QFont &font, int flags, bool wrap = false)
    {
        TOp op;
        op.Kind = TOp::Text;
        op.Rect = rect;
        op.Str = text;
        op.Font = font;
        op.Flags = flags;
        op.Wrap = wrap;
        m_pages.last().append(op);
    }

    void Line(double x1, double y1, double x2, double y2)
    {
        TOp op;
        op.Kind = TOp::Line;
        op.Rect = QRectF(QPointF(x1, y1), QPointF(x2, y2));
        m_pages.last().append(op);
    }

    void Box(const QRectF &r)
    {
        Line(r.left(), r.top(), r.right(), r.top());
        Line(r.left(), r.bottom(), r.right(), r.bottom());
        Line(r.left(), r.top(), r.left(), r.bottom());
        Line(r.right(), r.top(), r.right(), r.bottom());
    }

private:
    QPaintDevice &m_device;
    QRectF m_body;
    QList<TPage> &m_pages;
    double m_y = 0;
    double m_pageStart = 0;
    bool m_inHook = false;
};

// One row of a ruled table: cells with their widths in mm, alignments and whether they wrap.
struct TCell {
    QString Text;
    double WidthMm;
    int Align;
    bool Wrap;
};

// A ruled table row: grows with its wrapped texts, vertical rules between cells and a rule below.
// A row taller than a page is split at line boundaries: each page takes the lines that fit, its
// part of the row is closed with a rule at the page bottom, and the rest continues below the
// repeated bands of the next page.
void tableRow(TBandLayouter &l, const QList<TCell> &cells, const QFont &font, bool topRule)
{
    const double pad = l.Mm(1);
    QList<QList<TBandLayouter::TLine>> lines;
    double height = 0;
    for (const TCell &c : cells) {
        lines.append(l.WrapLines(c.Text, font, l.Mm(c.WidthMm) - 2 * pad, c.Wrap));
        double h = 0;
        for (const auto &line : lines.last())
            h += line.Height;
        height = qMax(height, h);
    }
    height += 2 * pad;
    // A row that a page can hold goes whole onto the next page when it does not fit here; a
    // taller one starts where it is.
    l.Ensure(height <= l.PageRoom() ? height : 0);

    const int count = static_cast<int>(cells.size());
    QList<int> next(count, 0); // first line of each cell not printed yet
    bool first = true;
    for (;;) {
        const double room = l.Bottom() - l.Y() - 2 * pad;
        // The lines of each cell that fit into the room left on this page.
        QList<int> upTo(count, 0);
        bool rest = false;
        bool any = false;
        double partHeight = 0;
        for (int i = 0; i < count; ++i) {
            double h = 0;
            int j = next[i];
            while (j < lines[i].size() && h + lines[i][j].Height <= room)
                h += lines[i][j++].Height;
            upTo[i] = j;
            any = any || j > next[i];
            rest = rest || j < lines[i].size();
            partHeight = qMax(partHeight, h);
        }
        if (!any && l.PageHasRows()) {
            // Not one line fits below the rows of this page.
            l.NewPage();
            continue;
        }
        if (!any) {
            // A line taller than an empty page: one line of each cell all the same.
            rest = false;
            for (int i = 0; i < count; ++i) {
                upTo[i] = qMin(next[i] + 1, static_cast<int>(lines[i].size()));
                if (upTo[i] > next[i])
                    partHeight = qMax(partHeight, lines[i][next[i]].Height);
                rest = rest || upTo[i] < lines[i].size();
            }
        }
        // A part that continues on the next page reaches down to the page bottom.
        const double rowHeight = rest ? qMax(partHeight + 2 * pad, l.Bottom() - l.Y()) : partHeight + 2 * pad;
        const double top = l.Y();
        double x = l.Left();
        if (topRule || !first)
            l.Line(x, top, x + l.Width(), top);
        for (int i = 0; i < count; ++i) {
            const TCell &c = cells[i];
            const double w = l.Mm(c.WidthMm);
            QString text;
            if (next[i] == 0 && upTo[i] == lines[i].size()) {
                text = c.Text;
            } else if (upTo[i] > next[i]) {
                const int from = lines[i][next[i]].Start;
                const auto &last = lines[i][upTo[i] - 1];
                text = c.Text.mid(from, last.Start + last.Length - from);
            }
            if (!text.isEmpty() || first)
                l.Text(QRectF(x + pad, top + pad, w - 2 * pad, rowHeight - 2 * pad), text, font,
                       c.Align | (c.Wrap ? Qt::AlignTop : Qt::AlignVCenter), c.Wrap);
            l.Line(x, top, x, top + rowHeight);
            x += w;
            next[i] = upTo[i];
        }
        l.Line(x, top, x, top + rowHeight);
        l.Line(l.Left(), top + rowHeight, x, top + rowHeight);
        l.Advance(rowHeight);
        if (!rest)
            break;
        first = false;
        l.NewPage();
    }
}

} // namespace

TPrintFormatChkData::TPrintFormatChkData(TCheckReportData data, QDate printDate)
    : m_data(std::move(data)), m_printDate(printDate)
{
}

namespace {

// Report text is drawn glyph for character, without shaping: the CJK faces substitute other
// glyphs for digits in Latin runs, and a substituted glyph has no character in the cmap from
// which the PDF writer builds the font's ToUnicode map, so the digits of "K-001" or "1.2.0"
// would be lost to search and copy. Latin and Japanese text needs no shaping.
void unshaped(QFont &font)
{
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
}

} // namespace

QFont TPrintFormatChkData::GothicFont(qreal pointSize, bool bold, bool italic)
{
    QFont f;
    unshaped(f);
    f.setFamilies(kGothic);
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

QFont TPrintFormatChkData::MinchoFont(qreal pointSize, bool bold)
{
    QFont f;
    unshaped(f);
    f.setFamilies(kMincho);
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

QString TPrintFormatChkData::LongDate(const QDate &date)
{
    return QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day());
}

QString TPrintFormatChkData::PageHeader(const TCheckReportParams &params, int page, int total)
{
    return params.SoftName + " " + params.SoftVersion + " " + QString::number(page) + "/" + QString::number(total);
}

void TPrintFormatChkData::PrepareDevice(QPagedPaintDevice &device)
{
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10),
                                     QPageLayout::Millimeter));
}

void TPrintFormatChkData::layout(QPaintDevice &device, const QRectF &area)
{
    m_pages.clear();
    const QFont headerFont = GothicFont(9);
    // The page header band is drawn at paint time (it needs the page total); the body starts
    // below it.
    const double headerHeight = QFontMetricsF(headerFont, &device).height() * 1.8;
    const QRectF body(area.left(), area.top() + headerHeight, area.width(), area.height() - headerHeight);
    m_body = body;
    TBandLayouter l(device, body, m_pages);
    const QFont normal = GothicFont(10);
    const QFont bold = GothicFont(10, true);
    const QFont italic = GothicFont(10, false, true);
    const QFont mincho = MinchoFont(10);
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    const int right = Qt::AlignRight | Qt::AlignVCenter;
    const int centre = Qt::AlignCenter;

    // --- Front page: management items ---
    {
        auto detailTitle = [&] {
            // Detail title, first and on every new page.
            const double h = l.LineHeight(bold) * 1.6;
            l.Text(QRectF(l.Left(), l.Y(), l.Width(), h), QStringLiteral("チェック対象"), bold, left);
            l.Advance(h);
        };
        l.OnNewPage = nullptr;
        l.NewPage();
        // Report header.
        const QFont titleFont = MinchoFont(20, true);
        const double titleH = l.LineHeight(titleFont) * 1.5;
        l.Text(QRectF(l.Left(), l.Y(), l.Width(), titleH), QStringLiteral("データチェック結果"), titleFont, centre);
        l.Advance(titleH);
        const double rowH = l.LineHeight(bold) * 1.7;
        const double dateW = l.Mm(60);
        l.Text(QRectF(l.Left() + l.Width() - dateW - l.Mm(25), l.Y(), l.Mm(25), rowH), QStringLiteral("作成日："), normal,
               right);
        l.Text(QRectF(l.Left() + l.Width() - dateW, l.Y(), dateW, rowH), LongDate(m_printDate), bold, right);
        l.Advance(rowH);
        const QString workName = m_data.Manage.isEmpty() ? QString() : m_data.Manage.first().workname;
        const QString workNumber = m_data.Manage.isEmpty() ? QString() : m_data.Manage.first().worknumber;
        const double captionW = l.Mm(40);
        for (const auto &[caption, value] : {std::pair{m_data.Params.WorkNameTitle, workName},
                                             std::pair{m_data.Params.WorkCodeTitle, workNumber},
                                             std::pair{QStringLiteral("備　考："), QString()}}) {
            l.Line(l.Left(), l.Y(), l.Left() + l.Width(), l.Y());
            l.Text(QRectF(l.Left(), l.Y(), captionW, rowH), caption, bold, left);
            l.Text(QRectF(l.Left() + captionW, l.Y(), l.Width() - captionW, rowH), value, mincho, left);
            l.Advance(rowH);
        }
        l.Line(l.Left(), l.Y(), l.Left() + l.Width(), l.Y());
        l.Advance(l.Mm(4));
        detailTitle();
        l.OnNewPage = detailTitle;

        QString group;
        bool firstRow = true;
        int total = 0;
        const double detailH = l.LineHeight(normal) * 1.6;
        for (const TReportManageRow &row : m_data.Manage) {
            if (firstRow || row.fruitname != group) {
                group = row.fruitname;
                firstRow = false;
                const double gh = l.LineHeight(mincho) * 1.6;
                l.Ensure(gh + detailH);
                l.Text(QRectF(l.Left(), l.Y(), l.Width(), gh), row.fruitname + QStringLiteral("[") + row.makedate + "]",
                       mincho, left);
                l.Advance(gh);
            }
            l.Ensure(detailH);
            const double x = l.Left() + l.Mm(5);
            const double y0 = l.Y();
            l.Text(QRectF(x, y0, l.Mm(80), detailH), row.managename, normal, left);
            l.Text(QRectF(x + l.Mm(80), y0, l.Mm(110), detailH), "(" + row.filename + ")", normal, left);
            l.Text(QRectF(x + l.Mm(195), y0, l.Mm(30), detailH), QStringLiteral("エラー数"), italic, left);
            l.Text(QRectF(x + l.Mm(225), y0, l.Mm(30), detailH), QString::number(row.errcount), normal, right);
            l.Line(x, y0 + detailH, x + l.Mm(255), y0 + detailH);
            l.Advance(detailH);
            total += row.errcount;
        }
        l.Ensure(detailH);
        const double x = l.Left() + l.Mm(5);
        l.Text(QRectF(x + l.Mm(195), l.Y(), l.Mm(30), detailH), QStringLiteral("合計"), italic, left);
        l.Text(QRectF(x + l.Mm(225), l.Y(), l.Mm(30), detailH), QString::number(total), italic, right);
        l.Advance(detailH);
    }

    // --- Error page ---
    {
        const QList<std::pair<QString, double>> columns{
            {QStringLiteral("No"), 16},          {QStringLiteral("項目名"), 40},     {QStringLiteral("項目内容"), 55},
            {QStringLiteral("エラー内容"), 66}, {QStringLiteral("エラー要因"), 50}, {QStringLiteral("修正候補"), 50}};
        QString group;
        auto groupHeader = [&](const QString &name) {
            const double gh = l.LineHeight(bold) * 1.6;
            l.Text(QRectF(l.Left(), l.Y(), l.Width(), gh), name, bold, left);
            l.Advance(gh);
            QList<TCell> captions;
            for (const auto &[caption, width] : columns)
                captions.append({caption, width, Qt::AlignHCenter, false});
            tableRow(l, captions, bold, true);
        };
        l.OnNewPage = [&] {
            if (!group.isNull())
                groupHeader(group);
        };
        l.NewPage();
        bool firstRow = true;
        for (const TReportErrorRow &row : m_data.Errors) {
            if (firstRow || row.managename != group) {
                firstRow = false;
                // A page that this group starts repeats no header of the group before.
                group = QString();
                l.Ensure(l.LineHeight(bold) * 6);
                group = row.managename;
                groupHeader(group);
            }
            tableRow(l,
                     {{row.errornumber, columns[0].second, Qt::AlignHCenter, true},
                      {row.elementname, columns[1].second, Qt::AlignLeft, true},
                      {row.elementvalue, columns[2].second, Qt::AlignLeft, true},
                      {row.errorvalue, columns[3].second, Qt::AlignLeft, true},
                      {row.errortrigger, columns[4].second, Qt::AlignLeft, true},
                      {row.errorrepair, columns[5].second, Qt::AlignLeft, true}},
                     normal, false);
        }
    }

    // --- CAD page, only when there are CAD results ---
    if (!m_data.Cad.isEmpty()) {
        const QList<std::pair<QString, double>> columns{
            {QStringLiteral("ファイル名"), 97}, {QStringLiteral("用紙"), 36},       {QStringLiteral("輪郭と余白"), 36},
            {QStringLiteral("線種と線厚"), 36}, {QStringLiteral("文字"), 36},       {QStringLiteral("レイヤー"), 36}};
        QString group;
        auto groupHeader = [&](const QString &name) {
            const double gh = l.LineHeight(bold) * 1.6;
            l.Text(QRectF(l.Left(), l.Y(), l.Width(), gh), QStringLiteral("CADファイルチェック結果：") + name, bold, left);
            l.Advance(gh);
            QList<TCell> captions;
            for (const auto &[caption, width] : columns)
                captions.append({caption, width, Qt::AlignHCenter, false});
            tableRow(l, captions, bold, true);
        };
        bool started = false;
        l.OnNewPage = [&] {
            if (started)
                groupHeader(group);
        };
        l.NewPage();
        bool firstRow = true;
        for (const TReportCadRow &row : m_data.Cad) {
            if (firstRow || row.managename != group) {
                firstRow = false;
                started = false;
                l.Ensure(l.LineHeight(bold) * 6);
                group = row.managename;
                groupHeader(group);
                started = true;
            }
            tableRow(l,
                     {{row.filename, columns[0].second, Qt::AlignLeft, true},
                      {row.entpaper, columns[1].second, Qt::AlignRight, false},
                      {row.cntinfos, columns[2].second, Qt::AlignRight, false},
                      {row.cntpens, columns[3].second, Qt::AlignRight, false},
                      {row.cntstrings, columns[4].second, Qt::AlignRight, false},
                      {row.cntlayers, columns[5].second, Qt::AlignRight, false}},
                     normal, false);
        }
    }
    l.OnNewPage = nullptr;
}

int TPrintFormatChkData::Render(QPagedPaintDevice &device)
{
    PrepareDevice(device);
    const int dpi = device.logicalDpiX();
    const QRect paint = device.pageLayout().paintRectPixels(dpi);
    const QRectF area(0, 0, paint.width(), paint.height());
    layout(device, area);

    QPainter painter;
    if (!painter.begin(&device))
        return 0;
    const QFont headerFont = GothicFont(9);
    const int total = PageCount();
    for (int i = 0; i < total; ++i) {
        if (i > 0)
            device.newPage();
        const QString header = PageHeader(m_data.Params, i + 1, total);
        painter.setFont(headerFont);
        painter.setPen(QPen(Qt::black, 0));
        painter.drawText(QRectF(area.left(), area.top(), area.width(), QFontMetricsF(headerFont, &device).height()),
                         Qt::AlignRight | Qt::AlignVCenter, header);
        for (const TOp &op : m_pages.at(i)) {
            if (op.Kind == TOp::Line) {
                painter.setPen(QPen(Qt::black, qMax(1.0, dpi / 150.0)));
                painter.drawLine(op.Rect.topLeft(), op.Rect.bottomRight());
                continue;
            }
            painter.setFont(op.Font);
            painter.setPen(Qt::black);
            if (op.Wrap) {
                QTextOption option(Qt::Alignment(op.Flags & Qt::AlignHorizontal_Mask));
                option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                painter.drawText(op.Rect, op.Str, option);
            } else {
                painter.drawText(op.Rect, op.Flags, op.Str);
            }
        }
    }
    painter.end();
    return total;
}

int TPrintFormatChkData::RenderToPdf(const QString &path)
{
    // Rendered into memory, then written whole: a full disk fails the save with its reason and
    // never leaves half a report.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    int pages = 0;
    {
        QPdfWriter writer(&pdf);
        writer.setResolution(300);
        writer.setCreator(QStringLiteral("KORVEL"));
        writer.setTitle(QStringLiteral("データチェック結果"));
        pages = Render(writer);
    }
    const QString failure = QStringLiteral("レポートを保存できませんでした。\r\n[") + path + QStringLiteral("]");
    if (pages == 0 || pdf.data().isEmpty())
        throw TQError(failure);
    WriteFileWhole(path, pdf.data(), TWriteDurability::Synced, failure);
    return pages;
}

QList<QStringList> TPrintFormatChkData::PageTexts() const
{
    QList<QStringList> out;
    for (const TPage &page : m_pages) {
        QStringList texts;
        for (const TOp &op : page)
            if (op.Kind == TOp::Text)
                texts << op.Str;
        out << texts;
    }
    return out;
}
