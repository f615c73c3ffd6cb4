// Tests of image file reading and writing through real files: every layout of the load and save
// tables, the float TIFF reader, damaged and hostile files, and saturation on save.
//
// Fixtures are written by the test itself, with FreeImage or libtiff directly, so that loading is
// checked against files that did not come from saveImage.
#include "ImageIO.h"
#include "Image.h"
#include "ImageConversions.h"
#include "ImageFileInfo.h"
#include "MessageRecorder.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "TestSupport.h"
#include "WriteFaults.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

using ImagePtr = std::unique_ptr<Image>;
using MorviaTest::MessageRecorder;
using MorviaTest::readFile;
using MorviaTest::writeFile;

// Bitmaps come from FreeImage's C interface, so they must go back through FreeImage_Unload and not
// delete. unique_ptr skips the deleter for a null pointer, which lets a failed FreeImage_Load or
// allocation sit in a BitmapPtr and be tested like a bool.
struct BitmapDeleter {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// Maps channel number c (red, green, blue, alpha) to the byte position inside a 24- or 32-bit
// FreeImage pixel. The FI_RGBA constants follow the platform's byte order: on little-endian
// machines red is byte 2 and blue byte 0. Just the byte layouts need it; the 16-bit and float
// types are indexed with c directly.
const int kChannelOffset[4] = { FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA };

// Spreads the palette evenly from 0 to 255 over however many entries the bitmap has: 16 entries
// step by 17, so entry 5 becomes 85, and 2 entries become 0 and 255. With minIsWhite the ramp runs
// the other way. The bitmap must have a palette, that is 8 bits per pixel or fewer.
void setGreyPalette(FIBITMAP* dib, bool minIsWhite = false)
{
    const unsigned colours = FreeImage_GetColorsUsed(dib);
    RGBQUAD* palette = FreeImage_GetPalette(dib);
    for (unsigned i = 0; i < colours; ++i) {
        // Integer division hits both ends exactly (i = 0 gives 0, i = colours - 1 gives 255). The
        // test for a single entry avoids dividing by zero.
        const unsigned v = colours > 1 ? i * 255 / (colours - 1) : 0;
        const BYTE b = BYTE(minIsWhite ? 255 - v : v);
        palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = b;
        palette[i].rgbReserved = 0;
    }
}

// Allocates a bitmap of any FreeImage type and gives palette bitmaps the grey ramp, so that they
// count as grey pictures. At 8 bits the ramp maps entry i to grey i, which is why fillPattern may
// write a sample straight in as a palette index. A failed allocation is passed on as null.
BitmapPtr allocate(FREE_IMAGE_TYPE type, int width, int height, int bpp)
{
    BitmapPtr dib(
        FreeImage_AllocateT(type, width, height, bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    if (dib && type == FIT_BITMAP && bpp <= 8)
        setGreyPalette(dib.get());
    return dib;
}

// Raw sample k of the fixture pattern, and the float loadImage must make of it.
struct PatternSample {
    // A double holds every 16- and 32-bit integer exactly, so one field serves all sample types; a
    // float would round large 32-bit values.
    double raw;
    float expected;
};

// Gives a repeatable value for sample number k in the range of the bitmap's type. The expected
// floats are compared for exact equality, so the form of each expression matters: one float
// division for bytes and 16-bit samples, a scaling in double for 32-bit ones. Rearranging the
// arithmetic could change the last bit and fail the tests.
PatternSample patternFor(FREE_IMAGE_TYPE type, int bitsPerChannel, uint32_t k)
{
    switch (type) {
    case FIT_BITMAP: {
        (void)bitsPerChannel;
        // The odd multiplier makes 256 successive k visit every byte value once. k = 0 gives 11,
        // and k = 7 gives 270, which wraps to 14.
        const unsigned b = (k * 37u + 11u) & 255u;
        return { double(b), b / 255.f };
    }
    case FIT_UINT16:
    case FIT_RGB16:
    case FIT_RGBA16: {
        // Wraps into the full 16-bit range: k = 0 gives 7, and k = 16 gives 65591, which wraps to
        // 55. Neighbouring samples differ in both bytes, so a swapped byte order shows.
        const unsigned w = (k * 4099u + 7u) & 65535u;
        return { double(w), w / 65535.f };
    }
    case FIT_INT16: {
        // The same 16-bit sequence moved down to -32768..32767, so k = 0 gives -32761. The divisor
        // is 32767, which means that a stored -32768 would load as slightly less than -1.
        const int v = int((k * 4099u + 7u) & 65535u) - 32768;
        return { double(v), v / 32767.f };
    }
    case FIT_UINT32: {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined. The scale is the power of
        // two 2^-32 and not 1 / 4294967295, and it is applied in double so that the one rounding
        // happens in the final conversion to float. k = 1 gives 2654435762, about 0.618.
        const uint32_t v = k * 2654435761u + 1u;
        return { double(v), float(double(v) * 0x1p-32) };
    }
    case FIT_INT32: {
        // Computes in unsigned arithmetic, where overflow is defined, and then reads the same bits
        // as signed: k = 1 gives 2654435762, which becomes -1640531534 and loads as about -0.764.
        // The scale is 2^-31 because half of the range is negative.
        const int32_t v = int32_t(k * 2654435761u + 1u);
        return { double(v), float(double(v) * 0x1p-31) };
    }
    // Float samples run from -20 / 8 = -2.5 to 40 / 8 = 5, so a loader that clamped floats to 0..1
    // would fail the comparison.
    default: {
        // Multiples of 1/8 are exact in half floats too (EXR's default storage).
        const float v = float(int(k % 61) - 20) * 0.125f;
        return { double(v), v };
    }
    }
}

// Fills every sample of dib with the pattern and returns the expected Image samples
// (scanline r is Image row r).
std::vector<float> fillPattern(FIBITMAP* dib, int channels)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    const unsigned w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    // The number of channels comes from the caller and must match the bitmap type: 48 bits with 3
    // channels gives 16 bits each.
    const int bits = int(FreeImage_GetBPP(dib)) / channels;
    std::vector<float> expected(size_t(w) * h * channels);
    for (unsigned y = 0; y < h; ++y) {
        // Each row's address is asked for afresh because FreeImage pads scanlines to a multiple of
        // 4 bytes. Five 24-bit pixels take 15 bytes but a row is 16 bytes long.
        BYTE* line = FreeImage_GetScanLine(dib, int(y));
        for (unsigned x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                // One running number per sample, in row, pixel, channel order, without any row
                // padding. It selects the pattern value and is also the position in the expected
                // Image data, so both sides stay aligned. In a 5-wide RGB picture, pixel (2, 1)
                // starts at k = (5 + 2) * 3 = 21.
                const size_t k = (size_t(y) * w + x) * channels + c;
                const PatternSample s = patternFor(type, bits, uint32_t(k));
                expected[k] = s.expected;
                switch (type) {
                case FIT_BITMAP:
                    // The pattern counts channels as red, green, blue, alpha, while byte pixels
                    // lie in FreeImage's platform order, so the position goes through
                    // kChannelOffset. A single-channel byte has no such offset.
                    line[x * channels + (channels == 1 ? 0 : kChannelOffset[c])] = BYTE(s.raw);
                    break;
                case FIT_UINT16:
                case FIT_RGB16:
                case FIT_RGBA16:
                    reinterpret_cast<uint16_t*>(line)[x * channels + c] = uint16_t(s.raw);
                    break;
                case FIT_INT16:
                    // This type and the two 32-bit integer types below exist with one sample per
                    // pixel, so x alone is the index.
                    reinterpret_cast<int16_t*>(line)[x] = int16_t(s.raw);
                    break;
                case FIT_UINT32:
                    reinterpret_cast<uint32_t*>(line)[x] = uint32_t(s.raw);
                    break;
                case FIT_INT32:
                    reinterpret_cast<int32_t*>(line)[x] = int32_t(s.raw);
                    break;
                default:
                    reinterpret_cast<float*>(line)[x * channels + c] = float(s.raw);
                    break;
                }
            }
        }
    }
    return expected;
}

// Replaces the value of a one-valued SHORT or LONG entry in the first IFD of a little-endian
// classic TIFF (what libtiff writes on this machine).
bool patchTiffTag(QByteArray& bytes, uint16_t tag, uint32_t value)
{
    // Going through uchar stops bytes of 0x80 and above from being sign-extended and spoiling the
    // upper half of the result.
    auto u16 = [&](int at) { return uint16_t(uchar(bytes[at]) | (uchar(bytes[at + 1]) << 8)); };
    auto u32 = [&](int at) { return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16); };
    // Refuses anything shorter than the 8-byte header or in big-endian order ("MM"). The caller
    // asserts the return value, so a fixture that could not be patched stops the test and is not
    // loaded unpatched.
    if (bytes.size() < 8 || bytes[0] != 'I' || bytes[1] != 'I')
        return false;
    // Bytes 4 to 7 of the header hold the offset of the first directory.
    const int ifd = int(u32(4));
    if (ifd + 2 > bytes.size())
        return false;
    const int entries = u16(ifd);
    for (int i = 0; i < entries; ++i) {
        // A directory is a 2-byte entry count followed by 12-byte entries: tag (2), type (2),
        // count (4), value (4). With the directory at offset 8, entry 2 starts at 8 + 2 + 24 = 34.
        const int e = ifd + 2 + i * 12;
        // The value is stored inside the entry just when there is one of it. With more strips, the
        // four bytes of StripOffsets would be the address of a table, and overwriting them would
        // damage something else. This is why tests that patch strip tags write their file with
        // oneStrip.
        if (u16(e) != tag || u32(e + 4) != 1)
            continue;
        bytes[e + 2] = 4; // LONG, whatever it was
        bytes[e + 3] = 0;
        // Stores the value low byte first over all four bytes, so no part of a former SHORT value
        // remains.
        for (int b = 0; b < 4; ++b)
            bytes[e + 8 + b] = char((value >> (8 * b)) & 0xFF);
        return true;
    }
    return false;
}

// The bitwise CRC-32 that PNG chunks carry: start with all ones, feed the bits lowest first,
// invert at the end. It is needed because a PNG whose header was edited without a new checksum
// would be refused for the checksum and never reach the size check under test.
uint32_t crc32Of(const char* data, int size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < size; ++i) {
        crc ^= uchar(data[i]);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in just for set bits, without a branch.
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A TIFF written with libtiff. Float files get the sample pattern v(k) = k / 4 - 3 in file order
// (row 0 first = top of the picture); other layouts get zero bytes of the right size.
struct TiffLayout {
    uint32_t width = 4;
    uint32_t height = 3;
    uint16_t samplesPerPixel = 3;
    uint16_t bitsPerSample = 32;
    uint16_t sampleFormat = SAMPLEFORMAT_IEEEFP;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = PHOTOMETRIC_RGB;
    // These samples are part of samplesPerPixel, not added to it: a CIELAB file with alpha has 4
    // samples, 1 of them extra. writeTiff describes at most four.
    int extraSamples = 0;
    // Writes one 16 x 16 tile per plane, which is enough for pictures up to that size.
    bool tiled = false;
    // Puts the whole picture in one strip, so StripOffsets and StripByteCounts have a single value
    // each, the form patchTiffTag can change. Otherwise every row is its own strip.
    bool oneStrip = false;
    uint64_t exifOffset = 0; // a (possibly bogus) EXIF directory offset when non-zero
};

// Quarters are exact in a float, so values can be compared with equality after a round trip. k = 0
// gives -3 and k = 12 gives 0; the negative start shows that float samples are not clamped.
float tiffPattern(size_t k)
{
    return float(k) * 0.25f - 3.f;
}

// Writes an uncompressed file from the layout and returns false as soon as the file cannot be
// opened or a write fails. The tags go in first because libtiff derives the tile, scanline and
// strip sizes asked for below from them.
bool writeTiff(const QString& path, const TiffLayout& layout)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (layout.extraSamples > 0) {
        // Must have at least extraSamples entries, since libtiff reads that many through the
        // pointer. The first extra sample is marked as unassociated alpha, the others as
        // unspecified.
        const uint16_t kinds[4]
            = { EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED };
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(layout.extraSamples), kinds);
    }
    if (layout.exifOffset)
        TIFFSetField(tif, TIFFTAG_EXIFIFD, layout.exifOffset);
    bool ok = true;
    // Only 32-bit float rows get the pattern. Any other layout keeps the zero bytes of the buffer,
    // which suits tests that look at the header handling alone.
    const bool floatPattern = layout.sampleFormat == SAMPLEFORMAT_IEEEFP && layout.bitsPerSample == 32;
    if (layout.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        // TIFFTileSize depends on the two tile tags just set as well as on the sample tags, so it
        // must not move above them.
        std::vector<char> tile(size_t(TIFFTileSize(tif)), 0);
        // Interleaved samples are written in one pass, separate planes in one pass per sample. The
        // same count is used for strips below.
        const int planes = layout.planar == PLANARCONFIG_CONTIG ? 1 : layout.samplesPerPixel;
        for (int s = 0; s < planes && ok; ++s)
            ok = TIFFWriteTile(tif, tile.data(), 0, 0, 0, uint16_t(s)) >= 0;
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.oneStrip ? layout.height : 1u);
        const int planes = layout.planar == PLANARCONFIG_CONTIG ? 1 : layout.samplesPerPixel;
        // The size follows the planar layout: for 4 float RGB pixels an interleaved line is 48
        // bytes, a line of one separate plane 16 bytes.
        std::vector<char> line(size_t(TIFFScanlineSize(tif)), 0);
        for (int s = 0; s < planes && ok; ++s) {
            for (uint32_t y = 0; y < layout.height && ok; ++y) {
                if (floatPattern) {
                    auto* f = reinterpret_cast<float*>(line.data());
                    const size_t n = line.size() / sizeof(float);
                    // n is the number of floats in a line, so interleaved row 1 of a 4-pixel RGB
                    // picture starts at k = 12, the value 0. Each separate plane starts 1000
                    // further on, which keeps planes distinguishable.
                    for (size_t i = 0; i < n; ++i)
                        f[i] = tiffPattern(y * n + i + size_t(s) * 1000);
                }
                ok = TIFFWriteScanline(tif, line.data(), y, uint16_t(s)) >= 0;
            }
        }
    }
    // Closing writes the directory and frees the handle, so it runs after a failed write too, and
    // the file must not be read back before it.
    TIFFClose(tif);
    return ok;
}

