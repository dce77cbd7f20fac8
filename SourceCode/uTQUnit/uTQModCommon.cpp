#include "uTQModCommon.h"

#include "uTQError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <algorithm>
#include <unistd.h>
#include <vector>

// --- Message boxes ---------------------------------------------------------------------------

namespace {

class TStderrMessageBoxes : public IMessageBoxService {
public:
    bool ShowMessage(TMessageKind, const QString &caption, const QString &text) override
    {
        std::fprintf(stderr, "[%s] %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        return false;
    }
};

std::mutex g_boxLock;
std::shared_ptr<IMessageBoxService> g_boxes;
QString g_boxTitle;

bool showBox(TMessageKind kind, const QString &caption, const QString &text)
{
    std::shared_ptr<IMessageBoxService> service = GetMessageBoxService();
    return service->ShowMessage(kind, caption, GetMessageBoxTitle() + "\r\n\r\n" + text);
}

} // namespace

void SetMessageBoxService(std::shared_ptr<IMessageBoxService> service)
{
    std::lock_guard<std::mutex> guard(g_boxLock);
    g_boxes = std::move(service);
}

std::shared_ptr<IMessageBoxService> GetMessageBoxService()
{
    std::lock_guard<std::mutex> guard(g_boxLock);
    if (!g_boxes)
        g_boxes = std::make_shared<TStderrMessageBoxes>();
    return g_boxes;
}

void SetMessageBoxTitle(const QString &title)
{
    std::lock_guard<std::mutex> guard(g_boxLock);
    g_boxTitle = title;
}

QString GetMessageBoxTitle()
{
    std::lock_guard<std::mutex> guard(g_boxLock);
    return g_boxTitle;
}

bool ShowConfirmMessage(const QString &text)
{
    return !showBox(TMessageKind::Confirm, QString::fromUtf8("確認"), text);
}

void ShowErrorMessage(const QString &text)
{
    showBox(TMessageKind::Error, QString::fromUtf8("エラー"), text);
}

void ShowInfoMessage(const QString &text)
{
    showBox(TMessageKind::Info, QString::fromUtf8("情報"), text);
}

// --- Texts and numbers -----------------------------------------------------------------------

QString ExtractNamePart(const QString &text)
{
    const qsizetype pos = std::max(text.lastIndexOf(QLatin1Char('\\')), text.lastIndexOf(QLatin1Char('/')));
    return pos < 0 ? text : text.mid(pos + 1);
}

QString ExtractExtPart(const QString &text)
{
    const qsizetype pos = text.lastIndexOf(QLatin1Char('.'));
    return pos < 0 ? text : text.mid(pos + 1);
}

int SplitText(const QString &text, const QString &delimiter, QStringList &list)
{
    list.clear();
    if (text.isEmpty())
        return 0;
    if (delimiter.isEmpty()) {
        list.append(text);
        return 1;
    }
    qsizetype start = 0;
    while (true) {
        const qsizetype pos = text.indexOf(delimiter, start);
        if (pos < 0) {
            if (start < text.size())
                list.append(text.mid(start));
            break;
        }
        list.append(text.mid(start, pos - start));
        start = pos + delimiter.size();
    }
    return static_cast<int>(list.size());
}

QString ReplaceText(const QString &text, const QString &search, const QString &replacement)
{
    if (search.isEmpty())
        return text;
    QString result = text;
    return result.replace(search, replacement, Qt::CaseSensitive);
}

QString ExtractDelimitedField(const QString &text, int n, const QString &delimiter)
{
    if (n < 1)
        return {};
    if (delimiter.isEmpty())
        return n == 1 ? text : QString();
    QStringList parts;
    if (SplitText(text, delimiter, parts) < n)
        return {};
    return parts.at(n - 1);
}

QString EditStrDelimiter(const QString &text, const QString &delimiter, int groupSize)
{
    if (groupSize <= 0)
        return text;
    QString built;
    int count = 0;
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        ++count;
        if (count == groupSize && i != 0) {
            built.prepend(text.at(i));
            built.prepend(delimiter);
            count = 0;
        } else {
            built.prepend(text.at(i));
        }
    }
    return built;
}

QString EditStrZeroInTo(const QString &text, int width)
{
    if (text.size() >= width)
        return text;
    return QString(width - text.size(), QLatin1Char('0')) + text;
}

QString EditIntZeroInTo(qint64 value, int width)
{
    return EditStrZeroInTo(QString::number(value), width);
}

QString ShownRawName(const QByteArray &raw)
{
    QString out;
    for (const char byte : raw) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F)
            out += QLatin1Char(byte);
        else
            out += QStringLiteral("\\x") + QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return out;
}

