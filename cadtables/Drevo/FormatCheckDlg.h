// The format check dialog: shows one table format in a preview frame.
#pragma once

#include "VDlgBase.h"

#include <memory>

class FormatPreviewFrame;

// Dialog 15010: a resizable preview of the format at path.
class FormatCheckDlg : public VDlgBase {
public:
    enum { IDD = 15010 };
    FormatCheckDlg(const CString &path, CWnd *parent);
    ~FormatCheckDlg() override;

    DECLARE_MESSAGE_MAP()

protected:
    bool OnInitDialog() override;
    void OnSize(unsigned type, int cx, int cy) override;

private:
    CString m_path;
    std::unique_ptr<FormatPreviewFrame> m_frame;
};
