// What one level of the optimiser's pyramid holds.
#pragma once

#include "FeaturePlane.h"

#include <cstdint>
#include <vector>

namespace Weftor {

// A match: the centre of a source neighbourhood, in the level's source pixels.
struct Centre {
    int32_t x = 0, y = 0;
    bool operator==(const Centre& o) const { return x == o.x && y == o.y; }
};

// Filled by OptimiserPyramid (sizes, source features, constraints), GuidedResampling (xform),
// NearestNeighbourField (nnf, penalty, the distances in weight) and PatchVote (weight, output
// features).
// Level 0 is full resolution; each coarser level halves the source and the output.
struct OptimiserLevel {
    int sw = 0, sh = 0; // source size
    int ow = 0, oh = 0; // output size
    FeaturePlane S; // source features
    FeaturePlane O; // output features
    std::vector<uint8_t> active; // ow x oh: the neighbourhood touches a changeable pixel
    std::vector<uint8_t> admissible; // sw x sh, empty: every centre in range
    std::vector<Centre> admissibleList;
    std::vector<uint16_t> xform; // per output pixel, empty when unguided
    int cx0 = 0, cx1 = 0, cy0 = 0, cy1 = 0; // centre range, inclusive
    std::vector<Centre> nnf; // ow x oh
    // After a sweep the distance of each match (without the occurrence penalty), turned into its
    // vote weight by PatchVote::weights: one array, so that a level holds 4 bytes less a pixel.
    std::vector<float> weight;
    std::vector<float> penalty; // sw x sh, empty when the occurrence term is off
};

} // namespace Weftor
