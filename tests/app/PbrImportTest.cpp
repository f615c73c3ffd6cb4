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

// Each path is first cut to its base name and then matched. Only the last extension is dropped:
// "stone_albedo.a.png" still holds its "_albedo", while "tile.color" is neither the bare key nor a
// name with an underscore before it. The dot in "archive.v2/color" belongs to the folder and must
// not cut the name, and the backslash path has to split as well. "rock_rough_ao" fits two
// purposes, and occlusion wins because its test comes later.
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
    // EXPECT lets the remaining rows run after a mismatch, and the streamed path tells which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(pbrPurpose(pbrBaseName(QString::fromLatin1(c.path))), c.purpose) << c.path;
    EXPECT_EQ(pbrLayerName(PbrPurpose::Displacement), QStringLiteral("displacement"));
    EXPECT_EQ(pbrLayerName(PbrPurpose::Occlusion), QStringLiteral("occlusion"));
}

// The names texture libraries and games give their files, on top of the rules above; names
// those rules already read keep their reading.
TEST(PbrPurposeTest, LibraryAndGameNamingIsRecognisedAfterTheRules)
{
    // The flags say what the purpose alone cannot. A packed file has no single purpose, so it
    // stays Undetermined with packed set; a gloss file counts as Roughness with inverted set; a
    // DirectX normal map is an ordinary Normal with directX set. The names carry no extension
    // because they go to pbrFileKind without passing through pbrBaseName.
    const struct {
        const char* name;
        PbrPurpose purpose;
        bool directX, inverted, packed;
    } cases[] = {
        // ambientCG
        { "Ground010_1K_Color", PbrPurpose::Color, false, false, false },
        { "Ground010_1K-PNG_NormalGL", PbrPurpose::Normal, false, false, false },
        { "Ground010_1K_NormalDX", PbrPurpose::Normal, true, false, false },
        { "Ground010_1K_Roughness", PbrPurpose::Roughness, false, false, false },
        { "Ground010_1K_Displacement", PbrPurpose::Displacement, false, false, false },
        { "Ground010_1K_AmbientOcclusion", PbrPurpose::Occlusion, false, false, false },
        { "Metal032_2K_Metalness", PbrPurpose::Metalness, false, false, false },
        { "Ground010_1K_Opacity", PbrPurpose::Undetermined, false, false, false },
        // Poly Haven
        { "brick_wall_001_diff_1k", PbrPurpose::Color, false, false, false },
        { "brick_wall_001_nor_gl_1k", PbrPurpose::Normal, false, false, false },
        { "brick_wall_001_nor_dx_1k", PbrPurpose::Normal, true, false, false },
        { "brick_wall_001_rough_1k", PbrPurpose::Roughness, false, false, false },
        { "brick_wall_001_disp_4k", PbrPurpose::Displacement, false, false, false },
        { "brick_wall_001_ao_1k", PbrPurpose::Occlusion, false, false, false },
        { "brick_wall_001_arm_1k", PbrPurpose::Undetermined, false, false, true },
        { "rock_orm", PbrPurpose::Undetermined, false, false, true },
        // Game data
        { "crate_d", PbrPurpose::Color, false, false, false },
        { "crate_n", PbrPurpose::Normal, false, false, false },
        { "crate_nrm", PbrPurpose::Normal, false, false, false },
        { "crate_s", PbrPurpose::Specular, false, false, false },
        { "crate_spec", PbrPurpose::Specular, false, false, false },
        { "crate_z", PbrPurpose::Displacement, false, false, false },
        { "crate_gloss", PbrPurpose::Roughness, false, true, false },
        // Short suffixes only at the end; the rules still come first.
        { "crate_n_old", PbrPurpose::Undetermined, false, false, false },
        { "sand_normal_s", PbrPurpose::Normal, false, false, false },
        { "Wall_AO", PbrPurpose::Undetermined, false, false, false },
        { "harmony", PbrPurpose::Undetermined, false, false, false },
    };
    // The last rows guard against reading too much. "harmony" contains "arm" but is not a packed
    // map, "crate_n_old" has its short suffix in the middle, and "sand_normal_s" stays Normal
    // although its ending alone would make it Specular.
    for (const auto& c : cases) {
        const PbrFileKind kind = pbrFileKind(QString::fromLatin1(c.name));
        // All four fields are compared for each name, so a right purpose with a stray flag still
        // fails.
        EXPECT_EQ(kind.purpose, c.purpose) << c.name;
        EXPECT_EQ(kind.directXNormal, c.directX) << c.name;
        EXPECT_EQ(kind.inverted, c.inverted) << c.name;
        EXPECT_EQ(kind.packedOcclusionRoughnessMetalness, c.packed) << c.name;
    }
    EXPECT_EQ(pbrLayerName(PbrPurpose::Specular), QStringLiteral("specular"));
}

