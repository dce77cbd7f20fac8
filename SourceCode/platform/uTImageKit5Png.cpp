/*
 * Decodes PNG files into rows for the RowSource interface and encodes rows back to PNG, all
 * through libpng. libpng errors longjmp back into guarded, and setError reports them with the
 * first message kept. PngSource::open reads the signature and header, picks a pixel format, and
 * sets libpng transforms so that each decoded row matches desc().rowBytes(). It then serves rows
 * in one of three ways: row by row for plain files, only the first interlace pass when a thumbnail
 * fits inside it, or the whole interlaced image decoded into m_whole. encodePng maps the desc's
 * format to a PNG depth and colour type, writes the header, and then pulls rows from the source
 * into the ByteSink.
 */
#include "uTImageKit5Png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace ik5 {

namespace {

// Only the first error message is kept, since later ones leave a non-empty text untouched, so the
// reported text names the first cause.
struct Messages {
    char text[256] = {0};
};

// After recording the message, control jumps back to the setjmp in guarded; this handler never
// returns to libpng.
void onPngError(png_structp png, png_const_charp message)
{
    auto *m = static_cast<Messages *>(png_get_error_ptr(png));
    if (m && !m->text[0])
        std::snprintf(m->text, sizeof m->text, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

// Warnings are dropped without a trace.
void onPngWarning(png_structp, png_const_charp) {}

// Runs libpng calls; false when libpng raised an error. The calls inside must not own objects
// with destructors (the error jumps over them).
template <typename F>
bool guarded(png_structp png, F &&call)
{
    // setjmp returns nonzero only when onPngError has jumped back here.
    if (setjmp(png_jmpbuf(png)))
        return false;
    call();
    return true;
}

QString errorText(const Messages &m, const char *what)
{
    QString text = QString::fromLatin1(what);
    if (m.text[0])
        text += QStringLiteral(": ") + QString::fromUtf8(m.text);
    return text;
}

class PngSource : public RowSource {
public:
    ~PngSource() override
    {
        if (m_png)
            png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
        if (m_file)
            std::fclose(m_file);
    }

    // With a fit (a thumbnail of fitWidth x fitHeight), an interlaced file whose first pass covers
    // the thumbnail gives the rows of that pass alone; one that must be read whole is refused when
    // its pixels would take more than the work limit.
    struct Fit {
        int width = 0, height = 0;
        std::uint64_t workLimit = 0;
    };
    bool open(const char *path, bool headerOnly, const Fit *fit = nullptr);
    bool readRow(std::uint8_t *row) override;
    int bitsPerPixel() const { return m_bitsPerPixel; }

private:
    bool fail(int code, const char *what)
    {
        setError(code, errorText(m_messages, what));
        m_dead = true;
        return false;
    }

    std::FILE *m_file = nullptr;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    Messages m_messages;
    bool m_dead = false;
    int m_row = 0;
    int m_bitsPerPixel = 0;
    PixelBuffer m_whole;  // interlaced files only: pages are taken as the passes reach them
    bool m_firstPass = false;             // rows of the first interlace pass only
    std::vector<std::uint8_t> m_passRow;  // a whole row, as libpng may write it
};

// The eight signature bytes are read by hand, so png_set_sig_bytes later tells libpng they are
// already consumed. Each failure marks the source dead, so readRow then returns false.
bool PngSource::open(const char *path, bool headerOnly, const Fit *fit)
{
    m_file = std::fopen(path, "rbe");
    if (!m_file)
        return fail(IK5_ERR_OPEN, "cannot open PNG file");
    std::uint8_t signature[8];
    if (std::fread(signature, 1, 8, m_file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return fail(IK5_ERR_OPEN, "not a PNG file");
    m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_messages, onPngError, onPngWarning);
    if (!m_png)
        return fail(IK5_ERR_DECODE, "PNG decoder");
    m_info = png_create_info_struct(m_png);
    if (!m_info)
        return fail(IK5_ERR_DECODE, "PNG decoder");

    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    const bool ok = guarded(m_png, [&] {
        png_init_io(m_png, m_file);
        png_set_sig_bytes(m_png, 8);
        // libpng's own size limits are raised here, leaving the size decision to sizeAllowed
        // below.
        png_set_user_limits(m_png, 0x7FFFFFFF, 0x7FFFFFFF);
        png_read_info(m_png, m_info);
        png_get_IHDR(m_png, m_info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    });
    if (!ok)
        return fail(IK5_ERR_DECODE, "damaged PNG file");
    if (!sizeAllowed(w, h)) {
        m_dead = true;
        return false;
    }
    m_desc.width = int(w);
    m_desc.height = int(h);
    // A palette pixel counts as one channel (its index). For example, 8-bit RGB with alpha gives 8
    // * 4 = 32. The result describes the stored file, before any transform.
    const int channels = colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_PALETTE ? 1
                         : colour == PNG_COLOR_TYPE_GRAY_ALPHA                              ? 2
                         : colour == PNG_COLOR_TYPE_RGB                                     ? 3
                                                                                            : 4;
    m_bitsPerPixel = depth * channels;
    if (headerOnly)
        return true;

    if (colour == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        if (!png_get_PLTE(m_png, m_info, &entries, &count) || count <= 0)
            return fail(IK5_ERR_DECODE, "PNG palette image without palette");
        m_desc.format = IK5_PIXEL_INDEXED8;
        // Entries are packed as 0xRRGGBB, and at most 256 are kept.
        for (int i = 0; i < count && i < 256; ++i)
            m_desc.palette.push_back(std::uint32_t(entries[i].red) << 16 | std::uint32_t(entries[i].green) << 8
                                     | entries[i].blue);
    } else if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // Only 1-bit grey stays packed as MONO1. 2- and 4-bit grey is expanded to 8 bits below,
        // and grey with alpha becomes GREY8 once alpha is stripped.
        m_desc.format = colour == PNG_COLOR_TYPE_GRAY && depth == 1 ? IK5_PIXEL_MONO1 : IK5_PIXEL_GREY8;
    } else {
        m_desc.format = IK5_PIXEL_RGB24;
    }

    // The first of the seven passes holds every eighth pixel of every eighth row.
    m_firstPass = fit && interlace != PNG_INTERLACE_NONE && (std::uint64_t(w) + 7) / 8 >= std::uint64_t(fit->width)
                  && (std::uint64_t(h) + 7) / 8 >= std::uint64_t(fit->height);
    // An example of the first-pass choice: an interlaced 1000 x 800 file with a 100 x 100 fit has
    // a first pass of 125 x 100, which covers the fit, so only that pass is read.
    int passes = 1;
    png_size_t rowBytes = 0;
    const bool set = guarded(m_png, [&] {
        if (colour == PNG_COLOR_TYPE_PALETTE && depth < 8)
            png_set_packing(m_png);
        if (colour == PNG_COLOR_TYPE_GRAY && depth > 1 && depth < 8)
            png_set_expand_gray_1_2_4_to_8(m_png);
        if (depth == 16)
            png_set_strip_16(m_png);
        if (colour & PNG_COLOR_MASK_ALPHA)
            png_set_strip_alpha(m_png);
        // Without interlace handling, png_read_row hands back the rows of each pass in turn. The
        // first (h + 7) / 8 rows are therefore exactly the first pass.
        if (!m_firstPass)
            passes = png_set_interlace_handling(m_png);
        png_read_update_info(m_png, m_info);
        rowBytes = png_get_rowbytes(m_png, m_info);
    });
    if (!set)
        return fail(IK5_ERR_DECODE, "damaged PNG file");
    // Every transform must already be set so that libpng's row size matches the desc; otherwise
    // the row copies below would be the wrong length.
    if (rowBytes != m_desc.rowBytes())
        return fail(IK5_ERR_UNSUPPORTED, "unexpected PNG row layout");
    // A thumbnail holds a few whole rows whatever else it reads.
    if (fit && fit->workLimit > 0 && std::uint64_t(rowBytes) * 4 > fit->workLimit) {
        setError(IK5_ERR_TOO_LARGE, QStringLiteral("PNG rows of %1 pixels are too long for a thumbnail").arg(w));
        m_dead = true;
        return false;
    }
    if (m_firstPass) {
        // libpng writes into a buffer sized for a whole row; only the first desc.rowBytes() bytes
        // are copied out.
        m_passRow.resize(rowBytes + 8);
        // The size becomes that of the first pass, for example 1000 pixels wide becoming 125.
        m_desc.width = int((w + 7) / 8);
        m_desc.height = int((h + 7) / 8);
        return true;
    }
    // This branch is taken for interlaced files not read by first pass, which are decoded
    // completely here in open.
    if (passes > 1) {
        // For example, 3000-byte rows times 4000 rows need 12 MB, and that total is checked
        // against the limit before allocating.
        if (fit && fit->workLimit > 0 && std::uint64_t(rowBytes) * h > fit->workLimit) {
            setError(IK5_ERR_TOO_LARGE, QStringLiteral("an interlaced PNG file of %1 x %2 pixels is too large to read whole")
                                            .arg(w)
                                            .arg(h));
            m_dead = true;
            return false;
        }
        if (!m_whole.resize(rowBytes * h))
            return fail(IK5_ERR_TOO_LARGE, "not enough memory for the image");
        // The row table points into m_whole, so png_read_image fills it in place, pass after pass.
        std::vector<png_bytep> rows(h);
        for (png_uint_32 y = 0; y < h; ++y)
            rows[y] = m_whole.data() + rowBytes * y;
        png_bytepp table = rows.data();
        if (!guarded(m_png, [&] { png_read_image(m_png, table); }))
            return fail(IK5_ERR_DECODE, "damaged or truncated PNG file");
    }
    return true;
}

bool PngSource::readRow(std::uint8_t *row)
{
    if (m_dead || m_row >= m_desc.height)
        return false;
    // A non-empty m_whole means the image was decoded in open, so each call copies row m_row from
    // it.
    if (m_whole.size() > 0) {
        std::memcpy(row, m_whole.data() + m_desc.rowBytes() * std::size_t(m_row), m_desc.rowBytes());
    } else if (m_firstPass) {
        png_bytep whole = m_passRow.data();
        if (!guarded(m_png, [&] { png_read_row(m_png, whole, nullptr); }))
            return fail(IK5_ERR_DECODE, "damaged or truncated PNG file");
        std::memcpy(row, whole, m_desc.rowBytes());
    } else if (!guarded(m_png, [&] { png_read_row(m_png, row, nullptr); })) {
        return fail(IK5_ERR_DECODE, "damaged or truncated PNG file");
    }
    ++m_row;
    return true;
}

// png_error goes through onPngError, so a failing sink jumps back into the guarded call around the
// write.
void sinkWrite(png_structp png, png_bytep data, png_size_t size)
{
    auto *sink = static_cast<ByteSink *>(png_get_io_ptr(png));
    if (!sink->write(data, size))
        png_error(png, "cannot write PNG");
}

void sinkFlush(png_structp) {}

// The write structs are freed on every return path, including after an error jump.
struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Writer()
    {
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

} // namespace

std::unique_ptr<RowSource> openPng(const char *path)
{
    auto source = std::make_unique<PngSource>();
    if (!source->open(path, false))
        return nullptr;
    return source;
}

std::unique_ptr<RowSource> openPngThumbnail(const char *path, int fitWidth, int fitHeight, std::uint64_t workLimit)
{
    PngSource::Fit fit;
    fit.width = fitWidth;
    fit.height = fitHeight;
    fit.workLimit = workLimit;
    auto source = std::make_unique<PngSource>();
    if (!source->open(path, false, &fit))
        return nullptr;
    return source;
}

// Only the header is read, so the reported bits per pixel are those stored in the file.
bool pngHeader(const char *path, int *width, int *height, int *bitsPerPixel)
{
    PngSource source;
    if (!source.open(path, true))
        return false;
    *width = source.desc().width;
    *height = source.desc().height;
    *bitsPerPixel = source.bitsPerPixel();
    return true;
}

bool encodePng(RowSource &source, ByteSink &sink)
{
    const ImageDesc &desc = source.desc();
    Messages messages;
    Writer w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, onPngError, onPngWarning);
    if (w.png)
        w.info = png_create_info_struct(w.png);
    if (!w.png || !w.info) {
        setError(IK5_ERR_WRITE, QStringLiteral("PNG encoder"));
        return false;
    }
    // Formats not named in the switch are written as 8-bit grey.
    int depth = 8, colour = PNG_COLOR_TYPE_GRAY;
    switch (desc.format) {
    case IK5_PIXEL_MONO1:
        depth = 1;
        break;
    case IK5_PIXEL_GREY8:
        break;
    case IK5_PIXEL_INDEXED8:
        colour = PNG_COLOR_TYPE_PALETTE;
        break;
    case IK5_PIXEL_RGB24:
        colour = PNG_COLOR_TYPE_RGB;
        break;
    }
    png_color palette[256];
    int paletteSize = 0;
    for (std::uint32_t c : desc.palette) {
        if (paletteSize == 256)
            break;
        palette[paletteSize++] = png_color{png_byte(c >> 16), png_byte(c >> 8), png_byte(c)};
    }
    // A palette image whose desc has no colours gets one black entry, so that a PLTE chunk can
    // still be written.
    if (colour == PNG_COLOR_TYPE_PALETTE && paletteSize == 0)
        palette[paletteSize++] = png_color{0, 0, 0};

    const bool started = guarded(w.png, [&] {
        png_set_write_fn(w.png, &sink, sinkWrite, sinkFlush);
        png_set_IHDR(w.png, w.info, png_uint_32(desc.width), png_uint_32(desc.height), depth, colour,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (colour == PNG_COLOR_TYPE_PALETTE)
            png_set_PLTE(w.png, w.info, palette, paletteSize);
        // Filters do not pay for bilevel and palette images.
        if (depth < 8 || colour == PNG_COLOR_TYPE_PALETTE)
            png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_write_info(w.png, w.info);
    });
    if (!started) {
        setError(IK5_ERR_WRITE, errorText(messages, "PNG encoder"));
        return false;
    }
    std::vector<std::uint8_t> row(desc.rowBytes() + 1);
    for (int y = 0; y < desc.height; ++y) {
        if (!source.readRow(row.data()))
            return false;
        png_bytep data = row.data();
        if (!guarded(w.png, [&] { png_write_row(w.png, data); })) {
            setError(IK5_ERR_WRITE, errorText(messages, "cannot write PNG"));
            return false;
        }
    }
    // The end of the file is written only after all desc.height rows have been passed on.
    if (!guarded(w.png, [&] { png_write_end(w.png, nullptr); })) {
        setError(IK5_ERR_WRITE, errorText(messages, "cannot write PNG"));
        return false;
    }
    return true;
}

} // namespace ik5
