// A Mesh as glTF wants its vertices: indexed, unit normals, tangents with their handedness in
// w, texture coordinates with v running down the picture.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class Mesh;

namespace MaterialExport {

// Morvia's frames are the ones its preview shades with: the stored tangent made orthogonal to
// the normal, and the binormal on the side the stored one points to (mirrored UV layouts keep a
// mirrored frame). glTF derives the bitangent as cross(normal, tangent) * w, so w is +1 where
// Morvia's binormal is cross(normal, tangent) and -1 where it is the opposite. Morvia's v runs
// up the picture (row 0 is the bottom row) and glTF's runs down it, so v becomes 1 - v; the
// bitangent still points up the picture in both, so the frames and the normal maps agree.
//
// A vertex whose normal is zero or not finite takes its triangle's face normal; a triangle
// without area is left out (glTF viewers cannot light it and validators flag it).
class GltfGeometry {
public:
    std::vector<float> positions; // 3 per vertex
    std::vector<float> normals; // 3 per vertex, unit
    std::vector<float> tangents; // 4 per vertex: unit xyz, w = +1 or -1
    std::vector<float> texCoords; // 2 per vertex
    std::vector<uint32_t> indices; // 3 per triangle
    float minimum[3] = { 0.f, 0.f, 0.f };
    float maximum[3] = { 0.f, 0.f, 0.f };
    int droppedTriangles = 0;

    size_t vertexCount() const { return positions.size() / 3; }

    // False, with a reason, when the mesh has no triangle left to write.
    bool build(const Mesh& mesh, QString& error);
};

} // namespace MaterialExport
