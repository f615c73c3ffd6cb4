// Shading faults that show as black pixels in the 3D preview: NaN from the Fresnel term on
// normal-mapped curved models, and imported meshes without tangent frames. Rendered offscreen
// under Xvfb with Mesa.
#include "GlTestSupport.h"
#include "Mesh.h"
#include "MessageRecorder.h"
#include "Preview3D.h"
#include "ScopedWorkingDirectory.h"
#include "TestFiles.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#ifndef GL_RGBA32F
#define GL_RGBA32F 0x8814
#endif

using namespace GlTest;
using MorviaTest::MessageRecorder;

namespace {

// The preview with a way to render one frame into a 32-bit float framebuffer, where a NaN
// written by the shader stays a NaN instead of turning into a black 8-bit pixel.
class FloatPreview : public Preview3D {
public:
    // RGBA floats, bottom row first; empty when OpenGL is not available.
    std::vector<float> renderFloat(int width, int height)
    {
        if (renderImage(width, height).isNull()) // starts OpenGL and sets the projection
            return {};
        makeCurrent();
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        format.setInternalTextureFormat(GL_RGBA32F);
        std::vector<float> pixels;
        {
            QOpenGLFramebufferObject target(width, height, format);
            if (target.isValid() && target.bind()) {
                QOpenGLFunctions* gl = context()->functions();
                gl->glViewport(0, 0, width, height);
                paintGL();
                pixels.resize(size_t(width) * size_t(height) * 4);
                gl->glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
                target.release();
            }
        }
        doneCurrent();
        return pixels;
    }
};

std::unique_ptr<Image> uniformNormal(float x, float y)
{
    auto image = std::make_unique<Image>(4, 4, PixelFormat::Normal);
    const float z = std::sqrt(1.f - x * x - y * y);
    for (size_t i = 0; i < image->pixelCount(); ++i) {
        image->data[i * 3] = x;
        image->data[i * 3 + 1] = y;
        image->data[i * 3 + 2] = z;
    }
    return image;
}

std::unique_ptr<Image> constant(PixelFormat format, float value)
{
    auto image = std::make_unique<Image>(4, 4, format);
    for (size_t i = 0; i < image->sampleCount(); ++i)
        image->data[i] = value;
    return image;
}

double luminance(QRgb p)
{
    return (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
}

// Pixels much darker than every one of their eight neighbours: the speckles NaN leaves.
int isolatedBlackPixels(const QImage& frame)
{
    int count = 0;
    for (int y = 1; y + 1 < frame.height(); ++y)
        for (int x = 1; x + 1 < frame.width(); ++x) {
            const double centre = luminance(frame.pixel(x, y));
            if (centre > 12.0)
                continue;
            double darkestNeighbour = 255.0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0)
                        darkestNeighbour = std::min(darkestNeighbour, luminance(frame.pixel(x + dx, y + dy)));
            if (darkestNeighbour > centre + 30.0)
                ++count;
        }
    return count;
}

// A latitude-longitude sphere as an OBJ file with positions and faces only: no texture
// coordinates and no normals, so the importer makes normals but no tangents.
QByteArray bareSphereObj(int slices, int stacks)
{
    QByteArray obj;
    for (int k = 0; k <= stacks; ++k)
        for (int j = 0; j < slices; ++j) {
            const double phi = 3.14159265358979 * k / stacks, theta = 2 * 3.14159265358979 * j / slices;
            obj += "v " + QByteArray::number(std::sin(phi) * std::cos(theta), 'f', 6) + " "
                + QByteArray::number(std::cos(phi), 'f', 6) + " "
                + QByteArray::number(std::sin(phi) * std::sin(theta), 'f', 6) + "\n";
        }
    auto index = [slices](int k, int j) { return QByteArray::number(k * slices + (j % slices) + 1); };
    for (int k = 0; k < stacks; ++k)
        for (int j = 0; j < slices; ++j)
            obj += "f " + index(k, j) + " " + index(k, j + 1) + " " + index(k + 1, j + 1) + " " + index(k + 1, j)
                + "\n";
    return obj;
}

class Preview3DShading : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writeSkySet(0, 1.3f, 0.95f, 0.6f));
    }
    MorviaTest::ScopedWorkingDirectory dir;
};

} // namespace

