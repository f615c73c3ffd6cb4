// The synthesis loop: tries per destination, progress, maps, refused inputs and parameters.
#include "BasicPatchSynthesizer.h"
#include "CutoutPatchSynthesizer.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "SynthesisRandom.h"
#include "SynthesisTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Weftor;
using namespace MorviaTest;
using namespace SynthesisTest;

namespace {

// Messages are matched by their full text and level, so rewording one in the synthesizer means
// changing it here too. kStarted also serves in negative checks: a refused run must not have sent
// it.
const QString kStarted = QStringLiteral("Synthesizer started");
const QString kFinished = QStringLiteral("Texture synthesis finished.");
const QString kHalfTimedOut
    = QStringLiteral("More than half of the patches timed out. Try using higher error or more patch tries!");

// Source corners as usual, counting how many were asked for.
class CountingSource : public PSGBoundaryAll {
public:
    // Running total that is not reset between destinations; CountingGrid takes differences of it
    // to get the tries for each one.
    int calls = 0;
    void next(int& x, int& y) override
    {
        ++calls;
        PSGBoundaryAll::next(x, y);
    }
};

// The grid, noting the source count at every destination so that tries can be told apart.
class CountingGrid : public PDG_GridAll {
public:
    // Keeps a reference, not a copy, so the counting source must be declared before the grid and
    // be the same object that is passed to synthesize.
    explicit CountingGrid(const CountingSource& s)
        : source(s)
    {
    }
    const CountingSource& source;
    std::vector<int> marks;
    bool next(int& destX, int& destY) override
    {
        // The count is noted before asking the base grid, and also on the call that returns false.
        // That last mark closes the interval of the final destination: 25 destinations give 26
        // marks.
        marks.push_back(source.calls);
        return PDG_GridAll::next(destX, destY);
    }
    // Candidates tried at each destination.
    std::vector<int> tries() const
    {
        // Candidates are drawn after a destination is handed out, so the difference between two
        // neighbouring marks is the tries of the destination between them. Marks 0, 3, 6 mean two
        // destinations with 3 tries each. With no marks or a single one the result is empty.
        std::vector<int> out;
        for (size_t i = 1; i < marks.size(); ++i)
            out.push_back(marks[i] - marks[i - 1]);
        return out;
    }
};

// Changes just these four parameters through the pointer to the synthesizer's own set; others,
// such as UseAllLayers, stay as they were. The window that results is P + 2 * B pixels wide, so 16
// and 4 give 24.
void setPatch(ImageSynthesizer& s, int P, int B, int maxTries = 20, float threshold = 0.1f)
{
    auto* p = s.patchParams();
    p->PatchSize = P;
    p->PatchBoundary = B;
    p->MaxTries = maxTries;
    p->ErrorThreshold = threshold;
}

// Uses a new source and a new grid for each call, so no position carries over from an earlier run.
// Mind the argument order: startFilled comes before progress here, the other way round in
// synthesize.
void run(ImageSynthesizer& s, int startFilled = 0, ProgressCallback progress = {})
{
    PSGBoundaryAll sources;
    PDG_GridAll destinations;
    s.synthesize(sources, destinations, std::move(progress), startFilled);
}

// Tests below fix the seed so that a failure repeats exactly; where outputs of two runs are
// compared, the fixed seed is what makes them comparable at all.
struct FixedSeed {
    // The seed is shared state outside the object, and the destructor clears it even when an
    // ASSERT leaves the test early. The object needs a name: an unnamed temporary would clear the
    // seed again at the end of its own statement.
    explicit FixedSeed(uint32_t seed) { SynthesisRandom::setFixedSeed(seed); }
    ~FixedSeed() { SynthesisRandom::clearFixedSeed(); }
};

} // namespace

