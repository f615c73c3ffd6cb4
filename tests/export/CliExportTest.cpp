// morvia-cli export end to end: layer files and a saved project, refused arguments, and a kill
// at every write and rename (strace injects SIGKILL) never leaving a half-written material.
#include "CliRun.h"
#include "ExportTestSupport.h"
#include "WriteFaults.h"

#include "Project.h"
#include "ProjectDirectory.h"
#include "SurfaceData.h"
#include "SurfaceLayer.h"
#include "TextureData.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

using MorviaTest::CliRun;

namespace {

// Runs morvia-cli as a separate process and judges it from outside, by exit code, printed text and
// the files on disk. The fixture gives each test a fresh scratch folder with three 24 x 16 PNG
// layers, which layerArgs() turns into Name=path arguments for run(). The kill test passes the
// same arguments through strace instead and compares whole folder trees byte for byte. Output
// folders lie inside the scratch folder, so nothing carries over from one test to the next.
class CliExport : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

    // A failed start is a non-fatal EXPECT, since an ASSERT cannot be used in a function that
    // returns a value. The caller still gets the result, and its own exit code check follows.
    CliRun run(const QStringList& args) const
    {
        MorviaTest::CliOptions options;
        options.workingDirectory = QStringLiteral(MORVIA_SOURCE_DIR); // bridge and tree in ./data
        const CliRun r = MorviaTest::runCli(args, options);
        EXPECT_TRUE(r.started);
        return r;
    }

    void SetUp() override
    {
        // The ASSERT returns from the lambda alone, so the later saves still run. The failure
        // counts as fatal in SetUp all the same, and googletest then skips the test body.
        auto save
            = [&](const char* name, std::unique_ptr<Image> img) { ASSERT_TRUE(saveImage(path(name), img.get())); };
        save("color.png", MorviaTest::steppedImage(24, 16, PixelFormat::RGB, 1));
        save("rough.png", MorviaTest::steppedImage(24, 16, PixelFormat::Grey, 2));
        // Random RGB rather than unit vectors: the tests here compare names and bytes, not the
        // directions of the normals.
        auto n = MorviaTest::steppedImage(24, 16, PixelFormat::RGB, 3);
        save("normal.png", std::move(n));
    }

    // There is no AmbientOcclusion entry, and LayerFilesOnEveryModelAndPreset relies on that when
    // it looks for the note about the missing layer.
    QStringList layerArgs() const
    {
        return { "Color=" + path("color.png"), "Roughness=" + path("rough.png"), "Normal=" + path("normal.png") };
    }
};

TEST_F(CliExport, BadArgumentsExitWithTwoAndWriteNothing)
{
    // All cases share this folder and none may create it. If one does, the cases after it fail
    // too, so look at the first failure.
    const QString out = path("out");
    const QStringList layers = layerArgs();
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        { QStringList { "export" } + layers, "usage" },
        { QStringList { "export", "--out", out }, "usage" },
        { QStringList { "export", "--out", out, "--preset", "godot" } + layers, "--preset" },
        { QStringList { "export", "--out", out, "--model", "teapot" } + layers, "unknown model 'teapot'" },
        { QStringList { "export", "--out", out, "--format", "fbx" } + layers, "--format" },
        { QStringList { "export", "--out", out, "--tiling", "0" } + layers, "--tiling" },
        { QStringList { "export", "--out", out, "--tiling", "2,x" } + layers, "--tiling" },
        { QStringList { "export", "--out", out, "--roughness", "1.5" } + layers, "--roughness" },
        { QStringList { "export", "--out", out, "Shininess=" + path("rough.png") }, "not a layer" },
        { QStringList { "export", "--out", out, "Color=" + path("missing.png") }, "cannot read the Color layer" },
        { QStringList { "export", "--out", out, "Normal=" + path("rough.png") }, "must be a colour image" },
        { QStringList { "export", "--out", out, "--project", path("nowhere"), "--surface", "S" }, "does not exist" },
        { QStringList { "export", "--out", out, "--project", dir.path() }, "usage" },
        { QStringList { "export", "--out", out, "--project", dir.path(), "--surface", "S" } + layers, "usage" },
        { QStringList { "export", "--out", out, "--bogus" } + layers, "bogus" },
    };
    for (const auto& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        // The message is only a part of the error output. It tells the refusals apart, as all of
        // them exit with 2.
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.message))) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out)) << c.args.join(' ').toStdString();
    }
}

