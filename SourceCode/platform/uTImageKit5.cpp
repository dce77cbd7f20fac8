/*
 * Puts the imaging kit's public calls on top of the row sources that the JPEG, PNG and TIFF
 * modules open. A file's kind is judged from its first 32 bytes. A load either decodes every row
 * into a pixel buffer now, or (for TIFF, and for colour conversions) keeps an `open` closure that
 * rebuilds the row source when pixels are first needed. Saves and conversions chain row sources
 * (convertSource, prefetchSource) so rows flow one at a time into the encoders, and saves write
 * through an AtomicFileSink that is committed only after encoding succeeds. Pixel buffers are
 * shared_ptr so a converted handle can keep reading its source's pixels; IK5ImageBits unshares
 * them before handing out writable pointers.
 */
#include "uTImageKit5.h"

#include "uTImageKit5Jpeg.h"
#include "uTImageKit5Png.h"
#include "uTImageKit5Rows.h"
#include "uTImageKit5Tiff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

using namespace ik5;

namespace {

// Bytes by which a decoded image's buffer grows: about one strip of rows.
constexpr std::size_t kGrowBytes = std::size_t(1) << 20;

// Only regular files are opened: a FIFO or device named by outside input would block or never end.
bool regularFile(const char *path)
{
    // stat follows symbolic links, so a link to a regular file passes. A null path is reported as
    // an argument error, anything else as an open error.
    struct stat st {};
    if (path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode))
        return true;
    setError(path ? IK5_ERR_OPEN : IK5_ERR_ARGUMENT, QStringLiteral("not a readable file"));
    return false;
}

// The three JPEG kinds differ only by the first marker after SOI: APP0 with "JFIF", APP1 with
// "Exif", or anything else.
enum class Magic { None, Bmp, BmpOs2, Gif, JpegJfif, JpegExif, Jpeg, Tiff, BigTiff, Png };

// p[3] is widened to uint32 before the shift, because a byte of 128 or more shifted 24 places as
// int would go past the sign bit.
std::uint32_t le32(const std::uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t *p) { return std::uint16_t(p[0] | p[1] << 8); }

