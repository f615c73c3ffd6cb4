// The built-in primitives of Mesh: plane, cube, sphere, cylinder and the full-screen triangle.
//
// Their vertex order, UVs and tangent frames are fixed because the UV layout drawn in the 2D
// editor, the island numbers and the seam records all depend on them.
#include "Mesh.h"

#include "MessageHandler.h"

#include <cmath>

namespace {

struct V3 {
    float x, y, z;
};

V3 operator-(V3 a, V3 b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z };
}
// The order of the operands fixes the sign: (1, 0, 0) x (0, 1, 0) is (0, 0, 1), and swapping them
// negates it. The builders take the binormal as tangent x normal.
V3 cross(V3 a, V3 b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
V3 normalized(V3 a)
{
    const float len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    // Written as a negated test so that a NaN length also ends here and yields the zero vector
    // instead of a division.
    if (!(len > 0.f))
        return { 0.f, 0.f, 0.f };
    return { a.x / len, a.y / len, a.z / len };
}

constexpr float kPi = 3.1415927f;
// Rounded to float, so its sine is not exactly 0. That is why the angle lambdas below return 0 for
// the closing edge instead of a full turn.
constexpr float kTwoPi = 6.2831855f;

// The arguments follow the member order of MeshVertex. The island number travels as the third
// texture coordinate, beside u and v.
MeshVertex makeVertex(V3 p, V3 n, float u, float v, float island, V3 t, V3 b)
{
    return MeshVertex { { p.x, p.y, p.z }, { n.x, n.y, n.z }, { u, v, island }, { t.x, t.y, t.z }, { b.x, b.y, b.z } };
}

// Point of the unit sphere at slice angle theta and stack coordinate t (0 south pole, 1 north).
V3 spherePoint(float theta, float t)
{
    // phi runs from -pi at the south pole to 0 at the north, so its sine is negative in between
    // and angle 0 points along -x: theta = 0, t = 0.5 gives about (-1, 0, 0).
    const float phi = t * kPi - kPi;
    return { std::cos(theta) * std::sin(phi), std::cos(phi), std::sin(theta) * std::sin(phi) };
}

} // namespace

void Mesh::makePlane()
{
    clearGeometry();
    const V3 n { 0.f, 1.f, 0.f }, t { 1.f, 0.f, 0.f }, b { 0.f, 0.f, 1.f };
    const V3 corners[6] = { { -1.f, 0.f, -1.f }, { 1.f, 0.f, -1.f }, { -1.f, 0.f, 1.f }, { 1.f, 0.f, -1.f },
        { 1.f, 0.f, 1.f }, { -1.f, 0.f, 1.f } };
    // x and z map straight to u and v: corner (1, 0, -1) gets (1, 0). Both triangles wind
    // clockwise seen from +y, the front side in the preview.
    for (const V3& p : corners)
        vertexData.push_back(makeVertex(p, n, (p.x + 1.f) / 2.f, (p.z + 1.f) / 2.f, 0.f, t, b));
    finishGeometry();
}

