// The optimised kind's live hooks: levels shown as they are done, and local updates that change
// only their region and give there what a pass over the whole output with that region gives.
#include "LocalUpdateWindow.h"
#include "OptimisedSynthesizer.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "SynthesisRandom.h"
#include "SynthesisTestSupport.h"
#include "TextureOptimiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Weftor;
using namespace MorviaTest;
using namespace SynthesisTest;

namespace {

constexpr int kOut = 256;

bool runPass(OptimisedSynthesizer& s, int startFilled = 0)
{
    PSGBoundaryAll sources;
    PDG_GridAll destinations;
    return s.synthesize(sources, destinations, {}, startFilled);
}

std::vector<float> samplesOf(const LayeredImage& li)
{
    std::vector<float> all;
    for (const Image* layer : li.layers)
        all.insert(all.end(), layer->data, layer->data + layer->sampleCount());
    return all;
}

// A disc of output pixels, 1 inside.
std::shared_ptr<std::vector<uint8_t>> disc(int cx, int cy, int r)
{
    auto region = std::make_shared<std::vector<uint8_t>>(size_t(kOut) * kOut, 0);
    for (int y = 0; y < kOut; ++y)
        for (int x = 0; x < kOut; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                (*region)[size_t(y) * kOut + size_t(x)] = 1;
    return region;
}

// Vertical directions with a quadrant turned by 60 degrees: the change a stroke makes.
Image* directions(bool turned)
{
    auto* map = new Image(32, 32, PixelFormat::Normal);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            float* d = map->data + (size_t(y) * 32 + size_t(x)) * 3;
            const bool in = turned && x >= 18 && y >= 14 && x < 26 && y < 22;
            d[0] = in ? 0.866f : 0.f;
            d[1] = in ? 0.5f : 1.f;
            d[2] = 0.f;
        }
    return map;
}

class LiveOptimisation : public ::testing::Test {
protected:
    void SetUp() override { SynthesisRandom::setFixedSeed(77); }
    void TearDown() override { SynthesisRandom::clearFixedSeed(); }
    MessageRecorder messages;
    OwnedLayers src { { { "Color", noiseImage(64, 64, PixelFormat::RGB, 3) },
        { "Normal", noiseImage(64, 64, PixelFormat::Normal, 4) } } };
};

} // namespace

// A local update leaves every pixel outside its region bit for bit as it was, changes the
// region, and gives in its window exactly what a pass over the whole output with the same region
// gives: plain, after a change of the direction map inside the region, and under an output mask
// that cuts through the region.
TEST_F(LiveOptimisation, LocalUpdateChangesItsRegionOnlyAndEqualsAWholeOutputPass)
{
    struct Case {
        const char* name;
        bool guided;
        bool outputMask;
    };
    const Case cases[]
        = { { "plain", false, false }, { "direction map turned", true, false }, { "output mask", false, true } };
    std::unique_ptr<Image> before(directions(false)), after(directions(true));
    // The right 30 % of the output may change: x >= 166 or so (sampled
    // bilinearly), through the region.
    std::unique_ptr<Image> mask(new Image(10, 10, PixelFormat::Grey));
    for (int y = 0; y < 10; ++y)
        for (int x = 7; x < 10; ++x)
            mask->data[y * 10 + x] = 1.f;
    const auto region = disc(171, 149, 19);
    const int levels = TextureOptimiser::levelCount(5, 0, 64, 64, kOut, kOut);
    const LocalUpdateWindow window
        = LocalUpdateWindow::around(*region, kOut, kOut, levels, LocalUpdateWindow::reachOf(5));
    ASSERT_FALSE(window.whole(kOut, kOut)) << "the case must exercise a window";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptimisedSynthesizer s;
        s.optimisedParams()->PatchSize = 5;
        SynthesisRandom::setFixedSeed(77);
        ASSERT_TRUE(s.setInputs(&src.li, kOut, kOut, c.guided ? before.get() : nullptr, nullptr, nullptr));
        ASSERT_TRUE(runPass(s));
        const std::vector<float> base = samplesOf(*s.output);

        std::vector<float> results[2];
        for (int windows = 0; windows < 2; ++windows) {
            // Back to the first result, then the update.
            size_t k = 0;
            for (Image* layer : s.output->layers)
                for (size_t i = 0; i < layer->sampleCount(); ++i)
                    layer->data[i] = base[k++];
            ASSERT_TRUE(s.setInputs(
                &src.li, kOut, kOut, c.guided ? after.get() : nullptr, nullptr, c.outputMask ? mask.get() : nullptr));
            s.localRegion = region;
            s.localWindows = windows == 1;
            SynthesisRandom::setFixedSeed(5);
            ASSERT_TRUE(runPass(s, 1));
            results[windows] = samplesOf(*s.output);
            s.localRegion.reset();
        }
        EXPECT_TRUE(results[0] == results[1]) << "the window differs from the whole pass";

        // Outside the region (or outside the output mask) every sample is as before.
        const Image* o = s.output->layers[0];
        int changed = 0, inside = 0;
        for (int y = 0; y < kOut; ++y)
            for (int x = 0; x < kOut; ++x) {
                const size_t p = size_t(y) * kOut + size_t(x);
                // A few columns at the mask's edge are left out: the mask is sampled bilinearly.
                const bool may = (*region)[p] && (!c.outputMask || x > 176);
                const bool same = o->data[p * 3] == base[p * 3] && o->data[p * 3 + 1] == base[p * 3 + 1]
                    && o->data[p * 3 + 2] == base[p * 3 + 2];
                if (!(*region)[p] || (c.outputMask && x < 158)) {
                    ASSERT_TRUE(same) << x << "," << y;
                }
                if (may) {
                    ++inside;
                    changed += !same;
                }
            }
        // Re-optimised from the previous result with another seed: most pixels move.
        EXPECT_GT(changed, inside / 2) << changed << " of " << inside;
    }
}

