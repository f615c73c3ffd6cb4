// Direction- and scale-guided neighbourhoods: the quantised transforms, which one each output
// pixel uses, and the output neighbourhood resampled into the source's frame.
#pragma once

#include "OptimiserLevel.h"

#include <cstdint>
#include <vector>

namespace Weftor {

class GuidanceMaps;
class OptimiserContext;

// One quantised direction and scale: where each neighbourhood offset reads the source.
struct Transform {
    float cosA = 1.f, sinA = 0.f, k = 1.f;
    struct Tap {
        int ix, iy; // integer part of the offset
        float fx, fy; // bilinear fractions
        int nx, ny; // nearest pixel, for matching
    };
    std::vector<Tap> taps; // output offset -> source offset, row by row, p x p
    // The inverse mapping, from a source offset to where it lies in the output: matching resamples
    // the output neighbourhood into the source's frame once per pixel, so that every candidate is
    // compared with plain source rows.
    std::vector<Tap> inverse;
    int inverseReach = 0;
    int reach = 0; // largest |offset| read, plus one for the bilinear neighbour
    // Rounded source step of k = 1, 2, 3 output pixels along x and along y. A turned or scaled
    // step is not a whole number of pixels; propagating from two and three pixels back as well
    // lets the field follow it without the rounding error piling up.
    int step[3][2][2] = { { { 1, 0 }, { 0, 1 } }, { { 2, 0 }, { 0, 2 } }, { { 3, 0 }, { 0, 3 } } };
};

// Owns the transforms of a pass. Directions are quantised to kAngleBins angles and scales to
// eighths of an octave between 1/8 and 8; the transforms of every level are made before the
// source pyramid, whose margins depend on their reach. An unguided pass has the one identity
// transform. Threading: assign() on the pass's thread; the rest is const.
class GuidedResampling {
public:
    static constexpr int kAngleBins = 64;
    static constexpr int kMagnitudeBins = 49;
    static constexpr int kMagnitudeZero = 24;

    explicit GuidedResampling(const OptimiserContext& context);

    // The transform of every output pixel of level l (read from the maps at the pixel's centre in
    // full-resolution coordinates, W x H); new bins get their tap tables.
    void assign(OptimiserLevel& L, int l, const GuidanceMaps& maps, int W, int H);

    const Transform& of(const OptimiserLevel& L, size_t pixel) const
    {
        return transforms[L.xform.empty() ? 0 : L.xform[pixel]];
    }
    // Largest source reach of any transform in use, and largest output reach of their inverses.
    int reach() const;
    int outputReach() const;

    // The output neighbourhood of (x, y) resampled into the source's frame: p x p x DF floats,
    // row by row, normals turned into the source's frame.
    void prepareNeighbourhood(const OptimiserLevel& L, int x, int y, float* nb) const;

    // Turns the XY parts of the normal channels back by the transform's angle, as the patch kinds
    // rotate sampled normals.
    static void rotateNormals(float* v, const std::vector<int>& normalDims, const Transform& t)
    {
        for (int d : normalDims) {
            const float X = v[d], Y = v[d + 1];
            v[d] = X * t.cosA + Y * t.sinA;
            v[d + 1] = Y * t.cosA - X * t.sinA;
        }
    }

private:
    Transform make(int angleBin, int magnitudeBin) const;
    int binAt(const GuidanceMaps& maps, int x, int y) const;

    const OptimiserContext& ctx;
    std::vector<Transform> transforms;
    std::vector<int16_t> binToTransform;
};

} // namespace Weftor
