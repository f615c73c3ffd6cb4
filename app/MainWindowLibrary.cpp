// The Library dock: opening objects in the Properties dock, creating, importing and deleting
// them, the PBR import and the Custom submenu of the 3D preview.
#include "MainWindow.h"

#include "DirectionMapModelItem.h"
#include "DirectionMapPropertiesPanel.h"
#include "ImageDecoding.h"
#include "ImageIO.h"
#include "LivePreview.h"
#include "Mesh.h"
#include "MessageHandler.h"
#include "ModelModelItem.h"
#include "ModelPropertiesPanel.h"
#include "PbrPurpose.h"
#include "Preview2D.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "Project.h"
#include "ProjectModel.h"
#include "ScaleMapModelItem.h"
#include "SurfaceGenerator.h"
#include "SurfaceModelItem.h"
#include "SurfacePropertiesPanel.h"
#include "TextureModelItem.h"
#include "TexturePropertiesPanel.h"
#include "TextureSelectDialog.h"
#include "WaitDialog.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSignalMapper>
#include <QTimer>

#include <memory>

using namespace ProjectData;

namespace {

// Keeps the library model, the project data and the views in step. Creating and importing add a
// record to projectData and an item under the matching root row of projectModel; opening binds
// such an item to a panel through showPanel, with openSurface also updating the previews. Deleting
// runs the other way: panels, views and references let go first, then the record is removed, and
// the row goes last. customModelItems and the Custom submenu share one order, because a menu entry
// finds its model by position.
const char* const kImageFilter = "JPEG Image(*.jpg, *.jpeg);; Windows BMP Image(*.bmp);; TarGA Image(*.tga);; TIFF "
                                 "Image(*.tif, *.tiff);; PNG Image(*.png);; EXR Image (*.exr);; All image files (*.jpg "
                                 "*.jpeg *.bmp *.tga *.tif *.tiff *.png *.exr)";
const char* const kImageSelectedFilter = "All image files (*.jpg *.jpeg *.bmp *.tga *.tif *.tiff *.png *.exr)";
// The preselected entry must be one of the filter's entries, character for character, or the
// dialog falls back to the first one (which would hide the .3ds and .fbx files).
const char* const kMeshFilter
    = "Wavefront OBJ (*.obj);;Autodesk 3DS (*.3ds);;Autodesk FBX (*.fbx);;Model Files (*.obj *.3ds *.fbx)";
const char* const kMeshSelectedFilter = "Model Files (*.obj *.3ds *.fbx)";

} // namespace

// ---- Attaching the model ----

void MainWindow::attachModelToViews(bool expand)
{
    ui->Library_TreeView_AllNodes->setModel(projectModel);
    if (expand)
        ui->Library_TreeView_AllNodes->expandAll();
    QListView* lists[] = { ui->Library_ListView_Surfaces, ui->Library_ListView_Textures, ui->Library_ListView_Models,
        ui->Library_ListView_Utilities };
    // The array has to follow the order of the model's root rows, as its position is used as the
    // row number. Each root index is set after setModel, which resets it.
    for (int row = 0; row < 4; ++row) {
        lists[row]->setModel(projectModel);
        lists[row]->setRootIndex(projectModel->index(row, 0));
    }
}

// ---- Opening ----

void MainWindow::showPanel(QWidget* panel, QStandardItem* item)
{
    // The widgets are swapped only when the panel changes, but the item is bound below in either
    // case, so opening a second texture reuses the panel on show. currentPanel must already point
    // to a widget, since it is detached without a null check.
    if (currentPanel != panel) {
        ui->DockWidget_PropertiesContentsLayout->removeWidget(currentPanel);
        // Removing a widget from a layout leaves it visible under its old parent. Clearing the
        // parent takes it out of the dock and hides it, which is why the new panel is shown
        // explicitly.
        currentPanel->setParent(nullptr);
        ui->DockWidget_PropertiesContentsLayout->addWidget(panel);
        panel->show();
        currentPanel = panel;
    }
    // The placeholder matches none of these branches, so the null item passed with it is ignored.
    // The three surface panels share one class and are recognised by type instead of by pointer.
    if (panel == texturePanel)
        texturePanel->setItem(item);
    else if (panel == modelPanel)
        modelPanel->setItem(item);
    else if (panel == directionMapPanel)
        directionMapPanel->setItem(item);
    else if (auto* surfacePanel = qobject_cast<SurfacePropertiesPanel*>(panel))
        surfacePanel->setItem(item);
}

