// The site list: scanning, site records, the creation lock, bind settings and the site-list
// document.
#include "uTQManage.h"

#include "uTQError.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"
#include "uTQXml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <vector>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kManageContents = QStringLiteral("管理情報");
const QString kManageItem = QStringLiteral("管理情報");
const QString kPropertyItem = QStringLiteral("管理情報プロパティ");
const QString kFreeItem = QStringLiteral("任意情報");
const QString kStartDate = QStringLiteral("開始日");
const QString kStartYear = QStringLiteral("開始年");
const QString kSystemGroup = QStringLiteral("{system}");
const QString kCrLf = QStringLiteral("\r\n");

QString withSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// The file of a site folder: the exact name, else an entry matching it ignoring letter case
// (folders copied from other systems), else the exact name.
QString siteFile(const QString &folder, const char *name)
{
    const QString exact = withSlash(folder) + QLatin1String(name);
    if (QFileInfo::exists(exact))
        return exact;
    const QString real = GetRealFileName(exact);
    return real.isEmpty() ? exact : withSlash(folder) + real;
}

bool siteFileExists(const QString &folder, const char *name)
{
    return QFileInfo(siteFile(folder, name)).isFile();
}

// Site folders made here are named by their number in five digits; the scan takes any folder
// holding the two documents (a copy made beside a site, "00001 - コピー", is a site too).
bool isSiteNumber(const QString &name)
{
    if (name.size() != 5)
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The name of an entry of a folder, not "." or "..".
bool isFolderEntryName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/');
}

QString sfPath(const QString &item)
{
    return QStringLiteral("site/contents[@name=") + XPathLiteral(kManageContents) + QStringLiteral("]/item[@name=") +
           XPathLiteral(item) + u']';
}

// The folders of `folder` whose names are not valid UTF-8, as raw bytes.
std::vector<QByteArray> undecodableFolderNames(const QString &folder)
{
    std::vector<QByteArray> found;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return found;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray raw(e->d_name);
        if (QFile::encodeName(QFile::decodeName(raw)) == raw)
            continue;
        struct stat st {};
        if (e->d_type == DT_DIR
            || (e->d_type == DT_UNKNOWN && ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)))
            found.push_back(raw);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

// A site folder being removed is renamed to this prefix, its name and a number: the scan skips it.
constexpr char kRemovalPrefix[] = ".korvel-removing-";

// A free name for removing the folder `name` of `parent`; "" when none is found.
QString removalName(const QString &parent, const QString &name)
{
    for (int n = 0; n < 100; ++n) {
        const QString candidate = withSlash(parent) + QLatin1String(kRemovalPrefix) + name
                                  + (n ? QStringLiteral("-%1").arg(n) : QString());
        struct stat st {};
        if (::lstat(QFile::encodeName(candidate).constData(), &st) != 0 && errno == ENOENT)
            return candidate;
    }
    return {};
}

// Deletes every entry of a folder but the one named `keep`, never following links; false when
// the folder cannot be listed to its end or an entry stays.
bool emptyFolderBut(const QByteArray &folder, const char *keep)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return errno == ENOENT;
    std::vector<QByteArray> names;
    bool ok = true;
    while (true) {
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && std::strcmp(e->d_name, keep) != 0)
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const QByteArray &name : names) {
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode) ? !DeleteDirectory(QFile::decodeName(path)) : ::unlink(path.constData()) != 0)
            ok = false;
    }
    return ok;
}

// An element name as MGSETINF.XML may give it for "targettype" (no XPath syntax).
bool isPlainName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[\\p{L}_][\\p{L}\\p{N}_.\\-]*$"));
    return re.match(name).hasMatch();
}

