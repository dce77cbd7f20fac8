// Conditions of the CAD host: rounding and number formats, condition sets by category and item,
// and the survey-CAD and building-CAD condition objects the survey tables read.
#pragma once

#include "CString.h"
#include "CadHostApi.h"

#include <map>
#include <utility>

class VCdbGrp;

// Number-format flags the host's formatters understand.
inline constexpr unsigned NUMF_THOUSANDS = 0x8000;      // digit grouping with ","
inline constexpr unsigned NUMF_PLUS = 0x20000000;       // with NUMF_MINUS: "+" before positive values
inline constexpr unsigned NUMF_MINUS = 0x40000000;      // "-" before negative values (else "△")
inline constexpr unsigned NUMF_SIGN_MASK = 0x60000000;
// Bits 16-19 select a part of the number: 4 or 8 the integer part, 0xA the part from the point on.
inline constexpr unsigned NUMF_PART_MASK = 0xF0000;

// A rounding condition: decimal digits, method and whether it applies; angles are degrees and
// written as degrees, minutes and seconds with the digits as decimals of the seconds.
class CADHOST_API CRound {
public:
    enum Method { HalfUp = 0, Down = 1, Up = 2 };

    CRound() = default;
    CRound(int digits, int method, int on) { Set(digits, method, on); }

    // digits is clamped to 0-10; method 0 rounds half away from zero, 1 truncates, 2 rounds up.
    void Set(int digits, int method, int on);
    void SetAngle(bool angle) { m_angle = angle; }
    void Copy(const CRound &other) { *this = other; }
    int GetDigits() const { return m_digits; }
    int GetMethod() const { return m_method; }
    bool IsOn() const { return m_on; }
    bool IsAngle() const { return m_angle; }

    // The value rounded (degrees rounded at the seconds for angles); unchanged when off.
    double Round(double value) const;
    double Add(double a, double b) const { return Round(Round(a) + Round(b)); }
    double Subtract(double a, double b) const { return Round(Round(a) - Round(b)); }
    // -1, 0 or 1 for the rounded values of a and b.
    int Compare(double a, double b) const;
    // False when the value gives no text: not finite, or an angle beyond one turn too large to
    // resolve its last digit.
    bool Writable(double value) const;
    // The rounded value as text with the number-format flags (sign, grouping, part); an empty
    // text when not writable. Angles are written within one turn (0 to 359°59'59").
    CString Text(double value, unsigned flags = 0) const;
    static double Pi();

private:
    int m_digits = 3;
    int m_method = HalfUp;
    bool m_on = true;
    bool m_angle = false;
};

// A condition set: integers and rounding conditions by (category, item).
class CADHOST_API CJknMan {
public:
    using Key = std::pair<unsigned, int>;

    // Makes sure the item exists (0 when it had no value).
    void Request(unsigned category, int item);
    // Copies every condition of other over this set's; gives the number copied.
    int CopyFrom(const CJknMan &other);
    // The host's two preparation steps for table use: the first fills the defaults of the
    // display conditions, the second turns rounding conditions of plane coordinates to the
    // table's precision. Each answers 1.
    int PrepareTable();
    int PrepareRounding();
    int PreparedSteps() const { return m_prepared; }

    bool Has(unsigned category, int item) const;
    int GetInt(unsigned category, int item, int def = 0) const;
    void SetInt(unsigned category, int item, int value);
    // Rounding condition (a default CRound when none is set).
    CRound GetRound(unsigned category, int item) const;
    void SetRound(unsigned category, int item, const CRound &round);

private:
    std::map<Key, int> m_ints;
    std::map<Key, CRound> m_rounds;
    int m_prepared = 0;
};

// Survey-CAD conditions: the angle mode and the sign kinds of parcel numbers.
class CADHOST_API Tolvanek {
public:
    // Sign tables: 0 kinds 0-9, 1 kinds 10-19, 2 kinds 20-29, 3 kinds 30-39, 4 kinds 40-49,
    // 5 kinds 100-109, 6 kinds 110-119; ten entries each.
    enum { TableCount = 7, TableSize = 10 };

    Tolvanek();
    // Takes the conditions a group element carries; false when it carries none.
    bool Fill(const VCdbGrp *group);

    int GetAngleMode() const { return m_angleMode; }
    void SetAngleMode(int mode) { m_angleMode = mode; }
    int GetSignKind(int table, int index) const;
    void SetSignKind(int table, int index, int kind);

private:
    int m_angleMode = 0;
    int m_sign[TableCount][TableSize];
};

// Building-CAD conditions: the roundings of building areas and the display switches.
class CADHOST_API Marbesh {
public:
    CRound length{3, CRound::HalfUp, 1};
    CRound angle{0, CRound::HalfUp, 1};  // angle rounding (SetAngle set)
    CRound area{2, CRound::Down, 1};
    CRound arcArea{2, CRound::Down, 1};
    CRound halfArea{3, CRound::Down, 1};
    CRound total{2, CRound::Down, 1};
    CRound pi{4, CRound::HalfUp, 1};
    unsigned char chordSw = 0;  // circular segments measured by chord and height
    int faceNoSw = 0;           // show face numbers
    int signKind = 0;           // sign kind of face numbers
    int piMode = 0;             // 16: write the symbol instead of the value

    Marbesh() { angle.SetAngle(true); }
};

// Sign text of a sign number (0 is the first sign) in a sign kind: 0 digits from 1, 1 circled
// digits, 2 iroha kana, 3 katakana, 4 capital letters; numbers past a kind's signs are written
// in parentheses.
CADHOST_API CString CadSignText(int number, int kind);