void MainWindow::openLibraryItem(QStandardItem* item)
{
    openItem(item);
}

void MainWindow::showPlaceholder()
{
    showPanel(placeholderPanel, nullptr);
}

// The item must not be null, as its surface is read without a check; callers pass a new item or
// the result of a successful cast.
void MainWindow::openSurface(SurfaceModelItem* item)
{
    // The panels report their layers as they are bound: that is no change of the surface.
    const bool wasOpening = openingSurface;
    // The earlier value is restored at the end instead of plain false, so a nested call does not
    // end the outer one's opening state.
    openingSurface = true;
    // Another surface starts at its first layer; the same one keeps the layer on show.
    if (currentSurfaceItem != item) {
        // Clearing the combo box changes its current index; the blocker keeps that signal from
        // reaching slots while currentSurfaceItem still names the old surface.
        const QSignalBlocker blocker(ui->comboBox);
        ui->comboBox->clear();
    }
    currentSurfaceItem = item;
    SurfaceData* surface = item->surface;
    // Mixed is decided before Masked is looked at, because mixed surfaces are created with Masked
    // set and would otherwise land in the masked panel.
    const bool mixed = dynamic_cast<MixedSurfaceData*>(surface) != nullptr;
    SurfacePropertiesPanel* panel
        = mixed ? mixedSurfacePanel : (surface->Masked ? maskedSurfacePanel : standardSurfacePanel);
    showPanel(panel, item);
    if (!mixed)
        onLayersChanged();
    onNeedRedraw(currentSurfaceItem);
    livePreview->setItem(item);
    openingSurface = wasOpening;
}

void MainWindow::openItem(QStandardItem* item)
{
    if (!item || !item->parent())
        return; // a root row opens nothing
    // The class of the item picks the panel, not the root row it sits under. Both direction and
    // scale maps are utility items and share directionMapPanel.
    if (auto* surface = dynamic_cast<SurfaceModelItem*>(item))
        openSurface(surface);
    else if (dynamic_cast<TextureModelItem*>(item))
        showPanel(texturePanel, item);
    else if (dynamic_cast<ModelModelItem*>(item))
        showPanel(modelPanel, item);
    else if (dynamic_cast<UtilityMapModelItem*>(item))
        showPanel(directionMapPanel, item);
}

void MainWindow::on_Library_ListView_Surfaces_doubleClicked(const QModelIndex& index)
{
    // An invalid index gives a null item, and the cast of null stays null, so a double click that
    // hits no surface does nothing. The other list handlers work the same way.
    if (auto* item = dynamic_cast<SurfaceModelItem*>(projectModel->itemFromIndex(index)))
        openSurface(item);
}

void MainWindow::on_Library_ListView_Textures_doubleClicked(const QModelIndex& index)
{
    if (auto* item = dynamic_cast<TextureModelItem*>(projectModel->itemFromIndex(index)))
        showPanel(texturePanel, item);
}

void MainWindow::on_Library_ListView_Models_doubleClicked(const QModelIndex& index)
{
    if (auto* item = dynamic_cast<ModelModelItem*>(projectModel->itemFromIndex(index)))
        showPanel(modelPanel, item);
}

void MainWindow::on_Library_ListView_Utilities_doubleClicked(const QModelIndex& index)
{
    if (auto* item = dynamic_cast<UtilityMapModelItem*>(projectModel->itemFromIndex(index)))
        showPanel(directionMapPanel, item);
}

void MainWindow::on_Library_TreeView_AllNodes_doubleClicked(const QModelIndex& index)
{
    openItem(projectModel->itemFromIndex(index));
}

// ---- Creating ----

SurfaceModelItem* MainWindow::addSurfaceItem(SurfaceData* surface)
{
    auto* item = new SurfaceModelItem(surface->name, surface, projectModel);
    // After appendRow the model owns the item and deletes it together with its row. The record
    // behind it is removed separately, through projectData.
    projectModel->root(ProjectModel::SurfacesRow)->appendRow(item);
    return item;
}

