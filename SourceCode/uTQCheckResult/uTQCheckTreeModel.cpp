// The headless check-result tree and its item model.
#include "uTQCheckTreeModel.h"

#include <algorithm>
#include <functional>
#include <vector>
#include <utility>

TCheckTreeNode *TCheckTreeNode::Child(int index) const
{
    // An out-of-range index yields null instead of failing. The model's index() relies on this for
    // rows that do not exist.
    if (index < 0 || index >= Count())
        return nullptr;
    return m_children[static_cast<size_t>(index)].get();
}

int TCheckTreeNode::Index() const
{
    // The stored row is reported only for nodes with a parent, so the invisible root gives -1.
    return m_parent ? m_row : -1;
}

int TCheckTreeNode::Level() const
{
    // Counting starts at -1 and covers every ancestor, including the invisible root. A top node,
    // whose parent is the root, therefore gets 0, and its child gets 1.
    int level = -1;
    for (const TCheckTreeNode *n = m_parent; n; n = n->m_parent)
        ++level;
    return level;
}

TCheckTreeModel::TCheckTreeModel(QObject *parent) : QAbstractItemModel(parent) {}

TCheckTreeModel::~TCheckTreeModel() = default;

int TCheckTreeModel::TopCount() const { return m_root.Count(); }

TCheckTreeNode *TCheckTreeModel::Top(int index) const { return m_root.Child(index); }

TCheckTreeNode *TCheckTreeModel::insert(TCheckTreeNode *parent, int row, const QString &text, int imageIndex,
                                        int data)
{
    // During a build, per-row notices are skipped. The reset that BeginBuild opened and EndBuild
    // closes stands for all of them.
    if (!m_building)
        beginInsertRows(IndexOf(parent), row, row);
    auto node = std::make_unique<TCheckTreeNode>();
    node->Text = text;
    node->ImageIndex = imageIndex;
    node->Data = data;
    node->m_parent = parent;
    TCheckTreeNode *raw = node.get();
    // The parent's vector owns the new node. The raw pointer returned stays valid until the node
    // or one of its ancestors is removed, or the tree is cleared.
    parent->m_children.insert(parent->m_children.begin() + row, std::move(node));
    // Every sibling from the insert row on has moved down by one. Inserting at row 0 among three
    // children renumbers rows 0 to 3.
    renumber(parent, row);
    if (!m_building)
        endInsertRows();
    return raw;
}

void TCheckTreeModel::renumber(TCheckTreeNode *parent, int from)
{
    for (size_t i = static_cast<size_t>(std::max(0, from)); i < parent->m_children.size(); ++i)
        parent->m_children[i]->m_row = static_cast<int>(i);
}

void TCheckTreeModel::BeginBuild()
{
    // Builds may nest. Only the outermost BeginBuild starts the reset and empties the queued
    // expands.
    if (m_building++ == 0) {
        beginResetModel();
        m_waitingExpands.clear();
    }
}

void TCheckTreeModel::EndBuild()
{
    // An EndBuild without a matching BeginBuild is ignored, and an inner EndBuild only lowers the
    // count.
    if (m_building == 0 || --m_building > 0)
        return;
    endResetModel();
    // A reset closes every node in a view: those open before and those opened meanwhile open again.
    m_waitingExpands.clear();
    std::vector<const TCheckTreeNode *> open;
    // The walk descends only into expanded nodes, so a child of a closed node is not requested
    // even if its own flag is set. Parents are listed before their children, so a view opens outer
    // nodes first.
    std::function<void(const TCheckTreeNode *)> collect = [&](const TCheckTreeNode *node) {
        for (const auto &child : node->m_children) {
            if (!child->Expanded)
                continue;
            open.push_back(child.get());
            collect(child.get());
        }
    };
    collect(&m_root);
    for (const TCheckTreeNode *node : open)
        emit ExpandRequested(IndexOf(node));
    // The selection is sent again because the reset leaves the view's selection unset. A selection
    // made during the build is sent only here.
    if (m_selected)
        emit SelectRequested(IndexOf(m_selected));
}

TCheckTreeNode *TCheckTreeModel::AddTop(const QString &text, int imageIndex, int data, bool first)
{
    // With first set, the new node goes to row 0 and every existing top node moves down one row.
    return insert(&m_root, first ? 0 : m_root.Count(), text, imageIndex, data);
}

TCheckTreeNode *TCheckTreeModel::AddChild(TCheckTreeNode *parent, const QString &text, int imageIndex, int data)
{
    // A null parent means the invisible root, so the new node becomes the last top node.
    if (!parent)
        parent = &m_root;
    return insert(parent, parent->Count(), text, imageIndex, data);
}

