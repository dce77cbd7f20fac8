/*
 * Implements what the survey tables share: the settings rows, format-folder and profile paths,
 * condition takeover with the number flags derived from it, number and sign texts, placement from
 * a result byte, tag data, item-code mapping and point texts. A table builds a TableCore, which
 * opens its attribute, stake and mark tables and fixes its format folder. TakeJkn must run before
 * any point text, since numFlags and every rounding come from the conditions it copies. LoadPath
 * and SavePath read and write the remembered format path in the environment's profile under the
 * table's section.
 */
#include "DrevoCommon.h"

#include "CadText.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Drevo {

namespace {
constexpr const char *kSurveyApp = "測量CADCMD";
constexpr const char *kBuildingApp = "建物CADCMD";
} // namespace

// Fields in order: folder1, folder2, default file, profile key, section, tag, attribute label, app
// name.
const TableSettings kConvSettings{"CADZH", "CONV", "CONV01.@QV", "座標変換表", "座標変換表", "SVC 座標変換表", "座標変換表", kSurveyApp};
const TableSettings kInsySettings{"CADZH", "INSYO", "INSYO01.@QV", "引照点表(基準点複数)", "座標リスト", "SVC 引照点表(複数)", "引照点表", kSurveyApp};
const TableSettings kKkIfSettings{"CADKK", "INFO", "INFO01.@QV", "区画情報表", "区画情報表", "SVC 区画情報表", "区画情報表", kSurveyApp};
// The area list passes a null section and attribute label, so TableCore keeps an empty section and
// it gets no attribute names.
const TableSettings kMenSettings{"CADQS", "LST", "LST01.@QV", "面積一覧表", nullptr, "SVC 面積一覧表", nullptr, kSurveyApp};
const TableSettings kPtIfSettings{"CADPT", "INFO", "INFO01.@QV", "点情報表", "点情報表", "SVC 点情報表", "点情報表", kSurveyApp};
const TableSettings kTatSettings{"TATE", "QSK", "QSK01.@QV", "建物求積表", "建物求積表", "TTC 建物求積表", "建物求積表", kBuildingApp};
const TableSettings kZahSettings{"CADZH", "ZAH", "ZAH01.@QV", "座標リスト", "座標リスト", "SVC 座標表", "座標リスト", kSurveyApp};
const TableSettings kInsSettings{"CADZH", "INS", "INS01.@QV", "引照点表", "座標リスト", "SVC 引照点表", "引照点表", kSurveyApp};
// Indexed by method. All five share folder1, section, tag and label, and differ in sub-folder,
// default file and key.
const TableSettings kQskSettings[5] = {
    {"CADQS", "ZAH", "ZAH01.@QV", "座標法", "求積表", "SVC 求積表", "求積表", kSurveyApp},
    {"CADQS", "BAI", "BAI01.@QV", "倍横距法", "求積表", "SVC 求積表", "求積表", kSurveyApp},
    {"CADQS", "KEI", "KEI01.@QV", "経緯距法", "求積表", "SVC 求積表", "求積表", kSurveyApp},
    {"CADQS", "SAN", "SAN01.@QV", "三斜法", "求積表", "SVC 求積表", "求積表", kSurveyApp},
    {"CADQS", "HER", "HER01.@QV", "ヘロン法", "求積表", "SVC 求積表", "求積表", kSurveyApp},
};

CString U(const char *utf8)
{
    // A null pointer becomes an empty text.
    return CString::FromUtf8(utf8 ? utf8 : "");
}

CString FormatFolder(const CEnvironObj *env, const TableSettings &s)
{
    // Without an environment the root is empty.
    CString root = env ? env->GetFolder(CADENV_FORMAT_ROOT) : CString();
    return CEnvironObj::JoinPath(CEnvironObj::JoinPath(root, U(s.folder1)), U(s.folder2));
}

CString ProfilePath(const CEnvironObj *env, const TableSettings &s, const CString &section)
{
    CString folder = FormatFolder(env, s);
    CString stored;
    // Only the file name of the stored value is used, so the path always lands in this table's
    // format folder. An absent, empty or name-less value falls back to the default file.
    if (env && env->GetProfile(U(s.app), section, U(s.key), stored) && !stored.IsEmpty()) {
        CString name = CEnvironObj::FileNamePart(stored);
        if (!name.IsEmpty())
            return CEnvironObj::JoinPath(folder, name);
    }
    return CEnvironObj::JoinPath(folder, U(s.defaultFile));
}