bool ParseDecimalInt(const QString &text, int &value)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.at(0) == QLatin1Char('-') || text.at(0) == QLatin1Char('+'))) {
        negative = text.at(0) == QLatin1Char('-');
        i = 1;
    }
    if (i >= text.size())
        return false;
    qint64 result = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        result = result * 10 + (c - u'0');
        if (result > qint64(INT_MAX) + 1)
            return false;
    }
    if (negative)
        result = -result;
    if (result > INT_MAX || result < INT_MIN)
        return false;
    value = static_cast<int>(result);
    return true;
}

std::optional<int> ParseStrictInteger(const QString &text)
{
    int value = 0;
    if (!ParseDecimalInt(text, value))
        return std::nullopt;
    return value;
}

namespace {

// A converter opened once per thread and direction: opening one loads and sets up the
// conversion tables, which costs far more than converting a short value.
class TIconvHandle {
public:
    TIconvHandle(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~TIconvHandle()
    {
        if (valid())
            iconv_close(m_cd);
    }
    TIconvHandle(const TIconvHandle &) = delete;
    TIconvHandle &operator=(const TIconvHandle &) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    // The converter in its initial shift state.
    iconv_t reset()
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        return m_cd;
    }

private:
    iconv_t m_cd;
};

iconv_t threadConverter(const char *to, const char *from)
{
    if (std::strcmp(to, "CP932") == 0 && std::strcmp(from, "UTF-8") == 0) {
        thread_local TIconvHandle toCp932("CP932", "UTF-8");
        return toCp932.valid() ? toCp932.reset() : reinterpret_cast<iconv_t>(-1);
    }
    if (std::strcmp(to, "UTF-8") == 0 && std::strcmp(from, "CP932") == 0) {
        thread_local TIconvHandle fromCp932("UTF-8", "CP932");
        return fromCp932.valid() ? fromCp932.reset() : reinterpret_cast<iconv_t>(-1);
    }
    return reinterpret_cast<iconv_t>(-1);
}

QByteArray iconvConvert(const QByteArray &input, const char *to, const char *from, bool *ok)
{
    if (ok)
        *ok = true;
    iconv_t cd = threadConverter(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (ok)
            *ok = false;
        return {};
    }
    QByteArray in = input;
    std::vector<char> out(static_cast<size_t>(in.size()) * 4 + 16);
    char *src = in.data();
    size_t srcLeft = static_cast<size_t>(in.size());
    char *dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            const size_t used = out.size() - dstLeft;
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
            continue;
        }
        // An invalid or incomplete sequence: substitute and skip one unit.
        if (ok)
            *ok = false;
        if (dstLeft < 4) {
            const size_t used = out.size() - dstLeft;
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
        }
        if (std::strcmp(from, "UTF-8") == 0) {
            // Skip one whole UTF-8 character.
            unsigned char c = static_cast<unsigned char>(*src);
            size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
            len = std::min(len, srcLeft);
            src += len;
            srcLeft -= len;
            *dst++ = '?';
            --dstLeft;
        } else {
            ++src;
            --srcLeft;
            // U+FFFD in UTF-8
            const char repl[] = "\xEF\xBF\xBD";
            std::memcpy(dst, repl, 3);
            dst += 3;
            dstLeft -= 3;
        }
    }
    return QByteArray(out.data(), static_cast<qsizetype>(out.size() - dstLeft));
}

bool isCp932Lead(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

} // namespace

QByteArray ToCp932(const QString &text)
{
    return iconvConvert(text.toUtf8(), "CP932", "UTF-8", nullptr);
}

QString FromCp932(const QByteArray &bytes)
{
    return QString::fromUtf8(iconvConvert(bytes, "UTF-8", "CP932", nullptr));
}

quint16 GetCharCode(const QByteArray &cp932)
{
    if (cp932.isEmpty())
        throw TQError("Too Short!");
    const auto lead = static_cast<unsigned char>(cp932.at(0));
    if (isCp932Lead(lead)) {
        if (cp932.size() < 2)
            throw TQError("Too Short!");
        return static_cast<quint16>(lead * 256 + static_cast<unsigned char>(cp932.at(1)));
    }
    return lead;
}

quint16 GetCharCode(const QString &text)
{
    if (text.isEmpty())
        throw TQError("Too Short!");
    const qsizetype len = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return GetCharCode(ToCp932(text.left(len)));
}

bool IsHankakuChar(const QString &text)
{
    if (text.size() != 1)
        return false;
    const char16_t c = text.at(0).unicode();
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xFF61 && c <= 0xFF9F);
}

bool IsDigitChar(const QString &text)
{
    if (text.size() != 1)
        return false;
    const char16_t c = text.at(0).unicode();
    return (c >= u'0' && c <= u'9') || (c >= 0xFF10 && c <= 0xFF19);
}

// --- Files and folders -----------------------------------------------------------------------

