// MapTexture: the GPU copy of one guidance map, refreshed in the rectangles that changed.
#pragma once

#include <QOpenGLFunctions>
#include <QRect>

#include <cstdint>
#include <vector>

class Image;

// One float texture (repeat, nearest) that mirrors a map the edit view shows. The view keeps
// the dirty state (dirty, whole, dirtyRegion) as edits come in and asks for a store when it
// paints. The map itself is not held. create, destroy, store and read need the edit view's
// OpenGL context current (GUI thread).
class MapTexture : protected QOpenGLFunctions {
public:
    unsigned int texture = 0;
    bool dirty = false;
    bool whole = true; // the whole map is to be uploaded, else only dirtyRegion
    QRect dirtyRegion; // in map pixels, may extend past the edges (wrapped at upload)
    uint32_t width = 0, height = 0; // size of the texture's storage
    int channels = 0;

    // Makes the texture; a new texture needs all of its map.
    void create();
    void destroy();
    // Sends map in the given texel layout: all of it when whole or when the storage does not
    // match the map, else only region (wrapped onto the map). Returns the region sent part by
    // part, empty when the whole map went (or nothing did: a map larger than OpenGL allows).
    QRect store(const Image* map, GLint internalFormat, GLenum sourceFormat, const QRect& region, bool all);
    // What the texture holds, as floats of its channels; empty before anything was stored.
    std::vector<float> read();
};
