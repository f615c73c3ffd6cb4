// The optimised kind's result, measured: patch energy, detail and use of the source held within
// bands measured on the method as it should be, so that a change that makes it worse fails;
// its distance kernels on both processor paths; exact constant images; the seams-only bands; a
// masked source with edges on every side; progress, levels and cancel.
#include "ImageIO.h"
#include "OptimisedSynthesizer.h"
#include "PDGBoundary.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "PSGMasked.h"
#include "PatchKernels.h"
#include "SynthesisRandom.h"
#include "SynthesisTestSupport.h"
#include "TextureOptimiser.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

using namespace Weftor;
using namespace MorviaTest;
using namespace SynthesisTest;

namespace {

// Cobbles: jittered Voronoi cells of random grey with dark joints and a fine grain. Structured
// (joints must line up across a neighbourhood) and not periodic, so that averaging, wrong
// propagation or a weaker search all show in the measures below.
Image* cobbles(uint32_t w, uint32_t h, unsigned seed)
{
    constexpr int kCell = 12;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    const int cw = int(w) / kCell + 2, ch = int(h) / kCell + 2;
    std::vector<float> px(size_t(cw) * size_t(ch)), py(px.size()), grey(px.size());
    for (size_t i = 0; i < px.size(); ++i) {
        px[i] = (float(i % size_t(cw)) - 1.f + u(rng)) * kCell;
        py[i] = (float(i / size_t(cw)) - 1.f + u(rng)) * kCell;
        grey[i] = 0.35f + 0.45f * u(rng);
    }
    auto* img = new Image(w, h, PixelFormat::RGB);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float d1 = 1e9f, d2 = 1e9f;
            size_t best = 0;
            for (size_t i = 0; i < px.size(); ++i) {
                const float d = std::hypot(px[i] - float(x), py[i] - float(y));
                if (d < d1) {
                    d2 = d1;
                    d1 = d;
                    best = i;
                } else if (d < d2) {
                    d2 = d;
                }
            }
            const float joint = std::clamp((d2 - d1) / 2.5f, 0.f, 1.f);
            const float g = (0.12f + (grey[best] - 0.12f) * joint) + 0.06f * (u(rng) - 0.5f);
            float* o = img->data + (size_t(y) * w + x) * 3;
            o[0] = std::clamp(g * 1.05f, 0.f, 1.f);
            o[1] = std::clamp(g, 0.f, 1.f);
            o[2] = std::clamp(g * 0.9f, 0.f, 1.f);
        }
    return img;
}

double grey(const Image& img, int x, int y)
{
    const Pixel p = img.pixelAt(x, y);
    return (double(p[0]) + p[1] + p[2]) / 3.0;
}

// Mean over seeded random 6 x 6 output windows of the smallest RMS difference to a source window.
double patchEnergy(const Image& src, const Image& out)
{
    constexpr int kWin = 6, kWindows = 250;
    std::mt19937 rng(5);
    double sum = 0;
    for (int n = 0; n < kWindows; ++n) {
        const int ox = int(rng() % (out.width - kWin)), oy = int(rng() % (out.height - kWin));
        double best = 1e30;
        for (int sy = 0; sy + kWin <= int(src.height); ++sy)
            for (int sx = 0; sx + kWin <= int(src.width); ++sx) {
                double e = 0;
                for (int y = 0; y < kWin && e < best; ++y)
                    for (int x = 0; x < kWin; ++x)
                        for (int c = 0; c < 3; ++c) {
                            const double d = double(out.pixelAt(ox + x, oy + y)[c]) - src.pixelAt(sx + x, sy + y)[c];
                            e += d * d;
                        }
                best = std::min(best, e);
            }
        sum += std::sqrt(best / (kWin * kWin * 3));
    }
    return sum / kWindows;
}

// Mean grey gradient magnitude of the output over the source's.
double detailRatio(const Image& src, const Image& out)
{
    auto mean = [](const Image& img) {
        double s = 0;
        for (int y = 0; y < int(img.height); ++y)
            for (int x = 0; x < int(img.width); ++x)
                s += std::hypot(grey(img, x + 1, y) - grey(img, x, y), grey(img, x, y + 1) - grey(img, x, y));
        return s / double(img.pixelCount());
    };
    return mean(out) / mean(src);
}

