// A layer set that owns its Images, for results and working copies; LayeredImage is the borrowing
// view that the synthesizers and the pixel helpers read and write through.
#pragma once

#include "Image.h"
#include "LayeredImage.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Owns every layer Image, and the mask once one is given. view() lends them out as a LayeredImage
// whose pointers stay valid while this object lives and its layers are not changed; pixels may be
// written through it, but layers are only added or removed here, so that every Image has exactly
// one owner. Moving keeps the Images where they are, so a view taken before a move still refers to
// live Images (now owned by the target).
class OwnedLayeredImage {
public:
    OwnedLayeredImage() = default;
    ~OwnedLayeredImage() = default;
    OwnedLayeredImage(OwnedLayeredImage&& other) noexcept;
    OwnedLayeredImage& operator=(OwnedLayeredImage&& other) noexcept;
    OwnedLayeredImage(const OwnedLayeredImage&) = delete;
    OwnedLayeredImage& operator=(const OwnedLayeredImage&) = delete;

    // Appends a layer, even when the name repeats. Returns the Image, now owned here.
    Image* add(const QString& name, std::unique_ptr<Image> image);
    // Replaces (and frees) an equally named layer, or appends a new one.
    Image* setLayer(const QString& name, std::unique_ptr<Image> image);
    // Replaces (and frees) the layer at index i, keeping its name; for sets whose names repeat.
    Image* replaceLayer(int i, std::unique_ptr<Image> image);
    // Removes the layer at index i and hands it over; the layers after it move up by one.
    std::unique_ptr<Image> takeLayer(int i);
    // Takes the mask (freeing the one before) and the channel that is read from it.
    void setMask(std::unique_ptr<Image> mask, int channel = 0);
    // Frees every layer and the mask.
    void clear();

    int layerCount() const { return static_cast<int>(owned.size()); }
    const QStringList& names() const { return borrowed.names; }
    Image* layer(int i) const { return owned.at(size_t(i)).get(); }

    const LayeredImage& view() const { return borrowed; }
    LayeredImage& view() { return borrowed; }

private:
    std::vector<std::unique_ptr<Image>> owned;
    std::unique_ptr<Image> ownedMask;
    LayeredImage borrowed; // layers[i] == owned[i].get(), mask == ownedMask.get()
};