// Gives each test its own temporary directory, which is deleted with the fixture object. load and
// expectRefused express the two outcomes loadImage may have: success without any message, or one
// error with the target untouched. Most tests are a fixture file plus one of these calls.
class ImageIOTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes to an invalid
    // directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Writes a bitmap with FreeImage itself and returns the full path. A failed save is recorded
    // with EXPECT, since ASSERT cannot be used in a function that returns a value; the path is
    // returned all the same and the following load then fails too.
    QString saveFixture(FIBITMAP* dib, FREE_IMAGE_FORMAT fif, const QString& name, int flags = 0)
    {
        const QString p = path(name);
        EXPECT_TRUE(FreeImage_Save(fif, dib, QFile::encodeName(p).constData(), flags)) << name.toStdString();
        return p;
    }

    // Loads a file that must load, with no message at all.
    ImagePtr load(const QString& p, ImageFileInfo* infoOut = nullptr)
    {
        // Created before the call so that it is in place when loadImage reports something.
        MessageRecorder messages;
        ImagePtr image(new Image());
        ImageFileInfo info;
        // EXPECT does not stop the test, so after a failed load the caller still receives an
        // Image. Callers therefore assert the size or sample count before they index into its
        // data.
        EXPECT_TRUE(loadImage(info, p, image.get())) << messages.dump();
        EXPECT_TRUE(messages.empty()) << messages.dump();
        if (infoOut)
            *infoOut = info;
        return image;
    }

    // Loads a file that must be refused: false, exactly one Error containing text, and the
    // target Image exactly as it was.
    void expectRefused(const QString& p, const QString& text, ImageFileInfo* infoOut = nullptr)
    {
        // The target starts with recognisable contents and with a source format and depth set to
        // particular values. A loader that changed even one field before failing would be noticed
        // below.
        ImagePtr sentinel(makeImage(3, 1, PixelFormat::RGB, { 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
        sentinel->sourceFormat = SourceFormat::JPEG;
        sentinel->sampleDepth = SampleDepth::UInt16;
        // Comparing the pointer as well as the samples catches a loader that frees the buffer and
        // allocates another one with the same contents.
        float* const oldData = sentinel->data;
        MessageRecorder messages;
        ImageFileInfo info;
        EXPECT_FALSE(loadImage(info, p, sentinel.get())) << p.toStdString();
        EXPECT_EQ(messages.countLevel(MessageLevel::Error), 1) << messages.dump();
        // Together with the line above, this rules out an extra warning or information message
        // beside the one error.
        EXPECT_EQ(messages.size(), 1u) << messages.dump();
        EXPECT_TRUE(messages.contains(text, MessageLevel::Error))
            << "expected: " << text.toStdString() << "\ngot: " << messages.dump();
        EXPECT_EQ(sentinel->data, oldData);
        EXPECT_EQ(sentinel->width, 3u);
        EXPECT_EQ(sentinel->height, 1u);
        EXPECT_EQ(sentinel->format, PixelFormat::RGB);
        EXPECT_EQ(sentinel->sourceFormat, SourceFormat::JPEG);
        EXPECT_EQ(sentinel->sampleDepth, SampleDepth::UInt16);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(sentinel->data[i], float(i + 1));
        if (infoOut)
            *infoOut = info;
    }

    // Removes the directory and everything in it when the test ends.
    QTemporaryDir dir;
};

// ---------------------------------------------------------------------------------------------
// Loading: one row per layout of the conversion table

struct LoadCase {
    // Used both as the name of the test and as the stem of the fixture file, so it must be unique
    // in the table and consist of letters, digits and underscores, as googletest demands.
    const char* name;
    FREE_IMAGE_TYPE type;
    int bpp;
    int channels; // written by the fixture
    // The FreeImage plugin that writes the fixture. What the loader reports afterwards is in
    // source, and the two need not agree: see the PPM row.
    FREE_IMAGE_FORMAT fif;
    int saveFlags;
    PixelFormat format;
    SampleDepth depth;
    SourceFormat source;
};

class LoadTable : public ImageIOTest, public ::testing::WithParamInterface<LoadCase> { };

TEST_P(LoadTable, LoadsEverySampleWithItsScaling)
{
    const LoadCase& c = GetParam();
    // An odd width gives padded FreeImage scanlines for the byte layouts.
    BitmapPtr dib = allocate(c.type, 5, 3, c.bpp);
    ASSERT_TRUE(dib);
    const std::vector<float> expected = fillPattern(dib.get(), c.channels);
    // FreeImage returns a comma-separated list such as "tif,tiff"; the first entry becomes the
    // file's extension.
    const QString ext = QString::fromLatin1(FreeImage_GetFIFExtensionList(c.fif)).section(',', 0, 0);
    const QString file = saveFixture(dib.get(), c.fif, QString::fromLatin1(c.name) + "." + ext, c.saveFlags);

    ImageFileInfo info;
    ImagePtr image = load(file, &info);
    ASSERT_EQ(image->width, 5u);
    ASSERT_EQ(image->height, 3u);
    EXPECT_EQ(image->format, c.format);
    EXPECT_EQ(image->sampleDepth, c.depth);
    EXPECT_EQ(image->sourceFormat, c.source);
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.height, 3);
    // The depth FreeImage gives after decoding, which is not the storage in the file in every
    // case: the EXR stored as half floats is expanded and counts as 96 bits, like the one stored
    // as full floats.
    EXPECT_EQ(info.bitsPerPixel, c.bpp);
    EXPECT_EQ(info.channelCount, channelCount(c.format));
    // Must be fatal: the loop below indexes the Image with the size of the expected vector.
    ASSERT_EQ(image->sampleCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(image->data[i], expected[i]) << "sample " << i;
}

// In each row bpp must equal the number of channels times the sample size of the type, because
// fillPattern relies on the two agreeing. The same layout appears under several file formats,
// since each FreeImage plugin hands over its bitmap in its own way. A new layout needs one row
// here and, for a new sample type, a case in patternFor and fillPattern.
const LoadCase kLoadCases[] = {
    { "grey8_png", FIT_BITMAP, 8, 1, FIF_PNG, 0, PixelFormat::Grey, SampleDepth::UInt8, SourceFormat::PNG },
    { "grey8_tif", FIT_BITMAP, 8, 1, FIF_TIFF, 0, PixelFormat::Grey, SampleDepth::UInt8, SourceFormat::TIFF },
    { "grey8_bmp", FIT_BITMAP, 8, 1, FIF_BMP, 0, PixelFormat::Grey, SampleDepth::UInt8, SourceFormat::BMP },
    { "grey8_tga", FIT_BITMAP, 8, 1, FIF_TARGA, 0, PixelFormat::Grey, SampleDepth::UInt8, SourceFormat::TGA },
    { "greyU16_png", FIT_UINT16, 16, 1, FIF_PNG, 0, PixelFormat::Grey, SampleDepth::UInt16, SourceFormat::PNG },
    { "greyU16_tif", FIT_UINT16, 16, 1, FIF_TIFF, 0, PixelFormat::Grey, SampleDepth::UInt16, SourceFormat::TIFF },
    { "greyI16_tif", FIT_INT16, 16, 1, FIF_TIFF, 0, PixelFormat::Grey, SampleDepth::Int16, SourceFormat::TIFF },
    { "greyU32_tif", FIT_UINT32, 32, 1, FIF_TIFF, 0, PixelFormat::Grey, SampleDepth::UInt32, SourceFormat::TIFF },
    { "greyI32_tif", FIT_INT32, 32, 1, FIF_TIFF, 0, PixelFormat::Grey, SampleDepth::Int32, SourceFormat::TIFF },
    { "greyF32_tif", FIT_FLOAT, 32, 1, FIF_TIFF, 0, PixelFormat::Grey, SampleDepth::Float32, SourceFormat::TIFF },
    { "greyF32_exr", FIT_FLOAT, 32, 1, FIF_EXR, 0, PixelFormat::Grey, SampleDepth::Float32, SourceFormat::EXR },
    { "rgb8_bmp", FIT_BITMAP, 24, 3, FIF_BMP, 0, PixelFormat::RGB, SampleDepth::UInt8, SourceFormat::BMP },
    { "rgb8_png", FIT_BITMAP, 24, 3, FIF_PNG, 0, PixelFormat::RGB, SampleDepth::UInt8, SourceFormat::PNG },
    { "rgb8_tga", FIT_BITMAP, 24, 3, FIF_TARGA, 0, PixelFormat::RGB, SampleDepth::UInt8, SourceFormat::TGA },
    { "rgb8_tif", FIT_BITMAP, 24, 3, FIF_TIFF, 0, PixelFormat::RGB, SampleDepth::UInt8, SourceFormat::TIFF },
    { "rgb8_ppm", FIT_BITMAP, 24, 3, FIF_PPMRAW, 0, PixelFormat::RGB, SampleDepth::UInt8,
        static_cast<SourceFormat>(FIF_PBM) }, // FreeImage's content check names every PNM file FIF_PBM
    { "rgb16_png", FIT_RGB16, 48, 3, FIF_PNG, 0, PixelFormat::RGB, SampleDepth::UInt16, SourceFormat::PNG },
    { "rgb16_tif", FIT_RGB16, 48, 3, FIF_TIFF, 0, PixelFormat::RGB, SampleDepth::UInt16, SourceFormat::TIFF },
    { "rgbF32_tif", FIT_RGBF, 96, 3, FIF_TIFF, 0, PixelFormat::RGB, SampleDepth::Float32, SourceFormat::TIFF },
    { "rgbF32_exr", FIT_RGBF, 96, 3, FIF_EXR, EXR_FLOAT, PixelFormat::RGB, SampleDepth::Float32, SourceFormat::EXR },
    { "rgbF16_exr", FIT_RGBF, 96, 3, FIF_EXR, 0, PixelFormat::RGB, SampleDepth::Float32, SourceFormat::EXR },
    { "rgba8_png", FIT_BITMAP, 32, 4, FIF_PNG, 0, PixelFormat::RGBA, SampleDepth::UInt8, SourceFormat::PNG },
    { "rgba8_tga", FIT_BITMAP, 32, 4, FIF_TARGA, 0, PixelFormat::RGBA, SampleDepth::UInt8, SourceFormat::TGA },
    { "rgba8_tif", FIT_BITMAP, 32, 4, FIF_TIFF, 0, PixelFormat::RGBA, SampleDepth::UInt8, SourceFormat::TIFF },
    { "rgba8_bmp", FIT_BITMAP, 32, 4, FIF_BMP, 0, PixelFormat::RGBA, SampleDepth::UInt8, SourceFormat::BMP },
    { "rgba16_png", FIT_RGBA16, 64, 4, FIF_PNG, 0, PixelFormat::RGBA, SampleDepth::UInt16, SourceFormat::PNG },
    { "rgba16_tif", FIT_RGBA16, 64, 4, FIF_TIFF, 0, PixelFormat::RGBA, SampleDepth::UInt16, SourceFormat::TIFF },
    { "rgbaF32_tif", FIT_RGBAF, 128, 4, FIF_TIFF, 0, PixelFormat::RGBA, SampleDepth::Float32, SourceFormat::TIFF },
    { "rgbaF32_exr", FIT_RGBAF, 128, 4, FIF_EXR, EXR_FLOAT, PixelFormat::RGBA, SampleDepth::Float32,
        SourceFormat::EXR },
};

// Runs the test once per row and uses the row's name in the test name, so a failure tells the
// layout without counting indices.
INSTANTIATE_TEST_SUITE_P(AllLayouts, LoadTable, ::testing::ValuesIn(kLoadCases),
    [](const ::testing::TestParamInfo<LoadCase>& test) { return std::string(test.param.name); });

TEST_F(ImageIOTest, LargeImagesLoadAndSaveRowForRow)
{
    // Big enough for the row loops to run on several threads.
    BitmapPtr dib = allocate(FIT_RGBA16, 301, 200, 64);
    // The expected floats are in Image order already, so one memcmp below covers all 301 * 200 * 4
    // = 240800 samples bit for bit. A row written by the wrong thread or twice would show.
    const std::vector<float> expected = fillPattern(dib.get(), 4);
    ImagePtr image = load(saveFixture(dib.get(), FIF_PNG, "large.png"));
    ASSERT_EQ(image->sampleCount(), expected.size());
    EXPECT_EQ(std::memcmp(image->data, expected.data(), expected.size() * sizeof(float)), 0);

    // The loaded Image still carries the 16-bit depth of the PNG, so the TIFF is written with
    // 16-bit samples and can be compared with the bitmap the test began with.
    ASSERT_TRUE(saveImage(path("large_again.tif"), image.get()));
    BitmapPtr back(FreeImage_Load(FIF_TIFF, QFile::encodeName(path("large_again.tif")).constData(), 0));
    ASSERT_TRUE(back);
    // Compares 301 * 8 bytes per row, four 16-bit channels per pixel. Going row by row leaves out
    // any padding and names the first wrong row.
    for (unsigned y = 0; y < 200; ++y)
        ASSERT_EQ(
            std::memcmp(FreeImage_GetScanLine(back.get(), int(y)), FreeImage_GetScanLine(dib.get(), int(y)), 301 * 8),
            0)
            << "row " << y;
}

TEST_F(ImageIOTest, BmpColourChannelsComeFromTheMasks)
{
    BitmapPtr dib = allocate(FIT_BITMAP, 1, 1, 24);
    BYTE* p = FreeImage_GetScanLine(dib.get(), 0);
    // Three different values, one per channel, so that an exchange of red and blue cannot pass.
    // 128 / 255 is the 0.50196 expected for green.
    p[FI_RGBA_RED] = 255;
    p[FI_RGBA_GREEN] = 128;
    p[FI_RGBA_BLUE] = 0;
    ImagePtr image = load(saveFixture(dib.get(), FIF_BMP, "orange.bmp"));
    ASSERT_EQ(image->format, PixelFormat::RGB);
    EXPECT_EQ(image->data[0], 1.f);
    EXPECT_NEAR(image->data[1], 0.50196f, 1e-5f);
    EXPECT_EQ(image->data[2], 0.f);
}

TEST_F(ImageIOTest, OpaqueThirtyTwoBitBitmapLoadsAsRgba)
{
    // Every alpha byte is 255, so FreeImage reports plain RGB at 32 bits per pixel.
    BitmapPtr dib = allocate(FIT_BITMAP, 3, 2, 32);
    for (int y = 0; y < 2; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib.get(), y);
        for (int x = 0; x < 3; ++x) {
            line[x * 4 + FI_RGBA_RED] = BYTE(10 * x);
            line[x * 4 + FI_RGBA_GREEN] = BYTE(20 * y);
            line[x * 4 + FI_RGBA_BLUE] = 30;
            line[x * 4 + FI_RGBA_ALPHA] = 255;
        }
    }
    // Checks the premise of the test: if FreeImage called this bitmap RGBA, the case of an unused
    // alpha channel would not be exercised.
    ASSERT_EQ(FreeImage_GetColorType(dib.get()), FIC_RGB);
    for (FREE_IMAGE_FORMAT fif : { FIF_BMP, FIF_TIFF }) {
        ImageFileInfo info;
        ImagePtr image
            = load(saveFixture(dib.get(), fif, QString("opaque32.%1").arg(FreeImage_GetFormatFromFIF(fif))), &info);
        EXPECT_EQ(image->format, PixelFormat::RGBA) << fif;
        EXPECT_EQ(image->sampleDepth, SampleDepth::UInt8);
        EXPECT_EQ(info.channelCount, 4);
        EXPECT_EQ(info.bitsPerPixel, 32);
        // Pixel (2, 1) was written with red 10 * 2 = 20, green 20 * 1 = 20, blue 30 and alpha 255.
        const Pixel p = image->pixelAt(2, 1);
        EXPECT_EQ(p[0], 20 / 255.f);
        EXPECT_EQ(p[1], 20 / 255.f);
        EXPECT_EQ(p[2], 30 / 255.f);
        EXPECT_EQ(p[3], 1.f);
    }
}

TEST_F(ImageIOTest, OneBitImagesReadSetBitsByPhotometry)
{
    // 11 pixels per row cross a byte boundary; bits are read most significant first.
    const bool bits[11] = { true, false, false, true, true, true, false, false, false, true, true };
    for (bool minIsWhite : { false, true }) {
        BitmapPtr dib = allocate(FIT_BITMAP, 11, 2, 1);
        setGreyPalette(dib.get(), minIsWhite);
        // Makes sure that FreeImage recognises both palettes as the intended photometry, since the
        // rest of the loop depends on it.
        ASSERT_EQ(FreeImage_GetColorType(dib.get()), minIsWhite ? FIC_MINISWHITE : FIC_MINISBLACK);
        for (int y = 0; y < 2; ++y) {
            BYTE* line = FreeImage_GetScanLine(dib.get(), y);
            // Row 0 holds the bits and row 1 their complement, so exchanged rows would be noticed.
            // Pixel 9 lies in byte 9 >> 3 = 1 under the mask 0x80 >> 1 = 0x40. Bits are only set
            // and not cleared here, so the bitmap must start out as zeros.
            for (int x = 0; x < 11; ++x)
                if (bits[x] != (y == 1))
                    line[x >> 3] |= BYTE(0x80 >> (x & 7));
        }
        for (FREE_IMAGE_FORMAT fif : { FIF_TIFF, FIF_BMP, FIF_PNG }) {
            const QString name
                = QString("bits_%1.%2").arg(minIsWhite ? "white" : "black").arg(FreeImage_GetFormatFromFIF(fif));
            ImageFileInfo info;
            ImagePtr image = load(saveFixture(dib.get(), fif, name), &info);
            ASSERT_EQ(image->format, PixelFormat::Grey) << name.toStdString();
            EXPECT_EQ(image->sampleDepth, SampleDepth::UInt8);
            EXPECT_EQ(info.bitsPerPixel, 1);
            EXPECT_EQ(info.channelCount, 1);
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 11; ++x) {
                    // The same condition as in the writing loop above; the two must be changed
                    // together.
                    const bool set = bits[x] != (y == 1);
                    // A set bit is white under min-is-black and black under min-is-white.
                    const float expected = (set != minIsWhite) ? 1.f : 0.f;
                    EXPECT_EQ(image->pixelAt(x, y)[0], expected) << name.toStdString() << " " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(ImageIOTest, JpegLoadsWithinCompressionError)
{
    // Flat colours survive JPEG almost exactly.
    BitmapPtr rgb = allocate(FIT_BITMAP, 16, 16, 24);
    BitmapPtr grey = allocate(FIT_BITMAP, 16, 16, 8);
    for (int y = 0; y < 16; ++y) {
        BYTE* line = FreeImage_GetScanLine(rgb.get(), y);
        BYTE* g = FreeImage_GetScanLine(grey.get(), y);
        for (int x = 0; x < 16; ++x) {
            line[x * 3 + FI_RGBA_RED] = 200;
            line[x * 3 + FI_RGBA_GREEN] = 100;
            line[x * 3 + FI_RGBA_BLUE] = 50;
            g[x] = 77;
        }
    }
    ImagePtr colour = load(saveFixture(rgb.get(), FIF_JPEG, "flat.jpg", JPEG_QUALITYSUPERB));
    EXPECT_EQ(colour->format, PixelFormat::RGB);
    EXPECT_EQ(colour->sourceFormat, SourceFormat::JPEG);
    EXPECT_EQ(colour->sampleDepth, SampleDepth::UInt8);
    const Pixel p = colour->pixelAt(7, 7);
    // JPEG converts colours to luma and chroma and back with rounding, so three levels of
    // difference are allowed. The grey picture skips this conversion and is held to two levels.
    EXPECT_NEAR(p[0], 200 / 255.f, 3 / 255.f);
    EXPECT_NEAR(p[1], 100 / 255.f, 3 / 255.f);
    EXPECT_NEAR(p[2], 50 / 255.f, 3 / 255.f);

    ImagePtr mono = load(saveFixture(grey.get(), FIF_JPEG, "flat_grey.jpg", JPEG_QUALITYSUPERB));
    EXPECT_EQ(mono->format, PixelFormat::Grey);
    EXPECT_NEAR(mono->pixelAt(3, 3)[0], 77 / 255.f, 2 / 255.f);
}

TEST_F(ImageIOTest, JpegDecodesExactlyAsOtherProgramsShowIt)
{
    // Saturated one- and two-pixel colour stripes over a gradient: subsampled chroma that only
    // libjpeg's accurate DCT with smooth upsampling reproduces.
    const int w = 61, h = 37;
    BitmapPtr dib = allocate(FIT_BITMAP, w, h, 24);
    for (int y = 0; y < h; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib.get(), y);
        for (int x = 0; x < w; ++x) {
            // Even rows have stripes one pixel wide, odd rows two pixels wide, and the pattern
            // moves on by one stripe every three rows. At x = 5, y = 1 the sum is 5 / 2 + 0 = 2, a
            // blue stripe.
            const int stripe = (x / (1 + y % 2) + y / 3) % 3;
            // The gradients stay inside a byte for this size: 4 * 60 = 240 in x and 6 * 36 = 216
            // in y.
            line[x * 3 + FI_RGBA_RED] = BYTE(stripe == 0 ? 250 : 4 * x);
            line[x * 3 + FI_RGBA_GREEN] = BYTE(stripe == 1 ? 240 : 6 * y);
            line[x * 3 + FI_RGBA_BLUE] = BYTE(stripe == 2 ? 255 : 255 - 4 * x);
        }
    }
    // Asks for 4:2:0 subsampling explicitly, so each 2 x 2 block of pixels shares its chroma and
    // the decoder must interpolate it. That interpolation is where decoders differ.
    const QString file = saveFixture(dib.get(), FIF_JPEG, "chroma.jpg", JPEG_QUALITYNORMAL | JPEG_SUBSAMPLING_420);

    QImage reference(file, "JPEG");
    ASSERT_FALSE(reference.isNull());
    // Gives three bytes per pixel in red, green, blue order, which lets the comparison index them
    // by channel number.
    reference = reference.convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(reference.width(), w);
    ASSERT_EQ(reference.height(), h);
    // Qt's rows run top-down, Image rows bottom-up.
    auto largestDifference = [&](auto sample) {
        // Takes any callable that returns the byte at (x, y, channel) with y counted from the
        // bottom, so the FreeImage bitmap and the Image go through the same comparison. Reference
        // row h - 1 - y is the matching one.
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    worst = std::max(
                        worst, std::abs(sample(x, y, c) - int(reference.constScanLine(h - 1 - y)[x * 3 + c])));
        return worst;
    };

    // The fixture tells the decodes apart: FreeImage's default one is visibly off.
    BitmapPtr fast(FreeImage_Load(FIF_JPEG, QFile::encodeName(file).constData(), JPEG_DEFAULT));
    ASSERT_TRUE(fast);
    const int fastDifference = largestDifference(
        [&](int x, int y, int c) { return int(FreeImage_GetScanLine(fast.get(), y)[x * 3 + kChannelOffset[c]]); });
    // Without this lower bound the final check would prove little: a picture that decodes alike
    // under every setting would give a difference of 0 too.
    EXPECT_GE(fastDifference, 4);

    ImagePtr image = load(file);
    ASSERT_EQ(image->format, PixelFormat::RGB);
    // Samples are a byte divided by 255, so multiplying and rounding gives back the decoded byte
    // for an integer comparison.
    const int difference
        = largestDifference([&](int x, int y, int c) { return int(std::lround(image->pixelAt(x, y)[c] * 255.f)); });
    EXPECT_EQ(difference, 0);
}

TEST_F(ImageIOTest, FloatExrKeepsFullPrecision)
{
    // None of these survives half floats: 100000 overflows, 2998.5 rounds to 2998, the
    // small ones lose their low bits.
    const std::vector<float> values = { 100000.f, 2998.5f, -1234.5678f, 1.f / 3.f, 1e-6f, 7e30f, -0.f, 65519.99f, 0.1f,
        3.14159274f, 16777215.f, -2e-20f };
    for (PixelFormat format : { PixelFormat::Grey, PixelFormat::RGB, PixelFormat::RGBA }) {
        SCOPED_TRACE(int(format));
        const int channels = channelCount(format);
        ImagePtr image(new Image(uint32_t(values.size()), 2, format));
        image->sampleDepth = SampleDepth::Float32;
        // Mixes the values so that neighbouring pixels and channels differ: for RGB, sample 3
        // takes index (3 / 3 + 3) % 12 = 4, the value 1e-6. The picture has two rows and the upper
        // half of the samples is negated, so exchanged rows are noticed as well.
        for (size_t k = 0; k < image->sampleCount(); ++k)
            image->data[k]
                = values[(k / size_t(channels) + k) % values.size()] * (k >= image->sampleCount() / 2 ? -1.f : 1.f);
        const QString file = path(QString("precise_%1.exr").arg(int(format)));
        ASSERT_TRUE(saveImage(file, image.get()));
        ImagePtr back = load(file);
        ASSERT_EQ(back->format, format);
        EXPECT_EQ(back->sourceFormat, SourceFormat::EXR);
        EXPECT_EQ(back->sampleDepth, SampleDepth::Float32);
        ASSERT_EQ(back->sampleCount(), image->sampleCount());
        // Equality is right here because the file stores full 32-bit floats; a tolerance would
        // hide a fall back to half floats.
        for (size_t k = 0; k < image->sampleCount(); ++k)
            ASSERT_EQ(back->data[k], image->data[k]) << "sample " << k;
    }
}

TEST_F(ImageIOTest, NonAsciiPathsWork)
{
    ImagePtr image(makeImage(2, 1, PixelFormat::Grey, { 0.f, 1.f }));
    image->sampleDepth = SampleDepth::UInt8;
    // The name is spelt as UTF-8 bytes, so it does not depend on the encoding of the source file.
    // It mixes two-byte characters with a three-byte one, which a path passed on in a Latin
    // encoding could not carry.
    const QString file = path(QString::fromUtf8("t\xC3\xABxtur\xC3\xA9_\xE6\xBC\xA2.png"));
    ASSERT_TRUE(saveImage(file, image.get()));
    ImagePtr loaded = load(file);
    EXPECT_EQ(loaded->data[1], 1.f);
}

// ---------------------------------------------------------------------------------------------
// Loading: layouts that are refused

TEST_F(ImageIOTest, UnsupportedDepthsAreRefusedInsteadOfLoadingBlack)
{
    // 16-bit 5-6-5 colour: three channels of 5 bits.
    BitmapPtr rgb565(
        FreeImage_AllocateT(FIT_BITMAP, 4, 2, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK));
    // The pixel contents are left as allocated in both bitmaps of this test, since the refusal
    // depends on the layout alone.
    expectRefused(saveFixture(rgb565.get(), FIF_BMP, "rgb565.bmp"),
        "Unsupported channel layout. Bits per channel: 5 Number of channels: 3.");

    // 64-bit float grey.
    BitmapPtr wide = allocate(FIT_DOUBLE, 4, 2, 64);
    expectRefused(saveFixture(wide.get(), FIF_TIFF, "double.tif"),
        "Unsupported channel layout. Bits per channel: 64 Number of channels: 1.");
}

// ---------------------------------------------------------------------------------------------
// The libtiff reader for float files that FreeImage refuses

TEST_F(ImageIOTest, FloatTiffFreeImageRefusesLoadsThroughLibtiffFlipped)
{
    struct Case {
        const char* name;
        uint16_t spp, photometric;
        // The samples beyond the colour channels, already counted in spp: CIELAB with 4 samples is
        // 3 colours plus 1 extra.
        int extra;
        PixelFormat format;
    };
    // FreeImage turns down float samples under these photometric tags (and aborts on separated
    // float samples with four channels, which must not reach it at all).
    const Case cases[] = {
        { "separated3", 3, PHOTOMETRIC_SEPARATED, 0, PixelFormat::RGB },
        { "separated4", 4, PHOTOMETRIC_SEPARATED, 0, PixelFormat::RGBA },
        { "cielab4", 4, PHOTOMETRIC_CIELAB, 1, PixelFormat::RGBA },
        { "mask3", 3, PHOTOMETRIC_MASK, 0, PixelFormat::RGB },
    };
    for (const Case& c : cases) {
        TiffLayout layout;
        layout.samplesPerPixel = c.spp;
        layout.photometric = c.photometric;
        layout.extraSamples = c.extra;
        const QString file = path(QString("%1.tif").arg(c.name));
        ASSERT_TRUE(writeTiff(file, layout));

        ImageFileInfo info;
        ImagePtr image = load(file, &info);
        ASSERT_EQ(image->format, c.format) << c.name;
        EXPECT_EQ(image->width, 4u);
        EXPECT_EQ(image->height, 3u);
        EXPECT_EQ(image->sourceFormat, SourceFormat::TIFF);
        EXPECT_EQ(image->sampleDepth, SampleDepth::Float32);
        EXPECT_EQ(info.width, 0); // this reader leaves the info alone
        EXPECT_EQ(info.channelCount, 0);
        // File row i (top first) is Image row height - 1 - i.
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t k = 0; k < 4u * c.spp; ++k)
                ASSERT_EQ(image->row(2 - i)[k], tiffPattern(i * 4 * c.spp + k)) << c.name << " row " << i;
    }
}

TEST_F(ImageIOTest, BothTiffReadersAgreeOnOrientation)
{
    // Both files hold the same floats and differ in their photometric tag alone. That tag decides
    // which reader gets the file, so equal buffers show that the two readers agree on row order,
    // channel order and values.
    TiffLayout plain;
    TiffLayout refused;
    refused.photometric = PHOTOMETRIC_SEPARATED;
    ASSERT_TRUE(writeTiff(path("plain.tif"), plain));
    ASSERT_TRUE(writeTiff(path("refused.tif"), refused));
    ImagePtr viaFreeImage = load(path("plain.tif"));
    ImagePtr viaLibtiff = load(path("refused.tif"));
    ASSERT_EQ(viaFreeImage->format, PixelFormat::RGB);
    ASSERT_EQ(viaLibtiff->format, PixelFormat::RGB);
    ASSERT_EQ(viaFreeImage->sampleCount(), viaLibtiff->sampleCount());
    EXPECT_EQ(std::memcmp(viaFreeImage->data, viaLibtiff->data, viaLibtiff->sampleCount() * sizeof(float)), 0);
}

TEST_F(ImageIOTest, FloatTiffReaderRefusesWhatItCannotRead)
{
    struct Case {
        const char* name;
        TiffLayout layout;
        const char* message;
    };
    // Builds a layout in one line for the table below. The arguments are mostly plain uint16_t, so
    // the compiler will not notice two of them being exchanged: samples, bits, sample format,
    // planar arrangement, photometric, tiled, extra samples.
    auto layout = [](uint16_t spp, uint16_t bits, uint16_t format, uint16_t planar, uint16_t photometric, bool tiled,
                      int extra) {
        TiffLayout s;
        s.samplesPerPixel = spp;
        s.bitsPerSample = bits;
        s.sampleFormat = format;
        s.planar = planar;
        s.photometric = photometric;
        s.tiled = tiled;
        s.extraSamples = extra;
        return s;
    };
    // Each file is well formed and written in full, so the refusal comes from its layout and not
    // from damage. The first two rows fail on the number of channels, the others on sample type,
    // sample size, separate planes or tiles. The five-channel row declares 2 extra samples beside
    // its 3 colours.
    const Case cases[] = {
        { "five_channels", layout(5, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, false, 2),
            "Unknown TIFF pixel format. Channel num:5" },
        { "two_channels", layout(2, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, PHOTOMETRIC_SEPARATED, false, 0),
            "Unknown TIFF pixel format. Channel num:2" },
        { "uint32_rgb", layout(3, 32, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, false, 0),
            "Unsupported TIFF pixel format" },
        { "int32_rgb", layout(3, 32, SAMPLEFORMAT_INT, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, false, 0),
            "Unsupported TIFF pixel format" },
        { "double_rgb", layout(3, 64, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, false, 0),
            "Unsupported TIFF pixel format" },
        { "half_separate", layout(3, 16, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB, false, 0),
            "Unsupported TIFF pixel format" },
        { "float_separate_tiled", layout(3, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB, true, 0),
            "Unsupported TIFF pixel format" },
        { "float_separated_planes",
            layout(3, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_SEPARATE, PHOTOMETRIC_SEPARATED, false, 0),
            "Unsupported TIFF pixel format" },
        { "float_tiled", layout(3, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, PHOTOMETRIC_SEPARATED, true, 0),
            "Unsupported TIFF pixel format" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString("%1.tif").arg(c.name));
        ASSERT_TRUE(writeTiff(file, c.layout));
        expectRefused(file, c.message);
    }
}

TEST_F(ImageIOTest, FloatTiffReaderChecksTheScanlineSize)
{
    // Subsampled YCbCr packs fewer bytes per row than width * 3 floats: reading rows of the
    // assumed size would overrun.
    const QString file = path("ycbcr.tif");
    {
        // Written by hand because writeTiff goes row by row and has no subsampling tag. The block
        // ends with TIFFClose, so the directory is on disk before the file is loaded.
        TIFF* tif = TIFFOpen(QFile::encodeName(file).constData(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
        // TIFFStripSize takes the subsampling into account. 8 x 4 pixels with 2 x 2 subsampling
        // are 32 luma and 2 * 8 chroma samples, 48 floats or 192 bytes, where unsubsampled RGB
        // would take 96 floats or 384 bytes.
        std::vector<char> strip(size_t(TIFFStripSize(tif)), 0);
        ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())), 0);
        TIFFClose(tif);
    }
    expectRefused(file, "Unknown TIFF pixel format. Channel num:3");
}

TEST_F(ImageIOTest, DamagedFloatTiffIsRefusedWithoutTouchingTheImage)
{
    TiffLayout layout;
    layout.photometric = PHOTOMETRIC_SEPARATED;
    layout.oneStrip = true;
    const QString file = path("damaged_float.tif");
    ASSERT_TRUE(writeTiff(file, layout));
    QByteArray bytes = readFile(file);
    // Points the only strip far beyond the end of the small file. The header stays valid, so the
    // failure comes while reading the pixels, after the reader has accepted the layout; this is
    // the moment at which a careless reader would already have changed the Image.
    ASSERT_TRUE(patchTiffTag(bytes, TIFFTAG_STRIPOFFSETS, 0x7FFFFF00u));
    ASSERT_TRUE(writeFile(file, bytes));
    expectRefused(file, "the TIFF file is damaged at row 0");
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile files

TEST_F(ImageIOTest, UnreadableFilesGiveOneErrorAndKeepTheImage)
{
    BitmapPtr dib = allocate(FIT_BITMAP, 64, 64, 24);
    fillPattern(dib.get(), 3);
    const QByteArray png = readFile(saveFixture(dib.get(), FIF_PNG, "whole.png"));
    // Makes sure that half of the file and its first 33 bytes are real truncations with picture
    // data missing.
    ASSERT_GT(png.size(), 200);

    const QString truncated = path("truncated.png");
    ASSERT_TRUE(writeFile(truncated, png.left(png.size() / 2)));
    const QString garbage = path("garbage.png");
    ASSERT_TRUE(writeFile(garbage, QByteArray("this is not an image at all; ").repeated(100)));
    const QString empty = path("empty.png");
    ASSERT_TRUE(writeFile(empty, QByteArray()));
    const QString headerOnly = path("header_only.png");
    // 33 bytes are the 8-byte PNG signature and the complete 25-byte IHDR chunk: length 4, type 4,
    // data 13, checksum 4. The size is thus readable but no pixel data follows.
    ASSERT_TRUE(writeFile(headerOnly, png.left(33)));

    const char* message = "Unable to load image, unknown FreeImage loading error";
    // The list also has a file that does not exist and one in a missing directory. All of them end
    // in the same message, so a caller handles them alike.
    for (const QString& file :
        { truncated, garbage, empty, headerOnly, path("missing.png"), path("no_such_dir/x.tif") }) {
        SCOPED_TRACE(file.toStdString());
        expectRefused(file, message);
    }
}

TEST_F(ImageIOTest, AbsurdSizesAreRefusedBeforeDecoding)
{
    // PNG: rewrite the IHDR size and its checksum.
    BitmapPtr dib = allocate(FIT_BITMAP, 8, 8, 24);
    QByteArray png = readFile(saveFixture(dib.get(), FIF_PNG, "small.png"));
    // Confirms the position of the IHDR chunk before fixed offsets are used to edit it.
    ASSERT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    const uint32_t side = 100000;
    // Width is at offset 16 and height at 20, both stored high byte first.
    for (int at : { 16, 20 })
        for (int b = 0; b < 4; ++b)
            png[at + b] = char((side >> (24 - 8 * b)) & 0xFF);
    // The checksum covers the 4-byte chunk type and the 13 data bytes, 17 bytes from offset 12,
    // and is stored at 12 + 17 = 29. It must be computed after the size was changed.
    const uint32_t crc = crc32Of(png.constData() + 12, 17);
    for (int b = 0; b < 4; ++b)
        png[29 + b] = char((crc >> (24 - 8 * b)) & 0xFF);
    ASSERT_TRUE(writeFile(path("huge.png"), png));
    expectRefused(path("huge.png"), "100000 x 100000");

    // BMP: the info header holds signed 32-bit width and height.
    QByteArray bmp = readFile(saveFixture(dib.get(), FIF_BMP, "small.bmp"));
    // The file header takes 14 bytes and the size field of the info header 4, which puts the width
    // at 18 and the height at 22, low byte first, unlike PNG.
    for (int at : { 18, 22 })
        for (int b = 0; b < 4; ++b)
            bmp[at + b] = char((50000u >> (8 * b)) & 0xFF);
    ASSERT_TRUE(writeFile(path("huge.bmp"), bmp));
    expectRefused(path("huge.bmp"), "50000 x 50000");

    // TIFF, both for a layout FreeImage would read and for one it would not. One strip for the
    // whole picture keeps the strip tables consistent with the new size, so libtiff opens it.
    for (uint16_t photometric : { uint16_t(PHOTOMETRIC_RGB), uint16_t(PHOTOMETRIC_SEPARATED) }) {
        TiffLayout layout;
        layout.photometric = photometric;
        layout.oneStrip = true;
        const QString file = path(QString("huge_%1.tif").arg(photometric));
        ASSERT_TRUE(writeTiff(file, layout));
        QByteArray tiff = readFile(file);
        ASSERT_TRUE(patchTiffTag(tiff, TIFFTAG_IMAGEWIDTH, 3000000u));
        ASSERT_TRUE(patchTiffTag(tiff, TIFFTAG_IMAGELENGTH, 3000000u));
        // The largest value means that all rows belong to one strip, whatever the height. The file
        // was written with a strip of 3 rows, which would call for a million strips at the new
        // height.
        ASSERT_TRUE(patchTiffTag(tiff, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFFu));
        ASSERT_TRUE(writeFile(file, tiff));
        expectRefused(file, "3000000 x 3000000");
    }

    // A zero width is no picture either.
    TiffLayout layout;
    ASSERT_TRUE(writeTiff(path("zero.tif"), layout));
    QByteArray tiff = readFile(path("zero.tif"));
    ASSERT_TRUE(patchTiffTag(tiff, TIFFTAG_IMAGEWIDTH, 0u));
    ASSERT_TRUE(writeFile(path("zero.tif"), tiff));
    // Does not use expectRefused because more than one error is accepted here: the test asks for
    // at least one, and for an unchanged target.
    ImagePtr sentinel(makeImage(1, 1, PixelFormat::Grey, { 0.5f }));
    MessageRecorder messages;
    ImageFileInfo info;
    EXPECT_FALSE(loadImage(info, path("zero.tif"), sentinel.get()));
    EXPECT_GE(messages.countLevel(MessageLevel::Error), 1);
    EXPECT_EQ(sentinel->data[0], 0.5f);
}

// Runs ImageMagick's convert; false when it is missing or fails.
bool imageMagick(const QStringList& arguments)
{
    // QProcess hands the arguments over one by one without a shell, so parentheses, percent signs
    // and colons in them need no quoting.
    QProcess convert;
    convert.start(QStringLiteral("convert"), arguments);
    // Waits up to 20 seconds. A program that could not be started, ran too long, crashed or
    // returned an error all give false, and the callers turn that into a test failure.
    return convert.waitForFinished(20000) && convert.exitStatus() == QProcess::NormalExit && convert.exitCode() == 0;
}

// Every pixel of image (row 0 at the bottom) against another program's decode of the same file
// (row 0 at the top): a Grey Image against equal red, green and blue, an RGB one against opaque
// colours, RGBA including alpha.
void expectPixelsOf(const Image& image, QImage reference)
{
    ASSERT_FALSE(reference.isNull());
    // This format keeps colour and alpha independent, not multiplied together, which matches how
    // RGBA samples are compared below.
    reference = reference.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(int(image.width), reference.width());
    ASSERT_EQ(int(image.height), reference.height());
    const int channels = image.channelCount();
    ASSERT_GT(channels, 0);
    int wrong = 0;
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x) {
            const QRgb q = reference.pixel(x, y);
            const int want[4] = { qRed(q), qGreen(q), qBlue(q), qAlpha(q) };
            // Reference row y is counted from the top, so it corresponds to Image row height - 1 -
            // y: with 17 rows, reference row 0 is Image row 16.
            const float* p = image.row(image.height - 1 - uint32_t(y)) + size_t(x) * channels;
            // An Image without alpha has lost any transparency of the file, so its pixel counts as
            // right only where the reference is opaque.
            bool same = channels == 4 || want[3] == 255;
            // A Grey pixel has one float, so it is handled apart from the channel loop below,
            // whose condition on channels skips it.
            if (channels == 1)
                same = same && want[0] == want[1] && want[1] == want[2] && p[0] == want[0] / 255.f;
            for (int c = 0; c < channels && channels > 1; ++c)
                same = same && p[c] == want[c] / 255.f;
            // Counts every wrong pixel but describes just the first one; a picture that is wrong
            // throughout would otherwise fill the log.
            if (!same && wrong++ == 0)
                ADD_FAILURE() << "first difference at (" << x << ", " << y << "): reference " << want[0] << " "
                              << want[1] << " " << want[2] << " " << want[3] << ", loaded " << p[0] * 255.f;
        }
    EXPECT_EQ(wrong, 0);
}

// A texture with colour detail in every channel, written by Morvia itself as the source of the
// ImageMagick fixtures.
QString writeSourcePng(const QString& file, PixelFormat format)
{
    // 29 pixels are not a multiple of four or eight, so rows of 24-bit, 8-bit, 4-bit and 1-bit
    // files made from this picture all end in padding.
    ImagePtr image(new Image(29, 17, format));
    image->sampleDepth = SampleDepth::UInt8;
    const int channels = image->channelCount();
    // Each channel has its own slope in x and y, so exchanged channels, rows or columns show. At x
    // = 1, y = 1, channel 1 the value is 87 + 34 + 5 = 126.
    for (uint32_t y = 0; y < image->height; ++y)
        for (uint32_t x = 0; x < image->width; ++x)
            for (int c = 0; c < channels; ++c)
                image->row(y)[x * channels + c] = float((x * (37 + 50 * c) + y * (11 + 23 * c) + 5 * c) % 256) / 255.f;
    EXPECT_TRUE(saveImage(file, image.get()));
    return file;
}

// What loading a file gave: success or the messages, and the Image and info.
struct LoadOutcome {
    bool loaded = false;
    QStringList messages;
    // Starts as an empty Image, so the outcome of a failed load can be read and compared like any
    // other.
    ImagePtr image { new Image() };
    ImageFileInfo info;
};

// Makes no check of its own. Success and failure are both recorded, which allows comparing two
// files that are expected to be refused in the same way.
LoadOutcome loadOutcome(const QString& file)
{
    LoadOutcome outcome;
    MessageRecorder messages;
    outcome.loaded = loadImage(outcome.info, file, outcome.image.get());
    outcome.messages = messages.texts();
    return outcome;
}

// Requires two loads to agree in result, messages, info and samples. The message texts are
// compared whole, so a refusal that names the file would differ between two paths; the function
// fits outcomes whose messages do not contain the path.
void expectSameOutcome(const LoadOutcome& a, const LoadOutcome& b)
{
    EXPECT_EQ(a.loaded, b.loaded);
    EXPECT_EQ(a.messages, b.messages);
    EXPECT_EQ(a.info.width, b.info.width);
    EXPECT_EQ(a.info.height, b.info.height);
    EXPECT_EQ(a.info.bitsPerPixel, b.info.bitsPerPixel);
    EXPECT_EQ(a.info.channelCount, b.info.channelCount);
    EXPECT_EQ(a.image->format, b.image->format);
    EXPECT_EQ(a.image->sourceFormat, b.image->sourceFormat);
    EXPECT_EQ(a.image->sampleDepth, b.image->sampleDepth);
    // Fatal, because the loop indexes both buffers with the sample count of the first.
    ASSERT_EQ(a.image->sampleCount(), b.image->sampleCount());
    for (size_t k = 0; k < a.image->sampleCount(); ++k)
        ASSERT_EQ(a.image->data[k], b.image->data[k]) << "sample " << k;
}

TEST_F(ImageIOTest, BmpFilesWithNewerHeadersLoadLikeClassicOnes)
{
    // ImageMagick writes version-4 and version-5 headers by default, which FreeImage turns
    // down; "BMP3:" makes it write the classic header FreeImage reads. Both must load alike.
    const QString rgb = writeSourcePng(path("source_rgb.png"), PixelFormat::RGB);
    struct Case {
        const char* name;
        QStringList options;
        int headerSize; // what ImageMagick writes without "BMP3:"
    };
    const Case cases[] = {
        { "colour24", {}, 124 },
        { "grey24", { "-colorspace", "gray", "-type", "grayscale" }, 108 },
        { "mono", { "-monochrome" }, 108 },
        { "palette4", { "-colors", "12", "-type", "palette", "-compress", "none" }, 124 },
        { "rgb565", { "-define", "bmp:subtype=RGB565" }, 124 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString modern = path(QString("%1.bmp").arg(c.name));
        const QString classic = path(QString("%1_v3.bmp").arg(c.name));
        ASSERT_TRUE(imageMagick(QStringList { rgb } + c.options + QStringList { modern }))
            << "ImageMagick's convert is needed (tools/dev.sh installs it)";
        ASSERT_TRUE(imageMagick(QStringList { rgb } + c.options + QStringList { "BMP3:" + classic }));
        const QByteArray header = readFile(modern);
        // Offset 14 is the first byte of the info header and holds the low byte of its size: 124
        // for version 5, 108 for version 4, 40 for the classic header. This proves that the two
        // files really differ in the way the test is about.
        ASSERT_EQ(int(uchar(header[14])), c.headerSize);
        ASSERT_EQ(int(uchar(readFile(classic)[14])), 40);
        const LoadOutcome classicOutcome = loadOutcome(classic);
        const LoadOutcome modernOutcome = loadOutcome(modern);
        expectSameOutcome(modernOutcome, classicOutcome);
        // Equal outcomes would also result if neither file could be decoded. This excludes that,
        // while still allowing the 5-6-5 file to be refused for its layout under both headers.
        EXPECT_NE(modernOutcome.messages.join(""), QString("Unable to load image, unknown FreeImage loading error"));
    }

    // Colour with alpha (the classic header has none) and run-length palette data, which
    // FreeImage refuses even under a classic header: compare with the picture itself.
    const QString rgba = writeSourcePng(path("source_rgba.png"), PixelFormat::RGBA);
    ASSERT_TRUE(imageMagick({ rgba, path("alpha.bmp") }));
    ImageFileInfo info;
    ImagePtr alpha = load(path("alpha.bmp"), &info);
    ImagePtr original = load(rgba);
    EXPECT_EQ(alpha->format, PixelFormat::RGBA);
    EXPECT_EQ(alpha->sourceFormat, SourceFormat::BMP);
    EXPECT_EQ(alpha->sampleDepth, SampleDepth::UInt8);
    EXPECT_EQ(info.bitsPerPixel, 32);
    EXPECT_EQ(info.channelCount, 4);
    ASSERT_EQ(alpha->sampleCount(), original->sampleCount());
    // The alpha channel survives ImageMagick and the BMP unchanged, so the samples must equal
    // those of the PNG bit for bit.
    EXPECT_EQ(std::memcmp(alpha->data, original->data, original->sampleCount() * sizeof(float)), 0);

    ASSERT_TRUE(imageMagick({ rgb, "-colors", "200", "-type", "palette", "-compress", "RLE", path("rle8.bmp") }));
    ImagePtr rle8 = load(path("rle8.bmp"), &info);
    EXPECT_EQ(rle8->format, PixelFormat::RGB);
    // The info describes the 8-bit palette indices of the file, although the Image has three
    // channels.
    EXPECT_EQ(info.bitsPerPixel, 8);
    expectPixelsOf(*rle8, QImage(path("rle8.bmp")));

    // Saved back in its own format, the picture comes back unchanged.
    ASSERT_TRUE(saveImage(path("alpha_again.bmp"), alpha.get()));
    ImagePtr again = load(path("alpha_again.bmp"));
    ASSERT_EQ(again->sampleCount(), alpha->sampleCount());
    EXPECT_EQ(std::memcmp(again->data, alpha->data, alpha->sampleCount() * sizeof(float)), 0);
}

// ---------------------------------------------------------------------------------------------
// Palette pictures

// Another program's decode of file: Qt's where Qt reads the format, else ImageMagick's (TGA, PCX
// and TIFF need plugins Qt lacks here).
QImage referenceDecode(const QString& file, const QString& scratch)
{
    // Qt is tried first. Where it cannot read the format, ImageMagick converts to scratch, and the
    // PNG32 prefix asks for 8-bit colour with alpha so that no palette or grey variant comes back.
    // If both fail, the returned QImage is null and expectPixelsOf reports it.
    QImage qt(file);
    if (!qt.isNull())
        return qt;
    EXPECT_TRUE(imageMagick({ file, "PNG32:" + scratch }));
    return QImage(scratch);
}

TEST_F(ImageIOTest, PaletteFilesOfOtherProgramsLoadAsTheirPaletteShows)
{
    // What ImageMagick writes by default for flat and few-colour pictures, and what indexed
    // exports of other programs look like.
    const QStringList gradient = { "-size", "64x48", "gradient:red-blue", "-depth", "8" };
    const QStringList greys = { "-size", "64x48", "gradient:black-white", "-depth", "8" };
    // Uses a thresholded gradient as the opacity of the picture before it, so part of the pixels
    // is fully clear and the rest fully opaque. There are no partly transparent pixels, which GIF
    // could not store.
    const QStringList halfClear = { "(", "-size", "64x48", "gradient:white-black", "-threshold", "50%", ")", "-alpha",
        "off", "-compose", "copy_opacity", "-composite" };
    struct Case {
        const char* file;
        QStringList arguments; // convert's, before the output name
        PixelFormat format;
        // An int because the table also has GIF and PCX, given by their FreeImage numbers.
        int sourceFormat;
        int bitsPerPixel; // as FreeImage (or the BMP header) gives it
    };
    const int gif = FIF_GIF, pcx = FIF_PCX;
    // The expected format depends on the palette's contents, not on the file being indexed:
    // colours give RGB, greys alone give Grey, and transparency gives RGBA. The last column
    // differs from row to row with the number of bits the writer chose for an index, while the
    // loaded depth is 8 bits per sample for each row.
    const Case cases[] = {
        { "flat_red.png", { "-size", "64x48", "xc:red" }, PixelFormat::RGB, int(SourceFormat::PNG), 1 },
        { "three_colours.png", gradient + QStringList { "-colors", "3" }, PixelFormat::RGB, int(SourceFormat::PNG), 8 },
        { "colours16.png", gradient + QStringList { "-colors", "16" }, PixelFormat::RGB, int(SourceFormat::PNG), 4 },
        { "colours200.png", gradient + QStringList { "-colors", "200" }, PixelFormat::RGB, int(SourceFormat::PNG), 8 },
        { "alpha8.png", gradient + halfClear + QStringList { "-colors", "8", "-define", "png:format=png8" },
            PixelFormat::RGBA, int(SourceFormat::PNG), 8 },
        { "grey_palette.png", greys + QStringList { "-colors", "16", "-type", "palette", "-define", "png:format=png8" },
            PixelFormat::Grey, int(SourceFormat::PNG), 8 },
        { "mono.png", { "-size", "64x48", "pattern:checkerboard", "-monochrome" }, PixelFormat::Grey,
            int(SourceFormat::PNG), 1 },
        { "colours16.bmp", gradient + QStringList { "-colors", "16", "-type", "palette" }, PixelFormat::RGB,
            int(SourceFormat::BMP), 4 },
        { "colours16_v3.bmp",
            gradient + QStringList { "-colors", "16", "-type", "palette", "-define", "bmp:format=bmp3" },
            PixelFormat::RGB, int(SourceFormat::BMP), 4 },
        { "colours16.tga", gradient + QStringList { "-colors", "16", "-type", "palette" }, PixelFormat::RGB,
            int(SourceFormat::TGA), 8 },
        { "colours16.gif", gradient + QStringList { "-colors", "16" }, PixelFormat::RGB, gif, 4 },
        { "alpha.gif", gradient + halfClear + QStringList { "-colors", "8" }, PixelFormat::RGBA, gif, 4 },
        { "colours16.pcx", gradient + QStringList { "-colors", "16" }, PixelFormat::RGB, pcx, 8 },
        { "min_is_white.tif", greys + QStringList { "-colors", "16", "-define", "tiff:photometric=min-is-white" },
            PixelFormat::Grey, int(SourceFormat::TIFF), 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = path(c.file);
        ASSERT_TRUE(imageMagick(c.arguments + QStringList { file }))
            << "ImageMagick's convert is needed (tools/dev.sh installs it)";
        ImageFileInfo info;
        ImagePtr image = load(file, &info);
        EXPECT_EQ(image->format, c.format);
        EXPECT_EQ(int(image->sourceFormat), c.sourceFormat);
        EXPECT_EQ(image->sampleDepth, SampleDepth::UInt8);
        EXPECT_EQ(info.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(info.channelCount, image->channelCount());
        // TGA is judged against another load by Morvia, so this branch checks the palette path
        // against the true-colour path and says nothing about which way up the picture is.
        if (image->sourceFormat == SourceFormat::TGA) {
            // FreeImage and ImageMagick disagree on the row order of ImageMagick's TGA files; the
            // same picture as a true-colour TGA, read by the true-colour path, is the reference.
            const QString truecolour = path(QString(c.file) + "_truecolour.tga");
            ASSERT_TRUE(imageMagick({ file, "-type", "truecolor", truecolour }));
            ImagePtr reference = load(truecolour);
            ASSERT_EQ(reference->sampleCount(), image->sampleCount());
            EXPECT_EQ(std::memcmp(reference->data, image->data, image->sampleCount() * sizeof(float)), 0);
        } else {
            expectPixelsOf(*image, referenceDecode(file, path(QString(c.file) + "_reference.png")));
        }

        // Saved back in the format it came from (TIFF for formats Morvia does not write), it is
        // a file other programs read as the same picture, and it loads the same again.
        const QString again = path(QString(c.file) + "_again" + extensionFor(image->sourceFormat));
        ASSERT_TRUE(saveImage(again, image.get()));
        // TGA is left out for the same disagreement over the row order as above; the reload below
        // still covers it.
        if (image->sourceFormat != SourceFormat::TGA)
            expectPixelsOf(*image, referenceDecode(again, path(QString(c.file) + "_again_reference.png")));
        ImagePtr reloaded = load(again);
        EXPECT_EQ(reloaded->format, image->format);
        // The formats up to TIFF in the enumeration are the ones saved as themselves. A picture
        // from a GIF or PCX was written as TIFF, so it comes back with TIFF as its source.
        EXPECT_EQ(reloaded->sourceFormat,
            c.sourceFormat <= int(SourceFormat::TIFF) ? image->sourceFormat : SourceFormat::TIFF);
        EXPECT_EQ(reloaded->sampleDepth, SampleDepth::UInt8);
        ASSERT_EQ(reloaded->sampleCount(), image->sampleCount());
        EXPECT_EQ(std::memcmp(reloaded->data, image->data, image->sampleCount() * sizeof(float)), 0);
    }
}

TEST_F(ImageIOTest, PalettesOfEveryKindLoadAsTheirEntries)
{
    // Palettes written by FreeImage itself, including the ones it calls grey ramps: the plain
    // ramp, a reversed (min-is-white) one, the 4-bit ramp 0..15, and transparency tables.
    // YellowBlue and GreenMagenta share red with one of the other channels, so that a grey
    // check comparing only two channels takes them for grey.
    enum class Kind { Colours, Ramp, Reversed, Spread, ShuffledGreys, BlackWhite, YellowBlue, GreenMagenta };
    struct Case {
        const char* name;
        int bpp;
        Kind kind;
        bool transparent;
        PixelFormat format;
    };
    const Case cases[] = {
        { "bits_colours", 1, Kind::Colours, false, PixelFormat::RGB },
        { "bits_white_black", 1, Kind::Reversed, false, PixelFormat::Grey },
        { "bits_clear", 1, Kind::BlackWhite, true, PixelFormat::RGBA },
        { "nibble_ramp", 4, Kind::Ramp, false, PixelFormat::Grey },
        { "nibble_spread", 4, Kind::Spread, false, PixelFormat::Grey },
        { "nibble_colours", 4, Kind::Colours, false, PixelFormat::RGB },
        { "nibble_yellow_blue", 4, Kind::YellowBlue, false, PixelFormat::RGB },
        { "byte_green_magenta", 8, Kind::GreenMagenta, false, PixelFormat::RGB },
        { "byte_reversed", 8, Kind::Reversed, false, PixelFormat::Grey },
        { "byte_shuffled", 8, Kind::ShuffledGreys, false, PixelFormat::Grey },
        { "byte_colours", 8, Kind::Colours, false, PixelFormat::RGB },
        { "byte_colours_clear", 8, Kind::Colours, true, PixelFormat::RGBA },
        { "byte_ramp_clear", 8, Kind::Ramp, true, PixelFormat::RGBA },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 2, 16 or 256 palette entries. The width of 37 leaves the last byte of a row partly used
        // at 1 and 4 bits per pixel.
        const int width = 37, height = 23, colours = 1 << c.bpp;
        BitmapPtr dib(FreeImage_Allocate(width, height, c.bpp));
        RGBQUAD* palette = FreeImage_GetPalette(dib.get());
        for (int i = 0; i < colours; ++i) {
            BYTE grey = 0;
            // Sets a grey level per entry; the colour kinds start from black and are filled in
            // below. Ramp counts 0, 1, 2, which at 4 bits stays nearly black, while Spread
            // stretches 16 entries over the whole range in steps of 17. ShuffledGreys uses an odd
            // multiplier, so all 256 greys occur once but out of order: entry 1 is 128. BlackWhite
            // is meant for two entries.
            switch (c.kind) {
            case Kind::Ramp:
                grey = BYTE(i);
                break;
            case Kind::Reversed:
                grey = BYTE(colours - 1 - i);
                break;
            case Kind::Spread:
                grey = BYTE(i * 255 / (colours - 1));
                break;
            case Kind::ShuffledGreys:
                grey = BYTE((i * 97 + 31) % 256);
                break;
            case Kind::BlackWhite:
                grey = BYTE(i * 255);
                break;
            case Kind::Colours:
            case Kind::YellowBlue:
            case Kind::GreenMagenta:
                break;
            }
            palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = grey;
            if (c.kind == Kind::YellowBlue)
                palette[i].rgbBlue = BYTE(255 - i);
            if (c.kind == Kind::GreenMagenta)
                palette[i].rgbGreen = BYTE(255 - i);
            if (c.kind == Kind::Colours) {
                // Values beyond a byte wrap: red of entry 100 is 255 - 300 = -45, stored as 211.
                // At 1, 4 and 8 bits the three channels differ in at least one entry, so the
                // palette is not grey.
                palette[i].rgbRed = BYTE(255 - i * 3);
                palette[i].rgbGreen = BYTE(i * 37 % 256);
                palette[i].rgbBlue = BYTE(i * 11 + 40);
            }
        }
        // Verifies that FreeImage labels this palette as reversed grey; a loader that trusts that
        // label is then tested against the palette itself.
        if (c.kind == Kind::Reversed && c.bpp == 8) {
            ASSERT_EQ(FreeImage_GetColorType(dib.get()), FIC_MINISWHITE);
        }
        if (c.kind == Kind::Ramp && !c.transparent) {
            ASSERT_EQ(FreeImage_GetColorType(dib.get()), FIC_MINISBLACK);
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The product term makes each row differ from a shifted copy of its neighbour, so
                // a wrong row stride is seen. FreeImage_SetPixelIndex takes care of packing 1- and
                // 4-bit indices.
                BYTE index = BYTE((x * 7 + y * 13 + x * y) % colours);
                FreeImage_SetPixelIndex(dib.get(), unsigned(x), unsigned(y), &index);
            }
        if (c.transparent) {
            // Every third entry is fully clear and the others have alpha 255 - i, so entry 4 gets
            // 251. This covers partly transparent entries, which a simple on-or-off mask would not
            // reproduce. 256 is the largest palette; just the first colours entries are filled and
            // handed over.
            BYTE table[256];
            for (int i = 0; i < colours; ++i)
                table[i] = BYTE(i % 3 == 0 ? 0 : 255 - i);
            FreeImage_SetTransparencyTable(dib.get(), table, colours);
        }
        // BMP stores no transparency.
        for (FREE_IMAGE_FORMAT fif : c.transparent ? std::vector<FREE_IMAGE_FORMAT> { FIF_PNG }
                                                   : std::vector<FREE_IMAGE_FORMAT> { FIF_PNG, FIF_BMP }) {
            const QString file
                = saveFixture(dib.get(), fif, QString("%1.%2").arg(c.name, fif == FIF_PNG ? "png" : "bmp"));
            SCOPED_TRACE(file.toStdString());
            ImageFileInfo info;
            ImagePtr image = load(file, &info);
            EXPECT_EQ(image->format, c.format);
            EXPECT_EQ(image->sampleDepth, SampleDepth::UInt8);
            expectPixelsOf(*image, QImage(file));
        }
    }
}

// Little-endian bytes of a value, for hand-made headers.
QByteArray le(uint32_t value, int bytes)
{
    QByteArray out;
    // The low byte goes first, so le(0x1234, 2) gives 34 12 in hexadecimal. Higher bytes that do
    // not fit are dropped, and negative numbers must be passed as their two's complement.
    for (int b = 0; b < bytes; ++b)
        out += char((value >> (8 * b)) & 0xFF);
    return out;
}

// The counterpart of le with the high byte first, for formats such as SGI and MNG: be(474, 2)
// gives 01 DA in hexadecimal.
QByteArray be(uint32_t value, int bytes)
{
    QByteArray out;
    for (int b = bytes - 1; b >= 0; --b)
        out += char((value >> (8 * b)) & 0xFF);
    return out;
}

// The same BMP under a version-5 header (sRGB, no profile) instead of the classic 40-byte one;
// bit-field masks move into the header, where version 4 and 5 keep them.
QByteArray asVersion5(const QByteArray& classic)
{
    auto u32 = [&](int at) {
        return uint32_t(uchar(classic[at])) | (uint32_t(uchar(classic[at + 1])) << 8)
            | (uint32_t(uchar(classic[at + 2])) << 16) | (uint32_t(uchar(classic[at + 3])) << 24);
    };
    auto le32 = [](uint32_t v) { return le(v, 4); };
    // Offset 30 is the compression field of a classic header, and 3 means that colour masks
    // follow.
    const bool bitfields = u32(30) == 3;
    // 32-bit classic files keep alpha in the fourth byte; newer headers say so with a mask.
    const bool alpha = !bitfields && (uchar(classic[28]) | (uchar(classic[29]) << 8)) == 32;
    // The 36 bytes from the width to the end of the 40-byte header mean the same in both versions,
    // so they are copied as they are.
    QByteArray fields = classic.mid(18, 36);
    // In a classic file three 4-byte masks follow the header at offset 54. The new header has room
    // for four masks, so a zero alpha mask is added; without bit fields all four are zero.
    QByteArray masks = bitfields ? classic.mid(54, 12) + le32(0) : QByteArray(16, '\0');
    if (alpha) {
        // Position 12 of the copied fields is the compression field, file offset 30. It must
        // change together with the masks below, since a reader looks at the masks only in
        // bit-field mode.
        fields.replace(12, 4, le32(3)); // BI_BITFIELDS
        masks = le32(0xFF0000) + le32(0xFF00) + le32(0xFF) + le32(0xFF000000u);
    }
    // The parts add up to the declared size: 4 + 36 + 16 + 4 + 48 + 4 + 12 = 124 bytes. Any change
    // here has to keep that sum, or palette and pixels are read from the wrong place.
    QByteArray info
        = le32(124) + fields + masks + le32(0x73524742) + QByteArray(48, '\0') + le32(4) + QByteArray(12, '\0');
    const QByteArray rest = classic.mid(bitfields ? 66 : 54);
    // The pixels move back by the 84 bytes the header grew, less the 12 mask bytes that moved
    // inside it. For an 8-bit file with a full palette, 14 + 40 + 1024 = 1078 becomes 1162.
    const uint32_t offset = u32(10) + 124 - 40 - (bitfields ? 12 : 0);
    return "BM" + le32(uint32_t(14 + info.size() + rest.size())) + le32(0) + le32(offset) + info + rest;
}

TEST_F(ImageIOTest, BmpVersion5HeadersLoadLikeTheClassicHeader)
{
    BitmapPtr grey = allocate(FIT_BITMAP, 13, 6, 8);
    // The left six pixels of each row are equal and the rest vary, so the run-length version of
    // this bitmap contains both repeated and literal stretches.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 13; ++x)
            FreeImage_GetScanLine(grey.get(), y)[x] = BYTE(x < 6 ? 40 * y : 17 * x + y);
    BitmapPtr mono = allocate(FIT_BITMAP, 13, 6, 1);
    // 13 one-bit pixels take two bytes per row, and both are set here; the three spare bits of the
    // second one lie outside the picture.
    for (int y = 0; y < 6; ++y)
        FreeImage_GetScanLine(mono.get(), y)[0] = BYTE(0x5A + y),
                                          FreeImage_GetScanLine(mono.get(), y)[1] = BYTE(0xF0 >> y);
    BitmapPtr nibble = allocate(FIT_BITMAP, 13, 6, 4);
    BitmapPtr colour = allocate(FIT_BITMAP, 13, 6, 24);
    fillPattern(colour.get(), 3);
    BitmapPtr alpha = allocate(FIT_BITMAP, 13, 6, 32);
    fillPattern(alpha.get(), 4);
    BitmapPtr rgb565(
        FreeImage_AllocateT(FIT_BITMAP, 13, 6, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK));
    struct Case {
        const char* name;
        // Borrowed from the BitmapPtr variables above, which outlive the table.
        FIBITMAP* dib;
        int flags;
    };
    const Case cases[] = {
        { "grey8", grey.get(), 0 },
        { "grey8_rle", grey.get(), BMP_SAVE_RLE },
        { "mono", mono.get(), 0 },
        { "grey4", nibble.get(), 0 },
        { "colour24", colour.get(), 0 },
        { "alpha32", alpha.get(), 0 },
        { "rgb565", rgb565.get(), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString classic = saveFixture(c.dib, FIF_BMP, QString("%1.bmp").arg(c.name), c.flags);
        const QString modern = path(QString("%1_v5.bmp").arg(c.name));
        ASSERT_TRUE(writeFile(modern, asVersion5(readFile(classic))));
        const QByteArray name = QFile::encodeName(modern);
        // FreeImage must recognise the file as BMP and still fail to load it below. Were it not
        // recognised at all, the test would take a different route through the loader.
        ASSERT_EQ(FreeImage_GetFileType(name.constData(), 0), FIF_BMP);
        BitmapPtr refused(FreeImage_Load(FIF_BMP, name.constData(), 0));
        EXPECT_FALSE(refused); // what makes the Qt route necessary
        // The comparison includes refusals: both 5-6-5 files must be turned down with the same
        // message.
        expectSameOutcome(loadOutcome(modern), loadOutcome(classic));
    }

    // Rows stored top-down (a negative height) load the same way up under both headers.
    const QByteArray bottomUp = readFile(saveFixture(colour.get(), FIF_BMP, "colour24_bottom_up.bmp"));
    // The offset fits one byte because a 24-bit file has no palette: 14 + 40 = 54. A row of 13
    // pixels is 39 bytes, padded to 40.
    const int offset = int(uchar(bottomUp[10])), stride = (13 * 3 + 3) / 4 * 4;
    QByteArray topDown = bottomUp.left(offset);
    // Height is at offset 22. Minus 6 in two's complement says six rows with the top one first.
    topDown.replace(22, 4, le(uint32_t(-6), 4));
    // Copies the rows in reverse, so that the file describes the same picture as the bottom-up
    // one.
    for (int row = 5; row >= 0; --row)
        topDown += bottomUp.mid(offset + row * stride, stride);
    ASSERT_TRUE(writeFile(path("top_down.bmp"), topDown));
    ASSERT_TRUE(writeFile(path("top_down_v5.bmp"), asVersion5(topDown)));
    const LoadOutcome reference = loadOutcome(path("colour24_bottom_up.bmp"));
    // Needed because three failed loads would also count as equal outcomes.
    ASSERT_TRUE(reference.loaded);
    expectSameOutcome(loadOutcome(path("top_down.bmp")), reference);
    expectSameOutcome(loadOutcome(path("top_down_v5.bmp")), reference);
}

TEST_F(ImageIOTest, CutShortFilesAreRefusedNamingTheFile)
{
    // Every decoder here hands back a picture with a blank end for such files, or decodes the
    // header and allocates for the rest, unless the loader looks first.
    BitmapPtr rgb = allocate(FIT_BITMAP, 96, 64, 24);
    fillPattern(rgb.get(), 3);
    BitmapPtr grey = allocate(FIT_BITMAP, 96, 64, 8);
    fillPattern(grey.get(), 1);
    BitmapPtr wide = allocate(FIT_UINT16, 96, 64, 16);
    fillPattern(wide.get(), 1);
    BitmapPtr bits = allocate(FIT_BITMAP, 96, 64, 1);
    // 96 one-bit pixels fill exactly 12 bytes, and the 4-bit bitmap further down uses 48 bytes per
    // row.
    for (int y = 0; y < 64; ++y)
        for (int b = 0; b < 12; ++b)
            FreeImage_GetScanLine(bits.get(), y)[b] = BYTE(y * 31 + b * 7);
    // Palette pictures, which load as colour now.
    BitmapPtr palette = allocate(FIT_BITMAP, 96, 64, 8);
    fillPattern(palette.get(), 1);
    BitmapPtr nibbles = allocate(FIT_BITMAP, 96, 64, 4);
    for (int y = 0; y < 64; ++y)
        for (int b = 0; b < 48; ++b)
            FreeImage_GetScanLine(nibbles.get(), y)[b] = BYTE(y * 29 + b * 5);
    // Replaces the grey ramps by entries whose three components differ, so that these pictures
    // take the colour palette path. It covers 256 and 16 entries alike by asking for the number of
    // colours.
    for (FIBITMAP* dib : { palette.get(), nibbles.get() })
        for (unsigned i = 0; i < FreeImage_GetColorsUsed(dib); ++i)
            FreeImage_GetPalette(dib)[i] = RGBQUAD { BYTE(i * 3), BYTE(255 - i), BYTE(i * 7), 0 };
    struct Case {
        const char* name;
        FIBITMAP* dib;
        FREE_IMAGE_FORMAT fif;
        int flags;
        const char* extension;
        // FreeImage's PNG and GIF readers fail on such files themselves.
        const char* refusal = nullptr;
    };
    const char* const failedRead = "Unable to load image, unknown FreeImage loading error";
    // Name and extension together form the file name, so the pair must be unique. Raw, run-length
    // and text variants are listed separately because their length is judged differently: raw data
    // has a size known from the header, while runs and text have to be followed to see where they
    // end.
    const Case cases[] = {
        { "palette", palette.get(), FIF_BMP, 0, "bmp" },
        { "palette_rle", palette.get(), FIF_BMP, BMP_SAVE_RLE, "bmp" },
        { "palette4", nibbles.get(), FIF_BMP, 0, "bmp" },
        { "palette", palette.get(), FIF_TARGA, 0, "tga" },
        { "palette_rle", palette.get(), FIF_TARGA, TARGA_SAVE_RLE, "tga" },
        { "palette", palette.get(), FIF_PNG, 0, "png", failedRead },
        { "palette4", nibbles.get(), FIF_PNG, 0, "png", failedRead },
        { "palette", palette.get(), FIF_GIF, 0, "gif", failedRead },
        { "rgb", rgb.get(), FIF_BMP, 0, "bmp" },
        { "grey_rle", grey.get(), FIF_BMP, BMP_SAVE_RLE, "bmp" },
        { "rgb", rgb.get(), FIF_JPEG, JPEG_QUALITYGOOD, "jpg" },
        { "rgb_progressive", rgb.get(), FIF_JPEG, JPEG_PROGRESSIVE, "jpg" },
        { "rgb", rgb.get(), FIF_TARGA, 0, "tga" },
        { "rgb_rle", rgb.get(), FIF_TARGA, TARGA_SAVE_RLE, "tga" },
        { "rgb", rgb.get(), FIF_PPMRAW, PNM_SAVE_RAW, "ppm" },
        { "rgb_plain", rgb.get(), FIF_PPM, PNM_SAVE_ASCII, "ppm" },
        { "grey16", wide.get(), FIF_PGMRAW, PNM_SAVE_RAW, "pgm" },
        { "bits", bits.get(), FIF_PBMRAW, PNM_SAVE_RAW, "pbm" },
        { "bits_plain", bits.get(), FIF_PBM, PNM_SAVE_ASCII, "pbm" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "." + c.extension);
        const QString whole = saveFixture(c.dib, c.fif, QString("%1.%2").arg(c.name, c.extension), c.flags);
        // Shows that the check for missing data does not refuse complete files; load also fails on
        // any message.
        load(whole); // intact, it loads without a word
        const QByteArray bytes = readFile(whole);
        // 0.6 loses a large part of the picture, 0.97 just the last rows, where a rough estimate
        // of the needed size might let the file pass.
        for (double kept : { 0.6, 0.97 }) {
            const QString cut = path(QString("%1_cut%2.%3").arg(c.name).arg(int(kept * 100)).arg(c.extension));
            ASSERT_TRUE(writeFile(cut, bytes.left(int(bytes.size() * kept))));
            // The text stops after "is", so any reason the loader gives about this file matches,
            // as long as it names the path.
            expectRefused(cut, c.refusal ? QString(c.refusal) : QString("'%1' is ").arg(cut));
        }
        if (c.fif == FIF_JPEG) {
            // Cut, then closed with an end-of-image marker again.
            const QString closed = path(QString("%1_closed.jpg").arg(c.name));
            // A loader that only looked for the end marker FF D9 would take this file for
            // complete, although 40 percent of it is missing.
            ASSERT_TRUE(writeFile(closed, bytes.left(bytes.size() * 6 / 10) + QByteArray("\xFF\xD9", 2)));
            expectRefused(closed, QString("'%1' is ").arg(closed));
        }
    }

    // An ImageMagick BMP, read through Qt.
    const QString modern = path("modern.bmp");
    ASSERT_TRUE(imageMagick({ saveFixture(rgb.get(), FIF_PNG, "rgb.png"), modern }));
    load(modern);
    const QByteArray bytes = readFile(modern);
    // 100 bytes are less than one row of 96 pixels at 24 bits (288 bytes), so only part of the
    // last row written is gone.
    ASSERT_TRUE(writeFile(path("modern_cut.bmp"), bytes.left(bytes.size() - 100)));
    expectRefused(path("modern_cut.bmp"), QString("'%1' is cut short").arg(path("modern_cut.bmp")));

    // ImageMagick's palette PCX (run-length rows).
    const QString pcx = path("palette.pcx");
    ASSERT_TRUE(imageMagick({ saveFixture(rgb.get(), FIF_PNG, "rgb.png"), "-colors", "40", pcx }));
    load(pcx);
    const QByteArray pcxBytes = readFile(pcx);
    for (double kept : { 0.6, 0.97 }) {
        const QString cut = path(QString("palette_cut%1.pcx").arg(int(kept * 100)));
        ASSERT_TRUE(writeFile(cut, pcxBytes.left(int(pcxBytes.size() * kept))));
        expectRefused(cut, QString("'%1' is ").arg(cut));
    }
    // Rows lost before an intact palette: the palette's bytes are no pixel data.
    const QString gap = path("palette_gap.pcx");
    // A 256-colour PCX ends with a marker byte and 256 * 3 palette bytes, 769 in all. 300 bytes of
    // rows are cut out in front of them, so the palette is intact and the file ends as it should,
    // but the rows run into the palette.
    ASSERT_TRUE(writeFile(gap, pcxBytes.left(pcxBytes.size() - 769 - 300) + pcxBytes.right(769)));
    expectRefused(gap, QString("'%1' is cut short").arg(gap));
}

// Builds a BMP header of any version, followed by a zero palette for 8 bits and fewer. The pixels
// start right after it, at 14 + infoSize + palette; the file size field is a made-up value that
// does not depend on the data appended by the caller.
QByteArray bmpHeader(uint32_t infoSize, int32_t width, int32_t height, int bpp, uint32_t compression)
{
    QByteArray info = le(infoSize, 4) + le(uint32_t(width), 4) + le(uint32_t(height), 4) + le(1, 2)
        + le(uint32_t(bpp), 2) + le(compression, 4);
    // The fields above take 20 bytes; the rest of the header, including any colour masks, is
    // filled with zeros.
    info += QByteArray(int(infoSize) - info.size(), '\0');
    // A palette entry has 4 bytes, so 4 << bpp is 1024 bytes at 8 bits. At 40 bytes of info header
    // the offset becomes 14 + 40 + 1024 = 1078.
    const uint32_t offset = 14 + infoSize + (bpp <= 8 ? 4u << bpp : 0u);
    QByteArray palette(int(offset - 14 - infoSize), '\0');
    return "BM" + le(offset + 1000, 4) + le(0, 4) + le(offset, 4) + info + palette;
}

// Makes the 18-byte TGA header without identification text or colour map, so pixel data starts at
// byte 18. Type 2 is raw colour, type 10 run-length colour. Width and height have 16 bits each.
QByteArray tgaHeader(int type, uint32_t width, uint32_t height, int depth)
{
    return le(0, 1) + le(0, 1) + le(uint32_t(type), 1) + QByteArray(5, '\0') + le(0, 2) + le(0, 2) + le(width, 2)
        + le(height, 2) + le(uint32_t(depth), 1) + le(0, 1);
}

// A 256-colour run-length PCX header (128 bytes).
QByteArray pcxHeader(uint32_t width, uint32_t height)
{
    QByteArray header(128, '\0');
    header[0] = '\x0A';
    header[1] = 5;
    header[2] = 1;
    header[3] = 8;
    // PCX stores the last column and row, not the size, so width 16384 is written as 16383. The
    // left and top edges stay zero.
    header.replace(8, 4, le(width - 1, 2) + le(height - 1, 2));
    header[65] = 1;
    // The number of bytes per row must be even, so an odd width is rounded up by one.
    header.replace(66, 2, le(width + (width & 1), 2));
    return header;
}

TEST_F(ImageIOTest, HeadersClaimingMoreThanTheFileHoldsAreRefusedBeforeDecoding)
{
    // The message gives the byte count the header calls for: the refusal comes from the
    // header, before a decoder allocated the picture.
    struct Case {
        const char* name;
        QByteArray bytes;
        // For the 16-bit PGM the header text is 21 bytes and the pixels are 16384 * 16384 * 2 =
        // 536870912 bytes, 536870933 together. The PBM packs 8 pixels into a byte, 33554432 bytes,
        // and its header including the comment line takes 27.
        const char* message;
    };
    const QByteArray data(100, '\x5A');
    // The raw BMP needs 54 + 16384 * 16384 * 3 = 805306422 bytes. For run-length TGA the number is
    // the least the picture can take: a packet holds at most 128 pixels in 1 + 4 bytes, so 2097152
    // packets make 10485760 bytes, plus the 18-byte header. Where the runs themselves must be
    // followed, no count is given and the message just says that the file is cut short.
    const Case cases[] = {
        { "deep.pgm", "P5\n16384 16384\n65535\n" + data, "calls for 536870933 bytes" },
        { "colour.ppm", "P6 16384 16384 255 " + data, "calls for 805306387 bytes" },
        { "bits.pbm", "P4\n# a comment\n16384 16384\n" + data, "calls for 33554459 bytes" },
        { "plain.pgm", "P2\n16384 16384\n255\n1 2 3 4\n", "is cut short" },
        { "classic.bmp", (bmpHeader(40, 16384, 16384, 24, 0) + data), "calls for 805306422 bytes" },
        { "modern.bmp", (bmpHeader(124, 16384, -16384, 24, 0) + data).left(154), "calls for 805306506 bytes" },
        { "bitfields.bmp", bmpHeader(108, 16384, 16384, 32, 3) + data, "calls for 1073741946 bytes" },
        { "runs.bmp", bmpHeader(40, 16384, 16384, 8, 1) + le(0x0A00 + 255, 2).repeated(30), "is cut short" },
        { "runs_modern.bmp", bmpHeader(124, 16384, 16384, 8, 1) + QByteArray("\x05\x07\x00\x00", 4).repeated(20),
            "is cut short" },
        { "raw.tga", tgaHeader(2, 16384, 16384, 24) + data, "calls for 805306386 bytes" },
        { "runs.tga", tgaHeader(10, 16384, 16384, 32) + data, "calls for 10485778 bytes" },
        { "runs.pcx", pcxHeader(16384, 16384) + QByteArray("\xFF\x11", 2).repeated(50) + QByteArray(769, '\x0C'),
            "is cut short" },
        { "huge.pcx", pcxHeader(40000, 30000) + data + QByteArray(769, '\x0C'), "size of 40000 x 30000 pixels" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path(c.name), c.bytes));
        expectRefused(path(c.name), c.message);
    }
}

TEST_F(ImageIOTest, SizesOfFormatsFreeImageCannotReadAloneAreCheckedFirst)
{
    // FreeImage allocates these pictures in full before it looks at the data.
    const QByteArray gifScreen = "GIF89a" + le(65535, 2) + le(65535, 2) + QByteArray("\x00\x00\x00", 3);
    // The reverse case: a screen of 16 x 16 with a frame of 40000 x 30000 on it. Checking the
    // screen size alone would let this file through.
    const QByteArray gifFrame = "GIF89a" + le(16, 2) + le(16, 2) + QByteArray("\x80\x00\x00", 3) + QByteArray(6, '\x11')
        + QByteArray("\x21\xF9\x04\x00\x00\x00\x00\x00", 8) + "\x2C" + le(0, 2) + le(0, 2) + le(40000, 2) + le(30000, 2)
        + QByteArray("\x00\x02\x02\x44\x01\x00;", 7);
    // The DDS header begins with its size and flags, followed by height and then width. The rest
    // is zero up to the pixel format at byte 76, which describes uncompressed 32-bit colour with
    // its four masks. The whole header is 4 + 124 = 128 bytes.
    QByteArray dds = "DDS " + le(124, 4) + le(0x1007, 4) + le(100000, 4) + le(100000, 4);
    dds += QByteArray(76 - dds.size(), '\0') + le(32, 4) + le(0x41, 4) + le(0, 4) + le(32, 4) + le(0xFF0000, 4)
        + le(0xFF00, 4) + le(0xFF, 4) + le(0xFF000000u, 4);
    dds += QByteArray(128 - dds.size(), '\0');
    // An SGI header in big-endian order: the magic number, no compression, one byte per sample,
    // three dimensions, then width, height and 3 channels.
    const QByteArray sgi
        = be(474, 2) + le(0, 1) + le(1, 1) + be(3, 2) + be(30000, 2) + be(30000, 2) + be(3, 2) + QByteArray(500, '\0');
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* message;
    };
    const Case cases[] = {
        { "screen.gif", gifScreen + QByteArray(16, '\0'), "65535 x 65535" },
        { "frame.gif", gifFrame, "40000 x 30000" },
        { "huge.dds", dds, "100000 x 100000" },
        { "huge.sgi", sgi, "30000 x 30000" },
        { "film.mng", QByteArray("\x8AMNG\r\n\x1A\n", 8) + le(0, 4) + "MHDR" + be(60000, 4) + be(60000, 4),
            "MNG file format is not supported" },
        { "stream.j2k", QByteArray("\xFF\x4F\xFF\x51", 4) + QByteArray(60, '\x7F'),
            "J2K file format is not supported" },
        { "boxed.jp2", QByteArray("\x00\x00\x00\x0CjP  \r\n\x87\n", 12) + QByteArray(60, '\x7F'),
            "JP2 file format is not supported" },
        { "ilbm.iff", "FORM" + be(40, 4) + "ILBMBMHD" + be(20, 4) + be(60000, 2) + be(60000, 2) + QByteArray(16, '\0'),
            "IFF file format is not supported" },
        { "bits.xbm", "#define x_width 60000\n#define x_height 60000\nstatic char x_bits[] = {\n0x00 };\n",
            "XBM file format is not supported" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path(c.name), c.bytes));
        ImageFileInfo info;
        expectRefused(path(c.name), c.message, &info);
        EXPECT_EQ(info.width, 0); // refused before a decoder produced a bitmap
    }

    // Real files of these formats, from ImageMagick, still load.
    const QString rgb = writeSourcePng(path("source.png"), PixelFormat::RGB);
    ImagePtr original = load(rgb);
    for (const char* name : { "plain.sgi", "plain.dds" }) {
        SCOPED_TRACE(name);
        // The define applies to the DDS file, where block compression would change the pixels and
        // break the exact comparison below; the SGI file is written with the same arguments.
        ASSERT_TRUE(imageMagick({ rgb, "-define", "dds:compression=none", path(name) }));
        ImagePtr image = load(path(name));
        ASSERT_EQ(image->width, original->width);
        ASSERT_EQ(image->height, original->height);
        ASSERT_EQ(image->channelCount(), 3);
        // Row order differs between readers; compare the rows as a set would be too loose, so
        // compare flipped or not, whichever the first row matches.
        const bool flipped = std::memcmp(image->row(0), original->row(0), original->width * 3 * sizeof(float)) != 0;
        // Once the direction is fixed from the first row, every other row must follow it, so a
        // picture with single rows out of place still fails.
        for (uint32_t y = 0; y < original->height; ++y)
            ASSERT_EQ(std::memcmp(image->row(y), original->row(flipped ? original->height - 1 - y : y),
                          original->width * 3 * sizeof(float)),
                0)
                << "row " << y;
    }
}

TEST_F(ImageIOTest, TiffsWithBadTagsNeverCrashAndFailCleanly)
{
    // Each row corrupts one tag of an otherwise valid file. Whatever the libraries make of it,
    // loading must either succeed with a consistent Image or fail with an Error and leave the
    // target alone. The rows marked mustFail cannot be read by any means.
    struct Case {
        const char* name;
        bool floatFile;
        // Must be a tag with a single value in the file, since patchTiffTag refuses others.
        uint16_t tag;
        uint32_t value;
        // False means that either outcome is accepted, because it depends on how forgiving the
        // libraries are; the checks below then differ by outcome. True makes a successful load an
        // error.
        bool mustFail;
    };
    const Case cases[] = {
        { "bits_0", false, TIFFTAG_BITSPERSAMPLE, 0, true },
        { "bits_3", false, TIFFTAG_BITSPERSAMPLE, 3, false },
        { "bits_1000", false, TIFFTAG_BITSPERSAMPLE, 1000, true },
        { "spp_0", false, TIFFTAG_SAMPLESPERPIXEL, 0, true },
        { "spp_1000", false, TIFFTAG_SAMPLESPERPIXEL, 1000, true },
        { "photometric_99", false, TIFFTAG_PHOTOMETRIC, 99, false },
        { "compression_12345", false, TIFFTAG_COMPRESSION, 12345, true },
        { "compression_lzw_on_raw_data", false, TIFFTAG_COMPRESSION, COMPRESSION_LZW, true },
        { "planar_7", false, TIFFTAG_PLANARCONFIG, 7, false },
        { "sampleformat_9", false, TIFFTAG_SAMPLEFORMAT, 9, false },
        { "strip_offset_eof", false, TIFFTAG_STRIPOFFSETS, 0x7FFFFF00u, true },
        { "strip_bytes_huge", false, TIFFTAG_STRIPBYTECOUNTS, 0xFFFFFFF0u, false },
        { "rows_per_strip_0", false, TIFFTAG_ROWSPERSTRIP, 0, false },
        { "float_spp_1000", true, TIFFTAG_SAMPLESPERPIXEL, 1000, true },
        { "float_strip_offset_eof", true, TIFFTAG_STRIPOFFSETS, 0x7FFFFF00u, true },
        { "float_strip_bytes_huge", true, TIFFTAG_STRIPBYTECOUNTS, 0xFFFFFFF0u, false },
        { "float_height_big", true, TIFFTAG_IMAGELENGTH, 10000, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffLayout layout;
        layout.oneStrip = true;
        layout.samplesPerPixel = 1;
        layout.photometric = PHOTOMETRIC_MINISBLACK;
        // Separated float samples send the file to the libtiff reader, the 8-bit grey ones are a
        // layout FreeImage reads. Both readers are thus given damaged tags.
        if (c.floatFile) {
            layout.samplesPerPixel = 3;
            layout.photometric = PHOTOMETRIC_SEPARATED;
        } else {
            layout.bitsPerSample = 8;
            layout.sampleFormat = SAMPLEFORMAT_UINT;
        }
        const QString file = path(QString("%1.tif").arg(c.name));
        ASSERT_TRUE(writeTiff(file, layout));
        QByteArray bytes = readFile(file);
        ASSERT_TRUE(patchTiffTag(bytes, c.tag, c.value));
        ASSERT_TRUE(writeFile(file, bytes));

        // The target is 2 pixels wide and the file 4, so the width alone tells whether the Image
        // was replaced.
        ImagePtr sentinel(makeImage(2, 1, PixelFormat::Grey, { 0.25f, 0.75f }));
        float* const oldData = sentinel->data;
        MessageRecorder messages;
        ImageFileInfo info;
        const bool loaded = loadImage(info, file, sentinel.get());
        // There is no third outcome: a load that returns true after reporting an error, or false
        // after changing the target, fails one of the two branches.
        if (loaded) {
            EXPECT_FALSE(c.mustFail);
            EXPECT_EQ(messages.countLevel(MessageLevel::Error), 0) << messages.dump();
            EXPECT_FALSE(sentinel->isEmpty());
            EXPECT_EQ(sentinel->width, 4u);
        } else {
            EXPECT_EQ(messages.countLevel(MessageLevel::Error), 1) << messages.dump();
            EXPECT_EQ(sentinel->data, oldData);
            EXPECT_EQ(sentinel->width, 2u);
            EXPECT_EQ(sentinel->data[1], 0.75f);
        }
    }
}

TEST_F(ImageIOTest, BrokenTiffMetadataDoesNotSpoilAnIntactPicture)
{
    // libtiff reports the unreadable EXIF block as errors; the pixels are fine all the same.
    for (uint64_t offset : { uint64_t(0x7FFFFFF0), uint64_t(10) }) {
        TiffLayout layout;
        layout.samplesPerPixel = 1;
        layout.bitsPerSample = 8;
        layout.sampleFormat = SAMPLEFORMAT_UINT;
        layout.photometric = PHOTOMETRIC_MINISBLACK;
        layout.exifOffset = offset;
        const QString file = path(QString("bad_exif_%1.tif").arg(offset));
        ASSERT_TRUE(writeTiff(file, layout));
        ImagePtr image = load(file);
        EXPECT_EQ(image->format, PixelFormat::Grey);
        EXPECT_EQ(image->width, 4u);
    }
}

// ---------------------------------------------------------------------------------------------
// Saving: one row per layout of the conversion table, checked through FreeImage directly

struct SaveCase {
    // Repeated for the same layout in different formats; it becomes unique, for the file and for
    // the test, together with the extension.
    const char* name;
    PixelFormat format;
    SampleDepth depth;
    const char* extension;
    FREE_IMAGE_TYPE type; // what FreeImage must find in the file
    int bpp;
    // False for JPEG, where only type, depth and size of the written file are checked.
    bool lossless;
};

class SaveTable : public ImageIOTest, public ::testing::WithParamInterface<SaveCase> { };

// Integer value the save must write for v (saturated, rounded to nearest).
double expectedRaw(SampleDepth depth, float v)
{
    // NaN is tested first because comparisons with it are false and it would slip through min and
    // max unpredictably. std::round rounds halves away from zero: 0.5 as a byte is 127.5 and
    // becomes 128.
    auto sat = [](double s, double lo, double hi) {
        return std::isnan(s) ? 0.0 : std::round(std::min(hi, std::max(lo, s)));
    };
    switch (depth) {
    case SampleDepth::UInt8:
        // The product is formed in float and then widened. Computing it in double could land on
        // the other side of a half and disagree with the value expected in the file.
        return sat(double(v * 255.f), 0, 255);
    case SampleDepth::UInt16:
        return sat(double(v * 65535.f), 0, 65535);
    case SampleDepth::Int16:
        // Scaled by 32767 but limited at -32768, so -1 gives -32767 and only values below -1 reach
        // -32768.
        return sat(double(v * 32767.f), -32768, 32767);
    case SampleDepth::UInt32:
        // Computed in double because 4294967295 has no exact float. 1.0 scales to 4294967296, one
        // too many, and is limited to 4294967295.
        return sat(double(v) * 4294967296.0, 0, 4294967295.0);
    default:
        return double(v);
    }
}

// Reads one sample back as a double, with the same addressing as fillPattern uses for writing. Row
// y is a FreeImage scanline and so the same row of the Image. The signed 16-bit and unsigned
// 32-bit types are read as single-channel.
double readRaw(FIBITMAP* dib, uint32_t x, uint32_t y, int c, int channels)
{
    const BYTE* line = FreeImage_GetScanLine(dib, int(y));
    switch (FreeImage_GetImageType(dib)) {
    case FIT_BITMAP:
        return line[x * channels + (channels == 1 ? 0 : kChannelOffset[c])];
    case FIT_UINT16:
    case FIT_RGB16:
    case FIT_RGBA16:
        return reinterpret_cast<const uint16_t*>(line)[x * channels + c];
    case FIT_INT16:
        return reinterpret_cast<const int16_t*>(line)[x];
    case FIT_UINT32:
        return reinterpret_cast<const uint32_t*>(line)[x];
    default:
        return reinterpret_cast<const float*>(line)[x * channels + c];
    }
}

TEST_P(SaveTable, WritesTheSampleTypeOfTheDepth)
{
    const SaveCase& c = GetParam();
    const uint32_t w = 5, h = 3;
    ImagePtr image(new Image(w, h, c.format));
    image->sampleDepth = c.depth;
    const int channels = image->channelCount();
    // Quantised values for integer depths (k / range loads back exactly), dyadic ones for float.
    for (size_t k = 0; k < image->sampleCount(); ++k) {
        switch (c.depth) {
        case SampleDepth::UInt8:
            image->data[k] = float((k * 37 + 11) % 256) / 255.f;
            break;
        case SampleDepth::UInt16:
            image->data[k] = float((k * 4099 + 7) % 65536) / 65535.f;
            break;
        case SampleDepth::Int16:
            // The remainder is below 65535, so the integers run from -32767 to 32767 and the
            // samples from -1 to 1.
            image->data[k] = float(int((k * 4099 + 7) % 65535) - 32767) / 32767.f;
            break;
        case SampleDepth::UInt32:
            // Multiples of 1/16 scale to multiples of 2^28 and are exact. The table has this depth
            // for a 5 x 3 grey picture only, so k stays below 15 and the samples below 1.
            image->data[k] = float(k) / 16.f;
            break;
        default:
            image->data[k] = float(int(k % 61) - 20) * 0.125f;
            break;
        }
    }
    const QString file = path(QString("%1%2").arg(c.name).arg(c.extension));
    {
        MessageRecorder messages;
        ASSERT_TRUE(saveImage(file, image.get())) << messages.dump();
        EXPECT_TRUE(messages.empty()) << messages.dump();
    }

    const QByteArray name = QFile::encodeName(file);
    // Determines the format from the file's contents, so a file written in another format than its
    // extension says would be opened as what it is and then fail the type checks if it differs.
    BitmapPtr dib(FreeImage_Load(FreeImage_GetFileType(name.constData(), 0), name.constData(), 0));
    ASSERT_TRUE(dib);
    EXPECT_EQ(FreeImage_GetImageType(dib.get()), c.type);
    EXPECT_EQ(int(FreeImage_GetBPP(dib.get())), c.bpp);
    ASSERT_EQ(FreeImage_GetWidth(dib.get()), w);
    ASSERT_EQ(FreeImage_GetHeight(dib.get()), h);
    if (c.lossless) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_EQ(readRaw(dib.get(), x, y, ch, channels),
                        expectedRaw(c.depth, image->pixelAt(int(x), int(y))[ch]))
                        << x << "," << y << " channel " << ch;

        // And loadImage brings back exactly what was saved (UInt32 only to its 24-bit mantissa).
        ImagePtr back = load(file);
        EXPECT_EQ(back->format, c.format);
        EXPECT_EQ(back->sampleDepth, c.depth);
        ASSERT_EQ(back->sampleCount(), image->sampleCount());
        // A tolerance of 0 demands equality. For UInt32 a small one remains because the limit of
        // the range and the float mantissa do not match exactly.
        for (size_t k = 0; k < image->sampleCount(); ++k)
            ASSERT_NEAR(back->data[k], image->data[k], c.depth == SampleDepth::UInt32 ? 1e-7f : 0.f) << k;
    }
}

// Pairs each layout with formats that can hold it and states what FreeImage must find in the file.
// Combinations that are refused belong in LayoutsWithoutAFileRepresentationAreNotSaved.
const SaveCase kSaveCases[] = {
    { "grey8", PixelFormat::Grey, SampleDepth::UInt8, ".png", FIT_BITMAP, 8, true },
    { "grey8", PixelFormat::Grey, SampleDepth::UInt8, ".tif", FIT_BITMAP, 8, true },
    { "grey8", PixelFormat::Grey, SampleDepth::UInt8, ".bmp", FIT_BITMAP, 8, true },
    { "greyU16", PixelFormat::Grey, SampleDepth::UInt16, ".png", FIT_UINT16, 16, true },
    { "greyU16", PixelFormat::Grey, SampleDepth::UInt16, ".tif", FIT_UINT16, 16, true },
    { "greyI16", PixelFormat::Grey, SampleDepth::Int16, ".tif", FIT_INT16, 16, true },
    { "greyU32", PixelFormat::Grey, SampleDepth::UInt32, ".tif", FIT_UINT32, 32, true },
    { "greyF32", PixelFormat::Grey, SampleDepth::Float32, ".tif", FIT_FLOAT, 32, true },
    { "greyF32", PixelFormat::Grey, SampleDepth::Float32, ".exr", FIT_FLOAT, 32, true },
    { "rgb8", PixelFormat::RGB, SampleDepth::UInt8, ".bmp", FIT_BITMAP, 24, true },
    { "rgb8", PixelFormat::RGB, SampleDepth::UInt8, ".png", FIT_BITMAP, 24, true },
    { "rgb8", PixelFormat::RGB, SampleDepth::UInt8, ".tga", FIT_BITMAP, 24, true },
    { "rgb8", PixelFormat::RGB, SampleDepth::UInt8, ".tif", FIT_BITMAP, 24, true },
    { "rgb8", PixelFormat::RGB, SampleDepth::UInt8, ".jpg", FIT_BITMAP, 24, false },
    { "rgb16", PixelFormat::RGB, SampleDepth::UInt16, ".png", FIT_RGB16, 48, true },
    { "rgb16", PixelFormat::RGB, SampleDepth::UInt16, ".tif", FIT_RGB16, 48, true },
    { "rgbF32", PixelFormat::RGB, SampleDepth::Float32, ".tif", FIT_RGBF, 96, true },
    { "rgbF32", PixelFormat::RGB, SampleDepth::Float32, ".exr", FIT_RGBF, 96, true },
    { "rgba8", PixelFormat::RGBA, SampleDepth::UInt8, ".png", FIT_BITMAP, 32, true },
    { "rgba8", PixelFormat::RGBA, SampleDepth::UInt8, ".tga", FIT_BITMAP, 32, true },
    { "rgba8", PixelFormat::RGBA, SampleDepth::UInt8, ".tif", FIT_BITMAP, 32, true },
    { "rgba16", PixelFormat::RGBA, SampleDepth::UInt16, ".png", FIT_RGBA16, 64, true },
    { "rgba16", PixelFormat::RGBA, SampleDepth::UInt16, ".tif", FIT_RGBA16, 64, true },
    { "rgbaF32", PixelFormat::RGBA, SampleDepth::Float32, ".tif", FIT_RGBAF, 128, true },
    { "rgbaF32", PixelFormat::RGBA, SampleDepth::Float32, ".exr", FIT_RGBAF, 128, true },
};

INSTANTIATE_TEST_SUITE_P(
    AllLayouts, SaveTable, ::testing::ValuesIn(kSaveCases), [](const ::testing::TestParamInfo<SaveCase>& test) {
        // extension + 1 skips the dot, which is not allowed in a test name: "grey8" and ".png"
        // give grey8_png.
        return std::string(test.param.name) + "_" + (test.param.extension + 1);
    });

TEST_F(ImageIOTest, SavingSaturatesOutOfRangeSamples)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        SampleDepth depth;
        std::vector<float> values;
        // One expected raw value per entry of values, in the same order.
        std::vector<double> written;
    };
    // Each depth gets values above and below its range, NaN and both infinities. NaN must become
    // 0, since converting it to an integer is undefined. The halves show the rounding: 0.5 * 65535
    // = 32767.5 becomes 32768, and 0.5 * 32767 = 16383.5 becomes 16384.
    const Case cases[] = {
        { SampleDepth::UInt8, { 1.2f, -0.5f, nan, 0.5f, 1.f, 0.999f, inf, -inf },
            { 255, 0, 0, 128, 255, 255, 255, 0 } },
        { SampleDepth::UInt16, { 1.5f, -1.f, nan, 1.f, 0.5f, 70000.f, inf, -inf },
            { 65535, 0, 0, 65535, 32768, 65535, 65535, 0 } },
        { SampleDepth::Int16, { -1.5f, 1.5f, -1.f, 1.f, nan, 0.5f, inf, -inf },
            { -32768, 32767, -32767, 32767, 0, 16384, 32767, -32768 } },
        { SampleDepth::UInt32, { 1.f, 2.f, -0.1f, nan, 0.5f, 0.25f, inf, -inf },
            { 4294967295.0, 4294967295.0, 0, 0, 2147483648.0, 1073741824.0, 4294967295.0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.depth));
        ImagePtr image(new Image(uint32_t(c.values.size()), 1, PixelFormat::Grey));
        image->sampleDepth = c.depth;
        std::copy(c.values.begin(), c.values.end(), image->data);
        const QString file = path(QString("saturate_%1.tif").arg(int(c.depth)));
        ASSERT_TRUE(saveImage(file, image.get()));
        BitmapPtr dib(FreeImage_Load(FIF_TIFF, QFile::encodeName(file).constData(), 0));
        ASSERT_TRUE(dib);
        for (size_t x = 0; x < c.values.size(); ++x)
            EXPECT_EQ(readRaw(dib.get(), uint32_t(x), 0, 0, 1), c.written[x]) << "value " << c.values[x];
    }

    // Colour channels saturate one by one.
    ImagePtr rgb(makeImage(1, 1, PixelFormat::RGB, { 1.2f, -0.5f, nan }));
    rgb->sampleDepth = SampleDepth::UInt8;
    ASSERT_TRUE(saveImage(path("saturate_rgb.png"), rgb.get()));
    BitmapPtr dib(FreeImage_Load(FIF_PNG, QFile::encodeName(path("saturate_rgb.png")).constData(), 0));
    ASSERT_TRUE(dib);
    // One value is too large, one negative and one NaN in the same pixel, so each channel must be
    // treated without regard to the others.
    EXPECT_EQ(readRaw(dib.get(), 0, 0, 0, 3), 255.0);
    EXPECT_EQ(readRaw(dib.get(), 0, 0, 1, 3), 0.0);
    EXPECT_EQ(readRaw(dib.get(), 0, 0, 2, 3), 0.0);
}

