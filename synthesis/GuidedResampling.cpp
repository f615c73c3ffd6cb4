// Quantised direction and scale transforms of the optimiser's neighbourhoods.
#include "GuidedResampling.h"

#include "GuidanceMaps.h"
#include "OptimiserContext.h"
#include "PatchKernels.h"

#include <algorithm>
#include <cmath>

namespace Weftor {

// Reduces the guidance at each output pixel to an angle bin and a magnitude bin, and keeps one
// precomputed transform per bin pair in use. assign builds transforms on first need and stores
// their indices in the level; prepareNeighbourhood looks them up there to sample the output
// upright. Without guidance a single identity transform is made at once. Indices stay valid across
// levels because transforms are only appended.
GuidedResampling::GuidedResampling(const OptimiserContext& context)
    : ctx(context)
{
    binToTransform.assign(size_t(kAngleBins) * kMagnitudeBins, -1);
    if (!ctx.guided)
        transforms.push_back(make(0, kMagnitudeZero));
}

Transform GuidedResampling::make(int angleBin, int magnitudeBin) const
{
    Transform t;
    const double a = double(angleBin) * 2.0 * M_PI / kAngleBins;
    t.cosA = float(std::cos(a));
    t.sinA = float(std::sin(a));
    if (angleBin == 0) {
        t.cosA = 1.f;
        t.sinA = 0.f;
    }
    // Eight magnitude bins make a factor of two: one bin above kMagnitudeZero gives about 1.09,
    // eight give 2.
    t.k = float(std::exp2(double(magnitudeBin - kMagnitudeZero) / 8.0));
    for (int gy = ctx.lo; gy <= ctx.hi; ++gy)
        for (int gx = ctx.lo; gx <= ctx.hi; ++gx) {
            // Rotates and scales the grid offset: a quarter turn with k = 2 takes (1, 0) to (0,
            // 2).
            const float X = t.k * (t.cosA * float(gx) - t.sinA * float(gy));
            const float Y = t.k * (t.sinA * float(gx) + t.cosA * float(gy));
            Transform::Tap tap;
            tap.ix = int(std::floor(X));
            tap.iy = int(std::floor(Y));
            tap.fx = X - float(tap.ix);
            tap.fy = Y - float(tap.iy);
            tap.nx = int(std::lround(X));
            tap.ny = int(std::lround(Y));
            t.taps.push_back(tap);
            // The extra 1 covers the neighbour at ix + 1 or iy + 1 that bilinear sampling also
            // reads.
            t.reach = std::max({ t.reach, std::abs(tap.ix) + 1, std::abs(tap.iy) + 1 });
            // The exact inverse, with the rotation transposed and the scale divided out: the same
            // quarter turn takes (0, 2) back to (1, 0). Both lists share the grid order, so one
            // index means the same offset in each.
            const float IX = (t.cosA * float(gx) + t.sinA * float(gy)) / t.k;
            const float IY = (-t.sinA * float(gx) + t.cosA * float(gy)) / t.k;
            Transform::Tap inv;
            inv.ix = int(std::floor(IX));
            inv.iy = int(std::floor(IY));
            inv.fx = IX - float(inv.ix);
            inv.fy = IY - float(inv.iy);
            inv.nx = int(std::lround(IX));
            inv.ny = int(std::lround(IY));
            t.inverse.push_back(inv);
            t.inverseReach = std::max({ t.inverseReach, std::abs(inv.ix) + 1, std::abs(inv.iy) + 1 });
        }
    for (int axis = 0; axis < 2; ++axis) {
        const float gx = axis == 0 ? 1.f : 0.f, gy = axis == 0 ? 0.f : 1.f;
        for (int k = 1; k <= 3; ++k) {
            // Each multiple is rounded by itself so that errors do not add up: at scale 1.19 the
            // steps are 1, 2 and 4, where tripling the first would give 3.
            t.step[k - 1][axis][0] = int(std::lround(float(k) * t.k * (t.cosA * gx - t.sinA * gy)));
            t.step[k - 1][axis][1] = int(std::lround(float(k) * t.k * (t.sinA * gx + t.cosA * gy)));
        }
    }
    return t;
}

int GuidedResampling::binAt(const GuidanceMaps& maps, int x, int y) const
{
    const GuidanceMaps::Guide g = maps.at(x, y);
    float ux = g.ux, uy = g.uy;
    // The direction's length counts too: a vector of length 2 doubles the magnification from the
    // scale map.
    float mag = std::sqrt(ux * ux + uy * uy) * g.s;
    if (!std::isfinite(mag) || mag <= 0.f)
        mag = 1.f;
    if (!std::isfinite(ux) || !std::isfinite(uy)) {
        ux = 0.f;
        uy = 1.f;
    }
    // The swapped arguments make (0, 1) angle 0, which is bin 0. Negative angles wrap, so minus a
    // quarter turn lands three quarters of the way through the bins.
    const double angle = std::atan2(double(ux), double(uy));
    const int a = wrapInt(int(std::lround(angle / (2.0 * M_PI) * kAngleBins)), kAngleBins);
    const int k = std::clamp(int(std::lround(std::log2(double(mag)) * 8.0)) + kMagnitudeZero, 0, kMagnitudeBins - 1);
    // assign takes this index apart again with / and % by kMagnitudeBins, so both must change
    // together.
    return a * kMagnitudeBins + k;
}

void GuidedResampling::assign(OptimiserLevel& L, int l, const GuidanceMaps& maps, int W, int H)
{
    std::vector<int> bins(size_t(L.ow) * size_t(L.oh));
    // Only the bins are computed in parallel, each row writing its own entries. The loop after it
    // is serial because it appends to the shared transform list.
    ctx.parallelRows(L.oh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < L.ow; ++x) {
                // Takes the full-resolution pixel at the middle of the level's cell: x = 3 at
                // level 2 reads 12 + 2 = 14. The clamp keeps a cell that overhangs the edge inside
                // the output.
                const int fx = std::min(W - 1, (x << l) + ((1 << l) >> 1));
                const int fy = std::min(H - 1, (y << l) + ((1 << l) >> 1));
                bins[size_t(y) * size_t(L.ow) + size_t(x)] = binAt(maps, fx, fy);
            }
    });
    L.xform.resize(bins.size());
    for (size_t i = 0; i < bins.size(); ++i) {
        int16_t& t = binToTransform[size_t(bins[i])];
        if (t < 0) {
            t = int16_t(transforms.size());
            transforms.push_back(make(bins[i] / kMagnitudeBins, bins[i] % kMagnitudeBins));
        }
        L.xform[i] = uint16_t(t);
    }
}

