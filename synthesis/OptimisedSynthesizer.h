// "Patch Based Optimised": multiresolution texture optimisation with PatchMatch nearest-neighbour
// fields, a kind of its own beside the blended and cut-out ones.
#pragma once

#include "ImageSynthesizer.h"

namespace Weftor {

// Instead of placing patches one after another, the whole output is improved at once, coarse to
// fine over an image pyramid: every output pixel's neighbourhood is matched to its most similar
// source neighbourhood (PatchMatch: propagation and random search, seeded from the level above),
// and every output pixel is then rebuilt as the weighted average of the source pixels that the
// matched neighbourhoods covering it put there. The weights are shared by all layers, so the
// layers stay registered; normal layers are renormalised after the averaging. An occurrence
// term makes over-used source regions more expensive, so structured textures neither wash out
// nor repeat a few source regions.
//
// Guidance as the patch kinds: the direction map turns and the scale map scales each output
// pixel's source lookup (normals are rotated back); a masked source (PSGMasked) limits where
// matches come from; the output mask limits which output pixels change (the others keep their
// values and act as the border the rest is fitted to); the output wraps around. With startFilled
// 1 the pass starts from what the output holds; with the boundary destination generator
// (PDGBoundary) only the bands across the wrap-around seams change, which makes the output tile.
//
// Deterministic for a fixed seed (SynthesisRandom) and independent of the number of workers:
// the random draws are derived from the pass seed and the pixel, and the work is split into a
// fixed number of tasks.
class OptimisedSynthesizer : public ImageSynthesizer {
public:
    class OptimisedSynthesizerParams : public ImageSynthesizerParams {
    public:
        static constexpr const char* kName = "Patch Based Optimised";
        static constexpr ParamRange kPatchSizeRange { "PatchSize", 3, 32, 7 };
        static constexpr ParamRange kLevelsRange { "Levels", 0, 12, 0 };
        static constexpr ParamRange kIterationsRange { "Iterations", 1, 100, 32 };
        static constexpr ParamRange kUniformityRange { "Uniformity", 0, 10, 0.07 };

        int PatchSize = int(kPatchSizeRange.defaultValue); // edge of the matched neighbourhood, pixels
        // pyramid levels; 0 chooses them from the source size
        int Levels = int(kLevelsRange.defaultValue);
        // rounds per coarse level; the second finest gets 1/8, the finest 1/16
        int Iterations = int(kIterationsRange.defaultValue);
        // weight of the occurrence term, in units of the source contrast
        float Uniformity = float(kUniformityRange.defaultValue);

        QString getName() const override;
        // Base fields always; the kind's own fields only into another optimised record.
        OptimisedSynthesizerParams* copyTo(ImageSynthesizerParams* other) const override;
        // The base children followed by PatchSize, Levels, Iterations, Uniformity.
        void writeParams(tinyxml2::XMLElement* element) const override;
        void readParams(const tinyxml2::XMLElement* element) override;
        // The base fields, then PatchSize, Levels, Iterations, Uniformity.
        std::vector<RangedField> rangedFields() override;
    };

    // The limits a pass checks, those of the record.
    static constexpr int kMinPatchSize = int(OptimisedSynthesizerParams::kPatchSizeRange.minimum);
    static constexpr int kMaxPatchSize = int(OptimisedSynthesizerParams::kPatchSizeRange.maximum);
    static constexpr int kMaxLevels = int(OptimisedSynthesizerParams::kLevelsRange.maximum);
    static constexpr int kMaxIterations = int(OptimisedSynthesizerParams::kIterationsRange.maximum);

    // Runs every parallel step on the calling thread instead of the worker pool. Only tests set
    // it, to show that the result does not depend on the number of workers.
    bool singleThreaded = false;

    OptimisedSynthesizer();

    OptimisedSynthesizer* clone() const override;
    // There is no patch loop: the pass is the optimisation below.
    Patch* preparePatch() override;
    bool synthesize(PixelSourceGenerator& sourceGenerator, PixelDestGenerator& destinationGenerator,
        ProgressCallback progress, int startFilled) override;

    OptimisedSynthesizerParams* optimisedParams() const { return dynamic_cast<OptimisedSynthesizerParams*>(params); }
};

} // namespace Weftor
