// The application information of the started edition (identity, flags, folders, managers), the
// process-wide references to it and to the running-information log, and shared small functions.
#pragma once

#include "uTQOperationSystem.h"
#include "uTQRunningInfo.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>

class IUserManager;
class IUserItem;
class IDATALocateManager;
class IManageManager;
using IUserManagerPtr = std::shared_ptr<IUserManager>;
using IUserItemPtr = std::shared_ptr<IUserItem>;
using IDATALocateManagerPtr = std::shared_ptr<IDATALocateManager>;
using IManageManagerPtr = std::shared_ptr<IManageManager>;

// Who the program is and where its files lie.
class IApplicationInfo {
public:
    virtual ~IApplicationInfo() = default;
    virtual IOperationSystemInfoPtr GetOperationSystemInfo() const = 0;
    virtual QString GetReservedText() const = 0;
    virtual QString GetSoftName() const = 0;
    virtual QString GetTitle() const = 0;
    virtual QString GetVersion() const = 0;
    virtual QString GetMakerName() const = 0;
    virtual QString GetMakerNameEn() const = 0;
    virtual QString GetLegalNotice() const = 0;
    virtual QString GetMakerUrl() const = 0;
    virtual QString GetLegalNoticeUrl() const = 0;
    virtual QString GetDriveName() const = 0;
    virtual QString GetProgramFolder() const = 0;      // trailing "/"
    virtual QString GetWorkFolder() const = 0;         // no trailing "/"
    virtual QString GetSystemConfigFolder() const = 0;
    virtual QString GetDataFolder() const = 0;
    virtual QString GetUserRootFolder() const = 0;
    virtual IUserItemPtr LoginCurrentUser() = 0;
    virtual quint8 GetEditionNo() const = 0;
    virtual IDATALocateManagerPtr GetDATALocateManager() const = 0;
    virtual IManageManagerPtr GetManageManager() const = 0;
    virtual IUserManagerPtr GetUserManager() const = 0;
    virtual bool GetKeepWorkFolder() const = 0;
    virtual void SetKeepWorkFolder(bool keep) = 0;
    virtual void SetManageManager(IManageManagerPtr manager) = 0;
    virtual void SetUserManager(IUserManagerPtr manager) = 0;
    virtual void SetDATALocateManager(IDATALocateManagerPtr manager) = 0;
    virtual QString GetSoftCode() const = 0;
    virtual bool HasUserAccounts() const = 0;
    virtual bool ManySites() const = 0;
    virtual bool CanEditSite() const = 0;
    virtual bool MultiClient() const = 0;
    virtual bool DataCheckEnabled() const = 0;
    virtual bool CadCheckEnabled() const = 0;
};
using IApplicationInfoPtr = std::shared_ptr<IApplicationInfo>;

// Where an application information takes its folders and names from. Tests set the program
// folder, temporary folder and GUID source; the program leaves them empty (defaults: the
// executable's folder via /proc/self/exe, or the program the dynamic loader was told to start,
// the system's temporary folder, QUuid::createUuid).
struct TApplicationInfoOptions {
    QString programFolder;
    QString tempFolder;
    std::function<QUuid()> newGuid;
};

// The base of every edition: identity texts and flags are filled by the edition constructors.
class TApplicationInfo : public IApplicationInfo {
public:
    explicit TApplicationInfo(const TApplicationInfoOptions &options = {});
    ~TApplicationInfo() override;
    TApplicationInfo(const TApplicationInfo &) = delete;
    TApplicationInfo &operator=(const TApplicationInfo &) = delete;

