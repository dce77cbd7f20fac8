// The management-information editor's grid as a Qt item model: the columns and rows that the
// domain fills from the site documents, and the write-back of edited cells into the documents.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class IManageDataDomain;

// How a column offers a button beside its editor.
enum class TManageGridButton {
    None,
    Ellipsis,  // a "..." button: the editor opens a dialog
    Auto,      // a drop-down of the column's pick list
};

// One grid column; its field name is the key of its cells.
struct TManageGridColumn {
    QString fieldName;
    QString caption;
    int width = 100;
    bool visible = true;
    bool readOnly = false;
    TManageGridButton button = TManageGridButton::None;
    QStringList pickList;
    // Font size of the cells; 0 means the grid's own font.
    int fontSize = 0;
    // The common title look: centred, teal behind black bold text; input method in Hiragana mode.
    Qt::Alignment titleAlignment = Qt::AlignCenter;
    QColor titleColor = QColor(0, 128, 128);
    QColor titleTextColor = QColor(0, 0, 0);
    bool titleBold = true;
    bool hiraganaInput = true;
};

// A table of text cells over the site documents (cells keep their whole text: a cut text written
// back would lose data). setData on a cell writes the change back through the domain's UpdateValue, with the row key of
// its "itemid" (or "locid") cell and the column caption; rows can be removed but never inserted.
class TManageGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Roles of headerData (horizontal) besides display, alignment, background and foreground.
    enum Role {
        FieldNameRole = Qt::UserRole + 1,
        WidthRole,
        VisibleRole,
        ReadOnlyRole,
        ButtonRole,    // int of TManageGridButton
        PickListRole,  // QStringList
        FontSizeRole,
    };
    // Refusal of a location folder outside the group's folder.
    static const QString kSubFolderMessage;

    explicit TManageGridModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Stores the text and writes a real change back into the documents; false when refused (a
    // location folder outside the group's folder, a field the row's item cannot carry, a failed
    // write: LastMessage()), and the cell keeps its former text.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // Drops rows from the grid only (after their items were deleted through the domain).
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // --- Columns and cells by name ----------------------------------------------------------
    const QList<TManageGridColumn> &Columns() const { return m_columns; }
    // The column; an empty one for an index out of range.
    const TManageGridColumn &Column(int index) const;
    // Index of the column of that field (exactly); -1 when none.
    int FieldIndex(const QString &fieldName) const;
    // Index of the first column with that caption; -1 when none.
    int CaptionIndex(const QString &caption) const;
    QString Cell(int row, const QString &fieldName) const;
    QString Cell(int row, int column) const;
    // The same as setData on that cell.
    bool SetCell(int row, const QString &fieldName, const QString &text);
    // The row key: its "itemid" cell, or its "locid" cell when there is no "itemid" field.
    QString RowKey(int row) const;
    // Text of the last refused change.
    QString LastMessage() const { return m_lastMessage; }

    // --- Filling (the domain's grid binding) --------------------------------------------------
    // Starts a fill: forgets rows, columns and the domain; the model is reset until EndFill.
    void BeginFill();
    void AddColumn(const TManageGridColumn &column);
    TManageGridColumn &MutableColumn(int index) { return m_columns[index]; }
    // Adds a text to a column's pick list unless it is there already (looked up by hash, so a
    // fill of many rows stays linear).
    void AddPick(int column, const QString &text);
    // Appends a row of empty cells and returns its index.
    int AppendRow();
    // Sets a cell while filling (no write-back).
    void SetFillCell(int row, int column, const QString &text);
    // The domain that edited cells are written back through (not owned).
    void SetDomain(std::weak_ptr<IManageDataDomain> domain) { m_domain = std::move(domain); }
    void EndFill();

    // --- Rows that follow a fill (a long list is filled in slices from the event loop) -------
    // Counts fills: a slice belongs to the fill it was made for and ends when another began.
    quint64 FillNumber() const { return m_fillNumber; }
    // True while rows of the last fill are still to come.
    bool RowsComing() const { return m_rowsComing; }
    void SetRowsComing(bool coming);
    // Appends the rows still to come at once (before work on every row of the grid).
    void CompleteRows();
    // How CompleteRows does it (set by the fill that slices).
    void SetCompleteRows(std::function<void()> complete) { m_completeRows = std::move(complete); }
    // Appends `count` rows of empty cells, set with SetFillCell before EndAppend tells views.
    void BeginAppend(int count);
    void EndAppend();

signals:
    // The last fill's rows are all there (after the slices of a long list).
    void RowsComplete();

private:
    // Writes a changed cell through the domain; false with LastMessage when it was not taken.
    bool writeBack(int row, int column, const QString &text);
    void restoreCell(int row, int column, const QString &text);

    QList<TManageGridColumn> m_columns;
    QList<QSet<QString>> m_picks; // the pick lists' texts while filling
    QList<QStringList> m_rows;
    std::weak_ptr<IManageDataDomain> m_domain;
    QString m_lastMessage;
    bool m_filling = false;
    bool m_rowsComing = false;
    std::function<void()> m_completeRows;
    bool m_appending = false;
    quint64 m_fillNumber = 0;
};
