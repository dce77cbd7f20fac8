// Thumbnails and file opening for the management-information editor's grid.
#include "uTQFileAccessObject.h"

#include <QMetaObject>
#include <QPainterPath>
#include <QThreadPool>
#include <mutex>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QUrl>
#include <cstring>

#include "uTImageKit5.h"
#include "uTImageKit5Image.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

namespace {

// Names of files that run code, or install or start something, when the desktop opens them.
const QStringList kExecutableSuffixes = {
    "exe", "com", "bat", "cmd", "scr", "pif", "msi", "msp", "mst", "lnk", "url", "inf", "reg", "cpl",
    "vbs", "vbe", "js", "jse", "wsf", "wsh", "ps1", "psm1", "hta", "msc", "gadget", "application", "jar",
    "scf", "desktop", "sh", "bash", "csh", "ksh", "zsh", "fish", "py", "pyw", "pl", "rb", "php", "run",
    "bin", "appimage", "deb", "rpm", "flatpakref", "elf", "so", "out", "command", "tool", "app", "action",
    "workflow", "dll", "sys", "drv", "ocx"};

// MIME types (and their descendants) of programs, scripts and launchers.
const QStringList kExecutableMimeTypes = {
    "application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
    "application/x-shellscript", "application/x-desktop", "application/x-ms-dos-executable",
    "application/x-msdownload", "application/vnd.microsoft.portable-executable", "application/x-msi",
    "application/x-ms-shortcut", "application/x-bat", "application/x-perl", "application/x-ruby",
    "application/x-php", "text/x-python", "text/x-python3", "application/x-java-archive",
    "application/x-executable-script", "application/vnd.appimage", "application/x-deb",
    "application/x-rpm", "application/x-csh", "application/javascript", "text/javascript"};

bool isExecutableMime(const QMimeType &type)
{
    for (const QString &name : kExecutableMimeTypes) {
        if (type.inherits(name))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TDesktopFileOpener
// ---------------------------------------------------------------------------------------------

bool TDesktopFileOpener::OpenFile(const QString &path, const QStringList &)
{
    // The desktop services need a GUI application (the editor runs in one).
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// ---------------------------------------------------------------------------------------------
// TFileAccessObject
// ---------------------------------------------------------------------------------------------

struct TFileAccessObject::Channel {
    std::mutex mutex;
    QObject *receiver = nullptr;  // null once the object is gone
    TFileAccessObject *owner = nullptr;
};

namespace {

// The thumbnail workers of the program. A load runs to its end even when its object has gone
// meanwhile; the pool waits for such loads only when the program ends.
QThreadPool &thumbnailPool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(TFileAccessObject::kLoaderThreads);
        return true;
    }();
    (void)sized;
    return pool;
}

} // namespace

TFileAccessObject::TFileAccessObject(IFileOpenerPtr opener)
    : m_opener(opener ? std::move(opener) : std::make_shared<TDesktopFileOpener>()),
      m_channel(std::make_shared<Channel>()), m_receiver(std::make_unique<QObject>())
{
    LoadImagingLibraries();
    m_channel->receiver = m_receiver.get();
    m_channel->owner = this;
}

TFileAccessObject::~TFileAccessObject()
{
    // Loads still queued or running deliver to nobody; results already posted go with the
    // receiver. Nothing here waits for a worker.
    m_listener = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_channel->mutex);
        m_channel->receiver = nullptr;
        m_channel->owner = nullptr;
    }
    m_receiver.reset();
    FreeImagingLibraries();
}

