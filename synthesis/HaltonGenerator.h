// Incremental Halton (radical-inverse) sequence: evenly spread values in [0, 1).
#pragma once

#include <mutex>

namespace Weftor {

// Each call to next() returns the following value of the radical-inverse sequence of the
// base: for base 13 that is 1/13, 2/13, ..., 12/13, 1/169, 14/169, ... Every prefix of the
// sequence is spread evenly over [0, 1), which is why masked sources are drawn from it (and
// the map overlays place their glyph points with instances of bases 5 and 3).
//
// Threading: next() is serialised by a lock, so one generator may be shared between threads;
// each value is handed out once. shared() is the one process-wide base-13 instance that every
// masked source generator draws from; it is never reset, so the sequence continues across
// passes and surfaces.
class HaltonGenerator {
public:
    explicit HaltonGenerator(int base);
    HaltonGenerator(const HaltonGenerator&) = delete;
    HaltonGenerator& operator=(const HaltonGenerator&) = delete;

    double next();

    // The process-wide base-13 generator of masked source positions.
    static HaltonGenerator& shared();

private:
    std::mutex mutex_;
    double value_ = 0.0;
    double inverseBase_;
};

} // namespace Weftor
