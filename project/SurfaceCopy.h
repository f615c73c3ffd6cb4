// What the passes of one run read of one surface (or of a mixed surface's mask): the layers, the
// mask and a clone of the surface's synthesizer. Owned by the run's SurfaceRunInputs, which holds
// the images its input points to; filled on the thread that takes the copies and then read only
// by the synthesis worker.
#pragma once

#include "ImageSynthesizer.h"
#include "LayeredImage.h"

#include <QString>

#include <memory>

namespace ProjectData {

// What the passes read of one surface (or of a mixed surface's mask).
struct SurfaceCopy {
    QString name;
    LayeredImage input; // layers and mask point to copies held by RunInputs
    bool masked = false;
    bool makeSeamless = false;
    std::unique_ptr<Weftor::ImageSynthesizer> synthesizer; // a clone: the surface's method and parameters
};

} // namespace ProjectData
