// The boundary-ring error shared by both patch kinds, and the common write pass.
#include "Patch.h"

#include "PixelKernels.h"

#include "WorkerPool.h"

#include <algorithm>

namespace Weftor {

using PixelKernels::dispatchFormat;

Patch::~Patch()
{
    // best is a clone that error() made, so it belongs to this object.
    delete best;
}

void Patch::init(LayeredImage* out, int p, int b)
{
    output = out;
    P = p;
    B = b;
    // The gathered ring belongs to the old geometry and output; the next error() must collect it
    // anew.
    ringValid_ = false;
    const size_t W = size_t(std::max(0, windowSize()));
    const size_t n = W * kThreads;
    scratchItems_.assign(n, WriteItem { 0, 0, 0, 0.f });
}

// error() in this class delivers its values through pixelErrorBuffer() and never calls this.
void Patch::recordPixelError(int, int, float)
{
}

// error() calls this after best and bestError are set, while the error buffer, if there is one,
// still holds the winning try.
void Patch::keepBest()
{
}

void Patch::forgetBest()
{
    ringValid_ = false; // apply changed the filled map
    delete best;
    best = nullptr;
    bestError = kNoError;
}

bool Patch::outputIsRegular() const
{
    // Equal sizes let one wrapped position (ox, oy) index every layer as well as the filled map.
    if (!output || output->layers.empty() || !output->layers[0] || output->layers[0]->isEmpty())
        return false;
    const Image* out0 = output->layers[0];
    for (const Image* layer : output->layers)
        if (!layer || layer->isEmpty() || layer->width != out0->width || layer->height != out0->height)
            return false;
    return true;
}

bool Patch::writesCanRunInParallel() const
{
    // Layer 0 is read unchecked, so the output must have one before this is called.
    const Image* out0 = output->layers[0];
    const uint32_t W = uint32_t(windowSize());
    return W <= out0->width && W <= out0->height;
}

void Patch::forEachRowBlock(bool parallel, const std::function<void(int, int, int)>& body) const
{
    // The same contiguous partition OpenMP's static schedule makes for 16 threads: the
    // first (W mod 16) blocks get one row more.
    const int W = windowSize();
    // For W = 37, q = 2 and r = 5: blocks 0 to 4 take 3 rows and the other 11 take 2. Block 5
    // starts at 5 * 2 + 5 = 15 and ends before 17.
    const int q = W / kThreads, r = W % kThreads;
    auto runBlock = [&](int block) {
        const int first = block * q + std::min(block, r);
        const int end = first + q + (block < r ? 1 : 0);
        // A window of fewer than 16 rows leaves the later blocks empty, and body is not called for
        // them.
        if (first < end)
            body(block, first, end);
    };
    if (parallel) {
        WorkerPool::instance().run(kThreads, runBlock);
    } else {
        for (int block = 0; block < kThreads; ++block)
            runBlock(block);
    }
}

bool Patch::maskAllows(const Image* outputMask, uint32_t ox, uint32_t oy) const
{
    if (!outputMask || outputMask->isEmpty())
        return true;
    const Image* out0 = output->layers[0];
    // The mask may have another size than the output: with 512 output columns and 128 mask
    // columns, ox = 256 reads the mask at 64.
    const float mx = (float(ox) / float(out0->width)) * float(outputMask->width);
    const float my = (float(oy) / float(out0->height)) * float(outputMask->height);
    float v[4] = { 0.f, 0.f, 0.f, 0.f };
    dispatchFormat(outputMask->format, [&](auto tag) {
        constexpr PixelFormat F = decltype(tag)::value;
        PixelKernels::sampleBilinear<F>(outputMask->data, outputMask->width, outputMask->height, mx, my, v);
    });
    return v[0] > 0.5f;
}

void Patch::gatherRing(const uint8_t* filled)
{
    const int W = windowSize();
    const Image* out0 = output->layers[0];
    const uint32_t ow = out0->width, oh = out0->height;
    const int q = W / kThreads, r = W % kThreads;
    ring_.clear();
    int block = 0, blockEnd = 0;
    ringBlockBegin_[0] = 0;
    for (int i = 0; i < W; ++i) {
        // Row blocks as the static schedule makes them: the first (W mod 16) get a row more.
        while (i >= blockEnd && block < kThreads) {
            // A block's start is noted before its first row adds pixels, so the ring pixels of
            // block b are ring_[begin[b]] up to, not including, ring_[begin[b + 1]].
            ringBlockBegin_[block] = int(ring_.size());
            blockEnd += q + (block < r ? 1 : 0);
            ++block;
        }
        const uint32_t oy = PixelKernels::wrapIndex(destY + i, oh);
        const uint8_t* filledRow = filled + size_t(oy) * ow;
        const bool ringRow = i < B || i >= B + P;
        for (int j = 0; j < W; ++j) {
            // With P = 32 and B = 4, an interior row visits columns 0 to 3 and 36 to 39. B must be
            // above 0, which error() checks: with B = 0 the jump would land on column W, outside
            // the window.
            if (!ringRow && j == B)
                j = B + P; // skip the interior
            const uint32_t ox = PixelKernels::wrapIndex(destX + j, ow);
            if (filledRow[ox])
                ring_.push_back(RingPixel { j, i, ox, oy });
        }
    }
    // Closes the last block and gives blocks without rows an empty range. For W = 10, entries 10
    // to 16 all hold the final size.
    for (; block <= kThreads; ++block)
        ringBlockBegin_[block] = int(ring_.size());
    ringDistance_.resize(ring_.size());
    ringX_.resize(ring_.size());
    ringY_.resize(ring_.size());
    // Only the pointer is remembered, so a change inside the same map goes unnoticed until
    // setDestination() or forgetBest() clears ringValid_.
    ringFilled_ = filled;
    ringValid_ = true;
}

float Patch::error(const PatchPlacement& placement, const uint8_t* filled, bool useAllLayers)
{
    const int W = windowSize();
    const LayeredImage* source = placement.source;
    float e = 0.f;
    // Without a band (B = 0) nothing is measured and e stays 0: the first candidate becomes the
    // best, and later ones can only tie with it.
    if (W > 0 && B > 0 && source && outputIsRegular() && filled) {
        if (!ringValid_ || ringFilled_ != filled)
            gatherRing(filled);
        const int n = int(ring_.size());
        const int layerCount = std::min(source->layerCount(), output->layerCount());
        const int scored = useAllLayers ? layerCount : std::min(1, layerCount);
        float* errors = pixelErrorBuffer();
        float* D = ringDistance_.data();
        float* X = ringX_.data();
        float* Y = ringY_.data();
        const RingPixel* ring = ring_.data();

        // Sample and score: 16 even shares of the ring pixels, layer by layer so that the
        // format is chosen once per layer.
        const int tasks = n >= 256 ? kThreads : 1; // small rings are not worth a fork
        WorkerPool::instance().run(tasks, [&](int task) {
            // The product is taken in 64 bits so that it cannot overflow. Neighbouring shares meet
            // exactly: for n = 1000 and 16 tasks, task 0 takes 0 to 61 and task 1 takes 62 to 124.
            const int first = int(int64_t(n) * task / tasks), end = int(int64_t(n) * (task + 1) / tasks);
            for (int k = first; k < end; ++k) {
                // Coordinates do not depend on the layer, so they are worked out once and reused
                // for each scored layer.
                placement.sourceCoordinates(ring[k].j, ring[k].i, X[k], Y[k]);
                D[k] = 0.f;
            }
            for (int l = 0; l < scored; ++l) {
                const Image* src = source->layers[size_t(l)];
                const Image* dst = output->layers[size_t(l)];
                // A layer pair of different formats cannot be compared and adds nothing to the
                // distance.
                if (src->format != dst->format || src->isEmpty())
                    continue;
                dispatchFormat(src->format, [&](auto tag) {
                    constexpr PixelFormat F = decltype(tag)::value;
                    constexpr int C = PixelKernels::kChannels<F>;
                    float v[C];
                    for (int k = first; k < end; ++k) {
                        placement.sampleLayer<F>(*src, X[k], Y[k], v);
                        D[k] += PixelKernels::distance<F>(v, dst->row(ring[k].oy) + size_t(ring[k].ox) * C);
                    }
                });
            }
            // Each ring pixel has its own (i, j), so tasks never write the same entry. Entries for
            // interior or unfilled pixels are left as they were.
            if (errors)
                for (int k = first; k < end; ++k)
                    errors[size_t(ring[k].i) * W + size_t(ring[k].j)] = D[k];
        });

        // Sum per static row block, in pixel order, then the block sums in block order: the
        // float result is that of 16 threads each summing its own rows.
        float total = 0.f;
        // Float addition depends on its order, so the sums follow the row blocks and not the task
        // shares, whose number changes with n.
        for (int b = 0; b < kThreads; ++b) {
            float sum = 0.f;
            for (int k = ringBlockBegin_[b]; k < ringBlockBegin_[b + 1]; ++k)
                sum += D[k];
            total += sum;
        }
        // The mean is over ring pixels, not layers, so more scored layers give a larger error. A
        // ring with no filled pixel scores 0.
        e = n > 0 ? total / float(n) : 0.f;
        statLayerSamples += uint64_t(n) * uint64_t(scored);
    }
    ++statCandidates;

    // Being strict, this keeps the earlier of two equal candidates, and a NaN error never wins.
    if (e < bestError) {
        bestError = e;
        delete best;
        // The caller keeps its own placement and may change or destroy it, so a copy is stored.
        best = placement.clone();
        keepBest();
    }
    return e;
}

void Patch::writeRow(const PatchPlacement& placement, int i, const WriteItem* items, int count)
{
    const LayeredImage* source = placement.source;
    const int layerCount = std::min(source->layerCount(), output->layerCount());
    for (int l = 0; l < layerCount; ++l) {
        const Image* src = source->layers[size_t(l)];
        Image* dst = output->layers[size_t(l)];
        // An output layer whose source layer is empty or of another format keeps its old content.
        if (src->format != dst->format || src->isEmpty())
            continue;
        dispatchFormat(src->format, [&](auto tag) {
            constexpr PixelFormat F = decltype(tag)::value;
            constexpr int C = PixelKernels::kChannels<F>;
            float v[C];
            for (int k = 0; k < count; ++k) {
                const WriteItem& item = items[k];
                float X, Y;
                placement.sourceCoordinates(item.j, i, X, Y);
                placement.sampleLayer<F>(*src, X, Y, v);
                float* o = dst->row(item.oy) + size_t(item.ox) * C;
                // The output pixel is both an input and the target of the blend, so writing the
                // same item twice would blend twice.
                if (item.weight < 1.f)
                    PixelKernels::lerp<F>(o, v, item.weight, o);
                else
                    for (int c = 0; c < C; ++c)
                        o[c] = v[c];
            }
        });
    }
}

} // namespace Weftor
