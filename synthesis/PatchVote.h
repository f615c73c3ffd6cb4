// The vote: every output pixel rebuilt as the weighted average of what the matched neighbourhoods
// that cover it put there.
#pragma once

#include "FeaturePlane.h"
#include "OptimiserLevel.h"

#include <functional>
#include <vector>

class LayeredImage;

namespace Weftor {

class GuidedResampling;
class OptimiserContext;

// Owns the vote weights' rule and the sub-pixel offsets of guided matches. A match's vote counts
// with (mean squared difference + eps)^-1 (iteratively reweighted least squares), so that good
// matches dominate and the average stays sharp; eps is a thousandth of the source's contrast.
// The weights are shared by all layers, so the layers stay registered; normal layers are
// renormalised after the averaging.
//
// Threading: each call on the pass's thread, spreading rows over the workers.
class PatchVote {
public:
    PatchVote(const OptimiserContext& context, const GuidedResampling& resampling);

    // The weight of every match of L from its distance.
    void weights(OptimiserLevel& L) const;
    // Rebuilds the changeable output features of L (and their margins).
    void features(OptimiserLevel& L, const std::vector<uint8_t>& changeable);
    // Rebuilds the changeable pixels of every output layer at full resolution from level 0's field,
    // with all channels of the source (A0).
    void output(
        const OptimiserLevel& L, const FeaturePlane& A0, const std::vector<uint8_t>& changeable, LayeredImage& out);

private:
    using Write = std::function<void(int x, int y, const float* values)>;
    // The rows y0 .. y1 - 1 of a D-channel vote from src into write().
    void rows(const OptimiserLevel& L, const FeaturePlane& src, const std::vector<int>& normalDims,
        const std::vector<uint8_t>& changeable, int y0, int y1, const Write& write) const;
    void vote(const OptimiserLevel& L, const FeaturePlane& src, const std::vector<int>& normalDims,
        const std::vector<uint8_t>& changeable, const Write& write);
    void refineCentres(const OptimiserLevel& L);

    const OptimiserContext& ctx;
    const GuidedResampling& resampling;
    std::vector<float> subpixel; // per match of the level being voted: x, y offset (guided)
};

} // namespace Weftor