void defaultLockFailWait()
{
    const int ms = 100 + static_cast<int>(QRandomGenerator::global()->bounded(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QString attr(const TDomNode &node, const char *name)
{
    return node.GetAttribute(QLatin1String(name));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TManageItem
// ---------------------------------------------------------------------------------------------

TManageItem::TManageItem(const QString &baseFolder, const QString &folder, const QString &searchKey,
                         const QString &systemConfigFolder, std::function<void()> lockFailWait)
    : m_baseFolder(baseFolder), m_folder(folder), m_searchKey(searchKey),
      m_propertys(std::make_shared<TUserPropertys>()), m_systemConfigFolder(systemConfigFolder),
      m_lockFailWait(std::move(lockFailWait))
{
}

TManageItem::~TManageItem()
{
    // A folder created for an import that was abandoned goes with its record.
    if (IsLocked())
        RemoveFolder();
}

bool TManageItem::AddProperty(const ISingleFieldDataPtr &data)
{
    if (m_propertys->AddProperty(data) < 0)
        return false;
    m_propertyList.append(data);
    return true;
}

ISingleFieldDataPtr TManageItem::FindPropertyValue(const QString &name) const
{
    for (const ISingleFieldDataPtr &p : m_propertyList)
        if (p->GetName() == name)
            return p;
    return nullptr;
}

void TManageItem::Lock(bool on)
{
    if (!on) {
        release(true);
        return;
    }
    if (m_lockFd >= 0)
        return;
    const QByteArray path = QFile::encodeName(withSlash(m_folder) + QLatin1String(kManageLockName));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        (m_lockFailWait ? m_lockFailWait : defaultLockFailWait)();
        return;
    }
    // An open-file-description lock: held per open file, honoured across network file systems.
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN || error == EACCES) {
            (m_lockFailWait ? m_lockFailWait : defaultLockFailWait)();
            return;
        }
        throw TQError(QStringLiteral("ロックファイルを作成できません。[") + QFile::decodeName(path) +
                      QStringLiteral("] ") + QString::fromLocal8Bit(std::strerror(error)));
    }
    if (::ftruncate(fd, 0) != 0) {
        // The file is ours now; its old content does not matter.
    }
    m_lockFd = fd;
}

void TManageItem::release(bool writeId)
{
    if (m_lockFd < 0)
        return;
    if (writeId) {
        // The id is written while the lock still hides the site: the scan never lists a site
        // whose WORKINFO.XML is not final. A failed write keeps the lock (and raises).
        const QString path = siteFile(m_folder, kWorkInfoXmlName);
        TCustomXmlDocument doc;
        doc.LoadOwnFile(path);
        const TDomNodeList ids = SelectNodesCore(doc, doc.DocumentNode(),
                                                 sfPath(kManageItem) + QStringLiteral("/sf[@name=\"MGID\"]"));
        for (TDomNode sf : ids.Nodes())
            sf.SetAttribute(QStringLiteral("value"), m_id);
        doc.SaveToFile(path);
        if (m_beforeUnlock)
            m_beforeUnlock(m_folder);
    }
    // Removed while still held, so nobody takes a lock on a file that is about to vanish.
    const QString lock = withSlash(m_folder) + QLatin1String(kManageLockName);
    if (::unlink(QFile::encodeName(lock).constData()) != 0 && errno != ENOENT) {
        if (writeId) {
            // A lock file left behind would offer the finished site as an abandoned one.
            const int error = errno;
            throw TQError(QStringLiteral("ロックファイルを削除できません。") + kCrLf + lock + kCrLf + DescribeFileError(error, lock));
        }
    }
    if (writeId) {
        // The site is finished once it is on the disk: the final WORKINFO.XML, the lock's removal
        // and the folder's own entry in its base folder, all on the site's file system. Until the
        // sync succeeds the record stays locked, so a failed one ends as any failed import.
        SyncFileSystemOf(m_folder, QStringLiteral("管理情報をディスクに書き込めません。"));
    }
    ::close(m_lockFd);
    m_lockFd = -1;
}

QString TManageItem::GetCheckCadFolder()
{
    const QString path = withSlash(m_folder) + QStringLiteral("CheckCad");
    if (!QFileInfo(path).isDir())
        QDir().mkpath(path);
    return path;
}

bool TManageItem::RemoveFolder()
{
    // Only the record's own folder directly inside its base folder, and not a link.
    const QFileInfo site(m_folder);
    if (!isFolderEntryName(site.fileName()) || site.isSymLink() || !site.isDir()
        || QDir::cleanPath(site.absolutePath()) != QDir::cleanPath(QFileInfo(m_baseFolder).absoluteFilePath())) {
        try {
            release(false);
        } catch (...) {
        }
        return false;
    }
    // Out of the scan's sight first, while the lock (if held) still hides it: a scan never lists
    // a half-deleted site. Then everything but the lock, the lock, and the folder last.
    QString doomed = m_folder;
    const QString hidden = removalName(site.absolutePath(), site.fileName());
    if (!hidden.isEmpty() && ::rename(QFile::encodeName(m_folder).constData(), QFile::encodeName(hidden).constData()) == 0)
        doomed = hidden;
    const QByteArray doomedName = QFile::encodeName(doomed);
    bool removed = emptyFolderBut(doomedName, kManageLockName);
    const QByteArray lock = doomedName + '/' + kManageLockName;
    // A folder not emptied keeps its lock file, unheld: it is then offered as an abandoned site.
    if (removed && ::unlink(lock.constData()) != 0 && errno != ENOENT)
        removed = false;
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    if (removed && ::rmdir(doomedName.constData()) != 0)
        removed = false;
    if (!removed) {
        m_leftover = doomed;
        const QString text = QStringLiteral("管理情報のフォルダを削除しきれませんでした。[") + doomed + QStringLiteral("]");
        if (m_log)
            m_log(text);
        else if (const auto log = RunningInfo())
            log->AddError(text);
    }
    return removed;
}

QString TManageItem::GetItemXml() const
{
    QString xml = QStringLiteral("<item id=\"") + QString::number(m_index) + QStringLiteral("\" name=\"") + kManageItem +
                  QStringLiteral("\" value=\"") + EscapeXmlAttribute(m_name) + QStringLiteral("\" count=\"\">") + kCrLf;
    for (const ISingleFieldDataPtr &p : m_propertyList) {
        if (p->GetName().isEmpty())
            continue;
        xml += QStringLiteral("<sf name=\"") + EscapeXmlAttribute(p->GetName()) + QStringLiteral("\" code=\"") +
               EscapeXmlAttribute(p->GetCode()) + QStringLiteral("\" value=\"") + EscapeXmlAttribute(p->GetValue()) +
               QStringLiteral("\" group=\"") + EscapeXmlAttribute(p->GetGroup()) + QStringLiteral("\" comment=\"") +
               EscapeXmlAttribute(p->GetComment()) + QStringLiteral("\" />") + kCrLf;
    }
    return xml + QStringLiteral("</item>") + kCrLf;
}

bool TManageItem::ApplyBindSettings()
{
    if (m_systemConfigFolder.isEmpty())
        throw TQError(QStringLiteral("システム設定フォルダが設定されていません。"));
    TCustomXmlDocument site;
    site.LoadOwnFile(siteFile(m_folder, kSiteXmlName));
    return ApplyBindSettingsFrom(site);
}

bool TManageItem::ApplyBindSettingsFrom(TXMLDocument &site)
{
    if (m_systemConfigFolder.isEmpty())
        throw TQError(QStringLiteral("システム設定フォルダが設定されていません。"));
    const QString workPath = siteFile(m_folder, kWorkInfoXmlName);
    TCustomXmlDocument settings, work;
    settings.LoadFromFile(withSlash(m_systemConfigFolder) + QLatin1String(kBindSettingsName));
    work.LoadOwnFile(workPath);

    for (TDomNode item : SelectNodesCore(work, work.DocumentNode(), sfPath(kPropertyItem)).Nodes())
        while (const TDomNode child = item.FirstChild())
            item.RemoveChild(child);

    const TDomNodeList bindings = SelectNodesCore(settings, settings.DocumentNode(), QStringLiteral("BindData/addelement"));
    for (const TDomNode &binding : bindings.Nodes()) {
        const QString targetType = attr(binding, "targettype");
        const QString targetId = attr(binding, "targetid");
        const QString name = attr(binding, "name");
        for (const TDomNode &lst : binding.ChildElements(QStringLiteral("lst"))) {
            // The data path is an expression of the configuration; a faulty one matches nothing.
            // The usual (//item/sf[@name='...'])[1] is answered by a walk: as XPath it builds the
            // name of every sf of the site to compare it.
            const QString dataPath = attr(lst, "datapath");
            QStringList values;
            if (const std::optional<TDomNodeList> direct = SelectByWalk(site, dataPath)) {
                if (direct->Length() <= 0)
                    continue;
                for (const TDomNode &match : direct->Nodes())
                    values.append(match.GetAttribute(QStringLiteral("value")));
            } else {
                ICustomNodeListPtr matches = SelectNodesFrom(site, site.DocumentNode(), dataPath);
                if (!matches || matches->GetCount() <= 0)
                    continue;
                while (matches->Next())
                    values.append(matches->GetAttribute(QStringLiteral("value")));
            }
            const QString joined = values.join(u',');
            if (isPlainName(targetType)) {
                const QString target = QStringLiteral("//") + targetType + QStringLiteral("[@id=") + XPathLiteral(targetId) + u']';
                if (targetId != QLatin1String("-201")) {
                    if (TDomNode node = SelectNode(work, target)) {
                        TDomNode sf = work.CreateElement(QStringLiteral("sf"));
                        sf.SetAttribute(QStringLiteral("name"), name);
                        sf.SetAttribute(QStringLiteral("code"), QStringLiteral(" "));
                        sf.SetAttribute(QStringLiteral("value"), joined);
                        sf.SetAttribute(QStringLiteral("group"), kSystemGroup);
                        sf.SetAttribute(QStringLiteral("comment"), QStringLiteral(" "));
                        node.AppendChild(sf);
                    }
                } else if (TDomNode sf = SelectNode(work, target + QStringLiteral("/sf[@name=") + XPathLiteral(name) + u']')) {
                    sf.SetAttribute(QStringLiteral("value"), joined);
                }
            }
            break; // only the first matching source counts
        }
    }
    SaveXmlPretty(work, workPath);
    return true;
}

// ---------------------------------------------------------------------------------------------
// TManageItems
// ---------------------------------------------------------------------------------------------

TManageItems::TManageItems(std::shared_ptr<IManageManager> manager) : m_manager(std::move(manager)) {}

IInterfacePtr TManageItems::GetAt(int) const { return Current(); }

bool TManageItems::HasNext() const { return m_manager && m_position < m_manager->GetCount(); }

IInterfacePtr TManageItems::Current() const
{
    return m_manager ? m_manager->GetItem(m_position) : nullptr;
}

IInterfacePtr TManageItems::Next()
{
    IInterfacePtr item = Current();
    ++m_position;
    return item;
}

// ---------------------------------------------------------------------------------------------
// TManageManager
// ---------------------------------------------------------------------------------------------

TManageManager::TManageManager(const IApplicationInfoPtr &info, TManageManagerOptions options)
    : m_info(info), m_options(std::move(options)), m_allPropertys(std::make_shared<TUserPropertys>())
{
    if (info) {
        m_maxCount = info->ManySites() ? 1000 : 1;
        m_systemConfigFolder = info->GetSystemConfigFolder();
    }
    if (!m_options.lockFailWait)
        m_options.lockFailWait = defaultLockFailWait;
    if (!m_options.newGuid)
        m_options.newGuid = [] { return QUuid::createUuid(); };
}

TManageManager::~TManageManager() = default;

IIteratorPtr TManageManager::CreateIterator()
{
    return std::make_shared<TManageItems>(shared_from_this());
}

QList<IManageItemPtr> TManageManager::snapshot() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_items;
}

