// Where a local update of the optimised method works.
#include "LocalUpdateWindow.h"

#include "TextureOptimiser.h"

#include <algorithm>

namespace Weftor {

int LocalUpdateWindow::reachOf(int patchSize)
{
    const int half = patchSize / 2 + 1;
    // Matching of a turned or scaled neighbourhood reads its inverse taps (up to a few pixels
    // beyond the half-width at the magnifications the scale map gives), propagation three pixels
    // back, the sub-pixel refinement one more.
    return 2 * half + 6;
}

LocalUpdateWindow LocalUpdateWindow::around(const std::vector<uint8_t>& region, int W, int H, int levelCount, int reach)
{
    LocalUpdateWindow w;
    if (W < 1 || H < 1 || region.size() != size_t(W) * size_t(H))
        return w;
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = region.data() + size_t(y) * size_t(W);
        const uint8_t* first = std::find_if(row, row + W, [](uint8_t v) { return v != 0; });
        if (first == row + W)
            continue;
        const uint8_t* last = std::find_if(std::reverse_iterator<const uint8_t*>(row + W),
                                  std::reverse_iterator<const uint8_t*>(row), [](uint8_t v) { return v != 0; })
                                  .base()
            - 1;
        x0 = std::min(x0, int(first - row));
        x1 = std::max(x1, int(last - row));
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    if (x1 < 0)
        return w;
    w.empty = false;
    w.boundsX = x0;
    w.boundsY = y0;
    w.boundsWidth = x1 - x0 + 1;
    w.boundsHeight = y1 - y0 + 1;
    // A region pixel lies in one coarse pixel per level, which may reach `reach` coarse pixels
    // (plus the one it lies in) on each side; the coarsest level reaches farthest.
    const int coarse = 1 << std::max(0, levelCount - 1);
    const int margin = (reach + 1) * coarse;
    auto axis = [margin](int lo, int hi, int size, int align, int& start, int& length) {
        int a = lo - margin, b = hi + 1 + margin; // [a, b)
        a = (a / align) * align; // a may be negative: below 0 means the whole axis anyway
        if (a < 0 || b >= size) {
            start = 0;
            length = size;
            return;
        }
        b = std::min(size, ((b + align - 1) / align) * align);
        start = a;
        length = b - a;
    };
    axis(x0, x1, W, TextureOptimiser::windowAlignmentX(levelCount), w.x, w.width);
    axis(y0, y1, H, TextureOptimiser::windowAlignmentY(levelCount), w.y, w.height);
    return w;
}

} // namespace Weftor
