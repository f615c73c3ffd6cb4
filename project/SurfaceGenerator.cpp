// The surface synthesis driver: taking the input copies, starting and cancelling a run, and the
// mixed surface's results. The passes themselves are SurfaceRun's.
#include "SurfaceGenerator.h"

#include "MessageHandler.h"
#include "MixedSurfaceData.h"
#include "OptimisedSynthesizer.h"
#include "Project.h"
#include "SurfaceData.h"
#include "SurfaceRun.h"
#include "SurfaceRunInputs.h"
#include "TextureData.h"

namespace ProjectData {

using Weftor::ImageSynthesizer;

// Runs a surface's synthesis on copies of its inputs, so that the surface can be edited meanwhile.
// prepare() takes the copies and generate() consumes them, or takes its own when none are waiting;
// SurfaceRun then does the passes and the results come back through the setters. A finished output
// waits in pendingOutput until installPendingOutput() gives it to the live synthesizer. Three
// locks divide the shared state: stateLock guards the prepared inputs, the observer and the start
// and end of a run, resultsLock the result slots, and runningLock the synthesizer that cancel()
// must reach.
SurfaceGenerator::SurfaceGenerator(SurfaceData* s)
    : surface(s)
{
}

// Cancelling only asks the run to stop, so the destructor then waits until generate() has cleared
// inRun. After that no run can store another result, and the four slots can be freed without
// resultsLock.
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
        // The swap empties the slot and takes ownership in one step, so two callers cannot install
        // the same image. The rest works on a pointer nobody else holds.
        std::swap(fresh, pendingOutput);
    }
    if (!fresh)
        return false;
    // Without a live synthesizer there is nowhere to put the output, so it is freed here rather
    // than leaked.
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

// Null is accepted, so callers can pass an empty slot without checking it.
void SurfaceGenerator::deleteResult(LayeredImage* result)
{
    if (!result)
        return;
    result->deleteAll();
    delete result;
}

// Takes ownership of result and frees what the slot held. The old image is freed after the lock is
// released, which keeps readers from waiting on the deletion.
void SurfaceGenerator::replaceResult(LayeredImage*& slot, LayeredImage* result)
{
    LayeredImage* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(resultsLock);
        old = slot;
        slot = result;
    }
    // Storing the pointer the slot already holds must not free it, since the slot would then point
    // to a deleted image.
    if (old != result)
        deleteResult(old);
}

// The lock covers the reading of the pointer, not its use: the image lives until this slot is next
// replaced. A caller that reads pixels while a run may store results needs lockResults().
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

// The three pointers are read under one lock, so they belong to the same moment. As long as the
// returned object keeps that lock, replaceResult() cannot swap a slot and free its image.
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

// An output that was never installed is freed when a newer one arrives, so only the latest waits.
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

// generate() copies the observer when it starts, so a change made during a run takes effect with
// the next one.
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
    // The flag is set even when no synthesizer is registered, so a request made before or between
    // passes is recorded too.
    cancelFlag.store(true);
    // Under the lock the run cannot clear running and delete that synthesizer meanwhile.
    std::lock_guard<std::mutex> lock(runningLock);
    if (running)
        running->requestCancel();
}

// ---- Taking the copies ------------------------------------------------------------------------

namespace {

// Layers are counted from 1 for the user: index 1 gives "2 (Moss)" for a layer named Moss, and
// plain "2" for one without a name.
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
    // A map can fail in two ways: the reference is null and only the lost file's name remains, or
    // the map exists but carries a read problem. A map that is switched off is not checked, as the
    // run does not use it.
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

// Returns the first problem found, in the order layers, mask, maps. An empty result means that
// each layer has a texture with pixels, and so has the mask of a masked surface, which is what
// copySurface relies on when it follows those pointers.
QString sourceProblem(const SurfaceData& from)
{
    if (from.layers.empty())
        return QStringLiteral("surface %1 has no layers").arg(from.name);
    for (size_t i = 0; i < from.layers.size(); ++i) {
        const TextureData* t = from.layers[i].texture;
        if (!t)
            return QStringLiteral("layer %1 of surface %2 has no texture image").arg(layerLabel(from, i), from.name);
        // Which file is gone, so that the user can put it back or point the texture elsewhere.
        if (!SurfaceRunInputs::hasPixels(t->image))
            return QStringLiteral("%1 (layer %2 of surface %3)")
                .arg(t->missingImageReason(), layerLabel(from, i), from.name);
    }
    if (from.Masked) {
        if (!from.maskTexture)
            return QStringLiteral("the masked surface %1 has no mask texture image").arg(from.name);
        if (!SurfaceRunInputs::hasPixels(from.maskTexture->image))
            return QStringLiteral("%1 (mask texture of surface %2)")
                .arg(from.maskTexture->missingImageReason(), from.name);
    }
    return mapProblem(from);
}

} // namespace

