// The surface synthesis driver: input copies, pass sequence, mixed-surface phases and cancel.
#include "SurfaceGenerator.h"

#include "ImageConversions.h"
#include "MessageHandler.h"
#include "MixedSurfaceData.h"
#include "OptimisedSynthesizer.h"
#include "PDGBoundary.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "PSGMasked.h"
#include "Project.h"
#include "SurfaceData.h"
#include "TextureData.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace ProjectData {

using Weftor::ImageSynthesizer;

// ---- The run's own copies of its inputs -------------------------------------------------------

// What the passes read of one surface (or of a mixed surface's mask).
struct SurfaceGenerator::SurfaceCopy {
    QString name;
    LayeredImage input; // layers and mask point to copies held by RunInputs
    bool masked = false;
    bool makeSeamless = false;
    std::unique_ptr<ImageSynthesizer> synthesizer; // a clone: the surface's method and parameters
};

struct SurfaceGenerator::RunInputs {
    // Live image -> the run's copy. A texture used by several layers is copied once.
    std::map<const Image*, Image*> copies;

    bool mixed = false;
    QString surfaceName;
    ImageSynthesizer* liveSynthesizer = nullptr; // the surface's own synthesizer: its output is the result
    // Standard and masked: the live synthesizer's output, made to fit the run when the copies
    // were taken; the run's clone writes into it without owning it.
    LayeredImage* sharedOutput = nullptr;
    bool hadOutput = false; // the surface showed an output when the copies were taken
    // Mixed: a clone of the surface's synthesizer for the merge.
    std::unique_ptr<ImageSynthesizer> mergeSynthesizer;
    int targetWidth = 0, targetHeight = 0;
    const Image* directionMap = nullptr; // only the maps in use
    const Image* scaleMap = nullptr;
    const Image* outputMask = nullptr;

    SurfaceCopy surface; // standard and masked: the layers; mixed: the one layer "Mask"
    SurfaceCopy white, black;
    int whiteLayerCount = 0; // the progress divisor of the merge

    bool local = false; // a local update of a live preview: starts from the output as it stands

    bool synthesizeMask = true, synthesizeWhite = true, synthesizeBlack = true;
    bool tileMask = false, tileWhite = false, tileBlack = false;
    bool freezeMask = false, freezeWhite = false, freezeBlack = false;
    int maskFilterMode = 0;
    int maskChannel = 0;
    const Image* maskImage = nullptr;

    ~RunInputs()
    {
        for (auto& entry : copies)
            delete entry.second;
    }

    const Image* copyOf(const Image* live)
    {
        if (!live)
            return nullptr;
        auto it = copies.find(live);
        if (it != copies.end())
            return it->second;
        Image* copy = live->clone();
        copies[live] = copy;
        return copy;
    }

    bool mapsInUse() const { return directionMap || scaleMap; }
};

namespace {

bool hasPixels(const Image* image)
{
    return image && !image->isEmpty();
}

// Whether setInputs(source, width, height) would keep output as it is.
bool outputFits(const LayeredImage* output, const LayeredImage& source, int width, int height)
{
    if (!output || output == &source || output->layerCount() != source.layerCount())
        return false;
    for (int i = 0; i < source.layerCount(); ++i) {
        const Image* o = output->layers[size_t(i)];
        if (!o || o->width != uint32_t(width) || o->height != uint32_t(height)
            || o->format != source.layers[size_t(i)]->format)
            return false;
    }
    return true;
}

// Most threads of the different-layout merge.
constexpr int kMergeThreads = 16;
// Columns shorter than this are merged on one thread: forking workers for a handful of rows
// costs more than it saves.
constexpr int kMinParallelRows = 64;

} // namespace

SurfaceGenerator::SurfaceGenerator(SurfaceData* s)
    : surface(s)
{
}

SurfaceGenerator::~SurfaceGenerator()
{
    cancel();
    {
        std::unique_lock<std::mutex> lock(stateLock);
        idle.wait(lock, [this] { return !inRun.load(); });
    }
    deleteResult(storedMask);
    deleteResult(storedWhite);
    deleteResult(storedBlack);
    deleteResult(pendingOutput);
}

bool SurfaceGenerator::installPendingOutput()
{
    LayeredImage* fresh = nullptr;
    {
        std::lock_guard<std::mutex> lock(resultsLock);
        std::swap(fresh, pendingOutput);
    }
    if (!fresh)
        return false;
    ImageSynthesizer* live = surface->synthesizer;
    if (!live) {
        deleteResult(fresh);
        return false;
    }
    live->releaseInputs(); // frees the output being replaced, if it owns it
    live->output = fresh;
    live->ownsOutput = true;
    return true;
}