// Distance between the grey value distributions of source and output (mean difference of
// matching quantiles): small when the output uses the source evenly.
double histogramDistance(const Image& src, const Image& out)
{
    auto sorted = [](const Image& img) {
        std::vector<double> v;
        for (int y = 0; y < int(img.height); ++y)
            for (int x = 0; x < int(img.width); ++x)
                v.push_back(grey(img, x, y));
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::vector<double> a = sorted(src), b = sorted(out);
    double s = 0;
    for (int q = 0; q < 200; ++q)
        s += std::fabs(a[size_t((q + 0.5) / 200 * double(a.size()))] - b[size_t((q + 0.5) / 200 * double(b.size()))]);
    return s / 200;
}

struct Quality {
    double energy = 0, detail = 0, histogram = 0;
};

// Means over four seeds: one seed's energy varies by a third, four together by a few per cent.
Quality measure(const LayeredImage& src, int ow, int oh, const Image* direction, const Image* scale,
    float uniformity = OptimisedSynthesizer::OptimisedSynthesizerParams().Uniformity)
{
    Quality q;
    constexpr int kSeeds = 4;
    for (int seed = 0; seed < kSeeds; ++seed) {
        SynthesisRandom::setFixedSeed(uint32_t(31 + seed));
        OptimisedSynthesizer s;
        s.optimisedParams()->Uniformity = uniformity;
        EXPECT_TRUE(s.setInputs(&src, ow, oh, direction, scale, nullptr));
        PSGBoundaryAll sources;
        PDG_GridAll destinations;
        EXPECT_TRUE(s.synthesize(sources, destinations, {}, 0));
        const Image& in = *src.layers[0];
        const Image& out = *s.output->layers[0];
        q.energy += patchEnergy(in, out) / kSeeds;
        q.detail += detailRatio(in, out) / kSeeds;
        q.histogram += histogramDistance(in, out) / kSeeds;
    }
    return q;
}

class OptimisedQuality : public ::testing::Test {
protected:
    void SetUp() override { SynthesisRandom::setFixedSeed(21); }
    void TearDown() override
    {
        SynthesisRandom::clearFixedSeed();
        PatchKernels::allowAvx2(true);
    }
    MessageRecorder messages;
};

} // namespace

// Bands measured on the method as it should be (means over four seeds, both processor paths and a
// turning field). Each of these
// faults leaves a band: vote weights that ignore the match quality, an AVX2 distance that skips a
// row's last floats, matches carried down without their weights, propagation from the wrong
// side, a random search without its last radius, up-sampling that takes one axis's sub-offset
// from the other, the occurrence term never applied, and coarse votes averaged (or the finest
// not averaged).
TEST_F(OptimisedQuality, EnergyDetailAndSourceUseStayInTheirBands)
{
    OwnedLayers src({ { "Color", cobbles(64, 64, 3) } });
    std::unique_ptr<Image> turn(new Image(8, 8, PixelFormat::Normal));
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const double a = double(x) / 7.0 * M_PI / 2; // 0 at the left to 90 deg at the right
            turn->data[(y * 8 + x) * 3] = float(std::sin(a));
            turn->data[(y * 8 + x) * 3 + 1] = float(std::cos(a));
        }
    // Measured: plain energy 0.0204, detail 0.975, histogram 0.0048 on both paths; turning
    // field 0.0709, 1.056, 0.0101. The faults named above raise the plain energy to 0.0215 ..
    // 0.040 or the histogram distance to 0.0085 .. 0.049, or move the detail to 0.95 .. 0.965 (or,
    // with the finest level's votes not averaged, to 1.006).
    struct Case {
        const char* what;
        bool sse;
        bool guided;
        double maxEnergy, minDetail, maxDetail, maxHistogram;
    };
    const Case cases[] = {
        { "plain", false, false, 0.0211, 0.967, 0.99, 0.006 },
        { "plain, SSE", true, false, 0.0211, 0.967, 0.99, 0.006 },
        { "turning field", false, true, 0.074, 1.045, 1.07, 0.02 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchKernels::allowAvx2(!c.sse);
        const Quality q = measure(src.li, 128, 128, c.guided ? turn.get() : nullptr, nullptr);
        EXPECT_LT(q.energy, c.maxEnergy);
        EXPECT_GT(q.detail, c.minDetail);
        EXPECT_LT(q.detail, c.maxDetail);
        EXPECT_LT(q.histogram, c.maxHistogram);
    }
}

