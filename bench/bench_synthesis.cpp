// The default synthesis job: six 512 x 512 layers (RGB colour, normal, four grey maps) to
// 1024 x 1024 with default parameters, for every method, plain and with a direction and a
// scale map. Reports wall time per pass, candidates per second and layer samples per second,
// and how fast an optimised pass answers a cancel.
#include "BasicPatchSynthesizer.h"
#include "CutoutPatchSynthesizer.h"
#include "OptimisedSynthesizer.h"
#include "OwnedLayeredImage.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "PixelKernels.h"
#include "SynthesisRandom.h"

#include "BenchImages.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using MorviaBench::valueNoise;
const MorviaBench::NoiseShape normals = [] {
    MorviaBench::NoiseShape shape;
    shape.unitNormals = true;
    return shape;
}();

struct Job {
    OwnedLayeredImage source;
    std::unique_ptr<Image> direction, scale;
    Job()
    {
        source.setLayer("Color", std::unique_ptr<Image>(valueNoise(512, PixelFormat::RGB, 1)));
        source.setLayer("Normal", std::unique_ptr<Image>(valueNoise(512, PixelFormat::Normal, 2, normals)));
        source.setLayer("Height", std::unique_ptr<Image>(valueNoise(512, PixelFormat::Grey, 3)));
        source.setLayer("Roughness", std::unique_ptr<Image>(valueNoise(512, PixelFormat::Grey, 4)));
        source.setLayer("Metalness", std::unique_ptr<Image>(valueNoise(512, PixelFormat::Grey, 5)));
        source.setLayer("AmbientOcclusion", std::unique_ptr<Image>(valueNoise(512, PixelFormat::Grey, 6)));
        // A swirl of directions and a left-to-right scale gradient, at a quarter of the output.
        direction.reset(new Image(256, 256, PixelFormat::Normal));
        scale.reset(new Image(256, 256, PixelFormat::Grey));
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                const float a = std::atan2(float(y) - 128.f, float(x) - 128.f);
                float* d = direction->data + (size_t(y) * 256 + x) * 3;
                d[0] = -std::sin(a);
                d[1] = std::cos(a);
                d[2] = 0.f;
                scale->data[size_t(y) * 256 + x] = 0.5f + float(x) / 255.f;
            }
    }
};

template <typename Synth> void BM_Synthesize(benchmark::State& state)
{
    static Job job;
    const bool maps = state.range(0) != 0;
    Weftor::SynthesisRandom::setFixedSeed(42);
    uint64_t candidates = 0, samples = 0;
    for (auto _ : state) {
        Synth synth;
        synth.setInputs(&job.source.view(), 1024, 1024, maps ? job.direction.get() : nullptr,
            maps ? job.scale.get() : nullptr, nullptr);
        Weftor::PSGBoundaryAll sources;
        Weftor::PDG_GridAll destinations;
        const uint64_t c0 = synth.patch.statCandidates, s0 = synth.patch.statLayerSamples;
        synth.synthesize(sources, destinations, nullptr, 0);
        candidates += synth.patch.statCandidates - c0;
        samples += synth.patch.statLayerSamples - s0;
    }
    state.counters["candidates/s"] = benchmark::Counter(double(candidates), benchmark::Counter::kIsRate);
    state.counters["layer_samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
    state.counters["candidates/pass"] = double(candidates) / double(state.iterations());
    Weftor::SynthesisRandom::clearFixedSeed();
}
BENCHMARK_TEMPLATE(BM_Synthesize, Weftor::BasicPatchSynthesizer)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("maps")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Synthesize, Weftor::CutoutPatchSynthesizer)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("maps")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The optimised kind has no candidates to count; output pixels per second stand for its rate.
void BM_Optimise(benchmark::State& state)
{
    static Job job;
    const bool maps = state.range(0) != 0;
    Weftor::SynthesisRandom::setFixedSeed(42);
    for (auto _ : state) {
        Weftor::OptimisedSynthesizer synth;
        synth.setInputs(&job.source.view(), 1024, 1024, maps ? job.direction.get() : nullptr,
            maps ? job.scale.get() : nullptr, nullptr);
        Weftor::PSGBoundaryAll sources;
        Weftor::PDG_GridAll destinations;
        synth.synthesize(sources, destinations, nullptr, 0);
    }
    state.counters["output_pixels/s"]
        = benchmark::Counter(double(state.iterations()) * 1024.0 * 1024.0, benchmark::Counter::kIsRate);
    Weftor::SynthesisRandom::clearFixedSeed();
}
BENCHMARK(BM_Optimise)->Arg(0)->Arg(1)->ArgName("maps")->Unit(benchmark::kMillisecond)->UseRealTime();

