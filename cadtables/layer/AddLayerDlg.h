// The add-layer dialog (exported): a layer name and whether to add it even when a layer of that
// name exists.
#pragma once

#include "LayerApi.h"
#include "VDlgBase.h"

// Dialog 19000: asks for the name of a new layer.
class LAYER_API AddLayerDlg : public VDlgBase {
public:
    enum { IDD = 19000 };
    // Longest name the edit takes, in bytes.
    static constexpr int MaxNameBytes = 256;

    explicit AddLayerDlg(CWnd *parent = nullptr);
    ~AddLayerDlg() override;

    CString m_name;      // preset "新規ﾚｲﾔｰ"
    int m_addAnyway = 0;  // check box 19003

    DECLARE_MESSAGE_MAP()

protected:
    void DoDataExchange(CDataExchange *pDX) override;
    void OnCheckmode();
};
