// End to end: a project written by the project writer, then "morvia-cli info" and
// "morvia-cli synth --project" run on it as separate programs.
#include "ProjectTestSupport.h"

#include "CliRun.h"
#include "ProjectDirectory.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>

#ifdef MORVIA_CLI_PATH

using namespace ProjectData;
using MorviaTest::CliRun;

namespace {

// Builds a small texture project on disk through the library, runs the command line program on it
// as a separate process, and judges the result by exit code, printed text and the files left
// behind. Tests call writeProject first, then may edit, cut or delete single files, and then start
// the program through run, or through QProcess when it has to be interrupted. The surfaces share
// textures and maps on purpose, so one damaged file stops some surfaces and leaves others working.
// Names, layer order, texture order and target size set in writeProject are repeated as literals
// in the tests, so a change there has to be carried through to the expectations.
class CliProject : public ::testing::Test {
protected:
    // Images lie outside the project folder, so the project refers to them by path, and a test can
    // remove a texture or wipe the project without touching the other side. The fixture is built
    // anew for each test, which gives each one empty folders.
    QTemporaryDir images, projectDir, work;

    CliRun run(const QStringList& args) const
    {
        MorviaTest::CliOptions options;
        options.workingDirectory = work.path(); // "finalmask.png" of masked passes lands here
        options.utf8Stdout = true;
        const CliRun r = MorviaTest::runCli(args, options);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used
        // in a function that returns one. A program that did not start marks the test as failed,
        // and the caller still receives the result.
        EXPECT_TRUE(r.started);
        return r;
    }

    // Writes a noise image to the images folder and hands back its path for addTexture. File
    // format and sample depth are set on the image before saving, since saveImage receives nothing
    // but the path and the image. The image belongs to this function and is freed once it is on
    // disk.
    QString texture(
        const char* name, uint32_t size, PixelFormat f, SourceFormat file, SampleDepth depth, unsigned seed) const
    {
        Image* img = ProjectTest::noiseImage(size, size, f, seed);
        img->sourceFormat = file;
        img->sampleDepth = depth;
        const QString path = images.path() + QLatin1Char('/') + QLatin1String(name);
        EXPECT_TRUE(saveImage(path, img));
        delete img;
        return path;
    }

    // Shrinks the synthesis so that a run stays short. The target size is set after smallParams so
    // that these values are the ones that stand. Width and height differ from each other and from
    // the square 32 and 96 pixel sources, so swapped sides or a plain copy of the source would
    // show in the size checks.
    static void small(SurfaceData& s)
    {
        ProjectTest::smallParams(s);
        s.synthesizer->params->TargetWidth = 64;
        s.synthesizer->params->TargetHeight = 48;
    }

