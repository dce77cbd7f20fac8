// The responsible-party dialog of the rename dialog: the party letter that starts layer names
// before and after the change.
#pragma once

#include "VDlgBase.h"

// Dialog 19005. Positions 0 to 3 stand for the letters S, D, C and M.
class ChgResponsibleDlg : public VDlgBase {
public:
    enum { IDD = 19005 };
    explicit ChgResponsibleDlg(CWnd *parent) : VDlgBase(IDD, parent) {}

    // The letter of a radio position, '\0' outside 0 to 3.
    static char Letter(int position);

    int m_before = 0;
    int m_after = 0;

    DECLARE_MESSAGE_MAP()

protected:
    void DoDataExchange(CDataExchange *pDX) override;
    bool OnInitDialog() override;
    void OnRadio();
};
