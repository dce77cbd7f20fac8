/*
 * Computes parcel areas from boundary coordinates and turns the results into table texts.
 * ParcelCalc reads a parcel's boundary through setup, then compute rounds the coordinates. It
 * derives either a coordinate-method double area or a list of triangles with base, height and
 * Heron values, and SetJkn reruns compute after new settings. GetRowCount, GetItemText,
 * GetRowPoint and DrawItem serve table rows from those stored results; ParcelCalcList sums several
 * calculators, and ParcelItemReader answers item codes from the land record, the point store and a
 * bound calculator. The CadItemText helpers return 255 for no text, 2 for numeric text and 1 for
 * other text.
 */
#include "SurveyCalc.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Maps any angle into [0, 360). Because fmod keeps the sign, -90 becomes 270, and a result within
// 1e-12 of 360 is snapped to 0 so rounding noise never shows as 360.
double normalizeDegrees(double a)
{
    a = std::fmod(a, 360.0);
    if (a < 0)
        a += 360.0;
    if (a >= 360.0 - 1e-12)
        a = 0;
    return a;
}

CString intText(int v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", v);
    return CString(buf);
}

} // namespace

namespace CadCalc {

double Distance(double x1, double y1, double x2, double y2)
{
    return std::hypot(x2 - x1, y2 - y1);
}

double Direction(double x1, double y1, double x2, double y2)
{
    double dx = x2 - x1, dy = y2 - y1;
    // Coincident points have no direction, so 0 is returned instead of the atan2 of two zeros.
    if (dx == 0 && dy == 0)
        return 0;
    // Degrees are counted from the first axis toward the second: from (0,0) to (0,1), atan2 gives
    // 90.
    return normalizeDegrees(std::atan2(dy, dx) * 180.0 / CRound::Pi());
}

double Angle3(double ax, double ay, double bx, double by, double cx, double cy)
{
    // Turning at a from the direction to b to the direction to c: with b at 10 degrees and c at
    // 350, the result is 340.
    return normalizeDegrees(Direction(ax, ay, cx, cy) - Direction(ax, ay, bx, by));
}

} // namespace CadCalc

namespace CadItemText {

unsigned char Number(unsigned, CString &text, unsigned flags, double value, const CRound &round, int present)
{
    // A missing value, or one the rounding cannot write, gives 255 and leaves text untouched.
    if (!present || !round.Writable(value))
        return 255;
    text = round.Text(value, flags);
    return 2;
}

unsigned char Name(unsigned, CString &text, const ZahyoDB *db, int point)
{
    if (!db || !db->GetName(point, text))
        return 255;
    return 1;
}

unsigned char Text(unsigned, CString &text, const CString &value, int present)
{
    if (!present)
        return 255;
    text = value;
    return 1;
}

unsigned char Integer(unsigned, CString &text, int value, int present)
{
    if (!present)
        return 255;
    text = intText(value);
    return 2;
}

unsigned char Mark(unsigned, CString &text, unsigned, const Zenvoda *marks, const ZahyoRec *rec)
{
    if (!marks || !rec || !marks->GetName(rec->mark, text))
        return 255;
    return 1;
}

unsigned char Kui(unsigned item, CString &text, unsigned, const KuiTable *table, const ZahyoRec *rec)
{
    if (!table || !rec)
        return 255;
    // Table code 0 looks up the record's attr field; any other code looks up its stake field.
    int entry = table->Code() == 0 ? rec->attr : rec->stake;
    CString name;
    if (!table->GetText(entry, name))
        return 255;
    // Bits 16 to 23 of the item choose the form: 1 writes the entry number, 2 the name in
    // parentheses, and anything else the bare name.
    switch ((item >> 16) & 0xFF) {
    case 1:
        text = intText(entry);
        return 2;
    case 2:
        text = CString("(") + name + CString(")");
        return 1;
    default:
        text = name;
        return 1;
    }
}

} // namespace CadItemText