void Mesh::makeCube()
{
    clearGeometry();
    struct Face {
        V3 n, t, b;
    };
    // Each face is its own UV island covering the whole texture.
    const Face faces[6] = {
        { { 0.f, 1.f, 0.f }, { 1.f, 0.f, 0.f }, { 0.f, 0.f, 1.f } },
        { { 0.f, -1.f, 0.f }, { 1.f, 0.f, 0.f }, { 0.f, 0.f, -1.f } },
        { { 1.f, 0.f, 0.f }, { 0.f, 0.f, 1.f }, { 0.f, 1.f, 0.f } },
        { { -1.f, 0.f, 0.f }, { 0.f, 0.f, -1.f }, { 0.f, 1.f, 0.f } },
        { { 0.f, 0.f, 1.f }, { -1.f, 0.f, 0.f }, { 0.f, 1.f, 0.f } },
        { { 0.f, 0.f, -1.f }, { 1.f, 0.f, 0.f }, { 0.f, 1.f, 0.f } },
    };
    // Corner signs along T and B, with their UVs, in triangle order.
    const float corners[6][2]
        = { { -1.f, -1.f }, { 1.f, -1.f }, { -1.f, 1.f }, { 1.f, -1.f }, { 1.f, 1.f }, { -1.f, 1.f } };
    for (int f = 0; f < 6; ++f) {
        const Face& face = faces[f];
        for (const auto& c : corners) {
            // A corner is the face normal plus or minus the two tangent axes. On face 2 the signs
            // (1, -1) give (1, 0, 0) + (0, 0, 1) - (0, 1, 0) = (1, -1, 1) with UV (1, 0).
            const V3 p { face.n.x + c[0] * face.t.x + c[1] * face.b.x, face.n.y + c[0] * face.t.y + c[1] * face.b.y,
                face.n.z + c[0] * face.t.z + c[1] * face.b.z };
            vertexData.push_back(
                makeVertex(p, face.n, (c[0] + 1.f) / 2.f, (c[1] + 1.f) / 2.f, float(f), face.t, face.b));
        }
    }
    // Must agree with the numbers 0 to 5 stored in the vertices above; the other primitives keep
    // the count of 1 that the empty mesh starts with.
    islandCount = 6;
    finishGeometry();
}

void Mesh::makeSphere(int slices, int stacks)
{
    clearGeometry();
    // Tested after clearGeometry, so a refused size leaves an empty mesh and not the previous
    // shape.
    if (slices < 3 || stacks < 2 || slices > 4096 || stacks > 4096) {
        MessageHandler::post(QString("Unable to build a sphere of %1 slices and %2 stacks.").arg(slices).arg(stacks),
            MessageLevel::Warning);
        finishGeometry();
        return;
    }
    const int S = slices, K = stacks;
    // Each cap has S triangles and each of the K - 2 middle bands has 2 * S, in total (2 * K - 2)
    // * S. With 4 slices and 3 stacks that is 16 triangles, 48 vertices.
    vertexData.reserve(size_t(2 * K - 2) * S * 3);
    // The last slice closes the seam at angle 0 exactly while its u is 1.
    auto theta = [S](int j) { return j == S ? 0.f : float(j) / float(S) * kTwoPi; };
    // Gives the pole its own vertex in every slice, with u halfway between the slice's edges: for
    // 4 slices the first pole vertex has u = 0.125, between 0 and 0.25.
    auto thetaHalf = [S](int j) { return (float(j) + 0.5f) / float(S) * kTwoPi; };

    // South cap: pole in the middle of each slice.
    const float t1 = 1.f / float(K);
    for (int j = 0; j < S; ++j) {
        const V3 a = spherePoint(theta(j), t1), pole = spherePoint(thetaHalf(j), 0.f),
                 c = spherePoint(theta(j + 1), t1);
        const V3 tangent = normalized(c - a);
        // On the unit sphere a position is also its normal, hence the repeated argument. The order
        // rim, pole, next rim is clockwise seen from outside; the north cap needs rim, next rim,
        // pole for the same result.
        vertexData.push_back(makeVertex(a, a, float(j) / S, t1, 0.f, tangent, normalized(cross(tangent, a))));
        vertexData.push_back(
            makeVertex(pole, pole, (j + 0.5f) / S, 0.f, 0.f, tangent, normalized(cross(tangent, pole))));
        vertexData.push_back(makeVertex(c, c, float(j + 1) / S, t1, 0.f, tangent, normalized(cross(tangent, c))));
    }

    // Middle bands.
    for (int l = 1; l <= K - 2; ++l) {
        const float t = float(l) / float(K), t2 = float(l + 1) / float(K);
        for (int j = 0; j < S; ++j) {
            const V3 p00 = spherePoint(theta(j), t), p10 = spherePoint(theta(j + 1), t);
            const V3 p01 = spherePoint(theta(j), t2), p11 = spherePoint(theta(j + 1), t2);
            const V3 tangent = normalized(p10 - p00);
            // The binormals follow the left and right edges of the quad upwards. The next slice
            // computes the same direction for the shared edge, so binormals do not jump there,
            // while the tangent is constant within a quad.
            const V3 b0 = normalized(p01 - p00), b1 = normalized(p11 - p10);
            const float u0 = float(j) / S, u1 = float(j + 1) / S;
            // The quad is split along the diagonal p10 to p01, and both halves are clockwise seen
            // from outside.
            vertexData.push_back(makeVertex(p00, p00, u0, t, 0.f, tangent, b0));
            vertexData.push_back(makeVertex(p10, p10, u1, t, 0.f, tangent, b1));
            vertexData.push_back(makeVertex(p01, p01, u0, t2, 0.f, tangent, b0));
            vertexData.push_back(makeVertex(p10, p10, u1, t, 0.f, tangent, b1));
            vertexData.push_back(makeVertex(p11, p11, u1, t2, 0.f, tangent, b1));
            vertexData.push_back(makeVertex(p01, p01, u0, t2, 0.f, tangent, b0));
        }
    }

    // North cap.
    const float tN = float(K - 1) / float(K);
    for (int j = 0; j < S; ++j) {
        // t = 1 puts the pole at (0, 1, 0), whatever the angle.
        const V3 a = spherePoint(theta(j), tN), c = spherePoint(theta(j + 1), tN),
                 pole = spherePoint(thetaHalf(j), 1.f);
        const V3 tangent = normalized(pole - a);
        vertexData.push_back(makeVertex(a, a, float(j) / S, tN, 0.f, tangent, normalized(cross(tangent, a))));
        vertexData.push_back(makeVertex(c, c, float(j + 1) / S, tN, 0.f, tangent, normalized(cross(tangent, c))));
        vertexData.push_back(
            makeVertex(pole, pole, (j + 0.5f) / S, 1.f, 0.f, tangent, normalized(cross(tangent, pole))));
    }
    finishGeometry();
}

