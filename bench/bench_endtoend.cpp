// The whole "morvia-cli synth" job against its parts: four 2048 x 2048 PNG layers (RGB colour,
// a normal map stored as colours, two grey maps) synthesised to 4096 x 4096 with the default
// blended settings. Reports the pass alone, reading the four inputs, writing the four outputs
// one after another and side by side (as the command does), and the command run as a program.
#include "BasicPatchSynthesizer.h"
#include "Image.h"
#include "ImageIO.h"
#include "LayeredImage.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "SynthesisRandom.h"

#include "BenchImages.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kInputSize = 2048;
constexpr int kOutputSize = 4096;

// Larger features than the synthesis inputs, as 2048² maps have.
const MorviaBench::NoiseShape kInputShape = [] {
    MorviaBench::NoiseShape shape;
    shape.grid = 64;
    shape.scale = 0.8f;
    shape.offset = 0.1f;
    shape.grain = 0.04f;
    shape.centredGrain = true;
    return shape;
}();

struct Layer {
    const char* name;
    PixelFormat format;
};
const Layer kLayers[] = {
    { "Color", PixelFormat::RGB },
    { "Normal", PixelFormat::RGB },
    { "Height", PixelFormat::Grey },
    { "Roughness", PixelFormat::Grey },
};

// The four input files, written once per process.
struct Job {
    QTemporaryDir dir;
    QStringList files;
    Job()
    {
        unsigned seed = 1;
        for (const Layer& layer : kLayers) {
            std::unique_ptr<Image> img(MorviaBench::valueNoise(kInputSize, layer.format, seed++, kInputShape));
            const QString path = dir.filePath(QLatin1String(layer.name) + QStringLiteral(".png"));
            saveImage(path, img.get());
            files << path;
        }
    }
    std::vector<std::unique_ptr<Image>> read(bool concurrently) const
    {
        std::vector<std::unique_ptr<Image>> images(size_t(files.size()));
        auto readOne = [&](int i) {
            images[size_t(i)] = std::make_unique<Image>();
            ImageFileInfo info;
            loadImage(info, files[i], images[size_t(i)].get());
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < files.size(); ++i) {
            if (concurrently)
                threads.emplace_back(readOne, i);
            else
                readOne(i);
        }
        for (std::thread& t : threads)
            t.join();
        return images;
    }
};

Job& job()
{
    static Job instance;
    return instance;
}

void BM_EndToEnd_ReadInputs(benchmark::State& state)
{
    const bool concurrently = state.range(0) != 0;
    const Job& inputs = job(); // written before the clock starts
    for (auto _ : state)
        benchmark::DoNotOptimize(inputs.read(concurrently));
}
BENCHMARK(BM_EndToEnd_ReadInputs)->Arg(0)->Arg(1)->ArgName("concurrent")->Unit(benchmark::kMillisecond)->UseRealTime();

// The synthesised layers, kept for the write benchmark.
std::unique_ptr<LayeredImage, void (*)(LayeredImage*)> gOutput(nullptr, [](LayeredImage* l) {
    l->deleteAll();
    delete l;
});

void BM_EndToEnd_Synthesis(benchmark::State& state)
{
    std::vector<std::unique_ptr<Image>> images = job().read(true);
    LayeredImage source;
    for (size_t i = 0; i < images.size(); ++i) {
        source.names << QLatin1String(kLayers[i].name);
        source.layers.push_back(images[i].get());
    }
    for (auto _ : state) {
        Weftor::SynthesisRandom::setFixedSeed(7);
        Weftor::BasicPatchSynthesizer synth;
        synth.setInputs(&source, kOutputSize, kOutputSize, nullptr, nullptr, nullptr);
        Weftor::PSGBoundaryAll sources;
        Weftor::PDG_GridAll destinations;
        synth.synthesize(sources, destinations, nullptr, 0);
        state.PauseTiming();
        synth.ownsOutput = false;
        gOutput.reset(synth.output);
        synth.releaseInputs();
        state.ResumeTiming();
    }
    Weftor::SynthesisRandom::clearFixedSeed();
}
BENCHMARK(BM_EndToEnd_Synthesis)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndToEnd_WriteOutputs(benchmark::State& state)
{
    if (!gOutput) {
        state.SkipWithError("run BM_EndToEnd_Synthesis first");
        return;
    }
    const bool concurrently = state.range(0) != 0;
    QTemporaryDir out;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < gOutput->layerCount(); ++i) {
            auto writeOne = [&, i] {
                saveImage(out.filePath(gOutput->names[i] + QStringLiteral(".png")), gOutput->layers[size_t(i)]);
            };
            if (concurrently)
                threads.emplace_back(writeOne);
            else
                writeOne();
        }
        for (std::thread& t : threads)
            t.join();
    }
}
BENCHMARK(BM_EndToEnd_WriteOutputs)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("concurrent")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef MORVIA_CLI_PATH
// The same job as one "morvia-cli synth" run: start, read, synthesise, write.
void BM_EndToEnd_Cli(benchmark::State& state)
{
    QTemporaryDir out;
    QStringList args = { QStringLiteral("synth"), QStringLiteral("--size"), QStringLiteral("%1x%1").arg(kOutputSize),
        QStringLiteral("--seed"), QStringLiteral("7"), QStringLiteral("--out"), out.path() };
    for (int i = 0; i < job().files.size(); ++i)
        args << QLatin1String(kLayers[i].name) + QLatin1Char('=') + job().files[i];
    for (auto _ : state) {
        QProcess cli;
        cli.setProcessChannelMode(QProcess::ForwardedOutputChannel); // progress lines are dropped below
        cli.setStandardErrorFile(QProcess::nullDevice());
        cli.start(QStringLiteral(MORVIA_CLI_PATH), args);
        if (!cli.waitForFinished(-1) || cli.exitCode() != 0) {
            state.SkipWithError("morvia-cli failed");
            return;
        }
    }
}
BENCHMARK(BM_EndToEnd_Cli)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