TEST_F(ImageIOTest, SizesAFileFormatCannotHoldAreRefusedBeforeWriting)
{
    // TGA and GIF headers hold 16-bit sizes (FreeImage writes the low bits of larger ones and
    // reports success); libjpeg, libpng and libwebp refuse larger pictures after the file was
    // created; OpenEXR cannot read back rows of more than INT_MAX bytes per 32-line block.
    struct Case {
        const char* extension;
        PixelFormat format;
        SampleDepth depth;
        uint32_t width, height;
        const char* refusal; // null: written, and it reads back at its size
    };
    const char* const tga = "a TGA file holds at most 65535 pixels in each direction";
    // The limits follow from 32 lines of 32-bit floats: INT_MAX / (32 * 4 * 4) is 4194303 for four
    // channels, INT_MAX / (32 * 3 * 4) is 5592405 for three, and INT_MAX / (32 * 4) is 16777215
    // for one.
    const char* const rgbaExr = "an EXR file of 4-channel pixels holds at most 4194303 pixels in a row";
    // Several formats are tried at their limit and one pixel beyond it, so a comparison off by one
    // fails in one of the two rows. BMP and TIFF are given a size that PNG refuses and must accept
    // it.
    const Case cases[] = {
        { "tga", PixelFormat::Grey, SampleDepth::UInt8, 65536, 1, tga },
        { "tga", PixelFormat::RGB, SampleDepth::UInt8, 1, 65536, tga },
        { "tga", PixelFormat::RGBA, SampleDepth::UInt8, 65535, 1, nullptr },
        { "gif", PixelFormat::Grey, SampleDepth::UInt8, 65536, 2,
            "a GIF file holds at most 65535 pixels in each direction" },
        { "gif", PixelFormat::Grey, SampleDepth::UInt8, 65535, 2, nullptr },
        { "jpg", PixelFormat::Grey, SampleDepth::UInt8, 65501, 1,
            "a JPEG file holds at most 65500 pixels in each direction" },
        { "jpg", PixelFormat::RGB, SampleDepth::UInt8, 2, 65500, nullptr },
        { "png", PixelFormat::Grey, SampleDepth::UInt8, 1000001, 1,
            "a PNG file holds at most 1000000 pixels in each direction" },
        { "png", PixelFormat::Grey, SampleDepth::UInt16, 1000000, 1, nullptr },
        { "webp", PixelFormat::RGB, SampleDepth::UInt8, 16384, 1,
            "a WebP file holds at most 16383 pixels in each direction" },
        { "exr", PixelFormat::RGBA, SampleDepth::Float32, 4194304, 1, rgbaExr },
        { "exr", PixelFormat::RGBA, SampleDepth::Float32, 4194303, 1, nullptr },
        { "exr", PixelFormat::RGB, SampleDepth::Float32, 5592406, 1,
            "an EXR file of 3-channel pixels holds at most 5592405 pixels in a row" },
        { "exr", PixelFormat::Grey, SampleDepth::Float32, 16777216, 1,
            "an EXR file of 1-channel pixels holds at most 16777215 pixels in a row" },
        { "bmp", PixelFormat::RGB, SampleDepth::UInt8, 1000001, 1, nullptr },
        { "tif", PixelFormat::Grey, SampleDepth::UInt8, 1000001, 1, nullptr },
    };
    // The position of an extension in this list is used as its SourceFormat number below, so the
    // order must stay that of the enumeration.
    const QStringList morviaExtensions = { "bmp", "exr", "jpg", "png", "tga", "tif" }; // SourceFormat order
    for (const Case& c : cases) {
        const QString file = path(QString("%1x%2.%3").arg(c.width).arg(c.height).arg(c.extension));
        SCOPED_TRACE(file.toStdString());
        ImagePtr image(new Image(c.width, c.height, c.format));
        ASSERT_FALSE(image->isEmpty());
        image->sampleDepth = c.depth;
        for (size_t k = 0; k < image->sampleCount(); k += 7)
            image->data[k] = 0.5f;
        MessageRecorder messages;
        const bool saved = saveImage(file, image.get());
        if (c.refusal) {
            EXPECT_FALSE(saved);
            ASSERT_EQ(messages.size(), 1u) << messages.dump();
            EXPECT_TRUE(messages.contains(
                QString("Unable to save output file '%1': %2").arg(file, c.refusal), MessageLevel::Error))
                << messages.dump();
            // The refusal must come before the file is created; an empty or partial file would
            // look like a result.
            EXPECT_FALSE(QFile::exists(file));
        } else {
            EXPECT_TRUE(saved) << messages.dump();
            ImageFileInfo info;
            ImagePtr back = load(file, &info);
            EXPECT_EQ(back->width, c.width);
            EXPECT_EQ(back->height, c.height);
            // Some of these files are large, so each is deleted at once and does not wait for the
            // end of the test.
            QFile::remove(file);
        }
        // The question callers ask before making such an Image has the same answer.
        const int sourceFormat = morviaExtensions.indexOf(c.extension);
        // GIF and WebP are not in the list and give -1; they have no SourceFormat of their own to
        // ask about.
        if (sourceFormat >= 0) {
            EXPECT_EQ(imageFileSizeProblem(SourceFormat(sourceFormat), c.format, c.width, c.height),
                c.refusal ? QString(c.refusal) : QString());
        }
    }
    // Formats Morvia does not write are written as TIFF, which has room for every Image.
    EXPECT_EQ(imageFileSizeProblem(SourceFormat(FIF_GIF), PixelFormat::Grey, 70000, 1), QString());
}

