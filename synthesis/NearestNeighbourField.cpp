// PatchMatch over one pyramid level.
#include "NearestNeighbourField.h"

#include "GuidedResampling.h"
#include "OptimiserContext.h"
#include "PatchKernels.h"
#include "PixelRandom.h"

#include <algorithm>
#include <limits>

namespace Weftor {

namespace {

// A bound that ordinary distances do not reach, so the first score of a pixel is computed in full;
// the candidates after it are bounded by the best score so far.
constexpr float kInfinity = std::numeric_limits<float>::max();

} // namespace

// Keeps references only, so the context and the resampling must outlive the field object.
NearestNeighbourField::NearestNeighbourField(const OptimiserContext& context, const GuidedResampling& guided)
    : ctx(context)
    , resampling(guided)
{
}

Centre NearestNeighbourField::clampCentre(const OptimiserLevel& L, int x, int y) const
{
    // Both bounds are inclusive. The admissible mask is not consulted here, so a caller with a
    // masked source must still test the result with admissibleCentre.
    return { std::clamp(x, L.cx0, L.cx1), std::clamp(y, L.cy0, L.cy1) };
}

Centre NearestNeighbourField::randomCentre(const OptimiserLevel& L, PixelRandom& rng) const
{
    // With a mask, the draw is an index into the list of admissible centres, so the result needs
    // no further test.
    if (!L.admissibleList.empty())
        return L.admissibleList[rng.next() % uint32_t(L.admissibleList.size())];
    Centre c;
    // The + 1 makes the upper bound reachable: cx0 = 3 and cx1 = 60 give 58 values, 3 to 60.
    c.x = L.cx0 + int(rng.next() % uint32_t(L.cx1 - L.cx0 + 1));
    c.y = L.cy0 + int(rng.next() % uint32_t(L.cy1 - L.cy0 + 1));
    return c;
}

void NearestNeighbourField::initialiseCoarsest(OptimiserLevel& L) const
{
    const int p = ctx.p;
    L.nnf.resize(size_t(L.ow) * size_t(L.oh));
    const int bw = (L.ow + p - 1) / p;
    ctx.parallelRows(L.oh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < L.ow; ++x) {
                // Every pixel of a block seeds its own generator with the block number and so
                // draws the same centre, without sharing anything between workers. With ow = 20
                // and p = 7 there are bw = 3 blocks per row; pixel (15, 8) lies in block 1 * 3 + 2
                // = 5 and takes that block's centre shifted by (1, 1).
                const size_t block = size_t(y / p) * size_t(bw) + size_t(x / p);
                PixelRandom rng(ctx.in.seed, 0xC0A25Eull, block);
                const Centre c = randomCentre(L, rng);
                Centre f = clampCentre(L, c.x + x % p, c.y + y % p);
                if (!admissibleCentre(L, f))
                    f = c;
                // The shifted centre may have left the mask; the block's own centre then stands
                // in, which randomCentre took from the admissible list.
                L.nnf[size_t(y) * size_t(L.ow) + size_t(x)] = f;
            }
    });
}

void NearestNeighbourField::upsample(OptimiserLevel& L, int l, const OptimiserLevel& C) const
{
    L.nnf.resize(size_t(L.ow) * size_t(L.oh));
    ctx.parallelRows(L.oh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < L.ow; ++x) {
                // Output pixel (13, 6) reads coarse pixel (6, 3); a match (20, 11) there becomes
                // (41, 22), because the odd x adds one and the even y adds nothing.
                const size_t ci = size_t(y >> 1) * size_t(C.ow) + size_t(x >> 1);
                const Centre c = C.nnf[ci];
                Centre f = clampCentre(L, 2 * c.x + (x & 1), 2 * c.y + (y & 1));
                const size_t i = size_t(y) * size_t(L.ow) + size_t(x);
                if (!admissibleCentre(L, f)) {
                    // Doubling or clamping can land outside the mask. The replacement is seeded by
                    // level and pixel, so it does not depend on which worker handles the row.
                    PixelRandom rng(ctx.in.seed, 0xF12Eull + uint64_t(l), i);
                    f = randomCentre(L, rng);
                }
                L.nnf[i] = f;
                // Only the field is resized in this method; the weights of L must already have
                // their full size.
                L.weight[i] = C.weight[ci];
            }
    });
}

