// The bridge to the external CAD checker: the interface the import, the wizard and the result
// viewer call, one CAD file with its check records, a checker that does nothing, and the real one.
#pragma once

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

#include "uTCadCheckerProcess.h"

// One check of a CAD file: its number and the values the checker's log gave.
struct TCadCheckRecord {
    int SchemaNo = -1;
    QString ChkFieldNo;
    QString ChkBlocNo;
    QString ECntTotal;
    QString ECntPaper;
    QString ECntInfos;
    QString ECntPens;
    QString ECntStrings;
    QString ECntLayers;
};

// One CAD file of an import: where it lies, its check state, the values of its current check
// and every check made so far as numbered check records with a cursor.
class TCadFile {
public:
    // States: 0 unknown, 1 "対象外" (not a check target), 2 "未チェック", 3 "チェック済み".
    enum TState : quint8 { StateUnknown = 0, StateNotTarget = 1, StateUnchecked = 2, StateChecked = 3 };

    int No = -1;          // 1-based position in the list when checked
    int SchemaNo = -1;    // current check number
    QString FilePath;
    QString MediumNo;     // medium number as text
    QString BFileName;    // name relative to the medium ("\"-path)
    quint8 ChkType = 0;   // standard of the last check
    QString ChkFieldNo;
    QString ChkBlocNo;
    QString ECntTotal;
    QString ECntPaper;
    QString ECntInfos;
    QString ECntPens;
    QString ECntStrings;
    QString ECntLayers;
    quint8 ChkState = StateUnknown;
    QString ManageName;

    // Cursor to the first record.
    void First();
    // Loads the record at the cursor into the current values and advances; false when none is
    // left (the current values then stay those of the last record loaded).
    bool Next();
    int RecordCount() const { return static_cast<int>(m_records.size()); }
    const QList<TCadCheckRecord> &Records() const { return m_records; }
    // Appends the current values as a new record. A current check number of -1 becomes one more
    // than the highest number among the records (1 for the first). With a source folder, the
    // checker's check.jkn and kconv.jkn are moved from it into the record's folder under
    // `recordFolder` first (a missing file is skipped; a failed move raises TQError and nothing
    // is appended). An empty record folder keeps no settings files.
    void AddRecord(const QString &sourceFolder, const QString &recordFolder);
    // The folder of the current record: recordFolder/NNN_MMM (file number, check number, each at
    // least three digits). Empty when the record folder is empty.
    QString RecordFolder(const QString &recordFolder) const;
    // Makes the record with that check number current (values loaded, cursor on it); with no such
    // record the last one. False when the file has no record at all or, with `exact`, when no
    // record has that number.
    bool SelectRecord(int checkNo, bool exact = false);
    // Removes the current record and its folder (with everything in it) and makes the last record
    // current. The first record (the check made at import) is never removed: false.
    bool RemoveRecord(const QString &recordFolder);

    TCadCheckRecord CurrentValues() const;
    void SetCurrentValues(const TCadCheckRecord &values);

private:
    void load(int index);

    QList<TCadCheckRecord> m_records;
    int m_cursor = 0;    // next record Next() loads
    int m_current = -1;  // record whose values are the current ones
};
using TCadFilePtr = std::shared_ptr<TCadFile>;
// The CAD files of an import: path -> file, kept sorted by path ignoring letter case.
using TCadFileList = QList<std::pair<QString, TCadFilePtr>>;

class ICadChecker;
using ICadCheckerPtr = std::shared_ptr<ICadChecker>;

// The CAD checker bridge as the rest of the program sees it.
class ICadChecker {
public:
    // sender, file path, position (1-based), count
    using TFileEvent = std::function<void(ICadChecker *sender, const QString &file, int position, int count)>;

    virtual ~ICadChecker() = default;

