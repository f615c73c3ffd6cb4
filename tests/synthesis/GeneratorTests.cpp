// Source and destination generators: corner sequences, usable source size, Halton sequence.
#include "HaltonGenerator.h"
#include "PDGBoundary.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "PSGMasked.h"
#include "SynthesisRandom.h"
#include "SynthesisTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

using namespace Weftor;
using namespace MorviaTest;
using namespace SynthesisTest;

namespace {

using Corners = std::vector<std::pair<int, int>>;

// Collects the corners in the order g yields them; g must already have been through init.
Corners drain(PixelDestGenerator& g)
{
    Corners out;
    int x = 0, y = 0;
    // The cap turns a generator that never ends into a failed comparison instead of a hung test.
    while (g.next(x, y) && out.size() < 100000)
        out.emplace_back(x, y);
    return out;
}

} // namespace

TEST(DestinationGenerators, CornerSequences)
{
    // Corners are compared in order, so the sequence itself is checked as well as the set of
    // positions.
    struct Case {
        const char* name;
        bool boundary;
        uint32_t width, height;
        int P, B;
        Corners expected;
    };
    // The first corner is (-half, -half), where half is (P + 2B) / 2, and the cursor then steps by
    // P. With P = 40 and B = 10 the window is 60, so x runs -30, 10, 50, 90 and stops because 130
    // is past 100. The boundary cases expect the top row first and then the left column without
    // its first corner again: 4 + 3 = 7 corners.
    const Case cases[] = {
        { "grid 100x100 P40 B10", false, 100, 100, 40, 10,
            { { -30, -30 }, { 10, -30 }, { 50, -30 }, { 90, -30 }, { -30, 10 }, { 10, 10 }, { 50, 10 }, { 90, 10 },
                { -30, 50 }, { 10, 50 }, { 50, 50 }, { 90, 50 }, { -30, 90 }, { 10, 90 }, { 50, 90 }, { 90, 90 } } },
        { "boundary 100x100 P40 B10", true, 100, 100, 40, 10,
            { { -30, -30 }, { 10, -30 }, { 50, -30 }, { 90, -30 }, { -30, 10 }, { -30, 50 }, { -30, 90 } } },
        // A corner exactly at the width is still yielded; one pixel less drops it.
        { "grid width 130 keeps x = 130", false, 130, 20, 40, 10,
            { { -30, -30 }, { 10, -30 }, { 50, -30 }, { 90, -30 }, { 130, -30 }, { -30, 10 }, { 10, 10 }, { 50, 10 },
                { 90, 10 }, { 130, 10 } } },
        { "grid width 129 stops at 90", false, 129, 20, 40, 10,
            { { -30, -30 }, { 10, -30 }, { 50, -30 }, { 90, -30 }, { -30, 10 }, { 10, 10 }, { 50, 10 }, { 90, 10 } } },
        // Odd window: half truncates (W = 7, half = 3).
        { "grid odd window", false, 6, 4, 5, 1, { { -3, -3 }, { 2, -3 }, { -3, 2 }, { 2, 2 } } },
        // A patch size that cannot advance the cursor yields nothing instead of looping.
        { "grid P0", false, 10, 10, 0, 2, {} },
        { "boundary P0", true, 10, 10, 0, 2, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image out0(c.width, c.height, PixelFormat::Grey);
        std::unique_ptr<PixelDestGenerator> g;
        if (c.boundary)
            g = std::make_unique<PDGBoundary>();
        else
            g = std::make_unique<PDG_GridAll>();
        g->init(&out0, c.P, c.B);
        EXPECT_EQ(drain(*g), c.expected);
        // Exhausted stays exhausted; init rewinds.
        int x = 0, y = 0;
        EXPECT_FALSE(g->next(x, y));
        g->init(&out0, c.P, c.B);
        EXPECT_EQ(drain(*g), c.expected);
    }
}

TEST(SourceGenerators, UsableSizeIsTheSmallestLayerOrMaskWithOneWarning)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> layers;
        std::pair<uint32_t, uint32_t> mask; // 0 x 0: no mask
        int width, height;
        bool warns;
    };
    // Width and height are minimised separately, so 300x100 with 100x300 gives 100x100, a size
    // neither layer has. A larger mask leaves the size alone but still has to warn.
    const Case cases[] = {
        { "equal layers", { { 64, 32 }, { 64, 32 } }, { 0, 0 }, 64, 32, false },
        { "one narrower layer", { { 512, 512 }, { 512, 512 }, { 256, 512 } }, { 0, 0 }, 256, 512, true },
        { "smaller mask", { { 512, 512 } }, { 400, 400 }, 400, 400, true },
        { "larger mask", { { 100, 100 } }, { 150, 150 }, 100, 100, true },
        { "width and height from different layers", { { 300, 100 }, { 100, 300 } }, { 0, 0 }, 100, 100, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedLayers src;
        for (auto [w, h] : c.layers)
            src.add("L", new Image(w, h, PixelFormat::Grey));
        if (c.mask.first)
            src.setMask(new Image(c.mask.first, c.mask.second, PixelFormat::Grey));
        // Created inside the loop and before init, so each case counts just the messages of its
        // own init call.
        MessageRecorder messages;
        PSGBoundaryAll g;
        g.init(&src.li, 20, 5);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        // The window is the patch plus a border on both sides: 20 + 2 * 5 = 30.
        EXPECT_EQ(g.W, 30);
        EXPECT_EQ(g.half, 15);
        // An exact count: the warning must come once even where both dimensions differ, not once
        // per dimension or layer.
        EXPECT_EQ(messages.count(
                      QStringLiteral("Input textures have different resolutions. Using minimal lowest resolution."),
                      MessageLevel::Warning),
            c.warns ? 1 : 0);
    }
}

