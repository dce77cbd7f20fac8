/*
 * Implements the kit's row pipeline: row sizes of an image description, a page-mapped pixel
 * buffer, and row sources that read from memory, convert formats or decode ahead on a worker
 * thread. Each wrapping source owns the source it wraps and pulls one row from it per readRow
 * call. Byte sinks collect encoder output in memory, or in a temporary file that is renamed on
 * commit. Failures go into a thread-local status shared by setError, clearError and the IK5
 * getters, so a status set on one thread is invisible on another unless it is carried over, as the
 * prefetch worker does. The global limits and the load count are atomics and can be read from any
 * thread.
 */
#include "uTImageKit5Rows.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ik5 {

// Packed bytes per row, with no padding. MONO1 holds eight pixels per byte, rounded up, so width
// 10 gives 2 bytes. RGB24 takes three bytes per pixel, and GREY8 and INDEXED8 take one.
std::size_t ImageDesc::rowBytes() const
{
    const std::size_t w = std::size_t(width);
    switch (format) {
    case IK5_PIXEL_MONO1:
        return (w + 7) / 8;
    case IK5_PIXEL_RGB24:
        return w * 3;
    default:
        return w;
    }
}

// Checks each 0xRRGGBB entry for equal channels. An empty palette counts as grey, because the loop
// finds nothing to reject.
bool ImageDesc::paletteIsGrey() const
{
    for (std::uint32_t c : palette) {
        const std::uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        if (r != g || g != b)
            return false;
    }
    return true;
}

