// What every part of one optimisation pass shares: the inputs, the neighbourhood's extent, the
// channel layout, and how steps are spread over the workers and cancelled.
#pragma once

#include "TextureOptimiser.h"

#include <atomic>
#include <functional>
#include <vector>

namespace Weftor {

// Made once per pass by TextureOptimiser; the parts (OptimiserPyramid, NearestNeighbourField,
// PatchVote, GuidedResampling) keep a reference to it.
//
// Channel layout: all channels of every layer side by side (the "A" raster, DA floats a pixel)
// and the matched feature channels (DF floats a pixel; the first layer only when not all layers
// are used), both padded to a multiple of 4. Normal layers count with 1/sqrt 2, so that the
// squared distance of unit normals is 1 - their dot product.
class OptimiserContext {
public:
    explicit OptimiserContext(const TextureOptimiser::Inputs& inputs);

    const TextureOptimiser::Inputs& in;
    int p = 7, lo = -3, hi = 3; // neighbourhood offsets lo .. hi
    bool guided = false;
    int DA = 0, DF = 0;
    std::vector<int> layerOffset; // into A
    std::vector<int> normalDimsA, normalDimsF; // X channel of every normal layer
    std::vector<int> featureFromA; // A channel of feature channel k
    std::vector<float> featureWeight;
    double sourceVariance = 1.0; // of the features, per pixel, at least 1e-6
    bool avx2 = false; // taken once per pass from PatchKernels

    // Rows finished by parallelRows over the pass, on any thread; stripDone is called on the
    // pass's own thread after each strip that it ran, so that progress moves within a step.
    mutable std::atomic<long long> rowsDone { 0 };
    std::function<void()> stripDone;

    bool cancelled() const;
    // body(0 .. tasks - 1) on the worker pool (or inline when single-threaded).
    void parallel(int tasks, const std::function<void(int)>& body) const;
    // Rows 0 .. rows - 1 in strips of a fixed height; once the pass is cancelled the remaining
    // strips are skipped, so that cancel answers within one strip.
    void parallelRows(int rows, const std::function<void(int, int)>& body) const;

    static constexpr int kStripRows = 8;
};

} // namespace Weftor
