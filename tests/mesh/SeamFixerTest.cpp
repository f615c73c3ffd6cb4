// Seam map bands, gap fill and the seam blend of generated layers.
#include "SeamFixer.h"
#include "Image.h"
#include "Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

MeshVertex corner(float x, float y, float z, float u, float v)
{
    return MeshVertex { { x, y, z }, { 0, 0, 1 }, { u, v, 0 }, { 1, 0, 0 }, { 0, 1, 0 } };
}

// The built-in cylinder with its UVs squeezed into u = 0.1 .. 0.9, so that the texture beyond
// each side of the cut is free space, as around the islands of most real UV layouts.
std::unique_ptr<Mesh> insetCylinder()
{
    Mesh source;
    source.makeCylinder(32, 1);
    std::vector<MeshVertex> vertices = source.vertices();
    for (MeshVertex& v : vertices)
        v.texCoord[0] = 0.1f + 0.8f * v.texCoord[0];
    auto mesh = std::make_unique<Mesh>();
    mesh->setVertices(vertices, 1);
    mesh->computeSeamRecords();
    return mesh;
}

// A smooth field that does not repeat over the texture, so the two sides of a cut differ.
std::unique_ptr<Image> smoothTexture(uint32_t size, PixelFormat format)
{
    auto image = std::make_unique<Image>(size, size, format);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            Pixel p = image->pixelAt(int32_t(x), int32_t(y));
            const float fx = float(x) / float(size), fy = float(y) / float(size);
            for (int c = 0; c < p.channelCount(); ++c)
                p[c] = 0.5f + 0.4f * std::sin(3.7f * fx + 1.3f * float(c) + 0.8f * fy);
        }
    return image;
}

// Mean colour difference across the cut of the inset cylinder: the texels just inside u = 0.1
// against those just inside u = 0.9, over the rows of the side.
float cutJump(const Image& image)
{
    const float W = float(image.width - 1);
    const int left = int(W * 0.1f + 0.5f), right = int(W * 0.9f + 0.5f);
    float sum = 0.f;
    int n = 0;
    for (uint32_t y = image.height / 4; y < image.height * 3 / 4; ++y) {
        const Pixel a = image.pixelAt(left, int32_t(y)), b = image.pixelAt(right, int32_t(y));
        for (int c = 0; c < a.channelCount(); ++c)
            sum += std::fabs(a[c] - b[c]);
        ++n;
    }
    return sum / float(n);
}

bool allFinite(const Image& image)
{
    for (size_t i = 0; i < image.sampleCount(); ++i)
        if (!std::isfinite(image.data[i]))
            return false;
    return true;
}

} // namespace

TEST(SeamBand, PaintsNineTexelsAcrossEveryStepButTheLast)
{
    // Edge from uv (0.2, 0.5) to (0.8, 0.5) on an 11 x 11 map: texels x = 2 .. 7 on row 5
    // (x = 8, the far end, is not drawn). Its normal is (0, 1); the twin runs from (0.3, 0.1)
    // to (0.9, 0.1) with normal (0, -1).
    Image map(11, 11, PixelFormat::RGB);
    const float uv0[2] = { 0.2f, 0.5f }, uv1[2] = { 0.8f, 0.5f }, t0[2] = { 0.3f, 0.1f }, t1[2] = { 0.9f, 0.1f };
    const float n[2] = { 0.f, 1.f }, tn[2] = { 0.f, -1.f };
    SeamFixer::paintBand(uv0, uv1, t0, t1, n, tn, &map);
    struct Texel {
        int x, y;
        float u, v, weight;
    };
    const Texel expected[] = {
        // Row y = 5 - i for offset i; the twin position is advanced before its first use.
        { 2, 9, 0.4f, 0.1f + 4.f / 11.f, 0.5f },
        { 2, 5, 0.4f, 0.1f, 0.5f },
        { 7, 6, 0.9f, 0.1f + 1.f / 11.f, 0.5f },
        { 4, 4, 0.6f, 0.1f - 1.f / 11.f, 0.375f },
        { 4, 3, 0.6f, 0.1f - 2.f / 11.f, 0.25f },
        { 4, 2, 0.6f, 0.1f - 3.f / 11.f, 0.125f },
        { 4, 1, 0.6f, 0.1f - 4.f / 11.f, 0.f },
        // Untouched: the far end, before the start, beyond the band.
        { 8, 5, 0.f, 0.f, 0.f },
        { 1, 5, 0.f, 0.f, 0.f },
        { 4, 10, 0.f, 0.f, 0.f },
    };
    for (const Texel& t : expected) {
        const Pixel p = map.pixelAt(t.x, t.y);
        EXPECT_NEAR(p[0], t.u, 1e-6f) << t.x << "," << t.y;
        EXPECT_NEAR(p[1], t.v, 1e-6f) << t.x << "," << t.y;
        EXPECT_NEAR(p[2], t.weight, 1e-6f) << t.x << "," << t.y;
    }
}