// The surface and its row exist before the dialog opens, so cancelling it leaves a surface with
// one Color layer that has no texture, and that surface is still opened.
void MainWindow::addStandardOrMaskedSurface(bool masked)
{
    SurfaceData* surface = projectData->addSurface(QStringLiteral("NewSurface"));
    surface->Masked = masked;
    SurfaceLayer& layer = surface->addLayer();
    layer.name = QStringLiteral("Color");
    layer.mode = LayerMode::Color;
    layer.texture = nullptr;
    SurfaceModelItem* item = addSurfaceItem(surface);

    TextureSelectDialog dialog(projectModel, this);
    dialog.setModal(true);
    // Accepting without a selection has the same effect as cancelling. The layer is fetched again
    // here because the dialog has run an event loop since the reference above was taken.
    if (dialog.exec() == QDialog::Accepted && dialog.selectedItem())
        surface->layers.front().texture = dialog.selectedItem()->texture;
    openSurface(item);
}

void MainWindow::on_AddStandardSurface_clicked()
{
    addStandardOrMaskedSurface(false);
}

void MainWindow::on_AddMaskedSurface_clicked()
{
    addStandardOrMaskedSurface(true);
}

void MainWindow::on_AddMixedSurface_clicked()
{
    MixedSurfaceData* surface = projectData->addMixedSurface(QStringLiteral("NewMixedSurface"));
    surface->Masked = true;
    openSurface(addSurfaceItem(surface));
}

// The record comes first because the item takes its text from the record's name. The new map is
// added to the library but not opened.
UtilityMapModelItem* MainWindow::createUtilityMap(UtilityMapKind kind)
{
    UtilityMapModelItem* item = nullptr;
    if (kind == UtilityMapKind::Direction) {
        DirectionMapData* map = projectData->addDirectionMap();
        item = new DirectionMapModelItem(map->name, map, projectModel);
    } else {
        ScaleMapData* map = projectData->addScaleMap();
        item = new ScaleMapModelItem(map->name, map, projectModel);
    }
    projectModel->root(ProjectModel::UtilitiesRow)->appendRow(item);
    return item;
}

void MainWindow::on_AddDirectionMap_clicked()
{
    createUtilityMap(UtilityMapKind::Direction);
}

void MainWindow::on_AddScaleMap_clicked()
{
    createUtilityMap(UtilityMapKind::Scale);
}

// ---- Importing ----

TextureModelItem* MainWindow::importTextureFiles(const QStringList& paths)
{
    // Stays null when the list is empty or holds only empty paths, so a caller has to test the
    // result before using it as the newest texture.
    TextureModelItem* last = nullptr;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        TextureData* texture = projectData->addTexture(path);
        last = new TextureModelItem(texture->name, texture, projectModel);
        projectModel->root(ProjectModel::TexturesRow)->appendRow(last);
    }
    return last;
}

TextureModelItem* MainWindow::importTextures()
{
    const QStringList paths = fileChoosers.openFileNames(this, QStringLiteral("Load Image"),
        QString::fromLatin1(kImageFilter), QString::fromLatin1(kImageSelectedFilter));
    return importTextureFiles(paths);
}

void MainWindow::on_AddTexture_clicked()
{
    importTextures();
}

void MainWindow::on_AddCustomModel_clicked()
{
    const QString path = fileChoosers.openFileName(
        this, QStringLiteral("Load Mesh"), QString::fromLatin1(kMeshFilter), QString::fromLatin1(kMeshSelectedFilter));
    if (path.isEmpty())
        return;
    // The record joins the project now, while its library item is made only in startMeshLoad;
    // pendingModel carries the pointer across the timer.
    pendingModel = projectData->addModel(path);
    waitDialog->popup(QStringLiteral("Processing mesh data ... "));
    // The delay lets the wait note appear before the import blocks this thread.
    QTimer::singleShot(1000, this, &MainWindow::startMeshLoad);
}

void MainWindow::startMeshLoad()
{
    // The pending pointer is taken and cleared first, so it is used once at most. Until the search
    // below has found it in the current project it is only compared, never dereferenced, because
    // the record may be gone.
    ModelData* record = pendingModel;
    pendingModel = nullptr;
    // The project may have been replaced meanwhile; then the record is gone with it.
    const bool stillThere = record
        && std::find(projectData->models.begin(), projectData->models.end(), record) != projectData->models.end();
    if (!stillThere) {
        // The wait note has to be closed on this path as well, since nothing else here would end
        // it.
        waitDialog->endPopup();
        return;
    }
    auto* item = new ModelModelItem(record->name, record, projectModel);
    projectModel->root(ProjectModel::ModelsRow)->appendRow(item);
    waitDialog->endPopup();
    on_ModelItemCreated(item);
}

