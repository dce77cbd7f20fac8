/*
 * Holds the drawing's elements: the VCdb owns them through unique_ptr, and VCdbBuff lists point at
 * them or own new elements until those are taken into a database. A VCdbSrch fills a VCdbBuff with
 * elements whose kind it has enabled and whose extent matches a point or polygon. Each AddParts
 * records one undo step while the database keeps an undo buffer. Deleting a layer removes its
 * elements and shifts every higher layer index down by one, after which the undo history should be
 * reset with VCdbUndoReset.
 */
#include "VCdb.h"

#include <algorithm>
#include <cstring>

VCdbParts::~VCdbParts() = default;
VCdbGrp::~VCdbGrp() = default;

// A null child is ignored and gives null; otherwise the returned pointer stays owned by this
// element.
VCdbParts *VCdbParts::AddChild(std::unique_ptr<VCdbParts> child)
{
    if (!child)
        return nullptr;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

// An out-of-range index gives null; erasing moves every later child down one index.
std::unique_ptr<VCdbParts> VCdbParts::TakeChild(int i)
{
    if (i < 0 || i >= ChildCount())
        return nullptr;
    auto it = m_children.begin() + i;
    std::unique_ptr<VCdbParts> out = std::move(*it);
    m_children.erase(it);
    return out;
}

bool VCdbParts::HasNamedData(const char *name) const
{
    return name && m_named.count(name) > 0;
}

// Size is zeroed first, so every failing path reports 0. The pointer refers to the stored vector
// and stays usable only until that name is set again.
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

// Null name, negative size, or null data with a positive size store nothing. Null data with size 0
// stores an empty entry, so HasNamedData then reports true. Earlier data under the name is
// replaced.
void VCdbParts::SetNamedData(const char *name, const void *data, int size)
{
    if (!name || size < 0 || (!data && size > 0))
        return;
    const auto *p = static_cast<const unsigned char *>(data);
    m_named[name] = std::vector<unsigned char>(p, p + size);
}

// Without an extent, r is left as the caller passed it.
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

// Only flag 1 scans for duplicates; any other flag, such as the 0 that ListByName passes, appends
// even a repeated element.
void VCdbBuff::Add(VCdbParts *parts, int flag)
{
    if (!parts)
        return;
    if (flag == 1 && std::find(m_items.begin(), m_items.end(), parts) != m_items.end())
        return;
    m_items.push_back(parts);
}

VCdbBuff::~VCdbBuff() = default;

void VCdbBuff::AddNew(std::unique_ptr<VCdbParts> parts)
{
    if (!parts)
        return;
    m_items.push_back(parts.get());
    m_owned.push_back(std::move(parts));
}

// Looks up the listed pointer among the owned elements; a database element listed through Add is
// not owned and gives null.
std::unique_ptr<VCdbParts> VCdbBuff::Take(int i)
{
    if (i < 0 || i >= Count())
        return nullptr;
    VCdbParts *p = m_items[static_cast<std::size_t>(i)];
    for (auto it = m_owned.begin(); it != m_owned.end(); ++it) {
        if (it->get() == p) {
            std::unique_ptr<VCdbParts> out = std::move(*it);
            m_owned.erase(it);
            return out;
        }
    }
    return nullptr;
}

// Clearing m_owned deletes the owned elements; database elements that were only listed are left
// alone.
void VCdbBuff::Clear()
{
    m_items.clear();
    m_owned.clear();
}

void VCdbSrch::Reset()
{
    m_kinds.clear();
    m_polyOptions = 0;
    m_active = false;
}

// Every earlier entry for the kind is removed first, so enabling a kind twice keeps one entry.
void VCdbSrch::SetKind(int kind, bool enable)
{
    m_kinds.erase(std::remove(m_kinds.begin(), m_kinds.end(), kind), m_kinds.end());
    if (enable)
        m_kinds.push_back(kind);
}

void VCdbSrch::SetPolyOption(int option, bool enable)
{
    if (enable)
        m_polyOptions |= static_cast<unsigned>(option);
    else
        m_polyOptions &= ~static_cast<unsigned>(option);
}

bool VCdbSrch::kindEnabled(int kind) const
{
    return std::find(m_kinds.begin(), m_kinds.end(), kind) != m_kinds.end();
}

// The search is marked active even for a null database. The count includes matches that out
// already held, which Add with flag 1 does not append again.
int VCdbSrch::SearchAt(const VCdb *db, const VPt &pt, VCdbBuff &out)
{
    m_active = true;
    if (!db)
        return 0;
    int n = 0;
    for (int i = db->Count(); i-- > 0;) {
        VCdbParts *e = db->At(i);
        VRect r;
        if (kindEnabled(e->Kind()) && e->GetExtent(r) && r.Contains(pt)) {
            out.Add(e, 1);
            ++n;
        }
    }
    return n;
}

// The search works on a closed copy, so the caller's polygon is unchanged. With neither poly
// option set, nothing matches.
int VCdbSrch::SearchIn(const VCdb *db, const VPoly &poly, VCdbBuff &out)
{
    m_active = true;
    if (!db || poly.Count() < 3)
        return 0;
    VPoly ring = poly;
    ring.Close();
    int n = 0;
    for (int i = 0; i < db->Count(); ++i) {
        VCdbParts *e = db->At(i);
        VRect r;
        if (!kindEnabled(e->Kind()) || !e->GetExtent(r))
            continue;
        const VPt corners[4] = {{r.x1, r.y1}, {r.x2, r.y1}, {r.x2, r.y2}, {r.x1, r.y2}};
        int inside = 0;
        for (const VPt &c : corners)
            inside += ring.Contains(c) ? 1 : 0;
        bool hit = (m_polyOptions & PolyInside) && inside == 4;
        // A small polygon lying wholly within a large extent has no corner inside it, so its
        // vertices are also checked against the extent.
        if (!hit && (m_polyOptions & PolyCrossing)) {
            hit = inside > 0;
            for (int k = 0; !hit && k < ring.Count(); ++k)
                hit = r.Contains(ring.At(k));
        }
        if (hit) {
            out.Add(e, 1);
            ++n;
        }
    }
    return n;
}

VCdb::VCdb() : m_undo(std::make_unique<VCdbUndo>()) {}
VCdb::~VCdb() = default;

// Each addition records one undo step, but only while undo is enabled.
VCdbParts *VCdb::AddParts(int kind, int layer)
{
    m_elements.push_back(std::make_unique<VCdbParts>(kind, layer));
    if (m_undo)
        m_undo->Record();
    return m_elements.back().get();
}

VCdbParts *VCdb::AddParts(std::unique_ptr<VCdbParts> parts)
{
    if (!parts)
        return nullptr;
    m_elements.push_back(std::move(parts));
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

// Enabling keeps an existing history; disabling discards it.
void VCdb::EnableUndo(bool on)
{
    if (on && !m_undo)
        m_undo = std::make_unique<VCdbUndo>();
    else if (!on)
        m_undo.reset();
}

// Only top-level elements are counted; children of parts and groups are not inspected.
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

// Deleting layer 2 drops its elements and renumbers layers 3 and 4 as 2 and 3; layers below 2 keep
// their indexes.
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
