// Layer-wise pixel arithmetic.
#include "LayeredPixel.h"

// Applies Pixel's operations index by index over the layers that all operands share, so surplus
// layers in a longer operand are ignored or left unchanged.
void LayeredPixel::set(const LayeredPixel& src)
{
    const size_t n = std::min(pixels.size(), src.pixels.size());
    for (size_t i = 0; i < n; ++i)
        pixels[i].set(src.pixels[i]);
}

void LayeredPixel::lerp(const LayeredPixel& a, const LayeredPixel& b, float t, LayeredPixel& out)
{
    const size_t n = std::min({ a.pixels.size(), b.pixels.size(), out.pixels.size() });
    for (size_t i = 0; i < n; ++i)
        Pixel::lerp(a.pixels[i], b.pixels[i], t, out.pixels[i]);
}

float LayeredPixel::layerDistance(const LayeredPixel& a, const LayeredPixel& b, bool firstOnly)
{
    const size_t n = std::min(a.pixels.size(), b.pixels.size());
    if (n == 0)
        return 0.f;
    // Index 0 exists here because the empty case has already returned.
    if (firstOnly)
        return Pixel::distance(a.pixels[0], b.pixels[0]);
    float sum = 0.f;
    for (size_t i = 0; i < n; ++i)
        sum += Pixel::distance(a.pixels[i], b.pixels[i]);
    // Layers count unweighted: distances 0.25 and 0.5 give 0.75.
    return sum;
}
