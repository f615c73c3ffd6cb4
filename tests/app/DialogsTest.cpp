// The chooser dialogs over the project model, and the wait dialog.
#include "WindowFixture.h"

#include "DirectionMapModelItem.h"
#include "ProjectModel.h"
#include "ScaleMapModelItem.h"
#include "SurfaceItemClone.h"
#include "SurfaceSelectDialog.h"
#include "TextureModelItem.h"
#include "TextureSelectDialog.h"
#include "UtilityMapSelectDialog.h"
#include "WaitDialog.h"

#include <QDialogButtonBox>
#include <QListView>
#include <QPushButton>
#include <QTest>

using namespace ProjectData;

namespace {

// Searches the dialog's whole child tree and returns the first list view it meets, or null when
// there is none. The tests use the result unchecked, so a chooser that gained a second list view
// could make them read the wrong one.
QListView* listOf(QDialog* dialog)
{
    return dialog->findChild<QListView*>();
}

} // namespace

// No answer is queued in files, so the import that the constructor itself starts ends without a
// texture.
TEST_F(WindowTest, TextureChooserOnAnEmptyProjectStartsTheImportAndStaysEmptyWhenItIsCancelled)
{
    TextureSelectDialog dialog(window->model(), window);
    EXPECT_EQ(files.captions, QStringList { QStringLiteral("Load Image") });
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Texture"));
    EXPECT_FALSE(dialog.okEnabled());
    EXPECT_EQ(dialog.selectedItem(), nullptr);
    // Rows are counted under the view's root index, because the list shows one branch of a tree
    // model; without it the top-level rows would be counted.
    EXPECT_EQ(listOf(&dialog)->model()->rowCount(listOf(&dialog)->rootIndex()), 0);
}

TEST_F(WindowTest, TextureChooserSelectsByClickAndAcceptsByDoubleClick)
{
    ASSERT_TRUE(AppTest::writeRampImage(path("one.png"), 8, 8, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("two.png"), 8, 8, PixelFormat::RGB));
    window->importTextureFiles({ path("one.png"), path("two.png") });
    TextureSelectDialog dialog(window->model(), window);
    EXPECT_TRUE(files.captions.isEmpty()); // textures exist: no import
    EXPECT_FALSE(dialog.okEnabled());
    QListView* list = listOf(&dialog);
    ASSERT_EQ(list->model()->rowCount(list->rootIndex()), 2);
    // Rows follow import order: row 1 is two.png, which is textures[1] in the project.
    const QModelIndex second = list->model()->index(1, 0, list->rootIndex());

    // The slot is called by name, so no mouse position is needed. Renaming it still compiles:
    // invokeMethod then returns false and the expectations below fail.
    QMetaObject::invokeMethod(&dialog, "on_TextureListView_clicked", Q_ARG(QModelIndex, second));
    EXPECT_TRUE(dialog.okEnabled());
    EXPECT_EQ(dialog.selectedItem()->texture, window->project()->textures[1]);

    dialog.show();
    QMetaObject::invokeMethod(&dialog, "on_TextureListView_doubleClicked", Q_ARG(QModelIndex, second));
    // A new dialog's result is Rejected (0), so Accepted here comes from the double click.
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
}

TEST_F(WindowTest, TextureChooserAddNewImportsAndAccepts)
{
    ASSERT_TRUE(AppTest::writeRampImage(path("first.png"), 8, 8, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("fresh.png"), 8, 8, PixelFormat::RGB));
    window->importTextureFiles({ path("first.png") });
    // Queued before the dialog is built, yet left for the button: with first.png in the project
    // the constructor asks for no import.
    files.answers << QStringList { path("fresh.png") };
    TextureSelectDialog dialog(window->model(), window);
    int result = -1;
    // Must be scheduled before exec, which blocks; the click then runs inside the dialog's own
    // event loop.
    QTimer::singleShot(
        0, &dialog, [&dialog]() { dialog.findChild<QPushButton*>(QStringLiteral("createNewTexture"))->click(); });
    result = dialog.exec();
    EXPECT_EQ(result, int(QDialog::Accepted));
    ASSERT_NE(dialog.selectedItem(), nullptr);
    EXPECT_EQ(dialog.selectedItem()->text(), QStringLiteral("fresh"));
}

