// Brush stamps, fills, clears and smoothing of the guidance maps.
#include "MapPainter.h"

#include "BrushSettings.h"
#include "Image.h"
#include "PixelKernels.h"
#include "StrokeArc.h"

#include <algorithm>
#include <cmath>
#include <memory>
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
            auto visit = [&](int x, int y) {
                if (!edgeRepeat && !(x > 0 && x < W))
                    return; // column 0 and columns outside the map likewise
                const float dx = float(x - s.cx), dy = float(y - s.cy);
                const float dist = std::sqrt(dx * dx + dy * dy) / float(radius);
                const float f = (1.f - hardness) * dist + (1.f - opacity);
                if (!(dist < 1.f && f < 1.f))
                    return;
                float* p = row + size_t(PixelKernels::wrapIndex(x, uint32_t(W))) * C;
                PixelKernels::lerp<F>(s.value, p, f, p);
            };
            const int lo = s.cy - radius, hi = s.cy + radius;
            // The stamp's rows that land on this map row: only y = wy without edge repeat,
            // every y = wy (mod H) inside the stamp with it.
            const int y = edgeRepeat ? lo + int(PixelKernels::wrapIndex(wy - lo, uint32_t(H))) : wy;
            if (y < lo || y > hi)
                continue;
            if (!edgeRepeat || y + H > hi) {
                // One stamp row on this map row (every stamp shorter than the map): only the
                // columns the disc can reach are visited; the distance test decides each pixel.
                const float dy = float(y - s.cy);
                const int span = int(std::sqrt(std::max(0.f, float(radius) * float(radius) - dy * dy))) + 1;
                for (int x = s.cx - std::min(radius, span); x <= s.cx + std::min(radius, span); ++x)
                    visit(x, y);
            } else {
                // A stamp taller than the map covers this row several times: columns outer and
                // rows inner, the order in which the brush defines its visits, so that a pixel
                // reached through both wraps is blended in that order.
                for (int x = s.cx - radius; x <= s.cx + radius; ++x)
                    for (int yy = y; yy <= hi; yy += H)
                        visit(x, yy);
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

// The 11 x 11 window smoothing of both maps. Pixel (i, j) takes the sums, per channel, over the
// pixels (i + a, j + b), a and b in -5..5, with 0 < i + a < W and 0 < j + b < H, all read from
// the map as it was before. The valid set is a rectangle, so rows are summed first (a running
// sum), then columns. Blocks of output rows run in parallel; each reads a copy of the map and
// keeps only the row sums its block needs, so memory stays at one copy of the map.
template <int N, typename Finish> void smoothWindow(Image* map, Finish finish)
{
    const int W = int(map->width), H = int(map->height), C = map->channelCount();
    std::unique_ptr<Image> before(map->clone());
    if (!before || before->isEmpty())
        return; // no memory for the copy: the map stays as it is
    constexpr int kBlock = 32;
    const int blocks = (H + kBlock - 1) / kBlock;
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < blocks; ++b) {
        const int j0 = b * kBlock, j1 = std::min(H, j0 + kBlock);
        // Valid rows are 1 .. H - 1; this block reads those within 5 of its own.
        const int r0 = std::max(1, j0 - 5), r1 = std::min(H - 1, j1 - 1 + 5);
        const int rowCount = std::max(0, r1 - r0 + 1);
        std::vector<double> rows(size_t(rowCount) * W * N, 0.0);
        for (int y = r0; y <= r1; ++y) {
            const float* src = before->row(uint32_t(y));
            double* out = rows.data() + size_t(y - r0) * W * N;
            double run[N] = {};
            // Window of column i: max(1, i - 5) .. min(W - 1, i + 5).
            for (int x = 1; x <= std::min(W - 1, 5); ++x)
                for (int c = 0; c < N; ++c)
                    run[c] += src[size_t(x) * C + c];
            for (int i = 0; i < W; ++i) {
                for (int c = 0; c < N; ++c)
                    out[size_t(i) * N + c] = run[c];
                const int leaving = i - 5, entering = i + 6;
                if (leaving >= 1)
                    for (int c = 0; c < N; ++c)
                        run[c] -= src[size_t(leaving) * C + c];
                if (entering <= W - 1)
                    for (int c = 0; c < N; ++c)
                        run[c] += src[size_t(entering) * C + c];
            }
        }
        for (int j = j0; j < j1; ++j) {
            const int lo = std::max(1, j - 5), hi = std::min(H - 1, j + 5);
            const int validRows = std::max(0, hi - lo + 1);
            float* dst = map->row(uint32_t(j));
            for (int i = 0; i < W; ++i) {
                double sum[N] = {};
                for (int y = lo; y <= hi; ++y)
                    for (int c = 0; c < N; ++c)
                        sum[c] += rows[(size_t(y - r0) * W + i) * N + c];
                const int validColumns = std::max(0, std::min(W - 1, i + 5) - std::max(1, i - 5) + 1);
                finish(dst + size_t(i) * C, sum, validRows * validColumns);
            }
        }
    }
}

} // namespace

void MapPainter::smoothDirection(Image* map)
{
    if (!map || map->isEmpty() || map->channelCount() < 3)
        return;
    smoothWindow<3>(map, [](float* p, const double* sum, int) {
        const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        // Directions that cancel out (or a map of one row or column, which has no valid
        // neighbours) have no mean direction: the pixel keeps its own.
        if (!(len > 0.0) || !std::isfinite(len))
            return;
        p[0] = float(sum[0] / len);
        p[1] = float(sum[1] / len);
        p[2] = float(sum[2] / len);
    });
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
    smoothWindow<1>(map, [](float* p, const double* sum, int count) {
        if (count > 0)
            p[0] = float(sum[0] / double(count));
    });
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
