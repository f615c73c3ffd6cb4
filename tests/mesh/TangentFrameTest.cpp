// Tangent frames of imported meshes: straightening given frames, making missing ones, and what
// the import leaves in the vertices (OBJ files written here and, when installed, Debian's
// assimp test models).
#include "TangentFrame.h"
#include "Mesh.h"
#include "MessageRecorder.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using MorviaTest::MessageRecorder;
using Outcome = TangentFrame::Outcome;

namespace {

float dot3(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float length3(const float* a)
{
    return std::sqrt(dot3(a, a));
}

// Largest departure of a vertex's frame from orthonormal: |T.N|, |B.N|, |T.B| (N normalised)
// and | |T| - 1 |, | |B| - 1 |.
float frameError(const float* normal, const float* tangent, const float* binormal)
{
    const float ln = length3(normal);
    const float n[3] = { normal[0] / ln, normal[1] / ln, normal[2] / ln };
    return std::max({ std::fabs(dot3(tangent, n)), std::fabs(dot3(binormal, n)), std::fabs(dot3(tangent, binormal)),
        std::fabs(length3(tangent) - 1.f), std::fabs(length3(binormal) - 1.f) });
}

// +1 when (T, B, N) is right-handed (T x B along N), -1 when mirrored.
float handedness(const float* normal, const float* tangent, const float* binormal)
{
    const float c[3] = { tangent[1] * binormal[2] - tangent[2] * binormal[1],
        tangent[2] * binormal[0] - tangent[0] * binormal[2], tangent[0] * binormal[1] - tangent[1] * binormal[0] };
    return dot3(c, normal) >= 0.f ? 1.f : -1.f;
}

} // namespace

TEST(TangentFrame, OrthonormaliseStraightensKeepsHandednessAndFillsGaps)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float n[3], t[3], b[3];
        Outcome outcome;
        float tangent[3]; // expected result
        float hand; // expected handedness of the result
    };
    const float s = std::sqrt(0.5f);
    const Case cases[] = {
        // Already orthonormal: kept, exactly as given.
        { "orthonormal", { 0, 0, 1 }, { 1, 0, 0 }, { 0, 1, 0 }, Outcome::Kept, { 1, 0, 0 }, 1 },
        { "mirrored orthonormal", { 0, 0, 1 }, { 1, 0, 0 }, { 0, -1, 0 }, Outcome::Kept, { 1, 0, 0 }, -1 },
        // A normal of any length is only a direction.
        { "short normal", { 0, 0, 0.03f }, { 1, 0, 0 }, { 0, 1, 0 }, Outcome::Kept, { 1, 0, 0 }, 1 },
        // Leaning tangent: its part in the tangent plane, the binormal turned to a right angle.
        { "leaning tangent", { 0, 0, 1 }, { 0.1f, 0, 0.995f }, { 0, 1, 0 }, Outcome::Fixed, { 1, 0, 0 }, 1 },
        { "leaning mirrored", { 0, 0, 2 }, { s, 0, s }, { 0.3f, -1, 0.2f }, Outcome::Fixed, { 1, 0, 0 }, -1 },
        // Sheared UVs: tangent and binormal at 45 degrees to each other; the tangent stays.
        { "sheared", { 0, 0, 1 }, { 1, 0, 0 }, { s, s, 0 }, Outcome::Fixed, { 1, 0, 0 }, 1 },
        { "long vectors", { 0, 0, 1 }, { 3, 0, 0 }, { 0, 2, 0 }, Outcome::Fixed, { 1, 0, 0 }, 1 },
        // Tangent along the normal (or missing): the binormal decides.
        { "tangent along the normal", { 0, 0, 1 }, { 0, 0, 1 }, { 0, 1, 0 }, Outcome::Fixed, { 1, 0, 0 }, 1 },
        { "tangent nearly along the normal", { 0, 0, 1 }, { 0, 0.001f, 1 }, { 0, 1, 0 }, Outcome::Fixed, { 1, 0, 0 },
            1 },
        { "tangent NaN", { 0, 0, 1 }, { nan, 0, 0 }, { 0, 1, 0 }, Outcome::Fixed, { 1, 0, 0 }, 1 },
        { "tangent zero", { 0, 1, 0 }, { 0, 0, 0 }, { 0, 0, 1 }, Outcome::Fixed, { -1, 0, 0 }, 1 },
    };
    for (const Case& c : cases) {
        float t[3] = { c.t[0], c.t[1], c.t[2] }, b[3] = { c.b[0], c.b[1], c.b[2] };
        EXPECT_EQ(TangentFrame::orthonormalise(c.n, t, b), c.outcome) << c.name;
        EXPECT_LT(frameError(c.n, t, b), 1e-6f) << c.name;
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(t[a], c.tangent[a], 1e-6f) << c.name << " axis " << a;
        EXPECT_EQ(handedness(c.n, t, b), c.hand) << c.name;
    }

    // Nothing to go by: any frame around the normal, for every kind of normal.
    for (const auto& n : { std::array<float, 3> { 0, 0, 1 }, std::array<float, 3> { 1, 0, 0 },
             std::array<float, 3> { 0.3f, -0.9f, 0.1f }, std::array<float, 3> { 0, 1, 0 } }) {
        float t[3] = { 0, 0, 0 }, b[3] = { nan, nan, nan };
        EXPECT_EQ(TangentFrame::orthonormalise(n.data(), t, b), Outcome::Made);
        EXPECT_LT(frameError(n.data(), t, b), 1e-6f);
    }
    // Both along the normal is as good as nothing.
    {
        const float n[3] = { 0, 0, 1 };
        float t[3] = { 0, 0, 1 }, b[3] = { 0, 0, -1 };
        EXPECT_EQ(TangentFrame::orthonormalise(n, t, b), Outcome::Made);
        EXPECT_LT(frameError(n, t, b), 1e-6f);
    }
    // Without a normal there is no plane to put the frame in: left alone.
    {
        const float n[3] = { 0, 0, 0 };
        float t[3] = { 0.5f, 0.5f, 0 }, b[3] = { 0, 0.25f, 0 };
        EXPECT_EQ(TangentFrame::orthonormalise(n, t, b), Outcome::NoNormal);
        EXPECT_EQ(t[0], 0.5f);
        EXPECT_EQ(b[1], 0.25f);
    }
}

