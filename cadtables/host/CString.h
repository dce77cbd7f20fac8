// The host's text type: a byte string in the system code page (CP932), as the host's ANSI
// interfaces pass texts. Searching and replacing respect two-byte characters.
#pragma once

#include "CadHostApi.h"

#include <string>
#include <string_view>

// A CP932 byte string with the operations the host and its extension libraries use.
class CADHOST_API CString {
public:
    CString() = default;
    CString(const char *text) : m_s(text ? text : "") {}
    CString(const char *text, int length);
    CString(std::string text) : m_s(std::move(text)) {}
    CString(std::string_view text) : m_s(text) {}

    // A CP932 text made from UTF-8 source text.
    static CString FromUtf8(std::string_view utf8);
    // The text as UTF-8.
    std::string ToUtf8() const;

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    const char *GetString() const { return m_s.c_str(); }
    operator const char *() const { return m_s.c_str(); }
    const std::string &str() const { return m_s; }

    // Byte at index, 0 outside the text.
    char GetAt(int index) const;
    // Replaces the byte at index; ignored outside the text.
    void SetAt(int index, char c);
    CString Left(int count) const;
    CString Mid(int first, int count = -1) const;
    // Position of the first occurrence at or after start on a character boundary, -1 when none.
    int Find(const char *what, int start = 0) const;
    // Replaces every occurrence, left to right without overlap; gives the number replaced.
    int Replace(const char *what, const char *with);
    // printf-style formatting into this text.
    void Format(const char *format, ...) __attribute__((format(printf, 2, 3)));

    CString &operator=(const char *text);
    CString &operator+=(const CString &other);
    CString &operator+=(const char *text);
    friend CString operator+(const CString &a, const CString &b) { return CString(a.m_s + b.m_s); }
    friend bool operator==(const CString &a, const CString &b) { return a.m_s == b.m_s; }
    friend bool operator==(const CString &a, const char *b) { return a.m_s == (b ? b : ""); }
    friend bool operator<(const CString &a, const CString &b) { return a.m_s < b.m_s; }

private:
    std::string m_s;
};
