// The controls of the 2D tool area and of the 3D dock: each slot converts its control's value
// and hands it to the input view, the edit view or the 3D preview. The few decisions the window
// makes itself live here too: which brush button may be down, island picking, the pop-ups, the
// background colour, the lighting presets and the UV seam command.
#include "MainWindow.h"

#include "Mesh.h"
#include "MessageHandler.h"
#include "Preview2D.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "Project.h"
#include "ProjectModel.h"
#include "SeamFixer.h"
#include "SurfaceData.h"
#include "SurfaceGenerator.h"
#include "TextureData.h"
#include "TextureModelItem.h"
#include "TextureSelectDialog.h"
#include "WaitDialog.h"
#include "ui_MainWindow.h"

#include <QColorDialog>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTimer>

using namespace ProjectData;

namespace {

// Slider positions are hundredths; brush sizes are a tenth of that (a fraction of the map).
float hundredths(int position)
{
    // The division is done in float, so position 35 gives 0.35 where integer division would give
    // 0.
    return float(position) / 100.f;
}

float brushSize(int position)
{
    // Position 50 gives 0.05, a twentieth of the map, and position 100 gives 0.1.
    return float(position) / 100.f * 0.1f;
}

// Places a tool's pop-up with its top-right corner at the given point of its "+" button.
void placePopup(QWidget* popup, QWidget* button, const QPoint& anchor)
{
    // The form laid the pop-up out smaller than its layout allows as a window of its own; Qt
    // would grow it on the first show, after it was placed, and shift its right edge.
    popup->resize(popup->size().expandedTo(popup->minimumSizeHint()));
    // The anchor is in the button's own coordinates, while a window is moved in screen
    // coordinates, hence the mapping.
    const QPoint corner = button->mapToGlobal(anchor);
    // Subtracting the width turns the wanted right edge into the left edge that move() takes: a
    // corner at x 500 and a pop-up 200 wide give x 300. The width must already be final, so the
    // resize above has to come first.
    popup->move(corner.x() - popup->width(), corner.y());
    popup->show();
}

// The presets fill this by position, so reordering the fields silently changes what every preset
// means. All values are in the units of the controls (list index, slider position, 0 to 255 per
// colour part) and are converted only by the slots of those controls.
struct LightingPreset {
    int lightingMode, environmentMode, environmentScaler, lightScaler, metalness, roughness, backgroundMode;
    int red, green, blue;
};

// Lighting mode, environment mode, environment scaler, light scaler, metalness and roughness
// (slider positions), background mode and background colour.
constexpr LightingPreset kNoLight { 0, 0, 0, 100, 0, 100, 0, 0, 0, 0 };
// Traced through the slots: environment scaler 50 becomes 0.5, light scaler 100 becomes 1.0,
// metalness 0 stays 0 and roughness 100 becomes 1.0.
constexpr LightingPreset kDiffRembr { 3, 2, 50, 100, 0, 100, 0, 0, 0, 0 };
constexpr LightingPreset kDiffSpecRembr { 2, 2, 50, 85, 30, 60, 0, 0, 0, 0 };
constexpr LightingPreset kDiffMoreSpecRembr { 3, 2, 50, 70, 30, 40, 0, 0, 0, 0 };
constexpr LightingPreset kDiffFresRembr { 4, 2, 50, 100, 0, 80, 0, 0, 0, 0 };
// The only preset with background mode 1 and a colour other than black; 128, 153, 179 reach the
// preview as about 0.50, 0.60 and 0.70.
constexpr LightingPreset kDiffFresSpecRembrHdr { 5, 2, 50, 65, 50, 35, 1, 128, 153, 179 };

} // namespace

// ---- Pop-ups and the brush buttons ----

void MainWindow::showToolPopup(QWidget* popup, QWidget* button)
{
    // Offset x 0 is the button's left edge, so the pop-up opens to the left of the button, 10
    // pixels below its top. It is placed anew on each call, which keeps it beside the button after
    // the window has moved.
    placePopup(popup, button, QPoint(0, 10));
}