namespace CadItemDraw {

int Mark(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item, const ZahyoRec *rec, const Zenvoda *marks)
{
    CString name;
    // Returns 0 when nothing is drawn, and 1 after adding the mark's symbol at pt under the item's
    // id.
    if (!marks || !rec || !marks->GetName(rec->mark, name))
        return 0;
    buf.AddSymbol(pt, name, item.id);
    return 1;
}

int Kui(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item, const ZahyoRec *rec, const KuiTable *table)
{
    if (!table || !rec)
        return 0;
    CString name;
    if (!table->GetText(table->Code() == 0 ? rec->attr : rec->stake, name))
        return 0;
    buf.AddSymbol(pt, name, item.id);
    return 1;
}

} // namespace CadItemDraw

ParcelCalc::ParcelCalc(int family) : m_family(family)
{
    unsigned cat = GetCategory();
    // Method 0 for the coordinate family and 3 otherwise, where compute uses Heron only for 4.
    // Totals and remaining land start off, and the area and second roundings use Down while length
    // and double use HalfUp.
    m_jkn.SetInt(cat, ItemMethod, family == Coordinate ? 0 : 3);
    m_jkn.SetInt(cat, ItemListTotals, 0);
    m_jkn.SetInt(cat, ItemRemainLand, 0);
    m_jkn.SetRound(cat, ItemAreaRound, CRound(2, CRound::Down, 1));
    m_jkn.SetRound(cat, ItemSecondRound, CRound(2, CRound::Down, 1));
    m_jkn.SetRound(cat, ItemLengthRound, CRound(3, CRound::HalfUp, 1));
    m_jkn.SetRound(cat, ItemDoubleRound, CRound(4, CRound::HalfUp, 1));
}

ParcelCalc::~ParcelCalc() = default;

void ParcelCalc::SetJkn(const CJknMan &jkn)
{
    m_jkn.CopyFrom(jkn);
    // compute reruns here so the new roundings and method apply to the stored points at once.
    compute();
}

CRound ParcelCalc::roundOf(int item, const CRound &def) const
{
    // Settings from the manager win, and the given default is used only when the category lacks
    // the item.
    return m_jkn.Has(GetCategory(), item) ? m_jkn.GetRound(GetCategory(), item) : def;
}

CRound ParcelCalc::areaRound() const
{
    return roundOf(ItemAreaRound, CRound(2, CRound::Down, 1));
}

int ParcelCalc::setup(const CJknMan *jkn, ZahyoDB *zahyo, LandDB *land, int parcel, KuiTable *, KuiTable *,
                      Zenvoda *marks)
{
    if (jkn)
        m_jkn.CopyFrom(*jkn);
    m_zahyo = zahyo;
    m_land = land;
    m_marks = marks;
    m_parcel = parcel;
    // Points without coordinates are still kept as (0, 0) with hasXY false, so rows list every
    // boundary point, but they clear m_complete.
    m_points.clear();
    const std::vector<int> *pts = land ? land->GetPoints(parcel) : nullptr;
    // A missing land store or parcel gives no point list and counts as incomplete.
    bool ok = pts != nullptr;
    if (pts) {
        for (int n : *pts) {
            double x = 0, y = 0, z = 0;
            bool hasXY = zahyo && (zahyo->GetXYZ(n, x, y, z) & ZahyoDB::HasXY);
            m_points.push_back({n, x, y, hasXY});
            ok = ok && hasXY;
        }
    }
    m_complete = ok;
    compute();
    // Returns 1 only when the parcel exists and every point has XY. The two KuiTable arguments are
    // not kept.
    return ok ? 1 : 0;
}

