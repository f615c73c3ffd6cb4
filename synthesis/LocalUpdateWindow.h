// The part of an output that a local update of the optimised method works on.
#pragma once

#include <cstdint>
#include <vector>

namespace Weftor {

// A change of the output in a region (the pixels allowed to change) reaches, through the levels
// of the pyramid, the pixels whose neighbourhoods overlap the region's coarse pixels on every
// level: on the coarsest level a few neighbourhoods of 2^(levels - 1) output pixels each. The
// window is the region's bounding box grown by that reach and aligned for TextureOptimiser's
// windows (TextureOptimiser::Inputs::frameX), so that the optimiser gives inside it exactly what
// a run over the whole output with the same changeable region gives. When it would cover most
// of an axis it takes the whole axis, where the output wraps around.
class LocalUpdateWindow {
public:
    int x = 0, y = 0, width = 0, height = 0; // in output pixels
    bool empty = true; // the region has no pixel
    // The region's bounding box, in output pixels: all a pass may change.
    int boundsX = 0, boundsY = 0, boundsWidth = 0, boundsHeight = 0;

    bool whole(int outputWidth, int outputHeight) const
    {
        return x == 0 && y == 0 && width == outputWidth && height == outputHeight;
    }

    // region: outputWidth x outputHeight bytes, 1 where pixels may change. reach: how far, in
    // pixels of the level itself, a change on one level reaches (neighbourhood, matching reads
    // and propagation together).
    static LocalUpdateWindow around(
        const std::vector<uint8_t>& region, int outputWidth, int outputHeight, int levelCount, int reach);
    // The reach of a neighbourhood of patchSize pixels: its half-width for the pixels whose
    // neighbourhood overlaps a changed one, the same again for what their matching reads, and
    // what propagation and sub-pixel offsets read beside them.
    static int reachOf(int patchSize);
};

} // namespace Weftor
