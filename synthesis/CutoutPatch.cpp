// Cut-out writing: a minimum-error seam through the band on each side, feathered.
#include "CutoutPatch.h"

#include "PixelKernels.h"
#include "SynthesisRandom.h"
#include "WorkerPool.h"

#include <algorithm>
#include <limits>

namespace Weftor {

namespace {

// A private stream per side, seeded from the process-wide generator before the sides run in
// parallel: the draws keep the generator's range, and with a fixed seed the seams are
// reproducible however the four threads interleave.
struct SideRandom {
    uint32_t state;
    int next()
    {
        state = state * 1103515245u + 12345u;
        return int((state >> 16) & 0x7fffu);
    }
};

} // namespace

CutoutPatch::~CutoutPatch()
{
    delete errorImage;
    delete bestErrorImage;
}

void CutoutPatch::init(LayeredImage* out, int p, int b)
{
    Patch::init(out, p, b);
    const uint32_t W = uint32_t(std::max(0, windowSize()));
    delete errorImage;
    delete bestErrorImage;
    errorImage = new Image(W, W, PixelFormat::Grey);
    bestErrorImage = new Image(W, W, PixelFormat::Grey);
}

void CutoutPatch::recordPixelError(int j, int i, float value)
{
    if (errorImage && errorImage->data)
        errorImage->data[size_t(i) * errorImage->width + size_t(j)] = value;
}

void CutoutPatch::keepBest()
{
    std::swap(errorImage, bestErrorImage);
}

float* CutoutPatch::pixelErrorBuffer()
{
    return errorImage ? errorImage->data : nullptr;
}

std::vector<float> CutoutPatch::cutMask()
{
    const int W = windowSize();
    std::vector<float> mask(size_t(std::max(0, W)) * size_t(std::max(0, W)), 1.f);
    // Without a band there is nothing to cut: the whole window is written.
    if (B <= 0 || W <= 0 || !bestErrorImage || !bestErrorImage->data)
        return mask;
    const int c = W - 1;
    const float* errors = bestErrorImage->data;

    // Each side multiplies into its own weight buffer; the product is taken afterwards, so the
    // overlapping corners are combined without races and independently of the side order.
    std::vector<float> weights(size_t(4) * W * W, 1.f);
    SideRandom streams[4];
    for (SideRandom& s : streams)
        s.state = uint32_t(SynthesisRandom::next()) * 32768u + uint32_t(SynthesisRandom::next());

    WorkerPool::instance().run(4, [&](int side) {
        float* M = weights.data() + size_t(side) * W * W;
        SideRandom& rng = streams[side];
        auto pixel = [&](int k, int t) -> size_t {
            int x = 0, y = 0;
            switch (side) {
            case 0:
                x = k;
                y = t;
                break;
            case 1:
                x = t;
                y = c - k;
                break;
            case 2:
                x = c - k;
                y = c - t;
                break;
            default:
                x = c - t;
                y = k;
                break;
            }
            return size_t(y) * W + size_t(x);
        };

        // Cost strip: B depths by W positions, accumulated along the side.
        std::vector<float> C(size_t(B) * W);
        auto cost = [&](int k, int t) -> float& { return C[size_t(t) * B + size_t(k)]; };
        for (int t = 0; t < W; ++t)
            for (int k = 0; k < B; ++k)
                cost(k, t) = errors[pixel(k, t)];
        for (int t = 0; t + 1 < W; ++t)
            for (int k = 0; k < B; ++k) {
                float m = cost(k, t);
                if (k > 0)
                    m = std::min(m, cost(k - 1, t));
                if (k < B - 1)
                    m = std::min(m, cost(k + 1, t));
                cost(k, t + 1) += m;
            }

        // Seam end: the cheapest depth in the last position, the middle one of ties.
        float lowest = std::numeric_limits<float>::infinity();
        for (int k = 0; k < B; ++k)
            lowest = std::min(lowest, cost(k, W - 1));
        int ties = 0;
        for (int k = 0; k < B; ++k)
            ties += cost(k, W - 1) == lowest;
        int n = 0;
        for (int k = 0, seen = 0; k < B; ++k)
            if (cost(k, W - 1) == lowest && seen++ == ties / 2) {
                n = k;
                break;
            }
        for (int l = 0; l <= n; ++l)
            M[pixel(l, W - 1)] = 0.f;

        // Trace back, breaking ties at random.
        for (int t = W - 2; t >= 0; --t) {
            int choice = -1;
            for (int k = n - 1; k <= n + 1; ++k) {
                if (k < 0 || k >= B)
                    continue;
                if (choice < 0) {
                    choice = k;
                    continue;
                }
                if (cost(k, t) < cost(choice, t))
                    choice = k;
                if (cost(k, t) == cost(choice, t) && rng.next() % 2 == 0)
                    choice = k;
            }
            n = choice;
            // The ramp may not reach past the window's far edge, however wide the feather.
            const int extent = std::min(feather > 0 ? std::max(n, feather) : n, c);
            for (int l = 0; l <= extent; ++l) {
                float& m = M[pixel(l, t)];
                if (feather > 0)
                    m *= l > extent - feather ? 1.f - float(extent - l) / float(feather) : 0.f;
                else
                    m = 0.f;
            }
        }
    });

    for (size_t p = 0; p < mask.size(); ++p) {
        const size_t area = size_t(W) * W;
        mask[p] = weights[p] * weights[area + p] * weights[2 * area + p] * weights[3 * area + p];
    }
    return mask;
}

void CutoutPatch::apply(uint8_t* filled, const Image* outputMask)
{
    const int W = windowSize();
    if (best && W > 0 && filled && outputIsRegular()) {
        const std::vector<float> M = cutMask();
        const Image* out0 = output->layers[0];
        const uint32_t ow = out0->width, oh = out0->height;
        const PatchPlacement& placement = *best;

        forEachRowBlock(writesCanRunInParallel(), [&](int block, int firstRow, int endRow) {
            WriteItem* items = scratchItems_.data() + size_t(block) * W;
            for (int i = firstRow; i < endRow; ++i) {
                const uint32_t oy = PixelKernels::wrapIndex(destY + i, oh);
                uint8_t* filledRow = filled + size_t(oy) * ow;
                int n = 0;
                for (int j = 0; j < W; ++j) {
                    const float a = M[size_t(i) * W + size_t(j)];
                    if (!(a > 0.f))
                        continue;
                    const uint32_t ox = PixelKernels::wrapIndex(destX + j, ow);
                    if (!maskAllows(outputMask, ox, oy))
                        continue;
                    items[n++] = WriteItem { j, ox, oy, a };
                    filledRow[ox] = 1;
                }
                writeRow(placement, i, items, n);
            }
        });
    }
    forgetBest();
}

} // namespace Weftor