// The observer sees every level, coarse to fine, with the output showing it; the finest is the
// pass's result, which the observer does not alter. A cancel from the observer stops the pass
// with the coarser level left shown.
TEST_F(LiveOptimisation, LevelsAreShownCoarseToFineAndTheLastIsTheResult)
{
    std::unique_ptr<Image> dir(directions(true));
    OptimisedSynthesizer plain;
    plain.optimisedParams()->PatchSize = 5;
    ASSERT_TRUE(plain.setInputs(&src.li, 96, 80, dir.get(), nullptr, nullptr));
    SynthesisRandom::setFixedSeed(9);
    ASSERT_TRUE(runPass(plain));
    const std::vector<float> reference = samplesOf(*plain.output);

    OptimisedSynthesizer watched;
    watched.optimisedParams()->PatchSize = 5;
    ASSERT_TRUE(watched.setInputs(&src.li, 96, 80, dir.get(), nullptr, nullptr));
    std::vector<int> seen;
    std::vector<std::vector<float>> shown;
    watched.levelObserver = [&](const OptimisedSynthesizer::LevelShown& l) {
        seen.push_back(l.level);
        EXPECT_EQ(l.width, 96);
        EXPECT_EQ(l.height, 80);
        shown.push_back(samplesOf(*watched.output));
    };
    SynthesisRandom::setFixedSeed(9);
    ASSERT_TRUE(runPass(watched));
    const int levels = TextureOptimiser::levelCount(5, 0, 64, 64, 96, 80);
    ASSERT_GE(levels, 2);
    std::vector<int> expected;
    for (int l = levels - 1; l >= 0; --l)
        expected.push_back(l);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(samplesOf(*watched.output) == reference);
    // The coarse pictures already carry the texture: no zero left, and none is the result yet.
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        size_t zeros = 0;
        for (float v : shown[i])
            zeros += v == 0.f;
        EXPECT_LT(zeros, shown[i].size() / 100) << "level " << seen[i];
        EXPECT_FALSE(shown[i] == reference) << "level " << seen[i];
    }

    OptimisedSynthesizer cancelled;
    cancelled.optimisedParams()->PatchSize = 5;
    ASSERT_TRUE(cancelled.setInputs(&src.li, 96, 80, dir.get(), nullptr, nullptr));
    std::vector<float> coarse;
    cancelled.levelObserver = [&](const OptimisedSynthesizer::LevelShown&) {
        coarse = samplesOf(*cancelled.output);
        cancelled.requestCancel();
    };
    SynthesisRandom::setFixedSeed(9);
    ASSERT_TRUE(runPass(cancelled));
    EXPECT_TRUE(samplesOf(*cancelled.output) == coarse);
    EXPECT_TRUE(coarse == shown.front());
}

// An empty region changes nothing and still reports the result level; a region of another size
// than the output is refused with a warning and the whole output is synthesized.
TEST_F(LiveOptimisation, EmptyOrMisfitRegions)
{
    OptimisedSynthesizer s;
    s.optimisedParams()->PatchSize = 5;
    ASSERT_TRUE(s.setInputs(&src.li, kOut, kOut, nullptr, nullptr, nullptr));
    ASSERT_TRUE(runPass(s));
    const std::vector<float> base = samplesOf(*s.output);
    s.localRegion = std::make_shared<std::vector<uint8_t>>(size_t(kOut) * kOut, 0);
    int calls = 0;
    s.levelObserver = [&](const OptimisedSynthesizer::LevelShown& l) {
        ++calls;
        EXPECT_EQ(l.level, 0);
    };
    ASSERT_TRUE(runPass(s, 1));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(samplesOf(*s.output) == base);

    s.levelObserver = nullptr;
    s.localRegion = std::make_shared<std::vector<uint8_t>>(size_t(kOut) * 10, 1);
    ASSERT_TRUE(runPass(s, 1));
    EXPECT_TRUE(messages.contains(QStringLiteral("does not fit the output"), int(MessageLevel::Warning)));
    EXPECT_FALSE(samplesOf(*s.output) == base);
}
