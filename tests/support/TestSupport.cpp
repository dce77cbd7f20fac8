#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvel::test {

QString fixturePath(const QString &relative)
{
    return QStringLiteral(KORVEL_FIXTURES_DIR) + "/" + relative;
}

QString configPath(const QString &relative)
{
    return relative.isEmpty() ? QStringLiteral(KORVEL_CONFIG_DIR) : QStringLiteral(KORVEL_CONFIG_DIR) + "/" + relative;
}

QStringList copyFolderTree(const QString &from, const QString &to)
{
    QStringList failed;
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + "/" + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else if (!QFile::copy(path, target))
            failed << target;
    }
    return failed;
}

const std::vector<TFileSpoiling> &fileSpoilings()
{
    static const std::vector<TFileSpoiling> ways = {
        {"removed", [](const QString &f) { QFile::remove(f); }},
        {"replaced by a folder", [](const QString &f) { QFile::remove(f); QDir().mkpath(f); }},
        {"replaced by a FIFO", [](const QString &f) { QFile::remove(f); ::mkfifo(QFile::encodeName(f).constData(), 0644); }},
    };
    return ways;
}

void copyFiles(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files))
        QFile::copy(from + "/" + name, to + "/" + name);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray toCp932(const QString &text)
{
    QByteArray in = text.toUtf8();
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::vector<char> out(in.size() * 2 + 16);
    char *src = in.data();
    size_t srcLeft = in.size();
    char *dst = out.data();
    size_t dstLeft = out.size();
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return {};
    return QByteArray(out.data(), static_cast<qsizetype>(out.size() - dstLeft));
}

ScratchDir::ScratchDir() : m_dir(QDir::tempPath() + "/korvel-test-XXXXXX")
{
    // QTemporaryDir removes by decoded names: a name that is not UTF-8 would stay behind.
    m_dir.setAutoRemove(false);
}

ScratchDir::~ScratchDir()
{
    if (m_dir.isValid())
        removeTree(m_dir.path());
}

namespace {

// Removes the entry `name` of the folder open as `parent`, by its bytes, without following links.
void removeEntry(int parent, const char *name)
{
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(parent, name, 0);
        return;
    }
    // A folder the test made unreadable or unwritable is opened up first.
    ::fchmodat(parent, name, S_IRWXU, 0);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR *dir = ::fdopendir(fd)) {
            std::vector<std::string> names;
            while (const dirent *entry = ::readdir(dir)) {
                const std::string n = entry->d_name;
                if (n != "." && n != "..")
                    names.push_back(n);
            }
            for (const std::string &n : names)
                removeEntry(::dirfd(dir), n.c_str());
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

bool removeTree(const QString &path)
{
    const QByteArray raw = QFile::encodeName(path);
    removeEntry(AT_FDCWD, raw.constData());
    struct stat st {};
    return ::lstat(raw.constData(), &st) != 0;
}

QString dynamicLoaderPath()
{
    QString path;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_INTERP)
                    *static_cast<QString *>(out) =
                        QString::fromLocal8Bit(reinterpret_cast<const char *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
            return 1; // the first object is the program
        },
        &path);
    return path;
}

int hungRunBoundMs()
{
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("KORVEL_TEST_WAIT_MS", &ok);
    return ok && given > 0 ? given : 120000;
}

EventWait::EventWait(QString what, std::function<bool()> happened, int boundMs)
    : m_what(std::move(what)), m_happened(std::move(happened)), m_boundMs(boundMs), m_deadline(boundMs)
{
}

bool EventWait::settled()
{
    if (!m_happenedSeen)
        m_happenedSeen = m_happened();
    return m_happenedSeen || m_deadline.hasExpired();
}

testing::AssertionResult EventWait::wait()
{
    // Short naps between looks: the event is a file or a line, which gives no signal to wait on.
    while (!settled())
        QThread::msleep(5);
    return result();
}

testing::AssertionResult EventWait::result()
{
    if (!m_happenedSeen)
        m_happenedSeen = m_happened();
    if (m_happenedSeen)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "never happened: " << m_what.toStdString() << " (waited "
                                       << (m_deadline.hasExpired() ? "the whole bound of " : "less than ")
                                       << m_boundMs << " ms)";
}

namespace {
constexpr uid_t kUnprivilegedUid = 65534; // "nobody"
} // namespace

UnprivilegedScope::UnprivilegedScope()
{
    if (::geteuid() != 0) {
        m_active = true;
        return;
    }
    // Only the effective user changes: the real and saved ones stay root, so it can come back.
    m_dropped = ::seteuid(kUnprivilegedUid) == 0;
    m_active = m_dropped;
}

UnprivilegedScope::~UnprivilegedScope()
{
    if (m_dropped && ::seteuid(0) != 0)
        std::abort(); // the later tests would run with the wrong rights
}

bool UnprivilegedScope::adopt(const QString &path) const
{
    if (!m_dropped)
        return true;
    // Owner changes need root: take it back for the call.
    if (::seteuid(0) != 0)
        return false;
    const bool ok = ::lchown(QFile::encodeName(path).constData(), kUnprivilegedUid, static_cast<gid_t>(-1)) == 0;
    if (::seteuid(kUnprivilegedUid) != 0)
        std::abort();
    return ok;
}

QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace korvel::test
