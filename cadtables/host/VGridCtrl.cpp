/*
 * Keeps column settings in m_cols and, per row, the cell texts as last drawn in m_shown, whose
 * rows always have one entry per column. SetRowCount rebuilds m_shown and redraws, and RedrawRow
 * refills a row from the virtual GetCellText. The User* entry points check the cell, make it
 * current and then call the virtual On* hooks. UserEditCell accepts only columns whose GetColKind
 * is KindEdit and cuts the text to the column's limit first. Accessors check the column index and
 * answer 0, false or an empty string outside the grid.
 */
#include "VGridCtrl.h"

#include "CadText.h"

namespace {
constexpr int kCharWidth = 8;
constexpr int kRowHeight = 18;
} // namespace

VGridCtrl::VGridCtrl() = default;
VGridCtrl::~VGridCtrl() = default;

void VGridCtrl::SetColCount(int cols)
{
    // A negative count gives no columns; existing shown rows are resized too, so cells past the
    // new count are dropped and new cells start empty.
    m_cols.resize(cols < 0 ? 0 : static_cast<std::size_t>(cols));
    for (auto &row : m_shown)
        row.resize(m_cols.size());
}

void VGridCtrl::SetHeaderText(int, int col, const char *text, int lastCol)
{
    // Only the first column of the span gets the text and the rest get an empty header, so col 1
    // with lastCol 3 sets column 1 and blanks 2 and 3. The header-row argument is ignored and
    // out-of-range columns are skipped.
    for (int c = col; c <= lastCol && c < GetColCount(); ++c)
        if (c >= 0)
            m_cols[static_cast<std::size_t>(c)].header = c == col ? CString(text) : CString();
}

CString VGridCtrl::GetHeaderText(int col) const
{
    return col >= 0 && col < GetColCount() ? m_cols[static_cast<std::size_t>(col)].header : CString();
}

void VGridCtrl::SetColWidth(int col, int chars)
{
    if (col >= 0 && col < GetColCount())
        m_cols[static_cast<std::size_t>(col)].width = chars;
}

int VGridCtrl::GetColWidth(int col) const
{
    return col >= 0 && col < GetColCount() ? m_cols[static_cast<std::size_t>(col)].width : 0;
}

void VGridCtrl::SetFixedCols(int, int firstCol, int lastCol, int fixed)
{
    // The header-row argument is ignored; any nonzero fixed marks the columns.
    for (int c = firstCol; c <= lastCol && c < GetColCount(); ++c)
        if (c >= 0)
            m_cols[static_cast<std::size_t>(c)].fixed = fixed != 0;
}

bool VGridCtrl::IsColFixed(int col) const
{
    return col >= 0 && col < GetColCount() && m_cols[static_cast<std::size_t>(col)].fixed;
}

void VGridCtrl::SetColAlign(int col, int code)
{
    if (col >= 0 && col < GetColCount())
        m_cols[static_cast<std::size_t>(col)].align = code;
}

int VGridCtrl::GetColAlign(int col) const
{
    return col >= 0 && col < GetColCount() ? m_cols[static_cast<std::size_t>(col)].align : 0;
}

void VGridCtrl::SetEditLimit(int col, int, int maxBytes, int)
{
    // Only maxBytes is kept, with a negative value stored as 0 (no limit); minBytes and flags are
    // ignored.
    if (col >= 0 && col < GetColCount())
        m_cols[static_cast<std::size_t>(col)].editLimit = maxBytes < 0 ? 0 : maxBytes;
}

int VGridCtrl::GetEditLimit(int col) const
{
    return col >= 0 && col < GetColCount() ? m_cols[static_cast<std::size_t>(col)].editLimit : 0;
}

void VGridCtrl::SetRowCount(int rows)
{
    // Every row is replaced by empty cells sized to the current column count. The current row is
    // then clamped to the last row, or 0 when empty, before the redraw refills the texts; the
    // current column is not clamped.
    m_shown.assign(rows < 0 ? 0 : static_cast<std::size_t>(rows), std::vector<CString>(m_cols.size()));
    if (m_curRow >= GetRowCount())
        m_curRow = GetRowCount() > 0 ? GetRowCount() - 1 : 0;
    RedrawAll();
}

