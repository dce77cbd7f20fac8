/*
 * Routes commands through chained message maps and keeps a tree of windows whose state (text,
 * checks, limits, focus, geometry) lives in the objects themselves. A window owns the children it
 * creates through m_owned but only lists attached or subclassed ones in m_children, so destroying
 * it detaches those rather than deleting them. Focus is stored on the nearest ancestor of kind
 * Window, which both root and GetFocus find by walking up the parents.
 */
#include "CWnd.h"

#include "CadText.h"
#include "CadUi.h"

#include <algorithm>

CCmdTarget::~CCmdTarget() = default;

const CMsgMap *CCmdTarget::GetThisMessageMap()
{
    // The base map holds only the terminating entry and has no base getter, which ends every chain
    // walk in OnCmdMsg.
    static const CMsgMapEntry entries[] = {{0, 0, nullptr}};
    static const CMsgMap map = {nullptr, entries};
    return &map;
}

const CMsgMap *CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

bool CCmdTarget::OnCmdMsg(int id, unsigned code)
{
    // Maps are searched from the most derived class towards CCmdTarget, so a derived handler for
    // the same id and code wins.
    for (const CMsgMap *map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const CMsgMapEntry *e = map->lpEntries; e && e->pfn; ++e) {
            if (e->id == id && e->code == code) {
                (this->*(e->pfn))();
                return true;
            }
        }
    }
    return false;
}

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    if (m_parent)
        m_parent->detachChild(this);
    // Parent pointers are cleared before m_owned is destroyed, so the owned children's destructors
    // do not call back into this half-destroyed window.
    for (CWnd *child : m_children)
        child->m_parent = nullptr;
    m_children.clear();
    m_owned.clear();
}

void CWnd::detachChild(CWnd *child)
{
    m_children.erase(std::remove(m_children.begin(), m_children.end(), child), m_children.end());
    if (m_focus == child)
        m_focus = nullptr;
}

CWnd *CWnd::root()
{
    CWnd *w = this;
    // Stops at the first ancestor of kind Window, or at the top; controls created from templates
    // have other kinds, so a control's focus lands on its dialog.
    while (w->m_parent && w->m_kind != CtrlKind::Window)
        w = w->m_parent;
    return w;
}

bool CWnd::SubclassDlgItem(int id, CWnd *parent)
{
    if (!parent)
        return false;
    auto it = std::find_if(parent->m_children.begin(), parent->m_children.end(),
                           [id](CWnd *w) { return w->m_id == id; });
    if (it == parent->m_children.end() || *it == this)
        return false;
    CWnd *placeholder = *it;
    // The member takes over the template control's properties and then its slot in the parent's
    // child list, so GetDlgItem and the DDX calls reach the member.
    m_id = placeholder->m_id;
    m_kind = placeholder->m_kind;
    m_text = placeholder->m_text;
    m_enabled = placeholder->m_enabled;
    m_visible = placeholder->m_visible;
    m_group = placeholder->m_group;
    m_rect = placeholder->m_rect;
    m_limit = placeholder->m_limit;
    if (m_parent && m_parent != parent)
        m_parent->detachChild(this);
    m_parent = parent;
    *it = this;
    // The placeholder is unlinked before it is destroyed, so its destructor detaches nothing from
    // the parent; a placeholder the parent does not own is only left detached.
    placeholder->m_parent = nullptr;
    parent->m_owned.erase(std::remove_if(parent->m_owned.begin(), parent->m_owned.end(),
                                         [placeholder](const std::unique_ptr<CWnd> &p) { return p.get() == placeholder; }),
                          parent->m_owned.end());
    return true;
}

CWnd *CWnd::GetDlgItem(int id) const
{
    for (CWnd *w : m_children)
        if (w->m_id == id)
            return w;
    return nullptr;
}

void CWnd::SetWindowText(const char *text)
{
    m_text = text;
}

void CWnd::SetFocus()
{
    root()->m_focus = this;
}

CWnd *CWnd::GetFocus() const
{
    const CWnd *w = this;
    while (w->m_parent && w->m_kind != CtrlKind::Window)
        w = w->m_parent;
    return w->m_focus;
}

void CWnd::ClientToScreen(CPoint &pt) const
{
    // Adds the top-left corner of this window and of every ancestor: a point (5,5) in a control at
    // (10,20) of a dialog at (100,100) becomes (115,125).
    for (const CWnd *w = this; w; w = w->m_parent) {
        pt.x += w->m_rect.left;
        pt.y += w->m_rect.top;
    }
}

int CWnd::MessageBox(const CString &text, const CString &caption, unsigned style)
{
    return CadMessageBox(this, text, caption, style);
}

void CWnd::UserTypeText(const char *text)
{
    std::string_view t = text ? text : "";
    if (m_limit > 0)
        t = t.substr(0, CadText::FitBytes(t, static_cast<std::size_t>(m_limit)));
    m_text = CString(t);
}

CWnd *CWnd::CreateChild(int id, CtrlKind kind, const CString &text, int group, bool visible, bool enabled,
                        const CRect &rect)
{
    auto w = std::make_unique<CWnd>();
    w->m_parent = this;
    w->m_id = id;
    w->m_kind = kind;
    w->m_text = text;
    w->m_group = group;
    w->m_visible = visible;
    w->m_enabled = enabled;
    w->m_rect = rect;
    CWnd *raw = w.get();
    m_owned.push_back(std::move(w));
    m_children.push_back(raw);
    return raw;
}

void CWnd::DestroyChildren()
{
    for (CWnd *child : m_children)
        child->m_parent = nullptr;
    m_children.clear();
    m_owned.clear();
    // Focus is cleared because it could point at a destroyed child.
    m_focus = nullptr;
}

void CWnd::AttachChild(CWnd *child, int id)
{
    if (!child || child == this)
        return;
    // A child taken from another parent leaves that parent's list first, so it never appears in
    // two lists.
    if (child->m_parent)
        child->m_parent->detachChild(child);
    child->m_parent = this;
    child->m_id = id;
    m_children.push_back(child);
}
