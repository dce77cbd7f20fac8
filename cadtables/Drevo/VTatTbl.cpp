/*
 * Lays out and fills a table of building face areas. SetShapeDB decodes each face record of a
 * shape and adds one frame per face number, then a totals frame and a grand-total frame. Frame
 * kinds come in pairs, and the odd variant is used only when no face is of kind 2 or 5. GetItemStr
 * then formats each face's measures and its signed area under the conditions' rounding rules.
 * Numbers are space-padded to a shared width so their decimals line up. GetData wraps everything
 * drawn into one group element.
 */
#include "VTatTbl.h"

#include "DrevoTableImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Drevo;

namespace {

// A face record's fields.
struct Face {
    int kind;
    int number;
    double a, b, c;
    int sign;
};

// Reads fixed byte offsets of the record: kind at 0, number at 1–4, the three measures a, b and c
// at 29, 37 and 45, and the sign flag at 53.
Face readFace(const VTTMen *m)
{
    Face f{};
    const unsigned char *d = m->Data();
    f.kind = d[0];
    std::memcpy(&f.number, d + 1, 4);
    std::memcpy(&f.a, d + 29, 8);
    std::memcpy(&f.b, d + 37, 8);
    std::memcpy(&f.c, d + 45, 8);
    f.sign = d[53];
    return f;
}

// Counts the characters after the first '.', so "12.345" gives 3 and "12" gives 0.
int decimals(const CString &text)
{
    int p = text.Find(".");
    return p < 0 ? 0 : text.GetLength() - p - 1;
}

constexpr double kDegree = 3.14159265358979323846 / 180.0;

} // namespace

VTatTbl::VTatTbl(CEnvironObj *env, CJknMan *jkn)
    : VTableBase(env), m_jkn(jkn), m_core(std::make_unique<TableCore>(env, kTatSettings))
{
    // Without a conditions manager numFlags keeps the core's default; sign mode 0, 1 and any other
    // value each pick a different flag set.
    if (jkn) {
        int sign = jkn->GetInt(kJknDisplay, kSignMode);
        m_core->numFlags = sign == 0 ? 0x40000000u : sign == 1 ? 0x60000000u : 0x20000000u;
    }
    // The stored format path must be loaded before ReadFile reads the format from it; the
    // destructor saves it back.
    m_core->LoadPath();
    ReadFile();
}

VTatTbl::~VTatTbl()
{
    m_core->SavePath();
}

DREVO_FORMAT_IMPL(VTatTbl)
DREVO_GETDATA_RECT_IMPL(VTatTbl)
DREVO_ATTR_IMPL(VTatTbl)

const Marbesh &VTatTbl::conditions() const
{
    // Before SetShapeDB supplies conditions, computations run against a default-constructed
    // Marbesh instead of dereferencing null.
    static const Marbesh defaults;
    return m_cond ? *m_cond : defaults;
}

double VTatTbl::GetMenseki(VTTMen *face)
{
    if (!face)
        return 0;
    const Marbesh &m = conditions();
    const Face f = readFace(face);
    // The measures are rounded to length precision before any product, so the area is computed
    // from the values as they are displayed.
    const double a = m.length.Round(f.a), b = m.length.Round(f.b), c = m.length.Round(f.c);
    const double r = a;
    const double pi = m.pi.Round(CRound::Pi());
    double area = 0;
    switch (f.kind) {
    case 0:
    case 7:
        area = m.area.Round(a * b);
        break;
    case 1:
        // Rounding happens before halving: a=3, b=5 gives Round(15)*0.5 = 7.5, so the result can
        // carry one more half-unit digit than the area rounding.
        area = m.area.Round(a * b) * 0.5;
        break;
    case 2:
        area = m.area.Round((a + b) * c) * 0.5;
        break;
    case 3:
        area = m.arcArea.Round(r * r * pi * 0.5);
        break;
    case 4:
        area = m.arcArea.Round(r * r * pi * 0.25);
        break;
    case 6:
        area = m.arcArea.Round(r * r * pi);
        break;
    // The area is the sector minus the triangle between the two radii. Both triangle formulas are
    // equal, since chord/2 * height = r² sin(θ/2)cos(θ/2). With r=10 and 90° this is about 78.54 −
    // 50 = 28.54 before rounding.
    case 5: {
        const double angle = m.angle.Round(c);
        const double sector = pi * r * r * (angle / 360.0);
        const double triangle = m.chordSw ? (2 * r * std::sin(angle * kDegree / 2)) * (r * std::cos(angle * kDegree / 2)) * 0.5
                                          : r * r * std::sin(angle * kDegree) * 0.5;
        area = m.arcArea.Round(sector - triangle);
        break;
    }
    default:
        return 0;
    }
    // A sign byte of 0 makes the face subtract from the totals.
    return f.sign == 0 ? -area : area;
}

