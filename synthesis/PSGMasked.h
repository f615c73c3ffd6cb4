// Source corners restricted to where the surface mask admits a whole patch neighbourhood.
#pragma once

#include "PixelSourceGenerator.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Weftor {

// prepare() turns the source's mask into the list of admissible corners: (x, y) is admissible
// when every mask pixel of the square (x - B, y - B) .. (x + P + B, y + P + B) is inside
// (mask channel above 0) and the square keeps clear of the source edges. It also writes the
// intermediate column result as "finalmask.png" into the working directory.
//
// next() picks a candidate with the process-wide base-13 Halton generator. Without a mask, or
// when no corner qualifies (maskOn false), it draws random corners over the whole source; the
// window may then cross the source edges, where sampling wraps.
class PSGMasked : public PixelSourceGenerator {
public:
    std::vector<std::pair<int32_t, int32_t>> candidates;
    bool maskOn = false;

    void next(int& x, int& y) override;
    void prepare(const LayeredImage* source) override;

    static constexpr const char* kMaskFileName = "finalmask.png";
};

} // namespace Weftor
