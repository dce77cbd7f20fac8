// The editor's grid model, and how the domain fills it from the site documents.
#include "uTQManageGridModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include "uTQError.h"
#include "uTQManageEditor.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

using namespace ManageEditor;

// Shown through LastMessage when a location row's folder is refused because it is neither the
// group row's folder nor a folder below it.
const QString TManageGridModel::kSubFolderMessage =
    QStringLiteral("サブフォルダには、ルートフォルダ(1行目)以下のサブフォルダを設定してください。");

namespace {

// Field names of the columns that fill, edit and key lookup share; a grid holding an itemid column
// keys its rows by it, others by locid.
const QString kItemId = QStringLiteral("itemid");
const QString kLocId = QStringLiteral("locid");
const QString kPathValue = QStringLiteral("pathvalue");
const QString kLocValue = QStringLiteral("locvalue");
const QString kCurrentCode = QStringLiteral("currentcode");
const QString kValue = QStringLiteral("value");
const QString kName = QStringLiteral("name");
// A list longer than this shows these rows at once and the rest in slices of about this long.
constexpr qsizetype kFillRowsAtOnce = 1000;
// Each later slice appends batches from one event-loop turn until about this many milliseconds
// have passed.
constexpr qint64 kFillSliceMs = 30;
// Rows per BeginAppend/EndAppend pair, so a view is told of new rows in blocks rather than one by
// one.
constexpr qsizetype kFillBatchRows = 200;

// Builds a column from its field, caption, width and flags; the other members keep the defaults of
// TManageGridColumn.
TManageGridColumn column(const QString &field, const QString &caption, int width, bool readOnly,
                         bool visible = true)
{
    TManageGridColumn c;
    c.fieldName = field;
    c.caption = caption;
    c.width = width;
    c.readOnly = readOnly;
    c.visible = visible;
    return c;
}

// The native folder as compared by the location rule.
QString cleanFolder(const QString &path)
{
    // QDir::cleanPath removes redundant separators and "." or ".." parts, so "D:/data/./a/" and
    // "D:/data/a" compare equal. An empty path stays empty and counts as no folder.
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TManageGridModel
// ---------------------------------------------------------------------------------------------

TManageGridModel::TManageGridModel(QObject *parent) : QAbstractTableModel(parent) {}

// The model is a flat table: a valid parent has no children.
int TManageGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TManageGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

// Display and edit roles both give the stored text, so an editor opens on what the cell shows.
// Indexes beyond the current rows or columns give nothing.
QVariant TManageGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return m_rows.at(index.row()).at(index.column());
    return {};
}

// Horizontal sections expose every column property through roles, including the custom ones, so a
// view or delegate can read width, visibility, button and pick list from the header. Vertical
// headers and out-of-range sections fall back to the base class.
QVariant TManageGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    const TManageGridColumn &c = m_columns.at(section);
    switch (role) {
    case Qt::DisplayRole:
        return c.caption;
    case Qt::TextAlignmentRole:
        return static_cast<int>(c.titleAlignment);
    case Qt::BackgroundRole:
        return c.titleColor;
    case Qt::ForegroundRole:
        return c.titleTextColor;
    case FieldNameRole:
        return c.fieldName;
    case WidthRole:
        return c.width;
    case VisibleRole:
        return c.visible;
    case ReadOnlyRole:
        return c.readOnly;
    case ButtonRole:
        return static_cast<int>(c.button);
    case PickListRole:
        return c.pickList;
    case FontSizeRole:
        return c.fontSize;
    default:
        return {};
    }
}

// Every valid cell can be selected and dragged; it is editable only when its column is not
// read-only.
Qt::ItemFlags TManageGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.column() >= m_columns.size())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    if (!m_columns.at(index.column()).readOnly)
        f |= Qt::ItemIsEditable;
    return f;
}

// Returns the first column whose field name matches exactly (case counts), or -1; Cell turns -1
// into an empty text.
int TManageGridModel::FieldIndex(const QString &fieldName) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).fieldName == fieldName)
            return i;
    }
    return -1;
}

