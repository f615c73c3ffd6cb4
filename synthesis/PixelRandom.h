// The optimiser's random draws: a small generator per pixel and step, derived from the pass seed
// only, so that a result never depends on which worker ran which pixel.
#pragma once

#include <cstdint>

namespace Weftor {

inline uint64_t mix64(uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct PixelRandom {
    uint64_t state;
    PixelRandom(uint64_t seed, uint64_t a, uint64_t b)
        : state(mix64(seed ^ mix64(a * 0x100000001B3ull + b)))
    {
    }
    uint32_t next()
    {
        state = mix64(state);
        return uint32_t(state >> 32);
    }
    // Uniform in -r .. r.
    int symmetric(int r) { return int(next() % uint32_t(2 * r + 1)) - r; }
};

} // namespace Weftor
