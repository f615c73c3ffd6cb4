// What the user waits for around a surface run: how long Cancel takes to give the run back
// (from the cancel to the end of generate, for every method and two output sizes, standard and
// mixed surfaces), and what pressing Generate costs the window before the worker starts (the
// copies of the inputs and the fitting of the output, taken on the GUI thread).
#include "Image.h"
#include "MixedSurfaceData.h"
#include "Project.h"
#include "ProjectDirectory.h"
#include "SurfaceData.h"
#include "SurfaceGenerator.h"
#include "TextureData.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

using namespace ProjectData;

namespace {

// By index; a function, since the names are statics of another library.
QString method(int64_t index)
{
    const QString names[] = { SurfaceData::kBlendedName, SurfaceData::kCutoutName, SurfaceData::kOptimisedName };
    return names[index];
}

// Smooth noise with grain: enough structure that every method does its real work.
Image* noise(uint32_t size, PixelFormat format, unsigned seed)
{
    auto* image = new Image(size, size, format);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    const int C = image->channelCount();
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
            for (int c = 0; c < C; ++c)
                image->data[(size_t(y) * size + x) * size_t(C) + size_t(c)]
                    = 0.5f + 0.3f * std::sin(float(x + 7 * c) * 0.07f) * std::cos(float(y) * 0.05f) + 0.1f * u(rng);
    image->sampleDepth = SampleDepth::UInt8;
    image->sourceFormat = SourceFormat::PNG;
    return image;
}

TextureData* texture(Project& project, const QString& name, Image* image)
{
    auto* t = new TextureData;
    t->name = name;
    t->path = name + QStringLiteral(".png");
    delete t->image;
    t->image = image;
    project.textures.push_back(t);
    return t;
}

// A surface with colour, normal and height layers of input x input pixels.
SurfaceData* layeredSurface(Project& project, const QString& name, uint32_t input, unsigned seed)
{
    SurfaceData* s = project.addSurface(name);
    const std::pair<PixelFormat, LayerMode> layers[] = { { PixelFormat::RGB, LayerMode::Color },
        { PixelFormat::RGB, LayerMode::Normal }, { PixelFormat::Grey, LayerMode::HeightMap } };
    int i = 0;
    for (const auto& [format, mode] : layers) {
        SurfaceLayer& layer = s->addLayer();
        layer.name = QStringLiteral("L%1").arg(i);
        layer.mode = mode;
        layer.texture = texture(project, name + layer.name, noise(input, format, seed + unsigned(i)));
        ++i;
    }
    return s;
}

void setMethod(SurfaceData& s, const QString& method, int output)
{
    s.setSynthesizerMode(method);
    s.synthesizer->params->TargetWidth = output;
    s.synthesizer->params->TargetHeight = output;
    if (auto* p = s.synthesizer->patchParams()) {
        p->PatchSize = 48;
        p->PatchBoundary = 8;
        p->MaxTries = 8;
    }
}

// Cancel latency: the run is let go for a while after its first progress report (arguments:
// method, output edge, mixed, milliseconds), then cancelled; the time counted is from the
// cancel to the end of generate. Runs that ended before the cancel are counted apart.
void BM_CancelLatency(benchmark::State& state)
{
    const QString methodName = method(state.range(0));
    const int output = int(state.range(1));
    const bool mixed = state.range(2) != 0;
    Project project;
    SurfaceData* white = layeredSurface(project, QStringLiteral("White"), 256, 1);
    SurfaceData* black = layeredSurface(project, QStringLiteral("Black"), 256, 11);
    SurfaceData* target = white;
    if (mixed) {
        MixedSurfaceData* m = project.addMixedSurface(QStringLiteral("Mix"));
        m->whiteSurface = white;
        m->blackSurface = black;
        m->maskTexture = texture(project, QStringLiteral("Mask"), noise(256, PixelFormat::Grey, 21));
        setMethod(*white, methodName, output);
        setMethod(*black, methodName, output);
        target = m;
    }
    setMethod(*target, methodName, output);
    double worst = 0.0;
    int endedBeforeCancel = 0;
    for (auto _ : state) {
        std::mutex lock;
        std::condition_variable cv;
        int reported = -1;
        std::thread worker([&]() {
            target->generator->generate([&](int percent) {
                std::lock_guard<std::mutex> l(lock);
                reported = percent;
                cv.notify_all();
            });
        });
        {
            std::unique_lock<std::mutex> l(lock);
            cv.wait_for(l, std::chrono::seconds(20), [&] { return reported >= 0; });
        }
        // Into the run, where a cancel has work to abandon: early, or well into a long pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(3)));
        int atCancel = 0;
        {
            std::lock_guard<std::mutex> l(lock);
            atCancel = reported;
        }
        if (atCancel >= 100)
            ++endedBeforeCancel; // nothing left to cancel: the figure says nothing
        const auto start = std::chrono::steady_clock::now();
        target->generator->cancel();
        worker.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["ended_first"] = endedBeforeCancel;
    state.SetLabel((methodName + (mixed ? QStringLiteral(" mixed") : QStringLiteral(" standard"))).toStdString());
}

void cancelArguments(benchmark::internal::Benchmark* b)
{
    for (int method = 0; method < 3; ++method)
        for (int output : { 1024, 4096 })
            for (int mixed : { 0, 1 })
                for (int afterMs : { 150, 2500 })
                    b->Args({ method, output, mixed, afterMs });
}

BENCHMARK(BM_CancelLatency)->Apply(cancelArguments)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// What Generate costs the calling (GUI) thread: prepare() of a run with three 1024 x 1024
// layers into an output of the given edge whose old output has another size.
void BM_PrepareRun(benchmark::State& state)
{
    const int output = int(state.range(0));
    Project project;
    SurfaceData* s = layeredSurface(project, QStringLiteral("Stone"), 1024, 5);
    setMethod(*s, SurfaceData::kBlendedName, output);
    bool flip = false;
    for (auto _ : state) {
        // Another size each time, as when the user has just typed a new one.
        s->synthesizer->params->TargetWidth = output + (flip ? 1 : 0);
        flip = !flip;
        if (!s->generator->prepare())
            state.SkipWithError("prepare refused");
        s->generator->discardPrepared();
    }
}

BENCHMARK(BM_PrepareRun)->Arg(1024)->Arg(3000)->Unit(benchmark::kMillisecond);

// The autosave written before each run: the project writer over a standard surface with a map
// (argument 0), and over a mixed surface whose three cached results have the given edge
// (argument 1).
void BM_PreRunAutosave(benchmark::State& state)
{
    const int output = int(state.range(0));
    const bool mixed = state.range(1) != 0;
    Project project;
    SurfaceData* white = layeredSurface(project, QStringLiteral("White"), 1024, 1);
    white->directionMap = project.addDirectionMap();
    if (mixed) {
        SurfaceData* black = layeredSurface(project, QStringLiteral("Black"), 256, 11);
        MixedSurfaceData* m = project.addMixedSurface(QStringLiteral("Mix"));
        m->whiteSurface = white;
        m->blackSurface = black;
        m->maskTexture = texture(project, QStringLiteral("Mask"), noise(256, PixelFormat::Grey, 21));
        auto result = [&](int layers, unsigned seed) {
            auto* r = new LayeredImage;
            for (int i = 0; i < layers; ++i)
                r->setLayer(QStringLiteral("L%1").arg(i),
                    noise(uint32_t(output), i == 2 ? PixelFormat::Grey : PixelFormat::RGB, seed + unsigned(i)));
            return r;
        };
        m->generator->setMaskResult(result(1, 31));
        m->generator->setWhiteResult(result(3, 41));
        m->generator->setBlackResult(result(3, 51));
    }
    QTemporaryDir directory;
    for (const char* sub : { "Cache", "Textures", "Models", "Utilities", "Surfaces" })
        QDir().mkpath(directory.filePath(QLatin1String(sub)));
    for (auto _ : state) {
        const ProjectDirectory::WriteResult result = ProjectDirectory(directory.path()).write(project);
        if (!result.ok())
            state.SkipWithError("write failed");
    }
}

BENCHMARK(BM_PreRunAutosave)->Args({ 3000, 0 })->Args({ 3000, 1 })->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
