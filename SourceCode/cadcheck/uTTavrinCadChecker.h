// The bridge to the external CAD checker: the interface the import, the wizard and the result
// viewer call, one CAD file with its state, and a checker that does nothing (no checker installed).
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <utility>

// One CAD file of an import: where it lies, its check state and the values of its current check.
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
    virtual bool RunRecheck(int fileIndex, QObject *owner, int checkNo) = 0;
    // Offers one delivered file (the copy's path when files are copied, else its path on the
    // medium). The list index when the file is kept as a check target; -1 otherwise.
    virtual int CollectCadFiles(const QString &path, const QString &manageName, const QString &mediumNo,
                                const QString &relativeName) = 0;
    virtual bool CheckFiles(QObject *owner) = 0;
    // 0 none, 1 "MlitCad16", 2 "MlitCad15", 3 "AgriCad16".
    virtual quint8 GetStandard() const = 0;
    virtual void SetStandard(quint8 standard) = 0;
    virtual bool SaveResults(const QString &path) = 0;
    virtual bool LoadResults(const QString &path) = 0;
    virtual bool RemoveCheckRecord(int fileIndex, int checkNo) = 0;
};

// A checker that is not installed: it keeps its settings, collects and checks nothing.
class TNullCadChecker : public ICadChecker {
public:
    TFileEvent GetOnBeforeFile() const override { return m_before; }
    void SetOnBeforeFile(TFileEvent event) override { m_before = std::move(event); }
    TFileEvent GetOnAfterFile() const override { return m_after; }
    void SetOnAfterFile(TFileEvent event) override { m_after = std::move(event); }
    TCadFileList GetCadFiles() const override { return {}; }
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
    bool HasResults() const override { return false; }
    bool IsInstalled() const override { return false; }
    QString GetCheckerVersion() const override { return {}; }
    QString GetCheckerPath() const override { return {}; }
    QString GetTempFolder() const override { return {}; }
    void RunInteractive(QObject *) override {}
    bool RunRecheck(int, QObject *, int) override { return false; }
    int CollectCadFiles(const QString &, const QString &, const QString &, const QString &) override { return -1; }
    bool CheckFiles(QObject *) override { return false; }
    quint8 GetStandard() const override { return m_standard; }
    void SetStandard(quint8 standard) override { m_standard = standard; }
    bool SaveResults(const QString &) override { return false; }
    bool LoadResults(const QString &) override { return false; }
    bool RemoveCheckRecord(int, int) override { return false; }

private:
    TFileEvent m_before;
    TFileEvent m_after;
    QString m_workFolder;
    QString m_filter;
    QString m_drawInfoFile;
    QString m_siteFolder;
    QString m_recordFolder;
    quint8 m_standard = 0;
    bool m_localCopy = false;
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
