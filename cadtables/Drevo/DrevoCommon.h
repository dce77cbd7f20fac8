// What the survey tables share: per-table settings, the construction and destruction steps
// (conditions, tables, format folder, profile), number-format flags and texts, sign texts, the
// text protocol's placement, tag data and the point-text operations.
#pragma once

#include "FormLayout.h"
#include "SurveyCalc.h"
#include "SurveyCond.h"
#include "SurveyDb.h"
#include "VCdb.h"

#include <initializer_list>
#include <memory>

namespace Drevo {

// Condition categories and items.
inline constexpr unsigned kJknDisplay = 0x20001;
inline constexpr unsigned kJknPoint = 0x30001;
inline constexpr unsigned kJknZah = 0x60001;
inline constexpr unsigned kJknSan = 0x70001;
inline constexpr int kSignMode = 16;     // (kJknDisplay) sign style of numbers
inline constexpr int kThousands = 224;   // (kJknDisplay) digit grouping
inline constexpr int kRoundXY = 17;      // (kJknPoint) displayed plane coordinates
inline constexpr int kRoundCalc = 18;    // (kJknPoint) coordinates before computing
inline constexpr int kRoundZ = 33;       // (kJknPoint) heights
inline constexpr int kRoundDist = 49;    // (kJknPoint) distances
inline constexpr int kRoundAngle = 97;   // (kJknPoint) angles

// A CP932 text from UTF-8 source text.
CString U(const char *utf8);

// One table's row of settings (UTF-8 texts).
struct TableSettings {
    const char *folder1;
    const char *folder2;
    const char *defaultFile;
    const char *key;
    const char *section;    // null: the base's default section
    const char *tag;
    const char *attrLabel;  // null: no attribute names
    const char *app;
};

extern const TableSettings kConvSettings, kInsySettings, kKkIfSettings, kMenSettings, kPtIfSettings, kTatSettings,
    kZahSettings, kInsSettings;
// The area computation table's five methods.
extern const TableSettings kQskSettings[5];

// The format folder of a table: the environment's format root, then the two sub-folders.
CString FormatFolder(const CEnvironObj *env, const TableSettings &s);
// The remembered format path: the stored profile value's file name in the folder, else the
// table's default file there.
CString ProfilePath(const CEnvironObj *env, const TableSettings &s, const CString &section);
void WriteProfilePath(const CEnvironObj *env, const TableSettings &s, const CString &section, const CString &path);

// Takes a caller's conditions into a table's private copy (steps: 1 the first preparation only,
// 2 both).
void TakeConditions(CJknMan &own, const CJknMan *caller, int steps);
unsigned GetNumFormatFlags(const CJknMan &jkn);
unsigned GetAngleFormatFlags(const CJknMan &jkn, const Tolvanek *survey);
// Inserts digit group separators (flag 0x8000, only with a point) and gives part 0 the whole
// text, 1 the part before the point, 2 the part from the point on. Texts are cut to 135 bytes.
void FormatNumStr(const char *text, CString &out, int part, unsigned flags);
// Sign text of a parcel with the survey-CAD conditions; nothing for parcel 0, an unknown parcel
// or without conditions.
void GetFugoStr(int parcel, CString &out, const LandDB *land, const Tolvanek *survey);
// Sets the placement from an item-text result byte; 0 for 255 (no text), else 1.
int ApplyResult(unsigned char result, CHoriLocate &hori, CVertLocate &vert);
// The three attribute names of a label.
void FillAttr(DrevoAttr *attr, const char *label);
// Stores ints under a tag.
void StoreInts(VCdbParts *parts, const char *tag, std::initializer_list<int> values);
// Reads the int at index of a tag's data; false when the tag or the value is missing.
bool ReadInt(const VCdbParts *parts, const char *tag, int index, int &value);
// Asks for a format in the folder of path; the chosen full path, or "" when none was chosen.
CString ChooseFormat(CWnd *parent, const CString &path);
// Maps a parcel information item to its parcel item code (0: none).
unsigned MapParcelItemCode(unsigned item);

// The members every table reading points keeps, built in the common construction order.
struct TableCore {
    TableCore(const CEnvironObj *env, const TableSettings &settings);
    ZahyoDB *Zahyo() const { return dbs.GetZahyoDB(); }
    LandDB *Land() const { return dbs.GetLandDB(); }
    const ZahyoRec *Rec(int point) const;
    // Takes the caller's conditions (steps as TakeConditions) and derives the number flags.
    void TakeJkn(const CJknMan *caller, int steps);
    // Reads the remembered format path from the profile, or writes it back.
    void LoadPath();
    void SavePath() const;

    const CEnvironObj *env;
    const TableSettings *settings;
    CString section;
    CJknMan jkn;
    unsigned numFlags = 0;
    SurveyDbSet dbs;
    Zenvoda mark;
    KuiTable attr;
    KuiTable stake;
    CString folder;
    CString path;
};

// The survey conditions of a coordinate group; null without a group.
std::unique_ptr<Tolvanek> FillSurvey(VCdbGrp *group);

// The point-text operations of the coordinate tables (result bytes of the text protocol).
class PointText {
public:
    PointText(const TableCore &core, const Tolvanek *survey) : m_core(core), m_survey(survey) {}
    unsigned char GetZahyoName(int point, CString &text, int asName) const;
    unsigned char GetZahyoStr(int point, CString &text, int part) const;
    unsigned char GetDistAngleStr(int from, int to, CString &text, int direction) const;
    unsigned char GetInAngleStr(int a, int b, int c, CString &text) const;
    unsigned char GetSheetStr(int point, CString &text) const;
    // Mark (0x..23), attribute (0x..24) and stake (0x..25) texts with the full item id.
    unsigned char GetKuiStr(unsigned item, int point, CString &text) const;
    // Draws 0x..23-0x..25 for a known point; 0 when nothing was drawn.
    int DrawKui(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item, int point) const;
    // The common point items (low 16 bits 0xA001-0xA025 rebased): number, name, coordinates,
    // height, mark, attribute and stake; 255 for others.
    unsigned char PointItem(unsigned item, unsigned base, int point, CString &text) const;

private:
    const TableCore &m_core;
    const Tolvanek *m_survey;
};

} // namespace Drevo
