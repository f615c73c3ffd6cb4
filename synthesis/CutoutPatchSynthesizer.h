// "Patch Based Cutout": the synthesis loop with patches cut along minimum-error seams.
#pragma once

#include "CutoutPatch.h"
#include "ImageSynthesizer.h"

namespace Weftor {

class CutoutPatchSynthesizer : public ImageSynthesizer {
public:
    // The patch parameters plus Feather, the width in pixels over which the cut is softened.
    // Defaults as the blended kind, Feather 4.
    class CutoutPatchSynthesizerParams : public PatchSynthesizerParams {
    public:
        static constexpr const char* kName = "Patch Based Cutout";
        static constexpr ParamRange kFeatherRange { "Feather", 0, 99, 4 };

        int Feather = int(kFeatherRange.defaultValue);

        QString getName() const override;
        // Base fields always; the patch fields and Feather only into another cut-out record.
        CutoutPatchSynthesizerParams* copyTo(ImageSynthesizerParams* other) const override;
        // The patch children followed by Feather.
        void writeParams(tinyxml2::XMLElement* element) const override;
        void readParams(const tinyxml2::XMLElement* element) override;
        // The patch fields, then Feather.
        std::vector<RangedField> rangedFields() override;
    };

    CutoutPatch patch;

    CutoutPatchSynthesizer();

    CutoutPatchSynthesizer* clone() const override;
    Patch* preparePatch() override;

    CutoutPatchSynthesizerParams* cutoutParams() const { return dynamic_cast<CutoutPatchSynthesizerParams*>(params); }
};

} // namespace Weftor
