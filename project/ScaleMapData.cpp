// Scale map defaults.
#include "ScaleMapData.h"

#include <algorithm>

namespace ProjectData {

namespace {
// Supplies the default image of a scale map, filled with the neutral factor 1.0, which the
// constructor hands to the base class.
Image* unitScale()
{
    Image* image = new Image(512, 512, PixelFormat::Grey);
    if (image->data)
        std::fill(image->data, image->data + image->sampleCount(), 1.f);
    return image;
}
} // namespace

ScaleMapData::ScaleMapData()
    : UtilityMapData(unitScale())
{
    name = QStringLiteral("ScaleMap");
}

} // namespace ProjectData