TEST_F(WindowTest, MapChooserAcceptsOnlyTheWantedKind)
{
    window->createUtilityMap(UtilityMapKind::Direction);
    window->createUtilityMap(UtilityMapKind::Scale);
    UtilityMapSelectDialog dialog(window->model(), UtilityMapKind::Scale, window);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Map"));
    QListView* list = listOf(&dialog);
    // Both kinds are listed, in creation order, so the wrong kind has to be turned away when it is
    // chosen.
    const QModelIndex direction = list->model()->index(0, 0, list->rootIndex());
    const QModelIndex scale = list->model()->index(1, 0, list->rootIndex());

    QMetaObject::invokeMethod(&dialog, "on_UtilityMapListView_clicked", Q_ARG(QModelIndex, scale));
    EXPECT_TRUE(dialog.okEnabled());
    EXPECT_NE(dynamic_cast<ScaleMapModelItem*>(dialog.selectedItem()), nullptr);
    // Clicked after the scale map on purpose: the earlier choice has to be withdrawn, not merely
    // left unset.
    QMetaObject::invokeMethod(&dialog, "on_UtilityMapListView_clicked", Q_ARG(QModelIndex, direction));
    EXPECT_FALSE(dialog.okEnabled());
    EXPECT_EQ(dialog.selectedItem(), nullptr);
    // Shown first, since a dialog that was never shown would be invisible whether or not it was
    // accepted.
    dialog.show();
    QMetaObject::invokeMethod(&dialog, "on_UtilityMapListView_doubleClicked", Q_ARG(QModelIndex, direction));
    EXPECT_TRUE(dialog.isVisible()); // not accepted

    // "Add New" makes a scale map and takes it.
    dialog.findChild<QPushButton*>(QStringLiteral("createNewUtilityMap"))->click();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    // One scale map from the start of the test plus the one just made; the new one is index 1.
    EXPECT_EQ(window->project()->scaleMaps.size(), 2u);
    auto* chosen = dynamic_cast<ScaleMapModelItem*>(dialog.selectedItem());
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->scaleMap(), window->project()->scaleMaps[1]);
}

TEST_F(WindowTest, SurfaceChooserNeverListsMixedSurfaces)
{
    ui()->AddMixedSurface->click();
    window->importPbrFiles({}, false);
    window->importPbrFiles({}, true);
    ASSERT_EQ(window->model()->item(0)->rowCount(), 3);
    SurfaceSelectDialog dialog(window->model(), window);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Surface"));
    // The mixed surface takes row 0 of the project's three, leaving two clones, so clone row 1
    // stands for project row 2.
    ASSERT_EQ(dialog.cloneModel()->rowCount(), 2);
    auto* clone = dynamic_cast<SurfaceItemClone*>(dialog.cloneModel()->item(1));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->sourceItem, window->model()->item(0)->child(2));
    EXPECT_EQ(clone->text(), QStringLiteral("NewSurface_1"));
    EXPECT_FALSE(dialog.okEnabled());
    // The index has to come from the clone, as the list works on the dialog's own model and not on
    // the window's.
    QMetaObject::invokeMethod(&dialog, "on_SurfaceListView_clicked", Q_ARG(QModelIndex, clone->index()));
    EXPECT_TRUE(dialog.okEnabled());
    EXPECT_EQ(dialog.selectedItem(), clone);
}

TEST_F(WindowTest, WaitDialogKeepsItsTextWhenPoppedWithNone)
{
    WaitDialog* wait = access->waitDialog();
    EXPECT_EQ(wait->text(), QStringLiteral("Loading project ..."));
    EXPECT_TRUE(wait->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(wait->windowModality(), Qt::WindowModal);
    // A null text means keep the current one, while the non-empty text further down replaces it.
    wait->popup(QString());
    EXPECT_TRUE(wait->isVisible());
    EXPECT_EQ(wait->text(), QStringLiteral("Loading project ..."));
    wait->endPopup();
    EXPECT_FALSE(wait->isVisible());
    wait->popup(QStringLiteral("Processing mesh data ... "));
    EXPECT_EQ(wait->text(), QStringLiteral("Processing mesh data ... "));
    wait->endPopup();
}
