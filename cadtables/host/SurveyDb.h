// The CAD host's environment and survey databases: folders and profile values, the coordinate
// and parcel databases of the open job, attribute and stake tables, point marks, building shapes
// and the user item file, with a loader for small job files.
#pragma once

#include "CString.h"
#include "CadHostApi.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// Folder codes of the environment.
inline constexpr unsigned CADENV_FORMAT_ROOT = 0x2040000;  // table formats
inline constexpr unsigned CADENV_USER_ITEMS = 0x2050200;   // KKUSER.DAT

// One point of the coordinate database.
struct ZahyoRec {
    int number = 0;
    CString name;
    double x = 0;  // first coordinate
    double y = 0;  // second coordinate
    double z = 0;  // height
    bool hasXY = false;
    bool hasZ = false;
    int attr = 0;   // attribute table entry (0: none)
    int stake = 0;  // stake table entry (0: none)
    int mark = 0;   // point mark (0: none)
};

// The coordinate database: points by number.
class CADHOST_API ZahyoDB {
public:
    enum { HasXY = 1, HasZ = 2 };

    void Add(const ZahyoRec &rec) { m_points[rec.number] = rec; }
    int Count() const { return static_cast<int>(m_points.size()); }
    bool Exists(int point) const { return point != 0 && m_points.count(point) > 0; }
    // The point's record, null when there is none.
    const ZahyoRec *Get(int point) const;
    // The point's name; false when the point is unknown or has none.
    bool GetName(int point, CString &name) const;
    // Coordinates and height; gives HasXY | HasZ as far as present (0 for an unknown point).
    int GetXYZ(int point, double &x, double &y, double &z) const;

private:
    std::map<int, ZahyoRec> m_points;
};

// The parcel database: parcels numbered 1 to the count, each with its record, name, boundary
// points, triangle-family mark and user item values. Record layout (64 bytes): kind at 0, flags
// at 1, sign code (16-bit) at 26, sign base (16-bit) at 28, recorded area text at 30 (up to 16
// bytes and a NUL), reference parcel (int) at 47.
class CADHOST_API LandDB {
public:
    enum { RecordSize = 64, TextSize = 17 };
    struct Parcel {
        unsigned char record[RecordSize] = {};
        CString name;
        std::vector<int> points;
        bool triangle = false;
        std::map<int, CString> userValues;  // user item 1-50
    };
    // A parcel with its record fields set.
    static Parcel Make(const CString &name, int kind, int flags, int signCode, int signBase, const char *recorded,
                       int reference, bool triangle, std::vector<int> points);

    // Appends a parcel; gives its number.
    int Add(const Parcel &parcel);
    int GetCount() const { return static_cast<int>(m_parcels.size()); }
    // The parcel's record, null for an unknown parcel.
    const unsigned char *GetRecord(int parcel) const;
    bool GetName(int parcel, CString &name) const;
    bool IsTriangle(int parcel) const;
    // Boundary point numbers in order (null for an unknown parcel).
    const std::vector<int> *GetPoints(int parcel) const;
    bool GetUserValue(int parcel, int item, CString &value) const;
    void SetUserValue(int parcel, int item, const CString &value);
    // Names of user items 1-50 for the job.
    void SetUserName(int item, const CString &name) { m_userNames[item] = name; }
    bool GetUserName(int item, CString &name) const;

private:
    const Parcel *find(int parcel) const;
    std::vector<Parcel> m_parcels;
    std::map<int, CString> m_userNames;
};

class ZahyoDB;
class LandDB;
class VShapeDB;

// The host environment: folders by code, profile values and the open job's databases.
class CADHOST_API CEnvironObj {
public:
    CEnvironObj();
    CEnvironObj(const CEnvironObj &) = delete;
    CEnvironObj &operator=(const CEnvironObj &) = delete;
    ~CEnvironObj();

