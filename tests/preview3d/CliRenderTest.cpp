// End to end: morvia-cli render of a sphere with a procedural surface, checked in the frame.
#include "CliRun.h"
#include "GlTestSupport.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using MorviaTest::CliRun;

CliRun runCli(const QStringList& args, const QString& workingDir, QProcessEnvironment env)
{
    // In sanitizer builds: Mesa's software driver leaves a few allocations behind when the
    // program's last context goes and the driver is unloaded, so the report cannot even name
    // them. The same drawing code is leak-checked in this test program, whose context lives on.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    MorviaTest::CliOptions options;
    options.workingDirectory = workingDir;
    options.environment = env;
    options.timeoutMs = 120000;
    return MorviaTest::runCli(args, options);
}

// Procedural layers as image files: a checker of two browns, bumps as an 8-bit normal map
// (colour = 0.5 n + 0.5, green up) and a rough-ish roughness.
void writeSurface(const QString& dir)
{
    QImage colour(128, 128, QImage::Format_RGB32), normal(128, 128, QImage::Format_RGB32),
        rough(64, 64, QImage::Format_Grayscale8);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const bool odd = ((x / 16) + (y / 16)) % 2 == 1;
            colour.setPixel(x, y, odd ? qRgb(200, 150, 100) : qRgb(120, 80, 60));
            const float k = 2.f * 3.14159265f / 32.f;
            const float dx = 0.6f * std::cos(k * x) * std::sin(k * y), dy = 0.6f * std::sin(k * x) * std::cos(k * y);
            const float len = std::sqrt(dx * dx + dy * dy + 1.f);
            normal.setPixel(x, y,
                qRgb(int((-dx / len * 0.5f + 0.5f) * 255), int((-dy / len * 0.5f + 0.5f) * 255),
                    int((1.f / len * 0.5f + 0.5f) * 255)));
        }
    rough.fill(150);
    ASSERT_TRUE(colour.save(dir + "/Color.png"));
    ASSERT_TRUE(normal.save(dir + "/Normal.png"));
    ASSERT_TRUE(rough.save(dir + "/Roughness.png"));
}

} // namespace

TEST(CliRender, SphereWithAProceduralSurface)
{
    GlTest::ensureApplication();
    QTemporaryDir dir;
    writeSurface(dir.path());
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString out = dir.filePath("thumb.png");
    // No environment maps in this working directory: a warning and the neutral environment.
    const CliRun run
        = runCli({ "render", "--out", out, "--model", "sphere", "--lighting", "3", "--environment", "2", "--ambient",
                     "0.5", "--size", "200x150", "Color=Color.png", "Normal=Normal.png", "Roughness=Roughness.png" },
            dir.path(), env);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("wrote")) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("[warning]")) << run.err.toStdString();
    const QImage frame = QImage(out).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(frame.size(), QSize(200, 150));
    GlTest::saveArtefact(frame, "cli_render_sphere");

    // The background colour around, the sphere in the middle, about as wide as the preview
    // shows a unit sphere from its starting camera (a third of the height at 45 degrees).
    for (QPoint corner : { QPoint(2, 2), QPoint(197, 147) }) {
        const QRgb p = frame.pixel(corner);
        EXPECT_NEAR(qRed(p), 128, 1);
        EXPECT_NEAR(qGreen(p), 153, 1);
        EXPECT_NEAR(qBlue(p), 179, 1);
    }
    const GlTest::Coverage cover = GlTest::coverage(frame, qRgb(128, 153, 179));
    EXPECT_NEAR(cover.box.center().x(), 100, 3);
    EXPECT_NEAR(cover.box.height(), 150 * 0.45, 8);
    // The checker shows (two browns, red above blue), and the key light from the upper right
    // makes that side brighter than the lower left.
    const QPointF c = cover.box.center();
    const double r = cover.box.width() / 2.0 * 0.6;
    double lo = 255, hi = 0;
    for (int dy = -10; dy <= 10; dy += 2)
        for (int dx = -10; dx <= 10; dx += 2) {
            const QRgb p = frame.pixel(int(c.x()) + dx, int(c.y()) + dy);
            EXPECT_GT(qRed(p), qBlue(p));
            lo = std::min<double>(lo, qRed(p));
            hi = std::max<double>(hi, qRed(p));
        }
    EXPECT_GT(hi - lo, 30);
    EXPECT_GT(GlTest::meanColour(frame, QPointF(c.x() + r * 0.7, c.y() - r * 0.7), 2).luminance(),
        GlTest::meanColour(frame, QPointF(c.x() - r * 0.7, c.y() + r * 0.7), 2).luminance() + 20);
}

