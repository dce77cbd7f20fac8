// Operating-system information (version, name, folders, user) and the path resolver that finds
// delivered files whatever their letter case, as Windows would.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>

// Runs run(0) .. run(count - 1) at the same time: run(0) on the calling thread, the others on
// threads of their own (on the calling thread too when no thread can be had), and returns when
// all have ended. A failure of one does not stop the others; the first failing one's (lowest k)
// exception is raised then.
void RunAtOnce(size_t count, const std::function<void(size_t k)> &run);

// What the program needs to know about the operating system it runs on.
class IOperationSystemInfo {
public:
    virtual ~IOperationSystemInfo() = default;
    virtual bool IsNT() const = 0;
    virtual QString GetVersionText() const = 0;
    virtual quint32 GetMajorVersion() const = 0;
    virtual quint32 GetMinorVersion() const = 0;
    virtual quint32 GetBuildNumber() const = 0;
    // Always raises TQError("未実装").
    virtual void NotImplemented() const = 0;
    virtual QString GetOSName() const = 0;
    // Windows drive, Windows and system folders: empty (not available on this platform).
    virtual QString GetWindowsDrive() const = 0;
    virtual QString GetWindowsDir() const = 0;
    virtual QString GetSystemDir() const = 0;
    // The temporary folder ($TMPDIR, else /tmp), resolved, without a trailing separator.
    virtual QString GetTempDir() const = 0;
    // The login name from the password database; empty when over 30 characters or unknown.
    virtual QString GetNetUserName() const = 0;
    virtual void Refresh() = 0;
};
using IOperationSystemInfoPtr = std::shared_ptr<IOperationSystemInfo>;

// The version numbers come from uname, the name from /etc/os-release (PRETTY_NAME).
class TOperationSystemInfo : public IOperationSystemInfo {
public:
    TOperationSystemInfo();
    bool IsNT() const override { return m_isNT; }
    QString GetVersionText() const override;
    quint32 GetMajorVersion() const override { return m_major; }
    quint32 GetMinorVersion() const override { return m_minor; }
    quint32 GetBuildNumber() const override { return m_build; }
    void NotImplemented() const override;
    QString GetOSName() const override { return m_osName; }
    QString GetWindowsDrive() const override { return {}; }
    QString GetWindowsDir() const override { return {}; }
    QString GetSystemDir() const override { return {}; }
    QString GetTempDir() const override;
    QString GetNetUserName() const override;
    void Refresh() override;

private:
    quint32 m_platformId = 0;
    quint32 m_major = 0;
    quint32 m_minor = 0;
    quint32 m_build = 0;
    QString m_osName;
    bool m_isNT = false;
};

IOperationSystemInfoPtr CreateOperationSystemInfo();

// The Windows name table: platform id (0 Win32s, 1 95 family, 2 NT family) and version.
QString ChooseWindowsName(quint32 platformId, quint32 major, quint32 minor);
// "major.minor.build" of a kernel release text such as "6.1.0-18-amd64" (missing parts are 0).
void ParseKernelRelease(const QString &release, quint32 &major, quint32 &minor, quint32 &build);
// PRETTY_NAME (else NAME) of an os-release text; empty when neither is present.
QString ParseOsReleaseName(const QString &osRelease);
// A login name as the network user name: empty when longer than 30 characters.
QString LimitNetUserName(const QString &name);

// --- The local address ------------------------------------------------------------------------

// The machine's addresses as text ("192.168.0.5", "fe80::1"), in the order the system gives them.
struct TLocalAddresses {
    QStringList hostName;   // what the host name resolves to
    QStringList interfaces; // the addresses of every network interface
};
// The local IPv4 address: the host name's first IPv4 address unless that is a loopback one, else
// the first non-loopback IPv4 address of the interfaces; empty when there is none.
QString ChooseLocalIpAddress(const TLocalAddresses &addresses);
// Where the local addresses come from. Unset, the program looks them up on the network; tests set
// their own lists. An empty function brings the lookup back.
using TLocalAddressSource = std::function<TLocalAddresses()>;
void SetLocalAddressSource(TLocalAddressSource source);
TLocalAddressSource GetLocalAddressSource();

// --- Paths -------------------------------------------------------------------------------------

