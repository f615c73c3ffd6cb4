// Tileable gradient noise and fractal sums over the unit square, so that textures made from it
// repeat without seams.
#pragma once

#include <cstdint>

namespace AssetGen {

class PeriodicNoise {
public:
    explicit PeriodicNoise(uint32_t noiseSeed)
        : seed(noiseSeed)
    {
    }

    // Gradient noise at (x, y) of the unit tile with `period` lattice cells per side;
    // the result lies roughly in -1..1 and repeats when x or y moves by 1.
    double noise(double x, double y, int period) const;

    // Fractal sum of `octaves` noise layers, starting at `period` cells and doubling; the
    // amplitude falls by `gain` per octave. Normalised to roughly -1..1.
    double fbm(double x, double y, int period, int octaves, double gain = 0.5) const;

    // 1 - |noise| summed like fbm: sharp ridges, used for veins and cracks. Roughly 0..1.
    double ridged(double x, double y, int period, int octaves, double gain = 0.5) const;

private:
    double gradientDot(int ix, int iy, int period, double dx, double dy, uint32_t octaveSeed) const;
    uint32_t seed;
};

} // namespace AssetGen