namespace {

// Twice the signed area of the triangle a, b, c (positive turning from the first axis to the
// second).
double cross(double ax, double ay, double bx, double by, double cx, double cy)
{
    return (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
}

// Triangles of a boundary given by (rounded, relative) coordinates, as vertex positions. Ears
// are cut from the boundary, each time the first one after the first point, so a convex parcel
// gives the fan from its first point and a concave one triangles that lie inside it. Every
// triangle turns the boundary's way (sign 1); only a boundary that crosses itself can leave a
// rest without ears, which is finished as a fan of signed triangles (sign -1 where it turns the
// other way), so that the signed sum is the coordinate area in every case.
struct Corner {
    std::size_t a, b, c;
    int sign;
};

std::vector<Corner> triangulate(const std::vector<double> &xs, const std::vector<double> &ys)
{
    std::vector<Corner> out;
    const std::size_t n = xs.size();
    if (n < 3)
        return out;
    double area = 0;
    for (std::size_t i = 0; i < n; ++i)
        area += xs[i] * ys[(i + 1) % n] - xs[(i + 1) % n] * ys[i];
    // The shoelace sum fixes the boundary's turning sense, and multiplying by orient makes turn
    // positive for a corner turning that way, whichever direction the points run.
    const double orient = area < 0 ? -1 : 1;
    auto turn = [&](std::size_t a, std::size_t b, std::size_t c) {
        return orient * cross(xs[a], ys[a], xs[b], ys[b], xs[c], ys[c]);
    };
    std::vector<std::size_t> rest(n);
    for (std::size_t i = 0; i < n; ++i)
        rest[i] = i;
    // A point strictly inside the triangle a, b, c (which turns the boundary's way) or on one of
    // its sides; corners equal to a, b or c do not count.
    auto blocks = [&](std::size_t p, std::size_t a, std::size_t b, std::size_t c) {
        auto same = [&](std::size_t q) { return xs[p] == xs[q] && ys[p] == ys[q]; };
        if (same(a) || same(b) || same(c))
            return false;
        return turn(a, b, p) >= 0 && turn(b, c, p) >= 0 && turn(c, a, p) >= 0;
    };
    // A zero-area boundary skips ear cutting and goes straight to the fan.
    while (area != 0 && rest.size() > 3) {
        const std::size_t m = rest.size();
        bool cut = false;
        // k starts at 1 so rest[1] is tried first, and k equal to m wraps to rest[0] as the last
        // candidate.
        for (std::size_t k = 1; k <= m && !cut; ++k) {
            const std::size_t i = k % m;
            const std::size_t a = rest[(i + m - 1) % m], b = rest[i], c = rest[(i + 1) % m];
            const double t = turn(a, b, c);
            // A corner turning against the boundary is never cut as an ear.
            if (t < 0)
                continue;
            bool free = true;
            // A collinear corner (t == 0) is cut without the blocking test, which removes a point
            // on a straight side and adds a zero-area triangle.
            if (t > 0)
                for (std::size_t q : rest)
                    if (q != a && q != b && q != c && blocks(q, a, b, c)) {
                        free = false;
                        break;
                    }
            if (free) {
                out.push_back({a, b, c, 1});
                // Erasing keeps the remaining points in boundary order, so neighbours stay correct
                // for the next pass.
                rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
                cut = true;
            }
        }
        // A whole pass without an ear leaves the rest to the fan below.
        if (!cut)
            break;
    }
    // The last triangle, the rest of a crossing boundary, or a boundary without area.
    for (std::size_t i = 1; i + 1 < rest.size(); ++i) {
        // With three points left this adds a single triangle; a fan triangle that turns the other
        // way gets sign -1 and so subtracts from the sum.
        const double t = turn(rest[0], rest[i], rest[i + 1]);
        out.push_back({rest[0], rest[i], rest[i + 1], t < 0 ? -1 : 1});
    }
    return out;
}

} // namespace

void ParcelCalc::compute()
{
    m_tris.clear();
    const double none = std::numeric_limits<double>::quiet_NaN();
    // An unknown parcel or a boundary point without coordinates leaves the parcel without an area.
    m_area = m_double = m_complete ? 0 : none;
    std::size_t n = m_points.size();
    CRound len = roundOf(ItemLengthRound, CRound(3, CRound::HalfUp, 1));
    CRound dbl = roundOf(ItemDoubleRound, CRound(4, CRound::HalfUp, 1));
    // Fewer than three points leaves the area at 0 rather than NaN.
    if (!m_complete || n < 3)
        return;
    // Coordinates relative to the first point keep the products small for large coordinates.
    std::vector<double> xs(n), ys(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Coordinates get the length rounding before anything else, so tables showing rounded
        // values reproduce the sums, and the first point becomes (0, 0).
        xs[i] = len.Round(m_points[i].x) - len.Round(m_points[0].x);
        ys[i] = len.Round(m_points[i].y) - len.Round(m_points[0].y);
    }
    if (m_family == Coordinate) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += xs[i] * (ys[(i + 1) % n] - ys[(i + n - 1) % n]);
        m_double = dbl.Round(std::fabs(sum));
        m_area = areaRound().Round(m_double / 2);
        return;
    }
    // Only method 4 sums Heron areas; any other value sums base times height.
    bool heron = m_jkn.GetInt(GetCategory(), ItemMethod) == 4;
    double sumDouble = 0, sumHeron = 0;
    for (const Corner &k : triangulate(xs, ys)) {
        Tri t{};
        t.first = k.a;
        t.second = k.b;
        t.third = k.c;
        double ax = xs[k.a], ay = ys[k.a], bx = xs[k.b], by = ys[k.b], cx = xs[k.c], cy = ys[k.c];
        double twice = std::fabs(cross(ax, ay, bx, by, cx, cy));
        // The base runs from the first corner to the third, and the height is twice the area over
        // the base. For corners (0,0),(4,0),(0,3): base 3, twice 12, height 4, dbl 12.
        t.base = len.Round(CadCalc::Distance(ax, ay, cx, cy));
        t.height = k.sign * (t.base > 0 ? len.Round(twice / t.base) : 0);
        t.dbl = dbl.Round(t.base * t.height);
        t.a = len.Round(CadCalc::Distance(bx, by, cx, cy));
        t.b = len.Round(CadCalc::Distance(cx, cy, ax, ay));
        t.c = len.Round(CadCalc::Distance(ax, ay, bx, by));
        // On the same triangle, sides are a 5, b 3, c 4 and s is 6, so q is 36 and heron is 6: the
        // area itself, not the double.
        t.s = len.Round((t.a + t.b + t.c) / 2);
        double q = t.s * (t.s - t.a) * (t.s - t.b) * (t.s - t.c);
        // A negative q from rounding a flat triangle gives 0 instead of a NaN square root, and the
        // corner's sign makes a flipped fan triangle subtract.
        t.heron = k.sign * dbl.Round(q > 0 ? std::sqrt(q) : 0);
        sumDouble += t.dbl;
        sumHeron += t.heron;
        m_tris.push_back(t);
    }
    // Heron sums are single areas, so the double is twice their magnitude and the area is the sum
    // itself. Base-height sums are doubles and are halved.
    m_double = heron ? dbl.Round(std::fabs(sumHeron) * 2) : dbl.Round(std::fabs(sumDouble));
    m_area = areaRound().Round(heron ? std::fabs(sumHeron) : std::fabs(sumDouble) / 2);
}