// Common path of the three brush buttons. It releases the other buttons, passes the new state to
// the edit view, then looks whether the view has the map that brush paints on. The button stays
// down only when it was pressed and that map exists; in that case the map's overlay is switched on
// too.
void MainWindow::switchBrush(QAbstractButton* button, bool checked, MapBrush brush)
{
    // The pressed button is skipped because its final state is decided at the end, once the view
    // has been asked.
    for (QAbstractButton* other : qAsConst(brushButtons)) {
        if (other != button) {
            // Without the blocker, releasing the other button would run its toggled slot and enter
            // switchBrush() again for that button, and that inner call would release the button
            // just pressed.
            const QSignalBlocker blocker(other);
            other->setChecked(false);
        }
    }
    bool mapPresent = false;
    QAbstractButton* overlay = nullptr;
    switch (brush) {
    case MapBrush::Direction:
        editView->setDirectionBrushActive(checked);
        // Read after the brush call, so the answer holds for the state the view is in once it has
        // handled the switch.
        mapPresent = editView->directionMap() != nullptr;
        overlay = ui->ShowDirections;
        break;
    case MapBrush::Scale:
        editView->setScaleBrushActive(checked);
        mapPresent = editView->scaleMap() != nullptr;
        overlay = ui->ShowScale;
        break;
    case MapBrush::Mask:
        editView->setMaskBrushActive(checked);
        mapPresent = editView->outputMask() != nullptr;
        overlay = ui->ShowMask;
        break;
    }
    // Checking the overlay button is deliberately not blocked: its toggled slot is what tells the
    // view to draw the map, so the strokes can be seen.
    if (checked && mapPresent) {
        if (!overlay->isChecked())
            overlay->setChecked(true);
    } else {
        // The button never shows a brush the view did not switch on.
        const QSignalBlocker blocker(button);
        // Does nothing when the button was switched off by hand, as it is already up. When the map
        // is missing it takes the press back; the blocker keeps that from running this method a
        // second time.
        button->setChecked(false);
    }
}

// Leaves no brush button down and no brush active in the view. The island commands call it before
// they start.
void MainWindow::switchBrushesOff()
{
    for (QAbstractButton* button : qAsConst(brushButtons)) {
        // With signals blocked the brush slots do not run, so switchBrush() is not entered once
        // per button; the view is told directly below instead.
        const QSignalBlocker blocker(button);
        button->setChecked(false);
    }
    // These calls are needed because the blocked buttons have not passed their release on to the
    // view.
    editView->setDirectionBrushActive(false);
    editView->setScaleBrushActive(false);
    editView->setMaskBrushActive(false);
}

// ---- The 2D view bar ----

void MainWindow::on_InputZoom11_clicked()
{
    inputView->zoomOneToOne();
}

void MainWindow::on_InputZoomFit_clicked()
{
    inputView->zoomFit();
}

void MainWindow::on_GeneratedZoom11_clicked()
{
    editView->zoomOneToOne();
}

void MainWindow::on_GeneratedZoomFit_clicked()
{
    editView->zoomFit();
}

void MainWindow::on_ShowDestImg_toggled(bool checked)
{
    editView->setShowImage(checked);
}

void MainWindow::on_ShowUV_toggled(bool checked)
{
    editView->setShowUV(checked);
}

void MainWindow::on_ShowDirections_toggled(bool checked)
{
    editView->setShowDirections(checked);
}

void MainWindow::on_ShowScale_toggled(bool checked)
{
    editView->setShowScale(checked);
}

void MainWindow::on_ShowMask_toggled(bool checked)
{
    editView->setShowMask(checked);
}

void MainWindow::on_ShowGuideImage_toggled(bool checked)
{
    editView->setShowGuide(checked);
}

