// Output size and window geometry shared by every destination generator.
#include "PixelDestGenerator.h"

namespace Weftor {

void PixelDestGenerator::reset()
{
}

void PixelDestGenerator::init(const Image* out0, int p, int b)
{
    width = out0 ? int(out0->width) : 0;
    height = out0 ? int(out0->height) : 0;
    P = p;
    B = b;
    W = P + 2 * B;
    half = W / 2;
    reset();
}

} // namespace Weftor
