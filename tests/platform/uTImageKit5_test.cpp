#include "ImageTestSupport.h"
#include "TestSupport.h"
#include "uTImageKit5.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

using namespace imgtest;
using korvel::test::ScratchDir;

namespace {

std::string fixture(const char *name) { return korvel::test::fixturePath(QStringLiteral("images/") + name).toStdString(); }

class ImageKit : public ::testing::Test {
protected:
    void SetUp() override { LoadImagingLibraries(); }
    void TearDown() override
    {
        FreeImagingLibraries();
        IK5SetPixelLimit(std::uint64_t(1) << 30);
    }
    std::string file(const char *name) const { return m_dir.file(name).toStdString(); }
    ScratchDir m_dir;
};

// Frees a handle at scope end.
struct Held {
    IK5Handle h;
    ~Held() { IK5FreeMemory(h); }
};

} // namespace

TEST(ImageKitLoading, LoadAndFreeStayBalancedAndGateTheOperations)
{
    const int base = ImagingLibrariesLoadCount();
    ASSERT_EQ(base, 0);
    const std::string png = fixture("tiny.png");
    EXPECT_EQ(IK5FileLoad(png.c_str()), nullptr);
    EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_NOT_LOADED);

    for (int round = 0; round < 2; ++round) {
        LoadImagingLibraries();
        LoadImagingLibraries();
        EXPECT_EQ(ImagingLibrariesLoadCount(), 2);
        FreeImagingLibraries();
        Held image{IK5FileLoad(png.c_str())};
        EXPECT_NE(image.h, nullptr);
        FreeImagingLibraries();
        EXPECT_EQ(ImagingLibrariesLoadCount(), 0);
    }
    FreeImagingLibraries();  // one too many does no harm
    EXPECT_EQ(ImagingLibrariesLoadCount(), 0);
    LoadImagingLibraries();
    EXPECT_EQ(ImagingLibrariesLoadCount(), 1);
    FreeImagingLibraries();
}

TEST_F(ImageKit, FileTypeGivesTheTableCodesFromTheContent)
{
    struct Case {
        const char *name;
        int code;
        int width, height;
    } cases[] = {
        {"tiny.bmp", IK5_FILE_BMP, 8, 6},  {"tiny.jpg", IK5_FILE_JPEG_JFIF, 8, 6}, {"tiny.png", IK5_FILE_PNG, 8, 6},
        {"tiny.tif", IK5_FILE_TIFF, 8, 6}, {"tiny.gif", IK5_FILE_GIF, 8, 6},       {"notes.txt", IK5_FILE_NONE, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IK5FileInfo info;
        std::memset(&info, 0x55, sizeof info);
        const std::string path = fixture(c.name);
        IK5FileType(path.c_str(), 0, &info);
        std::int16_t code = 0;
        std::memcpy(&code, reinterpret_cast<const std::uint8_t *>(&info) + 28, 2);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.reserved[sizeof info.reserved - 1], 0);  // the whole block is cleared
    }
    // The content decides, not the name; a missing file is no picture.
    QFile::copy(QString::fromStdString(fixture("tiny.png")), m_dir.file("picture.jpg"));
    EXPECT_EQ(IK5FileType(file("picture.jpg").c_str(), 0, nullptr), IK5_FILE_PNG);
    IK5FileInfo info;
    EXPECT_EQ(IK5FileType(file("missing.tif").c_str(), 0, &info), IK5_FILE_NONE);
    EXPECT_EQ(info.fileType, IK5_FILE_NONE);
    // A FIFO is never opened (it would block).
    ASSERT_EQ(::mkfifo(file("pipe.tif").c_str(), 0600), 0);
    EXPECT_EQ(IK5FileType(file("pipe.tif").c_str(), 0, &info), IK5_FILE_NONE);
    EXPECT_EQ(IK5TiffFileLoad(file("pipe.tif").c_str()), nullptr);
    EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_OPEN);
    QByteArray bytes;
    EXPECT_FALSE(IK5JpegScaleToMemory(file("pipe.tif").c_str(), 1, 90, &bytes));
}