TEST_F(CliExport, LayerFilesOnEveryModelAndPreset)
{
    // The preset decides the extra textures and the format decides the packing: a .glb under the
    // gltf preset stands alone, while under unity it still has PNG files beside it. The names must
    // be in name order, because the lists are compared element by element.
    const struct {
        const char* preset;
        const char* model;
        const char* format;
        QStringList files;
    } cases[] = {
        { "gltf", "sphere", "gltf",
            { "Wall.bin", "Wall.gltf", "Wall_BaseColor.png", "Wall_Normal.png", "Wall_ORM.png" } },
        { "unreal", "plane", "gltf",
            { "Wall.bin", "Wall.gltf", "Wall_BaseColor.png", "Wall_Normal.png", "Wall_Normal_DirectX.png",
                "Wall_ORM.png" } },
        { "unity", "bridge", "glb", { "Wall.glb", "Wall_BaseColor.png", "Wall_MaskMap.png", "Wall_Normal.png" } },
        { "gltf", "cube", "glb", { "Wall.glb" } },
    };
    for (const auto& c : cases) {
        const QString out = path(QStringLiteral("out-%1-%2").arg(c.preset, c.model));
        const CliRun r = run(QStringList { "export", "--out", out, "--name", "Wall", "--preset", c.preset, "--model",
                                 c.model, "--format", c.format }
            + layerArgs());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QDir(out).filePath("Wall"))) << r.out.toStdString();
        // Without QDir::Hidden the listing leaves out the .morvia-export marker, which is why no
        // expected list names it.
        EXPECT_EQ(QDir(out + "/Wall").entryList(QDir::Files), c.files) << c.preset << " " << c.model;
        // Notes name what the material leaves out.
        EXPECT_TRUE(r.err.contains("no AmbientOcclusion layer")) << r.err.toStdString();
    }
    // A mesh file as the model.
    MorviaTest::writeFile(path("tri.obj"),
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
        "f 1/1/1 2/2/1 3/3/1\n");
    // No name, preset or format is given, so this also covers the defaults: the result is
    // Surface/Surface.gltf.
    const CliRun r = run(QStringList { "export", "--out", path("mesh"), "--model", path("tri.obj") } + layerArgs());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject gltf = MorviaTest::readJson(path("mesh/Surface/Surface.gltf"));
    EXPECT_EQ(gltf["accessors"].toArray()[0].toObject()["count"].toInt(), 3);
}

// A saved project's surface is generated, then exported with the modes of its layers.
TEST_F(CliExport, ProjectSurfaceIsGeneratedAndExported)
{
    QTemporaryDir projectDir;
    {
        ProjectData::Project p;
        ProjectData::TextureData* colour = p.addTexture(path("color.png"));
        ProjectData::TextureData* rough = p.addTexture(path("rough.png"));
        ProjectData::SurfaceData* s = p.addSurface(QString::fromUtf8("Mur \xc3\xa9/1"));
        s->setSynthesizerMode(QStringLiteral("Patch Based Blended"));
        s->synthesizer->params->TargetWidth = 40;
        s->synthesizer->params->TargetHeight = 32;
        // The patch parameters are reached through a pointer that may be null, hence the test.
        // Small patches and few tries keep the synthesis short.
        if (auto* pp = s->synthesizer->patchParams()) {
            pp->PatchSize = 8;
            pp->PatchBoundary = 2;
            pp->MaxTries = 3;
        }
        ProjectData::SurfaceLayer& c = s->addLayer();
        c.name = "Color";
        c.texture = colour;
        ProjectData::SurfaceLayer& m = s->addLayer();
        // The name is not that of a mode, so the layer's use has to come from the mode set below.
        // The metallicRoughnessTexture check further down depends on it.
        m.name = "Shine";
        m.texture = rough;
        m.mode = ProjectData::LayerMode::Metalness;
        ASSERT_TRUE(ProjectData::ProjectDirectory(projectDir.path()).write(p).ok());
    }
    const QString out = path("proj");
    const CliRun r = run({ "export", "--project", projectDir.path(), "--surface", QString::fromUtf8("Mur \xc3\xa9/1"),
        "--out", out, "--seed", "7", "--preset", "unity" });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // File names are reduced to plain characters: the space and the slash become underscores and
    // the accented letter becomes e. The slash would otherwise split the name into two folders.
    const QDir folder(out + "/Mur_e_1");
    EXPECT_EQ(folder.entryList(QDir::Files),
        QStringList(
            { "Mur_e_1.bin", "Mur_e_1.gltf", "Mur_e_1_BaseColor.png", "Mur_e_1_MaskMap.png", "Mur_e_1_ORM.png" }));
    auto colour = MorviaTest::readPng(folder.filePath("Mur_e_1_BaseColor.png"));
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->width, 40u); // the generated output, not the 24 x 16 input
    EXPECT_EQ(colour->height, 32u);
    const QJsonObject material
        = MorviaTest::readJson(folder.filePath("Mur_e_1.gltf"))["materials"].toArray()[0].toObject();
    // Inside the glTF the surface keeps its full name; only the file names are reduced.
    EXPECT_EQ(material["name"].toString(), QString::fromUtf8("Mur \xc3\xa9/1"));
    EXPECT_TRUE(material["pbrMetallicRoughness"].toObject().contains("metallicRoughnessTexture"));
    // An ORM texture is written for the metalness, but without an occlusion layer the material
    // must not refer to it as occlusion.
    EXPECT_FALSE(material.contains("occlusionTexture"));

    const CliRun missing = run({ "export", "--project", projectDir.path(), "--surface", "Nope", "--out", out });
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.contains("no surface named 'Nope'")) << missing.err.toStdString();
}

