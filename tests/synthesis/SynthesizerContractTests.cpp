// Invariants every synthesizer kind keeps: output size and formats, registered layers, the
// output mask, masked sources and cancellation.
#include "BasicPatchSynthesizer.h"
#include "CutoutPatchSynthesizer.h"
#include "OptimisedSynthesizer.h"
#include "PDGBoundary.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "PSGMasked.h"
#include "SynthesisRandom.h"
#include "SynthesisTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Weftor;
using namespace MorviaTest;
using namespace SynthesisTest;

namespace {

struct Kind {
    const char* name;
    std::function<ImageSynthesizer*()> make;
    // Whether the kind runs the patch loop (destinations one after another, counted patches).
    bool patchLoop = true;
};

void PrintTo(const Kind& kind, std::ostream* os)
{
    *os << kind.name;
}

// Small windows keep each pass quick; B = 4 with the default feather of 4 keeps every patch
// interior fully written by both patch kinds. The optimised kind gets a small neighbourhood
// that fits the same tests (its seam bands then stay within the patch kinds' windows).
void smallPatches(ImageSynthesizer& s, int P = 16, int B = 4)
{
    if (auto* o = dynamic_cast<OptimisedSynthesizer::OptimisedSynthesizerParams*>(s.params)) {
        o->PatchSize = 5;
        o->Iterations = 2;
        return;
    }
    auto* p = s.patchParams();
    p->PatchSize = P;
    p->PatchBoundary = B;
    p->MaxTries = 4;
}

const QString kFinished = QStringLiteral("Texture synthesis finished.");

} // namespace

class SynthesizerContract : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        // A fixed seed makes a failing case repeat; no assertion here depends on the
        // particular random sequence.
        SynthesisRandom::setFixedSeed(1234);
        synth.reset(GetParam().make());
        smallPatches(*synth);
    }
    void TearDown() override { SynthesisRandom::clearFixedSeed(); }

    void run(int startFilled = 0, ProgressCallback progress = {})
    {
        PSGBoundaryAll sources;
        PDG_GridAll destinations;
        synth->synthesize(sources, destinations, std::move(progress), startFilled);
    }

    std::unique_ptr<ImageSynthesizer> synth;
    MessageRecorder messages;
};

TEST_P(SynthesizerContract, OutputHasTheTargetSizeAndTheSourceLayersAttributes)
{
    auto* color = noiseImage(48, 40, PixelFormat::RGB, 1);
    color->sourceFormat = SourceFormat::PNG;
    color->sampleDepth = SampleDepth::UInt8;
    auto* height = noiseImage(48, 40, PixelFormat::Grey, 2);
    height->sourceFormat = SourceFormat::EXR;
    height->sampleDepth = SampleDepth::Float32;
    auto* normal = noiseImage(48, 40, PixelFormat::Normal, 3);
    normal->sourceFormat = SourceFormat::TGA;
    normal->sampleDepth = SampleDepth::UInt16;
    normal->xyUnsigned = true;
    normal->invertY = true;
    auto* rgba = noiseImage(48, 40, PixelFormat::RGBA, 4);
    OwnedLayers src({ { "Color", color }, { "Height", height }, { "Normal", normal }, { "Alpha", rgba } });

    ASSERT_TRUE(synth->setInputs(&src.li, 90, 70, nullptr, nullptr, nullptr));
    run();
    ASSERT_NE(synth->output, nullptr);
    ASSERT_EQ(synth->output->layerCount(), 4);
    EXPECT_EQ(synth->output->names, src.li.names);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Image* o = synth->output->layers[size_t(i)];
        const Image* s = src.li.layers[size_t(i)];
        EXPECT_EQ(o->width, 90u);
        EXPECT_EQ(o->height, 70u);
        EXPECT_EQ(o->format, s->format);
        EXPECT_EQ(o->sourceFormat, s->sourceFormat);
        EXPECT_EQ(o->sampleDepth, s->sampleDepth);
        EXPECT_EQ(o->invertX, s->invertX);
        EXPECT_EQ(o->invertY, s->invertY);
        EXPECT_EQ(o->xyUnsigned, s->xyUnsigned);
        EXPECT_EQ(o->zUnsigned, s->zUnsigned);
        // Patch interiors tile the whole output, so no pixel keeps the initial zero.
        for (size_t p = 0; p < o->pixelCount(); ++p)
            ASSERT_NE(o->data[p * size_t(o->channelCount())], 0.f) << "pixel " << p;
    }
    EXPECT_TRUE(messages.has(kFinished, MessageLevel::Success));
}

