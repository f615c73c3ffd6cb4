// morvia-cli end to end: writes procedural inputs, runs the built program and checks the files
// it writes and the way it refuses bad arguments.
#include "BasicPatchSynthesizer.h"
#include "CliRun.h"
#include "Image.h"
#include "ImageIO.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "SynthesisRandom.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>

namespace {

using MorviaTest::CliRun;
using MorviaTest::readFile;
using MorviaTest::runProgram;
using MorviaTest::writeFile;

// Fixture for running the real program on small images. A test first writes its inputs into dir
// with write() or writeColor(), then calls run(), which waits for the program to end, and last
// looks at the results with read() and filesIn(). Images pass through the project's own saveImage
// and loadImage in both directions.
class CliTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so tests do not see one another's files. The
    // directory is deleted when the fixture is destroyed.
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

    CliRun run(const QStringList& args)
    {
        MorviaTest::CliOptions options;
        options.workingDirectory = dir.path(); // "finalmask.png" lands here
        // Whether the program started is the one thing checked here. The exit code is left to the
        // caller, since many tests expect a failure. EXPECT is used because ASSERT cannot leave a
        // function that returns a value.
        const CliRun r = MorviaTest::runCli(args, options);
        EXPECT_TRUE(r.started);
        return r;
    }

    // Writes an image made by f(x, y, c) in the given layout and depth.
    void write(const QString& name, uint32_t w, uint32_t h, PixelFormat format, SampleDepth depth,
        const std::function<float(uint32_t, uint32_t, int)>& f)
    {
        // Samples are floats in memory whatever the depth. sampleDepth has to be set before
        // saving, because it carries the depth wanted in the file.
        Image img(w, h, format);
        img.sampleDepth = depth;
        // Channels are interleaved within a row: in an RGB image, x = 2 and c = 1 is sample 2 * 3
        // + 1 = 7.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < img.channelCount(); ++c)
                    img.row(y)[x * uint32_t(img.channelCount()) + uint32_t(c)] = f(x, y, c);
        ASSERT_TRUE(saveImage(path(name), &img)) << name.toStdString();
    }

    // A colourful pattern with values between 0.2 and 0.9 in 8-bit steps.
    void writeColor(const QString& name, uint32_t w = 48, uint32_t h = 40)
    {
        // The sine swings by 0.35 around 0.55, which gives the range. Rounding to k / 255 means
        // that saving with 8 bits loses nothing. No sample is 0, and the mask tests rely on that
        // to tell a written pixel from a black one.
        write(name, w, h, PixelFormat::RGB, SampleDepth::UInt8, [](uint32_t x, uint32_t y, int c) {
            const float v = 0.55f + 0.35f * std::sin(0.37f * float(x) * float(c + 1) + 0.23f * float(y * y % 17));
            return std::round(v * 255.f) / 255.f;
        });
    }

    std::unique_ptr<Image> read(const QString& file)
    {
        auto img = std::make_unique<Image>();
        ImageFileInfo info;
        // A failed load is recorded as a test failure, but an image is still returned, so the
        // result is never null.
        EXPECT_TRUE(loadImage(info, file, img.get())) << file.toStdString();
        return img;
    }