void SurfaceGenerator::deleteResult(LayeredImage* result)
{
    if (!result)
        return;
    result->deleteAll();
    delete result;
}

void SurfaceGenerator::replaceResult(LayeredImage*& slot, LayeredImage* result)
{
    LayeredImage* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(resultsLock);
        old = slot;
        slot = result;
    }
    if (old != result)
        deleteResult(old);
}

const LayeredImage* SurfaceGenerator::maskResult() const
{
    std::lock_guard<std::mutex> lock(resultsLock);
    return storedMask;
}

const LayeredImage* SurfaceGenerator::whiteResult() const
{
    std::lock_guard<std::mutex> lock(resultsLock);
    return storedWhite;
}

const LayeredImage* SurfaceGenerator::blackResult() const
{
    std::lock_guard<std::mutex> lock(resultsLock);
    return storedBlack;
}

SurfaceGenerator::LockedResults SurfaceGenerator::lockResults() const
{
    LockedResults results(resultsLock);
    results.mask = storedMask;
    results.white = storedWhite;
    results.black = storedBlack;
    return results;
}

void SurfaceGenerator::setMaskResult(LayeredImage* result)
{
    replaceResult(storedMask, result);
}

void SurfaceGenerator::setPendingOutput(LayeredImage* result)
{
    replaceResult(pendingOutput, result);
}

void SurfaceGenerator::setWhiteResult(LayeredImage* result)
{
    replaceResult(storedWhite, result);
}

void SurfaceGenerator::setBlackResult(LayeredImage* result)
{
    replaceResult(storedBlack, result);
}

void SurfaceGenerator::setPassObserver(PassObserver o)
{
    std::lock_guard<std::mutex> lock(stateLock);
    observer = std::move(o);
}

void SurfaceGenerator::setRunning(ImageSynthesizer* synthesizer)
{
    std::lock_guard<std::mutex> lock(runningLock);
    running = synthesizer;
}

const ImageSynthesizer* SurfaceGenerator::runningSynthesizer() const
{
    std::lock_guard<std::mutex> lock(runningLock);
    return running;
}

void SurfaceGenerator::cancel()
{
    cancelFlag.store(true);
    // Under the lock the run cannot clear running and delete that synthesizer meanwhile.
    std::lock_guard<std::mutex> lock(runningLock);
    if (running)
        running->requestCancel();
}

// ---- Taking the copies ------------------------------------------------------------------------

namespace {

QString layerLabel(const SurfaceData& s, size_t i)
{
    const QString& name = s.layers[i].name;
    return name.isEmpty() ? QStringLiteral("%1").arg(i + 1) : QStringLiteral("%1 (%2)").arg(i + 1).arg(name);
}

// Why the layers and mask of a standard or masked surface cannot be read by a pass; empty when
// they can.
// A map the surface uses whose file could not be read: the run would quietly go without it.
QString mapProblem(const SurfaceData& from)
{
    if (from.UseDirectionMap) {
        if (!from.directionMap && !from.lostDirectionMap.isEmpty())
            return QStringLiteral("%1 (direction map of surface %2)").arg(from.lostDirectionMap, from.name);
        if (from.directionMap && !from.directionMap->readProblem.isEmpty())
            return QStringLiteral("%1 (direction map of surface %2)").arg(from.directionMap->readProblem, from.name);
    }
    if (from.UseScaleMap) {
        if (!from.scaleMap && !from.lostScaleMap.isEmpty())
            return QStringLiteral("%1 (scale map of surface %2)").arg(from.lostScaleMap, from.name);
        if (from.scaleMap && !from.scaleMap->readProblem.isEmpty())
            return QStringLiteral("%1 (scale map of surface %2)").arg(from.scaleMap->readProblem, from.name);
    }
    return QString();
}

QString sourceProblem(const SurfaceData& from)
{
    if (from.layers.empty())
        return QStringLiteral("surface %1 has no layers").arg(from.name);
    for (size_t i = 0; i < from.layers.size(); ++i) {
        const TextureData* t = from.layers[i].texture;
        if (!t)
            return QStringLiteral("layer %1 of surface %2 has no texture image").arg(layerLabel(from, i), from.name);
        // Which file is gone, so that the user can put it back or point the texture elsewhere.
        if (!hasPixels(t->image))
            return QStringLiteral("%1 (layer %2 of surface %3)")
                .arg(t->missingImageReason(), layerLabel(from, i), from.name);
    }
    if (from.Masked) {
        if (!from.maskTexture)
            return QStringLiteral("the masked surface %1 has no mask texture image").arg(from.name);
        if (!hasPixels(from.maskTexture->image))
            return QStringLiteral("%1 (mask texture of surface %2)")
                .arg(from.maskTexture->missingImageReason(), from.name);
    }
    return mapProblem(from);
}

} // namespace

