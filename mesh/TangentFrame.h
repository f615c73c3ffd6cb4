// Tangent frames of imported meshes: straightening the frames a file or the importer gives, and
// making frames for vertices that have none, so that normal mapping works on every vertex.
#pragma once

#include <cstdint>
#include <vector>

// A tangent frame is usable for normal mapping when tangent, binormal and normal are unit
// vectors at right angles to each other. Importers do not promise that: tangents are computed
// against the face rather than the smoothed normal, files bring normals of any length, and UV
// layouts sheared by the artist give tangents that lean towards their binormals.
class TangentFrame {
public:
    enum class Outcome {
        Kept, // already orthonormal within kTolerance; only rounded to exactly orthonormal
        Fixed, // straightened: Gram-Schmidt against the normal, binormal of the same handedness
        Made, // neither tangent nor binormal had a usable direction: any frame around the normal
        NoNormal, // the normal is zero or not finite; tangent and binormal are left as they were
    };

    // Largest |T.N|, |B.N|, |T.B| or deviation of a length from 1 that counts as orthonormal.
    static constexpr float kTolerance = 1e-3f;

    // Makes tangent and binormal an orthonormal frame around the normal (not changed; any
    // length). The tangent is the given tangent's part perpendicular to the normal; when that
    // part is too small to give a direction, it comes from the binormal's, and when that too
    // fails, it is the horizontal normal x (0, 1, 0) (normal x (1, 0, 0) for a normal close to
    // straight up or down). The binormal becomes
    // h * (normal x tangent), with h = +1 or -1 the handedness of the given frame (+1 when the
    // frame gives none), so mirrored UV layouts stay mirrored.
    static Outcome orthonormalise(const float normal[3], float tangent[3], float binormal[3]);

    // Directions of increasing u and v at every vertex of an indexed triangle list, from the
    // texture coordinates: the sum of the unit directions of the triangles that use the vertex.
    // positions holds 3 floats per vertex, uvs 2, triangles 3 indices per triangle (indices
    // outside the vertex range are skipped). Vertices of triangles whose UVs have no area get
    // zero vectors, which orthonormalise then fills. tangents and binormals get 3 floats per
    // vertex.
    static void fromTexCoords(const std::vector<float>& positions, const std::vector<float>& uvs,
        const std::vector<uint32_t>& triangles, std::vector<float>& tangents, std::vector<float>& binormals);
};