    QStringList filesIn(const QString& sub) const
    {
        // Hidden entries are included so that leftover temporary files, whose names start with a
        // dot, show up in the comparisons. Sorting by name gives a fixed order. A directory that
        // does not exist gives an empty list, so an empty result covers both "not made" and "made
        // but empty".
        return QDir(path(sub)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Runs "synth" with the given options twice, on "color.png" into "a" and then "b", and
    // expects the same Color.png bytes both times.
    void expectRepeatedRunsWriteTheSameFile(const QStringList& options)
    {
        // Empty until the first run's file has been read; that is how the loop tells the run to
        // remember from the run to compare.
        QByteArray first;
        for (const char* out : { "a", "b" }) {
            // The two runs differ in nothing but the output directory. The caller's options come
            // before --out and the layer.
            const CliRun r = run(QStringList { QStringLiteral("synth") } + options
                + QStringList { QStringLiteral("--out"), path(QString::fromLatin1(out)),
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
};

} // namespace

// Four layers that differ in channels, depth and file type go through one run, so a layer written
// with another one's format would be noticed.
TEST_F(CliTest, WritesOneFilePerLayerInItsFormatAndDepth)
{
    writeColor(QStringLiteral("color.png"));
    write(QStringLiteral("height.png"), 48, 40, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t x, uint32_t y, int) { return float((x * 7 + y * 3) % 200 + 30) / 255.f; });
    // A flat normal map in the usual colours: (128, 128, 255).
    write(QStringLiteral("normal.png"), 48, 40, PixelFormat::RGB, SampleDepth::UInt8,
        [](uint32_t, uint32_t, int c) { return c < 2 ? 128.f / 255.f : 1.f; });
    // x + y reaches 47 + 39 = 86, so the samples run from 0.25 to 0.336. The check on the written
    // file uses the same two ends.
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
    // The whole listing is compared, so an extra file, even a hidden temporary one, fails the test
    // as much as a missing one.
    EXPECT_EQ(filesIn(QStringLiteral("out")),
        QStringList({ QStringLiteral("Color.png"), QStringLiteral("Height.png"), QStringLiteral("Normal.png"),
            QStringLiteral("Rough.tif") }));
    EXPECT_TRUE(r.err.contains(QStringLiteral("[success] Texture synthesis finished.")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("[info] Synthesizer started")));

    // What a written file must report when it is loaded again. The size is the same for the four
    // layers and is checked separately.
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
    // The source is flat, so the colour is known wherever the patches were taken from. The
    // tolerance is just over one 8-bit step, which leaves room for the rounding on the way from
    // colour to vector and back.
    for (size_t p = 0; p < normal->pixelCount(); ++p) {
        ASSERT_NEAR(normal->data[p * 3], 128.f / 255.f, 1.01f / 255.f);
        ASSERT_NEAR(normal->data[p * 3 + 2], 1.f, 1.01f / 255.f);
    }
    auto rough = read(path(QStringLiteral("out/Rough.tif")));
    for (size_t p = 0; p < rough->pixelCount(); ++p) {
        // Copying or blending source pixels cannot leave the source's range. Values outside it
        // would mean that the float samples were rescaled or cut on the way.
        ASSERT_GE(rough->data[p], 0.25f);
        ASSERT_LE(rough->data[p], 0.25f + 0.001f * 86.f);
    }

    // Not a terminal: plain, rising percent lines ending at 100.
    QVector<int> percents;
    // "progress " has nine characters: from "progress 42%", mid(9) leaves "42%" and chopped(1)
    // leaves "42". Other lines on the error stream are skipped.
    for (const QString& line : r.errLines())
        if (line.startsWith(QStringLiteral("progress ")))
            percents << line.mid(9).chopped(1).toInt();
    // back() needs at least one element, so an empty list has to end the test here.
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.back(), 100);
    // The comparison is strict: printing the same percentage twice is a failure too.
    for (int i = 1; i < percents.size(); ++i)
        EXPECT_GT(percents[i], percents[i - 1]);
}

TEST_F(CliTest, SameSeedGivesTheSameFiles)
{
    writeColor(QStringLiteral("color.png"));
    // An ASSERT inside the helper leaves just the helper; this wrapper ends the test as well. The
    // options are given as --name=value here, while most other tests pass name and value as
    // separate arguments, so both spellings are exercised.
    ASSERT_NO_FATAL_FAILURE(
        expectRepeatedRunsWriteTheSameFile({ QStringLiteral("--size=36x36"), QStringLiteral("--patch=8"),
            QStringLiteral("--boundary=3"), QStringLiteral("--tries=5"), QStringLiteral("--seed=99") }));
}

TEST_F(CliTest, OutputMaskDecidesWhichPixelsAreWritten)
{
    writeColor(QStringLiteral("color.png"));
    // All zeros: nothing is written, the output stays black.
    write(QStringLiteral("zero.png"), 10, 10, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t, uint32_t, int) { return 0.f; });
    // Output-sized, white on the left 20 columns (0.6 is above 0.5, 127 / 255 just below it is not).
    write(QStringLiteral("left.png"), 40, 32, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t x, uint32_t, int) { return x < 20 ? 0.6f : 127.f / 255.f; });
    // writtenColumns counts from the left edge: pixels with x below it must be written, the others
    // must stay black.
    struct Case {
        const char* mask;
        uint32_t writtenColumns;
    };
    // The first mask is 10 x 10 for an output of 40 x 32, the second has the output's size, so a
    // mask of another size must be accepted as well.
    for (const Case& c : { Case { "zero.png", 0 }, Case { "left.png", 20 } }) {
        SCOPED_TRACE(c.mask);
        // Each mask gets its own directory, so the second case cannot pass by reading the first
        // one's file.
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
        // Green is enough to decide: in the source it is at least about 0.2, so 0 means untouched.
        // The edge must be sharp in spite of the feathering, with column 19 written and column 20
        // black. With writtenColumns 0 the right side is false for every x, so the whole image
        // must be black.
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
    // Channel 0 is 0 everywhere and channel 2 is 1 everywhere, so taking the wrong channel would
    // admit either nothing or the bright part too. Columns 24 to 39 are masked out but still dark,
    // which leaves a margin between the admitted part and the bright one.
    write(QStringLiteral("mask.png"), 64, 32, PixelFormat::RGB, SampleDepth::UInt8,
        [](uint32_t x, uint32_t, int c) { return c == 1 ? (x < 24 ? 1.f : 0.f) : 1.f - float(c == 0); });
    // A quarter turn: colour (1, 0.5) is the direction (1, 0).
    write(QStringLiteral("dir.png"), 4, 4, PixelFormat::RGB, SampleDepth::UInt8,
        [](uint32_t, uint32_t, int c) { return c == 0 ? 1.f : 0.5f; });
    // The value is doubled by the program, so 0.5 means a scale of about 1 and the patches keep
    // their size.
    write(QStringLiteral("scale.png"), 4, 4, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t, uint32_t, int) { return 0.5f; });

    // The ":1" after the mask's path selects its channel 1.
    const CliRun r = run({ QStringLiteral("synth"), QStringLiteral("--size"), QStringLiteral("30x30"),
        QStringLiteral("--patch"), QStringLiteral("6"), QStringLiteral("--boundary"), QStringLiteral("2"),
        QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--source-mask"),
        path(QStringLiteral("mask.png")) + QStringLiteral(":1"), QStringLiteral("--direction-map"),
        path(QStringLiteral("dir.png")), QStringLiteral("--scale-map"), path(QStringLiteral("scale.png")),
        QStringLiteral("--first-layer-only"), QStringLiteral("--out"), path(QStringLiteral("out")),
        QStringLiteral("Color=") + path(QStringLiteral("split.png")) });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("[info] Preprocessing surface mask.")));
    // The program must have used the mask. Had it dropped it, the dark output checked below could
    // still come up by chance.
    EXPECT_FALSE(r.err.contains(QStringLiteral("Mask is turned off")));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("finalmask.png"))));
    // Mixing equal dark pixels gives the same dark value, so the output must be 64 throughout.
    // Half an 8-bit step of tolerance admits no other byte, and a single bright source pixel in a
    // patch would show.
    auto img = read(path(QStringLiteral("out/Color.png")));
    for (size_t i = 0; i < img->sampleCount(); ++i)
        ASSERT_NEAR(img->data[i], 64.f / 255.f, 0.5f / 255.f) << i;
}

