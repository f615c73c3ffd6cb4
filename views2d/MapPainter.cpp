// Brush stamps, fills, clears and smoothing of the guidance maps.
#include "MapPainter.h"

#include "BrushSettings.h"
#include "Image.h"
#include "PixelKernels.h"
#include "StrokeArc.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Stamps this large split their rows over threads; smaller ones are not worth the fork.
constexpr int kParallelRadius = 48;

// A channel value of the brush at format F, written with the blend of the Part's formula:
// pixel = value + (pixel - value) * f, re-normalised for directions.
template <PixelFormat F>
void stampRows(
    Image* map, int cx, int cy, int radius, float hardness, float opacity, bool edgeRepeat, const float* value)
{
    constexpr int C = PixelKernels::kChannels<F>;
    const int W = int(map->width), H = int(map->height);
    const int x0 = cx - radius, x1 = cx + radius;
    const int y0 = cy - radius, y1 = cy + radius;
    const float invR = 1.f / float(radius);
    float* const data = map->data;
#pragma omp parallel for schedule(static) if (radius >= kParallelRadius)
    for (int y = y0; y <= y1; ++y) {
        if (!edgeRepeat && !(y > 0 && y < H))
            continue; // row 0 and rows outside the map stay untouched without edge repeat
        const int wy = int(PixelKernels::wrapIndex(y, uint32_t(H)));
        float* row = data + size_t(wy) * size_t(W) * C;
        const float dy = float(y - cy);
        for (int x = x0; x <= x1; ++x) {
            if (!edgeRepeat && !(x > 0 && x < W))
                continue;
            const float dx = float(x - cx);
            const float dist = std::sqrt(dx * dx + dy * dy) * invR;
            const float f = (1.f - hardness) * dist + (1.f - opacity);
            if (!(dist < 1.f && f < 1.f))
                continue;
            float* p = row + size_t(PixelKernels::wrapIndex(x, uint32_t(W))) * C;
            PixelKernels::lerp<F>(value, p, f, p);
        }
    }
}

} // namespace

QRect MapPainter::stamp(
    Image* map, int cx, int cy, int radius, float hardness, float opacity, bool edgeRepeat, const float* value)
{
    if (!map || map->isEmpty() || radius <= 0 || !(opacity > 0.f))
        return QRect();
    switch (map->format) {
    case PixelFormat::Normal:
        stampRows<PixelFormat::Normal>(map, cx, cy, radius, hardness, opacity, edgeRepeat, value);
        break;
    case PixelFormat::Grey:
        stampRows<PixelFormat::Grey>(map, cx, cy, radius, hardness, opacity, edgeRepeat, value);
        break;
    case PixelFormat::RGB:
        stampRows<PixelFormat::RGB>(map, cx, cy, radius, hardness, opacity, edgeRepeat, value);
        break;
    case PixelFormat::RGBA:
        stampRows<PixelFormat::RGBA>(map, cx, cy, radius, hardness, opacity, edgeRepeat, value);
        break;
    default:
        return QRect();
    }
    QRect box(cx - radius, cy - radius, 2 * radius + 1, 2 * radius + 1);
    if (!edgeRepeat)
        box &= QRect(0, 0, int(map->width), int(map->height));
    return box;
}

namespace {

struct StampPlan {
    int radius = 0;
    std::vector<StrokeArc::Stamp> stamps;
};

StampPlan planStroke(const Image* map, const StrokeArc& arc, const BrushSettings& brush)
{
    StampPlan plan;
    if (!map || map->isEmpty())
        return plan;
    const double r = std::trunc(double(map->width) * double(brush.size));
    if (!(r >= 1.0) || r > double(map->width))
        return plan; // radius 0 (size 0) paints nothing; a radius beyond the map is not a brush
    plan.radius = int(r);
    plan.stamps = arc.stamps(brush.size);
    return plan;
}

void stampCentre(const Image* map, const StrokeArc::Stamp& s, int& cx, int& cy)
{
    // Truncation towards zero, as the brush has always placed its stamps.
    cx = int(std::trunc((s.x * 0.5f + 0.5f) * float(map->width)));
    cy = int(std::trunc((s.y * 0.5f + 0.5f) * float(map->height)));
}

} // namespace