void WriteProfilePath(const CEnvironObj *env, const TableSettings &s, const CString &section, const CString &path)
{
    // The host's profile belongs to the environment; writing it is what the host lets a table do.
    if (env)
        const_cast<CEnvironObj *>(env)->WriteProfile(U(s.app), section, U(s.key), path);
}

void TakeConditions(CJknMan &own, const CJknMan *caller, int steps)
{
    // Sign style and grouping are requested first because GetNumFormatFlags reads both.
    own.Request(kJknDisplay, kSignMode);
    own.Request(kJknDisplay, kThousands);
    if (caller)
        own.CopyFrom(*caller);
    own.PrepareTable();
    // Rounding is prepared only when steps is 2 or more.
    if (steps >= 2)
        own.PrepareRounding();
}

unsigned GetNumFormatFlags(const CJknMan &jkn)
{
    int sign = jkn.GetInt(kJknDisplay, kSignMode);
    // Sign mode 0 gives 0x40000000, 1 gives 0x60000000 and any other value gives 0x20000000;
    // grouping 1 adds 0x8000. For example, sign 1 with grouping gives 0x60008000.
    unsigned flags = sign == 0 ? 0x40000000u : sign == 1 ? 0x60000000u : 0x20000000u;
    if (jkn.GetInt(kJknDisplay, kThousands) == 1)
        flags |= 0x8000;
    return flags;
}

unsigned GetAngleFormatFlags(const CJknMan &jkn, const Tolvanek *survey)
{
    // Without survey conditions, or with angle mode 0, the number flags are used. Otherwise mode 1
    // gives 0, 3 gives 0x40000000, 4 gives 0x60000000 and others give 0x20000000, with grouping
    // added as for numbers.
    if (!survey || survey->GetAngleMode() == 0)
        return GetNumFormatFlags(jkn);
    int mode = survey->GetAngleMode();
    unsigned flags = mode == 1 ? 0u : mode == 3 ? 0x40000000u : mode == 4 ? 0x60000000u : 0x20000000u;
    if (jkn.GetInt(kJknDisplay, kThousands) == 1)
        flags |= 0x8000;
    return flags;
}

void FormatNumStr(const char *text, CString &out, int part, unsigned flags)
{
    if (!text || !*text)
        return;
    // At most 135 bytes are read, even when no terminator comes first.
    std::string s(text, strnlen(text, 135));
    std::size_t point = s.find('.');
    // Commas go in from right to left, so each insertion leaves the positions to its left valid,
    // and a non-digit such as a sign stops the walk. Tracing "1234567.89": commas go in at 4 then
    // 1, giving "1,234,567.89". With "-123.4", the walk stops at the sign.
    if ((flags & 0x8000) && point != std::string::npos) {
        auto digit = [&s](std::size_t i) { return std::isdigit(static_cast<unsigned char>(s[i])) != 0; };
        for (std::size_t p = point; p > 3;) {
            p -= 3;
            if (!digit(p) || !digit(p - 1))
                break;
            s.insert(p, 1, ',');
        }
        // The point moved with the commas, so it is searched again before splitting.
        point = s.find('.');
    }
    // Without a point, part 1 keeps the whole text and part 2 gives an empty one. Any part other
    // than 1 or 2 keeps the whole text.
    if (part == 1)
        s = point == std::string::npos ? s : s.substr(0, point);
    else if (part == 2)
        s = point == std::string::npos ? std::string() : s.substr(point);
    out = CString(s);
}

void GetFugoStr(int parcel, CString &out, const LandDB *land, const Tolvanek *survey)
{
    // Out is left as it was on every early return.
    if (parcel == 0 || !land || !survey)
        return;
    const unsigned char *rec = land->GetRecord(parcel);
    if (!rec)
        return;
    // The first record byte is the kind. Kinds 0-19 and 100-119 pick a table and an index within
    // it, kinds 20-49 pick tables 2-4 with index 0, and any other kind leaves table -1, so the
    // sign kind is 0.
    int kind = rec[0];
    int table = -1, index = 0;
    if (kind <= 9)
        table = 0, index = kind;
    else if (kind <= 19)
        table = 1, index = kind - 10;
    else if (kind <= 29)
        table = 2;
    else if (kind <= 39)
        table = 3;
    else if (kind <= 49)
        table = 4;
    else if (kind >= 100 && kind <= 109)
        table = 5, index = kind - 100;
    else if (kind >= 110 && kind <= 119)
        table = 6, index = kind - 110;
    int signKind = table < 0 ? 0 : survey->GetSignKind(table, index);
    // Bytes 26-27 form a little-endian code one above the sign index, so codes 0 and 1 both give
    // sign 0.
    int code = rec[26] | (rec[27] << 8);
    out = CadSignText(code ? code - 1 : 0, signKind);
}

