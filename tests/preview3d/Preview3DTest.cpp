// The 3D preview rendered offscreen under Xvfb: what a person would see in the frame.
#include "Preview3D.h"
#include "GlTestSupport.h"
#include "GlxProbe.h"
#include "LayeredImage.h"
#include "Mesh.h"
#include "MessageRecorder.h"
#include "ModelData.h"
#include "Project.h"
#include "ScopedWorkingDirectory.h"
#include "SeamFixer.h"
#include "TestFiles.h"
#include "TestImages.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

using namespace GlTest;
using MorviaTest::MessageRecorder;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
const QRgb kDefaultBackground = qRgb(128, 153, 179); // (0.5, 0.6, 0.7)

// Every test runs in a fresh working directory holding three procedural sky sets (warm, blue,
// neutral), so that the frames do not depend on the delivered data.
class Preview3DFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writeSkySet(0, 1.3f, 0.95f, 0.6f));
        ASSERT_TRUE(writeSkySet(1, 0.6f, 0.85f, 1.4f));
        ASSERT_TRUE(writeSkySet(2, 1.f, 1.f, 1.f));
    }

    std::unique_ptr<Preview3D> makePreview()
    {
        auto preview = std::make_unique<Preview3D>();
        return preview;
    }

    QImage render(Preview3D& preview, const QString& artefact = QString(), int w = kWidth, int h = kHeight)
    {
        QImage frame = preview.renderImage(w, h).convertToFormat(QImage::Format_RGB32);
        if (!artefact.isEmpty())
            saveArtefact(frame, artefact);
        return frame;
    }

    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(MorviaTest::writeFile(path, content)) << path.toStdString();
        return path;
    }

    MorviaTest::ScopedWorkingDirectory dir; // the working directory while the test runs
};

} // namespace

TEST_F(Preview3DFrame, EachModelCoversItsProjectedArea)
{
    auto preview = makePreview();
    struct Case {
        int type;
        const char* name;
        double minFill; // covered share of the projected bounding box
        double maxFill;
    };
    const Case cases[] = {
        { Preview3D::Cube, "cube", 0.6, 0.95 },
        { Preview3D::Sphere, "sphere", 0.72, 0.82 }, // a disc fills pi / 4 of its box
        { Preview3D::Plane, "plane", 0.75, 0.92 }, // a trapezoid seen from above
        { Preview3D::Cylinder, "cylinder", 0.75, 0.95 },
    };
    for (const Case& c : cases) {
        preview->setModelType(c.type);
        const QImage frame = render(*preview, QString("model_%1").arg(c.name));
        ASSERT_FALSE(frame.isNull());
        const Coverage cover = coverage(frame, kDefaultBackground);
        const QRectF expected = projectedBox(*preview, *preview->currentMesh(), kWidth, kHeight);
        ASSERT_GT(cover.pixels, 0) << c.name;
        EXPECT_NEAR(cover.box.left(), expected.left(), 2.0) << c.name;
        EXPECT_NEAR(cover.box.right(), expected.right(), 2.0) << c.name;
        EXPECT_NEAR(cover.box.top(), expected.top(), 2.0) << c.name;
        EXPECT_NEAR(cover.box.bottom(), expected.bottom(), 2.0) << c.name;
        const double fill = double(cover.pixels) / (double(cover.box.width()) * cover.box.height());
        EXPECT_GT(fill, c.minFill) << c.name;
        EXPECT_LT(fill, c.maxFill) << c.name;
        // Flat shading of the white stand-in texture: the middle of the model is white.
        const QRgb centre = frame.pixel(int(expected.center().x()), int(expected.center().y()));
        EXPECT_EQ(centre, qRgb(255, 255, 255)) << c.name;
    }
}

namespace {

// The lighting presets of the main window, as slider positions turned into values.
struct Preset {
    int lighting, environment;
    float environmentScaler, lightScaler, metalness, roughness;
    int background;
};

void applyPreset(Preview3D& p, const Preset& s)
{
    p.setLightingMode(s.lighting);
    p.setEnvironmentMode(s.environment);
    p.setEnvironmentScaler(s.environmentScaler);
    p.setLightScaler(s.lightScaler);
    p.setMetalness(s.metalness);
    p.setRoughness(s.roughness);
    p.setBackgroundMode(s.background);
    p.setEnvironmentMapScaler(1.f);
}

// A soft checker in two warm tones, the kind of colour layer the preview shows.
std::unique_ptr<Image> checkerTexture(uint32_t size, int cells)
{
    auto image = std::make_unique<Image>(size, size, PixelFormat::RGB);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const bool odd = ((x * uint32_t(cells) / size) + (y * uint32_t(cells) / size)) % 2 == 1;
            float* p = image->row(y) + size_t(x) * 3;
            p[0] = odd ? 0.8f : 0.55f;
            p[1] = odd ? 0.6f : 0.35f;
            p[2] = odd ? 0.4f : 0.25f;
        }
    return image;
}

} // namespace

