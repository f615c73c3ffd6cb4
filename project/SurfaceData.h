// A standard or masked surface: layers of textures synthesised together, with the method that
// synthesises them and the maps that guide it.
#pragma once

#include "ImageSynthesizer.h"
#include "SurfaceLayer.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace ProjectData {

class DirectionMapData;
class Project;
class ScaleMapData;
class SurfaceGenerator;
class TextureData;

// Plain data owned by the Project. References to textures, maps and the project are not owned:
// whoever removes a record clears the references to it. The surface owns its synthesizer, its
// generator and its parameter store. After a run, the synthesizer's output LayeredImage is the
// surface's generated result.
//
// Threading: edited on the GUI thread. While its generator runs, the worker reads copies of the
// inputs taken when the run started (SurfaceGenerator), so edits of layers, textures and maps do
// not disturb it; switching the method is refused until the run has ended.
class SurfaceData {
public:
    using Synthesizer = Weftor::ImageSynthesizer;
    using Params = Weftor::ImageSynthesizer::ImageSynthesizerParams;

    static const QString kBlendedName; // "Patch Based Blended"
    static const QString kCutoutName; // "Patch Based Cutout"
    static const QString kOptimisedName; // "Patch Based Optimised"

    QString name;
    int32_t ID = 0; // renumbered on every save: the position in Project::surfaces
    std::vector<SurfaceLayer> layers;
    Synthesizer* synthesizer; // owned; a CutoutPatchSynthesizer with default parameters
    SurfaceGenerator* generator; // owned, bound to this surface
    TextureData* maskTexture = nullptr;
    DirectionMapData* directionMap = nullptr;
    ScaleMapData* scaleMap = nullptr;
    bool UseDirectionMap = true;
    bool UseScaleMap = true;
    // Which map file this surface named but could not be read at its load (the reference is
    // null then), until the next save: generating with the switch on would quietly go without.
    QString lostDirectionMap, lostScaleMap;
    bool MakeInputSeamless = false;
    // The result follows every change in the background ("Live" in the generation panel). Off
    // for new surfaces and for descriptors written before it existed; the panel switches it on
    // when the method becomes "Patch Based Optimised".
    bool Live = false;
    bool Masked = false;
    int32_t MaskChannel = 0;
    // One record per method ("Patch Based Blended", "Patch Based Cutout", then "Patch Based
    // Optimised"), owned, so that each method keeps its settings while another one is active.
    std::vector<Params*> paramStore;
    Project* project; // not owned
    // The input size fitPatchWindowsToInputs last fitted to (0 x 0: never).
    int fittedInputWidth = 0;
    int fittedInputHeight = 0;

    SurfaceData(const QString& name, Project* project);
    virtual ~SurfaceData();
    SurfaceData(const SurfaceData&) = delete;
    SurfaceData& operator=(const SurfaceData&) = delete;

    // Smallest width and smallest height over the images of the layers that have a texture;
    // INT32_MAX for both when none has.
    virtual void getResolution(int& width, int& height) const;

    // Keeps the patch window of every method's record (and of the live parameters) inside the
    // smallest input, by the rule the project reader and the parameter panels use
    // (Weftor::fitPatchBoundary). Only when the input size differs from the one last fitted to:
    // a surface gets its first layer or an input of another size, and a boundary entered for
    // the same inputs is left as it is. The reader fits every surface it reads.
    void fitPatchWindowsToInputs();

    // getName of the active synthesizer's parameters.
    QString synthesizerMode() const;
    // With the current name: copies the live parameters into the store. With another
    // known name: keeps the live settings in the store, replaces the synthesizer and loads the new
    // method's record into it; the generated output moves to the new synthesizer unchanged.
    // Unknown names change nothing. Returns false when nothing was
    // switched because the name is unknown or a run of this surface is in progress (the running
    // synthesizer must not be deleted under it).
    bool setSynthesizerMode(const QString& name);

    // Appends a layer with empty name, no texture and mode Color.
    SurfaceLayer& addLayer();
    // Removes the layer at index; indices beyond the last layer do nothing. Textures stay.
    void removeLayer(int index);

    // A new synthesizer of the named kind with default parameters, or null for unknown names.
    static Synthesizer* createSynthesizer(const QString& name);
};

} // namespace ProjectData
