// The vote: every output pixel rebuilt from what the matched neighbourhoods that cover it put
// there.
#pragma once

#include "FeaturePlane.h"
#include "OptimiserLevel.h"

#include <functional>
#include <vector>

class LayeredImage;

namespace Weftor {

class GuidedResampling;
class OptimiserContext;

// Owns the vote weights' rule and the sub-pixel offsets of guided matches. A match's weight is
// (mean squared difference + eps)^-1, eps a thousandth of the source's contrast.
//
// The output features of every level but the finest take, at each pixel, the value of the
// covering neighbourhood with the largest weight. An average of matches that disagree (incoherent ones,
// or guided ones at fractions of a pixel from each other) is blurred, a blurred output matches
// the flattest source regions best, and level by level the texture washes out; the best match
// keeps the detail. On the finest level and in the full-resolution output an unguided pass takes
// the weighted average of every covering match (iteratively reweighted least squares): the
// layout is settled there, the matches mostly agree, and the average softens the cuts between
// coherent regions and changes nothing inside them. A guided pass keeps the best match, at the
// nearest source pixel, everywhere. The weights are shared by all layers, so the layers stay registered;
// normal layers are renormalised after the averaging.
//
// Threading: each call on the pass's thread, spreading rows over the workers.
class PatchVote {
public:
    PatchVote(const OptimiserContext& context, const GuidedResampling& resampling);

    // The weight of every match of L from its distance (held in the same array).
    void weights(OptimiserLevel& L) const;
    // Rebuilds the changeable output features of level l (and their margins).
    void features(OptimiserLevel& L, int l, const std::vector<uint8_t>& changeable);
    // Rebuilds the changeable pixels of every output layer at full resolution from level 0's field,
    // with all channels of the source (A0).
    void output(
        const OptimiserLevel& L, const FeaturePlane& A0, const std::vector<uint8_t>& changeable, LayeredImage& out);

private:
    using Write = std::function<void(int x, int y, const float* values)>;
    // The rows y0 .. y1 - 1 of a D-channel vote from src into write().
    // average: the weighted average of the covering matches (unguided only), else the best one.
    void rows(const OptimiserLevel& L, const FeaturePlane& src, const std::vector<int>& normalDims,
        const std::vector<uint8_t>& changeable, bool average, int y0, int y1, const Write& write) const;
    void vote(const OptimiserLevel& L, const FeaturePlane& src, const std::vector<int>& normalDims,
        const std::vector<uint8_t>& changeable, bool average, const Write& write);
    void refineCentres(const OptimiserLevel& L);

    const OptimiserContext& ctx;
    const GuidedResampling& resampling;
    std::vector<float> subpixel; // per match of the level being voted: x, y offset (guided)
};

} // namespace Weftor