TEST_F(Preview3DFrame, LightingModesShadeTheSphereLikeTheirLights)
{
    auto preview = makePreview();
    // Matte mid grey: white would clip under the presets' light, and diffuse light alone
    // tells where the lights are.
    Image grey(8, 8, PixelFormat::Grey);
    for (size_t i = 0; i < grey.sampleCount(); ++i)
        grey.data[i] = 0.4f;
    preview->setLayers({ { ProjectData::LayerMode::Color, &grey } });
    preview->setModelType(Preview3D::Sphere);
    preview->setBackgroundColor(0.f, 0.f, 0.f);
    // The sphere's silhouette on screen and points at 60% of its radius in each direction.
    render(*preview);
    const QRectF box = projectedBox(*preview, *preview->currentMesh(), kWidth, kHeight);
    const QPointF c = box.center();
    const double r = 0.6 * box.width() / 2;
    const QPointF left(c.x() - r, c.y()), right(c.x() + r, c.y()), up(c.x(), c.y() - r), down(c.x(), c.y() + r);
    const QPointF upRight(c.x() + r * 0.7, c.y() - r * 0.7), downLeft(c.x() - r * 0.7, c.y() + r * 0.7);

    QImage frames[6];
    for (int mode = 0; mode < 6; ++mode) {
        applyPreset(*preview, { mode, 2, 0.5f, 1.f, 0.f, 1.f, 0 });
        frames[mode] = render(*preview, QString("lighting_%1").arg(mode));
    }
    auto lum = [&](int mode, QPointF at) { return meanColour(frames[mode], at, 3).luminance(); };

    // 0 No lighting: the colour layer as it is, everywhere on the sphere.
    EXPECT_NEAR(lum(0, left), 0.4 * 255, 1.0);
    EXPECT_NEAR(lum(0, up), 0.4 * 255, 1.0);
    // 1 Environment only: the sky lights the top, the dark ground hardly the bottom.
    EXPECT_GT(lum(1, up), lum(1, down) + 30);
    // 2 Headlamp: from the camera, a little above: the middle outshines the rims.
    EXPECT_GT(lum(2, c), lum(2, left) + 8);
    EXPECT_GT(lum(2, c), lum(2, right) + 8);
    EXPECT_GT(lum(2, up), lum(2, down));
    // 3 Rembrandt: key light upper right, half-strength fill upper left.
    EXPECT_GT(lum(3, upRight), lum(3, downLeft) + 30);
    EXPECT_GT(lum(3, right), lum(3, left));
    // 4 Split lighting: one side lit, the other at a tenth.
    EXPECT_GT(lum(4, right), lum(4, left) + 40);
    // 5 Many light: four lights around the view, left and right alike.
    EXPECT_NEAR(lum(5, left), lum(5, right), 12);
    EXPECT_GT(lum(5, left), lum(1, left));
    // Every mode looks different from every other.
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
            EXPECT_GT(frameDifference(frames[a], frames[b]), 2.0) << a << " vs " << b;
}

TEST_F(Preview3DFrame, PresetLookOnATexturedSphere)
{
    auto preview = makePreview();
    auto colour = checkerTexture(256, 8);
    preview->setLayers({ { ProjectData::LayerMode::Color, colour.get() } });
    preview->setModelType(Preview3D::Sphere);
    applyPreset(*preview, { 5, 2, 0.5f, 0.65f, 0.5f, 0.35f, 1 });
    preview->setBackgroundColor(128 / 255.f, 153 / 255.f, 179 / 255.f);
    const QImage frame = render(*preview, "preset_hdr_sphere", 480, 360);
    ASSERT_FALSE(frame.isNull());
}

namespace {

// A normal map of one tangent-space direction everywhere.
std::unique_ptr<Image> uniformNormals(float x, float y)
{
    auto image = std::make_unique<Image>(8, 8, PixelFormat::Normal);
    const float z = std::sqrt(std::max(0.f, 1.f - x * x - y * y));
    for (size_t i = 0; i < image->pixelCount(); ++i) {
        image->data[i * 3] = x;
        image->data[i * 3 + 1] = y;
        image->data[i * 3 + 2] = z;
    }
    return image;
}

std::unique_ptr<Image> greyImage(float value, PixelFormat format = PixelFormat::Grey, uint32_t size = 8)
{
    return std::unique_ptr<Image>(MorviaTest::constantImage(size, size, format, value));
}

} // namespace

TEST_F(Preview3DFrame, NormalMapTiltsTheShadingTheWayItPoints)
{
    // Split lighting: full strength from the right of the view, a tenth from the left; the
    // untilted plane faces neither. The camera looks along -x, so the plane's +v direction (+z)
    // points to the left of the screen: normals tilted towards -v turn to the strong light.
    auto preview = makePreview();
    auto grey = greyImage(0.5f);
    applyPreset(*preview, { 4, 0, 0.f, 1.f, 0.f, 1.f, 0 });

    // The same plane twice: built in, and imported from an OBJ file (y = 0, u along x, v along z).
    const QString obj = writeFile("plane.obj",
        "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\n"
        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 1 0\n"
        "f 1/1/1 4/4/1 3/3/1\nf 1/1/1 3/3/1 2/2/1\n");
    std::unique_ptr<Mesh> imported(preview->createMesh(obj));
    ASSERT_EQ(imported->triangleCount(), 2);
    preview->setCustomModel(imported.get());

    struct Tilt {
        const char* name;
        float x, y;
    };
    const Tilt tilts[] = { { "flat", 0.f, 0.f }, { "minus_v", 0.f, -0.6f }, { "plus_v", 0.f, 0.6f } };
    for (int type : { int(Preview3D::Plane), int(Preview3D::Custom) }) {
        preview->setModelType(type);
        preview->setLayers({ { ProjectData::LayerMode::Color, grey.get() } });
        preview->setLayerVisible(Preview3D::NormalSlot, true);
        const QImage none = render(*preview);
        const QPointF centre = project(*preview, QVector3D(0, 0, 0), kWidth, kHeight);
        double lum[3];
        for (int t = 0; t < 3; ++t) {
            auto normals = uniformNormals(tilts[t].x, tilts[t].y);
            preview->setLayers(
                { { ProjectData::LayerMode::Color, grey.get() }, { ProjectData::LayerMode::Normal, normals.get() } });
            const QImage frame = render(*preview, QString("normal_tilt_%1_%2").arg(type).arg(tilts[t].name));
            lum[t] = meanColour(frame, centre, 4).luminance();
            if (t == 0) { // a flat normal map changes nothing: the tangent frame is orthonormal
                EXPECT_LT(frameDifference(frame, none), 0.5) << type;
            }
        }
        EXPECT_GT(lum[1], lum[0] + 40) << "model " << type;
        EXPECT_GT(lum[1], lum[2] + 40) << "model " << type;
    }
    preview->setCustomModel(nullptr);
    preview->destroyMesh(imported.release());
}

