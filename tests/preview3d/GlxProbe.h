// Asks GLX, not Qt, whether a buffer object exists: Qt's makeCurrent first deletes the
// resources queued for a share group, so a question asked through Qt cannot tell a buffer that
// was freed from one that was only queued for freeing.
#pragma once

class QOpenGLContext;

namespace GlTest {

// Remembers the X display of the current GLX context; call it once while a view's context is
// current (Qt does not hand the display out with the context).
void noteGlxDisplay();

// 1 when name is a buffer object in the share group of context, 0 when not; negative when GLX
// cannot be asked (-1 not a GLX context, -2 no display noted yet, -3 its configuration not
// found, -4 no pbuffer, -5 not made current). Leaves no context current.
int bufferExistsForGlx(QOpenGLContext* context, unsigned name);

} // namespace GlTest