IManageItemPtr TManageManager::GetItem(int index) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

int TManageManager::GetCount() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return static_cast<int>(m_items.size());
}

void TManageManager::SetActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        QList<IManageItemPtr> dropped;
        {
            std::unique_lock<std::shared_mutex> lock(m_lock);
            dropped.swap(m_items);
            m_unreadable.clear();
        }
        m_searchFolders.clear();
        m_loadedCount = 0;
        return;
    }
    bool cancel = false;
    const auto folders = m_searchFolders;
    for (const auto &entry : folders) {
        scanFolder(entry.second, entry.first, cancel);
        if (cancel)
            break;
    }
}

bool TManageManager::AddSearchFolder(const QString &folder, const QString &key)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    for (auto &entry : m_searchFolders)
        if (entry.first.compare(key, Qt::CaseInsensitive) == 0) {
            entry.second = folder;
            return true;
        }
    m_searchFolders.append({key, folder});
    return true;
}

void TManageManager::scanFolder(const QString &folder, const QString &key, bool &cancel)
{
    if (GetCount() >= m_maxCount)
        return;
    QStringList entries = QDir(folder).entryList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::NoSort);
    std::sort(entries.begin(), entries.end());
    const QString base = withSlash(folder);
    // A folder whose name is not valid in the file system's encoding cannot be reached by its
    // decoded name: it is named in the log as other folders left out are.
    for (const QByteArray &raw : undecodableFolderNames(folder))
        logError(QStringLiteral("フォルダ名がファイルシステムの文字コード(UTF-8)で読めないため、サイトとして読み込みません。"
                                "名前を付け直してください。[")
                 + base + ShownRawName(raw) + QStringLiteral("]"));
    // Every real folder holding both documents, whatever its name; links are not followed (one
    // may lead out of the data location, or to a site listed under its own name already).
    for (const QString &name : entries) {
        const QString site = base + name;
        // A site being removed, or what a removal could not delete, is no site.
        if (IsRemovalLeftoverName(name)) {
            if (SiteCreationState(site) != TSiteCreation::Running)
                logError(QStringLiteral("削除しきれなかった管理情報のフォルダです。[") + site + QStringLiteral("]"));
            continue;
        }
        const bool workInfo = siteFileExists(site, kWorkInfoXmlName);
        const bool siteXml = siteFileExists(site, kSiteXmlName);
        if (!workInfo || !siteXml) {
            // A site that lost one of its documents is named, not left out unseen (a site still
            // being made lacks them for a while).
            if ((workInfo || siteXml) && SiteCreationState(site) == TSiteCreation::None)
                logError(QStringLiteral("管理情報のファイル（") + QLatin1String(workInfo ? kSiteXmlName : kWorkInfoXmlName)
                         + QStringLiteral("）が無いため、サイトとして読み込みません。[") + site + QStringLiteral("]"));
            continue;
        }
        // Documents reached through a link that leaves the folder belong to no site of it.
        if (!IsPathInside(site, siteFile(site, kWorkInfoXmlName)) || !IsPathInside(site, siteFile(site, kSiteXmlName))) {
            logError(QStringLiteral("管理情報のファイルがフォルダの外を指しているため読み込みません。[") + site + QStringLiteral("]"));
            continue;
        }
        // A site still being created, or left half-made by a killed import, is not a site yet.
        const TSiteCreation creation = SiteCreationState(site);
        if (creation == TSiteCreation::Abandoned)
            logError(QStringLiteral("取込みが中断された管理情報のフォルダです。[") + site + QStringLiteral("]"));
        if (creation != TSiteCreation::None)
            continue;
        std::shared_ptr<TManageItem> item;
        try {
            item = readItem(base, site, key);
        } catch (const std::exception &e) {
            const QString reason = QString::fromUtf8(e.what());
            logError(QStringLiteral("管理情報を読み込めません。[") + site + QStringLiteral("] ") + reason);
            std::unique_lock<std::shared_mutex> lock(m_lock);
            m_unreadable.append({site, reason});
            continue;
        }
        {
            std::unique_lock<std::shared_mutex> lock(m_lock);
            item->SetIndex(static_cast<int>(m_items.size()));
            m_items.append(item);
        }
        if (const TManageAddEvent handler = m_onAdd) {
            ++m_loadedCount;
            handler(this, item, cancel);
        }
        if (cancel || GetCount() >= m_maxCount)
            break;
    }
}