TEST_F(Preview3DFrame, BumpsShowUnderTheLightAndHideWithTheLayer)
{
    auto preview = makePreview();
    auto colour = greyImage(0.6f, PixelFormat::RGB);
    auto bumps = GlTest::bumpNormals(256, 8);
    preview->setModelType(Preview3D::Sphere);
    applyPreset(*preview, { 3, 2, 0.5f, 1.f, 0.f, 0.6f, 1 });
    preview->setLayers(
        { { ProjectData::LayerMode::Color, colour.get() }, { ProjectData::LayerMode::Normal, bumps.get() } });
    const QImage plain = render(*preview, "bumps_hidden");
    preview->toggleLayer(Preview3D::NormalSlot);
    ASSERT_TRUE(preview->layerVisible(Preview3D::NormalSlot));
    const QImage bumpy = render(*preview, "bumps_shown", 480, 360);
    const QImage bumpySmall = render(*preview);
    EXPECT_GT(frameDifference(bumpySmall, plain), 2.0);
    // Smaller normal scale, smaller change.
    preview->setNormalScale(0.3f);
    const QImage gentle = render(*preview);
    EXPECT_LT(frameDifference(gentle, plain), frameDifference(bumpySmall, plain));
    // Hiding the layer again gives back the plain frame.
    preview->toggleLayer(Preview3D::NormalSlot);
    EXPECT_LT(frameDifference(render(*preview), plain), 0.01);
    ASSERT_FALSE(bumpy.isNull());
}

TEST_F(Preview3DFrame, DisplacementShiftsTheTextureWhenBothLayersShow)
{
    auto preview = makePreview();
    auto colour = checkerTexture(256, 16);
    auto normals = uniformNormals(0.f, 0.f);
    Image height(64, 64, PixelFormat::Grey);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            height.row(y)[x] = 0.5f + 0.5f * std::sin(float(x) * 0.3f) * std::sin(float(y) * 0.3f);
    preview->setModelType(Preview3D::Plane);
    applyPreset(*preview, { 2, 0, 0.f, 1.f, 0.f, 1.f, 0 });
    preview->setLayers({ { ProjectData::LayerMode::Color, colour.get() },
        { ProjectData::LayerMode::Normal, normals.get() }, { ProjectData::LayerMode::HeightMap, &height } });
    preview->setLayerVisible(Preview3D::NormalSlot, true);
    const QImage flat = render(*preview);
    preview->setLayerVisible(Preview3D::DisplacementSlot, true);
    const QImage displaced = render(*preview, "displacement_plane");
    EXPECT_GT(frameDifference(displaced, flat), 1.0);
    preview->setDisplacementScale(0.f);
    EXPECT_LT(frameDifference(render(*preview), flat), 0.5);
}

TEST_F(Preview3DFrame, BackgroundColourAndEnvironmentShow)
{
    auto preview = makePreview();
    preview->setModelType(Preview3D::Sphere);
    auto grey = greyImage(0.5f);
    preview->setLayers({ { ProjectData::LayerMode::Color, grey.get() } });
    const QPoint topCorner(4, 4), bottomCorner(4, kHeight - 5);
    auto colourAt = [](const QImage& f, QPoint p) { return meanColour(f, p, 2); };

    // Background colour, also when the environment lights the model.
    preview->setBackgroundColor(1.f, 0.f, 0.f);
    applyPreset(*preview, { 2, 2, 0.5f, 1.f, 0.f, 1.f, 0 });
    const QImage red = render(*preview, "background_colour");
    EXPECT_EQ(red.pixel(topCorner), qRgb(255, 0, 0));
    EXPECT_EQ(red.pixel(bottomCorner), qRgb(255, 0, 0));

    // Environment map behind the model: the warm sky of set 0 at the top, its dark ground below.
    preview->setBackgroundMode(1);
    preview->setCamera(0.f, 0.f, 5.f, 0.f);
    const QImage warm = render(*preview, "background_environment_warm");
    const Rgb warmTop = colourAt(warm, topCorner), warmBottom = colourAt(warm, bottomCorner);
    EXPECT_GT(warmTop.luminance(), warmBottom.luminance() + 50);
    EXPECT_GT(warmTop.r, warmTop.b + 30);
    // Another set: the blue sky of set 1.
    preview->setEnvironmentMapSet(1);
    EXPECT_EQ(preview->environmentMapSet(), 1);
    const QImage blue = render(*preview, "background_environment_blue");
    const Rgb blueTop = colourAt(blue, topCorner);
    EXPECT_GT(blueTop.b, blueTop.r + 30);
    // The environment-map scaler brightens the panorama.
    preview->setEnvironmentMapScaler(0.5f);
    EXPECT_LT(colourAt(render(*preview), topCorner).luminance(), blueTop.luminance() - 20);
    preview->setEnvironmentMapScaler(1.f);
    // A set outside 0-2 keeps the current one.
    preview->setEnvironmentMapSet(7);
    EXPECT_EQ(preview->environmentMapSet(), 1);
}