    virtual TFileEvent GetOnBeforeFile() const = 0;
    virtual void SetOnBeforeFile(TFileEvent event) = 0;
    virtual TFileEvent GetOnAfterFile() const = 0;
    virtual void SetOnAfterFile(TFileEvent event) = 0;
    virtual TCadFileList GetCadFiles() const = 0;
    virtual QString GetWorkFolder() const = 0;
    virtual void SetWorkFolder(const QString &folder) = 0;
    virtual bool GetLocalCopy() const = 0;
    virtual void SetLocalCopy(bool on) = 0;
    // Extensions separated by "|" ("p21|sfc" when empty).
    virtual QString GetFilter() const = 0;
    virtual void SetFilter(const QString &filter) = 0;
    // The CAD work-type file (the site's DRAWFINF.XML).
    virtual QString GetDrawInfoFile() const = 0;
    virtual void SetDrawInfoFile(const QString &path) = 0;
    virtual QString GetSiteFolder() const = 0;
    virtual void SetSiteFolder(const QString &folder) = 0;
    virtual QString GetRecordFolder() const = 0;
    virtual void SetRecordFolder(const QString &folder) = 0;
    virtual bool HasResults() const = 0;
    // The checker program is installed (its executable exists).
    virtual bool IsInstalled() const = 0;
    virtual QString GetCheckerVersion() const = 0;
    virtual QString GetCheckerPath() const = 0;
    virtual QString GetTempFolder() const = 0;
    // Opens the checker for the user; `owner` is the window kept disabled meanwhile (may be null).
    virtual void RunInteractive(QObject *owner) = 0;
    // Opens file `fileIndex` (0-based) in the checker with the settings of its check record
    // `checkNo` (the last record when none has that number). True when a new check record was
    // read; false for a bad index or when the checker wrote no log. Raises TQError.
    virtual bool RunRecheck(int fileIndex, QObject *owner, int checkNo) = 0;
    // Offers one delivered file (the copy's path when files are copied, else its path on the
    // medium). The list index when the file is kept as a check target; -1 otherwise. Raises
    // TQError (the file and the reason) when its local copy (SetLocalCopy) cannot be made.
    virtual int CollectCadFiles(const QString &path, const QString &manageName, const QString &mediumNo,
                                const QString &relativeName) = 0;
    // Checks every file in list order that is not checked yet; false at the first failure (the
    // files after it stay unchecked; GetLastError says why).
    virtual bool CheckFiles(QObject *owner) = 0;
    // 0 none, 1 "MlitCad16", 2 "MlitCad15", 3 "AgriCad16".
    virtual quint8 GetStandard() const = 0;
    virtual void SetStandard(quint8 standard) = 0;
    virtual bool SaveResults(const QString &path) = 0;
    virtual bool LoadResults(const QString &path) = 0;
    // Removes check record `checkNo` of file `fileIndex` with its settings folder. False for a bad
    // index, an unknown number and the first record (the check made at import). Raises TQError.
    virtual bool RemoveCheckRecord(int fileIndex, int checkNo) = 0;
    // Why the last CheckFiles gave false (empty after a run without failure).
    virtual QString GetLastError() const = 0;
};

// The settings every checker keeps as given: file events, folders, filter, work-type file,
// standard and the local-copy switch.
class TCadCheckerSettings : public ICadChecker {
public:
    TFileEvent GetOnBeforeFile() const override { return m_before; }
    void SetOnBeforeFile(TFileEvent event) override { m_before = std::move(event); }
    TFileEvent GetOnAfterFile() const override { return m_after; }
    void SetOnAfterFile(TFileEvent event) override { m_after = std::move(event); }
    QString GetWorkFolder() const override { return m_workFolder; }
    void SetWorkFolder(const QString &folder) override { m_workFolder = folder; }
    bool GetLocalCopy() const override { return m_localCopy; }
    void SetLocalCopy(bool on) override { m_localCopy = on; }
    QString GetFilter() const override { return m_filter; }
    void SetFilter(const QString &filter) override { m_filter = filter; }
    QString GetDrawInfoFile() const override { return m_drawInfoFile; }
    void SetDrawInfoFile(const QString &path) override { m_drawInfoFile = path; }
    QString GetSiteFolder() const override { return m_siteFolder; }
    void SetSiteFolder(const QString &folder) override { m_siteFolder = folder; }
    QString GetRecordFolder() const override { return m_recordFolder; }
    void SetRecordFolder(const QString &folder) override { m_recordFolder = folder; }
    quint8 GetStandard() const override { return m_standard; }
    void SetStandard(quint8 standard) override { m_standard = standard; }

protected:
    TFileEvent m_before;
    TFileEvent m_after;
    quint8 m_standard = 0;
    QString m_workFolder;
    QString m_filter;
    QString m_drawInfoFile;
    QString m_siteFolder;
    QString m_recordFolder;
    bool m_localCopy = false;
};

// A checker that is not installed: it keeps its settings, collects and checks nothing.
class TNullCadChecker : public TCadCheckerSettings {
public:
    TCadFileList GetCadFiles() const override { return {}; }
    bool HasResults() const override { return false; }
    bool IsInstalled() const override { return false; }
    QString GetCheckerVersion() const override { return {}; }
    QString GetCheckerPath() const override { return {}; }
    QString GetTempFolder() const override { return {}; }
    void RunInteractive(QObject *) override {}
    bool RunRecheck(int, QObject *, int) override { return false; }
    int CollectCadFiles(const QString &, const QString &, const QString &, const QString &) override { return -1; }
    bool CheckFiles(QObject *) override { return false; }
    bool SaveResults(const QString &) override { return false; }
    bool LoadResults(const QString &) override { return false; }
    bool RemoveCheckRecord(int, int) override { return false; }
    QString GetLastError() const override { return {}; }
};

