// The management-information editor's grid filter: the rows of the folder node selected in the
// tree, the title colours of the current column, and the rows a drag carries onto the tree.
#pragma once

#include <QList>
#include <QSortFilterProxyModel>
#include <QString>
#include <QUuid>

class QMimeData;
class TManageGridModel;

// One condition of the filter: the cell of the source column equals the value exactly.
struct TManageFilterCondition {
    int column = -1;
    QString value;
    bool operator==(const TManageFilterCondition &) const = default;
};

// A proxy over one TManageGridModel that shows the rows meeting every condition.
class TManageGridFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // The drag format: the grid's own token, a line break, then the source rows ("0,3,4").
    static const QString kRowsMimeType;

    explicit TManageGridFilter(QObject *parent = nullptr);

    TManageGridModel *GridModel() const;
    // No conditions: every row.
    void SetConditions(const QList<TManageFilterCondition> &conditions);
    QList<TManageFilterCondition> Conditions() const { return m_conditions; }
    bool IsFiltered() const { return !m_conditions.isEmpty(); }
    // True when the source row meets every condition.
    bool RowMatches(int sourceRow) const;
    // Title colours: the current column's title is red when read-only, white otherwise.
    void SetCurrentColumn(int column);
    int CurrentColumn() const { return m_currentColumn; }
    // The source rows a drag of this very grid carries; empty for anything else.
    QList<int> RowsFromMime(const QMimeData *data) const;

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    // Copy only: a move would make the dragging view clear or remove the dragged rows.
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QList<TManageFilterCondition> m_conditions;
    int m_currentColumn = -1;
    QByteArray m_token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
};
