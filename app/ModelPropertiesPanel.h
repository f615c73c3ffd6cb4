// The Properties page of a custom model: name, mesh file and the transform the 3D preview uses.
#pragma once

#include <QWidget>

class ModelModelItem;
class QStandardItem;

namespace Ui {
class ModelPropertiesPanel;
}

// Bound to a custom model's library item with setItem (null unbinds; the item is borrowed).
// Rotation (degrees about X, Y and Z) and scale are stored in the model record, which the 3D
// preview reads at every paint; the panel then asks for a repaint. The import options are
// shown but have no function. GUI thread only.
class ModelPropertiesPanel : public QWidget {
    Q_OBJECT
public:
    explicit ModelPropertiesPanel(QWidget* parent = nullptr);
    ~ModelPropertiesPanel() override;

    void setItem(QStandardItem* item);
    QStandardItem* item() const;
    Ui::ModelPropertiesPanel* form() const { return ui; }

signals:
    void repaintPreview3D();

public slots:
    void on_Name_editingFinished();
    void on_Render3DCustomMeshRotateX_valueChanged(double value);
    void on_Render3DCustomMeshRotateY_valueChanged(double value);
    void on_Render3DCustomMeshRotateZ_valueChanged(double value);
    void on_Render3DCustomMeshScale_valueChanged(double value);

private:
    Ui::ModelPropertiesPanel* ui;
    ModelModelItem* modelItem = nullptr;
};