// The kind of picture from the first bytes of the file; `head` holds them (zero-padded).
Magic sniff(const char *path, std::uint8_t (&head)[32], std::int64_t *size = nullptr)
{
    // Zeroing first means bytes beyond a short file read as 0, so the fixed-offset header reads
    // below never see stale data.
    std::memset(head, 0, sizeof head);
    std::FILE *f = regularFile(path) ? std::fopen(path, "rbe") : nullptr;
    if (!f)
        return Magic::None;
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    // The size is only measured when the caller asks for it; if the seek fails, *size keeps
    // whatever the caller put there.
    if (size && std::fseek(f, 0, SEEK_END) == 0)
        *size = std::ftell(f);
    std::fclose(f);
    // Offset 14 holds the size of the BMP information header: 12 is the OS/2 core header, the
    // other listed sizes are Windows variants; any other size is refused.
    if (n >= 26 && head[0] == 'B' && head[1] == 'M') {
        const std::uint32_t headerSize = le32(head + 14);
        if (headerSize == 12)
            return Magic::BmpOs2;
        if (headerSize == 16 || headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64
            || headerSize == 108 || headerSize == 124)
            return Magic::Bmp;
        return Magic::None;
    }
    // 13 bytes cover the GIF logical screen descriptor that IK5FileType reads: width at 6, height
    // at 8, packed flags at 10.
    if (n >= 13 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0))
        return Magic::Gif;
    // The marker's two length bytes sit at offsets 4 and 5, so the APP identifier starts at offset
    // 6.
    if (n >= 4 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        if (n >= 11 && head[3] == 0xE0 && std::memcmp(head + 6, "JFIF\0", 5) == 0)
            return Magic::JpegJfif;
        if (n >= 11 && head[3] == 0xE1 && std::memcmp(head + 6, "Exif\0", 5) == 0)
            return Magic::JpegExif;
        return Magic::Jpeg;
    }
    // "*" and "+" are the byte values 42 and 43 that follow the byte-order mark in classic TIFF
    // and BigTIFF.
    if (n >= 8 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
        return Magic::Tiff;
    if (n >= 16 && (std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0))
        return Magic::BigTiff;
    if (n >= 24 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
        return Magic::Png;
    return Magic::None;
}

// INDEXED8 and GREY8 both land in the default case as 8 bits.
int bitsOf(IK5PixelFormat format)
{
    switch (format) {
    case IK5_PIXEL_MONO1:
        return 1;
    case IK5_PIXEL_RGB24:
        return 24;
    default:
        return 8;
    }
}

// Decodes the rows of `source` into a new image held in memory. The pixel buffer grows a band of
// rows at a time as they are decoded: a file that declares more rows than it holds fails after
// costing the rows it really had.
IK5Handle materialised(std::unique_ptr<RowSource> source)
{
    // A null source gives null straight away, so callers can pass an opener's result unchecked.
    if (!source)
        return nullptr;
    auto image = std::make_unique<IK5Image>();
    image->desc = source->desc();
    const std::size_t stride = image->desc.stride();
    const int height = image->desc.height;
    // Rows added per growth step: with a 3000-byte stride, 1 MiB / 3000 = 349 rows, so the buffer
    // grows to 349, 698, … rows, capped at the height; a very wide row still grows at least one
    // row at a time.
    const int band = int(std::clamp<std::size_t>(kGrowBytes / std::max<std::size_t>(stride, 1), 1, std::size_t(height)));
    image->pixels = std::make_shared<PixelBuffer>();
    PixelBuffer &pixels = *image->pixels;
    for (int y = 0; y < height; ++y) {
        // The buffer only grows once row y would end past its current size, so a file that stops
        // early fails having allocated at most one band beyond the rows it really delivered.
        if (stride * std::size_t(y + 1) > pixels.size()
            && !pixels.resize(stride * std::size_t(std::min(height, y + band)))) {
            setError(IK5_ERR_TOO_LARGE, QStringLiteral("not enough memory for the image"));
            return nullptr;
        }
        // On a failed row the unique_ptr frees the partial image.
        if (!source->readRow(pixels.data() + stride * std::size_t(y)))
            return nullptr;
    }
    // Ownership passes to the caller, who releases it with IK5FreeMemory.
    return image.release();
}

// The size of a picture of w x h fitted into maxWidth x maxHeight, aspect kept, never enlarged.
void fittedSize(int w, int h, int maxWidth, int maxHeight, int *outWidth, int *outHeight)
{
    // Example: 3000 x 1000 into 160 x 160 gives scale 160/3000, then 160 x int(53.33 + 0.5) = 160
    // x 53; the clamp keeps a side from reaching 0, e.g. 10000 x 1 gives height 1.
    if (w <= maxWidth && h <= maxHeight) {
        *outWidth = w;
        *outHeight = h;
        return;
    }
    const double scale = std::min(double(maxWidth) / w, double(maxHeight) / h);
    *outWidth = std::clamp(int(w * scale + 0.5), 1, maxWidth);
    *outHeight = std::clamp(int(h * scale + 0.5), 1, maxHeight);
}

// Averages the grey or RGB rows of `source` down to width x height while they are read: only the
// target image, one source row and one row of sums are held.
IK5Handle scaledDown(std::unique_ptr<RowSource> source, int width, int height)
{
    if (!source)
        return nullptr;
    const ImageDesc &in = source->desc();
    // The thumbnail caller converts with jpegFormatFor first, so rows here hold 1 or 3 bytes per
    // pixel.
    const int channels = in.format == IK5_PIXEL_RGB24 ? 3 : 1;
    auto image = std::make_unique<IK5Image>();
    image->desc.width = width;
    image->desc.height = height;
    image->desc.format = in.format;
    const std::size_t stride = image->desc.stride();
    image->pixels = std::make_shared<PixelBuffer>();
    // The whole target is allocated up front; it is only thumbnail-sized.
    if (!image->pixels->resize(stride * std::size_t(height))) {
        setError(IK5_ERR_TOO_LARGE, QStringLiteral("not enough memory for the image"));
        return nullptr;
    }
    // Source column -> target column, and how many source columns each target column takes.
    std::vector<int> column(std::size_t(in.width));
    std::vector<std::uint32_t> columns(std::size_t(width), 0);
    for (int x = 0; x < in.width; ++x) {
        // Columns are mapped by floor(x * width / in.width): 10 source columns onto 4 go
        // 0,0,0,1,1,2,2,2,3,3, so the counts are 3,2,3,2.
        column[std::size_t(x)] = int(std::int64_t(x) * width / in.width);
        ++columns[std::size_t(column[std::size_t(x)])];
    }
    std::vector<std::uint8_t> row(in.rowBytes());
    std::vector<std::uint64_t> sums(std::size_t(width) * std::size_t(channels), 0);
    std::uint64_t rows = 0;
    for (int y = 0; y < in.height; ++y) {
        if (!source->readRow(row.data()))
            return nullptr;
        for (int x = 0; x < in.width; ++x) {
            std::uint64_t *sum = sums.data() + std::size_t(column[std::size_t(x)]) * std::size_t(channels);
            const std::uint8_t *px = row.data() + std::size_t(x) * std::size_t(channels);
            for (int c = 0; c < channels; ++c)
                sum[c] += px[c];
        }
        ++rows;
        // Rows map the same way as columns: 10 source rows onto 4 give the bands 0–2, 3–4, 5–7 and
        // 8–9. A target row is written when the next source row falls into another band, or at the
        // last row.
        const int target = int(std::int64_t(y) * height / in.height);
        const bool last = y + 1 == in.height || int(std::int64_t(y + 1) * height / in.height) != target;
        if (!last)
            continue;
        std::uint8_t *out = image->pixels->data() + stride * std::size_t(target);
        for (int tx = 0; tx < width; ++tx) {
            // n is the number of source pixels in the block. Adding n/2 rounds to nearest, e.g.
            // sum 5 over n 2 gives 3. A target column that no source column maps to gets 0.
            const std::uint64_t n = std::uint64_t(columns[std::size_t(tx)]) * rows;
            for (int c = 0; c < channels; ++c) {
                std::uint64_t &sum = sums[std::size_t(tx) * std::size_t(channels) + std::size_t(c)];
                out[std::size_t(tx) * std::size_t(channels) + std::size_t(c)] = std::uint8_t(n ? (sum + n / 2) / n : 0);
                // Sums are cleared once written, so the next band starts from zero.
                sum = 0;
            }
        }
        rows = 0;
    }
    return image.release();
}

// Decodes a lazily loaded image in place.
bool materialise(IK5Image *image)
{
    // A handle that already has pixels needs nothing decoded.
    if (image->pixels)
        return true;
    IK5Handle decoded = materialised(image->openRows());
    if (!decoded)
        return false;
    // The decoded buffer moves into this handle and the open closure is dropped, so later reads
    // use the pixels. The temporary handle, now empty, is then deleted.
    image->pixels = std::move(decoded->pixels);
    image->open = nullptr;
    delete decoded;
    return true;
}

// The page is opened once now so that a bad file or page fails at load time. Only the path copy,
// page number and the desc found are kept, and that desc is passed to each later openTiff.
IK5Handle lazyTiff(const char *path, int page)
{
    const std::string file(path);
    std::unique_ptr<RowSource> probe = openTiff(file, page);
    if (!probe)
        return nullptr;
    auto image = std::make_unique<IK5Image>();
    image->desc = probe->desc();
    image->open = [file, page, desc = image->desc] { return openTiff(file, page, &desc); };
    return image.release();
}

// Rows of `image` ready for JPEG: grey or RGB.
std::unique_ptr<RowSource> jpegRows(IK5Handle image)
{
    return convertSource(image->openRows(), jpegFormatFor(image->desc));
}

// When encode fails, no new error is set, so the encoder's own status stays. commit is never
// reached on a failed encode.
bool saveAtomically(const char *path, const std::function<bool(ByteSink &)> &encode)
{
    AtomicFileSink sink(path);
    if (!sink.isOpen()) {
        setError(IK5_ERR_WRITE, QStringLiteral("cannot create a file beside ") + QString::fromUtf8(path ? path : ""));
        return false;
    }
    if (!encode(sink))
        return false;
    if (!sink.commit()) {
        setError(IK5_ERR_WRITE, QStringLiteral("cannot write ") + QString::fromUtf8(path));
        return false;
    }
    return true;
}

// Only the power-of-two scales 1/1, 1/2, 1/4 and 1/8 are accepted.
bool validScale(int denom) { return denom == 1 || denom == 2 || denom == 4 || denom == 8; }

} // namespace