// Both processor paths of the neighbourhood distance give the sum of squared differences of
// every float, whatever the row length (tails of 4 and 8 floats included), and stop no earlier
// than the bound.
TEST_F(OptimisedQuality, DistanceKernelsSumEveryFloatOnBothPaths)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    const int lengths[] = { 4, 8, 12, 16, 20, 28, 36, 44 };
    for (bool avx2 : { true, false }) {
        PatchKernels::allowAvx2(avx2);
        for (int len : lengths)
            for (int rows = 1; rows <= 7; rows += 3) {
                SCOPED_TRACE(
                    ::testing::Message() << (avx2 ? "AVX2 allowed" : "SSE") << ", " << rows << " rows of " << len);
                const size_t oStride = size_t(len) + 4, sStride = size_t(len) + 12;
                std::vector<float> o(oStride * size_t(rows)), s(sStride * size_t(rows));
                for (float& v : o)
                    v = u(rng);
                for (float& v : s)
                    v = u(rng);
                double sum = 0;
                for (int r = 0; r < rows; ++r)
                    for (int k = 0; k < len; ++k) {
                        const double d
                            = double(o[size_t(r) * oStride + size_t(k)]) - s[size_t(r) * sStride + size_t(k)];
                        sum += d * d;
                    }
                const float inf = std::numeric_limits<float>::max();
                EXPECT_NEAR(
                    PatchKernels::distance(o.data(), oStride, s.data(), sStride, rows, len, inf), sum, 1e-4 * sum);
                EXPECT_NEAR(
                    PatchKernels::sseDistance(o.data(), oStride, s.data(), sStride, rows, len, inf), sum, 1e-4 * sum);
                const float bound = float(sum / 2);
                const float early = PatchKernels::distance(o.data(), oStride, s.data(), sStride, rows, len, bound);
                EXPECT_GE(early, bound * (1 - 1e-5f));
                EXPECT_LE(early, sum * (1 + 1e-4));
            }
    }
}

// A constant image of every 8-bit value comes back as that value: the vote's average of equal
// samples lands a hair off k / 255, and the writer rounds it back.
TEST_F(OptimisedQuality, ConstantImagesOfEveryByteValueComeBackExactly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("constant.png"));
    int changed = 0;
    for (int v = 0; v < 256; ++v) {
        OwnedLayers src({ { "Color", constantImage(12, 12, PixelFormat::RGB, float(v) / 255.f) } });
        OptimisedSynthesizer s;
        s.optimisedParams()->PatchSize = 3;
        s.optimisedParams()->Iterations = 2;
        ASSERT_TRUE(s.setInputs(&src.li, 20, 16, nullptr, nullptr, nullptr));
        PSGBoundaryAll sources;
        PDG_GridAll destinations;
        ASSERT_TRUE(s.synthesize(sources, destinations, {}, 0));
        Image* out = s.output->layers[0];
        out->sampleDepth = SampleDepth::UInt8;
        ASSERT_TRUE(saveImage(file, out));
        Image back;
        ImageFileInfo info;
        ASSERT_TRUE(loadImage(info, file, &back));
        bool same = true;
        for (size_t i = 0; i < back.sampleCount(); ++i)
            same = same && back.data[i] == float(v) / 255.f;
        changed += same ? 0 : 1;
    }
    EXPECT_EQ(changed, 0);
}

