// Assembling, compiling and linking shader programs, with their logs sent to the message log.
#include "ShaderProgramBuilder.h"

#include "MessageHandler.h"

#include <QFile>
#include <QOpenGLShaderProgram>

// Turns shader text into a linked program: shaderSource() reads a resource, insertDefines() adds
// the define lines, and buildProgram() compiles and links the result. The defines go in after the
// first line because GLSL wants a #version directive ahead of them. Errors are posted to
// MessageHandler and not returned, so callers get an empty string or an unusable program.
QString insertDefines(const QString& source, const QStringList& defines)
{
    if (defines.isEmpty())
        return source;
    QString block;
    for (const QString& line : defines) {
        block += line;
        if (!line.endsWith('\n'))
            block += '\n';
    }
    const int lineBreak = source.indexOf('\n');
    if (lineBreak < 0)
        return block + source;
    QString result = source;
    result.insert(lineBreak + 1, block);
    return result;
}

QString shaderSource(const QString& resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        MessageHandler::post(QString("Shader source \"%1\" is missing.").arg(resourcePath), MessageLevel::Error);
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

QOpenGLShaderProgram* buildProgram(const QString& vertexSource, const QString& fragmentSource,
    const QString& geometrySource, const QStringList& defines)
{
    auto* program = new QOpenGLShaderProgram;
    struct Stage {
        QOpenGLShader::ShaderType type;
        const QString* source;
    };
    const Stage stages[] = { { QOpenGLShader::Vertex, &vertexSource }, { QOpenGLShader::Fragment, &fragmentSource },
        { QOpenGLShader::Geometry, &geometrySource } };
    // A failed stage does not end the loop, so the logs of the remaining stages are posted as
    // well. An empty geometry source means the program has no such stage.
    for (const Stage& stage : stages) {
        if (stage.type == QOpenGLShader::Geometry && stage.source->isEmpty())
            continue;
        if (!program->addShaderFromSourceCode(stage.type, insertDefines(*stage.source, defines)))
            MessageHandler::post(program->log(), MessageLevel::Error);
    }
    // Attribute locations take effect at link time, so these calls must come before link().
    program->bindAttributeLocation("vertex", 0);
    program->bindAttributeLocation("normal", 1);
    program->bindAttributeLocation("texCoord", 2);
    program->bindAttributeLocation("tangent", 3);
    program->bindAttributeLocation("binormal", 4);
    if (!program->link())
        MessageHandler::post(program->log(), MessageLevel::Error);
    return program;
}