double VTatTbl::GetArcData(VTTMen *face, unsigned long item)
{
    if (!face)
        return 0;
    const Marbesh &m = conditions();
    const Face f = readFace(face);
    const double r = m.length.Round(f.a);
    // Unlike GetMenseki, the angle passes through length rounding before angle rounding.
    const double angle = m.angle.Round(m.length.Round(f.c));
    const double pi = m.pi.Round(CRound::Pi());
    switch (item) {
    case 0xA111:
        return m.chordSw ? m.length.Round(2 * r * std::sin(angle * kDegree / 2)) : r;
    case 0xA112:
        return m.length.Round(m.chordSw ? r * std::cos(angle * kDegree / 2) : r * std::sin(angle * kDegree));
    case 0xA115:
        return m.arcArea.Round(pi * r * r * (angle / 360.0));
    // Returned negative, so adding it to the 0xA115 sector value gives the segment area, as in
    // GetMenseki.
    case 0xA125:
        return m.arcArea.Round(-(m.chordSw ? (2 * r * std::sin(angle * kDegree / 2)) * (r * std::cos(angle * kDegree / 2)) * 0.5
                                            : r * r * std::sin(angle * kDegree) * 0.5));
    default:
        return 0;
    }
}

double VTatTbl::GetGouMenseki()
{
    double sum = 0;
    // The sum keeps each face's sign, so faces flagged with sign 0 are subtracted.
    for (int i = 0; m_shape && i < m_shape->GetMenNum(); ++i)
        sum += GetMenseki(const_cast<VTTMen *>(m_shape->GetMen(i)));
    return sum;
}

// True when some half-area face (kind 1 or 2) formatted at half-area precision ends in a non-zero
// digit, e.g. "7.5". The totals then use half-area rounding so that digit is not lost; "15.0"
// keeps the plain area rounding.
bool VTatTbl::halfTotalTest() const
{
    const Marbesh &m = conditions();
    for (int i = 0; m_shape && i < m_shape->GetMenNum(); ++i) {
        const Face f = readFace(m_shape->GetMen(i));
        if (f.kind != 1 && f.kind != 2)
            continue;
        double area = const_cast<VTatTbl *>(this)->GetMenseki(const_cast<VTTMen *>(m_shape->GetMen(i)));
        CString t = m.halfArea.Text(area);
        if (t.GetLength() > 1 && t.GetAt(t.GetLength() - 1) != '0')
            return true;
    }
    return false;
}

