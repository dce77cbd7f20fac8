// ImageGen: large test pictures for the imaging benchmarks, written row by row with libjpeg,
// libpng and libtiff: a photo-like JPEG (baseline or progressive), an interlaced PNG and a bilevel
// drawing scan compressed with CCITT G4.
#pragma once

#include <string>

namespace bench {

// A photo-like JFIF JPEG (smooth shading, shapes and grain), quality 90, 2x2 chroma subsampling.
bool generatePhotoJpeg(const std::string &path, int width, int height);
// The photo without grain as a progressive JPEG (quality 92, 2x2 chroma subsampling): a large
// picture in a small file, as digital cameras and editors save them.
bool generateProgressiveJpeg(const std::string &path, int width, int height);
// An Adam7-interlaced 8-bit RGB PNG of smooth shading, written a row at a time.
bool generateInterlacedPng(const std::string &path, int width, int height);
// The same picture as an LZW-compressed RGB TIFF.
bool generatePhotoTiff(const std::string &path, int width, int height);
// A bilevel drawing scan (frame, grid, lines, text blocks) as a G4 TIFF with `rowsPerStrip` rows per
// strip (0: one strip).
bool generateScanTiff(const std::string &path, int width, int height, int rowsPerStrip = 0);

} // namespace bench
