// The live preview in the window: which changes reach the controller, and where its levels go.
#include "MainWindow.h"

#include "GenerationPanel.h"
#include "LivePreview.h"
#include "MixedSurfaceData.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "Project.h"
#include "ProjectModel.h"
#include "SurfaceData.h"
#include "SurfacePropertiesPanel.h"
#include "ui_MainWindow.h"

#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

using namespace ProjectData;

void MainWindow::wireLivePreview()
{
    livePreview = new LivePreview(this);
    GenerationPanel::setLivePreview(livePreview);
    connect(editView, &Preview2DExtended::mapRegionChanged, livePreview, &LivePreview::mapChanged);
    connect(livePreview, &LivePreview::levelShown, this, &MainWindow::onLiveLevel);
    connect(livePreview, &LivePreview::runStarted, this, &MainWindow::onLiveRunStarted);
    connect(livePreview, &LivePreview::runEnded, this, &MainWindow::onLiveRunEnded);
    for (SurfacePropertiesPanel* panel : { standardSurfacePanel, maskedSurfacePanel, mixedSurfacePanel }) {
        // A layer's texture, a layer added or removed: the result changes.
        connect(panel, &SurfacePropertiesPanel::onLayersChanged, livePreview, [this, panel]() {
            if (!openingSurface && panel->item() && panel->item() == livePreview->item())
                livePreview->surfaceChanged();
        });
        if (GenerationPanel* generation = panel->generationPanel()) {
            connect(livePreview, &LivePreview::runStarted, generation, &GenerationPanel::refreshControls);
            connect(livePreview, &LivePreview::runEnded, generation, &GenerationPanel::refreshControls);
        }
    }
    // A stroke keeps the processor while the button is down; the preview waits between sweeps.
    editView->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editView && livePreview) {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
            && (editView->directionBrushActive() || editView->scaleBrushActive() || editView->maskBrushActive())) {
            livePreview->setPainting(true);
        } else if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The stroke is painted by the view's own release handler, after this filter.
            QPointer<LivePreview> live(livePreview);
            QTimer::singleShot(0, livePreview, [live]() {
                if (live)
                    live->setPainting(false);
            });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showGeneratedOutput(SurfaceModelItem* item)
{
    if (!item || item != currentSurfaceItem || !item->surface)
        return;
    SurfaceData* surface = item->surface;
    const LayeredImage* output = surface->synthesizer ? surface->synthesizer->output : nullptr;
    const int i = ui->comboBox->currentIndex();
    Image* layer = output && i >= 0 && i < output->layerCount() ? output->layers[size_t(i)] : nullptr;
    if (editView->image() != layer || preview3D->surface() != surface) {
        editView->setImage(layer);
        preview3D->setSurface(surface);
    }
}

void MainWindow::onLiveLevel(SurfaceModelItem* item, int, int, const QRect& rect)
{
    if (!item || item != currentSurfaceItem || !item->surface)
        return;
    SurfaceData* surface = item->surface;
    const LayeredImage* output = surface->synthesizer ? surface->synthesizer->output : nullptr;
    const int i = ui->comboBox->currentIndex();
    Image* layer = output && i >= 0 && i < output->layerCount() ? output->layers[size_t(i)] : nullptr;
    if (layer && editView->image() == layer)
        editView->refreshRegion(rect);
    else
        editView->setImage(layer);
    if (preview3D->surface() == surface)
        preview3D->refreshSurfaceRegion(rect);
    else
        preview3D->setSurface(surface);
}

void MainWindow::onLiveRunStarted(SurfaceModelItem* item, bool outputReplaced)
{
    if (outputReplaced)
        showGeneratedOutput(item);
}

void MainWindow::onLiveRunEnded(SurfaceModelItem* item, bool finished)
{
    // A new output (a mixed surface's merge, or a whole run at a new size or with other layers,
    // built on the worker) is installed as the run ends.
    showGeneratedOutput(item);
    if (finished)
        ProjectModel::updateSurfaceIcon(item);
}
