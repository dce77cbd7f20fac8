// The layer functions the CAD application calls with its window and a drawing's layer table:
// modal dialogs to add, delete, rename and switch layers. Unmangled names, results 1 or 0;
// nothing is raised across them.
#pragma once

#include "LayerApi.h"

class CWnd;
class VCadLayer;
class VCdb;

extern "C" {

// Add dialog: 1 when a layer was appended; 0 on Cancel, when the name exists and the box is off,
// or when the table is full.
LAYER_API int LayerAdd(CWnd *parent, VCadLayer *table);
// Delete dialog: 1 when it was left with OK (whatever was deleted), 0 on Cancel.
LAYER_API int LayerDelete(CWnd *parent, VCadLayer *table, VCdb *database);
// Rename dialog: 1 when it was left with OK and the new names were applied, else 0.
LAYER_API int LayerNameChg(CWnd *parent, VCadLayer *table);
// Layer switch dialog: 1 when it was left with OK, else 0; the table is not touched.
LAYER_API int LayerSwChg(CWnd *parent, VCadLayer *table);

} // extern "C"
