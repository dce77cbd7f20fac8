// Disks that fail for real in tests: a child process whose files may not grow past a size, and a
// small tmpfs that can be filled to a chosen free space.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvel::test {

// How a body run in a child process ended.
struct ChildOutcome {
    bool exited = false;  // the child ended normally (no signal, no crash)
    bool threw = false;   // the body raised an exception
    QString message;      // the exception's message (UTF-8 what())
    QString describe() const
    {
        return !exited ? QStringLiteral("the child did not end normally")
                       : threw ? QStringLiteral("threw: ") + message : QStringLiteral("returned normally");
    }
};

// Runs `body` in a forked child whose files may not grow past `limit` bytes: with SIGXFSZ
// ignored, a write past the limit fails with EFBIG, as on a disk that is full. The test process
// itself keeps its limits.
inline ChildOutcome runWithFileSizeLimit(rlim_t limit, const std::function<void()> &body)
{
    ChildOutcome outcome;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return outcome;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return outcome;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
            ::_exit(3);
        int code = 0;
        std::string text;
        try {
            body();
        } catch (const std::exception &e) {
            code = 1;
            text = e.what();
        } catch (...) {
            code = 1;
            text = "(unknown exception)";
        }
        for (size_t done = 0; done < text.size();) {
            const ssize_t w = ::write(pipeFds[1], text.data() + done, text.size() - done);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    QByteArray text;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exited = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
    outcome.threw = WIFEXITED(status) && WEXITSTATUS(status) == 1;
    outcome.message = QString::fromUtf8(text);
    return outcome;
}

// Fills the file system of `folder` with a file ".filler" in it until `leave` bytes (rounded up to
// whole pages) are free. False when the filler cannot be made.
inline bool fillFolderLeaving(const QString &folder, qint64 leave)
{
    const QByteArray filler = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".filler")));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray page(4096, 'f');
    while (true) {
        const ssize_t w = ::write(fd, page.constData(), page.size());
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && leave > 0) {
        const qint64 pages = (leave + 4095) / 4096;
        ok = ::ftruncate(fd, std::max<qint64>(0, st.st_size - pages * 4096)) == 0;
    }
    ::close(fd);
    return ok;
}

// A small tmpfs mounted on a scratch folder for the test's life. mounted() is false (with
// reason()) where the machine does not allow mounting; the test then skips.
class SmallTmpfs {
public:
    explicit SmallTmpfs(qint64 sizeBytes)
    {
        if (!m_dir.isValid()) {
            m_reason = QStringLiteral("no scratch folder for the mount");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0777";
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
            != 0) {
            m_reason = QStringLiteral("mounting a tmpfs failed: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool mounted() const { return m_mounted; }
    QString reason() const { return m_reason; }
    QString path() const { return m_dir.path(); }
    QString file(const QString &relative) const { return m_dir.path() + "/" + relative; }

    qint64 freeBytes() const
    {
        struct statvfs vfs {};
        if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &vfs) != 0)
            return -1;
        return static_cast<qint64>(vfs.f_bavail) * static_cast<qint64>(vfs.f_frsize);
    }

    // Fills the file system with a hidden filler file until about `leave` bytes (whole pages)
    // stay free. False when the filler could not be made.
    bool fillLeaving(qint64 leave) { return fillFolderLeaving(m_dir.path(), leave); }

    // The entries of a folder on it (hidden ones too), the filler left out.
    QStringList entries(const QString &relative = QString()) const
    {
        QStringList list = QDir(relative.isEmpty() ? path() : file(relative))
                               .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        list.removeAll(QStringLiteral(".filler"));
        return list;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_reason;
};

} // namespace korvel::test
