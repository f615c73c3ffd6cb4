// Multiresolution texture optimisation: per level, PatchMatch nearest-neighbour fields from
// output neighbourhoods to source neighbourhoods, alternated with rebuilding every output pixel
// from the matched source pixels that cover it.
#include "TextureOptimiser.h"

#include "GuidanceMaps.h"
#include "GuidedResampling.h"
#include "NearestNeighbourField.h"
#include "OptimiserContext.h"
#include "OptimiserPyramid.h"
#include "PatchVote.h"
#include "PixelKernels.h"

#include <algorithm>
#include <cstring>

namespace Weftor {

struct TextureOptimiser::Impl {
    OptimiserContext ctx;
    GuidanceMaps maps;
    GuidedResampling resampling;
    OptimiserPyramid pyramid;
    NearestNeighbourField field;
    PatchVote vote;
    int current = -1; // the level whose field is the latest
    long long workTotal = 0, workDone = 0;
    int lastPercent = -1;
    // The step in progress moves progress by its rows: work of a row, and rowsDone at its start.
    long long rowWork = 0, rowsAtStart = 0, stepRows = 0;

    explicit Impl(const Inputs& inputs)
        : ctx(inputs)
        , maps(inputs.directionMap, inputs.scaleMap, inputs.output->layers[0]->width, inputs.output->layers[0]->height)
        , resampling(ctx)
        , pyramid(ctx)
        , field(ctx, resampling)
        , vote(ctx, resampling)
    {
        ctx.stripDone = [this] { report(); };
    }

    void report()
    {
        if (!ctx.in.progress || workTotal <= 0)
            return;
        const long long rows = std::clamp(ctx.rowsDone.load() - rowsAtStart, 0LL, stepRows);
        const long long done = workDone + rows * rowWork;
        const int percent = int(std::min<long long>(99, done * 100 / workTotal));
        if (percent > lastPercent) {
            lastPercent = percent;
            ctx.in.progress(percent);
        }
    }

    // Structure is settled on the coarse levels, which are cheap: they get the full count; the
    // two finest levels only refine (an eighth and a sixteenth of it, at least one round).
    int iterationsAt(int l) const
    {
        if (l == 0)
            return std::max(1, ctx.in.iterations / 16);
        if (l == 1)
            return std::max(1, ctx.in.iterations / 8);
        return ctx.in.iterations;
    }

    bool optimise(int l)
    {
        OptimiserLevel& L = pyramid.level(l);
        const int n = iterationsAt(l);
        for (int it = 0; it < n; ++it) {
            field.occurrence(L, l);
            // The sweep is most of a round's work: progress follows its rows.
            rowsAtStart = ctx.rowsDone.load();
            stepRows = L.oh;
            rowWork = L.ow;
            field.sweep(L, l, it);
            stepRows = 0;
            if (ctx.cancelled())
                return false;
            vote.weights(L);
            if (!(l == 0 && it == n - 1))
                vote.features(L, l, pyramid.changeable(l));
            if (ctx.cancelled())
                return false;
            workDone += (long long)L.ow * L.oh;
            report();
        }
        return true;
    }

    bool run()
    {
        if (!pyramid.build(resampling, maps))
            return false;
        const int levels = pyramid.levelCount();
        for (int l = 0; l < levels; ++l)
            workTotal += (long long)pyramid.level(l).ow * pyramid.level(l).oh * iterationsAt(l);
        report();

        const int margin = std::max({ -ctx.lo, ctx.hi, ctx.guided ? resampling.outputReach() + 1 : 0 });
        for (int l = levels - 1; l >= 0; --l) {
            OptimiserLevel& L = pyramid.level(l);
            pyramid.startLevel(l, margin);
            if (l == levels - 1) {
                // Coherent random blocks, so that the first average is a patchwork of the source
                // rather than its mean colour.
                field.initialiseCoarsest(L);
                if (!ctx.in.startFilled)
                    vote.features(L, l, pyramid.changeable(l));
                else
                    L.O.wrapMargins();
            } else {
                field.upsample(L, l, pyramid.level(l + 1));
                vote.features(L, l, pyramid.changeable(l));
                // The coarser level is no longer needed.
                pyramid.release(l + 1);
            }
            current = l;
            if (ctx.cancelled() || !optimise(l))
                return false;
            if (ctx.in.levelDone)
                ctx.in.levelDone(l, levels);
        }
        vote.output(pyramid.level(0), pyramid.allChannels(), pyramid.changeable(0), *ctx.in.output);
        if (ctx.cancelled())
            return false;
        workDone = workTotal;
        if (ctx.in.progress && lastPercent < 100)
            ctx.in.progress(100);
        return true;
    }

    void renderLevel(LayeredImage& target) const
    {
        if (current < 0 || target.layerCount() != ctx.in.output->layerCount())
            return;
        const OptimiserLevel& L = pyramid.level(current);
        const FeaturePlane& A0 = pyramid.allChannels();
        const std::vector<uint8_t>& changeable = pyramid.changeable(0);
        const Image* out0 = ctx.in.output->layers[0];
        const int W = int(out0->width), H = int(out0->height), l = current, mask = (1 << l) - 1;
        for (int i = 0; i < target.layerCount(); ++i)
            if (!target.layers[size_t(i)] || int(target.layers[size_t(i)]->width) != W
                || int(target.layers[size_t(i)]->height) != H)
                return;
        ctx.parallelRows(H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < W; ++x) {
                    if (!changeable[size_t(y) * size_t(W) + size_t(x)])
                        continue;
                    const Centre c
                        = L.nnf[size_t(std::min(L.oh - 1, y >> l)) * size_t(L.ow) + size_t(std::min(L.ow - 1, x >> l))];
                    const int sx = std::clamp((c.x << l) + (x & mask), 0, A0.w - 1);
                    const int sy = std::clamp((c.y << l) + (y & mask), 0, A0.h - 1);
                    const float* v = A0.at(sx, sy);
                    for (int i = 0; i < target.layerCount(); ++i) {
                        Image* layer = target.layers[size_t(i)];
                        const int C = layer->channelCount();
                        std::memcpy(layer->row(uint32_t(y)) + size_t(x) * size_t(C), v + ctx.layerOffset[size_t(i)],
                            sizeof(float) * size_t(C));
                    }
                }
        });
    }
};

TextureOptimiser::TextureOptimiser(const Inputs& inputs)
    : impl(new Impl(inputs))
{
}

TextureOptimiser::~TextureOptimiser()
{
    delete impl;
}

bool TextureOptimiser::run()
{
    return impl->run();
}

void TextureOptimiser::renderLevel(LayeredImage& target) const
{
    impl->renderLevel(target);
}

int TextureOptimiser::seamBand(int patchSize, int w, int h)
{
    return OptimiserPyramid::seamBand(patchSize, w, h);
}

} // namespace Weftor
