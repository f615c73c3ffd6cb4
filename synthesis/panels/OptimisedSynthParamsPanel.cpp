// The parameter panel of "Patch Based Optimised".
#include "OptimisedSynthParamsPanel.h"

#include "ParamRangeEditor.h"
#include "ui_OptimisedSynthParamsPanel.h"

#include <QSignalBlocker>

// Moves four values between a borrowed record and the form's spin boxes: the constructor sets the
// ranges and shows the record, and each slot writes one finished edit back. setupUi connects those
// slots by their names, so renaming an editor in the form cuts its write-back. With a null record
// the editors keep their range defaults and the slots do nothing.
OptimisedSynthParamsPanel::OptimisedSynthParamsPanel(Params* params, QWidget* parent)
    : QWidget(parent)
    , record(params)
    , ui(new Ui::OptimisedSynthParamsPanel)
{
    ui->setupUi(this);
    ParamRangeEditor::apply(ui->PatchSize, Params::kPatchSizeRange);
    ParamRangeEditor::apply(ui->Levels, Params::kLevelsRange);
    ParamRangeEditor::apply(ui->Iterations, Params::kIterationsRange);
    ParamRangeEditor::apply(ui->Uniformity, Params::kUniformityRange);
    if (!record)
        return;
    // setValue clamps to the editor's range, so the ranges have to be in place by now.
    const QSignalBlocker b0(ui->PatchSize), b1(ui->Levels), b2(ui->Iterations), b3(ui->Uniformity);
    ui->PatchSize->setValue(record->PatchSize);
    ui->Levels->setValue(record->Levels);
    ui->Iterations->setValue(record->Iterations);
    ui->Uniformity->setValue(double(record->Uniformity));
}

OptimisedSynthParamsPanel::~OptimisedSynthParamsPanel()
{
    // Frees only the struct of pointers; the widgets are the panel's children and go with it.
    delete ui;
}

void OptimisedSynthParamsPanel::on_PatchSize_editingFinished()
{
    if (record)
        record->PatchSize = ui->PatchSize->value();
}

void OptimisedSynthParamsPanel::on_Levels_editingFinished()
{
    if (record)
        record->Levels = ui->Levels->value();
}

void OptimisedSynthParamsPanel::on_Iterations_editingFinished()
{
    if (record)
        record->Iterations = ui->Iterations->value();
}

void OptimisedSynthParamsPanel::on_Uniformity_editingFinished()
{
    if (record)
        record->Uniformity = float(ui->Uniformity->value());
}
