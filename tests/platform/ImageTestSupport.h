// Helpers for the imaging kit's tests: TIFF and JPEG files generated with libtiff and libjpeg,
// independent JPEG/PNG readers to check the kit's output, and a stderr catcher.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace imgtest {

// A test picture: white with a marked rectangle over x in [w/4, w/2), y in [h/4, h/2) that is black
// (bilevel, grey) or red (colour).
struct TiffSpec {
    int width = 64;
    int height = 48;
    int bitsPerSample = 8;
    int samplesPerPixel = 1;
    int photometric = 1;   // PHOTOMETRIC_*
    int compression = 1;   // COMPRESSION_*
    int rowsPerStrip = 0;  // 0: libtiff's default
    bool tiled = false;
    bool separatePlanes = false;
    int pages = 1;
};
bool writeTiff(const std::string &path, const TiffSpec &spec);
bool inMark(int x, int y, int w, int h);

// restartRows > 0 puts a restart marker after every that many rows of blocks; fullChroma keeps
// the colour at full resolution (no 2x2 subsampling).
bool writeJpeg(const std::string &path, int width, int height, bool grey, int quality = 90, bool progressive = false,
               int restartRows = 0, bool fullChroma = false);
// The same picture as a PNG: 8-bit RGB, or bilevel (1-bit grey, black mark); Adam7 interlaced or not.
bool writePng(const std::string &path, int width, int height, bool bilevel, bool interlaced);

struct Decoded {
    int width = 0;
    int height = 0;
    int components = 0;              // 1 grey, 3 RGB
    std::vector<std::uint8_t> pixels;  // width * height * components
    std::uint8_t at(int x, int y, int c = 0) const
    {
        return pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(components) + std::size_t(c)];
    }
};
// Full decode with libjpeg; false for a broken file.
bool decodeJpeg(const std::string &path, Decoded *out);
bool decodeJpegMemory(const std::vector<std::uint8_t> &bytes, Decoded *out);
// PNG header fields and an RGB decode with libpng's simplified reader.
struct PngHeader {
    int width = 0, height = 0, bitDepth = 0, colourType = -1;
};
bool readPngHeader(const std::string &path, PngHeader *out);
bool decodePngRgb(const std::string &path, Decoded *out);

// Cuts a file to `keep` bytes.
bool truncateFile(const std::string &path, long keep);
long fileSize(const std::string &path);

// Collects what is written to the process's stderr while alive.
class StderrCatcher {
public:
    StderrCatcher();
    ~StderrCatcher();
    std::string text();  // stops catching

private:
    int m_saved = -1;
    int m_file = -1;
    std::string m_path;
    bool m_done = false;
};

} // namespace imgtest
