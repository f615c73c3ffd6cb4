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

// Strokes with at least this many pixel visits split the map's rows over threads.
constexpr int64_t kParallelVisits = 200000;

struct StampAt {
    int cx = 0, cy = 0;
    float value[4] = { 0.f, 0.f, 0.f, 0.f };
};

// Applies the stamps in their order with the blend pixel = value + (pixel - value) * f
// (re-normalised for directions). Each thread owns whole map rows and applies every stamp to
// them in stroke order, so a pixel sees exactly the sequence of blends the stroke defines even
// when rows wrap around or stamps are larger than the map.
template <PixelFormat F>
void stampAll(
    Image* map, const std::vector<StampAt>& stamps, int radius, float hardness, float opacity, bool edgeRepeat)
{
    constexpr int C = PixelKernels::kChannels<F>;
    const int W = int(map->width), H = int(map->height);
    float* const data = map->data;
    const int64_t visits = int64_t(stamps.size()) * (2 * int64_t(radius) + 1) * (2 * int64_t(radius) + 1);
#pragma omp parallel for schedule(dynamic, 16) if (visits >= kParallelVisits)
    for (int wy = 0; wy < H; ++wy) {
        if (!edgeRepeat && wy == 0)
            continue; // row 0 stays untouched without edge repeat
        float* row = data + size_t(wy) * size_t(W) * C;
        for (const StampAt& s : stamps) {
            const int lo = s.cy - radius, hi = s.cy + radius;
            // The stamp's rows that land on this map row: only y = wy without edge repeat,
            // every y = wy (mod H) inside the stamp with it.
            int y = edgeRepeat ? lo + int(PixelKernels::wrapIndex(wy - lo, uint32_t(H))) : wy;
            for (; y >= lo && y <= hi; y += H) {
                const float dy = float(y - s.cy);
                // Only the columns the disc can reach on this row are visited; the distance
                // test below still decides each pixel exactly.
                const int span = int(std::sqrt(std::max(0.f, float(radius) * float(radius) - dy * dy))) + 1;
                const int xa = s.cx - std::min(radius, span), xb = s.cx + std::min(radius, span);
                for (int x = xa; x <= xb; ++x) {
                    if (!edgeRepeat && !(x > 0 && x < W))
                        continue; // column 0 and columns outside the map likewise
                    const float dx = float(x - s.cx);
                    const float dist = std::sqrt(dx * dx + dy * dy) / float(radius);
                    const float f = (1.f - hardness) * dist + (1.f - opacity);
                    if (!(dist < 1.f && f < 1.f))
                        continue;
                    float* p = row + size_t(PixelKernels::wrapIndex(x, uint32_t(W))) * C;
                    PixelKernels::lerp<F>(s.value, p, f, p);
                }
                if (!edgeRepeat)
                    break;
            }
        }
    }
}

bool paintStamps(
    Image* map, const std::vector<StampAt>& stamps, int radius, float hardness, float opacity, bool edgeRepeat)
{
    if (!map || map->isEmpty() || radius <= 0 || !(opacity > 0.f) || stamps.empty())
        return false;
    switch (map->format) {
    case PixelFormat::Normal:
        stampAll<PixelFormat::Normal>(map, stamps, radius, hardness, opacity, edgeRepeat);
        return true;
    case PixelFormat::Grey:
        stampAll<PixelFormat::Grey>(map, stamps, radius, hardness, opacity, edgeRepeat);
        return true;
    case PixelFormat::RGB:
        stampAll<PixelFormat::RGB>(map, stamps, radius, hardness, opacity, edgeRepeat);
        return true;
    case PixelFormat::RGBA:
        stampAll<PixelFormat::RGBA>(map, stamps, radius, hardness, opacity, edgeRepeat);
        return true;
    default:
        return false;
    }
}

QRect stampBox(const Image* map, int cx, int cy, int radius, bool edgeRepeat)
{
    QRect box(cx - radius, cy - radius, 2 * radius + 1, 2 * radius + 1);
    if (!edgeRepeat)
        box &= QRect(0, 0, int(map->width), int(map->height));
    return box;
}

} // namespace

QRect MapPainter::stamp(
    Image* map, int cx, int cy, int radius, float hardness, float opacity, bool edgeRepeat, const float* value)
{
    if (!map || map->isEmpty())
        return QRect();
    StampAt s;
    s.cx = cx;
    s.cy = cy;
    std::copy(value, value + map->channelCount(), s.value);
    if (!paintStamps(map, { s }, radius, hardness, opacity, edgeRepeat))
        return QRect();
    return stampBox(map, cx, cy, radius, edgeRepeat);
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
    if (plan.stamps.empty())
        return QRect();
    const bool direction = map->format == PixelFormat::Normal;
    std::vector<StampAt> stamps;
    stamps.reserve(plan.stamps.size());
    QRect box;
    for (const StrokeArc::Stamp& s : plan.stamps) {
        StampAt at;
        stampCentre(map, s, at.cx, at.cy);
        std::fill(at.value, at.value + 4, brush.value);
        if (direction) {
            at.value[0] = s.dx;
            at.value[1] = s.dy;
            at.value[2] = 0.f;
        }
        stamps.push_back(at);
        box |= stampBox(map, at.cx, at.cy, plan.radius, brush.edgeRepeat);
    }
    if (!paintStamps(map, stamps, plan.radius, brush.hardness, brush.opacity, brush.edgeRepeat))
        return QRect();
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
