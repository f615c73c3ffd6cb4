// Levels, source features and output constraints of an optimisation pass.
#include "OptimiserPyramid.h"

#include "GuidanceMaps.h"
#include "GuidedResampling.h"
#include "OptimiserContext.h"

#include <algorithm>
#include <cstring>

namespace Weftor {

// Builds the pyramid that an optimisation pass works on. Level sizes and centre ranges come first,
// because the guided reach found there sets the margin of the source planes; source features,
// admissible centres and output constraints follow, with a look at cancellation in between.
// Features and changeable masks of a coarser level are derived from the level before it, while
// admissible masks are folded straight from full resolution. startLevel reads the masks and fixed
// features that build leaves behind, so build must have succeeded first.
OptimiserPyramid::OptimiserPyramid(OptimiserContext& context)
    : ctx(context)
{
}

bool OptimiserPyramid::build(GuidedResampling& resampling, const GuidanceMaps& maps)
{
    sizes(resampling, maps);
    if (ctx.cancelled())
        return false;
    sourcePyramid(resampling.reach() + 2);
    if (ctx.cancelled())
        return false;
    // Passes on only what the turned or scaled reach adds to the upright one: a reach of 5 with p
    // = 7 gives 5 - 3 = 2.
    admissibility(ctx.guided ? resampling.reach() - std::max(-ctx.lo, ctx.hi) : 0);
    outputConstraints();
    // Cancelling skips strips and leaves planes partly filled, so the levels may be used only when
    // this is true.
    return !ctx.cancelled();
}

// The source reach over every level decides the source margins; the transforms of all levels
// are therefore made first.
void OptimiserPyramid::sizes(GuidedResampling& resampling, const GuidanceMaps& maps)
{
    const TextureOptimiser::Inputs& in = ctx.in;
    const int p = ctx.p;
    const Image* out0 = in.output->layers[0];
    const int W = int(out0->width), H = int(out0->height);
    const int sw = in.sourceWidth, sh = in.sourceHeight;
    int count = 1;
    if (in.levels > 0) {
        count = in.levels;
    } else {
        // Down to a source of about 16 pixels: the coarsest level places the largest
        // structures, and measured quality keeps improving down to there.
        const int minSource = std::max(16, 2 * p + 2);
        // With p = 7 minSource is 16, so a 256 pixel source and a 512 pixel output get 5 levels:
        // 256 >> 4 is still 16, and 256 >> 5 is too small.
        while (count < 12 && std::min(sw, sh) >> count >= minSource && std::min(W, H) >> count >= 2 * p)
            ++count;
    }
    // Never below one pixel.
    while (count > 1 && (std::min(sw, sh) >> (count - 1) < 1 || std::min(W, H) >> (count - 1) < 1))
        --count;
    levels.resize(size_t(count));
    for (int l = 0; l < count; ++l) {
        OptimiserLevel& L = levels[size_t(l)];
        L.sw = std::max(1, sw >> l);
        L.sh = std::max(1, sh >> l);
        L.ow = W;
        L.oh = H;
        for (int k = 0; k < l; ++k) {
            // Output sizes round up where source sizes round down: 5 becomes 3 here but 2 above.
            // The odd last pixel thus keeps a coarse cell, as the x >> 1 lookups further down
            // require: pixel 4 goes to cell 2.
            L.ow = (L.ow + 1) / 2;
            L.oh = (L.oh + 1) / 2;
        }
        if (ctx.guided)
            resampling.assign(L, l, maps, W, H);
    }
    const int r = ctx.guided ? resampling.reach() : std::max(-ctx.lo, ctx.hi);
    for (OptimiserLevel& L : levels) {
        // Keep whole neighbourhoods inside the source when they fit; tiny sources wrap.
        if (L.sw > 2 * r) {
            // With L.sw = 16 and r = 3 the centres run from 3 to 12, and the window reads 0 .. 15.
            L.cx0 = r;
            L.cx1 = L.sw - 1 - r;
        } else {
            L.cx0 = 0;
            L.cx1 = L.sw - 1;
        }
        if (L.sh > 2 * r) {
            L.cy0 = r;
            L.cy1 = L.sh - 1 - r;
        } else {
            L.cy0 = 0;
            L.cy1 = L.sh - 1;
        }
    }
}

// All source channels at full resolution, then the feature pyramid.
void OptimiserPyramid::sourcePyramid(int margin)
{
    const LayeredImage& src = *ctx.in.source;
    const int sw = ctx.in.sourceWidth, sh = ctx.in.sourceHeight;
    const int DF = ctx.DF;
    A0.reset(sw, sh, margin, ctx.DA);
    ctx.parallelRows(sh, [&](int y0, int y1) {
        for (int i = 0; i < src.layerCount(); ++i) {
            const Image* layer = src.layers[size_t(i)];
            const int C = layer->channelCount();
            for (int y = y0; y < y1; ++y) {
                const float* row = layer->row(uint32_t(y));
                for (int x = 0; x < sw; ++x)
                    std::memcpy(A0.at(x, y) + ctx.layerOffset[size_t(i)], row + size_t(x) * size_t(C),
                        sizeof(float) * size_t(C));
            }
        }
    });
    // Wrapping waits until all strips are written, because a margin repeats pixels from the
    // opposite side, which another strip may have filled.
    A0.wrapMargins();

    OptimiserLevel& L0 = levels[0];
    L0.S.reset(sw, sh, margin, DF);
    ctx.parallelRows(sh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < sw; ++x) {
                const float* a = A0.at(x, y);
                float* f = L0.S.at(x, y);
                // Writes the matched channels only. Padding channels up to DF keep the value that
                // reset gave them, and the sums below read them too.
                for (size_t k = 0; k < ctx.featureFromA.size(); ++k)
                    f[k] = a[ctx.featureFromA[k]] * ctx.featureWeight[k];
            }
    });
    L0.S.wrapMargins();
    {
        // Mean squared deviation per pixel, summed over the feature channels.
        std::vector<double> mean(size_t(DF), 0.0), sq(size_t(DF), 0.0);
        // Summed on one thread in a fixed order, so the rounding, and with it the variance, does
        // not depend on the number of workers.
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                const float* f = L0.S.at(x, y);
                for (int k = 0; k < DF; ++k) {
                    mean[size_t(k)] += f[k];
                    sq[size_t(k)] += double(f[k]) * f[k];
                }
            }
        const double n = double(sw) * double(sh);
        // Mean square less squared mean, for each channel: values 0 and 1 in equal parts give 0.5
        // - 0.25 = 0.25. Rounding can push a flat channel slightly below zero, hence the clamp.
        double variance = 0;
        for (int k = 0; k < DF; ++k)
            variance += std::max(0.0, sq[size_t(k)] / n - (mean[size_t(k)] / n) * (mean[size_t(k)] / n));
        ctx.sourceVariance = std::max(variance, 1e-6);
    }
    // Levels must be made in order, since each one averages 2 x 2 blocks of the one before; only
    // the rows within a level run in parallel.
    for (size_t l = 1; l < levels.size(); ++l) {
        const FeaturePlane& F = levels[l - 1].S;
        OptimiserLevel& L = levels[l];
        L.S.reset(L.sw, L.sh, margin, DF);
        ctx.parallelRows(L.sh, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < L.sw; ++x) {
                    // Source widths are halved downwards, so 2x + 1 stays inside the finer plane:
                    // F.w = 5 gives L.sw = 2, x = 1 reads columns 2 and 3, and column 4 is left
                    // out.
                    const int x0 = std::min(2 * x, F.w - 1), x1 = std::min(2 * x + 1, F.w - 1);
                    const int yy0 = std::min(2 * y, F.h - 1), yy1 = std::min(2 * y + 1, F.h - 1);
                    const float *a = F.at(x0, yy0), *b = F.at(x1, yy0), *c = F.at(x0, yy1), *d = F.at(x1, yy1);
                    float* o = L.S.at(x, y);
                    for (int k = 0; k < DF; ++k)
                        o[k] = 0.25f * ((a[k] + b[k]) + (c[k] + d[k]));
                }
        });
        L.S.wrapMargins();
    }
}

