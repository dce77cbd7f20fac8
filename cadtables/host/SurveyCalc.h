// Survey calculation of the CAD host: distances and angles, the item formatters and special item
// drawers of the survey tables, the parcel calculators of the coordinate and triangle families,
// their list and the parcel item reader.
#pragma once

#include "CString.h"
#include "CadHostApi.h"
#include "FormLayout.h"
#include "SurveyCond.h"
#include "SurveyDb.h"

#include <vector>

// Plane distances and angles; coordinates as the coordinate database gives them, angles in
// degrees. A direction is measured from the first axis turning towards the second (0-360).
namespace CadCalc {
CADHOST_API double Distance(double x1, double y1, double x2, double y2);
// Direction angle from the first point to the second; 0 for two equal points.
CADHOST_API double Direction(double x1, double y1, double x2, double y2);
// Angle at a from the direction a-b turning to the direction a-c (0-360).
CADHOST_API double Angle3(double ax, double ay, double bx, double by, double cx, double cy);
} // namespace CadCalc

// Item formatters: each sets the text and gives the item's result byte (255: no text). Numbers
// give 2, names and texts 1. Bits 16-23 of the item select a variant where said.
namespace CadItemText {
// A number with the rounding and the number-format flags; 255 when not present or not writable
// (not finite, an absurd angle).
CADHOST_API unsigned char Number(unsigned item, CString &text, unsigned flags, double value, const CRound &round,
                                 int present);
// The name of a point of the coordinate database; 255 when it has none.
CADHOST_API unsigned char Name(unsigned item, CString &text, const ZahyoDB *db, int point);
CADHOST_API unsigned char Text(unsigned item, CString &text, const CString &value, int present);
// An integer written with "%d"; 2, or 255 when not present.
CADHOST_API unsigned char Integer(unsigned item, CString &text, int value, int present);
// The point's mark name; 255 without a mark.
CADHOST_API unsigned char Mark(unsigned item, CString &text, unsigned flags, const Zenvoda *marks,
                               const ZahyoRec *rec);
// The point's attribute (table code 0) or stake (code 1) entry: variant 0 its name, 1 its entry
// number, 2 its name in parentheses; 255 without an entry.
CADHOST_API unsigned char Kui(unsigned item, CString &text, unsigned flags, const KuiTable *table,
                              const ZahyoRec *rec);
} // namespace CadItemText

// Special item drawers: a symbol for the point's mark or table entry; 1 drawn, 0 nothing.
namespace CadItemDraw {
CADHOST_API int Mark(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item, const ZahyoRec *rec,
                     const Zenvoda *marks);
CADHOST_API int Kui(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item, const ZahyoRec *rec,
                    const KuiTable *table);
} // namespace CadItemDraw

// A row of a calculator's table block: block 0 main, 1 second block.
struct CalcRow {
    int block = 0;
    int row = 0;
};

// A parcel calculator: computes one parcel of the parcel database from its boundary points.
class CADHOST_API ParcelCalc {
public:
    enum Family { Coordinate = 0, Triangle = 1 };
    // Condition items within the family's category.
    enum {
        ItemMethod = 16,         // coordinate family 0-2 (3 read as 1), triangle family 4 = Heron
        ItemAreaRound = 0x100,   // area
        ItemSecondRound = 0x101, // second value (tsubo)
        ItemLengthRound = 0x102, // coordinates, sides, heights
        ItemDoubleRound = 0x103, // double areas
        ItemListTotals = 0x240,  // write list totals
        ItemRemainLand = 0x260,  // remaining-land computation
    };
    // Items a calculator answers (bits 16-23 ignored; the parcel items 0x83xx also as 0x93xx).
    enum : unsigned {
        ItemTriangleNo = 0x8001,
        ItemPointName = 0x8101,
        ItemX = 0x8111,
        ItemY = 0x8112,
        ItemDeltaY = 0x8116,     // second coordinate of the next point less that of the previous
        ItemProduct = 0x8117,    // first coordinate times ItemDeltaY
        ItemBase = 0x8121,
        ItemHeight = 0x8122,
        ItemTriDouble = 0x8123,  // base times height
        ItemSideA = 0x8131,
        ItemSideB = 0x8132,
        ItemSideC = 0x8133,
        ItemHalfSum = 0x8134,
        ItemHeronArea = 0x8135,
        ItemLatitude = 0x8141,
        ItemDeparture = 0x8142,
        ItemDoubleArea = 0x8301,
        ItemArea = 0x8302,
        ItemSecond = 0x8303,
        ItemParcelName = 0x8304,
        ItemPointCount = 0x8305,
    };

    virtual ~ParcelCalc();
    ParcelCalc(const ParcelCalc &) = delete;
    ParcelCalc &operator=(const ParcelCalc &) = delete;

    int GetFamily() const { return m_family; }
    unsigned GetCategory() const { return m_family == Coordinate ? 0x60001u : 0x70001u; }
    // The calculator's own conditions (defaults until replaced).
    void GetJkn(CJknMan &out) const { out.CopyFrom(m_jkn); }
    const CJknMan &Jkn() const { return m_jkn; }
    void SetJkn(const CJknMan &jkn);
    // Rows shown per block (-1: all).
    void SetRowLimit(int limit) { m_rowLimit = limit; }
    int GetParcel() const { return m_parcel; }

    int GetRowCount(int block) const;
    bool HasSecondBlock() const { return m_family == Triangle && !m_points.empty(); }
    CalcRow GetRowDesc(int row, int block) const { return {block, row}; }
    // Point number of the row (which 0), of the next (1) or the previous (2) boundary point.
    int GetRowPoint(const CalcRow &row, int which) const;
    // The row's own number: its triangle or point position.
    int GetRowValue(const CalcRow &row) const { return row.row; }

