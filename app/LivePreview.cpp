// The live preview controller: which changes start a run, local or whole, and what is shown.
#include "LivePreview.h"

#include "DirectionMapData.h"
#include "GenerationPanel.h"
#include "Image.h"
#include "MixedSurfaceData.h"
#include "OptimisedSynthesizer.h"
#include "Project.h"
#include "ScaleMapData.h"
#include "SurfaceData.h"
#include "SurfaceGenerator.h"
#include "SurfaceModelItem.h"
#include "SynthesizerThread.h"

#include <QTimer>

#include <cmath>
#include <memory>
#include <vector>

using namespace ProjectData;

namespace {

// Patch methods have no levels: what they have placed is shown this often.
constexpr int kPatchRefreshMs = 100;
// A local region grown beyond this share of the output is synthesized whole.
constexpr double kLocalShare = 0.5;
// The region a change touches grows by this many neighbourhoods, so that the band where the new
// guidance meets the kept output is optimised again too.
constexpr int kGrowthNeighbourhoods = 2;

bool optimised(const SurfaceData& s)
{
    return dynamic_cast<const Weftor::OptimisedSynthesizer*>(s.synthesizer) != nullptr;
}

// Output pixels that a rectangle of a map of mapSize pixels reaches on an output of outSize,
// with the map read the way the optimiser reads it (proportional, corner to corner) or, for the
// output mask, as a stretched image. A region past the map's edges (a stroke wrapped around)
// takes the whole axis.
void mapToOutput(int lo, int hi, int mapSize, int outSize, bool cornerToCorner, int& outLo, int& outHi)
{
    if (lo < 0 || hi >= mapSize || mapSize < 2 || outSize < 2) {
        outLo = 0;
        outHi = outSize - 1;
        return;
    }
    double a, b;
    if (cornerToCorner) {
        const double f = double(outSize - 1) / double(mapSize - 1);
        a = (lo - 1) * f;
        b = (hi + 1) * f;
    } else {
        const double f = double(outSize) / double(mapSize);
        a = (lo - 1) * f;
        b = (hi + 2) * f;
    }
    outLo = std::max(0, int(std::floor(a)) - 1);
    outHi = std::min(outSize - 1, int(std::ceil(b)) + 1);
}

} // namespace

LivePreview::LivePreview(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<SurfaceModelItem*>("SurfaceModelItem*");
    patchTimer = new QTimer(this);
    patchTimer->setInterval(kPatchRefreshMs);
    connect(patchTimer, &QTimer::timeout, this, &LivePreview::showPatches);
}

LivePreview::~LivePreview()
{
    cancelAndWait();
    bound = nullptr;
}

SurfaceModelItem* LivePreview::item() const
{
    return threadAlive() ? bound : nullptr;
}

bool LivePreview::threadAlive() const
{
    return bound && !thread.isNull();
}

void LivePreview::setItem(SurfaceModelItem* item)
{
    if (item == bound && threadAlive())
        return;
    cancelAndWait();
    if (thread)
        disconnect(thread, nullptr, this, nullptr);
    bound = item;
    thread = item ? item->thread : nullptr;
    ++runId;
    levelHeld = false;
    pendingFull = false;
    pendingRegion = QRect();
    runRegion = QRect();
    running = false;
    resultComplete = false;
    if (!threadAlive())
        return;
    connect(thread, &SynthesizerThread::onFinish, this, &LivePreview::threadFinished);
    // An output of the target size that no cancel left behind holds a finished result.
    const SurfaceData* s = bound->surface;
    const LayeredImage* out = s && s->synthesizer ? s->synthesizer->output : nullptr;
    const auto* P = s && s->synthesizer ? s->synthesizer->params : nullptr;
    resultComplete = out && P && out->layerCount() == int(s->layers.size()) && out->layerCount() > 0
        && int(out->layers[0]->width) == P->TargetWidth && int(out->layers[0]->height) == P->TargetHeight
        && !s->generator->cancelRequested();
}

QString LivePreview::unavailableReason(const SurfaceData& surface)
{
    const QString problem = GenerationPanel::surfaceProblem(surface);
    if (!problem.isEmpty())
        return QStringLiteral("Live waits until the surface can be synthesized: %1.").arg(problem);
    return QString();
}

bool LivePreview::active() const
{
    return threadAlive() && bound->surface && bound->surface->Live;
}

bool LivePreview::isRunning() const
{
    return threadAlive() && (running || startQueued);
}

void LivePreview::setPainting(bool on)
{
    painting.store(on, std::memory_order_relaxed);
    if (!on && levelHeld) {
        levelHeld = false;
        if (threadAlive())
            emit levelShown(bound, heldLevel, heldLevelCount, heldRect);
    }
}

void LivePreview::cancelAndWait()
{
    pendingFull = false;
    pendingRegion = QRect();
    startQueued = false;
    patchTimer->stop();
    if (running && threadAlive())
        thread->cancelAndWait(); // delivers onFinish, and with it threadFinished, now
    running = false;
}