void MainWindow::on_ModelItemCreated(ModelModelItem* item)
{
    customModelItems.append(item);
    // Models read with a project count as much as models added one by one.
    ui->Render3DModelCustom->setEnabled(true);
    // The size is 1 only right after the first model was appended, so later additions leave the
    // preview alone. While a project is loading, even the first model is not shown from here.
    if (customModelItems.size() == 1 && !loadingProject)
        showCustomModel(item);
    // Rebuilt after the model may have been shown, because the tick is taken from what the preview
    // holds at that moment.
    rebuildCustomModelMenu();
}

bool MainWindow::showCustomModel(ModelModelItem* item)
{
    // A model without triangles is refused before it replaces the one on show: the preview,
    // the Custom button and the menu's tick all stay with the current model.
    if (!item || !item->mesh || item->mesh->isEmpty()) {
        MessageHandler::post(QStringLiteral("The custom model %1 has no triangles to show; the preview keeps its "
                                            "current model.")
                                 .arg(item ? item->text() : QString()),
            MessageLevel::Warning);
        return false;
    }
    // The preview receives a bare pointer to a mesh that the item owns. deleteItem therefore has
    // to take it out of the preview before the item's row is removed.
    preview3D->setCustomModel(item->mesh.get(), item->modelData);
    preview3D->setModelType(Preview3D::Custom);
    return true;
}

void MainWindow::rebuildCustomModelMenu()
{
    // actions() returns a list of its own, so entries can be removed and deleted while looping
    // over it. The mapping is dropped while the action still exists.
    for (QAction* action : ui->menuCustom->actions()) {
        customModelMapper->removeMappings(action);
        ui->menuCustom->removeAction(action);
        delete action;
    }
    for (int i = 0; i < customModelItems.size(); ++i) {
        ModelModelItem* item = customModelItems[i];
        auto* action = new QAction(item->text(), ui->menuCustom);
        action->setCheckable(true);
        action->setChecked(false);
        ui->menuCustom->addAction(action);
        connect(action, &QAction::triggered, customModelMapper, qOverload<>(&QSignalMapper::map));
        // The key is the position in customModelItems. With models A, B and C the keys are 0, 1
        // and 2; once B is deleted, C moves to 1. For this reason the whole menu is rebuilt after
        // each change instead of one entry being removed.
        customModelMapper->setMapping(action, i);
    }
    markShownCustomModel();
}

void MainWindow::markShownCustomModel()
{
    const QList<QAction*> actions = ui->menuCustom->actions();
    // Entries are matched by mesh address, so models with equal names are told apart. The first
    // test is needed because an item without a mesh would otherwise match a preview that has no
    // custom model, null against null.
    for (int i = 0; i < actions.size() && i < customModelItems.size(); ++i)
        actions[i]->setChecked(preview3D->customModel() && preview3D->customModel() == customModelItems[i]->mesh.get());
}

void MainWindow::onCustomModelMenuItemClicked(int itemKey)
{
    if (itemKey >= 0 && itemKey < customModelItems.size())
        showCustomModel(customModelItems[itemKey]);
    // A checkable entry ticks itself when clicked, also when its model was refused.
    markShownCustomModel();
}

// ---- PBR import ----

namespace {

// A grey image of one channel of a packed map, or of one minus it.
std::unique_ptr<Image> channelImage(const Image& source, int channel, bool inverted)
{
    // The result has one channel whatever the source holds. The source must not be empty;
    // writeDerivedPbrFiles turns empty images away before calling this.
    auto out = std::make_unique<Image>(source.width, source.height, PixelFormat::Grey);
    const int cc = source.channelCount();
    // A channel beyond the last one falls back to the last: a grey file asked for channel 2 is
    // read from channel 0, so all parts of a packed map stored in grey come out equal.
    const int c = std::min(channel, cc - 1);
    for (uint32_t y = 0; y < source.height; ++y) {
        const float* in = source.row(y);
        float* dst = out->row(y);
        // Samples are interleaved: in an RGB row, channel 1 of pixel 5 sits at 5 * 3 + 1 = 16.
        // Inverting turns a sample of 0.25 into 0.75.
        for (uint32_t x = 0; x < source.width; ++x)
            dst[x] = inverted ? 1.f - in[size_t(x) * cc + c] : in[size_t(x) * cc + c];
    }
    out->sampleDepth = source.sampleDepth == SampleDepth::Float32 ? SampleDepth::Float32 : source.sampleDepth;
    // Float data goes to EXR and everything else to PNG. writeDerivedPbrFiles reads this field to
    // choose the extension, so the file name and the format agree.
    out->sourceFormat = source.sampleDepth == SampleDepth::Float32 ? SourceFormat::EXR : SourceFormat::PNG;
    return out;
}

} // namespace

