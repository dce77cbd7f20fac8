// The files exchanged with the external CAD checker and where the checker lies.
#include "uTCadCheckerFiles.h"

#include "uTQRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include "uTQError.h"
#include "uTQKorvel.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"
#include "uTQXml.h"

namespace {

// The texts of the TQError raised when the log is missing, when the log has no valid header, or
// when a list line cannot be written.
const char *const kMsgNoLog = "チェックログファイルが有りません。";
const char *const kMsgBadLog = "チェックログファイルの形式が正しくありません。";
const char *const kMsgBadName = "チェックプログラムに渡せない文字を含んでいます。";

// Turns every backslash into a forward slash: "C:\A\B" becomes "C:/A/B".
QString nativeSeparators(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

// A plain split with no quoting, so a comma inside a field splits that field.
QStringList splitFields(const QString &line)
{
    QStringList fields = line.split(QLatin1Char(','));
    for (QString &f : fields)
        f = f.trimmed();
    return fields;
}

// Out-of-range numbers give an empty string, so a missing field reads as empty. With
// ["@0","x","12"], field 3 gives "12" and field 6 gives "".
QString field(const QStringList &fields, int n) // n counts from 1
{
    return n >= 1 && n <= fields.size() ? fields.at(n - 1) : QString();
}

} // namespace


QString ReadCheckerRegistryValue(const QString &registryFile, const QString &valueName)
{
    return TQRegistry(registryFile).ReadValue(QString::fromLatin1(kCheckerRegistryKey), valueName);
}

// When the composed path does not exist, NormalizeLongPath is asked for an existing spelling. If
// it finds none, the composed path is still returned, so a missing checker gives a path to nothing
// rather than an empty one.
QString CheckerPathFromHome(const QString &homeProgram)
{
    const QString home = nativeSeparators(homeProgram.trimmed());
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return {};
    const QString path = QDir::cleanPath(home + QStringLiteral("/PROG/PARLOX.exe"));
    if (QFileInfo::exists(path))
        return path;
    const QString found = NormalizeLongPath(path);
    return found.isEmpty() ? path : found;
}

// Scans left to right for pairs of "%". Text outside a pair is copied as is, and text after the
// last unmatched "%" is copied at the end.
QString ExpandHomeTemp(const QString &homeTemp, const std::function<QString(const QString &)> &environment)
{
    QString result;
    const QString text = homeTemp.trimmed();
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('%'), pos);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            result += text.mid(pos);
            break;
        }
        result += text.mid(pos, open - pos);
        const QString name = text.mid(open + 1, close - open - 1);
        const QString value = name.isEmpty() || !environment ? QString() : environment(name);
        // A value is substituted only when NormalizeLongPath yields a non-empty form for it.
        const QString longForm = value.isEmpty() ? QString() : NormalizeLongPath(value);
        if (longForm.isEmpty()) {
            // Kept as written; the closing "%" may open the next name.
            result += text.mid(open, close - open);
            // With "%X%TEMP%" and X unset, "%X" is copied and the scan restarts at the "%" before
            // TEMP, so "%TEMP%" can still be replaced.
            pos = close;
        } else {
            result += longForm;
            pos = close + 1;
        }
    }
    result = nativeSeparators(result);
    // Relative results, including those from names left unexpanded, are rejected as empty.
    if (result.isEmpty() || !QDir::isAbsolutePath(result))
        return {};
    return QDir::cleanPath(result);
}

bool IsCheckerText(const QString &text)
{
    // CR, LF or NUL would break the line structure of a checker list. The CP932 round trip catches
    // characters that CP932 cannot represent, because they come back changed.
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0)))
        return false;
    return FromCp932(ToCp932(text)) == text;
}

// Every line is checked while the bytes are built, so a bad line throws before anything is written
// and the file stays untouched.
void WriteCheckerLines(const QString &path, const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        if (!IsCheckerText(line))
            throw TQError(QString::fromUtf8(kMsgBadName) + QStringLiteral("\r\n") + line);
        bytes += ToCp932(line);
        bytes += "\r\n";
    }
    WriteFileWhole(path, bytes, TWriteDurability::Unsynced,
                   QString::fromUtf8("ファイルの書き込みに失敗しました。") + QStringLiteral("\r\n[") + path + QStringLiteral("]"));
}

