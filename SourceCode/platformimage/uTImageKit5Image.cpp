/*
 * Converts a kit image handle into a QImage copy: reads the image data, maps its pixel format to a
 * QImage format, gives mono and indexed pictures a colour table, then copies the pixels row by
 * row.
 */
#include "uTImageKit5Image.h"

#include <algorithm>
#include <cstring>

QImage IK5ToQImage(IK5Handle image)
{
    IK5ImageData data;
    if (!IK5GetImageData(image, &data) || data.width <= 0 || data.height <= 0 || !data.bits)
        return {};
    QImage::Format format;
    switch (data.format) {
    case IK5_PIXEL_MONO1:
        format = QImage::Format_Mono;
        break;
    case IK5_PIXEL_GREY8:
        format = QImage::Format_Grayscale8;
        break;
    case IK5_PIXEL_INDEXED8:
        format = QImage::Format_Indexed8;
        break;
    case IK5_PIXEL_RGB24:
        format = QImage::Format_RGB888;
        break;
    default:
        return {};
    }
    QImage out(data.width, data.height, format);
    if (out.isNull())
        return {};
    if (format == QImage::Format_Mono) {
        // Bit 0 shows black, bit 1 white.
        out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    } else if (format == QImage::Format_Indexed8) {
        QList<QRgb> table;
        // The loop stops at once when there is no palette; each entry keeps its low 24 bits and is
        // made opaque.
        for (int i = 0; i < data.paletteSize && data.palette; ++i)
            table << (0xff000000u | (data.palette[i] & 0x00ffffffu));
        // Indices beyond the palette show black.
        while (table.size() < 256)
            table << qRgb(0, 0, 0);
        out.setColorTable(table);
    }
    const qsizetype rowBytes = std::min<qsizetype>(out.bytesPerLine(), data.stride);
    for (int y = 0; y < data.height; ++y)
        std::memcpy(out.scanLine(y), data.bits + static_cast<qsizetype>(y) * data.stride, rowBytes);
    return out;
}
