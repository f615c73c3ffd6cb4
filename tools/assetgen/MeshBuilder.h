// Collects the triangles of a built-in mesh island by island, lays the islands out in UV space
// and writes a Wavefront OBJ file.
#pragma once

#include "AssetMath.h"

#include <QString>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace AssetGen {

// Usage: beginIsland(), then vertex()/triangle()/quad() with texture coordinates in world
// units (any origin, one unit of UV = one unit of surface length); repeat per island; then
// packIslands() scales all islands by one common factor (uniform texel density) and places them
// without overlap in the unit square; then writeObj().
//
// Within an island, vertex() returns the same index for the same position, normal and UV, so
// the importer sees a connected island. Islands never share vertices.
class MeshBuilder {
public:
    void beginIsland();
    int vertex(const Vec3& position, const Vec3& normal, const Vec2& uv);
    // Counter-clockwise seen from the side the normals point to; flipped if the normals disagree.
    void triangle(int a, int b, int c);
    void quad(int a, int b, int c, int d);

    // A flat polygon island helper: uv = (dot(p, axisU), dot(p, axisV)).
    int planarVertex(const Vec3& position, const Vec3& normal, const Vec3& axisU, const Vec3& axisV);

    // Grid of points rows[i][j] (i along, j across) as one smooth island: normals averaged over
    // the neighbouring faces, UV = arc lengths along i and across j. The normals are turned to
    // the side where their sum agrees with `outward`.
    void ribbon(const std::vector<std::vector<Vec3>>& rows, const Vec3& outward);

    // A convex flat polygon added to the current island, fanned from its first corner; the
    // normal is the polygon's own, turned towards `outward`; UV by the polygon's plane axes.
    void flatPolygon(const std::vector<Vec3>& corners, const Vec3& outward);
    // Same, with the UV axes given (for polygons that must share one planar layout).
    void flatPolygon(const std::vector<Vec3>& corners, const Vec3& normal, const Vec3& axisU, const Vec3& axisV);

    // Places all islands in [0, 1] x [0, 1] with `padding` between them; returns the UV scale
    // (UV units per world unit) that was chosen.
    double packIslands(double padding);

    int triangleCount() const { return int(triangles.size()); }
    int islandCount() const { return int(islands.size()); }
    void boundingBox(Vec3& lo, Vec3& hi) const;
    void translate(const Vec3& offset);

    // Turns the whole mesh (positions and normals) about the y axis.
    void rotateY(double angle);

    bool writeObj(const QString& path, const std::string& objectName, const std::string& comment) const;

    // Triangles in UV space, for previews of the layout.
    struct UvTriangle {
        Vec2 a, b, c;
        int island;
    };
    std::vector<UvTriangle> uvTriangles() const;
    // Draws the UV layout (islands filled in alternating colours, edges dark) as a PNG.
    bool writeUvLayout(const QString& path, int size) const;

private:
    struct Vertex {
        Vec3 position, normal;
        Vec2 uv;
        int island;
    };
    struct Island {
        int firstVertex = 0, vertexCount = 0;
    };

    std::vector<Vertex> vertices;
    std::vector<std::tuple<int, int, int>> triangles;
    std::vector<Island> islands;
    std::map<std::tuple<long long, long long, long long, long long, long long, long long, long long, long long>, int>
        lookup;
};

} // namespace AssetGen
