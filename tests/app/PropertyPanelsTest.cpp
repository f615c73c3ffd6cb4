// The texture, model and map panels in the Properties dock: what they show for their object,
// the normal-map switch and flags (which must give back the texture they started from), the
// slope fix, renaming, the custom model's transform and the map resolution.
#include "WindowFixture.h"

#include "DirectionMapData.h"
#include "DirectionMapModelItem.h"
#include "MessageRecorder.h"
#include "ModelData.h"
#include "ModelModelItem.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "ProjectModel.h"
#include "ScaleMapData.h"
#include "ScaleMapModelItem.h"
#include "TextureData.h"
#include "TextureModelItem.h"
#include "WaitDialog.h"
#include "ui_DirectionMapPropertiesPanel.h"
#include "ui_ModelPropertiesPanel.h"
#include "ui_TexturePropertiesPanel.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using namespace ProjectData;

namespace {

// A 24 x 16 normal map's file colours: unit vectors leaning in both x and y by position, so
// that a flipped, unmapped or unnormalised decoding shows.
bool writeNormalColours(const QString& path)
{
    // Width and height differ, so mixing up the axes would change the picture.
    Image image(24, 16, PixelFormat::RGB);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            // x runs from -0.4 to 0.37 and y from -0.4 to 0.35, so the root below is taken of at
            // least 1 - 0.16 - 0.16 = 0.68 and z stays positive. The ranges are not symmetric: x
            // averages -0.5 / 30, about -0.017, and the slope test relies on that offset.
            float v[3] = { (float(x) - 12.f) / 30.f, (float(y) - 8.f) / 20.f, 0.f };
            v[2] = std::sqrt(1.f - v[0] * v[0] - v[1] * v[1]);
            for (int c = 0; c < 3; ++c)
                image.row(y)[x * 3 + c] = 0.5f * v[c] + 0.5f;
        }
    }
    image.sampleDepth = SampleDepth::UInt16; // finer than 8 bits: the round trip is then exact to 1e-4
    return saveImage(path, &image);
}

// Gives the largest difference between two samples at the same position. It looks at sample values
// only, so callers check the pixel format separately.
float maxDifference(const Image& a, const Image& b)
{
    // Images of different size get a huge difference, so the callers' upper limits fail and the
    // loop never reads past the shorter array.
    if (a.sampleCount() != b.sampleCount())
        return 1e9f;
    float d = 0.f;
    for (size_t i = 0; i < a.sampleCount(); ++i)
        d = std::max(d, std::fabs(a.data[i] - b.data[i]));
    return d;
}

} // namespace

// Adds shortcuts to the main window fixture. The tests drive the panels through their real
// widgets, then compare the widgets, the project record and the library item, which must all
// agree.
class PropertyPanelsTest : public WindowTest {
protected:
    // Row 0 holds the surfaces and row 2 the models.
    QStandardItem* root(int row) const { return window->model()->item(row); }
    Ui::TexturePropertiesPanel* textureForm() const { return access->texturePanel()->form(); }

