// uTImageKit5: the imaging kit. Recognises picture files, loads TIFF, JPEG and PNG images and
// saves them as JPEG or PNG, over libtiff, libjpeg-turbo and libpng, for files from outside.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Loading the kit
//
// LoadImagingLibraries and FreeImagingLibraries keep a reference count; every call of one is
// balanced by a call of the other and both may run any number of times. While the count is 0
// every operation below except IK5FreeMemory, the settings and the error status fails with its
// null result (error status IK5_ERR_NOT_LOADED), as an unloaded kit would.
void LoadImagingLibraries();
void FreeImagingLibraries();
// The current reference count.
int ImagingLibrariesLoadCount();

// ---------------------------------------------------------------------------------------------
// Settings and error status

// Images with more pixels (width x height, as stored in the file) are refused with the null
// result. Default 2^30. Safe to change from any thread.
void IK5SetPixelLimit(std::uint64_t pixels);
std::uint64_t IK5GetPixelLimit();

// The memory a thumbnail's decoding may hold besides the thumbnail itself: a picture that cannot
// be reduced while it is read (a progressive JPEG at 1/2 or 1/4, a JPEG of several sequential
// scans, an interlaced PNG too small for its first pass) and would need more is refused with
// IK5_ERR_TOO_LARGE before anything is decoded. Default 64 MB. Safe to change from any thread.
void IK5SetThumbnailWorkLimit(std::uint64_t bytes);
std::uint64_t IK5GetThumbnailWorkLimit();

enum IK5ErrorCode : int {
    IK5_ERR_NONE = 0,
    IK5_ERR_NOT_LOADED = 1,   // the kit is not loaded
    IK5_ERR_ARGUMENT = 2,     // null handle, bad path or bad argument
    IK5_ERR_OPEN = 3,         // the file cannot be opened or is not of the expected kind
    IK5_ERR_UNSUPPORTED = 4,  // a kind of image the kit does not read
    IK5_ERR_TOO_LARGE = 5,    // more pixels than the pixel limit
    IK5_ERR_DECODE = 6,       // damaged or truncated image data
    IK5_ERR_WRITE = 7,        // the target could not be written
};
// Status and captured library message of the calling thread's last operation (the libraries'
// errors and warnings never reach stderr; they end up here).
int IK5GetErrorStatus();
QString IK5GetErrorText();

// ---------------------------------------------------------------------------------------------
// File types
//
// The file-type code is decided from the file's content, never from its name:
//
//   code  file                                  who loads it
//   ----  ------------------------------------  ---------------------------------------
//     0   no picture (unknown, text, empty,     nobody
//         missing or unreadable file)
//     1   BMP (Windows information header)      the platform picture class (QImage)
//     2   BMP (OS/2 core header)                the platform picture class (QImage)
//     3   GIF                                   the platform picture class (QImage)
//     4   JPEG with JFIF header                 the platform JPEG reader (scaled decoding)
//     5   JPEG with Exif header                 the platform JPEG reader (scaled decoding)
//     6   JPEG, other                           the platform JPEG reader (scaled decoding)
//    10   TIFF                                  IK5FileLoad / IK5TiffFileLoad
//    11   BigTIFF                               IK5FileLoad / IK5TiffFileLoad
//    12   PNG                                   IK5FileLoad
//
// Codes 7 to 9 and 13 to 19 are not used and, like every other code, mean "no picture".
enum IK5FileTypeCode : std::int16_t {
    IK5_FILE_NONE = 0,
    IK5_FILE_BMP = 1,
    IK5_FILE_BMP_OS2 = 2,
    IK5_FILE_GIF = 3,
    IK5_FILE_JPEG_JFIF = 4,
    IK5_FILE_JPEG_EXIF = 5,
    IK5_FILE_JPEG = 6,
    IK5_FILE_TIFF = 10,
    IK5_FILE_BIGTIFF = 11,
    IK5_FILE_PNG = 12,
};

// The 1,064-byte information block that IK5FileType fills. The type code is the signed 16-bit
// value at byte offset 28. Width, height and bits per pixel are filled when the header gives
// them (0 otherwise).
struct IK5FileInfo {
    std::int32_t width;         // offset 0
    std::int32_t height;        // offset 4
    std::int32_t bitsPerPixel;  // offset 8
    std::int32_t reserved0;     // offset 12
    std::int64_t fileSize;      // offset 16
    std::int32_t reserved1;     // offset 24
    std::int16_t fileType;      // offset 28: an IK5FileTypeCode
    std::int16_t reserved2;     // offset 30
    std::uint8_t reserved[1032];
};
static_assert(sizeof(IK5FileInfo) == 1064, "the information block is 1,064 bytes");
static_assert(offsetof(IK5FileInfo, fileType) == 28, "the type code sits at byte offset 28");

// Fills *info (cleared first) for the file; returns the type code as well. Paths are file-system
// encoded (UTF-8), as QFile::encodeName gives them. The second argument is unused (0).
int IK5FileType(const char *path, int reserved, IK5FileInfo *info);

// ---------------------------------------------------------------------------------------------
// Images
//
// An image handle holds one picture. Loaded TIFF pages are read lazily: loading checks the
// header, the size limit and that every strip lies inside the file; the pixels are decoded
// strip by strip when the image is saved or its pixels are asked for. Handles are freed with
// IK5FreeMemory; one handle is used by one thread at a time, different handles are independent.
struct IK5Image;
using IK5Handle = IK5Image *;  // nullptr is the failure result

// Pixel formats of a handle: rows top-down, 4-byte aligned stride.
enum IK5PixelFormat : int {
    IK5_PIXEL_MONO1 = 1,     // 1 bit per pixel, most significant bit first, 0 = black, 1 = white
    IK5_PIXEL_GREY8 = 8,     // 8-bit grey, 0 = black
    IK5_PIXEL_INDEXED8 = 9,  // 8-bit index into the palette (0xRRGGBB entries)
    IK5_PIXEL_RGB24 = 24,    // R, G, B bytes
};

