// uTImageKit5Rows: the imaging kit's inner pieces: image descriptions, row sources that decode
// or convert one row at a time, byte sinks for encoders and the per-thread error status.
#pragma once

#include "uTImageKit5.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ik5 {

// Size, format and palette of an image or of the rows a source gives.
struct ImageDesc {
    int width = 0;
    int height = 0;
    IK5PixelFormat format = IK5_PIXEL_GREY8;
    std::vector<std::uint32_t> palette;  // 0xRRGGBB, INDEXED8 only

    // Bytes of one packed row.
    std::size_t rowBytes() const;
    // Bytes of one row in a materialised image (4-byte aligned).
    std::size_t stride() const { return (rowBytes() + 3) & ~std::size_t(3); }
    bool paletteIsGrey() const;
};

// Gives the rows of an image top-down, one call per row. After a false result the source is
// finished (the error status says why).
class RowSource {
public:
    virtual ~RowSource() = default;
    const ImageDesc &desc() const { return m_desc; }
    // Writes desc().rowBytes() bytes of the next row.
    virtual bool readRow(std::uint8_t *row) = 0;

protected:
    ImageDesc m_desc;
};

using SourceFactory = std::function<std::unique_ptr<RowSource>()>;

// The pixels of an image held in memory. The buffer grows with the rows as they are decoded
// (anonymous pages moved, never copied, when it grows), so a header that declares a huge size
// costs nothing until its rows really arrive. New bytes read as zero.
class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(const PixelBuffer &other);
    PixelBuffer &operator=(const PixelBuffer &) = delete;
    ~PixelBuffer();

    std::uint8_t *data() { return m_data; }
    const std::uint8_t *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // Makes the buffer `size` bytes long (kept bytes stay); false when memory runs out.
    bool resize(std::size_t size);

private:
    std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mapped = 0;  // bytes of whole pages mapped
};
using PixelsPtr = std::shared_ptr<PixelBuffer>;

// Rows of pixels held in memory (shared, read-only).
std::unique_ptr<RowSource> memorySource(const ImageDesc &desc, std::shared_ptr<const PixelBuffer> pixels);

// The format mode 80 gives for a source format: GREY8 for bilevel, grey and grey palettes, else RGB24.
IK5PixelFormat jpegFormatFor(const ImageDesc &desc);
// A source that converts the rows of `in` to `target` (GREY8 or RGB24); `in` itself when it
// already has that format.
std::unique_ptr<RowSource> convertSource(std::unique_ptr<RowSource> in, IK5PixelFormat target);

// Reads the rows of `in` ahead on a worker thread, a band at a time, so that decoding and encoding
// overlap; `in` itself for small images. Memory stays a few bands of rows.
std::unique_ptr<RowSource> prefetchSource(std::unique_ptr<RowSource> in);

// Where encoders put their bytes.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const void *data, std::size_t size) = 0;
};

class MemorySink : public ByteSink {
public:
    explicit MemorySink(QByteArray *out) : m_out(out) {}
    bool write(const void *data, std::size_t size) override;

private:
    QByteArray *m_out;
};

// Writes a file under a temporary name in the target's folder; commit() renames it to the target.
// Without a commit the temporary file is removed.
class AtomicFileSink : public ByteSink {
public:
    explicit AtomicFileSink(const char *target);
    ~AtomicFileSink() override;
    bool isOpen() const { return m_fd >= 0; }
    bool write(const void *data, std::size_t size) override;
    bool commit();

private:
    bool flush();
    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    bool m_failed = false;
    std::vector<std::uint8_t> m_buffer;
};

// The calling thread's status of the current operation.
void setError(int code, const QString &text = QString());
void clearError();
int lastErrorCode();
// True when the kit is loaded; otherwise sets IK5_ERR_NOT_LOADED.
bool kitLoaded();
// True when width x height is positive and within the pixel limit; otherwise sets IK5_ERR_TOO_LARGE
// (or IK5_ERR_DECODE for empty sizes).
bool sizeAllowed(std::uint64_t width, std::uint64_t height);
// The bytes a thumbnail's decoding may hold (IK5SetThumbnailWorkLimit).
std::uint64_t thumbnailWorkLimit();

// Makes libtiff's process-wide error and warning output silent (captured into the status).
void installQuietTiffHandlers();

} // namespace ik5

// The handle behind IK5Handle.
struct IK5Image {
    ik5::ImageDesc desc;
    // Materialised pixels (height * desc.stride() bytes) or null while the image is lazy.
    ik5::PixelsPtr pixels;
    // Opens a fresh source of the image's rows (lazy images).
    ik5::SourceFactory open;

    std::unique_ptr<ik5::RowSource> openRows() const;
};