QRect MapPainter::strokeBounds(const Image* map, const StrokeArc& arc, const BrushSettings& brush)
{
    const StampPlan plan = planStroke(map, arc, brush);
    QRect box;
    for (const StrokeArc::Stamp& s : plan.stamps) {
        int cx, cy;
        stampCentre(map, s, cx, cy);
        QRect b(cx - plan.radius, cy - plan.radius, 2 * plan.radius + 1, 2 * plan.radius + 1);
        if (!brush.edgeRepeat)
            b &= QRect(0, 0, int(map->width), int(map->height));
        box |= b;
    }
    return box;
}

QRect MapPainter::paintStroke(Image* map, const StrokeArc& arc, const BrushSettings& brush)
{
    const StampPlan plan = planStroke(map, arc, brush);
    QRect box;
    const bool direction = map && map->format == PixelFormat::Normal;
    for (const StrokeArc::Stamp& s : plan.stamps) {
        int cx, cy;
        stampCentre(map, s, cx, cy);
        float value[4] = { brush.value, brush.value, brush.value, brush.value };
        if (direction) {
            value[0] = s.dx;
            value[1] = s.dy;
            value[2] = 0.f;
        }
        box |= stamp(map, cx, cy, plan.radius, brush.hardness, brush.opacity, brush.edgeRepeat, value);
    }
    return box;
}

void MapPainter::fillDirection(Image* map, float degrees)
{
    if (!map || map->isEmpty() || map->channelCount() < 3)
        return;
    // 3.14, not pi: the fill has always written this direction, and maps painted with it
    // must come out the same (90 degrees gives (0.0008, 1, 0)).
    const float angle = degrees / 180.f * 3.14f;
    const float x = std::cos(angle), y = std::sin(angle);
    const int C = map->channelCount();
    const int64_t n = int64_t(map->pixelCount());
    float* const d = map->data;
#pragma omp parallel for schedule(static) if (n >= 65536)
    for (int64_t i = 0; i < n; ++i) {
        d[i * C] = x;
        d[i * C + 1] = y;
        d[i * C + 2] = 0.f;
    }
}

void MapPainter::clearDirection(Image* map)
{
    if (!map || map->isEmpty() || map->channelCount() < 3)
        return;
    const int C = map->channelCount();
    const int64_t n = int64_t(map->pixelCount());
    float* const d = map->data;
    for (int64_t i = 0; i < n; ++i) {
        d[i * C] = 0.f;
        d[i * C + 1] = 1.f;
        d[i * C + 2] = 0.f;
    }
}

namespace {

// Sums of an 11 x 11 window over the pixels (i + a, j + b) with 0 < i + a < W and
// 0 < j + b < H, per channel, taken from the map as it was before. The window is separable
// (the valid set is a rectangle), so rows are summed first, then columns.
void windowSums(const Image& map, int channels, std::vector<double>& sums, std::vector<int>& counts)
{
    const int W = int(map.width), H = int(map.height), C = map.channelCount();
    std::vector<double> rows(size_t(W) * H * channels, 0.0);
    std::vector<int> rowCounts(size_t(W), 0);
    for (int i = 0; i < W; ++i) {
        const int lo = std::max(1, i - 5), hi = std::min(W - 1, i + 5);
        rowCounts[size_t(i)] = std::max(0, hi - lo + 1);
    }
#pragma omp parallel for schedule(static)
    for (int j = 0; j < H; ++j) {
        const float* row = map.row(uint32_t(j));
        for (int i = 0; i < W; ++i) {
            const int lo = std::max(1, i - 5), hi = std::min(W - 1, i + 5);
            for (int c = 0; c < channels; ++c) {
                double s = 0.0;
                for (int x = lo; x <= hi; ++x)
                    s += row[size_t(x) * C + c];
                rows[(size_t(j) * W + i) * channels + c] = s;
            }
        }
    }
    sums.assign(size_t(W) * H * channels, 0.0);
    counts.assign(size_t(W) * H, 0);
#pragma omp parallel for schedule(static)
    for (int j = 0; j < H; ++j) {
        const int lo = std::max(1, j - 5), hi = std::min(H - 1, j + 5);
        const int rowCount = std::max(0, hi - lo + 1);
        for (int i = 0; i < W; ++i) {
            counts[size_t(j) * W + i] = rowCount * rowCounts[size_t(i)];
            for (int c = 0; c < channels; ++c) {
                double s = 0.0;
                for (int y = lo; y <= hi; ++y)
                    s += rows[(size_t(y) * W + i) * channels + c];
                sums[(size_t(j) * W + i) * channels + c] = s;
            }
        }
    }
}

} // namespace

