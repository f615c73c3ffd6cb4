// Per-format interpolation and distance of single pixels.
#include "Pixel.h"

#include "PixelKernels.h"

// Turns the run-time format of a into a compile-time kernel; b and out need at least as many
// channels, since their formats are not checked.
void Pixel::lerp(const Pixel& a, const Pixel& b, float t, Pixel& out)
{
    PixelKernels::dispatchFormat(a.format, [&](auto tag) {
        constexpr PixelFormat F = decltype(tag)::value;
        PixelKernels::lerp<F>(a.channels, b.channels, t, out.channels);
    });
}

float Pixel::distance(const Pixel& a, const Pixel& b)
{
    // Remains 0 when dispatchFormat calls nothing.
    float d = 0.f;
    PixelKernels::dispatchFormat(a.format, [&](auto tag) {
        constexpr PixelFormat F = decltype(tag)::value;
        d = PixelKernels::distance<F>(a.channels, b.channels);
    });
    return d;
}
