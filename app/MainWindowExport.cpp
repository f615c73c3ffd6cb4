// MainWindow: "Export Surface…" (Project menu and generation panel): a surface as a glTF 2.0
// material on a model, with the layer files of an engine preset.
#include "MainWindow.h"

#include "ExportModels.h"
#include "ExportSurfaceDialog.h"
#include "LayeredImage.h"
#include "Mesh.h"
#include "MessageHandler.h"
#include "Preview3D.h"
#include "SurfaceData.h"
#include "SurfaceExporter.h"
#include "SurfaceModelItem.h"
#include "TextureData.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QDir>

#include <memory>

using namespace MaterialExport;

namespace {

// Exports a surface in three steps: it gathers one image per layer, asks for the model, preset and
// folder, then runs SurfaceExporter and posts its outcome. Layer images and the preview's mesh are
// borrowed pointers; only a built-in model is loaded and owned here. The folder chosen last is
// kept in a function static for as long as the program runs and is offered first the next time.
// Each check that fails posts a message and returns before the exporter starts.
QString& lastExportFolder()
{
    static QString folder;
    return folder;
}

} // namespace

void MainWindow::on_actionExportSurface_triggered()
{
    exportSurface(currentSurfaceItem);
}

void MainWindow::exportSurface(SurfaceModelItem* item)
{
    if (!item || !item->surface) {
        MessageHandler::post(QStringLiteral("Open a surface to export first."), MessageLevel::Warning);
        return;
    }
    // The images gathered below are pointers into the synthesizer's output, which a running
    // synthesis may still be writing.
    if (isSynthesisRunning()) {
        MessageHandler::post(
            QStringLiteral("Wait for the synthesis to finish before exporting a surface."), MessageLevel::Warning);
        return;
    }
    ProjectData::SurfaceData* surface = item->surface;
    // What the 3D preview shows: the generated layer where there is one, else the input.
    std::vector<TexturePacker::Source> layers;
    const LayeredImage* generated = surface->synthesizer ? surface->synthesizer->output : nullptr;
    for (size_t i = 0; i < surface->layers.size(); ++i) {
        const ProjectData::SurfaceLayer& layer = surface->layers[i];
        const Image* image = layer.texture ? layer.texture->image : nullptr;
        // The choice is made layer by layer: with three layers and an output of two filled ones,
        // layers 0 and 1 use the generated images and layer 2 falls back to its texture.
        if (generated && i < generated->layers.size() && generated->layers[i] && !generated->layers[i]->isEmpty())
            image = generated->layers[i];
        // A layer with neither image is left out, so positions in this list can differ from those
        // in the surface; the mode therefore travels with the image.
        if (image)
            layers.push_back({ layer.mode, image });
    }
    if (layers.empty()) {
        MessageHandler::post(QStringLiteral("Surface \"%1\" has no layer with an image to export.").arg(surface->name),
            MessageLevel::Error);
        return;
    }

    QStringList models = { QStringLiteral("The 3D preview's model") };
    for (const QString& name : ExportModels::builtInNames())
        models << name.left(1).toUpper() + name.mid(1);
    ExportSurfaceDialog::Choice choice;
    choice.folder = !lastExportFolder().isEmpty() ? lastExportFolder()
        : !projectPath.isEmpty()                  ? projectPath
                                                  : QDir::homePath();
    if (!ExportSurfaceDialog::ask(this, surface->name, models, choice))
        return;
    // Remembered as soon as the dialog is accepted, even if the export then fails.
    lastExportFolder() = choice.folder;

    // Owns a built-in model until the function returns, because the exporter works on a reference
    // to it.
    std::unique_ptr<Mesh> built;
    const Mesh* mesh = preview3D->currentMesh();
    // Entry 0 of the list is the preview's own mesh, so the built-in names start at 1: choice 2
    // loads the name at index 1.
    if (choice.model > 0 && choice.model < models.size()) {
        QString problem;
        built = ExportModels::load(ExportModels::builtInNames().value(choice.model - 1), problem);
        if (!built) {
            MessageHandler::post(QStringLiteral("Export failed: %1.").arg(problem), MessageLevel::Error);
            return;
        }
        mesh = built.get();
    }
    if (!mesh || mesh->isEmpty()) {
        MessageHandler::post(QStringLiteral("Export failed: the 3D preview shows no model."), MessageLevel::Error);
        return;
    }

    ExportSettings settings;
    settings.preset = choice.preset;
    settings.binary = choice.binary;
    settings.name = surface->name;
    settings.tilingU = preview3D->uvTilingValue().x();
    settings.tilingV = preview3D->uvTilingValue().y();
    settings.roughness = preview3D->roughnessValue();
    settings.metalness = preview3D->metalnessValue();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const ExportResult result = SurfaceExporter(layers, *mesh, settings).exportInto(choice.folder);
    // Override cursors stack, so this one is taken off before the result is checked; the failure
    // return would otherwise leave the wait cursor on.
    QApplication::restoreOverrideCursor();
    if (!result.ok) {
        MessageHandler::post(QStringLiteral("Export failed: %1.").arg(result.error), MessageLevel::Error);
        return;
    }
    for (const QString& note : result.notes)
        MessageHandler::post(QStringLiteral("Export: %1.").arg(note), MessageLevel::Info);
    MessageHandler::post(QStringLiteral("Exported surface \"%1\" (%2) to %3.")
                             .arg(surface->name, ExportPresets::displayName(choice.preset), result.folder),
        MessageLevel::Success);
}
