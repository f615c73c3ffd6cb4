// Image file reading and writing through FreeImage, with a libtiff reader for float TIFF files
// that FreeImage refuses.
// Kept whole past 900 lines: loading and saving share the FreeImage format table, message hooks and size limits.
#include "ImageIO.h"

#include "AtomicFile.h"

#include "Image.h"
#include "ImageConversions.h"
#include "ImageHeaderScreen.h"
#include "MessageHandler.h"
#include "QtBitmapReader.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// Below this many pixels a row loop finishes faster than the threads can be woken for it.
constexpr uint64_t kParallelPixels = 16384;

// The libraries' own diagnostics ("unknown tag" from every EXIF-carrying TIFF, decoder errors)
// go to this category, off by default; QT_LOGGING_RULES="morvia.image.io.debug=true" shows them.
// The user sees only the messages posted through MessageHandler.
Q_LOGGING_CATEGORY(lcImageIO, "morvia.image.io", QtInfoMsg)

// Several FreeImage readers hand back a bitmap although the data ended early or could not be
// decoded, with the missing part left blank; their only sign is a message. Such messages are
// watched for while a file loads on this thread, and such a load counts as failed:
// - TIFF: libtiff could not decode the strips (unknown compression, data past the end of the
//   file, corrupt LZW). libtiff's own error reports cannot serve: a broken EXIF block or every
//   EXIF tag libtiff does not know is reported as an error too, on intact pictures.
// - JPEG: libjpeg's warnings for data that stops early. Its other warnings (extraneous bytes
//   after the picture, an unusual JFIF version) come with intact pictures and are let through.
//   FreeImage passes on only the first warning of a file.
// - TGA: run-length data that ends early or overflows the picture.
struct DamageSign {
    FREE_IMAGE_FORMAT fif;
    const char* text; // the start of the message
};
constexpr DamageSign kDamageSigns[] = {
    { FIF_TIFF, "Warning: parsing error." },
    { FIF_JPEG, "Premature end of JPEG file" },
    { FIF_JPEG, "Corrupt JPEG data: premature end of data segment" },
    { FIF_TARGA, "Image data corrupted" },
};
thread_local bool decoderReportedDamage = false;

void freeImageMessage(FREE_IMAGE_FORMAT fif, const char* message)
{
    for (const DamageSign& sign : kDamageSigns)
        if (fif == sign.fif && message && std::strncmp(message, sign.text, std::strlen(sign.text)) == 0)
            decoderReportedDamage = true;
    const char* name = fif != FIF_UNKNOWN ? FreeImage_GetFormatFromFIF(fif) : nullptr;
    qCDebug(lcImageIO, "FreeImage %s: %s", name ? name : "", message ? message : "");
}

void tiffMessage(const char* kind, const char* module, const char* format, va_list args)
{
    if (!lcImageIO().isDebugEnabled())
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    qCDebug(lcImageIO, "libtiff %s %s: %s", kind, module ? module : "", text);
}

void tiffWarning(const char* module, const char* format, va_list args)
{
    tiffMessage("warning", module, format, args);
}
void tiffError(const char* module, const char* format, va_list args)
{
    tiffMessage("error", module, format, args);
}

// FreeImage is a shared library on Linux that initialises its plugins when it is loaded, so
// FreeImage_Initialise is not needed; only the message routes are set, once per process.
// libtiff's handlers are process-wide and FreeImage's TIFF plugin reports through them too.
void quietLibraries()
{
    static const bool done = [] {
        FreeImage_SetOutputMessage(freeImageMessage);
        TIFFSetWarningHandler(tiffWarning);
        TIFFSetErrorHandler(tiffError);
        return true;
    }();
    (void)done;
}