int TManageGridModel::CaptionIndex(const QString &caption) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).caption == caption)
            return i;
    }
    return -1;
}

// Any index outside the rows or columns yields an empty string instead of failing.
QString TManageGridModel::Cell(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_columns.size())
        return {};
    return m_rows.at(row).at(column);
}

QString TManageGridModel::Cell(int row, const QString &fieldName) const
{
    return Cell(row, FieldIndex(fieldName));
}

// Goes through setData, so the text is written back to the documents like a user edit; an unknown
// field makes an invalid index and gives false.
bool TManageGridModel::SetCell(int row, const QString &fieldName, const QString &text)
{
    return setData(index(row, FieldIndex(fieldName)), text, Qt::EditRole);
}

// Item and free-information grids carry an itemid column ("item:12", "sf:名称"); location grids
// carry locid ("locategrp:3", "locale:21") instead.
QString TManageGridModel::RowKey(int row) const
{
    if (FieldIndex(kItemId) >= 0)
        return Cell(row, kItemId);
    return Cell(row, kLocId);
}

// Shows the new text first, asks the domain to store it through writeBack, and on refusal puts the
// old text back and returns false with LastMessage set.
bool TManageGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= m_rows.size()
        || index.column() >= m_columns.size())
        return false;
    const int row = index.row();
    const int column = index.column();
    const QString text = value.toString();
    const QString old = m_rows.at(row).at(column);
    // An unchanged text counts as accepted without asking the domain, and leaves LastMessage as it
    // was.
    if (text == old)
        return true; // not a real change
    m_lastMessage.clear();
    if (m_columns.at(column).fieldName == kPathValue) {
        // A location folder: the group row takes any folder; a location row only the group's
        // folder or one below it, stored as the part below the group's folder.
        const int locColumn = FieldIndex(kLocValue);
        QString location = text;
        // Row 0 is the group row of a location grid (the group is listed before its locations);
        // later rows are locations.
        if (row > 0) {
            // Example: group folder "D:/data" and a new folder "D:/data/a/b" give the prefix
            // "D:/data/" and the location "a\b"; "D:/data" itself gives an empty location;
            // "D:/other" is refused.
            const QString root = cleanFolder(Cell(0, kPathValue));
            const QString folder = cleanFolder(text);
            if (root.isEmpty() || folder.isEmpty()) {
                m_lastMessage = kSubFolderMessage;
                return false;
            }
            if (folder == root) {
                location.clear();
            } else {
                // A cleaned drive root such as "C:/" already ends in a slash, so no second one is
                // added.
                const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
                if (!folder.startsWith(prefix)) {
                    m_lastMessage = kSubFolderMessage;
                    return false;
                }
                location = folder.mid(prefix.size()).replace(QLatin1Char('/'), QLatin1Char('\\'));
            }
        }
        // The path column shows the folder as chosen, while the location column takes the form
        // that is sent to the domain: the full folder for the group row, the part below it for a
        // location.
        m_rows[row][column] = text;
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
        const QString oldLocation = locColumn >= 0 ? m_rows.at(row).at(locColumn) : QString();
        if (locColumn >= 0) {
            m_rows[row][locColumn] = location;
            const QModelIndex locIndex = this->index(row, locColumn);
            emit dataChanged(locIndex, locIndex, {Qt::DisplayRole, Qt::EditRole});
        }
        // On refusal both cells go back to their earlier texts, so the grid matches the documents
        // again.
        if (writeBack(row, locColumn, location))
            return true;
        restoreCell(row, column, old);
        if (locColumn >= 0)
            restoreCell(row, locColumn, oldLocation);
        return false;
    }
    // Any other column: the text is shown at once and written back as it is.
    m_rows[row][column] = text;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    if (writeBack(row, column, text))
        return true;
    // The documents did not take the text: the cell shows what they hold.
    restoreCell(row, column, old);
    return false;
}

// Emits dataChanged so views redraw the restored text.
void TManageGridModel::restoreCell(int row, int column, const QString &text)
{
    m_rows[row][column] = text;
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
}