namespace {

// Rounds up to a whole number of pages, with the page size read once. With 4096-byte pages, 5000
// becomes 8192 and 4096 stays 4096.
std::size_t pageRounded(std::size_t size)
{
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

} // namespace

// Copies the bytes in use into a fresh mapping. When that mapping cannot be made, the copy throws
// std::bad_alloc rather than leaving an empty buffer. A source of size zero gives an unmapped
// buffer.
PixelBuffer::PixelBuffer(const PixelBuffer &other)
{
    if (other.m_size > 0 && resize(other.m_size))
        std::memcpy(m_data, other.m_data, other.m_size);
    else if (other.m_size > 0)
        throw std::bad_alloc();
}

// Unmaps the whole page-rounded mapping, not only the bytes in use.
PixelBuffer::~PixelBuffer()
{
    if (m_data)
        ::munmap(m_data, m_mapped);
}

bool PixelBuffer::resize(std::size_t size)
{
    // At least one page stays mapped even for size zero, because a zero-length mapping cannot be
    // made.
    const std::size_t mapped = pageRounded(std::max<std::size_t>(size, 1));
    // Bytes given up and taken again must read as zero, like fresh pages.
    if (size < m_size)
        std::memset(m_data + size, 0, std::min(m_size, mapped) - size);
    // A new mapping is made only when the page count changes. MREMAP_MAYMOVE lets the pages move
    // to a new address without copying, so data() must be read again after each resize. On failure
    // the old mapping and size stay as they were.
    if (mapped != m_mapped) {
        void *p = m_data ? ::mremap(m_data, m_mapped, mapped, MREMAP_MAYMOVE)
                         : ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        m_data = static_cast<std::uint8_t *>(p);
        m_mapped = mapped;
    }
    m_size = size;
    return true;
}

namespace {

// Serves the rows of a materialised image in order. Rows sit stride() bytes apart, but only
// rowBytes() are copied, so RGB24 at width 5 copies 15 of each 16 bytes. The shared pointer keeps
// the pixels alive for as long as the source exists.
class MemorySource : public RowSource {
public:
    MemorySource(const ImageDesc &desc, std::shared_ptr<const PixelBuffer> pixels)
        : m_pixels(std::move(pixels))
    {
        m_desc = desc;
    }
    bool readRow(std::uint8_t *row) override
    {
        // Past the last row the source stays finished and sets no error.
        if (m_row >= m_desc.height)
            return false;
        std::memcpy(row, m_pixels->data() + std::size_t(m_row) * m_desc.stride(), m_desc.rowBytes());
        ++m_row;
        return true;
    }

private:
    std::shared_ptr<const PixelBuffer> m_pixels;
    int m_row = 0;
};

// Eight grey bytes for every byte of bilevel pixels.
const std::array<std::uint64_t, 256> &monoToGreyTable()
{
    // Built once, on first use. Each byte's eight output bytes are written in order and copied
    // into the 64-bit slot with memcpy, so copying the slot back out gives them in the same order
    // on any byte order. Bit 7 is the leftmost pixel: 0xA0 gives FF 00 FF 00 00 00 00 00.
    static const std::array<std::uint64_t, 256> table = [] {
        std::array<std::uint64_t, 256> t{};
        for (int v = 0; v < 256; ++v) {
            std::uint8_t bytes[8];
            for (int bit = 0; bit < 8; ++bit)
                bytes[bit] = (v & (0x80 >> bit)) ? 0xFF : 0x00;
            std::memcpy(&t[v], bytes, 8);
        }
        return t;
    }();
    return table;
}

// Wraps a source it owns and converts each row to GREY8 or RGB24 as it is read. The input row is
// read into m_buffer first, then expanded into the caller's row. Any source format outside the
// four handled cases makes readRow return false.
class ConvertSource : public RowSource {
public:
    ConvertSource(std::unique_ptr<RowSource> in, IK5PixelFormat target) : m_in(std::move(in))
    {
        m_desc.width = m_in->desc().width;
        m_desc.height = m_in->desc().height;
        m_desc.format = target;
        m_buffer.resize(m_in->desc().rowBytes() + 8);
    }
    bool readRow(std::uint8_t *row) override
    {
        if (!m_in->readRow(m_buffer.data()))
            return false;
        const ImageDesc &src = m_in->desc();
        const int w = src.width;
        const std::uint8_t *s = m_buffer.data();
        switch (src.format) {
        case IK5_PIXEL_MONO1:
            if (m_desc.format == IK5_PIXEL_GREY8) {
                const auto &table = monoToGreyTable();
                // Whole input bytes go through the table eight pixels at a time. The last width %
                // 8 pixels are then picked out bit by bit; at width 13 these are pixels 8 to 12.
                const int full = w / 8;
                for (int i = 0; i < full; ++i)
                    std::memcpy(row + i * 8, &table[s[i]], 8);
                for (int x = full * 8; x < w; ++x)
                    row[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 0xFF : 0x00;
            } else {
                // For RGB24, each set bit becomes three 0xFF bytes and each clear bit three zeros.
                for (int x = 0; x < w; ++x)
                    std::memset(row + x * 3, (s[x >> 3] & (0x80 >> (x & 7))) ? 0xFF : 0x00, 3);
            }
            return true;
        case IK5_PIXEL_GREY8:
            for (int x = 0; x < w; ++x)
                std::memset(row + x * 3, s[x], 3);
            return true;
        case IK5_PIXEL_INDEXED8: {
            const auto &pal = src.palette;
            const std::size_t n = pal.size();
            for (int x = 0; x < w; ++x) {
                // Indices past the palette's end give black rather than reading outside it. For
                // GREY8 the low byte is taken, which equals every channel for the grey palettes
                // that jpegFormatFor sends to GREY8.
                const std::uint32_t c = s[x] < n ? pal[s[x]] : 0;
                if (m_desc.format == IK5_PIXEL_GREY8) {
                    row[x] = std::uint8_t(c & 0xFF);
                } else {
                    row[x * 3] = std::uint8_t(c >> 16);
                    row[x * 3 + 1] = std::uint8_t(c >> 8);
                    row[x * 3 + 2] = std::uint8_t(c);
                }
            }
            return true;
        }
        case IK5_PIXEL_RGB24:
            for (int x = 0; x < w; ++x)
                row[x] = std::uint8_t((s[x * 3] * 77 + s[x * 3 + 1] * 150 + s[x * 3 + 2] * 29 + 128) >> 8);
            return true;
        }
        return false;
    }

private:
    std::unique_ptr<RowSource> m_in;
    std::vector<std::uint8_t> m_buffer;
};

// Status of the current operation. It is thread_local, so each thread sees only its own code and
// text.
struct ThreadStatus {
    int code = IK5_ERR_NONE;
    QString text;
};
thread_local ThreadStatus t_status;

// The worker decodes bands into free buffers; readRow hands out the rows of the ready bands.
class PrefetchSource : public RowSource {
public:
    // At most four bands of 32 rows are held at once. The worker blocks once all four bands are
    // either ready or held by the reader.
    static constexpr int kBandRows = 32;
    static constexpr int kBands = 4;