struct BitmapDeleter {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

void postError(const QString& text)
{
    MessageHandler::post(text, MessageLevel::Error);
}

void postLoadError()
{
    postError(QStringLiteral("Unable to load image, unknown FreeImage loading error"));
}

void postSizeError(uint64_t width, uint64_t height)
{
    postError(QStringLiteral("Unable to load image: its size of %1 x %2 pixels is empty or too large")
                  .arg(width)
                  .arg(height));
}

bool sizeAcceptable(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && Image::sizeIsSane(width, height);
}

// Moves the decoded pixels into target; the temporary then frees target's old samples.
void adopt(Image& target, Image& decoded)
{
    std::swap(target.data, decoded.data);
    std::swap(target.width, decoded.width);
    std::swap(target.height, decoded.height);
    std::swap(target.format, decoded.format);
    target.sourceFormat = decoded.sourceFormat;
    target.sampleDepth = decoded.sampleDepth;
}

SourceFormat sourceFormatFor(FREE_IMAGE_FORMAT fif)
{
    switch (fif) {
    case FIF_BMP:
        return SourceFormat::BMP;
    case FIF_EXR:
        return SourceFormat::EXR;
    case FIF_JPEG:
        return SourceFormat::JPEG;
    case FIF_PNG:
        return SourceFormat::PNG;
    case FIF_TARGA:
        return SourceFormat::TGA;
    case FIF_TIFF:
        return SourceFormat::TIFF;
    default:
        return static_cast<SourceFormat>(fif); // FreeImage's own code
    }
}

FIBITMAP* freeImageLoad(FREE_IMAGE_FORMAT fif, const char* fileName, int flags)
{
    try {
        return FreeImage_Load(fif, fileName, flags);
    } catch (...) {
        return nullptr; // a decoder that throws has failed to load
    }
}

// ---------------------------------------------------------------------------------------------
// libtiff: screening before FreeImage, and the float fallback reader

enum class TiffRoute { FreeImage, FallbackOnly, Refused };

// FreeImage's TIFF plugin aborts the process on an assertion for CMYK ("separated") files with
// samples wider than 16 bits, and it would allocate whatever size the header claims. Such files
// are looked at with libtiff first: absurd sizes are refused, wide separated samples skip
// FreeImage and go to the float reader, which accepts or refuses them cleanly.
TiffRoute screenTiff(const char* fileName)
{
    TiffPtr tif(TIFFOpen(fileName, "r"));
    if (!tif)
        return TiffRoute::FreeImage; // FreeImage fails too and the usual error follows
    uint32_t width = 0, height = 0;
    if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)
        && !sizeAcceptable(width, height)) {
        postSizeError(width, height);
        return TiffRoute::Refused;
    }
    uint16_t photometric = 0, bitsPerSample = 1;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    if (TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_SEPARATED
        && bitsPerSample > 16)
        return TiffRoute::FallbackOnly;
    return TiffRoute::FreeImage;
}

// Reads an untiled TIFF of interleaved 32-bit IEEE float samples with 3 or 4 samples per pixel.
// The first TIFF scanline is the top row, so it becomes the last Image row. ImageFileInfo is
// not filled on this path.
bool loadFloatTiff(const char* fileName, Image* image)
{
    TiffPtr tif(TIFFOpen(fileName, "r"));
    uint32_t width = 0, height = 0;
    if (!tif || !TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width)
        || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
        postLoadError();
        return false;
    }
    if (!sizeAcceptable(width, height)) {
        postSizeError(width, height);
        return false;
    }

    uint16_t samplesPerPixel = 1, bitsPerSample = 1, sampleFormat = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (sampleFormat != SAMPLEFORMAT_IEEEFP || bitsPerSample != 32 || planar != PLANARCONFIG_CONTIG
        || TIFFIsTiled(tif.get())) {
        postError(
            QStringLiteral("Unsupported TIFF pixel format: only untiled files of interleaved 32-bit float samples "
                           "can be read (bits per sample: %1, sample format: %2, planar configuration: %3, tiled: %4)")
                .arg(bitsPerSample)
                .arg(sampleFormat)
                .arg(planar)
                .arg(TIFFIsTiled(tif.get()) ? QStringLiteral("yes") : QStringLiteral("no")));
        return false;
    }
    const int n = samplesPerPixel;
    if (n != 3 && n != 4) {
        postError(QString::asprintf("Unknown TIFF pixel format. Channel num:%i", n));
        return false;
    }
    // The scanline must hold exactly width * n floats; anything else (subsampling, odd
    // photometric layouts) would make the reads below run past or short of the buffer.
    const uint64_t rowFloats = uint64_t(width) * uint64_t(n);
    if (TIFFScanlineSize64(tif.get()) != rowFloats * sizeof(float)) {
        postError(QString::asprintf("Unknown TIFF pixel format. Channel num:%i", n));
        return false;
    }

    Image decoded(width, height, n == 3 ? PixelFormat::RGB : PixelFormat::RGBA);
    if (!decoded.data) {
        postError(QStringLiteral("Not enough memory to load an image of %1 x %2 pixels").arg(width).arg(height));
        return false;
    }
    std::vector<float> scanline(rowFloats);
    for (uint32_t i = 0; i < height; ++i) {
        if (TIFFReadScanline(tif.get(), scanline.data(), i, 0) < 0) {
            postError(QStringLiteral("Unable to load image, the TIFF file is damaged at row %1").arg(i));
            return false;
        }
        std::copy(scanline.begin(), scanline.end(), decoded.row(height - 1 - i));
    }
    decoded.sourceFormat = SourceFormat::TIFF;
    decoded.sampleDepth = SampleDepth::Float32;
    adopt(*image, decoded);
    return true;
}

// ---------------------------------------------------------------------------------------------
// FreeImage bitmap -> Image

// Position of a channel within a pixel from its FreeImage mask: the lowest byte the mask
// covers; -1 for a zero mask.
int maskPosition(unsigned mask)
{
    for (int b = 0; b < 4; ++b)
        if ((mask >> (8 * b)) & 0xFFu)
            return b;
    return -1;
}

struct ChannelPositions {
    int p[4] = { 0, 1, 2, 3 };
};

