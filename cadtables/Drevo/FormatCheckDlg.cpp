/*
 * Shows one format in a preview frame laid over the IDC_PREVIEW static. OnInitDialog loads the
 * path and creates the frame inside the static. OnSize stretches the static and the frame to the
 * dialog's edges.
 */
#include "FormatCheckDlg.h"

#include "DrevoRes.h"
#include "FormatPreview.h"

FormatCheckDlg::FormatCheckDlg(const CString &path, CWnd *parent) : VDlgBase(IDD, parent), m_path(path) {}

FormatCheckDlg::~FormatCheckDlg()
{
    m_frame.reset();
}

BEGIN_MESSAGE_MAP(FormatCheckDlg, VDlgBase)
END_MESSAGE_MAP()

bool FormatCheckDlg::OnInitDialog()
{
    VDlgBase::OnInitDialog();
    SetIcon(DrevoRes::IDI_FORMATCHECK, false);
    CWnd *area = GetDlgItem(DrevoRes::IDC_PREVIEW);
    if (!area)
        return true;
    CRect rect = area->GetClientRect();
    m_frame = std::make_unique<FormatPreviewFrame>();
    m_frame->Drawer().Load(m_path);
    // OnSize does nothing without a frame, so a failed creation leaves the dialog showing only its
    // empty static.
    if (!m_frame->Create(area, rect, true)) {
        m_frame.reset();
        return true;
    }
    m_frame->View()->InitPreview(0);
    m_frame->Drawer().SetupPage(*m_frame->View());
    return true;
}

void FormatCheckDlg::OnSize(unsigned type, int cx, int cy)
{
    VDlgBase::OnSize(type, cx, cy);
    CWnd *area = GetDlgItem(DrevoRes::IDC_PREVIEW);
    if (!area || !m_frame)
        return;
    CRect r = area->GetWindowRect();
    // Keeps a 3-unit gap to the right and bottom edges. The clamps stop a very small dialog from
    // producing a rectangle of negative size.
    r.right = cx - 3;
    r.bottom = cy - 3;
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    area->MoveWindow(r);
    m_frame->MoveWindow(area->GetClientRect());
}
