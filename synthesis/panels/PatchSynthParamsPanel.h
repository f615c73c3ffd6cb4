// Common part of the parameter panels of the two patch-based methods: the editors of patch
// size, boundary, error threshold and tries, and the fitting of the boundary to the input.
#pragma once

#include "ImageSynthesizer.h"

#include <QWidget>

#include <functional>

class QDoubleSpinBox;
class QSpinBox;

// Edits a PatchSynthesizerParams record in place (the record is borrowed and must outlive the
// panel). Values are written into the record when an editor finishes editing; building the
// panel writes nothing. The panel asks for the surface's input size (the smallest width and
// height among the surface's input textures, INT32_MAX when it has none) each time it fits
// the boundary, so that the patch window P + 2B stays inside the input.
//
// The editors offer the record's ranges (PatchSynthesizerParams::kPatchSizeRange and the
// others), whatever the form says; a patch size of 0, which would never advance the destination
// grid, cannot be entered. GUI thread only.
class PatchSynthParamsPanel : public QWidget {
    Q_OBJECT
public:
    using Params = Weftor::ImageSynthesizer::PatchSynthesizerParams;
    // Writes the surface's input width and height.
    using InputSizeQuery = std::function<void(int& width, int& height)>;

    Params* params() const { return record; }

    // The boundary the fitting gives for patch size P and boundary b on a width x height input
    // (Weftor::fitPatchBoundary: 0 when P exceeds the input).
    static int fitBoundary(int patchSize, int boundary, int inputWidth, int inputHeight);

public slots:
    void on_PatchSize_editingFinished();
    void on_PatchBoundary_editingFinished();
    void on_errorThreshold_editingFinished();
    void on_maxTries_editingFinished();

protected:
    PatchSynthParamsPanel(Params* params, InputSizeQuery inputSize, QWidget* parent);

    // Called by the derived panel once its form is built: remembers the editors, gives them the
    // record's ranges and shows the record's values in them with their signals blocked.
    void bindEditors(QSpinBox* patchSize, QSpinBox* patchBoundary, QDoubleSpinBox* errorThreshold, QSpinBox* maxTries);

private:
    // Fits the boundary editor's value to patch size P and returns the fitted value.
    int fitBoundaryEditor(int patchSize);

    Params* record;
    InputSizeQuery inputSizeQuery;
    QSpinBox* patchSizeEditor = nullptr;
    QSpinBox* boundaryEditor = nullptr;
    QDoubleSpinBox* thresholdEditor = nullptr;
    QSpinBox* triesEditor = nullptr;
};
