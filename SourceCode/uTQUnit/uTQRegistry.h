// The registry stand-in shared by the main program and the setup launcher: values kept in an INI
// file whose sections are key paths ("SOFTWARE\...\App Paths\KORVEL.exe") and keys value names.
#pragma once

#include <QString>

// The registry file: $KORVEL_REGISTRY when set, else /etc/korvel/registry.ini.
QString RegistryFilePath();

// The key that holds the product's installation folder (value "Path"), as the main installer
// records it. Key paths leave out the HKEY_LOCAL_MACHINE root.
inline constexpr const char *kAppPathsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KORVEL.exe";

// The registry file, UTF-8. Key paths and value names match without regard to letter case.
class TQRegistry {
public:
    explicit TQRegistry(const QString &path = RegistryFilePath());
    // The value; empty when the file, the key or the value is missing.
    QString ReadValue(const QString &keyPath, const QString &valueName) const;
    // Sets the value (the file and key are created when missing). Raises TQError on failure.
    void WriteValue(const QString &keyPath, const QString &valueName, const QString &value);
    const QString &FileName() const { return m_path; }

private:
    QString m_path;
};
