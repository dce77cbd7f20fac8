// The layer switch dialog: OK and Cancel only; the layer table is not shown or changed.
#pragma once

#include "CDialog.h"

// Dialog 19001, a plain dialog.
class LayerSwDlg : public CDialog {
public:
    enum { IDD = 19001 };
    explicit LayerSwDlg(CWnd *parent) : CDialog(IDD, parent) {}
};
