// The editor's grid filter and the drag payload of its rows.
#include "uTQManageGridFilter.h"

#include <QColor>
#include <QMimeData>
#include <algorithm>

#include "uTQManageGridModel.h"

// Shows only the top-level rows of a TManageGridModel whose cells equal every condition's value,
// and colours the column titles by the current column and its read-only flag. Row drags carry
// source row numbers behind a token made at random for each filter instance: mimeData writes the
// distinct rows in ascending order after the token line, and RowsFromMime accepts a payload only
// when the token matches, keeping rows that parse, lie within the model and are not repeated. A
// drag from another grid or process therefore yields no rows.
const QString TManageGridFilter::kRowsMimeType = QStringLiteral("application/x-korvel-manage-rows");

TManageGridFilter::TManageGridFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    // Rows are filtered again when source data changes, so an edited row that no longer matches
    // leaves the view.
    setDynamicSortFilter(true);
}

TManageGridModel *TManageGridFilter::GridModel() const
{
    return qobject_cast<TManageGridModel *>(sourceModel());
}

void TManageGridFilter::SetConditions(const QList<TManageFilterCondition> &conditions)
{
    // Conditions compare by column and value, so an equal list skips the re-filter.
    if (conditions == m_conditions)
        return;
    m_conditions = conditions;
    invalidateRowsFilter();
}

bool TManageGridFilter::RowMatches(int sourceRow) const
{
    const TManageGridModel *model = GridModel();
    // Without a grid model every row passes.
    if (!model)
        return true;
    for (const TManageFilterCondition &c : m_conditions) {
        if (model->Cell(sourceRow, c.column) != c.value)
            return false;
    }
    return true;
}

bool TManageGridFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Rows under a parent are always hidden; only top-level rows can pass.
    return !sourceParent.isValid() && RowMatches(sourceRow);
}

void TManageGridFilter::SetCurrentColumn(int column)
{
    if (column == m_currentColumn)
        return;
    m_currentColumn = column;
    // Every title is refreshed because both the old and the new current column change colour; a
    // model with no columns emits nothing.
    const int last = columnCount() - 1;
    if (last >= 0)
        emit headerDataChanged(Qt::Horizontal, 0, last);
}

QVariant TManageGridFilter::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::ForegroundRole && section >= 0 && section < columnCount()) {
        if (section != m_currentColumn)
            return QColor(Qt::black);
        // Non-current titles are black; the current one asks the source header for ReadOnlyRole.
        const bool readOnly =
            QSortFilterProxyModel::headerData(section, orientation, TManageGridModel::ReadOnlyRole).toBool();
        return readOnly ? QColor(Qt::red) : QColor(Qt::white);
    }
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

QStringList TManageGridFilter::mimeTypes() const
{
    return {kRowsMimeType};
}

QMimeData *TManageGridFilter::mimeData(const QModelIndexList &indexes) const
{
    QList<int> rows;
    for (const QModelIndex &index : indexes) {
        // Proxy indexes map to source rows; indexes from another model are taken as they are.
        const QModelIndex source = index.model() == this ? mapToSource(index) : index;
        if (source.isValid() && !rows.contains(source.row()))
            rows.append(source.row());
    }
    if (rows.isEmpty())
        return nullptr;
    // Selecting cells in rows 4, 0 and 4 gives the token, a line break, then "0,4".
    std::sort(rows.begin(), rows.end());
    QByteArray payload = m_token + '\n';
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0)
            payload += ',';
        payload += QByteArray::number(rows.at(i));
    }
    auto *data = new QMimeData;
    data->setData(kRowsMimeType, payload);
    return data;
}

QList<int> TManageGridFilter::RowsFromMime(const QMimeData *data) const
{
    QList<int> rows;
    if (!data || !data->hasFormat(kRowsMimeType))
        return rows;
    const QByteArray payload = data->data(kRowsMimeType);
    const int newline = payload.indexOf('\n');
    // A payload without a line break or with another grid's token gives no rows.
    if (newline < 0 || payload.left(newline) != m_token)
        return rows;
    // Rows are checked against the model's current row count, so rows removed since the drag began
    // are dropped; parts that are not numbers are skipped.
    const int count = GridModel() ? GridModel()->rowCount() : 0;
    for (const QByteArray &part : payload.mid(newline + 1).split(',')) {
        bool ok = false;
        const int row = part.toInt(&ok);
        if (ok && row >= 0 && row < count && !rows.contains(row))
            rows.append(row);
    }
    return rows;
}
