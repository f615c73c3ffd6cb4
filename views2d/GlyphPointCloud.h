// GlyphPointCloud: the evenly spread sample points of the direction and scale glyphs.
#pragma once

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLVertexArrayObject>

#include <vector>

// Points (x, y, 0) in [0, 1)^2, x from a base-5 and y from a base-3 Halton sequence, so that
// every prefix is spread evenly: drawing a larger prefix when zoomed in adds glyphs between the
// existing ones instead of moving them. Created and drawn with an OpenGL context current.
class GlyphPointCloud : protected QOpenGLFunctions {
public:
    explicit GlyphPointCloud(int count);
    ~GlyphPointCloud();

    // The first count points, as uploaded (no OpenGL needed).
    static std::vector<float> makePoints(int count);
    int count() const { return pointCount; }
    // Number of points drawn at a density in percent (clamped to 0..100).
    int countAt(float density) const;
    // Draws the first countAt(density) points as GL_POINTS through attribute 0.
    void draw(float density);

private:
    QOpenGLBuffer buffer;
    int pointCount;
    QOpenGLVertexArrayObject vertexArray;
};
