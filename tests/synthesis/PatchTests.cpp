// Patch placement sampling, the boundary-ring error, and both ways of writing a patch.
#include "BlendedPatch.h"
#include "CutoutPatch.h"
#include "OwnedLayers.h"
#include "SynthesisRandom.h"
#include "TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace Weftor;
using MorviaTest::constantImage;
using MorviaTest::indexImage;
using MorviaTest::OwnedLayers;

namespace {

// This suite's own noise: samples in 0 .. 1; Normals from x and y in -1 .. 1 and z in
// 0.5 .. 1.5. The shared MorviaTest::noiseImage draws and builds Normals differently.
Image* noiseImage(uint32_t w, uint32_t h, PixelFormat f, unsigned seed)
{
    auto* img = new Image(w, h, f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (size_t p = 0; p < img->pixelCount(); ++p) {
        float* v = img->data + p * size_t(img->channelCount());
        for (int c = 0; c < img->channelCount(); ++c)
            v[c] = f == PixelFormat::Normal ? u(rng) : 0.5f + 0.5f * u(rng);
        if (f == PixelFormat::Normal) {
            v[2] = std::fabs(v[2]) + 0.5f;
            const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int c = 0; c < 3; ++c)
                v[c] /= len;
        }
    }
    return img;
}

std::vector<uint8_t> filledMap(const Image& out0, uint8_t value)
{
    return std::vector<uint8_t>(out0.pixelCount(), value);
}

} // namespace

TEST(PatchPlacement, IdentityCopiesTheWindowAndRotationTurnsOffsetsAndNormals)
{
    OwnedLayers src({ { "Pos", indexImage(32, 32) }, { "Normal", constantImage(32, 32, PixelFormat::Normal, 0.f) } });
    for (size_t p = 0; p < 32 * 32; ++p)
        src.li.layers[1]->data[p * 3] = 1.f; // every normal is (1, 0, 0)

    PatchPlacement plain(&src.li, 5, 7, 5 + 4, 7 + 4, 0.f, 1.f, 1.f);
    EXPECT_FLOAT_EQ(plain.sourcePixel(2, 3)[0][0], float((7 + 3) * 32 + (5 + 2)));

    // (ux, uy) = (1, 0): window offset (gx, gy) samples source offset (-gy, gx).
    PatchPlacement turned(&src.li, 10, 10, 14, 14, 1.f, 0.f, 1.f);
    const LayeredPixel& p = turned.sourcePixel(4 + 2, 4 + 1); // (gx, gy) = (2, 1)
    EXPECT_FLOAT_EQ(p[0][0], float((14 + 2) * 32 + (14 - 1)));
    EXPECT_NEAR(p[1][0], 0.f, 1e-6);
    EXPECT_NEAR(p[1][1], -1.f, 1e-6);
    EXPECT_NEAR(p[1][2], 0.f, 1e-6);

    // A scale of 2 doubles the sampling step around the centre.
    PatchPlacement scaled(&src.li, 10, 10, 14, 14, 0.f, 1.f, 2.f);
    EXPECT_FLOAT_EQ(scaled.sourcePixel(4 + 3, 4)[0][0], float(14 * 32 + 14 + 6));
}

TEST(PatchError, RingOnlyFilledOnlyAndMeanOfDistances)
{
    // P = 4, B = 2 (W = 8): the ring is j or i in {0, 1, 6, 7}.
    OwnedLayers src({ { "A", constantImage(16, 16, PixelFormat::Grey, 1.f) } });
    OwnedLayers out({ { "A", constantImage(16, 16, PixelFormat::Grey, 0.25f) } });
    CutoutPatch patch;
    patch.init(&out.li, 4, 2);
    patch.setDestination(3, 3);
    auto filled = filledMap(*out.li.layers[0], 1);
    PatchPlacement placement(&src.li, 0, 0, 4, 4, 0.f, 1.f, 1.f);
    EXPECT_FLOAT_EQ(patch.error(placement, filled.data(), true), 0.75f);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            const bool ring = j < 2 || i < 2 || j >= 6 || i >= 6;
            EXPECT_FLOAT_EQ(patch.bestErrorImage->data[i * 8 + j], ring ? 0.75f : 0.f) << j << "," << i;
        }
    ASSERT_NE(patch.best, nullptr);
    EXPECT_FLOAT_EQ(patch.bestError, 0.75f);

    // Nothing filled: no ring pixel counts and the error is 0.
    CutoutPatch empty;
    empty.init(&out.li, 4, 2);
    auto none = filledMap(*out.li.layers[0], 0);
    EXPECT_EQ(empty.error(placement, none.data(), true), 0.f);

    // No band at all: the error is always 0.
    BlendedPatch noBand;
    noBand.init(&out.li, 4, 0);
    EXPECT_EQ(noBand.error(placement, filled.data(), true), 0.f);
}

