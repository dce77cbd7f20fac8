// Small functions shared by every page and engine: message boxes, text splitting and padding,
// character classes and codes, file size, the one writer of whole files, streamed file copies
// and safe recursive deletion.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// --- Message boxes ---------------------------------------------------------------------------

enum class TMessageKind { Confirm, Error, Info };

// Shows one modal message box. The Qt forms implement it; tests and command-line drivers use
// their own. `text` is already composed (title, CR LF, CR LF, message).
class IMessageBoxService {
public:
    virtual ~IMessageBoxService() = default;
    // Returns true when the user answered Yes (only meaningful for Confirm).
    virtual bool ShowMessage(TMessageKind kind, const QString &caption, const QString &text) = 0;
};

// Installs the service used by the three message functions (null restores the default, which
// writes to stderr and answers a confirmation with "not Yes").
void SetMessageBoxService(std::shared_ptr<IMessageBoxService> service);
std::shared_ptr<IMessageBoxService> GetMessageBoxService();
// The application title shown above every message.
void SetMessageBoxTitle(const QString &title);
QString GetMessageBoxTitle();

// Confirmation with Yes and No: true when the user did NOT answer Yes.
bool ShowConfirmMessage(const QString &text);
void ShowErrorMessage(const QString &text);
void ShowInfoMessage(const QString &text);

// --- Texts and numbers -----------------------------------------------------------------------

QString ExtractNamePart(const QString &text);
QString ExtractExtPart(const QString &text);
// Splits at every occurrence of the delimiter; a trailing empty part is dropped. -1 on failure.
int SplitText(const QString &text, const QString &delimiter, QStringList &list);
QString ReplaceText(const QString &text, const QString &search, const QString &replacement);
QString ExtractDelimitedField(const QString &text, int n, const QString &delimiter);
QString EditStrDelimiter(const QString &text, const QString &delimiter, int groupSize);
QString EditStrZeroInTo(const QString &text, int width);
QString EditIntZeroInTo(qint64 value, int width);
// The bytes of a file name as text: printable ASCII as it stands, every other byte as \xNN, so
// that the text names the bytes unambiguously however a terminal or a decoder would take them.
QString ShownRawName(const QByteArray &raw);

// Strict decimal: an optional "+" or "-" and ASCII digits only, within the int range (no blanks,
// no "$FF", no full-width digits). False, or nullopt, for anything else.
bool ParseDecimalInt(const QString &text, int &value);
std::optional<int> ParseStrictInteger(const QString &text);

// Code of the first character in CP932: lead byte * 256 + trail byte, or the single byte.
// Raises TQError("Too Short!") for empty input or a lead byte without trail byte.
quint16 GetCharCode(const QByteArray &cp932);
// The same for a Unicode text, converted to CP932 first (a character CP932 lacks counts as '?').
quint16 GetCharCode(const QString &text);
bool IsHankakuChar(const QString &text);
bool IsDigitChar(const QString &text);

// CP932 conversions (Shift_JIS as Windows writes it). Unconvertible characters become '?'.
QByteArray ToCp932(const QString &text);
QString FromCp932(const QByteArray &bytes);

// --- Files and folders -----------------------------------------------------------------------

// Size in bytes (64-bit); -1 when the path names nothing.
qint64 GetFileSizeByName(const QString &path);
// Copies source onto target, replacing it. Streams in chunks through a temporary file in the
// target folder, so a failed copy keeps the old target. Refuses a copy onto itself. False on
// any failure, and false without touching anything when the source is missing.
bool CopyFileReplace(const QString &source, const QString &target);
// The same copy, raising TQError with the file and the system's reason instead of returning false
// (no space, with the space needed and free; unreadable or missing source; a source that ended
// before its size; I/O error). The temporary file is never left behind. `targetIsNew`: the
// caller knows no entry has the target's name yet, which spares looking for one.
// `progress`, when set, is called on the copying thread after each piece written with the bytes
// copied so far and the source's size: a few megabytes at most apart on a slow medium (pieces
// grow while they go quickly, up to 16 MiB, and shrink when one takes long).
// `keepTime`: the copy gets the modification time of the source it was read from.
using TCopyProgress = std::function<void(qint64 copied, qint64 size)>;
void CopyFileStreamed(const QString &source, const QString &target, bool targetIsNew = false,
                      const TCopyProgress &progress = {}, bool keepTime = false);

// What a walk of a medium saw of one file, so that a later read takes that file or none: its
// device and inode, size, modification and change times (a file deleted and made anew may get the
// same inode number), and whether the walk reached it through a link (its own or a folder link on
// its way, one that stays on the medium). `known` false: nothing was seen (the file is then only required
// to be a plain file below the medium's root).
struct TWalkedFile {
    bool known = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    qint64 ctimeSec = 0;
    qint64 ctimeNsec = 0;
    bool viaLink = false;
};

// Opens for reading the file at the native path `path` below the folder `root` without following
// a link on the way and without leaving the root (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else one element at a time with O_NOFOLLOW). A file
// the walk reached through a link is opened at the place the link leads to now, under the same
// rule. The descriptor must be a plain file and, when `walked` is known, the same device, size,
// modification and change times, and the same inode where the file system keeps inode numbers
// (KeepsInodeNumbers).
// Raises TQError naming `path` with the reason: missing, a link or a file of another place now
// (changed since the walk), unreadable (the system's reason). The descriptor is the caller's.
int OpenWalkedFile(const QString &root, const QString &path, const TWalkedFile &walked);
// Whether the file system of the open descriptor keeps a file's inode number while it is mounted:
// false for those that number files as the kernel reads them in (FAT, exFAT), FUSE file systems
// (most number their files themselves, and nothing tells which do not) and SMB shares and shared
// folders whose client may number them; false when it cannot be told.
bool KeepsInodeNumbers(int fd);
// The message that stops a read of a medium's file that is no longer the one walked.
QString ChangedSinceWalkMessage(const QString &path);