void MapPainter::smoothDirection(Image* map)
{
    if (!map || map->isEmpty() || map->channelCount() < 3)
        return;
    std::vector<double> sums;
    std::vector<int> counts;
    windowSums(*map, 3, sums, counts);
    const int C = map->channelCount();
    const int64_t n = int64_t(map->pixelCount());
    float* const d = map->data;
#pragma omp parallel for schedule(static) if (n >= 65536)
    for (int64_t i = 0; i < n; ++i) {
        const double x = sums[size_t(i) * 3], y = sums[size_t(i) * 3 + 1], z = sums[size_t(i) * 3 + 2];
        const double len = std::sqrt(x * x + y * y + z * z);
        // Directions that cancel out (or a map of one row or column, which has no valid
        // neighbours) have no mean direction: the pixel keeps its own.
        if (!(len > 0.0) || !std::isfinite(len))
            continue;
        d[i * C] = float(x / len);
        d[i * C + 1] = float(y / len);
        d[i * C + 2] = float(z / len);
    }
}

void MapPainter::fillScale(Image* map, float value, float opacity)
{
    if (!map || map->isEmpty())
        return;
    const int C = map->channelCount();
    const int64_t n = int64_t(map->pixelCount());
    float* const d = map->data;
    for (int64_t i = 0; i < n; ++i)
        d[i * C] = (1.f - opacity) * d[i * C] + value * opacity;
}

void MapPainter::clearScale(Image* map)
{
    fillScale(map, 1.f, 1.f);
}

void MapPainter::smoothScale(Image* map)
{
    if (!map || map->isEmpty())
        return;
    std::vector<double> sums;
    std::vector<int> counts;
    windowSums(*map, 1, sums, counts);
    const int C = map->channelCount();
    const int64_t n = int64_t(map->pixelCount());
    float* const d = map->data;
    for (int64_t i = 0; i < n; ++i)
        if (counts[size_t(i)] > 0)
            d[i * C] = float(sums[size_t(i)] / double(counts[size_t(i)]));
}

void MapPainter::clearMask(Image* map, float value)
{
    if (!map || map->isEmpty())
        return;
    std::fill(map->data, map->data + map->sampleCount(), value);
}

std::vector<QRect> MapPainter::regionsOnMap(const QRect& region, int width, int height)
{
    std::vector<QRect> out;
    if (region.isEmpty() || width <= 0 || height <= 0)
        return out;
    // A region wider than the map covers every column once.
    const int x0 = region.width() >= width ? 0 : int(PixelKernels::wrapIndex(region.left(), uint32_t(width)));
    const int w = std::min(region.width(), width);
    const int y0 = region.height() >= height ? 0 : int(PixelKernels::wrapIndex(region.top(), uint32_t(height)));
    const int h = std::min(region.height(), height);
    const int xs[2][2] = { { x0, std::min(w, width - x0) }, { 0, w - std::min(w, width - x0) } };
    const int ys[2][2] = { { y0, std::min(h, height - y0) }, { 0, h - std::min(h, height - y0) } };
    for (const auto& yr : ys)
        for (const auto& xr : xs)
            if (xr[1] > 0 && yr[1] > 0)
                out.emplace_back(xr[0], yr[0], xr[1], yr[1]);
    return out;
}
