// Values shared by the server's units: requests, responses, open files, one request's errors and
// the containment of request paths.
#include "uTQWebServerCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <cerrno>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

namespace {

thread_local TWebErrorScope *t_errorScope = nullptr;

} // namespace

// ---------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------

QString WebParamValue(const TWebParams &params, const QString &name)
{
    for (const auto &p : params)
        if (p.first.compare(name, Qt::CaseInsensitive) == 0)
            return p.second;
    return {};
}

void SetWebParam(TWebParams &params, const QString &name, const QString &value)
{
    for (auto &p : params)
        if (p.first == name) {
            p.second = value;
            return;
        }
    params.append({name, value});
}

TWebRequest TWebRequest::Get(const QByteArray &target, const QByteArray &cookie, const QString &remoteAddress)
{
    TWebRequest r;
    r.target = target;
    r.cookie = cookie;
    r.remoteAddress = remoteAddress;
    return r;
}

std::shared_ptr<TWebFile> TWebFile::Open(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    return Adopt(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK), path);
}

std::shared_ptr<TWebFile> TWebFile::Adopt(int fd, const QString &path)
{
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Reads block as usual from here on (O_NONBLOCK only kept a FIFO from hanging the open).
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::shared_ptr<TWebFile> file(new TWebFile);
    file->m_fd = fd;
    file->m_size = st.st_size;
    file->m_path = path;
    file->m_device = static_cast<quint64>(st.st_dev);
    file->m_inode = static_cast<quint64>(st.st_ino);
    file->m_modifiedNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return file;
}

bool TWebFile::Unchanged() const
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return false;
    // Not the change time: links made or removed and renames move it without touching a byte.
    return st.st_size == m_size &&
           static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == m_modifiedNs;
}

bool TWebFile::Retake()
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    m_size = st.st_size;
    m_modifiedNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

QByteArray TWebFile::ReaderName() const { return "/proc/self/fd/" + QByteArray::number(m_fd); }

TWebFile::~TWebFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray TWebFile::ReadAll() const
{
    QByteArray out;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, offset);
        if (n <= 0)
            break;
        out.append(buffer, n);
        offset += n;
    }
    return out;
}

namespace {

QByteArray sniffCharset(const TWebFile &file);

// The charsets already judged, by file and version: the same few style sheets and scripts are
// asked for on every page, and their content need not be read again until they change.
struct CharsetKey {
    quint64 device, inode;
    qint64 size, modifiedNs;
    bool operator==(const CharsetKey &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
};
size_t qHash(const CharsetKey &k, size_t seed = 0) { return qHashMulti(seed, k.device, k.inode, k.size, k.modifiedNs); }

} // namespace

QByteArray TextCharset(const TWebFile &file)
{
    static std::mutex lock;
    static QHash<CharsetKey, QByteArray> known;
    const CharsetKey key{file.m_device, file.m_inode, file.m_size, file.m_modifiedNs};
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = known.constFind(key);
        if (it != known.constEnd())
            return *it;
    }
    QByteArray charset = sniffCharset(file);
    std::lock_guard<std::mutex> guard(lock);
    if (known.size() >= 4096)
        known.clear();
    known.insert(key, charset);
    return charset;
}

