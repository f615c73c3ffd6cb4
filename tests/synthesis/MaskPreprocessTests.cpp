// Surface mask preprocessing: admissible corners, the messages, "finalmask.png".
#include "ImageIO.h"
#include "PSGMasked.h"
#include "SynthesisTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace Weftor;
using namespace MorviaTest;
using namespace SynthesisTest;

namespace {

const QString kPrepare = QStringLiteral("Preprocessing surface mask.");
const QString kPhaseY = QStringLiteral("Filtering surface mask (phase Y).");
const QString kPhaseX = QStringLiteral("Filtering surface mask (phase X).");
const QString kNoCandidates = QStringLiteral(
    "Cannot find suitable source pixels for given pattern with. Mask is turned off. Try using smaller patch size!");

using Corners = std::vector<std::pair<int32_t, int32_t>>;

// The admissibility rule stated directly: every mask pixel of the square (x - B, y - B) ..
// (x + P + B, y + P + B) is inside, every column c of it satisfies B < c < w - P - B, and
// B < y < h - P - B.
Corners bruteForceCorners(const std::vector<uint8_t>& inside, int w, int h, int P, int B)
{
    Corners out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!(y > B && y < h - P - B))
                continue;
            bool ok = true;
            for (int c = x - B; ok && c <= x + P + B; ++c) {
                if (!(c > B && c < w - P - B)) {
                    ok = false;
                    break;
                }
                for (int r = y - B; ok && r <= y + P + B; ++r)
                    ok = inside[size_t(r) * w + c] != 0;
            }
            if (ok)
                out.emplace_back(x, y);
        }
    return out;
}

} // namespace

class MaskPreprocess : public ::testing::Test {
protected:
    ScopedWorkingDirectory workDir; // "finalmask.png" lands here
    MessageRecorder messages;

    Image* loadFinalMask()
    {
        ImageFileInfo info;
        auto* image = new Image;
        EXPECT_TRUE(QFile::exists(workDir.filePath(QStringLiteral("finalmask.png"))));
        loadImage(info, workDir.filePath(QStringLiteral("finalmask.png")), image);
        return image;
    }
};

TEST_F(MaskPreprocess, FullMaskGivesTheInteriorCornersRowByRow)
{
    OwnedLayers src({ { "Color", constantImage(100, 100, PixelFormat::RGB, 0.5f) } });
    src.setMask(constantImage(100, 100, PixelFormat::Grey, 1.f));
    PSGMasked g;
    g.init(&src.li, 20, 5);

    ASSERT_TRUE(g.maskOn);
    ASSERT_EQ(g.candidates.size(), 2691u);
    EXPECT_EQ(g.candidates.front(), std::make_pair(11, 6));
    EXPECT_EQ(g.candidates.back(), std::make_pair(49, 74));
    size_t i = 0;
    for (int y = 6; y <= 74; ++y)
        for (int x = 11; x <= 49; ++x, ++i)
            ASSERT_EQ(g.candidates[i], std::make_pair(x, y));

    // Three Info messages in order, no error.
    const int a = messages.indexOf(kPrepare), b = messages.indexOf(kPhaseY), c = messages.indexOf(kPhaseX);
    EXPECT_GE(a, 0);
    EXPECT_GT(b, a);
    EXPECT_GT(c, b);
    EXPECT_TRUE(messages.has(kPrepare, MessageLevel::Info));
    EXPECT_EQ(messages.countLevel(MessageLevel::Error), 0);

    // The written file is the column result: columns 6 .. 74 white on every row.
    std::unique_ptr<Image> dump(loadFinalMask());
    ASSERT_EQ(dump->width, 100u);
    ASSERT_EQ(dump->height, 100u);
    EXPECT_EQ(dump->format, PixelFormat::Grey);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(dump->pixelAt(x, y)[0], (x >= 6 && x <= 74) ? 1.f : 0.f) << x << "," << y;
}

TEST_F(MaskPreprocess, MaskInsideNowhereTurnsTheMaskOffAndWritesBlack)
{
    OwnedLayers src({ { "Color", constantImage(64, 48, PixelFormat::RGB, 0.5f) } });
    src.setMask(constantImage(64, 48, PixelFormat::Grey, 0.f));
    PSGMasked g;
    g.init(&src.li, 8, 2);

    EXPECT_FALSE(g.maskOn);
    EXPECT_TRUE(g.candidates.empty());
    const int c = messages.indexOf(kPhaseX), e = messages.indexOf(kNoCandidates);
    EXPECT_GE(messages.indexOf(kPrepare), 0);
    EXPECT_GT(e, c);
    EXPECT_TRUE(messages.has(kNoCandidates, MessageLevel::Error));

    std::unique_ptr<Image> dump(loadFinalMask());
    ASSERT_EQ(dump->width, 64u);
    ASSERT_EQ(dump->height, 48u);
    for (size_t i = 0; i < dump->sampleCount(); ++i)
        ASSERT_EQ(dump->data[i], 0.f);

    // With the mask off, corners are random over the whole source.
    int x = 0, y = 0;
    for (int k = 0; k < 200; ++k) {
        g.next(x, y);
        ASSERT_GE(x, 0);
        ASSERT_LE(x, 64);
    }
}

