// Shared pieces of the OpenGL preview tests: the application object, procedural data files,
// frame analysis and the PNG artefacts written for people to look at.
#pragma once

#include "GuiApplication.h"

#include "Image.h"
#include "ImageIO.h"
#include "Mesh.h"
#include "Preview3D.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <QSurfaceFormat>

#include <cmath>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace GlTest {

// One QApplication for the whole test program, with the context settings the desktop program
// uses (desktop OpenGL 2.1 compatibility, shared contexts).
inline void ensureApplication()
{
    MorviaTest::ensureGuiApplication("preview3d_gl_tests");
}

using MorviaTest::artefactDir;

inline void saveArtefact(const QImage& frame, const QString& name)
{
    frame.save(artefactDir() + "/" + name + ".png");
}

// A latitude-longitude sky: a tinted sky above the horizon, brightest at the zenith, and a dark
// ground below. Written as the four levels of `set` under the working directory.
inline bool writeSkySet(int set, float r, float g, float b)
{
    Image base(128, 64, PixelFormat::RGB);
    base.sampleDepth = SampleDepth::Float32;
    for (uint32_t y = 0; y < base.height; ++y) {
        const float v = (float(y) + 0.5f) / float(base.height);
        const float elevation = (v - 0.5f) * 3.14159265f;
        for (uint32_t x = 0; x < base.width; ++x) {
            float* p = base.row(y) + size_t(x) * 3;
            // Brightest at the zenith, a dark ground: light from above, as outdoors.
            const float t = elevation > 0.f ? 0.8f + 0.6f * std::sin(elevation) : 0.12f;
            p[0] = r * t;
            p[1] = g * t;
            p[2] = b * t;
        }
    }
    Image levels[4];
    levels[0].reset(base.width, base.height, PixelFormat::RGB);
    base.copyPixelsTo(&levels[0]);
    for (int i = 1; i < 4; ++i)
        EnvironmentSet::downsample(levels[i - 1], levels[i]);
    for (int i = 0; i < 4; ++i) {
        levels[i].sampleDepth = SampleDepth::Float32;
        const QString path = EnvironmentSet::filePath(set, i);
        QDir().mkpath(QFileInfo(path).path());
        if (!saveImage(path, &levels[i]))
            return false;
    }
    return true;
}

// Pixels that differ from the background colour by more than tolerance (0-255 per channel).
struct Coverage {
    QRect box;
    int pixels = 0;
};

inline Coverage coverage(const QImage& frame, QRgb background, int tolerance = 6)
{
    Coverage c;
    int x0 = frame.width(), y0 = frame.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb p = frame.pixel(x, y);
            if (std::abs(qRed(p) - qRed(background)) > tolerance || std::abs(qGreen(p) - qGreen(background)) > tolerance
                || std::abs(qBlue(p) - qBlue(background)) > tolerance) {
                ++c.pixels;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    if (x1 >= 0)
        c.box = QRect(QPoint(x0, y0), QPoint(x1, y1));
    return c;
}

// Screen-space bounding box of a mesh's vertices under the preview's current matrices.
inline QRectF projectedBox(const Preview3D& preview, const Mesh& mesh, int width, int height)
{
    const QMatrix4x4 mvp = preview.projectionMatrix() * preview.viewMatrix() * preview.modelMatrix();
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const MeshVertex& v : mesh.vertices()) {
        const QVector4D clip = mvp * QVector4D(v.vertex[0], v.vertex[1], v.vertex[2], 1.f);
        const double px = (clip.x() / clip.w() + 1.0) / 2.0 * width;
        const double py = (1.0 - clip.y() / clip.w()) / 2.0 * height;
        x0 = std::min(x0, px);
        y0 = std::min(y0, py);
        x1 = std::max(x1, px);
        y1 = std::max(y1, py);
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

// Screen position of a model-space point.
inline QPointF project(const Preview3D& preview, const QVector3D& p, int width, int height)
{
    const QMatrix4x4 mvp = preview.projectionMatrix() * preview.viewMatrix() * preview.modelMatrix();
    const QVector4D clip = mvp * QVector4D(p, 1.f);
    return QPointF((clip.x() / clip.w() + 1.0) / 2.0 * width, (1.0 - clip.y() / clip.w()) / 2.0 * height);
}

// Mean of the red, green and blue channels (0-255) over a square around a point.
struct Rgb {
    double r = 0, g = 0, b = 0;
    double luminance() const { return (r + g + b) / 3.0; }
};

inline Rgb meanColour(const QImage& frame, QPointF centre, int radius)
{
    Rgb m;
    int n = 0;
    for (int y = int(centre.y()) - radius; y <= int(centre.y()) + radius; ++y)
        for (int x = int(centre.x()) - radius; x <= int(centre.x()) + radius; ++x) {
            if (!frame.valid(x, y))
                continue;
            const QRgb p = frame.pixel(x, y);
            m.r += qRed(p);
            m.g += qGreen(p);
            m.b += qBlue(p);
            ++n;
        }
    if (n > 0) {
        m.r /= n;
        m.g /= n;
        m.b /= n;
    }
    return m;
}

// Mean absolute difference of two frames of the same size, 0-255.
inline double frameDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 255.0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// Round bumps in a grid: the normal of a height field h = sin(x) sin(y), strong enough that
// many texels face the camera after tilting.
inline std::unique_ptr<Image> bumpNormals(uint32_t size, int bumps)
{
    auto image = std::make_unique<Image>(size, size, PixelFormat::Normal);
    const float k = 2.f * 3.14159265f * float(bumps) / float(size);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const float dx = 0.8f * std::cos(k * float(x)) * std::sin(k * float(y));
            const float dy = 0.8f * std::sin(k * float(x)) * std::cos(k * float(y));
            const float len = std::sqrt(dx * dx + dy * dy + 1.f);
            float* p = image->row(y) + size_t(x) * 3;
            p[0] = -dx / len;
            p[1] = -dy / len;
            p[2] = 1.f / len;
        }
    return image;
}

} // namespace GlTest