int ParcelCalc::GetRowCount(int block) const
{
    int n = 0;
    // Block 0 lists points for the coordinate family and triangles for the triangle family. Block
    // 1 lists the points only when HasSecondBlock allows it.
    if (block == 0)
        n = static_cast<int>(m_family == Coordinate ? m_points.size() : m_tris.size());
    else if (block == 1 && HasSecondBlock())
        n = static_cast<int>(m_points.size());
    // A non-negative m_rowLimit caps the count; for example, limit 5 with 8 points gives 5 rows.
    return m_rowLimit >= 0 && m_rowLimit < n ? m_rowLimit : n;
}

int ParcelCalc::GetRowPoint(const CalcRow &row, int which) const
{
    int n = static_cast<int>(m_points.size());
    if (n == 0 || row.row < 0)
        return 0;
    if (m_family == Triangle && row.block == 0) {
        // A triangle row navigates from its second corner to the third (next) and first (previous).
        if (row.row >= static_cast<int>(m_tris.size()))
            return 0;
        const Tri &t = m_tris[static_cast<std::size_t>(row.row)];
        // which 1 gives the third corner, 2 the first, and anything else the second.
        return m_points[which == 1 ? t.third : which == 2 ? t.first : t.second].number;
    }
    int i = row.row;
    if (i >= n)
        return 0;
    // Point rows wrap: in a 4-point parcel, row 3 with which 1 gives point 0, and row 0 with which
    // 2 gives point 3.
    if (which == 1)
        i = (i + 1) % n;
    else if (which == 2)
        i = (i + n - 1) % n;
    return m_points[static_cast<std::size_t>(i)].number;
}

double ParcelCalc::ToSecond(double area) const
{
    // The area is scaled by 0.3025 before the second rounding, so 100 gives 30.25 before rounding.
    return roundOf(ItemSecondRound, CRound(2, CRound::Down, 1)).Round(area * 0.3025);
}

