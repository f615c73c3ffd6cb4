// The parameter panel of "Patch Based Cutout".
#pragma once

#include "CutoutPatchSynthesizer.h"
#include "PatchSynthParamsPanel.h"

namespace Ui {
class PatchBasedCutoutSynthParamsPanel;
}

// The blended panel's editors plus the feathering width of the cut (see PatchSynthParamsPanel
// for the editing rules). 195 pixels high.
class PatchBasedCutoutSynthParamsPanel : public PatchSynthParamsPanel {
    Q_OBJECT
public:
    PatchBasedCutoutSynthParamsPanel(Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams* params,
        InputSizeQuery inputSize, QWidget* parent = nullptr);
    ~PatchBasedCutoutSynthParamsPanel() override;

    Ui::PatchBasedCutoutSynthParamsPanel* form() const { return ui; }

public slots:
    void on_feathering_editingFinished();

private:
    Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams* cutoutRecord;
    Ui::PatchBasedCutoutSynthParamsPanel* ui;
};
