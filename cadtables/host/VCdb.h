// The CAD host's drawing database: elements on layers with named tag data and an extent, element
// lists, the undo buffer, and the per-layer operations the layer dialogs use.
#pragma once

#include "CString.h"
#include "CadHostApi.h"
#include "SurveyCond.h"
#include "VGeom.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Element kinds.
inline constexpr int VCDB_LINE = 1;
inline constexpr int VCDB_TEXT = 2;
inline constexpr int VCDB_SYMBOL = 3;
inline constexpr int VCDB_PARTS = 4;
inline constexpr int VCDB_GROUP = 5;

// One element of the drawing (kind 4 is a part made of other elements, kind 5 a group).
class CADHOST_API VCdbParts {
public:
    VCdbParts(int kind, int layer) : m_kind(kind), m_layer(layer) {}
    VCdbParts(const VCdbParts &) = delete;
    VCdbParts &operator=(const VCdbParts &) = delete;
    virtual ~VCdbParts();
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

    // Text, symbol name or attribute name of a text, symbol or line element, its position (the
    // start for a line, whose end is the second point) and placement codes.
    void SetText(const CString &text) { m_text = text; }
    const CString &Text() const { return m_text; }
    void SetPoints(const VPt &p1, const VPt &p2) { m_p1 = p1; m_p2 = p2; }
    const VPt &Pos() const { return m_p1; }
    const VPt &EndPos() const { return m_p2; }
    void SetPlacement(int hori, int vert) { m_hori = hori; m_vert = vert; }
    int Hori() const { return m_hori; }
    int Vert() const { return m_vert; }
    void SetAttrName(const CString &name) { m_attr = name; }
    const CString &AttrName() const { return m_attr; }

    // Child elements of a part or group, owned by it.
    VCdbParts *AddChild(std::unique_ptr<VCdbParts> child);
    int ChildCount() const { return static_cast<int>(m_children.size()); }
    VCdbParts *Child(int i) const { return m_children[static_cast<std::size_t>(i)].get(); }
    // Removes a child from this element and hands it over.
    std::unique_ptr<VCdbParts> TakeChild(int i);

private:
    int m_kind;
    int m_layer;
    std::map<std::string, std::vector<unsigned char>> m_named;
    VRect m_extent;
    bool m_hasExtent = false;
    CString m_text;
    CString m_attr;
    VPt m_p1, m_p2;
    int m_hori = 0;
    int m_vert = 0;
    std::vector<std::unique_ptr<VCdbParts>> m_children;
};

// A group element; the survey CAD keeps its conditions on the group of a drawing's survey data.
class CADHOST_API VCdbGrp : public VCdbParts {
public:
    explicit VCdbGrp(int layer = 0) : VCdbParts(VCDB_GROUP, layer) {}
    ~VCdbGrp() override;
    bool HasSurveyConditions() const { return m_hasConditions; }
    const Tolvanek &SurveyConditions() const { return m_conditions; }
    void SetSurveyConditions(const Tolvanek &conditions)
    {
        m_conditions = conditions;
        m_hasConditions = true;
    }

private:
    Tolvanek m_conditions;
    bool m_hasConditions = false;
};

// A list of elements: elements of a database (not owned), or new elements that the list owns
// until they are taken into a database or deleted with it.
class CADHOST_API VCdbBuff {
public:
    VCdbBuff() = default;
    VCdbBuff(const VCdbBuff &) = delete;
    VCdbBuff &operator=(const VCdbBuff &) = delete;
    ~VCdbBuff();

    int Count() const { return static_cast<int>(m_items.size()); }
    VCdbParts *At(int i) const { return m_items[static_cast<std::size_t>(i)]; }
    // Adds an element; flag 1 skips an element already in the list.
    void Add(VCdbParts *parts, int flag);
    // Adds a new element that the list owns.
    void AddNew(std::unique_ptr<VCdbParts> parts);
    // Hands over an owned element (null when the list does not own it); it stays listed.
    std::unique_ptr<VCdbParts> Take(int i);
    // Empties the list; owned elements are deleted.
    void Clear();

private:
    std::vector<VCdbParts *> m_items;
    std::vector<std::unique_ptr<VCdbParts>> m_owned;
};

class VCdb;

// A search of the drawing at a point or inside a polygon, for elements of enabled kinds.
class CADHOST_API VCdbSrch {
public:
    enum PolyOption { PolyInside = 1, PolyCrossing = 2 };

    void Reset();
    void SetKind(int kind, bool enable);
    void SetPolyOption(int option, bool enable);
    // Elements whose extent holds the point, the last drawn first; gives the number found.
    int SearchAt(const VCdb *db, const VPt &pt, VCdbBuff &out);
    // Elements inside the polygon (PolyInside: all extent corners inside) or crossing it
    // (PolyCrossing: a corner inside or a polygon vertex within the extent), in drawing order.
    int SearchIn(const VCdb *db, const VPoly &poly, VCdbBuff &out);
    // Ends a search; counted for front ends and tests.
    void End() { ++m_ends; m_active = false; }
    bool IsActive() const { return m_active; }
    int Ends() const { return m_ends; }

private:
    bool kindEnabled(int kind) const;
    std::vector<int> m_kinds;
    unsigned m_polyOptions = 0;
    bool m_active = false;
    int m_ends = 0;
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
    // Takes a new element into the drawing.
    VCdbParts *AddParts(std::unique_ptr<VCdbParts> parts);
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