// The result is either empty, when the source could not be read, or has exactly one entry per
// channel in the order given. Callers rely on this to match the entries to their purposes by
// index.
QStringList MainWindow::writeDerivedPbrFiles(
    const QString& path, const QList<std::pair<int, PbrPurpose>>& channels, bool inverted)
{
    // The layers need files of their own: a project names its textures by file, so a channel
    // split only in memory would come back whole after the next load. They go beside the
    // source, named so that the rules above read them back as what they hold.
    QStringList written;
    ImageFileInfo info;
    Image source;
    if (!loadImageIsolated(info, path, &source) || source.isEmpty()) {
        MessageHandler::post(
            QStringLiteral("Could not read the PBR image file %1; it is skipped.").arg(QDir::toNativeSeparators(path)),
            MessageLevel::Warning);
        return written;
    }
    const QFileInfo file(path);
    for (const auto& [channel, purpose] : channels) {
        const std::unique_ptr<Image> part = channelImage(source, channel, inverted);
        // Only the last suffix is removed, so "wall.v2.png" becomes "wall.v2_split_" followed by
        // the layer name and the extension. The purpose in the name keeps the parts of one source
        // from overwriting each other.
        const QString target = file.absolutePath() + QLatin1Char('/') + file.completeBaseName()
            + QStringLiteral("_split_") + pbrLayerName(purpose)
            + (part->sourceFormat == SourceFormat::EXR ? QStringLiteral(".exr") : QStringLiteral(".png"));
        if (!saveImage(target, part.get())) {
            MessageHandler::post(QStringLiteral("Could not write %1 beside the PBR image file %2; its %3 layer is "
                                                "skipped.")
                                     .arg(QDir::toNativeSeparators(target), file.fileName(), pbrLayerName(purpose)),
                MessageLevel::Warning);
            // An empty string holds the place of the part that failed. Without it, a failed first
            // channel would shift the second part to index 0 and give it the wrong purpose.
            written << QString();
            continue;
        }
        MessageHandler::post(QStringLiteral("The %1 of %2 is read from %3.")
                                 .arg(pbrLayerName(purpose), file.fileName(), QDir::toNativeSeparators(target)),
            MessageLevel::Info);
        written << target;
    }
    return written;
}

// Works in two passes: the files first fill one slot per purpose, then the filled slots become
// layers. The order of the layers therefore follows the purposes and not the order in which the
// files were chosen.
SurfaceModelItem* MainWindow::importPbrFiles(const QStringList& paths, bool masked)
{
    SurfaceData* surface = projectData->addSurface(QStringLiteral("NewSurface"));
    surface->Masked = masked;
    SurfaceModelItem* item = addSurfaceItem(surface);
    // Slots start out null, and a null slot later gives no layer. When two files have the same
    // purpose the later one takes the slot; the earlier texture stays in the library but gets no
    // layer.
    TextureData* purposeSlots[kPbrPurposeCount] = {};

    auto addTextureItem = [this](const QString& file) {
        TextureData* texture = projectData->addTexture(file);
        projectModel->root(ProjectModel::TexturesRow)
            ->appendRow(new TextureModelItem(texture->name, texture, projectModel));
        return texture;
    };

    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const PbrFileKind kind = pbrFileKind(pbrBaseName(path));
        // Packed maps are handled before the single purpose is looked at, because one file fills
        // three slots here, each from its own channel.
        if (kind.packedOcclusionRoughnessMetalness) {
            const QList<std::pair<int, PbrPurpose>> channels
                = { { 0, PbrPurpose::Occlusion }, { 1, PbrPurpose::Roughness }, { 2, PbrPurpose::Metalness } };
            const QStringList parts = writeDerivedPbrFiles(path, channels, false);
            // An unreadable source gives an empty list and the loop does nothing. A part that
            // could not be written is an empty string, and its slot keeps what it had.
            for (int i = 0; i < parts.size(); ++i)
                if (!parts[i].isEmpty())
                    purposeSlots[int(channels[i].second)] = addTextureItem(parts[i]);
            continue;
        }
        if (kind.purpose == PbrPurpose::Undetermined) {
            MessageHandler::post(QStringLiteral("Could not determine PBR purpose of image file %1, skipping.")
                                     .arg(QDir::toNativeSeparators(path)),
                MessageLevel::Warning);
            continue;
        }
        // The file holds one minus the wanted value, so a flipped copy of channel 0 is written and
        // used: a stored 0.3 is read as 0.7. Only the copy becomes a texture in the library, not
        // the source file.
        if (kind.inverted) {
            const QStringList parts = writeDerivedPbrFiles(path, { { 0, kind.purpose } }, true);
            if (!parts.isEmpty() && !parts.first().isEmpty())
                purposeSlots[int(kind.purpose)] = addTextureItem(parts.first());
            continue;
        }
        TextureData* texture = addTextureItem(path);
        if (kind.purpose == PbrPurpose::Normal) {
            // The conversion below is called on the texture's own image, so the library texture
            // changes along with the layer. If there is no image or it has another format, only a
            // warning is posted and the texture still takes the Normal slot.
            Image* image = texture->image;
            if (image && (image->format == PixelFormat::RGB || image->format == PixelFormat::RGBA)) {
                // Integer files store the vector in 0..1; float files store it signed. A DirectX
                // map's green points down.
                const bool unsignedStorage = image->sampleDepth != SampleDepth::Float32;
                image->toNormalMap(false, kind.directXNormal, unsignedStorage, unsignedStorage);
            } else {
                MessageHandler::post(
                    QStringLiteral("Could not convert normal layer to normal map, not an RGB or RGBA image."),
                    MessageLevel::Warning);
            }
        }
        purposeSlots[int(kind.purpose)] = texture;
    }

    for (int i = 0; i < kPbrPurposeCount; ++i) {
        if (!purposeSlots[i])
            continue;
        SurfaceLayer& layer = surface->addLayer();
        layer.name = pbrLayerName(PbrPurpose(i));
        // The slot index stands for the purpose in the name and for the layer mode here, so a new
        // purpose has to be placed where its index also gives the right mode.
        layer.mode = clampedLayerMode(i);
        layer.texture = purposeSlots[i];
    }
    // Opened only after the layers are in place, so that the panel and the previews bind to the
    // finished surface.
    openSurface(item);
    return item;
}

