// The panel of a mixed surface: its mask, its two surfaces, their switches, and the generation panel.
#pragma once

#include "SurfacePropertiesPanel.h"

// Declares the panel that edits a mixed surface, on top of the binding kept by
// SurfacePropertiesPanel. Callers hand it an item through setItem(), and user edits come back
// through slots that Qt finds by their names. The widget pointers are all assigned in the
// constructor and reused for each item bound later.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ProjectData {
class MixedSurfaceData;
}

class MixedSurfacePropertiesPanel : public SurfacePropertiesPanel {
    Q_OBJECT
public:
    explicit MixedSurfacePropertiesPanel(QWidget* parent = nullptr);

    void setItem(QStandardItem* item) override;
    GenerationPanel* generationPanel() const override { return generation; }

public slots:
    // Each slot name joins on_, a widget's object name and its signal. Renaming a slot or a widget
    // on one side alone drops the connection without a compile error.
    void on_Name_editingFinished();
    void on_MaskImageButton_clicked();
    void on_MaskChannel_currentIndexChanged(int index);
    void on_SurfaceWhiteButton_clicked();
    void on_SurfaceBlackButton_clicked();
    void on_SynthesizeMask_toggled(bool checked);
    void on_SynthesizeWhiteSurface_toggled(bool checked);
    void on_SynthesizeBlackSurface_toggled(bool checked);
    void on_TileMask_toggled(bool checked);
    void on_TileWhiteSurface_toggled(bool checked);
    void on_TileBlackSurface_toggled(bool checked);
    void on_FreezeWhiteSurface_toggled(bool checked);
    void on_FreezeBlackSurface_toggled(bool checked);
    void on_freezeMask_toggled(bool checked);
    void on_MaskFilterMode_currentIndexChanged(int index);

private:
    // Null unless a mixed surface is bound; check it before use.
    ProjectData::MixedSurfaceData* mixed() const;
    void chooseSurface(bool white);

    QLineEdit* Name;
    QPushButton* MaskImageButton;
    QComboBox* MaskChannel;
    // Kept as a member so that the label can be greyed out together with its combo box.
    QLabel* MaskFilterModeLabel;
    QComboBox* MaskFilterMode;
    QCheckBox* SynthesizeMask;
    QCheckBox* TileMask;
    QCheckBox* freezeMask;
    QPushButton* SurfaceWhiteButton;
    QCheckBox* SynthesizeWhiteSurface;
    QCheckBox* TileWhiteSurface;
    QCheckBox* FreezeWhiteSurface;
    QPushButton* SurfaceBlackButton;
    QCheckBox* SynthesizeBlackSurface;
    QCheckBox* TileBlackSurface;
    QCheckBox* FreezeBlackSurface;
    GenerationPanel* generation;
};
