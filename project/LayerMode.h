// The role of a surface layer (colour, normal, height, ...), as listed in the layer panel.
#pragma once

#include <QString>

#include <cstdint>

namespace ProjectData {

// Values are stored in surface descriptors ("Mode") and are the item order of the layer
// panel's method list.
enum class LayerMode : int32_t {
    Color = 0,
    Normal = 1,
    HeightMap = 2,
    Roughness = 3,
    Metalness = 4,
    AmbientOcclusion = 5,
    Custom = 6,
};

constexpr int32_t kLayerModeCount = 7;

// The item text of a mode ("Color", "Height Map", ...); "Custom" for values outside the table.
QString layerModeText(LayerMode mode);

// A mode read from a file or a panel, clamped into the table so that a damaged value cannot
// index past it.
LayerMode clampedLayerMode(int64_t value);

} // namespace ProjectData
