// Straightening and making tangent frames for imported meshes.
#include "TangentFrame.h"

#include <algorithm>
#include <cmath>

namespace {

struct Vec {
    float x = 0.f, y = 0.f, z = 0.f;
};

Vec load(const float* v)
{
    return { v[0], v[1], v[2] };
}
void store(const Vec& v, float* out)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}
Vec operator-(const Vec& a, const Vec& b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z };
}
Vec operator+(const Vec& a, const Vec& b)
{
    return { a.x + b.x, a.y + b.y, a.z + b.z };
}
Vec operator*(const Vec& a, float s)
{
    return { a.x * s, a.y * s, a.z * s };
}
float dot(const Vec& a, const Vec& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec cross(const Vec& a, const Vec& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
float length(const Vec& a)
{
    return std::sqrt(dot(a, a));
}
bool finite(const Vec& a)
{
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

// A direction given as a part perpendicular to the normal gives a trustworthy tangent only when
// that part is not mostly rounding noise: the vector may lean up to about 89.4 degrees.
constexpr float kMinPerpendicularShare = 0.01f;

// A unit vector perpendicular to the unit vector n for vertices that give no direction at all:
// the horizontal n x up, which on a sphere runs along the parallels as the built-in sphere's
// tangents do, so neighbouring vertices get neighbouring frames. No field of tangents can be
// smooth all over a closed surface; this one turns quickly only near straight up and down,
// where it switches to the x axis.
Vec anyPerpendicular(const Vec& n)
{
    Vec t = cross(n, Vec { 0.f, 1.f, 0.f });
    if (length(t) < 0.1f)
        t = cross(n, Vec { 1.f, 0.f, 0.f });
    return t * (1.f / length(t));
}

} // namespace

TangentFrame::Outcome TangentFrame::orthonormalise(const float normal[3], float tangent[3], float binormal[3])
{
    Vec n = load(normal);
    const float ln = length(n);
    if (!(ln > 0.f) || !std::isfinite(ln))
        return Outcome::NoNormal;
    n = n * (1.f / ln);

    Vec t = load(tangent), b = load(binormal);
    if (!finite(t))
        t = Vec {};
    if (!finite(b))
        b = Vec {};
    const float lt0 = length(t), lb0 = length(b);

    // Gram-Schmidt: the parts of the given directions that lie in the tangent plane.
    const Vec tp = t - n * dot(n, t), bp = b - n * dot(n, b);
    const float lt = length(tp), lb = length(bp);
    const bool tUsable = lt > 1e-12f && lt >= kMinPerpendicularShare * lt0;
    const bool bUsable = lb > 1e-12f && lb >= kMinPerpendicularShare * lb0;
    const float h = tUsable && bUsable && dot(cross(n, tp), bp) < 0.f ? -1.f : 1.f;

    Vec T;
    if (tUsable)
        T = tp * (1.f / lt);
    else if (bUsable)
        T = cross(bp * (1.f / lb), n) * h; // inverts B = h (N x T)
    else
        T = anyPerpendicular(n);
    const Vec B = cross(n, T) * h;

    Outcome outcome = Outcome::Fixed;
    if (!tUsable && !bUsable) {
        outcome = Outcome::Made;
    } else if (tUsable && bUsable) {
        const Vec tu = t * (1.f / lt0), bu = b * (1.f / lb0);
        if (std::fabs(lt0 - 1.f) <= kTolerance && std::fabs(lb0 - 1.f) <= kTolerance
            && std::fabs(dot(tu, n)) <= kTolerance && std::fabs(dot(bu, n)) <= kTolerance
            && std::fabs(dot(tu, bu)) <= kTolerance)
            outcome = Outcome::Kept;
    }
    store(T, tangent);
    store(B, binormal);
    return outcome;
}

void TangentFrame::fromTexCoords(const std::vector<float>& positions, const std::vector<float>& uvs,
    const std::vector<uint32_t>& triangles, std::vector<float>& tangents, std::vector<float>& binormals)
{
    const size_t vertexCount = std::min(positions.size() / 3, uvs.size() / 2);
    tangents.assign(vertexCount * 3, 0.f);
    binormals.assign(vertexCount * 3, 0.f);
    for (size_t f = 0; f + 2 < triangles.size(); f += 3) {
        const uint32_t i0 = triangles[f], i1 = triangles[f + 1], i2 = triangles[f + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue;
        const Vec p0 = load(&positions[size_t(i0) * 3]);
        const Vec e1 = load(&positions[size_t(i1) * 3]) - p0, e2 = load(&positions[size_t(i2) * 3]) - p0;
        const float du1 = uvs[size_t(i1) * 2] - uvs[size_t(i0) * 2],
                    dv1 = uvs[size_t(i1) * 2 + 1] - uvs[size_t(i0) * 2 + 1];
        const float du2 = uvs[size_t(i2) * 2] - uvs[size_t(i0) * 2],
                    dv2 = uvs[size_t(i2) * 2 + 1] - uvs[size_t(i0) * 2 + 1];
        const float det = du1 * dv2 - du2 * dv1;
        if (!(std::fabs(det) > 1e-20f) || !std::isfinite(det))
            continue; // no UV area: the triangle says nothing about directions
        // The position gradients along u and v; dividing by the signed determinant keeps
        // mirrored layouts mirrored.
        const Vec du = (e1 * dv2 - e2 * dv1) * (1.f / det);
        const Vec dv = (e2 * du1 - e1 * du2) * (1.f / det);
        const float lu = length(du), lv = length(dv);
        if (!(lu > 0.f) || !(lv > 0.f) || !std::isfinite(lu) || !std::isfinite(lv))
            continue;
        // Unit directions, so that a triangle with a tiny UV area does not outweigh the rest.
        const Vec tu = du * (1.f / lu), bv = dv * (1.f / lv);
        for (uint32_t i : { i0, i1, i2 }) {
            store(load(&tangents[size_t(i) * 3]) + tu, &tangents[size_t(i) * 3]);
            store(load(&binormals[size_t(i) * 3]) + bv, &binormals[size_t(i) * 3]);
        }
    }
}