unsigned char ParcelCalc::AreaText(int which, double value, unsigned flags, CString &text) const
{
    // which 2 picks the second rounding, 3 the double rounding, and any other value the area
    // rounding.
    CRound r = which == 2   ? roundOf(ItemSecondRound, CRound(2, CRound::Down, 1))
               : which == 3 ? roundOf(ItemDoubleRound, CRound(4, CRound::HalfUp, 1))
                            : areaRound();
    return CadItemText::Number(0, text, flags, value, r, 1);
}

unsigned char ParcelCalc::RemainderText(double value, unsigned flags, CString &text) const
{
    unsigned char r = AreaText(1, value, flags, text);
    // The unit is appended only when a number was written.
    if (r != 255)
        text += CString::FromUtf8("㎡");
    return r;
}

unsigned char ParcelCalc::GetItemText(unsigned item, CString &text, unsigned flags, const CalcRow *row) const
{
    unsigned id = item & 0xFFFF;
    // An id in the 0x9xxx range is answered as the item 0x1000 lower.
    if ((id & 0xF000) == 0x9000)
        id -= 0x1000;  // parcel items asked from title and totals frames
    CRound len = roundOf(ItemLengthRound, CRound(3, CRound::HalfUp, 1));
    CRound dbl = roundOf(ItemDoubleRound, CRound(4, CRound::HalfUp, 1));
    // Parcel-wide items need no row and are answered first.
    switch (id) {
    case ItemDoubleArea:
        return AreaText(3, m_double, flags, text);
    case ItemArea:
        return AreaText(1, m_area, flags, text);
    case ItemSecond:
        return AreaText(2, ToSecond(m_area), flags, text);
    case ItemParcelName:
        return m_land && m_land->GetName(m_parcel, text) ? 1 : 255;
    case ItemPointCount:
        return CadItemText::Integer(item, text, static_cast<int>(m_points.size()), 1);
    default:
        break;
    }
    // The bounds check goes through GetRowCount, so rows beyond a row limit also answer 255; it
    // also guards the m_tris and m_points indexing below.
    if (!row || row->row < 0 || row->row >= GetRowCount(row->block))
        return 255;
    const std::size_t n = m_points.size();
    if (m_family == Triangle && row->block == 0) {
        const Tri &t = m_tris[static_cast<std::size_t>(row->row)];
        switch (id) {
        case ItemTriangleNo:
            return CadItemText::Integer(item, text, row->row + 1, 1);
        case ItemBase:
            return CadItemText::Number(item, text, flags, t.base, len, 1);
        case ItemHeight:
            return CadItemText::Number(item, text, flags, t.height, len, 1);
        case ItemTriDouble:
            return CadItemText::Number(item, text, flags, t.dbl, dbl, 1);
        case ItemSideA:
            return CadItemText::Number(item, text, flags, t.a, len, 1);
        case ItemSideB:
            return CadItemText::Number(item, text, flags, t.b, len, 1);
        case ItemSideC:
            return CadItemText::Number(item, text, flags, t.c, len, 1);
        case ItemHalfSum:
            return CadItemText::Number(item, text, flags, t.s, len, 1);
        case ItemHeronArea:
            return CadItemText::Number(item, text, flags, t.heron, dbl, 1);
        default:
            return 255;
        }
    }
    // Neighbours wrap around the boundary, as in compute.
    std::size_t i = static_cast<std::size_t>(row->row);
    const Pt &p = m_points[i];
    const Pt &next = m_points[(i + 1) % n];
    const Pt &prev = m_points[(i + n - 1) % n];
    switch (id) {
    case ItemPointName:
        if (m_zahyo && m_zahyo->GetName(p.number, text))
            return 1;
        // Without a stored name, the point number is written.
        return CadItemText::Integer(item, text, p.number, 1);
    case ItemX:
        return CadItemText::Number(item, text, flags, p.x, len, p.hasXY);
    case ItemY:
        return CadItemText::Number(item, text, flags, p.y, len, p.hasXY);
    case ItemDeltaY:
        return CadItemText::Number(item, text, flags, len.Round(next.y) - len.Round(prev.y), len,
                                   next.hasXY && prev.hasXY);
    // This is the same term compute sums for the coordinate method, written with the double
    // rounding; it stays blank if any of the three points lacks XY.
    case ItemProduct:
        return CadItemText::Number(item, text, flags, len.Round(p.x) * (len.Round(next.y) - len.Round(prev.y)), dbl,
                                   p.hasXY && next.hasXY && prev.hasXY);
    case ItemLatitude:
        // Latitude is the x difference to the next point, and departure the y difference.
        return CadItemText::Number(item, text, flags, len.Round(next.x) - len.Round(p.x), len,
                                   p.hasXY && next.hasXY);
    case ItemDeparture:
        return CadItemText::Number(item, text, flags, len.Round(next.y) - len.Round(p.y), len,
                                   p.hasXY && next.hasXY);
    default:
        return 255;
    }
}

