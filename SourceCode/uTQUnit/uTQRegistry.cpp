/*
 * Keeps registry-style values as strings in a UTF-8 INI file, whose path comes from an environment
 * variable or a fixed default; each call opens that file afresh.
 */
#include "uTQRegistry.h"

#include "uTQIniFile.h"

#include <QDir>
#include <QFileInfo>

QString RegistryFilePath()
{
    const QString env = qEnvironmentVariable("KORVEL_REGISTRY");
    return env.isEmpty() ? QStringLiteral("/etc/korvel/registry.ini") : env;
}

TQRegistry::TQRegistry(const QString &path) : m_path(path) {}

QString TQRegistry::ReadValue(const QString &keyPath, const QString &valueName) const
{
    return TQIniFile(m_path, TQIniFile::Encoding::Utf8).ReadString(keyPath, valueName);
}

void TQRegistry::WriteValue(const QString &keyPath, const QString &valueName, const QString &value)
{
    // Creates any missing parent folders first, so the INI file has a folder to be written into.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    TQIniFile(m_path, TQIniFile::Encoding::Utf8).WriteString(keyPath, valueName, value);
}
