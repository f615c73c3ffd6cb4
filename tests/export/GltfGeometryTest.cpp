// The geometry in the written files: unit normals, orthonormal tangents whose w gives Morvia's
// handedness, v turned for glTF, counter-clockwise triangles around their normals.
#include "ExportTestSupport.h"

#include "GltfGeometry.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>

using namespace MaterialExport;
using ProjectData::LayerMode;

namespace {

struct V {
    float x, y, z;
};
V sub(V a, V b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z };
}
V cross(V a, V b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
float dot(V a, V b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V from(const float* f)
{
    return { f[0], f[1], f[2] };
}

// A quad whose UV layout is mirrored in u: its frames are left-handed.
void mirroredQuad(Mesh& mesh)
{
    std::vector<MeshVertex> v;
    const float corners[6][2] = { { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (const auto& c : corners) {
        MeshVertex mv {};
        mv.vertex[0] = c[0];
        mv.vertex[1] = c[1];
        mv.normal[2] = 1.f;
        mv.texCoord[0] = 1.f - c[0]; // u runs against x
        mv.texCoord[1] = c[1];
        mv.tangent[0] = -1.f; // direction of increasing u
        mv.binormal[1] = 1.f;
        v.push_back(mv);
    }
    mesh.setVertices(v, 1);
}

// A tilted quad with a sheared, unnormalised frame and a triangle without area.
void shearedQuad(Mesh& mesh)
{
    mirroredQuad(mesh);
    std::vector<MeshVertex> v = mesh.vertices();
    for (MeshVertex& mv : v) {
        mv.normal[0] = 0.f;
        mv.normal[2] = 3.f;
        mv.tangent[0] = 2.f;
        mv.tangent[2] = 1.f; // leans into the normal
        mv.binormal[0] = 0.5f;
        mv.binormal[1] = 2.f; // right-handed now
    }
    MeshVertex flat = v[0];
    v.push_back(flat);
    v.push_back(flat);
    v.push_back(flat);
    mesh.setVertices(v, 1);
}

struct GeometryCase {
    const char* name;
    std::function<void(Mesh&)> build;
    // Every vertex's expected w, or 0 for "as its own frame says". Morvia's plane lies in x-z
    // with v along +z: seen from its normal (+y) the layout is mirrored, so its w is -1.
    int handedness;
};

class GeometryTest : public ::testing::TestWithParam<GeometryCase> { };

TEST_P(GeometryTest, FramesUVsAndWindingAsMorviaShadesThem)
{
    Mesh mesh;
    GetParam().build(mesh);
    ASSERT_FALSE(mesh.isEmpty());
    QTemporaryDir dir;
    auto colour = MorviaTest::steppedImage(8, 8, PixelFormat::RGB, 1);
    auto normal = MorviaTest::normalImage(8, 8, 2);
    ExportSettings s;
    s.name = "Model";
    const ExportResult r
        = SurfaceExporter({ { LayerMode::Color, colour.get() }, { LayerMode::Normal, normal.get() } }, mesh, s)
              .exportInto(dir.path());
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QJsonObject gltf = MorviaTest::readJson(QDir(r.folder).filePath("Model.gltf"));
    const QByteArray bin = MorviaTest::readFile(QDir(r.folder).filePath("Model.bin"));
    const QJsonObject attributes
        = gltf["meshes"].toArray()[0].toObject()["primitives"].toArray()[0].toObject()["attributes"].toObject();
    const std::vector<float> p = MorviaTest::accessorFloats(gltf, bin, attributes["POSITION"].toInt());
    const std::vector<float> n = MorviaTest::accessorFloats(gltf, bin, attributes["NORMAL"].toInt());
    const std::vector<float> t = MorviaTest::accessorFloats(gltf, bin, attributes["TANGENT"].toInt());
    const std::vector<float> uv = MorviaTest::accessorFloats(gltf, bin, attributes["TEXCOORD_0"].toInt());
    const std::vector<uint32_t> indices = MorviaTest::accessorIndices(
        gltf, bin, gltf["meshes"].toArray()[0].toObject()["primitives"].toArray()[0].toObject()["indices"].toInt());
    const size_t count = p.size() / 3;
    ASSERT_GT(count, 0u);
    ASSERT_EQ(n.size(), count * 3);
    ASSERT_EQ(t.size(), count * 4);
    ASSERT_EQ(uv.size(), count * 2);

    // Each written vertex comes from a vertex of the mesh at the same position with v turned;
    // its frame is orthonormal and its w is the handedness of the mesh's own frame there.
    const std::vector<MeshVertex>& source = mesh.vertices();
    for (size_t i = 0; i < count; ++i) {
        const V N = from(&n[i * 3]), T = from(&t[i * 4]);
        const float w = t[i * 4 + 3];
        ASSERT_NEAR(dot(N, N), 1.f, 1e-5f);
        ASSERT_NEAR(dot(T, T), 1.f, 1e-5f);
        ASSERT_NEAR(dot(T, N), 0.f, 1e-4f);
        ASSERT_TRUE(w == 1.f || w == -1.f) << w;
        // Vertices of neighbouring triangles may share position, UV and normal with frames of
        // their own: the source vertex is the one whose tangent leans most towards T.
        const MeshVertex* match = nullptr;
        float best = -2.f;
        for (const MeshVertex& mv : source) {
            if (!(mv.vertex[0] == p[i * 3] && mv.vertex[1] == p[i * 3 + 1] && mv.vertex[2] == p[i * 3 + 2]
                    && mv.texCoord[0] == uv[i * 2] && 1.f - mv.texCoord[1] == uv[i * 2 + 1]))
                continue;
            V sn = from(mv.normal);
            const float len = std::sqrt(dot(sn, sn));
            if (len > 0.f && dot(sn, N) < 0.999f * len)
                continue;
            V st = from(mv.tangent);
            const float tl = std::sqrt(dot(st, st));
            const float lean = tl > 0.f ? dot(st, T) / tl : -1.f;
            if (lean > best) {
                best = lean;
                match = &mv;
            }
        }
        ASSERT_NE(match, nullptr) << "written vertex " << i << " matches no mesh vertex with v turned";
        // Morvia's bitangent points where the stored binormal points, the glTF one is
        // cross(N, T) * w; the tangent keeps the stored tangent's side.
        const V bitangent = cross(N, T);
        EXPECT_GT(dot({ bitangent.x * w, bitangent.y * w, bitangent.z * w }, from(match->binormal)), 0.f);
        EXPECT_GT(dot(T, from(match->tangent)), 0.f);
        if (GetParam().handedness != 0) {
            EXPECT_EQ(w, float(GetParam().handedness));
        }
    }
    // Counter-clockwise around the vertex normals, as glTF viewers cull.
    ASSERT_EQ(indices.size() % 3, 0u);
    for (size_t k = 0; k < indices.size(); k += 3) {
        const V a = from(&p[indices[k] * 3]), b = from(&p[indices[k + 1] * 3]), c = from(&p[indices[k + 2] * 3]);
        const V face = cross(sub(b, a), sub(c, a));
        ASSERT_GT(dot(face, from(&n[indices[k] * 3])), 0.f) << "triangle " << k / 3;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, GeometryTest,
    ::testing::Values(GeometryCase { "Plane", [](Mesh& m) { m.makePlane(); }, -1 },
        GeometryCase { "Sphere", [](Mesh& m) { m.makeSphere(12, 9); }, 0 },
        GeometryCase { "Cube", [](Mesh& m) { m.makeCube(); }, 0 },
        GeometryCase { "Cylinder", [](Mesh& m) { m.makeCylinder(10, 2); }, 0 },
        GeometryCase { "MirroredUVs", mirroredQuad, -1 }, GeometryCase { "ShearedFrames", shearedQuad, 1 }),
    [](const ::testing::TestParamInfo<GeometryCase>& c) { return std::string(c.param.name); });

// A triangle without area is left out; a zero normal takes the face's.
TEST(GltfGeometry, DropsTrianglesWithoutAreaAndMendsZeroNormals)
{
    Mesh mesh;
    shearedQuad(mesh);
    std::vector<MeshVertex> v = mesh.vertices();
    for (int i = 0; i < 3; ++i)
        std::fill(std::begin(v[size_t(i)].normal), std::end(v[size_t(i)].normal), 0.f);
    mesh.setVertices(v, 1);
    GltfGeometry g;
    QString error;
    ASSERT_TRUE(g.build(mesh, error));
    EXPECT_EQ(g.droppedTriangles, 1);
    EXPECT_EQ(g.indices.size(), 6u);
    for (size_t i = 0; i < g.vertexCount(); ++i)
        EXPECT_NEAR(std::fabs(g.normals[i * 3 + 2]), 1.f, 1e-6f);

    Mesh empty;
    EXPECT_FALSE(g.build(empty, error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
