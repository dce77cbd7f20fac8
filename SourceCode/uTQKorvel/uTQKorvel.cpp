#include "uTQKorvel.h"

#include "uTQError.h"
#include "uTQIniFile.h"
#include "uTQManage.h"
#include "uTQModCommon.h"
#include "uTQUser.h"
#include "uTQXml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_refLock;
IApplicationInfoPtr g_appInfo;
IApplicationRunningInfoPtr g_runningInfo;

QString withTrailingSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

} // namespace

// --- Folders and INI -------------------------------------------------------------------------

namespace {

// The running program's file, found once. Started through the dynamic loader
// (`ld-linux-x86-64.so.2 KORVEL`, as a program on a noexec mount is started), /proc/self/exe names
// the loader: the program is the file mapped where its own program headers lie, which is
// /proc/self/exe's file when the kernel started the program itself.
QString executablePath()
{
    static const QString path = [] {
        const void *headers = nullptr;
        dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *out) {
                *static_cast<const void **>(out) = info->dlpi_phdr;
                return 1; // the first object is the program
            },
            &headers);
        const auto at = reinterpret_cast<quintptr>(headers);
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (at && maps.open(QIODevice::ReadOnly)) {
            // "lo-hi perms offset device inode   path"; the path may hold blanks.
            // Read to the first empty line: a file of /proc has no size, so atEnd() cannot tell.
            for (QByteArray line = maps.readLine(); !line.isEmpty(); line = maps.readLine()) {
                if (line.endsWith('\n'))
                    line.chop(1);
                const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
                bool loOk = false, hiOk = false;
                if (range.size() != 2)
                    continue;
                const quintptr lo = range[0].toULongLong(&loOk, 16);
                const quintptr hi = range[1].toULongLong(&hiOk, 16);
                if (!loOk || !hiOk || at < lo || at >= hi)
                    continue;
                const qsizetype slash = line.indexOf(" /");
                if (slash < 0 || line.endsWith(" (deleted)"))
                    break;
                return QFile::decodeName(line.mid(slash + 1));
            }
        }
        return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    }();
    return path;
}

} // namespace

QString ExecutableFolder()
{
    const QFileInfo exe(executablePath());
    return withTrailingSlash(exe.absolutePath());
}

QString ExecutableIniPath()
{
    const QFileInfo exe(executablePath());
    return exe.absolutePath() + QLatin1Char('/') + exe.completeBaseName() + QStringLiteral(".INI");
}

QString ReadIniValue(const QString &iniPath, const QString &section, const QString &key)
{
    return TQIniFile(iniPath, TQIniFile::Encoding::Utf8).ReadString(section, key);
}

// --- TApplicationInfo ------------------------------------------------------------------------

TApplicationInfo::TApplicationInfo(const TApplicationInfoOptions &options)
{
    m_os = CreateOperationSystemInfo();

    m_programFolder = options.programFolder.isEmpty() ? ExecutableFolder() : withTrailingSlash(options.programFolder);
    m_driveName.clear(); // no drive names on this platform

    QString sysconfig;
    QString userconfig;
    try {
        const QString ini = options.programFolder.isEmpty()
                                ? ExecutableIniPath()
                                : m_programFolder + QStringLiteral("KORVEL.INI");
        sysconfig = ReadIniValue(ini, QStringLiteral("appconfig"), QStringLiteral("sysconfig"));
        userconfig = ReadIniValue(ini, QStringLiteral("appconfig"), QStringLiteral("userconfig"));
    } catch (...) {
        sysconfig.clear();
        userconfig.clear();
    }

    m_systemConfigFolder = sysconfig.isEmpty() ? m_programFolder + QStringLiteral("CONFIG") : sysconfig;

    // The work folder: "{KORVEL" + the braced GUID text from its fifth character, mode 0700.
    QString temp = options.tempFolder.isEmpty() ? m_os->GetTempDir() : options.tempFolder;
    if (temp.isEmpty())
        temp = QDir::tempPath();
    if (!QDir().mkpath(temp))
        throw TQError(QString::fromUtf8("作業フォルダを作成出来ません。") + "\r\n" + temp);
    const auto newGuid = options.newGuid ? options.newGuid : [] { return QUuid::createUuid(); };
    for (int attempt = 0;; ++attempt) {
        const QString guid = newGuid().toString(QUuid::WithBraces).toUpper();
        const QString candidate = withTrailingSlash(temp) + QStringLiteral("{KORVEL") + guid.mid(4);
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0) {
            m_workFolder = candidate;
            break;
        }
        if (errno != EEXIST || attempt >= 16)
            throw TQError(QString::fromUtf8("作業フォルダを作成出来ません。") + "\r\n" + candidate);
    }

    m_dataFolder = m_programFolder + QStringLiteral("DATA");

    m_userRootFolder = userconfig.isEmpty() ? m_programFolder + QStringLiteral("RUZUVIROVE") : userconfig;
    if (!QDir().mkpath(m_userRootFolder)) {
        DeleteDirectory(m_workFolder);
        throw TQError(QString::fromUtf8("ユーザーフォルダを作成出来ません。") + "\r\n" + m_userRootFolder);
    }
}

