/*
 * A dialog base that runs the plain CDialog steps and, on initialisation, gives focus to the first
 * child edit control that is both enabled and visible.
 */
#include "VDlgBase.h"

VDlgBase::VDlgBase(int templateId, CWnd *parent) : CDialog(templateId, parent) {}

VDlgBase::~VDlgBase() = default;

BEGIN_MESSAGE_MAP(VDlgBase, CDialog)
END_MESSAGE_MAP()

void VDlgBase::DoDataExchange(CDataExchange *pDX)
{
    CDialog::DoDataExchange(pDX);
}

bool VDlgBase::OnInitDialog()
{
    CDialog::OnInitDialog();
    for (CWnd *w : Children()) {
        if (w->Kind() == CtrlKind::Edit && w->IsWindowEnabled() && w->IsWindowVisible()) {
            w->SetFocus();
            break;
        }
    }
    return true;
}

void VDlgBase::OnOK()
{
    CDialog::OnOK();
}
