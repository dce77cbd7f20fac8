// ImageGen: large test pictures for the imaging benchmarks, written row by row with libjpeg and
// libtiff: a photo-like JPEG and a bilevel drawing scan compressed with CCITT G4.
#pragma once

#include <string>

namespace bench {

// A photo-like JFIF JPEG (smooth shading, shapes and grain), quality 90, 2x2 chroma subsampling.
bool generatePhotoJpeg(const std::string &path, int width, int height);
// The same picture as an LZW-compressed RGB TIFF.
bool generatePhotoTiff(const std::string &path, int width, int height);
// A bilevel drawing scan (frame, grid, lines, text blocks) as a G4 TIFF with `rowsPerStrip` rows per
// strip (0: one strip).
bool generateScanTiff(const std::string &path, int width, int height, int rowsPerStrip = 0);

} // namespace bench
