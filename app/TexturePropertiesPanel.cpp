// The Properties page of a texture.
#include "TexturePropertiesPanel.h"

#include "MainWindow.h"
#include "Project.h"
#include "TextureData.h"
#include "TextureModelItem.h"
#include "ui_TexturePropertiesPanel.h"

#include <QFileInfo>
#include <QSignalBlocker>

using ProjectData::TextureData;

// Shows a texture's record and image in the form, and converts the image in place when the user
// toggles a normal map control. setItem fills the form with signals blocked, so that showing a
// texture does not convert it; user actions arrive through the on_ slots, which setupUi connects
// by name. The flag boxes are the input of a conversion, and each conversion ends in imageChanged,
// which passes the result on to the library item and the main window.
TexturePropertiesPanel::TexturePropertiesPanel(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::TexturePropertiesPanel)
{
    ui->setupUi(this);
}

TexturePropertiesPanel::~TexturePropertiesPanel()
{
    delete ui;
}

QStandardItem* TexturePropertiesPanel::item() const
{
    return textureItem;
}

void TexturePropertiesPanel::setItem(QStandardItem* item)
{
    // Null or an item of another kind unbinds. The widgets then keep their last contents, and the
    // slots return early because textureItem is null.
    textureItem = dynamic_cast<TextureModelItem*>(item);
    if (!textureItem || !textureItem->texture)
        return;
    const TextureData* texture = textureItem->texture;
    const Image* image = texture->image;
    {
        const QSignalBlocker blocker(ui->Name);
        ui->Name->setText(texture->name);
    }
    ui->TextureFilePath->setText(texture->path);
    if (!image) {
        // The record is still the one selected: its own name and path, and why there is no size.
        const QString why
            = QFileInfo::exists(texture->path) ? QStringLiteral("file unreadable") : QStringLiteral("file missing");
        ui->InputWidth->setText(why);
        ui->InputHeight->setText(why);
        ui->InputChannels->setText(QString());
        const QSignalBlocker blocker(ui->useAsNormalMap);
        // Without an image the flags come from the settings kept in the record. They are shown but
        // disabled, since there are no samples to convert.
        ui->useAsNormalMap->setChecked(texture->settingsWithoutImage.isNormalMap);
        ui->useAsNormalMap->setEnabled(false);
        ui->NormalMapElements->setEnabled(false);
        const TextureData::NormalSettings& n = texture->settingsWithoutImage;
        setFlagBoxes(n.invertX, n.invertY, n.xyUnsigned, n.zUnsigned);
        return;
    }
    ui->InputWidth->setText(QString::number(image->width) + QStringLiteral(" px"));
    ui->InputHeight->setText(QString::number(image->height) + QStringLiteral(" px"));
    ui->InputChannels->setText(QString::number(image->channelCount()));

    // Stays in force to the end of the method: setChecked below would otherwise run
    // on_useAsNormalMap_toggled and convert the image being shown.
    const QSignalBlocker blocker(ui->useAsNormalMap);
    ui->useAsNormalMap->setEnabled(false);
    // The image's format decides the box, not a separate flag: Normal shows it checked with the
    // image's own four flags, while RGB and RGBA show it clear but available.
    switch (image->format) {
    case PixelFormat::Normal:
        ui->useAsNormalMap->setEnabled(true);
        ui->useAsNormalMap->setChecked(true);
        ui->NormalMapElements->setEnabled(true);
        setFlagBoxes(image->invertX, image->invertY, image->xyUnsigned, image->zUnsigned);
        break;
    case PixelFormat::RGB:
    case PixelFormat::RGBA:
        ui->useAsNormalMap->setEnabled(true);
        ui->useAsNormalMap->setChecked(false);
        setFlagBoxes(false, false, false, false);
        ui->NormalMapElements->setEnabled(false);
        break;
    default:
        // A grey image has no vector to hold.
        ui->useAsNormalMap->setChecked(false);
        ui->NormalMapElements->setEnabled(false);
        break;
    }
}

