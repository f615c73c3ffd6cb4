// Cost of decoding in the helper process: loading a project of 50 textures of 1024 x 1024
// through morvia-decode against the same load inside this process, and single files of 8-bit
// and float samples (which travel packed and as raw floats respectively).
#include "DecoderProcess.h"
#include "Image.h"
#include "ImageDecoding.h"
#include "ImageIO.h"
#include "Project.h"
#include "ProjectDirectory.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

// A photograph-like texture: smooth waves plus grain, so that the PNG compresses as real ones do.
Image* texture(uint32_t size, unsigned seed)
{
    auto* image = new Image(size, size, PixelFormat::RGB);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> grain(-0.06f, 0.06f);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
            for (int c = 0; c < 3; ++c) {
                const float wave
                    = 0.5f + 0.35f * std::sin(0.013f * float(x) * float(c + 1) + 0.021f * float(y) + float(seed));
                image->row(y)[x * 3 + c] = std::min(1.f, std::max(0.f, wave + grain(rng)));
            }
    image->sampleDepth = SampleDepth::UInt8;
    image->sourceFormat = SourceFormat::PNG;
    return image;
}

// The project directory, made once: 50 PNG textures of 1024 x 1024 and their descriptors.
const QString& projectDirectory()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        DecoderProcess::instance().setIsolated(false);
        ProjectData::Project project;
        for (int i = 0; i < 50; ++i) {
            const QString path = dir.filePath(QStringLiteral("texture%1.png").arg(i));
            std::unique_ptr<Image> image(texture(1024, unsigned(i)));
            saveImage(path, image.get());
            project.addTexture(path);
        }
        QDir(dir.path()).mkpath(QStringLiteral("project"));
        ProjectData::ProjectDirectory(dir.filePath(QStringLiteral("project"))).write(project);
        return true;
    }();
    (void)made;
    static const QString path = dir.filePath(QStringLiteral("project"));
    return path;
}

void loadProject(benchmark::State& state, bool isolated)
{
    const QString& path = projectDirectory();
    DecoderProcess::instance().setIsolated(isolated);
    // The helper's start-up is paid once per program, not per project.
    delete ProjectData::ProjectDirectory(path).read();
    for (auto _ : state) {
        ProjectData::Project* project = ProjectData::ProjectDirectory(path).read();
        benchmark::DoNotOptimize(project->textures.size());
        delete project;
    }
}

void BM_LoadProject50Textures_InProcess(benchmark::State& state)
{
    loadProject(state, false);
}
void BM_LoadProject50Textures_Helper(benchmark::State& state)
{
    loadProject(state, true);
}
BENCHMARK(BM_LoadProject50Textures_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_LoadProject50Textures_Helper)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// One 1024 x 1024 file of float samples (EXR): the floats travel as they are.
const QString& floatFile()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("float.exr"));
    static const bool made = [] {
        std::unique_ptr<Image> image(texture(1024, 99));
        image->sampleDepth = SampleDepth::Float32;
        return saveImage(path, image.get());
    }();
    (void)made;
    return path;
}

void loadFloat(benchmark::State& state, bool isolated)
{
    DecoderProcess::instance().setIsolated(isolated);
    for (auto _ : state) {
        ImageFileInfo info;
        Image image;
        benchmark::DoNotOptimize(loadImageIsolated(info, floatFile(), &image));
    }
}

void BM_LoadFloatExr1024_InProcess(benchmark::State& state)
{
    loadFloat(state, false);
}
void BM_LoadFloatExr1024_Helper(benchmark::State& state)
{
    loadFloat(state, true);
}
BENCHMARK(BM_LoadFloatExr1024_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadFloatExr1024_Helper)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 1024 x 1024 PNG of 8-bit samples, the common texture: its samples travel packed.
void loadPng(benchmark::State& state, bool isolated)
{
    const QString path = projectDirectory() + QStringLiteral("/../texture0.png");
    DecoderProcess::instance().setIsolated(isolated);
    for (auto _ : state) {
        ImageFileInfo info;
        Image image;
        benchmark::DoNotOptimize(loadImageIsolated(info, path, &image));
    }
}

void BM_LoadPng1024_InProcess(benchmark::State& state)
{
    loadPng(state, false);
}
void BM_LoadPng1024_Helper(benchmark::State& state)
{
    loadPng(state, true);
}
BENCHMARK(BM_LoadPng1024_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPng1024_Helper)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