// Sends one cell to the domain's UpdateValue with the row key and the column caption. Without a
// bound domain, or while a fill runs, there is nothing to write and the text is accepted.
bool TManageGridModel::writeBack(int row, int column, const QString &text)
{
    const auto domain = m_domain.lock();
    if (!domain || m_filling)
        return true;
    // The hidden code column is no field of its own: its text goes with the "current" cell.
    if (column >= 0 && column < m_columns.size() && m_columns.at(column).fieldName == kCurrentCode)
        return true;
    // A location folder is written as the location's "場所" whatever its column is called.
    const QString caption = column >= 0 && column < m_columns.size() && m_columns.at(column).fieldName != kLocValue
                                ? m_columns.at(column).caption
                                : QStringLiteral("場所");
    // For the "current" column the hidden code column's text of the same row goes along as the
    // code argument.
    const QString code = caption == QLatin1String("current") ? Cell(row, kCurrentCode) : QString();
    try {
        // An exception from the domain is caught here and its text becomes LastMessage, so a
        // refused edit never leaves setData by an exception.
        domain->UpdateValue(RowKey(row), caption, 0, code, text);
    } catch (const std::exception &e) {
        m_lastMessage = QString::fromUtf8(e.what());
        return false;
    }
    // A refused write (a field the row's item cannot carry, say) leaves a message naming it.
    m_lastMessage = domain->GetLastMessage();
    // The domain signals a refusal only by leaving a message, so success means an empty last
    // message.
    return m_lastMessage.isEmpty();
}

// Removes rows from the model only; the documents are not changed by this.
bool TManageGridModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || count <= 0 || row + count > m_rows.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_rows.remove(row, count);
    endRemoveRows();
    return true;
}

// An out-of-range index returns a shared default column, so callers can read its fields without
// checking first.
const TManageGridColumn &TManageGridModel::Column(int index) const
{
    static const TManageGridColumn none;
    return index >= 0 && index < m_columns.size() ? m_columns.at(index) : none;
}

// Adds a text to a column's pick list once. The per-column set is seeded from the existing list on
// first use, so with "相対パス" already listed, adding it again does nothing.
void TManageGridModel::AddPick(int column, const QString &text)
{
    if (column < 0 || column >= m_columns.size())
        return;
    if (m_picks.size() < m_columns.size())
        m_picks.resize(m_columns.size());
    QSet<QString> &seen = m_picks[column];
    if (seen.isEmpty() && !m_columns.at(column).pickList.isEmpty())
        seen = QSet<QString>(m_columns.at(column).pickList.cbegin(), m_columns.at(column).pickList.cend());
    if (seen.contains(text))
        return;
    seen.insert(text);
    m_columns[column].pickList << text;
}

// Opens a model reset that EndFill closes. Raising the fill number makes slices scheduled for an
// earlier fill stop; the domain is unbound until the new fill binds it again.
void TManageGridModel::BeginFill()
{
    beginResetModel();
    ++m_fillNumber;
    m_rowsComing = false;
    m_completeRows = nullptr;
    m_filling = true;
    m_picks.clear();
    m_columns.clear();
    m_rows.clear();
    m_domain.reset();
    m_lastMessage.clear();
}

void TManageGridModel::AddColumn(const TManageGridColumn &column)
{
    m_columns.append(column);
}

// Used only inside the reset of a fill, so no insert signals are sent; the row has as many empty
// cells as there are columns, so columns must be added first.
int TManageGridModel::AppendRow()
{
    m_rows.append(QStringList());
    m_rows.last().resize(m_columns.size());
    return static_cast<int>(m_rows.size()) - 1;
}

// Writes the cell directly: no signals and no write-back, unlike setData.
void TManageGridModel::SetFillCell(int row, int column, const QString &text)
{
    if (row >= 0 && row < m_rows.size() && column >= 0 && column < m_columns.size())
        m_rows[row][column] = text;
}

