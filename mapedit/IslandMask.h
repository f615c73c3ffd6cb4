// IslandMask: turns the read-back of an island rendering into the output mask, and the
// read-back of the automatic-direction pass into a direction map.
#pragma once

#include <cstdint>

class Image;

class IslandMask {
public:
    // The mask size for an image of width w and height h: both rounded up to even, the larger
    // taken. The mask is reset to c x c only when neither of its sides is c already.
    static int maskSide(int imageWidth, int imageHeight);
    static bool needsReset(const Image& mask, int side);

    // rgba holds width x height pixels of 4 bytes (the mask's size), rows from the bottom.
    // b = 1 where any pixel of [i - 5, i + 4] x [j - 5, j + 4] inside the target has a
    // non-zero red; add: mask = min(1, mask + b), else mask = b.
    static void apply(Image* mask, const uint8_t* rgba, int width, int height, bool add);

    // Decodes (R, G) bytes of the direction pass into x = R / 255 * 2 - 1, y = G / 255 * 2 - 1;
    // the third component is left alone. rgba is the map's size.
    static void decodeDirections(Image* map, const uint8_t* rgba, int width, int height);
};