QString SurfaceGenerator::inputProblem(const SurfaceData& s)
{
    if (s.project && !s.project->outputMaskProblem.isEmpty())
        return s.project->outputMaskProblem;
    const auto* m = dynamic_cast<const MixedSurfaceData*>(&s);
    if (!m)
        return sourceProblem(s);
    if (!m->cacheProblem.isEmpty() && (m->FreezeMask || m->FreezeWhiteSurface || m->FreezeBlackSurface))
        return QStringLiteral("%1 (mixed surface %2)").arg(m->cacheProblem, m->name);
    const QString own = mapProblem(*m);
    if (!own.isEmpty())
        return own;
    if (!m->maskTexture)
        return QStringLiteral("the mixed surface has no mask texture image");
    if (!hasPixels(m->maskTexture->image))
        return QStringLiteral("%1 (mask texture of the mixed surface)").arg(m->maskTexture->missingImageReason());
    if (!m->acceptsSource(m->whiteSurface) || !m->acceptsSource(m->blackSurface))
        return QStringLiteral(
            "the mixed surface needs a white and a black surface that are standard or masked surfaces");
    const QString white = sourceProblem(*m->whiteSurface);
    return white.isEmpty() ? sourceProblem(*m->blackSurface) : white;
}

std::unique_ptr<SurfaceGenerator::RunInputs> SurfaceGenerator::takeCopies()
{
    SurfaceData& s = *surface;
    auto in = std::make_unique<RunInputs>();
    // Copies what a pass reads of surface `from`, which inputProblem has found complete.
    auto copySurface = [&](const SurfaceData& from, SurfaceCopy& to) {
        for (const SurfaceLayer& layer : from.layers) {
            // Appended, not set by name: layers may share a name.
            to.input.names.append(layer.name);
            to.input.layers.push_back(const_cast<Image*>(in->copyOf(layer.texture->image)));
        }
        if (from.Masked) {
            to.input.mask = const_cast<Image*>(in->copyOf(from.maskTexture->image));
            to.input.maskChannel = from.MaskChannel;
        }
        to.name = from.name;
        to.masked = from.Masked;
        to.makeSeamless = from.MakeInputSeamless;
        to.synthesizer.reset(from.synthesizer->clone());
    };

    in->surfaceName = s.name;
    in->liveSynthesizer = s.synthesizer;
    if (!s.synthesizer || !s.synthesizer->params) {
        MessageHandler::post(
            QStringLiteral("Cannot synthesize surface %1: it has no synthesizer.").arg(s.name), MessageLevel::Error);
        return nullptr;
    }
    const QString problem = inputProblem(s);
    if (!problem.isEmpty()) {
        MessageHandler::post(
            QStringLiteral("Cannot synthesize surface %1: %2.").arg(s.name, problem), MessageLevel::Error);
        return nullptr;
    }
    in->targetWidth = s.synthesizer->params->TargetWidth;
    in->targetHeight = s.synthesizer->params->TargetHeight;
    if (s.directionMap && s.UseDirectionMap && hasPixels(s.directionMap->image))
        in->directionMap = in->copyOf(s.directionMap->image);
    if (s.scaleMap && s.UseScaleMap && hasPixels(s.scaleMap->image))
        in->scaleMap = in->copyOf(s.scaleMap->image);
    if (s.project && hasPixels(s.project->outputMask))
        in->outputMask = in->copyOf(s.project->outputMask);

    if (auto* m = dynamic_cast<MixedSurfaceData*>(&s)) {
        in->mixed = true;
        in->maskImage = in->copyOf(m->maskTexture->image);
        in->surface.name = m->name;
        in->surface.input.names.append(QStringLiteral("Mask"));
        in->surface.input.layers.push_back(const_cast<Image*>(in->maskImage));
        in->surface.makeSeamless = m->MakeInputSeamless;
        in->surface.synthesizer.reset(m->synthesizer->clone());
        in->mergeSynthesizer.reset(m->synthesizer->clone());
        copySurface(*m->whiteSurface, in->white);
        copySurface(*m->blackSurface, in->black);
        in->whiteLayerCount = static_cast<int>(m->whiteSurface->layers.size());
        in->synthesizeMask = m->SythesizeMask;
        in->synthesizeWhite = m->SythesizeWhiteSurface;
        in->synthesizeBlack = m->SythesizeBlackSurface;
        in->tileMask = m->TileMask;
        in->tileWhite = m->TileWhiteSurface;
        in->tileBlack = m->TileBlackSurface;
        in->freezeMask = m->FreezeMask;
        in->freezeWhite = m->FreezeWhiteSurface;
        in->freezeBlack = m->FreezeBlackSurface;
        in->maskFilterMode = m->MaskFilterMode;
        in->maskChannel = m->MaskChannel;
    } else {
        copySurface(s, in->surface);
    }

    if (!in->mixed) {
        // An output that fits the pass is written in place. One of another size or other layers
        // is not built here: zero-filling a large output would hold the window up, so the run
        // builds it on the worker (see standard()), and the old one stays shown until then.
        ImageSynthesizer& live = *s.synthesizer;
        in->hadOutput = live.output && live.output->layerCount() > 0;
        if (live.ownsOutput && outputFits(live.output, in->surface.input, in->targetWidth, in->targetHeight))
            in->sharedOutput = live.output;
    }
    return in;
}

