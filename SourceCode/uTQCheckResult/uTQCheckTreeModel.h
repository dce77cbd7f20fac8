// The trees of the check-result viewer without widgets: nodes with a text, an image index and a
// data value, kept as a Qt item model that a plain tree view shows.
#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

// One node of a check-result tree.
class TCheckTreeNode {
public:
    QString Text;
    int ImageIndex = 0;
    int Data = 0;
    bool Expanded = false;

    TCheckTreeNode *Parent() const { return m_parent; }
    int Count() const { return static_cast<int>(m_children.size()); }
    TCheckTreeNode *Child(int index) const;
    // Position among its siblings (0-based); -1 for the invisible root.
    int Index() const;
    // 0 for a top node, 1 for its children, and so on.
    int Level() const;

private:
    friend class TCheckTreeModel;
    TCheckTreeNode *m_parent = nullptr;
    int m_row = -1; // position among the siblings, kept by the model
    std::vector<std::unique_ptr<TCheckTreeNode>> m_children;
};

// A tree of check-result nodes as an item model. Changes made through it notify attached views;
// expanding and selecting a node are requests that a view follows through the two signals.
class TCheckTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Item roles besides Qt::DisplayRole (the text).
    enum TRole { ImageIndexRole = Qt::UserRole + 1, NodeDataRole = Qt::UserRole + 2 };

    explicit TCheckTreeModel(QObject *parent = nullptr);
    ~TCheckTreeModel() override;

    // Top nodes in order.
    int TopCount() const;
    TCheckTreeNode *Top(int index) const;
    // A new top node, placed first or appended.
    TCheckTreeNode *AddTop(const QString &text, int imageIndex, int data, bool first);
    // A new last child; a null parent makes a top node.
    TCheckTreeNode *AddChild(TCheckTreeNode *parent, const QString &text, int imageIndex, int data);
    void SetText(TCheckTreeNode *node, const QString &text);
    void SetImageIndex(TCheckTreeNode *node, int imageIndex);
    // Removes the node with everything beneath it (the selection is dropped when it lies there).
    void Remove(TCheckTreeNode *node);
    void Clear();
    // Builds many nodes at once: between the two calls nodes are added without a notice per node
    // and expand requests wait; EndBuild resets attached views once and then expands.
    void BeginBuild();
    void EndBuild();

    void Expand(TCheckTreeNode *node);
    void Collapse(TCheckTreeNode *node);
    // Makes the node the selected one and asks views to follow.
    void Select(TCheckTreeNode *node);
    // Records the selection a view made (no request is sent back).
    void SetSelectedFromView(const QModelIndex &index);
    TCheckTreeNode *Selected() const { return m_selected; }

    QModelIndex IndexOf(const TCheckTreeNode *node) const;
    TCheckTreeNode *NodeAt(const QModelIndex &index) const;
    // The top node whose text equals `text` exactly, first from the top; null when none.
    TCheckTreeNode *FindTop(const QString &text) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void ExpandRequested(const QModelIndex &index);
    void CollapseRequested(const QModelIndex &index);
    void SelectRequested(const QModelIndex &index);

private:
    TCheckTreeNode *insert(TCheckTreeNode *parent, int row, const QString &text, int imageIndex, int data);
    bool contains(const TCheckTreeNode *ancestor, const TCheckTreeNode *node) const;

    void renumber(TCheckTreeNode *parent, int from);

    TCheckTreeNode m_root;
    TCheckTreeNode *m_selected = nullptr;
    int m_building = 0;
    QList<const TCheckTreeNode *> m_waitingExpands;
};
