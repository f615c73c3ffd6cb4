// The built-in primitives: vertex positions, UVs, island numbers and tangent frames.
#include "Mesh.h"
#include "MessageRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using MorviaTest::MessageRecorder;

namespace {

constexpr float kPi = 3.14159265f;

float dot3(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
float length3(const float* a)
{
    return std::sqrt(dot3(a, a));
}

void expectVec3(const float* actual, float x, float y, float z, float tolerance = 1e-6f)
{
    EXPECT_NEAR(actual[0], x, tolerance);
    EXPECT_NEAR(actual[1], y, tolerance);
    EXPECT_NEAR(actual[2], z, tolerance);
}

// dP/du and dP/dv of a triangle from its positions and UVs; false when the UVs are degenerate.
bool uvGradients(const MeshVertex* t, float dPdu[3], float dPdv[3])
{
    const float du1 = t[1].texCoord[0] - t[0].texCoord[0], dv1 = t[1].texCoord[1] - t[0].texCoord[1];
    const float du2 = t[2].texCoord[0] - t[0].texCoord[0], dv2 = t[2].texCoord[1] - t[0].texCoord[1];
    const float det = du1 * dv2 - du2 * dv1;
    if (std::fabs(det) < 1e-9f)
        return false;
    for (int a = 0; a < 3; ++a) {
        const float e1 = t[1].vertex[a] - t[0].vertex[a], e2 = t[2].vertex[a] - t[0].vertex[a];
        dPdu[a] = (e1 * dv2 - e2 * dv1) / det;
        dPdv[a] = (e2 * du1 - e1 * du2) / det;
    }
    return true;
}

// Every triangle accepted by the filter has tangents along increasing u and binormals along
// increasing v (within the angle of one facet), as normal mapping needs.
void expectFramesFollowUv(const Mesh& mesh, float minCos, const std::function<bool(int)>& filter)
{
    int checked = 0;
    for (int tri = 0; tri < mesh.triangleCount(); ++tri) {
        if (!filter(tri))
            continue;
        const MeshVertex* t = &mesh.vertices()[size_t(tri) * 3];
        float dPdu[3], dPdv[3];
        if (!uvGradients(t, dPdu, dPdv))
            continue;
        for (int k = 0; k < 3; ++k) {
            EXPECT_GT(dot3(t[k].tangent, dPdu) / length3(dPdu), minCos) << "triangle " << tri << " corner " << k;
            EXPECT_GT(dot3(t[k].binormal, dPdv) / length3(dPdv), minCos) << "triangle " << tri << " corner " << k;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Unit tangent and binormal, (nearly) orthogonal to the unit normal.
void expectOrthonormalFrames(const Mesh& mesh, float maxDot)
{
    for (size_t i = 0; i < mesh.vertices().size(); ++i) {
        const MeshVertex& v = mesh.vertices()[i];
        ASSERT_NEAR(length3(v.normal), 1.f, 1e-4f) << "vertex " << i;
        ASSERT_NEAR(length3(v.tangent), 1.f, 1e-4f) << "vertex " << i;
        ASSERT_NEAR(length3(v.binormal), 1.f, 1e-4f) << "vertex " << i;
        ASSERT_LT(std::fabs(dot3(v.tangent, v.normal)), maxDot) << "vertex " << i;
        ASSERT_LT(std::fabs(dot3(v.binormal, v.normal)), maxDot) << "vertex " << i;
    }
}

} // namespace

TEST(MeshPrimitives, EmptyMeshHasNothingButOneIsland)
{
    Mesh mesh;
    EXPECT_EQ(mesh.triangleCount(), 0);
    EXPECT_EQ(mesh.uvIslandCount(), 1);
    EXPECT_TRUE(mesh.vertices().empty());
    mesh.computeSeamRecords();
    EXPECT_FALSE(mesh.hasSeamRecords());
    mesh.draw(); // no context: draws nothing, does not crash
    EXPECT_FALSE(mesh.isUploaded());
}

TEST(MeshPrimitives, PlaneCornersAndFrame)
{
    Mesh mesh;
    mesh.makePlane();
    ASSERT_EQ(mesh.triangleCount(), 2);
    const float corners[6][3] = { { -1, 0, -1 }, { 1, 0, -1 }, { -1, 0, 1 }, { 1, 0, -1 }, { 1, 0, 1 }, { -1, 0, 1 } };
    for (int i = 0; i < 6; ++i) {
        const MeshVertex& v = mesh.vertices()[size_t(i)];
        expectVec3(v.vertex, corners[i][0], corners[i][1], corners[i][2]);
        expectVec3(v.texCoord, (corners[i][0] + 1) / 2, (corners[i][2] + 1) / 2, 0);
        expectVec3(v.normal, 0, 1, 0);
        expectVec3(v.tangent, 1, 0, 0);
        expectVec3(v.binormal, 0, 0, 1);
    }
    expectFramesFollowUv(mesh, 0.999f, [](int) { return true; });
}

TEST(MeshPrimitives, CubeFacesAreSixIslands)
{
    Mesh mesh;
    mesh.makeCube();
    ASSERT_EQ(mesh.triangleCount(), 12);
    EXPECT_EQ(mesh.uvIslandCount(), 6);
    const auto& v = mesh.vertices();
    expectVec3(v[0].vertex, -1, 1, -1);
    expectVec3(v[0].texCoord, 0, 0, 0);
    expectVec3(v[35].vertex, -1, 1, -1);
    expectVec3(v[35].texCoord, 0, 1, 5);
    for (size_t i = 0; i < v.size(); ++i) {
        const int face = int(i / 6);
        EXPECT_EQ(v[i].texCoord[2], float(face));
        // On the face plane, inside the cube.
        EXPECT_NEAR(dot3(v[i].vertex, v[i].normal), 1.f, 1e-6f);
        for (int a = 0; a < 3; ++a)
            EXPECT_LE(std::fabs(v[i].vertex[a]), 1.f);
    }
    // Every face covers the whole texture: its six corners reach all four UV corners.
    for (int face = 0; face < 6; ++face) {
        float uvSum = 0;
        for (int k = 0; k < 6; ++k)
            uvSum += v[size_t(face * 6 + k)].texCoord[0] + v[size_t(face * 6 + k)].texCoord[1];
        EXPECT_FLOAT_EQ(uvSum, 6.f);
    }
    expectOrthonormalFrames(mesh, 1e-6f);
    expectFramesFollowUv(mesh, 0.999f, [](int) { return true; });
}

TEST(MeshPrimitives, SphereBandsPolesAndSeam)
{
    Mesh mesh;
    mesh.makeSphere(32, 32);
    ASSERT_EQ(mesh.triangleCount(), 1984);
    EXPECT_EQ(mesh.uvIslandCount(), 1);
    const auto& v = mesh.vertices();
    // First corner P(0, 1/32): one stack above the south pole.
    expectVec3(v[0].vertex, std::sin(-31 * kPi / 32), std::cos(-31 * kPi / 32), 0, 1e-5f);
    // Second corner of the first triangle is the south pole, off the axis by float rounding only.
    EXPECT_NEAR(v[1].vertex[1], -1.f, 1e-6f);
    EXPECT_LT(std::fabs(v[1].vertex[0]) + std::fabs(v[1].vertex[2]), 1e-6f);
    expectVec3(v[1].texCoord, 0.5f / 32, 0, 0);
    for (size_t i = 0; i < v.size(); ++i) {
        ASSERT_NEAR(length3(v[i].vertex), 1.f, 1e-5f);
        expectVec3(v[i].normal, v[i].vertex[0], v[i].vertex[1], v[i].vertex[2], 0);
        ASSERT_GE(v[i].texCoord[0], 0.f);
        ASSERT_LE(v[i].texCoord[0], 1.f);
        ASSERT_GE(v[i].texCoord[1], 0.f);
        ASSERT_LE(v[i].texCoord[1], 1.f);
        // The seam closes exactly: corners with u = 1 sit at angle 0 (z = 0; sin(phi) <= 0 puts
        // them on the -x side, away from the initial camera).
        if (v[i].texCoord[0] == 1.f) {
            EXPECT_EQ(v[i].vertex[2], 0.f);
            EXPECT_LE(v[i].vertex[0], 0.f);
        }
    }
    // Tangents are chords of one facet, so they lean off the tangent plane by at most half a slice.
    expectOrthonormalFrames(mesh, std::sin(kPi / 32) + 1e-3f);
    // South cap and middle bands follow u and v; the north cap's frame points at the pole.
    expectFramesFollowUv(mesh, 0.95f, [](int tri) { return tri < 1984 - 32; });
}

TEST(MeshPrimitives, CylinderSideAndCaps)
{
    Mesh mesh;
    mesh.makeCylinder(32, 1);
    ASSERT_EQ(mesh.triangleCount(), 32 + 2 * 32 * 2 + 32);
    const auto& v = mesh.vertices();
    for (size_t i = 0; i < v.size(); ++i) {
        const int tri = int(i / 3);
        if (tri < 32) { // bottom cap
            EXPECT_EQ(v[i].vertex[1], -1.f);
            expectVec3(v[i].normal, 0, -1, 0);
            EXPECT_EQ(v[i].texCoord[1], 0.f);
        } else if (tri >= 32 + 128) { // top cap
            EXPECT_EQ(v[i].vertex[1], 1.f);
            expectVec3(v[i].normal, 0, 1, 0);
            EXPECT_EQ(v[i].texCoord[1], 1.f);
        } else { // side: radius 1, horizontal normals, v along the height
            EXPECT_NEAR(std::hypot(v[i].vertex[0], v[i].vertex[2]), 1.f, 1e-6f);
            EXPECT_EQ(v[i].normal[1], 0.f);
            EXPECT_NEAR(v[i].texCoord[1], (v[i].vertex[1] + 1) / 2, 1e-6f);
            expectVec3(v[i].binormal, 0, 1, 0);
        }
    }
    // Two rings between y = -1 and 1.
    expectVec3(v[32 * 3].vertex, 1, -1, 0);
    expectVec3(v[32 * 3 + 2].vertex, 1, 0, 0);
    expectOrthonormalFrames(mesh, std::sin(kPi / 32) + 1e-3f);
    expectFramesFollowUv(mesh, 0.99f, [](int tri) { return tri >= 32 && tri < 32 + 128; });
}

TEST(MeshPrimitives, ScreenTriangleCoversClipSpace)
{
    Mesh mesh;
    mesh.makeScreenTriangle();
    ASSERT_EQ(mesh.triangleCount(), 1);
    expectVec3(mesh.vertices()[0].vertex, -1, -1, -1);
    expectVec3(mesh.vertices()[1].vertex, 20, -1, -1);
    expectVec3(mesh.vertices()[2].vertex, -1, 20, -1);
}

TEST(MeshPrimitives, ImpossibleSizesGiveAnEmptyMeshAndAWarning)
{
    struct Case {
        const char* name;
        std::function<void(Mesh&)> build;
    };
    const Case cases[] = {
        { "sphere 2x32", [](Mesh& m) { m.makeSphere(2, 32); } },
        { "sphere 32x1", [](Mesh& m) { m.makeSphere(32, 1); } },
        { "sphere huge", [](Mesh& m) { m.makeSphere(100000, 100000); } },
        { "cylinder 2x1", [](Mesh& m) { m.makeCylinder(2, 1); } },
        { "cylinder -1 rings", [](Mesh& m) { m.makeCylinder(32, -1); } },
    };
    for (const Case& c : cases) {
        MessageRecorder messages;
        Mesh mesh;
        mesh.makeCube();
        c.build(mesh);
        EXPECT_EQ(mesh.triangleCount(), 0) << c.name;
        EXPECT_EQ(mesh.uvIslandCount(), 1) << c.name;
        EXPECT_EQ(messages.countLevel(MessageLevel::Warning), 1) << c.name;
    }
}

TEST(MeshPrimitives, RebuildingReplacesGeometryAndSeamRecords)
{
    Mesh mesh;
    mesh.makeCube();
    mesh.computeSeamRecords();
    ASSERT_TRUE(mesh.hasSeamRecords());
    mesh.makePlane();
    EXPECT_EQ(mesh.triangleCount(), 2);
    EXPECT_EQ(mesh.uvIslandCount(), 1);
    EXPECT_FALSE(mesh.hasSeamRecords());
}

TEST(MeshIslands, NumberingFollowsSharedVertexIndices)
{
    struct Case {
        const char* name;
        uint32_t vertexCount;
        std::vector<uint32_t> faces;
        std::vector<int> expected;
        int count;
    };
    const Case cases[] = {
        { "one triangle", 3, { 0, 1, 2 }, { 0, 0, 0 }, 1 },
        { "two triangles sharing an edge", 4, { 0, 1, 2, 2, 1, 3 }, { 0, 0, 0, 0 }, 1 },
        { "two triangles sharing nothing", 6, { 0, 1, 2, 3, 4, 5 }, { 0, 0, 0, 1, 1, 1 }, 2 },
        { "numbered by the lowest vertex, not face order", 6, { 3, 4, 5, 0, 1, 2 }, { 0, 0, 0, 1, 1, 1 }, 2 },
        { "interleaved islands", 6, { 0, 2, 4, 1, 3, 5 }, { 0, 1, 0, 1, 0, 1 }, 2 },
        { "chain joined late", 9, { 0, 1, 2, 6, 7, 8, 3, 4, 5, 2, 3, 6 }, { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 1 },
        { "unused vertex is its own island", 4, { 0, 2, 3 }, { 0, 1, 0, 0 }, 2 },
        { "indices out of range are ignored", 3, { 0, 1, 99 }, { 0, 0, 1 }, 2 },
        { "no faces", 2, {}, { 0, 1 }, 2 },
    };
    for (const Case& c : cases) {
        std::vector<int> islands;
        EXPECT_EQ(Mesh::numberUVIslands(c.vertexCount, c.faces, 3, islands), c.count) << c.name;
        EXPECT_EQ(islands, c.expected) << c.name;
    }
}
