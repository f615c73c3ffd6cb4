// Tileable gradient noise: lattice gradients are hashed from coordinates taken modulo the period.
#include "PeriodicNoise.h"

#include "AssetMath.h"
#include "Random.h"

#include <cmath>

namespace AssetGen {

namespace {
// Builds noise from pseudo-random unit gradients at lattice corners, blending the four corners
// around a point. Corner indices are wrapped before hashing, so opposite tile edges share
// gradients: with period 8, index -1 becomes 7 and 8 becomes 0. The fractal sums stay tileable
// because they double an integer period for each octave.
int wrapIndex(int i, int period)
{
    const int m = i % period;
    return m < 0 ? m + period : m;
}
double fade(double t)
{
    // Slope and curvature are zero at t = 0 and t = 1, which hides the cell borders.
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}
} // namespace

double PeriodicNoise::gradientDot(int ix, int iy, int period, double dx, double dy, uint32_t octaveSeed) const
{
    const double angle = hashToUnit(wrapIndex(ix, period), wrapIndex(iy, period), octaveSeed) * 2.0 * kPi;
    return std::cos(angle) * dx + std::sin(angle) * dy;
}

double PeriodicNoise::noise(double x, double y, int period) const
{
    const double px = x * period, py = y * period;
    const double fx = std::floor(px), fy = std::floor(py);
    const int ix = int(fx), iy = int(fy);
    const double dx = px - fx, dy = py - fy;
    // Mixing in the period gives each octave its own gradients.
    const uint32_t s = seed * 7919u + uint32_t(period);
    const double n00 = gradientDot(ix, iy, period, dx, dy, s);
    const double n10 = gradientDot(ix + 1, iy, period, dx - 1.0, dy, s);
    const double n01 = gradientDot(ix, iy + 1, period, dx, dy - 1.0, s);
    const double n11 = gradientDot(ix + 1, iy + 1, period, dx - 1.0, dy - 1.0, s);
    const double u = fade(dx), v = fade(dy);
    // Gradient noise peaks near +-0.7; scale it to fill -1..1.
    return 1.41 * lerp(lerp(n00, n10, u), lerp(n01, n11, u), v);
}

double PeriodicNoise::fbm(double x, double y, int period, int octaves, double gain) const
{
    double sum = 0.0, amplitude = 1.0, norm = 0.0;
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * noise(x, y, period << o);
        norm += amplitude;
        amplitude *= gain;
    }
    // Dividing by the summed amplitudes keeps the range independent of the octave count; three
    // octaves at gain 0.5 divide by 1.75. At least one octave is needed, otherwise this is 0 / 0.
    return sum / norm;
}

double PeriodicNoise::ridged(double x, double y, int period, int octaves, double gain) const
{
    double sum = 0.0, amplitude = 1.0, norm = 0.0;
    for (int o = 0; o < octaves; ++o) {
        // Peaks where the noise crosses zero, so the ridges follow its zero lines.
        sum += amplitude * (1.0 - std::fabs(noise(x, y, period << o)));
        norm += amplitude;
        amplitude *= gain;
    }
    return sum / norm;
}

} // namespace AssetGen