TEST_F(Preview3DFrame, EnvironmentModesLightTheModel)
{
    auto preview = makePreview();
    preview->setModelType(Preview3D::Sphere);
    auto grey = greyImage(0.5f);
    preview->setLayers({ { ProjectData::LayerMode::Color, grey.get() } });
    preview->setBackgroundColor(0.9f, 0.1f, 0.1f);
    render(*preview); // the projection follows the frame size
    const QRectF box = projectedBox(*preview, *preview->currentMesh(), kWidth, kHeight);
    const QPointF c = box.center();
    const QPointF up(c.x(), c.y() - 0.6 * box.height() / 2), down(c.x(), c.y() + 0.6 * box.height() / 2);

    // 0 White: grey ambient light, no tint.
    applyPreset(*preview, { 1, 0, 0.5f, 1.f, 0.f, 1.f, 0 });
    const Rgb white = meanColour(render(*preview, "environment_white"), c, 3);
    EXPECT_NEAR(white.r, white.g, 2);
    EXPECT_NEAR(white.g, white.b, 2);
    EXPECT_GT(white.luminance(), 60);
    // 1 Background Color: the ambient light takes the background colour.
    preview->setEnvironmentMode(1);
    const Rgb tinted = meanColour(render(*preview, "environment_background"), c, 3);
    EXPECT_GT(tinted.r, tinted.g + 60);
    // 2 Environment Map: lit by the sky, brighter from above than from the ground.
    preview->setEnvironmentMode(2);
    const QImage sky = render(*preview, "environment_map");
    EXPECT_GT(meanColour(sky, up, 3).luminance(), meanColour(sky, down, 3).luminance() + 15);
    // More ambient strength, more light.
    preview->setEnvironmentScaler(1.f);
    EXPECT_GT(meanColour(render(*preview), c, 3).luminance(), meanColour(sky, c, 3).luminance() + 10);
}

TEST_F(Preview3DFrame, MetalAndMirrorReflectTheEnvironment)
{
    auto preview = makePreview();
    preview->setModelType(Preview3D::Sphere);
    auto colour = greyImage(0.9f, PixelFormat::RGB);
    preview->setLayers({ { ProjectData::LayerMode::Color, colour.get() } });
    applyPreset(*preview, { 1, 2, 1.f, 1.f, 1.f, 0.f, 1 });
    preview->setCamera(0.f, 0.f, 5.f, 0.f);
    const QImage mirror = render(*preview, "metal_mirror", 480, 360);
    const QRectF box = projectedBox(*preview, *preview->currentMesh(), 480, 360);
    const QPointF c = box.center();
    // A chrome ball shows the sky in its upper half and the dark ground in its lower half.
    const double upper = meanColour(mirror, QPointF(c.x(), c.y() - 0.5 * box.height() / 2), 3).luminance();
    const double lower = meanColour(mirror, QPointF(c.x(), c.y() + 0.5 * box.height() / 2), 3).luminance();
    EXPECT_GT(upper, lower + 60);
    // No stray dot of the opposite pole where the reflection points straight down.
    double darkest = 255, brightest = 0;
    for (int y = int(c.y() + 0.3 * box.height() / 2); y < int(c.y() + 0.9 * box.height() / 2); ++y) {
        const double l = meanColour(mirror, QPointF(c.x(), y), 0).luminance();
        darkest = std::min(darkest, l);
        brightest = std::max(brightest, l);
    }
    EXPECT_LT(brightest - darkest, 25);
    // Rough metal blurs the reflection: the two halves come closer.
    preview->setRoughness(1.f);
    const QImage rough = render(*preview, "metal_rough", 480, 360);
    const double roughUpper = meanColour(rough, QPointF(c.x(), c.y() - 0.5 * box.height() / 2), 3).luminance();
    const double roughLower = meanColour(rough, QPointF(c.x(), c.y() + 0.5 * box.height() / 2), 3).luminance();
    EXPECT_LT(roughUpper - roughLower, upper - lower);
}

namespace {

// A smooth field that does not repeat over the texture, like a synthesised layer whose islands
// were filled from unrelated places: the two sides of a cut differ.
std::unique_ptr<Image> smoothField(uint32_t size)
{
    auto image = std::make_unique<Image>(size, size, PixelFormat::RGB);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const float fx = float(x) / float(size), fy = float(y) / float(size);
            float* p = image->row(y) + size_t(x) * 3;
            for (int c = 0; c < 3; ++c)
                p[c] = 0.5f + 0.4f * std::sin(3.7f * fx + 1.9f * float(c) + 2.f * fy);
        }
    return image;
}

// Mean colour difference between the pixels `offset` to the left and right of the projected
// line x = 1, z = 0 (the cylinder's cut), over the middle of its height.
double jumpAcrossCut(const Preview3D& preview, const QImage& frame, int offset)
{
    double sum = 0;
    int n = 0;
    for (float y = -0.6f; y <= 0.6f; y += 0.05f) {
        const QPointF p = project(preview, QVector3D(1.f, y, 0.f), frame.width(), frame.height());
        const Rgb a = meanColour(frame, QPointF(p.x() - offset, p.y()), 0);
        const Rgb b = meanColour(frame, QPointF(p.x() + offset, p.y()), 0);
        sum += (std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b)) / 3.0;
        ++n;
    }
    return sum / n;
}

} // namespace

TEST_F(Preview3DFrame, SeamFixedCylinderShowsASmallerJumpAcrossItsCut)
{
    // The cylinder with its side squeezed into u = 0.1 .. 0.9, as a custom model; the camera
    // looks straight at the cut (angle 0 is the +x side).
    Mesh source;
    source.makeCylinder(32, 1);
    std::vector<MeshVertex> vertices = source.vertices();
    for (MeshVertex& v : vertices)
        v.texCoord[0] = 0.1f + 0.8f * v.texCoord[0];
    auto* mesh = new Mesh;
    mesh->setVertices(vertices, 1);
    auto preview = makePreview();
    preview->setCustomModel(mesh);
    preview->setModelType(Preview3D::Custom);
    preview->setCamera(0.f, 0.2f, 3.5f, 0.f);
    auto texture = smoothField(256);
    preview->setLayers({ { ProjectData::LayerMode::Color, texture.get() } });
    const QImage before = render(*preview, "seam_cylinder_before", 480, 360);
    const double jumpBefore = jumpAcrossCut(*preview, before, 2);

    mesh->computeSeamRecords();
    Image seamMap(512, 512, PixelFormat::RGB);
    ASSERT_TRUE(SeamFixer::fixSeams(*mesh, &seamMap, { texture.get() }));
    preview->setLayers({ { ProjectData::LayerMode::Color, texture.get() } });
    const QImage after = render(*preview, "seam_cylinder_after", 480, 360);
    const double jumpAfter = jumpAcrossCut(*preview, after, 2);

    EXPECT_GT(jumpBefore, 20.0);
    EXPECT_LT(jumpAfter, jumpBefore * 0.4) << "before " << jumpBefore << " after " << jumpAfter;
    preview->destroyMesh(mesh);
}

