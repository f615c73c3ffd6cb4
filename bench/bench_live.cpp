// Paint and see, through the real window: a stroke dragged over the Generated view (the view's
// own mouse handlers paint it), the live preview's run on the surface's thread, the level
// uploads to the Generated view and the 3D preview. The surface is the default job of
// bench_synthesis (six 512 x 512 layers, direction and scale maps, "Patch Based Optimised") at
// 1024 x 1024 and at 4096 x 4096. Figures are counters in milliseconds; run under xvfb-run.
#include "DirectionMapData.h"
#include "GenerationPanel.h"
#include "Image.h"
#include "ImageIO.h"
#include "LivePreview.h"
#include "MainWindow.h"
#include "MorviaResources.h"
#include "OptimisedSynthesizer.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "Project.h"
#include "ProjectModel.h"
#include "ScaleMapData.h"
#include "SurfaceData.h"
#include "SurfaceGenerator.h"
#include "SurfaceModelItem.h"
#include "SynthesisRandom.h"
#include "TextureData.h"
#include "TextureModelItem.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QSurfaceFormat>
#include <QTemporaryDir>

#include "BenchImages.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

namespace {

using MorviaBench::valueNoise;

using namespace ProjectData;

void pump(int ms = 0)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        pump(1);
}

void sendMouse(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(p), QPointF(w.mapToGlobal(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// One window with the default surface open, Live on, its output a finished result.
class Session {
public:
    explicit Session(int side)
    {
        window = new MainWindow();
        window->resize(1600, 1000);
        window->show();
        pump(50);
        Project* project = window->project();
        const struct {
            const char* name;
            PixelFormat format;
            LayerMode mode;
        } layers[] = {
            { "Color", PixelFormat::RGB, LayerMode::Color },
            { "Normal", PixelFormat::RGB, LayerMode::Normal },
            { "Height", PixelFormat::Grey, LayerMode::HeightMap },
            { "Roughness", PixelFormat::Grey, LayerMode::Roughness },
            { "Metalness", PixelFormat::Grey, LayerMode::Metalness },
            { "AmbientOcclusion", PixelFormat::Grey, LayerMode::AmbientOcclusion },
        };
        surface = project->addSurface(QStringLiteral("Default"));
        unsigned seed = 1;
        for (const auto& l : layers) {
            std::unique_ptr<Image> image(valueNoise(512, l.format, seed++));
            const QString file = files.filePath(QLatin1String(l.name) + QStringLiteral(".png"));
            saveImage(file, image.get());
            TextureModelItem* texture = window->importTextureFiles({ file });
            if (l.mode == LayerMode::Normal)
                texture->texture->image->toNormalMap(false, false, true, true);
            SurfaceLayer& layer = surface->addLayer();
            layer.name = QLatin1String(l.name);
            layer.mode = l.mode;
            layer.texture = texture->texture;
        }
        // A swirl of directions and a left-to-right scale gradient, on the default 512 maps.
        surface->directionMap = project->addDirectionMap();
        surface->scaleMap = project->addScaleMap();
        Image* d = surface->directionMap->image;
        Image* s = surface->scaleMap->image;
        for (uint32_t y = 0; y < d->height; ++y)
            for (uint32_t x = 0; x < d->width; ++x) {
                const float a = std::atan2(float(y) - d->height / 2.f, float(x) - d->width / 2.f);
                float* v = d->data + (size_t(y) * d->width + x) * 3;
                v[0] = -std::sin(a);
                v[1] = std::cos(a);
                v[2] = 0.f;
            }
        for (uint32_t y = 0; y < s->height; ++y)
            for (uint32_t x = 0; x < s->width; ++x)
                s->data[size_t(y) * s->width + x] = 0.75f + 0.5f * float(x) / float(s->width - 1);
        surface->setSynthesizerMode(SurfaceData::kOptimisedName);
        surface->synthesizer->params->TargetWidth = std::min(side, 1024);
        surface->synthesizer->params->TargetHeight = std::min(side, 1024);
        item = new SurfaceModelItem(surface->name, surface, window->model());
        window->model()->root(ProjectModel::SurfacesRow)->appendRow(item);
        window->openLibraryItem(item);
        Weftor::SynthesisRandom::setFixedSeed(42);
        surface->generator->prepare();
        surface->generator->generate({});
        surface->generator->installPendingOutput(); // the window's thread would do it at its end
        if (side > 1024)
            tileTo(side);
        window->onNeedRedraw();
        live = window->live();
        live->setItem(nullptr);
        live->setItem(item); // sees the finished result
        surface->Live = true;
        view = window->findChild<Preview2DExtended*>();
        view->setDirectionBrushActive(true);
        pumpFor(100);
    }
    ~Session()
    {
        delete window;
        Weftor::SynthesisRandom::clearFixedSeed();
    }

    // The 4096 result is four by four copies of the 1024 one (synthesizing it whole first
    // would only make the set-up take a minute).
    void tileTo(int side)
    {
        Weftor::ImageSynthesizer* synth = surface->synthesizer;
        auto* big = new LayeredImage;
        for (int i = 0; i < synth->output->layerCount(); ++i) {
            const Image* small = synth->output->layers[size_t(i)];
            auto* layer = new Image(uint32_t(side), uint32_t(side), small->format);
            layer->copyFileAttributesFrom(*small);
            const int C = small->channelCount();
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    std::memcpy(layer->data + (size_t(y) * side + size_t(x)) * size_t(C),
                        small->data + (size_t(y % small->height) * small->width + size_t(x % small->width)) * size_t(C),
                        sizeof(float) * size_t(C));
            big->names.append(synth->output->names.value(i));
            big->layers.push_back(layer);
        }
        synth->releaseInputs();
        synth->output = big;
        synth->ownsOutput = true;
        synth->params->TargetWidth = side;
        synth->params->TargetHeight = side;
    }

    // A short stroke of the default brush across the view's middle; the clock starts at the
    // release, which paints it.
    void stroke(int k, QElapsedTimer& clock)
    {
        const QPoint c = view->rect().center() + QPoint(-150 + 60 * (k % 6), -100 + 40 * (k % 5));
        sendMouse(*view, QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 10; ++i)
            sendMouse(*view, QEvent::MouseMove, c + QPoint(4 * i, 2 * i), Qt::NoButton, Qt::LeftButton);
        clock.start();
        sendMouse(*view, QEvent::MouseButtonRelease, c + QPoint(40, 20), Qt::LeftButton, Qt::NoButton);
    }

    // Waits for the run's final level; first and final are the milliseconds since clock started
    // at which the first level and the final one had been uploaded and drawn.
    void waitForLevels(QElapsedTimer& clock, double& first, double& final)
    {
        first = final = -1;
        QMetaObject::Connection c = QObject::connect(
            live, &LivePreview::levelShown, view, [&](SurfaceModelItem*, int level, int, const QRect&) {
                view->repaint();
                const double t = double(clock.nsecsElapsed()) / 1e6;
                if (first < 0)
                    first = t;
                if (level == 0)
                    final = t;
            });
        while (final < 0 && clock.elapsed() < 120000)
            pump(5);
        QObject::disconnect(c);
        while (live->isRunning())
            pump(5);
    }

    QTemporaryDir files;
    MainWindow* window = nullptr;
    SurfaceData* surface = nullptr;
    SurfaceModelItem* item = nullptr;
    Preview2DExtended* view = nullptr;
    LivePreview* live = nullptr;
};

// Stroke release -> first updated picture and -> final level, local update. Arg: output side.
void BM_LiveStroke(benchmark::State& state)
{
    Session session(int(state.range(0)));
    double firstSum = 0, finalSum = 0, area = 0, startSum = 0, workerFirst = 0, workerFinal = 0;
    int k = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        session.stroke(k++, clock);
        double first = 0, final = 0;
        session.waitForLevels(clock, first, final);
        startSum += double(session.live->stats().changeToStartMs);
        workerFirst += double(session.live->stats().startToFirstLevelMs);
        workerFinal += double(session.live->stats().startToFinalLevelMs);
        state.SetIterationTime(final / 1000.0);
        firstSum += first;
        finalSum += final;
        const QRect r = session.live->stats().lastRegion;
        area += double(r.width()) * r.height();
        if (!session.live->stats().lastLocal)
            state.SkipWithError("the stroke was not a local update");
    }
    const double n = double(state.iterations());
    state.counters["first_ms"] = firstSum / n;
    state.counters["final_ms"] = finalSum / n;
    state.counters["change_to_start_ms"] = startSum / n;
    state.counters["start_to_first_level_ms"] = workerFirst / n;
    state.counters["start_to_final_level_ms"] = workerFinal / n;
    state.counters["region_share_%"] = 100.0 * area / n / (double(state.range(0)) * double(state.range(0)));
}
BENCHMARK(BM_LiveStroke)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

// A parameter change (Uniformity typed in the optimised method's panel) -> first picture of the
// whole run, and the cancel of that run by the next change -> the next run started.
void BM_LiveParameterChange(benchmark::State& state)
{
    Session session(1024);
    auto* uniformity = session.window->findChild<QDoubleSpinBox*>(QStringLiteral("Uniformity"));
    if (!uniformity) {
        state.SkipWithError("no Uniformity field");
        return;
    }
    double firstSum = 0, cancelSum = 0, startSum = 0;
    int k = 0;
    for (auto _ : state) {
        uniformity->setValue(k++ % 2 ? 0.07 : 0.08);
        QElapsedTimer clock;
        clock.start();
        emit uniformity->editingFinished();
        double first = -1;
        QMetaObject::Connection c = QObject::connect(
            session.live, &LivePreview::levelShown, session.view, [&](SurfaceModelItem*, int, int, const QRect&) {
                session.view->repaint();
                if (first < 0)
                    first = double(clock.nsecsElapsed()) / 1e6;
            });
        while (first < 0 && clock.elapsed() < 60000)
            pump(1);
        QObject::disconnect(c);
        startSum += double(session.live->stats().changeToStartMs);
        // The next change cancels this run; the run after it starts once the thread is free.
        uniformity->setValue(k++ % 2 ? 0.07 : 0.08);
        emit uniformity->editingFinished();
        const int runs = session.live->stats().runsStarted;
        while (session.live->stats().runsStarted == runs && clock.elapsed() < 60000)
            pump(1);
        cancelSum += double(session.live->stats().cancelToStartMs);
        while (session.live->isRunning())
            pump(5);
        state.SetIterationTime(first / 1000.0);
        firstSum += first;
    }
    const double n = double(state.iterations());
    state.counters["first_ms"] = firstSum / n;
    state.counters["change_to_start_ms"] = startSum / n;
    state.counters["cancel_to_next_start_ms"] = cancelSum / n;
}
BENCHMARK(BM_LiveParameterChange)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// The painting interaction of bench_views2d's BM_EditViewStroke in the window (press, 40
// moves, release, the next frame), with no preview running (Arg 0) and with a whole preview run
// going on the output (Arg 1: the run of a parameter change, started right before the press).
void BM_PaintingWhilePreviewing(benchmark::State& state)
{
    Session session(1024);
    auto* uniformity = session.window->findChild<QDoubleSpinBox*>(QStringLiteral("Uniformity"));
    const bool previewing = state.range(0) == 1;
    int k = 0;
    for (auto _ : state) {
        if (previewing) {
            state.PauseTiming();
            uniformity->setValue(k % 2 ? 0.07 : 0.08);
            emit uniformity->editingFinished();
            while (!session.live->isRunning() || session.live->stats().changeToStartMs < 0)
                pump(1);
            pumpFor(30); // the run is well under way
            state.ResumeTiming();
        }
        const int y = 250 + (k++ % 10) * 40;
        sendMouse(*session.view, QEvent::MouseButtonPress, QPoint(300, y), Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 40; ++i)
            sendMouse(*session.view, QEvent::MouseMove,
                QPoint(300 + i * 20, y + int(40 * std::sin(i / 40.0 * 3.14159))), Qt::NoButton, Qt::LeftButton);
        sendMouse(*session.view, QEvent::MouseButtonRelease, QPoint(1100, y), Qt::LeftButton, Qt::NoButton);
        session.view->repaint();
        state.PauseTiming();
        while (session.live->isRunning())
            pump(5);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PaintingWhilePreviewing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

// Wavy stripes of a grain, so that a turned direction shows at a glance.
Image* grain(uint32_t size, bool height)
{
    auto* img = new Image(size, size, height ? PixelFormat::Grey : PixelFormat::RGB);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const float phase = float(x) / 20.f + 0.6f * std::sin(float(y) / 37.f);
            const float v = 0.5f + 0.5f * std::sin(phase * 6.2832f);
            const float n = 0.08f * u(rng);
            float* o = img->data + (size_t(y) * size + x) * size_t(img->channelCount());
            if (height) {
                o[0] = v * 0.9f + n;
            } else {
                o[0] = 0.35f + 0.45f * v + n;
                o[1] = 0.22f + 0.30f * v + n;
                o[2] = 0.10f + 0.12f * v + n;
            }
        }
    img->sampleDepth = SampleDepth::UInt8;
    img->sourceFormat = SourceFormat::PNG;
    return img;
}

// The pictures for the documentation: a grain surface, Live on, one stroke across the middle of
// the Generated view, the window grabbed before the stroke, at every level shown and at the end.
int shots(const QString& directory)
{
    QTemporaryDir files;
    auto* window = new MainWindow();
    window->resize(1600, 1000);
    window->show();
    pumpFor(300);
    Project* project = window->project();
    SurfaceData* surface = project->addSurface(QStringLiteral("Grain"));
    const struct {
        const char* name;
        bool height;
        LayerMode mode;
    } layers[] = { { "Color", false, LayerMode::Color }, { "Height", true, LayerMode::HeightMap } };
    for (const auto& l : layers) {
        std::unique_ptr<Image> image(grain(512, l.height));
        const QString file = files.filePath(QLatin1String(l.name) + QStringLiteral(".png"));
        saveImage(file, image.get());
        TextureModelItem* texture = window->importTextureFiles({ file });
        SurfaceLayer& layer = surface->addLayer();
        layer.name = QLatin1String(l.name);
        layer.mode = l.mode;
        layer.texture = texture->texture;
    }
    surface->directionMap = project->addDirectionMap();
    surface->setSynthesizerMode(SurfaceData::kOptimisedName);
    surface->synthesizer->params->TargetWidth = 1024;
    surface->synthesizer->params->TargetHeight = 1024;
    auto* item = new SurfaceModelItem(surface->name, surface, window->model());
    window->model()->root(ProjectModel::SurfacesRow)->appendRow(item);
    window->openLibraryItem(item);
    Weftor::SynthesisRandom::setFixedSeed(7);
    surface->generator->prepare();
    surface->generator->generate({});
    surface->generator->installPendingOutput(); // the window's thread would do it at its end
    window->onNeedRedraw();
    LivePreview* live = window->live();
    live->setItem(nullptr);
    live->setItem(item);
    surface->Live = true;
    window->openLibraryItem(item); // the panel shows Live on
    while (live->isRunning())
        pump(5);
    auto* view = window->findChild<Preview2DExtended*>();
    window->findChild<Preview3D*>()->setModelType(Preview3D::Sphere);
    for (QDockWidget* dock : window->findChildren<QDockWidget*>())
        if (dock->windowTitle() == QStringLiteral("3D Preview"))
            dock->raise();
    view->setShowDirections(true);
    view->setDirectionBrushActive(true);
    view->setDirectionBrushSize(0.12f);
    pumpFor(500);
    int n = 0;
    auto grab = [&](const QString& what) {
        window->grab().save(directory + QStringLiteral("/live-stroke-%1-%2.png").arg(n++).arg(what));
    };
    pumpFor(60);
    grab(QStringLiteral("before"));
    QObject::connect(live, &LivePreview::levelShown, window,
        [&](SurfaceModelItem*, int level, int, const QRect&) { grab(QStringLiteral("level%1").arg(level)); });
    const QPoint c = view->rect().center();
    sendMouse(*view, QEvent::MouseButtonPress, c + QPoint(-170, -60), Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 30; ++i)
        sendMouse(*view, QEvent::MouseMove, c + QPoint(-170 + 12 * i, -60 + int(60 * std::sin(i / 30.0 * 3.1416))),
            Qt::NoButton, Qt::LeftButton);
    sendMouse(*view, QEvent::MouseButtonRelease, c + QPoint(190, -60), Qt::LeftButton, Qt::NoButton);
    QElapsedTimer t;
    t.start();
    while ((live->isRunning() || t.elapsed() < 200) && t.elapsed() < 60000)
        pump(5);
    pumpFor(100);
    grab(QStringLiteral("after"));
    fprintf(stderr, "runs %d, local %d, last local %d, region %d x %d\n", live->stats().runsStarted,
        live->stats().localRuns, int(live->stats().lastLocal), live->stats().lastRegion.width(),
        live->stats().lastRegion.height());
    delete window;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("MorviaBench"));
    QCoreApplication::setApplicationName(QStringLiteral("bench_live"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    initMorviaResources();
    if (argc == 3 && QByteArray(argv[1]) == "--shots")
        return shots(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
