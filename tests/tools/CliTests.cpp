// morvia-cli end to end: writes procedural inputs, runs the built program and checks the files
// it writes and the way it refuses bad arguments.
#include "CliRun.h"
#include "Image.h"
#include "ImageIO.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using MorviaTest::CliRun;

class CliTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

    CliRun run(const QStringList& args)
    {
        MorviaTest::CliOptions options;
        options.workingDirectory = dir.path(); // "finalmask.png" lands here
        const CliRun r = MorviaTest::runCli(args, options);
        EXPECT_TRUE(r.started);
        return r;
    }

    // Writes an image made by f(x, y, c) in the given layout and depth.
    void write(const QString& name, uint32_t w, uint32_t h, PixelFormat format, SampleDepth depth,
        const std::function<float(uint32_t, uint32_t, int)>& f)
    {
        Image img(w, h, format);
        img.sampleDepth = depth;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < img.channelCount(); ++c)
                    img.row(y)[x * uint32_t(img.channelCount()) + uint32_t(c)] = f(x, y, c);
        ASSERT_TRUE(saveImage(path(name), &img)) << name.toStdString();
    }

    // A colourful pattern with values between 0.2 and 0.9 in 8-bit steps.
    void writeColor(const QString& name, uint32_t w = 48, uint32_t h = 40)
    {
        write(name, w, h, PixelFormat::RGB, SampleDepth::UInt8, [](uint32_t x, uint32_t y, int c) {
            const float v = 0.55f + 0.35f * std::sin(0.37f * float(x) * float(c + 1) + 0.23f * float(y * y % 17));
            return std::round(v * 255.f) / 255.f;
        });
    }

    std::unique_ptr<Image> read(const QString& file)
    {
        auto img = std::make_unique<Image>();
        ImageFileInfo info;
        EXPECT_TRUE(loadImage(info, file, img.get())) << file.toStdString();
        return img;
    }

    QStringList filesIn(const QString& sub) const
    {
        return QDir(path(sub)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

TEST_F(CliTest, WritesOneFilePerLayerInItsFormatAndDepth)
{
    writeColor(QStringLiteral("color.png"));
    write(QStringLiteral("height.png"), 48, 40, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t x, uint32_t y, int) { return float((x * 7 + y * 3) % 200 + 30) / 255.f; });
    // A flat normal map in the usual colours: (128, 128, 255).
    write(QStringLiteral("normal.png"), 48, 40, PixelFormat::RGB, SampleDepth::UInt8,
        [](uint32_t, uint32_t, int c) { return c < 2 ? 128.f / 255.f : 1.f; });
    write(QStringLiteral("rough.tif"), 48, 40, PixelFormat::Grey, SampleDepth::Float32,
        [](uint32_t x, uint32_t y, int) { return 0.25f + 0.001f * float(x + y); });

    const CliRun r
        = run({ QStringLiteral("synth"), QStringLiteral("--size"), QStringLiteral("40x32"), QStringLiteral("--patch"),
            QStringLiteral("8"), QStringLiteral("--boundary"), QStringLiteral("2"), QStringLiteral("--seed"),
            QStringLiteral("5"), QStringLiteral("--normal"), QStringLiteral("Normal"), QStringLiteral("--out"),
            path(QStringLiteral("out")), QStringLiteral("Color=") + path(QStringLiteral("color.png")),
            QStringLiteral("Height=") + path(QStringLiteral("height.png")),
            QStringLiteral("Normal=") + path(QStringLiteral("normal.png")),
            QStringLiteral("Rough=") + path(QStringLiteral("rough.tif")) });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(filesIn(QStringLiteral("out")),
        QStringList({ QStringLiteral("Color.png"), QStringLiteral("Height.png"), QStringLiteral("Normal.png"),
            QStringLiteral("Rough.tif") }));
    EXPECT_TRUE(r.err.contains(QStringLiteral("[success] Texture synthesis finished.")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("[info] Synthesizer started")));

    struct Expect {
        const char* file;
        PixelFormat format;
        SampleDepth depth;
        SourceFormat sourceFormat;
    };
    const Expect expects[] = {
        { "Color.png", PixelFormat::RGB, SampleDepth::UInt8, SourceFormat::PNG },
        { "Height.png", PixelFormat::Grey, SampleDepth::UInt8, SourceFormat::PNG },
        { "Normal.png", PixelFormat::RGB, SampleDepth::UInt8, SourceFormat::PNG },
        { "Rough.tif", PixelFormat::Grey, SampleDepth::Float32, SourceFormat::TIFF },
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.file);
        auto img = read(path(QStringLiteral("out/")) + QString::fromLatin1(e.file));
        EXPECT_EQ(img->width, 40u);
        EXPECT_EQ(img->height, 32u);
        EXPECT_EQ(img->format, e.format);
        EXPECT_EQ(img->sampleDepth, e.depth);
        EXPECT_EQ(img->sourceFormat, e.sourceFormat);
    }
    // The normal layer was synthesised as vectors and written back in its file colours.
    auto normal = read(path(QStringLiteral("out/Normal.png")));
    for (size_t p = 0; p < normal->pixelCount(); ++p) {
        ASSERT_NEAR(normal->data[p * 3], 128.f / 255.f, 1.01f / 255.f);
        ASSERT_NEAR(normal->data[p * 3 + 2], 1.f, 1.01f / 255.f);
    }
    auto rough = read(path(QStringLiteral("out/Rough.tif")));
    for (size_t p = 0; p < rough->pixelCount(); ++p) {
        ASSERT_GE(rough->data[p], 0.25f);
        ASSERT_LE(rough->data[p], 0.25f + 0.001f * 86.f);
    }

    // Not a terminal: plain, rising percent lines ending at 100.
    QVector<int> percents;
    for (const QString& line : r.errLines())
        if (line.startsWith(QStringLiteral("progress ")))
            percents << line.mid(9).chopped(1).toInt();
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.back(), 100);
    for (int i = 1; i < percents.size(); ++i)
        EXPECT_GT(percents[i], percents[i - 1]);
}

