// The panel of a masked surface: the standard panel with the mask texture and its channel.
#pragma once

#include "StandardSurfacePropertiesPanel.h"

class MaskedSurfacePropertiesPanel : public StandardSurfacePropertiesPanel {
    Q_OBJECT
public:
    explicit MaskedSurfacePropertiesPanel(QWidget* parent = nullptr);

public slots:
    void on_MaskImageButton_clicked();
    void on_MaskChannel_currentIndexChanged(int index);

protected:
    void showMask() override;
};
