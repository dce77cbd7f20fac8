// The management-information editor's folder tree: the hierarchy nodes of a contents, each with
// its value, count, code and level name, accepting rows of the grid dropped onto a node.
#pragma once

#include <QTreeWidget>
#include <functional>

class QMimeData;

// A tree of hierarchy nodes; a drop of grid rows onto a node is handed to the drop handler.
class TManageTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    // Item data roles of a node.
    enum Role {
        CodeRole = Qt::UserRole + 1, // int: the node's code
        ValueRole,                   // QString: the node's value (its text without " (count)")
        CountRole,                   // int: the node's count
        LevelNameRole,               // QString: the node's level name
    };

    explicit TManageTreeWidget(QWidget *parent = nullptr);

    // Called for a drop of the accepted format onto a node (null: no node); true when handled.
    std::function<bool(QTreeWidgetItem *node, const QMimeData *data)> onDropRows;

    // The node's depth: 0 for the root.
    static int Level(const QTreeWidgetItem *item);

protected:
    QStringList mimeTypes() const override;
    bool dropMimeData(QTreeWidgetItem *parent, int index, const QMimeData *data, Qt::DropAction action) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
};
