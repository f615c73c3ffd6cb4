// One layer of a standard or masked surface: its name, mode and texture.
#pragma once

#include <QWidget>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class StandardSurfacePropertiesPanel;
class SurfaceModelItem;

// Made by the surface panel for (item, index) and destroyed when that panel rebinds; it reports
// every change to that panel. GUI thread only.
class LayerPropertiesPanel : public QWidget {
    Q_OBJECT
public:
    LayerPropertiesPanel(StandardSurfacePropertiesPanel* surfacePanel, QWidget* parent = nullptr);

    void setItem(SurfaceModelItem* item, int index);
    int layerIndex() const { return index; }

public slots:
    void on_LayerName_editingFinished();
    void on_LayerMethod_currentIndexChanged(int index);
    void on_LayerImageButton_clicked();
    void on_deleteLayerButton_clicked();

private:
    QGroupBox* LayerProperties;
    QPushButton* LayerImageButton;
    QLineEdit* LayerName;
    QComboBox* LayerMethod;
    QPushButton* deleteLayerButton;
    int index = -1;
    SurfaceModelItem* item = nullptr;
    StandardSurfacePropertiesPanel* surfacePanel;
};
