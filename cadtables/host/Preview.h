// The CAD host's print preview: a frame window with a docking toolbar and a preview view that
// lets a drawing object paint a page, plus the form drawer that paints a laid out form.
#pragma once

#include "CWnd.h"
#include "CadHostApi.h"
#include "FormLayout.h"

#include <memory>
#include <vector>

// Window id of the standard toolbar and docking sides.
inline constexpr int AFX_IDW_TOOLBAR = 0xE800;
inline constexpr unsigned CBRS_ALIGN_TOP = 0x1000;
inline constexpr unsigned CBRS_ALIGN_ANY = 0xF000;
inline constexpr unsigned CBRS_TOOLTIPS = 0x0010;
inline constexpr unsigned TBSTYLE_FLAT = 0x0800;

// Preview commands of the host: zoom in (30), zoom out (31), whole page (32), page width (33),
// actual size (34), previous page (38), next page (39).
inline constexpr int ID_PREVIEW_ZOOMIN = 30;
inline constexpr int ID_PREVIEW_ZOOMOUT = 31;
inline constexpr int ID_PREVIEW_WHOLE = 32;
inline constexpr int ID_PREVIEW_WIDTH = 33;
inline constexpr int ID_PREVIEW_ACTUAL = 34;
inline constexpr int ID_PREVIEW_PREV = 38;
inline constexpr int ID_PREVIEW_NEXT = 39;

// A painting device of the preview: records what was drawn, in page coordinates.
class CADHOST_API CPreviewDC {
public:
    void Draw(const CFormElement &e) { m_drawn.push_back(e); }
    const std::vector<CFormElement> &Drawn() const { return m_drawn; }

private:
    std::vector<CFormElement> m_drawn;
};

class CPreviewView;

// What a preview view asks to paint its page.
class CADHOST_API CPreviewDrawObj {
public:
    virtual ~CPreviewDrawObj();
    virtual void OnDraw(CPreviewDC *dc, const CPreviewView &view) = 0;
};

// The preview view: page size and margins, a transform (origin and scale) and a zoom.
class CADHOST_API CPreviewView : public CWnd {
public:
    void SetDrawObj(CPreviewDrawObj *obj) { m_obj = obj; }
    CPreviewDrawObj *GetDrawObj() const { return m_obj; }
    // Starts the preview anew (mode 0: whole page).
    void InitPreview(int mode);
    // Page of width by height with the margin on every side; the transform origin is the page's
    // top left inside the margins.
    void SetPage(double width, double height, double margin);
    double PageWidth() const { return m_pageW; }
    double PageHeight() const { return m_pageH; }
    double Margin() const { return m_margin; }
    void ShiftTransform(double dx, double dy);
    double OriginX() const { return m_originX; }
    double OriginY() const { return m_originY; }
    double Scale() const { return m_scale * m_zoom; }
    double Zoom() const { return m_zoom; }
    // Paints the page through the drawing object.
    void Paint(CPreviewDC &dc) const;
    // The view's preview commands; false for a command it does not handle.
    bool OnPreviewCommand(int id);

private:
    CPreviewDrawObj *m_obj = nullptr;
    double m_pageW = 0, m_pageH = 0, m_margin = 0;
    double m_originX = 0, m_originY = 0;
    double m_scale = 1.0;
    double m_zoom = 1.0;
    int m_page = 0;
};

// The preview frame: created as a child window; holds the view and a docking toolbar.
class CADHOST_API CPreviewFrame : public CWnd {
public:
    CPreviewFrame();
    ~CPreviewFrame() override;

    // Creates the window as a child of parent with the rectangle; runs OnCreate. False when the
    // parent is missing or OnCreate gives -1.
    bool Create(CWnd *parent, const CRect &rect, bool visible);
    // Creation of the frame's parts; the base answers 0.
    virtual int OnCreate();
    // Paints the view; the last painting is kept.
    virtual void OnPaint();
    // Routes a command; the base handles the preview commands itself (true when handled).
    virtual bool RouteCommand(int id);

    // Parts for derived frames.
    CPreviewView *CreateView(int id, CPreviewDrawObj *obj);
    bool CreateToolBar(int id, unsigned style, const std::vector<int> &commands);
    void EnableDocking(unsigned sides) { m_docking = sides; }
    void EnableBarDocking(unsigned sides) { m_barDocking = sides; }
    void DockToolBar() { m_docked = m_toolbarId != 0; }

    CPreviewView *View() const { return m_view.get(); }
    int ToolBarId() const { return m_toolbarId; }
    unsigned ToolBarStyle() const { return m_toolbarStyle; }
    const std::vector<int> &ToolBarCommands() const { return m_commands; }
    unsigned DockingSides() const { return m_docking; }
    unsigned BarDockingSides() const { return m_barDocking; }
    bool IsToolBarDocked() const { return m_docked; }
    const CPreviewDC &LastPaint() const { return m_lastPaint; }
    int FrameCommands() const { return m_frameCommands; }

private:
    std::unique_ptr<CPreviewView> m_view;
    int m_toolbarId = 0;
    unsigned m_toolbarStyle = 0;
    std::vector<int> m_commands;
    unsigned m_docking = 0;
    unsigned m_barDocking = 0;
    bool m_docked = false;
    CPreviewDC m_lastPaint;
    int m_frameCommands = 0;
};

// Paints a laid out form onto a preview device: page point = (form point - origin) x scale.
class CADHOST_API CFormDrawer {
public:
    void Prepare(int lines, int texts, int quality)
    {
        m_options[0] = lines;
        m_options[1] = texts;
        m_options[2] = quality;
    }
    int Option(int i) const { return i >= 0 && i < 3 ? m_options[i] : 0; }
    void SetOrigin(double x, double y)
    {
        m_x = x;
        m_y = y;
    }
    void SetScale(double scale) { m_scale = scale; }
    // Takes the device; false for a null device or before Prepare.
    bool AcceptDevice(CPreviewDC *dc);
    void Draw(const CFormLayout &layout);

private:
    int m_options[3] = {0, 0, 0};
    double m_x = 0, m_y = 0, m_scale = 1.0;
    CPreviewDC *m_dc = nullptr;
};