bool SurfaceGenerator::prepare()
{
    return prepare(LiveRequest());
}

bool SurfaceGenerator::prepare(const LiveRequest& live)
{
    installPendingOutput();
    std::unique_ptr<RunInputs> in = takeCopies();
    if (in && !in->mixed) {
        if (auto* optimised = dynamic_cast<Weftor::OptimisedSynthesizer*>(in->surface.synthesizer.get())) {
            optimised->levelObserver = live.levelShown;
            optimised->localRegion = live.region;
            optimised->pause = live.pause;
            // The seamless pre-pass makes a new source every run: only a whole run fits it.
            in->local = live.region && !(in->surface.makeSeamless && in->mapsInUse());
            if (!in->local)
                optimised->localRegion.reset();
        }
    }
    std::lock_guard<std::mutex> lock(stateLock);
    prepared = std::move(in);
    if (!prepared)
        return false;
    reserved.store(true);
    // A cancel pressed between now and the start of the worker must still count.
    cancelFlag.store(false);
    return true;
}

void SurfaceGenerator::discardPrepared()
{
    std::lock_guard<std::mutex> lock(stateLock);
    prepared.reset();
    if (!inRun.load())
        reserved.store(false);
}

// ---- One run ----------------------------------------------------------------------------------

class SurfaceGenerator::Run {
public:
    Run(SurfaceGenerator& generator, RunInputs& inputs, Weftor::ProgressCallback onProgress, PassObserver onPass)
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

void SurfaceGenerator::Run::pass(Phase phase, bool prePass, ImageSynthesizer& synth,
    Weftor::PixelSourceGenerator& source, Weftor::PixelDestGenerator& destination, int startFilled)
{
    if (observer) {
        PassInfo info;
        info.phase = phase;
        info.prePass = prePass;
        info.synthesizer = &synth;
        info.sourceGenerator = &source;
        info.destinationGenerator = &destination;
        info.startFilled = startFilled;
        const Image* out0 = synth.output && synth.output->layerCount() > 0 ? synth.output->layers[0] : nullptr;
        info.width = out0 ? int(out0->width) : 0;
        info.height = out0 ? int(out0->height) : 0;
        info.input = synth.source;
        info.directionMap = synth.directionMap != nullptr;
        info.scaleMap = synth.scaleMap != nullptr;
        info.outputMask = synth.outputMask != nullptr;
        observer(info);
    }
    beginStep();
    // synthesize clears the synthesizer's cancel flag on entry, so a cancel that arrived just
    // before is passed on again at the first progress report.
    Weftor::ProgressCallback forward = [this, &synth](int percent) {
        if (cancelled())
            synth.requestCancel();
        if (progress)
            progress(percent);
    };
    synth.synthesize(source, destination, forward, startFilled);
}

namespace {

// Starts a pre-pass output from the input itself. Layers whose size differs from the first
// layer's are resampled to it, so that no layer starts black.
void copyInputInto(const LayeredImage& input, LayeredImage& out)
{
    const int n = std::min(input.layerCount(), out.layerCount());
    for (int i = 0; i < n; ++i) {
        const Image* src = input.layers[size_t(i)];
        Image* dst = out.layers[size_t(i)];
        if (!src || !dst || src->format != dst->format)
            continue;
        if (src->width == dst->width && src->height == dst->height) {
            src->copyPixelsTo(dst);
        } else {
            Image* resized = src->clone();
            resized->resize(dst->width, dst->height);
            resized->copyPixelsTo(dst);
            delete resized;
        }
    }
}

} // namespace

LayeredImage* SurfaceGenerator::Run::seamlessPrePass(
    Phase phase, ImageSynthesizer& synth, const LayeredImage& input, bool isMasked)
{
    if (cancelled())
        return nullptr;
    const Image* first = input.layers.front();
    g.setRunning(&synth);
    if (!synth.setInputs(&input, int(first->width), int(first->height), nullptr, nullptr, nullptr)) {
        g.setRunning(nullptr);
        return nullptr;
    }
    copyInputInto(input, *synth.output);
    if (isMasked)
        pass(phase, true, synth, masked, grid, 0);
    else
        pass(phase, true, synth, boundaryAll, boundary, 1);

    // Take the output over; with output cleared the next setInputs on this synthesizer builds
    // a new output instead of writing into the pre-pass result it reads from.
    LayeredImage* result = synth.output;
    synth.ownsOutput = false;
    synth.output = nullptr;
    g.setRunning(nullptr);
    if (cancelled()) {
        deleteResult(result);
        return nullptr;
    }
    return result;
}

LayeredImage* SurfaceGenerator::Run::synthesizeCopy(Phase phase, SurfaceCopy& copy, bool seamless, bool isMasked)
{
    ImageSynthesizer& synth = *copy.synthesizer;
    LayeredImage* prePassOutput = nullptr;
    if (seamless) {
        prePassOutput = seamlessPrePass(phase, synth, copy.input, isMasked);
        if (!prePassOutput)
            return nullptr;
    } else if (cancelled()) {
        return nullptr;
    }

    const LayeredImage* source = prePassOutput ? prePassOutput : &copy.input;
    g.setRunning(&synth);
    if (!synth.setInputs(source, in.targetWidth, in.targetHeight, in.directionMap, in.scaleMap, in.outputMask)) {
        g.setRunning(nullptr);
        deleteResult(prePassOutput);
        return nullptr;
    }
    pass(phase, false, synth,
        (isMasked && !prePassOutput) ? static_cast<Weftor::PixelSourceGenerator&>(masked) : boundaryAll, grid, 0);
    g.setRunning(nullptr);
    detachInputs(synth);
    deleteResult(prePassOutput);
    if (cancelled())
        return nullptr; // the clone still owns its output and frees it

    LayeredImage* result = synth.output;
    synth.ownsOutput = false;
    synth.output = nullptr;
    return result;
}

int SurfaceGenerator::Run::plannedSteps() const
{
    const int prePass = in.mapsInUse() ? 1 : 0;
    if (!in.mixed)
        return 1 + (in.surface.makeSeamless ? prePass : 0);
    // The freeze decisions the phases take: the results they keep are there already now.
    int n = 1; // the merge
    if (!(in.freezeMask && g.storedMask) && in.synthesizeMask)
        n += 1 + (in.surface.makeSeamless ? prePass : 0);
    if (!(in.freezeWhite && g.storedWhite) && in.synthesizeWhite)
        n += 1 + (in.white.makeSeamless ? prePass : 0);
    if (!(in.freezeBlack && g.storedBlack) && in.synthesizeBlack)
        n += 1 + (in.black.makeSeamless ? prePass : 0);
    return n;
}

void SurfaceGenerator::Run::standard()
{
    SurfaceCopy& copy = in.surface;
    ImageSynthesizer& synth = *copy.synthesizer;
    LayeredImage* prePassOutput = nullptr;

    if (copy.makeSeamless && in.mapsInUse()) {
        prePassOutput = seamlessPrePass(Phase::Surface, synth, copy.input, copy.masked);
        if (!prePassOutput)
            return;
    } else if (cancelled()) {
        return;
    }

    const LayeredImage* source = prePassOutput ? prePassOutput : &copy.input;
    // The clone writes into the shared output without owning it. When there is none that fits,
    // the clone builds its own here, on the worker.
    const bool shared = outputFits(in.sharedOutput, *source, in.targetWidth, in.targetHeight);
    synth.output = shared ? in.sharedOutput : nullptr;
    synth.ownsOutput = shared;
    if (!shared)
        if (auto* optimised = dynamic_cast<Weftor::OptimisedSynthesizer*>(&synth))
            optimised->localRegion.reset(); // a new output has nothing to update
    g.setRunning(&synth);
    const bool ran
        = synth.setInputs(source, in.targetWidth, in.targetHeight, in.directionMap, in.scaleMap, in.outputMask);
    // A new output of a method that writes patch by patch is handed over at once, so that the
    // views follow the run as they do in place (installed where the views live, at the next
    // progress report). The optimised method writes its output only when it has finished: its
    // new output is handed over only then, and a cancelled run keeps the previous output whole
    // instead of showing, and offering to save, a buffer nothing was written to.
    const bool writesAsItGoes = !dynamic_cast<const Weftor::OptimisedSynthesizer*>(&synth);
    bool handedOver = false;
    if (ran && !shared && writesAsItGoes) {
        synth.ownsOutput = false;
        g.setPendingOutput(synth.output);
        handedOver = true;
        if (!g.deferInstall.load())
            g.installPendingOutput(); // a caller without views: generate() is on its thread
    }
    if (ran) {
        pass(Phase::Surface, false, synth,
            (copy.masked && !prePassOutput) ? static_cast<Weftor::PixelSourceGenerator&>(masked) : boundaryAll, grid,
            in.local && shared ? 1 : 0);
        completed();
    }
    g.setRunning(nullptr);
    detachInputs(synth);
    if (shared || !ran || handedOver) {
        synth.output = nullptr;
        synth.ownsOutput = false;
    } else if (cancelled()) {
        synth.releaseInputs(); // frees the unwritten output; the previous one stays
        MessageHandler::post(in.hadOutput
                ? QStringLiteral("Synthesis of surface %1 cancelled; the previous output is kept.").arg(in.surfaceName)
                : QStringLiteral("Synthesis of surface %1 cancelled before it wrote an output; there is none.")
                      .arg(in.surfaceName),
            MessageLevel::Info);
    } else {
        LayeredImage* fresh = synth.output;
        synth.output = nullptr;
        synth.ownsOutput = false;
        g.setPendingOutput(fresh);
    }
    deleteResult(prePassOutput);
}

Image* SurfaceGenerator::Run::fill(const Image& source, bool tile, int mode) const
{
    const int Tw = in.targetWidth, Th = in.targetHeight;
    if (Tw < 1 || Th < 1 || !Image::sizeIsSane(uint64_t(Tw), uint64_t(Th)))
        return nullptr;
    Image* R = new Image(uint32_t(Tw), uint32_t(Th), source.format);
    if (R->isEmpty()) {
        delete R;
        return nullptr;
    }
    const float sw = float(source.width), sh = float(source.height);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < Th; ++y) {
        Pixel value(source.format);
        for (int x = 0; x < Tw; ++x) {
            const float u = tile ? float(x) : float(x) / float(Tw) * sw;
            const float v = tile ? float(y) : float(y) / float(Th) * sh;
            source.sample(u, v, mode, value);
            Pixel target = R->pixelAt(x, y);
            target.set(value);
        }
    }
    return R;
}