TEST_F(CliTest, DirectionAndScaleMapsAndFirstLayerOnlyReachTheEngine)
{
    // Two varied layers and maps of another size than the output, each pixel of them
    // different: the files must equal what the engine makes from the maps as documented
    // (direction colour c is 2c - 1, the scale value doubled, the second layer not scored)
    // with the same seed. A map that is ignored or converted otherwise, or both layers
    // scored, gives other patches.
    writeColor(QStringLiteral("color.png"));
    // The samples lie between 40 and 229 of 255 and follow another pattern than the colour layer,
    // so scoring both layers leads to other choices than scoring the first alone.
    write(QStringLiteral("height.png"), 48, 40, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t x, uint32_t y, int) { return float((x * 37 + y * y * 11) % 190 + 40) / 255.f; });
    // Indexed as [y][x][channel], two rows of three. With 2c - 1, (1, 0.5) becomes (1, 0) and
    // (0.8, 0.2) becomes (0.6, -0.6), so the directions differ in angle and some are not of unit
    // length.
    const float directions[2][3][2]
        = { { { 1.f, 0.5f }, { 0.5f, 1.f }, { 0.f, 0.5f } }, { { 0.8f, 0.2f }, { 0.5f, 0.f }, { 0.25f, 0.9f } } };
    write(QStringLiteral("dir.png"), 3, 2, PixelFormat::RGB, SampleDepth::UInt8,
        [&](uint32_t x, uint32_t y, int c) { return c < 2 ? directions[y][x][c] : 0.5f; });
    // The six pixels hold 1/8 to 6/8, each value once. Doubled, they are scales from 0.25 to 1.5,
    // on both sides of 1.
    write(QStringLiteral("scale.png"), 2, 3, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t x, uint32_t y, int) { return float(x * 3 + y + 1) / 8.f; });

    const QString out = path(QStringLiteral("out"));
    const CliRun r
        = run({ QStringLiteral("synth"), QStringLiteral("--size"), QStringLiteral("40x32"), QStringLiteral("--patch"),
            QStringLiteral("8"), QStringLiteral("--boundary"), QStringLiteral("3"), QStringLiteral("--tries"),
            QStringLiteral("6"), QStringLiteral("--threshold"), QStringLiteral("0.001"), QStringLiteral("--seed"),
            QStringLiteral("11"), QStringLiteral("--direction-map"), path(QStringLiteral("dir.png")),
            QStringLiteral("--scale-map"), path(QStringLiteral("scale.png")), QStringLiteral("--first-layer-only"),
            QStringLiteral("--out"), out, QStringLiteral("Color=") + path(QStringLiteral("color.png")),
            QStringLiteral("Height=") + path(QStringLiteral("height.png")) });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // The same pass in this process.
    std::unique_ptr<Image> color = read(path(QStringLiteral("color.png")));
    // The inputs are read back from the files instead of being computed again, so this pass starts
    // from the same 8-bit rounded samples as the program did.
    std::unique_ptr<Image> height = read(path(QStringLiteral("height.png")));
    std::unique_ptr<Image> dirFile = read(path(QStringLiteral("dir.png")));
    std::unique_ptr<Image> scaleFile = read(path(QStringLiteral("scale.png")));
    dirFile->toNormalMap(false, false, true, true);
    // The loop copies the converted vectors into an image of the Normal format, pixel by pixel, at
    // the map's own size of 3 x 2. Fitting it to the output is left to the engine, as in the
    // program's run.
    Image direction(3, 2, PixelFormat::Normal);
    Pixel v(PixelFormat::Normal);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            dirFile->sample(float(x), float(y), 1, v);
            direction.pixelAt(x, y).set(v);
        }
    // The doubling is done on the samples as loaded, after their rounding to 8 bits.
    Image scale(2, 3, PixelFormat::Grey);
    for (size_t i = 0; i < scale.pixelCount(); ++i)
        scale.data[i] = scaleFile->data[i] * 2.f;
    // Color has to come first, as on the command line: with one layer scored, the order decides
    // which. The images stay owned by the unique_ptrs above.
    LayeredImage source;
    source.names << QStringLiteral("Color") << QStringLiteral("Height");
    source.layers = { color.get(), height.get() };
    Weftor::BasicPatchSynthesizer synth;
    // These values must match the arguments given to the program above. Changing one side alone
    // makes the two passes choose different patches.
    auto* p = synth.patchParams();
    p->PatchSize = 8;
    p->PatchBoundary = 3;
    p->MaxTries = 6;
    p->ErrorThreshold = 0.001f;
    p->UseAllLayers = false;
    ASSERT_TRUE(synth.setInputs(&source, 40, 32, &direction, &scale, nullptr));
    // The seed is set just before the pass, so the random sequence starts at the same point as in
    // the program. It is static state that would outlast this test, so it is cleared afterwards.
    Weftor::SynthesisRandom::setFixedSeed(11);
    Weftor::PSGBoundaryAll sources;
    Weftor::PDG_GridAll destinations;
    synth.synthesize(sources, destinations, {}, 0);
    Weftor::SynthesisRandom::clearFixedSeed();

    // The output layers are in the order of the source layers, so index 0 is Color and index 1 is
    // Height.
    for (int layer = 0; layer < 2; ++layer) {
        const QString name = layer == 0 ? QStringLiteral("Color.png") : QStringLiteral("Height.png");
        SCOPED_TRACE(name.toStdString());
        std::unique_ptr<Image> written = read(out + QLatin1Char('/') + name);
        const Image& expected = *synth.output->layers[size_t(layer)];
        // The sizes and the format are asserted first, because the sample loop indexes both images
        // with one counter.
        ASSERT_EQ(written->width, expected.width);
        ASSERT_EQ(written->height, expected.height);
        ASSERT_EQ(written->format, expected.format);
        // The expected samples are unrounded floats while the file holds 8 bits, hence a tolerance
        // of just over one step. Different patches would differ by far more in layers this varied.
        for (size_t i = 0; i < expected.sampleCount(); ++i)
            ASSERT_NEAR(written->data[i], expected.data[i], 1.01f / 255.f) << "sample " << i;
    }
}