ChannelPositions channelPositions(FIBITMAP* dib, int channels)
{
    ChannelPositions pos;
    const int masked[3] = { maskPosition(FreeImage_GetRedMask(dib)), maskPosition(FreeImage_GetGreenMask(dib)),
        maskPosition(FreeImage_GetBlueMask(dib)) };
    for (int c = 0; c < 3; ++c)
        pos.p[c] = masked[c] >= 0 ? masked[c] : c;
    pos.p[3] = (pos.p[0] == 0 || pos.p[1] == 0 || pos.p[2] == 0) ? 3 : 0;
    // Masks that point outside the pixel or collide would read the wrong bytes: use the
    // plain order instead.
    bool used[4] = { false, false, false, false };
    bool valid = true;
    for (int c = 0; c < channels; ++c) {
        if (pos.p[c] < 0 || pos.p[c] >= channels || used[pos.p[c]])
            valid = false;
        else
            used[pos.p[c]] = true;
    }
    if (!valid)
        pos = ChannelPositions();
    return pos;
}

enum class Decode { Grey1, Grey8, GreyI16, GreyU16, GreyI32, GreyU32, GreyF32, Packed8, Packed16, PackedF32 };

// Row conversion for every supported layout; src is FreeImage scanline r, dst Image row r.
void decodeRow(Decode kind, const BYTE* src, float* dst, uint32_t width, int channels, const ChannelPositions& pos,
    bool setBitIsWhite)
{
    switch (kind) {
    case Decode::Grey1: {
        const float set = setBitIsWhite ? 1.f : 0.f;
        for (uint32_t x = 0; x < width; ++x)
            dst[x] = (src[x >> 3] & (0x80u >> (x & 7))) ? set : 1.f - set;
        break;
    }
    case Decode::Grey8:
        for (uint32_t x = 0; x < width; ++x)
            dst[x] = src[x] / 255.f;
        break;
    case Decode::GreyI16: {
        const auto* s = reinterpret_cast<const int16_t*>(src);
        for (uint32_t x = 0; x < width; ++x)
            dst[x] = s[x] / 32767.f;
        break;
    }
    case Decode::GreyU16: {
        const auto* s = reinterpret_cast<const uint16_t*>(src);
        for (uint32_t x = 0; x < width; ++x)
            dst[x] = s[x] / 65535.f;
        break;
    }
    case Decode::GreyI32: {
        const auto* s = reinterpret_cast<const int32_t*>(src);
        for (uint32_t x = 0; x < width; ++x)
            dst[x] = float(double(s[x]) * 0x1p-31);
        break;
    }
    case Decode::GreyU32: {
        const auto* s = reinterpret_cast<const uint32_t*>(src);
        for (uint32_t x = 0; x < width; ++x)
            dst[x] = float(double(s[x]) * 0x1p-32);
        break;
    }
    case Decode::GreyF32: {
        const auto* s = reinterpret_cast<const float*>(src);
        for (uint32_t x = 0; x < width; ++x)
            dst[x] = s[x];
        break;
    }
    case Decode::Packed8:
        for (uint32_t x = 0; x < width; ++x, src += channels, dst += channels)
            for (int c = 0; c < channels; ++c)
                dst[c] = src[pos.p[c]] / 255.f;
        break;
    case Decode::Packed16: {
        const auto* s = reinterpret_cast<const uint16_t*>(src);
        for (uint32_t x = 0; x < width; ++x, s += channels, dst += channels)
            for (int c = 0; c < channels; ++c)
                dst[c] = s[pos.p[c]] / 65535.f;
        break;
    }
    case Decode::PackedF32: {
        const auto* s = reinterpret_cast<const float*>(src);
        for (uint32_t x = 0; x < width; ++x, s += channels, dst += channels)
            for (int c = 0; c < channels; ++c)
                dst[c] = s[pos.p[c]];
        break;
    }
    }
}

// How a bitmap of palette indices (1, 4 or 8 bits per pixel) is read. Every tool writes flat and
// few-colour pictures this way (ImageMagick picks the smallest palette PNG that holds them, GIMP
// exports indexed files, game data ships 8-bit TGA, BMP and PCX), so they are expanded to what
// the palette shows: grey when every entry is grey, colour otherwise, and colour with alpha
// when the palette has transparent entries (a grey Image would lose them).
enum class PaletteRoute { Direct, Grey, Colour, ColourAlpha };

PaletteRoute paletteRoute(FIBITMAP* dib)
{
    const unsigned bpp = FreeImage_GetBPP(dib);
    if (FreeImage_GetImageType(dib) != FIT_BITMAP || bpp > 8)
        return PaletteRoute::Direct;
    if (FreeImage_IsTransparent(dib))
        return PaletteRoute::ColourAlpha;
    // Black-and-white pictures and the plain grey ramp are read as they are stored.
    const FREE_IMAGE_COLOR_TYPE colorType = FreeImage_GetColorType(dib);
    if ((bpp == 1 && (colorType == FIC_MINISBLACK || colorType == FIC_MINISWHITE))
        || (bpp == 8 && colorType == FIC_MINISBLACK))
        return PaletteRoute::Direct;
    const RGBQUAD* palette = FreeImage_GetPalette(dib);
    if (!palette)
        return PaletteRoute::Direct; // refused below as a layout without channels
    const unsigned colours = std::min(FreeImage_GetColorsUsed(dib), 1u << bpp);
    for (unsigned i = 0; i < colours; ++i)
        if (palette[i].rgbRed != palette[i].rgbGreen || palette[i].rgbRed != palette[i].rgbBlue)
            return PaletteRoute::Colour;
    return PaletteRoute::Grey;
}

