/*
 * Implements the in-memory job data: points of ZahyoDB looked up by point number, and parcels of
 * LandDB held by position, each with a fixed-size byte record. CEnvironObj owns the point, parcel
 * and shape databases together with folder, profile, table and mark maps. LoadJob fills all of
 * these from a sectioned comma-separated text file. KuiTable and Zenvoda take their entries from
 * an environment through Open, so they must be opened after the job is loaded. VTTMen packs a face
 * into a byte record that VShapeDB keeps by 0-based index, and KkUserFile reads one name per line.
 */
#include "SurveyDb.h"

#include <cstring>
#include <fstream>
#include <sstream>

const ZahyoRec *ZahyoDB::Get(int point) const
{
    // Point number 0 always gives null, so it stands for "no point" even if a record numbered 0
    // was added.
    auto it = m_points.find(point);
    return point == 0 || it == m_points.end() ? nullptr : &it->second;
}

bool ZahyoDB::GetName(int point, CString &name) const
{
    const ZahyoRec *r = Get(point);
    // A point with an empty name counts as having none.
    if (!r || r->name.IsEmpty())
        return false;
    name = r->name;
    return true;
}

int ZahyoDB::GetXYZ(int point, double &x, double &y, double &z) const
{
    const ZahyoRec *r = Get(point);
    // An unknown point gives 0 and leaves x, y and z untouched; for a known point all three are
    // written whatever the flag bits say, so callers must test HasXY and HasZ.
    if (!r)
        return 0;
    x = r->x;
    y = r->y;
    z = r->z;
    return (r->hasXY ? HasXY : 0) | (r->hasZ ? HasZ : 0);
}

LandDB::Parcel LandDB::Make(const CString &name, int kind, int flags, int signCode, int signBase,
                            const char *recorded, int reference, bool triangle, std::vector<int> points)
{
    // Record layout: byte 0 kind, byte 1 flags, bytes 26-27 and 28-29 the sign code and sign base
    // cut to 16 bits, bytes from 30 the recorded text, bytes 47-50 the reference, all copied in
    // host byte order.
    Parcel p;
    p.name = name;
    p.triangle = triangle;
    p.points = std::move(points);
    p.record[0] = static_cast<unsigned char>(kind);
    p.record[1] = static_cast<unsigned char>(flags);
    auto u16 = static_cast<unsigned short>(signCode);
    std::memcpy(p.record + 26, &u16, 2);
    u16 = static_cast<unsigned short>(signBase);
    std::memcpy(p.record + 28, &u16, 2);
    if (recorded)
        std::strncpy(reinterpret_cast<char *>(p.record + 30), recorded, TextSize - 1);
    std::memcpy(p.record + 47, &reference, 4);
    return p;
}

int LandDB::Add(const Parcel &parcel)
{
    m_parcels.push_back(parcel);
    // The last byte of the text field is forced to 0 on each added parcel, so the recorded text
    // stays terminated. The returned count is the new parcel's 1-based number.
    m_parcels.back().record[30 + TextSize - 1] = 0;
    return GetCount();
}

const LandDB::Parcel *LandDB::find(int parcel) const
{
    // Parcels are numbered from 1 in the order they were added; 0, negative or past-the-end
    // numbers give null.
    if (parcel < 1 || parcel > GetCount())
        return nullptr;
    return &m_parcels[static_cast<std::size_t>(parcel - 1)];
}

const unsigned char *LandDB::GetRecord(int parcel) const
{
    const Parcel *p = find(parcel);
    return p ? p->record : nullptr;
}

bool LandDB::GetName(int parcel, CString &name) const
{
    const Parcel *p = find(parcel);
    if (!p || p->name.IsEmpty())
        return false;
    name = p->name;
    return true;
}

bool LandDB::IsTriangle(int parcel) const
{
    const Parcel *p = find(parcel);
    return p && p->triangle;
}

const std::vector<int> *LandDB::GetPoints(int parcel) const
{
    const Parcel *p = find(parcel);
    return p ? &p->points : nullptr;
}

bool LandDB::GetUserValue(int parcel, int item, CString &value) const
{
    const Parcel *p = find(parcel);
    if (!p)
        return false;
    auto it = p->userValues.find(item);
    if (it == p->userValues.end())
        return false;
    value = it->second;
    return true;
}

void LandDB::SetUserValue(int parcel, int item, const CString &value)
{
    // A value for an unknown parcel number is dropped without notice.
    if (parcel >= 1 && parcel <= GetCount())
        m_parcels[static_cast<std::size_t>(parcel - 1)].userValues[item] = value;
}