TEST(CliRender, ErrorsGiveOneLineAndStatusTwo)
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    struct Case {
        const char* name;
        QStringList args;
        bool withoutDisplay;
        const char* named = nullptr; // the option the message must name
    };
    const Case cases[] = {
        { "no display", { "render", "--out", "x.png" }, true },
        { "no output", { "render", "--model", "sphere" }, false },
        { "unknown layer", { "render", "--out", "x.png", "Shiny=a.png" }, false },
        { "missing layer file", { "render", "--out", "x.png", "Color=none.png" }, false },
        { "bad lighting", { "render", "--out", "x.png", "--lighting", "6" }, false, "--lighting" },
        { "unknown model", { "render", "--out", "x.png", "--model", "teapot" }, false },
        { "bridge without data", { "render", "--out", "x.png", "--model", "bridge" }, false },
        // Every numeric option is checked, whole and in its range.
        { "envmap scaler not a number", { "render", "--out", "x.png", "--envmap-scaler", "banana" }, false,
            "--envmap-scaler" },
        { "envmap scaler above 6", { "render", "--out", "x.png", "--envmap-scaler", "6.5" }, false, "--envmap-scaler" },
        { "envmap scaler negative", { "render", "--out", "x.png", "--envmap-scaler=-1" }, false, "--envmap-scaler" },
        { "envmap scaler with a tail", { "render", "--out", "x.png", "--envmap-scaler", "2x" }, false,
            "--envmap-scaler" },
        { "ambient not a number", { "render", "--out", "x.png", "--ambient", "banana" }, false, "--ambient" },
        { "ambient above 1", { "render", "--out", "x.png", "--ambient", "1.5" }, false, "--ambient" },
        { "lighting not a number", { "render", "--out", "x.png", "--lighting", "2.5" }, false, "--lighting" },
        { "environment out of range", { "render", "--out", "x.png", "--environment", "3" }, false, "--environment" },
        { "envmap out of range", { "render", "--out", "x.png", "--envmap", "-1" }, false, "--envmap" },
        { "size without height", { "render", "--out", "x.png", "--size", "200" }, false, "--size" },
        { "size zero", { "render", "--out", "x.png", "--size", "0x100" }, false, "--size" },
    };
    for (const Case& c : cases) {
        QProcessEnvironment e = env;
        if (c.withoutDisplay)
            e.remove("DISPLAY");
        const CliRun run = runCli(c.args, dir.path(), e);
        EXPECT_EQ(run.exitCode, 2) << c.name;
        const QStringList errors = run.err.split('\n', Qt::SkipEmptyParts).filter("[error]");
        EXPECT_EQ(errors.size(), 1) << c.name << ": " << run.err.toStdString();
        if (c.named) { // a bad value is named with its option
            EXPECT_TRUE(run.err.contains(c.named)) << c.name << ": " << run.err.toStdString();
        }
        EXPECT_FALSE(QFile::exists(dir.filePath("x.png"))) << c.name;
    }
}

TEST(CliRender, EnvmapScalerScalesTheEnvironmentLight)
{
    // Environment light only (lighting 1, environment mode 2, full ambient strength): the
    // environment-map scaler is the only thing between these frames.
    GlTest::ensureApplication();
    QTemporaryDir dir;
    writeSurface(dir.path());
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    auto render = [&](const QStringList& extra, const QString& name) {
        const QString out = dir.filePath(name + ".png");
        const CliRun run = runCli(QStringList { "render", "--out", out, "--model", "sphere", "--lighting", "1",
                                      "--environment", "2", "--ambient", "1", "--size", "160x120", "Color=Color.png" }
                + extra,
            dir.path(), env);
        EXPECT_EQ(run.exitCode, 0) << name.toStdString() << ": " << run.err.toStdString();
        const QImage frame = QImage(out).convertToFormat(QImage::Format_RGB32);
        GlTest::saveArtefact(frame, "cli_render_" + name);
        return frame;
    };
    const QImage byDefault = render({}, "envmap_default");
    const QImage dim = render({ "--envmap-scaler", "0.5" }, "envmap_0_5");
    const QImage same = render({ "--envmap-scaler=2.5" }, "envmap_2_5");
    const QImage bright = render({ "--envmap-scaler", "6" }, "envmap_6");
    ASSERT_FALSE(byDefault.isNull());
    // 2.5 is the preview's own starting value.
    EXPECT_LT(GlTest::frameDifference(same, byDefault), 0.05);
    const GlTest::Coverage cover = GlTest::coverage(byDefault, qRgb(128, 153, 179));
    ASSERT_GT(cover.pixels, 500);
    const QPointF centre = cover.box.center();
    const double lumDim = GlTest::meanColour(dim, centre, 6).luminance();
    const double lumDefault = GlTest::meanColour(byDefault, centre, 6).luminance();
    const double lumBright = GlTest::meanColour(bright, centre, 6).luminance();
    EXPECT_GT(lumDefault, lumDim + 20) << lumDim << " " << lumDefault;
    EXPECT_GT(lumBright, lumDefault + 20) << lumDefault << " " << lumBright;
}
