/*
 * Holds the single process-wide user interface behind a mutex and creates a headless one on the
 * first request when none is set. The menu and message box helpers always fetch it afresh through
 * CadGetUi.
 */
#include "CadUi.h"

#include "CadHeadlessUi.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::shared_ptr<ICadUi> g_ui;

} // namespace

ICadUi::~ICadUi() = default;

CString ICadUi::ChooseFile(CWnd *, const CString &, const CString &, const CString &)
{
    return CString();
}

void CMenu::AppendMenu(unsigned flags, int id, const char *text)
{
    m_items.push_back({flags, id, CString(text)});
}

int CMenu::TrackPopupMenu(CPoint screenPos, CWnd *owner) const
{
    return CadGetUi()->TrackPopupMenu(*this, screenPos, owner);
}

void CadSetUi(std::shared_ptr<ICadUi> ui)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_ui = std::move(ui);
}

std::shared_ptr<ICadUi> CadGetUi()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // After CadSetUi(nullptr) this also applies, so the next request installs a fresh headless UI.
    if (!g_ui)
        g_ui = std::make_shared<CadHeadlessUi>();
    return g_ui;
}

int CadMessageBox(CWnd *owner, const CString &text, const CString &caption, unsigned style)
{
    return CadGetUi()->MessageBox(owner, text, caption, style);
}