bool LandDB::GetUserName(int item, CString &name) const
{
    auto it = m_userNames.find(item);
    if (it == m_userNames.end())
        return false;
    name = it->second;
    return true;
}

CEnvironObj::CEnvironObj()
    : m_zahyo(std::make_unique<ZahyoDB>()), m_land(std::make_unique<LandDB>()), m_shape(std::make_unique<VShapeDB>())
{
}

CEnvironObj::~CEnvironObj() = default;

CString CEnvironObj::GetFolder(unsigned code) const
{
    auto it = m_folders.find(code);
    return it == m_folders.end() ? CString() : it->second;
}

CString CEnvironObj::JoinPath(const CString &folder, const CString &name)
{
    // Trailing separators of the folder are removed except for a single character, so "C:\jobs\"
    // joined with "a.txt" gives "C:\jobs/a.txt".
    if (folder.IsEmpty())
        return name;
    std::string f = folder.str();
    while (f.size() > 1 && (f.back() == '/' || f.back() == '\\'))
        f.pop_back();
    return CString(f + "/" + name.str());
}

namespace {

// Position of the last separator, on a character boundary (a CP932 trail byte may be "\\").
std::size_t lastSeparator(const std::string &s)
{
    std::size_t last = std::string::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // A CP932 lead byte skips the byte after it, so a trail byte equal to the backslash code
        // is not taken for a separator.
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
            ++i;
            continue;
        }
        if (c == '/' || c == '\\')
            last = i;
    }
    return last;
}

} // namespace

CString CEnvironObj::FileNamePart(const CString &path)
{
    std::size_t p = lastSeparator(path.str());
    // Without a separator the whole path is the file name, and FolderPart below gives an empty
    // text.
    return p == std::string::npos ? path : CString(path.str().substr(p + 1));
}

CString CEnvironObj::FolderPart(const CString &path)
{
    std::size_t p = lastSeparator(path.str());
    return p == std::string::npos ? CString() : CString(path.str().substr(0, p));
}

bool CEnvironObj::GetProfile(const char *app, const char *section, const char *key, CString &value) const
{
    // Null arguments read as empty strings, so a null and an empty key reach the same profile
    // entry.
    auto it = m_profile.find({app ? app : "", section ? section : "", key ? key : ""});
    if (it == m_profile.end())
        return false;
    value = it->second;
    return true;
}

void CEnvironObj::WriteProfile(const char *app, const char *section, const char *key, const CString &value)
{
    m_profile[{app ? app : "", section ? section : "", key ? key : ""}] = value;
}

const std::map<int, CString> &CEnvironObj::KuiEntries(int code) const
{
    // An unknown code returns a static empty map, so the returned reference stays valid after the
    // call.
    static const std::map<int, CString> none;
    auto it = m_kui.find(code);
    return it == m_kui.end() ? none : it->second;
}

namespace {

std::vector<std::string> splitFields(const std::string &line, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(line);
    while (std::getline(in, cur, sep))
        out.push_back(cur);
    // getline drops a trailing empty field, so one is added back: "a,b," gives three fields, "a",
    // "b" and "". An empty line gives no fields.
    if (!line.empty() && line.back() == sep)
        out.emplace_back();
    return out;
}

bool parseDouble(const std::string &s, double &v)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    v = std::strtod(s.c_str(), &end);
    // The whole string must be a number: "1.5x" and "" fail. v is still written on failure.
    return end && *end == 0;
}

int toInt(const std::string &s)
{
    // strtol stops at the first non-digit, so "" and "abc" read as 0 and "12a" reads as 12.
    return s.empty() ? 0 : static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
}

} // namespace