void MainWindow::on_actionImport_PBR_as_Standard_triggered()
{
    importPbrFiles(fileChoosers.openFileNames(this, QStringLiteral("Import PBR Images"),
                       QString::fromLatin1(kImageFilter), QString::fromLatin1(kImageSelectedFilter)),
        false);
}

void MainWindow::on_actionImport_PBR_as_Masked_triggered()
{
    importPbrFiles(fileChoosers.openFileNames(this, QStringLiteral("Import PBR Images"),
                       QString::fromLatin1(kImageFilter), QString::fromLatin1(kImageSelectedFilter)),
        true);
}

// ---- Deleting ----

QStandardItem* MainWindow::selectedLibraryItem(int& rootRow) const
{
    // The comparison is with the object names of the tab pages in the form. A page renamed there
    // matches none of these, leaves the view null, and the delete button then does nothing.
    const QString page = ui->Library_Tab->currentWidget()->objectName();
    QAbstractItemView* view = nullptr;
    if (page == QLatin1String("AllNodes"))
        view = ui->Library_TreeView_AllNodes;
    else if (page == QLatin1String("Surfaces"))
        view = ui->Library_ListView_Surfaces;
    else if (page == QLatin1String("Textures"))
        view = ui->Library_ListView_Textures;
    else if (page == QLatin1String("Models"))
        view = ui->Library_ListView_Models;
    else if (page == QLatin1String("Utilities"))
        view = ui->Library_ListView_Utilities;
    if (!view)
        return nullptr;
    const QModelIndex index = view->currentIndex();
    QStandardItem* item = index.isValid() ? projectModel->itemFromIndex(index) : nullptr;
    // A deletable object sits exactly one level below a root row: it has a parent, and that parent
    // has none. Root rows and anything nested deeper are refused.
    if (!item || !item->parent() || item->parent()->parent())
        return nullptr; // nothing selected, or a root row
    // Written only on success. On the null returns above, the caller's value stays untouched.
    rootRow = item->parent()->row();
    return item;
}

namespace {

// The names of the surfaces that refer to a record, for the message that tells the user which
// surfaces lost it.
template <typename Uses> QStringList usersOf(const Project& project, Uses uses)
{
    // The predicate decides what counts as a use, so one loop serves surfaces, textures and both
    // kinds of map. It has to run before clearReferencesTo, after which no surface would match any
    // more.
    QStringList names;
    for (const SurfaceData* s : project.surfaces)
        if (uses(s))
            names << s->name;
    return names;
}

void reportClearedUsers(const QString& kind, const QString& name, const QStringList& users)
{
    if (users.isEmpty())
        return;
    MessageHandler::post(QStringLiteral("Deleted %1 \"%2\" was used by %3; those references are now empty.")
                             .arg(kind, name, users.join(QStringLiteral(", "))),
        MessageLevel::Warning);
}

} // namespace