// A seams-only pass on a filled output changes every row and column of the bands across the
// wrap-around seams, and nothing inside them.
TEST_F(OptimisedQuality, SeamsOnlyPassChangesExactlyTheBands)
{
    constexpr int kW = 72, kH = 64, kPatch = 5;
    OwnedLayers src({ { "Color", cobbles(48, 48, 8) } });
    OptimisedSynthesizer s;
    s.optimisedParams()->PatchSize = kPatch;
    s.optimisedParams()->Iterations = 4;
    ASSERT_TRUE(s.setInputs(&src.li, kW, kH, nullptr, nullptr, nullptr));
    std::unique_ptr<Image> start(noiseImage(kW, kH, PixelFormat::RGB, 12));
    Image* out = s.output->layers[0];
    std::copy(start->data, start->data + start->sampleCount(), out->data);
    PSGBoundaryAll sources;
    PDGBoundary destinations;
    ASSERT_TRUE(s.synthesize(sources, destinations, {}, 1));

    const int band = TextureOptimiser::seamBand(kPatch, kW, kH);
    ASSERT_EQ(band, 2 * kPatch); // these sizes are ruled by the patch
    std::vector<int> rowChanges(kH, 0), columnChanges(kW, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = (size_t(y) * kW + size_t(x)) * 3;
            const bool changed = !std::equal(out->data + i, out->data + i + 3, start->data + i);
            const bool inBand = x < band || x >= kW - band || y < band || y >= kH - band;
            if (!inBand) {
                ASSERT_FALSE(changed) << x << "," << y;
            }
            rowChanges[size_t(y)] += changed;
            columnChanges[size_t(x)] += changed;
        }
    for (int k = 0; k < band; ++k) {
        EXPECT_EQ(rowChanges[size_t(k)], kW) << "row " << k;
        EXPECT_EQ(rowChanges[size_t(kH - 1 - k)], kW) << "row " << kH - 1 - k;
        EXPECT_EQ(columnChanges[size_t(k)], kH) << "column " << k;
        EXPECT_EQ(columnChanges[size_t(kW - 1 - k)], kH) << "column " << kW - 1 - k;
    }
}

// Matches come only from where the source mask admits a whole neighbourhood: here a rectangle
// with an edge on every side, around the same noise as outside it, and a second layer (not
// matched) that marks every pixel outside. Neighbourhoods shifted towards any side would show.
TEST_F(OptimisedQuality, MaskedSourceWithEdgesOnEverySideGivesOnlyInsidePixels)
{
    ScopedWorkingDirectory workDir; // the mask preprocessing writes "finalmask.png"
    constexpr uint32_t kS = 96, kX0 = 26, kX1 = 70, kY0 = 22, kY1 = 74;
    std::unique_ptr<Image> tile(noiseImage(16, 16, PixelFormat::RGB, 11));
    auto* color = new Image(kS, kS, PixelFormat::RGB);
    auto* marker = new Image(kS, kS, PixelFormat::Grey);
    auto* mask = new Image(kS, kS, PixelFormat::Grey);
    for (uint32_t y = 0; y < kS; ++y)
        for (uint32_t x = 0; x < kS; ++x) {
            for (uint32_t c = 0; c < 3; ++c)
                color->data[(y * kS + x) * 3 + c] = tile->data[((y % 16) * 16 + x % 16) * 3 + c];
            const bool inside = x >= kX0 && x < kX1 && y >= kY0 && y < kY1;
            marker->data[y * kS + x] = inside ? 0.f : 1.f;
            mask->data[y * kS + x] = inside ? 1.f : 0.f;
        }
    OwnedLayers src({ { "Color", color }, { "Marker", marker } });
    src.setMask(mask);
    for (bool guided : { false, true }) {
        SCOPED_TRACE(guided ? "turned" : "plain");
        std::unique_ptr<Image> turn(new Image(2, 2, PixelFormat::Normal));
        for (size_t p = 0; p < 4; ++p) {
            turn->data[p * 3] = p % 2 ? 0.5f : -0.5f;
            turn->data[p * 3 + 1] = 0.8f;
        }
        OptimisedSynthesizer s;
        s.optimisedParams()->PatchSize = 5;
        s.optimisedParams()->UseAllLayers = false;
        ASSERT_TRUE(s.setInputs(&src.li, 64, 64, guided ? turn.get() : nullptr, nullptr, nullptr));
        PSGMasked sources;
        PDG_GridAll destinations;
        ASSERT_TRUE(s.synthesize(sources, destinations, {}, 0));
        ASSERT_TRUE(sources.maskOn);
        const Image* o = s.output->layers[1];
        size_t outside = 0;
        for (size_t p = 0; p < o->pixelCount(); ++p)
            outside += o->data[p] != 0.f;
        EXPECT_EQ(outside, 0u);
    }
}