// The acceptance table: each kind of TIFF converts to JPEG (grey for bilevel and grey sources, RGB
// otherwise) and to PNG (1-bit stays 1-bit), at full size and with the picture in its place.
TEST_F(ImageKit, TiffPagesConvertToJpegAndPng)
{
    struct Case {
        const char *label;
        TiffSpec spec;
        int jpegComponents;
        int pngDepth, pngColour;
    };
    auto spec = [](int w, int h, int bps, int spp, int photometric, int compression) {
        TiffSpec s;
        s.width = w;
        s.height = h;
        s.bitsPerSample = bps;
        s.samplesPerPixel = spp;
        s.photometric = photometric;
        s.compression = compression;
        return s;
    };
    TiffSpec g4 = spec(2480, 3508, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
    g4.rowsPerStrip = 3508;
    TiffSpec tiled = spec(100, 70, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
    tiled.tiled = true;
    TiffSpec tiledMono = spec(100, 70, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    tiledMono.tiled = true;
    TiffSpec planes = spec(90, 60, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    planes.separatePlanes = true;
    const Case cases[] = {
        {"G4 bilevel A4", g4, 1, 1, 0},
        {"G3 bilevel", spec(300, 200, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3), 1, 1, 0},
        {"LZW RGB", spec(640, 480, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW), 3, 8, 2},
        {"JPEG-in-TIFF YCbCr", spec(640, 480, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG), 3, 8, 2},
        {"JPEG-in-TIFF grey", spec(320, 240, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG), 1, 8, 0},
        {"Deflate grey", spec(333, 222, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE), 1, 8, 0},
        {"16-bit grey", spec(120, 80, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE), 1, 8, 0},
        {"4-bit min-is-white", spec(121, 81, 4, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS), 1, 8, 0},
        {"palette", spec(200, 100, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW), 3, 8, 3},
        {"4-bit palette", spec(201, 101, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE), 3, 8, 3},
        {"tiled RGB", tiled, 3, 8, 2},
        {"tiled bilevel", tiledMono, 1, 1, 0},
        {"separate planes", planes, 3, 8, 2},
        {"CMYK", spec(90, 60, 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE), 3, 8, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string tif = file("in.tif"), jpg = file("out.jpg"), png = file("out.png");
        ASSERT_TRUE(writeTiff(tif, c.spec));
        const int w = c.spec.width, h = c.spec.height;

        Held loaded{IK5TiffFileLoad(tif.c_str(), 0, 0, "", "", "")};
        ASSERT_NE(loaded.h, nullptr) << IK5GetErrorText().toStdString();
        Held converted{IK5ConvertColor(loaded.h, 80, 0, -1, 0, 0, "", "", "")};
        ASSERT_NE(converted.h, nullptr);
        ASSERT_TRUE(IK5JpegFileSave(jpg.c_str(), converted.h, 1, 100, 2, "", 0, "", "", ""))
            << IK5GetErrorText().toStdString();
        Decoded jpeg;
        ASSERT_TRUE(decodeJpeg(jpg, &jpeg));
        EXPECT_EQ(jpeg.width, w);
        EXPECT_EQ(jpeg.height, h);
        EXPECT_EQ(jpeg.components, c.jpegComponents);
        const int mx = w * 3 / 8, my = h * 3 / 8, ox = w * 3 / 4, oy = h * 3 / 4;
        EXPECT_LT(jpeg.at(mx, my, c.jpegComponents - 1), 40);  // black, or red's blue channel
        EXPECT_GT(jpeg.at(ox, oy), 215);                        // white outside the mark
        if (c.jpegComponents == 3) {
            EXPECT_GT(jpeg.at(mx, my, 0), 215);  // red
        }

        ASSERT_TRUE(IK5PngFileSave(png.c_str(), loaded.h, 0, 0, 0, 0, 0, "", 0, "", "", ""));
        PngHeader header;
        ASSERT_TRUE(readPngHeader(png, &header));
        EXPECT_EQ(header.width, w);
        EXPECT_EQ(header.height, h);
        EXPECT_EQ(header.bitDepth, c.pngDepth);
        EXPECT_EQ(header.colourType, c.pngColour);
        Decoded rgb;
        ASSERT_TRUE(decodePngRgb(png, &rgb));
        EXPECT_EQ(rgb.at(mx, my, 2), 0);
        EXPECT_EQ(rgb.at(ox, oy, 0), 255);
        EXPECT_EQ(rgb.at(ox, oy, 2), 255);

        // Nothing but the target is left in the folder.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 3);
    }
}

TEST_F(ImageKit, SecondPageLoadsAndAMissingPageFails)
{
    TiffSpec s;
    s.pages = 2;
    s.width = 40;
    s.height = 30;
    s.photometric = PHOTOMETRIC_MINISBLACK;
    ASSERT_TRUE(writeTiff(file("pages.tif"), s));
    Held second{IK5FileLoad(file("pages.tif").c_str(), 1)};
    ASSERT_NE(second.h, nullptr);
    EXPECT_EQ(IK5FileLoad(file("pages.tif").c_str(), 2), nullptr);
}

TEST_F(ImageKit, LoadedPixelsKeepTheirFormat)
{
    TiffSpec s;
    s.width = 20;
    s.height = 8;
    s.bitsPerSample = 1;
    s.photometric = PHOTOMETRIC_MINISWHITE;
    s.compression = COMPRESSION_CCITTFAX4;
    ASSERT_TRUE(writeTiff(file("mono.tif"), s));
    Held mono{IK5FileLoad(file("mono.tif").c_str())};
    IK5ImageData data;
    ASSERT_TRUE(IK5GetImageData(mono.h, &data));
    EXPECT_EQ(data.format, IK5_PIXEL_MONO1);
    EXPECT_EQ(data.stride, 4);
    // Row 2: pixels 5..9 are black (0), the rest white (1).
    EXPECT_EQ(data.bits[2 * 4], 0b11111000);
    EXPECT_EQ(data.bits[2 * 4 + 1] & 0xC0, 0b00000000);
    EXPECT_EQ(data.bits[2 * 4 + 1] & 0x3F, 0x3F);
    EXPECT_EQ(data.bits[0], 0xFF);

    Held png{IK5FileLoad(fixture("tiny.png").c_str())};
    Held jpg{IK5FileLoad(fixture("tiny.jpg").c_str())};
    ASSERT_NE(png.h, nullptr);
    ASSERT_NE(jpg.h, nullptr);
    int w = 0, h = 0;
    IK5PixelFormat format{};
    ASSERT_TRUE(IK5GetImageSize(jpg.h, &w, &h, &format));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(format, IK5_PIXEL_RGB24);
    EXPECT_EQ(IK5FileLoad(fixture("tiny.bmp").c_str()), nullptr);  // the platform's picture class loads BMP
    EXPECT_EQ(IK5FileLoad(fixture("notes.txt").c_str()), nullptr);
}

TEST_F(ImageKit, MadeImagesRoundTripThroughPng)
{
    Held made{IK5CreateImage(13, 5, IK5_PIXEL_INDEXED8, 3)};
    ASSERT_NE(made.h, nullptr);
    std::uint8_t *bits = IK5ImageBits(made.h);
    std::uint32_t *palette = IK5ImagePalette(made.h);
    palette[1] = 0x123456;
    palette[2] = 0xABCDEF;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            bits[y * 16 + x] = std::uint8_t((x + y) % 3);
    ASSERT_TRUE(IK5PngFileSave(file("made.png").c_str(), made.h));
    Held back{IK5PngFileLoad(file("made.png").c_str())};
    IK5ImageData a, b;
    ASSERT_TRUE(IK5GetImageData(made.h, &a));
    ASSERT_TRUE(IK5GetImageData(back.h, &b));
    ASSERT_EQ(b.format, IK5_PIXEL_INDEXED8);
    ASSERT_EQ(b.paletteSize, 3);
    EXPECT_EQ(b.palette[2], 0xABCDEFu);
    EXPECT_EQ(std::memcmp(a.bits, b.bits, std::size_t(a.stride) * 5), 0);
    EXPECT_EQ(IK5CreateImage(0, 5, IK5_PIXEL_GREY8), nullptr);
    EXPECT_EQ(IK5CreateImage(5, 5, IK5_PIXEL_GREY8, 2), nullptr);
}

TEST_F(ImageKit, ScaledJpegUsesTheDecodersScales)
{
    ASSERT_TRUE(writeJpeg(file("photo.jpg"), 803, 601, false));
    ASSERT_TRUE(writeJpeg(file("grey.jpg"), 640, 480, true));
    struct Case {
        int denom, width, height;
    } cases[] = {{1, 803, 601}, {2, 402, 301}, {4, 201, 151}, {8, 101, 76}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.denom);
        QByteArray bytes;
        ASSERT_TRUE(IK5JpegScaleToMemory(file("photo.jpg").c_str(), c.denom, 90, &bytes));
        Decoded d;
        ASSERT_TRUE(decodeJpegMemory(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), &d));
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.components, 3);
        EXPECT_GT(d.at(c.width * 3 / 8, c.height * 3 / 8, 0), 200);  // red stays red
        EXPECT_LT(d.at(c.width * 3 / 8, c.height * 3 / 8, 1), 60);
    }
    ASSERT_TRUE(IK5JpegScaleToFile(file("grey.jpg").c_str(), file("small.jpg").c_str(), 8, 90));
    Decoded grey;
    ASSERT_TRUE(decodeJpeg(file("small.jpg"), &grey));
    EXPECT_EQ(grey.width, 80);
    EXPECT_EQ(grey.components, 1);
    QByteArray bytes;
    EXPECT_FALSE(IK5JpegScaleToMemory(file("photo.jpg").c_str(), 3, 90, &bytes));
    EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_ARGUMENT);
}

// Damaged files from outside: a null result, no output, nothing on stderr.
TEST_F(ImageKit, TruncatedFilesGiveNullQuietly)
{
    TiffSpec s;
    s.width = 800;
    s.height = 600;
    s.bitsPerSample = 1;
    s.photometric = PHOTOMETRIC_MINISWHITE;
    s.compression = COMPRESSION_CCITTFAX4;
    ASSERT_TRUE(writeTiff(file("scan.tif"), s));
    ASSERT_TRUE(writeJpeg(file("photo.jpg"), 800, 600, false));
    s.compression = COMPRESSION_LZW;
    s.bitsPerSample = 8;
    s.samplesPerPixel = 3;
    s.photometric = PHOTOMETRIC_RGB;
    ASSERT_TRUE(writeTiff(file("rgb.tif"), s));
    for (const char *name : {"scan.tif", "rgb.tif", "photo.jpg"})
        ASSERT_TRUE(truncateFile(file(name), fileSize(file(name)) / 2));
    ASSERT_TRUE(truncateFile(file("scan.tif"), 6));  // only part of the header

    StderrCatcher err;
    for (const char *name : {"scan.tif", "rgb.tif"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IK5TiffFileLoad(file(name).c_str()), nullptr);
        EXPECT_EQ(IK5FileLoad(file(name).c_str()), nullptr);
    }
    EXPECT_EQ(IK5FileLoad(file("photo.jpg").c_str()), nullptr);
    EXPECT_EQ(IK5JpegFileLoad(file("photo.jpg").c_str(), 8), nullptr);
    EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_DECODE);
    QByteArray bytes("old");
    EXPECT_FALSE(IK5JpegScaleToMemory(file("photo.jpg").c_str(), 2, 90, &bytes));
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_FALSE(IK5JpegScaleToFile(file("photo.jpg").c_str(), file("out.jpg").c_str(), 1, 90));
    EXPECT_FALSE(QFile::exists(m_dir.file("out.jpg")));
    IK5FileInfo info;
    IK5FileType(file("rgb.tif").c_str(), 0, &info);
    EXPECT_EQ(info.fileType, IK5_FILE_TIFF);
    EXPECT_EQ(info.width, 0);
    // Large enough to be decoded ahead on a worker thread: the failure still reaches the caller.
    ASSERT_TRUE(writeJpeg(file("big.jpg"), 2000, 1600, false));
    ASSERT_TRUE(truncateFile(file("big.jpg"), fileSize(file("big.jpg")) * 2 / 3));
    EXPECT_FALSE(IK5JpegScaleToFile(file("big.jpg").c_str(), file("out.jpg").c_str(), 1, 90));
    EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_DECODE);
    EXPECT_FALSE(QFile::exists(m_dir.file("out.jpg")));
    EXPECT_EQ(err.text(), "");
}