int ApplyResult(unsigned char result, CHoriLocate &hori, CVertLocate &vert)
{
    // 255 means no text, and the placement is left untouched.
    if (result == 255)
        return 0;
    // The low nibble is horizontal and the high nibble is vertical. A nibble above 3 leaves that
    // axis unchanged; for example, 0x12 sets horizontal 2 and vertical 1.
    int h = result & 0x0F;
    int v = (result >> 4) & 0x0F;
    if (h <= 3)
        hori.Set(h);
    if (v <= 3)
        vert.Set(v);
    return 1;
}

void FillAttr(DrevoAttr *attr, const char *label)
{
    if (!attr || !label)
        return;
    // Each name is the label plus a suffix, cut by FitBytes to 63 bytes so the 64-byte field
    // always ends in a terminator.
    auto put = [label](char (&field)[64], const char *suffix) {
        std::string s = U(label).str() + U(suffix).str();
        std::size_t n = CadText::FitBytes(s, sizeof field - 1);
        std::memcpy(field, s.data(), n);
        field[n] = 0;
    };
    put(attr->szLine, "罫線");
    put(attr->szFixText, "固定文字");
    put(attr->szItemText, "項目文字");
}

void StoreInts(VCdbParts *parts, const char *tag, std::initializer_list<int> values)
{
    if (!parts)
        return;
    std::vector<int> data(values);
    // The size is given in bytes, not in ints.
    parts->SetNamedData(U(tag), data.data(), static_cast<int>(data.size() * sizeof(int)));
}

bool ReadInt(const VCdbParts *parts, const char *tag, int index, int &value)
{
    if (!parts || index < 0)
        return false;
    int size = 0;
    const void *data = parts->GetNamedData(U(tag), &size);
    // The data must hold index+1 ints; with 4-byte ints, index 2 needs 12 bytes. memcpy reads the
    // value without needing int alignment in the stored bytes.
    if (!data || size < static_cast<int>((index + 1) * sizeof(int)))
        return false;
    std::memcpy(&value, static_cast<const char *>(data) + index * sizeof(int), sizeof(int));
    return true;
}

CString ChooseFormat(CWnd *parent, const CString &path)
{
    CString folder = CEnvironObj::FolderPart(path);
    CString chosen = CadChooseFormatFile(parent, folder, CEnvironObj::FileNamePart(path));
    if (chosen.IsEmpty())
        return CString();
    // Only the file name counts: the format stays in its table's folder.
    return CEnvironObj::JoinPath(folder, CEnvironObj::FileNamePart(chosen));
}

unsigned MapParcelItemCode(unsigned item)
{
    struct Map {
        unsigned from, to;
    };
    // Full-code matches are tried first, keeping the high 16 bits. For example, 0x3028C3 gives
    // 0x300000 | 0x1022 = 0x301022.
    static const Map whole[] = {
        {0x11011, 0x202},    {0x21011, 0x203},    {0x31011, 0x204},    {0x101011, 0x205},   {0x111011, 0x206},
        {0x121011, 0x207},   {0x131011, 0x208},   {0x141011, 0x209},   {0x301013, 0x1032},  {0x301015, 0x1042},
        {0x3028C3, 0x1022},  {0x3029CB, 0x1023},  {0x3029CC, 0x1024},  {0x3029CD, 0x1025},  {0x302AD6, 0x1042},
        {0x302B08, 0x1021},  {0x431013, 0x2032},  {0x431015, 0x2042},  {0x4328C3, 0x2022},  {0x4329CB, 0x2023},
        {0x4329CC, 0x2024},  {0x4329CD, 0x2025},  {0x432AD6, 0x2042},  {0x432B08, 0x2021},
    };
    static const Map low[] = {
        {0x1010, 0x101}, {0x1011, 0x201}, {0x1012, 0x31}, {0x1013, 0x32}, {0x1014, 0x41}, {0x1015, 0x42},
        {0x28C3, 0x22},  {0x29CB, 0x23},  {0x29CC, 0x24}, {0x29CD, 0x25}, {0x2AD6, 0x42}, {0x2B08, 0x21},
        {0xA001, 5},     {0xA002, 6},     {0xA003, 0x12}, {0xA004, 0x11},
    };
    const unsigned high = item & 0xFFFF0000u;
    for (const Map &m : whole)
        if (m.from == item)
            return high | m.to;
    // Next comes the low 16 bits alone. For example, 0x21013 is not a full-code match and maps
    // through 0x1013 to 0x20032.
    const unsigned id = item & 0xFFFF;
    for (const Map &m : low)
        if (m.from == id)
            return high | m.to;
    // These ranges map linearly: 0x1022 gives 0x303, 0x1031 gives 0x312 and 0x1044 gives 0x325.
    if (id >= 0x1020 && id <= 0x1024)
        return high | (0x301 + id - 0x1020);
    if (id >= 0x1030 && id <= 0x1034)
        return high | (0x311 + id - 0x1030);
    if (id >= 0x1040 && id <= 0x1044)
        return high | (0x321 + id - 0x1040);
    // The number, name and value of the same nn all map to 0x400+nn; for example, 0xA105, 0xA205
    // and 0xA305 each give 0x405, as UserItemText reads them.
    for (unsigned base : {0xA100u, 0xA200u, 0xA300u})
        if (id >= base + 1 && id <= base + 0x32)
            return high | (0x400 + id - base);
    // 0 means no mapping matched.
    return 0;
}

