// Storage, addressing and resampling of Image.
#include "Image.h"

#include "PixelKernels.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Manages one owned float array of interleaved channels along with its size and format. Allocation
// goes through allocateZeroed(), which returns null for an empty or unreasonable size and when
// memory runs out, so the methods test for null before they change or use pixels. resize() and
// dropAlpha() build a new array first and then swap it in, whereas reset() discards the old pixels
// at once.
float* allocateZeroed(uint32_t width, uint32_t height, PixelFormat format)
{
    const size_t n = size_t(width) * height * size_t(channelCount(format));
    if (n == 0 || !Image::sizeIsSane(width, height))
        return nullptr;
    return new (std::nothrow) float[n]();
}

} // namespace

// A non-null d is taken over and later freed with delete[], so it must come from new[] and hold
// enough samples for the size and format. If allocation fails, the size becomes 0 by 0, except for
// a format without channels, which keeps its size with no data.
Image::Image(uint32_t w, uint32_t h, PixelFormat f, float* d)
    : data(d)
    , width(w)
    , height(h)
    , format(f)
{
    if (!data) {
        data = allocateZeroed(w, h, f);
        if (!data && channelCount() > 0) {
            width = 0;
            height = 0;
        }
    }
}

Image::~Image()
{
    delete[] data;
}

Image* Image::clone() const
{
    Image* copy = new Image(width, height, format);
    if (data && copy->data)
        std::memcpy(copy->data, data, sampleCount() * sizeof(float));
    copy->copyAttributesFrom(*this);
    return copy;
}

// The old pixels are freed first and are lost even when this returns false. A size or format that
// needs no samples counts as success and leaves data null.
bool Image::reset(uint32_t w, uint32_t h, PixelFormat f)
{
    delete[] data;
    data = allocateZeroed(w, h, f);
    format = f;
    if (!data && size_t(w) * h * size_t(::channelCount(f)) != 0) {
        width = height = 0;
        return false;
    }
    width = w;
    height = h;
    return true;
}

void Image::clear()
{
    if (data)
        std::fill(data, data + sampleCount(), 0.f);
}

void Image::copyPixelsTo(Image* destination) const
{
    if (!destination || destination == this || destination->format != format || destination->width != width
        || destination->height != height || !data || !destination->data)
        return;
    std::memcpy(destination->data, data, sampleCount() * sizeof(float));
}

// Sets format without touching data, so on an image with pixels it fits only when both formats
// have equally many channels; clone() allocates in the same format beforehand.
void Image::copyAttributesFrom(const Image& other)
{
    format = other.format;
    copyFileAttributesFrom(other);
}

void Image::copyFileAttributesFrom(const Image& other)
{
    sourceFormat = other.sourceFormat;
    sampleDepth = other.sampleDepth;
    copyNormalFlagsFrom(other);
}

void Image::copyNormalFlagsFrom(const Image& other)
{
    invertX = other.invertX;
    invertY = other.invertY;
    xyUnsigned = other.xyUnsigned;
    zUnsigned = other.zUnsigned;
}

// Mode 0 takes the nearest pixel and mode 1 interpolates. For another mode or an empty image, out
// is left unchanged.
void Image::sample(float x, float y, int mode, Pixel& out) const
{
    if (isEmpty() || (mode != 0 && mode != 1))
        return;
    PixelKernels::dispatchFormat(format, [&](auto tag) {
        constexpr PixelFormat F = decltype(tag)::value;
        if (mode == 0)
            PixelKernels::sampleNearest<F>(data, width, height, x, y, out.channels);
        else
            PixelKernels::sampleBilinear<F>(data, width, height, x, y, out.channels);
    });
}

void Image::resize(uint32_t newWidth, uint32_t newHeight)
{
    if (!data) {
        reset(newWidth, newHeight, PixelFormat::RGB);
        return;
    }
    float* resized = allocateZeroed(newWidth, newHeight, format);
    if (!resized)
        return; // impossible size: keep the old pixels rather than lose them
    const int C = channelCount();
    PixelKernels::dispatchFormat(format, [&](auto tag) {
        constexpr PixelFormat F = decltype(tag)::value;
#pragma omp parallel for schedule(static)
        for (int64_t j = 0; j < int64_t(newHeight); ++j) {
            // Scales the index by the ratio of sizes: going from 4 rows to 2, rows 0 and 1 read at
            // 0 and 2. Each thread writes its own rows of resized and just reads data.
            const float y = (float(j) / float(newHeight)) * float(height);
            float* out = resized + size_t(j) * newWidth * C;
            for (uint32_t i = 0; i < newWidth; ++i) {
                const float x = (float(i) / float(newWidth)) * float(width);
                PixelKernels::sampleBilinear<F>(data, width, height, x, y, out + size_t(i) * C);
            }
        }
    });
    delete[] data;
    data = resized;
    width = newWidth;
    height = newHeight;
}

void Image::dropAlpha()
{
    if (!data) {
        reset(width, height, PixelFormat::RGB);
        return;
    }
    if (format != PixelFormat::RGBA)
        return;
    float* rgb = allocateZeroed(width, height, PixelFormat::RGB);
    // On failure the image stays RGBA with its pixels intact.
    if (!rgb)
        return;
    const size_t n = pixelCount();
    // Pixel 2, for example, moves from samples 8 to 10 to samples 6 to 8, and its alpha at 11 is
    // skipped.
    for (size_t p = 0; p < n; ++p) {
        rgb[p * 3 + 0] = data[p * 4 + 0];
        rgb[p * 3 + 1] = data[p * 4 + 1];
        rgb[p * 3 + 2] = data[p * 4 + 2];
    }
    delete[] data;
    data = rgb;
    format = PixelFormat::RGB;
}