void Mesh::makeCylinder(int segments, int rings)
{
    clearGeometry();
    if (segments < 3 || rings < 0 || segments > 4096 || rings > 4096) {
        MessageHandler::post(
            QString("Unable to build a cylinder of %1 segments and %2 rings.").arg(segments).arg(rings),
            MessageLevel::Warning);
        finishGeometry();
        return;
    }
    const int S = segments, R = rings;
    // Two caps of S triangles and R + 1 bands of 2 * S: 8 segments and 1 ring give (2 + 4) * 8 =
    // 48 triangles.
    vertexData.reserve(size_t(2 * R + 4) * S * 3);
    // The far edge of the last segment is angle 0 exactly, except in the bottom cap (2 pi).
    auto angle = [S](int j, bool bottomCap) {
        if (j == S && !bottomCap)
            return 0.f;
        // For the bottom cap j = S yields the full turn, whose rim point misses that of angle 0
        // only by float rounding, far below the position tolerance of computeSeamRecords.
        return float(j) / float(S) * kTwoPi;
    };
    auto rim = [](float a, float y) { return V3 { std::cos(a), y, std::sin(a) }; };

    // Bottom cap.
    const V3 down { 0.f, -1.f, 0.f };
    for (int j = 0; j < S; ++j) {
        const V3 a = rim(angle(j, true), -1.f), c = rim(angle(j + 1, true), -1.f);
        const V3 tangent = normalized(V3 { c.x - a.x, 0.f, c.z - a.z });
        const V3 binormal = normalized(cross(tangent, down));
        // All three corners have v = 0, so the cap has no area in the UV layout, and its rim
        // corners carry the same UVs as the lower edge of the side.
        vertexData.push_back(makeVertex(a, down, float(j) / S, 0.f, 0.f, tangent, binormal));
        vertexData.push_back(makeVertex(V3 { 0.f, -1.f, 0.f }, down, (j + 0.5f) / S, 0.f, 0.f, tangent, binormal));
        vertexData.push_back(makeVertex(c, down, float(j + 1) / S, 0.f, 0.f, tangent, binormal));
    }

    // Side, R + 1 rings.
    const V3 up { 0.f, 1.f, 0.f };
    for (int r = 0; r <= R; ++r) {
        // rings counts the divisions between the caps, so 0 still gives one band over the full
        // height. With 1 ring the bands span y from -1 to 0 and from 0 to 1, with v from 0 to 0.5
        // and from 0.5 to 1.
        const float v0 = float(r) / float(R + 1), v1 = float(r + 1) / float(R + 1);
        const float y0 = v0 * 2.f - 1.f, y1 = v1 * 2.f - 1.f;
        for (int j = 0; j < S; ++j) {
            const float a0 = angle(j, false), a1 = angle(j + 1, false);
            const V3 p00 = rim(a0, y0), p10 = rim(a1, y0), p01 = rim(a0, y1), p11 = rim(a1, y1);
            // Side normals are horizontal and belong to the corner, so neighbouring segments share
            // them and shade smoothly. The caps repeat the rim positions with vertical normals,
            // which keeps the edge sharp.
            const V3 n0 { std::cos(a0), 0.f, std::sin(a0) }, n1 { std::cos(a1), 0.f, std::sin(a1) };
            const V3 tangent = normalized(V3 { p10.x - p00.x, 0.f, p10.z - p00.z });
            const float u0 = float(j) / S, u1 = float(j + 1) / S;
            vertexData.push_back(makeVertex(p00, n0, u0, v0, 0.f, tangent, up));
            vertexData.push_back(makeVertex(p10, n1, u1, v0, 0.f, tangent, up));
            vertexData.push_back(makeVertex(p01, n0, u0, v1, 0.f, tangent, up));
            vertexData.push_back(makeVertex(p10, n1, u1, v0, 0.f, tangent, up));
            vertexData.push_back(makeVertex(p11, n1, u1, v1, 0.f, tangent, up));
            vertexData.push_back(makeVertex(p01, n0, u0, v1, 0.f, tangent, up));
        }
    }

    // Top cap; its tangent points towards the centre.
    for (int j = 0; j < S; ++j) {
        const V3 a = rim(angle(j, false), 1.f), c = rim(angle(j + 1, false), 1.f);
        const V3 tangent = normalized(V3 { -a.x, 0.f, -a.z });
        const V3 binormal = normalized(cross(tangent, up));
        // The centre comes last here but second in the bottom cap, because the two caps are seen
        // from opposite sides and both must be clockwise.
        vertexData.push_back(makeVertex(a, up, float(j) / S, 1.f, 0.f, tangent, binormal));
        vertexData.push_back(makeVertex(c, up, float(j + 1) / S, 1.f, 0.f, tangent, binormal));
        vertexData.push_back(makeVertex(V3 { 0.f, 1.f, 0.f }, up, (j + 0.5f) / S, 1.f, 0.f, tangent, binormal));
    }
    finishGeometry();
}

void Mesh::makeScreenTriangle()
{
    clearGeometry();
    const V3 n { 0.f, 0.f, 1.f }, t { 1.f, 0.f, 0.f }, b { 0.f, 1.f, 0.f };
    // The long edge lies on x + y = 19, so the square from -1 to 1 is well inside. The UVs span
    // the whole triangle, not that square: at x = 1, u is only 2 / 21, about 0.095.
    vertexData.push_back(makeVertex(V3 { -1.f, -1.f, -1.f }, n, 0.f, 0.f, 0.f, t, b));
    vertexData.push_back(makeVertex(V3 { 20.f, -1.f, -1.f }, n, 1.f, 0.f, 0.f, t, b));
    vertexData.push_back(makeVertex(V3 { -1.f, 20.f, -1.f }, n, 0.f, 1.f, 0.f, t, b));
    finishGeometry();
}