int VTatTbl::SetShapeDB(VShapeDB *shape, Marbesh *cond)
{
    // Clearing comes first, so a failed call still leaves an empty table.
    ClearAll();
    if (!shape || !cond || shape->GetMenNum() == 0)
        return 0;
    m_shape = shape;
    m_cond = cond;
    bool anyTrapezoidOrSegment = false, arcs = false;
    std::vector<std::pair<int, int>> numbered;  // face number, position
    for (int i = 0; i < shape->GetMenNum(); ++i) {
        const Face f = readFace(shape->GetMen(i));
        anyTrapezoidOrSegment |= f.kind == 2 || f.kind == 5;
        arcs |= f.kind >= 3 && f.kind <= 6;
        if (f.number >= 1)
            numbered.emplace_back(f.number, i);
    }
    m_faceCount = shape->GetMenNum();
    // Kinds 2 and 5 have no odd frame variant, so any such face forces s to 0 and every other
    // frame takes its even kind too.
    const int s = anyTrapezoidOrSegment ? 0 : 1;
    // m_widest becomes the largest digit count that any printed area uses, and padded pads every
    // number out to it.
    m_widest = std::max(cond->area.GetDigits(), cond->halfArea.GetDigits());
    if (arcs)
        m_widest = std::max(m_widest, cond->arcArea.GetDigits());
    m_widest = std::max(m_widest, halfTotalTest() ? cond->total.GetDigits() : cond->area.GetDigits());

    AddFrame(16 + s, 0, 0);
    // Faces in the order of their numbers; a number held by two faces shows the first.
    std::stable_sort(numbered.begin(), numbered.end(), [](auto &x, auto &y) { return x.first < y.first; });
    int lastNumber = 0;
    for (auto [number, index] : numbered) {
        if (number == lastNumber)
            continue;
        lastNumber = number;
        int kind = -1;
        switch (readFace(shape->GetMen(index)).kind) {
        case 0:
        case 7:
            kind = 32 + s;
            break;
        case 1:
            kind = 48 + s;
            break;
        case 2:
            // Kind 2 always uses 64 because s is 0 whenever a kind-2 face exists.
            kind = 64;
            break;
        case 3:
            kind = 80 + s;
            break;
        case 4:
            kind = 96 + s;
            break;
        case 5:
            kind = 112 + (cond->chordSw ? 1 : 0);
            break;
        case 6:
            kind = 128 + s;
            break;
        default:
            break;
        }
        if (kind >= 0)
            AddFrame(kind, 0, index);
    }
    // The totals frame comes after all face frames and is followed by the grand-total frame.
    AddFrame(144 + s, 0, 0);
    AddFrame(256 + s, 0, 0);
    return 1;
}

void VTatTbl::ClearAll()
{
    VTableBase::ClearAll();
    CFormDoc empty;
    // Replacing the format document with an empty one drops every frame added by SetShapeDB.
    Reset(&empty);
    m_shape = nullptr;
    m_cond = nullptr;
    m_widest = 0;
    m_faceCount = 0;
}

// Appends one space per missing decimal: with m_widest 2, "7.5" becomes "7.5 ".
CString VTatTbl::padded(const CString &number) const
{
    std::string s = number.str();
    for (int d = decimals(number); d < m_widest; ++d)
        s += ' ';
    return CString(s);
}