// The pick cache is kept while rows still come in slices, since later rows add picks too.
void TManageGridModel::EndFill()
{
    m_filling = false;
    if (!m_rowsComing)
        m_picks.clear();
    endResetModel();
}

// Only the change from coming to not coming clears the pick cache, drops the completion callback
// and emits RowsComplete; setting false again emits nothing.
void TManageGridModel::SetRowsComing(bool coming)
{
    const bool ended = m_rowsComing && !coming;
    m_rowsComing = coming;
    if (ended) {
        m_picks.clear();
        m_completeRows = nullptr;
        emit RowsComplete();
    }
}

// The callback is copied before the call because completing the rows calls SetRowsComing(false),
// which clears m_completeRows while it runs.
void TManageGridModel::CompleteRows()
{
    if (!m_rowsComing || !m_completeRows)
        return;
    const std::function<void()> complete = m_completeRows;
    complete();
}

// Appends `count` empty rows inside beginInsertRows; EndAppend must follow. appendFillRows calls
// it only with a non-empty batch.
void TManageGridModel::BeginAppend(int count)
{
    const int at = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), at, at + count - 1);
    m_appending = true;
    for (int i = 0; i < count; ++i) {
        m_rows.append(QStringList());
        m_rows.last().resize(m_columns.size());
    }
}

// A call without a matching BeginAppend does nothing.
void TManageGridModel::EndAppend()
{
    if (!m_appending)
        return;
    m_appending = false;
    endInsertRows();
}

// ---------------------------------------------------------------------------------------------
// TManageDataDomain: grid binding
// ---------------------------------------------------------------------------------------------

QString TManageDataDomain::itemTabPath(const QString &base, int tab) const
{
    // With several name/value pairs listed, tab 1 selects the items of the first pair. With one
    // pair or none, tabs 0 and 1 select every item. Example: pairs 書類 and 図面 make tab 2 select 図面
    // and tab 3 select nothing.
    if (tab == 1 && m_itemNames.size() > 1)
        return base + "/item[@name=" + XPathLiteral(m_itemNames.at(0)) + " and @value="
               + XPathLiteral(m_itemValues.at(0)) + "]";
    if (tab < 2)
        return base + "/item";
    // A tab past the listing gives an empty path, which the callers turn into an empty grid.
    if (tab > m_itemNames.size())
        return {}; // no such tab: nothing selected
    return base + "/item[@name=" + XPathLiteral(m_itemNames.at(tab - 1)) + " and @value="
           + XPathLiteral(m_itemValues.at(tab - 1)) + "]";
}

// Rows for "-1" and "-2" are chosen by the stored contents id, not by the `contentsId` argument;
// other contents use the argument through contentsPath.
void TManageDataDomain::FillContentsGrid(const QString &contentsId, const QString &subId, int tab,
                                         TManageGridModel *model)
{
    if (!model)
        throw TQError(kObjectRequired + "\r\nDataSet");
    if (m_contentsId == kFreeInfoContentsId) {
        const TDomNode item = freeInformationItem();
        TDomNodeList sfs;
        if (!item.IsNull()) {
            // A selection that throws leaves the grid empty rather than failing the fill.
            try {
                sfs = item.SelectNodes(QStringLiteral("sf"));
            } catch (const std::exception &) {
            }
        }
        fillGrid(model, sfs, {});
        return;
    }
    if (m_contentsId == kLocationContentsId) {
        // Without a group (no sub id) there is no row to show.
        if (subId.isEmpty()) {
            // The location columns are still built, so the grid keeps its layout with no rows.
            fillGrid(model, {}, {});
            return;
        }
        // The group itself is the first list and its locations the second, so the group row is
        // always row 0, which setData relies on.
        const QString base =
            QStringLiteral("site/contents[@id=\"-1\"]/locategrp[@mediano=") + XPathLiteral(subId) + "]";
        fillGrid(model, selectSite(base), selectSite(base + "/locale"));
        return;
    }
    // Ordinary contents: the items of the chosen tab.
    const QString path = itemTabPath(contentsPath(contentsId, subId), tab);
    fillGrid(model, path.isEmpty() ? TDomNodeList() : selectSite(path), {});
}

