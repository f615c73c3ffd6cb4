// The boundary-ring error shared by both patch kinds, and the common write pass.
#include "Patch.h"

#include "PixelKernels.h"

#include <algorithm>

namespace Weftor {

using PixelKernels::dispatchFormat;

Patch::~Patch() { delete best; }

void Patch::init(LayeredImage* out, int p, int b)
{
    output = out;
    P = p;
    B = b;
    const size_t W = size_t(std::max(0, windowSize()));
    const size_t n = W * kThreads;
    scratchX_.assign(n, 0.f);
    scratchY_.assign(n, 0.f);
    scratchD_.assign(n, 0.f);
    scratchOx_.assign(n, 0);
    scratchJ_.assign(n, 0);
    scratchItems_.assign(n, WriteItem {0, 0, 0, 0.f});
}

void Patch::recordPixelError(int, int, float) { }

void Patch::keepBest() { }

void Patch::forgetBest()
{
    delete best;
    best = nullptr;
    bestError = kNoError;
}

bool Patch::outputIsRegular() const
{
    if (!output || output->layers.empty() || !output->layers[0] || output->layers[0]->isEmpty())
        return false;
    const Image* out0 = output->layers[0];
    for (const Image* layer : output->layers)
        if (!layer || layer->isEmpty() || layer->width != out0->width || layer->height != out0->height)
            return false;
    return true;
}

int Patch::writeThreads() const
{
    const Image* out0 = output->layers[0];
    const int W = windowSize();
    return (uint32_t(W) > out0->width || uint32_t(W) > out0->height) ? 1 : kThreads;
}

void Patch::forEachRowBlock(int threads, const std::function<void(int, int, int)>& body) const
{
    // The same contiguous partition OpenMP's static schedule makes for 16 threads: the
    // first (W mod 16) blocks get one row more.
    const int W = windowSize();
    const int q = W / kThreads, r = W % kThreads;
#pragma omp parallel for num_threads(threads) schedule(static, 1) if (threads > 1)
    for (int block = 0; block < kThreads; ++block) {
        const int first = block * q + std::min(block, r);
        const int end = first + q + (block < r ? 1 : 0);
        if (first < end)
            body(block, first, end);
    }
}

bool Patch::maskAllows(const Image* outputMask, uint32_t ox, uint32_t oy) const
{
    if (!outputMask || outputMask->isEmpty())
        return true;
    const Image* out0 = output->layers[0];
    const float mx = (float(ox) / float(out0->width)) * float(outputMask->width);
    const float my = (float(oy) / float(out0->height)) * float(outputMask->height);
    float v[4] = {0.f, 0.f, 0.f, 0.f};
    dispatchFormat(outputMask->format, [&](auto tag) {
        constexpr PixelFormat F = decltype(tag)::value;
        PixelKernels::sampleBilinear<F>(outputMask->data, outputMask->width, outputMask->height, mx, my, v);
    });
    return v[0] > 0.5f;
}

float Patch::error(const PatchPlacement& placement, const uint8_t* filled, bool useAllLayers)
{
    const int W = windowSize();
    const LayeredImage* source = placement.source;
    float e = 0.f;
    if (W > 0 && B > 0 && source && outputIsRegular() && filled) {
        const Image* out0 = output->layers[0];
        const uint32_t ow = out0->width, oh = out0->height;
        const int layerCount = std::min(source->layerCount(), output->layerCount());
        const int scored = useAllLayers ? layerCount : std::min(1, layerCount);
        float* errors = pixelErrorBuffer();
        float sums[kThreads] = {};
        int counts[kThreads] = {};

        forEachRowBlock(kThreads, [&](int block, int firstRow, int endRow) {
            float* X = scratchX_.data() + size_t(block) * W;
            float* Y = scratchY_.data() + size_t(block) * W;
            float* D = scratchD_.data() + size_t(block) * W;
            uint32_t* OX = scratchOx_.data() + size_t(block) * W;
            int* J = scratchJ_.data() + size_t(block) * W;
            float sum = 0.f;
            int count = 0;
            for (int i = firstRow; i < endRow; ++i) {
                // Collect the ring pixels of this row that lie on filled output.
                const uint32_t oy = PixelKernels::wrapIndex(destY + i, oh);
                const uint8_t* filledRow = filled + size_t(oy) * ow;
                const bool ringRow = i < B || i >= B + P;
                int n = 0;
                auto consider = [&](int j) {
                    const uint32_t ox = PixelKernels::wrapIndex(destX + j, ow);
                    if (!filledRow[ox])
                        return;
                    J[n] = j;
                    OX[n] = ox;
                    placement.sourceCoordinates(j, i, X[n], Y[n]);
                    D[n] = 0.f;
                    ++n;
                };
                if (ringRow) {
                    for (int j = 0; j < W; ++j)
                        consider(j);
                } else {
                    for (int j = 0; j < B; ++j)
                        consider(j);
                    for (int j = B + P; j < W; ++j)
                        consider(j);
                }
                if (n == 0)
                    continue;

                // Layer by layer, so that the format is chosen once per row and layer.
                for (int l = 0; l < scored; ++l) {
                    const Image* src = source->layers[size_t(l)];
                    const Image* dst = output->layers[size_t(l)];
                    if (src->format != dst->format || src->isEmpty())
                        continue;
                    const float* dstRow = dst->row(oy);
                    dispatchFormat(src->format, [&](auto tag) {
                        constexpr PixelFormat F = decltype(tag)::value;
                        constexpr int C = PixelKernels::kChannels<F>;
                        float v[C];
                        for (int k = 0; k < n; ++k) {
                            PixelKernels::sampleBilinear<F>(src->data, src->width, src->height, X[k], Y[k], v);
                            if constexpr (F == PixelFormat::Normal)
                                placement.rotateNormal(v);
                            D[k] += PixelKernels::distance<F>(v, dstRow + size_t(OX[k]) * C);
                        }
                    });
                }
                for (int k = 0; k < n; ++k)
                    sum += D[k];
                count += n;
                if (errors) {
                    float* errorRow = errors + size_t(i) * W;
                    for (int k = 0; k < n; ++k)
                        errorRow[J[k]] = D[k];
                }
            }
            sums[block] = sum;
            counts[block] = count;
        });

        float total = 0.f;
        int totalCount = 0;
        for (int t = 0; t < kThreads; ++t) {
            total += sums[t];
            totalCount += counts[t];
        }
        e = totalCount > 0 ? total / float(totalCount) : 0.f;
    }

    if (e < bestError) {
        bestError = e;
        delete best;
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
                PixelKernels::sampleBilinear<F>(src->data, src->width, src->height, X, Y, v);
                if constexpr (F == PixelFormat::Normal)
                    placement.rotateNormal(v);
                float* o = dst->row(item.oy) + size_t(item.ox) * C;
                if (item.weight < 1.f)
                    PixelKernels::lerp<F>(o, v, item.weight, o);
                else
                    for (int c = 0; c < C; ++c)
                        o[c] = v[c];
            }
        });
    }
}

}  // namespace Weftor
