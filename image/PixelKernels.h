// Inline per-format pixel arithmetic shared by Image, Pixel and the synthesis hot loops.
//
// Everything here is templated on the format so that loops over many samples of one layer
// choose the format once, outside the loop. Image::sample, Pixel::lerp and the patch code all
// go through these functions, so the fast paths give bit-for-bit the results of the generic ones.
#pragma once

#include "PixelFormat.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace PixelKernels {

template <PixelFormat F> constexpr int kChannels = channelCount(F);

// Divides v by its length. A zero-length (or non-finite) vector, such as the midpoint of two
// opposite normals, becomes (0, 0, 1): a valid normal instead of NaN.
inline void normalize3(float* v)
{
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0.f && std::isfinite(len)) {
        v[0] = v[0] / len;
        v[1] = v[1] / len;
        v[2] = v[2] / len;
    } else {
        v[0] = 0.f;
        v[1] = 0.f;
        v[2] = 1.f;
    }
}

// out = a + (b - a) * t, re-normalised for Normal. out may alias a or b.
template <PixelFormat F> inline void lerp(const float* a, const float* b, float t, float* out)
{
    for (int c = 0; c < kChannels<F>; ++c)
        out[c] = a[c] + (b[c] - a[c]) * t;
    if constexpr (F == PixelFormat::Normal)
        normalize3(out);
}

template <PixelFormat F> inline float distance(const float* a, const float* b)
{
    if constexpr (F == PixelFormat::Grey) {
        return std::fabs(a[0] - b[0]);
    } else if constexpr (F == PixelFormat::Normal) {
        return 1.f - (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    } else if constexpr (F == PixelFormat::RGB || F == PixelFormat::RGBA) {
        float sum = 0.f;
        for (int c = 0; c < kChannels<F>; ++c) {
            const float d = a[c] - b[c];
            sum += d * d;
        }
        return sum;
    } else {
        return 0.f;
    }
}

// Floored modulo: wraps any integer coordinate into 0 .. size - 1.
inline uint32_t wrapIndex(int32_t v, uint32_t size)
{
    const int64_t s = size;
    int64_t r = static_cast<int64_t>(v) % s;
    if (r < 0)
        r += s;
    return static_cast<uint32_t>(r);
}

// Wraps a real coordinate into [0, size) as v - size * floor(v / size) and splits it into
// the integer column and the fraction. Rounding can land exactly on size, and huge or NaN
// coordinates (from extreme direction or scale maps) cannot be wrapped that way; those fall
// back to fmod and finally to 0, so the integer conversion below is always defined.
inline void wrapCoordinate(float v, uint32_t size, uint32_t& i0, float& frac)
{
    const float fs = static_cast<float>(size);
    // Inside the tile floor(v / size) is 0 (v / size < 1 holds in float too), so the common
    // case needs no division and gives the same result.
    float w = (v >= 0.f && v < fs) ? v : v - fs * std::floor(v / fs);
    if (!(w >= 0.f && w < fs)) {
        w = std::isfinite(v) ? std::fmod(v, fs) : 0.f;
        if (w < 0.f)
            w += fs;
        if (!(w >= 0.f && w < fs))
            w = 0.f;
    }
    i0 = static_cast<uint32_t>(w);
    if (i0 >= size) // cannot happen for w < fs, kept as a guard for float corner cases
        i0 = size - 1;
    frac = w - static_cast<float>(i0);
}

// Bilinear sample with wrap-around at real coordinates (x, y); sample positions are the
// integer pixel coordinates themselves.
template <PixelFormat F>
inline void sampleBilinear(const float* data, uint32_t width, uint32_t height, float x, float y, float* out)
{
    constexpr int C = kChannels<F>;
    uint32_t x0, y0;
    float fx, fy;
    wrapCoordinate(x, width, x0, fx);
    wrapCoordinate(y, height, y0, fy);
    if (fx == 0.f && fy == 0.f) {
        // On a pixel centre every lerp has weight 0 and reduces to its first argument (for
        // finite samples), leaving the pixel itself, normalised once per lerp that the
        // general path would apply to it.
        const float* p = data + (static_cast<size_t>(y0) * width + x0) * C;
        for (int c = 0; c < C; ++c)
            out[c] = p[c];
        if constexpr (F == PixelFormat::Normal) {
            normalize3(out);
            normalize3(out);
        }
        return;
    }
    const uint32_t x1 = x0 + 1 == width ? 0 : x0 + 1;
    const uint32_t y1 = y0 + 1 == height ? 0 : y0 + 1;
    const float* row0 = data + static_cast<size_t>(y0) * width * C;
    const float* row1 = data + static_cast<size_t>(y1) * width * C;
    float r0[C > 0 ? C : 1];
    float r1[C > 0 ? C : 1];
    lerp<F>(row0 + static_cast<size_t>(x0) * C, row0 + static_cast<size_t>(x1) * C, fx, r0);
    lerp<F>(row1 + static_cast<size_t>(x0) * C, row1 + static_cast<size_t>(x1) * C, fx, r1);
    lerp<F>(r0, r1, fy, out);
}

template <PixelFormat F>
inline void sampleNearest(const float* data, uint32_t width, uint32_t height, float x, float y, float* out)
{
    constexpr int C = kChannels<F>;
    uint32_t x0, y0;
    float fx, fy;
    wrapCoordinate(x, width, x0, fx);
    wrapCoordinate(y, height, y0, fy);
    const float* p = data + (static_cast<size_t>(y0) * width + x0) * C;
    for (int c = 0; c < C; ++c)
        out[c] = p[c];
}

template <PixelFormat F> using FormatTag = std::integral_constant<PixelFormat, F>;

// Calls f(FormatTag<F>{}) with the format as a compile-time constant, so that a caller picks
// its kernel once per layer instead of once per sample:
//     dispatchFormat(fmt, [&](auto tag) { constexpr PixelFormat F = decltype(tag)::value; ... });
// None and unknown codes call nothing.
template <typename Fn> inline void dispatchFormat(PixelFormat format, Fn&& f)
{
    switch (format) {
    case PixelFormat::Grey:
        f(FormatTag<PixelFormat::Grey> {});
        break;
    case PixelFormat::RGB:
        f(FormatTag<PixelFormat::RGB> {});
        break;
    case PixelFormat::RGBA:
        f(FormatTag<PixelFormat::RGBA> {});
        break;
    case PixelFormat::Normal:
        f(FormatTag<PixelFormat::Normal> {});
        break;
    default:
        break;
    }
}

} // namespace PixelKernels
