// The host's file object: the drawing file and its blocks are read and written through it.
// Failures of the operating system are raised as CFileException, as the host's callers expect.
#pragma once

#include "CadHostApi.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A failed file operation; cause is the errno value (0 when not from the system).
class CADHOST_API CFileException : public std::runtime_error {
public:
    CFileException(const std::string &what, int cause) : std::runtime_error(what), m_cause(cause) {}
    ~CFileException() override;
    int Cause() const { return m_cause; }

private:
    int m_cause;
};

// A file on disk opened by path. Read gives fewer bytes than asked only at the end of the file.
class CADHOST_API CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    CFile(const CFile &) = delete;
    CFile &operator=(const CFile &) = delete;
    virtual ~CFile();

    // Opens the file; false on failure (nothing raised).
    virtual bool Open(const char *path, unsigned flags);
    // Closes the file; raises when the system reports a failure at the close.
    virtual void Close();
    // Reads up to count bytes; gives the number read (0 at the end). Raises on a system error.
    virtual unsigned Read(void *buffer, unsigned count);
    // Writes all count bytes or raises.
    virtual void Write(const void *buffer, unsigned count);
    virtual std::uint64_t Seek(std::int64_t offset, int from);
    virtual std::uint64_t GetPosition() const;
    virtual std::uint64_t GetLength() const;
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A file held in memory; the layer block tests and the demo host use it.
class CADHOST_API CMemFile : public CFile {
public:
    CMemFile() = default;
    explicit CMemFile(std::vector<unsigned char> data) : m_data(std::move(data)) {}
    ~CMemFile() override;

    bool Open(const char *path, unsigned flags) override;
    void Close() override;
    unsigned Read(void *buffer, unsigned count) override;
    void Write(const void *buffer, unsigned count) override;
    std::uint64_t Seek(std::int64_t offset, int from) override;
    std::uint64_t GetPosition() const override { return m_pos; }
    std::uint64_t GetLength() const override { return m_data.size(); }

    const std::vector<unsigned char> &Data() const { return m_data; }

private:
    std::vector<unsigned char> m_data;
    std::size_t m_pos = 0;
};
