// EditOverlays: what the edit view draws over the picture.
#pragma once

#include <QMatrix4x4>
#include <QOpenGLFunctions>
#include <QVector2D>

#include <memory>

class GlyphPointCloud;
class Mesh;
class QOpenGLShaderProgram;
struct BrushSettings;

// The UV wireframe (island colours, the hovered island lit), the brush outline, the direction
// arrows and scale rings, the mask tint and the guide image. Owns their programs and the glyph
// points; the textures drawn are the view's. Every call needs the edit view's OpenGL context
// current (GUI thread); release() frees the GL objects before that context goes.
class EditOverlays : protected QOpenGLFunctions {
public:
    // Glyph points laid out for the densest zoom, a square grid of this side.
    static constexpr int kGlyphGridSide = 2048;

    EditOverlays();
    ~EditOverlays();

    // Builds the programs and the glyph points; the context must be current.
    void initialise();
    void release();
    // True between initialise and release.
    bool built() const { return uvProgram != nullptr; }

    void drawUVWireframe(Mesh* mesh, const QMatrix4x4& viewProjection, bool islandSelection, int hoveredIsland);
    // The outline of brush (nothing for null) around cursor, in quad space.
    void drawBrushOutline(const BrushSettings* brush, const QVector2D& cursor, const QMatrix4x4& viewProjection);
    // Arrows from a direction texture, rings from a scale texture; density in percent.
    void drawDirectionGlyphs(unsigned int texture, const QMatrix4x4& viewProjection, float zoom, float density);
    void drawScaleGlyphs(unsigned int texture, const QMatrix4x4& viewProjection, float zoom, float density);
    void drawMaskOverlay(unsigned int maskTexture, const QMatrix4x4& viewProjection);
    // The guide texture over the quad with the fixed pipeline, visibility its opacity.
    void drawGuide(
        unsigned int guideTexture, const QMatrix4x4& projection, const QMatrix4x4& modelView, float visibility);

private:
    void drawGlyphs(QOpenGLShaderProgram* program, unsigned int texture, const char* sampler,
        const QMatrix4x4& viewProjection, float zoom, float density);

    std::unique_ptr<QOpenGLShaderProgram> uvProgram, arrowProgram, ringProgram, outlineProgram, maskProgram;
    std::unique_ptr<GlyphPointCloud> glyphPoints;
};