namespace {

QByteArray sniffCharset(const TWebFile &file)
{
    char buffer[16384];
    ssize_t n;
    do
        n = ::pread(file.Descriptor(), buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return "UTF-8";
    const auto *p = reinterpret_cast<const unsigned char *>(buffer);
    const ssize_t end = n;
    for (ssize_t i = 0; i < end;) {
        const unsigned char c = p[i];
        int more = 0;
        if (c < 0x80)
            more = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        else
            return "Shift_JIS";
        if (i + more >= end) // cut at the end of what was read: judged by what came before
            return n == static_cast<ssize_t>(sizeof buffer) ? "UTF-8" : "Shift_JIS";
        for (int k = 1; k <= more; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return "Shift_JIS";
        i += more + 1;
    }
    return "UTF-8";
}

} // namespace

void TWebResponse::SetHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    headers.append({name, value});
}

QByteArray TWebResponse::Header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QByteArray TWebResponse::Content() const { return file ? file->ReadAll() : body; }

void TWebResponse::Redirect(const QByteArray &location)
{
    status = 302;
    reason.clear();
    SetHeader("Location", location);
}

void TWebResponse::NotFound()
{
    status = 404;
    reason.clear();
    file.reset();
    body.clear();
    contentType.clear();
}

QString HtmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

void SetViewerPage(TWebResponse &response, int status, const QString &title, const QString &message,
                   const QString &product)
{
    const QString heading = HtmlEscape(title);
    QString page = QStringLiteral("<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"UTF-8\"><title>");
    page += product.isEmpty() ? heading : HtmlEscape(product) + QStringLiteral(" - ") + heading;
    page += QStringLiteral("</title><link rel=\"stylesheet\" type=\"text/css\" href=\"/RESFILE/style.css\"></head>"
                           "<body><div class=\"header\">");
    if (!product.isEmpty())
        page += QStringLiteral("<span class=\"product\">") + HtmlEscape(product) + QStringLiteral("</span>");
    page += QStringLiteral("<h1>") + heading +
            QStringLiteral("</h1><a href=\"/00SELECT.XSL\">管理情報の選択に戻る</a></div><div class=\"result\">");
    for (const QString &line : message.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        page += QStringLiteral("<p>") + HtmlEscape(line.trimmed()) + QStringLiteral("</p>");
    page += QStringLiteral("</div></body></html>");
    response.status = status;
    response.reason.clear();
    response.file.reset();
    response.contentType = "text/html; charset=UTF-8";
    response.body = page.toUtf8();
    response.SetHeader("Cache-Control", "no-store");
    response.SetHeader("X-Content-Type-Options", "nosniff");
}

void SetErrorPage(TWebResponse &response, int status, const QString &message, const QString &product)
{
    QString title;
    switch (status) {
    case 400: title = QStringLiteral("要求を処理できません"); break;
    case 403: title = QStringLiteral("表示できません"); break;
    case 404: title = QStringLiteral("ファイルが見つかりません"); break;
    case 503: title = QStringLiteral("ただいま混み合っています"); break;
    default: title = QStringLiteral("サーバーでエラーが発生しました"); break;
    }
    SetViewerPage(response, status, title, message, product);
}

QString HideServerPaths(const QString &text)
{
    // A path: an optional file address scheme, then "/" followed by at least one more element.
    static const QRegularExpression path(QStringLiteral("(?<![\\w.])(?:file:/*)?/[^\\s\\[\\]\"'<>/]+(?:/[^\\s\\[\\]\"'<>/]*)*"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(path, QStringLiteral("(パス省略)"));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Server errors of one request
// ---------------------------------------------------------------------------------------------

void AddWebServerError(const IApplicationRunningInfoPtr &log, const QString &text)
{
    if (log)
        log->AddServerError(text);
    if (t_errorScope)
        t_errorScope->m_errors.append(text);
}

TWebErrorScope::TWebErrorScope() : m_outer(t_errorScope) { t_errorScope = this; }

TWebErrorScope::~TWebErrorScope() { t_errorScope = m_outer; }

// ---------------------------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------------------------

bool SplitWebPath(const QString &path, QStringList &elements)
{
    elements.clear();
    QString normal = path;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString &e : normal.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (e == QLatin1String(".") || e == QLatin1String("..") || e.contains(QChar(0)))
            return false;
        elements.append(e);
    }
    return true;
}

namespace {

// The path of relative below the open folder rootFd with every link resolved, relative to the
// folder again; false when it leads out of the folder or does not exist.
bool resolvedBelow(int rootFd, const QByteArray &relative, QByteArray &inside)
{
    char rootPath[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(rootFd);
    const ssize_t n = ::readlink(self.constData(), rootPath, sizeof rootPath - 1);
    if (n <= 0)
        return false;
    rootPath[n] = 0;
    const QByteArray full = QByteArray(rootPath, n) + '/' + relative;
    char resolved[PATH_MAX];
    if (!::realpath(full.constData(), resolved))
        return false;
    const QByteArray prefix = QByteArray(rootPath, n) == "/" ? QByteArray("/") : QByteArray(rootPath, n) + '/';
    const QByteArray found(resolved);
    if (!found.startsWith(prefix) || found.size() == prefix.size())
        return false;
    inside = found.mid(prefix.size());
    return true;
}

#ifdef SYS_openat2
int openat2Beneath(int rootFd, const QByteArray &relative, int flags)
{
    struct open_how how {};
    how.flags = static_cast<__u64>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, rootFd, relative.constData(), &how, sizeof how));
}
#endif

// Opens the existing entry relative (no "." or ".." elements) below the open folder rootFd, once,
// when it stays below the folder while every link on the way resolves: openat2 with
// RESOLVE_BENEATH where the kernel has it. An absolute link that leads back inside is followed by
// resolving the path by hand and opening the result beneath the folder again; without openat2 the
// resolved path is opened element by element with no link allowed. What is opened is what was
// judged: nothing is opened a second time by name. -1 when refused.
int openBeneath(int rootFd, const QByteArray &relative, int flags)
{
#ifdef SYS_openat2
    static std::atomic<bool> noOpenat2{false};
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        const int fd = openat2Beneath(rootFd, relative, flags);
        if (fd >= 0)
            return fd;
        if (errno == ENOSYS)
            noOpenat2.store(true, std::memory_order_relaxed);
        else if (errno == EXDEV) {
            // An absolute link on the way (or one that climbs out): judged by where it leads now.
            QByteArray inside;
            if (!resolvedBelow(rootFd, relative, inside))
                return -1;
            return openat2Beneath(rootFd, inside, flags);
        } else if (errno != EPERM) {
            return -1;
        }
    }
#endif
    QByteArray inside;
    if (!resolvedBelow(rootFd, relative, inside))
        return -1;
    return OpenWalkingWithoutLinks(rootFd, inside, flags);
}

int openRoot(const QString &root)
{
    return ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The part of path below root ("" for root itself); false when path is not lexically below it.
bool relativeBelow(const QString &root, const QString &path, QString &relative)
{
    const QString r = QDir::cleanPath(root);
    const QString p = QDir::cleanPath(path);
    if (p == r) {
        relative.clear();
        return true;
    }
    const QString prefix = r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/');
    if (!p.startsWith(prefix))
        return false;
    relative = p.mid(prefix.size());
    return true;
}

// The stored spelling of a root folder (NormalizeLongPath walks every element of it), kept for
// the roots the server serves from: a handful of folders asked for on every request.
QString normalizedRoot(const QString &root)
{
    static std::mutex lock;
    static QHash<QString, QString> known;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = known.constFind(root);
        if (it != known.constEnd())
            return *it;
    }
    const QString normal = NormalizeLongPath(root);
    if (normal.isEmpty())
        return normal;
    std::lock_guard<std::mutex> guard(lock);
    if (known.size() >= 256)
        known.clear();
    known.insert(root, normal);
    return normal;
}

// Opens a path below the root with the flags, never leaving the root on the way; -1 when the
// path is not below the root or the open is refused.
int openPathBeneath(const QString &root, const QString &path, int flags)
{
    QString relative;
    if (!relativeBelow(root, path, relative) || relative.isEmpty())
        return -1;
    const int rootFd = openRoot(root);
    if (rootFd < 0)
        return -1;
    const int fd = openBeneath(rootFd, QFile::encodeName(relative), flags);
    ::close(rootFd);
    return fd;
}

// The root's stored spelling and the stored path below it of a request path; false when the
// request can name no file there.
bool webPathBelow(const QString &root, const QString &folder, const QString &relative, QString &base, QString &stored)
{
    if (root.isEmpty() || folder.isEmpty())
        return false;
    QStringList elements;
    if (!SplitWebPath(relative, elements) || elements.isEmpty())
        return false;
    QString below;
    if (!relativeBelow(root, folder, below))
        return false;
    QStringList belowElements;
    if (!SplitWebPath(below, belowElements))
        return false;
    base = normalizedRoot(root);
    if (base.isEmpty())
        return false;
    stored = (belowElements + elements).join(QLatin1Char('/'));
    return true;
}

// Opens path (below base) for reading beneath base; null when refused or no regular file.
TWebFilePtr openFileBeneath(const QString &base, const QString &path)
{
    const int fd = openPathBeneath(base, path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    return TWebFile::Adopt(fd, path);
}

} // namespace

TWebFilePtr OpenWebFile(const QString &folder, const QString &relative) { return OpenWebFileBelow(folder, folder, relative); }

TWebFilePtr OpenWebFileBelow(const QString &root, const QString &folder, const QString &relative)
{
    QString base, stored;
    if (!webPathBelow(root, folder, relative, base, stored))
        return nullptr;
    // Exact spelling first, then each element matched without regard to letter case; either way
    // the one descriptor opened beneath the root is the file checked and answered.
    if (TWebFilePtr file = openFileBeneath(base, base + QLatin1Char('/') + stored))
        return file;
    const QString found = ResolveStoredPath(base, stored);
    return found.isEmpty() ? nullptr : openFileBeneath(base, found);
}
