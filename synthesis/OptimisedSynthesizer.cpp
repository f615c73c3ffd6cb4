// The optimised synthesizer kind: its parameter record, the checks of a pass and its guidance.
#include "OptimisedSynthesizer.h"

#include "LocalUpdateWindow.h"
#include "MessageHandler.h"
#include "OwnedLayeredImage.h"
#include "PDGBoundary.h"
#include "PSGMasked.h"
#include "PixelSourceGenerator.h"
#include "SynthesisRandom.h"
#include "SynthesisXml.h"
#include "TextureOptimiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace Weftor {

QString OptimisedSynthesizer::OptimisedSynthesizerParams::getName() const
{
    return QString::fromLatin1(kName);
}

OptimisedSynthesizer::OptimisedSynthesizerParams* OptimisedSynthesizer::OptimisedSynthesizerParams::copyTo(
    ImageSynthesizerParams* other) const
{
    if (!other)
        return nullptr;
    // Runs before the kind is tested, so a null result can mean that the base fields were copied
    // and only this kind's own were not.
    copyBaseTo(*other);
    auto* same = dynamic_cast<OptimisedSynthesizerParams*>(other);
    if (same) {
        same->PatchSize = PatchSize;
        same->Levels = Levels;
        same->Iterations = Iterations;
        same->Uniformity = Uniformity;
    }
    return same;
}

void OptimisedSynthesizer::OptimisedSynthesizerParams::writeParams(tinyxml2::XMLElement* element) const
{
    if (!element)
        return;
    ImageSynthesizerParams::writeParams(element);
    // readParams looks up the same names; a name changed on one side alone would lose the value on
    // reading.
    SynthesisXml::appendUnsigned(element, "PatchSize", PatchSize);
    SynthesisXml::appendUnsigned(element, "Levels", Levels);
    SynthesisXml::appendUnsigned(element, "Iterations", Iterations);
    SynthesisXml::appendFloat(element, "Uniformity", Uniformity);
}

void OptimisedSynthesizer::OptimisedSynthesizerParams::readParams(const tinyxml2::XMLElement* element)
{
    if (!element)
        return;
    ImageSynthesizerParams::readParams(element);
    SynthesisXml::readUnsigned(element, "PatchSize", PatchSize);
    SynthesisXml::readUnsigned(element, "Levels", Levels);
    SynthesisXml::readUnsigned(element, "Iterations", Iterations);
    SynthesisXml::readFloat(element, "Uniformity", Uniformity);
}

std::vector<ImageSynthesizer::ImageSynthesizerParams::RangedField>
OptimisedSynthesizer::OptimisedSynthesizerParams::rangedFields()
{
    // The entries point into this record, so they must not be used after it is gone. An integer
    // field fills the second slot and a float field the third; the other one stays null.
    std::vector<RangedField> fields = ImageSynthesizerParams::rangedFields();
    fields.push_back({ &kPatchSizeRange, &PatchSize, nullptr });
    fields.push_back({ &kLevelsRange, &Levels, nullptr });
    fields.push_back({ &kIterationsRange, &Iterations, nullptr });
    fields.push_back({ &kUniformityRange, nullptr, &Uniformity });
    return fields;
}

OptimisedSynthesizer::OptimisedSynthesizer()
{
    // Gives optimisedParams a record of the right kind from the start; it returns null once params
    // holds another kind.
    params = new OptimisedSynthesizerParams;
}

OptimisedSynthesizer* OptimisedSynthesizer::clone() const
{
    // The constructor has made a default record, which copyTo then overwrites. Besides it only the
    // two switches below are carried over here; the images, the maps and the local region are not.
    auto* copy = new OptimisedSynthesizer;
    if (params)
        params->copyTo(copy->params);
    copy->singleThreaded = singleThreaded;
    copy->localWindows = localWindows;
    return copy;
}

Patch* OptimisedSynthesizer::preparePatch()
{
    // No patch exists in this method, so a caller must be prepared for null.
    return nullptr;
}

namespace {

// Pyramid levels of a local update at most, and its rounds per coarse level at most (the finer
// levels get their usual share of them). It starts from a finished output, which needs fewer
// rounds than a start from random matches.
constexpr int kLocalLevels = 4;
constexpr int kLocalIterations = 16;

bool refuse(const QString& text)
{
    // Returning false lets a check report its reason and leave synthesize in one statement.
    MessageHandler::post(text, MessageLevel::Error);
    return false;
}

// Copies the rows of the window at (x, y) between an output and a window-sized image of it.
void copyWindow(const Image& from, Image& to, int fromX, int fromY, int toX, int toY, int w, int h)
{
    // The channel count of the source image is applied to both, so the formats must match, and the
    // rectangle must lie inside both images; nothing is checked here. Rows are copied one by one
    // because the two widths differ.
    const int C = from.channelCount();
    for (int r = 0; r < h; ++r)
        std::memcpy(to.row(uint32_t(toY + r)) + size_t(toX) * size_t(C),
            from.row(uint32_t(fromY + r)) + size_t(fromX) * size_t(C), sizeof(float) * size_t(C) * size_t(w));
}

} // namespace

