#include "QtBitmapReader.h"

#include "Image.h"

#include <FreeImage.h>

#include <QImage>
#include <QImageReader>
#include <QVector>

#include <cstring>

namespace {

// Copies Qt's colour table into the bitmap's palette; entries the file does not define stay
// black, as FreeImage leaves them.
void copyPalette(FIBITMAP* dib, const QVector<QRgb>& table)
{
    RGBQUAD* palette = FreeImage_GetPalette(dib);
    const unsigned colours = FreeImage_GetColorsUsed(dib);
    std::memset(palette, 0, colours * sizeof(RGBQUAD));
    for (unsigned i = 0; i < colours && int(i) < table.size(); ++i) {
        palette[i].rgbRed = BYTE(qRed(table[int(i)]));
        palette[i].rgbGreen = BYTE(qGreen(table[int(i)]));
        palette[i].rgbBlue = BYTE(qBlue(table[int(i)]));
    }
}

// Palette pictures keep their indices at the file's depth (1, 4 or 8 bits).
FIBITMAP* indexedBitmap(const QImage& picture, int bits)
{
    const QImage indexed
        = bits == 1 ? picture.convertToFormat(QImage::Format_Mono) : picture.convertToFormat(QImage::Format_Indexed8);
    const int w = indexed.width(), h = indexed.height();
    FIBITMAP* dib = FreeImage_Allocate(w, h, bits);
    if (!dib)
        return nullptr;
    copyPalette(dib, indexed.colorTable());
    if (bits == 4) {
        // Qt widens 4-bit indices to bytes; FreeImage packs two per byte, the left pixel high.
        for (int y = 0; y < h; ++y) {
            const uchar* src = indexed.constScanLine(h - 1 - y);
            BYTE* dst = FreeImage_GetScanLine(dib, y);
            for (int x = 0; x < w; ++x) {
                const BYTE index = BYTE(src[x] & 0x0F);
                dst[x / 2] = (x % 2 == 0) ? BYTE(index << 4) : BYTE(dst[x / 2] | index);
            }
        }
        return dib;
    }
    const size_t rowBytes = bits == 1 ? size_t((w + 7) / 8) : size_t(w); // both most significant bit first
    for (int y = 0; y < h; ++y)
        std::memcpy(
            FreeImage_GetScanLine(dib, y), indexed.constScanLine(h - 1 - y), rowBytes); // Qt's rows run top-down
    return dib;
}

// Colour pictures: 24 bits, or 32 with their alpha (opaque when the file has none).
FIBITMAP* colourBitmap(const QImage& picture, int bits)
{
    const bool alpha = bits == 32;
    const QImage colour = picture.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const int w = colour.width(), h = colour.height();
    const int channels = alpha ? 4 : 3;
    FIBITMAP* dib = FreeImage_Allocate(w, h, bits, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!dib)
        return nullptr;
    for (int y = 0; y < h; ++y) {
        const uchar* src = colour.constScanLine(h - 1 - y);
        BYTE* dst = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < w; ++x, src += channels, dst += channels) {
            dst[FI_RGBA_RED] = src[0];
            dst[FI_RGBA_GREEN] = src[1];
            dst[FI_RGBA_BLUE] = src[2];
            if (alpha)
                dst[FI_RGBA_ALPHA] = src[3];
        }
    }
    return dib;
}

bool isIndexed(QImage::Format format)
{
    return format == QImage::Format_Mono || format == QImage::Format_MonoLSB || format == QImage::Format_Indexed8;
}

bool widerThanEightBits(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
        return true;
    default:
        return false;
    }
}

} // namespace

QtBitmapReader::Result QtBitmapReader::read(
    const QString& path, int fileBitsPerPixel, FIBITMAP*& bitmap, int& width, int& height)
{
    bitmap = nullptr;
    QImageReader reader(path);
    reader.setAutoTransform(false); // pixels as stored, like FreeImage
    const QSize size = reader.size();
    width = size.width();
    height = size.height();
    if (!reader.canRead())
        return Result::Unreadable;
    // Qt allocates the whole picture before decoding too: refuse absurd sizes first.
    if (size.isValid() && (size.isEmpty() || !Image::sizeIsSane(uint64_t(size.width()), uint64_t(size.height()))))
        return Result::BadSize;
    if (widerThanEightBits(reader.imageFormat()))
        return Result::Unreadable;
    const QImage picture = reader.read();
    if (picture.isNull() || widerThanEightBits(picture.format()))
        return Result::Unreadable;
    width = picture.width();
    height = picture.height();

    const int bits = fileBitsPerPixel;
    if (isIndexed(picture.format()) && (bits == 1 || bits == 4 || bits == 8)) {
        bitmap = indexedBitmap(picture, bits);
    } else if (isIndexed(picture.format()) && bits == 0) {
        bitmap = indexedBitmap(picture, picture.depth() == 1 ? 1 : 8);
    } else if (picture.format() == QImage::Format_Grayscale8) {
        // A grey picture without a palette of its own reads as FreeImage's grey ramp.
        QVector<QRgb> ramp(256);
        for (int i = 0; i < 256; ++i)
            ramp[i] = qRgb(i, i, i);
        bitmap = indexedBitmap(picture.convertToFormat(QImage::Format_Indexed8, ramp), 8);
    } else if (bits == 16) {
        // 16-bit colour: FreeImage keeps it at 5 or 6 bits per channel, which Morvia does not
        // read; the bitmap only has to carry that layout for the conversion to say so.
        bitmap = FreeImage_Allocate(
            picture.width(), picture.height(), 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK);
    } else {
        bitmap = colourBitmap(picture, bits == 32 || (bits == 0 && picture.hasAlphaChannel()) ? 32 : 24);
    }
    return bitmap ? Result::Read : Result::Unreadable;
}