// Uses the part of the key after its first colon ("item:12" gives "12"; a key without a colon is
// used whole) and finds that item anywhere in SITE.XML.
void TManageDataDomain::FillChildItemGrid(const QString &itemKey, TManageGridModel *model, int tab)
{
    if (!model)
        throw TQError(kObjectRequired + "\r\nDataSet");
    const int colon = itemKey.indexOf(QLatin1Char(':'));
    const QString id = colon < 0 ? itemKey : itemKey.mid(colon + 1);
    const QString path = itemTabPath(QStringLiteral("//item[@id=") + XPathLiteral(id) + "]", tab);
    fillGrid(model, path.isEmpty() ? TDomNodeList() : selectSite(path), {});
}

// Clears the per-fill caches, builds the columns for the stored contents id, binds the domain and
// appends one row per node of `first` and then of `more`.
void TManageDataDomain::fillGrid(TManageGridModel *model, const TDomNodeList &first, const TDomNodeList &more)
{
    m_fillLocaleFolders.clear();
    m_fillResCounts.clear();
    m_fillResCountsMade = false;
    model->BeginFill();
    // Columns by the stored contents id.
    if (m_contentsId == kFreeInfoContentsId) {
        // Free information: hidden key, editable name and value.
        model->AddColumn(column(kItemId, QString(), 100, false, false));
        model->AddColumn(column(QStringLiteral("namesf"), QStringLiteral("項目"), 250, false));
        model->AddColumn(column(QStringLiteral("valuesf"), QStringLiteral("内容"), 450, false));
    } else if (m_contentsId == kLocationContentsId) {
        // Locations: hidden key, resolved folder, editable path with a folder button, path kind,
        // comment and file count.
        model->AddColumn(column(kLocId, QString(), 100, true, false));
        model->AddColumn(column(kLocValue, QStringLiteral("場所"), 200, true));
        TManageGridColumn path = column(kPathValue, QStringLiteral("パス情報"), 200, false);
        path.button = TManageGridButton::Ellipsis;
        model->AddColumn(path);
        TManageGridColumn config = column(QStringLiteral("locconfig"), QStringLiteral("設定"), 100, true);
        config.pickList = {QStringLiteral("相対パス"), QStringLiteral("絶対パス"), QStringLiteral("データフォルダ")};
        model->AddColumn(config);
        model->AddColumn(column(QStringLiteral("lfcomment"), QStringLiteral("コメント"), 200, false));
        model->AddColumn(column(QStringLiteral("reccount"), QStringLiteral("ファイル数"), 100, true));
    } else {
        // Items: hidden key, a narrow child marker, first file, item name and the hidden code of
        // the "current" field, then one column per field name.
        model->AddColumn(column(kItemId, QString(), 100, true, false));
        TManageGridColumn child = column(QStringLiteral("ischild"), QString(), 20, true);
        child.fontSize = 1;
        model->AddColumn(child);
        model->AddColumn(column(QStringLiteral("filepath"), QStringLiteral("ファイル"), 170, true));
        model->AddColumn(column(QStringLiteral("itemname"), QStringLiteral("管理名称"), 100, true));
        model->AddColumn(column(kCurrentCode, kCurrentCode, 100, false, false));
        // One column per distinct sf name of the first item, in document order.
        QStringList names;
        // Field columns come from the first item only; a name that appears only in later items
        // gets no column. cellText recognises these columns by a four-character field starting
        // with "sf".
        for (const TDomNode &sf : first.Item(0).ChildElements(QStringLiteral("sf"))) {
            const QString name = sf.GetAttribute(kName);
            if (names.contains(name))
                continue;
            names << name;
            TManageGridColumn c = column(QStringLiteral("sf") + EditIntZeroInTo(names.size(), 2), name, 100, false);
            // Ten width units per byte of the name in CP932, at least 100: a name of six
            // double-byte characters (12 bytes) gives 120.
            c.width = std::max(100, 10 * static_cast<int>(ToCp932(name).size()));
            model->AddColumn(c);
        }
    }
    // Bound only now because BeginFill unbound the domain; the fill flag still blocks write-back
    // until EndFill.
    model->SetDomain(weak_from_this());
    // A long list shows its first rows at once and the rest in slices from the event loop, so
    // that the window never waits for the whole list.
    const bool sliced = more.Length() == 0 && first.Length() > kFillRowsAtOnce;
    const QList<TDomNode> firstNodes = first.Nodes();
    for (const TDomNodeList *list : {&first, &more}) {
        // The folder of the row appended just before: the group of the location rows.
        const int pathColumn = model->FieldIndex(kPathValue);
        const QString groupFolder =
            model->rowCount() > 0 && pathColumn >= 0 ? model->Cell(model->rowCount() - 1, pathColumn) : QString();
        const QList<TDomNode> nodes = list == &first ? firstNodes : list->Nodes();
        const qsizetype count = sliced && list == &first ? kFillRowsAtOnce : nodes.size();
        for (qsizetype i = 0; i < count; ++i) {
            const int row = model->AppendRow();
            fillRow(model, row, nodes.at(i), groupFolder, pathColumn);
        }
    }
    // Set before EndFill so that EndFill keeps the pick cache while slices remain.
    model->SetRowsComing(sliced);
    // The location folder cache is kept for the slices and cleared by the last one.
    if (!sliced)
        m_fillLocaleFolders.clear();
    model->EndFill();
    // The first slice starts after the 1000 rows already shown and carries the fill number of this
    // fill.
    if (sliced)
        scheduleFillSlice(model, model->FillNumber(), std::make_shared<const QList<TDomNode>>(firstNodes),
                          kFillRowsAtOnce);
}

