// How the direction and scale maps guide one output position: shared by every synthesizer kind.
#pragma once

#include <cstdint>

class Image;

namespace Weftor {

// The maps keep their own size and are read in proportion to the output: the first output pixel
// reads the first map pixel and the last output pixel the last map pixel. A direction of (0, 0)
// means "none" (upright). A scale map value v (1 is natural size) becomes the magnification of
// the source lookup: below 1 it magnifies (v = 0 reads three times as far), above 1 it shrinks
// slowly (a tenth per unit).
//
// Either map may be null. Threading: const, safe from any thread while the maps live.
class GuidanceMaps {
public:
    struct Guide {
        float ux = 0.f, uy = 1.f; // direction, not normalised; (0, 1) is upright
        float s = 1.f; // magnification from the scale map
    };

    GuidanceMaps(const Image* directionMap, const Image* scaleMap, uint32_t outputWidth, uint32_t outputHeight);

    bool guided() const { return direction || scale; }
    // The guide of the full-resolution output position (x, y).
    Guide at(int x, int y) const;

    // Map pixel for the output position c (a one-pixel output reads the first map pixel).
    static int mapCoordinate(int c, uint32_t outputSize, uint32_t mapSize);
    // The magnification a scale map value stands for.
    static float magnification(float v);

private:
    const Image* direction;
    const Image* scale;
    uint32_t width, height;
};

} // namespace Weftor
