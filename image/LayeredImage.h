// The named layers of one surface, synthesised together so that they stay registered.
#pragma once

#include "Image.h"
#include "LayeredPixel.h"

#include <QString>
#include <QStringList>

#include <vector>

// Layer i is named names[i]. A LayeredImage borrows its Images: one assembled from a surface's
// textures refers to the project's, one from OwnedLayeredImage::view() to that set's. The mask,
// when set, is never owned. Synthesizer outputs and generator results still hold their layers
// through it and free them with deleteAll; new owning code uses OwnedLayeredImage.
class LayeredImage {
public:
    QStringList names;
    std::vector<Image*> layers;
    Image* mask = nullptr;
    int maskChannel = 0; // a channel outside the mask's range reads channel 0

    int layerCount() const { return static_cast<int>(layers.size()); }

    // Replaces the pointer of an equally named layer (without deleting the old Image) or
    // appends a new layer.
    void setLayer(const QString& name, Image* image);
    void clearAll();
    // Layer-wise copyPixelsTo when both have the same number of layers.
    void copyPixelsFrom(const LayeredImage& other);
    void deleteAll();

    // Views of pixel (x, y) of every layer, wrapping.
    LayeredPixel pixelAt(int32_t x, int32_t y) const;
    // Samples every layer into out[i]; out holds one value Pixel per layer, of its format.
    void sample(float x, float y, int mode, LayeredPixel& out) const;
    // One zero-filled value Pixel per layer, in the layer's format.
    LayeredPixel makeValuePixel() const;

    // The mask channel that is actually read: maskChannel when it lies within the mask's
    // channels, else 0 (negative values included).
    int effectiveMaskChannel() const;
};
