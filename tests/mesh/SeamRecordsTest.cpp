// UV adjacency: seam records of the primitives, a cut cylinder and degenerate UV edges.
#include "Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

float distance2(const float* a, const float* b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1]);
}
float distance3(const float* a, const float* b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

int twinnedEdges(const Mesh& mesh)
{
    int n = 0;
    for (const SeamRecord& r : mesh.seamRecords())
        for (const SeamEdge& e : r.edges)
            n += e.hasTwin() ? 1 : 0;
    return n;
}

// The plain quadratic search in its defining order: every triangle against every later one,
// each edge without a twin against the other's edges in order. The mesh's search only visits
// triangles that share a corner; both must give the same records.
std::vector<SeamRecord> referenceRecords(const Mesh& mesh)
{
    const auto& v = mesh.vertices();
    std::vector<SeamRecord> records(v.size() / 3);
    for (size_t t = 0; t < records.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            SeamEdge& e = records[t].edges[k];
            e = SeamEdge {};
            const MeshVertex& a = v[t * 3 + size_t(k)];
            const MeshVertex& b = v[t * 3 + size_t((k + 1) % 3)];
            std::copy(a.vertex, a.vertex + 3, e.pos0);
            std::copy(b.vertex, b.vertex + 3, e.pos1);
            std::copy(a.texCoord, a.texCoord + 3, e.uv0);
            std::copy(b.texCoord, b.texCoord + 3, e.uv1);
            const float du = e.uv1[0] - e.uv0[0], dv = e.uv1[1] - e.uv0[1], len = std::hypot(du, dv);
            if (len > 0) {
                e.uvNormal[0] = -dv / len;
                e.uvNormal[1] = du / len;
            }
        }
    auto usable = [](const SeamEdge& e) { return e.uvNormal[0] != 0.f || e.uvNormal[1] != 0.f; };
    for (size_t i = 0; i < records.size(); ++i)
        for (size_t j = i + 1; j < records.size(); ++j)
            for (SeamEdge& c : records[i].edges) {
                if (c.hasTwin() || !usable(c))
                    continue;
                for (SeamEdge& l : records[j].edges) {
                    if (!usable(l))
                        continue;
                    bool same = distance3(c.pos0, l.pos0) < 1e-4f && distance3(c.pos1, l.pos1) < 1e-4f
                        && distance2(c.uv0, l.uv0) > 0.001f && distance2(c.uv1, l.uv1) > 0.001f;
                    bool reversed = !same && distance3(c.pos0, l.pos1) < 1e-4f && distance3(c.pos1, l.pos0) < 1e-4f
                        && distance2(c.uv0, l.uv1) > 0.001f && distance2(c.uv1, l.uv0) > 0.001f;
                    if (!same && !reversed)
                        continue;
                    std::copy(same ? l.uv0 : l.uv1, (same ? l.uv0 : l.uv1) + 3, c.twinUv0);
                    std::copy(same ? l.uv1 : l.uv0, (same ? l.uv1 : l.uv0) + 3, c.twinUv1);
                    std::copy(same ? c.uv0 : c.uv1, (same ? c.uv0 : c.uv1) + 3, l.twinUv0);
                    std::copy(same ? c.uv1 : c.uv0, (same ? c.uv1 : c.uv0) + 3, l.twinUv1);
                    c.twinUvNormal[0] = l.uvNormal[0];
                    c.twinUvNormal[1] = l.uvNormal[1];
                    l.twinUvNormal[0] = c.uvNormal[0];
                    l.twinUvNormal[1] = c.uvNormal[1];
                    break;
                }
            }
    return records;
}

void expectSameRecords(const std::vector<SeamRecord>& actual, const std::vector<SeamRecord>& expected, const char* name)
{
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (size_t t = 0; t < actual.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const float* a = &actual[t].edges[k].pos0[0];
            const float* b = &expected[t].edges[k].pos0[0];
            for (int f = 0; f < 22; ++f)
                ASSERT_NEAR(a[f], b[f], 1e-6f) << name << ": triangle " << t << " edge " << k << " float " << f;
        }
}

MeshVertex corner(float x, float y, float z, float u, float v)
{
    return MeshVertex { { x, y, z }, { 0, 0, 1 }, { u, v, 0 }, { 1, 0, 0 }, { 0, 1, 0 } };
}

} // namespace

TEST(SeamRecords, NoTrianglesNoRecords)
{
    Mesh mesh;
    mesh.computeSeamRecords();
    EXPECT_FALSE(mesh.hasSeamRecords());
}

