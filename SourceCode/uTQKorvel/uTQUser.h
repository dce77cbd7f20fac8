// Users and their configurations: the user list (built-in guest, admin, system and one user per
// folder of the user root holding a CONFIG.XML) and the per-user settings read from CONFIG.XML.
#pragma once

#include "uTQDataLocate.h"
#include "uTQIterator.h"
#include "uTQKorvel.h"

#include <QString>
#include <memory>

// One user's settings, read from and written to the user's CONFIG.XML; the system CONFIG.XML
// is the default for a missing user file and the template of every save.
//
// Passwords: the stored "userpass" is a yescrypt hash. SetUserPass takes the plain text and
// stores its hash (empty text: no password). A stored value that is not a hash is a legacy clear
// password: VerifyUserPass compares it as it stands and the next Save replaces it by its hash.
class IConfiguration : public IInterface {
public:
    virtual int GetPort() const = 0;
    virtual void SetPort(int port) = 0;
    // 0 computer name, 1 localhost, 2 IP address.
    virtual quint8 GetAddressMode() const = 0;
    virtual void SetAddressMode(quint8 mode) = 0;
    // "http://" + host name (0), "localhost" (1) or first IPv4 address (2 and others); no port.
    // Modes 0 and 2 raise TQError when the host name cannot be resolved.
    virtual QString GetServerUrl() const = 0;
    // 0 "tif", 1 "jpg", 2 "png".
    virtual quint8 GetImageFormat() const = 0;
    virtual void SetImageFormat(quint8 format) = 0;
    // 0 the system's default browser, 1 the program named by the browser path.
    virtual quint8 GetBrowserKind() const = 0;
    virtual void SetBrowserKind(quint8 kind) = 0;
    virtual QString GetBrowserPath() const = 0;
    virtual void SetBrowserPath(const QString &path) = 0;
    virtual int GetSessionMinutes() const = 0;
    virtual void SetSessionMinutes(int minutes) = 0;
    // Session minutes in milliseconds.
    virtual int GetSessionTimeOut() const = 0;
    // The user file; the setter never marks modified.
    virtual QString GetUserFileName() const = 0;
    virtual void SetUserFileName(const QString &fileName) = 0;
    // The system file (default and template); the setter marks modified when the name differs.
    virtual QString GetSystemFileName() const = 0;
    virtual void SetSystemFileName(const QString &fileName) = 0;
    // Set by every setter that changes a value; cleared by Load and Save.
    virtual bool GetModified() const = 0;
    // Folder of the location marked for saving when the file was read.
    virtual QString GetSaveLocate() const = 0;
    virtual void SetSaveLocate(const QString &folder) = 0;
    // Kept in memory only; cleared whenever item 8 is read.
    virtual QString GetTransientUserText() const = 0;
    virtual void SetTransientUserText(const QString &text) = 0;
    virtual QString GetUserName() const = 0;
    virtual void SetUserName(const QString &name) = 0;
    // 0 general user, 1 administrator.
    virtual int GetUserAuthority() const = 0;
    virtual void SetUserAuthority(int authority) = 0;
    // The stored value (a hash, a legacy clear value or empty). Never show or log it.
    virtual QString GetUserPass() const = 0;
    // Stores the hash of the plain text; empty text clears the password. Raises TQError when
    // hashing fails.
    virtual void SetUserPass(const QString &plainText) = 0;
    // True when the typed text matches the stored password; with no password set, only the
    // empty text matches.
    virtual bool VerifyUserPass(const QString &typed) const = 0;
    virtual QString GetComment() const = 0;
    virtual void SetComment(const QString &comment) = 0;
    // The location list itself (IDATALocateItem references); callers may insert into it.
    virtual TInterfaceListPtr GetLocateList() const = 0;
    // Reads the user file (copied from the system file first when missing). False on failure,
    // keeping the values read so far. Clears modified either way.
    virtual bool Load() = 0;
    // Writes the settings into the template and saves it as the user file (mode 0600). False on
    // failure with the message in the running-information log. Clears modified either way.
    virtual bool Save() = 0;
    // The message of the last failed Save (the file and the reason); empty after a good one.
    virtual QString GetLastSaveError() const { return QString(); }
    // True for "0"; otherwise whether a listed location has exactly that id.
    virtual bool ExistsDATALocate(const QString &id) const = 0;
    // True for "0"; otherwise the save flag of the first listed location with exactly that id.
    virtual bool IsSaveLocate(const QString &id) const = 0;
    // Refuses (false) a location whose folder or id is listed already (ignoring letter case);
    // otherwise raises the highest id, gives it to the location when its id is empty, appends
    // the location and marks modified.
    virtual bool AddDATALocate(const IDATALocateItemPtr &locate) = 0;
    // Removes the first location whose id equals the given one's ignoring letter case.
    virtual bool RemoveDATALocate(const IDATALocateItemPtr &locate) = 0;
    // Highest numeric location id seen or given out.
    virtual int GetMaxLocateId() const = 0;
};
using IConfigurationPtr = std::shared_ptr<IConfiguration>;

