// Seam map painting and the seam blend of generated layers.
#include "SeamFixer.h"

#include "Image.h"
#include "Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// Truncation toward zero of a float texel coordinate, clamped so the integer is defined for any
// input (coordinates come from UVs, which a hostile mesh may set to anything).
int32_t truncToInt(float v)
{
    if (!(v > -2.0e9f && v < 2.0e9f))
        return 0;
    return static_cast<int32_t>(v);
}

} // namespace

void SeamFixer::paintBand(const float uv0[2], const float uv1[2], const float twinUv0[2], const float twinUv1[2],
    const float n[2], const float tn[2], Image* seamMap)
{
    if (!seamMap || seamMap->isEmpty() || seamMap->channelCount() < 3)
        return;
    const float W = float(seamMap->width), H = float(seamMap->height);
    const int32_t x0 = truncToInt((W - 1.f) * uv0[0] + 0.5f), y0 = truncToInt((H - 1.f) * uv0[1] + 0.5f);
    const int32_t x1 = truncToInt((W - 1.f) * uv1[0] + 0.5f), y1 = truncToInt((H - 1.f) * uv1[1] + 0.5f);
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    const float deltaU = twinUv1[0] - twinUv0[0], deltaV = twinUv1[1] - twinUv0[1];
    // A band never needs more steps than the map is wide or high; UVs far outside 0..1 would
    // otherwise walk millions of texels over the same wrapped pixels.
    const int64_t maxSteps = int64_t(std::max(seamMap->width, seamMap->height)) * 4;

    auto paintAcross = [&](float x, float y, float qu, float qv) {
        for (int i = -4; i <= 4; ++i) {
            Pixel p = seamMap->pixelAt(truncToInt(x - float(i) * n[0]), truncToInt(y - float(i) * n[1]));
            p[0] = qu + float(i) * tn[0] / W;
            p[1] = qv + float(i) * tn[1] / H;
            p[2] = std::min(0.5f, (1.f - 0.25f * float(i)) * 0.5f);
        }
    };

    if (std::llabs(dx) < std::llabs(dy)) {
        const float steps = float(std::llabs(dy));
        const int64_t sy = dy > 0 ? 1 : -1;
        for (int64_t j = 0; j < std::min<int64_t>(std::llabs(dy), maxSteps); ++j) {
            const float y = float(y0 + j * sy);
            // The twin position is advanced before its first use.
            const float qu = twinUv0[0] + float(j + 1) * deltaU / steps;
            const float qv = twinUv0[1] + float(j + 1) * deltaV / steps;
            const float x = float(truncToInt(float(x0) + float(j) * float(dx) / steps));
            paintAcross(x, y, qu, qv);
        }
    } else if (dx != 0) {
        const float steps = float(std::llabs(dx));
        const int64_t sx = dx > 0 ? 1 : -1;
        for (int64_t j = 0; j < std::min<int64_t>(std::llabs(dx), maxSteps); ++j) {
            const float x = float(x0 + j * sx);
            const float qu = twinUv0[0] + float(j + 1) * deltaU / steps;
            const float qv = twinUv0[1] + float(j + 1) * deltaV / steps;
            const float y = float(truncToInt(float(y0) + float(j) * float(dy) / steps));
            paintAcross(x, y, qu, qv);
        }
    }
}

bool SeamFixer::paintSeamMap(const Mesh& mesh, Image* seamMap, uint32_t width, uint32_t height)
{
    if (!seamMap || !mesh.hasSeamRecords() || width == 0 || height == 0 || !Image::sizeIsSane(width, height))
        return false;
    // The seam map is always RGB: u, v of the continuation and the weight.
    if (!seamMap->reset(width, height, PixelFormat::RGB))
        return false;

    // Band pass, in triangle and edge order.
    for (const SeamRecord& record : mesh.seamRecords())
        for (const SeamEdge& e : record.edges)
            if (e.hasTwin())
                paintBand(e.uv0, e.uv1, e.twinUv0, e.twinUv1, e.uvNormal, e.twinUvNormal, seamMap);

    // Gap fill: texels between bands (all four neighbours painted) take the neighbours' mean,
    // reading from the map as the band pass left it.
    if (width >= 3 && height >= 3) {
        std::unique_ptr<Image> banded(seamMap->clone());
        const int W = int(width), H = int(height);
#pragma omp parallel for schedule(static)
        for (int y = 1; y <= H - 2; ++y) {
            for (int x = 1; x <= W - 2; ++x) {
                const float* l = banded->row(uint32_t(y)) + size_t(x - 1) * 3;
                const float* r = banded->row(uint32_t(y)) + size_t(x + 1) * 3;
                const float* d = banded->row(uint32_t(y - 1)) + size_t(x) * 3;
                const float* u = banded->row(uint32_t(y + 1)) + size_t(x) * 3;
                if (l[2] > 0.f && r[2] > 0.f && d[2] > 0.f && u[2] > 0.f) {
                    float* out = seamMap->row(uint32_t(y)) + size_t(x) * 3;
                    for (int c = 0; c < 3; ++c)
                        out[c] = (l[c] + r[c] + d[c] + u[c]) / 4.f;
                }
            }
        }
    }
    return true;
}

void SeamFixer::blendLayers(const Image& seamMap, const std::vector<Image*>& layers)
{
    if (seamMap.isEmpty() || seamMap.channelCount() < 3)
        return;
    const int W = int(seamMap.width), H = int(seamMap.height);
    for (Image* layer : layers) {
        if (!layer || layer->isEmpty() || layer->width != seamMap.width || layer->height != seamMap.height)
            continue;
        std::unique_ptr<Image> copy(layer->clone());
        if (copy->isEmpty())
            continue;
#pragma omp parallel for schedule(static)
        for (int x = 0; x < W; ++x) {
            Pixel s(copy->format);
            for (int y = 0; y < H; ++y) {
                const float* m = seamMap.row(uint32_t(y)) + size_t(x) * 3;
                const float b = m[2];
                if (!(b > 0.f))
                    continue;
                copy->sample(float(W - 1) * m[0] + 0.5f, float(H - 1) * m[1] + 0.5f, 1, s);
                Pixel out = layer->pixelAt(x, y);
                Pixel::lerp(copy->pixelAt(x, y), s, b, out);
            }
        }
    }
}

bool SeamFixer::fixSeams(const Mesh& mesh, Image* seamMap, const std::vector<Image*>& layers)
{
    if (layers.empty() || !layers.front() || layers.front()->isEmpty())
        return false;
    if (!paintSeamMap(mesh, seamMap, layers.front()->width, layers.front()->height))
        return false;
    blendLayers(*seamMap, layers);
    return true;
}
