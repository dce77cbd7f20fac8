// Resource switch of the CAD host: held around a library's modal dialog so that the dialog's
// template is taken from that library's resource module.
#pragma once

#include "CadHostApi.h"
#include "CadResources.h"

// Makes a module current for its lifetime and restores the previous one afterwards.
class CADHOST_API VResSwitch {
public:
    explicit VResSwitch(HCADRES module);
    VResSwitch(const VResSwitch &) = delete;
    VResSwitch &operator=(const VResSwitch &) = delete;
    ~VResSwitch();

    // Toggles between the library's module and the one that was current before.
    void Switch();
    bool IsSwitched() const { return m_switched; }

private:
    HCADRES m_module;
    HCADRES m_saved;
    bool m_switched;
};