namespace {

// Records Qt's own warnings (QOpenGL resource complaints among them) while alive.
class QtWarnings {
public:
    QtWarnings() { previous = qInstallMessageHandler(&QtWarnings::handler); }
    ~QtWarnings() { qInstallMessageHandler(previous); }
    static QStringList& texts()
    {
        static QStringList list;
        return list;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            texts() << text;
    }
    QtMessageHandler previous;
};

const QByteArray kBoxObj = "v 0 0 0\nv 4 0 0\nv 4 2 0\nv 0 2 0\nv 0 0 2\nv 4 0 2\nv 4 2 2\nv 0 2 2\n"
                           "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                           "f 1/1 4/4 3/3 2/2\nf 5/1 6/2 7/3 8/4\nf 1/1 2/2 6/3 5/4\n"
                           "f 4/1 8/2 7/3 3/4\nf 1/1 5/2 8/3 4/4\nf 2/1 3/2 7/3 6/4\n";

} // namespace

TEST_F(Preview3DFrame, CustomModelFollowsItsRecordAndCanBeReplaced)
{
    QtWarnings warnings;
    QtWarnings::texts().clear();
    auto preview = makePreview();
    std::vector<Mesh*> changes;
    QObject::connect(preview.get(), &Preview3D::ModelChanged, [&](Mesh* m) { changes.push_back(m); });

    // A flat box (4 x 2 x 2 in file units), imported and fitted into the unit sphere.
    Mesh* mesh = preview->createMesh(writeFile("box.obj", kBoxObj));
    ASSERT_EQ(mesh->triangleCount(), 12);
    ProjectData::ModelData record;
    preview->setCustomModel(mesh, &record);
    preview->setModelType(Preview3D::Custom);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), mesh);
    EXPECT_EQ(preview->currentMesh(), mesh);
    const Coverage full = coverage(render(*preview, "custom_box"), kDefaultBackground);
    ASSERT_GT(full.pixels, 0);
    const QRectF expected = projectedBox(*preview, *mesh, kWidth, kHeight);
    EXPECT_NEAR(full.box.width(), expected.width(), 3.0);

    // Scale and rotation are read from the record at every paint.
    record.Scale = 0.5f;
    const Coverage half = coverage(render(*preview, "custom_box_half"), kDefaultBackground);
    EXPECT_NEAR(double(half.box.width()) / full.box.width(), 0.5, 0.08);
    record.Scale = 1.f;
    record.RotY = 90.f; // the long side now faces the camera
    const Coverage turned = coverage(render(*preview, "custom_box_turned"), kDefaultBackground);
    EXPECT_GT(turned.box.width(), full.box.width() * 1.3);

    // Deleting the shown model: the preview forgets it and shows the background only.
    preview->destroyMesh(mesh);
    EXPECT_EQ(changes.back(), nullptr);
    EXPECT_EQ(preview->currentMesh(), nullptr);
    EXPECT_EQ(coverage(render(*preview), kDefaultBackground).pixels, 0);

    // A mesh drawn once and deleted later with no context current frees its buffers itself.
    Mesh* second = preview->createMesh(writeFile("box2.obj", kBoxObj));
    preview->setCustomModel(second);
    render(*preview);
    preview->setCustomModel(nullptr);
    ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
    delete second;
    render(*preview);
    EXPECT_TRUE(QtWarnings::texts().isEmpty()) << QtWarnings::texts().join("\n").toStdString();
}

namespace {

// The buffer object names that exist in the view's context (and its share group) now.
std::set<GLuint> buffersOf(Preview3D& preview)
{
    std::set<GLuint> names;
    preview.makeCurrent();
    GlTest::noteGlxDisplay();
    QOpenGLFunctions* f = QOpenGLContext::currentContext()->functions();
    for (GLuint n = 1; n < 4096; ++n)
        if (f->glIsBuffer(n))
            names.insert(n);
    preview.doneCurrent();
    return names;
}

// The one name in after that is not in before, or 0.
GLuint newBuffer(const std::set<GLuint>& before, const std::set<GLuint>& after)
{
    std::vector<GLuint> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    return added.size() == 1 ? added.front() : 0;
}

} // namespace