qint64 GetFileSizeByName(const QString &path)
{
    if (path.isEmpty())
        return -1;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<qint64>(st.st_size);
}

namespace {

// The process's file-creation mask, read without changing it (umask() would race other threads).
mode_t currentUmask()
{
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("Umask:"))
                    return static_cast<mode_t>(line.mid(6).trimmed().toUInt(nullptr, 8));
        return static_cast<mode_t>(022);
    }();
    return mask;
}

// Temporary copies are named ".korvel-copy-<pid>-XXXXXX" and locked while they are written.
constexpr char kTempCopyPrefix[] = ".korvel-copy-";

// Removes the temporary copies a killed copy left in `folder`: those of a process that no longer
// runs whose lock nobody holds (a copy from another machine keeps its lock). Each folder is
// looked at once per process.
void removeStaleTempCopies(const QByteArray &folder)
{
    static std::mutex lock;
    static std::set<QByteArray> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!done.insert(folder).second)
            return;
    }
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    const size_t prefix = std::strlen(kTempCopyPrefix);
    while (dirent *e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, kTempCopyPrefix, prefix) != 0)
            continue;
        // A name without a process number is from before they were named: nobody writes it.
        const char *digits = e->d_name + prefix;
        char *end = nullptr;
        const long pid = std::strtol(digits, &end, 10);
        if (end != digits && *end == '-' && pid > 0 && pid <= INT_MAX && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
            continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd, F_OFD_SETLK, &fl) == 0)
            ::unlinkat(dirFd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace

// --- Reasons of failed file operations --------------------------------------------------------

namespace {

QString U(const char *utf8) { return QString::fromUtf8(utf8); }

// "12,345 バイト", with a rounded figure in KB, MB or GB beside larger sizes.
QString sizeText(qint64 bytes)
{
    QString digits = QString::number(bytes);
    for (int i = digits.size() - 3; i > 0 && digits.at(i - 1).isDigit(); i -= 3)
        digits.insert(i, QLatin1Char(','));
    const QString exact = digits + U(" バイト");
    if (bytes < 1024)
        return exact;
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + ' ' + units[unit] + " (" + exact + ')';
}

// The space free to this process in the file system holding `path` (or its folder); -1 unknown.
qint64 freeSpaceAt(const QString &path)
{
    QString probe = path;
    for (int i = 0; i < 64 && !probe.isEmpty(); ++i) {
        struct statvfs vfs {};
        if (::statvfs(QFile::encodeName(probe).constData(), &vfs) == 0)
            return static_cast<qint64>(vfs.f_bavail) * static_cast<qint64>(vfs.f_frsize);
        const QString up = QFileInfo(probe).absolutePath();
        if (up == probe)
            break;
        probe = up;
    }
    return -1;
}

bool isNoSpace(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

} // namespace

QString DescribeFileError(int error, const QString &path, qint64 needed, bool atLeast)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: {
        QString text = U("ディスクの空き容量が不足しています。");
        if (error == EFBIG)
            text += U("(ファイルの大きさが上限を超えました)");
        else if (error == EDQUOT)
            text += U("(ディスク使用量の制限を超えました)");
        if (needed >= 0)
            text += U("\r\n必要な容量: ") + sizeText(needed) + (atLeast ? U(" 以上") : QString());
        const qint64 free = freeSpaceAt(path);
        if (free >= 0)
            text += U("\r\n空き容量: ") + sizeText(free);
        return text;
    }
    case EACCES:
    case EPERM:
        return U("アクセスが拒否されました(権限がありません)。");
    case EROFS:
        return U("読み取り専用のディスクには書き込めません。");
    case EIO:
        return U("ディスクの読み書きでエラーが発生しました(I/Oエラー)。");
    case ENOENT:
        return U("ファイルまたはフォルダがありません。");
    case ENOTDIR:
        return U("パスの途中がフォルダではありません。");
    case EISDIR:
        return U("同じ名前のフォルダがあります。");
    case ENAMETOOLONG:
        return U("ファイル名が長すぎます。");
    case EMFILE:
    case ENFILE:
        return U("開いているファイルが多すぎます。");
    case ENOMEM:
        return U("メモリが不足しています。");
    case EBUSY:
    case ETXTBSY:
        return U("ファイルが使用中です。");
    case ESTALE:
    case ENXIO:
    case ENODEV:
        return U("ディスクまたは装置が見つかりません(取り外された可能性があります)。");
    default:
        return U("システムエラーが発生しました。(") + QString::number(error) + ": "
               + QString::fromLocal8Bit(std::strerror(error)) + ')';
    }
}

