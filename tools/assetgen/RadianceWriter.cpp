// Radiance RGBE writer: shared-exponent pixels, new-style run-length encoding per component.
#include "RadianceWriter.h"

#include <QFile>

#include <cmath>
#include <cstdio>

namespace AssetGen {

namespace {

// Turns float pixels into four-byte shared-exponent values and assembles the whole file in memory
// before writing it in one go. Each scanline is first split into four component planes, since
// equal neighbours are far more likely within one component than across interleaved pixels. Those
// planes are then run-length encoded or, for unsuitable widths, interleaved again as plain pixels.
void toRgbe(float r, float g, float b, unsigned char out[4])
{
    const float v = std::max(r, std::max(g, b));
    // Written as a negated comparison so that a NaN in v also ends up as black, along with zero
    // and negative maxima.
    if (!(v > 1e-32f)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int exponent = 0;
    // frexp yields a fraction in 0.5..1, so the largest component lands in 128..255. For v = 1 the
    // fraction is 0.5 and the exponent 1, giving byte 128 and exponent byte 129.
    const float mantissa = std::frexp(v, &exponent) * 256.0f / v;
    out[0] = static_cast<unsigned char>(std::max(0.0f, r) * mantissa);
    out[1] = static_cast<unsigned char>(std::max(0.0f, g) * mantissa);
    out[2] = static_cast<unsigned char>(std::max(0.0f, b) * mantissa);
    out[3] = static_cast<unsigned char>(exponent + 128);
}

// One component of one scanline: runs of at least four equal bytes become (128 + count, value),
// everything else goes out as literal dumps of at most 128 bytes.
void encodeComponent(const std::vector<unsigned char>& data, QByteArray& out)
{
    const int n = int(data.size());
    int pos = 0;
    while (pos < n) {
        // Find the next run of four or more.
        int runStart = pos, runLength = 0;
        while (runStart < n) {
            runLength = 1;
            // The limit of 127 keeps 128 + runLength within one byte.
            while (runStart + runLength < n && runLength < 127 && data[runStart + runLength] == data[runStart])
                ++runLength;
            if (runLength >= 4)
                break;
            // Shorter runs are skipped here and become part of the literal block: A A B B B B B
            // goes out as 2, A, A, then 133, B.
            runStart += runLength;
            runLength = 0;
        }
        // Literal bytes before the run.
        while (pos < runStart) {
            const int count = std::min(128, runStart - pos);
            out.append(char(count));
            for (int i = 0; i < count; ++i)
                out.append(char(data[pos + i]));
            pos += count;
        }
        // runLength is 0 when the search reached the end of the data, in which case the literals
        // have already consumed everything.
        if (runLength >= 4) {
            out.append(char(128 + runLength));
            out.append(char(data[runStart]));
            pos = runStart + runLength;
        }
    }
}

} // namespace

bool writeRadianceHdr(const QString& path, int width, int height, const std::vector<float>& rgb)
{
    // The product is computed in size_t, and the exact size match guarantees that the row pointers
    // below stay inside rgb.
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * height * 3) {
        std::fprintf(stderr, "morvia-assetgen: bad picture for %s\n", qPrintable(path));
        return false;
    }
    QByteArray bytes;
    bytes.append("#?RADIANCE\n# Made by morvia-assetgen\nFORMAT=32-bit_rle_rgbe\n\n");
    bytes.append(QStringLiteral("-Y %1 +X %2\n").arg(height).arg(width).toLatin1());

    // Run-length encoding is only defined for widths 8..32767; outside that, flat pixels.
    const bool rle = width >= 8 && width < 32768;
    std::vector<unsigned char> components[4];
    for (auto& c : components)
        c.resize(size_t(width));
    for (int y = 0; y < height; ++y) {
        const float* row = rgb.data() + size_t(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            unsigned char p[4];
            toRgbe(row[3 * x], row[3 * x + 1], row[3 * x + 2], p);
            for (int c = 0; c < 4; ++c)
                components[c][size_t(x)] = p[c];
        }
        if (rle) {
            // The bytes 2, 2 mark a run-length encoded scanline; the width follows with its high
            // byte first, so 1024 is stored as 4, 0.
            bytes.append(char(2));
            bytes.append(char(2));
            bytes.append(char(width >> 8));
            bytes.append(char(width & 0xFF));
            for (auto& c : components)
                encodeComponent(c, bytes);
        } else {
            for (int x = 0; x < width; ++x)
                for (auto& c : components)
                    bytes.append(char(c[size_t(x)]));
        }
    }

    QFile file(path);
    // A short write counts as failure too, not just a file that cannot be opened.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "morvia-assetgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace AssetGen
