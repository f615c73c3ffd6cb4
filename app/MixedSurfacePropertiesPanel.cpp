// The mixed surface panel.
#include "MixedSurfacePropertiesPanel.h"

#include "GenerationPanel.h"
#include "MessageHandler.h"
#include "MixedSurfaceData.h"
#include "ProjectModel.h"
#include "SurfaceItemClone.h"
#include "SurfaceModelItem.h"
#include "SurfaceSelectDialog.h"
#include "TextureModelItem.h"
#include "TextureSelectDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace ProjectData;

namespace {

// Builds and drives the editor for a mixed surface, which blends two input surfaces through one
// channel of a mask texture. The constructor creates the widgets and then wires the slots by
// object name. From then on setItem() is the one path from data to widgets, and the slots carry
// edits back through mixed(). Choosing a new mask or surface runs setItem() again, so layers are
// merged and listeners told in one place, while the check boxes just store their flag and adjust
// dependent controls. Slots that write data do nothing while no mixed surface is bound.
const QString kMaskText = QStringLiteral("Click here\nto import\nmask");
const QString kSurfaceText = QStringLiteral("Click here\nto import\nsurface");

// The button gets no parent here; it takes one when its layout is installed on a widget. The
// object name must match the middle part of an on_..._clicked slot, because the constructor
// connects by name. A 64 pixel icon in a 70 pixel button leaves 3 pixels on each side.
QPushButton* iconButton(const QString& text, const char* name)
{
    auto* b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(70, 70);
    b->setIconSize(QSize(64, 64));
    return b;
}

// As with iconButton(), the name is what ties the box to its on_..._toggled slot, and the
// comparison is case-sensitive. An empty tip means no tooltip.
QCheckBox* checkBox(const QString& text, const char* name, const QString& tip = QString())
{
    auto* c = new QCheckBox(text);
    c->setObjectName(QLatin1String(name));
    c->setToolTip(tip);
    return c;
}

} // namespace

