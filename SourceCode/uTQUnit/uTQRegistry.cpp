#include "uSetupRegistry.h"

#include "uSetupIniFile.h"

#include <QDir>
#include <QFileInfo>

QString RegistryFilePath()
{
    const QString env = qEnvironmentVariable("KORVEL_REGISTRY");
    return env.isEmpty() ? QStringLiteral("/etc/korvel/registry.ini") : env;
}

TSetupRegistry::TSetupRegistry(const QString &path) : m_path(path) {}

QString TSetupRegistry::ReadValue(const QString &keyPath, const QString &valueName) const
{
    return TSetupIniFile(m_path, TSetupIniFile::Encoding::Utf8).ReadString(keyPath, valueName);
}

void TSetupRegistry::WriteValue(const QString &keyPath, const QString &valueName, const QString &value)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    TSetupIniFile(m_path, TSetupIniFile::Encoding::Utf8).WriteString(keyPath, valueName, value);
}
