// INI files read and written the way Windows profile functions treat them: install.ini of the
// product (Shift_JIS), KORVEL.INI, the launcher's own settings and the registry file (UTF-8).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "uTQModCommon.h" // ParseStrictInteger

// One INI file on disk, read afresh by every call. Section and key names match without regard
// to letter case; the first occurrence wins. Values are trimmed and lose one pair of enclosing
// quotes. Backslashes carry no escape meaning (section names may be registry key paths).
class TQIniFile {
public:
    enum class Encoding { Cp932, Utf8 };

    explicit TQIniFile(const QString &path, Encoding encoding = Encoding::Cp932);

    const QString &FileName() const { return m_path; }
    bool Exists() const;

    // The value, or std::nullopt when the file, the section or the key is missing.
    std::optional<QString> Value(const QString &section, const QString &key) const;
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue = QString()) const;
    // Strict decimal with an optional minus sign; anything else gives the default.
    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;

    // Sets the value, keeping every other line as it was; adds the key at the end of its section
    // and the section at the end of the file when missing. Written atomically. Raises TQError
    // when the file cannot be read or written.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);

private:
    bool load(QStringList &lines, bool &crlf) const;
    QString m_path;
    Encoding m_encoding;
};
