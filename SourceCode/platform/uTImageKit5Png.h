// uTImageKit5Png: PNG reading and writing for the imaging kit with libpng, a row at a time, with
// libpng's errors and warnings captured.
#pragma once

#include "uTImageKit5Rows.h"

#include <cstdint>
#include <memory>

namespace ik5 {

// Opens a PNG file: 1-bit grey as MONO1, other grey as GREY8, palette as INDEXED8, colour as RGB24
// (alpha and 16-bit precision dropped). Interlaced files are decoded whole when opened. Null on
// failure (error status set).
std::unique_ptr<RowSource> openPng(const char *path);

// Opens a PNG file for a thumbnail of fitWidth x fitHeight: an interlaced file whose first pass
// (every eighth pixel of every eighth row) covers the thumbnail gives the rows of that pass alone,
// read with one row of memory; one that must be decoded whole is refused (IK5_ERR_TOO_LARGE) when
// it would take more than workLimit bytes.
std::unique_ptr<RowSource> openPngThumbnail(const char *path, int fitWidth, int fitHeight, std::uint64_t workLimit);

// Reads only the header. False when it is no readable PNG.
bool pngHeader(const char *path, int *width, int *height, int *bitsPerPixel);

// Encodes the rows of `source`: MONO1 as 1-bit grey, GREY8 as 8-bit grey, INDEXED8 with its
// palette, RGB24 as 8-bit RGB.
bool encodePng(RowSource &source, ByteSink &sink);

} // namespace ik5
