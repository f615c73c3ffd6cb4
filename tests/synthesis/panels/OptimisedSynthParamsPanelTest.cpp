// The optimised method's parameter panel: what building it shows and what each editor writes.
#include "OptimisedSynthParamsPanel.h"
#include "ui_OptimisedSynthParamsPanel.h"

#include "GuiApplication.h"
#include "SpinBoxEntry.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Optimised = Weftor::OptimisedSynthesizer::OptimisedSynthesizerParams;

void ensureApplication()
{
    MorviaTest::ensureGuiApplication("synthesis_panels_tests");
}

using MorviaTest::enter;

} // namespace

TEST(OptimisedSynthParamsPanel, ShowsTheRecordAndWritesWhatIsEnteredWithinTheAcceptedRanges)
{
    ensureApplication();
    // The record is filled before the panel exists, and its values lie within the editors' ranges,
    // so the editors can show them unchanged. 0.25 and 0.125 are exact in binary, which lets the
    // float field be compared with the editor's double.
    Optimised record;
    record.PatchSize = 9;
    record.Levels = 3;
    record.Iterations = 12;
    record.Uniformity = 0.25f;
    const Optimised before = record;
    // The panel edits the record through this pointer. The copy in before is taken first, so a
    // write made while building or showing would appear as a difference.
    auto panel = std::make_unique<OptimisedSynthParamsPanel>(&record);
    panel->show();
    auto* ui = panel->form();
    EXPECT_EQ(ui->PatchSize->value(), 9);
    EXPECT_EQ(ui->Levels->value(), 3);
    EXPECT_EQ(ui->Iterations->value(), 12);
    EXPECT_DOUBLE_EQ(ui->Uniformity->value(), 0.25);
    // Building wrote nothing.
    EXPECT_EQ(record.PatchSize, before.PatchSize);
    EXPECT_EQ(record.Uniformity, before.Uniformity);
    EXPECT_EQ(ui->Levels->minimum(), 0);
    EXPECT_EQ(ui->Levels->specialValueText(), QStringLiteral("Auto"));

    // enter() ends with Return, so one editor has finished before the next gets the focus.
    enter(ui->PatchSize, QStringLiteral("11"));
    enter(ui->Levels, QStringLiteral("5"));
    enter(ui->Iterations, QStringLiteral("20"));
    enter(ui->Uniformity, QStringLiteral("0.125"));
    EXPECT_EQ(record.PatchSize, 11);
    EXPECT_EQ(record.Levels, 5);
    EXPECT_EQ(record.Iterations, 20);
    EXPECT_FLOAT_EQ(record.Uniformity, 0.125f);

    // The ranges are the synthesizer's: a patch of 40 stops at 32, 200 rounds at 100.
    enter(ui->PatchSize, QStringLiteral("40"));
    enter(ui->Iterations, QStringLiteral("200"));
    // The bounds are tested instead of an exact value: an editor may clamp 40 to the limit or
    // refuse the second digit and keep 4, and both stay in range.
    EXPECT_LE(record.PatchSize, Weftor::OptimisedSynthesizer::kMaxPatchSize);
    EXPECT_GE(record.PatchSize, Weftor::OptimisedSynthesizer::kMinPatchSize);
    EXPECT_LE(record.Iterations, Weftor::OptimisedSynthesizer::kMaxIterations);
}