TEST_F(Preview3DFrame, CustomMeshBuffersLiveInTheViewsContextAndAreFreedWithTheMesh)
{
    auto preview = makePreview();
    preview->setModelType(Preview3D::Sphere);
    render(*preview);
    ASSERT_TRUE(preview->isInitialized());
    const QString box = writeFile("box.obj", kBoxObj);

    // Made once the view is ready: uploaded right away, with the view's context.
    const std::set<GLuint> before = buffersOf(*preview);
    Mesh* mesh = preview->createMesh(box);
    EXPECT_TRUE(mesh->isUploaded());
    const GLuint first = newBuffer(before, buffersOf(*preview));
    ASSERT_NE(first, 0u);
    preview->setCustomModel(mesh);
    preview->setModelType(Preview3D::Custom);
    const Coverage shown = coverage(render(*preview), kDefaultBackground);
    ASSERT_GT(shown.pixels, 0);

    // Destroyed by the view: its buffer is gone from the share group.
    preview->destroyMesh(mesh);
    EXPECT_EQ(GlTest::bufferExistsForGlx(preview->context(), first), 0);
    EXPECT_EQ(buffersOf(*preview).count(first), 0u);

    // Deleted with no context current after it was drawn: freed all the same.
    const std::set<GLuint> beforeSecond = buffersOf(*preview);
    Mesh* second = preview->createMesh(box);
    const GLuint secondBuffer = newBuffer(beforeSecond, buffersOf(*preview));
    ASSERT_NE(secondBuffer, 0u);
    preview->setCustomModel(second);
    render(*preview);
    preview->setCustomModel(nullptr);
    ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
    ASSERT_EQ(GlTest::bufferExistsForGlx(preview->context(), secondBuffer), 1);
    delete second;
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
    // Freed by the deletion itself, not merely queued until a context of the group is next
    // made current (as Qt would do on its own, and as buffersOf does).
    EXPECT_EQ(GlTest::bufferExistsForGlx(preview->context(), secondBuffer), 0);
    EXPECT_EQ(buffersOf(*preview).count(secondBuffer), 0u);

    // A new mesh made after both (its buffer may reuse a freed name) shows like the first.
    Mesh* third = preview->createMesh(box);
    preview->setCustomModel(third);
    const Coverage again = coverage(render(*preview), kDefaultBackground);
    EXPECT_EQ(again.pixels, shown.pixels);
    EXPECT_EQ(again.box, shown.box);
    preview->destroyMesh(third);
}

TEST_F(Preview3DFrame, CustomMeshOutlivesTheViewThatDrewIt)
{
    // The mesh belongs to its record, not to the view: a view that goes away frees the GPU copy
    // it made, and another view of the share group draws the mesh afresh.
    auto other = makePreview();
    other->setModelType(Preview3D::Sphere);
    render(*other);
    auto view = makePreview();
    render(*view);
    const std::set<GLuint> before = buffersOf(*view);
    Mesh* mesh = view->createMesh(writeFile("box.obj", kBoxObj));
    const GLuint name = newBuffer(before, buffersOf(*view));
    ASSERT_NE(name, 0u);
    view->setCustomModel(mesh);
    view->setModelType(Preview3D::Custom);
    const Coverage first = coverage(render(*view), kDefaultBackground);
    ASSERT_GT(first.pixels, 0);

    view.reset();
    EXPECT_EQ(GlTest::bufferExistsForGlx(other->context(), name), 0);
    other->setCustomModel(mesh);
    other->setModelType(Preview3D::Custom);
    const Coverage again = coverage(render(*other), kDefaultBackground);
    EXPECT_EQ(again.pixels, first.pixels);
    EXPECT_EQ(again.box, first.box);
    other->destroyMesh(mesh);
}

TEST_F(Preview3DFrame, UnusableCustomMeshKeepsTheCurrentModel)
{
    auto preview = makePreview();
    preview->setModelType(Preview3D::Sphere);
    MessageRecorder messages;
    std::unique_ptr<Mesh> broken(preview->createMesh(writeFile("broken.obj", "this is no mesh\n")));
    EXPECT_TRUE(broken->isEmpty());
    EXPECT_EQ(messages.countLevel(MessageLevel::Error), 1);
    preview->setCustomModel(broken.get());
    preview->setModelType(Preview3D::Custom);
    EXPECT_EQ(preview->modelType(), int(Preview3D::Sphere));
    EXPECT_TRUE(messages.contains("custom model", MessageLevel::Warning));
    EXPECT_GT(coverage(render(*preview), kDefaultBackground).pixels, 1000);
    preview->setCustomModel(nullptr);
    // Without a custom model the custom type shows nothing and says so with a null mesh.
    Mesh* announced = reinterpret_cast<Mesh*>(1);
    QObject::connect(preview.get(), &Preview3D::ModelChanged, [&](Mesh* m) { announced = m; });
    preview->setModelType(Preview3D::Custom);
    EXPECT_EQ(announced, nullptr);
    EXPECT_EQ(coverage(render(*preview), kDefaultBackground).pixels, 0);
}

TEST_F(Preview3DFrame, MissingDataGivesMessagesAndAWorkingFrame)
{
    QDir().mkpath("empty");
    QDir::setCurrent("empty");
    MessageRecorder messages;
    auto preview = makePreview();
    // Bridge and tree cannot be read; the environment falls back to neutral grey.
    EXPECT_TRUE(messages.contains("Bridge.obj", MessageLevel::Error));
    EXPECT_TRUE(messages.contains("Tree.obj", MessageLevel::Error));
    EXPECT_TRUE(messages.contains("neutral", MessageLevel::Warning));
    EXPECT_TRUE(preview->environment().isNeutral());
    preview->setModelType(Preview3D::Sphere);
    preview->setModelType(Preview3D::Bridge);
    EXPECT_EQ(preview->modelType(), int(Preview3D::Sphere));
    preview->setModelType(Preview3D::Tree);
    EXPECT_EQ(preview->modelType(), int(Preview3D::Sphere));

    auto grey = greyImage(0.5f);
    preview->setLayers({ { ProjectData::LayerMode::Color, grey.get() } });
    applyPreset(*preview, { 5, 2, 0.5f, 0.65f, 0.5f, 0.35f, 1 });
    const QImage frame = render(*preview, "missing_data");
    const Rgb corner = meanColour(frame, QPointF(4, 4), 2);
    EXPECT_GT(corner.luminance(), 60);
    EXPECT_NEAR(corner.r, corner.b, 2);
    const QPointF centre = project(*preview, QVector3D(0, 0, 0), kWidth, kHeight);
    EXPECT_GT(meanColour(frame, centre, 3).luminance(), 60);
}