// A failed save leaves the earlier file alone and no temporary file behind.
TEST_F(ImageKit, FailedSaveKeepsTheTargetAsItWas)
{
    TiffSpec s;
    s.width = 300;
    s.height = 200;
    s.compression = COMPRESSION_LZW;
    s.photometric = PHOTOMETRIC_MINISBLACK;
    ASSERT_TRUE(writeTiff(file("in.tif"), s));
    ASSERT_TRUE(korvel::test::writeFile(m_dir.file("out.jpg"), "earlier"));
    Held loaded{IK5TiffFileLoad(file("in.tif").c_str())};
    ASSERT_NE(loaded.h, nullptr);
    ASSERT_TRUE(truncateFile(file("in.tif"), 300));  // changed under the lazy handle
    StderrCatcher err;
    EXPECT_FALSE(IK5JpegFileSave(file("out.jpg").c_str(), loaded.h));
    EXPECT_FALSE(IK5PngFileSave(file("out.png").c_str(), loaded.h));
    EXPECT_FALSE(IK5JpegFileSave(file("no/such/folder/out.jpg").c_str(), loaded.h));
    EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_WRITE);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(korvel::test::readFile(m_dir.file("out.jpg")), QByteArray("earlier"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList({"in.tif", "out.jpg"}));
}

