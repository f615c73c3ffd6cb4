// One Pixel per layer of a LayeredImage, in layer order.
#pragma once

#include "Pixel.h"

#include <vector>

class LayeredPixel {
public:
    std::vector<Pixel> pixels;

    LayeredPixel() = default;
    explicit LayeredPixel(std::vector<Pixel> p)
        : pixels(std::move(p))
    {
    }

    int size() const { return static_cast<int>(pixels.size()); }
    Pixel& operator[](int i) { return pixels[size_t(i)]; }
    const Pixel& operator[](int i) const { return pixels[size_t(i)]; }

    // Copies channel values layer by layer (views write through to their Images).
    void set(const LayeredPixel& src);

    // lerp layer by layer; out may alias a or b.
    static void lerp(const LayeredPixel& a, const LayeredPixel& b, float t, LayeredPixel& out);
    // pixelDistance of layer 0 (firstOnly) or the float sum over all layers.
    static float layerDistance(const LayeredPixel& a, const LayeredPixel& b, bool firstOnly);
};

inline float layerDistance(const LayeredPixel& a, const LayeredPixel& b, bool firstOnly)
{
    return LayeredPixel::layerDistance(a, b, firstOnly);
}
