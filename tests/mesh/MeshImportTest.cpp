// Mesh import through assimp: small OBJ files written here and Debian's assimp test models.
#include "Mesh.h"
#include "MessageRecorder.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using MorviaTest::MessageRecorder;

namespace {

class MeshImport : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(MorviaTest::writeFile(path, text)) << path.toStdString();
        return path;
    }
    static bool load(Mesh& mesh, const QString& path) { return mesh.loadFromFile(path.toUtf8().constData()); }

    QTemporaryDir dir;
};

// An axis-aligned box from 0 to size on every axis, one UV square per face (six islands).
QByteArray boxObj(float size)
{
    QByteArray s;
    for (int i = 0; i < 8; ++i)
        s += QByteArray("v ") + QByteArray::number((i & 1) * size) + " " + QByteArray::number(((i >> 1) & 1) * size)
            + " " + QByteArray::number(((i >> 2) & 1) * size) + "\n";
    s += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
    // Faces as quads, counter-clockwise seen from outside.
    const int faces[6][4]
        = { { 1, 3, 4, 2 }, { 5, 6, 8, 7 }, { 1, 2, 6, 5 }, { 3, 7, 8, 4 }, { 1, 5, 7, 3 }, { 2, 4, 8, 6 } };
    for (const auto& f : faces)
        s += QByteArray("f ") + QByteArray::number(f[0]) + "/1 " + QByteArray::number(f[1]) + "/2 "
            + QByteArray::number(f[2]) + "/3 " + QByteArray::number(f[3]) + "/4\n";
    return s;
}

// A literal with embedded zero bytes, without its terminator.
template <size_t N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, int(N - 1));
}

float dot3(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

TEST_F(MeshImport, BoxIsCentredAndFittedIntoTheUnitSphere)
{
    Mesh mesh;
    ASSERT_TRUE(load(mesh, write("box.obj", boxObj(10.f))));
    EXPECT_EQ(mesh.triangleCount(), 12);
    EXPECT_TRUE(mesh.hasTextureCoordinates());
    EXPECT_TRUE(mesh.hasTangents());
    float lo[3] = { 1e9f, 1e9f, 1e9f }, hi[3] = { -1e9f, -1e9f, -1e9f };
    for (const MeshVertex& v : mesh.vertices())
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v.vertex[a]);
            hi[a] = std::max(hi[a], v.vertex[a]);
        }
    // Centre 5, radius 5 * sqrt(3): the box becomes -1/sqrt(3) .. 1/sqrt(3).
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(lo[a], -0.57735f, 1e-5f);
        EXPECT_NEAR(hi[a], 0.57735f, 1e-5f);
    }
}

