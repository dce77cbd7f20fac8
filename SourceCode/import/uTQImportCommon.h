// Texts, small records and file helpers shared by the import's domain, deliverables and
// importers: the user messages, the cancel exception, the work information and the template copy.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

#include "uTQError.h"

// Messages of the import shown to the user (UTF-8).
inline constexpr char kMsgFolderMissing[] = "フォルダが存在しないか、アクセスできません。";
inline constexpr char kMsgImportListLoadFailed[] = "取込み対象情報ファイルのロードに失敗しました。";
inline constexpr char kMsgSiteLoadFailed[] = "SITE.XMLのロードに失敗しました。";
inline constexpr char kMsgNotImportTarget[] = "取り込み対象外のXMLファイルを指定してください。";
inline constexpr char kMsgCadDrawInfoMissing[] = "CAD工種設定ファイルがCONFIGフォルダに有りません。";
inline constexpr char kMsgCadDrawInfoCopyFailed[] = "CAD工種設定ファイルのコピーに失敗しました。";
inline constexpr char kMsgUnsupportedObject[] = "サポートされていないオブジェクトです。";
inline constexpr char kMsgImportCancelled[] = "メディアの指定がキャンセルされました。取り込みを中止します。";
inline constexpr char kMsgCopyOutsideSite[] = "現場フォルダの外へのコピーは出来ません。";

// Raised when the person cancels the import at a prompt; the run ends as cancelled.
class TImportCancel : public TQError {
public:
    TImportCancel() : TQError(kMsgImportCancelled) {}
};

// The system's reason (errno) why `path` cannot be looked at (a folder on the way without search
// permission, an I/O error); 0 when it can, when it is simply missing, or when it is "".
int LookFailure(const QString &path);

// The failure for a folder that is not there or cannot be looked at (kMsgFolderMissing with the
// folder), with the system's reason when the folder is there but cannot be looked at.
TQError FolderMissingError(const QString &folder);

// The work information of one import run, given to the data check's check list: the work name
// and code and the element names of the index file they were read from.
struct TImportWorkInfo {
    QString WorkName;
    QString WorkNameElement;
    QString WorkCode;
    QString WorkCodeElement;
};

// The clock of an import: the local time that names the media list (default: now).
using TImportClock = std::function<QDateTime()>;
// "MEDIA" + the time as yyyy-mm-dd-hhnnss + ".XML".
QString MediaListFileName(const QDateTime &localTime);

// The texts of the two medium prompts: n " 枚目のメディアを用意してください。" (or
// "を指定してください。"), CR LF, "用意がよければ「OK」ボタンを押してください。".
QString MediaPromptText(int mediumNo);
QString MediaPathPromptText(int mediumNo);

// Bytes copied of bytes to copy, as a copy's progress shows them: "12.5 / 80.0 MB" (one decimal
// below 100 MB, whole megabytes above).
QString CopiedBytesText(qint64 done, qint64 total);

// The percent of a step's bar for a part's own `percent` when the part fills [from, from + span]
// of the bar (fractions of the whole bar): parts that fill it in turn fill it once and the bar
// only goes forward over the step.
int PartPercent(double from, double span, int percent);
// The same for a part done as a fraction (0 to 1), finer than whole percents (a large copy).
int BarPercent(double from, double span, double part);

// The failure of an import into a new site, whose folder goes with the failed run, as the user
// reads it: every path inside the site folder (plain or as a file URL) becomes "現場の" and the
// path inside the site, and a last line names the data location the site was to be made in.
QString MessageForRemovedSite(const QString &message, const QString &siteFolder);

// True when the path's extension is ".xml", ignoring letter case.
bool IsXmlFile(const QString &path);

// Copies a template file: with keep false an existing target is deleted first; an existing
// target is never overwritten (so with keep true it stays and the result is false); a copy onto
// itself is refused. The copy is streamed and made writable for its owner. True when copied;
// `reason` (optional) receives the reason of a copy that was tried and failed (a full disk).
bool CopyTemplateFile(const QString &source, const QString &target, bool keep, QString *reason = nullptr);

// "\"-path helpers of the walk.
QString WithTrailingBackslash(const QString &path);
// Upper-cases the ASCII letters only (names of ISO 9660 discs, which Linux shows lower-cased).
QString IsoUpperName(const QString &name);
