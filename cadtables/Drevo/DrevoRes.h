// Dialog resources of the survey-table library: template and control ids, and the resource
// module the library registers with the host when it is loaded.
#pragma once

#include "CadResources.h"

namespace DrevoRes {

enum : int {
    IDD_QSKFORMAT = 15006,
    IDD_FORMATCHECK = 15010,
    IDI_FORMATCHECK = 15011,

    // Format selection: method buttons, name statics and check buttons.
    IDC_ZAHYO = 15122,
    IDC_BAIOU = 15123,
    IDC_ZAHYO_NAME = 15124,
    IDC_BAIOU_NAME = 15125,
    IDC_KEII = 15126,
    IDC_KEII_NAME = 15127,
    IDC_SANSYA = 15129,
    IDC_SANSYA_NAME = 15131,
    IDC_HERON = 15133,
    IDC_HERON_NAME = 15135,
    IDC_CHECK_Z = 15137,
    IDC_CHECK_B = 15138,
    IDC_CHECK_K = 15139,
    IDC_CHECK_S = 15140,
    IDC_CHECK_H = 15141,

    // Format check: the static the preview frame fills.
    IDC_PREVIEW = 15138,
    // Child id of the preview view inside the frame.
    IDC_PREVIEW_VIEW = 1124,
};

// The library's resource module (registered when the library is loaded).
HCADRES Module();

} // namespace DrevoRes