// CopyFileStreamed from a source already open for reading (the descriptor is taken over and
// closed); `source` names it in messages.
void CopyOpenedFileStreamed(int in, const QString &source, const QString &target, bool targetIsNew = false,
                            const TCopyProgress &progress = {}, bool keepTime = false);

// Makes everything written to the file system holding `folder` reach the disk (syncfs). Raises
// TQError with `failure`, the folder and the system's reason when the sync reports an error.
void SyncFileSystemOf(const QString &folder, const QString &failure);
// The sync that SyncFileSystemOf makes, replaceable for a test (an empty function restores
// syncfs): returns 0 or an errno.
using TFileSystemSync = std::function<int(int folderFd)>;
void SetFileSystemSync(TFileSystemSync sync);

// --- Writing files whole -----------------------------------------------------------------------

// Whether a written file must reach the disk before it replaces the old one.
enum class TWriteDurability {
    Synced,   // the only copy of user data (site documents, configuration, management documents)
    Unsynced, // files a run makes again from other files (verification files, lists, exports)
};

// The system's reason for a failed file operation, in Japanese, for the user. A full disk
// (ENOSPC, EFBIG, EDQUOT) is said so, with the space needed when it is known (`needed` >= 0;
// `atLeast` when only a lower bound is known) and the space free in the folder of `path`.
QString DescribeFileError(int error, const QString &path, qint64 needed = -1, bool atLeast = false);

// Reads an open descriptor to its end into `bytes` (cleared first), every read checked: 0, or the
// errno of the read that failed (EFBIG when more than `limit` bytes come, for a `limit` >= 0).
// A reading that may be ended asks `stopped` before the first read and every few mebibytes:
// ECANCELED once it says so.
int ReadDescriptorWhole(int fd, QByteArray &bytes, qint64 limit = -1, const std::function<bool()> &stopped = {});

// A forced end of the process (the termination bound has passed): from now on no write of this
// process replaces its target, and the temporary files of the writes in progress are removed, so
// the targets keep their previous contents and nothing half written stays behind. Returns the
// targets whose writes were cut off. Any thread; the caller ends the process right after.
QStringList StopWritesForForcedExit();

// Writes one file whole: into a temporary file in the target's folder, every write, the sync
// and the close checked, then renamed over the target. On any failure the temporary file is
// removed, the previous file stays byte for byte, and Commit raises TQError with `failure` (by
// default "ファイルを書き込めません。" and the path), the path and the system's reason. A writer
// destroyed without Commit removes its temporary file. Write never throws (it may be called from
// C callbacks): after the first failure it does nothing and returns false. One thread at a time.
class TQFileWriter {
public:
    explicit TQFileWriter(const QString &target, TWriteDurability durability,
                          const QString &failure = QString(), int newFileMode = -1);
    ~TQFileWriter();
    TQFileWriter(const TQFileWriter &) = delete;
    TQFileWriter &operator=(const TQFileWriter &) = delete;

    bool Write(const char *data, qint64 size) noexcept;
    bool Write(const QByteArray &bytes) noexcept { return Write(bytes.constData(), bytes.size()); }
    // The whole size when the caller knows it: a full disk then says the exact space needed.
    void SetExpectedSize(qint64 size) { m_expected = size; }
    // Writes out, syncs and closes the temporary file without replacing the target yet, so that
    // several files can all be written before any of them is replaced. Raises as Commit.
    void Prepare();
    // Makes the file final (preparing it first when that was not done). Raises TQError on any
    // failure (also one a Write met before).
    void Commit();
    // Gives up: removes the temporary file and keeps the previous file.
    void Discard() noexcept;
    // Discards and raises the failure: the one met, else `error`, else the failure text alone
    // (the caller's data could not be made, the system refused nothing).
    [[noreturn]] void Fail(int error = 0);
    bool Failed() const { return m_error != 0; }
    int Error() const { return m_error; }
    const QString &Target() const { return m_target; }
    // libxml2's output callback over a TQFileWriter*: the length, or -1 once writing failed.
    static int OutputCallback(void *writer, const char *data, int size) noexcept;

private:
    bool flushBuffer() noexcept;
    [[noreturn]] void raise();

    QString m_target;
    QString m_failure;
    TWriteDurability m_durability;
    int m_newFileMode;
    QByteArray m_temp;
    int m_fd = -1;
    int m_error = 0;
    enum class TState { Open, Prepared, Committed, Discarded };
    TState m_state = TState::Open;
    qint64 m_accepted = 0;
    qint64 m_expected = -1;
    QByteArray m_buffer;
};

// Writes `bytes` as the whole of `target` through TQFileWriter.
void WriteFileWhole(const QString &target, const QByteArray &bytes, TWriteDurability durability,
                    const QString &failure = QString(), int newFileMode = -1);

// Opens `relative` (elements joined by '/', none empty, "." or "..") below the open folder
// `dirFd` one element at a time, refusing a symbolic link in any element: what a link swapped in
// since the path was judged would lead to is never opened. The folders on the way are opened
// O_PATH; the last element with `flags` | O_NOFOLLOW | O_CLOEXEC. The new descriptor, or -1 with
// errno set (ENOENT for a malformed path); `dirFd` stays open.
int OpenWalkingWithoutLinks(int dirFd, const QByteArray &relative, int flags);

// Deletes the folder and everything in it. Never follows symbolic links (a link is removed,
// not its target), refuses "/" and the empty path, makes read-only folders writable first.
// True when the folder itself was removed.
bool DeleteDirectory(const QString &folder);
