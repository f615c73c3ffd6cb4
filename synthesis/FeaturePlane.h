// A padded raster of feature vectors, and the wrap-around index arithmetic of the optimiser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Weftor {

inline int wrapInt(int v, int n)
{
    if (v >= 0 && v < n)
        return v;
    v %= n;
    return v < 0 ? v + n : v;
}

// A raster of D floats per pixel (D a multiple of 4) with a margin of m pixels on every side that
// repeats the raster wrapped around, so that neighbourhood reads need no index wrapping.
// Threading: plain data; parallel steps write disjoint rows.
struct FeaturePlane {
    int w = 0, h = 0, m = 0, D = 0;
    size_t stride = 0; // floats per padded row
    std::vector<float> px;

    void reset(int width, int height, int margin, int dims)
    {
        w = width;
        h = height;
        m = margin;
        D = dims;
        stride = size_t(w + 2 * m) * size_t(D);
        px.assign(stride * size_t(h + 2 * m), 0.f);
    }
    float* at(int x, int y) { return px.data() + size_t(y + m) * stride + size_t(x + m) * size_t(D); }
    const float* at(int x, int y) const { return px.data() + size_t(y + m) * stride + size_t(x + m) * size_t(D); }

    void wrapMargins()
    {
        if (m == 0)
            return;
        for (int y = 0; y < h; ++y) {
            for (int x = -m; x < 0; ++x)
                std::memcpy(at(x, y), at(wrapInt(x, w), y), sizeof(float) * size_t(D));
            for (int x = w; x < w + m; ++x)
                std::memcpy(at(x, y), at(wrapInt(x, w), y), sizeof(float) * size_t(D));
        }
        for (int y = -m; y < 0; ++y)
            std::memcpy(at(-m, y), at(-m, wrapInt(y, h)), sizeof(float) * stride);
        for (int y = h; y < h + m; ++y)
            std::memcpy(at(-m, y), at(-m, wrapInt(y, h)), sizeof(float) * stride);
    }
};

} // namespace Weftor