TEST(SeamBand, WrapsAroundTheMapAndSkipsZeroLengthEdges)
{
    Image map(16, 16, PixelFormat::RGB);
    // A vertical edge on u = 0 whose fading side lies left of the map: it wraps to the right.
    const float uv0[2] = { 0.f, 0.2f }, uv1[2] = { 0.f, 0.8f }, t[2] = { 0.5f, 0.5f }, n[2] = { 1.f, 0.f };
    SeamFixer::paintBand(uv0, uv1, t, t, n, n, &map);
    EXPECT_FLOAT_EQ(map.pixelAt(4, 6)[2], 0.5f);
    EXPECT_FLOAT_EQ(map.pixelAt(15, 6)[2], 0.375f);
    EXPECT_FLOAT_EQ(map.pixelAt(13, 6)[2], 0.125f);

    // Both ends on one texel: nothing.
    Image empty(16, 16, PixelFormat::RGB);
    const float a[2] = { 0.5f, 0.5f }, b[2] = { 0.51f, 0.5f };
    SeamFixer::paintBand(a, b, t, t, n, n, &empty);
    for (size_t i = 0; i < empty.sampleCount(); ++i)
        ASSERT_EQ(empty.data[i], 0.f);
}

TEST(SeamMap, GapFillClosesHolesBetweenDiagonalBandTexels)
{
    // Two triangles cut along a diagonal: the band steps one texel per column, and the offsets
    // along the diagonal normal leave single-texel holes that the gap fill closes.
    Mesh mesh;
    mesh.setVertices({ corner(0, 0, 0, 0.1f, 0.1f), corner(1, 1, 0, 0.6f, 0.6f), corner(0, 1, 0, 0.1f, 0.6f),
                         corner(1, 1, 0, 0.9f, 0.4f), corner(0, 0, 0, 0.4f, 0.0f), corner(1, 0, 0, 0.9f, 0.0f) },
        2);
    mesh.computeSeamRecords();
    ASSERT_TRUE(mesh.seamRecords()[0].edges[0].hasTwin());

    Image banded(64, 64, PixelFormat::RGB), filled(4, 4, PixelFormat::RGB);
    for (const SeamRecord& r : mesh.seamRecords())
        for (const SeamEdge& e : r.edges)
            if (e.hasTwin())
                SeamFixer::paintBand(e.uv0, e.uv1, e.twinUv0, e.twinUv1, e.uvNormal, e.twinUvNormal, &banded);
    ASSERT_TRUE(SeamFixer::paintSeamMap(mesh, &filled, 64, 64));
    ASSERT_EQ(filled.width, 64u);
    int holes = 0;
    for (int y = 1; y < 63; ++y)
        for (int x = 1; x < 63; ++x) {
            const bool surrounded = banded.pixelAt(x - 1, y)[2] > 0 && banded.pixelAt(x + 1, y)[2] > 0
                && banded.pixelAt(x, y - 1)[2] > 0 && banded.pixelAt(x, y + 1)[2] > 0;
            for (int c = 0; c < 3; ++c) {
                const float expected = surrounded ? (banded.pixelAt(x - 1, y)[c] + banded.pixelAt(x + 1, y)[c]
                                                        + banded.pixelAt(x, y - 1)[c] + banded.pixelAt(x, y + 1)[c])
                        / 4.f
                                                  : banded.pixelAt(x, y)[c];
                ASSERT_NEAR(filled.pixelAt(x, y)[c], expected, 1e-6f) << x << "," << y;
            }
            holes += surrounded && banded.pixelAt(x, y)[2] == 0.f ? 1 : 0;
        }
    EXPECT_GT(holes, 0);
}

TEST(SeamMap, RefusesMeshesWithoutRecordsAndImpossibleSizes)
{
    Image map(8, 8, PixelFormat::RGB);
    Mesh mesh;
    mesh.makeCube();
    EXPECT_FALSE(SeamFixer::paintSeamMap(mesh, &map, 8, 8)); // no records yet
    mesh.computeSeamRecords();
    EXPECT_FALSE(SeamFixer::paintSeamMap(mesh, &map, 0, 8));
    EXPECT_FALSE(SeamFixer::paintSeamMap(mesh, &map, 1u << 30, 1u << 30));
    EXPECT_EQ(map.width, 8u);
    EXPECT_TRUE(SeamFixer::paintSeamMap(mesh, &map, 32, 16));
    EXPECT_EQ(map.width, 32u);
    EXPECT_EQ(map.height, 16u);
    EXPECT_EQ(map.format, PixelFormat::RGB);
}