QList<IManageManager::TUnreadableSite> TManageManager::UnreadableSites() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_unreadable;
}

namespace {

// A site's WORKINFO.XML holds its management fields: tens, at most some hundreds, of elements of
// five attributes (a few kilobytes). The bounds are far past that and keep one file's read of the
// site list short; a file past them is listed as unreadable with the bound it passed.
constexpr qint64 kMaxWorkInfoBytes = 1024 * 1024;
constexpr int kMaxWorkInfoAttributesPerElement = 32;
constexpr qint64 kMaxWorkInfoNodes = 100'000;

} // namespace

std::shared_ptr<TManageItem> TManageManager::readItem(const QString &baseFolder, const QString &siteFolder,
                                                      const QString &key)
{
    TCustomXmlDocument doc;
    TXmlLoadLimits limits;
    limits.maxAttributesPerElement = kMaxWorkInfoAttributesPerElement;
    limits.maxNodes = kMaxWorkInfoNodes;
    doc.LoadOwnFile(siteFile(siteFolder, kWorkInfoXmlName), limits, kMaxWorkInfoBytes);
    auto item = std::make_shared<TManageItem>(baseFolder, siteFolder, key, m_systemConfigFolder, m_options.lockFailWait);
    item->SetLog([log = m_options.runningInfo](const QString &text) {
        if (const IApplicationRunningInfoPtr target = log ? log : RunningInfo())
            target->AddError(text);
    });
    item->SetWritable(CanWriteFolder(siteFolder));

    auto add = [&](const ISingleFieldDataPtr &data) {
        item->AddProperty(data);
        m_allPropertys->AddProperty(data);
    };
    const QString groups[] = {kManageItem, kPropertyItem, kFreeItem};
    for (int g = 0; g < 3; ++g) {
        const TDomNodeList sfs = SelectNodesCore(doc, doc.DocumentNode(), sfPath(groups[g]) + QStringLiteral("/sf"));
        for (const TDomNode &sf : sfs.Nodes()) {
            const QString name = attr(sf, "name");
            const QString value = attr(sf, "value");
            if (g == 0) {
                if (name.compare(QLatin1String("MGID"), Qt::CaseInsensitive) == 0)
                    item->SetId(value);
                else if (name.compare(QStringLiteral("名称"), Qt::CaseInsensitive) == 0)
                    item->SetName(value);
                else if (name.compare(QStringLiteral("コード"), Qt::CaseInsensitive) == 0)
                    item->SetCode(value);
            }
            add(std::make_shared<TSingleFieldData>(name, attr(sf, "code"), value, attr(sf, "group"), attr(sf, "comment")));
            if (g > 0 && name == kStartDate)
                add(std::make_shared<TSingleFieldData>(kStartYear, QString(), value.left(4), kSystemGroup,
                                                       QStringLiteral("システムが開始日より年度を抽出して設定します。")));
        }
    }
    return item;
}