// Order matters here: widgets need their object names and a place under this panel before
// connectSlotsByName() runs, since it searches the panel's descendants. Filling the combo boxes
// and setting initial checks before that point also keeps those changes from reaching the slots.
MixedSurfacePropertiesPanel::MixedSurfacePropertiesPanel(QWidget* parent)
    : SurfacePropertiesPanel(parent)
{
    setObjectName(QStringLiteral("MixedSurfacePropertiesPanel"));
    auto* outer = new QVBoxLayout(this);
    Name = addNameRow(outer);

    auto* columnWidget = new QWidget;
    columnWidget->setObjectName(QStringLiteral("MixedSurfaceInputs"));
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);

    auto* maskBox = new QGroupBox(QStringLiteral("Mask"));
    auto* maskGrid = new QGridLayout(maskBox);
    MaskImageButton = iconButton(kMaskText, "MaskImageButton");
    // The button spans rows 0 to 2 of the first column, beside the labelled combo boxes; the check
    // boxes take row 3 across all three columns.
    maskGrid->addWidget(MaskImageButton, 0, 0, 3, 1);
    maskGrid->addWidget(new QLabel(QStringLiteral("Mask Channel")), 0, 1);
    MaskChannel = new QComboBox;
    MaskChannel->setObjectName(QStringLiteral("MaskChannel"));
    // The position in this list is the value stored in the data: R is 0, G is 1, B is 2 and A is
    // 3. Reordering the entries would change the meaning of stored surfaces.
    MaskChannel->addItems({ QStringLiteral("R"), QStringLiteral("G"), QStringLiteral("B"), QStringLiteral("A") });
    maskGrid->addWidget(MaskChannel, 0, 2);
    MaskFilterModeLabel = new QLabel(QStringLiteral("Mask Filtering"));
    MaskFilterModeLabel->setObjectName(QStringLiteral("MaskFilterModeLabel"));
    maskGrid->addWidget(MaskFilterModeLabel, 1, 1);
    MaskFilterMode = new QComboBox;
    MaskFilterMode->setObjectName(QStringLiteral("MaskFilterMode"));
    // Here too the index is what gets stored: 0 for Nearest, 1 for Linear. setItem() clamps to
    // this range, so a new entry needs a wider clamp there.
    MaskFilterMode->addItems({ QStringLiteral("Nearest"), QStringLiteral("Linear") });
    maskGrid->addWidget(MaskFilterMode, 1, 2);
    SynthesizeMask = checkBox(QStringLiteral("Synthesize Mask"), "SynthesizeMask", QStringLiteral("Synthesize mask"));
    // The slot is not connected yet, so this check does not disable the tiling and filter
    // controls; setItem() sets their state from the data.
    SynthesizeMask->setChecked(true);
    TileMask = checkBox(QStringLiteral("Tile Mask"), "TileMask",
        QStringLiteral("Repeat the mask texture at its own size instead of stretching it over the output"));
    // This name starts with a lower-case f, unlike the other two Freeze boxes, and its slot
    // on_freezeMask_toggled has to be spelled the same way.
    freezeMask = checkBox(QStringLiteral("Freeze Mask"), "freezeMask");
    auto* maskChecks = new QHBoxLayout;
    maskChecks->addWidget(SynthesizeMask);
    maskChecks->addWidget(TileMask);
    maskChecks->addWidget(freezeMask);
    maskGrid->addLayout(maskChecks, 3, 0, 1, 3);
    column->addWidget(maskBox);

    auto* surfacesBox = new QGroupBox(QStringLiteral("Surfaces"));
    auto* surfacesGrid = new QGridLayout(surfacesBox);
    surfacesGrid->addWidget(new QLabel(QStringLiteral("Surface 1")), 0, 0);
    SurfaceWhiteButton = iconButton(kSurfaceText, "SurfaceWhiteButton");
    surfacesGrid->addWidget(SurfaceWhiteButton, 1, 0, 3, 1);
    SynthesizeWhiteSurface
        = checkBox(QStringLiteral("Synthesize"), "SynthesizeWhiteSurface", QStringLiteral("Synthesize white surface"));
    TileWhiteSurface = checkBox(QStringLiteral("Tile"), "TileWhiteSurface", QStringLiteral("Tile white surface"));
    FreezeWhiteSurface = checkBox(QStringLiteral("Freeze"), "FreezeWhiteSurface");
    surfacesGrid->addWidget(SynthesizeWhiteSurface, 1, 1);
    surfacesGrid->addWidget(TileWhiteSurface, 2, 1);
    surfacesGrid->addWidget(FreezeWhiteSurface, 3, 1);
    surfacesGrid->addWidget(new QLabel(QStringLiteral("Surface 2")), 0, 2);
    SurfaceBlackButton = iconButton(kSurfaceText, "SurfaceBlackButton");
    surfacesGrid->addWidget(SurfaceBlackButton, 1, 2, 3, 1);
    SynthesizeBlackSurface
        = checkBox(QStringLiteral("Synthesize"), "SynthesizeBlackSurface", QStringLiteral("Synthesize black surface"));
    TileBlackSurface = checkBox(QStringLiteral("Tile"), "TileBlackSurface", QStringLiteral("Tile black surface"));
    FreezeBlackSurface = checkBox(QStringLiteral("Freeze"), "FreezeBlackSurface");
    surfacesGrid->addWidget(SynthesizeBlackSurface, 1, 3);
    surfacesGrid->addWidget(TileBlackSurface, 2, 3);
    surfacesGrid->addWidget(FreezeBlackSurface, 3, 3);
    column->addWidget(surfacesBox);
    column->addStretch(1);

    generation = new GenerationPanel;
    generation->setDescription(QStringLiteral(
        "Surface1 and Surface2 imported to a Mixed surface will be synthesized using their own generation "
        "settings.\n\nThe connected Scale and Direction maps of this MixedSurface overwrite the two input surfaces' "
        "similar maps."));
    bodyScroll = addScrollingBody(outer, columnWidget, generation);
    // Redraw requests from the nested generation panel are passed on through the base class, so
    // listeners need to watch just this panel.
    connect(generation, &GenerationPanel::onNeedRedraw, this, &SurfacePropertiesPanel::needRedraw);
    // Must stay after addScrollingBody(), which places the column and the generation panel under
    // this panel. A control outside the tree or without its name would stay unconnected, and that
    // shows up at run time, not when compiling.
    QMetaObject::connectSlotsByName(this);
}

// Gives null when nothing is bound, which is how the slots detect that there is nothing to edit.
// The cast is repeated on each call, so the result follows boundItem and no second pointer has to
// be kept in step.
MixedSurfaceData* MixedSurfacePropertiesPanel::mixed() const
{
    return boundItem ? dynamic_cast<MixedSurfaceData*>(boundItem->surface) : nullptr;
}

