// The CAD checker bridge: standard and state texts, CAD files with their check records, and the
// bridge that runs the external checker.
#include "uTTavrinCadChecker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "uTCadCheckResults.h"
#include "uTCadCheckerFiles.h"
#include "uTFileInfo.h"
#include "uTQDrawingName.h"
#include "uTQRegistry.h"
#include "uTQError.h"
#include "uTQKorvel.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

namespace {

// Maps one standard number to the name stored in result documents and to the switch passed to the
// checker after "/". The switch order differs from the number order: number 2 gives "T3" and
// number 3 gives "T2".
struct TStandardName {
    quint8 number;
    const char *text;
    const char *checkerSwitch;
};

// The lookup functions below scan this table linearly. A number or text not in it yields 0 or an
// empty string, which CheckFiles and RunRecheck treat as no standard.
const TStandardName kStandards[] = {
    {1, "MlitCad16", "T1"},
    {2, "MlitCad15", "T3"},
    {3, "AgriCad16", "T2"},
};

// Indexed by TCadFile::TState, so entry i is the text of state i. The four entries match the bound
// of 4 used by the two state functions.
const char *const kStates[] = {"", "対象外", "未チェック", "チェック済み"};

} // namespace

// The match is exact and case-sensitive, so "mlitcad16" gives 0, unlike StateFromText, which
// ignores case.
quint8 StandardFromText(const QString &text)
{
    for (const TStandardName &s : kStandards)
        if (text == QLatin1String(s.text))
            return s.number;
    return 0;
}

QString StandardToText(quint8 standard)
{
    for (const TStandardName &s : kStandards)
        if (s.number == standard)
            return QString::fromLatin1(s.text);
    return {};
}

// CheckFiles returns false before doing anything when this is empty, and RunRecheck falls back to
// the bridge's standard. For example, 2 gives "T3", so the checker receives "/T3".
QString StandardToSwitch(quint8 standard)
{
    for (const TStandardName &s : kStandards)
        if (s.number == standard)
            return QString::fromLatin1(s.checkerSwitch);
    return {};
}

