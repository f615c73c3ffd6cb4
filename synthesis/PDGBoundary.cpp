// The seam-crossing destinations of the tileable pre-pass.
#include "PDGBoundary.h"

namespace Weftor {

void PDGBoundary::reset()
{
    x = -half;
    y = -half;
}

bool PDGBoundary::next(int& outX, int& outY)
{
    if (exhausted())
        return false;
    outX = x;
    outY = y;
    if (y != -half)
        x = width + 1;
    else
        x += P;
    if (x > width) {
        y += P;
        x = -half;
    }
    return true;
}

} // namespace Weftor