bool MainWindow::surfaceInUse(const SurfaceData* surface) const
{
    // A surface that has no generator counts as idle, as does a null surface.
    return surface && surface->generator && surface->generator->isRunning();
}

void MainWindow::forgetImage(const Image* image)
{
    // Without this return a null image would match a view that shows nothing and would reset the
    // guide button for no reason.
    if (!image)
        return;
    // The views keep bare pointers, so this has to run while the image still exists. One image can
    // be input, guide and map at the same time, which is why each place has its own test and none
    // is an else branch.
    if (inputView->image() == image)
        inputView->setImage(nullptr);
    if (editView->image() == image)
        editView->setImage(nullptr);
    if (editView->guideImage() == image) {
        editView->setGuideImage(nullptr);
        // The button shows the chosen guide image, so its icon, tooltip and text go back to the
        // empty state together with the guide.
        ui->SelectGuideImageButton->setIcon(QIcon());
        ui->SelectGuideImageButton->setToolTip(QString());
        ui->SelectGuideImageButton->setText(QStringLiteral("Select"));
    }
    if (editView->directionMap() == image)
        editView->setDirectionMap(nullptr);
    if (editView->scaleMap() == image)
        editView->setScaleMap(nullptr);
}

void MainWindow::on_DeleteResourceButton_clicked()
{
    int rootRow = -1;
    QStandardItem* item = selectedLibraryItem(rootRow);
    if (item)
        deleteItem(item, rootRow);
}