class IConfigurationEx : public IConfiguration {
public:
    virtual void SetModified(bool modified) = 0;
};
using IConfigurationExPtr = std::shared_ptr<IConfigurationEx>;

class TConfiguration : public IConfigurationEx {
public:
    TConfiguration();
    int GetPort() const override { return m_port; }
    void SetPort(int port) override;
    quint8 GetAddressMode() const override { return m_addressMode; }
    void SetAddressMode(quint8 mode) override;
    QString GetServerUrl() const override;
    quint8 GetImageFormat() const override { return m_imageFormat; }
    void SetImageFormat(quint8 format) override;
    quint8 GetBrowserKind() const override { return m_browserKind; }
    void SetBrowserKind(quint8 kind) override;
    QString GetBrowserPath() const override { return m_browserPath; }
    void SetBrowserPath(const QString &path) override;
    int GetSessionMinutes() const override { return m_sessionMinutes; }
    void SetSessionMinutes(int minutes) override;
    int GetSessionTimeOut() const override { return m_sessionMinutes * 60000; }
    QString GetUserFileName() const override { return m_userFileName; }
    void SetUserFileName(const QString &fileName) override { m_userFileName = fileName; }
    QString GetSystemFileName() const override { return m_systemFileName; }
    void SetSystemFileName(const QString &fileName) override;
    bool GetModified() const override { return m_modified; }
    QString GetSaveLocate() const override { return m_saveLocate; }
    void SetSaveLocate(const QString &folder) override;
    QString GetTransientUserText() const override { return m_transientUserText; }
    void SetTransientUserText(const QString &text) override;
    QString GetUserName() const override { return m_userName; }
    void SetUserName(const QString &name) override;
    int GetUserAuthority() const override { return m_userAuthority; }
    void SetUserAuthority(int authority) override;
    QString GetUserPass() const override { return m_userPass; }
    void SetUserPass(const QString &plainText) override;
    bool VerifyUserPass(const QString &typed) const override;
    QString GetComment() const override { return m_comment; }
    void SetComment(const QString &comment) override;
    TInterfaceListPtr GetLocateList() const override { return m_locates; }
    bool Load() override;
    bool Save() override;
    QString GetLastSaveError() const override { return m_lastSaveError; }
    bool ExistsDATALocate(const QString &id) const override;
    bool IsSaveLocate(const QString &id) const override;
    bool AddDATALocate(const IDATALocateItemPtr &locate) override;
    bool RemoveDATALocate(const IDATALocateItemPtr &locate) override;
    int GetMaxLocateId() const override { return m_maxLocateId; }
    void SetModified(bool modified) override { m_modified = modified; }

private:
    bool loadDocument();
    void saveDocument();

    bool m_modified = false;
    QString m_lastSaveError;
    QString m_userFileName;
    QString m_systemFileName;
    int m_port = 46490;
    quint8 m_addressMode = 1;
    quint8 m_imageFormat = 1;
    quint8 m_browserKind = 0;
    QString m_browserPath;
    int m_sessionMinutes = 10;
    QString m_saveLocate;
    TInterfaceListPtr m_locates;
    int m_maxLocateId = 0;
    QString m_transientUserText;
    QString m_userName;
    int m_userAuthority = 0;
    QString m_userPass;
    QString m_comment;
};

// A new configuration with the user file and then the system file set, not yet loaded.
IConfigurationPtr CreateConfiguration(const QString &userFile, const QString &systemFile);

// Password hashing (yescrypt through libxcrypt).
// The hash of the plain text ("$y$..."); raises TQError when hashing fails.
QString HashPassword(const QString &plainText);
// True when the stored value is a crypt hash of a method libxcrypt supports (not a legacy
// clear value).
bool IsPasswordHash(const QString &stored);
// Compares typed text with a stored value: a hash by hashing, a legacy clear value exactly, an
// empty value matches only the empty text.
bool VerifyPassword(const QString &typed, const QString &stored);

