// PBR import: the file-name rules, the order of the layers, normal-map conversion and the
// warnings, on folders of procedural image files; and files dropped on the window.
#include "WindowFixture.h"

#include "MessageRecorder.h"
#include "PbrPurpose.h"
#include "ProjectModel.h"
#include "TextureModelItem.h"

#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

using namespace ProjectData;

TEST(PbrPurposeTest, NamesMapToPurposesWithTheLastMatchingTestWinning)
{
    const struct {
        const char* path;
        PbrPurpose purpose;
    } cases[] = {
        { "/textures/Wall_normal.png", PbrPurpose::Normal },
        { "C:\\textures\\Wall_col.jpg", PbrPurpose::Color },
        { "Wall_AO.png", PbrPurpose::Undetermined }, // case-sensitive
        { "Wall_ao.png", PbrPurpose::Occlusion },
        { "rock_normal_rough.png", PbrPurpose::Normal }, // normal is tested after roughness
        { "rock_rough_ao.tif", PbrPurpose::Occlusion },
        { "metal.png", PbrPurpose::Metalness },
        { "col.png", PbrPurpose::Color },
        { "colour.png", PbrPurpose::Undetermined }, // bare keys must be the whole name
        { "brick_diff_2k.exr", PbrPurpose::Color },
        { "brick_disp.png", PbrPurpose::Displacement },
        { "displacement.tiff", PbrPurpose::Displacement },
        { "floor_metalness.png", PbrPurpose::Metalness },
        { "floor_ambient.png", PbrPurpose::Occlusion },
        { "nor", PbrPurpose::Normal }, // no extension: the whole name
        { "archive.v2/color", PbrPurpose::Color },
        { "tile.color.png", PbrPurpose::Undetermined }, // base name "tile.color"
        { "stone_albedo.a.png", PbrPurpose::Color },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pbrPurpose(pbrBaseName(QString::fromLatin1(c.path))), c.purpose) << c.path;
    EXPECT_EQ(pbrLayerName(PbrPurpose::Displacement), QStringLiteral("displacement"));
    EXPECT_EQ(pbrLayerName(PbrPurpose::Occlusion), QStringLiteral("occlusion"));
}

class PbrImportTest : public WindowTest {
protected:
    SurfaceData* onlySurface() const
    {
        QStandardItem* surfaces = window->model()->item(0);
        EXPECT_EQ(surfaces->rowCount(), 1);
        auto* item = dynamic_cast<SurfaceModelItem*>(surfaces->child(0));
        return item ? item->surface : nullptr;
    }
};

TEST_F(PbrImportTest, LayersFollowSlotOrderAndTheNormalFileBecomesANormalMap)
{
    ASSERT_TRUE(AppTest::writeRampImage(path("Wall_normal.png"), 32, 32, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("Wall_col.jpg"), 40, 24, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("Wall_AO.png"), 16, 16, PixelFormat::Grey));
    MorviaTest::MessageRecorder messages;
    files.answers << QStringList { path("Wall_normal.png"), path("Wall_col.jpg"), path("Wall_AO.png") };
    ui()->actionImport_PBR_as_Standard->trigger();

    EXPECT_EQ(files.captions, QStringList { QStringLiteral("Import PBR Images") });
    EXPECT_EQ(messages.count(
                  QStringLiteral("Could not determine PBR purpose of image file, skipping."), MessageLevel::Warning),
        1);
    SurfaceData* surface = onlySurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_FALSE(surface->Masked);
    ASSERT_EQ(surface->layers.size(), 2u);
    EXPECT_EQ(surface->layers[0].name, QStringLiteral("color"));
    EXPECT_EQ(surface->layers[0].mode, LayerMode::Color);
    EXPECT_EQ(surface->layers[0].texture->name, QStringLiteral("Wall_col"));
    EXPECT_EQ(surface->layers[1].name, QStringLiteral("normal"));
    EXPECT_EQ(surface->layers[1].mode, LayerMode::Normal);
    // The skipped file made no texture.
    EXPECT_EQ(window->model()->item(1)->rowCount(), 2);
    EXPECT_EQ(window->project()->textures.size(), 2u);

    // An 8-bit file holds the vector unsigned: colour c reads as 2c - 1. The ramp's colour at
    // (8, 24) is (0.25, 0.75, 0.5), so the vector is (-0.5, 0.5, 0) (within 8-bit rounding).
    const Image* normal = surface->layers[1].texture->image;
    ASSERT_EQ(normal->format, PixelFormat::Normal);
    EXPECT_TRUE(normal->xyUnsigned);
    EXPECT_TRUE(normal->zUnsigned);
    EXPECT_FALSE(normal->invertX);
    EXPECT_FALSE(normal->invertY);
    const Pixel p = normal->pixelAt(8, 24);
    EXPECT_NEAR(p[0], -0.5f, 0.01f);
    EXPECT_NEAR(p[1], 0.5f, 0.01f);
    EXPECT_NEAR(p[2], 0.f, 0.01f);

    // The new surface is open.
    EXPECT_EQ(access->currentPanel(), access->standardSurfacePanel());
    EXPECT_EQ(ui()->comboBox->count(), 2);
}

