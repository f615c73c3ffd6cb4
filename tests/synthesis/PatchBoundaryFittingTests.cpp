// The parameter panels' boundary fitting: the window P + 2B kept inside the smallest input.
#include "PatchBoundaryFitting.h"

#include <gtest/gtest.h>

#include <climits>

// Runs a table of sizes through fitPatchBoundary; each expected value is the smallest of the
// entered boundary, half the patch and half the room the smaller side leaves around the patch,
// with 0 as the floor.
TEST(PatchBoundaryFitting, KeepsTheWindowInsideTheInput)
{
    struct Case {
        const char* what;
        int patch, boundary, width, height, expected;
    };
    // Patch 100 in height 128 leaves (128 - 100) / 2 = 14, below the entered 40. INT_MAX sides
    // take the input size out of play, so only the half-patch limit remains.
    const Case cases[] = {
        { "fits as entered", 100, 40, 256, 256, 40 },
        { "at most half the patch", 100, 70, INT_MAX, INT_MAX, 50 },
        { "odd patch: half rounds down", 101, 70, INT_MAX, INT_MAX, 50 },
        { "the height decides after the width", 100, 40, 256, 128, 14 },
        { "the width decides", 100, 40, 150, 256, 25 },
        { "a larger patch with the same boundary", 200, 40, 256, 256, 28 },
        { "window exactly the input", 100, 20, 140, 140, 20 },
        { "patch larger than the input", 300, 10, 256, 256, 0 },
        { "patch of one", 1, 20, 256, 256, 0 },
        { "no inputs", 1000, 500, INT_MAX, INT_MAX, 500 },
    };
    // A failed row does not stop the loop, and its label names it.
    for (const Case& c : cases)
        EXPECT_EQ(Weftor::fitPatchBoundary(c.patch, c.boundary, c.width, c.height), c.expected) << c.what;
}