    // Stone (standard, blended), Moss (masked), Plain (standard) and Mix (Stone over Plain).
    void writeProject()
    {
        Project p;
        // The order of the addTexture calls fixes the texture IDs, counted from 0: stone 0, height
        // 1, moss 2, mask 3, plain 4. The info test expects these numbers, and
        // SynthRefusesBadRequests searches the Moss descriptor for ID 2.
        TextureData* color
            = p.addTexture(texture("stone.png", 32, PixelFormat::RGB, SourceFormat::PNG, SampleDepth::UInt8, 1));
        // The one 16-bit TIFF among the textures. Stone and Plain both use it, and so does Mix
        // through them, while Moss does not. That split is what the missing file test relies on.
        TextureData* height
            = p.addTexture(texture("height.tif", 32, PixelFormat::Grey, SourceFormat::TIFF, SampleDepth::UInt16, 2));
        TextureData* moss
            = p.addTexture(texture("moss.png", 96, PixelFormat::RGB, SourceFormat::PNG, SampleDepth::UInt8, 3));
        TextureData* mask
            = p.addTexture(texture("mask.png", 96, PixelFormat::Grey, SourceFormat::PNG, SampleDepth::UInt8, 4));
        TextureData* plainColor
            = p.addTexture(texture("plain.png", 32, PixelFormat::RGB, SourceFormat::PNG, SampleDepth::UInt8, 5));
        DirectionMapData* directions = p.addDirectionMap();
        directions->name = QStringLiteral("Along path");

        SurfaceData* stone = p.addSurface(QStringLiteral("Stone"));
        // The mode is chosen before small is called, because small writes through the surface's
        // synthesizer into its parameters.
        stone->setSynthesizerMode(QStringLiteral("Patch Based Blended"));
        small(*stone);
        // Each layer reference is filled in completely before the next addLayer call and not used
        // afterwards, so nothing here depends on earlier layers staying in place.
        SurfaceLayer& c = stone->addLayer();
        c.name = QStringLiteral("Color");
        c.texture = color;
        SurfaceLayer& h = stone->addLayer();
        h.name = QStringLiteral("Height");
        h.texture = height;
        h.mode = LayerMode::HeightMap;
        // Only Stone is given the direction map. A damaged map file therefore stops Stone, and Mix
        // through its white surface, but not Moss.
        stone->directionMap = directions;

        SurfaceData* mossy = p.addSurface(QStringLiteral("Moss"));
        mossy->Masked = true;
        mossy->maskTexture = mask;
        small(*mossy);
        SurfaceLayer& m = mossy->addLayer();
        m.name = QStringLiteral("../escape"); // must not leave the output directory
        m.texture = moss;

        SurfaceData* plain = p.addSurface(QStringLiteral("Plain"));
        small(*plain);
        SurfaceLayer& pc = plain->addLayer();
        pc.name = QStringLiteral("Color");
        pc.texture = plainColor;
        // Plain has the same two layers as Stone, so Mix can merge both pairs. The test of unequal
        // surfaces takes this layer away again.
        SurfaceLayer& ph = plain->addLayer();
        ph.name = QStringLiteral("Height");
        ph.texture = height;

        MixedSurfaceData* mix = p.addMixedSurface(QStringLiteral("Mix"));
        mix->whiteSurface = stone;
        mix->blackSurface = plain;
        mix->maskTexture = mask;
        // The mask is given rather than synthesized, and it is frozen. No other surface here sets
        // a freeze flag, which is why the damaged cache case expects Mix alone to fail.
        mix->SythesizeMask = false;
        mix->FreezeMask = true;
        small(*mix);
        // ASSERT is possible here because the method returns void. A failed write ends
        // writeProject and marks the test as failed, but does not by itself return from the test
        // that called it.
        ASSERT_TRUE(ProjectDirectory(projectDir.path()).write(p).ok());
    }
};

} // namespace

TEST_F(CliProject, InfoPrintsWhatTheReaderLoaded)
{
    writeProject();
    const CliRun r = run({ QStringLiteral("info"), QStringLiteral("--project"), projectDir.path() });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The literals follow from writeProject: five textures, because height counts once although
    // two surfaces use it, and four surfaces, because the mixed one is counted with the other
    // three. Paths are filled in with the images folder, which has a new name on each run.
    const QStringList expected = {
        QStringLiteral("Textures: 5"),
        QStringLiteral("\"height\" path \"%1/height.tif\" 32x32 Grey").arg(images.path()),
        QStringLiteral("\"stone\" path \"%1/stone.png\" 32x32 RGB").arg(images.path()),
        QStringLiteral("Surfaces: 4"),
        QStringLiteral("\"Moss\" (masked)"),
        QStringLiteral("\"Stone\" (standard)"),
        QStringLiteral("\"Mix\" (mixed)"),
        QStringLiteral("0 \"Color\" texture \"stone\" (ID 0) mode Color"),
        QStringLiteral("1 \"Height\" texture \"height\" (ID 1) mode Height Map"),
        QStringLiteral("synthesizer: Patch Based Blended"),
        QStringLiteral("active: TargetWidth=64 TargetHeight=48 UseAllLayers=1 PatchSize=16 PatchBoundary=4 MaxTries=3 "
                       "ErrorThreshold=0.1"),
        QStringLiteral("direction map: \"Along path\" (ID 0, in use)"),
        QStringLiteral("mask texture: \"mask\" (ID 3), channel 0"),
        QStringLiteral("white surface: \"Stone\""),
        QStringLiteral("black surface: \"Plain\""),
        QStringLiteral("mask: SythesizeMask=0 TileMask=0 FreezeMask=1 MaskFilterMode=0"),
        QStringLiteral("layers merged: 1"),
        QStringLiteral("Direction maps: 1"),
        QStringLiteral("[0] \"Along path\" 512x512 Normal"),
        QStringLiteral("Scale maps: 0"),
        QStringLiteral("Output mask: 512x512 Grey"),
        QStringLiteral("[info] Loading mixed surface file: Mix.wfsm"),
    };
    // Each text is searched for anywhere in the output, so order and additional lines are left
    // open. The whole output is printed on a mismatch.
    for (const QString& line : expected)
        EXPECT_TRUE(r.out.contains(line)) << line.toStdString() << "\n--- stdout:\n" << r.out.toStdString();
}