TableCore::TableCore(const CEnvironObj *e, const TableSettings &s) : env(e), settings(&s), dbs(e)
{
    section = s.section ? U(s.section) : CString();
    attr.Open(env, 0);
    stake.Open(env, 1);
    mark.Open(env);
    folder = FormatFolder(env, s);
}

void TableCore::TakeJkn(const CJknMan *caller, int steps)
{
    TakeConditions(jkn, caller, steps);
    // numFlags is a snapshot, so conditions changed later through jkn need another TakeJkn.
    numFlags = GetNumFormatFlags(jkn);
}

void TableCore::LoadPath()
{
    path = ProfilePath(env, *settings, section);
}

void TableCore::SavePath() const
{
    WriteProfilePath(env, *settings, section, path);
}

std::unique_ptr<Tolvanek> FillSurvey(VCdbGrp *group)
{
    if (!group)
        return nullptr;
    auto survey = std::make_unique<Tolvanek>();
    survey->Fill(group);
    return survey;
}

const ZahyoRec *TableCore::Rec(int point) const
{
    const ZahyoDB *db = Zahyo();
    return db ? db->Get(point) : nullptr;
}

unsigned char PointText::GetZahyoName(int point, CString &text, int asName) const
{
    // With asName 1 the result is the stored name (result 1), or 255 when there is none. With
    // asName 0 it is the number (result 2), except that point 0 gives 255; any other asName also
    // gives 255.
    if (asName == 1) {
        CString name;
        const ZahyoDB *db = m_core.Zahyo();
        if (db && db->GetName(point, name)) {
            text.Format("%s", name.GetString());
            return 1;
        }
        return 255;
    }
    if (asName == 0 && point != 0) {
        text.Format("%d", point);
        return 2;
    }
    return 255;
}

unsigned char PointText::GetZahyoStr(int point, CString &text, int part) const
{
    const ZahyoDB *db = m_core.Zahyo();
    double x = 0, y = 0, z = 0;
    // The has bits set each value's valid flag: x and y share HasXY and z uses HasZ. Without a
    // database, all three are marked invalid.
    int has = db ? db->GetXYZ(point, x, y, z) : 0;
    const CJknMan &j = m_core.jkn;
    switch (part) {
    case 0:
        return CadItemText::Number(0xA010, text, m_core.numFlags, x, j.GetRound(kJknPoint, kRoundXY),
                                   (has & ZahyoDB::HasXY) ? 1 : 0);
    case 1:
        return CadItemText::Number(0xA011, text, m_core.numFlags, y, j.GetRound(kJknPoint, kRoundXY),
                                   (has & ZahyoDB::HasXY) ? 1 : 0);
    case 2:
        return CadItemText::Number(0xA012, text, m_core.numFlags, z, j.GetRound(kJknPoint, kRoundZ),
                                   (has & ZahyoDB::HasZ) ? 1 : 0);
    default:
        return 255;
    }
}

namespace {

bool roundedXY(const TableCore &core, int point, double &x, double &y)
{
    const ZahyoDB *db = core.Zahyo();
    double z = 0;
    // A missing point or a point without plane coordinates makes every caller return 255.
    if (!db || !(db->GetXYZ(point, x, y, z) & ZahyoDB::HasXY))
        return false;
    CRound r = core.jkn.GetRound(kJknPoint, kRoundCalc);
    x = r.Round(x);
    y = r.Round(y);
    return true;
}

CRound angleRound(const CJknMan &jkn)
{
    CRound r = jkn.GetRound(kJknPoint, kRoundAngle);
    r.SetAngle(true);
    return r;
}

} // namespace