void MainWindow::on_GuideImageAdvanced_clicked()
{
    // A second click closes this pop-up, unlike those opened through showToolPopup(), which are
    // placed and shown again.
    if (ui->GuideImageProperties->isVisible())
        ui->GuideImageProperties->hide();
    else
        placePopup(ui->GuideImageProperties, ui->GuideImageAdvanced, QPoint(0, 16));
}

void MainWindow::on_SelectGuideImageButton_clicked()
{
    TextureSelectDialog dialog(projectModel, this);
    // Cancelling, accepting without a selection, or choosing an item that has no texture leaves
    // the current guide image and its button as they were.
    if (dialog.exec() != QDialog::Accepted || !dialog.selectedItem() || !dialog.selectedItem()->texture)
        return;
    TextureModelItem* item = dialog.selectedItem();
    editView->setGuideImage(item->texture->image);
    ui->SelectGuideImageButton->setIcon(item->icon());
    ui->SelectGuideImageButton->setToolTip(item->toolTip());
    // The text is cleared so that the button shows just the icon of the chosen texture.
    ui->SelectGuideImageButton->setText(QString());
}

void MainWindow::on_GuideImageVisibility_valueChanged(int position)
{
    editView->setGuideVisibility(hundredths(position));
}

// ---- Direction tools ----

void MainWindow::on_DirectionBrush_toggled(bool checked)
{
    // Runs for a click and also for a setChecked() from code that changes the state, which is why
    // switchBrush() blocks signals wherever it corrects a button.
    switchBrush(ui->DirectionBrush, checked, MapBrush::Direction);
}

void MainWindow::on_DirectionalBrushAdvanced_clicked()
{
    showToolPopup(ui->DirectionalBrushProperties, ui->DirectionalBrushAdvanced);
}

void MainWindow::on_DirectionBrushSize_valueChanged(int position)
{
    editView->setDirectionBrushSize(brushSize(position));
}

void MainWindow::on_DirectionBrushHardness_valueChanged(int position)
{
    editView->setDirectionBrushHardness(hundredths(position));
}

void MainWindow::on_DirectionBrushOpacity_valueChanged(int position)
{
    editView->setDirectionBrushOpacity(hundredths(position));
}

void MainWindow::on_DirectionBrushEdgeRepeat_toggled(bool checked)
{
    editView->setDirectionBrushEdgeRepeat(checked);
}

void MainWindow::on_DirectionBrushFill_clicked()
{
    editView->fillDirection();
}

void MainWindow::on_DirectionalBrushFillAdvanced_clicked()
{
    showToolPopup(ui->DirectionBrushFillProperties, ui->DirectionalBrushFillAdvanced);
}

void MainWindow::on_DirectionBrushFillAngle_valueChanged(int degrees)
{
    {
        // The two controls show one angle. The blocker stops the mirrored control from running its
        // own slot, which would write back here and send the angle to the view twice.
        const QSignalBlocker blocker(ui->DirectionBrushFillDirection);
        ui->DirectionBrushFillDirection->setValue(degrees);
    }
    // The view gets the angle the user set, not one read back from the mirrored control, whose
    // range might clamp it.
    editView->setFillAngle(degrees);
}

void MainWindow::on_DirectionBrushFillDirection_valueChanged(int degrees)
{
    {
        const QSignalBlocker blocker(ui->DirectionBrushFillAngle);
        ui->DirectionBrushFillAngle->setValue(degrees);
    }
    editView->setFillAngle(degrees);
}

void MainWindow::on_DirectionBrushFillQuick_clicked()
{
    editView->fillDirection();
}

void MainWindow::on_DirectionBrushClear_clicked()
{
    editView->clearDirection();
}

void MainWindow::on_DirectionMapSmooth_clicked()
{
    editView->smoothDirection();
}

void MainWindow::on_AutoGenDirection_clicked()
{
    editView->requestAutoDirections();
    // update() only schedules a repaint; the painting happens once control is back in the event
    // loop.
    editView->update();
}