// Progress only rises and ends at 100; the level observer sees every level once, coarsest
// first, and can draw each level's result while the pass goes on.
TEST_F(OptimisedQuality, ProgressRisesAndEveryLevelIsObserved)
{
    OwnedLayers src({ { "Color", cobbles(64, 64, 5) }, { "Normal", noiseImage(64, 64, PixelFormat::Normal, 6) } });
    OptimisedSynthesizer s; // makes the output
    ASSERT_TRUE(s.setInputs(&src.li, 80, 72, nullptr, nullptr, nullptr));
    OwnedLayers preview(
        { { "Color", new Image(80, 72, PixelFormat::RGB) }, { "Normal", new Image(80, 72, PixelFormat::Normal) } });
    std::vector<int> reports, levelsSeen;
    std::vector<double> previewDetail;
    TextureOptimiser* running = nullptr;
    TextureOptimiser::Inputs in;
    in.source = &src.li;
    in.sourceWidth = 64;
    in.sourceHeight = 64;
    in.output = s.output;
    in.patchSize = 5;
    in.iterations = 8;
    in.uniformity = 0.07f;
    in.seed = 3;
    in.progress = [&](int percent) { reports.push_back(percent); };
    int levelCount = 0;
    in.levelDone = [&](int level, int levels) {
        levelsSeen.push_back(level);
        levelCount = levels;
        running->renderLevel(preview.li);
        previewDetail.push_back(detailRatio(*src.li.layers[0], *preview.li.layers[0]));
        const Image* n = preview.li.layers[1];
        for (size_t p = 0; p < n->pixelCount(); ++p)
            ASSERT_NEAR(std::hypot(n->data[3 * p], n->data[3 * p + 1], n->data[3 * p + 2]), 1.f, 1e-3f);
    };
    TextureOptimiser optimiser(in);
    running = &optimiser;
    ASSERT_TRUE(optimiser.run());
    ASSERT_GE(levelCount, 2);
    ASSERT_EQ(int(levelsSeen.size()), levelCount);
    for (int i = 0; i < levelCount; ++i)
        EXPECT_EQ(levelsSeen[size_t(i)], levelCount - 1 - i);
    // Coarse levels drawn at full size are blocky copies: their detail grows towards the finest.
    EXPECT_GT(previewDetail.back(), 0.9);
    ASSERT_GT(reports.size(), 3u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 100);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), 100), 1);
}

// The limits of every parameter are accepted and run: the smallest and largest neighbourhood,
// the deepest pyramid, one round, no occurrence term.
TEST_F(OptimisedQuality, EveryParameterLimitRuns)
{
    using Params = OptimisedSynthesizer::OptimisedSynthesizerParams;
    struct Case {
        const char* what;
        void (*set)(Params&);
    };
    const Case cases[] = {
        { "patch 3", [](Params& p) { p.PatchSize = OptimisedSynthesizer::kMinPatchSize; } },
        { "patch 32", [](Params& p) { p.PatchSize = OptimisedSynthesizer::kMaxPatchSize; } },
        { "levels 12", [](Params& p) { p.Levels = OptimisedSynthesizer::kMaxLevels; } },
        { "iterations 1", [](Params& p) { p.Iterations = 1; } },
        { "uniformity 0", [](Params& p) { p.Uniformity = 0.f; } },
    };
    OwnedLayers src({ { "Color", cobbles(80, 80, 2) } });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OptimisedSynthesizer s;
        s.optimisedParams()->Iterations = 4;
        c.set(*s.optimisedParams());
        ASSERT_TRUE(s.setInputs(&src.li, 96, 80, nullptr, nullptr, nullptr));
        PSGBoundaryAll sources;
        PDG_GridAll destinations;
        messages.clear();
        EXPECT_TRUE(s.synthesize(sources, destinations, {}, 0));
        EXPECT_FALSE(messages.contains(QStringLiteral("refused"), MessageLevel::Error));
        EXPECT_GT(detailRatio(*src.li.layers[0], *s.output->layers[0]), 0.3);
    }
}
