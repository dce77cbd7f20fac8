/*
 * Writes test pictures with libtiff, libjpeg and libpng, and decodes JPEG and PNG files with the
 * same libraries to check what the kit produced. Every picture is white with a mark over the
 * rectangle that inMark selects. fillRow turns one picture row into a TIFF's sample layout and bit
 * depth, and writeTiff feeds it per strip row, per plane or per tile row. libjpeg errors jump
 * through JpegErr's jmp_buf, so a failure returns false instead of ending the process.
 * StderrCatcher sends file descriptor 2 into a temporary file from construction until the first
 * call to text(), which restores it and returns what was caught.
 */
#include "ImageTestSupport.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

namespace imgtest {

// Half-open rectangle: for w=64, h=48 the mark covers x in [16,32) and y in [12,24).
bool inMark(int x, int y, int w, int h) { return x >= w / 4 && x < w / 2 && y >= h / 4 && y < h / 2; }

namespace {

// One row of the test picture in the file's sample layout (contiguous samples).
void fillRow(const TiffSpec &s, int y, std::vector<std::uint8_t> &row, int onlySample = -1)
{
    // The row must start zeroed because the sub-byte branch ORs bits into it and would otherwise
    // keep the previous row's bits.
    std::fill(row.begin(), row.end(), 0);
    // With onlySample set (separate planes), each pixel has one sample, and onlySample picks which
    // channel's value it gets.
    const int spp = onlySample >= 0 ? 1 : s.samplesPerPixel;
    for (int x = 0; x < s.width; ++x) {
        const bool mark = inMark(x, y, s.width, s.height);
        for (int c = 0; c < spp; ++c) {
            const int sample = onlySample >= 0 ? onlySample : c;
            int v = 0;  // value with full-scale 255
            switch (s.photometric) {
            case PHOTOMETRIC_MINISWHITE:
                v = mark ? 255 : 0;
                break;
            case PHOTOMETRIC_MINISBLACK:
                v = mark ? 0 : 255;
                break;
            case PHOTOMETRIC_PALETTE:
                v = mark ? 1 : 0;
                break;
            case PHOTOMETRIC_SEPARATED:  // CMYK: red is M + Y
                // CMYK samples are C=0, M=1, Y=2, K=3, so the mark gets full magenta and yellow,
                // and everything else is 0 ink, i.e. white.
                v = mark && (sample == 1 || sample == 2) ? 255 : 0;
                break;
            default:  // RGB
                // RGB: red keeps 255 everywhere and green and blue drop to 0 in the mark.
                v = !mark || sample == 0 ? 255 : 0;
                break;
            }
            const std::size_t index = std::size_t(x) * spp + c;
            if (s.bitsPerSample == 8) {
                row[index] = std::uint8_t(v);
            } else if (s.bitsPerSample == 16) {
                // Scales to 16 bits: 255 * 257 = 65535.
                reinterpret_cast<std::uint16_t *>(row.data())[index] = std::uint16_t(v * 257);
            } else {
                const int max = (1 << s.bitsPerSample) - 1;
                // Palette values are colour-map indices (0 or 1) and are not scaled; others scale
                // to the depth, e.g. 4 bits: max 15, so 255 becomes 15.
                const int q = s.photometric == PHOTOMETRIC_PALETTE ? v : v * max / 255;
                const std::size_t bit = index * std::size_t(s.bitsPerSample);
                // Packs MSB first: with 1 bit per sample and index 10, bit 10 lies in byte 1 with
                // shift 8 - 1 - 2 = 5.
                row[bit / 8] |= std::uint8_t(q << (8 - s.bitsPerSample - int(bit % 8)));
            }
        }
    }
}

} // namespace

bool writeTiff(const std::string &path, const TiffSpec &s)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    bool ok = true;
    // Each page gets its full tag set, and TIFFWriteDirectory closes it before the next page
    // starts.
    for (int page = 0; page < s.pages && ok; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bitsPerSample);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samplesPerPixel);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        // Three-sample JPEG TIFFs are stored as YCbCr with JPEGCOLORMODE_RGB so libtiff accepts
        // RGB rows and converts them; s.photometric is ignored here.
        if (s.compression == COMPRESSION_JPEG && s.samplesPerPixel == 3) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
        }
        if (s.compression == COMPRESSION_JPEG)
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        if (s.photometric == PHOTOMETRIC_SEPARATED)
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        // 256 entries per channel cover a colour map for any depth up to 8 bits; unused entries
        // stay black.
        std::vector<std::uint16_t> r(256, 0), g(256, 0), b(256, 0);
        if (s.photometric == PHOTOMETRIC_PALETTE) {
            r[0] = g[0] = b[0] = 65535;  // 0 white, 1 red
            r[1] = 65535;
            TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        }
        // Page tags are written only for multi-page files, so single-page files carry no page
        // number.
        if (s.pages > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, s.pages);
        }
        const int spp = s.separatePlanes ? 1 : s.samplesPerPixel;
        // Bits per row rounded up to whole bytes, e.g. width 64 at 1 bit is 8 bytes; with separate
        // planes one sample per pixel counts.
        const std::size_t rowBytes = (std::size_t(s.width) * spp * s.bitsPerSample + 7) / 8;
        std::vector<std::uint8_t> row(rowBytes + 8);
        // Tiles are 16x16; parts of edge tiles beyond the picture stay zero because the tile is
        // cleared first.
        if (s.tiled) {
            const int tw = 16, th = 16;
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
            std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize(tif)));
            const std::size_t tileRow = std::size_t(TIFFTileRowSize(tif));
            for (int ty = 0; ty < s.height && ok; ty += th)
                for (int tx = 0; tx < s.width && ok; tx += tw) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = ty; y < ty + th && y < s.height; ++y) {
                        fillRow(s, y, row);
                        // Byte offset of the tile's first column in a picture row, e.g. tx=16, 3
                        // samples, 8 bits gives 48; since tx is a multiple of 16, it is whole at
                        // any bit depth.
                        const std::size_t start = std::size_t(tx) * spp * s.bitsPerSample / 8;
                        // Clips the copy to what the row still holds, so an edge tile copies fewer
                        // bytes than tileRow.
                        const std::size_t n = std::min(tileRow, rowBytes > start ? rowBytes - start : 0);
                        std::memcpy(tile.data() + std::size_t(y - ty) * tileRow, row.data() + start, n);
                    }
                    ok = TIFFWriteTile(tif, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, 0) >= 0;
                }
        } else {
            // rowsPerStrip 0 lets libtiff choose the strip height.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                         s.rowsPerStrip > 0 ? std::uint32_t(s.rowsPerStrip) : TIFFDefaultStripSize(tif, 0));
            // Separate planes write the whole picture once per sample, giving the plane index as
            // the scanline's sample.
            const int planes = s.separatePlanes ? s.samplesPerPixel : 1;
            for (int plane = 0; plane < planes && ok; ++plane)
                for (int y = 0; y < s.height && ok; ++y) {
                    fillRow(s, y, row, s.separatePlanes ? plane : -1);
                    ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), std::uint16_t(plane)) >= 0;
                }
        }
        // The directory is written only if every row or tile succeeded.
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

