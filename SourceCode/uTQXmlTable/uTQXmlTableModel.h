// The table editor's grid as a Qt table model over the management document: one table definition
// laid out as cells bound to document nodes, edited in place and written straight into the nodes.
#pragma once

#include "uTQCellStyle.h"
#include "uTQXmlTableDef.h"

#include <QAbstractTableModel>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <memory>
#include <vector>

class TQXmlDocument;

// Model of one built table: rows and columns are grid cells; every cell of the definition has a
// TQCellStyle; the grid has one column more than the widest definition row (without style).
class TQXmlTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Roles beyond Qt's own (display/edit text, alignment, tool and status tips).
    enum TRole {
        HasStyleRole = Qt::UserRole + 1, // bool
        LabelRole,                       // bool
        InputKindRole,                   // int (TXmlCellKind)
        TabNumberRole,                   // int
        ChoicesRole,                     // QStringList
        ImeModeRole,                     // int (TImeMode)
        WrapRole,                        // int
        HAlignRole,                      // int (the definition's value)
        VAlignRole,                      // int
        JoinFlagsRole,                   // QString
        BackgroundRole,                  // QString "#rrggbb" or empty
        ForegroundRole,                  // QString "#rrggbb" or empty
        CommentRole,                     // QString
        BoundRole,                       // bool: the cell has a bound node
        RepeatedRole,                    // bool: the cell belongs to a repeated element
    };

    explicit TQXmlTableModel(QObject *parent = nullptr);
    ~TQXmlTableModel() override;

    // The document the cells bind to (shared with the editor).
    void SetDocument(std::shared_ptr<TQXmlDocument> document);
    std::shared_ptr<TQXmlDocument> Document() const { return m_document; }

    // Lays out a definition (resets the model): finds the base node, adds the default element
    // when its check path finds nothing, and fills every cell. Raises TQError when the default
    // element cannot be added (the model is then unchanged). Paths that find nothing are listed
    // by MissingPathMessages().
    void BuildGrid(const TXmlTableDef &definition);
    // Builds the current definition again (after adding or removing elements).
    void Rebuild();
    const TXmlTableDef &Definition() const { return m_definition; }
    // "指定の要素はありません。(path)" once per cell (or base) whose path found nothing in the
    // last build, in cell order.
    QStringList MissingPathMessages() const { return m_missing; }
    TDomNode BaseNode() const { return m_base; }

    // Qt model API. setData (EditRole) sets the cell text and writes it into the bound node
    // (list cells: without surrounding ASCII blanks); the modified flag is set when the node's
    // value changes. insertRows appends `count` repeatable elements (the row is not used);
    // removeRows removes the repeated elements of the input cells in those rows. Both rebuild.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // The repeatable element of the definition.
    bool CanAddElement() const { return !m_definition.addXPath.isEmpty(); }
    QString AddCaption() const { return m_definition.addCaption; }
    // Appends one repeatable element and rebuilds; sets the modified flag. Raises TQError.
    void AddRepeatedElement();
    // Removes the repeated element of the cell (if any) and rebuilds; sets the modified flag.
    // False when the cell belongs to no repeated element.
    bool RemoveRepeatedElement(const QModelIndex &index);
    // The message of the last failed insertRows.
    QString LastError() const { return m_lastError; }

    // Empties the cell's text only; the bound node is left as it is.
    void ClearCellText(const QModelIndex &index);

    // The style of a cell; null for cells without one.
    const TQCellStyle *Style(int row, int column) const;
    const TQCellStyle *Style(const QModelIndex &index) const;

    // Joined areas: the origin cell of the joined area a cell belongs to, and the whole area in
    // cells (x = column, y = row).
    QModelIndex JoinedOrigin(const QModelIndex &index) const;
    QRect JoinedArea(const QModelIndex &index) const;
    // Every joined area larger than one cell, without overlaps, in cell order.
    QList<QRect> JoinedAreas() const;

    // Row heights and column widths in pixels set by the definition (0: the default).
    int RowHeight(int row) const;
    int ColumnWidth(int column) const;

    // Tab order: the number of entries, the cell of a tab number (invalid when none), the cell
    // of a position (above the count: the first; 0 or less: the last) and the next and previous
    // input cell of a tab number (wrapping around).
    int TabCount() const { return static_cast<int>(m_tabOrder.size()); }
    QModelIndex TabCell(int tabNumber) const;
    QModelIndex FindTabCell(int position) const;
    QModelIndex NextTabCell(int tabNumber) const;
    QModelIndex PreviousTabCell(int tabNumber) const;

    bool IsModified() const { return m_modified; }
    void SetModified(bool modified);

signals:
    void modifiedChanged(bool modified);

private:
    struct TBuilt;
    void applyBuilt(TBuilt &built);
    void refreshNode(const TDomNode &node, const QModelIndex &except);

    std::shared_ptr<TQXmlDocument> m_document;
    TXmlTableDef m_definition;
    TDomNode m_base;
    int m_rows = 0;
    int m_columns = 0;
    std::vector<std::vector<std::unique_ptr<TQCellStyle>>> m_cells; // [row][column]
    QMap<int, QPoint> m_tabOrder;                                   // tab number -> (column, row)
    QMap<int, int> m_rowHeights, m_columnWidths;
    QStringList m_missing;
    QString m_lastError;
    bool m_modified = false;
};