TEST(SourceGenerators, BoundaryAllKeepsTheWindowInsideTheSource)
{
    OwnedLayers src({ { "L", new Image(200, 120, PixelFormat::Grey) } });
    PSGBoundaryAll g;
    g.init(&src.li, 40, 10); // W = 60
    int x = -1, y = -1;
    // The largest draw maps to the last corner whose window still fits, 200 - 60 = 140 across and
    // 120 - 60 = 60 down. Giving one axis the largest draw and the other 0 shows that the two are
    // not swapped.
    g.cornerFromDraws(SynthesisRandom::kMax, 0, x, y);
    EXPECT_EQ(x, 140);
    EXPECT_EQ(y, 0);
    g.cornerFromDraws(0, SynthesisRandom::kMax, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 60);

    for (int i = 0; i < 2000; ++i) {
        g.next(x, y);
        ASSERT_GE(x, 0);
        ASSERT_LE(x, 140);
        ASSERT_GE(y, 0);
        ASSERT_LE(y, 60);
    }

    // A source smaller than the window gives corners at or before 0; sampling wraps.
    OwnedLayers small({ { "L", new Image(16, 16, PixelFormat::Grey) } });
    // The second init replaces the size and window of the first: W is now 30, so the largest draw
    // gives 16 - 30 = -14.
    g.init(&small.li, 20, 5);
    g.cornerFromDraws(SynthesisRandom::kMax, SynthesisRandom::kMax, x, y);
    EXPECT_EQ(x, -14);
    EXPECT_EQ(y, -14);
}

TEST(SourceGenerators, MaskedYieldsItsCandidatesOrRandomCornersOverTheWholeSource)
{
    OwnedLayers src({ { "L", new Image(50, 40, PixelFormat::Grey) } });
    PSGMasked g;
    g.init(&src.li, 10, 2); // no mask: maskOn stays false
    EXPECT_FALSE(g.maskOn);
    int x = 0, y = 0;
    // The limits are the full 50 x 40, not reduced by the window of 14 as they would be for
    // PSGBoundaryAll.
    for (int i = 0; i < 2000; ++i) {
        g.next(x, y);
        ASSERT_GE(x, 0);
        ASSERT_LE(x, 50);
        ASSERT_GE(y, 0);
        ASSERT_LE(y, 40);
    }

    // Candidates and flag are set by hand, after init, so the test needs no mask image. With a
    // single candidate the random pick has just one possible result.
    g.candidates = { { 7, 9 } };
    g.maskOn = true;
    for (int i = 0; i < 50; ++i) {
        g.next(x, y);
        ASSERT_EQ(std::make_pair(x, y), std::make_pair(7, 9));
    }

    // Several candidates: every pick is one of them.
    g.candidates = { { 1, 1 }, { 2, 2 }, { 3, 3 } };
    // The candidates lie on the diagonal, so x == y within 1 .. 3 proves that a pick is one of
    // them and does not mix the coordinates of two.
    for (int i = 0; i < 50; ++i) {
        g.next(x, y);
        ASSERT_EQ(x, y);
        ASSERT_GE(x, 1);
        ASSERT_LE(x, 3);
    }
}