TEST_F(CliTest, SameSeedGivesTheSameFiles)
{
    writeColor(QStringLiteral("color.png"));
    QByteArray first;
    for (const char* out : { "a", "b" }) {
        const CliRun r = run({ QStringLiteral("synth"), QStringLiteral("--size=36x36"), QStringLiteral("--patch=8"),
            QStringLiteral("--boundary=3"), QStringLiteral("--tries=5"), QStringLiteral("--seed=99"),
            QStringLiteral("--out"), path(QString::fromLatin1(out)),
            QStringLiteral("Color=") + path(QStringLiteral("color.png")) });
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QFile f(path(QString::fromLatin1(out) + QStringLiteral("/Color.png")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        if (first.isEmpty())
            first = f.readAll();
        else
            EXPECT_EQ(f.readAll(), first);
    }
}

TEST_F(CliTest, OutputMaskDecidesWhichPixelsAreWritten)
{
    writeColor(QStringLiteral("color.png"));
    // All zeros: nothing is written, the output stays black.
    write(QStringLiteral("zero.png"), 10, 10, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t, uint32_t, int) { return 0.f; });
    // Output-sized, white on the left 20 columns (0.6 is above 0.5, 0.5 itself is not).
    write(QStringLiteral("left.png"), 40, 32, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t x, uint32_t, int) { return x < 20 ? 0.6f : 0.5f; });
    struct Case {
        const char* mask;
        uint32_t writtenColumns;
    };
    for (const Case& c : { Case { "zero.png", 0 }, Case { "left.png", 20 } }) {
        SCOPED_TRACE(c.mask);
        const QString out = path(QStringLiteral("out-") + QString::fromLatin1(c.mask));
        const CliRun r = run(
            { QStringLiteral("synth"), QStringLiteral("--method"), QStringLiteral("cutout"), QStringLiteral("--size"),
                QStringLiteral("40x32"), QStringLiteral("--patch"), QStringLiteral("8"), QStringLiteral("--boundary"),
                QStringLiteral("4"), QStringLiteral("--feather"), QStringLiteral("2"), QStringLiteral("--seed"),
                QStringLiteral("1"), QStringLiteral("--output-mask"), path(QString::fromLatin1(c.mask)),
                QStringLiteral("--out"), out, QStringLiteral("Color=") + path(QStringLiteral("color.png")) });
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        auto img = read(out + QStringLiteral("/Color.png"));
        ASSERT_EQ(img->width, 40u);
        for (uint32_t y = 0; y < img->height; ++y)
            for (uint32_t x = 0; x < img->width; ++x)
                ASSERT_EQ(img->pixelAt(int(x), int(y))[1] != 0.f, x < c.writtenColumns) << x << "," << y;
    }
}

