// Resource modules of the CAD host: each extension library registers its dialog templates under a
// module handle; dialogs look their template up in the current module first, then in every module.
#pragma once

#include "CString.h"
#include "CWnd.h"
#include "CadHostApi.h"

#include <optional>
#include <vector>

// Handle of a registered resource module; 0 is the host application itself.
using HCADRES = int;

// One control of a dialog template as a library writes it (UTF-8 source text).
struct CadDlgItemDef {
    int id;
    CtrlKind kind;
    const char *text = "";
    int group = 0;  // radio buttons with the same non-zero group form one group
    bool visible = true;
    bool enabled = true;
    CRect rect = {};
};

// A dialog template as a library writes it (UTF-8 source text).
struct CadDlgTemplateDef {
    int id;
    const char *caption;
    const char *font;
    int width;
    int height;
    std::vector<CadDlgItemDef> items;
    unsigned style = 0;  // DS_RESIZABLE, DS_MAXIMIZEBOX
};

inline constexpr unsigned DS_RESIZABLE = 0x1;
inline constexpr unsigned DS_MAXIMIZEBOX = 0x2;

// A control of a registered template, texts in CP932.
struct CadDlgItem {
    int id;
    CtrlKind kind;
    CString text;
    int group;
    bool visible;
    bool enabled;
    CRect rect;
};

// A registered dialog template, texts in CP932.
struct CadDlgTemplate {
    int id = 0;
    HCADRES module = 0;
    CString caption;
    CString font;
    int width = 0;
    int height = 0;
    std::vector<CadDlgItem> items;
    unsigned style = 0;
};

// The host's table of resource modules.
namespace CadResources {

// Registers a module's dialog templates (converted to CP932); gives its handle (never 0).
CADHOST_API HCADRES RegisterModule(const char *name, const std::vector<CadDlgTemplateDef> &templates);
// Removes a module; its handle stops resolving.
CADHOST_API void UnregisterModule(HCADRES module);
// The module searched first for resources.
CADHOST_API HCADRES Current();
// Makes module current; gives the one that was.
CADHOST_API HCADRES SetCurrent(HCADRES module);
// The template with this id from the current module, else from the first registered module that
// has one; empty when none has.
CADHOST_API std::optional<CadDlgTemplate> FindDialog(int id);
// Name of a registered module ("" when unknown).
CADHOST_API CString ModuleName(HCADRES module);

} // namespace CadResources

// A library's dialog templates, registered for as long as the object lives: a library keeps one
// static instance, so its templates stay registered while it is loaded.
class CadResourceModule {
public:
    CadResourceModule(const char *name, const std::vector<CadDlgTemplateDef> &templates)
        : m_handle(CadResources::RegisterModule(name, templates))
    {
    }
    ~CadResourceModule() { CadResources::UnregisterModule(m_handle); }
    CadResourceModule(const CadResourceModule &) = delete;
    CadResourceModule &operator=(const CadResourceModule &) = delete;

    HCADRES Handle() const { return m_handle; }

private:
    HCADRES m_handle;
};