float NearestNeighbourField::distance(
    const OptimiserLevel& L, int x, int y, Centre c, float bound, const float* nb) const
{
    // Adding lo to a centre gives the top-left corner of its neighbourhood; p rows of p * DF
    // floats are compared from there.
    const int p = ctx.p, lo = ctx.lo, DF = ctx.DF;
    // Guided passes compare the output neighbourhood resampled into the source's frame (nb).
    if (nb)
        return PatchKernels::distance(
            nb, size_t(p) * size_t(DF), L.S.at(c.x + lo, c.y + lo), L.S.stride, p, p * DF, bound);
    // Without guidance the output is read in place with its own row stride, whereas nb above is
    // packed with p * DF floats per row.
    return PatchKernels::distance(
        L.O.at(x + lo, y + lo), L.O.stride, L.S.at(c.x + lo, c.y + lo), L.S.stride, p, p * DF, bound);
}

void NearestNeighbourField::occurrence(OptimiserLevel& L, int l) const
{
    // It acts on the coarse levels, where the layout is decided; on the two finest levels it
    // would only pull matches towards worse neighbourhoods (measured).
    if (ctx.in.uniformity <= 0.f || l <= 1) {
        // An empty penalty is how sweep knows that the term is off; it then adds 0 to each
        // distance.
        L.penalty.clear();
        return;
    }
    const int p = ctx.p, lo = ctx.lo, hi = ctx.hi;
    std::vector<float> hist(size_t(L.sw) * size_t(L.sh), 0.f);
    double used = 0;
    for (size_t i = 0; i < L.nnf.size(); ++i)
        if (L.active[i]) {
            // Inactive pixels are left out of both the histogram and the total, so the expected
            // use below refers to the same matches as the counts.
            hist[size_t(L.nnf[i].y) * size_t(L.sw) + size_t(L.nnf[i].x)] += 1.f;
            used += 1;
        }
    // Box sum over the neighbourhood size, clamped at the source edges.
    std::vector<float> rows(hist.size(), 0.f);
    // The p x p box is summed as a row pass and then a column pass, which takes 2 * p additions
    // per pixel instead of p * p.
    for (int y = 0; y < L.sh; ++y)
        for (int x = 0; x < L.sw; ++x) {
            float s = 0.f;
            for (int g = lo; g <= hi; ++g) {
                const int xx = x + g;
                if (xx >= 0 && xx < L.sw)
                    s += hist[size_t(y) * size_t(L.sw) + size_t(xx)];
            }
            rows[size_t(y) * size_t(L.sw) + size_t(x)] = s;
        }
    const double centres = L.admissibleList.empty() ? double(L.cx1 - L.cx0 + 1) * double(L.cy1 - L.cy0 + 1)
                                                    : double(L.admissibleList.size());
    // The mean box count if matches were spread evenly: 10000 matches, p = 7 and 4900 centres give
    // 10000 * 49 / 4900 = 100. A box count of 100 then costs uniformity * sourceVariance * 49, and
    // a count of 200 twice that. The lower limits keep both divisions defined when nothing is
    // active.
    const double expected = std::max(1e-6, used * double(p) * double(p) / std::max(1.0, centres));
    // In units of the source's own contrast, so that one weight suits faint and strong textures.
    const float scale = float(double(ctx.in.uniformity) * ctx.sourceVariance * double(p) * double(p) / expected);
    L.penalty.assign(hist.size(), 0.f);
    for (int y = 0; y < L.sh; ++y)
        for (int x = 0; x < L.sw; ++x) {
            float s = 0.f;
            for (int g = lo; g <= hi; ++g) {
                const int yy = y + g;
                if (yy >= 0 && yy < L.sh)
                    s += rows[size_t(yy) * size_t(L.sw) + size_t(x)];
            }
            L.penalty[size_t(y) * size_t(L.sw) + size_t(x)] = s * scale;
        }
}