// SIGKILL at the n-th call of each writing system call, for every n until the export gets
// through: afterwards the folder holds the earlier export or the new one, each whole, and the
// next export finishes and clears what the killed one left.
TEST_F(CliExport, KilledAtEveryWriteAndRenameLeavesOneWholeExport)
{
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";
    const QString out = path("kill");
    ASSERT_EQ(run(QStringList { "export", "--out", out, "--name", "Wall", "Color=" + path("color.png") }).exitCode, 0);
    const auto earlier = MorviaTest::snapshotTree(out);
    const QStringList newArgs = QStringList { "export", "--out", out, "--name", "Wall" } + layerArgs();
    // The new export, written once without faults into another folder, for comparison.
    const QString reference = path("reference");
    ASSERT_EQ(run(QStringList { "export", "--out", reference, "--name", "Wall" } + layerArgs()).exitCode, 0);
    // Snapshot keys are relative to the folder given, so the trees of two different output folders
    // can be compared directly. This also needs the export to write the same bytes each time.
    const auto later = MorviaTest::snapshotTree(reference);
    // If both exports were equal, the checks below could not tell an untouched folder from a
    // replaced one.
    ASSERT_NE(earlier, later);

    // The decoding helper is traced too (-f): a kill there fails the read, which must leave
    // the folder as it was as well. The leak checker of a sanitizer build cannot work under
    // ptrace and is turned off there.
    MorviaTest::CliOptions options;
    options.workingDirectory = QStringLiteral(MORVIA_SOURCE_DIR);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    options.environment = environment;
    int kills = 0;
    for (const char* call : { "write", "rename", "renameat2", "fsync", "mkdir" }) {
        // If a process makes a call three times, n = 1, 2 and 3 kill it and n = 4 gets through and
        // ends the loop. A call that is never made gets through at n = 1. The bound stops an
        // export that never succeeds.
        for (int n = 1; n < 400; ++n) {
            const CliRun r = MorviaTest::runProgram(strace,
                QStringList { "-f", "-o", "/dev/null", "-e",
                    QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(call).arg(n), MORVIA_CLI_PATH }
                    + newArgs,
                options);
            // Staging folders of the killed run may remain beside the export (hidden), never
            // inside it.
            const QMap<QString, QByteArray> files = MorviaTest::snapshotTree(out);
            const QStringList names = files.keys();
            // Keeps the keys under Wall/ and so drops staging files, whose paths begin with a
            // hidden folder's name. The two reference snapshots come from undisturbed exports and
            // hold Wall/ keys alone, so they compare directly.
            QMap<QString, QByteArray> inWall;
            for (auto f = files.cbegin(); f != files.cend(); ++f)
                if (f.key().startsWith("Wall/"))
                    inWall.insert(f.key(), f.value());
            EXPECT_TRUE(inWall == earlier || inWall == later)
                << call << " #" << n << ": " << names.join(' ').toStdString();
            if (r.exitCode == 0) {
                // Exit code 0 promises the new export, so here the earlier one is no longer
                // accepted.
                EXPECT_EQ(inWall, later) << call << " #" << n;
                break;
            }
            ++kills;
            // Without this reset the next run would start with the new export already in place,
            // and its result would look right even if it had written nothing.
            if (inWall == later) { // killed after the swap: back to the earlier export
                ASSERT_EQ(run(QStringList { "export", "--out", out, "--name", "Wall", "Color=" + path("color.png") })
                              .exitCode,
                    0);
            }
        }
        // The next export clears what the killed ones left.
        ASSERT_EQ(
            run(QStringList { "export", "--out", out, "--name", "Wall", "Color=" + path("color.png") }).exitCode, 0);
        // The whole tree is compared here, not just Wall/, so a staging file left by a killed run
        // fails the test. The export above also restores the starting state for the next system
        // call.
        EXPECT_EQ(MorviaTest::snapshotTree(out), earlier) << call;
    }
    // Guards against an injection that never strikes: each call would then get through at n = 1
    // and the test would pass with no kills.
    EXPECT_GT(kills, 10);
}

} // namespace