// With a fixed seed a pass repeats exactly, for both kinds: the cut-out seam threads draw from
// streams seeded in order from the shared generator, so their interleaving does not matter.
TEST_P(SynthesizerContract, AFixedSeedRepeatsThePassExactly)
{
    OwnedLayers src({ { "Color", noiseImage(48, 40, PixelFormat::RGB, 5) },
        { "Normal", noiseImage(48, 40, PixelFormat::Normal, 6) } });
    std::vector<std::vector<float>> outputs;
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<ImageSynthesizer> s(GetParam().make());
        smallPatches(*s);
        ASSERT_TRUE(s->setInputs(&src.li, 80, 64, nullptr, nullptr, nullptr));
        SynthesisRandom::setFixedSeed(99);
        PSGBoundaryAll sources;
        PDG_GridAll destinations;
        s->synthesize(sources, destinations, {}, 0);
        std::vector<float> all;
        for (const Image* layer : s->output->layers)
            all.insert(all.end(), layer->data, layer->data + layer->sampleCount());
        outputs.push_back(std::move(all));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

// The same placement goes to every layer: layers made from one picture stay identical, also
// when the direction and scale maps rotate and scale the patches.
TEST_P(SynthesizerContract, LayersStayRegistered)
{
    auto* color = noiseImage(40, 40, PixelFormat::RGB, 5);
    auto* copy = color->clone();
    auto* red = channelImage(*color, 0);
    OwnedLayers src({ { "Color", color }, { "Copy", copy }, { "Red", red } });

    std::unique_ptr<Image> direction(new Image(4, 4, PixelFormat::Normal));
    for (size_t p = 0; p < direction->pixelCount(); ++p) {
        const float a = 0.4f * float(p);
        direction->data[p * 3] = std::sin(a);
        direction->data[p * 3 + 1] = std::cos(a);
        direction->data[p * 3 + 2] = 0.f;
    }
    std::unique_ptr<Image> scale(constantImage(3, 3, PixelFormat::Grey, 0.8f));

    ASSERT_TRUE(synth->setInputs(&src.li, 64, 56, direction.get(), scale.get(), nullptr));
    run();
    const Image& out0 = *synth->output->layers[0];
    const Image& out1 = *synth->output->layers[1];
    const Image& out2 = *synth->output->layers[2];
    EXPECT_TRUE(samePixels(out0, out1));
    for (size_t p = 0; p < out0.pixelCount(); ++p)
        ASSERT_NEAR(out2.data[p], out0.data[p * 3], 1e-6f) << "pixel " << p;
}

TEST_P(SynthesizerContract, OutputMaskLimitsTheWrittenPixels)
{
    OwnedLayers src({ { "Color", noiseImage(40, 40, PixelFormat::RGB, 6) },
        { "Height", noiseImage(40, 40, PixelFormat::Grey, 7) } });

    {
        SCOPED_TRACE("zero mask");
        std::unique_ptr<Image> zero(new Image(16, 16, PixelFormat::Grey));
        ASSERT_TRUE(synth->setInputs(&src.li, 64, 64, nullptr, nullptr, zero.get()));
        run();
        for (const Image* o : synth->output->layers)
            for (size_t i = 0; i < o->sampleCount(); ++i)
                ASSERT_EQ(o->data[i], 0.f);
        // Every destination still counts as applied.
        if (GetParam().patchLoop) {
            EXPECT_TRUE(messages.has(QStringLiteral("0 patches out of 25 timed out"), MessageLevel::Info));
        }
    }
    {
        SCOPED_TRACE("left part");
        // Same size as the output, so the bilinear lookup lands on whole pixels.
        std::unique_ptr<Image> left(new Image(64, 64, PixelFormat::Grey));
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 26; ++x)
                left->data[y * 64 + x] = 1.f;
        synth->releaseInputs();
        ASSERT_TRUE(synth->setInputs(&src.li, 64, 64, nullptr, nullptr, left.get()));
        run();
        for (const Image* o : synth->output->layers)
            for (uint32_t y = 0; y < 64; ++y)
                for (uint32_t x = 0; x < 64; ++x)
                    ASSERT_EQ(o->pixelAt(int(x), int(y))[0] != 0.f, x < 26) << x << "," << y;
    }
}

// With a masked source every written value comes from the admitted region.
TEST_P(SynthesizerContract, MaskedSourceTakesPatchesFromTheMaskOnly)
{
    ScopedWorkingDirectory workDir; // the preprocessing writes "finalmask.png"
    auto* color = new Image(96, 48, PixelFormat::Grey);
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 96; ++x)
            color->data[y * 96 + x] = x < 48 ? 0.25f : 0.75f;
    // The window reaches B - 1 pixels beyond the admitted square, so the mask stops short.
    auto* mask = new Image(96, 48, PixelFormat::Grey);
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            mask->data[y * 96 + x] = 1.f;
    OwnedLayers src({ { "Color", color } });
    src.setMask(mask);

    smallPatches(*synth, 8, 4);
    ASSERT_TRUE(synth->setInputs(&src.li, 50, 50, nullptr, nullptr, nullptr));
    PSGMasked sources;
    PDG_GridAll destinations;
    synth->synthesize(sources, destinations, {}, 0);
    ASSERT_TRUE(sources.maskOn);
    const Image* o = synth->output->layers[0];
    for (size_t p = 0; p < o->pixelCount(); ++p)
        ASSERT_EQ(o->data[p], 0.25f) << "pixel " << p;
}