// Runs the loop with counting helpers and derives the tries from how often the source was asked.
// With P = 16 and B = 4 the window is 24, so the destinations on a 64-pixel side start at -12, 4,
// 20, 36 and 52: five per side, 25 in all.
TEST(SynthesisLoop, TriesPerDestinationFollowThresholdMaxTriesAndStartFilled)
{
    struct Case {
        const char* name;
        float threshold;
        int maxTries;
        int startFilled;
        // The first destination is listed apart because with startFilled 0 it has no filled pixels
        // to be compared with, while later ones overlap patches already written.
        int firstTries, otherTries;
        bool triesWarning;
    };
    // A threshold of -1 cannot be met because errors are not negative, so these rows show the try
    // limit alone. MaxTries 0 and -5 both end in one try, but only -5 brings the warning. In the
    // threshold 0 rows an error of exactly 0 is accepted, so the limit is inclusive.
    const Case cases[] = {
        { "large threshold takes the first candidate", 1e30f, 20, 0, 1, 1, false },
        { "unreachable threshold, MaxTries 0", -1.f, 0, 0, 1, 1, false },
        { "unreachable threshold, MaxTries 1", -1.f, 1, 0, 1, 1, false },
        { "unreachable threshold, MaxTries 3", -1.f, 3, 0, 3, 3, false },
        { "negative MaxTries counts as one", -1.f, -5, 0, 1, 1, true },
        // Threshold 0: only a ring without filled pixels (error 0) is good enough.
        { "empty start: the first patch scores 0", 0.f, 5, 0, 1, 5, false },
        { "filled start: the first patch is scored too", 0.f, 5, 1, 5, 5, false },
    };
    OwnedLayers src({ { "Color", noiseImage(40, 40, PixelFormat::RGB, 11) },
        { "Height", noiseImage(40, 40, PixelFormat::Grey, 12) } });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded inside the loop, so each case starts from the same random sequence and does not
        // depend on the cases before it.
        FixedSeed seed(77);
        MessageRecorder messages;
        BasicPatchSynthesizer s;
        setPatch(s, 16, 4, c.maxTries, c.threshold);
        ASSERT_TRUE(s.setInputs(&src.li, 64, 64, nullptr, nullptr, nullptr));
        CountingSource sources;
        CountingGrid destinations(sources);
        s.synthesize(sources, destinations, {}, c.startFilled);

        const std::vector<int> tries = destinations.tries();
        // Checked with ASSERT because the next line reads tries[0], which would be out of range if
        // the grid had produced nothing.
        ASSERT_EQ(tries.size(), 25u);
        EXPECT_EQ(tries[0], c.firstTries);
        for (size_t i = 1; i < tries.size(); ++i)
            ASSERT_EQ(tries[i], c.otherTries) << "destination " << i;

        int timedOut = -1, applied = -1;
        ASSERT_TRUE(lastCounts(messages, timedOut, applied));
        EXPECT_EQ(applied, 25);
        // A destination times out when none of its candidates met the threshold. The huge
        // threshold gives 0 and the negative one 25, even with a single try. At threshold 0 the
        // empty start lets the first patch pass, leaving 24; the filled start leaves none, so 25.
        const int expectedTimedOut = c.threshold > 1e29f ? 0 : (c.threshold < 0.f ? 25 : (c.startFilled ? 25 : 24));
        EXPECT_EQ(timedOut, expectedTimedOut);
        // The warning needs strictly more than half. Doubling the count avoids the rounding of 25
        // / 2: 24 * 2 = 48 is above 25 and warns, 0 does not.
        EXPECT_EQ(messages.has(kHalfTimedOut, MessageLevel::Warning), expectedTimedOut * 2 > applied);
        EXPECT_EQ(messages.has(QStringLiteral("Patch tries -5 is below 1; trying one candidate per patch."),
                      MessageLevel::Warning),
            c.triesWarning);
    }
}

TEST(SynthesisLoop, MessagesComeInOrder)
{
    OwnedLayers src({ { "Color", noiseImage(32, 32, PixelFormat::RGB, 13) } });
    // Created before setInputs, so the exact count of four below also shows that accepting valid
    // inputs sends no message of its own.
    MessageRecorder messages;
    BasicPatchSynthesizer s;
    setPatch(s, 16, 4, 20, 1e30f); // nothing times out, so no warning follows
    ASSERT_TRUE(s.setInputs(&src.li, 32, 32, nullptr, nullptr, nullptr));
    run(s);
    const std::vector<MessageRecorder::Entry> all = messages.entries();
    // The size must hold before the entries are indexed. Nine patches follow from starts at -12, 4
    // and 20 on each 32-pixel side.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].text, kStarted);
    EXPECT_EQ(all[0].level, MessageLevel::Info);
    EXPECT_EQ(all[1].text, QStringLiteral("Texture synthesis started."));
    EXPECT_EQ(all[1].level, MessageLevel::Info);
    EXPECT_EQ(all[2].text, kFinished);
    EXPECT_EQ(all[2].level, MessageLevel::Success);
    EXPECT_EQ(all[3].text, QStringLiteral("0 patches out of 9 timed out"));
    EXPECT_EQ(all[3].level, MessageLevel::Info);
}

// A row at y reports y * 100 / height, cut towards zero, and only when that is above the last
// report, which begins at -1. For height 100 the percentages equal the row positions. For height
// 1000 the first row at -4 gives -0.4, which becomes 0 and is reported.
TEST(SynthesisLoop, ProgressRisesWithTheDestinationRows)
{
    struct Case {
        const char* name;
        uint32_t width, height;
        int P, B;
        std::vector<int> expected; // empty: only check the shape
    };
    const Case cases[] = {
        // Rows at y = -30, 10, 50, 90: the first row reports nothing (-30 % is not above -1).
        { "first row below zero", 100, 100, 40, 10, { 10, 50, 90 } },
        // half * 100 / height < 1: the first row truncates to 0 and reports it.
        { "tall output", 8, 1000, 4, 2, {} },
    };
    OwnedLayers src({ { "Color", noiseImage(24, 24, PixelFormat::Grey, 14) } });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BasicPatchSynthesizer s;
        // One try and a threshold that accepts it keep the run short; progress depends on the
        // rows, not on the tries.
        setPatch(s, c.P, c.B, 1, 1e30f);
        ASSERT_TRUE(s.setInputs(&src.li, int(c.width), int(c.height), nullptr, nullptr, nullptr));
        std::vector<int> reports;
        run(s, 0, [&](int p) { reports.push_back(p); });
        // An exact list is compared as a whole, which also catches extra reports; the shape checks
        // after it are only for the case without one.
        if (!c.expected.empty()) {
            EXPECT_EQ(reports, c.expected);
            continue;
        }
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front(), 0);
        EXPECT_EQ(reports.back(), 100);
        // Strictly rising, not just non-falling: rows of 4 pixels on a height of 1000 advance 0.4
        // percent each, so several rows share a percentage and only the first of them may report
        // it.
        for (size_t i = 1; i < reports.size(); ++i)
            ASSERT_GT(reports[i], reports[i - 1]);
    }
}