TEST_F(Preview3DShading, NormalMappedSphereHasNoNaNOrBlackSpeckles)
{
    // Bumps on the sphere under two lights and the environment. Inside a triangle the
    // interpolated tangent frame is no longer orthonormal, so the mapped normal comes out a
    // little longer than 1, and where it faces the camera |N.V| exceeds 1.
    FloatPreview preview;
    auto colour = constant(PixelFormat::RGB, 0.6f);
    auto normals = GlTest::bumpNormals(256, 8);
    preview.setModelType(Preview3D::Sphere);
    preview.setLightingMode(3);
    preview.setEnvironmentMode(2);
    preview.setEnvironmentScaler(0.5f);
    preview.setEnvironmentMapScaler(1.f);
    preview.setRoughness(0.6f);
    preview.setBackgroundMode(1);
    preview.setLayers(
        { { ProjectData::LayerMode::Color, colour.get() }, { ProjectData::LayerMode::Normal, normals.get() } });
    preview.setLayerVisible(Preview3D::NormalSlot, true);

    int nans = 0, speckles = 0;
    const float yaws[] = { 0.f, 0.7f, 2.1f };
    for (float yaw : yaws) {
        preview.setCamera(yaw, 0.4f, 3.5f, 0.f);
        const std::vector<float> pixels = preview.renderFloat(480, 360);
        ASSERT_FALSE(pixels.empty()) << "no float framebuffer";
        for (float v : pixels)
            nans += std::isnan(v) ? 1 : 0;
        const QImage frame = preview.renderImage(480, 360).convertToFormat(QImage::Format_RGB32);
        saveArtefact(frame, QString("shading_bumps_yaw_%1").arg(yaw));
        speckles += isolatedBlackPixels(frame);
        // The sphere is lit, not dark: the speckles would be the only black there is.
        EXPECT_GT(meanColour(frame, QPointF(240, 180), 20).luminance(), 60.0) << yaw;
    }
    EXPECT_EQ(nans, 0);
    EXPECT_EQ(speckles, 0);
}

TEST_F(Preview3DShading, MeshWithoutTangentsIsNormalMappedNotBlack)
{
    const QString path = dir.filePath("bare_sphere.obj");
    ASSERT_TRUE(MorviaTest::writeFile(path, bareSphereObj(32, 16)));
    Preview3D preview;
    MessageRecorder messages;
    std::unique_ptr<Mesh> mesh(preview.createMesh(path));
    ASSERT_GT(mesh->triangleCount(), 0);
    ASSERT_FALSE(mesh->hasTangents());
    EXPECT_TRUE(messages.contains("normal maps follow a frame chosen around the normal", MessageLevel::Warning))
        << messages.dump();
    preview.setCustomModel(mesh.get());
    preview.setModelType(Preview3D::Custom);
    preview.setLightingMode(2); // headlamp
    preview.setEnvironmentScaler(0.2f);
    preview.setCamera(0.f, 0.4f, 3.f, 0.f);

    auto grey = constant(PixelFormat::Grey, 0.7f);
    preview.setLayers({ { ProjectData::LayerMode::Color, grey.get() } });
    const QImage plain = preview.renderImage(320, 240).convertToFormat(QImage::Format_RGB32);
    const Coverage model = coverage(plain, qRgb(128, 153, 179));
    ASSERT_GT(model.pixels, 8000);

    struct Case {
        const char* name;
        float x, y;
        double minDifference, maxDifference; // mean over the frame, 0-255
    };
    const Case cases[] = {
        { "flat", 0.f, 0.f, 0.0, 0.5 }, // an untilted normal map changes nothing
        { "tilted", 0.6f, 0.f, 1.0, 255.0 }, // a tilted one shades differently, never black
    };
    for (const Case& c : cases) {
        auto normals = uniformNormal(c.x, c.y);
        preview.setLayers(
            { { ProjectData::LayerMode::Color, grey.get() }, { ProjectData::LayerMode::Normal, normals.get() } });
        preview.setLayerVisible(Preview3D::NormalSlot, true);
        const QImage frame = preview.renderImage(320, 240).convertToFormat(QImage::Format_RGB32);
        saveArtefact(frame, QString("shading_no_tangents_%1").arg(c.name));
        const double difference = frameDifference(frame, plain);
        EXPECT_GE(difference, c.minDifference) << c.name;
        EXPECT_LE(difference, c.maxDifference) << c.name;
        // The model stays lit by the headlamp: no pixel of it goes black (NaN on most drivers)
        // and it does not fall back to the flat ambient grey (a zero frame on Mesa).
        int black = 0;
        double litPlain = 0, litFrame = 0;
        for (int y = model.box.top(); y <= model.box.bottom(); ++y)
            for (int x = model.box.left(); x <= model.box.right(); ++x) {
                if (luminance(plain.pixel(x, y)) <= 60.0)
                    continue;
                litPlain += luminance(plain.pixel(x, y));
                litFrame += luminance(frame.pixel(x, y));
                black += luminance(frame.pixel(x, y)) < 8.0 ? 1 : 0;
            }
        EXPECT_EQ(black, 0) << c.name;
        EXPECT_GT(litFrame, 0.8 * litPlain) << c.name;
    }
    preview.setCustomModel(nullptr);
    preview.destroyMesh(mesh.release());
}
