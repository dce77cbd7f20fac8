// Thumbnails and file opening for the management-information editor's grid: pictures recognised
// and loaded through the imaging kit (on worker threads for the grid), a cache of the last eleven,
// and associated-program opening.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QPainter;

// Opens a file with the program the desktop associates with it. The editor's default opener
// asks the desktop; tests give their own.
class IFileOpener {
public:
    virtual ~IFileOpener() = default;
    // True when the desktop accepted the request.
    virtual bool OpenFile(const QString &path, const QStringList &parameters) = 0;
};
using IFileOpenerPtr = std::shared_ptr<IFileOpener>;

// IFileOpener through QDesktopServices (the parameters have no place there and are not passed).
class TDesktopFileOpener : public IFileOpener {
public:
    bool OpenFile(const QString &path, const QStringList &parameters) override;
};

// The editor's picture and file services for one file at a time.
class IFileAccessObject {
public:
    virtual ~IFileAccessObject() = default;
    // 0: no file (nothing opened, or the file is missing); 1: a file without a picture;
    // 2: the current picture holds the file's picture.
    virtual int GetState() const = 0;
    virtual QString GetWorkFolder() const = 0;
    virtual void SetWorkFolder(const QString &folder) = 0;
    // True when the cache holds a picture of that path (compared ignoring letter case).
    virtual bool IsCached(const QString &path) const = 0;
    // Draws the current picture centred in the rectangle at its own size, or smaller with its
    // aspect kept when the rectangle is smaller (nothing without a picture).
    virtual void DrawCurrent(QPainter *painter, const QRect &rect) = 0;
    // Draws the cached picture of that path; nothing when it is not cached.
    virtual void DrawCached(const QString &path, QPainter *painter, const QRect &rect) = 0;
    // Makes the path current, classifies it by content and loads its picture; true when the
    // file exists (its name matched ignoring letter case).
    virtual bool Open(const QString &path) = 0;
    // Opens a copy of the current file ("tmp" + its name, in the work folder) with its
    // associated program. Executables and scripts are never opened. True when opened.
    virtual bool OpenWithAssociatedProgram(int number, const QStringList &parameters) = 0;
    // The desktop's icon for the current file's type (a null icon without a GUI application).
    virtual QIcon GetAssociatedIcon() const = 0;

    // --- Beyond the editor's slots ------------------------------------------------------------
    virtual QString GetCurrentPath() const = 0;
    // The current picture (null when the state is not 2).
    virtual QImage GetCurrentPicture() const = 0;
    // Cached paths, oldest first.
    virtual QStringList CachedPaths() const = 0;
    // Makes the path current without loading its picture (for opening it with its program):
    // state 1 when the file exists, 0 otherwise. True when it exists.
    virtual bool Locate(const QString &path) = 0;

    // --- Thumbnails loaded on worker threads (the grid never decodes a picture itself) -------
    // What a finished background load found for the path, while it is fresh: 0 missing, 1 no
    // picture, 2 a picture (then cached); -1 when not known (never asked, on its way, forgotten,
    // or a picture that has left the cache).
    virtual int ThumbnailState(const QString &path) const = 0;
    // Starts loading the path on a worker thread unless its picture is cached, its result is
    // fresh or it is already on its way. The result is taken on the object's own thread.
    virtual void RequestThumbnail(const QString &path) = 0;
    // Called on the object's thread with the path of each finished background load.
    virtual void SetThumbnailListener(std::function<void(const QString &path)> listener) = 0;
    // The desktop's icon for the type of a file a background load found without a picture.
    virtual QIcon ThumbnailIcon(const QString &path) const = 0;
};
using IFileAccessObjectPtr = std::shared_ptr<IFileAccessObject>;

