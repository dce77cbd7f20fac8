/*
 * Implements the host's byte-string type over std::string. Conversion between CP932 and UTF-8, and
 * searching and replacing, are passed to CadText, while index-based access here is bounds-checked.
 */
#include "CString.h"

#include "CadText.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

CString::CString(const char *text, int length)
{
    // Copies exactly length bytes, embedded zeros included; a null text or a length of 0 or less
    // gives an empty string.
    if (text && length > 0)
        m_s.assign(text, static_cast<std::size_t>(length));
}

CString CString::FromUtf8(std::string_view utf8)
{
    return CString(CadText::ToSjis(utf8));
}

std::string CString::ToUtf8() const
{
    return CadText::ToUtf8(m_s);
}

char CString::GetAt(int index) const
{
    return index >= 0 && index < GetLength() ? m_s[static_cast<std::size_t>(index)] : '\0';
}

void CString::SetAt(int index, char c)
{
    if (index >= 0 && index < GetLength())
        m_s[static_cast<std::size_t>(index)] = c;
}

CString CString::Left(int count) const
{
    if (count <= 0)
        return CString();
    // substr clamps a count longer than the text, so Left(10) of "abc" gives "abc".
    return CString(m_s.substr(0, static_cast<std::size_t>(count)));
}

CString CString::Mid(int first, int count) const
{
    // A negative start is taken as 0, so Mid(-2, 2) of "ABCDE" gives "AB"; a negative count means
    // up to the end.
    if (first < 0)
        first = 0;
    if (first >= GetLength())
        return CString();
    return CString(m_s.substr(static_cast<std::size_t>(first),
                              count < 0 ? std::string::npos : static_cast<std::size_t>(count)));
}

int CString::Find(const char *what, int start) const
{
    if (!what || start < 0)
        return -1;
    std::size_t pos = CadText::Find(m_s, what, static_cast<std::size_t>(start));
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

int CString::Replace(const char *what, const char *with)
{
    if (!what)
        return 0;
    // A null replacement deletes each occurrence.
    return CadText::ReplaceAll(m_s, what, with ? with : "");
}

void CString::Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass measures the output on a copy of the argument list, because vsnprintf
    // consumes the list it is given. The second pass formats into a buffer one byte larger,
    // leaving room for the terminator.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error leaves the text empty.
    if (n < 0) {
        m_s.clear();
    } else {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        m_s.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(args);
}

CString &CString::operator=(const char *text)
{
    m_s = text ? text : "";
    return *this;
}

CString &CString::operator+=(const CString &other)
{
    m_s += other.m_s;
    return *this;
}

CString &CString::operator+=(const char *text)
{
    if (text)
        m_s += text;
    return *this;
}