int ReadDescriptorWhole(int fd, QByteArray &bytes, qint64 limit, const std::function<bool()> &stopped)
{
    constexpr qsizetype kStopCheckBytes = 4 * 1024 * 1024;
    qsizetype nextStopCheck = 0;
    bytes.clear();
    // A plain file's size known at once: its bytes are gathered without growing the buffer.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(static_cast<qsizetype>(limit >= 0 ? std::min<qint64>(st.st_size, limit) : st.st_size));
    char buffer[65536];
    for (;;) {
        if (stopped && bytes.size() >= nextStopCheck) {
            if (stopped())
                return ECANCELED;
            nextStopCheck = bytes.size() + kStopCheckBytes;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (limit >= 0 && bytes.size() + n > limit)
            return EFBIG;
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
}

// --- Writing files whole -----------------------------------------------------------------------

namespace {

constexpr qsizetype kWriteBufferSize = 256 * 1024;

// Writes all of `size` bytes; the errno of the failure, or 0.
int writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t w = ::write(fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 30)));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (w == 0)
            return EIO;
        data += w;
        size -= w;
    }
    return 0;
}

// The temporary files of the writes in progress, so that a forced end removes them and keeps
// any of them from replacing its target. Never destroyed: a forced end may come during the exit.
struct TWritesInFlight {
    std::mutex lock;
    std::map<QByteArray, QString> temps; // temporary file -> target
    bool stopped = false;
};

TWritesInFlight &writesInFlight()
{
    static auto *writes = new TWritesInFlight();
    return *writes;
}

void forgetWriteInFlight(const QByteArray &temp)
{
    TWritesInFlight &w = writesInFlight();
    std::lock_guard<std::mutex> guard(w.lock);
    w.temps.erase(temp);
}

// Renames the temporary file over the target unless a forced end stopped the writes: 0, or the
// errno (ECANCELED when stopped).
int commitWriteInFlight(const QByteArray &temp, const QByteArray &target)
{
    TWritesInFlight &w = writesInFlight();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.stopped)
        return ECANCELED;
    if (::rename(temp.constData(), target.constData()) != 0)
        return errno;
    w.temps.erase(temp);
    return 0;
}

// A temporary file beside `target`, locked while it is written so a stale-copy sweep never takes
// it; its name in `temp`. The errno on failure.
int makeTempBeside(const QString &target, QByteArray &temp, int &fd)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    removeStaleTempCopies(folder);
    temp = folder + '/' + kTempCopyPrefix + QByteArray::number(::getpid()) + "-XXXXXX";
    TWritesInFlight &w = writesInFlight();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.stopped) {
        temp.clear();
        return ECANCELED;
    }
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        temp.clear();
        return error;
    }
    w.temps[temp] = target;
    struct flock writing {};
    writing.l_type = F_WRLCK;
    writing.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &writing);
    return 0;
}

} // namespace

QStringList StopWritesForForcedExit()
{
    TWritesInFlight &w = writesInFlight();
    std::lock_guard<std::mutex> guard(w.lock);
    w.stopped = true;
    QStringList targets;
    for (const auto &[temp, target] : w.temps) {
        ::unlink(temp.constData());
        targets.append(target);
    }
    w.temps.clear();
    return targets;
}

TQFileWriter::TQFileWriter(const QString &target, TWriteDurability durability, const QString &failure, int newFileMode)
    : m_target(target)
    , m_failure(failure.isEmpty() ? U("ファイルを書き込めません。") + "\r\n" + target : failure)
    , m_durability(durability)
    , m_newFileMode(newFileMode)
{
    if (target.isEmpty()) {
        m_error = ENOENT;
        return;
    }
    m_error = makeTempBeside(target, m_temp, m_fd);
}

TQFileWriter::~TQFileWriter() { Discard(); }

bool TQFileWriter::flushBuffer() noexcept
{
    if (m_error)
        return false;
    if (!m_buffer.isEmpty()) {
        m_error = writeAll(m_fd, m_buffer.constData(), m_buffer.size());
        m_buffer.resize(0); // keeps the buffer's memory for the next pieces
    }
    return m_error == 0;
}

bool TQFileWriter::Write(const char *data, qint64 size) noexcept
{
    if (m_error || m_state != TState::Open)
        return false;
    if (size <= 0)
        return true;
    m_accepted += size;
    // Small pieces are gathered into one write; a full buffer is written first; a piece as large
    // as the buffer goes straight to the file.
    if (m_buffer.size() + size > kWriteBufferSize && !flushBuffer())
        return false;
    if (size >= kWriteBufferSize) {
        m_error = writeAll(m_fd, data, size);
        return m_error == 0;
    }
    try {
        if (m_buffer.capacity() < kWriteBufferSize)
            m_buffer.reserve(kWriteBufferSize);
        m_buffer.append(data, size);
    } catch (...) {
        m_error = ENOMEM;
        return false;
    }
    return true;
}

