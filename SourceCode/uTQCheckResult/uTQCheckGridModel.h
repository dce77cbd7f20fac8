// The result grid of the check-result viewer without widgets: the four column layouts, rows that
// fill a fresh grid first, and columns that widen to their texts; a plain table view shows it.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// One column of a grid layout: header caption, width in pixels and alignment of its cells.
struct TGridColumn {
    QString Caption;
    int Width = 64;
    Qt::Alignment Alignment = Qt::AlignLeft;
};

// The grid as an item model: row 0 of the grid is the fixed header row (the model's horizontal
// header), grid rows 1 and on are the model's rows 0 and on.
class TCheckGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Measures a text in the grid's font (pixels). The default counts 6 pixels for a half-width
    // and 12 for any other character, the size of the viewer's 12-pixel font.
    using TTextWidth = std::function<int(const QString &)>;

    explicit TCheckGridModel(QObject *parent = nullptr);

    // Clears every cell and sets the layout: the header and one empty data row, fresh (the next
    // added row goes into row 1).
    void Reset(const QList<TGridColumn> &columns);
    // Writes the values into row 1 while the grid is fresh, else into a new last row; with
    // `autoWidth` a column narrower than its value followed by two ideographic spaces is widened.
    void AddRow(const QStringList &values, bool autoWidth = true);
    // The same as AddRow for each row in order, with one notice to attached views.
    void AddRows(const QList<QStringList> &rows, bool autoWidth = true);

    // Number of grid rows, the header row included.
    int RowCount() const { return static_cast<int>(m_rows.size()) + 1; }
    int ColCount() const { return static_cast<int>(m_columns.size()); }
    // The text of a cell; row 0 is the header. Empty outside the grid.
    QString Cell(int col, int row) const;
    // The values of one grid row (row 1 and on).
    QStringList Row(int row) const;
    int ColumnWidth(int col) const;
    Qt::Alignment ColumnAlignment(int col) const;
    QList<TGridColumn> Columns() const { return m_columns; }
    bool IsFresh() const { return m_fresh; }

    void SetTextWidth(TTextWidth measure);
    static int DefaultTextWidth(const QString &text);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void ColumnWidthChanged(int column, int width);

private:
    QList<TGridColumn> m_columns;
    QList<QStringList> m_rows;
    bool m_fresh = true;
    TTextWidth m_measure;
};