// What the live preview sees of a pass: the time at which every level has been drawn into the
// output, coarse to fine (level 0 is the result). Arg 0: whole pass with the maps; Arg 1: a local
// update after a stroke of the default brush (radius 0.05 of the map) across a tenth of the
// output, starting from the whole pass's result. Arg 1: output side.
void BM_OptimiseLevels(benchmark::State& state)
{
    static Job job;
    const bool local = state.range(0) != 0;
    const int side = int(state.range(1));
    Weftor::SynthesisRandom::setFixedSeed(42);
    Weftor::OptimisedSynthesizer synth;
    synth.setInputs(&job.source.view(), side, side, job.direction.get(), job.scale.get(), nullptr);
    Weftor::PSGBoundaryAll sources;
    Weftor::PDG_GridAll destinations;
    if (local) {
        // The whole pass once (at 4096 tiled from a 1024 one), then the stroke's region.
        if (side > 1024) {
            Weftor::OptimisedSynthesizer small;
            small.setInputs(&job.source.view(), 1024, 1024, job.direction.get(), job.scale.get(), nullptr);
            small.synthesize(sources, destinations, nullptr, 0);
            for (int i = 0; i < synth.output->layerCount(); ++i) {
                Image* o = synth.output->layers[size_t(i)];
                const Image* t = small.output->layers[size_t(i)];
                const int C = o->channelCount();
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x)
                        for (int c = 0; c < C; ++c)
                            o->data[(size_t(y) * side + size_t(x)) * size_t(C) + size_t(c)]
                                = t->data[(size_t(y % 1024) * 1024 + size_t(x % 1024)) * size_t(C) + size_t(c)];
            }
        } else {
            synth.synthesize(sources, destinations, nullptr, 0);
        }
        auto region = std::make_shared<std::vector<uint8_t>>(size_t(side) * size_t(side), 0);
        const int r = int(0.05 * side) + 14, x0 = side / 2 - side / 20, x1 = side / 2 + side / 20;
        for (int y = side / 2 - r; y < side / 2 + r; ++y)
            for (int x = x0 - r; x < x1 + r; ++x)
                (*region)[size_t(y) * size_t(side) + size_t(x)] = 1;
        synth.localRegion = region;
    }
    std::vector<double> at;
    std::chrono::steady_clock::time_point start;
    synth.levelObserver = [&](const Weftor::OptimisedSynthesizer::LevelShown&) {
        at.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    std::vector<double> sums;
    for (auto _ : state) {
        at.clear();
        start = std::chrono::steady_clock::now();
        synth.synthesize(sources, destinations, nullptr, local ? 1 : 0);
        if (sums.size() < at.size())
            sums.resize(at.size(), 0.0);
        for (size_t i = 0; i < at.size(); ++i)
            sums[i] += at[i];
    }
    for (size_t i = 0; i < sums.size(); ++i)
        state.counters["level" + std::to_string(sums.size() - 1 - i) + "_ms"] = sums[i] / double(state.iterations());
    Weftor::SynthesisRandom::clearFixedSeed();
}
BENCHMARK(BM_OptimiseLevels)
    ->Args({ 0, 1024 })
    ->Args({ 1, 1024 })
    ->Args({ 1, 4096 })
    ->ArgNames({ "local", "side" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// How long a cancel takes to be answered: a 4096 x 4096 optimised pass is cancelled once its
// progress reaches the given percentage, and the time from the request to synthesize()'s return
// is the figure (manual time). Cancel is checked at every strip of rows of every step.
void BM_OptimiseCancel(benchmark::State& state)
{
    static Job job;
    const int at = int(state.range(0));
    Weftor::SynthesisRandom::setFixedSeed(42);
    for (auto _ : state) {
        Weftor::OptimisedSynthesizer synth;
        synth.setInputs(&job.source.view(), 4096, 4096, nullptr, nullptr, nullptr);
        Weftor::PSGBoundaryAll sources;
        Weftor::PDG_GridAll destinations;
        std::chrono::steady_clock::time_point asked;
        bool cancelled = false;
        synth.synthesize(
            sources, destinations,
            [&](int percent) {
                if (!cancelled && percent >= at) {
                    cancelled = true;
                    asked = std::chrono::steady_clock::now();
                    synth.requestCancel();
                }
            },
            0);
        const auto answered = std::chrono::steady_clock::now();
        state.SetIterationTime(cancelled ? std::chrono::duration<double>(answered - asked).count() : 0.0);
    }
    Weftor::SynthesisRandom::clearFixedSeed();
}
BENCHMARK(BM_OptimiseCancel)
    ->Arg(1)
    ->Arg(50)
    ->Arg(95)
    ->ArgName("percent")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