// Covers just the transforms built so far, so ask after assign has run for the levels concerned;
// the same holds for outputReach.
int GuidedResampling::reach() const
{
    int r = 0;
    for (const Transform& t : transforms)
        r = std::max(r, t.reach);
    return r;
}

int GuidedResampling::outputReach() const
{
    int r = 0;
    for (const Transform& t : transforms)
        r = std::max(r, t.inverseReach);
    return r;
}

void GuidedResampling::prepareNeighbourhood(const OptimiserLevel& L, int x, int y, float* nb) const
{
    const Transform& t = transforms[L.xform[size_t(y) * size_t(L.ow) + size_t(x)]];
    const int DF = ctx.DF;
    const float* base = L.O.at(x, y);
    for (size_t tap = 0; tap < t.inverse.size(); ++tap) {
        const Transform::Tap& tp = t.inverse[tap];
        float* v = nb + tap * size_t(DF);
        // Reads are not wrapped here, so the margin of L.O must be at least outputReach() and
        // already filled.
        bilinear(
            base + ptrdiff_t(tp.iy) * ptrdiff_t(L.O.stride) + ptrdiff_t(tp.ix) * DF, L.O.stride, DF, tp.fx, tp.fy, v);
        // Moving the samples does not turn the vectors stored in them, so each pair d, d + 1 is
        // rotated by the forward angle as well.
        for (int d : ctx.normalDimsF) {
            const float X = v[d], Y = v[d + 1];
            v[d] = X * t.cosA - Y * t.sinA;
            v[d + 1] = X * t.sinA + Y * t.cosA;
        }
    }
}

} // namespace Weftor