TEST_F(ImageIOTest, LayoutsWithoutAFileRepresentationAreNotSaved)
{
    struct Case {
        const char* name;
        PixelFormat format;
        SampleDepth depth;
        const char* extension;
        // False where the refusal comes from FreeImage's plugin during the save; the test then
        // does not ask whether a file exists.
        bool refusedBeforeWriting = true;
    };
    const Case cases[] = {
        { "grey_int32", PixelFormat::Grey, SampleDepth::Int32, ".tif" },
        { "rgb_int16", PixelFormat::RGB, SampleDepth::Int16, ".tif" },
        { "rgba_uint32", PixelFormat::RGBA, SampleDepth::UInt32, ".tif" },
        { "unknown_depth", PixelFormat::RGB, static_cast<SampleDepth>(4), ".tif" },
        { "float_png", PixelFormat::RGB, SampleDepth::Float32, ".png" },
        { "rgba_jpeg", PixelFormat::RGBA, SampleDepth::UInt8, ".jpg", false }, // the JPEG plugin itself says no
        { "grey16_bmp", PixelFormat::Grey, SampleDepth::UInt16, ".bmp" },
        { "unknown_extension", PixelFormat::RGB, SampleDepth::UInt8, ".xyz" },
        { "no_extension", PixelFormat::RGB, SampleDepth::UInt8, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr image(new Image(2, 2, c.format));
        image->sampleDepth = c.depth;
        const QString file = path(QString("%1%2").arg(c.name).arg(c.extension));
        MessageRecorder messages;
        EXPECT_FALSE(saveImage(file, image.get()));
        // One message in all, and the next check requires that this one is an error naming the
        // file.
        EXPECT_EQ(messages.size(), 1u) << messages.dump();
        EXPECT_EQ(
            messages.countContaining(QString("Unable to save output file '%1': ").arg(file), MessageLevel::Error), 1)
            << messages.dump();
        if (c.refusedBeforeWriting) {
            EXPECT_FALSE(QFile::exists(file));
        }
    }

    // One recorder covers three failures: an empty Image, a null pointer and a directory that does
    // not exist. Each must return false and report one error, so three are counted at the end.
    MessageRecorder messages;
    Image empty;
    EXPECT_FALSE(saveImage(path("empty.png"), &empty));
    EXPECT_FALSE(saveImage(path("null.png"), nullptr));
    ImagePtr grey(makeImage(1, 1, PixelFormat::Grey));
    grey->sampleDepth = SampleDepth::UInt8;
    EXPECT_FALSE(saveImage(path("no_such_dir/out.png"), grey.get()));
    EXPECT_EQ(messages.countLevel(MessageLevel::Error), 3);
}

TEST_F(ImageIOTest, GreyPngSurvivesALoadSaveRoundTripByteForByte)
{
    BitmapPtr dib = allocate(FIT_BITMAP, 16, 16, 8);
    for (int y = 0; y < 16; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib.get(), y);
        for (int x = 0; x < 16; ++x)
            line[x] = BYTE(y * 16 + x); // all 256 grey levels
    }
    // Morvia writes PNG at zlib's fastest level (large layers would otherwise take seconds
    // each); the same pixels at the same level give the same bytes.
    const QString original = saveFixture(dib.get(), FIF_PNG, "levels.png", PNG_Z_BEST_SPEED);
    ImagePtr image = load(original);
    ASSERT_EQ(image->format, PixelFormat::Grey);
    // Row y was filled with y * 16 + x and scanline order equals Image order, so sample k must be
    // exactly grey level k.
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(image->data[k], k / 255.f);
    const QString copy = path("levels_again.png");
    ASSERT_TRUE(saveImage(copy, image.get()));
    // Comparing whole files also covers what the decoder ignores, such as chunks, filters and
    // compression settings.
    EXPECT_EQ(readFile(copy), readFile(original));
}