// Binds the panel to an item and reloads every control from it. An item that is null, or whose
// surface is not a mixed one, unbinds the panel: icons are cleared, the generation panel receives
// null, and the function returns without emitting signals. The slots also call it with the current
// item to refresh after an input changes.
void MixedSurfacePropertiesPanel::setItem(QStandardItem* standardItem)
{
    auto* item = dynamic_cast<SurfaceModelItem*>(standardItem);
    // Kept before boundItem is overwritten, because scrollToTopFor() is given the item shown until
    // now.
    SurfaceModelItem* previous = boundItem;
    boundItem = item && dynamic_cast<MixedSurfaceData*>(item->surface) ? item : nullptr;
    scrollToTopFor(previous);
    // Cleared ahead of the early return, so an unbound panel does not keep the pictures of the
    // previous surface.
    for (QPushButton* b : { SurfaceWhiteButton, SurfaceBlackButton, MaskImageButton })
        b->setIcon(QIcon());
    // New inputs (a first layer, another texture) fit the patch windows before the method's
    // panel shows them, as the project reader fits a surface it reads.
    if (boundItem && boundItem->surface)
        boundItem->surface->fitPatchWindowsToInputs();
    // Runs before the null check so that the generation panel is unbound along with this one.
    generation->setItem(boundItem);
    MixedSurfaceData* m = mixed();
    if (!m)
        return;
    {
        const QSignalBlocker blocker(Name);
        Name->setText(m->name);
    }
    // The data holds textures and surfaces, but the buttons need model items, so the matching rows
    // are searched for. If the model is of another type or no row matches, the item stays null and
    // showOnButton() gets null.
    auto* model = dynamic_cast<ProjectModel*>(boundItem->model);
    QStandardItem* maskItem = nullptr;
    QStandardItem* whiteItem = nullptr;
    QStandardItem* blackItem = nullptr;
    if (model) {
        QStandardItem* textures = model->root(ProjectModel::TexturesRow);
        for (int i = 0; textures && i < textures->rowCount(); ++i)
            if (auto* t = dynamic_cast<TextureModelItem*>(textures->child(i));
                t && m->maskTexture && t->texture == m->maskTexture)
                maskItem = t;
        QStandardItem* surfaces = model->root(ProjectModel::SurfacesRow);
        for (int i = 0; surfaces && i < surfaces->rowCount(); ++i)
            if (auto* s = dynamic_cast<SurfaceModelItem*>(surfaces->child(i))) {
                // Two separate tests, not an else branch: one surface may serve as both inputs,
                // and then both buttons show the same row. The null test keeps an unset input from
                // matching a row without a surface.
                if (m->whiteSurface && s->surface == m->whiteSurface)
                    whiteItem = s;
                if (m->blackSurface && s->surface == m->blackSurface)
                    blackItem = s;
            }
    }
    showOnButton(MaskImageButton, maskItem, kMaskText, false);
    showOnButton(SurfaceWhiteButton, whiteItem, kSurfaceText, false);
    showOnButton(SurfaceBlackButton, blackItem, kSurfaceText, false);
    {
        // Without the blockers, loading would run the slots halfway through:
        // on_MaskChannel_currentIndexChanged() would merge layers and ask for a redraw before the
        // other controls are loaded. Blocking ends at the closing brace.
        const QSignalBlocker b0(MaskChannel), b1(SynthesizeMask), b2(SynthesizeWhiteSurface),
            b3(SynthesizeBlackSurface), b4(TileMask), b5(TileWhiteSurface), b6(TileBlackSurface),
            b7(FreezeWhiteSurface), b8(FreezeBlackSurface), b9(freezeMask), b10(MaskFilterMode);
        // The clamp protects just the display. A stored 7 shows as entry 3, A, and the data keeps
        // 7 because the slot is blocked.
        MaskChannel->setCurrentIndex(std::clamp(m->MaskChannel, 0, 3));
        SynthesizeMask->setChecked(m->SythesizeMask);
        SynthesizeWhiteSurface->setChecked(m->SythesizeWhiteSurface);
        SynthesizeBlackSurface->setChecked(m->SythesizeBlackSurface);
        TileMask->setChecked(m->TileMask);
        TileWhiteSurface->setChecked(m->TileWhiteSurface);
        TileBlackSurface->setChecked(m->TileBlackSurface);
        FreezeWhiteSurface->setChecked(m->FreezeWhiteSurface);
        FreezeBlackSurface->setChecked(m->FreezeBlackSurface);
        freezeMask->setChecked(m->FreezeMask);
        MaskFilterMode->setCurrentIndex(std::clamp(m->MaskFilterMode, 0, 1));
    }
    // The toggled slots normally do this, but they were blocked above, so the enabled states are
    // set by hand. Tiling and mask filtering can be edited just for inputs that are not
    // synthesized. Keep these lines in step with the three Synthesize slots.
    MaskFilterMode->setEnabled(!m->SythesizeMask);
    MaskFilterModeLabel->setEnabled(!m->SythesizeMask);
    TileMask->setEnabled(!m->SythesizeMask);
    TileWhiteSurface->setEnabled(!m->SythesizeWhiteSurface);
    TileBlackSurface->setEnabled(!m->SythesizeBlackSurface);
    // The merge comes before the generation panel is bound again and before the signals, so that
    // their receivers see layers made from the current inputs.
    m->mergeLayers();
    generation->setItem(boundItem); // the merged layers decide what can be generated
    emit onLayersChanged();
    emit onNeedRedraw(boundItem);
}