// The root row and the class of the item must agree; a failed cast returns without touching
// anything. A break leads on to the removal of the row at the end, while a return leaves the row
// in the library.
void MainWindow::deleteItem(QStandardItem* item, int rootRow)
{
    switch (rootRow) {
    case ProjectModel::SurfacesRow: {
        auto* surfaceItem = dynamic_cast<SurfaceModelItem*>(item);
        if (!surfaceItem)
            return;
        SurfaceData* surface = surfaceItem->surface;
        // A live preview of the surface simply goes with it.
        if (livePreview && livePreview->item() == surfaceItem)
            livePreview->setItem(nullptr);
        // The running synthesis writes into the surface's own synthesizer and generator.
        if (surfaceInUse(surface)) {
            MessageHandler::post(
                QStringLiteral("Cannot delete surface \"%1\" while it is being synthesized; cancel the "
                               "synthesis first.")
                    .arg(surface->name),
                MessageLevel::Error);
            return;
        }
        // All three panels are checked, not just the one on show, because showPanel swaps panels
        // without unbinding the old one. A hidden panel may still hold this item.
        for (SurfacePropertiesPanel* panel : { standardSurfacePanel, maskedSurfacePanel, mixedSurfacePanel }) {
            if (panel->item() == surfaceItem) {
                panel->setItem(nullptr);
                if (currentPanel == panel)
                    showPlaceholder();
            }
        }
        if (currentSurfaceItem == surfaceItem) {
            // Cleared before the redraw request, and it also makes the refresh at the end of this
            // method skip the surface that has just been removed.
            currentSurfaceItem = nullptr;
            onNeedRedraw(nullptr);
        }
        if (preview3D->surface() == surface)
            preview3D->setSurface(nullptr);
        // The users are collected while the references still exist. A mixed surface counts when
        // either its white or its black side is the deleted surface.
        reportClearedUsers(
            QStringLiteral("surface"), surface->name, usersOf(*projectData, [surface](const SurfaceData* s) {
                auto* mixed = dynamic_cast<const MixedSurfaceData*>(s);
                return mixed && (mixed->whiteSurface == surface || mixed->blackSurface == surface);
            }));
        // References are cleared before the record is removed, so no mixed surface is left
        // pointing at it.
        projectData->clearReferencesTo(surface);
        projectData->removeSurface(surface);
        break;
    }
    case ProjectModel::TexturesRow: {
        auto* textureItem = dynamic_cast<TextureModelItem*>(item);
        if (!textureItem)
            return;
        TextureData* texture = textureItem->texture;
        if (texturePanel->item() == textureItem) {
            texturePanel->setItem(nullptr);
            if (currentPanel == texturePanel)
                showPlaceholder();
        }
        reportClearedUsers(
            QStringLiteral("texture"), texture->name, usersOf(*projectData, [texture](const SurfaceData* s) {
                // The mask is tested before mixed surfaces are passed over, so a mixed surface
                // that uses the texture as its mask is still reported.
                if (s->maskTexture == texture)
                    return true;
                if (dynamic_cast<const MixedSurfaceData*>(s))
                    return false; // its layers hold its own merged textures
                for (const SurfaceLayer& layer : s->layers)
                    if (layer.texture == texture)
                        return true;
                return false;
            }));
        projectData->clearReferencesTo(texture);
        // The image pointer is read from the texture, so this has to come before removeTexture.
        forgetImage(texture->image);
        projectData->removeTexture(texture);
        break;
    }
    case ProjectModel::ModelsRow: {
        auto* modelItem = dynamic_cast<ModelModelItem*>(item);
        if (!modelItem)
            return;
        // The item leaves the list first, so the empty check and the menu rebuild below see only
        // the models that remain.
        customModelItems.removeOne(modelItem);
        if (preview3D->customModel() && preview3D->customModel() == modelItem->mesh.get()) {
            // The preview changes to the sphere while the mesh is still set, so it is not left on
            // the Custom type with no model behind it.
            preview3D->setModelType(Preview3D::Sphere);
            preview3D->setCustomModel(nullptr);
        }
        if (customModelItems.isEmpty())
            ui->Render3DModelCustom->setEnabled(false);
        // The keys of the models after the removed one have moved down by one, and the rebuild
        // assigns them again.
        rebuildCustomModelMenu();
        if (modelPanel->item() == modelItem) {
            modelPanel->setItem(nullptr);
            if (currentPanel == modelPanel)
                showPlaceholder();
        }
        projectData->removeModel(modelItem->modelData);
        break;
    }
    case ProjectModel::UtilitiesRow: {
        auto* mapItem = dynamic_cast<UtilityMapModelItem*>(item);
        if (!mapItem)
            return;
        if (directionMapPanel->item() == mapItem) {
            directionMapPanel->setItem(nullptr);
            if (currentPanel == directionMapPanel)
                showPlaceholder();
        }
        // Both kinds of map go through the same steps: report the users, clear the references,
        // take the image out of the views, remove the record. They differ only in the surface
        // field compared and the project method called.
        if (auto* direction = dynamic_cast<DirectionMapModelItem*>(item)) {
            const DirectionMapData* map = direction->directionMap();
            reportClearedUsers(QStringLiteral("direction map"), map->name,
                usersOf(*projectData, [map](const SurfaceData* s) { return s->directionMap == map; }));
            projectData->clearReferencesTo(direction->directionMap());
            forgetImage(direction->directionMap()->image);
            projectData->removeDirectionMap(direction->directionMap());
        } else if (auto* scale = dynamic_cast<ScaleMapModelItem*>(item)) {
            const ScaleMapData* map = scale->scaleMap();
            reportClearedUsers(QStringLiteral("scale map"), map->name,
                usersOf(*projectData, [map](const SurfaceData* s) { return s->scaleMap == map; }));
            projectData->clearReferencesTo(scale->scaleMap());
            forgetImage(scale->scaleMap()->image);
            projectData->removeScaleMap(scale->scaleMap());
        }
        break;
    }
    default:
        // An unknown root row, such as the initial -1, ends here with the library unchanged.
        return;
    }

    // The row goes last because removing it deletes the item. From here on neither the item nor
    // the casts made from it may be used.
    item->parent()->removeRow(item->row());

    // What is still shown may have referred to the removed record: show it again from the
    // cleaned project, re-bind the open panel and redraw the thumbnails of the surfaces.
    if (currentSurfaceItem) {
        // The cast gives null when a texture, model or map panel is open, and those are left as
        // they are.
        if (auto* panel = qobject_cast<SurfacePropertiesPanel*>(currentPanel))
            if (panel->item() == currentSurfaceItem)
                panel->setItem(currentSurfaceItem);
        onNeedRedraw(currentSurfaceItem);
    }
    QStandardItem* surfaces = projectModel->root(ProjectModel::SurfacesRow);
    // Every surface row is redrawn, as a mixed surface can also depend on the removed record
    // through the surfaces it mixes.
    for (int row = 0; row < surfaces->rowCount(); ++row)
        ProjectModel::updateSurfaceIcon(dynamic_cast<SurfaceModelItem*>(surfaces->child(row)));
}
