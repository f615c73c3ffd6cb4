#include "ImageHeaderScreen.h"

#include "Image.h"

#include <FreeImage.h>

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

using Verdict = ImageHeaderScreen::Verdict;

// Bounds-checked little- and big-endian reads from the mapped file; a read past the end gives 0
// and clears ok, so a header cut inside itself is recognised without checks at every field.
struct Bytes {
    const uchar* data = nullptr;
    uint64_t size = 0;

    bool has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    uint32_t u8(uint64_t at) const { return has(at, 1) ? data[at] : 0; }
    uint32_t u16le(uint64_t at) const { return has(at, 2) ? uint32_t(data[at]) | (uint32_t(data[at + 1]) << 8) : 0; }
    uint32_t u16be(uint64_t at) const { return has(at, 2) ? (uint32_t(data[at]) << 8) | uint32_t(data[at + 1]) : 0; }
    uint32_t u32le(uint64_t at) const { return u16le(at) | (u16le(at + 2) << 16); }
};

// Fills in the claimed size and checks it against the bound of the Image type.
bool sizeIsAcceptable(ImageHeaderScreen& screen, uint64_t width, uint64_t height)
{
    screen.width = width;
    screen.height = height;
    if (width == 0 || height == 0 || !Image::sizeIsSane(width, height)) {
        screen.verdict = Verdict::BadSize;
        return false;
    }
    return true;
}

void requireBytes(ImageHeaderScreen& screen, uint64_t needed)
{
    screen.neededBytes = needed;
    screen.verdict = screen.fileBytes < needed ? Verdict::CutShort : Verdict::Sound;
}

// ---------------------------------------------------------------------------------------------
// BMP

// Walks a run-length stream (BI_RLE8 or BI_RLE4) without decoding it: the data is whole when it
// reaches its end-of-bitmap mark, or its last row, before the file ends.
bool rleStreamIsWhole(const Bytes& b, uint64_t at, uint64_t width, uint64_t rows, bool fourBit)
{
    uint64_t x = 0, y = 0;
    while (b.has(at, 2)) {
        const uint32_t count = b.u8(at), code = b.u8(at + 1);
        at += 2;
        if (count > 0) {
            x += count; // a run of count pixels of one value
        } else if (code == 0) {
            x = 0; // end of line
            ++y;
        } else if (code == 1) {
            return true; // end of bitmap
        } else if (code == 2) {
            if (!b.has(at, 2))
                return false;
            x += b.u8(at);
            y += b.u8(at + 1);
            at += 2;
        } else {
            // code literal pixels, padded to a 16-bit boundary
            uint64_t n = fourBit ? (code + 1) / 2 : code;
            n += n & 1;
            if (!b.has(at, n))
                return false;
            at += n;
            x += code;
        }
        if (y >= rows || (y + 1 == rows && x >= width))
            return true;
    }
    return false;
}

void screenBmp(ImageHeaderScreen& s, const Bytes& b)
{
    if (b.u8(0) != 'B' || b.u8(1) != 'M' || !b.has(14, 4))
        return;
    const uint32_t offBits = b.u32le(10);
    const uint32_t infoSize = b.u32le(14);
    uint64_t width = 0, height = 0;
    uint32_t bpp = 0, compression = 0;
    bool topDown = false;
    if (infoSize == 12) { // OS/2 1.x core header
        if (!b.has(14, 12))
            return;
        width = b.u16le(18);
        height = b.u16le(20);
        bpp = b.u16le(24);
    } else if (infoSize >= 40 && b.has(14, 40)) {
        width = uint64_t(std::abs(int64_t(int32_t(b.u32le(18)))));
        const int32_t h = int32_t(b.u32le(22));
        topDown = h < 0;
        height = uint64_t(std::abs(int64_t(h)));
        bpp = b.u16le(28);
        compression = b.u32le(30);
        // An OS/2 2.x header gives compression 3 another meaning (Huffman); leave those alone.
        if (infoSize == 64 && compression > 2)
            return;
    } else {
        return;
    }
    s.bitsPerPixel = int(bpp);
    if (!sizeIsAcceptable(s, width, height))
        return;
    // Readers go to the pixel data by offBits; an absent offset means right after the header.
    const uint64_t dataStart = offBits != 0 ? offBits : 14 + uint64_t(infoSize);
    switch (compression) {
    case 0: // BI_RGB
    case 3: // BI_BITFIELDS
    case 6: // BI_ALPHABITFIELDS
        if (bpp == 0 || bpp > 32)
            return;
        requireBytes(s, dataStart + (width * bpp + 31) / 32 * 4 * height);
        return;
    case 1: // BI_RLE8
    case 2: // BI_RLE4
        if (topDown)
            return; // not a valid run-length file; the decoders refuse it
        s.verdict
            = rleStreamIsWhole(b, dataStart, width, height, compression == 2) ? Verdict::Sound : Verdict::CutShort;
        return;
    default:
        return; // embedded JPEG or PNG data: the decoders see for themselves
    }
}

