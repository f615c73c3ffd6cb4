// The Properties page of a custom model.
#include "ModelPropertiesPanel.h"

#include "MainWindow.h"
#include "ModelData.h"
#include "ModelModelItem.h"
#include "Project.h"
#include "ui_ModelPropertiesPanel.h"

#include <QSignalBlocker>

// Shows one model record in the form and writes each edit straight back to it. setItem stores the
// item and then fills the widgets, and the slots reach the record through that stored pointer. A
// slot returns early when no item is bound or the item has no modelData. A new name goes to both
// the record and the item's text, while rotation and scale go to the record alone and are followed
// by repaintPreview3D.
ModelPropertiesPanel::ModelPropertiesPanel(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::ModelPropertiesPanel)
{
    ui->setupUi(this);
}

ModelPropertiesPanel::~ModelPropertiesPanel()
{
    delete ui;
}

QStandardItem* ModelPropertiesPanel::item() const
{
    return modelItem;
}

void ModelPropertiesPanel::setItem(QStandardItem* item)
{
    // An item of another kind casts to null, so it unbinds the panel just as a null item does.
    modelItem = dynamic_cast<ModelModelItem*>(item);
    if (!modelItem || !modelItem->modelData)
        return;
    const ProjectData::ModelData* model = modelItem->modelData;
    {
        const QSignalBlocker blocker(ui->Name);
        ui->Name->setText(model->name);
    }
    ui->Render3DMeshfile->setText(model->path);
    // These blockers last to the end of the function. Without them setValue would run the
    // valueChanged slots, which would write the spin boxes' rounded or clamped values back to the
    // record and ask for repaints.
    const QSignalBlocker bx(ui->Render3DCustomMeshRotateX), by(ui->Render3DCustomMeshRotateY),
        bz(ui->Render3DCustomMeshRotateZ), bs(ui->Render3DCustomMeshScale);
    ui->Render3DCustomMeshRotateX->setValue(double(model->RotX));
    ui->Render3DCustomMeshRotateY->setValue(double(model->RotY));
    ui->Render3DCustomMeshRotateZ->setValue(double(model->RotZ));
    ui->Render3DCustomMeshScale->setValue(double(model->Scale));
}

void ModelPropertiesPanel::on_Name_editingFinished()
{
    if (!modelItem || !modelItem->modelData)
        return;
    const QString text = ui->Name->text();
    if (text == modelItem->text())
        return;
    const QString name = ProjectData::Project::uniqueName(text, MainWindow::instance()->project()->models);
    modelItem->modelData->name = name;
    modelItem->setText(name);
    // uniqueName may return something other than the typed text, so the field is set to what was
    // stored.
    const QSignalBlocker blocker(ui->Name);
    ui->Name->setText(modelItem->text());
}

void ModelPropertiesPanel::on_Render3DCustomMeshRotateX_valueChanged(double value)
{
    if (!modelItem || !modelItem->modelData)
        return;
    modelItem->modelData->RotX = float(value);
    emit repaintPreview3D();
}

void ModelPropertiesPanel::on_Render3DCustomMeshRotateY_valueChanged(double value)
{
    if (!modelItem || !modelItem->modelData)
        return;
    modelItem->modelData->RotY = float(value);
    emit repaintPreview3D();
}

void ModelPropertiesPanel::on_Render3DCustomMeshRotateZ_valueChanged(double value)
{
    if (!modelItem || !modelItem->modelData)
        return;
    modelItem->modelData->RotZ = float(value);
    emit repaintPreview3D();
}

void ModelPropertiesPanel::on_Render3DCustomMeshScale_valueChanged(double value)
{
    if (!modelItem || !modelItem->modelData)
        return;
    modelItem->modelData->Scale = float(value);
    emit repaintPreview3D();
}