TEST(PatchError, FirstLayerOnlyIgnoresLaterLayersAndBestIsStrictlyLower)
{
    OwnedLayers src({ { "A", constantImage(16, 16, PixelFormat::Grey, 0.5f) },
        { "B", constantImage(16, 16, PixelFormat::RGB, 1.f) } });
    OwnedLayers out({ { "A", constantImage(16, 16, PixelFormat::Grey, 0.5f) },
        { "B", constantImage(16, 16, PixelFormat::RGB, 0.f) } });
    BlendedPatch patch;
    patch.init(&out.li, 4, 2);
    auto filled = filledMap(*out.li.layers[0], 1);
    PatchPlacement a(&src.li, 0, 0, 4, 4, 0.f, 1.f, 1.f);
    EXPECT_EQ(patch.error(a, filled.data(), false), 0.f);
    EXPECT_FLOAT_EQ(patch.error(a, filled.data(), true), 3.f); // RGB (1,1,1) vs (0,0,0)
    EXPECT_EQ(patch.bestError, 0.f); // the later, worse try was not kept
}

// The ring error is computed layer by layer with per-format kernels; it must agree with the
// plain definition through sourcePixel and layerDistance for rotated, scaled placements.
TEST(PatchError, MatchesThePixelByPixelDefinition)
{
    OwnedLayers src({ { "Color", noiseImage(40, 36, PixelFormat::RGB, 1) },
        { "Normal", noiseImage(40, 36, PixelFormat::Normal, 2) },
        { "Height", noiseImage(40, 36, PixelFormat::Grey, 3) },
        { "Alpha", noiseImage(40, 36, PixelFormat::RGBA, 4) } });
    OwnedLayers out({ { "Color", noiseImage(50, 50, PixelFormat::RGB, 5) },
        { "Normal", noiseImage(50, 50, PixelFormat::Normal, 6) },
        { "Height", noiseImage(50, 50, PixelFormat::Grey, 7) },
        { "Alpha", noiseImage(50, 50, PixelFormat::RGBA, 8) } });
    const int P = 10, B = 4, W = P + 2 * B;
    std::vector<uint8_t> filled(50 * 50);
    for (size_t i = 0; i < filled.size(); ++i)
        filled[i] = (i * 7919) % 3 != 0;

    struct Case {
        int dx, dy;
        float ux, uy, s;
    };
    for (const Case& c : { Case { -9, -9, 0.f, 1.f, 1.f }, Case { 45, 20, 0.6f, 0.8f, 1.f },
             Case { 10, 44, -1.f, 0.2f, 0.7f }, Case { 30, 30, 0.f, -1.f, 2.5f } }) {
        for (bool all : { true, false }) {
            BlendedPatch patch;
            patch.init(&out.li, P, B);
            patch.setDestination(c.dx, c.dy);
            PatchPlacement placement(&src.li, 3, 5, 3 + W / 2, 5 + W / 2, c.ux, c.uy, c.s);
            const float e = patch.error(placement, filled.data(), all);

            // The definition: 16 threads, each summing the ring pixels of a contiguous block
            // of rows in float, the block sums added in order. The result must be identical,
            // not merely close: a fixed seed must give the same output however the work is
            // spread.
            float sum = 0.f;
            int count = 0;
            PatchPlacement ref(placement);
            const int q = W / 16, r = W % 16;
            for (int t = 0; t < 16; ++t) {
                const int first = t * q + std::min(t, r), end = first + q + (t < r ? 1 : 0);
                float blockSum = 0.f;
                for (int i = first; i < end; ++i)
                    for (int j = 0; j < W; ++j) {
                        if (!(j < B || i < B || j >= B + P || i >= B + P))
                            continue;
                        const LayeredPixel& s = ref.sourcePixel(j, i);
                        const int ox = int(PixelKernels::wrapIndex(c.dx + j, 50));
                        const int oy = int(PixelKernels::wrapIndex(c.dy + i, 50));
                        if (!filled[size_t(oy) * 50 + size_t(ox)])
                            continue;
                        blockSum += layerDistance(s, out.li.pixelAt(ox, oy), !all);
                        ++count;
                    }
                sum += blockSum;
            }
            ASSERT_GT(count, 0);
            EXPECT_EQ(e, sum / float(count)) << c.dx << " " << all;
        }
    }
}

