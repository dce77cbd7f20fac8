/*
 * Decodes one page of a TIFF file with libtiff as a row source, one row per readRow call.
 * TiffSource::open opens the file without memory mapping and checks the size, the codec and the
 * strip table against the file's length. chooseLayout then picks one of three modes: scanlines
 * read directly, bands assembled from a row of tiles, or libtiff's RGBA reader for every other
 * layout. readRow loads a band whenever the row falls outside the band held, and unpack turns raw
 * samples into MONO1, GREY8, INDEXED8 or RGB24. openTiff can compare the result with an expected
 * description and refuses a file that no longer matches it.
 */
#include "uTImageKit5Tiff.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace ik5 {

namespace {

// Caps at 256 MiB both the largest single allocation libtiff may make for this file and the band
// buffer of tile rows or RGBA pixels.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t(256) << 20;  // largest buffer libtiff may allocate
constexpr std::size_t kMaxBandBytes = std::size_t(256) << 20;

// Owns the libtiff handle and, once begun, the RGBA reader state. The destructor ends the RGBA
// reader before closing the handle it reads from.
class TiffSource : public RowSource {
public:
    ~TiffSource() override
    {
        if (m_rgbaStarted)
            TIFFRGBAImageEnd(&m_rgba);
        if (m_tif)
            TIFFClose(m_tif);
    }

    bool open(const std::string &path, int page);
    bool readRow(std::uint8_t *row) override;

private:
    enum class Mode { Scanline, Tiles, Rgba };

    // Per-file error and warning handler. It keeps only the first message, formatted into a fixed
    // buffer that cuts long text.
    static int onMessage(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
    {
        auto *self = static_cast<TiffSource *>(user);
        if (self->m_message.isEmpty()) {
            char text[512];
            std::vsnprintf(text, sizeof text, fmt, ap);
            self->m_message = QString::fromUtf8(module ? module : "libtiff") + QStringLiteral(": ") + QString::fromUtf8(text);
        }
        return 1;  // handled: nothing reaches the process-wide handlers
    }

    // Sets the thread's status and appends the caught libtiff message in parentheses when there is
    // one, giving for example "damaged TIFF tile (module: text)". It returns false so callers can
    // return its result directly.
    bool fail(int code, const QString &why)
    {
        setError(code, m_message.isEmpty() ? why : why + QStringLiteral(" (") + m_message + QStringLiteral(")"));
        return false;
    }
    bool chooseLayout();
    bool checkStriles(const std::string &path);
    bool loadTileBand();
    bool loadRgbaBand();
    void unpack(const std::uint8_t *raw, std::uint8_t *out) const;

    TIFF *m_tif = nullptr;
    QString m_message;
    Mode m_mode = Mode::Scanline;
    // Sample layout from the tags; these defaults hold until chooseLayout reads the tags.
    std::uint16_t m_bps = 1, m_spp = 1, m_photometric = PHOTOMETRIC_MINISWHITE, m_planar = PLANARCONFIG_CONTIG;
    // True for MINISWHITE, whose stored values are the complement of the grey they show.
    bool m_invert = false;
    std::uint32_t m_row = 0;
    // Row buffers take memory pages only as libtiff fills them: a header that declares huge
    // tiles or strips over a few bytes of data costs what was really decoded.
    PixelBuffer m_raw;  // one scanline, or a band of tile rows
    std::size_t m_bandStride = 0;     // bytes per row in the band
    // m_bandFirst and m_bandRows give the rows the held band covers. Both start at zero, so the
    // first readRow in tile or RGBA mode always loads a band. m_bandHeight is the tile length or
    // the rows per strip.
    std::uint32_t m_bandFirst = 0, m_bandRows = 0, m_bandHeight = 0;
    PixelBuffer m_tile;
    TIFFRGBAImage m_rgba{};
    bool m_rgbaStarted = false;
    PixelBuffer m_rgbaBand;  // 32-bit ABGR pixels
};

bool TiffSource::open(const std::string &path, int page)
{
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    // The options carry per-file handlers bound to this object, so its messages go to m_message
    // and not to the process-wide handlers.
    TIFFOpenOptionsSetErrorHandlerExtR(opts, &TiffSource::onMessage, this);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, &TiffSource::onMessage, this);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxSingleAlloc);
    // No memory mapping: a file cut short while mapped would raise SIGBUS.
    m_tif = TIFFOpenExt(path.c_str(), "rm", opts);
    TIFFOpenOptionsFree(opts);
    if (!m_tif)
        return fail(IK5_ERR_OPEN, QStringLiteral("cannot open TIFF file"));
    // Warnings are not failures; only keep the text of real errors from here on.
    m_message.clear();
    // Page 0 is the directory that is current after opening. Any other page is looked up, and
    // negative pages are refused.
    if (page < 0 || (page > 0 && !TIFFSetDirectory(m_tif, tdir_t(page))))
        return fail(IK5_ERR_OPEN, QStringLiteral("no page %1 in TIFF file").arg(page));

    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(m_tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(m_tif, TIFFTAG_IMAGELENGTH, &h))
        return fail(IK5_ERR_DECODE, QStringLiteral("TIFF page without size"));
    // sizeAllowed sets the status itself, so no libtiff message is added.
    if (!sizeAllowed(w, h))
        return false;
    m_desc.width = int(w);
    m_desc.height = int(h);

    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_COMPRESSION, &compression);
    // A codec not built into libtiff is refused here rather than failing at the first row.
    if (!TIFFIsCODECConfigured(compression))
        return fail(IK5_ERR_UNSUPPORTED, QStringLiteral("TIFF compression %1 is not supported").arg(compression));
    return checkStriles(path) && chooseLayout();
}

