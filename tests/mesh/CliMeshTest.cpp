// End to end: morvia-cli mesh on OBJ files written here.
#include "CliRun.h"
#include "TestFiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

using MorviaTest::CliRun;

CliRun runCli(const QStringList& args)
{
    MorviaTest::CliOptions options;
    options.timeoutMs = 60000;
    return MorviaTest::runCli(args, options);
}

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(MorviaTest::writeFile(path, text)) << path.toStdString();
    return path;
}

} // namespace

TEST(CliMesh, ReportsTrianglesIslandsBoundsAndFrames)
{
    QTemporaryDir dir;
    // A box 0..10 with one UV square per face: six islands (faces meet at 90 degrees, so their
    // corners get separate normals and separate vertices).
    QByteArray obj;
    for (int i = 0; i < 8; ++i)
        obj += QByteArray("v ") + QByteArray::number((i & 1) * 10) + " " + QByteArray::number(((i >> 1) & 1) * 10) + " "
            + QByteArray::number(((i >> 2) & 1) * 10) + "\n";
    obj += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
           "f 1/1 3/2 4/3 2/4\nf 5/1 6/2 8/3 7/4\nf 1/1 2/2 6/3 5/4\nf 3/1 7/2 8/3 4/4\nf 1/1 5/2 7/3 3/4\nf 2/1 4/2 "
           "8/3 6/4\n";
    const CliRun run = runCli({ "mesh", write(dir, "box.obj", obj) });
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("triangles: 12\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("uv islands: 6\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("bounding box: min (-0.5774, -0.5774, -0.5774) max (0.5774, 0.5774, 0.5774)"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("texture coordinates: every vertex")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("tangent frames: orthogonal")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("tangent frames straightened on import: 0 of 24\n")) << run.out.toStdString();
}

TEST(CliMesh, CrookedFramesAreStraightenedAndCounted)
{
    QTemporaryDir dir;
    // Meshes whose imported frames are not orthonormal; both are usable once their frames are
    // straightened, so the status is 0. A quad with short normals leaning 45 degrees out of the
    // face (the importer's tangents lean with them), and, when Debian's assimp-testmodels is
    // installed, spider.fbx, whose own frames have |T.N| up to 0.995 and |T.B| up to 0.997.
    struct Case {
        QString path;
        int minStraightened; // of the file's vertices
    };
    std::vector<Case> cases = { { write(dir, "tilted.obj",
                                      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                      "vn 0.05 0 0.05\nf 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n"),
        4 } };
    const QString spider = "/usr/share/assimp/models/FBX/spider.fbx";
    if (QFile::exists(spider))
        cases.push_back({ spider, 1000 }); // 1539 of 1551 with assimp 5.2
    for (const Case& c : cases) {
        const CliRun run = runCli({ "mesh", c.path });
        const std::string what = c.path.toStdString() + "\n" + run.out.toStdString() + run.err.toStdString();
        EXPECT_EQ(run.exitCode, 0) << what;
        EXPECT_TRUE(run.out.contains("tangent frames: orthogonal (largest |T.N| 0.0000, |B.N| 0.0000, |T.B| 0.0000)"))
            << what;
        const QRegularExpressionMatch counts
            = QRegularExpression("tangent frames straightened on import: (\\d+) of (\\d+)\n").match(run.out);
        ASSERT_TRUE(counts.hasMatch()) << what;
        EXPECT_GE(counts.captured(1).toInt(), c.minStraightened) << what;
        EXPECT_LE(counts.captured(1).toInt(), counts.captured(2).toInt()) << what;
        EXPECT_FALSE(run.out.contains("missing")) << what;
    }
}

TEST(CliMesh, MissingUvsExitWithOne)
{
    QTemporaryDir dir;
    const CliRun run = runCli({ "mesh", write(dir, "flat.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n") });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("texture coordinates: missing")) << run.out.toStdString();
    // No UVs, so no tangents from the file: frames around the normal are made on import.
    EXPECT_TRUE(run.out.contains("tangent frames: orthogonal")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("tangent frames missing in the file, made on import: 3 of 3\n"))
        << run.out.toStdString();
}

TEST(CliMesh, UnreadableFilesGiveOneLineAndStatusTwo)
{
    QTemporaryDir dir;
    const QString cases[] = { dir.filePath("missing.obj"), write(dir, "garbage.obj", "\x01\x02 nothing here"),
        write(dir, "lines.obj", "v 0 0 0\nv 1 0 0\nl 1 2\n") };
    for (const QString& path : cases) {
        const CliRun run = runCli({ "mesh", path });
        EXPECT_EQ(run.exitCode, 2) << path.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << path.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith("[error]")) << run.err.toStdString();
    }
    EXPECT_EQ(runCli({ "mesh" }).exitCode, 2);
}
