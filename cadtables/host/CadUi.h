// What the CAD host asks of a person: running a modal dialog, message boxes and pop-up menus.
// One interface, set by the host application; a headless implementation backs tests and demos.
#pragma once

#include "CString.h"
#include "CWnd.h"
#include "CadHostApi.h"

#include <memory>
#include <vector>

class CDialog;

// A pop-up menu: items with a command id, a text and flags (MF_CHECKED).
class CADHOST_API CMenu {
public:
    struct Item {
        unsigned flags;
        int id;
        CString text;
    };

    void AppendMenu(unsigned flags, int id, const char *text);
    const std::vector<Item> &Items() const { return m_items; }
    // Shows the menu at a screen position and gives the chosen command (0: none).
    int TrackPopupMenu(CPoint screenPos, CWnd *owner) const;

private:
    std::vector<Item> m_items;
};

// The person at the host: shows dialogs, message boxes and menus and answers for them.
class CADHOST_API ICadUi {
public:
    virtual ~ICadUi();
    // Runs an initialised modal dialog until it ends (the caller cancels it when it has not).
    virtual void RunModal(CDialog &dialog) = 0;
    // Shows a message box; gives IDOK, IDCANCEL, IDYES or IDNO.
    virtual int MessageBox(CWnd *owner, const CString &text, const CString &caption, unsigned style) = 0;
    // Shows a pop-up menu; gives the chosen command or 0.
    virtual int TrackPopupMenu(const CMenu &menu, CPoint screenPos, CWnd *owner) = 0;
    // Shows a file chooser opened in folder with name preselected, listing files that match
    // filter; gives the chosen file name ("" when cancelled). The base cancels.
    virtual CString ChooseFile(CWnd *owner, const CString &folder, const CString &name, const CString &filter);
};

// Sets the host's user interface (null: the default headless one that cancels everything).
CADHOST_API void CadSetUi(std::shared_ptr<ICadUi> ui);
CADHOST_API std::shared_ptr<ICadUi> CadGetUi();
CADHOST_API int CadMessageBox(CWnd *owner, const CString &text, const CString &caption, unsigned style);
