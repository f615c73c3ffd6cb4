// What the views show: the current surface's layer in the 2D views, its maps in the edit view
// and the surface in the 3D preview.
#include "MainWindow.h"

#include "Preview2D.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "Project.h"
#include "ProjectModel.h"
#include "SurfaceModelItem.h"
#include "ui_MainWindow.h"

#include <algorithm>

using namespace ProjectData;

void MainWindow::onLayersChanged()
{
    // A rename or a mode change keeps the layer the user is looking at; a removal falls back to
    // the last one left. The views are redrawn for whatever ends up selected, so that the
    // selector and the views never show different layers.
    const int shown = ui->comboBox->currentIndex();
    {
        const QSignalBlocker blocker(ui->comboBox);
        ui->comboBox->clear();
        if (currentSurfaceItem && currentSurfaceItem->surface)
            for (const SurfaceLayer& layer : currentSurfaceItem->surface->layers)
                ui->comboBox->addItem(QIcon(), layer.name);
        ui->comboBox->setCurrentIndex(std::clamp(shown, 0, ui->comboBox->count() - 1));
    }
    ProjectModel::updateSurfaceIcon(currentSurfaceItem);
    onNeedRedraw(currentSurfaceItem);
}

void MainWindow::onNeedRedraw(SurfaceModelItem* item)
{
    ui->DirectionBrush->setChecked(false);
    ui->ScaleBrush->setChecked(false);
    if (!item) {
        // Once no surface is open (New, Load, deleting the open one) the selector must not
        // keep offering the layers of the surface that went away.
        if (!currentSurfaceItem) {
            const QSignalBlocker blocker(ui->comboBox);
            ui->comboBox->clear();
        }
        inputView->setImage(nullptr);
        editView->setImage(nullptr);
        editView->setDirectionMap(nullptr);
        editView->setScaleMap(nullptr);
        preview3D->setSurface(nullptr);
        update();
        return;
    }
    if (item != currentSurfaceItem)
        return;

    SurfaceData* surface = item->surface;
    const int i = ui->comboBox->currentIndex();
    if (i >= 0 && i < int(surface->layers.size()) && surface->layers[size_t(i)].texture) {
        inputView->setImage(surface->layers[size_t(i)].texture->image);
        const LayeredImage* output = surface->synthesizer ? surface->synthesizer->output : nullptr;
        editView->setImage(output && output->layerCount() > i ? output->layers[size_t(i)] : nullptr);
        editView->setDirectionMap(surface->directionMap ? surface->directionMap->image : nullptr);
        editView->setScaleMap(surface->scaleMap ? surface->scaleMap->image : nullptr);
    } else {
        inputView->setImage(nullptr);
        editView->setImage(nullptr);
        editView->setDirectionMap(nullptr);
        editView->setScaleMap(nullptr);
    }
    preview3D->setSurface(surface);
    update();
}

void MainWindow::onNeedRedraw()
{
    onNeedRedraw(currentSurfaceItem);
}

void MainWindow::on_comboBox_currentIndexChanged(int)
{
    onNeedRedraw(currentSurfaceItem);
}
