// Mesh: Morvia's only geometry type, a triangle list drawn by the 3D preview and, as a UV
// layout, by the 2D edit view.
#pragma once

#include "MeshVertex.h"
#include "SeamEdge.h"

#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLBuffer;
class QOpenGLContext;
class QOpenGLVertexArrayObject;

// The vertices are fully expanded, three per triangle and no index buffer, so every triangle
// carries its own UV island number and seam data.
//
// Geometry and GPU objects are separate on purpose. The builders fill only the vertex array
// kept in memory, so a mesh can be made, inspected (island numbering, seam records,
// morvia-cli mesh) and tested without any OpenGL context. The vertex buffer and the vertex
// array object are created the first time the mesh is drawn, that is inside a paint callback
// with a context current, and freed with that context current again: a mesh deleted while
// another context or none is current makes its own context current for the release (see
// releaseGpu). The buffer belongs to the context's share group and may be drawn from every
// shared context; the vertex array object is per context and used only in the one that made it.
//
// Threading: GUI thread only for draw, uploadToGpu and releaseGpu. The geometry builders and
// computeSeamRecords touch no OpenGL state and may run on any thread on a mesh nobody else
// uses meanwhile.
class Mesh {
public:
    Mesh();
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // Builders. Each starts from the empty mesh (no triangles, island count 1, no seam
    // records) and fills it; the GPU copy, if any, is refreshed on the next draw.
    void makePlane();
    void makeCube();
    // Slices at least 3, stacks at least 2, both at most 4096; other sizes post a warning and
    // leave the mesh empty.
    void makeSphere(int slices, int stacks);
    // Segments at least 3, rings 0 to 4096.
    void makeCylinder(int segments, int rings);
    void makeScreenTriangle();
    // Imports an OBJ, 3DS or FBX file (anything assimp reads), fitted into the unit sphere.
    // Returns false and posts an Error when the file cannot be read or holds no triangles (the
    // mesh is then empty); a mesh without texture coordinates or tangents is kept and gets a
    // Warning, because textures cannot be mapped onto it. Every tangent frame is made
    // orthonormal around its normal, and vertices without one get one (see TangentFrame).
    // The importer runs in the decoding helper process (see DecoderProcess), so a file that
    // crashes it, takes longer than the time limit or needs more memory than the limit gives an
    // Error naming the file and an empty mesh; without the helper this is loadFromFileInProcess.
    bool loadFromFile(const char* path);
    // The same import inside this process: what the helper runs, and the fallback.
    bool loadFromFileInProcess(const char* path);

    // Draws the triangles with the current context (nothing without one or without triangles).
    // Attribute arrays 0-4 are enabled and left enabled.
    void draw();
    // Creates the vertex buffer (and a vertex array object) in the current context. False
    // without a current context or without triangles.
    bool uploadToGpu();
    bool isUploaded() const;
    // Frees the GPU objects. Uses the current context when it shares objects with the one
    // that made them; otherwise makes that context current on a temporary offscreen surface
    // (GUI thread only) and restores the previous context afterwards.
    void releaseGpu();

    // UV adjacency: one record per triangle. Does nothing when the mesh has no triangles or
    // already has records.
    void computeSeamRecords();
    bool hasSeamRecords() const { return !seams.empty(); }
    const std::vector<SeamRecord>& seamRecords() const { return seams; }

    int triangleCount() const { return triangles; }
    int uvIslandCount() const { return islandCount; }
    bool isEmpty() const { return triangles == 0; }
    const std::vector<MeshVertex>& vertices() const { return vertexData; }
    // False for an imported mesh of which some sub-mesh had no texture coordinates (those
    // vertices hold u = v = 0) or no tangents (tangent and binormal 0). The built-in
    // primitives have both.
    bool hasTextureCoordinates() const { return allHaveUVs; }
    bool hasTangents() const { return allHaveTangents; }
    // Tangent frames of an imported mesh, counted per vertex of the file (before expansion into
    // triangles): how many it has, how many of those the file gave but not orthonormal (they
    // were straightened), and how many were made because the file gave none. After import
    // every vertex with a normal has an orthonormal frame. All 0 for the primitives.
    int importedFrameCount() const { return framesTotal; }
    int fixedFrameCount() const { return framesFixed; }
    int madeFrameCount() const { return framesMade; }

    // Numbers the UV islands of one indexed sub-mesh: the connected components of its faces
    // over shared vertex indices, numbered 0, 1, ... in the order of each component's lowest
    // vertex index (a vertex that no face uses is an island of its own). faces holds
    // indicesPerFace indices per face; indices outside 0 .. vertexCount - 1 are ignored.
    // Returns the island count.
    static int numberUVIslands(
        uint32_t vertexCount, const std::vector<uint32_t>& faces, int indicesPerFace, std::vector<int>& islands);

    // Replaces the geometry with the given vertices (three per triangle), island count and
    // attribute flags; for tests and tools that build meshes of their own.
    void setVertices(std::vector<MeshVertex> vertices, int uvIslands, bool withUVs = true, bool withTangents = true);

private:
    void clearGeometry();
    void finishGeometry();

    std::vector<MeshVertex> vertexData;
    int triangles = 0;
    int islandCount = 1;
    std::vector<SeamRecord> seams;
    bool allHaveUVs = true;
    bool allHaveTangents = true;
    int framesTotal = 0;
    int framesFixed = 0;
    int framesMade = 0;

    // GPU side, created lazily in the context that first draws the mesh.
    std::unique_ptr<QOpenGLBuffer> buffer;
    std::unique_ptr<QOpenGLVertexArrayObject> vertexArray;
    QPointer<QOpenGLContext> gpuContext;
    bool gpuStale = false; // geometry changed since the upload
};
