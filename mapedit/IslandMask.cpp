// Island masks and automatic directions from rendered UV layouts.
#include "IslandMask.h"

#include "Image.h"

#include <algorithm>
#include <vector>

// Grows the red areas of a rendering into a mask, and turns rendered colours into direction
// components. Both conversions take buffers of exactly the image's size, copy row j to row j
// without flipping, and otherwise return with the image untouched. The mask size helpers are
// separate and resize nothing themselves.
int IslandMask::maskSide(int w, int h)
{
    return std::max(w + (w % 2), h + (h % 2));
}

bool IslandMask::needsReset(const Image& mask, int side)
{
    return int(mask.width) != side && int(mask.height) != side;
}

// Two sliding counts replace a 100-pixel search per texel. The window is lopsided: a lone red
// pixel at column 10 marks columns 6 to 15.
void IslandMask::apply(Image* mask, const uint8_t* rgba, int width, int height, bool add)
{
    if (!mask || mask->isEmpty() || !rgba || int(mask->width) != width || int(mask->height) != height)
        return;
    const int W = width, H = height, C = mask->channelCount();
    // The dilation is separable: first along rows over [i - 5, i + 4], then along columns.
    std::vector<uint8_t> rows(size_t(W) * H, 0);
#pragma omp parallel for schedule(static)
    for (int j = 0; j < H; ++j) {
        const uint8_t* src = rgba + size_t(j) * W * 4;
        // Running count of red pixels in the window.
        int count = 0;
        // Column 0 sees only columns 0 to 4, as the rest of its window lies outside.
        for (int k = 0; k <= std::min(W - 1, 4); ++k)
            count += src[size_t(k) * 4] != 0;
        for (int i = 0; i < W; ++i) {
            rows[size_t(j) * W + i] = count > 0;
            const int leaving = i - 5, entering = i + 5;
            if (leaving >= 0)
                count -= src[size_t(leaving) * 4] != 0;
            if (entering < W)
                count += src[size_t(entering) * 4] != 0;
        }
    }
#pragma omp parallel for schedule(static)
    // Needs every row result finished, which the end of the first parallel loop guarantees. Each
    // thread writes only its own columns.
    for (int i = 0; i < W; ++i) {
        int count = 0;
        for (int l = 0; l <= std::min(H - 1, 4); ++l)
            count += rows[size_t(l) * W + i];
        for (int j = 0; j < H; ++j) {
            const float b = count > 0 ? 1.f : 0.f;
            float* p = mask->row(uint32_t(j)) + size_t(i) * C;
            // Adding keeps existing values where b is 0; replacing clears them.
            for (int c = 0; c < C; ++c)
                p[c] = add ? std::min(1.f, p[c] + b) : b;
            const int leaving = j - 5, entering = j + 5;
            if (leaving >= 0)
                count -= rows[size_t(leaving) * W + i];
            if (entering < H)
                count += rows[size_t(entering) * W + i];
        }
    }
}

void IslandMask::decodeDirections(Image* map, const uint8_t* rgba, int width, int height)
{
    if (!map || map->isEmpty() || !rgba || int(map->width) != width || int(map->height) != height
        || map->channelCount() < 2)
        return;
    const int C = map->channelCount();
    const int64_t n = int64_t(map->pixelCount());
    for (int64_t p = 0; p < n; ++p) {
        // Bytes 0 and 255 give -1 and 1, but none gives exactly 0: 127 and 128 land about 0.004
        // either side. The vector is not normalised here.
        map->data[p * C] = float(double(rgba[p * 4]) / 255.0 * 2.0 - 1.0);
        map->data[p * C + 1] = float(double(rgba[p * 4 + 1]) / 255.0 * 2.0 - 1.0);
    }
}
