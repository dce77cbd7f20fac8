// The CAD host's grid and list control: a table of rows and columns whose cell texts the owning
// library supplies through virtual operations; it keeps the texts as last drawn.
#pragma once

#include "CWnd.h"
#include "CadHostApi.h"

#include <vector>

// A grid or list control. Row 0 is the first data row; headers are separate.
class CADHOST_API VGridCtrl : public CWnd {
public:
    // Column kinds a library answers in GetColKind.
    enum ColKind { KindText = 0, KindEdit = 1, KindMark = 2 };
    // Alignment codes.
    enum Align { AlignLeft = 0, AlignRight = 1, AlignCenter = 2 };

    VGridCtrl();
    ~VGridCtrl() override;

    // Set-up.
    void SetGridLines(int on) { m_gridLines = on; }
    void SetHeaderRows(int rows) { m_headerRows = rows; }
    void SetColCount(int cols);
    int GetColCount() const { return static_cast<int>(m_cols.size()); }
    // Header text of columns col..lastCol of a header row (spanning when lastCol > col).
    void SetHeaderText(int headerRow, int col, const char *text, int lastCol);
    CString GetHeaderText(int col) const;
    // Column width in characters.
    void SetColWidth(int col, int chars);
    int GetColWidth(int col) const;
    // Columns firstCol..lastCol of the given header rows are fixed (not selectable) when fixed is 1.
    void SetFixedCols(int headerRows, int firstCol, int lastCol, int fixed);
    bool IsColFixed(int col) const;
    void SetColAlign(int col, int code);
    int GetColAlign(int col) const;
    // Byte limits of texts typed into column col (maxBytes 0: none).
    void SetEditLimit(int col, int minBytes, int maxBytes, int flags);
    int GetEditLimit(int col) const;
    // Number of data rows; every row is drawn again.
    void SetRowCount(int rows);
    int GetRowCount() const { return static_cast<int>(m_shown.size()); }
    // Rows the scroll range covers.
    void SetScrollRows(int rows) { m_scrollRows = rows; }
    int GetScrollRows() const { return m_scrollRows; }
    // Selection of whole rows.
    void SetRowSelect(int on) { m_rowSelect = on; }

    // What the owner supplies.
    virtual CString GetCellText(int row, int col) const;
    virtual int GetColKind(int col) const;
    // A text the user typed into an editable cell (already cut to the column's limit).
    virtual void OnCellEdited(int row, int col, const CString &text);
    virtual void OnCellDblClk(int row, int col);
    virtual void OnCellRButtonDown(int row, int col);
    // A key pressed while the grid has the focus; the default moves the current cell.
    virtual void OnCellKeyDown(unsigned key);

    // Operations for the owner.
    void GetCurCell(int &row, int &col) const;
    void SetCurCell(int row, int col);
    void RedrawRow(int row);
    void RedrawAll();
    // Rectangle of a cell in the control's coordinates.
    CRect GetCellRect(int row, int col) const;
    // The control's own key handling: arrows move the current cell.
    void DefaultKeyDown(unsigned key);
    // A cell's text as last drawn ("" outside the grid).
    CString GetShownText(int row, int col) const;

    // What the user does (front ends and tests): each makes the cell current first.
    void UserDblClk(int row, int col);
    void UserRButtonDown(int row, int col);
    void UserKeyDown(unsigned key);
    // Edits a cell of an editable column; false for any other column or outside the grid.
    bool UserEditCell(int row, int col, const char *text);

private:
    struct Column {
        CString header;
        int width = 8;
        int align = AlignLeft;
        bool fixed = false;
        int editLimit = 0;
    };
    bool validCell(int row, int col) const;

    std::vector<Column> m_cols;
    std::vector<std::vector<CString>> m_shown;
    int m_gridLines = 0;
    int m_headerRows = 0;
    int m_scrollRows = 0;
    int m_rowSelect = 0;
    int m_curRow = 0;
    int m_curCol = 0;
};