void LivePreview::mapChanged(const Image* map, const QRect& region)
{
    if (!active() || !map)
        return;
    const SurfaceData* s = bound->surface;
    const Image* direction = s->directionMap && s->UseDirectionMap ? s->directionMap->image : nullptr;
    const Image* scale = s->scaleMap && s->UseScaleMap ? s->scaleMap->image : nullptr;
    const Image* mask = s->project ? s->project->outputMask : nullptr;
    if (map != direction && map != scale && map != mask)
        return;
    sinceChange.start();
    const auto* P = s->synthesizer ? s->synthesizer->params : nullptr;
    if (!P || region.isEmpty() || map->isEmpty()) {
        pendingFull = true;
    } else {
        const bool cornerToCorner = map != mask;
        int x0, x1, y0, y1;
        mapToOutput(region.left(), region.right(), int(map->width), P->TargetWidth, cornerToCorner, x0, x1);
        mapToOutput(region.top(), region.bottom(), int(map->height), P->TargetHeight, cornerToCorner, y0, y1);
        pendingRegion |= QRect(QPoint(x0, y0), QPoint(x1, y1));
    }
    schedule();
}

void LivePreview::surfaceChanged()
{
    if (!active())
        return;
    sinceChange.start();
    pendingFull = true;
    schedule();
}

void LivePreview::schedule()
{
    if (!threadAlive())
        return;
    if (running) {
        // The run ends at its next check; the next one starts from threadFinished.
        if (!cancelPending) {
            cancelPending = true;
            sinceCancel.start();
            thread->cancel();
        }
        return;
    }
    if (thread->isRunning() || bound->surface->generator->isRunning())
        return; // Generate is running: the changes wait for its end
    if (!startQueued) {
        startQueued = true;
        // After the events already queued, so that the stroke's own repaint comes first.
        QTimer::singleShot(0, this, &LivePreview::startNow);
    }
}

int LivePreview::patchSizeForGrowth() const
{
    const auto* o = dynamic_cast<const Weftor::OptimisedSynthesizer*>(bound->surface->synthesizer);
    return o && o->optimisedParams() ? o->optimisedParams()->PatchSize : 7;
}

bool LivePreview::localPossible() const
{
    const SurfaceData* s = bound->surface;
    if (!resultComplete || dynamic_cast<const MixedSurfaceData*>(s) || !optimised(*s))
        return false;
    const bool mapsInUse = (s->directionMap && s->UseDirectionMap) || (s->scaleMap && s->UseScaleMap);
    if (s->MakeInputSeamless && mapsInUse)
        return false;
    const LayeredImage* out = s->synthesizer->output;
    const auto* P = s->synthesizer->params;
    if (!out || out->layerCount() != int(s->layers.size()) || out->layerCount() == 0)
        return false;
    for (int i = 0; i < out->layerCount(); ++i) {
        const Image* o = out->layers[size_t(i)];
        const Image* in = s->layers[size_t(i)].texture ? s->layers[size_t(i)].texture->image : nullptr;
        if (!o || !in || int(o->width) != P->TargetWidth || int(o->height) != P->TargetHeight
            || o->format != in->format)
            return false;
    }
    return true;
}