    explicit PrefetchSource(std::unique_ptr<RowSource> in) : m_in(std::move(in))
    {
        m_desc = m_in->desc();
        m_rowBytes = m_desc.rowBytes();
        // Every band starts free, and the worker is started only after the buffers exist, because
        // it writes into them at once.
        for (int i = 0; i < kBands; ++i) {
            m_storage[i].resize(m_rowBytes * kBandRows);
            m_free.push_back(i);
        }
        m_worker = std::thread([this] { work(); });
    }
    // Sets m_stop under the lock and wakes the worker, which leaves at its next wait. A band
    // already being decoded is finished first, because join waits for it.
    ~PrefetchSource() override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }

    bool readRow(std::uint8_t *row) override
    {
        // A new band is needed on the first call or when the current band is used up. The spent
        // band goes back to the free list before the wait, so a worker blocked on free buffers can
        // go on.
        if (m_current < 0 || m_next >= m_currentRows) {
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_current >= 0) {
                m_free.push_back(m_current);
                m_current = -1;
                m_changed.notify_all();
            }
            m_changed.wait(lock, [this] { return !m_ready.empty() || m_finished; });
            // This is reached only when the worker has finished and nothing is left. A clean end
            // returns false with no status; a decode failure copies the worker's status to this
            // thread.
            if (m_ready.empty()) {
                if (m_errorCode != IK5_ERR_NONE)
                    setError(m_errorCode, m_errorText);
                return false;
            }
            m_current = m_ready.front().first;
            m_currentRows = m_ready.front().second;
            m_ready.pop_front();
            m_next = 0;
        }
        std::memcpy(row, m_storage[m_current].data() + std::size_t(m_next) * m_rowBytes, m_rowBytes);
        ++m_next;
        return true;
    }

private:
    // Fills one free band at a time, reading outside the lock so the reader can take ready rows
    // meanwhile. Height 100 gives bands of 32, 32, 32 and 4 rows. A short band is still queued, so
    // rows read before a failure reach the reader before the loop stops.
    void work()
    {
        int produced = 0;
        while (produced < m_desc.height) {
            int band = -1;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [this] { return !m_free.empty() || m_stop; });
                if (m_stop)
                    break;
                band = m_free.front();
                m_free.pop_front();
            }
            const int rows = std::min(kBandRows, m_desc.height - produced);
            int got = 0;
            while (got < rows && m_in->readRow(m_storage[band].data() + std::size_t(got) * m_rowBytes))
                ++got;
            std::lock_guard<std::mutex> lock(m_lock);
            if (got > 0)
                m_ready.emplace_back(band, got);
            else
                m_free.push_back(band);
            produced += got;
            if (got < rows) {
                // The status is per thread: carry it over to the reader.
                m_errorCode = t_status.code == IK5_ERR_NONE ? IK5_ERR_DECODE : t_status.code;
                m_errorText = t_status.text;
                break;
            }
            m_changed.notify_all();
        }
        // m_finished is set on every exit (stop, end or failure), so a reader waiting at an empty
        // queue always wakes.
        std::lock_guard<std::mutex> lock(m_lock);
        m_finished = true;
        m_changed.notify_all();
    }

    std::unique_ptr<RowSource> m_in;
    std::size_t m_rowBytes = 0;
    std::array<std::vector<std::uint8_t>, kBands> m_storage;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<int> m_free;
    std::deque<std::pair<int, int>> m_ready;  // band, rows
    bool m_stop = false;
    bool m_finished = false;
    int m_errorCode = IK5_ERR_NONE;
    QString m_errorText;
    int m_current = -1;
    int m_currentRows = 0;
    int m_next = 0;
    std::thread m_worker;
};

// g_pixelLimit is the pixel count checked by sizeAllowed, and g_thumbnailWorkLimit is the bytes a
// thumbnail's decoding may hold; both can be changed through the IK5 setters at any time.
// g_loadCount counts LoadImagingLibraries calls not yet matched by FreeImagingLibraries.
std::atomic<std::uint64_t> g_pixelLimit{std::uint64_t(1) << 30};
std::atomic<std::uint64_t> g_thumbnailWorkLimit{std::uint64_t(64) << 20};
std::atomic<int> g_loadCount{0};


