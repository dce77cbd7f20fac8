/*
 * A constructor makes the library module current and keeps the previous one, Switch toggles
 * between the two, and the destructor restores the previous module whichever is current.
 */
#include "VResSwitch.h"

VResSwitch::VResSwitch(HCADRES module)
    : m_module(module), m_saved(CadResources::SetCurrent(module)), m_switched(true)
{
}

VResSwitch::~VResSwitch()
{
    CadResources::SetCurrent(m_saved);
}

void VResSwitch::Switch()
{
    CadResources::SetCurrent(m_switched ? m_saved : m_module);
    m_switched = !m_switched;
}
