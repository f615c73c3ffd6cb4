// Mesh storage, island numbering and the lazily created GPU copy.
#include "Mesh.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLVertexArrayObject>
#include <QThread>

#include <numeric>

Mesh::Mesh() = default;

Mesh::~Mesh()
{
    releaseGpu();
}

void Mesh::clearGeometry()
{
    vertexData.clear();
    triangles = 0;
    islandCount = 1;
    seams.clear();
    allHaveUVs = true;
    allHaveTangents = true;
    framesTotal = framesFixed = framesMade = 0;
    gpuStale = true;
}

void Mesh::finishGeometry()
{
    triangles = static_cast<int>(vertexData.size() / 3);
    vertexData.resize(size_t(triangles) * 3);
    gpuStale = true;
}

void Mesh::setVertices(std::vector<MeshVertex> vertices, int uvIslands, bool withUVs, bool withTangents)
{
    clearGeometry();
    vertexData = std::move(vertices);
    islandCount = uvIslands;
    allHaveUVs = withUVs;
    allHaveTangents = withTangents;
    finishGeometry();
}

// ---------------------------------------------------------------------------------------------
// UV islands

namespace {

uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t v)
{
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

} // namespace

int Mesh::numberUVIslands(
    uint32_t vertexCount, const std::vector<uint32_t>& faces, int indicesPerFace, std::vector<int>& islands)
{
    // Union-find gives the same components as repeated flood-fill sweeps over the faces, in
    // linear time; numbering the components by their lowest vertex index gives the same numbers
    // as starting each flood fill at the lowest vertex not yet reached.
    islands.assign(vertexCount, -1);
    if (vertexCount == 0)
        return 0;
    std::vector<uint32_t> parent(vertexCount);
    std::iota(parent.begin(), parent.end(), 0u);
    if (indicesPerFace > 0) {
        const size_t faceCount = faces.size() / size_t(indicesPerFace);
        for (size_t f = 0; f < faceCount; ++f) {
            const uint32_t* idx = faces.data() + f * size_t(indicesPerFace);
            uint32_t first = vertexCount;
            for (int k = 0; k < indicesPerFace; ++k) {
                if (idx[k] >= vertexCount)
                    continue;
                if (first == vertexCount) {
                    first = idx[k];
                    continue;
                }
                const uint32_t a = findRoot(parent, first);
                const uint32_t b = findRoot(parent, idx[k]);
                // Keep the lower index as root so a root is its component's lowest vertex.
                if (a < b)
                    parent[b] = a;
                else if (b < a)
                    parent[a] = b;
            }
        }
    }
    int current = 0;
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const uint32_t root = findRoot(parent, v);
        if (root == v)
            islands[v] = current++;
        else
            islands[v] = islands[root]; // root < v, already numbered
    }
    return current;
}

// ---------------------------------------------------------------------------------------------
// GPU copy

bool Mesh::isUploaded() const
{
    return buffer && buffer->isCreated() && gpuContext && !gpuStale;
}

bool Mesh::uploadToGpu()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!ctx || triangles == 0)
        return false;
    const bool sameGroup = gpuContext && gpuContext->shareGroup() == ctx->shareGroup();
    if (isUploaded() && sameGroup)
        return true;
    if (buffer && !sameGroup)
        releaseGpu();

    if (!buffer) {
        buffer = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer);
        buffer->setUsagePattern(QOpenGLBuffer::StaticDraw);
        if (!buffer->create()) {
            buffer.reset();
            return false;
        }
        vertexArray = std::make_unique<QOpenGLVertexArrayObject>();
        if (!vertexArray->create())
            vertexArray.reset(); // drawing then goes without one (compatibility contexts)
        gpuContext = ctx;
    }
    buffer->bind();
    buffer->allocate(vertexData.data(), static_cast<int>(vertexData.size() * sizeof(MeshVertex)));
    buffer->release();
    gpuStale = false;
    return true;
}

void Mesh::draw()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!ctx || triangles == 0)
        return;
    if (!(isUploaded() && gpuContext->shareGroup() == ctx->shareGroup()) && !uploadToGpu())
        return;
    QOpenGLFunctions* f = ctx->functions();
    // A vertex array object is not shared between contexts; in another context of the share
    // group (the 2D edit view) the attribute pointers set below are enough.
    const bool useVertexArray = vertexArray && vertexArray->isCreated() && gpuContext == ctx;
    if (useVertexArray)
        vertexArray->bind();
    buffer->bind();
    const GLsizei stride = sizeof(MeshVertex);
    for (GLuint attribute = 0; attribute < 5; ++attribute) {
        f->glEnableVertexAttribArray(attribute);
        f->glVertexAttribPointer(attribute, 3, GL_FLOAT, GL_FALSE, stride,
            reinterpret_cast<const void*>(uintptr_t(attribute) * 3 * sizeof(float)));
    }
    f->glDrawArrays(GL_TRIANGLES, 0, triangles * 3);
    buffer->release();
    if (useVertexArray)
        vertexArray->release();
}

void Mesh::releaseGpu()
{
    if (!buffer && !vertexArray)
        return;
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!gpuContext) {
        // The context and its share group are gone and took the objects with them; Qt has
        // already invalidated the handles, so dropping them frees nothing twice.
        vertexArray.reset();
        buffer.reset();
        return;
    }

    // Free the objects with a context of their share group current. When the caller has none
    // current, borrow the owning context on a temporary offscreen surface.
    QSurface* previousSurface = current ? current->surface() : nullptr;
    std::unique_ptr<QOffscreenSurface> offscreen;
    bool switched = false;
    if (!current || current->shareGroup() != gpuContext->shareGroup()) {
        if (qGuiApp && QThread::currentThread() == qGuiApp->thread()) {
            offscreen = std::make_unique<QOffscreenSurface>();
            offscreen->setFormat(gpuContext->format());
            offscreen->create();
            switched = gpuContext->makeCurrent(offscreen.get());
        }
    }
    if (vertexArray) {
        vertexArray->destroy();
        vertexArray.reset();
    }
    if (buffer) {
        buffer->destroy();
        buffer.reset();
    }
    if (switched) {
        gpuContext->doneCurrent();
        if (current && previousSurface)
            current->makeCurrent(previousSurface);
    }
    gpuContext = nullptr;
}
