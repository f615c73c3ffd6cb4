// The default synthesis job: six 512 x 512 layers (RGB colour, normal, four grey maps) to
// 1024 x 1024 with default parameters, for every method, plain and with a direction and a
// scale map. Reports wall time per pass, candidates per second and layer samples per second,
// and how fast an optimised pass answers a cancel.
#include "BasicPatchSynthesizer.h"
#include "CutoutPatchSynthesizer.h"
#include "OptimisedSynthesizer.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "PixelKernels.h"
#include "SynthesisRandom.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>

namespace {

// Smooth value noise so that candidates differ the way texture patches do.
Image* valueNoise(uint32_t size, PixelFormat f, unsigned seed)
{
    auto* img = new Image(size, size, f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    const int C = img->channelCount(), grid = 16;
    std::vector<float> lattice(size_t(grid) * grid * size_t(C));
    for (float& v : lattice)
        v = u(rng);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const float gx = float(x) * grid / float(size), gy = float(y) * grid / float(size);
            const int x0 = int(gx), y0 = int(gy);
            const float fx = gx - float(x0), fy = gy - float(y0);
            float* out = img->data + (size_t(y) * size + x) * size_t(C);
            for (int c = 0; c < C; ++c) {
                auto L = [&](int i, int j) { return lattice[((size_t(j % grid) * grid) + size_t(i % grid)) * size_t(C) + size_t(c)]; };
                const float a = L(x0, y0) + (L(x0 + 1, y0) - L(x0, y0)) * fx;
                const float b = L(x0, y0 + 1) + (L(x0 + 1, y0 + 1) - L(x0, y0 + 1)) * fx;
                out[c] = a + (b - a) * fy + 0.05f * u(rng);
            }
            if (f == PixelFormat::Normal) {
                out[0] = out[0] * 2.f - 1.f;
                out[1] = out[1] * 2.f - 1.f;
                out[2] = 1.5f;
                PixelKernels::normalize3(out);
            }
        }
    return img;
}

struct Job {
    LayeredImage source;
    std::unique_ptr<Image> direction, scale;
    Job()
    {
        source.setLayer("Color", valueNoise(512, PixelFormat::RGB, 1));
        source.setLayer("Normal", valueNoise(512, PixelFormat::Normal, 2));
        source.setLayer("Height", valueNoise(512, PixelFormat::Grey, 3));
        source.setLayer("Roughness", valueNoise(512, PixelFormat::Grey, 4));
        source.setLayer("Metalness", valueNoise(512, PixelFormat::Grey, 5));
        source.setLayer("AmbientOcclusion", valueNoise(512, PixelFormat::Grey, 6));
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
    ~Job() { source.deleteAll(); }
};

template <typename Synth>
void BM_Synthesize(benchmark::State& state)
{
    static Job job;
    const bool maps = state.range(0) != 0;
    Weftor::SynthesisRandom::setFixedSeed(42);
    uint64_t candidates = 0, samples = 0;
    for (auto _ : state) {
        Synth synth;
        synth.setInputs(&job.source, 1024, 1024, maps ? job.direction.get() : nullptr, maps ? job.scale.get() : nullptr, nullptr);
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
BENCHMARK_TEMPLATE(BM_Synthesize, Weftor::BasicPatchSynthesizer)->Arg(0)->Arg(1)->ArgName("maps")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Synthesize, Weftor::CutoutPatchSynthesizer)->Arg(0)->Arg(1)->ArgName("maps")->Unit(benchmark::kMillisecond)->UseRealTime();

// The optimised kind has no candidates to count; output pixels per second stand for its rate.
void BM_Optimise(benchmark::State& state)
{
    static Job job;
    const bool maps = state.range(0) != 0;
    Weftor::SynthesisRandom::setFixedSeed(42);
    for (auto _ : state) {
        Weftor::OptimisedSynthesizer synth;
        synth.setInputs(&job.source, 1024, 1024, maps ? job.direction.get() : nullptr, maps ? job.scale.get() : nullptr, nullptr);
        Weftor::PSGBoundaryAll sources;
        Weftor::PDG_GridAll destinations;
        synth.synthesize(sources, destinations, nullptr, 0);
    }
    state.counters["output_pixels/s"] = benchmark::Counter(double(state.iterations()) * 1024.0 * 1024.0, benchmark::Counter::kIsRate);
    Weftor::SynthesisRandom::clearFixedSeed();
}
BENCHMARK(BM_Optimise)->Arg(0)->Arg(1)->ArgName("maps")->Unit(benchmark::kMillisecond)->UseRealTime();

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
        synth.setInputs(&job.source, 4096, 4096, nullptr, nullptr, nullptr);
        Weftor::PSGBoundaryAll sources;
        Weftor::PDG_GridAll destinations;
        std::chrono::steady_clock::time_point asked;
        bool cancelled = false;
        synth.synthesize(sources, destinations,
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
BENCHMARK(BM_OptimiseCancel)->Arg(1)->Arg(50)->Arg(95)->ArgName("percent")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