namespace {

// The centres whose whole (2r + 1)^2 square of centres is admitted.
std::vector<uint8_t> erode(const std::vector<uint8_t>& a, int w, int h, int r)
{
    if (r <= 0)
        return a;
    // A pass along rows and then one along columns admits the same centres as testing the whole
    // square, with at most 10 reads instead of 25 for r = 2.
    std::vector<uint8_t> rows(a.size(), 0), out(a.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t all = 1;
            // Positions off the image count as not admitted, so a border of r centres is lost as
            // well: with r = 2, x = 1 fails at g = -2.
            for (int g = -r; g <= r && all; ++g)
                all = x + g >= 0 && x + g < w && a[size_t(y) * size_t(w) + size_t(x + g)];
            rows[size_t(y) * size_t(w) + size_t(x)] = all;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t all = 1;
            for (int g = -r; g <= r && all; ++g)
                all = y + g >= 0 && y + g < h && rows[size_t(y + g) * size_t(w) + size_t(x)];
            out[size_t(y) * size_t(w) + size_t(x)] = all;
        }
    return out;
}

} // namespace

void OptimiserPyramid::admissibility(int extraReach)
{
    // Leaves the masks empty, which stands for every centre in range.
    if (!ctx.in.admissible)
        return;
    const int W = ctx.in.sourceWidth, H = ctx.in.sourceHeight;
    // A turned or scaled neighbourhood reaches further than the upright one that the given
    // centres admit: keep only centres whose every centre within the extra reach is admitted,
    // so that every pixel the neighbourhood reads lies inside the mask.
    const std::vector<uint8_t> eroded = erode(*ctx.in.admissible, W, H, extraReach);
    // When erosion leaves nothing, the given mask is used after all, so that matches still have
    // somewhere to go; neighbourhoods may then read outside the mask. With no extra reach both
    // masks are the same.
    const std::vector<uint8_t>& A
        = std::find(eroded.begin(), eroded.end(), 1) != eroded.end() ? eroded : *ctx.in.admissible;
    for (size_t l = 0; l < levels.size(); ++l) {
        OptimiserLevel& L = levels[l];
        L.admissible.assign(size_t(L.sw) * size_t(L.sh), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (!A[size_t(y) * size_t(W) + size_t(x)])
                    continue;
                // Source pixel 13 falls into column 3 of level 2. The test below drops pixels
                // beyond the last whole block: a width of 13 has 3 columns at level 2, and x = 12
                // would land in column 3.
                const int X = x >> l, Y = y >> l;
                if (X < L.sw && Y < L.sh)
                    L.admissible[size_t(Y) * size_t(L.sw) + size_t(X)] = 1;
            }
        // The list takes only centres within the range, while the mask also keeps admitted ones
        // outside it.
        for (int y = L.cy0; y <= L.cy1; ++y)
            for (int x = L.cx0; x <= L.cx1; ++x)
                if (L.admissible[size_t(y) * size_t(L.sw) + size_t(x)])
                    L.admissibleList.push_back({ x, y });
        if (L.admissibleList.empty()) {
            // The centre range excludes every admitted centre (neighbourhoods turned or scaled
            // beyond them): admit them regardless of the range.
            for (int y = 0; y < L.sh; ++y)
                for (int x = 0; x < L.sw; ++x)
                    if (L.admissible[size_t(y) * size_t(L.sw) + size_t(x)])
                        L.admissibleList.push_back({ x, y });
            // The range has to widen together with the list, or the centres just listed would lie
            // outside it.
            L.cx0 = 0;
            L.cx1 = L.sw - 1;
            L.cy0 = 0;
            L.cy1 = L.sh - 1;
        }
    }
}

