/*
 * Writes synthetic benchmark pictures row by row, so the code itself holds only one row at a time
 * (the PNG also keeps one precomputed row of shading). photoRow builds a shaded RGB row that both
 * the JPEG writer and the LZW TIFF writer use. blackAt decides each pixel of the bilevel scan.
 * hash gives both of them grain, dust and glyphs from pixel coordinates, so every run writes the
 * same picture for the same size. Each generator opens its file, sets the codec's header fields
 * before the first row, writes rows top to bottom and returns false on failure.
 */
#include "ImageGen.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace bench {

namespace {

// Mixes two 32-bit values with multiplies and xor-shifts; unsigned arithmetic wraps modulo 2^32,
// so the same pair always gives the same result, and callers reduce it modulo small numbers for
// repeatable noise.
std::uint32_t hash(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Saturates to 0..255, e.g. 300 gives 255 and -5 gives 0, so grain and disc highlights never wrap
// around.
std::uint8_t clamp(int v) { return std::uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One row of the photo: sky-to-ground shading, a few soft discs and grain.
void photoRow(int y, int width, int height, std::vector<std::uint8_t> &row, bool grainy = true)
{
    // Coordinates are normalised to 0..1 so the picture looks alike at any size; at y=0 blue
    // starts near 200+20*cos(0)=220 and falls towards the bottom while red rises.
    const double fy = double(y) / height;
    for (int x = 0; x < width; ++x) {
        const double fx = double(x) / width;
        double r = 90 + 120 * fy + 30 * std::sin(fx * 9.0);
        double g = 130 + 60 * std::sin(fx * 3.0 + fy * 4.0);
        double b = 200 - 140 * fy + 20 * std::cos(fy * 11.0);
        for (int k = 0; k < 5; ++k) {
            // Disc centres run across at fx 0.15, 0.32, 0.49, 0.66 and 0.83, with radii from 0.05
            // to 0.13 of the height; dx is scaled by width/height so the discs stay round in
            // pixels.
            const double cx = 0.15 + 0.17 * k, cy = 0.3 + 0.1 * (k % 3), rad = 0.05 + 0.02 * k;
            const double dx = (fx - cx) * width / height, dy = fy - cy;
            const double d = std::sqrt(dx * dx + dy * dy);
            // The effect fades linearly from full at the centre (t=1) to none at the rim; odd k
            // add red, even k add blue, and every disc takes away green.
            if (d < rad) {
                const double t = 1.0 - d / rad;
                r += 80 * t * (k % 2);
                g -= 60 * t;
                b += 50 * t * ((k + 1) % 2);
            }
        }
        // Grain is -12..12 from hash modulo 25, and the same offset goes to all three channels so
        // it reads as brightness noise.
        const int grain = grainy ? int(hash(std::uint32_t(x), std::uint32_t(y)) % 25) - 12 : 0;
        row[std::size_t(x) * 3] = clamp(int(r) + grain);
        row[std::size_t(x) * 3 + 1] = clamp(int(g) + grain);
        row[std::size_t(x) * 3 + 2] = clamp(int(b) + grain);
    }
}

bool blackAt(int x, int y, int width, int height)
{
    // The frame is 12 pixels thick at a margin of width/40; with width 4000 the margin is 100 and
    // the left bar covers x 100..111.
    const int margin = width / 40;
    // Frame.
    if ((x >= margin && x < margin + 12 && y >= margin && y < height - margin)
        || (x >= width - margin - 12 && x < width - margin && y >= margin && y < height - margin)
        || (y >= margin && y < margin + 12 && x >= margin && x < width - margin)
        || (y >= height - margin - 12 && y < height - margin && x >= margin && x < width - margin))
        return true;
    // Everything outside the frame's inner edge is white, so dust, grid, strokes and text fall
    // only inside it.
    if (x < margin + 12 || x >= width - margin - 12 || y < margin + 12 || y >= height - margin - 12)
        return false;
    // Scanner dust.
    if (hash(std::uint32_t(x), std::uint32_t(y) ^ 0x5A5A5A5Au) % 3000 == 0)
        return true;
    // Grid of thin lines.
    if (x % 600 < 3 || y % 600 < 3)
        return true;
    // Diagonal strokes.
    if (std::abs((x - y) % 1500) < 2 || std::abs((x + y) % 2100) < 2)
        return true;
    // Text blocks: lines of 5x7 glyphs scaled by 4 in the lower right area of each grid cell.
    const int cx = x % 600, cy = y % 600;
    // Text occupies cx 41..559 and cy 361..579 of each 600-pixel grid cell; lines are 44 pixels
    // apart and glyphs 24, and each glyph box is 20x28, a 5x7 dot matrix at 4 pixels per dot.
    if (cx > 40 && cx < 560 && cy > 360 && cy < 580) {
        const int line = (cy - 360) / 44, inLine = (cy - 360) % 44;
        // For cx=100: glyph (100-40)/24=2 and inGlyph 12, which is dot column 12/4=3.
        const int glyph = (cx - 40) / 24, inGlyph = (cx - 40) % 24;
        if (inLine < 28 && inGlyph < 20) {
            // The code depends on the grid cell, the glyph index and the line, so neighbouring
            // cells show different text while every run shows the same.
            const std::uint32_t code = hash(std::uint32_t(x / 600 * 97 + glyph), std::uint32_t(y / 600 * 31 + line));
            if (code % 7 == 0)
                return false;  // a space
            const int gx = inGlyph / 4, gy = inLine / 4;
            // code%64 picks one of 64 dot patterns; each dot is black when the hash's low two bits
            // are zero, about one dot in four.
            return (hash(code % 64, std::uint32_t(gy * 5 + gx)) & 3) == 0;
        }
    }
    return false;
}

// The photo as a JPEG of the given quality; a progressive one is written without grain.
bool writePhotoJpeg(const std::string &path, int width, int height, int quality, bool progressive)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // The standard error manager's error_exit ends the process on a fatal libjpeg error, so there
    // is no failure return between here and finishing.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    // Components and colour space have to be set before jpeg_set_defaults, which derives the JPEG
    // colour space and sampling from in_color_space.
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // jpeg_simple_progression replaces the single default scan with a progressive scan script and
    // must come after jpeg_set_defaults.
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        photoRow(y, width, height, row, !progressive);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // fclose's result is returned because buffered output may fail only when it is flushed.
    return std::fclose(f) == 0;
}

} // namespace

bool generatePhotoJpeg(const std::string &path, int width, int height)
{
    return writePhotoJpeg(path, width, height, 90, false);
}

bool generateProgressiveJpeg(const std::string &path, int width, int height)
{
    return writePhotoJpeg(path, width, height, 92, true);
}

bool generateInterlacedPng(const std::string &path, int width, int height)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // On a libpng error the library jumps back to this setjmp, which then returns nonzero and
    // takes the cleanup branch; failed creation of either structure takes the same branch.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Shading made of a column part and a row part, cheap enough for pictures of 16000 x 16000.
    std::vector<std::uint8_t> across(std::size_t(width) * 3);
    for (int x = 0; x < width; ++x) {
        const double fx = double(x) / width;
        across[std::size_t(x) * 3] = clamp(int(60 + 80 * fx));
        across[std::size_t(x) * 3 + 1] = clamp(int(90 + 40 * std::sin(fx * 6.0)));
        across[std::size_t(x) * 3 + 2] = clamp(int(150 - 60 * fx));
    }
    std::vector<std::uint8_t> row(across.size());
    // With Adam7 libpng reports 7 passes and expects every row in each pass, taking from each row
    // only the pixels that pass needs, so height rows are sent seven times.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) {
            // down is 0..99 and is added to every channel; the largest sum is blue at the left,
            // 150+99=249, so the conversion to uint8_t never wraps.
            const int down = int(100.0 * y / height);
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = std::uint8_t(across[i] + down);
            png_write_row(png, row.data());
        }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

bool generatePhotoTiff(const std::string &path, int width, int height)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    bool ok = true;
    // Scanlines go in strictly in order, as libtiff requires for compressed images, and the loop
    // stops at the first failed write; TIFFClose still runs to flush and free the handle.
    for (int y = 0; y < height && ok; ++y) {
        photoRow(y, width, height, row);
        ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

bool generateScanTiff(const std::string &path, int width, int height, int rowsPerStrip)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // MINISWHITE makes a set bit black, matching the bits set from blackAt.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // A non-positive rowsPerStrip puts the whole picture in one strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip > 0 ? rowsPerStrip : height);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 400.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 400.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // One bit per pixel, rounded up to whole bytes: width 10 takes 2 bytes.
    std::vector<std::uint8_t> row((std::size_t(width) + 7) / 8);
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        std::fill(row.begin(), row.end(), 0);
        // Pixel x goes to byte x/8 at bit 7-(x%8), most significant bit first; x=9 sets 0x40 in
        // byte 1.
        for (int x = 0; x < width; ++x)
            if (blackAt(x, y, width, height))
                row[std::size_t(x) >> 3] |= std::uint8_t(0x80 >> (x & 7));
        ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

} // namespace bench
