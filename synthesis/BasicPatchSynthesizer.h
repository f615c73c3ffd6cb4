// "Patch Based Blended": the synthesis loop with patches whose border band is cross-faded.
#pragma once

#include "BlendedPatch.h"
#include "ImageSynthesizer.h"

namespace Weftor {

class BasicPatchSynthesizer : public ImageSynthesizer {
public:
    // No fields beyond the patch parameters. Defaults: 1024 x 1024, all layers, P 100, B 20,
    // threshold 0.1, 20 tries.
    class BasicPatchSynthesizerParams : public PatchSynthesizerParams {
    public:
        static constexpr const char* kName = "Patch Based Blended";

        QString getName() const override;
        // Base fields always; the patch fields only into another blended record.
        BasicPatchSynthesizerParams* copyTo(ImageSynthesizerParams* other) const override;
    };

    BlendedPatch patch;

    BasicPatchSynthesizer();

    BasicPatchSynthesizer* clone() const override;
    Patch* preparePatch() override;

    // params as this kind's record (null only if someone replaced it with another kind).
    BasicPatchSynthesizerParams* blendedParams() const { return dynamic_cast<BasicPatchSynthesizerParams*>(params); }
};

} // namespace Weftor
