// The parameter panels of both patch methods: what building a panel shows, what each editor
// writes into the record, and how the boundary is fitted to the input size.
#include "MessageRecorder.h"
#include "PatchBasedBlendedSynthParamsPanel.h"
#include "PatchBasedCutoutSynthParamsPanel.h"
#include "ui_PatchBasedBlendedSynthParamsPanel.h"
#include "ui_PatchBasedCutoutSynthParamsPanel.h"

#include "GuiApplication.h"
#include "SpinBoxEntry.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace {

using Blended = Weftor::BasicPatchSynthesizer::BasicPatchSynthesizerParams;
using Cutout = Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams;

void ensureApplication()
{
    MorviaTest::ensureGuiApplication("synthesis_panels_tests");
}

using MorviaTest::enter;

class SynthParamsPanelTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // A panel over record on an input of width x height.
    std::unique_ptr<PatchBasedBlendedSynthParamsPanel> blendedPanel(Blended& record, int width, int height)
    {
        auto panel = std::make_unique<PatchBasedBlendedSynthParamsPanel>(&record, [width, height](int& w, int& h) {
            w = width;
            h = height;
        });
        panel->show();
        return panel;
    }
};

TEST_F(SynthParamsPanelTest, FormsCarryTheirObjectNamesHeightsAndRanges)
{
    Blended blended;
    Cutout cutout;
    PatchBasedBlendedSynthParamsPanel b(&blended, {});
    PatchBasedCutoutSynthParamsPanel c(&cutout, {});
    EXPECT_EQ(b.objectName(), QStringLiteral("PatchBasedBlendedSynthParamsPanel"));
    EXPECT_EQ(c.objectName(), QStringLiteral("PatchBasedCutoutSynthParamsPanel"));
    EXPECT_EQ(b.maximumHeight(), 140);
    EXPECT_EQ(b.minimumHeight(), 140);
    EXPECT_EQ(c.maximumHeight(), 195);
    EXPECT_EQ(b.form()->PatchSize->maximum(), 1000);
    EXPECT_EQ(b.form()->PatchBoundary->maximum(), 500);
    EXPECT_DOUBLE_EQ(b.form()->errorThreshold->minimum(), 0.001);
    EXPECT_EQ(b.form()->errorThreshold->decimals(), 3);
    EXPECT_EQ(b.form()->maxTries->minimum(), 1);
    EXPECT_EQ(c.form()->feathering->maximum(), 99);
    EXPECT_EQ(c.form()->label_2->text(), QStringLiteral("More options"));
}

TEST_F(SynthParamsPanelTest, BuildingShowsTheRecordAndChangesNothingEvenWhenItBreaksTheRules)
{
    // A boundary above half the patch and a window wider than the 64-pixel input.
    Cutout record;
    record.PatchSize = 120;
    record.PatchBoundary = 90;
    record.ErrorThreshold = 0.25f;
    record.MaxTries = 7;
    record.Feather = 11;
    PatchBasedCutoutSynthParamsPanel panel(&record, [](int& w, int& h) { w = h = 64; });
    EXPECT_EQ(panel.form()->PatchSize->value(), 120);
    EXPECT_EQ(panel.form()->PatchBoundary->value(), 90);
    EXPECT_DOUBLE_EQ(panel.form()->errorThreshold->value(), 0.25);
    EXPECT_EQ(panel.form()->maxTries->value(), 7);
    EXPECT_EQ(panel.form()->feathering->value(), 11);
    EXPECT_EQ(record.PatchSize, 120);
    EXPECT_EQ(record.PatchBoundary, 90);
    EXPECT_FLOAT_EQ(record.ErrorThreshold, 0.25f);
    EXPECT_EQ(record.MaxTries, 7);
    EXPECT_EQ(record.Feather, 11);
}

struct FittingCase {
    const char* what;
    int width, height; // input size
    int patchSize, boundary; // record before the edit
    bool editPatchSize; // else the boundary is edited
    int entered;
    int expectedPatchSize, expectedBoundary; // record (and editors) after
};

