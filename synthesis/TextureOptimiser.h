// The engine of the optimised synthesizer kind: runs the pyramid (OptimiserPyramid), the
// nearest-neighbour fields (NearestNeighbourField), the vote (PatchVote) and the guided
// resampling (GuidedResampling) level by level.
#pragma once

#include "ImageSynthesizer.h"
#include "LayeredImage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace Weftor {

// One optimisation pass over an output LayeredImage. The caller (OptimisedSynthesizer) checks
// the parameters and the inputs; run() then cannot fail, it can only be cancelled.
//
// Coordinates follow Image: row 0 is the bottom row, the output wraps around. Source centres
// are kept where the whole (rotated, scaled) neighbourhood lies inside the usable source when it
// fits, so that the source's own edges never enter the output.
//
// Local re-optimisation: with startFilled and an output mask, only the masked region changes,
// starting from what the output holds there, and the rest is the fixed border it is fitted to.
//
// Threading: run() is called on one thread; it spreads its steps over WorkerPool in a fixed
// number of tasks. cancel may be set from any thread; run() answers it within one strip of rows
// of the step in progress. progress and levelDone are called on run()'s thread, progress with
// percentages that never go down.
class TextureOptimiser {
public:
    struct Inputs {
        const LayeredImage* source = nullptr;
        int sourceWidth = 0, sourceHeight = 0; // usable size: the smallest over the layers
        LayeredImage* output = nullptr;
        const Image* directionMap = nullptr; // may be null
        const Image* scaleMap = nullptr; // may be null
        const Image* outputMask = nullptr; // may be null
        // sourceWidth x sourceHeight bytes, 1 where a neighbourhood may be centred; null: anywhere.
        const std::vector<uint8_t>* admissible = nullptr;
        bool startFilled = false; // start from the output's current content
        bool seamsOnly = false; // change only the bands across the wrap-around seams
        bool useAllLayers = true;
        int patchSize = 7;
        int levels = 0; // 0: automatic
        int iterations = 4;
        float uniformity = 0.f;
        uint64_t seed = 0;
        bool singleThreaded = false; // every step on the calling thread
        const std::atomic<bool>* cancel = nullptr;
        ProgressCallback progress;
        // After each pyramid level: the level (levels - 1 is the coarsest, 0 the finest) and the
        // count. The observer may call renderLevel() to see the level's result.
        std::function<void(int level, int levels)> levelDone;
    };

    explicit TextureOptimiser(const Inputs& inputs);
    ~TextureOptimiser();
    TextureOptimiser(const TextureOptimiser&) = delete;
    TextureOptimiser& operator=(const TextureOptimiser&) = delete;

    // Returns false when cancelled; the output then keeps what it held.
    bool run();

    // From levelDone only: writes the level's current result into target (layers and size as the
    // output; only the changeable pixels are written), each pixel copied from the full-resolution
    // source at its match, without the vote's averaging.
    void renderLevel(LayeredImage& target) const;

    // Half-width in pixels of the bands that a seams-only pass changes on an output of w x h.
    static int seamBand(int patchSize, int w, int h);

private:
    struct Impl;
    Impl* impl;
};

} // namespace Weftor