TEST(TangentFrame, DirectionsFromTexCoordsFollowUAndV)
{
    // Two quads in the z = 0 plane, each two triangles. The left one has u along +x and v along
    // +y; the right one is mirrored in u (u along -x), as a symmetric model's UVs often are.
    // The last triangle has no UV area and leaves its own corner without a direction.
    const std::vector<float> positions = {
        0, 0, 0, 1, 0, 0, 1, 2, 0, 0, 2, 0, // left quad
        2, 0, 0, 3, 0, 0, 3, 2, 0, 2, 2, 0, // right quad
        5, 0, 0, 6, 0, 0, 5, 1, 0, // degenerate UVs
    };
    const std::vector<float> uvs = {
        0, 0, 0.5f, 0, 0.5f, 1, 0, 1, // left: u = x / 2, v = y / 2
        1, 0, 0.5f, 0, 0.5f, 1, 1, 1, // right: u falls with x
        0.2f, 0.2f, 0.3f, 0.3f, 0.4f, 0.4f, // on one line
    };
    const std::vector<uint32_t> triangles = { 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 99, 0, 1 };
    std::vector<float> t, b;
    TangentFrame::fromTexCoords(positions, uvs, triangles, t, b);
    ASSERT_EQ(t.size(), positions.size());
    ASSERT_EQ(b.size(), positions.size());
    for (int v = 0; v < 8; ++v) {
        const float want = v < 4 ? 1.f : -1.f;
        const float* tv = &t[size_t(v) * 3];
        const float* bv = &b[size_t(v) * 3];
        EXPECT_GT(tv[0] * want, 0.f) << v;
        EXPECT_NEAR(tv[1], 0.f, 1e-6f) << v;
        EXPECT_GT(bv[1], 0.f) << v;
        EXPECT_NEAR(bv[0], 0.f, 1e-6f) << v;
        // Summed unit directions: vertices 0 and 2 (4 and 6) lie in both triangles.
        const float expected = (v % 4 == 0 || v % 4 == 2) ? 2.f : 1.f;
        EXPECT_NEAR(length3(tv), expected, 1e-5f) << v;
        const float n[3] = { 0, 0, 1 };
        float tt[3] = { tv[0], tv[1], tv[2] }, bb[3] = { bv[0], bv[1], bv[2] };
        EXPECT_NE(TangentFrame::orthonormalise(n, tt, bb), Outcome::Made) << v;
        EXPECT_EQ(handedness(n, tt, bb), v < 4 ? 1.f : -1.f) << v;
    }
    for (int v = 8; v < 11; ++v)
        EXPECT_EQ(length3(&t[size_t(v) * 3]), 0.f) << v;
}