// libtiff messages without a per-file handler (process-wide path): captured, never printed.
void tiffQuietHandler(const char *module, const char *fmt, va_list ap)
{
    // Formats into a fixed buffer, cutting long messages. Only the first message is kept until the
    // status text is cleared, so a later warning cannot hide an earlier error.
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (t_status.text.isEmpty())
        t_status.text = QString::fromUtf8(module ? module : "libtiff") + QStringLiteral(": ") + QString::fromUtf8(text);
}

} // namespace

std::unique_ptr<RowSource> memorySource(const ImageDesc &desc, std::shared_ptr<const PixelBuffer> pixels)
{
    return std::make_unique<MemorySource>(desc, std::move(pixels));
}

std::unique_ptr<RowSource> prefetchSource(std::unique_ptr<RowSource> in)
{
    // Below 4 MiB of rows the source is returned unwrapped. For example, RGB24 at 1000 pixels wide
    // has 3000-byte rows: 1398 rows (4,194,000 bytes) stay on this thread, while 1399 rows
    // (4,197,000 bytes) get a worker. A null source is passed through.
    constexpr std::size_t kWorthIt = std::size_t(4) << 20;  // bytes of rows below which a thread does not pay
    if (!in || in->desc().rowBytes() * std::size_t(in->desc().height) < kWorthIt)
        return in;
    return std::make_unique<PrefetchSource>(std::move(in));
}

IK5PixelFormat jpegFormatFor(const ImageDesc &desc)
{
    switch (desc.format) {
    case IK5_PIXEL_MONO1:
    case IK5_PIXEL_GREY8:
        return IK5_PIXEL_GREY8;
    case IK5_PIXEL_INDEXED8:
        return desc.paletteIsGrey() ? IK5_PIXEL_GREY8 : IK5_PIXEL_RGB24;
    default:
        return IK5_PIXEL_RGB24;
    }
}

std::unique_ptr<RowSource> convertSource(std::unique_ptr<RowSource> in, IK5PixelFormat target)
{
    // No conversion object is made for a null source or one already in the target format.
    if (!in || in->desc().format == target)
        return in;
    return std::make_unique<ConvertSource>(std::move(in), target);
}

bool MemorySink::write(const void *data, std::size_t size)
{
    // Appends to the QByteArray given at construction and reports success in every case.
    m_out->append(static_cast<const char *>(data), qsizetype(size));
    return true;
}

AtomicFileSink::AtomicFileSink(const char *target) : m_target(target ? target : "")
{
    // An empty target, or one ending in '/', names no file, so no temporary file is made and
    // isOpen() stays false. mkostemp replaces the six X's with a unique suffix in the target's
    // folder, which lets rename replace the target in one step. The mode is widened to 0644
    // because mkostemp creates the file readable by its owner only. Writes are gathered in a 64
    // KiB buffer.
    if (m_target.empty() || m_target.back() == '/')
        return;
    m_temp = m_target + ".XXXXXX";
    m_fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
    if (m_fd < 0) {
        m_temp.clear();
        return;
    }
    ::fchmod(m_fd, 0644);
    m_buffer.reserve(1 << 16);
}

AtomicFileSink::~AtomicFileSink()
{
    // Without a successful commit, the temporary file is closed and removed. After a commit m_fd
    // is -1, so nothing is touched here.
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temp.c_str());
    }
}

// Writes the whole buffer, repeating short writes and retrying on EINTR. A zero-byte or failed
// write marks the sink failed for good, and the buffer is emptied either way.
bool AtomicFileSink::flush()
{
    const std::uint8_t *p = m_buffer.data();
    std::size_t left = m_buffer.size();
    while (left > 0 && !m_failed) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            m_failed = true;
        else {
            p += n;
            left -= std::size_t(n);
        }
    }
    m_buffer.clear();
    return !m_failed;
}

bool AtomicFileSink::write(const void *data, std::size_t size)
{
    if (m_fd < 0 || m_failed)
        return false;
    // When the new bytes would not fit, the buffered bytes are written first so that file order is
    // kept.
    if (m_buffer.size() + size > m_buffer.capacity() && !flush())
        return false;
    // Data at least as large as the buffer's capacity is copied in and written at once instead of
    // being gathered.
    if (size >= m_buffer.capacity()) {
        m_buffer.assign(static_cast<const std::uint8_t *>(data), static_cast<const std::uint8_t *>(data) + size);
        return flush();
    }
    m_buffer.insert(m_buffer.end(), static_cast<const std::uint8_t *>(data), static_cast<const std::uint8_t *>(data) + size);
    return true;
}

