// The library's item model: root rows, the children made from a project, the thumbnails and
// the model-item signal.
#include "AppTestSupport.h"

#include "DirectionMapModelItem.h"
#include "Mesh.h"
#include "ModelModelItem.h"
#include "Project.h"
#include "ProjectModel.h"
#include "ScaleMapModelItem.h"
#include "SurfaceModelItem.h"
#include "TextureModelItem.h"

#include <QListView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace ProjectData;

// gtest builds a new fixture object for each test, so every test gets its own widget, while the
// application is set up once for the suite.
class ProjectModelTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is constructed. That order matters because the
    // QListView member is a QWidget, and Qt aborts when a widget is built without an application
    // object.
    static void SetUpTestSuite() { AppTest::ensureApplication(); }
    // Handed to populate(), which takes the folder icons from its style; it is never shown.
    QListView styleWidget;
};

TEST_F(ProjectModelTest, ChildrenFollowTheProjectListsUnderTheirRoots)
{
    // The two meshes are real files because the last check counts triangles read from disk.
    QTemporaryDir dir;
    ASSERT_TRUE(AppTest::writeQuadObj(dir.filePath("a.obj")));
    ASSERT_TRUE(AppTest::writeQuadObj(dir.filePath("b.obj")));
    Project project;
    // The kinds are added interleaved (direction, scale, direction), so the order checked below
    // can only come from grouping by kind.
    project.addDirectionMap();
    project.addScaleMap();
    project.addDirectionMap();
    project.addSurface(QStringLiteral("Wall"));
    project.addMixedSurface(QStringLiteral("Blend"));
    project.addModel(dir.filePath("a.obj"));
    project.addModel(dir.filePath("b.obj"));

    ProjectModel model;
    std::vector<ModelModelItem*> created;
    // Connected before populate(), since the signals are emitted during that call and would
    // otherwise be missed.
    QObject::connect(
        &model, &ProjectModel::modelItemCreated, [&created](ModelModelItem* item) { created.push_back(item); });
    model.populate(&project, &styleWidget);
    EXPECT_EQ(model.project, &project);
    // The checks below use root 0 for surfaces, 2 for models and 3 for utilities. A failed ASSERT
    // ends the test before item() can return null for a missing row.
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_FALSE(model.item(0)->icon().isNull()); // the style's folder icon

    QStandardItem* utilities = model.item(3);
    ASSERT_EQ(utilities->rowCount(), 3);
    EXPECT_NE(dynamic_cast<DirectionMapModelItem*>(utilities->child(0)), nullptr);
    EXPECT_NE(dynamic_cast<DirectionMapModelItem*>(utilities->child(1)), nullptr);
    EXPECT_NE(dynamic_cast<ScaleMapModelItem*>(utilities->child(2)), nullptr);
    // Within one kind the rows keep the order of the project list, so the two direction maps must
    // not be swapped.
    EXPECT_EQ(utilities->child(0)->text(), project.directionMaps[0]->name);
    EXPECT_EQ(utilities->child(1)->text(), project.directionMaps[1]->name);

    ASSERT_EQ(model.item(0)->rowCount(), 2);
    // The mixed surface shares the surfaces list with the plain one and, being added second, sits
    // at index 1 in both list and tree.
    EXPECT_EQ(dynamic_cast<SurfaceModelItem*>(model.item(0)->child(1))->surface, project.surfaces[1]);
    EXPECT_EQ(model.item(0)->child(0)->toolTip(), QStringLiteral("Wall"));

    // One signal per model item, in list order, each item with its mesh read.
    ASSERT_EQ(created.size(), 2u);
    ModelModelItem* first = created[0];
    ModelModelItem* second = created[1];
    EXPECT_EQ(first, model.item(2)->child(0));
    EXPECT_EQ(second, model.item(2)->child(1));
    EXPECT_EQ(second->modelData, project.models[1]);
    // The quad face is split into two triangles.
    EXPECT_EQ(first->mesh->triangleCount(), 2);
}

TEST_F(ProjectModelTest, SurfaceWithoutColourLayerGetsThePlainGreyBall)
{
    Project project;
    SurfaceData* surface = project.addSurface(QStringLiteral("Bumps"));
    // The file does not exist and the layer is not a Color layer, so there is no picture to wrap
    // around the ball.
    TextureData* texture = project.addTexture(QStringLiteral("/nonexistent/bumps.png"));
    SurfaceLayer& layer = surface->addLayer();
    layer.texture = texture;
    layer.mode = LayerMode::Normal;

    const QImage ball = ProjectModel::surfaceThumbnail(surface);
    ASSERT_EQ(ball.size(), QSize(128, 128));
    // Pixel 0 maps to 0 / 128 * 2 - 1 = -1 on both axes, a distance of about 1.41 from the centre,
    // beyond the radius of 1.
    EXPECT_EQ(ball.pixelColor(0, 0), QColor(128, 128, 128)); // outside the ball
    EXPECT_EQ(ball.pixelColor(64, 64), QColor(255, 255, 255)); // (cos 0 + 0.5) / 1.5 = 1
    // At d = 0.5: (cos(pi / 4) + 0.5) / 1.5 * 255, truncated.
    const int rim = int((std::cos(0.5 * M_PI / 2) + 0.5) / 1.5 * 255.0);
    // Pixel 96 maps to 96 / 128 * 2 - 1 = 0.5 and pixel 64 to 0, hence d = 0.5. The shade is about
    // 0.805, which gives a grey of 205.
    EXPECT_EQ(ball.pixelColor(96, 64), QColor(rim, rim, rim));
}