void TexturePropertiesPanel::setFlagBoxes(bool invertX, bool invertY, bool xyUnsigned, bool zUnsigned)
{
    // All four boxes are blocked together. Otherwise each changed box would call reapplyFlags, up
    // to four conversions, the early ones with a mix of old and new flags.
    const QSignalBlocker b0(ui->normalmap_flipX), b1(ui->normalmap_flipY), b2(ui->normal_mappedXY),
        b3(ui->normal_mappedZ);
    ui->normalmap_flipX->setChecked(invertX);
    ui->normalmap_flipY->setChecked(invertY);
    ui->normal_mappedXY->setChecked(xyUnsigned);
    ui->normal_mappedZ->setChecked(zUnsigned);
}

void TexturePropertiesPanel::on_Name_editingFinished()
{
    if (!textureItem || !textureItem->texture)
        return;
    const QString text = ui->Name->text();
    if (text == textureItem->text())
        return;
    ProjectData::Project* project = MainWindow::instance()->project();
    const QString name = ProjectData::Project::uniqueName(text, project->textures);
    textureItem->texture->name = name;
    textureItem->setText(name);
    const QSignalBlocker blocker(ui->Name);
    // Shows the name actually given, which can differ from the typed one when another texture
    // already has it.
    ui->Name->setText(textureItem->text());
}

void TexturePropertiesPanel::on_useAsNormalMap_toggled(bool checked)
{
    if (!textureItem || !textureItem->texture || !textureItem->texture->image)
        return;
    Image* image = textureItem->texture->image;
    if (checked) {
        ui->NormalMapElements->setEnabled(true);
        // Integer files store the vector mapped to 0..1; float files usually hold it signed.
        const bool mapped = image->sampleDepth != SampleDepth::Float32;
        // The boxes are set first because the conversion below reads them. An 8-bit image starts
        // with both mapped boxes checked, a Float32 image with both clear; the flips start clear
        // either way.
        setFlagBoxes(false, false, mapped, mapped);
        image->toNormalMap(ui->normalmap_flipX->isChecked(), ui->normalmap_flipY->isChecked(),
            ui->normal_mappedXY->isChecked(), ui->normal_mappedZ->isChecked());
    } else {
        image->fromNormalMap();
        // Read after the conversion, so that the boxes show the flags the image is left with.
        setFlagBoxes(image->invertX, image->invertY, image->xyUnsigned, image->zUnsigned);
        ui->NormalMapElements->setEnabled(false);
    }
    imageChanged();
}

void TexturePropertiesPanel::reapplyFlags()
{
    if (!textureItem || !textureItem->texture || !textureItem->texture->image)
        return;
    Image* image = textureItem->texture->image;
    // The boxes already show the new state here, but fromNormalMap takes no flags from them. If
    // flip X was on and flip Y is now checked, the image first returns to its colours and is then
    // converted with both flips, so flags do not pile up on earlier results.
    image->fromNormalMap();
    image->toNormalMap(ui->normalmap_flipX->isChecked(), ui->normalmap_flipY->isChecked(),
        ui->normal_mappedXY->isChecked(), ui->normal_mappedZ->isChecked());
    imageChanged();
}

// Callers have checked that an item, its texture and its image exist; they are dereferenced here
// without a test.
void TexturePropertiesPanel::imageChanged()
{
    // The channel count changes when an RGBA image becomes a normal map.
    ui->InputChannels->setText(QString::number(textureItem->texture->image->channelCount()));
    textureItem->refresh();
    MainWindow::instance()->onNeedRedraw();
}

// The new state is not needed as an argument, because reapplyFlags reads all four boxes again. The
// same holds for the three slots below.
void TexturePropertiesPanel::on_normalmap_flipX_toggled(bool)
{
    reapplyFlags();
}

void TexturePropertiesPanel::on_normalmap_flipY_toggled(bool)
{
    reapplyFlags();
}

void TexturePropertiesPanel::on_normal_mappedXY_toggled(bool)
{
    reapplyFlags();
}

void TexturePropertiesPanel::on_normal_mappedZ_toggled(bool)
{
    reapplyFlags();
}

void TexturePropertiesPanel::on_fixNormalMapSlope_clicked()
{
    if (textureItem && textureItem->texture && textureItem->texture->image)
        textureItem->texture->image->fixNormalSlope();
}