TEST_F(CliTest, MaskedSourceWithDirectionAndScaleMaps)
{
    // Dark on the left, bright on the right; the mask's channel 1 admits only the left part.
    write(QStringLiteral("split.png"), 64, 32, PixelFormat::RGB, SampleDepth::UInt8,
        [](uint32_t x, uint32_t, int) { return x < 40 ? 64.f / 255.f : 192.f / 255.f; });
    write(QStringLiteral("mask.png"), 64, 32, PixelFormat::RGB, SampleDepth::UInt8,
        [](uint32_t x, uint32_t, int c) { return c == 1 ? (x < 24 ? 1.f : 0.f) : 1.f - float(c == 0); });
    // A quarter turn: colour (1, 0.5) is the direction (1, 0).
    write(QStringLiteral("dir.png"), 4, 4, PixelFormat::RGB, SampleDepth::UInt8,
        [](uint32_t, uint32_t, int c) { return c == 0 ? 1.f : 0.5f; });
    write(QStringLiteral("scale.png"), 4, 4, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t, uint32_t, int) { return 0.5f; });

    const CliRun r = run({ QStringLiteral("synth"), QStringLiteral("--size"), QStringLiteral("30x30"),
        QStringLiteral("--patch"), QStringLiteral("6"), QStringLiteral("--boundary"), QStringLiteral("2"),
        QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--source-mask"),
        path(QStringLiteral("mask.png")) + QStringLiteral(":1"), QStringLiteral("--direction-map"),
        path(QStringLiteral("dir.png")), QStringLiteral("--scale-map"), path(QStringLiteral("scale.png")),
        QStringLiteral("--first-layer-only"), QStringLiteral("--out"), path(QStringLiteral("out")),
        QStringLiteral("Color=") + path(QStringLiteral("split.png")) });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("[info] Preprocessing surface mask.")));
    EXPECT_FALSE(r.err.contains(QStringLiteral("Mask is turned off")));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("finalmask.png"))));
    auto img = read(path(QStringLiteral("out/Color.png")));
    for (size_t i = 0; i < img->sampleCount(); ++i)
        ASSERT_NEAR(img->data[i], 64.f / 255.f, 0.5f / 255.f) << i;
}

