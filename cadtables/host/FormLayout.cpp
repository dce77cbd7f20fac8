/*
 * Reads format files into frame templates, lays templates out into flat buffers of lines and
 * texts, and turns a table's frames into CAD parts. CFormLayout::Layout stacks every template of
 * one form once, showing ids for items in display state. VTableBase instead stacks the frames
 * added to it, each naming a template by kind in one of its format slots, and asks the virtual
 * AddItem, and through it GetItemStr, for each data item's text. GetData wraps each frame's
 * elements in one part and lets CreateParts store table data on it. Inside a template y runs
 * downwards and on the drawing upwards, so rows are placed by subtracting.
 */
#include "FormLayout.h"

#include "CadUi.h"
#include "SurveyDb.h"
#include "VCdb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// 0 when the item is laid out without a frame, as in CFormLayout::Layout, which passes none.
int CFormItem::GetFrameKind() const
{
    return frame ? frame->GetKind() : 0;
}

int CFormItem::GetFrameUserId() const
{
    return frame ? frame->GetUserId() : 0;
}

void CFormDoc::Clear()
{
    m_name.Empty();
    m_templates.clear();
}

bool CFormDoc::Read(const char *path)
{
    // Cleared first, so every false return leaves the document empty.
    Clear();
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!in)
        return false;
    std::string line;
    // The first line only has to start with QVFORM; anything after that on the line is ignored.
    if (!std::getline(in, line) || line.rfind("QVFORM", 0) != 0)
        return false;
    // Parsing goes into a local document that is moved in only at the end, so a malformed line
    // returns false with this one still cleared.
    CFormDoc doc;
    while (std::getline(in, line)) {
        // Strips a carriage return so that files with CRLF endings parse the same way.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        // Blank lines and lines that start with any other word are skipped.
        if (word == "NAME") {
            std::string rest;
            // The name is the rest of the line after the word and its following blanks, inner
            // spaces included.
            std::getline(ls >> std::ws, rest);
            doc.m_name = CString(rest);
        } else if (word == "FRAME") {
            CFormTemplate t;
            ls >> t.kind >> t.width >> t.height;
            if (!ls)
                return false;
            doc.m_templates.push_back(std::move(t));
        } else if (word == "ITEM" || word == "TEXT" || word == "LINE") {
            // Items belong to the most recent FRAME; an item before any frame makes the whole file
            // invalid.
            if (doc.m_templates.empty())
                return false;
            CFormItem item;
            if (word == "ITEM") {
                std::string hex;
                ls >> hex >> item.x >> item.y >> item.w >> item.h;
                if (!ls)
                    return false;
                // The id is parsed as hexadecimal: "1A" gives 26.
                item.id = static_cast<unsigned>(std::strtoul(hex.c_str(), nullptr, 16));
                int h = 0, v = 1;
                // Placement is taken only as a pair; if it is missing or incomplete, the defaults
                // hori 0 and vert 1 stay.
                if (ls >> h >> v) {
                    item.hori = h;
                    item.vert = v;
                }
            } else if (word == "TEXT") {
                item.kind = CFormItem::Fixed;
                ls >> item.x >> item.y;
                std::string rest;
                std::getline(ls >> std::ws, rest);
                item.text = CString(rest);
            } else {
                item.kind = CFormItem::Line;
                double x2 = 0, y2 = 0;
                ls >> item.x >> item.y >> x2 >> y2;
                item.w = x2 - item.x;
                item.h = y2 - item.y;
            }
            doc.m_templates.back().items.push_back(item);
        }
    }
    *this = std::move(doc);
    return true;
}

// Gives the first template of that kind; a later template with the same kind is never found.
const CFormTemplate *CFormDoc::Find(int kind) const
{
    for (const CFormTemplate &t : m_templates)
        if (t.kind == kind)
            return &t;
    return nullptr;
}

void CFormDoc::SetDisplayState()
{
    for (CFormTemplate &t : m_templates)
        for (CFormItem &i : t.items)
            i.display = true;
}

bool CadReadFormatName(const char *path, CString &name)
{
    CFormDoc doc;
    if (!doc.Read(path))
        return false;
    name = doc.Name();
    return true;
}

CString CadChooseFormatFile(CWnd *parent, const CString &folder, const CString &name)
{
    return CadGetUi()->ChooseFile(parent, folder, name, CString("*.@QV"));
}