TApplicationInfo::~TApplicationInfo()
{
    if (!m_keepWorkFolder && !m_workFolder.isEmpty())
        DeleteDirectory(m_workFolder);
}

// --- Editions --------------------------------------------------------------------------------

TAppSoftPondalyViewer::TAppSoftPondalyViewer(const TApplicationInfoOptions &o) : TApplicationInfo(o)
{
    m_editionNo = 2;
    m_softName = QStringLiteral("Pondal Viewer");
    m_softCode = QStringLiteral("PONDAL");
    m_version = QStringLiteral("1.2.0");
}

TAppSoftTalvik::TAppSoftTalvik(const TApplicationInfoOptions &o) : TApplicationInfo(o)
{
    m_editionNo = 1;
    m_softName = QStringLiteral("Osmer Viewer");
    m_softCode = QStringLiteral("Osmer Viewer");
    m_version = QStringLiteral("1.2.0");
}

TAppSoftPondalyViewerPro::TAppSoftPondalyViewerPro(const TApplicationInfoOptions &o) : TApplicationInfo(o)
{
    m_editionNo = 3;
    m_softName = QStringLiteral("Pondal Pro");
    m_softCode = QStringLiteral("PONDALPRO");
    m_version = QStringLiteral("1.2.0");
    m_multiClient = true;
    m_dataCheckEnabled = true;
    m_cadCheckEnabled = true;
}

TAppSoftPondalyMirelkan::TAppSoftPondalyMirelkan(const TApplicationInfoOptions &o) : TApplicationInfo(o)
{
    m_editionNo = 4;
    m_softName = QStringLiteral("Mirelkan");
    m_softCode = QStringLiteral("MIRELKAN");
    m_version = QStringLiteral("1.0.0");
    m_hasUserAccounts = true;
    m_manySites = true;
    m_canEditSite = true;
    m_multiClient = true;
    m_dataCheckEnabled = true;
    m_cadCheckEnabled = true;
}

TAppSoftTrebosChecker::TAppSoftTrebosChecker(const TApplicationInfoOptions &o) : TApplicationInfo(o)
{
    m_editionNo = 5;
    m_softName = QString::fromUtf8("Trebon 成果チェック");
    m_softCode = QStringLiteral("PONDALPRO");
    m_version = QStringLiteral("1.0.1");
    m_makerName = QString::fromUtf8("トレボン株式会社");
    m_makerNameEn = QStringLiteral("Trebon Co., Ltd.");
    m_legalNotice = QString::fromUtf8("本ソフトウェアの著作権はトレボン株式会社に帰属します。");
    m_makerUrl = QStringLiteral("http://www.trebon.example/");
    m_legalNoticeUrl = QStringLiteral("http://www.trebon.example/legal/");
    m_dataCheckEnabled = true;
    m_cadCheckEnabled = true;
}

TAppSoftTrebosManage::TAppSoftTrebosManage(const TApplicationInfoOptions &o) : TAppSoftTrebosChecker(o)
{
    m_editionNo = 6;
    m_softName = QString::fromUtf8("Trebon 成果管理");
    m_softCode = QStringLiteral("MIRELKAN");
    m_version = QStringLiteral("1.0.1");
    m_hasUserAccounts = true;
    m_manySites = true;
    m_canEditSite = true;
    m_multiClient = true;
    m_dataCheckEnabled = true;
    m_cadCheckEnabled = true;
}

// --- Process-wide references -----------------------------------------------------------------

IApplicationInfoPtr ApplicationInfo()
{
    std::lock_guard<std::mutex> guard(g_refLock);
    return g_appInfo;
}

IApplicationRunningInfoPtr RunningInfo()
{
    std::lock_guard<std::mutex> guard(g_refLock);
    return g_runningInfo;
}

