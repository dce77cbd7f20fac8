/*
 * Manages a program's users and each user's settings, which are kept in a CONFIG.XML file in every
 * user folder. Passwords are hashed and checked with libxcrypt's yescrypt. Load reads the user
 * file, first copying it from the system file if it is missing, and fills the fields item by item
 * through XPath. Save instead starts from the system file as a template, writes the fields into
 * it, and replaces the user file with a copy readable only by its owner. TUserItem passes its
 * name, password, authority and comment through to its attached configuration. TUserManager builds
 * the built-in users and the folder users, and LoadUser gives each user a configuration the first
 * time it is loaded.
 */
#include "uTQUser.h"

#include "uTQModCommon.h"

#include "uTQError.h"
#include "uTQRunningInfo.h"
#include "uTQXml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <crypt.h>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// File name used in every user folder and in the system configuration folder; the manager also
// treats a folder as a user only when this file is in it.
const char *const kConfigFileName = "CONFIG.XML";
// Logged by LoadUser when a user's configuration fails to load.
const char *const kLoadFailed = "設定ファイルのロードが出来ませんでした。規定値が設定されています。";

// Adds a slash only when one is missing, so folder and file name always join with exactly one:
// "/u/a" becomes "/u/a/", and "/u/a/" stays as it is.
QString withTrailingSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}


// Gives the parsed number when ParseDecimalInt reports success, otherwise the fallback, so a field
// read this way keeps a known value rather than a partial parse.
int strictIntOr(const QString &text, int fallback)
{
    int value = 0;
    return ParseDecimalInt(text, value) ? value : fallback;
}

// XPath of a settings item chosen by its numeric id; for example itemPath(7) gives
// config/contents/item[@id="7"].
QString itemPath(int id)
{
    return QStringLiteral("config/contents/item[@id=\"%1\"]").arg(id);
}

// Searches from the document node. The loops below visit every match, so an absent item leaves the
// field untouched and later matches overwrite earlier ones.
QList<TDomNode> selectAll(TCustomXmlDocument &doc, const QString &xpath)
{
    return SelectNodesCore(doc, doc.DocumentNode(), xpath).Nodes();
}

// Writes an attribute of a template item, adding it when the template's item lacks it (a
// site's own template may be older than the settings it has to hold).
void setValue(TDomNode &node, const QString &name, const QString &value)
{
    node.SetAttribute(name, value);
}

// Does nothing when no running-information log is available.
void logInfo(const QString &text)
{
    if (const IApplicationRunningInfoPtr log = RunningInfo())
        log->AddInfo(text);
}

// Sets mode 0600 (owner read and write only) on the path; the chmod result is not checked.
void restrictToOwner(const QString &path)
{
    ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);
}