void MainWindow::on_AutoDirectionAdvanced_clicked()
{
    showToolPopup(ui->AutoDirectionProperties, ui->AutoDirectionAdvanced);
}

void MainWindow::on_AutoDirectionMode_currentIndexChanged(int index)
{
    // The list index is passed on as it is, so the order of the entries in the form must match the
    // mode numbers of the view.
    editView->setAutoMode(index);
}

void MainWindow::on_DirectionMapLoadFromImage_clicked()
{
    editView->loadDirectionMapImage();
}

void MainWindow::on_DirectionMapSaveToImage_clicked()
{
    editView->saveDirectionMapImage();
}

// ---- Scale tools ----

void MainWindow::on_ScaleBrush_toggled(bool checked)
{
    switchBrush(ui->ScaleBrush, checked, MapBrush::Scale);
}

void MainWindow::on_ScaleBrushAdvanced_clicked()
{
    showToolPopup(ui->ScaleBrushProperties, ui->ScaleBrushAdvanced);
}

void MainWindow::on_ScaleBrushValue_valueChanged(int position)
{
    editView->setScaleBrushValue(hundredths(position));
}

void MainWindow::on_ScaleBrushSize_valueChanged(int position)
{
    editView->setScaleBrushSize(brushSize(position));
}

void MainWindow::on_ScaleBrushHardness_valueChanged(int position)
{
    editView->setScaleBrushHardness(hundredths(position));
}

void MainWindow::on_ScaleBrushOpacity_valueChanged(int position)
{
    editView->setScaleBrushOpacity(hundredths(position));
}

void MainWindow::on_ScaleBrushEdgeREpeate_toggled(bool checked)
{
    editView->setScaleBrushEdgeRepeat(checked);
}

void MainWindow::on_ScaleBrushFill_clicked()
{
    editView->fillScale();
}

void MainWindow::on_ScaleBrushFillAdvanced_clicked()
{
    showToolPopup(ui->ScaleBrushFillProperties, ui->ScaleBrushFillAdvanced);
}

void MainWindow::on_ScaleBrushFillSizeDoubleSpinBox_valueChanged(double value)
{
    {
        const QSignalBlocker blocker(ui->ScaleBrushFillSizeSlider);
        // Rounding matters here: 0.29 * 100.0 is slightly below 29 in binary floating point, and
        // plain truncation would put the slider at 28.
        ui->ScaleBrushFillSizeSlider->setValue(qRound(value * 100.0));
    }
    // The typed value goes to the view directly, not by way of the slider, so it is not reduced to
    // whole hundredths.
    editView->setScaleFillValue(float(value));
}

void MainWindow::on_ScaleBrushFillSizeSlider_valueChanged(int position)
{
    {
        // Blocked for the same reason as in the opposite direction. Without it the spin box, which
        // rounds to its own number of decimals, could answer by moving the slider the user is
        // dragging.
        const QSignalBlocker blocker(ui->ScaleBrushFillSizeDoubleSpinBox);
        ui->ScaleBrushFillSizeDoubleSpinBox->setValue(double(position) / 100.0);
    }
    editView->setScaleFillValue(hundredths(position));
}

void MainWindow::on_ScaleBrushFillOpacity_valueChanged(int position)
{
    editView->setScaleFillOpacity(hundredths(position));
}

void MainWindow::on_ScaleBrushFillQuick_clicked()
{
    editView->fillScale();
}

void MainWindow::on_ScaleBrushClear_clicked()
{
    editView->clearScale();
}

void MainWindow::on_ScaleMapSmooth_clicked()
{
    editView->smoothScale();
}

void MainWindow::on_ScaleMapLoadFromImage_clicked()
{
    editView->loadScaleMapImage();
}

// ---- Mask tools ----

void MainWindow::on_OutMaskBrush_toggled(bool checked)
{
    switchBrush(ui->OutMaskBrush, checked, MapBrush::Mask);
}

