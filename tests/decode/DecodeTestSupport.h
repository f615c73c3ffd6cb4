// Shared pieces of the decoding tests: the damaged and the good files they make, and a scope
// that sets the helper's limits for one test.
#pragma once

#include "DecoderProcess.h"
#include "Image.h"
#include "ImageIO.h"
#include "MessageRecorder.h"
#include "TestFiles.h"
#include "TestImages.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <tiffio.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace DecodeTest {

// Sets the helper's limits for one test and puts the defaults back afterwards.
class ScopedLimits {
public:
    ScopedLimits(double seconds, int megabytes)
        : oldSeconds(DecoderProcess::instance().timeLimit())
        , oldMegabytes(DecoderProcess::instance().memoryLimit())
    {
        DecoderProcess::instance().setTimeLimit(seconds);
        DecoderProcess::instance().setMemoryLimit(megabytes);
    }
    ~ScopedLimits()
    {
        DecoderProcess::instance().setTimeLimit(oldSeconds);
        DecoderProcess::instance().setMemoryLimit(oldMegabytes);
    }

private:
    double oldSeconds;
    int oldMegabytes;
};

// Errors among the recorded messages.
inline QStringList errors(const MorviaTest::MessageRecorder& recorder)
{
    QStringList out;
    for (const auto& e : recorder.entries())
        if (e.level == 2)
            out << e.text;
    return out;
}

inline void put16(QByteArray& b, uint16_t v)
{
    b.append(char(v & 0xFF)).append(char(v >> 8));
}
inline void put32(QByteArray& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}
inline void putBE32(QByteArray& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// A BMP header (and palette) for w x h at bpp bits; pixel bytes follow as given.
inline QByteArray bmp(int32_t w, int32_t h, uint16_t bpp, const QByteArray& pixels, int paletteEntries = 0)
{
    QByteArray b("BM");
    const uint32_t offset = 14 + 40 + uint32_t(paletteEntries) * 4;
    put32(b, offset + uint32_t(pixels.size()));
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, uint32_t(w));
    put32(b, uint32_t(h));
    put16(b, 1);
    put16(b, bpp);
    put32(b, 0);
    put32(b, uint32_t(pixels.size()));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, uint32_t(paletteEntries));
    put32(b, 0);
    for (int i = 0; i < paletteEntries; ++i) {
        // A colourful palette, not a grey ramp, so that it stays a palette image.
        b.append(char(i * 7)).append(char(255 - i)).append(char(i * 3)).append(char(0));
    }
    return b + pixels;
}

// A PNG chunk with its CRC.
inline QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray c;
    putBE32(c, uint32_t(data.size()));
    QByteArray body = QByteArray(type, 4) + data;
    c += body;
    putBE32(c, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    return c;
}

// A PNG that claims w x h 8-bit RGB but carries only a few compressed rows.
inline QByteArray lyingPng(uint32_t w, uint32_t h)
{
    QByteArray ihdr;
    putBE32(ihdr, w);
    putBE32(ihdr, h);
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    QByteArray raw(64, '\0');
    uLongf n = compressBound(uLong(raw.size()));
    QByteArray z(int(n), '\0');
    compress(
        reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()));
    z.resize(int(n));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", z) + pngChunk("IEND", {});
}

// A 4 x 4 TIFF of spp samples per pixel (8 or 32 bits each) in the given photometric layout.
inline bool writeWideTiff(const QString& path, uint16_t spp, uint16_t bits, uint16_t photometric)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
    if (bits == 32)
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    std::vector<uint8_t> row(size_t(4) * spp * bits / 8);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = uint8_t(i * 37);
    bool ok = true;
    for (uint32_t y = 0; y < 4; ++y)
        ok = ok && TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    TIFFClose(tif);
    return ok;
}

// Writes image to path with the given depth; the Image is made by the caller.
inline bool save(const QString& path, Image* image, SampleDepth depth)
{
    image->sampleDepth = depth;
    return saveImage(path, image);
}

} // namespace DecodeTest