// Arguments that must be refused before the pass begins. The cases share one output directory, so
// a case that wrote into it would also fail those after it.
TEST_F(CliTest, BadArgumentsGiveOneLineStatusTwoAndNoFiles)
{
    writeColor(QStringLiteral("color.png"));
    // The extension chooses the file type. These two give the size cases a layer whose format has
    // a smaller limit than PNG.
    writeColor(QStringLiteral("photo.jpg"));
    writeColor(QStringLiteral("paint.tga"));
    write(QStringLiteral("grey.png"), 16, 16, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t, uint32_t, int) { return 0.5f; });
    {
        // The name promises an image but the content is plain text, so the failure has to come
        // from reading the file.
        QFile text(path(QStringLiteral("text.png")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not an image\n");
    }
    {
        // An empty regular file in the place where a case asks for its output directory.
        QFile blocker(path(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QString color = QStringLiteral("Color=") + path(QStringLiteral("color.png"));
    const QString out = path(QStringLiteral("out"));
    // args is what follows "synth", and mentions is a piece of text the error line must contain,
    // so that the user can see which argument was wrong.
    struct Case {
        const char* name;
        QStringList args;
        const char* mentions;
    };
    const QString o = QStringLiteral("--out");
    // Apart from the first case, each one breaks a single thing and is otherwise a valid command,
    // so the message can be tied to that fault. Where a limit is tested, the size is just past it:
    // 1000001 against 1000000 and 65536 against 65535.
    const Case cases[] = {
        { "nothing", {}, "--out" },
        { "no layers", { o, out }, "NAME=FILE" },
        { "no output", { color }, "--out" },
        { "unknown option", { QStringLiteral("--bogus"), o, out, color }, "--bogus" },
        { "missing value", { o, out, color, QStringLiteral("--size") }, "--size" },
        { "zero size", { QStringLiteral("--size"), QStringLiteral("0x10"), o, out, color }, "--size" },
        { "malformed size", { QStringLiteral("--size"), QStringLiteral("12by12"), o, out, color }, "--size" },
        { "huge size", { QStringLiteral("--size"), QStringLiteral("100000x100000"), o, out, color }, "--size" },
        // Sizes an Image can have but the layer's file format cannot: refused before the pass.
        { "too wide for PNG", { QStringLiteral("--size"), QStringLiteral("1000001x1"), o, out, color },
            "a PNG file holds at most 1000000 pixels" },
        { "too tall for JPEG",
            { QStringLiteral("--size"), QStringLiteral("1x65501"), o, out, color,
                QStringLiteral("Photo=") + path(QStringLiteral("photo.jpg")) },
            "layer Photo" },
        { "too wide for TGA",
            { QStringLiteral("--size"), QStringLiteral("65536x1"), o, out,
                QStringLiteral("Paint=") + path(QStringLiteral("paint.tga")) },
            "a TGA file holds at most 65535 pixels" },
        { "patch 0", { QStringLiteral("--patch"), QStringLiteral("0"), o, out, color }, "--patch" },
        { "negative boundary", { QStringLiteral("--boundary"), QStringLiteral("-1"), o, out, color }, "--boundary" },
        { "negative tries", { QStringLiteral("--tries"), QStringLiteral("-3"), o, out, color }, "--tries" },
        { "threshold nan", { QStringLiteral("--threshold"), QStringLiteral("nan"), o, out, color }, "--threshold" },
        { "feather text", { QStringLiteral("--feather"), QStringLiteral("x"), o, out, color }, "--feather" },
        { "negative seed", { QStringLiteral("--seed"), QStringLiteral("-1"), o, out, color }, "--seed" },
        // The largest patch and boundary the ranges allow still make a window a pass accepts.
        { "patch above its range", { QStringLiteral("--patch"), QStringLiteral("5000"), o, out, color },
            "--patch 5000: the blended method takes 1 to 1000" },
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
        // Status 2 stands for refused arguments. A run that starts and fails later ends with 1, as
        // the tests further down expect.
        EXPECT_EQ(r.exitCode, 2);
        const QStringList lines = r.errLines();
        // One line in total also shows that the pass did not begin, since a started pass logs
        // lines of its own. The assertion protects lines[0] below.
        ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[error] "))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QString::fromLatin1(c.mentions))) << lines[0].toStdString();
        EXPECT_TRUE(filesIn(QStringLiteral("out")).isEmpty());
    }
}

TEST_F(CliTest, HelpAndVerbs)
{
    // Help that was asked for goes to standard output with status 0 and leaves the error stream
    // empty, so it can be piped.
    const CliRun help = run({ QStringLiteral("--help") });
    EXPECT_EQ(help.exitCode, 0);
    // An option added to the program needs an entry here to be covered. The search is for plain
    // substrings, so the layout of the help text is free to change.
    for (const char* option : { "synth", "--out", "--method", "--size", "--patch", "--boundary", "--threshold",
             "--tries", "--feather", "--first-layer-only", "--normal", "--direction-map", "--scale-map",
             "--output-mask", "--source-mask", "--seed", "NAME=FILE" })
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(option))) << option;
    EXPECT_TRUE(help.err.isEmpty());

    const CliRun synthHelp = run({ QStringLiteral("synth"), QStringLiteral("--help") });
    EXPECT_EQ(synthHelp.exitCode, 0);
    EXPECT_TRUE(synthHelp.out.contains(QStringLiteral("--source-mask")));

    // No verb at all and an unknown verb are both misuse: status 2 and a single error line, not
    // the whole help text.
    for (const QStringList& args : { QStringList {}, QStringList { QStringLiteral("render-everything") } }) {
        const CliRun r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.errLines().size(), 1);
    }
}

namespace {

// A grey TIFF of signed 32-bit samples: it reads, but no file format can write it back.
void writeInt32Tiff(const QString& file, uint32_t size)
{
    // The file is made with libtiff directly, since saveImage cannot produce this sample type.
    // encodeName turns the path into the bytes the C function needs.
    TIFF* tif = TIFFOpen(QFile::encodeName(file).constData(), "w");
    ASSERT_NE(tif, nullptr);
    // The tags have to be set before the first scanline is written, because libtiff settles the
    // layout of the image at that point.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, size);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, size);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Without this tag, 32-bit samples would count as unsigned integers, which is the TIFF
    // default.
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One sample per pixel, so a scanline is exactly size values.
    std::vector<int32_t> row(size);
    for (uint32_t y = 0; y < size; ++y) {
        // The remainder is at most 100, so the samples reach 100000000 and fit in 32 bits. For
        // example, x = 1 and y = 0 gives 37000000.
        for (uint32_t x = 0; x < size; ++x)
            row[x] = int32_t((x * 37 + y * 11) % 101) * 1000000;
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    // Closing writes the remaining data and the image directory; before that, the file cannot be
    // read.
    TIFFClose(tif);
}

} // namespace

// The arguments and inputs are accepted, and the failure comes when the Depth layer is saved. What
// the run created must be undone, and what was there before must stay.
TEST_F(CliTest, FailedRunRemovesTheDirectoriesItMadeAndNothingElse)
{
    writeColor(QStringLiteral("color.png"));
    writeInt32Tiff(path(QStringLiteral("int32.tif")), 48);
    // This directory exists before any run, so no case may remove it.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("kept"))));
    struct Case {
        const char* out;
        const char* gone; // the first level the run made, removed again
    };
    // In the first case both levels are new, so the outer one must vanish. In the second the
    // parent existed, so just "sub" goes. In the third the directory itself existed and stays,
    // which is why gone is null.
    for (const Case& c : { Case { "new/deeper", "new" }, Case { "kept/sub", "kept/sub" }, Case { "kept", nullptr } }) {
        SCOPED_TRACE(c.out);
        const CliRun r = run(
            { QStringLiteral("synth"), QStringLiteral("--size"), QStringLiteral("32x32"), QStringLiteral("--patch"),
                QStringLiteral("8"), QStringLiteral("--boundary"), QStringLiteral("2"), QStringLiteral("--out"),
                path(QLatin1String(c.out)), QStringLiteral("Color=") + path(QStringLiteral("color.png")),
                QStringLiteral("Depth=") + path(QStringLiteral("int32.tif")) });
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        // Depth.tif is the name of the output, not of the input int32.tif, so this shows that
        // writing failed and not reading.
        EXPECT_TRUE(r.errLines().last().contains(QStringLiteral("Depth.tif"))) << r.err.toStdString();
        if (c.gone) {
            EXPECT_FALSE(QFileInfo::exists(path(QLatin1String(c.gone))));
        }
        EXPECT_TRUE(QFileInfo(path(QStringLiteral("kept"))).isDir());
        // Color.png could have been written, so an empty directory shows that a failure in one
        // layer holds back the others too.
        EXPECT_TRUE(filesIn(QStringLiteral("kept")).isEmpty());
    }
}

TEST_F(CliTest, CtrlCTermOrHangUpWhileWritingRemovesEveryTemporaryFile)
{
    // Large layers from a quick pass (a few big patches, one try each), so that the writes
    // after the pass take a good part of a second.
    write(QStringLiteral("grain.png"), 256, 256, PixelFormat::RGB, SampleDepth::UInt8,
        [](uint32_t x, uint32_t y, int c) { return float((x * 7919 + y * 104729 + uint32_t(c) * 31) % 251) / 255.f; });
    QStringList args = { QStringLiteral("synth"), QStringLiteral("--size"), QStringLiteral("3000x3000"),
        QStringLiteral("--patch"), QStringLiteral("1000"), QStringLiteral("--boundary"), QStringLiteral("0"),
        QStringLiteral("--tries"), QStringLiteral("1"), QStringLiteral("--seed"), QStringLiteral("4"),
        QStringLiteral("--out"), path(QStringLiteral("out")) };
    // Six layers of 3000 x 3000 RGB pixels are 6 * 27 million samples to encode, which keeps the
    // program writing long enough for the signal to arrive in time.
    for (int i = 0; i < 6; ++i)
        args << QStringLiteral("Layer%1=").arg(i) + path(QStringLiteral("grain.png"));

    // The status follows the shell convention of 128 plus the signal number: 128 + 2, 128 + 15 and
    // 128 + 1.
    struct Case {
        int signal;
        int status;
    };
    for (const Case c : { Case { SIGINT, 130 }, Case { SIGTERM, 143 }, Case { SIGHUP, 129 } }) {
        SCOPED_TRACE(c.signal);
        // run() returns after the program has ended, so the process is driven by hand here to send
        // a signal in the middle.
        QProcess cli;
        cli.setWorkingDirectory(dir.path());
        cli.start(QStringLiteral(MORVIA_CLI_PATH), args);
        ASSERT_TRUE(cli.waitForStarted());
        // The pass is over once its progress reaches 100; the writes come next.
        QByteArray err;
        // The text is collected in err, so a line split over two reads is still found. The loop
        // also ends when the program exits early, and the assertion after it then reports what was
        // printed.
        while (!err.contains("progress 100%") && cli.state() == QProcess::Running) {
            cli.waitForReadyRead(50);
            err += cli.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("progress 100%")) << err.toStdString();
        ::kill(pid_t(cli.processId()), c.signal);
        ASSERT_TRUE(cli.waitForFinished(60000));
        // The message about the interruption comes after the signal, so the rest of the stream is
        // added before the text is searched.
        err += cli.readAllStandardError();

        // A normal exit means that the program handled the signal and ended by itself. Had the
        // signal killed it, Qt would report a crash and the exit code would mean nothing.
        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit) << "killed by the signal";
        EXPECT_EQ(cli.exitCode(), c.status) << err.toStdString();
        EXPECT_TRUE(err.contains("[error] interrupted; nothing written")) << err.toStdString();
        // The run made "out" and wrote nothing into it: it is gone, with every temporary file.
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))))
            << filesIn(QStringLiteral("out")).join(' ').toStdString();
        // Temporary files could also lie beside the output directory, so the working directory is
        // searched as well. Their names begin with a dot and are listed only with the Hidden flag.
        EXPECT_TRUE(
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".morvia-save-")).isEmpty());
    }
}

