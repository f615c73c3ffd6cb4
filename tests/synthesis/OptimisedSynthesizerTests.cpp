// The optimised kind beyond the shared contract: its parameter record, refused parameters,
// independence from the worker count, kept pixels under the output mask, and guidance.
#include "BasicPatchSynthesizer.h"
#include "OptimisedSynthesizer.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "PSGMasked.h"
#include "SynthesisRandom.h"
#include "SynthesisTestSupport.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace Weftor;
using namespace MorviaTest;
using namespace SynthesisTest;

using OptimisedParams = OptimisedSynthesizer::OptimisedSynthesizerParams;

namespace {

std::vector<float> allSamples(const LayeredImage& li)
{
    std::vector<float> all;
    for (const Image* layer : li.layers)
        all.insert(all.end(), layer->data, layer->data + layer->sampleCount());
    return all;
}

bool runPass(OptimisedSynthesizer& s, int startFilled = 0)
{
    PSGBoundaryAll sources;
    PDG_GridAll destinations;
    return s.synthesize(sources, destinations, {}, startFilled);
}

// Vertical stripes of the given period along x: the value depends on x only.
Image* stripes(uint32_t w, uint32_t h, int period)
{
    auto* img = new Image(w, h, PixelFormat::Grey);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            img->data[y * w + x] = (int(x) % period) < period / 2 ? 0.2f : 0.8f;
    return img;
}

// Mean absolute difference between horizontally and vertically adjacent pixels.
void gradients(const Image& img, double& alongX, double& alongY)
{
    alongX = alongY = 0;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const float v = img.pixelAt(int(x), int(y))[0];
            alongX += std::fabs(img.pixelAt(int(x) + 1, int(y))[0] - v);
            alongY += std::fabs(img.pixelAt(int(x), int(y) + 1)[0] - v);
        }
    alongX /= double(img.pixelCount());
    alongY /= double(img.pixelCount());
}

class OptimisedSynthesis : public ::testing::Test {
protected:
    void SetUp() override { SynthesisRandom::setFixedSeed(77); }
    void TearDown() override { SynthesisRandom::clearFixedSeed(); }
    MessageRecorder messages;
};

} // namespace

TEST(OptimisedParamsXml, DefaultsAreWrittenInOrderAndReadBack)
{
    OptimisedSynthesizer s;
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* e = doc.NewElement("Synthesizer");
    doc.InsertEndChild(e);
    s.writeParams(e);
    EXPECT_STREQ(e->Attribute("Type"), "Patch Based Optimised");
    std::vector<std::pair<std::string, std::string>> children;
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        children.emplace_back(c->Name(), c->GetText() ? c->GetText() : "");
    const std::vector<std::pair<std::string, std::string>> expected
        = { { "TargetWidth", "1024" }, { "TargetHeight", "1024" }, { "UseAllLayers", "1" }, { "PatchSize", "7" },
              { "Levels", "0" }, { "Iterations", "32" }, { "Uniformity", "0.07" } };
    EXPECT_EQ(children, expected);

    // Values that no default shares read back exactly; a missing child keeps the field.
    OptimisedParams written;
    written.TargetWidth = 300;
    written.UseAllLayers = false;
    written.PatchSize = 9;
    written.Levels = 3;
    written.Iterations = 6;
    written.Uniformity = 0.125f;
    tinyxml2::XMLElement* f = doc.NewElement("Synthesizer");
    doc.InsertEndChild(f);
    written.writeParams(f);
    f->DeleteChild(f->FirstChildElement("Levels"));
    OptimisedParams read;
    read.Levels = 5;
    read.readParams(f);
    EXPECT_EQ(read.TargetWidth, 300);
    EXPECT_FALSE(read.UseAllLayers);
    EXPECT_EQ(read.PatchSize, 9);
    EXPECT_EQ(read.Levels, 5);
    EXPECT_EQ(read.Iterations, 6);
    EXPECT_EQ(read.Uniformity, 0.125f);
}

TEST(OptimisedParamsXml, CopyToOtherKindsCopiesTheBaseFieldsOnly)
{
    OptimisedParams from;
    from.TargetWidth = 77;
    from.PatchSize = 11;
    BasicPatchSynthesizer::BasicPatchSynthesizerParams blended;
    EXPECT_EQ(from.copyTo(&blended), nullptr);
    EXPECT_EQ(blended.TargetWidth, 77);
    EXPECT_EQ(blended.PatchSize, 100);

    OptimisedSynthesizer s;
    s.optimisedParams()->Iterations = 9;
    s.optimisedParams()->Uniformity = 0.5f;
    std::unique_ptr<OptimisedSynthesizer> copy(s.clone());
    EXPECT_EQ(copy->optimisedParams()->Iterations, 9);
    EXPECT_EQ(copy->optimisedParams()->Uniformity, 0.5f);
    EXPECT_EQ(copy->output, nullptr);
}

