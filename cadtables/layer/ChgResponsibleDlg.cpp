/*
 * Dialog 19005 offers two groups of four radio buttons; OK stays disabled until the two choices
 * differ, and the caller turns the chosen positions into letters with Letter.
 */
#include "ChgResponsibleDlg.h"

#include "LayerRes.h"

char ChgResponsibleDlg::Letter(int position)
{
    static const char letters[] = {'S', 'D', 'C', 'M'};
    // Position 1 gives 'D'; position 4 or -1 gives '\0'.
    return position >= 0 && position < 4 ? letters[position] : '\0';
}

BEGIN_MESSAGE_MAP(ChgResponsibleDlg, VDlgBase)
ON_BN_CLICKED(LayerRes::IDC_BEFORE_FIRST + 0, OnRadio)
ON_BN_CLICKED(LayerRes::IDC_BEFORE_FIRST + 1, OnRadio)
ON_BN_CLICKED(LayerRes::IDC_BEFORE_FIRST + 2, OnRadio)
ON_BN_CLICKED(LayerRes::IDC_BEFORE_FIRST + 3, OnRadio)
ON_BN_CLICKED(LayerRes::IDC_AFTER_FIRST + 0, OnRadio)
ON_BN_CLICKED(LayerRes::IDC_AFTER_FIRST + 1, OnRadio)
ON_BN_CLICKED(LayerRes::IDC_AFTER_FIRST + 2, OnRadio)
ON_BN_CLICKED(LayerRes::IDC_AFTER_FIRST + 3, OnRadio)
END_MESSAGE_MAP()

void ChgResponsibleDlg::DoDataExchange(CDataExchange *pDX)
{
    VDlgBase::DoDataExchange(pDX);
    DDX_Radio(pDX, LayerRes::IDC_BEFORE_FIRST, m_before);
    DDX_Radio(pDX, LayerRes::IDC_AFTER_FIRST, m_after);
}

bool ChgResponsibleDlg::OnInitDialog()
{
    VDlgBase::OnInitDialog();
    if (CWnd *ok = GetDlgItem(IDOK))
        ok->EnableWindow(false);
    return true;
}

// OK is offered only when the two choices differ.
void ChgResponsibleDlg::OnRadio()
{
    // Reads both radio groups into m_before and m_after before comparing them.
    UpdateData(true);
    if (CWnd *ok = GetDlgItem(IDOK))
        ok->EnableWindow(m_before != m_after);
}