int ParcelCalc::LayoutBlock(VTableBase &table, int block, int slot, int userId) const
{
    int rows = GetRowCount(block);
    if (rows <= 0)
        return 0;
    // Block 0 and block 1 rows go to different frames. An empty block adds nothing and returns 0.
    return table.AddFrameRows(block == 0 ? 32 : 80, slot, userId, rows);
}

int ParcelCalc::DrawItem(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item, const CalcRow *row) const
{
    // Only item 0xA023 is drawn, as the mark of the row's own point (which 0).
    if ((item.id & 0xFFFF) != 0xA023 || !row || !m_zahyo)
        return 0;
    return CadItemDraw::Mark(buf, pt, item, m_zahyo->Get(GetRowPoint(*row, 0)), m_marks);
}

ZahCalc::ZahCalc() : ParcelCalc(Coordinate) {}
ZahCalc::~ZahCalc() = default;

int ZahCalc::Setup(const CJknMan *jkn, ZahyoDB *zahyo, LandDB *land, int parcel, KuiTable *attr, KuiTable *stake,
                   Zenvoda *marks)
{
    return setup(jkn, zahyo, land, parcel, attr, stake, marks);
}

SanCalc::SanCalc() : ParcelCalc(Triangle) {}
SanCalc::~SanCalc() = default;

int SanCalc::Setup(const CJknMan *jkn, ZahyoDB *zahyo, LandDB *land, int parcel, KuiTable *attr, KuiTable *stake,
                   Zenvoda *marks, int, int)
{
    return setup(jkn, zahyo, land, parcel, attr, stake, marks);
}

void ParcelCalcList::SetJkn(const CJknMan *jkn)
{
    // Only a rounding set in category 0x60001 replaces m_round; otherwise the previous rounding
    // stays.
    if (jkn && jkn->Has(0x60001, ParcelCalc::ItemAreaRound))
        m_round = jkn->GetRound(0x60001, ParcelCalc::ItemAreaRound);
}

void ParcelCalcList::Add(const ParcelCalc *calc)
{
    if (calc)
        m_calcs.push_back(calc);
}

void ParcelCalcList::GetTotals(int pair, double &coordinate, bool &hasCoordinate, double &triangle,
                               bool &hasTriangle) const
{
    coordinate = triangle = 0;
    hasCoordinate = hasTriangle = false;
    for (const ParcelCalc *c : m_calcs) {
        // pair 2 totals second values, 3 double areas, and anything else areas. Sums are split by
        // family and not rounded.
        double v = pair == 2 ? c->ToSecond(c->GetArea()) : pair == 3 ? c->GetDoubleArea() : c->GetArea();
        if (c->GetFamily() == ParcelCalc::Coordinate) {
            coordinate += v;
            hasCoordinate = true;
        } else {
            triangle += v;
            hasTriangle = true;
        }
    }
}

bool ParcelCalcList::GetArea(double &area) const
{
    area = 0;
    bool any = false;
    for (const ParcelCalc *c : m_calcs) {
        if (c->GetFamily() == ParcelCalc::Coordinate) {
            area += c->GetArea();
            any = true;
        }
    }
    // Only coordinate-family parcels count. An incomplete one makes the sum NaN, which isfinite
    // turns into false.
    area = m_round.Round(area);
    return any && std::isfinite(area);
}

void ParcelItemReader::Setup(const ZahyoDB *zahyo, const LandDB *land, const CJknMan *)
{
    m_zahyo = zahyo;
    m_land = land;
}