// IFileAccessObject over the imaging kit (file types; JPEG, TIFF and PNG thumbnails) and Qt's
// image readers (BMP, GIF).
class TFileAccessObject : public IFileAccessObject {
public:
    // Pictures kept besides the current one.
    static constexpr int kCacheSize = 11;
    // Pictures are kept as thumbnails of at most this many pixels on their long side (aspect
    // kept, never enlarged), scaled while they are read.
    static constexpr int kThumbnailSide = 160;
    // How long a background load's finding for a file without a picture stays fresh.
    static constexpr int kKnownMilliseconds = 2000;
    // Worker threads that load thumbnails (shared by every object of the program).
    static constexpr int kLoaderThreads = 2;

    // Loads the imaging kit; a null opener means the desktop's.
    explicit TFileAccessObject(IFileOpenerPtr opener = {});
    ~TFileAccessObject() override;
    TFileAccessObject(const TFileAccessObject &) = delete;
    TFileAccessObject &operator=(const TFileAccessObject &) = delete;

    int GetState() const override { return m_state; }
    QString GetWorkFolder() const override { return m_workFolder; }
    void SetWorkFolder(const QString &folder) override { m_workFolder = folder; }
    bool IsCached(const QString &path) const override;
    void DrawCurrent(QPainter *painter, const QRect &rect) override;
    void DrawCached(const QString &path, QPainter *painter, const QRect &rect) override;
    bool Open(const QString &path) override;
    bool OpenWithAssociatedProgram(int number, const QStringList &parameters) override;
    QIcon GetAssociatedIcon() const override;
    QString GetCurrentPath() const override { return m_currentPath; }
    QImage GetCurrentPicture() const override { return m_state == 2 ? m_picture : QImage(); }
    QStringList CachedPaths() const override;
    bool Locate(const QString &path) override;
    int ThumbnailState(const QString &path) const override;
    void RequestThumbnail(const QString &path) override;
    void SetThumbnailListener(std::function<void(const QString &path)> listener) override;
    QIcon ThumbnailIcon(const QString &path) const override;

    // The freedesktop icon name of the current file's type ("application-pdf"); empty without one.
    QString GetAssociatedIconName() const;
    // The name of the temporary copy OpenWithAssociatedProgram makes; empty without a current
    // file or work folder.
    QString TemporaryCopyPath() const;
    // True for files that run code when opened (programs, scripts, desktop entries, installers),
    // by content and by name.
    static bool IsExecutableFile(const QString &path);
    // Reads the thumbnail of a file of that kit type code (null: no picture). A picture that
    // cannot be reduced while it is read and would cost more than the kit's thumbnail work limit
    // gives the placeholder picture instead. Safe on any thread.
    static QImage LoadPicture(const QString &path, int typeCode);
    // The picture shown for a picture too large to read for a thumbnail.
    static QImage PlaceholderPicture();

    // What a background load finds for one file.
    struct ThumbnailResult {
        QString path;
        int state = 0;  // as GetState after Open
        QImage picture;
        QString iconName, genericIconName;  // files without a picture
    };
    // Resolves, classifies and loads a file as Open does, without touching any object. Safe on
    // any thread.
    static ThumbnailResult LoadThumbnail(const QString &path);

private:
    struct Known {
        int state = 0;
        QString iconName, genericIconName;
        QElapsedTimer age;
    };
    int cacheIndex(const QString &path) const;
    void addToCache(const QString &path, const QImage &picture);
    void thumbnailLoaded(const ThumbnailResult &result);

    IFileOpenerPtr m_opener;
    QString m_currentPath;
    QString m_realPath;  // the file as stored on disk
    int m_state = 0;
    QImage m_picture;
    QList<QPair<QString, QImage>> m_cache;
    QString m_workFolder;

    // Background loads: keyed by the lower-case path, as the cache compares them.
    QHash<QString, Known> m_known;
    QSet<QString> m_pending;
    std::function<void(const QString &)> m_listener;
    // Where the workers deliver results: closed when the object goes, so that the window never
    // waits for a load still running; results then find nobody and are dropped.
    struct Channel;
    std::shared_ptr<Channel> m_channel;
    std::unique_ptr<QObject> m_receiver;  // results are delivered through its thread's events
};

// A new file access object with the desktop's opener (or the given one).
IFileAccessObjectPtr CreateFileAccessObject(IFileOpenerPtr opener = {});
