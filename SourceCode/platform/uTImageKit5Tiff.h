// uTImageKit5Tiff: reading TIFF pages for the imaging kit with libtiff, a row at a time
// (scanlines from strips, bands of tiles), with libtiff's messages captured.
#pragma once

#include "uTImageKit5Rows.h"

#include <memory>
#include <string>

namespace ik5 {

// Opens page `page` of a TIFF file and checks it: a supported layout, within the pixel limit and
// every strip or tile inside the file. Null on failure (error status set). When `expect` is given
// the page must still have that size and format.
std::unique_ptr<RowSource> openTiff(const std::string &path, int page, const ImageDesc *expect = nullptr);

} // namespace ik5