void ParcelItemReader::Bind(int parcel, const ParcelCalc *calc)
{
    m_parcel = parcel;
    m_calc = calc;
}

bool ParcelItemReader::HasCode(unsigned code) const
{
    // Only the low 12 bits select the item.
    unsigned c = code & 0xFFF;
    switch (c) {
    case 5: case 6: case 0x11: case 0x12: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25:
    case 0x31: case 0x32: case 0x41: case 0x42: case 0x101: case 0x201:
        return true;
    default:
        break;
    }
    return (c >= 0x202 && c <= 0x209) || (c >= 0x301 && c <= 0x305) || (c >= 0x311 && c <= 0x315) ||
           (c >= 0x321 && c <= 0x325) || (c >= 0x401 && c <= 0x432);
}

bool ParcelItemReader::GetText(unsigned code, CString &text) const
{
    if (!m_land || !HasCode(code))
        return false;
    const unsigned char *rec = m_land->GetRecord(m_parcel);
    if (!rec)
        return false;
    unsigned c = code & 0xFFF;
    char buf[64];
    auto area = [&](int which, double v) { return m_calc && m_calc->AreaText(which, v, 0, text) != 255; };
    switch (c) {
    case 5:
        text = intText(m_parcel);
        return true;
    case 6:
        return m_land->GetName(m_parcel, text);
    case 0x11: {
        // The text starts at byte 30 and is cut to TextSize - 1 characters so an unterminated
        // field still ends inside buf. An empty text counts as missing.
        std::snprintf(buf, sizeof buf, "%.*s", LandDB::TextSize - 1, reinterpret_cast<const char *>(rec + 30));
        text = CString(buf);
        return !text.IsEmpty();
    }
    case 0x12:
        text = intText(rec[0]);
        return true;
    case 0x21:
        // Bytes 26 and 27 are read as a little-endian 16-bit number.
        text = intText(rec[26] | (rec[27] << 8));
        return true;
    case 0x22:
    case 0x31:
        if (!m_calc)
            return false;
        return m_calc->GetItemText(ParcelCalc::ItemPointCount, text, 0, nullptr) != 255;
    case 0x23:
    case 0x32:
    case 0x101:
        return m_calc && area(1, m_calc->GetArea());
    case 0x24:
    case 0x41:
    case 0x201:
        return m_calc && area(2, m_calc->ToSecond(m_calc->GetArea()));
    case 0x25:
    case 0x42:
        return m_calc && area(3, m_calc->GetDoubleArea());
    default:
        break;
    }
    if (c >= 0x202 && c <= 0x209) {
        // Codes 0x202 to 0x209 pass 0 to 7 as CRound's first argument, always with Down.
        const CRound round(static_cast<int>(c - 0x202), CRound::Down, 1);
        if (!m_calc || !round.Writable(m_calc->GetArea()))
            return false;
        text = round.Text(m_calc->GetArea());
        return true;
    }
    if (c >= 0x401 && c <= 0x432)
        return m_land->GetUserValue(m_parcel, static_cast<int>(c - 0x400), text);
    const std::vector<int> *pts = m_land->GetPoints(m_parcel);
    // The low hex digit picks the boundary point: 0x301 to 0x305 name points 1 to 5, 0x311 to
    // 0x315 write their x, and 0x321 to 0x325 their y.
    std::size_t index = (c & 0xF) - 1;
    if (!pts || index >= pts->size() || !m_zahyo)
        return false;
    int point = (*pts)[index];
    if (c <= 0x305)
        return m_zahyo->GetName(point, text);
    double x = 0, y = 0, z = 0;
    if (!(m_zahyo->GetXYZ(point, x, y, z) & ZahyoDB::HasXY))
        return false;
    // Coordinates use a fixed HalfUp rounding here, not the calculator's length setting.
    text = CRound(3, CRound::HalfUp, 1).Text(c <= 0x315 ? x : y);
    return true;
}

bool ParcelItemReader::GetUserName(unsigned code, CString &name) const
{
    unsigned c = code & 0xFFF;
    if (!m_land || c < 0x401 || c > 0x432)
        return false;
    // This uses the same offset as GetText, so a user name and its value share the index 1 to 50.
    return m_land->GetUserName(static_cast<int>(c - 0x400), name);
}