// Fills every cell of one row. A group row's setting column also writes its resolved folder into
// the path column; that column comes earlier, so this later write wins.
void TManageDataDomain::fillRow(TManageGridModel *model, int row, const TDomNode &node, const QString &groupFolder,
                                int pathColumn)
{
    for (int c = 0; c < model->columnCount(); ++c) {
        QString pathValue;
        bool groupPath = false;
        const QString text = cellText(model->Column(c).fieldName, node, groupFolder, c, model, &pathValue, &groupPath);
        model->SetFillCell(row, c, text);
        if (groupPath && pathColumn >= 0)
            model->SetFillCell(row, pathColumn, pathValue);
    }
}

// Advances `at` in place, so the counter shared by the slices keeps its place between calls. Rows
// appended here get no group folder.
bool TManageDataDomain::appendFillRows(TManageGridModel *model, const QList<TDomNode> &nodes, qsizetype &at,
                                       qint64 budgetMs)
{
    // Batches of rows while the budget lasts (at least one batch; no budget: all of them).
    QElapsedTimer slice;
    slice.start();
    // At least one batch always runs, even when the budget has already passed.
    do {
        QList<TDomNode> rows;
        while (at < nodes.size() && rows.size() < kFillBatchRows) {
            const TDomNode &node = nodes.at(at++);
            // An item deleted since the fill began is not shown.
            if (!node.ParentNode().IsNull())
                rows.append(node);
        }
        if (rows.isEmpty())
            break;
        const int first = model->rowCount();
        model->BeginAppend(static_cast<int>(rows.size()));
        for (qsizetype i = 0; i < rows.size(); ++i)
            fillRow(model, first + static_cast<int>(i), rows.at(i), QString(), -1);
        model->EndAppend();
    } while (at < nodes.size() && (budgetMs < 0 || slice.elapsed() < budgetMs));
    // Rows remain: the caller schedules another slice.
    if (at < nodes.size())
        return false;
    m_fillLocaleFolders.clear();
    model->SetRowsComing(false);
    return true;
}

