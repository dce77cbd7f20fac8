#include "uTQXmlTableModel.h"

#include "uTQError.h"
#include "uTQXmlEditNodes.h"

#include <QSet>

namespace {

const QString kFullWidthBlank = QString(QChar(0x3000));

QString missingMessage(const QString &xpath)
{
    return QStringLiteral("指定の要素はありません。(") + xpath + QStringLiteral(")");
}

// Without leading and trailing characters up to the blank (control characters and blanks);
// other white space such as the full-width blank stays.
QString trimAscii(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

// The "ne" text as shown: trimmed, with "\n" as a line break.
QString emptyText(const QString &ne)
{
    QString text = ne.trimmed();
    return text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
}

} // namespace

struct TQXmlTableModel::TBuilt {
    TDomNode base;
    int rows = 0;
    int columns = 0;
    std::vector<std::vector<std::unique_ptr<TQCellStyle>>> cells;
    QMap<int, QPoint> tabOrder;
    QMap<int, int> rowHeights, columnWidths;
    QStringList missing;
};

TQXmlTableModel::TQXmlTableModel(QObject *parent) : QAbstractTableModel(parent) {}

TQXmlTableModel::~TQXmlTableModel() = default;

void TQXmlTableModel::SetDocument(std::shared_ptr<TQXmlDocument> document)
{
    beginResetModel();
    m_document = std::move(document);
    m_definition = TXmlTableDef();
    m_base = TDomNode();
    m_rows = m_columns = 0;
    m_cells.clear();
    m_tabOrder.clear();
    m_rowHeights.clear();
    m_columnWidths.clear();
    m_missing.clear();
    endResetModel();
}

void TQXmlTableModel::BuildGrid(const TXmlTableDef &definition)
{
    const TDomNode documentNode = m_document && m_document->Active() ? m_document->DocumentNode() : TDomNode();
    TBuilt built;
    built.base = definition.contentsXPath.isEmpty() ? documentNode
                                                    : SelectNth(documentNode, definition.contentsXPath, 0);
    const bool hasBase = !built.base.IsNull();
    if (!hasBase)
        built.missing.append(missingMessage(definition.contentsXPath));

    // The default element, when its check path finds nothing.
    if (hasBase && definition.hasDef && !definition.defChkXPath.isEmpty()
        && SelectNth(built.base, definition.defChkXPath, 0).IsNull())
        AppendXmlText(built.base, definition.defAddXPath, FixCDataMarks(definition.defItem));

    int r = 0;
    int tabOffset = 0;
    int widest = 0;
    for (const TXmlTableRow &row : definition.rows) {
        QList<TDomNode> repeated;
        int repetitions = 1;
        if (!row.rows.isEmpty()) {
            repeated = SelectNodesOn(built.base, row.rows).Nodes();
            repetitions = static_cast<int>(repeated.size());
        }
        widest = std::max(widest, static_cast<int>(row.cols.size()));
        int previousInputs = 0;
        for (int i = 0; i < repetitions; ++i, ++r) {
            if (i > 0)
                tabOffset += previousInputs;
            previousInputs = 0;
            if (row.hi > 0)
                built.rowHeights.insert(r, row.hi);
            std::vector<std::unique_ptr<TQCellStyle>> line;
            for (int c = 0; c < row.cols.size(); ++c) {
                const TXmlTableCol &col = row.cols.at(c);
                auto style = std::make_unique<TQCellStyle>();
                style->SetJoinFlags(col.mg);
                style->label = col.fix;
                style->hAlign = col.ali;
                style->vAlign = col.aliv;
                style->wrap = col.wrp;
                // A label never takes part in the tab order, whatever its tab number says.
                const bool input = col.tab > 0 && !col.fix;
                if (input) {
                    style->tabNumber = col.tab + tabOffset;
                    built.tabOrder.insert(style->tabNumber, QPoint(c, r));
                }
                style->inputKind = col.com;
                if (!col.xpath.isEmpty()) {
                    const TDomNode node = SelectNth(built.base, col.xpath, i);
                    if (!node.IsNull()) {
                        style->valueNode = node;
                        style->text = BoundNodeValue(node);
                    } else if (hasBase) {
                        built.missing.append(missingMessage(col.xpath));
                    }
                }
                if (style->text.isEmpty())
                    style->text = emptyText(col.ne);
                style->background = CellColourToRgb(col.clr);
                style->textColour = CellColourToRgb(col.clrf);
                style->comment = col.cmm;
                if (col.wi > 0)
                    built.columnWidths.insert(c, col.wi);
                style->imeMode = col.ime;
                if (style->Kind() == TXmlCellKind::List)
                    for (const QString &v : col.lst)
                        style->choices.append(v.isEmpty() ? kFullWidthBlank : v);
                if (input) {
                    // The next copy's numbers follow the highest of this copy, so gaps in the
                    // numbering never make two copies share a number.
                    previousInputs = std::max(previousInputs, col.tab);
                    if (!repeated.isEmpty())
                        style->repeatedElement = repeated.at(i);
                }
                line.push_back(std::move(style));
            }
            built.cells.push_back(std::move(line));
        }
    }
    built.rows = r;
    built.columns = r > 0 ? widest + 1 : 0;
    m_definition = definition;
    applyBuilt(built);
}

void TQXmlTableModel::applyBuilt(TBuilt &built)
{
    beginResetModel();
    m_base = built.base;
    m_rows = built.rows;
    m_columns = built.columns;
    m_cells = std::move(built.cells);
    m_tabOrder = built.tabOrder;
    m_rowHeights = built.rowHeights;
    m_columnWidths = built.columnWidths;
    m_missing = built.missing;
    endResetModel();
}

void TQXmlTableModel::Rebuild()
{
    const TXmlTableDef definition = m_definition;
    BuildGrid(definition);
}

int TQXmlTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_rows; }

int TQXmlTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_columns; }

const TQCellStyle *TQXmlTableModel::Style(int row, int column) const
{
    if (row < 0 || column < 0 || row >= static_cast<int>(m_cells.size()))
        return nullptr;
    const auto &line = m_cells[static_cast<size_t>(row)];
    if (column >= static_cast<int>(line.size()))
        return nullptr;
    return line[static_cast<size_t>(column)].get();
}

const TQCellStyle *TQXmlTableModel::Style(const QModelIndex &index) const
{
    return index.isValid() ? Style(index.row(), index.column()) : nullptr;
}

QVariant TQXmlTableModel::data(const QModelIndex &index, int role) const
{
    const TQCellStyle *s = Style(index);
    if (role == HasStyleRole)
        return s != nullptr;
    if (!s)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return s->text;
    case Qt::TextAlignmentRole: {
        int flags = s->hAlign == 1 ? Qt::AlignHCenter : s->hAlign == 2 ? Qt::AlignRight : Qt::AlignLeft;
        flags |= s->vAlign == 1 ? Qt::AlignVCenter : s->vAlign == 2 ? Qt::AlignBottom : Qt::AlignTop;
        return flags;
    }
    case Qt::StatusTipRole:
    case CommentRole:
        return s->comment;
    case LabelRole: return s->label;
    case InputKindRole: return s->inputKind;
    case TabNumberRole: return s->tabNumber;
    case ChoicesRole: return s->choices;
    case ImeModeRole: return static_cast<int>(s->Ime());
    case WrapRole: return s->wrap;
    case HAlignRole: return s->hAlign;
    case VAlignRole: return s->vAlign;
    case JoinFlagsRole: return s->joinFlags;
    case BackgroundRole: return s->background;
    case ForegroundRole: return s->textColour;
    case BoundRole: return !s->valueNode.IsNull();
    case RepeatedRole: return !s->repeatedElement.IsNull();
    default: return QVariant();
    }
}

Qt::ItemFlags TQXmlTableModel::flags(const QModelIndex &index) const
{
    const TQCellStyle *s = Style(index);
    if (s && s->IsInput())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

bool TQXmlTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole)
        return false;
    auto *s = const_cast<TQCellStyle *>(Style(index));
    if (!s || !s->IsInput())
        return false;
    const QString text = value.toString();
    s->text = text;
    if (!s->valueNode.IsNull()) {
        QString nodeValue = text;
        if (s->Kind() == TXmlCellKind::List) {
            nodeValue = trimAscii(text);
            if (nodeValue == kFullWidthBlank) // the blank choice stands for no value
                nodeValue.clear();
        }
        try {
            if (BoundNodeValue(s->valueNode) != nodeValue) {
                SetBoundNodeValue(s->valueNode, nodeValue);
                SetModified(true);
                refreshNode(s->valueNode, index);
            }
        } catch (...) {
            // A node that cannot take the value keeps its own; the cell shows the text.
        }
    }
    emit dataChanged(index, index);
    return true;
}

void TQXmlTableModel::refreshNode(const TDomNode &node, const QModelIndex &except)
{
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_columns; ++c) {
            auto *s = const_cast<TQCellStyle *>(Style(r, c));
            if (!s || s->valueNode != node || (r == except.row() && c == except.column()))
                continue;
            s->text = BoundNodeValue(node);
            emit dataChanged(index(r, c), index(r, c));
        }
}

void TQXmlTableModel::ClearCellText(const QModelIndex &index)
{
    auto *s = const_cast<TQCellStyle *>(Style(index));
    if (!s || !s->IsInput())
        return;
    s->text.clear();
    emit dataChanged(index, index);
}

void TQXmlTableModel::AddRepeatedElement()
{
    if (!m_base.IsNull() && CanAddElement()) {
        AppendXmlText(m_base, m_definition.addXPath, FixCDataMarks(m_definition.addItem));
        SetModified(true);
    }
    Rebuild();
}

bool TQXmlTableModel::RemoveRepeatedElement(const QModelIndex &index)
{
    const TQCellStyle *s = Style(JoinedOrigin(index));
    if (!s || s->repeatedElement.IsNull())
        return false;
    TDomNode element = s->repeatedElement;
    TDomNode parent = element.ParentNode();
    if (parent.IsNull())
        return false;
    parent.RemoveChild(element);
    SetModified(true);
    Rebuild();
    return true;
}

