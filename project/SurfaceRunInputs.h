// The copies one run of a SurfaceGenerator takes of everything it reads: the layer, mask and map
// images (it owns those copies and frees them with itself), the surfaces' settings and the clones
// of their synthesizers. Taken on the thread that calls prepare() or generate(), then read and
// written only by the synthesis worker running that run.
#pragma once

#include "Image.h"
#include "ImageSynthesizer.h"
#include "LayeredImage.h"
#include "SurfaceCopy.h"

#include <QString>

#include <map>
#include <memory>

namespace ProjectData {

struct SurfaceRunInputs {
    // Live image -> the run's copy. A texture used by several layers is copied once.
    std::map<const Image*, Image*> copies;

    bool mixed = false;
    QString surfaceName;
    Weftor::ImageSynthesizer* liveSynthesizer = nullptr; // the surface's own synthesizer: its output is the result
    // Standard and masked: the live synthesizer's output, made to fit the run when the copies
    // were taken; the run's clone writes into it without owning it.
    LayeredImage* sharedOutput = nullptr;
    bool hadOutput = false; // the surface showed an output when the copies were taken
    // Mixed: a clone of the surface's synthesizer for the merge.
    std::unique_ptr<Weftor::ImageSynthesizer> mergeSynthesizer;
    int targetWidth = 0, targetHeight = 0;
    const Image* directionMap = nullptr; // only the maps in use
    const Image* scaleMap = nullptr;
    const Image* outputMask = nullptr;

    SurfaceCopy surface; // standard and masked: the layers; mixed: the one layer "Mask"
    SurfaceCopy white, black;
    int whiteLayerCount = 0; // the progress divisor of the merge

    bool local = false; // a local update of a live preview: starts from the output as it stands

    bool synthesizeMask = true, synthesizeWhite = true, synthesizeBlack = true;
    bool tileMask = false, tileWhite = false, tileBlack = false;
    bool freezeMask = false, freezeWhite = false, freezeBlack = false;
    int maskFilterMode = 0;
    int maskChannel = 0;
    const Image* maskImage = nullptr;

    ~SurfaceRunInputs()
    {
        for (auto& entry : copies)
            delete entry.second;
    }

    const Image* copyOf(const Image* live)
    {
        if (!live)
            return nullptr;
        auto it = copies.find(live);
        if (it != copies.end())
            return it->second;
        Image* copy = live->clone();
        copies[live] = copy;
        return copy;
    }

    bool mapsInUse() const { return directionMap || scaleMap; }

    static bool hasPixels(const Image* image);
    // Whether setInputs(source, width, height) would keep output as it is.
    static bool outputFits(const LayeredImage* output, const LayeredImage& source, int width, int height);
};

} // namespace ProjectData