// Compares whole outputs made from the same seed. A zero vector must act like no map at all, and
// so must (0, 1) together with a scale of 1, which makes that pair the neutral setting. The (1, 0)
// run must differ, or the equalities would also hold if maps were never read.
TEST(SynthesisLoop, DirectionZeroMeansNoneForTheSameSeed)
{
    OwnedLayers src({ { "Color", noiseImage(48, 48, PixelFormat::RGB, 15) },
        { "Normal", noiseImage(48, 48, PixelFormat::Normal, 16) } });
    auto directionMap = [](float x, float y) {
        auto* map = new Image(5, 3, PixelFormat::Normal);
        for (size_t p = 0; p < map->pixelCount(); ++p) {
            map->data[p * 3] = x;
            map->data[p * 3 + 1] = y;
            // The third channel is non-zero on purpose: the zero and up maps must still match the
            // run without maps, so it may not influence the placement.
            map->data[p * 3 + 2] = 0.5f;
        }
        return std::unique_ptr<Image>(map);
    };
    auto synthesizeWith = [&](const Image* direction, const Image* scale) {
        // Set again for each run, so that all four draw the same candidate corners and can differ
        // only through their maps.
        FixedSeed seed(4242);
        BasicPatchSynthesizer s;
        setPatch(s, 12, 3, 6);
        EXPECT_TRUE(s.setInputs(&src.li, 60, 50, direction, scale, nullptr));
        run(s);
        // Ownership has to be given up before the synthesizer goes out of scope at the end of the
        // lambda; otherwise its destructor and the unique_ptr would both release the output.
        s.ownsOutput = false;
        std::unique_ptr<LayeredImage> out(s.output);
        return out;
    };
    auto same = [](const LayeredImage& a, const LayeredImage& b) {
        // Takes the layer count from the first argument alone. That suffices here because the
        // outputs compared come from the same source and so have matching layers.
        for (int i = 0; i < a.layerCount(); ++i)
            if (!samePixels(*a.layers[size_t(i)], *b.layers[size_t(i)]))
                return false;
        return true;
    };

    std::unique_ptr<Image> zero = directionMap(0.f, 0.f), up = directionMap(0.f, 1.f), turned = directionMap(1.f, 0.f);
    std::unique_ptr<Image> unitScale(constantImage(2, 2, PixelFormat::Grey, 1.f));
    auto none = synthesizeWith(nullptr, nullptr);
    auto withZero = synthesizeWith(zero.get(), nullptr);
    auto withUp = synthesizeWith(up.get(), unitScale.get());
    auto withTurn = synthesizeWith(turned.get(), nullptr);
    EXPECT_TRUE(same(*none, *withZero));
    EXPECT_TRUE(same(*none, *withUp));
    EXPECT_FALSE(same(*none, *withTurn));
    // The layers are released explicitly first; the unique_ptr objects then delete just the
    // LayeredImage containers when the test ends.
    for (auto* out : { none.get(), withZero.get(), withUp.get(), withTurn.get() })
        out->deleteAll();
}

// setInputs accepts these cases, since patch parameters are checked only when synthesis runs. The
// refusal must come before the start message and leave the output as it was created, all zeros.
TEST(SynthesisLoop, ParametersThatWouldStallTheLoopAreRefused)
{
    struct Case {
        int P, B;
        QString error;
    };
    // The window is P + 2 * B: 4000 + 200 = 4200 is over the limit. In the last row 3 * 2147483647
    // = 6442450941 does not fit a 32-bit int, so the expected text also demands that the sum is
    // formed in a wider type before the comparison.
    const Case cases[] = {
        { 0, 20, QStringLiteral("Patch size 0 is not possible: it must be at least 1 pixel; synthesis refused.") },
        { -3, 20, QStringLiteral("Patch size -3 is not possible: it must be at least 1 pixel; synthesis refused.") },
        { 10, -1, QStringLiteral("Patch boundary -1 is not possible: it must not be negative; synthesis refused.") },
        { 4000, 100,
            QStringLiteral("Patch window of 4200 pixels (patch size plus twice the boundary) is larger than 4096; "
                           "synthesis refused.") },
        { 2147483647, 2147483647,
            QStringLiteral("Patch window of 6442450941 pixels (patch size plus twice the boundary) is larger than "
                           "4096; synthesis refused.") },
    };
    OwnedLayers src({ { "Color", noiseImage(32, 32, PixelFormat::RGB, 17) } });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        MessageRecorder messages;
        BasicPatchSynthesizer s;
        setPatch(s, c.P, c.B);
        ASSERT_TRUE(s.setInputs(&src.li, 40, 40, nullptr, nullptr, nullptr));
        run(s);
        EXPECT_TRUE(messages.has(c.error, MessageLevel::Error));
        EXPECT_FALSE(messages.has(kStarted, MessageLevel::Info));
        const Image* o = s.output->layers[0];
        for (size_t i = 0; i < o->sampleCount(); ++i)
            ASSERT_EQ(o->data[i], 0.f);
    }
}