// ---------------------------------------------------------------------------------------------
// TGA

void screenTga(ImageHeaderScreen& s, const Bytes& b)
{
    if (!b.has(0, 18))
        return;
    const uint32_t idLength = b.u8(0), colourMapType = b.u8(1), imageType = b.u8(2);
    const uint32_t mapLength = b.u16le(5), mapEntryBits = b.u8(7);
    const uint32_t depth = b.u8(16);
    if (!sizeIsAcceptable(s, b.u16le(12), b.u16le(14)))
        return;
    const uint64_t dataStart
        = 18 + idLength + (colourMapType == 1 ? uint64_t(mapLength) * ((mapEntryBits + 7) / 8) : 0);
    const uint64_t bytesPerPixel = (depth + 7) / 8;
    const uint64_t pixels = s.width * s.height;
    if (bytesPerPixel == 0)
        return;
    switch (imageType) {
    case 1:
    case 2:
    case 3:
        requireBytes(s, dataStart + pixels * bytesPerPixel);
        return;
    case 9:
    case 10:
    case 11:
        // A run-length packet holds at most 128 pixels in one count byte and one pixel value.
        requireBytes(s, dataStart + (pixels + 127) / 128 * (1 + bytesPerPixel));
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// PNM (PBM, PGM, PPM in their plain and raw forms)

// Reads the next decimal header field, skipping white space and comments; false when the header
// ends first. Values beyond 32 bits saturate, which the size check then refuses.
bool pnmField(const Bytes& b, uint64_t& at, uint64_t& value)
{
    for (;;) {
        if (!b.has(at, 1))
            return false;
        const uchar c = b.data[at];
        if (c == '#') {
            while (b.has(at, 1) && b.data[at] != '\n' && b.data[at] != '\r')
                ++at;
        } else if (std::isspace(c)) {
            ++at;
        } else {
            break;
        }
    }
    if (!std::isdigit(b.data[at]))
        return false;
    value = 0;
    while (b.has(at, 1) && std::isdigit(b.data[at])) {
        value = std::min<uint64_t>(value * 10 + (b.data[at] - '0'), uint64_t(1) << 33);
        ++at;
    }
    return true;
}

// How many values the data of a plain PNM file holds.
uint64_t plainPnmValues(const Bytes& b, uint64_t at, bool singleDigits)
{
    uint64_t values = 0;
    bool inNumber = false;
    for (; at < b.size; ++at) {
        const bool digit = std::isdigit(b.data[at]) != 0;
        if (digit && (singleDigits || !inNumber))
            ++values;
        inNumber = digit;
    }
    return values;
}

void screenPnm(ImageHeaderScreen& s, const Bytes& b)
{
    if (b.u8(0) != 'P' || b.u8(1) < '1' || b.u8(1) > '6')
        return;
    const int kind = int(b.u8(1) - '0');
    const bool bitmap = kind == 1 || kind == 4;
    const uint64_t channels = (kind == 3 || kind == 6) ? 3 : 1;
    uint64_t at = 2, width = 0, height = 0, maxValue = 1;
    if (!pnmField(b, at, width) || !pnmField(b, at, height) || (!bitmap && !pnmField(b, at, maxValue)))
        return;
    if (maxValue == 0 || maxValue > 65535)
        return; // the reader refuses such a maximum itself
    if (!sizeIsAcceptable(s, width, height))
        return;
    const uint64_t dataStart = at + 1; // one white-space character ends the header
    const uint64_t samples = width * height * channels;
    switch (kind) {
    case 1:
    case 2:
    case 3:
        // Plain files: count the values (digits in a plain PBM, numbers otherwise).
        s.verdict = plainPnmValues(b, at, kind == 1) >= samples ? Verdict::Sound : Verdict::CutShort;
        return;
    case 4:
        requireBytes(s, dataStart + (width + 7) / 8 * height);
        return;
    default:
        requireBytes(s, dataStart + samples * (maxValue > 255 ? 2 : 1));
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// GIF, DDS, SGI: the size only

void screenGif(ImageHeaderScreen& s, const Bytes& b)
{
    if (!b.has(0, 13) || b.u8(0) != 'G' || b.u8(1) != 'I' || b.u8(2) != 'F')
        return;
    // The logical screen, then the first image: FreeImage allocates the latter, or the former
    // when it composes frames.
    s.width = b.u16le(6);
    s.height = b.u16le(8);
    if (!Image::sizeIsSane(s.width, s.height)) {
        s.verdict = Verdict::BadSize;
        return;
    }
    const uint32_t packed = b.u8(10);
    uint64_t at = 13 + ((packed & 0x80) ? 3u * (2u << (packed & 7)) : 0);
    while (b.has(at, 1)) {
        const uint32_t block = b.u8(at);
        if (block == 0x21) { // extension: label, then sub-blocks up to an empty one
            at += 2;
            while (b.has(at, 1) && b.u8(at) != 0)
                at += 1 + b.u8(at);
            at += 1;
        } else if (block == 0x2C) { // image descriptor
            if (!b.has(at, 10))
                return;
            if (sizeIsAcceptable(s, b.u16le(at + 5), b.u16le(at + 7)))
                s.verdict = Verdict::Sound;
            return;
        } else {
            return; // trailer or garbage: no image, FreeImage finds none either
        }
    }
}

void screenDds(ImageHeaderScreen& s, const Bytes& b)
{
    if (!b.has(0, 20) || b.u8(0) != 'D' || b.u8(1) != 'D' || b.u8(2) != 'S' || b.u8(3) != ' ')
        return;
    if (sizeIsAcceptable(s, b.u32le(16), b.u32le(12)))
        s.verdict = Verdict::Sound;
}

void screenSgi(ImageHeaderScreen& s, const Bytes& b)
{
    if (!b.has(0, 12) || b.u16be(0) != 474)
        return;
    const uint32_t dimension = b.u16be(4);
    const uint32_t height = dimension == 1 ? 1 : b.u16be(8);
    if (sizeIsAcceptable(s, b.u16be(6), height))
        s.verdict = Verdict::Sound;
}

// ---------------------------------------------------------------------------------------------
// PCX

// Rows of bytesPerLine bytes for each plane, run-length coded (a byte of 0xC0 or more repeats
// the next byte that many times, less 0xC0) or stored; 256-colour files end with a marker byte
// and their 768-byte palette, which the rows must not run into.
void screenPcx(ImageHeaderScreen& s, const Bytes& b)
{
    constexpr uint64_t kHeader = 128, kPalette = 769;
    if (!b.has(0, kHeader) || b.u8(0) != 0x0A)
        return;
    const uint32_t xMin = b.u16le(4), yMin = b.u16le(6), xMax = b.u16le(8), yMax = b.u16le(10);
    if (xMax < xMin || yMax < yMin) {
        sizeIsAcceptable(s, 0, 0);
        return;
    }
    if (!sizeIsAcceptable(s, uint64_t(xMax - xMin) + 1, uint64_t(yMax - yMin) + 1))
        return;
    const uint32_t bits = b.u8(3), planes = b.u8(65), bytesPerLine = b.u16le(66);
    const uint64_t needed = s.height * planes * bytesPerLine;
    const bool palette256 = b.u8(1) >= 5 && bits == 8 && planes == 1;
    uint64_t end = b.size;
    if (palette256) {
        if (b.size < kHeader + kPalette) {
            s.verdict = Verdict::CutShort;
            return;
        }
        end = b.size - kPalette;
    }
    if (b.u8(2) != 1) {
        requireBytes(s, kHeader + needed + (palette256 ? kPalette : 0));
        return;
    }
    uint64_t decoded = 0;
    for (uint64_t at = kHeader; at < end && decoded < needed;) {
        const uint32_t code = b.u8(at);
        if (code >= 0xC0) {
            decoded += code - 0xC0;
            at += 2;
        } else {
            decoded += 1;
            at += 1;
        }
    }
    s.verdict = decoded >= needed ? Verdict::Sound : Verdict::CutShort;
}

bool isPnm(int fif)
{
    return fif == FIF_PBM || fif == FIF_PBMRAW || fif == FIF_PGM || fif == FIF_PGMRAW || fif == FIF_PPM
        || fif == FIF_PPMRAW;
}

// ---------------------------------------------------------------------------------------------
// JPEG

// The decoder allocates the whole picture (and, for a progressive file, its coefficients) from
// the frame header. Every 8 x 8 block of a scan costs at least a bit, so a file cannot hold more
// than about 512 pixels per byte (an encoder's flat grey picture takes 4 bytes per 1000 pixels).
constexpr uint64_t kJpegPixelsPerByte = 512;

void screenJpeg(ImageHeaderScreen& s, const Bytes& b)
{
    if (b.u8(0) != 0xFF || b.u8(1) != 0xD8)
        return;
    uint64_t at = 2;
    while (b.has(at, 4)) {
        if (b.u8(at) != 0xFF) {
            ++at; // fill bytes or damage: look for the next marker
            continue;
        }
        const uint32_t marker = b.u8(at + 1);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2; // markers without a length
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return; // no frame header before the image data: the decoder decides
        const uint32_t length = b.u16be(at + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            const uint64_t height = b.u16be(at + 5), width = b.u16be(at + 7);
            if (!b.has(at + 9, 1) || height == 0)
                return; // cut inside the header, or a height given later (DNL): the decoder decides
            if (!sizeIsAcceptable(s, width, height))
                return;
            const uint64_t pixels = width * height;
            const uint64_t needed = (pixels + kJpegPixelsPerByte - 1) / kJpegPixelsPerByte;
            if (s.fileBytes < needed) {
                s.neededBytes = needed;
                s.verdict = Verdict::CutShort;
            }
            return;
        }
        if (length < 2)
            return;
        at += 2 + length;
    }
}

// ---------------------------------------------------------------------------------------------
// Radiance HDR

// The header is text lines up to an empty one, then the size line ("-Y 480 +X 640" and its
// seven other orientations). FreeImage reads run-length scanlines (of 8 to 32767 pixels) or flat
// ones of 4 bytes a pixel; a run-length scanline takes at least its 4-byte mark and, for each of
// its 4 channels, 2 bytes per 127 pixels.
void screenHdr(ImageHeaderScreen& s, const Bytes& b)
{
    if (!(b.u8(0) == '#' && b.u8(1) == '?'))
        return;
    uint64_t at = 0;
    bool blank = false;
    while (at < b.size && !blank) {
        const uint64_t start = at;
        while (at < b.size && b.data[at] != '\n')
            ++at;
        blank = at == start && start > 0;
        ++at;
    }
    if (!blank || at >= b.size)
        return;
    uint64_t end = at;
    while (end < b.size && b.data[end] != '\n' && end - at < 64)
        ++end;
    const QByteArray line(reinterpret_cast<const char*>(b.data + at), int(end - at));
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() != 4)
        return;
    uint64_t width = 0, height = 0;
    for (int i = 0; i < 4; i += 2) {
        const QByteArray axis = parts[i];
        bool ok = false;
        const qulonglong n = parts[i + 1].toULongLong(&ok);
        if (!ok || axis.size() != 2 || (axis[0] != '+' && axis[0] != '-'))
            return;
        if (axis[1] == 'X')
            width = n;
        else if (axis[1] == 'Y')
            height = n;
        else
            return;
    }
    if (!sizeIsAcceptable(s, width, height))
        return;
    const uint64_t data = end + 1;
    const bool runLength = width >= 8 && width <= 0x7fff;
    const uint64_t perLine = runLength ? 4 + 4 * 2 * ((width + 126) / 127) : 4 * width;
    requireBytes(s, data + perLine * height);
}

} // namespace

bool ImageHeaderScreen::readsFormat(int fif)
{
    return fif == FIF_BMP || fif == FIF_TARGA || isPnm(fif) || fif == FIF_GIF || fif == FIF_DDS || fif == FIF_SGI
        || fif == FIF_PCX || fif == FIF_JPEG || fif == FIF_HDR;
}

ImageHeaderScreen ImageHeaderScreen::of(int fif, const QString& path)
{
    ImageHeaderScreen screen;
    if (!readsFormat(fif))
        return screen;
    screen.formatName = fif == FIF_TARGA ? QStringLiteral("TGA")
        : fif == FIF_HDR                 ? QStringLiteral("HDR")
        : isPnm(fif)                     ? QStringLiteral("PNM")
                                         : QString::fromLatin1(FreeImage_GetFormatFromFIF(FREE_IMAGE_FORMAT(fif)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return screen; // the decoder then fails on its own
    Bytes bytes;
    bytes.size = uint64_t(file.size());
    bytes.data = file.map(0, file.size());
    if (!bytes.data)
        return screen;
    screen.fileBytes = bytes.size;
    switch (fif) {
    case FIF_BMP:
        screenBmp(screen, bytes);
        break;
    case FIF_TARGA:
        screenTga(screen, bytes);
        break;
    case FIF_GIF:
        screenGif(screen, bytes);
        break;
    case FIF_DDS:
        screenDds(screen, bytes);
        break;
    case FIF_SGI:
        screenSgi(screen, bytes);
        break;
    case FIF_PCX:
        screenPcx(screen, bytes);
        break;
    case FIF_JPEG:
        screenJpeg(screen, bytes);
        break;
    case FIF_HDR:
        screenHdr(screen, bytes);
        break;
    default:
        screenPnm(screen, bytes);
        break;
    }
    return screen;
}
