// The boundary fitting of the synthesis parameter panels.
#include "PatchBoundaryFitting.h"

#include <algorithm>
#include <cstdint>

namespace Weftor {

int fitPatchBoundary(int patchSize, int boundary, int inputWidth, int inputHeight)
{
    // 64-bit: P + 2b and the differences must not overflow for extreme inputs.
    const int64_t P = patchSize;
    int64_t b = boundary;
    if (b > P / 2)
        b = P / 2;
    if (int64_t(inputWidth) < P + 2 * b)
        b = (int64_t(inputWidth) - P) / 2;
    if (int64_t(inputHeight) < P + 2 * b)
        b = (int64_t(inputHeight) - P) / 2;
    return int(std::max<int64_t>(b, 0));
}

} // namespace Weftor
