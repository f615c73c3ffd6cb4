// A small linear congruential generator behind a lock; only its range and seeding matter.
#include "SynthesisRandom.h"

#include <chrono>
#include <mutex>

namespace Weftor {

namespace {

std::mutex gMutex;
uint32_t gState = 1;
bool gFixed = false;
uint32_t gFixedSeed = 0;

} // namespace

int SynthesisRandom::next()
{
    std::lock_guard<std::mutex> lock(gMutex);
    // The classic ANSI C generator: 15 good bits from the upper half of a 32-bit LCG.
    gState = gState * 1103515245u + 12345u;
    return static_cast<int>((gState >> 16) & 0x7fffu);
}

void SynthesisRandom::seedForPass()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (gFixed) {
        gState = gFixedSeed;
        return;
    }
    const auto ns
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
    gState = static_cast<uint32_t>(ns);
}

void SynthesisRandom::setFixedSeed(uint32_t seed)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gFixed = true;
    gFixedSeed = seed;
    gState = seed;
}

void SynthesisRandom::clearFixedSeed()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gFixed = false;
}

} // namespace Weftor
