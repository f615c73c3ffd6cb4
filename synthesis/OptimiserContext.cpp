// Channel layout and the parallel steps of an optimisation pass.
#include "OptimiserContext.h"

#include "PatchKernels.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace Weftor {

namespace {

// Derives the neighbourhood extent and the channel tables from the inputs once, in the
// constructor, and then spreads work for the rest of the pass. parallelRows cuts rows into strips
// and hands them to parallel, which runs them inline or on the pool. Each strip asks cancelled
// before it starts.
int roundUp4(int n)
{
    // Adding 3 and clearing the two low bits rounds up: 5 gives 8, while 8 and 0 stay.
    return (n + 3) & ~3;
}

} // namespace

OptimiserContext::OptimiserContext(const TextureOptimiser::Inputs& inputs)
    : in(inputs)
{
    p = in.patchSize;
    // The extent counts p offsets: p = 7 gives -3 .. 3, p = 8 gives -4 .. 3, one more on the low
    // side.
    lo = -(p / 2);
    hi = p - 1 - p / 2;
    guided = in.directionMap || in.scaleMap;
    avx2 = PatchKernels::avx2();
    const LayeredImage& src = *in.source;
    int offset = 0;
    for (int i = 0; i < src.layerCount(); ++i) {
        const Image* layer = src.layers[size_t(i)];
        layerOffset.push_back(offset);
        if (layer->format == PixelFormat::Normal)
            normalDimsA.push_back(offset);
        const bool feature = in.useAllLayers || i == 0;
        for (int c = 0; c < layer->channelCount() && feature; ++c) {
            if (layer->format == PixelFormat::Normal && c == 0)
                normalDimsF.push_back(int(featureFromA.size()));
            // Grows the list only after normalDimsF has taken its size as the index of this X
            // channel.
            featureFromA.push_back(offset + c);
            // 1 - dot(a, b) of unit normals is half their squared distance.
            featureWeight.push_back(layer->format == PixelFormat::Normal ? float(M_SQRT1_2) : 1.f);
        }
        offset += layer->channelCount();
    }
    DA = roundUp4(offset);
    DF = roundUp4(int(featureFromA.size()));
}

bool OptimiserContext::cancelled() const
{
    return in.cancel && in.cancel->load(std::memory_order_relaxed);
}

void OptimiserContext::parallel(int tasks, const std::function<void(int)>& body) const
{
    if (in.singleThreaded) {
        for (int t = 0; t < tasks; ++t)
            body(t);
    } else {
        WorkerPool::instance().run(tasks, body);
    }
}

void OptimiserContext::parallelRows(int rows, const std::function<void(int, int)>& body) const
{
    const int strips = (rows + kStripRows - 1) / kStripRows;
    const std::thread::id caller = std::this_thread::get_id();
    parallel(strips, [&](int s) {
        if (cancelled())
            return;
        const int y0 = s * kStripRows, y1 = std::min(rows, (s + 1) * kStripRows);
        body(y0, y1);
        rowsDone.fetch_add(y1 - y0, std::memory_order_relaxed);
        if (stripDone && std::this_thread::get_id() == caller)
            stripDone();
    });
}

} // namespace Weftor