    IOperationSystemInfoPtr GetOperationSystemInfo() const override { return m_os; }
    QString GetReservedText() const override { return m_reserved; }
    QString GetSoftName() const override { return m_softName; }
    QString GetTitle() const override { return m_softName + QLatin1Char(' ') + m_version; }
    QString GetVersion() const override { return m_version; }
    QString GetMakerName() const override { return m_makerName; }
    QString GetMakerNameEn() const override { return m_makerNameEn; }
    QString GetLegalNotice() const override { return m_legalNotice; }
    QString GetMakerUrl() const override { return m_makerUrl; }
    QString GetLegalNoticeUrl() const override { return m_legalNoticeUrl; }
    QString GetDriveName() const override { return m_driveName; }
    QString GetProgramFolder() const override { return m_programFolder; }
    QString GetWorkFolder() const override { return m_workFolder; }
    QString GetSystemConfigFolder() const override { return m_systemConfigFolder; }
    QString GetDataFolder() const override { return m_dataFolder; }
    QString GetUserRootFolder() const override { return m_userRootFolder; }
    IUserItemPtr LoginCurrentUser() override;
    quint8 GetEditionNo() const override { return m_editionNo; }
    IDATALocateManagerPtr GetDATALocateManager() const override { return m_locateManager; }
    IManageManagerPtr GetManageManager() const override { return m_manageManager; }
    IUserManagerPtr GetUserManager() const override { return m_userManager; }
    bool GetKeepWorkFolder() const override { return m_keepWorkFolder; }
    void SetKeepWorkFolder(bool keep) override { m_keepWorkFolder = keep; }
    void SetManageManager(IManageManagerPtr manager) override { m_manageManager = std::move(manager); }
    void SetUserManager(IUserManagerPtr manager) override { m_userManager = std::move(manager); }
    void SetDATALocateManager(IDATALocateManagerPtr manager) override { m_locateManager = std::move(manager); }
    QString GetSoftCode() const override { return m_softCode; }
    bool HasUserAccounts() const override { return m_hasUserAccounts; }
    bool ManySites() const override { return m_manySites; }
    bool CanEditSite() const override { return m_canEditSite; }
    bool MultiClient() const override { return m_multiClient; }
    bool DataCheckEnabled() const override { return m_dataCheckEnabled; }
    bool CadCheckEnabled() const override { return m_cadCheckEnabled; }

protected:
    bool m_keepWorkFolder = false;
    QString m_driveName;
    QString m_programFolder;
    QString m_systemConfigFolder;
    QString m_workFolder;
    QString m_dataFolder;
    QString m_userRootFolder;
    IDATALocateManagerPtr m_locateManager;
    IUserManagerPtr m_userManager;
    quint8 m_editionNo = 0;
    IOperationSystemInfoPtr m_os;
    IManageManagerPtr m_manageManager;
    QString m_reserved;
    QString m_softName;
    QString m_softCode;
    QString m_version;
    QString m_makerName;
    QString m_makerNameEn;
    QString m_legalNotice;
    QString m_makerUrl;
    QString m_legalNoticeUrl;
    bool m_hasUserAccounts = false;
    bool m_manySites = false;
    bool m_canEditSite = false;
    bool m_multiClient = false;
    bool m_dataCheckEnabled = false;
    bool m_cadCheckEnabled = false;
};

class TAppSoftPondalyViewer : public TApplicationInfo {
public:
    explicit TAppSoftPondalyViewer(const TApplicationInfoOptions &o = {});
};
class TAppSoftTalvik : public TApplicationInfo {
public:
    explicit TAppSoftTalvik(const TApplicationInfoOptions &o = {});
};
class TAppSoftPondalyViewerPro : public TApplicationInfo {
public:
    explicit TAppSoftPondalyViewerPro(const TApplicationInfoOptions &o = {});
};
class TAppSoftPondalyMirelkan : public TApplicationInfo {
public:
    explicit TAppSoftPondalyMirelkan(const TApplicationInfoOptions &o = {});
};
class TAppSoftTrebosChecker : public TApplicationInfo {
public:
    explicit TAppSoftTrebosChecker(const TApplicationInfoOptions &o = {});
};
class TAppSoftTrebosManage : public TAppSoftTrebosChecker {
public:
    explicit TAppSoftTrebosManage(const TApplicationInfoOptions &o = {});
};

// The process-wide references. Null before CreateApplicationInfo and after release.
IApplicationInfoPtr ApplicationInfo();
IApplicationRunningInfoPtr RunningInfo();

// Creates the edition object for the number's low seven bits (0 and 2 are one edition) and a
// fresh log; any other number raises TQError("サポートされていません。").
void CreateApplicationInfo(int editionNo, const TApplicationInfoOptions &options = {});
// Makes the edition object without touching the process-wide references.
IApplicationInfoPtr MakeApplicationInfo(int editionNo, const TApplicationInfoOptions &options = {});
// Creates the user, data-location and site managers and a fresh log.
void CreateApplicationManagers();
// Drops the managers (breaking their reference cycle), then the application information and log.
void ReleaseApplicationManagers();

// Streams source onto target (replacing it); raises TQError on failure or a copy onto itself.
void CopyFileByStream(const QString &source, const QString &target);
// The host name; raises TQError when it cannot be resolved to an address.
QString GetLocalHostName();
// The first IPv4 address of the host name; a loopback result is replaced by the first
// non-loopback IPv4 address of the machine's interfaces (ChooseLocalIpAddress over the lists of
// the local address source, else of a network lookup). Raises TQError when none.
QString GetLocalIpAddress();
// Probes the folder by creating a new "chkwrite.dat" exclusively and deleting it again.
bool CanWriteFolder(const QString &folder);

// The folder of the running executable, with a trailing "/".
QString ExecutableFolder();
// The executable's path with its extension replaced by ".INI" (the same name + ".INI" when none).
QString ExecutableIniPath();
// Reads key from [section] of an INI file without reinterpreting backslashes; empty when missing.
QString ReadIniValue(const QString &iniPath, const QString &section, const QString &key);
