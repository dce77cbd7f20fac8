// Dialog resources of the layer library: template and control ids, and the resource module the
// library registers with the host when it is loaded.
#pragma once

#include "CString.h"
#include "CadResources.h"

namespace LayerRes {

enum : int {
    IDD_ADDLAYER = 19000,
    IDD_LAYERSW = 19001,
    IDD_CHGLAYERNAME = 19002,
    IDD_REPLACETEXT = 19003,
    IDD_DELLAYER = 19004,
    IDD_CHGRESPONSIBLE = 19005,

    // Add dialog.
    IDC_LAYERNAME = 19000,
    IDC_CHECKMODE = 19003,
    // Rename dialog.
    IDC_NAMEGRID = 19005,
    IDC_REPLACE = 19007,
    IDC_RESET = 19008,
    IDC_RESPONSIBLE = 19009,
    // Replace dialog.
    IDC_REPLACE_AFTER = 19001,
    IDC_REPLACE_BEFORE = 19008,
    // Delete dialog.
    IDC_DELLIST = 19009,
    IDC_DELWARNING = 19010,
    IDC_SELECTEMPTY = 19011,
    IDC_SELECTNONE = 19012,
    // Responsible-party dialog: four "before" radio buttons, then four "after" ones.
    IDC_BEFORE_FIRST = 19012,
    IDC_AFTER_FIRST = 19016,

    // Pop-up menu commands of the delete list.
    ID_MARK_ON = 1028,
    ID_MARK_OFF = 1029,
};

// The library's resource module (registered when the library is loaded).
HCADRES Module();

// A CP932 text from UTF-8 source text.
inline CString Text(const char *utf8)
{
    return CString::FromUtf8(utf8);
}

} // namespace LayerRes