unsigned char PointText::GetDistAngleStr(int from, int to, CString &text, int direction) const
{
    double x1, y1, x2, y2;
    if (!roundedXY(m_core, from, x1, y1) || !roundedXY(m_core, to, x2, y2))
        return 255;
    // Direction 1 gives the direction with angle flags and angle rounding. Any other value gives
    // the distance with number flags and distance rounding.
    if (direction == 1)
        return CadItemText::Number(0, text, GetAngleFormatFlags(m_core.jkn, m_survey),
                                   CadCalc::Direction(x1, y1, x2, y2), angleRound(m_core.jkn), 1);
    return CadItemText::Number(0, text, m_core.numFlags, CadCalc::Distance(x1, y1, x2, y2),
                               m_core.jkn.GetRound(kJknPoint, kRoundDist), 1);
}

unsigned char PointText::GetInAngleStr(int a, int b, int c, CString &text) const
{
    double ax, ay, bx, by, cx, cy;
    if (!roundedXY(m_core, a, ax, ay) || !roundedXY(m_core, b, bx, by) || !roundedXY(m_core, c, cx, cy))
        return 255;
    return CadItemText::Number(0, text, GetAngleFormatFlags(m_core.jkn, m_survey),
                               CadCalc::Angle3(ax, ay, bx, by, cx, cy), angleRound(m_core.jkn), 1);
}

unsigned char PointText::GetSheetStr(int point, CString &text) const
{
    const ZahyoDB *db = m_core.Zahyo();
    double a = 0, b = 0, z = 0;
    if (!db || !(db->GetXYZ(point, a, b, z) & ZahyoDB::HasXY))
        return 255;
    // Worked example: a=50,000,000 and b=-45,000,000 give col 1.25 and row -1.5, so the column
    // index is trunc(5.25)=5 ('F'), the row index is trunc(8.5)=8 ('L'), and the text is "LF".
    double col = a / 40000000.0;
    double row = b / 30000000.0;
    // The negated comparisons also reject NaN. In range, col+4 lies strictly within 0..8 and
    // row+10 within 0..20, so the truncated indexes stay inside the letter strings.
    if (!(std::fabs(col) < 4) || !(std::fabs(row) < 10))
        return 255;
    static const char rows[] = "TSRQPONMLKJIHGFEDCBA";
    static const char cols[] = "ABCDEFGH";
    char buf[3] = {rows[static_cast<int>(std::trunc(row + 10))], cols[static_cast<int>(std::trunc(col + 4))], 0};
    text = CString(buf);
    return 2;
}

unsigned char PointText::GetKuiStr(unsigned item, int point, CString &text) const
{
    const ZahyoRec *rec = m_core.Rec(point);
    // Only the low byte selects the table; the full item goes on to the text call, with a null
    // record for an unknown point.
    switch (item & 0xFF) {
    case 0x23:
        return CadItemText::Mark(item, text, m_core.numFlags, &m_core.mark, rec);
    case 0x24:
        return CadItemText::Kui(item, text, m_core.numFlags, &m_core.attr, rec);
    case 0x25:
        return CadItemText::Kui(item, text, m_core.numFlags, &m_core.stake, rec);
    default:
        return 255;
    }
}

int PointText::DrawKui(CFormBuffer &buf, const CFormPt &pt, const CFormItem &item, int point) const
{
    const ZahyoRec *rec = m_core.Rec(point);
    // An unknown point draws nothing, unlike GetKuiStr, which passes the null record on.
    if (!rec)
        return 0;
    switch (item.id & 0xFF) {
    case 0x23:
        return CadItemDraw::Mark(buf, pt, item, rec, &m_core.mark);
    case 0x24:
        return CadItemDraw::Kui(buf, pt, item, rec, &m_core.attr);
    case 0x25:
        return CadItemDraw::Kui(buf, pt, item, rec, &m_core.stake);
    default:
        return 0;
    }
}

unsigned char PointText::PointItem(unsigned item, unsigned base, int point, CString &text) const
{
    // The low 16 bits minus base select the item. With base 0xA000, 0xA010 gives x and 0xA023
    // gives the mark. A low part below base wraps around as unsigned and falls to 255.
    switch ((item & 0xFFFF) - base) {
    case 0x01:
        return GetZahyoName(point, text, 0);
    case 0x02:
        return GetZahyoName(point, text, 1);
    case 0x10:
        return GetZahyoStr(point, text, 0);
    case 0x11:
        return GetZahyoStr(point, text, 1);
    case 0x12:
        return GetZahyoStr(point, text, 2);
    case 0x23:
    case 0x24:
    case 0x25:
        return GetKuiStr(item, point, text);
    default:
        return 255;
    }
}

} // namespace Drevo
