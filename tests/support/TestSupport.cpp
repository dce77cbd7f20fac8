#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <iconv.h>
#include <vector>

namespace korvel::test {

QString fixturePath(const QString &relative)
{
    return QStringLiteral(KORVEL_FIXTURES_DIR) + "/" + relative;
}

QString configPath(const QString &relative)
{
    return relative.isEmpty() ? QStringLiteral(KORVEL_CONFIG_DIR) : QStringLiteral(KORVEL_CONFIG_DIR) + "/" + relative;
}

QStringList copyFolderTree(const QString &from, const QString &to)
{
    QStringList failed;
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + "/" + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else if (!QFile::copy(path, target))
            failed << target;
    }
    return failed;
}

void copyFiles(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files))
        QFile::copy(from + "/" + name, to + "/" + name);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray toCp932(const QString &text)
{
    QByteArray in = text.toUtf8();
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::vector<char> out(in.size() * 2 + 16);
    char *src = in.data();
    size_t srcLeft = in.size();
    char *dst = out.data();
    size_t dstLeft = out.size();
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return {};
    return QByteArray(out.data(), static_cast<qsizetype>(out.size() - dstLeft));
}

ScratchDir::ScratchDir() : m_dir(QDir::tempPath() + "/korvel-test-XXXXXX") {}

} // namespace korvel::test