TEST_F(CliProject, InfoReportsDamageAndRefusesAMissingDirectory)
{
    writeProject();
    // Cut off inside the opening tag, so the XML parser has to report an error for this one file.
    ASSERT_TRUE(MorviaTest::writeFile(projectDir.path() + QStringLiteral("/Surfaces/Stone.wfs"), "<Surface"));
    const CliRun r = run({ QStringLiteral("info"), QStringLiteral("--project"), projectDir.path() });
    EXPECT_EQ(r.exitCode, 0);
    // Four surfaces less Stone leaves three. Mix still counts although its white surface could not
    // be read, and the damage does not change the exit code of 0.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Surfaces: 3")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("[error] XML parse error: XML_ERROR_PARSING_ELEMENT")))
        << r.out.toStdString();

    const CliRun missing
        = run({ QStringLiteral("info"), QStringLiteral("--project"), projectDir.path() + QStringLiteral("/nope") });
    // Code 2 stands for a request that cannot be carried out as given, here a folder that is not
    // there, unlike the damaged project above, which still loads.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("does not exist")));
}

TEST_F(CliProject, SynthGeneratesEveryKindOfSurfaceFromTheSavedProject)
{
    writeProject();
    struct Case {
        const char* surface;
        QStringList files;
    };
    // One case each for a blended, a masked and a mixed surface. The extension follows the format
    // of the layer's source, PNG or TIFF. In the Moss layer name the dots and the slash are
    // percent-encoded, so "../escape" becomes "%2E%2E%2Fescape", a single file name without a path
    // separator.
    const Case cases[] = {
        { "Stone", { QStringLiteral("Color.png"), QStringLiteral("Height.tif") } },
        { "Moss", { QStringLiteral("%2E%2E%2Fescape.png") } },
        { "Mix", { QStringLiteral("Color.png"), QStringLiteral("Height.tif") } },
    };
    for (const Case& c : cases) {
        // A new folder for each case, so the listing below holds nothing from the surface before.
        QTemporaryDir out;
        const CliRun r = run({ QStringLiteral("synth"), QStringLiteral("--project"), projectDir.path(),
            QStringLiteral("--surface"), QLatin1String(c.surface), QStringLiteral("--out"), out.path(),
            QStringLiteral("--seed"), QStringLiteral("11") });
        ASSERT_EQ(r.exitCode, 0) << c.surface << "\n" << r.err.toStdString();
        // Every line on stderr is a message with its level or a progress line; the blank line
        // that sets the surface's start apart in the window's log gives none of its own.
        EXPECT_TRUE(r.err.contains(QStringLiteral("[info] Synthesizing surface ") + QLatin1String(c.surface)))
            << r.err.toStdString();
        for (const QString& line : r.err.split(QLatin1Char('\n'))) {
            // Empty pieces are skipped, since splitting leaves one after the final newline.
            if (!line.isEmpty()) {
                EXPECT_TRUE(line.startsWith(QLatin1Char('[')) || line.startsWith(QLatin1String("progress ")))
                    << c.surface << ": " << line.toStdString();
            }
        }
        // Hidden files are listed too, so a leftover temporary file with a leading dot would also
        // fail the comparison. Both lists are sorted because only the set of names matters.
        QStringList written = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        written.sort();
        QStringList expected = c.files;
        expected.sort();
        EXPECT_EQ(written, expected) << c.surface;
        for (const QString& file : c.files) {
            Image img;
            ImageFileInfo info;
            ASSERT_TRUE(loadImage(info, out.path() + QLatin1Char('/') + file, &img)) << file.toStdString();
            EXPECT_EQ(img.width, 64u) << file.toStdString();
            EXPECT_EQ(img.height, 48u) << file.toStdString();
            // The height source has 16 bits per sample, and synthesis and saving must not reduce
            // them to 8.
            if (file.endsWith(QLatin1String(".tif"))) {
                EXPECT_EQ(img.sampleDepth, SampleDepth::UInt16) << c.surface;
            }
        }
        // Unencoded, "../escape" would have put the file in the parent of the output folder, so
        // that is where this looks.
        EXPECT_TRUE(QDir(out.path() + QStringLiteral("/..")).entryList({ QStringLiteral("escape*") }).isEmpty());
    }
}

