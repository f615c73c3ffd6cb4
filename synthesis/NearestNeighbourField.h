// The nearest-neighbour field of a level: for every output neighbourhood, the centre of its most
// similar source neighbourhood, found by PatchMatch (propagation and random search).
#pragma once

#include "OptimiserLevel.h"

#include <cstdint>

namespace Weftor {

class GuidedResampling;
class OptimiserContext;
struct PixelRandom;

// Owns nothing but the rules: the field, its distances and the occurrence penalty live in the
// level. Distances are sums of squared feature differences over the p x p neighbourhood; the
// occurrence term adds to them a penalty that grows with how often the source around a centre is
// already used, against what a uniform use would give.
//
// Deterministic: random draws come from PixelRandom (pass seed, level, sweep, pixel), and a strip
// reads rows outside itself from the field as it was before the sweep.
// Threading: each call on the pass's thread, spreading rows over the workers.
class NearestNeighbourField {
public:
    NearestNeighbourField(const OptimiserContext& context, const GuidedResampling& resampling);

    // Coherent random blocks: each block of p x p output pixels copies one random source block.
    void initialiseCoarsest(OptimiserLevel& L) const;
    // The field of the coarser level C carried down: each match doubled plus the pixel's
    // sub-offset; the weights carried along.
    void upsample(OptimiserLevel& L, int l, const OptimiserLevel& C) const;
    // Recomputes the occurrence penalty of level l from its field (cleared when off).
    void occurrence(OptimiserLevel& L, int l) const;
    // One PatchMatch sweep; number alternates the scan direction and varies the draws.
    void sweep(OptimiserLevel& L, int l, int number) const;

    // The radius that the random search starts at: the whole source on coarse levels, a small
    // window on the two finest.
    static constexpr int kFineSearchRadius = 8;

private:
    bool admissibleCentre(const OptimiserLevel& L, Centre c) const
    {
        return L.admissible.empty() || L.admissible[size_t(c.y) * size_t(L.sw) + size_t(c.x)];
    }
    Centre clampCentre(const OptimiserLevel& L, int x, int y) const;
    Centre randomCentre(const OptimiserLevel& L, PixelRandom& rng) const;
    // Stops early once bound is reached; nb, when given, is the prepared (guided) neighbourhood.
    float distance(const OptimiserLevel& L, int x, int y, Centre c, float bound, const float* nb) const;

    const OptimiserContext& ctx;
    const GuidedResampling& resampling;
};

} // namespace Weftor
