// "Export Surface…" in the window: from the generation panel and from the Project menu, with
// the dialog's choices, the preview's tiling and model, and a cancelled dialog.
#include "WindowFixture.h"

#include "ExportSurfaceDialog.h"
#include "GenerationPanel.h"
#include "MessageRecorder.h"
#include "ProjectModel.h"
#include "SurfaceData.h"
#include "SurfaceModelItem.h"
#include "SurfacePropertiesPanel.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "TextureData.h"
#include "TextureModelItem.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>

using namespace ProjectData;

// Drives the surface export through the real window and checks the files and messages it leaves on
// disk and in the log. Each test builds and opens a textured surface, sets how the export dialog
// will be answered, then triggers the export and reads the results straight away. One test
// replaces the dialog with a stored chooser and covers both entry points, re-export and
// cancelling; the other operates the dialog itself. The answer must be in place before the export
// is triggered, because the question is put during that call.
class ExportInWindowTest : public WindowTest {
protected:
    MorviaTest::MessageRecorder messages;
    QString askedSurface;
    QStringList askedModels;

    void TearDown() override
    {
        // The chooser is static and its lambda captures this fixture, so it must not outlive the
        // test. Clearing it also lets a later test reach the real dialog.
        ExportSurfaceDialog::setChooser({});
        WindowTest::TearDown();
    }

    QString noiseFile(const QString& name, PixelFormat format, unsigned seed)
    {
        Image* image = MorviaTest::noiseImage(32, 24, format, seed, 0.f, 1.f);
        image->sampleDepth = SampleDepth::UInt8;
        image->sourceFormat = SourceFormat::PNG;
        const QString file = path(name + QStringLiteral(".png"));
        // EXPECT is used because ASSERT macros return without a value and cannot stand in a
        // function that returns a QString.
        EXPECT_TRUE(saveImage(file, image));
        delete image;
        return file;
    }

    // Fills the project's surface first, then wraps it in a library item and opens that. Opening
    // comes last because it makes the surface's panel current, which exportButton() depends on.
    SurfaceModelItem* buildSurface(const QString& name)
    {
        TextureData* colour = window->importTextureFiles({ noiseFile("colour", PixelFormat::RGB, 1) })->texture;
        TextureData* normal = window->importTextureFiles({ noiseFile("normal", PixelFormat::RGB, 2) })->texture;
        // The file is imported as plain RGB and converted in place here, since the layer below is
        // filled directly and not through the panel's mode selector.
        normal->image->toNormalMap(false, false, true, true);
        TextureData* rough = window->importTextureFiles({ noiseFile("rough", PixelFormat::Grey, 3) })->texture;
        SurfaceData* surface = window->project()->addSurface(name);
        const std::pair<TextureData*, LayerMode> layers[]
            = { { colour, LayerMode::Color }, { normal, LayerMode::Normal }, { rough, LayerMode::Roughness } };
        for (const auto& [texture, mode] : layers) {
            SurfaceLayer& layer = surface->addLayer();
            layer.name = layerModeText(mode);
            layer.texture = texture;
            layer.mode = mode;
        }
        auto* item = new SurfaceModelItem(surface->name, surface, window->model());
        // appendRow hands the item to the model, which deletes it; the returned pointer is only
        // borrowed.
        window->model()->root(ProjectModel::SurfacesRow)->appendRow(item);
        window->openLibraryItem(item);
        return item;
    }

    // Installs a chooser that records what it was asked and gives this answer to every export
    // until the next answer() or TearDown. The choice is captured by value because the lambda runs
    // after this call returns. On a cancel the caller's choice stays untouched and only false goes
    // back.
    void answer(ExportSurfaceDialog::Choice choice, bool accept = true)
    {
        ExportSurfaceDialog::setChooser(
            [this, choice, accept](const QString& surface, const QStringList& models, ExportSurfaceDialog::Choice& c) {
                askedSurface = surface;
                askedModels = models;
                if (accept)
                    c = choice;
                return accept;
            });
    }