void MainWindow::on_OutMaskBrushAdvanced_clicked()
{
    showToolPopup(ui->OutMaskBrushProperties, ui->OutMaskBrushAdvanced);
}

void MainWindow::on_OutMaskBrushValue_valueChanged(int position)
{
    // Passed on unscaled, unlike the scale brush's value: position 1 arrives as 1.0, not 0.01.
    editView->setMaskBrushValue(float(position));
}

void MainWindow::on_OutMaskBrushSize_valueChanged(int position)
{
    editView->setMaskBrushSize(brushSize(position));
}

void MainWindow::on_OutMaskLoadFromUV_toggled(bool checked)
{
    // A left click picks an island while the selection runs, so no brush may paint.
    switchBrushesOff();
    // The brushes go off both on entering and on leaving the mode, so ending the selection does
    // not bring an earlier brush back.
    editView->setIslandSelectionMode(checked);
    // The click left the button as the likely holder of the keyboard focus; this sends key presses
    // to the view instead.
    editView->setFocus();
    editView->update();
}

void MainWindow::on_OutMaskLoadFromUVAll_clicked()
{
    switchBrushesOff();
    editView->maskFromAllIslands();
    editView->update();
}

void MainWindow::on_OutMaskClear_clicked()
{
    // The argument is the mask value to clear to: 1 here, 0 from the black variant below.
    editView->clearMask(1.f);
}

void MainWindow::on_OutMaskClearBlack_clicked()
{
    editView->clearMask(0.f);
}

void MainWindow::on_OutMaskLoadFromImage_clicked()
{
    editView->loadMaskImage();
    // Checking the button runs on_ShowMask_toggled(), which turns the overlay on in the view. If
    // it is already checked no signal is sent and nothing changes.
    ui->ShowMask->setChecked(true);
}

void MainWindow::on_OutMaskSaveToImage_clicked()
{
    editView->saveMaskImage();
}

void MainWindow::onUVIslandSelected()
{
    // The edit view has built a mask from the picked islands: leave the picking mode and show it.
    ui->OutMaskLoadFromUV->setChecked(false);
    // Releasing the picking button above has already run on_OutMaskLoadFromUV_toggled(false), so
    // the view is out of the picking mode before the overlay comes on.
    ui->ShowMask->setChecked(true);
}

// ---- UV seams ----

void MainWindow::on_FixUVSeams_clicked()
{
    fixUVSeams();
}