TEST(SeamBlend, MixesEachTexelWithItsContinuation)
{
    // 4 x 4 map: texel (0, 0) takes half of the texel at UV (0.5, 0.5), which samples exactly at
    // (2, 2) because the blend reads at (W - 1) u + 0.5.
    Image map(4, 4, PixelFormat::RGB);
    map.pixelAt(0, 0)[0] = 0.5f;
    map.pixelAt(0, 0)[1] = 0.5f;
    map.pixelAt(0, 0)[2] = 0.5f;
    map.pixelAt(1, 0)[0] = 0.5f; // weight 0: untouched
    map.pixelAt(1, 0)[1] = 0.5f;

    Image grey(4, 4, PixelFormat::Grey), rgb(4, 4, PixelFormat::RGB), normal(4, 4, PixelFormat::Normal),
        other(8, 8, PixelFormat::Grey);
    grey.pixelAt(2, 2)[0] = 1.f;
    rgb.pixelAt(2, 2)[1] = 1.f;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            normal.pixelAt(x, y)[2] = 1.f;
    normal.pixelAt(2, 2)[2] = 0.f;
    normal.pixelAt(2, 2)[0] = 1.f;
    other.pixelAt(2, 2)[0] = 1.f;
    SeamFixer::blendLayers(map, { &grey, nullptr, &rgb, &normal, &other });

    EXPECT_FLOAT_EQ(grey.pixelAt(0, 0)[0], 0.5f);
    EXPECT_FLOAT_EQ(grey.pixelAt(1, 0)[0], 0.f);
    EXPECT_FLOAT_EQ(grey.pixelAt(2, 2)[0], 1.f);
    EXPECT_FLOAT_EQ(rgb.pixelAt(0, 0)[1], 0.5f);
    // Halfway between (0, 0, 1) and (1, 0, 0), re-normalised.
    EXPECT_NEAR(normal.pixelAt(0, 0)[0], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(normal.pixelAt(0, 0)[2], std::sqrt(0.5f), 1e-6f);
    // A layer of another size is left alone.
    EXPECT_FLOAT_EQ(other.pixelAt(0, 0)[0], 0.f);
}

TEST(SeamFix, MeshWithoutCutsChangesNoTexel)
{
    Mesh mesh;
    mesh.makePlane();
    mesh.computeSeamRecords();
    auto layer = smoothTexture(32, PixelFormat::RGB);
    std::unique_ptr<Image> before(layer->clone());
    Image map(512, 512, PixelFormat::RGB);
    ASSERT_TRUE(SeamFixer::fixSeams(mesh, &map, { layer.get() }));
    EXPECT_EQ(map.width, 32u);
    for (size_t i = 0; i < layer->sampleCount(); ++i)
        ASSERT_EQ(layer->data[i], before->data[i]);
}

TEST(SeamFix, RefusesWithoutRecordsOrLayers)
{
    Mesh mesh;
    mesh.makeCube();
    Image map(8, 8, PixelFormat::RGB);
    auto layer = smoothTexture(16, PixelFormat::Grey);
    EXPECT_FALSE(SeamFixer::fixSeams(mesh, &map, { layer.get() }));
    mesh.computeSeamRecords();
    EXPECT_FALSE(SeamFixer::fixSeams(mesh, &map, {}));
    Image empty;
    EXPECT_FALSE(SeamFixer::fixSeams(mesh, &map, { &empty }));
    EXPECT_EQ(map.width, 8u);
}

TEST(SeamFix, CutCylinderSidesMeetAfterTheFix)
{
    auto mesh = insetCylinder();
    for (PixelFormat format : { PixelFormat::Grey, PixelFormat::RGB }) {
        auto layer = smoothTexture(128, format);
        const float before = cutJump(*layer);
        Image map(4, 4, PixelFormat::RGB);
        ASSERT_TRUE(SeamFixer::fixSeams(*mesh, &map, { layer.get() }));
        const float after = cutJump(*layer);
        EXPECT_GT(before, 0.1f);
        EXPECT_LT(after, before * 0.2f) << "before " << before << " after " << after;
        EXPECT_TRUE(allFinite(*layer));
    }
}

TEST(SeamFix, ZeroLengthUvEdgesWriteNoNaN)
{
    // A degenerate UV triangle sharing an edge with a good one, plus a real cut elsewhere so
    // that the fix paints something.
    Mesh mesh;
    mesh.setVertices({ corner(0, 0, 0, 0.1f, 0.1f), corner(1, 0, 0, 0.4f, 0.1f), corner(0, 1, 0, 0.1f, 0.4f),
                         corner(1, 0, 0, 0.5f, 0.5f), corner(0, 0, 0, 0.5f, 0.5f), corner(0, -1, 0, 0.7f, 0.2f),
                         corner(0, 1, 0, 0.6f, 0.9f), corner(1, 0, 0, 0.9f, 0.6f), corner(1, 1, 0, 0.9f, 0.9f) },
        1);
    mesh.computeSeamRecords();
    auto layer = smoothTexture(64, PixelFormat::RGB);
    Image map(4, 4, PixelFormat::RGB);
    ASSERT_TRUE(SeamFixer::fixSeams(mesh, &map, { layer.get() }));
    EXPECT_TRUE(allFinite(map));
    EXPECT_TRUE(allFinite(*layer));
    float painted = 0.f;
    for (size_t i = 2; i < map.sampleCount(); i += 3)
        painted += map.data[i];
    EXPECT_GT(painted, 0.f);
}