namespace {

class ImportedFrames : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(MorviaTest::writeFile(path, text)) << path.toStdString();
        return path;
    }

    // Largest frame error over the vertices of a mesh.
    static float worstFrame(const Mesh& mesh)
    {
        float worst = 0.f;
        for (const MeshVertex& v : mesh.vertices())
            worst = std::max(worst, frameError(v.normal, v.tangent, v.binormal));
        return worst;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ImportedFrames, ShortTiltedNormalsGetStraightenedFrames)
{
    // The file's normals are short and lean 45 degrees out of the face towards +x. The importer
    // computes the tangent (+x from the UVs) and projects it with the unnormalised normal, so it
    // stays almost along +x, about 45 degrees out of the tangent plane of the real normal.
    const QByteArray obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                           "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                           "vn 0.05 0 0.05\n"
                           "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n";
    Mesh mesh;
    ASSERT_TRUE(mesh.loadFromFile(write("tilted.obj", obj).toUtf8().constData()));
    ASSERT_EQ(mesh.triangleCount(), 2);
    EXPECT_TRUE(mesh.hasTangents());
    EXPECT_EQ(mesh.importedFrameCount(), 4);
    EXPECT_EQ(mesh.fixedFrameCount(), 4);
    EXPECT_EQ(mesh.madeFrameCount(), 0);
    EXPECT_LT(worstFrame(mesh), 1e-5f);
    const float s = std::sqrt(0.5f);
    for (const MeshVertex& v : mesh.vertices()) {
        // The tangent turned into the plane of the real normal, still towards increasing u.
        EXPECT_NEAR(v.tangent[0], s, 1e-4f);
        EXPECT_NEAR(v.tangent[2], -s, 1e-4f);
        // The binormal still along increasing v; the stored normal is the file's.
        EXPECT_NEAR(v.binormal[1], 1.f, 1e-4f);
        EXPECT_NEAR(length3(v.normal), 0.05f * std::sqrt(2.f), 1e-4f);
    }
}

TEST_F(ImportedFrames, MeshWithoutUvsGetsFramesAroundItsNormals)
{
    // A tetrahedron-like cap without texture coordinates or normals: the importer makes smooth
    // normals but, without UVs, no tangents at all.
    const QByteArray obj = "v 0 1 0\nv 1 0 0\nv 0 0 1\nv -1 0 0\nv 0 0 -1\n"
                           "f 1 2 3\nf 1 3 4\nf 1 4 5\nf 1 5 2\n";
    MessageRecorder messages;
    Mesh mesh;
    ASSERT_TRUE(mesh.loadFromFile(write("cap.obj", obj).toUtf8().constData()));
    EXPECT_FALSE(mesh.hasTextureCoordinates());
    EXPECT_FALSE(mesh.hasTangents());
    EXPECT_GT(mesh.importedFrameCount(), 0);
    EXPECT_EQ(mesh.madeFrameCount(), mesh.importedFrameCount());
    EXPECT_EQ(mesh.fixedFrameCount(), 0);
    EXPECT_LT(worstFrame(mesh), 1e-5f);
    EXPECT_TRUE(messages.contains("normal maps follow a frame chosen around the normal", MessageLevel::Warning))
        << messages.dump();
}

TEST_F(ImportedFrames, OrthonormalFramesAreKept)
{
    // A flat quad with straight UVs: the importer's frames are right already.
    const QByteArray obj = "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                           "f 1/1 2/2 3/3 4/4\n";
    Mesh mesh;
    ASSERT_TRUE(mesh.loadFromFile(write("quad.obj", obj).toUtf8().constData()));
    EXPECT_EQ(mesh.importedFrameCount(), 4);
    EXPECT_EQ(mesh.fixedFrameCount(), 0);
    EXPECT_EQ(mesh.madeFrameCount(), 0);
    for (const MeshVertex& v : mesh.vertices()) {
        EXPECT_NEAR(v.tangent[0], 1.f, 1e-6f);
        EXPECT_NEAR(v.binormal[1], 1.f, 1e-6f);
    }
}

// spider.fbx of Debian's assimp-testmodels: its file normals have all lengths, so the importer
// leaves tangents nearly along the normal (|T.N| up to 0.995) and its UVs are sheared.
TEST(ImportedFramesTestModels, SpiderGetsOrthonormalFrames)
{
    const QString path = "/usr/share/assimp/models/FBX/spider.fbx";
    if (!QFile::exists(path))
        GTEST_SKIP() << "assimp-testmodels is not installed (" << path.toStdString() << " missing)";
    Mesh mesh;
    ASSERT_TRUE(mesh.loadFromFile(path.toUtf8().constData()));
    EXPECT_GT(mesh.fixedFrameCount(), mesh.importedFrameCount() / 2);
    EXPECT_EQ(mesh.madeFrameCount(), 0);
    float worst = 0.f;
    for (const MeshVertex& v : mesh.vertices())
        worst = std::max(worst, frameError(v.normal, v.tangent, v.binormal));
    EXPECT_LT(worst, 1e-5f);
}
