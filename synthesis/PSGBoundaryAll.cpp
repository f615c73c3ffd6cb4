// Uniform source corners inside the usable source.
#include "PSGBoundaryAll.h"

#include "SynthesisRandom.h"

namespace Weftor {

// Scales two draws to 0 .. 1 and truncates: with width - W = 100, a draw of 16384 gives 50, and
// only kMax gives 100.
void PSGBoundaryAll::next(int& x, int& y)
{
    const int r1 = SynthesisRandom::next();
    const int r2 = SynthesisRandom::next();
    cornerFromDraws(r1, r2, x, y);
}

void PSGBoundaryAll::cornerFromDraws(int r1, int r2, int& x, int& y) const
{
    x = int((double(r1) / double(SynthesisRandom::kMax)) * double(width - W));
    y = int(double(height - W) * (double(r2) / double(SynthesisRandom::kMax)));
}

} // namespace Weftor