// The band is two patches or a sixteenth of the shorter side, whichever is larger, but at most a
// quarter of that side, so that opposite bands cannot meet on larger outputs. With a patch of 7, a
// side of 512 gives max(14, 32) = 32, and a side of 40 gives 14 cut to 10. Sides below 4 still get
// 1.
int OptimiserPyramid::seamBand(int patchSize, int w, int h)
{
    const int side = std::min(w, h);
    const int band = std::max(2 * patchSize, side / 16);
    return std::max(1, std::min(band, side / 4));
}

void OptimiserPyramid::outputConstraints()
{
    const TextureOptimiser::Inputs& in = ctx.in;
    const Image* out0 = in.output->layers[0];
    const int W = int(out0->width), H = int(out0->height);
    const int DF = ctx.DF;
    // When none of these holds, fixedAt stays empty, so whatever reads it must test this flag
    // first, as startLevel does.
    needFixed = in.outputMask || in.seamsOnly || in.startFilled;
    const size_t count = levels.size();
    changeableAt.resize(count);
    std::vector<uint8_t>& c0 = changeableAt[0];
    c0.assign(size_t(W) * size_t(H), 1);
    const int band = in.seamsOnly ? seamBand(ctx.p, W, H) : 0;
    ctx.parallelRows(H, [&](int y0, int y1) {
        // Each strip has its own sample buffer, since strips may run at the same time.
        Pixel value(PixelFormat::Grey);
        if (in.outputMask)
            value = Pixel(in.outputMask->format);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < W; ++x) {
                bool ok = true;
                if (in.seamsOnly)
                    ok = x < band || x >= W - band || y < band || y >= H - band;
                // The mask can only narrow the seam bands; a pixel outside them stays fixed
                // without being sampled.
                if (ok && in.outputMask) {
                    const Image* m = in.outputMask;
                    // The position is scaled to the mask's own size, so the two may differ: x = 50
                    // of 100 samples a mask 256 wide at 128.
                    m->sample(float(x) / float(W) * float(m->width), float(y) / float(H) * float(m->height), 1, value);
                    ok = value[0] > 0.5f;
                }
                c0[size_t(y) * size_t(W) + size_t(x)] = ok ? 1 : 0;
            }
    });
    for (size_t l = 1; l < count; ++l) {
        const OptimiserLevel& F = levels[l - 1];
        const OptimiserLevel& L = levels[l];
        const std::vector<uint8_t>& f = changeableAt[l - 1];
        std::vector<uint8_t>& c = changeableAt[l];
        c.assign(size_t(L.ow) * size_t(L.oh), 0);
        // One changeable fine pixel is enough to mark its coarse pixel, so even a single-pixel
        // region survives to the coarsest level. Several fine pixels write the same entry, and
        // this loop stays on one thread.
        for (int y = 0; y < F.oh; ++y)
            for (int x = 0; x < F.ow; ++x)
                if (f[size_t(y) * size_t(F.ow) + size_t(x)])
                    c[size_t(y >> 1) * size_t(L.ow) + size_t(x >> 1)] = 1;
    }
    if (!needFixed)
        return;

    // Features of what the output holds, averaged down the pyramid.
    fixedAt.resize(count);
    std::vector<float>& t0 = fixedAt[0];
    t0.assign(size_t(W) * size_t(H) * size_t(DF), 0.f);
    const LayeredImage& out = *in.output;
    ctx.parallelRows(H, [&](int y0, int y1) {
        std::vector<float> all(static_cast<size_t>(ctx.DA), 0.f);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < W; ++x) {
                // Offsets come from the source's layers, so the output must hold the same layers
                // in the same order with the same channel counts, all at the size of layer 0.
                for (int i = 0; i < out.layerCount(); ++i) {
                    const Image* layer = out.layers[size_t(i)];
                    const int C = layer->channelCount();
                    std::memcpy(all.data() + ctx.layerOffset[size_t(i)],
                        layer->row(uint32_t(y)) + size_t(x) * size_t(C), sizeof(float) * size_t(C));
                }
                float* f = t0.data() + (size_t(y) * size_t(W) + size_t(x)) * size_t(DF);
                for (size_t k = 0; k < ctx.featureFromA.size(); ++k)
                    f[k] = all[size_t(ctx.featureFromA[k])] * ctx.featureWeight[k];
            }
    });
    for (size_t l = 1; l < count; ++l) {
        const OptimiserLevel& F = levels[l - 1];
        const OptimiserLevel& L = levels[l];
        const std::vector<float>& f = fixedAt[l - 1];
        std::vector<float>& t = fixedAt[l];
        t.assign(size_t(L.ow) * size_t(L.oh) * size_t(DF), 0.f);
        // Counts the fine pixels in each coarse one, because odd sizes leave incomplete blocks:
        // usually 4, but 2 along an odd edge and 1 in an odd corner. Sizes rounded up give every
        // cell at least one, so the division below never meets zero.
        std::vector<float> n(size_t(L.ow) * size_t(L.oh), 0.f);
        for (int y = 0; y < F.oh; ++y)
            for (int x = 0; x < F.ow; ++x) {
                const size_t ci = size_t(y >> 1) * size_t(L.ow) + size_t(x >> 1);
                const float* v = f.data() + (size_t(y) * size_t(F.ow) + size_t(x)) * size_t(DF);
                float* o = t.data() + ci * size_t(DF);
                for (int k = 0; k < DF; ++k)
                    o[k] += v[k];
                n[ci] += 1.f;
            }
        for (size_t i = 0; i < n.size(); ++i)
            for (int k = 0; k < DF; ++k)
                t[i * size_t(DF) + size_t(k)] /= n[i];
    }
}

