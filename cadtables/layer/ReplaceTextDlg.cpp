/*
 * Exchanges the find and replace texts with edits 19008 and 19001.
 */
#include "ReplaceTextDlg.h"

#include "LayerRes.h"

void ReplaceTextDlg::DoDataExchange(CDataExchange *pDX)
{
    VDlgBase::DoDataExchange(pDX);
    DDX_Text(pDX, LayerRes::IDC_REPLACE_BEFORE, m_before);
    DDX_Text(pDX, LayerRes::IDC_REPLACE_AFTER, m_after);
}
