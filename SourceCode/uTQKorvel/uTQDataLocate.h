// Data locations: the base folders that hold site folders (the program's default data folder
// under id "0", and further folders kept in the users' configurations) and their manager.
#pragma once

#include "uTQIterator.h"
#include "uTQKorvel.h"

#include <QString>
#include <memory>

// A shared, mutable list of interface references (a configuration's location list).
using TInterfaceListPtr = std::shared_ptr<TInterfaceList>;

// One data location: id, folder, display name, write-test result and save flag.
class IDATALocateItem : public IInterface {
public:
    virtual QString GetId() const = 0;
    virtual void SetId(const QString &id) = 0;
    virtual QString GetLocate() const = 0;
    virtual void SetLocate(const QString &locate) = 0;
    virtual QString GetName() const = 0;
    virtual void SetName(const QString &name) = 0;
    // Only the default location is ever write-tested; every other location reports false.
    virtual bool IsWritable() const = 0;
    virtual bool IsSave() const = 0;
    virtual void SetSave(bool save) = 0;
    // A new location with the same five values.
    virtual std::shared_ptr<IDATALocateItem> Clone() const = 0;
};
using IDATALocateItemPtr = std::shared_ptr<IDATALocateItem>;

class TDATALocateItem : public IDATALocateItem {
public:
    TDATALocateItem() = default;
    TDATALocateItem(const QString &id, const QString &locate, const QString &name, bool writable = false,
                    bool save = false);
    QString GetId() const override { return m_id; }
    void SetId(const QString &id) override { m_id = id; }
    QString GetLocate() const override { return m_locate; }
    void SetLocate(const QString &locate) override { m_locate = locate; }
    QString GetName() const override { return m_name; }
    void SetName(const QString &name) override { m_name = name; }
    bool IsWritable() const override { return m_writable; }
    bool IsSave() const override { return m_save; }
    void SetSave(bool save) override { m_save = save; }
    IDATALocateItemPtr Clone() const override;

private:
    QString m_id;
    QString m_locate;
    QString m_name;
    bool m_writable = false;
    bool m_save = false;
};

// A collection of locations handed out to a user; iterate it (items are IDATALocateItem).
class IDATALocateItems : public IInterface, public IAggreagte {
public:
    // Number of locations (convenience; the iterator is the contract).
    virtual int GetCount() const = 0;
};
using IDATALocateItemsPtr = std::shared_ptr<IDATALocateItems>;

class TDATALocateItems : public IDATALocateItems {
public:
    explicit TDATALocateItems(TInterfaceListPtr list = nullptr);
    IIteratorPtr CreateIterator() override;
    int GetCount() const override { return static_cast<int>(m_list->size()); }

private:
    TInterfaceListPtr m_list;
};

// Makes the default location and adds, finds, removes and marks locations in users'
// configurations. Where an operation accepts an empty user it works on the current user of the
// user manager (IUserManager::GetCurrentUser), reached through the application information.
class IDATALocateManager {
public:
    virtual ~IDATALocateManager() = default;
    // Adds the location to the user's configuration (IConfiguration::AddDATALocate). Returns its
    // id (given there when it was empty) when added, empty text when refused (same folder or id
    // ignoring letter case, empty location, no user or configuration).
    virtual QString AddLocate(const IDATALocateItemPtr &locate, const IUserItemPtr &user = nullptr) = 0;
    // Finds the location with FindLocate and removes it from the user's configuration.
    // False when nothing was removed.
    virtual bool RemoveLocate(const QString &id, const IUserItemPtr &user = nullptr) = 0;
    // The locations the user may use (clones), exactly one of them marked save: those of the
    // current user's list whose id the user's configuration lists (the default always), and as
    // save location the last of them that the user marks (the default when it marks none).
    // Null when the current user or a configuration is missing.
    virtual IDATALocateItemsPtr GetUserLocates(const IUserItemPtr &user = nullptr) = 0;
    // The first of the user's data locations (IUserItem::GetDATALocateItems) whose id equals the
    // given id exactly (case-sensitive); null when none.
    virtual IDATALocateItemPtr FindLocate(const QString &id, const IUserItemPtr &user = nullptr) = 0;
    // Inserts a clone of the default location at the head of the list.
    virtual void InsertDefaultLocate(const TInterfaceListPtr &list) = 0;
    // Save flag of every location of the user's configuration list: true for the exact id, false
    // for all others; then marks that configuration modified. Nothing without a user.
    virtual void SetSaveLocate(const QString &id, const IUserItemPtr &user) = 0;
    // A new location with empty id, folder and name; save and writable false.
    virtual IDATALocateItemPtr CreateLocate() = 0;
    // The default location itself (id "0", the data folder, "default", save).
    virtual IDATALocateItemPtr GetDefaultLocate() const = 0;
};

class TDATALocateManager : public IDATALocateManager {
public:
    // Makes the default location; creates the data folder when missing and raises TQError when
    // it cannot be created. The write test of the folder runs here, once.
    explicit TDATALocateManager(const IApplicationInfoPtr &info);
    QString AddLocate(const IDATALocateItemPtr &locate, const IUserItemPtr &user = nullptr) override;
    bool RemoveLocate(const QString &id, const IUserItemPtr &user = nullptr) override;
    IDATALocateItemsPtr GetUserLocates(const IUserItemPtr &user = nullptr) override;
    IDATALocateItemPtr FindLocate(const QString &id, const IUserItemPtr &user = nullptr) override;
    void InsertDefaultLocate(const TInterfaceListPtr &list) override;
    void SetSaveLocate(const QString &id, const IUserItemPtr &user) override;
    IDATALocateItemPtr CreateLocate() override;
    IDATALocateItemPtr GetDefaultLocate() const override { return m_default; }

private:
    IUserItemPtr resolveUser(const IUserItemPtr &user) const;

    std::weak_ptr<IApplicationInfo> m_info; // back-reference: the information owns the manager
    IDATALocateItemPtr m_default;
    QString m_dataFolder;
};

// Creates the manager for the application information (see TDATALocateManager).
IDATALocateManagerPtr CreateDATALocateManager(const IApplicationInfoPtr &info);