IApplicationInfoPtr MakeApplicationInfo(int editionNo, const TApplicationInfoOptions &options)
{
    switch (editionNo & 0x7F) {
    case 0:
    case 2:
        return std::make_shared<TAppSoftPondalyViewer>(options);
    case 1:
        return std::make_shared<TAppSoftTalvik>(options);
    case 3:
        return std::make_shared<TAppSoftPondalyViewerPro>(options);
    case 4:
        return std::make_shared<TAppSoftPondalyMirelkan>(options);
    case 5:
        return std::make_shared<TAppSoftTrebosChecker>(options);
    case 6:
        return std::make_shared<TAppSoftTrebosManage>(options);
    default:
        throw TQError(QString::fromUtf8("サポートされていません。"));
    }
}

void CreateApplicationInfo(int editionNo, const TApplicationInfoOptions &options)
{
    IApplicationInfoPtr info = MakeApplicationInfo(editionNo, options);
    // External DTDs and entities of configuration files may load from the configuration folder.
    XmlSetConfigurationFolder(info->GetSystemConfigFolder());
    auto log = std::make_shared<TApplicatioRunningInfo>();
    std::lock_guard<std::mutex> guard(g_refLock);
    g_appInfo = std::move(info);
    g_runningInfo = std::move(log);
}

IUserItemPtr TApplicationInfo::LoginCurrentUser()
{
    return m_userManager ? m_userManager->LoadCurrentUser() : nullptr;
}

void CreateApplicationManagers()
{
    IApplicationInfoPtr info = ApplicationInfo();
    if (!info)
        throw TQError(QString::fromUtf8("アプリケーション情報がありません。"));
    // 1. Users (builds the built-in users and loads the current user's configuration).
    const IUserManagerPtr users = CreateUserManager(info);
    info->SetUserManager(users);
    // 2. Data locations (creates the data folder; raises when it cannot).
    const IDATALocateManagerPtr locates = CreateDATALocateManager(info);
    info->SetDATALocateManager(locates);
    // 3. The default location heads the current user's location list.
    if (const IUserItemPtr current = users->GetCurrentUser())
        if (const IConfigurationPtr config = current->GetConfiguration())
            locates->InsertDefaultLocate(config->GetLocateList());
    // 4. The site list (inactive until the site page registers its search folders).
    info->SetManageManager(CreateManageManager(info));

    // 5. A fresh log; entries made before this point are dropped.
    auto log = std::make_shared<TApplicatioRunningInfo>();
    std::lock_guard<std::mutex> guard(g_refLock);
    g_runningInfo = std::move(log);
}

void ReleaseApplicationManagers()
{
    IApplicationInfoPtr info;
    IApplicationRunningInfoPtr log;
    {
        std::lock_guard<std::mutex> guard(g_refLock);
        info = std::move(g_appInfo);
        log = std::move(g_runningInfo);
        g_appInfo.reset();
        g_runningInfo.reset();
    }
    if (info) {
        info->SetUserManager(nullptr);
        info->SetDATALocateManager(nullptr);
        info->SetManageManager(nullptr);
    }
    // `info` goes here, and with it the work folder unless it is kept.
}

// --- Shared small functions ------------------------------------------------------------------

void CopyFileByStream(const QString &source, const QString &target)
{
    CopyFileStreamed(source, target);
}

QString GetLocalHostName()
{
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty())
        throw TQError(QString::fromUtf8("ホスト名を取得出来ません。"));
    return name;
}

namespace {

TLocalAddresses lookUpLocalAddresses()
{
    TLocalAddresses addresses;
    for (const QHostAddress &address : QHostInfo::fromName(GetLocalHostName()).addresses())
        addresses.hostName << address.toString();
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        addresses.interfaces << address.toString();
    return addresses;
}

} // namespace

QString GetLocalIpAddress()
{
    const TLocalAddressSource source = GetLocalAddressSource();
    const QString address = ChooseLocalIpAddress(source ? source() : lookUpLocalAddresses());
    if (address.isEmpty())
        throw TQError(QString::fromUtf8("IPアドレスを取得出来ません。"));
    return address;
}

bool CanWriteFolder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString path = withTrailingSlash(folder) + QStringLiteral("chkwrite.dat");
    QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Someone else's chkwrite.dat is there: leave it alone and probe under a unique name.
        native = QFile::encodeName(withTrailingSlash(folder) + QStringLiteral("chkwrite.XXXXXX"));
        fd = ::mkstemp(native.data());
    }
    if (fd < 0)
        return false;
    const QByteArray line = QString::fromUtf8("{ファイルの書込み検証}\r\n").toUtf8();
    const bool written = ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
    ::close(fd);
    ::unlink(native.constData());
    return written;
}