TEST_F(CliTest, BadArgumentsGiveOneLineStatusTwoAndNoFiles)
{
    writeColor(QStringLiteral("color.png"));
    write(QStringLiteral("grey.png"), 16, 16, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t, uint32_t, int) { return 0.5f; });
    {
        QFile text(path(QStringLiteral("text.png")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not an image\n");
    }
    {
        QFile blocker(path(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QString color = QStringLiteral("Color=") + path(QStringLiteral("color.png"));
    const QString out = path(QStringLiteral("out"));
    struct Case {
        const char* name;
        QStringList args;
        const char* mentions;
    };
    const QString o = QStringLiteral("--out");
    const Case cases[] = {
        { "nothing", {}, "--out" },
        { "no layers", { o, out }, "NAME=FILE" },
        { "no output", { color }, "--out" },
        { "unknown option", { QStringLiteral("--bogus"), o, out, color }, "--bogus" },
        { "missing value", { o, out, color, QStringLiteral("--size") }, "--size" },
        { "zero size", { QStringLiteral("--size"), QStringLiteral("0x10"), o, out, color }, "--size" },
        { "malformed size", { QStringLiteral("--size"), QStringLiteral("12by12"), o, out, color }, "--size" },
        { "huge size", { QStringLiteral("--size"), QStringLiteral("100000x100000"), o, out, color }, "--size" },
        { "patch 0", { QStringLiteral("--patch"), QStringLiteral("0"), o, out, color }, "--patch" },
        { "negative boundary", { QStringLiteral("--boundary"), QStringLiteral("-1"), o, out, color }, "--boundary" },
        { "negative tries", { QStringLiteral("--tries"), QStringLiteral("-3"), o, out, color }, "--tries" },
        { "threshold nan", { QStringLiteral("--threshold"), QStringLiteral("nan"), o, out, color }, "--threshold" },
        { "feather text", { QStringLiteral("--feather"), QStringLiteral("x"), o, out, color }, "--feather" },
        { "negative seed", { QStringLiteral("--seed"), QStringLiteral("-1"), o, out, color }, "--seed" },
        { "window too large", { QStringLiteral("--patch"), QStringLiteral("5000"), o, out, color }, "window" },
        { "unknown method", { QStringLiteral("--method"), QStringLiteral("quilt"), o, out, color }, "quilt" },
        { "layer without file", { o, out, QStringLiteral("Color") }, "NAME=FILE" },
        { "layer twice", { o, out, color, color }, "twice" },
        { "layer name with a slash", { o, out, QStringLiteral("../x=") + path(QStringLiteral("color.png")) }, "../x" },
        { "missing file", { o, out, QStringLiteral("Color=") + path(QStringLiteral("missing.png")) }, "missing.png" },
        { "not an image", { o, out, QStringLiteral("Color=") + path(QStringLiteral("text.png")) }, "text.png" },
        { "normal of no layer", { QStringLiteral("--normal"), QStringLiteral("Nope"), o, out, color }, "Nope" },
        { "grey normal map",
            { QStringLiteral("--normal"), QStringLiteral("Height"), o, out, color,
                QStringLiteral("Height=") + path(QStringLiteral("grey.png")) },
            "Height" },
        { "grey direction map", { QStringLiteral("--direction-map"), path(QStringLiteral("grey.png")), o, out, color },
            "direction map" },
        { "missing scale map", { QStringLiteral("--scale-map"), path(QStringLiteral("none.png")), o, out, color },
            "none.png" },
        { "missing source mask",
            { QStringLiteral("--source-mask"), path(QStringLiteral("none.png")) + QStringLiteral(":2"), o, out, color },
            "none.png" },
        { "output is a file", { o, path(QStringLiteral("blocker")), color }, "blocker" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = run(QStringList { QStringLiteral("synth") } + c.args);
        EXPECT_EQ(r.exitCode, 2);
        const QStringList lines = r.errLines();
        ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[error] "))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QString::fromLatin1(c.mentions))) << lines[0].toStdString();
        EXPECT_TRUE(filesIn(QStringLiteral("out")).isEmpty());
    }
}

TEST_F(CliTest, HelpAndVerbs)
{
    const CliRun help = run({ QStringLiteral("--help") });
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : { "synth", "--out", "--method", "--size", "--patch", "--boundary", "--threshold",
             "--tries", "--feather", "--first-layer-only", "--normal", "--direction-map", "--scale-map",
             "--output-mask", "--source-mask", "--seed", "NAME=FILE" })
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(option))) << option;
    EXPECT_TRUE(help.err.isEmpty());

    const CliRun synthHelp = run({ QStringLiteral("synth"), QStringLiteral("--help") });
    EXPECT_EQ(synthHelp.exitCode, 0);
    EXPECT_TRUE(synthHelp.out.contains(QStringLiteral("--source-mask")));

    for (const QStringList& args : { QStringList {}, QStringList { QStringLiteral("render-everything") } }) {
        const CliRun r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.errLines().size(), 1);
    }
}

// --method optimised: a seed repeats the files, the output mask keeps the other pixels black,
// and a neighbourhood outside 3 .. 32 is refused before anything is read.
TEST_F(CliTest, OptimisedMethodRepeatsWithASeedAndKeepsToTheMask)
{
    writeColor(QStringLiteral("color.png"));
    write(QStringLiteral("left.png"), 40, 32, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t x, uint32_t, int) { return x < 20 ? 1.f : 0.f; });
    QByteArray first;
    for (const char* out : { "a", "b" }) {
        const CliRun r = run({ QStringLiteral("synth"), QStringLiteral("--method"), QStringLiteral("optimised"),
            QStringLiteral("--size=40x32"), QStringLiteral("--patch=5"), QStringLiteral("--seed=3"),
            QStringLiteral("--output-mask"), path(QStringLiteral("left.png")), QStringLiteral("--out"),
            path(QString::fromLatin1(out)), QStringLiteral("Color=") + path(QStringLiteral("color.png")) });
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QFile f(path(QString::fromLatin1(out) + QStringLiteral("/Color.png")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        if (first.isEmpty())
            first = f.readAll();
        else
            EXPECT_EQ(f.readAll(), first);
    }
    auto img = read(path(QStringLiteral("a/Color.png")));
    for (uint32_t y = 0; y < img->height; ++y)
        for (uint32_t x = 0; x < img->width; ++x)
            ASSERT_EQ(img->pixelAt(int(x), int(y))[1] != 0.f, x < 20) << x << "," << y;

    const CliRun bad = run({ QStringLiteral("synth"), QStringLiteral("--method"), QStringLiteral("optimised"),
        QStringLiteral("--patch"), QStringLiteral("40"), QStringLiteral("--out"), path(QStringLiteral("c")),
        QStringLiteral("Color=") + path(QStringLiteral("color.png")) });
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("--patch 40"))) << bad.err.toStdString();
    EXPECT_TRUE(filesIn(QStringLiteral("c")).isEmpty());
}