namespace {

// pub must stay the first member so the cinfo->err pointer libjpeg holds can be cast back to the
// JpegErr.
struct JpegErr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Replaces libjpeg's default error exit with a jump back to the setjmp of the function in
// progress.
void jpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErr *>(cinfo->err)->jump, 1); }
// Silences messages; warnings are still counted in num_warnings.
void jpegSilent(j_common_ptr, int) {}

} // namespace

bool writeJpeg(const std::string &path, int width, int height, bool grey, int quality, bool progressive,
               int restartRows, bool fullChroma)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct cinfo{};
    JpegErr err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    const int comps = grey ? 1 : 3;
    std::vector<std::uint8_t> row(std::size_t(width) * comps);
    // Set before any libjpeg call that can fail; an error lands here, and the struct is destroyed
    // and the file closed.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::fclose(f);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = comps;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    // Counted in rows of MCUs; 0 leaves restart markers off.
    cinfo.restart_in_rows = restartRows;
    if (fullChroma && !grey)
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < comps; ++c)
                row[std::size_t(x) * comps + c] = !inMark(x, y, width, height) ? 255 : (!grey && c == 0 ? 255 : 0);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
    return true;
}

bool writePng(const std::string &path, int width, int height, bool bilevel, bool interlaced)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const std::size_t rowBytes = bilevel ? (std::size_t(width) + 7) / 8 : std::size_t(width) * 3;
    std::vector<std::uint8_t> row(rowBytes);
    bool ok = png && info;
    // libpng errors jump back here; ok turns false and cleanup below still runs.
    if (ok && setjmp(png_jmpbuf(png))) {
        ok = false;
    } else if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bilevel ? 1 : 8,
                     bilevel ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                     interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // libpng picks each pass's pixels from whole rows given once per pass.
        const int passes = png_set_interlace_handling(png);
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < height; ++y) {
                std::fill(row.begin(), row.end(), 0);
                for (int x = 0; x < width; ++x) {
                    const bool mark = inMark(x, y, width, height);
                    if (bilevel) {
                        if (!mark)
                            row[std::size_t(x) / 8] |= std::uint8_t(0x80 >> (x % 8));
                    } else {
                        row[std::size_t(x) * 3] = 255;
                        row[std::size_t(x) * 3 + 1] = row[std::size_t(x) * 3 + 2] = mark ? 0 : 255;
                    }
                }
                png_write_row(png, row.data());
            }
        png_write_end(png, nullptr);
    }
    if (png)
        png_destroy_write_struct(&png, info ? &info : nullptr);
    // A failing close also counts as failure.
    return std::fclose(f) == 0 && ok;
}