bool SurfaceGenerator::Run::maskPhase()
{
    if (in.freezeMask && g.storedMask)
        return true;
    g.setMaskResult(nullptr);

    if (in.synthesizeMask) {
        MessageHandler::post(QStringLiteral("MixedSurface Phase 1/4: mask synthesis."), MessageLevel::Info);
        LayeredImage* out = synthesizeCopy(Phase::Mask, in.surface, in.surface.makeSeamless && in.mapsInUse(), false);
        in.surface.synthesizer.reset();
        if (!out)
            return false;
        auto* result = new LayeredImage;
        result->setLayer(QStringLiteral("Mask"), out->layers.front());
        for (size_t i = 1; i < out->layers.size(); ++i)
            delete out->layers[i];
        delete out;
        g.setMaskResult(result);
        return true;
    }

    MessageHandler::post(QStringLiteral("MixedSurface Phase 1/4: filling mask."), MessageLevel::Info);
    Image* R = fill(*in.maskImage, in.tileMask, in.maskFilterMode);
    if (!R) {
        MessageHandler::post(
            QStringLiteral("MixedSurface: the mask cannot be made at the target size."), MessageLevel::Error);
        return false;
    }
    auto* result = new LayeredImage;
    result->setLayer(QStringLiteral("Mask"), R);
    g.setMaskResult(result);
    return true;
}