// Appends the rest of `nodes` from `next` on, one slice per event-loop turn, and lets the model's
// CompleteRows append all that remains at once.
void TManageDataDomain::scheduleFillSlice(TManageGridModel *model, quint64 fill,
                                          std::shared_ptr<const QList<TDomNode>> nodes, qsizetype next)
{
    QPointer<TManageGridModel> target(model);
    std::weak_ptr<TManageDataDomain> self = weak_from_this();
    // Where the slices are: shared with the model's way to complete the rows at once.
    auto at = std::make_shared<qsizetype>(next);
    // Reports done without appending when the model or domain is gone, a newer fill has begun or
    // the rows are no longer coming, so a stale slice ends quietly.
    auto complete = [target, self, fill, nodes, at](qint64 budgetMs) {
        const auto domain = self.lock();
        if (!target || !domain || target->FillNumber() != fill || !target->RowsComing())
            return true;
        return domain->appendFillRows(target, *nodes, *at, budgetMs);
    };
    // A budget of -1 appends every remaining row in one call.
    model->SetCompleteRows([complete] { complete(-1); });
    // The pending timer's lambda is the step's only strong owner, so the step is freed after its
    // last turn.
    std::shared_ptr<std::function<void()>> step = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakStep = step;
    *step = [target, complete, weakStep] {
        if (complete(kFillSliceMs))
            return;
        // The next turn's timer holds the step; the step holds itself only weakly.
        if (const auto again = weakStep.lock())
            QTimer::singleShot(0, target, [again] { (*again)(); });
    };
    // The first slice runs on a later event-loop turn; with the model as context the call is
    // dropped if the model is destroyed.
    QTimer::singleShot(0, model, [step] { (*step)(); });
}