TEST_F(ImageKit, PixelLimitRefusesLargerImages)
{
    TiffSpec s;
    s.width = 200;
    s.height = 100;
    ASSERT_TRUE(writeTiff(file("in.tif"), s));
    ASSERT_TRUE(writeJpeg(file("in.jpg"), 200, 100, true));
    IK5SetPixelLimit(20000);
    Held ok{IK5TiffFileLoad(file("in.tif").c_str())};
    EXPECT_NE(ok.h, nullptr);
    IK5SetPixelLimit(19999);
    EXPECT_EQ(IK5TiffFileLoad(file("in.tif").c_str()), nullptr);
    EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_TOO_LARGE);
    QByteArray bytes;
    EXPECT_FALSE(IK5JpegScaleToMemory(file("in.jpg").c_str(), 8, 90, &bytes));  // the stored size counts
    EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_TOO_LARGE);
    EXPECT_EQ(IK5CreateImage(200, 100, IK5_PIXEL_GREY8), nullptr);
}

TEST_F(ImageKit, ConversionIsIndependentOfItsSource)
{
    TiffSpec s;
    s.width = 64;
    s.height = 48;
    s.photometric = PHOTOMETRIC_PALETTE;
    ASSERT_TRUE(writeTiff(file("in.tif"), s));
    IK5Handle loaded = IK5TiffFileLoad(file("in.tif").c_str());
    Held converted{IK5ConvertColor(loaded, 80)};
    IK5FreeMemory(loaded);
    ASSERT_NE(converted.h, nullptr);
    IK5ImageData data;
    ASSERT_TRUE(IK5GetImageData(converted.h, &data));
    EXPECT_EQ(data.format, IK5_PIXEL_RGB24);
    EXPECT_EQ(data.bits[(12 * data.stride) + 24 * 3], 255);  // red inside the mark
    EXPECT_EQ(data.bits[(12 * data.stride) + 24 * 3 + 1], 0);
    EXPECT_EQ(IK5ConvertColor(converted.h, 81), nullptr);
    EXPECT_EQ(IK5ConvertColor(nullptr, 80), nullptr);
}

namespace {

// Peak resident memory of the process in bytes since the last resetPeakMemory().
void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

std::uint64_t peakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toULongLong() * 1024;
    return 0;
}