bool SurfaceGenerator::Run::surfacePhase(Phase phase, SurfaceCopy& copy, bool synthesize, bool tile)
{
    const bool white = phase == Phase::WhiteSurface;
    auto install = [&](LayeredImage* r) {
        if (white)
            g.setWhiteResult(r);
        else
            g.setBlackResult(r);
    };

    if (synthesize) {
        MessageHandler::post(white ? QStringLiteral("MixedSurface Phase 2/4: white surface synthesis.")
                                   : QStringLiteral("MixedSurface Phase 3/4: black surface synthesis."),
            MessageLevel::Info);
        LayeredImage* out = synthesizeCopy(phase, copy, copy.makeSeamless && in.mapsInUse(), copy.masked);
        copy.synthesizer.reset();
        if (!out)
            return false;
        install(out);
        return true;
    }

    MessageHandler::post(white ? QStringLiteral("MixedSurface Phase 2/4: filling white surface.")
                               : QStringLiteral("MixedSurface Phase 3/4: filling black surface."),
        MessageLevel::Info);
    auto* out = new LayeredImage;
    for (int i = 0; i < copy.input.layerCount(); ++i) {
        const Image* layer = copy.input.layers[size_t(i)];
        Image* R = fill(*layer, tile, 1);
        if (!R) {
            deleteResult(out);
            MessageHandler::post(
                QStringLiteral("MixedSurface: the surface %1 cannot be made at the target size.").arg(copy.name),
                MessageLevel::Error);
            return false;
        }
        // Written out later with the extension, sample type and normal convention of the
        // texture it came from.
        R->copyFileAttributesFrom(*layer);
        out->names.append(copy.input.names.value(i));
        out->layers.push_back(R);
    }
    install(out);
    return true;
}

