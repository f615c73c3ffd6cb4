// UV seam fixing on generated images: the seam map of a mesh's UV cuts and the blend through it.
#pragma once

#include <cstdint>
#include <vector>

class Image;
class Mesh;

// A synthesised texture is continuous inside every UV island, but the two sides of a cut come
// from unrelated parts of it. For every edge with a twin (Mesh::seamRecords) paintSeamMap
// draws a band of nine texels across the cut into the seam map: channels 0 and 1 hold the UV
// position whose texture continues the texel on the other island, channel 2 the blend weight
// (0.5 on the edge's inner side, fading to 0 over four texels on the other). blendLayers then
// mixes every layer with itself through that map.
//
// Coordinates: pixel (x, y) of a W x H image holds UV ((x + 0.5) / W, ...) approximately; UV u
// maps to pixel trunc((W - 1) u + 0.5). Row 0 is the bottom row, like v = 0. Writes wrap
// around the image edges.
//
// No messages: the command around it (the main window's "Fix UV Seams") reports to the user.
// Stateless; the passes use several threads and write each pixel once per pass.
class SeamFixer {
public:
    // Resets seamMap to width x height (zero-filled; its format is kept when it is RGB and
    // becomes RGB otherwise), paints the band of every edge with a twin in triangle and edge
    // order (a later band wins where two overlap) and fills one-texel gaps between bands.
    // False, with seamMap untouched, when the mesh has no seam records or the size is empty
    // or impossible.
    static bool paintSeamMap(const Mesh& mesh, Image* seamMap, uint32_t width, uint32_t height);

    // For every seam-map texel of weight b > 0 and every layer: the layer texel becomes
    // lerp(texel, bilinear sample of the layer at the texel's continuation, b), reading from a
    // copy of the layer (Normal layers are re-normalised). Layers that are null or empty are
    // skipped; the seam map addresses texel (x, y) of every layer, wrapping.
    static void blendLayers(const Image& seamMap, const std::vector<Image*>& layers);

    // paintSeamMap at the size of the first layer, then blendLayers. False when the mesh has no
    // seam records or there is no non-empty first layer; nothing changes then.
    static bool fixSeams(const Mesh& mesh, Image* seamMap, const std::vector<Image*>& layers);

    // The band of one edge alone, without resetting the map (exposed for tests).
    static void paintBand(const float uv0[2], const float uv1[2], const float twinUv0[2], const float twinUv1[2],
        const float uvNormal[2], const float twinUvNormal[2], Image* seamMap);
};
