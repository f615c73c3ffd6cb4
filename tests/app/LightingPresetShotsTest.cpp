// The window at work: the example stone wall generated and shown on the sphere under each of
// the six lighting presets. Saves one picture per preset (screens/preset-*.png beside the test
// program) for people to look at, and checks that each shows a lit, textured ball.
#include "WindowFixture.h"

#include "LayerMode.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "ProjectModel.h"
#include "SurfaceData.h"
#include "SurfaceGenerator.h"
#include "TextureData.h"
#include "TextureModelItem.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QPushButton>
#include <QTest>

using namespace ProjectData;

// The window is made in the source directory: the built-in meshes and the environment sets are
// read relative to the working directory, as the program reads them.
class PresetShotsTest : public WindowTest {
protected:
    void SetUp() override
    {
        previous = QDir::currentPath();
        QDir::setCurrent(QStringLiteral(MORVIA_SOURCE_DIR));
        WindowTest::SetUp();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QDir::setCurrent(previous);
    }
    QString previous;
};

TEST_F(PresetShotsTest, LightingPresetsOnTheSphereWithAGeneratedSurface)
{
    const QString example = QStringLiteral(MORVIA_SOURCE_DIR "/data/Examples/StoneWall/");
    ASSERT_TRUE(QFile::exists(example + QStringLiteral("Color.png"))) << example.toStdString();

    TextureModelItem* colour = window->importTextureFiles({ example + QStringLiteral("Color.png") });
    TextureModelItem* normal = window->importTextureFiles({ example + QStringLiteral("Normal.png") });
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(normal, nullptr);
    normal->texture->image->toNormalMap(false, false, true, true);
    SurfaceData* surface = window->project()->addSurface(QStringLiteral("StoneWall"));
    const std::pair<TextureModelItem*, LayerMode> layers[]
        = { { colour, LayerMode::Color }, { normal, LayerMode::Normal } };
    for (const auto& [item, mode] : layers) {
        SurfaceLayer& layer = surface->addLayer();
        layer.name = item->texture->name;
        layer.texture = item->texture;
        layer.mode = mode;
    }
    auto* params = surface->synthesizer->patchParams();
    params->TargetWidth = 384;
    params->TargetHeight = 384;
    params->PatchSize = 96;
    params->PatchBoundary = 12;
    auto* item = new SurfaceModelItem(surface->name, surface, window->model());
    window->model()->root(ProjectModel::SurfacesRow)->appendRow(item);
    window->openLibraryItem(item);
    ASSERT_TRUE(surface->generator->prepare());
    surface->generator->generate({});
    surface->generator->installPendingOutput(); // as the worker thread's end does
    ASSERT_NE(surface->synthesizer->output, nullptr);
    window->onNeedRedraw();

    window->resize(1500, 950);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ui()->Preview3DDockWidget->raise();
    ui()->actionNormal->trigger();
    ui()->Render3DModelSphere->click();
    ui()->GeneratedZoomFit->click();
    ui()->InputZoomFit->click();

    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
    QDir().mkpath(dir);
    const char* presets[] = { "LightingPresetNoLight", "LightingPresetDiffRembr", "LightingPresetDiffSpecRembr",
        "LightingPresetDiffMoreSpecRembr", "LightingPresetDiffFresRembr", "LightingPresetDiffFresSpecRembrHdr" };
    for (const char* name : presets) {
        SCOPED_TRACE(name);
        window->findChild<QPushButton*>(QLatin1String(name))->click();
        QCoreApplication::processEvents();
        const QImage shot = window->grab().toImage();
        shot.save(dir + QStringLiteral("/preset-") + QLatin1String(name).mid(14) + QStringLiteral(".png"));

        // The ball in the middle of the preview differs from its surroundings and is not flat.
        const QImage ball = access->preview3D()->grabFramebuffer();
        ASSERT_FALSE(ball.isNull());
        const QRgb centre = ball.pixel(ball.width() / 2, ball.height() / 2);
        const QRgb corner = ball.pixel(2, 2);
        EXPECT_NE(centre, corner);
        int distinct = 0;
        QRgb last = 0;
        for (int x = ball.width() / 3; x < 2 * ball.width() / 3; ++x) {
            const QRgb c = ball.pixel(x, ball.height() / 2);
            distinct += c != last;
            last = c;
        }
        EXPECT_GT(distinct, 20);
    }
}

TEST_F(PresetShotsTest, BridgeTreeAndCustomModelButtonsAndActions)
{
    Preview3D* preview = access->preview3D();
    const std::pair<QAbstractButton*, int> buttons[] = { { ui()->Render3DModelBridge, Preview3D::Bridge },
        { ui()->Render3DModelTree, Preview3D::Tree }, { ui()->Render3DModelSphere, Preview3D::Sphere } };
    for (const auto& [button, type] : buttons) {
        button->click();
        EXPECT_EQ(preview->modelType(), type) << button->objectName().toStdString();
        EXPECT_EQ(access->editView()->mesh(), preview->currentMesh());
    }
    ui()->actionBridge->trigger();
    EXPECT_EQ(preview->modelType(), int(Preview3D::Bridge));
    ui()->actionTree->trigger();
    EXPECT_EQ(preview->modelType(), int(Preview3D::Tree));

    // The custom button shows the custom model once there is one.
    ASSERT_TRUE(AppTest::writeQuadObj(path("quad.obj")));
    files.answers << QStringList { path("quad.obj") };
    ui()->AddCustomModel->click();
    QTRY_VERIFY_WITH_TIMEOUT(ui()->Render3DModelCustom->isEnabled(), 3000);
    ui()->Render3DModelSphere->click();
    ui()->Render3DModelCustom->click();
    EXPECT_EQ(preview->modelType(), int(Preview3D::Custom));
    EXPECT_NE(preview->currentMesh(), nullptr);
}
