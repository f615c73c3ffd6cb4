// buildProgram: define lines, attribute locations, and failures reported with the driver's log.
#include "ShaderProgramBuilder.h"
#include "GlTestSupport.h"
#include "MessageRecorder.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

#include <gtest/gtest.h>

#include <memory>

using MorviaTest::MessageRecorder;

// Checks how define lines are spliced into shader source and how a program is built from it. The
// plain test only compares strings and needs no OpenGL, while the fixture tests build real
// programs and so need the context that SetUp makes current on an offscreen surface. Shader text
// comes from Qt resources, passes through buildProgram with a list of defines, and the result is
// queried for its link state, locations and stages. A recorder is created before each build,
// because errors are posted as messages during the call.
TEST(ShaderDefines, GoRightAfterTheFirstLine)
{
    // One entry lacks a line end and the other has one; the expected text gives each exactly one.
    const QStringList defines = { "#define LIGHT_0", "#define LIGHT_1\n" };
    EXPECT_EQ(insertDefines("#version 120\nvoid main() {}\n", defines),
        "#version 120\n#define LIGHT_0\n#define LIGHT_1\nvoid main() {}\n");
    // With neither a #version line nor a line end in the source, the defines go in front of
    // everything.
    EXPECT_EQ(insertDefines("void main() {}", defines), "#define LIGHT_0\n#define LIGHT_1\nvoid main() {}");
    EXPECT_EQ(insertDefines("#version 120\nx", {}), "#version 120\nx");
}

namespace {

class ShaderPrograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        GlTest::ensureApplication();
        context = std::make_unique<QOpenGLContext>();
        // A fatal failure here skips the test body but not TearDown, which uses context, so the
        // object is made before anything can fail.
        ASSERT_TRUE(context->create());
        surface = std::make_unique<QOffscreenSurface>();
        // The surface takes the format the context really got from create(), as makeCurrent needs
        // the two to be compatible.
        surface->setFormat(context->format());
        surface->create();
        ASSERT_TRUE(context->makeCurrent(surface.get()));
    }
    void TearDown() override { context->doneCurrent(); }

    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOffscreenSurface> surface;
};

} // namespace

TEST_F(ShaderPrograms, EveryPreviewProgramLinksWithTheMeshAttributes)
{
    MessageRecorder messages;
    const QString vertex = shaderSource(":/preview3d/pbr.vert");
    const QString pbr = shaderSource(":/preview3d/pbr.frag");
    ASSERT_FALSE(vertex.isEmpty());
    ASSERT_FALSE(pbr.isEmpty());
    struct Case {
        const char* name;
        QString vertex, fragment;
        QStringList defines;
    };
    const QStringList all = { "#define LIGHT_0", "#define LIGHT_1", "#define LIGHT_2", "#define LIGHT_3" };
    const Case cases[] = {
        { "flat", vertex, shaderSource(":/preview3d/flat.frag"), {} },
        { "pbr", vertex, pbr, {} },
        { "pbr 1 light", vertex, pbr, { "#define LIGHT_0" } },
        { "pbr 4 lights tangent space", vertex, pbr, QStringList { "#define NEED_TANGENTSPACE" } + all },
        { "background", shaderSource(":/preview3d/background.vert"), shaderSource(":/preview3d/background.frag"), {} },
    };
    for (const Case& c : cases) {
        std::unique_ptr<QOpenGLShaderProgram> program(buildProgram(c.vertex, c.fragment, QString(), c.defines));
        ASSERT_TRUE(program->isLinked()) << c.name << "\n" << messages.dump();
        EXPECT_EQ(program->attributeLocation("vertex"), 0) << c.name;
        const int texCoord = program->attributeLocation("texCoord");
        EXPECT_TRUE(texCoord == 2 || texCoord == -1) << c.name; // unused attributes may be dropped
    }
    // The recorder spans all the builds above, so an error posted by a program that still linked
    // is caught too.
    EXPECT_EQ(messages.countLevel(MessageLevel::Error), 0) << messages.dump();

    // Callers set the same uniforms on every variant: a name the program lacks is ignored.
    std::unique_ptr<QOpenGLShaderProgram> oneLight(buildProgram(vertex, pbr, QString(), { "#define LIGHT_0" }));
    // setUniformValue acts on the bound program, so bind() has to come first.
    oneLight->bind();
    // Only LIGHT_0 is defined, so LScale2 has no location; OpenGL ignores a write to location -1
    // without raising an error.
    EXPECT_EQ(oneLight->uniformLocation("LScale2"), -1);
    oneLight->setUniformValue("LScale2", 0.5f);
    oneLight->setUniformValue("LScale0", 0.5f);
    EXPECT_EQ(context->functions()->glGetError(), GLenum(GL_NO_ERROR));
    oneLight->release();
}

TEST_F(ShaderPrograms, FailuresPostTheDriverLogAndStillReturnAProgram)
{
    const QString vertex = shaderSource(":/preview3d/pbr.vert");
    {
        // A stage that does not compile: its log is posted, the other stages go on.
        MessageRecorder messages;
        std::unique_ptr<QOpenGLShaderProgram> broken(
            buildProgram(vertex, "#version 120\nvoid main() { gl_FragColor = undefinedThing; }\n"));
        ASSERT_NE(broken, nullptr);
        // Only the vertex stage remains, as the fragment stage that failed is not added.
        EXPECT_EQ(broken->shaders().size(), 1);
        ASSERT_EQ(messages.countLevel(MessageLevel::Error), 1);
        EXPECT_TRUE(messages.contains("undefinedThing", MessageLevel::Error)) << messages.dump();
    }
    {
        // Stages that compile but do not link (a varying of two types): the link log is posted.
        MessageRecorder messages;
        std::unique_ptr<QOpenGLShaderProgram> mismatched(buildProgram(
            vertex, "#version 120\nvarying vec2 VPos;\nvoid main() { gl_FragColor = vec4(VPos, 0.0, 1.0); }\n"));
        ASSERT_NE(mismatched, nullptr);
        EXPECT_FALSE(mismatched->isLinked());
        // Both stages compile, so the single error comes from the link step.
        EXPECT_EQ(messages.countLevel(MessageLevel::Error), 1) << messages.dump();
    }
}
