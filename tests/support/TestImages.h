// Procedural Images for the tests: noise from a fixed seed, constants, index ramps, and
// comparisons of whole images.
#pragma once

#include "Image.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace MorviaTest {

// Samples drawn uniformly from low .. high by std::mt19937(seed), channel by channel, pixel by
// pixel. For Normal, x and y are then centred on the middle of the range and the vector is
// normalised: unit vectors with positive z. A suite states its range once and keeps it, since
// its expectations were worked out on exactly these values.
inline Image* noiseImage(uint32_t w, uint32_t h, PixelFormat f, unsigned seed, float low, float high)
{
    auto* img = new Image(w, h, f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(low, high);
    const float centre = 0.5f * (low + high);
    const int cc = img->channelCount();
    for (size_t p = 0; p < img->pixelCount(); ++p) {
        float* v = img->data + p * size_t(cc);
        for (int c = 0; c < cc; ++c)
            v[c] = u(rng);
        if (f == PixelFormat::Normal) {
            v[0] -= centre;
            v[1] -= centre;
            const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int c = 0; c < 3; ++c)
                v[c] /= len;
        }
    }
    return img;
}

// Every sample is v.
inline Image* constantImage(uint32_t w, uint32_t h, PixelFormat f, float v)
{
    auto* img = new Image(w, h, f);
    for (size_t i = 0; i < img->sampleCount(); ++i)
        img->data[i] = v;
    return img;
}

// A Grey image whose pixel (x, y) holds y * w + x, so that a sample tells where it came from.
inline Image* indexImage(uint32_t w, uint32_t h)
{
    auto* img = new Image(w, h, PixelFormat::Grey);
    for (size_t i = 0; i < img->pixelCount(); ++i)
        img->data[i] = float(i);
    return img;
}

// Same size, layout and sample values (compared as numbers: 0 equals -0, NaN equals nothing).
inline bool samePixels(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height || a.format != b.format)
        return false;
    for (size_t i = 0; i < a.sampleCount(); ++i)
        if (a.data[i] != b.data[i])
            return false;
    return true;
}

// Same size, layout and sample bits: for round trips through files, which must give back every
// float exactly, sign of zero and NaN payloads included.
inline bool sameBits(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height || a.format != b.format)
        return false;
    for (size_t i = 0; i < a.sampleCount(); ++i)
        if (std::memcmp(&a.data[i], &b.data[i], sizeof(float)) != 0)
            return false;
    return true;
}

} // namespace MorviaTest
