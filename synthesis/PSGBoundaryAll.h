// Source corners drawn uniformly so that the unrotated window lies inside the source.
#pragma once

#include "PixelSourceGenerator.h"

namespace Weftor {

// x in 0 .. width - W and y in 0 .. height - W, both inclusive, from two draws of
// SynthesisRandom. A source smaller than the window gives corners at or before 0; sampling
// wraps, so such corners are still valid.
class PSGBoundaryAll : public PixelSourceGenerator {
public:
    void next(int& x, int& y) override;

    // The corner that the draws r1, r2 (each 0..32767) give.
    void cornerFromDraws(int r1, int r2, int& x, int& y) const;
};

} // namespace Weftor
