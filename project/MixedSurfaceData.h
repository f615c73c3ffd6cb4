// A mixed surface: shows its white surface where its mask is 1 and its black surface where it is 0.
#pragma once

#include "SurfaceData.h"

namespace ProjectData {

// Uses the inherited mask texture, mask channel, synthesizer, maps and seamless setting. Its
// layers are not edited by the user: mergeLayers rebuilds them (with textures that belong to the
// mixed surface and are in no project list) and they are never saved.
class MixedSurfaceData : public SurfaceData {
public:
    SurfaceData* whiteSurface = nullptr; // not owned; a standard or masked surface
    SurfaceData* blackSurface = nullptr; // not owned; a standard or masked surface
    bool layersMerged = false;
    bool SythesizeMask = true; // phase 1 synthesizes the mask, or fills it from the texture
    bool SythesizeWhiteSurface = true; // phase 2 likewise
    bool SythesizeBlackSurface = true; // phase 3 likewise
    bool TileMask = false; // filling repeats the texture at its own size, or stretches it
    bool TileWhiteSurface = false;
    bool TileBlackSurface = false;
    bool FreezeBlackSurface = false; // keep the previous result instead of making a new one
    // Why its frozen results could not be read from the project's cache at its load, until the
    // next save: generating would remake what was meant to stay.
    QString cacheProblem;
    bool FreezeWhiteSurface = false;
    bool FreezeMask = false;
    int32_t MaskFilterMode = 0; // mask sampling when filling: 0 nearest, 1 linear

    MixedSurfaceData(const QString& name, Project* project);
    ~MixedSurfaceData() override;

    // Width and height of the mask texture's image; INT32_MAX for both without one.
    void getResolution(int& width, int& height) const override;

    // Rebuilds the layers: one RGBA layer per layer index, the display colours of the white and
    // black layers blended through the mask. Leaves the surface without layers (and
    // layersMerged false) when a surface is missing (silently), is this surface or another
    // mixed surface, has no layers or a layer without an image, when the mask is missing, or
    // when the layer counts differ (each with a Warning). Returns layersMerged.
    bool mergeLayers();

    // Whether s may serve as this surface's white or black surface.
    bool acceptsSource(const SurfaceData* s) const;

private:
    void dropMergedLayers();
};

} // namespace ProjectData