TEST(SeamRecords, OneRecordPerTriangleWithOwnEdgeData)
{
    Mesh mesh;
    mesh.makePlane();
    mesh.computeSeamRecords();
    ASSERT_EQ(mesh.seamRecords().size(), 2u);
    // Edge 0 of the first triangle: (-1, 0, -1) uv (0, 0) to (1, 0, -1) uv (1, 0); its UV normal
    // is the direction (1, 0) turned by +90 degrees.
    const SeamEdge& e = mesh.seamRecords()[0].edges[0];
    EXPECT_EQ(e.pos0[0], -1.f);
    EXPECT_EQ(e.pos1[0], 1.f);
    EXPECT_EQ(e.uv1[0], 1.f);
    EXPECT_FLOAT_EQ(e.uvNormal[0], 0.f);
    EXPECT_FLOAT_EQ(e.uvNormal[1], 1.f);
    // One island without cuts: the shared diagonal has the same UVs on both sides.
    EXPECT_EQ(twinnedEdges(mesh), 0);
}

TEST(SeamRecords, CubeEdgesPairUpWhereBothEndsAreCut)
{
    Mesh mesh;
    mesh.makeCube();
    mesh.computeSeamRecords();
    ASSERT_EQ(mesh.seamRecords().size(), 12u);
    // Of the 12 cube edges, 8 have different UVs at both ends on their two faces; the other 4
    // share the UV at one end. Face diagonals never pair.
    EXPECT_EQ(twinnedEdges(mesh), 16);
    for (const SeamRecord& r : mesh.seamRecords())
        EXPECT_FALSE(
            r.edges[1].hasTwin() && r.edges[1].uv0[0] != r.edges[1].uv1[0] && r.edges[1].uv0[1] != r.edges[1].uv1[1]);
    // The top face's edge at z = -1 continues on face 5 (z = -1) along its top edge.
    const SeamEdge& top = mesh.seamRecords()[0].edges[0];
    ASSERT_TRUE(top.hasTwin());
    EXPECT_EQ(top.twinUv0[2], 5.f);
    EXPECT_FLOAT_EQ(top.twinUv0[0], 0.f);
    EXPECT_FLOAT_EQ(top.twinUv0[1], 1.f);
    EXPECT_FLOAT_EQ(top.twinUv1[0], 1.f);
    EXPECT_FLOAT_EQ(top.twinUv1[1], 1.f);
    // Twins point at each other: the partner holds this edge's UVs and normal.
    for (size_t t = 0; t < mesh.seamRecords().size(); ++t)
        for (const SeamEdge& e : mesh.seamRecords()[t].edges) {
            if (!e.hasTwin())
                continue;
            int partners = 0;
            for (size_t s = 0; s < mesh.seamRecords().size(); ++s)
                for (const SeamEdge& f : mesh.seamRecords()[s].edges) {
                    if (s == t || !f.hasTwin())
                        continue;
                    const bool same = distance3(e.pos0, f.pos0) < 1e-4f && distance3(e.pos1, f.pos1) < 1e-4f;
                    const bool reversed = distance3(e.pos0, f.pos1) < 1e-4f && distance3(e.pos1, f.pos0) < 1e-4f;
                    if (!same && !reversed)
                        continue;
                    ++partners;
                    EXPECT_EQ(distance2(e.twinUv0, same ? f.uv0 : f.uv1), 0.f);
                    EXPECT_EQ(distance2(e.twinUv1, same ? f.uv1 : f.uv0), 0.f);
                    EXPECT_EQ(e.twinUvNormal[0], f.uvNormal[0]);
                    EXPECT_EQ(e.twinUvNormal[1], f.uvNormal[1]);
                }
            EXPECT_EQ(partners, 1);
        }
}

TEST(SeamRecords, CylinderIsCutOnceFromCentreToCentre)
{
    Mesh mesh;
    mesh.makeCylinder(32, 1);
    mesh.computeSeamRecords();
    // The cut runs at angle 0 through both rings of the side (u = 0 against u = 1) and across
    // both caps from the rim to the centre. Cap rims (lines v = 0 and v = 1 in UV) share one UV
    // end with the side everywhere and never pair.
    ASSERT_EQ(twinnedEdges(mesh), 8);
    int sideEdges = 0;
    for (const SeamRecord& r : mesh.seamRecords())
        for (const SeamEdge& e : r.edges) {
            if (!e.hasTwin())
                continue;
            EXPECT_NEAR(e.pos0[2], 0.f, 1e-6f);
            EXPECT_NEAR(e.pos1[2], 0.f, 1e-6f);
            EXPECT_GE(std::min(e.pos0[0], e.pos1[0]), -1e-6f);
            if (e.pos0[1] == e.pos1[1])
                continue; // a cap edge
            ++sideEdges;
            EXPECT_EQ(e.uv0[0], e.uv1[0]);
            EXPECT_EQ(std::fabs(e.twinUv0[0] - e.uv0[0]), 1.f);
            // Both normals point into their own island: +u on the u = 0 side, -u on the u = 1 side.
            EXPECT_FLOAT_EQ(e.uvNormal[0], e.uv0[0] == 0.f ? 1.f : -1.f);
            EXPECT_FLOAT_EQ(e.twinUvNormal[0], -e.uvNormal[0]);
        }
    EXPECT_EQ(sideEdges, 4);
}