void put16(QByteArray &b, int at, std::uint16_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

void put32(QByteArray &b, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A TIFF of a few bytes that declares a huge RGB page: 32767 x 32767 in one strip of ten bytes
// (138 bytes in all), or 8192 x 8192 in one tile of ten bytes.
QByteArray craftedTiff(std::uint16_t compression, bool tiled = false)
{
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const int entryCount = tiled ? 10 : 9;
    const int bitsAt = 8 + 2 + 12 * entryCount + 4;
    const int dataAt = bitsAt + 6;
    const std::uint32_t side = tiled ? 8192 : 32767;
    QList<Entry> entries = {{256, 4, 1, side}, {257, 4, 1, side}, {258, 3, 3, std::uint32_t(bitsAt)},
                            {259, 3, 1, compression}, {262, 3, 1, 2}};
    if (tiled)
        entries << Entry{277, 3, 1, 3} << Entry{322, 4, 1, side} << Entry{323, 4, 1, side}
                << Entry{324, 4, 1, std::uint32_t(dataAt)} << Entry{325, 4, 1, 10};
    else
        entries << Entry{273, 4, 1, std::uint32_t(dataAt)} << Entry{277, 3, 1, 3} << Entry{278, 4, 1, side}
                << Entry{279, 4, 1, 10};
    QByteArray b(dataAt + 10, '\x55');
    b.replace(0, 4, QByteArray("II*\0", 4));
    put32(b, 4, 8);
    put16(b, 8, std::uint16_t(entries.size()));
    int at = 10;
    for (const Entry &e : entries) {
        put16(b, at, e.tag);
        put16(b, at + 2, e.type);
        put32(b, at + 4, e.count);
        put32(b, at + 8, e.value);
        at += 12;
    }
    put32(b, at, 0);  // no next page
    for (int i = 0; i < 3; ++i)
        put16(b, bitsAt + 2 * i, 8);
    return b;
}

// Sets the size in the frame header (SOF0/SOF2) of a JPEG file.
bool patchJpegSize(QByteArray &jpeg, std::uint16_t width, std::uint16_t height)
{
    for (int i = 2; i + 9 < jpeg.size(); ++i) {
        const auto m = std::uint8_t(jpeg[i + 1]);
        if (std::uint8_t(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xFF);
            return true;
        }
    }
    return false;
}

} // namespace

// Files whose headers declare a huge picture over a few bytes of data fail at once: no
// buffer of the declared size is ever taken, whichever way the picture is asked for.
TEST_F(ImageKit, CraftedSizeHeadersFailWithoutTakingTheDeclaredMemory)
{
    ASSERT_TRUE(korvel::test::writeFile(m_dir.file("plain.tif"), craftedTiff(1)));
    ASSERT_TRUE(korvel::test::writeFile(m_dir.file("lzw.tif"), craftedTiff(5)));
    ASSERT_TRUE(korvel::test::writeFile(m_dir.file("tile.tif"), craftedTiff(5, true)));
    ASSERT_TRUE(writeJpeg(file("small.jpg"), 32, 32, false));
    QByteArray jpeg = korvel::test::readFile(m_dir.file("small.jpg"));
    ASSERT_TRUE(patchJpegSize(jpeg, 32767, 32767));
    ASSERT_TRUE(korvel::test::writeFile(m_dir.file("huge.jpg"), jpeg));
    EXPECT_EQ(fileSize(file("plain.tif")), 138);

    StderrCatcher err;
    for (const char *name : {"plain.tif", "lzw.tif", "tile.tif", "huge.jpg"}) {
        SCOPED_TRACE(name);
        resetPeakMemory();
        const std::uint64_t before = peakMemory();
        IK5FileInfo info;
        EXPECT_NE(IK5FileType(file(name).c_str(), 0, &info), IK5_FILE_NONE);
        // A page may be refused when loaded (its strips cannot hold the rows) or, loaded lazily,
        // when its pixels are asked for.
        IK5Handle loaded = IK5FileLoad(file(name).c_str());
        if (loaded) {
            IK5ImageData data;
            EXPECT_FALSE(IK5GetImageData(loaded, &data));
            EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_DECODE);
            EXPECT_FALSE(IK5JpegFileSave(file("out.jpg").c_str(), loaded));
            EXPECT_FALSE(IK5PngFileSave(file("out.png").c_str(), loaded));
            IK5FreeMemory(loaded);
        }
        EXPECT_EQ(IK5FileLoadThumbnail(file(name).c_str(), 160, 160), nullptr);
        EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_DECODE);
        QByteArray bytes;
        EXPECT_FALSE(IK5JpegScaleToMemory(file(name).c_str(), 1, 90, &bytes));
        const std::uint64_t after = peakMemory();
        if (before > 0) {
            EXPECT_LT(after - before, std::uint64_t(100) << 20);
        }
    }
    EXPECT_EQ(err.text(), "");
}

// A JPEG missing part of its data is damaged even when it is closed with an end marker.
TEST_F(ImageKit, JpegMissingDataIsAnErrorDespiteItsEndMarker)
{
    ASSERT_TRUE(writeJpeg(file("baseline.jpg"), 400, 300, false));
    ASSERT_TRUE(writeJpeg(file("progressive.jpg"), 400, 300, false, 90, true));
    const QByteArray eoi("\xFF\xD9", 2);
    const QByteArray baseline = korvel::test::readFile(m_dir.file("baseline.jpg"));
    const QByteArray progressive = korvel::test::readFile(m_dir.file("progressive.jpg"));
    // Cut inside the data, and (progressive) cut cleanly before the last scan.
    ASSERT_TRUE(korvel::test::writeFile(m_dir.file("cut-baseline.jpg"), baseline.left(baseline.size() / 2) + eoi));
    ASSERT_TRUE(korvel::test::writeFile(m_dir.file("cut-progressive.jpg"), progressive.left(progressive.size() / 2) + eoi));
    const qsizetype lastScan = progressive.lastIndexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(lastScan, 0);
    ASSERT_TRUE(korvel::test::writeFile(m_dir.file("scans-missing.jpg"), progressive.left(lastScan) + eoi));

    StderrCatcher err;
    for (const char *name : {"baseline.jpg", "progressive.jpg"}) {
        SCOPED_TRACE(name);
        Held whole{IK5JpegFileLoad(file(name).c_str(), 1)};
        EXPECT_NE(whole.h, nullptr);
    }
    for (const char *name : {"cut-baseline.jpg", "cut-progressive.jpg", "scans-missing.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IK5FileLoad(file(name).c_str()), nullptr);
        EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_DECODE);
        EXPECT_EQ(IK5JpegFileLoad(file(name).c_str(), 8), nullptr);
        EXPECT_EQ(IK5FileLoadThumbnail(file(name).c_str(), 160, 160), nullptr);
        QByteArray bytes("old");
        EXPECT_FALSE(IK5JpegScaleToMemory(file(name).c_str(), 2, 90, &bytes));
        EXPECT_TRUE(bytes.isEmpty());
        EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_DECODE);
    }
    EXPECT_EQ(err.text(), "");
}

