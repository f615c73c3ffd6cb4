// The process-wide pseudo-random generator of the synthesis engine (integers 0..32767).
#pragma once

#include <cstdint>

namespace Weftor {

// Every synthesis pass reseeds the generator from the monotonic clock (seedForPass), so two
// runs differ. Tests and `morvia-cli --seed` fix the sequence instead with setFixedSeed: from
// then on every pass starts from that seed, until clearFixedSeed. The generator is shared by
// the synthesis loop and the patches, possibly from several threads, so drawing is serialised
// by a lock.
class SynthesisRandom {
public:
    static constexpr int kMax = 32767;

    // Next integer in 0..32767.
    static int next();
    // Called at the start of every pass: clock seed, or the fixed seed when one is set.
    static void seedForPass();

    static void setFixedSeed(uint32_t seed);
    static void clearFixedSeed();
};

} // namespace Weftor