// One user: account, folder, configuration and usable data locations. Name, authority,
// password and comment live in the configuration; the setters do nothing without one.
class IUserItem : public IInterface {
public:
    virtual QString GetAccount() const = 0;
    virtual QString GetFolder() const = 0;
    // The first attached location whose save flag is set; null when none.
    virtual IDATALocateItemPtr GetSaveLocate() const = 0;
    virtual IConfigurationPtr GetConfiguration() const = 0;
    virtual void SetConfiguration(const IConfigurationPtr &configuration) = 0;
    // The attached locations; without any, for "system" with a configuration, a new collection
    // over all locations of its configuration's list; otherwise null.
    virtual IDATALocateItemsPtr GetDATALocateItems() const = 0;
    virtual void SetDATALocateItems(const IDATALocateItemsPtr &items) = 0;
    // 1 for "admin", 0 for "guest", otherwise the configuration's authority (0 without one).
    virtual int IsAdministrator() const = 0;
    virtual void SetAuthority(int authority) = 0;
    // The configuration's user name; when empty "管理者" for "admin", "一般" for "guest".
    virtual QString GetUserName() const = 0;
    virtual void SetUserName(const QString &name) = 0;
    // The stored password value (a hash): never show or log it; use VerifyPassword.
    virtual QString GetPassword() const = 0;
    // Stores the hash of the plain text (empty text clears the password).
    virtual void SetPassword(const QString &plainText) = 0;
    // True when the typed text matches the stored password (false without configuration).
    virtual bool VerifyPassword(const QString &typed) const = 0;
    virtual int GetIndex() const = 0;
    virtual QString GetComment() const = 0;
    virtual void SetComment(const QString &comment) = 0;
};
// IUserItemPtr is declared in uTQKorvel.h.

class TUserItem : public IUserItem {
public:
    TUserItem(int index, const QString &folder, const QString &account);
    QString GetAccount() const override { return m_account; }
    QString GetFolder() const override { return m_folder; }
    IDATALocateItemPtr GetSaveLocate() const override;
    IConfigurationPtr GetConfiguration() const override { return m_configuration; }
    void SetConfiguration(const IConfigurationPtr &configuration) override { m_configuration = configuration; }
    IDATALocateItemsPtr GetDATALocateItems() const override;
    void SetDATALocateItems(const IDATALocateItemsPtr &items) override { m_locates = items; }
    int IsAdministrator() const override;
    void SetAuthority(int authority) override;
    QString GetUserName() const override;
    void SetUserName(const QString &name) override;
    QString GetPassword() const override;
    void SetPassword(const QString &plainText) override;
    bool VerifyPassword(const QString &typed) const override;
    int GetIndex() const override { return m_index; }
    QString GetComment() const override;
    void SetComment(const QString &comment) override;

private:
    int m_index;
    QString m_folder;
    IConfigurationPtr m_configuration;
    IDATALocateItemsPtr m_locates;
    QString m_account;
};

// The users of the installation. Iterating gives the listed users (IUserItem): guest, admin
// (editions with user accounts), then the folder users in name order. The current user is
// system (editions with user accounts, not listed) or guest, fixed at creation.
class IUserManager : public IAggreagte {
public:
    virtual int GetCurrentIndex() const = 0;
    virtual IUserItemPtr GetCurrentUser() const = 0;
    // Sets the current index (not checked here; LoadUser checks it).
    virtual void SetCurrentIndex(int index) = 0;
    // LoadUser with the current index.
    virtual IUserItemPtr LoadCurrentUser() = 0;
    // The listed user at that index: creates and loads its configuration the first time (logging
    // "設定ファイルのロードが出来ませんでした。規定値が設定されています。" when that fails) and
    // attaches its usable data locations every time. Null for an index outside the list.
    virtual IUserItemPtr LoadUser(int index) = 0;
    // Number of listed users (convenience; the iterator is the contract).
    virtual int GetCount() const = 0;
};

class TUserManager : public IUserManager {
public:
    // Builds the built-in users (creating their folders; raises TQError when one cannot be
    // created), loads the current user's configuration and lists the folder users.
    explicit TUserManager(const IApplicationInfoPtr &info);
    IIteratorPtr CreateIterator() override;
    int GetCurrentIndex() const override { return m_currentIndex; }
    IUserItemPtr GetCurrentUser() const override { return m_currentUser; }
    void SetCurrentIndex(int index) override { m_currentIndex = index; }
    IUserItemPtr LoadCurrentUser() override { return LoadUser(m_currentIndex); }
    IUserItemPtr LoadUser(int index) override;
    int GetCount() const override { return static_cast<int>(m_users->size()); }

private:
    std::weak_ptr<IApplicationInfo> m_info; // back-reference: the information owns the manager
    TInterfaceListPtr m_users;
    IUserItemPtr m_currentUser;
    QString m_systemConfigFolder;
    int m_currentIndex = 0;
};

// Creates the user manager for the application information (see TUserManager).
IUserManagerPtr CreateUserManager(const IApplicationInfoPtr &info);
