// Sampling of a candidate placement, rotated and scaled by the maps.
#include "PatchPlacement.h"

namespace Weftor {

PatchPlacement::PatchPlacement(
    const LayeredImage* src, int sx_, int sy_, int cx_, int cy_, float ux_, float uy_, float s_)
    : source(src)
    , scratch(src ? src->makeValuePixel() : LayeredPixel())
    , sx(sx_)
    , sy(sy_)
    , cx(cx_)
    , cy(cy_)
    , ux(ux_)
    , uy(uy_)
    , s(s_)
{
}

const LayeredPixel& PatchPlacement::sourcePixel(int j, int i)
{
    float X, Y;
    sourceCoordinates(j, i, X, Y);
    source->sample(X, Y, 1, scratch);
    // Sampled normals still point as they do in the source; with (ux, uy) = (1, 0), a vector (1,
    // 0) becomes (0, -1).
    for (Pixel& p : scratch.pixels)
        if (p.format == PixelFormat::Normal)
            rotateNormal(p.channels);
    // The next call overwrites scratch, so threads must not share a placement here; sampleLayer()
    // writes to the caller's buffer.
    return scratch;
}

} // namespace Weftor
