// The vertex record of every Mesh: 15 floats, the layout the shader programs bind to.
#pragma once

// Attribute locations, bound by name in every shader program before linking: vertex 0,
// normal 1, texCoord 2, tangent 3, binormal 4. The third texCoord component is the vertex's
// UV island number stored as a float (0, 1, 2, ...), so island picking and seam fixing work
// from the same buffer the preview draws.
struct MeshVertex {
    float vertex[3]; // model-space position
    float normal[3];
    float texCoord[3]; // u, v, UV island number
    float tangent[3]; // direction of increasing u
    float binormal[3]; // direction of increasing v
};

static_assert(sizeof(MeshVertex) == 60, "MeshVertex must stay 15 tightly packed floats");