void CFormBuffer::AddText(const CFormPt &pt, const CString &text, int hori, int vert, int attr, unsigned item)
{
    CFormElement e;
    e.kind = CFormElement::Text;
    e.p1 = pt;
    // Texts and symbols store their point twice, so code that reads p1 and p2, such as scaling and
    // the extent in GetData, treats every element alike.
    e.p2 = pt;
    e.text = text;
    e.hori = hori;
    e.vert = vert;
    e.attr = attr;
    e.item = item;
    m_elements.push_back(std::move(e));
}

void CFormBuffer::AddLine(const CFormPt &p1, const CFormPt &p2)
{
    CFormElement e;
    e.kind = CFormElement::Line;
    e.p1 = p1;
    e.p2 = p2;
    e.attr = CFormElement::RuledLine;
    m_elements.push_back(std::move(e));
}

void CFormBuffer::AddSymbol(const CFormPt &pt, const CString &name, unsigned item)
{
    CFormElement e;
    e.kind = CFormElement::Symbol;
    e.p1 = pt;
    e.p2 = pt;
    e.text = name;
    e.attr = CFormElement::ItemText;
    e.item = item;
    m_elements.push_back(std::move(e));
}

CFormLayout::CFormLayout() = default;
CFormLayout::~CFormLayout() = default;

void CFormLayout::Clear()
{
    m_result.Clear();
    m_width = m_height = 0;
}

void CFormLayout::Reset(const CFormDoc *form)
{
    Clear();
    m_form.Clear();
    m_hasForm = false;
    if (form) {
        // Stored by value, so the caller's document need not outlive the layout.
        m_form = *form;
        m_hasForm = true;
    }
}

void CFormLayout::SetForm(const CFormDoc &form)
{
    m_form = form;
    m_hasForm = true;
}

void CFormLayout::SetOrigin(double x, double y)
{
    m_origin = {x, y};
}

template <class PlaceItem>
void CFormLayout::placeRow(const CFormTemplate &t, const CFormFrame *frame, double x, double y, CFormBuffer &buf,
                           PlaceItem place)
{
    // Each item is copied so its frame can be set without touching the template.
    for (CFormItem item : t.items) {
        item.frame = frame;
        // Example: an item at (5, 3) in a row whose top left corner is (100, 50) lands at (105,
        // 47); a line there with w 10 and h 5 ends at (115, 42).
        CFormPt pt{x + item.x, y - item.y};
        if (item.kind == CFormItem::Line)
            buf.AddLine(pt, {pt.x + item.w, pt.y - item.h});
        else if (item.kind == CFormItem::Fixed)
            buf.AddText(pt, item.text, item.hori, item.vert, CFormElement::FixedText, 0);
        else
            place(pt, item);
    }
}

int CFormLayout::Layout()
{
    Clear();
    if (!m_hasForm)
        return 0;
    // Each template forms one row under the previous one: heights 20 and 30 from origin y 0 put
    // the second at y -20 and give an extent height of 50, with the widest template as the width.
    double y = m_origin.y;
    for (const CFormTemplate &t : m_form.Templates()) {
        placeRow(t, nullptr, m_origin.x, y, m_result, [this](const CFormPt &pt, const CFormItem &item) {
            char id[32];
            // Display-state items show their id in hexadecimal; other data items draw nothing
            // here.
            std::snprintf(id, sizeof id, "%X", item.id);
            if (item.display)
                m_result.AddText(pt, CString(id), item.hori, item.vert, CFormElement::ItemText, item.id);
        });
        m_width = std::max(m_width, t.width);
        y -= t.height;
        m_height += t.height;
    }
    return m_result.Count();
}

void CFormLayout::GetExtent(double &width, double &height) const
{
    width = m_width;
    height = m_height;
}

int CFormLayout::DefaultAddItem(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item,
                                const CFormRepeatInfo *repeat) const
{
    CString text;
    // GetItemStr may move the point and change the placement through these references; the text
    // goes at the adjusted x and y, while the size and the other attributes are not used here.
    double x = pt.x, y = pt.y, w = item.w, h = item.h;
    CDirection dir;
    CHoriLocate hori;
    CVertLocate vert;
    hori.Set(item.hori);
    vert.Set(item.vert);
    CStyle style;
    CDecorate deco;
    CColor color;
    CFont font;
    CLineType lineType;
    CPen pen;
    CFace face;
    // A zero from GetItemStr draws nothing for the item, and zero is what the base always gives.
    if (!GetItemStr(text, item, repeat, x, y, w, h, dir, hori, vert, style, deco, color, font, lineType, pen, face))
        return 0;
    buf.AddText({x, y}, text, hori.Get(), vert.Get(), CFormElement::ItemText, item.id);
    return 1;
}