    // Looks the button up afresh on each call and gives null when the open panel is not a surface
    // panel or has no generation panel.
    QPushButton* exportButton() const
    {
        auto* panel = qobject_cast<SurfacePropertiesPanel*>(access->currentPanel());
        return panel && panel->generationPanel()
            ? panel->generationPanel()->findChild<QPushButton*>(QStringLiteral("ExportSurfaceButton"))
            : nullptr;
    }

    static QJsonObject readJson(const QString& file)
    {
        return QJsonDocument::fromJson(MorviaTest::readFile(file)).object();
    }
};

TEST_F(ExportInWindowTest, PanelAndMenuExportWithThePreviewsSettings)
{
    // The literal is split after \xa7 because a hex escape takes every hex digit that follows, and
    // "ade" would be swallowed. The cedilla and the slash test the file naming: the export is
    // expected under Facade_1.
    buildSurface(QString::fromUtf8("Fa\xc3\xa7"
                                   "ade/1"));
    // The two factors differ so that swapped axes would fail the scale check below.
    ui()->UVTilingU->setValue(2.0);
    ui()->UVTilingV->setValue(3.0);
    ASSERT_NE(exportButton(), nullptr);
    ASSERT_TRUE(exportButton()->isEnabled());
    EXPECT_EQ(exportButton()->text(), QString::fromUtf8("Export Surface\xe2\x80\xa6"));
    EXPECT_EQ(ui()->actionExportSurface->text(), QString::fromUtf8("Export Surface\xe2\x80\xa6"));
    EXPECT_TRUE(ui()->menuProject->actions().contains(ui()->actionExportSurface));

    // From the panel: Unreal, the sphere, .gltf.
    ExportSurfaceDialog::Choice unreal;
    unreal.preset = MaterialExport::ExportPreset::Unreal;
    // An index into the model list handed to the chooser; entry 1 is checked to be "Sphere" below.
    unreal.model = 1;
    unreal.folder = path("exports");
    QDir().mkpath(unreal.folder);
    answer(unreal);
    exportButton()->click();
    EXPECT_EQ(askedSurface,
        QString::fromUtf8("Fa\xc3\xa7"
                          "ade/1"));
    ASSERT_GE(askedModels.size(), 4);
    EXPECT_EQ(askedModels[1], "Sphere");
    const QDir folder(path("exports/Facade_1"));
    // The whole listing is compared, so an extra file fails as well as a missing one.
    EXPECT_EQ(folder.entryList(QDir::Files),
        QStringList({ "Facade_1.bin", "Facade_1.gltf", "Facade_1_BaseColor.png", "Facade_1_Normal.png",
            "Facade_1_Normal_DirectX.png", "Facade_1_ORM.png" }));
    // The message carries the surface's own name, not the cleaned file name.
    EXPECT_TRUE(messages.has(QStringLiteral("Exported surface \"%1\" (Unreal) to %2.")
                                 .arg(QString::fromUtf8("Fa\xc3\xa7"
                                                        "ade/1"),
                                     folder.absolutePath()),
        MessageLevel::Success));
    const QJsonObject gltf = readJson(folder.filePath("Facade_1.gltf"));
    const QJsonObject transform = gltf["materials"]
                                      .toArray()[0]
                                      .toObject()["pbrMetallicRoughness"]
                                      .toObject()["baseColorTexture"]
                                      .toObject()["extensions"]
                                      .toObject()["KHR_texture_transform"]
                                      .toObject();
    EXPECT_EQ(transform["scale"].toArray(), QJsonArray({ 2.0, 3.0 }));
    // With V counted from the opposite edge, tiling by 3 becomes 1 - 3(1 - v) = 3v - 2, hence the
    // offset of -2 beside the scale of 3. U keeps its direction and needs no offset.
    EXPECT_EQ(transform["offset"].toArray(), QJsonArray({ 0.0, -2.0 }));
    // The sphere of the preview: 32 slices and 32 stacks.
    const int positions = gltf["meshes"]
                              .toArray()[0]
                              .toObject()["primitives"]
                              .toArray()[0]
                              .toObject()["attributes"]
                              .toObject()["POSITION"]
                              .toInt();
    // A loose lower bound of 960, far above the plane's 4 vertices.
    EXPECT_GT(gltf["accessors"].toArray()[positions].toObject()["count"].toInt(), 32 * 30);

    // From the menu: Unity, the preview's own model (the cube it starts with), .glb, over the
    // earlier export.
    ExportSurfaceDialog::Choice unity;
    unity.preset = MaterialExport::ExportPreset::Unity;
    unity.model = 0;
    unity.binary = true;
    unity.folder = path("exports");
    answer(unity);
    ui()->actionExportSurface->trigger();
    // The .gltf, .bin, ORM and DirectX normal files of the first export must be gone: exporting
    // again into the same folder removes what the new preset does not write.
    EXPECT_EQ(folder.entryList(QDir::Files),
        QStringList({ "Facade_1.glb", "Facade_1_BaseColor.png", "Facade_1_MaskMap.png", "Facade_1_Normal.png" }));

    // Cancelled: nothing changes.
    const QByteArray glb = MorviaTest::readFile(folder.filePath("Facade_1.glb"));
    // The refused choice is the Unreal one, so an export that went ahead regardless would not
    // leave the same .glb behind.
    answer(unreal, false);
    exportButton()->click();
    EXPECT_EQ(MorviaTest::readFile(folder.filePath("Facade_1.glb")), glb);
}