int TQFileWriter::OutputCallback(void *writer, const char *data, int size) noexcept
{
    return static_cast<TQFileWriter *>(writer)->Write(data, size) ? size : -1;
}

void TQFileWriter::Prepare()
{
    if (m_state == TState::Prepared || m_state == TState::Committed)
        return;
    if (m_state == TState::Discarded)
        raise(); // given up before: never taken for a written file
    flushBuffer();
    if (!m_error && m_durability == TWriteDurability::Synced && ::fsync(m_fd) != 0)
        m_error = errno;
    if (!m_error) {
        // A replaced file keeps its mode; a new one takes the caller's or the usual one.
        const QByteArray targetName = QFile::encodeName(m_target);
        struct stat old {};
        const mode_t mode = ::stat(targetName.constData(), &old) == 0 && S_ISREG(old.st_mode)
                                ? (old.st_mode & 07777)
                                : (m_newFileMode >= 0 ? static_cast<mode_t>(m_newFileMode) : (0666 & ~currentUmask()));
        if (::fchmod(m_fd, mode) != 0)
            m_error = errno;
    }
    if (m_fd >= 0) {
        const int closed = ::close(m_fd);
        const int closeError = errno;
        m_fd = -1;
        if (closed != 0 && !m_error)
            m_error = closeError;
    }
    if (m_error)
        raise();
    m_state = TState::Prepared;
}

void TQFileWriter::Commit()
{
    if (m_state == TState::Committed)
        return;
    Prepare();
    if (const int error = commitWriteInFlight(m_temp, QFile::encodeName(m_target))) {
        m_error = error;
        raise();
    }
    m_temp.clear();
    m_state = TState::Committed;
}

void TQFileWriter::Discard() noexcept
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.isEmpty()) {
        ::unlink(m_temp.constData());
        forgetWriteInFlight(m_temp);
        m_temp.clear();
    }
    m_buffer.clear();
    if (m_state != TState::Committed)
        m_state = TState::Discarded;
}

void TQFileWriter::Fail(int error)
{
    if (!m_error)
        m_error = error;
    raise();
}

void TQFileWriter::raise()
{
    Discard();
    if (!m_error) // the caller's own failure (not the system's): its message alone
        throw TQError(m_failure);
    const bool exact = m_expected >= 0;
    const qint64 needed = exact ? m_expected : m_accepted;
    throw TQError(m_failure + "\r\n" + DescribeFileError(m_error, m_target, needed > 0 ? needed : -1, !exact));
}

void WriteFileWhole(const QString &target, const QByteArray &bytes, TWriteDurability durability, const QString &failure,
                    int newFileMode)
{
    TQFileWriter writer(target, durability, failure, newFileMode);
    writer.SetExpectedSize(bytes.size());
    writer.Write(bytes);
    writer.Commit();
}

// --- Copies ------------------------------------------------------------------------------------

namespace {

enum class TCopySide { None, Source, Target, Either };

struct TCopyOutcome {
    TCopySide failed = TCopySide::None;
    int error = 0;
    qint64 copied = 0;
};

// Pieces of a kernel copy: small enough that a slow medium reports every megabyte or few, large
// enough that a fast disk spends no time on calls. A piece that went quickly doubles the next,
// one that took long halves it.
constexpr qint64 kCopyPieceMin = qint64(1) << 20;
constexpr qint64 kCopyPieceMax = qint64(16) << 20;
constexpr auto kCopyPieceQuick = std::chrono::milliseconds(50);
constexpr auto kCopyPieceSlow = std::chrono::milliseconds(250);

// Copies what is left of `in` to `out`. The kernel copies without passing the data through user
// space where it can; a file system that cannot (or a kernel without the call) falls back to a
// read/write loop. `progress` (may be empty) hears the bytes copied after each piece.
TCopyOutcome copyContents(int in, int out, qint64 size, const TCopyProgress &progress)
{
    TCopyOutcome result;
    bool kernelCopied = false;
    qint64 piece = kCopyPieceMin;
    while (true) {
        const auto started = std::chrono::steady_clock::now();
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(piece), 0);
        if (n > 0) {
            kernelCopied = true;
            result.copied += n;
            const auto took = std::chrono::steady_clock::now() - started;
            if (took < kCopyPieceQuick && piece < kCopyPieceMax)
                piece *= 2;
            else if (took > kCopyPieceSlow && piece > kCopyPieceMin)
                piece /= 2;
            if (progress)
                progress(result.copied, size);
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (kernelCopied || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) {
            result.error = errno;
            // The call does not say which side failed: a full disk is the target's; the rest may
            // be either.
            result.failed = isNoSpace(errno) || errno == EROFS ? TCopySide::Target : TCopySide::Either;
            return result;
        }
        break; // nothing copied yet: use the loop
    }
    if (kernelCopied)
        return result;
    std::vector<char> buffer(1 << 20);
    while (true) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.error = errno;
            result.failed = TCopySide::Source;
            return result;
        }
        if (n == 0)
            return result;
        if (const int error = writeAll(out, buffer.data(), n)) {
            result.error = error;
            result.failed = TCopySide::Target;
            return result;
        }
        result.copied += n;
        if (progress)
            progress(result.copied, size);
    }
}

