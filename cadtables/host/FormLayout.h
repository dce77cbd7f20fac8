// The CAD host's table forms: format files (".@QV") with frame templates and items, the layout
// engine that places frames and asks its table for item texts, and the table base class whose
// virtual operations the survey tables override.
#pragma once

#include "CString.h"
#include "CadHostApi.h"
#include "VGeom.h"

#include <vector>

class CEnvironObj;
class CWnd;
class VCadLayer;
class VCdbBuff;
class VCdbParts;

struct CFormPt {
    double x = 0;
    double y = 0;
};

// Output attributes of an item text. Only the placement is set by the tables.
struct CDirection {
    double angle = 0;
};
// Horizontal placement: 0 left, 1 centre, 2 right, 3 spread.
class CADHOST_API CHoriLocate {
public:
    void Set(int v) { m_value = v; }
    int Get() const { return m_value; }

private:
    int m_value = 0;
};
// Vertical placement: 0 top, 1 middle, 2 bottom, 3 base line.
class CADHOST_API CVertLocate {
public:
    void Set(int v) { m_value = v; }
    int Get() const { return m_value; }

private:
    int m_value = 0;
};
struct CStyle {
    int value = 0;
};
struct CDecorate {
    int value = 0;
};
struct CColor {
    int value = 0;
};
struct CFont {
    double height = 2.5;
};
struct CLineType {
    int value = 0;
};
struct CPen {
    int value = 0;
};
struct CFace {
    int value = 0;
};

class CFormFrame;

// One item of a frame template: a data item (its id asks the table for a text), a fixed text or
// a ruled line. Positions are relative to the frame's top left corner, y downwards.
struct CADHOST_API CFormItem {
    enum Kind { Data = 0, Fixed = 1, Line = 2 };

    int kind = Data;
    unsigned id = 0;
    double x = 0, y = 0, w = 0, h = 0;  // a line runs from (x, y) to (x + w, y + h)
    int hori = 0;
    int vert = 1;
    CString text;          // fixed text
    bool display = false;  // display state: the item shows its id instead of a text
    const CFormFrame *frame = nullptr;

    unsigned GetItemId() const { return id; }
    int GetKind() const { return kind; }
    const CFormFrame *GetFrame() const { return frame; }
    // Kind and user id of the frame the item is laid out in (0 without a frame).
    int GetFrameKind() const;
    int GetFrameUserId() const;
};

// A frame template of a format: its kind, the size of one row and its items.
struct CFormTemplate {
    int kind = 0;
    double width = 0;
    double height = 0;
    std::vector<CFormItem> items;
};

// A format file in memory.
class CADHOST_API CFormDoc {
public:
    // Reads a format file: CP932 lines "QVFORM", "NAME <name>", "FRAME <kind> <width> <height>",
    // "ITEM <hex id> <x> <y> <w> <h> [<hori> <vert>]", "TEXT <x> <y> <text>",
    // "LINE <x1> <y1> <x2> <y2>". False (and empty) when the file is missing or not a format.
    bool Read(const char *path);
    void Clear();
    bool IsEmpty() const { return m_templates.empty(); }
    const CString &Name() const { return m_name; }
    const CFormTemplate *Find(int kind) const;
    const std::vector<CFormTemplate> &Templates() const { return m_templates; }
    // Switches every item to its display state.
    void SetDisplayState();

private:
    CString m_name;
    std::vector<CFormTemplate> m_templates;
};

// The name of a format file; false when it cannot be read.
CADHOST_API bool CadReadFormatName(const char *path, CString &name);
// The host's chooser for format files: opens in folder with name preselected and gives the file
// name chosen ("" when cancelled).
CADHOST_API CString CadChooseFormatFile(CWnd *parent, const CString &folder, const CString &name);

// A frame added to a table: kind, format slot, user id and its rows; a repeated frame has
// repeat repetitions of rows rows each.
class CADHOST_API CFormFrame {
public:
    CFormFrame(int kind, int slot, int userId, int rows, int repeat)
        : m_kind(kind), m_slot(slot), m_userId(userId), m_rows(rows), m_repeat(repeat)
    {
    }
    int GetKind() const { return m_kind; }
    int GetSlot() const { return m_slot; }
    int GetUserId() const { return m_userId; }
    int GetRows() const { return m_rows; }
    int GetRepeat() const { return m_repeat; }

private:
    int m_kind, m_slot, m_userId, m_rows, m_repeat;
};

// Where an item is drawn within its frame: the row (or repetition) index and the inner row.
struct CFormRepeatInfo {
    int m_nIndex = 0;
    int m_nInner = 0;
    int GetIndex() const { return m_nIndex; }
    int GetInner() const { return m_nInner; }
};

// One drawn element of a laid out form.
struct CFormElement {
    enum Kind { Line = 1, Text = 2, Symbol = 3 };
    enum Attr { RuledLine = 0, FixedText = 1, ItemText = 2 };
    int kind = Text;
    CFormPt p1, p2;
    CString text;
    int hori = 0;
    int vert = 0;
    int attr = ItemText;
    unsigned item = 0;
};