// Returns the text of the first problem, or an empty string when a run can start. The project's
// output mask is checked first because it applies to whichever kind of surface is generated.
QString SurfaceGenerator::inputProblem(const SurfaceData& s)
{
    if (s.project && !s.project->outputMaskProblem.isEmpty())
        return s.project->outputMaskProblem;
    const auto* m = dynamic_cast<const MixedSurfaceData*>(&s);
    if (!m)
        return sourceProblem(s);
    // The stored results matter only while something is frozen, so a damaged cache does not stop a
    // run that uses none of them.
    if (!m->cacheProblem.isEmpty() && (m->FreezeMask || m->FreezeWhiteSurface || m->FreezeBlackSurface))
        return QStringLiteral("%1 (mixed surface %2)").arg(m->cacheProblem, m->name);
    const QString own = mapProblem(*m);
    if (!own.isEmpty())
        return own;
    if (!m->maskTexture)
        return QStringLiteral("the mixed surface has no mask texture image");
    if (!SurfaceRunInputs::hasPixels(m->maskTexture->image))
        return QStringLiteral("%1 (mask texture of the mixed surface)").arg(m->maskTexture->missingImageReason());
    // This check has to come before the next step, which dereferences both source surfaces.
    if (!m->acceptsSource(m->whiteSurface) || !m->acceptsSource(m->blackSurface))
        return QStringLiteral(
            "the mixed surface needs a white and a black surface that are standard or masked surfaces");
    const QString white = sourceProblem(*m->whiteSurface);
    // The black surface is examined only when the white one has no problem, so one message names
    // one cause.
    return white.isEmpty() ? sourceProblem(*m->blackSurface) : white;
}