int TFileAccessObject::cacheIndex(const QString &path) const
{
    for (int i = 0; i < m_cache.size(); ++i) {
        if (m_cache.at(i).first.compare(path, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool TFileAccessObject::IsCached(const QString &path) const
{
    return cacheIndex(path) >= 0;
}

QStringList TFileAccessObject::CachedPaths() const
{
    QStringList paths;
    for (const auto &entry : m_cache)
        paths << entry.first;
    return paths;
}

void TFileAccessObject::addToCache(const QString &path, const QImage &picture)
{
    const int index = cacheIndex(path);
    if (index >= 0)
        m_cache.removeAt(index);
    while (m_cache.size() >= kCacheSize)
        m_cache.removeFirst();
    m_cache.append({path, picture});
}

QImage TFileAccessObject::PlaceholderPicture()
{
    // Drawn without text, so that any thread may make it: a framed landscape on grey.
    QImage picture(kThumbnailSide, kThumbnailSide * 3 / 4, QImage::Format_RGB32);
    picture.fill(QColor(0xee, 0xee, 0xee));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor ink(0x90, 0x90, 0x90);
    painter.setPen(QPen(ink, 1));
    painter.drawRect(picture.rect().adjusted(0, 0, -1, -1));
    const QRectF frame(50.5, 30.5, 60, 60);
    painter.setPen(QPen(ink, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QPointF(66, 46), 6, 6);
    QPainterPath hills;
    hills.moveTo(53, 88);
    hills.lineTo(72, 60);
    hills.lineTo(82, 72);
    hills.lineTo(93, 54);
    hills.lineTo(108, 88);
    hills.closeSubpath();
    painter.drawPath(hills);
    painter.end();
    return picture;
}

QImage TFileAccessObject::LoadPicture(const QString &path, int typeCode)
{
    QImage picture;
    if (typeCode >= IK5_FILE_BMP && typeCode <= IK5_FILE_GIF) {
        // These readers decode the whole picture: one too large for that gets the placeholder.
        QImageReader reader(path, typeCode == IK5_FILE_GIF ? QByteArray("gif") : QByteArray("bmp"));
        const QSize size = reader.size();
        if (size.isValid() && std::uint64_t(size.width()) * std::uint64_t(size.height()) * 4 > IK5GetThumbnailWorkLimit())
            return PlaceholderPicture();
        picture = reader.read();
    } else if ((typeCode >= IK5_FILE_JPEG_JFIF && typeCode <= IK5_FILE_JPEG)
               || (typeCode >= IK5_FILE_TIFF && typeCode <= 15)) {
        // Scaled while reading: the full-size picture is never held, whatever size the file declares.
        IK5Handle handle = IK5FileLoadThumbnail(QFile::encodeName(path).constData(), kThumbnailSide, kThumbnailSide);
        if (handle) {
            picture = IK5ToQImage(handle);
            IK5FreeMemory(handle);
        } else if (IK5GetErrorStatus() == IK5_ERR_TOO_LARGE) {
            return PlaceholderPicture();
        }
    }
    if (picture.isNull())
        return {};
    if (picture.width() > kThumbnailSide || picture.height() > kThumbnailSide)
        picture = picture.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture;
}

namespace {

// Draws a thumbnail centred in the rectangle, never enlarged and never stretched.
void drawFitted(QPainter *painter, const QRect &rect, const QImage &picture)
{
    if (picture.isNull())
        return;
    QSize size = picture.size();
    if (size.width() > rect.width() || size.height() > rect.height())
        size.scale(rect.size(), Qt::KeepAspectRatio);
    if (size.isEmpty())
        return;
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect.center());
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(target, picture);
    painter->restore();
}

// The file a path names; delivered files are found whatever the letter case of their names.
// Empty when there is no such plain file.
QString existingFile(const QString &path)
{
    if (path.isEmpty())
        return {};
    if (QFileInfo(path).isFile())
        return path;
    const QString real = NormalizeLongPath(path);
    return !real.isEmpty() && QFileInfo(real).isFile() ? real : QString();
}

// The picture of a file of the type its contents show; null when it is none.
QImage loadPictureOf(const QString &file)
{
    IK5FileInfo info;
    IK5FileType(QFile::encodeName(file).constData(), 0, &info);
    return TFileAccessObject::LoadPicture(file, info.fileType);
}

} // namespace

bool TFileAccessObject::Open(const QString &path)
{
    if (!TFileAccessObject::Locate(path))
        return false;
    const QImage picture = loadPictureOf(m_realPath);
    if (!picture.isNull()) {
        m_picture = picture;
        m_state = 2;
        addToCache(path, m_picture);
    }
    return true;
}

bool TFileAccessObject::Locate(const QString &path)
{
    m_currentPath = path;
    m_realPath.clear();
    m_state = 0;
    m_picture = QImage();
    const QString real = existingFile(path);
    if (real.isEmpty())
        return false;
    m_realPath = real;
    m_state = 1;
    return true;
}

TFileAccessObject::ThumbnailResult TFileAccessObject::LoadThumbnail(const QString &path)
{
    ThumbnailResult result;
    result.path = path;
    const QString real = existingFile(path);
    if (real.isEmpty())
        return result;
    result.state = 1;
    result.picture = loadPictureOf(real);
    if (!result.picture.isNull()) {
        result.state = 2;
        return result;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(real);
    if (type.isValid()) {
        result.iconName = type.iconName();
        result.genericIconName = type.genericIconName();
    }
    return result;
}

int TFileAccessObject::ThumbnailState(const QString &path) const
{
    if (IsCached(path))
        return 2;
    const auto it = m_known.constFind(path.toLower());
    if (it == m_known.cend() || it->state == 2 || it->age.hasExpired(kKnownMilliseconds))
        return -1;
    return it->state;
}

void TFileAccessObject::RequestThumbnail(const QString &path)
{
    const QString key = path.toLower();
    if (path.isEmpty() || m_pending.contains(key) || ThumbnailState(path) >= 0)
        return;
    m_pending.insert(key);
    thumbnailPool().start([channel = m_channel, path] {
        {
            const std::lock_guard<std::mutex> lock(channel->mutex);
            if (!channel->receiver)
                return;  // its object has gone
        }
        // The load holds the kit for itself: its object may go while it runs.
        LoadImagingLibraries();
        const ThumbnailResult result = LoadThumbnail(path);
        FreeImagingLibraries();
        const std::lock_guard<std::mutex> lock(channel->mutex);
        if (channel->receiver) {
            TFileAccessObject *owner = channel->owner;
            QMetaObject::invokeMethod(
                channel->receiver, [owner, result] { owner->thumbnailLoaded(result); }, Qt::QueuedConnection);
        }
    });
}

void TFileAccessObject::thumbnailLoaded(const ThumbnailResult &result)
{
    const QString key = result.path.toLower();
    m_pending.remove(key);
    // Findings are kept for a short while only; a grid of thousands of files does not keep them all.
    if (m_known.size() > 4096)
        m_known.clear();
    Known &known = m_known[key];
    known.state = result.state;
    known.iconName = result.iconName;
    known.genericIconName = result.genericIconName;
    known.age.start();
    if (result.state == 2)
        addToCache(result.path, result.picture);
    if (m_listener)
        m_listener(result.path);
}

void TFileAccessObject::SetThumbnailListener(std::function<void(const QString &path)> listener)
{
    m_listener = std::move(listener);
}

QIcon TFileAccessObject::ThumbnailIcon(const QString &path) const
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};
    const auto it = m_known.constFind(path.toLower());
    if (it == m_known.cend() || it->state != 1 || it->iconName.isEmpty())
        return {};
    return QIcon::fromTheme(it->iconName, QIcon::fromTheme(it->genericIconName));
}

void TFileAccessObject::DrawCurrent(QPainter *painter, const QRect &rect)
{
    if (m_state != 2 || !painter || !rect.isValid() || m_picture.isNull())
        return;
    drawFitted(painter, rect, m_picture);
}

void TFileAccessObject::DrawCached(const QString &path, QPainter *painter, const QRect &rect)
{
    const int index = cacheIndex(path);
    if (index < 0 || !painter || !rect.isValid())
        return;
    drawFitted(painter, rect, m_cache.at(index).second);
}

QString TFileAccessObject::TemporaryCopyPath() const
{
    const QString name = QFileInfo(m_currentPath).fileName();
    if (m_workFolder.isEmpty() || name.isEmpty())
        return {};
    return QDir(m_workFolder).filePath(QStringLiteral("tmp") + name);
}

bool TFileAccessObject::IsExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    if (kExecutableSuffixes.contains(suffix))
        return true;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(4);
        if (head.startsWith("\x7f" "ELF") || head.startsWith("MZ") || head.startsWith("#!"))
            return true;
    }
    const QMimeDatabase mimes;
    return isExecutableMime(mimes.mimeTypeForFile(path, QMimeDatabase::MatchContent))
           || isExecutableMime(mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension));
}

bool TFileAccessObject::OpenWithAssociatedProgram(int, const QStringList &parameters)
{
    if (m_state == 0 || m_realPath.isEmpty())
        return false;
    // A file that would run code is never opened: the file comes from a deliverable.
    if (IsExecutableFile(m_realPath))
        return false;
    const QString target = TemporaryCopyPath();
    if (target.isEmpty() || !QDir().mkpath(m_workFolder))
        return false;
    // A failed copy must not open an older copy of the same name.
    if (!CopyFileReplace(m_realPath, target))
        return false;
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return m_opener->OpenFile(target, parameters);
}

QString TFileAccessObject::GetAssociatedIconName() const
{
    if (m_state == 0 || m_realPath.isEmpty())
        return {};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(m_realPath);
    return type.isValid() ? type.iconName() : QString();
}

QIcon TFileAccessObject::GetAssociatedIcon() const
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()) || m_state == 0)
        return {};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(m_realPath);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
}

IFileAccessObjectPtr CreateFileAccessObject(IFileOpenerPtr opener)
{
    return std::make_shared<TFileAccessObject>(std::move(opener));
}
