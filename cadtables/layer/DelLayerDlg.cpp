/*
 * On init, the dialog counts each layer's data in the database, keeps one mark per layer, and
 * fills a four-column list (number, name, has data, mark) that reads these through m_owner. A mark
 * flips on a double click or the space key in the mark column, or is set from the right-button
 * menu; two buttons mark every empty layer or clear all marks. OK checks the marks, asks for
 * confirmation, deletes the marked layers and their data from the highest index down, and then
 * resets undo.
 */
#include "DelLayerDlg.h"

#include "CadUi.h"
#include "LayerRes.h"
#include "VCadLayer.h"

using LayerRes::Text;

void DelLayerList::Setup(int rows)
{
    SetGridLines(1);
    SetHeaderRows(1);
    SetColCount(4);
    const char *headers[] = {"番号", "レイヤー名", "データ", "削除"};
    const int widths[] = {4, 16, 6, 6};
    for (int c = 0; c < 4; ++c)
        SetHeaderText(0, c, Text(headers[c]), c);
    for (int c = 0; c < 4; ++c)
        SetColWidth(c, widths[c]);
    for (int c = 0; c < 4; ++c)
        SetFixedCols(1, c, c, c == 0 ? 1 : 0);
    SetColAlign(ColNumber, AlignRight);
    SetColAlign(ColData, AlignCenter);
    SetColAlign(ColMark, AlignCenter);
    SetRowCount(rows);
    SetScrollRows(rows);
    SetRowSelect(1);
}

CString DelLayerList::GetCellText(int row, int col) const
{
    CString s;
    switch (col) {
    case ColNumber: s.Format("%d", row + 1); break;
    case ColName: s = m_owner->LayerName(row); break;
    // "○" for a layer with data or a marked layer, "×" otherwise.
    case ColData: s = Text(m_owner->HasData(row) ? "○" : "×"); break;
    case ColMark: s = Text(m_owner->Mark(row) ? "○" : "×"); break;
    default: break;
    }
    return s;
}

int DelLayerList::GetColKind(int col) const
{
    // The mark column reports KindMark, so UserEditCell refuses it; marks change only by click,
    // key or menu.
    return col == ColMark ? KindMark : KindText;
}

void DelLayerList::OnCellDblClk(int row, int col)
{
    if (col != ColMark)
        return;
    m_owner->SetMark(row, m_owner->Mark(row) ? 0 : 1);
    RedrawRow(row);
}

void DelLayerList::OnCellKeyDown(unsigned key)
{
    int row = 0;
    int col = 0;
    GetCurCell(row, col);
    // Space in the mark column flips the mark; any other key or column falls to the arrow
    // handling.
    if (key == VK_SPACE && col == ColMark && row >= 0 && row < GetRowCount()) {
        m_owner->SetMark(row, m_owner->Mark(row) ? 0 : 1);
        RedrawRow(row);
        return;
    }
    DefaultKeyDown(key);
}

void DelLayerList::OnCellRButtonDown(int row, int col)
{
    if (col != ColMark)
        return;
    bool marked = m_owner->Mark(row) != 0;
    CMenu menu;
    menu.AppendMenu(MF_STRING | (marked ? MF_CHECKED : 0), LayerRes::ID_MARK_ON, Text("○"));
    menu.AppendMenu(MF_STRING | (marked ? 0 : MF_CHECKED), LayerRes::ID_MARK_OFF, Text("×"));
    // The menu opens at the cell's bottom-left corner, turned into screen coordinates; the checked
    // item shows the current mark.
    CRect cell = GetCellRect(row, col);
    CPoint pt{cell.left, cell.bottom};
    ClientToScreen(pt);
    int cmd = menu.TrackPopupMenu(pt, this);
    // Any other answer, such as a dismissed menu, leaves the mark as it is.
    if (cmd == LayerRes::ID_MARK_ON || cmd == LayerRes::ID_MARK_OFF) {
        m_owner->SetMark(row, cmd == LayerRes::ID_MARK_ON ? 1 : 0);
        RedrawRow(row);
    }
}

DelLayerDlg::DelLayerDlg(CWnd *parent, VCadLayer *table, VCdb *db)
    : VDlgBase(IDD, parent), m_table(table), m_db(db), m_list(this)
{
}

DelLayerDlg::~DelLayerDlg() = default;