TEST_F(ProjectModelTest, SurfaceThumbnailWrapsTheFirstColourLayerAroundTheBall)
{
    Project project;
    SurfaceData* surface = project.addSurface(QStringLiteral("Ramp"));
    // Two textures: the first Color layer with an image is the one used.
    TextureData* normal = project.addTexture(QStringLiteral("/nonexistent/n.png"));
    TextureData* colour = project.addTexture(QStringLiteral("/nonexistent/c.png"));
    // A texture whose file is missing has no image; give this one its pixels by hand.
    ASSERT_EQ(colour->image, nullptr);
    colour->image = new Image(40, 20, PixelFormat::RGB);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            float* p = colour->image->row(y) + x * 3;
            // Red encodes the column and green the row, so a thumbnail pixel tells which texel was
            // read; blue stays constant and shows the shade alone.
            p[0] = float(x) / 40.f;
            p[1] = float(y) / 20.f;
            p[2] = 0.25f;
        }
    // The Normal layer comes first, so taking the first layer regardless of its mode would not
    // find the picture.
    SurfaceLayer& n = surface->addLayer();
    n.texture = normal;
    n.mode = LayerMode::Normal;
    SurfaceLayer& c = surface->addLayer();
    c.texture = colour;
    c.mode = LayerMode::Color;

    const QImage ball = ProjectModel::surfaceThumbnail(surface);
    // The centre reads column W * 0.5 and row H * 0.5 at full shade.
    const QColor centre = ball.pixelColor(64, 64);
    // Column 20 holds 0.5, and 127.5 is truncated to 127, not rounded.
    EXPECT_EQ(centre.red(), int(20.f / 40.f * 255.f));
    EXPECT_EQ(centre.green(), int(10.f / 20.f * 255.f));
    EXPECT_EQ(centre.blue(), int(0.25f * 255.f));
    EXPECT_EQ(ball.pixelColor(2, 2), QColor(128, 128, 128));
    // Further down the picture reads rows further up the image (v = acos(y) / pi).
    const QColor lower = ball.pixelColor(64, 96);
    // Pixel 96 gives y = 0.5, so v = 1/3 and the row is int(6.67) = 6. Its green of 0.3 times the
    // shade of 0.805 comes out as 61.
    const double v = std::acos(0.5) / M_PI;
    const double shade = (std::cos(0.5 * M_PI / 2) + 0.5) / 1.5;
    EXPECT_EQ(lower.green(), int(std::clamp(shade * (int(20 * v) / 20.0), 0.0, 1.0) * 255.0));

    // Off the centre column the longitude is stretched by 1 / sqrt(e) towards the poles.
    {
        // Here x = 0.25 and y = 0.5, so vv = 1/3 and e = 1 / sqrt(2/3), about 1.22. The column
        // becomes int(23.9) = 23, and its red of 0.575 times the shade of 0.759 gives 111.
        const float x = 80.f / 128.f * 2.f - 1.f, y = 96.f / 128.f * 2.f - 1.f;
        const float a = std::acos(x), d = std::sqrt(x * x + y * y);
        const float vv = float(std::acos(double(y)) / M_PI);
        const float e = 1.f / std::sqrt(1.f - std::fabs((vv - 0.5f) * 2.f));
        const int column = int(40.f * (e * (1.f - a / float(M_PI)) + 0.5f - e * 0.5f));
        const double s = (std::cos(double(d) * M_PI / 2.0) + 0.5) / 1.5;
        // The double modulo wraps the column into 0..39 even when it is negative, because % keeps
        // the sign in C++: -1 becomes 39.
        const float red = float(((column % 40) + 40) % 40) / 40.f;
        EXPECT_EQ(ball.pixelColor(80, 96).red(), int(std::clamp(float(s * red), 0.f, 1.f) * 255.f));
    }
}

TEST_F(ProjectModelTest, TextureThumbnailIsStretchedTo120AndTheToolTipNamesTheSize)
{
    Project project;
    TextureData* texture = project.addTexture(QStringLiteral("/nonexistent/wide.png"));
    ASSERT_EQ(texture->image, nullptr);
    // The image is set before the item is built, because the tool tip and icon are checked
    // straight after construction.
    texture->image = new Image(1024, 256, PixelFormat::Grey);
    TextureModelItem item(texture->name, texture, nullptr);
    EXPECT_EQ(item.toolTip(), QStringLiteral("Name: wide\nResolution: 1024X256"));
    // QIcon does not enlarge a pixmap, so a thumbnail that kept the 4:1 shape would come back as
    // 120 x 30 here.
    EXPECT_EQ(item.icon().pixmap(120, 120).size(), QSize(120, 120));
    EXPECT_EQ(item.icon().availableSizes(), QList<QSize> { QSize(120, 120) });
}