TEST_F(Preview3DFrame, SurfaceShowsFirstLayerOfEachModeAndPrefersGeneratedImages)
{
    ProjectData::Project project;
    auto addTexture = [&](float r, float g, float b) {
        auto* t = new ProjectData::TextureData;
        for (size_t i = 0; i < t->image->pixelCount(); ++i) {
            t->image->data[i * 3] = r;
            t->image->data[i * 3 + 1] = g;
            t->image->data[i * 3 + 2] = b;
        }
        project.textures.push_back(t);
        return t;
    };
    ProjectData::SurfaceData* surface = project.addSurface("Bricks");
    surface->layers.push_back({ "first", addTexture(1.f, 0.f, 0.f), ProjectData::LayerMode::Color });
    surface->layers.push_back({ "second", addTexture(0.f, 1.f, 0.f), ProjectData::LayerMode::Color });
    surface->layers.push_back({ "none", nullptr, ProjectData::LayerMode::Normal });

    auto preview = makePreview();
    preview->setModelType(Preview3D::Cube);
    const QPointF centre(kWidth / 2.0, kHeight / 2.0 + 20);
    preview->setSurface(surface);
    EXPECT_EQ(preview->surface(), surface);
    EXPECT_EQ(render(*preview).pixel(centre.toPoint()), qRgb(255, 0, 0));

    // A synthesised result of the first layer replaces its texture.
    LayeredImage generated;
    Image blue(16, 16, PixelFormat::RGB);
    for (size_t i = 0; i < blue.pixelCount(); ++i)
        blue.data[i * 3 + 2] = 1.f;
    generated.setLayer("first", &blue);
    surface->synthesizer->ownsOutput = false;
    surface->synthesizer->output = &generated;
    preview->setSurface(surface);
    EXPECT_EQ(render(*preview).pixel(centre.toPoint()), qRgb(0, 0, 255));

    // Hidden colour layer: white stand-in. Toggling reads the surface again.
    preview->toggleLayer(Preview3D::ColorSlot);
    EXPECT_EQ(render(*preview).pixel(centre.toPoint()), qRgb(255, 255, 255));
    preview->toggleLayer(Preview3D::ColorSlot);
    EXPECT_EQ(render(*preview).pixel(centre.toPoint()), qRgb(0, 0, 255));

    // No surface: no layers.
    preview->setSurface(nullptr);
    EXPECT_EQ(render(*preview).pixel(centre.toPoint()), qRgb(255, 255, 255));
    surface->synthesizer->output = nullptr;
}

TEST_F(Preview3DFrame, CameraFollowsTheMouseWithinItsLimits)
{
    auto preview = makePreview();
    // Initial camera: yaw 0, pitch 0.4, distance 5.
    EXPECT_NEAR(preview->eye().x(), 4.605f, 1e-3f);
    EXPECT_NEAR(preview->eye().y(), 1.947f, 1e-3f);
    EXPECT_NEAR(preview->eye().z(), 0.f, 1e-6f);

    auto press = [&](QPoint at, Qt::MouseButton button) {
        QMouseEvent e(QEvent::MouseButtonPress, at, button, button, Qt::NoModifier);
        QApplication::sendEvent(preview.get(), &e);
    };
    auto drag = [&](QPoint to, Qt::MouseButton button) {
        QMouseEvent e(QEvent::MouseMove, to, Qt::NoButton, button, Qt::NoModifier);
        QApplication::sendEvent(preview.get(), &e);
    };
    press({ 100, 100 }, Qt::LeftButton);
    drag({ 130, 1100 }, Qt::LeftButton); // far down: pitch stops at 1.57
    EXPECT_FLOAT_EQ(preview->pitch(), 1.57f);
    EXPECT_NEAR(preview->yaw(), 0.3f, 1e-6f);
    drag({ 130, -3000 }, Qt::LeftButton);
    EXPECT_FLOAT_EQ(preview->pitch(), -1.57f);

    press({ 0, 0 }, Qt::RightButton);
    drag({ 20, 0 }, Qt::RightButton); // distance 5 - 20 * 0.05
    EXPECT_NEAR(preview->distance(), 4.f, 1e-5f);
    drag({ 1000, 0 }, Qt::RightButton);
    EXPECT_FLOAT_EQ(preview->distance(), 0.1f);

    press({ 0, 0 }, Qt::MiddleButton);
    drag({ 0, 50 }, Qt::MiddleButton);
    EXPECT_NEAR(preview->targetHeight(), 0.5f, 1e-5f);
    drag({ 0, 500 }, Qt::MiddleButton);
    EXPECT_FLOAT_EQ(preview->targetHeight(), 1.f);

    preview->setCamera(0.f, 0.4f, 5.f, 0.f);
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(preview.get(), &wheel);
    EXPECT_NEAR(preview->distance(), 4.4f, 1e-5f);
    for (int i = 0; i < 100; ++i)
        QApplication::sendEvent(preview.get(), &wheel);
    EXPECT_FLOAT_EQ(preview->distance(), 0.1f);

    // Field of view narrows the frame around the model.
    preview->setCamera(0.f, 0.4f, 5.f, 0.f);
    preview->setModelType(Preview3D::Sphere);
    const int wide = coverage(render(*preview), kDefaultBackground).box.width();
    preview->setFieldOfView(30.f);
    EXPECT_GT(coverage(render(*preview), kDefaultBackground).box.width(), wide * 1.3);
}

TEST_F(Preview3DFrame, SeveralPreviewsRenderSideBySide)
{
    // Each view has its own GPU objects, so a second view (and one made after the first is gone)
    // renders like the first.
    auto first = makePreview();
    first->setModelType(Preview3D::Sphere);
    const QImage a = render(*first);
    auto second = makePreview();
    second->setModelType(Preview3D::Sphere);
    EXPECT_LT(frameDifference(render(*second), a), 0.01);
    first.reset();
    auto third = makePreview();
    third->setModelType(Preview3D::Sphere);
    EXPECT_LT(frameDifference(render(*third), a), 0.01);
    EXPECT_LT(frameDifference(render(*second), a), 0.01);
}