// Absolute, cleaned form of a path; empty for an empty path.
QString GetFullPath(const QString &path);
// Cuts the first element (before the first "/" or "\") off `path` into `first`.
void SplitFirstElement(QString &path, QString &first);
// The name, as stored on disk, of the entry `path` names: an exact match first, else the first
// entry (in name order) of its folder whose name equals it ignoring letter case; empty when none.
QString GetRealFileName(const QString &path);
// The full path with every element replaced by its stored name (matching ignoring letter case);
// empty when an element does not exist. No trailing separator; "/" stays "/".
QString NormalizeLongPath(const QString &path);

// Turns a stored relative path ("PHOTO\P0000001.JPG", separators "\" or "/") into the native path
// of the existing entry under `base`, matching each element ignoring letter case. Empty when an
// element is missing, or when the stored path is absolute or holds "." or ".." elements (a stored
// path never leaves its base).
QString ResolveStoredPath(const QString &base, const QString &stored);
// Joins a base folder and a stored relative path without touching the disk ("\" become "/").
// Empty when the stored path is absolute or holds "." or ".." elements.
QString JoinStoredPath(const QString &base, const QString &stored);
// True when `path` lies inside `folder` (or is it) after "..", links and separators resolve.
bool IsPathInside(const QString &folder, const QString &path);
// True when a listed name of `length` bytes is ASCII and of another length than `wanted` code
// units: it cannot equal a name of that length ignoring letter case, so it need not be decoded.
bool AsciiOfOtherLength(const char *name, size_t length, qsizetype wanted);

// IsPathInside for many files of the same few folders: the folder of each path is resolved and
// compared once, and only a path whose last element is a link (or no plain name) is resolved in
// full. For folders that only this run changes.
class TPathContainmentCache {
public:
    // `plainEntry`: the caller knows the last element of `path` is no link (a plain file, or
    // absent), which spares looking at it on disk.
    bool IsInside(const QString &folder, const QString &path, bool plainEntry = false);
    void Clear() { m_folders.clear(); }

private:
    QHash<QString, bool> m_folders; // folder + "\n" + parent folder -> inside
};

// The same case-insensitive lookups for folders that only this run changes (a medium being read,
// a site folder being filled): each folder is listed once and then kept up to date with
// NoteCreated, so looking up many files of one folder touches the disk no more.
class TCaseInsensitiveDirCache {
public:
    // What a listing tells of an entry without looking at it (a link is not followed).
    enum TEntryType : unsigned char { Unknown, File, Folder, Link, Other };

    // `oneLookup`: for a single lookup, a name present as given is confirmed on disk and only a
    // folder without it is listed.
    explicit TCaseInsensitiveDirCache(bool oneLookup = false) : m_oneLookup(oneLookup) {}

    // The stored name of `name` in `folder`: an exact match first, else the first entry in name
    // order whose name equals it ignoring letter case. `type` (optional) receives its type.
    QString RealName(const QString &folder, const QString &name, TEntryType *type = nullptr);
    // As ResolveStoredPath, through the cache; `type` (optional) receives the last element's type.
    QString ResolveStoredPath(const QString &base, const QString &stored, TEntryType *type = nullptr);
    // Records an entry this run created, so later lookups find it without a new listing.
    void NoteCreated(const QString &folder, const QString &name, TEntryType type = Unknown);
    // Forgets an entry, such as one noted as created that was not made after all: later lookups
    // no longer find it.
    void NoteRemoved(const QString &folder, const QString &name);
    void Clear()
    {
        m_listings.clear();
        m_memo = {};
    }

private:
    struct TListing {
        QHash<QString, TEntryType> exact; // stored name -> type
        QHash<QString, QString> folded;   // folded name -> first stored name in name order
    };
    // The listing of `folder`, read on first use; null when the folder cannot be listed.
    const TListing *listing(const QString &folder);

    // The folder of a stored path resolved under a base: files come folder by folder, so the
    // last few folders found spare resolving their elements again for each file.
    struct TFolderMemo {
        QString base;
        QString stored;   // the stored folder text as given
        QString resolved; // its native path
    };
    QString resolveFolders(const QString &base, const QStringList &elements, qsizetype count);

    QHash<QString, TListing> m_listings; // folder -> its entries
    std::array<TFolderMemo, 4> m_memo;
    size_t m_memoNext = 0;
    bool m_oneLookup = false;
};
