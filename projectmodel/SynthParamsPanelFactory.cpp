// Makes the parameter panel that matches a surface's synthesis method.
#include "SynthParamsPanelFactory.h"

#include "OptimisedSynthParamsPanel.h"
#include "PatchBasedBlendedSynthParamsPanel.h"
#include "PatchBasedCutoutSynthParamsPanel.h"
#include "SurfaceData.h"
#include "SurfaceModelItem.h"

#include <climits>

namespace SynthParamsPanelFactory {

QWidget* create(Weftor::ImageSynthesizer::ImageSynthesizerParams* params, SurfaceModelItem* item, QWidget* parent)
{
    if (!params)
        return nullptr;
    // Standard and masked surfaces answer with their smallest layer texture, mixed ones with
    // their mask texture.
    auto inputSize = [item](int& width, int& height) {
        width = INT_MAX;
        height = INT_MAX;
        if (item && item->surface)
            item->surface->getResolution(width, height);
    };
    if (auto* blended = dynamic_cast<Weftor::BasicPatchSynthesizer::BasicPatchSynthesizerParams*>(params))
        return new PatchBasedBlendedSynthParamsPanel(blended, inputSize, parent);
    if (auto* cutout = dynamic_cast<Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams*>(params))
        return new PatchBasedCutoutSynthParamsPanel(cutout, inputSize, parent);
    if (auto* optimised = dynamic_cast<Weftor::OptimisedSynthesizer::OptimisedSynthesizerParams*>(params))
        return new OptimisedSynthParamsPanel(optimised, parent);
    return nullptr;
}

} // namespace SynthParamsPanelFactory
