// The editor's folder tree and its drop of grid rows.
#include "uTQManageTreeWidget.h"

#include <QMimeData>

#include "uTQManageGridFilter.h"

TManageTreeWidget::TManageTreeWidget(QWidget *parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    // A drop always lands on the node under the pointer, never between nodes.
    setDragDropOverwriteMode(true);
    setDropIndicatorShown(true);
    // Texts are changed through the rename action, never in place.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

int TManageTreeWidget::Level(const QTreeWidgetItem *item)
{
    int level = 0;
    for (const QTreeWidgetItem *p = item ? item->parent() : nullptr; p; p = p->parent())
        ++level;
    return level;
}

QStringList TManageTreeWidget::mimeTypes() const
{
    return {TManageGridFilter::kRowsMimeType};
}

bool TManageTreeWidget::dropMimeData(QTreeWidgetItem *parent, int, const QMimeData *data, Qt::DropAction)
{
    if (!onDropRows || !data || !data->hasFormat(TManageGridFilter::kRowsMimeType))
        return false;
    QTreeWidgetItem *node = parent == invisibleRootItem() ? nullptr : parent;
    return onDropRows(node, data);
}