int CFormLayout::GetItemStr(CString &, const CFormItem &, const CFormRepeatInfo *, double &, double &, double &,
                            double &, CDirection &, CHoriLocate &, CVertLocate &, CStyle &, CDecorate &, CColor &,
                            CFont &, CLineType &, CPen &, CFace &) const
{
    return 0;
}

VTableBase::VTableBase(const CEnvironObj *env) : m_env(env) {}

VTableBase::~VTableBase() = default;

bool VTableBase::LoadFormat(int slot, const char *path)
{
    if (slot < 0 || slot >= FormatSlots)
        return false;
    // Read clears the slot first, so a failed load leaves it empty.
    return m_docs[slot].Read(path);
}

const CFormDoc &VTableBase::GetFormatDoc(int slot) const
{
    static const CFormDoc empty;
    // An out-of-range slot yields one shared empty document.
    return slot < 0 || slot >= FormatSlots ? empty : m_docs[slot];
}

int VTableBase::AddFrame(int kind, int rows)
{
    return AddFrameRows(kind, 0, 0, rows);
}

int VTableBase::AddFrame(int kind, int slot, int userId)
{
    return AddFrameRows(kind, slot, userId, 1);
}

int VTableBase::AddRepeatFrame(int kind, int repeat, int rows)
{
    // A repeated frame always uses slot 0 and user id 0; a non-positive count adds nothing and
    // gives 0.
    if (repeat <= 0 || rows <= 0)
        return 0;
    m_frames.emplace_back(kind, 0, 0, rows, repeat);
    return 1;
}

int VTableBase::AddFrameRows(int kind, int slot, int userId, int rows)
{
    if (rows <= 0 || slot < 0 || slot >= FormatSlots)
        return 0;
    m_frames.emplace_back(kind, slot, userId, rows, 0);
    return 1;
}

const CFormFrame *VTableBase::GetFrame(int i) const
{
    return i < 0 || i >= GetFrameCount() ? nullptr : &m_frames[static_cast<std::size_t>(i)];
}

void VTableBase::ClearAll()
{
    m_frames.clear();
    // Also drops the laid-out result; loaded formats stay.
    Clear();
}

int VTableBase::AddItem(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item,
                        const CFormRepeatInfo *repeat) const
{
    return DefaultAddItem(buf, pt, item, repeat);
}

void VTableBase::LayoutFrames(std::vector<CFormBuffer> &perFrame, double x, double y, double scale) const
{
    perFrame.clear();
    double top = y;
    for (const CFormFrame &f : m_frames) {
        // A buffer is added for every frame before its template is looked up, so perFrame stays
        // aligned by index with m_frames even when a kind has no template in its slot.
        perFrame.emplace_back();
        CFormBuffer &buf = perFrame.back();
        const CFormTemplate *t = m_docs[f.GetSlot()].Find(f.GetKind());
        if (!t)
            continue;
        // A plain frame runs its rows once, with index = row and inner = 0; a repeated frame gives
        // index = repetition and inner = row. Example: repeat 2 with rows 3 gives (0,0), (0,1),
        // (0,2), (1,0), (1,1), (1,2).
        int repeats = f.GetRepeat() > 0 ? f.GetRepeat() : 1;
        for (int r = 0; r < repeats; ++r) {
            for (int row = 0; row < f.GetRows(); ++row) {
                CFormRepeatInfo info;
                info.m_nIndex = f.GetRepeat() > 0 ? r : row;
                info.m_nInner = f.GetRepeat() > 0 ? row : 0;
                placeRow(*t, &f, x, top, buf, [&](const CFormPt &pt, const CFormItem &item) {
                    AddItem(buf, pt, item, &info);
                });
                top -= t->height * scale;
            }
        }
    }
    // At scale 1 the buffers stay as laid out; otherwise each point is scaled about (x, y), so
    // scale 2 maps (x+3, y-4) to (x+6, y-8).
    if (scale != 1.0) {
        for (CFormBuffer &buf : perFrame) {
            CFormBuffer scaled;
            for (const CFormElement &e : buf.Elements()) {
                CFormPt p1{x + (e.p1.x - x) * scale, y + (e.p1.y - y) * scale};
                CFormPt p2{x + (e.p2.x - x) * scale, y + (e.p2.y - y) * scale};
                if (e.kind == CFormElement::Line)
                    scaled.AddLine(p1, p2);
                else if (e.kind == CFormElement::Symbol)
                    scaled.AddSymbol(p1, e.text, e.item);
                else
                    scaled.AddText(p1, e.text, e.hori, e.vert, e.attr, e.item);
            }
            buf = std::move(scaled);
        }
    }
}