// Adds the lookup for tests that expect the import to leave exactly one surface in the project
// tree.
class PbrImportTest : public WindowTest {
protected:
    // Also checks that there is just one surface, so a test calling it fails if an import made
    // two. Gives null when the first row is missing or is not a surface item; callers assert on
    // that before using it.
    SurfaceData* onlySurface() const
    {
        // Top-level row 0 of the model holds the surfaces and row 1 the textures; the tests below
        // index both rows directly.
        QStandardItem* surfaces = window->model()->item(0);
        EXPECT_EQ(surfaces->rowCount(), 1);
        auto* item = dynamic_cast<SurfaceModelItem*>(surfaces->child(0));
        return item ? item->surface : nullptr;
    }
};

// Runs one import from the menu action to the opened surface, with three files of which one has a
// name that no rule reads.
TEST_F(PbrImportTest, LayersFollowSlotOrderAndTheNormalFileBecomesANormalMap)
{
    // The three images differ in size and the normal map is listed first, so the expected order,
    // color before normal, cannot come from the order of the chosen files.
    ASSERT_TRUE(AppTest::writeRampImage(path("Wall_normal.png"), 32, 32, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("Wall_col.jpg"), 40, 24, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("Wall_AO.png"), 16, 16, PixelFormat::Grey));
    // Created before the action is triggered, so that the warnings of the import reach it.
    MorviaTest::MessageRecorder messages;
    // Queues the reply to the file chooser; it has to be in place before the trigger, since the
    // chooser is asked during the import.
    files.answers << QStringList { path("Wall_normal.png"), path("Wall_col.jpg"), path("Wall_AO.png") };
    ui()->actionImport_PBR_as_Standard->trigger();

    EXPECT_EQ(files.captions, QStringList { QStringLiteral("Import PBR Images") });
    // The warning names the file it skips.
    EXPECT_EQ(messages.count(QStringLiteral("Could not determine PBR purpose of image file %1, skipping.")
                                 .arg(QDir::toNativeSeparators(path("Wall_AO.png"))),
                  MessageLevel::Warning),
        1);
    SurfaceData* surface = onlySurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_FALSE(surface->Masked);
    // Fatal on a wrong count, because the lines below index layers 0 and 1.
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
    // The format is checked first, since the flags and the decoded vector below make sense for a
    // normal map and not for plain RGB.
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

// Two files compete for the color slot and a grey image takes the normal slot, where there are no
// three channels to read a vector from.
TEST_F(PbrImportTest, GreyNormalFileIsKeptWithAWarningAndTheLaterColourFileWins)
{
    // The list runs from a to d, so b_albedo comes after a_col and takes over the color layer.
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
    // Four files make three layers, because the two color files share one slot.
    ASSERT_EQ(surface->layers.size(), 3u);
    EXPECT_EQ(surface->layers[0].texture->name, QStringLiteral("b_albedo"));
    EXPECT_EQ(surface->layers[1].name, QStringLiteral("normal"));
    // The grey image still becomes the normal layer, with its format left as it was; the warning
    // does not drop the file.
    EXPECT_EQ(surface->layers[1].texture->image->format, PixelFormat::Grey);
    EXPECT_EQ(surface->layers[2].name, QStringLiteral("metalness"));
    EXPECT_EQ(surface->layers[2].mode, LayerMode::Metalness);
    EXPECT_EQ(window->project()->textures.size(), 4u); // both colour files stay in the project
    EXPECT_EQ(access->currentPanel(), access->maskedSurfacePanel());
}

// No answer is queued here, which stands for a cancelled chooser. The surface is expected all the
// same, under its default name, without layers and open.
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
    // Only the file's existence matters; it gives the drop something that is not an image.
    QFile text(path("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    // The folder holds one file for each of two slots, the two images that the question counts
    // further down.
    QDir(scratch.path()).mkdir(QStringLiteral("set"));
    ASSERT_TRUE(AppTest::writeRampImage(path("set/brick_col.png"), 16, 16, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("set/brick_rough.png"), 16, 16, PixelFormat::Grey));

    // Builds a drop of local files and passes it straight to the window's handler. The mime data
    // and the event live on the stack, so the drop has to be dealt with before the call returns,
    // and that includes any question it raises.
    auto drop = [this](const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        QDropEvent event(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Cleared beforehand, so a true result can come only from the handler accepting the drop.
        event.setAccepted(false);
        access->drop(&event);
        return event.isAccepted();
    };

    // The text file neither makes the drop fail nor becomes a texture: two files go in and one
    // texture row comes out.
    EXPECT_TRUE(drop({ path("loose.png"), path("notes.txt") }));
    ASSERT_EQ(window->model()->item(1)->rowCount(), 1);
    EXPECT_EQ(window->model()->item(1)->child(0)->text(), QStringLiteral("loose"));
    EXPECT_TRUE(files.captions.isEmpty()); // no file dialog for dropped files

    QString question;
    // Set up before the folder is dropped, because the question is modal and holds up the drop
    // call until a button is clicked. The text is copied out for the check that follows, as the
    // box may be gone by then.
    AppTest::answerNextModal([&question](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        question = box->text();
        // The button is found by its label, so rewording "Masked Surface" in the window needs the
        // same change here.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Masked Surface"))
                b->click();
    });
    EXPECT_TRUE(drop({ path("set") }));
    EXPECT_TRUE(question.contains(QStringLiteral("2 images")));
    // The check for a single surface also shows that the earlier drop of a loose image made none.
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
    // execute gives a negative code when the program cannot be started, so comparing with 0 covers
    // a missing program as well as one that fails.
    if (QProcess::execute(QStringLiteral("convert"), { QStringLiteral("-version") }) != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    // A flat colour would be written as a 1-bit palette PNG; the PNG48: prefix keeps 16-bit RGB.
    const struct {
        // The output file, the format prefix put directly before its path, and the arguments that
        // draw the picture.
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
        // A copy, since the output path is appended and the table is const.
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
        // The width matches the size asked of the other program, so each format was really
        // decoded.
        EXPECT_EQ(surface->layers[size_t(i)].texture->image->width, 32u);
    }
    const Image* normal = surface->layers[1].texture->image;
    ASSERT_EQ(normal->format, PixelFormat::Normal);
    // The file's (128, 128, 255) decodes to 2 * 128 / 255 - 1 = 0.004 for x and y and to 1 for z,
    // a vector pointing straight out within the tolerance of 0.01.
    const Pixel p = normal->pixelAt(5, 5);
    EXPECT_NEAR(p[0], 0.f, 0.01f);
    EXPECT_NEAR(p[1], 0.f, 0.01f);
    EXPECT_NEAR(p[2], 1.f, 0.01f);
    EXPECT_EQ(messages.countContaining(QString(), MessageLevel::Warning), 0);
}

// Whole folders as the libraries ship them: every file finds its layer, a DirectX normal map is
// flipped in green, a packed map becomes three layers of its channels and a gloss map an
// inverted roughness layer; the files made for them lie beside the sources.
TEST_F(PbrImportTest, FoldersNamedAsTextureLibrariesNameThem)
{
    // One folder to import and what must come of it. The label also names the folder on disk, so
    // the paths expected at the end of the test contain it.
    struct Set {
        const char* what;
        QStringList files;
        QStringList layers; // expected layer names, in slot order
        bool flippedNormal;
    };
    // The order counts: each set adds one surface row, and the checks after the loop take row 1 as
    // the packed set and row 2 as the one with the gloss map. The second set turns four files into
    // six layers, because the packed one supplies three.
    const Set sets[] = {
        { "ambientCG",
            { "Ground010_1K_Color.png", "Ground010_1K_NormalDX.png", "Ground010_1K_Roughness.png",
                "Ground010_1K_Displacement.png", "Ground010_1K_AmbientOcclusion.png", "Ground010_1K_Metalness.png" },
            { "color", "normal", "displacement", "roughness", "metalness", "occlusion" }, true },
        { "Poly Haven", { "rock_diff_1k.png", "rock_nor_gl_1k.png", "rock_disp_1k.png", "rock_arm_1k.png" },
            { "color", "normal", "displacement", "roughness", "metalness", "occlusion" }, false },
        { "game data", { "crate_d.png", "crate_n.png", "crate_s.png", "crate_z.png", "crate_gloss.png" },
            { "color", "normal", "displacement", "roughness", "specular" }, false },
    };
    for (const Set& set : sets) {
        SCOPED_TRACE(set.what);
        const QString folder = path(QString::fromLatin1(set.what));
        ASSERT_TRUE(QDir().mkpath(folder));
        QStringList paths;
        for (const QString& name : set.files) {
            paths << folder + QLatin1Char('/') + name;
            ASSERT_TRUE(AppTest::writeRampImage(paths.last(), 24, 16, PixelFormat::RGB));
        }
        MorviaTest::MessageRecorder messages;
        files.answers << paths;
        // Surfaces of earlier sets stay in the tree, so the new one is found at the old row count
        // and onlySurface cannot be used here.
        const int before = int(window->model()->item(0)->rowCount());
        ui()->actionImport_PBR_as_Standard->trigger();
        ASSERT_EQ(window->model()->item(0)->rowCount(), before + 1);
        SurfaceData* surface = dynamic_cast<SurfaceModelItem*>(window->model()->item(0)->child(before))->surface;
        QStringList layers;
        for (const SurfaceLayer& layer : surface->layers)
            layers << layer.name;
        // Comparing whole lists catches a missing, an extra and a misplaced layer at once.
        EXPECT_EQ(layers, set.layers);
        EXPECT_EQ(messages.countContaining(QStringLiteral("skipping"), MessageLevel::Warning), 0);

        // Gives null for a layer the set lacks, which the specular check below relies on. The
        // pointer leads into the surface's own layer list and holds as long as that list does not
        // change.
        auto layerNamed = [surface](const char* name) -> const SurfaceLayer* {
            for (const SurfaceLayer& layer : surface->layers)
                if (layer.name == QLatin1String(name))
                    return &layer;
            return nullptr;
        };
        const SurfaceLayer* normal = layerNamed("normal");
        ASSERT_NE(normal, nullptr);
        ASSERT_EQ(normal->texture->image->format, PixelFormat::Normal);
        // The flip is kept as a flag on the image, and pixelAt applies it, as the sign of the
        // green value below shows.
        EXPECT_EQ(normal->texture->image->invertY, set.flippedNormal);
        EXPECT_FALSE(normal->texture->image->invertX);
        // The ramp's green at row 12 of 16 is 0.75: +0.5 read as a GL map, -0.5 as a DirectX one.
        EXPECT_NEAR(normal->texture->image->pixelAt(6, 12)[1], set.flippedNormal ? -0.5f : 0.5f, 0.02f);
        // Each layer's mode is its slot; the specular layer is a Custom one.
        for (const SurfaceLayer& layer : surface->layers)
            for (int slot = 0; slot < kPbrPurposeCount; ++slot) {
                // Finds the slot by comparing layer names, then expects the mode to have the same
                // number. This ties the order of PbrPurpose to that of LayerMode: reordering one
                // enum without the other fails here.
                if (pbrLayerName(PbrPurpose(slot)) == layer.name) {
                    EXPECT_EQ(int(layer.mode), slot) << layer.name.toStdString();
                }
            }
        if (const SurfaceLayer* specular = layerNamed("specular")) {
            EXPECT_EQ(specular->mode, LayerMode::Custom);
        }
    }

    // The packed map: red, green and blue became occlusion, roughness and metalness, read from
    // files of their own (the next load reads them, not the packed file).
    SurfaceData* polyHaven = dynamic_cast<SurfaceModelItem*>(window->model()->item(0)->child(1))->surface;
    // The channel index picks the expected value from the ramp's red, green and blue below.
    const struct {
        const char* layer;
        int channel;
    } packed[] = { { "occlusion", 0 }, { "roughness", 1 }, { "metalness", 2 } };
    for (const auto& p : packed) {
        const SurfaceLayer* layer = nullptr;
        for (const SurfaceLayer& l : polyHaven->layers)
            if (l.name == QLatin1String(p.layer))
                layer = &l;
        ASSERT_NE(layer, nullptr) << p.layer;
        // Each split file takes the packed file's base name plus "_split_" and the layer name, and
        // lies in the same folder.
        EXPECT_EQ(layer->texture->path,
            path(QStringLiteral("Poly Haven/rock_arm_1k_split_%1.png").arg(QLatin1String(p.layer))));
        EXPECT_TRUE(QFileInfo::exists(layer->texture->path));
        const Image* image = layer->texture->image;
        // A split layer has a single channel, so its value is read from component 0 whichever
        // channel it came from.
        ASSERT_EQ(image->format, PixelFormat::Grey) << p.layer;
        // Ramp channels: red x / 24, green y / 16, blue 0.5.
        const float expected[] = { 17.f / 24.f, 5.f / 16.f, 0.5f };
        // At (17, 5) the channels are about 0.71, 0.31 and 0.5, far enough apart that a swapped
        // pair would show.
        EXPECT_NEAR(image->pixelAt(17, 5)[0], expected[p.channel], 0.01f) << p.layer;
    }
    // The gloss map: roughness is one minus its red (the ramp's x / 24).
    SurfaceData* game = dynamic_cast<SurfaceModelItem*>(window->model()->item(0)->child(2))->surface;
    // The layer is certain to be found, as the list comparison in the loop above already covered
    // this surface's names.
    for (const SurfaceLayer& layer : game->layers)
        if (layer.name == QLatin1String("roughness")) {
            EXPECT_EQ(layer.texture->path, path(QStringLiteral("game data/crate_gloss_split_roughness.png")));
            // At x = 6 the gloss is 6 / 24 = 0.25, so the roughness must read 0.75; a map that was
            // not inverted would give 0.25.
            EXPECT_NEAR(layer.texture->image->pixelAt(6, 3)[0], 1.f - 6.f / 24.f, 0.01f);
        }
}
