// The standard surface panel (and, with its mask box, the base of the masked one).
#include "StandardSurfacePropertiesPanel.h"

#include "GenerationPanel.h"
#include "LayerPropertiesPanel.h"
#include "SurfaceData.h"
#include "SurfaceModelItem.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace ProjectData;

// Builds the editor for a surface's name, layers and generation settings, and rebuilds its layer
// list at every binding. The constructors create the widgets once through build; setItem then
// binds an item, passes it to the generation panel and makes one LayerPropertiesPanel per layer.
// Adding a layer changes the surface first and then calls rebind, which runs setItem again on the
// same item. The bound item and the list of layer panels are the state these methods share.
StandardSurfacePropertiesPanel::StandardSurfacePropertiesPanel(QWidget* parent)
    : StandardSurfacePropertiesPanel(false, parent)
{
    setObjectName(QStringLiteral("StandardSurfacePropertiesPanel"));
    // Must follow build, since slots are matched to children by object name. While this
    // constructor runs, the meta-object is this class's own, so slots of a derived class would not
    // be found.
    QMetaObject::connectSlotsByName(this);
}

// Builds the widgets but connects no slots by name; the constructor that delegates to this one has
// to do that.
StandardSurfacePropertiesPanel::StandardSurfacePropertiesPanel(bool masked, QWidget* parent)
    : SurfacePropertiesPanel(parent)
{
    build(masked);
    connect(generation, &GenerationPanel::onNeedRedraw, this, &SurfacePropertiesPanel::needRedraw);
}

StandardSurfacePropertiesPanel::~StandardSurfacePropertiesPanel() = default;

void StandardSurfacePropertiesPanel::build(bool masked)
{
    auto* outer = new QVBoxLayout(this);
    Name = addNameRow(outer);

    LayersGroupBox = new QGroupBox(QStringLiteral("Layers"));
    LayersGroupBox->setObjectName(QStringLiteral("LayersGroupBox"));
    auto* groupLayout = new QVBoxLayout(LayersGroupBox);
    // The mask widgets are created only in this branch, so code that uses them must allow for a
    // panel without a mask.
    if (masked) {
        auto* maskBox = new QGroupBox(QStringLiteral("Mask"));
        auto* maskLayout = new QHBoxLayout(maskBox);
        MaskImageButton = new QPushButton(QStringLiteral("Click here\nto import\nmask"));
        MaskImageButton->setObjectName(QStringLiteral("MaskImageButton"));
        MaskImageButton->setFixedSize(70, 70);
        MaskImageButton->setIconSize(QSize(64, 64));
        maskLayout->addWidget(MaskImageButton);
        maskLayout->addWidget(new QLabel(QStringLiteral("Mask Channel")));
        MaskChannel = new QComboBox;
        MaskChannel->setObjectName(QStringLiteral("MaskChannel"));
        MaskChannel->addItems({ QStringLiteral("R"), QStringLiteral("G"), QStringLiteral("B"), QStringLiteral("A") });
        maskLayout->addWidget(MaskChannel);
        maskLayout->addStretch(1);
        groupLayout->addWidget(maskBox);
    }
    // The layers are listed whole; the panel's scroll area scrolls when they are many.
    LayersContainer = new QWidget;
    LayersContainer->setObjectName(QStringLiteral("LayersContainer"));
    layersLayout = new QVBoxLayout(LayersContainer);
    layersLayout->setSpacing(3);
    layersLayout->setContentsMargins(4, 4, 4, 4);
    auto* addRow = new QHBoxLayout;
    AddLayerButton = new QPushButton(QStringLiteral("+"));
    AddLayerButton->setObjectName(QStringLiteral("AddLayerButton"));
    addRow->addWidget(AddLayerButton);
    addRow->addWidget(new QLabel(QStringLiteral("Click here to add new layer")));
    addRow->addStretch(1);
    layersLayout->addLayout(addRow);
    // The add row and this stretch stay the last two entries of the layout; setItem relies on that
    // when it inserts layer panels.
    layersLayout->addStretch(1);
    groupLayout->addWidget(LayersContainer);

    generation = new GenerationPanel;
    bodyScroll = addScrollingBody(outer, LayersGroupBox, generation);
}

void StandardSurfacePropertiesPanel::setItem(QStandardItem* standardItem)
{
    auto* item = dynamic_cast<SurfaceModelItem*>(standardItem);
    // Kept before boundItem is overwritten, because scrollToTopFor needs the item that was shown
    // until now.
    SurfaceModelItem* previous = boundItem;
    boundItem = item;
    scrollToTopFor(previous);
    // New inputs (a first layer, another texture) fit the patch windows before the method's
    // panel shows them, as the project reader fits a surface it reads.
    if (item && item->surface)
        item->surface->fitPatchWindowsToInputs();
    generation->setItem(item);

    // The request may come from one of the layer panels: they go once control is back in the
    // event loop.
    for (LayerPropertiesPanel* panel : layers) {
        // Taken out of the layout and hidden at once, as the deletion itself comes later and the
        // old panels would otherwise stand among the new ones.
        layersLayout->removeWidget(panel);
        panel->hide();
        panel->deleteLater();
    }
    // Cleared before the early return, so the list holds no panel that is waiting for deletion,
    // even when nothing is bound.
    layers.clear();
    if (!item || !item->surface)
        return;

    {
        const QSignalBlocker blocker(Name);
        Name->setText(item->surface->name);
    }
    for (size_t i = 0; i < item->surface->layers.size(); ++i) {
        auto* panel = new LayerPropertiesPanel(this, LayersContainer);
        layers.append(panel);
        panel->setItem(item, int(i));
        // Inserts above the add row: with only the row and the stretch, count is 2 and the first
        // panel goes to 0; the next sees 3 and goes to 1, which keeps the order of the layers.
        layersLayout->insertWidget(layersLayout->count() - 2, panel);
    }
    showMask();
    emit onLayersChanged();
    emit onNeedRedraw(item);
}

void StandardSurfacePropertiesPanel::rebind()
{
    setItem(boundItem);
}

void StandardSurfacePropertiesPanel::on_Name_editingFinished()
{
    commitName(Name);
}

void StandardSurfacePropertiesPanel::on_AddLayerButton_clicked()
{
    if (!boundItem || !boundItem->surface)
        return;
    SurfaceData* surface = boundItem->surface;
    QString name = QStringLiteral("New Layer");
    int n = 1;
    // Each new candidate is checked from the first layer again, since it may equal a name already
    // passed. With "New Layer" and "New Layer_1" present, the result is "New Layer_2".
    for (bool restart = true; restart;) {
        restart = false;
        for (const SurfaceLayer& layer : surface->layers)
            if (layer.name == name) {
                name = QStringLiteral("New Layer_") + QString::number(n++);
                restart = true;
                break;
            }
    }
    surface->addLayer().name = name;
    // Makes the panel for the added layer, so it has to come before the click on the last panel's
    // image button.
    rebind();
    if (!layers.isEmpty())
        layers.last()->on_LayerImageButton_clicked();
}
