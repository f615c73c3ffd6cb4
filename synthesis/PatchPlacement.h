// One candidate placement of a source patch: where it comes from, rotated and scaled how.
#pragma once

#include "LayeredImage.h"
#include "LayeredPixel.h"

namespace Weftor {

// The window pixel (j, i) of a placement samples the source at
//     X = (uy * gx - ux * gy) * s + cx,  Y = (ux * gx + uy * gy) * s + cy,
// with (gx, gy) = (sx + j - cx, sy + i - cy), bilinearly and with wrap-around; Normal layers
// have their X and Y rotated back by the direction. (ux, uy) = (0, 1), s = 1 is a plain copy.
// The direction is not normalised, so a shorter vector also magnifies.
class PatchPlacement {
public:
    const LayeredImage* source = nullptr; // not owned
    LayeredPixel scratch; // sampling target, one value Pixel per source layer
    int sx = 0, sy = 0;
    int cx = 0, cy = 0;
    float ux = 0.f, uy = 1.f;
    float s = 1.f;

    PatchPlacement(const LayeredImage* source, int sx, int sy, int cx, int cy, float ux, float uy, float s);
    virtual ~PatchPlacement() = default;

    // An independent copy with its own scratch.
    PatchPlacement* clone() const { return new PatchPlacement(*this); }

    // Source coordinates of window pixel (j, i).
    void sourceCoordinates(int j, int i, float& X, float& Y) const
    {
        const float gx = static_cast<float>((sx + j) - cx);
        const float gy = static_cast<float>((sy + i) - cy);
        X = (uy * gx - ux * gy) * s + static_cast<float>(cx);
        Y = (ux * gx + uy * gy) * s + static_cast<float>(cy);
    }

    // The sampled values of window pixel (j, i), held in scratch until the next call.
    const LayeredPixel& sourcePixel(int j, int i);

    // Bilinear sample of one source layer (of format F) at source coordinates (X, Y), with
    // Normal vectors turned back by the direction: what sourcePixel does for that layer, for
    // loops that choose the format once per layer.
    template <PixelFormat F> void sampleLayer(const Image& layer, float X, float Y, float* v) const
    {
        PixelKernels::sampleBilinear<F>(layer.data, layer.width, layer.height, X, Y, v);
        if constexpr (F == PixelFormat::Normal)
            rotateNormal(v);
    }

    // Rotates a sampled Normal vector back by the direction (Z unchanged, not re-normalised).
    void rotateNormal(float* v) const
    {
        const float x = v[0], y = v[1];
        v[0] = x * uy + y * ux;
        v[1] = y * uy - x * ux;
    }
};

} // namespace Weftor
