// Mesh collection, UV island layout (skyline packing at one common scale) and OBJ output.
#include "MeshBuilder.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <numeric>

namespace AssetGen {

// Opens a new UV island, which owns the vertices added until the next call, so they lie
// contiguously from firstVertex. Clearing lookup stops vertex() from sharing a vertex between two
// islands, which packIslands() may mirror and move independently.
void MeshBuilder::beginIsland()
{
    Island island;
    island.firstVertex = int(vertices.size());
    islands.push_back(island);
    lookup.clear();
}

// Returns the index of an equal vertex in the current island, or appends a new one. UV and normal
// are part of the key, so hard edges and texture seams keep separate vertices at one position.
int MeshBuilder::vertex(const Vec3& position, const Vec3& normal, const Vec2& uv)
{
    if (islands.empty())
        beginIsland();
    const Vec3 n = normalize(normal);
    // Rounding to a millionth lets values with small numeric noise match: 0.1234561 and 0.1234564
    // both become 123456.
    auto q = [](double v) { return static_cast<long long>(std::llround(v * 1e6)); };
    const auto key
        = std::make_tuple(q(position.x), q(position.y), q(position.z), q(n.x), q(n.y), q(n.z), q(uv.x), q(uv.y));
    const auto found = lookup.find(key);
    if (found != lookup.end())
        return found->second;
    const int index = int(vertices.size());
    vertices.push_back({ position, n, uv, int(islands.size()) - 1 });
    ++islands.back().vertexCount;
    lookup.emplace(key, index);
    return index;
}

// UVs are projections measured from the world origin, so coplanar pieces given the same axes line
// up. Unit axes keep the UVs in model units.
int MeshBuilder::planarVertex(const Vec3& position, const Vec3& normal, const Vec3& axisU, const Vec3& axisV)
{
    return vertex(position, normal, Vec2(dot(position, axisU), dot(position, axisV)));
}

void MeshBuilder::triangle(int a, int b, int c)
{
    const Vec3& pa = vertices[size_t(a)].position;
    const Vec3& pb = vertices[size_t(b)].position;
    const Vec3& pc = vertices[size_t(c)].position;
    const Vec3 face = cross(pb - pa, pc - pa);
    // Degenerate triangles would be dropped or turned into lines by the importer.
    if (length(face) < 1e-10)
        return;
    const Vec3 n = vertices[size_t(a)].normal + vertices[size_t(b)].normal + vertices[size_t(c)].normal;
    // Winding follows the summed vertex normals, so callers may pass the corners in either order;
    // the normals must already point outwards.
    if (dot(face, n) < 0)
        std::swap(b, c);
    triangles.emplace_back(a, b, c);
}

// Corners must run around the perimeter, since the split is along the a-c diagonal. Each half is
// oriented or dropped on its own by triangle().
void MeshBuilder::quad(int a, int b, int c, int d)
{
    triangle(a, b, c);
    triangle(a, c, d);
}

// Builds a smooth strip from a grid of points as its own island. Every row needs at least as many
// points as rows[0]; a grid smaller than 2 x 2 adds nothing.
void MeshBuilder::ribbon(const std::vector<std::vector<Vec3>>& rows, const Vec3& outward)
{
    const size_t n = rows.size(), m = rows.empty() ? 0 : rows[0].size();
    if (n < 2 || m < 2)
        return;
    // Smooth normals from the faces around each grid point.
    std::vector<std::vector<Vec3>> normals(n, std::vector<Vec3>(m));
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = 0; j + 1 < m; ++j) {
            // Adds the cross products at two opposite corners of the cell, so a cell with one
            // collapsed edge still gets a direction from the other corner.
            const Vec3 f = cross(rows[i + 1][j] - rows[i][j], rows[i][j + 1] - rows[i][j])
                + cross(rows[i + 1][j + 1] - rows[i][j + 1], rows[i + 1][j + 1] - rows[i + 1][j]);
            // Normalizing first gives each cell equal weight in the smoothing, whatever its area.
            const Vec3 fn = normalize(f);
            normals[i][j] += fn;
            normals[i + 1][j] += fn;
            normals[i][j + 1] += fn;
            normals[i + 1][j + 1] += fn;
        }
    Vec3 total;
    for (const auto& column : normals)
        for (const Vec3& v : column)
            total += v;
    // The side is chosen once for the whole strip; deciding per point could turn neighbouring
    // normals against each other on a curved surface.
    const bool flip = dot(total, outward) < 0;
    // Arc lengths along each row and across each column.
    std::vector<std::vector<Vec2>> uv(n, std::vector<Vec2>(m));
    // Steps of length 3 and then 2 give x = 0, 3, 5, so unevenly spaced rows do not stretch the
    // texture.
    for (size_t j = 0; j < m; ++j)
        for (size_t i = 1; i < n; ++i)
            uv[i][j].x = uv[i - 1][j].x + length(rows[i][j] - rows[i - 1][j]);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 1; j < m; ++j)
            uv[i][j].y = uv[i][j - 1].y + length(rows[i][j] - rows[i][j - 1]);

    beginIsland();
    std::vector<std::vector<int>> index(n, std::vector<int>(m));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j)
            index[i][j] = vertex(rows[i][j], flip ? -normals[i][j] : normals[i][j], uv[i][j]);
    // The corner order need not depend on flip, because triangle() fits the winding to the normals
    // stored above.
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = 0; j + 1 < m; ++j)
            quad(index[i][j], index[i + 1][j], index[i + 1][j + 1], index[i][j + 1]);
}