int IK5FileType(const char *path, int, IK5FileInfo *info)
{
    clearError();
    IK5FileInfo local;
    // A local block stands in when info is null, so a caller may ask for the type code alone.
    IK5FileInfo &out = info ? *info : local;
    std::memset(&out, 0, sizeof out);
    if (!kitLoaded())
        return IK5_FILE_NONE;
    std::uint8_t head[32];
    const Magic magic = sniff(path, head, &out.fileSize);
    int w = 0, h = 0, bits = 0;
    switch (magic) {
    case Magic::None:
        out.fileType = IK5_FILE_NONE;
        break;
    case Magic::Bmp:
        out.fileType = IK5_FILE_BMP;
        w = int(le32(head + 18));
        // A negative BMP height marks top-down rows; the absolute value is the row count.
        h = std::abs(int(le32(head + 22)));
        bits = le16(head + 28);
        break;
    case Magic::BmpOs2:
        out.fileType = IK5_FILE_BMP_OS2;
        w = le16(head + 18);
        h = le16(head + 20);
        bits = le16(head + 24);
        break;
    case Magic::Gif:
        out.fileType = IK5_FILE_GIF;
        w = le16(head + 6);
        h = le16(head + 8);
        // The low three bits of the GIF packed field give a colour table of 2^(n+1) entries, hence
        // n + 1 bits.
        bits = (head[10] & 7) + 1;
        break;
    case Magic::JpegJfif:
    case Magic::JpegExif:
    case Magic::Jpeg: {
        out.fileType = magic == Magic::JpegJfif ? IK5_FILE_JPEG_JFIF
                       : magic == Magic::JpegExif ? IK5_FILE_JPEG_EXIF
                                                  : IK5_FILE_JPEG;
        int components = 0;
        if (jpegHeader(path, &w, &h, &components))
            bits = components * 8;
        break;
    }
    case Magic::Tiff:
    case Magic::BigTiff:
        out.fileType = magic == Magic::Tiff ? IK5_FILE_TIFF : IK5_FILE_BIGTIFF;
        // The dimensions come from the row source of page 0; if it cannot be opened, width, height
        // and bits stay 0 while the TIFF type is still reported.
        if (auto source = openTiff(path, 0)) {
            w = source->desc().width;
            h = source->desc().height;
            bits = bitsOf(source->desc().format);
        }
        break;
    case Magic::Png:
        out.fileType = IK5_FILE_PNG;
        pngHeader(path, &w, &h, &bits);
        break;
    }
    out.width = w;
    out.height = h;
    out.bitsPerPixel = bits;
    // Errors raised while reading header details are cleared, so a recognised file with unreadable
    // sizes still counts as success.
    clearError();
    return out.fileType;
}

