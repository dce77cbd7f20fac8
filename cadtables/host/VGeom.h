// Geometry of the CAD host: points, rectangles and polygons in drawing coordinates.
#pragma once

#include "CadHostApi.h"

#include <vector>

struct VPt {
    double x = 0;
    double y = 0;
};

// An axis-parallel rectangle given by two corners.
struct VRect {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    bool Contains(const VPt &p) const;
};

// A polygon: vertices in order, optionally closed.
class CADHOST_API VPoly {
public:
    void Add(const VPt &p) { m_pts.push_back(p); }
    int Count() const { return static_cast<int>(m_pts.size()); }
    const VPt &At(int i) const { return m_pts[static_cast<std::size_t>(i)]; }
    void Clear();
    // Closes the ring: the last vertex joins the first.
    void Close() { m_closed = true; }
    bool IsClosed() const { return m_closed; }
    // True when p lies inside the closed polygon (even-odd rule).
    bool Contains(const VPt &p) const;

private:
    std::vector<VPt> m_pts;
    bool m_closed = false;
};