bool TQXmlTableModel::insertRows(int, int count, const QModelIndex &parent)
{
    m_lastError.clear();
    if (parent.isValid() || count < 1 || !CanAddElement() || m_base.IsNull())
        return false;
    bool ok = true;
    int added = 0;
    try {
        for (; added < count; ++added)
            AppendXmlText(m_base, m_definition.addXPath, FixCDataMarks(m_definition.addItem));
    } catch (const TQError &e) {
        m_lastError = e.Message();
        ok = false;
    }
    if (added > 0) {
        SetModified(true);
        try {
            Rebuild();
        } catch (const TQError &e) {
            m_lastError = e.Message();
            ok = false;
        }
    }
    return ok;
}

bool TQXmlTableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || count < 1 || row < 0 || row + count > m_rows)
        return false;
    QList<TDomNode> elements;
    for (int r = row; r < row + count; ++r)
        for (int c = 0; c < m_columns; ++c) {
            const TQCellStyle *s = Style(r, c);
            if (s && s->tabNumber > 0 && !s->repeatedElement.IsNull() && !elements.contains(s->repeatedElement))
                elements.append(s->repeatedElement);
        }
    if (elements.isEmpty())
        return false;
    for (const TDomNode &element : elements) {
        TDomNode parentNode = element.ParentNode();
        if (!parentNode.IsNull())
            parentNode.RemoveChild(element);
    }
    SetModified(true);
    Rebuild();
    return true;
}

QModelIndex TQXmlTableModel::JoinedOrigin(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    int r = index.row(), c = index.column();
    for (;;) {
        const TQCellStyle *s = Style(r, c);
        if (!s)
            break;
        if (s->JoinsUp() && r > 0)
            --r;
        else if (s->JoinsLeft() && c > 0)
            --c;
        else
            break;
    }
    return this->index(r, c);
}

QRect TQXmlTableModel::JoinedArea(const QModelIndex &index) const
{
    const QModelIndex origin = JoinedOrigin(index);
    if (!origin.isValid())
        return QRect();
    int r = origin.row(), c = origin.column();
    for (;;) {
        const TQCellStyle *s = Style(r, c);
        if (!s)
            break;
        if (s->JoinsDown() && r + 1 < m_rows)
            ++r;
        else if (s->JoinsRight() && c + 1 < m_columns)
            ++c;
        else
            break;
    }
    return QRect(QPoint(origin.column(), origin.row()), QPoint(c, r));
}

QList<QRect> TQXmlTableModel::JoinedAreas() const
{
    QList<QRect> areas;
    QSet<quint64> taken;
    auto key = [](int r, int c) { return (quint64(quint32(r)) << 32) | quint32(c); };
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_columns; ++c) {
            if (!Style(r, c) || taken.contains(key(r, c)))
                continue;
            const QModelIndex cell = index(r, c);
            if (JoinedOrigin(cell) != cell)
                continue;
            const QRect area = JoinedArea(cell);
            if (area.width() == 1 && area.height() == 1)
                continue;
            bool overlaps = false;
            for (int y = area.top(); y <= area.bottom() && !overlaps; ++y)
                for (int x = area.left(); x <= area.right() && !overlaps; ++x)
                    overlaps = taken.contains(key(y, x));
            if (overlaps)
                continue;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    taken.insert(key(y, x));
            areas.append(area);
        }
    return areas;
}

int TQXmlTableModel::RowHeight(int row) const { return m_rowHeights.value(row, 0); }

int TQXmlTableModel::ColumnWidth(int column) const { return m_columnWidths.value(column, 0); }

QModelIndex TQXmlTableModel::TabCell(int tabNumber) const
{
    const auto it = m_tabOrder.constFind(tabNumber);
    return it == m_tabOrder.constEnd() ? QModelIndex() : index(it->y(), it->x());
}

QModelIndex TQXmlTableModel::FindTabCell(int position) const
{
    if (position > TabCount())
        position = 1;
    if (position <= 0)
        position = TabCount();
    return TabCell(position);
}

QModelIndex TQXmlTableModel::NextTabCell(int tabNumber) const
{
    if (m_tabOrder.isEmpty())
        return QModelIndex();
    auto it = m_tabOrder.upperBound(tabNumber);
    if (it == m_tabOrder.constEnd())
        it = m_tabOrder.constBegin();
    return index(it->y(), it->x());
}

QModelIndex TQXmlTableModel::PreviousTabCell(int tabNumber) const
{
    if (m_tabOrder.isEmpty())
        return QModelIndex();
    auto it = m_tabOrder.lowerBound(tabNumber);
    if (it == m_tabOrder.constBegin())
        it = m_tabOrder.constEnd();
    --it;
    return index(it->y(), it->x());
}

void TQXmlTableModel::SetModified(bool modified)
{
    if (m_modified == modified)
        return;
    m_modified = modified;
    emit modifiedChanged(modified);
}