[[noreturn]] void throwCopyFailure(const TCopyOutcome &outcome, const QString &source, const QString &target,
                                   qint64 sourceSize)
{
    switch (outcome.failed) {
    case TCopySide::Source:
        throw TQError(U("ファイルを読み込めません。") + "\r\n" + source + "\r\n" + DescribeFileError(outcome.error, source));
    case TCopySide::Target:
        throw TQError(U("ファイルを書き込めません。") + "\r\n" + target + "\r\n"
                      + DescribeFileError(outcome.error, target, sourceSize));
    default:
        throw TQError(U("ファイルをコピーできません。") + "\r\n" + source + "\r\n→ " + target + "\r\n"
                      + DescribeFileError(outcome.error, target, sourceSize));
    }
}

} // namespace

void CopyFileStreamed(const QString &source, const QString &target, bool targetIsNew, const TCopyProgress &progress,
                      bool keepTime)
{
    // The source is looked at through its descriptor: opened without blocking (a FIFO never
    // waits for a writer), it must be a regular file.
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw TQError(U("コピー元のファイルがありません。") + "\r\n" + source);
        throw TQError(U("ファイルを開けません。") + "\r\n" + source + "\r\n" + DescribeFileError(error, source));
    }
    CopyOpenedFileStreamed(in, source, target, targetIsNew, progress, keepTime);
}

void CopyOpenedFileStreamed(int in, const QString &source, const QString &target, bool targetIsNew,
                            const TCopyProgress &progress, bool keepTime)
{
    struct stat sourceState {};
    if (::fstat(in, &sourceState) != 0 || !S_ISREG(sourceState.st_mode)) {
        ::close(in);
        throw TQError(U("コピー元のファイルがありません。") + "\r\n" + source);
    }
    const qint64 sourceSize = static_cast<qint64>(sourceState.st_size);
    // The source's modification time, given to the whole copy before it takes the target's name
    // (a time that cannot be set only makes a later import copy the file again).
    auto keepSourceTime = [&](int out) {
        if (keepTime) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, sourceState.st_mtim};
            ::futimens(out, times);
        }
    };
    const QFileInfo dst(target);
    const bool replacing = !targetIsNew && dst.exists();
    if (replacing && (dst.canonicalFilePath() == QFileInfo(source).canonicalFilePath())) {
        ::close(in);
        throw TQError(U("同じファイルにはコピー出来ません。") + "\r\n" + target);
    }

    removeStaleTempCopies(QFile::encodeName(dst.absolutePath()));
    const QByteArray targetName = QFile::encodeName(target);
    const mode_t newMode = 0666 & ~currentUmask();

    // Fails the copy once whatever it wrote is gone, so the free space it reports is the real one.
    auto checkOutcome = [&](const TCopyOutcome &outcome) {
        if (outcome.failed != TCopySide::None)
            throwCopyFailure(outcome, source, target, sourceSize);
        // A source that ends before the size it had when opened was cut or replaced meanwhile:
        // the copy would lack its end.
        if (outcome.copied < sourceSize)
            throw TQError(U("ファイルを読み込めません。") + "\r\n" + source + "\r\n"
                          + U("コピー中にファイルが短くなりました(変更または削除された可能性があります)。"));
    };

    // A new file is written unnamed in the target's folder and linked under the target's name
    // once complete: a failed or killed copy leaves nothing behind, and no temporary name is
    // made and renamed. A file system without unnamed files, or a name that appeared meanwhile,
    // takes the way below.
    if (!replacing) {
        const int out = ::open(QFile::encodeName(dst.absolutePath()).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (out >= 0) {
            TCopyOutcome copied = copyContents(in, out, sourceSize, progress);
            if (copied.failed == TCopySide::None && ::fchmod(out, newMode) != 0) {
                copied.failed = TCopySide::Target;
                copied.error = errno;
            }
            if (copied.failed != TCopySide::None || copied.copied < sourceSize) {
                ::close(in);
                ::close(out);
                checkOutcome(copied);
            }
            keepSourceTime(out);
            char self[40];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", out);
            if (::linkat(AT_FDCWD, self, AT_FDCWD, targetName.constData(), AT_SYMLINK_FOLLOW) == 0) {
                ::close(in);
                if (::close(out) != 0) {
                    const int error = errno;
                    ::unlink(targetName.constData());
                    throwCopyFailure({TCopySide::Target, error, 0}, source, target, sourceSize);
                }
                return;
            }
            ::close(out);
            if (::lseek(in, 0, SEEK_SET) != 0) {
                const int error = errno;
                ::close(in);
                throwCopyFailure({TCopySide::Source, error, 0}, source, target, sourceSize);
            }
        }
    }

    // Write a temporary file beside the target and rename it over the target, so a failed copy
    // never leaves half a file under the target's name. Replacing an existing file is also made
    // durable (synced) before the rename; a new file needs no sync, since nothing is lost if the
    // machine stops before the data reaches the disk.
    QByteArray temp;
    int out = -1;
    if (const int error = makeTempBeside(target, temp, out)) {
        ::close(in);
        throw TQError(U("ファイルを作成出来ません。") + "\r\n" + target + "\r\n" + DescribeFileError(error, target, sourceSize));
    }
    auto fail = [&](const TCopyOutcome &outcome) {
        ::close(in);
        if (out >= 0)
            ::close(out);
        ::unlink(temp.constData());
        forgetWriteInFlight(temp);
        checkOutcome(outcome);
        throwCopyFailure(outcome, source, target, sourceSize);
    };
    TCopyOutcome copied = copyContents(in, out, sourceSize, progress);
    if (copied.failed != TCopySide::None || copied.copied < sourceSize)
        fail(copied);
    struct stat old {};
    const mode_t mode = replacing && ::stat(targetName.constData(), &old) == 0 ? (old.st_mode & 07777) : newMode;
    if (::fchmod(out, mode) != 0 || (replacing && ::fsync(out) != 0))
        fail({TCopySide::Target, errno, 0});
    keepSourceTime(out);
    ::close(in);
    const int closed = ::close(out);
    out = -1;
    if (closed != 0)
        fail({TCopySide::Target, errno, 0});
    if (const int error = commitWriteInFlight(temp, targetName))
        fail({TCopySide::Target, error, 0});
}