// Thumbnails fit the box with their aspect kept and are never enlarged; bilevel and grey
// pictures come out grey, colour ones RGB, and the picture's content stays in place.
TEST_F(ImageKit, ThumbnailsFitTheirBoxWhileReading)
{
    TiffSpec scan;
    scan.width = 1600;
    scan.height = 1200;
    scan.bitsPerSample = 1;
    scan.photometric = PHOTOMETRIC_MINISWHITE;
    scan.compression = COMPRESSION_CCITTFAX4;
    ASSERT_TRUE(writeTiff(file("scan.tif"), scan));
    TiffSpec colour;
    colour.width = 300;
    colour.height = 600;
    colour.samplesPerPixel = 3;
    colour.photometric = PHOTOMETRIC_RGB;
    colour.compression = COMPRESSION_LZW;
    ASSERT_TRUE(writeTiff(file("colour.tif"), colour));
    ASSERT_TRUE(writeJpeg(file("photo.jpg"), 3000, 2000, false));
    ASSERT_TRUE(writeJpeg(file("small.jpg"), 160, 120, false));
    ASSERT_TRUE(writeJpeg(file("tiny.jpg"), 40, 30, true));
    ASSERT_TRUE(IK5PngFileSave(file("tall.png").c_str(), Held{IK5TiffFileLoad(file("colour.tif").c_str())}.h));

    struct Case {
        const char *name;
        int width, height;
        IK5PixelFormat format;
    };
    const Case cases[] = {
        {"scan.tif", 160, 120, IK5_PIXEL_GREY8}, {"colour.tif", 80, 160, IK5_PIXEL_RGB24},
        {"photo.jpg", 160, 107, IK5_PIXEL_RGB24}, {"small.jpg", 160, 120, IK5_PIXEL_RGB24},
        {"tiny.jpg", 40, 30, IK5_PIXEL_GREY8},    {"tall.png", 80, 160, IK5_PIXEL_RGB24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Held thumb{IK5FileLoadThumbnail(file(c.name).c_str(), 160, 160)};
        ASSERT_NE(thumb.h, nullptr);
        IK5ImageData data;
        ASSERT_TRUE(IK5GetImageData(thumb.h, &data));
        EXPECT_EQ(data.width, c.width);
        EXPECT_EQ(data.height, c.height);
        EXPECT_EQ(data.format, c.format);
        // The mark covers [w/4, w/2) x [h/4, h/2): dark (or red) inside, white outside.
        const int channels = data.format == IK5_PIXEL_RGB24 ? 3 : 1;
        const std::uint8_t *inside = data.bits + (data.height * 3 / 8) * data.stride + (data.width * 3 / 8) * channels;
        const std::uint8_t *outside = data.bits + (data.height * 3 / 4) * data.stride + (data.width * 3 / 4) * channels;
        if (channels == 3) {
            EXPECT_GT(inside[0], 200);
            EXPECT_LT(inside[1], 60);
        } else {
            EXPECT_LT(inside[0], 60);
        }
        EXPECT_GT(outside[channels - 1], 200);
    }
    EXPECT_EQ(IK5FileLoadThumbnail(file("photo.jpg").c_str(), 0, 160), nullptr);
    EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_ARGUMENT);
}

namespace {

// Sets the thumbnail work limit for a scope.
struct WorkLimit {
    explicit WorkLimit(std::uint64_t bytes) { IK5SetThumbnailWorkLimit(bytes); }
    ~WorkLimit() { IK5SetThumbnailWorkLimit(std::uint64_t(64) << 20); }
};

// The channel value of a thumbnail at (x, y).
int sample(const IK5ImageData &d, int x, int y, int c = 0)
{
    const int channels = d.format == IK5_PIXEL_RGB24 ? 3 : 1;
    return d.bits[std::size_t(y) * std::size_t(d.stride) + std::size_t(x) * std::size_t(channels) + std::size_t(c)];
}

// The marked rectangle of the test pictures in place: red or black inside, white outside.
void expectMarkInPlace(const IK5ImageData &d)
{
    const int ix = d.width * 3 / 8, iy = d.height * 3 / 8, ox = d.width * 3 / 4, oy = d.height * 3 / 4;
    if (d.format == IK5_PIXEL_RGB24) {
        EXPECT_GT(sample(d, ix, iy, 0), 200);
        EXPECT_LT(sample(d, ix, iy, 1), 60);
    } else {
        EXPECT_LT(sample(d, ix, iy), 60);
    }
    EXPECT_GT(sample(d, ox, oy, d.format == IK5_PIXEL_RGB24 ? 2 : 0), 200);
}

} // namespace

