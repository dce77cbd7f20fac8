// Text helpers of the CAD host: every host text is a byte string in the system code page (CP932);
// these convert from and to UTF-8 and cut or search texts only at character boundaries.
#pragma once

#include "CadHostApi.h"

#include <cstddef>
#include <string>
#include <string_view>

// Code-page helpers for CP932 byte strings.
namespace CadText {

// UTF-8 text as CP932 bytes; characters CP932 lacks become "?".
CADHOST_API std::string ToSjis(std::string_view utf8);
// CP932 bytes as UTF-8; undecodable bytes become U+FFFD.
CADHOST_API std::string ToUtf8(std::string_view sjis);
// True for a byte that starts a two-byte CP932 character.
CADHOST_API bool IsLeadByte(unsigned char c);
// The length of the longest prefix of s that has at most maxBytes bytes and ends on a character
// boundary (a lead byte is never separated from its trail byte).
CADHOST_API std::size_t FitBytes(std::string_view s, std::size_t maxBytes);
// Position of the first occurrence of what in s at or after start that begins on a character
// boundary, or npos. An empty what is never found.
CADHOST_API std::size_t Find(std::string_view s, std::string_view what, std::size_t start = 0);
// Replaces every occurrence of what (left to right, without overlap, on character boundaries)
// by with; gives the number of replacements. An empty what changes nothing.
CADHOST_API int ReplaceAll(std::string &s, std::string_view what, std::string_view with);

} // namespace CadText
