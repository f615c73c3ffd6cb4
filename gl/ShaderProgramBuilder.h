// buildProgram: the one way Morvia builds its OpenGL shader programs.
#pragma once

#include <QString>
#include <QStringList>

class QOpenGLShaderProgram;

// Copies the sources, inserts the define lines (each a complete line such as
// "#define LIGHT_0\n"; a missing line break is added) into every given source right after its
// first line, compiles the vertex, fragment and (when not empty) geometry stages, binds the
// attribute locations of MeshVertex (vertex 0, normal 1, texCoord 2, tangent 3, binormal 4)
// and links. A stage that fails to compile and a failed link post the driver's log at Error;
// the program is returned in every case (owned by the caller) and is simply unusable then.
// Needs a current OpenGL context.
QOpenGLShaderProgram* buildProgram(const QString& vertexSource, const QString& fragmentSource,
    const QString& geometrySource = QString(), const QStringList& defines = QStringList());

// The define insertion alone: defines go after the first line break, or at the very start of a
// source without one. Pure text, no OpenGL.
QString insertDefines(const QString& source, const QStringList& defines);

// Text of a shader source compiled into the program (":/preview3d/pbr.frag" and so on); empty
// with an Error when the resource is missing.
QString shaderSource(const QString& resourcePath);
