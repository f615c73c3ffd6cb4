/*
 * Draws the editing aids on top of the picture, each in its own call with the matrices passed in.
 * initialise builds the shader programs and glyph points. The calls that use a program return
 * without drawing when it is missing or did not link, while drawGuide uses the fixed pipeline
 * instead. All calls share one context's state, so line polygon mode and the subtractive blend
 * equation are set back after use.
 */
#include "EditOverlays.h"

#include "BrushSettings.h"
#include "GlyphPointCloud.h"
#include "Mesh.h"
#include "ShaderProgramBuilder.h"
#include "ViewShaders.h"

#include <QOpenGLShaderProgram>

#include <GL/gl.h>

#include <cmath>

#ifndef GL_FUNC_ADD
// The platform's gl.h may stop at OpenGL 1.1, which lacks these blend constants.
#define GL_FUNC_ADD 0x8006
#endif
#ifndef GL_FUNC_SUBTRACT
#define GL_FUNC_SUBTRACT 0x800A
#endif
#ifndef GL_CONSTANT_ALPHA
#define GL_CONSTANT_ALPHA 0x8003
#endif
#ifndef GL_ONE_MINUS_CONSTANT_ALPHA
#define GL_ONE_MINUS_CONSTANT_ALPHA 0x8004
#endif

namespace {

QString source(const char* name)
{
    return ViewShaders::source(name);
}

} // namespace

EditOverlays::EditOverlays() = default;
EditOverlays::~EditOverlays() = default;

void EditOverlays::initialise()
{
    initializeOpenGLFunctions();
    uvProgram.reset(buildProgram(source("uvlayout.vert"), source("islandcolour.frag")));
    arrowProgram.reset(buildProgram(source("passthrough.vert"), source("lightblue.frag"), source("arrow.geom")));
    ringProgram.reset(buildProgram(source("passthrough.vert"), source("lightred.frag"), source("ring.geom")));
    outlineProgram.reset(buildProgram(source("outline.vert"), source("white.frag")));
    maskProgram.reset(buildProgram(source("maskoverlay.vert"), source("masktint.frag")));
    // 2048 x 2048 gives 4194304 points; at three floats each the vertex data takes 48 MiB.
    glyphPoints = std::make_unique<GlyphPointCloud>(kGlyphGridSide * kGlyphGridSide);
}

void EditOverlays::release()
{
    // built() tests this pointer, so it reports false from here on.
    uvProgram.reset();
    arrowProgram.reset();
    ringProgram.reset();
    outlineProgram.reset();
    maskProgram.reset();
    glyphPoints.reset();
}

void EditOverlays::drawUVWireframe(
    Mesh* mesh, const QMatrix4x4& viewProjection, bool islandSelection, int hoveredIsland)
{
    if (!uvProgram || !uvProgram->isLinked())
        return;
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    uvProgram->bind();
    uvProgram->setUniformValue("MVP", viewProjection);
    uvProgram->setUniformValue("islandSelection", islandSelection ? 1 : 0);
    uvProgram->setUniformValue("selIslandID", float(hoveredIsland));
    mesh->draw();
    ViewShaders::disableMeshAttributes(this);
    uvProgram->release();
    // Polygon mode is context state: left at GL_LINE, the mask quad would show only its edges.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

void EditOverlays::drawBrushOutline(
    const BrushSettings* brush, const QVector2D& cursor, const QMatrix4x4& viewProjection)
{
    if (!brush || !outlineProgram || !outlineProgram->isLinked())
        return;
    float vertices[31 * 3];
    for (int i = 0; i <= 30; ++i) {
        // Steps of 12 degrees. The modulo makes point 30 repeat point 0 exactly, closing the strip
        // without a rounding gap. Point 15 is half a turn round, 2 * size to the left of the
        // cursor.
        const float a = float(i % 30) * 2.f * 3.14159265f / 30.f;
        vertices[i * 3] = cursor.x() + 2.f * brush->size * std::cos(a);
        vertices[i * 3 + 1] = cursor.y() + 2.f * brush->size * std::sin(a);
        vertices[i * 3 + 2] = 0.f;
    }
    outlineProgram->bind();
    outlineProgram->setUniformValue("MVP", viewProjection);
    glLineWidth(2.f);
    // White subtracted from what lies under it: the outline shows the inverse colour.
    glEnable(GL_BLEND);
    // Source minus destination, with both factors one: a channel of 0.3 becomes 1 - 0.3 = 0.7.
    glBlendEquation(GL_FUNC_SUBTRACT);
    glBlendFunc(GL_ONE, GL_ONE);
    glEnableVertexAttribArray(0);
    // This points to client memory, which needs GL_ARRAY_BUFFER to be unbound; otherwise the
    // pointer would be read as an offset into the bound buffer.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, vertices);
    glDrawArrays(GL_LINE_STRIP, 0, 31);
    glDisableVertexAttribArray(0);
    // drawMaskOverlay and drawGuide set only the blend factors, so they rely on the equation being
    // back at add.
    glBlendEquation(GL_FUNC_ADD);
    glDisable(GL_BLEND);
    outlineProgram->release();
    glLineWidth(1.f);
}

void EditOverlays::drawDirectionGlyphs(
    unsigned int texture, const QMatrix4x4& viewProjection, float zoom, float density)
{
    drawGlyphs(arrowProgram.get(), texture, "dirMap", viewProjection, zoom, density);
}

void EditOverlays::drawScaleGlyphs(unsigned int texture, const QMatrix4x4& viewProjection, float zoom, float density)
{
    drawGlyphs(ringProgram.get(), texture, "scaleMap", viewProjection, zoom, density);
}

void EditOverlays::drawGlyphs(QOpenGLShaderProgram* program, unsigned int texture, const char* sampler,
    const QMatrix4x4& viewProjection, float zoom, float density)
{
    if (!program || !program->isLinked() || !glyphPoints)
        return;
    program->bind();
    program->setUniformValue("MVP", viewProjection);
    // zoom must not be zero. The value falls as the zoom rises: 0.5 at zoom 1, 0.125 at zoom 4.
    program->setUniformValue("scaler", 0.5f / zoom);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    program->setUniformValue(sampler, 0);
    glyphPoints->draw(density);
    glBindTexture(GL_TEXTURE_2D, 0);
    program->release();
}

void EditOverlays::drawMaskOverlay(unsigned int maskTexture, const QMatrix4x4& viewProjection)
{
    if (!maskProgram || !maskProgram->isLinked())
        return;
    static const float quad[] = { -1.f, -1.f, 0.f, 1.f, -1.f, 0.f, 1.f, 1.f, 0.f, -1.f, 1.f, 0.f };
    maskProgram->bind();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, maskTexture);
    maskProgram->setUniformValue("MVP", viewProjection);
    maskProgram->setUniformValue("maskImage", 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, quad);
    // The fan splits the four corners into triangles 0-1-2 and 0-2-3.
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableVertexAttribArray(0);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    maskProgram->release();
}

void EditOverlays::drawGuide(
    unsigned int guideTexture, const QMatrix4x4& projection, const QMatrix4x4& modelView, float visibility)
{
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection.constData());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(modelView.constData());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, guideTexture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_BLEND);
    // The constant alpha weighs the two images and the guide texture's own alpha plays no part:
    // visibility 0.25 gives a quarter guide and three quarters picture.
    glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
    glBlendColor(1.f, 1.f, 1.f, visibility);
    glEnable(GL_TEXTURE_2D);
    ViewShaders::drawImageQuad();
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
}
