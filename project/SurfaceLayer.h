// One layer of a surface: a named role bound to an input texture.
#pragma once

#include "LayerMode.h"

#include <QString>

namespace ProjectData {

class TextureData;

struct SurfaceLayer {
    QString name; // also the name of the synthesized layer and its saved file
    TextureData* texture = nullptr; // not owned; may be null
    LayerMode mode = LayerMode::Color;
};

} // namespace ProjectData
