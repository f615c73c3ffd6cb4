// Proposes the source window corner of every candidate patch.
#pragma once

#include "LayeredImage.h"

namespace Weftor {

// A corner (x, y) names the source window x .. x + W - 1 by y .. y + W - 1, W = P + 2B.
// init() measures the usable source (the smallest width and height over the layers and the
// mask) and then calls prepare(); the synthesis loop calls init() once per pass and next()
// once per candidate. Generators are plain objects owned by the caller and used by one thread.
class PixelSourceGenerator {
public:
    int width = 0, height = 0; // usable source size
    int P = 0, B = 0, W = 0, half = 0;

    PixelSourceGenerator() = default;
    virtual ~PixelSourceGenerator() = default;
    PixelSourceGenerator(const PixelSourceGenerator&) = delete;
    PixelSourceGenerator& operator=(const PixelSourceGenerator&) = delete;

    // Always yields a corner.
    virtual void next(int& x, int& y) = 0;
    // Per-pass preparation of the source; empty here.
    virtual void prepare(const LayeredImage* source);

    void init(const LayeredImage* source, int P, int B);
};

} // namespace Weftor
