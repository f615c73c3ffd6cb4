// Inputs, parameter records and the synthesis loop shared by every synthesizer kind.
#include "ImageSynthesizer.h"

#include "GuidanceMaps.h"

#include "MessageHandler.h"
#include "Patch.h"
#include "PatchBoundaryFitting.h"
#include "PatchPlacement.h"
#include "PixelDestGenerator.h"
#include "PixelSourceGenerator.h"
#include "SynthesisRandom.h"
#include "SynthesisXml.h"

#include <cstring>
#include <new>
#include <vector>

namespace Weftor {

// ---- Parameter records --------------------------------------------------------------------

void ImageSynthesizer::ImageSynthesizerParams::copyBaseTo(ImageSynthesizerParams& other) const
{
    other.TargetWidth = TargetWidth;
    other.TargetHeight = TargetHeight;
    other.UseAllLayers = UseAllLayers;
}

void ImageSynthesizer::ImageSynthesizerParams::writeParams(tinyxml2::XMLElement* element) const
{
    if (!element)
        return;
    // getName is virtual, so the type written here is that of the concrete record, even though
    // this base version does the writing.
    SynthesisXml::setType(element, getName());
    SynthesisXml::appendUnsigned(element, "TargetWidth", TargetWidth);
    SynthesisXml::appendUnsigned(element, "TargetHeight", TargetHeight);
    SynthesisXml::appendBool(element, "UseAllLayers", UseAllLayers);
}

void ImageSynthesizer::ImageSynthesizerParams::readParams(const tinyxml2::XMLElement* element)
{
    if (!element)
        return;
    SynthesisXml::readUnsigned(element, "TargetWidth", TargetWidth);
    SynthesisXml::readUnsigned(element, "TargetHeight", TargetHeight);
    SynthesisXml::readBool(element, "UseAllLayers", UseAllLayers);
}

std::vector<ImageSynthesizer::ImageSynthesizerParams::RangedField>
ImageSynthesizer::ImageSynthesizerParams::rangedFields()
{
    // The pointers lead into this record, so the list must not be used after the record is gone.
    // The null third member marks an integer field, and clampToRanges picks its overload by that.
    return { { &kTargetWidthRange, &TargetWidth, nullptr }, { &kTargetHeightRange, &TargetHeight, nullptr } };
}

std::vector<const ParamRange*> ImageSynthesizer::ImageSynthesizerParams::ranges() const
{
    // rangedFields binds the fields for writing; only the ranges are read here.
    std::vector<const ParamRange*> list;
    // rangedFields is virtual, so a kind's own fields are included without overriding this method.
    // The cast is needed because it is not const; the field pointers are dropped again with the
    // temporary list.
    for (const RangedField& field : const_cast<ImageSynthesizerParams*>(this)->rangedFields())
        list.push_back(field.range);
    return list;
}

const ParamRange* ImageSynthesizer::ImageSynthesizerParams::range(const char* name) const
{
    // The comparison is exact, including case, and name must not be null. The returned pointer
    // stays valid after the temporary list is destroyed, because it points to the range itself and
    // not to a list element.
    for (const ParamRange* r : ranges())
        if (std::strcmp(r->name, name) == 0)
            return r;
    return nullptr;
}

void ImageSynthesizer::ImageSynthesizerParams::clampToRanges()
{
    // Each field is clamped by itself, for example a PatchSize of 5000 becomes 1000. Patch fields
    // clamped this way also pass the window check in prepareRun: at most 1000 + 2 * 500 = 2000
    // pixels, below kMaxWindow.
    for (const RangedField& field : rangedFields()) {
        if (field.integer)
            *field.integer = field.range->clamp(*field.integer);
        if (field.real)
            *field.real = field.range->clamp(*field.real);
    }
}

void ImageSynthesizer::ImageSynthesizerParams::fitToInput(int, int)
{
}

std::vector<ImageSynthesizer::ImageSynthesizerParams::RangedField>
ImageSynthesizer::PatchSynthesizerParams::rangedFields()
{
    // The qualified call starts the list with the base fields, which keeps the documented order.
    // An unqualified call would be virtual and recurse.
    std::vector<RangedField> fields = ImageSynthesizerParams::rangedFields();
    fields.push_back({ &kPatchSizeRange, &PatchSize, nullptr });
    fields.push_back({ &kPatchBoundaryRange, &PatchBoundary, nullptr });
    fields.push_back({ &kMaxTriesRange, &MaxTries, nullptr });
    fields.push_back({ &kErrorThresholdRange, nullptr, &ErrorThreshold });
    return fields;
}

void ImageSynthesizer::PatchSynthesizerParams::fitToInput(int inputWidth, int inputHeight)
{
    // Only the boundary is assigned. It depends on the current PatchSize, so fit again after
    // changing either the patch size or the input.
    PatchBoundary = fitPatchBoundary(PatchSize, PatchBoundary, inputWidth, inputHeight);
}

void ImageSynthesizer::PatchSynthesizerParams::copyPatchFieldsTo(PatchSynthesizerParams& other) const
{
    // The base fields are not copied here; a complete copy also needs copyBaseTo.
    other.PatchSize = PatchSize;
    other.PatchBoundary = PatchBoundary;
    other.ErrorThreshold = ErrorThreshold;
    other.MaxTries = MaxTries;
}

void ImageSynthesizer::PatchSynthesizerParams::writeParams(tinyxml2::XMLElement* element) const
{
    if (!element)
        return;
    // The base version sets the type and appends the base fields first, so the patch fields follow
    // them in the element.
    ImageSynthesizerParams::writeParams(element);
    SynthesisXml::appendUnsigned(element, "PatchSize", PatchSize);
    SynthesisXml::appendUnsigned(element, "PatchBoundary", PatchBoundary);
    SynthesisXml::appendUnsigned(element, "MaxTries", MaxTries);
    SynthesisXml::appendFloat(element, "ErrorThreshold", ErrorThreshold);
}

void ImageSynthesizer::PatchSynthesizerParams::readParams(const tinyxml2::XMLElement* element)
{
    if (!element)
        return;
    ImageSynthesizerParams::readParams(element);
    SynthesisXml::readUnsigned(element, "PatchSize", PatchSize);
    SynthesisXml::readUnsigned(element, "PatchBoundary", PatchBoundary);
    SynthesisXml::readUnsigned(element, "MaxTries", MaxTries);
    SynthesisXml::readFloat(element, "ErrorThreshold", ErrorThreshold);
}

// ---- Inputs -------------------------------------------------------------------------------

ImageSynthesizer::~ImageSynthesizer()
{
    // By now the derived part is already destroyed, so the onInputsReleased called from here is
    // the empty base version. A kind that frees something in that hook must also free it in its
    // own destructor.
    releaseInputs();
    delete params;
}

void ImageSynthesizer::onInputsSet()
{
}

void ImageSynthesizer::onInputsReleased()
{
}

ImageSynthesizer::PatchSynthesizerParams* ImageSynthesizer::patchParams() const
{
    // The cast gives null both for a record of another class and for params that are null, so
    // callers need just one check.
    return dynamic_cast<PatchSynthesizerParams*>(params);
}

void ImageSynthesizer::writeParams(tinyxml2::XMLElement* element) const
{
    if (params)
        params->writeParams(element);
}

void ImageSynthesizer::readParams(const tinyxml2::XMLElement* element)
{
    if (params)
        params->readParams(element);
}

void ImageSynthesizer::releaseInputs()
{
    // An output whose ownership was handed over is only forgotten, not deleted, because its new
    // owner still uses it.
    if (output && ownsOutput) {
        output->deleteAll();
        delete output;
    }
    // Clearing the pointer makes a repeated call harmless, such as the one from the destructor
    // after an earlier release.
    output = nullptr;
    directionMap = nullptr;
    scaleMap = nullptr;
    // The hook comes last, so a kind sees the output and both maps already null and must not
    // expect to read them here.
    onInputsReleased();
}

namespace {

QString layerLabel(const LayeredImage* image, int i)
{
    // value() returns an empty string for an index past the end, so a name list shorter than the
    // layer list is fine. Unnamed layers are shown by their zero-based index: the third one reads
    // 2, while a named one reads "Base" in quotes.
    const QString name = image->names.value(i);
    return name.isEmpty() ? QStringLiteral("%1").arg(i) : QStringLiteral("\"%1\"").arg(name);
}

// Why a source cannot be synthesised from, or an empty string when it can.
QString sourceProblem(const LayeredImage* source)
{
    // The null test must come first, as layerCount() is called on the same pointer. Callers rely
    // on an empty result meaning that the source and each of its layers can be dereferenced.
    if (!source || source->layerCount() == 0)
        return QStringLiteral("The source has no layers; nothing to synthesize.");
    for (int i = 0; i < source->layerCount(); ++i) {
        const Image* layer = source->layers[size_t(i)];
        if (!layer || layer->isEmpty())
            return QStringLiteral("Source layer %1 has no pixels; synthesis refused.").arg(layerLabel(source, i));
    }
    return QString();
}

} // namespace

bool ImageSynthesizer::setInputs(
    const LayeredImage* src, int width, int height, const Image* dirMap, const Image* scMap, const Image* outMask)
{
    // The source is checked first and its message wins over a bad size. The tests for values below
    // 1 must precede the casts, since -1 converted to uint64_t would become an enormous width.
    QString problem = sourceProblem(src);
    if (problem.isEmpty() && (width < 1 || height < 1 || !Image::sizeIsSane(uint64_t(width), uint64_t(height))))
        problem = QStringLiteral("Target size %1 x %2 is not possible; synthesis refused.").arg(width).arg(height);
    if (!problem.isEmpty()) {
        MessageHandler::post(problem, MessageLevel::Error);
        releaseInputs();
        return false;
    }

    // Keep an output that already fits, so that a new pass blends into the previous result.
    // An output that was taken over (ownsOutput cleared) belongs to someone else now, and may
    // even be the new source (a pre-pass result fed back in): it is never written again.
    bool keep = output && ownsOutput && output != src && output->layerCount() == src->layerCount();
    // One differing layer is enough to discard the whole output, since all layers must share one
    // size and match their source layer's format. Source layers need no null test here because
    // sourceProblem has already refused null ones.
    for (int i = 0; keep && i < src->layerCount(); ++i) {
        const Image* o = output->layers[size_t(i)];
        keep = o && o->width == uint32_t(width) && o->height == uint32_t(height)
            && o->format == src->layers[size_t(i)]->format;
    }

    if (!keep) {
        // The old output is freed before the new one is allocated, so the two never occupy memory
        // together. The price is that running out of memory below leaves no output at all.
        releaseInputs();
        auto* fresh = new LayeredImage;
        for (int i = 0; i < src->layerCount(); ++i) {
            const Image* s = src->layers[size_t(i)];
            auto* layer = new Image(uint32_t(width), uint32_t(height), s->format);
            // A failed allocation shows up as an empty image. This layer is not in fresh yet, so
            // it is deleted separately, while deleteAll takes care of the ones appended before it.
            if (layer->isEmpty()) {
                delete layer;
                fresh->deleteAll();
                delete fresh;
                MessageHandler::post(
                    QStringLiteral("Not enough memory for a %1 x %2 output; synthesis refused.").arg(width).arg(height),
                    MessageLevel::Error);
                return false;
            }
            layer->copyFileAttributesFrom(*s);
            // Appended rather than set by name: layers that share a name (new layers start
            // unnamed) must still each get their own output layer.
            fresh->names.append(src->names.value(i));
            fresh->layers.push_back(layer);
        }
        // The member is set only once every layer exists. After a failure it is still null from
        // releaseInputs, and prepareRun then refuses to start.
        output = fresh;
    }

    source = src;
    // The maps are assigned after the rebuild because releaseInputs clears both of them.
    directionMap = dirMap;
    scaleMap = scMap;
    outputMask = outMask;
    // Needed when the previous output was taken over: the flag was cleared for that one, and the
    // new output would otherwise never be deleted.
    ownsOutput = true;
    // This runs for a kept output as well as for a new one, with all the inputs already in place.
    onInputsSet();
    return true;
}

// ---- The synthesis loop -------------------------------------------------------------------

// Everything a pass needs after its inputs and parameters have been checked.
struct ImageSynthesizer::Run {
    int P = 0, B = 0, W = 0, half = 0;
    float threshold = 0.f;
    unsigned maxTries = 1;
    bool useAllLayers = true;
    // These are copies of the synthesizer's pointers, and prepareRun nulls those it cannot use.
    // The loop must read them from here and not from the members.
    const Image* directionMap = nullptr;
    const Image* scaleMap = nullptr;
    const Image* outputMask = nullptr;
};

bool ImageSynthesizer::prepareRun(Run& run) const
{
    auto refuse = [](const QString& text) {
        MessageHandler::post(text, MessageLevel::Error);
        return false;
    };

    const PatchSynthesizerParams* p = patchParams();
    if (!p)
        return refuse(QStringLiteral("The synthesizer has no patch parameters; synthesis refused."));
    if (!output || output->layerCount() == 0)
        return refuse(QStringLiteral("The synthesizer has no inputs; nothing to synthesize."));
    // This must stay ahead of the matching check, which dereferences the source and its layers
    // without testing for null.
    const QString problem = sourceProblem(source);
    if (!problem.isEmpty())
        return refuse(problem);

    // The source may have changed since setInputs; patches read source layer i against
    // output layer i, so both must still agree in count and format.
    const Image* out0 = output->layers[0];
    // Layer 0 is the reference size: the destination grid and the single fill map are both laid
    // out from it and serve all layers.
    bool matching = source->layerCount() == output->layerCount() && out0 && !out0->isEmpty();
    for (int i = 0; matching && i < output->layerCount(); ++i) {
        const Image* o = output->layers[size_t(i)];
        matching = o && o->width == out0->width && o->height == out0->height
            && o->format == source->layers[size_t(i)]->format;
    }
    if (!matching)
        return refuse(QStringLiteral("The source layers no longer match the output layers; synthesis refused."));

    // A patch size of 0 never advances the destination grid; a negative boundary makes the
    // window smaller than its interior.
    if (p->PatchSize < 1)
        return refuse(QStringLiteral("Patch size %1 is not possible: it must be at least 1 pixel; synthesis refused.")
                          .arg(p->PatchSize));
    if (p->PatchBoundary < 0)
        return refuse(QStringLiteral("Patch boundary %1 is not possible: it must not be negative; synthesis refused.")
                          .arg(p->PatchBoundary));
    // The sum is formed in 64 bits because the fields may hold any int: a boundary of
    // 2,000,000,000 doubled would overflow. Once the limit has been checked, narrowing to int
    // loses nothing.
    const long long window = (long long)p->PatchSize + 2LL * p->PatchBoundary;
    if (window > kMaxWindow)
        return refuse(QStringLiteral(
            "Patch window of %1 pixels (patch size plus twice the boundary) is larger than %2; synthesis refused.")
                          .arg(window)
                          .arg(kMaxWindow));

    run.P = p->PatchSize;
    run.B = p->PatchBoundary;
    run.W = int(window);
    // Half the window leads from its top-left corner to its centre, rounded down. A patch size of
    // 100 with a boundary of 20 gives a window of 140 and a half of 70; a window of 7 gives 3.
    run.half = run.W / 2;
    run.threshold = p->ErrorThreshold;
    run.useAllLayers = p->UseAllLayers;
    // 0 already means one try (the try count is compared after the first try); a negative
    // count would read as about four billion tries.
    if (p->MaxTries < 0) {
        MessageHandler::post(
            QStringLiteral("Patch tries %1 is below 1; trying one candidate per patch.").arg(p->MaxTries),
            MessageLevel::Warning);
        run.maxTries = 1;
    } else {
        run.maxTries = unsigned(p->MaxTries);
    }

    // Maps without pixels (or a direction map without two channels) cannot be read; the pass
    // goes on without them.
    run.directionMap = directionMap;
    if (directionMap && (directionMap->isEmpty() || directionMap->channelCount() < 2)) {
        MessageHandler::post(
            QStringLiteral("The direction map has no usable pixels and is ignored."), MessageLevel::Warning);
        // Only the copy for this run is dropped. The member stays set, so the next pass checks the
        // map again and repeats the warning.
        run.directionMap = nullptr;
    }
    run.scaleMap = scaleMap;
    if (scaleMap && scaleMap->isEmpty()) {
        MessageHandler::post(QStringLiteral("The scale map has no pixels and is ignored."), MessageLevel::Warning);
        run.scaleMap = nullptr;
    }
    run.outputMask = outputMask;
    if (outputMask && outputMask->isEmpty()) {
        MessageHandler::post(QStringLiteral("The output mask has no pixels and is ignored."), MessageLevel::Warning);
        run.outputMask = nullptr;
    }
    return true;
}

bool ImageSynthesizer::synthesize(PixelSourceGenerator& sourceGenerator, PixelDestGenerator& destinationGenerator,
    ProgressCallback progress, int startFilled)
{
    // A request made before this point is discarded; only one made during the pass stops it.
    // Relaxed order is enough because the flag does not publish any other data.
    cancelRequested.store(false, std::memory_order_relaxed);
    Run run;
    if (!prepareRun(run))
        return false;
    MessageHandler::post(QStringLiteral("Synthesizer started"), MessageLevel::Info);
    SynthesisRandom::seedForPass();

    const Image* out0 = output->layers[0];
    const int m = source->layerCount();
    sourceGenerator.init(source, run.P, run.B);
    destinationGenerator.init(out0, run.P, run.B);
    // Called only after prepareRun has accepted the output and parameters the patch is built from.
    // The pointer is not deleted here; the patch belongs to the concrete kind.
    Patch* patch = preparePatch();
    if (!patch) {
        MessageHandler::post(
            QStringLiteral("The synthesizer could not prepare its patch; synthesis refused."), MessageLevel::Error);
        return false;
    }
    // A placement kept from an earlier pass (of another source) must not be compared against.
    patch->forgetBest();

    std::vector<uint8_t> filled;
    try {
        // One byte per output pixel, 1 meaning filled. Any startFilled other than 1 starts with an
        // empty map. The allocation is caught because no exception may leave this class.
        filled.assign(out0->pixelCount(), startFilled == 1 ? 1 : 0);
    } catch (const std::bad_alloc&) {
        MessageHandler::post(QStringLiteral("Not enough memory for synthesis."), MessageLevel::Error);
        return false;
    }

    MessageHandler::post(QStringLiteral("Texture synthesis started."), MessageLevel::Info);
    // Starting at -1 lets the first destination report 0 percent. After that only a higher value
    // is passed on, so many patches in one row cause a single call.
    int applied = 0, timedOut = 0, lastPercent = -1;

    // One placement is reused for every candidate: the loop only changes its position and
    // transform, so the candidate loop allocates nothing (the patch clones the best one).
    PatchPlacement placement(source, 0, 0, 0, 0, 0.f, 1.f, 1.f);

    const GuidanceMaps guidance(run.directionMap, run.scaleMap, out0->width, out0->height);
    int dx = 0, dy = 0;
    while (destinationGenerator.next(dx, dy)) {
        // Leaving here keeps the patches applied so far, and the summary below still runs on their
        // counts.
        if (cancelRequested.load(std::memory_order_relaxed))
            break;
        if (progress) {
            const int percent = int((float(dy) * 100.0f) / float(out0->height));
            if (percent > lastPercent) {
                lastPercent = percent;
                progress(percent);
            }
        }
        // The destination must be set before any candidate is measured, since error and apply are
        // not given its position.
        patch->setDestination(dx, dy);

        // Direction and scale depend only on the destination centre.
        const GuidanceMaps::Guide guide = guidance.at(dx + run.half, dy + run.half);
        const float ux = guide.ux, uy = guide.uy, s = guide.s;

        unsigned tries = 0;
        for (;;) {
            int sx = 0, sy = 0;
            sourceGenerator.next(sx, sy);
            placement.sx = sx;
            placement.sy = sy;
            placement.cx = sx + run.half;
            placement.cy = sy + run.half;
            placement.ux = ux;
            placement.uy = uy;
            placement.s = s;
            // The error is measured against the fill map as earlier destinations left it, so the
            // order of destinations influences which candidates are taken.
            const float e = patch->error(placement, filled.data(), run.useAllLayers);
            ++tries;
            // The error is divided by the layer count, which prepareRun guarantees to be at least
            // 1. With a threshold of 0.1 and 4 layers, an error of 0.36 gives 0.09 and is taken,
            // while 0.44 gives 0.11 and is too high.
            const bool tooHigh = e / float(m) > run.threshold;
            // With 20 tries, candidates 1 to 19 are rejected when too high. The 20th falls through
            // and a patch is applied anyway, so a destination is not left empty for want of a good
            // match.
            if (tooHigh && tries < run.maxTries) {
                if (cancelRequested.load(std::memory_order_relaxed)) {
                    patch->forgetBest(); // the destination is left unapplied
                    // This leaves only the candidate loop. The flag stays set, so the destination
                    // loop stops at its own check before another patch is started.
                    break;
                }
                continue;
            }
            ++applied;
            // No placement is passed: the patch writes the best one it kept, which after a
            // time-out need not be the last one tried.
            patch->apply(filled.data(), run.outputMask);
            if (tooHigh)
                ++timedOut;
            break;
        }
    }
    // Also drops the kept placement after a normal end, so that none made for this borrowed source
    // outlasts the pass.
    patch->forgetBest();

    MessageHandler::post(QStringLiteral("Texture synthesis finished."), MessageLevel::Success);
    MessageHandler::post(QString::asprintf("%i patches out of %i timed out", timedOut, applied), MessageLevel::Info);
    // The first test avoids dividing by zero when a cancel came before any patch. Exactly half,
    // such as 50 of 100, does not warn.
    if (applied > 0 && float(timedOut) / float(applied) > 0.5f)
        MessageHandler::post(
            QStringLiteral("More than half of the patches timed out. Try using higher error or more patch tries!"),
            MessageLevel::Warning);
    return true;
}

} // namespace Weftor