// Works in up to two passes. If the mesh has no seam records yet, the first pass asks, starts a
// timer and returns; startMeshUVAdjacencyCalculate() then computes the records and calls this
// again. The pass that finds records checks the selected surface and repairs its generated images
// in place. The mesh comes from the 3D preview, the images from the current surface item.
void MainWindow::fixUVSeams()
{
    Mesh* mesh = preview3D->currentMesh();
    if (!mesh) {
        MessageHandler::post(QStringLiteral("Unable to fix UV seams: no mesh defined!"), MessageLevel::Error);
        return;
    }
    // As long as the mesh has its records, later calls skip both the question and the processing.
    if (!mesh->hasSeamRecords()) {
        const QMessageBox::StandardButton answer = QMessageBox::question(nullptr, QString(),
            QStringLiteral("This operations requires mesh processing. Processing time can be greatly increased with "
                           "higher mesh triangle count. Would you like to proceed?"),
            QMessageBox::Yes | QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            MessageHandler::post(QStringLiteral("Processing mesh...."), MessageLevel::Info);
            waitDialog->popup(QStringLiteral("Processing mesh..."));
            // The computation blocks this thread, so it is put off by a second to give the wait
            // dialog time to be drawn.
            QTimer::singleShot(1000, this, &MainWindow::startMeshUVAdjacencyCalculate);
        }
        // Leaves for either answer. The surface is checked only in the second pass, so a mesh can
        // be processed while no surface is selected, and its records then serve the next attempt.
        return;
    }
    // There is no current item after resetPanels(), for example, so a null item is an ordinary
    // case here.
    SurfaceData* surface = currentSurfaceItem ? currentSurfaceItem->surface : nullptr;
    if (!surface) {
        MessageHandler::post(QStringLiteral("Unable to fix UV seams: no surface selected!"), MessageLevel::Error);
        return;
    }
    // The worker writes the generated images while it runs (and may be about to replace them).
    if (surfaceInUse(surface)) {
        MessageHandler::post(
            QStringLiteral("Unable to fix UV seams: surface is being synthesized!"), MessageLevel::Error);
        return;
    }
    const LayeredImage* output = surface->synthesizer ? surface->synthesizer->output : nullptr;
    // The order of the tests matters: each one guards the next, from a missing output through zero
    // layers and a null first layer to a first layer without pixels.
    if (!output || output->layerCount() == 0 || !output->layers[0] || output->layers[0]->isEmpty()) {
        MessageHandler::post(
            QStringLiteral("Unable to fix UV seams: surface is not synthesized!"), MessageLevel::Error);
        return;
    }
    MessageHandler::post(QStringLiteral("Fixing UV seams...."), MessageLevel::Info);
    waitDialog->popup(QStringLiteral("Calculating..."));
    // Only the pointers are copied, so the fixer works on the surface's own images and nothing has
    // to be stored back.
    std::vector<Image*> layers(output->layers.begin(), output->layers.end());
    // The seam map is the project's own, the one installProject() also hands to the edit view. The
    // call runs on this thread and returns when the work is done.
    SeamFixer::fixSeams(*mesh, projectData->seamMap, layers);
    MessageHandler::post(QStringLiteral("UV seams fixed!"), MessageLevel::Success);
    waitDialog->endPopup();
    // The images changed behind unchanged pointers, so the views have to be told to show them
    // again.
    onNeedRedraw(currentSurfaceItem);
}

// Second half of the mesh processing, run by the timer that fixUVSeams() starts.
void MainWindow::startMeshUVAdjacencyCalculate()
{
    // The mesh is fetched again instead of being carried through the timer, since the preview may
    // show another model by now. If there is none, fixUVSeams() reports it.
    if (Mesh* mesh = preview3D->currentMesh())
        mesh->computeSeamRecords();
    // Closed before the next pass, which may return early with an error or open the dialog again
    // with its own text.
    waitDialog->endPopup();
    fixUVSeams();
}

// ---- The 3D dock: models and visible layers ----

void MainWindow::on_Render3DModelBox_clicked()
{
    preview3D->setModelType(Preview3D::Cube);
}

void MainWindow::on_Render3DModelSphere_clicked()
{
    preview3D->setModelType(Preview3D::Sphere);
}

void MainWindow::on_Render3DModelPlane_clicked()
{
    preview3D->setModelType(Preview3D::Plane);
}

void MainWindow::on_Render3DModelCylinder_clicked()
{
    preview3D->setModelType(Preview3D::Cylinder);
}

void MainWindow::on_Render3DModelCustom_clicked()
{
    // After a load no custom model is in the preview yet: the first one that can be shown is.
    if (!preview3D->customModel()) {
        // Items whose mesh is missing or empty are passed over; the first usable one is shown and
        // the method ends there.
        for (ModelModelItem* item : qAsConst(customModelItems))
            if (item->mesh && !item->mesh->isEmpty()) {
                showCustomModel(item);
                markShownCustomModel();
                return;
            }
    }
    // Reached when the preview already holds a custom model, and also when no item has a usable
    // mesh.
    preview3D->setModelType(Preview3D::Custom);
}

void MainWindow::on_Render3DModelBridge_clicked()
{
    preview3D->setModelType(Preview3D::Bridge);
}

void MainWindow::on_Render3DModelTree_clicked()
{
    preview3D->setModelType(Preview3D::Tree);
}

void MainWindow::on_actionCube_triggered()
{
    preview3D->setModelType(Preview3D::Cube);
}

