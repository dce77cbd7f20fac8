/*
 * Keeps one process-wide, mutex-guarded table of resource modules, each holding its dialog
 * templates keyed by id and built from the UTF-8 definitions through CString::FromUtf8. Every
 * function takes the lock for its whole body. The current handle steers FindDialog, which tries
 * that module first and then walks all modules in handle order; unregistering the current module
 * resets it to 0.
 */
#include "CadResources.h"

#include <map>
#include <mutex>

namespace {

struct Module {
    CString name;
    std::map<int, CadDlgTemplate> dialogs;
};

struct Table {
    std::mutex lock;
    std::map<HCADRES, Module> modules;  // ordered by handle, which is the registration order
    // Handles start at 1 and only grow, so 0 never names a registered module and a removed handle
    // is never handed out again.
    HCADRES next = 1;
    // While this is 0, FindDialog finds no current module and goes straight to the ordered search.
    HCADRES current = 0;
};

// Built on first use, so it exists before any library's static CadResourceModule registers into
// it.
Table &table()
{
    static Table t;
    return t;
}

} // namespace

namespace CadResources {

HCADRES RegisterModule(const char *name, const std::vector<CadDlgTemplateDef> &templates)
{
    Module m;
    m.name = name;
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // The handle is taken under the lock, so two libraries registering at once get distinct
    // handles.
    HCADRES handle = t.next++;
    for (const CadDlgTemplateDef &def : templates) {
        CadDlgTemplate tpl;
        tpl.id = def.id;
        tpl.module = handle;
        // A null caption, font or item text becomes an empty string.
        tpl.caption = CString::FromUtf8(def.caption ? def.caption : "");
        tpl.font = CString::FromUtf8(def.font ? def.font : "");
        tpl.width = def.width;
        tpl.height = def.height;
        tpl.style = def.style;
        for (const CadDlgItemDef &item : def.items)
            tpl.items.push_back({item.id, item.kind, CString::FromUtf8(item.text ? item.text : ""), item.group,
                                 item.visible, item.enabled, item.rect});
        // A later definition with the same id replaces an earlier one in this module.
        m.dialogs[def.id] = std::move(tpl);
    }
    t.modules[handle] = std::move(m);
    return handle;
}

void UnregisterModule(HCADRES module)
{
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.modules.erase(module);
    // Falls back to 0, so lookups stop preferring a handle that no longer resolves.
    if (t.current == module)
        t.current = 0;
}

HCADRES Current()
{
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.current;
}

HCADRES SetCurrent(HCADRES module)
{
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    HCADRES old = t.current;
    t.current = module;
    return old;
}

std::optional<CadDlgTemplate> FindDialog(int id)
{
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Example: modules 1 and 2 both define dialog 100; with current 2, module 2's template wins,
    // and with current 0, module 1's wins, because the map iterates in ascending handle order.
    auto cur = t.modules.find(t.current);
    if (cur != t.modules.end()) {
        auto d = cur->second.dialogs.find(id);
        if (d != cur->second.dialogs.end())
            return d->second;
    }
    for (auto &[handle, m] : t.modules) {
        auto d = m.dialogs.find(id);
        if (d != m.dialogs.end())
            return d->second;
    }
    return std::nullopt;
}

CString ModuleName(HCADRES module)
{
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.modules.find(module);
    return it == t.modules.end() ? CString() : it->second.name;
}

} // namespace CadResources