bool CEnvironObj::LoadJob(const char *path)
{
    // A file that cannot be opened returns false and leaves the loaded job as it was.
    std::ifstream in(path ? path : "");
    if (!in)
        return false;
    auto zahyo = std::make_unique<ZahyoDB>();
    auto land = std::make_unique<LandDB>();
    auto shape = std::make_unique<VShapeDB>();
    std::map<int, std::map<int, CString>> kui;
    std::map<int, CString> marks;
    std::string section, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // The whole line is the section name, so a header with trailing text matches no section
        // and its lines are skipped, as are lines before the first header.
        if (line[0] == '[') {
            section = line;
            continue;
        }
        std::vector<std::string> f = splitFields(line, ',');
        auto field = [&f](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
        if (section == "[points]") {
            // number,name,x,y,z,attr,stake,mark (empty x or z: none)
            ZahyoRec r;
            r.number = toInt(field(0));
            r.name = CString::FromUtf8(field(1));
            // hasXY is set only when both coordinates parse; an empty or bad field marks the point
            // as having no plane coordinates.
            r.hasXY = parseDouble(field(2), r.x) && parseDouble(field(3), r.y);
            r.hasZ = parseDouble(field(4), r.z);
            r.attr = toInt(field(5));
            r.stake = toInt(field(6));
            r.mark = toInt(field(7));
            zahyo->Add(r);
        } else if (section == "[parcels]") {
            // name,kind,flags,signcode,signbase,recorded,reference,triangle,points (space separated)
            std::vector<int> pts;
            std::istringstream ps(field(8));
            int p;
            // Reading stops at the first token that is not an integer, so later point numbers on
            // the line are dropped.
            while (ps >> p)
                pts.push_back(p);
            land->Add(LandDB::Make(CString::FromUtf8(field(0)), toInt(field(1)), toInt(field(2)), toInt(field(3)),
                                   toInt(field(4)), field(5).c_str(), toInt(field(6)), toInt(field(7)) != 0,
                                   std::move(pts)));
        } else if (section == "[useritems]") {
            land->SetUserName(toInt(field(0)), CString::FromUtf8(field(1)));
        } else if (section == "[uservalues]") {
            // parcel,item,value
            land->SetUserValue(toInt(field(0)), toInt(field(1)), CString::FromUtf8(field(2)));
        } else if (section == "[attributes]" || section == "[stakes]") {
            // Attributes go to table code 0 and stakes to code 1, the codes KuiTable::Open is
            // given.
            kui[section == "[attributes]" ? 0 : 1][toInt(field(0))] = CString::FromUtf8(field(1));
        } else if (section == "[marks]") {
            marks[toInt(field(0))] = CString::FromUtf8(field(1));
        } else if (section == "[faces]") {
            // Face values that do not parse stay 0.
            double a = 0, b = 0, c = 0;
            parseDouble(field(2), a);
            parseDouble(field(3), b);
            parseDouble(field(4), c);
            shape->Add(VTTMen::Make(toInt(field(0)), toInt(field(1)), a, b, c, toInt(field(5))));
        }
    }
    // The new data replaces the old only after the whole file has been read.
    m_zahyo = std::move(zahyo);
    m_land = std::move(land);
    m_shape = std::move(shape);
    m_kui = std::move(kui);
    m_marks = std::move(marks);
    return true;
}

bool KuiTable::Open(const CEnvironObj *env, int code)
{
    m_code = code;
    // The code is set and the entries are cleared before the null check, so a failed open leaves
    // an empty table.
    m_entries.clear();
    if (!env)
        return false;
    m_entries = env->KuiEntries(code);
    return true;
}

bool KuiTable::GetText(int entry, CString &text) const
{
    auto it = m_entries.find(entry);
    // Entry 0 always reads as no entry.
    if (entry == 0 || it == m_entries.end())
        return false;
    text = it->second;
    return true;
}

bool Zenvoda::Open(const CEnvironObj *env)
{
    // Without an environment, the table is left with no names.
    m_names.clear();
    if (!env)
        return false;
    m_names = env->MarkNames();
    return true;
}

bool Zenvoda::GetName(int mark, CString &name) const
{
    auto it = m_names.find(mark);
    if (mark == 0 || it == m_names.end())
        return false;
    name = it->second;
    return true;
}

VTTMen VTTMen::Make(int kind, int number, double a, double b, double c, int sign)
{
    VTTMen m;
    // Record layout: byte 0 kind, bytes 1-4 number, 29-36, 37-44 and 45-52 the three values, byte
    // 53 the low byte of the sign, copied in host byte order.
    m.m_rec[0] = static_cast<unsigned char>(kind);
    std::memcpy(m.m_rec + 1, &number, 4);
    std::memcpy(m.m_rec + 29, &a, 8);
    std::memcpy(m.m_rec + 37, &b, 8);
    std::memcpy(m.m_rec + 45, &c, 8);
    m.m_rec[53] = static_cast<unsigned char>(sign);
    return m;
}

const VTTMen *VShapeDB::GetMen(int index) const
{
    // Faces are indexed from 0, unlike the 1-based parcel numbers.
    if (index < 0 || index >= GetMenNum())
        return nullptr;
    return &m_faces[static_cast<std::size_t>(index)];
}

bool KkUserFile::Open(const char *path)
{
    m_names.clear();
    // Binary mode keeps the "\r" of CRLF lines, which the loop removes itself.
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Every line becomes a name, empty ones included, so a name's index is its 0-based line
        // position.
        m_names.emplace_back(line);
    }
    return true;
}

bool KkUserFile::GetName(int index, CString &name) const
{
    if (index < 0 || index >= Count())
        return false;
    name = m_names[static_cast<std::size_t>(index)];
    return true;
}
