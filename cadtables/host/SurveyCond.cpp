/*
 * Implements the rounding and number text of CRound, the condition maps of CJknMan, the sign
 * tables of Tolvanek and the sign texts of CadSignText. Round scales the value by a power of ten
 * (times 3600 for angles, so the digits are decimals of the seconds), rounds the magnitude in
 * roundScaled and puts the sign back. Text checks Writable, rounds with Round, then writes either
 * degrees-minutes-seconds wrapped into one turn or fixed decimals, and finally adds the sign the
 * flags ask for. CJknMan keeps integers and roundings in two maps keyed by (category, item); a
 * rounding that was never set reads as a default CRound.
 */
#include "SurveyCond.h"

#include "CadText.h"
#include "VCdb.h"

#include <algorithm>
#include <cfloat>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Digits are clamped to 0-10 before indexing, so any count reads a table entry; pow10(12) gives
// 1e10 and pow10(-1) gives 1.
double pow10(int digits)
{
    static const double table[] = {1, 10, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    return table[digits < 0 ? 0 : digits > 10 ? 10 : digits];
}

// Scaled magnitudes from here on are whole numbers already and are left as they are.
constexpr double kWholeFrom = 4503599627370496.0;  // 2^52

// Rounds |v| scaled by p. The allowance of two units in the last place of the scaled value keeps
// decimals stored a hair below their written value (2.675, 1.005) from losing their last digit;
// it is capped at 1/8 of a unit so that it never carries an exact large value into the next one.
double roundScaled(double v, double p, int method)
{
    double a = std::fabs(v) * p;
    // A magnitude of 2^52 or more, an infinity or a NaN fails the test and is returned unrounded.
    if (!(a < kWholeFrom))
        return v;
    // Worked example: 2.675 at two digits scales to 267.49999999999997; eps is about 1.2e-13, so
    // the half-up floor of 267.99999999999997 + eps gives 268 and the result is 2.68 instead of
    // 2.67.
    double eps = std::min(2 * DBL_EPSILON * a, 0.125);
    double r;
    switch (method) {
    case CRound::Down:
        r = std::floor(a + eps);
        break;
    case CRound::Up:
        // Subtracting eps keeps a value stored a hair above a whole unit from being pushed up one
        // unit by ceil.
        r = std::ceil(a - eps);
        break;
    default:
        // The rounding works on the magnitude, so adding 0.5 rounds halves away from zero: -2.5 at
        // 0 digits gives -3.
        r = std::floor(a + 0.5 + eps);
        break;
    }
    return std::copysign(r / p, v);
}

// Groups the digits before the point (or the end) in threes.
std::string group(const std::string &digits)
{
    std::size_t end = digits.find('.');
    if (end == std::string::npos)
        end = digits.size();
    std::string out = digits.substr(end);
    int n = 0;
    // The digits before the point are walked from the right, with a comma before every fourth one:
    // "1234567.89" becomes "1,234,567.89". Text passes only the magnitude here, so no sign reaches
    // this loop.
    for (std::size_t i = end; i-- > 0;) {
        if (n == 3) {
            out.insert(out.begin(), ',');
            n = 0;
        }
        out.insert(out.begin(), digits[i]);
        ++n;
    }
    return out;
}

} // namespace

void CRound::Set(int digits, int method, int on)
{
    m_digits = digits < 0 ? 0 : digits > 10 ? 10 : digits;
    // Any method other than Down or Up falls back to HalfUp, and on becomes a plain flag.
    m_method = method == Down || method == Up ? method : HalfUp;
    m_on = on != 0;
}

double CRound::Round(double value) const
{
    if (!m_on || !std::isfinite(value))
        return value;
    // The scale for angles is seconds times 10^digits, so at 1 digit a degree value is rounded to
    // a tenth of a second.
    if (m_angle)
        return roundScaled(value, 3600.0 * pow10(m_digits), m_method);
    return roundScaled(value, pow10(m_digits), m_method);
}

int CRound::Compare(double a, double b) const
{
    double ra = Round(a), rb = Round(b);
    // The tolerance is half a unit of the next digit (0.00005 at 3 digits), so two rounded values
    // that differ only by floating noise compare equal.
    double tol = 0.5 / pow10(m_digits + 1);
    if (std::fabs(ra - rb) <= tol)
        return 0;
    return ra < rb ? -1 : 1;
}

