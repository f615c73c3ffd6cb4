// Mesh import through the Open Asset Import Library (OBJ, 3DS, FBX and whatever else it reads).
#include "Mesh.h"

#include "MessageHandler.h"
#include "TangentFrame.h"

#include <assimp/cimport.h>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// assimp's real-time maximum-quality preset: tangent space, joined vertices, triangulation,
// smooth normals, large-mesh splitting, bone-weight limit, validation, cache locality,
// redundant materials, sort by primitive type, degenerates, invalid data, generated UVs,
// instances and mesh optimisation.
constexpr unsigned kImportFlags = 0x379ECB;
static_assert(kImportFlags == unsigned(aiProcessPreset_TargetRealtime_MaxQuality),
    "the import flags are assimp's real-time maximum-quality preset");

// Larger files are refused rather than expanded into gigabytes of vertices.
constexpr size_t kMaxTriangles = size_t(16) * 1024 * 1024;

} // namespace

bool Mesh::loadFromFileInProcess(const char* path)
{
    clearGeometry();
    finishGeometry();
    if (!path || !*path) {
        MessageHandler::post("Unable to load mesh: no file name given.", MessageLevel::Error);
        return false;
    }
    const QString name = QString::fromUtf8(path);

    aiPropertyStore* store = aiCreatePropertyStore();
    aiSetImportPropertyFloat(store, AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 80.0f);
    const aiScene* scene = aiImportFileExWithProperties(path, kImportFlags, nullptr, store);
    aiReleasePropertyStore(store);
    if (!scene) {
        MessageHandler::post(QString("Unable to load mesh \"%1\": %2").arg(name, QString::fromUtf8(aiGetErrorString())),
            MessageLevel::Error);
        return false;
    }

    // Count first, so that a hostile file cannot make us grow the array without bound.
    size_t triangleTotal = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned f = 0; mesh && f < mesh->mNumFaces; ++f)
            triangleTotal += mesh->mFaces[f].mNumIndices == 3 ? 1 : 0;
    }
    if (triangleTotal == 0 || triangleTotal > kMaxTriangles) {
        aiReleaseImport(scene);
        MessageHandler::post(triangleTotal == 0
                ? QString("The mesh \"%1\" holds no triangles.").arg(name)
                : QString("The mesh \"%1\" has %2 triangles, more than the %3 Morvia can show.")
                      .arg(name)
                      .arg(triangleTotal)
                      .arg(kMaxTriangles),
            MessageLevel::Error);
        return false;
    }
    vertexData.reserve(triangleTotal * 3);

    float lo[3]
        = { std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max() };
    float hi[3] = { -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::max() };
    std::vector<uint32_t> faceIndices;
    std::vector<int> islands;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        if (!mesh || mesh->mNumVertices == 0 || !mesh->mVertices)
            continue;
        // Point and line sub-meshes (sorted apart by the importer) add no triangles; they do not
        // take part in the island count either, so that a trailing line set cannot replace the
        // count of the triangles before it.
        faceIndices.clear();
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices == 3)
                faceIndices.insert(faceIndices.end(), face.mIndices, face.mIndices + 3);
        }
        if (faceIndices.empty())
            continue;
        islandCount = numberUVIslands(mesh->mNumVertices, faceIndices, 3, islands);

        const bool withUVs = mesh->HasTextureCoords(0);
        const bool withTangents = mesh->HasTangentsAndBitangents();
        const bool withNormals = mesh->HasNormals();
        allHaveUVs = allHaveUVs && withUVs;
        allHaveTangents = allHaveTangents && withTangents;

        // Tangent frames, per indexed vertex. The importer's frames are used as directions only:
        // it projects tangents with file normals of any length, so some lean far out of the
        // tangent plane or lie almost along the normal, and files bring frames of their own
        // whose binormal is far from a right angle to the tangent. Every frame is made
        // orthonormal around the vertex normal. A sub-mesh without tangents gets frames from its
        // UVs, or around the normal when it has no UVs either: a zero tangent makes the
        // normal-mapping shader normalise a zero vector (black or unlit).
        const unsigned vertexCount = mesh->mNumVertices;
        std::vector<float> frameT(size_t(vertexCount) * 3, 0.f), frameB(size_t(vertexCount) * 3, 0.f);
        if (withTangents) {
            for (unsigned i = 0; i < vertexCount; ++i) {
                const aiVector3D& t = mesh->mTangents[i];
                const aiVector3D& b = mesh->mBitangents[i];
                frameT[size_t(i) * 3] = t.x;
                frameT[size_t(i) * 3 + 1] = t.y;
                frameT[size_t(i) * 3 + 2] = t.z;
                frameB[size_t(i) * 3] = b.x;
                frameB[size_t(i) * 3 + 1] = b.y;
                frameB[size_t(i) * 3 + 2] = b.z;
            }
        } else if (withUVs) {
            std::vector<float> positions(size_t(vertexCount) * 3), uvs(size_t(vertexCount) * 2);
            for (unsigned i = 0; i < vertexCount; ++i) {
                positions[size_t(i) * 3] = mesh->mVertices[i].x;
                positions[size_t(i) * 3 + 1] = mesh->mVertices[i].y;
                positions[size_t(i) * 3 + 2] = mesh->mVertices[i].z;
                uvs[size_t(i) * 2] = mesh->mTextureCoords[0][i].x;
                uvs[size_t(i) * 2 + 1] = mesh->mTextureCoords[0][i].y;
            }
            TangentFrame::fromTexCoords(positions, uvs, faceIndices, frameT, frameB);
        }
        std::vector<bool> used(vertexCount, false);
        for (uint32_t i : faceIndices)
            if (i < vertexCount)
                used[i] = true;
        for (unsigned i = 0; i < vertexCount; ++i) {
            if (!used[i])
                continue;
            ++framesTotal;
            const float n[3] = { withNormals ? mesh->mNormals[i].x : 0.f, withNormals ? mesh->mNormals[i].y : 0.f,
                withNormals ? mesh->mNormals[i].z : 0.f };
            const TangentFrame::Outcome outcome
                = TangentFrame::orthonormalise(n, &frameT[size_t(i) * 3], &frameB[size_t(i) * 3]);
            if (outcome == TangentFrame::Outcome::NoNormal)
                continue;
            if (!withTangents)
                ++framesMade;
            else if (outcome != TangentFrame::Outcome::Kept)
                ++framesFixed;
        }
        for (size_t f = 0; f < faceIndices.size(); f += 3) {
            if (faceIndices[f] >= mesh->mNumVertices || faceIndices[f + 1] >= mesh->mNumVertices
                || faceIndices[f + 2] >= mesh->mNumVertices)
                continue; // validation forbids it; never index outside the arrays anyway
            // Corners in the order 2, 1, 0: the preview's front faces are clockwise.
            for (int k = 2; k >= 0; --k) {
                const uint32_t i = faceIndices[f + size_t(k)];
                MeshVertex v {};
                const aiVector3D& p = mesh->mVertices[i];
                v.vertex[0] = p.x;
                v.vertex[1] = p.y;
                v.vertex[2] = p.z;
                if (withNormals) {
                    v.normal[0] = mesh->mNormals[i].x;
                    v.normal[1] = mesh->mNormals[i].y;
                    v.normal[2] = mesh->mNormals[i].z;
                }
                if (withUVs) {
                    v.texCoord[0] = mesh->mTextureCoords[0][i].x;
                    v.texCoord[1] = mesh->mTextureCoords[0][i].y;
                    v.texCoord[2] = float(islands[i]);
                }
                // assimp's bitangent already points along increasing v, which is what the
                // binormal means everywhere else (primitives, tangent-space shading); negating
                // it would flip the green channel of normal maps on imported meshes only.
                for (int a = 0; a < 3; ++a) {
                    v.tangent[a] = frameT[size_t(i) * 3 + size_t(a)];
                    v.binormal[a] = frameB[size_t(i) * 3 + size_t(a)];
                }
                for (int a = 0; a < 3; ++a) {
                    if (std::isfinite(v.vertex[a])) {
                        lo[a] = std::min(lo[a], v.vertex[a]);
                        hi[a] = std::max(hi[a], v.vertex[a]);
                    }
                }
                vertexData.push_back(v);
            }
        }
    }
    aiReleaseImport(scene);

    // Fit into the unit sphere around the origin: centre of the bounding box, half its diagonal.
    // A mesh collapsed to one point keeps its size instead of dividing by zero.
    float centre[3] = { 0.f, 0.f, 0.f };
    for (int a = 0; a < 3; ++a)
        centre[a] = lo[a] <= hi[a] ? (lo[a] + hi[a]) / 2.f : 0.f;
    const float dx = hi[0] - centre[0], dy = hi[1] - centre[1], dz = hi[2] - centre[2];
    float radius = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(radius > 0.f) || !std::isfinite(radius))
        radius = 1.f;
    const float scale = 1.f / radius;
    for (MeshVertex& v : vertexData)
        for (int a = 0; a < 3; ++a)
            v.vertex[a] = (v.vertex[a] - centre[a]) * scale;
    finishGeometry();

    if (!allHaveUVs)
        MessageHandler::post(
            QString("The mesh \"%1\" has no texture coordinates on some of its parts; textures cannot be mapped there, "
                    "and normal maps follow a frame chosen around the normal.")
                .arg(name),
            MessageLevel::Warning);
    else if (!allHaveTangents)
        MessageHandler::post(QString("The mesh \"%1\" has no tangents on some of its parts; their tangent frames were "
                                     "made from the texture coordinates.")
                                 .arg(name),
            MessageLevel::Warning);
    return true;
}