bool CopyFileReplace(const QString &source, const QString &target)
{
    try {
        CopyFileStreamed(source, target);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

int OpenWalkingWithoutLinks(int dirFd, const QByteArray &relative, int flags)
{
    const QList<QByteArray> elements = relative.split('/');
    int dir = dirFd;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QByteArray &e = elements[i];
        if (e.isEmpty() || e == "." || e == "..") {
            if (dir != dirFd)
                ::close(dir);
            errno = ENOENT;
            return -1;
        }
        const bool last = i + 1 == elements.size();
        const int next = ::openat(dir, e.constData(), last ? flags | O_NOFOLLOW | O_CLOEXEC
                                                           : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir != dirFd)
            ::close(dir);
        if (next < 0)
            return -1;
        dir = next;
    }
    return dir == dirFd ? -1 : dir;
}

// --- Files a walk saw ---------------------------------------------------------------------------

namespace {

#ifdef SYS_openat2
// openat2 beneath `rootFd` with no link anywhere on the way; -2 when the kernel lacks the call.
int openat2NoLinks(int rootFd, const QByteArray &relative, int flags)
{
    static std::atomic<bool> missing{false};
    if (missing.load(std::memory_order_relaxed))
        return -2;
    struct open_how how {};
    how.flags = static_cast<__u64>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, relative.constData(), &how, sizeof how));
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        if (errno == ENOSYS)
            missing.store(true, std::memory_order_relaxed);
        return -2;
    }
    return fd;
}
#endif

// `path` below `root` as a relative path of its elements; false when it does not lie below it.
bool relativeBelow(const QByteArray &root, const QByteArray &path, QByteArray &relative)
{
    QByteArray prefix = root;
    while (prefix.size() > 1 && prefix.endsWith('/'))
        prefix.chop(1);
    if (prefix != "/")
        prefix += '/';
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        return false;
    relative = path.mid(prefix.size());
    return true;
}

} // namespace

bool KeepsInodeNumbers(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546UL: // FUSE (fuseblk too): numbered by the file system's program, most without
                       // stable numbers (fat and exFAT programs, network shares, sshfs)
    case 0x4d44UL:     // FAT (msdos, vfat): numbered when the kernel reads the entry in
    case 0x2011BAB0UL: // exFAT: the same
    case 0xFF534D42UL: // SMB (cifs), SMB2/3: numbered by the client unless the server gives them
    case 0xFE534D42UL:
    case 0x517BUL:     // old smbfs
    case 0x786f4256UL: // a virtual machine's shared folders (vboxsf)
        return false;
    default:
        return true;
    }
}

QString ChangedSinceWalkMessage(const QString &path)
{
    return U("メディアのファイルが読み取りの途中で変わったため取り込めません。もう一度取り込んでください。") + "\r\n["
           + path + ']';
}