IK5Handle IK5FileLoad(const char *path, int page, int, const void *, const void *, const void *)
{
    clearError();
    if (!kitLoaded())
        return nullptr;
    if (!path) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("no path"));
        return nullptr;
    }
    std::uint8_t head[32];
    // sniff already refuses non-regular files. BMP and GIF files reach the default case and are
    // not loaded here.
    switch (sniff(path, head)) {
    case Magic::Tiff:
    case Magic::BigTiff:
        return lazyTiff(path, page);
    case Magic::Png:
        // PNG and JPEG have only page 0; any other page gives null.
        return page == 0 ? materialised(openPng(path)) : nullptr;
    case Magic::JpegJfif:
    case Magic::JpegExif:
    case Magic::Jpeg:
        return page == 0 ? materialised(openJpeg(path, 1)) : nullptr;
    default:
        setError(IK5_ERR_UNSUPPORTED, QStringLiteral("not a picture the kit loads"));
        return nullptr;
    }
}

IK5Handle IK5TiffFileLoad(const char *path, int page, int, const void *, const void *, const void *)
{
    clearError();
    if (!kitLoaded())
        return nullptr;
    if (!path) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("no path"));
        return nullptr;
    }
    // No sniffing is done here: openTiff itself decides whether the file is a TIFF.
    if (!regularFile(path))
        return nullptr;
    return lazyTiff(path, page);
}

