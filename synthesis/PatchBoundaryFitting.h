// Keeping the patch window inside a surface's smallest input texture: the rule by which the
// parameter panels adjust the patch boundary, shared with the readers of saved parameters so
// that a loaded record is one the panels could have made.
#pragma once

namespace Weftor {

// The boundary for patch size P and entered boundary b over inputs of inputWidth x
// inputHeight (the largest int for a surface without inputs): at most P / 2, then shrunk to
// (width - P) / 2 and (height - P) / 2 where the window P + 2b would not fit, and never below
// 0 (a patch larger than the input leaves no room for a band at all).
int fitPatchBoundary(int patchSize, int boundary, int inputWidth, int inputHeight);

} // namespace Weftor