CString VGridCtrl::GetCellText(int, int) const
{
    // Base answer for owners that supply no texts: every cell is empty.
    return CString();
}

int VGridCtrl::GetColKind(int) const
{
    return KindText;
}

void VGridCtrl::OnCellEdited(int, int, const CString &) {}
void VGridCtrl::OnCellDblClk(int, int) {}
void VGridCtrl::OnCellRButtonDown(int, int) {}

void VGridCtrl::OnCellKeyDown(unsigned key)
{
    DefaultKeyDown(key);
}

void VGridCtrl::GetCurCell(int &row, int &col) const
{
    row = m_curRow;
    col = m_curCol;
}

void VGridCtrl::SetCurCell(int row, int col)
{
    // Out-of-range moves are ignored, so an arrow key at an edge leaves the current cell where it
    // is.
    if (validCell(row, col)) {
        m_curRow = row;
        m_curCol = col;
    }
}

void VGridCtrl::RedrawRow(int row)
{
    if (row < 0 || row >= GetRowCount())
        return;
    // Copies the owner's texts into the cache that GetShownText reads until the next redraw of
    // this row.
    auto &cells = m_shown[static_cast<std::size_t>(row)];
    for (int c = 0; c < GetColCount(); ++c)
        cells[static_cast<std::size_t>(c)] = GetCellText(row, c);
    Invalidate();
}

void VGridCtrl::RedrawAll()
{
    for (int r = 0; r < GetRowCount(); ++r)
        RedrawRow(r);
    Invalidate();
}

CRect VGridCtrl::GetCellRect(int row, int col) const
{
    CRect r;
    int x = 0;
    for (int c = 0; c < col && c < GetColCount(); ++c)
        x += GetColWidth(c) * kCharWidth;
    r.left = x;
    r.right = x + GetColWidth(col) * kCharWidth;
    // x sums the widths of the columns left of col at 8 pixels per character, and top skips the
    // header rows (at least one). For widths 4, 16, 16, one header row, row 0 and col 2: left 160,
    // right 288, top 18, bottom 36.
    r.top = (row + (m_headerRows > 0 ? m_headerRows : 1)) * kRowHeight;
    r.bottom = r.top + kRowHeight;
    return r;
}

void VGridCtrl::DefaultKeyDown(unsigned key)
{
    int row = m_curRow;
    int col = m_curCol;
    switch (key) {
    case VK_UP: --row; break;
    case VK_DOWN: ++row; break;
    case VK_LEFT: --col; break;
    case VK_RIGHT: ++col; break;
    // Keys other than the four arrows are ignored; the move goes through SetCurCell, so it stays
    // inside the grid.
    default: return;
    }
    SetCurCell(row, col);
}

CString VGridCtrl::GetShownText(int row, int col) const
{
    if (!validCell(row, col))
        return CString();
    return m_shown[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
}

void VGridCtrl::UserDblClk(int row, int col)
{
    if (!validCell(row, col))
        return;
    SetCurCell(row, col);
    OnCellDblClk(row, col);
}

void VGridCtrl::UserRButtonDown(int row, int col)
{
    if (!validCell(row, col))
        return;
    SetCurCell(row, col);
    OnCellRButtonDown(row, col);
}

void VGridCtrl::UserKeyDown(unsigned key)
{
    OnCellKeyDown(key);
}

bool VGridCtrl::UserEditCell(int row, int col, const char *text)
{
    if (!validCell(row, col) || GetColKind(col) != KindEdit)
        return false;
    SetCurCell(row, col);
    // A null text counts as empty; with a limit, only the prefix whose length CadText::FitBytes
    // returns for that limit is kept.
    std::string_view t = text ? text : "";
    int limit = GetEditLimit(col);
    if (limit > 0)
        t = t.substr(0, CadText::FitBytes(t, static_cast<std::size_t>(limit)));
    // The owner gets the cut text; nothing is cached here, so the owner has to redraw the row to
    // show it.
    OnCellEdited(row, col, CString(t));
    return true;
}

bool VGridCtrl::validCell(int row, int col) const
{
    return row >= 0 && row < GetRowCount() && col >= 0 && col < GetColCount();
}
