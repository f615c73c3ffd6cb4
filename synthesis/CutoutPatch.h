// The patch of "Patch Based Cutout": cuts along a minimum-error seam on each side, feathered.
#pragma once

#include "Patch.h"

namespace Weftor {

class CutoutPatch : public Patch {
public:
    int feather = 0;
    Image* errorImage = nullptr; // owned, Grey W x W: per-pixel errors of the try in progress
    Image* bestErrorImage = nullptr; // owned, Grey W x W: those of the best placement so far

    ~CutoutPatch() override;

    // Also renews both error images as zero-filled W x W. They are not cleared between tries:
    // an entry a try does not write keeps what an earlier try wrote.
    void init(LayeredImage* output, int P, int B) override;
    void apply(uint8_t* filled, const Image* outputMask) override;
    void recordPixelError(int j, int i, float value) override;
    void keepBest() override;

    // The cut mask of the current best error image: 1 keeps the new patch, 0 keeps the old
    // output, values between blend. W x W, row-major. Exposed for tests.
    std::vector<float> cutMask();

protected:
    float* pixelErrorBuffer() override;
};

} // namespace Weftor
