/*
 * Implements the CP932 text helpers on top of iconv. One conversion routine serves both directions
 * and differs only in its replacement text and in how far it skips past a bad input unit. The
 * search and fit helpers step through bytes one character at a time, treating a lead byte plus the
 * following byte as one unit, so no reported match or cut ever falls on a trail byte.
 */
#include "CadText.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace {

// Converts with iconv; an unconvertible or invalid input unit is replaced and skipped.
std::string convert(std::string_view in, const char *to, const char *from, std::string_view replacement,
                    std::size_t skipOnError)
{
    std::string result;
    if (in.empty())
        return result;
    // If the conversion cannot be opened, the input is returned unchanged.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(in);
    std::vector<char> src(in.begin(), in.end());
    char *inPtr = src.data();
    std::size_t inLeft = src.size();
    // The output buffer is four times the input plus slack; if it still fills, E2BIG keeps what
    // was written and the loop resumes where iconv stopped.
    std::vector<char> buf(in.size() * 4 + 16);
    while (inLeft > 0) {
        char *outPtr = buf.data();
        std::size_t outLeft = buf.size();
        std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // Whatever iconv wrote before stopping is kept, both on success and on every error.
        result.append(buf.data(), buf.size() - outLeft);
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: replace the offending unit and go on.
            result.append(replacement);
            // A skipOnError of 0 marks UTF-8 input, whose skip length is read from the lead byte:
            // a bad 0xE3 skips 3 bytes. Otherwise one byte is skipped, or two when a CP932 lead
            // byte has a byte after it.
            std::size_t skip = skipOnError;
            if (skipOnError == 0) {
                // UTF-8 input: skip one whole character.
                unsigned char c = static_cast<unsigned char>(*inPtr);
                skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            } else if (CadText::IsLeadByte(static_cast<unsigned char>(*inPtr)) && inLeft >= 2) {
                skip = 2;
            }
            // Clamped so that a truncated sequence at the end cannot step past the input.
            if (skip > inLeft)
                skip = inLeft;
            inPtr += skip;
            inLeft -= skip;
        }
    }
    iconv_close(cd);
    return result;
}

} // namespace

namespace CadText {

std::string ToSjis(std::string_view utf8)
{
    return convert(utf8, "CP932", "UTF-8", "?", 0);
}

std::string ToUtf8(std::string_view sjis)
{
    return convert(sjis, "UTF-8", "CP932", "\xEF\xBF\xBD", 1);
}

bool IsLeadByte(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

std::size_t FitBytes(std::string_view s, std::size_t maxBytes)
{
    std::size_t i = 0;
    while (i < s.size()) {
        // A lead byte that is the last byte counts as a one-byte step. Example: "A" followed by a
        // two-byte character with maxBytes 2: "A" fits (i = 1), but the pair would reach 3 bytes,
        // so 1 is returned.
        std::size_t step = (IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
        if (i + step > maxBytes)
            break;
        i += step;
    }
    return i;
}

std::size_t Find(std::string_view s, std::string_view what, std::size_t start)
{
    if (what.empty())
        return std::string_view::npos;
    std::size_t i = 0;
    while (i < s.size()) {
        // Positions below start are still walked so that the character grid stays aligned; only a
        // match that begins on a boundary is reported.
        if (i >= start && s.compare(i, what.size(), what) == 0 && i + what.size() <= s.size())
            return i;
        i += (IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
    }
    return std::string_view::npos;
}

int ReplaceAll(std::string &s, std::string_view what, std::string_view with)
{
    if (what.empty())
        return 0;
    std::string out;
    int count = 0;
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = Find(s, what, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(s, pos, hit - pos);
        out.append(with);
        // The search resumes after the replaced text, so matches never overlap.
        pos = hit + what.size();
        ++count;
    }
    // With no match, s is left untouched.
    if (count == 0)
        return 0;
    out.append(s, pos, std::string::npos);
    s = std::move(out);
    return count;
}

} // namespace CadText