TEST_F(CliProject, SynthWithASeedRepeatsItsOutput)
{
    writeProject();
    QTemporaryDir a, b;
    // Pointers, because QTemporaryDir cannot be copied into the list. Two folders keep the second
    // run from overwriting the first.
    for (const QTemporaryDir* out : { &a, &b }) {
        const CliRun r = run({ QStringLiteral("synth"), QStringLiteral("--project"), projectDir.path(),
            QStringLiteral("--surface"), QStringLiteral("Stone"), QStringLiteral("--out"), out->path(),
            QStringLiteral("--seed"), QStringLiteral("3") });
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    for (const char* file : { "Color.png", "Height.tif" }) {
        const QByteArray first = MorviaTest::readFile(a.path() + QLatin1Char('/') + QLatin1String(file));
        // Two empty results would also compare equal, so the first is checked for content.
        EXPECT_FALSE(first.isEmpty());
        EXPECT_EQ(first, MorviaTest::readFile(b.path() + QLatin1Char('/') + QLatin1String(file))) << file;
    }
}

// Separates two kinds of refusal: exit code 2 for wrong arguments or names, and 1 for a valid
// request whose surface cannot be synthesized. Neither may leave a file in the output folder,
// which all the runs share.
TEST_F(CliProject, SynthRefusesBadRequests)
{
    writeProject();
    QTemporaryDir out;
    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
        const char* message;
    };
    // The surface names are expected in the order Moss, Plain, Stone, Mix: the ordinary ones
    // alphabetically and the mixed one last, not in the order in which writeProject adds them.
    const Case cases[] = {
        { "unknown surface",
            { QStringLiteral("--project"), projectDir.path(), QStringLiteral("--surface"), QStringLiteral("Nope"),
                QStringLiteral("--out"), out.path() },
            2, "the project has no surface named 'Nope'; its surfaces are: Moss, Plain, Stone, Mix" },
        { "no output directory",
            { QStringLiteral("--project"), projectDir.path(), QStringLiteral("--surface"), QStringLiteral("Stone") }, 2,
            "usage: morvia-cli synth --project DIR --surface NAME --out DIR [--seed N]" },
        { "missing project",
            { QStringLiteral("--project"), out.path() + QStringLiteral("/none"), QStringLiteral("--surface"),
                QStringLiteral("Stone"), QStringLiteral("--out"), out.path() },
            2, "does not exist" },
        { "bad seed",
            { QStringLiteral("--project"), projectDir.path(), QStringLiteral("--surface"), QStringLiteral("Stone"),
                QStringLiteral("--out"), out.path(), QStringLiteral("--seed"), QStringLiteral("-1") },
            2, "--seed" },
    };
    for (const Case& c : cases) {
        const CliRun r = run(QStringList { QStringLiteral("synth") } + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << c.what << "\n" << r.err.toStdString();
    }
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());

    // A surface that cannot be generated: its layer lost its texture reference.
    const QString moss = projectDir.path() + QStringLiteral("/Surfaces/Moss.wfs");
    QByteArray descriptor = MorviaTest::readFile(moss);
    // Makes sure the edit takes effect. Replacing text that is not there changes nothing and gives
    // no error, and the run would then succeed for the wrong reason.
    ASSERT_TRUE(descriptor.contains("<TextureID>2</TextureID>"));
    descriptor.replace("<TextureID>2</TextureID>", "");
    ASSERT_TRUE(MorviaTest::writeFile(moss, descriptor));
    const CliRun refused = run({ QStringLiteral("synth"), QStringLiteral("--project"), projectDir.path(),
        QStringLiteral("--surface"), QStringLiteral("Moss"), QStringLiteral("--out"), out.path() });
    EXPECT_EQ(refused.exitCode, 1) << refused.err.toStdString();
    // The message counts layers from 1, while the info listing counts them from 0. It shows the
    // layer name as stored, without the encoding used for file names.
    EXPECT_TRUE(refused.err.contains(
        QStringLiteral("Cannot synthesize surface Moss: layer 1 (../escape) of surface Moss has no texture image.")))
        << refused.err.toStdString();
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(CliProject, MixedSurfaceOfUnequalSurfacesWritesItsMergedLayers)
{
    writeProject();
    // Plain loses its Height layer: the mix of Stone (two layers) over Plain (one) merges one.
    const QString plain = projectDir.path() + QStringLiteral("/Surfaces/Plain.wfs");
    QByteArray descriptor = MorviaTest::readFile(plain);
    const int height = descriptor.indexOf("<Layer Name=\"Height\">");
    const int end = descriptor.indexOf("</Layer>", height);
    // indexOf gives -1 when the text is absent. Both positions are checked before they are used to
    // cut, so a changed descriptor format stops the test here.
    ASSERT_GT(height, 0);
    ASSERT_GT(end, height);
    // Removes the element together with its closing tag, which has 8 characters: with a start at
    // 100 and the closing tag at 250, 158 bytes go.
    descriptor.remove(height, end + int(strlen("</Layer>")) - height);
    ASSERT_TRUE(MorviaTest::writeFile(plain, descriptor));

    QTemporaryDir out;
    const CliRun r = run({ QStringLiteral("synth"), QStringLiteral("--project"), projectDir.path(),
        QStringLiteral("--surface"), QStringLiteral("Mix"), QStringLiteral("--out"), out.path(),
        QStringLiteral("--seed"), QStringLiteral("2") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The unequal layer counts are reported, but they are no failure: the exit code stays 0 and
    // the pairs that exist are written.
    EXPECT_TRUE(r.err.contains(QStringLiteral("MixedSurface: Number of layers of two surfaces does not match!")));
    EXPECT_TRUE(r.err.contains(QStringLiteral(
        "mixed surface 'Mix': its white surface has 2 layer(s) and its black surface 1; the 1 merged layer(s) are "
        "written")))
        << r.err.toStdString();
    // Stone's Height layer has no partner left in Plain, so no Height.tif may appear.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("Color.png") });
    Image img;
    ImageFileInfo info;
    ASSERT_TRUE(loadImage(info, out.path() + QStringLiteral("/Color.png"), &img));
    EXPECT_EQ(img.width, 64u);
    EXPECT_EQ(img.height, 48u);
}

TEST_F(CliProject, MissingTextureFileIsNamedAndNothingIsWritten)
{
    writeProject();
    // Removed after the project was written, so the project still names the file.
    ASSERT_TRUE(QFile::remove(images.path() + QStringLiteral("/height.tif")));

    // The project still loads, with the texture as a record without image.
    const CliRun info = run({ QStringLiteral("info"), QStringLiteral("--project"), projectDir.path() });
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains(QStringLiteral("Textures: 5")));
    EXPECT_TRUE(info.out.contains(QStringLiteral("\"height\" path \"%1/height.tif\" no image").arg(images.path())))
        << info.out.toStdString();

    // Stone uses it directly, Mix through its white surface; Moss does not and still works.
    const QString expected = QStringLiteral("the texture file '%1/height.tif' is missing").arg(images.path());
    for (const char* surface : { "Stone", "Mix" }) {
        QTemporaryDir parent;
        // This folder does not exist yet. Its absence after the run shows that the program did not
        // even create it, which is stricter than finding an existing folder empty.
        const QString out = parent.path() + QStringLiteral("/new");
        const CliRun r = run({ QStringLiteral("synth"), QStringLiteral("--project"), projectDir.path(),
            QStringLiteral("--surface"), QLatin1String(surface), QStringLiteral("--out"), out });
        EXPECT_EQ(r.exitCode, 1) << surface << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(expected)) << surface << "\n" << r.err.toStdString();
        // Loading warns about the missing file as well, apart from the error that ends the
        // synthesis.
        EXPECT_TRUE(
            r.err.contains(QStringLiteral("[warning] Texture file is missing: %1/height.tif").arg(images.path())));
        EXPECT_FALSE(QFileInfo::exists(out)) << surface;
    }
    QTemporaryDir out;
    const CliRun moss = run({ QStringLiteral("synth"), QStringLiteral("--project"), projectDir.path(),
        QStringLiteral("--surface"), QStringLiteral("Moss"), QStringLiteral("--out"), out.path() });
    EXPECT_EQ(moss.exitCode, 0) << moss.err.toStdString();
}

// A map, the output mask or a frozen cache the project names but cannot read stops the surfaces
// that use it as a missing texture does: named, nothing written, status 1.
TEST_F(CliProject, UnreadableMapMaskOrCacheIsNamedAndNothingIsWritten)
{
    struct Case {
        const char* name;
        const char* file; // under the project
        int keep; // bytes kept of it; -1: replaced by "7 garbage"
        const char* reason;
        QStringList failing, working;
    };
    // The failing lists follow from use: the map belongs to Stone and reaches Mix through it, the
    // output mask is needed by all three surfaces tried, and the cache file holds results of Mix,
    // the fourth surface. In that last case Stone must still work although Mix is built on it.
    const Case cases[] = {
        { "map block cut", "Utilities/Along path.wdm", 24, "the direction map file", { "Stone", "Mix" }, { "Moss" } },
        { "map header damaged", "Utilities/Along path.wdm", -1, "the direction map file", { "Stone", "Mix" },
            { "Moss" } },
        { "output mask cut", "Cache/Mask.cache", 30, "the output mask file", { "Stone", "Moss", "Mix" }, {} },
        { "frozen cache damaged", "Cache/Surface3.cache", -1, "the frozen results in", { "Mix" }, { "Stone" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder: a save keeps the damaged file of the case before, beside the new one.
        QDir(projectDir.path()).removeRecursively();
        // removeRecursively deletes the folder itself as well, so it has to be made again before
        // the project is written into it.
        ASSERT_TRUE(QDir().mkpath(projectDir.path()));
        writeProject();
        const QString file = projectDir.path() + QLatin1Char('/') + QLatin1String(c.file);
        const QByteArray whole = MorviaTest::readFile(file);
        // With 24 the first 24 bytes stay and the rest is cut. left returns everything when fewer
        // bytes exist, so keep has to be smaller than the file for the case to damage anything.
        ASSERT_TRUE(MorviaTest::writeFile(file, c.keep >= 0 ? whole.left(c.keep) : QByteArray("7 garbage ")));
        for (const QString& surface : c.failing) {
            SCOPED_TRACE(surface.toStdString());
            QTemporaryDir parent;
            const QString out = parent.path() + QStringLiteral("/new");
            const CliRun r = run({ QStringLiteral("synth"), QStringLiteral("--project"), projectDir.path(),
                QStringLiteral("--surface"), surface, QStringLiteral("--out"), out });
            EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("[error] Cannot synthesize surface %1: %2 %3")
                                           .arg(surface, QLatin1String(c.reason), file)))
                << r.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out));
        }
        // Shows that the damage is confined to the surfaces that use the file. The list is empty
        // for the output mask, so nothing runs there.
        for (const QString& surface : c.working) {
            QTemporaryDir out;
            const CliRun r = run({ QStringLiteral("synth"), QStringLiteral("--project"), projectDir.path(),
                QStringLiteral("--surface"), surface, QStringLiteral("--out"), out.path() });
            EXPECT_EQ(r.exitCode, 0) << surface.toStdString() << "\n" << r.err.toStdString();
        }
    }
}

