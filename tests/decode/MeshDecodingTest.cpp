// Meshes imported through the helper: the same vertices, islands, flags and messages as an
// import in this process; importer crashes on damaged files become an Error and an empty mesh.
#include "DecodeTestSupport.h"
#include "Mesh.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace DecodeTest;
using MorviaTest::MessageRecorder;

namespace {

bool sameVertices(const std::vector<MeshVertex>& a, const std::vector<MeshVertex>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(MeshVertex)) == 0);
}

struct MeshResult {
    bool ok = false;
    std::vector<MeshVertex> vertices;
    int islands = 0;
    bool uvs = false, tangents = false;
    int frames[3] = { 0, 0, 0 }; // imported, straightened, made
    std::vector<std::pair<QString, int>> messages;
};

MeshResult import(const QString& path, bool isolated)
{
    MeshResult r;
    Mesh mesh;
    mesh.makeCube(); // replaced by the import, whatever its outcome
    MessageRecorder recorder;
    const QByteArray name = path.toUtf8();
    r.ok = isolated ? mesh.loadFromFile(name.constData()) : mesh.loadFromFileInProcess(name.constData());
    r.vertices = mesh.vertices();
    r.islands = mesh.uvIslandCount();
    r.uvs = mesh.hasTextureCoordinates();
    r.tangents = mesh.hasTangents();
    r.frames[0] = mesh.importedFrameCount();
    r.frames[1] = mesh.fixedFrameCount();
    r.frames[2] = mesh.madeFrameCount();
    for (const auto& e : recorder.entries())
        r.messages.push_back({ e.text, e.level });
    return r;
}

// Two quads that share no vertex (two UV islands), the second 10 units away.
const char* kTwoIslands = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 10 0 0\nv 11 0 0\nv 11 1 0\nv 10 1 0\n"
                          "vt 0 0\nvt 0.5 0\nvt 0.5 1\nvt 0 1\nvt 0.5 0\nvt 1 0\nvt 1 1\nvt 0.5 1\n"
                          "f 1/1 2/2 3/3 4/4\nf 5/5 6/6 7/7 8/8\n";

} // namespace

TEST(MeshDecoding, ImportsExactlyAsInProcess)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        QByteArray content; // empty: the file is not written
    } cases[] = {
        { "islands.obj", kTwoIslands },
        { "no-uvs.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 3 4\n" },
        { "points.obj", "v 0 0 0\nv 1 0 0\np 1\np 2\n" },
        { "missing.obj", QByteArray() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (!c.content.isEmpty()) {
            ASSERT_TRUE(MorviaTest::writeFile(path, c.content));
        }
        const MeshResult local = import(path, false);
        const MeshResult isolated = import(path, true);
        EXPECT_EQ(local.ok, isolated.ok);
        EXPECT_TRUE(sameVertices(local.vertices, isolated.vertices));
        EXPECT_EQ(local.islands, isolated.islands);
        EXPECT_EQ(local.uvs, isolated.uvs);
        EXPECT_EQ(local.tangents, isolated.tangents);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(local.frames[k], isolated.frames[k]) << "frame count " << k;
        EXPECT_EQ(local.messages, isolated.messages);
    }
    // The delivered bridge, a real model of many islands, by a path relative to the sources.
    const QString bridge = QStringLiteral(MORVIA_SOURCE_DIR "/data/Meshes/Bridge.obj");
    const MeshResult local = import(bridge, false);
    const MeshResult isolated = import(bridge, true);
    ASSERT_TRUE(isolated.ok);
    EXPECT_FALSE(isolated.vertices.empty());
    EXPECT_TRUE(sameVertices(local.vertices, isolated.vertices));
    EXPECT_EQ(local.islands, isolated.islands);
}

// The importer's known failures on damaged files; each gives an Error and an empty mesh, and
// the next import works. (In this process the first one is a segmentation fault.)
TEST(MeshDecoding, DamagedFilesGiveAnErrorAndAnEmptyMesh)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ScopedLimits limits(2.0, 2048);
    ASSERT_TRUE(MorviaTest::writeFile(dir.filePath("early.mtl"), "map_Kd colour.png\nnewmtl stone\nKd 1 1 1\n"));
    ASSERT_TRUE(MorviaTest::writeFile(dir.filePath("good.obj"), kTwoIslands));
    struct Case {
        const char* name;
        QByteArray content;
        const char* reason; // part of the Error, or null for the importer's own
    } cases[] = {
        { "map-before-newmtl.obj",
            "mtllib early.mtl\nusemtl stone\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n",
            "crashed while decoding" },
        { "damaged-binary.fbx", QByteArray("Kaydara FBX Binary  \0\x1a\0\xe8\x1c\0\0", 27) + QByteArray(200, '\xff'),
            nullptr },
        { "truncated.fbx", QByteArray("Kaydara FBX Binary  \0\x1a\0\xe8\x1c\0\0", 27), nullptr },
        { "garbage.3ds", QByteArray("\x4d\x4d\xff\xff\xff\x7f", 6) + QByteArray(64, '\x3d'), nullptr },
        { "empty.obj", QByteArray(" "), nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(MorviaTest::writeFile(path, c.content));
        Mesh mesh;
        mesh.makeCube();
        MessageRecorder recorder;
        EXPECT_FALSE(mesh.loadFromFile(path.toUtf8().constData()));
        EXPECT_TRUE(mesh.isEmpty());
        const QStringList errs = errors(recorder);
        ASSERT_FALSE(errs.isEmpty());
        if (c.reason) {
            EXPECT_TRUE(errs.front().contains(path)) << errs.front().toStdString();
            EXPECT_TRUE(errs.front().contains(QLatin1String(c.reason))) << errs.front().toStdString();
        }
        Mesh good;
        EXPECT_TRUE(good.loadFromFile(dir.filePath("good.obj").toUtf8().constData()));
        EXPECT_EQ(good.triangleCount(), 4);
    }
}

// Models other programs exported (Debian's assimp-testmodels, when installed): OBJ, 3DS and FBX
// files import through the helper exactly as in-process, whatever the outcome of each.
TEST(MeshDecoding, ModelsOfOtherToolsImportExactlyAsInProcess)
{
    const QString root = QStringLiteral("/usr/share/assimp/models");
    if (!QFileInfo::exists(root))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    int compared = 0;
    for (const char* sub : { "OBJ", "3DS", "FBX" }) {
        const QDir dir(root + QLatin1Char('/') + QLatin1String(sub));
        for (const QFileInfo& file : dir.entryInfoList(QDir::Files, QDir::Name)) {
            const QString ext = file.suffix().toLower();
            if (file.size() > 60000 || (ext != "obj" && ext != "3ds" && ext != "fbx"))
                continue;
            SCOPED_TRACE(file.fileName().toStdString());
            const MeshResult local = import(file.filePath(), false);
            const MeshResult isolated = import(file.filePath(), true);
            EXPECT_EQ(local.ok, isolated.ok);
            EXPECT_TRUE(sameVertices(local.vertices, isolated.vertices));
            EXPECT_EQ(local.islands, isolated.islands);
            EXPECT_EQ(local.messages, isolated.messages);
            ++compared;
        }
    }
    EXPECT_GT(compared, 10);
}
