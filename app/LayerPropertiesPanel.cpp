// A layer panel: name, mode (with the offer to convert a texture to a normal map) and texture.
#include "LayerPropertiesPanel.h"

#include "Image.h"
#include "LayerMode.h"
#include "ProjectModel.h"
#include "StandardSurfacePropertiesPanel.h"
#include "SurfaceData.h"
#include "SurfaceModelItem.h"
#include "TextureData.h"
#include "TextureModelItem.h"
#include "TextureSelectDialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace ProjectData;

// Builds the controls once and leaves them unbound. setItem fills them from one layer of a
// surface, and the slots write each edit back into that layer and then notify surfacePanel:
// layersChanged for a name or mode, rebind for a texture, both for a deletion.
LayerPropertiesPanel::LayerPropertiesPanel(StandardSurfacePropertiesPanel* owner, QWidget* parent)
    : QWidget(parent)
    , surfacePanel(owner)
{
    setObjectName(QStringLiteral("LayerPropertiesPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    LayerProperties = new QGroupBox;
    LayerProperties->setObjectName(QStringLiteral("LayerProperties"));
    outer->addWidget(LayerProperties);
    auto* row = new QHBoxLayout(LayerProperties);
    LayerImageButton = new QPushButton(QStringLiteral("Click here\nto import\ntexture"));
    LayerImageButton->setObjectName(QStringLiteral("LayerImageButton"));
    LayerImageButton->setFixedSize(70, 70);
    LayerImageButton->setIconSize(QSize(64, 64));
    row->addWidget(LayerImageButton);
    auto* column = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    auto* nameLabel = new QLabel(QStringLiteral("Name"));
    nameLabel->setObjectName(QStringLiteral("LayerNameLabel"));
    nameRow->addWidget(nameLabel);
    LayerName = new QLineEdit;
    LayerName->setObjectName(QStringLiteral("LayerName"));
    nameRow->addWidget(LayerName);
    column->addLayout(nameRow);
    auto* modeRow = new QHBoxLayout;
    LayerMethod = new QComboBox;
    LayerMethod->setObjectName(QStringLiteral("LayerMethod"));
    // Entries are added in enum order from 0, so a combo index and its LayerMode value are the
    // same number. setItem and on_LayerMethod_currentIndexChanged cast between the two without a
    // lookup.
    for (int m = 0; m < kLayerModeCount; ++m)
        LayerMethod->addItem(layerModeText(LayerMode(m)));
    // Every mode's name stays readable; the panel scrolls or stacks its blocks instead.
    LayerMethod->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    LayerName->setMinimumWidth(80);
    modeRow->addWidget(LayerMethod, 1);
    modeRow->addStretch(1);
    deleteLayerButton = new QPushButton(QStringLiteral("-"));
    deleteLayerButton->setObjectName(QStringLiteral("deleteLayerButton"));
    modeRow->addWidget(deleteLayerButton);
    column->addLayout(modeRow);
    row->addLayout(column, 1);
    // Matches slots named on_<objectName>_<signal> to child widgets, so renaming an object or a
    // slot silently drops its connection. It has to come last: the name and mode controls become
    // children of this panel only when column is added to row. Filling the combo earlier also
    // reaches no slot.
    QMetaObject::connectSlotsByName(this);
}

// The new binding is stored before it is checked. With a null item, a null surface or an index out
// of range, the controls keep what they showed before.
void LayerPropertiesPanel::setItem(SurfaceModelItem* surfaceItem, int layerIndex)
{
    item = surfaceItem;
    index = layerIndex;
    if (!item || !item->surface || index < 0 || index >= int(item->surface->layers.size()))
        return;
    const SurfaceLayer& layer = item->surface->layers[size_t(index)];
    {
        // Without the blockers, setCurrentIndex would run on_LayerMethod_currentIndexChanged, and
        // merely binding a layer could bring up the normal map question.
        const QSignalBlocker b1(LayerName), b2(LayerMethod);
        LayerName->setText(layer.name);
        LayerMethod->setCurrentIndex(int(layer.mode));
    }
    LayerProperties->setTitle(layer.name);
    if (!layer.texture) {
        LayerImageButton->setIcon(QIcon());
        return;
    }
    // A layer holds only a texture pointer, so the thumbnail and tooltip come from the project
    // tree entry that holds the same pointer.
    if (auto* model = dynamic_cast<ProjectModel*>(item->model))
        if (QStandardItem* root = model->root(ProjectModel::TexturesRow))
            for (int i = 0; i < root->rowCount(); ++i)
                if (auto* t = dynamic_cast<TextureModelItem*>(root->child(i)); t && t->texture == layer.texture) {
                    LayerImageButton->setText(QString());
                    LayerImageButton->setIcon(t->icon());
                    LayerImageButton->setToolTip(t->toolTip());
                    break;
                }
}

void LayerPropertiesPanel::on_LayerName_editingFinished()
{
    // The surface may have lost layers since the binding: with index 2 and two layers left, 2 >= 2
    // returns before the access.
    if (!item || index >= int(item->surface->layers.size()))
        return;
    item->surface->layers[size_t(index)].name = LayerName->text();
    LayerProperties->setTitle(LayerName->text());
    surfacePanel->layersChanged();
}

void LayerPropertiesPanel::on_LayerMethod_currentIndexChanged(int mode)
{
    if (!item || index >= int(item->surface->layers.size()))
        return;
    SurfaceLayer& layer = item->surface->layers[size_t(index)];
    // The mode is stored before any question is asked, so answering No leaves the layer in Normal
    // mode with its image unchanged.
    layer.mode = LayerMode(mode);
    if (layer.mode == LayerMode::Normal && layer.texture && layer.texture->image) {
        Image* image = layer.texture->image;
        // RGB and RGBA images can be converted, an image already in Normal format passes silently,
        // and any other format only brings up a notice.
        if (image->format == PixelFormat::RGB || image->format == PixelFormat::RGBA) {
            const auto answer = QMessageBox::question(this, QStringLiteral("Morvia"),
                QStringLiteral(
                    "Layer mode is set as normal, but texture is not a normal map. Convert it to a normal map?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (answer == QMessageBox::Yes) {
                const bool unsignedFile = image->sampleDepth != SampleDepth::Float32;
                // Converts the texture's image in place, so other layers that point to the same
                // texture get the converted image too.
                image->toNormalMap(false, false, unsignedFile, unsignedFile);
            }
        } else if (image->format != PixelFormat::Normal) {
            QMessageBox::information(this, QStringLiteral("Morvia"),
                QStringLiteral("Layer mode is set as normal, but texture is not a normal map.\nThis texture cannot "
                               "be converted to a normal map (not an RGB image)!"),
                QMessageBox::Ok);
        }
    }
    surfacePanel->layersChanged();
}

void LayerPropertiesPanel::on_LayerImageButton_clicked()
{
    if (!item)
        return;
    // Over the window (not the panel, which a reply may rebuild): a chooser without a
    // parent would miss the window's style sheet and come up light in the dark program.
    TextureSelectDialog dialog(item->model, window());
    if (dialog.exec() != QDialog::Accepted || !dialog.selectedItem())
        return;
    // exec runs its own event loop, so the index is compared with the layer count only after the
    // dialog closes. If it no longer fits, the choice is dropped.
    if (index < int(item->surface->layers.size()))
        item->surface->layers[size_t(index)].texture = dialog.selectedItem()->texture;
    surfacePanel->rebind();
}

void LayerPropertiesPanel::on_deleteLayerButton_clicked()
{
    if (!item)
        return;
    item->surface->removeLayer(index);
    surfacePanel->layersChanged();
    // Kept as the last call because rebinding may rebuild this panel; code added after it must not
    // rely on the members.
    surfacePanel->rebind();
}