// Standard number of a check-type text: "MlitCad16" 1, "MlitCad15" 2, "AgriCad16" 3, else 0
// (compared exactly).
quint8 StandardFromText(const QString &text);
// The text of a standard number; empty for 0 and unknown numbers.
QString StandardToText(quint8 standard);
// The checker's switch of a standard: 1 "T1", 2 "T3", 3 "T2"; empty otherwise.
QString StandardToSwitch(quint8 standard);
// State number of a state text ("対象外" 1, "未チェック" 2, "チェック済み" 3, ignoring case), else 0.
quint8 StateFromText(const QString &text);
QString StateToText(quint8 state);

// Settings of the real bridge that the deployment, the GUI or a test chooses.
struct TCadCheckerOptions {
    QString registryFile;                                // empty: RegistryFilePath()
    QString callerCode = QStringLiteral("PKRVL");        // "P" and four letters, after "/" on every call
    std::function<void()> pump;                          // the GUI passes QCoreApplication::processEvents
    std::function<bool()> cancelled;                     // true stops a waiting run (it is killed)
    int stepMs = 100;                                    // wait step
    int settleMs = 100;                                  // each of the two pauses after a per-file check
    int checkTimeoutMs = 30 * 60 * 1000;                 // bound of one per-file check; <= 0 none
    int interactiveTimeoutMs = 0;                        // bound of an interactive run; <= 0 none
    ICheckerProcessPtr process;                          // empty: THandleWindowsProcess
    std::function<bool(const QString &)> isRemovable;    // empty: IsRemovableDrive
    std::function<QString(const QString &)> environment; // empty: the process environment
    std::function<QDate()> today;                        // empty: the current date
};

// The bridge to the installed CAD checker program: keeps the CAD files of an import with their
// states and check records, writes the list files the checker reads, runs it per file, reads its
// log and stores everything as the CAD check result document.
class TTavrinCadChecker : public TCadCheckerSettings {
public:
    explicit TTavrinCadChecker(TCadCheckerOptions options = {});
    ~TTavrinCadChecker() override;
    TTavrinCadChecker(const TTavrinCadChecker &) = delete;
    TTavrinCadChecker &operator=(const TTavrinCadChecker &) = delete;

    TCadFileList GetCadFiles() const override { return m_files; }
    bool HasResults() const override { return m_hasResults; }
    bool IsInstalled() const override;
    QString GetCheckerVersion() const override;
    QString GetCheckerPath() const override { return m_checkerPath; }
    QString GetTempFolder() const override { return m_tempFolder; }
    void RunInteractive(QObject *owner) override;
    bool RunRecheck(int fileIndex, QObject *owner, int checkNo) override;
    int CollectCadFiles(const QString &path, const QString &manageName, const QString &mediumNo,
                        const QString &relativeName) override;
    bool CheckFiles(QObject *owner) override;
    bool SaveResults(const QString &path) override;
    bool LoadResults(const QString &path) override;
    bool RemoveCheckRecord(int fileIndex, int checkNo) override;
    QString GetLastError() const override { return m_lastError; }

    // Finds the checker from the registry values "HomeProgram" and "HomeTemp" (done at creation).
    void LocateChecker();
    QString GetCallerCode() const { return m_options.callerCode; }
    // The drawing-kind settings lines last written or loaded.
    QStringList GetSettingsLines() const { return m_settingsLines; }
    // Reads the drawing-kind settings of the CAD work-type file and, when there is at least one
    // line, writes them as chkzmn.jkn into the folder.
    void WriteDrawingKindSettings(const QString &folder);
    // Reads a check log into the file (standard, state 3, a new check record with the settings
    // files moved from the log's folder). Raises TQError.
    void ReadCheckLog(const QString &logPath, TCadFile &file, quint8 standard);
    TCadCheckerOptions &Options() { return m_options; }

private:
    TCheckerWait wait(int timeoutMs) const;
    TCheckerOutcome run(const QStringList &arguments, QObject *owner, bool modal, int timeoutMs);
    void removeCheckerOutputs() const;
    void settle() const;
    QString tempFile(const QString &name) const;
    QString localCopyPath(const QString &path, const QString &manageName);
    QString recheckSource(const TCadFile &file) const;
    TCadFilePtr fileAt(int index) const;
    bool insertFile(const TCadFilePtr &file, int *index);

    TCadCheckerOptions m_options;
    QString m_checkerPath;
    QString m_tempFolder;
    TCadFileList m_files;
    QStringList m_settingsLines;
    bool m_hasResults = false;
    QString m_lastError;
    QList<std::pair<QString, QString>> m_localCopies; // copy path, source path
};

// A real bridge held as the interface.
ICadCheckerPtr CreateCadChecker(TCadCheckerOptions options = {});