TEST_F(MaskPreprocess, MaskChannelOutsideTheMaskReadsChannelZero)
{
    // Channel 0 admits everything, channels 1 and 2 nothing.
    struct Case {
        int channel;
        size_t corners;
    };
    const Case cases[] = { { 0, 2691 }, { 1, 0 }, { 2, 0 }, { 3, 2691 }, { 7, 2691 }, { -1, 2691 }, { -100, 2691 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        auto* mask = new Image(100, 100, PixelFormat::RGB);
        for (size_t p = 0; p < mask->pixelCount(); ++p)
            mask->data[p * 3] = 1.f;
        OwnedLayers src({ { "Color", new Image(100, 100, PixelFormat::Grey) } });
        src.setMask(mask, c.channel);
        PSGMasked g;
        g.init(&src.li, 20, 5);
        EXPECT_EQ(g.candidates.size(), c.corners);
        EXPECT_EQ(g.maskOn, c.corners > 0);
    }
}

TEST_F(MaskPreprocess, SizesAndWindowsAtTheLimits)
{
    struct Case {
        const char* name;
        uint32_t layerSize, maskSize;
        int P, B;
        size_t corners;
    };
    const Case cases[] = {
        // A mask larger than the layers is read only over the layers' size.
        { "larger mask", 100, 150, 20, 5, 2691 },
        // A window close to the source size leaves no corner.
        { "window near the source size", 100, 100, 80, 10, 0 },
        // No band: columns 1 .. 19 qualify, so corners x = 1 .. 9 on rows y = 1 .. 19.
        { "no boundary", 30, 30, 10, 0, 9 * 19 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        OwnedLayers src({ { "Color", new Image(c.layerSize, c.layerSize, PixelFormat::Grey) } });
        src.setMask(constantImage(c.maskSize, c.maskSize, PixelFormat::Grey, 1.f));
        PSGMasked g;
        g.init(&src.li, c.P, c.B);
        EXPECT_EQ(g.candidates.size(), c.corners);
        EXPECT_EQ(messages.has(kNoCandidates, MessageLevel::Error), c.corners == 0);
    }
}

// The separable two-phase filter gives exactly the corners of the admissibility rule on masks
// with holes, thin bridges and edge contact.
TEST_F(MaskPreprocess, MatchesTheAdmissibilityRuleOnIrregularMasks)
{
    struct Case {
        int w, h, P, B;
        unsigned seed;
    };
    const Case cases[] = { { 90, 70, 10, 3, 1 }, { 61, 83, 7, 2, 2 }, { 40, 40, 4, 0, 3 }, { 120, 50, 12, 5, 4 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        std::mt19937 rng(c.seed);
        std::vector<uint8_t> inside(size_t(c.w) * c.h, 1);
        // Punch rectangular holes of random size.
        std::uniform_int_distribution<int> px(0, c.w - 1), py(0, c.h - 1), ps(1, 6);
        for (int k = 0; k < 12; ++k) {
            const int x0 = px(rng), y0 = py(rng), sw = ps(rng), sh = ps(rng);
            for (int y = y0; y < std::min(c.h, y0 + sh); ++y)
                for (int x = x0; x < std::min(c.w, x0 + sw); ++x)
                    inside[size_t(y) * c.w + x] = 0;
        }
        auto* mask = new Image(uint32_t(c.w), uint32_t(c.h), PixelFormat::RGBA);
        for (size_t p = 0; p < inside.size(); ++p)
            mask->data[p * 4 + 3] = inside[p] ? 0.75f : -0.5f; // read through channel 3
        OwnedLayers src({ { "Color", new Image(uint32_t(c.w), uint32_t(c.h), PixelFormat::Grey) } });
        src.setMask(mask, 3);
        PSGMasked g;
        g.init(&src.li, c.P, c.B);
        const Corners expected = bruteForceCorners(inside, c.w, c.h, c.P, c.B);
        EXPECT_EQ(g.candidates, expected);
        EXPECT_EQ(g.maskOn, !expected.empty());
    }
}