void LivePreview::startNow()
{
    startQueued = false;
    if (!active() || running || thread->isRunning() || bound->surface->generator->isRunning())
        return;
    if (!pendingFull && pendingRegion.isEmpty())
        return;
    SurfaceData* s = bound->surface;
    if (!unavailableReason(*s).isEmpty()) {
        // Nothing to run yet; the next change that completes the inputs starts one.
        pendingFull = false;
        pendingRegion = QRect();
        return;
    }
    const auto* P = s->synthesizer->params;
    const int W = P->TargetWidth, H = P->TargetHeight;

    // The region of a run that did not finish is redone with the next one.
    bool local = !pendingFull && localPossible();
    QRect region;
    if (local) {
        const int grow = kGrowthNeighbourhoods * patchSizeForGrowth();
        region = (pendingRegion | runRegion).adjusted(-grow, -grow, grow, grow) & QRect(0, 0, W, H);
        if (double(region.width()) * double(region.height()) > kLocalShare * double(W) * double(H))
            local = false;
    }
    SurfaceGenerator::LiveRequest request;
    const quint64 id = ++runId;
    QElapsedTimer sinceStart;
    sinceStart.start();
    workerFirst = -1;
    workerFinal = -1;
    request.levelShown = [this, id, sinceStart](const Weftor::OptimisedSynthesizer::LevelShown& l) {
        qint64 unset = -1;
        workerFirst.compare_exchange_strong(unset, sinceStart.elapsed());
        if (l.level == 0)
            workerFinal = sinceStart.elapsed();
        const QRect rect(l.x, l.y, l.width, l.height);
        const int level = l.level, count = l.levelCount;
        QMetaObject::invokeMethod(
            this, [this, id, level, count, rect]() { deliverLevel(id, level, count, rect); }, Qt::QueuedConnection);
    };
    request.pause = &painting;
    if (local) {
        auto mask = std::make_shared<std::vector<uint8_t>>(size_t(W) * size_t(H), 0);
        for (int y = region.top(); y <= region.bottom(); ++y)
            std::fill_n(mask->data() + size_t(y) * size_t(W) + size_t(region.left()), size_t(region.width()), 1);
        request.region = std::move(mask);
    }

    const LayeredImage* before = s->synthesizer->output;
    if (!s->generator->prepare(request)) {
        pendingFull = false;
        pendingRegion = QRect();
        return;
    }
    const bool replaced = s->synthesizer->output != before;
    pendingFull = false;
    pendingRegion = QRect();
    runLocal = local;
    // What this run may leave half done if it is cancelled.
    runRegion = local ? region : QRect(0, 0, W, H);
    if (!local)
        resultComplete = false;
    runFinishedLevel = false;
    running = true;
    if (cancelPending) {
        figures.cancelToStartMs = sinceCancel.elapsed();
        cancelPending = false;
    }
    ++figures.runsStarted;
    figures.localRuns += local ? 1 : 0;
    figures.lastLocal = local;
    figures.lastRegion = local ? region : QRect();
    figures.changeToStartMs = sinceChange.isValid() ? sinceChange.elapsed() : -1;
    figures.changeToFirstLevelMs = figures.changeToFinalMs = -1;
    thread->start(QThread::LowPriority);
    if (!optimised(*s) || dynamic_cast<const MixedSurfaceData*>(s))
        patchTimer->start();
    emit runStarted(bound, replaced);
}

void LivePreview::deliverLevel(quint64 run, int level, int levelCount, QRect rect)
{
    if (run != runId || !threadAlive() || !running)
        return;
    // A coarse level of a run that is being cancelled is replaced at once by the next run's:
    // uploading it would only hold up the thread's end, and with it the next start, on this
    // thread. Its final level is still shown, since the run may have finished before it saw the
    // cancel and the next one may then redo only its own region.
    if (cancelPending && level != 0)
        return;
    if (painting.load(std::memory_order_relaxed)) {
        // One region for all the levels held back: the last one's, or the union.
        heldRect = levelHeld ? (heldRect | rect) : rect;
        heldLevel = level;
        heldLevelCount = levelCount;
        levelHeld = true;
        if (level == 0)
            runFinishedLevel = true;
        return;
    }
    const qint64 t = sinceChange.isValid() ? sinceChange.elapsed() : -1;
    if (figures.changeToFirstLevelMs < 0)
        figures.changeToFirstLevelMs = t;
    if (level == 0) {
        figures.changeToFinalMs = t;
        runFinishedLevel = true;
    }
    figures.startToFirstLevelMs = workerFirst.load();
    figures.startToFinalLevelMs = workerFinal.load();
    emit levelShown(bound, level, levelCount, rect);
}

void LivePreview::showPatches()
{
    if (!running || !threadAlive())
        return;
    const auto* P = bound->surface->synthesizer->params;
    emit levelShown(bound, 0, 0, QRect(0, 0, P->TargetWidth, P->TargetHeight));
}

void LivePreview::threadFinished()
{
    if (!threadAlive())
        return;
    SurfaceData* s = bound->surface;
    if (!running) {
        // A run of Generate ended: its output is a result unless it was cancelled. A cancelled
        // optimised run leaves the previous output whole (it writes only when it has finished).
        if (s && !s->generator->cancelRequested())
            resultComplete = true;
        else if (!s || !optimised(*s))
            resultComplete = false;
        if (resultComplete)
            runRegion = QRect();
        if (pendingFull || !pendingRegion.isEmpty())
            schedule();
        return;
    }
    running = false;
    patchTimer->stop();
    const bool levels = optimised(*s) && !dynamic_cast<const MixedSurfaceData*>(s);
    const bool finished = levels ? runFinishedLevel : !s->generator->cancelRequested();
    if (finished) {
        resultComplete = true;
        runRegion = QRect();
        if (!levels) {
            const auto* P = s->synthesizer->params;
            emit levelShown(bound, 0, 0, QRect(0, 0, P->TargetWidth, P->TargetHeight));
        }
    } else if (!runLocal && !optimised(*s)) {
        // A patch method wrote into the output as it went; the optimised method's whole runs
        // write only when they have finished.
        resultComplete = false;
    }
    emit runEnded(bound, finished);
    // The run that replaces this one starts at once: the change that cancelled it has been
    // painted already.
    if ((pendingFull || !pendingRegion.isEmpty()) && threadAlive() && !thread->isRunning())
        startNow();
    else if (pendingFull || !pendingRegion.isEmpty())
        schedule();
}