// FreeImage's own conversions map the indices through the palette (and its transparency table):
// an 8-bit grey ramp, 24-bit colour or 32-bit colour with alpha, which the table below reads
// like any file of that layout.
BitmapPtr expandPalette(FIBITMAP* dib, PaletteRoute route)
{
    switch (route) {
    case PaletteRoute::Direct:
        return nullptr;
    case PaletteRoute::Grey:
        return BitmapPtr(FreeImage_ConvertToGreyscale(dib));
    case PaletteRoute::Colour:
        return BitmapPtr(FreeImage_ConvertTo24Bits(dib));
    case PaletteRoute::ColourAlpha:
        return BitmapPtr(FreeImage_ConvertTo32Bits(dib));
    }
    return nullptr;
}

bool convertBitmap(FIBITMAP* dib, FREE_IMAGE_FORMAT fif, ImageFileInfo& info, Image* image)
{
    const uint32_t width = FreeImage_GetWidth(dib);
    const uint32_t height = FreeImage_GetHeight(dib);
    info.width = int(width);
    info.height = int(height);
    if (!sizeAcceptable(width, height)) {
        postSizeError(width, height);
        return false;
    }
    if (!FreeImage_HasPixels(dib)) {
        postLoadError();
        return false;
    }

    // The file's own depth is what the caller is told; the pixels come from the expansion.
    const int bitsPerPixel = int(FreeImage_GetBPP(dib));
    const PaletteRoute route = paletteRoute(dib);
    const BitmapPtr expanded = expandPalette(dib, route);
    if (route != PaletteRoute::Direct) {
        if (!expanded) {
            postError(QStringLiteral("Not enough memory to load an image of %1 x %2 pixels").arg(width).arg(height));
            return false;
        }
        dib = expanded.get();
    }

    const FREE_IMAGE_COLOR_TYPE colorType = FreeImage_GetColorType(dib);
    int channels = 0;
    switch (colorType) {
    case FIC_MINISWHITE:
    case FIC_MINISBLACK:
        channels = 1;
        break;
    case FIC_RGB:
        channels = 3;
        break;
    case FIC_RGBALPHA:
        channels = 4;
        break;
    default:
        channels = 0;
        break; // palette, CMYK and anything newer
    }
    info.bitsPerPixel = bitsPerPixel;
    info.channelCount = channels;
    if (channels == 0) {
        postError(QString::asprintf("Unsupported channel layout bpp:%i number of channels: %i", bitsPerPixel, 0));
        return false;
    }
    int bits = int(FreeImage_GetBPP(dib)) / channels;
    if (bits == 10 && channels == 3) {
        // A 32-bit RGB bitmap carries an (opaque) alpha byte: read it as RGBA.
        channels = 4;
        bits = 8;
        info.channelCount = 4;
    }

    // Pick the conversion from the channel count, the bits and FreeImage's image type; a bit
    // count that does not match the type is refused rather than guessed.
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    Decode kind = Decode::Grey8;
    PixelFormat format = PixelFormat::None;
    SampleDepth depth = SampleDepth::UInt8;
    bool supported = true;
    if (channels == 1) {
        format = PixelFormat::Grey;
        if (bits == 8 && type == FIT_BITMAP)
            kind = Decode::Grey8, depth = SampleDepth::UInt8;
        else if (bits == 1 && type == FIT_BITMAP)
            kind = Decode::Grey1, depth = SampleDepth::UInt8;
        else if (bits == 16 && type == FIT_INT16)
            kind = Decode::GreyI16, depth = SampleDepth::Int16;
        else if (bits == 16 && type == FIT_UINT16)
            kind = Decode::GreyU16, depth = SampleDepth::UInt16;
        else if (bits == 32 && type == FIT_INT32)
            kind = Decode::GreyI32, depth = SampleDepth::Int32;
        else if (bits == 32 && type == FIT_UINT32)
            kind = Decode::GreyU32, depth = SampleDepth::UInt32;
        else if (bits == 32 && type == FIT_FLOAT)
            kind = Decode::GreyF32, depth = SampleDepth::Float32;
        else
            supported = false;
    } else {
        format = channels == 3 ? PixelFormat::RGB : PixelFormat::RGBA;
        const FREE_IMAGE_TYPE wide = channels == 3 ? FIT_RGB16 : FIT_RGBA16;
        const FREE_IMAGE_TYPE real = channels == 3 ? FIT_RGBF : FIT_RGBAF;
        if (bits == 8 && type == FIT_BITMAP)
            kind = Decode::Packed8, depth = SampleDepth::UInt8;
        else if (bits == 16 && type == wide)
            kind = Decode::Packed16, depth = SampleDepth::UInt16;
        else if (bits == 32 && type == real)
            kind = Decode::PackedF32, depth = SampleDepth::Float32;
        else
            supported = false;
    }
    if (!supported) {
        postError(QString::asprintf(
            "Unsupported channel layout. Bits per channel: %i Number of channels: %i.", bits, channels));
        return false;
    }

    Image decoded(width, height, format);
    if (!decoded.data) {
        postError(QStringLiteral("Not enough memory to load an image of %1 x %2 pixels").arg(width).arg(height));
        return false;
    }
    const ChannelPositions pos = channelPositions(dib, channels);
    const bool setBitIsWhite = colorType == FIC_MINISBLACK;
#pragma omp parallel for schedule(static) if (uint64_t(width) * height >= kParallelPixels)
    for (int64_t r = 0; r < int64_t(height); ++r)
        decodeRow(
            kind, FreeImage_GetScanLine(dib, int(r)), decoded.row(uint32_t(r)), width, channels, pos, setBitIsWhite);

    decoded.sourceFormat = sourceFormatFor(fif);
    decoded.sampleDepth = depth;
    adopt(*image, decoded);
    return true;
}