// Returns false only when the pass is refused. A cancelled run and a local update with nothing to
// change both return true, so the result alone does not tell whether the output was renewed.
bool OptimisedSynthesizer::synthesize(PixelSourceGenerator& sourceGenerator, PixelDestGenerator& destinationGenerator,
    ProgressCallback progress, int startFilled)
{
    // Drops a request left over from an earlier pass, which would otherwise stop this one. The
    // optimiser watches the same flag through in.cancel.
    cancelRequested.store(false, std::memory_order_relaxed);

    // ---- Parameters and inputs -------------------------------------------------------------
    const OptimisedSynthesizerParams* p = optimisedParams();
    if (!p)
        return refuse(QStringLiteral("The synthesizer has no optimisation parameters; synthesis refused."));
    if (!output || output->layerCount() == 0 || !source)
        return refuse(QStringLiteral("The synthesizer has no inputs; nothing to synthesize."));
    if (source->layerCount() != output->layerCount())
        return refuse(QStringLiteral("The source layers no longer match the output layers; synthesis refused."));
    // May be null at this point: the first round of the loop tests this same layer before its size
    // is read. All output layers must share its size, while formats are compared layer by layer
    // with the source.
    const Image* out0 = output->layers[0];
    for (int i = 0; i < output->layerCount(); ++i) {
        const Image* s = source->layers[size_t(i)];
        const Image* o = output->layers[size_t(i)];
        if (!s || s->isEmpty())
            return refuse(QStringLiteral("Source layer %1 has no pixels; synthesis refused.").arg(i));
        if (!o || o->isEmpty() || o->width != out0->width || o->height != out0->height || o->format != s->format)
            return refuse(QStringLiteral("The source layers no longer match the output layers; synthesis refused."));
    }
    if (p->PatchSize < kMinPatchSize || p->PatchSize > kMaxPatchSize)
        return refuse(QStringLiteral("Patch size %1 is not possible for the optimised method: it must be between %2 "
                                     "and %3 pixels; synthesis refused.")
                          .arg(p->PatchSize)
                          .arg(kMinPatchSize)
                          .arg(kMaxPatchSize));
    if (p->Levels < 0 || p->Levels > kMaxLevels)
        return refuse(QStringLiteral("Pyramid levels %1 are not possible: 0 (automatic) to %2; synthesis refused.")
                          .arg(p->Levels)
                          .arg(kMaxLevels));
    if (p->Iterations < 1 || p->Iterations > kMaxIterations)
        return refuse(QStringLiteral("Iterations %1 are not possible: 1 to %2; synthesis refused.")
                          .arg(p->Iterations)
                          .arg(kMaxIterations));
    // The finiteness test is needed besides the sign test, because a NaN compares false with
    // everything and would pass.
    if (!std::isfinite(p->Uniformity) || p->Uniformity < 0.f)
        return refuse(QStringLiteral("Uniformity %1 is not possible: it must not be negative; synthesis refused.")
                          .arg(p->Uniformity));

    // Guidance is optional, so an unusable map costs a warning, not the pass. Only the local
    // pointer is cleared; the member stays set.
    const Image* dirMap = directionMap;
    if (dirMap && (dirMap->isEmpty() || dirMap->channelCount() < 2)) {
        MessageHandler::post(
            QStringLiteral("The direction map has no usable pixels and is ignored."), MessageLevel::Warning);
        dirMap = nullptr;
    }
    const Image* scMap = scaleMap;
    if (scMap && scMap->isEmpty()) {
        MessageHandler::post(QStringLiteral("The scale map has no pixels and is ignored."), MessageLevel::Warning);
        scMap = nullptr;
    }
    const Image* outMask = outputMask;
    if (outMask && outMask->isEmpty()) {
        MessageHandler::post(QStringLiteral("The output mask has no pixels and is ignored."), MessageLevel::Warning);
        outMask = nullptr;
    }

    MessageHandler::post(QStringLiteral("Synthesizer started"), MessageLevel::Info);
    SynthesisRandom::seedForPass();
    // Four draws are packed 15 bits apart into the one seed that all random choices of the pass
    // derive from. The checks above come first, so a pass they refuse uses up no draws.
    uint64_t seed = 0;
    for (int i = 0; i < 4; ++i)
        seed = (seed << 15) ^ uint64_t(SynthesisRandom::next());

    // The source generator measures the usable source and, for a masked surface, lists the
    // corners whose whole neighbourhood the mask admits; their centres are where matches may
    // come from.
    sourceGenerator.init(source, p->PatchSize, 0);
    TextureOptimiser::Inputs in;
    // The inputs hold pointers to this and other locals, so it is declared at function level to
    // live until the run has ended.
    std::vector<uint8_t> admissible;
    if (auto* masked = dynamic_cast<PSGMasked*>(&sourceGenerator); masked && masked->maskOn) {
        try {
            // One byte per source pixel, 0 until a candidate marks it as a possible centre.
            admissible.assign(size_t(masked->width) * size_t(masked->height), 0);
        } catch (const std::bad_alloc&) {
            return refuse(QStringLiteral("Not enough memory for synthesis."));
        }
        const int h0 = p->PatchSize / 2;
        for (const auto& corner : masked->candidates) {
            // A candidate is the top-left corner of a patch, whereas the optimiser wants centres:
            // for patch size 7 the corner (10, 4) marks pixel (13, 7).
            const int x = corner.first + h0, y = corner.second + h0;
            if (x >= 0 && y >= 0 && x < masked->width && y < masked->height)
                admissible[size_t(y) * size_t(masked->width) + size_t(x)] = 1;
        }
        // Stays unset for an unmasked source.
        in.admissible = &admissible;
    }
    if (sourceGenerator.width < 1 || sourceGenerator.height < 1)
        return refuse(QStringLiteral("The source has no pixels in common; synthesis refused."));

    in.source = source;
    // The size comes from the generator and is read only after init has measured it.
    in.sourceWidth = sourceGenerator.width;
    in.sourceHeight = sourceGenerator.height;
    in.output = output;
    in.directionMap = dirMap;
    in.scaleMap = scMap;
    in.outputMask = outMask;
    // Only the value 1 starts from the output's content; every other value starts afresh.
    in.startFilled = startFilled == 1;
    // The seam pre-pass asks for the wrap-around seams of a filled output only.
    in.seamsOnly = in.startFilled && dynamic_cast<PDGBoundary*>(&destinationGenerator) != nullptr;
    in.useAllLayers = p->UseAllLayers;
    in.patchSize = p->PatchSize;
    in.levels = p->Levels;
    in.iterations = p->Iterations;
    in.uniformity = p->Uniformity;
    in.seed = seed;
    in.singleThreaded = singleThreaded;
    in.cancel = &cancelRequested;
    in.pause = pause;
    // Moved from here on; progress must not be called later in this method.
    in.progress = std::move(progress);

    const int W = int(out0->width), H = int(out0->height);
    // This copy of the shared pointer keeps the region alive for the whole run, even if the member
    // is replaced meanwhile, as in.changeable may point into it.
    std::shared_ptr<const std::vector<uint8_t>> region = localRegion;
    if (region && region->size() != size_t(W) * size_t(H)) {
        MessageHandler::post(QStringLiteral("The region of the local update does not fit the output; the whole "
                                            "output is synthesized."),
            MessageLevel::Warning);
        region.reset();
    }
    // Starts as the whole output, so the observer gets a valid box when there is no local region.
    LocalUpdateWindow window;
    window.width = W;
    window.height = H;
    window.boundsWidth = W;
    window.boundsHeight = H;
    if (region) {
        // Pixels outside the region must stay and serve as context, so the caller's wish for a
        // fresh start or for seams only is overridden.
        in.startFilled = true;
        in.seamsOnly = false;
        // The output around the region already holds the large structures: the update starts a
        // few levels down, which keeps the reach of the coarsest level, and with it the window,
        // small.
        const int levelCount = std::min(kLocalLevels,
            TextureOptimiser::levelCount(p->PatchSize, p->Levels, sourceGenerator.width, sourceGenerator.height, W, H));
        // Each level doubles the window's margin. Patch size 7 has a reach of 14; with 4 levels
        // the margin is (14 + 1) * 8 = 120 pixels, with 7 levels it would be 15 * 64 = 960.
        in.levels = levelCount;
        // A lower setting is kept: 32 becomes 16, but 10 stays 10.
        in.iterations = std::min(in.iterations, kLocalIterations);
        window = LocalUpdateWindow::around(*region, W, H, levelCount, LocalUpdateWindow::reachOf(p->PatchSize));
        // The observer still gets a call for level 0, with an empty box, so it learns that the
        // update is over.
        if (window.empty) {
            // Nothing may change: the output stays as it is.
            if (levelObserver)
                levelObserver(LevelShown { 0, levelCount, 0, 0, 0, 0 });
            return true;
        }
    }

    // A window of the output is worked on in a copy of its own, written back level by level.
    OwnedLayeredImage windowOutput;
    std::vector<uint8_t> windowRegion;
    // A window that covers the whole output gains nothing from a copy; the pass then works in
    // place and is limited by the region alone.
    const bool windowed = region && localWindows && !window.whole(W, H);
    // Only the region's box can differ from the output.
    auto pasteWindow = [&]() {
        // The box is given in output pixels and the copy starts at the window's corner, hence the
        // differences: with window.x = 96 and boundsX = 230 the box begins at column 134 of the
        // copy.
        for (int i = 0; i < output->layerCount(); ++i)
            copyWindow(*windowOutput.layer(i), *output->layers[size_t(i)], window.boundsX - window.x,
                window.boundsY - window.y, window.boundsX, window.boundsY, window.boundsWidth, window.boundsHeight);
    };
    try {
        if (windowed) {
            for (int i = 0; i < output->layerCount(); ++i) {
                const Image* o = output->layers[size_t(i)];
                Image* part = windowOutput.add(output->names.value(i),
                    std::make_unique<Image>(uint32_t(window.width), uint32_t(window.height), o->format));
                // An image without pixels is taken as a failed allocation, besides the exception
                // caught below.
                if (part->isEmpty())
                    return refuse(QStringLiteral("Not enough memory for synthesis."));
                copyWindow(*o, *part, window.x, window.y, 0, 0, window.width, window.height);
            }
            windowRegion.resize(size_t(window.width) * size_t(window.height));
            // The region is cut to the window in the same way as the layers, so both share one
            // pixel grid.
            for (int r = 0; r < window.height; ++r)
                std::memcpy(windowRegion.data() + size_t(r) * size_t(window.width),
                    region->data() + size_t(window.y + r) * size_t(W) + size_t(window.x), size_t(window.width));
            // From here the optimiser sees only the copy; the frame values tell it where the
            // window lies in the full output. The copy must therefore outlive the run.
            in.output = &windowOutput.view();
            in.frameX = window.x;
            in.frameY = window.y;
            in.frameWidth = W;
            in.frameHeight = H;
            in.changeable = &windowRegion;
        } else if (region) {
            in.changeable = region.get();
        }
    } catch (const std::bad_alloc&) {
        return refuse(QStringLiteral("Not enough memory for synthesis."));
    }
    // The coarser levels are drawn into the output as soon as they are done; the finest is shown
    // once the result has been written.
    TextureOptimiser* running = nullptr;
    int levelCount = 1;
    // Pastes before it notifies, so the observer finds the new pixels in the output itself. It
    // calls levelObserver untested; callers must have checked it.
    auto show = [&](int level) {
        if (windowed)
            pasteWindow();
        levelObserver(
            LevelShown { level, levelCount, window.boundsX, window.boundsY, window.boundsWidth, window.boundsHeight });
    };
    if (levelObserver) {
        // Set only with an observer, so a pass that nobody watches does not spend time on
        // rendering intermediate levels.
        in.levelDone = [&](int level, int levels) {
            // Stored before the early return, so that the final show(0) reports the right count
            // even if there is a single level.
            levelCount = levels;
            if (level == 0 || !running || cancelRequested.load(std::memory_order_relaxed))
                return;
            // Draws into the window copy or straight into the output, whichever in.output names;
            // show then pastes if needed.
            running->renderLevel(*in.output);
            show(level);
        };
    }

    MessageHandler::post(QStringLiteral("Texture synthesis started."), MessageLevel::Info);
    bool finished = false;
    try {
        TextureOptimiser optimiser(in);
        // The callback needs the optimiser, which exists only from here. The pointer is cleared on
        // both ways out, because the object dies with the try block.
        running = &optimiser;
        finished = optimiser.run();
        running = nullptr;
    } catch (const std::bad_alloc&) {
        running = nullptr;
        return refuse(QStringLiteral("Not enough memory for synthesis."));
    }
    // show pastes the window itself, so the other branch is for passes without an observer. A run
    // that did not finish pastes nothing here.
    if (finished && levelObserver)
        show(0);
    else if (finished && windowed)
        pasteWindow();
    // Comes after the last paste; in.output may still point at the copy and must not be used any
    // more.
    windowOutput.clear();
    // A cancelled run is not reported as a success: the output is the one from before.
    if (!finished)
        MessageHandler::post(
            QStringLiteral("Texture synthesis cancelled; the output is unchanged."), MessageLevel::Info);
    else
        MessageHandler::post(QStringLiteral("Texture synthesis finished."), MessageLevel::Success);
    return true;
}

} // namespace Weftor
