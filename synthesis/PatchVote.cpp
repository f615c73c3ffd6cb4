// Weighted votes of matched neighbourhoods.
#include "PatchVote.h"

#include "GuidedResampling.h"
#include "LayeredImage.h"
#include "OptimiserContext.h"
#include "PatchKernels.h"
#include "PixelKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Weftor {

namespace {

// Both chosen from measured patch energy: an absolute eps would make every vote of a faint
// texture count alike and blur it.
constexpr double kWeightEpsilon = 1e-3;
constexpr float kWeightExponent = -1.f;

// The averaged unguided vote of one pixel: acc[0..D) = sum of w * src at the match plus the offset, over
// the p x p covering neighbourhoods; returns the weight sum. Generic code, inlined into the
// per-processor loops below so that the compiler vectorises it for each.
template <int FixedD>
__attribute__((always_inline)) inline float unguidedPixel(
    const OptimiserLevel& L, const FeaturePlane& src, int lo, int hi, int x, int y, int runtimeD, float* __restrict acc)
{
    const int D = FixedD > 0 ? FixedD : runtimeD;
    for (int k = 0; k < D; ++k)
        acc[k] = 0.f;
    float wsum = 0.f;
    // The neighbourhood centred at q - g covers this pixel at its offset g.
    for (int gy = lo; gy <= hi; ++gy) {
        const int qy = wrapInt(y - gy, L.oh);
        const size_t row = size_t(qy) * size_t(L.ow);
        for (int gx = lo; gx <= hi; ++gx) {
            const size_t q = row + size_t(wrapInt(x - gx, L.ow));
            const Centre c = L.nnf[q];
            const float w = L.weight[q];
            const float* __restrict v = src.at(c.x + gx, c.y + gy);
            for (int k = 0; k < D; ++k)
                acc[k] += w * v[k];
            wsum += w;
        }
    }
    return wsum;
}

template <int FixedD>
__attribute__((always_inline)) inline void unguidedRows(const OptimiserLevel& L, const FeaturePlane& src, int lo,
    int hi, const std::vector<uint8_t>& changeable, int y0, int y1, float* acc,
    const std::function<void(int, int, const float*)>& write)
{
    const int D = FixedD > 0 ? FixedD : src.D;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < L.ow; ++x) {
            if (!changeable[size_t(y) * size_t(L.ow) + size_t(x)])
                continue;
            const float wsum = unguidedPixel<FixedD>(L, src, lo, hi, x, y, D, acc);
            const float inv = wsum > 0.f ? 1.f / wsum : 0.f;
            for (int k = 0; k < D; ++k)
                acc[k] *= inv;
            write(x, y, acc);
        }
}

#define MORVIA_UNGUIDED_ROWS(name, attributes)                                                                         \
    attributes void name(const OptimiserLevel& L, const FeaturePlane& src, int lo, int hi,                             \
        const std::vector<uint8_t>& changeable, int y0, int y1, float* acc,                                            \
        const std::function<void(int, int, const float*)>& write)                                                      \
    {                                                                                                                  \
        switch (src.D) {                                                                                               \
        case 4:                                                                                                        \
            return unguidedRows<4>(L, src, lo, hi, changeable, y0, y1, acc, write);                                    \
        case 8:                                                                                                        \
            return unguidedRows<8>(L, src, lo, hi, changeable, y0, y1, acc, write);                                    \
        case 12:                                                                                                       \
            return unguidedRows<12>(L, src, lo, hi, changeable, y0, y1, acc, write);                                   \
        case 16:                                                                                                       \
            return unguidedRows<16>(L, src, lo, hi, changeable, y0, y1, acc, write);                                   \
        default:                                                                                                       \
            return unguidedRows<0>(L, src, lo, hi, changeable, y0, y1, acc, write);                                    \
        }                                                                                                              \
    }

MORVIA_UNGUIDED_ROWS(unguidedRowsDefault, )
#if defined(__x86_64__) && defined(__GNUC__)
MORVIA_UNGUIDED_ROWS(unguidedRowsAvx2, __attribute__((target("avx2"))))
#define MORVIA_HAVE_AVX2_VOTE 1
#endif
#undef MORVIA_UNGUIDED_ROWS

} // namespace

PatchVote::PatchVote(const OptimiserContext& context, const GuidedResampling& guided)
    : ctx(context)
    , resampling(guided)
{
}

void PatchVote::weights(OptimiserLevel& L) const
{
    const float area = float(ctx.p * ctx.p);
    const float epsilon = float(kWeightEpsilon * ctx.sourceVariance);
    ctx.parallelRows(L.oh, [&](int y0, int y1) {
        for (size_t i = size_t(y0) * size_t(L.ow); i < size_t(y1) * size_t(L.ow); ++i)
            // A neighbourhood that covers no changeable pixel is not matched: it counts as exact.
            L.weight[i] = std::pow((L.active[i] ? L.weight[i] / area : 0.f) + epsilon, kWeightExponent);
    });
}