// FreeImage allocates whatever a header claims; where the plugin can read the header alone,
// check the size before the pixels are decoded. True when loading may go ahead.
bool headerSizeAcceptable(FREE_IMAGE_FORMAT fif, const char* fileName)
{
    if (!FreeImage_FIFSupportsNoPixels(fif))
        return true;
    BitmapPtr header(freeImageLoad(fif, fileName, FIF_LOAD_NOPIXELS));
    if (!header)
        return true; // the full load fails as well and reports it
    const uint32_t width = FreeImage_GetWidth(header.get());
    const uint32_t height = FreeImage_GetHeight(header.get());
    if (!sizeAcceptable(width, height)) {
        postSizeError(width, height);
        return false;
    }
    return true;
}

// FreeImage's default JPEG decode is libjpeg's fast integer DCT without fancy upsampling: on
// textures with colour detail it is off by tens of levels from what every other program shows.
// The accurate decode is libjpeg's reference result.
int loadFlagsFor(FREE_IMAGE_FORMAT fif)
{
    return fif == FIF_JPEG ? JPEG_ACCURATE : 0;
}

// ---------------------------------------------------------------------------------------------
// Image -> FreeImage bitmap

// Integer conversions round to the nearest step and saturate at the type's range, so that
// out-of-range floats clip instead of wrapping and a value computed a hair below k / 255 (an
// average of equal samples, say) still writes k; NaN has no value and writes 0. The 8- and 16-bit
// products are formed in float, which gives back k exactly for every k / 255 (k / 65535,
// k / 32767) that loading produced, so load-save round trips are bit exact.
template <typename T> T saturate(float scaled, float lo, float hi)
{
    if (std::isnan(scaled))
        return T(0);
    if (scaled <= lo)
        return T(lo);
    if (scaled >= hi)
        return T(hi);
    return T(std::lround(scaled));
}

inline uint8_t toUInt8(float v)
{
    return saturate<uint8_t>(v * 255.f, 0.f, 255.f);
}
inline uint16_t toUInt16(float v)
{
    return saturate<uint16_t>(v * 65535.f, 0.f, 65535.f);
}
inline int16_t toInt16(float v)
{
    return saturate<int16_t>(v * 32767.f, -32768.f, 32767.f);
}
inline uint32_t toUInt32(float v)
{
    // 2^32 does not fit the type, so 1.0 saturates to 4294967295; double keeps every step.
    const double scaled = double(v) * 4294967296.0;
    if (std::isnan(scaled) || scaled <= 0.0)
        return 0;
    if (scaled >= 4294967295.0)
        return 4294967295u;
    return uint32_t(std::llround(scaled));
}

struct Target {
    FREE_IMAGE_TYPE type = FIT_UNKNOWN;
    int bpp = 0;
};

Target targetFor(PixelFormat format, SampleDepth depth)
{
    switch (format) {
    case PixelFormat::Grey:
        switch (depth) {
        case SampleDepth::UInt8:
            return { FIT_BITMAP, 8 };
        case SampleDepth::UInt16:
            return { FIT_UINT16, 16 };
        case SampleDepth::Int16:
            return { FIT_INT16, 16 };
        case SampleDepth::UInt32:
            return { FIT_UINT32, 32 };
        case SampleDepth::Float32:
            return { FIT_FLOAT, 32 };
        default:
            return {};
        }
    case PixelFormat::RGB:
    case PixelFormat::Normal:
        switch (depth) {
        case SampleDepth::UInt8:
            return { FIT_BITMAP, 24 };
        case SampleDepth::UInt16:
            return { FIT_RGB16, 48 };
        case SampleDepth::Float32:
            return { FIT_RGBF, 96 };
        default:
            return {};
        }
    case PixelFormat::RGBA:
        switch (depth) {
        case SampleDepth::UInt8:
            return { FIT_BITMAP, 32 };
        case SampleDepth::UInt16:
            return { FIT_RGBA16, 64 };
        case SampleDepth::Float32:
            return { FIT_RGBAF, 128 };
        default:
            return {};
        }
    default:
        return {};
    }
}

