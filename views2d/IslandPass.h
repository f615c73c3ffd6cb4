// IslandPass: the GPU passes that find UV islands, for picking and for island masks.
#pragma once

#include <QMatrix4x4>
#include <QOpenGLFunctions>
#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

class Mesh;
class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;

// Draws the mesh's UV layout with each island's number as its colour into an off-screen
// target and reads it back: one texel under the pointer for picking, the whole map for a mask.
// Owns the island-number program and both off-screen targets. Every call needs the edit view's
// OpenGL context current (GUI thread); release() frees the GL objects before that context goes.
class IslandPass : protected QOpenGLFunctions {
public:
    IslandPass();
    ~IslandPass();

    // Builds the program; the context must be current.
    void initialise();
    void release();
    // True when the program linked.
    bool ready() const;

    // The island at device pixel (px, py) (rows from the bottom) of a view of the given device
    // size drawn with viewProjection; -1 over the background or when the target cannot be made.
    int pick(Mesh* mesh, const QMatrix4x4& viewProjection, const QSize& size, int px, int py);

    // Makes the mask target of the given size; false, with a Warning, when OpenGL cannot.
    bool prepareMask(const QSize& size);
    // Draws the layout into the target prepareMask made: island (or every island for -1)
    // white, the rest black, read back as RGBA bytes, rows from the bottom.
    std::vector<uint8_t> drawMask(Mesh* mesh, int island);

private:
    std::unique_ptr<QOpenGLShaderProgram> islandIdProgram;
    std::unique_ptr<QOpenGLFramebufferObject> pickTarget, islandMaskTarget;
};