TEST_F(OptimisedSynthesis, RefusesImpossibleParameters)
{
    struct Case {
        const char* what;
        void (*set)(OptimisedParams&);
    };
    const Case cases[] = {
        { "patch 2", [](OptimisedParams& p) { p.PatchSize = 2; } },
        { "patch 33", [](OptimisedParams& p) { p.PatchSize = 33; } },
        { "levels -1", [](OptimisedParams& p) { p.Levels = -1; } },
        { "levels 13", [](OptimisedParams& p) { p.Levels = 13; } },
        { "iterations 0", [](OptimisedParams& p) { p.Iterations = 0; } },
        { "iterations 101", [](OptimisedParams& p) { p.Iterations = 101; } },
        { "uniformity -0.1", [](OptimisedParams& p) { p.Uniformity = -0.1f; } },
        { "uniformity NaN", [](OptimisedParams& p) { p.Uniformity = std::numeric_limits<float>::quiet_NaN(); } },
    };
    OwnedLayers src({ { "Color", noiseImage(32, 32, PixelFormat::RGB, 3) } });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OptimisedSynthesizer s;
        c.set(*s.optimisedParams());
        ASSERT_TRUE(s.setInputs(&src.li, 40, 40, nullptr, nullptr, nullptr));
        messages.clear();
        EXPECT_FALSE(runPass(s));
        EXPECT_TRUE(messages.contains(QStringLiteral("synthesis refused"), MessageLevel::Error));
        for (size_t i = 0; i < s.output->layers[0]->sampleCount(); ++i)
            ASSERT_EQ(s.output->layers[0]->data[i], 0.f);
    }
}

// The random draws depend on the seed and the pixel only, and the work is split the same way
// whatever runs it: the pool and the calling thread alone give the same bits, with and without
// guidance. Another seed gives another texture.
TEST_F(OptimisedSynthesis, ResultDependsOnTheSeedButNotOnTheWorkers)
{
    OwnedLayers src({ { "Color", noiseImage(48, 40, PixelFormat::RGB, 5) },
        { "Normal", noiseImage(48, 40, PixelFormat::Normal, 6) } });
    std::unique_ptr<Image> direction(new Image(5, 3, PixelFormat::Normal));
    for (size_t p = 0; p < direction->pixelCount(); ++p) {
        direction->data[p * 3] = std::sin(0.7f * float(p));
        direction->data[p * 3 + 1] = std::cos(0.7f * float(p));
    }
    for (const Image* dir : { static_cast<const Image*>(nullptr), static_cast<const Image*>(direction.get()) }) {
        SCOPED_TRACE(dir ? "guided" : "plain");
        std::vector<std::vector<float>> results;
        for (int round = 0; round < 3; ++round) {
            OptimisedSynthesizer s;
            s.optimisedParams()->PatchSize = 5;
            s.singleThreaded = round == 1;
            ASSERT_TRUE(s.setInputs(&src.li, 96, 80, dir, nullptr, nullptr));
            SynthesisRandom::setFixedSeed(round == 2 ? 78 : 77);
            ASSERT_TRUE(runPass(s));
            results.push_back(allSamples(*s.output));
            // Averaged normals are renormalised.
            const Image* n = s.output->layers[1];
            for (size_t p = 0; p < n->pixelCount(); ++p) {
                const float* v = n->data + p * 3;
                ASSERT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.f, 1e-5f) << p;
            }
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_NE(results[0], results[2]);
    }
}

// Pixels outside the output mask keep what a previous pass left there; the others change.
TEST_F(OptimisedSynthesis, OutputMaskKeepsThePixelsOutsideIt)
{
    OwnedLayers src({ { "Color", noiseImage(40, 40, PixelFormat::RGB, 7) } });
    OptimisedSynthesizer s;
    s.optimisedParams()->PatchSize = 5;
    ASSERT_TRUE(s.setInputs(&src.li, 64, 48, nullptr, nullptr, nullptr));
    ASSERT_TRUE(runPass(s));
    std::unique_ptr<Image> first(s.output->layers[0]->clone());

    // A mask of another size than the output: its right half admits output x >= 32.
    std::unique_ptr<Image> mask(new Image(16, 8, PixelFormat::Grey));
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 8; x < 16; ++x)
            mask->data[y * 16 + x] = 1.f;
    ASSERT_TRUE(s.setInputs(&src.li, 64, 48, nullptr, nullptr, mask.get()));
    SynthesisRandom::setFixedSeed(5);
    ASSERT_TRUE(runPass(s));
    const Image* o = s.output->layers[0];
    int changedRight = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool same = o->pixelAt(x, y)[0] == first->pixelAt(x, y)[0];
            if (x < 31)
                ASSERT_TRUE(same) << x << "," << y;
            else if (x > 32 && !same)
                ++changedRight;
        }
    EXPECT_GT(changedRight, 31 * 48 / 2);
}

