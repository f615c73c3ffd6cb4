// Direction map defaults.
#include "DirectionMapData.h"

namespace ProjectData {

namespace {
// Gives a new direction map its starting image by writing just sample 1 of each pixel; samples 0
// and 2 rely on Image starting zeroed.
Image* neutralDirections()
{
    Image* image = new Image(512, 512, PixelFormat::Normal);
    if (image->data) {
        const size_t n = image->pixelCount();
        for (size_t i = 0; i < n; ++i)
            image->data[i * 3 + 1] = 1.f;
    }
    return image;
}
} // namespace

DirectionMapData::DirectionMapData()
    : UtilityMapData(neutralDirections())
{
    name = QStringLiteral("DirMap");
}

} // namespace ProjectData
