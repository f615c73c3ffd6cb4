// UV adjacency of a Mesh: which edges lie on a UV cut and where their twin lies in UV.
#include "Mesh.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr float kPositionTolerance = 1e-4f; // 3D distance under which two corners coincide
constexpr float kUvTolerance = 0.001f; // UV distance over which two corners are cut apart

float distance3(const float* a, const float* b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float distanceUv(const float* a, const float* b)
{
    const float du = a[0] - b[0], dv = a[1] - b[1];
    return std::sqrt(du * du + dv * dv);
}

void copy3(float* to, const float* from)
{
    std::copy(from, from + 3, to);
}

// The edge direction in UV turned by +90 degrees, unit length. An edge of zero UV length (two
// corners of a degenerate triangle sharing their UV) has no direction: it gets (0, 0) instead
// of NaN, and never takes part in the twin search, so no NaN can reach the seam map.
void setUvNormal(SeamEdge& e)
{
    const double du = double(e.uv1[0]) - e.uv0[0];
    const double dv = double(e.uv1[1]) - e.uv0[1];
    const double len = std::sqrt(du * du + dv * dv);
    if (!(len > 0.0) || !std::isfinite(len)) {
        e.uvNormal[0] = 0.f;
        e.uvNormal[1] = 0.f;
        return;
    }
    e.uvNormal[0] = float(-dv / len);
    e.uvNormal[1] = float(du / len);
}

bool hasUvDirection(const SeamEdge& e)
{
    return e.uvNormal[0] != 0.f || e.uvNormal[1] != 0.f;
}

// Tries to pair edge c with edge l; true when they became twins.
bool matchEdges(SeamEdge& c, SeamEdge& l)
{
    if (!hasUvDirection(l))
        return false;
    if (distance3(c.pos0, l.pos0) < kPositionTolerance && distance3(c.pos1, l.pos1) < kPositionTolerance
        && distanceUv(c.uv0, l.uv0) > kUvTolerance && distanceUv(c.uv1, l.uv1) > kUvTolerance) {
        copy3(c.twinUv0, l.uv0);
        copy3(c.twinUv1, l.uv1);
        copy3(l.twinUv0, c.uv0);
        copy3(l.twinUv1, c.uv1);
    } else if (distance3(c.pos0, l.pos1) < kPositionTolerance && distance3(c.pos1, l.pos0) < kPositionTolerance
        && distanceUv(c.uv0, l.uv1) > kUvTolerance && distanceUv(c.uv1, l.uv0) > kUvTolerance) {
        copy3(c.twinUv0, l.uv1);
        copy3(c.twinUv1, l.uv0);
        copy3(l.twinUv0, c.uv1);
        copy3(l.twinUv1, c.uv0);
    } else {
        return false;
    }
    c.twinUvNormal[0] = l.uvNormal[0];
    c.twinUvNormal[1] = l.uvNormal[1];
    l.twinUvNormal[0] = c.uvNormal[0];
    l.twinUvNormal[1] = c.uvNormal[1];
    return true;
}

// Grid cell of a position; cells are twice the tolerance wide, so every corner within the
// tolerance of a point lies in the point's cell or one of its 26 neighbours.
using Cell = std::array<int64_t, 3>;
constexpr double kCellSize = 2.0 * kPositionTolerance;

bool cellOf(const float* p, Cell& cell)
{
    for (int a = 0; a < 3; ++a) {
        const double c = std::floor(double(p[a]) / kCellSize);
        if (!std::isfinite(c) || std::fabs(c) > 1e15)
            return false; // such a corner can never be within the tolerance of another one
        cell[size_t(a)] = int64_t(c);
    }
    return true;
}

} // namespace

void Mesh::computeSeamRecords()
{
    if (triangles == 0 || !seams.empty())
        return;
    std::vector<SeamRecord> records(static_cast<size_t>(triangles));
    for (size_t t = 0; t < records.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            SeamEdge& e = records[t].edges[k];
            e = SeamEdge {};
            const MeshVertex& a = vertexData[t * 3 + size_t(k)];
            const MeshVertex& b = vertexData[t * 3 + size_t((k + 1) % 3)];
            copy3(e.pos0, a.vertex);
            copy3(e.pos1, b.vertex);
            copy3(e.uv0, a.texCoord);
            copy3(e.uv1, b.texCoord);
            setUvNormal(e);
        }
    }

    // The twin search pairs every triangle with every later one, in order. Only triangles that
    // share a corner position can hold a matching edge, so a sorted grid of corner positions
    // gives the candidates; visiting them in increasing order and applying the same tests keeps
    // the result that of the plain quadratic search.
    std::vector<std::pair<Cell, uint32_t>> corners;
    corners.reserve(vertexData.size());
    for (size_t v = 0; v < vertexData.size(); ++v) {
        Cell cell;
        if (cellOf(vertexData[v].vertex, cell))
            corners.emplace_back(cell, uint32_t(v / 3));
    }
    std::sort(corners.begin(), corners.end());

    std::vector<uint32_t> candidates;
    for (uint32_t i = 0; i < uint32_t(triangles); ++i) {
        candidates.clear();
        for (int k = 0; k < 3; ++k) {
            Cell centre;
            if (!cellOf(vertexData[size_t(i) * 3 + size_t(k)].vertex, centre))
                continue;
            for (int64_t dx = -1; dx <= 1; ++dx)
                for (int64_t dy = -1; dy <= 1; ++dy)
                    for (int64_t dz = -1; dz <= 1; ++dz) {
                        const Cell c { centre[0] + dx, centre[1] + dy, centre[2] + dz };
                        auto range = std::equal_range(corners.begin(), corners.end(), std::make_pair(c, uint32_t(0)),
                            [](const std::pair<Cell, uint32_t>& x, const std::pair<Cell, uint32_t>& y) {
                                return x.first < y.first;
                            });
                        for (auto it = range.first; it != range.second; ++it)
                            if (it->second > i)
                                candidates.push_back(it->second);
                    }
        }
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

        SeamRecord& ri = records[i];
        for (uint32_t j : candidates) {
            SeamRecord& rj = records[j];
            for (SeamEdge& c : ri.edges) {
                if (c.hasTwin() || !hasUvDirection(c))
                    continue;
                for (SeamEdge& l : rj.edges)
                    if (matchEdges(c, l))
                        break;
            }
        }
    }
    seams = std::move(records);
}
