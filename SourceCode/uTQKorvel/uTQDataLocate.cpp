#include "uTQDataLocate.h"

#include "uTQError.h"
#include "uTQUser.h"

#include <QDir>
#include <QFileInfo>

// --- TDATALocateItem -------------------------------------------------------------------------

TDATALocateItem::TDATALocateItem(const QString &id, const QString &locate, const QString &name, bool writable,
                                 bool save)
    : m_id(id), m_locate(locate), m_name(name), m_writable(writable), m_save(save)
{
}

IDATALocateItemPtr TDATALocateItem::Clone() const
{
    return std::make_shared<TDATALocateItem>(m_id, m_locate, m_name, m_writable, m_save);
}

// --- TDATALocateItems ------------------------------------------------------------------------

TDATALocateItems::TDATALocateItems(TInterfaceListPtr list)
    : m_list(list ? std::move(list) : std::make_shared<TInterfaceList>())
{
}

IIteratorPtr TDATALocateItems::CreateIterator()
{
    return std::make_shared<TIterator>(m_list);
}

// --- TDATALocateManager ----------------------------------------------------------------------

TDATALocateManager::TDATALocateManager(const IApplicationInfoPtr &info) : m_info(info)
{
    if (!info)
        throw TQError(QString::fromUtf8("アプリケーション情報がありません。"));
    m_dataFolder = info->GetDataFolder();
    if (!QFileInfo(m_dataFolder).isDir() && !QDir().mkpath(m_dataFolder))
        throw TQError(QString::fromUtf8("データフォルダを作成出来ません。") + QStringLiteral("\r\n") + m_dataFolder);
    m_default = std::make_shared<TDATALocateItem>(QStringLiteral("0"), m_dataFolder, QStringLiteral("default"),
                                                  CanWriteFolder(m_dataFolder), true);
}

IUserItemPtr TDATALocateManager::resolveUser(const IUserItemPtr &user) const
{
    if (user)
        return user;
    const IApplicationInfoPtr info = m_info.lock();
    if (!info)
        return nullptr;
    const IUserManagerPtr users = info->GetUserManager();
    return users ? users->GetCurrentUser() : nullptr;
}

QString TDATALocateManager::AddLocate(const IDATALocateItemPtr &locate, const IUserItemPtr &user)
{
    const IUserItemPtr target = resolveUser(user);
    if (!locate || !target)
        return {};
    const IConfigurationPtr config = target->GetConfiguration();
    if (!config || !config->AddDATALocate(locate))
        return {};
    return locate->GetId();
}

bool TDATALocateManager::RemoveLocate(const QString &id, const IUserItemPtr &user)
{
    const IUserItemPtr target = resolveUser(user);
    if (!target)
        return false;
    const IConfigurationPtr config = target->GetConfiguration();
    const IDATALocateItemPtr found = FindLocate(id, target);
    if (!config || !found)
        return false;
    return config->RemoveDATALocate(found);
}

IDATALocateItemsPtr TDATALocateManager::GetUserLocates(const IUserItemPtr &user)
{
    const IUserItemPtr current = resolveUser(nullptr);
    const IUserItemPtr target = user ? user : current;
    if (!current || !target)
        return nullptr;
    const IConfigurationPtr currentConfig = current->GetConfiguration();
    const IConfigurationPtr userConfig = target->GetConfiguration();
    if (!currentConfig || !userConfig)
        return nullptr;

    // The current user's list decides which locations exist, the user's configuration which of
    // them it may use.
    auto kept = std::make_shared<TInterfaceList>();
    for (const IInterfacePtr &entry : *currentConfig->GetLocateList()) {
        const auto locate = std::dynamic_pointer_cast<IDATALocateItem>(entry);
        if (locate && userConfig->ExistsDATALocate(locate->GetId()))
            kept->append(locate->Clone());
    }
    // The last location the user marks is the save location; the default ("0") counts as marked.
    bool saveFound = false;
    for (qsizetype i = kept->size() - 1; i >= 0; --i) {
        const auto locate = std::static_pointer_cast<IDATALocateItem>(kept->at(i));
        const bool save = !saveFound && userConfig->IsSaveLocate(locate->GetId());
        locate->SetSave(save);
        saveFound = saveFound || save;
    }
    return std::make_shared<TDATALocateItems>(kept);
}

IDATALocateItemPtr TDATALocateManager::FindLocate(const QString &id, const IUserItemPtr &user)
{
    const IUserItemPtr target = resolveUser(user);
    if (!target)
        return nullptr;
    const IDATALocateItemsPtr items = target->GetDATALocateItems();
    if (!items)
        return nullptr;
    const IIteratorPtr it = items->CreateIterator();
    while (it->HasNext()) {
        const auto locate = std::dynamic_pointer_cast<IDATALocateItem>(it->Next());
        if (locate && locate->GetId() == id)
            return locate;
    }
    return nullptr;
}

void TDATALocateManager::InsertDefaultLocate(const TInterfaceListPtr &list)
{
    if (list)
        list->insert(0, m_default->Clone());
}

void TDATALocateManager::SetSaveLocate(const QString &id, const IUserItemPtr &user)
{
    if (!user)
        return;
    const IConfigurationPtr config = user->GetConfiguration();
    if (!config)
        return;
    for (const IInterfacePtr &entry : *config->GetLocateList()) {
        if (const auto locate = std::dynamic_pointer_cast<IDATALocateItem>(entry))
            locate->SetSave(locate->GetId() == id);
    }
    if (const auto ex = std::dynamic_pointer_cast<IConfigurationEx>(config))
        ex->SetModified(true);
}

IDATALocateItemPtr TDATALocateManager::CreateLocate()
{
    return std::make_shared<TDATALocateItem>();
}

IDATALocateManagerPtr CreateDATALocateManager(const IApplicationInfoPtr &info)
{
    return std::make_shared<TDATALocateManager>(info);
}
