// One run of a SurfaceGenerator: the passes of a standard or masked surface (with the seamless
// pre-pass), the four phases of a mixed surface (mask, white, black, merge) and the progress over
// all of them. It owns the pixel source and destination generators of its passes; it reads and
// writes the run's SurfaceRunInputs and hands its results to the generator. Made and used only on
// the synthesis worker thread, inside SurfaceGenerator::generate().
#pragma once

#include "PDGBoundary.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "PSGMasked.h"
#include "SurfaceGenerator.h"
#include "SurfaceRunInputs.h"

#include <algorithm>
#include <cstdint>

namespace ProjectData {

class SurfaceRun {
public:
    using Phase = SurfaceGenerator::Phase;
    using PassInfo = SurfaceGenerator::PassInfo;
    using PassObserver = SurfaceGenerator::PassObserver;
    using RunInputs = SurfaceRunInputs;
    using ImageSynthesizer = Weftor::ImageSynthesizer;

    SurfaceRun(SurfaceGenerator& generator, RunInputs& inputs, Weftor::ProgressCallback onProgress, PassObserver onPass)
        : g(generator)
        , in(inputs)
        , sink(std::move(onProgress))
        , observer(std::move(onPass))
    {
        steps = plannedSteps();
        if (sink)
            progress = [this](int percent) { reportStep(percent); };
    }

    void standard();
    void mixed();

private:
    bool cancelled() const { return g.cancelFlag.load(); }

    // Calls the observer and runs one synthesis pass on synth, which is set as running.
    void pass(Phase phase, bool prePass, ImageSynthesizer& synth, Weftor::PixelSourceGenerator& source,
        Weftor::PixelDestGenerator& destination, int startFilled);

    // The seamless pre-pass on synth (a clone): synthesizes over a copy of input with the
    // pre-pass generators of a masked or unmasked surface and returns that output, taken over.
    // Null when cancelled or refused; nothing of the pass is left behind then.
    LayeredImage* seamlessPrePass(Phase phase, ImageSynthesizer& synth, const LayeredImage& input, bool masked);

    // Synthesizes one surface copy with its own clone at the target size under the maps and the
    // output mask (with the pre-pass first when asked) and returns the clone's output, taken
    // over; null when cancelled or refused.
    LayeredImage* synthesizeCopy(Phase phase, SurfaceCopy& copy, bool seamless, bool masked);

    // Image of the target size filled from source: tiled at its own size or stretched.
    Image* fill(const Image& source, bool tile, int mode) const;

    bool maskPhase();
    bool surfacePhase(Phase phase, SurfaceCopy& copy, bool synthesize, bool tile);
    void merge();

    // Drops the run's borrowed inputs from a synthesizer that outlives the run.
    static void detachInputs(ImageSynthesizer& synth)
    {
        synth.source = nullptr;
        synth.directionMap = nullptr;
        synth.scaleMap = nullptr;
        synth.outputMask = nullptr;
    }

    // Progress over the whole run. Every pass and the merge is one step of the run's bar: each
    // reports 0..100 of its own, which is placed in its step's share, and nothing lower than a
    // value already given goes out, so the bar never runs back between a pre-pass and the pass
    // after it or between the phases of a mixed surface.
    int plannedSteps() const;
    void beginStep() { step = std::min(step + 1, steps - 1); }
    // The run has done all its work.
    void completed()
    {
        if (sink && !cancelled() && reported < 100) {
            reported = 100;
            sink(100);
        }
    }
    void reportStep(int percent)
    {
        const int within = std::clamp(percent, 0, 100);
        const int overall = int((int64_t(std::max(step, 0)) * 100 + within) / std::max(steps, 1));
        if (overall <= reported)
            return;
        reported = overall;
        sink(overall);
    }

    SurfaceGenerator& g;
    RunInputs& in;
    Weftor::ProgressCallback sink; // the caller's: 0..100 over the whole run
    Weftor::ProgressCallback progress; // the current step's, placed into sink
    PassObserver observer;
    int steps = 1;
    int step = -1;
    int reported = -1;

    // One generator of each kind for the whole run.
    Weftor::PSGBoundaryAll boundaryAll;
    Weftor::PSGMasked masked;
    Weftor::PDG_GridAll grid;
    Weftor::PDGBoundary boundary;
};

} // namespace ProjectData