// A progressive JPEG thumbnail at 1/8 is made of the blocks' DC values alone: the same picture as
// the baseline file gives, while only the DC values are held instead of every coefficient.
TEST_F(ImageKit, ProgressiveThumbnailsAtAnEighthKeepOnlyTheDcValues)
{
    for (bool grey : {true, false}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        ASSERT_TRUE(writeJpeg(file("baseline.jpg"), 1600, 1200, grey, 90, false));
        ASSERT_TRUE(writeJpeg(file("progressive.jpg"), 1600, 1200, grey, 90, true));
        Held a{IK5FileLoadThumbnail(file("baseline.jpg").c_str(), 160, 160)};
        Held b{IK5FileLoadThumbnail(file("progressive.jpg").c_str(), 160, 160)};
        ASSERT_NE(a.h, nullptr);
        ASSERT_NE(b.h, nullptr) << IK5GetErrorText().toStdString();
        IK5ImageData da, db;
        ASSERT_TRUE(IK5GetImageData(a.h, &da));
        ASSERT_TRUE(IK5GetImageData(b.h, &db));
        ASSERT_EQ(db.width, 160);
        ASSERT_EQ(db.height, 120);
        ASSERT_EQ(db.format, da.format);
        expectMarkInPlace(db);
        if (grey) {
            // Same coefficients, same 1/8 picture.
            EXPECT_EQ(std::memcmp(da.bits, db.bits, std::size_t(da.stride) * std::size_t(da.height)), 0);
        } else {
            // Subsampled colour is taken from the DC values too: the same away from the mark's
            // edges, close to the full decoding on average.
            std::uint64_t total = 0;
            for (int y = 0; y < da.height; ++y)
                for (int x = 0; x < da.width * 3; ++x)
                    total += std::uint64_t(std::abs(int(da.bits[y * da.stride + x]) - int(db.bits[y * db.stride + x])));
            EXPECT_LT(double(total) / (da.width * 3 * da.height), 3.0);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(sample(da, 60, 45, c), sample(db, 60, 45, c), 4);
                EXPECT_NEAR(sample(da, 120, 90, c), sample(db, 120, 90, c), 4);
            }
        }
    }

    // Every coefficient of this picture would take 46 MB; its DC values take under 2 MB.
    ASSERT_TRUE(writeJpeg(file("large.jpg"), 3200, 2400, false, 90, true, 0, true));
    {
        WorkLimit limit(std::uint64_t(8) << 20);
        resetPeakMemory();
        const std::uint64_t before = peakMemory();
        Held thumb{IK5FileLoadThumbnail(file("large.jpg").c_str(), 160, 160)};
        const std::uint64_t after = peakMemory();
        ASSERT_NE(thumb.h, nullptr) << IK5GetErrorText().toStdString();
        IK5ImageData d;
        ASSERT_TRUE(IK5GetImageData(thumb.h, &d));
        EXPECT_EQ(d.width, 160);
        EXPECT_EQ(d.height, 120);
        expectMarkInPlace(d);
        if (before > 0) {
            EXPECT_LT(after - before, std::uint64_t(16) << 20);
        }
    }

    // Passing over the AC scans does not hide a file that ends early.
    const QByteArray eoi("\xFF\xD9", 2);
    const QByteArray large = korvel::test::readFile(m_dir.file("large.jpg"));
    const qsizetype lastScan = large.lastIndexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(lastScan, 0);
    ASSERT_TRUE(korvel::test::writeFile(m_dir.file("cut.jpg"), large.left(large.size() / 2) + eoi));
    ASSERT_TRUE(korvel::test::writeFile(m_dir.file("scans-missing.jpg"), large.left(lastScan) + eoi));
    ASSERT_TRUE(korvel::test::writeFile(m_dir.file("no-end.jpg"), large.left(large.size() - 40)));
    for (const char *name : {"cut.jpg", "scans-missing.jpg", "no-end.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IK5FileLoadThumbnail(file(name).c_str(), 160, 160), nullptr);
        EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_DECODE);
    }

    // A small progressive picture is decoded at 1/2 or 1/4 with all its coefficients: past the
    // limit it is refused before decoding; a baseline one streams within any limit.
    ASSERT_TRUE(writeJpeg(file("small-progressive.jpg"), 1000, 700, false, 90, true, 0, true));
    ASSERT_TRUE(writeJpeg(file("small-baseline.jpg"), 1000, 700, false, 90, false, 0, true));
    WorkLimit limit(std::uint64_t(1) << 20);
    EXPECT_EQ(IK5FileLoadThumbnail(file("small-progressive.jpg").c_str(), 160, 160), nullptr);
    EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_TOO_LARGE);
    Held streamed{IK5FileLoadThumbnail(file("small-baseline.jpg").c_str(), 160, 160)};
    EXPECT_NE(streamed.h, nullptr);
    // The limit is the thumbnails' alone.
    Held whole{IK5JpegFileLoad(file("small-progressive.jpg").c_str(), 2)};
    EXPECT_NE(whole.h, nullptr);
}

// An interlaced PNG whose first pass covers the thumbnail is read from that pass alone; one that
// must be read whole is refused past the work limit; plain PNG files stream within any limit.
TEST_F(ImageKit, InterlacedPngThumbnailsReadTheFirstPassOrStayWithinTheLimit)
{
    struct Case {
        const char *name;
        int width, height;
        bool bilevel, interlaced;
        bool fitsLimit;  // under a 512 KB limit
        int thumbWidth, thumbHeight;
    } cases[] = {
        {"pass-rgb.png", 2000, 1500, false, true, true, 160, 120},
        {"pass-mono.png", 2003, 1501, true, true, true, 160, 120},
        {"whole-rgb.png", 600, 400, false, true, false, 160, 107},
        {"whole-mono.png", 700, 500, true, true, true, 160, 114},
        {"plain-rgb.png", 600, 400, false, false, true, 160, 107},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writePng(file(c.name), c.width, c.height, c.bilevel, c.interlaced));
        for (bool limited : {false, true}) {
            WorkLimit limit(limited ? std::uint64_t(512) << 10 : std::uint64_t(64) << 20);
            Held thumb{IK5FileLoadThumbnail(file(c.name).c_str(), 160, 160)};
            if (limited && !c.fitsLimit) {
                EXPECT_EQ(thumb.h, nullptr);
                EXPECT_EQ(IK5GetErrorStatus(), IK5_ERR_TOO_LARGE);
                continue;
            }
            ASSERT_NE(thumb.h, nullptr) << IK5GetErrorText().toStdString();
            IK5ImageData d;
            ASSERT_TRUE(IK5GetImageData(thumb.h, &d));
            EXPECT_EQ(d.width, c.thumbWidth);
            EXPECT_EQ(d.height, c.thumbHeight);
            EXPECT_EQ(d.format, c.bilevel ? IK5_PIXEL_GREY8 : IK5_PIXEL_RGB24);
            expectMarkInPlace(d);
        }
    }

    // Read whole, this picture would take 16 MB; its first pass takes a row.
    ASSERT_TRUE(writePng(file("large.png"), 4000, 4000, false, true));
    resetPeakMemory();
    const std::uint64_t before = peakMemory();
    Held thumb{IK5FileLoadThumbnail(file("large.png").c_str(), 160, 160)};
    const std::uint64_t after = peakMemory();
    ASSERT_NE(thumb.h, nullptr);
    if (before > 0) {
        EXPECT_LT(after - before, std::uint64_t(8) << 20);
    }
    // Loading the picture itself still reads every pass.
    Held whole{IK5PngFileLoad(file("whole-rgb.png").c_str())};
    ASSERT_NE(whole.h, nullptr);
    IK5ImageData d;
    ASSERT_TRUE(IK5GetImageData(whole.h, &d));
    EXPECT_EQ(d.width, 600);
    expectMarkInPlace(d);
}

