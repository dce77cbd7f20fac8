/*
 * Gives the host a file interface over POSIX descriptors, plus an in-memory variant with the same
 * virtual calls. CFile retries interrupted reads and writes, loops over partial transfers, and
 * turns system errors into CFileException with errno as the cause. Open is the one call that
 * reports failure by returning false. CMemFile keeps a byte vector and a position that may move
 * past the end, and it grows the vector when a write goes beyond it.
 */
#include "CFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CFileException::~CFileException() = default;

namespace {

[[noreturn]] void raise(const char *op)
{
    // errno is captured before the message is built, because allocating the string may overwrite
    // it.
    int err = errno;
    throw CFileException(std::string(op) + ": " + std::strerror(err), err);
}

} // namespace

CFile::~CFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFile::Open(const char *path, unsigned flags)
{
    if (m_fd >= 0) { // a file left open is let go without raising: Open raises nothing
        ::close(m_fd);
        m_fd = -1;
    }
    if (!path)
        return false;
    // modeReadWrite wins over modeWrite, and with neither flag the file opens read-only.
    // modeCreate also truncates an existing file, and a new file gets permissions 0644 before the
    // umask.
    int mode = (flags & modeReadWrite) ? O_RDWR : (flags & modeWrite) ? O_WRONLY : O_RDONLY;
    if (flags & modeCreate)
        mode |= O_CREAT | O_TRUNC;
    m_fd = ::open(path, mode | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

void CFile::Close()
{
    if (m_fd < 0)
        return;
    // A write the file system only refuses at the close (a full disk on a network share) is
    // raised like any other write failure.
    const int fd = m_fd;
    // The descriptor is dropped before closing, so a raise still leaves the object closed and the
    // destructor does not close it again.
    m_fd = -1;
    // An EINTR from close is not reported as a failure.
    if (::close(fd) != 0 && errno != EINTR)
        raise("close");
}

unsigned CFile::Read(void *buffer, unsigned count)
{
    if (m_fd < 0)
        throw CFileException("read: file not open", EBADF);
    unsigned done = 0;
    auto *p = static_cast<char *>(buffer);
    while (done < count) {
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise("read");
        }
        // A read of zero bytes means end of file, so the short count returned shows the caller
        // where the file ended.
        if (n == 0)
            break;
        done += static_cast<unsigned>(n);
    }
    return done;
}

void CFile::Write(const void *buffer, unsigned count)
{
    if (m_fd < 0)
        throw CFileException("write: file not open", EBADF);
    unsigned done = 0;
    auto *p = static_cast<const char *>(buffer);
    while (done < count) {
        ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise("write");
        }
        done += static_cast<unsigned>(n);
    }
}

std::uint64_t CFile::Seek(std::int64_t offset, int from)
{
    if (m_fd < 0)
        throw CFileException("seek: file not open", EBADF);
    // Any from value other than current or end seeks from the start.
    int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(m_fd, offset, whence);
    if (r < 0)
        raise("seek");
    return static_cast<std::uint64_t>(r);
}

std::uint64_t CFile::GetPosition() const
{
    // Unlike Seek, a closed file or a failed query gives 0 here instead of raising.
    if (m_fd < 0)
        return 0;
    off_t r = ::lseek(m_fd, 0, SEEK_CUR);
    return r < 0 ? 0 : static_cast<std::uint64_t>(r);
}

std::uint64_t CFile::GetLength() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

CMemFile::~CMemFile() = default;

bool CMemFile::Open(const char *, unsigned)
{
    return true;
}

void CMemFile::Close()
{
    // The data is kept, so Data() still holds what was written and the next Read starts again from
    // the beginning.
    m_pos = 0;
}

unsigned CMemFile::Read(void *buffer, unsigned count)
{
    // The position may lie past the end after a Seek, so left is clamped to 0 and such a read
    // returns 0.
    std::size_t left = m_pos < m_data.size() ? m_data.size() - m_pos : 0;
    std::size_t n = count < left ? count : left;
    if (n > 0)
        std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<unsigned>(n);
}

void CMemFile::Write(const void *buffer, unsigned count)
{
    if (count == 0)
        return;
    // Writing past the end grows the vector and fills any gap with zeros: with size 4 and position
    // 6, writing 2 bytes gives size 8, with bytes 4 and 5 zero.
    if (m_pos + count > m_data.size())
        m_data.resize(m_pos + count);
    std::memcpy(m_data.data() + m_pos, buffer, count);
    m_pos += count;
}

std::uint64_t CMemFile::Seek(std::int64_t offset, int from)
{
    std::int64_t base = from == current ? static_cast<std::int64_t>(m_pos)
                        : from == end   ? static_cast<std::int64_t>(m_data.size())
                                        : 0;
    std::int64_t pos = base + offset;
    // Only a negative result is refused; a position past the end is allowed, and reads there
    // return 0.
    if (pos < 0)
        throw CFileException("seek: before the start", EINVAL);
    m_pos = static_cast<std::size_t>(pos);
    return m_pos;
}
