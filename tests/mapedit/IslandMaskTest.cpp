// Island masks and automatic directions from their read-back bytes.
#include "IslandMask.h"

#include "Image.h"
#include "TestImages.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using MorviaTest::constantImage;

namespace {

// The longer side sets the result, raised to the next even number: 1023 gives 1024, and 801 gives
// 802 although the width there is 640.
TEST(IslandMask, MaskSideRoundsUpToEvenAndResetsOnlyWhenNoSideMatches)
{
    EXPECT_EQ(IslandMask::maskSide(1023, 700), 1024);
    EXPECT_EQ(IslandMask::maskSide(640, 801), 802);
    std::unique_ptr<Image> m512(constantImage(512, 512, PixelFormat::Grey, 1.f));
    std::unique_ptr<Image> m1024x512(constantImage(1024, 512, PixelFormat::Grey, 1.f));
    // Neither side of the square mask is 1024, so it must be reset. In the 1024 x 512 mask one
    // matching side is enough to keep it.
    EXPECT_TRUE(IslandMask::needsReset(*m512, 1024));
    EXPECT_FALSE(IslandMask::needsReset(*m1024x512, 1024));
}

TEST(IslandMask, DilatesByFiveBelowAndFourAboveAndReplacesOrAdds)
{
    const int W = 40, H = 30;
    std::vector<uint8_t> rgba(size_t(W) * H * 4, 0);
    rgba[(size_t(15) * W + 20) * 4] = 255; // one red pixel at (20, 15)
    rgba[(size_t(15) * W + 21) * 4 + 1] = 255; // green only: does not count
    std::unique_ptr<Image> mask(constantImage(W, H, PixelFormat::Grey, 1.f));
    // The mask starts at 1 throughout, so the zeros expected outside the square show that passing
    // false overwrites old values as well as setting new ones.
    IslandMask::apply(mask.get(), rgba.data(), W, H, false);
    // Pixel (i, j) is set when (20, 15) lies in [i - 5, i + 4] x [j - 5, j + 4], i.e. i in 16..25.
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            const bool inside = i >= 16 && i <= 25 && j >= 11 && j <= 20;
            EXPECT_EQ(mask->pixelAt(i, j)[0], inside ? 1.f : 0.f) << i << "," << j;
        }
    // Adding keeps what was there.
    std::unique_ptr<Image> half(constantImage(W, H, PixelFormat::Grey, 0.f));
    half->pixelAt(0, 0)[0] = 1.f;
    half->pixelAt(20, 15)[0] = 0.5f;
    IslandMask::apply(half.get(), rgba.data(), W, H, true);
    // (0, 0) lies outside the square and keeps its 1, the 0.5 under the red pixel rises to 1, and
    // (30, 15), past the last column 25, stays 0.
    EXPECT_EQ(half->pixelAt(0, 0)[0], 1.f);
    EXPECT_EQ(half->pixelAt(20, 15)[0], 1.f);
    EXPECT_EQ(half->pixelAt(30, 15)[0], 0.f);
}

TEST(IslandMask, DecodesDirectionBytesAndLeavesTheThirdComponent)
{
    std::unique_ptr<Image> map(constantImage(2, 1, PixelFormat::Normal, 0.25f));
    // Four bytes per pixel, of which the first two are decoded as byte / 255 * 2 - 1, so 0 gives
    // -1 and 255 gives 1. The 9 in third place must not reach the map, whose third component stays
    // 0.25.
    const uint8_t rgba[8] = { 0, 255, 9, 255, 128, 1, 0, 0 };
    IslandMask::decodeDirections(map.get(), rgba, 2, 1);
    EXPECT_FLOAT_EQ(map->pixelAt(0, 0)[0], -1.f);
    EXPECT_FLOAT_EQ(map->pixelAt(0, 0)[1], 1.f);
    EXPECT_FLOAT_EQ(map->pixelAt(0, 0)[2], 0.25f);
    EXPECT_FLOAT_EQ(map->pixelAt(1, 0)[0], float(128.0 / 255.0 * 2.0 - 1.0)); // 0 comes back as 0.0039
    EXPECT_NEAR(map->pixelAt(1, 0)[0], 0.0039, 1e-4);
}

} // namespace
