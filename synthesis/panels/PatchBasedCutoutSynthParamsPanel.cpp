// The parameter panel of "Patch Based Cutout".
#include "PatchBasedCutoutSynthParamsPanel.h"

#include "ParamRangeEditor.h"
#include "ui_PatchBasedCutoutSynthParamsPanel.h"

#include <QSignalBlocker>

// Adds a feathering editor to the four that the base class manages. Both classes keep a pointer to
// the same record: the base uses its patch parameters, while cutoutRecord has the derived type
// needed to reach Feather.
PatchBasedCutoutSynthParamsPanel::PatchBasedCutoutSynthParamsPanel(
    Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams* params, InputSizeQuery inputSize, QWidget* parent)
    : PatchSynthParamsPanel(params, std::move(inputSize), parent)
    , cutoutRecord(params)
    , ui(new Ui::PatchBasedCutoutSynthParamsPanel)
{
    ui->setupUi(this);
    bindEditors(ui->PatchSize, ui->PatchBoundary, ui->errorThreshold, ui->maxTries);
    ParamRangeEditor::apply(
        ui->feathering, Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams::kFeatherRange);
    // bindEditors shows only the base's four values, so feathering is loaded here; without a
    // record it stays at the range's default.
    if (cutoutRecord) {
        const QSignalBlocker blocker(ui->feathering);
        ui->feathering->setValue(cutoutRecord->Feather);
    }
}

PatchBasedCutoutSynthParamsPanel::~PatchBasedCutoutSynthParamsPanel()
{
    delete ui;
}

void PatchBasedCutoutSynthParamsPanel::on_feathering_editingFinished()
{
    if (cutoutRecord)
        cutoutRecord->Feather = ui->feathering->value();
}
