// Normal-map encoding and decoding, slope correction, and conversion of Images to display colours.
#include "ImageConversions.h"

#include "MessageHandler.h"
#include "PixelKernels.h"

#include <QImage>
#include <QString>

#include <cstdint>

namespace {

// Below this many pixels a loop finishes faster than the threads can be woken for it.
constexpr int64_t kParallelPixels = 16384;

// Clamp to 0..1, scale by 255 and truncate; NaN counts as 0 so the integer conversion is defined.
inline uchar displayByte(float v)
{
    if (!(v > 0.f))
        return 0;
    if (v >= 1.f)
        return 255;
    return static_cast<uchar>(v * 255.f);
}

} // namespace

void Image::toNormalMap(bool newInvertX, bool newInvertY, bool newXyUnsigned, bool newZUnsigned)
{
    if (format != PixelFormat::RGB && format != PixelFormat::RGBA)
        return;
    if (format == PixelFormat::RGBA) {
        dropAlpha();
        if (format != PixelFormat::RGB)
            return; // out of memory: keep the colour image rather than mislabel four channels
    }
    invertX = newInvertX;
    invertY = newInvertY;
    xyUnsigned = newXyUnsigned;
    zUnsigned = newZUnsigned;
    format = PixelFormat::Normal;
    if (!data)
        return;

    const int64_t n = int64_t(pixelCount());
    float* const d = data;
#pragma omp parallel for schedule(static) if (n >= kParallelPixels)
    for (int64_t p = 0; p < n; ++p) {
        float* v = d + p * 3;
        if (newXyUnsigned) {
            v[0] = 2.f * v[0] - 1.f;
            v[1] = 2.f * v[1] - 1.f;
        }
        if (newZUnsigned)
            v[2] = 2.f * v[2] - 1.f;
        if (newInvertX)
            v[0] = -v[0];
        if (newInvertY)
            v[1] = -v[1];
    }
}

void Image::fromNormalMap()
{
    if (format != PixelFormat::Normal)
        return;
    // The flags stay, so that toNormalMap with the same flags restores the vectors.
    format = PixelFormat::RGB;
    if (!data)
        return;
    const int64_t n = int64_t(pixelCount());
    float* const d = data;
    const bool ix = invertX, iy = invertY, xyU = xyUnsigned, zU = zUnsigned;
#pragma omp parallel for schedule(static) if (n >= kParallelPixels)
    for (int64_t p = 0; p < n; ++p)
        normalToFileColour(ix, iy, xyU, zU, d + p * 3, d + p * 3);
}

void Image::fixNormalSlope()
{
    if (format != PixelFormat::Normal || isEmpty())
        return;
    const int64_t n = int64_t(pixelCount());
    float* const d = data;

    // Sums in double: a float accumulator loses the mean of a large map to rounding.
    double sumX = 0.0, sumY = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sumX, sumY) if (n >= kParallelPixels)
    for (int64_t p = 0; p < n; ++p) {
        sumX += d[p * 3 + 0];
        sumY += d[p * 3 + 1];
    }
    const float avgX = float(sumX / double(n));
    const float avgY = float(sumY / double(n));
    MessageHandler::post(QStringLiteral("Fixing normal map slope... Normal Map X Y average: ")
            + QString::asprintf("%f %f", double(avgX), double(avgY)),
        MessageLevel::Info);

#pragma omp parallel for schedule(static) if (n >= kParallelPixels)
    for (int64_t p = 0; p < n; ++p) {
        float* v = d + p * 3;
        v[0] -= avgX;
        v[1] -= avgY;
        // A vector that the correction reduces to zero length becomes (0, 0, 1), never NaN.
        PixelKernels::normalize3(v);
    }
}

QImage* toQImage(const Image& image)
{
    if (image.isEmpty())
        return new QImage();
    auto* out = new QImage(int(image.width), int(image.height), QImage::Format_RGB888);
    if (out->isNull())
        return out;

    // Take the pointer once: scanLine() may detach and is not meant to be called from threads.
    uchar* const bits = out->bits();
    const qsizetype stride = out->bytesPerLine();
    const int64_t h = image.height;
    const uint32_t w = image.width;
    const int channels = image.channelCount();
    const bool normal = image.format == PixelFormat::Normal;
#pragma omp parallel for schedule(static) if (int64_t(image.pixelCount()) >= kParallelPixels)
    for (int64_t r = 0; r < h; ++r) {
        const float* src = image.row(uint32_t(h - 1 - r));
        uchar* dst = bits + r * stride;
        for (uint32_t x = 0; x < w; ++x, src += channels, dst += 3) {
            if (channels == 1) {
                const uchar g = displayByte(src[0]);
                dst[0] = dst[1] = dst[2] = g;
            } else if (normal) {
                float rgb[3];
                normalToFileColour(image, src, rgb);
                dst[0] = displayByte(rgb[0]);
                dst[1] = displayByte(rgb[1]);
                dst[2] = displayByte(rgb[2]);
            } else {
                dst[0] = displayByte(src[0]);
                dst[1] = displayByte(src[1]);
                dst[2] = displayByte(src[2]);
            }
        }
    }
    return out;
}

void toDisplayRGBA(const Pixel& pixel, Pixel& out)
{
    if (pixel.format == PixelFormat::None || pixel.channelCount() == 0 || !pixel.channels)
        return;
    if (out.format != PixelFormat::RGBA) {
        if (!out.owns)
            return; // a view of fewer channels has no room for RGBA
        out.format = PixelFormat::RGBA;
    }
    // Read everything first: out may be the same pixel as the input.
    float rgba[4] = { 0.f, 0.f, 0.f, 1.f };
    switch (pixel.format) {
    case PixelFormat::Grey:
        rgba[0] = rgba[1] = rgba[2] = pixel[0];
        break;
    case PixelFormat::RGB:
        rgba[0] = pixel[0];
        rgba[1] = pixel[1];
        rgba[2] = pixel[2];
        break;
    case PixelFormat::RGBA:
        for (int c = 0; c < 4; ++c)
            rgba[c] = pixel[c];
        break;
    case PixelFormat::Normal:
        for (int c = 0; c < 3; ++c)
            rgba[c] = 0.5f * pixel[c] + 0.5f;
        break;
    default:
        return;
    }
    for (int c = 0; c < 4; ++c)
        out[c] = rgba[c];
}
