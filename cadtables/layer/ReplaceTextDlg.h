// The replace-text dialog of the rename dialog: a text to find and the text to put instead.
#pragma once

#include "VDlgBase.h"

// Dialog 19003.
class ReplaceTextDlg : public VDlgBase {
public:
    enum { IDD = 19003 };
    explicit ReplaceTextDlg(CWnd *parent) : VDlgBase(IDD, parent) {}

    CString m_before;  // edit 19008
    CString m_after;   // edit 19001

protected:
    void DoDataExchange(CDataExchange *pDX) override;
};