IK5Handle IK5JpegFileLoad(const char *path, int scaleDenom)
{
    clearError();
    if (!kitLoaded())
        return nullptr;
    if (!path || !validScale(scaleDenom)) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("no path or bad scale"));
        return nullptr;
    }
    return regularFile(path) ? materialised(openJpeg(path, scaleDenom)) : nullptr;
}

IK5Handle IK5PngFileLoad(const char *path)
{
    clearError();
    if (!kitLoaded())
        return nullptr;
    if (!path) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("no path"));
        return nullptr;
    }
    return regularFile(path) ? materialised(openPng(path)) : nullptr;
}

// The result is built by opening reduced rows where the decoder allows it, converting them to grey
// or RGB, and averaging the rest away in scaledDown.
IK5Handle IK5FileLoadThumbnail(const char *path, int maxWidth, int maxHeight)
{
    clearError();
    if (!kitLoaded())
        return nullptr;
    if (!path || maxWidth <= 0 || maxHeight <= 0) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("no path or bad thumbnail size"));
        return nullptr;
    }
    std::uint8_t head[32];
    std::unique_ptr<RowSource> rows;
    switch (sniff(path, head)) {
    case Magic::Tiff:
    case Magic::BigTiff:
        rows = openTiff(path, 0);
        break;
    case Magic::Png: {
        int w = 0, h = 0, bits = 0, tw = 0, th = 0;
        if (!pngHeader(path, &w, &h, &bits))
            return nullptr;
        fittedSize(w, h, maxWidth, maxHeight, &tw, &th);
        rows = openPngThumbnail(path, tw, th, thumbnailWorkLimit());
        break;
    }
    case Magic::JpegJfif:
    case Magic::JpegExif:
    case Magic::Jpeg: {
        // The decoder's own scale: the smallest that still covers the thumbnail.
        int w = 0, h = 0, components = 0, tw = 0, th = 0;
        if (!jpegHeader(path, &w, &h, &components))
            return nullptr;
        fittedSize(w, h, maxWidth, maxHeight, &tw, &th);
        // Example: 1000 x 800 into 300 x 300 fits to 300 x 240; at 1/8 the width 125 < 300, at 1/4
        // 250 < 300, at 1/2 500 x 400 covers it, so denom is 2.
        int denom = 8;
        while (denom > 1 && ((w + denom - 1) / denom < tw || (h + denom - 1) / denom < th))
            denom /= 2;
        rows = openJpegThumbnail(path, denom, thumbnailWorkLimit());
        break;
    }
    default:
        setError(IK5_ERR_UNSUPPORTED, QStringLiteral("not a picture the kit loads"));
        return nullptr;
    }
    if (!rows)
        return nullptr;
    const IK5PixelFormat format = jpegFormatFor(rows->desc());
    rows = convertSource(std::move(rows), format);
    if (!rows)
        return nullptr;
    int width = 0, height = 0;
    // The size is fitted again from the rows actually delivered, since a decoder scale or a PNG
    // pass seldom hits the target exactly; rows already small enough are copied 1:1 by scaledDown.
    fittedSize(rows->desc().width, rows->desc().height, maxWidth, maxHeight, &width, &height);
    return scaledDown(std::move(rows), width, height);
}

