/*
 * Implements the print preview's window parts. The frame creates and owns one view, and the view
 * paints by handing a recording device to its drawing object. The form drawer shifts and scales
 * laid out elements onto such a device. The frame's RouteCommand only counts preview commands,
 * while the view's OnPreviewCommand changes its zoom and page.
 */
#include "Preview.h"

CPreviewDrawObj::~CPreviewDrawObj() = default;

void CPreviewView::InitPreview(int)
{
    m_zoom = 1.0;
    m_page = 0;
    m_originX = m_originY = 0;
    m_scale = 1.0;
}

void CPreviewView::SetPage(double width, double height, double margin)
{
    m_pageW = width;
    m_pageH = height;
    m_margin = margin;
    // The origin restarts at the margin, so SetPage discards any earlier ShiftTransform.
    m_originX = margin;
    m_originY = margin;
}

void CPreviewView::ShiftTransform(double dx, double dy)
{
    m_originX += dx;
    m_originY += dy;
}

void CPreviewView::Paint(CPreviewDC &dc) const
{
    if (m_obj)
        m_obj->OnDraw(&dc, *this);
}

bool CPreviewView::OnPreviewCommand(int id)
{
    switch (id) {
    case ID_PREVIEW_ZOOMIN:
        // Zoom doubles or halves with no bound, and Scale() multiplies it into the base scale.
        m_zoom *= 2;
        return true;
    case ID_PREVIEW_ZOOMOUT:
        m_zoom /= 2;
        return true;
    case ID_PREVIEW_WHOLE:
    case ID_PREVIEW_WIDTH:
    case ID_PREVIEW_ACTUAL:
        m_zoom = 1.0;
        return true;
    case ID_PREVIEW_PREV:
        if (m_page > 0)
            --m_page;
        return true;
    case ID_PREVIEW_NEXT:
        // With a single page, next leaves m_page unchanged.
        return true;  // one page only
    default:
        return false;
    }
}

CPreviewFrame::CPreviewFrame() = default;
CPreviewFrame::~CPreviewFrame() = default;

bool CPreviewFrame::Create(CWnd *parent, const CRect &rect, bool visible)
{
    if (!parent)
        return false;
    parent->AttachChild(this, 0);
    SetWindowRect(rect);
    ShowWindow(visible);
    return OnCreate() != -1;
}

int CPreviewFrame::OnCreate()
{
    return 0;
}

void CPreviewFrame::OnPaint()
{
    // The device is reset before each paint, so LastPaint holds only the latest painting.
    m_lastPaint = CPreviewDC();
    if (m_view)
        m_view->Paint(m_lastPaint);
}

bool CPreviewFrame::RouteCommand(int id)
{
    if (id == ID_PREVIEW_ZOOMIN || id == ID_PREVIEW_ZOOMOUT || id == ID_PREVIEW_WHOLE || id == ID_PREVIEW_WIDTH ||
        id == ID_PREVIEW_ACTUAL || id == ID_PREVIEW_PREV || id == ID_PREVIEW_NEXT) {
        ++m_frameCommands;
        return true;
    }
    return false;
}

CPreviewView *CPreviewFrame::CreateView(int id, CPreviewDrawObj *obj)
{
    // A second call replaces the view and destroys the earlier one.
    m_view = std::make_unique<CPreviewView>();
    AttachChild(m_view.get(), id);
    m_view->SetDrawObj(obj);
    return m_view.get();
}

bool CPreviewFrame::CreateToolBar(int id, unsigned style, const std::vector<int> &commands)
{
    m_toolbarId = id;
    m_toolbarStyle = style;
    m_commands = commands;
    return true;
}

bool CFormDrawer::AcceptDevice(CPreviewDC *dc)
{
    // m_options[2] is the quality from Prepare, so a device is refused until Prepare runs with a
    // positive quality.
    if (!dc || m_options[2] <= 0)
        return false;
    m_dc = dc;
    return true;
}

void CFormDrawer::Draw(const CFormLayout &layout)
{
    if (!m_dc)
        return;
    for (CFormElement e : layout.Result().Elements()) {
        // Elements are copies, so the layout stays untouched. For example, origin (10, 20), scale
        // 2 and point (15, 25) give (10, 10).
        e.p1 = {(e.p1.x - m_x) * m_scale, (e.p1.y - m_y) * m_scale};
        e.p2 = {(e.p2.x - m_x) * m_scale, (e.p2.y - m_y) * m_scale};
        m_dc->Draw(e);
    }
}
