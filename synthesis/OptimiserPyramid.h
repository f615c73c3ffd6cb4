// The optimiser's image pyramid: level sizes, source features at every level, where matches may
// be centred, which output pixels may change and the values of those that may not.
#pragma once

#include "FeaturePlane.h"
#include "OptimiserLevel.h"

#include <cstdint>
#include <vector>

namespace Weftor {

class GuidanceMaps;
class GuidedResampling;
class OptimiserContext;

// Owns the levels (coarsest last), the full-resolution source raster with all channels (A0), and
// per level the changeable mask and the fixed features. Levels halve the output and the source
// down to a source of about 16 pixels (or the given count). Source centres are kept where the
// whole (turned, scaled) neighbourhood lies inside the source when it fits.
//
// A masked source: a coarse centre is admissible when a full-resolution one lies in its block;
// the finest level keeps the given ones (guided: those whose turned or scaled neighbourhood
// still lies inside the mask). The output mask, the seam bands of a seams-only
// pass and (for a pass that starts filled) the output's content become the changeable masks and
// the fixed features, averaged down the levels.
//
// Threading: build() and startLevel() on the pass's thread, spreading rows over the workers.
class OptimiserPyramid {
public:
    // Sets the context's source variance.
    explicit OptimiserPyramid(OptimiserContext& context);

    // Sizes, transforms (through resampling), source features, admissible centres and output
    // constraints. False when cancelled.
    bool build(GuidedResampling& resampling, const GuidanceMaps& maps);

    int levelCount() const { return int(levels.size()); }
    OptimiserLevel& level(int l) { return levels[size_t(l)]; }
    const OptimiserLevel& level(int l) const { return levels[size_t(l)]; }
    // Frees a level that is no longer needed.
    void release(int l) { levels[size_t(l)] = OptimiserLevel(); }

    // Prepares the output features of level l (the fixed values where there are any) and its
    // active neighbourhoods.
    void startLevel(int l, int outputMargin);

    const FeaturePlane& allChannels() const { return A0; }
    const std::vector<uint8_t>& changeable(int l) const { return changeableAt[size_t(l)]; }
    bool startsFromFixed() const { return needFixed; }

    // Half-width of the seam bands, as TextureOptimiser::seamBand.
    static int seamBand(int patchSize, int w, int h);

private:
    void sizes(GuidedResampling& resampling, const GuidanceMaps& maps);
    void sourcePyramid(int margin);
    // extraReach: how much further than the upright neighbourhood the guided ones read.
    void admissibility(int extraReach);
    void outputConstraints();
    void activate(OptimiserLevel& L, int l);

    OptimiserContext& ctx;
    std::vector<OptimiserLevel> levels;
    FeaturePlane A0; // all channels of the source at full resolution
    std::vector<std::vector<uint8_t>> changeableAt;
    std::vector<std::vector<float>> fixedAt;
    bool needFixed = false;
};

} // namespace Weftor