// Writes Image row r into FreeImage scanline r (both bottom-up). Normal rows are decoded to
// file colours per pixel; the Image itself is never modified.
void encodeRow(const Image& image, uint32_t r, BYTE* dst)
{
    const int channels = image.channelCount();
    const uint32_t width = image.width;
    const float* row = image.row(r);
    const bool normal = image.format == PixelFormat::Normal;
    float colour[4];
    auto pixel = [&](uint32_t x) -> const float* {
        const float* p = row + size_t(x) * channels;
        if (!normal)
            return p;
        normalToFileColour(image, p, colour);
        return colour;
    };

    switch (image.sampleDepth) {
    case SampleDepth::UInt8:
        for (uint32_t x = 0; x < width; ++x) {
            const float* p = pixel(x);
            BYTE* d = dst + size_t(x) * channels;
            if (channels == 1) {
                d[0] = toUInt8(p[0]);
            } else {
                d[FI_RGBA_RED] = toUInt8(p[0]);
                d[FI_RGBA_GREEN] = toUInt8(p[1]);
                d[FI_RGBA_BLUE] = toUInt8(p[2]);
                if (channels == 4)
                    d[FI_RGBA_ALPHA] = toUInt8(p[3]);
            }
        }
        break;
    case SampleDepth::UInt16: {
        auto* d = reinterpret_cast<uint16_t*>(dst);
        for (uint32_t x = 0; x < width; ++x) {
            const float* p = pixel(x);
            for (int c = 0; c < channels; ++c)
                d[size_t(x) * channels + c] = toUInt16(p[c]);
        }
        break;
    }
    case SampleDepth::Int16: {
        auto* d = reinterpret_cast<int16_t*>(dst);
        for (uint32_t x = 0; x < width; ++x)
            d[x] = toInt16(pixel(x)[0]);
        break;
    }
    case SampleDepth::UInt32: {
        auto* d = reinterpret_cast<uint32_t*>(dst);
        for (uint32_t x = 0; x < width; ++x)
            d[x] = toUInt32(pixel(x)[0]);
        break;
    }
    case SampleDepth::Float32: {
        auto* d = reinterpret_cast<float*>(dst);
        for (uint32_t x = 0; x < width; ++x) {
            const float* p = pixel(x);
            for (int c = 0; c < channels; ++c)
                d[size_t(x) * channels + c] = p[c];
        }
        break;
    }
    default:
        break;
    }
}