struct IK5ImageData {
    int width = 0;
    int height = 0;
    IK5PixelFormat format = IK5_PIXEL_GREY8;
    int stride = 0;                      // bytes per row
    const std::uint8_t *bits = nullptr;  // height * stride bytes
    const std::uint32_t *palette = nullptr;
    int paletteSize = 0;
};

struct IK5Rect {
    std::int32_t left, top, right, bottom;
};

// The arguments named "reserved" and "options" are unused; the call sites pass 0 and pointers to
// an empty text or a zero.

// Loads page `page` (0 = first) of a TIFF, PNG or JPEG file. 0 on failure.
IK5Handle IK5FileLoad(const char *path, int page = 0, int reserved = 0, const void *options1 = nullptr,
                      const void *options2 = nullptr, const void *options3 = nullptr);
// Loads page `page` of a TIFF file. 0 on failure (not a TIFF, truncated, too large, unsupported).
IK5Handle IK5TiffFileLoad(const char *path, int page = 0, int reserved = 0, const void *options1 = nullptr,
                          const void *options2 = nullptr, const void *options3 = nullptr);
// Decodes a JPEG at 1/scaleDenom (1, 2, 4 or 8) of its size with the decoder's own scaling.
IK5Handle IK5JpegFileLoad(const char *path, int scaleDenom = 1);
// Loads a PNG file.
IK5Handle IK5PngFileLoad(const char *path);

// A thumbnail of page 0 of a TIFF, PNG or JPEG file: the picture fitted into maxWidth x
// maxHeight (aspect kept, never enlarged), averaged down while the rows are read, so that only the
// thumbnail, a row and a strip of the file are held whatever size the file declares. JPEG files
// are decoded at the smallest of the decoder's scales that still covers the thumbnail (a
// progressive one at 1/8 from its DC values alone); an interlaced PNG whose first pass (every
// eighth pixel of every eighth row) covers the thumbnail is read from that pass alone. Pictures
// that would cost more than the thumbnail work limit fail with IK5_ERR_TOO_LARGE. Damaged JPEG
// data inside the file shows as a damaged band; data that ends early fails. 8-bit grey for
// bilevel, grey and grey-palette pictures, RGB otherwise; 0 on failure.
IK5Handle IK5FileLoadThumbnail(const char *path, int maxWidth, int maxHeight);

// Colour conversion. Mode 80 ("for JPEG") gives 8-bit grey for bilevel, grey and grey-palette
// images and RGB otherwise; the other arguments are unused. The source handle stays valid and
// independent. No pixels are decoded here: the new handle converts row by row when read.
IK5Handle IK5ConvertColor(IK5Handle image, int mode, int reserved1 = 0, int reserved2 = -1, int reserved3 = 0,
                          int reserved4 = 0, const void *options1 = nullptr, const void *options2 = nullptr,
                          const void *options3 = nullptr);
enum : int { IK5_CONVERT_FOR_JPEG = 80 };

// Saves as baseline JPEG, row by row. `quality` 1..100; `sampling` 1 = no chroma subsampling,
// 2 = 2x2 chroma subsampling (colour images only); bilevel and palette images are converted as by
// mode 80. The file is written under a temporary name in the target's folder and renamed when
// complete, so a reader never sees half a file; on failure the target is left as it was. True on
// success.
bool IK5JpegFileSave(const char *path, IK5Handle image, int baseline = 1, int quality = 100, int sampling = 2,
                     const void *options1 = nullptr, int reserved = 0, const void *options2 = nullptr,
                     const void *options3 = nullptr, const void *options4 = nullptr);
// Saves as PNG, row by row, written like IK5JpegFileSave: bilevel stays 1-bit, grey 8-bit, palette
// images keep their palette, colour is 8-bit RGB. True on success.
bool IK5PngFileSave(const char *path, IK5Handle image, int reserved1 = 0, int reserved2 = 0, int reserved3 = 0,
                    int reserved4 = 0, int reserved5 = 0, const void *options1 = nullptr, int reserved6 = 0,
                    const void *options2 = nullptr, const void *options3 = nullptr,
                    const void *options4 = nullptr);

// The server's scaled JPEG: decodes `path` at 1/scaleDenom (1, 2, 4, 8) with the decoder's own
// scaling and encodes the rows again as they come (never a full-size buffer), into *out or into
// the file `target` (temporary name, then renamed). False (and *out empty) on failure.
bool IK5JpegScaleToMemory(const char *path, int scaleDenom, int quality, QByteArray *out);
bool IK5JpegScaleToFile(const char *path, const char *target, int scaleDenom, int quality);

// A new image of the given size and format with zeroed pixels (a palette of `paletteSize` black
// entries for INDEXED8), for pictures the program makes itself; 0 on bad arguments.
IK5Handle IK5CreateImage(int width, int height, IK5PixelFormat format, int paletteSize = 0);
// The pixels of an image, decoded now when the image was loaded lazily (subject to the pixel
// limit). The pointers stay valid until the handle is freed. False on failure.
bool IK5GetImageData(IK5Handle image, IK5ImageData *data);
// Writable access to the pixels and palette of an image (for pictures the program makes).
std::uint8_t *IK5ImageBits(IK5Handle image);
std::uint32_t *IK5ImagePalette(IK5Handle image);
// Width, height and format without decoding anything; false for a null handle.
bool IK5GetImageSize(IK5Handle image, int *width, int *height, IK5PixelFormat *format);

// Releases a handle returned by the kit; null is ignored.
void IK5FreeMemory(IK5Handle image);
