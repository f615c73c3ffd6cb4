// Map painting speed: brush stamps per second on a 4096 x 4096 direction map, and the texture
// refresh after a stroke (the stroke's region against the whole map). The upload benchmarks
// need an OpenGL context (run under xvfb-run); without one they report an error and skip.
#include "BrushSettings.h"
#include "Image.h"
#include "MapPainter.h"
#include "MapUndoStack.h"
#include "Preview2DExtended.h"
#include "StrokeArc.h"

#include <QApplication>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

#include <GL/gl.h>

#include <benchmark/benchmark.h>

#include <memory>

#ifndef GL_RGB32F
#define GL_RGB32F 0x8815
#endif

namespace {

std::unique_ptr<Image> directionMap(uint32_t side)
{
    std::unique_ptr<Image> m(new Image(side, side, PixelFormat::Normal));
    MapPainter::clearDirection(m.get());
    return m;
}

// A gently curved stroke across half the map.
std::vector<QVector2D> strokePoints()
{
    std::vector<QVector2D> p;
    for (int i = 0; i <= 40; ++i) {
        const float t = float(i) / 40.f;
        p.emplace_back(-0.5f + t, 0.1f * std::sin(t * 3.14159f));
    }
    return p;
}

// Arg: brush size in thousandths of the map width (50 = the default 0.05, a 204-pixel radius).
void BM_StrokeOn4096(benchmark::State& state)
{
    std::unique_ptr<Image> map = directionMap(4096);
    BrushSettings brush;
    brush.size = float(state.range(0)) / 1000.f;
    brush.hardness = 0.5f;
    brush.opacity = 0.8f;
    const StrokeArc arc(strokePoints());
    const int stamps = arc.stampCount(brush.size);
    const int radius = int(4096 * brush.size);
    for (auto _ : state) {
        QRect box = MapPainter::paintStroke(map.get(), arc, brush);
        benchmark::DoNotOptimize(box);
    }
    state.counters["stamps/s"] = benchmark::Counter(double(stamps) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["pixel visits/s"] = benchmark::Counter(
        double(stamps) * (2.0 * radius + 1) * (2.0 * radius + 1) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["stamps"] = stamps;
}
BENCHMARK(BM_StrokeOn4096)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// "Direction Smooth" of a whole 4096 x 4096 map (11 x 11 window).
void BM_SmoothDirection4096(benchmark::State& state)
{
    std::unique_ptr<Image> map = directionMap(4096);
    MapPainter::fillDirection(map.get(), 30.f);
    for (auto _ : state)
        MapPainter::smoothDirection(map.get());
}
BENCHMARK(BM_SmoothDirection4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// The undo tiles saved before a stroke of the default size on the 4096 map.
void BM_UndoCaptureOfAStroke(benchmark::State& state)
{
    std::unique_ptr<Image> map = directionMap(4096);
    BrushSettings brush;
    const StrokeArc arc(strokePoints());
    const QRect box = MapPainter::strokeBounds(map.get(), arc, brush);
    for (auto _ : state) {
        MapUndoStack undo;
        undo.begin("stroke");
        for (const QRect& r : MapPainter::regionsOnMap(box, 4096, 4096))
            undo.capture(map.get(), r);
        undo.commit();
        benchmark::DoNotOptimize(undo.bytesUsed());
    }
}
BENCHMARK(BM_UndoCaptureOfAStroke)->Unit(benchmark::kMillisecond)->UseRealTime();

struct GlContext {
    QOffscreenSurface surface;
    QOpenGLContext context;
    bool ok = false;
    GlContext()
    {
        QSurfaceFormat format;
        format.setVersion(2, 1);
        context.setFormat(format);
        surface.setFormat(format);
        surface.create();
        ok = context.create() && context.makeCurrent(&surface);
    }
};

GlContext* glContext()
{
    static GlContext* context = new GlContext;
    return context->ok ? context : nullptr;
}

// Arg 0: upload the whole 4096 x 4096 map; 1: only the region the default stroke touched.
void BM_DirectionTextureRefresh(benchmark::State& state)
{
    GlContext* gl = glContext();
    if (!gl) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    QOpenGLFunctions* f = gl->context.functions();
    std::unique_ptr<Image> map = directionMap(4096);
    BrushSettings brush;
    const StrokeArc arc(strokePoints());
    const QRect box = MapPainter::strokeBounds(map.get(), arc, brush);
    GLuint texture = 0;
    f->glGenTextures(1, &texture);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB32F, 4096, 4096, 0, GL_RGB, GL_FLOAT, map->data);
    const bool region = state.range(0) == 1;
    for (auto _ : state) {
        if (region) {
            f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 4096);
            for (const QRect& r : MapPainter::regionsOnMap(box, 4096, 4096)) {
                f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.left());
                f->glPixelStorei(GL_UNPACK_SKIP_ROWS, r.top());
                f->glTexSubImage2D(
                    GL_TEXTURE_2D, 0, r.left(), r.top(), r.width(), r.height(), GL_RGB, GL_FLOAT, map->data);
            }
            f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
            f->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        } else {
            f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB32F, 4096, 4096, 0, GL_RGB, GL_FLOAT, map->data);
        }
        f->glFinish();
    }
    const double pixels = region ? double(box.width()) * box.height() : 4096.0 * 4096.0;
    state.SetBytesProcessed(int64_t(pixels * 12.0 * double(state.iterations())));
    state.counters["MB per refresh"] = pixels * 12.0 / 1e6;
    f->glDeleteTextures(1, &texture);
}
BENCHMARK(BM_DirectionTextureRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void sendMouse(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(p), QPointF(w.mapToGlobal(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// The whole interaction in the edit view at 1600 x 1000 over a 4096 x 4096 direction map with
// the arrows shown: press, 40 mouse moves (each asks for a frame), release (the stroke is
// painted, its undo tiles saved) and the next frame (the changed region is uploaded and drawn).
void BM_EditViewStroke(benchmark::State& state)
{
    if (!glContext()) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    std::unique_ptr<Image> map = directionMap(4096);
    std::unique_ptr<Image> image(new Image(4096, 4096, PixelFormat::RGB));
    Preview2DExtended view;
    view.resize(1600, 1000);
    view.setImage(image.get());
    view.setDirectionMap(map.get());
    view.setShowDirections(true);
    view.show();
    QApplication::processEvents();
    view.grabFramebuffer();
    view.setDirectionBrushActive(true);
    const bool withFrame = state.range(0) == 1;
    int k = 0;
    for (auto _ : state) {
        const int y = 300 + (k++ % 10) * 40;
        sendMouse(view, QEvent::MouseButtonPress, QPoint(400, y), Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 40; ++i)
            sendMouse(view, QEvent::MouseMove, QPoint(400 + i * 20, y + int(40 * std::sin(i / 40.0 * 3.14159))),
                Qt::NoButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, QPoint(1200, y), Qt::LeftButton, Qt::NoButton);
        if (withFrame)
            benchmark::DoNotOptimize(view.grabFramebuffer());
    }
    state.counters["undo steps"] = view.undoStack().undoCount();
}
BENCHMARK(BM_EditViewStroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of the edit view at 1600 x 1000 with the image, the arrows and the rings, read back.
void BM_EditViewFrame(benchmark::State& state)
{
    if (!glContext()) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    std::unique_ptr<Image> map = directionMap(1024);
    std::unique_ptr<Image> scale(new Image(1024, 1024, PixelFormat::Grey));
    MapPainter::clearScale(scale.get());
    std::unique_ptr<Image> image(new Image(2048, 2048, PixelFormat::RGB));
    Preview2DExtended view;
    view.resize(1600, 1000);
    view.setImage(image.get());
    view.setDirectionMap(map.get());
    view.setScaleMap(scale.get());
    view.setShowDirections(true);
    view.setShowScale(true);
    view.show();
    QApplication::processEvents();
    for (auto _ : state)
        benchmark::DoNotOptimize(view.grabFramebuffer());
}
BENCHMARK(BM_EditViewFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