bool AtomicFileSink::commit()
{
    if (m_fd < 0 || !flush())
        return false;
    // m_fd is cleared before closing, so the destructor neither closes it again nor removes a
    // renamed file. A failed close or rename removes the temporary file and leaves the target as
    // it was.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 || ::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        ::unlink(m_temp.c_str());
        return false;
    }
    return true;
}

void setError(int code, const QString &text)
{
    t_status.code = code;
    // An empty text keeps the previous text, so the code can change while an earlier libtiff
    // message stays.
    if (!text.isEmpty())
        t_status.text = text;
}

void clearError()
{
    t_status.code = IK5_ERR_NONE;
    t_status.text.clear();
}

int lastErrorCode() { return t_status.code; }

bool kitLoaded()
{
    // The kit counts as loaded while at least one LoadImagingLibraries call is unmatched.
    if (g_loadCount.load() > 0)
        return true;
    setError(IK5_ERR_NOT_LOADED, QStringLiteral("the imaging kit is not loaded"));
    return false;
}

std::uint64_t thumbnailWorkLimit() { return g_thumbnailWorkLimit.load(); }

bool sizeAllowed(std::uint64_t width, std::uint64_t height)
{
    // Either side zero means a damaged header, and either side above the fixed bound is too large.
    // Keeping both sides under that bound also keeps their 64-bit product below from overflowing.
    if (width == 0 || height == 0 || width > 0x7FFFFFF || height > 0x7FFFFFF) {
        setError(width == 0 || height == 0 ? IK5_ERR_DECODE : IK5_ERR_TOO_LARGE,
                 QStringLiteral("image size %1 x %2 refused").arg(width).arg(height));
        return false;
    }
    // With the default limit of 1 << 30 pixels, 40000 x 30000 = 1,200,000,000 exceeds
    // 1,073,741,824 and is refused.
    if (width * height > g_pixelLimit.load()) {
        setError(IK5_ERR_TOO_LARGE, QStringLiteral("image of %1 x %2 pixels exceeds the pixel limit").arg(width).arg(height));
        return false;
    }
    return true;
}

void installQuietTiffHandlers()
{
    static std::once_flag once;
    // call_once installs the handlers a single time even when several threads load the kit
    // together. The per-file handlers in TiffSource receive their messages before these do.
    std::call_once(once, [] {
        TIFFSetErrorHandler(tiffQuietHandler);
        TIFFSetWarningHandler(tiffQuietHandler);
    });
}

} // namespace ik5

std::unique_ptr<ik5::RowSource> IK5Image::openRows() const
{
    // Materialised pixels take precedence over the factory. With neither, null is returned and no
    // status is set.
    if (pixels)
        return ik5::memorySource(desc, pixels);
    if (open)
        return open();
    return nullptr;
}

void LoadImagingLibraries()
{
    ik5::installQuietTiffHandlers();
    ik5::g_loadCount.fetch_add(1);
}

void FreeImagingLibraries()
{
    int count = ik5::g_loadCount.load();
    // Decrements without going below zero. compare_exchange_weak reloads count when another thread
    // changed it or on a spurious failure, and the loop ends once the count is zero, so unmatched
    // calls are ignored.
    while (count > 0 && !ik5::g_loadCount.compare_exchange_weak(count, count - 1)) {
    }
}

int ImagingLibrariesLoadCount() { return ik5::g_loadCount.load(); }

void IK5SetPixelLimit(std::uint64_t pixels) { ik5::g_pixelLimit.store(pixels); }
void IK5SetThumbnailWorkLimit(std::uint64_t bytes) { ik5::g_thumbnailWorkLimit.store(bytes); }
std::uint64_t IK5GetThumbnailWorkLimit() { return ik5::g_thumbnailWorkLimit.load(); }
std::uint64_t IK5GetPixelLimit() { return ik5::g_pixelLimit.load(); }
// Both getters read the calling thread's status only.
int IK5GetErrorStatus() { return ik5::t_status.code; }
QString IK5GetErrorText() { return ik5::t_status.text; }