// The real dialog: the three presets by name, the folder proposed, Export with the answers.
TEST_F(ExportInWindowTest, DialogOffersThePresetsAndAFolder)
{
    buildSurface(QStringLiteral("Wall"));
    QDir().mkpath(path("there"));
    QStringList presets;
    bool answered = false;
    // Must be registered before the click, which does not return until the modal dialog has been
    // answered. The locals captured by reference are still alive then.
    AppTest::answerNextModal([&](QWidget* modal) {
        answered = true;
        auto* preset = modal->findChild<QComboBox*>(QStringLiteral("ExportPreset"));
        auto* model = modal->findChild<QComboBox*>(QStringLiteral("ExportModel"));
        auto* folder = modal->findChild<QLineEdit*>(QStringLiteral("ExportFolder"));
        // A failed ASSERT here leaves only the lambda, not the test.
        ASSERT_TRUE(preset && model && folder);
        for (int i = 0; i < preset->count(); ++i)
            presets << preset->itemText(i);
        preset->setCurrentIndex(0);
        model->setCurrentIndex(model->findText(QStringLiteral("Plane")));
        folder->setText(path("there"));
        if (qEnvironmentVariableIsSet("MORVIA_SCREENSHOT_DIR"))
            modal->grab().save(qEnvironmentVariable("MORVIA_SCREENSHOT_DIR") + QStringLiteral("/export-dialog.png"));
        // Accepting the dialog lets the blocked click below continue with the export.
        modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    exportButton()->click();
    // Catches the case where no dialog appeared, in which the lambda's own checks never ran.
    ASSERT_TRUE(answered);
    EXPECT_EQ(presets, QStringList({ "glTF / Blender / Godot", "Unreal", "Unity HDRP" }));
    const QJsonObject gltf = readJson(path("there/Wall/Wall.gltf"));
    const int positions = gltf["meshes"]
                              .toArray()[0]
                              .toObject()["primitives"]
                              .toArray()[0]
                              .toObject()["attributes"]
                              .toObject()["POSITION"]
                              .toInt();
    // Four corners show that the model picked in the dialog reached the exporter.
    EXPECT_EQ(gltf["accessors"].toArray()[positions].toObject()["count"].toInt(), 4); // the plane
}