quint8 StateFromText(const QString &text)
{
    // The loop starts at 1, so the entry at index 0 is never matched; an unmatched text gives 0,
    // which is StateUnknown.
    for (quint8 i = 1; i < 4; ++i)
        if (text.compare(QString::fromUtf8(kStates[i]), Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

QString StateToText(quint8 state)
{
    // A number of 4 or more gives an empty string instead of reading past the table.
    return state < 4 ? QString::fromUtf8(kStates[state]) : QString();
}

// --- TCadFile ----------------------------------------------------------------------------------

namespace {

// These texts become TQError messages or running-log entries. A thrown one ends up in m_lastError
// inside CheckFiles, or propagates out of RunRecheck.
const char *const kMsgNoLog = "チェックログファイルが有りません。";
const char *const kMsgNotFound = "ファイルが見つかりません。";
const char *const kMsgMoveSettings = "チェック設定ファイルの保存に失敗しました。";
const char *const kMsgTimedOut = "CADチェックプログラムが時間内に終了しませんでした。";
const char *const kMsgCancelled = "CADチェックを中止しました。";
const char *const kMsgCrashed = "CADチェックプログラムが異常終了しました。";
const char *const kMsgNoWorkFolder = "CADチェックの作業フォルダが指定されていません。";
const char *const kMsgFolder = "ディレクトリの作成に失敗しました。";

// These extensions are rejected before a file is listed at all, even when the filter names them,
// so a rejected file never gets an entry in m_files.
const char *const kExcluded[] = {"xml", "dtd", "xsl", "doc", "xls", "txt", "dat", "db",
                                 "html", "htm", "jpeg", "jpg", "tif"};

// The extension with its dot, as the checker's filter compares it ("A.P21" gives ".P21"). The
// filter reads a drawing file name as the import and the data check do; the extension stands at
// the end in either order of the drawing standards.
QString extensionOf(const QString &path)
{
    // Only the file name is tested for a dot, so a dot in a folder name is not taken as an
    // extension. "C:\a.b\X" gives an empty extension, which matches no filter item.
    const QString name = QFileInfo(path).fileName();
    return name.contains(QLatin1Char('.')) ? QLatin1Char('.') + DrawingNameExtension(name) : QString();
}

// Adds an entry to the running-information log when the program has one.
void logError(const QString &text)
{
    if (const IApplicationRunningInfoPtr log = RunningInfo())
        log->AddError(text);
}

void logInfo(const QString &text)
{
    if (const IApplicationRunningInfoPtr log = RunningInfo())
        log->AddInfo(text);
}

// Checks the manage name before it becomes one subfolder under CHKCAD. An empty name, ".", "..", a
// separator or a NUL character makes localCopyPath keep the original path instead.
bool isSafeElement(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// BFileName is stored with a leading "\". Removing every leading "\" or "/" keeps it relative when
// joined to the site folder, so "\DRAW\A.P21" becomes "DRAW\A.P21".
QString stripLeadingSeparators(QString stored)
{
    while (stored.startsWith(QLatin1Char('\\')) || stored.startsWith(QLatin1Char('/')))
        stored.remove(0, 1);
    return stored;
}

} // namespace

void TCadFile::First()
{
    // Only the cursor is reset; the current values stay as they are until Next loads record 0.
    m_cursor = 0;
}

bool TCadFile::Next()
{
    // A cursor outside [0, size) means nothing is left. AddRecord and RemoveRecord leave the
    // cursor at size, so Next returns false until First is called.
    if (m_cursor < 0 || m_cursor >= m_records.size())
        return false;
    load(m_cursor);
    ++m_cursor;
    return true;
}

void TCadFile::load(int index)
{
    SetCurrentValues(m_records.at(index));
    // Keeps m_current in step with the loaded values, so RemoveRecord removes the record whose
    // values are shown. The index must be in range.
    m_current = index;
}

TCadCheckRecord TCadFile::CurrentValues() const
{
    // Copies only the per-check fields; the path, state, standard and names are not part of a
    // record.
    return {SchemaNo, ChkFieldNo, ChkBlocNo, ECntTotal, ECntPaper, ECntInfos, ECntPens, ECntStrings, ECntLayers};
}

void TCadFile::SetCurrentValues(const TCadCheckRecord &values)
{
    SchemaNo = values.SchemaNo;
    ChkFieldNo = values.ChkFieldNo;
    ChkBlocNo = values.ChkBlocNo;
    ECntTotal = values.ECntTotal;
    ECntPaper = values.ECntPaper;
    ECntInfos = values.ECntInfos;
    ECntPens = values.ECntPens;
    ECntStrings = values.ECntStrings;
    ECntLayers = values.ECntLayers;
}

QString TCadFile::RecordFolder(const QString &recordFolder) const
{
    if (recordFolder.isEmpty())
        return {};
    // Uses the current SchemaNo, so the folder follows SelectRecord and Next. For example, No 4
    // with SchemaNo 2 names the folder CheckRecordFolderName(4, 2) inside recordFolder.
    return QDir(recordFolder).filePath(CheckRecordFolderName(No, SchemaNo));
}

void TCadFile::AddRecord(const QString &sourceFolder, const QString &recordFolder)
{
    // With records numbered 1 and 3, the new number is 4; with no records, highest stays 0 and the
    // new number is 1. A number other than -1 is kept even if a record already has it.
    if (SchemaNo == -1) {
        int highest = 0;
        for (const TCadCheckRecord &r : m_records)
            highest = qMax(highest, r.SchemaNo);
        SchemaNo = highest + 1;
    }
    // The folder is made and the files are moved before the append, so a thrown TQError leaves
    // m_records unchanged. Files moved before the failure stay in the record folder.
    if (!sourceFolder.isEmpty() && !recordFolder.isEmpty()) {
        const QString target = RecordFolder(recordFolder);
        if (!QDir().mkpath(target))
            throw TQError::CreateWithSource(QString::fromUtf8(kMsgFolder), target);
        for (const char *name : {"check.jkn", "kconv.jkn"}) {
            const QString source = QDir(sourceFolder).filePath(QString::fromLatin1(name));
            if (!QFileInfo(source).isFile())
                continue;
            if (!CopyFileReplace(source, QDir(target).filePath(QString::fromLatin1(name))))
                throw TQError::CreateWithSource(QString::fromUtf8(kMsgMoveSettings), source);
            // The source is removed only after its copy succeeded, so a failed copy leaves the
            // checker's file where it was.
            QFile::remove(source);
        }
    }
    // The new record becomes current and the cursor points past the end, so a following Next
    // returns false.
    m_records.append(CurrentValues());
    m_current = static_cast<int>(m_records.size()) - 1;
    m_cursor = static_cast<int>(m_records.size());
}

bool TCadFile::SelectRecord(int checkNo, bool exact)
{
    if (m_records.isEmpty())
        return false;
    int index = -1;
    // The first record with that number is taken. Without exact, a missing number falls back to
    // the last record: with records 1, 2, 3 and checkNo 9, record 3 is selected.
    for (int i = 0; i < m_records.size(); ++i)
        if (m_records.at(i).SchemaNo == checkNo) {
            index = i;
            break;
        }
    if (index < 0) {
        if (exact)
            return false;
        index = static_cast<int>(m_records.size()) - 1;
    }
    load(index);
    // The cursor stays on the selected record rather than after it, so a following Next loads the
    // same record again.
    m_cursor = index;
    return true;
}

bool TCadFile::RemoveRecord(const QString &recordFolder)
{
    // m_current 0 is the first record, made at import. That value, -1 (nothing loaded) and any
    // out-of-range index give false.
    if (m_current <= 0 || m_current >= m_records.size())
        return false;
    // The folder name is taken before the removal, while the current values still belong to the
    // record being removed.
    const QString folder = RecordFolder(recordFolder);
    m_records.removeAt(m_current);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        DeleteDirectory(folder);
    // The first record always remains after a removal, so loading the last index stays in range.
    load(static_cast<int>(m_records.size()) - 1);
    m_cursor = static_cast<int>(m_records.size());
    return true;
}

// --- TTavrinCadChecker -------------------------------------------------------------------------

TTavrinCadChecker::TTavrinCadChecker(TCadCheckerOptions options) : m_options(std::move(options))
{
    // Runs once here; after a registry change, LocateChecker must be called again.
    LocateChecker();
}

TTavrinCadChecker::~TTavrinCadChecker()
{
    // The local copies of CAD files live only as long as the bridge.
    if (!m_workFolder.isEmpty() && QDir::isAbsolutePath(m_workFolder)) {
        // Only the CHKCAD subfolder filled by localCopyPath is deleted; the list file and
        // everything else in the work folder stay.
        const QString copies = QDir(m_workFolder).filePath(QStringLiteral("CHKCAD"));
        if (QFileInfo(copies).isDir())
            DeleteDirectory(copies);
    }
}

void TTavrinCadChecker::LocateChecker()
{
    // The checker path and the temp folder are both read from this one registry file.
    const QString registry = m_options.registryFile.isEmpty() ? RegistryFilePath() : m_options.registryFile;
    m_checkerPath = CheckerPathFromHome(ReadCheckerRegistryValue(registry, QStringLiteral("HomeProgram")));
    // A lookup passed in the options replaces the process environment when HomeTemp is expanded,
    // for example in a test.
    std::function<QString(const QString &)> environment = m_options.environment;
    if (!environment)
        environment = [](const QString &name) { return qEnvironmentVariable(name.toLocal8Bit().constData()); };
    m_tempFolder = ExpandHomeTemp(ReadCheckerRegistryValue(registry, QStringLiteral("HomeTemp")), environment);
}

bool TTavrinCadChecker::IsInstalled() const
{
    // An empty path and a missing executable both report not installed.
    return !m_checkerPath.isEmpty() && QFileInfo(m_checkerPath).isFile();
}

QString TTavrinCadChecker::GetCheckerVersion() const
{
    return TFileInfo(m_checkerPath).GetFileVersion();
}

QString TTavrinCadChecker::tempFile(const QString &name) const
{
    // Every checker output path is built here. With no temp folder the result is empty, and
    // callers skip that file or stop.
    return m_tempFolder.isEmpty() ? QString() : QDir(m_tempFolder).filePath(name);
}

TCadFilePtr TTavrinCadChecker::fileAt(int index) const
{
    // Out-of-range indexes give null, which the public methods turn into false.
    return index >= 0 && index < m_files.size() ? m_files.at(index).second : nullptr;
}

bool TTavrinCadChecker::insertFile(const TCadFilePtr &file, int *index)
{
    // A binary search on the case-insensitive path keeps m_files sorted. With "A.p21" and "C.p21"
    // listed, "b.P21" sorts after "A" and before "C", so it is inserted at 1. A path equal in any
    // letter case is refused and the list is left unchanged.
    qsizetype lo = 0;
    qsizetype hi = m_files.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        const int c = m_files.at(mid).first.compare(file->FilePath, Qt::CaseInsensitive);
        if (c == 0)
            return false;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    m_files.insert(lo, {file->FilePath, file});
    if (index)
        *index = static_cast<int>(lo);
    return true;
}

TCheckerWait TTavrinCadChecker::wait(int timeoutMs) const
{
    // Copies the wait settings from the options for one run; per-file and interactive runs differ
    // only in the timeout.
    TCheckerWait w;
    w.stepMs = m_options.stepMs;
    w.timeoutMs = timeoutMs;
    w.pump = m_options.pump;
    w.cancelled = m_options.cancelled;
    return w;
}

TCheckerOutcome TTavrinCadChecker::run(const QStringList &arguments, QObject *owner, bool modal, int timeoutMs)
{
    // A process object given in the options replaces the Windows process.
    ICheckerProcessPtr process = m_options.process;
    if (!process)
        process = std::make_shared<THandleWindowsProcess>();
    const TCheckerOutcome outcome = process->Run({m_checkerPath, arguments, owner, modal}, wait(timeoutMs));
    // A run that never started is logged and its outcome returned. A timeout, cancellation or
    // crash throws, while a nonzero exit code is logged as info without stopping.
    if (!outcome.started)
        logError(QString::fromUtf8("CADチェックプログラムを起動できません。") + m_checkerPath);
    else if (outcome.timedOut)
        throw TQError(kMsgTimedOut);
    else if (outcome.cancelled)
        throw TQError(kMsgCancelled);
    else if (outcome.crashed)
        throw TQError(kMsgCrashed);
    else if (outcome.exitCode != 0)
        logInfo(QString::fromUtf8("CADチェックプログラムの終了コード: ") + QString::number(outcome.exitCode));
    return outcome;
}

void TTavrinCadChecker::removeCheckerOutputs() const
{
    // A log or settings file left by an earlier run must never count as this run's result.
    for (const char *name : {"check.log", "check.jkn", "kconv.jkn"}) {
        // An empty temp folder skips every name. An existing file that cannot be removed throws,
        // so no run starts while stale output is present.
        const QString path = tempFile(QString::fromLatin1(name));
        if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
            throw TQError::CreateWithSource(QString::fromUtf8("ファイルの削除に失敗しました。"), path);
    }
}

void TTavrinCadChecker::settle() const
{
    // Each per-file run is followed by two rounds of event pumping and sleeping before the log is
    // read; with settleMs 100 that is at least 200 ms per file.
    for (int i = 0; i < 2; ++i) {
        if (m_options.pump)
            m_options.pump();
        if (m_options.settleMs > 0)
            QThread::msleep(static_cast<unsigned long>(m_options.settleMs));
    }
}

void TTavrinCadChecker::WriteDrawingKindSettings(const QString &folder)
{
    QStringList lines;
    // When the work-type file gives no lines, the lines read earlier or loaded with the results
    // are kept and written again.
    if (ReadDrawingKindSettings(m_drawInfoFile, lines))
        m_settingsLines = lines;
    // An empty folder or no lines means chkzmn.jkn is not written.
    if (!m_settingsLines.isEmpty() && !folder.isEmpty())
        WriteCheckerLines(QDir(folder).filePath(QStringLiteral("chkzmn.jkn")), m_settingsLines);
}

void TTavrinCadChecker::ReadCheckLog(const QString &logPath, TCadFile &file, quint8 standard)
{
    const TCheckLogValues values = ReadCheckLogFile(logPath);
    // The whole file is copied, so a failed AddRecord can restore its values, standard and state
    // before rethrowing.
    const TCadFile before = file;
    TCadCheckRecord current = file.CurrentValues();
    current.ECntTotal = values.ECntTotal;
    current.ChkFieldNo = values.ChkFieldNo;
    current.ChkBlocNo = values.ChkBlocNo;
    // The log's counts are taken in index order 0 to 4: paper, infos, pens, strings, layers.
    current.ECntPaper = values.Counts[0];
    current.ECntInfos = values.Counts[1];
    current.ECntPens = values.Counts[2];
    current.ECntStrings = values.Counts[3];
    current.ECntLayers = values.Counts[4];
    file.SetCurrentValues(current);
    file.ChkType = standard;
    file.ChkState = TCadFile::StateChecked;
    try {
        // The log's own folder is where the checker left check.jkn and kconv.jkn, so AddRecord
        // moves them from there into the new record's folder.
        file.AddRecord(QFileInfo(logPath).absolutePath(), m_recordFolder);
    } catch (...) {
        file = before;
        throw;
    }
    // Marks the results as unsaved; SaveResults and LoadResults clear the flag.
    m_hasResults = true;
}

QString TTavrinCadChecker::localCopyPath(const QString &path, const QString &manageName)
{
    // Any unmet condition falls back to checking the file in place, with a log entry, instead of
    // failing the collect.
    if (m_workFolder.isEmpty() || !QDir::isAbsolutePath(m_workFolder) || !isSafeElement(manageName)) {
        logError(QString::fromUtf8("CADファイルをコピーできません。") + path);
        return path;
    }
    const QString copies = QDir(m_workFolder).filePath(QStringLiteral("CHKCAD"));
    const QString base = QDir(copies).filePath(manageName);
    const QString name = QFileInfo(path).fileName();
    // Same name from another source (another folder of the medium, a leftover): next subfolder.
    for (int n = 1;; ++n) {
        // Folder 1 is base itself and later ones are base\2, base\3 and so on. A second "A.P21"
        // from another source lands in CHKCAD\<manage>\2\A.P21.
        const QString folder = n == 1 ? base : QDir(base).filePath(QString::number(n));
        const QString target = QDir(folder).filePath(name);
        // An existing target is reused only when this bridge copied it from the same source. Any
        // other existing file moves the search on to the next subfolder.
        if (QFileInfo::exists(target)) {
            bool same = false;
            for (const auto &copy : m_localCopies)
                if (copy.first == target && copy.second == path)
                    same = true;
            if (same)
                return target;
            continue;
        }
        // The checker would read a copy that is not there: a failed copy ends the run with the file
        // and the reason.
        if (!QDir().mkpath(folder) || !IsPathInside(copies, folder))
            throw TQError(QString::fromUtf8("CADファイルをコピーできません。") + "\r\n" + path + "\r\n"
                          + QString::fromUtf8("フォルダを作成出来ません。") + "\r\n" + folder);
        // The copy error's text is added to the message, so the user sees both the file and the
        // reason.
        try {
            CopyFileStreamed(path, target);
        } catch (const std::exception &e) {
            throw TQError(QString::fromUtf8("CADファイルをコピーできません。") + "\r\n" + path + "\r\n"
                          + QString::fromUtf8(e.what()));
        }
        // Recorded so that a later offer of the same source reuses this copy.
        m_localCopies.append({target, path});
        return target;
    }
}

int TTavrinCadChecker::CollectCadFiles(const QString &path, const QString &manageName, const QString &mediumNo,
                                       const QString &relativeName)
{
    // Without a standard nothing is collected: every call returns -1 and m_files stays empty.
    if (m_standard == 0)
        return -1;
    // The default replaces an empty filter once and is kept, so GetFilter then reports it.
    if (m_filter.isEmpty())
        m_filter = QStringLiteral("p21|sfc");
    const QString ext = extensionOf(path);
    bool target = false;
    // Items are trimmed and compared with a leading dot, ignoring case, so " P21 " matches ".p21".
    // Empty items, as from "||", are skipped.
    for (const QString &item : m_filter.split(QLatin1Char('|')))
        if (!item.trimmed().isEmpty() && ext.compare(QLatin1Char('.') + item.trimmed(), Qt::CaseInsensitive) == 0)
            target = true;
    // The exclusion list takes priority over the filter and is checked before any copy is made.
    for (const char *excluded : kExcluded)
        if (ext.compare(QLatin1Char('.') + QLatin1String(excluded), Qt::CaseInsensitive) == 0)
            return -1;

    QString filePath = path;
    // The drive test runs only for files that passed the exclusion list. With local copy off, the
    // medium path is kept.
    const bool removable = m_options.isRemovable ? m_options.isRemovable(path) : IsRemovableDrive(path);
    if (m_localCopy && removable)
        filePath = localCopyPath(path, manageName);

    auto file = std::make_shared<TCadFile>();
    file->ChkState = TCadFile::StateUnchecked;
    file->FilePath = filePath;
    file->ManageName = manageName;
    file->MediumNo = mediumNo;
    file->BFileName = relativeName;
    int index = -1;
    // A path already listed gives -1 and the new object is dropped. With local copies on, the path
    // compared is the copy's.
    if (!insertFile(file, &index))
        return -1;
    // Files outside the filter stay in the list, marked not-target, so they are saved with the
    // results but skipped by CheckFiles.
    if (!target) {
        file->ChkState = TCadFile::StateNotTarget;
        return -1;
    }
    // This is the sorted position at insertion; later inserts placed before it shift it.
    return index;
}

bool TTavrinCadChecker::CheckFiles(QObject *owner)
{
    // Cleared first, so GetLastError describes only this call.
    m_lastError.clear();
    const QString checkerSwitch = StandardToSwitch(m_standard);
    if (checkerSwitch.isEmpty())
        return false;
    try {
        if (m_workFolder.isEmpty() || !QDir::isAbsolutePath(m_workFolder))
            throw TQError(kMsgNoWorkFolder);
        if (!QDir().mkpath(m_workFolder))
            throw TQError::CreateWithSource(QString::fromUtf8(kMsgFolder), m_workFolder);
        if (!m_tempFolder.isEmpty() && !QDir().mkpath(m_tempFolder))
            throw TQError::CreateWithSource(QString::fromUtf8(kMsgFolder), m_tempFolder);
        WriteDrawingKindSettings(m_tempFolder);

        const QString list = QDir(m_workFolder).filePath(QStringLiteral("CMNFILES.LST"));
        const TCadFileList files = m_files; // the events must not change the walk
        const int count = static_cast<int>(files.size());
        // Positions are 1-based. Every listed file gets No and both events, and only unchecked
        // files are run.
        for (int i = 1; i <= count; ++i) {
            const TCadFilePtr file = files.at(i - 1).second;
            if (!file)
                continue;
            // No names the record folder, so it must be set before ReadCheckLog adds a record.
            file->No = i;
            if (m_before)
                m_before(this, file->FilePath, i, count);
            if (file->ChkState == TCadFile::StateUnchecked) {
                // Cancellation is tested here only between files; a run in progress is stopped
                // through the cancelled callback of its wait.
                if (m_options.cancelled && m_options.cancelled())
                    throw TQError(kMsgCancelled);
                // The list file holds one path, so each checker run sees exactly one file.
                WriteCheckerLines(list, {file->FilePath});
                removeCheckerOutputs();
                // "/S1" is passed only when the file at position 1 is the one run; every other
                // position gets "/S2".
                run({QStringLiteral("/C") + list, QStringLiteral("/M2"), QLatin1Char('/') + checkerSwitch,
                     QLatin1Char('/') + m_options.callerCode, i == 1 ? QStringLiteral("/S1") : QStringLiteral("/S2")},
                    owner, false, m_options.checkTimeoutMs);
                settle();
                // Reads check.log from the temp folder, and the new record takes the checker's
                // settings files from that same folder.
                ReadCheckLog(tempFile(QStringLiteral("check.log")), *file, m_standard);
            }
            if (m_after)
                m_after(this, file->FilePath, i, count);
        }
        return true;
    } catch (const std::exception &e) {
        m_lastError = QString::fromUtf8(e.what());
        logError(m_lastError);
        return false;
    }
}

void TTavrinCadChecker::RunInteractive(QObject *owner)
{
    // Mode "/M1" takes no list file, and the standard switch is left out when none is set.
    QStringList arguments{QStringLiteral("/M1")};
    const QString checkerSwitch = StandardToSwitch(m_standard);
    if (!checkerSwitch.isEmpty())
        arguments << QLatin1Char('/') + checkerSwitch;
    arguments << QLatin1Char('/') + m_options.callerCode;
    // Errors of an interactive run are logged and not raised, unlike those of RunRecheck.
    try {
        run(arguments, owner, true, m_options.interactiveTimeoutMs);
    } catch (const std::exception &e) {
        logError(QString::fromUtf8(e.what()));
    }
}

QString TTavrinCadChecker::recheckSource(const TCadFile &file) const
{
    // The search order is: the site folder with the medium folder name EditStrZeroInTo makes from
    // MediumNo, then the site folder with the bare relative name, then the stored FilePath.
    const QString relative = stripLeadingSeparators(file.BFileName);
    if (!m_siteFolder.isEmpty() && !relative.isEmpty()) {
        for (const QString &stored : {EditStrZeroInTo(file.MediumNo, 5) + QLatin1Char('\\') + relative, relative}) {
            const QString found = ResolveStoredPath(m_siteFolder, stored);
            // A resolved path that is not a file inside the site folder is not used.
            if (!found.isEmpty() && QFileInfo(found).isFile() && IsPathInside(m_siteFolder, found))
                return found;
        }
    }
    if (!file.FilePath.isEmpty() && QFileInfo(file.FilePath).isFile())
        return file.FilePath;
    // When no source is found, the recheck fails with the not-found error before the checker
    // starts.
    throw TQError(kMsgNotFound);
}

bool TTavrinCadChecker::RunRecheck(int fileIndex, QObject *owner, int checkNo)
{
    const TCadFilePtr file = fileAt(fileIndex);
    if (!file)
        return false;
    try {
        if (!m_tempFolder.isEmpty() && !QDir().mkpath(m_tempFolder))
            throw TQError::CreateWithSource(QString::fromUtf8(kMsgFolder), m_tempFolder);
        WriteDrawingKindSettings(m_tempFolder);
        // Non-exact select: an unknown checkNo uses the last record. The result is ignored, so a
        // file without records keeps its current values.
        file->SelectRecord(checkNo);
        const QString source = recheckSource(*file);
        // Tested after the source is resolved, so a missing file raises before a missing temp
        // folder returns false.
        if (m_tempFolder.isEmpty())
            return false;
        const QString record = file->RecordFolder(m_recordFolder);
        auto inRecord = [&](const char *name) {
            // With no record folder, the "@1," and "@2," lines carry empty paths.
            return record.isEmpty() ? QString() : QDir(record).filePath(QString::fromLatin1(name));
        };
        const QString list = tempFile(QStringLiteral("CMNCHECK.LST"));
        WriteCheckerLines(list, {QStringLiteral("@0,") + source, QStringLiteral("@1,") + inRecord("check.jkn"),
                                 QStringLiteral("@2,") + inRecord("kconv.jkn")});
        removeCheckerOutputs();
        // A file never checked has no standard of its own: the bridge's is used.
        const quint8 standard = StandardToSwitch(file->ChkType).isEmpty() ? m_standard : file->ChkType;
        QStringList arguments{QStringLiteral("/C") + list, QStringLiteral("/M3")};
        if (!StandardToSwitch(standard).isEmpty())
            arguments << QLatin1Char('/') + StandardToSwitch(standard);
        // "/F" and "/B" carry the field and block numbers of the selected record into the checker.
        arguments << QLatin1Char('/') + m_options.callerCode << QStringLiteral("/F") + file->ChkFieldNo
                  << QStringLiteral("/B") + file->ChkBlocNo;
        run(arguments, owner, true, m_options.interactiveTimeoutMs);
        const QString log = tempFile(QStringLiteral("check.log"));
        // No log means the checker wrote no result, so no record is added.
        if (!QFileInfo(log).isFile())
            return false;
        // -1 makes AddRecord number the new record after the highest, so a recheck never replaces
        // an earlier record.
        file->SchemaNo = -1;
        ReadCheckLog(log, *file, standard);
        return true;
    } catch (const std::exception &e) {
        // Every error is rethrown as TQError, so callers catch a single type.
        throw TQError(QString::fromUtf8(e.what()));
    }
}

bool TTavrinCadChecker::RemoveCheckRecord(int fileIndex, int checkNo)
{
    const TCadFilePtr file = fileAt(fileIndex);
    if (!file)
        return false;
    try {
        // Only the record the caller names is removed; an unknown number removes nothing.
        if (!file->SelectRecord(checkNo, true) || !file->RemoveRecord(m_recordFolder))
            return false;
        // Only a successful removal marks the results as changed.
        m_hasResults = true;
        return true;
    } catch (const std::exception &e) {
        throw TQError(QString::fromUtf8(e.what()));
    }
}

bool TTavrinCadChecker::SaveResults(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Only the parent folder is created. The date comes from the today option when set, otherwise
    // from the clock.
    if (!QDir().mkpath(folder))
        throw TQError::CreateWithSource(QString::fromUtf8(kMsgFolder), folder);
    SaveCadCheckResults(path, m_standard, m_files, m_settingsLines,
                        m_options.today ? m_options.today() : QDate::currentDate());
    // Not reached when SaveCadCheckResults throws, so the flag then stays set.
    m_hasResults = false;
    return true;
}

bool TTavrinCadChecker::LoadResults(const QString &path)
{
    // Loaded files are merged into the current list; the standard and settings lines are replaced
    // only when the document carries them.
    const TCadCheckResultData data = LoadCadCheckResults(path);
    if (data.standard)
        m_standard = *data.standard;
    // Insertion stops at the first path already listed, so files after it in the document are not
    // added.
    for (const TCadFilePtr &file : data.files)
        if (!insertFile(file, nullptr))
            break;
    if (data.settingsLines)
        m_settingsLines = *data.settingsLines;
    m_hasResults = false;
    return true;
}

ICadCheckerPtr CreateCadChecker(TCadCheckerOptions options)
{
    // Returns the real bridge even when the checker is missing; callers use IsInstalled to tell.
    return std::make_shared<TTavrinCadChecker>(std::move(options));
}
