// The Properties page of a texture: name, file, size and how the image is read as a normal map.
#pragma once

#include <QWidget>

class QStandardItem;
class TextureModelItem;

namespace Ui {
class TexturePropertiesPanel;
}

// Bound to a texture's library item with setItem (null unbinds; the item is borrowed and the
// window unbinds the panel before deleting it). "Use as normal map" switches the image between
// its colour values and the signed vectors a normal map holds; the four flag boxes say how the
// file's colours encode the vector (flipped X or Y, XY and Z mapped from 0..1). Every change
// converts back to the colours first, so toggling a flag twice gives the image it started with.
// GUI thread only.
class TexturePropertiesPanel : public QWidget {
    Q_OBJECT
public:
    explicit TexturePropertiesPanel(QWidget* parent = nullptr);
    ~TexturePropertiesPanel() override;

    void setItem(QStandardItem* item);
    QStandardItem* item() const;
    Ui::TexturePropertiesPanel* form() const { return ui; }

public slots:
    void on_Name_editingFinished();
    void on_useAsNormalMap_toggled(bool checked);
    void on_normalmap_flipX_toggled(bool checked);
    void on_normalmap_flipY_toggled(bool checked);
    void on_normal_mappedXY_toggled(bool checked);
    void on_normal_mappedZ_toggled(bool checked);
    void on_fixNormalMapSlope_clicked();

private:
    void setFlagBoxes(bool invertX, bool invertY, bool xyUnsigned, bool zUnsigned);
    void reapplyFlags();
    void imageChanged();

    Ui::TexturePropertiesPanel* ui;
    TextureModelItem* textureItem = nullptr;
};