int OpenWalkedFile(const QString &root, const QString &path, const TWalkedFile &walked)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    QByteArray rootName = QFile::encodeName(QDir::cleanPath(root));
    QByteArray relative;
    if (!relativeBelow(rootName, QFile::encodeName(QDir::cleanPath(path)), relative))
        throw TQError(U("メディアの外を指すファイルは読み込めません。") + "\r\n[" + path + ']');
    if (walked.viaLink) {
        // Reached through a link that stays on the medium: the place it leads to now, judged
        // against the medium's root as it resolves now; that file must be the one walked.
        char resolvedRoot[PATH_MAX];
        char resolvedPath[PATH_MAX];
        QByteArray inside;
        if (!::realpath(rootName.constData(), resolvedRoot) || !::realpath(QFile::encodeName(path).constData(), resolvedPath)
            || !relativeBelow(resolvedRoot, resolvedPath, inside))
            throw TQError(ChangedSinceWalkMessage(path));
        rootName = resolvedRoot;
        relative = inside;
    }
    const int rootFd = ::open(rootName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        const int error = errno;
        throw TQError(U("ファイルを開けません。") + "\r\n" + path + "\r\n" + DescribeFileError(error, root));
    }
    int fd = -2;
#ifdef SYS_openat2
    fd = openat2NoLinks(rootFd, relative, flags);
#endif
    if (fd == -2)
        fd = OpenWalkingWithoutLinks(rootFd, relative, flags);
    const int error = errno;
    ::close(rootFd);
    if (fd < 0) {
        // A link where the walk saw none, or a way that leaves the root: another file now.
        if (error == ELOOP || error == EXDEV || (walked.known && (error == ENOENT || error == ENOTDIR)))
            throw TQError(ChangedSinceWalkMessage(path));
        if (error == ENOENT || error == ENOTDIR)
            throw TQError(U("コピー元のファイルがありません。") + "\r\n" + path);
        throw TQError(U("ファイルを開けません。") + "\r\n" + path + "\r\n" + DescribeFileError(error, path));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int statError = errno;
        ::close(fd);
        throw TQError(U("ファイルを読み込めません。") + "\r\n" + path + "\r\n" + DescribeFileError(statError, path));
    }
    // The device of a mount never changes while it is mounted; inode numbers are compared where
    // the file system keeps them.
    const bool same = !walked.known
                      || (st.st_dev == static_cast<dev_t>(walked.device)
                          && (st.st_ino == static_cast<ino_t>(walked.inode) || !KeepsInodeNumbers(fd))
                          && st.st_size == walked.size && st.st_mtim.tv_sec == walked.mtimeSec
                          && st.st_mtim.tv_nsec == walked.mtimeNsec && st.st_ctim.tv_sec == walked.ctimeSec
                          && st.st_ctim.tv_nsec == walked.ctimeNsec);
    if (!S_ISREG(st.st_mode) || !same) {
        ::close(fd);
        throw TQError(ChangedSinceWalkMessage(path));
    }
    return fd;
}

namespace {

int syncfsOf(int fd) { return ::syncfs(fd) == 0 ? 0 : errno; }

std::mutex g_syncLock;
TFileSystemSync g_sync;

} // namespace

void SetFileSystemSync(TFileSystemSync sync)
{
    std::lock_guard<std::mutex> guard(g_syncLock);
    g_sync = std::move(sync);
}

void SyncFileSystemOf(const QString &folder, const QString &failure)
{
    TFileSystemSync sync;
    {
        std::lock_guard<std::mutex> guard(g_syncLock);
        sync = g_sync;
    }
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : (sync ? sync(fd) : syncfsOf(fd));
    if (fd >= 0)
        ::close(fd);
    if (error)
        throw TQError(failure + "\r\n" + folder + "\r\n" + DescribeFileError(error, folder));
}

namespace {

// Deletes the entries of an open folder descriptor, never following links.
bool emptyFolderAt(int dirFd)
{
    bool ok = true;
    // Make sure we can list and remove entries even when the folder was read-only.
    struct stat self {};
    if (::fstat(dirFd, &self) == 0 && (self.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(dirFd, self.st_mode | S_IRWXU);
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return false;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    std::vector<std::string> names;
    while (dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const std::string &name : names) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                ok = false;
                continue;
            }
            const bool childOk = emptyFolderAt(child);
            ::close(child);
            if (!childOk || ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
                ok = false;
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            ok = false;
        }
    }
    return ok;
}

} // namespace

bool DeleteDirectory(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    QString path = QDir::cleanPath(folder);
    if (path == "/" || path == ".")
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false; // missing, a file, or a symbolic link: nothing of ours to delete
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool emptied = emptyFolderAt(fd);
    ::close(fd);
    if (!emptied)
        return false;
    return ::rmdir(native.constData()) == 0;
}