TEST_F(SynthParamsPanelTest, BoundaryIsFittedToThePatchAndTheInput)
{
    const FittingCase cases[] = {
        { "boundary above half the patch", INT_MAX, INT_MAX, 100, 6, false, 70, 100, 50 },
        { "height limits, width does not", 256, 128, 100, 6, false, 40, 100, 14 },
        { "width limits", 128, 256, 100, 6, false, 40, 100, 14 },
        { "odd slack rounds down", 179, 179, 100, 6, false, 40, 100, 39 },
        { "new patch size is used", 256, 256, 100, 40, true, 200, 200, 28 },
        { "new patch size halves the boundary", INT_MAX, INT_MAX, 100, 40, true, 60, 60, 30 },
        { "fits already", 256, 256, 100, 40, false, 40, 100, 40 },
        { "patch larger than the input leaves no boundary", 256, 256, 100, 20, true, 300, 300, 0 },
        { "no textures: only the half rule", INT_MAX, INT_MAX, 1000, 20, false, 500, 1000, 500 },
    };
    for (const FittingCase& c : cases) {
        SCOPED_TRACE(c.what);
        Blended record;
        record.PatchSize = c.patchSize;
        record.PatchBoundary = c.boundary;
        auto panel = blendedPanel(record, c.width, c.height);
        enter(c.editPatchSize ? panel->form()->PatchSize : panel->form()->PatchBoundary, QString::number(c.entered));
        EXPECT_EQ(record.PatchSize, c.expectedPatchSize);
        EXPECT_EQ(record.PatchBoundary, c.expectedBoundary);
        EXPECT_EQ(panel->form()->PatchSize->value(), c.expectedPatchSize);
        EXPECT_EQ(panel->form()->PatchBoundary->value(), c.expectedBoundary);
    }
}

TEST_F(SynthParamsPanelTest, InputSizeIsAskedAtEveryFitting)
{
    // The surface's layers may change while the panel is open.
    int side = 1024;
    Blended record;
    record.PatchSize = 100;
    PatchBasedBlendedSynthParamsPanel panel(&record, [&side](int& w, int& h) { w = h = side; });
    panel.show();
    enter(panel.form()->PatchBoundary, QStringLiteral("40"));
    EXPECT_EQ(record.PatchBoundary, 40);
    side = 150;
    enter(panel.form()->PatchBoundary, QStringLiteral("40"));
    EXPECT_EQ(record.PatchBoundary, 25);
}

// A patch size of 0 would never advance the destination grid: the editor starts at 1, so 0
// cannot be typed, and the lowest value it takes is written and fitted as usual.
TEST_F(SynthParamsPanelTest, PatchSizeZeroCannotBeEntered)
{
    MorviaTest::MessageRecorder messages;
    Blended record;
    record.PatchSize = 64;
    record.PatchBoundary = 8;
    auto panel = blendedPanel(record, 512, 512);
    EXPECT_EQ(panel->form()->PatchSize->minimum(), 1);
    enter(panel->form()->PatchSize, QStringLiteral("0"));
    EXPECT_EQ(record.PatchSize, 64);
    EXPECT_EQ(record.PatchBoundary, 8);
    EXPECT_EQ(panel->form()->PatchSize->value(), 64);
    EXPECT_EQ(messages.size(), 0u);

    // A valid size afterwards is taken as usual.
    enter(panel->form()->PatchSize, QStringLiteral("10"));
    EXPECT_EQ(record.PatchSize, 10);
    EXPECT_EQ(record.PatchBoundary, 5);

    // Asked for 0 in code, the editor holds 1, which the record then takes.
    panel->form()->PatchSize->setValue(0);
    emit panel->form()->PatchSize->editingFinished();
    EXPECT_EQ(record.PatchSize, 1);
    EXPECT_EQ(record.PatchBoundary, 0);
}

TEST_F(SynthParamsPanelTest, ThresholdTriesAndFeatheringAreWrittenAsEntered)
{
    Cutout record;
    PatchBasedCutoutSynthParamsPanel panel(&record, {});
    panel.show();
    enter(panel.form()->errorThreshold, QStringLiteral("0.375"));
    EXPECT_FLOAT_EQ(record.ErrorThreshold, 0.375f);
    // Below the editor's minimum: the editor clamps (typing cannot even enter a fourth decimal).
    panel.form()->errorThreshold->setValue(0.0001);
    emit panel.form()->errorThreshold->editingFinished();
    EXPECT_FLOAT_EQ(record.ErrorThreshold, 0.001f);
    enter(panel.form()->maxTries, QStringLiteral("333"));
    EXPECT_EQ(record.MaxTries, 333);
    enter(panel.form()->feathering, QStringLiteral("17"));
    EXPECT_EQ(record.Feather, 17);
    // The cut-out panel fits its boundary like the blended one.
    enter(panel.form()->PatchBoundary, QStringLiteral("80"));
    EXPECT_EQ(record.PatchBoundary, record.PatchSize / 2);
}

} // namespace
