// The parameter panel of "Patch Based Optimised".
#pragma once

#include "OptimisedSynthesizer.h"

#include <QWidget>

namespace Ui {
class OptimisedSynthParamsPanel;
}

// Edits an OptimisedSynthesizerParams record in place (borrowed; it must outlive the panel):
// neighbourhood size, pyramid levels (0 shown as "Auto"), rounds per coarse level and the weight
// of the occurrence term. Values are written when an editor finishes editing; building the panel
// writes nothing. The editors offer the record's ranges, which the synthesizer accepts. GUI thread only.
class OptimisedSynthParamsPanel : public QWidget {
    Q_OBJECT
public:
    using Params = Weftor::OptimisedSynthesizer::OptimisedSynthesizerParams;

    explicit OptimisedSynthParamsPanel(Params* params, QWidget* parent = nullptr);
    ~OptimisedSynthParamsPanel() override;

    Params* params() const { return record; }
    Ui::OptimisedSynthParamsPanel* form() const { return ui; }

public slots:
    void on_PatchSize_editingFinished();
    void on_Levels_editingFinished();
    void on_Iterations_editingFinished();
    void on_Uniformity_editingFinished();

private:
    Params* record;
    Ui::OptimisedSynthParamsPanel* ui;
};