// Gives the text of one cell by its field. Only the setting column of a group row sets *pathValue
// and *groupPath, for fillRow to copy into the path column.
QString TManageDataDomain::cellText(const QString &field, const TDomNode &node, const QString &groupFolder,
                                    int column, TManageGridModel *model, QString *pathValue,
                                    bool *groupPath) const
{
    const QString element = node.NodeName();
    const bool group = element == QLatin1String("locategrp");
    // Joins the values of every sf named like the column caption with CR LF: two 備考 sf holding "a"
    // and "b" give "a\r\nb". A non-empty match gives the column an automatic button and a pick
    // entry.
    if (field.size() == 4 && field.startsWith(QLatin1String("sf"))) {
        const QString &caption = model->Column(column).caption;
        QString joined;
        bool any = false;
        for (const TDomNode &sf : node.ChildElements(QStringLiteral("sf"))) {
            if (sf.GetAttribute(kName) != caption)
                continue;
            if (any)
                joined += QStringLiteral("\r\n");
            joined += sf.GetAttribute(kValue);
            any = true;
        }
        if (any) {
            model->MutableColumn(column).button = TManageGridButton::Auto;
            model->AddPick(column, joined);
        }
        return joined;
    }
    // The code attribute of the first sf named "current", or empty when there is none.
    if (field == kCurrentCode) {
        for (const TDomNode &sf : node.ChildElements(QStringLiteral("sf"))) {
            if (sf.GetAttribute(kName) == QLatin1String("current"))
                return sf.GetAttribute(QStringLiteral("code"));
        }
        return {};
    }
    // The key of a location row: the element name with its mediano for a group or its id for a
    // location, as in "locale:21".
    if (field == kLocId)
        return element + ":" + node.GetAttribute(group ? QStringLiteral("mediano") : QStringLiteral("id"));
    // A location's stored subfolder is joined to the group folder: "D:/data" and "a\b" give
    // "D:/data/a/b"; an empty value gives the group folder itself.
    if (field == kLocValue) {
        if (group)
            return ResolveGroupFolder(node.GetAttribute(kValue));
        QString sub = node.GetAttribute(kValue);
        sub.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (groupFolder.isEmpty())
            return sub;
        return sub.isEmpty() ? groupFolder : QDir::cleanPath(groupFolder + QLatin1Char('/') + sub);
    }
    // A location shows its stored value; a group's resolved folder here is replaced by the setting
    // column's value in fillRow.
    if (field == kPathValue)
        return group ? ResolveGroupFolder(node.GetAttribute(kValue)) : node.GetAttribute(kValue);
    if (field == QLatin1String("locconfig")) {
        if (!group)
            return {};
        const QString value = node.GetAttribute(kValue);
        const int kind = GetLocateKind(value);
        *pathValue = kind == 0 ? ResolveLocaleFolder(value, node.GetAttribute(QStringLiteral("mediano")), QString())
                               : ResolveGroupFolder(value);
        *groupPath = true;
        // Prefix kind 0 is shown as a data folder, 1 as a relative path, anything else as an
        // absolute path.
        return kind == 0 ? QStringLiteral("データフォルダ") : kind == 1 ? QStringLiteral("相対パス") : QStringLiteral("絶対パス");
    }
    if (field == QLatin1String("lfcomment"))
        return node.GetAttribute(QStringLiteral("comment"));
    // Every res of SITE.XML is counted by localeid in one walk on the first call of a fill; a
    // location with no files shows 0 and a group shows "-".
    if (field == QLatin1String("reccount")) {
        if (group)
            return QStringLiteral("-");
        // The files of every location are counted in one walk per fill, not one per location.
        if (!m_fillResCountsMade) {
            m_fillResCountsMade = true;
            for (const TDomNode &res : selectSite(QStringLiteral("//res")).Nodes())
                ++m_fillResCounts[res.GetAttribute(QStringLiteral("localeid"))];
        }
        return QString::number(m_fillResCounts.value(node.GetAttribute(QStringLiteral("id"))));
    }
    if (field == QLatin1String("namesf"))
        return node.GetAttribute(kName);
    // The column gets a text-editor button, and stored line breaks are shown as CR LF.
    if (field == QLatin1String("valuesf")) {
        model->MutableColumn(column).button = TManageGridButton::Ellipsis;
        return DecodeStoredLineBreaks(node.GetAttribute(kValue));
    }
    // Free-information rows are keyed by their name, item rows by their id.
    if (field == kItemId) {
        if (element == QLatin1String("sf"))
            return QStringLiteral("sf:") + node.GetAttribute(kName);
        return element + ":" + node.GetAttribute(QStringLiteral("id"));
    }
    // "1" when the item has at least one child item element, else "0".
    if (field == QLatin1String("ischild"))
        return node.HasChildNodes() && !node.ChildElements(QStringLiteral("item")).isEmpty() ? QStringLiteral("1")
                                                                                              : QStringLiteral("0");
    // Only the item's first res is shown. Its location folder is looked up once per fill and
    // cached, an empty result included, so an unknown location is not searched again.
    if (field == QLatin1String("filepath")) {
        const QList<TDomNode> files = node.ChildElements(QStringLiteral("res"));
        if (files.isEmpty())
            return {};
        const TDomNode res = files.first();
        const QString localeId = res.GetAttribute(QStringLiteral("localeid"));
        if (localeId.isEmpty())
            return {};
        // Many rows share a few locations: each is looked up once per fill.
        auto known = m_fillLocaleFolders.constFind(localeId);
        if (known == m_fillLocaleFolders.constEnd()) {
            const TDomNode locale = selectSite(QStringLiteral("site/contents[@id=\"-1\"]/locategrp/locale[@id=") +
                                               XPathLiteral(localeId) + "]")
                                        .Item(0);
            QString resolved;
            if (!locale.IsNull()) {
                const TDomNode owner = locale.ParentNode();
                resolved = ResolveLocaleFolder(owner.GetAttribute(kValue), owner.GetAttribute(QStringLiteral("mediano")),
                                               locale.GetAttribute(kValue));
            }
            known = m_fillLocaleFolders.insert(localeId, resolved);
        }
        const QString &folder = *known;
        if (folder.isEmpty())
            return {};
        return JoinStoredPath(folder, res.GetAttribute(kName));
    }
    if (field == QLatin1String("itemname"))
        return node.GetAttribute(kName);
    // A field with no rule gives an empty cell.
    return {};
}
