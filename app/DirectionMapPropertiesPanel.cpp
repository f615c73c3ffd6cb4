// The Properties page of a direction map or a scale map.
#include "DirectionMapPropertiesPanel.h"

#include "DirectionMapData.h"
#include "DirectionMapModelItem.h"
#include "MainWindow.h"
#include "Project.h"
#include "ScaleMapData.h"
#include "ScaleMapModelItem.h"
#include "ui_DirectionMapPropertiesPanel.h"

#include <QSignalBlocker>

// Shows the name and size of the bound utility map and writes edits back to it. setItem binds an
// item and fills the fields; the two slots then act on that item and check it again, because an
// unbound panel keeps its old field contents. Renaming goes through the project, which keeps names
// unique per kind of map.
DirectionMapPropertiesPanel::DirectionMapPropertiesPanel(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::DirectionMapPropertiesPanel)
{
    ui->setupUi(this);
}

DirectionMapPropertiesPanel::~DirectionMapPropertiesPanel()
{
    delete ui;
}

QStandardItem* DirectionMapPropertiesPanel::item() const
{
    return mapItem;
}

void DirectionMapPropertiesPanel::setItem(QStandardItem* item)
{
    // An item that is no utility map unbinds the panel just as null does.
    mapItem = dynamic_cast<UtilityMapModelItem*>(item);
    if (!mapItem || !mapItem->map || !mapItem->map->image)
        return;
    const QSignalBlocker b0(ui->Name), b1(ui->Width), b2(ui->Height);
    ui->Name->setText(mapItem->map->name);
    ui->Width->setValue(int(mapItem->map->image->width));
    ui->Height->setValue(int(mapItem->map->image->height));
}

void DirectionMapPropertiesPanel::on_Name_editingFinished()
{
    if (!mapItem || !mapItem->map)
        return;
    const QString text = ui->Name->text();
    // editingFinished also comes when the field merely loses focus.
    if (text == mapItem->text())
        return;
    // Direction maps and scale maps are named apart.
    ProjectData::Project* project = MainWindow::instance()->project();
    QString name;
    if (dynamic_cast<ScaleMapModelItem*>(mapItem))
        name = ProjectData::Project::uniqueName(text, project->scaleMaps);
    else
        name = ProjectData::Project::uniqueName(text, project->directionMaps);
    mapItem->map->name = name;
    mapItem->setText(name);
    const QSignalBlocker blocker(ui->Name);
    // Shows the name actually given, which can differ from the one typed.
    ui->Name->setText(mapItem->text());
}

void DirectionMapPropertiesPanel::on_ApplyResolution_clicked()
{
    if (!mapItem || !mapItem->map || !mapItem->map->image)
        return;
    mapItem->map->image->resize(uint32_t(ui->Width->value()), uint32_t(ui->Height->value()));
    MainWindow::instance()->onNeedRedraw();
}