    // Area and double area; not finite (no text) when a boundary point lacks coordinates.
    double GetArea() const { return m_area; }
    double GetDoubleArea() const { return m_double; }
    // False for an unknown parcel or when a boundary point lacks coordinates.
    bool IsComplete() const { return m_complete; }
    // The second value of an area (tsubo: area x 0.3025) with the second rounding.
    double ToSecond(double area) const;
    double RoundArea(double area) const { return areaRound().Round(area); }
    // A value written as area (which 1), second value (2) or double area (3).
    unsigned char AreaText(int which, double value, unsigned flags, CString &text) const;
    // A remainder: the area text followed by "㎡".
    unsigned char RemainderText(double value, unsigned flags, CString &text) const;
    // The text of an item for a row (null: parcel items only).
    unsigned char GetItemText(unsigned item, CString &text, unsigned flags, const CalcRow *row) const;
    // Adds the frame of a block (kind 32 main, 80 second) with the block's rows; 0 without rows.
    int LayoutBlock(VTableBase &table, int block, int slot, int userId) const;
    // Draws the mark of the row's point for item 0xA023; 0 for any other item.
    int DrawItem(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item, const CalcRow *row) const;

protected:
    explicit ParcelCalc(int family);
    int setup(const CJknMan *jkn, ZahyoDB *zahyo, LandDB *land, int parcel, KuiTable *attr, KuiTable *stake,
              Zenvoda *marks);
    void compute();
    CRound areaRound() const;
    CRound roundOf(int item, const CRound &def) const;

    struct Pt {
        int number;
        double x, y;
        bool hasXY;
    };
    // A triangle of the boundary points first, second, third (positions in the point list); the
    // base is the side first-third. Height, double area and Heron area are negative for the
    // triangles of a crossing boundary that turn against it.
    struct Tri {
        std::size_t first, second, third;
        double base, height, dbl, a, b, c, s, heron;
    };
    int m_family;
    CJknMan m_jkn;
    int m_rowLimit = -1;
    int m_parcel = 0;
    const ZahyoDB *m_zahyo = nullptr;
    const LandDB *m_land = nullptr;
    const Zenvoda *m_marks = nullptr;
    std::vector<Pt> m_points;
    std::vector<Tri> m_tris;
    bool m_complete = true;
    double m_area = 0;
    double m_double = 0;
};

// The coordinate family (coordinate, double meridian distance, latitude and departure methods).
class CADHOST_API ZahCalc : public ParcelCalc {
public:
    ZahCalc();
    ~ZahCalc() override;
    int Setup(const CJknMan *jkn, ZahyoDB *zahyo, LandDB *land, int parcel, KuiTable *attr, KuiTable *stake,
              Zenvoda *marks);
};

// The triangle family (three-side triangle and Heron's methods): triangles cut from the boundary
// as ears, the fan from the first boundary point for a convex parcel.
class CADHOST_API SanCalc : public ParcelCalc {
public:
    SanCalc();
    ~SanCalc() override;
    int Setup(const CJknMan *jkn, ZahyoDB *zahyo, LandDB *land, int parcel, KuiTable *attr, KuiTable *stake,
              Zenvoda *marks, int first, int flags);
};

// The host's list of calculators, for totals over parcels.
class CADHOST_API ParcelCalcList {
public:
    // Reads the list's area rounding from the conditions (null: keeps its own).
    void SetJkn(const CJknMan *jkn);
    void Add(const ParcelCalc *calc);
    void Clear() { m_calcs.clear(); }
    int Count() const { return static_cast<int>(m_calcs.size()); }
    // Totals of pair 1 (areas), 2 (second values) or 3 (double areas): coordinate-family and
    // triangle-family sums, each flagged when the family has members. A sum over a member without
    // an area is not finite (no text).
    void GetTotals(int pair, double &coordinate, bool &hasCoordinate, double &triangle, bool &hasTriangle) const;
    // The coordinate-family members' areas summed with the list's area rounding; false without
    // members or when one has no area.
    bool GetArea(double &area) const;

private:
    std::vector<const ParcelCalc *> m_calcs;
    CRound m_round{2, CRound::Down, 1};
};

// Reads parcel items by code for one parcel bound with its calculator. Codes (bits 12-31 are
// variants and ignored): 5 parcel number, 6 name, 0x11 recorded area, 0x12 kind, 0x21 sign
// code, 0x22 point count, 0x23-0x25 area, second value, double area, 0x31/0x32 point count and
// area, 0x41/0x42 second value and double area, 0x101 area, 0x201 second value, 0x202-0x209
// area with 0-7 decimals, 0x301-0x305 / 0x311-0x315 / 0x321-0x325 name, first and second
// coordinate of boundary points 1-5, 0x401-0x432 user items 1-50.
class CADHOST_API ParcelItemReader {
public:
    void Setup(const ZahyoDB *zahyo, const LandDB *land, const CJknMan *jkn);
    void Bind(int parcel, const ParcelCalc *calc);
    bool HasCode(unsigned code) const;
    // False when unbound, for an unknown code or a value the parcel lacks.
    bool GetText(unsigned code, CString &text) const;
    // Name of a user item code 0x401-0x432.
    bool GetUserName(unsigned code, CString &name) const;

private:
    const ZahyoDB *m_zahyo = nullptr;
    const LandDB *m_land = nullptr;
    int m_parcel = 0;
    const ParcelCalc *m_calc = nullptr;
};
