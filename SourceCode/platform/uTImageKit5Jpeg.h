// uTImageKit5Jpeg: JPEG decoding (with libjpeg-turbo's own 1/2, 1/4, 1/8 scaling) and encoding
// for the imaging kit, a row at a time, with libjpeg's errors and warnings captured.
#pragma once

#include "uTImageKit5Rows.h"

#include <cstdint>
#include <memory>

namespace ik5 {

// Opens a JPEG file and starts decoding it at 1/scaleDenom (1, 2, 4 or 8). Rows are GREY8 for grey
// files and RGB24 otherwise; with keepYcc, colour rows stay YCbCr (for re-encoding without two
// colour conversions; *isYcc tells whether they did). A file that ends before its last row makes
// readRow fail. Null on failure (error status set).
std::unique_ptr<RowSource> openJpeg(const char *path, int scaleDenom, bool keepYcc = false, bool *isYcc = nullptr);

// Opens a JPEG for a thumbnail at 1/scaleDenom: a progressive file at 1/8 keeps only its DC values
// and passes over its AC scans; a picture whose decoding would hold more than workLimit bytes is
// refused (IK5_ERR_TOO_LARGE) before anything is decoded.
std::unique_ptr<RowSource> openJpegThumbnail(const char *path, int scaleDenom, std::uint64_t workLimit);

// Reads only the header: size and components. False when it is no readable JPEG.
bool jpegHeader(const char *path, int *width, int *height, int *components);

// Encodes the GREY8 or RGB24 rows of `source` (YCbCr triples when inputYcc) as baseline JPEG.
bool encodeJpeg(RowSource &source, ByteSink &sink, int quality, int sampling, bool inputYcc = false);

} // namespace ik5