IK5Handle IK5ConvertColor(IK5Handle image, int mode, int, int, int, int, const void *, const void *, const void *)
{
    clearError();
    if (!kitLoaded())
        return nullptr;
    if (!image || mode != IK5_CONVERT_FOR_JPEG) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("no image or unknown conversion mode"));
        return nullptr;
    }
    auto converted = std::make_unique<IK5Image>();
    const IK5PixelFormat target = jpegFormatFor(image->desc);
    converted->desc.width = image->desc.width;
    converted->desc.height = image->desc.height;
    converted->desc.format = target;
    // For in-memory pixels, the closure holds its own reference to the buffer, so the source
    // handle may be freed first. For a lazy source, the source's open closure is copied instead.
    if (image->pixels) {
        std::shared_ptr<const PixelBuffer> pixels = image->pixels;
        converted->open = [desc = image->desc, pixels, target] { return convertSource(memorySource(desc, pixels), target); };
    } else {
        converted->open = [open = image->open, target] { return convertSource(open ? open() : nullptr, target); };
    }
    return converted.release();
}

bool IK5JpegFileSave(const char *path, IK5Handle image, int, int quality, int sampling, const void *, int,
                     const void *, const void *, const void *)
{
    clearError();
    if (!kitLoaded())
        return false;
    if (!path || !image) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("no path or no image"));
        return false;
    }
    return saveAtomically(path, [&](ByteSink &sink) {
        // Rows are opened inside encode, so a lazy image's file is read only after the temporary
        // target has been created. The baseline argument is ignored.
        std::unique_ptr<RowSource> rows = prefetchSource(jpegRows(image));
        return rows && encodeJpeg(*rows, sink, quality, sampling);
    });
}

bool IK5PngFileSave(const char *path, IK5Handle image, int, int, int, int, int, const void *, int, const void *,
                    const void *, const void *)
{
    clearError();
    if (!kitLoaded())
        return false;
    if (!path || !image) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("no path or no image"));
        return false;
    }
    return saveAtomically(path, [&](ByteSink &sink) {
        // PNG keeps the image's own format: no conversion step comes before the encoder.
        std::unique_ptr<RowSource> rows = prefetchSource(image->openRows());
        return rows && encodePng(*rows, sink);
    });
}

namespace {

// The rows of a JPEG decoded at 1/scaleDenom, read ahead; null (with the error set) on failure.
std::unique_ptr<RowSource> openScaledJpeg(const char *path, bool haveTarget, int scaleDenom, bool *ycc)
{
    if (!kitLoaded())
        return nullptr;
    if (!path || !haveTarget || !validScale(scaleDenom)) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("no path, no output or bad scale"));
        return nullptr;
    }
    // openJpeg fills ycc, which the callers then pass on to encodeJpeg, so decoder and encoder
    // agree on the rows' colour form.
    std::unique_ptr<RowSource> rows = regularFile(path) ? openJpeg(path, scaleDenom, true, ycc) : nullptr;
    return prefetchSource(std::move(rows));
}

} // namespace

bool IK5JpegScaleToMemory(const char *path, int scaleDenom, int quality, QByteArray *out)
{
    clearError();
    // *out is emptied first, so every failure, including a bad argument, leaves it empty.
    if (out)
        out->clear();
    bool ycc = false;
    std::unique_ptr<RowSource> rows = openScaledJpeg(path, out != nullptr, scaleDenom, &ycc);
    if (!rows)
        return false;
    MemorySink sink(out);
    // Chroma sampling is fixed at 2 here.
    if (!encodeJpeg(*rows, sink, quality, 2, ycc)) {
        out->clear();
        return false;
    }
    return true;
}

