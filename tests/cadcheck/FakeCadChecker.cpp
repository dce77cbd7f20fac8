// A stand-in for the external CAD checker. It runs in its own folder, takes its behaviour from
// fakechecker.ini there ("mode=..." and "temp=<the checker's temporary folder>"), records every
// call in calls.log (arguments and what the list files named, separated by \x1f) and writes the
// check log, check.jkn and kconv.jkn as the real checker does.
//
// Modes: ok, nolog (no log), malformed (a log without "@0"), hang (never ends), exit (exit code 3,
// no log), exitlog (a good log, exit code 2), crash (abort), mute (a broken checker: never ends
// and records nothing, not even its call, so a test that waits for its start must say so).
// The counts come from the checked file's first line "total,field,bloc,paper,infos,pens,strings,
// layers" (default "0,1,1,0,0,0,0,0").
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <cstdlib>

#include "uTQModCommon.h"

namespace {

QString setting(const QString &key)
{
    QFile ini(QStringLiteral("fakechecker.ini"));
    if (!ini.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : ini.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(key + QLatin1Char('=')))
            return text.mid(key.size() + 1);
    }
    return {};
}

void record(const QStringList &fields)
{
    QFile log(QStringLiteral("calls.log"));
    if (log.open(QIODevice::Append))
        log.write(fields.join(QChar(0x1f)).toUtf8() + '\n');
}

QStringList readCp932Lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines << FromCp932(line);
    }
    return lines;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void writeResults(const QString &temp, const QString &checked, bool good)
{
    QStringList v = QStringLiteral("0,1,1,0,0,0,0,0").split(QLatin1Char(','));
    QFile cad(checked);
    if (cad.open(QIODevice::ReadOnly)) {
        const QStringList given = QString::fromLatin1(cad.readLine()).trimmed().split(QLatin1Char(','));
        if (given.size() == 8)
            v = given;
    }
    QString log;
    if (good) {
        log = QStringLiteral("@0,%1,%2,%3,%4\r\n").arg(QFileInfo(checked).fileName(), v[0], v[1], v[2]);
        const char *const names[] = {"用紙", "輪郭と余白", "線種と線厚", "文字", "レイヤー"};
        for (int i = 0; i < 5; ++i)
            log += QStringLiteral("@1,%1,%2\r\n").arg(QString::fromUtf8(names[i]), v[3 + i]);
        log += QStringLiteral("@1,余分,99\r\n");
    } else {
        log = QStringLiteral("チェック結果\r\n@1,用紙,5\r\n");
    }
    writeBytes(QDir(temp).filePath(QStringLiteral("check.log")), ToCp932(log));
    writeBytes(QDir(temp).filePath(QStringLiteral("check.jkn")), ToCp932(QStringLiteral("check ") + checked));
    writeBytes(QDir(temp).filePath(QStringLiteral("kconv.jkn")), ToCp932(QStringLiteral("kconv ") + checked));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = setting(QStringLiteral("mode"));
    if (mode == QLatin1String("mute")) {
        for (;;)
            QThread::sleep(1);
    }
    const QStringList args = app.arguments().mid(1);
    record(QStringList{QStringLiteral("ARGS")} + args);

    QString list;
    QString runMode;
    for (const QString &a : args) {
        if (a.startsWith(QLatin1String("/C")))
            list = a.mid(2);
        else if (a.startsWith(QLatin1String("/M")))
            runMode = a.mid(2);
    }
    QString checked;
    if (runMode == QLatin1String("2")) {
        const QStringList lines = readCp932Lines(list);
        checked = lines.value(0);
        record({QStringLiteral("FILE"), checked, QFileInfo(checked).isFile() ? "1" : "0"});
    } else if (runMode == QLatin1String("3")) {
        QStringList fields{QStringLiteral("RECHECK")};
        for (const QString &line : readCp932Lines(list)) {
            const QString path = line.mid(3);
            fields << line.left(3) + path << (QFileInfo(path).isFile() ? "1" : "0");
            if (line.startsWith(QLatin1String("@0,")))
                checked = path;
        }
        record(fields);
    } else {
        return 0;
    }

    const QString temp = setting(QStringLiteral("temp"));
    if (mode == QLatin1String("hang")) {
        for (;;)
            QThread::sleep(1);
    }
    if (mode == QLatin1String("crash"))
        std::abort();
    if (mode == QLatin1String("exit"))
        return 3;
    if (mode == QLatin1String("nolog"))
        return 0;
    writeResults(temp, checked, mode != QLatin1String("malformed"));
    return mode == QLatin1String("exitlog") ? 2 : 0;
}
