// A direction map: per output position the direction patches are rotated to follow.
#pragma once

#include "UtilityMapData.h"

namespace ProjectData {

// Normal-format image; channels 0 and 1 hold the direction, (0, 1) meaning no rotation and a
// pixel of (0, 0) read as (0, 1). Created 512 x 512 with every pixel (0, 1, 0).
class DirectionMapData : public UtilityMapData {
public:
    DirectionMapData();
};

} // namespace ProjectData