int VTableBase::GetData(VCdbBuff *out, VCadLayer *layers, const VRect &rect, const double &scale, int layer, int)
{
    // The corners may come in any order; the smaller x and the larger y form the table's top left
    // corner.
    double x = std::min(rect.x1, rect.x2);
    double y = std::max(rect.y1, rect.y2);
    // A non-positive scale is taken as 1.
    double s = scale > 0 ? scale : 1.0;
    if (!out)
        return 0;
    (void)layers;
    DrevoAttr attr;
    // Overrides of InitAttr fill the three attribute names that are set on the children below.
    InitAttr(&attr);
    std::vector<CFormBuffer> perFrame;
    LayoutFrames(perFrame, x, y, s);
    int made = 0;
    for (std::size_t i = 0; i < perFrame.size(); ++i) {
        auto part = std::make_unique<VCdbParts>(VCDB_PARTS, layer);
        bool any = false;
        VRect ext{0, 0, 0, 0};
        // The extent starts at the first point seen and grows to the minimum and maximum over
        // every element's p1 and p2; a frame with no elements gets no extent.
        auto grow = [&](const CFormPt &p) {
            if (!any) {
                ext = {p.x, p.y, p.x, p.y};
                any = true;
            }
            ext.x1 = std::min(ext.x1, p.x);
            ext.y1 = std::min(ext.y1, p.y);
            ext.x2 = std::max(ext.x2, p.x);
            ext.y2 = std::max(ext.y2, p.y);
        };
        for (const CFormElement &e : perFrame[i].Elements()) {
            int kind = e.kind == CFormElement::Line ? VCDB_LINE : e.kind == CFormElement::Symbol ? VCDB_SYMBOL : VCDB_TEXT;
            auto child = std::make_unique<VCdbParts>(kind, layer);
            child->SetText(e.text);
            child->SetPoints({e.p1.x, e.p1.y}, {e.p2.x, e.p2.y});
            child->SetPlacement(e.hori, e.vert);
            const char *name = e.attr == CFormElement::RuledLine ? attr.szLine
                               : e.attr == CFormElement::FixedText ? attr.szFixText
                                                                   : attr.szItemText;
            // strnlen stops at the array's 64 bytes, so a name without a terminator is still read
            // only within its array.
            child->SetAttrName(CString(std::string(name, strnlen(name, sizeof attr.szLine))));
            grow(e.p1);
            grow(e.p2);
            part->AddChild(std::move(child));
        }
        if (any)
            part->SetExtent(ext);
        // CreateParts receives the frame and the one after it, or null for the last frame; this
        // relies on perFrame and m_frames lining up by index.
        const CFormFrame *next = i + 1 < m_frames.size() ? &m_frames[i + 1] : nullptr;
        CreateParts(part.get(), &m_frames[i], next);
        out->AddNew(std::move(part));
        ++made;
    }
    // Gives 1 whenever there is at least one frame, even one whose template is missing, and 0 with
    // none.
    return made > 0 ? 1 : 0;
}

int VTableBase::GetData(VCdbBuff *out, VCadLayer *layers, const double &x, const double &y, int layer)
{
    // The point serves as both corners, so it becomes the top left corner at scale 1.
    return GetData(out, layers, VRect{x, y, x, y}, 1.0, layer, 0);
}

void VTableBase::CreateParts(VCdbParts *, const CFormFrame *, const CFormFrame *) {}

void VTableBase::InitAttr(DrevoAttr *) {}

int VTableBase::OpenAttrDialog(CWnd *, VCadAttr *attr)
{
    // A null record gives 0; otherwise the record takes the section name and its count of openings
    // goes up by one.
    if (!attr)
        return 0;
    attr->section = GetAttrSectionName();
    ++attr->opened;
    return 1;
}

CString VTableBase::GetAttrSectionName() const
{
    return CString::FromUtf8("表");
}
