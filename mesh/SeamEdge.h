// Per-triangle UV adjacency records: for every edge on a UV cut, where its twin lies in UV.
#pragma once

// Edge k of a triangle runs from its vertex k to vertex (k + 1) mod 3. An edge has a twin when
// twinUvNormal is not (0, 0): another triangle shares the edge in 3D but with different UVs at
// both ends, so the texture on the far side of the cut continues at twinUv0 .. twinUv1.
struct SeamEdge {
    float pos0[3]; // model-space position of the first vertex
    float pos1[3]; // of the second vertex
    float uv0[3]; // texCoord (u, v, island) of the first vertex
    float uv1[3]; // of the second vertex
    float twinUv0[3]; // texCoord, on the twin edge, of the vertex at pos0
    float twinUv1[3]; // of the vertex at pos1
    float uvNormal[2]; // the edge direction in UV turned by +90 degrees, unit length;
                       // (0, 0) for an edge of zero UV length, which never gets a twin
    float twinUvNormal[2]; // the twin's uvNormal; (0, 0) while there is no twin

    bool hasTwin() const { return twinUvNormal[0] != 0.f || twinUvNormal[1] != 0.f; }
};

static_assert(sizeof(SeamEdge) == 22 * sizeof(float), "SeamEdge must stay 22 tightly packed floats");

struct SeamRecord {
    SeamEdge edges[3];
};
