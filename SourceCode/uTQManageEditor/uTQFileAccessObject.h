// Thumbnails and file opening for the management-information editor's grid: pictures recognised
// and loaded through the imaging kit, a cache of the last eleven, and associated-program opening.
#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>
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

    // The freedesktop icon name of the current file's type ("application-pdf"); empty without one.
    QString GetAssociatedIconName() const;
    // The name of the temporary copy OpenWithAssociatedProgram makes; empty without a current
    // file or work folder.
    QString TemporaryCopyPath() const;
    // True for files that run code when opened (programs, scripts, desktop entries, installers),
    // by content and by name.
    static bool IsExecutableFile(const QString &path);
    // Reads the thumbnail of a file of that kit type code (null: no picture).
    static QImage LoadPicture(const QString &path, int typeCode);

private:
    int cacheIndex(const QString &path) const;
    void addToCache(const QString &path);

    IFileOpenerPtr m_opener;
    QString m_currentPath;
    QString m_realPath;  // the file as stored on disk
    int m_state = 0;
    QImage m_picture;
    QList<QPair<QString, QImage>> m_cache;
    QString m_workFolder;
};

// A new file access object with the desktop's opener (or the given one).
IFileAccessObjectPtr CreateFileAccessObject(IFileOpenerPtr opener = {});
