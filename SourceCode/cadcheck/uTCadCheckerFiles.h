// The files exchanged with the external CAD checker and where the checker lies: the registry
// values of its installation, the list files it reads, its log, and the drawing-kind settings.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "uTTavrinCadChecker.h"

// The registry key of the checker's installation (HKEY_LOCAL_MACHINE left out).
inline constexpr const char *kCheckerRegistryKey =
    "SOFTWARE\\TavrinTechnology\\RavAvoro\\SetupLocal\\CurrentVersion";

// A value of the checker's key; empty when the file, the key or the value is missing.
QString ReadCheckerRegistryValue(const QString &registryFile, const QString &valueName);

// The checker executable of an installation folder: HomeProgram/PROG/PARLOX.exe (an existing
// entry is matched ignoring letter case). Empty when the folder is empty or not absolute.
QString CheckerPathFromHome(const QString &homeProgram);
// The checker's temporary folder of a "HomeTemp" value: every %NAME% replaced by the long form of
// that environment variable's value (a name whose value is empty or names no existing path stays
// as written), "\" taken as a separator. Empty when the result is not an absolute path.
QString ExpandHomeTemp(const QString &homeTemp, const std::function<QString(const QString &)> &environment);

// Writes text lines as CP932, each followed by CR LF, atomically. Raises TQError when a line holds
// a line break or a character CP932 cannot hold (it would reach the checker as another name).
void WriteCheckerLines(const QString &path, const QStringList &lines);
// True when the text survives CP932 unchanged and holds no line break.
bool IsCheckerText(const QString &text);

// The values of one check log.
struct TCheckLogValues {
    QString ECntTotal;
    QString ChkFieldNo;
    QString ChkBlocNo;
    QString Counts[5];   // ECntPaper, ECntInfos, ECntPens, ECntStrings, ECntLayers
};
// Reads a check log (CP932): the first line whose first field is "@0" gives the total (field 3),
// the field number (4) and the block number (5); the "@1" lines after it give the five counts in
// order (field 3 each; a sixth and later are ignored). Fields count from 1 and are trimmed.
// Raises TQError "チェックログファイルが有りません。" when the file is missing and
// "チェックログファイルの形式が正しくありません。" when no "@0" line has five fields.
TCheckLogValues ReadCheckLogFile(const QString &path);
TCheckLogValues ParseCheckLog(const QByteArray &cp932);

// The drawing-kind settings lines of a CAD work-type file: "chkblk,code,value,comment,chkno,chklvl"
// of every "lf" element whose "name" is "図面種類" and whose "enable" is "y", in document order
// (line breaks inside values become blanks). False when the file is missing or does not load.
bool ReadDrawingKindSettings(const QString &drawInfoFile, QStringList &lines);

// The name of a check record's folder: file number and check number, each at least three digits,
// joined by "_" (file 2, check 1: "002_001").
QString CheckRecordFolderName(int fileNo, int checkNo);

// Whether the path lies on a removable medium (optical disc, removable block device): the local
// copy of CAD files is made only from such media. Fixed and network file systems are not.
bool IsRemovableDrive(const QString &path);
// Copies a CAD file into `folder` under its own name; a name already present is kept. The copy's
// path (also when the copy failed, so that the later check of that file fails).
QString CopyCadFileToLocal(const QString &source, const QString &folder);
