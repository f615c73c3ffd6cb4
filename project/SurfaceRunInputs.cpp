/*
 * Tests whether an image holds pixels and whether an existing output already matches a run's layer
 * count, target size and per-layer formats.
 */
#include "SurfaceRunInputs.h"

#include <cstdint>

namespace ProjectData {

bool SurfaceRunInputs::hasPixels(const Image* image)
{
    return image && !image->isEmpty();
}

bool SurfaceRunInputs::outputFits(const LayeredImage* output, const LayeredImage& source, int width, int height)
{
    if (!output || output == &source || output->layerCount() != source.layerCount())
        return false;
    // The size is compared with the target, the format with the source layer, which must not be
    // null.
    for (int i = 0; i < source.layerCount(); ++i) {
        const Image* o = output->layers[size_t(i)];
        if (!o || o->width != uint32_t(width) || o->height != uint32_t(height)
            || o->format != source.layers[size_t(i)]->format)
            return false;
    }
    return true;
}

} // namespace ProjectData