TEST_F(MeshImport, TriangleKeepsNormalReversesWindingAndGetsAUvFrame)
{
    Mesh mesh;
    ASSERT_TRUE(load(mesh, write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n")));
    ASSERT_EQ(mesh.triangleCount(), 1);
    const MeshVertex* t = mesh.vertices().data();
    // The file's corners run counter-clockwise about +z; the mesh stores them the other way.
    const float e1[3] = { t[1].vertex[0] - t[0].vertex[0], t[1].vertex[1] - t[0].vertex[1], 0 };
    const float e2[3] = { t[2].vertex[0] - t[0].vertex[0], t[2].vertex[1] - t[0].vertex[1], 0 };
    EXPECT_LT(e1[0] * e2[1] - e1[1] * e2[0], 0.f);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(t[k].normal[2], 1.f, 1e-5f);
        // u grows along x and v along y in the file, so tangent +x and binormal +y.
        EXPECT_NEAR(t[k].tangent[0], 1.f, 1e-4f);
        EXPECT_NEAR(t[k].binormal[1], 1.f, 1e-4f);
        EXPECT_EQ(t[k].texCoord[2], 0.f);
        // UVs travel with their positions: u = x and v = y before normalisation.
        const float x = t[k].vertex[0] * std::sqrt(0.5f) + 0.5f, y = t[k].vertex[1] * std::sqrt(0.5f) + 0.5f;
        EXPECT_NEAR(t[k].texCoord[0], x, 1e-5f);
        EXPECT_NEAR(t[k].texCoord[1], y, 1e-5f);
    }
}

TEST_F(MeshImport, IslandsAreNumberedPerSubMesh)
{
    // Object "a" holds two quads that share no vertex; object "b", with another material, one
    // quad. The quads lie at x 0..1, 2..3 and 5..6 so they can be told apart after fitting.
    write("two.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    const QByteArray obj = "mtllib two.mtl\n"
                           "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                           "v 2 0 0\nv 3 0 0\nv 3 1 0\nv 2 1 0\n"
                           "v 5 0 0\nv 6 0 0\nv 6 1 0\nv 5 1 0\n"
                           "vt 0 0\nvt 0.4 0\nvt 0.4 0.4\nvt 0 0.4\n"
                           "vt 0.5 0.5\nvt 0.9 0.5\nvt 0.9 0.9\nvt 0.5 0.9\n"
                           "o a\nusemtl red\nf 1/1 2/2 3/3 4/4\nf 5/5 6/6 7/7 8/8\n"
                           "o b\nusemtl blue\nf 9/1 10/2 11/3 12/4\n";
    Mesh mesh;
    ASSERT_TRUE(load(mesh, write("two.obj", obj)));
    ASSERT_EQ(mesh.triangleCount(), 6);
    std::set<float> first, second, third;
    const float x1 = (1.f - 3.f) / std::sqrt(9.f + 0.25f), x4 = (4.f - 3.f) / std::sqrt(9.f + 0.25f);
    for (const MeshVertex& v : mesh.vertices()) {
        if (v.vertex[0] < x1 + 1e-4f)
            first.insert(v.texCoord[2]);
        else if (v.vertex[0] < x4)
            second.insert(v.texCoord[2]);
        else
            third.insert(v.texCoord[2]);
    }
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(std::set<float>({ *first.begin(), *second.begin() }), std::set<float>({ 0.f, 1.f }));
    EXPECT_EQ(third, std::set<float>({ 0.f }));
    // The count is that of the last sub-mesh: 1 for "b", 2 for "a".
    EXPECT_TRUE(mesh.uvIslandCount() == 1 || mesh.uvIslandCount() == 2);
}

TEST_F(MeshImport, UnusableFilesLeaveAnEmptyMeshAndAnError)
{
    struct Case {
        const char* name;
        QByteArray content; // written unless null
    };
    const Case cases[] = {
        { "missing.obj", QByteArray() },
        { "empty.obj", QByteArray("") },
        { "garbage.obj", bytes("\x01\x02\xff\xfe not a mesh \x00\x13") },
        { "points.obj", QByteArray("v 0 0 0\nv 1 0 0\nv 0 1 0\np 1 2 3\n") },
        { "lines.obj", QByteArray("v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3\n") },
        { "garbage.3ds", bytes("\x4d\x4d\xff\xff\xff\x7f\x00\x00\x02\x00") },
        { "garbage.fbx", bytes("Kaydara FBX Binary  \x00\x1a\x00\xe8\x1c\x00\x00") },
    };
    for (const Case& c : cases) {
        MessageRecorder messages;
        const QString path = c.content.isNull() ? dir.filePath(c.name) : write(c.name, c.content);
        Mesh mesh;
        mesh.makeCube();
        EXPECT_FALSE(load(mesh, path)) << c.name;
        EXPECT_EQ(mesh.triangleCount(), 0) << c.name;
        EXPECT_EQ(mesh.uvIslandCount(), 1) << c.name;
        EXPECT_EQ(messages.countLevel(MessageLevel::Error), 1) << c.name << "\n" << messages.dump();
    }
}

TEST_F(MeshImport, MeshWithoutUvsIsKeptWithAWarning)
{
    MessageRecorder messages;
    Mesh mesh;
    ASSERT_TRUE(load(mesh, write("nouv.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")));
    EXPECT_EQ(mesh.triangleCount(), 1);
    EXPECT_FALSE(mesh.hasTextureCoordinates());
    EXPECT_TRUE(messages.contains("no texture coordinates", MessageLevel::Warning));
    for (const MeshVertex& v : mesh.vertices()) {
        EXPECT_EQ(v.texCoord[0], 0.f);
        EXPECT_EQ(v.texCoord[1], 0.f);
    }
}

// Debian's assimp-testmodels: every 3DS file and most FBX files import. Skipped when the
// package is not installed.
TEST(MeshImportTestModels, ThreeDsAndFbxFilesImportIntoTheUnitSphere)
{
    const QString root = "/usr/share/assimp/models";
    if (!QDir(root).exists())
        GTEST_SKIP() << "assimp-testmodels is not installed (" << root.toStdString() << " missing)";
    struct Format {
        const char* folder;
        int minimumLoaded;
    };
    const Format formats[] = { { "3DS", 9 }, { "FBX", 15 } };
    for (const Format& format : formats) {
        int loaded = 0, seen = 0;
        QDirIterator it(root + "/" + format.folder, { "*.3ds", "*.3DS", "*.fbx", "*.FBX" }, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            ++seen;
            MessageRecorder messages;
            Mesh mesh;
            if (!mesh.loadFromFile(path.toUtf8().constData())) {
                EXPECT_EQ(mesh.triangleCount(), 0) << path.toStdString();
                continue;
            }
            ++loaded;
            EXPECT_GT(mesh.triangleCount(), 0) << path.toStdString();
            EXPECT_GE(mesh.uvIslandCount(), 1) << path.toStdString();
            float maxRadius = 0.f;
            for (const MeshVertex& v : mesh.vertices()) {
                maxRadius = std::max(maxRadius, std::sqrt(dot3(v.vertex, v.vertex)));
                ASSERT_GE(v.texCoord[2], 0.f) << path.toStdString();
                ASSERT_EQ(v.texCoord[2], std::floor(v.texCoord[2])) << path.toStdString();
            }
            EXPECT_LE(maxRadius, 1.0001f) << path.toStdString();
            EXPECT_GT(maxRadius, 0.5f) << path.toStdString(); // the bounding box touches the sphere
        }
        EXPECT_GE(loaded, format.minimumLoaded) << format.folder << ": " << loaded << " of " << seen;
    }
}