// Lines before the first "@0" line with at least five fields are ignored. "@1" lines count only
// after that header, and only the first five fill Counts in order.
TCheckLogValues ParseCheckLog(const QByteArray &cp932)
{
    TCheckLogValues values;
    bool header = false;
    int counts = 0;
    // Splitting on LF and chopping CR handles both line-end styles.
    for (QByteArray raw : cp932.split('\n')) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QStringList fields = splitFields(FromCp932(raw));
        const QString kind = field(fields, 1);
        if (!header) {
            if (kind == QLatin1String("@0") && fields.size() >= 5) {
                values.ECntTotal = field(fields, 3);
                values.ChkFieldNo = field(fields, 4);
                values.ChkBlocNo = field(fields, 5);
                header = true;
            }
        } else if (kind == QLatin1String("@1") && counts < 5) {
            values.Counts[counts++] = field(fields, 3);
        }
    }
    if (!header)
        throw TQError(kMsgBadLog);
    return values;
}

TCheckLogValues ReadCheckLogFile(const QString &path)
{
    QFile file(path);
    // An empty path, a non-file and an open failure all raise the same "no log" error.
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw TQError(kMsgNoLog);
    // Only the "@0" line and the five "@1" lines after it count; read line by line.
    QByteArray relevant;
    while (!file.atEnd()) {
        // readLine is capped at 64 KiB, so a longer line arrives in pieces, and only a piece that
        // starts with a marker is kept.
        const QByteArray line = file.readLine(64 * 1024);
        const QByteArray head = line.trimmed().left(2);
        if (head == "@0" || head == "@1")
            relevant += line.endsWith('\n') ? line : line + '\n';
    }
    return ParseCheckLog(relevant);
}

bool ReadDrawingKindSettings(const QString &drawInfoFile, QStringList &lines)
{
    if (drawInfoFile.isEmpty() || !QFileInfo(drawInfoFile).isFile())
        return false;
    try {
        TXMLDocument doc;
        doc.LoadFromFile(drawInfoFile);
        const QString xpath = QStringLiteral("//lf[@name=") + XPathLiteral(QString::fromUtf8("図面種類"))
                              + QStringLiteral(" and @enable=") + XPathLiteral(QStringLiteral("y")) + QLatin1Char(']');
        QStringList result;
        for (const TDomNode &node : SelectNodesCore(doc, doc.DocumentNode(), xpath).Nodes()) {
            QStringList values;
            for (const char *name : {"chkblk", "code", "value", "comment", "chkno", "chklvl"}) {
                QString v = node.GetAttribute(QString::fromLatin1(name));
                // CR and LF become blanks so each element stays one line; commas inside values are
                // not escaped.
                v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
                values << v;
            }
            result << values.join(QLatin1Char(','));
        }
        // lines is replaced only on success.
        lines = result;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

QString CheckRecordFolderName(int fileNo, int checkNo)
{
    return EditIntZeroInTo(fileNo, 3) + QLatin1Char('_') + EditIntZeroInTo(checkNo, 3);
}

bool IsRemovableDrive(const QString &path)
{
    // The storage examined is the one holding the path's folder.
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    if (!storage.isValid())
        return false;
    const QByteArray type = storage.fileSystemType().toLower();
    // Optical file systems count as removable without further checks.
    if (type == "iso9660" || type == "udf")
        return true;
    // These network file systems never count as removable.
    static const char *const remote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "afs", "ceph"};
    for (const char *r : remote)
        if (type == r)
            return false;
    const QString device = QString::fromLocal8Bit(storage.device());
    // Only devices under /dev are examined further; anything else, such as tmpfs, is not
    // removable.
    if (!device.startsWith(QLatin1String("/dev/")))
        return false;
    // Resolving the link turns aliases such as /dev/disk/by-label/X into the kernel name, for
    // example "sdb1".
    const QString name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
    // Names starting with "sr" are optical drives.
    if (name.startsWith(QLatin1String("sr")))
        return true;
    // A partition has no "removable" of its own: its disk is the parent in sysfs.
    const QString sys = QStringLiteral("/sys/class/block/") + name;
    for (const QString &candidate : {sys + QStringLiteral("/removable"), sys + QStringLiteral("/../removable")}) {
        QFile flag(candidate);
        if (flag.open(QIODevice::ReadOnly))
            return flag.read(4).trimmed() == "1";
    }
    return false;
}

QString CopyCadFileToLocal(const QString &source, const QString &folder)
{
    const QString target = QDir(folder).filePath(QFileInfo(source).fileName());
    // CopyFileReplace is called only when the target is absent, so an existing file of that name
    // is never overwritten.
    if (!QFileInfo::exists(target))
        CopyFileReplace(source, target);
    return target;
}