TEST_F(ImageIOTest, NormalImagesAreSavedAsFileColoursWithoutBeingDecoded)
{
    ImagePtr image(makeImage(3, 1, PixelFormat::RGB, { 0.5f, 0.5f, 1.f, 1.f, 0.25f, 0.75f, 0.f, 1.f, 0.5f }));
    image->sampleDepth = SampleDepth::UInt8;
    image->toNormalMap(false, true, true, true);
    ASSERT_EQ(image->format, PixelFormat::Normal);
    // A copy of the samples taken before the save, so that any change made to the Image while
    // writing, even in the last bit, is found.
    const std::vector<float> before(image->data, image->data + image->sampleCount());

    ASSERT_TRUE(saveImage(path("normal.png"), image.get()));
    EXPECT_EQ(image->format, PixelFormat::Normal);
    EXPECT_EQ(std::memcmp(before.data(), image->data, before.size() * sizeof(float)), 0);

    // The bytes are those of decoding a copy and saving it as colour.
    ImagePtr decoded(image->clone());
    decoded->fromNormalMap();
    ASSERT_TRUE(saveImage(path("decoded.png"), decoded.get()));
    // Equal bytes mean that the save decodes on the way to the file with the same arithmetic as
    // fromNormalMap does in memory.
    EXPECT_EQ(readFile(path("normal.png")), readFile(path("decoded.png")));

    ImagePtr back = load(path("normal.png"));
    ASSERT_EQ(back->format, PixelFormat::RGB);
    EXPECT_EQ(back->data[0], 128 / 255.f); // 0.5 x 0 + 0.5, rounded to nearest
    EXPECT_EQ(back->data[3], 1.f);
    // 0.25 * 255 = 63.75 is rounded to 64.
    EXPECT_EQ(back->data[4], 64 / 255.f);
}

