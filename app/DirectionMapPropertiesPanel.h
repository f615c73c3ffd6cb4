// The Properties page of a direction map or a scale map: name and resolution.
#pragma once

#include <QWidget>

class QStandardItem;
class UtilityMapModelItem;

namespace Ui {
class DirectionMapPropertiesPanel;
}

// Bound to a direction or scale map's library item with setItem (null unbinds; the item is
// borrowed). "Apply" resamples the map (bilinear, keeping its format) to the entered size; maps
// are read in proportion to the output, so any size works. GUI thread only.
class DirectionMapPropertiesPanel : public QWidget {
    Q_OBJECT
public:
    explicit DirectionMapPropertiesPanel(QWidget* parent = nullptr);
    ~DirectionMapPropertiesPanel() override;

    void setItem(QStandardItem* item);
    QStandardItem* item() const;
    Ui::DirectionMapPropertiesPanel* form() const { return ui; }

public slots:
    void on_Name_editingFinished();
    void on_ApplyResolution_clicked();

private:
    Ui::DirectionMapPropertiesPanel* ui;
    UtilityMapModelItem* mapItem = nullptr;
};