namespace {

bool decodeWith(jpeg_decompress_struct &cinfo, JpegErr &err, Decoded *out)
{
    // The setjmp has to be in this frame, which makes the decoding calls, so an error_exit jump
    // returns false here.
    if (setjmp(err.jump))
        return false;
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    out->width = int(cinfo.output_width);
    out->height = int(cinfo.output_height);
    out->components = cinfo.output_components;
    out->pixels.assign(std::size_t(out->width) * out->height * out->components, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Points at the output row libjpeg will fill next.
        JSAMPROW p = out->pixels.data() + std::size_t(cinfo.output_scanline) * out->width * out->components;
        jpeg_read_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // A decode that needed warnings, such as one of a truncated file, counts as broken.
    return err.pub.num_warnings == 0;
}

// Reads from file when it is non-null, otherwise from bytes.
bool decodeJpegSource(std::FILE *file, const std::vector<std::uint8_t> *bytes, Decoded *out)
{
    jpeg_decompress_struct cinfo{};
    JpegErr err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.emit_message = jpegSilent;
    jpeg_create_decompress(&cinfo);
    if (file)
        jpeg_stdio_src(&cinfo, file);
    else
        jpeg_mem_src(&cinfo, bytes->data(), static_cast<unsigned long>(bytes->size()));
    const bool ok = decodeWith(cinfo, err, out);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

} // namespace

bool decodeJpeg(const std::string &path, Decoded *out)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    const bool ok = decodeJpegSource(f, nullptr, out);
    std::fclose(f);
    return ok;
}

bool decodeJpegMemory(const std::vector<std::uint8_t> &bytes, Decoded *out)
{
    // An empty buffer is rejected before libjpeg sees it.
    return !bytes.empty() && decodeJpegSource(nullptr, &bytes, out);
}

bool readPngHeader(const std::string &path, PngHeader *out)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::uint8_t head[26];
    // Needs the 8-byte signature, the chunk length and "IHDR" at offset 12; the signature bytes
    // themselves are not compared.
    const bool ok = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head + 12, "IHDR", 4) == 0;
    std::fclose(f);
    if (!ok)
        return false;
    // PNG integers are big-endian; width sits at 16, height at 20, then bit depth and colour type
    // at 24 and 25.
    auto be32 = [&](int i) { return int(head[i]) << 24 | int(head[i + 1]) << 16 | int(head[i + 2]) << 8 | head[i + 3]; };
    out->width = be32(16);
    out->height = be32(20);
    out->bitDepth = head[24];
    out->colourType = head[25];
    return true;
}

bool decodePngRgb(const std::string &path, Decoded *out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Set after the header is read so finish_read converts any PNG to 8-bit RGB.
    image.format = PNG_FORMAT_RGB;
    out->width = int(image.width);
    out->height = int(image.height);
    out->components = 3;
    out->pixels.assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 means tightly packed rows.
    const bool ok = png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool truncateFile(const std::string &path, long keep) { return ::truncate(path.c_str(), keep) == 0; }

long fileSize(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    // Size is taken as the end offset; an unopenable file gives -1.
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

StderrCatcher::StderrCatcher()
{
    // mkstemp fills in the Xs and opens the file.
    char name[] = "/tmp/korvel-stderr-XXXXXX";
    m_file = ::mkstemp(name);
    m_path = name;
    // Pending stdio output is flushed first so it reaches the real stderr, not the file.
    std::fflush(stderr);
    // Keeps the original stderr so text() can put it back.
    m_saved = ::dup(2);
    ::dup2(m_file, 2);
}

// Restores stderr and deletes the file even when text() was never called.
StderrCatcher::~StderrCatcher() { text(); }

std::string StderrCatcher::text()
{
    // The restore happens once; the file is unlinked on the first call, so later calls return an
    // empty string.
    if (!m_done) {
        m_done = true;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        ::close(m_file);
    }
    std::string result;
    if (std::FILE *f = std::fopen(m_path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            result.append(buffer, n);
        std::fclose(f);
    }
    ::unlink(m_path.c_str());
    return result;
}

} // namespace imgtest