TEST_F(ImageIOTest, SavingANormalImageNeverChangesItUnderAConcurrentReader)
{
    // The synthesis worker may read a normal layer while the GUI thread saves it.
    ImagePtr image(new Image(256, 256, PixelFormat::RGB));
    for (size_t k = 0; k < image->sampleCount(); ++k)
        image->data[k] = float(k % 7) / 6.f;
    image->sampleDepth = SampleDepth::UInt8;
    image->toNormalMap(true, true, true, true);
    // Taken before the reader thread starts, so it is not shared while being written.
    const std::vector<float> snapshot(image->data, image->data + image->sampleCount());

    std::atomic<bool> done { false };
    std::atomic<long> mismatches { 0 };
    // The loop tests done after a pass, so the reader compares at least once even if all saves
    // finish first. It compares bits and steps by 97 samples to get round the buffer often while a
    // save is running.
    std::thread reader([&] {
        do {
            for (size_t k = 0; k < snapshot.size(); k += 97)
                if (std::memcmp(&image->data[k], &snapshot[k], sizeof(float)) != 0)
                    ++mismatches;
        } while (!done.load());
    });
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still running,
    // which ends the whole program.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(saveImage(path("concurrent.tga"), image.get()));
    done = true;
    // The reader must have ended before the count is read and before the Image it looks at is
    // freed.
    reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// The command line writes the layers of a result side by side: saving from several threads at
// once must give every file (the library's file name lookup keeps state between calls).
TEST_F(ImageIOTest, SavesFromSeveralThreadsAtOnce)
{
    std::unique_ptr<Image> image(MorviaTest::noiseImage(16, 12, PixelFormat::RGB, 5, 0.1f, 0.9f));
    image->sampleDepth = SampleDepth::UInt8;
    // Each thread goes through the four formats starting at a different one, so at a given moment
    // different formats tend to be written side by side.
    const char* extensions[] = { "png", "tif", "bmp", "tga" };
    constexpr int kThreads = 8, kFiles = 40;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> writers;
    // The thread number is captured by value because the loop variable changes while the threads
    // run; everything else is shared. The Image is only read, and failures are counted in an
    // atomic and checked after the join.
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                // Thread and file number together make the name unique, so no two threads write
                // the same file.
                const QString name = QStringLiteral("out-%1-%2.%3").arg(t).arg(i).arg(extensions[(t + i) % 4]);
                if (!saveImage(path(name), image.get()))
                    ++failures;
            }
        });
    for (std::thread& w : writers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 * 40 = 320 files must exist. This finds a save that reported success but wrote under a
    // wrong name or over another file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), kThreads * kFiles);
}

} // namespace