BEGIN_MESSAGE_MAP(DelLayerDlg, VDlgBase)
ON_BN_CLICKED(LayerRes::IDC_SELECTEMPTY, OnSelectEmpty)
ON_BN_CLICKED(LayerRes::IDC_SELECTNONE, OnSelectNone)
END_MESSAGE_MAP()

int DelLayerDlg::LayerCount() const
{
    return m_table ? m_table->GetLayerNum() : 0;
}

CString DelLayerDlg::LayerName(int index) const
{
    char name[VCadLayer::NameBufferSize];
    if (!m_table || !m_table->GetLayerName(index, name, sizeof name))
        return CString();
    return CString(name);
}

bool DelLayerDlg::HasData(int index) const
{
    return index >= 0 && index < static_cast<int>(m_dataCount.size()) && m_dataCount[static_cast<std::size_t>(index)] != 0;
}

int DelLayerDlg::Mark(int index) const
{
    return index >= 0 && index < static_cast<int>(m_mark.size()) ? m_mark[static_cast<std::size_t>(index)] : 0;
}

void DelLayerDlg::SetMark(int index, int mark)
{
    if (index >= 0 && index < static_cast<int>(m_mark.size()))
        m_mark[static_cast<std::size_t>(index)] = mark ? 1 : 0;
}

bool DelLayerDlg::OnInitDialog()
{
    VDlgBase::OnInitDialog();
    int n = LayerCount();
    // Both vectors are one entry longer than the layer count, and the extra entry stays 0.
    m_dataCount.assign(static_cast<std::size_t>(n) + 1, 0);
    m_mark.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i)
        m_dataCount[static_cast<std::size_t>(i)] = VCdbGetLayerDataNum(m_db, i);
    m_list.SubclassDlgItem(LayerRes::IDC_DELLIST, this);
    // Set up after the counts and marks exist, since SetRowCount draws every row at once.
    m_list.Setup(n);
    return true;
}

void DelLayerDlg::OnSelectEmpty()
{
    for (int i = 0; i < LayerCount(); ++i)
        SetMark(i, HasData(i) ? 0 : 1);
    m_list.RedrawAll();
}

void DelLayerDlg::OnSelectNone()
{
    for (int i = 0; i < LayerCount(); ++i)
        SetMark(i, 0);
    m_list.RedrawAll();
}

void DelLayerDlg::OnOK()
{
    const CString caption = Text("レイヤー削除");
    int count = LayerCount();
    int marked = 0;
    bool markedData = false;
    for (int i = 0; i < count; ++i) {
        if (Mark(i)) {
            ++marked;
            markedData = markedData || HasData(i);
        }
    }
    // With nothing marked, or no table, the dialog just closes.
    if (marked > 0 && m_table) {
        if (count == 1) {
            MessageBox(Text("レイヤーが１つしかないため削除できません。"), caption, MB_OK | MB_ICONWARNING);
        } else if (Mark(0) && HasData(0)) {
            MessageBox(Text("１つめのレイヤーは、削除できません。"), caption, MB_OK | MB_ICONWARNING);
        } else if (MessageBox(Text("レイヤーを削除します。\nよろしいですか？"), caption,
                              MB_OKCANCEL | MB_ICONQUESTION) == IDOK &&
                   (!markedData ||
                    MessageBox(Text("データのあるレイヤーを削除しようとしています\nデータも削除されますがよろしいですか？"),
                               caption, MB_OKCANCEL | MB_ICONQUESTION) == IDOK)) {
            // Reached only after the user confirms, and confirms a second time when any marked
            // layer holds data. When every layer is marked, index 0 is skipped: with three marked
            // layers, 2 and 1 are deleted and 0 stays.
            bool all = marked == count;
            // Indices are visited from highest to lowest, so if a deletion moves later layers
            // down, the lower indices still to come keep naming the same layers.
            for (int i = count - 1; i >= 0; --i) {
                if (i == 0 && all)
                    continue;  // the first layer always remains
                if (!Mark(i))
                    continue;
                // The layer's data is deleted before the layer at the same index.
                VCdbDelLayerData(m_db, i);
                m_table->DelLayer(i);
            }
            // Undo is reset only when a database was given.
            if (m_db)
                VCdbUndoReset(m_db->GetUndo());
        }
    }
    // The dialog closes in every case, including after a warning or a cancelled question.
    VDlgBase::OnOK();
}