// A file cut short (or lying about its strips) is refused before any pixel is decoded.
bool TiffSource::checkStriles(const std::string &path)
{
    // Every strip or tile must lie wholly inside the file. The test below is written so it cannot
    // overflow: with size 1000, offset 900 and bytes 200, 200 > 100 refuses the file.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(IK5_ERR_OPEN, QStringLiteral("cannot read TIFF file"));
    const std::uint64_t size = std::uint64_t(st.st_size);
    const std::uint32_t count = TIFFIsTiled(m_tif) ? TIFFNumberOfTiles(m_tif) : TIFFNumberOfStrips(m_tif);
    if (count == 0)
        return fail(IK5_ERR_DECODE, QStringLiteral("TIFF page without strips"));
    for (std::uint32_t i = 0; i < count; ++i) {
        int err = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(m_tif, i, &err);
        if (err)
            return fail(IK5_ERR_DECODE, QStringLiteral("damaged TIFF strip table"));
        const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(m_tif, i, &err);
        if (err || offset > size || bytes > size - offset)
            return fail(IK5_ERR_DECODE, QStringLiteral("truncated TIFF file"));
    }
    return true;
}

bool TiffSource::chooseLayout()
{
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_COMPRESSION, &compression);
    // Absent tags take libtiff's defaults. A missing photometric tag is taken as RGB for three or
    // more samples and as MINISWHITE otherwise.
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_BITSPERSAMPLE, &m_bps);
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_SAMPLESPERPIXEL, &m_spp);
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_PLANARCONFIG, &m_planar);
    if (!TIFFGetField(m_tif, TIFFTAG_PHOTOMETRIC, &m_photometric))
        m_photometric = m_spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;

    // Only 8-bit, three-sample, JPEG-compressed YCbCr is turned into RGB by the codec; any other
    // YCbCr goes through the RGBA reader.
    if (m_photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && m_bps == 8 && m_spp == 3) {
        // Let libjpeg turn YCbCr into RGB while decoding.
        TIFFSetField(m_tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        m_photometric = PHOTOMETRIC_RGB;
    }

    // With one sample per pixel the planar setting does not matter.
    const bool contig = m_planar == PLANARCONFIG_CONTIG || m_spp == 1;
    const bool grey = m_photometric == PHOTOMETRIC_MINISWHITE || m_photometric == PHOTOMETRIC_MINISBLACK;
    bool direct = false;
    if (contig && grey && m_bps == 1 && m_spp == 1) {
        m_desc.format = IK5_PIXEL_MONO1;
        m_invert = m_photometric == PHOTOMETRIC_MINISWHITE;
        direct = true;
    } else if (contig && grey && (m_bps == 2 || m_bps == 4 || m_bps == 8 || m_bps == 16) && m_spp >= 1) {
        // Grey with more than one sample per pixel is accepted; unpack steps over spp samples per
        // pixel and keeps only the first.
        m_desc.format = IK5_PIXEL_GREY8;
        m_invert = m_photometric == PHOTOMETRIC_MINISWHITE;
        direct = true;
    } else if (contig && m_photometric == PHOTOMETRIC_PALETTE && m_spp == 1
               && (m_bps == 1 || m_bps == 2 || m_bps == 4 || m_bps == 8)) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(m_tif, TIFFTAG_COLORMAP, &r, &g, &b))
            return fail(IK5_ERR_DECODE, QStringLiteral("TIFF palette image without colour map"));
        // The colour map has 2^bps entries per channel, so 4 bits give 16 entries.
        const int n = 1 << m_bps;
        // Some writers store 8-bit colour maps; 16-bit is the rule.
        bool eightBit = true;
        for (int i = 0; i < n && eightBit; ++i)
            eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
        // A map whose entries are all below 256 is read as 8-bit. Otherwise the high byte is kept,
        // so 0xFF00 gives 0xFF.
        const int shift = eightBit ? 0 : 8;
        m_desc.format = IK5_PIXEL_INDEXED8;
        m_desc.palette.resize(std::size_t(n));
        for (int i = 0; i < n; ++i)
            m_desc.palette[std::size_t(i)] = std::uint32_t((r[i] >> shift) & 0xFF) << 16
                                             | std::uint32_t((g[i] >> shift) & 0xFF) << 8 | ((b[i] >> shift) & 0xFF);
        direct = true;
    } else if (contig && m_photometric == PHOTOMETRIC_RGB && (m_bps == 8 || m_bps == 16) && m_spp >= 3) {
        // Samples after the first three, such as alpha, are dropped by unpack.
        m_desc.format = IK5_PIXEL_RGB24;
        direct = true;
    }

    if (direct) {
        // Bits one decoded row needs. Each layout's row must hold at least this many, or unpack
        // would read past the buffer.
        const std::uint64_t needBits = std::uint64_t(m_desc.width) * m_bps * m_spp;
        if (TIFFIsTiled(m_tif)) {
            std::uint32_t tw = 0, th = 0;
            TIFFGetField(m_tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(m_tif, TIFFTAG_TILELENGTH, &th);
            const tmsize_t tileRow = TIFFTileRowSize(m_tif);
            const tmsize_t tileSize = TIFFTileSize(m_tif);
            if (tw == 0 || th == 0 || tileRow <= 0 || tileSize <= 0
                || std::uint64_t(tileSize) < std::uint64_t(tileRow) * th)
                return fail(IK5_ERR_DECODE, QStringLiteral("damaged TIFF tile layout"));
            // Tiles across, rounded up. Width 1000 with 256-wide tiles gives 4, so a band row is 4
            // tile rows long and includes the rightmost tile's padding.
            const std::uint64_t across = (std::uint64_t(m_desc.width) + tw - 1) / tw;
            m_bandStride = std::size_t(across * std::uint64_t(tileRow));
            m_bandHeight = th;
            // Refused when a band row is too short for the pixels or the whole band would exceed
            // kMaxBandBytes.
            if (m_bandStride * 8 < needBits || std::uint64_t(m_bandStride) * th > kMaxBandBytes)
                return fail(IK5_ERR_UNSUPPORTED, QStringLiteral("TIFF tiles too large"));
            m_mode = Mode::Tiles;
            // m_tile holds one decoded tile and m_raw a band of th rows; pages are taken only as
            // they are written.
            if (!m_tile.resize(std::size_t(tileSize)) || !m_raw.resize(m_bandStride * th))
                return fail(IK5_ERR_TOO_LARGE, QStringLiteral("not enough memory for the TIFF tiles"));
        } else {
            const tmsize_t line = TIFFScanlineSize(m_tif);
            if (line <= 0 || std::uint64_t(line) * 8 < needBits)
                return fail(IK5_ERR_DECODE, QStringLiteral("damaged TIFF scanline layout"));
            m_mode = Mode::Scanline;
            if (!m_raw.resize(std::size_t(line)))
                return fail(IK5_ERR_TOO_LARGE, QStringLiteral("not enough memory for a TIFF scanline"));
        }
        return true;
    }

    // Everything else (CMYK, Lab, separate planes, YCbCr without JPEG, ...) through libtiff's RGBA
    // reader, a strip or a row of tiles at a time.
    char why[1024] = {0};
    // A refusal's reason is written into why and added to the status.
    if (!TIFFRGBAImageOK(m_tif, why) || !TIFFRGBAImageBegin(&m_rgba, m_tif, 0, why))
        return fail(IK5_ERR_UNSUPPORTED, QStringLiteral("unsupported TIFF layout: ") + QString::fromUtf8(why));
    m_rgbaStarted = true;
    // Asks the reader for rows top-down whatever the file's orientation tag says, so a band
    // starting at y begins at image row y.
    m_rgba.req_orientation = ORIENTATION_TOPLEFT;
    std::uint32_t band = 0;
    if (TIFFIsTiled(m_tif))
        TIFFGetField(m_tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(m_tif, TIFFTAG_ROWSPERSTRIP, &band);
    // Band rows come from the tile length or the rows per strip, clamped to the range 1 to height,
    // so an absent or huge value gives one band covering the whole image. The band's 32-bit pixels
    // may not exceed kMaxBandBytes.
    band = std::max<std::uint32_t>(1, std::min<std::uint32_t>(band, std::uint32_t(m_desc.height)));
    if (std::uint64_t(band) * std::uint64_t(m_desc.width) * 4 > kMaxBandBytes)
        return fail(IK5_ERR_UNSUPPORTED, QStringLiteral("TIFF strips too large"));
    m_desc.format = IK5_PIXEL_RGB24;
    m_bandHeight = band;
    m_mode = Mode::Rgba;
    return true;
}

bool TiffSource::loadTileBand()
{
    std::uint32_t tw = 0;
    TIFFGetField(m_tif, TIFFTAG_TILEWIDTH, &tw);
    const std::size_t tileRow = std::size_t(TIFFTileRowSize(m_tif));
    // Start of the tile row that holds m_row. Row 70 with 64-row tiles gives y = 64 and rows =
    // min(64, height - 64), so the last band stops at the image's end.
    const std::uint32_t y = m_row - m_row % m_bandHeight;
    const std::uint32_t rows = std::min<std::uint32_t>(m_bandHeight, std::uint32_t(m_desc.height) - y);
    std::size_t column = 0;
    // Each tile across is decoded into m_tile, and its first `rows` rows are copied into its
    // column of the band. The column advances by one tile row's bytes per tile.
    for (std::uint32_t x = 0; x < std::uint32_t(m_desc.width); x += tw, column += tileRow) {
        if (TIFFReadTile(m_tif, m_tile.data(), x, y, 0, 0) < 0)
            return fail(IK5_ERR_DECODE, QStringLiteral("damaged TIFF tile"));
        for (std::uint32_t r = 0; r < rows; ++r)
            std::memcpy(m_raw.data() + r * m_bandStride + column, m_tile.data() + r * tileRow, tileRow);
    }
    m_bandFirst = y;
    m_bandRows = rows;
    return true;
}

bool TiffSource::loadRgbaBand()
{
    const std::uint32_t y = m_row - m_row % m_bandHeight;
    const std::uint32_t rows = std::min<std::uint32_t>(m_bandHeight, std::uint32_t(m_desc.height) - y);
    // The buffer is resized for each band, so the last, shorter band takes only its own rows.
    const std::size_t bandBytes = std::size_t(rows) * std::size_t(m_desc.width) * 4;
    if (!m_rgbaBand.resize(bandBytes))
        return fail(IK5_ERR_TOO_LARGE, QStringLiteral("not enough memory for a TIFF strip"));
    // row_offset makes TIFFRGBAImageGet start at row y; it fills rows x width 32-bit pixels.
    m_rgba.row_offset = int(y);
    m_rgba.col_offset = 0;
    if (!TIFFRGBAImageGet(&m_rgba, reinterpret_cast<std::uint32_t *>(m_rgbaBand.data()), std::uint32_t(m_desc.width), rows))
        return fail(IK5_ERR_DECODE, QStringLiteral("damaged TIFF data"));
    m_bandFirst = y;
    m_bandRows = rows;
    return true;
}

bool TiffSource::readRow(std::uint8_t *row)
{
    // With no handle, or once every row has been read, readRow returns false without setting a
    // status.
    if (!m_tif || m_row >= std::uint32_t(m_desc.height))
        return false;
    switch (m_mode) {
    case Mode::Scanline:
        // Scanlines are read in order, one per row, into the single-line buffer.
        if (TIFFReadScanline(m_tif, m_raw.data(), m_row, 0) < 0)
            return fail(IK5_ERR_DECODE, QStringLiteral("damaged TIFF data"));
        unpack(m_raw.data(), row);
        break;
    case Mode::Tiles:
        // A band is loaded only when m_row lies outside the band held, so each tile is decoded
        // once per band.
        if ((m_row < m_bandFirst || m_row >= m_bandFirst + m_bandRows) && !loadTileBand())
            return false;
        unpack(m_raw.data() + std::size_t(m_row - m_bandFirst) * m_bandStride, row);
        break;
    case Mode::Rgba: {
        if ((m_row < m_bandFirst || m_row >= m_bandFirst + m_bandRows) && !loadRgbaBand())
            return false;
        const std::uint32_t *src = reinterpret_cast<const std::uint32_t *>(m_rgbaBand.data())
                                   + std::size_t(m_row - m_bandFirst) * std::size_t(m_desc.width);
        // TIFFGetR, TIFFGetG and TIFFGetB pick the channels out of each packed pixel; alpha is
        // dropped.
        for (int x = 0; x < m_desc.width; ++x) {
            row[x * 3] = std::uint8_t(TIFFGetR(src[x]));
            row[x * 3 + 1] = std::uint8_t(TIFFGetG(src[x]));
            row[x * 3 + 2] = std::uint8_t(TIFFGetB(src[x]));
        }
        break;
    }
    }
    // The row counter advances only on success.
    ++m_row;
    return true;
}

// One raw scanline into the row format of m_desc.
void TiffSource::unpack(const std::uint8_t *raw, std::uint8_t *out) const
{
    const int w = m_desc.width;
    const int spp = m_spp;
    // XOR with 0xFF complements an 8-bit value, turning MINISWHITE data into a grey scale where 0
    // is black.
    const std::uint8_t flip = m_invert ? 0xFF : 0x00;
    switch (m_desc.format) {
    case IK5_PIXEL_MONO1: {
        // Bits are copied as packed, with the leftmost pixel in the high bit. MINISWHITE rows are
        // complemented byte by byte.
        const std::size_t n = m_desc.rowBytes();
        if (flip)
            for (std::size_t i = 0; i < n; ++i)
                out[i] = std::uint8_t(~raw[i]);
        else
            std::memcpy(out, raw, n);
        return;
    }
    case IK5_PIXEL_GREY8:
        if (m_bps == 8) {
            if (spp == 1 && !flip)
                std::memcpy(out, raw, std::size_t(w));
            else
                for (int x = 0; x < w; ++x)
                    out[x] = raw[std::size_t(x) * spp] ^ flip;
        } else if (m_bps == 16) {
            // libtiff gives 16-bit samples in host byte order; only the high byte is kept.
            const auto *s = reinterpret_cast<const std::uint16_t *>(raw);
            for (int x = 0; x < w; ++x)
                out[x] = std::uint8_t(s[std::size_t(x) * spp] >> 8) ^ flip;
        } else {
            // Sub-byte samples are packed from the high bit down and scaled to 0..255. With 4 bits
            // and one sample, pixel 3 is at bit 12, the low half of byte 1, and value 7 becomes 7
            // x 255 / 15 = 119.
            const int max = (1 << m_bps) - 1;
            for (int x = 0; x < w; ++x) {
                const std::size_t bit = std::size_t(x) * spp * m_bps;
                const int v = (raw[bit >> 3] >> (8 - m_bps - int(bit & 7))) & max;
                out[x] = std::uint8_t(v * 255 / max) ^ flip;
            }
        }
        return;
    case IK5_PIXEL_INDEXED8:
        if (m_bps == 8) {
            std::memcpy(out, raw, std::size_t(w));
        } else {
            // Palette indices of fewer than 8 bits are unpacked the same way but not scaled.
            const int max = (1 << m_bps) - 1;
            for (int x = 0; x < w; ++x) {
                const std::size_t bit = std::size_t(x) * m_bps;
                out[x] = std::uint8_t((raw[bit >> 3] >> (8 - m_bps - int(bit & 7))) & max);
            }
        }
        return;
    case IK5_PIXEL_RGB24:
        if (m_bps == 8 && spp == 3) {
            std::memcpy(out, raw, std::size_t(w) * 3);
        } else if (m_bps == 8) {
            // With more than three 8-bit samples per pixel, the first three samples of each pixel
            // are copied.
            for (int x = 0; x < w; ++x)
                std::memcpy(out + x * 3, raw + std::size_t(x) * spp, 3);
        } else {
            // 16-bit RGB keeps the high byte of each of the first three samples.
            const auto *s = reinterpret_cast<const std::uint16_t *>(raw);
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    out[x * 3 + c] = std::uint8_t(s[std::size_t(x) * spp + c] >> 8);
        }
        return;
    }
}

} // namespace

std::unique_ptr<RowSource> openTiff(const std::string &path, int page, const ImageDesc *expect)
{
    // The process-wide handlers are installed first, so libtiff messages raised outside a file's
    // handlers are captured too.
    installQuietTiffHandlers();
    auto source = std::make_unique<TiffSource>();
    if (!source->open(path, page))
        return nullptr;
    // When expect is given, any difference in width, height, format or palette refuses the file
    // with a decode error. A matching description is accepted without comparing pixels.
    if (expect
        && (expect->width != source->desc().width || expect->height != source->desc().height
            || expect->format != source->desc().format || expect->palette != source->desc().palette)) {
        setError(IK5_ERR_DECODE, QStringLiteral("the TIFF file changed after it was loaded"));
        return nullptr;
    }
    return source;
}

} // namespace ik5
