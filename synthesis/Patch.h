// Scores candidate placements for one destination window and writes the best into the output.
#pragma once

#include "LayeredImage.h"
#include "PatchPlacement.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Weftor {

// Window geometry: W = P + 2B pixels square; window pixel (j, i) is output pixel
// (destX + j, destY + i), wrapped. The error is measured only on the boundary ring
// (j < B or i < B or j >= B + P or i >= B + P) and only where the filled map (one byte per
// pixel of the first output layer, 1 = holds content) is set.
//
// Threading: error() and apply() split their work into 16 blocks (the window rows in
// contiguous blocks, a static schedule), run them on the WorkerPool (up to 16 workers, no more
// than there are processors) and join them before returning. Everything a worker writes is its
// own, and results are combined in block order, so they do not depend on the worker count.
// The synthesis loop calls a patch from one thread at a time.
class Patch {
public:
    static constexpr int kThreads = 16;
    static constexpr float kNoError = 3.4028235e38f;

    int destX = 0, destY = 0;
    int P = 0, B = 0;
    LayeredImage* output = nullptr; // not owned
    PatchPlacement* best = nullptr; // owned
    float bestError = kNoError;

    // Running totals for benchmarks and profiling: error() calls, and layer samples scored.
    // Never reset by init, so a caller takes differences.
    uint64_t statCandidates = 0;
    uint64_t statLayerSamples = 0;

    Patch() = default;
    virtual ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    virtual void init(LayeredImage* output, int P, int B);
    // Mean ring distance of the placement against the filled output; keeps the placement as
    // the best one when it is strictly better than the best so far.
    virtual float error(const PatchPlacement& placement, const uint8_t* filled, bool useAllLayers);
    // Writes the best placement (outputMask may be null), marks filled pixels, then forgets
    // the best placement.
    virtual void apply(uint8_t* filled, const Image* outputMask) = 0;
    // Per-pixel error of the try in progress; the base ignores it.
    virtual void recordPixelError(int j, int i, float value);
    // Called when the try in progress became the best one.
    virtual void keepBest();

    // Deletes the best placement (if any) and resets bestError, as apply does; for a caller
    // that leaves a destination without applying it.
    void forgetBest();

    // Also forgets the ring pixels gathered for the previous destination.
    void setDestination(int x, int y)
    {
        destX = x;
        destY = y;
        ringValid_ = false;
    }
    int windowSize() const { return P + 2 * B; }

protected:
    // Subclasses that want every ring pixel's error (the cut-out seam) return a W x W row-major
    // buffer here; error() then fills it row by row instead of calling recordPixelError per
    // pixel. The base returns null.
    virtual float* pixelErrorBuffer() { return nullptr; }

    // Whether output pixel (ox, oy) may be written under the output mask (channel 0 of a
    // bilinear sample at the proportional position above 0.5); true without a mask.
    bool maskAllows(const Image* outputMask, uint32_t ox, uint32_t oy) const;

    // Whether a write pass may run its row blocks in parallel: not when the window is larger
    // than the output, where two window pixels can wrap onto the same output pixel.
    bool writesCanRunInParallel() const;

    // One output pixel that a write pass changes: window pixel (j, i), wrapped output pixel
    // (ox, oy), and the weight of the new content (1 copies it, less blends it into the old).
    struct WriteItem {
        int j;
        uint32_t ox, oy;
        float weight;
    };

    // Splits the window rows into kThreads contiguous blocks (the static schedule) and calls
    // body(block, firstRow, endRow) for each: on the pool when parallel, else in block order
    // on the calling thread.
    void forEachRowBlock(bool parallel, const std::function<void(int block, int firstRow, int endRow)>& body) const;

    // Samples `placement` at the items of window row i and writes every output layer:
    // out = src where weight >= 1, else lerp(out, src, weight). Items are processed layer by
    // layer; they never depend on each other's values, only on their own output pixel.
    void writeRow(const PatchPlacement& placement, int i, const WriteItem* items, int count);

    // Whether every output layer has the size of the first one (as setInputs makes them).
    bool outputIsRegular() const;

    // The ring pixels of the current destination that lie on filled output, in row-major
    // window order, gathered by the first error() after setDestination. Every candidate of a
    // destination scores the same pixels (the filled map only changes in apply, which
    // forgets them), so gathering them once keeps the per-candidate loop to sampling and
    // distance only, split evenly over the workers.
    struct RingPixel {
        int j, i;
        uint32_t ox, oy;
    };
    void gatherRing(const uint8_t* filled);
    std::vector<RingPixel> ring_;
    int ringBlockBegin_[kThreads + 1] = {}; // ring_ index where each static row block starts
    bool ringValid_ = false;
    const uint8_t* ringFilled_ = nullptr;
    std::vector<float> ringDistance_, ringX_, ringY_;

    // Per-block write lists, sized by init: kThreads blocks of W entries each.
    std::vector<WriteItem> scratchItems_;
};

} // namespace Weftor
