// The format selection dialog of the area computation table: one format per method, each with
// its name, a chooser and a check preview.
#pragma once

#include "VDlgBase.h"

class CEnvironObj;

// Dialog 15006: edits the five format paths of the caller (coordinate, double meridian
// distance, latitude and departure, three-side triangle, Heron).
class QskFormatDlg : public VDlgBase {
public:
    enum { IDD = 15006 };
    QskFormatDlg(CWnd *parent, CString *z, CString *b, CString *k, CString *s, CString *h, CEnvironObj *env);
    ~QskFormatDlg() override;

    DECLARE_MESSAGE_MAP()

protected:
    void DoDataExchange(CDataExchange *pDX) override;
    void OnZahyo();
    void OnBaiou();
    void OnKeii();
    void OnSansya();
    void OnHeron();
    void OnCheckZ();
    void OnCheckB();
    void OnCheckK();
    void OnCheckS();
    void OnCheckH();

private:
    void choose(int method);
    void check(int method);
    void showName(int method);

    CString *m_paths[5];
    CEnvironObj *m_env;
};