// A failed setInputs must not leave the synthesizer usable with its earlier inputs: the output
// becomes null, and a later run reports that there are no inputs instead of starting.
TEST(SynthesisLoop, ImpossibleInputsAreRefusedAndLeaveNoOutput)
{
    OwnedLayers good({ { "Color", noiseImage(16, 16, PixelFormat::RGB, 18) } });
    OwnedLayers noLayers;
    // The first layer is valid and only the second is empty, so a check that stops at the first
    // layer would miss it. The expected message has to name Height, the layer at fault.
    OwnedLayers emptyLayer({ { "Color", noiseImage(16, 16, PixelFormat::RGB, 19) }, { "Height", new Image } });
    OwnedLayers nullLayer({ { "Color", nullptr } });
    struct Case {
        const char* name;
        const LayeredImage* source;
        int width, height;
        QString error;
    };
    // Each row has one fault: bad sizes go with the good source, and bad sources with a valid 64 x
    // 64 target. That ties each message to its cause.
    const Case cases[] = {
        { "width 0", &good.li, 0, 64, QStringLiteral("Target size 0 x 64 is not possible; synthesis refused.") },
        { "height 0", &good.li, 64, 0, QStringLiteral("Target size 64 x 0 is not possible; synthesis refused.") },
        { "negative", &good.li, -5, 64, QStringLiteral("Target size -5 x 64 is not possible; synthesis refused.") },
        { "huge", &good.li, 100000, 100000,
            QStringLiteral("Target size 100000 x 100000 is not possible; synthesis refused.") },
        { "no source", nullptr, 64, 64, QStringLiteral("The source has no layers; nothing to synthesize.") },
        { "zero layers", &noLayers.li, 64, 64, QStringLiteral("The source has no layers; nothing to synthesize.") },
        { "empty layer", &emptyLayer.li, 64, 64,
            QStringLiteral("Source layer \"Height\" has no pixels; synthesis refused.") },
        { "null layer", &nullLayer.li, 64, 64,
            QStringLiteral("Source layer \"Color\" has no pixels; synthesis refused.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        CutoutPatchSynthesizer s;
        setPatch(s, 8, 2);
        // An earlier, valid output is released by the refusal.
        ASSERT_TRUE(s.setInputs(&good.li, 32, 32, nullptr, nullptr, nullptr));
        EXPECT_FALSE(s.setInputs(c.source, c.width, c.height, nullptr, nullptr, nullptr));
        EXPECT_TRUE(messages.has(c.error, MessageLevel::Error));
        EXPECT_EQ(s.output, nullptr);
        run(s);
        EXPECT_TRUE(
            messages.has(QStringLiteral("The synthesizer has no inputs; nothing to synthesize."), MessageLevel::Error));
        EXPECT_FALSE(messages.has(kStarted, MessageLevel::Info));
    }
}

TEST(SynthesisLoop, SourceChangedAfterSetInputsIsRefused)
{
    OwnedLayers src({ { "Color", noiseImage(16, 16, PixelFormat::RGB, 20) } });
    BasicPatchSynthesizer s;
    setPatch(s, 8, 2);
    ASSERT_TRUE(s.setInputs(&src.li, 24, 24, nullptr, nullptr, nullptr));
    // The synthesizer holds a pointer to this source, so it sees the added layer: the source now
    // has two layers while the output was built for one. The match therefore has to be tested
    // again in synthesize, not just in setInputs.
    src.add("Late", noiseImage(16, 16, PixelFormat::Grey, 21));
    // Created after setInputs, so it holds only what the run itself reports.
    MessageRecorder messages;
    run(s);
    EXPECT_TRUE(messages.has(QStringLiteral("The source layers no longer match the output layers; synthesis refused."),
        MessageLevel::Error));
    EXPECT_FALSE(messages.has(kStarted, MessageLevel::Info));
}

// Degenerate sizes run to the end without reading outside any image (checked under the
// sanitizers) and still write the output.
TEST(SynthesisLoop, TinyOutputsAndOversizedWindowsRunSafely)
{
    struct Case {
        const char* name;
        bool cutout;
        uint32_t sourceSize;
        int width, height, P, B;
    };
    // With P = 20 and B = 5 the window is 30 pixels, more than the 20 x 20 and 20 x 17 outputs and
    // the 10-pixel source. With P = 1 and B = 0 it is a single pixel, the smallest that is
    // accepted.
    const Case cases[] = {
        { "one column", false, 32, 1, 50, 8, 2 },
        { "one row", true, 32, 50, 1, 8, 2 },
        { "one pixel", false, 32, 1, 1, 8, 2 },
        { "window larger than the output", false, 48, 20, 20, 20, 5 },
        { "window larger than the output, cut-out", true, 48, 20, 17, 20, 5 },
        { "source smaller than the window", false, 10, 40, 40, 20, 5 },
        { "source smaller than the window, cut-out", true, 10, 40, 40, 20, 5 },
        { "one-pixel patches without band", true, 16, 12, 12, 1, 0 },
    };
    // The direction (0.6, 0.8) has length 1, as 0.36 + 0.64 = 1, and lies along neither axis.
    // Together with the scale of 1.5 it makes the windows sample the source at slanted,
    // non-integer positions, the harder case for staying within an image.
    std::unique_ptr<Image> direction(new Image(3, 3, PixelFormat::Normal));
    for (size_t p = 0; p < direction->pixelCount(); ++p) {
        direction->data[p * 3] = 0.6f;
        direction->data[p * 3 + 1] = 0.8f;
    }
    std::unique_ptr<Image> scale(constantImage(2, 2, PixelFormat::Grey, 1.5f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedLayers src({ { "Color", noiseImage(c.sourceSize, c.sourceSize, PixelFormat::RGB, 22) },
            { "Normal", noiseImage(c.sourceSize, c.sourceSize, PixelFormat::Normal, 23) } });
        MessageRecorder messages;
        // Held by the base type so that one body serves both synthesizers; setPatch and run need
        // no more than ImageSynthesizer.
        std::unique_ptr<ImageSynthesizer> s;
        if (c.cutout)
            s = std::make_unique<CutoutPatchSynthesizer>();
        else
            s = std::make_unique<BasicPatchSynthesizer>();
        setPatch(*s, c.P, c.B, 3);
        ASSERT_TRUE(s->setInputs(&src.li, c.width, c.height, direction.get(), scale.get(), nullptr));
        run(*s);
        EXPECT_TRUE(messages.has(kFinished, MessageLevel::Success));
        const Image* o = s->output->layers[0];
        EXPECT_EQ(o->width, uint32_t(c.width));
        EXPECT_EQ(o->height, uint32_t(c.height));
        bool written = false;
        // The output starts at zero, so a single non-zero sample proves that something was
        // written; the search ends at the first one.
        for (size_t i = 0; i < o->sampleCount() && !written; ++i)
            written = o->data[i] != 0.f;
        EXPECT_TRUE(written);
    }
}

// A bad map is not a refusal: setInputs still succeeds and synthesis runs to its success message,
// with one warning to tell the user. Each case fills one map slot and leaves the others null, so
// the warning can only come from that map.
TEST(SynthesisLoop, UnreadableMapsAreIgnoredWithAWarning)
{
    OwnedLayers src({ { "Color", noiseImage(16, 16, PixelFormat::RGB, 24) } });
    std::unique_ptr<Image> emptyMap(new Image);
    // This map has pixels, but one channel cannot hold the x and y a direction needs, so it gets
    // the same warning as the empty map.
    std::unique_ptr<Image> greyDirection(constantImage(4, 4, PixelFormat::Grey, 1.f));
    struct Case {
        const char* name;
        const Image *direction, *scale, *mask;
        QString warning;
    };
    const Case cases[] = {
        { "empty direction map", emptyMap.get(), nullptr, nullptr,
            QStringLiteral("The direction map has no usable pixels and is ignored.") },
        { "one-channel direction map", greyDirection.get(), nullptr, nullptr,
            QStringLiteral("The direction map has no usable pixels and is ignored.") },
        { "empty scale map", nullptr, emptyMap.get(), nullptr,
            QStringLiteral("The scale map has no pixels and is ignored.") },
        { "empty output mask", nullptr, nullptr, emptyMap.get(),
            QStringLiteral("The output mask has no pixels and is ignored.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        BasicPatchSynthesizer s;
        setPatch(s, 8, 2);
        ASSERT_TRUE(s.setInputs(&src.li, 24, 24, c.direction, c.scale, c.mask));
        run(s);
        EXPECT_TRUE(messages.has(c.warning, MessageLevel::Warning));
        EXPECT_TRUE(messages.has(kFinished, MessageLevel::Success));
    }
}

// One synthesizer goes through the whole sequence, and each step relies on the output left by the
// one before, so the steps cannot be reordered freely. The rule under test: the output is reused
// only if size, layer count and the format at each index match, and it is not the source itself.
TEST(SynthesizerInputs, OutputIsKeptWhenItFitsAndRebuiltOtherwise)
{
    OwnedLayers src({ { "Color", noiseImage(16, 16, PixelFormat::RGB, 25) },
        { "Height", noiseImage(16, 16, PixelFormat::Grey, 26) } });
    BasicPatchSynthesizer s;
    ASSERT_TRUE(s.setInputs(&src.li, 32, 24, nullptr, nullptr, nullptr));
    LayeredImage* first = s.output;
    // A marker in the first sample: it survives if the output is kept and reads 0 again after a
    // rebuild.
    first->layers[0]->data[0] = 0.5f;

    // Same size, count and formats: kept with its pixels (a new source is fine).
    OwnedLayers other(
        { { "A", noiseImage(8, 8, PixelFormat::RGB, 27) }, { "B", noiseImage(8, 8, PixelFormat::Grey, 28) } });
    ASSERT_TRUE(s.setInputs(&other.li, 32, 24, nullptr, nullptr, nullptr));
    EXPECT_EQ(s.output, first);
    EXPECT_EQ(s.output->layers[0]->data[0], 0.5f);
    EXPECT_EQ(s.source, &other.li);

    // Another size: rebuilt, zero-filled.
    ASSERT_TRUE(s.setInputs(&src.li, 24, 24, nullptr, nullptr, nullptr));
    // Size and content are checked rather than the pointer, because a newly allocated output may
    // land at the address of the old one.
    EXPECT_EQ(s.output->layers[0]->width, 24u);
    EXPECT_EQ(s.output->layers[0]->data[0], 0.f);

    // Another format at the same index: rebuilt.
    OwnedLayers swapped({ { "Color", noiseImage(16, 16, PixelFormat::Grey, 29) },
        { "Height", noiseImage(16, 16, PixelFormat::RGB, 30) } });
    ASSERT_TRUE(s.setInputs(&swapped.li, 24, 24, nullptr, nullptr, nullptr));
    EXPECT_EQ(s.output->layers[0]->format, PixelFormat::Grey);

    // Layers that share a name still get one output layer each.
    OwnedLayers unnamed(
        { { "", noiseImage(16, 16, PixelFormat::RGB, 31) }, { "", noiseImage(16, 16, PixelFormat::Grey, 32) } });
    ASSERT_TRUE(s.setInputs(&unnamed.li, 24, 24, nullptr, nullptr, nullptr));
    EXPECT_EQ(s.output->layerCount(), 2);
    EXPECT_EQ(s.output->names.size(), 2);

    // A taken-over output fed back in as the source (the seamless pre-pass) is never kept as
    // the output, even at the same size.
    s.ownsOutput = false;
    // This output has exactly the size and formats the next call asks for, so on those grounds
    // alone it would be kept. Only the fact that it is also the source forces a new one; otherwise
    // the loop would read from the image it writes.
    LayeredImage* prepass = s.output;
    ASSERT_TRUE(s.setInputs(prepass, 24, 24, nullptr, nullptr, nullptr));
    EXPECT_NE(s.output, prepass);
    // A newly built output belongs to the synthesizer again, so a caller has to clear the flag
    // each time it takes one over.
    EXPECT_TRUE(s.ownsOutput);
    EXPECT_EQ(prepass->layerCount(), 2);

    // A taken-over output survives releaseInputs and the synthesizer's destruction.
    s.ownsOutput = false;
    LayeredImage* taken = s.output;
    // Drops the output pointer and the maps but, with the flag cleared, does not free the output,
    // which is why its layers can still be counted through taken.
    s.releaseInputs();
    EXPECT_EQ(s.output, nullptr);
    EXPECT_EQ(s.directionMap, nullptr);
    EXPECT_EQ(s.source, prepass); // the source stays
    EXPECT_EQ(taken->layerCount(), 2);
    // Both outputs were taken over, so the test has to free them: first the layers, then the
    // container.
    taken->deleteAll();
    delete taken;
    prepass->deleteAll();
    delete prepass;
}

namespace {

// Source corners as usual, remembering every one handed out.
class RecordingSource : public PSGBoundaryAll {
public:
    std::vector<std::pair<int, int>> corners;
    void next(int& x, int& y) override
    {
        // The base call comes first because x and y are results; before it they hold nothing worth
        // recording.
        PSGBoundaryAll::next(x, y);
        corners.emplace_back(x, y);
    }
};

// The grid, remembering each destination and how many source corners were drawn before it.
class RecordingGrid : public PDG_GridAll {
public:
    explicit RecordingGrid(const RecordingSource& s)
        : source(s)
    {
    }
    const RecordingSource& source;
    struct Destination {
        int x, y;
        // Index into the source's corners of the first one drawn for this destination. With three
        // tries each, successive destinations hold 0, 3, 6 and so on.
        size_t firstCandidate;
    };
    std::vector<Destination> destinations;
    bool next(int& destX, int& destY) override
    {
        // Unlike CountingGrid, this records after the base call and only on success, since the
        // position is needed and the closing call has none.
        if (!PDG_GridAll::next(destX, destY))
            return false;
        destinations.push_back({ destX, destY, source.corners.size() });
        return true;
    }
};

// What the loop handed to the patch for one candidate.
struct Candidate {
    int dx, dy;
    float ux, uy, s, error;
};

// A blended patch that notes every candidate it scores.
class RecordingPatch : public BlendedPatch {
public:
    std::vector<Candidate> candidates;
    // Scores through BlendedPatch and returns that value unchanged, so recording does not alter
    // which candidate the loop picks. The position comes from the patch's own destX and destY, so
    // they must be set before scoring.
    float error(const PatchPlacement& placement, const uint8_t* filled, bool useAllLayers) override
    {
        const float e = BlendedPatch::error(placement, filled, useAllLayers);
        candidates.push_back({ destX, destY, placement.ux, placement.uy, placement.s, e });
        return e;
    }
};

class RecordingSynthesizer : public BasicPatchSynthesizer {
public:
    RecordingPatch recorder;
    // Puts the recording patch in the place of the usual one, set up with the current output and
    // parameters. The pointer returned is to a member, so it lives as long as the synthesizer and
    // must not be deleted. Candidates are not cleared here: use a new synthesizer for each
    // recorded run.
    Patch* preparePatch() override
    {
        const PatchSynthesizerParams* p = patchParams();
        recorder.init(output, p->PatchSize, p->PatchBoundary);
        return &recorder;
    }
};

} // namespace

TEST(SynthesisLoop, EqualErrorsKeepTheFirstCandidate)
{
    // Without a band every candidate scores 0, and with a threshold below 0 each destination
    // tries all three: the first of them, not the last, must be written.
    OwnedLayers src({ { "Color", noiseImage(40, 40, PixelFormat::RGB, 33) } });
    FixedSeed seed(2024);
    BasicPatchSynthesizer s;
    const int P = 8;
    setPatch(s, P, 0, 3, -1.f);
    ASSERT_TRUE(s.setInputs(&src.li, 36, 28, nullptr, nullptr, nullptr));
    RecordingSource sources;
    RecordingGrid grid(sources);
    s.synthesize(sources, grid, {}, 0);

    // The expected output: every destination's window copied from its first candidate, in
    // destination order (later windows overwrite where the grid wraps).
    const Image& source = *src.li.layers[0];
    // Negative positions wrap: a window starting at column -4 covers 32 to 35 of the 36-pixel
    // width, which the window starting at 28 covers again. The copy therefore has to follow the
    // same order as the loop, or the overlap would hold the wrong patch.
    Image expected(36, 28, PixelFormat::RGB);
    ASSERT_FALSE(grid.destinations.empty());
    for (const RecordingGrid::Destination& d : grid.destinations) {
        // Makes sure that three corners were drawn from this index on before the first and the
        // third are read.
        ASSERT_LT(d.firstCandidate + 2, sources.corners.size());
        const auto [sx, sy] = sources.corners[d.firstCandidate];
        // If the first and last candidates were the same corner, the test could not tell which one
        // was kept. This depends on the seed, so a new seed may need another choice.
        ASSERT_NE(sources.corners[d.firstCandidate + 2], sources.corners[d.firstCandidate]);
        for (int i = 0; i < P; ++i)
            for (int j = 0; j < P; ++j)
                expected.pixelAt(d.x + j, d.y + i).set(source.pixelAt(sx + j, sy + i));
    }
    EXPECT_TRUE(samePixels(*s.output->layers[0], expected));
}

TEST(SynthesisLoop, MapsAreReadInProportionToTheOutput)
{
    // P = 20, B = 5 (W = 30, half 15). On a 101-pixel side the destination centres are
    // 0, 20, 40, 60, 80 and 100: on a map of n pixels that side reads pixel
    // trunc(c / 100 * (n - 1)). A one-pixel side always reads the first map pixel.
    auto direction = std::make_unique<Image>(6, 3, PixelFormat::Normal); // (0.1 (x + 1), 0.2 (y + 1), 0)
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
            direction->pixelAt(x, y)[0] = 0.1f * float(x + 1);
            direction->pixelAt(x, y)[1] = 0.2f * float(y + 1);
        }
    // Scale values 0, 0.5, 1, 2 give the sampling steps 3, 2, 1, 0.9.
    auto scale = std::make_unique<Image>(4, 1, PixelFormat::Grey);
    const float values[] = { 0.f, 0.5f, 1.f, 2.f };
    const float steps[] = { 3.f, 2.f, 1.f, 0.9f };
    for (int x = 0; x < 4; ++x)
        scale->data[x] = values[x];

    struct Case {
        const char* name;
        int width, height;
        std::vector<int> directionColumns, directionRows, scaleColumns;
    };
    // Centre 60 on a map side of 3 pixels gives 0.6 * 2 = 1.2, so pixel 1; on 4 pixels 0.6 * 3 =
    // 1.8, also pixel 1. The scale map is one row high, so its value depends on the column alone.
    const Case cases[] = {
        { "101 x 101", 101, 101, { 0, 1, 2, 3, 4, 5 }, { 0, 0, 0, 1, 1, 2 }, { 0, 0, 1, 1, 2, 3 } },
        { "one column", 1, 101, { 0 }, { 0, 0, 0, 1, 1, 2 }, { 0 } },
        { "one row", 101, 1, { 0, 1, 2, 3, 4, 5 }, { 0 }, { 0, 0, 1, 1, 2, 3 } },
    };
    OwnedLayers src({ { "Color", noiseImage(40, 40, PixelFormat::RGB, 34) } });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedSeed seed(5);
        RecordingSynthesizer s;
        // One try that is accepted at once gives one record per destination, so the list can be
        // read as a grid.
        setPatch(s, 20, 5, 1, 1e30f);
        ASSERT_TRUE(s.setInputs(&src.li, c.width, c.height, direction.get(), scale.get(), nullptr));
        run(s);
        const std::vector<Candidate>& seen = s.recorder.candidates;
        ASSERT_EQ(seen.size(), c.directionColumns.size() * c.directionRows.size());
        for (size_t k = 0; k < seen.size(); ++k) {
            // Destinations run row by row with the column changing fastest. In the 101 x 101 case
            // k = 8 is column 2, row 1: position (25, 5), direction (0.3, 0.2) and scale pixel 1,
            // hence step 2.
            const size_t column = k % c.directionColumns.size(), row = k / c.directionColumns.size();
            SCOPED_TRACE(testing::Message() << "destination " << seen[k].dx << "," << seen[k].dy);
            EXPECT_EQ(seen[k].dx, -15 + 20 * int(column));
            EXPECT_EQ(seen[k].dy, -15 + 20 * int(row));
            EXPECT_FLOAT_EQ(seen[k].ux, 0.1f * float(c.directionColumns[column] + 1));
            EXPECT_FLOAT_EQ(seen[k].uy, 0.2f * float(c.directionRows[row] + 1));
            EXPECT_FLOAT_EQ(seen[k].s, steps[c.scaleColumns[column]]);
        }
    }
}

TEST(SynthesisLoop, OutputMaskOfAnotherSizeIsReadInProportion)
{
    // A 6 x 4 mask over a 60 x 48 output: open where (x < 3) == (y < 2), a checkerboard of
    // four blocks. Pixels well inside an open block are written, pixels well inside a closed
    // block keep the zero output; near the block edges the bilinear sample decides.
    std::unique_ptr<Image> mask(new Image(6, 4, PixelFormat::Grey));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            mask->pixelAt(x, y)[0] = (x < 3) == (y < 2) ? 1.f : 0.f;
    OwnedLayers src({ { "Color", noiseImage(40, 40, PixelFormat::RGB, 35) } });
    for (bool cutout : { false, true }) {
        SCOPED_TRACE(cutout ? "cut-out" : "blended");
        FixedSeed seed(8);
        std::unique_ptr<ImageSynthesizer> s;
        if (cutout)
            s = std::make_unique<CutoutPatchSynthesizer>();
        else
            s = std::make_unique<BasicPatchSynthesizer>();
        setPatch(*s, 8, 2, 3);
        ASSERT_TRUE(s->setInputs(&src.li, 60, 48, nullptr, nullptr, mask.get()));
        run(*s);
        const Image& o = *s->output->layers[0];
        int open = 0, closed = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 60; ++x) {
                // Mask coordinates of the pixel: x / 60 * 6 and y / 48 * 4.
                const float mx = float(x) / 10.f, my = float(y) / 12.f;
                // Only positions whose bilinear sample lies within one block count. Between 2 and
                // 3 it mixes an open and a closed column, and beyond 5 it passes the last column,
                // so both ranges are left out. In pixels that leaves x from 0 to 20 and from 30 to
                // 50.
                const bool inX0 = mx <= 2.f, inX1 = mx >= 3.f && mx <= 5.f;
                const bool inY0 = my <= 1.f, inY1 = my >= 2.f && my <= 3.f;
                // Judged by the first channel: the output starts at zero, so a non-zero value can
                // only have come from a patch.
                const bool written = o.pixelAt(x, y)[0] != 0.f;
                if ((inX0 && inY0) || (inX1 && inY1)) {
                    ++open;
                    ASSERT_TRUE(written) << x << "," << y;
                } else if ((inX1 && inY0) || (inX0 && inY1)) {
                    ++closed;
                    ASSERT_FALSE(written) << x << "," << y;
                }
            }
        // Guards against a loop that checks next to nothing. Each block has 21 columns and 13 rows
        // inside the limits, and two blocks of each kind give 2 * 273 = 546 pixels.
        EXPECT_GT(open, 500);
        EXPECT_GT(closed, 500);
    }
}

TEST(SynthesisLoop, ErrorPerSourceLayerDecidesAcceptance)
{
    // An output mask of zeros keeps the output at 0 and every pixel filled (startFilled 1), so
    // every candidate of a source whose layers are all 0.5 scores d per scored layer, where d
    // is the distance of 0.5 to 0. The error is divided by the number of source layers, also
    // when only the first layer is scored.
    std::unique_ptr<Image> half(constantImage(1, 1, PixelFormat::Grey, 0.5f));
    std::unique_ptr<Image> zero(constantImage(1, 1, PixelFormat::Grey, 0.f));
    // Measured with the same distance function instead of being written as a number, so the
    // thresholds, given in units of d, stay right if the metric changes. It must be above 0, or
    // all thresholds would collapse to 0.
    const float d = pixelDistance(half->pixelAt(0, 0), zero->pixelAt(0, 0));
    ASSERT_GT(d, 0.f);
    std::unique_ptr<Image> closed(constantImage(3, 3, PixelFormat::Grey, 0.f));
    struct Case {
        const char* name;
        int layers;
        bool useAllLayers;
        float threshold; // in units of d
        int tries;
    };
    // Tries are 1 if the error is within the threshold and 4, the limit, if not. Two layers with
    // only the first scored give d / 2 = 0.5 d: accepted at 0.75 d, refused at 0.4 d. Three layers
    // give about 0.33 d, accepted at 0.4 d. Dividing by the scored layers instead would give d and
    // fail these rows.
    const Case cases[] = {
        { "one layer: d is above 0.75 d", 1, true, 0.75f, 4 },
        { "two layers, first only: d / 2", 2, false, 0.75f, 1 },
        { "two layers, first only: d / 2 is above 0.4 d", 2, false, 0.4f, 4 },
        { "two layers, all: 2 d / 2", 2, true, 0.75f, 4 },
        { "three layers, first only: d / 3", 3, false, 0.4f, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedLayers src;
        for (int l = 0; l < c.layers; ++l)
            src.add("L", constantImage(40, 40, PixelFormat::Grey, 0.5f));
        FixedSeed seed(9);
        BasicPatchSynthesizer s;
        setPatch(s, 16, 4, 4, c.threshold * d);
        s.patchParams()->UseAllLayers = c.useAllLayers;
        ASSERT_TRUE(s.setInputs(&src.li, 48, 48, nullptr, nullptr, closed.get()));
        CountingSource sources;
        CountingGrid destinations(sources);
        // Starting filled means the first destination is scored like the rest, so the loop below
        // can expect the same tries from index 0 on.
        s.synthesize(sources, destinations, {}, 1);
        const std::vector<int> tries = destinations.tries();
        ASSERT_FALSE(tries.empty());
        for (size_t i = 0; i < tries.size(); ++i)
            ASSERT_EQ(tries[i], c.tries) << "destination " << i;
    }
}
