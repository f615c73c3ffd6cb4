// The full destination grid.
#include "PDG_GridAll.h"

namespace Weftor {

// Hands out the cursor and then steps it by P, so reset makes the same sequence start again.
void PDG_GridAll::reset()
{
    x = -half;
    y = -half;
}

bool PDG_GridAll::next(int& outX, int& outY)
{
    if (exhausted())
        return false;
    outX = x;
    outY = y;
    x += P;
    if (x > width) {
        y += P;
        x = -half;
    }
    return true;
}

} // namespace Weftor
