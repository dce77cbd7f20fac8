/*
 * Point tests for rectangles, which accept corners in either order and count edges as inside, and
 * for polygons, which use even-odd ray crossing.
 */
#include "VGeom.h"

#include <algorithm>

bool VRect::Contains(const VPt &p) const
{
    return p.x >= std::min(x1, x2) && p.x <= std::max(x1, x2) && p.y >= std::min(y1, y2) && p.y <= std::max(y1, y2);
}

void VPoly::Clear()
{
    m_pts.clear();
    m_closed = false;
}

bool VPoly::Contains(const VPt &p) const
{
    bool inside = false;
    std::size_t n = m_pts.size();
    for (std::size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++) {
        const VPt &a = m_pts[i];
        const VPt &b = m_pts[j];
        // The division only runs when the edge spans p.y, so b.y never equals a.y there.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}
