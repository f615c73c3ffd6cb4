// The masked surface panel: the standard panel's layers plus the mask texture and channel.
#include "MaskedSurfacePropertiesPanel.h"

#include "ProjectModel.h"
#include "SurfaceData.h"
#include "SurfaceModelItem.h"
#include "TextureModelItem.h"
#include "TextureSelectDialog.h"

#include <QComboBox>
#include <QPushButton>

using namespace ProjectData;

MaskedSurfacePropertiesPanel::MaskedSurfacePropertiesPanel(QWidget* parent)
    : StandardSurfacePropertiesPanel(true, parent)
{
    setObjectName(QStringLiteral("MaskedSurfacePropertiesPanel"));
    QMetaObject::connectSlotsByName(this);
}

void MaskedSurfacePropertiesPanel::showMask()
{
    SurfaceData* surface = boundItem->surface;
    TextureModelItem* found = nullptr;
    if (auto* model = dynamic_cast<ProjectModel*>(boundItem->model))
        if (QStandardItem* root = model->root(ProjectModel::TexturesRow))
            for (int i = 0; i < root->rowCount() && !found; ++i)
                if (auto* t = dynamic_cast<TextureModelItem*>(root->child(i)))
                    if (surface->maskTexture && t->texture == surface->maskTexture)
                        found = t;
    showOnButton(MaskImageButton, found, QStringLiteral("Click here\nto import\nmask"), surface->maskTexture);
    const QSignalBlocker blocker(MaskChannel);
    MaskChannel->setCurrentIndex(std::clamp(surface->MaskChannel, 0, 3));
}

void MaskedSurfacePropertiesPanel::on_MaskImageButton_clicked()
{
    if (!boundItem)
        return;
    // Over the window (not the panel, which a reply may rebuild): a chooser without a
    // parent would miss the window's style sheet and come up light in the dark program.
    TextureSelectDialog dialog(boundItem->model, window());
    if (dialog.exec() != QDialog::Accepted || !dialog.selectedItem())
        return;
    boundItem->surface->maskTexture = dialog.selectedItem()->texture;
    rebind();
}

void MaskedSurfacePropertiesPanel::on_MaskChannel_currentIndexChanged(int index)
{
    if (boundItem)
        boundItem->surface->MaskChannel = index;
}
