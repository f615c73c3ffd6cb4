#include "ViewShaders.h"

#include "ShaderProgramBuilder.h"

#include <QOpenGLFunctions>

#include <GL/gl.h>

// The shader sources are a resource of this static library; registering them explicitly keeps
// the linker from dropping them from programs that never name the resource object.
static void registerViewShaders()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(views2d_shaders);
        return true;
    }();
    (void)registered;
}

QString ViewShaders::source(const char* name)
{
    registerViewShaders();
    return shaderSource(QString(":/views2d/") + name);
}

void ViewShaders::disableMeshAttributes(QOpenGLFunctions* f)
{
    for (GLuint a = 0; a < 5; ++a)
        f->glDisableVertexAttribArray(a);
}

void ViewShaders::drawImageQuad()
{
    glBegin(GL_QUADS);
    glTexCoord2f(0.f, 0.f);
    glVertex2f(-1.f, -1.f);
    glTexCoord2f(1.f, 0.f);
    glVertex2f(1.f, -1.f);
    glTexCoord2f(1.f, 1.f);
    glVertex2f(1.f, 1.f);
    glTexCoord2f(0.f, 1.f);
    glVertex2f(-1.f, 1.f);
    glEnd();
}
