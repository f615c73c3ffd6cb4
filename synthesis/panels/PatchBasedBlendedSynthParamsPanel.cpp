// The parameter panel of "Patch Based Blended".
#include "PatchBasedBlendedSynthParamsPanel.h"

#include "ui_PatchBasedBlendedSynthParamsPanel.h"

// Builds the form and hands four editors to the base class, whose slots write the record.
// bindEditors must follow setupUi, which creates the editors and connects the inherited slots by
// name.
PatchBasedBlendedSynthParamsPanel::PatchBasedBlendedSynthParamsPanel(
    Weftor::BasicPatchSynthesizer::BasicPatchSynthesizerParams* params, InputSizeQuery inputSize, QWidget* parent)
    : PatchSynthParamsPanel(params, std::move(inputSize), parent)
    , ui(new Ui::PatchBasedBlendedSynthParamsPanel)
{
    ui->setupUi(this);
    bindEditors(ui->PatchSize, ui->PatchBoundary, ui->errorThreshold, ui->maxTries);
}

PatchBasedBlendedSynthParamsPanel::~PatchBasedBlendedSynthParamsPanel()
{
    delete ui;
}
