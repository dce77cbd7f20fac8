// The preview of a table format: the drawing object that lays out a format file and paints it,
// and the preview frame that hosts it with the host preview's toolbar.
#pragma once

#include "CString.h"
#include "FormLayout.h"
#include "Preview.h"

// Lays out a format file and paints it onto the preview page.
class FormatPreviewView : public CPreviewDrawObj {
public:
    // Reads the format with every item in display state and lays it out from (0, 0); an
    // unreadable file gives an empty layout.
    void Load(const CString &path);
    // Page of the extent plus 20 with margins of 10; the transform shifted by half the height.
    void SetupPage(CPreviewView &view) const;
    void OnDraw(CPreviewDC *dc, const CPreviewView &view) override;
    double Width() const { return m_width; }
    double Height() const { return m_height; }

private:
    CFormLayout m_layout;
    double m_width = 0;
    double m_height = 0;
};

// The preview frame: the view (child 1124) on a FormatPreviewView and a flat toolbar docked at
// the top; commands go to the view first, then to the frame.
class FormatPreviewFrame : public CPreviewFrame {
public:
    FormatPreviewView &Drawer() { return m_drawer; }
    int OnCreate() override;
    bool RouteCommand(int id) override;

private:
    FormatPreviewView m_drawer;
};