void MainWindow::on_actionSphere_triggered()
{
    preview3D->setModelType(Preview3D::Sphere);
}

void MainWindow::on_actionPlane_triggered()
{
    preview3D->setModelType(Preview3D::Plane);
}

void MainWindow::on_actionCylinder_triggered()
{
    preview3D->setModelType(Preview3D::Cylinder);
}

void MainWindow::on_actionBridge_triggered()
{
    preview3D->setModelType(Preview3D::Bridge);
}

void MainWindow::on_actionTree_triggered()
{
    preview3D->setModelType(Preview3D::Tree);
}

void MainWindow::on_actionColor_triggered()
{
    // No on or off state is passed: the preview keeps it, and each trigger asks for a change of
    // that one layer.
    preview3D->toggleLayer(Preview3D::ColorSlot);
}

void MainWindow::on_actionNormal_triggered()
{
    preview3D->toggleLayer(Preview3D::NormalSlot);
}

void MainWindow::on_actionDisplacement_triggered()
{
    preview3D->toggleLayer(Preview3D::DisplacementSlot);
}

void MainWindow::on_actionAmbientOcclusion_triggered()
{
    preview3D->toggleLayer(Preview3D::AmbientOcclusionSlot);
}

void MainWindow::on_actionRoughness_triggered()
{
    preview3D->toggleLayer(Preview3D::RoughnessSlot);
}

void MainWindow::on_actionMetalness_triggered()
{
    preview3D->toggleLayer(Preview3D::MetalnessSlot);
}

// ---- The 3D dock: camera, lighting, material, background, bump and tiling ----

void MainWindow::on_Render3DCameraFov_valueChanged(int degrees)
{
    preview3D->setFieldOfView(float(degrees));
}

void MainWindow::on_LightingMode_currentIndexChanged(int index)
{
    // The index is used as the mode number, so the order of the list must agree with the preview
    // and with the numbers in the lighting presets.
    preview3D->setLightingMode(index);
}

void MainWindow::on_EnvironmentMode_currentIndexChanged(int index)
{
    preview3D->setEnvironmentMode(index);
}

void MainWindow::on_Render3DEnvironmentScaler_valueChanged(int position)
{
    preview3D->setEnvironmentScaler(hundredths(position));
}

void MainWindow::on_LightSourceScaler_valueChanged(int position)
{
    preview3D->setLightScaler(hundredths(position));
}

void MainWindow::on_Render3DMetalness_valueChanged(int position)
{
    preview3D->setMetalness(hundredths(position));
}

void MainWindow::on_Render3DRoughness_valueChanged(int position)
{
    preview3D->setRoughness(hundredths(position));
}

void MainWindow::on_Render3DBackgroundMode_currentIndexChanged(int index)
{
    preview3D->setBackgroundMode(index);
}

// Keeps the colour button and the preview in step; both the colour dialog and the lighting presets
// go through here.
void MainWindow::setBackgroundColour(const QColor& colour)
{
    // name() yields the #rrggbb form that a style sheet accepts; 128, 153, 179 becomes #8099b3.
    ui->Render3DBackgroundColor->setStyleSheet(QStringLiteral("background-color: %1").arg(colour.name()));
    preview3D->setBackgroundColor(float(colour.redF()), float(colour.greenF()), float(colour.blueF()));
    preview3D->update();
}

void MainWindow::on_Render3DBackgroundColor_clicked()
{
    const QVector3D current = preview3D->backgroundColor();
    // The preview holds the parts as fractions from 0 to 1, the scale fromRgbF() expects, so the
    // dialog opens on the colour now in use.
    const QColor colour
        = QColorDialog::getColor(QColor::fromRgbF(current.x(), current.y(), current.z(), 1.0), nullptr, QString());
    // Cancelling the dialog returns an invalid colour, and the background then stays as it is.
    if (colour.isValid())
        setBackgroundColour(colour);
}

