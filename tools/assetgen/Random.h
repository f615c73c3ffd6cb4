// Deterministic random numbers for the data generators: a PCG32 stream whose output is the
// same on every platform and standard library (std:: distributions are not).
#pragma once

#include <cstdint>

namespace AssetGen {

class Random {
public:
    explicit Random(uint64_t seed, uint64_t stream = 1)
        : state(0)
        , increment((stream << 1u) | 1u)
    {
        next();
        state += seed;
        next();
    }

    uint32_t next()
    {
        const uint64_t old = state;
        state = old * 6364136223846793005ULL + increment;
        const uint32_t xorshifted = uint32_t(((old >> 18u) ^ old) >> 27u);
        const uint32_t rot = uint32_t(old >> 59u);
        return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    }

    // Uniform in [0, 1).
    double uniform() { return next() * (1.0 / 4294967296.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int range(int lo, int hiInclusive) { return lo + int(next() % uint32_t(hiInclusive - lo + 1)); }

private:
    uint64_t state;
    uint64_t increment;
};

// Stateless hash of integer coordinates to [0, 1), for lattice noise and per-cell values.
inline double hashToUnit(int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h * (1.0 / 4294967296.0);
}

} // namespace AssetGen
