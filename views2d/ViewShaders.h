// ViewShaders: where the 2D views' shader sources come from, the mesh state they undo, and the
// quad they draw images on.
#pragma once

#include <QString>

class QOpenGLFunctions;

// The sources are the views2d_shaders resource (":/views2d/..."), registered on first use.
// Stateless; source() may be called from any thread, disableMeshAttributes needs the context
// whose state it changes to be current.
class ViewShaders {
public:
    // Text of one of the 2D views' shaders (for example "uvlayout.vert").
    static QString source(const char* name);
    // Mesh::draw leaves its five attribute arrays enabled and pointing into the mesh's buffer;
    // the overlays drawn next feed attribute 0 only, so the others are switched off again.
    static void disableMeshAttributes(QOpenGLFunctions* f);
    // The square every 2D view draws an image on, (-1, -1) to (1, 1) with texture coordinates
    // 0 to 1, drawn with the fixed-function pipeline in the current context's state.
    static void drawImageQuad();
};
