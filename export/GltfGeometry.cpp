// Converting Morvia's expanded triangle list into glTF's indexed vertex attributes.
#include "GltfGeometry.h"

#include "Mesh.h"
#include "TangentFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace MaterialExport {

namespace {

// Turns a flat list of triangle corners into shared vertices and indices. Each triangle is
// checked, wound to agree with its normals, and its corners are completed with a unit normal, a
// tangent with its sign and a flipped v; a map then finds corners already written with the same
// values. The winding must be settled before the corners are built, because the face normal that
// stands in for unusable normals turns with it. Bounds are taken last, from the vertices that were
// kept.
void cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// On false v is left as it was, so callers can substitute something else. That covers zero and
// tiny vectors, NaN, and values so large that their squares overflow to infinity.
bool normalise(float v[3])
{
    const float len = std::sqrt(dot(v, v));
    if (!std::isfinite(len) || !(len > 1e-12f))
        return false;
    for (int i = 0; i < 3; ++i)
        v[i] /= len;
    return true;
}

// The 12 floats of one written vertex; equal records share an index.
struct Record {
    float v[12];
    // Compares bytes, which gives the map a strict order for any bit pattern. 0 and -0 count as
    // different, which costs at most a duplicate vertex.
    bool operator<(const Record& o) const { return std::memcmp(v, o.v, sizeof v) < 0; }
};

} // namespace

bool GltfGeometry::build(const Mesh& mesh, QString& error)
{
    positions.clear();
    normals.clear();
    tangents.clear();
    texCoords.clear();
    indices.clear();
    droppedTriangles = 0;
    const std::vector<MeshVertex>& vertices = mesh.vertices();
    std::map<Record, uint32_t> seen;
    // One or two corners left over at the end are ignored: 7 corners give two triangles.
    for (size_t t = 0; t + 2 < vertices.size(); t += 3) {
        const MeshVertex* tri = &vertices[t];
        float e1[3], e2[3], face[3];
        for (int i = 0; i < 3; ++i) {
            e1[i] = tri[1].vertex[i] - tri[0].vertex[i];
            e2[i] = tri[2].vertex[i] - tri[0].vertex[i];
        }
        cross(e1, e2, face);
        bool finite = true;
        // i % 2 checks the two texture coordinates within the three-step loop, reading the first
        // one twice. Normals and tangents are not checked here because unusable ones are replaced
        // below instead of costing the triangle.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i)
                finite = finite && std::isfinite(tri[k].vertex[i]) && std::isfinite(tri[k].texCoord[i % 2]);
        if (!finite || !normalise(face)) {
            ++droppedTriangles;
            continue;
        }
        // Morvia draws without culling, in whichever winding a file or builder gave; glTF
        // viewers cull the back of counter-clockwise triangles, so every triangle is wound
        // counter-clockwise around the side its vertex normals point to.
        float normalSum[3] = { 0.f, 0.f, 0.f };
        // Each usable normal counts with length 1, so a long one cannot outvote the others. If
        // none is usable the sum stays zero and the given winding is kept.
        for (int k = 0; k < 3; ++k) {
            float n[3] = { tri[k].normal[0], tri[k].normal[1], tri[k].normal[2] };
            if (normalise(n))
                for (int i = 0; i < 3; ++i)
                    normalSum[i] += n[i];
        }
        int order[3] = { 0, 1, 2 };
        // Exchanging two corners reverses the winding. face is negated with it, so a corner that
        // falls back on it gets a normal on the visible side.
        if (dot(face, normalSum) < 0.f) {
            std::swap(order[1], order[2]);
            for (float& f : face)
                f = -f;
        }
        uint32_t corner[3];
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& mv = tri[order[k]];
            Record r {};
            float* p = r.v;
            float* n = r.v + 3;
            float* tg = r.v + 6;
            float* uv = r.v + 10;
            std::memcpy(p, mv.vertex, sizeof mv.vertex);
            std::memcpy(n, mv.normal, sizeof mv.normal);
            if (!normalise(n))
                std::memcpy(n, face, sizeof face);
            float tangent[3], binormal[3];
            std::memcpy(tangent, mv.tangent, sizeof tangent);
            std::memcpy(binormal, mv.binormal, sizeof binormal);
            for (int i = 0; i < 3; ++i) {
                // Zeroed before the frame is computed, since one NaN would spread through the dot
                // and cross products into the tangent and its sign.
                if (!std::isfinite(tangent[i]))
                    tangent[i] = 0.f;
                if (!std::isfinite(binormal[i]))
                    binormal[i] = 0.f;
            }
            // The same frame the preview's vertex shader builds: tangent perpendicular to the
            // normal, binormal = h * (normal x tangent) with the stored frame's handedness h.
            TangentFrame::orthonormalise(n, tangent, binormal);
            normalise(tangent);
            float nxt[3];
            cross(n, tangent, nxt);
            std::memcpy(tg, tangent, sizeof tangent);
            // A dot product of exactly zero, as with a zero binormal, gives +1, so w is always one
            // of the two values glTF allows.
            tg[3] = dot(nxt, binormal) < 0.f ? -1.f : 1.f;
            uv[0] = mv.texCoord[0];
            uv[1] = 1.f - mv.texCoord[1];
            // All 12 floats must be set by now, as they are the key. Corners at one position with
            // different normals or texture coordinates stay separate vertices, which keeps hard
            // edges and UV seams.
            auto found = seen.find(r);
            if (found == seen.end()) {
                // Taken before the insertion: with 6 floats in positions, two vertices exist and
                // the new one is number 2.
                const uint32_t index = uint32_t(positions.size() / 3);
                found = seen.emplace(r, index).first;
                positions.insert(positions.end(), p, p + 3);
                normals.insert(normals.end(), n, n + 3);
                tangents.insert(tangents.end(), tg, tg + 4);
                texCoords.insert(texCoords.end(), uv, uv + 2);
            }
            corner[k] = found->second;
        }
        indices.insert(indices.end(), corner, corner + 3);
    }
    if (indices.empty()) {
        error = mesh.isEmpty() ? QStringLiteral("the model has no triangles")
                               : QStringLiteral("the model has no triangle with an area");
        return false;
    }
    // Starting values that any finite position replaces. lowest() is the most negative float,
    // whereas min() would be the smallest positive one and spoil the maximum of a model lying
    // wholly below zero.
    for (int i = 0; i < 3; ++i) {
        minimum[i] = std::numeric_limits<float>::max();
        maximum[i] = std::numeric_limits<float>::lowest();
    }
    for (size_t v = 0; v < positions.size(); v += 3) {
        for (int i = 0; i < 3; ++i) {
            minimum[i] = std::min(minimum[i], positions[v + size_t(i)]);
            maximum[i] = std::max(maximum[i], positions[v + size_t(i)]);
        }
    }
    return true;
}

} // namespace MaterialExport