// A FreeImage bitmap holding the Image's samples in the type of its sampleDepth, or null for
// combinations without a file representation (Int32, 32-bit colour integers, ...).
BitmapPtr encodeBitmap(const Image& image)
{
    const Target target = targetFor(image.format, image.sampleDepth);
    if (target.type == FIT_UNKNOWN)
        return nullptr;
    BitmapPtr dib(FreeImage_AllocateT(target.type, int(image.width), int(image.height), target.bpp, FI_RGBA_RED_MASK,
        FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    if (!dib)
        return nullptr;
    if (target.type == FIT_BITMAP && target.bpp == 8) {
        // Grey bytes need a grey ramp, or FreeImage would treat them as palette indices.
        RGBQUAD* palette = FreeImage_GetPalette(dib.get());
        for (int i = 0; i < 256; ++i) {
            palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = BYTE(i);
            palette[i].rgbReserved = 0;
        }
    }
    FIBITMAP* const bitmap = dib.get();
#pragma omp parallel for schedule(static) if (image.pixelCount() >= kParallelPixels)
    for (int64_t r = 0; r < int64_t(image.height); ++r)
        encodeRow(image, uint32_t(r), FreeImage_GetScanLine(bitmap, int(r)));
    return dib;
}

// FreeImage writes EXR samples as half floats unless told otherwise; a Float32 Image keeps its
// full precision (half floats turn 100000 into infinity and 2998.5 into 2998).
int saveFlagsFor(FREE_IMAGE_FORMAT fif, const Image& image)
{
    if (fif == FIF_EXR && image.sampleDepth == SampleDepth::Float32)
        return EXR_FLOAT;
    // zlib's fastest level: the file holds the same pixels, and writing large layers at the
    // default level took several times longer than synthesising them.
    if (fif == FIF_PNG)
        return PNG_Z_BEST_SPEED;
    return 0;
}

// The largest edges each writer can store. FreeImage writes the low 16 bits of larger sizes into
// TGA and GIF headers and reports success, leaving a corrupt file; libjpeg, libpng (its default
// limit, which every reader applies too) and libwebp refuse larger pictures only after the file
// was opened, leaving an empty one. BMP and TIFF store 32-bit sizes, beyond any Image.
struct EdgeLimit {
    FREE_IMAGE_FORMAT fif;
    const char* name;
    uint64_t maxEdge;
};
constexpr EdgeLimit kEdgeLimits[] = {
    { FIF_JPEG, "JPEG", 65500 },
    { FIF_TARGA, "TGA", 65535 },
    { FIF_GIF, "GIF", 65535 },
    { FIF_PNG, "PNG", 1000000 },
    { FIF_WEBP, "WebP", 16383 },
};

// The file format a file name's extension names. FreeImage walks its extension lists with
// strtok, whose state is shared by every thread, and layers are written side by side: one
// lookup at a time.
FREE_IMAGE_FORMAT formatForFileName(const QByteArray& name)
{
    static std::mutex lookup;
    const std::lock_guard<std::mutex> lock(lookup);
    return FreeImage_GetFIFFromFilename(name.constData());
}

QString sizeProblemFor(FREE_IMAGE_FORMAT fif, int channels, uint64_t width, uint64_t height)
{
    for (const EdgeLimit& limit : kEdgeLimits)
        if (limit.fif == fif && (width > limit.maxEdge || height > limit.maxEdge))
            return QStringLiteral("a %1 file holds at most %2 pixels in each direction")
                .arg(QLatin1String(limit.name))
                .arg(limit.maxEdge);
    if (fif == FIF_EXR && channels > 0) {
        // FreeImage writes blocks of 32 scanlines (PIZ) of 32-bit samples, and OpenEXR reads no
        // block larger than INT_MAX bytes: a wider file is written but can never be read back.
        const uint64_t maxWidth = uint64_t(INT32_MAX) / (32u * 4u * unsigned(channels));
        if (width > maxWidth)
            return QStringLiteral("an EXR file of %1-channel pixels holds at most %2 pixels in a row")
                .arg(channels)
                .arg(maxWidth);
    }
    return QString();
}

// Whether FreeImage can be kept from allocating more than a header claims before the size is
// checked: its reader loads the header alone, the screen reads it, or the size is fixed
// (Koala pictures are always 320 x 200). Other formats (IFF, MNG, JPEG 2000, PICT, WBMP, XBM)
// are refused: their readers allocate whatever the file claims.
bool sizeKnownBeforeDecoding(FREE_IMAGE_FORMAT fif)
{
    return FreeImage_FIFSupportsNoPixels(fif) || ImageHeaderScreen::readsFormat(fif) || fif == FIF_KOALA;
}

QString displayName(FREE_IMAGE_FORMAT fif)
{
    switch (fif) {
    case FIF_TARGA:
        return QStringLiteral("TGA");
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
        return QStringLiteral("PNM");
    default:
        return QString::fromLatin1(FreeImage_GetFormatFromFIF(fif));
    }
}

// Posts the Error for a header that claims too much or a file that ends before its data.
bool screenPassed(const ImageHeaderScreen& screen, const QString& path)
{
    switch (screen.verdict) {
    case ImageHeaderScreen::Verdict::NotChecked:
    case ImageHeaderScreen::Verdict::Sound:
        return true;
    case ImageHeaderScreen::Verdict::BadSize:
        postSizeError(screen.width, screen.height);
        return false;
    case ImageHeaderScreen::Verdict::CutShort: {
        QString text
            = QStringLiteral("Unable to load image, the %1 file '%2' is cut short").arg(screen.formatName, path);
        if (screen.neededBytes > 0)
            text += QStringLiteral(": its header calls for %1 bytes, the file has %2")
                        .arg(screen.neededBytes)
                        .arg(screen.fileBytes);
        postError(text);
        return false;
    }
    }
    return true;
}

bool loadThroughQt(const QString& path, int fileBitsPerPixel, FREE_IMAGE_FORMAT fif, ImageFileInfo& info, Image* image)
{
    FIBITMAP* read = nullptr;
    int width = 0, height = 0;
    switch (QtBitmapReader::read(path, fileBitsPerPixel, read, width, height)) {
    case QtBitmapReader::Result::Read: {
        BitmapPtr dib(read);
        return convertBitmap(dib.get(), fif, info, image);
    }
    case QtBitmapReader::Result::BadSize:
        postSizeError(uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)));
        return false;
    case QtBitmapReader::Result::Unreadable:
        break;
    }
    postLoadError();
    return false;
}

} // namespace

bool loadImage(ImageFileInfo& info, const QString& path, Image* image)
{
    quietLibraries();
    if (!image) {
        postLoadError();
        return false;
    }
    // FreeImage's wide-character entry points only work on Windows; elsewhere the path is
    // handed over in the local file-name encoding.
    const QByteArray name = QFile::encodeName(path);
    const char* fileName = name.constData();
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(fileName, 0);

    bool tryFreeImage = fif != FIF_UNKNOWN && FreeImage_FIFSupportsReading(fif);
    if (tryFreeImage && !sizeKnownBeforeDecoding(fif)) {
        postError(QStringLiteral("Unable to load image: the %1 file format is not supported")
                      .arg(QString::fromLatin1(FreeImage_GetFormatFromFIF(fif))));
        return false;
    }
    const ImageHeaderScreen screen = ImageHeaderScreen::of(fif, path);
    if (!screenPassed(screen, path))
        return false;
    if (fif == FIF_TIFF) {
        switch (screenTiff(fileName)) {
        case TiffRoute::Refused:
            return false;
        case TiffRoute::FallbackOnly:
            tryFreeImage = false;
            break;
        case TiffRoute::FreeImage:
            break;
        }
    }
    BitmapPtr dib;
    if (tryFreeImage) {
        if (!headerSizeAcceptable(fif, fileName))
            return false;
        decoderReportedDamage = false;
        dib.reset(freeImageLoad(fif, fileName, loadFlagsFor(fif)));
        if (dib && decoderReportedDamage) {
            if (fif == FIF_TIFF)
                postError(QStringLiteral("Unable to load image, the TIFF file is damaged"));
            else
                postError(QStringLiteral("Unable to load image, the %1 file '%2' is damaged or cut short")
                              .arg(displayName(fif), path));
            return false;
        }
    }
    if (!dib) {
        if (fif == FIF_TIFF)
            return loadFloatTiff(fileName, image);
        // Qt reads the BMP headers FreeImage turns down. Only a file whose data the screen found
        // complete goes there: Qt's reader, too, accepts a file that ends early.
        if (fif == FIF_BMP && screen.verdict == ImageHeaderScreen::Verdict::Sound)
            return loadThroughQt(path, screen.bitsPerPixel, fif, info, image);
        postLoadError();
        return false;
    }
    return convertBitmap(dib.get(), fif, info, image);
}