bool CRound::Writable(double value) const
{
    if (!std::isfinite(value))
        return false;
    if (!m_angle)
        return true;
    // An angle beyond one turn whose value no longer resolves its last written digit is noise.
    const double a = std::fabs(value);
    // An angle under one turn is always writable; a larger one is writable only while its scaled
    // units stay below 2^52.
    return a < 360.0 || a * 3600.0 * pow10(m_digits) < kWholeFrom;
}

CString CRound::Text(double value, unsigned flags) const
{
    if (!Writable(value))
        return CString();
    double r = Round(value);
    bool negative = r < 0;
    bool zero = r == 0;
    double a = std::fabs(r);
    std::string body;
    char buf[128];
    if (m_angle) {
        // Whole units of the last digit, wrapped into one turn after rounding: 359.99999 degrees
        // written to one decimal of the second reads 0°00'00.0", never 360°.
        const long long scale = static_cast<long long>(pow10(m_digits));
        const double turn = 360.0 * 3600.0 * static_cast<double>(scale);
        // Worked example: 359.99999 degrees at 1 digit is 12959999.64 tenths of a second, which
        // rounds to 12960000; fmod by one turn gives 0 units, so the text reads 0°00'00.0".
        const long long units = static_cast<long long>(std::fmod(std::round(a * 3600.0 * scale), turn));
        const long long whole = units / scale, frac = units % scale;
        zero = units == 0;
        // A value that wraps or rounds to zero loses its minus sign and, through zero, the plus
        // sign too.
        if (zero)
            negative = false;
        std::snprintf(buf, sizeof buf, "%lld", whole / 3600);
        body = buf;
        body += CadText::ToSjis("°");
        std::snprintf(buf, sizeof buf, "%02lld", (whole / 60) % 60);
        body += buf;
        body += CadText::ToSjis("′");
        if (m_digits > 0)
            std::snprintf(buf, sizeof buf, "%02lld.%0*lld", whole % 60, m_digits, frac);
        else
            std::snprintf(buf, sizeof buf, "%02lld", whole % 60);
        body += buf;
        body += CadText::ToSjis("″");
    } else {
        // When rounding is off, six decimals are written; when it is on, the value is already
        // rounded and is written to the condition's digits.
        int digits = m_on ? m_digits : 6;
        std::snprintf(buf, sizeof buf, "%.*f", digits, a);
        body = buf;
        // A negative value that prints only zeros, such as -0.0004 at three digits giving "0.000",
        // is written without a minus sign.
        if (body.find_first_not_of("0.") == std::string::npos)
            negative = false;  // no "-0.00"
        if (flags & NUMF_THOUSANDS)
            body = group(body);
        // Grouping happens before the part is cut, so with part 4 the text "1,234.56" becomes
        // "1,234", and part 0xA returns ".56" with no sign, or an empty text when there is no
        // point.
        unsigned part = (flags & NUMF_PART_MASK) >> 16;
        std::size_t point = body.find('.');
        if (part == 4 || part == 8)
            body = point == std::string::npos ? body : body.substr(0, point);
        else if (part == 0xA)
            return CString(point == std::string::npos ? std::string() : body.substr(point));
    }
    std::string sign;
    // A negative value gets "△" only when the sign bits equal exactly NUMF_PLUS and "-" otherwise;
    // a non-zero positive value gets "+" only when both sign bits are set.
    if (negative)
        sign = (flags & NUMF_SIGN_MASK) == NUMF_PLUS ? CadText::ToSjis("△") : std::string("-");
    else if ((flags & NUMF_SIGN_MASK) == NUMF_SIGN_MASK && !zero)
        sign = "+";
    return CString(sign + body);
}

double CRound::Pi()
{
    return 3.14159265358979323846;
}

void CJknMan::Request(unsigned category, int item)
{
    // emplace leaves an existing value as it is and inserts 0 only for a missing key.
    m_ints.emplace(Key{category, item}, 0);
}

