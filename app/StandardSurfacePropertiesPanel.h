// The panel of a standard surface: its name, one layer panel per layer, and the generation panel.
#pragma once

#include "SurfacePropertiesPanel.h"

#include <QList>

class LayerPropertiesPanel;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class StandardSurfacePropertiesPanel : public SurfacePropertiesPanel {
    Q_OBJECT
public:
    explicit StandardSurfacePropertiesPanel(QWidget* parent = nullptr);
    ~StandardSurfacePropertiesPanel() override;

    void setItem(QStandardItem* item) override;
    GenerationPanel* generationPanel() const override { return generation; }
    const QList<LayerPropertiesPanel*>& layerPanels() const { return layers; }

    // Called by the layer panels.
    void layersChanged() { emit onLayersChanged(); }
    void rebind();

public slots:
    void on_Name_editingFinished();
    void on_AddLayerButton_clicked();

protected:
    // masked adds the "Mask" box above the layers. Slots are connected by the most derived
    // constructor, once.
    StandardSurfacePropertiesPanel(bool masked, QWidget* parent);
    // Masked panel: shows the mask texture and channel.
    virtual void showMask() { }

    QLineEdit* Name;
    QGroupBox* LayersGroupBox;
    QWidget* LayersContainer;
    QVBoxLayout* layersLayout;
    QPushButton* AddLayerButton;
    QPushButton* MaskImageButton = nullptr;
    QComboBox* MaskChannel = nullptr;
    GenerationPanel* generation;
    QList<LayerPropertiesPanel*> layers;

private:
    void build(bool masked);
};
