/*
 * Dialog 19000 exchanges a preset layer name and an add-anyway flag with its name edit and check
 * box.
 */
#include "AddLayerDlg.h"

#include "LayerRes.h"

AddLayerDlg::AddLayerDlg(CWnd *parent)
    : VDlgBase(IDD, parent), m_name(LayerRes::Text("新規ﾚｲﾔｰ"))
{
}

AddLayerDlg::~AddLayerDlg() = default;

BEGIN_MESSAGE_MAP(AddLayerDlg, VDlgBase)
ON_BN_CLICKED(LayerRes::IDC_CHECKMODE, OnCheckmode)
END_MESSAGE_MAP()

void AddLayerDlg::DoDataExchange(CDataExchange *pDX)
{
    VDlgBase::DoDataExchange(pDX);
    DDX_Check(pDX, LayerRes::IDC_CHECKMODE, m_addAnyway);
    DDX_Text(pDX, LayerRes::IDC_LAYERNAME, m_name);
    // After the name is read, it is checked against MaxNameBytes (256).
    DDV_MaxChars(pDX, m_name, MaxNameBytes);
}

// The check box only changes the flag read on OK.
void AddLayerDlg::OnCheckmode() {}