TEST_F(PbrImportTest, GreyNormalFileIsKeptWithAWarningAndTheLaterColourFileWins)
{
    ASSERT_TRUE(AppTest::writeRampImage(path("a_col.png"), 16, 16, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("b_albedo.png"), 16, 16, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("c_nor.png"), 16, 16, PixelFormat::Grey));
    ASSERT_TRUE(AppTest::writeRampImage(path("d_metal.png"), 16, 16, PixelFormat::Grey));
    MorviaTest::MessageRecorder messages;
    files.answers << QStringList { path("a_col.png"), path("b_albedo.png"), path("c_nor.png"), path("d_metal.png") };
    ui()->actionImport_PBR_as_Masked->trigger();

    SurfaceData* surface = onlySurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_TRUE(surface->Masked);
    EXPECT_EQ(messages.count(QStringLiteral("Could not convert normal layer to normal map, not an RGB or RGBA image."),
                  MessageLevel::Warning),
        1);
    ASSERT_EQ(surface->layers.size(), 3u);
    EXPECT_EQ(surface->layers[0].texture->name, QStringLiteral("b_albedo"));
    EXPECT_EQ(surface->layers[1].name, QStringLiteral("normal"));
    EXPECT_EQ(surface->layers[1].texture->image->format, PixelFormat::Grey);
    EXPECT_EQ(surface->layers[2].name, QStringLiteral("metalness"));
    EXPECT_EQ(surface->layers[2].mode, LayerMode::Metalness);
    EXPECT_EQ(window->project()->textures.size(), 4u); // both colour files stay in the project
    EXPECT_EQ(access->currentPanel(), access->maskedSurfacePanel());
}

TEST_F(PbrImportTest, CancelledChooserLeavesAnEmptyOpenSurface)
{
    ui()->actionImport_PBR_as_Standard->trigger();
    SurfaceData* surface = onlySurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->name, QStringLiteral("NewSurface"));
    EXPECT_TRUE(surface->layers.empty());
    EXPECT_EQ(access->currentSurfaceItem()->surface, surface);
}

TEST_F(PbrImportTest, DroppedImagesBecomeTexturesAndADroppedFolderIsOfferedAsPbrImport)
{
    ASSERT_TRUE(AppTest::writeRampImage(path("loose.png"), 16, 8, PixelFormat::RGB));
    QFile text(path("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    QDir(scratch.path()).mkdir(QStringLiteral("set"));
    ASSERT_TRUE(AppTest::writeRampImage(path("set/brick_col.png"), 16, 16, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("set/brick_rough.png"), 16, 16, PixelFormat::Grey));

    auto drop = [this](const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        QDropEvent event(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        access->drop(&event);
        return event.isAccepted();
    };

    EXPECT_TRUE(drop({ path("loose.png"), path("notes.txt") }));
    ASSERT_EQ(window->model()->item(1)->rowCount(), 1);
    EXPECT_EQ(window->model()->item(1)->child(0)->text(), QStringLiteral("loose"));
    EXPECT_TRUE(files.captions.isEmpty()); // no file dialog for dropped files

    QString question;
    AppTest::answerNextModal([&question](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        question = box->text();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Masked Surface"))
                b->click();
    });
    EXPECT_TRUE(drop({ path("set") }));
    EXPECT_TRUE(question.contains(QStringLiteral("2 images")));
    SurfaceData* surface = onlySurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_TRUE(surface->Masked);
    ASSERT_EQ(surface->layers.size(), 2u);
    EXPECT_EQ(surface->layers[0].name, QStringLiteral("color"));
    EXPECT_EQ(surface->layers[1].name, QStringLiteral("roughness"));
}

// A PBR set written by ImageMagick (TGA, 16-bit PNG, grey TIFF, grey JPEG), when it is installed.
TEST_F(PbrImportTest, SetWrittenByAnotherProgram)
{
    if (QProcess::execute(QStringLiteral("convert"), { QStringLiteral("-version") }) != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    // A flat colour would be written as a 1-bit palette PNG; the PNG48: prefix keeps 16-bit RGB.
    const struct {
        const char* name;
        const char* prefix;
        QStringList args;
    } files_[] = {
        { "rock_diff.tga", "", { "-size", "32x16", "gradient:red-blue" } },
        { "rock_nor.png", "PNG48:", { "-size", "32x16", "xc:rgb(128,128,255)" } },
        { "rock_rough.tif", "", { "-size", "32x16", "gradient:black-white", "-colorspace", "Gray" } },
        { "rock_ao.jpg", "", { "-size", "32x16", "gradient:white-gray", "-colorspace", "Gray" } },
    };
    QStringList paths;
    for (const auto& f : files_) {
        QStringList args = f.args;
        args << QString::fromLatin1(f.prefix) + path(QString::fromLatin1(f.name));
        ASSERT_EQ(QProcess::execute(QStringLiteral("convert"), args), 0) << f.name;
        paths << path(QString::fromLatin1(f.name));
    }
    MorviaTest::MessageRecorder messages;
    files.answers << paths;
    ui()->actionImport_PBR_as_Standard->trigger();
    SurfaceData* surface = onlySurface();
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->layers.size(), 4u);
    const char* names[] = { "color", "normal", "roughness", "occlusion" };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(surface->layers[size_t(i)].name, QLatin1String(names[i]));
        EXPECT_EQ(surface->layers[size_t(i)].texture->image->width, 32u);
    }
    const Image* normal = surface->layers[1].texture->image;
    ASSERT_EQ(normal->format, PixelFormat::Normal);
    const Pixel p = normal->pixelAt(5, 5);
    EXPECT_NEAR(p[0], 0.f, 0.01f);
    EXPECT_NEAR(p[1], 0.f, 0.01f);
    EXPECT_NEAR(p[2], 1.f, 0.01f);
    EXPECT_EQ(messages.countContaining(QString(), MessageLevel::Warning), 0);
}