void TManageManager::logError(const QString &text) const
{
    const IApplicationRunningInfoPtr log = m_options.runningInfo ? m_options.runningInfo : RunningInfo();
    if (log)
        log->AddError(text);
}

void TManageManager::DeleteItem(int index)
{
    const IManageItemPtr item = GetItem(index);
    if (!item)
        return;
    item->RemoveFolder();
    std::unique_lock<std::shared_mutex> lock(m_lock);
    const qsizetype at = m_items.indexOf(item);
    if (at >= 0)
        m_items.removeAt(at);
}

IManageItemPtr TManageManager::CreateItem(const QString &baseFolder)
{
    const QString dirError = QStringLiteral("ディレクトリの作成に失敗しました。");
    if (m_maxCount < 1)
        throw TQError(QStringLiteral("作成可能な管理情報の最大数に達しています。"));
    if (baseFolder.isEmpty() || !QDir().mkpath(baseFolder))
        throw TQError(dirError);
    // The number is taken by creating its folder: mkdir of the last element fails with EEXIST
    // when another program took it first, and the next number is tried.
    QString path;
    for (int n = 1; n <= m_maxCount && path.isEmpty(); ++n) {
        const QString candidate = withSlash(baseFolder) + EditIntZeroInTo(n, 5);
        struct stat st;
        if (::lstat(QFile::encodeName(candidate).constData(), &st) == 0)
            continue;
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0)
            path = candidate;
        else if (errno != EEXIST)
            throw TQError(dirError);
    }
    if (path.isEmpty())
        throw TQError(QStringLiteral("作成可能な管理情報の最大数に達しています。"));
    if (m_options.afterFolderCreated)
        m_options.afterFolderCreated(path);

    auto item = std::make_shared<TManageItem>(baseFolder, path, QString(), m_systemConfigFolder, m_options.lockFailWait);
    item->SetLog([log = m_options.runningInfo](const QString &text) {
        if (const IApplicationRunningInfoPtr target = log ? log : RunningInfo())
            target->AddError(text);
    });
    item->SetBeforeUnlock(m_options.beforeSiteShown);
    item->Lock(true);
    if (!item->IsLocked())
        throw TQError(QStringLiteral("他のユーザーにより操作がキャンセルされました。"));

    const QList<IManageItemPtr> items = snapshot();
    for (int attempt = 0;; ++attempt) {
        if (attempt >= 10000)
            throw TQError(QStringLiteral("管理情報の識別子を作成できません。"));
        const QString id = m_options.newGuid().toString(QUuid::WithBraces).toUpper();
        const bool used = std::any_of(items.begin(), items.end(),
                                      [&id](const IManageItemPtr &other) { return other->GetId() == id; });
        if (!used) {
            item->SetId(id);
            break;
        }
    }
    return item;
}