// A full disk (a file size limit in a child, SIGXFSZ ignored) fails every format's write with
// the system's reason, and the complete earlier file stays as it was, with no temporary beside it.
TEST_F(ImageIOTest, AFullDiskFailsTheSaveWithItsReasonAndKeepsTheEarlierFile)
{
    struct Case {
        const char* file;
        PixelFormat format;
        SampleDepth depth;
    };
    const Case cases[] = {
        { "color.png", PixelFormat::RGB, SampleDepth::UInt8 },
        { "height.tif", PixelFormat::Grey, SampleDepth::UInt16 },
        { "normal.tif", PixelFormat::RGB, SampleDepth::Float32 },
        { "rough.tga", PixelFormat::Grey, SampleDepth::UInt8 },
        { "light.exr", PixelFormat::RGB, SampleDepth::Float32 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = path(QLatin1String(c.file));
        // Small enough to be written normally, without the limit. It stands for the result of an
        // earlier run that must not be lost.
        ImagePtr earlier(MorviaTest::noiseImage(32, 16, c.format, 1, 0.1f, 0.9f));
        earlier->sampleDepth = c.depth;
        ASSERT_TRUE(saveImage(file, earlier.get()));
        const QByteArray before = readFile(file);
        // Noise hardly compresses, so a 256 x 256 picture goes well beyond the limit of 8192 bytes
        // in every format of the table.
        ImagePtr image(MorviaTest::noiseImage(256, 256, c.format, 2, 0.f, 1.f));
        image->sampleDepth = c.depth;

        // The save runs in a child process so that the size limit does not apply to the test
        // program itself. Test expectations recorded there would be lost with it, so the result
        // comes back as an exit code.
        const MorviaTest::ChildEnd end = MorviaTest::runInChild(
            [&] {
                MessageRecorder messages;
                const bool saved = saveImage(file, image.get());
                const QString expected = QStringLiteral("Unable to save output file '%1': File too large").arg(file);
                // 0 means the save succeeded although it should not, 3 that the single error was
                // the expected one with the system's reason, and 4 that the messages were
                // different.
                return saved ? 0 : messages.texts(MessageLevel::Error) == QStringList { expected } ? 3 : 4;
            },
            nullptr, [] { MorviaTest::limitFileSize(8192); });
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.code, 3);
        // The earlier file must be identical byte for byte, which an in-place write could not
        // achieve after it had begun.
        EXPECT_EQ(readFile(file), before);
        // Hidden files are included because the temporary's name begins with a dot and would
        // otherwise not be listed.
        EXPECT_TRUE(
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".morvia-save-")).isEmpty());
    }
}