TEST(HaltonGenerator, RadicalInverseSequences)
{
    HaltonGenerator h13(13);
    // The sequence starts at index 1, so 0 is not the first value; single-digit indices give k /
    // 13.
    for (int k = 1; k <= 12; ++k)
        EXPECT_NEAR(h13.next(), k / 13.0, 1e-12) << k;
    // From index 13 on there are two base-13 digits, mirrored behind the point: 13 is "10" and
    // gives 1/169, 14 is "11" and gives 1/13 + 1/169 = 14/169, 15 is "12" and gives 27/169.
    EXPECT_NEAR(h13.next(), 1 / 169.0, 1e-12);
    EXPECT_NEAR(h13.next(), 14 / 169.0, 1e-12);
    EXPECT_NEAR(h13.next(), 27 / 169.0, 1e-12);

    // The glyph-point pair of the map overlays starts at (0.2, 0.333...).
    HaltonGenerator h5(5), h3(3);
    EXPECT_NEAR(h5.next(), 0.2, 1e-12);
    EXPECT_NEAR(h3.next(), 1 / 3.0, 1e-12);
    EXPECT_NEAR(h3.next(), 2 / 3.0, 1e-12);
    EXPECT_NEAR(h3.next(), 1 / 9.0, 1e-12);

    // Base 2 produces the longest digit strings, so this long run checks that the sum of the
    // digits stays below 1.
    HaltonGenerator h2(2);
    for (int i = 0; i < 100000; ++i) {
        const double v = h2.next();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
}

// Drawing from several threads hands out each value of the sequence exactly once.
TEST(HaltonGenerator, SharedBetweenThreadsHandsOutTheSequenceOnce)
{
    constexpr int kThreads = 8, kEach = 2000;
    HaltonGenerator shared(13);
    std::vector<std::vector<double>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread appends to its own vector, and the outer one was sized beforehand, so
            // the generator is all that the threads contend for.
            for (int i = 0; i < kEach; ++i)
                drawn[size_t(t)].push_back(shared.next());
        });
    // The vectors may be read only after every thread has been joined.
    for (std::thread& t : threads)
        t.join();

    std::vector<double> all;
    for (const auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    // Which thread gets which value depends on scheduling, so both lists are sorted before they
    // are compared.
    std::sort(all.begin(), all.end());

    HaltonGenerator reference(13);
    std::vector<double> expected;
    for (int i = 0; i < kThreads * kEach; ++i)
        expected.push_back(reference.next());
    std::sort(expected.begin(), expected.end());
    // Compared without a tolerance: a value handed out twice or lost makes the lists differ.
    EXPECT_EQ(all, expected);
}

TEST(HaltonGenerator, ProcessWideInstanceIsBaseThirteenAndContinues)
{
    HaltonGenerator& a = HaltonGenerator::shared();
    EXPECT_EQ(&a, &HaltonGenerator::shared());
    // Other tests may have drawn already; consecutive values still step by 1/13 within a digit.
    double v = a.next();
    double w = a.next();
    // The leading digit wraps once in 13 draws, and the value drops there, as from 12/13 to 1/169.
    // Drawing on until w > v steps over that drop; the next pair, 1/169 and 14/169, is again 1/13
    // apart.
    for (int i = 0; i < 13 && !(w > v); ++i) {
        v = w;
        w = a.next();
    }
    EXPECT_NEAR(std::fmod(w - v + 1.0, 1.0), 1 / 13.0, 1e-9);
}
