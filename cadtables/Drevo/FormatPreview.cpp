/*
 * FormatPreviewView holds one laid-out format and its extent. The frame creates the preview view
 * on that object, so each paint runs OnDraw, which draws the stored layout with a fresh drawer at
 * the view's current origin and scale. Load must run before SetupPage, because SetupPage sizes the
 * page from the extent that Load measured.
 */
#include "FormatPreview.h"

#include "DrevoRes.h"

void FormatPreviewView::Load(const CString &path)
{
    // Drops the previous layout so that a second Load does not mix two formats.
    m_layout.Reset(nullptr);
    CFormDoc doc;
    doc.Read(path);
    doc.SetDisplayState();
    m_layout.SetForm(doc);
    m_layout.SetOrigin(0, 0);
    m_layout.Layout();
    m_layout.GetExtent(m_width, m_height);
}

void FormatPreviewView::SetupPage(CPreviewView &view) const
{
    // For an extent of 200 by 100, the page is 220 by 120 with a margin of 10.
    view.SetPage(m_width + 20, m_height + 20, 10);
    view.ShiftTransform(0, m_height / 2);
}

void FormatPreviewView::OnDraw(CPreviewDC *dc, const CPreviewView &view)
{
    CFormDrawer drawer;
    drawer.Prepare(1, 1, 10);
    drawer.SetOrigin(view.OriginX(), view.OriginY());
    drawer.SetScale(view.Scale());
    if (drawer.AcceptDevice(dc))
        drawer.Draw(m_layout);
}

int FormatPreviewFrame::OnCreate()
{
    if (CPreviewFrame::OnCreate() == -1)
        return -1;
    CreateView(DrevoRes::IDC_PREVIEW_VIEW, &m_drawer);
    CreateToolBar(AFX_IDW_TOOLBAR, TBSTYLE_FLAT | CBRS_ALIGN_TOP | CBRS_TOOLTIPS,
                  {ID_PREVIEW_ZOOMIN, ID_PREVIEW_ZOOMOUT, ID_PREVIEW_WHOLE, ID_PREVIEW_WIDTH, ID_PREVIEW_ACTUAL,
                   ID_PREVIEW_PREV, ID_PREVIEW_NEXT});
    EnableBarDocking(CBRS_ALIGN_ANY);
    EnableDocking(CBRS_ALIGN_ANY);
    DockToolBar();
    return 0;
}

bool FormatPreviewFrame::RouteCommand(int id)
{
    // The view gets the first chance at each command; only the commands it leaves unhandled go to
    // the frame.
    if (View() && View()->OnPreviewCommand(id))
        return true;
    return CPreviewFrame::RouteCommand(id);
}