// The elements a layout produced.
class CADHOST_API CFormBuffer {
public:
    void AddText(const CFormPt &pt, const CString &text, int hori, int vert, int attr, unsigned item);
    void AddLine(const CFormPt &p1, const CFormPt &p2);
    void AddSymbol(const CFormPt &pt, const CString &name, unsigned item);
    int Count() const { return static_cast<int>(m_elements.size()); }
    const CFormElement &At(int i) const { return m_elements[static_cast<std::size_t>(i)]; }
    const std::vector<CFormElement> &Elements() const { return m_elements; }
    void Clear() { m_elements.clear(); }

private:
    std::vector<CFormElement> m_elements;
};

// The layout engine for one form: places each frame template below the previous one.
class CADHOST_API CFormLayout {
public:
    CFormLayout();
    virtual ~CFormLayout();

    // Drops the laid out result.
    virtual void Clear();
    // Drops the result and the form; takes form when one is given.
    virtual void Reset(const CFormDoc *form);
    // Takes a form to lay out every template of once.
    void SetForm(const CFormDoc &form);
    void SetOrigin(double x, double y);
    // Lays out the taken form; items in display state show their ids. Gives the element count.
    int Layout();
    void GetExtent(double &width, double &height) const;
    const CFormBuffer &Result() const { return m_result; }

    // Default drawing of a data item: the text the table gives, placed as it says.
    int DefaultAddItem(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item,
                       const CFormRepeatInfo *repeat) const;
    // The text of a data item; the base gives none (0).
    virtual int GetItemStr(CString &text, const CFormItem &item, const CFormRepeatInfo *repeat, double &x,
                           double &y, double &w, double &h, CDirection &dir, CHoriLocate &hori, CVertLocate &vert,
                           CStyle &style, CDecorate &deco, CColor &color, CFont &font, CLineType &lineType,
                           CPen &pen, CFace &face) const;

protected:
    // Places one row of a template at top left (x, y): lines and fixed texts directly, data items
    // through place.
    template <class PlaceItem>
    static void placeRow(const CFormTemplate &t, const CFormFrame *frame, double x, double y, CFormBuffer &buf,
                         PlaceItem place);

    CFormDoc m_form;
    bool m_hasForm = false;
    CFormPt m_origin;
    CFormBuffer m_result;
    double m_width = 0;
    double m_height = 0;
};

// Attribute names a table gives its ruled lines, fixed texts and item texts.
struct DrevoAttr {
    char szLine[64] = {};
    char szFixText[64] = {};
    char szItemText[64] = {};
};

// Attribute record of the host's attribute dialog.
struct VCadAttr {
    CString section;  // set by the dialog from the table's section
    int opened = 0;   // times the dialog was shown
};

// The table base: format slots, frames, the text protocol and drawing into CAD parts.
class CADHOST_API VTableBase : public CFormLayout {
public:
    enum { FormatSlots = 5 };

    explicit VTableBase(const CEnvironObj *env);
    ~VTableBase() override;
    VTableBase(const VTableBase &) = delete;
    VTableBase &operator=(const VTableBase &) = delete;

    const CEnvironObj *GetEnviron() const { return m_env; }
    // Reads a format file into a slot; false when it cannot be read (the slot is then empty).
    bool LoadFormat(int slot, const char *path);
    const CFormDoc &GetFormatDoc(int slot) const;

    // Frames: kind and rows (slot 0, user id 0); kind, slot and user id (one row); kind with
    // repeat repetitions of rows rows (slot 0); kind, slot, user id and rows.
    int AddFrame(int kind, int rows);
    int AddFrame(int kind, int slot, int userId);
    int AddRepeatFrame(int kind, int repeat, int rows);
    int AddFrameRows(int kind, int slot, int userId, int rows);
    int GetFrameCount() const { return static_cast<int>(m_frames.size()); }
    const CFormFrame *GetFrame(int i) const;

    // Drops the frames.
    virtual void ClearAll();
    // Draws a data item; the base draws the table's text (DefaultAddItem).
    virtual int AddItem(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item,
                        const CFormRepeatInfo *repeat) const;
    // Draws the table into new parts (one per frame, kind 4, children lines and texts) added to
    // out; with a rectangle at its top left corner and the scale, else at (x, y). 1 when any part
    // was made.
    virtual int GetData(VCdbBuff *out, VCadLayer *layers, const VRect &rect, const double &scale, int layer,
                        int flags);
    virtual int GetData(VCdbBuff *out, VCadLayer *layers, const double &x, const double &y, int layer);
    // Stores what a table keeps on a drawn part; the base stores nothing.
    virtual void CreateParts(VCdbParts *parts, const CFormFrame *first, const CFormFrame *second);
    virtual void InitAttr(DrevoAttr *attr);
    // The host's attribute dialog for the table's section; 1 when shown.
    virtual int OpenAttrDialog(CWnd *parent, VCadAttr *attr);
    virtual CString GetAttrSectionName() const;

    // Lays the frames out from (x, y), one buffer per frame.
    void LayoutFrames(std::vector<CFormBuffer> &perFrame, double x, double y, double scale) const;

private:
    const CEnvironObj *m_env;
    CFormDoc m_docs[FormatSlots];
    std::vector<CFormFrame> m_frames;
};