// Every active neighbourhood re-scores its match against the current output, tries its
// neighbours' matches shifted by one pixel and a random search around the best.
void NearestNeighbourField::sweep(OptimiserLevel& L, int l, int number) const
{
    const int p = ctx.p, DF = ctx.DF;
    const bool guided = ctx.guided;
    // Other workers overwrite their own rows during the sweep; reading those rows from this copy
    // avoids a race and makes the result independent of timing.
    const std::vector<Centre> before = L.nnf;
    // Even sweeps run right and down, odd ones left and up, so good matches spread both ways. The
    // neighbour at x - dir is then the one just visited.
    const int dir = (number % 2 == 0) ? 1 : -1;
    // The coarse levels have placed the structures; on the two finest levels the search only
    // refines them nearby (measured: no loss of quality, half the candidates).
    const int searchStart = l <= 1 ? std::min(kFineSearchRadius, std::max(L.sw, L.sh)) : std::max(L.sw, L.sh);
    ctx.parallelRows(L.oh, [&](int y0, int y1) {
        std::vector<float> neighbourhood(guided ? size_t(p) * size_t(p) * size_t(DF) : 0);
        const float* nb = guided ? neighbourhood.data() : nullptr;
        for (int yi = 0; yi < y1 - y0; ++yi) {
            const int y = dir > 0 ? y0 + yi : y1 - 1 - yi;
            for (int xi = 0; xi < L.ow; ++xi) {
                const int x = dir > 0 ? xi : L.ow - 1 - xi;
                const size_t idx = size_t(y) * size_t(L.ow) + size_t(x);
                if (!L.active[idx])
                    continue;
                // Level and sweep form one key, for example level 2 and sweep 3 give 2000009, so
                // each sweep draws anew for the same pixel.
                PixelRandom rng(ctx.in.seed, uint64_t(l) * 1000003u + uint64_t(number), idx);
                Centre best = L.nnf[idx];
                auto pen = [&](Centre c) {
                    return L.penalty.empty() ? 0.f : L.penalty[size_t(c.y) * size_t(L.sw) + size_t(c.x)];
                };
                // Done once per pixel and shared by all its candidates.
                if (guided)
                    resampling.prepareNeighbourhood(L, x, y, neighbourhood.data());
                float bestE = distance(L, x, y, best, kInfinity, nb) + pen(best);
                auto tryCentre = [&](Centre c) {
                    if (c == best || !admissibleCentre(L, c))
                        return;
                    // The penalty is a table lookup, so it goes first: a candidate whose penalty
                    // alone reaches the best score is dropped unmeasured. Otherwise the distance
                    // may use only what is left: with bestE = 50 and pc = 12 it can stop at 38.
                    // Ties keep the current match.
                    const float pc = pen(c);
                    if (pc >= bestE)
                        return;
                    const float d = distance(L, x, y, c, bestE - pc, nb);
                    if (d + pc < bestE) {
                        bestE = d + pc;
                        best = c;
                    }
                };
                const Transform& t = resampling.of(L, idx);
                // Propagation from the neighbours already visited in x and in y (guided: also from
                // two and three pixels back).
                for (int k = 1; k <= (guided ? 3 : 1); ++k) {
                    // st[0] is the source step for k output pixels along x, st[1] the one for k
                    // pixels along y.
                    const int(&st)[2][2] = t.step[k - 1];
                    // At the first column of a scan this wraps to the far end of the row, whose
                    // match still dates from before this sweep.
                    const int nx = wrapInt(x - k * dir, L.ow);
                    const Centre n = L.nnf[size_t(y) * size_t(L.ow) + size_t(nx)];
                    tryCentre(clampCentre(L, n.x + dir * st[0][0], n.y + dir * st[0][1]));
                    const int ny = wrapInt(y - k * dir, L.oh);
                    const bool inside = ny >= y0 && ny < y1;
                    const Centre m = inside ? L.nnf[size_t(ny) * size_t(L.ow) + size_t(x)]
                                            : before[size_t(ny) * size_t(L.ow) + size_t(x)];
                    tryCentre(clampCentre(L, m.x + dir * st[1][0], m.y + dir * st[1][1]));
                }
                // Random search in shrinking windows around the best.
                for (int radius = searchStart; radius >= 1; radius /= 2) {
                    // The window follows best as it improves. A start of 8 gives radii 8, 4, 2 and
                    // 1, so four candidates.
                    const Centre c = clampCentre(L, best.x + rng.symmetric(radius), best.y + rng.symmetric(radius));
                    tryCentre(c);
                }
                L.nnf[idx] = best;
                // The penalty is taken off again so that the weight holds the plain distance;
                // rounding could leave it slightly below zero, hence the limit.
                L.weight[idx] = std::max(0.f, bestE - pen(best)); // its distance, until PatchVote::weights
            }
        }
    });
}

} // namespace Weftor
