// Destination corners across the wrap-around seams of an already filled output.
#pragma once

#include "PixelDestGenerator.h"

namespace Weftor {

// The whole first grid row (centres on y = 0, straddling the bottom and top edges), then only
// the first window of every further row (centres on x = 0, straddling the left and right
// edges). Used with startFilled 1 to make an existing image tile without visible seams.
class PDGBoundary : public PixelDestGenerator {
public:
    bool next(int& x, int& y) override;
    void reset() override;
};

} // namespace Weftor