TEST(BlendedPatch, InteriorIsCopiedBandBlendsOnlyIntoFilledOutput)
{
    // P = 4, B = 4 (W = 12), window at (0, 0) of a 24 x 24 output.
    OwnedLayers src({ { "A", constantImage(32, 32, PixelFormat::Grey, 1.f) } });
    OwnedLayers out({ { "A", constantImage(24, 24, PixelFormat::Grey, 0.2f) } });
    BlendedPatch patch;
    patch.init(&out.li, 4, 4);
    patch.setDestination(0, 0);
    std::vector<uint8_t> filled(24 * 24, 0);
    for (int x = 0; x < 24; ++x)
        filled[5 * 24 + size_t(x)] = 1; // only row 5 is filled
    PatchPlacement placement(&src.li, 0, 0, 6, 6, 0.f, 1.f, 1.f);
    patch.error(placement, filled.data(), true);
    patch.apply(filled.data(), nullptr);
    EXPECT_EQ(patch.best, nullptr);
    EXPECT_EQ(patch.bestError, Patch::kNoError);

    const Image& o = *out.li.layers[0];
    auto at = [&](int x, int y) { return o.data[y * 24 + x]; };
    // Interior spans B .. B + P inclusive, written whether filled or not, and marked filled.
    for (int i = 4; i <= 8; ++i)
        for (int j = 4; j <= 8; ++j) {
            EXPECT_FLOAT_EQ(at(j, i), 1.f) << j << "," << i;
            EXPECT_EQ(filled[size_t(i) * 24 + size_t(j)], 1);
        }
    // Right band j = 9 on the filled row 5: d = 0.25, so o + (v - o) * 0.75.
    EXPECT_FLOAT_EQ(at(9, 5), 0.2f + (1.f - 0.2f) * 0.75f);
    // Outermost left band pixel has weight 0, the outermost right one (B - 1) / B depth.
    EXPECT_FLOAT_EQ(at(0, 5), 0.2f);
    EXPECT_FLOAT_EQ(at(11, 5), 0.2f + (1.f - 0.2f) * 0.25f);
    // Unfilled band pixels are left alone and stay unfilled.
    EXPECT_FLOAT_EQ(at(9, 6), 0.2f);
    EXPECT_EQ(filled[6 * 24 + 9], 0);
}

TEST(BlendedPatch, ZeroMaskWritesNothingAndNoBandCopiesTheWholeWindow)
{
    OwnedLayers src({ { "A", constantImage(16, 16, PixelFormat::Grey, 1.f) } });
    OwnedLayers out({ { "A", constantImage(16, 16, PixelFormat::Grey, 0.f) } });
    Image zeroMask(8, 8, PixelFormat::Grey);
    BlendedPatch patch;
    patch.init(&out.li, 6, 2);
    auto filled = filledMap(*out.li.layers[0], 0);
    PatchPlacement placement(&src.li, 0, 0, 5, 5, 0.f, 1.f, 1.f);
    patch.error(placement, filled.data(), true);
    patch.apply(filled.data(), &zeroMask);
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(out.li.layers[0]->data[i], 0.f);
        EXPECT_EQ(filled[i], 0);
    }

    BlendedPatch whole;
    whole.init(&out.li, 5, 0);
    whole.setDestination(14, 14); // wraps around the corner
    whole.error(placement, filled.data(), true);
    whole.apply(filled.data(), nullptr);
    int written = 0;
    for (size_t i = 0; i < 256; ++i)
        written += out.li.layers[0]->data[i] == 1.f;
    EXPECT_EQ(written, 25);
}

TEST(BlendedPatch, WindowLargerThanTheOutputIsWrittenSafely)
{
    OwnedLayers src({ { "A", noiseImage(64, 64, PixelFormat::RGB, 9) } });
    OwnedLayers out({ { "A", new Image(10, 7, PixelFormat::RGB) } });
    BlendedPatch patch;
    patch.init(&out.li, 20, 5);
    auto filled = filledMap(*out.li.layers[0], 0);
    PatchPlacement placement(&src.li, 0, 0, 15, 15, 0.3f, 0.9f, 1.2f);
    patch.error(placement, filled.data(), true);
    patch.apply(filled.data(), nullptr);
    for (uint8_t f : filled)
        EXPECT_EQ(f, 1);
}