// Turned or scaled fields step by fractions of a pixel, which whole-pixel matches can only round:
// each match gets the sub-pixel offset that its coherent neighbours imply (their match less the
// step to them), so that the averaged samples line up instead of smearing.
void PatchVote::refineCentres(const OptimiserLevel& L)
{
    subpixel.assign(size_t(L.ow) * size_t(L.oh) * 2, 0.f);
    ctx.parallelRows(L.oh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < L.ow; ++x) {
                const size_t q = size_t(y) * size_t(L.ow) + size_t(x);
                const Transform& t = resampling.of(L, q);
                const Centre c = L.nnf[q];
                float sx = 0.f, sy = 0.f, n = 1.f;
                const int dx[4] = { 1, -1, 0, 0 }, dy[4] = { 0, 0, 1, -1 };
                for (int k = 0; k < 4; ++k) {
                    const Centre m
                        = L.nnf[size_t(wrapInt(y + dy[k], L.oh)) * size_t(L.ow) + size_t(wrapInt(x + dx[k], L.ow))];
                    const float gx = float(dx[k]), gy = float(dy[k]);
                    const float px = float(m.x - c.x) - t.k * (t.cosA * gx - t.sinA * gy);
                    const float py = float(m.y - c.y) - t.k * (t.sinA * gx + t.cosA * gy);
                    if (std::fabs(px) < 1.f && std::fabs(py) < 1.f) {
                        sx += px;
                        sy += py;
                        n += 1.f;
                    }
                }
                subpixel[2 * q] = std::clamp(sx / n, -0.5f, 0.5f);
                subpixel[2 * q + 1] = std::clamp(sy / n, -0.5f, 0.5f);
            }
    });
}

void PatchVote::rows(const OptimiserLevel& L, const FeaturePlane& src, const std::vector<int>& normalDims,
    const std::vector<uint8_t>& changeable, bool average, int y0, int y1, const Write& write) const
{
    const int D = src.D, p = ctx.p, lo = ctx.lo, hi = ctx.hi;
    std::vector<float> acc(static_cast<size_t>(D));
    if (average) {
#if defined(MORVIA_HAVE_AVX2_VOTE)
        if (ctx.avx2)
            return unguidedRowsAvx2(L, src, lo, hi, changeable, y0, y1, acc.data(), write);
#endif
        return unguidedRowsDefault(L, src, lo, hi, changeable, y0, y1, acc.data(), write);
    }
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < L.ow; ++x) {
            if (!changeable[size_t(y) * size_t(L.ow) + size_t(x)])
                continue;
            // The covering neighbourhood with the largest weight (the first of equal ones).
            float best = -1.f;
            size_t bq = 0;
            int bx = 0, by = 0;
            for (int gy = lo; gy <= hi; ++gy) {
                const size_t row = size_t(wrapInt(y - gy, L.oh)) * size_t(L.ow);
                for (int gx = lo; gx <= hi; ++gx) {
                    const size_t q = row + size_t(wrapInt(x - gx, L.ow));
                    if (L.weight[q] > best) {
                        best = L.weight[q];
                        bq = q;
                        bx = gx;
                        by = gy;
                    }
                }
            }
            const Centre c = L.nnf[bq];
            if (!ctx.guided) {
                write(x, y, src.at(c.x + bx, c.y + by));
                continue;
            }
            // The nearest source pixel at the match's exact offset: a bilinear sample would blur
            // what every later match is compared with.
            const Transform& t = resampling.of(L, bq);
            const Transform::Tap& tp = t.taps[size_t((by - lo) * p + (bx - lo))];
            const int ix = int(std::lround(float(tp.ix) + tp.fx + subpixel[2 * bq]));
            const int iy = int(std::lround(float(tp.iy) + tp.fy + subpixel[2 * bq + 1]));
            std::memcpy(acc.data(), src.at(c.x + ix, c.y + iy), sizeof(float) * size_t(D));
            GuidedResampling::rotateNormals(acc.data(), normalDims, t);
            write(x, y, acc.data());
        }
}

void PatchVote::vote(const OptimiserLevel& L, const FeaturePlane& src, const std::vector<int>& normalDims,
    const std::vector<uint8_t>& changeable, bool average, const Write& write)
{
    if (ctx.guided)
        refineCentres(L);
    ctx.parallelRows(L.oh, [&](int y0, int y1) { rows(L, src, normalDims, changeable, average, y0, y1, write); });
}

void PatchVote::features(OptimiserLevel& L, int l, const std::vector<uint8_t>& changeable)
{
    const size_t bytes = sizeof(float) * size_t(ctx.DF);
    // The finest level only refines what the coarser ones laid out, with matches that mostly
    // agree: there the unguided average is as sharp and fits them better (measured).
    vote(L, L.S, ctx.normalDimsF, changeable, !ctx.guided && l == 0,
        [&](int x, int y, const float* v) { std::memcpy(L.O.at(x, y), v, bytes); });
    L.O.wrapMargins();
}

void PatchVote::output(
    const OptimiserLevel& L, const FeaturePlane& A0, const std::vector<uint8_t>& changeable, LayeredImage& out)
{
    // Unguided, the final average softens the cuts between matches that the best-match votes
    // leave; guided matches lie at fractions of a pixel from each other, and averaging them
    // would blur.
    vote(L, A0, ctx.normalDimsA, changeable, !ctx.guided, [&](int x, int y, const float* v) {
        for (int i = 0; i < out.layerCount(); ++i) {
            Image* layer = out.layers[size_t(i)];
            const int C = layer->channelCount();
            float* o = layer->row(uint32_t(y)) + size_t(x) * size_t(C);
            std::memcpy(o, v + ctx.layerOffset[size_t(i)], sizeof(float) * size_t(C));
            if (layer->format == PixelFormat::Normal)
                PixelKernels::normalize3(o);
        }
    });
}

} // namespace Weftor
