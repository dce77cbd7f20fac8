// The area computation table: a title, one block per parcel computed by a parcel calculator of
// the coordinate or triangle family, a totals block and a remaining-land block; one format file
// per method.
#pragma once

#include "DrevoTableDecl.h"

namespace Drevo {
struct QskCalcList;
}

// Fills the area computation table of one or more parcels.
class DREVO_API VQskTbl : public VTableBase {
public:
    VQskTbl(const CEnvironObj *env, const CJknMan *jkn);
    explicit VQskTbl(const CEnvironObj *env);
    ~VQskTbl() override;

    // Makes jkn the conditions source; clears the remaining-land state and sets the Z and S types
    // and the private conditions.
    void SetJknMan(const CJknMan *jkn);
    void SetZType(unsigned char type);
    unsigned char GetZType() const;
    void SetSType(unsigned char type);
    unsigned char GetSType() const;
    void SetMotoFugo(int kind);
    int GetMotoFugo() const;
    void SetQskFugo(int kind);
    int GetQskFugo() const;
    void SetSanFugo(int first, int second, int third);
    int GetSanFugo(int index) const;
    int SetTolvanek(Tolvanek *survey);
    void SetTuboSw(int on);

    int SetFormatZ(const CString &path);
    int SetFormatB(const CString &path);
    int SetFormatK(const CString &path);
    int SetFormatS(const CString &path);
    int SetFormatH(const CString &path);
    CString GetFormatZ() const;
    CString GetFormatB() const;
    CString GetFormatK() const;
    CString GetFormatS() const;
    CString GetFormatH() const;
    // Loads each non-null path into its slot and remembers it.
    void ReadFile(const char *z, const char *b, const char *k, const char *s, const char *h);
    void ReadFileZ(const char *path);
    void ReadFileB(const char *path);
    void ReadFileK(const char *path);
    void ReadFileS(const char *path);
    void ReadFileH(const char *path);
    // The format selection dialog for all five methods; takes the paths over on OK. Always 0.
    int SelectFormat(CWnd *parent);

    // Adds a parcel with a new calculator (triangle family when triangle is set); 0 without a
    // conditions source.
    int AddChiban(int parcel, int triangle);
    int AddHyoudai(int triangle);
    int AddHonhyou(int parcel, int triangle);
    int AddGoukei(int triangle);
    int AddZanchi(int parcel, int triangle);
    int AddZanchi(const CString &name, const CString &total, int triangle, int precision);

    DREVO_DRAWN_TABLE_DECL

private:
    void ReadFile();
    int setFormat(int slot, const CString &path);
    void readSlot(int slot, const char *path);
    int slotFor(int triangle) const;
    void remainSwitch(int triangle);
    // The remaining-land computation; true when it computed.
    bool computeRemain() const;
    int totalsText(unsigned id, CString &text) const;

    std::unique_ptr<Drevo::QskCalcList> m_list;
};