void MeshBuilder::flatPolygon(const std::vector<Vec3>& corners, const Vec3& outward)
{
    // Newell's method: robust normal of a planar polygon.
    Vec3 n;
    // The sum also copes with collinear corners, where a cross product of just two edges could
    // vanish.
    for (size_t i = 0; i < corners.size(); ++i) {
        const Vec3& a = corners[i];
        const Vec3& b = corners[(i + 1) % corners.size()];
        n += Vec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    n = normalize(n);
    if (dot(n, outward) < 0)
        n = -n;
    // U along the polygon's horizontal direction where there is one, so stone courses stay level.
    Vec3 u = cross(Vec3(0, 1, 0), n);
    // A horizontal face has no level direction of its own, so the X axis is projected into its
    // plane. For n = (0, 1, 0) this gives u = (1, 0, 0) and v = (0, 0, -1).
    if (length(u) < 1e-6)
        u = Vec3(1, 0, 0) - n * n.x;
    u = normalize(u);
    const Vec3 v = cross(n, u);
    flatPolygon(corners, n, u, v);
}

// Adds to the current island rather than opening one, so adjoining polygons can share an island;
// call beginIsland() first to keep them apart.
void MeshBuilder::flatPolygon(
    const std::vector<Vec3>& corners, const Vec3& normal, const Vec3& axisU, const Vec3& axisV)
{
    std::vector<int> index;
    for (const Vec3& c : corners)
        index.push_back(planarVertex(c, normal, axisU, axisV));
    // Fans out from corner 0, which suits convex outlines: five corners give (0,1,2), (0,2,3) and
    // (0,3,4).
    for (size_t i = 1; i + 1 < index.size(); ++i)
        triangle(index[0], index[i], index[i + 1]);
}

// Replaces the model-unit UVs with atlas positions and returns the common scale, in UV units per
// model unit. Call it once all geometry is in place, as vertices added later would not be packed.
double MeshBuilder::packIslands(double padding)
{
    const int count = int(islands.size());
    // Mirror islands whose UV winding disagrees with the geometry, so textures read the right
    // way round and the tangent frame is right-handed.
    std::vector<double> signedArea(static_cast<size_t>(count), 0.0);
    for (const auto& t : triangles) {
        const Vertex& a = vertices[size_t(std::get<0>(t))];
        const Vec2 e1 = vertices[size_t(std::get<1>(t))].uv - a.uv, e2 = vertices[size_t(std::get<2>(t))].uv - a.uv;
        // Sums twice the signed UV area: (0,0), (1,0), (0,1) adds 1, and the reverse order
        // subtracts 1.
        signedArea[size_t(a.island)] += e1.x * e2.y - e1.y * e2.x;
    }
    for (Vertex& v : vertices)
        if (signedArea[size_t(v.island)] < 0)
            v.uv.x = -v.uv.x;

    std::vector<Vec2> lo(static_cast<size_t>(count), Vec2(1e30, 1e30)),
        hi(static_cast<size_t>(count), Vec2(-1e30, -1e30));
    for (const Vertex& v : vertices) {
        Vec2& l = lo[size_t(v.island)];
        Vec2& h = hi[size_t(v.island)];
        l = Vec2(std::min(l.x, v.uv.x), std::min(l.y, v.uv.y));
        h = Vec2(std::max(h.x, v.uv.x), std::max(h.y, v.uv.y));
    }
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // Tallest islands go first, leaving low ones to fill the remaining steps. The stable sort
    // keeps creation order for equal heights, so the layout is repeatable.
    std::stable_sort(order.begin(), order.end(),
        [&](int a, int b) { return hi[size_t(a)].y - lo[size_t(a)].y > hi[size_t(b)].y - lo[size_t(b)].y; });

    // Skyline packing on a grid of columns: each island goes where its top ends lowest.
    const int columns = 2048;
    std::vector<Vec2> offsets(static_cast<size_t>(count));
    auto tryPack = [&](double scale) {
        // Starting at padding leaves the bottom margin; each island then carries its own gap on
        // the right and on top.
        std::vector<double> skyline(size_t(columns), padding);
        for (int island : order) {
            const double w = (hi[size_t(island)].x - lo[size_t(island)].x) * scale + padding;
            const double h = (hi[size_t(island)].y - lo[size_t(island)].y) * scale + padding;
            // Rounding up reserves whole columns, so neighbours cannot overlap: w = 0.1 takes
            // 204.8, hence 205 columns.
            const int span = std::max(1, int(std::ceil(w * columns)));
            const int first = int(std::ceil(padding * columns));
            if (first + span > columns)
                return false;
            // Sliding maximum of the skyline over `span` columns.
            std::deque<int> window;
            double bestTop = 1e30;
            int bestX = -1;
            for (int x = first; x < columns; ++x) {
                // Columns no higher than the new one can never be the maximum again. Heights 0.2,
                // 0.5, 0.3 leave 0.5 and 0.3 queued, with the maximum at the front.
                while (!window.empty() && skyline[size_t(window.back())] <= skyline[size_t(x)])
                    window.pop_back();
                window.push_back(x);
                if (window.front() <= x - span)
                    window.pop_front();
                const int start = x - span + 1;
                if (start < first)
                    continue;
                const double base = skyline[size_t(window.front())];
                // Needing a real improvement makes ties go to the leftmost position.
                if (base + h < bestTop - 1e-12) {
                    bestTop = base + h;
                    bestX = start;
                }
            }
            if (bestX < 0 || bestTop > 1.0 + 1e-9)
                return false;
            offsets[size_t(island)] = Vec2(double(bestX) / columns, bestTop - h);
            // The whole span rises to one level, so any hollow beneath the island is given up.
            for (int x = bestX; x < bestX + span; ++x)
                skyline[size_t(x)] = bestTop;
        }
        return true;
    };
    // Bisects for the largest scale that fits, up to 10. low moves only to scales that packed; 40
    // halvings narrow the range to about 1e-11.
    double low = 0.0, high = 10.0;
    for (int iteration = 0; iteration < 40; ++iteration) {
        const double mid = 0.5 * (low + high);
        (tryPack(mid) ? low : high) = mid;
    }
    // The last trial may have failed halfway and overwritten some offsets, so they are rebuilt for
    // the scale finally used.
    tryPack(low);
    // For example, u = 5 with lo 3, scale 0.1 and offset 0.25 becomes 0.45.
    for (Vertex& v : vertices)
        v.uv = (v.uv - lo[size_t(v.island)]) * low + offsets[size_t(v.island)];
    return low;
}

// An empty mesh yields an inverted box, with lo at 1e30 and hi at -1e30.
void MeshBuilder::boundingBox(Vec3& lo, Vec3& hi) const
{
    lo = Vec3(1e30, 1e30, 1e30);
    hi = Vec3(-1e30, -1e30, -1e30);
    for (const Vertex& v : vertices) {
        lo = Vec3(std::min(lo.x, v.position.x), std::min(lo.y, v.position.y), std::min(lo.z, v.position.z));
        hi = Vec3(std::max(hi.x, v.position.x), std::max(hi.y, v.position.y), std::max(hi.z, v.position.z));
    }
}

void MeshBuilder::translate(const Vec3& offset)
{
    for (Vertex& v : vertices)
        v.position += offset;
}

// Turns about the world origin by an angle in radians; a quarter turn takes +Z to +X. The order
// relative to translate() therefore matters.
void MeshBuilder::rotateY(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    auto turn = [c, s](const Vec3& v) { return Vec3(c * v.x + s * v.z, v.y, -s * v.x + c * v.z); };
    for (Vertex& v : vertices) {
        v.position = turn(v.position);
        v.normal = turn(v.normal);
    }
}

std::vector<MeshBuilder::UvTriangle> MeshBuilder::uvTriangles() const
{
    std::vector<UvTriangle> out;
    for (const auto& t : triangles) {
        const Vertex& a = vertices[size_t(std::get<0>(t))];
        out.push_back({ a.uv, vertices[size_t(std::get<1>(t))].uv, vertices[size_t(std::get<2>(t))].uv, a.island });
    }
    return out;
}

bool MeshBuilder::writeUvLayout(const QString& path, int size) const
{
    QImage image(size, size, QImage::Format_RGB888);
    image.fill(QColor(40, 40, 40));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const UvTriangle& t : uvTriangles()) {
        // Spreads the hues of successive islands: 0, 97, 194, 291, 28.
        const int hue = (t.island * 97) % 360;
        QPolygonF poly;
        // Image rows grow downwards while V grows upwards, so V = 1 lands on the top edge.
        // Triangles fill the image properly only after packIslands().
        for (const Vec2& p : { t.a, t.b, t.c })
            poly << QPointF(p.x * size, (1.0 - p.y) * size);
        painter.setBrush(QColor::fromHsv(hue, 120, 220));
        painter.setPen(QPen(QColor(20, 20, 20), 0.5));
        painter.drawPolygon(poly);
    }
    painter.end();
    return image.save(path, "PNG");
}

