// Throughput of the image core and the patch error: bilinear samples per second and the ring
// error of one default window (P = 100, B = 20, six layers) per second.
#include "BlendedPatch.h"
#include "Image.h"
#include "LayeredImage.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

// Fills every sample with uniform noise in [0, 1). The generator is seeded per call, so the same
// arguments give the same picture on each run; the caller owns the image returned.
Image* noise(uint32_t w, uint32_t h, PixelFormat f, unsigned seed)
{
    auto* img = new Image(w, h, f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (size_t i = 0; i < img->sampleCount(); ++i)
        img->data[i] = u(rng);
    // Three independent random values are not a unit vector, so each pixel's triple is scaled to
    // length one.
    if (f == PixelFormat::Normal)
        for (size_t p = 0; p < img->pixelCount(); ++p)
            PixelKernels::normalize3(img->data + p * 3);
    return img;
}

// The six layers of a typical surface: colour, normal and four grey maps.
LayeredImage* surface(uint32_t size, unsigned seed)
{
    // Seeds run from seed to seed + 5: the calls with 10 and 20 below share none, so source and
    // output hold unrelated noise.
    auto* li = new LayeredImage;
    li->setLayer("Color", noise(size, size, PixelFormat::RGB, seed));
    li->setLayer("Normal", noise(size, size, PixelFormat::Normal, seed + 1));
    li->setLayer("Height", noise(size, size, PixelFormat::Grey, seed + 2));
    li->setLayer("Roughness", noise(size, size, PixelFormat::Grey, seed + 3));
    li->setLayer("Metalness", noise(size, size, PixelFormat::Grey, seed + 4));
    li->setLayer("AmbientOcclusion", noise(size, size, PixelFormat::Grey, seed + 5));
    return li;
}

template <PixelFormat F> void BM_BilinearSample(benchmark::State& state)
{
    std::unique_ptr<Image> img(noise(512, 512, F, 1));
    Pixel out(F);
    float x = 0.3f, y = 0.7f;
    for (auto _ : state) {
        for (int k = 0; k < 1024; ++k) {
            img->sample(x, y, 1, out);
            // The position carries over between batches: one batch moves x by about 1403, well
            // past the 512-pixel edge, so most samples lie outside the base image.
            x += 1.37f;
            y += 0.91f;
        }
        benchmark::DoNotOptimize(out.channels[0]);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK_TEMPLATE(BM_BilinearSample, PixelFormat::Grey);
BENCHMARK_TEMPLATE(BM_BilinearSample, PixelFormat::RGB);
BENCHMARK_TEMPLATE(BM_BilinearSample, PixelFormat::Normal);

// One candidate's ring error against a fully filled output, plain and rotated-and-scaled.
void BM_PatchError(benchmark::State& state)
{
    std::unique_ptr<LayeredImage> src(surface(512, 10)), out(surface(1024, 20));
    std::vector<uint8_t> filled(1024 * 1024, 1);
    Weftor::BlendedPatch patch;
    patch.init(out.get(), 100, 20);
    patch.setDestination(300, 300);
    const bool rotated = state.range(0) != 0;
    // 0.6 and 0.8 are the sine and cosine of one angle (0.36 + 0.64 = 1), so they only turn; 1.3
    // is the scale. The plain case is 0, 1 and 1.
    Weftor::PatchPlacement placement(
        src.get(), 100, 100, 170, 170, rotated ? 0.6f : 0.f, rotated ? 0.8f : 1.f, rotated ? 1.3f : 1.f);
    for (auto _ : state)
        benchmark::DoNotOptimize(patch.error(placement, filled.data(), true));
    // The window is 100 + 2 * 20 = 140 wide, leaving 19600 - 10000 = 9600 ring pixels, or 57600
    // layer samples per call.
    const int ring = 140 * 140 - 100 * 100;
    state.SetItemsProcessed(state.iterations());
    state.counters["layer_samples/s"]
        = benchmark::Counter(double(state.iterations()) * ring * 6, benchmark::Counter::kIsRate);
    // The layer images come from plain new in noise(), so they are released here, while the
    // containers still exist.
    src->deleteAll();
    out->deleteAll();
}
BENCHMARK(BM_PatchError)->Arg(0)->Arg(1)->ArgName("rotated")->UseRealTime();

} // namespace

BENCHMARK_MAIN();
