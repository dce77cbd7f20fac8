// Texts, records and file helpers shared by the import.
#include "uTQImportCommon.h"

#include <QFile>
#include <QFileInfo>

#include "uTQModCommon.h"

QString MediaPromptText(int mediumNo)
{
    return QString::number(mediumNo) + QString::fromUtf8(" 枚目のメディアを用意してください。") + "\r\n"
           + QString::fromUtf8("用意がよければ「OK」ボタンを押してください。");
}

QString MediaPathPromptText(int mediumNo)
{
    return QString::number(mediumNo) + QString::fromUtf8(" 枚目のメディアを指定してください。") + "\r\n"
           + QString::fromUtf8("用意がよければ「OK」ボタンを押してください。");
}

QString MediaListFileName(const QDateTime &localTime)
{
    return QStringLiteral("MEDIA") + localTime.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + QStringLiteral(".XML");
}

bool IsXmlFile(const QString &path)
{
    return path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
}

bool CopyTemplateFile(const QString &source, const QString &target, bool keep, QString *reason)
{
    if (source.isEmpty() || target.isEmpty() || !QFileInfo(source).isFile())
        return false;
    const QFileInfo targetInfo(target);
    if (!keep && targetInfo.isFile()) {
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
        QFile::remove(target);
    }
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return false;
    try {
        CopyFileStreamed(source, target);
    } catch (const std::exception &e) {
        if (reason)
            *reason = QString::fromUtf8(e.what());
        return false;
    }
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
    return true;
}

QString WithTrailingBackslash(const QString &path)
{
    return path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
}

QString IsoUpperName(const QString &name)
{
    QString result = name;
    for (QChar &c : result)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return result;
}