int CJknMan::CopyFrom(const CJknMan &other)
{
    if (&other == this)
        return 0;
    // Keys in other overwrite the same keys here, and keys only this set has are kept; the count
    // is every entry of other, whether or not it changed a value.
    for (const auto &[k, v] : other.m_ints)
        m_ints[k] = v;
    for (const auto &[k, v] : other.m_rounds)
        m_rounds[k] = v;
    return static_cast<int>(other.m_ints.size() + other.m_rounds.size());
}

int CJknMan::PrepareTable()
{
    // Each step only records its bit (1 table, 2 rounding), so PreparedSteps reads 3 after both
    // have run.
    m_prepared |= 1;
    return 1;
}

int CJknMan::PrepareRounding()
{
    m_prepared |= 2;
    return 1;
}

bool CJknMan::Has(unsigned category, int item) const
{
    // A key counts as present when it is in either map.
    return m_ints.count({category, item}) > 0 || m_rounds.count({category, item}) > 0;
}

int CJknMan::GetInt(unsigned category, int item, int def) const
{
    auto it = m_ints.find({category, item});
    // def is only used for a key that is absent; an item added by Request reads as 0.
    return it == m_ints.end() ? def : it->second;
}

void CJknMan::SetInt(unsigned category, int item, int value)
{
    m_ints[{category, item}] = value;
}

CRound CJknMan::GetRound(unsigned category, int item) const
{
    auto it = m_rounds.find({category, item});
    return it == m_rounds.end() ? CRound() : it->second;
}

void CJknMan::SetRound(unsigned category, int item, const CRound &round)
{
    m_rounds[{category, item}] = round;
}

Tolvanek::Tolvanek()
{
    // Every sign kind starts at 0, which CadSignText writes as plain digits from 1.
    for (auto &t : m_sign)
        for (int &k : t)
            k = 0;
}

bool Tolvanek::Fill(const VCdbGrp *group)
{
    // Without a group or its conditions, the object is left unchanged; otherwise it is replaced
    // whole, angle mode included.
    if (!group || !group->HasSurveyConditions())
        return false;
    *this = group->SurveyConditions();
    return true;
}

int Tolvanek::GetSignKind(int table, int index) const
{
    // An index outside the 7 x 10 table reads as kind 0; SetSignKind ignores the same out-of-range
    // indexes.
    if (table < 0 || table >= TableCount || index < 0 || index >= TableSize)
        return 0;
    return m_sign[table][index];
}

void Tolvanek::SetSignKind(int table, int index, int kind)
{
    if (table >= 0 && table < TableCount && index >= 0 && index < TableSize)
        m_sign[table][index] = kind;
}

CString CadSignText(int number, int kind)
{
    static const char *circled[] = {"①", "②", "③", "④", "⑤", "⑥", "⑦", "⑧", "⑨", "⑩",
                                    "⑪", "⑫", "⑬", "⑭", "⑮", "⑯", "⑰", "⑱", "⑲", "⑳"};
    static const char *iroha[] = {"イ", "ロ", "ハ", "ニ", "ホ", "ヘ", "ト", "チ", "リ", "ヌ", "ル", "ヲ"};
    static const char *kana[] = {"ア", "イ", "ウ", "エ", "オ", "カ", "キ", "ク", "ケ", "コ"};
    // A negative number is treated as the first sign.
    if (number < 0)
        number = 0;
    char buf[32];
    // Kinds 1-4 have 20, 12, 10 and 26 signs; past these the break leads to the parenthesized
    // form, so kind 2 with number 12 gives "(13)". Kind 0 and any unknown kind write number + 1
    // without parentheses.
    switch (kind) {
    case 1:
        if (number < 20)
            return CString::FromUtf8(circled[number]);
        break;
    case 2:
        if (number < 12)
            return CString::FromUtf8(iroha[number]);
        break;
    case 3:
        if (number < 10)
            return CString::FromUtf8(kana[number]);
        break;
    case 4:
        if (number < 26) {
            buf[0] = static_cast<char>('A' + number);
            buf[1] = 0;
            return CString(buf);
        }
        break;
    default:
        std::snprintf(buf, sizeof buf, "%d", number + 1);
        return CString(buf);
    }
    std::snprintf(buf, sizeof buf, "(%d)", number + 1);
    return CString(buf);
}