// Returns null after posting an error when the surface cannot be synthesized, so callers need not
// report it again.
std::unique_ptr<SurfaceGenerator::RunInputs> SurfaceGenerator::takeCopies()
{
    SurfaceData& s = *surface;
    auto in = std::make_unique<RunInputs>();
    // Copies what a pass reads of surface `from`, which inputProblem has found complete.
    auto copySurface = [&](const SurfaceData& from, SurfaceCopy& to) {
        // Names and layers are appended in step, so the same index refers to the same layer in
        // both lists.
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
        // The clone carries the parameters as they are now; later edits in the panels do not reach
        // the run.
        to.synthesizer.reset(from.synthesizer->clone());
    };

    in->surfaceName = s.name;
    in->liveSynthesizer = s.synthesizer;
    // This comes first because the target size below is read through these parameters.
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
    // A map that is switched on but has no pixels, and no recorded read problem, is left out and
    // the run goes on without it.
    if (s.directionMap && s.UseDirectionMap && SurfaceRunInputs::hasPixels(s.directionMap->image))
        in->directionMap = in->copyOf(s.directionMap->image);
    if (s.scaleMap && s.UseScaleMap && SurfaceRunInputs::hasPixels(s.scaleMap->image))
        in->scaleMap = in->copyOf(s.scaleMap->image);
    if (s.project && SurfaceRunInputs::hasPixels(s.project->outputMask))
        in->outputMask = in->copyOf(s.project->outputMask);

    if (auto* m = dynamic_cast<MixedSurfaceData*>(&s)) {
        in->mixed = true;
        in->maskImage = in->copyOf(m->maskTexture->image);
        in->surface.name = m->name;
        // The mask of a mixed surface is synthesised like a surface with a single layer, named
        // "Mask".
        in->surface.input.names.append(QStringLiteral("Mask"));
        in->surface.input.layers.push_back(const_cast<Image*>(in->maskImage));
        in->surface.makeSeamless = m->MakeInputSeamless;
        in->surface.synthesizer.reset(m->synthesizer->clone());
        // A second clone of the same synthesizer, so the merge does not share its state with the
        // mask pass.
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
        // builds it on the worker (see SurfaceRun::standard()), and the old one stays shown until then.
        ImageSynthesizer& live = *s.synthesizer;
        in->hadOutput = live.output && live.output->layerCount() > 0;
        // Only an output the live synthesizer owns may be written in place; one that merely points
        // to somebody else's image is left alone.
        if (live.ownsOutput
            && SurfaceRunInputs::outputFits(live.output, in->surface.input, in->targetWidth, in->targetHeight))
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
    // A result still waiting is installed first, so that takeCopies() judges the newest output
    // when it decides whether to write in place.
    installPendingOutput();
    std::unique_ptr<RunInputs> in = takeCopies();
    if (in && !in->mixed) {
        // The live settings exist only for the optimised method. With another method the cast
        // gives null and the request has no effect.
        if (auto* optimised = dynamic_cast<Weftor::OptimisedSynthesizer*>(in->surface.synthesizer.get())) {
            optimised->levelObserver = live.levelShown;
            optimised->localRegion = live.region;
            optimised->pause = live.pause;
            // The seamless pre-pass makes a new source every run: only a whole run fits it.
            in->local = live.region && !(in->surface.makeSeamless && in->mapsInUse());
            // The synthesizer's region is cleared as well, so that it agrees with in->local and
            // does the whole image.
            if (!in->local)
                optimised->localRegion.reset();
        }
    }
    std::lock_guard<std::mutex> lock(stateLock);
    prepared = std::move(in);
    if (!prepared)
        return false;
    // Set before a run exists, so the surface already counts as taken in the gap before generate()
    // starts.
    reserved.store(true);
    // A cancel pressed between now and the start of the worker must still count.
    cancelFlag.store(false);
    return true;
}

void SurfaceGenerator::discardPrepared()
{
    std::lock_guard<std::mutex> lock(stateLock);
    prepared.reset();
    // During a run the reservation belongs to that run, and generate() settles it at the end.
    if (!inRun.load())
        reserved.store(false);
}

// ---- generate ---------------------------------------------------------------------------------

void SurfaceGenerator::generate(Weftor::ProgressCallback progress)
{
    std::unique_ptr<RunInputs> in;
    PassObserver passObserver;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        // Testing and setting inRun under one lock lets only one of two simultaneous callers
        // start. The refused call returns before it touches the prepared inputs, which stay for a
        // later run.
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
    // With prepared inputs the flag was already cleared by prepare(), and a cancel since then must
    // stand. Without them this call is the start of the request, so an old cancel is dropped.
    if (!in)
        cancelFlag.store(false);

    MessageHandler::post(QStringLiteral("\nSynthesizing surface ") + surface->name, MessageLevel::Info);
    // Without a prepare() the copies are taken here, on the calling thread, so the surface must
    // not be edited until that is done.
    if (!in)
        in = takeCopies();
    if (in) {
        // The run refers to *in, so it lives in this inner block and is gone before the copies are
        // freed below.
        SurfaceRun run(*this, *in, std::move(progress), std::move(passObserver));
        if (in->mixed)
            run.mixed();
        else
            run.standard();
    }
    // This must precede in.reset(): the registered synthesizer may be one of the clones freed
    // there, and cancel() would otherwise call into a deleted object.
    setRunning(nullptr);
    in.reset(); // frees the copies
    // With deferInstall set, the output stays in pendingOutput until somebody calls
    // installPendingOutput(), at the latest the next prepare().
    if (!deferInstall.load())
        installPendingOutput();

    {
        std::lock_guard<std::mutex> lock(stateLock);
        inRun.store(false);
        // If prepare() was called during this run, its inputs are still waiting and the
        // reservation carries over to them.
        reserved.store(prepared != nullptr);
        // Notified under the lock: once the destructor sees inRun false it may free idle.
        idle.notify_all();
    }
}

} // namespace ProjectData