TEST_F(CliTest, AFullDiskFailsTheRunAndKeepsTheEarlierFiles)
{
    writeColor(QStringLiteral("color.png"));
    // The same arguments serve the good run and the one under the limit, so both aim at the same
    // two files.
    const QStringList args = { QStringLiteral("synth"), QStringLiteral("--size"), QStringLiteral("256x256"),
        QStringLiteral("--patch"), QStringLiteral("16"), QStringLiteral("--boundary"), QStringLiteral("4"),
        QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--out"), path(QStringLiteral("out")),
        QStringLiteral("Color=") + path(QStringLiteral("color.png")),
        QStringLiteral("Height=") + path(QStringLiteral("color.png")) };
    // An earlier run's complete set.
    ASSERT_EQ(run(args).exitCode, 0);
    // The bytes are kept to show later that the failed run left the old files as they were.
    const QByteArray color = readFile(path(QStringLiteral("out/Color.png")));
    const QByteArray height = readFile(path(QStringLiteral("out/Height.png")));
    ASSERT_FALSE(color.isEmpty());

    // Leftovers of dead runs: the temporary files of a run that was killed, in the old and the
    // new naming, and a file that only looks like one.
    pid_t dead = 0;
    // Signal 0 delivers nothing and just tests whether the process exists. ESRCH means that it
    // does not, while a refusal for lack of permission would mean that it does. The steps of 7919
    // give up to 468 candidates, and the search stops at the first free one.
    for (pid_t pid = 4000000; pid > 300000 && !dead; pid -= 7919)
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            dead = pid;
    ASSERT_NE(dead, 0);
    // The names carry the number found above, so they belong to no running process and may be
    // cleared away.
    const QStringList leftovers = { QStringLiteral(".partial-%1-0.png").arg(dead),
        QStringLiteral(".morvia-save-%1-3-Color.png.tmp").arg(dead) };
    for (const QString& name : leftovers)
        ASSERT_TRUE(writeFile(path(QStringLiteral("out/") + name), QByteArray(4096, 'x')));
    // It shares the prefix but has no process number, so it must survive the clean-up, as the
    // final listing checks.
    ASSERT_TRUE(writeFile(path(QStringLiteral("out/.partial-notes.txt")), "mine"));

    // At most 4 KiB per file, as on a nearly full disk: the new set cannot be written.
    const CliRun full = runProgram(QStringLiteral("/bin/bash"),
        QStringList { QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\""),
            QStringLiteral(MORVIA_CLI_PATH) }
            + args);
    // Going over the limit raises SIGXFSZ, which would normally kill the program. The shell
    // ignores it first, and an ignored signal stays ignored through exec, so the write returns an
    // error and the program ends with its own status. "$0" is the program's path and "$@" its
    // arguments.
    EXPECT_EQ(full.exitCode, 1) << full.err.toStdString();
    // The text stops after the directory, so it does not matter which of the two layers fails
    // first.
    EXPECT_TRUE(full.err.contains(QStringLiteral("Unable to save output file '%1").arg(path(QStringLiteral("out/")))))
        << full.err.toStdString();
    // The system's text for EFBIG: the message has to give the reason as well as the file.
    EXPECT_TRUE(full.err.contains(QStringLiteral("File too large"))) << full.err.toStdString();
    EXPECT_FALSE(full.err.contains(QStringLiteral("wrote"))) << full.err.toStdString();
    EXPECT_EQ(readFile(path(QStringLiteral("out/Color.png"))), color);
    EXPECT_EQ(readFile(path(QStringLiteral("out/Height.png"))), height);
    // The listing covers three things at once: the dead runs' files are gone, the notes are kept,
    // and the failed run left no temporary file of its own.
    EXPECT_EQ(filesIn(QStringLiteral("out")),
        (QStringList {
            QStringLiteral(".partial-notes.txt"), QStringLiteral("Color.png"), QStringLiteral("Height.png") }));
}

