/*
 * Renders a mesh's UV layout through a shader into an off-screen target and copies the result into
 * a byte vector. initialise must run first, and draw needs ready() to be true, since it uses the
 * program without testing it. The target is kept between calls and remade when the size changes.
 */
#include "AutoDirectionPass.h"

#include "Mesh.h"
#include "MessageHandler.h"
#include "ShaderProgramBuilder.h"
#include "ViewShaders.h"

#include <QMatrix4x4>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>

#include <GL/gl.h>

AutoDirectionPass::AutoDirectionPass() = default;
AutoDirectionPass::~AutoDirectionPass() = default;

void AutoDirectionPass::initialise()
{
    initializeOpenGLFunctions();
    autoDirectionProgram.reset(
        buildProgram(ViewShaders::source("uvlayout.vert"), ViewShaders::source("autodirection.frag")));
}

void AutoDirectionPass::release()
{
    autoDirectionProgram.reset();
    directionTarget.reset();
}

bool AutoDirectionPass::ready() const
{
    return autoDirectionProgram && autoDirectionProgram->isLinked();
}

bool AutoDirectionPass::draw(Mesh* mesh, int mode, const QSize& size, std::vector<uint8_t>& pixels)
{
    if (!directionTarget || directionTarget->size() != size)
        directionTarget = std::make_unique<QOpenGLFramebufferObject>(
            size, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA);
    // Checked before pixels or the viewport are touched, so a failure leaves both as they were.
    // Dropping the target makes the next call try again.
    if (!directionTarget->isValid()) {
        directionTarget.reset();
        MessageHandler::post(QString("The direction map was not changed: OpenGL cannot draw a %1 x %2 map.")
                                 .arg(size.width())
                                 .arg(size.height()),
            MessageLevel::Warning);
        return false;
    }
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    directionTarget->bind();
    glViewport(0, 0, size.width(), size.height());
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);
    autoDirectionProgram->bind();
    autoDirectionProgram->setUniformValue("MVP", QMatrix4x4());
    autoDirectionProgram->setUniformValue("AutoMode", mode);
    mesh->draw();
    ViewShaders::disableMeshAttributes(this);
    autoDirectionProgram->release();
    // The size_t cast widens the product before it can overflow int: 32768 x 32768 x 4 is
    // 4294967296 bytes.
    pixels.assign(size_t(size.width()) * size.height() * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads from the bound framebuffer, so it must come before the target's release.
    glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    directionTarget->release();
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return true;
}