// A neighbourhood is active when it covers a changeable pixel (the output wraps).
void OptimiserPyramid::activate(OptimiserLevel& L, int l)
{
    const std::vector<uint8_t>& c = changeableAt[size_t(l)];
    const int w = L.ow, h = L.oh;
    // First marks pixels with a changeable one in their horizontal span, then gathers those marks
    // vertically, which covers the whole square neighbourhood.
    std::vector<uint8_t> rows(c.size(), 0);
    // The neighbourhood of q covers q + lo .. q + hi.
    ctx.parallelRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t any = 0;
                // With w = 100 and p = 7, x = 98 looks at 95 .. 101, where 100 and 101 wrap to
                // columns 0 and 1.
                for (int g = ctx.lo; g <= ctx.hi && !any; ++g)
                    any = c[size_t(y) * size_t(w) + size_t(wrapInt(x + g, w))];
                rows[size_t(y) * size_t(w) + size_t(x)] = any;
            }
    });
    L.active.assign(c.size(), 0);
    // Reads marks from rows of other strips, so the first pass must have finished completely.
    ctx.parallelRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t any = 0;
                for (int g = ctx.lo; g <= ctx.hi && !any; ++g)
                    any = rows[size_t(wrapInt(y + g, h)) * size_t(w) + size_t(x)];
                L.active[size_t(y) * size_t(w) + size_t(x)] = any;
            }
    });
}

void OptimiserPyramid::startLevel(int l, int outputMargin)
{
    OptimiserLevel& L = levels[size_t(l)];
    L.O.reset(L.ow, L.oh, outputMargin, ctx.DF);
    activate(L, l);
    const size_t n = size_t(L.ow) * size_t(L.oh);
    // Gives all output pixels equal weight until a sweep stores distances here.
    L.weight.assign(n, 1.f);
    // Copies changeable pixels as well as fixed ones, so both start from the output's averaged
    // content. Only the interior is written; the margins of O are not wrapped here.
    if (needFixed) {
        const std::vector<float>& t = fixedAt[size_t(l)];
        for (int y = 0; y < L.oh; ++y)
            for (int x = 0; x < L.ow; ++x)
                std::memcpy(L.O.at(x, y), t.data() + (size_t(y) * size_t(L.ow) + size_t(x)) * size_t(ctx.DF),
                    sizeof(float) * size_t(ctx.DF));
    }
}

} // namespace Weftor