// Constant-time comparison of two byte strings of equal length.
bool sameBytes(const char *a, const char *b, size_t length)
{
    // ORs together the XOR of every byte pair, so the loop always runs the full length, whatever
    // the position of the first difference. The caller must make sure both strings have at least
    // that length.
    unsigned char diff = 0;
    for (size_t i = 0; i < length; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The array index is the stored code: address mode 0 "computer", 1 "localhost", 2 "ipaddress".
// Load maps a word to its index and Save maps an index back to its word, so this order must match
// GetServerUrl's switch.
const QString kAddressWords[] = {QStringLiteral("computer"), QStringLiteral("localhost"), QStringLiteral("ipaddress")};
const QString kFormatWords[] = {QStringLiteral("tif"), QStringLiteral("jpg"), QStringLiteral("png")};
const QString kBrowserWords[] = {QStringLiteral("default"), QStringLiteral("original")};

// Linear, case-sensitive search: "png" in kFormatWords gives 2, while "PNG" or an unknown word
// gives -1, and the loaders then keep the current value.
template <size_t N>
int wordIndex(const QString (&words)[N], const QString &value)
{
    for (size_t i = 0; i < N; ++i)
        if (words[i] == value)
            return static_cast<int>(i);
    return -1;
}

} // namespace

// --- Passwords -------------------------------------------------------------------------------

QString HashPassword(const QString &plainText)
{
    // The "$y$" prefix selects yescrypt. A count of 0 asks libxcrypt for its default cost, and
    // null random bytes let it draw the salt's randomness itself.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting))
        throw TQError(QString::fromUtf8("パスワードを暗号化出来ません。"));
    // crypt_data is a large scratch area, so it is kept on the heap and wiped after use.
    auto data = std::make_unique<crypt_data>();
    QByteArray plain = plainText.toUtf8();
    const char *hashed = crypt_rn(plain.constData(), setting, data.get(), sizeof(crypt_data));
    QString result;
    // crypt_rn reports failure either by returning null or by returning a string that starts with
    // '*'. Both leave result empty, which leads to the throw below, after the buffers are wiped.
    if (hashed && hashed[0] != '*')
        result = QString::fromLatin1(hashed);
    // Both the scratch area and the UTF-8 copy of the password are wiped before any throw, so the
    // plain text does not stay in freed memory.
    explicit_bzero(data.get(), sizeof(crypt_data));
    explicit_bzero(plain.data(), static_cast<size_t>(plain.size()));
    if (result.isEmpty())
        throw TQError(QString::fromUtf8("パスワードを暗号化出来ません。"));
    return result;
}

bool IsPasswordHash(const QString &stored)
{
    // Quick filter before asking libxcrypt: a hash must start with '$', have at least 8
    // characters, and use only printable ASCII from 0x21 to 0x7E. Because of this, toLatin1 below
    // loses nothing. "secret" fails here and is treated as a legacy clear value.
    if (!stored.startsWith(QLatin1Char('$')) || stored.size() < 8)
        return false;
    for (QChar c : stored)
        if (c.unicode() > 0x7E || c.unicode() < 0x21)
            return false;
    // Only CRYPT_SALT_OK counts. An invalid, legacy or disabled method makes the value a clear
    // password, which is then compared as text.
    return crypt_checksalt(stored.toLatin1().constData()) == CRYPT_SALT_OK;
}

bool VerifyPassword(const QString &typed, const QString &stored)
{
    // An empty stored value means no password is set.
    if (stored.isEmpty())
        return typed.isEmpty();
    if (!IsPasswordHash(stored))
        return typed == stored; // a legacy clear value, hashed at the next save
    const QByteArray setting = stored.toLatin1();
    auto data = std::make_unique<crypt_data>();
    QByteArray plain = typed.toUtf8();
    // The stored hash is passed as the setting, so crypt_rn takes the method, cost and salt from
    // it. The right password therefore reproduces the stored string exactly.
    const char *hashed = crypt_rn(plain.constData(), setting.constData(), data.get(), sizeof(crypt_data));
    bool same = false;
    // The length check guarantees that sameBytes reads inside both strings; a null or '*' result
    // always counts as a mismatch.
    if (hashed && hashed[0] != '*' && std::strlen(hashed) == static_cast<size_t>(setting.size()))
        same = sameBytes(hashed, setting.constData(), static_cast<size_t>(setting.size()));
    explicit_bzero(data.get(), sizeof(crypt_data));
    explicit_bzero(plain.data(), static_cast<size_t>(plain.size()));
    return same;
}

// --- TConfiguration --------------------------------------------------------------------------

TConfiguration::TConfiguration() : m_locates(std::make_shared<TInterfaceList>()) {}

// Marks modified only when the value really changes, so setting the same value again leaves
// GetModified false. All the simple setters below go through it, SetSystemFileName included.
template <typename T>
static void assignMarking(T &field, const T &value, bool &modified)
{
    if (field != value) {
        field = value;
        modified = true;
    }
}

void TConfiguration::SetPort(int port) { assignMarking(m_port, port, m_modified); }
void TConfiguration::SetAddressMode(quint8 mode) { assignMarking(m_addressMode, mode, m_modified); }
void TConfiguration::SetImageFormat(quint8 format) { assignMarking(m_imageFormat, format, m_modified); }
void TConfiguration::SetBrowserKind(quint8 kind) { assignMarking(m_browserKind, kind, m_modified); }
void TConfiguration::SetBrowserPath(const QString &path) { assignMarking(m_browserPath, path, m_modified); }
void TConfiguration::SetSessionMinutes(int minutes) { assignMarking(m_sessionMinutes, minutes, m_modified); }
void TConfiguration::SetSystemFileName(const QString &fileName) { assignMarking(m_systemFileName, fileName, m_modified); }
void TConfiguration::SetSaveLocate(const QString &folder) { assignMarking(m_saveLocate, folder, m_modified); }
void TConfiguration::SetTransientUserText(const QString &text) { assignMarking(m_transientUserText, text, m_modified); }
void TConfiguration::SetUserName(const QString &name) { assignMarking(m_userName, name, m_modified); }
void TConfiguration::SetUserAuthority(int authority) { assignMarking(m_userAuthority, authority, m_modified); }
void TConfiguration::SetComment(const QString &comment) { assignMarking(m_comment, comment, m_modified); }

// Empty text clears the password. A legacy clear value equal to the new text is kept by the check
// below and is hashed at the next Save.
void TConfiguration::SetUserPass(const QString &plainText)
{
    if (plainText.isEmpty()) {
        assignMarking(m_userPass, QString(), m_modified);
        return;
    }
    // The same password again keeps the stored value (a new hash would only differ by its salt).
    if (VerifyPassword(plainText, m_userPass))
        return;
    // HashPassword throws before any member is touched, so a failed hash leaves both the old
    // password and the modified flag as they were.
    m_userPass = HashPassword(plainText);
    m_modified = true;
}

bool TConfiguration::VerifyUserPass(const QString &typed) const
{
    return VerifyPassword(typed, m_userPass);
}

QString TConfiguration::GetServerUrl() const
{
    // Any mode other than 0 and 1 takes the IP-address branch; for example, mode 5 behaves like
    // mode 2.
    switch (m_addressMode) {
    case 0:
        return QStringLiteral("http://") + GetLocalHostName();
    case 1:
        return QStringLiteral("http://localhost");
    default:
        return QStringLiteral("http://") + GetLocalIpAddress();
    }
}

// Only std::exception types are caught here; any other exception propagates to the caller.
bool TConfiguration::Load()
{
    bool ok = false;
    try {
        ok = loadDocument();
    } catch (const std::exception &) {
        ok = false;
    }
    m_modified = false;
    return ok;
}

bool TConfiguration::loadDocument()
{
    // The first load of a new user copies the system file and restricts the copy to its owner, so
    // that user starts from the system defaults.
    if (!QFileInfo::exists(m_userFileName)) {
        CopyFileByStream(m_systemFileName, m_userFileName);
        restrictToOwner(m_userFileName);
    }
    TCustomXmlDocument doc;
    doc.LoadFromFile(m_userFileName);

    // 46490 is the same as the field's default port, so a bad value behaves like an absent one.
    for (TDomNode &node : selectAll(doc, itemPath(1)))
        m_port = strictIntOr(node.GetAttribute(QStringLiteral("value")), 46490);
    for (TDomNode &node : selectAll(doc, itemPath(2))) {
        const int mode = wordIndex(kAddressWords, node.GetAttribute(QStringLiteral("value")));
        if (mode >= 0)
            m_addressMode = static_cast<quint8>(mode);
    }
    for (TDomNode &node : selectAll(doc, itemPath(3))) {
        const int format = wordIndex(kFormatWords, node.GetAttribute(QStringLiteral("value")));
        if (format >= 0)
            m_imageFormat = static_cast<quint8>(format);
    }
    for (TDomNode &node : selectAll(doc, itemPath(4))) {
        const int kind = wordIndex(kBrowserWords, node.GetAttribute(QStringLiteral("value")));
        if (kind >= 0)
            m_browserKind = static_cast<quint8>(kind);
        // The browser path is read even when the browser word is unknown.
        m_browserPath = node.GetAttribute(QStringLiteral("data"));
    }
    for (TDomNode &node : selectAll(doc, itemPath(5)))
        m_sessionMinutes = strictIntOr(node.GetAttribute(QStringLiteral("value")), 10);
    // The maximum location id read here can only be raised by the location loop below.
    for (TDomNode &node : selectAll(doc, itemPath(7)))
        m_maxLocateId = strictIntOr(node.GetAttribute(QStringLiteral("maxid")), 1);

    // A repeated load replaces the locations read before; an inserted default location stays.
    m_locates->erase(std::remove_if(m_locates->begin(), m_locates->end(),
                                    [](const IInterfacePtr &entry) {
                                        const auto locate = std::dynamic_pointer_cast<IDATALocateItem>(entry);
                                        // True means the entry is removed: any entry that is not a
                                        // location, or any location whose id is not "0".
                                        return !locate || locate->GetId() != QLatin1String("0");
                                    }),
                     m_locates->end());
    for (TDomNode &node : selectAll(doc, itemPath(7) + QStringLiteral("/dat"))) {
        const QString id = node.GetAttribute(QStringLiteral("id"));
        // A dat element with no id is skipped entirely.
        if (id.isEmpty())
            continue;
        auto locate = std::make_shared<TDATALocateItem>(id, node.GetAttribute(QStringLiteral("locate")),
                                                        node.GetAttribute(QStringLiteral("name")));
        // The "true" comparison ignores case, so "TRUE" sets the flag while "1" does not.
        const bool save =
            node.GetAttribute(QStringLiteral("issave")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        locate->SetSave(save);
        // When several locations carry the flag, each keeps its own flag but m_saveLocate ends
        // with the folder of the last one.
        if (save)
            m_saveLocate = locate->GetLocate();
        m_locates->append(locate);
        // A non-numeric id counts as 0 and leaves the maximum alone; for example, maxid 5 with ids
        // "2", "9" and "x" gives 9.
        const int number = strictIntOr(id, 0);
        if (number > m_maxLocateId)
            m_maxLocateId = number;
    }

    for (TDomNode &node : selectAll(doc, itemPath(8))) {
        // The transient text and the user fields change only when item 8 exists.
        m_transientUserText.clear();
        m_userName = node.GetAttribute(QStringLiteral("username"));
        m_userAuthority = strictIntOr(node.GetAttribute(QStringLiteral("userauthority")), 0);
        m_comment = node.GetAttribute(QStringLiteral("comment"));
        // Kept exactly as stored: a hash, a legacy clear value, or empty.
        m_userPass = node.GetAttribute(QStringLiteral("userpass"));
    }
    return true;
}

// Only std::exception types are caught. The message is kept for GetLastSaveError and also logged.
bool TConfiguration::Save()
{
    bool ok = false;
    m_lastSaveError.clear();
    try {
        saveDocument();
        ok = true;
    } catch (const std::exception &e) {
        m_lastSaveError = QString::fromUtf8(e.what());
        logInfo(m_lastSaveError);
    }
    m_modified = false;
    return ok;
}

void TConfiguration::saveDocument()
{
    TCustomXmlDocument doc;
    // The template is the system file, not the user file. An item that the template lacks is
    // therefore never written, since selectAll finds nothing for it.
    doc.LoadFromFile(m_systemFileName);

    // A legacy clear password is stored as its hash from now on.
    if (!m_userPass.isEmpty() && !IsPasswordHash(m_userPass))
        m_userPass = HashPassword(m_userPass);

    for (TDomNode &node : selectAll(doc, itemPath(1)))
        setValue(node, QStringLiteral("value"), QString::number(m_port));
    for (TDomNode &node : selectAll(doc, itemPath(2)))
        if (m_addressMode < 3)
            setValue(node, QStringLiteral("value"), kAddressWords[m_addressMode]);
    for (TDomNode &node : selectAll(doc, itemPath(3)))
        if (m_imageFormat < 3)
            setValue(node, QStringLiteral("value"), kFormatWords[m_imageFormat]);
    for (TDomNode &node : selectAll(doc, itemPath(4))) {
        if (m_browserKind < 2)
            setValue(node, QStringLiteral("value"), kBrowserWords[m_browserKind]);
        // The browser path is written whatever the browser kind is.
        setValue(node, QStringLiteral("data"), m_browserPath);
    }
    for (TDomNode &node : selectAll(doc, itemPath(5)))
        setValue(node, QStringLiteral("value"), QString::number(m_sessionMinutes));
    // maxid is set on every matching item 7, but the dat elements are added only under the first
    // one.
    const QList<TDomNode> item7 = selectAll(doc, itemPath(7));
    for (TDomNode node : item7)
        setValue(node, QStringLiteral("maxid"), QString::number(m_maxLocateId));
    if (!item7.isEmpty()) {
        TDomNode target = item7.first();
        for (const IInterfacePtr &entry : *m_locates) {
            const auto locate = std::dynamic_pointer_cast<IDATALocateItem>(entry);
            // Location "0" is never written; Load keeps it in the list instead of reading it from
            // the file.
            if (!locate || locate->GetId() == QLatin1String("0"))
                continue;
            TDomNode dat = target.AddElement(QStringLiteral("dat"));
            dat.SetAttribute(QStringLiteral("id"), locate->GetId());
            dat.SetAttribute(QStringLiteral("name"), locate->GetName());
            dat.SetAttribute(QStringLiteral("locate"), locate->GetLocate());
            dat.SetAttribute(QStringLiteral("issave"), locate->IsSave() ? QStringLiteral("true") : QStringLiteral("false"));
        }
    }
    for (TDomNode &node : selectAll(doc, itemPath(8))) {
        setValue(node, QStringLiteral("userauthority"), QString::number(m_userAuthority));
        setValue(node, QStringLiteral("username"), m_userName);
        setValue(node, QStringLiteral("userpass"), m_userPass);
        setValue(node, QStringLiteral("comment"), m_comment);
    }

    // The file holds the password hash: readable by its owner only. A new file is made with mode
    // 0600 first so that the atomic replace keeps that mode; the mode is enforced again after.
    const QByteArray native = QFile::encodeName(m_userFileName);
    // True only when this call created the file, so the cleanup below never deletes a file that
    // already existed.
    bool placeholder = false;
    // With O_CREAT and O_EXCL the open succeeds only when no file exists, so fd >= 0 means an
    // empty file was just made with mode 0600.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        placeholder = true;
    } else {
        restrictToOwner(m_userFileName);
    }
    try {
        SaveXmlPretty(doc, m_userFileName);
    } catch (...) {
        // Only an empty file made by this call is removed, and then the exception goes on to Save.
        if (placeholder && QFileInfo(m_userFileName).size() == 0)
            ::unlink(native.constData());
        throw;
    }
    restrictToOwner(m_userFileName);
}

bool TConfiguration::ExistsDATALocate(const QString &id) const
{
    // Location "0" is always treated as present without being listed.
    if (id == QLatin1String("0"))
        return true;
    for (const IInterfacePtr &entry : *m_locates) {
        const auto locate = std::dynamic_pointer_cast<IDATALocateItem>(entry);
        if (locate && locate->GetId() == id)
            return true;
    }
    return false;
}

bool TConfiguration::IsSaveLocate(const QString &id) const
{
    // Location "0" always counts as a save location. Other ids are matched exactly, whereas Add
    // and Remove ignore letter case.
    if (id == QLatin1String("0"))
        return true;
    for (const IInterfacePtr &entry : *m_locates) {
        const auto locate = std::dynamic_pointer_cast<IDATALocateItem>(entry);
        if (locate && locate->GetId() == id)
            return locate->IsSave();
    }
    return false;
}

bool TConfiguration::AddDATALocate(const IDATALocateItemPtr &locate)
{
    if (!locate)
        return false;
    for (const IInterfacePtr &entry : *m_locates) {
        const auto listed = std::dynamic_pointer_cast<IDATALocateItem>(entry);
        if (!listed)
            continue;
        // Folder and id are both compared ignoring case, so "/srv/Data" is refused when
        // "/srv/data" is already listed.
        if (listed->GetLocate().compare(locate->GetLocate(), Qt::CaseInsensitive) == 0 ||
            listed->GetId().compare(locate->GetId(), Qt::CaseInsensitive) == 0)
            return false;
    }
    // The counter goes up once for each accepted location; with a maximum of 5, a location with an
    // empty id gets "6".
    ++m_maxLocateId;
    if (locate->GetId().isEmpty())
        locate->SetId(QString::number(m_maxLocateId));
    m_locates->append(locate);
    m_modified = true;
    return true;
}

bool TConfiguration::RemoveDATALocate(const IDATALocateItemPtr &locate)
{
    if (!locate)
        return false;
    // Only the first match is removed, and modified is set only when something is removed.
    for (qsizetype i = 0; i < m_locates->size(); ++i) {
        const auto listed = std::dynamic_pointer_cast<IDATALocateItem>(m_locates->at(i));
        if (listed && listed->GetId().compare(locate->GetId(), Qt::CaseInsensitive) == 0) {
            m_locates->removeAt(i);
            m_modified = true;
            return true;
        }
    }
    return false;
}

IConfigurationPtr CreateConfiguration(const QString &userFile, const QString &systemFile)
{
    auto config = std::make_shared<TConfiguration>();
    // SetSystemFileName goes through assignMarking, so a new configuration starts out modified
    // until Load or Save clears it.
    config->SetUserFileName(userFile);
    config->SetSystemFileName(systemFile);
    return config;
}

// --- TUserItem -------------------------------------------------------------------------------

TUserItem::TUserItem(int index, const QString &folder, const QString &account)
    : m_index(index), m_folder(folder), m_account(account)
{
}

IDATALocateItemPtr TUserItem::GetSaveLocate() const
{
    // Looks only at the attached locations and never falls back to the configuration.
    if (!m_locates)
        return nullptr;
    const IIteratorPtr it = m_locates->CreateIterator();
    while (it->HasNext()) {
        const auto locate = std::dynamic_pointer_cast<IDATALocateItem>(it->Next());
        if (locate && locate->IsSave())
            return locate;
    }
    return nullptr;
}

IDATALocateItemsPtr TUserItem::GetDATALocateItems() const
{
    if (m_locates)
        return m_locates;
    if (m_account == QLatin1String("system") && m_configuration)
        return std::make_shared<TDATALocateItems>(std::make_shared<TInterfaceList>(*m_configuration->GetLocateList()));
    return nullptr;
}

int TUserItem::IsAdministrator() const
{
    // The built-in accounts have fixed authority; only other accounts read it from the
    // configuration.
    if (m_account == QLatin1String("admin"))
        return 1;
    if (m_account == QLatin1String("guest"))
        return 0;
    return m_configuration ? m_configuration->GetUserAuthority() : 0;
}

void TUserItem::SetAuthority(int authority)
{
    if (m_configuration)
        m_configuration->SetUserAuthority(authority);
}

QString TUserItem::GetUserName() const
{
    // The built-in display names are used only when the configuration has no name; other accounts
    // then get an empty name.
    const QString name = m_configuration ? m_configuration->GetUserName() : QString();
    if (!name.isEmpty())
        return name;
    if (m_account == QLatin1String("admin"))
        return QString::fromUtf8("管理者");
    if (m_account == QLatin1String("guest"))
        return QString::fromUtf8("一般");
    return {};
}

void TUserItem::SetUserName(const QString &name)
{
    if (m_configuration)
        m_configuration->SetUserName(name);
}

QString TUserItem::GetPassword() const
{
    return m_configuration ? m_configuration->GetUserPass() : QString();
}

void TUserItem::SetPassword(const QString &plainText)
{
    if (m_configuration)
        m_configuration->SetUserPass(plainText);
}

bool TUserItem::VerifyPassword(const QString &typed) const
{
    // False when no configuration is attached, so there is no login without one.
    return m_configuration && m_configuration->VerifyUserPass(typed);
}

QString TUserItem::GetComment() const
{
    return m_configuration ? m_configuration->GetComment() : QString();
}

void TUserItem::SetComment(const QString &comment)
{
    if (m_configuration)
        m_configuration->SetComment(comment);
}

// --- TUserManager ----------------------------------------------------------------------------

TUserManager::TUserManager(const IApplicationInfoPtr &info)
    : m_info(info), m_users(std::make_shared<TInterfaceList>())
{
    // Required, because the root folder and the account edition both come from it.
    if (!info)
        throw TQError(QString::fromUtf8("アプリケーション情報がありません。"));
    const QString root = withTrailingSlash(info->GetUserRootFolder());
    m_systemConfigFolder = info->GetSystemConfigFolder();

    // The order decides the indexes: guest is 0 and, with user accounts, admin is 1.
    QStringList accounts{QStringLiteral("guest")};
    if (info->HasUserAccounts())
        accounts << QStringLiteral("admin") << QStringLiteral("system");
    IUserItemPtr guest;
    IUserItemPtr system;
    for (const QString &account : accounts) {
        const QString folder = root + account;
        if (!QDir().mkpath(folder))
            throw TQError(QString::fromUtf8("ユーザーフォルダを作成出来ません。") + QStringLiteral("\r\n") + folder);
        // The system user gets index -1 and stays out of the list, so iteration and LoadUser never
        // return it.
        const bool listed = account != QLatin1String("system");
        auto user = std::make_shared<TUserItem>(listed ? static_cast<int>(m_users->size()) : -1, folder, account);
        if (listed)
            m_users->append(user);
        if (account == QLatin1String("guest"))
            guest = user;
        else if (account == QLatin1String("system"))
            system = user;
    }
    m_currentUser = system ? system : guest;

    // A newly built user has no configuration yet, so this always runs. The result of Load is
    // ignored here.
    if (!m_currentUser->GetConfiguration()) {
        const IConfigurationPtr config =
            CreateConfiguration(withTrailingSlash(m_currentUser->GetFolder()) + kConfigFileName,
                                withTrailingSlash(m_systemConfigFolder) + kConfigFileName);
        m_currentUser->SetConfiguration(config);
        config->Load();
    }

    // Folder users, in name order so that the list is the same on every run.
    QFileInfoList entries = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                     QDir::NoSort);
    // The directory is read without sorting and then sorted by file name. QString's < is
    // case-sensitive, so "Bob" comes before "alice".
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // Skips the built-in names and any name containing a backslash.
        if (name == QLatin1String("guest") || name == QLatin1String("admin") || name == QLatin1String("system") ||
            name.contains(QLatin1Char('\\')))
            continue;
        const QString folder = root + name;
        // A folder without CONFIG.XML is not a user.
        if (!QFileInfo(withTrailingSlash(folder) + kConfigFileName).isFile())
            continue;
        // Indexes continue after the built-in users: with guest at 0 and admin at 1, the first
        // folder user gets 2.
        m_users->append(std::make_shared<TUserItem>(static_cast<int>(m_users->size()), folder, name));
    }
}