namespace {

// The delivered data in the source tree: built-in meshes, environment sets and the example
// stone wall, loaded as a surface's layers would be.
class Preview3DDeliveredData : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        root = QString(MORVIA_SOURCE_DIR);
        // The data is checked in: a missing file is a failure, not a reason to skip.
        ASSERT_TRUE(QFile::exists(root + "/data/Meshes/Bridge.obj") && QFile::exists(root + "/data/Meshes/Tree.obj")
            && QFile::exists(root + "/data/Examples/StoneWall/Color.png"))
            << "the built-in data is missing from " << root.toStdString() << "/data";
        previous = QDir::currentPath();
        QDir::setCurrent(root);
        const QString wall = root + "/data/Examples/StoneWall/";
        ImageFileInfo info;
        ASSERT_TRUE(loadImage(info, wall + "Color.png", &colour));
        ASSERT_TRUE(loadImage(info, wall + "Normal.png", &normal));
        normal.toNormalMap(false, false, true, true);
        ASSERT_TRUE(loadImage(info, wall + "Height.png", &height));
        ASSERT_TRUE(loadImage(info, wall + "Roughness.png", &rough));
    }
    void TearDown() override
    {
        if (!previous.isEmpty())
            QDir::setCurrent(previous);
    }

    static QImage render(Preview3D& preview, int, const QString& artefact = QString())
    {
        QImage frame = preview.renderImage(480, 360).convertToFormat(QImage::Format_RGB32);
        if (!artefact.isEmpty())
            saveArtefact(frame, artefact);
        return frame;
    }

    void showWall(Preview3D& preview)
    {
        preview.setLayers({ { ProjectData::LayerMode::Color, &colour }, { ProjectData::LayerMode::Normal, &normal },
            { ProjectData::LayerMode::HeightMap, &height }, { ProjectData::LayerMode::Roughness, &rough } });
        preview.setLayerVisible(Preview3D::NormalSlot, true);
        preview.setLayerVisible(Preview3D::RoughnessSlot, true);
    }

    QString root, previous;
    Image colour, normal, height, rough;
};

} // namespace

TEST_F(Preview3DDeliveredData, BridgeAndTreeShowWithTheirIslands)
{
    MessageRecorder messages;
    Preview3D preview;
    EXPECT_EQ(messages.countLevel(MessageLevel::Error), 0) << messages.dump();
    EXPECT_EQ(messages.countLevel(MessageLevel::Warning), 0) << messages.dump();
    showWall(preview);
    preview.setBackgroundColor(128 / 255.f, 153 / 255.f, 179 / 255.f);
    for (int type : { int(Preview3D::Bridge), int(Preview3D::Tree) }) {
        preview.setModelType(type);
        ASSERT_EQ(preview.modelType(), type);
        const Mesh* mesh = preview.currentMesh();
        EXPECT_GT(mesh->uvIslandCount(), 10);
        EXPECT_TRUE(mesh->hasTextureCoordinates());
        EXPECT_TRUE(mesh->hasTangents());
        // Flat: the silhouette matches the projected mesh.
        applyPreset(preview, { 0, 0, 0.f, 1.f, 0.f, 1.f, 0 });
        preview.setLayerVisible(Preview3D::ColorSlot, false);
        const QImage flat = render(preview, type);
        preview.setLayerVisible(Preview3D::ColorSlot, true);
        const Coverage cover = coverage(flat, qRgb(128, 153, 179));
        const QRectF expected = projectedBox(preview, *mesh, 480, 360);
        EXPECT_NEAR(cover.box.left(), expected.left(), 3.0) << type;
        EXPECT_NEAR(cover.box.right(), expected.right(), 3.0) << type;
        EXPECT_NEAR(cover.box.top(), expected.top(), 3.0) << type;
        EXPECT_NEAR(cover.box.bottom(), expected.bottom(), 3.0) << type;
        // Lit with the stone wall, in front of the environment.
        applyPreset(preview, { 5, 2, 0.5f, 0.65f, 0.f, 0.6f, 1 });
        render(preview, type, type == Preview3D::Bridge ? "data_bridge" : "data_tree");
    }
}

TEST_F(Preview3DDeliveredData, EnvironmentSetsLightASphere)
{
    Preview3D preview;
    showWall(preview);
    preview.setModelType(Preview3D::Sphere);
    applyPreset(preview, { 3, 2, 0.5f, 1.f, 0.f, 0.6f, 1 });
    const char* names[] = { "data_env_hotelroom", "data_env_venice", "data_env_studio" };
    QImage frames[3];
    for (int set = 0; set < 3; ++set) {
        preview.setEnvironmentMapSet(set);
        EXPECT_FALSE(preview.environment().isNeutral());
        frames[set] = render(preview, -1, names[set]);
    }
    EXPECT_GT(frameDifference(frames[0], frames[1]), 5.0);
    EXPECT_GT(frameDifference(frames[1], frames[2]), 5.0);
}

TEST_F(Preview3DFrame, ShownInAWindowItRendersLikeOffscreen)
{
    auto offscreen = makePreview();
    offscreen->setModelType(Preview3D::Sphere);
    const QImage expected = render(*offscreen, QString(), 200, 150);

    auto shown = makePreview();
    shown->setModelType(Preview3D::Sphere);
    shown->resize(200, 150);
    shown->show();
    for (int i = 0; i < 20 && !shown->isInitialized(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(shown->isInitialized());
    EXPECT_LT(frameDifference(render(*shown, "shown_window", 200, 150), expected), 0.01);
    shown->hide();
}
