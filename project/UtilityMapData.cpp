// Utility map ownership.
#include "UtilityMapData.h"

namespace ProjectData {

UtilityMapData::UtilityMapData(Image* img)
    : image(img)
{
}

UtilityMapData::~UtilityMapData()
{
    delete image;
}

} // namespace ProjectData
