// GLX questions behind Qt's back: the view's context is made current on a 1 x 1 pbuffer of
// its own configuration, asked, and released again.
#include "GlxProbe.h"

#include <QOpenGLContext>
#include <QVariant>
#include <QtPlatformHeaders/QGLXNativeContext>

// After the Qt headers: Xlib defines macros (None, Status, ...) that Qt's headers use as names.
#include <GL/glx.h>

namespace GlTest {

namespace {
Display* gDisplay = nullptr;
}

void noteGlxDisplay()
{
    if (Display* d = glXGetCurrentDisplay())
        gDisplay = d;
}

int bufferExistsForGlx(QOpenGLContext* context, unsigned name)
{
    const QVariant handle = context ? context->nativeHandle() : QVariant();
    if (!handle.canConvert<QGLXNativeContext>())
        return -1;
    GLXContext ctx = handle.value<QGLXNativeContext>().context();
    Display* display = gDisplay;
    if (!display || !ctx)
        return -2;
    int id = 0;
    if (glXQueryContext(display, ctx, GLX_FBCONFIG_ID, &id) != Success)
        return -3;
    const int attributes[] = { GLX_FBCONFIG_ID, id, None };
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (!configs || count < 1)
        return -3;
    const int size[] = { GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None };
    const GLXPbuffer pbuffer = glXCreatePbuffer(display, configs[0], size);
    XFree(configs);
    if (!pbuffer)
        return -4;
    if (!glXMakeContextCurrent(display, pbuffer, pbuffer, ctx)) {
        glXDestroyPbuffer(display, pbuffer);
        return -5;
    }
    using IsBuffer = GLboolean (*)(GLuint);
    const auto isBuffer = reinterpret_cast<IsBuffer>(glXGetProcAddress(reinterpret_cast<const GLubyte*>("glIsBuffer")));
    const int exists = isBuffer && isBuffer(name) ? 1 : 0;
    glXMakeContextCurrent(display, None, None, nullptr);
    glXDestroyPbuffer(display, pbuffer);
    return exists;
}

} // namespace GlTest
