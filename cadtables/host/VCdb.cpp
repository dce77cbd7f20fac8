#include "VCdb.h"

#include <algorithm>
#include <cstring>

bool VCdbParts::HasNamedData(const char *name) const
{
    return name && m_named.count(name) > 0;
}

const void *VCdbParts::GetNamedData(const char *name, int *size) const
{
    if (size)
        *size = 0;
    if (!name)
        return nullptr;
    auto it = m_named.find(name);
    if (it == m_named.end())
        return nullptr;
    if (size)
        *size = static_cast<int>(it->second.size());
    return it->second.data();
}

void VCdbParts::SetNamedData(const char *name, const void *data, int size)
{
    if (!name || size < 0 || (!data && size > 0))
        return;
    const auto *p = static_cast<const unsigned char *>(data);
    m_named[name] = std::vector<unsigned char>(p, p + size);
}

bool VCdbParts::GetExtent(VRect &r) const
{
    if (m_hasExtent)
        r = m_extent;
    return m_hasExtent;
}

void VCdbParts::SetExtent(const VRect &r)
{
    m_extent = r;
    m_hasExtent = true;
}

void VCdbBuff::Add(VCdbParts *parts, int flag)
{
    if (!parts)
        return;
    if (flag == 1 && std::find(m_items.begin(), m_items.end(), parts) != m_items.end())
        return;
    m_items.push_back(parts);
}

VCdb::VCdb() : m_undo(std::make_unique<VCdbUndo>()) {}
VCdb::~VCdb() = default;

VCdbParts *VCdb::AddParts(int kind, int layer)
{
    m_elements.push_back(std::make_unique<VCdbParts>(kind, layer));
    if (m_undo)
        m_undo->Record();
    return m_elements.back().get();
}

int VCdb::ListByName(const char *tag, int kind, VCdbBuff &out) const
{
    int n = 0;
    for (const auto &e : m_elements) {
        if (e->Kind() == kind && e->HasNamedData(tag)) {
            out.Add(e.get(), 0);
            ++n;
        }
    }
    return n;
}

void VCdb::EnableUndo(bool on)
{
    if (on && !m_undo)
        m_undo = std::make_unique<VCdbUndo>();
    else if (!on)
        m_undo.reset();
}

int VCdbGetLayerDataNum(const VCdb *db, int layer)
{
    if (!db)
        return 0;
    int n = 0;
    for (int i = 0; i < db->Count(); ++i)
        if (db->At(i)->Layer() == layer)
            ++n;
    return n;
}

int VCdbDelLayerData(VCdb *db, int layer)
{
    if (!db || layer < 0)
        return 0;
    auto &els = db->m_elements;
    auto before = els.size();
    els.erase(std::remove_if(els.begin(), els.end(), [layer](const auto &e) { return e->Layer() == layer; }),
              els.end());
    for (auto &e : els)
        if (e->Layer() > layer)
            e->SetLayer(e->Layer() - 1);
    return static_cast<int>(before - els.size());
}

void VCdbUndoReset(VCdbUndo *undo)
{
    if (undo)
        undo->Clear();
}