IIteratorPtr TUserManager::CreateIterator()
{
    return std::make_shared<TIterator>(m_users);
}

IUserItemPtr TUserManager::LoadUser(int index)
{
    if (index < 0 || index >= m_users->size())
        return nullptr;
    // Every list entry is a TUserItem added by the constructor, which is what the static cast
    // relies on.
    const auto user = std::static_pointer_cast<IUserItem>(m_users->at(index));
    if (!user->GetConfiguration()) {
        const IConfigurationPtr config =
            CreateConfiguration(withTrailingSlash(user->GetFolder()) + kConfigFileName,
                                withTrailingSlash(m_systemConfigFolder) + kConfigFileName);
        user->SetConfiguration(config);
        // The configuration is created and loaded only once; later calls reuse it without reading
        // the file again.
        if (!config->Load())
            logInfo(QString::fromUtf8(kLoadFailed));
    }
    // m_info is a weak reference. Once the application information is gone, no locations are
    // attached and any attached earlier stay.
    const IApplicationInfoPtr info = m_info.lock();
    if (const IDATALocateManagerPtr locates = info ? info->GetDATALocateManager() : nullptr)
        user->SetDATALocateItems(locates->GetUserLocates(user));
    return user;
}

IUserManagerPtr CreateUserManager(const IApplicationInfoPtr &info)
{
    // A TQError raised by the constructor reaches the caller.
    return std::make_shared<TUserManager>(info);
}