void TManageManager::AddItem(const IManageItemPtr &item)
{
    if (!item)
        return;
    item->Lock(false);
    std::unique_lock<std::shared_mutex> lock(m_lock);
    if (auto own = std::dynamic_pointer_cast<TManageItem>(item))
        own->SetIndex(static_cast<int>(m_items.size()));
    m_items.append(item);
}

QString TManageManager::GetSiteListXml() const
{
    const QList<IManageItemPtr> items = snapshot();
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>") + kCrLf + QStringLiteral("<site>") + kCrLf +
                  QStringLiteral("<contents id=\"1\" name=\"管理情報\" value=\"\" count=\"\">") + kCrLf;
    for (const IManageItemPtr &item : items)
        xml += item->GetItemXml();
    xml += QStringLiteral("</contents>") + kCrLf + QStringLiteral("<contents id=\"-1\" name=\"絞込項目\">") + kCrLf +
           QStringLiteral("<item id=\"\" name=\"管理情報KEY\" value=\"開始年\" count=\"\">") + kCrLf;
    QStringList years;
    for (const IManageItemPtr &item : items) {
        const ISingleFieldDataPtr year = item->FindPropertyValue(kStartYear);
        if (!year || years.contains(year->GetValue()))
            continue;
        years.append(year->GetValue());
        xml += year->GetXml() + kCrLf;
    }
    return xml + QStringLiteral("</item>") + kCrLf + QStringLiteral("</contents>") + kCrLf + QStringLiteral("</site>");
}

