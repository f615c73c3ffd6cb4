// A scale map: per output position how much patches are enlarged or shrunk.
#pragma once

#include "UtilityMapData.h"

namespace ProjectData {

// Grey image; 1.0 keeps the natural size. Created 512 x 512 with every sample 1.0.
class ScaleMapData : public UtilityMapData {
public:
    ScaleMapData();
};

} // namespace ProjectData
