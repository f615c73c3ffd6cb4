// Texture-like inputs for the benchmarks: smooth value noise with a little grain, so that patch
// candidates differ the way texture patches do and PNG files compress the way real maps do
// (pure noise would make matching and writing look slower than they are).
#pragma once

#include "Image.h"
#include "PixelKernels.h"

#include <cstdint>
#include <random>
#include <vector>

namespace MorviaBench {

struct NoiseShape {
    int grid = 16; // lattice cells across the image
    float scale = 1.f, offset = 0.f; // value = offset + scale * noise
    float grain = 0.05f; // uniform grain added per sample
    bool centredGrain = false; // grain in [-grain/2, grain/2) instead of [0, grain)
    bool unitNormals = false; // a Normal image gets unit vectors (x, y from the noise, z = 1.5)
};

// A new size x size image of format f; the caller owns it. Recorded as an 8-bit PNG.
inline Image* valueNoise(uint32_t size, PixelFormat f, unsigned seed, const NoiseShape& shape = NoiseShape())
{
    auto* img = new Image(size, size, f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    const int C = img->channelCount(), grid = shape.grid;
    std::vector<float> lattice(size_t(grid) * grid * size_t(C));
    for (float& v : lattice)
        v = u(rng);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const float gx = float(x) * grid / float(size), gy = float(y) * grid / float(size);
            const int x0 = int(gx), y0 = int(gy);
            const float fx = gx - float(x0), fy = gy - float(y0);
            float* out = img->data + (size_t(y) * size + x) * size_t(C);
            for (int c = 0; c < C; ++c) {
                auto L = [&](int i, int j) {
                    return lattice[((size_t(j % grid) * grid) + size_t(i % grid)) * size_t(C) + size_t(c)];
                };
                const float a = L(x0, y0) + (L(x0 + 1, y0) - L(x0, y0)) * fx;
                const float b = L(x0, y0 + 1) + (L(x0 + 1, y0 + 1) - L(x0, y0 + 1)) * fx;
                const float grain = shape.grain * (shape.centredGrain ? u(rng) - 0.5f : u(rng));
                out[c] = shape.offset + shape.scale * (a + (b - a) * fy) + grain;
            }
            if (shape.unitNormals && f == PixelFormat::Normal) {
                out[0] = out[0] * 2.f - 1.f;
                out[1] = out[1] * 2.f - 1.f;
                out[2] = 1.5f;
                PixelKernels::normalize3(out);
            }
        }
    img->sampleDepth = SampleDepth::UInt8;
    img->sourceFormat = SourceFormat::PNG;
    return img;
}

} // namespace MorviaBench
