// The CAD host's drawing database: elements on layers with named tag data and an extent, element
// lists, the undo buffer, and the per-layer operations the layer dialogs use.
#pragma once

#include "CadHostApi.h"
#include "VGeom.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// One element of the drawing (kind 4 is a part made of other elements).
class CADHOST_API VCdbParts {
public:
    VCdbParts(int kind, int layer) : m_kind(kind), m_layer(layer) {}
    int Kind() const { return m_kind; }
    int Layer() const { return m_layer; }
    void SetLayer(int layer) { m_layer = layer; }

    bool HasNamedData(const char *name) const;
    // The data stored under name and its size, null when there is none.
    const void *GetNamedData(const char *name, int *size = nullptr) const;
    void SetNamedData(const char *name, const void *data, int size);

    // The extent rectangle; false when the element has none.
    bool GetExtent(VRect &r) const;
    void SetExtent(const VRect &r);

private:
    int m_kind;
    int m_layer;
    std::map<std::string, std::vector<unsigned char>> m_named;
    VRect m_extent;
    bool m_hasExtent = false;
};

// A list of elements that belong to a database.
class CADHOST_API VCdbBuff {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    VCdbParts *At(int i) const { return m_items[static_cast<std::size_t>(i)]; }
    // Adds an element; flag 1 skips an element already in the list.
    void Add(VCdbParts *parts, int flag);
    void Clear() { m_items.clear(); }

private:
    std::vector<VCdbParts *> m_items;
};

// Undo history of a database; what it recorded refers to layers by index.
class CADHOST_API VCdbUndo {
public:
    void Record() { ++m_steps; }
    int Steps() const { return m_steps; }
    void Clear() { m_steps = 0; }

private:
    int m_steps = 0;
};

// The drawing database.
class CADHOST_API VCdb {
public:
    VCdb();
    VCdb(const VCdb &) = delete;
    VCdb &operator=(const VCdb &) = delete;
    ~VCdb();

    VCdbParts *AddParts(int kind, int layer);
    int Count() const { return static_cast<int>(m_elements.size()); }
    VCdbParts *At(int i) const { return m_elements[static_cast<std::size_t>(i)].get(); }
    // Elements of a kind carrying named data under tag, in database order.
    int ListByName(const char *tag, int kind, VCdbBuff &out) const;

    // The companion undo buffer (null when the database keeps none).
    VCdbUndo *GetUndo() const { return m_undo.get(); }
    void EnableUndo(bool on);

private:
    friend CADHOST_API int VCdbDelLayerData(VCdb *db, int layer);
    std::vector<std::unique_ptr<VCdbParts>> m_elements;
    std::unique_ptr<VCdbUndo> m_undo;
};

// Number of elements on the layer with this index (0 for a null database).
CADHOST_API int VCdbGetLayerDataNum(const VCdb *db, int layer);
// Deletes the elements on the layer with this index and moves elements of every later layer down
// one index, in step with the layer table dropping that layer. Gives the number deleted.
CADHOST_API int VCdbDelLayerData(VCdb *db, int layer);
// After layers were deleted: the undo history refers to old layer indexes and is dropped.
CADHOST_API void VCdbUndoReset(VCdbUndo *undo);
