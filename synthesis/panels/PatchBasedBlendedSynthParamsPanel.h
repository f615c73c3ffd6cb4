// The parameter panel of "Patch Based Blended".
#pragma once

#include "BasicPatchSynthesizer.h"
#include "PatchSynthParamsPanel.h"

namespace Ui {
class PatchBasedBlendedSynthParamsPanel;
}

// Patch size, boundary, error threshold and tries of a blended record (see
// PatchSynthParamsPanel for the editing rules). 140 pixels high.
class PatchBasedBlendedSynthParamsPanel : public PatchSynthParamsPanel {
    Q_OBJECT
public:
    PatchBasedBlendedSynthParamsPanel(Weftor::BasicPatchSynthesizer::BasicPatchSynthesizerParams* params,
        InputSizeQuery inputSize, QWidget* parent = nullptr);
    ~PatchBasedBlendedSynthParamsPanel() override;

    Ui::PatchBasedBlendedSynthParamsPanel* form() const { return ui; }

private:
    Ui::PatchBasedBlendedSynthParamsPanel* ui;
};
