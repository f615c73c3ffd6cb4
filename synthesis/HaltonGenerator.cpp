// The incremental radical-inverse update and the process-wide base-13 instance.
#include "HaltonGenerator.h"

namespace Weftor {

HaltonGenerator::HaltonGenerator(int base)
    // A base below 2 has no radical inverse; 2 keeps the generator usable instead of stuck.
    : inverseBase_(1.0 / double(base < 2 ? 2 : base))
{
}

double HaltonGenerator::next()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Adding 1/base to the value is the increment of the lowest digit; when that digit would
    // carry, find the digit position that absorbs the carry and clear the digits below it.
    const double r = 1.0 - value_ - 1e-10;
    if (inverseBase_ < r) {
        value_ += inverseBase_;
    } else {
        double h = inverseBase_;
        double hh;
        do {
            hh = h;
            h *= inverseBase_;
        } while (h >= r);
        value_ += hh + h - 1.0;
    }
    return value_;
}

HaltonGenerator& HaltonGenerator::shared()
{
    static HaltonGenerator instance(13);
    return instance;
}

} // namespace Weftor
