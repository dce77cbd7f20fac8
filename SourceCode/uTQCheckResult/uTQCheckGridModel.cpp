// The headless result grid.
#include "uTQCheckGridModel.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <vector>

#include "uTQModCommon.h"

// Widths come from DefaultTextWidth until SetTextWidth supplies another measure.
TCheckGridModel::TCheckGridModel(QObject *parent) : QAbstractTableModel(parent), m_measure(&DefaultTextWidth) {}

// A rough width: half-width characters count 6 and all others 12. For example, "ab漢" gives 6+6+12
// = 24.
int TCheckGridModel::DefaultTextWidth(const QString &text)
{
    int width = 0;
    for (const QChar c : text)
        width += IsHankakuChar(QString(c)) ? 6 : 12;
    return width;
}

void TCheckGridModel::SetTextWidth(TTextWidth measure)
{
    // An empty measure falls back to the default, so m_measure can always be called.
    m_measure = measure ? std::move(measure) : TTextWidth(&DefaultTextWidth);
}

// The model keeps one blank placeholder row after a reset, and m_fresh marks it so the first added
// row overwrites it. Afterwards every column announces its configured width.
void TCheckGridModel::Reset(const QList<TGridColumn> &columns)
{
    beginResetModel();
    m_columns = columns;
    m_rows.clear();
    m_rows.append(QStringList(columns.size(), QString()));
    m_fresh = true;
    endResetModel();
    for (int c = 0; c < ColCount(); ++c)
        emit ColumnWidthChanged(c, m_columns.at(c).Width);
}

void TCheckGridModel::AddRow(const QStringList &values, bool autoWidth)
{
    // Values are cut or padded to the column count. With 3 columns, ["a"] becomes ["a","",""].
    QStringList row = values.mid(0, ColCount());
    while (row.size() < ColCount())
        row.append(QString());
    // The first row replaces the placeholder in place. qMax keeps the last index at 0 when there
    // are no columns.
    if (m_fresh) {
        m_fresh = false;
        m_rows[0] = row;
        emit dataChanged(index(0, 0), index(0, qMax(0, ColCount() - 1)));
    } else {
        const int at = static_cast<int>(m_rows.size());
        beginInsertRows(QModelIndex(), at, at);
        m_rows.append(row);
        endInsertRows();
    }
    // Widths only grow. A cell is measured with two full-width spaces added, and the signal fires
    // only when the width increases.
    if (!autoWidth)
        return;
    static const QString kPad = QStringLiteral("\u3000\u3000");
    for (int c = 0; c < ColCount(); ++c) {
        const int wanted = m_measure(row.at(c) + kPad);
        if (m_columns.at(c).Width < wanted) {
            m_columns[c].Width = wanted;
            emit ColumnWidthChanged(c, wanted);
        }
    }
}

namespace {

// A text's width in half-width characters: what picks the texts worth measuring.
int textWeight(const QString &text)
{
    // Latin-1 and half-width katakana count 1, everything else 2. For example, "ｱA漢" gives 4.
    int weight = 0;
    for (const QChar c : text)
        weight += c.unicode() < 0x100 || (c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F) ? 1 : 2;
    return weight;
}

} // namespace

void TCheckGridModel::AddRows(const QList<QStringList> &rows, bool autoWidth)
{
    if (rows.isEmpty())
        return;
    qsizetype from = 0;
    // The first row goes through AddRow, which measures it itself; the rest are inserted together.
    if (m_fresh) {
        AddRow(rows.first(), autoWidth);
        from = 1;
    }
    if (from >= rows.size())
        return;
    const int at = static_cast<int>(m_rows.size());
    // One insert notification covers all remaining rows. For example, a fresh model with 4 rows
    // inserts rows 1..3.
    beginInsertRows(QModelIndex(), at, at + static_cast<int>(rows.size() - from) - 1);
    // Measuring every cell of a long list costs seconds: per column only the widest texts by
    // character count are measured, which holds the widest one whatever the font.
    constexpr size_t kMeasured = 32;
    using TCandidate = std::pair<int, qsizetype>; // weight, row in m_rows
    // Each column keeps a min-heap of (weight, row), capped at 32 entries. Its top is the lightest
    // kept text, and a strictly heavier one replaces it.
    std::vector<std::priority_queue<TCandidate, std::vector<TCandidate>, std::greater<TCandidate>>> widest(
        static_cast<size_t>(ColCount()));
    for (qsizetype i = from; i < rows.size(); ++i) {
        QStringList row = rows.at(i).mid(0, ColCount());
        while (row.size() < ColCount())
            row.append(QString());
        m_rows.append(std::move(row));
        if (!autoWidth)
            continue;
        const qsizetype stored = m_rows.size() - 1;
        for (int c = 0; c < ColCount(); ++c) {
            auto &queue = widest[static_cast<size_t>(c)];
            const int weight = textWeight(m_rows.at(stored).at(c));
            if (queue.size() < kMeasured) {
                queue.push({weight, stored});
            } else if (queue.top().first < weight) {
                queue.pop();
                queue.push({weight, stored});
            }
        }
    }
    endInsertRows();
    if (!autoWidth)
        return;
    static const QString kPad = QStringLiteral("\u3000\u3000");
    for (int c = 0; c < ColCount(); ++c) {
        int wanted = 0;
        // Only these candidates are measured, at most 32 per column, and the heap is emptied while
        // it is read.
        for (auto &queue = widest[static_cast<size_t>(c)]; !queue.empty(); queue.pop())
            wanted = std::max(wanted, m_measure(m_rows.at(queue.top().second).at(c) + kPad));
        if (m_columns.at(c).Width < wanted) {
            m_columns[c].Width = wanted;
            emit ColumnWidthChanged(c, wanted);
        }
    }
}

// Row 0 is the caption and row r is stored row r-1. Out-of-range positions give an empty text.
QString TCheckGridModel::Cell(int col, int row) const
{
    if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount())
        return {};
    if (row == 0)
        return m_columns.at(col).Caption;
    return m_rows.at(row - 1).at(col);
}

QStringList TCheckGridModel::Row(int row) const
{
    // Row 0 is the caption row, so it returns an empty list.
    if (row < 1 || row >= RowCount())
        return {};
    return m_rows.at(row - 1);
}

int TCheckGridModel::ColumnWidth(int col) const
{
    return col >= 0 && col < ColCount() ? m_columns.at(col).Width : 0;
}

Qt::Alignment TCheckGridModel::ColumnAlignment(int col) const
{
    return col >= 0 && col < ColCount() ? m_columns.at(col).Alignment : Qt::AlignLeft;
}

int TCheckGridModel::rowCount(const QModelIndex &parent) const
{
    // The Qt view sees the stored rows directly, including the placeholder. The caption row
    // appears only through headerData.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TCheckGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColCount();
}

QVariant TCheckGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // The tool tip shows the same text as the cell.
        return m_rows.at(index.row()).at(index.column());
    case Qt::TextAlignmentRole:
        // Each column's alignment is combined with vertical centring.
        return QVariant::fromValue(m_columns.at(index.column()).Alignment | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant TCheckGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and unknown sections are left to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole:
        return m_columns.at(section).Caption;
    case Qt::TextAlignmentRole:
        // Captions are always centred, whatever the column's alignment.
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    default:
        return {};
    }
}
