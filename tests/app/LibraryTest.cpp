// The Library dock's commands on the real window: creating each kind of object, opening the
// right panel, importing textures and models, and deleting objects that others refer to.
#include "WindowFixture.h"

#include "DirectionMapModelItem.h"
#include "Mesh.h"
#include "MessageRecorder.h"
#include "Preview2D.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "ProjectModel.h"
#include "ScaleMapModelItem.h"
#include "SurfaceGenerator.h"
#include "TextureModelItem.h"
#include "TextureSelectDialog.h"
#include "WaitDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

using namespace ProjectData;

namespace {

// Clicks OK (or Cancel) of the chooser that the next exec() shows.
void answerChooser(bool ok)
{
    // The callback runs inside the dialog's exec(), after this function has returned, so ok is
    // captured by value. Call this before the click that opens the chooser, because that click
    // does not return until the chooser is closed.
    AppTest::answerNextModal([ok](QWidget* modal) {
        auto* box = modal->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(box, nullptr);
        box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}

} // namespace

// Adds to the window fixture short access to the library's root rows and a ready-made surface with
// a texture, the starting point of the tests that delete, run or restyle something.
class LibraryTest : public WindowTest {
protected:
    // The tests rely on the order of the roots: 0 holds surfaces, 1 textures, 2 custom models and
    // 3 utility maps. A row outside the model gives null.
    QStandardItem* root(int row) const { return window->model()->item(row); }

    // A surface with one Color layer on a texture, open in its panel.
    SurfaceModelItem* openSurfaceWithTexture(TextureModelItem*& textureItem)
    {
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one. Callers check the returned pointers themselves.
        EXPECT_TRUE(AppTest::writeRampImage(path("wall_col.png"), 48, 32, PixelFormat::RGB));
        // Both answers are queued before the click: the file for the import, then OK for the
        // texture chooser. The click runs through both dialogs before it returns.
        files.answers << QStringList { path("wall_col.png") };
        answerChooser(true);
        ui()->AddStandardSurface->click();
        // A missing row or an item of another class gives null here and in the return value, so a
        // failed set-up shows in the caller's ASSERT_NE.
        textureItem = dynamic_cast<TextureModelItem*>(root(1)->child(0));
        return dynamic_cast<SurfaceModelItem*>(root(0)->child(0));
    }
};

TEST_F(LibraryTest, UtilityMapsAreAppendedUnderUtilitiesWithoutOpeningAPanel)
{
    ui()->AddDirectionMap->click();
    ui()->AddScaleMap->click();
    ui()->AddDirectionMap->click();
    // The rows keep the order of the clicks: direction, scale, direction. The casts below depend
    // on it.
    ASSERT_EQ(root(3)->rowCount(), 3);
    EXPECT_NE(dynamic_cast<DirectionMapModelItem*>(root(3)->child(0)), nullptr);
    EXPECT_NE(dynamic_cast<ScaleMapModelItem*>(root(3)->child(1)), nullptr);
    EXPECT_NE(dynamic_cast<DirectionMapModelItem*>(root(3)->child(2)), nullptr);
    EXPECT_NE(root(3)->child(0)->text(), root(3)->child(2)->text()); // unique names
    EXPECT_EQ(window->project()->directionMaps.size(), 2u);
    EXPECT_EQ(access->currentPanel(), access->placeholderPanel());

    // A double click opens the map panel, from the list and from the tree.
    window->on_Library_ListView_Utilities_doubleClicked(root(3)->child(1)->index());
    // Child 1 is the scale map, yet the panel expected is the direction map panel: both kinds of
    // map share it, and item() tells which one it shows.
    EXPECT_EQ(access->currentPanel(), access->directionMapPanel());
    EXPECT_EQ(access->directionMapPanel()->item(), root(3)->child(1));
}

TEST_F(LibraryTest, StandardSurfaceOnAnEmptyProjectStartsTheTextureImportAndTakesTheTexture)
{
    ASSERT_TRUE(AppTest::writeRampImage(path("stone.png"), 64, 16, PixelFormat::RGB));
    files.answers << QStringList { path("stone.png") };
    // Filled from inside the dialog's callback, which runs during the click below, so the captured
    // reference is still alive. The state is read before OK is pressed, while the dialog still
    // exists.
    bool okWasEnabled = false;
    AppTest::answerNextModal([&okWasEnabled](QWidget* modal) {
        auto* dialog = qobject_cast<TextureSelectDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        okWasEnabled = dialog->okEnabled();
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    ui()->AddStandardSurface->click();

    // Exactly one caption: the import asked for a file once, and the texture chooser that followed
    // is not a file chooser.
    EXPECT_EQ(files.captions, QStringList { QStringLiteral("Load Image") });
    EXPECT_TRUE(okWasEnabled);
    ASSERT_EQ(root(0)->rowCount(), 1);
    ASSERT_EQ(root(1)->rowCount(), 1);
    auto* item = dynamic_cast<SurfaceModelItem*>(root(0)->child(0));
    ASSERT_NE(item, nullptr);
    SurfaceData* surface = item->surface;
    EXPECT_EQ(surface->name, QStringLiteral("NewSurface"));
    EXPECT_FALSE(surface->Masked);
    ASSERT_EQ(surface->layers.size(), 1u);
    EXPECT_EQ(surface->layers[0].name, QStringLiteral("Color"));
    EXPECT_EQ(surface->layers[0].mode, LayerMode::Color);
    // The layer refers to the project's own texture object rather than a copy, which is why
    // deleting a texture has to clear the layers that use it.
    EXPECT_EQ(surface->layers[0].texture, window->project()->textures.at(0));

    // The standard panel is open on it and the views show its layer.
    EXPECT_EQ(access->currentPanel(), access->standardSurfacePanel());
    EXPECT_EQ(access->currentSurfaceItem(), item);
    EXPECT_EQ(ui()->comboBox->count(), 1);
    EXPECT_EQ(access->inputView()->image(), surface->layers[0].texture->image);
    EXPECT_EQ(access->preview3D()->surface(), surface);
}

TEST_F(LibraryTest, MaskedSurfaceWithCancelledChooserKeepsALayerWithoutTexture)
{
    answerChooser(false); // the import finds no file, the chooser opens empty and is cancelled
    ui()->AddMaskedSurface->click();
    ASSERT_EQ(root(0)->rowCount(), 1);
    SurfaceData* surface = dynamic_cast<SurfaceModelItem*>(root(0)->child(0))->surface;
    EXPECT_TRUE(surface->Masked);
    ASSERT_EQ(surface->layers.size(), 1u);
    // Cancelling does not take the surface back. It stays with its one layer and a null texture,
    // so code that reads layers has to accept a null texture.
    EXPECT_EQ(surface->layers[0].texture, nullptr);
    EXPECT_EQ(access->currentPanel(), access->maskedSurfacePanel());
    EXPECT_EQ(access->inputView()->image(), nullptr);
}

TEST_F(LibraryTest, MixedSurfaceOpensTheMixedPanelWithoutDialog)
{
    // Created twice so that the second one needs a different name: the first keeps the plain name,
    // and child 1 gets the suffix _1.
    ui()->AddMixedSurface->click();
    ui()->AddMixedSurface->click();
    ASSERT_EQ(root(0)->rowCount(), 2);
    // Mixed surfaces sit under the same root and in the same item class as the others, so the data
    // pointer has to be cast down a second time to reach the mixed part.
    auto* mixed = dynamic_cast<MixedSurfaceData*>(dynamic_cast<SurfaceModelItem*>(root(0)->child(1))->surface);
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->name, QStringLiteral("NewMixedSurface_1"));
    EXPECT_TRUE(mixed->Masked);
    EXPECT_TRUE(mixed->layers.empty());
    EXPECT_EQ(access->currentPanel(), access->mixedSurfacePanel());
    EXPECT_TRUE(files.captions.isEmpty());

    // Tree double-clicks dispatch by the parent row; a root row opens nothing.
    window->on_Library_TreeView_AllNodes_doubleClicked(root(1)->index());
    EXPECT_EQ(access->currentPanel(), access->mixedSurfacePanel());
}

TEST_F(LibraryTest, TextureImportMakesThumbnailsTooltipsAndReportsUnreadableFiles)
{
    // The image is four times as wide as it is high, so the 120 x 120 icon checked below shows
    // that thumbnails are square whatever the shape of the image.
    ASSERT_TRUE(AppTest::writeRampImage(path("wide.png"), 1024, 256, PixelFormat::RGB));
    QFile broken(path("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The bytes begin with the PNG signature but no valid chunk follows, so the file looks like a
    // PNG by name and by its first bytes and fails only when it is decoded.
    broken.write("\x89PNG\r\n\x1a\n not really");
    broken.close();
    MorviaTest::MessageRecorder messages;
    files.answers << QStringList { path("wide.png"), QString(), path("broken.png") };
    ui()->AddTexture->click();

    ASSERT_EQ(root(1)->rowCount(), 2); // the empty path is skipped
    auto* wide = dynamic_cast<TextureModelItem*>(root(1)->child(0));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->toolTip(), QStringLiteral("Name: wide\nResolution: 1024X256"));
    EXPECT_EQ(wide->icon().availableSizes().value(0), QSize(120, 120));
    // The unreadable file still becomes a texture, and the user is told why it is empty.
    EXPECT_EQ(root(1)->child(1)->text(), QStringLiteral("broken"));
    // The two counts are added so that a message of either level is enough here. The wording and
    // the level are checked just below.
    EXPECT_GE(messages.countContaining(QString(), MessageLevel::Error)
            + messages.countContaining(QString(), MessageLevel::Warning),
        1);
    // With several files at once the message says which one could not be read.
    EXPECT_TRUE(
        messages.contains(QStringLiteral("Texture file cannot be read: ") + path("broken.png"), MessageLevel::Warning));
    EXPECT_EQ(access->currentPanel(), access->placeholderPanel());

    window->on_Library_ListView_Textures_doubleClicked(wide->index());
    EXPECT_EQ(access->currentPanel(), access->texturePanel());
}

TEST_F(LibraryTest, DeletingATextureClearsLayersViewsAndTheGuideImage)
{
    TextureModelItem* textureItem = nullptr;
    // Leaves the surface open in its panel with its layer in the input view, so the deletion has
    // live views to clear and not only data.
    SurfaceModelItem* surfaceItem = openSurfaceWithTexture(textureItem);
    ASSERT_NE(surfaceItem, nullptr);
    ASSERT_NE(textureItem, nullptr);
    TextureData* texture = textureItem->texture;
    SurfaceData* surface = surfaceItem->surface;
    // The same surface now refers to the texture twice, as layer and as mask. The message expected
    // below still names NewSurface only once.
    surface->maskTexture = texture;
    ASSERT_EQ(access->inputView()->image(), texture->image);
    // The edit view now holds the image pointer itself, apart from any surface, so clearing the
    // surfaces alone would leave it pointing at the deleted texture's image.
    access->editView()->setGuideImage(texture->image);

    // A second surface refers to it too.
    SurfaceData* other = window->project()->addSurface(QStringLiteral("Other"));
    // This surface is added to the project only and has no row in the library, so it is named in
    // the message only if users are looked up in the project's data.
    other->addLayer().texture = texture;
    // Delete acts on the selection of the tab in front, so the tab has to be chosen as well as the
    // list's current index.
    ui()->Library_Tab->setCurrentIndex(2); // the Textures list
    ui()->Library_ListView_Textures->setCurrentIndex(textureItem->index());
    MorviaTest::MessageRecorder messages;
    ui()->DeleteResourceButton->click();
    // One message covers all users of the texture, in the order in which the surfaces were added,
    // instead of one message for each.
    EXPECT_EQ(messages.count(
                  QStringLiteral(
                      "Deleted texture \"wall_col\" was used by NewSurface, Other; those references are now empty."),
                  MessageLevel::Warning),
        1);

    EXPECT_TRUE(window->project()->textures.empty());
    EXPECT_EQ(root(1)->rowCount(), 0);
    EXPECT_EQ(surface->layers[0].texture, nullptr);
    EXPECT_EQ(surface->maskTexture, nullptr);
    EXPECT_EQ(other->layers[0].texture, nullptr);
    EXPECT_EQ(access->inputView()->image(), nullptr);
    EXPECT_EQ(access->editView()->guideImage(), nullptr);
    // The surface stays open and shown.
    EXPECT_EQ(access->currentSurfaceItem(), surfaceItem);
    EXPECT_EQ(access->currentPanel(), access->standardSurfacePanel());
    EXPECT_EQ(access->preview3D()->surface(), surface);
}

TEST_F(LibraryTest, DeletingTheOpenSurfaceShowsThePlaceholderAndEmptiesTheViews)
{
    TextureModelItem* textureItem = nullptr;
    SurfaceModelItem* surfaceItem = openSurfaceWithTexture(textureItem);
    ASSERT_NE(surfaceItem, nullptr);
    SurfaceData* surface = surfaceItem->surface;
    // Added to the project without a library row. That is why, after the deletion, the surfaces
    // root is empty while the project still holds one surface.
    MixedSurfaceData* mixed = window->project()->addMixedSurface(QStringLiteral("Mix"));
    // Both inputs are the same surface, so the deletion must clear two pointers in one user and
    // still name Mix once.
    mixed->whiteSurface = surface;
    mixed->blackSurface = surface;

    selectInTree(surfaceItem);
    MorviaTest::MessageRecorder messages;
    ui()->DeleteResourceButton->click();
    EXPECT_EQ(messages.countContaining(
                  QStringLiteral("Deleted surface \"NewSurface\" was used by Mix;"), MessageLevel::Warning),
        1);

    EXPECT_EQ(root(0)->rowCount(), 0);
    EXPECT_EQ(window->project()->surfaces.size(), 1u); // the mixed one
    EXPECT_EQ(mixed->whiteSurface, nullptr);
    EXPECT_EQ(mixed->blackSurface, nullptr);
    EXPECT_EQ(access->currentPanel(), access->placeholderPanel());
    // The window is not shown in this test, so isVisible() would be false for every widget in it.
    // isVisibleTo() asks whether the panel would appear if its ancestors were shown.
    EXPECT_TRUE(access->placeholderPanel()->isVisibleTo(ui()->DockWidget_PropertiesContents));
    // The panel has to let go of its item too, not just be hidden, or it would keep a pointer to a
    // row that no longer exists.
    EXPECT_EQ(access->standardSurfacePanel()->item(), nullptr);
    EXPECT_EQ(access->currentSurfaceItem(), nullptr);
    EXPECT_EQ(access->inputView()->image(), nullptr);
    EXPECT_EQ(access->preview3D()->surface(), nullptr);
    EXPECT_EQ(ui()->comboBox->count(), 0); // no layer names of the deleted surface
    EXPECT_EQ(root(1)->rowCount(), 1); // the texture stays
}

TEST_F(LibraryTest, DeletingMapsClearsTheSurfacesAndTheEditView)
{
    TextureModelItem* textureItem = nullptr;
    SurfaceModelItem* surfaceItem = openSurfaceWithTexture(textureItem);
    ASSERT_NE(surfaceItem, nullptr);
    ui()->AddDirectionMap->click();
    ui()->AddScaleMap->click();
    auto* directionItem = dynamic_cast<DirectionMapModelItem*>(root(3)->child(0));
    auto* scaleItem = dynamic_cast<ScaleMapModelItem*>(root(3)->child(1));
    SurfaceData* surface = surfaceItem->surface;
    // The maps are put straight into the data, past the panel that would normally do it, so the
    // window learns of them only through the redraw call below.
    surface->directionMap = directionItem->directionMap();
    surface->scaleMap = scaleItem->scaleMap();
    window->onNeedRedraw(surfaceItem);
    // Without this check the null expected after the deletion would prove nothing, since the edit
    // view might never have had the map.
    ASSERT_EQ(access->editView()->directionMap(), surface->directionMap->image);
    // With the map open in its own panel, the deletion has three places to clear: the surface, the
    // edit view and the panel.
    window->on_Library_ListView_Utilities_doubleClicked(directionItem->index());
    ASSERT_EQ(access->currentPanel(), access->directionMapPanel());

    ui()->Library_Tab->setCurrentIndex(4);
    ui()->Library_ListView_Utilities->setCurrentIndex(directionItem->index());
    MorviaTest::MessageRecorder messages;
    ui()->DeleteResourceButton->click();
    EXPECT_EQ(messages.countContaining(
                  QStringLiteral("Deleted direction map \"DirMap\" was used by NewSurface;"), MessageLevel::Warning),
        1);
    EXPECT_EQ(surface->directionMap, nullptr);
    EXPECT_EQ(access->editView()->directionMap(), nullptr);
    EXPECT_EQ(access->currentPanel(), access->placeholderPanel());
    EXPECT_EQ(access->directionMapPanel()->item(), nullptr);

    // The scale map was child 1. With the direction map's row gone it has moved up to child 0.
    ui()->Library_ListView_Utilities->setCurrentIndex(root(3)->child(0)->index());
    ui()->DeleteResourceButton->click();
    EXPECT_EQ(surface->scaleMap, nullptr);
    EXPECT_EQ(access->editView()->scaleMap(), nullptr);
    EXPECT_EQ(root(3)->rowCount(), 0);
    EXPECT_TRUE(window->project()->scaleMaps.empty());
}

TEST_F(LibraryTest, DeleteWithNothingOrARootSelectedDoesNothing)
{
    // One map is present so that a delete that wrongly fell back to some item would show as a
    // missing row.
    ui()->AddDirectionMap->click();
    MorviaTest::MessageRecorder messages;
    ui()->DeleteResourceButton->click(); // tree without current index
    selectInTree(root(3));
    ui()->DeleteResourceButton->click();
    ui()->Library_Tab->setCurrentIndex(1);
    ui()->DeleteResourceButton->click(); // empty Surfaces list
    EXPECT_EQ(root(3)->rowCount(), 1);
    // All four roots are still there: a selected root is not taken for an object that can be
    // deleted.
    EXPECT_EQ(window->model()->rowCount(), 4);
    EXPECT_TRUE(messages.empty());

    // A map nobody uses goes without a message.
    selectInTree(root(3)->child(0));
    ui()->DeleteResourceButton->click();
    EXPECT_EQ(root(3)->rowCount(), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(LibraryTest, SurfaceBeingSynthesizedIsNotDeleted)
{
    TextureModelItem* textureItem = nullptr;
    SurfaceModelItem* surfaceItem = openSurfaceWithTexture(textureItem);
    ASSERT_NE(surfaceItem, nullptr);
    SurfaceData* surface = surfaceItem->surface;
    // A prepared run holds the surface's generator exactly as a running one does.
    ASSERT_TRUE(surface->generator->prepare());
    // generate() is not called, so the generator stays in this state until discardPrepared() and
    // the checks do not depend on how long a run takes.
    ASSERT_TRUE(surface->generator->isRunning());
    MorviaTest::MessageRecorder messages;
    selectInTree(surfaceItem);
    ui()->DeleteResourceButton->click();
    // The refusal has to leave the row and the data alike untouched. Removing only one of them
    // would leave the library and the project out of step.
    EXPECT_EQ(root(0)->rowCount(), 1);
    EXPECT_EQ(window->project()->surfaces.size(), 1u);
    EXPECT_EQ(messages.countContaining(QStringLiteral("being synthesized"), MessageLevel::Error), 1);
    EXPECT_EQ(access->currentPanel(), access->standardSurfacePanel());

    // Once the run is over it can go.
    surface->generator->discardPrepared();
    // The refused deletion left the row in place and selected, so a second click is enough and
    // nothing has to be selected again.
    ui()->DeleteResourceButton->click();
    EXPECT_EQ(root(0)->rowCount(), 0);
}

TEST_F(LibraryTest, TextureAndMapsDeletedDuringARunAreNotReadByIt)
{
    TextureModelItem* textureItem = nullptr;
    SurfaceModelItem* surfaceItem = openSurfaceWithTexture(textureItem);
    ASSERT_NE(surfaceItem, nullptr);
    ui()->AddDirectionMap->click();
    SurfaceData* surface = surfaceItem->surface;
    surface->directionMap = dynamic_cast<DirectionMapModelItem*>(root(3)->child(0))->directionMap();
    // The texture is 48 x 32, so the width of 64 checked at the end can only come from these
    // parameters and not from the input's size. They have to be set before prepare(), which takes
    // the run's inputs.
    surface->synthesizer->params->TargetWidth = 64;
    surface->synthesizer->params->TargetHeight = 64;
    // The run takes its inputs when it starts; the user then deletes the texture and the map.
    ASSERT_TRUE(surface->generator->prepare());
    selectInTree(textureItem);
    // A prepared generator blocks the deletion of its surface, as the test before shows, but not
    // that of the surface's texture or map. That is why the run needs copies of them.
    ui()->DeleteResourceButton->click();
    selectInTree(root(3)->child(0));
    ui()->DeleteResourceButton->click();
    ASSERT_TRUE(window->project()->textures.empty());
    ASSERT_TRUE(window->project()->directionMaps.empty());
    // The run still works on its own copies (the sanitizer build would catch a freed read).
    surface->generator->generate({});
    surface->generator->installPendingOutput(); // as the worker thread's end does
    ASSERT_NE(surface->synthesizer->output, nullptr);
    // The surface has one Color layer, so the output has one layer as well.
    ASSERT_EQ(surface->synthesizer->output->layerCount(), 1);
    EXPECT_EQ(surface->synthesizer->output->layers[0]->width, 64u);
}

TEST_F(LibraryTest, CustomModelsSwitchThePreviewFillTheMenuAndGoBackToTheSphere)
{
    ASSERT_TRUE(AppTest::writeQuadObj(path("first.obj")));
    ASSERT_TRUE(AppTest::writeQuadObj(path("second.obj")));
    // One answer for each click on the button, used in this order.
    files.answers << QStringList { path("first.obj") } << QStringList { path("second.obj") };

    ui()->AddCustomModel->click();
    // The click returns while the import is still pending, so the wait note and the empty models
    // root can be checked before any mesh is read.
    EXPECT_TRUE(access->waitDialog()->isVisible());
    EXPECT_EQ(access->waitDialog()->text(), QStringLiteral("Processing mesh data ... "));
    EXPECT_EQ(root(2)->rowCount(), 0); // the mesh is read after the wait note is up
    // This wait runs the event loop, and only there can the postponed import go on. It ends as
    // soon as the row appears, or fails after three seconds.
    QTRY_COMPARE_WITH_TIMEOUT(root(2)->rowCount(), 1, 3000);
    EXPECT_FALSE(access->waitDialog()->isVisible());
    auto* first = dynamic_cast<ModelModelItem*>(root(2)->child(0));
    ASSERT_NE(first, nullptr);
    EXPECT_GT(first->mesh->triangleCount(), 0);
    EXPECT_TRUE(ui()->Render3DModelCustom->isEnabled());
    EXPECT_EQ(access->preview3D()->modelType(), int(Preview3D::Custom));
    // The preview holds a plain pointer to the mesh that the library item keeps, so deleting the
    // item must also take the mesh away from the preview, as checked further down.
    EXPECT_EQ(access->preview3D()->customModel(), first->mesh.get());
    ASSERT_EQ(ui()->menuCustom->actions().size(), 1);
    EXPECT_TRUE(ui()->menuCustom->actions()[0]->isChecked());

    ui()->AddCustomModel->click();
    QTRY_COMPARE_WITH_TIMEOUT(root(2)->rowCount(), 2, 3000);
    auto* second = dynamic_cast<ModelModelItem*>(root(2)->child(1));
    EXPECT_EQ(access->preview3D()->customModel(), first->mesh.get()); // the second only joins the menu
    ASSERT_EQ(ui()->menuCustom->actions().size(), 2);
    // The menu's entries follow the order of the rows, and each is named after its file without
    // the extension.
    EXPECT_EQ(ui()->menuCustom->actions()[1]->text(), QStringLiteral("second"));
    EXPECT_FALSE(ui()->menuCustom->actions()[1]->isChecked());

    // The menu entry shows the second model.
    ui()->menuCustom->actions()[1]->trigger();
    EXPECT_EQ(access->preview3D()->customModel(), second->mesh.get());
    // The ticks exclude each other: choosing one entry has to clear the other.
    EXPECT_FALSE(ui()->menuCustom->actions()[0]->isChecked());
    EXPECT_TRUE(ui()->menuCustom->actions()[1]->isChecked());

    // Deleting the shown model goes back to the sphere; deleting the last disables the button.
    selectInTree(second);
    ui()->DeleteResourceButton->click();
    EXPECT_EQ(access->preview3D()->modelType(), int(Preview3D::Sphere));
    EXPECT_EQ(access->preview3D()->customModel(), nullptr);
    EXPECT_EQ(access->customModelItems().size(), 1);
    EXPECT_EQ(ui()->menuCustom->actions().size(), 1);
    EXPECT_TRUE(ui()->Render3DModelCustom->isEnabled());
    selectInTree(root(2)->child(0));
    // By now the preview shows the sphere, so this deletes a model that is not on show. It checks
    // the button and the menu only.
    ui()->DeleteResourceButton->click();
    EXPECT_FALSE(ui()->Render3DModelCustom->isEnabled());
    EXPECT_TRUE(ui()->menuCustom->actions().isEmpty());
    EXPECT_TRUE(window->project()->models.empty());
}

TEST_F(LibraryTest, UnreadableMeshIsReportedAndThePreviewKeepsItsModel)
{
    QFile junk(path("junk.obj"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a mesh\n\x01\x02\x03");
    junk.close();
    MorviaTest::MessageRecorder messages;
    // Taken before the import because the first custom model normally switches the preview to
    // Custom. An unreadable one must leave the type as it was.
    const int before = access->preview3D()->modelType();
    files.answers << QStringList { path("junk.obj") };
    ui()->AddCustomModel->click();
    // The unreadable file still gets its row, as an unreadable texture does, so waiting for the
    // row works here too.
    QTRY_COMPARE_WITH_TIMEOUT(root(2)->rowCount(), 1, 3000);
    EXPECT_EQ(access->preview3D()->modelType(), before);
    EXPECT_GE(messages.countContaining(QString(), MessageLevel::Error)
            + messages.countContaining(QString(), MessageLevel::Warning),
        1);

    // Cancelling the mesh chooser adds nothing.
    ui()->AddCustomModel->click();
    // No answer is left in the queue, so the chooser yields no file. The wait note may appear only
    // once there is a file to read.
    EXPECT_FALSE(access->waitDialog()->isVisible());
    EXPECT_EQ(window->project()->models.size(), 1u);
}

// A mesh another program wrote (Debian's assimp-testmodels), imported through the button.
TEST_F(LibraryTest, CustomModelFromA3dsFileOfAnotherProgram)
{
    const QString file = QStringLiteral("/usr/share/assimp/models/3DS/cube_with_diffuse_texture.3DS");
    // Where the package is missing the test ends here and is reported as skipped, not as passed.
    if (!QFile::exists(file))
        GTEST_SKIP() << "assimp-testmodels is not installed (" << file.toStdString() << " missing)";
    files.answers << QStringList { file };
    ui()->AddCustomModel->click();
    QTRY_COMPARE_WITH_TIMEOUT(root(2)->rowCount(), 1, 3000);
    auto* item = dynamic_cast<ModelModelItem*>(root(2)->child(0));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("cube_with_diffuse_texture"));
    // A cube has six square faces of two triangles each: 6 x 2 = 12.
    EXPECT_EQ(item->mesh->triangleCount(), 12);
    EXPECT_EQ(access->preview3D()->modelType(), int(Preview3D::Custom));
}

// Double-clicks with the mouse reach the slots connected by name.
TEST_F(LibraryTest, MouseDoubleClicksOpenPanels)
{
    window->show();
    // Mouse positions are taken from the views' layout below, so the window has to be on screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(AppTest::writeRampImage(path("brick.png"), 16, 16, PixelFormat::RGB));
    // Goes past the Add button and its file chooser, because only the double click is under test
    // here.
    window->importTextureFiles({ path("brick.png") });
    ui()->AddScaleMap->click();

    ui()->Library_Tab->setCurrentIndex(2);
    QListView* textures = ui()->Library_ListView_Textures;
    // visualRect() answers in the coordinates of the viewport, so the clicks go to the viewport
    // and not to the list itself.
    const QRect cell = textures->visualRect(root(1)->child(0)->index());
    ASSERT_TRUE(cell.isValid());
    // An item view takes a double click as the second press on the index the first one hit.
    QTest::mouseClick(textures->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(textures->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(access->currentPanel(), access->texturePanel());

    ui()->Library_Tab->setCurrentIndex(0);
    QTreeView* tree = ui()->Library_TreeView_AllNodes;
    // A row under a collapsed parent has no rectangle, and the check for a valid row below would
    // fail.
    tree->expandAll();
    const QRect row = tree->visualRect(root(3)->child(0)->index());
    ASSERT_TRUE(row.isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    EXPECT_EQ(access->currentPanel(), access->directionMapPanel());
    EXPECT_EQ(access->directionMapPanel()->item(), root(3)->child(0));
}

TEST_F(LibraryTest, ChoosersOpenedFromThePanelsWearTheWindowsLook)
{
    TextureModelItem* textureItem = nullptr;
    ASSERT_NE(openSurfaceWithTexture(textureItem), nullptr);
    // Gives the map chooser an entry to offer. The second check below shows that adding the map
    // left the surface panel in front, where both buttons are.
    ui()->AddDirectionMap->click();
    ASSERT_EQ(access->currentPanel(), access->standardSurfacePanel());

    // The brightness of the chooser's list where no entry is drawn: the window's style sheet
    // paints it dark grey, a chooser left without it comes up white in the dark program.
    auto emptyListBrightness = [](const char* buttonName, QWidget* panel) {
        // Stays -1 if the chooser never opened or had no list. The checks for at least 0 catch
        // that, which a check for dark alone would let pass.
        int brightness = -1;
        AppTest::answerNextModal([&brightness](QWidget* modal) {
            auto* list = modal->findChild<QAbstractItemView*>();
            if (list) {
                const QImage shot = modal->grab().toImage();
                // A point four pixels inside the list's lower right corner. Entries fill the list
                // from the top, and with one texture or one map they do not reach it. It is mapped
                // to the dialog because the picture is of the whole dialog.
                const QPoint corner = list->viewport()->mapTo(
                    modal, QPoint(list->viewport()->width() - 4, list->viewport()->height() - 4));
                brightness = qGray(shot.pixel(corner));
            }
            // Outside the test for the list, so the chooser is closed in either case and the
            // blocked click can return. Cancel leaves the surface as it was for the second
            // chooser.
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
        auto* button = panel->findChild<QPushButton*>(QLatin1String(buttonName));
        // The lambda returns a value, so ASSERT cannot be used. The test for null below keeps a
        // missing button from being a crash.
        EXPECT_NE(button, nullptr) << buttonName;
        if (button)
            button->click();
        return brightness;
    };
    QWidget* panel = access->standardSurfacePanel();
    const int layerChooser = emptyListBrightness("LayerImageButton", panel);
    EXPECT_GE(layerChooser, 0);
    // Grey values run from 0 to 255, so 128 is the middle: a white list gives 255 and fails, a
    // dark grey one stays below.
    EXPECT_LT(layerChooser, 128);
    const int mapChooser = emptyListBrightness("SelectDirectionMapButton", panel);
    EXPECT_GE(mapChooser, 0);
    EXPECT_LT(mapChooser, 128);
}

TEST_F(LibraryTest, OpenSurfacePanelShowsTheWholeTextOfItsButtons)
{
    TextureModelItem* textureItem = nullptr;
    ASSERT_NE(openSurfaceWithTexture(textureItem), nullptr);
    window->resize(1325, 1180);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Gives the layouts time to settle, since the widths measured below are those of the laid-out
    // buttons.
    QTest::qWait(100);

    // Each line of a button's text within the part of the button that the style sheet leaves
    // for it (inside its border and padding): the map buttons have a fixed size and a font of
    // their own, the panel a fixed width.
    int checked = 0;
    for (QPushButton* button : access->standardSurfacePanel()->findChildren<QPushButton*>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        QStyleOptionButton option;
        // initFrom() copies the state, rectangle and font metrics that any widget has, but not the
        // button's text, which is set separately.
        option.initFrom(button);
        option.text = button->text();
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // horizontalAdvance() measures a text as one line. A label of two lines would be measured
        // as the sum of both, though it needs only the width of the longer one.
        for (const QString& line : button->text().split(QLatin1Char('\n')))
            EXPECT_LE(button->fontMetrics().horizontalAdvance(line), contents.width())
                << button->objectName().toStdString() << ": " << line.toStdString();
        ++checked;
    }
    // Keeps the test from passing without having measured anything, for instance if the panel were
    // hidden and every button skipped.
    EXPECT_GE(checked, 6);
}

// Custom models read with a project can be shown: the button is on after the load and stays on
// as models are added.
TEST_F(LibraryTest, CustomModelButtonIsOnAfterALoadWithModels)
{
    ASSERT_TRUE(AppTest::writeQuadObj(path("first.obj")));
    ASSERT_TRUE(AppTest::writeQuadObj(path("second.obj")));
    // Starts from the fixture's choosers so that the mesh chooser goes on taking its answers from
    // files.answers. Only the choice of directory is replaced, and it gives the same path whatever
    // it is asked.
    MainWindow::FileChoosers choosers = files.choosers();
    choosers.existingDirectory = [this](QWidget*, const QString&, const QString&) { return path("project"); };
    window->setFileChoosers(choosers);
    files.answers << QStringList { path("first.obj") };
    ui()->AddCustomModel->click();
    QTRY_COMPARE_WITH_TIMEOUT(root(2)->rowCount(), 1, 3000);
    ui()->actionSaveProject->trigger();
    // Stops here if saving wrote nothing, so that the load below cannot fail for that reason.
    ASSERT_TRUE(QFileInfo::exists(path("project")));

    // A question whether to save the unchanged project first is answered No.
    AppTest::answerNextModal([](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            box->button(QMessageBox::No)->click();
    });
    window->loadProjectFrom(path("project"));
    // The call returns with the load under way, and the wait below lets the event loop finish it.
    // The number of rows could not tell when that is, as it is 1 before the load too.
    ASSERT_TRUE(window->isLoadingProject());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isLoadingProject(), 8000);
    ASSERT_EQ(root(2)->rowCount(), 1);
    EXPECT_TRUE(ui()->Render3DModelCustom->isEnabled());
    // Nothing custom is on show after a load; the button shows the model read.
    ui()->Render3DModelCustom->click();
    // Looked up only after the load, so that the comparison is with the mesh read from the project
    // and not with the one imported earlier.
    auto* loaded = dynamic_cast<ModelModelItem*>(root(2)->child(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(access->preview3D()->modelType(), int(Preview3D::Custom));
    EXPECT_EQ(access->preview3D()->customModel(), loaded->mesh.get());
    ASSERT_EQ(ui()->menuCustom->actions().size(), 1);
    EXPECT_TRUE(ui()->menuCustom->actions()[0]->isChecked());

    files.answers << QStringList { path("second.obj") };
    ui()->AddCustomModel->click();
    QTRY_COMPARE_WITH_TIMEOUT(root(2)->rowCount(), 2, 3000);
    EXPECT_TRUE(ui()->Render3DModelCustom->isEnabled());
}

// A custom model without triangles is refused before it replaces the one on show: the preview
// and the menu's tick stay with the shown model.
TEST_F(LibraryTest, UnreadableCustomModelKeepsTheShownModelAndItsTick)
{
    ASSERT_TRUE(AppTest::writeQuadObj(path("quad.obj")));
    QFile junk(path("garbage.obj"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a mesh at all\n");
    junk.close();
    files.answers << QStringList { path("quad.obj") } << QStringList { path("garbage.obj") };
    ui()->AddCustomModel->click();
    QTRY_COMPARE_WITH_TIMEOUT(root(2)->rowCount(), 1, 3000);
    // Clicked only when the first row is there, so the rows and the menu entries are in a known
    // order: 0 is the quad, 1 the unreadable file.
    ui()->AddCustomModel->click();
    QTRY_COMPARE_WITH_TIMEOUT(root(2)->rowCount(), 2, 3000);
    auto* quad = dynamic_cast<ModelModelItem*>(root(2)->child(0));
    ASSERT_NE(quad, nullptr);
    ASSERT_EQ(access->preview3D()->customModel(), quad->mesh.get());

    // Created after both imports, so a warning given while the file was read is not counted, and
    // the one expected below comes from choosing the menu entry.
    MorviaTest::MessageRecorder messages;
    ASSERT_EQ(ui()->menuCustom->actions().size(), 2);
    // Triggering a checkable action changes its tick before the connected code runs, so refusing
    // the model also means moving the tick back to the first entry.
    ui()->menuCustom->actions()[1]->trigger();
    EXPECT_EQ(access->preview3D()->customModel(), quad->mesh.get());
    EXPECT_EQ(access->preview3D()->modelType(), int(Preview3D::Custom));
    EXPECT_TRUE(ui()->menuCustom->actions()[0]->isChecked());
    EXPECT_FALSE(ui()->menuCustom->actions()[1]->isChecked());
    EXPECT_EQ(messages.countContaining(QStringLiteral("garbage"), MessageLevel::Warning), 1);
}