TEST(SeamRecords, SphereSeamRunsPoleToPole)
{
    Mesh mesh;
    mesh.makeSphere(32, 32);
    mesh.computeSeamRecords();
    // One pair per stack along u = 0 / u = 1, including both caps.
    EXPECT_EQ(twinnedEdges(mesh), 64);
}

TEST(SeamRecords, SearchAgreesWithThePlainPairwiseSearch)
{
    struct Case {
        const char* name;
        std::function<void(Mesh&)> build;
    };
    const Case cases[] = {
        { "cube", [](Mesh& m) { m.makeCube(); } },
        { "sphere 12x7", [](Mesh& m) { m.makeSphere(12, 7); } },
        { "cylinder 9x3", [](Mesh& m) { m.makeCylinder(9, 3); } },
        // One 3D edge used by three triangles: the later match overwrites the partner's twin.
        { "non-manifold fan",
            [](Mesh& m) {
                m.setVertices(
                    { corner(0, 0, 0, 0, 0), corner(1, 0, 0, 1, 0), corner(0, 1, 0, 0, 1), corner(1, 0, 0, 0.2f, 0.5f),
                        corner(0, 0, 0, 0.7f, 0.5f), corner(0, -1, 0, 0.5f, 0.2f), corner(0, 0, 0, 0.3f, 0.9f),
                        corner(1, 0, 0, 0.9f, 0.9f), corner(0, 0, 1, 0.5f, 0.6f) },
                    1);
            } },
        // Corners that coincide only within the tolerance.
        { "near-coincident corners",
            [](Mesh& m) {
                m.setVertices({ corner(0, 0, 0, 0, 0), corner(1, 0, 0, 1, 0), corner(0, 1, 0, 0, 1),
                                  corner(1.00005f, 0, 0, 0.5f, 0.5f), corner(0, 0.00005f, 0, 0.8f, 0.5f),
                                  corner(0, -1, 0, 0.6f, 0.2f) },
                    1);
            } },
    };
    for (const Case& c : cases) {
        Mesh mesh;
        c.build(mesh);
        mesh.computeSeamRecords();
        expectSameRecords(mesh.seamRecords(), referenceRecords(mesh), c.name);
    }
}

TEST(SeamRecords, ZeroLengthUvEdgeGetsNoNormalAndNoTwin)
{
    // Triangle B shares the edge (0,0,0)-(1,0,0) with triangle A, but its two corners there have
    // the same UV (a degenerate triangle in UV). Its UV normal would be NaN; it must be (0, 0),
    // and neither side of that 3D edge may pair, or NaN would reach the seam map.
    Mesh mesh;
    mesh.setVertices({ corner(0, 0, 0, 0, 0), corner(1, 0, 0, 1, 0), corner(0, 1, 0, 0, 1), corner(1, 0, 0, 0.5f, 0.5f),
                         corner(0, 0, 0, 0.5f, 0.5f), corner(0, -1, 0, 0.7f, 0.2f) },
        1);
    mesh.computeSeamRecords();
    ASSERT_EQ(mesh.seamRecords().size(), 2u);
    const SeamEdge& degenerate = mesh.seamRecords()[1].edges[0];
    EXPECT_EQ(degenerate.uvNormal[0], 0.f);
    EXPECT_EQ(degenerate.uvNormal[1], 0.f);
    EXPECT_FALSE(degenerate.hasTwin());
    EXPECT_FALSE(mesh.seamRecords()[0].edges[0].hasTwin());
    for (const SeamRecord& r : mesh.seamRecords()) {
        const float* f = &r.edges[0].pos0[0];
        for (int i = 0; i < 66; ++i)
            ASSERT_TRUE(std::isfinite(f[i])) << "float " << i;
    }
}

TEST(SeamRecords, ComputedOnceAndKept)
{
    Mesh mesh;
    mesh.makeCube();
    mesh.computeSeamRecords();
    const SeamRecord* first = mesh.seamRecords().data();
    mesh.computeSeamRecords();
    EXPECT_EQ(mesh.seamRecords().data(), first);
}