namespace {

// A cut-out patch whose best error image is set directly, for seam geometry.
struct SeamFixture {
    static constexpr int P = 6, B = 6, W = P + 2 * B;
    OwnedLayers out { { "A", new Image(40, 40, PixelFormat::Grey) } };
    CutoutPatch patch;
    explicit SeamFixture(int feather)
    {
        patch.init(&out.li, P, B);
        patch.feather = feather;
    }
    // Every side's band gets the error `low` at depth k and `high` elsewhere.
    void bandErrors(int k, float low, float high)
    {
        float* e = patch.bestErrorImage->data;
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < W; ++j) {
                const int depth = std::min(std::min(j, i), std::min(W - 1 - j, W - 1 - i));
                e[i * W + j] = depth == k ? low : high;
            }
    }
};

} // namespace

TEST(CutoutPatch, SeamFollowsTheCheapestDepthAndFeatherRampsIt)
{
    // No feather: depths 0..3 keep the old output along the middle of every side.
    SeamFixture hard(0);
    hard.bandErrors(3, 0.f, 1.f);
    auto m = hard.patch.cutMask();
    const int W = SeamFixture::W, mid = W / 2;
    for (int k = 0; k < W / 2; ++k)
        EXPECT_EQ(m[size_t(mid) * W + size_t(k)], k <= 3 ? 0.f : 1.f) << k;

    // Feather 4 with the seam at depth 1: extent 4, weights 0, .25, .5, .75, 1 along a side.
    SeamFixture soft(4);
    soft.bandErrors(1, 0.f, 1.f);
    m = soft.patch.cutMask();
    const float expected[] = { 0.f, 0.25f, 0.5f, 0.75f, 1.f, 1.f };
    for (int k = 0; k < 6; ++k)
        EXPECT_FLOAT_EQ(m[size_t(mid) * W + size_t(k)], expected[k]) << k;

    // A feather wider than the window is clamped to the window.
    SeamFixture wide(100);
    wide.bandErrors(1, 0.f, 1.f);
    m = wide.patch.cutMask();
    for (float v : m)
        EXPECT_TRUE(v >= 0.f && v <= 1.f);
}

TEST(CutoutPatch, FlatErrorsGiveAContinuousSeamAndFixedSeedsRepeat)
{
    SynthesisRandom::setFixedSeed(1234);
    SeamFixture flat(0);
    flat.bandErrors(0, 0.f, 0.f);
    const auto first = flat.patch.cutMask();
    const int W = SeamFixture::W, B = SeamFixture::B;
    int previous = -1;
    for (int t = W - 2; t > B; --t) {
        int depth = 0;
        while (depth < B && first[size_t(t) * W + size_t(depth)] == 0.f)
            ++depth;
        EXPECT_GE(depth, 1);
        EXPECT_LE(depth, B);
        if (previous >= 0) {
            EXPECT_LE(std::abs(depth - previous), 1);
        }
        previous = depth;
    }
    SynthesisRandom::setFixedSeed(1234);
    EXPECT_EQ(flat.patch.cutMask(), first);
    SynthesisRandom::clearFixedSeed();
}

TEST(CutoutPatch, WritesEveryPixelWithWeightAndRespectsTheMask)
{
    OwnedLayers src({ { "A", constantImage(64, 64, PixelFormat::Grey, 1.f) } });
    OwnedLayers out({ { "A", constantImage(40, 40, PixelFormat::Grey, 0.f) } });
    CutoutPatch patch;
    patch.init(&out.li, 6, 4);
    patch.feather = 2;
    std::vector<uint8_t> filled(40 * 40, 0);
    PatchPlacement placement(&src.li, 0, 0, 7, 7, 0.f, 1.f, 1.f);

    Image zeroMask(4, 4, PixelFormat::Grey);
    patch.error(placement, filled.data(), true);
    patch.apply(filled.data(), &zeroMask);
    for (size_t i = 0; i < filled.size(); ++i)
        ASSERT_EQ(filled[i], 0);

    // The seam's tie-breaks are random: draw the same numbers for the mask and the write.
    patch.error(placement, filled.data(), true);
    SynthesisRandom::setFixedSeed(77);
    const auto m = patch.cutMask();
    SynthesisRandom::setFixedSeed(77);
    patch.apply(filled.data(), nullptr);
    SynthesisRandom::clearFixedSeed();
    const int W = 14;
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j) {
            const float a = m[size_t(i) * W + size_t(j)];
            EXPECT_NEAR(out.li.layers[0]->data[i * 40 + j], a, 1e-6);
            EXPECT_EQ(filled[size_t(i) * 40 + size_t(j)], a > 0.f ? 1 : 0);
        }
    EXPECT_EQ(out.li.layers[0]->data[7 * 40 + 7], 1.f); // the interior is whole
}

