// Common part of the patch-based parameter panels.
#include "PatchSynthParamsPanel.h"

#include "ParamRangeEditor.h"
#include "PatchBoundaryFitting.h"

#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSpinBox>

#include <climits>

PatchSynthParamsPanel::PatchSynthParamsPanel(Params* params, InputSizeQuery inputSize, QWidget* parent)
    : QWidget(parent)
    , record(params)
    , inputSizeQuery(std::move(inputSize))
{
}

void PatchSynthParamsPanel::bindEditors(
    QSpinBox* patchSize, QSpinBox* patchBoundary, QDoubleSpinBox* errorThreshold, QSpinBox* maxTries)
{
    patchSizeEditor = patchSize;
    boundaryEditor = patchBoundary;
    thresholdEditor = errorThreshold;
    triesEditor = maxTries;
    ParamRangeEditor::apply(patchSizeEditor, Params::kPatchSizeRange);
    ParamRangeEditor::apply(boundaryEditor, Params::kPatchBoundaryRange);
    ParamRangeEditor::apply(thresholdEditor, Params::kErrorThresholdRange);
    ParamRangeEditor::apply(triesEditor, Params::kMaxTriesRange);
    if (!record)
        return;
    // The record is shown as it is, even when it breaks the fitting rules: opening a panel must
    // not change a surface.
    const QSignalBlocker b0(thresholdEditor), b1(patchSizeEditor), b2(boundaryEditor), b3(triesEditor);
    thresholdEditor->setValue(double(record->ErrorThreshold));
    patchSizeEditor->setValue(record->PatchSize);
    boundaryEditor->setValue(record->PatchBoundary);
    triesEditor->setValue(record->MaxTries);
}

int PatchSynthParamsPanel::fitBoundary(int patchSize, int boundary, int inputWidth, int inputHeight)
{
    // One rule for the panels, the project reader and the window's fitting of new inputs.
    return Weftor::fitPatchBoundary(patchSize, boundary, inputWidth, inputHeight);
}

int PatchSynthParamsPanel::fitBoundaryEditor(int patchSize)
{
    int width = INT_MAX, height = INT_MAX;
    if (inputSizeQuery)
        inputSizeQuery(width, height);
    const int fitted = fitBoundary(patchSize, boundaryEditor->value(), width, height);
    if (fitted != boundaryEditor->value()) {
        // The editor's range applies: a patch larger than the input leaves no boundary at all.
        const QSignalBlocker blocker(boundaryEditor);
        boundaryEditor->setValue(fitted);
    }
    return boundaryEditor->value();
}

void PatchSynthParamsPanel::on_PatchSize_editingFinished()
{
    if (!record)
        return;
    // The editor's range starts at 1: a patch size of 0 cannot be entered.
    const int patchSize = patchSizeEditor->value();
    const int boundary = fitBoundaryEditor(patchSize);
    record->PatchSize = patchSize;
    record->PatchBoundary = boundary;
}

void PatchSynthParamsPanel::on_PatchBoundary_editingFinished()
{
    if (!record)
        return;
    record->PatchBoundary = fitBoundaryEditor(record->PatchSize);
}

void PatchSynthParamsPanel::on_errorThreshold_editingFinished()
{
    if (record)
        record->ErrorThreshold = float(thresholdEditor->value());
}

void PatchSynthParamsPanel::on_maxTries_editingFinished()
{
    if (record)
        record->MaxTries = triesEditor->value();
}