namespace {

// Overwrites `length` bytes of a file from `offset` with zeros, as a bad sector reads.
bool zeroRun(const QString &path, qsizetype offset, qsizetype length)
{
    QByteArray bytes = korvel::test::readFile(path);
    if (offset < 0 || offset + length > bytes.size())
        return false;
    bytes.replace(offset, length, QByteArray(length, '\0'));
    return korvel::test::writeFile(path, bytes);
}

// The offset of the first restart marker at or after `from`; -1 without one.
qsizetype restartMarkerAfter(const QByteArray &jpeg, qsizetype from)
{
    for (qsizetype i = from; i + 1 < jpeg.size(); ++i)
        if (std::uint8_t(jpeg[i]) == 0xFF && (std::uint8_t(jpeg[i + 1]) & 0xF8) == 0xD0)
            return i;
    return -1;
}

} // namespace

// A JPEG damaged inside its data (a run of zeros over a restart marker or between two) is shown
// with what it holds: the thumbnail, the full picture and the server's scaled copy all have the
// picture's size, and its undamaged top is as it was. A file whose header is gone gives nothing.
TEST_F(ImageKit, DamagedJpegDataShowsWithADamagedBand)
{
    struct Case {
        const char *label;
        bool grey, progressive;
        int restartRows;
        double where;         // fraction of the file
        qsizetype length;     // zero bytes
        bool atRestartMarker; // centred on the next restart marker
    } cases[] = {
        {"colour, zeros over a restart marker", false, false, 1, 0.5, 4096, true},
        {"colour, a sector between markers", false, false, 2, 0.6, 512, false},
        {"grey, zeros over a restart marker", true, false, 1, 0.45, 2048, true},
        {"progressive, zeros over a restart marker", false, true, 1, 0.7, 4096, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = file("damaged.jpg");
        ASSERT_TRUE(writeJpeg(path, 1600, 1200, c.grey, 90, c.progressive, c.restartRows));
        const QByteArray clean = korvel::test::readFile(QString::fromStdString(path));
        qsizetype at = qsizetype(double(clean.size()) * c.where);
        if (c.atRestartMarker) {
            at = restartMarkerAfter(clean, at);
            ASSERT_GT(at, 0);
            at -= c.length / 2;
        }
        ASSERT_TRUE(zeroRun(QString::fromStdString(path), at, c.length));

        StderrCatcher err;
        Held thumb{IK5FileLoadThumbnail(path.c_str(), 160, 160)};
        ASSERT_NE(thumb.h, nullptr) << IK5GetErrorText().toStdString();
        IK5ImageData d;
        ASSERT_TRUE(IK5GetImageData(thumb.h, &d));
        EXPECT_EQ(d.width, 160);
        EXPECT_EQ(d.height, 120);
        EXPECT_GT(sample(d, 80, 2), 200);  // the top rows come before the damage

        Held whole{IK5JpegFileLoad(path.c_str(), 1)};
        ASSERT_NE(whole.h, nullptr) << IK5GetErrorText().toStdString();
        int w = 0, h = 0;
        ASSERT_TRUE(IK5GetImageSize(whole.h, &w, &h, nullptr));
        EXPECT_EQ(w, 1600);
        EXPECT_EQ(h, 1200);
        Held loaded{IK5FileLoad(path.c_str())};
        EXPECT_NE(loaded.h, nullptr);

        QByteArray bytes;
        ASSERT_TRUE(IK5JpegScaleToMemory(path.c_str(), 2, 75, &bytes)) << IK5GetErrorText().toStdString();
        Decoded scaled;
        ASSERT_TRUE(decodeJpegMemory(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), &scaled));
        EXPECT_EQ(scaled.width, 800);
        EXPECT_EQ(scaled.height, 600);
        EXPECT_GT(scaled.at(400, 10), 200);
        ASSERT_TRUE(IK5JpegScaleToFile(path.c_str(), file("scaled.jpg").c_str(), 8, 75));
        Decoded small;
        ASSERT_TRUE(decodeJpeg(file("scaled.jpg"), &small));
        EXPECT_EQ(small.width, 200);
        EXPECT_EQ(small.height, 150);
        EXPECT_EQ(err.text(), "");
    }

    // Zeros over the frame header leave no picture.
    const std::string path = file("headless.jpg");
    ASSERT_TRUE(writeJpeg(path, 400, 300, false, 90, false, 1));
    ASSERT_TRUE(zeroRun(QString::fromStdString(path), 2, 600));
    EXPECT_EQ(IK5FileLoadThumbnail(path.c_str(), 160, 160), nullptr);
    EXPECT_EQ(IK5JpegFileLoad(path.c_str(), 1), nullptr);
    QByteArray bytes;
    EXPECT_FALSE(IK5JpegScaleToMemory(path.c_str(), 2, 75, &bytes));
}