// --method optimised: a seed repeats the files, the output mask keeps the other pixels black,
// and a neighbourhood outside 3 .. 32 is refused before anything is read.
TEST_F(CliTest, OptimisedMethodRepeatsWithASeedAndKeepsToTheMask)
{
    writeColor(QStringLiteral("color.png"));
    write(QStringLiteral("left.png"), 40, 32, PixelFormat::Grey, SampleDepth::UInt8,
        [](uint32_t x, uint32_t, int) { return x < 20 ? 1.f : 0.f; });
    // The mask is part of both runs, so their equality covers the masked pass. The first run's
    // file in "a" is then used for the pixel check.
    ASSERT_NO_FATAL_FAILURE(expectRepeatedRunsWriteTheSameFile({ QStringLiteral("--method"),
        QStringLiteral("optimised"), QStringLiteral("--size=40x32"), QStringLiteral("--patch=5"),
        QStringLiteral("--seed=3"), QStringLiteral("--output-mask"), path(QStringLiteral("left.png")) }));
    auto img = read(path(QStringLiteral("a/Color.png")));
    // As the source's green is above 0 everywhere, black marks a pixel the mask kept out: columns
    // 0 to 19 must be written and 20 to 39 not.
    for (uint32_t y = 0; y < img->height; ++y)
        for (uint32_t x = 0; x < img->width; ++x)
            ASSERT_EQ(img->pixelAt(int(x), int(y))[1] != 0.f, x < 20) << x << "," << y;

    // The layer is valid, so the patch size is the sole fault. 40 lies within the blended method's
    // 1 to 1000, so the range has to be chosen by method.
    const CliRun bad = run({ QStringLiteral("synth"), QStringLiteral("--method"), QStringLiteral("optimised"),
        QStringLiteral("--patch"), QStringLiteral("40"), QStringLiteral("--out"), path(QStringLiteral("c")),
        QStringLiteral("Color=") + path(QStringLiteral("color.png")) });
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("--patch 40"))) << bad.err.toStdString();
    EXPECT_TRUE(filesIn(QStringLiteral("c")).isEmpty());
}