// A direction map of (1, 0) turns vertical stripes into horizontal ones and turns the normals
// with them; a scale map value of 0.5 (sampling step 2) halves the stripes' period.
TEST_F(OptimisedSynthesis, DirectionAndScaleMapsTurnAndScaleTheLookup)
{
    const float n[3] = { 0.6f, 0.f, 0.8f };
    auto* normal = new Image(64, 64, PixelFormat::Normal);
    for (size_t p = 0; p < normal->pixelCount(); ++p)
        for (int c = 0; c < 3; ++c)
            normal->data[p * 3 + size_t(c)] = n[c];
    OwnedLayers src({ { "Height", stripes(64, 64, 16) }, { "Normal", normal } });

    std::unique_ptr<Image> turn(new Image(4, 4, PixelFormat::Normal));
    for (size_t p = 0; p < turn->pixelCount(); ++p)
        turn->data[p * 3] = 1.f;
    double ax = 0, ay = 0;
    {
        OptimisedSynthesizer s;
        s.optimisedParams()->PatchSize = 5;
        ASSERT_TRUE(s.setInputs(&src.li, 80, 72, turn.get(), nullptr, nullptr));
        ASSERT_TRUE(runPass(s));
        gradients(*s.output->layers[0], ax, ay);
        EXPECT_LT(ax * 2.5, ay) << "stripes run along x";
        const Image* on = s.output->layers[1];
        for (size_t p = 0; p < on->pixelCount(); ++p) {
            ASSERT_NEAR(on->data[p * 3], 0.f, 1e-4f);
            ASSERT_NEAR(on->data[p * 3 + 1], -0.6f, 1e-4f);
            ASSERT_NEAR(on->data[p * 3 + 2], 0.8f, 1e-4f);
        }
    }
    // Plain: stripes stay vertical with the source period (2 transitions per 16 pixels);
    // scaled: twice as many transitions.
    auto transitions = [](const Image& img) {
        int count = 0;
        for (int y = 0; y < int(img.height); ++y)
            for (int x = 0; x < int(img.width); ++x)
                count += (img.pixelAt(x, y)[0] > 0.5f) != (img.pixelAt(x + 1, y)[0] > 0.5f);
        return double(count) / double(img.height);
    };
    std::unique_ptr<Image> half(constantImage(3, 3, PixelFormat::Grey, 0.5f));
    OptimisedSynthesizer plain, scaled;
    plain.optimisedParams()->PatchSize = 5;
    scaled.optimisedParams()->PatchSize = 5;
    ASSERT_TRUE(plain.setInputs(&src.li, 128, 64, nullptr, nullptr, nullptr));
    ASSERT_TRUE(scaled.setInputs(&src.li, 128, 64, nullptr, half.get(), nullptr));
    ASSERT_TRUE(runPass(plain));
    ASSERT_TRUE(runPass(scaled));
    gradients(*plain.output->layers[0], ax, ay);
    EXPECT_LT(ay * 2.5, ax) << "stripes run along y " << ax << " " << ay;
    EXPECT_NEAR(transitions(*plain.output->layers[0]), 16.0, 3.0);
    EXPECT_NEAR(transitions(*scaled.output->layers[0]), 32.0, 6.0);
}