TEST_F(CliProject, CtrlCStopsTheGenerationAndLeavesNothing)
{
    writeProject();
    // Stone at 3000 x 3000 with 16-pixel patches and a thousand tries each: a run of minutes,
    // unless the interrupt cancels it.
    const QString stone = projectDir.path() + QStringLiteral("/Surfaces/Stone.wfs");
    QByteArray descriptor = MorviaTest::readFile(stone);
    // These values come from small and smallParams. If they were no longer found, the replacements
    // would do nothing and the run could be over before the interrupt arrives. The new target has
    // 9,000,000 pixels instead of 3,072, nearly 3,000 times as many.
    ASSERT_TRUE(descriptor.contains("<TargetWidth>64</TargetWidth>"));
    ASSERT_TRUE(descriptor.contains("<MaxTries>3</MaxTries>"));
    descriptor.replace("<TargetWidth>64</TargetWidth>", "<TargetWidth>3000</TargetWidth>");
    descriptor.replace("<TargetHeight>48</TargetHeight>", "<TargetHeight>3000</TargetHeight>");
    descriptor.replace("<MaxTries>3</MaxTries>", "<MaxTries>1000</MaxTries>");
    descriptor.replace("<ErrorThreshold>0.1</ErrorThreshold>", "<ErrorThreshold>0.001</ErrorThreshold>");
    ASSERT_TRUE(MorviaTest::writeFile(stone, descriptor));

    QTemporaryDir parent;
    const QString out = parent.path() + QStringLiteral("/new");
    // QProcess is used directly because the signal needs the process ID while the program is still
    // running. It is declared after the temporary folder and so destroyed first, which kills a
    // program still running after a failed ASSERT before the folder is removed.
    QProcess cli;
    cli.setWorkingDirectory(work.path());
    cli.start(QStringLiteral(MORVIA_CLI_PATH),
        { QStringLiteral("synth"), QStringLiteral("--project"), projectDir.path(), QStringLiteral("--surface"),
            QStringLiteral("Stone"), QStringLiteral("--out"), out });
    ASSERT_TRUE(cli.waitForStarted());
    QByteArray err;
    // Waits for the first progress line, so that the signal arrives during the generation and not
    // while the project is loading. Output is collected in err, since the word may be split
    // between two reads. The loop also ends if the program exits early, and the check after it
    // tells the two apart.
    while (!err.contains("progress ") && cli.state() == QProcess::Running) {
        cli.waitForReadyRead(50);
        err += cli.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("progress ")) << err.toStdString();
    ::kill(pid_t(cli.processId()), SIGINT);
    // Twenty seconds is far less than the full run needs, so finishing in time means that the
    // interrupt was acted on.
    ASSERT_TRUE(cli.waitForFinished(20000)) << "the run went on";
    err += cli.readAllStandardError();
    // Left to its default action, SIGINT would end the process and Qt would report a crash exit. A
    // normal exit shows that the program caught the signal and shut down by itself. Its code 130
    // is the shell convention of 128 plus the signal number, 2 for SIGINT.
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit) << "killed by the signal";
    EXPECT_EQ(cli.exitCode(), 130) << err.toStdString();
    EXPECT_TRUE(err.contains("[error] interrupted; nothing written")) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
}

#endif // MORVIA_CLI_PATH
