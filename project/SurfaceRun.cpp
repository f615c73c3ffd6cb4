#include "SurfaceRun.h"

#include "ImageConversions.h"
#include "MessageHandler.h"
#include "OptimisedSynthesizer.h"

#include <vector>

namespace ProjectData {

namespace {

// Most threads of the different-layout merge.
constexpr int kMergeThreads = 16;
// Columns shorter than this are merged on one thread: forking workers for a handful of rows
// costs more than it saves.
constexpr int kMinParallelRows = 64;

} // namespace

void SurfaceRun::pass(Phase phase, bool prePass, ImageSynthesizer& synth, Weftor::PixelSourceGenerator& source,
    Weftor::PixelDestGenerator& destination, int startFilled)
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

LayeredImage* SurfaceRun::seamlessPrePass(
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
        SurfaceGenerator::deleteResult(result);
        return nullptr;
    }
    return result;
}

LayeredImage* SurfaceRun::synthesizeCopy(Phase phase, SurfaceCopy& copy, bool seamless, bool isMasked)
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
        SurfaceGenerator::deleteResult(prePassOutput);
        return nullptr;
    }
    pass(phase, false, synth,
        (isMasked && !prePassOutput) ? static_cast<Weftor::PixelSourceGenerator&>(masked) : boundaryAll, grid, 0);
    g.setRunning(nullptr);
    detachInputs(synth);
    SurfaceGenerator::deleteResult(prePassOutput);
    if (cancelled())
        return nullptr; // the clone still owns its output and frees it

    LayeredImage* result = synth.output;
    synth.ownsOutput = false;
    synth.output = nullptr;
    return result;
}

int SurfaceRun::plannedSteps() const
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

void SurfaceRun::standard()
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
    const bool shared = SurfaceRunInputs::outputFits(in.sharedOutput, *source, in.targetWidth, in.targetHeight);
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
    SurfaceGenerator::deleteResult(prePassOutput);
}

Image* SurfaceRun::fill(const Image& source, bool tile, int mode) const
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

bool SurfaceRun::maskPhase()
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

bool SurfaceRun::surfacePhase(Phase phase, SurfaceCopy& copy, bool synthesize, bool tile)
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
            SurfaceGenerator::deleteResult(out);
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

void SurfaceRun::mixed()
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

void SurfaceRun::merge()
{
    MessageHandler::post(QStringLiteral("MixedSurface Phase 4/4: merging surfaces."), MessageLevel::Info);
    const LayeredImage* whiteResult = g.storedWhite;
    const LayeredImage* blackResult = g.storedBlack;
    const LayeredImage* maskResult = g.storedMask;
    if (!whiteResult || !blackResult || !maskResult || maskResult->layerCount() == 0
        || !SurfaceRunInputs::hasPixels(maskResult->layers[0])) {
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
        if (in.outputMask && SurfaceRunInputs::outputFits(previous, *K, in.targetWidth, in.targetHeight))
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
        if (!SurfaceRunInputs::hasPixels(A) || !SurfaceRunInputs::hasPixels(B))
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

} // namespace ProjectData