int TManageManager::FindByProperty(const QStringList &lines) const
{
    if (lines.isEmpty())
        return -1;
    for (const IManageItemPtr &item : snapshot()) {
        for (const QString &line : lines) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq < 0)
                continue;
            const ISingleFieldDataPtr p = item->FindPropertyValue(line.left(eq));
            if (p && p->GetValue() == line.mid(eq + 1))
                return item->GetIndex();
        }
    }
    return -1;
}

bool TManageManager::ReloadItem(const IManageItemPtr &item)
{
    if (!item)
        return false;
    std::shared_ptr<TManageItem> fresh = readItem(item->GetBaseFolder(), item->GetFolder(), item->GetSearchKey());
    fresh->SetIndex(item->GetIndex());
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        const qsizetype at = m_items.indexOf(item);
        if (at < 0)
            return false;
        m_items[at] = fresh;
    }
    if (const TManageChangeEvent handler = m_onChange)
        handler(this, fresh);
    return true;
}

IManageManagerPtr CreateManageManager(const IApplicationInfoPtr &info, TManageManagerOptions options)
{
    return std::make_shared<TManageManager>(info, std::move(options));
}

TSiteCreation SiteCreationState(const QString &siteFolder)
{
    const QByteArray path = QFile::encodeName(withSlash(siteFolder) + QLatin1String(kManageLockName));
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return TSiteCreation::None;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return TSiteCreation::Running; // unreadable: assume someone is at work there
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool probed = ::fcntl(fd, F_OFD_GETLK, &fl) == 0;
    ::close(fd);
    return probed && fl.l_type == F_UNLCK ? TSiteCreation::Abandoned : TSiteCreation::Running;
}

QStringList AbandonedSiteFolders(const QString &baseFolder)
{
    QStringList found;
    if (baseFolder.isEmpty())
        return found;
    QStringList entries = QDir(baseFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    std::sort(entries.begin(), entries.end());
    for (const QString &name : entries) {
        const QString site = withSlash(baseFolder) + name;
        const TSiteCreation state = SiteCreationState(site);
        if ((isSiteNumber(name) && state == TSiteCreation::Abandoned)
            || (IsRemovalLeftoverName(name) && state != TSiteCreation::Running))
            found << site;
    }
    return found;
}

bool IsRemovalLeftoverName(const QString &name)
{
    return name.startsWith(QLatin1String(kRemovalPrefix)) && name.size() > int(sizeof kRemovalPrefix) - 1;
}

bool RemoveAbandonedSiteFolder(const QString &baseFolder, const QString &siteFolder)
{
    const QFileInfo site(siteFolder);
    const bool leftover = IsRemovalLeftoverName(site.fileName());
    if (baseFolder.isEmpty() || !(isSiteNumber(site.fileName()) || leftover) || site.isSymLink() || !site.isDir())
        return false;
    if (QDir::cleanPath(site.absolutePath()) != QDir::cleanPath(QFileInfo(baseFolder).absoluteFilePath()))
        return false;
    const TSiteCreation state = SiteCreationState(siteFolder);
    if (leftover ? state == TSiteCreation::Running : state != TSiteCreation::Abandoned)
        return false;
    return DeleteDirectory(siteFolder);
}