    void SetFolder(unsigned code, const CString &path) { m_folders[code] = path; }
    // The folder of a code ("" when not set).
    CString GetFolder(unsigned code) const;
    // folder and name joined by one "/".
    static CString JoinPath(const CString &folder, const CString &name);
    // The part after the last "/" or "\\".
    static CString FileNamePart(const CString &path);
    // The part before the last "/" or "\\" ("" without one).
    static CString FolderPart(const CString &path);

    // Profile values by application, section and key (CP932 texts).
    bool GetProfile(const char *app, const char *section, const char *key, CString &value) const;
    void WriteProfile(const char *app, const char *section, const char *key, const CString &value);

    // The open job's databases (never null) and tables.
    ZahyoDB *GetZahyoDB() const { return m_zahyo.get(); }
    LandDB *GetLandDB() const { return m_land.get(); }
    VShapeDB *GetShapeDB() const { return m_shape.get(); }
    // Entries of the attribute table (code 0) or the stake table (code 1).
    const std::map<int, CString> &KuiEntries(int code) const;
    void SetKuiEntry(int code, int entry, const CString &text) { m_kui[code][entry] = text; }
    const std::map<int, CString> &MarkNames() const { return m_marks; }
    void SetMarkName(int mark, const CString &name) { m_marks[mark] = name; }

    // Loads a job file (UTF-8 text, sections [points], [parcels], [useritems], [uservalues],
    // [attributes], [stakes], [marks], [faces]) into fresh databases; false when it cannot be read.
    bool LoadJob(const char *path);

private:
    std::map<unsigned, CString> m_folders;
    std::map<std::tuple<std::string, std::string, std::string>, CString> m_profile;
    std::unique_ptr<ZahyoDB> m_zahyo;
    std::unique_ptr<LandDB> m_land;
    std::unique_ptr<VShapeDB> m_shape;
    std::map<int, std::map<int, CString>> m_kui;
    std::map<int, CString> m_marks;
};

// The database set of the open job.
class CADHOST_API SurveyDbSet {
public:
    explicit SurveyDbSet(const CEnvironObj *env) : m_env(env) {}
    ZahyoDB *GetZahyoDB() const { return m_env ? m_env->GetZahyoDB() : nullptr; }
    LandDB *GetLandDB() const { return m_env ? m_env->GetLandDB() : nullptr; }

private:
    const CEnvironObj *m_env;
};

// An attribute (code 0) or stake (code 1) table.
class CADHOST_API KuiTable {
public:
    bool Open(const CEnvironObj *env, int code);
    int Code() const { return m_code; }
    bool GetText(int entry, CString &text) const;

private:
    int m_code = -1;
    std::map<int, CString> m_entries;
};

// Point marks of the job.
class CADHOST_API Zenvoda {
public:
    bool Open(const CEnvironObj *env);
    bool GetName(int mark, CString &name) const;

private:
    std::map<int, CString> m_names;
};

// A face of a building shape, as the host stores it: kind at byte 0, face number (int) at 1,
// a, b, c (doubles) at 29, 37, 45 and the sign byte at 53.
class CADHOST_API VTTMen {
public:
    enum { RecordSize = 56 };
    static VTTMen Make(int kind, int number, double a, double b, double c, int sign);
    const unsigned char *Data() const { return m_rec; }

private:
    unsigned char m_rec[RecordSize] = {};
};

// A building shape: its faces in database order.
class CADHOST_API VShapeDB {
public:
    void Add(const VTTMen &face) { m_faces.push_back(face); }
    int GetMenNum() const { return static_cast<int>(m_faces.size()); }
    // The face at a position, null outside.
    const VTTMen *GetMen(int index) const;
    void Clear() { m_faces.clear(); }

private:
    std::vector<VTTMen> m_faces;
};

// The user item file KKUSER.DAT: one CP932 name per line, line n naming user item n.
class CADHOST_API KkUserFile {
public:
    bool Open(const char *path);
    int Count() const { return static_cast<int>(m_names.size()); }
    // Name at a 0-based index; false outside.
    bool GetName(int index, CString &name) const;

private:
    std::vector<CString> m_names;
};
