// The glyph sample points.
#include "GlyphPointCloud.h"

#include "HaltonGenerator.h"

#include <algorithm>

// Each point takes three floats, with z left at zero from the fill. A negative count gives an
// empty vector. Both generators are created afresh on each call, so a smaller count yields a
// prefix of a larger one.
std::vector<float> GlyphPointCloud::makePoints(int count)
{
    Weftor::HaltonGenerator xs(5), ys(3);
    std::vector<float> points(size_t(std::max(0, count)) * 3, 0.f);
    for (size_t i = 0; i < points.size(); i += 3) {
        points[i] = float(xs.next());
        points[i + 1] = float(ys.next());
    }
    return points;
}

GlyphPointCloud::GlyphPointCloud(int count)
    : buffer(QOpenGLBuffer::VertexBuffer)
    , pointCount(std::max(0, count))
{
    initializeOpenGLFunctions();
    const std::vector<float> points = makePoints(pointCount);
    vertexArray.create();
    vertexArray.bind();
    buffer.create();
    buffer.bind();
    buffer.allocate(points.data(), int(points.size() * sizeof(float)));
    glEnableVertexAttribArray(0);
    // With the buffer bound, nullptr means offset 0 into it; the attribute keeps that buffer after
    // the release below unbinds it.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    buffer.release();
    vertexArray.release();
}

GlyphPointCloud::~GlyphPointCloud()
{
    vertexArray.destroy();
    buffer.destroy();
}

int GlyphPointCloud::countAt(float density) const
{
    const double d = std::min(std::max(double(density), 0.0), 100.0);
    // The cast truncates: 10 points at 25 percent draw 2.
    return int(double(pointCount) * d / 100.0);
}

void GlyphPointCloud::draw(float density)
{
    const int n = countAt(density);
    if (n <= 0)
        return;
    vertexArray.bind();
    buffer.bind();
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glDrawArrays(GL_POINTS, 0, n);
    buffer.release();
    vertexArray.release();
}