// Qt sends editingFinished on Enter or loss of focus, not on each keystroke, and setText() in
// setItem() does not trigger it.
void MixedSurfacePropertiesPanel::on_Name_editingFinished()
{
    commitName(Name);
}

void MixedSurfacePropertiesPanel::on_MaskImageButton_clicked()
{
    if (!mixed())
        return;
    // Over the window (not the panel, which a reply may rebuild): a chooser without a
    // parent would miss the window's style sheet and come up light in the dark program.
    TextureSelectDialog dialog(boundItem->model, window());
    if (dialog.exec() != QDialog::Accepted || !dialog.selectedItem())
        return;
    mixed()->maskTexture = dialog.selectedItem()->texture;
    // Rebinding the same item refreshes the button, fits the patch windows, merges the layers and
    // emits the signals.
    setItem(boundItem);
}

// A different channel changes the blend, so the layers are merged again before the redraw is
// requested. A full setItem() is not needed, since no other control depends on the channel.
void MixedSurfacePropertiesPanel::on_MaskChannel_currentIndexChanged(int index)
{
    if (!mixed())
        return;
    mixed()->MaskChannel = index;
    mixed()->mergeLayers();
    emit onNeedRedraw(boundItem);
}

// Shared by both surface buttons; white selects whiteSurface, otherwise blackSurface is set.
// Cancelling, or choosing an entry that is not a surface, leaves the data unchanged.
void MixedSurfacePropertiesPanel::chooseSurface(bool white)
{
    if (!mixed())
        return;
    // Over the window (not the panel, which a reply may rebuild): a chooser without a
    // parent would miss the window's style sheet and come up light in the dark program.
    SurfaceSelectDialog dialog(boundItem->model, window());
    if (dialog.exec() != QDialog::Accepted || !dialog.selectedItem())
        return;
    // The dialog's entry refers back to an item through sourceItem, and that is the one to compare
    // with boundItem and to take the surface from.
    auto* chosen = dynamic_cast<SurfaceModelItem*>(dialog.selectedItem()->sourceItem);
    if (!chosen)
        return;
    // A surface cannot be its own input, so the choice is refused with a message before anything
    // is written.
    if (chosen == boundItem) {
        MessageHandler::post(QStringLiteral("Cannot use self surface for mixed surface."), MessageLevel::Error);
        return;
    }
    (white ? mixed()->whiteSurface : mixed()->blackSurface) = chosen->surface;
    setItem(boundItem);
}

void MixedSurfacePropertiesPanel::on_SurfaceWhiteButton_clicked()
{
    chooseSurface(true);
}

void MixedSurfacePropertiesPanel::on_SurfaceBlackButton_clicked()
{
    chooseSurface(false);
}

// Stores the flag and greys out tiling and filtering while the mask is synthesized. Unlike the
// channel slot, it neither merges layers nor requests a redraw.
void MixedSurfacePropertiesPanel::on_SynthesizeMask_toggled(bool c)
{
    if (mixed())
        mixed()->SythesizeMask = c;
    MaskFilterMode->setEnabled(!c);
    MaskFilterModeLabel->setEnabled(!c);
    TileMask->setEnabled(!c);
}

void MixedSurfacePropertiesPanel::on_SynthesizeWhiteSurface_toggled(bool c)
{
    if (mixed())
        mixed()->SythesizeWhiteSurface = c;
    TileWhiteSurface->setEnabled(!c);
}

void MixedSurfacePropertiesPanel::on_SynthesizeBlackSurface_toggled(bool c)
{
    if (mixed())
        mixed()->SythesizeBlackSurface = c;
    TileBlackSurface->setEnabled(!c);
}

void MixedSurfacePropertiesPanel::on_TileMask_toggled(bool c)
{
    if (mixed())
        mixed()->TileMask = c;
}

void MixedSurfacePropertiesPanel::on_TileWhiteSurface_toggled(bool c)
{
    if (mixed())
        mixed()->TileWhiteSurface = c;
}

void MixedSurfacePropertiesPanel::on_TileBlackSurface_toggled(bool c)
{
    if (mixed())
        mixed()->TileBlackSurface = c;
}

void MixedSurfacePropertiesPanel::on_FreezeWhiteSurface_toggled(bool c)
{
    if (mixed())
        mixed()->FreezeWhiteSurface = c;
}

void MixedSurfacePropertiesPanel::on_FreezeBlackSurface_toggled(bool c)
{
    if (mixed())
        mixed()->FreezeBlackSurface = c;
}

void MixedSurfacePropertiesPanel::on_freezeMask_toggled(bool c)
{
    if (mixed())
        mixed()->FreezeMask = c;
}

// The index is stored as it is, 0 for Nearest and 1 for Linear, without a merge or redraw.
void MixedSurfacePropertiesPanel::on_MaskFilterMode_currentIndexChanged(int index)
{
    if (mixed())
        mixed()->MaskFilterMode = index;
}
