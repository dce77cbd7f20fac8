// Windows and controls of the CAD host, with the command target and message map that route
// button clicks to handlers. The windows hold their state themselves, so a headless or a Qt front
// end can show and drive them.
#pragma once

#include "CString.h"
#include "CadHostApi.h"

#include <memory>
#include <vector>

struct CPoint {
    int x = 0;
    int y = 0;
};

struct CRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// Notification code of a button click.
inline constexpr unsigned BN_CLICKED = 0;

class CCmdTarget;
using AFX_PMSG = void (CCmdTarget::*)();

// One entry of a message map: notification code, control id, handler. The last entry has no handler.
struct CMsgMapEntry {
    unsigned code;
    int id;
    AFX_PMSG pfn;
};

// A class's message map and the getter of its base class's map.
struct CMsgMap {
    const CMsgMap *(*pfnGetBaseMap)();
    const CMsgMapEntry *lpEntries;
};

// An object that receives commands through its message map chain.
class CADHOST_API CCmdTarget {
public:
    virtual ~CCmdTarget();
    // Calls the first handler for (code, id) along the map chain; false when there is none.
    bool OnCmdMsg(int id, unsigned code);
    virtual const CMsgMap *GetMessageMap() const;
    static const CMsgMap *GetThisMessageMap();
};

// Declares a class's message map (inside the class).
#define DECLARE_MESSAGE_MAP()                                                                                 \
public:                                                                                                       \
    static const CMsgMap *GetThisMessageMap();                                                                \
    const CMsgMap *GetMessageMap() const override;

// Defines a class's message map: BEGIN_MESSAGE_MAP, entries, END_MESSAGE_MAP.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                \
    const CMsgMap *theClass::GetMessageMap() const { return GetThisMessageMap(); }                           \
    const CMsgMap *theClass::GetThisMessageMap()                                                              \
    {                                                                                                         \
        using ThisClass [[maybe_unused]] = theClass;                                                          \
        using TheBaseClass = baseClass;                                                                       \
        static const CMsgMapEntry _messageEntries[] = {
#define ON_BN_CLICKED(id, memberFxn) {BN_CLICKED, id, static_cast<AFX_PMSG>(&ThisClass::memberFxn)},
#define END_MESSAGE_MAP()                                                                                     \
    {0, 0, nullptr}                                                                                           \
    }                                                                                                         \
    ;                                                                                                         \
    static const CMsgMap messageMap = {&TheBaseClass::GetThisMessageMap, _messageEntries};                    \
    return &messageMap;                                                                                       \
    }

// Kinds of controls a dialog template creates.
enum class CtrlKind { Window, Static, Group, Button, DefButton, CheckBox, Radio, Edit, List, Grid, Frame };

// A window: a dialog or one of its controls.
class CADHOST_API CWnd : public CCmdTarget {
public:
    CWnd();
    CWnd(const CWnd &) = delete;
    CWnd &operator=(const CWnd &) = delete;
    ~CWnd() override;

    // Makes this object take the place of the parent's control id (as a class of its own for
    // that control); false when the parent has no such control.
    bool SubclassDlgItem(int id, CWnd *parent);

    CWnd *GetParent() const { return m_parent; }
    int GetDlgCtrlID() const { return m_id; }
    CtrlKind Kind() const { return m_kind; }
    int RadioGroup() const { return m_group; }
    CWnd *GetDlgItem(int id) const;
    const std::vector<CWnd *> &Children() const { return m_children; }

    void SetWindowText(const char *text);
    CString GetWindowText() const { return m_text; }
    void EnableWindow(bool enable) { m_enabled = enable; }
    bool IsWindowEnabled() const { return m_enabled; }
    void ShowWindow(bool show) { m_visible = show; }
    bool IsWindowVisible() const { return m_visible; }
    void SetCheck(int state) { m_check = state; }
    int GetCheck() const { return m_check; }
    // Edit limit in bytes (0: none). Texts typed by the user are cut to it on a character boundary.
    void SetLimitText(int bytes) { m_limit = bytes < 0 ? 0 : bytes; }
    int GetLimitText() const { return m_limit; }
    void SetFocus();
    // The window of this window's top-level window that has the focus.
    CWnd *GetFocus() const;
    // Marks the window for repainting; counted so that front ends and tests can see it.
    void Invalidate() { ++m_invalidations; }
    int Invalidations() const { return m_invalidations; }
    CRect GetWindowRect() const { return m_rect; }
    void SetWindowRect(const CRect &r) { m_rect = r; }
    // The client area: the window's size from (0, 0).
    CRect GetClientRect() const { return {0, 0, m_rect.Width(), m_rect.Height()}; }
    // Moves the window and repaints it.
    void MoveWindow(const CRect &r)
    {
        m_rect = r;
        Invalidate();
    }
    // Icon resource ids (0: none).
    void SetIcon(int resourceId, bool big)
    {
        (big ? m_bigIcon : m_smallIcon) = resourceId;
    }
    int GetIcon(bool big) const { return big ? m_bigIcon : m_smallIcon; }
    void ClientToScreen(CPoint &pt) const;
    int MessageBox(const CString &text, const CString &caption, unsigned style);

    // What the user types into an edit control: cut to the limit, then set.
    void UserTypeText(const char *text);

    // Makes a window a child of this one (not owned; it detaches itself when destroyed).
    void AttachChild(CWnd *child, int id);

protected:
    // Creates a child control owned by this window.
    CWnd *CreateChild(int id, CtrlKind kind, const CString &text, int group, bool visible, bool enabled,
                      const CRect &rect);
    // Destroys every child control (controls subclassed by members are only detached).
    void DestroyChildren();

private:
    void detachChild(CWnd *child);
    CWnd *root();

    CWnd *m_parent = nullptr;
    int m_id = 0;
    CtrlKind m_kind = CtrlKind::Window;
    CString m_text;
    bool m_enabled = true;
    bool m_visible = true;
    int m_check = 0;
    int m_limit = 0;
    int m_group = 0;
    int m_invalidations = 0;
    int m_bigIcon = 0;
    int m_smallIcon = 0;
    CRect m_rect;
    CWnd *m_focus = nullptr;
    std::vector<CWnd *> m_children;
    std::vector<std::unique_ptr<CWnd>> m_owned;
};