void SurfaceGenerator::Run::mixed()
{
    // Phase 1.
    if (!maskPhase())
        return;
    if (cancelled())
        return;

    // Phases 2 and 3; both freeze decisions are taken before phase 2 starts.
    const bool keepWhite = in.freezeWhite && g.storedWhite;
    const bool keepBlack = in.freezeBlack && g.storedBlack;
    if (!keepWhite)
        g.setWhiteResult(nullptr);
    if (!keepBlack)
        g.setBlackResult(nullptr);
    if (!keepWhite && !surfacePhase(Phase::WhiteSurface, in.white, in.synthesizeWhite, in.tileWhite))
        return;
    if (cancelled())
        return;
    if (!keepBlack && !surfacePhase(Phase::BlackSurface, in.black, in.synthesizeBlack, in.tileBlack))
        return;
    if (cancelled())
        return;

    merge();
}

void SurfaceGenerator::Run::merge()
{
    MessageHandler::post(QStringLiteral("MixedSurface Phase 4/4: merging surfaces."), MessageLevel::Info);
    const LayeredImage* whiteResult = g.storedWhite;
    const LayeredImage* blackResult = g.storedBlack;
    const LayeredImage* maskResult = g.storedMask;
    if (!whiteResult || !blackResult || !maskResult || maskResult->layerCount() == 0
        || !hasPixels(maskResult->layers[0])) {
        MessageHandler::post(QStringLiteral("MixedSurface: a result to merge is missing."), MessageLevel::Error);
        return;
    }
    const LayeredImage* K = whiteResult->layerCount() < blackResult->layerCount() ? whiteResult : blackResult;
    // The merge writes a new output of its own clone; it replaces the shown one only once it is
    // complete (installPendingOutput), so a cancelled merge leaves the previous result whole.
    ImageSynthesizer& synth = *in.mergeSynthesizer;
    if (!synth.setInputs(K, in.targetWidth, in.targetHeight, nullptr, nullptr, nullptr))
        return;
    detachInputs(synth); // the merge reads the results directly; K may be replaced next run
    // Pixels the output mask protects keep what the previous result held there.
    {
        std::lock_guard<std::mutex> lock(g.resultsLock);
        const LayeredImage* previous = in.liveSynthesizer->output;
        if (in.outputMask && outputFits(previous, *K, in.targetWidth, in.targetHeight))
            for (int i = 0; i < previous->layerCount(); ++i)
                previous->layers[size_t(i)]->copyPixelsTo(synth.output->layers[size_t(i)]);
    }

    const int Tw = in.targetWidth, Th = in.targetHeight;
    const Image* m = maskResult->layers[0];
    const int c = std::clamp(in.maskChannel, 0, std::max(0, m->channelCount() - 1));
    const int n = std::min(whiteResult->layerCount(), blackResult->layerCount());

    // Which output pixels the output mask lets the merge write, sampled once for all layers.
    std::vector<uint8_t> writable(size_t(Tw) * size_t(Th), 1);
    if (const Image* om = in.outputMask) {
        const float mw = float(om->width), mh = float(om->height);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < Th; ++y) {
            Pixel v(om->format);
            for (int x = 0; x < Tw; ++x) {
                om->sample(float(x) / float(Tw) * mw, float(y) / float(Th) * mh, 1, v);
                writable[size_t(y) * size_t(Tw) + size_t(x)] = v[0] > 0.5f ? 1 : 0;
            }
        }
    }

    beginStep();
    const int L = in.whiteLayerCount;
    int64_t done = 0;
    int last = 0;
    auto columnDone = [&]() {
        ++done;
        if (L == 0)
            return;
        const int p = int(done * 100 / (int64_t(L) * Tw));
        if (p > last && p % 10 == 0 && progress)
            progress(p);
        last = p;
    };

    for (int i = 0; i < n; ++i) {
        const Image* A = whiteResult->layers[size_t(i)];
        const Image* B = blackResult->layers[size_t(i)];
        Image*& O = synth.output->layers[size_t(i)];
        if (!hasPixels(A) || !hasPixels(B))
            continue;

        if (A->format == B->format) {
            O->sourceFormat = A->sourceFormat == B->sourceFormat ? A->sourceFormat : SourceFormat::TIFF;
            O->sampleDepth = static_cast<SampleDepth>(std::max({ 1, int(A->sampleDepth), int(B->sampleDepth) }));
            if (A->format == PixelFormat::Normal)
                O->copyNormalFlagsFrom(*A);
            for (int x = 0; x < Tw; ++x) {
                if (cancelled())
                    return;
#pragma omp parallel for schedule(static) if (Th >= kMinParallelRows)
                for (int y = 0; y < Th; ++y) {
                    if (!writable[size_t(y) * size_t(Tw) + size_t(x)])
                        continue;
                    Pixel out = O->pixelAt(x, y);
                    lerp(B->pixelAt(x, y), A->pixelAt(x, y), m->pixelAt(x, y)[c], out);
                }
                columnDone();
            }
        } else {
            MessageHandler::post(
                QStringLiteral("The two input surface of the mixed surface have different channel layout!"),
                MessageLevel::Warning);
            Image* R = new Image(uint32_t(Tw), uint32_t(Th), PixelFormat::RGBA);
            if (R->isEmpty()) {
                delete R;
                continue;
            }
            R->sourceFormat = SourceFormat::TGA;
            R->sampleDepth = SampleDepth::UInt8;
            if (int(A->sampleDepth) > 1) {
                R->sampleDepth = A->sampleDepth;
                R->sourceFormat = A->sourceFormat;
            }
            if (int(B->sampleDepth) > int(R->sampleDepth)) {
                R->sampleDepth = B->sampleDepth;
                R->sourceFormat = B->sourceFormat;
            }
            delete O;
            O = R;
            for (int x = 0; x < Tw; ++x) {
                if (cancelled())
                    return;
#pragma omp parallel for schedule(static) num_threads(kMergeThreads) if (Th >= kMinParallelRows)
                for (int y = 0; y < Th; ++y) {
                    if (!writable[size_t(y) * size_t(Tw) + size_t(x)])
                        continue;
                    Pixel a(PixelFormat::RGBA), b(PixelFormat::RGBA);
                    toDisplayRGBA(A->pixelAt(x, y), a);
                    toDisplayRGBA(B->pixelAt(x, y), b);
                    const float t = m->pixelAt(x, y)[c];
                    float* o = R->pixelAt(x, y).channels;
                    for (int k = 0; k < 4; ++k)
                        o[k] = b[k] + (a[k] - b[k]) * t;
                }
                columnDone();
            }
        }
    }
    LayeredImage* fresh = synth.output;
    synth.output = nullptr;
    synth.ownsOutput = false;
    g.setPendingOutput(fresh);
    MessageHandler::post(QStringLiteral("MixedSurface synthetize finished."), MessageLevel::Success);
    completed();
}

// ---- generate ---------------------------------------------------------------------------------

void SurfaceGenerator::generate(Weftor::ProgressCallback progress)
{
    std::unique_ptr<RunInputs> in;
    PassObserver passObserver;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        if (inRun.load()) {
            MessageHandler::post(QStringLiteral("A synthesis of surface %1 is already running.").arg(surface->name),
                MessageLevel::Error);
            return;
        }
        inRun.store(true);
        reserved.store(true);
        in = std::move(prepared);
        passObserver = observer;
    }
    if (!in)
        cancelFlag.store(false);

    MessageHandler::post(QStringLiteral("\nSynthesizing surface ") + surface->name, MessageLevel::Info);
    if (!in)
        in = takeCopies();
    if (in) {
        Run run(*this, *in, std::move(progress), std::move(passObserver));
        if (in->mixed)
            run.mixed();
        else
            run.standard();
    }
    setRunning(nullptr);
    in.reset(); // frees the copies
    if (!deferInstall.load())
        installPendingOutput();

    {
        std::lock_guard<std::mutex> lock(stateLock);
        inRun.store(false);
        reserved.store(prepared != nullptr);
        // Notified under the lock: once the destructor sees inRun false it may free idle.
        idle.notify_all();
    }
}

} // namespace ProjectData
