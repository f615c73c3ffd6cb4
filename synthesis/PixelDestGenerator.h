// Decides where in the output patches go, and in which order.
#pragma once

#include "Image.h"

namespace Weftor {

// A stateful cursor over destination window corners (x, y): the window covers output pixels
// x .. x + W - 1 by y .. y + W - 1, wrapping around the output edges. init() rewinds it;
// after next() has returned false it keeps returning false until the next init().
// A patch size below 1 would never advance the cursor, so such a generator yields nothing.
class PixelDestGenerator {
public:
    int width = 0, height = 0; // output size
    int P = 0, B = 0, W = 0, half = 0;
    int x = 0, y = 0; // the next corner

    PixelDestGenerator() = default;
    virtual ~PixelDestGenerator() = default;
    PixelDestGenerator(const PixelDestGenerator&) = delete;
    PixelDestGenerator& operator=(const PixelDestGenerator&) = delete;

    // Yields a corner and true, or false when the pass is complete.
    virtual bool next(int& x, int& y) = 0;
    // Rewinds the cursor; empty here.
    virtual void reset();

    void init(const Image* out0, int P, int B);

protected:
    // Whether the cursor can move at all (P >= 1) and has not run past the last row.
    bool exhausted() const { return P < 1 || y > height; }
};

} // namespace Weftor
