// AutoDirectionPass: the GPU pass that derives a direction map from the mesh.
#pragma once

#include <QOpenGLFunctions>
#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

class Mesh;
class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;

// Draws the mesh's UV layout with each triangle's direction (from its orientation or a world
// axis, as the automatic mode says) encoded as colour, into an off-screen target of the map's
// size, and reads it back. Owns the program and the target. Every call needs the edit view's
// OpenGL context current (GUI thread); release() frees the GL objects before that context goes.
class AutoDirectionPass : protected QOpenGLFunctions {
public:
    AutoDirectionPass();
    ~AutoDirectionPass();

    // Builds the program; the context must be current.
    void initialise();
    void release();
    // True when the program linked.
    bool ready() const;

    // Draws the layout of mesh for a map of the given size in the given mode into pixels (RGBA
    // bytes, rows from the bottom); false, with a Warning, when OpenGL cannot draw that size.
    bool draw(Mesh* mesh, int mode, const QSize& size, std::vector<uint8_t>& pixels);

private:
    std::unique_ptr<QOpenGLShaderProgram> autoDirectionProgram;
    std::unique_ptr<QOpenGLFramebufferObject> directionTarget;
};
