// How the direction and scale maps guide one output position.
#include "GuidanceMaps.h"

#include "Image.h"

namespace Weftor {

// Turns an output position into a direction and a magnification by reading each map at the
// proportional pixel. A missing map leaves the upright, natural-size defaults in place.
GuidanceMaps::GuidanceMaps(
    const Image* directionMap, const Image* scaleMap, uint32_t outputWidth, uint32_t outputHeight)
    : direction(directionMap)
    , scale(scaleMap)
    , width(outputWidth)
    , height(outputHeight)
{
}

int GuidanceMaps::mapCoordinate(int c, uint32_t outputSize, uint32_t mapSize)
{
    if (outputSize <= 1)
        return 0;
    // The result is truncated, not rounded: for output size 101 and map size 11, position 55 gives
    // 5.5 and reads pixel 5.
    return int((float(c) / float(outputSize - 1)) * float(mapSize - 1));
}

float GuidanceMaps::magnification(float v)
{
    // Both branches meet at 1 for v = 1; 0.5 gives 2 and 2 gives 0.9. Values above 11 turn
    // negative, which GuidedResampling::binAt replaces by 1.
    return v >= 1.f ? 1.f - (v - 1.f) * 0.1f : (1.f - v) * 2.f + 1.f;
}

GuidanceMaps::Guide GuidanceMaps::at(int x, int y) const
{
    Guide g;
    if (direction) {
        const Pixel d = direction->pixelAt(
            mapCoordinate(x, width, direction->width), mapCoordinate(y, height, direction->height));
        if (d[0] != 0.f || d[1] != 0.f) {
            g.ux = d[0];
            g.uy = d[1];
        }
    }
    if (scale)
        g.s = magnification(
            scale->pixelAt(mapCoordinate(x, width, scale->width), mapCoordinate(y, height, scale->height))[0]);
    return g;
}

} // namespace Weftor