bool MeshBuilder::writeObj(const QString& path, const std::string& objectName, const std::string& comment) const
{
    std::string text;
    text.reserve(vertices.size() * 100 + triangles.size() * 40);
    char line[160];
    text += "# " + comment + "\n";
    std::snprintf(line, sizeof line, "# %d triangles, %d UV islands\n", triangleCount(), islandCount());
    text += line;
    text += "o " + objectName + "\n";
    for (const Vertex& v : vertices) {
        std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", v.position.x, v.position.y, v.position.z);
        text += line;
    }
    for (const Vertex& v : vertices) {
        std::snprintf(line, sizeof line, "vt %.6f %.6f\n", v.uv.x, v.uv.y);
        text += line;
    }
    for (const Vertex& v : vertices) {
        std::snprintf(line, sizeof line, "vn %.5f %.5f %.5f\n", v.normal.x, v.normal.y, v.normal.z);
        text += line;
    }
    for (const auto& t : triangles) {
        // OBJ counts from 1, and the three lists above share the order of vertices, so one index
        // serves all: 0, 1, 2 becomes 1/1/1 2/2/2 3/3/3.
        const int a = std::get<0>(t) + 1, b = std::get<1>(t) + 1, c = std::get<2>(t) + 1;
        std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
        text += line;
    }
    QFile file(path);
    // A short write counts as failure too, not just a file that cannot be opened.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        std::fprintf(stderr, "morvia-assetgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace AssetGen