namespace {

// FreeImage writes through these into an AtomicFile, which checks every write: FreeImage_Save
// itself ignores short writes, so a full disk would give a cut file and success.
unsigned writeToFile(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    auto* file = static_cast<AtomicFile*>(handle);
    const size_t bytes = size_t(size) * count;
    return file->write(static_cast<const char*>(buffer), bytes) ? count : 0;
}

unsigned readFromFile(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    // Some encoders read back what they wrote (TIFF directories).
    auto* file = static_cast<AtomicFile*>(handle);
    if (file->failed() || size == 0)
        return 0;
    const ssize_t n = ::read(file->handle(), buffer, size_t(size) * count);
    if (n < 0) {
        file->fail(errno);
        return 0;
    }
    return unsigned(size_t(n) / size);
}

int seekInFile(fi_handle handle, long offset, int origin)
{
    auto* file = static_cast<AtomicFile*>(handle);
    if (file->failed())
        return -1;
    if (::lseek(file->handle(), off_t(offset), origin) < 0) {
        file->fail(errno);
        return -1;
    }
    return 0;
}

long tellInFile(fi_handle handle)
{
    auto* file = static_cast<AtomicFile*>(handle);
    const off_t position = ::lseek(file->handle(), 0, SEEK_CUR);
    if (position < 0) {
        file->fail(errno);
        return -1;
    }
    return long(position);
}

} // namespace

bool saveImage(AtomicFile& file, const QString& path, const Image* image)
{
    quietLibraries();
    const auto fail = [&path](const QString& reason) {
        postError(QStringLiteral("Unable to save output file '%1': %2").arg(path, reason));
        return false;
    };
    if (!image || image->isEmpty())
        return fail(QStringLiteral("there is no image"));
    const QByteArray name = QFile::encodeName(path);
    const FREE_IMAGE_FORMAT fif = formatForFileName(name);
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(fif))
        return fail(QStringLiteral("no image file format can be written for this file name"));
    const QString tooLarge = sizeProblemFor(fif, image->channelCount(), image->width, image->height);
    if (!tooLarge.isEmpty())
        return fail(
            QStringLiteral("%1, the image is %2 x %3 pixels").arg(tooLarge).arg(image->width).arg(image->height));

    BitmapPtr dib = encodeBitmap(*image);
    const QString layout
        = QStringLiteral("the %1 format cannot hold this image's channels and sample type").arg(displayName(fif));
    if (!dib)
        return fail(layout);
    // Ask the plugin first: handing a plugin a layout it cannot write is not always handled
    // gracefully, and it would leave an empty file behind.
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib.get());
    if (!FreeImage_FIFSupportsExportType(fif, type)
        || (type == FIT_BITMAP && !FreeImage_FIFSupportsExportBPP(fif, int(FreeImage_GetBPP(dib.get())))))
        return fail(layout);
    if (file.failed())
        return fail(file.errorString().isEmpty() ? QStringLiteral("the file is not open") : file.errorString());
    FreeImageIO io {};
    io.read_proc = readFromFile;
    io.write_proc = writeToFile;
    io.seek_proc = seekInFile;
    io.tell_proc = tellInFile;
    bool saved = false;
    try {
        saved = FreeImage_SaveToHandle(fif, dib.get(), &io, static_cast<fi_handle>(&file), saveFlagsFor(fif, *image));
    } catch (...) {
        saved = false;
    }
    if (file.failed())
        return fail(file.errorString());
    if (!saved) {
        file.fail(EIO);
        return fail(QStringLiteral("the image library could not encode it"));
    }
    return true;
}

bool saveImage(const QString& path, const Image* image)
{
    AtomicFile file(path);
    // The checks that need no file come first, so that a refused image leaves nothing behind.
    if (!image || image->isEmpty() || !file.open())
        return saveImage(file, path, image);
    if (!saveImage(file, path, image))
        return false;
    if (!file.commit()) {
        postError(QStringLiteral("Unable to save output file '%1': %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

QString imageFileSizeProblem(SourceFormat format, PixelFormat layout, uint64_t width, uint64_t height)
{
    // The file written for an Image of this source format is the one its extension names.
    const QByteArray name = QByteArray("image") + extensionFor(format);
    return sizeProblemFor(formatForFileName(name), channelCount(layout), width, height);
}
