// Item texts of the layer modes.
#include "LayerMode.h"

#include <algorithm>

namespace ProjectData {

// Turns layer modes into panel texts and stored numbers back into modes.
QString layerModeText(LayerMode mode)
{
    switch (mode) {
    case LayerMode::Color:
        return QStringLiteral("Color");
    case LayerMode::Normal:
        return QStringLiteral("Normal");
    case LayerMode::HeightMap:
        return QStringLiteral("Height Map");
    case LayerMode::Roughness:
        return QStringLiteral("Roughness");
    case LayerMode::Metalness:
        return QStringLiteral("Metalness");
    case LayerMode::AmbientOcclusion:
        return QStringLiteral("Ambient Occlusion");
    case LayerMode::Custom:
        return QStringLiteral("Custom");
    }
    // Reached by a value that matches no enumerator.
    return QStringLiteral("Custom");
}

// Clamps in 64 bits before narrowing: -3 gives Color, and 4294967296 gives Custom instead of
// wrapping to Color.
LayerMode clampedLayerMode(int64_t value)
{
    return static_cast<LayerMode>(std::clamp<int64_t>(value, 0, kLayerModeCount - 1));
}

} // namespace ProjectData