TEST_P(SynthesizerContract, CancelStopsEarlyAndStillReportsTheCounts)
{
    OwnedLayers src({ { "Color", noiseImage(40, 40, PixelFormat::RGB, 8) } });
    ASSERT_TRUE(synth->setInputs(&src.li, 96, 96, nullptr, nullptr, nullptr));
    if (!GetParam().patchLoop) {
        // The optimisation reports 0 before its first round; cancelled there, it leaves the
        // output as it was. A new pass clears the request and runs to 100.
        std::vector<int> reports;
        run(0, [&](int percent) {
            reports.push_back(percent);
            synth->requestCancel();
        });
        EXPECT_EQ(reports, std::vector<int>({ 0 }));
        // A cancelled optimisation says so, and does not also call itself finished.
        EXPECT_TRUE(
            messages.has(QStringLiteral("Texture synthesis cancelled; the output is unchanged."), MessageLevel::Info));
        EXPECT_FALSE(messages.has(kFinished, MessageLevel::Success));
        const Image* o = synth->output->layers[0];
        for (size_t i = 0; i < o->sampleCount(); ++i)
            ASSERT_EQ(o->data[i], 0.f);
        synth->requestCancel();
        reports.clear();
        run(0, [&](int percent) { reports.push_back(percent); });
        ASSERT_FALSE(reports.empty());
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_EQ(reports.back(), 100);
        for (size_t i = 0; i < o->sampleCount(); ++i)
            ASSERT_NE(o->data[i], 0.f);
        return;
    }
    // The first progress report comes at the second grid row (dy = 4); cancelling there lets
    // the destination in hand finish at most.
    std::vector<int> reports;
    run(0, [&](int percent) {
        reports.push_back(percent);
        synth->requestCancel();
    });
    EXPECT_EQ(reports, std::vector<int>({ 4 }));
    EXPECT_TRUE(messages.has(kFinished, MessageLevel::Success));
    int timedOut = -1, applied = -1;
    ASSERT_TRUE(lastCounts(messages, timedOut, applied));
    EXPECT_GE(applied, 7); // the whole first row
    EXPECT_LE(applied, 8);
    // The first row of windows covers rows -12 .. 11 (wrapping to the top), the one patch that
    // may follow rows 4 .. 27; the rows between were never reached.
    const Image* o = synth->output->layers[0];
    for (uint32_t y = 28; y < 84; ++y)
        for (uint32_t x = 0; x < 96; ++x)
            ASSERT_EQ(o->pixelAt(int(x), int(y))[0], 0.f);

    // A new pass clears the request on entry and runs to the end.
    messages.clear();
    synth->requestCancel();
    run();
    ASSERT_TRUE(lastCounts(messages, timedOut, applied));
    EXPECT_EQ(applied, 49);
}

// The seam pre-pass: an output filled with the input stays the input away from the seams.
TEST_P(SynthesizerContract, BoundaryPassOnlyTouchesTheSeams)
{
    OwnedLayers src({ { "Color", noiseImage(64, 64, PixelFormat::RGB, 9) } });
    ASSERT_TRUE(synth->setInputs(&src.li, 64, 64, nullptr, nullptr, nullptr));
    synth->output->copyPixelsFrom(src.li);
    PSGBoundaryAll sources;
    PDGBoundary destinations;
    synth->synthesize(sources, destinations, {}, 1);
    const Image* o = synth->output->layers[0];
    const Image* s = src.li.layers[0];
    // Windows are 24 wide around x = 0 and y = 0 (12 each side); pixels farther away keep
    // the input.
    for (int y = 13; y < 64 - 13; ++y)
        for (int x = 13; x < 64 - 13; ++x)
            ASSERT_EQ(o->pixelAt(x, y)[1], s->pixelAt(x, y)[1]) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SynthesizerContract,
    ::testing::Values(Kind { "Blended", [] { return static_cast<ImageSynthesizer*>(new BasicPatchSynthesizer); } },
        Kind { "Cutout", [] { return static_cast<ImageSynthesizer*>(new CutoutPatchSynthesizer); } },
        Kind { "Optimised", [] { return static_cast<ImageSynthesizer*>(new OptimisedSynthesizer); }, false }),
    [](const ::testing::TestParamInfo<Kind>& test) { return std::string(test.param.name); });