// A JPEG frame header or an HDR size line claims a picture the file is far too small to hold:
// refused before the decoder allocates it. Real files of both kinds still load.
TEST_F(ImageIOTest, SmallJpegAndHdrFilesClaimingHugePicturesAreRefusedBeforeDecoding)
{
    ImagePtr colour(MorviaTest::noiseImage(64, 48, PixelFormat::RGB, 3, 0.1f, 0.9f));
    colour->sampleDepth = SampleDepth::UInt8;
    const QString jpeg = path("real.jpg");
    ASSERT_TRUE(saveImage(jpeg, colour.get()));
    // The same pixels are saved again as floats, the depth suited to an HDR file.
    colour->sampleDepth = SampleDepth::Float32;
    const QString hdr = path("real.hdr");
    ASSERT_TRUE(saveImage(hdr, colour.get()));
    for (const QString& file : { jpeg, hdr }) {
        Image loaded;
        ImageFileInfo info;
        EXPECT_TRUE(loadImage(info, file, &loaded)) << file.toStdString();
        EXPECT_EQ(loaded.width, 64u);
        EXPECT_EQ(loaded.height, 48u);
    }

    // The JPEG with its frame header's size patched.
    const QByteArray jpegBytes = readFile(jpeg);
    int sof = -1;
    // Looks for the frame header, FF C0 for baseline or FF C2 for progressive JPEG. The search
    // begins behind the 2-byte start marker, and the bound leaves room for the size bytes that are
    // changed below.
    for (int i = 2; i + 9 < jpegBytes.size() && sof < 0; ++i)
        if (uchar(jpegBytes[i]) == 0xFF && (uchar(jpegBytes[i + 1]) == 0xC0 || uchar(jpegBytes[i + 1]) == 0xC2))
            sof = i;
    ASSERT_GT(sof, 0);
    // Returns a copy with another picture size. After the marker come a 2-byte length and 1 byte
    // for the precision, so the height is at 5 and 6 and the width at 7 and 8, high byte first.
    // The height comes before the width, the reverse of the arguments.
    auto withSize = [&](uint16_t width, uint16_t height) {
        QByteArray b = jpegBytes;
        b[sof + 5] = char(height >> 8);
        b[sof + 6] = char(height & 0xFF);
        b[sof + 7] = char(width >> 8);
        b[sof + 8] = char(width & 0xFF);
        return b;
    };
    const QByteArray hdrHeader = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    struct Case {
        const char* file;
        QByteArray bytes;
        QString error; // empty: loads
    };
    // The 131072 bytes asked of the 8192 x 8192 JPEG are one byte per 512 pixels, a low bound for
    // compressed data. kept.jpg writes the true size back and must load, which shows that the
    // position found is right. The HDR rows cover the usual axis order as well as columns first.
    const Case cases[] = {
        { "wide.jpg", withSize(34464, 32767),
            QStringLiteral("Unable to load image: its size of 34464 x 32767 pixels is empty or too large") },
        { "big.jpg", withSize(8192, 8192), QStringLiteral("is cut short: its header calls for 131072 bytes") },
        { "kept.jpg", withSize(64, 48), QString() },
        { "square.hdr", hdrHeader + "-Y 16384 +X 16384\n" + QByteArray(100, '\x02'),
            QStringLiteral("Unable to load image, the HDR file '%1' is cut short: its header calls for")
                .arg(path("square.hdr")) },
        { "flat.hdr", hdrHeader + "+X 4 -Y 100000\n" + QByteArray(64, '\x01'), QStringLiteral("is cut short") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = path(QLatin1String(c.file));
        ASSERT_TRUE(MorviaTest::writeFile(file, c.bytes));
        MessageRecorder messages;
        Image loaded;
        ImageFileInfo info;
        const bool ok = loadImage(info, file, &loaded);
        // The result must match the table in both directions: an empty error text requires
        // success, any other text a refusal with that text in exactly one error.
        EXPECT_EQ(ok, c.error.isEmpty()) << messages.dump();
        if (!c.error.isEmpty()) {
            EXPECT_EQ(messages.countContaining(c.error, MessageLevel::Error), 1) << messages.dump();
        }
    }
}