void MainWindow::on_Render3DEnvironmentMap_currentIndexChanged(int index)
{
    preview3D->setEnvironmentMapSet(index);
}

void MainWindow::on_EnvmapScaler_valueChanged(int position)
{
    // Fine steps up to 1 on the first half, coarse ones up to 6 on the second.
    const float value = position <= 50 ? float(position) / 50.f : float(position - 50) / 10.f + 1.f;
    // Position 25 gives 0.5, 50 gives 1, 75 gives 3.5 and 100 gives 6. The two halves meet at 1,
    // so the value does not jump in the middle.
    preview3D->setEnvironmentMapScaler(value);
}

void MainWindow::on_NormalScaleSlider_valueChanged(int position)
{
    preview3D->setNormalScale(hundredths(position));
}

void MainWindow::on_DisplaceScaleSlider_valueChanged(int position)
{
    preview3D->setDisplacementScale(hundredths(position));
}

void MainWindow::on_UVTilingU_valueChanged(double)
{
    // The preview takes both factors at once, so both are read from their controls and the
    // signal's own value is not needed; the changed control already holds its new value when it
    // signals.
    preview3D->setUVTiling(float(ui->UVTilingU->value()), float(ui->UVTilingV->value()));
}

void MainWindow::on_UVTilingV_valueChanged(double)
{
    preview3D->setUVTiling(float(ui->UVTilingU->value()), float(ui->UVTilingV->value()));
}

// ---- Lighting presets ----

void MainWindow::applyLightingPreset(int which)
{
    // The position in this table is the number the preset buttons pass in, so the order here and
    // the numbers in the slots below must change together.
    static constexpr const LightingPreset* presets[]
        = { &kNoLight, &kDiffRembr, &kDiffSpecRembr, &kDiffMoreSpecRembr, &kDiffFresRembr, &kDiffFresSpecRembrHdr };
    // A number outside the table, below 0 or from 6 up, is ignored and leaves the lighting
    // unchanged.
    if (which < 0 || which >= int(std::size(presets)))
        return;
    const LightingPreset& p = *presets[which];
    // Through the controls, so that they show the preset and their slots forward the values.
    ui->LightingMode->setCurrentIndex(p.lightingMode);
    // A control that already shows the preset's value sends no signal, so its slot does not run.
    // This relies on the control and the preview agreeing beforehand.
    ui->EnvironmentMode->setCurrentIndex(p.environmentMode);
    ui->Render3DEnvironmentScaler->setValue(p.environmentScaler);
    ui->LightSourceScaler->setValue(p.lightScaler);
    ui->Render3DMetalness->setValue(p.metalness);
    ui->Render3DRoughness->setValue(p.roughness);
    ui->Render3DBackgroundMode->setCurrentIndex(p.backgroundMode);
    // The colour has no control that holds a value, so it is set directly along with the button's
    // look.
    setBackgroundColour(QColor(p.red, p.green, p.blue));
    // The same for all presets, hence not a field of theirs: position 50 is the middle of the
    // slider and sets the environment map scaler to 1.
    ui->EnvmapScaler->setValue(50);
}

void MainWindow::on_LightingPresetNoLight_clicked()
{
    applyLightingPreset(0);
}

void MainWindow::on_LightingPresetDiffRembr_clicked()
{
    applyLightingPreset(1);
}

void MainWindow::on_LightingPresetDiffSpecRembr_clicked()
{
    applyLightingPreset(2);
}

void MainWindow::on_LightingPresetDiffMoreSpecRembr_clicked()
{
    applyLightingPreset(3);
}

void MainWindow::on_LightingPresetDiffFresRembr_clicked()
{
    applyLightingPreset(4);
}

void MainWindow::on_LightingPresetDiffFresSpecRembrHdr_clicked()
{
    // The last valid number, for kDiffFresSpecRembrHdr; the table has six entries, counted from 0.
    applyLightingPreset(5);
}