TEST(BlendedPatch, BandWeightsOnEverySideAndCornerOfAFilledWindow)
{
    // P = 4, B = 4 (W = 12) at (0, 0) of a filled 24 x 24 output of 0.2, source 1: a written
    // pixel holds 0.2 + 0.8 w, where w = 1 - d is the weight of the new content; a pixel
    // outside the quarter circle of its corner (d > 1) keeps 0.2.
    OwnedLayers src({ { "A", constantImage(32, 32, PixelFormat::Grey, 1.f) } });
    OwnedLayers out({ { "A", constantImage(24, 24, PixelFormat::Grey, 0.2f) } });
    BlendedPatch patch;
    patch.init(&out.li, 4, 4);
    patch.setDestination(0, 0);
    auto filled = filledMap(*out.li.layers[0], 1);
    PatchPlacement placement(&src.li, 0, 0, 6, 6, 0.f, 1.f, 1.f);
    patch.error(placement, filled.data(), true);
    patch.apply(filled.data(), nullptr);

    const float r2 = std::sqrt(2.f);
    struct Case {
        const char* where;
        int j, i;
        float w;
    };
    const Case cases[] = {
        { "first rows, outer edge", 6, 0, 0.f },
        { "first rows", 6, 1, 0.25f },
        { "first rows, inner", 6, 3, 0.75f },
        { "interior includes row B + P", 6, 8, 1.f },
        { "last rows", 6, 9, 0.75f },
        { "last rows, outer edge", 6, 11, 0.25f },
        { "left columns", 1, 6, 0.25f },
        { "right columns", 10, 6, 0.5f },
        { "first rows and left, inside the circle", 3, 3, 1.f - 0.25f * r2 },
        { "first rows and left, outside", 1, 1, -1.f },
        { "first rows and right", 10, 1, 1.f - std::sqrt(0.5f * 0.5f + 0.75f * 0.75f) },
        { "first rows and right, outside", 11, 0, -1.f },
        { "last rows and left", 1, 10, 1.f - std::sqrt(0.75f * 0.75f + 0.5f * 0.5f) },
        { "last rows and left, outside", 0, 11, -1.f },
        { "last rows and right", 10, 10, 1.f - 0.5f * r2 },
        { "last rows and right, outside", 11, 11, -1.f },
    };
    const Image& o = *out.li.layers[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const float expected = c.w < 0.f ? 0.2f : 0.2f + 0.8f * c.w;
        EXPECT_NEAR(o.data[c.i * 24 + c.j], expected, 1e-5f) << c.j << "," << c.i;
    }
}

TEST(PatchError, AnEqualErrorDoesNotReplaceTheBestPlacement)
{
    // Two candidates whose rings are alike (0.5 against an output of 0.3, so equal errors) and
    // whose interiors differ: 0.1 in the first, 0.9 in the second.
    OwnedLayers src({ { "A", constantImage(32, 32, PixelFormat::Grey, 0.5f) } });
    Image& s = *src.li.layers[0];
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) {
            s.data[y * 32 + x] = 0.1f;
            s.data[y * 32 + x + 16] = 0.9f;
        }
    OwnedLayers out({ { "A", constantImage(16, 16, PixelFormat::Grey, 0.3f) } });
    auto filled = filledMap(*out.li.layers[0], 1);
    PatchPlacement first(&src.li, 0, 0, 4, 4, 0.f, 1.f, 1.f);
    PatchPlacement second(&src.li, 16, 0, 20, 4, 0.f, 1.f, 1.f);
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "blended" : "cut-out");
        std::unique_ptr<Patch> patch;
        if (kind == 0)
            patch = std::make_unique<BlendedPatch>();
        else
            patch = std::make_unique<CutoutPatch>();
        patch->init(&out.li, 4, 2);
        patch->setDestination(4, 4);
        const float e1 = patch->error(first, filled.data(), true);
        const float e2 = patch->error(second, filled.data(), true);
        ASSERT_GT(e1, 0.f);
        ASSERT_EQ(e1, e2);
        ASSERT_NE(patch->best, nullptr);
        EXPECT_EQ(patch->best->sx, 0);
        patch->apply(filled.data(), nullptr);
        EXPECT_FLOAT_EQ(out.li.layers[0]->data[(4 + 3) * 16 + 4 + 3], 0.1f);
    }
}