bool IK5JpegScaleToFile(const char *path, const char *target, int scaleDenom, int quality)
{
    clearError();
    bool ycc = false;
    std::unique_ptr<RowSource> rows = openScaledJpeg(path, target != nullptr, scaleDenom, &ycc);
    if (!rows)
        return false;
    return saveAtomically(target, [&](ByteSink &sink) { return encodeJpeg(*rows, sink, quality, 2, ycc); });
}

IK5Handle IK5CreateImage(int width, int height, IK5PixelFormat format, int paletteSize)
{
    clearError();
    if (!kitLoaded())
        return nullptr;
    const bool knownFormat = format == IK5_PIXEL_MONO1 || format == IK5_PIXEL_GREY8 || format == IK5_PIXEL_INDEXED8
                             || format == IK5_PIXEL_RGB24;
    if (!knownFormat || width <= 0 || height <= 0 || paletteSize < 0 || paletteSize > 256
        || (paletteSize > 0 && format != IK5_PIXEL_INDEXED8)) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("bad image size, format or palette"));
        return nullptr;
    }
    // sizeAllowed is where the pixel limit applies to images the program makes; it fails with a
    // null result.
    if (!sizeAllowed(std::uint64_t(width), std::uint64_t(height)))
        return nullptr;
    auto image = std::make_unique<IK5Image>();
    image->desc.width = width;
    image->desc.height = height;
    image->desc.format = format;
    // Palette entries start as 0, which is black in 0xRRGGBB.
    image->desc.palette.assign(std::size_t(paletteSize), 0);
    image->pixels = std::make_shared<PixelBuffer>();
    if (!image->pixels->resize(image->desc.stride() * std::size_t(height))) {
        setError(IK5_ERR_TOO_LARGE, QStringLiteral("not enough memory for the image"));
        return nullptr;
    }
    return image.release();
}

bool IK5GetImageData(IK5Handle image, IK5ImageData *data)
{
    clearError();
    if (!image || !data) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("no image"));
        return false;
    }
    // Images already holding pixels skip the kit check and decoding. Lazy and converted handles
    // are decoded here, which runs their row sources in full.
    if (!image->pixels && (!kitLoaded() || !materialise(image)))
        return false;
    data->width = image->desc.width;
    data->height = image->desc.height;
    data->format = image->desc.format;
    data->stride = int(image->desc.stride());
    data->bits = image->pixels->data();
    data->palette = image->desc.palette.empty() ? nullptr : image->desc.palette.data();
    data->paletteSize = int(image->desc.palette.size());
    return true;
}

std::uint8_t *IK5ImageBits(IK5Handle image)
{
    IK5ImageData data;
    if (!IK5GetImageData(image, &data))
        return nullptr;
    // Pixels a caller may change are no longer shared with converted images made earlier.
    if (image->pixels.use_count() > 1) {
        try {
            image->pixels = std::make_shared<PixelBuffer>(*image->pixels);
        } catch (const std::bad_alloc &) {
            setError(IK5_ERR_TOO_LARGE, QStringLiteral("not enough memory for the image"));
            return nullptr;
        }
    }
    return image->pixels->data();
}

std::uint32_t *IK5ImagePalette(IK5Handle image)
{
    // An image without a palette gives null rather than a pointer to an empty array.
    if (!image || image->desc.palette.empty())
        return nullptr;
    return image->desc.palette.data();
}

bool IK5GetImageSize(IK5Handle image, int *width, int *height, IK5PixelFormat *format)
{
    // Neither the error status nor the kit's load state is touched; only the stored desc is read.
    if (!image)
        return false;
    if (width)
        *width = image->desc.width;
    if (height)
        *height = image->desc.height;
    if (format)
        *format = image->desc.format;
    return true;
}

// Deleting null does nothing. Pixels shared with a converted handle live on until that handle is
// freed too.
void IK5FreeMemory(IK5Handle image) { delete image; }
