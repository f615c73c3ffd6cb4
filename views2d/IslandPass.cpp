/*
 * Draws the UV layout with a shader that writes island numbers, then reads the result back to the
 * CPU. pick turns one texel into an island number; prepareMask and drawMask work as a pair, the
 * first making the target that the second draws into. Both draws use the program untested, so
 * ready() must be true beforehand. The two targets are kept between calls and remade when their
 * size changes.
 */
#include "IslandPass.h"

#include "Mesh.h"
#include "MessageHandler.h"
#include "ShaderProgramBuilder.h"
#include "ViewShaders.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>

#include <GL/gl.h>

#include <cmath>

#ifndef GL_R32F
#define GL_R32F 0x822E
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif

IslandPass::IslandPass() = default;
IslandPass::~IslandPass() = default;

void IslandPass::initialise()
{
    initializeOpenGLFunctions();
    islandIdProgram.reset(buildProgram(ViewShaders::source("uvlayout.vert"), ViewShaders::source("islandid.frag")));
}

void IslandPass::release()
{
    islandIdProgram.reset();
    pickTarget.reset();
    islandMaskTarget.reset();
}

bool IslandPass::ready() const
{
    return islandIdProgram && islandIdProgram->isLinked();
}

int IslandPass::pick(Mesh* mesh, const QMatrix4x4& viewProjection, const QSize& size, int px, int py)
{
    // The single 32-bit float channel holds island numbers without the clamping and rounding of an
    // 8-bit target.
    if (!pickTarget || pickTarget->size() != size)
        pickTarget = std::make_unique<QOpenGLFramebufferObject>(
            size, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_R32F);
    if (!pickTarget->isValid()) {
        pickTarget.reset();
        return -1;
    }
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    pickTarget->bind();
    glViewport(0, 0, size.width(), size.height());
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);
    islandIdProgram->bind();
    islandIdProgram->setUniformValue("MVP", viewProjection);
    // Uniforms keep their values in the program and drawMask changes these two, so each pick sets
    // them again.
    islandIdProgram->setUniformValue("drawMask", 0);
    islandIdProgram->setUniformValue("selIslandID", -1.f);
    mesh->draw();
    ViewShaders::disableMeshAttributes(this);
    islandIdProgram->release();
    float value = 0.f;
    // A position outside the view skips the read and leaves value at 0, which becomes -1 below.
    if (px >= 0 && py >= 0 && px < size.width() && py < size.height())
        glReadPixels(px, py, 1, 1, GL_RED, GL_FLOAT, &value);
    pickTarget->release();
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // The texel holds the island number plus one, leaving 0 for the cleared background: 3 gives
    // island 2, 0 gives -1.
    return int(std::trunc(value - 1.f));
}

bool IslandPass::prepareMask(const QSize& size)
{
    if (!islandMaskTarget || islandMaskTarget->size() != size)
        islandMaskTarget = std::make_unique<QOpenGLFramebufferObject>(
            size, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA);
    if (!islandMaskTarget->isValid()) {
        islandMaskTarget.reset();
        MessageHandler::post(QString("The output mask was not changed: OpenGL cannot draw a %1 x %2 island mask.")
                                 .arg(size.width())
                                 .arg(size.height()),
            MessageLevel::Warning);
        return false;
    }
    return true;
}

std::vector<uint8_t> IslandPass::drawMask(Mesh* mesh, int island)
{
    // Needs an earlier prepareMask that returned true. One such call can serve several islands,
    // because the target is cleared before each draw.
    const QSize size = islandMaskTarget->size();
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    islandMaskTarget->bind();
    glViewport(0, 0, size.width(), size.height());
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);
    islandIdProgram->bind();
    islandIdProgram->setUniformValue("MVP", QMatrix4x4());
    // A negative island selects the numbering mode that pick uses. There island 0 is written as 1,
    // and the 8-bit target clamps larger numbers to 1 too, so they read back as 255.
    islandIdProgram->setUniformValue("drawMask", island < 0 ? 0 : 1);
    islandIdProgram->setUniformValue("selIslandID", float(island));
    mesh->draw();
    ViewShaders::disableMeshAttributes(this);
    islandIdProgram->release();
    std::vector<uint8_t> pixels(size_t(size.width()) * size.height() * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    islandMaskTarget->release();
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return pixels;
}
