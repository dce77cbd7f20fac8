#include "uTImageKit5Out.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

class ImageKitOut : public ::testing::Test {
protected:
    void SetUp() override { LoadImagingLibraries(); }
    void TearDown() override { FreeImagingLibraries(); }
};

} // namespace

TEST_F(ImageKitOut, DrawsStretchedIntoTheRectangle)
{
    // 2 x 1 bilevel image: black, white.
    IK5Handle image = IK5CreateImage(2, 1, IK5_PIXEL_MONO1);
    ASSERT_NE(image, nullptr);
    IK5ImageBits(image)[0] = 0x40;
    QImage canvas(40, 20, QImage::Format_RGB32);
    canvas.fill(Qt::green);
    {
        QPainter painter(&canvas);
        const IK5Rect rect{10, 5, 30, 15};
        IK5ImageOut(&painter, image, &rect, 0);
    }
    EXPECT_EQ(canvas.pixel(12, 10), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(28, 10), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.pixel(5, 10), QColor(Qt::green).rgb());  // outside the rectangle
    EXPECT_EQ(canvas.pixel(20, 16), QColor(Qt::green).rgb());

    // Nothing is drawn while the kit is unloaded or for an empty rectangle.
    QImage untouched = canvas;
    {
        QPainter painter(&canvas);
        const IK5Rect empty{10, 5, 10, 15};
        IK5ImageOut(&painter, image, &empty);
        FreeImagingLibraries();
        const IK5Rect rect{0, 0, 40, 20};
        IK5ImageOut(&painter, image, &rect);
        LoadImagingLibraries();
    }
    EXPECT_EQ(canvas, untouched);
    IK5FreeMemory(image);
}

TEST_F(ImageKitOut, QImageRoundTripKeepsFormatAndPixels)
{
    QImage mono(9, 3, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(1);
    mono.setPixel(4, 1, 0);
    QImage indexed(5, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(1, 2, 3), qRgb(200, 100, 50)});
    indexed.fill(1);
    QImage colour(4, 4, QImage::Format_ARGB32);
    colour.fill(qRgb(10, 20, 30));
    QImage grey(3, 3, QImage::Format_Grayscale8);
    grey.fill(77);

    struct Case {
        QImage image;
        IK5PixelFormat format;
    } cases[] = {{mono, IK5_PIXEL_MONO1}, {indexed, IK5_PIXEL_INDEXED8}, {colour, IK5_PIXEL_RGB24}, {grey, IK5_PIXEL_GREY8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.format));
        IK5Handle handle = IK5FromQImage(c.image);
        ASSERT_NE(handle, nullptr);
        IK5PixelFormat format{};
        IK5GetImageSize(handle, nullptr, nullptr, &format);
        EXPECT_EQ(format, c.format);
        const QImage back = IK5ToQImage(handle);
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), c.image.convertToFormat(QImage::Format_RGB32));
        IK5FreeMemory(handle);
    }
    // Mono with another colour table is kept as a palette image, not misread as black and white.
    QImage odd = mono;
    odd.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    IK5Handle handle = IK5FromQImage(odd);
    IK5PixelFormat format{};
    IK5GetImageSize(handle, nullptr, nullptr, &format);
    EXPECT_EQ(format, IK5_PIXEL_INDEXED8);
    EXPECT_EQ(IK5ToQImage(handle).pixel(4, 1), qRgb(255, 0, 0));
    IK5FreeMemory(handle);
    EXPECT_EQ(IK5FromQImage(QImage()), nullptr);
}