int VTatTbl::GetItemStr(DREVO_ITEMSTR_PARAMS) const
{
    DREVO_ITEMSTR_UNUSED;
    (void)repeat;
    text = "";
    if (!m_shape)
        return 0;
    const Marbesh &m = conditions();
    VTatTbl *self = const_cast<VTatTbl *>(this);
    const int frame = item.GetFrameKind();
    const unsigned id = item.GetItemId();
    // 255 means no value for ApplyResult; each branch that produces text sets its own code.
    unsigned char r = 255;
    if (frame == 16 || frame == 17)
        return 0;
    if (frame == 144 || frame == 145) {
        if (id == 0xA201) {
            // The totals row uses the same precision that halfTotalTest chose for the half-area
            // faces.
            const CRound &round = halfTotalTest() ? m.halfArea : m.area;
            text = padded(round.Text(self->GetGouMenseki()));
            r = 2;
        }
        return ApplyResult(r, hori, vert);
    }
    if (frame == 256 || frame == 257) {
        if (id == 0xA301) {
            text = padded(m.total.Text(self->GetGouMenseki()));
            r = 2;
        }
        return ApplyResult(r, hori, vert);
    }
    const VTTMen *men = m_shape->GetMen(item.GetFrameUserId());
    if (!men)
        return 0;
    VTTMen *rec = const_cast<VTTMen *>(men);
    const Face f = readFace(men);
    if (id == 0xA001) {
        // Face numbers are only labelled when there is more than one face. The number is made
        // zero-based for CadSignText.
        if (m.faceNoSw && m_faceCount > 1) {
            text = CadSignText(f.number - 1, m.signKind);
            r = 0;
        }
        return ApplyResult(r, hori, vert);
    }
    const double area = self->GetMenseki(rec);
    // A trailing '0' from half-area precision becomes a space, so "15.0" shows as "15. " yet keeps
    // its column.
    auto halfText = [&]() {
        std::string t = m.halfArea.Text(area).str();
        if (!t.empty() && t.back() == '0')
            t.back() = ' ';
        return padded(CString(t));
    };
    auto piText = [&]() {
        // Mode 16 shows the π symbol instead of the rounded numeric value.
        if (m.piMode == 16) {
            r = 0;
            return U("π");
        }
        r = 2;
        return m.pi.Text(m.pi.Round(CRound::Pi()));
    };
    r = 2;
    switch (frame) {
    case 32:
    case 33:
        if (id == 0xA101 || id == 0xA102)
            text = m.length.Text(id == 0xA101 ? f.a : f.b);
        else if (id == 0xA105)
            text = padded(m.area.Text(area));
        else
            r = 255;
        break;
    case 48:
    case 49:
    case 64:
        if (id == 0xA101 || id == 0xA102 || (frame == 64 && id == 0xA103))
            text = m.length.Text(id == 0xA101 ? f.a : id == 0xA102 ? f.b : f.c);
        else if (id == 0xA105)
            text = halfText();
        else
            r = 255;
        break;
    case 80:
    case 81:
    case 96:
    case 97:
    case 128:
    case 129:
        if (id == 0xA101)
            text = m.length.Text(f.a);
        else if (id == 0xA104)
            text = piText();
        else if (id == 0xA105)
            text = padded(m.arcArea.Text(area));
        else
            r = 255;
        break;
    case 112:
    case 113:
        if (id == 0xA101)
            text = m.length.Text(f.a);
        else if (id == 0xA102)
            text = m.angle.Text(f.c);
        else if (id == 0xA104)
            text = piText();
        else if (id == 0xA105)
            text = padded(m.arcArea.Text(area));
        else if (id == 0xA111 || id == 0xA112)
            text = m.length.Text(self->GetArcData(rec, id));
        else if (id == 0xA115 || id == 0xA125)
            text = padded(m.arcArea.Text(self->GetArcData(rec, id)));
        else
            r = 255;
        break;
    default:
        r = 255;
        break;
    }
    return ApplyResult(r, hori, vert);
}

int VTatTbl::GetData(VCdbBuff *out, VCadLayer *layers, const double &x, const double &y, int layer)
{
    // The base class draws into a temporary buffer. The children of each part it produced are
    // moved into one group on the requested layer, and only that group is handed to out.
    VCdbBuff produced;
    int result = VTableBase::GetData(&produced, layers, x, y, layer);
    if (result && out) {
        auto group = std::make_unique<VCdbGrp>(layer);
        for (int i = 0; i < produced.Count(); ++i) {
            VCdbParts *p = produced.At(i);
            while (p->ChildCount() > 0)
                group->AddChild(p->TakeChild(0));
        }
        out->AddNew(std::move(group));
    }
    // The temporary buffer is emptied in every case, including when nothing was copied out.
    produced.Clear();
    return result;
}

void VTatTbl::CreateParts(VCdbParts *parts, const CFormFrame *, const CFormFrame *)
{
    // Stores the settings' tag with the values 0 and -1 on the created part.
    StoreInts(parts, m_core->settings->tag, {0, -1});
}
