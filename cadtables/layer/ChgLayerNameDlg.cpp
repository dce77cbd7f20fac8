/*
 * On init, the dialog copies every layer's current name into m_newNames and shows them in a
 * three-column grid that reads its texts back through m_owner. Cell edits, text replacement, the
 * responsible-letter change and reset change only m_newNames; OnOK writes them into the layer
 * table. The grid has to be set up after m_newNames is filled, because SetRowCount redraws every
 * row at once and asks for NewName.
 */
#include "ChgLayerNameDlg.h"

#include "ChgResponsibleDlg.h"
#include "LayerRes.h"
#include "ReplaceTextDlg.h"
#include "VCadLayer.h"
#include "VResSwitch.h"

using LayerRes::Text;

void LayerNameGrid::Setup(int rows)
{
    SetGridLines(1);
    SetHeaderRows(1);
    SetColCount(3);
    const char *headers[] = {"番号", "変更前ﾚｲﾔｰ名", "変更後ﾚｲﾔｰ名"};
    const int widths[] = {4, 16, 16};
    for (int c = 0; c < 3; ++c)
        SetHeaderText(0, c, Text(headers[c]), c);
    for (int c = 0; c < 3; ++c)
        SetColWidth(c, widths[c]);
    for (int c = 0; c < 3; ++c)
        SetFixedCols(1, c, c, c == 0 ? 1 : 0);
    SetColAlign(ColNumber, AlignRight);
    // Text typed into the new-name column is cut to 256 bytes before OnCellEdited sees it.
    SetEditLimit(ColNew, 0, ChgLayerNameDlg::MaxNameBytes, 0);
    SetRowCount(rows);
    SetScrollRows(rows);
}

CString LayerNameGrid::GetCellText(int row, int col) const
{
    CString s;
    switch (col) {
    case ColNumber: s.Format("%d", row + 1); break;
    case ColOld: s = m_owner->OldName(row); break;
    case ColNew: s = m_owner->NewName(row); break;
    default: break;
    }
    return s;
}

int LayerNameGrid::GetColKind(int col) const
{
    return col == ColNew ? KindEdit : KindText;
}

void LayerNameGrid::OnCellEdited(int row, int col, const CString &text)
{
    if (col != ColNew)
        return;
    // The name is stored first, so the redraw shows the edited text.
    m_owner->SetNewName(row, text);
    RedrawRow(row);
}

ChgLayerNameDlg::ChgLayerNameDlg(CWnd *parent, VCadLayer *table) : VDlgBase(IDD, parent), m_table(table), m_grid(this)
{
}

ChgLayerNameDlg::~ChgLayerNameDlg() = default;

BEGIN_MESSAGE_MAP(ChgLayerNameDlg, VDlgBase)
ON_BN_CLICKED(LayerRes::IDC_REPLACE, OnReplace)
ON_BN_CLICKED(LayerRes::IDC_RESPONSIBLE, OnResponsible)
ON_BN_CLICKED(LayerRes::IDC_RESET, OnReset)
END_MESSAGE_MAP()

int ChgLayerNameDlg::LayerCount() const
{
    return m_table ? m_table->GetLayerNum() : 0;
}

CString ChgLayerNameDlg::OldName(int index) const
{
    char name[VCadLayer::NameBufferSize];
    // An empty name comes back when there is no table or GetLayerName returns false.
    if (!m_table || !m_table->GetLayerName(index, name, sizeof name))
        return CString();
    return CString(name);
}

CString ChgLayerNameDlg::NewName(int index) const
{
    return index >= 0 && index < static_cast<int>(m_newNames.size()) ? m_newNames[static_cast<std::size_t>(index)]
                                                                       : CString();
}

void ChgLayerNameDlg::SetNewName(int index, const CString &name)
{
    if (index >= 0 && index < static_cast<int>(m_newNames.size()))
        m_newNames[static_cast<std::size_t>(index)] = name;
}

bool ChgLayerNameDlg::OnInitDialog()
{
    VDlgBase::OnInitDialog();
    int n = LayerCount();
    m_newNames.clear();
    for (int i = 0; i < n; ++i)
        m_newNames.push_back(OldName(i));
    m_grid.SubclassDlgItem(LayerRes::IDC_NAMEGRID, this);
    m_grid.Setup(n);
    return true;
}

void ChgLayerNameDlg::OnOK()
{
    if (m_table) {
        // Bounded by both the table's count and the vector's size, so neither is read past its
        // end.
        for (int i = 0; i < LayerCount() && i < static_cast<int>(m_newNames.size()); ++i)
            m_table->SetLayerName(i, m_newNames[static_cast<std::size_t>(i)]);
    }
    VDlgBase::OnOK();
}

void ChgLayerNameDlg::OnReplace()
{
    int row = 0;
    int col = 0;
    m_grid.GetCurCell(row, col);
    // The search text is preset from the current cell, whichever column it is in (number, old or
    // new name).
    m_replaceBefore = m_grid.GetCellText(row, col);
    int result;
    {
        // The resource switch lives only while the replace dialog is modal, so its template comes
        // from the library module; the previous module is back before the rows are redrawn.
        VResSwitch resources(LayerRes::Module());
        ReplaceTextDlg dlg(this);
        dlg.m_before = m_replaceBefore;
        dlg.m_after = m_replaceAfter;
        result = dlg.DoModal();
        if (result == IDOK) {
            m_replaceBefore = dlg.m_before;
            m_replaceAfter = dlg.m_after;
        }
    }
    // An empty search text changes nothing. Otherwise every occurrence in each new name is
    // replaced, so "A-road" with "road" to "rail" becomes "A-rail", and unchanged names are
    // skipped.
    if (result == IDOK && !m_replaceBefore.IsEmpty()) {
        for (std::size_t i = 0; i < m_newNames.size(); ++i) {
            CString name = m_newNames[i];
            name.Replace(m_replaceBefore, m_replaceAfter);
            if (name == m_newNames[i])
                continue;
            m_newNames[i] = name;
            if (!name.IsEmpty())
                m_grid.RedrawRow(static_cast<int>(i));
        }
    }
    // Restores the current cell as it was before the dialog opened.
    m_grid.SetCurCell(row, col);
}

void ChgLayerNameDlg::OnResponsible()
{
    ChgResponsibleDlg dlg(this);
    if (dlg.DoModal() != IDOK)
        return;
    char from = ChgResponsibleDlg::Letter(dlg.m_before);
    char to = ChgResponsibleDlg::Letter(dlg.m_after);
    // Letter answers '\0' for a position outside 0 to 3, and that stops the change.
    if (!from || !to)
        return;
    // Only a leading letter is swapped: with S to D, "S01" becomes "D01" while "AS1" stays.
    for (CString &name : m_newNames)
        if (!name.IsEmpty() && name.GetAt(0) == from)
            name.SetAt(0, to);
    m_grid.RedrawAll();
    m_grid.SetFocus();
}

void ChgLayerNameDlg::OnReset()
{
    // Drops every edit by reading each name from the table again.
    for (int i = 0; i < static_cast<int>(m_newNames.size()); ++i)
        m_newNames[static_cast<std::size_t>(i)] = OldName(i);
    m_grid.RedrawAll();
}
