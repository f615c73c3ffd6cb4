// The patch of "Patch Based Blended": copies the interior, cross-fades the boundary band.
#pragma once

#include "Patch.h"

namespace Weftor {

// The written interior spans window pixels B .. B + P inclusive (P + 1 pixels). Band pixels
// are written only where the output is already filled, with weight 1 - d for their depth d
// into the band; corners beyond the quarter circles (d > 1) are skipped.
class BlendedPatch : public Patch {
public:
    void apply(uint8_t* filled, const Image* outputMask) override;
};

} // namespace Weftor
