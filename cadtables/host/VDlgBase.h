// The CAD host's dialog base: the dialogs of extension libraries derive from it and call its
// data exchange, initialisation and OK first, as the host's own dialogs do.
#pragma once

#include "CDialog.h"
#include "CadHostApi.h"

// A host dialog on a template id and a parent window.
class CADHOST_API VDlgBase : public CDialog {
public:
    VDlgBase(int templateId, CWnd *parent);
    ~VDlgBase() override;

    DECLARE_MESSAGE_MAP()

protected:
    // Base exchange: nothing of its own beyond the plain dialog's.
    void DoDataExchange(CDataExchange *pDX) override;
    // Base initialisation: loads the fields into the controls and focuses the first edit.
    bool OnInitDialog() override;
    // Base OK: saves the fields and ends the dialog with OK when they are valid.
    void OnOK() override;
};
