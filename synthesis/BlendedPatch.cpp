// Blended writing: the interior is copied, the boundary band cross-faded into filled output.
#include "BlendedPatch.h"

#include "PixelKernels.h"

#include <cmath>

namespace Weftor {

// Writes the best placement into the output, wrapping around its edges, and then forgets it. Rows
// are handled in blocks that may run in parallel; each row is first decided pixel by pixel into a
// list of weighted writes, which writeRow then carries out. The filled map steers the blending:
// interior pixels set it, band pixels only read it.
void BlendedPatch::apply(uint8_t* filled, const Image* outputMask)
{
    const int W = windowSize();
    if (best && W > 0 && filled && outputIsRegular()) {
        const Image* out0 = output->layers[0];
        const uint32_t ow = out0->width, oh = out0->height;
        const PatchPlacement& placement = *best;
        const float fB = float(B);

        forEachRowBlock(writesCanRunInParallel(), [&](int block, int firstRow, int endRow) {
            // Each block has its own stretch of W scratch items, enough for a full row, so
            // parallel blocks never overwrite each other's lists.
            WriteItem* items = scratchItems_.data() + size_t(block) * W;
            for (int i = firstRow; i < endRow; ++i) {
                const uint32_t oy = PixelKernels::wrapIndex(destY + i, oh);
                uint8_t* filledRow = filled + size_t(oy) * ow;
                // The side bits add up to a case: 8 first rows, 4 last rows, 2 left, 1 right. Row
                // 5, column 5 with B = 20 gives 8 + 2 = 10, the first-left corner.
                const int rowBand = i < B ? 8 : (i > B + P ? 4 : 0);
                // Decide every pixel of the row first, in column order and updating the filled
                // map as the writes will, then sample and write layer by layer.
                int n = 0;
                for (int j = 0; j < W; ++j) {
                    const uint32_t ox = PixelKernels::wrapIndex(destX + j, ow);
                    if (!maskAllows(outputMask, ox, oy))
                        continue;
                    const int band = rowBand + (j < B ? 2 : (j > B + P ? 1 : 0));
                    // Depth into the band: 0 at the interior edge, 1 at the outer edge.
                    auto right = [&] { return float(j - P - B) / fB; };
                    // With B = 20, column 10 lies at depth 10 / 20 = 0.5 and gets weight 0.5;
                    // column 20 already belongs to the interior.
                    auto left = [&] { return float(B - j) / fB; };
                    auto last = [&] { return float(i - P - B) / fB; };
                    auto first = [&] { return float(B - i) / fB; };
                    auto corner = [](float a, float b) { return std::sqrt(a * a + b * b); };
                    float d = 0.f;
                    switch (band) {
                    case 1:
                        d = right();
                        break;
                    case 2:
                        d = left();
                        break;
                    case 4:
                        d = last();
                        break;
                    case 8:
                        d = first();
                        break;
                    case 5:
                        d = corner(right(), last());
                        break;
                    case 6:
                        d = corner(left(), last());
                        break;
                    case 9:
                        d = corner(right(), first());
                        break;
                    case 10:
                        d = corner(left(), first());
                        break;
                    default:
                        break;
                    }
                    // In a corner, depths 0.75 and 0.75 combine to about 1.06, so that pixel is
                    // dropped, though either side alone would have kept it.
                    if (d > 1.f)
                        continue;
                    if (band == 0) {
                        items[n++] = WriteItem { j, ox, oy, 1.f };
                        filledRow[ox] = 1;
                    } else if (filledRow[ox]) {
                        // Over unfilled output there is no old colour to fade into, so the pixel
                        // is neither written nor marked and stays open for a later patch.
                        items[n++] = WriteItem { j, ox, oy, 1.f - d };
                    }
                }
                writeRow(placement, i, items, n);
            }
        });
    }
    // Runs even when nothing could be written, so a placement is never applied twice.
    forgetBest();
}

} // namespace Weftor