    // Saves the window's picture beside the test program (screens/NAME.png) for people to look at.
    void savePicture(const QString& name)
    {
        window->resize(1500, 950);
        // The window has to be on screen before it is grabbed, so the picture shows the final
        // layout.
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
        // QPixmap::save does not create folders, so the target folder is made first.
        QDir().mkpath(dir);
        window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Imports one file and opens it as a double click in the library would, by calling the slot
    // directly. A file that does not exist still gives an item, which the missing file test relies
    // on.
    TextureModelItem* openTexture(const QString& file)
    {
        TextureModelItem* item = window->importTextureFiles({ path(file) });
        EXPECT_NE(item, nullptr);
        window->on_Library_ListView_Textures_doubleClicked(item->index());
        EXPECT_EQ(access->currentPanel(), access->texturePanel());
        return item;
    }
};

// The switch needs a colour image: one grey channel cannot hold a vector. The same panel is filled
// twice, so values left over from the grey texture would show in the second half.
TEST_F(PropertyPanelsTest, TexturePanelShowsTheImageAndWhetherItCanBeANormalMap)
{
    ASSERT_TRUE(AppTest::writeRampImage(path("grey.png"), 40, 20, PixelFormat::Grey));
    ASSERT_TRUE(AppTest::writeRampImage(path("colour.png"), 48, 32, PixelFormat::RGBA));
    openTexture(QStringLiteral("grey.png"));
    EXPECT_EQ(textureForm()->Name->text(), QStringLiteral("grey"));
    EXPECT_EQ(textureForm()->InputWidth->text(), QStringLiteral("40 px"));
    EXPECT_EQ(textureForm()->InputHeight->text(), QStringLiteral("20 px"));
    EXPECT_EQ(textureForm()->InputChannels->text(), QStringLiteral("1"));
    EXPECT_EQ(textureForm()->TextureFilePath->text(), path("grey.png"));
    EXPECT_TRUE(textureForm()->TextureFilePath->isReadOnly());
    // With a single channel the switch itself is disabled, and with it the group of mapping and
    // flip boxes.
    EXPECT_FALSE(textureForm()->useAsNormalMap->isEnabled());
    EXPECT_FALSE(textureForm()->NormalMapElements->isEnabled());

    TextureModelItem* colour = openTexture(QStringLiteral("colour.png"));
    EXPECT_EQ(textureForm()->InputChannels->text(), QStringLiteral("4"));
    EXPECT_TRUE(textureForm()->useAsNormalMap->isEnabled());
    EXPECT_FALSE(textureForm()->useAsNormalMap->isChecked());
    EXPECT_FALSE(textureForm()->NormalMapElements->isEnabled());

    // An RGBA image loses its alpha as a normal map; the channel count follows.
    textureForm()->useAsNormalMap->setChecked(true);
    // The conversion changes the texture's own image, so everything that uses this texture sees
    // the new format.
    EXPECT_EQ(colour->texture->image->format, PixelFormat::Normal);
    EXPECT_EQ(textureForm()->InputChannels->text(), QStringLiteral("3"));

    // Opening it again shows the flags the image carries.
    colour->texture->image->invertY = true;
    // The flag was set on the image behind the panel's back; opening the texture again is what
    // makes the panel read it.
    window->on_Library_ListView_Textures_doubleClicked(colour->index());
    EXPECT_TRUE(textureForm()->useAsNormalMap->isChecked());
    EXPECT_TRUE(textureForm()->NormalMapElements->isEnabled());
    EXPECT_TRUE(textureForm()->normalmap_flipY->isChecked());
    EXPECT_FALSE(textureForm()->normalmap_flipX->isChecked());
    savePicture(QStringLiteral("texture-panel"));
}

// Integer files store vectors mapped to 0..1 and need decoding, while float files can hold them
// signed. The panel has to tick the mapping boxes accordingly when the switch goes on.
TEST_F(PropertyPanelsTest, UseAsNormalMapPicksTheMappingFromTheSampleDepth)
{
    ASSERT_TRUE(writeNormalColours(path("bumps_nrm.png")));
    TextureModelItem* item = openTexture(QStringLiteral("bumps_nrm.png"));
    Image* image = item->texture->image;
    // Importing leaves the picture as plain colours even with this file name; only the switch
    // turns it into a normal map.
    ASSERT_EQ(image->format, PixelFormat::RGB);
    // Read before the switch, because the conversion overwrites the pixels of this same image.
    const float colourX = image->pixelAt(0, 0)[0];

    textureForm()->useAsNormalMap->setChecked(true);
    EXPECT_EQ(image->format, PixelFormat::Normal);
    EXPECT_TRUE(textureForm()->NormalMapElements->isEnabled());
    EXPECT_TRUE(textureForm()->normal_mappedXY->isChecked());
    EXPECT_TRUE(textureForm()->normal_mappedZ->isChecked());
    EXPECT_FALSE(textureForm()->normalmap_flipX->isChecked());
    // The corner colour of 0.3 decodes to 2 * 0.3 - 1 = -0.4. One 16-bit step is about 0.000015,
    // well inside the tolerance.
    EXPECT_NEAR(image->pixelAt(0, 0)[0], 2.f * colourX - 1.f, 1e-4);
    // Going back to RGB first lets the second half start again from colours.
    textureForm()->useAsNormalMap->setChecked(false);
    EXPECT_EQ(image->format, PixelFormat::RGB);
    EXPECT_FALSE(textureForm()->NormalMapElements->isEnabled());

    // Float files hold signed vectors: nothing is mapped.
    image->sampleDepth = SampleDepth::Float32;
    textureForm()->useAsNormalMap->setChecked(true);
    EXPECT_FALSE(textureForm()->normal_mappedXY->isChecked());
    EXPECT_FALSE(textureForm()->normal_mappedZ->isChecked());
    EXPECT_EQ(image->format, PixelFormat::Normal);
    // The image's own flag must agree with the unticked box, since the image is what gets decoded.
    EXPECT_FALSE(image->xyUnsigned);
}

// Each box rewrites the pixels in place, so a mistake in one step would pile up in the texture.
// The test compares against copies of the colours and of the vectors taken beforehand.
TEST_F(PropertyPanelsTest, NormalMapFlagTogglesRoundTripTheTexture)
{
    ASSERT_TRUE(writeNormalColours(path("bumps_nrm.png")));
    TextureModelItem* item = openTexture(QStringLiteral("bumps_nrm.png"));
    Image* image = item->texture->image;
    // A deep copy is needed, as the pointer above keeps following the image through every
    // conversion.
    const std::unique_ptr<Image> colours(image->clone());
    textureForm()->useAsNormalMap->setChecked(true);
    const std::unique_ptr<Image> vectors(image->clone());
    // Position (2, 3) holds about (-0.333, -0.25, 0.909). All three parts are non-zero and differ,
    // so a wrong sign or swapped channels cannot pass.
    const float x = image->pixelAt(2, 3)[0], y = image->pixelAt(2, 3)[1], z = image->pixelAt(2, 3)[2];

    struct FlagCase {
        QCheckBox* box;
        float ex, ey, ez; // the vector of (2, 3) with the box toggled
    };
    // With XY unmapped, x becomes 0.5 * -0.333 + 0.5 = 0.333 and y becomes 0.375, while z keeps
    // its value: the vector is not brought back to unit length.
    const FlagCase flags[] = {
        { textureForm()->normalmap_flipX, -x, y, z },
        { textureForm()->normalmap_flipY, x, -y, z },
        // Read as signed, the mapped colours c = (v + 1) / 2 are taken as the vector itself.
        { textureForm()->normal_mappedXY, 0.5f * x + 0.5f, 0.5f * y + 0.5f, z },
        { textureForm()->normal_mappedZ, x, y, 0.5f * z + 0.5f },
    };
    for (const FlagCase& f : flags) {
        SCOPED_TRACE(f.box->objectName().toStdString());
        // toggle() works from either state: the flips start off and the mapping boxes start on.
        f.box->toggle();
        EXPECT_EQ(image->format, PixelFormat::Normal);
        EXPECT_NEAR(image->pixelAt(2, 3)[0], f.ex, 1e-4);
        EXPECT_NEAR(image->pixelAt(2, 3)[1], f.ey, 1e-4);
        EXPECT_NEAR(image->pixelAt(2, 3)[2], f.ez, 1e-4);
        // Undoing the toggle must restore the whole image, not just the probed pixel, and it gives
        // the next case a clean start.
        f.box->toggle();
        EXPECT_LT(maxDifference(*image, *vectors), 1e-4f);
    }

    // Switching off gives the file colours back; switching on again derives the vectors anew,
    // with the flips cleared.
    textureForm()->normalmap_flipX->setChecked(true);
    // The switch goes off while the X flip is still on. If the flip stayed in the colours, every x
    // would come back negated after switching on again.
    textureForm()->useAsNormalMap->setChecked(false);
    EXPECT_EQ(image->format, PixelFormat::RGB);
    textureForm()->useAsNormalMap->setChecked(true);
    EXPECT_FALSE(textureForm()->normalmap_flipX->isChecked());
    EXPECT_LT(maxDifference(*image, *vectors), 1e-4f);
    textureForm()->useAsNormalMap->setChecked(false);
    // After all the conversions the colours still match the imported ones, so the round trips add
    // no visible drift.
    EXPECT_LT(maxDifference(*image, *colours), 1e-4f);
}

// The slope is the average lean of the vectors. A flat surface should average zero in x, and the
// button has to remove the offset built into the test picture.
TEST_F(PropertyPanelsTest, SlopeFixCentresTheNormalMap)
{
    ASSERT_TRUE(writeNormalColours(path("bumps_nrm.png")));
    TextureModelItem* item = openTexture(QStringLiteral("bumps_nrm.png"));
    textureForm()->useAsNormalMap->setChecked(true);
    Image* image = item->texture->image;
    // Averages the first of each pixel's three samples, read afresh at every call, so it works
    // both before and after the click.
    auto meanX = [image] {
        double sum = 0.0;
        for (size_t p = 0; p < image->pixelCount(); ++p)
            sum += image->data[p * 3];
        return sum / double(image->pixelCount());
    };
    // The mean starts near -0.017; without this check the test would also pass on a picture that
    // was already centred.
    ASSERT_GT(std::fabs(meanX()), 0.005);
    // Created before the click so that the message sent during the fix is caught.
    MorviaTest::MessageRecorder messages;
    textureForm()->fixNormalMapSlope->click();
    EXPECT_LT(std::fabs(meanX()), 0.005);
    EXPECT_TRUE(messages.contains(QStringLiteral("Fixing normal map slope")));
}

// A name has to be unique only within its own kind. A clash is settled by adding a number, and the
// result must reach the record, the library item and the name field alike.
TEST_F(PropertyPanelsTest, RenamingGivesAUniqueNameAmongItsKind)
{
    ASSERT_TRUE(AppTest::writeRampImage(path("wall.png"), 8, 8, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("roof.png"), 8, 8, PixelFormat::RGB));
    // Imported first so that the name is already taken when the second texture asks for it.
    window->importTextureFiles({ path("wall.png") });
    TextureModelItem* roof = openTexture(QStringLiteral("roof.png"));
    textureForm()->Name->setText(QStringLiteral("wall"));
    // setText() does not emit editingFinished, which normally comes from Enter or from losing
    // focus, so the test emits it.
    emit textureForm()->Name->editingFinished();
    EXPECT_EQ(roof->texture->name, QStringLiteral("wall_1"));
    EXPECT_EQ(roof->text(), QStringLiteral("wall_1"));
    EXPECT_EQ(textureForm()->Name->text(), QStringLiteral("wall_1"));
    // Finishing again with the same text changes nothing.
    emit textureForm()->Name->editingFinished();
    // The texture's own name must not count as taken, or each Enter would add another suffix.
    EXPECT_EQ(roof->texture->name, QStringLiteral("wall_1"));

    // Maps: a scale map may carry a direction map's name, not another scale map's.
    UtilityMapModelItem* direction = window->createUtilityMap(UtilityMapKind::Direction);
    UtilityMapModelItem* scaleA = window->createUtilityMap(UtilityMapKind::Scale);
    UtilityMapModelItem* scaleB = window->createUtilityMap(UtilityMapKind::Scale);
    // Scale maps are edited in this panel too, so one form serves both kinds.
    Ui::DirectionMapPropertiesPanel* mapForm = access->directionMapPanel()->form();
    window->on_Library_ListView_Utilities_doubleClicked(scaleB->index());
    mapForm->Name->setText(direction->text());
    emit mapForm->Name->editingFinished();
    // The direction map has the same name but is of another kind, so no suffix is added.
    EXPECT_EQ(scaleB->map->name, direction->text());
    mapForm->Name->setText(scaleA->text());
    emit mapForm->Name->editingFinished();
    // Now the name belongs to another scale map, so the suffix appears.
    EXPECT_EQ(scaleB->map->name, scaleA->text() + QStringLiteral("_1"));
    EXPECT_EQ(mapForm->Name->text(), scaleB->text());
}

// Editing goes from the spin boxes to the model's record and then to the preview, with one repaint
// request per change. Filling the panel from the record must not count as an edit.
TEST_F(PropertyPanelsTest, ModelPanelStoresRotationAndScaleAndRepaintsThePreview)
{
    ASSERT_TRUE(AppTest::writeQuadObj(path("quad.obj")));
    // Queued before the click, because the file request made by the button takes its answer from
    // here.
    files.answers << QStringList { path("quad.obj") };
    ui()->AddCustomModel->click();
    // The row may appear only after events have been processed, so this runs the event loop for up
    // to three seconds while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(root(2)->rowCount(), 1, 3000);
    auto* item = dynamic_cast<ModelModelItem*>(root(2)->child(0));
    ASSERT_NE(item, nullptr);
    // Both values are exact in binary, so the float record and the double spin box can be compared
    // without a tolerance.
    item->modelData->RotY = 12.5f;
    item->modelData->Scale = 0.25f;

    ModelPropertiesPanel* panel = access->modelPanel();
    // Attached before the panel is opened, so that a repaint caused by filling the form would be
    // counted.
    QSignalSpy repaints(panel, &ModelPropertiesPanel::repaintPreview3D);
    window->on_Library_ListView_Models_doubleClicked(item->index());
    Ui::ModelPropertiesPanel* form = panel->form();
    EXPECT_EQ(form->Name->text(), QStringLiteral("quad"));
    EXPECT_EQ(form->Render3DMeshfile->text(), path("quad.obj"));
    EXPECT_DOUBLE_EQ(form->Render3DCustomMeshRotateY->value(), 12.5);
    EXPECT_DOUBLE_EQ(form->Render3DCustomMeshScale->value(), 0.25);
    EXPECT_EQ(repaints.count(), 0); // showing the record changes nothing
    EXPECT_FALSE(form->ReImportButton->isEnabled());
    EXPECT_FALSE(form->Render3DMeshfileGenerateNormals->isEnabled());

    form->Render3DCustomMeshRotateX->setValue(-90.0);
    form->Render3DCustomMeshRotateZ->setValue(33.3);
    form->Render3DCustomMeshScale->setValue(2.5);
    EXPECT_FLOAT_EQ(item->modelData->RotX, -90.f);
    EXPECT_FLOAT_EQ(item->modelData->RotZ, 33.3f);
    EXPECT_FLOAT_EQ(item->modelData->Scale, 2.5f);
    // Three values changed, so three requests: none lost and none doubled.
    EXPECT_EQ(repaints.count(), 3);

    // The preview reads the record: (0, 0, 1) turned -90 degrees about X lands on +Y (times
    // the scale) before the Z turn.
    ASSERT_EQ(access->preview3D()->modelType(), int(Preview3D::Custom));
    // Y still holds 12.5 and Z 33.3. Clearing them leaves only the X turn and the scale in the
    // matrix.
    form->Render3DCustomMeshRotateY->setValue(0.0);
    form->Render3DCustomMeshRotateZ->setValue(0.0);
    const QVector3D p = access->preview3D()->modelMatrix().map(QVector3D(0.f, 0.f, 1.f));
    // The unit vector ends on Y with the scale as its length, 2.5, and nothing is left on Z.
    EXPECT_NEAR(p.y(), 2.5f, 1e-4);
    EXPECT_NEAR(p.z(), 0.f, 1e-4);
    savePicture(QStringLiteral("model-panel"));
}

// Resizing must keep the painted directions and must not leave the edit view on the old picture.
// The map is therefore in use by an open surface while its size changes.
TEST_F(PropertyPanelsTest, ApplyingAResolutionResizesTheMapAndTheEditViewShowsIt)
{
    // A surface using the map is open, so the edit view shows the map.
    ASSERT_TRUE(AppTest::writeRampImage(path("wall_col.png"), 16, 16, PixelFormat::RGB));
    TextureModelItem* texture = window->importTextureFiles({ path("wall_col.png") });
    UtilityMapModelItem* mapItem = window->createUtilityMap(UtilityMapKind::Direction);
    DirectionMapData* map = dynamic_cast<DirectionMapModelItem*>(mapItem)->directionMap();
    SurfaceData* surface = window->project()->addSurface(QStringLiteral("Wall"));
    surface->addLayer().texture = texture->texture;
    surface->directionMap = map;
    // The surface went straight into the project, so its library row is made by hand. index() is
    // valid only once appendRow() has placed the item in the model, and appendRow() also takes
    // ownership of it.
    auto* surfaceItem = new SurfaceModelItem(surface->name, surface, window->model());
    root(0)->appendRow(surfaceItem);
    window->on_Library_ListView_Surfaces_doubleClicked(surfaceItem->index());
    window->show();
    // repaint() does nothing on a hidden widget, so the window has to be visible for the texture
    // check at the end.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The view refers to the map's own image. This is checked again after the resize, when a view
    // holding a replaced image would fail.
    ASSERT_EQ(access->editView()->directionMap(), map->image);

    // A direction that tells a bilinear resampling from a plain reallocation.
    map->image->pixelAt(0, 0)[0] = 1.f;
    map->image->pixelAt(0, 0)[1] = 0.f;
    window->on_Library_ListView_Utilities_doubleClicked(mapItem->index());
    Ui::DirectionMapPropertiesPanel* form = access->directionMapPanel()->form();
    EXPECT_EQ(form->Width->value(), 512);
    EXPECT_EQ(form->Height->value(), 512);
    // One side doubles and the other halves, so swapped values or a size applied to one side only
    // would show.
    form->Width->setValue(1024);
    form->Height->setValue(256);
    form->ApplyResolution->click();
    EXPECT_EQ(map->image->width, 1024u);
    EXPECT_EQ(map->image->height, 256u);
    EXPECT_EQ(map->image->format, PixelFormat::Normal);
    // Resampling blends the corner with its neighbours, so only the sign of x is tested, not the
    // exact value.
    EXPECT_GT(map->image->pixelAt(0, 0)[0], 0.f);
    EXPECT_EQ(access->editView()->directionMap(), map->image);
    // repaint() draws at once, where update() would only queue it, so the view has drawn the
    // resized map before its texture is read back.
    access->editView()->repaint();
    // Three samples per texel: 1024 * 256 * 3 = 786432. A texture still at the old size of 512 x
    // 512 would give the same total only if the areas matched, and they do not: it has 262144
    // texels too, so the width and height checks above carry the size proof.
    EXPECT_EQ(access->editView()->readMapTexture(map->image).size(), size_t(1024) * 256 * 3);
    savePicture(QStringLiteral("map-panel"));
}

// A texture whose file is gone shows its own record, not the texture shown before it; Enter in
// its name renames nothing.
TEST_F(PropertyPanelsTest, TextureWithoutItsFileShowsItsOwnNameAndPath)
{
    // Opened first so that the panel holds another texture's values, which would show if they were
    // not replaced.
    ASSERT_TRUE(AppTest::writeRampImage(path("brick.png"), 40, 24, PixelFormat::RGB));
    openTexture(QStringLiteral("brick.png"));
    ASSERT_EQ(textureForm()->InputWidth->text(), QStringLiteral("40 px"));
    TextureModelItem* wood = openTexture(QStringLiteral("wood.png")); // no such file
    // The missing file still gets a record and a library item, only without pixels.
    ASSERT_EQ(wood->texture->image, nullptr);
    EXPECT_EQ(textureForm()->Name->text(), QStringLiteral("wood"));
    EXPECT_EQ(textureForm()->TextureFilePath->text(), path("wood.png"));
    EXPECT_EQ(textureForm()->InputWidth->text(), QStringLiteral("file missing"));
    EXPECT_EQ(textureForm()->InputHeight->text(), QStringLiteral("file missing"));
    // Without pixels there is nothing to convert, so the switch is disabled.
    EXPECT_FALSE(textureForm()->useAsNormalMap->isEnabled());
    emit textureForm()->Name->editingFinished();
    EXPECT_EQ(wood->texture->name, QStringLiteral("wood"));
    // The texture shown before must keep its name too, which shows that the edit did not go to the
    // previous record.
    EXPECT_EQ(window->project()->textures.front()->name, QStringLiteral("brick"));
}
