/*
 * Carries out the four exported layer functions. Each one returns 0 for a null table, except the
 * switch function, which ignores its table. Each makes the library's own dialog resources current
 * while its dialog runs modally, turns OK into 1 and turns a std::exception raised inside into 0.
 */
#include "LayerExports.h"

#include "AddLayerDlg.h"
#include "ChgLayerNameDlg.h"
#include "DelLayerDlg.h"
#include "LayerRes.h"
#include "LayerSwDlg.h"
#include "VCadLayer.h"
#include "VResSwitch.h"

#include <exception>

int LayerAdd(CWnd *parent, VCadLayer *table)
{
    if (!table)
        return 0;
    try {
        VResSwitch resources(LayerRes::Module());
        AddLayerDlg dlg(parent);
        if (dlg.DoModal() != IDOK)
            return 0;
        // The full check comes after the dialog, so the user can fill it in and still get 0 when
        // the table already holds MaxLayers layers.
        if (table->GetLayerNum() >= VCadLayer::MaxLayers)
            return 0;  // nothing can be added to a full table
        // GetLayer with add 0 only searches, and -1 means no layer has exactly this name; so a
        // duplicate name is added only when the box was checked.
        if (dlg.m_addAnyway || table->GetLayer(dlg.m_name, 1, 0) == -1) {
            table->AddLayer(dlg.m_name, 1);
            return 1;
        }
        return 0;
    } catch (const std::exception &) {
        return 0;
    }
}

int LayerDelete(CWnd *parent, VCadLayer *table, VCdb *database)
{
    if (!table)
        return 0;
    try {
        VResSwitch resources(LayerRes::Module());
        DelLayerDlg dlg(parent, table, database);
        int result = dlg.DoModal();
        resources.Switch();
        return result == IDOK ? 1 : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

int LayerNameChg(CWnd *parent, VCadLayer *table)
{
    if (!table)
        return 0;
    try {
        VResSwitch resources(LayerRes::Module());
        ChgLayerNameDlg dlg(parent, table);
        int result = dlg.DoModal();
        resources.Switch();
        return result == IDOK ? 1 : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

int LayerSwChg(CWnd *parent, VCadLayer *)
{
    try {
        // The switch makes sure this library's template is used even when the host has a
        // template of the same id.
        VResSwitch resources(LayerRes::Module());
        LayerSwDlg dlg(parent);
        return dlg.DoModal() == IDOK ? 1 : 0;
    } catch (const std::exception &) {
        return 0;
    }
}
