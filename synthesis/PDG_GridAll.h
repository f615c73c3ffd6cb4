// Destination corners on the whole output grid, row by row.
#pragma once

#include "PixelDestGenerator.h"

namespace Weftor {

// Corners x = -half + kP while x <= width, on the rows y = -half + kP while y <= height, each
// row from left to right: the patch centres fall on a grid of pitch P starting at (0, 0), and
// neighbouring windows overlap by 2B pixels.
class PDG_GridAll : public PixelDestGenerator {
public:
    bool next(int& x, int& y) override;
    void reset() override;
};

} // namespace Weftor
