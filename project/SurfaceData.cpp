// Surface records: resolution, layers and the switching of the synthesis method.
#include "SurfaceData.h"

#include "PatchBoundaryFitting.h"

#include "BasicPatchSynthesizer.h"
#include "CutoutPatchSynthesizer.h"
#include "OptimisedSynthesizer.h"
#include "SurfaceGenerator.h"
#include "TextureData.h"

#include <algorithm>
#include <cstdint>

namespace ProjectData {

// Keeps a surface's layers together with one live synthesizer and a store of parameter records,
// one for each of the three methods. The method names below tie these together: they select the
// class to create, and they are compared with getName() to find the matching record. Switching
// methods passes the settings through the store and hands the output image over, so neither is
// lost with the old synthesizer. The constructor fills the store, and the destructor stops the
// generator before freeing what a run may use.
const QString SurfaceData::kBlendedName = QStringLiteral("Patch Based Blended");
const QString SurfaceData::kCutoutName = QStringLiteral("Patch Based Cutout");
const QString SurfaceData::kOptimisedName = QStringLiteral("Patch Based Optimised");

namespace {

// A parameter record of the synthesizer's own class holding its current values.
SurfaceData::Params* copyOfParams(const SurfaceData::Synthesizer& synthesizer)
{
    // The record needs the synthesizer's own concrete class before copyTo fills it. A name that is
    // neither blended nor optimised gets the cutout class.
    SurfaceData::Params* record = nullptr;
    if (synthesizer.params->getName() == SurfaceData::kBlendedName)
        record = new Weftor::BasicPatchSynthesizer::BasicPatchSynthesizerParams();
    else if (synthesizer.params->getName() == SurfaceData::kOptimisedName)
        record = new Weftor::OptimisedSynthesizer::OptimisedSynthesizerParams();
    else
        record = new Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams();
    synthesizer.params->copyTo(record);
    return record;
}

} // namespace

SurfaceData::SurfaceData(const QString& n, Project* p)
    : name(n)
    , synthesizer(new Weftor::CutoutPatchSynthesizer())
    , generator(nullptr)
    , project(p)
{
    // The store gets copies because two of the three source synthesizers are locals that end with
    // this constructor.
    generator = new SurfaceGenerator(this);
    Weftor::BasicPatchSynthesizer blended;
    paramStore.push_back(copyOfParams(blended));
    paramStore.push_back(copyOfParams(*synthesizer));
    Weftor::OptimisedSynthesizer optimised;
    paramStore.push_back(copyOfParams(optimised));
}

SurfaceData::~SurfaceData()
{
    // The generator goes first: its destructor waits for a run that may still use the
    // synthesizer.
    delete generator;
    delete synthesizer;
    for (Params* record : paramStore)
        delete record;
}

// Width and height are minimised separately, so the result may match no single layer: 512 x 2048
// and 1024 x 256 give 512 x 256.
void SurfaceData::getResolution(int& width, int& height) const
{
    width = INT32_MAX;
    height = INT32_MAX;
    for (const SurfaceLayer& layer : layers) {
        if (!layer.texture || !layer.texture->image)
            continue;
        width = std::min<int64_t>(width, layer.texture->image->width);
        height = std::min<int64_t>(height, layer.texture->image->height);
    }
}

void SurfaceData::fitPatchWindowsToInputs()
{
    int width = 0, height = 0;
    getResolution(width, height);
    if (width == fittedInputWidth && height == fittedInputHeight)
        return;
    fittedInputWidth = width;
    fittedInputHeight = height;
    // This copies the pointers, not the records. The live parameters join the temporary list only;
    // in paramStore itself the destructor would delete them as a stored record.
    std::vector<Params*> records = paramStore;
    if (synthesizer && synthesizer->params)
        records.push_back(synthesizer->params);
    for (Params* record : records)
        if (auto* patch = dynamic_cast<Weftor::ImageSynthesizer::PatchSynthesizerParams*>(record))
            patch->PatchBoundary = Weftor::fitPatchBoundary(patch->PatchSize, patch->PatchBoundary, width, height);
}

QString SurfaceData::synthesizerMode() const
{
    return synthesizer && synthesizer->params ? synthesizer->params->getName() : QString();
}

SurfaceData::Synthesizer* SurfaceData::createSynthesizer(const QString& name)
{
    if (name == kBlendedName)
        return new Weftor::BasicPatchSynthesizer();
    if (name == kCutoutName)
        return new Weftor::CutoutPatchSynthesizer();
    if (name == kOptimisedName)
        return new Weftor::OptimisedSynthesizer();
    return nullptr;
}

bool SurfaceData::setSynthesizerMode(const QString& newName)
{
    const QString current = synthesizerMode();
    if (newName == current) {
        for (Params* record : paramStore)
            if (record->getName() == newName)
                synthesizer->params->copyTo(record);
        return true;
    }
    // Both refusals come before anything is modified, so a false return leaves the synthesizer,
    // its output and the store as they were.
    if (newName != kBlendedName && newName != kCutoutName && newName != kOptimisedName)
        return false;
    if (generator && generator->isRunning())
        return false;

    for (Params* record : paramStore)
        synthesizer->params->copyTo(record);
    // The generated result belongs to the surface, not to the method that made it: it moves to
    // the new synthesizer, so the views and the Save buttons keep the very image they hold.
    LayeredImage* output = synthesizer->output;
    const bool ownsOutput = synthesizer->ownsOutput;
    // The old synthesizer must let go of the output before it is deleted, or its destructor could
    // free the image about to be handed on.
    synthesizer->output = nullptr;
    synthesizer->ownsOutput = false;
    delete synthesizer;
    // The name was checked above, so this cannot return null.
    synthesizer = createSynthesizer(newName);
    synthesizer->output = output;
    synthesizer->ownsOutput = ownsOutput;
    for (Params* record : paramStore)
        if (record->getName() == newName)
            record->copyTo(synthesizer->params);
    return true;
}

// The reference points into the vector, so a later addLayer or removeLayer can invalidate it.
SurfaceLayer& SurfaceData::addLayer()
{
    layers.emplace_back();
    return layers.back();
}

void SurfaceData::removeLayer(int index)
{
    if (index < 0 || index >= static_cast<int>(layers.size()))
        return;
    layers.erase(layers.begin() + index);
}

} // namespace ProjectData