void TCheckTreeModel::SetText(TCheckTreeNode *node, const QString &text)
{
    if (!node || node == &m_root)
        return;
    node->Text = text;
    // During a build only the text changes. The reset at EndBuild shows it.
    if (m_building)
        return;
    const QModelIndex i = IndexOf(node);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

void TCheckTreeModel::SetImageIndex(TCheckTreeNode *node, int imageIndex)
{
    if (!node || node == &m_root)
        return;
    node->ImageIndex = imageIndex;
    if (m_building)
        return;
    const QModelIndex i = IndexOf(node);
    emit dataChanged(i, i, {ImageIndexRole, Qt::DecorationRole});
}

bool TCheckTreeModel::contains(const TCheckTreeNode *ancestor, const TCheckTreeNode *node) const
{
    // A node counts as lying within itself. A null node is within nothing.
    for (const TCheckTreeNode *n = node; n; n = n->m_parent)
        if (n == ancestor)
            return true;
    return false;
}

void TCheckTreeModel::Remove(TCheckTreeNode *node)
{
    // The invisible root and nodes without a parent are ignored.
    if (!node || node == &m_root || !node->m_parent)
        return;
    // The selection and queued expands that lie in the subtree are dropped before the erase
    // destroys it, so no stored pointer refers to a freed node.
    if (contains(node, m_selected))
        m_selected = nullptr;
    m_waitingExpands.removeIf([&](const TCheckTreeNode *n) { return contains(node, n); });
    TCheckTreeNode *parent = node->m_parent;
    const int row = node->Index();
    if (!m_building)
        beginRemoveRows(IndexOf(parent), row, row);
    // Erasing the owning pointer destroys the node and all of its descendants.
    parent->m_children.erase(parent->m_children.begin() + row);
    renumber(parent, row);
    if (!m_building)
        endRemoveRows();
}

void TCheckTreeModel::Clear()
{
    if (!m_building)
        beginResetModel();
    // Inside a build, clearing needs no reset of its own, because the build's reset covers it.
    m_root.m_children.clear();
    m_selected = nullptr;
    m_waitingExpands.clear();
    if (!m_building)
        endResetModel();
}

void TCheckTreeModel::Expand(TCheckTreeNode *node)
{
    if (!node || node == &m_root)
        return;
    node->Expanded = true;
    // During a build the request waits. EndBuild sends it again from the Expanded flag.
    if (m_building) {
        m_waitingExpands.append(node);
        return;
    }
    emit ExpandRequested(IndexOf(node));
}

void TCheckTreeModel::Collapse(TCheckTreeNode *node)
{
    if (!node || node == &m_root)
        return;
    node->Expanded = false;
    // Collapsing during a build only clears the flag, so EndBuild will not reopen the node.
    if (m_building)
        return;
    emit CollapseRequested(IndexOf(node));
}

void TCheckTreeModel::Select(TCheckTreeNode *node)
{
    // Selecting the root counts as selecting nothing, and views receive an invalid index.
    if (node == &m_root)
        node = nullptr;
    m_selected = node;
    if (m_building)
        return;
    emit SelectRequested(IndexOf(node));
}

void TCheckTreeModel::SetSelectedFromView(const QModelIndex &index)
{
    // An index of another model, or an invalid one, leaves no node selected.
    m_selected = NodeAt(index);
}

QModelIndex TCheckTreeModel::IndexOf(const TCheckTreeNode *node) const
{
    if (!node || node == &m_root || !node->m_parent)
        return {};
    // The index carries the node pointer, which NodeAt reads back. The const_cast is needed
    // because createIndex takes a non-const pointer.
    return createIndex(node->Index(), 0, const_cast<TCheckTreeNode *>(node));
}

TCheckTreeNode *TCheckTreeModel::NodeAt(const QModelIndex &index) const
{
    // Indexes that belong to another model are rejected instead of having their pointer cast.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<TCheckTreeNode *>(index.internalPointer());
}

TCheckTreeNode *TCheckTreeModel::FindTop(const QString &text) const
{
    // The top nodes are scanned in order, and the first exact match wins.
    for (int i = 0; i < m_root.Count(); ++i)
        if (m_root.Child(i)->Text == text)
            return m_root.Child(i);
    return nullptr;
}

QModelIndex TCheckTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    // The model has a single column, so any other column gets an invalid index.
    if (column != 0)
        return {};
    const TCheckTreeNode *p = parent.isValid() ? NodeAt(parent) : &m_root;
    if (!p)
        return {};
    TCheckTreeNode *child = p->Child(row);
    return child ? createIndex(row, 0, child) : QModelIndex();
}

QModelIndex TCheckTreeModel::parent(const QModelIndex &child) const
{
    const TCheckTreeNode *node = NodeAt(child);
    // Top nodes have an invalid parent index, because the invisible root is never exposed as an
    // index.
    if (!node || !node->m_parent || node->m_parent == &m_root)
        return {};
    return IndexOf(node->m_parent);
}

int TCheckTreeModel::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children.
    if (parent.column() > 0)
        return 0;
    const TCheckTreeNode *p = parent.isValid() ? NodeAt(parent) : &m_root;
    return p ? p->Count() : 0;
}

int TCheckTreeModel::columnCount(const QModelIndex &) const { return 1; }

QVariant TCheckTreeModel::data(const QModelIndex &index, int role) const
{
    const TCheckTreeNode *node = NodeAt(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip repeats the full text, which a narrow view may cut short.
    case Qt::ToolTipRole:
        return node->Text;
    case ImageIndexRole:
        return node->ImageIndex;
    case NodeDataRole:
        return node->Data;
    default:
        return {};
    }
}

QHash<int, QByteArray> TCheckTreeModel::roleNames() const
{
    // The base role names are kept, and the two custom roles are added under their own names.
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    names.insert(ImageIndexRole, "imageIndex");
    names.insert(NodeDataRole, "nodeData");
    return names;
}
