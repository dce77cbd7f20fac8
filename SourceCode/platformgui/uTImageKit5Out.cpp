/*
 * Converts Qt images into kit images and draws kit images onto a painter. IK5FromQImage first
 * brings the QImage to a format the kit stores (bilevel only for a black-then-white mono table,
 * grey, indexed, otherwise 24-bit RGB), then creates the kit image and copies its rows and
 * palette. IK5ImageOut turns the kit image back into a QImage and stretches it into the rectangle.
 */
#include "uTImageKit5Out.h"

#include <QPainter>

#include <cstring>

IK5Handle IK5FromQImage(const QImage &source)
{
    if (source.isNull())
        return nullptr;
    QImage image = source;
    IK5PixelFormat format = IK5_PIXEL_RGB24;
    const QList<QRgb> blackWhite{qRgb(0, 0, 0), qRgb(255, 255, 255)};
    // Bringing LSB-first mono to MSB-first means only one bit order reaches the row copy.
    if (image.format() == QImage::Format_MonoLSB)
        image = image.convertToFormat(QImage::Format_Mono);
    if (image.format() == QImage::Format_Mono) {
        QList<QRgb> table = image.colorTable();
        // Alpha is forced opaque so that a table differing only in alpha, such as transparent
        // black, still matches blackWhite.
        for (QRgb &c : table)
            c |= 0xFF000000u;
        // Only black at index 0 and white at 1 stays bilevel; a white-then-black table goes
        // through Indexed8.
        if (table == blackWhite)
            format = IK5_PIXEL_MONO1;
        else
            image = image.convertToFormat(QImage::Format_Indexed8);
    }
    if (image.format() == QImage::Format_Grayscale8)
        format = IK5_PIXEL_GREY8;
    else if (image.format() == QImage::Format_Indexed8)
        format = IK5_PIXEL_INDEXED8;
    else if (format != IK5_PIXEL_MONO1)
        image = image.convertToFormat(QImage::Format_RGB888);
    if (image.isNull())
        return nullptr;

    const int paletteSize = format == IK5_PIXEL_INDEXED8 ? int(std::min<qsizetype>(image.colorCount(), 256)) : 0;
    IK5Handle handle = IK5CreateImage(image.width(), image.height(), format, paletteSize);
    if (!handle)
        return nullptr;
    IK5ImageData data;
    std::uint8_t *bits = IK5ImageBits(handle);
    if (!bits || !IK5GetImageData(handle, &data)) {
        IK5FreeMemory(handle);
        return nullptr;
    }
    // Each row copies the shorter of the kit stride and Qt's bytesPerLine. For example, RGB888 of
    // width 3 has 9 pixel bytes, while Qt pads its lines to 12.
    const std::size_t rowBytes = std::size_t(std::min<qsizetype>(data.stride, image.bytesPerLine()));
    for (int y = 0; y < data.height; ++y)
        std::memcpy(bits + std::size_t(y) * std::size_t(data.stride), image.constScanLine(y), rowBytes);
    if (std::uint32_t *palette = IK5ImagePalette(handle))
        for (int i = 0; i < paletteSize; ++i)
            palette[i] = image.color(i) & 0xFFFFFFu;
    return handle;
}

void IK5ImageOut(QPainter *dc, IK5Handle image, const IK5Rect *rect, int mode)
{
    if (!dc || !image || !rect || ImagingLibrariesLoadCount() <= 0)
        return;
    const QRect target(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    if (target.width() <= 0 || target.height() <= 0)
        return;
    const QImage picture = IK5ToQImage(image);
    if (picture.isNull())
        return;
    // Saving and restoring keeps the render hint from reaching the caller's later drawing.
    dc->save();
    dc->setRenderHint(QPainter::SmoothPixmapTransform, mode == -1);
    dc->drawImage(target, picture);
    dc->restore();
}