// Matches come only from where the source mask admits a whole neighbourhood, even where the
// texture outside matches just as well: the left and right halves hold the same noise, and a
// second layer (not matched: first layer only) marks every pixel outside the mask.
TEST_F(OptimisedSynthesis, MaskedSourceAdmitsOnlyMaskedNeighbourhoods)
{
    ScopedWorkingDirectory workDir; // the mask preprocessing writes "finalmask.png"
    std::unique_ptr<Image> half(noiseImage(48, 48, PixelFormat::RGB, 11));
    auto* color = new Image(96, 48, PixelFormat::RGB);
    auto* marker = new Image(96, 48, PixelFormat::Grey);
    auto* mask = new Image(96, 48, PixelFormat::Grey);
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 96; ++x) {
            for (int c = 0; c < 3; ++c)
                color->data[(y * 96 + x) * 3 + uint32_t(c)] = half->data[(y * 48 + x % 48) * 3 + uint32_t(c)];
            marker->data[y * 96 + x] = x < 40 ? 0.f : 1.f;
            mask->data[y * 96 + x] = x < 40 ? 1.f : 0.f;
        }
    OwnedLayers src({ { "Color", color }, { "Marker", marker } });
    src.setMask(mask);

    OptimisedSynthesizer s;
    s.optimisedParams()->PatchSize = 5;
    s.optimisedParams()->UseAllLayers = false;
    ASSERT_TRUE(s.setInputs(&src.li, 64, 64, nullptr, nullptr, nullptr));
    PSGMasked sources;
    PDG_GridAll destinations;
    ASSERT_TRUE(s.synthesize(sources, destinations, {}, 0));
    ASSERT_TRUE(sources.maskOn);
    const Image* o = s.output->layers[1];
    for (size_t p = 0; p < o->pixelCount(); ++p)
        ASSERT_EQ(o->data[p], 0.f) << "pixel " << p;
}

// Sources and outputs smaller than a neighbourhood, thin ones and forced pyramid depths run to
// the end and write every output pixel (sampling wraps where nothing fits).
TEST_F(OptimisedSynthesis, TinyAndThinSizesRunToTheEnd)
{
    struct Case {
        uint32_t sw, sh;
        int ow, oh;
        int levels;
        bool guided;
    };
    const Case cases[] = {
        { 2, 2, 1, 1, 0, false },
        { 3, 50, 7, 5, 0, true },
        { 64, 64, 5, 200, 0, false },
        { 40, 24, 33, 17, 12, true },
        { 9, 9, 64, 64, 12, false },
    };
    std::unique_ptr<Image> direction(new Image(2, 2, PixelFormat::Normal));
    for (size_t p = 0; p < direction->pixelCount(); ++p) {
        direction->data[p * 3] = p % 2 ? 0.7f : -0.3f;
        direction->data[p * 3 + 1] = 0.7f;
    }
    std::unique_ptr<Image> scale(constantImage(1, 1, PixelFormat::Grey, 0.2f)); // step 2.6
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh << " levels "
                                          << c.levels << (c.guided ? " guided" : ""));
        OwnedLayers src({ { "Color", noiseImage(c.sw, c.sh, PixelFormat::RGB, 3) },
            { "Normal", noiseImage(c.sw, c.sh, PixelFormat::Normal, 4) } });
        OptimisedSynthesizer s;
        s.optimisedParams()->Levels = c.levels;
        s.optimisedParams()->Iterations = 2;
        ASSERT_TRUE(s.setInputs(
            &src.li, c.ow, c.oh, c.guided ? direction.get() : nullptr, c.guided ? scale.get() : nullptr, nullptr));
        ASSERT_TRUE(runPass(s));
        const Image* o = s.output->layers[0];
        for (size_t i = 0; i < o->sampleCount(); ++i)
            ASSERT_TRUE(o->data[i] > 0.f && o->data[i] < 1.f) << i;
    }
}

// A cancel that arrives in the middle of the pyramid stops at the next round: no report
// follows the one that asked, and the output keeps what it held.
TEST_F(OptimisedSynthesis, CancelInTheMiddleLeavesTheOutputAsItWas)
{
    OwnedLayers src({ { "Color", noiseImage(64, 64, PixelFormat::RGB, 9) } });
    OptimisedSynthesizer s;
    ASSERT_TRUE(s.setInputs(&src.li, 96, 96, nullptr, nullptr, nullptr));
    std::vector<int> reports;
    PSGBoundaryAll sources;
    PDG_GridAll destinations;
    ASSERT_TRUE(s.synthesize(
        sources, destinations,
        [&](int percent) {
            reports.push_back(percent);
            if (percent >= 30)
                s.requestCancel();
        },
        0));
    ASSERT_FALSE(reports.empty());
    EXPECT_GE(reports.back(), 30);
    EXPECT_LT(reports.back(), 100);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](int r) { return r >= 30; }), 1);
    EXPECT_TRUE(
        messages.has(QStringLiteral("Texture synthesis cancelled; the output is unchanged."), MessageLevel::Info));
    const Image* o = s.output->layers[0];
    for (size_t i = 0; i < o->sampleCount(); ++i)
        ASSERT_EQ(o->data[i], 0.f);
}
